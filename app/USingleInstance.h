#pragma once
// One copy of Kelvor per user and discovery port: an exclusive lock (platform/filelock) on
// "$XDG_RUNTIME_DIR/Kelvor_SingleInstance_<port>.lock", held until the process ends (the
// system releases it then, also after a crash). A copy on another port takes another file.

#include <QString>

QString SingleInstanceLockPath(int APort);

enum TInstanceLock : int {
    ilTaken,    // this process holds the lock now, for the rest of its life
    ilRunning,  // another copy holds it
    ilNoLock    // the lock file cannot be made; the start goes on without the guard
};
TInstanceLock TakeSingleInstanceLock(int APort, QString &AWhy);

// Whether a copy of this user holds the lock of that port.
bool IsInstanceRunningOnPort(int APort);
// Whether any copy of Kelvor of this user runs, whatever its port: every lock file is probed.
bool IsAnotherInstanceRunning();
