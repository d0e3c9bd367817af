#pragma once
// The SQLite result code a database call fails with, for tests of the SQL wrapper's users.

#include "platform/sqldb.h"

#include <functional>

// The code of the ESqlError that ACall raises; 0 when it raises none.
inline int RaisedSqlCode(const std::function<void()> &ACall)
{
    try {
        ACall();
    } catch (const ESqlError &E) {
        return E.Code();
    }
    return 0;
}
