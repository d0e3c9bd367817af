// Groups: the owner's and the members' operations on a group, and the group commands other
// stations send. A group has no central record: every station keeps its own copy and trusts
// only the owner it stored when it first heard of the group (a member may still announce its
// own leaving). Changes go to the stations in the peer table at that moment; nothing is queued.

#include "chat/UConversationGroups.h"

#include "chat/UConversationCore.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

QString GroupsQuoted(const QString &AText)
{
    return "\"" + AText + "\"";
}

// What a member addition that overtook its group waits for: the group from that owner.
QString GroupSubject(const QString &AGroup, const QString &AOwnerGuid)
{
    // Includes the owner, so an addition held for "Team" from one owner is not replayed when
    // another station announces its own "Team". The kind, name and GUID are joined by tabs, which
    // a name that passed GroupNameFault cannot contain.
    return "group\t" + AGroup + "\t" + AOwnerGuid;
}

// A name from the network as a log line may show it: control characters become "?".
QString Printable(const QString &AText)
{
    // Works on a copy, so the stored or compared name stays as received. "a<tab>b" is logged as
    // "a?b", which keeps one log entry on one line.
    QString Out = AText;
    for (QChar &Ch : Out)
        if (Ch.category() == QChar::Other_Control)
            Ch = QLatin1Char('?');
    return Out;
}

QString GroupKey(const QString &AGroup)
{
    // The conversation key under which the group's messages are stored and its view is looked up:
    // "Team" gives "group:Team". GroupOfKey and IsGroupKey are the way back, so the prefix has to
    // stay in step with them.
    return "group:" + AGroup;
}

QString AskedKey(const QString &AGroup, const QString &AOwnerGuid)
{
    // An entry of FHistoryAsked. It names the owner as well as the group, so permission to relay
    // authors is tied to the station that was asked.
    return AGroup + QLatin1Char('\t') + AOwnerGuid;
}

TGroupOutcome Outcome(TGroupStep AStep, const QString &AGroup, const QString &AText = QString())
{
    TGroupOutcome Out;
    Out.Step = AStep;
    Out.Group = AGroup;
    Out.Text = AText;
    return Out;
}

const QString NameTaken = QStringLiteral("A group with that name already exists.");

// The members of a group ordered by name, then GUID, so that lists and commands keep one order.
QList<QPair<QString, QString>> SortedMembers(const QHash<QString, QString> &AMembers)
{
    // A QHash has no dependable iteration order, hence the explicit sort below.
    QList<QPair<QString, QString>> List;
    for (auto It = AMembers.constBegin(); It != AMembers.constEnd(); ++It)
        List.append({It.key(), It.value()});
    // Names compare without regard to case and equal ones fall back to the GUID: (2, "bob"), (1,
    // "Bob"), (3, "Al") come out as 3, 1, 2. Without the second key, members sharing a name could
    // change places between calls.
    std::sort(List.begin(), List.end(), [](const auto &A, const auto &B) {
        const int ByName = A.second.compare(B.second, Qt::CaseInsensitive);
        return ByName != 0 ? ByName < 0 : A.first < B.first;
    });
    return List;
}

}  // namespace

// Returns an empty string for a usable name, otherwise a sentence fit for the user or the log.
// Both local input and names from the network pass through here, so a rule changed here changes
// which announcements this station accepts. It does not trim; NewGroup and RenameGroup do that
// first.
QString GroupNameFault(const QString &AName)
{
    if (AName.isEmpty())
        return QStringLiteral("A group name cannot be empty.");
    // Counts UTF-16 units, so a character outside the basic plane counts as two. A name of exactly
    // MaxGroupNameLength is accepted.
    if (AName.size() > MaxGroupNameLength)
        return QStringLiteral("A group name can be at most %1 characters.").arg(MaxGroupNameLength);
    if (AName.startsWith(QLatin1Char('#')))
        return QStringLiteral("A group name cannot begin with \"#\": other stations would take it for a room.");
    for (const QChar Ch : AName)
        if (Ch.category() == QChar::Other_Control)
            return QStringLiteral("A group name cannot hold control characters such as tabs or line breaks.");
    return QString();
}

// Decides by kind and by calendar day, not by age: a message from 23:59 is out two minutes later,
// while one from 00:01 stays in until midnight.
bool GoesInTodaysHistory(const TChatMessageRow &ARow, TDateTime ANow)
{
    // A row this station wrote for itself is none of the group's messages.
    if (ARow.Deleted || ARow.Local || (ARow.Kind != mkText && ARow.Kind != mkFile))
        return false;
    // The whole part of a TDateTime is the day and the fraction the time of day: 45000.25 and
    // 45000.99 both floor to 45000 and match, 45001.0 does not.
    return std::floor(ARow.Ts) == std::floor(ANow);
}

// ---- The station's standing

TGroupStanding TConversationCore::GroupStanding(const QString &AGroup) const
{
    // The three flags are read separately because they vary separately. After LeaveGroup a group
    // is still Stored but no longer has this station as Member, which is the state from which
    // access can be requested again.
    TGroupStanding Standing;
    QString OwnerGuid, OwnerName;
    Standing.Stored = FStore.GetGroupOwner(AGroup, OwnerGuid, OwnerName);
    const QString Me = FEngine.MyGuid();
    // Stored is tested first, since OwnerGuid means something only when the lookup succeeded.
    Standing.Owner = Standing.Stored && OwnerGuid == Me;
    QHash<QString, QString> Members;
    FStore.GetGroupMembers(AGroup, Members);
    Standing.Member = Members.contains(Me);
    return Standing;
}

QStringList TConversationCore::AllPeerGuids() const
{
    // A copy of the peer table as it is now. Operations that send several commands take it once,
    // so that the same stations are addressed by all of them.
    QStringList Guids;
    for (const TPeerInfo &Peer : FCurrentPeers)
        Guids << Peer.Guid;
    return Guids;
}

// Also false for a group not stored here. A caller that must tell "unknown group" from "someone
// else's group" has to look the owner up itself, as EngineGroupAddMember does.
bool TConversationCore::FromGroupOwner(const QString &AGroup, const QString &AFromGuid)
{
    QString OwnerGuid, OwnerName;
    return FStore.GetGroupOwner(AGroup, OwnerGuid, OwnerName) && OwnerGuid == AFromGuid;
}

// The common gate for operations started on this station. gsDone means the operation may go ahead,
// not that anything was changed; callers return any other outcome unchanged. Commands from the
// network do not pass here but are checked against the stored owner in the Engine methods.
TGroupOutcome TConversationCore::MayManageGroup(const QString &AGroup, TGroupAction AAction)
{
    const TGroupStanding Standing = GroupStanding(AGroup);
    // Leaving is settled before the Stored test, because it depends on membership and on not being
    // the owner. A group that vanished meanwhile therefore gives the "not a member" warning
    // instead of the quiet outcome.
    if (AAction == gaLeave) {
        if (Standing.Owner)
            return Outcome(gsWarning, AGroup, "You created this group - use Delete Group instead of Leave Group.");
        if (!Standing.Member)
            return Outcome(gsWarning, AGroup, "You are not a member of this group.");
        return Outcome(gsDone, AGroup);
    }
    if (!Standing.Stored)
        return Outcome(gsQuiet, AGroup);  // removed meanwhile
    switch (AAction) {
    case gaMembers:
        if (!Standing.Owner)
            return Outcome(gsWarning, AGroup, "Only the group creator can manage members.");
        break;
    case gaRename:
        if (!Standing.Owner)
            return Outcome(gsWarning, AGroup, "Only the group creator can rename this group.");
        break;
    case gaDelete:
        if (!Standing.Owner)
            return Outcome(gsWarning, AGroup, "Only the group creator can delete this group.");
        break;
    case gaRequest:
        if (Standing.Owner)
            return Outcome(gsWarning, AGroup, "You own this group already.");
        break;
    // Already answered above; control does not get here for this action.
    case gaLeave:
        break;
    }
    return Outcome(gsDone, AGroup);
}

// ---- The owner's and the members' operations

TGroupOutcome TConversationCore::NewGroup(const QString &AName, const QList<TPeerInfo> &AInitialMembers)
{
    // Trimmed before the checks, so "  Team " is tested, stored and announced as "Team", and
    // blanks alone end quietly.
    const QString Name = TrimText(AName);
    if (Name.isEmpty())
        return Outcome(gsQuiet, Name);
    const QString Fault = GroupNameFault(Name);
    if (!Fault.isEmpty())
        return Outcome(gsWarning, Name, Fault);
    QString OwnerGuid, OwnerName;
    // Any stored group blocks the name, including one owned by another station or one this station
    // has left, because the name is what a group is looked up by.
    if (FStore.GetGroupOwner(Name, OwnerGuid, OwnerName))
        return Outcome(gsWarning, Name, NameTaken);

    const QString Me = FEngine.MyGuid();
    // The owner is recorded twice, as the owner and as an ordinary member. Without the member row
    // GroupStanding would report Member as false and the owner's own chat would open as view only.
    FStore.CreateGroupFull(Name, Me, FEngine.MyName());
    FStore.AddGroupMember(Name, Me, FEngine.MyName());
    const QStringList Targets = AllPeerGuids();
    FEngine.SendGroupNew(Targets, Name);
    // The announcement goes first: a station that has not heard of the group ignores members.
    for (const TPeerInfo &Member : AInitialMembers) {
        // This station was added above, so it is skipped if the caller's list contains it.
        if (Member.Guid == Me)
            continue;
        FStore.AddGroupMember(Name, Member.Guid, Member.Name);
        FEngine.SendGroupAddMember(Targets, Name, Member.Guid, Member.Name);
    }
    RefreshGroupList();
    Log(QStringLiteral("Created group %1 with %2 member(s)").arg(GroupsQuoted(Name)).arg(AInitialMembers.size()));
    return Outcome(gsDone, Name);
}

// Fills the list for the member dialog: online peers first, then stored members who are offline.
// Both output lists are cleared first, so on a refusal they are empty and not left over from an
// earlier call.
TGroupOutcome TConversationCore::GroupMemberCandidates(const QString &AGroup, TGuidLabels &ACandidates,
                                                       QStringList &ASelected)
{
    ACandidates.clear();
    ASelected.clear();
    const TGroupOutcome May = MayManageGroup(AGroup, gaMembers);
    if (!May.Done())
        return May;
    const QString Me = FEngine.MyGuid();
    QSet<QString> Listed;
    for (const TPeerInfo &Peer : FCurrentPeers) {
        // A GUID occurring twice in the peer table is offered once; this station is not offered,
        // as the owner cannot be unticked.
        if (Peer.Guid == Me || Listed.contains(Peer.Guid))
            continue;
        ACandidates.append({Peer.Guid, Peer.Name});
        Listed.insert(Peer.Guid);
    }
    // Members not online stay listed and ticked: unticking one removes it.
    QHash<QString, QString> Members;
    FStore.GetGroupMembers(AGroup, Members);
    const QList<QPair<QString, QString>> Sorted = SortedMembers(Members);
    // Listed holds the online peers at this point, so what remains are the members to be marked
    // offline. The suffix is part of the label only, not of the stored name.
    for (const auto &[Guid, Name] : Sorted)
        if (Guid != Me && !Listed.contains(Guid))
            ACandidates.append({Guid, Name + "  (offline)"});
    // Reached only when no other peer is online and the group has no other member. With even one
    // offline member the list is not empty.
    if (ACandidates.isEmpty())
        return Outcome(gsInfo, AGroup,
                       "Nobody is online right now, so there is nobody to add.\r\n\r\nA person has to be online to be "
                       "added to a group - adding them here does not queue an invitation for later, it tells them "
                       "now.");
    // The selection covers all stored members, this station included, although it is not among the
    // candidates. SetGroupMembers copes with a selection that holds or lacks it.
    for (const auto &[Guid, Name] : Sorted)
        ASelected << Guid;
    return May;
}

// Takes the selection as the whole membership wanted and sends only the differences. With members
// Me, A, B and the selection B, C: A is removed, B is left alone, C is added, and Me stays
// although it is not listed.
TGroupOutcome TConversationCore::SetGroupMembers(const QString &AGroup, const QStringList &ASelected)
{
    TGuidLabels Candidates;
    QStringList Current;
    const TGroupOutcome May = GroupMemberCandidates(AGroup, Candidates, Current);
    if (May.Step != gsDone && May.Step != gsInfo)  // nobody online still lets members go
        return May;
    const QString Me = FEngine.MyGuid();
    const QStringList Targets = AllPeerGuids();
    // Read once before any change and used by both loops: whoever is in this snapshot and in the
    // selection is neither removed nor announced again.
    QHash<QString, QString> Members;
    FStore.GetGroupMembers(AGroup, Members);
    for (const auto &[Guid, Name] : SortedMembers(Members)) {
        if (Guid == Me || ASelected.contains(Guid))
            continue;
        FStore.RemoveGroupMember(AGroup, Guid);
        FEngine.SendGroupRemoveMember(Targets, AGroup, Guid);
    }
    QSet<QString> Added;
    for (const QString &Guid : ASelected) {
        if (Guid.isEmpty() || Members.contains(Guid) || Added.contains(Guid))
            continue;
        // The GUID stands in as the name when the person has gone from the peer table since the
        // dialog was filled. The "(offline)" label is not stored here, as offline candidates are
        // members already and were skipped above.
        QString Name = Guid;
        for (const auto &[CandidateGuid, Label] : std::as_const(Candidates))
            if (CandidateGuid == Guid)
                Name = Label;
        FStore.AddGroupMember(AGroup, Guid, Name);
        FEngine.SendGroupAddMember(Targets, AGroup, Guid, Name);
        Added.insert(Guid);
    }
    RefreshGroupList();
    // Optional callbacks are tested before the call throughout, so the core also works with no
    // window attached.
    if (OnGroupChatChanged)
        OnGroupChatChanged(AGroup);
    return Outcome(gsDone, AGroup);
}

TGroupOutcome TConversationCore::LeaveGroup(const QString &AGroup)
{
    const TGroupOutcome May = MayManageGroup(AGroup, gaLeave);
    if (!May.Done())
        return May;
    const QString Me = FEngine.MyGuid();
    // Only the own member row goes. Other stations accept the command below because sender and
    // removed member are the same, the one case EngineGroupRemoveMember allows to a station that
    // is not the owner.
    FStore.RemoveGroupMember(AGroup, Me);
    FEngine.SendGroupRemoveMember(AllPeerGuids(), AGroup, Me);
    // The group and its other members stay stored: this station may ask for access again.
    if (OnGroupClosed)
        OnGroupClosed(AGroup, false);
    RefreshGroupList();
    Log("You left group " + GroupsQuoted(AGroup));
    return May;
}

TGroupOutcome TConversationCore::RenameGroup(const QString &AOldName, const QString &ANewName)
{
    const TGroupOutcome May = MayManageGroup(AOldName, gaRename);
    if (!May.Done())
        return May;
    const QString Name = TrimText(ANewName);
    // An unchanged name counts as nothing to do. Without this test the lookup below would find the
    // group itself and report its name as taken.
    if (Name.isEmpty() || Name == AOldName)
        return Outcome(gsQuiet, AOldName);
    const QString Fault = GroupNameFault(Name);
    if (!Fault.isEmpty())
        return Outcome(gsWarning, AOldName, Fault);
    QString OwnerGuid, OwnerName;
    if (FStore.GetGroupOwner(Name, OwnerGuid, OwnerName))
        return Outcome(gsWarning, AOldName, NameTaken);
    // Stored before it is announced: if the store throws, no other station has been told of the
    // new name.
    FStore.RenameGroupRecord(AOldName, Name);
    FEngine.SendGroupRename(AllPeerGuids(), AOldName, Name);
    if (OnGroupRenamed)
        OnGroupRenamed(AOldName, Name);
    RefreshGroupList();
    Log("Renamed group " + GroupsQuoted(AOldName) + " to " + GroupsQuoted(Name));
    // Success carries the new name, while the refusals above carry the old one, so the outcome
    // names the group as it is now stored.
    return Outcome(gsDone, Name);
}

TGroupOutcome TConversationCore::RequestGroupAccess(const QString &AGroup)
{
    const TGroupOutcome May = MayManageGroup(AGroup, gaRequest);
    if (!May.Done())
        return May;
    QString OwnerGuid, OwnerName;
    // The result needs no test, since MayManageGroup has just refused a group that is not stored.
    FStore.GetGroupOwner(AGroup, OwnerGuid, OwnerName);
    // An owner not in the peer table gets nothing; the operator is told it must be online.
    FEngine.SendGroupRequest({OwnerGuid}, AGroup);
    Log("Requested access to group " + GroupsQuoted(AGroup) + " from " + OwnerName);
    return Outcome(gsDone, AGroup,
                   "Access request sent to the group owner (" + OwnerName + "). " +
                       "They need to be online right now to receive it.");
}

TGroupOutcome TConversationCore::DeleteGroup(const QString &AGroup)
{
    const TGroupOutcome May = MayManageGroup(AGroup, gaDelete);
    if (!May.Done())
        return May;
    // Receivers compare the sender with the owner in their own copies, so this works only for the
    // station they stored as owner; MayManageGroup has made sure of that locally.
    FEngine.SendGroupDelete(AllPeerGuids(), AGroup);
    FStore.DeleteGroup(AGroup);  // its messages stay stored
    if (OnGroupClosed)
        OnGroupClosed(AGroup, true);
    RefreshGroupList();
    Log("Deleted group " + GroupsQuoted(AGroup));
    return May;
}

int TConversationCore::DeleteAllGroups()
{
    QStringList Names;
    FStore.GetGroups(Names);
    // Groups of other owners are dropped from this copy only: nobody is told.
    for (const QString &Name : std::as_const(Names)) {
        // The standing has to be read before DeleteGroup, which removes the owner record it is
        // worked out from.
        if (GroupStanding(Name).Owner)
            FEngine.SendGroupDelete(AllPeerGuids(), Name);
        FStore.DeleteGroup(Name);
        if (OnGroupClosed)
            OnGroupClosed(Name, true);
    }
    RefreshGroupList();
    return int(Names.size());
}

int TConversationCore::GroupCount() const
{
    QStringList Names;
    FStore.GetGroups(Names);
    return int(Names.size());
}

TGroupOutcome TConversationCore::AllowGroupRequest(const QString &AKey, const QString &AMsgId)
{
    TChatMessageRow Row;
    // Only a pending request can be answered, so a second click, or Allow after Deny, changes
    // nothing and sends nothing.
    if (!FStore.GetMessageRow(AKey, AMsgId, Row) || Row.Kind != mkGroupRequest || Row.ReqStatus != "pending")
        return Outcome(gsQuiet, GroupOfKey(AKey));  // answered already
    // Checked before the status is touched: if this station may not manage the group, the request
    // stays pending. The group name comes from the stored request, not from the caller.
    const TGroupOutcome May = MayManageGroup(Row.GroupName, gaMembers);
    if (!May.Done())
        return May;
    FStore.AddGroupMember(Row.GroupName, Row.ReqGuid, Row.ReqName);
    // Goes to all peers, not just the one who asked, because each station keeps its own member
    // list. The asking station recognises its own GUID and offers the day's messages.
    FEngine.SendGroupAddMember(AllPeerGuids(), Row.GroupName, Row.ReqGuid, Row.ReqName);
    FStore.SetGroupRequestStatus(AKey, AMsgId, QStringLiteral("allowed"));
    Log("Granted " + GroupsQuoted(Row.ReqName) + " access to group " + GroupsQuoted(Row.GroupName));
    RefreshGroupList();
    Refresh(AKey);
    return May;
}

TGroupOutcome TConversationCore::DenyGroupRequest(const QString &AKey, const QString &AMsgId)
{
    TChatMessageRow Row;
    if (!FStore.GetMessageRow(AKey, AMsgId, Row) || Row.Kind != mkGroupRequest || Row.ReqStatus != "pending")
        return Outcome(gsQuiet, GroupOfKey(AKey));
    // The asking station is not told.
    FStore.SetGroupRequestStatus(AKey, AMsgId, QStringLiteral("denied"));
    Log("Denied access request from " + GroupsQuoted(Row.ReqName) + " for group " + GroupsQuoted(Row.GroupName));
    Refresh(AKey);
    return Outcome(gsDone, Row.GroupName);
}

// Only describes the chat and changes nothing. A group this station has left can still be opened,
// with Member false and the caption saying so.
TGroupChat TConversationCore::OpenGroupChat(const QString &AGroup) const
{
    TGroupChat Chat;
    Chat.Conv.Kind = ckGroup;
    Chat.Conv.Key = GroupKey(AGroup);
    Chat.Conv.GroupName = AGroup;
    Chat.Member = GroupStanding(AGroup).Member;
    Chat.Caption = "Group: " + AGroup + (Chat.Member ? QString() : QStringLiteral("  (you are not a member - view only)"));
    return Chat;
}

// Returns an empty string for a group not stored here, so the caller can tell it from a group with
// no members, which still gives the heading.
QString TConversationCore::GroupMembersText(const QString &AGroup) const
{
    QString OwnerGuid, OwnerName;
    if (!FStore.GetGroupOwner(AGroup, OwnerGuid, OwnerName))
        return QString();
    QHash<QString, QString> Members;
    FStore.GetGroupMembers(AGroup, Members);
    QString Text = "Members of " + GroupsQuoted(AGroup) + QStringLiteral(" (%1):\n").arg(Members.size());
    for (const auto &[Guid, Name] : SortedMembers(Members))
        Text += "  - " + Name + (Guid == OwnerGuid ? QStringLiteral("  [Owner]") : QString()) + "\n";
    // Each line ends in a line break; the last one is cut so the text can be shown as it is.
    // Spaces at the very end go with it.
    while (!Text.isEmpty() && (Text.back() == QLatin1Char('\n') || Text.back() == QLatin1Char(' ')))
        Text.chop(1);
    return Text;
}

// ---- Group commands received

void TConversationCore::AddSystemRow(const QString &AGroup, const QString &ABody)
{
    FStore.AddLocalText(GroupKey(AGroup), NewGuidText(), QString(), QStringLiteral("System"), AGroup, mdIncoming,
                        ABody);
}

// Makes this station's copy with the sender as owner, which is what later commands are checked
// against. The group must be stored before ApplyPending: a held addition runs through
// EngineGroupAddMember again and would find no owner otherwise.
void TConversationCore::EngineGroupNew(const QString &AFromGuid, const QString &AFromName, const QString &AGroup)
{
    // Such a name would be read as a room (or break the chat commands) on every station.
    const QString Fault = GroupNameFault(AGroup);
    if (!Fault.isEmpty()) {
        Log("The group " + GroupsQuoted(Printable(AGroup)) + " announced by " + AFromName + " was ignored. " + Fault);
        return;
    }
    QString OwnerGuid, OwnerName;
    if (FStore.GetGroupOwner(AGroup, OwnerGuid, OwnerName))
        return;  // the first announcement of a name wins
    FStore.CreateGroupFull(AGroup, AFromGuid, AFromName);
    FStore.AddGroupMember(AGroup, AFromGuid, AFromName);
    RefreshGroupList();
    Log("New group available: " + GroupsQuoted(AGroup) + " (created by " + AFromName + ")");

    // The owner's additions that came first.
    ApplyPending(GroupSubject(AGroup, AFromGuid));
}

void TConversationCore::EngineGroupAddMember(const QString &AFromGuid, const QString &AGroup,
                                             const QString &AMemberGuid, const QString &AMemberName)
{
    // Two cases end here. If the group is stored under another owner the addition is dropped; if
    // the group is unknown it is kept until that same sender announces it.
    if (!FromGroupOwner(AGroup, AFromGuid)) {
        QString OwnerGuid, OwnerName;
        // The closure copies its arguments, as the references are gone by the time it runs. It
        // calls this method again, so the owner check is repeated then and not skipped.
        if (!FStore.GetGroupOwner(AGroup, OwnerGuid, OwnerName))
            KeepPending(GroupSubject(AGroup, AFromGuid), AFromGuid, "a member addition",
                        [=, this] { EngineGroupAddMember(AFromGuid, AGroup, AMemberGuid, AMemberName); });
        return;
    }
    FStore.AddGroupMember(AGroup, AMemberGuid, AMemberName);
    RefreshGroupList();
    if (!IsOwnGuid(AMemberGuid)) {
        if (OnGroupChatChanged)
            OnGroupChatChanged(AGroup);
        return;
    }
    Log("You were added to group " + GroupsQuoted(AGroup));
    // Runs only when the added member is this station. The question carries the owner's GUID and
    // the group, which AnswerGroupHistory needs to send the request and record it.
    TQuestion Question;
    Question.Kind = cqGroupHistory;
    Question.Guid = AFromGuid;
    Question.Group = AGroup;
    Ask(Question, "You have been added to group " + GroupsQuoted(AGroup) + ". Download today's messages for this group?");
}

// Either answer opens the chat; Yes also records the request before sending it, so the record is
// in place when the owner's relayed messages arrive.
void TConversationCore::AnswerGroupHistory(const TQuestion &AQuestion, bool AYes)
{
    if (AYes) {
        // Only this exchange lets the owner pass on other authors' messages under their names.
        FHistoryAsked.insert(AskedKey(AQuestion.Group, AQuestion.Guid));
        FEngine.SendGroupHistoryRequest({AQuestion.Guid}, AQuestion.Group);
    }
    if (OnOpenGroupChat)
        OnOpenGroupChat(AQuestion.Group);
}

// Decides whether a message passed on by its sender is filed under the original author. It needs a
// group key, a named author, a recorded request to that sender, and the sender still being the
// stored owner; otherwise the answer is false.
bool TConversationCore::KeepsRelayedAuthor(const TIncomingChatMsg &AMsg, const QString &AKey)
{
    if (!IsGroupKey(AKey) || AMsg.OrigGuid.isEmpty())
        return false;
    const QString Group = GroupOfKey(AKey);
    return FHistoryAsked.contains(AskedKey(Group, AMsg.FromGuid)) && FromGroupOwner(Group, AMsg.FromGuid);
}

void TConversationCore::EngineGroupRemoveMember(const QString &AFromGuid, const QString &AGroup,
                                                const QString &AMemberGuid)
{
    QString OwnerGuid, OwnerName;
    // The member itself or the owner may remove: with owner O, "A removes A" and "O removes A" are
    // obeyed, "B removes A" is not.
    if (!FStore.GetGroupOwner(AGroup, OwnerGuid, OwnerName) || (AFromGuid != AMemberGuid && AFromGuid != OwnerGuid))
        return;
    QHash<QString, QString> Members;
    FStore.GetGroupMembers(AGroup, Members);
    // Looked up before the removal, which would take the name away; the GUID stands in if the
    // member was not stored.
    const QString Name = Members.value(AMemberGuid, AMemberGuid);
    FStore.RemoveGroupMember(AGroup, AMemberGuid);
    RefreshGroupList();

    const QString Key = GroupKey(AGroup);
    if (!IsOwnGuid(AMemberGuid)) {
        // The same words whether it left or the owner removed it.
        AddSystemRow(AGroup, Name + " has left the group.");
        if (OnPreviewDropped)
            OnPreviewDropped(Key);
        // An open chat is redrawn at once, a closed one is marked unread instead.
        if (FViews && FViews->IsShown(Key)) {
            if (OnGroupChatChanged)
                OnGroupChatChanged(AGroup);
            Refresh(Key);
        } else if (OnUnread) {
            OnUnread(Key, "# " + AGroup);
        }
        return;
    }
    // The warning is for a removal by the owner. A leaving this station announced itself needs
    // none, but the chat is closed below in both cases.
    if (!IsOwnGuid(AFromGuid)) {
        Log("You were removed from group " + GroupsQuoted(AGroup) + " by the owner.");
        if (OnWarning)
            OnWarning("You have been removed from group " + GroupsQuoted(AGroup) + " by the owner.");
    }
    if (OnGroupClosed)
        OnGroupClosed(AGroup, false);
}

void TConversationCore::EngineGroupRename(const QString &AFromGuid, const QString &AOldName, const QString &ANewName)
{
    QString OwnerGuid, Owner;
    if (!FStore.GetGroupOwner(AOldName, OwnerGuid, Owner) || OwnerGuid != AFromGuid)
        return;
    // Checked after the owner, so a stranger's bad name causes no log line. Printable is needed
    // for the new name here because it may hold the very control characters that made it fail.
    const QString Fault = GroupNameFault(ANewName);
    if (!Fault.isEmpty()) {
        Log("Renaming group " + GroupsQuoted(AOldName) + " to " + GroupsQuoted(Printable(ANewName)) + " (asked by " + Owner +
            ") was ignored. " + Fault);
        return;
    }
    try {
        FStore.RenameGroupRecord(AOldName, ANewName);  // all or nothing
    } catch (const std::exception &E) {
        QString OtherGuid, OtherName;
        // Asked only after the failure, to give the likelier cause in plain words. If the new name
        // is not stored here, the exception's own text is logged.
        const QString Why = FStore.GetGroupOwner(ANewName, OtherGuid, OtherName)
                                ? QStringLiteral("a group of that name is stored here already")
                                : QString::fromUtf8(E.what());
        Log("Group " + GroupsQuoted(AOldName) + " was not renamed to " + GroupsQuoted(ANewName) + " as " + Owner + " asked: " +
            Why + ". Every group stays as it was.");
        return;
    }
    // The day's messages asked for under the old name are the same group's.
    if (FHistoryAsked.remove(AskedKey(AOldName, AFromGuid)))
        FHistoryAsked.insert(AskedKey(ANewName, AFromGuid));
    if (OnGroupRenamed)
        OnGroupRenamed(AOldName, ANewName);
    RefreshGroupList();
    Log("Group renamed: " + GroupsQuoted(AOldName) + " -> " + GroupsQuoted(ANewName));
}

void TConversationCore::EngineGroupDelete(const QString &AFromGuid, const QString &AGroup)
{
    if (!FromGroupOwner(AGroup, AFromGuid))
        return;
    // Read before the deletion, which leaves nothing to read it from. Someone who only had the
    // group listed gets no warning, though the chat is closed all the same.
    const bool WasMember = GroupStanding(AGroup).Member;
    FStore.DeleteGroup(AGroup);  // its messages stay stored
    RefreshGroupList();
    if (WasMember) {
        Log("You have been removed from group " + GroupsQuoted(AGroup) + " because it was deleted.");
        if (OnWarning)
            OnWarning("You have been removed from group " + GroupsQuoted(AGroup) + " because the owner deleted it.");
    }
    if (OnGroupClosed)
        OnGroupClosed(AGroup, true);
}

// Only the owner's station records the request; it waits there as a pending row until
// AllowGroupRequest or DenyGroupRequest answers it.
void TConversationCore::EngineGroupRequest(const QString &AFromGuid, const QString &AFromName, const QString &AGroup)
{
    if (!GroupStanding(AGroup).Owner)
        return;
    QHash<QString, QString> Members;
    FStore.GetGroupMembers(AGroup, Members);
    const QString Key = GroupKey(AGroup);
    // Repeated requests show once.
    if (Members.contains(AFromGuid) || FStore.HasPendingGroupRequest(Key, AFromGuid))
        return;
    FStore.AddGroupRequestRow(Key, NewGuidText(), AFromGuid, AFromName, AGroup);
    Log(AFromName + " is requesting access to group " + GroupsQuoted(AGroup));
    if (FViews && FViews->IsShown(Key))
        Refresh(Key);
    else if (OnUnread)
        OnUnread(Key, QString());
    if (OnAccessRequest)
        OnAccessRequest(AFromName, AGroup);
}

void TConversationCore::EngineGroupHistoryRequest(const QString &AFromGuid, const QString &AFromName,
                                                  const QString &AGroup)
{
    // The day's messages go out only from the owner and only to a stored member. An outsider gets
    // no reply, not even a refusal.
    if (!GroupStanding(AGroup).Owner)
        return;
    QHash<QString, QString> Members;
    FStore.GetGroupMembers(AGroup, Members);
    if (!Members.contains(AFromGuid))
        return;
    Log(AFromName + " requested today's messages for group " + GroupsQuoted(AGroup));
    SendTodaysGroupHistory(AGroup, AFromGuid);
}

void TConversationCore::SendTodaysGroupHistory(const QString &AGroup, const QString &AToGuid)
{
    QList<TChatMessageRow> Rows;
    FStore.GetHistoryRows(GroupKey(AGroup), Rows);
    // Taken once for the whole run, so a long transfer that passes midnight still uses the day on
    // which it began.
    const TDateTime Now = LocalNow();
    // The engine holds a whole file in memory while it sends it: larger ones stay here.
    const int LimitMB = SendLimits().ProgressThresholdMB;
    // Widened before multiplying: 2048 MB is 2147483648 bytes, one more than a 32-bit int holds. A
    // file of exactly the limit is still sent, as only larger ones are skipped below.
    const qint64 LimitBytes = qint64(LimitMB) * 1048576;
    const QString To = TabTitleFor(AToGuid, StationLabel(AToGuid));
    for (const TChatMessageRow &Row : std::as_const(Rows)) {
        if (!GoesInTodaysHistory(Row, Now))
            continue;
        // The ids travel along, so the station drops what it holds already; the authors travel
        // in the header, so the copies show under them.
        if (Row.Kind == mkText) {
            FEngine.SendText({AToGuid}, AGroup, Row.MsgId, Row.ReplyToId, Row.Body, true, Row.PeerGuid, Row.PeerName);
            continue;
        }
        const QFileInfo File(Row.FilePath);
        if (Row.FilePath.isEmpty() || !File.isFile())
            continue;  // removed from disk
        if (File.size() > LimitBytes) {
            QLocale Locale;
            Locale.setNumberOptions(QLocale::OmitGroupSeparator);
            // All five texts go into one arg call, so a "%2" inside a file name is not taken for a
            // placeholder, as it could be with chained calls.
            Log(QStringLiteral("Today's file %1 of group %2 (%3 MB) was not sent to %4: files larger than %5 MB are "
                               "not sent with the day's messages.")
                    .arg(GroupsQuoted(Row.FileName), GroupsQuoted(AGroup), Locale.toString(double(File.size()) / 1048576.0, 'f', 1),
                         To, QString::number(LimitMB)));
            continue;
        }
        // Caught for each file, so one that cannot be sent is logged and the remaining rows still
        // go out.
        try {
            FEngine.SendFile({AToGuid}, AGroup, Row.MsgId, Row.FilePath, true, Row.PeerGuid, Row.PeerName);
        } catch (const std::exception &E) {
            Log("Today's file " + GroupsQuoted(Row.FileName) + " of group " + GroupsQuoted(AGroup) + " was not sent to " + To +
                ": " + QString::fromUtf8(E.what()));
        }
    }
}
