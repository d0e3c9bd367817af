#pragma once
// The ISO-8601 UTC time texts the centres store and send, "yyyy-mm-ddThh:nn:ss.zzzZ", fixed
// width so that they sort in time order, and the clock they are read from.

#include "net/UChatTypes.h"

#include <QDateTime>
#include <QString>

#include <functional>

// The clock of the time texts (UTC now); tests replace it, an empty function restores the
// system clock.
void SetTaskClock(std::function<QDateTime()> AUtcNow);
QDateTime TaskClockUtc();

QString NowUtcIso();
QString LocalToIsoUtc(TDateTime ALocal);
// 0 when the text is empty or cannot be read; an explicit UTC offset is understood.
TDateTime IsoUtcToLocal(const QString &AText);
// "yyyy-mm-dd hh:nn" in local time; empty when IsoUtcToLocal gives 0.
QString IsoUtcToLocalText(const QString &AText);
// The UTC moment of an ISO text; false when it cannot be read.
bool ParseIsoUtc(const QString &AText, QDateTime &AUtc);
QString IsoUtcText(const QDateTime &AUtc);
// A received time in the fixed form: a readable text rewritten, an unreadable one AFallback.
QString NormalizeIsoUtc(const QString &AText, const QString &AFallback);
