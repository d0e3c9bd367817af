// Groups in the main window: the six buttons under the group list, the group menu, the list's
// hint and right click, the name input and the member picker. The conversations do the work
// and say what to show; the window asks the operator and follows the open conversation when a
// group is opened, renamed, left or deleted.

#include "window/Unit1.h"

#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "chat/UGroupMembersDlg.h"

#include <QAction>
#include <QEvent>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolTip>

namespace {

// The group list's mouse: moves for the members hint, a released right button for the menu,
// and the hint itself, which the list shows as its own rather than per line.
class TGroupListMouse : public QObject
{
public:
    // The filter is a child of the list, so Qt deletes it together with the list. The form is held
    // by reference and must outlive it.
    TGroupListMouse(TForm1 &AForm) : QObject(AForm.GroupList()), FForm(AForm) {}

protected:
    // Watches the list's viewport, so the positions are already in the coordinates that indexAt
    // expects. Mouse events are only observed: false lets the list handle selection and clicks as
    // usual.
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        switch (AEvent->type()) {
        case QEvent::MouseMove:
            FForm.lstGroupsMouseMove(static_cast<QMouseEvent *>(AEvent)->position().toPoint());
            break;
        case QEvent::Leave:
            // A point outside the viewport stands for "over no line": lstGroupsMouseMove then
            // forgets the hovered row and empties the hint.
            FForm.lstGroupsMouseMove(QPoint(-1, -1));
            break;
        case QEvent::MouseButtonRelease: {
            const auto *Mouse = static_cast<QMouseEvent *>(AEvent);
            FForm.lstGroupsMouseUp(Mouse->button(), Mouse->position().toPoint());
            break;
        }
        case QEvent::ToolTip: {
            // lstGroupsMouseMove has put the hovered group's members here; an empty hint means
            // that no line is hovered or that there is nothing to say.
            const QString Hint = FForm.GroupList()->toolTip();
            if (Hint.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(static_cast<QHelpEvent *>(AEvent)->globalPos(), Hint,
                                   qobject_cast<QWidget *>(AWatched));
            // Consumed, or the list would go on to handle the hint per item and replace this one.
            return true;
        }
        default:
            break;
        }
        return false;
    }

private:
    TForm1 &FForm;
};

// Shows what an operation has to say; true when it was done.
bool ShowGroupOutcome(const TGroupOutcome &AOutcome)
{
    // A warning is shown whatever its text; information and success appear only with a text, and
    // the remaining steps stay silent. The result comes from Done() alone, so a silent outcome can
    // still be a success.
    if (AOutcome.Step == gsWarning)
        ShowWarning(AOutcome.Text);
    else if (!AOutcome.Text.isEmpty() && (AOutcome.Step == gsInfo || AOutcome.Step == gsDone))
        ShowInfo(AOutcome.Text);
    return AOutcome.Done();
}

// The line's text is the group's name and serves as its key. Null when the list has no such line,
// so callers have to test the result.
QListWidgetItem *GroupLine(const QListWidget *AList, const QString &AGroupName)
{
    for (int I = 0; I < AList->count(); ++I)
        if (AList->item(I)->text() == AGroupName)  // names compare exactly
            return AList->item(I);
    return nullptr;
}

QString Quoted(const QString &AText)
{
    return "\"" + AText + "\"";
}

}  // namespace

// Wires buttons, menu and list first, then hooks the window into the conversations. The hooks
// capture this window, so the conversations must not call them once it is gone.
void TForm1::BuildGroupActions()
{
    if (!lblConv) {
        lblConv = new QLabel("No conversation", this);
        lblConv->setObjectName("lblConv");
        lblConv->hide();
    }
    // One row per button keeps caption and handler together. The handlers take no argument and
    // read the selected line, which lets the menu below reuse them.
    const struct {
        QPushButton *Button;
        const char *Caption;
        void (TForm1::*Click)();
    } Buttons[] = {
        {btnNewGroup, "New group", &TForm1::btnNewGroupClick},
        {btnGroupMembers, "Members...", &TForm1::btnGroupMembersClick},
        {btnLeaveGroup, "Leave Group", &TForm1::btnLeaveGroupClick},
        {btnDeleteGroup, "Delete Group", &TForm1::btnDeleteGroupClick},
        {btnRenameGroup, "Rename Group", &TForm1::btnRenameGroupClick},
        {btnRequestAccess, "Request Access", &TForm1::btnRequestAccessClick},
    };
    for (const auto &Def : Buttons) {
        Def.Button->setText(Def.Caption);
        connect(Def.Button, &QPushButton::clicked, this, Def.Click);
    }

    pmGroup = new QMenu(this);
    pmGroup->setObjectName("pmGroup");
    // This item works from FContextGroupName, the others from the selected line; PopupGroupMenu
    // sets both to the same group.
    miGrpShowMembers = pmGroup->addAction("Show Members", this, [this] { ShowGroupMembers(FContextGroupName); });
    miGrpShowMembers->setObjectName("miGrpShowMembers");
    miGrpLeave = pmGroup->addAction("Leave Group", this, &TForm1::btnLeaveGroupClick);
    miGrpLeave->setObjectName("miGrpLeave");
    miGrpRequestAccess = pmGroup->addAction("Request Access", this, &TForm1::btnRequestAccessClick);
    miGrpRequestAccess->setObjectName("miGrpRequestAccess");
    pmGroup->addSeparator();
    miGrpManageMembers = pmGroup->addAction("Manage Members...", this, &TForm1::btnGroupMembersClick);
    miGrpManageMembers->setObjectName("miGrpManageMembers");
    miGrpRename = pmGroup->addAction("Change Name...", this, &TForm1::btnRenameGroupClick);
    miGrpRename->setObjectName("miGrpRename");
    miGrpDelete = pmGroup->addAction("Delete Group", this, &TForm1::btnDeleteGroupClick);
    miGrpDelete->setObjectName("miGrpDelete");

    lstGroups->setMouseTracking(true);
    lstGroups->viewport()->setMouseTracking(true);  // moves without a button, for the hint
    // A scroll area receives its mouse events on the viewport, so a filter on the list itself
    // would miss them.
    lstGroups->viewport()->installEventFilter(new TGroupListMouse(*this));
    connect(lstGroups, &QListWidget::itemClicked, this, [this] { lstGroupsClick(); });

    TConversationCore *Conv = FCore.Conversations();
    btnNewGroup->setEnabled(Conv != nullptr);
    // An empty name stands for no group, so the buttons get the state for a default standing until
    // a line is chosen.
    UpdateGroupButtons(QString());
    if (!Conv)
        return;
    Conv->OnGroupChatChanged = [this](const QString &AGroup) {
        if (FConvKind == ckGroup && FConvGroupName == AGroup)
            OpenGroupChat(AGroup);  // its caption and composer follow
    };
    // Leaving a group keeps its unread marks, deleting it drops them. In both cases the tab goes,
    // found by its key: group Ops has the key "group:Ops".
    Conv->OnGroupClosed = [this](const QString &AGroup, bool ADeleted) {
        const QString Key = "group:" + AGroup;
        if (ADeleted)
            ClearUnread(Key);
        // The open conversation is cleared before the switch to Everyone, so that btnEveryoneClick
        // no longer finds the closed group as the current one.
        if (FConvKind == ckGroup && FConvGroupName == AGroup) {
            FConvKind = ckNone;
            FConvKey.clear();
            FConvGroupName.clear();
            btnEveryoneClick();
        }
        RemoveOpenConv(Key);
    };
    // Moves everything stored under the old key to the new one, for example from "group:Ops" to
    // "group:Crew": unread marks, the open conversation and its tab. The reload comes last because
    // it depends on the new key being in place.
    Conv->OnGroupRenamed = [this](const QString &AOld, const QString &ANew) {
        const QString OldKey = "group:" + AOld, NewKey = "group:" + ANew;
        // The test matters: take() on a missing key yields a default value, and inserting that
        // would create an unread entry for a group that had none.
        if (FUnreadConvKeys.contains(OldKey))
            FUnreadConvKeys.insert(NewKey, FUnreadConvKeys.take(OldKey));
        if (FUnreadCounts.contains(OldKey))
            FUnreadCounts.insert(NewKey, FUnreadCounts.take(OldKey));
        // Must be worked out before FConvGroupName changes, since the comparison with the old name
        // fails afterwards; the reload at the end needs the answer again.
        const bool Open = FConvKind == ckGroup && FConvGroupName == AOld;
        if (Open) {
            FConvGroupName = ANew;
            FConvKey = NewKey;
            lblConv->setText("Group: " + ANew);
        }
        RekeyOpenConv(OldKey, NewKey, "# " + ANew);
        if (Open)
            ReloadConversation();  // the rows moved to the new key
    };
    Conv->OnAccessRequest = [this](const QString &AFromName, const QString &AGroup) {
        if (!isMinimized())
            return;
        // A locked screen names nobody.
        if (IsLocked())
            ShowNotice("Request", "A request arrived.", false);
        else
            ShowNotice("Group request", AFromName + " wants access to group " + Quoted(AGroup) + ".", false);
    };
    // ShowView returns false when the view in front refuses to be left; the group is then not
    // opened behind it.
    Conv->OnOpenGroupChat = [this](const QString &AGroup) {
        if (!AppClosing && ShowView(QString()))
            OpenGroupChat(AGroup);
    };
}

QString TForm1::SelectedGroup() const
{
    const QList<QListWidgetItem *> Selected = lstGroups->selectedItems();
    return Selected.isEmpty() ? QString() : Selected.first()->text();
}

// Fills AGroup and returns the conversations, or null when the caller has to stop. Only a missing
// selection is reported; missing conversations end the action silently.
TConversationCore *TForm1::TakeSelectedGroup(QString &AGroup)
{
    AGroup = SelectedGroup();
    if (AGroup.isEmpty()) {
        ShowInfo("Select a group first.");
        return nullptr;
    }
    return FCore.Conversations();
}

// Adds the permission check to TakeSelectedGroup. It runs before the operator is asked anything,
// so nobody confirms or types a name for an action that is refused; ShowGroupOutcome has then
// already given the reason.
TConversationCore *TForm1::TakeManagedGroup(TGroupAction AAction, QString &AGroup)
{
    TConversationCore *Conv = TakeSelectedGroup(AGroup);
    return Conv && ShowGroupOutcome(Conv->MayManageGroup(AGroup, AAction)) ? Conv : nullptr;
}

// A name that is empty or not in the list leaves the standing at its defaults. Otherwise the owner
// gets members, delete and rename, a member who is not the owner gets only Leave Group, and a
// station outside the group gets only Request Access.
void TForm1::UpdateGroupButtons(const QString &AGroupName)
{
    TConversationCore *Conv = FCore.Conversations();
    TGroupStanding Standing;
    if (Conv && !AGroupName.isEmpty() && GroupLine(lstGroups, AGroupName))
        Standing = Conv->GroupStanding(AGroupName);
    const bool Known = Standing.Stored;
    btnGroupMembers->setEnabled(Known && Standing.Owner);
    btnDeleteGroup->setEnabled(Known && Standing.Owner);
    btnRenameGroup->setEnabled(Known && Standing.Owner);
    btnLeaveGroup->setEnabled(Known && Standing.Member && !Standing.Owner);
    btnRequestAccess->setEnabled(Known && !Standing.Member);
}

void TForm1::btnNewGroupClick()
{
    NewGroup({});
}

// Returns true once the group exists, even if its chat could not be opened or the member picker
// was cancelled. False means no conversations, a cancelled name or a refused creation.
bool TForm1::NewGroup(const QList<TPeerInfo> &AInitialMembers)
{
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv)
        return false;
    bool Ok = false;
    const QString Typed = QInputDialog::getText(this, "New group", "Group name:", QLineEdit::Normal, QString(), &Ok);
    if (!Ok)
        return false;
    // The typed text goes in as it is; from here on Out.Group names the group, not what was typed.
    const TGroupOutcome Out = Conv->NewGroup(Typed, AInitialMembers);
    if (!ShowGroupOutcome(Out))
        return false;
    ShowChatsOrGroups(true);
    // Has to come before btnGroupMembersClick below, which takes its group from the selected line.
    if (QListWidgetItem *Line = GroupLine(lstGroups, Out.Group))
        lstGroups->setCurrentItem(Line);
    UpdateGroupButtons(Out.Group);
    if (ShowView(QString()))
        OpenGroupChat(Out.Group);
    // The new owner picks the members right after naming the group.
    if (AInitialMembers.isEmpty())
        btnGroupMembersClick();
    return true;
}

// The conversations supply the stations to choose from and those already chosen, or an outcome
// that ends the action before the picker opens.
void TForm1::btnGroupMembersClick()
{
    QString Group;
    TConversationCore *Conv = TakeSelectedGroup(Group);
    if (!Conv)
        return;
    TGuidLabels Candidates;
    QStringList Selected;
    if (!ShowGroupOutcome(Conv->GroupMemberCandidates(Group, Candidates, Selected)))
        return;
    TGroupMembersForm Form(this, Candidates, Selected);
    if (Form.exec() != mrOk)
        return;
    // Passes the complete selection rather than the differences; working out who was added or
    // removed is left to the conversations.
    ShowGroupOutcome(Conv->SetGroupMembers(Group, Form.GetSelectedGuids()));
}

// Only the question and the request are made here. Moving the window off the group is the work of
// the OnGroupClosed hook, which also serves deletion.
void TForm1::btnLeaveGroupClick()
{
    QString Group;
    TConversationCore *Conv = TakeManagedGroup(gaLeave, Group);
    if (Conv && AskYesNo("Leave the group " + Quoted(Group) + "?", amkQuestion))
        ShowGroupOutcome(Conv->LeaveGroup(Group));
}

void TForm1::btnRenameGroupClick()
{
    QString Group;
    TConversationCore *Conv = TakeManagedGroup(gaRename, Group);
    if (!Conv)
        return;
    bool Ok = false;
    // The field starts with the present name, so pressing OK without typing passes on the same
    // name; RenameGroup decides what that means.
    const QString Typed = QInputDialog::getText(this, "Rename group", "New name for " + Quoted(Group) + ":",
                                                QLineEdit::Normal, Group, &Ok);
    if (Ok)
        ShowGroupOutcome(Conv->RenameGroup(Group, Typed));
}

// Needs a selected group but no management right, so it skips the check made by TakeManagedGroup.
void TForm1::btnRequestAccessClick()
{
    QString Group;
    if (TConversationCore *Conv = TakeSelectedGroup(Group))
        ShowGroupOutcome(Conv->RequestGroupAccess(Group));
}

void TForm1::btnDeleteGroupClick()
{
    QString Group;
    TConversationCore *Conv = TakeManagedGroup(gaDelete, Group);
    if (Conv && AskYesNo("Delete the group " + Quoted(Group) + "? All members will be removed.", amkWarning))
        ShowGroupOutcome(Conv->DeleteGroup(Group));
}

// Asks nothing and shows no outcome, so a confirmation is up to the caller.
void TForm1::DeleteAllGroups()
{
    if (TConversationCore *Conv = FCore.Conversations())
        Conv->DeleteAllGroups();
}

// The row's conversation key and message id together identify the request to be answered;
// DenyGroupRequest works the same way.
void TForm1::AllowGroupRequest(const TChatMessageRow &ARow)
{
    if (TConversationCore *Conv = FCore.Conversations())
        ShowGroupOutcome(Conv->AllowGroupRequest(ARow.ConvKey, ARow.MsgId));
}

void TForm1::DenyGroupRequest(const TChatMessageRow &ARow)
{
    if (TConversationCore *Conv = FCore.Conversations())
        ShowGroupOutcome(Conv->DenyGroupRequest(ARow.ConvKey, ARow.MsgId));
}

// The buttons follow the selection even when the view in front refuses to be left and the chat is
// not opened.
void TForm1::lstGroupsClick()
{
    const QString Group = SelectedGroup();
    if (Group.isEmpty())
        return;
    UpdateGroupButtons(Group);
    if (ShowView(QString()))
        OpenGroupChat(Group);
}

// Asks for the members only when the row changes: moving within row 2 does nothing, going on to
// row 3 fetches a new text. FHoveredGroupIndex is -1 while no row is hovered.
void TForm1::lstGroupsMouseMove(const QPoint &APos)
{
    const QModelIndex Index = lstGroups->indexAt(APos);
    const int Row = Index.isValid() ? Index.row() : -1;
    if (Row >= 0 && Row != FHoveredGroupIndex) {
        FHoveredGroupIndex = Row;
        lstGroups->setToolTip(GroupMembersText(lstGroups->item(Row)->text()));
        QToolTip::hideText();  // the next hint shows the new line's members
    } else if (Row < 0 && FHoveredGroupIndex != -1) {
        FHoveredGroupIndex = -1;
        lstGroups->setToolTip(QString());
    }
}

void TForm1::lstGroupsMouseUp(Qt::MouseButton AButton, const QPoint &APos)
{
    if (AButton != Qt::RightButton)
        return;  // a left click opens the group (lstGroupsClick)
    const QModelIndex Index = lstGroups->indexAt(APos);
    if (Index.isValid())
        PopupGroupMenu(lstGroups->item(Index.row())->text(), lstGroups->viewport()->mapToGlobal(APos));
}

void TForm1::PopupGroupMenu(const QString &AGroupName, const QPoint &AScreenPoint)
{
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv)
        return;
    // The items act on the selected line: the clicked group becomes it first.
    if (QListWidgetItem *Line = GroupLine(lstGroups, AGroupName))
        lstGroups->setCurrentItem(Line);
    // Kept in a field because popup() returns at once: the Show Members action runs later, when
    // the parameter is gone.
    FContextGroupName = AGroupName;
    UpdateGroupButtons(AGroupName);
    const TGroupStanding Standing = Conv->GroupStanding(AGroupName);
    miGrpShowMembers->setEnabled(true);
    miGrpLeave->setEnabled(Standing.Member && !Standing.Owner);
    miGrpRequestAccess->setEnabled(!Standing.Member);
    miGrpManageMembers->setEnabled(Standing.Owner);
    miGrpRename->setEnabled(Standing.Owner);
    miGrpDelete->setEnabled(Standing.Owner);
    pmGroup->popup(AScreenPoint);
}

// Serves both the hint and ShowGroupMembers. Without conversations the text is empty, which means
// no hint and no message.
QString TForm1::GroupMembersText(const QString &AGroupName) const
{
    const TConversationCore *Conv = FCore.Conversations();
    return Conv ? Conv->GroupMembersText(AGroupName) : QString();
}

void TForm1::ShowGroupMembers(const QString &AGroupName)
{
    const QString Text = GroupMembersText(AGroupName);
    if (!Text.isEmpty())
        ShowInfo(Text);
}
