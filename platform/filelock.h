#pragma once
// Exclusive flock locks on files that a process holds until it ends: the system releases them
// then, also after a crash. A lock is held by an open file description, so another process, or
// another descriptor of this one, sees it as held.

#include <QString>

enum TFileLockResult : int {
    flTaken,   // this process holds the lock now, for the rest of its life
    flHeld,    // another process holds it
    flFailed   // the file cannot be made or locked (AWhy)
};
// Takes the lock on APath (made with mode 0600 when missing, never through a link); a few
// short tries, so that a probe of FileLockHeld at that moment does not count as a holder. The
// descriptor is never inherited by programs this process starts.
TFileLockResult TakeProcessFileLock(const QString &APath, QString &AWhy);
// Whether another process (or descriptor) holds an exclusive lock on the file; false when the
// file is missing. A shared lock is taken for the moment of the probe.
bool FileLockHeld(const QString &APath);
