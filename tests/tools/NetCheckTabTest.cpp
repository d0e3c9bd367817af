// The Network check tab of the main window offscreen, around a real station in the test's
// namespace, the firewall check a minute after start (through a stand-in nft) and the firewall
// dialog with its rule removal through a stand-in pkexec.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/ULockScreen.h"
#include "app/USettingsDlg.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WaitFor.h"
#include "tests/support/ScriptFiles.h"
#include "tools/UFirewallDlg.h"
#include "tools/UNetCheck.h"
#include "tools/UNetCheckView.h"
#include "ui/ULocalTabs.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs the windows in the test process: a click handler or timer starts the work, and WaitFor
// turns the event loop until the result is in. The tab tests follow a run through View and
// Finished, the timer tests read the log panel, and the dialog tests hand TFirewallForm rulesets
// through a reader callback. Scripts take the place of the system programs, nft by KELVOR_NFT and
// pkexec by PATH. Those variables belong to the whole process, so they have to be set before the
// read or click that uses them and put back afterwards.
TNetCheckView *View(TForm1 &AForm)
{
    return AForm.ToolsPart().NetCheckView();
}

// Asks the tools part and the tab, so a wait ends when the run is gone and its button can be
// pressed again. The view is tested for null before its button is touched, because there is no tab
// until a check has been started.
bool Finished(TForm1 &AForm)
{
    return !AForm.ToolsPart().RunningNetCheck() && View(AForm) && View(AForm)->FBtnRun->isEnabled();
}

TEST(NetCheckTab, RunAlreadyRunningFinishedAndCopyAll)
{
    auto Form = MakeMainWindow();
    Form->miNetCheckClick();
    TNetCheckView *Tab = View(*Form);
    ASSERT_TRUE(Tab);
    EXPECT_EQ(Form->LocalTabs()->ViewKey(), LocalNetCheckKey);
    ASSERT_TRUE(Form->ToolsPart().RunningNetCheck());
    EXPECT_FALSE(Tab->FBtnRun->isEnabled());
    EXPECT_EQ(Tab->FLblState->text(), "Checking... this takes a little while.");
    // A second start leaves the run alone.
    TNetCheck *Running = Form->ToolsPart().RunningNetCheck();
    Form->miNetCheckClick();
    // The same pointer shows that the second click neither replaced nor restarted the run; its
    // notice goes into the memo of the run in progress.
    EXPECT_EQ(Form->ToolsPart().RunningNetCheck(), Running);
    EXPECT_TRUE(Tab->FMemo->toPlainText().contains("Network check: already running."));

    ASSERT_TRUE(WaitFor([&] { return Finished(*Form); }, 60000));
    EXPECT_TRUE(QRegularExpression("^Finished \\d\\d:\\d\\d:\\d\\d\\.$").match(Tab->FLblState->text()).hasMatch())
        << Tab->FLblState->text().toStdString();
    const QStringList Lines = Tab->FMemo->toPlainText().split('\n');
    EXPECT_TRUE(QRegularExpression("^=== Network check started \\d\\d:\\d\\d:\\d\\d ===$").match(Lines.first()).hasMatch());
    EXPECT_EQ(Lines.last(), "=== Network check finished ===");
    EXPECT_FALSE(Lines.filter("NETCHECK --- Result").isEmpty());
    EXPECT_FALSE(Lines.filter("NETCHECK --- Firewall").isEmpty());

    Tab->FBtnCopy->click();
    // The memo's plain text has no line break after the last line; the copy adds one.
    EXPECT_EQ(QApplication::clipboard()->text(), Lines.join('\n') + '\n');

    // Run again starts a fresh run in the same tab.
    Tab->FBtnRun->click();
    EXPECT_TRUE(Form->ToolsPart().RunningNetCheck());
    // The notice from the second click above was in this memo, so its absence shows that a new run
    // clears the old text.
    EXPECT_FALSE(Tab->FMemo->toPlainText().contains("already running"));
    // Lets the second run end before the window is destroyed with the test.
    ASSERT_TRUE(WaitFor([&] { return Finished(*Form); }, 60000));
}

TEST(NetCheckTab, NothingWhileLocked)
{
    auto Form = MakeMainWindow();
    Form->Core().AppliedSettings().LockMode = lmPin;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    Form->miNetCheckClick();
    // A locked window must refuse at the start: a view, a run or a tab left behind would come to
    // light after unlocking.
    EXPECT_FALSE(View(*Form));
    EXPECT_FALSE(Form->ToolsPart().RunningNetCheck());
    EXPECT_FALSE(Form->LocalTabs()->LocalViewExists(LocalNetCheckKey));
    Form->LockUnlocked();
    Form->Core().AppliedSettings().LockMode = lmOff;
}

TEST(NetCheckTab, ClosingTheWindowStopsARunningCheck)
{
    auto Form = MakeMainWindow();
    Form->miNetCheckClick();
    ASSERT_TRUE(Form->ToolsPart().RunningNetCheck());
    Form->close();
    // Checked without a turn of the event loop in between, so close() itself has to stop the run.
    // Form still owns the window during the wait that follows.
    EXPECT_FALSE(Form->ToolsPart().RunningNetCheck());
    QTest::qWait(100);  // queued lines of the stopped run are dropped, not run on freed memory
}

TEST(FirewallTimer, NftIsReadOffTheMainThread)
{
    QTemporaryDir Dir;
    const QString Nft = Dir.filePath("nft");
    // Two seconds are long enough to tell a blocked main thread from a slow one; the empty ruleset
    // then blocks nothing and leads to the "allowed in" line.
    ASSERT_TRUE(WriteScript(Nft, "sleep 2\necho '{\"nftables\": []}'"));
    qputenv("KELVOR_NFT", Nft.toLocal8Bit());
    auto Form = MakeMainWindow();
    ASSERT_TRUE(Form->ToolsPart().FirewallTimer());
    const QString Allowed =
        QString("Firewall: UDP %1 and TCP %2 are allowed in.").arg(DiscoveryPort()).arg(Form->Core().Engine()->TcpPort());
    QElapsedTimer Clock;
    Clock.start();
    Form->ToolsPart().FirewallTimer()->start(0);  // as if the minute had passed
    // The event loop keeps turning while nft sleeps: no gap between turns near its 2 s.
    qint64 Last = 0, LongestGap = 0;
    // The condition doubles as a probe: it is called between turns of the event loop and keeps the
    // longest time between two calls. A read on the main thread would show up as one gap of about
    // 2000 ms, well over the limit of 1000.
    const bool Logged = WaitFor(
        [&] {
            LongestGap = std::max(LongestGap, Clock.elapsed() - Last);
            Last = Clock.elapsed();
            return NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().contains(Allowed);
        },
        20000);
    // Unset before the assertions, because a failing ASSERT leaves the test at once and would pass
    // the script's path on to later tests.
    qunsetenv("KELVOR_NFT");
    ASSERT_TRUE(Logged) << NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().toStdString();
    EXPECT_GE(Clock.elapsed(), 2000);  // the stand-in's answer
    EXPECT_LT(LongestGap, 1000);
}

TEST(FirewallTimer, ABlockingRulesetShowsTheDialogOnceFromTheSameRead)
{
    QTemporaryDir Dir;
    const QString Nft = Dir.filePath("nft"), Runs = Dir.filePath("runs");
    // A chain with policy drop and no rules: nothing lets either port in, so the discovery port is
    // reported first.
    const char *DropAll = "{\"nftables\": [{\"chain\": {\"family\": \"inet\", \"table\": \"t\", \"name\": \"input\", "
                          "\"type\": \"filter\", \"hook\": \"input\", \"prio\": 0, \"policy\": \"drop\"}}]}";
    // Each call appends a line to the runs file, so its line count is the number of times nft was
    // read.
    ASSERT_TRUE(WriteScript(Nft, "echo run >> " + Runs + "\necho '" + DropAll + "'"));
    qputenv("KELVOR_NFT", Nft.toLocal8Bit());
    auto Form = MakeMainWindow();
    // The dialog comes when the worker's result is in; answered from inside its own loop.
    QStringList Shown;
    QTimer Answer;
    // A modal dialog runs its own event loop and holds up the code that opened it, so a timer has
    // to answer it. The cast passes over other modal windows and the ticks when none is open.
    QObject::connect(&Answer, &QTimer::timeout, [&Shown] {
        if (auto *Dialog = dynamic_cast<TFirewallForm *>(QApplication::activeModalWidget())) {
            Shown << Dialog->memFindings->toPlainText();
            Dialog->done(QDialog::Accepted);
        }
    });
    Answer.start(20);
    Form->ToolsPart().FirewallTimer()->start(0);
    // Waits until the dialog is gone, not just answered, so that the count on the next line covers
    // its whole life.
    const bool Closed = WaitFor([&] { return !Shown.isEmpty() && !QApplication::activeModalWidget(); }, 20000);
    const qsizetype RunsAtClose = FileLines(Runs).size();
    Form->ToolsPart().RunFirewallCheck();  // a second check logs, but shows no second dialog
    const QPlainTextEdit *LogPanel = NamedChild<QPlainTextEdit>(*Form, "memLog");
    // Two such lines mean that both checks have logged, one line each.
    const bool Again = WaitFor([&] { return LogPanel->toPlainText().count("Firewall: UDP port") == 2; }, 20000);
    // Ten periods of the answer timer: a second dialog that came late would still be caught and
    // make Shown two entries long.
    Pump(200);
    qunsetenv("KELVOR_NFT");
    ASSERT_TRUE(Closed);
    ASSERT_TRUE(Again) << NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().toStdString();
    EXPECT_EQ(RunsAtClose, 1);  // the dialog showed the timer's read, not one of its own
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown.first().startsWith(QString("UDP port %1 (discovery) is blocked").arg(DiscoveryPort())))
        << Shown.first().toStdString();
    EXPECT_EQ(FileLines(Runs).size(), 2);
}

// A ruleset with %1 for the table name; one arg() call fills both places. The chain accepts by
// default and its one rule drops TCP 51501, so the UDP port stays open and the finding can be
// traced to handle 4.
const char *SandboxRuleset =
    "{\"nftables\": [{\"chain\": {\"family\": \"inet\", \"table\": \"%1\", \"name\": \"input\", \"type\": \"filter\","
    " \"hook\": \"input\", \"prio\": 0, \"policy\": \"accept\"}}, {\"rule\": {\"family\": \"inet\", \"table\": \"%1\","
    " \"chain\": \"input\", \"handle\": 4, \"comment\": \"codex_sandbox\", \"expr\": [{\"match\": {\"op\": \"==\","
    " \"left\": {\"payload\": {\"protocol\": \"tcp\", \"field\": \"dport\"}}, \"right\": 51501}}, {\"drop\": null}]}}]}";

TEST(FirewallDialog, SandboxRuleOfferedOnlyWithASafeName)
{
    int Reads = 0;
    QString Json = QString(SandboxRuleset).arg("t");
    // The constructor calls the reader itself, which is why Reads is already 1 below and the text
    // passed in gives way to the result of that read.
    TFirewallForm Dialog(nullptr, {"given finding"}, 51500, 51501, [&](int U, int T) {
        ++Reads;
        return CheckFirewallRuleset(Json, U, T);
    });
    EXPECT_EQ(Reads, 1);
    EXPECT_TRUE(Dialog.memFindings->toPlainText().startsWith("TCP port 51501 (messages and files) is blocked"));
    // isHidden() and not isVisible(): the dialog is never shown here, and the children of an
    // unshown window do not count as visible whatever their own state.
    EXPECT_FALSE(Dialog.btnDisableRule->isHidden());
    EXPECT_TRUE(Dialog.btnNetSettings->isHidden());
    EXPECT_TRUE(Dialog.lblRemedy->text().contains("a coding agent's sandbox"));
    EXPECT_FALSE(Dialog.lblRemedy->text().contains("Codex"));

    // A table name with a blank: recognised, never offered.
    Json = QString(SandboxRuleset).arg("t x");
    // ShowCheck takes a finished result and redraws findings, remedy and buttons, so one dialog
    // can go through several rulesets in turn.
    Dialog.ShowCheck(CheckFirewallRuleset(Json, 51500, 51501));
    EXPECT_TRUE(Dialog.btnDisableRule->isHidden());
    EXPECT_TRUE(Dialog.lblRemedy->text().startsWith("Ask an administrator"));

    Json = "{\"nftables\": []}";
    Dialog.ShowCheck(CheckFirewallRuleset(Json, 51500, 51501));
    EXPECT_EQ(Dialog.lblRemedy->text(), "Nothing more to do.");
    EXPECT_TRUE(Dialog.memFindings->toPlainText().startsWith("The firewall no longer blocks UDP port 51500"));
}

TEST(FirewallDialog, RemovalThroughPkexecAndItsRefusal)
{
    QTemporaryDir Dir;
    const QString Fake = Dir.filePath("pkexec"), Args = Dir.filePath("args");
    // Writes down its arguments and ends with the code found in the environment, so the same
    // script can play a refusal and a success.
    ASSERT_TRUE(WriteScript(Fake, "echo \"$@\" > " + Args + "\nexit $FAKE_PKEXEC_CODE"));
    const QByteArray OldPath = qgetenv("PATH");
    // Put in front, so the search for pkexec meets the script before the system's own program.
    qputenv("PATH", Dir.path().toLocal8Bit() + ":" + OldPath);
    // This path is not run here; it becomes the program handed to pkexec, as the recorded
    // arguments show further down.
    qputenv("KELVOR_NFT", "/usr/sbin/nft");

    int Reads = 0;
    QString Json = QString(SandboxRuleset).arg("t");
    // The reader holds Json by reference: changing the string later changes what the next read
    // finds.
    TFirewallForm Dialog(nullptr, {}, 51500, 51501, [&](int U, int T) {
        ++Reads;
        return CheckFirewallRuleset(Json, U, T);
    });
    QStringList Log, Informed;
    Dialog.OnLog = [&](const QString &L) { Log << L; };
    // Both hooks replace message boxes, which would otherwise wait for an operator.
    Dialog.FAsk = [](const QString &) { return true; };
    Dialog.FInform = [&](const QString &T) { Informed << T; };

    // pkexec ends with 126 when the prompt is dismissed, which has to be told apart from a removal
    // that was tried.
    qputenv("FAKE_PKEXEC_CODE", "126");
    Dialog.btnDisableRuleClick();
    EXPECT_EQ(Reads, 1);  // no re-read after a refusal
    EXPECT_EQ(Log, QStringList({"Firewall: the rule \"inet t input handle 4 (\"codex_sandbox\")\" was not removed: the "
                                "operator declined the administrator prompt."}));
    EXPECT_EQ(Informed, QStringList({"The administrator prompt was declined, so the rule is unchanged."}));

    qputenv("FAKE_PKEXEC_CODE", "0");
    Json = "{\"nftables\": []}";  // the rule is gone when read again
    Dialog.btnDisableRuleClick();
    // One read by the constructor and one after the successful removal; the dialog believes the
    // new read, not the exit code alone.
    EXPECT_EQ(Reads, 2);
    EXPECT_TRUE(Log.last().endsWith("was removed at the operator's request.")) << Log.last().toStdString();
    QFile Seen(Args);
    ASSERT_TRUE(Seen.open(QIODevice::ReadOnly));
    // The rule is addressed by family, table, chain and handle, since nft deletes a rule by its
    // handle and not by its comment. The trim takes off the line break from echo.
    EXPECT_EQ(Seen.readAll().trimmed(), "/usr/sbin/nft delete rule inet t input handle 4");
    EXPECT_TRUE(Dialog.btnDisableRule->isHidden());
    EXPECT_EQ(Dialog.lblRemedy->text(), "Nothing more to do.");

    qputenv("PATH", OldPath);
    qunsetenv("KELVOR_NFT");
    qunsetenv("FAKE_PKEXEC_CODE");
}

TEST(FirewallDialog, RemovalWaitsForPkexecWithTheEventLoopTurning)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(WriteScript(Dir.filePath("pkexec"), "sleep 1\nexit 0"));
    const QByteArray OldPath = qgetenv("PATH");
    // The old path has to stay behind the new folder, because the script itself calls sleep.
    qputenv("PATH", Dir.path().toLocal8Bit() + ":" + OldPath);
    qputenv("KELVOR_NFT", "/usr/sbin/nft");
    QString Json = QString(SandboxRuleset).arg("t");
    TFirewallForm Dialog(nullptr, {}, 51500, 51501, [&](int U, int T) { return CheckFirewallRuleset(Json, U, T); });
    QStringList Log;
    Dialog.OnLog = [&](const QString &L) { Log << L; };
    Dialog.FAsk = [](const QString &) { return true; };
    // Changed after the constructor and before the click: the first read must find the rule for it
    // to be offered, the second must find it gone.
    Json = "{\"nftables\": []}";
    // A timer of the main thread, as the station's are: it keeps firing while pkexec waits.
    int Ticks = 0;
    QTimer Tick;
    QObject::connect(&Tick, &QTimer::timeout, [&Ticks] { ++Ticks; });
    Tick.start(20);
    Dialog.btnDisableRuleClick();
    // Taken as soon as the handler returns, so it counts ticks during the wait for pkexec. One
    // second at 20 ms gives about 50; ten leaves room for a busy machine, while a blocking wait
    // would give none.
    const int TicksDuring = Ticks;
    qputenv("PATH", OldPath);
    qunsetenv("KELVOR_NFT");
    EXPECT_GE(TicksDuring, 10);
    ASSERT_FALSE(Log.isEmpty());
    EXPECT_TRUE(Log.last().endsWith("was removed at the operator's request.")) << Log.last().toStdString();
    EXPECT_EQ(Dialog.lblRemedy->text(), "Nothing more to do.");
}

TEST(NetCheckTab, Screenshot)
{
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        Form->miNetCheckClick();
        ASSERT_TRUE(WaitFor([&] { return Finished(*Form); }, 60000));
        Screenshot(Form.get(), QString("netcheck-tab-%1x%2.png").arg(Size.width()).arg(Size.height()));
        const QString Json = QString(SandboxRuleset).arg("t");
        // The dialog is a local object with the window as its parent. Declared after Form, it is
        // destroyed first and leaves the parent's child list; the other way round, the window
        // would delete an object on the stack.
        TFirewallForm Dialog(Form.get(), {}, 51500, 51501,
                             [&](int U, int T) { return CheckFirewallRuleset(Json, U, T); });
        // show() returns at once, so the picture can be taken; exec() would wait here for an
        // answer.
        Dialog.show();
        Screenshot(&Dialog, QString("firewall-dialog-%1x%2.png").arg(Size.width()).arg(Size.height()));
    }
}

}  // namespace
