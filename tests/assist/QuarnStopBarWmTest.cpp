// The stop bar under a real window manager: openbox on an Xvfb of the test's own, and this test
// program once more on that display (xcb), where the bar is shown for a first and a second
// session. Each time: no frame, above a window that is activated over it, on every workspace (it
// stays when the workspace changes), a close request of the window manager refused with the
// sessions left running, and back on screen after it was minimised, unmapped or hidden. After
// the session ends it stays hidden.

#include "assist/UQuarnStopBar.h"

#include "tests/support/WaitFor.h"
#include "tests/support/XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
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
    ShowQuarnStopBar("Alpha", true, [](bool) {}, [] {}, [&AStops] { ++AStops; });
    TQuarnStopBarForm *Bar = QuarnStopBar();
    ASSERT_TRUE(Bar);
    const Window W = Window(Bar->winId());
    ASSERT_TRUE(WaitFor([&] { return AProbe.Viewable(W) && !AProbe.Cardinals(W, "_NET_FRAME_EXTENTS").isEmpty(); },
                        10000));
    Pump(300);  // the window manager's answers to the requests

    // No frame, above the others, on every workspace.
    EXPECT_EQ(AProbe.Cardinals(W, "_NET_FRAME_EXTENTS"), QList<long>({0, 0, 0, 0}));
    EXPECT_TRUE(AProbe.HasState(W, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(AProbe.Cardinals(W, "_NET_WM_DESKTOP"), QList<long>({0xFFFFFFFFL}));
    const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(Bar->frameGeometry().top(), Work.top());
    const QPoint Spot = Bar->frameGeometry().topLeft() + QPoint(4, 2);
    EXPECT_EQ(AProbe.Pixel(Spot.x(), Spot.y()), Red);

    // A window activated over it does not cover it.
    QWidget Other;
    Other.setWindowTitle("Another program");
    Other.setGeometry(0, 0, 1024, 300);
    Other.show();
    Other.activateWindow();
    Other.raise();
    ASSERT_TRUE(WaitFor([&] { return AProbe.Viewable(Window(Other.winId())); }, 10000));
    Pump(800);
    EXPECT_EQ(AProbe.Pixel(Spot.x(), Spot.y()), Red) << "the bar is covered";
    ScreenPicture(QString("stopbar-wm-session%1.png").arg(ASession));
    Other.hide();

    // Another workspace: the bar goes along.
    AProbe.AskWm(DefaultRootWindow(AProbe.X()), "_NET_CURRENT_DESKTOP", 1);
    ASSERT_TRUE(WaitFor(
        [&] { return AProbe.Cardinals(DefaultRootWindow(AProbe.X()), "_NET_CURRENT_DESKTOP") == QList<long>{1}; },
        5000));
    Pump(500);
    EXPECT_TRUE(AProbe.Viewable(W)) << "gone on workspace 2";
    AProbe.AskWm(DefaultRootWindow(AProbe.X()), "_NET_CURRENT_DESKTOP", 0);
    Pump(300);

    // The window manager's close (what its close button does): refused, the sessions go on.
    AProbe.AskWm(W, "_NET_CLOSE_WINDOW");
    Pump(1000);
    EXPECT_TRUE(AProbe.Viewable(W)) << "closed by the window manager";
    EXPECT_TRUE(Bar->isVisible());
    EXPECT_EQ(AStops, 0) << "a close request ended the sessions";

    // Minimised, unmapped behind the program's back, hidden: back each time, in its place.
    const QPoint Place = Bar->pos();
    XIconifyWindow(AProbe.X(), W, DefaultScreen(AProbe.X()));
    XFlush(AProbe.X());
    EXPECT_TRUE(WaitFor([&] { return !AProbe.Viewable(W); }, 2000)) << "the window manager did not minimise it";
    EXPECT_TRUE(WaitFor([&] { return AProbe.Viewable(W); }, 5000)) << "not back after minimising";
    XUnmapWindow(AProbe.X(), W);
    XFlush(AProbe.X());
    EXPECT_TRUE(WaitFor([&] { return !AProbe.Viewable(W); }, 2000));
    EXPECT_TRUE(WaitFor([&] { return AProbe.Viewable(W); }, 5000)) << "not back after unmapping";
    Bar->hide();
    EXPECT_TRUE(WaitFor([&] { return AProbe.Viewable(W) && Bar->isVisible(); }, 5000)) << "not back after hiding";
    Pump(300);
    EXPECT_EQ(Bar->pos(), Place);
    EXPECT_EQ(AProbe.Cardinals(W, "_NET_WM_DESKTOP"), QList<long>({0xFFFFFFFFL}));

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
    ASSERT_TRUE(Child.waitForFinished(120000));
    const QString Output = QString::fromLocal8Bit(Child.readAll());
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
