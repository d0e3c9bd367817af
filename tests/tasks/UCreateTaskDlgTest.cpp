// The new-task window offscreen, with a real centre on an encrypted database: items of the six
// kinds with their values and options, blank rows dropped, the number check, rows that keep
// their kinds when others are renamed and removed, copies and drafts and their audience,
// templates, dates as typed, locations through the map hook, and the checks of Send.

#include "tasks/UCreateTaskDlg.h"
#include "tests/tasks/TaskWindowKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>

#include <memory>

namespace {

// Drives the real form through its widgets and click handlers, then reads back what Task(), the
// two selection getters or the centre hold. A test builds its form with Make, adds rows through
// KindMenuClick or AddField, writes cells with SetCell and compares the result as flat strings
// from Rows. Column 0 of the grid is the item's name and column 1 its value, while kind and
// options are kept outside the cells and show up only in the built task. Handlers for modal
// dialogs go to WithModals ahead of the call that opens them, because that call does not return
// until the dialog is answered.
class CreateTaskForm : public TaskCenterTest
{
protected:
    // The form has no parent, so the returned pointer is its sole owner. It borrows the centre as
    // a raw pointer and must be gone before it, which holds while the form stays a local of the
    // test body. The comma in "A,B" and the quotes in Bert's name are there on purpose: the
    // audience text has to quote both.
    std::unique_ptr<TCreateTaskForm> Make(const TTask &APrefill = TTask(), bool AHasPrefill = false)
    {
        return std::make_unique<TCreateTaskForm>(nullptr, FCenter.get(), QStringList{"Alpha", "A,B"},
                                                 QHash<QString, QString>{{Carl, "carl"}, {Bert, "Bert \"B\""}},
                                                 APrefill, AHasPrefill);
    }
    // The row must already exist, since the item is used without a null check. The text goes
    // straight into the item and not through the cell's editor, so a test can put in values the
    // editor would not let anyone type.
    static void SetCell(TCreateTaskForm &AForm, int ARow, int AColumn, const QString &AText)
    {
        AForm.vleFields->item(ARow, AColumn)->setText(AText);
    }
    // Writes each item as name=value|kind|options. A choice list separates its options with the
    // same bar, so "Choice list= green|choice|red| green" reads as value " green", kind choice and
    // the two options "red" and " green".
    static QStringList Rows(const TTask &ATask)
    {
        QStringList Rows;
        for (const TTaskField &F : ATask.Fields)
            Rows << F.Name + "=" + F.Value + "|" + F.Kind + "|" + F.Options;
        return Rows;
    }
    // The row index of the recipient line with that text.
    static int RecipientRow(TCreateTaskForm &AForm, const QString &AText)
    {
        for (int I = 0; I < AForm.clbRecipients->count(); ++I)
            if (AForm.clbRecipients->item(I)->text() == AText)
                return I;
        return -1;
    }
    static void Tick(TCreateTaskForm &AForm, const QString &AText)
    {
        // The text must match the whole line as shown, with the "Group: " prefix for groups. A
        // failed assertion leaves only this helper: the test is marked as failed, but the caller
        // runs on with nothing ticked.
        const int Row = RecipientRow(AForm, AText);
        ASSERT_GE(Row, 0) << AText.toStdString();
        AForm.clbRecipients->item(Row)->setCheckState(Qt::Checked);
    }
};

TEST_F(CreateTaskForm, StartsAsTheLayoutSaysWithGroupsFirstAndStationsByName)
{
    auto Form = Make();
    EXPECT_EQ(Form->windowTitle(), "New task");
    EXPECT_EQ(Form->cbPriority->currentText(), "Routine");
    EXPECT_EQ(Form->cbCategory->currentText(), "General");
    EXPECT_EQ(Form->cbCategory->count(), 5);
    EXPECT_EQ(Form->cbTemplate->itemText(0), "(none)");
    EXPECT_EQ(Form->cbTemplate->count(), 5);  // the four built-in templates
    EXPECT_FALSE(Form->btnDeleteTemplate->isEnabled());
    EXPECT_FALSE(Form->dtpDate->isEnabled());
    EXPECT_EQ(Form->dtpDate->date(), QDate::currentDate().addDays(1));
    EXPECT_EQ(Form->dtpTime->time(), QTime(12, 0));
    EXPECT_TRUE(Form->rbEveryone->isChecked());
    EXPECT_FALSE(Form->clbRecipients->isEnabled());
    QStringList Lines;
    for (int I = 0; I < Form->clbRecipients->count(); ++I)
        Lines << Form->clbRecipients->item(I)->text();
    // Groups keep the order they were given in. The stations come out of a hash, which has no
    // order of its own, so "Bert" before "carl" shows that the form sorts them.
    EXPECT_EQ(Lines, QStringList({"Group: Alpha", "Group: A,B", "Bert \"B\"", "carl"}));
    EXPECT_EQ(Form->size(), QSize(640, 676));
    // Clicking the labels works their boxes.
    QTest::mouseClick(Form->lblDeadline, Qt::LeftButton);
    EXPECT_TRUE(Form->chkDeadline->isChecked());
    EXPECT_TRUE(Form->dtpDate->isEnabled());
    QTest::mouseClick(Form->lblSelect, Qt::LeftButton);
    EXPECT_TRUE(Form->rbSelect->isChecked());
    EXPECT_TRUE(Form->clbRecipients->isEnabled());
}

TEST_F(CreateTaskForm, ItemsOfEveryKindAreSentWithTheirOptionsAndBlankRowsAreDropped)
{
    auto Form = Make();
    // The blanks around the title are cut when the task is built, while the description keeps its
    // blanks and its line break.
    Form->edtTitle->setText("  Watch 30-88 MHz  ");
    Form->memDesc->setPlainText("  as typed\n");
    // The priority is sent as the index itself, the category as a short code: index 2 gives "EA"
    // and not the text shown in the box.
    Form->cbPriority->setCurrentIndex(3);
    Form->cbCategory->setCurrentIndex(2);
    // Kind 2, the choice list, is left out here because it first asks for its choices in a modal
    // dialog. These five become rows 0 to 4 in this order, so the choice list added next is row 5.
    for (int Kind : {0, 1, 3, 4, 5})
        Form->KindMenuClick(Kind);
    // The answer is split at the commas and empty parts are dropped, but blanks inside a part
    // stay: "red, green,," gives "red" and " green". That is why the cell below is set to " green"
    // with its leading blank.
    WithModals({InputText("red, green,,")}, [&] { Form->KindMenuClick(2); });
    WithModals({InputText("  ", false)}, [&] { Form->KindMenuClick(2); });  // no choices: no row
    WithModals({InputText("x", true)}, [&] { Form->KindMenuClick(2); });    // cancelled: no row
    ASSERT_EQ(Form->vleFields->rowCount(), 6);
    EXPECT_EQ(Form->vleFields->currentRow(), 5);
    EXPECT_EQ(Form->vleFields->currentColumn(), 0);  // ready to be renamed
    SetCell(*Form, 0, 1, "free text");
    SetCell(*Form, 1, 1, "3,5");
    SetCell(*Form, 2, 1, "Yes");
    SetCell(*Form, 3, 1, "2026-09-27 14:30");
    // Sets two things at once: the readable text in the cell and the coordinates in the options,
    // which are written with six decimals as "52.000000;5.000000".
    Form->SetLocationValue(4, 52.0, 5.0);
    SetCell(*Form, 5, 1, " green");
    Form->AddField(QString(), QString(), QString(), QString());  // blank: dropped
    Form->AddField("  ", QString(), "text", QString());          // blank name only: dropped
    // A name or a value alone is enough to keep a row. The row after this one has no kind either,
    // and is sent as "text".
    Form->AddField("Name only", QString(), "text", QString());
    Form->AddField(QString(), "value only", QString(), QString());

    const TTask T = Form->Task();
    EXPECT_EQ(T.Title, "Watch 30-88 MHz");
    EXPECT_EQ(T.Description, "  as typed\n");
    EXPECT_EQ(T.Priority, 3);
    EXPECT_EQ(T.Category, "EA");
    EXPECT_TRUE(T.DeadlineUtc.isEmpty());
    EXPECT_EQ(T.ToText, "Everyone");
    EXPECT_TRUE(T.Id.isEmpty());
    EXPECT_EQ(Rows(T), QStringList({"Text=free text|text|", "Number=3,5|number|", "Yes/No=Yes|yesno|",
                                    "Date and time=2026-09-27 14:30|datetime|",
                                    "Location=31U FT 37294 62926  (52.00000, 5.00000)|location|52.000000;5.000000",
                                    "Choice list= green|choice|red| green", "Name only=|text|", "=value only|text|"}));
    // The deadline, when ticked, as UTC text of the local date and time.
    Form->chkDeadline->setChecked(true);
    // The stored text is UTC, so it is turned back to local time for the comparison. The expected
    // string then holds in whatever time zone the test runs.
    Form->dtpDate->setDate(QDate(2026, 9, 27));
    Form->dtpTime->setTime(QTime(14, 30));
    EXPECT_EQ(IsoUtcToLocalText(Form->Task().DeadlineUtc), "2026-09-27 14:30");
    // Send passes: "3,5" is a number, and is sent as typed.
    Form->SendClick();
    EXPECT_EQ(Form->result(), mrOk);
}

TEST_F(CreateTaskForm, SendRefusesWhatItMustAndKeepsTheInput)
{
    auto Form = Make();
    QString Text;
    // The checks come one at a time, in this order: title, audience, numbers. Each step below
    // repairs just the one that was refused, so the next message can only come from the next
    // check.
    WithModals({MessageBoxText(Text)}, [&] { Form->SendClick(); });
    EXPECT_EQ(Text, "Give the task a title.");
    Form->edtTitle->setText("Count them");
    Form->rbSelect->setChecked(true);
    WithModals({MessageBoxText(Text)}, [&] { Form->SendClick(); });
    EXPECT_EQ(Text, "Tick at least one group or client, or choose Everyone.");
    Tick(*Form, "Group: A,B");
    Tick(*Form, "Bert \"B\"");
    Form->KindMenuClick(0);
    Form->KindMenuClick(1);
    SetCell(*Form, 1, 0, "Count");
    SetCell(*Form, 1, 1, "abc");
    // Moves the cursor away from the bad row, so that finding it on row 1 afterwards proves that
    // the refusal put it there.
    Form->vleFields->setCurrentCell(0, 0);
    WithModals({MessageBoxText(Text)}, [&] { Form->SendClick(); });
    EXPECT_EQ(Text, "\"Count\" should be a number.");
    EXPECT_EQ(Form->vleFields->currentRow(), 1);
    // A result of 0 means the dialog was neither accepted nor rejected, so the operator can
    // correct the input and send again.
    EXPECT_EQ(Form->result(), 0);
    EXPECT_EQ(Form->vleFields->item(1, 1)->text(), "abc");
    // The audience in words: quoted where an entry holds a comma or a quote, each comma then
    // followed by a blank.
    EXPECT_EQ(Form->Task().ToText, "\"group A, B\", \"Bert \"\"B\"\"\"");
    // Unlike the audience in words, these return the raw entries: the group without prefix or
    // added blank, and the client by the key it has in the hash given to Make, not by its display
    // name.
    EXPECT_EQ(Form->SelectedGroups(), QStringList{"A,B"});
    EXPECT_EQ(Form->SelectedClients(), QStringList{Bert});
    // The number check accepts blanks around the number.
    SetCell(*Form, 1, 1, " 12.5 ");
    Form->SendClick();
    EXPECT_EQ(Form->result(), mrOk);
}

TEST_F(CreateTaskForm, RenamingAndRemovingRowsKeepsKindsAndOptionsWithTheirRows)
{
    auto Form = Make();
    Form->KindMenuClick(0);                                               // Text
    WithModals({InputText("a,b")}, [&] { Form->KindMenuClick(2); });     // Choice list
    Form->KindMenuClick(5);                                               // Location
    Form->SetLocationValue(2, -33.5, 151.25);
    // Renaming the choice row and then deleting the row above it moves it from 1 to 0. If kinds
    // were looked up by name or not moved along with the grid, "Reporting" would come back as text
    // or lose its options.
    SetCell(*Form, 1, 0, "Reporting");
    SetCell(*Form, 1, 1, "b");
    Form->vleFields->setCurrentCell(0, 0);
    Form->DelFieldClick();
    ASSERT_EQ(Form->vleFields->rowCount(), 2);
    EXPECT_EQ(Rows(Form->Task()),
              QStringList({"Reporting=b|choice|a|b", "Location=" + TaskLocationText(-33.5, 151.25) +
                                                          "|location|-33.500000;151.250000"}));
    // Deleting works on the current row, whichever column is selected. The second call picks no
    // cell, so it relies on the grid having a current row left after the first.
    Form->vleFields->setCurrentCell(1, 1);
    Form->DelFieldClick();
    Form->DelFieldClick();
    Form->DelFieldClick();  // nothing left: nothing happens
    EXPECT_EQ(Form->vleFields->rowCount(), 0);
    // The list of kinds runs parallel to the grid rows and has to shrink with them, or rows added
    // later would pick up the kinds of deleted ones.
    EXPECT_TRUE(Form->FKinds.isEmpty());
}

TEST_F(CreateTaskForm, ACopyKeepsTheContentButNotTheAudienceAndADraftKeepsBoth)
{
    TTask Source;
    Source.Title = "Jam the relay";
    Source.Description = "Short bursts.";
    Source.Priority = 7;  // cut to Flash
    // The category code is matched without regard to case: "ea" comes back as "EA".
    Source.Category = "ea";
    Source.DeadlineUtc = LocalToIsoUtc(DateTimeFromQt(QDateTime(QDate(2027, 1, 2), QTime(6, 45))));
    Source.ToText = "carl";
    // The options are passed on as they are: "52.5;4.9" is not rewritten to six decimals as
    // SetLocationValue would do. The second item has no kind and comes back as "text", and its
    // name alone keeps it from being dropped.
    Source.Fields = {{"Area", "31U", "location", "52.5;4.9"}, {"Kind", "", "", ""}};
    auto Copy = Make(Source, true);
    EXPECT_EQ(Copy->windowTitle(), "New task (copy of \"Jam the relay\")");
    TTask T = Copy->Task();
    EXPECT_EQ(T.Title, "Jam the relay");
    EXPECT_EQ(T.Priority, 3);
    EXPECT_EQ(T.Category, "EA");
    EXPECT_EQ(IsoUtcToLocalText(T.DeadlineUtc), "2027-01-02 06:45");
    EXPECT_EQ(T.ToText, "Everyone");  // the audience is not copied
    EXPECT_EQ(Rows(T), QStringList({"Area=31U|location|52.5;4.9", "Kind=|text|"}));
    EXPECT_TRUE(Copy->rbEveryone->isChecked());
    EXPECT_TRUE(Copy->DraftId().isEmpty());

    // Saved as a draft with an audience, then reopened in a fresh window.
    Copy->edtTitle->clear();
    // Saving a draft does not go through the checks of Send, so an empty title is accepted here.
    // It is stored as "(no title)", and LoadDraft turns that back into an empty box further down.
    Copy->rbSelect->setChecked(true);
    Tick(*Copy, "Group: Alpha");
    Tick(*Copy, "carl");
    Copy->SaveDraftClick();
    const QString DraftId = Copy->DraftId();
    ASSERT_EQ(DraftId.size(), 32);
    EXPECT_TRUE(Copy->lblSaved->text().startsWith("Draft saved at ")) << Copy->lblSaved->text().toStdString();
    EXPECT_TRUE(Copy->lblSaved->text().endsWith(" (Tasks > Drafts)"));
    // The window remembers the id from the first save, so this one replaces the stored draft and
    // the count stays at 1.
    Copy->SaveDraftClick();  // the same draft again
    ASSERT_EQ(FCenter->GetDrafts().size(), 1);
    TTaskDraft D;
    ASSERT_TRUE(FCenter->GetDraft(DraftId, D));
    EXPECT_EQ(D.Task.Title, "(no title)");
    EXPECT_EQ(D.Groups, QStringList{"Alpha"});
    EXPECT_EQ(D.Clients, QStringList{Carl});
    EXPECT_FALSE(D.Everyone);

    D.Clients = {Carl.toLower(), "{00000000-0000-0000-0000-00000000DEAD}"};  // case ignored, unknown dropped
    // Made without a prefill, so whatever the window shows afterwards comes from LoadDraft alone.
    auto Reopened = Make();
    Reopened->LoadDraft(D);
    EXPECT_EQ(Reopened->windowTitle(), "New task (draft)");
    EXPECT_EQ(Reopened->DraftId(), DraftId);
    EXPECT_TRUE(Reopened->edtTitle->text().isEmpty());
    EXPECT_TRUE(Reopened->rbSelect->isChecked());
    EXPECT_TRUE(Reopened->clbRecipients->isEnabled());
    EXPECT_EQ(Reopened->SelectedGroups(), QStringList{"Alpha"});
    EXPECT_EQ(Reopened->SelectedClients(), QStringList{Carl});
    EXPECT_EQ(Reopened->lblSaved->text(), "Draft from " + IsoUtcToLocalText(D.SavedUtc));
    EXPECT_EQ(Rows(Reopened->Task()), QStringList({"Area=31U|location|52.5;4.9", "Kind=|text|"}));
}

TEST_F(CreateTaskForm, TemplatesFillTheWindowAndNoneKeepsWhatTheyFilled)
{
    auto Form = Make();
    Form->edtTitle->setText("Mine");
    // Selecting a template loads it at once and overwrites what was typed: "Mine" is replaced by
    // the template's title.
    Form->cbTemplate->setCurrentText("EW - ES tasking");
    EXPECT_TRUE(Form->btnDeleteTemplate->isEnabled());
    EXPECT_EQ(Form->edtTitle->text(), "ES tasking: ");
    EXPECT_EQ(Form->cbCategory->currentText(), "Electronic Support (ES)");
    EXPECT_EQ(Form->cbPriority->currentText(), "Priority");
    EXPECT_EQ(Form->vleFields->rowCount(), 8);
    Form->cbTemplate->setCurrentIndex(0);  // "(none)"
    EXPECT_FALSE(Form->btnDeleteTemplate->isEnabled());
    EXPECT_EQ(Form->edtTitle->text(), "ES tasking: ");
    EXPECT_EQ(Form->vleFields->rowCount(), 8);

    // Saved under a typed name (the title is offered), then deleted after a Yes.
    Form->cbTemplate->setCurrentIndex(0);
    Form->edtTitle->setText("  Night watch ");
    QString Offered;
    // The dialog is read before it is answered, which shows that the offered name is the title
    // already trimmed. The typed "  Night  " is trimmed as well, so the template is found under
    // "Night".
    WithModals({[&Offered](QDialog *ABox) {
                   auto *Input = qobject_cast<QInputDialog *>(ABox);
                   ASSERT_NE(Input, nullptr);
                   Offered = Input->windowTitle() + " | " + Input->labelText() + " | " + Input->textValue();
                   Input->setTextValue("  Night  ");
                   Input->accept();
               }},
               [&] { Form->SaveTemplateClick(); });
    EXPECT_EQ(Offered, "Save as template | Name of the template: | Night watch");
    EXPECT_EQ(Form->cbTemplate->currentText(), "Night");
    TTask Saved;
    ASSERT_TRUE(FCenter->LoadTemplate("Night", Saved));
    EXPECT_EQ(Saved.Title, "Night watch");
    QString Question;
    // The same click is answered twice: No must leave the template in the centre, Yes removes it
    // and puts the box back on "(none)".
    WithModals({MessageBoxText(Question, mrNo)}, [&] { Form->DeleteTemplateClick(); });
    EXPECT_EQ(Question, "Delete the template \"Night\"?");
    EXPECT_TRUE(FCenter->TemplateNames().contains("Night"));
    WithModals({MessageBoxText(Question, mrYes)}, [&] { Form->DeleteTemplateClick(); });
    EXPECT_FALSE(FCenter->TemplateNames().contains("Night"));
    EXPECT_EQ(Form->cbTemplate->currentIndex(), 0);
    WithModals({InputText("   ")}, [&] { Form->SaveTemplateClick(); });  // blank: nothing saved
    // The centre lists only real templates, so the four built-in ones count as 4 here, while the
    // box shows 5 entries with "(none)".
    EXPECT_EQ(FCenter->TemplateNames().size(), 4);
}

TEST_F(CreateTaskForm, DatesAreReadDayFirstThenAsIsoAndRefusedOtherwise)
{
    struct TCase
    {
        QString Typed;
        QString Cell;  // empty: refused, the cell keeps its text
    };
    // "1/2/2027 8:05" separates the two readings: day first it is 1 February, month first it would
    // be 2 January. A date without a time becomes midnight, and 31 February is refused instead of
    // rolling over into March.
    const TCase Cases[] = {{"27/09/2026 14:30", "2026-09-27 14:30"}, {"2026-09-27 14:30", "2026-09-27 14:30"},
                           {"1/2/2027 8:05", "2027-02-01 08:05"},    {"2026-09-27", "2026-09-27 00:00"},
                           {"tomorrow noon", ""},                    {"31/02/2026 10:00", ""}};
    auto Form = Make();
    Form->KindMenuClick(4);
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Typed.toStdString());
        // A known text before every case makes both outcomes visible: a refused entry must leave
        // "before" in place, an accepted one must replace it.
        SetCell(*Form, 0, 1, "before");
        Form->vleFields->setCurrentCell(0, 1);
        QString Text;
        if (C.Cell.isEmpty()) {
            // Two handlers, because a refused entry opens two dialogs in turn: the input box
            // first, then the message.
            WithModals({InputText(C.Typed), MessageBoxText(Text)}, [&] { Form->FieldsEditButtonClick(); });
            EXPECT_EQ(Text, "Write the date and time as 2026-09-27 14:30.");
            EXPECT_EQ(Form->vleFields->item(0, 1)->text(), "before");
        } else {
            WithModals({InputText(C.Typed)}, [&] { Form->FieldsEditButtonClick(); });
            EXPECT_EQ(Form->vleFields->item(0, 1)->text(), C.Cell);
        }
    }
    // An empty cell offers now plus an hour.
    SetCell(*Form, 0, 1, QString());
    QString Offered;
    WithModals({[&Offered](QDialog *ABox) {
                   Offered = qobject_cast<QInputDialog *>(ABox)->textValue();
                   ABox->reject();
               }},
               [&] { Form->FieldsEditButtonClick(); });
    QDateTime Value;
    ASSERT_TRUE(ParseTaskDateTime(Offered, Value)) << Offered.toStdString();
    // The slack covers the running time and the seconds lost when the time is written to the
    // minute: at 10:00:45 an offer of 11:00 is only 3555 seconds away.
    EXPECT_NEAR(double(QDateTime::currentDateTime().secsTo(Value)), 3600.0, 120.0);
}

TEST_F(CreateTaskForm, LocationsComeFromTheHookAndWithoutAPositionTheOperatorIsTold)
{
    auto Form = Make();
    Form->KindMenuClick(5);
    Form->vleFields->setCurrentCell(0, 1);
    // Without a hook the menu does nothing.
    TaskPickLocationHook = nullptr;
    // LocMenuClick writes to the row held in FLocRow. Opening the menu normally sets it, so it is
    // set by hand here, where the menu is not opened.
    Form->FLocRow = 0;
    Form->LocMenuClick(0);
    EXPECT_TRUE(Form->vleFields->item(0, 1)->text().isEmpty());

    QList<bool> Asked;
    bool Have = true;
    // The hook's flag tells a pick on the map from the station's own position: menu entry 1 passes
    // true, entry 0 passes false. Have is captured by reference, so changing it later changes what
    // the hook answers.
    TaskPickLocationHook = [&](bool APick, double &ALat, double &ALon) {
        Asked << APick;
        ALat = 52.3702157;
        ALon = 4.8951679;
        return Have;
    };
    Form->FieldsEditButtonClick();  // the "..." of a location row opens the location menu
    EXPECT_EQ(Form->FLocRow, 0);
    // The menu does not block the call that opened it. It is hidden, and its entry is then
    // triggered directly through LocMenuClick.
    Form->FLocMenu->hide();
    Form->LocMenuClick(1);
    EXPECT_EQ(Form->vleFields->item(0, 1)->text(), TaskLocationText(52.3702157, 4.8951679));
    EXPECT_TRUE(Form->vleFields->item(0, 1)->text().endsWith("  (52.37022, 4.89517)"));
    // The cell shows five decimals and the options keep six: 52.3702157 becomes 52.37022 in the
    // text and 52.370216 here.
    EXPECT_EQ(Form->Task().Fields.value(0).Options, "52.370216;4.895168");
    double Lat = 0, Lon = 0;
    // The position is read back from the rounded options. The tolerance of 1e-9 is far below the
    // 3e-7 lost in rounding, so the unrounded latitude would not pass.
    ASSERT_TRUE(TaskFieldLatLon(Form->Task().Fields.value(0), Lat, Lon));
    EXPECT_NEAR(Lat, 52.370216, 1e-9);

    // The hook still fills in coordinates but now returns false, so the form must go by the return
    // value and leave the row alone. Only the request for the station's own position gives a
    // message.
    Have = false;
    Form->LocMenuClick(1);  // a cancelled pick: nothing said, nothing changed
    QString Text;
    WithModals({MessageBoxText(Text)}, [&] { Form->LocMenuClick(0); });
    EXPECT_EQ(Text, "This station has no GPS position at the moment.");
    EXPECT_EQ(Asked, QList<bool>({true, true, false}));
    EXPECT_EQ(Form->Task().Fields.value(0).Options, "52.370216;4.895168");
    // The hook is global and its lambda refers to locals of this test, so it must be cleared
    // before they go out of scope.
    TaskPickLocationHook = nullptr;
}

}  // namespace

namespace {

// The value cell's editor of each kind: drop-downs that cannot be typed in for choices and
// yes/no, a typeable box with "..." for dates, a read-only one with "..." for locations.
TEST_F(CreateTaskForm, EachKindGetsItsOwnValueEditor)
{
    auto Form = Make();
    // The window has to be visible, since Open finds the editor through the keyboard focus.
    Form->show();
    Form->AddField("Reporting", "Every hour", "choice", "On detection|Every hour|At end of task");
    Form->AddField("Approved", "", "yesno", "");
    Form->AddField("Start", "", "datetime", "");
    Form->AddField("Area", "", "location", "");
    Form->AddField("Note", "", "text", "");
    QTableWidget *Grid = Form->vleFields;
    // Opens the value cell's editor and lets the event loop run briefly so that it can take the
    // focus. What has the focus is the part the operator types in: for dates and locations that is
    // the line edit inside a larger widget, not the whole editor.
    const auto Open = [Grid](int ARow) -> QWidget * {
        Grid->setCurrentCell(ARow, 1);
        Grid->edit(Grid->model()->index(ARow, 1));
        QTest::qWait(10);
        return QApplication::focusWidget();
    };
    // The target is a name cell and Open uses only value cells, so the current cell always changes
    // and the edit ends. Qt then disposes of the editor, so a pointer from Open must not be used
    // after this.
    const auto Close = [Grid] {
        Grid->setCurrentCell(Grid->rowCount() - 1, 0);  // the editor commits and goes
        QTest::qWait(20);
    };
    auto *Choice = qobject_cast<QComboBox *>(Open(0));
    ASSERT_NE(Choice, nullptr);
    EXPECT_FALSE(Choice->isEditable());
    EXPECT_EQ(Choice->count(), 3);
    // The drop-down opens on the value already in the cell, so opening and leaving it does not
    // alter the item.
    EXPECT_EQ(Choice->currentText(), "Every hour");
    Choice->setCurrentIndex(2);
    Close();
    EXPECT_EQ(Grid->item(0, 1)->text(), "At end of task");

    auto *YesNo = qobject_cast<QComboBox *>(Open(1));
    ASSERT_NE(YesNo, nullptr);
    EXPECT_EQ(YesNo->itemText(0), "Yes");
    EXPECT_EQ(YesNo->itemText(1), "No");
    YesNo->setCurrentIndex(1);
    Close();
    EXPECT_EQ(Grid->item(1, 1)->text(), "No");

    auto *Date = qobject_cast<QLineEdit *>(Open(2));
    ASSERT_NE(Date, nullptr);
    EXPECT_FALSE(Date->isReadOnly());
    // The button is looked up through the parent because the line edit and its "..." are siblings
    // in one container.
    EXPECT_NE(Date->parentWidget()->findChild<QToolButton *>(), nullptr);
    Date->setText("2026-09-27 14:30");
    Close();
    EXPECT_EQ(Grid->item(2, 1)->text(), "2026-09-27 14:30");

    auto *Location = qobject_cast<QLineEdit *>(Open(3));
    ASSERT_NE(Location, nullptr);
    // The box is read-only because the text and the coordinates in the options belong together:
    // typing would change the one without the other.
    EXPECT_TRUE(Location->isReadOnly());
    Close();

    auto *Text = qobject_cast<QLineEdit *>(Open(4));
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(Text->parentWidget(), Grid->viewport());  // a plain box, no "..." button
    Close();
}

}  // namespace
