#pragma once
// Stand-in programs written as shell scripts (pkexec, systemctl, ...), and the lines of a file.

#include "tests/support/TestFiles.h"

#include <QFile>
#include <QString>
#include <QStringList>

// An executable script at APath with ABody after the "#!/bin/sh" line.
inline bool WriteScript(const QString &APath, const QString &ABody)
{
    QFile F(APath);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    F.write(("#!/bin/sh\n" + ABody + "\n").toUtf8());
    F.close();
    return F.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The file's lines without line ends; empty when it cannot be read.
inline QStringList FileLines(const QString &APath)
{
    QFile F(APath);
    if (!F.open(QIODevice::ReadOnly))
        return {};
    QStringList Lines = QString::fromUtf8(F.readAll()).split('\n');
    if (!Lines.isEmpty() && Lines.last().isEmpty())
        Lines.removeLast();
    return Lines;
}

inline bool WriteBytes(const QString &APath, const QByteArray &ABytes)
{
    QFile F(APath);
    return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write(ABytes) == ABytes.size();
}
