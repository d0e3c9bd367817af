// A request from a kelvor-station process reaching the main window's consent question: the
// station runs in lab host 1, and this test program once more in host 0, where it builds the
// window, allows the first request with "&Allow" and refuses the second with Enter. And the
// whole of a served session with the window on an Xvfb of its own: the question left to its
// countdown, an allowed session whose pictures match the window's screen, the stop bar at the
// top centre with END, and "View only" in a control session.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "assist/UQuarnConsentDlg.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WindowInLab.h"
#include "tests/support/XvfbServer.h"
#include "assist/UQuarnStopBar.h"
#ifdef KELVOR_ASSIST_X11
#include "platform/x11desk.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTimer>

#include <cmath>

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

    // The second request, after alpha ended the first: Enter refuses it (the window presses it on
    // the fresh dialog, where it answers nothing, and again once the dialog takes keys).
    // The window's station may still serve the first session for a moment after alpha ended it;
    // such a request is turned away without a dialog, and asked again.
    QJsonObject Stopped;
    ASSERT_TRUE(Alpha.Ask("ra-stop", "raStopped", Stopped));
    QStringList Statuses;
    const qint64 SecondUntil = TStationProcess::Now() + 40000;
    for (;;) {
        const int Again = Alpha.EventCount();
        Alpha.Send("ra-view " + Window + " view");
        EXPECT_TRUE(Alpha.WaitFor([](const QJsonObject &E) { return E["event"].toString() == "raAnswered"; }, 40000,
                                  &End, Again));
        Statuses.clear();
        for (int I = Again; I < Alpha.EventCount(); ++I)
            if (Alpha.Events()[I]["event"].toString() == "raStatus")
                Statuses << Alpha.Events()[I]["text"].toString();
        if (!Statuses.join(" | ").contains(QuarnWhyBusy) || TStationProcess::Now() > SecondUntil)
            break;
        TStationProcess::Pump(500);
    }
    EXPECT_FALSE(End["ok"].toBool());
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
                               // Its buttons take keys and clicks once the keyboard has been still.
                               ASSERT_TRUE(WaitFor([&] { return Consent->btnDeny->isEnabled(); }, 5000));
                               DenyFocused = Consent->focusWidget() == Consent->btnDeny;
                               Consent->btnView->click();
                           },
                           [](QDialog *ABox) {
                               auto *Consent = dynamic_cast<TQuarnConsentForm *>(ABox);
                               ASSERT_NE(Consent, nullptr);
                               // Enter on the fresh dialog answers nothing; once it takes keys, it refuses.
                               QTest::keyClick(ABox->focusWidget() ? ABox->focusWidget() : ABox, Qt::Key_Return);
                               ASSERT_TRUE(ABox->isVisible());
                               ASSERT_TRUE(WaitFor([&] { return Consent->btnDeny->isEnabled(); }, 5000));
                               QTest::keyClick(ABox->focusWidget(), Qt::Key_Return);
                           }});
    auto Form = MakeMainWindow();
    ASSERT_TRUE(WaitFor([&] { return Answers.Answered() == 2; }, 50000))
        << NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().toStdString();
    EXPECT_TRUE(Asked.startsWith("alpha asks to watch your screen.")) << Asked.toStdString();
    EXPECT_TRUE(DenyFocused);
    Pump(1500);  // the answer goes out
    Form->close();
}

namespace {

// The two runs of the demonstration meet through marks: empty files in a folder both see.
void Mark(const QString &ADir, const QString &AName)
{
    QFile File(ADir + '/' + AName);
    EXPECT_TRUE(File.open(QIODevice::WriteOnly)) << AName.toStdString();
}

bool Marked(const QString &ADir, const QString &AName)
{
    return QFileInfo::exists(ADir + '/' + AName);
}

// The station's side waits for a mark of the window's run, reading the station meanwhile.
bool WaitForMark(const QString &ADir, const QString &AName, int AMs)
{
    const qint64 Until = TStationProcess::Now() + AMs;
    while (!Marked(ADir, AName)) {
        if (TStationProcess::Now() > Until)
            return false;
        TStationProcess::Pump(100);
    }
    return true;
}

// The whole screen of an X display, as the operator would see it (no pointer).
QImage GrabDisplay(const QString &ADisplay, const QString &APath)
{
    QProcess Import;
    Import.start("import", {"-display", ADisplay, "-window", "root", APath});
    if (!Import.waitForFinished(30000) || Import.exitCode() != 0)
        return QImage();
    return QImage(APath).convertToFormat(QImage::Format_RGB32);
}

// Peak signal-to-noise ratio of two pictures of one size, over the three colours.
double Psnr(const QImage &AGot, const QImage &AWant)
{
    const QImage Got = AGot.convertToFormat(QImage::Format_RGB32), Want = AWant.convertToFormat(QImage::Format_RGB32);
    double Sq = 0;
    for (int Y = 0; Y < Want.height(); ++Y) {
        const auto *G = reinterpret_cast<const QRgb *>(Got.constScanLine(Y));
        const auto *W = reinterpret_cast<const QRgb *>(Want.constScanLine(Y));
        for (int X = 0; X < Want.width(); ++X)
            for (const int Shift : {0, 8, 16}) {
                const int D = int((G[X] >> Shift) & 0xFF) - int((W[X] >> Shift) & 0xFF);
                Sq += D * D;
            }
    }
    const double Mean = Sq / (double(Want.width()) * Want.height() * 3);
    return 10 * std::log10(255.0 * 255.0 / std::max(Mean, 1e-9));
}

bool IsRaEvent(const QJsonObject &AEvent, const char *AName)
{
    return AEvent["event"].toString() == QLatin1String(AName);
}

// The raStatus texts of the station's viewer from event AFrom on.
QStringList StatusesSince(const TStationProcess &AStation, int AFrom)
{
    QStringList Texts;
    for (int I = AFrom; I < AStation.EventCount(); ++I)
        if (IsRaEvent(AStation.Events()[I], "raStatus"))
            Texts << AStation.Events()[I]["text"].toString();
    return Texts;
}

const QSize DemoScreen(1280, 1024);
const QColor StopBarRed(176, 32, 32);

}  // namespace

// A (kelvor-station, lab host 1) and the main window B (lab host 0, on an Xvfb of its own): A's
// first request goes unanswered and is refused after the real 30 s countdown; the second,
// allowed with "&Allow", shows B's screen to A and the stop bar at the top centre of B's screen,
// whose END ends A's session; in a control session "View only" leaves A watching.
TEST(AssistWindowLab, AServedSessionFromConsentToTheStopBar)
{
    REQUIRE_TEST_NETNS();
    if (!TXvfbServer::Installed())
        GTEST_SKIP() << "Xvfb is not installed";
#ifndef KELVOR_ASSIST_X11
    GTEST_SKIP() << "this build has no X11 capture";
#endif
    TXvfbServer Xvfb;
    QString Why;
    ASSERT_TRUE(Xvfb.Start(QString("%1x%2x24").arg(DemoScreen.width()).arg(DemoScreen.height()), Why))
        << Why.toStdString();
    TWindowInLab InLab;
    const QString Marks = InLab.Temp.filePath("marks");
    ASSERT_TRUE(QDir().mkpath(Marks));
    InLab.ChildEnv = {{"DISPLAY", Xvfb.Display()}, {"QT_QPA_PLATFORM", "xcb"}, {"KELVOR_ASSIST_DEMO_MARKS", Marks}};
    if (!InLab.Start("alpha", {}, "AssistDemoInLab.*", "KELVOR_ASSIST_DEMO_IN_LAB", Why)) {
        if (InLab.Unsupported)
            GTEST_SKIP() << Why.toStdString();
        FAIL() << Why.toStdString();
    }
    TStationProcess &A = *InLab.Station;
    const auto Output = [&InLab] { return QString::fromLocal8Bit(InLab.Child.readAll()).toStdString(); };

    // B, once it announces remote assistance.
    QString B, BName;
    const qint64 Until = TStationProcess::Now() + 40000;
    while (B.isEmpty() && TStationProcess::Now() < Until) {
        QJsonObject Peers;
        ASSERT_TRUE(A.Ask("peers", "peers", Peers));
        for (const QJsonValue &Peer : Peers["peers"].toArray())
            if (Peer["canQuarnOut"].toBool()) {
                B = Peer["guid"].toString();
                BName = Peer["name"].toString();
            }
        if (B.isEmpty())
            TStationProcess::Pump(300);
    }
    ASSERT_FALSE(B.isEmpty()) << Output();
    const auto Answered = [](const QJsonObject &E) { return IsRaEvent(E, "raAnswered"); };
    const auto Session = [](bool AActive, bool AControl) {
        return [AActive, AControl](const QJsonObject &E) {
            return IsRaEvent(E, "raSession") && E.contains("viewer") && E["active"].toBool() == AActive &&
                   E["control"].toBool() == AControl;
        };
    };

    // Nobody answers: refused once the question's 30 seconds are over.
    int From = A.EventCount();
    QElapsedTimer Asked;
    Asked.start();
    A.Send("ra-view " + B + " view");
    QJsonObject End;
    ASSERT_TRUE(A.WaitFor(Answered, 60000, &End, From)) << Output();
    EXPECT_FALSE(End["ok"].toBool());
    EXPECT_GE(Asked.elapsed(), 29000);
    EXPECT_TRUE(StatusesSince(A, From).contains("Not possible: the person at that screen did not allow it."))
        << StatusesSince(A, From).join(" | ").toStdString();

    // Allowed: A sees B's screen, the stop bar on it at the top centre.
    From = A.EventCount();
    A.Send("ra-view " + B + " view");
    ASSERT_TRUE(A.WaitFor(Answered, 40000, &End, From));
    ASSERT_TRUE(End["ok"].toBool()) << StatusesSince(A, From).join(" | ").toStdString();
    ASSERT_TRUE(WaitForMark(Marks, "bar-shown", 15000)) << Output();
    const QString Shot = InLab.Temp.filePath("shot.png");
    double Best = 0;
    QImage Screen;
    // Compared only over a still screen (the window's log takes new lines now and then): a
    // grab, the viewer's picture a little later, and the same grab again.
    for (int Try = 0; Try < 8 && Best < 30; ++Try) {
        const QImage Before = GrabDisplay(Xvfb.Display(), InLab.Temp.filePath("before.png"));
        ASSERT_EQ(Before.size(), DemoScreen);
        TStationProcess::Pump(800);
        const int Snap = A.EventCount();
        A.Send("ra-snapshot " + Shot);
        QJsonObject R;
        ASSERT_TRUE(A.WaitFor([](const QJsonObject &E) { return IsRaEvent(E, "raSnapshot") || IsRaEvent(E, "error"); },
                              5000, &R, Snap));
        const QImage After = GrabDisplay(Xvfb.Display(), InLab.Temp.filePath("after.png"));
        if (!IsRaEvent(R, "raSnapshot") || R["frames"].toInt() < 1 || Before != After)
            continue;
        EXPECT_TRUE(R["video"].toBool());
        const QImage Got(Shot);
        ASSERT_EQ(Got.size(), DemoScreen);
        Best = std::max(Best, Psnr(Got, After));
        Screen = After;
    }
    EXPECT_GE(Best, 30.0) << "A's picture against B's screen";
    ASSERT_FALSE(Screen.isNull()) << "the screen never stood still";
    // The bar: 470 pixels of dark red at the top, centred; the screen around it is not red.
    const int Left = (DemoScreen.width() - 470) / 2;
    EXPECT_EQ(Screen.pixelColor(Left + 2, 1), StopBarRed);
    EXPECT_EQ(Screen.pixelColor(Left + 467, 1), StopBarRed);
    EXPECT_NE(Screen.pixelColor(Left - 3, 1), StopBarRed);
    EXPECT_NE(Screen.pixelColor(Left + 473, 1), StopBarRed);

    // END on the bar ends A's session.
    Mark(Marks, "press-end");
    ASSERT_TRUE(A.WaitFor(Session(false, false), 20000, nullptr, From));
    EXPECT_TRUE(A.WaitFor(
        [Want = "The session with " + BName + " has ended."](const QJsonObject &E) {
            return IsRaEvent(E, "raStatus") && E["text"].toString() == Want;
        },
        5000, nullptr, From))
        << StatusesSince(A, From).join(" | ").toStdString();
    // B frees its one session slot a moment after A has seen the end.
    ASSERT_TRUE(WaitForMark(Marks, "session-ended", 15000)) << Output();

    // Control allowed, then "View only": A keeps watching without control.
    From = A.EventCount();
    A.Send("ra-view " + B + " control");
    ASSERT_TRUE(A.WaitFor(Answered, 40000, &End, From));
    ASSERT_TRUE(End["ok"].toBool()) << StatusesSince(A, From).join(" | ").toStdString();
    ASSERT_TRUE(A.WaitFor(Session(true, true), 15000, nullptr, From));
    ASSERT_TRUE(WaitForMark(Marks, "control-bar-shown", 15000)) << Output();
    const int Taken = A.EventCount();
    Mark(Marks, "press-view-only");
    ASSERT_TRUE(A.WaitFor(Session(true, false), 15000, nullptr, Taken));
    const auto Frames = [&] {
        const int Snap = A.EventCount();
        A.Send("ra-snapshot " + Shot);
        QJsonObject R;
        EXPECT_TRUE(A.WaitFor([](const QJsonObject &E) { return IsRaEvent(E, "raSnapshot"); }, 5000, &R, Snap));
        return R["frames"].toInt();
    };
    const int Before = Frames();
    const qint64 Watch = TStationProcess::Now() + 20000;  // a key frame at least every 10 s
    while (Frames() <= Before && TStationProcess::Now() < Watch)
        TStationProcess::Pump(500);
    EXPECT_GT(Frames(), Before) << "no pictures after View only";
    EXPECT_TRUE(StatusesSince(A, Taken).contains("Watching " + BName +
                                                 " - view only (control not allowed, or taken back)."))
        << StatusesSince(A, Taken).join(" | ").toStdString();
    EXPECT_FALSE(A.WaitFor([](const QJsonObject &E) { return IsRaEvent(E, "raSession") && !E["active"].toBool(); },
                           500, nullptr, Taken));

    QJsonObject Stopped;
    ASSERT_TRUE(A.Ask("ra-stop", "raStopped", Stopped));
    Mark(Marks, "finish");
    int Code = -1;
    const QString Out = InLab.Finish(60000, Code);
    EXPECT_EQ(Code, 0) << Out.toStdString();
    EXPECT_TRUE(Out.contains("[       OK ] AssistDemoInLab.ServesTheSessions")) << Out.toStdString();
}

namespace {

// Answers the consent questions in the order they come up, each once and as soon as its buttons
// take keys; an empty answer leaves that question to its countdown, whose texts are kept.
class TConsentScript : public QObject
{
public:
    explicit TConsentScript(std::vector<std::function<void(TQuarnConsentForm *)>> AAnswers)
        : FAnswers(std::move(AAnswers))
    {
        auto *Timer = new QTimer(this);
        connect(Timer, &QTimer::timeout, this, [this] { Tick(); });
        Timer->start(5);
    }
    int Shown() const { return FShown; }
    bool Open() const { return FLast && FLast->isVisible(); }
    QSet<QString> Countdown;
    qint64 OpenMs = -1;  // how long the first question stayed

private:
    void Tick()
    {
        if (Open()) {
            Countdown << FLast->lblCountdown->text();
            if (FPending && FLast->btnDeny->isEnabled()) {
                const auto Answer = std::move(FPending);
                FPending = nullptr;
                Answer(FLast);
            }
            return;
        }
        if (FShown == 1 && OpenMs < 0)
            OpenMs = FFirst.elapsed();
        auto *Form = dynamic_cast<TQuarnConsentForm *>(QApplication::activeModalWidget());
        if (!Form || !Form->isVisible() || Form == FLast)
            return;
        FLast = Form;
        if (FShown == 0)
            FFirst.start();
        FPending = FShown < int(FAnswers.size()) ? FAnswers[FShown] : nullptr;
        ++FShown;
    }

    std::vector<std::function<void(TQuarnConsentForm *)>> FAnswers;
    std::function<void(TQuarnConsentForm *)> FPending;  // the answer of the question up
    int FShown = 0;
    QPointer<TQuarnConsentForm> FLast;
    QElapsedTimer FFirst;
};

}  // namespace

// The window's half of the test above, run only inside lab host 0 on the test's Xvfb.
TEST(AssistDemoInLab, ServesTheSessions)
{
    if (qEnvironmentVariable("KELVOR_ASSIST_DEMO_IN_LAB") != "1")
        GTEST_SKIP() << "runs inside AssistWindowLab.AServedSessionFromConsentToTheStopBar";
    const QString Marks = qEnvironmentVariable("KELVOR_ASSIST_DEMO_MARKS");
#ifdef KELVOR_ASSIST_X11
    InstallX11Desk();  // the served sessions show this display, as in the program
#endif
    QString WatchView, WatchControl;
    TConsentScript Consent({nullptr,
                            [&](TQuarnConsentForm *AForm) {
                                WatchView = AForm->btnView->text();
                                EXPECT_FALSE(AForm->btnControl->isVisible());
                                AForm->btnView->click();
                            },
                            [&](TQuarnConsentForm *AForm) {
                                WatchControl = AForm->btnControl->text();
                                AForm->btnControl->click();
                            }});
    auto Form = MakeMainWindow();
    const auto Log = [&Form] { return NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().toStdString(); };

    // The first question refuses by itself after its 30 seconds.
    ASSERT_TRUE(WaitFor([&] { return Consent.OpenMs >= 0; }, 90000)) << Log();
    EXPECT_GE(Consent.OpenMs, 29000);
    EXPECT_TRUE(Consent.Countdown.contains("No answer in 29 seconds means no."));
    EXPECT_TRUE(Consent.Countdown.contains("No answer in 1 seconds means no."));

    // Allowed: the bar at the top centre of the primary screen's work area, without the focus.
    ASSERT_TRUE(WaitFor([] { return QuarnStopBar() && QuarnStopBar()->isVisible(); }, 60000)) << Log();
    EXPECT_EQ(WatchView, "&Allow");
    TQuarnStopBarForm *Bar = QuarnStopBar();
    const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(Bar->frameGeometry().top(), Work.top());
    EXPECT_LE(std::abs(Bar->frameGeometry().center().x() - Work.center().x()), 1);
    EXPECT_NE(QApplication::activeWindow(), Bar);
    EXPECT_TRUE(Bar->FText.endsWith(" is viewing your screen")) << Bar->FText.toStdString();
    EXPECT_FALSE(Bar->btnViewOnly->isVisible());
    Mark(Marks, "bar-shown");
    ASSERT_TRUE(WaitFor([&] { return Marked(Marks, "press-end"); }, 120000));
    Bar->btnStop->click();
    EXPECT_FALSE(Bar->isVisible());
    const QPlainTextEdit *LogPanel = NamedChild<QPlainTextEdit>(*Form, "memLog");
    ASSERT_TRUE(WaitFor([&] { return LogPanel->toPlainText().contains("stopped watching this screen"); }, 15000))
        << Log();
    Mark(Marks, "session-ended");

    // Control: the bar again, in its place; "View only" takes control back.
    ASSERT_TRUE(WaitFor([&] { return Consent.Shown() == 3 && Bar->isVisible(); }, 60000)) << Log();
    EXPECT_EQ(WatchControl, "Allow &control");
    EXPECT_TRUE(Bar->FText.endsWith(" is operating your computer")) << Bar->FText.toStdString();
    EXPECT_TRUE(Bar->btnViewOnly->isVisible() && Bar->btnViewOnly->isEnabled());
    EXPECT_EQ(Bar->frameGeometry().top(), Work.top());
    // The end of another session while this one is served leaves the bar.
    Form->AssistPart().HandleQuarnSession("{C4A71157-0000-4000-8000-0000000000EE}", "Other", false, false);
    EXPECT_TRUE(Bar->isVisible());
    Mark(Marks, "control-bar-shown");
    ASSERT_TRUE(WaitFor([&] { return Marked(Marks, "press-view-only"); }, 60000));
    Bar->btnViewOnly->click();
    EXPECT_FALSE(Bar->btnViewOnly->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return LogPanel->toPlainText().contains("- view only now."); }, 10000)) << Log();
    EXPECT_TRUE(WaitFor([&] { return Bar->FText.endsWith(" is viewing your screen"); }, 5000));

    // The viewer stops: the session ends here and the bar goes.
    ASSERT_TRUE(WaitFor([&] { return Marked(Marks, "finish"); }, 60000));
    EXPECT_TRUE(WaitFor([&] { return !Bar->isVisible(); }, 15000));
    // Both sessions end as watching: the second since it lost control.
    EXPECT_TRUE(WaitFor([&] { return LogPanel->toPlainText().count("stopped watching this screen") == 2; }, 5000))
        << Log();
    Form->close();
}
