#pragma once
// Whom the Linux desktop lets change the whole machine without a password, besides root: the
// user of an active local session (a logind session on a seat that is the one in front there;
// the rule polkit calls allow_active) and the members of a group the administrator names. Any
// thread.
//
// logind is asked over D-Bus, not through sd-login's files under /run/systemd: a stand-in logind
// on a private bus (DBUS_SYSTEM_BUS_ADDRESS) then replaces it for tests, also for a service
// started as a process, and no machine without a system bus or logind counts anyone as a
// session's user.

#include <QSet>
#include <QString>

class QDBusConnection;

// Whether logind on ABus has a session of AUid on a seat that is active. False when there is no
// bus, no logind or no answer within LogindCallMs.
bool HasActiveSeatSession(const QDBusConnection &ABus, uint AUid);
// The same on the system bus.
bool HasActiveSeatSession(uint AUid);
// The uids that have such a session, on ABus or on the system bus; empty as above.
QSet<uint> ActiveSeatUids(const QDBusConnection &ABus);
QSet<uint> ActiveSeatUids();

// Whether the account of AUid belongs to the group AGroup (its primary group or a listed member)
// in the account database; false for an unknown account or group.
bool AccountInGroup(uint AUid, const QString &AGroup);
