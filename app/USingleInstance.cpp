#include "app/USingleInstance.h"

#include "platform/safefile.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const QString LockPrefix = QStringLiteral("Kelvor_SingleInstance_");
int HeldLockFd = -1;  // kept open until the process ends; never inherited by programs it starts

QString RuntimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// True when another process holds an exclusive lock on the file. A shared lock is taken for the
// moment of the probe, so a copy starting at that very moment retries (TakeSingleInstanceLock).
bool LockFileHeld(const QString &APath)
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
}  // namespace

QString SingleInstanceLockPath(int APort)
{
    return RuntimeFolder() + "/" + LockPrefix + QString::number(APort) + ".lock";
}

TInstanceLock TakeSingleInstanceLock(int APort, QString &AWhy)
{
    const QString Path = SingleInstanceLockPath(APort);
    if (HeldLockFd >= 0)
        return ilTaken;
    TFd Fd(open(QFile::encodeName(Path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!Fd.Valid()) {
        AWhy = Path + ": " + ErrnoText(errno);
        return ilNoLock;
    }
    // A few tries: the reset's probe of running copies holds a shared lock for a moment.
    for (int Try = 0; Try < 5; ++Try) {
        if (flock(Fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            HeldLockFd = Fd.Release();
            return ilTaken;
        }
        if (errno != EWOULDBLOCK) {
            AWhy = Path + ": " + ErrnoText(errno);
            return ilNoLock;
        }
        QThread::msleep(20);
    }
    return ilRunning;
}

bool IsInstanceRunningOnPort(int APort)
{
    return LockFileHeld(SingleInstanceLockPath(APort));
}

bool IsAnotherInstanceRunning()
{
    const QDir Folder(RuntimeFolder());
    const QStringList Names = Folder.entryList({LockPrefix + "*.lock"}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &Name : Names)
        if (LockFileHeld(Folder.filePath(Name)))
            return true;
    return false;
}
