// Two kelvor programs, each in a lab host with a home of its own and on an Xvfb of its own, the
// way two operators meet: A right-clicks B's row in its chat list and chooses "Help (take
// control)", B's operator allows control in the consent question, and the pointer moves, a
// click, wheel steps and keys given to A's viewer window reach a plain window on B's screen
// (kelvor-inputlog) at the right places and with the right keysyms. Everything on the screens
// goes through xdotool, as a person's hands would.

#include "ui/UUnaskedAsk.h"
#include "tests/support/KelvorOnDisplay.h"
#include "tests/support/StationsFixture.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbServer.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// One kelvor program on a screen of its own, inside a lab host.
struct TKelvorOnScreen
{
    TXvfbServer Xvfb;
    QTemporaryDir Sys;
    QProcess Program;

    ~TKelvorOnScreen()
    {
        if (Program.state() != QProcess::NotRunning) {
            Program.terminate();
            if (!Program.waitForFinished(15000)) {
                Program.kill();
                Program.waitForFinished(5000);
            }
        }
    }

    QString Display() const { return Xvfb.Display(); }

    // Starts the program as the station AName with its home at AHome.
    bool Start(const QString &AScreen, const QString &AHome, const QString &AName, const QStringList &AEnter,
               QString &AWhy)
    {
        if (!Xvfb.Start(AScreen, AWhy))
            return false;
        Program.setProcessEnvironment(KelvorOnDisplay(Display(), Sys, AHome));
        if (!QDir().mkpath(AHome + "/.config/Dravik IT") ||
            !WriteBytes(AHome + "/.config/Dravik IT/Kelvor.conf", "[General]\nDisplayName=" + AName.toUtf8() + "\n")) {
            AWhy = "the settings could not be written";
            return false;
        }
        Program.setProcessChannelMode(QProcess::MergedChannels);
        Program.start(AEnter.first(), AEnter.mid(1) + QStringList{KELVOR_PROGRAM_BIN});
        if (!Program.waitForStarted(10000)) {
            AWhy = "kelvor did not start: " + Program.errorString();
            return false;
        }
        return true;
    }

    // The first visible window whose title matches the pattern, waited for; empty when none came.
    QString WaitWindow(const QString &APattern, int AMs) const
    {
        QString Window;
        WaitFor([&] {
            Window = RunOnDisplay(Display(), "xdotool", {"search", "--onlyvisible", "--name", APattern})
                         .section('\n', 0, 0);
            return !Window.isEmpty();
        }, AMs);
        return Window;
    }

    // A window's place on the screen (no window manager: its own position is on the root).
    QRect Geometry(const QString &AWindow) const
    {
        QRect R;
        for (const QString &Line :
             RunOnDisplay(Display(), "xdotool", {"getwindowgeometry", "--shell", AWindow}).split('\n')) {
            const int V = Line.section('=', 1).toInt();
            if (Line.startsWith("X="))
                R.moveLeft(V);
            else if (Line.startsWith("Y="))
                R.moveTop(V);
            else if (Line.startsWith("WIDTH="))
                R.setWidth(V);
            else if (Line.startsWith("HEIGHT="))
                R.setHeight(V);
        }
        return R;
    }

    bool Xdo(const QStringList &AArgs) const
    {
        bool Ok = false;
        RunOnDisplay(Display(), "xdotool", AArgs, &Ok);
        return Ok;
    }

    QImage Grab() const
    {
        QProcess Import;
        Import.start("import", {"-display", Display(), "-window", "root", "png:-"});
        if (!Import.waitForFinished(30000) || Import.exitCode() != 0)
            return QImage();
        return QImage::fromData(Import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
    }

    QString Output() { return QString::fromLocal8Bit(Program.readAll()).right(4000); }
};

// The lines kelvor-inputlog printed, read as they come.
struct TInputLog
{
    QProcess Process;
    QStringList Lines;
    QByteArray Pending;

    ~TInputLog()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    void Read()
    {
        Pending += Process.readAllStandardOutput();
        int End;
        while ((End = int(Pending.indexOf('\n'))) >= 0) {
            Lines << QString::fromUtf8(Pending.left(End));
            Pending.remove(0, End + 1);
        }
    }
    // The first line from AFrom on that starts with APrefix.
    std::optional<QString> WaitLine(const QString &APrefix, int AFrom, int AMs)
    {
        std::optional<QString> Found;
        WaitFor([&] {
            Process.waitForReadyRead(50);
            Read();
            for (int I = AFrom; I < Lines.size() && !Found; ++I)
                if (Lines[I].startsWith(APrefix))
                    Found = Lines[I];
            return Found.has_value();
        }, AMs);
        return Found;
    }
    // The last pointer position printed so far.
    QPoint LastMotion()
    {
        Process.waitForReadyRead(50);
        Read();
        for (auto I = Lines.size() - 1; I >= 0; --I)
            if (Lines[I].startsWith("motion "))
                return QPoint(Lines[I].section(' ', 1, 1).toInt(), Lines[I].section(' ', 2, 2).toInt());
        return QPoint(-1, -1);
    }
};

// Bands of rows in which two grabs differ within ARect: top, bottom, leftmost and rightmost
// differing column.
QList<QRect> ChangedBands(const QImage &ABefore, const QImage &AAfter, const QRect &ARect)
{
    QList<QRect> Bands;
    if (ABefore.size() != AAfter.size())
        return Bands;
    const QRect Area = ARect & ABefore.rect();
    std::optional<QRect> Open;
    for (int Y = Area.top(); Y <= Area.bottom() + 1; ++Y) {
        int Left = -1, Right = -1;
        if (Y <= Area.bottom()) {
            const auto *B = reinterpret_cast<const QRgb *>(ABefore.constScanLine(Y));
            const auto *A = reinterpret_cast<const QRgb *>(AAfter.constScanLine(Y));
            for (int X = Area.left(); X <= Area.right(); ++X)
                if ((B[X] ^ A[X]) & 0xFFFFFF) {
                    if (Left < 0)
                        Left = X;
                    Right = X;
                }
        }
        if (Left >= 0) {
            if (!Open)
                Open = QRect(QPoint(Left, Y), QPoint(Right, Y));
            else
                *Open = Open->united(QRect(QPoint(Left, Y), QPoint(Right, Y)));
        } else if (Open) {
            Bands << *Open;
            Open.reset();
        }
    }
    return Bands;
}

class AssistPrograms : public TStationsTest
{
protected:
    // Ended before the lab (a member of the base): B first, so that A's viewer has closed by the
    // time A is asked to close.
    TKelvorOnScreen A, B;
    TInputLog Log;
    QString Viewer;
    QRect View;

    void SetUp() override
    {
        TStationsTest::SetUp();
        for (const char *Tool : {"Xvfb", "xdotool", "import"})
            if (QStandardPaths::findExecutable(Tool).isEmpty())
                GTEST_SKIP() << Tool << " is not installed";
    }

    // Both programs (B's screen AScreenB, covered by kelvor-inputlog with ALogged); A opens the
    // station menu on B's row of its chat list and chooses "Help (take control)", B's operator
    // allows control; returns once A's viewer window shows B's screen.
    void OpenControlSession(const QSize &AScreenB, bool ALogged)
    {
        // A first, so that B's row is what changes in A's chat list when B comes.
        QString Why;
        ASSERT_TRUE(A.Start("1280x1024x24", FTemp.filePath("alpha"), "Alpha", FLab->EnterHost(0), Why))
            << Why.toStdString();
        const QString MainA = A.WaitWindow("^Kelvor Vurorezo Vevu", 60000);
        ASSERT_FALSE(MainA.isEmpty()) << A.Output().toStdString();
        const QRect WinA = A.Geometry(MainA);
        ASSERT_GT(WinA.width(), 300);
        // The window as it stands alone, once two grabs a second apart agree (small changes that
        // go on, a clock or a caret, are no chat row and are passed over below).
        QImage Alone = A.Grab();
        WaitFor([&] {
            QThread::msleep(1000);
            const QImage Now = A.Grab();
            const bool Same = !Now.isNull() && Now == Alone;
            Alone = Now;
            return Same;
        }, 20000);
        ASSERT_FALSE(Alone.isNull()) << "A's screen cannot be grabbed";

        const QString ScreenB = QString("%1x%2x24").arg(AScreenB.width()).arg(AScreenB.height());
        ASSERT_TRUE(B.Start(ScreenB, FTemp.filePath("bravo"), "Bravo", FLab->EnterHost(1), Why)) << Why.toStdString();
        ASSERT_FALSE(B.WaitWindow("^Kelvor Vurorezo Vevu", 60000).isEmpty()) << B.Output().toStdString();
        if (ALogged) {
            QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
            Env.insert("DISPLAY", B.Display());
            Log.Process.setProcessEnvironment(Env);
            Log.Process.start(KELVOR_INPUTLOG_BIN,
                              {"0", "0", QString::number(AScreenB.width()), QString::number(AScreenB.height())});
            ASSERT_TRUE(Log.WaitLine("ready ", 0, 10000)) << "kelvor-inputlog did not show its window";
        }

        // B's row: the first band of A's window, as tall as a chat row, that was not there before.
        QRect Row;
        WaitFor([&] {
            for (const QRect &Band : ChangedBands(Alone, A.Grab(), WinA))
                if (Band.height() >= 30 && Band.width() >= 60) {
                    Row = Band;
                    return true;
                }
            QThread::msleep(500);
            return false;
        }, 60000);
        ASSERT_FALSE(Row.isEmpty()) << "B never appeared in A's chat list\n" << A.Output().toStdString();

        // The station menu on the row (low in the band, should the row above have changed too);
        // "Help Bravo (take control)..." is its second item. Its items wait for B's announcement of
        // remote assistance, so a menu that opened too early is closed and opened again.
        const QString Click[] = {QString::number(Row.center().x()), QString::number(Row.bottom() - 10)};
        QString Consent;
        for (int Try = 0; Try < 3 && Consent.isEmpty(); ++Try) {
            ASSERT_TRUE(A.Xdo({"mousemove", Click[0], Click[1]}));
            ASSERT_TRUE(A.Xdo({"click", "3"}));
            QThread::msleep(500);
            ASSERT_TRUE(A.Xdo({"key", "Down", "Down", "Return"}));
            // B's operator is asked.
            Consent = B.WaitWindow("^Kelvor Vurorezo Vevu - Quarn-Out$", 15000);
            if (Consent.isEmpty() && !A.WaitWindow("Quarn-Out - helping", 100).isEmpty())
                Consent = B.WaitWindow("^Kelvor Vurorezo Vevu - Quarn-Out$", 30000);  // asked, but slowly
            else if (Consent.isEmpty())
                A.Xdo({"key", "Escape"});
        }
        if (Consent.isEmpty()) {
            const QString Shot = QDir::temp().filePath("kelvor-assistprograms-a.png");
            A.Grab().save(Shot);
            FAIL() << "B was never asked; A's screen is in " << Shot.toStdString() << "\n" << A.Output().toStdString();
        }
        // B's operator reads it, then allows control with the consent question's own accelerator
        // (its buttons take keys once the keyboard has been still since it appeared).
        ASSERT_TRUE(B.Xdo({"windowfocus", Consent}));
        QThread::msleep(KeyboardStillMs + 500);
        ASSERT_TRUE(B.Xdo({"key", "alt+c"}));

        // The session runs: B's stop bar, A's viewer with B's screen in it (white under the log's
        // window; otherwise anything but black).
        ASSERT_FALSE(B.WaitWindow("^Quarn-Out$", 30000).isEmpty())
            << "B shows no stop bar\n" << B.Output().toStdString();
        Viewer = A.WaitWindow("^Kelvor Vurorezo Vevu - Quarn-Out - helping Bravo$", 30000);
        ASSERT_FALSE(Viewer.isEmpty()) << A.Output().toStdString();
        View = A.Geometry(Viewer);
        // Away from B's pointer (in the middle of its screen), and on B's window where there is no log.
        const QPoint Probe =
            View.topLeft() + (ALogged ? QPoint(200, 36 + 200) : QPoint(View.width() / 2 + 40, View.height() / 2 + 40));
        if (ALogged)
            Log.Process.write("raise\n");  // over B's window again, with the keyboard
        ASSERT_TRUE(WaitFor([&] {
            const QImage Shot = A.Grab();
            return !Shot.isNull() && (ALogged ? qGray(Shot.pixel(Probe)) > 200 : qGray(Shot.pixel(Probe)) > 0);
        }, 30000)) << "B's screen never showed in A's viewer";
    }
};

}  // namespace

TEST_F(AssistPrograms, OneProgramOperatesTheOtherFromTheChatList)
{
    NEW_LAB_OR_SKIP(2);
    // B's screen is the size of the viewer's picture area (1024 x 640 less the 36-pixel bar),
    // so that the fitted picture is shown one to one.
    OpenControlSession(QSize(1024, 604), true);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(A.Xdo({"windowfocus", Viewer}));

    // Pointer moves: one to one, where the viewer's picture area puts them.
    const QPoint Origin = View.topLeft() + QPoint(0, 36);
    const auto MoveTo = [&](QPoint APicture) {
        const QPoint On = Origin + APicture;
        EXPECT_TRUE(A.Xdo({"mousemove", QString::number(On.x()), QString::number(On.y())}));
        QPoint Got;
        WaitFor([&] { return (Got = Log.LastMotion()) != QPoint(-1, -1) && (Got - APicture).manhattanLength() <= 12; },
                10000);
        return Got;
    };
    const QPoint First = MoveTo({300, 250});
    EXPECT_LE((First - QPoint(300, 250)).manhattanLength(), 12) << First.x() << "," << First.y();
    const QPoint Second = MoveTo({500, 350});
    EXPECT_LE(std::abs(Second.x() - First.x() - 200), 2) << Second.x() << "," << Second.y();
    EXPECT_LE(std::abs(Second.y() - First.y() - 100), 2) << Second.x() << "," << Second.y();

    // A click there, then a wheel step up and one down.
    const int ClickFrom = int(Log.Lines.size());
    ASSERT_TRUE(A.Xdo({"click", "1"}));
    const std::optional<QString> Press = Log.WaitLine("press 1 ", ClickFrom, 10000);
    ASSERT_TRUE(Press) << Log.Lines.mid(ClickFrom).join(" | ").toStdString();
    EXPECT_EQ(*Press, QString("press 1 %1 %2").arg(Second.x()).arg(Second.y()));
    EXPECT_TRUE(Log.WaitLine("release 1 ", ClickFrom, 10000));
    const int WheelFrom = int(Log.Lines.size());
    ASSERT_TRUE(A.Xdo({"click", "4"}));
    EXPECT_TRUE(Log.WaitLine("press 4 ", WheelFrom, 10000)) << Log.Lines.mid(WheelFrom).join(" | ").toStdString();
    ASSERT_TRUE(A.Xdo({"click", "5"}));
    EXPECT_TRUE(Log.WaitLine("press 5 ", WheelFrom, 10000)) << Log.Lines.mid(WheelFrom).join(" | ").toStdString();
    // One notch each, at the pointer's place.
    const QStringList Wheel = Log.Lines.mid(WheelFrom).filter(QRegularExpression("^press [45] "));
    EXPECT_EQ(Wheel, QStringList({QString("press 4 %1 %2").arg(Second.x()).arg(Second.y()),
                                  QString("press 5 %1 %2").arg(Second.x()).arg(Second.y())}));

    // Keys, with the ones the window would otherwise keep for itself (Tab, Return, arrows).
    const int KeysFrom = int(Log.Lines.size());
    ASSERT_TRUE(
        A.Xdo({"key", "--delay", "60", "a", "shift+z", "Tab", "Return", "BackSpace", "Left", "F5", "Delete", "1"}));
    const QStringList Want = {"a", "Shift_L", "z", "Tab", "Return", "BackSpace", "Left", "F5", "Delete", "1"};
    QStringList Keys;
    WaitFor([&] {
        Log.WaitLine("key ", KeysFrom, 50);
        Keys.clear();
        for (int I = KeysFrom; I < Log.Lines.size(); ++I)
            if (Log.Lines[I].startsWith("key "))
                Keys << Log.Lines[I].section(' ', 1, 1);
        return Keys.size() >= Want.size();
    }, 15000);
    EXPECT_EQ(Keys, Want) << Log.Lines.mid(KeysFrom).join(" | ").toStdString();
    for (int I = KeysFrom; I < Log.Lines.size(); ++I) {
        if (Log.Lines[I].startsWith("key z ")) {
            EXPECT_TRUE(Log.Lines[I].section(' ', 2, 2).toUInt() & 1) << "z without Shift held";
        }
    }

    Log.Process.closeWriteChannel();
    Log.Process.waitForFinished(5000);
}

// Pictures to look at: A's viewer window over B's full-HD desktop in its three view modes, each
// chosen in the window's view list (saved only when KELVOR_SCREENSHOT_DIR names a folder).
TEST_F(AssistPrograms, ViewerModesScreenshot)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    if (Dir.isEmpty())
        GTEST_SKIP() << "pictures only: KELVOR_SCREENSHOT_DIR names no folder";
    NEW_LAB_OR_SKIP(2);
    OpenControlSession(QSize(1920, 1080), false);
    if (HasFatalFailure())
        return;
    const QPoint ViewList = View.topLeft() + QPoint(186 + 46, 18);
    const char *const Names[] = {"viewer-fit-smooth.png", "viewer-fit-sharp.png", "viewer-actual-size.png"};
    for (int Mode = 0; Mode < 3; ++Mode) {
        if (Mode > 0) {  // the list's next entry
            EXPECT_TRUE(A.Xdo({"mousemove", QString::number(ViewList.x()), QString::number(ViewList.y())}));
            EXPECT_TRUE(A.Xdo({"click", "1"}));
            QThread::msleep(500);
            EXPECT_TRUE(A.Xdo({"key", "Down", "Return"}));
        }
        QThread::msleep(1500);
        EXPECT_TRUE(A.Grab().copy(View).save(QDir(Dir).filePath(Names[Mode]))) << Names[Mode];
    }
}
