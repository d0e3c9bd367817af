// The acoustic time check's beeper without a sound server: the tone's samples, and the beep
// thread on a clock and a playback stream of the test's own (a late mark is skipped and the next
// plays; a beep still playing is cut off; queued lamp calls die with the thread).

#include "tools/UTimeBeeper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

TEST(UTimeBeeper, ToneLengthAndSamplesForEachInterval)
{
    struct TCase {
        qint64 Interval;
        int Ms, Count;
    };
    const TCase Cases[] = {{5000, 150, 6615}, {9000, 150, 6615}, {4999, 100, 4410}, {1000, 100, 4410},
                           {999, 60, 2646},   {500, 60, 2646},   {100, 60, 2646}};
    for (const TCase &C : Cases) {
        EXPECT_EQ(ToneLengthMs(C.Interval), C.Ms) << C.Interval;
        QVector<qint16> Samples;
        MakeToneSamples(Samples, 659, ToneLengthMs(C.Interval));
        EXPECT_EQ(Samples.size(), C.Count) << C.Interval;
    }
}

TEST(UTimeBeeper, SamplesAreAHalfScaleSineFadedOverFiveMilliseconds)
{
    QVector<qint16> Samples;
    MakeToneSamples(Samples, 440, 100);
    ASSERT_EQ(Samples.size(), 4410);
    EXPECT_EQ(Samples[0], 0);
    int Peak = 0;
    for (qint16 S : Samples)
        Peak = std::max(Peak, std::abs(int(S)));
    EXPECT_GE(Peak, 16370);  // half of full scale
    EXPECT_LE(Peak, 16384);
    // Sample 100: envelope 100/220 of the sine; sample 2000 full; the last ones fade out.
    EXPECT_EQ(Samples[100], qint16(std::nearbyint(std::sin(440 * 2 * M_PI * 100 / 44100) * 16383.5 * 100 / 220)));
    EXPECT_EQ(Samples[2000], qint16(std::nearbyint(std::sin(440 * 2 * M_PI * 2000 / 44100) * 16383.5)));
    EXPECT_EQ(Samples[4409], qint16(std::nearbyint(std::sin(440 * 2 * M_PI * 4409 / 44100) * 16383.5 / 220)));
}

// What the test's playback streams were given; outlives the streams.
struct TPlayLog {
    std::mutex Lock;
    QList<qsizetype> Writes;
    int Resets = 0;
    bool Busy = false;
    bool KeepBusy = false;  // each write stays "playing" until the next reset
};

class TRecordingPlayback : public TSoundPlayback
{
public:
    explicit TRecordingPlayback(TPlayLog &ALog) : Log(ALog) {}
    void Pause() override {}
    void Restart() override {}
    void Reset() override
    {
        std::lock_guard<std::mutex> Guard(Log.Lock);
        ++Log.Resets;
        Log.Busy = false;
    }
    bool Write(int, const QByteArray &AData) override
    {
        std::lock_guard<std::mutex> Guard(Log.Lock);
        Log.Writes << AData.size();
        Log.Busy = Log.KeepBusy;
        return true;
    }
    bool Done(int) override
    {
        std::lock_guard<std::mutex> Guard(Log.Lock);
        return !Log.Busy;
    }
    TPlayLog &Log;
};

class TTestSound : public TSoundSystem
{
public:
    std::unique_ptr<TSoundCapture> OpenLoopback(TSoundFailure &AFailure) override
    {
        AFailure = sfNoDevice;
        return nullptr;
    }
    std::unique_ptr<TSoundPlayback> OpenPlayback(const TSoundFormat &AFormat, TSoundFailure &AFailure) override
    {
        Format = AFormat;
        AFailure = Failure;
        if (Failure != sfNone)
            return nullptr;
        return std::make_unique<TRecordingPlayback>(Log);
    }
    TSoundFormat Format;
    TSoundFailure Failure = sfNone;
    TPlayLog Log;
};

// A clock that a sleep moves to its end at once; the wakes 3 ms before a mark listed in LateAt
// (counted from 1) end 60 ms past the mark instead. Each yield moves it on by 1 ms.
class TJumpClock : public TBeepClock
{
public:
    qint64 NowNs() override { return Now.load(); }
    void SleepUntilNs(qint64 ANs) override
    {
        const bool Wake = (ANs + 3000000) % 100000000 == 0;  // the last sleep before a mark
        Now = Wake && LateAt.contains(++Wakes) ? ANs + 63000000 : ANs;
        QThread::usleep(200);
    }
    void Yield() override { Now += 1000000; }
    std::atomic<qint64> Now{1'700'000'000'123'000'000};
    std::atomic<int> Wakes{0};
    QList<int> LateAt;
};

template <typename F>
bool WaitUntil(F APred, int AMs = 5000)
{
    QElapsedTimer T;
    T.start();
    while (!APred() && T.elapsed() < AMs)
        QThread::msleep(1);
    return APred();
}

TEST(UTimeBeeper, AMarkMetMoreThanFiftyMillisecondsLateIsSkippedAndTheNextPlays)
{
    TTestSound Sound;
    TJumpClock Clock;
    Clock.LateAt = {2};
    TTimeBeeper Beeper(Sound, Clock);
    QString Why;
    ASSERT_TRUE(Beeper.Start(1000, 880, {}, Why)) << Why.toStdString();
    EXPECT_TRUE(Why.isEmpty());
    EXPECT_EQ(Sound.Format.Rate, 44100);
    EXPECT_EQ(Sound.Format.Channels, 1);
    EXPECT_EQ(Sound.Format.Bits, 16);
    ASSERT_TRUE(WaitUntil([&] { return Beeper.Thread()->FPlayed >= 3; }));
    Beeper.Stop();
    EXPECT_FALSE(Beeper.Running());
    std::lock_guard<std::mutex> Guard(Sound.Log.Lock);
    EXPECT_GE(Sound.Log.Writes.size(), 3);
    for (qsizetype Bytes : Sound.Log.Writes)
        EXPECT_EQ(Bytes, 4410 * 2);
}

TEST(UTimeBeeper, SkipsOnlyTheLateMark)
{
    TTestSound Sound;
    TJumpClock Clock;
    Clock.LateAt = {2};
    TBeepThread Thread(1000, 440, {}, Sound, Clock);
    ASSERT_TRUE(Thread.FOpenError.isEmpty());
    Thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return Thread.FPlayed >= 2; }));
    Thread.Finish();
    EXPECT_EQ(Thread.FSkipped.load(), 1);
}

TEST(UTimeBeeper, AnIntervalBelowOneHundredMillisecondsIsRaisedAndABeepStillPlayingIsCutOff)
{
    TTestSound Sound;
    Sound.Log.KeepBusy = true;
    TJumpClock Clock;
    TTimeBeeper Beeper(Sound, Clock);
    QString Why;
    ASSERT_TRUE(Beeper.Start(10, 440, {}, Why));
    EXPECT_EQ(Beeper.Thread()->FIntervalMs, 100);
    ASSERT_TRUE(WaitUntil([&] { return Beeper.Thread()->FPlayed >= 3; }));
    Beeper.Stop();
    std::lock_guard<std::mutex> Guard(Sound.Log.Lock);
    EXPECT_EQ(Sound.Log.Writes.first(), 2646 * 2);
    EXPECT_GE(Sound.Log.Resets, 2);  // every beep after the first found the last one playing
}

TEST(UTimeBeeper, NoSoundGivesTheReasonAndNoThread)
{
    const std::pair<TSoundFailure, const char *> Cases[] = {
        {sfNoServer, "no sound device could be opened (no sound server answers)"},
        {sfNoDevice, "no sound device could be opened (the sound server has no playback device)"},
        {sfCannotOpen, "no sound device could be opened (the sound server refused the stream)"}};
    for (const auto &[Failure, Text] : Cases) {
        TTestSound Sound;
        Sound.Failure = Failure;
        TTimeBeeper Beeper(Sound);
        QString Why;
        EXPECT_FALSE(Beeper.Start(1000, 440, {}, Why));
        EXPECT_EQ(Why.toStdString(), Text);
        EXPECT_FALSE(Beeper.Running());
    }
}

TEST(UTimeBeeper, BeepCallsQueuedForTheMainThreadDieWithTheStoppedThread)
{
    TTestSound Sound;
    TJumpClock Clock;
    TTimeBeeper Beeper(Sound, Clock);
    int Calls = 0;
    QString Why;
    ASSERT_TRUE(Beeper.Start(1000, 440, [&] { ++Calls; }, Why));
    ASSERT_TRUE(WaitUntil([&] { return Beeper.Thread()->FPlayed >= 2; }));
    Beeper.Stop();  // the main thread has run none of them yet
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(Calls, 0);

    ASSERT_TRUE(Beeper.Start(1000, 440, [&] { ++Calls; }, Why));
    ASSERT_TRUE(WaitUntil([&] { return Beeper.Thread()->FPlayed >= 1; }));
    QElapsedTimer T;
    T.start();
    while (Calls == 0 && T.elapsed() < 5000)
        QCoreApplication::processEvents();
    EXPECT_GE(Calls, 1);
    Beeper.Stop();
}

TEST(UTimeBeeper, ThePreciseClockIsTheSystemsUtcClock)
{
    const qint64 Before = QDateTime::currentMSecsSinceEpoch();
    const qint64 Precise = PreciseUtcMs();
    const qint64 After = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(Precise, Before);
    EXPECT_LE(Precise, After);
}

}  // namespace
