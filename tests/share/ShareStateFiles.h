#pragma once
// The file share's files as a station leaves them on disk, for tests that lay a catalogue out
// before the share (or the window over it) reads it.

#include <QByteArray>
#include <QString>

// The byte order mark the share's text files start with.
inline const QByteArray Bom("\xEF\xBB\xBF");

// A state file with AStatus (a TShareStatus, or any number a damaged file may hold).
inline QByteArray StateBytes(int AStatus, const QString &ALocalPath = QString(),
                             const QString &AWithdrawnUtc = QString(), const QString &ACompletedUtc = QString())
{
    return Bom + QString("status=%1\r\nlocalpath=%2\r\nfilekey=S2V5\r\npiecehashes=UGll\r\nwithdrawnutc=%3\r\n"
                         "withdrawsig=\r\ncompletedutc=%4\r\nhidden=0\r\n")
                     .arg(AStatus)
                     .arg(ALocalPath, AWithdrawnUtc, ACompletedUtc)
                     .toUtf8();
}
