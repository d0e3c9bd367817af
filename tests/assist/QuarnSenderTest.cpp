// The watched side's serving loop: the bit rate, the 30/60 rule and the capture interval as
// tables, then whole sessions over a socket pair with a stub viewer reading the frames, a
// screen, encoder, sound and clipboard of the test's own and a clock the test runs faster.

#include "assist/UQuarnOut.h"
#include "assist/UQuarnSender.h"
#include "assist/UQuarnStream.h"
#include "media/URemoteDesk.h"
#include "net/UBandwidth.h"
#include "net/UPeerConnection.h"
#include "tests/assist/ConnectionPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

TEST(QuarnSender, BitRateFollowsTheLinkClass)
{
    struct TCase
    {
        int Class, KBs, W, H, Fps, Kbps;
    } Cases[] = {
        {0, 0, 1920, 1080, 30, 7465},  // 7464.96
        {0, 0, 1920, 1080, 60, 9953},  // 9953.28 at the lower factor
        {0, 0, 640, 360, 30, 1000},    // the floor of a fast link
        {1, 0, 1280, 720, 5, 184},     // 184.32
        {1, 300, 1920, 1080, 30, 1200},  // capped at half the link in kbit/s
        {1, 100, 1920, 1080, 30, 1024},  // the cap counts at least 256 KB/s
        {1, 0, 320, 240, 5, 150},        // the floor of a slow link
        {0, 0, 1250, 1000, 10, 1500},    // exact
    };
    for (const TCase &C : Cases) {
        // The link is a setting outside the call, so each row sets it before asking. The test puts
        // it back to 0, 0 at its end, because later tests would otherwise inherit the slow link.
        SetQuarnLink(C.Class, C.KBs);
        EXPECT_EQ(PickBitrateKbps(C.W, C.H, C.Fps), C.Kbps) << C.W << "x" << C.H << "@" << C.Fps << " class " << C.Class;
    }
    // Halves go to the even neighbour: 0.04 x 12,500 x 5 / 1000 = 2.5 -> 2 -> the floor; check a
    // half above the floor instead: 0.04 x 4,262,500 / 1000 = 170.5 -> 170.
    SetQuarnLink(1, 0);
    EXPECT_EQ(PickBitrateKbps(852500, 1, 5), 170);
    SetQuarnLink(0, 0);
}

// One 2-s window of turns with a given average and blocked share.
QString Window(TQuarnRateRule &R, quint64 &ANow, int ATurns, int ABlocked, int AAvgMs)
{
    // ANow is a reference, so consecutive calls make adjoining windows on the caller's clock.
    ANow += 2000;
    R.Turns = ATurns;
    R.Blocked = ABlocked;
    R.Sent = ATurns - ABlocked;
    // Only sent turns carry time, so the sum is built from them and the rule's division gives
    // AAvgMs back. With 100 turns, 30 blocked and 8 ms, that is 70 sent and a sum of 560.
    R.TimeSum = quint64(AAvgMs) * R.Sent;
    return R.Check(ANow);
}

// Two good windows in a row raise the rate to 60, and two bad ones in a row drop it to 30. The
// test drives the rule through its counters and a made-up clock, so nothing here waits in real
// time.
TEST(QuarnSender, ThirtySixtyRuleWithItsBackOff)
{
    TQuarnRateRule R;
    quint64 Now = 100000;
    R.Start(Now);
    R.At60Since = Now;

    // Less than 2 s: nothing; too few turns: a new window but no line and no change.
    R.Turns = 50;
    EXPECT_TRUE(R.Check(Now + 1999).isEmpty());
    EXPECT_EQ(R.Turns, 50);
    EXPECT_TRUE(Window(R, Now, 19, 0, 5).isEmpty());
    EXPECT_EQ(R.Turns, 0);
    EXPECT_EQ(R.Good, 0);

    EXPECT_EQ(Window(R, Now, 60, 0, 8), "Quarn-Out stats: aim 30 fps, grab+encode 8 ms avg, link-blocked 0%, "
                                         "60 frames out in 2 s.");
    EXPECT_EQ(R.FrameRate, 30);
    // The second good window in a row; the first one left the rate at 30.
    Window(R, Now, 60, 0, 8);
    EXPECT_EQ(R.FrameRate, 60);

    // Each fall back to 30 waits longer before the next try: 6, 12, 24, then 30 s at most.
    for (quint64 Wait : {6000, 12000, 24000, 30000, 30000}) {
        ASSERT_TRUE(R.At60);
        EXPECT_EQ(Window(R, Now, 100, 30, 8), "Quarn-Out stats: aim 60 fps, grab+encode 8 ms avg, link-blocked 30%, "
                                              "70 frames out in 2 s.");
        EXPECT_TRUE(R.At60) << "one bad window is not enough";
        // This window is bad by its 14 ms average alone, while the one before was bad by its
        // blocked share. Either cause counts towards the two.
        Window(R, Now, 100, 0, 14);
        ASSERT_FALSE(R.At60);
        EXPECT_EQ(R.FrameRate, 30);
        EXPECT_EQ(R.RetryAt, Now + Wait);
        // Good windows before the retry time do not count.
        while (Now + 2000 < R.RetryAt) {
            Window(R, Now, 60, 0, 5);
            EXPECT_FALSE(R.At60);
            EXPECT_EQ(R.Good, 0);
        }
        Window(R, Now, 60, 0, 5);
        Window(R, Now, 60, 0, 5);
    }
    // 30 s at 60 brings the wait back to 6 s; a mixed pair of windows does not fall back.
    ASSERT_TRUE(R.At60);
    // Sixteen windows of 2 s are 32 s at 60, just over the 30 s needed. Every second window is bad
    // with 40% blocked, so there are never two bad ones in a row.
    for (int I = 0; I < 16; ++I)
        Window(R, Now, 100, I % 2 ? 40 : 0, 8);
    EXPECT_TRUE(R.At60);
    EXPECT_EQ(R.BackOffMs, 6000u);
    // Average and share at their limits are still good at 60 and not good enough at 30.
    Window(R, Now, 100, 25, 13);
    EXPECT_EQ(R.Bad, 0);
}

TEST(QuarnSender, IntervalDoublesOnSlowTurnsAndShrinksBackByQuarters)
{
    SetQuarnLink(0, 0);
    int Base = 100;
    // H.264 on a fast link: the frame rate alone.
    EXPECT_EQ(QuarnNextInterval(true, 30, 500, Base, 100), 33);
    EXPECT_EQ(QuarnNextInterval(true, 60, 0, Base, 33), 16);
    EXPECT_EQ(Base, 100);

    // Tiles: 100 -> 200 -> ... -> 3000 at most, then by quarters down to the base.
    int Interval = 100;
    QList<int> Seen;
    // Each 5000 ms turn is longer than the interval, so it doubles until 1600 x 2 = 3200 is held
    // at 3000.
    for (int I = 0; I < 7; ++I)
        Seen << (Interval = QuarnNextInterval(false, 30, 5000, Base, Interval));
    EXPECT_EQ(Seen, QList<int>({200, 400, 800, 1600, 3000, 3000, 3000}));
    // 750 is exactly a quarter of 3000, and a turn must take less than that before the interval
    // shrinks.
    EXPECT_EQ(QuarnNextInterval(false, 30, 750, Base, 3000), 3000) << "a quarter is not below a quarter";
    Seen.clear();
    // Turns of 0 ms take a quarter off each time, starting with 3000 - 750 = 2250. The last step
    // must stop on the base of 100 and not pass below it.
    while (Interval > Base)
        Seen << (Interval = QuarnNextInterval(false, 30, 0, Base, Interval));
    EXPECT_EQ(Seen.first(), 2250);
    EXPECT_EQ(Seen.last(), 100);
    EXPECT_EQ(QuarnNextInterval(false, 30, 0, Base, 100), 100);

    // H.264 on a 4G link: 5 pictures a second, the base follows the frame rate.
    SetQuarnLink(1, 1000);
    // A wrong base on purpose: the call must replace it with 1000 / 5 = 200. The 300 ms turn is
    // longer than the interval of 200, so that doubles to 400; the 10 ms turn then takes a quarter
    // off and gives 300.
    Base = 500;
    EXPECT_EQ(QuarnNextInterval(true, 5, 300, Base, 200), 400);
    EXPECT_EQ(Base, 200);
    EXPECT_EQ(QuarnNextInterval(true, 5, 10, Base, 400), 300);
    SetQuarnLink(0, 0);
}

// ---- sessions ----

constexpr int ScreenW = 64, ScreenH = 48;

// What the test and the stubs share across two threads. The counters and switches that change
// during a session are atomic, while the clipboard, sound packets and encoder calls are used under
// Lock. Plain settings such as Speed, EncodedBytes and the failure flags are set before the
// serving thread starts.
struct TShared
{
    std::mutex Lock;
    QElapsedTimer Real;
    std::atomic<quint64> Offset{0};
    int Speed = 1;
    std::atomic<int> CaptureCost{0};  // fake ms each capture takes
    std::atomic<bool> Changing{false};
    std::atomic<int> Captures{0};
    QList<QPair<int, bool>> EncoderCalls;  // capture number, key frame
    int EncodedBytes = 64;
    bool EncoderFails = false;
    QByteArray Pixel{"\x10\x20\x30\x00", 4};
    quint32 ClipSeq = 1;
    QString ClipText;
    QStringList ClipSet;
    QList<QByteArray> SoundPackets;
    bool SoundFails = false;
    // Real time is multiplied and the offset added on top: at Speed 20, half a real second counts
    // as 10,000 ms. Changing Speed makes the clock jump, so tests do it before Start.
    quint64 Now() { return quint64(Real.elapsed()) * quint64(Speed) + Offset.load(); }
};

class TStubScreen : public TQuarnCapture
{
public:
    explicit TStubScreen(TShared &AShared) : S(AShared), FBits(ScreenW * ScreenH * 4) {}
    bool Capture(const TDeskRect &, bool &AChanged) override
    {
        const int N = ++S.Captures;
        S.Offset += quint64(S.CaptureCost.load());
        // The first capture always counts as a change, so a session has a picture to begin with
        // even on a still screen.
        AChanged = N == 1 || S.Changing;
        for (int I = 0; I < ScreenW * ScreenH; ++I)
            memcpy(&FBits[size_t(I) * 4], S.Pixel.constData(), 4);
        // The capture number goes into the first byte, so consecutive pictures really differ. It
        // is cut to 8 bits, so capture 256 writes 0.
        if (S.Changing)
            FBits[0] = uint8_t(N);
        return true;
    }
    int Width() const override { return ScreenW; }
    int Height() const override { return ScreenH; }
    uint8_t *Bits() override { return FBits.data(); }

private:
    TShared &S;
    std::vector<uint8_t> FBits;
};

class TStubEncoder : public TQuarnEncoder
{
public:
    explicit TStubEncoder(TShared &AShared) : S(AShared) {}
    // Returns filler instead of real H.264: the first byte, K or P, tells a key frame from another
    // and shows that this stub made the data. Each successful call is noted with the capture count
    // of that moment, which lets a test see on which turn it came.
    QByteArray Encode(const uint8_t *, int, bool AKey) override
    {
        std::lock_guard<std::mutex> Guard(S.Lock);
        if (S.EncoderFails)
            throw std::runtime_error("no encoder in this test");
        S.EncoderCalls.append({S.Captures.load(), AKey});
        return QByteArray(S.EncodedBytes, AKey ? 'K' : 'P');
    }

private:
    TShared &S;
};

class TStubSound : public TQuarnSoundSource
{
public:
    explicit TStubSound(TShared &AShared) : S(AShared) {}
    QList<QByteArray> Poll() override
    {
        std::lock_guard<std::mutex> Guard(S.Lock);
        // Takes the packets out as it returns them, so each one is handed over once.
        return std::exchange(S.SoundPackets, {});
    }

private:
    TShared &S;
};

// Runs the real serving loop on its own thread against the stubs, while the test plays the viewer
// on the other end of the connection. A test first adjusts Sh and Seam, then calls Start,
// exchanges messages through Send and Read, and calls Stop before it checks the final log lines.
class QuarnSession : public ::testing::Test
{
protected:
    TShared Sh;
    QObject Context;
    std::shared_ptr<TQuarnOut> Out;
    TConnectionPair P{5000};
    QByteArray Key = QByteArray(32, '\x5a');
    TQuarnWriter Viewer{Key, qdToWatched};
    quint64 Expected = 1;
    QStringList Logs;
    QList<QPair<bool, bool>> Sessions;  // active, control
    TQuarnServeSeam Seam;
    std::thread Serving;
    std::atomic<bool> Ended{false};
    std::atomic<int> Left{0};  // calls of the session's LeaveServing

    void SetUp() override
    {
        SetQuarnLink(0, 0);
        Sh.Real.start();
        Out = TQuarnOut::CreateWith({}, &Context, raAllow, raAllow);
        Out->OnLog = [this](const QString &AText) { Logs << AText; };
        Out->OnSession = [this](const QString &, const QString &, bool AActive, bool AControl) {
            Sessions.append({AActive, AControl});
        };
        Seam.NowMs = [this] { return Sh.Now(); };
        Seam.OpenAgent = [](QString &AWhy) {
            AWhy = "no service in this test";
            return std::unique_ptr<TQuarnAgent>();
        };
        // Two screens side by side; the second begins at Left = 64, which lets the input test see
        // which monitor was used.
        Seam.Monitors = [] { return QList<TDeskRect>{{0, 0, ScreenW, ScreenH}, {ScreenW, 0, 2 * ScreenW, ScreenH}}; };
        Seam.IsSecure = [] { return false; };
        Seam.MakeCapture = [this] { return std::unique_ptr<TQuarnCapture>(new TStubScreen(Sh)); };
        Seam.H264Available = [] { return true; };
        Seam.HardwareEncoder = [] { return false; };
        Seam.MakeEncoder = [this](int, int, int, int) { return std::unique_ptr<TQuarnEncoder>(new TStubEncoder(Sh)); };
        Seam.MakeSound = [this]() -> std::unique_ptr<TQuarnSoundSource> {
            if (Sh.SoundFails)
                throw std::runtime_error("no sound server");
            return std::unique_ptr<TQuarnSoundSource>(new TStubSound(Sh));
        };
        Seam.ClipboardSeq = [this] {
            std::lock_guard<std::mutex> Guard(Sh.Lock);
            return Sh.ClipSeq;
        };
        Seam.GetClipboard = [this](QString &AText) {
            std::lock_guard<std::mutex> Guard(Sh.Lock);
            AText = Sh.ClipText;
            return true;
        };
        Seam.SetClipboard = [this](const QString &AText) {
            std::lock_guard<std::mutex> Guard(Sh.Lock);
            Sh.ClipSet << AText;
            Sh.ClipText = AText;
            // A write by the session raises the number just as a change by the user does. The
            // session therefore has to recognise its own write, or it would send the viewer's text
            // back.
            ++Sh.ClipSeq;
        };
        // Long enough to keep repeated state messages out of most tests; the still-screen test
        // lowers it before Start.
        Seam.IdleStateMs = 10000;
    }
    void TearDown() override
    {
        Stop();
        SetQuarnLink(0, 0);
    }

    void Start(bool AControl)
    {
        Serving = std::thread([this, AControl] {
            // The thread works with the fixture's own members, so it must be joined before they
            // are destroyed; TearDown sees to that through Stop.
            ServeQuarnSession(*Out, TQuarnServed{*P.A, "{B0B}", "Bob", AControl, Key, "allowed", [this] { ++Left; }},
                              Seam);
            Ended = true;
        });
    }
    void Stop()
    {
        // Makes a second call harmless: TearDown calls Stop again after tests that already stopped
        // or joined the session themselves.
        if (!Serving.joinable())
            return;
        Out->StopAll();
        // The join comes before the pump, so what the session reports at its end is already on its
        // way when the 50 ms begin.
        Serving.join();
        Pump(50);
    }
    void Send(quint8 AType, const QByteArray &APayload) { Viewer.Send(*P.B, AType, APayload, true); }
    TQuarnMessage Read() { return ReadMessage(*P.B, Key, qdToViewer, Expected); }
    // Messages until one of AType arrives (it included), within the read time-out.
    QList<TQuarnMessage> ReadUntil(quint8 AType)
    {
        QList<TQuarnMessage> All;
        do
            All << Read();
        while (All.last().Type != AType);
        return All;
    }
    QByteArray Inflate(const QByteArray &APacked)
    {
        // One MiB is ample: a full 64 x 48 picture at 4 bytes a pixel is 12,288 bytes. A result
        // that did not fit would fail the Z_OK check. The local Out hides the session object of
        // the same name.
        QByteArray Out(1 << 20, '\0');
        uLongf Len = uLongf(Out.size());
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(Out.data()), &Len,
                             reinterpret_cast<const Bytef *>(APacked.constData()), uLong(APacked.size())),
                  Z_OK);
        Out.resize(int(Len));
        return Out;
    }
};

TEST_F(QuarnSession, AViewerThatNeverAsksForVideoGetsTilesAndAStillScreenOnlyTheIdleStateMessage)
{
    Seam.IdleStateMs = 400;
    Start(false);
    TQuarnMonitors M;
    TQuarnMessage First = Read();
    ASSERT_EQ(First.Type, qvMonitors);
    ASSERT_TRUE(DecodeMonitors(First.Payload, M));
    EXPECT_EQ(M.Monitors.size(), 2);
    EXPECT_EQ(M.Current, 0);
    TQuarnState State;
    TQuarnMessage Second = Read();
    ASSERT_EQ(Second.Type, qvState);
    ASSERT_TRUE(DecodeState(Second.Payload, State));
    EXPECT_FALSE(State.Control);
    EXPECT_FALSE(State.Agent);

    TQuarnMessage Tiles = Read();
    ASSERT_EQ(Tiles.Type, qvTiles);
    const QByteArray Plain = Inflate(Tiles.Payload);
    // The eight bytes read next must exist: the unpacked data begins with width and height, four
    // bytes each, high byte first.
    ASSERT_GE(Plain.size(), 12);
    EXPECT_EQ(ReadU32BE(Plain, 0), quint32(ScreenW));
    EXPECT_EQ(ReadU32BE(Plain, 4), quint32(ScreenH));

    // Nothing changes: about 1.3 s at 100 ms gives 13 turns and not a single picture, only the
    // state message every 400 ms.
    QElapsedTimer T;
    T.start();
    int States = 0;
    P.B->SetReadTimeout(1500);
    // The time is checked before each read, so a read begun at about 1200 ms may end with a fourth
    // state message at 1600. That is why the limits below are 2 and 4 and not exactly 3.
    while (T.elapsed() < 1300) {
        const TQuarnMessage Msg = Read();
        EXPECT_EQ(Msg.Type, qvState);
        ++States;
    }
    EXPECT_GE(States, 2);
    EXPECT_LE(States, 4);
    EXPECT_GE(Sh.Captures.load(), 8);
    EXPECT_LE(Sh.Captures.load(), 20) << "tiles are taken at the 100 ms base interval";

    Stop();
    EXPECT_TRUE(Logs.contains("Quarn-Out: Bob watches this screen (allowed)."));
    EXPECT_TRUE(Logs.contains("Quarn-Out: without the Kelvor Service (no service in this test) - password prompts, the "
                              "lock screen and Ctrl+Alt+Del cannot be shown or operated."));
    EXPECT_EQ(Logs.last(), "Quarn-Out: Bob stopped watching this screen (0 min).");
    EXPECT_EQ(Sessions, (QList<QPair<bool, bool>>{{true, false}, {false, false}}));
    EXPECT_EQ(Left.load(), 1) << "the session left the serving count before it told its end";
}

TEST_F(QuarnSession, AStillScreenInVideoGetsAKeyFrameEveryTenSecondsOfTurns)
{
    // On a 4G link: 5 pictures a second, on a test clock twenty times faster than the real one.
    SetQuarnLink(1, 1000);
    Sh.Speed = 20;
    // Sent before the session starts, so that it is waiting when the session first looks. The loop
    // below accepts no tiles at all, not even for the first picture.
    Send(qwCanDecodeH264, EncodeFlag(true));
    Start(false);
    QList<TQuarnVideo> Keys;
    while (Keys.size() < 3) {
        const TQuarnMessage Msg = Read();
        ASSERT_NE(Msg.Type, qvTiles);
        if (Msg.Type != qvVideo)
            continue;
        TQuarnVideo V;
        ASSERT_TRUE(DecodeVideo(Msg.Payload, V));
        EXPECT_TRUE(V.KeyFrame);
        EXPECT_EQ(V.Width, quint32(ScreenW));
        Keys << V;
    }
    Stop();
    std::lock_guard<std::mutex> Guard(Sh.Lock);
    ASSERT_GE(Sh.EncoderCalls.size(), 3);
    // Five pictures a second mean a turn every 200 ms of test time, and 50 turns make 10,000 ms.
    // The key frames thus fall on captures 1, 51 and 101, about half a real second apart.
    EXPECT_EQ(Sh.EncoderCalls.mid(0, 3), (QList<QPair<int, bool>>{{1, true}, {51, true}, {101, true}}))
        << "the encoder is called for key frames only while nothing changes";
    EXPECT_TRUE(Logs.contains("Quarn-Out: sending H.264 video to Bob (hardware encoder not available)."));
}

TEST_F(QuarnSession, AnEncoderThatFailsFallsBackToTiles)
{
    Sh.EncoderFails = true;
    Send(qwCanDecodeH264, EncodeFlag(true));
    Start(false);
    // The failure shows up only when the session tries to encode, so the messages before the first
    // tiles are checked for video too.
    const QList<TQuarnMessage> Got = ReadUntil(qvTiles);
    for (const TQuarnMessage &M : Got)
        EXPECT_NE(M.Type, qvVideo);
    Stop();
    EXPECT_TRUE(Logs.contains("Quarn-Out: H.264 not available here (no encoder in this test) - tiles instead."));
}

TEST_F(QuarnSession, AViewerThatCannotDecodeGetsTilesWithTheReasonLogged)
{
    // An explicit no, unlike the session above that never hears about decoding; this one must also
    // log the reason.
    Send(qwCanDecodeH264, EncodeFlag(false));
    Start(false);
    ReadUntil(qvTiles);
    Stop();
    EXPECT_TRUE(Logs.contains(
        "Quarn-Out: Bob cannot decode H.264 - sending tiles (slow and heavy for full-screen video)."));
}

TEST_F(QuarnSession, ALinkThatDoesNotTakeThePicturesMakesBlockedTurns)
{
    // Pictures of 4 MiB that the viewer does not read: two wait in the writer, the rest are
    // skipped and counted as blocked; the test clock runs ten times faster than the real one.
    Sh.Speed = 10;
    Sh.Changing = true;
    Sh.EncodedBytes = 4 << 20;
    Send(qwCanDecodeH264, EncodeFlag(true));
    Start(false);
    // Two windows of 2 s take about 400 ms of real time at this speed. The second line is the one
    // examined, because the first window also holds the pictures that still got into the writer.
    ASSERT_TRUE(WaitFor([&] { return Logs.filter("Quarn-Out stats:").size() >= 2; }, 5000));
    const QString Line = Logs.filter("Quarn-Out stats:").at(1);
    EXPECT_TRUE(Line.startsWith("Quarn-Out stats: aim 30 fps")) << Line;
    // Cuts the number out of the line: the text after "link-blocked " up to the percent sign, so
    // "95%" gives 95.
    const int Share = Line.section("link-blocked ", 1).section('%', 0, 0).toInt();
    EXPECT_GE(Share, 90) << Line;
    EXPECT_LE(Sh.Captures.load(), 6) << "no picture is grabbed while two wait";
    Stop();
}

TEST_F(QuarnSession, ClipboardTextsUpToTheLimitGoOutAndTheViewersOwnDoesNotComeBack)
{
    Start(true);
    ReadUntil(qvTiles);
    {
        std::lock_guard<std::mutex> Guard(Sh.Lock);
        // One character over the limit, with a raised number so the session sees a change. The
        // pause that follows gives it time to meet this text before the next one replaces it.
        Sh.ClipText = QString(QuarnClipboardMaxChars + 1, 'x');
        ++Sh.ClipSeq;
    }
    Pump(150);
    {
        std::lock_guard<std::mutex> Guard(Sh.Lock);
        // This character takes two bytes in UTF-8, so a text of exactly the limit passes only if
        // characters are counted and not bytes.
        Sh.ClipText = QString(QuarnClipboardMaxChars, QChar(0x00e9));
        ++Sh.ClipSeq;
    }
    const TQuarnMessage Clip = ReadUntil(qvClipboard).last();
    QString Text;
    ASSERT_TRUE(DecodeClipboard(Clip.Payload, Text));
    EXPECT_EQ(Text.size(), QuarnClipboardMaxChars) << "the longer text before it was not sent";

    Send(qwClipboard, EncodeClipboard("from the viewer"));
    // Waits until the stub clipboard has the text, so the change that could echo has already
    // happened when the refresh is sent.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> Guard(Sh.Lock);
        return Sh.ClipSet == QStringList{"from the viewer"};
    }));
    // A refresh brings a full picture; nothing else in between is a clipboard message.
    Send(qwRefresh, {});
    for (const TQuarnMessage &M : ReadUntil(qvTiles))
        EXPECT_NE(M.Type, qvClipboard);
    Stop();
}

TEST_F(QuarnSession, WithoutControlTheClipboardAndInputAreLeftAlone)
{
    std::atomic<int> Injected{0};
    Seam.Inject = [&](const QByteArray &, const TDeskRect &) { ++Injected; };
    Start(false);
    ReadUntil(qvTiles);
    {
        std::lock_guard<std::mutex> Guard(Sh.Lock);
        Sh.ClipText = "secret";
        ++Sh.ClipSeq;
    }
    Send(qwClipboard, EncodeClipboard("from the viewer"));
    Send(qwInputs, EncodeInputRecords({QByteArray(QuarnInputRecordSize, '\0')}));
    // Goes last on purpose. The screen is still, so the next tiles answer this request and show
    // that the clipboard and input messages before it were already read. Without it, the checks
    // for nothing happening could pass too early.
    Send(qwRefresh, {});
    for (const TQuarnMessage &M : ReadUntil(qvTiles))
        EXPECT_NE(M.Type, qvClipboard);
    Stop();
    EXPECT_EQ(Injected.load(), 0);
    EXPECT_TRUE(Sh.ClipSet.isEmpty());
}

TEST_F(QuarnSession, ViewOnlyTakesControlAwayOnceAndTheEndLineSaysWatching)
{
    std::atomic<int> Injected{0};
    Seam.Inject = [&](const QByteArray &, const TDeskRect &AMonitor) {
        EXPECT_EQ(AMonitor.Left, ScreenW) << "relative to the monitor the viewer chose";
        ++Injected;
    };
    Start(true);
    ReadUntil(qvTiles);
    Send(qwMonitor, EncodeMonitorIndex(1));
    TQuarnMonitors M;
    ASSERT_TRUE(DecodeMonitors(ReadUntil(qvMonitors).last().Payload, M));
    EXPECT_EQ(M.Current, 1);
    Send(qwMonitor, EncodeMonitorIndex(7));  // outside: kept, but a full picture and the list again
    ASSERT_TRUE(DecodeMonitors(ReadUntil(qvMonitors).last().Payload, M));
    EXPECT_EQ(M.Current, 1);
    ReadUntil(qvTiles);
    Send(qwInputs, EncodeInputRecords({QByteArray(QuarnInputRecordSize, '\0')}));
    // Control may be taken away only after this input has arrived; otherwise the count of 1 at the
    // end would depend on which came first.
    ASSERT_TRUE(WaitFor([&] { return Injected.load() == 1; }));

    Out->ViewOnlyAll();
    TQuarnState State;
    ASSERT_TRUE(DecodeState(ReadUntil(qvState).last().Payload, State));
    EXPECT_FALSE(State.Control);
    // The second call finds nothing left to take, so the log must still hold a single line about
    // it.
    Out->ViewOnlyAll();
    Send(qwInputs, EncodeInputRecords({QByteArray(QuarnInputRecordSize, '\0')}));
    // Time for the session to read the last input, so that a count still at 1 means it was dropped
    // and not merely late.
    Pump(300);
    Stop();
    EXPECT_EQ(Injected.load(), 1);
    EXPECT_EQ(Logs.filter("control taken back").size(), 1);
    EXPECT_TRUE(Logs.contains("Quarn-Out: control taken back from Bob - view only now."));
    EXPECT_TRUE(Logs.contains("Quarn-Out: Bob operates this screen (allowed)."));
    EXPECT_EQ(Logs.last(), "Quarn-Out: Bob stopped watching this screen (0 min).");
    // Active and control for each report: begins with control, goes on without it, then ends.
    // Losing control is a report of its own and does not end the session.
    EXPECT_EQ(Sessions, (QList<QPair<bool, bool>>{{true, true}, {true, false}, {false, false}}));
}

TEST_F(QuarnSession, SoundGoesOutInOrderWhileWantedAndShared)
{
    Start(false);
    ReadUntil(qvTiles);
    Send(qwWantSound, EncodeFlag(true));
    ASSERT_TRUE(WaitFor([&] { return Logs.contains("Quarn-Out: sharing this computer's sound with Bob."); }));
    {
        std::lock_guard<std::mutex> Guard(Sh.Lock);
        Sh.SoundPackets = {QByteArray(QuarnSoundPacketSize, '\1'), QByteArray(QuarnSoundPacketSize, '\2')};
    }
    EXPECT_EQ(ReadUntil(qvSound).last().Payload, QByteArray(QuarnSoundPacketSize, '\1'));
    // A plain Read and not ReadUntil: the second packet must be the very next message, with
    // nothing in between.
    EXPECT_EQ(Read().Payload, QByteArray(QuarnSoundPacketSize, '\2'));

    // Switched off on this computer: the capture goes, and comes back with its line.
    Out->SetShareAudio(false);
    // The session must notice the switch while it is off. Turned on again at once, the change
    // could go unseen and the second log line would never come.
    Pump(200);
    {
        std::lock_guard<std::mutex> Guard(Sh.Lock);
        Sh.SoundPackets = {QByteArray(QuarnSoundPacketSize, '\3')};
    }
    Out->SetShareAudio(true);
    ASSERT_TRUE(WaitFor([&] { return Logs.filter("sharing this computer's sound").size() == 2; }));
    Stop();
}

TEST_F(QuarnSession, SoundThatCannotBeCapturedIsLoggedOnceUntilAskedAgain)
{
    Sh.SoundFails = true;
    Start(false);
    ReadUntil(qvTiles);
    Send(qwWantSound, EncodeFlag(true));
    const QString Line = "Quarn-Out: this computer's sound cannot be shared (no sound server).";
    ASSERT_TRUE(WaitFor([&] { return Logs.contains(Line); }));
    // Several more turns pass here; a session that tried again on each would log the line again
    // and again.
    Pump(300);
    EXPECT_EQ(Logs.filter("cannot be shared").size(), 1);
    // The same wish sent again is what allows another attempt, which fails too and brings the
    // count to 2.
    Send(qwWantSound, EncodeFlag(true));
    ASSERT_TRUE(WaitFor([&] { return Logs.filter("cannot be shared").size() == 2; }));
    Stop();
}

TEST_F(QuarnSession, ShutdownEndsARunningSessionAtItsNextPass)
{
    Sh.Changing = true;
    Send(qwCanDecodeH264, EncodeFlag(true));
    Start(true);
    ReadUntil(qvVideo);
    QElapsedTimer T;
    T.start();
    Out->Shutdown();
    ASSERT_TRUE(WaitFor([&] { return Ended.load(); }, 2000));
    EXPECT_LT(T.elapsed(), 1000);
    // Joined here and not through Stop, which would call StopAll and hide whether Shutdown alone
    // ends the session. TearDown then finds nothing to join.
    Serving.join();
    Pump(50);
    EXPECT_EQ(Logs.last(), "Quarn-Out: Bob stopped operating this screen (0 min).");
    // The viewer's end sees the connection closed.
    EXPECT_THROW(
        while (true) Read(), EConnectionError);
}

TEST_F(QuarnSession, AFrameThatDoesNotOpenEndsTheSession)
{
    Start(false);
    ReadUntil(qvTiles);
    // The key is the right one and only the direction differs, so the session must reject the
    // frame for that alone.
    TQuarnWriter Wrong(Key, qdToViewer);  // a reflected direction
    Wrong.Send(*P.B, qwRefresh, {}, true);
    ASSERT_TRUE(WaitFor([&] { return Ended.load(); }));
    Serving.join();
    Pump(50);
    EXPECT_EQ(Logs.last(), "Quarn-Out: Bob stopped watching this screen (0 min).");
}

// The desktop agent as a stub: video until told to refuse, then still pictures until it stops.
struct TAgentState
{
    std::atomic<int> Mode{0};  // 0 video, 1 no video but pictures, 2 gone
    std::atomic<int> Videos{0}, Pictures{0}, Sas{0};
};

class TStubAgent : public TQuarnAgent
{
public:
    explicit TStubAgent(TAgentState &AState) : Mode(AState.Mode), Videos(AState.Videos), Pictures(AState.Pictures), Sas(AState.Sas) {}
    std::atomic<int> &Mode, &Videos, &Pictures, &Sas;
    bool Connected() const override { return Mode < 2; }
    bool Monitors(QList<TDeskRect> &AList) override
    {
        AList = {{0, 0, ScreenW, ScreenH}};
        return true;
    }
    bool Video(int, int, int, bool AKey, bool, bool &ASecure, int &AW, int &AH, QByteArray &AData) override
    {
        if (Mode != 0)
            return false;
        ++Videos;
        ASecure = true;
        AW = ScreenW;
        AH = ScreenH;
        // Data comes only when a key frame is asked for; otherwise the call succeeds with nothing
        // to send. The text differs from what TStubEncoder returns, so the receiver can tell who
        // encoded a frame.
        AData = AKey ? "agent-key" : QByteArray();
        return true;
    }
    bool Capture(int, bool &ASecure, int &AW, int &AH, QByteArray &ABgra) override
    {
        if (Mode != 1)
            return false;
        ++Pictures;
        // Pictures are reported as not secure while video is, so the two ways also differ in the
        // state they lead to.
        ASecure = false;
        AW = ScreenW;
        AH = ScreenH;
        ABgra = QByteArray(ScreenW * ScreenH * 4, '\x40');
        return true;
    }
    bool Inputs(int, const QByteArray &) override { return true; }
    bool CtrlAltDel() override
    {
        ++Sas;
        return true;
    }
};

TEST_F(QuarnSession, TheAgentMakesVideoUntilItCannotThenPicturesUntilItStops)
{
    TAgentState St;
    TAgentState *Agent = &St;  // the session owns the stub and drops it when it stops
    Seam.OpenAgent = [Agent](QString &) { return std::unique_ptr<TQuarnAgent>(new TStubAgent(*Agent)); };
    Send(qwCanDecodeH264, EncodeFlag(true));
    Start(true);
    TQuarnState State;
    ASSERT_TRUE(DecodeState(ReadUntil(qvState).last().Payload, State));
    EXPECT_TRUE(State.Agent);
    EXPECT_TRUE(State.Control);
    // The agent's first frame: the lock screen (secure), a key frame of its own encoding.
    QList<TQuarnMessage> Got = ReadUntil(qvVideo);
    // The message just before the first video must be the state that announces the secure desktop,
    // so the viewer knows of it before the picture comes.
    ASSERT_TRUE(DecodeState(Got.at(Got.size() - 2).Payload, State));
    EXPECT_TRUE(State.SecureDesktop);
    TQuarnVideo V;
    ASSERT_TRUE(DecodeVideo(Got.last().Payload, V));
    EXPECT_EQ(V.AccessUnit, "agent-key");
    EXPECT_TRUE(V.KeyFrame);
    Send(qwCtrlAltDel, {});
    ASSERT_TRUE(WaitFor([&] { return Logs.contains("Quarn-Out: Bob pressed Ctrl+Alt+Del on this computer."); }));
    EXPECT_EQ(Agent->Sas.load(), 1);

    // No video from the agent: its still pictures go through our encoder.
    Agent->Mode = 1;
    ASSERT_TRUE(WaitFor([&] { return Agent->Pictures.load() > 0; }));
    ASSERT_TRUE(DecodeVideo(ReadUntil(qvVideo).last().Payload, V));
    // K or P as first letter comes from TStubEncoder; a frame made by the agent would begin with
    // "agent-key".
    EXPECT_TRUE(V.AccessUnit.startsWith('K') || V.AccessUnit.startsWith('P'));
    // Gone: the local capture takes over and the agent is not asked again.
    Agent->Mode = 2;
    ASSERT_TRUE(WaitFor([&] { return Sh.Captures.load() > 0; }));
    // Taken after the local capture has begun, so any later rise would mean that the agent was
    // asked again.
    const int Pictures = Agent->Pictures.load();
    Send(qwCtrlAltDel, {});
    Pump(300);
    EXPECT_EQ(Agent->Pictures.load(), Pictures);
    EXPECT_EQ(Agent->Sas.load(), 1) << "without the agent Ctrl+Alt+Del is ignored";
    Stop();
    EXPECT_EQ(Logs.filter("cannot make video here").size(), 1);
    EXPECT_TRUE(Logs.contains("Quarn-Out: the Kelvor Service's helper cannot make video here - Kelvor does it."));
    EXPECT_TRUE(
        Logs.contains("Quarn-Out: the Kelvor Service's helper stopped - Kelvor shows the screen itself from now on."));
    EXPECT_TRUE(Logs.filter("without the Kelvor Service").isEmpty());
}

}  // namespace
