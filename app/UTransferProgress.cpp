/*
 * Turns the byte counts of a transfer into its progress line: ProgressPercent gives the figure,
 * TRateMeter the rate text, and the line builders join the two straight after the percent sign, so
 * an empty rate ends the line there.
 */
#include "app/UTransferProgress.h"

#include "ui/UModernUI.h"

#include <cmath>

namespace {
constexpr quint64 SampleMs = 400;
constexpr double Smoothing = 0.25;
}  // namespace

int ProgressPercent(qint64 ADone, qint64 ATotal)
{
    if (ATotal <= 0)
        return 0;
    // Rounds to the nearest whole number, so 995 of 1000 already gives 100.
    return int(std::min<qint64>(100, std::llround(double(ADone) / double(ATotal) * 100.0)));
}

QString TRateMeter::RateSuffix(qint64 ABytes)
{
    const quint64 Now = FTick ? FTick() : MonotonicMs();
    if (!FActive || ABytes < FLastBytes) {
        FActive = true;
        FLastBytes = ABytes;
        FLastTick = Now;
        FBytesPerSec = 0;
        return QString();
    }
    const quint64 Elapsed = Now - FLastTick;
    // Calls closer together return the old rate and leave the last sample in place, so their bytes
    // count in the next one.
    if (Elapsed >= SampleMs) {
        const double Instant = double(ABytes - FLastBytes) / (double(Elapsed) / 1000.0);
        // A rate of 0 takes the sample whole; otherwise 1200 bytes in 400 ms (3000 B/s) move a
        // rate of 1000 to 1500.
        FBytesPerSec = FBytesPerSec == 0 ? Instant : FBytesPerSec + (Instant - FBytesPerSec) * Smoothing;
        FLastBytes = ABytes;
        FLastTick = Now;
    }
    return FBytesPerSec > 0 ? QStringLiteral("  -  ") + RateText(FBytesPerSec) : QString();
}

QString SendProgressLine(const QString &AFileName, int AIndex, int ACount, int APercent, const QString &ARate)
{
    // One call: a "%1" inside a file name stays as it is.
    return QStringLiteral("Sending %1 to %2/%3 peer(s)... %4%%5")
        .arg(AFileName, QString::number(AIndex), QString::number(ACount), QString::number(APercent), ARate);
}

QString ReceiveProgressLine(const QString &AFileName, const QString &AFromName, int APercent, const QString &ARate)
{
    return QStringLiteral("Receiving %1 from %2... %3%%4").arg(AFileName, AFromName, QString::number(APercent), ARate);
}
