#include "net/UBandwidth.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <thread>

namespace {
quint64 RealTick()
{
    using namespace std::chrono;
    return quint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealSleep(qint64 AMs)
{
    if (AMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

// The cap's state. The lock covers the bucket and the clock functions; SendRate is also read
// without it, which only decides whether to wait at all.
std::mutex CapLock;
std::atomic<int> CapRate{0};      // bytes a second; 0 = no cap
double CapBucket = 0;             // bytes that may go now; below zero while writers owe bytes
quint64 CapBucketTick = 0;        // tick of the last refill
std::function<quint64()> CapTick = RealTick;
std::function<void(qint64)> CapSleep = RealSleep;
}  // namespace

void SetSendCap(bool AEnabled, int AKBs, int APercent)
{
    int Rate = 0;
    if (AEnabled) {
        const qint64 Percent = std::clamp(APercent, 1, 100);
        const qint64 Wanted = qint64(AKBs) * 1024 * Percent / 100;
        // A cap too large for the rate's 32 bits stays the largest one rather than wrapping.
        Rate = int(std::clamp<qint64>(Wanted, 100, INT_MAX));
    }
    std::lock_guard<std::mutex> Guard(CapLock);
    CapRate.store(Rate);
    CapBucket = 0;  // no burst right after a change
    CapBucketTick = CapTick();
}

int SendRate()
{
    return CapRate.load();
}

void ThrottleBytes(qint64 AN)
{
    if (CapRate.load() == 0 || AN <= 0)
        return;

    double Debt = 0;
    int Rate = 0;
    std::function<void(qint64)> Sleep;
    {
        std::lock_guard<std::mutex> Guard(CapLock);
        Rate = CapRate.load();
        if (Rate == 0)
            return;  // switched off meanwhile
        const quint64 Now = CapTick();
        // A clock that went back refills nothing.
        const double Elapsed = Now > CapBucketTick ? double(Now - CapBucketTick) : 0.0;
        CapBucket = std::min(Rate / 4.0, CapBucket + Elapsed * Rate / 1000.0);
        CapBucketTick = Now;
        CapBucket -= double(AN);
        Debt = -CapBucket;
        Sleep = CapSleep;
    }
    // Outside the lock, so writers queue up behind each other in time, not on the lock.
    if (Debt > 0)
        Sleep(qint64(std::llround(Debt * 1000.0 / Rate)));
}

int SendChunkSize()
{
    const int Rate = CapRate.load();
    if (Rate == 0)
        return INT_MAX;
    return std::clamp(Rate / 10, 512, 65536);
}

void SetBandwidthClock(std::function<quint64()> ATick, std::function<void(qint64)> ASleepMs)
{
    std::lock_guard<std::mutex> Guard(CapLock);
    CapTick = ATick ? std::move(ATick) : std::function<quint64()>(RealTick);
    CapSleep = ASleepMs ? std::move(ASleepMs) : std::function<void(qint64)>(RealSleep);
}

namespace {
std::atomic<int> GQuarnLinkKBs{0};
std::atomic<int> GQuarnLinkClass{0};
}  // namespace

void SetQuarnLink(int AClass, int AKBs)
{
    GQuarnLinkKBs = AKBs;
    GQuarnLinkClass = AClass;
}

int QuarnLinkClass()
{
    return GQuarnLinkClass;
}

int QuarnLinkKBs()
{
    return GQuarnLinkKBs;
}
