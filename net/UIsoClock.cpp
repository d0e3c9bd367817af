/*
 * Turns moments into UTC texts and back, with the current time taken from a replaceable clock.
 * Writing ends in IsoUtcText and reading starts in ParseIsoUtc, so each direction has one form and
 * one set of checks. ClockLock guards the shared clock source.
 */
#include "net/UIsoClock.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex ClockLock;
std::function<QDateTime()> ClockSource;  // ClockLock
}  // namespace

void SetTaskClock(std::function<QDateTime()> AUtcNow)
{
    QMutexLocker Lock(&ClockLock);
    ClockSource = std::move(AUtcNow);
}

QDateTime TaskClockUtc()
{
    {
        QMutexLocker Lock(&ClockLock);
        // The source runs with ClockLock held, and QMutex is not recursive, so it must not call
        // TaskClockUtc or SetTaskClock.
        if (ClockSource)
            return ClockSource().toUTC();
    }
    return QDateTime::currentDateTimeUtc();
}

QString IsoUtcText(const QDateTime &AUtc)
{
    return AUtc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString NowUtcIso()
{
    return IsoUtcText(TaskClockUtc());
}

QString LocalToIsoUtc(TDateTime ALocal)
{
    return IsoUtcText(QtFromDateTime(ALocal).toUTC());
}

bool ParseIsoUtc(const QString &AText, QDateTime &AUtc)
{
    if (AText.isEmpty() || AText.size() > 40)
        return false;
    QDateTime Parsed = QDateTime::fromString(AText, Qt::ISODateWithMs);
    if (!Parsed.isValid())
        return false;
    // The digits stay and only the zone changes: 10:00 becomes 10:00 UTC, while 12:00+02:00
    // becomes 10:00 UTC below.
    if (Parsed.timeSpec() == Qt::LocalTime)  // no zone given: the text is UTC
        Parsed = QDateTime(Parsed.date(), Parsed.time(), Qt::UTC);
    const QDateTime Utc = Parsed.toUTC();
    // Only years that keep the fixed four-digit form.
    if (!Utc.isValid() || Utc.date().year() < 1 || Utc.date().year() > 9999)
        return false;
    // Set only on success; a failed parse leaves the caller's value alone.
    AUtc = Utc;
    return true;
}

TDateTime IsoUtcToLocal(const QString &AText)
{
    QDateTime Utc;
    if (!ParseIsoUtc(AText, Utc))
        return 0;
    return DateTimeFromQt(Utc);
}

QString IsoUtcToLocalText(const QString &AText)
{
    QDateTime Utc;
    if (!ParseIsoUtc(AText, Utc) || DateTimeFromQt(Utc) == 0)
        return QString();
    return Utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString NormalizeIsoUtc(const QString &AText, const QString &AFallback)
{
    QDateTime Utc;
    if (!ParseIsoUtc(AText, Utc))
        return AFallback;
    return IsoUtcText(Utc);
}
