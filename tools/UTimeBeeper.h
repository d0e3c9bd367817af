#pragma once
// The acoustic time check: a short sine tone played on every whole multiple of an interval of the
// precise UTC clock (CLOCK_REALTIME), so stations whose clocks agree beep as one chord. The thread
// sleeps until 3 ms before the mark, spins over the last 10 ms and plays only within -50..+10 ms
// of it; a mark met later is skipped. The tone is made once and re-queued at every mark.

#include "platform/soundstream.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// The precise UTC clock in milliseconds since 1970.
qint64 PreciseUtcMs();
// The tone's length for a beep interval: 150 ms from 5000 ms, 100 ms from 1000 ms, else 60 ms.
int ToneLengthMs(qint64 AIntervalMs);
// A sine of AFrequency Hz, ALengthMs long at 44,100 samples a second, about half of full scale,
// faded in and out over 220 samples.
void MakeToneSamples(QVector<qint16> &ASamples, int AFrequency, int ALengthMs);

// The clock the beep thread runs on: the precise UTC clock in nanoseconds and a sleep until a
// time of it. Tests replace it.
class TBeepClock
{
public:
    virtual ~TBeepClock() = default;
    virtual qint64 NowNs() = 0;
    // Returns at ANs or a little later; may return early (the thread checks again).
    virtual void SleepUntilNs(qint64 ANs) = 0;
    // Gives the processor up once while spinning.
    virtual void Yield() = 0;
};
// CLOCK_REALTIME with clock_nanosleep and sched_yield.
TBeepClock &RealtimeBeepClock();

// Why the beep thread's output could not be opened.
QString BeepOpenError(TSoundFailure AFailure);

class TBeepThread
{
public:
    // Opens the playback stream (44.1 kHz, 16-bit, mono) and makes the tone; FOpenError says why
    // the stream could not be opened. Not yet running.
    TBeepThread(qint64 AIntervalMs, int AFrequency, std::function<void()> AOnBeep, TSoundSystem &ASound,
                TBeepClock &AClock);
    // Finish, waits for the thread and closes the output; queued beep calls are dropped.
    ~TBeepThread();

    void Start();
    // Asks the thread to end; safe from any thread at any time.
    void Finish();

    QString FOpenError;
    qint64 FIntervalMs;
    // Marks played and skipped (too early after the wait, or more than 50 ms late).
    std::atomic<int> FPlayed{0};
    std::atomic<int> FSkipped{0};

private:
    void Execute();

    std::unique_ptr<TSoundPlayback> FWave;
    QByteArray FSamples;  // the tone as the stream's frames
    std::function<void()> FOnBeep;
    TBeepClock &FClock;
    // Beep calls are queued to the main thread on this object; deleting it drops those not run.
    std::unique_ptr<QObject> FCallOwner;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

// Runs at most one beep thread. Main thread only.
class TTimeBeeper
{
public:
    explicit TTimeBeeper(TSoundSystem &ASound, TBeepClock &AClock = RealtimeBeepClock());
    ~TTimeBeeper();

    // Stops a running thread and starts one with the interval (at least 100 ms), the tone and the
    // beep action (run on the main thread after each beep). False with AWhy when no sound.
    bool Start(qint64 AIntervalMs, int AFrequency, std::function<void()> AOnBeep, QString &AWhy);
    void Stop();
    bool Running() const { return bool(FThread); }
    TBeepThread *Thread() const { return FThread.get(); }

private:
    TSoundSystem &FSound;
    TBeepClock &FClock;
    std::unique_ptr<TBeepThread> FThread;
};
