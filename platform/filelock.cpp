/*
 * Takes an exclusive flock without blocking and keeps its descriptor in a table shared by the
 * whole process, because closing it would drop the lock. The probe opens the file anew and tries a
 * shared lock, which fails while an exclusive one is held.
 */
#include "platform/filelock.h"

#include "platform/safefile.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
QMutex HeldLock;
QHash<QString, int> Held;  // path -> descriptor, kept open until the process ends
}  // namespace

TFileLockResult TakeProcessFileLock(const QString &APath, QString &AWhy)
{
    QMutexLocker Guard(&HeldLock);
    // A second open would get its own file description and be refused by this process's own lock,
    // so a path already held is answered from the table.
    if (Held.contains(APath))
        return flTaken;
    TFd Fd(open(QFile::encodeName(APath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!Fd.Valid()) {
        AWhy = APath + ": " + ErrnoText(errno);
        return flFailed;
    }
    for (int Try = 0; Try < 5; ++Try) {
        if (flock(Fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            Held.insert(APath, Fd.Release());
            return flTaken;
        }
        if (errno != EWOULDBLOCK) {
            AWhy = APath + ": " + ErrnoText(errno);
            return flFailed;
        }
        QThread::msleep(20);
    }
    return flHeld;
}

bool FileLockHeld(const QString &APath)
{
    TFd Fd(open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!Fd.Valid())
        return false;
    if (flock(Fd.Get(), LOCK_SH | LOCK_NB) == 0) {
        flock(Fd.Get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}
