// A served session's sound from a private sound server of the test's own: what paplay plays
// reaches the stub viewer as sound messages of 320 bytes, in order, while it wants sound.

#include "media/QuarnAudio.h"
#include "assist/UQuarnOut.h"
#include "assist/UQuarnSender.h"
#include "assist/UQuarnStream.h"
#include "net/UPeerConnection.h"
#include "platform/pulsestream.h"
#include "tests/assist/ConnectionPair.h"
#include "tests/support/SoundServer.h"
#include "tests/support/WaitFor.h"

#include <QObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A screen source that never yields a picture: Capture reports failure and no change, and the size
// is 0 x 0 with no pixel buffer. The session thus runs without a real display.
class TNoScreen : public TQuarnCapture
{
public:
    bool Capture(const TDeskRect &, bool &AChanged) override
    {
        AChanged = false;
        return false;
    }
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    uint8_t *Bits() override { return nullptr; }
};

TEST(QuarnSenderSound, WhatThisComputerPlaysGoesToTheViewerWhileItWantsSound)
{
    TSoundServer Server;
    QString Why;
    ASSERT_TRUE(Server.Start(Why)) << Why.toStdString();
    SetQuarnSoundSystem(&PulseSoundSystem());
    QTemporaryDir Dir;
    const QString Wav = Dir.filePath("sine.wav");
    QProcess Sox;
    // One second of a 1000 Hz tone at half volume, 48,000 samples a second in two channels, made
    // afresh so the test needs no sound file of its own.
    Sox.start("sox", {"-n", "-r", "48000", "-c", "2", Wav, "synth", "1", "sine", "1000", "vol", "0.5"});
    ASSERT_TRUE(Sox.waitForFinished(30000) && Sox.exitCode() == 0) << "sox";

    QObject Context;
    auto Out = TQuarnOut::CreateWith({}, &Context, raAllow, raAllow);
    QStringList Logs;
    Out->OnLog = [&Logs](const QString &AText) { Logs << AText; };
    TQuarnServeSeam Seam = TQuarnServeSeam::System();
    Seam.OpenAgent = [](QString &AWhy) {
        AWhy = "none in this test";
        return std::unique_ptr<TQuarnAgent>();
    };
    Seam.Monitors = [] { return QList<TDeskRect>{{0, 0, 64, 48}}; };
    Seam.IsSecure = [] { return false; };
    Seam.MakeCapture = [] { return std::unique_ptr<TQuarnCapture>(new TNoScreen); };
    TConnectionPair P(20000);  // a loaded machine may take seconds to start playing
    const QByteArray Key(32, '\x33');
    TQuarnWriter Viewer(Key, qdToWatched);
    // Sent before the serving thread exists; the request waits in the connection until the session
    // reads it.
    Viewer.Send(*P.B, qwWantSound, EncodeFlag(true), true);
    std::thread Serving([&] { ServeQuarnSession(*Out, TQuarnServed{*P.A, "{B0B}", "Bob", false, Key, "allowed", {}}, Seam); });
    // The session ends and its thread is joined on every way out, a failed check included.
    const auto EndSession = [&] {
        Out->StopAll();
        if (Serving.joinable())
            Serving.join();
    };
    // Declared after the thread, so it runs before the thread's destructor, which would terminate
    // the program if still joinable. It also joins before the locals the thread refers to go away.
    // EndSession may run twice because of its joinable check.
    const auto Ended = qScopeGuard(EndSession);

    QProcess Play;
    Play.setProcessEnvironment(Server.ToolEnv());
    Play.start("paplay", {Wav});
    ASSERT_TRUE(Play.waitForStarted(5000)) << "paplay";
    quint64 Expected = 1;
    int Packets = 0;
    try {
        // Messages of other types are read and passed over without counting. Forty packets of 320
        // bytes make 12,800 bytes of sound.
        while (Packets < 40) {
            const TQuarnMessage M = ReadMessage(*P.B, Key, qdToViewer, Expected);
            if (M.Type == qvSound) {
                EXPECT_EQ(M.Payload.size(), QuarnSoundPacketSize);
                ++Packets;
            }
        }
    } catch (const std::exception &E) {
        // A read that throws becomes a test failure that tells how far the sound got.
        FAIL() << "after " << Packets << " sound packets: " << E.what();
    }
    Play.waitForFinished(10000);
    EndSession();
    SetQuarnSoundSystem(nullptr);
    // Gives log lines still on their way 50 ms to arrive before they are checked.
    Pump(50);
    EXPECT_TRUE(Logs.contains("Quarn-Out: sharing this computer's sound with Bob."));
    EXPECT_TRUE(Logs.filter("cannot be shared").isEmpty());
}

}  // namespace
