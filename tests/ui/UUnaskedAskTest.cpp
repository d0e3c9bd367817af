// Questions the operator did not ask for, offscreen: they wait while the operator types into a
// line (which keeps every key), come up once the keyboard has been still, take no key typed just
// before they appeared, come one at a time in order, wait behind the gate, and a question due by a
// deadline waits no longer than its bound.

#include "ui/UMsgDlg.h"
#include "ui/UUnaskedAsk.h"

#include "tests/support/TypedOver.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

TAppMsgForm *BoxUp()
{
    auto *Box = dynamic_cast<TAppMsgForm *>(QApplication::activeModalWidget());
    return Box && Box->isVisible() ? Box : nullptr;
}

class UUnaskedAsk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WatchKeyboard();
        Line.show();
        Line.activateWindow();
        Line.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Line));
    }
    void TearDown() override
    {
        SetUnaskedGate(nullptr);
        if (QWidget *Box = QApplication::activeModalWidget())
            static_cast<QDialog *>(Box)->done(mrNone);
    }
    // A key into the line, as the operator types it; the clock of the last key restarts first.
    void Type(char AChar)
    {
        SinceKey.start();
        QTest::keyClick(&Line, AChar);
    }
    QLineEdit Line;
    QElapsedTimer SinceKey;
};

}  // namespace

// The question is due while the operator types: the line keeps every key, nothing comes up until
// the keyboard has been still, and keys typed just before it appeared (delivered once it is up)
// answer nothing. Then the safe answer is the default.
TEST_F(UUnaskedAsk, TypingHoldsTheQuestionBackAndAKeyTypedBeforeItDoesNotAnswerIt)
{
    QObject Context;
    int Answers = 0;
    bool Yes = true;
    TTypedOver Operator(&Line);
    Operator.Type(1, 0);
    const int Id = AskYesNoWhenStill(&Context, "A station asks.", amkQuestion, [&](bool AYes) {
        ++Answers;
        Yes = AYes;
    });
    EXPECT_GT(Id, 0) << "asked at once while the operator typed";
    EXPECT_TRUE(UnaskedWaiting(Id));
    Operator.Type(10, KeyboardStillMs / 4);
    EXPECT_EQ(Line.text(), Operator.Typed) << "a key went elsewhere";
    ASSERT_TRUE(WaitFor([&] { return Answers == 1; }, 8000));
    EXPECT_FALSE(Operator.CameUpWhileTyping);
    EXPECT_GE(Operator.StillWhenUp, KeyboardStillMs);
    EXPECT_FALSE(Operator.AnsweredEarly);
    EXPECT_TRUE(Operator.Answered);
    EXPECT_FALSE(Yes);
    EXPECT_EQ(Line.text(), Operator.Typed);
}

// Asked while the keyboard is still and nothing else waits, the question comes up at once; they
// come one at a time, in the order asked; a dropped one, or one whose asker is gone, never does.
TEST_F(UUnaskedAsk, QuestionsComeOneAtATimeInOrderAndADroppedOneNever)
{
    ASSERT_TRUE(WaitFor([] { return !KeyboardUsedWithin(KeyboardStillMs); }, 5000));
    bool RanAtOnce = false;
    EXPECT_EQ(AskWhenStill(&Line, [&] { RanAtOnce = true; }), 0);
    EXPECT_TRUE(RanAtOnce);

    Type('x');
    QStringList Ran;
    auto Gone = std::make_unique<QObject>();
    bool OtherRanWhileUp = false;
    AskWhenStill(&Line, [&] {
        Ran << "first";
        // While this one is up (its box open), the next one waits.
        QTimer::singleShot(3 * KeyboardStillMs / 2, [&] {
            OtherRanWhileUp = Ran.size() > 1;
            if (TAppMsgForm *Box = BoxUp())
                Box->Withdraw();
        });
        ShowAppMsg("First", amkQuestion, true, afUnasked);
    });
    const int Dropped = AskWhenStill(&Line, [&] { Ran << "dropped"; });
    AskWhenStill(Gone.get(), [&] { Ran << "gone"; });
    AskWhenStill(&Line, [&] { Ran << "last"; });
    DropUnasked(Dropped);
    Gone.reset();
    EXPECT_FALSE(UnaskedWaiting(Dropped));
    ASSERT_TRUE(WaitFor([&] { return Ran.size() == 2; }, 8000));
    Pump(200);
    EXPECT_EQ(Ran, QStringList({"first", "last"}));
    EXPECT_FALSE(OtherRanWhileUp);
}

// Behind the gate (a locked screen) the question waits, however still the keyboard is.
TEST_F(UUnaskedAsk, TheGateHoldsTheQuestionBack)
{
    bool Open = false, Ran = false;
    SetUnaskedGate([&Open] { return Open; });
    AskWhenStill(&Line, [&] { Ran = true; });
    Pump(KeyboardStillMs + 300);
    EXPECT_FALSE(Ran);
    EXPECT_FALSE(WaitForTurnToAsk(5000)) << "a question due by a deadline waited behind the gate";
    Open = true;
    EXPECT_TRUE(WaitFor([&] { return Ran; }, 3000));
}

// A question due by a deadline waits for a still keyboard, but no longer than its bound: then it
// comes up although the operator types on, and its buttons take none of those keys.
TEST_F(UUnaskedAsk, ADueQuestionWaitsAtMostItsBound)
{
    ASSERT_TRUE(WaitFor([] { return !KeyboardUsedWithin(KeyboardStillMs); }, 5000));
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_TRUE(WaitForTurnToAsk(5000));
    EXPECT_LT(Clock.elapsed(), 100) << "the keyboard was still: at once";

    // The operator types on without a pause.
    QTimer Typist;
    Typist.setInterval(KeyboardStillMs / 4);
    QObject::connect(&Typist, &QTimer::timeout, [&] {
        SinceKey.start();
        // As typed: to the window in front (the question once it is up), into its focused control.
        QWidget *Front = QApplication::activeModalWidget();
        QWidget *Target = Front ? (Front->focusWidget() ? Front->focusWidget() : Front) : &Line;
        QTest::keyClick(Target, Qt::Key_Space);
    });
    Type('x');
    Typist.start();
    Clock.restart();
    EXPECT_TRUE(WaitForTurnToAsk(3 * KeyboardStillMs / 2));
    EXPECT_GE(Clock.elapsed(), 3 * KeyboardStillMs / 2);
    EXPECT_LT(Clock.elapsed(), 3 * KeyboardStillMs / 2 + 2000);
    bool Up = false;
    QTimer::singleShot(2 * KeyboardStillMs, [&] {
        TAppMsgForm *Box = BoxUp();
        Up = Box && !Box->Answerable();
        Typist.stop();
    });
    QTimer::singleShot(4 * KeyboardStillMs, [] {
        if (TAppMsgForm *Box = BoxUp())
            Box->Withdraw();
    });
    EXPECT_EQ(ShowAppMsg("Due", amkQuestion, true, afUnasked), mrNone) << "a typed Space answered it";
    EXPECT_TRUE(Up);
}
