#pragma once
// Lets GoogleTest print Qt texts readably in failure messages (it would otherwise print a
// QString as a list of 2-byte objects).

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &AText, std::ostream *AOut)
{
    *AOut << '"' << AText.toStdString() << '"';
}

// A text streamed into a failure message (EXPECT_...() << AText).
inline std::ostream &operator<<(std::ostream &AOut, const QString &AText)
{
    return AOut << AText.toStdString();
}

inline void PrintTo(const QStringList &ALines, std::ostream *AOut)
{
    *AOut << "{\n";
    for (const QString &Line : ALines)
        *AOut << "  \"" << Line.toStdString() << "\"\n";
    *AOut << '}';
}
