/*
 * Tells whether a copy already runs by means of lock files in the user's runtime folder, one for
 * each port. Taking the lock and probing a port build the same path, while the search over all
 * ports matches the same prefix. The prefix and the ending must therefore stay alike in both
 * places.
 */
#include "app/USingleInstance.h"

#include "platform/filelock.h"

#include <QDir>
#include <QStandardPaths>

namespace {
const QString LockPrefix = QStringLiteral("Kelvor_SingleInstance_");

QString RuntimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}
}  // namespace

QString SingleInstanceLockPath(int APort)
{
    return RuntimeFolder() + "/" + LockPrefix + QString::number(APort) + ".lock";
}

TInstanceLock TakeSingleInstanceLock(int APort, QString &AWhy)
{
    switch (TakeProcessFileLock(SingleInstanceLockPath(APort), AWhy)) {
    case flTaken:
        return ilTaken;
    case flHeld:
        return ilRunning;
    case flFailed:
        break;
    }
    return ilNoLock;
}

bool IsInstanceRunningOnPort(int APort)
{
    return FileLockHeld(SingleInstanceLockPath(APort));
}

// A lock file that merely exists proves nothing; it counts only while its lock is held. The search
// stops at the first such file.
bool IsAnotherInstanceRunning()
{
    const QDir Folder(RuntimeFolder());
    const QStringList Names = Folder.entryList({LockPrefix + "*.lock"}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &Name : Names)
        if (FileLockHeld(Folder.filePath(Name)))
            return true;
    return false;
}
