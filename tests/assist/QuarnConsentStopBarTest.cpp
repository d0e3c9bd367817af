// The watched computer's windows, offscreen: the consent question (its countdown to a refusal,
// Deny as the default and the focus, no key typed as it appears answering it, the buttons of a
// watch and a control request) and the stop bar (a new session against one shown again, its three
// controls, station names as text).

#include "assist/UQuarnConsentDlg.h"
#include "assist/UQuarnStopBar.h"

#include "tests/support/WaitFor.h"
#include "tests/support/WhenModalShows.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Drives the consent dialog and the stop bar as an operator would and checks what they show and
// answer. Except for the one nobody answers, the consent tests go through Ask, which sets up a
// callback for the modal dialog and then blocks in AskQuarnConsent. The callback reads the form
// and presses something while the dialog is open, so what it sees is copied into locals and
// checked afterwards. The stop bar is not modal: its tests show it, fetch the form with
// QuarnStopBar() and click it directly. That form is reused from one session to the next, so each
// bar test leaves it hidden.
TQuarnConsentForm *Consent(QDialog *ABox)
{
    auto *Form = dynamic_cast<TQuarnConsentForm *>(ABox);
    EXPECT_NE(Form, nullptr);
    return Form;
}

// Runs AAnswer on the consent dialog and returns AskQuarnConsent's answer; with AWhenAnswerable,
// once its buttons take keys (the keyboard has been still since it appeared).
TQuarnConsent Ask(const QString &AName, bool AControl, std::function<void(TQuarnConsentForm *)> AAnswer,
                  bool AWhenAnswerable = true)
{
    // Must be set up before AskQuarnConsent, which does not return until the dialog has been
    // answered.
    WhenModalShows([AAnswer, AWhenAnswerable](QDialog *ABox) {
        TQuarnConsentForm *Form = Consent(ABox);
        if (!Form)
            return;
        if (AWhenAnswerable) {
            // A failed ASSERT returns from this callback alone: AAnswer is then skipped, and Ask
            // still waits for the dialog to end.
            ASSERT_TRUE(WaitFor([Form] { return Form->btnDeny->isEnabled(); }, 4000));
        }
        AAnswer(Form);
    });
    return AskQuarnConsent(AName, AControl);
}

// Captions keep their ampersands and come in the fixed order control, view, deny, whatever the
// layout, so a test can compare the whole list.
QStringList VisibleButtons(TQuarnConsentForm *AForm)
{
    QStringList Captions;
    for (QPushButton *Button : {AForm->btnControl, AForm->btnView, AForm->btnDeny})
        if (Button->isVisible())
            Captions << Button->text();
    return Captions;
}

}  // namespace

// Ticks the countdown by hand through its whole range and collects each text. Ask is told not to
// wait for the buttons, because the countdown runs during that wait and the first text might no
// longer say 30.
TEST(QuarnConsent, CountsDownFrom29To1AndThenRefuses)
{
    QStringList Shown;
    bool TimerRan = false;
    const TQuarnConsent Answer = Ask("Bravo", false, [&](TQuarnConsentForm *AForm) {
        TimerRan = AForm->tmrCountdown->isActive() && AForm->tmrCountdown->interval() == 1000;
        Shown << AForm->lblCountdown->text();
        // The seconds one by one, without waiting for them.
        AForm->tmrCountdown->stop();
        // The first 29 ticks show 29 down to 1 and the 30th closes the dialog, which ends the
        // loop.
        while (AForm->isVisible()) {
            AForm->CountdownTick();
            // The closing tick leaves no new text to record, so the list holds the opening 30 plus
            // 29 more, 30 entries in all.
            if (AForm->isVisible())
                Shown << AForm->lblCountdown->text();
        }
    }, false);
    EXPECT_EQ(Answer, rcDeny);
    EXPECT_TRUE(TimerRan);
    ASSERT_EQ(Shown.size(), 30);
    EXPECT_EQ(Shown.first(), "No answer in 30 seconds means no.");
    EXPECT_EQ(Shown.at(1), "No answer in 29 seconds means no.");
    EXPECT_EQ(Shown.last(), "No answer in 1 seconds means no.");
}

TEST(QuarnConsent, TheTimerAloneEndsItAsARefusal)
{
    // A global that later dialogs read too, so it is put back to 1000 at the end. The checks in
    // between are EXPECTs, which do not return early and skip that.
    QuarnConsentTickMs = 5;
    QElapsedTimer Clock;
    Clock.start();
    TModalAnswers Answers({[](QDialog *) {}});  // nobody answers
    EXPECT_EQ(AskQuarnConsent("Bravo", true), rcDeny);
    // 30 ticks of 5 ms take at least 150 ms. The upper bound shows that the short tick was used,
    // as 30 ticks of 1000 ms would take 30 seconds.
    EXPECT_GE(Clock.elapsed(), 30 * 5);
    EXPECT_LT(Clock.elapsed(), 5000);
    QuarnConsentTickMs = 1000;
}

// Each row opens a dialog of its own, performs one act on it and compares the answer. The same
// btnView gives rcView whether its caption is Allow or View only.
TEST(QuarnConsent, DenyIsTheDefaultTheEscapeAndTheFocus)
{
    struct TCase
    {
        const char *Name;
        bool Control;
        std::function<void(TQuarnConsentForm *)> Act;
        TQuarnConsent Want;
    };
    const auto Press = [](int AKey) {
        return [AKey](TQuarnConsentForm *AForm) {
            // Keys go to the widget that has the focus, as real typing would, so the Enter rows
            // depend on Deny holding it. The form itself is the fallback.
            QWidget *Target = AForm->focusWidget() ? AForm->focusWidget() : AForm;
            QTest::keyClick(Target, Qt::Key(AKey));
        };
    };
    // Takes a pointer to a member because the table is built before any form exists; the button is
    // looked up on the form of the row being run.
    const auto Click = [](QPushButton *TQuarnConsentForm::*AButton) {
        return [AButton](TQuarnConsentForm *AForm) { (AForm->*AButton)->click(); };
    };
    const TCase Cases[] = {
        {"Enter, watch", false, Press(Qt::Key_Return), rcDeny},
        {"Enter, control", true, Press(Qt::Key_Enter), rcDeny},
        {"Esc", true, Press(Qt::Key_Escape), rcDeny},
        {"Allow", false, Click(&TQuarnConsentForm::btnView), rcView},
        {"View only", true, Click(&TQuarnConsentForm::btnView), rcView},
        {"Allow control", true, Click(&TQuarnConsentForm::btnControl), rcControl},
        {"Deny", true, Click(&TQuarnConsentForm::btnDeny), rcDeny},
        {"Alt+A", false,
         [](TQuarnConsentForm *AForm) { QTest::keyClick(AForm->windowHandle(), Qt::Key_A, Qt::AltModifier); },
         rcView},
    };
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        bool DenyFocused = false;
        EXPECT_EQ(Ask("Bravo", Case.Control,
                      [&](TQuarnConsentForm *AForm) {
                          // Read before the act, since the act ends the dialog.
                          DenyFocused = AForm->focusWidget() == AForm->btnDeny && AForm->btnDeny->isDefault();
                          Case.Act(AForm);
                      }),
                  Case.Want);
        EXPECT_TRUE(DenyFocused);
    }
}

// Another station asks: keys typed as the question appears (still on their way from the control
// the operator typed in) answer nothing, not even Alt+C; the countdown runs meanwhile. Once the
// keyboard has been still the buttons take keys and clicks.
TEST(QuarnConsent, AKeyTypedAsItAppearsAnswersNothing)
{
    bool Early = false, Counting = false;
    const TQuarnConsent Answer = Ask(
        "Bravo", true,
        [&](TQuarnConsentForm *AForm) {
            // Becomes null if a key closes and deletes the form, so an early answer is reported
            // through Early and the later keys do not touch a deleted object.
            QPointer<TQuarnConsentForm> Guard(AForm);
            for (const Qt::Key Key : {Qt::Key_C, Qt::Key_A, Qt::Key_V})
                if (Guard)
                    QTest::keyClick(AForm->windowHandle(), Key, Qt::AltModifier);
            // The focus widget is looked up again for each key, as the one before may have changed
            // it.
            for (const Qt::Key Key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape})
                if (Guard)
                    QTest::keyClick(AForm->focusWidget() ? AForm->focusWidget() : AForm, Key);
            // A deleted form and a hidden one both count as answered.
            Early = !Guard || !Guard->isVisible();
            if (!Guard)
                return;
            Counting = AForm->tmrCountdown->isActive();
            EXPECT_FALSE(AForm->btnControl->isEnabled());
            ASSERT_TRUE(WaitFor([&] { return Guard && Guard->btnDeny->isEnabled(); }, 4000));
            // Buttons that were disabled cannot have held the focus, so Deny has to be given it
            // once they are enabled.
            EXPECT_EQ(AForm->focusWidget(), AForm->btnDeny);
            // The same Alt+C that did nothing above now gives rcControl. This shows that the
            // earlier key was ignored and not merely lost on its way.
            QTest::keyClick(AForm->windowHandle(), Qt::Key_C, Qt::AltModifier);
        },
        false);
    EXPECT_FALSE(Early) << "a key typed as it appeared answered it";
    EXPECT_TRUE(Counting);
    EXPECT_EQ(Answer, rcControl);
}

// Opens one dialog of each kind and compares their wording, buttons and window flags. Both
// callbacks finish by clicking Deny, without which Ask would wait for the countdown.
TEST(QuarnConsent, WatchAndControlRequestsReadAsTheyShould)
{
    QStringList Watch, Control;
    QString WatchTitle, ControlText, Caption;
    Qt::WindowFlags Flags;
    QSize Size;
    Ask("<b>x</b>", false, [&](TQuarnConsentForm *AForm) {
        Watch = VisibleButtons(AForm);
        WatchTitle = AForm->lblTitle->text();
        Caption = AForm->windowTitle();
        Flags = AForm->windowFlags();
        Size = AForm->size();
        AForm->btnDeny->click();
    });
    // The tab and the \x01 each become a space. With the space that starts the rest of the
    // sentence, the text reads "Al pha" and then two spaces before "asks".
    Ask("Al\tpha\x01", true, [&](TQuarnConsentForm *AForm) {
        Control = VisibleButtons(AForm);
        ControlText = AForm->lblText->text();
        EXPECT_EQ(AForm->lblText->textFormat(), Qt::PlainText);
        EXPECT_EQ(AForm->lblTitle->text(), "Help with your computer?");
        AForm->btnDeny->click();
    });
    // A watch request hides btnControl and captions btnView "&Allow"; a control request shows all
    // three and captions it "&View only".
    EXPECT_EQ(Watch, QStringList({"&Allow", "&Deny"}));
    EXPECT_EQ(Control, QStringList({"Allow &control", "&View only", "&Deny"}));
    EXPECT_EQ(WatchTitle, "Watch your screen?");
    EXPECT_EQ(Caption, "Kelvor Vurorezo Vevu - Quarn-Out");
    EXPECT_EQ(Size, QSize(470, 234));
    EXPECT_TRUE(Flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(Flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(Flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(ControlText.startsWith("Al pha  asks to operate your computer, to help you.\r\n\r\nAllow control: "))
        << ControlText.toStdString();
    EXPECT_TRUE(ControlText.endsWith("stays, and END ends it at once."));
}

TEST(QuarnConsent, ATagInANameStaysText)
{
    // Points into the form, so it is used inside the callback alone; Shown is the copy that
    // outlives the dialog.
    QLabel *Text = nullptr;
    QString Shown;
    Ask("<b>x</b>", false, [&](TQuarnConsentForm *AForm) {
        Text = AForm->lblText;
        Shown = Text->text();
        EXPECT_EQ(Text->textFormat(), Qt::PlainText);
        AForm->btnDeny->click();
    });
    EXPECT_TRUE(Shown.startsWith("<b>x</b> asks to watch your screen.\r\n\r\nThey see your screen until"));
}

// ---- the stop bar

struct TBarCalls
{
    // Every value the Audio procedure was called with, in order, so a call too many shows up as
    // well as a wrong one.
    QList<bool> Audio;
    int ViewOnly = 0;
    int Stop = 0;
};

// The procedures hold ACalls by reference and the bar keeps them after this returns, so ACalls
// must live as long as the bar can still call them.
void ShowBar(TBarCalls &ACalls, const QString &AName, bool AControl)
{
    ShowQuarnStopBar(
        AName, AControl, [&ACalls](bool AOn) { ACalls.Audio << AOn; }, [&ACalls] { ++ACalls.ViewOnly; },
        [&ACalls] { ++ACalls.Stop; });
}

TEST(QuarnStopBar, ANewSessionStartsItAfreshAndAShowAgainKeepsPlaceAndAudio)
{
    TBarCalls Calls;
    ShowBar(Calls, "Bravo", true);
    TQuarnStopBarForm *Bar = QuarnStopBar();
    ASSERT_NE(Bar, nullptr);
    ASSERT_TRUE(Bar->isVisible());
    EXPECT_EQ(Bar->windowTitle(), "Quarn-Out");
    EXPECT_TRUE(Bar->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(Bar->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(Bar->windowType(), Qt::Tool);
    EXPECT_TRUE(Bar->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(Bar->palette().color(QPalette::Window), QColor(176, 32, 32));
    // A new session reports its audio state at once, before anyone clicks.
    EXPECT_EQ(Calls.Audio, QList<bool>{true});
    EXPECT_EQ(Bar->FText, "Bravo is operating your computer");
    EXPECT_TRUE(Bar->btnViewOnly->isVisible());
    const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(Bar->frameGeometry().top(), Work.top());
    // Centred in the work area: 1000 pixels of width and a bar of 400 put its left edge 300 pixels
    // in.
    EXPECT_EQ(Bar->frameGeometry().left(), Work.left() + (Work.width() - Bar->frameGeometry().width()) / 2);

    // Moved or resized by anything but itself, it is back at the top centre soon after.
    const QRect Home = Bar->geometry();
    Bar->move(Bar->pos() + QPoint(40, 100));
    EXPECT_TRUE(WaitFor([&] { return Bar->geometry() == Home; }, 10000)) << "not back after a move";
    // Changes position and size together, so coming back means restoring both.
    Bar->setGeometry(Home.left() - 400, Home.top() - 20, 300, 60);
    EXPECT_TRUE(WaitFor([&] { return Bar->geometry() == Home; }, 10000)) << "not back after a resize";

    // The operator clears Audio, then control is taken away.
    Bar->chkAudio->click();
    EXPECT_EQ(Calls.Audio, QList<bool>({true, false}));
    Bar->btnViewOnly->click();
    EXPECT_EQ(Calls.ViewOnly, 1);
    EXPECT_FALSE(Bar->btnViewOnly->isEnabled());
    // The bar is still visible, so this updates the running session: the place and the cleared
    // Audio box stay, and the Audio procedure is not called again.
    ShowBar(Calls, "Bravo", false);
    EXPECT_EQ(Bar->pos(), Home.topLeft());
    EXPECT_FALSE(Bar->chkAudio->isChecked());
    EXPECT_EQ(Calls.Audio, QList<bool>({true, false}));
    EXPECT_EQ(Bar->FText, "Bravo is viewing your screen");
    EXPECT_FALSE(Bar->btnViewOnly->isVisible());

    // END ends the sessions and hides the bar; the next session with control starts afresh.
    Bar->btnStop->click();
    EXPECT_EQ(Calls.Stop, 1);
    EXPECT_FALSE(Bar->isVisible());
    // A second record, so that calls made through the new procedures can be told from calls
    // through the old ones.
    TBarCalls Next;
    ShowBar(Next, "Charlie", true);
    EXPECT_EQ(QuarnStopBar(), Bar);
    EXPECT_TRUE(Bar->chkAudio->isChecked());
    EXPECT_EQ(Next.Audio, QList<bool>{true});
    EXPECT_TRUE(Bar->btnViewOnly->isVisible());
    // The earlier click had disabled this button, and a fresh session has to enable it again.
    EXPECT_TRUE(Bar->btnViewOnly->isEnabled());
    EXPECT_EQ(Bar->frameGeometry().top(), Work.top());
    EXPECT_EQ(Calls.Stop, 1);  // the old session's procedures are gone
    HideQuarnStopBar();
    EXPECT_FALSE(Bar->isVisible());
}

TEST(QuarnStopBar, WithoutProceduresItsControlsOnlyHideOrDisable)
{
    // Empty procedures must be skipped and not called, as calling an empty std::function throws.
    // The \x07 becomes a space, which gives the two spaces after the name below.
    ShowQuarnStopBar("<b>x</b>\x07", true, nullptr, nullptr, nullptr);
    TQuarnStopBarForm *Bar = QuarnStopBar();
    ASSERT_NE(Bar, nullptr);
    EXPECT_EQ(Bar->lblText->textFormat(), Qt::PlainText);
    EXPECT_EQ(Bar->FText, "<b>x</b>  is operating your computer");
    // Checks just the beginning, because the label may be cut to fit while FText holds the full
    // sentence.
    EXPECT_TRUE(Bar->lblText->text().startsWith("<b>x</b>"));
    Bar->chkAudio->click();
    Bar->btnViewOnly->click();
    EXPECT_FALSE(Bar->btnViewOnly->isEnabled());
    Bar->btnStop->click();
    EXPECT_FALSE(Bar->isVisible());
}

TEST(QuarnStopBar, ALongNameIsCutWithAnEllipsis)
{
    ShowQuarnStopBar(QString(80, 'W'), false, nullptr, nullptr, nullptr);
    TQuarnStopBarForm *Bar = QuarnStopBar();
    ASSERT_NE(Bar, nullptr);
    EXPECT_TRUE(Bar->lblText->text().endsWith(QChar(0x2026)));
    // The tooltip carries the whole sentence that the label had to cut.
    EXPECT_EQ(Bar->lblText->toolTip(), Bar->FText);
    HideQuarnStopBar();
}

// A usual host name with its verb fits whole: the bar grows for it (about its centre when the
// sentence changes while it shows) and stays within a 1024-pixel screen.
TEST(QuarnStopBar, AUsualNameIsShownWholeAndTheBarGrowsForIt)
{
    // The second pass finds the bar still showing, so the longer "operating" sentence has to widen
    // a visible bar.
    for (const bool Control : {false, true}) {
        SCOPED_TRACE(Control ? "operating" : "viewing");
        ShowQuarnStopBar("alpha-pc-root", Control, nullptr, nullptr, nullptr);
        TQuarnStopBarForm *Bar = QuarnStopBar();
        ASSERT_NE(Bar, nullptr);
        EXPECT_EQ(Bar->lblText->text(), Bar->FText);
        EXPECT_GE(Bar->lblText->width(), QFontMetrics(Bar->lblText->font()).horizontalAdvance(Bar->FText));
        EXPECT_LE(Bar->width(), 1024);
        // The label must end before the END button starts, however far it has grown.
        EXPECT_GT(Bar->btnStop->geometry().left(), Bar->lblText->geometry().right());
    }
    TQuarnStopBarForm *Bar = QuarnStopBar();
    const int Centre = Bar->geometry().center().x();
    ShowQuarnStopBar("alpha-pc-root-with-a-longer-name", true, nullptr, nullptr, nullptr);
    EXPECT_EQ(Bar->lblText->text(), Bar->FText);
    // One pixel of tolerance, since the centre is a whole number and is rounded when the width
    // changes between odd and even.
    EXPECT_NEAR(Bar->geometry().center().x(), Centre, 1);
    HideQuarnStopBar();
}
