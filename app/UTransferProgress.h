#pragma once
// The progress line of a chat file on its way: the percentage, the "Sending ..." and
// "Receiving ..." texts and the smoothed transfer rate behind them. The main window's 150 ms
// timer asks for them; no widgets here.

#include "net/UChatCore.h"

#include <QString>

// Rounded percentage of ADone out of ATotal, 0 for a total of 0, never above 100.
int ProgressPercent(qint64 ADone, qint64 ATotal);

// The smoothed rate of one transfer: a new measurement starts with the first call, and again
// when the byte count falls (a new file or a new recipient); samples at least 400 ms apart move
// the rate a quarter of the way towards the instant rate.
class TRateMeter
{
public:
    explicit TRateMeter(TTickSource ATick = nullptr) : FTick(std::move(ATick)) {}
    // "  -  " and the rate ("512 B/s", "3 KB/s", "1.5 MB/s"); empty until a rate is known.
    QString RateSuffix(qint64 ABytes);
    void Stop() { FActive = false; }
    bool Active() const { return FActive; }

private:
    TTickSource FTick;
    bool FActive = false;
    qint64 FLastBytes = 0;
    quint64 FLastTick = 0;
    double FBytesPerSec = 0;
};

// "Sending name to 1/2 peer(s)... 40%  -  3 KB/s"
QString SendProgressLine(const QString &AFileName, int AIndex, int ACount, int APercent, const QString &ARate);
// "Receiving name from alpha... 40%  -  3 KB/s"
QString ReceiveProgressLine(const QString &AFileName, const QString &AFromName, int APercent, const QString &ARate);
