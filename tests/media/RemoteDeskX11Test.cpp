// Remote assistance's screen and input on a real X server of the test's own (Xvfb): a known
// pattern grabbed byte-exact by shared memory and by XGetImage, the pointer drawn where xdotool
// put it, the change rules, monitors from xrandr --setmonitor, and XTest input reaching a window.

#include "media/URemoteDesk.h"
#include "platform/x11desk.h"
#include "tests/support/XvfbServer.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QThread>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "tests/support/X11Pattern.h"  // Xlib after Qt
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs the screen capture and the input injection against a private X server that the fixture
// starts for a test and stops after it. Three connections share that server: FX, on which the test
// draws and listens; FDesk, which is handed to the code under test; and FRef, a second reader for
// comparison. Drawing on FX needs an XSync before a capture on another connection can be expected
// to show it. A capture test draws, captures, then checks the reported rows and the bytes, while
// an injection test sends events and reads back where they landed.
constexpr int KW = 640, KH = 480;

class RemoteDeskX11 : public ::testing::Test {
protected:
    // GTEST_SKIP and ASSERT leave only this function, so a caller must test HasFatalFailure and
    // IsSkipped before it uses FX or FDesk.
    void Start(const QStringList &AExtra = {})
    {
        // Looked up before the server starts, so that a machine without one of the tools skips the
        // test instead of failing it.
        for (const char *Tool : {"Xvfb", "xdotool", "xrandr"})
            if (QStandardPaths::findExecutable(Tool).isEmpty())
                GTEST_SKIP() << Tool << " is not installed";
        QString Why;
        // Gives "640x480x24"; the last number is the colour depth.
        ASSERT_TRUE(FServer.Start(QString("%1x%2x24").arg(KW).arg(KH), AExtra, Why)) << Why.toStdString();
        FX = XOpenDisplay(FServer.Display().toLocal8Bit().constData());
        ASSERT_NE(FX, nullptr);
        FDesk = OpenX11Desk(FServer.Display(), Why);
        ASSERT_TRUE(FDesk) << Why.toStdString();
    }
    // Start, the pattern on the root, the pointer in a corner and FRef: a second connection whose
    // full grabs a capture is held against (OffFullGrab).
    void StartPattern(const QStringList &AExtra = {})
    {
        Start(AExtra);
        if (HasFatalFailure() || IsSkipped())
            return;
        PaintRootPattern(FX, KW, KH);
        // At 637, 477 the pointer is clear of what the tests draw later, and as it stays there it
        // adds no changed rows of its own.
        MovePointer(KW - 3, KH - 3);
        QString Why;
        FRef = OpenX11Desk(FServer.Display(), Why);
        ASSERT_TRUE(FRef) << Why.toStdString();
    }
    // The connections go before the server, as Xlib by default ends the whole process when a
    // connection it uses breaks. FX is still null if Start stopped early.
    void TearDown() override
    {
        FRef.reset();
        FDesk.reset();
        if (FX)
            XCloseDisplay(FX);
        FServer.Stop();
    }

    QString Run(const QString &ATool, const QStringList &AArgs)
    {
        QProcess P;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        // The tools find their server through DISPLAY, so it must name the test's server and not
        // the desktop the tests run on.
        Env.insert("DISPLAY", FServer.Display());
        P.setProcessEnvironment(Env);
        P.start(ATool, AArgs);
        P.waitForFinished(20000);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_EQ(P.exitCode(), 0) << ATool.toStdString() << ": " << P.readAllStandardError().toStdString();
        return QString::fromLocal8Bit(P.readAllStandardOutput());
    }

    void MovePointer(int AX, int AY) { Run("xdotool", {"mousemove", QString::number(AX), QString::number(AY)}); }

    QPoint PointerAt()
    {
        const QString Out = Run("xdotool", {"getmouselocation"});
        const QRegularExpressionMatch M = QRegularExpression("x:(-?\\d+) y:(-?\\d+)").match(Out);
        // -1, -1 stands for output that could not be read; no expected position equals it.
        return M.hasMatch() ? QPoint(M.captured(1).toInt(), M.captured(2).toInt()) : QPoint(-1, -1);
    }

    // The pointer's picture as XFixes gives it to the test.
    struct TPointer {
        int X = 0, Y = 0, W = 0, H = 0;  // top-left of the picture on the screen
        std::vector<unsigned long> Pixels;
    };
    // Without a cursor image W and H stay 0, and then no pixel counts as inside the pointer.
    TPointer Pointer()
    {
        TPointer P;
        XFixesCursorImage *C = XFixesGetCursorImage(FX);
        if (!C)
            return P;
        // XFixes reports where the hot spot is, not the picture's corner: a hot spot at 200 with
        // xhot 7 puts the left edge at 193.
        P.X = C->x - C->xhot;
        P.Y = C->y - C->yhot;
        P.W = C->width;
        P.H = C->height;
        // XFixes stores one ARGB pixel in each unsigned long, whatever the width of that type, so
        // they are copied as longs and not as packed 4-byte pixels.
        P.Pixels.assign(C->pixels, C->pixels + size_t(C->width) * C->height);
        XFree(C);
        return P;
    }

    // Every pixel outside the pointer equals the pattern in blue, green and red; inside it,
    // every opaque pointer pixel is the pointer's colour. The count of opaque pixels checked.
    int CheckPicture(const uint8_t *ABits, const TDeskRect &ARect, const std::vector<uint8_t> &AWant,
                     const TPointer &AP)
    {
        int Opaque = 0, Bad = 0;
        for (int Y = ARect.Top; Y < ARect.Bottom; ++Y)
            for (int X = ARect.Left; X < ARect.Right; ++X) {
                // ABits starts at the corner of ARect, AWant at the corner of the screen. For the
                // rectangle 320, 100 to 640, 480, pixel 321, 101 is at (1 * 320 + 1) * 4 = 1284
                // here and at (101 * 640 + 321) * 4 = 259844 in AWant.
                const uint8_t *Got = ABits + (size_t(Y - ARect.Top) * ARect.Width() + X - ARect.Left) * 4;
                const uint8_t *Want = AWant.data() + (size_t(Y) * KW + X) * 4;
                const bool InPointer = X >= AP.X && X < AP.X + AP.W && Y >= AP.Y && Y < AP.Y + AP.H;
                if (!InPointer) {
                    // Three bytes only: the fourth of a pixel carries no colour.
                    Bad += std::memcmp(Got, Want, 3) != 0;
                    continue;
                }
                const unsigned long Px = AP.Pixels[size_t(Y - AP.Y) * AP.W + X - AP.X];
                // Pixels that are partly or fully transparent are neither compared nor counted, as
                // their result depends on what lies beneath.
                if ((Px >> 24 & 0xFF) == 0xFF) {
                    ++Opaque;
                    // The lowest byte of Px is blue and comes first in the picture: 0xFF102030
                    // must appear as 30 20 10.
                    Bad += Got[0] != (Px & 0xFF) || Got[1] != (Px >> 8 & 0xFF) || Got[2] != (Px >> 16 & 0xFF);
                }
            }
        // Checked once after the loops, so a wrong picture gives one failure instead of one for
        // each pixel.
        EXPECT_EQ(Bad, 0) << "pixels off the pattern or the pointer";
        return Opaque;
    }

    // The capture's picture against a full grab of the same moment through FRef, byte for byte
    // outside the pointer; the count of pixels that differ.
    int OffFullGrab(TDeskCapture &ACap)
    {
        std::vector<uint8_t> Full(size_t(KW) * KH * 4);
        // -1 can never pass for the 0 the callers expect, so a missing FRef or a failed grab fails
        // the test.
        if (!FRef || !FRef->GrabSlow({0, 0, KW, KH}, Full.data()))
            return -1;
        const TPointer P = Pointer();
        int Bad = 0;
        for (int Y = 0; Y < KH; ++Y)
            for (int X = 0; X < KW; ++X) {
                // The whole rectangle of the pointer is left out, its transparent pixels too.
                if (X >= P.X && X < P.X + P.W && Y >= P.Y && Y < P.Y + P.H)
                    continue;
                const size_t At = (size_t(Y) * KW + X) * 4;
                // One offset serves both buffers, so ACap must last have captured the whole
                // screen, with nothing drawn since.
                Bad += std::memcmp(ACap.Bits() + At, Full.data() + At, 3) != 0;
            }
        return Bad;
    }

    TXvfbServer FServer;
    Display *FX = nullptr;
    // The capture tests move this into a TDeskCapture and it is null from then on; the injection
    // tests use it in place.
    std::unique_ptr<TDeskDisplay> FDesk;
    // Opened by StartPattern only; after a plain Start it is null and OffFullGrab returns -1.
    std::unique_ptr<TDeskDisplay> FRef;
};

// Rows in bands, and whether the bands hold every row from AFirst to ALast.
int RowCount(const std::vector<TDeskRows> &ABands)
{
    int N = 0;
    // Last is exclusive: 0 to 30 is 30 rows. Overlapping bands count twice, so an exact total also
    // rules out overlap.
    for (const TDeskRows &B : ABands)
        N += B.Last - B.First;
    return N;
}

bool Covers(const std::vector<TDeskRows> &ABands, int AFirst, int ALast)
{
    // ALast itself need not be covered, and an empty range counts as covered.
    for (int Y = AFirst; Y < ALast; ++Y)
        if (std::none_of(ABands.begin(), ABands.end(), [Y](const TDeskRows &B) { return Y >= B.First && Y < B.Last; }))
            return false;
    return true;
}

// No bands give an empty string, so comparing with "" tests for none and prints the bands when it
// fails.
std::string Text(const std::vector<TDeskRows> &ABands)
{
    std::string S;
    for (const TDeskRows &B : ABands)
        S += std::to_string(B.First) + "-" + std::to_string(B.Last) + " ";
    return S;
}

TEST_F(RemoteDeskX11, SharedMemoryGrabPointerAndChanges)
{
    Start();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::vector<uint8_t> Want = PaintRootPattern(FX, KW, KH);
    MovePointer(200, 150);
    TDeskCapture Cap(std::move(FDesk));
    const TDeskRect Screen{0, 0, KW, KH};
    bool Changed = false;
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    // The name reported for the shared memory path; the plain grab calls itself "GDI".
    EXPECT_EQ(Cap.Source(), "graphics card");
    EXPECT_TRUE(Changed);
    TPointer P = Pointer();
    // With an empty pointer picture the count of opaque pixels below could only be 0.
    ASSERT_GT(P.W, 0);
    EXPECT_GT(CheckPicture(Cap.Bits(), Screen, Want, P), 0) << "the pointer is drawn at 200, 150";

    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_FALSE(Changed) << "nothing changed";
    MovePointer(230, 170);
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_TRUE(Changed) << "the pointer alone moved";
    // Only the new rectangle is exempt from the pattern now, so remains of the old pointer outside
    // it would count as bad pixels.
    EXPECT_GT(CheckPicture(Cap.Bits(), Screen, Want, Pointer()), 0) << "no pointer left at 200, 150";
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_FALSE(Changed);

    XSetForeground(FX, DefaultGC(FX, 0), 0x123456);
    XDrawPoint(FX, DefaultRootWindow(FX), DefaultGC(FX, 0), 5, 7);
    XSync(FX, False);
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_TRUE(Changed) << "one changed pixel";
    // Row 7, column 5 is at (7 * 640 + 5) * 4 = 17940, where 0x123456 is stored as 56 34 12.
    const uint8_t *At = Cap.Bits() + (7 * KW + 5) * 4;
    EXPECT_EQ(At[0], 0x56);
    EXPECT_EQ(At[2], 0x12);

    // A monitor away from the origin, the pointer outside it.
    const TDeskRect Right{320, 100, KW, KH};
    ASSERT_TRUE(Cap.Capture(Right, Changed));
    // The rectangle holds edges, not sizes: 640 - 320 = 320 wide and 480 - 100 = 380 high.
    EXPECT_EQ(Cap.Width(), 320);
    EXPECT_EQ(Cap.Height(), 380);
    // The empty pointer makes every pixel count against the pattern. The point drawn at 5, 7,
    // which Want lacks, lies outside this rectangle.
    EXPECT_EQ(CheckPicture(Cap.Bits(), Right, Want, TPointer{}), 0);
    EXPECT_EQ(Cap.Source(), "graphics card");
}

TEST_F(RemoteDeskX11, DamageReportsDecideWhatIsComparedAndNothingIsMissed)
{
    StartPattern();
    if (HasFatalFailure() || IsSkipped())
        return;
    TDeskCapture Cap(std::move(FDesk));
    const TDeskRect Screen{0, 0, KW, KH};
    bool Changed = false;
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_TRUE(Changed);
    EXPECT_EQ(Cap.ComparedRows(), (std::vector<TDeskRows>{{0, KH}})) << "the first picture whole";
    EXPECT_EQ(Cap.ChangedRows(), (std::vector<TDeskRows>{{0, KH}}));
    for (int I = 0; I < 3; ++I) {
        ASSERT_TRUE(Cap.Capture(Screen, Changed));
        EXPECT_FALSE(Changed);
        EXPECT_EQ(Text(Cap.ComparedRows()), "") << "a still screen: nothing to compare";
        EXPECT_EQ(Text(Cap.ChangedRows()), "");
    }

    std::vector<XRectangle> Points;  // 24 bands 20 rows apart: more than are grabbed one by one
    // The factor 7 scatters the points sideways too: row 100 has its point at 700 % 640 = 60.
    for (short Y = 0; Y < KH; Y += 20)
        Points.push_back({short(Y * 7 % KW), Y, 1, 1});
    struct {
        const char *What;
        std::vector<XRectangle> Boxes;
        unsigned long Colour;
        bool Exact;  // the bands are the boxes' rows and no more
    } Cases[] = {
        {"a box at the top", {{10, 0, 100, 30}}, 0x112233, true},
        {"a box over the bottom edge", {{300, 460, 50, 40}}, 0x445566, true},
        {"two boxes far apart", {{0, 50, 20, 10}, {600, 300, 40, 20}}, 0x778899, true},
        {"one point every 20 rows", Points, 0xFEDCBA, false},
        {"the first box again, another colour", {{10, 0, 100, 30}}, 0x0000FF, true},
    };
    // The last case leaves 0x0000FF in this GC, and the redraw after the loop relies on that to
    // draw the same pixels.
    GC Gc = DefaultGC(FX, 0);
    for (const auto &C : Cases) {
        XSetForeground(FX, Gc, C.Colour);
        // One request a box (Xlib joins boxes drawn in a row into one request, and the server
        // reports a request's boxes as one bounding box).
        for (const XRectangle &B : C.Boxes) {
            XFillRectangle(FX, DefaultRootWindow(FX), Gc, B.x, B.y, B.width, B.height);
            XFlush(FX);
        }
        XSync(FX, False);
        ASSERT_TRUE(Cap.Capture(Screen, Changed)) << C.What;
        EXPECT_TRUE(Changed) << C.What;
        int Rows = 0;
        for (const XRectangle &B : C.Boxes) {
            // Rows below the screen do not count: the box at 460 with height 40 would end at 500,
            // is cut at 480 and adds 20 rows.
            const int Last = std::min<int>(KH, B.y + B.height);
            EXPECT_TRUE(Covers(Cap.ChangedRows(), B.y, Last)) << C.What << ": " << Text(Cap.ChangedRows());
            Rows += Last - B.y;
        }
        if (C.Exact) {
            // Together with Covers above, an equal total for the changed rows means that they are
            // the boxes' rows exactly.
            EXPECT_EQ(RowCount(Cap.ComparedRows()), Rows) << C.What << ": " << Text(Cap.ComparedRows());
            EXPECT_EQ(RowCount(Cap.ChangedRows()), Rows) << C.What;
        } else {
            // 24 separate rows must have been joined into at most 16 bands, so rows between the
            // points may be compared as well.
            EXPECT_LE(Cap.ComparedRows().size(), 16u) << C.What;
        }
        EXPECT_EQ(OffFullGrab(Cap), 0) << C.What;
        // A second capture shows that the reports were used up by the first and do not linger.
        ASSERT_TRUE(Cap.Capture(Screen, Changed));
        EXPECT_FALSE(Changed) << C.What << ", then nothing";
        EXPECT_EQ(Text(Cap.ComparedRows()), "") << C.What << ", then nothing";
    }

    // Drawn again as it is: compared, nothing changed.
    XFillRectangle(FX, DefaultRootWindow(FX), Gc, 10, 0, 100, 30);
    XSync(FX, False);
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_FALSE(Changed) << "the same pixels drawn again";
    // The server reports the drawing although no pixel differs, which is why compared and changed
    // rows are told apart.
    EXPECT_EQ(Cap.ComparedRows(), (std::vector<TDeskRows>{{0, 30}}));
    EXPECT_EQ(Text(Cap.ChangedRows()), "");

    // A window of another client over the root window, then gone: the root shows again.
    const Window W = XCreateSimpleWindow(FX, DefaultRootWindow(FX), 200, 100, 120, 90, 0, 0, 0x00FF00);
    XSetWindowAttributes Attr{};
    Attr.override_redirect = True;
    // Must come before the mapping; it keeps a window manager from moving or framing the window,
    // so it covers rows 100 to 190.
    XChangeWindowAttributes(FX, W, CWOverrideRedirect, &Attr);
    XMapWindow(FX, W);
    XSync(FX, False);
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_TRUE(Changed) << "a window mapped";
    EXPECT_TRUE(Covers(Cap.ChangedRows(), 100, 190)) << Text(Cap.ChangedRows());
    EXPECT_EQ(OffFullGrab(Cap), 0) << "a window mapped";
    XDestroyWindow(FX, W);
    XSync(FX, False);
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_TRUE(Changed) << "the window gone";
    // Held against a fresh grab and not the pattern, as an X server need not restore what was
    // drawn on the root under a window.
    EXPECT_EQ(OffFullGrab(Cap), 0) << "the window gone";

    // The picture greyed by its user is whole and in colour again in the next one.
    GreyBgra(Cap.Bits(), KW * KH);
    // Tells the capture that its buffer was altered from outside. The screen itself stayed still,
    // so no damage report would bring the greyed rows back.
    Cap.BitsWritten();
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_EQ(OffFullGrab(Cap), 0) << "after grey";
}

TEST_F(RemoteDeskX11, WithoutDamageReportsEveryRowIsCompared)
{
    // Starts the server without the DAMAGE extension, so the capture has to find changes by
    // comparing alone.
    StartPattern({"-extension", "DAMAGE"});
    if (HasFatalFailure() || IsSkipped())
        return;
    TDeskCapture Cap(std::move(FDesk));
    const TDeskRect Screen{0, 0, KW, KH};
    bool Changed = false;
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_EQ(Cap.Source(), "graphics card");
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_FALSE(Changed);
    EXPECT_EQ(Cap.ComparedRows(), (std::vector<TDeskRows>{{0, KH}})) << "no reports: every row";
    XSetForeground(FX, DefaultGC(FX, 0), 0x123456);
    XFillRectangle(FX, DefaultRootWindow(FX), DefaultGC(FX, 0), 5, 300, 30, 4);
    XSync(FX, False);
    ASSERT_TRUE(Cap.Capture(Screen, Changed));
    EXPECT_TRUE(Changed);
    // Every row is compared, yet only the four that differ are reported: 300 up to but not
    // including 304.
    EXPECT_EQ(Cap.ChangedRows(), (std::vector<TDeskRows>{{300, 304}}));
    EXPECT_EQ(OffFullGrab(Cap), 0);
}

TEST_F(RemoteDeskX11, PlainGrabWithoutSharedMemory)
{
    Start({"-extension", "MIT-SHM"});
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::vector<uint8_t> Want = PaintRootPattern(FX, KW, KH);
    MovePointer(400, 300);
    TDeskCapture Cap(std::move(FDesk));
    const TDeskRect Screen{0, 0, KW, KH};
    bool Changed = false;
    // The second round captures an unchanged screen and must still say Changed, because this path
    // does not detect stillness.
    for (int I = 0; I < 2; ++I) {
        ASSERT_TRUE(Cap.Capture(Screen, Changed));
        EXPECT_EQ(Cap.Source(), "GDI");
        EXPECT_TRUE(Changed) << "the plain grab cannot tell";
        EXPECT_GT(CheckPicture(Cap.Bits(), Screen, Want, Pointer()), 0);
    }
}

TEST_F(RemoteDeskX11, MonitorsAndInjection)
{
    Start();
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(ListMonitors(*FDesk).first(), (TDeskRect{0, 0, KW, KH})) << "one screen";
    // Two monitors: the primary on the right, the other left of it on the screen's output.
    Run("xrandr", {"--setmonitor", "L", "320/80x480/120+0+0", "screen"});
    // The format is width/mm x height/mm + left + top, so this monitor spans 320 to 640. The star
    // makes it primary, and "none" gives it no output.
    Run("xrandr", {"--setmonitor", "*R", "320/80x480/120+320+0", "none"});
    const QList<TDeskRect> Monitors = ListMonitors(*FDesk);
    // ASSERT, because the entries are indexed right below.
    ASSERT_EQ(Monitors.size(), 2);
    EXPECT_EQ(Monitors[0], (TDeskRect{320, 0, KW, KH})) << "primary first";
    EXPECT_EQ(Monitors[1], (TDeskRect{0, 0, 320, KH}));

    struct {
        TDeskRect Monitor;
        // X and Y count from the monitor's corner, Want from the screen's: 10 on the right monitor
        // is 320 + 10 = 330. Positions outside are held to the monitor's nearest pixel, so 5000
        // becomes 319 on the left one, whose right edge 320 is exclusive.
        qint32 X, Y;
        QPoint Want;
    } Moves[] = {
        {Monitors[0], 10, 20, {330, 20}},
        {Monitors[1], 100, 200, {100, 200}},
        {Monitors[1], -50, -9, {0, 0}},         // the left edge of the left monitor
        {Monitors[1], 5000, 5000, {319, 479}},  // never onto the primary
        {Monitors[0], -1, 3, {320, 3}},
    };
    for (const auto &M : Moves) {
        // With only X and Y set, the event serves as a plain pointer move.
        TRemoteInput E;
        E.X = M.X;
        E.Y = M.Y;
        InjectInputs(*FDesk, {E}, M.Monitor);
        EXPECT_EQ(PointerAt(), M.Want) << M.X << "," << M.Y;
    }
}

TEST_F(RemoteDeskX11, ClicksWheelAndKeysReachAWindow)
{
    Start();
    if (HasFatalFailure() || IsSkipped())
        return;
    XSetWindowAttributes Attr{};
    Attr.override_redirect = True;
    // StructureNotifyMask brings the MapNotify that the loop below waits for; without it that loop
    // would never end.
    Attr.event_mask = ButtonPressMask | KeyPressMask | StructureNotifyMask;
    const Window W = XCreateWindow(FX, DefaultRootWindow(FX), 0, 0, 200, 200, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWEventMask, &Attr);
    XMapWindow(FX, W);
    XEvent Ev;
    do
        XNextEvent(FX, &Ev);
    while (Ev.type != MapNotify);
    // Keys go to the window with the focus, and X refuses the focus to a window not yet viewable,
    // hence the wait for MapNotify.
    XSetInputFocus(FX, W, RevertToParent, CurrentTime);
    // The injection uses another connection, so the server must have handled the focus request
    // first.
    XSync(FX, False);

    const TDeskRect Screen{0, 0, KW, KH};
    QList<TRemoteInput> In;
    // Buttons 0, 1 and 2 are left, right and middle, which X numbers 1, 3 and 2.
    for (quint8 B : {0, 1, 2}) {
        In.append({1, 50, 60, B, true, 0, 0, 0, false});
        In.append({1, 50, 60, B, false, 0, 0, 0, false});
    }
    // X reports the wheel as button presses, one for each 120: 240 gives button 4 twice, and -120
    // below gives button 5 once. With the three clicks that makes six presses.
    In.append({2, 50, 60, 0, false, 240, 0, 0, false});
    In.append({2, 50, 60, 0, false, -120, 0, 0, false});
    for (auto [VK, Ext] : {std::pair<quint16, bool>{0x41, false}, {0x0D, true}, {0x0D, false}, {0x74, false},
                           {0x25, true}, {0xBD, false}}) {
        // The extended flag separates keys that share a code: 0x0D with it is the keypad's Enter,
        // without it Return.
        In.append({3, 0, 0, 0, true, 0, VK, 0, Ext});
        In.append({3, 0, 0, 0, false, 0, VK, 0, Ext});
    }
    // Encoded and decoded first, so the events also have to survive their transfer format.
    InjectInputs(*FDesk, DecodeInputs(EncodeInputs(In), 0), Screen);

    QList<unsigned> Buttons;
    QList<KeySym> Keys;
    QElapsedTimer Clock;
    Clock.start();
    while ((Buttons.size() < 6 || Keys.size() < 6) && Clock.elapsed() < 5000) {
        // XNextEvent would block for good if an event never came; polling lets the five-second
        // limit end the loop and the comparisons fail.
        if (!XPending(FX)) {
            QThread::msleep(10);
            continue;
        }
        XNextEvent(FX, &Ev);
        if (Ev.type == ButtonPress) {
            Buttons << Ev.xbutton.button;
            // The window sits at 0, 0 without a border, so its coordinates equal the screen's.
            EXPECT_EQ(Ev.xbutton.x, 50);
            EXPECT_EQ(Ev.xbutton.y, 60);
        } else if (Ev.type == KeyPress) {
            // Index 0 is the key without Shift, hence XK_a and not XK_A.
            Keys << XLookupKeysym(&Ev.xkey, 0);
        }
    }
    EXPECT_EQ(Buttons, (QList<unsigned>{1, 3, 2, 4, 4, 5})) << "left, right, middle, wheel up twice, down once";
    EXPECT_EQ(Keys, (QList<KeySym>{XK_a, XK_KP_Enter, XK_Return, XK_F5, XK_Left, XK_minus}));
    XDestroyWindow(FX, W);
}

}  // namespace
