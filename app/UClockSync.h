#pragma once
// Moving the system clock by a number of milliseconds: the /settime: run (a short-lived copy of
// the program, started as root, that only shifts the clock and ends with 0 or 1), and the start
// of that copy through pkexec for the clock correction. No state, nothing logged: callers log.
//
// The clock itself is platform/systemclock's, which tests replace (SetSystemClock).

#include "platform/systemclock.h"  // EnableSystemTimePrivilege, ShiftSystemClock

#include <QString>
#include <QtGlobal>

// The first parameter beginning with "/settime:" (any case) decides: true when the rest is a
// whole signed 64-bit number of milliseconds.
bool SetTimeSwitchValue(qint64 &AMs);
// Starts this program with "/settime:<ms>" as root and waits up to 30 s: true when it ended
// with 0. ADeclined: the operator dismissed the authentication dialog; AWhy: why it could not
// run (no pkexec, not allowed, too slow). Worker threads only.
bool RunElevatedSetTime(qint64 AMs, bool &ADeclined, QString *AWhy = nullptr);
