// The viewer's sound, against a private sound server of the test's own: the sound a stub watched
// side sends over a socket pair comes out of the sink while the viewer wants sound.

#include "media/QuarnAudio.h"
#include "assist/UQuarnStream.h"
#include "assist/UQuarnWatch.h"
#include "net/UCrypto.h"
#include "platform/pulsestream.h"
#include "tests/assist/ConnectionPair.h"
#include "tests/support/SoundSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

class QuarnWatchSound : public TSoundSinkTest
{
};

// A viewer plays the sound of its session: a tone the stub watched side sends comes out of the
// sink; after the wish is switched off, what arrives is not played.
TEST_F(QuarnWatchSound, AViewerPlaysTheSoundOfItsSession)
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
