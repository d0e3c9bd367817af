// The watched side's handling of opened viewer messages: any sequence of messages, sealed as the
// viewer's frames, runs through a served session with a stub screen, encoder, agent, input and
// clipboard until the viewer's end closes. Input and clipboard stay within their limits and the
// session always ends.

#include "assist/UQuarnOut.h"
#include "assist/UQuarnSender.h"
#include "assist/UQuarnStream.h"
#include "net/UPeerConnection.h"

#include <QObject>

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Stub screen with a picture of at most 64 by 64, four bytes a pixel: a 40 by 30 area gives 4800
// bytes. The pointer from Bits holds only until the next Capture, which may reallocate the buffer.
class TScreen : public TQuarnCapture
{
public:
    bool Capture(const TDeskRect &ARect, bool &AChanged) override
    {
        FW = std::min(ARect.Width(), 64);
        FH = std::min(ARect.Height(), 64);
        // Must come before the size product, where a negative side cast to size_t would ask for a
        // huge buffer.
        if (FW < 1 || FH < 1)
            return false;
        // The fill value goes up by one each time and wraps after 255, so two successive pictures
        // of the same size still differ.
        FBits.assign(size_t(FW) * size_t(FH) * 4, uint8_t(++FTurn));
        AChanged = true;
        return true;
    }
    int Width() const override { return FW; }
    int Height() const override { return FH; }
    uint8_t *Bits() override { return FBits.data(); }

private:
    int FW = 0, FH = 0, FTurn = 0;
    std::vector<uint8_t> FBits;
};

// Reads no pixels: the single byte returned only tells a key frame from another one.
class TEncoder : public TQuarnEncoder
{
public:
    QByteArray Encode(const uint8_t *, int, bool AKey) override { return AKey ? "K" : "P"; }
};

// Agent that is connected at all times and refuses Video, while Capture hands out a fixed 16 by 16
// picture.
class TAgent : public TQuarnAgent
{
public:
    bool Connected() const override { return true; }
    bool Monitors(QList<TDeskRect> &AList) override
    {
        AList = {{0, 0, 32, 32}, {32, 0, 96, 64}};
        return true;
    }
    bool Video(int, int, int, bool, bool, bool &, int &, int &, QByteArray &) override { return false; }
    bool Capture(int AMonitor, bool &ASecure, int &AW, int &AH, QByteArray &ABgra) override
    {
        // Monitors lists two entries, so any index but 0 or 1 was not held to that list.
        if (AMonitor < 0 || AMonitor > 1)
            std::abort();
        ASecure = false;
        AW = AH = 16;
        ABgra = QByteArray(16 * 16 * 4, '\x01');
        return true;
    }
    bool Inputs(int, const QByteArray &) override { return true; }
    bool CtrlAltDel() override { return true; }
};

}  // namespace

// Runs on one thread: all viewer messages are queued in the socket pair and its sending side is
// shut before the session starts, so the session reads a finished stream and then its end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1 || Size > 65536)
        return 0;
    int Fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, Fds) != 0)
        return 0;
    TPeerConnection Watched(Fds[0], "127.0.0.1", 1, 2);
    TPeerConnection Viewer(Fds[1], "127.0.0.1", 2, 1);
    // Nobody reads the viewer's end, so replies could fill the socket buffer; the timeout keeps
    // such a write from blocking for good.
    Watched.SetWriteTimeout(1000);

    // The first byte picks the session's form; the rest are messages: type, 16-bit length, payload.
    const bool Control = Data[0] & 1, WithAgent = Data[0] & 2;
    const QByteArray Key(32, '\x42');
    TQuarnWriter Writer(Key, qdToWatched);
    size_t Pos = 1;
    while (Pos + 3 <= Size) {
        const quint8 Type = Data[Pos];
        // The length is big-endian and cut to what is left: 01 00 asks for 256 bytes, but with 10
        // remaining it takes 10. Pos therefore never passes Size.
        const size_t Len = std::min<size_t>((size_t(Data[Pos + 1]) << 8) | Data[Pos + 2], Size - Pos - 3);
        Viewer.WriteUncapped(Writer.Seal(Type, QByteArray(reinterpret_cast<const char *>(Data + Pos + 3), int(Len))));
        Pos += 3 + Len;
    }
    ::shutdown(Fds[1], SHUT_WR);

    quint64 Clock = 0;
    TQuarnServeSeam Seam;
    // Each reading moves time on by 7 ms, so timed steps depend on the number of calls and not on
    // the machine's speed.
    Seam.NowMs = [&Clock] { return Clock += 7; };
    Seam.OpenAgent = [WithAgent](QString &AWhy) -> std::unique_ptr<TQuarnAgent> {
        AWhy = "none";
        return WithAgent ? std::make_unique<TAgent>() : nullptr;
    };
    Seam.Monitors = [] { return QList<TDeskRect>{{0, 0, 40, 30}, {40, 0, 80, 30}}; };
    Seam.IsSecure = [] { return false; };
    Seam.MakeCapture = [] { return std::unique_ptr<TQuarnCapture>(new TScreen); };
    Seam.Inject = [](const QByteArray &AWire, const TDeskRect &) {
        if (AWire.size() > 4 + QuarnMaxInputs * QuarnInputRecordSize + 65536)
            std::abort();
    };
    Seam.H264Available = [] { return true; };
    Seam.HardwareEncoder = [] { return false; };
    Seam.MakeEncoder = [](int AW, int AH, int, int) {
        if (AW < 1 || AH < 1)
            std::abort();
        return std::unique_ptr<TQuarnEncoder>(new TEncoder);
    };
    // Nothing in this function catches the exception, so the session itself has to cope with
    // missing sound.
    Seam.MakeSound = []() -> std::unique_ptr<TQuarnSoundSource> { throw std::runtime_error("no sound"); };
    quint32 Seq = 0;
    Seam.ClipboardSeq = [&Seq] { return Seq; };
    Seam.GetClipboard = [](QString &AText) {
        AText = "x";
        return true;
    };
    // Seq rises only here, so the clipboard looks changed only after the session has set it.
    Seam.SetClipboard = [&Seq](const QString &AText) {
        if (AText.size() > QuarnClipboardMaxChars)
            std::abort();
        ++Seq;
    };
    Seam.ReadTimeoutMs = 1000;

    QObject Context;
    auto Out = TQuarnOut::CreateWith({}, &Context, raAllow, raAllow);
    // The session gets the same Key that sealed the queued frames; with another one they would not
    // open.
    ServeQuarnSession(*Out, TQuarnServed{Watched, "{F}", "Fuzz", Control, Key, "allowed", {}}, Seam);
    return 0;
}
