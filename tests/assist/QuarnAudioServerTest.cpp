// The loopback capture and the player on the sound server's streams, against a private sound
// server of the test's own: a sine that paplay plays arrives as packets at 1000 Hz, silence sends
// nothing, the player's packets come out of the sink's monitor, and without a server the texts.

#include "media/QuarnAudio.h"
#include "assist/UQuarnStream.h"
#include "assist/UQuarnWatch.h"
#include "net/UCrypto.h"
#include "platform/pulsestream.h"
#include "tests/assist/ConnectionPair.h"
#include "tests/support/SoundServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

class QuarnAudioServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString Why;
        ASSERT_TRUE(FServer.Start(Why)) << Why.toStdString();
        // An idle null sink renders in blocks of up to two seconds until a stream asks for less:
        // a monitor stream of our own keeps it at 10 ms from its first frames on.
        TSoundFailure Failure = sfNone;
        FWarm = PulseSoundSystem().OpenLoopback(Failure);
        ASSERT_TRUE(FWarm);
        ASSERT_TRUE(MonitorDelivers(*FWarm)) << "the monitor never delivered";
    }

    // Polls ACapture every 20 ms for AMs, as the serving loop does; every packet returned.
    static QList<QByteArray> PollFor(TLoopbackCapture &ACapture, int AMs, const std::function<bool()> &AUntil = {})
    {
        QList<QByteArray> Packets;
        QElapsedTimer Clock;
        Clock.start();
        while (Clock.elapsed() < AMs && !(AUntil && AUntil())) {
            Packets += ACapture.Poll();
            QThread::msleep(20);
        }
        Packets += ACapture.Poll();
        return Packets;
    }

    TSoundServer FServer;
    std::unique_ptr<TSoundCapture> FWarm;
};

// The share of a signal's energy at AHz (Goertzel), 16,000 samples a second.
double EnergyShareAt(const std::vector<double> &ASamples, double AHz)
{
    const double W = 2 * M_PI * AHz / 16000.0, Coeff = 2 * std::cos(W);
    double S1 = 0, S2 = 0, Total = 0;
    for (double X : ASamples) {
        const double S0 = X + Coeff * S1 - S2;
        S2 = S1;
        S1 = S0;
        Total += X * X;
    }
    const double Power = S1 * S1 + S2 * S2 - Coeff * S1 * S2;
    return Total > 0 ? 2 * Power / (double(ASamples.size()) * Total) : 0;
}

std::vector<double> Decoded(const QList<QByteArray> &APackets)
{
    std::vector<double> Samples;
    for (const QByteArray &P : APackets)
        for (char C : P)
            Samples.push_back(MuLawDecode(uint8_t(C)));
    return Samples;
}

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

// A viewer plays the sound of its session: a tone the stub watched side sends comes out of the
// sink; after the wish is switched off, what arrives is not played.
TEST_F(QuarnAudioServer, AViewerPlaysTheSoundOfItsSession)
{
    SetQuarnSoundSystem(&PulseSoundSystem());
    struct TReset {
        ~TReset() { SetQuarnSoundSystem(nullptr); }
    } Reset;
    TConnectionPair Pair;
    const QByteArray Key = RandomBytes(32);
    TQuarnWriter Stub(Key, qdToViewer);
    auto Mine = std::make_shared<std::unique_ptr<TPeerConnection>>(std::move(Pair.B));
    TPeerInfo Peer;
    Peer.Name = "Bravo";
    TQuarnWatchThread Viewer(
        Peer, false,
        [Mine, Key](const std::function<void(const QString &)> &,
                    const std::function<void(TPeerConnection *)> &AConnected, QByteArray &AKey) {
            AConnected(Mine->get());
            AKey = Key;
            return std::move(*Mine);
        },
        {}, false);
    QList<QByteArray> Tone;
    for (int P = 0, N = 0; P < 75; ++P) {
        QByteArray Packet(QuarnSoundPacketSize, 0);
        for (int I = 0; I < Packet.size(); ++I, ++N)
            Packet[I] = char(MuLawEncode(int16_t(8000 * std::sin(2 * M_PI * 1000 * N / 16000.0))));
        Tone << Packet;
    }
    const auto SendTone = [&] {
        for (const QByteArray &P : Tone) {
            Stub.Send(*Pair.A, qvSound, P, true);
            QThread::msleep(20);
        }
    };
    TLoopbackCapture Capture(&PulseSoundSystem());
    std::thread Sender(SendTone);
    QList<QByteArray> Heard = PollFor(Capture, 3000);
    Sender.join();
    EXPECT_GE(Heard.size(), 30) << "of 75 packets sent";
    // The tone stands out: silence or noise gives a share near 2 / samples (under 0.001 here). A
    // loaded machine lets the player run dry now and then, and every gap shifts the tone's phase,
    // so the share of a clean run (about 0.8) falls to 0.1-0.4 in a busy CI run.
    EXPECT_GT(EnergyShareAt(Decoded(Heard), 1000), 0.05);

    // What was queued before the switch may still play out.
    Viewer.SetWantAudio(false);
    PollFor(Capture, 1000);
    std::thread Again(SendTone);
    Heard = PollFor(Capture, 2000);
    Again.join();
    EXPECT_LE(Heard.size(), 10) << "sound played after it was switched off (75 packets sent)";
}

}  // namespace
