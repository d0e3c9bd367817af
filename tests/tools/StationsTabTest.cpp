// The Remote Stations tab offscreen, without an engine: the address entry and its refusals, the
// dirty rule, a merged list beside unapplied edits, the grid count and the Enter key.

#include "tools/UStationsDlg.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/WhenModalShows.h"
#include "ui/UMsgDlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Answers the next message box with OK and keeps its text.
std::function<void(QDialog *)> KeepText(QString &AText)
{
    // AText is captured by reference, so the string passed in has to outlive the answer; the tests
    // declare Said outside the block that holds Answers.
    return [&AText](QDialog *ABox) {
        // Another kind of dialog is accepted too but leaves AText alone, so the text of an earlier
        // box would then turn up in the next comparison.
        if (const auto *Msg = dynamic_cast<const TAppMsgForm *>(ABox))
            AText = Msg->Text();
        // Closing the box lets the key press or click that raised it return to the test.
        ABox->accept();
    };
}

// Replaces the whole text at once and then sends a real Return, so the entry passes through the
// dialog's key handling and not through a direct call of its add method.
void TypeAndEnter(QLineEdit *AEdit, const QString &AText)
{
    AEdit->setText(AText);
    AEdit->setFocus();
    QTest::keyClick(AEdit, Qt::Key_Return);
}

}  // namespace

TEST(StationsTab, GridBaseKeepsTheTextUpToItsSecondLastDot)
{
    // The dot itself is kept: in "10.1.1." the second last dot is the one after the first 1, which
    // gives "10.1.". With one dot or none there is no second last dot, and the text comes back
    // unchanged.
    const struct { const char *Prefix, *Base; } Cases[] = {
        {"10.1.1.", "10.1."}, {"192.168.", "192."}, {"10.", "10."}, {"", ""}, {"host", "host"}};
    for (const auto &C : Cases)
        EXPECT_EQ(GridBaseFromPrefix(C.Prefix), QString(C.Base)) << C.Prefix;
}

TEST(StationsTab, EntriesAreCheckedAndTheListIsDirtyOnlyByContent)
{
    TStationsForm Form(nullptr, nullptr, false, {" 10.1.1.5 ", "", "10.1.1.6"}, {"10.1.1.6"});
    EXPECT_EQ(Form.Addresses(), QStringList({"10.1.1.5", "10.1.1.6"}));
    EXPECT_EQ(Form.lblStatus->text(), "1 of 2 listed station(s) answering now.");
    // Tidying up the list handed in does not count as an edit.
    EXPECT_FALSE(Form.IsDirty());

    // The preset prefix alone adds nothing and asks nothing.
    const QString Prefix = Form.edtAddress->text();
    TypeAndEnter(Form.edtAddress, Prefix);
    EXPECT_EQ(Form.FList->count(), 2);

    QString Said;
    {
        // The answer has to be in place before the key press, because TypeAndEnter() comes back
        // only after the box is closed.
        TModalAnswers Answers({KeepText(Said)});
        // 256 is one above the largest value an octet can hold.
        TypeAndEnter(Form.edtAddress, "10.1.1.256");
    }
    EXPECT_EQ(Said, "\"10.1.1.256\" is not an IPv4 address.\r\n\r\nEnter it as four numbers separated by dots, "
                    "for example 10.1.1.12.");
    // A refused entry stays in the edit, where it can be corrected; an accepted one gives way to
    // the prefix, as checked further down.
    EXPECT_EQ(Form.edtAddress->text(), "10.1.1.256");
    {
        TModalAnswers Answers({KeepText(Said)});
        TypeAndEnter(Form.edtAddress, "10.1.1.5");
    }
    EXPECT_EQ(Said, "10.1.1.5 is already on the list.");

    TypeAndEnter(Form.edtAddress, "10.1.1.7");
    EXPECT_EQ(Form.Addresses(), QStringList({"10.1.1.5", "10.1.1.6", "10.1.1.7"}));
    EXPECT_EQ(Form.edtAddress->text(), Prefix);
    EXPECT_TRUE(Form.IsDirty());
    // From here on the present content, .5, .6 and .7, is what IsDirty() compares with.
    Form.MarkApplied();
    EXPECT_FALSE(Form.IsDirty());
    Form.LoadAddresses({"10.1.1.7", "10.1.1.5", "10.1.1.6", "10.1.1.5"});  // order and repeats do not count
    EXPECT_FALSE(Form.IsDirty());

    {
        // Selection and current row are two separate things in a QListWidget, so both are cleared
        // to reach the refusal.
        Form.FList->clearSelection();
        Form.FList->setCurrentRow(-1);
        TModalAnswers Answers({KeepText(Said)});
        Form.RemoveClick();
    }
    EXPECT_EQ(Said, "Select an address in the list first.");
    Form.FList->setCurrentRow(2);
    Form.RemoveClick();
    EXPECT_EQ(Form.Addresses(), QStringList({"10.1.1.7", "10.1.1.5"}));
    EXPECT_EQ(Form.FList->currentRow(), 1);  // the last one when the last went
    EXPECT_TRUE(Form.IsDirty());
}

TEST(StationsTab, AMergedListJoinsUnappliedEdits)
{
    TStationsForm Form(nullptr, nullptr, false, {"10.1.1.5"}, {});
    Form.AppliedListChanged({"10.1.1.5", "10.1.1.8"});  // clean: taken as it is
    EXPECT_EQ(Form.Addresses(), QStringList({"10.1.1.5", "10.1.1.8"}));
    EXPECT_FALSE(Form.IsDirty());

    // This entry makes the list dirty, so the next change of the applied list has to be merged and
    // cannot simply replace what is shown.
    TypeAndEnter(Form.edtAddress, "10.2.2.2");
    Form.AppliedListChanged({"10.1.1.5", "10.1.1.8", "10.1.1.9"});
    EXPECT_EQ(Form.Addresses(), QStringList({"10.1.1.5", "10.1.1.8", "10.2.2.2", "10.1.1.9"}));
    EXPECT_TRUE(Form.IsDirty());  // the own edit is still unapplied
}

TEST(StationsTab, GridCountTurnsRedAboveOneHundred)
{
    TStationsForm Form(nullptr, nullptr, false, {}, {});
    EXPECT_EQ(Form.lblStatus->text(), "No addresses listed. Stations on the same switch are still found automatically.");
    // The count is the product of both ranges: 10 to 19 are ten values, times 1 to 10 makes 100,
    // which is still allowed; times 1 to 11 makes 110. A range that runs backwards (10 to 9) or
    // holds no number gives the prompt instead of a count.
    const struct { const char *F3, *T3, *F4, *T4, *Text; bool Red; } Cases[] = {
        {"10", "19", "1", "10", "100 address(es)", false},
        {"10", "19", "1", "11", "110 address(es) - too many, 100 is the most allowed", true},
        {"10", "9", "1", "11", "Enter 3rd and 4th octet", false},
        {"10", "x", "1", "11", "Enter 3rd and 4th octet", false},
    };
    // One form serves all the cases, so the third also shows that the red of the second is taken
    // back.
    for (const auto &C : Cases) {
        Form.edtOct3From->setText(C.F3);
        Form.edtOct3To->setText(C.T3);
        Form.edtOct4From->setText(C.F4);
        Form.edtOct4To->setText(C.T4);
        EXPECT_EQ(Form.lblGridCount->text(), QString(C.Text));
        EXPECT_EQ(Form.lblGridCount->palette().color(QPalette::WindowText) == QColor(Qt::red), C.Red) << C.Text;
    }
}

TEST(StationsTab, OnlyTheAdminMaySendTheList)
{
    TStationsForm Form(nullptr, nullptr, false, {}, {});
    EXPECT_FALSE(Form.btnPush->isEnabled());
    EXPECT_TRUE(Form.lblScanInfo->text().endsWith("Only an admin station (name ending in _admin) sends the result on "
                                                  "to every station."));
    // The right is switched on the open form; it does not have to be built again.
    Form.SetAdmin(true);
    EXPECT_TRUE(Form.btnPush->isEnabled());
    EXPECT_EQ(Form.btnPush->toolTip(), "Send the station list to every station now on the net");
}

TEST(StationsTab, EmbeddedTheButtonsApplyAndUndo)
{
    QWidget Host;
    // Made with new because it becomes a child of Host, and a QWidget deletes its children.
    auto *Form = new TStationsForm(&Host, nullptr, false, {}, {});
    int Applied = 0, Undone = 0;
    Form->OnApplyRequest = [&Applied] { ++Applied; };
    Form->OnUndoRequest = [&Undone] { ++Undone; };
    // Embedding gives OK and Cancel their new captions; their clicks arrive at the two callbacks,
    // once each.
    Form->EmbedIn(&Host);
    EXPECT_EQ(Form->btnOK->text(), "&Apply");
    EXPECT_EQ(Form->btnCancel->text(), "&Undo changes");
    Form->btnOK->click();
    Form->btnCancel->click();
    EXPECT_EQ(Applied, 1);
    EXPECT_EQ(Undone, 1);
    // Still a child widget after both clicks, not a window of its own.
    EXPECT_FALSE(Form->isWindow());
}

// Keyboard only: Tab walks from the address edit through its buttons to the list, Enter presses
// the focused button, Esc cancels the window but does nothing to the embedded tab; the memo,
// the edits and the list wear the dialog colours.
TEST(StationsTab, KeyboardAndDialogColours)
{
    // The dialog palette is shared by all dialogs of the process, so the old values are kept here
    // and put back at the end for the tests that follow.
    const TColor OldBack = DialogBackColor(), OldText = DialogTextColor(), OldMuted = DialogMutedColor();
    const bool OldDark = DialogIsDark();
    // Back and text colour differ clearly, so a mix-up of the two roles would show in the checks
    // below.
    SetDialogPalette(RgbColor(0x10, 0x20, 0x30), RgbColor(0xE0, 0xE0, 0xD0), RgbColor(0x90, 0x90, 0x90), true);
    QWidget Host;
    Host.resize(700, 560);
    auto *Form = new TStationsForm(&Host, nullptr, false, {"10.1.1.5"}, {});
    int Applied = 0, Undone = 0;
    Form->OnApplyRequest = [&Applied] { ++Applied; };
    Form->OnUndoRequest = [&Undone] { ++Undone; };
    Form->EmbedIn(&Host);
    Host.show();
    // Qt gives the keyboard focus only to a widget in the active window, so Host is made active
    // before FocusEntry().
    QApplication::setActiveWindow(&Host);
    Form->FocusEntry();
    // The walk below sends each Tab to the focused widget, so it needs a known start.
    ASSERT_EQ(QApplication::focusWidget(), Form->edtAddress);

    // The casts give the list one element type; the four widgets are of different classes.
    for (QWidget *W : {static_cast<QWidget *>(Form->memAdapters), static_cast<QWidget *>(Form->edtAddress),
                       static_cast<QWidget *>(Form->FList), static_cast<QWidget *>(Form->edtScanFrom)}) {
        EXPECT_EQ(W->palette().color(QPalette::Base), QColor(0x10, 0x20, 0x30)) << W->objectName().toStdString();
        EXPECT_EQ(W->palette().color(QPalette::Text), QColor(0xE0, 0xE0, 0xD0)) << W->objectName().toStdString();
    }

    QStringList Walked;
    // Five steps: four buttons, then the list. Any other stop is noted as "?", so the comparison
    // shows where the order broke.
    for (int I = 0; I < 5; ++I) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *Now = QApplication::focusWidget();
        if (auto *B = qobject_cast<QPushButton *>(Now))
            Walked << B->text();
        else
            Walked << (Now == Form->FList ? "list" : "?");
    }
    EXPECT_EQ(Walked, QStringList({"Add", "Remove", "Export...", "Import...", "list"}));

    // Remove by the keyboard: the list's line, then Enter on the focused Remove button.
    Form->FList->setCurrentRow(0);
    Form->btnRemove->setFocus();
    QTest::keyClick(Form->btnRemove, Qt::Key_Return);
    EXPECT_TRUE(Form->Addresses().isEmpty());
    Form->btnOK->setFocus();
    QTest::keyClick(Form->btnOK, Qt::Key_Return);
    EXPECT_EQ(Applied, 1);
    // The key goes to the embedded form, where Esc must not throw away the operator's edits.
    QTest::keyClick(Form->edtAddress, Qt::Key_Escape);
    EXPECT_EQ(Undone, 0);

    // As a window of its own, Esc is Cancel.
    TStationsForm Window(nullptr, nullptr, false, {}, {});
    // This form is never embedded, so Esc both reports the undo and hides the window.
    int WindowUndone = 0;
    Window.OnUndoRequest = [&WindowUndone] { ++WindowUndone; };
    Window.show();
    QTest::keyClick(Window.edtAddress, Qt::Key_Escape);
    EXPECT_EQ(WindowUndone, 1);
    EXPECT_FALSE(Window.isVisible());
    SetDialogPalette(OldBack, OldText, OldMuted, OldDark);
}
