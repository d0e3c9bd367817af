// The stop bar under a real window manager: openbox on an Xvfb of the test's own, and this test
// program once more on that display (xcb), where the bar is shown for a first and a second
// session. Each time it must stand at the top centre of the screen, whole and in front, and be
// back there soon after anything moved, resized or covered it: a window activated over it, the
// window manager's Alt+drag, other programs moving it off screen, down or resizing it, a focused
// fullscreen window, a window over the whole screen that passes the window manager by. A click on
// it leaves the keyboard where it was. It stays on every workspace, a close request of the window
// manager is refused with the sessions left running, and it is back after it was minimised,
// unmapped or hidden. After the session ends it stays hidden.

#include "assist/UQuarnStopBar.h"

#include "tests/support/WaitFor.h"
#include "tests/support/XvfbServer.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/Xatom.h>  // Xlib after Qt and gtest: its macros clash with their names
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const char ChildFlag[] = "KELVOR_STOPBAR_UNDER_WM";

// What the window manager and the X server say about one window, through a connection of the
// test's own.
class TXProbe
{
public:
    TXProbe() : FDisplay(XOpenDisplay(nullptr)) {}
    ~TXProbe()
    {
        if (FDisplay)
            XCloseDisplay(FDisplay);
    }
    Display *X() const { return FDisplay; }

    QList<long> Cardinals(Window AWindow, const char *AProperty) const
    {
        QList<long> Values;
        Atom Type;
        int Format;
        unsigned long Count, After;
        unsigned char *Data = nullptr;
        if (XGetWindowProperty(FDisplay, AWindow, XInternAtom(FDisplay, AProperty, False), 0, 64, False,
                               AnyPropertyType, &Type, &Format, &Count, &After, &Data) == Success &&
            Data && Format == 32)
            for (unsigned long I = 0; I < Count; ++I)
                Values << long(quint32(reinterpret_cast<long *>(Data)[I]));  // CARD32, as Xlib hands it in a long
        if (Data)
            XFree(Data);
        return Values;
    }
    bool HasState(Window AWindow, const char *AState) const
    {
        return Cardinals(AWindow, "_NET_WM_STATE").contains(long(XInternAtom(FDisplay, AState, False)));
    }
    bool Viewable(Window AWindow) const
    {
        XWindowAttributes A{};
        return XGetWindowAttributes(FDisplay, AWindow, &A) && A.map_state == IsViewable;
    }
    // A request to the window manager, as a pager or its own buttons make it.
    void AskWm(Window AWindow, const char *AMessage, long A0 = 0, long A1 = 0) const
    {
        XEvent E{};
        E.xclient.type = ClientMessage;
        E.xclient.window = AWindow;
        E.xclient.message_type = XInternAtom(FDisplay, AMessage, False);
        E.xclient.format = 32;
        E.xclient.data.l[0] = A0;
        E.xclient.data.l[1] = A1;
        XSendEvent(FDisplay, DefaultRootWindow(FDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &E);
        XFlush(FDisplay);
    }
    // The window's outermost X window (its frame, where the window manager gave it one) on the
    // root window, in root coordinates.
    QRect TopRect(Window AWindow) const
    {
        Window Top = AWindow;
        for (;;) {
            Window Root = 0, Parent = 0, *Children = nullptr;
            unsigned Count = 0;
            if (!XQueryTree(FDisplay, Top, &Root, &Parent, &Children, &Count))
                return QRect();
            if (Children)
                XFree(Children);
            if (!Parent || Parent == Root)
                break;
            Top = Parent;
        }
        XWindowAttributes A{};
        if (!XGetWindowAttributes(FDisplay, Top, &A))
            return QRect();
        return QRect(A.x, A.y, A.width + 2 * A.border_width, A.height + 2 * A.border_width);
    }
    Window ActiveWindow() const
    {
        const QList<long> Active = Cardinals(DefaultRootWindow(FDisplay), "_NET_ACTIVE_WINDOW");
        return Active.isEmpty() ? 0 : Window(Active.first());
    }
    QColor Pixel(int AX, int AY) const
    {
        XImage *Image = XGetImage(FDisplay, DefaultRootWindow(FDisplay), AX, AY, 1, 1, AllPlanes, ZPixmap);
        if (!Image)
            return QColor();
        const unsigned long P = XGetPixel(Image, 0, 0);
        XDestroyImage(Image);
        return QColor(int((P >> 16) & 0xFF), int((P >> 8) & 0xFF), int(P & 0xFF));
    }

private:
    Display *FDisplay;
};

const QColor Red(176, 32, 32);
const QColor Green(0, 160, 0);

// The bar stands at ARect (the top centre of the screen's work area) with nothing in front of
// it: its outermost window is there, and the screen shows the bar's red at its four corners.
bool BarShowsAt(const TXProbe &AProbe, Window AWindow, const QRect &ARect)
{
    if (!AProbe.Viewable(AWindow) || AProbe.TopRect(AWindow) != ARect)
        return false;
    const QRect In = ARect.adjusted(2, 2, -2, -2);
    for (const QPoint &Spot : {In.topLeft(), In.topRight(), In.bottomLeft(), In.bottomRight()})
        if (AProbe.Pixel(Spot.x(), Spot.y()) != Red)
            return false;
    return true;
}

// Another program's command on the bar's window (xdotool), as a desktop tool or script runs it.
void XDoTool(const QStringList &AArguments)
{
    QProcess Tool;
    Tool.start("xdotool", AArguments);
    ASSERT_TRUE(Tool.waitForFinished(30000) && Tool.exitCode() == 0)
        << "xdotool " << AArguments.join(' ').toStdString() << ": " << Tool.readAll().toStdString();
}

// A window of one colour, to tell it from the bar on the screen.
class TColourWindow : public QWidget
{
public:
    explicit TColourWindow(const QString &ATitle)
    {
        setWindowTitle(ATitle);
        QPalette Fill = palette();
        Fill.setColor(QPalette::Window, Green);
        setPalette(Fill);
        setAutoFillBackground(true);
    }
};

// How long the bar may take to come back (it must within a second; the limit is wide for busy
// machines).
constexpr int BackMs = 5000;

// The whole screen as a picture to look at, when KELVOR_SCREENSHOT_DIR names a folder.
void ScreenPicture(const QString &AName)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    if (Dir.isEmpty())
        return;
    QProcess Import;
    Import.start("import", {"-window", "root", QDir(Dir).filePath(AName)});
    EXPECT_TRUE(Import.waitForFinished(30000) && Import.exitCode() == 0) << "import (imagemagick)";
}

// One session's bar: everything that must keep it on screen.
void CheckTheBarStays(const TXProbe &AProbe, int ASession, int &AStops)
{
    SCOPED_TRACE("session " + std::to_string(ASession));
    QList<bool> Audio;
    ShowQuarnStopBar(
        "Alpha", true, [&Audio](bool AOn) { Audio << AOn; }, [] {}, [&AStops] { ++AStops; });
    TQuarnStopBarForm *Bar = QuarnStopBar();
    ASSERT_TRUE(Bar);
    const Window W = Window(Bar->winId());
    const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect Home(Work.left() + (Work.width() - Bar->width()) / 2, Work.top(), Bar->width(), Bar->height());
    const auto Shows = [&] { return BarShowsAt(AProbe, W, Home); };
    ASSERT_TRUE(WaitFor(Shows, BackMs)) << "not shown whole, without a frame, at the top centre";

    // A window activated over it does not cover it.
    {
        TColourWindow Other("Another program");
        Other.setGeometry(0, 0, 1024, 300);
        Other.show();
        Other.activateWindow();
        Other.raise();
        ASSERT_TRUE(WaitFor([&] { return AProbe.Viewable(Window(Other.winId())); }, 10000));
        EXPECT_TRUE(WaitFor([&] { return AProbe.Pixel(900, 200) == Green; }, BackMs))
            << "the other window never showed";
        EXPECT_TRUE(WaitFor(Shows, BackMs)) << "the bar is covered by an active window";
        ScreenPicture(QString("stopbar-wm-session%1.png").arg(ASession));
    }

    // Moved and resized: by the window manager's Alt+drag on its text, and by other programs off
    // the screen (the 3-pixel sliver), down into the screen and to another size. Each time it is
    // back, whole, at the top centre.
    const QString Id = QString::number(W);
    const QPoint Grip = Home.topLeft() + QPoint(40, 15);
    XDoTool({"mousemove", QString::number(Grip.x()), QString::number(Grip.y()), "keydown", "alt", "mousedown", "1",
             "sleep", "0.2", "mousemove", QString::number(Grip.x() + 100), QString::number(Grip.y() + 200), "sleep",
             "0.2", "mousemove", QString::number(Grip.x() + 200), QString::number(Grip.y() + 400), "sleep", "0.2",
             "mouseup", "1", "keyup", "alt", "mousemove", "900", "700"});
    EXPECT_TRUE(WaitFor(Shows, BackMs)) << "not back after Alt+drag";
    const QList<QStringList> Changes = {
        {"windowmove", Id, "-400", "-20"}, {"windowmove", Id, "300", "400"}, {"windowsize", Id, "120", "200"}};
    for (const QStringList &Change : Changes) {
        XDoTool(Change);
        EXPECT_TRUE(WaitFor(Shows, BackMs)) << "not back after xdotool " << Change.join(' ').toStdString();
    }

    // A focused fullscreen window: the bar stays in front of it.
    {
        TColourWindow Fullscreen("A fullscreen program");
        Fullscreen.showFullScreen();
        Fullscreen.activateWindow();
        const Window F = Window(Fullscreen.winId());
        ASSERT_TRUE(WaitFor(
            [&] {
                return AProbe.Viewable(F) && AProbe.HasState(F, "_NET_WM_STATE_FULLSCREEN") &&
                       AProbe.ActiveWindow() == F && AProbe.Pixel(900, 700) == Green;
            },
            10000))
            << "the window manager did not show a focused fullscreen window";
        EXPECT_TRUE(WaitFor(Shows, BackMs)) << "covered by a focused fullscreen window";
        // The bar's controls answer a click and leave the keyboard with the window that has it.
        const QPoint Box = Home.topLeft() + Bar->chkAudio->geometry().center();
        XDoTool({"mousemove", QString::number(Box.x()), QString::number(Box.y()), "click", "1", "mousemove", "900",
                 "700"});
        EXPECT_TRUE(WaitFor([&] { return Audio == QList<bool>({true, false}); }, BackMs))
            << "the click did not reach Audio";
        Window Focus = 0;
        int Revert = 0;
        XGetInputFocus(AProbe.X(), &Focus, &Revert);
        EXPECT_EQ(Focus, F) << "the bar took the keyboard focus";
        EXPECT_EQ(AProbe.ActiveWindow(), F);
        // Brought to the front again: the bar comes back in front of it.
        Fullscreen.activateWindow();
        Fullscreen.raise();
        EXPECT_TRUE(WaitFor(Shows, BackMs)) << "covered by a fullscreen window raised again";
        ScreenPicture(QString("stopbar-wm-fullscreen-session%1.png").arg(ASession));
    }

    // Another program's window that passes the window manager by (override-redirect), over the
    // whole screen, as some players and games make theirs: the bar comes in front of it.
    {
        XSetWindowAttributes Attributes{};
        Attributes.override_redirect = True;
        Attributes.background_pixel = 0x00A000;  // Green on the 24-bit screen
        const Window Cover = XCreateWindow(AProbe.X(), DefaultRootWindow(AProbe.X()), 0, 0, 1024, 768, 0,
                                           CopyFromParent, InputOutput, CopyFromParent,
                                           CWOverrideRedirect | CWBackPixel, &Attributes);
        XMapRaised(AProbe.X(), Cover);
        XFlush(AProbe.X());
        EXPECT_TRUE(WaitFor([&] { return AProbe.Viewable(Cover) && AProbe.Pixel(900, 700) == Green; }, 10000))
            << "the covering window never showed";
        EXPECT_TRUE(WaitFor(Shows, BackMs)) << "covered by another program's window beside the window manager";
        XDestroyWindow(AProbe.X(), Cover);
        XFlush(AProbe.X());
    }

    // Another workspace: the bar goes along.
    AProbe.AskWm(DefaultRootWindow(AProbe.X()), "_NET_CURRENT_DESKTOP", 1);
    ASSERT_TRUE(WaitFor(
        [&] { return AProbe.Cardinals(DefaultRootWindow(AProbe.X()), "_NET_CURRENT_DESKTOP") == QList<long>{1}; },
        5000));
    Pump(500);  // what the window manager does with the windows of the other workspace
    EXPECT_TRUE(WaitFor(Shows, BackMs)) << "gone on workspace 2";
    AProbe.AskWm(DefaultRootWindow(AProbe.X()), "_NET_CURRENT_DESKTOP", 0);
    ASSERT_TRUE(WaitFor(
        [&] { return AProbe.Cardinals(DefaultRootWindow(AProbe.X()), "_NET_CURRENT_DESKTOP") == QList<long>{0}; },
        5000));

    // The window manager's close (what its close button does): refused, the sessions go on.
    AProbe.AskWm(W, "_NET_CLOSE_WINDOW");
    Pump(1000);  // the window manager's turn
    EXPECT_TRUE(WaitFor(Shows, BackMs)) << "closed by the window manager";
    EXPECT_TRUE(Bar->isVisible());
    EXPECT_EQ(AStops, 0) << "a close request ended the sessions";

    // Minimised (a request the window manager may refuse), unmapped behind the program's back,
    // hidden: on screen again each time, in its place.
    XIconifyWindow(AProbe.X(), W, DefaultScreen(AProbe.X()));
    XFlush(AProbe.X());
    WaitFor([&] { return !AProbe.Viewable(W); }, 1000);  // the window manager's turn
    EXPECT_TRUE(WaitFor(Shows, BackMs)) << "not back after minimising";
    XUnmapWindow(AProbe.X(), W);
    XFlush(AProbe.X());
    EXPECT_TRUE(WaitFor([&] { return !AProbe.Viewable(W); }, 5000));
    EXPECT_TRUE(WaitFor(Shows, BackMs)) << "not back after unmapping";
    Bar->hide();
    EXPECT_TRUE(WaitFor([&] { return Shows() && Bar->isVisible(); }, BackMs)) << "not back after hiding";

    // The session ends: the bar goes and stays away.
    HideQuarnStopBar();
    Pump(1000);
    EXPECT_FALSE(AProbe.Viewable(W));
    EXPECT_FALSE(Bar->isVisible());
}

}  // namespace

TEST(QuarnStopBarWm, StaysOnScreenUnderOpenboxForTheFirstAndTheSecondSession)
{
    if (!TXvfbServer::Installed() || QStandardPaths::findExecutable("openbox").isEmpty())
        GTEST_SKIP() << "needs Xvfb and openbox";
    TXvfbServer Xvfb;
    QString Why;
    ASSERT_TRUE(Xvfb.Start("1024x768x24", Why)) << Why.toStdString();
    QTemporaryDir Home;  // openbox's own settings and state stay here
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("DISPLAY", Xvfb.Display());
    Env.insert("HOME", Home.path());
    Env.insert("XDG_CONFIG_HOME", Home.filePath("config"));
    Env.insert("XDG_CACHE_HOME", Home.filePath("cache"));
    QProcess Wm;
    Wm.setProcessEnvironment(Env);
    Wm.setProcessChannelMode(QProcess::MergedChannels);
    Wm.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(Wm.waitForStarted(10000));
    // Running once the root window names it.
    const auto Managed = [&] {
        QProcess Prop;
        Prop.setProcessEnvironment(Env);
        Prop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return Prop.waitForFinished(5000) && Prop.readAll().contains("window id");
    };
    ASSERT_TRUE(WaitFor(Managed, 15000)) << Wm.readAll().toStdString();

    QProcess Child;
    Env.insert("QT_QPA_PLATFORM", "xcb");
    Env.insert(ChildFlag, "1");
    Child.setProcessEnvironment(Env);
    Child.setProcessChannelMode(QProcess::MergedChannels);
    Child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=QuarnStopBarOnDisplay.*"});
    const bool Finished = Child.waitForFinished(240000);
    if (!Finished) {
        Child.kill();
        Child.waitForFinished(10000);
    }
    const QString Output = QString::fromLocal8Bit(Child.readAll());
    ASSERT_TRUE(Finished) << Output.toStdString();
    EXPECT_EQ(Child.exitCode(), 0) << Output.toStdString();
    EXPECT_TRUE(Output.contains("[       OK ] QuarnStopBarOnDisplay.")) << Output.toStdString();
    Wm.terminate();
    Wm.waitForFinished(10000);
}

// The half above that runs on the window manager's display.
TEST(QuarnStopBarOnDisplay, ShowsTwoSessions)
{
    if (qEnvironmentVariable(ChildFlag) != "1")
        GTEST_SKIP() << "runs inside QuarnStopBarWm.StaysOnScreenUnderOpenboxForTheFirstAndTheSecondSession";
    TXProbe Probe;
    ASSERT_TRUE(Probe.X());
    int Stops = 0;
    CheckTheBarStays(Probe, 1, Stops);
    CheckTheBarStays(Probe, 2, Stops);
    // END still ends the sessions and takes the bar away.
    ShowQuarnStopBar("Alpha", false, [](bool) {}, [] {}, [&Stops] { ++Stops; });
    QuarnStopBar()->btnStop->click();
    EXPECT_EQ(Stops, 1);
    Pump(1000);
    EXPECT_FALSE(QuarnStopBar()->isVisible());
    FreeQuarnStopBar();
}
