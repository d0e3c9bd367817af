// The loopback capture and the player on the sound server's streams, against a private sound
// server of the test's own: a sine that paplay plays arrives as packets at 1000 Hz, silence sends
// nothing, the player's packets come out of the sink's monitor, and without a server the texts.

#include "media/QuarnAudio.h"
#include "platform/pulsestream.h"
#include "tests/support/SoundSink.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class QuarnAudioServer : public TSoundSinkTest
{
};

TEST_F(QuarnAudioServer, ASinePlayedWithPaplayArrivesAsFiftyPacketsASecondAtItsFrequency)
{
    QTemporaryDir Dir;
    const QString Wav = Dir.filePath("sine.wav");
    QProcess Sox;
    Sox.start("sox", {"-n", "-r", "48000", "-c", "2", Wav, "synth", "2", "sine", "1000", "vol", "0.5"});
    ASSERT_TRUE(Sox.waitForFinished(30000) && Sox.exitCode() == 0) << "sox (is the sox package installed?)";

    TLoopbackCapture Capture(&PulseSoundSystem());
    // Nothing plays: the monitor's silence sends nothing.
    EXPECT_TRUE(PollFor(Capture, 500).isEmpty());

    QProcess Play;
    Play.setProcessEnvironment(FServer.ToolEnv());
    Play.start("paplay", {Wav});
    ASSERT_TRUE(Play.waitForStarted(5000)) << "paplay (is the pulseaudio-utils package installed?)";
    const QList<QByteArray> Packets =
        PollFor(Capture, 8000, [&] { return Play.state() == QProcess::NotRunning; });
    ASSERT_EQ(Play.exitCode(), 0) << Play.readAllStandardError().toStdString();
    QList<QByteArray> All = Packets + PollFor(Capture, 300);

    // Two seconds: 100 packets of 320 bytes, give or take the edges.
    for (const QByteArray &P : All)
        ASSERT_EQ(P.size(), 320);
    EXPECT_GE(All.size(), 97);
    EXPECT_LE(All.size(), 103);
    EXPECT_GT(EnergyShareAt(Decoded(All), 1000), 0.9);
    EXPECT_LT(EnergyShareAt(Decoded(All), 1100), 0.01);

    // And after it, silence again sends nothing.
    EXPECT_TRUE(PollFor(Capture, 300).isEmpty());
}

TEST_F(QuarnAudioServer, ThePlayersPacketsComeOutOfTheSinkAtSixteenKilohertz)
{
    TLoopbackCapture Capture(&PulseSoundSystem());
    TAudioPlayer Player(&PulseSoundSystem());
    // 1,280 samples of a 500 Hz tone: one packet plays 80 ms.
    QByteArray Tone(1280, Qt::Uninitialized);
    for (int I = 0; I < Tone.size(); ++I)
        Tone[I] = char(MuLawEncode(int16_t(std::lround(12000 * std::sin(2 * M_PI * 500 * I / 16000.0)))));

    Player.Play(Tone);
    Player.Play(Tone);
    EXPECT_TRUE(Player.Waiting());
    EXPECT_TRUE(PollFor(Capture, 300).isEmpty());  // two are held back
    EXPECT_EQ(Player.InUseCount(), 2);

    QElapsedTimer Clock;
    Clock.start();
    Player.Play(Tone);
    EXPECT_FALSE(Player.Waiting());
    // A packet the player ignores still reclaims the played buffers.
    const QList<QByteArray> Heard = PollFor(Capture, 3000, [&] {
        Player.Play(QByteArray(1281, char(0x10)));
        return Player.InUseCount() == 0;
    });
    const qint64 Ms = Clock.elapsed();
    EXPECT_EQ(Player.InUseCount(), 0);
    EXPECT_GE(Ms, 200);  // three packets of 80 ms
    EXPECT_LT(Ms, 1500);
    const QList<QByteArray> All = Heard + PollFor(Capture, 300);
    EXPECT_GE(All.size(), 11);  // 240 ms: 12 packets, give or take the edges
    EXPECT_LE(All.size(), 14);
    EXPECT_GT(EnergyShareAt(Decoded(All), 500), 0.8);
    EXPECT_TRUE(Player.Waiting());  // it ran dry and collects again
}

TEST_F(QuarnAudioServer, ClearDropsWhatWaits)
{
    TLoopbackCapture Capture(&PulseSoundSystem());
    TAudioPlayer Player(&PulseSoundSystem());
    const QByteArray Loud(1280, char(0x80));
    Player.Play(Loud);
    Player.Play(Loud);
    Player.Clear();
    EXPECT_EQ(Player.InUseCount(), 0);
    Player.Play(Loud);
    Player.Play(Loud);
    EXPECT_TRUE(Player.Waiting());
    EXPECT_TRUE(PollFor(Capture, 300).isEmpty());
}

TEST(QuarnAudioNoServer, TheTextsOfNoSoundDevices)
{
    QTemporaryDir Dir;
    TScopedEnv Server("PULSE_SERVER", "unix:" + Dir.filePath("none").toUtf8());
    try {
        TLoopbackCapture Capture(&PulseSoundSystem());
        ADD_FAILURE() << "captured without a server";
    } catch (const EQuarnAudio &E) {
        EXPECT_STREQ(E.what(), "No audio devices");
    }
    try {
        TAudioPlayer Player(&PulseSoundSystem());
        ADD_FAILURE() << "played without a server";
    } catch (const EQuarnAudio &E) {
        EXPECT_STREQ(E.what(), "Cannot play sound");
    }
}

}  // namespace
