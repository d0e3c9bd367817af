// Alarm and FLASH messages in the main window, offscreen around a real station, with the alert
// sound counted instead of played: the pop-up closes only with "Seen" and sounds again on its
// timer; the queue shows one pop-up at a time in arrival order, skips what was acknowledged in
// the chat meanwhile and keeps what arrives while locked for after unlocking; the "Seen" button
// inside a bubble.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/ULockScreen.h"
#include "chat/UAlarmPollDlg.h"
#include "chat/UConvKeys.h"
#include "chat/UDataStore.h"
#include "platform/alertsound.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {
const QString AlarmBert = "{B0B0B0B0-0000-4000-8000-0000000000B2}";

// Counts the alert sounds while it lives.
class TSoundCounter
{
public:
    TSoundCounter() { SetAlertSoundPlayer([this] { ++FCount; }); }
    ~TSoundCounter() { SetAlertSoundPlayer(nullptr); }
    int Count() const { return FCount; }

private:
    std::atomic<int> FCount{0};
};

QString AlarmNewId()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// A received text from Bert stored in the window's database; its id.
QString AddIncoming(TForm1 &AForm, const QString &AKey, const QString &ABody)
{
    const QString Id = AlarmNewId();
    AForm.Core().Store()->AddMessage(AKey, Id, AlarmBert, "Bert", AKey == EveryoneKey ? "#everyone#" : QString(),
                                     mdIncoming, mkText, ABody, QString(), QString(), QString(), QString());
    return Id;
}

QStringList SeenOn(TForm1 &AForm, const QString &AKey, const QString &AMsgId)
{
    TChatMessageRow Row;
    if (!AForm.Core().Store()->GetMessageRow(AKey, AMsgId, Row))
        return {"missing"};
    return SeenBy(Row.Reactions, AlarmBert);
}

// Answers each pop-up by noting its title and text and pressing "Seen".
std::function<void(QDialog *)> PressSeen(QStringList &AShown)
{
    return [&AShown](QDialog *ABox) {
        auto *Alarm = dynamic_cast<TAlarmForm *>(ABox);
        ASSERT_NE(Alarm, nullptr);
        AShown << Alarm->windowTitle() + " | " + Alarm->lblTitle->text() + " | " + Alarm->memText->toPlainText();
        QTest::mouseClick(Alarm->btnSeen, Qt::LeftButton);
    };
}

void WaitForAnswers(const TModalAnswers &AAnswers, int ACount)
{
    QElapsedTimer Wait;
    Wait.start();
    while (AAnswers.Answered() < ACount && Wait.elapsed() < 15000)
        QTest::qWait(20);
    QTest::qWait(50);
}

}  // namespace

TEST(AlarmForm, ClosesOnlyWithSeenAndSoundsOnItsTimer)
{
    SetMainWindowPPI(96);
    TSoundCounter Sounds;
    TAlarmForm Form(nullptr, mpFlash, "Bert  -  Everyone  -  09:41", "Evacuate the north building.");
    EXPECT_EQ(Sounds.Count(), 1);  // at once
    EXPECT_EQ(Form.windowTitle(), "Kelvor - FLASH");
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(Form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(Form.FTimer->interval(), 1200);
    EXPECT_EQ(TAlarmForm(nullptr, mpAlarm, "t", "x").FTimer->interval(), 2500);
    EXPECT_EQ(Sounds.Count(), 2);
    Form.show();
    Screenshot(&Form, "alarm-window.png");

    // Esc, Alt+F4 and closing the window are refused; Enter is not pressed on the memo by
    // accident: the focus starts on "Seen".
    Form.activateWindow();
    QTest::keyClick(&Form, Qt::Key_Escape);
    QTest::keyClick(&Form, Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(Form.close());
    Form.reject();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_TRUE(Form.FTimer->isActive());
    EXPECT_TRUE(Form.memText->isReadOnly());

    // It sounds again on every tick (the timer shortened here).
    Form.FTimer->setInterval(20);
    const int Before = Sounds.Count();
    QTest::qWait(200);
    EXPECT_GE(Sounds.Count(), Before + 3);

    // "Seen" closes it with OK and the sound stops.
    QTest::mouseClick(Form.btnSeen, Qt::LeftButton);
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(Form.result(), mrOk);
    EXPECT_FALSE(Form.FTimer->isActive());
    const int After = Sounds.Count();
    QTest::qWait(100);
    EXPECT_EQ(Sounds.Count(), After);
}

TEST(AlarmForm, BandTextIsBlackOnlyOnALightBand)
{
    struct TCase {
        TColor Band;
        TColor Text;
    };
    for (const TCase &Case : {TCase{RgbColor(255, 255, 0), clBlack}, TCase{RgbColor(200, 0, 0), clWhite},
                              TCase{RgbColor(140, 140, 140), clWhite}, TCase{RgbColor(141, 141, 141), clBlack},
                              TCase{RgbColor(255, 140, 0), clBlack}, TCase{RgbColor(200, 0, 200), clWhite}})
        EXPECT_EQ(AlarmBandTextColor(Case.Band), Case.Text) << std::hex << Case.Band;
}

TEST(AlarmWindow, QueueShowsOneAtATimeInOrderAndSkipsWhatWasSeen)
{
    auto Form = MakeMainWindow();
    TSoundCounter Sounds;
    const QString MyGuid = Form->Core().Engine()->MyGuid();
    const QString First = AddIncoming(*Form, EveryoneKey, "[ALARM] Fire drill");
    const QString Second = AddIncoming(*Form, AlarmBert, "[FLASH] Evacuate");
    const QString Third = AddIncoming(*Form, AlarmBert, "[ALARM] Acknowledged in the chat");
    const QString Plain = AddIncoming(*Form, AlarmBert, "[IMPORTANT] no pop-up");
    QStringList Shown;
    {
        const auto ShotAndSeen = [&Shown](QDialog *ABox) {
            Screenshot(ABox, "alarm-window-in-scheme.png");  // in the main window's colour scheme
            PressSeen(Shown)(ABox);
        };
        TModalAnswers Answers({ShotAndSeen, PressSeen(Shown), PressSeen(Shown)});
        for (const QString &Id : {First, Second, Third, Plain})
            Form->QueueAlarmAlert(Id == First ? EveryoneKey : AlarmBert, Id);
        EXPECT_EQ(Sounds.Count(), 4);  // one at each arrival
        // The third is acknowledged in the chat before its turn.
        ASSERT_TRUE(Form->Core().Conversations()->AcknowledgeAlarm(AlarmBert, Third));
        WaitForAnswers(Answers, 2);
        EXPECT_EQ(Answers.Answered(), 2);
    }
    ASSERT_EQ(Shown.size(), 2);
    EXPECT_TRUE(Shown.at(0).startsWith("Kelvor - Alarm | Bert  -  Everyone  -  ")) << Shown.at(0).toStdString();
    EXPECT_TRUE(Shown.at(0).endsWith(" | Fire drill"));
    EXPECT_TRUE(Shown.at(1).startsWith("Kelvor - FLASH | Bert  -  direct message  -  ")) << Shown.at(1).toStdString();
    EXPECT_TRUE(Shown.at(1).endsWith(" | Evacuate"));
    for (const QString &Id : {Second, Third})
        EXPECT_EQ(SeenOn(*Form, AlarmBert, Id), QStringList{MyGuid});
    EXPECT_EQ(SeenOn(*Form, EveryoneKey, First), QStringList{MyGuid});
    EXPECT_TRUE(SeenOn(*Form, AlarmBert, Plain).isEmpty());
    EXPECT_EQ(Form->QueuedAlarmCount(), 0);
    EXPECT_FALSE(Form->ShowingAlarm());
}

TEST(AlarmWindow, AnAlarmThatArrivesWhileLockedShowsAfterUnlocking)
{
    auto Form = MakeMainWindow();
    TSoundCounter Sounds;
    Form->Core().AppliedSettings().LockMode = lmPin;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    const QString Id = AddIncoming(*Form, AlarmBert, "[ALARM] While you were away");
    Form->QueueAlarmAlert(AlarmBert, Id);
    QTest::qWait(50);
    EXPECT_EQ(Sounds.Count(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Form->QueuedAlarmCount(), 1);
    QStringList Shown;
    {
        TModalAnswers Answers({PressSeen(Shown)});
        Form->LockUnlocked();
        WaitForAnswers(Answers, 1);
    }
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown.at(0).endsWith(" | While you were away"));
    EXPECT_EQ(SeenOn(*Form, AlarmBert, Id), QStringList{Form->Core().Engine()->MyGuid()});
    Form->Core().AppliedSettings().LockMode = lmOff;
}

TEST(AlarmWindow, TheSeenButtonInsideTheBubbleAcknowledgesOnce)
{
    auto Form = MakeMainWindow();
    TSoundCounter Sounds;
    const QString Id = AddIncoming(*Form, AlarmBert, "[ALARM] Check in");
    const QString Other = AddIncoming(*Form, AlarmBert, "an ordinary line");
    Form->OpenPeerChat(AlarmBert);
    QTest::qWait(50);
    const auto IndexOf = [&Form](const QString &AMsgId) {
        const auto &Rows = Form->MessageList()->Rows();
        for (int I = 0; I < Rows.size(); ++I)
            if (Rows.at(I).MsgId == AMsgId)
                return I;
        return -1;
    };
    const auto SeenButton = [&Form](int AIndex) {
        const TMsgLayout Layout = Form->MessageList()->LayoutOf(AIndex);
        const int PPI = Form->MessageList()->Context().PPI;
        return Layout.AckButton ? AckButtonRect(Layout, BubbleRect(Layout, Form->MessageList()->ItemRect(AIndex), PPI), PPI)
                                : QRect();
    };
    int Index = IndexOf(Id);
    ASSERT_GE(Index, 0);
    const QRect Button = SeenButton(Index);
    ASSERT_FALSE(Button.isEmpty());

    // A click beside the button and one on an ordinary message do nothing.
    EXPECT_FALSE(Form->MessageButtonClick(Form->MessageList(), Index, Button.topRight() + QPoint(20, 0)));
    EXPECT_FALSE(Form->MessageButtonClick(Form->MessageList(), IndexOf(Other), Button.center()));
    EXPECT_TRUE(SeenOn(*Form, AlarmBert, Id).isEmpty());

    QTest::mouseClick(Form->MessageList()->viewport(), Qt::LeftButton, {}, Button.center());
    const QString MyGuid = Form->Core().Engine()->MyGuid();
    EXPECT_EQ(SeenOn(*Form, AlarmBert, Id), QStringList{MyGuid});
    // The chat reloaded: the row says so and has no button left.
    Index = IndexOf(Id);
    ASSERT_GE(Index, 0);
    EXPECT_TRUE(SeenButton(Index).isEmpty());
    EXPECT_EQ(Form->MessageList()->LayoutOf(Index).AckText, "You acknowledged this");
    EXPECT_FALSE(Form->Core().Conversations()->AcknowledgeAlarm(AlarmBert, Id));
    EXPECT_EQ(Sounds.Count(), 0);
}
