// A request from a kelvor-station process reaching the main window's consent question: the
// station runs in lab host 1, and this test program once more in host 0, where it builds the
// window, allows the first request with "&Allow" and refuses the second with Enter.

#include "window/Unit1.h"

#include "assist/UQuarnConsentDlg.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WindowInLab.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(AssistWindowLab, AStationsRequestIsAskedAndAllowedInTheWindow)
{
    REQUIRE_TEST_NETNS();
    TWindowInLab InLab;
    QString Why;
    if (!InLab.Start("alpha", {}, "AssistWindowInLab.*", "KELVOR_ASSIST_WINDOW_IN_LAB", Why)) {
        if (InLab.Unsupported)
            GTEST_SKIP() << Why.toStdString();
        FAIL() << Why.toStdString();
    }
    TStationProcess &Alpha = *InLab.Station;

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

    int Code = -1;
    const QString Output = InLab.Finish(60000, Code);
    EXPECT_EQ(Code, 0) << Output.toStdString();
    EXPECT_TRUE(Output.contains("[       OK ] AssistWindowInLab.AllowsTheRequest")) << Output.toStdString();
}

// The window's half of the test above, run only inside lab host 0.
TEST(AssistWindowInLab, AllowsTheRequest)
{
    if (qEnvironmentVariable("KELVOR_ASSIST_WINDOW_IN_LAB") != "1")
        GTEST_SKIP() << "runs inside AssistWindowLab.AStationsRequestIsAskedAndAllowedInTheWindow";
    // Ready before the window: the station may ask as soon as the engine runs.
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
    auto Form = MakeMainWindow();
    ASSERT_TRUE(WaitFor([&] { return Answers.Answered() == 2; }, 50000)) << Form->memLog->toPlainText().toStdString();
    EXPECT_TRUE(Asked.startsWith("alpha asks to watch your screen.")) << Asked.toStdString();
    EXPECT_TRUE(DenyFocused);
    Pump(1500);  // the answer goes out
    Form->close();
}
