// Tasks in the main window, offscreen around a real station: the commands, the Tasks tab as a
// local tab, the status panel and chip, new tasks from drafts and copies and to nobody, and
// retention and clean-up; then, with two kelvor-station processes in lab hosts and the window in
// a host of its own, received tasks: beeps, notices and alerts one after another, the answer's
// line in the chats of both stations, and a task that arrives while the window is locked.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "app/UNoticePopup.h"
#include "app/ULockScreen.h"
#include "chat/UDataStore.h"
#include "chat/UMessageList.h"
#include "chat/UMessagePaint.h"
#include "net/UChatCore.h"
#include "tasks/UCreateTaskDlg.h"
#include "tasks/UTaskChatLine.h"
#include "tasks/UPublishTaskDlg.h"
#include "tasks/UTaskViewDlg.h"
#include "tests/support/InLabStationFixture.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "ui/UEmptyListHint.h"
#include "tests/support/WaitFor.h"

#include <QAction>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace {

const QString TaskCarl = "{C0000000-0000-4000-8000-00000000C0C0}";

// The window with no task of earlier tests (the windows of one test program share a database).
std::unique_ptr<TForm1> MakeTaskWindow()
{
    auto Form = MakeMainWindow();
    if (TTaskCenter *Center = Form->Core().Tasks()) {
        Center->ClearAll();
        for (const TTaskDraft &D : Center->GetDrafts())
            Center->DeleteDraft(D.Id);
    }
    return Form;
}

QList<TChatMessageRow> ChatRows(TForm1 &AForm, const QString &AKey)
{
    QList<TChatMessageRow> Rows;
    AForm.Core().Store()->GetHistoryRows(AKey, Rows);
    return Rows;
}

// The new-task window answered: ATick lines ticked under "These groups and clients" (none:
// Everyone), then Send.
std::function<void(QDialog *)> SendNewTask(const QStringList &ATick = {}, QString *ACaption = nullptr)
{
    return [ATick, ACaption](QDialog *ABox) {
        auto *Form = dynamic_cast<TCreateTaskForm *>(ABox);
        ASSERT_NE(Form, nullptr) << ABox->windowTitle().toStdString();
        if (ACaption)
            *ACaption = Form->windowTitle();
        if (Form->edtTitle->text().isEmpty())
            Form->edtTitle->setText("Typed title");
        if (!ATick.isEmpty()) {
            Form->rbSelect->setChecked(true);
            for (int I = 0; I < Form->clbRecipients->count(); ++I)
                if (ATick.contains(Form->clbRecipients->item(I)->text()))
                    Form->clbRecipients->item(I)->setCheckState(Qt::Checked);
        }
        QTest::mouseClick(Form->btnSend, Qt::LeftButton);
    };
}

void TaskWaitForAnswers(const TModalAnswers &AAnswers, int ACount, int AMs = 20000)
{
    WaitFor([&] { return AAnswers.Answered() >= ACount; }, AMs);
    QTest::qWait(50);
}

}  // namespace

TEST(TaskWindow, CommandsTabPanelAndChip)
{
    auto Form = MakeTaskWindow();
    ASSERT_NE(Form->Core().Tasks(), nullptr);
    EXPECT_EQ(Form->TasksPart().NewTaskItem()->text(), "&New task...");
    EXPECT_EQ(Form->TasksPart().TasksItem()->text(), "&Tasks...");
    EXPECT_TRUE(Form->Menu(TMenuSlot::Send)->actions().contains(Form->TasksPart().NewTaskItem()));
    EXPECT_EQ(Form->TasksPart().TasksButton()->text(), "Tasks");
    ASSERT_GE(Form->TasksPart().RailItem(), 0);
    EXPECT_EQ(Form->Rail()->Item(Form->TasksPart().RailItem()).Hint, "Tasks");
    EXPECT_EQ(Form->StatusPanelText(3), "Tasks: none open");

    // A received task that is open: the panel and the chip say so.
    TTask T;
    T.Id = "0123456789abcdef0123456789abcdef";
    T.Incoming = true;
    T.CreatorGuid = TaskCarl;
    T.CreatorName = "carl";
    T.CreatedUtc = NowUtcIso();
    T.Title = "Open one";
    Form->Core().Tasks()->StoreTask(T);
    Form->TaskChanged(T.Id);
    EXPECT_EQ(Form->StatusPanelText(3), "Tasks: 1 open");
    Form->UpdateStatusChips();
    EXPECT_EQ(NamedChild<TUiChipBar>(*Form, "FChipBar")->Chip(Form->ChipIndex(TStatusChip::Tasks)).Text, "Tasks: 1 open");
    EXPECT_TRUE(NamedChild<TUiChipBar>(*Form, "FChipBar")->Chip(Form->ChipIndex(TStatusChip::Tasks)).Visible);
    T.Id = "1123456789abcdef0123456789abcdef";
    Form->Core().Tasks()->StoreTask(T);
    Form->TaskChanged(T.Id);
    EXPECT_EQ(Form->StatusPanelText(3), "Tasks: 2 open");

    // The chip opens the Tasks tab as a local tab; the menu command brings the same tab back.
    Form->ChipBarChipClick(Form->ChipIndex(TStatusChip::Tasks));
    EXPECT_EQ(Form->ViewKey(), LocalTasksKey);
    ASSERT_NE(Form->TasksPart().TasksForm(), nullptr);
    ASSERT_GE(Form->OpenConvIndex(LocalTasksKey), 0);
    EXPECT_EQ(Form->OpenTabs().at(Form->OpenConvIndex(LocalTasksKey)).Title, "Tasks");
    EXPECT_FALSE(Form->TasksPart().TasksForm()->btnClose->isVisibleTo(Form->TasksPart().TasksForm()));
    EXPECT_EQ(Form->TasksPart().TasksForm()->lvIn->topLevelItemCount(), 2);
    TPublishTaskForm *Tab = Form->TasksPart().TasksForm();
    Form->ShowView(QString());
    Form->TasksPart().TasksItem()->trigger();
    EXPECT_EQ(Form->TasksPart().TasksForm(), Tab);
    EXPECT_EQ(Form->ViewKey(), LocalTasksKey);
    Form->ShowTasksTab(true);
    EXPECT_EQ(Tab->pgcTasks->currentWidget(), Tab->tsSent);
    // Closing the tab frees it; the next opening makes it again.
    Form->CloseLocalTab(LocalTasksKey);
    QTest::qWait(20);
    EXPECT_EQ(Form->TasksPart().TasksForm(), nullptr);
    EXPECT_EQ(TasksTabForm, nullptr);
    QTest::mouseClick(Form->Rail(), Qt::LeftButton, {}, Form->Rail()->ItemRect(Form->TasksPart().RailItem()).center());
    EXPECT_NE(Form->TasksPart().TasksForm(), nullptr);
    EXPECT_EQ(Form->ViewKey(), LocalTasksKey);
    Form->close();
}

// Each empty list of the Tasks tab says what shows up there and how; the hint goes with the
// first row, and no hint calls a list empty while a category filter hides what it holds.
TEST(TaskWindow, EmptyListsSayWhatShowsUpThere)
{
    auto Form = MakeTaskWindow();
    Form->ShowTasksTab(false);
    TPublishTaskForm *Tab = Form->TasksPart().TasksForm();
    ASSERT_NE(Tab, nullptr);
    const auto Hint = [](QTreeWidget *AList) {
        const auto *Shown = AList->viewport()->findChild<TEmptyListHint *>();
        return Shown && !Shown->isHidden() ? Shown->Text() : QString();
    };
    EXPECT_EQ(Hint(Tab->lvIn), "No tasks received yet. Tasks that other stations send to you show up here.");
    EXPECT_EQ(Hint(Tab->lvOut),
              "No tasks sent yet. New task... writes one for stations or groups; it shows up here once sent.");
    EXPECT_EQ(Hint(Tab->lvDrafts), "No drafts. Save draft in a new task keeps it here until you send it.");

    TTask T;
    T.Id = "2123456789abcdef0123456789abcdef";
    T.Incoming = true;
    T.CreatorGuid = TaskCarl;
    T.CreatorName = "carl";
    T.CreatedUtc = NowUtcIso();
    T.Title = "Check the generator";
    T.Category = TaskCategoryCode(1);
    Form->Core().Tasks()->StoreTask(T);
    Form->TaskChanged(T.Id);
    ASSERT_EQ(Tab->lvIn->topLevelItemCount(), 1);
    EXPECT_EQ(Hint(Tab->lvIn), "");
    EXPECT_FALSE(Hint(Tab->lvOut).isEmpty());

    // Another category: the list is empty but tasks were received; all categories: the row is back.
    Tab->cbFilter->setCurrentIndex(1 + 2);
    ASSERT_EQ(Tab->lvIn->topLevelItemCount(), 0);
    EXPECT_EQ(Hint(Tab->lvIn), "");
    EXPECT_EQ(Hint(Tab->lvOut), "");
    Tab->cbFilter->setCurrentIndex(0);
    EXPECT_EQ(Tab->lvIn->topLevelItemCount(), 1);
    EXPECT_EQ(Hint(Tab->lvIn), "");
    EXPECT_FALSE(Hint(Tab->lvDrafts).isEmpty());

    // The last task gone: the hint is back.
    Form->Core().Tasks()->ClearAll();
    Form->TaskChanged(T.Id);
    EXPECT_EQ(Tab->lvIn->topLevelItemCount(), 0);
    EXPECT_FALSE(Hint(Tab->lvIn).isEmpty());
    Form->close();
}

TEST(TaskWindow, NewTasksFromDraftsAndCopiesAndToNobody)
{
    auto Form = MakeTaskWindow();
    TTaskCenter &Center = *Form->Core().Tasks();
    TChatDataStore &Store = *Form->Core().Store();
    const QString MyGuid = Form->Core().Engine()->MyGuid();
    const QString MyName = Form->Core().Engine()->MyName();
    Store.UpsertContact(TaskCarl, "carl");
    Store.CreateGroupFull("Only me", MyGuid, MyName);
    Store.AddGroupMember("Only me", MyGuid, MyName);

    // A group whose only member is this station: nobody to send to.
    QString Text;
    {
        TModalAnswers Answers({SendNewTask({"Group: Only me"}), ReadMessageBox(Text)});
        Form->TasksPart().NewTaskItem()->trigger();
        TaskWaitForAnswers(Answers, 2);
    }
    EXPECT_EQ(Text, "There is nobody to send this task to.");
    EXPECT_TRUE(Center.GetTasks(false).isEmpty());

    // A draft to carl, sent: the task goes to carl (offline: it waits in the outbox) and the
    // draft is gone.
    TTaskDraft D;
    D.Task.Title = "From a draft";
    D.Clients = {TaskCarl};
    Center.SaveDraft(D);
    Form->ShowTasksTab(false);
    ASSERT_TRUE(Form->TasksPart().TasksForm());
    QString Caption;
    {
        TModalAnswers Answers({SendNewTask({}, &Caption)});
        Form->NewTask("draft:" + D.Id);
        TaskWaitForAnswers(Answers, 1);
    }
    EXPECT_EQ(Caption, "New task (draft)");
    // The open Tasks tab turns to the Sent page, where the task now is.
    EXPECT_EQ(Form->TasksPart().TasksForm()->pgcTasks->currentWidget(), Form->TasksPart().TasksForm()->tsSent);
    EXPECT_EQ(Form->TasksPart().TasksForm()->lvOut->topLevelItemCount(), 1);
    EXPECT_TRUE(Center.GetDrafts().isEmpty());
    QList<TTask> Sent = Center.GetTasks(false);
    ASSERT_EQ(Sent.size(), 1);
    EXPECT_EQ(Sent.at(0).Title, "From a draft");
    EXPECT_EQ(Sent.at(0).ToText, "carl");
    ASSERT_EQ(Center.GetRecipients(Sent.at(0).Id).size(), 1);
    EXPECT_EQ(Center.GetRecipients(Sent.at(0).Id).at(0).Guid, TaskCarl);
    EXPECT_EQ(Center.OutboxCount(), 1);

    // A copy of it to Everyone: the stored contacts, offline or not, without this station; the
    // copied task stays as it was.
    {
        TModalAnswers Answers({SendNewTask({}, &Caption)});
        Form->NewTask(Sent.at(0).Id);
        TaskWaitForAnswers(Answers, 1);
    }
    EXPECT_EQ(Caption, "New task (copy of \"From a draft\")");
    Sent = Center.GetTasks(false);
    ASSERT_EQ(Sent.size(), 2);
    for (const TTask &T : Sent) {
        EXPECT_EQ(T.Title, "From a draft");
        for (const TTaskRecipient &R : Center.GetRecipients(T.Id))
            EXPECT_NE(R.Guid, MyGuid);
    }
    // Cancelled: nothing is sent.
    {
        TModalAnswers Answers({[](QDialog *ABox) { ABox->done(mrCancel); }});
        Form->NewTask(QString());
        TaskWaitForAnswers(Answers, 1);
    }
    EXPECT_EQ(Center.GetTasks(false).size(), 2);

    // Retention: a task made ten days ago goes with a retention of five days; the clean-up
    // removes the rest.
    SetTaskClock([] { return QDateTime::currentDateTimeUtc().addDays(-10); });
    TTask Old;
    Old.Title = "Old";
    Center.CreateAndSend(Old, {{TaskCarl, "carl"}});
    SetTaskClock(nullptr);
    EXPECT_EQ(Center.TaskCount(), 3);
    Form->Core().AppliedSettings().RetainTasksDays = 5;
    Form->Core().PurgeOldData();
    Form->Core().AppliedSettings().RetainTasksDays = 0;
    EXPECT_EQ(Center.TaskCount(), 2);
    Center.ClearAll();
    EXPECT_EQ(Center.TaskCount(), 0);
    EXPECT_EQ(Form->StatusPanelText(3), "Tasks: none open");
    Store.DeleteGroup("Only me");
    Form->close();
}

namespace {

// The footer of a bubble: how wide its ink is, from its first to its last column that differs
// from the band's commonest colour (the bubble's own).
int FooterInkWidth(TMessageList &AList, int AIndex)
{
    const TMsgLayout L = LayoutMessage(AList.RowSource(), AIndex, AList.Context());
    const QRect Bubble = BubbleRect(L, AList.ItemRect(AIndex), AList.Context().PPI);
    const QImage Image = AList.viewport()->grab().toImage();
    const int Top = Bubble.top() + Bubble.height() - L.PadY - L.FooterH;
    const int Left = Bubble.left() + L.PadX / 2, Right = Bubble.right() - L.PadX / 2;
    QHash<QRgb, int> Counts;
    for (int Y = Top; Y < Top + L.FooterH; ++Y)
        for (int X = Left; X <= Right; ++X)
            ++Counts[Image.pixel(X, Y)];
    QRgb Back = 0;
    for (auto C = Counts.cbegin(); C != Counts.cend(); ++C)
        if (C.value() > Counts.value(Back))
            Back = C.key();
    int First = -1, Last = -1;
    for (int X = Left; X <= Right; ++X)
        for (int Y = Top; Y < Top + L.FooterH; ++Y)
            if (Image.pixel(X, Y) != Back) {
                First = First < 0 ? X : First;
                Last = X;
                break;
            }
    return First < 0 ? 0 : Last - First + 1;
}

}  // namespace

// The line of an answer this station gave waits for no receipt: beside an own text that does,
// it shows its time alone, with no mark of a message on its way, and its hint names no receipt.
TEST(TaskWindow, TheAnswersOwnLineShowsNoWaitingMark)
{
    auto Form = MakeTaskWindow();
    TChatDataStore &Store = *Form->Core().Store();
    const QString Key = NewGuidText();
    const QString Line = TaskAnswerText("Check the mast", "DONE", QString());
    const QString Waiting = NewGuidText();
    Store.AddMessage(Key, Waiting, Key, "Me", QString(), mdOutgoing, mkText, Line, QString(), QString(), QString(),
                     QString());
    const QString Answer = StoreTaskAnswerLine(Store, "Me", Key, "Bert", "Check the mast", "DONE", QString(), true);
    Form->resize(1024, 768);
    Form->show();
    Form->OpenPeerChat(Key);
    TMessageList &List = *Form->MessageList();
    ASSERT_EQ(List.Rows().size(), 2);
    ASSERT_EQ(List.Rows().at(0).MsgId, Waiting);
    ASSERT_EQ(List.Rows().at(1).MsgId, Answer);
    QTest::qWait(50);

    // The time takes the same width in both; the waiting text's mark stands apart to its right.
    const TMsgLayout L = LayoutMessage(List.RowSource(), 1, List.Context());
    const int TimeW = QFontMetrics(List.Context().Fonts().Small).horizontalAdvance(L.Footer);
    const int WaitingInk = FooterInkWidth(List, 0), AnswerInk = FooterInkWidth(List, 1);
    EXPECT_GT(WaitingInk, TimeW + 8) << "the waiting mark was not seen";
    EXPECT_GT(AnswerInk, 0);
    EXPECT_LE(AnswerInk, TimeW + 2) << "waiting " << WaitingInk << ", answer " << AnswerInk << ", time " << TimeW;

    EXPECT_EQ(MessageRowHint(List.Rows().at(0), List.Context()), "Sent - no delivery receipt yet");
    EXPECT_EQ(MessageRowHint(List.Rows().at(1), List.Context()), "");
    Form->close();
}

// ---- with stations

namespace {

QString StationGuid(int N)
{
    return QString("{7A5C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

QString Compact(const QJsonObject &AObject)
{
    return QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact));
}

class TaskWindowStations : public TInLabStationTest
{
protected:
    void TearDown() override
    {
        if (Form) {
            Form->close();
            Form.reset();
        }
        TInLabStationTest::TearDown();
    }

    // Anna and Bert in hosts 1 and 2, the window in host 0; true once they all know each other.
    bool StartAll()
    {
        if (!StartBeside({"anna", "bert"}, {StationGuid(1), StationGuid(2)}, [](int, TStationSetup &ASetup) {
                ASetup.Timings = {{"task-tick-ms", 500}, {"task-retry-sec", 2}};
            }))
            return false;
        Anna = FBeside[0];
        Bert = FBeside[1];
        Form = MakeTaskWindow();
        MyGuid = Form->Core().Engine()->MyGuid();
        return MeetBeside(*Form->Core().Engine());
    }

    QString Create(TStationProcess &AStation, const QString &ATitle)
    {
        QJsonObject Reply;
        Run(AStation, "task-create " + MyGuid + " " + Compact({{"title", ATitle}, {"prio", 1}, {"to", "you"}}),
            "taskCreated", &Reply);
        return Reply.value("id").toString();
    }

    std::unique_ptr<TForm1> Form;
    TStationProcess *Anna = nullptr;
    TStationProcess *Bert = nullptr;
    QString MyGuid;
};

}  // namespace

TEST_F(TaskWindowStations, ReceivedTasksAlertOneAfterTheOtherAndAnswersReachBothChats)
{
    NEW_LAB_OR_SKIP(3);
    ASSERT_TRUE(StartAll()) << (Form ? NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().toStdString() : std::string());
    int Beeps = 0;
    Form->TasksPart().SetTaskBeep([&Beeps] { ++Beeps; });
    Form->TasksPart().SetAppInFront([] { return false; });  // the operator works in another program
    NoticeTiming().AlertShowMs = 60000;
    CloseAllNotices();

    // Three tasks at once: three beeps, three notices, and three alerts one after the other. The
    // first is answered "Done" with a note that has blanks around it; the others are closed.
    QStringList Shown, NoticeTexts;
    QString Answered;
    // Notes the alert's title; a window that is no alert fails the test and is ended.
    const auto Note = [&](QDialog *ABox) -> TTaskViewForm * {
        auto *View = dynamic_cast<TTaskViewForm *>(ABox);
        EXPECT_NE(View, nullptr) << ABox->windowTitle().toStdString();
        if (!View) {
            ABox->done(-1);
            return nullptr;
        }
        EXPECT_EQ(View->windowTitle(), "NEW TASK");
        Shown << View->lblTitle->accessibleName();
        return View;
    };
    {
        TModalAnswers Answers({[&](QDialog *ABox) {
                                   TTaskViewForm *View = Note(ABox);
                                   if (!View)
                                       return;
                                   Answered = View->TaskId();
                                   View->edtNote->setText("  all clear  ");
                                   QTest::mouseClick(View->FStatusButtons.at(4), Qt::LeftButton);  // Done
                               },
                               [&](QDialog *ABox) {
                                   if (TTaskViewForm *View = Note(ABox))
                                       View->btnClose->click();
                               },
                               [&](QDialog *ABox) {
                                   if (!Note(ABox))
                                       return;
                                   for (TNoticePopupForm *N : OpenNotices())
                                       NoticeTexts << N->Title() + " | " + N->Text();
                                   ABox->done(mrCancel);
                               }});
        Create(*Anna, "Anna one");
        Create(*Anna, "Anna two");
        Create(*Bert, "Bert one");
        TaskWaitForAnswers(Answers, 3, 40000);
        EXPECT_EQ(Answers.Answered(), 3);
    }
    EXPECT_EQ(Beeps, 3);
    Shown.sort();
    EXPECT_EQ(Shown, QStringList({"Anna one", "Anna two", "Bert one"}));
    NoticeTexts.sort();
    EXPECT_EQ(NoticeTexts, QStringList({"New task | Anna: Anna one", "New task | Anna: Anna two",
                                        "New task | Bert: Bert one"}));
    EXPECT_FALSE(Form->TasksPart().ShowingTaskAlert());
    EXPECT_EQ(Form->TasksPart().WaitingTaskAlerts(), 0);

    // The answer's line: in this window's chat with the creator as its own message, and in the
    // creator's chat with this station as an incoming one.
    TTask T;
    ASSERT_TRUE(Form->Core().Tasks()->GetTask(Answered, T));
    EXPECT_EQ(T.MyStatus, "DONE");
    const QString Line = "Task \"" + T.Title + "\": Done\r\nall clear";
    bool Found = false;
    for (const TChatMessageRow &Row : ChatRows(*Form, T.CreatorGuid))
        Found = Found || (Row.Body == Line && Row.Direction == mdOutgoing);
    EXPECT_TRUE(Found);
    EXPECT_GE(Form->OpenConvIndex(T.CreatorGuid), 0);
    TStationProcess &Creator = T.CreatorGuid == StationGuid(1) ? *Anna : *Bert;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const QJsonObject &Row : History(Creator, MyGuid))
                if (Row.value("body").toString() == Line && Row.value("direction").toString() == "IN")
                    return true;
            return false;
        },
        15000))
        << Line.toStdString();

    // Two open, then one after an answer that is final.
    EXPECT_EQ(Form->StatusPanelText(3), "Tasks: 2 open");
    QString Other;
    for (const TTask &Task : Form->Core().Tasks()->GetTasks(true))
        if (Task.Id != Answered)
            Other = Task.Id;
    ASSERT_TRUE(Form->Core().Tasks()->Answer(Other, "CANNOT", QString()));
    EXPECT_EQ(Form->StatusPanelText(3), "Tasks: 1 open");
    Form->UpdateStatusChips();
    EXPECT_EQ(NamedChild<TUiChipBar>(*Form, "FChipBar")->Chip(Form->ChipIndex(TStatusChip::Tasks)).Text, "Tasks: 1 open");

    // Locked: the notice names nothing, and the alert waits until unlocking.
    Form->Core().AppliedSettings().LockMode = lmPin;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    CloseAllNotices();
    Create(*Bert, "While locked");
    ASSERT_TRUE(WaitFor([&] { return Beeps == 4; }, 20000));
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Form->TasksPart().WaitingTaskAlerts(), 1);
    QStringList Locked;
    for (TNoticePopupForm *N : OpenNotices())
        Locked << N->Title() + " | " + N->Text();
    EXPECT_EQ(Locked, QStringList{"New task | A new task arrived."});
    Shown.clear();
    {
        TModalAnswers Answers({[&](QDialog *ABox) {
                                   if (TTaskViewForm *View = Note(ABox))
                                       View->btnClose->click();
                               }});
        Form->LockUnlocked();
        TaskWaitForAnswers(Answers, 1);
    }
    EXPECT_EQ(Shown, QStringList{"While locked"});
    Form->Core().AppliedSettings().LockMode = lmOff;
    NoticeTiming().AlertShowMs = 15000;
    CloseAllNotices();
}

// Pictures of the task windows in a dark and a light colour scheme, with the main window at
// 1024 x 768: the Tasks tab, the new-task window from a template, and the task window of a
// received task (as an alert and from the tab) and of an own task.
TEST(TaskWindow, Screenshots)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    auto Form = MakeMainWindow(96, QSize(1024, 768));
    TTaskCenter &Center = *Form->Core().Tasks();
    Center.ClearAll();
    TTask In;
    In.Id = "5c1e0000000000000000000000000001";
    In.Incoming = true;
    In.CreatorGuid = TaskCarl;
    In.CreatorName = "Carl <b>HQ</b>";
    In.CreatedUtc = NowUtcIso();
    In.Title = "Watch 30-88 MHz for the relay near the bridge";
    In.Description = "Report every detection with its bearing.\nKeep the log running.";
    In.Priority = 2;
    In.Category = "ES";
    In.DeadlineUtc = LocalToIsoUtc(DateTimeFromQt(QDateTime::currentDateTime().addDays(1)));
    In.ToText = "group Recon, Anna";
    In.Fields = {{"Frequency range (MHz, from - to)", "30 - 88", "text", ""},
                 {"Area of interest", TaskLocationText(52.0, 5.0), "location", "52.000000;5.000000"},
                 {"Reporting", "Every hour", "choice", "On detection|Every hour|At end of task"}};
    Center.StoreTask(In);
    Center.AddEvent(QString(), In.Id, In.CreatedUtc, TaskCarl, In.CreatorName, "SENT", "To group Recon, Anna");
    TTask In2 = In;
    In2.Id = "5c1e0000000000000000000000000002";
    In2.Title = "Move to grid 31U FT 372 629";
    In2.Priority = 0;
    In2.Category = QString();
    In2.MyStatus = "DONE";
    Center.StoreTask(In2);
    TTask Own;
    Own.Title = "Jam the relay on 45.3 MHz";
    Own.Priority = 3;
    Own.Category = "EA";
    Own.ToText = "Anna, Bert";
    const QString OwnId = Center.CreateAndSend(Own, {{TaskCarl, "carl"}, {"{D0000000-0000-4000-8000-00000000D0D0}", "dave"}});
    Center.ProcessMessage("TASKSTATUS", TaskCarl, "carl",
                          QString(R"({"task":"%1","status":"BUSY","note":"on it","utc":"%2","mid":"shot1"})")
                              .arg(OwnId, NowUtcIso()));
    TTaskDraft D;
    D.Task.Title = "Draft: EP plan";
    D.Task.Category = "EP";
    Center.SaveDraft(D);

    for (const auto &[Scheme, Name] : {std::pair{csMsDosGreen, "green"}, std::pair{csChat, "chat"}}) {
        Form->ApplyColorScheme(Scheme);
        QTest::qWait(50);
        Form->ShowTasksTab(false);
        Form->TasksPart().TasksForm()->lvIn->topLevelItem(0)->setSelected(true);
        Screenshot(Form.get(), QString("tasks-tab-%1.png").arg(Name));
        Form->ShowTasksTab(true);
        Screenshot(Form.get(), QString("tasks-tab-sent-%1.png").arg(Name));
        {
            TTask Template;
            ASSERT_TRUE(Center.LoadTemplate("EW - ES tasking", Template));
            TCreateTaskForm New(Form.get(), &Center, {"Recon"}, {{TaskCarl, "carl"}}, Template, false);
            New.FillFromTask(Template);
            New.show();
            EXPECT_LE(New.frameGeometry().height(), 768);
            Screenshot(&New, QString("new-task-%1.png").arg(Name));
        }
        for (bool Alert : {true, false}) {
            TTaskViewForm View(Form.get(), &Center, In.Id, Alert);
            View.show();
            Screenshot(&View, QString("task-window-%1-%2.png").arg(Alert ? "alert" : "normal", Name));
        }
        TTaskViewForm OwnView(Form.get(), &Center, OwnId, false);
        OwnView.show();
        Screenshot(&OwnView, QString("task-window-own-%1.png").arg(Name));
        Form->ShowView(QString());
    }
    Center.ClearAll();
    Center.DeleteDraft(D.Id);
    Form->Core().Store()->ClearConversation(TaskCarl);
    Form->close();
}
