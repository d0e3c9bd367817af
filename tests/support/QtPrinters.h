#pragma once
// Lets GoogleTest print Qt texts readably in failure messages (it would otherwise print a
// QString as a list of 2-byte objects).

#include <QString>

#include <ostream>

inline void PrintTo(const QString &AText, std::ostream *AOut)
{
    *AOut << '"' << AText.toStdString() << '"';
}
