#pragma once
// Opening of the message database at start-up, before the engines: the key from
// database.key, a key file or a database that cannot be read moved aside under
// ".unreadable-yyyymmdd-hhnnss" (one stamp for both) and replaced, and the state text.
// The database is never opened unencrypted: when no encrypted database can be had, the
// station runs on one in memory and says plainly that nothing is stored. A database that
// opens, or that fails for a reason other than its own content (busy, locked, disk full,
// permissions, a TPM not reachable now), is never moved or overwritten.

#include "chat/UDataStore.h"
#include "net/UChatTypes.h"

#include <QString>

#include <memory>

struct TDatabaseOpening {
    std::unique_ptr<TChatDataStore> Store;  // never null
    // "AES-256, key protected by " + how the key is kept; or the in-memory text.
    QString State;
};

// ADbFile: "chatapp.db" in the data folder ADataDir, which holds "database.key". Every
// step that goes wrong is logged through ALog with a line beginning "SECURITY:". Raises only
// when not even a database in memory can be made.
TDatabaseOpening OpenDatabase(const QString &ADbFile, const QString &ADataDir, const TStatusEvent &ALog);

// APath + ".unreadable-" + the stamp "yyyymmdd-hhnnss".
QString UnreadableName(const QString &APath, const QString &AStamp);
