#include "net/UChatTypes.h"

#include <QDateTime>
#include <QMutex>

namespace {
// Days from 30 December 1899 to 1 January 1970, in milliseconds.
constexpr qint64 UnixEpochInStampMs = 25569LL * 86400000LL;

QMutex ClockLock;
std::function<qint64()> ClockSource;
}  // namespace

qint64 UtcNowMs()
{
    {
        QMutexLocker Lock(&ClockLock);
        if (ClockSource)
            return ClockSource();
    }
    return QDateTime::currentMSecsSinceEpoch() + UnixEpochInStampMs;
}

void SetUtcNowSource(std::function<qint64()> ASource)
{
    QMutexLocker Lock(&ClockLock);
    ClockSource = std::move(ASource);
}
