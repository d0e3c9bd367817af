// The main window's questions nobody there asked for, offscreen around a real station: a
// station's conversation question, the port question and the port warning, the firewall's
// finding, and (where this station runs the link) the link's and the DF questions. Each is raised while the operator types
// into a line of the window: the line keeps every key, the question comes up only once the
// keyboard has been still, and keys typed just before it appeared answer nothing.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/ULockScreen.h"
#include "chat/UConversationCore.h"
#include "link/UKelvorLink.h"
#include "link/ULinkBridge.h"
#include "tools/UFirewallCheck.h"
#include "ui/UUnaskedAsk.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/TypedOver.h"
#include "tests/support/WaitFor.h"

#include <QLineEdit>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

struct TKind
{
    const char *Name;
    std::function<bool(TForm1 &)> Raise;  // false: not on this station
    QString Starts;  // the question's text begins so
};

}  // namespace

TEST(UnaskedQuestions, EachWaitsForAStillKeyboardAndTakesNoKeyTypedBeforeIt)
{
    auto Form = MakeMainWindow();
    QLineEdit Line(Form.get());
    Line.setGeometry(10, 10, 300, 24);
    Line.show();
    Line.raise();
    Form->activateWindow();
    Line.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));

    const TKind Kinds[] = {
        {"a station's conversation question",
         [](TForm1 &AForm) {
             AForm.Core().Conversations()->OnQuestion(-1, cqGroupHistory, "Bravo offers the history of Ops.");
             return true;
         },
         "Bravo offers the history of Ops."},
        {"the port question",
         [](TForm1 &AForm) {
             AForm.SetPendingBindTrouble("Port 51500 is taken by another program.", true, true);
             return true;
         },
         "Port 51500 is taken by another program.\n\nReserve Kelvor's ports now"},
        {"the port warning",
         [](TForm1 &AForm) {
             AForm.SetPendingBindTrouble("Port 51500 is taken by another program.", false, false);
             return true;
         },
         "Port 51500 is taken by another program."},
        {"the link's question",
         [](TForm1 &AForm) {
             TKelvorLink *Link = AForm.Core().Link();
             if (!Link || !Link->OnAsk)
                 return false;
             Link->OnAsk("A program asks to post.", "Sonvaro", 1);
             return true;
         },
         "A program asks to post."},
        {"the DF question",
         [](TForm1 &AForm) {
             TLinkBridge *Bridge = AForm.Core().LinkBridge();
             if (!Bridge || !Bridge->OnDfAsk)
                 return false;
             Bridge->OnDfAsk("Start direction finding on 145.500 MHz?", "145.500 MHz");
             return true;
         },
         "Start direction finding on 145.500 MHz?"},
        {"the firewall's finding",
         [](TForm1 &AForm) {
             TFirewallCheck Check;
             Check.Checked = Check.Blocked = true;
             Check.Findings << "UDP 51500 is dropped by rule 7.";
             AForm.ToolsPart().FirewallChecked(Check, 51500, 51501);
             return true;
         },
         QString()},  // its own dialog
    };
    for (const TKind &Kind : Kinds) {
        SCOPED_TRACE(Kind.Name);
        Line.clear();
        Line.setFocus();
        TTypedOver Operator(&Line);
        Operator.Type(1, 0);
        if (!Kind.Raise(*Form))
            continue;
        Operator.Type(10, KeyboardStillMs / 4);
        EXPECT_TRUE(WaitFor([&] { return Operator.Answered && !QApplication::activeModalWidget(); }, 8000));
        EXPECT_FALSE(Operator.CameUpWhileTyping) << "it came up while the operator typed";
        EXPECT_EQ(Line.text(), Operator.Typed) << "it took keys being typed";
        EXPECT_GE(Operator.StillWhenUp, KeyboardStillMs);
        EXPECT_FALSE(Operator.AnsweredEarly) << "a key typed before it appeared answered it";
        EXPECT_TRUE(Operator.Text.startsWith(Kind.Starts)) << Operator.Text.toStdString();
    }
    Form->close();
}

// Behind the lock screen a question waits, however still the keyboard; after unlocking it comes.
TEST(UnaskedQuestions, AQuestionWaitsBehindTheLockScreen)
{
    auto Form = MakeMainWindow();
    Form->Core().AppliedSettings().LockMode = lmPin;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    Form->Core().Conversations()->OnQuestion(-1, cqGroupHistory, "Bravo offers the history of Ops.");
    Pump(KeyboardStillMs + 500);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a question came up over the lock screen";
    QString Text;
    {
        TModalAnswers Answers({ReadMessageBox(Text)});
        Form->LockUnlocked();
        EXPECT_TRUE(WaitFor([&] { return Answers.Answered() == 1 && !QApplication::activeModalWidget(); }, 8000));
    }
    EXPECT_EQ(Text, "Bravo offers the history of Ops.");
    Form->Core().AppliedSettings().LockMode = lmOff;
    Form->close();
}
