/*
 * Reads and sets the clock through one replaceable object: the machine's clock, a clock simulated
 * by a file, or one supplied by a caller. SystemClock picks the object at each call, and the
 * functions below it go through that choice. ShiftSystemClock asks for permission first, then
 * reads, adds and sets. Times are nanoseconds, while the shift comes in as milliseconds.
 */
#include "platform/systemclock.h"

#include "platform/safefile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {
constexpr qint64 NsPerMs = 1000000;
constexpr qint64 NsPerSec = 1000000000;

bool RealNow(qint64 &ANs)
{
    timespec Ts{};
    if (clock_gettime(CLOCK_REALTIME, &Ts) != 0)
        return false;
    ANs = qint64(Ts.tv_sec) * NsPerSec + Ts.tv_nsec;
    return true;
}

class TRealClock : public TSystemClock
{
public:
    bool MaySet() override
    {
        __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &Header, Data) != 0)
            return false;
        return Data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME);
    }
    bool Read(qint64 &ANs) override { return RealNow(ANs); }
    bool Set(qint64 ANs) override
    {
        // A negative time would also give a negative remainder, which timespec does not allow;
        // 1500000000 splits into 1 s and 500000000 ns.
        if (ANs < 0)
            return false;
        const timespec Ts{time_t(ANs / NsPerSec), long(ANs % NsPerSec)};
        return clock_settime(CLOCK_REALTIME, &Ts) == 0;
    }
};

// The real clock shifted by the milliseconds the file holds; settable when the file is.
class TFileClock : public TSystemClock
{
public:
    explicit TFileClock(const QString &APath) : FPath(APath) {}
    bool MaySet() override
    {
        QFile F(FPath);
        return F.open(QIODevice::ReadWrite);
    }
    bool Read(qint64 &ANs) override
    {
        QByteArray Text;
        int Error = 0;
        qint64 Now = 0;
        if (!RealNow(Now))
            return false;
        bool Ok = true;
        qint64 ShiftMs = 0;
        // A missing or blank file means no shift; text that is no number makes Read fail through
        // Ok.
        if (ReadFileLimited(FPath, 64, Text, Error) && !Text.trimmed().isEmpty())
            ShiftMs = Text.trimmed().toLongLong(&Ok);
        ANs = Now + ShiftMs * NsPerMs;
        return Ok;
    }
    bool Set(qint64 ANs) override
    {
        qint64 Now = 0;
        if (!RealNow(Now))
            return false;
        QFile F(FPath);
        // The division drops what is below a millisecond: 2700000 ns ahead is stored as 2.
        return F.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               F.write(QByteArray::number((ANs - Now) / NsPerMs) + "\n") > 0;
    }

private:
    QString FPath;
};

TSystemClock *GClock = nullptr;
}  // namespace

TSystemClock &SystemClock()
{
    if (GClock)
        return *GClock;
    static TRealClock Real;
    static TFileClock File(qEnvironmentVariable("KELVOR_CLOCK_FILE"));
    return qEnvironmentVariableIsEmpty("KELVOR_CLOCK_FILE") ? static_cast<TSystemClock &>(Real) : File;
}

TSystemClock *SetSystemClock(TSystemClock *AClock)
{
    TSystemClock *Old = GClock;
    // The pointer is borrowed: nothing here deletes either clock, so the caller keeps it alive
    // while it is in use.
    GClock = AClock;
    return Old;
}

bool EnableSystemTimePrivilege()
{
    return SystemClock().MaySet();
}

bool ShiftSystemClock(qint64 AMs)
{
    if (!EnableSystemTimePrivilege())
        return false;
    qint64 Now = 0, ShiftNs = 0, Then = 0;
    // Nanoseconds overflow once AMs passes about 9223372036854 (some 292 years), so both steps are
    // checked before anything is set.
    if (!SystemClock().Read(Now) || __builtin_mul_overflow(AMs, NsPerMs, &ShiftNs) ||
        __builtin_add_overflow(Now, ShiftNs, &Then))
        return false;
    return SystemClock().Set(Then);
}
