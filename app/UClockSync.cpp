/*
 * Reads the clock shift from the command line and starts the elevated copy that carries it.
 */
#include "app/UClockSync.h"

#include "app/UCmdLine.h"

bool SetTimeSwitchValue(qint64 &AMs)
{
    const QString Prefix = QStringLiteral("/settime:");
    for (const QString &Param : CommandLineParams()) {
        if (!Param.startsWith(Prefix, Qt::CaseInsensitive))
            continue;
        bool Ok = false;
        const QString Value = Param.mid(Prefix.size());
        AMs = Value.toLongLong(&Ok, 10);
        // toLongLong ignores surrounding blanks, so "/settime: 5" is refused here; an overflowing
        // number already clears Ok.
        return Ok && Value == Value.trimmed();
    }
    return false;
}

bool RunElevatedSetTime(qint64 AMs, bool &ADeclined, QString *AWhy)
{
    return RunElevatedSelf({"/settime:" + QString::number(AMs)}, 30000, ADeclined, AWhy) == 0;
}
