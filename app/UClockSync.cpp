#include "app/UClockSync.h"

#include "app/UCmdLine.h"
#include "platform/systemclock.h"

namespace {
constexpr qint64 NsPerMs = 1000000;
}  // namespace

bool SetTimeSwitchValue(qint64 &AMs)
{
    const QString Prefix = QStringLiteral("/settime:");
    for (const QString &Param : CommandLineParams()) {
        if (!Param.startsWith(Prefix, Qt::CaseInsensitive))
            continue;
        bool Ok = false;
        const QString Value = Param.mid(Prefix.size());
        AMs = Value.toLongLong(&Ok, 10);
        return Ok && Value == Value.trimmed();
    }
    return false;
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
    if (!SystemClock().Read(Now) || __builtin_mul_overflow(AMs, NsPerMs, &ShiftNs) ||
        __builtin_add_overflow(Now, ShiftNs, &Then))
        return false;
    return SystemClock().Set(Then);
}

bool RunElevatedSetTime(qint64 AMs, bool &ADeclined, QString *AWhy)
{
    return RunElevatedSelf({"/settime:" + QString::number(AMs)}, 30000, ADeclined, AWhy) == 0;
}
