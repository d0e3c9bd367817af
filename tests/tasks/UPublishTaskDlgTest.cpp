// The Tasks tab offscreen, on a real centre: the counts against the filter, "General", the
// buttons by page and selection, withdrawing and deleting, the answers summary, the selection
// kept over a reload, and export and import of task files with the tab's passphrase dialog.

#include "tasks/UPublishTaskDlg.h"

#include "ui/UModernUIDraw.h"
#include "tasks/UTaskViewDlg.h"
#include "tests/tasks/TaskWindowKit.h"

#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTreeWidget>

#include <memory>

namespace {

// The tests need no real task window: what the tab would ask to have opened is only noted in FNew,
// and the centre behind the tab comes from the base fixture.
class TasksTab : public TaskCenterTest
{
protected:
    // AShowSent picks the page the tab opens on: Sent when true, Received otherwise. A test holds
    // the form in a local variable, so it goes before the fixture's FCenter and FNew, which it
    // refers to.
    std::unique_ptr<TPublishTaskForm> Make(bool AShowSent = false)
    {
        return std::make_unique<TPublishTaskForm>(nullptr, FCenter.get(),
                                                  [this](const QString &AArg) { FNew << AArg; }, AShowSent);
    }
    // Returns the id of the new task. Neither station is reached in these tests, so an untouched
    // task shows as "2 not delivered". An empty category puts it under General.
    QString Own(const QString &ATitle, const QString &ACategory = QString())
    {
        TTask T;
        T.Title = ATitle;
        T.Category = ACategory;
        T.ToText = "Bert, carl";
        // ToText is only the text shown for the recipients; who gets the task is decided by this
        // list of id and name pairs.
        return FCenter->CreateAndSend(T, {{Bert, "Bert"}, {Carl, "carl"}});
    }
    // Groups and clients are filled in even when AEveryone is true, so the list has to prefer
    // "Everyone" to them. With false the same draft reads "1 group(s), 2 client(s)".
    QString Draft(const QString &ATitle, bool AEveryone)
    {
        TTaskDraft D;
        D.Task.Title = ATitle;
        D.Task.Priority = 1;
        D.Everyone = AEveryone;
        D.Groups = {"Alpha"};
        D.Clients = {Bert, Carl};
        FCenter->SaveDraft(D);
        // The id is read after SaveDraft, which fills it in for a new draft.
        return D.Id;
    }
    // The texts stand in display order, so an index found in the result is also the row number
    // that Select takes.
    static QStringList Column(const QTreeWidget *AList, int AColumn)
    {
        QStringList Texts;
        for (int I = 0; I < AList->topLevelItemCount(); ++I)
            Texts << AList->topLevelItem(I)->text(AColumn);
        return Texts;
    }
    // Clearing first makes the selection exactly ARows. Every row must exist, as topLevelItem
    // gives null for a number out of range.
    static void Select(QTreeWidget *AList, const QList<int> &ARows)
    {
        AList->clearSelection();
        for (int Row : ARows)
            AList->topLevelItem(Row)->setSelected(true);
    }
    // The passphrase dialog answered with the two entries.
    static TModalAnswer Passphrase(const QString &AFirst, const QString &ARepeat = QString(), QString *ATitle = nullptr)
    {
        // The entries are captured by value because the answer runs later, once the dialog is up.
        // ATitle is a plain pointer, so its string must outlive the WithModals call.
        return [AFirst, ARepeat, ATitle](QDialog *ABox) {
            auto *First = ABox->findChild<QLineEdit *>("edtPassphrase");
            ASSERT_NE(First, nullptr) << ABox->windowTitle().toStdString();
            EXPECT_EQ(First->echoMode(), QLineEdit::Password);
            if (ATitle)
                *ATitle = ABox->windowTitle();
            First->setText(AFirst);
            // The second entry is filled in only where the dialog has a box for it; the import
            // tests give just one entry.
            if (auto *Repeat = ABox->findChild<QLineEdit *>("edtRepeat"))
                Repeat->setText(ARepeat);
            ABox->done(mrOk);
        };
    }
    // The arguments of the tab's callback in order of the calls: empty for a new task, a task id
    // for a copy, "draft:" and the id for opening a draft.
    QStringList FNew;
};

TEST(TaskAnswers, SummaryCountsLabelsInOrderOfFirstAppearance)
{
    struct TCase
    {
        QList<TTaskRecipient> Recipients;
        QString Summary;
    };
    // In the second case "DONE" and "done" are one label, so a and c give "2 Done"; b was not
    // reached and d was reached but is silent. The labels follow a, b and d, where each first
    // appears. In the third case a code without a label, LATER, is shown as it is.
    const TCase Cases[] = {
        {{}, ""},
        {{{"a", "A", true, "DONE", "", ""}, {"b", "B", false, "", "", ""}, {"c", "C", true, "done", "", ""},
          {"d", "D", true, "", "", ""}},
         "2 Done, 1 not delivered, 1 no answer"},
        {{{"a", "A", true, "DELIVERED", "", ""}, {"b", "B", true, "LATER", "", ""}}, "1 Delivered, 1 LATER"},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(AnswersSummary(C.Recipients), C.Summary);
}

TEST_F(TasksTab, CountsFollowTheFilterButTheOpenCountDoesNot)
{
    // Two of these four are open: the unanswered one and the one answered BUSY, since BUSY does
    // not finish a task. DONE and a withdrawal both close one.
    StoreIncoming(*FCenter, "11111111111111111111111111111111", "Open general");
    StoreIncoming(*FCenter, "22222222222222222222222222222222", "Open ES", "ES", "BUSY");
    StoreIncoming(*FCenter, "33333333333333333333333333333333", "Done ES", "ES", "DONE");
    StoreIncoming(*FCenter, "44444444444444444444444444444444", "Withdrawn", "EA", QString(), true);
    Own("Sent general");
    Draft("Draft one", true);
    auto Tab = Make();
    EXPECT_EQ(TasksTabForm, Tab.get());
    EXPECT_EQ(Tab->pgcTasks->currentWidget(), Tab->tsReceived);
    EXPECT_EQ(Tab->pgcTasks->tabText(0), "Received (2 open)");
    EXPECT_EQ(Tab->pgcTasks->tabText(1), "Sent");
    EXPECT_EQ(Tab->pgcTasks->tabText(2), "Drafts (1)");
    EXPECT_EQ(Tab->lblCount->text(), "4 received, 1 sent");
    EXPECT_EQ(Column(Tab->lvIn, 1).count("General"), 1);
    EXPECT_EQ(Column(Tab->lvIn, 6).count("Withdrawn"), 1);
    EXPECT_EQ(Column(Tab->lvIn, 6).count("No answer yet"), 1);
    EXPECT_EQ(Column(Tab->lvIn, 6).count("Busy"), 1);
    // StoreIncoming gives its tasks the Immediate priority, so all four rows show it, whatever
    // their state.
    EXPECT_EQ(Column(Tab->lvIn, 0).count("Immediate"), 4);
    // The one sent task went to Bert and Carl, and neither was reached.
    EXPECT_EQ(Column(Tab->lvOut, 5), QStringList{"2 not delivered"});
    EXPECT_EQ(Column(Tab->lvDrafts, 3), QStringList{"Everyone"});

    Tab->cbFilter->setCurrentIndex(1);  // General: the tasks without a category
    EXPECT_EQ(Column(Tab->lvIn, 2), QStringList{"Open general"});
    EXPECT_EQ(Column(Tab->lvOut, 2), QStringList{"Sent general"});
    EXPECT_EQ(Tab->pgcTasks->tabText(0), "Received (2 open)");
    EXPECT_EQ(Tab->pgcTasks->tabText(2), "Drafts (1)");
    Tab->cbFilter->setCurrentIndex(2);  // ES
    EXPECT_EQ(Tab->lvIn->topLevelItemCount(), 2);
    // The draft has no category, so it is counted under General but not under ES. Unlike the open
    // count, the Drafts count follows the filter.
    EXPECT_EQ(Tab->pgcTasks->tabText(2), "Drafts (0)");
    EXPECT_EQ(Tab->lblCount->text(), "2 received, 0 sent");
    // Only one ES task is open, yet the caption still says 2: it counts over all received tasks,
    // so the filter cannot hide open work.
    EXPECT_EQ(Tab->pgcTasks->tabText(0), "Received (2 open)");
    // Destroying the form must clear the global pointer, or the refresh below would use a dead
    // window.
    Tab.reset();
    EXPECT_EQ(TasksTabForm, nullptr);
    RefreshTaskList();  // without a tab: nothing
}

TEST_F(TasksTab, ButtonsFollowThePageAndTheSelection)
{
    StoreIncoming(*FCenter, "11111111111111111111111111111111", "Received one");
    const QString First = Own("Sent one");
    const QString Second = Own("Sent two");
    // Withdrawn before the tab is made, so the first fill of the list already has one row of each
    // state.
    FCenter->Withdraw(Second);
    const QString DraftId = Draft("A draft", false);
    auto Tab = Make(true);
    EXPECT_EQ(Tab->pgcTasks->currentWidget(), Tab->tsSent);
    // The tab is never shown in this test, so isVisible would be false for every button.
    // isVisibleTo asks whether the button would show if the tab did.
    EXPECT_TRUE(Tab->btnWithdraw->isVisibleTo(Tab.get()));
    // Export needs rows on the page, not a selection, while Open needs a selected row.
    EXPECT_TRUE(Tab->btnExport->isEnabled());
    EXPECT_FALSE(Tab->btnOpen->isEnabled());
    EXPECT_EQ(Column(Tab->lvOut, 5).count("Withdrawn"), 1);
    // The row is looked up by its title, so the test does not depend on how two tasks made almost
    // at once are sorted. With two rows the other one is 1 - OpenRow.
    const int OpenRow = int(Column(Tab->lvOut, 2).indexOf("Sent one"));
    const int WithdrawnRow = 1 - OpenRow;
    Select(Tab->lvOut, {OpenRow});
    EXPECT_TRUE(Tab->btnOpen->isEnabled());
    EXPECT_TRUE(Tab->btnCopy->isEnabled());
    EXPECT_TRUE(Tab->btnWithdraw->isEnabled());
    Select(Tab->lvOut, {WithdrawnRow});
    EXPECT_TRUE(Tab->btnOpen->isEnabled());
    // A withdrawn task can still be opened, but not withdrawn a second time.
    EXPECT_FALSE(Tab->btnWithdraw->isEnabled());
    Select(Tab->lvOut, {0, 1});  // two rows: only Export
    EXPECT_FALSE(Tab->btnOpen->isEnabled());
    EXPECT_FALSE(Tab->btnCopy->isEnabled());
    EXPECT_FALSE(Tab->btnWithdraw->isEnabled());
    EXPECT_TRUE(Tab->btnExport->isEnabled());

    Tab->ShowPage(false);  // Received: no Withdraw
    EXPECT_EQ(Tab->pgcTasks->currentWidget(), Tab->tsReceived);
    EXPECT_FALSE(Tab->btnWithdraw->isVisibleTo(Tab.get()));
    Select(Tab->lvIn, {0});
    EXPECT_TRUE(Tab->btnCopy->isEnabled());
    Tab->CopyClick();  // a copy of a received task too
    EXPECT_EQ(FNew, QStringList{"11111111111111111111111111111111"});

    // The same button serves two pages: on Drafts it is renamed and WithdrawClick deletes the
    // selected draft instead of withdrawing a task.
    Tab->pgcTasks->setCurrentWidget(Tab->tsDrafts);
    EXPECT_EQ(Tab->btnWithdraw->text(), "&Delete draft");
    EXPECT_TRUE(Tab->btnWithdraw->isVisibleTo(Tab.get()));
    EXPECT_EQ(Column(Tab->lvDrafts, 3), QStringList{"1 group(s), 2 client(s)"});
    Select(Tab->lvDrafts, {0});
    EXPECT_TRUE(Tab->btnOpen->isEnabled());
    // A draft cannot be copied; opening it hands its id to the callback with the "draft:" prefix,
    // which tells it from a task id.
    EXPECT_FALSE(Tab->btnCopy->isEnabled());
    Tab->OpenClick();
    EXPECT_EQ(FNew.last(), "draft:" + DraftId);
    QString Question;
    Select(Tab->lvDrafts, {0});
    // Answering No must leave the draft in the store. The row is selected again before each click,
    // so neither click relies on what the one before left selected.
    WithModals({MessageBoxText(Question, mrNo)}, [&] { Tab->WithdrawClick(); });
    EXPECT_EQ(Question, "Delete the draft \"A draft\"?");
    EXPECT_EQ(FCenter->GetDrafts().size(), 1);
    Select(Tab->lvDrafts, {0});
    WithModals({MessageBoxText(Question, mrYes)}, [&] { Tab->WithdrawClick(); });
    EXPECT_TRUE(FCenter->GetDrafts().isEmpty());
    EXPECT_EQ(Tab->pgcTasks->tabText(2), "Drafts (0)");
    // With its last row gone the page has nothing to export, so the button goes off without a
    // change of page.
    EXPECT_FALSE(Tab->btnExport->isEnabled());

    // Withdrawing an own task, after the question.
    Tab->ShowPage(true);
    Select(Tab->lvOut, {int(Column(Tab->lvOut, 2).indexOf("Sent one"))});
    WithModals({MessageBoxText(Question, mrYes)}, [&] { Tab->WithdrawClick(); });
    EXPECT_EQ(Question, "Withdraw the task \"Sent one\" on every station it was sent to?\r\n\r\n"
                        "A withdrawn task cannot be sent again; use Copy to new to make a changed one.");
    // Read back from the centre, so the withdrawal is checked in the stored task and not only in
    // the list.
    TTask T;
    ASSERT_TRUE(FCenter->GetTask(First, T));
    EXPECT_TRUE(T.Withdrawn);
    EXPECT_EQ(Column(Tab->lvOut, 5), QStringList({"Withdrawn", "Withdrawn"}));
    // New passes an empty argument, which sets it apart from a copy or a draft.
    Tab->NewClick();
    EXPECT_EQ(FNew.last(), "");
}

TEST_F(TasksTab, TheSelectionStaysOverAReload)
{
    Own("First");
    Own("Second");
    Own("Third");
    auto Tab = Make(true);
    // With the newest first, "Second" stands in row 1 of three, and the fourth task moves it to
    // row 2. A selection kept by row number would then be on "Third", so it has to be kept by id.
    const int Row = int(Column(Tab->lvOut, 2).indexOf("Second"));
    Select(Tab->lvOut, {Row});
    const QString Id = Tab->SelectedId();
    ASSERT_FALSE(Id.isEmpty());
    Own("Fourth");  // a new row comes first
    RefreshTaskList();
    EXPECT_EQ(Tab->SelectedId(), Id);
    EXPECT_EQ(Tab->lvOut->selectedItems().value(0)->text(2), "Second");
    EXPECT_TRUE(Tab->btnOpen->isEnabled());
}

TEST_F(TasksTab, DraftsAreExportedAndAnImportLandsOnDraftsWithTheFilterReset)
{
    Draft("Draft one", true);
    Draft("Draft two", false);
    Own("Not exported");
    auto Tab = Make();
    Tab->pgcTasks->setCurrentWidget(Tab->tsDrafts);
    const QString File = FTemp.filePath("out.ktask");
    // Info is filled twice in the export below, first by the refusal of two different entries and
    // then by the closing message; only the last text is checked.
    QString Question, Title, Warning, Info, FileTitle;
    // Nothing selected: all rows of the page, after the question; a 7-character passphrase is
    // refused, then two different ones, then it goes.
    WithModals({MessageBoxText(Question, mrYes), Passphrase("1234567", "1234567", &Title), MessageBoxText(Warning),
                Passphrase("12345678", "12345679"), MessageBoxText(Info), Passphrase("12345678", "12345678"),
                ChooseFile(File, &FileTitle), MessageBoxText(Info)},
               [&] { Tab->ExportClick(); });
    // The number is that of the rows on the current page: the two drafts, without the sent task.
    EXPECT_EQ(Question, "No task is selected. Export all 2 task(s) shown on this tab?");
    EXPECT_EQ(Title, "Export tasks - passphrase");
    EXPECT_EQ(Warning, "The passphrase must be at least 8 characters.");
    // ChooseFile reports the dialog's title, filter and proposed path joined by " | ", so the
    // start and the end can be checked apart from the folder between them.
    EXPECT_TRUE(FileTitle.startsWith("Export tasks | Kelvor tasks (*.ktask) | ")) << FileTitle.toStdString();
    EXPECT_TRUE(FileTitle.endsWith("/Kelvor tasks " + QDate::currentDate().toString("yyyy-MM-dd") + ".ktask"))
        << FileTitle.toStdString();
    EXPECT_EQ(Info, "2 task(s) exported to out.ktask.\r\n\r\nKeep the passphrase apart from the file: whoever has "
                    "both can read the tasks.");
    ASSERT_TRUE(QFileInfo::exists(File));

    // Import: a 7-character passphrase is taken (and is wrong here), then the right one.
    Tab->cbFilter->setCurrentIndex(3);
    // The page and the filter are both set away from where an import should end, so the checks
    // after it show that the import itself moved them.
    Tab->pgcTasks->setCurrentWidget(Tab->tsSent);
    QString Error;
    // The eight-character minimum holds for export only. The short entry gets as far as the
    // decryption and fails there, with the reason for a wrong passphrase.
    WithModals({ChooseFile(File), Passphrase("1234567", QString(), &Title), MessageBoxText(Error)},
               [&] { Tab->ImportClick(); });
    EXPECT_EQ(Title, "Import tasks - passphrase");
    EXPECT_EQ(Error, "Nothing was imported.\r\n\r\nThe passphrase is wrong, or the file is damaged.");
    EXPECT_EQ(FCenter->GetDrafts().size(), 2);
    // The file is chosen once: after the empty entry only the passphrase is asked for again.
    WithModals({ChooseFile(File), Passphrase(""), MessageBoxText(Warning), Passphrase("12345678"), MessageBoxText(Info)},
               [&] { Tab->ImportClick(); });
    EXPECT_EQ(Warning, "Type the passphrase.");
    EXPECT_EQ(Info, "2 task(s) imported as drafts.\r\n\r\nOpen each one to check it and choose who it goes to; "
                    "nothing has been sent.");
    // An import adds and does not replace: the two drafts are still there, so their imported
    // copies make 4.
    EXPECT_EQ(FCenter->GetDrafts().size(), 4);
    EXPECT_EQ(Tab->pgcTasks->currentWidget(), Tab->tsDrafts);
    // Index 0 filters nothing. Under the old filter the new drafts could have been hidden.
    EXPECT_EQ(Tab->cbFilter->currentIndex(), 0);
    EXPECT_EQ(Tab->pgcTasks->tabText(2), "Drafts (4)");

    // Two selected rows are what is exported; cancelling the passphrase ends it.
    Select(Tab->lvDrafts, {0, 1});
    // One answer is enough: with rows selected there is no question, and the cancel comes before
    // the file dialog.
    WithModals({[](QDialog *ABox) { ABox->done(mrCancel); }}, [&] { Tab->ExportClick(); });
    Tab->pgcTasks->setCurrentWidget(Tab->tsReceived);
    // An empty page ends with this message before any passphrase is asked for. The click handler
    // is called directly.
    WithModals({MessageBoxText(Info)}, [&] { Tab->ExportClick(); });
    EXPECT_EQ(Info, "There are no tasks on this tab to export.");
}

}  // namespace

namespace {

TEST_F(TasksTab, RowsShowPriorityAndAnAnswerWithAColourInBold)
{
    StoreIncoming(*FCenter, "11111111111111111111111111111111", "Answered", QString(), "BUSY");
    TTask Routine = StoreIncoming(*FCenter, "22222222222222222222222222222222", "Routine and unanswered");
    // Stored again under the same id, the task replaces the first one; the row count of 2 checked
    // below relies on that.
    Routine.Priority = 0;
    FCenter->StoreTask(Routine);
    auto Tab = Make();
    ASSERT_EQ(Tab->lvIn->topLevelItemCount(), 2);
    // Runs the styling of one cell without painting it. Black is set as the text colour
    // beforehand, so a colour put in by TaskRowStyle can be told from an untouched one.
    const auto Style = [&Tab](int ARow, int AColumn, bool ASelected) {
        QStyleOptionViewItem Option;
        Option.palette.setColor(QPalette::Text, Qt::black);
        if (ASelected)
            Option.state |= QStyle::State_Selected;
        Option.font.setBold(true);  // made regular first
        const QModelIndex Index = Tab->lvIn->model()->index(ARow, AColumn);
        TaskRowStyle(Option, Index, true);
        return Option;
    };
    const int Answered = Column(Tab->lvIn, 2).indexOf("Answered");
    const int Plain = 1 - Answered;
    EXPECT_TRUE(Style(Answered, 0, false).font.bold());  // Immediate
    EXPECT_EQ(Style(Answered, 0, false).palette.color(QPalette::Text), ToQColor(TaskPriorityColor(2)));
    EXPECT_TRUE(Style(Answered, 0, true).font.bold());
    // On a selected row the priority stays bold but loses its colour, leaving the text to the
    // palette. The answer in column 6 loses its bold as well.
    EXPECT_EQ(Style(Answered, 0, true).palette.color(QPalette::Text), QColor(Qt::black));
    EXPECT_TRUE(Style(Answered, 6, false).font.bold());   // "Busy" has a colour of its own
    EXPECT_FALSE(Style(Answered, 6, true).font.bold());
    EXPECT_FALSE(Style(Answered, 2, false).font.bold());
    EXPECT_FALSE(Style(Plain, 0, false).font.bold());     // Routine
    EXPECT_FALSE(Style(Plain, 6, false).font.bold());     // no answer: the grey of none
}

// The Sent list at the width the Tasks tab gets on a 1024 x 768 and a 1920 x 1080 screen: the
// answers of a task sent to four stations (two answered, two not reached), and every other
// column of short values, stand whole without sideways scrolling.
TEST_F(TasksTab, AnswersAndTheShortColumnsFitTheirCells)
{
    const QString Dave = "{D0000000-0000-4000-8000-000000000004}", Erik = "{E0000000-0000-4000-8000-000000000005}";
    TTask T;
    T.Title = "Survey of the northern sector before the convoy passes";
    T.Priority = 2;
    T.Category = "EWTO";
    T.ToText = "Bert, carl, Dave, Erik";
    const QString Id = FCenter->CreateAndSend(T, {{Bert, "Bert"}, {Carl, "carl"}, {Dave, "Dave"}, {Erik, "Erik"}});
    const QStringList Answers[] = {{Bert, "BUSY"}, {Carl, "CANNOT"}};
    // An answer counts even from a station the task was not delivered to, which gives two answers
    // beside two not reached. arg replaces both places of %2, so each message also gets a mid of
    // its own: mBUSY and mCANNOT.
    for (const QStringList &A : Answers)
        FCenter->ProcessMessage("TASKSTATUS", A[0], "x",
                                QString(R"({"task":"%1","status":"%2","note":"","utc":"%3","mid":"m%2"})")
                                    .arg(Id, A[1], NowUtcIso()));
    auto Tab = Make(true);
    for (const int Width : {660, 1540}) {
        SCOPED_TRACE(Width);
        Tab->resize(Width, 560);
        Tab->show();
        Tab->pgcTasks->setCurrentWidget(Tab->tsSent);
        // Lets the event loop handle the show and resize, so that the column widths measured below
        // are those of this size.
        QTest::qWait(20);
        QTreeWidget *List = Tab->lvOut;
        ASSERT_EQ(List->topLevelItemCount(), 1);
        const QString Summary = List->topLevelItem(0)->text(5);
        // Makes sure the summary is the long one; with a short text the width check below would
        // prove little.
        EXPECT_TRUE(Summary.contains("Cannot execute") && Summary.contains("not delivered")) << Summary.toStdString();
        QFont Bold = List->font();
        Bold.setBold(true);  // the priority
        // The space an item view keeps on both sides of a text: a style margin of 2 gives 2 * (2 +
        // 1) = 6 pixels.
        const int Margin = 2 * (List->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, List) + 1);
        // Title and stations, columns 2 and 3, are left out because they may be cut. Column 0 is
        // measured in bold, as it is drawn, since bold text is wider.
        for (const int Column : {0, 1, 4, 5}) {
            const QString Text = List->topLevelItem(0)->text(Column);
            EXPECT_LE(QFontMetrics(Column == 0 ? Bold : List->font()).horizontalAdvance(Text) + Margin,
                      List->columnWidth(Column))
                << Text.toStdString();
        }
        int Sum = 0;
        for (int I = 0; I < List->columnCount(); ++I)
            Sum += List->columnWidth(I);
        QStringList Widths;
        for (int I = 0; I < List->columnCount(); ++I)
            Widths << QString::number(List->columnWidth(I));
        EXPECT_LE(Sum, List->viewport()->width()) << "no sideways scrolling: " << Widths.join(' ').toStdString();
        // The stations beside the long title take no more than their text while the title is cut.
        const int To = QFontMetrics(List->font()).horizontalAdvance(T.ToText) + Margin;
        // The stations may be wider than their own text only when the title is at least as wide,
        // so spare room is not kept from a title that is cut.
        EXPECT_LE(List->columnWidth(3), std::max(To, List->columnWidth(2))) << Widths.join(' ').toStdString();
    }
}

}  // namespace
