// The sound server's streams against a private server: the monitor's format, reads that never
// block and a ring that keeps the last 200 ms, and the playback stream's pause, done and reset.

#include "platform/pulsestream.h"
#include "tests/support/SoundServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class PulseStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString Why;
        ASSERT_TRUE(FServer.Start(Why)) << Why.toStdString();
    }
    TSoundServer FServer;
};

TEST_F(PulseStream, TheMonitorIsFloatAtTheServersRateAndReadsNeverBlock)
{
    TSoundFailure Failure = sfCannotOpen;
    std::unique_ptr<TSoundCapture> Capture = PulseSoundSystem().OpenLoopback(Failure);
    ASSERT_TRUE(Capture);
    EXPECT_EQ(Failure, sfNone);
    const TSoundFormat Format = Capture->Format();
    // The private server keeps pulseaudio's defaults: 44.1 kHz stereo.
    EXPECT_EQ(Format.Rate, 44100);
    EXPECT_EQ(Format.Channels, 2);
    EXPECT_TRUE(Format.Float);
    EXPECT_EQ(Format.Bits, 32);
    EXPECT_EQ(Format.BlockAlign, 8);

    ASSERT_TRUE(MonitorDelivers(*Capture)) << "the monitor never delivered";
    QByteArray Frames;
    bool Silent = true;
    QElapsedTimer Clock;
    Clock.start();
    qint64 Slowest = 0, Got = 0;
    while (Clock.elapsed() < 500) {
        QElapsedTimer One;
        One.start();
        if (Capture->Read(Frames, Silent)) {
            EXPECT_FALSE(Silent);
            EXPECT_EQ(Frames.size() % 8, 0);
            Got += Frames.size() / 8;
        }
        Slowest = std::max(Slowest, One.elapsed());
        QThread::msleep(5);
    }
    EXPECT_LT(Slowest, 20);
    EXPECT_GT(Got, 44100 / 4);  // the monitor delivers while silent
    // Unread, the ring keeps the last 200 ms.
    QThread::msleep(1000);
    ASSERT_TRUE(Capture->Read(Frames, Silent));
    EXPECT_LE(Frames.size() / 8, 44100 / 5);
    EXPECT_GE(Frames.size() / 8, 44100 / 10);
}

TEST_F(PulseStream, PlaybackHoldsWhilePausedPlaysOnRestartAndResetMakesAllDone)
{
    const TSoundFormat Format{1, 16000, 2, 16, false};
    TSoundFailure Failure = sfCannotOpen;
    // A monitor stream brings the idle null sink down to short blocks first.
    std::unique_ptr<TSoundCapture> Warm = PulseSoundSystem().OpenLoopback(Failure);
    ASSERT_TRUE(Warm);
    QByteArray Frames;
    bool Silent = false;
    QElapsedTimer Start;
    Start.start();
    while (!Warm->Read(Frames, Silent) && Start.elapsed() < 5000)
        QThread::msleep(10);
    std::unique_ptr<TSoundPlayback> Wave = PulseSoundSystem().OpenPlayback(Format, Failure);
    ASSERT_TRUE(Wave);
    const QByteArray Twenty(640, '\x10');  // 20 ms
    EXPECT_FALSE(Wave->Write(9, QByteArray(3, '\0')));  // not whole frames
    EXPECT_TRUE(Wave->Done(9));

    Wave->Pause();
    for (int I = 0; I < 3; ++I)
        ASSERT_TRUE(Wave->Write(I, Twenty));
    QThread::msleep(200);
    for (int I = 0; I < 3; ++I)
        EXPECT_FALSE(Wave->Done(I)) << I;

    QElapsedTimer Clock;
    Clock.start();
    Wave->Restart();
    while (!Wave->Done(2) && Clock.elapsed() < 3000)
        QThread::msleep(2);
    EXPECT_TRUE(Wave->Done(0) && Wave->Done(1) && Wave->Done(2));
    EXPECT_GE(Clock.elapsed(), 50);  // 60 ms of sound
    EXPECT_LT(Clock.elapsed(), 1000);

    Wave->Pause();
    ASSERT_TRUE(Wave->Write(4, Twenty));
    ASSERT_TRUE(Wave->Write(5, Twenty));
    EXPECT_FALSE(Wave->Done(4));
    Wave->Reset();
    EXPECT_TRUE(Wave->Done(4) && Wave->Done(5));
    // The stream goes on after a reset.
    Wave->Restart();
    ASSERT_TRUE(Wave->Write(6, Twenty));
    Clock.restart();
    while (!Wave->Done(6) && Clock.elapsed() < 3000)
        QThread::msleep(2);
    EXPECT_TRUE(Wave->Done(6));
}

TEST(PulseStreamNoServer, NoServerIsSaidAsSuch)
{
    QTemporaryDir Dir;
    TScopedEnv Server("PULSE_SERVER", "unix:" + Dir.filePath("none").toUtf8());
    TSoundFailure Failure = sfNone;
    EXPECT_FALSE(PulseSoundSystem().OpenLoopback(Failure));
    EXPECT_EQ(Failure, sfNoServer);
    Failure = sfNone;
    EXPECT_FALSE(PulseSoundSystem().OpenPlayback({1, 16000, 2, 16, false}, Failure));
    EXPECT_EQ(Failure, sfNoServer);
}

}  // namespace
