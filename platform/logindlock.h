#pragma once
// Whether a user's graphical session is locked, as logind tells: the LockedHint of the session
// named as the user's Display. The asking process need not be in that session.

#include <QVariant>

class QDBusConnection;

// How long a call to logind may take before its answer counts as none.
constexpr int LogindCallMs = 2000;
// A property of a logind object (org.freedesktop.DBus.Properties.Get); invalid when there is no
// answer.
QVariant LogindProperty(const QDBusConnection &ABus, const QString &APath, const QString &AInterface,
                        const QString &AName);

// False when there is no bus, no logind, no such user or no graphical session.
bool UserSessionLocked(const QDBusConnection &ABus, uint AUid);
// On the system bus, for this process's user; any thread. The screen's capture asks for every
// picture and each ask is three round trips to logind (up to 2 s each when it hangs), so the
// answer is kept for OwnSessionLockedKeepMs.
constexpr int OwnSessionLockedKeepMs = 500;
bool OwnSessionLocked();
