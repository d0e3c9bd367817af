#pragma once
// The system clock as a program that may set it sees it: whether it may, the time, and setting
// it (clock_settime, which needs CAP_SYS_TIME). Tests replace the clock: no test changes the
// machine's clock. $KELVOR_CLOCK_FILE makes the program use a clock kept in that file instead
// (the shift in milliseconds from the real clock, as text), so that tests can run a program
// that sets the clock; pkexec clears the variable for an elevated copy.

#include <QtGlobal>

class TSystemClock
{
public:
    virtual ~TSystemClock() = default;
    // Whether this process may set the clock.
    virtual bool MaySet() = 0;
    // UTC nanoseconds since 1970.
    virtual bool Read(qint64 &ANs) = 0;
    virtual bool Set(qint64 ANs) = 0;
};

// The clock in use: the one set by SetSystemClock, else the file clock of $KELVOR_CLOCK_FILE,
// else the system clock.
TSystemClock &SystemClock();
// Replaces the clock in use (null: back to the default); returns the one set before.
TSystemClock *SetSystemClock(TSystemClock *AClock);

// Whether this process may set the clock in use (CAP_SYS_TIME for the system clock).
bool EnableSystemTimePrivilege();
// Now plus AMs (may be negative); false, with the clock untouched, without the privilege or
// when the result is out of range. Used by the /settime: run and the service.
bool ShiftSystemClock(qint64 AMs);
