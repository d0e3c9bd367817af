// The viewer's thread against a stub watched side on a socket pair: the stub writes sealed
// frames and reads what the viewer sends, in order. Status texts, what may be sent without
// control, the clipboard rule, tiles and their inflate bound, H.264 with the decoder rebuilt and
// the fall-back to tiles, the silent peer, frames from two threads, and where the picture is drawn.

#include "media/QuarnMF.h"
#include "tests/assist/QuarnWatchStub.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QElapsedTimer>
#include <QPainter>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A viewer on the stub's socket pair, counting its notices and keeping the clipboard texts.
struct TWatchFixture : TWatchStub
{
    std::unique_ptr<TQuarnWatchThread> Viewer;
    int Changes = 0;
    QStringList Clipboards;

    explicit TWatchFixture(bool AWantControl, TQuarnWatchTimings ATimings = {}, bool AMayDecode = false)
    {
        Viewer = MakeThread(AWantControl, ATimings, AMayDecode);
        Viewer->OnChange = [this] { ++Changes; };
        Viewer->OnClipboard = [this](const QString &AText) { Clipboards << AText; };
    }

    bool StatusIs(const QString &AText, int AMs = 3000)
    {
        return WaitFor([&] { return Viewer->Status() == AText; }, AMs);
    }
};

}  // namespace

// The opening messages, the status texts of the state message and what may be sent when.
TEST(QuarnWatchTest, StatusTextsAndWhatIsSentWithoutControl)
{
    TWatchFixture F(true);
    TQuarnMessage M = F.Next();
    EXPECT_EQ(M.Type, qwCanDecodeH264);
    EXPECT_EQ(M.Payload, EncodeFlag(false)) << "this viewer was told not to offer H.264";
    M = F.Next();
    EXPECT_EQ(M.Type, qwWantSound);
    EXPECT_EQ(M.Payload, EncodeFlag(true));
    ASSERT_TRUE(F.StatusIs("Connected to Bravo."));
    EXPECT_TRUE(F.Viewer->Ready());

    // Sound with no sound system here: each packet is dropped and the session goes on.
    F.Send(qvSound, QByteArray(QuarnSoundPacketSize, '\x7f'));
    F.Send(qvSound, QByteArray(QuarnSoundPacketSize, '\x7f'));
    F.Send(qvState, QByteArray("\x01\x00", 2));  // too short: ignored
    F.Send(qvState, EncodeState({false, true, false}));
    ASSERT_TRUE(F.StatusIs("Watching Bravo - view only (control not allowed, or taken back)."));
    EXPECT_TRUE(F.Viewer->Secure());
    EXPECT_FALSE(F.Viewer->Control());

    // Without control: input, clipboard and Ctrl+Alt+Del stay here; the monitor choice and the
    // wishes go. The stub sees them in order.
    TRemoteInput In;
    F.Viewer->SendInputs({In});
    F.Viewer->SendClipboard("text");
    F.Viewer->SendCtrlAltDel();
    F.Viewer->PickMonitor(1);
    F.Viewer->SetWantGrey(true);
    EXPECT_EQ(F.Next().Type, qwMonitor);
    EXPECT_EQ(F.Next().Type, qwWantGrey);

    F.Send(qvState, EncodeState({true, false, true}));
    ASSERT_TRUE(F.StatusIs("Operating Bravo."));
    EXPECT_TRUE(F.Viewer->Control());
    EXPECT_TRUE(F.Viewer->Helper());
    F.Viewer->SendClipboard(QString(QuarnClipboardMaxChars + 1, 'x'));  // too long: stays
    F.Viewer->SendInputs({In});
    F.Viewer->SendClipboard("grüße");
    F.Viewer->SendCtrlAltDel();
    EXPECT_EQ(F.Next().Type, qwInputs);
    M = F.Next();
    EXPECT_EQ(M.Type, qwClipboard);
    EXPECT_EQ(QString::fromUtf8(M.Payload), "grüße");
    EXPECT_EQ(F.Next().Type, qwCtrlAltDel);

    // Monitors: a count of 33 leaves the list; a good one replaces it.
    TQuarnMonitors Two{{QRect(0, 0, 800, 600), QRect(800, 0, 1024, 768)}, 1};
    QByteArray TooMany = EncodeMonitors(Two);
    WriteU32BE(TooMany, 0, 33);
    F.Send(qvMonitors, TooMany);
    F.Send(qvMonitors, EncodeMonitors(Two));
    int Current = -1;
    ASSERT_TRUE(WaitFor([&] { return F.Viewer->Monitors(Current).size() == 2; }));
    EXPECT_EQ(Current, 1);
    EXPECT_GT(F.Changes, 0);
    EXPECT_FALSE(F.Viewer->Ended());
}

TEST(QuarnWatchTest, WithoutAskingForControlTheStateSaysViewOnly)
{
    TWatchFixture F(false);
    F.Send(qvState, EncodeState({false, false, false}));
    EXPECT_TRUE(F.StatusIs("Watching Bravo (view only)."));
}

// The watched side's clipboard reaches the window only while this viewer has control, and only
// up to the length the watched side sends by.
TEST(QuarnWatchTest, ClipboardTextIsTakenOnlyWithControl)
{
    TWatchFixture F(true);
    F.Send(qvClipboard, EncodeClipboard("before any state"));
    F.Send(qvState, EncodeState({false, false, false}));
    F.Send(qvClipboard, EncodeClipboard("without control"));
    F.Send(qvState, EncodeState({true, false, false}));
    F.Send(qvClipboard, QString(QuarnClipboardMaxChars + 1, 'y').toUtf8());
    F.Send(qvClipboard, EncodeClipboard("with control"));
    ASSERT_TRUE(WaitFor([&] { return !F.Clipboards.isEmpty(); }));
    Pump(100);
    EXPECT_EQ(F.Clipboards, QStringList{"with control"});
}

// Tiles paint; a tile outside the picture stops the painting; a tile header asking for 16,384 x
// 16,384 ends the session before its pixels are made room for.
TEST(QuarnWatchTest, TilesPaintAndAnOversizedHeaderEndsTheSession)
{
    TWatchFixture F(false);
    QByteArray Plain = TileHeader(40, 20, 2) + Tile(0, 0, 10, 10, 1, 2, 3) + Tile(35, 15, 10, 10, 9, 9, 9);
    F.Send(qvTiles, Deflate(Plain));
    // The picture is published before the frame is counted: wait for both.
    int Frames = 0;
    ASSERT_TRUE(WaitFor([&] {
        Frames += F.Viewer->TakeFrames();
        return F.Viewer->Picture().width() == 40 && Frames > 0;
    }));
    QImage P = F.Viewer->Picture();
    EXPECT_EQ(P.height(), 20);
    EXPECT_EQ(P.pixel(9, 9), qRgb(3, 2, 1));
    EXPECT_EQ(P.pixel(39, 19), qRgb(0, 0, 0)) << "the second tile runs outside and is not painted";
    EXPECT_EQ(Frames, 1);
    EXPECT_EQ(F.Viewer->TakeBytes(), int(Deflate(Plain).size()) + 1 + 33);
    EXPECT_EQ(F.Viewer->TakeFrames(), 0);
    F.Viewer->TakeDecodeMs();
    EXPECT_EQ(F.Viewer->TakeDecodeMs(), 0) << "right after another call";

    F.Send(qvTiles, Deflate(TileHeader(16384, 16384, 1) + Tile(0, 0, 1, 1, 0, 0, 0)));
    ASSERT_TRUE(F.StatusIs("The session with Bravo has ended."));
    EXPECT_TRUE(F.Viewer->Ended());
    EXPECT_EQ(F.Viewer->Picture().width(), 40) << "nothing was resized";
}

// The inflate bound: the header is checked first and the output may not grow past it.
TEST(QuarnWatchTest, TilesInflateOnlyUpToTheirOwnHeader)
{
    const QByteArray Ok = TileHeader(4, 4, 1) + Tile(0, 0, 4, 4, 1, 1, 1);
    EXPECT_EQ(InflateTiles(Deflate(Ok)), Ok);
    EXPECT_EQ(InflateTiles(Deflate("short")), QByteArray("short")) << "under 12 bytes: painted as nothing";
    struct TCase {
        const char *Name;
        QByteArray Plain;
    } Cases[] = {
        {"16384 x 16384", TileHeader(16384, 16384, 1)},
        {"a side of 0", TileHeader(0, 10, 1)},
        {"a side over 16384", TileHeader(16385, 1, 1)},
        {"ten million zeros after a 100 x 100 header",
         TileHeader(100, 100, 1) + QByteArray(10 * 1000 * 1000, 0)},
        {"one byte more than the header allows", Ok + QByteArray(1, 0)},
    };
    for (const TCase &C : Cases)
        EXPECT_THROW(InflateTiles(Deflate(C.Plain)), std::runtime_error) << C.Name;
    QByteArray Cut = Deflate(Ok);
    Cut.chop(6);
    EXPECT_THROW(InflateTiles(Cut), std::runtime_error) << "a stream that ends early";
    EXPECT_THROW(InflateTiles("not zlib at all"), std::runtime_error);
}

// H.264: a new size rebuilds the decoder and asks for a refresh at once; a size the decoder
// cannot take drops it and says so (can decode 0), and tiles go on painting.
TEST(QuarnWatchTest, VideoRebuildsTheDecoderAndFallsBackToTiles)
{
    if (!MediaFoundationAvailable())
        GTEST_SKIP() << "no H.264 here";
    TWatchFixture F(false, {}, true);
    EXPECT_EQ(F.Next().Payload, EncodeFlag(true));
    EXPECT_EQ(F.Next().Type, qwWantSound);
    const auto SendFrame = [&F](int AW, int AH, uchar AGrey) {
        TH264Encoder Enc(AW, AH, 30, 2000, {}, true);
        std::vector<uint8_t> Bgra(size_t(AW) * AH * 4, AGrey);
        QByteArray Unit;
        for (int I = 0; I < 30 && Unit.isEmpty(); ++I)
            Unit = Enc.Encode(Bgra.data(), AW * 4, true);
        ASSERT_FALSE(Unit.isEmpty());
        F.Send(qvVideo, EncodeVideo({quint32(AW), quint32(AH), true, Unit}));
    };
    SendFrame(64, 48, 200);
    EXPECT_EQ(F.Next().Type, qwRefresh) << "first decoder";
    ASSERT_TRUE(WaitFor([&] { return F.Viewer->Picture().size() == QSize(64, 48); }));
    EXPECT_NEAR(qGreen(F.Viewer->Picture().pixel(30, 20)), 200, 6);
    EXPECT_TRUE(F.Viewer->LastWasVideo());
    SendFrame(96, 64, 60);
    EXPECT_EQ(F.Next().Type, qwRefresh) << "a new size";
    ASSERT_TRUE(WaitFor([&] { return F.Viewer->Picture().size() == QSize(96, 64); }));

    F.Send(qvVideo, EncodeVideo({16384, 16384, true, QByteArray("\0\0\0\1\x65", 5)}));
    TQuarnMessage M = F.Next();
    EXPECT_EQ(M.Type, qwCanDecodeH264);
    EXPECT_EQ(M.Payload, EncodeFlag(false));
    F.Send(qvTiles, Deflate(TileHeader(8, 8, 1) + Tile(0, 0, 8, 8, 5, 6, 7)));
    ASSERT_TRUE(WaitFor([&] { return F.Viewer->Picture().size() == QSize(8, 8); }));
    EXPECT_EQ(F.Viewer->Picture().pixel(4, 4), qRgb(7, 6, 5));
    EXPECT_FALSE(F.Viewer->LastWasVideo());
    EXPECT_FALSE(F.Viewer->Ended());
}

// A watched station that sends nothing ends the session after the read limit; Disconnect ends it
// without that text; a refusal is no ended session.
TEST(QuarnWatchTest, ASilentPeerEndsTheSessionAndDisconnectDoesNot)
{
    {
        TWatchFixture F(false, {45000, 300});
        ASSERT_TRUE(F.StatusIs("Connected to Bravo."));
        ASSERT_TRUE(F.StatusIs("The session with Bravo has ended.", 5000));
        EXPECT_TRUE(F.Viewer->Ended());
        EXPECT_TRUE(WaitFor([&] { return F.Viewer->Finished(); }));
    }
    {
        TWatchFixture F(false);
        F.Send(qvState, EncodeState({false, false, false}));
        ASSERT_TRUE(F.StatusIs("Watching Bravo (view only)."));
        F.Viewer->Disconnect();
        ASSERT_TRUE(WaitFor([&] { return F.Viewer->Finished(); }));
        EXPECT_FALSE(F.Viewer->Ended());
        EXPECT_EQ(F.Viewer->Status(), "Watching Bravo (view only).");
        F.Viewer->PickMonitor(0);  // after the end: nothing, no crash
    }
    // A request that ends without a key: refused or unanswered is no ended session, a
    // connection that failed is.
    TPeerInfo Peer;
    Peer.Name = "Bravo";
    const struct {
        QString Text;
        bool Ended;
    } Requests[] = {
        {"Not possible: the person at that screen did not allow it.", false},
        {"Bravo did not answer (older Kelvor, or no answer in time).", false},
        {"The session with Bravo has ended.", true},
    };
    for (const auto &R : Requests) {
        TQuarnWatchThread Refused(Peer, false,
                                  [&R](const std::function<void(const QString &)> &AStatus,
                                       const std::function<void(TPeerConnection *)> &, QByteArray &) {
                                      AStatus(R.Text);
                                      return std::unique_ptr<TPeerConnection>();
                                  });
        ASSERT_TRUE(WaitFor([&] { return Refused.Finished(); }));
        EXPECT_EQ(Refused.Ended(), R.Ended) << R.Text;
        EXPECT_FALSE(Refused.Ready());
        EXPECT_EQ(Refused.Status(), R.Text);
    }
}

// Disconnect reaches a request that waits for its answer: the wait ends at once and the status
// stays as it was.
TEST(QuarnWatchTest, DisconnectEndsARequestThatWaits)
{
    TConnectionPair Pair(60000);
    auto Mine = std::make_shared<std::unique_ptr<TPeerConnection>>(std::move(Pair.B));
    TPeerInfo Peer;
    Peer.Name = "Bravo";
    TQuarnWatchThread Viewer(Peer, false,
                             [Mine](const std::function<void(const QString &)> &AStatus,
                                    const std::function<void(TPeerConnection *)> &AConnected, QByteArray &) {
                                 AConnected(Mine->get());
                                 AStatus("Waiting for Bravo to allow it...");
                                 (*Mine)->ReadLine();  // no answer comes
                                 return std::move(*Mine);
                             });
    ASSERT_TRUE(WaitFor([&] { return Viewer.Status() == "Waiting for Bravo to allow it..."; }));
    QElapsedTimer T;
    T.start();
    Viewer.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return Viewer.Finished(); }, 5000));
    EXPECT_LT(T.elapsed(), 5000);
    EXPECT_FALSE(Viewer.Ended());
    EXPECT_EQ(Viewer.Status(), "Waiting for Bravo to allow it...");
}

// Messages written by two threads at once leave whole and in counter order: the stub's reader
// takes every one (it ends the session on any frame out of order).
TEST(QuarnWatchTest, FramesFromTwoThreadsArriveInOrder)
{
    TWatchFixture F(false);
    F.Next();
    F.Next();
    ASSERT_TRUE(F.StatusIs("Connected to Bravo."));
    constexpr int Each = 400;
    std::thread A([&] { for (int I = 0; I < Each; ++I) F.Viewer->PickMonitor(I); });
    std::thread B([&] { for (int I = 0; I < Each; ++I) F.Viewer->SetWantGrey(I % 2 == 0); });
    int Monitors = 0, Greys = 0, Last = -1;
    for (int I = 0; I < 2 * Each; ++I) {
        const TQuarnMessage M = F.Next();
        if (M.Type == qwMonitor) {
            int Index = -1;
            ASSERT_TRUE(DecodeMonitorIndex(M.Payload, Index));
            EXPECT_EQ(Index, Last + 1);
            Last = Index;
            ++Monitors;
        } else {
            ++Greys;
        }
    }
    A.join();
    B.join();
    EXPECT_EQ(Monitors, Each);
    EXPECT_EQ(Greys, Each);
}

// Where the picture lands and how a point maps back, for a 200 x 100 picture.
TEST(QuarnWatchTest, ToPictureAndDrawToPlaceThePictureAlike)
{
    TWatchFixture F(false);
    F.Send(qvTiles, Deflate(TileHeader(200, 100, 2) + Tile(0, 0, 100, 100, 255, 0, 0) +
                            Tile(100, 0, 100, 100, 0, 0, 255)));
    ASSERT_TRUE(WaitFor([&] { return F.Viewer->Picture().width() == 200; }));
    struct TCase {
        TQuarnViewMode Mode;
        QRect Rect;
        int X, Y;
        bool On;
        int PX, PY;
    } Cases[] = {
        // fit: 400 x 400 gives scale 2, drawn 400 x 200 at top 100
        {rvmFitSmooth, QRect(0, 0, 400, 400), 200, 200, true, 100, 50},
        {rvmFitSharp, QRect(0, 0, 400, 400), 0, 100, true, 0, 0},
        {rvmFitSharp, QRect(0, 0, 400, 400), 399, 299, true, 199, 99},
        {rvmFitSharp, QRect(0, 0, 400, 400), 200, 99, false, 100, 0},  // above the drawing
        // fit into 100 x 100 at (50, 0): scale 0.5, drawn 100 x 50 at top 25; left of it
        {rvmFitSmooth, QRect(50, 0, 100, 100), 49, 40, false, 0, 30},
        // actual size in 100 x 60: the centre part from (50, 20)
        {rvmActual, QRect(0, 0, 100, 60), 0, 0, true, 50, 20},
        {rvmActual, QRect(0, 0, 100, 60), 99, 59, true, 149, 79},
        // actual size in 300 x 300: drawn 200 x 100 at (50, 100)
        {rvmActual, QRect(0, 0, 300, 300), 40, 150, false, 0, 50},
        {rvmActual, QRect(0, 0, 300, 300), 249, 199, true, 199, 99},
        {rvmActual, QRect(), 10, 10, false, 0, 0},
    };
    for (const TCase &C : Cases) {
        F.Viewer->SetViewMode(C.Mode);
        int PX = -1, PY = -1;
        EXPECT_EQ(F.Viewer->ToPicture(C.X, C.Y, C.Rect, PX, PY), C.On) << C.Mode << " " << C.X << "," << C.Y;
        EXPECT_EQ(PX, C.PX) << C.Mode << " " << C.X << "," << C.Y;
        EXPECT_EQ(PY, C.PY) << C.Mode << " " << C.X << "," << C.Y;
    }

    // Actual size panned: the part from the pan point, kept inside the picture.
    F.Viewer->SetViewMode(rvmActual);
    struct TPanCase {
        QPoint Pan;
        int X, Y, PX, PY;
    } Pans[] = {
        {QPoint(0, 0), 0, 0, 0, 0},
        {QPoint(30, 10), 10, 5, 40, 15},
        {QPoint(500, 500), 99, 59, 199, 99},  // beyond the far edges: the last part
        {QPoint(-5, -5), 0, 0, 0, 0},
    };
    for (const TPanCase &C : Pans) {
        int PX = -1, PY = -1;
        EXPECT_TRUE(F.Viewer->ToPicture(C.X, C.Y, QRect(0, 0, 100, 60), PX, PY, C.Pan));
        EXPECT_EQ(QPoint(PX, PY), QPoint(C.PX, C.PY)) << C.Pan.x() << "," << C.Pan.y();
    }

    // Drawn: fit sharp doubles each pixel and centres; actual size shows the centre part 1:1.
    for (TQuarnViewMode Mode : {rvmFitSharp, rvmActual}) {
        F.Viewer->SetViewMode(Mode);
        QImage Canvas(400, 400, QImage::Format_RGB32);
        Canvas.fill(Qt::green);
        {
            QPainter P(&Canvas);
            F.Viewer->DrawTo(P, QRect(0, 0, 400, 400));
        }
        if (Mode == rvmFitSharp) {
            EXPECT_EQ(Canvas.pixel(199, 150), qRgb(0, 0, 255));
            EXPECT_EQ(Canvas.pixel(200, 150), qRgb(255, 0, 0));
            EXPECT_EQ(Canvas.pixel(10, 99), qRgb(0, 255, 0)) << "above the drawing";
            EXPECT_EQ(Canvas.pixel(10, 100), qRgb(0, 0, 255));
        } else {
            EXPECT_EQ(Canvas.pixel(100, 150), qRgb(0, 0, 255));
            EXPECT_EQ(Canvas.pixel(299, 249), qRgb(255, 0, 0));
            EXPECT_EQ(Canvas.pixel(300, 150), qRgb(0, 255, 0));
            EXPECT_EQ(Canvas.pixel(100, 149), qRgb(0, 255, 0));
        }
    }
}
