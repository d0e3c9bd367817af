// The kelvor program's window as an X server sees it: an Xvfb of the test's own (no TCP, its
// socket in the test's network namespace), the program on it with the test's private home, and
// the title read back with xdotool and xprop. As in the other program tests, the clock, the
// reserved-ports list and the sysctl drop-in are files of the test and pkexec refuses.

#include "tests/app/EntryHelpers.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/WaitFor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Runs an X client on ADisplay and returns what it printed, empty when it failed.
QString RunOn(const QString &ADisplay, const QString &AProgram, const QStringList &AArgs)
{
    QProcess P;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("DISPLAY", ADisplay);
    P.setProcessEnvironment(Env);
    P.start(AProgram, AArgs);
    if (!P.waitForFinished(10000) || P.exitCode() != 0)
        return QString();
    return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}
}  // namespace

// The title names the program once: Qt appends no application name to it.
TEST(KelvorWindow, TitleNamesTheProgramOnce)
{
    REQUIRE_TEST_NETNS();
    for (const char *Tool : {"Xvfb", "xdotool", "xprop"}) {
        if (QStandardPaths::findExecutable(Tool).isEmpty())
            GTEST_SKIP() << Tool << " is not installed";
    }
    QProcess Server;
    Server.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    while (!Server.canReadLine() && Server.waitForReadyRead(10000)) {
    }
    ASSERT_TRUE(Server.canReadLine()) << Server.readAllStandardError().toStdString();
    const QString Display = ":" + QString::fromLatin1(Server.readLine()).trimmed();

    QTemporaryDir Sys;
    ASSERT_TRUE(WriteScript(Sys.filePath("pkexec"), "exit 127"));
    ASSERT_TRUE(WriteBytes(Sys.filePath("clock"), "0\n"));
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.remove("WAYLAND_DISPLAY");
    Env.insert("DISPLAY", Display);
    Env.insert("QT_QPA_PLATFORM", "xcb");
    Env.insert("KELVOR_CLOCK_FILE", Sys.filePath("clock"));
    Env.insert("KELVOR_RESERVED_PORTS_FILE", Sys.filePath("ip_local_reserved_ports"));
    Env.insert("KELVOR_SYSCTL_DROPIN", Sys.filePath("sysctl.d/90-kelvor-reserved-ports.conf"));
    Env.insert("PATH", Sys.path() + ":" + Env.value("PATH"));
    QProcess Kelvor;
    Kelvor.setProcessEnvironment(Env);
    Kelvor.start(KELVOR_PROGRAM_BIN, QStringList());

    QString Window;
    WaitFor([&] {
        Window = RunOn(Display, "xdotool", {"search", "--onlyvisible", "--name", "Kelvor Vurorezo Vevu"})
                     .section('\n', 0, 0);
        return !Window.isEmpty();
    }, 30000);
    EXPECT_FALSE(Window.isEmpty()) << Kelvor.readAllStandardError().toStdString();
    const QString Props = RunOn(Display, "xprop", {"-id", Window, "_NET_WM_NAME", "WM_NAME"});
    const QStringList Lines = Props.split('\n');
    ASSERT_EQ(Lines.size(), 2) << Props.toStdString();
    for (const QString &Line : Lines) {
        EXPECT_EQ(Line.count("Kelvor"), 1) << Line.toStdString();
        EXPECT_TRUE(Line.contains("= \"Kelvor Vurorezo Vevu ")) << Line.toStdString();
        EXPECT_FALSE(Line.contains(QChar(0x2014))) << Line.toStdString();  // Qt's separator
    }

    Kelvor.terminate();
    EXPECT_TRUE(Kelvor.waitForFinished(20000));
    EXPECT_EQ(Kelvor.exitCode(), 0) << Kelvor.readAllStandardError().toStdString();
    Server.terminate();
    Server.waitForFinished(10000);
}
