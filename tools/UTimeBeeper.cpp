/*
 * Plays a short sine tone at whole multiples of an interval of the UTC clock. TTimeBeeper owns at
 * most one TBeepThread, whose constructor opens the stream and builds the tone; its thread then
 * loops, waiting for the next mark and writing the same samples again. The two threads talk
 * through an atomic stop flag and atomic counters. The beep action travels back as a queued call
 * on an object that is deleted only after the thread has ended.
 */
#include "tools/UTimeBeeper.h"

#include <QMetaObject>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr int SampleRate = 44100;
constexpr int FadeSamples = 220;  // 5 ms in and out
constexpr qint64 Ms = 1000000;    // nanoseconds
constexpr qint64 WakeBeforeNs = 3 * Ms;
// Must stay above WakeBeforeNs: the sleep ends 3 ms before the mark, and a remainder above this
// value gets neither the spin nor the beep.
constexpr qint64 SpinNs = 10 * Ms;
constexpr qint64 LateNs = 50 * Ms;
// Finish is noticed within one sleep slice.
constexpr qint64 SliceNs = 20 * Ms;
constexpr int ToneBuffer = 0;

class TRealtimeClock : public TBeepClock
{
public:
    qint64 NowNs() override
    {
        timespec T{};
        clock_gettime(CLOCK_REALTIME, &T);
        return qint64(T.tv_sec) * 1000000000 + T.tv_nsec;
    }
    void SleepUntilNs(qint64 ANs) override
    {
        // An absolute time on the settable clock, so the wait follows when the system time is
        // stepped. 1,500,000,000 ns splits into 1 s and 500,000,000 ns.
        const timespec T{time_t(ANs / 1000000000), long(ANs % 1000000000)};
        clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &T, nullptr);  // EINTR: the caller checks again
    }
    void Yield() override { sched_yield(); }
};
}  // namespace

TBeepClock &RealtimeBeepClock()
{
    static TRealtimeClock Clock;
    return Clock;
}

qint64 PreciseUtcMs()
{
    return RealtimeBeepClock().NowNs() / Ms;
}

int ToneLengthMs(qint64 AIntervalMs)
{
    if (AIntervalMs >= 5000)
        return 150;
    if (AIntervalMs >= 1000)
        return 100;
    return 60;
}

void MakeToneSamples(QVector<qint16> &ASamples, int AFrequency, int ALengthMs)
{
    // 100 ms gives 4410 samples, 60 ms gives 2646; the product is taken in 64 bits so that it
    // cannot overflow.
    const int Count = int(qint64(ALengthMs) * SampleRate / 1000);
    ASamples.resize(std::max(Count, 0));
    for (int I = 0; I < Count; ++I) {
        double Envelope = 1;
        // The first sample is 0, sample 110 has half the level and the last one 1/220 of it.
        // Without these ramps the tone would start and end with a click.
        if (I < FadeSamples)
            Envelope = double(I) / FadeSamples;
        else if (I > Count - FadeSamples)
            Envelope = double(Count - I) / FadeSamples;
        // nearbyint rounds halves to even under the default rounding mode
        ASamples[I] = qint16(std::nearbyint(std::sin(AFrequency * 2 * M_PI * I / SampleRate) * 16383.5 * Envelope));
    }
}

QString BeepOpenError(TSoundFailure AFailure)
{
    QString Reason;
    switch (AFailure) {
    case sfNoServer:
        Reason = QStringLiteral("no sound server answers");
        break;
    case sfNoDevice:
        Reason = QStringLiteral("the sound server has no playback device");
        break;
    case sfNoFormat:
        Reason = QStringLiteral("the sound server does not take 44.1 kHz 16-bit sound");
        break;
    default:
        Reason = QStringLiteral("the sound server refused the stream");
        break;
    }
    return QStringLiteral("no sound device could be opened (%1)").arg(Reason);
}

TBeepThread::TBeepThread(qint64 AIntervalMs, int AFrequency, std::function<void()> AOnBeep, TSoundSystem &ASound,
                         TBeepClock &AClock)
    : FIntervalMs(AIntervalMs), FOnBeep(std::move(AOnBeep)), FClock(AClock), FCallOwner(std::make_unique<QObject>())
{
    QVector<qint16> Samples;
    MakeToneSamples(Samples, AFrequency, ToneLengthMs(AIntervalMs));
    // A deep copy in bytes, two for each sample, so the local vector may go: 4410 samples become
    // 8820 bytes.
    FSamples = QByteArray(reinterpret_cast<const char *>(Samples.constData()), Samples.size() * 2);
    TSoundFormat Format;
    Format.Channels = 1;
    Format.Rate = SampleRate;
    Format.Bits = 16;
    Format.BlockAlign = 2;
    TSoundFailure Failure = sfNone;
    FWave = ASound.OpenPlayback(Format, Failure);
    // A missing stream without a reason counts as sfCannotOpen, so FOpenError is filled whenever
    // FWave is null; TTimeBeeper::Start relies on that.
    if (!FWave)
        FOpenError = BeepOpenError(Failure == sfNone ? sfCannotOpen : Failure);
}

TBeepThread::~TBeepThread()
{
    // The order matters: after the join nothing can post to FCallOwner or use FWave, so both can
    // be released.
    Finish();
    if (FThread.joinable())
        FThread.join();
    FCallOwner.reset();  // beep calls still queued for the main thread die with it
    if (FWave)
        FWave->Reset();
    FWave.reset();
}

void TBeepThread::Start()
{
    // A second call does nothing; assigning to a thread that is still joinable would end the
    // program.
    if (!FThread.joinable())
        FThread = std::thread([this] { Execute(); });
}

void TBeepThread::Finish()
{
    FTerminated = true;
}

void TBeepThread::Execute()
{
    if (!FWave || FIntervalMs <= 0)
        return;
    while (!FTerminated) {
        const qint64 Now = FClock.NowNs() / Ms;
        // With an interval of 5000 and Now at 12345 this gives 15000 ms; at exactly 15000 it gives
        // 20000. Reading the clock anew for each mark keeps delays from adding up.
        const qint64 TargetNs = (Now / FIntervalMs + 1) * FIntervalMs * Ms;  // the next mark strictly after now
        // Sleep until 3 ms before the mark, in slices so that Finish is seen soon.
        for (qint64 N = FClock.NowNs(); !FTerminated && N < TargetNs - WakeBeforeNs; N = FClock.NowNs())
            FClock.SleepUntilNs(std::min(TargetNs - WakeBeforeNs, N + SliceNs));
        qint64 Left = TargetNs - FClock.NowNs();
        while (Left > 0 && Left <= SpinNs && !FTerminated) {
            FClock.Yield();
            Left = TargetNs - FClock.NowNs();
        }
        if (FTerminated)
            break;
        if (Left < -LateNs || Left > SpinNs) {  // held up past the mark, or woken far too early
            ++FSkipped;
            continue;
        }
        if (!FWave->Done(ToneBuffer))  // the last beep still plays: cut it off
            FWave->Reset();
        FWave->Write(ToneBuffer, FSamples);
        ++FPlayed;
        if (FOnBeep)
            QMetaObject::invokeMethod(FCallOwner.get(), FOnBeep, Qt::QueuedConnection);
    }
}

TTimeBeeper::TTimeBeeper(TSoundSystem &ASound, TBeepClock &AClock) : FSound(ASound), FClock(AClock) {}

TTimeBeeper::~TTimeBeeper()
{
    Stop();
}

bool TTimeBeeper::Start(qint64 AIntervalMs, int AFrequency, std::function<void()> AOnBeep, QString &AWhy)
{
    // The old thread and its stream are gone before the new stream is opened.
    Stop();
    AWhy.clear();
    auto Thread = std::make_unique<TBeepThread>(std::max<qint64>(AIntervalMs, 100), AFrequency, std::move(AOnBeep),
                                                FSound, FClock);
    // On failure FThread stays null, so Running tells false, and the local object cleans up.
    if (!Thread->FOpenError.isEmpty()) {
        AWhy = Thread->FOpenError;
        return false;
    }
    FThread = std::move(Thread);
    FThread->Start();
    return true;
}

void TTimeBeeper::Stop()
{
    // Taken out first; the destructor ends the thread and drops its queued beep calls.
    std::unique_ptr<TBeepThread> Thread = std::move(FThread);
}
