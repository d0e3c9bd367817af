#pragma once
// Whether a user's graphical session is locked, as logind tells: the LockedHint of the session
// named as the user's Display. The asking process need not be in that session.

#include <QtGlobal>

class QDBusConnection;

// False when there is no bus, no logind, no such user or no graphical session.
bool UserSessionLocked(const QDBusConnection &ABus, uint AUid);
// On the system bus, for this process's user; any thread. The screen's capture asks for every
// picture and each ask is three round trips to logind (up to 2 s each when it hangs), so the
// answer is kept for OwnSessionLockedKeepMs.
constexpr int OwnSessionLockedKeepMs = 500;
bool OwnSessionLocked();
