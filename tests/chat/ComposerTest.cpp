// The composer and the chat files of the main window, offscreen around a real station: Enter,
// Shift+Enter and blanks, the typing signal's pace, "@" mentions, the Alarm permission and the
// priority prefix, dropped files and the progress panel; and the progress texts and rate.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "app/UClassBanner.h"
#include "app/UTransferProgress.h"
#include "chat/UDataStore.h"
#include "tests/support/MainWindowKit.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The window with the chat of a station of its own open (not in the peer table: the engine
// sends nothing).
std::unique_ptr<TForm1> ComposerMakeWindow()
{
    auto Form = MakeMainWindow();
    Form->OpenPeerChat(NewGuidText());
    return Form;
}

QList<TChatMessageRow> Rows(TForm1 &AForm)
{
    QList<TChatMessageRow> List;
    AForm.Core().Store()->GetHistoryRows(AForm.OpenConv().Key, List);
    return List;
}

QString MakeFile(const QString &APath, qint64 ASize)
{
    QFile File(APath);
    return File.open(QIODevice::WriteOnly) && File.resize(ASize) ? APath : QString();
}

}  // namespace

TEST(Composer, EnterSendsShiftEnterBreaksTheLineAndBlanksDoNothing)
{
    auto Form = ComposerMakeWindow();
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    Edit->setFocus();

    QTest::keyClicks(Edit, "Hello");
    QTest::keyClick(Edit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(Edit, "there");
    EXPECT_EQ(Edit->toPlainText(), "Hello\nthere");
    EXPECT_TRUE(Rows(*Form).isEmpty());

    QTest::keyClick(Edit, Qt::Key_Return);
    const QList<TChatMessageRow> Sent = Rows(*Form);
    ASSERT_EQ(Sent.size(), 1);
    EXPECT_EQ(Sent[0].Body, "Hello\nthere");
    EXPECT_EQ(Sent[0].Direction, mdOutgoing);
    EXPECT_EQ(Edit->toPlainText(), "");
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblCharCount")->text(), "2000 characters left");

    // Only blanks and line breaks: nothing is sent and no box opens.
    Edit->setPlainText("  \n\t \n ");
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(Rows(*Form).size(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    Form->close();
    Form.reset();

    // No open conversation (a window that has opened none): the text stays and the operator is told.
    auto Bare = MakeMainWindow();
    ASSERT_EQ(Bare->OpenConv().Kind, ckNone);
    QPlainTextEdit *BareEdit = NamedChild<QPlainTextEdit>(*Bare, "edtMessage");
    BareEdit->setPlainText("Anyone?");
    EXPECT_EQ(AnswerMessageBox([&] { QTest::keyClick(BareEdit, Qt::Key_Return); }), "Select a person or group first.");
    EXPECT_EQ(BareEdit->toPlainText(), "Anyone?");
    Bare->close();
}

TEST(Composer, CounterAndTypingSignalsFollowTheText)
{
    auto Form = ComposerMakeWindow();
    quint64 Clock = 100000;
    Form->SetTickClock([&Clock] { return Clock; });
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    QWidget *Counter = NamedChild<QLabel>(*Form, "lblCharCount")->parentWidget();

    // Ten characters within a second: one signal, at the first.
    for (int I = 0; I < 10; ++I) {
        QTest::keyClicks(Edit, "a");
        Clock += 100;
    }
    EXPECT_EQ(Form->LastTypingSentAt(), 100000u);
    Clock = 100000 + 1500;  // not more than 1.5 s yet
    QTest::keyClicks(Edit, "b");
    EXPECT_EQ(Form->LastTypingSentAt(), 100000u);
    Clock = 100000 + 1501;
    QTest::keyClicks(Edit, "c");
    EXPECT_EQ(Form->LastTypingSentAt(), 101501u);
    // Clearing the box, or blanks alone, send nothing.
    Clock += 5000;
    Edit->clear();
    Edit->setPlainText("   ");
    EXPECT_EQ(Form->LastTypingSentAt(), 101501u);

    // The counter shows below 200 left, in the alert colour below 50; the memo holds 2000.
    Edit->setPlainText(QString(1800, 'x'));
    EXPECT_FALSE(Counter->isVisible());
    Edit->setPlainText(QString(1801, 'x'));
    EXPECT_TRUE(Counter->isVisible());
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblCharCount")->text(), "199 characters left");
    const QColor Dim = NamedChild<QLabel>(*Form, "lblCharCount")->palette().color(QPalette::WindowText);
    Edit->setPlainText(QString(1951, 'x'));
    EXPECT_NE(NamedChild<QLabel>(*Form, "lblCharCount")->palette().color(QPalette::WindowText), Dim);
    Edit->setPlainText(QString(2100, 'x'));
    EXPECT_EQ(Edit->toPlainText().size(), 2000);
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblCharCount")->text(), "0 characters left");
    Form->close();
}

TEST(Composer, MentionsOfferTheStationsOnlineAndTakeOnlyAChosenName)
{
    auto Form = ComposerMakeWindow();
    for (const auto &[Guid, Name] : {std::pair{"{B1}", "Alpha"}, {"{B2}", "alan"}, {"{B3}", "Bravo"}}) {
        TPeerInfo Peer;
        Peer.Guid = Guid;
        Peer.Name = Name;
        Peer.IP = "10.0.0.9";
        TChatEngineTest::PutPeer(*Form->Core().Engine(), Peer);
    }
    Form->Core().Conversations()->RefreshPeerList();
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    QListWidget *Box = NamedChild<QListWidget>(*Form, "FMentionBox");

    Edit->setPlainText("Hello @al");
    ASSERT_TRUE(Box->isVisible());
    QStringList Names;
    for (int I = 0; I < Box->count(); ++I)
        Names << Box->item(I)->text();
    Names.sort(Qt::CaseInsensitive);  // in the order of the station list
    EXPECT_EQ(Names, (QStringList{"alan", "Alpha"}));
    // It sits just above the composer, 18 pixels a name plus 4.
    EXPECT_EQ(Box->height(), 2 * 18 + 4);
    EXPECT_EQ(Box->geometry().bottom() + 1 + 2, Edit->mapTo(NamedChild<QWidget>(*Form, "pnlRight"), QPoint(0, 0)).y());

    // Enter with no name chosen does nothing, and sends nothing.
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(Edit->toPlainText(), "Hello @al");
    EXPECT_TRUE(Rows(*Form).isEmpty());
    // A chosen name replaces the query, with one blank after it.
    Box->setCurrentItem(Box->findItems("Alpha", Qt::MatchExactly).value(0));
    Form->AcceptMention();
    EXPECT_EQ(Edit->toPlainText(), "Hello @Alpha ");
    EXPECT_FALSE(Box->isVisible());
    EXPECT_TRUE(Rows(*Form).isEmpty());

    // An "@" inside a word opens it too; a blank after it closes it.
    Edit->setPlainText("mail@b");
    EXPECT_TRUE(Box->isVisible());
    EXPECT_EQ(Box->count(), 1);
    Edit->setPlainText("mail@b x");
    EXPECT_FALSE(Box->isVisible());
    Edit->setPlainText("@zz");
    EXPECT_FALSE(Box->isVisible());
    Form->close();
}

TEST(Composer, AlarmPermissionAndThePriorityPrefix)
{
    auto Form = ComposerMakeWindow();
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");

    WriteAlarmSendAllowed(false);
    Form->ReadAlarmPermission();
    Edit->setPlainText("[FLASH] Go");
    EXPECT_EQ(AnswerMessageBox([&] { Form->btnSendClick(); }), "This station may not send Alarm or FLASH messages.");
    EXPECT_EQ(Edit->toPlainText(), "[FLASH] Go");
    EXPECT_TRUE(Rows(*Form).isEmpty());

    // Allowed, at another level: the text's own prefix stands, no second one is added.
    WriteAlarmSendAllowed(true);
    Form->ReadAlarmPermission();
    Form->SetPriority(mpImportant);
    Form->btnSendClick();
    ASSERT_EQ(Rows(*Form).size(), 1);
    EXPECT_EQ(Rows(*Form)[0].Body, "[FLASH] Go");
    EXPECT_EQ(Form->Priority(), mpNormal);

    // A full text at Important keeps the prefix and its first 1988 characters.
    Form->SetPriority(mpImportant);
    Edit->setPlainText(QString(1000, 'a') + QString(1000, 'b'));
    Form->btnSendClick();
    const QList<TChatMessageRow> Sent = Rows(*Form);
    ASSERT_EQ(Sent.size(), 2);
    EXPECT_EQ(Sent[1].Body, "[IMPORTANT] " + QString(1000, 'a') + QString(988, 'b'));
    EXPECT_EQ(Form->Priority(), mpNormal);

    // An edit saves the text as it is: no prefix, and the level stays.
    const int Row = int(std::find_if(Form->MessageList()->Rows().cbegin(), Form->MessageList()->Rows().cend(),
                                     [&](const TChatMessageRow &R) { return R.MsgId == Sent[0].MsgId; }) -
                        Form->MessageList()->Rows().cbegin());
    ASSERT_LT(Row, Form->MessageList()->count());
    Form->PopupMessageMenu(Row, QPoint(1, 1));
    NamedChild<QMenu>(*Form, "pmMessage")->hide();
    Form->miMsgEditClick();
    ASSERT_EQ(Form->EditingMsgId(), Sent[0].MsgId);
    Form->SetPriority(mpImportant);
    Edit->setPlainText("Go now");
    Form->btnSendClick();
    EXPECT_EQ(Rows(*Form).size(), 2);
    EXPECT_EQ(Rows(*Form)[0].Body, "Go now");
    EXPECT_TRUE(Rows(*Form)[0].Edited);
    EXPECT_EQ(Form->Priority(), mpImportant);
    EXPECT_TRUE(Form->EditingMsgId().isEmpty());
    Form->close();
}

TEST(Composer, DroppedFilesGoInOrderUntilOneIsRefused)
{
    QTemporaryDir Dir;
    auto Form = ComposerMakeWindow();
    const QString Large = MakeFile(Dir.filePath("large.bin"), 3 * 1048576);  // above the 2 MB progress bar
    const QString Small = MakeFile(Dir.filePath("small.txt"), 100);
    const QString Third = MakeFile(Dir.filePath("third.txt"), 100);
    const QPoint OnChat = NamedChild<QWidget>(*Form, "pnlRight")->mapTo(Form.get(), NamedChild<QWidget>(*Form, "pnlRight")->rect().center());
    const QPoint OnList = Form->Panel(THostPanel::Left)->mapTo(Form.get(), Form->Panel(THostPanel::Left)->rect().center());

    // Outside the chat pane nothing goes.
    Form->DropFiles({Small}, OnList);
    EXPECT_TRUE(Rows(*Form).isEmpty());

    // A folder is passed over; the large file takes the sender thread, the next is refused with
    // the warning and the third is not tried.
    const QString Warning = AnswerMessageBox([&] { Form->DropFiles({Dir.path(), Large, Small, Third}, OnChat); });
    EXPECT_EQ(Warning, "A file transfer is already in progress.");
    EXPECT_TRUE(NamedChild<QWidget>(*Form, "pnlProgress")->isVisible());
    // "Preparing to send large.bin...", or already the first tick's "Sending large.bin to ...":
    // the warning box ran the event loop. The whole line is the hint.
    const QString Hint = NamedChild<QLabel>(*Form, "lblProgress")->toolTip();
    EXPECT_TRUE(Hint.contains("large.bin")) << Hint.toStdString();
    EXPECT_FALSE(NamedChild<TUiIconButton>(*Form, "FBtnAttachIcon")->isEnabled());
    EXPECT_TRUE(Rows(*Form).isEmpty());

    // The station is not reachable: the send ends without a row, and the panel goes.
    ASSERT_TRUE(WaitFor([&] { return !Form->Core().Conversations()->FileSendRunning(); }, 10000));
    ASSERT_TRUE(WaitFor([&] { return !NamedChild<QWidget>(*Form, "pnlProgress")->isVisible(); }, 2000));
    EXPECT_TRUE(NamedChild<TUiIconButton>(*Form, "FBtnAttachIcon")->isEnabled());
    EXPECT_TRUE(Rows(*Form).isEmpty());

    // A small file alone goes through the engine and is stored at once.
    Form->DropFiles({Small}, OnChat);
    ASSERT_EQ(Rows(*Form).size(), 1);
    EXPECT_EQ(Rows(*Form)[0].FileName, "small.txt");
    Form->close();
}

TEST(TransferProgress, PercentAndSmoothedRate)
{
    struct TCase {
        qint64 Done, Total;
        int Percent;
    };
    for (const TCase &Case : {TCase{0, 0, 0}, TCase{1, 3, 33}, TCase{2, 3, 67}, TCase{5, 4, 100}, TCase{10, 10, 100}})
        EXPECT_EQ(ProgressPercent(Case.Done, Case.Total), Case.Percent) << Case.Done << "/" << Case.Total;

    quint64 Now = 1000;
    TRateMeter Rate([&Now] { return Now; });
    EXPECT_EQ(Rate.RateSuffix(0), "");  // starts a measurement
    Now += 300;
    EXPECT_EQ(Rate.RateSuffix(300), "");  // no sample before 400 ms
    Now += 200;
    EXPECT_EQ(Rate.RateSuffix(1000), "  -  2 KB/s");  // 1000 bytes in 0.5 s
    Now += 1000;
    // A quarter of the way to 9000 B/s: 2000 + 7000 / 4 = 3750.
    EXPECT_EQ(Rate.RateSuffix(10000), "  -  4 KB/s");
    // Fewer bytes than before: a new file, a new measurement.
    EXPECT_EQ(Rate.RateSuffix(5), "");

    EXPECT_EQ(SendProgressLine("a%1.bin", 1, 2, 40, "  -  3 KB/s"), "Sending a%1.bin to 1/2 peer(s)... 40%  -  3 KB/s");
    EXPECT_EQ(ReceiveProgressLine("b.bin", "alpha", 100, ""), "Receiving b.bin from alpha... 100%");
}
