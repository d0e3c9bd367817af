// Groups in the main window, offscreen around a real station: the member picker's lines and
// ticks (an offline member listed and ticked), "New group" through the name box into the
// picker, the buttons and the group menu by role, and an outsider's read-only chat. With
// KELVOR_SCREENSHOT_DIR set, the picker is also saved there as an image.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UEmptyListHint.h"
#include "ui/UMsgDlg.h"
#include "chat/UDataStore.h"
#include "chat/UGroupMembersDlg.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/WhenModalShows.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
const QString Bert = "{B0B0B0B0-0000-4000-8000-000000000002}";
const QString Carl = "{CA71CA71-0000-4000-8000-000000000003}";
const QString Xena = "{0E0E0E0E-0000-4000-8000-000000000009}";

// The window with its station and no groups (the windows of one test program share a database).
std::unique_ptr<TForm1> GroupMakeWindow()
{
    auto Form = MakeMainWindow();
    // Later checks count list lines exactly, such as 0 before the first group and 1 after it, so a
    // group left over from an earlier test would break them.
    Form->DeleteAllGroups();
    return Form;
}

// Turns each line into its text plus " [x]" or " [ ]", so that one list comparison checks order,
// wording and ticks together.
QStringList Lines(const QListWidget *AList)
{
    QStringList Texts;
    for (int I = 0; I < AList->count(); ++I)
        Texts << AList->item(I)->text() + (AList->item(I)->checkState() == Qt::Checked ? " [x]" : " [ ]");
    return Texts;
}

// Reads the membership from the store rather than from a widget, so it shows what was really
// saved. A QHash has no fixed key order, hence the sort before comparing.
QStringList Members(TForm1 &AForm, const QString &AGroup)
{
    QHash<QString, QString> Hash;
    AForm.Core().Store()->GetGroupMembers(AGroup, Hash);
    QStringList Guids = Hash.keys();
    Guids.sort();
    return Guids;
}

// The match is exact and case-sensitive, and there must be one hit. ASSERT_EQ leaves only this
// helper, not the calling test. Setting the current item is not a click, so a test that needs the
// click's effect calls lstGroupsClick() itself.
void SelectGroup(TForm1 &AForm, const QString &AGroup)
{
    const QList<QListWidgetItem *> Found = AForm.GroupList()->findItems(AGroup, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_EQ(Found.size(), 1);
    AForm.GroupList()->setCurrentItem(Found.first());
}

// Which of the five role buttons are on, in the order members, leave, delete, rename, request.
QString RoleButtons(const TForm1 &AForm)
{
    // One digit per button in the order of the names below: "10110" means members, delete and
    // rename are on while leave and request are off.
    QString States;
    for (const char *Name : {"btnGroupMembers", "btnLeaveGroup", "btnDeleteGroup", "btnRenameGroup", "btnRequestAccess"})
        States += NamedChild<QPushButton>(AForm, Name)->isEnabled() ? "1" : "0";
    return States;
}
}  // namespace

TEST(GroupMembersForm, ListsEveryCandidateWithItsGuidAndTicksTheMembers)
{
    // Set before the form is built, because the exact pixel size checked below goes with 96 PPI.
    SetMainWindowPPI(96);
    // Xena is passed as a member but is not among the candidates, so she gets no line and is not
    // in the selection. Carl is in both lists and starts ticked; Bert is only a candidate and
    // starts unticked.
    TGroupMembersForm Form(nullptr, {{Bert, "Bert"}, {Carl, "Carl  (offline)"}}, {Carl, Xena});
    EXPECT_EQ(Form.windowTitle(), "Select group members");
    EXPECT_EQ(Form.size(), QSize(304, 361));
    EXPECT_EQ(Lines(Form.FClb), QStringList({"Bert  (" + Bert + ") [ ]", "Carl  (offline)  (" + Carl + ") [x]"}));
    // The GUIDs stand in line order: index 0 is Bert's line and index 1 is Carl's.
    EXPECT_EQ(Form.FGuids, QStringList({Bert, Carl}));
    EXPECT_EQ(Form.GetSelectedGuids(), QStringList({Carl}));
    const QString ShotDir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    if (!ShotDir.isEmpty()) {
        Form.show();
        // Runs the event loop for a moment so that the form can be laid out and painted before it
        // is grabbed.
        QTest::qWait(20);
        ASSERT_TRUE(Form.grab().save(QDir(ShotDir).filePath("group-members.png")));
        Form.hide();
    }
    Form.FClb->item(0)->setCheckState(Qt::Checked);
    // The result follows the order of the lines, not of the ticking: Carl was ticked first, yet
    // Bert comes first.
    EXPECT_EQ(Form.GetSelectedGuids(), QStringList({Bert, Carl}));
    Form.FClb->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Form.GetSelectedGuids(), QStringList({Bert}));

    // Esc cancels; OK closes with OK.
    WhenModalShows([](QDialog *ABox) { QTest::keyClick(ABox, Qt::Key_Escape); });
    // exec() does not return until the dialog closes, so the handler that closes it has to be set
    // up beforehand.
    EXPECT_EQ(Form.exec(), mrCancel);
    WhenModalShows([&Form](QDialog *) { Form.btnOk->click(); });
    EXPECT_EQ(Form.exec(), mrOk);
}

// The empty group list says how a group comes about; the hint goes with the first group and comes
// back when the last one is gone.
TEST(GroupWindow, TheEmptyListSaysHowAGroupComesAbout)
{
    auto Form = GroupMakeWindow();
    ASSERT_NE(NamedChild<TEmptyListHint>(*Form, "FGroupsHint"), nullptr);
    ASSERT_EQ(Form->GroupList()->count(), 0);
    // isHidden() tells about the hint's own state; isVisible() would also be false whenever a
    // parent is not shown.
    EXPECT_FALSE(NamedChild<TEmptyListHint>(*Form, "FGroupsHint")->isHidden());
    EXPECT_EQ(NamedChild<TEmptyListHint>(*Form, "FGroupsHint")->Text(),
              "No groups yet. New group makes one; a group you are invited to shows up here as well.");
    TConversationCore *Conv = Form->Core().Conversations();
    ASSERT_TRUE(Conv->NewGroup("Ops").Done());
    // The group was made through the conversation core and not the button, so the test has the
    // window rebuild its list before counting the lines.
    Form->GroupListRebuilt();
    ASSERT_EQ(Form->GroupList()->count(), 1);
    EXPECT_TRUE(NamedChild<TEmptyListHint>(*Form, "FGroupsHint")->isHidden());
    ASSERT_TRUE(Conv->DeleteGroup("Ops").Done());
    Form->GroupListRebuilt();
    ASSERT_EQ(Form->GroupList()->count(), 0);
    EXPECT_FALSE(NamedChild<TEmptyListHint>(*Form, "FGroupsHint")->isHidden());
    Form->close();
}

TEST(GroupWindow, NewGroupNamesItOpensItAndOffersThePicker)
{
    auto Form = GroupMakeWindow();
    EXPECT_EQ(NamedChild<QPushButton>(*Form, "btnGroupMembers")->text(), "Members...");
    EXPECT_EQ(NamedChild<QPushButton>(*Form, "btnRequestAccess")->text(), "Request Access");
    ASSERT_TRUE(NamedChild<QPushButton>(*Form, "btnNewGroup")->isEnabled());
    EXPECT_EQ(RoleButtons(*Form), "00000");

    // The name box, then (nobody online) the box that says there is nobody to pick.
    QString Info;
    {
        // The answers have to be in place before the click, which returns only once its boxes are
        // closed. They are listed in the order the boxes appear: the name box first, then the
        // message box.
        TModalAnswers Answers({[](QDialog *ABox) {
                                   auto *Input = qobject_cast<QInputDialog *>(ABox);
                                   ASSERT_NE(Input, nullptr);
                                   EXPECT_EQ(Input->windowTitle(), "New group");
                                   EXPECT_EQ(Input->labelText(), "Group name:");
                                   // The spaces around the name are there to be trimmed: the
                                   // checks below expect plain "Ops" and the key "group:Ops".
                                   Input->setTextValue("  Ops  ");
                                   Input->accept();
                               },
                               ReadMessageBox(Info)});
        NamedChild<QPushButton>(*Form, "btnNewGroup")->click();
        EXPECT_EQ(Answers.Answered(), 2);
    }
    EXPECT_TRUE(Info.startsWith("Nobody is online right now, so there is nobody to add."));
    // The group exists even though there was nobody to pick, with this station as its sole member.
    EXPECT_EQ(Members(*Form, "Ops"), QStringList({Form->Core().Engine()->MyGuid()}));
    EXPECT_EQ(Form->OpenConv().Kind, ckGroup);
    EXPECT_EQ(Form->OpenConv().Key, "group:Ops");
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblConv")->text(), "Group: Ops");
    EXPECT_EQ(Form->SelectedGroup(), "Ops");
    EXPECT_EQ(RoleButtons(*Form), "10110");  // the owner: members, delete, rename
    EXPECT_TRUE(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->isEnabled());

    // A 26-character name: the warning, and nothing created.
    QString Warning;
    {
        TModalAnswers Answers({[](QDialog *ABox) {
                                   // 26 is the shortest length that is refused, one above the
                                   // limit of 25 named in the warning.
                                   qobject_cast<QInputDialog *>(ABox)->setTextValue(QString(26, 'n'));
                                   ABox->accept();
                               },
                               ReadMessageBox(Warning)});
        NamedChild<QPushButton>(*Form, "btnNewGroup")->click();
    }
    EXPECT_EQ(Warning, "A group name can be at most 25 characters.");
    // The one line is "Ops" from the first half of the test.
    EXPECT_EQ(Form->GroupList()->count(), 1);
    Form->close();
}

TEST(GroupWindow, ThePickerKeepsAnOfflineMemberTickedUntilItIsUnticked)
{
    auto Form = GroupMakeWindow();
    TConversationCore *Conv = Form->Core().Conversations();
    ASSERT_TRUE(Conv->NewGroup("Ops").Done());
    // Written straight into the store, since no station runs for Bert; the picker can know him
    // only through his membership.
    Form->Core().Store()->AddGroupMember("Ops", Bert, "Bert");  // a member that is not online
    SelectGroup(*Form, "Ops");
    ASSERT_EQ(Form->SelectedGroup(), "Ops");

    QStringList Shown;
    {
        TModalAnswers Answers({[&Shown](QDialog *ABox) {
            auto *Picker = dynamic_cast<TGroupMembersForm *>(ABox);
            ASSERT_NE(Picker, nullptr) << ABox->windowTitle().toStdString();
            // The lines are copied before the tick is changed, so Shown holds the picker as it
            // opened.
            Shown = Lines(Picker->FClb);
            Picker->FClb->item(0)->setCheckState(Qt::Unchecked);
            Picker->btnOk->click();
        }});
        Form->btnGroupMembersClick();
    }
    // The group has two members, this station and Bert, but the picker lists only Bert: the
    // station itself gets no line. Unticking him and pressing OK removes him although he is
    // offline.
    EXPECT_EQ(Shown, QStringList({"Bert  (offline)  (" + Bert + ") [x]"}));
    EXPECT_EQ(Members(*Form, "Ops"), QStringList({Form->Core().Engine()->MyGuid()}));

    // Cancel changes nothing.
    Form->Core().Store()->AddGroupMember("Ops", Bert, "Bert");
    {
        TModalAnswers Answers({[](QDialog *ABox) {
            auto *Picker = dynamic_cast<TGroupMembersForm *>(ABox);
            ASSERT_NE(Picker, nullptr) << ABox->windowTitle().toStdString();
            // Unticked before the dialog is rejected, so that ticks applied despite the cancel
            // would leave one member instead of the two expected below.
            Picker->FClb->item(0)->setCheckState(Qt::Unchecked);
            ABox->reject();
        }});
        Form->btnGroupMembersClick();
    }
    EXPECT_EQ(Members(*Form, "Ops").size(), 2);
    Form->close();
}

TEST(GroupWindow, AnOutsiderReadsTheGroupWithOnlyRequestAccessOffered)
{
    auto Form = GroupMakeWindow();
    TChatDataStore *Store = Form->Core().Store();
    Store->CreateGroupFull("Theirs", Xena, "Xena");
    Store->AddGroupMember("Theirs", Xena, "Xena");
    // The group was put into the store behind the window's back; SelectGroup() needs its line in
    // the list, so the list is refreshed first.
    Form->Core().Conversations()->RefreshGroupList();
    SelectGroup(*Form, "Theirs");
    Form->lstGroupsClick();
    EXPECT_EQ(Form->OpenConv().Kind, ckGroup);
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblConv")->text(), "Group: Theirs  (you are not a member - view only)");
    EXPECT_FALSE(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->isEnabled());
    EXPECT_EQ(RoleButtons(*Form), "00001");

    // The list's hint names the members of the line under the mouse, and nobody off the lines.
    Form->ShowChatsOrGroups(true);
    QTest::qWait(20);
    QWidget *Viewport = Form->GroupList()->viewport();
    // Mouse events of an item view arrive at its viewport, so the move is sent there, in viewport
    // coordinates. sendEvent() delivers it before returning, so the hint can be checked on the
    // next line.
    const auto MoveTo = [Viewport](const QPoint &APos) {
        QMouseEvent Move(QEvent::MouseMove, APos, Viewport->mapToGlobal(APos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(Viewport, &Move);
    };
    const QRect Line = Form->GroupList()->visualItemRect(Form->GroupList()->item(0));
    // Makes sure there is empty room under the only line; the point 5 pixels below it is then
    // inside the viewport but on no line.
    ASSERT_LT(Line.bottom() + 10, Viewport->height());
    MoveTo(Line.center());
    EXPECT_EQ(Form->GroupList()->toolTip(), "Members of \"Theirs\" (1):\n  - Xena  [Owner]");
    MoveTo(QPoint(5, Line.bottom() + 5));
    EXPECT_EQ(Form->GroupList()->toolTip(), "");

    Form->PopupGroupMenu("Theirs", Form->mapToGlobal(QPoint(100, 100)));
    // An outsider may look at the members but not manage them, so these are two separate entries.
    // Request access is on here just as its button is.
    EXPECT_TRUE(NamedChild<QAction>(*Form, "miGrpShowMembers")->isEnabled());
    EXPECT_TRUE(NamedChild<QAction>(*Form, "miGrpRequestAccess")->isEnabled());
    for (const char *Name : {"miGrpLeave", "miGrpManageMembers", "miGrpRename", "miGrpDelete"})
        EXPECT_FALSE(NamedChild<QAction>(*Form, Name)->isEnabled()) << Name;
    NamedChild<QMenu>(*Form, "pmGroup")->close();
    // The group the menu was opened for is still remembered after the menu has closed.
    EXPECT_EQ(Form->ContextGroup(), "Theirs");

    // The owner deletes it: the chat goes back to the Everyone room.
    Form->Core().Conversations()->EngineGroupDelete(Xena, "Theirs");
    // The deleted group was the open chat, so the window has to leave it. The message box,
    // disabled for the outsider, is usable again, and with no group left even the request button
    // goes off.
    EXPECT_EQ(Form->OpenConv().Kind, ckBroadcast);
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblConv")->text(), "Everyone (all online peers)");
    EXPECT_TRUE(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->isEnabled());
    EXPECT_EQ(Form->GroupList()->count(), 0);
    EXPECT_EQ(RoleButtons(*Form), "00000");
    Form->close();
}
