// The task window offscreen, on a real centre: an own task against a received one, a withdrawn
// one, items and the map hook, answering in an alert and in a window from the Tasks tab, and
// which open windows reload when a task changes.

#include "net/UIsoClock.h"
#include "tasks/UTaskViewDlg.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WindowFit.h"
#include "tests/tasks/TaskWindowKit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <map>

namespace {

using TaskViewForm = TaskCenterTest;

// Reads one column from top to bottom, so a comparison with a list checks the number and the order
// of the rows too.
QStringList Cells(const QTreeWidget *AList, int AColumn)
{
    QStringList Texts;
    for (int I = 0; I < AList->topLevelItemCount(); ++I)
        Texts << AList->topLevelItem(I)->text(AColumn);
    return Texts;
}

// Finds an answer button by its visible caption. The "&" that marks the keyboard letter is taken
// out first, so a test does not depend on which letter was chosen; without a match the result is
// null.
QPushButton *StatusButton(TTaskViewForm &AForm, const QString &ACaption)
{
    for (QPushButton *B : AForm.FStatusButtons)
        if (QString(B->text()).remove('&') == ACaption)
            return B;
    return nullptr;
}

TEST_F(TaskViewForm, AnOwnTaskShowsItsRecipientsAndAReceivedOneTheAnswers)
{
    TTask Own;
    // The tags in the title must appear as typed. A label left to detect rich text by itself would
    // show the word in bold and hide the tags.
    Own.Title = "Own <b>bold</b> task";
    Own.Priority = 1;
    Own.Category = "EWTO";
    Own.ToText = "Bert, carl";
    Own.Fields = {{"Area", "31U FT  (52.00000, 5.00000)", "location", "52.000000;5.000000"}};
    const QString OwnId = FCenter->CreateAndSend(Own, {{Bert, "Bert"}, {Carl, "carl"}});
    // The answer is dated now, after the sending, so that the history, which goes by time, lists
    // Sent before Busy.
    FCenter->ProcessMessage("TASKSTATUS", Bert, "Bert",
                            QString(R"({"task":"%1","status":"BUSY","note":"on it","utc":"%2","mid":"m1"})")
                                .arg(OwnId, NowUtcIso()));
    TTaskViewForm View(nullptr, FCenter.get(), OwnId, false);
    EXPECT_EQ(View.windowTitle(), "Task");
    EXPECT_EQ(View.lblPriority->text(), "PRIORITY");
    EXPECT_EQ(View.lblCategory->text(), "EW tasking order");
    // Positions are settled only once the window is shown and its events have run, and the next
    // check measures the gap between two labels.
    View.show();
    QTest::qWait(20);
    EXPECT_GE(View.lblCategory->x(), View.lblPriority->geometry().right() + 16);
    EXPECT_EQ(View.lblTitle->textFormat(), Qt::PlainText);
    EXPECT_EQ(View.lblTitle->accessibleName(), "Own <b>bold</b> task");
    EXPECT_TRUE(View.lblMeta->text().startsWith("Sent by you to Bert, carl  -  created "));
    // isVisibleTo asks whether the panel would show if the window did. It therefore works as well
    // for the window In further down, which is never shown, where isVisible would be false for
    // everything.
    EXPECT_FALSE(View.pnlAnswer->isVisibleTo(&View));
    EXPECT_FALSE(View.lblMyStatus->isVisibleTo(&View));
    EXPECT_TRUE(View.lvRecipients->isVisibleTo(&View));
    EXPECT_EQ(Cells(View.lvRecipients, 0), QStringList({"Bert", "carl"}));
    // Carl has sent neither an acknowledgement nor an answer; his empty status is put into words.
    EXPECT_EQ(Cells(View.lvRecipients, 1), QStringList({"Busy", "Not delivered yet"}));
    EXPECT_EQ(Cells(View.lvRecipients, 3), QStringList({"on it", ""}));
    EXPECT_EQ(Cells(View.lvHistory, 2), QStringList({"Sent", "Busy"}));
    // The hint about the map is part of the caption here, where an item is a location.
    EXPECT_EQ(View.lblFieldsCap->text(), "Items  (double-click a location to see it on the map)");

    const QString InId = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
    StoreIncoming(*FCenter, InId, "Listen on 145.5", "ES");
    TTaskViewForm In(nullptr, FCenter.get(), InId, false);
    // Only the first 25 characters are compared, up to the dash, because the creation time
    // follows.
    EXPECT_EQ(In.lblMeta->text().left(25), "From Bert to Everyone  - ");
    EXPECT_EQ(In.lblCategory->text(), "Electronic Support (ES)");
    EXPECT_EQ(In.lblPriority->text(), "IMMEDIATE");
    EXPECT_EQ(In.memDesc->toPlainText(), "Watch the band\nand report.");
    EXPECT_FALSE(In.lvRecipients->isVisibleTo(&In));
    EXPECT_FALSE(In.lblRecipCap->isVisibleTo(&In));
    EXPECT_FALSE(In.vleFields->isVisibleTo(&In));  // no items: caption and grid hidden
    EXPECT_FALSE(In.lblFieldsCap->isVisibleTo(&In));
    EXPECT_TRUE(In.pnlAnswer->isVisibleTo(&In));
    EXPECT_EQ(In.lblMyStatus->text(), "Your status: No answer yet");
    // ASSERT, because the captions and sizes below make sense only for the full set of answers.
    ASSERT_EQ(In.FStatusButtons.size(), 6);
    QStringList Captions;
    for (QPushButton *B : In.FStatusButtons) {
        Captions << QString(B->text()).remove('&');
        EXPECT_TRUE(B->isEnabled());
        EXPECT_EQ(B->height(), 28);
        EXPECT_GE(B->width(), 100);
    }
    EXPECT_EQ(Captions, QStringList({"Received", "Understood", "Busy", "Ready", "Done", "Cannot execute"}));
}

// The answer buttons of a received task show their captions whole, side by side or on a second
// row, and each answer, the note and Close have a keyboard letter of their own.
TEST_F(TaskViewForm, TheAnswerButtonsShowTheirCaptionsAndTakeTheirOwnLetters)
{
    const QString Id = "feedfacefeedfacefeedfacefeedface";
    StoreIncoming(*FCenter, Id, "Listen on 433.92", "ES");
    TTaskViewForm View(nullptr, FCenter.get(), Id, false);
    View.show();
    View.activateWindow();
    // Keyboard letters reach only the active window, so without this wait the Alt+N below could go
    // nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&View));
    const QStringList Faults = WindowFitFaults(&View);
    EXPECT_TRUE(Faults.isEmpty()) << Faults.join('\n').toStdString();
    // Collects the lowest edge of all buttons in the coordinates of the answer panel. With a
    // second row this shows whether the panel is tall enough for it.
    int Bottom = 0;
    for (QPushButton *B : View.FStatusButtons) {
        // A button narrower than its size hint would cut off its caption.
        EXPECT_GE(B->width(), B->sizeHint().width()) << B->text().toStdString();
        EXPECT_TRUE(B->parentWidget()->rect().contains(B->geometry())) << B->text().toStdString();
        Bottom = std::max(Bottom, B->mapTo(View.pnlAnswer, QPoint(0, B->height())).y());
    }
    EXPECT_LE(Bottom, View.pnlAnswer->height());
    // In Qt a letter used twice is ambiguous and no longer triggers its button, so each one has to
    // be unique in the window.
    const QStringList Letters = WindowMnemonicFaults(&View);
    EXPECT_TRUE(Letters.isEmpty()) << Letters.join('\n').toStdString();
    QTest::keyClick(&View, Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(View.edtNote->hasFocus());
    Screenshot(&View, "task-window-answer.png");
}

// The head's line of who, to whom, created and deadline shows whole: on one line where it fits,
// else on more, the head growing for them, also in a window narrowed to its least width.
TEST_F(TaskViewForm, TheLineOfWhoAndWhenShowsWhole)
{
    // What names the case in a failure message. OneLine marks the case whose line has to fit
    // without wrapping.
    struct TCase {
        const char *What;
        QString From, To;
        bool Deadline, OneLine;
    } Cases[] = {
        {"short, no deadline", "Bert", "Everyone", false, true},
        {"with a deadline", "Bert", "Everyone", true, false},
        {"long names and a deadline", "Station north-west relay 7", "Alpha, Bravo, Charlie, Delta, Echo, Foxtrot", true,
         false},
    };
    for (const TCase &C : Cases) {
        // &C - Cases is the index of the case, 0 to 2. As the last digit it gives each task its
        // own id, and further down it names the screenshot.
        TTask T = StoreIncoming(*FCenter, "0000000000000000000000000000000" + QString::number(&C - Cases), "Listen on 145.5", "ES");
        T.CreatorName = C.From;
        T.ToText = C.To;
        if (C.Deadline)
            T.DeadlineUtc = "2026-12-19T01:30:00.000Z";
        // Stores the task again with the names and the deadline of the case. This has to come
        // before the window is built, which reads the task from the centre.
        FCenter->StoreTask(T);
        TTaskViewForm View(nullptr, FCenter.get(), T.Id, false);
        View.show();
        QTest::qWait(20);
        // Both widths are read before the first resize, so the first round uses the window's own
        // width and the second its least width.
        for (const int Width : {View.width(), View.minimumWidth()}) {
            View.resize(Width, View.height());
            QTest::qWait(20);
            const QString Meta = View.lblMeta->text();
            // The expected text is made with the same conversion to local time, so the check holds
            // in any time zone.
            EXPECT_EQ(Meta.contains("DEADLINE " + IsoUtcToLocalText(T.DeadlineUtc)), C.Deadline) << C.What;
            // The whole window at its own width; at the least width the head (the lists and the
            // answer panel keep their widths there and run over).
            const QStringList Faults = WindowFitFaults(Width < 660 ? View.pnlHead : static_cast<QWidget *>(&View));
            EXPECT_TRUE(Faults.isEmpty()) << C.What << " at " << Width << ":\n" << Faults.join('\n').toStdString();
            EXPECT_TRUE(View.pnlHead->rect().contains(View.lblMeta->geometry())) << C.What << " at " << Width;
            // heightForWidth is the height the wrapped text needs at the current width; a lower
            // label would cut off the last line.
            EXPECT_GE(View.lblMeta->height(), View.lblMeta->heightForWidth(View.lblMeta->width())) << C.What;
            if (C.OneLine) {
                // Pins the height of a head with a single line, at both widths. The other cases
                // may grow and are only checked for showing everything.
                EXPECT_EQ(View.pnlHead->height(), 74) << C.What;
            }
        }
        Screenshot(&View, QString("task-window-head-%1.png").arg(&C - Cases));
    }
}

TEST_F(TaskViewForm, AWithdrawnTaskCannotBeAnswered)
{
    const QString Id = "0badc0de0badc0de0badc0de0badc0de";
    // The task was answered BUSY before it was withdrawn, so the last check can tell an untouched
    // status from a new one.
    StoreIncoming(*FCenter, Id, "Old order", QString(), "BUSY", true);
    TTaskViewForm View(nullptr, FCenter.get(), Id, false);
    EXPECT_EQ(View.lblTitle->accessibleName(), "Old order  (WITHDRAWN)");
    EXPECT_EQ(View.lblTitle->palette().color(QPalette::WindowText), QColor(0x80, 0x80, 0x80));
    for (QPushButton *B : View.FStatusButtons)
        EXPECT_FALSE(B->isEnabled());
    EXPECT_FALSE(View.edtNote->isEnabled());
    EXPECT_EQ(View.lblMyStatus->text(), "This task was withdrawn by its creator.");
    // Calls the handler directly, because a disabled button would swallow a click and the check
    // behind it would never run. Index 4 is Done; if it went through, MyStatus would be DONE
    // instead of BUSY.
    View.StatusButtonClick(4);  // refused by the window's own state: nothing is answered
    TTask T;
    ASSERT_TRUE(FCenter->GetTask(Id, T));
    EXPECT_EQ(T.MyStatus, "BUSY");
}

TEST_F(TaskViewForm, ADoubleClickOnALocationShowsItOnTheMap)
{
    const QString Id = "11112222333344445555666677778888";
    // The location has its coordinates in the fourth member, "52.5;4.9", apart from the text shown
    // in the grid. The first item is a plain number, for comparison.
    StoreIncoming(*FCenter, Id, "Find it", QString(), QString(), false,
                  {{"Frequency", "145.500", "number", ""}, {"Area", "31U FU  (52.50000, 4.90000)", "location", "52.5;4.9"}});
    TTaskViewForm View(nullptr, FCenter.get(), Id, false);
    EXPECT_EQ(View.vleFields->rowCount(), 2);
    EXPECT_EQ(View.vleFields->item(1, 1)->text(), "31U FU  (52.50000, 4.90000)");
    QList<QPair<double, double>> Shown;
    // The hook refers to the local list Shown, so it has to be taken away again before the test
    // ends.
    TaskShowOnMapHook = [&Shown](double ALat, double ALon) { Shown << qMakePair(ALat, ALon); };
    View.vleFields->setCurrentCell(0, 1);
    View.FieldsDblClick();  // not a location
    // The cell is in the name column this time: the row decides what is shown, not the column.
    View.vleFields->setCurrentCell(1, 0);
    View.FieldsDblClick();
    // Just one call: the row with the frequency did not reach the hook.
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_DOUBLE_EQ(Shown.at(0).first, 52.5);
    EXPECT_DOUBLE_EQ(Shown.at(0).second, 4.9);
    TaskShowOnMapHook = nullptr;
    View.FieldsDblClick();  // without a hook nothing happens
}

TEST_F(TaskViewForm, AnsweringClosesAnAlertButNotAWindowFromTheTab)
{
    const QString Id = "aaaabbbbccccddddeeeeffff00001111";
    StoreIncoming(*FCenter, Id, "Report in", QString());
    {
        // The last argument makes the window an alert, with its own title and kept on top. The
        // block ends the alert before the second window is opened.
        TTaskViewForm Alert(nullptr, FCenter.get(), Id, true);
        EXPECT_EQ(Alert.windowTitle(), "NEW TASK");
        EXPECT_TRUE(Alert.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // exec() does not return until the window closes, so the note and the click have to come
        // from a function that runs while it is open. The click on Done must end it with mrOk.
        WithModals({[](QDialog *ABox) {
                       auto *View = dynamic_cast<TTaskViewForm *>(ABox);
                       ASSERT_NE(View, nullptr);
                       View->edtNote->setText("  all quiet  ");
                       QTest::mouseClick(StatusButton(*View, "Done"), Qt::LeftButton);
                   }},
                   [&] { EXPECT_EQ(Alert.exec(), mrOk); });
    }
    TTask T;
    ASSERT_TRUE(FCenter->GetTask(Id, T));
    EXPECT_EQ(T.MyStatus, "DONE");
    ASSERT_EQ(FCenter->GetEvents(Id).size(), 2);
    // The blanks around the note were trimmed before it was stored. Entry 0 is the arrival of the
    // task.
    EXPECT_EQ(FCenter->GetEvents(Id).at(1).Note, "all quiet");

    TTaskViewForm View(nullptr, FCenter.get(), Id, false);
    View.show();
    View.edtNote->setText("changed my mind");
    // DONE is not the last word: the task can be answered again, and both answers stay in the
    // history.
    QTest::mouseClick(StatusButton(View, "Cannot execute"), Qt::LeftButton);
    EXPECT_TRUE(View.isVisible());
    // The note went out with this answer and is cleared, so it cannot slip into the next one.
    EXPECT_TRUE(View.edtNote->text().isEmpty());
    EXPECT_EQ(View.lblMyStatus->text(), "Your status: Cannot execute");
    EXPECT_EQ(Cells(View.lvHistory, 2), QStringList({"Sent", "Done", "Cannot execute"}));
}

TEST_F(TaskViewForm, OnlyTheWindowsOfTheChangedTaskReload)
{
    const QString A = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", B = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    StoreIncoming(*FCenter, A, "Task A");
    StoreIncoming(*FCenter, B, "Task B");
    {
        TTaskViewForm First(nullptr, FCenter.get(), A, false), Second(nullptr, FCenter.get(), A, false),
            Other(nullptr, FCenter.get(), B, false);
        // The windows count as open from their construction on; none of them has been shown.
        EXPECT_EQ(OpenTaskViews().size(), 3);
        ASSERT_TRUE(FCenter->Answer(A, "READY", QString()));
        RefreshTaskViews(A.toUpper());  // compared without regard to case
        RefreshTaskViews(QString());
        // One reload for the task's own id and one for the empty id, which means all windows.
        // Other gets only the second. Neither building the window nor the Answer call adds to the
        // count.
        EXPECT_EQ(First.ReloadCount(), 2);
        EXPECT_EQ(Second.ReloadCount(), 2);
        EXPECT_EQ(Other.ReloadCount(), 1);
        EXPECT_EQ(Second.lblMyStatus->text(), "Your status: Ready");
        // A task that is gone leaves the window as it was.
        FCenter->ClearAll();
        RefreshTaskViews(A);
        // The task can no longer be read, so the refresh is not counted and the window keeps its
        // last text instead of going blank.
        EXPECT_EQ(First.ReloadCount(), 2);
        EXPECT_EQ(First.lblMyStatus->text(), "Your status: Ready");
    }
    // The inner block has destroyed the three windows, and each must have left the list; otherwise
    // a later refresh would reach a window that no longer exists.
    EXPECT_TRUE(OpenTaskViews().isEmpty());
}

}  // namespace
