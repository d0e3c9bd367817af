// A request from a kelvor-station process reaching the main window's consent question: the
// station runs in lab host 1, and this test program once more in host 0, where it builds the
// window, allows the first request with "&Allow" and refuses the second with Enter.

#include "window/Unit1.h"

#include "assist/UQuarnConsentDlg.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/NetLab.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StationProcess.h"
#include "tests/support/WaitFor.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(AssistWindowLab, AStationsRequestIsAskedAndAllowedInTheWindow)
{
    REQUIRE_TEST_NETNS();
    TNetLab Lab;
    QString Why;
    if (!Lab.Create(2, Why)) {
        if (Lab.Unsupported())
            GTEST_SKIP() << Why.toStdString();
        FAIL() << Why.toStdString();
    }
    QTemporaryDir Temp;
    TStationSetup Setup;
    Setup.Home = Temp.filePath("alpha/home");
    Setup.DataDir = Temp.filePath("alpha/data");
    Setup.Name = "alpha";
    Setup.AnnounceSec = 2;
    TStationProcess Alpha("alpha");
    ASSERT_TRUE(Alpha.Start(Setup, Why, Lab.EnterHost(1))) << Why.toStdString();
    ASSERT_TRUE(Alpha.WaitForReady());

    QStringList Args = Lab.EnterHost(0);
    const QString Program = Args.takeFirst();
    Args << QCoreApplication::applicationFilePath() << "--gtest_filter=AssistWindowInLab.*";
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("KELVOR_TEST_NETNS", "1");  // already in a namespace of its own
    Env.insert("KELVOR_ASSIST_WINDOW_IN_LAB", "1");
    QProcess Child;
    Child.setProcessEnvironment(Env);
    Child.setProcessChannelMode(QProcess::MergedChannels);
    Child.start(Program, Args);

    // The window's station, once it announces remote assistance.
    QString Window;
    const qint64 Until = TStationProcess::Now() + 40000;
    while (Window.isEmpty() && TStationProcess::Now() < Until) {
        QJsonObject Peers;
        ASSERT_TRUE(Alpha.Ask("peers", "peers", Peers));
        for (const QJsonValue &Peer : Peers["peers"].toArray())
            if (Peer["canQuarnOut"].toBool())
                Window = Peer["guid"].toString();
        if (Window.isEmpty())
            TStationProcess::Pump(300);
    }
    ASSERT_FALSE(Window.isEmpty());
    const int From = Alpha.EventCount();
    Alpha.Send("ra-view " + Window + " view");
    QJsonObject End;
    EXPECT_TRUE(Alpha.WaitFor([](const QJsonObject &E) { return E["event"].toString() == "raAnswered"; }, 40000, &End,
                              From));
    EXPECT_TRUE(End["ok"].toBool());

    // The second request: Enter on the fresh dialog refuses it.
    const int Again = Alpha.EventCount();
    Alpha.Send("ra-view " + Window + " view");
    EXPECT_TRUE(Alpha.WaitFor([](const QJsonObject &E) { return E["event"].toString() == "raAnswered"; }, 40000, &End,
                              Again));
    EXPECT_FALSE(End["ok"].toBool());
    QStringList Statuses;
    for (int I = Again; I < Alpha.EventCount(); ++I)
        if (Alpha.Events()[I]["event"].toString() == "raStatus")
            Statuses << Alpha.Events()[I]["text"].toString();
    EXPECT_TRUE(Statuses.join(" | ").contains(QuarnWhyDenied)) << Statuses.join(" | ").toStdString();

    ASSERT_TRUE(Child.waitForFinished(60000));
    const QString Output = QString::fromLocal8Bit(Child.readAll());
    EXPECT_EQ(Child.exitCode(), 0) << Output.toStdString();
    EXPECT_TRUE(Output.contains("[       OK ] AssistWindowInLab.AllowsTheRequest")) << Output.toStdString();
}

// The window's half of the test above, run only inside lab host 0.
TEST(AssistWindowInLab, AllowsTheRequest)
{
    if (qEnvironmentVariable("KELVOR_ASSIST_WINDOW_IN_LAB") != "1")
        GTEST_SKIP() << "runs inside AssistWindowLab.AStationsRequestIsAskedAndAllowedInTheWindow";
    auto Form = MakeMainWindow();
    QString Asked;
    bool DenyFocused = false;
    TModalAnswers Answers({[&](QDialog *ABox) {
                               auto *Consent = dynamic_cast<TQuarnConsentForm *>(ABox);
                               ASSERT_NE(Consent, nullptr);
                               Asked = Consent->lblText->text();
                               DenyFocused = Consent->focusWidget() == Consent->btnDeny;
                               Consent->btnView->click();
                           },
                           [](QDialog *ABox) { QTest::keyClick(ABox->focusWidget(), Qt::Key_Return); }});
    ASSERT_TRUE(WaitFor([&] { return Answers.Answered() == 2; }, 50000)) << Form->memLog->toPlainText().toStdString();
    EXPECT_TRUE(Asked.startsWith("alpha asks to watch your screen.")) << Asked.toStdString();
    EXPECT_TRUE(DenyFocused);
    Pump(1500);  // the answer goes out
    Form->close();
}
