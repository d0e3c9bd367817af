// The kelvor program's window as an X server sees it: an Xvfb of the test's own (no TCP, its
// socket in the test's network namespace), the program on it with the test's private home, the
// title read back with xdotool and xprop, and the display server going away under the running
// window while another station sends to it. As in the other program tests, the clock, the
// reserved-ports list and the sysctl drop-in are files of the test and pkexec refuses.

#include "tests/support/KelvorOnDisplay.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StationsFixture.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The title names the program once: Qt appends no application name to it.
TEST(KelvorWindow, TitleNamesTheProgramOnce)
{
    REQUIRE_TEST_NETNS();
    for (const char *Tool : {"Xvfb", "xdotool", "xprop"}) {
        if (QStandardPaths::findExecutable(Tool).isEmpty())
            GTEST_SKIP() << Tool << " is not installed";
    }
    TXvfbServer Server;
    QString Why;
    ASSERT_TRUE(Server.Start("1280x1024x24", Why)) << Why.toStdString();
    const QString Display = Server.Display();

    QTemporaryDir Sys;
    QProcess Kelvor;
    Kelvor.setProcessEnvironment(KelvorOnDisplay(Display, Sys));
    Kelvor.start(KELVOR_PROGRAM_BIN, QStringList());

    QString Window;
    WaitFor([&] {
        Window = RunOnDisplay(Display, "xdotool", {"search", "--onlyvisible", "--name", "Kelvor Vurorezo Vevu"})
                     .section('\n', 0, 0);
        return !Window.isEmpty();
    }, 30000);
    EXPECT_FALSE(Window.isEmpty()) << Kelvor.readAllStandardError().toStdString();
    const QString Props = RunOnDisplay(Display, "xprop", {"-id", Window, "_NET_WM_NAME", "WM_NAME"});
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
}

namespace {
class KelvorDisplayLost : public TStationsTest
{
};

// What a failure message tells of the program: running or how it ended, what it wrote, and the
// windows it shows (a question it waits on names itself there).
QString ProgramState(QProcess &AProgram, const QString &ADisplay)
{
    QString State = AProgram.state() == QProcess::NotRunning
                        ? QString("the program ended, exit code %1").arg(AProgram.exitCode())
                        : QString("the program runs");
    const QString Windows =
        RunOnDisplay(ADisplay, "xdotool", {"search", "--onlyvisible", "--name", ".", "getwindowname", "%@"});
    return State + "; its windows: [" + Windows.trimmed().replace('\n', " | ") + "]\nstdout: "
           + QString::fromLocal8Bit(AProgram.readAllStandardOutput())
           + "\nstderr: " + QString::fromLocal8Bit(AProgram.readAllStandardError());
}
}  // namespace

// The X server ends under the running window (SIGKILL, as when the display server dies) while a
// station sends to it: the program closes as on File > Quit, without a signal, and what it had
// receipted is in its store, its trust pin and identity as before.
TEST_F(KelvorDisplayLost, ClosesInOrderAndKeepsWhatItReceipted)
{
    if (!TXvfbServer::Installed())
        GTEST_SKIP() << "Xvfb is not installed";
    NEW_LAB_OR_SKIP(2);
    TXvfbServer Server;
    QString Why;
    ASSERT_TRUE(Server.Start("1280x1024x24", Why)) << Why.toStdString();

    // The window in lab host 0, with a home of its own (as the stations' homes are laid out).
    const QString Home = FTemp.filePath("kelvor/home");
    QTemporaryDir Sys;
    const QProcessEnvironment Env = KelvorOnDisplay(Server.Display(), Sys, Home);
    QProcess Kelvor;
    Kelvor.setProcessEnvironment(Env);
    const QStringList Enter = FLab->EnterHost(0);
    Kelvor.start(Enter.first(), Enter.mid(1) + QStringList{KELVOR_PROGRAM_BIN});
    ASSERT_TRUE(Kelvor.waitForStarted(10000));

    TStationSetup Setup;
    Setup.Name = "Sender";
    Setup.AnnounceSec = 2;
    QJsonObject SenderReady;
    TStationProcess *Sender = StartStation("sender", Setup, 1, &SenderReady);
    ASSERT_NE(Sender, nullptr);
    const QString SenderGuid = SenderReady.value("guid").toString();
    QJsonObject Peers;
    ASSERT_TRUE(Sender->WaitFor([](const QJsonObject &E) { return IsEvent(E, "peers") && !E.value("peers").toArray().isEmpty(); },
                                60000, &Peers))
        << ProgramState(Kelvor, Server.Display()).toStdString();
    const QString KelvorGuid = Peers.value("peers").toArray().first().toObject().value("guid").toString();

    // Messages every 100 ms; the display goes once several have been receipted, the sending
    // goes on until the window has ended.
    QSet<QString> Receipted;
    int Sent = 0;
    auto SendAndCount = [&](int AMs) {
        QElapsedTimer T;
        T.start();
        while (T.elapsed() < AMs && Kelvor.state() != QProcess::NotRunning) {
            Sender->Send(QString("send %1 message\\s%2").arg(KelvorGuid).arg(++Sent));
            TStationProcess::Pump(100);
        }
        for (const QJsonObject &E : Sender->Events())
            if (IsEvent(E, "delivered") && E.value("from").toString() == KelvorGuid)
                Receipted.insert(E.value("msgId").toString());
    };
    for (int Round = 0; Round < 100 && Receipted.size() < 5; ++Round)
        SendAndCount(300);
    ASSERT_GE(Receipted.size(), 5) << Kelvor.readAllStandardError().toStdString();
    Server.Kill();
    SendAndCount(20000);
    ASSERT_EQ(Kelvor.state(), QProcess::NotRunning) << "the window did not end without its display";
    const QString Stderr = QString::fromLocal8Bit(Kelvor.readAllStandardError());
    EXPECT_EQ(Kelvor.exitStatus(), QProcess::NormalExit) << Stderr.toStdString();
    EXPECT_EQ(Kelvor.exitCode(), 0) << Stderr.toStdString();
    EXPECT_TRUE(Stderr.contains("Kelvor: the display went away")) << Stderr.toStdString();
    SendAndCount(1000);  // receipts still on their way
    ASSERT_TRUE(Sender->Terminate());

    // The window's data read back by a station on its home and stored settings.
    TStationSetup Reader;
    Reader.Home = Home;
    Reader.Stored = true;
    QJsonObject ReaderReady;
    TStationProcess *Store = StartStation("reader", Reader, 0, &ReaderReady);
    ASSERT_NE(Store, nullptr);
    EXPECT_EQ(ReaderReady.value("guid").toString(), KelvorGuid);
    QJsonObject Reply;
    ASSERT_TRUE(Store->Ask("trust " + SenderGuid, "trust", Reply));
    EXPECT_EQ(Reply.value("pinned").toString(), SenderReady.value("fingerprint").toString());
    ASSERT_TRUE(Store->Ask("history " + SenderGuid, "history", Reply));
    QSet<QString> Stored;
    for (const QJsonValue &Row : Reply.value("rows").toArray())
        Stored.insert(Row.toObject().value("msgId").toString());
    for (const QString &Id : Receipted)
        EXPECT_TRUE(Stored.contains(Id)) << "receipted but not stored: " << Id.toStdString();
}
