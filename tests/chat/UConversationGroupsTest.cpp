// Groups in the conversations, on a real encrypted database and an engine that is made but not
// started (its peer table filled by hand): the name rule, the rows a late member gets, the
// member picker's lines, what each role may do, received commands that only the stored owner
// may give, relayed authors, and access requests.

#include "chat/UConversationCore.h"

#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "tests/chat/StoreTestKit.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"

#include <QHash>

#include <gtest/gtest.h>

#include <memory>

namespace {
const QString Me = "{00000000-0000-4000-8000-000000000005}";
const QString Xena = "{X1}", Yuri = "{Y1}", Zoe = "{Z1}";

TPeerInfo ConversationGroupsPeer(const QString &AGuid, const QString &AName)
{
    TPeerInfo P;
    P.Guid = AGuid;
    P.Name = AName;
    P.IP = "10.255.0.1";
    return P;
}

class UConversationGroups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FStore = std::make_unique<TChatDataStore>(FHome.Path() + "/chatapp.db", KeyA);
        FEngine = std::make_unique<TChatEngine>("Me", FHome.Path() + "/in", Me, 0, TChatTimings());
        FCore = std::make_unique<TConversationCore>(*FStore, *FEngine, TConvEnvironment());
        FCore->OnLog = [this](const QString &ALine) { FLog << ALine; };
        FCore->OnQuestion = [this](int AId, TConvQuestionKind AKind, const QString &AText) {
            FQuestions << QString("%1|%2|%3").arg(AId).arg(int(AKind)).arg(AText);
        };
        FCore->OnWarning = [this](const QString &AText) { FWarnings << AText; };
        FCore->OnGroupClosed = [this](const QString &AGroup, bool ADeleted) {
            FClosed << AGroup + (ADeleted ? " deleted" : " left");
        };
    }
    // Xena announces a group and makes this station a member of it.
    void JoinXenasGroup(const QString &AGroup)
    {
        FCore->EngineGroupNew(Xena, "Xena", AGroup);
        FCore->EngineGroupAddMember(Xena, AGroup, Me, "Me");
    }
    QStringList Members(const QString &AGroup)
    {
        QHash<QString, QString> Hash;
        FStore->GetGroupMembers(AGroup, Hash);
        QStringList List = Hash.keys();
        List.sort();
        return List;
    }
    QString Owner(const QString &AGroup)
    {
        QString Guid, Name;
        return FStore->GetGroupOwner(AGroup, Guid, Name) ? Guid : QString();
    }
    TIncomingChatMsg Relayed(const QString &AFrom, const QString &AGroup, const QString &AMsgId,
                             const QString &AOrigGuid, const QString &AOrigName)
    {
        TIncomingChatMsg Msg;
        Msg.FromGuid = AFrom;
        Msg.FromName = AFrom == Xena ? "Xena" : "Yuri";
        Msg.GroupName = AGroup;
        Msg.MsgId = AMsgId;
        Msg.Body = "text of " + AMsgId;
        Msg.OrigGuid = AOrigGuid;
        Msg.OrigName = AOrigName;
        Msg.IsRelayed = true;
        return Msg;
    }

    TTempHome FHome;
    std::unique_ptr<TChatDataStore> FStore;
    std::unique_ptr<TChatEngine> FEngine;
    std::unique_ptr<TConversationCore> FCore;
    QStringList FLog, FQuestions, FWarnings, FClosed;
};
}  // namespace

TEST(UConversationGroupsRules, GroupNamesThatWouldReadAsRoomsOrBreakCommandsAreRefused)
{
    const QString Long = "A group name can be at most 25 characters.";
    const QString Hash = "A group name cannot begin with \"#\": other stations would take it for a room.";
    const QString Control = "A group name cannot hold control characters such as tabs or line breaks.";
    const QPair<QString, QString> Cases[] = {
        {"Ops", ""},
        {QString(25, 'x'), ""},
        {QString(26, 'x'), Long},
        {QString(12, QChar(0x00E9)) + QString::fromUtf8("\xF0\x9F\x98\x80"), ""},  // 14 letters, 2 units of one
        {QString(24, 'x') + QString::fromUtf8("\xF0\x9F\x98\x80"), Long},           // a pair makes it 26 units
        {"Ops team #2", ""},
        {"#everyone#", Hash},
        {"#net:4f2a", Hash},
        {"Bad\tName", Control},
        {"Two\nLines", Control},
        {QString("Del") + QChar(0x7F), Control},
        {QString("C1") + QChar(0x85), Control},
        {"", "A group name cannot be empty."},
    };
    for (const auto &[Name, Want] : Cases)
        EXPECT_EQ(GroupNameFault(Name), Want) << Name.toStdString();
}

TEST(UConversationGroupsRules, OnlyTodaysTextAndFileRowsGoToALateMember)
{
    const TDateTime Today = ParseStoredTs("2026-03-10 00:00:30");
    struct TCase {
        const char *Ts;
        TMsgKind Kind;
        bool Deleted;
        bool Want;
        bool Local = false;
    };
    const TCase Cases[] = {
        {"2026-03-10 00:00:00", mkText, false, true},
        {"2026-03-09 23:59:59", mkText, false, false},  // written before midnight
        {"2026-03-10 23:59:00", mkFile, false, true},
        {"2026-03-10 08:00:00", mkText, true, false},
        {"2026-03-10 08:00:00", mkText, false, false, true},  // a notice this station wrote itself
        {"2026-03-10 08:00:00", mkGroupRequest, false, false},
        {"2026-03-10 08:00:00", mkKeyChange, false, false},
        {"2026-03-10 08:00:00", mkResendPrompt, false, false},
    };
    for (const TCase &Case : Cases) {
        TChatMessageRow Row;
        Row.Ts = ParseStoredTs(Case.Ts);
        Row.Kind = Case.Kind;
        Row.Deleted = Case.Deleted;
        Row.Local = Case.Local;
        EXPECT_EQ(GoesInTodaysHistory(Row, Today), Case.Want) << Case.Ts << " kind " << int(Case.Kind);
    }
}

TEST_F(UConversationGroups, ThePickerListsOfflineMembersTickedAndTheOwnerStays)
{
    TChatEngineTest::PutPeer(*FEngine, ConversationGroupsPeer(Yuri, "Yuri"));
    FCore->RefreshPeerList();
    const TGroupOutcome Made = FCore->NewGroup("  Ops \t");
    ASSERT_EQ(Made.Step, gsDone);
    EXPECT_EQ(Made.Group, "Ops");
    EXPECT_TRUE(FLog.contains("Created group \"Ops\" with 0 member(s)"));
    EXPECT_EQ(Owner("Ops"), Me);
    EXPECT_EQ(Members("Ops"), QStringList({Me}));
    EXPECT_EQ(FCore->NewGroup("Ops").Text, "A group with that name already exists.");
    EXPECT_EQ(FCore->NewGroup(" \t ").Step, gsQuiet);

    FStore->AddGroupMember("Ops", Zoe, "Zoe");  // a member not online
    TGuidLabels Candidates;
    QStringList Selected;
    ASSERT_EQ(FCore->GroupMemberCandidates("Ops", Candidates, Selected).Step, gsDone);
    EXPECT_EQ(Candidates, TGuidLabels({{Yuri, "Yuri"}, {Zoe, "Zoe  (offline)"}}));
    EXPECT_EQ(Selected, QStringList({Me, Zoe}));

    // Yuri ticked, Zoe unticked: Zoe goes, Yuri comes, the owner stays without being listed.
    ASSERT_EQ(FCore->SetGroupMembers("Ops", {Yuri}).Step, gsDone);
    EXPECT_EQ(Members("Ops"), QStringList({Me, Yuri}));
    EXPECT_EQ(FCore->GroupMembersText("Ops"), "Members of \"Ops\" (2):\n  - Me  [Owner]\n  - Yuri");
    EXPECT_EQ(FCore->GroupMembersText("Unknown"), "");

    // Nobody online and nobody else stored: the box says why there is nobody to pick.
    TChatEngineTest::RemovePeer(*FEngine, Yuri);
    FCore->RefreshPeerList();
    ASSERT_EQ(FCore->SetGroupMembers("Ops", {}).Step, gsDone);
    const TGroupOutcome Nobody = FCore->GroupMemberCandidates("Ops", Candidates, Selected);
    EXPECT_EQ(Nobody.Step, gsInfo);
    EXPECT_TRUE(Nobody.Text.startsWith("Nobody is online right now, so there is nobody to add.\r\n\r\n"));
}

TEST_F(UConversationGroups, EachRoleMayDoOnlyItsOwnOperations)
{
    ASSERT_TRUE(FCore->NewGroup("Mine").Done());
    JoinXenasGroup("Theirs");
    FCore->EngineGroupNew(Xena, "Xena", "Outside");
    struct TCase {
        const char *Group;
        TGroupAction Action;
        TGroupStep Step;
        const char *Text;
    };
    const TCase Cases[] = {
        {"Mine", gaMembers, gsDone, ""},
        {"Mine", gaLeave, gsWarning, "You created this group - use Delete Group instead of Leave Group."},
        {"Mine", gaRequest, gsWarning, "You own this group already."},
        {"Theirs", gaMembers, gsWarning, "Only the group creator can manage members."},
        {"Theirs", gaRename, gsWarning, "Only the group creator can rename this group."},
        {"Theirs", gaDelete, gsWarning, "Only the group creator can delete this group."},
        {"Theirs", gaLeave, gsDone, ""},
        {"Outside", gaLeave, gsWarning, "You are not a member of this group."},
        {"Outside", gaRequest, gsDone, ""},
        {"Gone", gaDelete, gsQuiet, ""},   // removed meanwhile: nothing to say
        {"Gone", gaLeave, gsWarning, "You are not a member of this group."},
    };
    for (const TCase &Case : Cases) {
        const TGroupOutcome Out = FCore->MayManageGroup(Case.Group, Case.Action);
        EXPECT_EQ(Out.Step, Case.Step) << Case.Group << " " << int(Case.Action);
        EXPECT_EQ(Out.Text, Case.Text) << Case.Group << " " << int(Case.Action);
    }
    EXPECT_EQ(FCore->OpenGroupChat("Theirs").Caption, "Group: Theirs");
    EXPECT_TRUE(FCore->OpenGroupChat("Theirs").Member);
    EXPECT_EQ(FCore->OpenGroupChat("Outside").Caption, "Group: Outside  (you are not a member - view only)");
    EXPECT_FALSE(FCore->OpenGroupChat("Outside").Member);

    // Leaving keeps the group stored; the station may ask for access again.
    ASSERT_TRUE(FCore->LeaveGroup("Theirs").Done());
    EXPECT_EQ(FClosed, QStringList({"Theirs left"}));
    EXPECT_EQ(Owner("Theirs"), Xena);
    EXPECT_EQ(FCore->MayManageGroup("Theirs", gaRequest).Step, gsDone);
    EXPECT_EQ(FCore->RequestGroupAccess("Theirs").Text,
              "Access request sent to the group owner (Xena). They need to be online right now to receive it.");

    // Renames: the same or an empty name does nothing; a stored name or a room's is refused.
    EXPECT_EQ(FCore->RenameGroup("Mine", "Mine").Step, gsQuiet);
    EXPECT_EQ(FCore->RenameGroup("Mine", "  ").Step, gsQuiet);
    EXPECT_EQ(FCore->RenameGroup("Mine", "Outside").Text, "A group with that name already exists.");
    EXPECT_EQ(FCore->RenameGroup("Mine", "#everyone#").Step, gsWarning);
    EXPECT_EQ(FCore->RenameGroup("Mine", " Ours ").Group, "Ours");
    EXPECT_EQ(Owner("Ours"), Me);

    // Everything goes: owned or not.
    EXPECT_EQ(FCore->GroupCount(), 3);
    FClosed.clear();
    EXPECT_EQ(FCore->DeleteAllGroups(), 3);
    EXPECT_EQ(FCore->GroupCount(), 0);
    EXPECT_EQ(FClosed, QStringList({"Ours deleted", "Outside deleted", "Theirs deleted"}));
}

// Each command comes on a connection of its own, so the owner's additions can arrive before its
// group: they are applied when it comes, for a minute; another station's early additions never.
TEST_F(UConversationGroups, AdditionsThatOvertakeTheirGroupAreAppliedWhenItArrives)
{
    quint64 Tick = 1000000;
    FCore->SetTickSource([&Tick] { return Tick; });
    FCore->EngineGroupAddMember(Xena, "Ops", Yuri, "Yuri");
    FCore->EngineGroupAddMember(Yuri, "Ops", Me, "Me");  // not the owner
    EXPECT_EQ(Owner("Ops"), "");
    FCore->EngineGroupNew(Xena, "Xena", "Ops");
    EXPECT_EQ(Members("Ops"), QStringList({Xena, Yuri}));

    FCore->EngineGroupAddMember(Xena, "Late", Yuri, "Yuri");
    Tick += 60001;
    FCore->EngineGroupNew(Xena, "Xena", "Late");
    EXPECT_EQ(Members("Late"), QStringList({Xena}));
}

TEST_F(UConversationGroups, ReceivedCommandsChangeAGroupOnlyWhenItsStoredOwnerGivesThem)
{
    // The first announcement of a name wins; another owner's later commands change nothing.
    FCore->EngineGroupNew(Xena, "Xena", "Ops");
    FCore->EngineGroupNew(Yuri, "Yuri", "Ops");
    EXPECT_EQ(Owner("Ops"), Xena);
    FCore->EngineGroupAddMember(Yuri, "Ops", Yuri, "Yuri");
    FCore->EngineGroupAddMember(Xena, "Ops", Yuri, "Yuri");
    FCore->EngineGroupAddMember(Xena, "Never announced", Yuri, "Yuri");
    EXPECT_EQ(Members("Ops"), QStringList({Xena, Yuri}));
    EXPECT_EQ(Owner("Never announced"), "");
    FCore->EngineGroupRename(Yuri, "Ops", "Yuris");
    FCore->EngineGroupDelete(Yuri, "Ops");
    FCore->EngineGroupRemoveMember(Yuri, "Ops", Xena);  // a member may remove only itself
    EXPECT_EQ(Members("Ops"), QStringList({Xena, Yuri}));
    EXPECT_EQ(Owner("Ops"), Xena);

    // Names that read as rooms or break commands are ignored, with a line in the log.
    FCore->EngineGroupNew(Xena, "Xena", "#everyone#");
    FCore->EngineGroupNew(Xena, "Xena", "Bad\tName");
    FCore->EngineGroupRename(Xena, "Ops", "#net:x");
    EXPECT_EQ(Owner("#everyone#"), "");
    EXPECT_EQ(Owner("Bad\tName"), "");
    EXPECT_EQ(Owner("Ops"), Xena);
    EXPECT_TRUE(FLog.contains("The group \"#everyone#\" announced by Xena was ignored. A group name cannot begin "
                              "with \"#\": other stations would take it for a room."));
    EXPECT_TRUE(FLog.contains("The group \"Bad?Name\" announced by Xena was ignored. A group name cannot hold "
                              "control characters such as tabs or line breaks."));

    // The owner's rename onto a name stored here: every group stays as it was, its rows too.
    FCore->EngineGroupNew(Yuri, "Yuri", "Two");
    FStore->AddMessage("group:Ops", "m1", Xena, "Xena", "Ops", mdIncoming, mkText, "hi", "", "", "", "");
    FLog.clear();
    FCore->EngineGroupRename(Xena, "Ops", "Two");
    EXPECT_EQ(Owner("Ops"), Xena);
    EXPECT_EQ(Owner("Two"), Yuri);
    EXPECT_EQ(Members("Two"), QStringList({Yuri}));
    TChatMessageRow Row;
    EXPECT_TRUE(FStore->GetMessageRow("group:Ops", "m1", Row));
    EXPECT_EQ(FLog, QStringList({"Group \"Ops\" was not renamed to \"Two\" as Xena"
                                 " asked: a group of that name is stored here already. Every group stays as it "
                                 "was."}));

    // A member leaving: a system row in the group; this station removed by the owner: a warning.
    FCore->EngineGroupAddMember(Xena, "Ops", Me, "Me");
    FCore->EngineGroupRemoveMember(Yuri, "Ops", Yuri);
    QList<TChatMessageRow> Rows;
    FStore->GetHistoryRows("group:Ops", Rows);
    ASSERT_FALSE(Rows.isEmpty());
    EXPECT_EQ(Rows.last().Body, "Yuri has left the group.");
    EXPECT_EQ(Rows.last().PeerName, "System");
    EXPECT_EQ(Rows.last().PeerGuid, "");
    FCore->EngineGroupRemoveMember(Xena, "Ops", Me);
    EXPECT_EQ(FWarnings, QStringList({"You have been removed from group \"Ops\" by the owner."}));
    EXPECT_EQ(FClosed, QStringList({"Ops left"}));
    EXPECT_EQ(Members("Ops"), QStringList({Xena}));
}

TEST_F(UConversationGroups, ARelayedAuthorIsKeptOnlyFromTheOwnerAskedForTheDay)
{
    JoinXenasGroup("Ops");
    JoinXenasGroup("Side");
    ASSERT_EQ(FQuestions.size(), 2);
    EXPECT_TRUE(FQuestions[0].endsWith(QString("|%1|You have been added to group \"Ops\". Download today's messages "
                                               "for this group?")
                                           .arg(int(cqGroupHistory))));
    int Opened = 0;
    FCore->OnOpenGroupChat = [&Opened](const QString &) { ++Opened; };
    FCore->Answer(FQuestions[0].section('|', 0, 0).toInt(), true);   // Ops: asked
    FCore->Answer(FQuestions[1].section('|', 0, 0).toInt(), false);  // Side: not asked
    EXPECT_EQ(Opened, 2);  // whatever the answer

    struct TCase {
        QString From, Group, MsgId, Want;
    };
    const TCase Cases[] = {
        {Xena, "Ops", "r1", Zoe},    // the owner asked for the day: under its author
        {Yuri, "Ops", "r2", Yuri},   // a member is not the owner
        {Xena, "Side", "r3", Xena},  // not asked for that group
        {Xena, "Nowhere", "r4", Xena},
    };
    for (const TCase &Case : Cases) {
        FCore->EngineChatMessage(Relayed(Case.From, Case.Group, Case.MsgId, Zoe, "Zoe"));
        TChatMessageRow Row;
        ASSERT_TRUE(FStore->GetMessageRow("group:" + Case.Group, Case.MsgId, Row)) << Case.MsgId.toStdString();
        EXPECT_EQ(Row.PeerGuid, Case.Want) << Case.MsgId.toStdString();
        EXPECT_EQ(Row.PeerName, Case.Want == Zoe ? "Zoe" : (Case.Want == Xena ? "Xena" : "Yuri"));
    }
    // The claimed author never became a contact.
    QString Name;
    EXPECT_FALSE(FStore->GetContactName(Zoe, Name));
}

TEST_F(UConversationGroups, AnAccessRequestShowsOnceAndTheOwnerAnswersIt)
{
    ASSERT_TRUE(FCore->NewGroup("Ops").Done());
    QStringList Notices;
    FCore->OnAccessRequest = [&Notices](const QString &AFrom, const QString &AGroup) { Notices << AFrom + "/" + AGroup; };
    FCore->EngineGroupRequest(Yuri, "Yuri", "Ops");
    FCore->EngineGroupRequest(Yuri, "Yuri", "Ops");     // still pending: no second row
    FCore->EngineGroupRequest(Zoe, "Zoe", "Elsewhere");  // not a group of this station
    EXPECT_EQ(Notices, QStringList({"Yuri/Ops"}));
    QList<TChatMessageRow> Rows;
    FStore->GetHistoryRows("group:Ops", Rows);
    ASSERT_EQ(Rows.size(), 1);
    EXPECT_EQ(Rows[0].Kind, mkGroupRequest);
    EXPECT_EQ(Rows[0].ReqStatus, "pending");
    EXPECT_TRUE(FLog.contains("Yuri is requesting access to group \"Ops\""));

    ASSERT_TRUE(FCore->AllowGroupRequest("group:Ops", Rows[0].MsgId).Done());
    EXPECT_EQ(Members("Ops"), QStringList({Me, Yuri}));
    EXPECT_TRUE(FLog.contains("Granted \"Yuri\" access to group \"Ops\""));
    EXPECT_EQ(FCore->AllowGroupRequest("group:Ops", Rows[0].MsgId).Step, gsQuiet);  // answered already
    FCore->EngineGroupRequest(Yuri, "Yuri", "Ops");  // a member now: nothing
    FCore->EngineGroupRequest(Zoe, "Zoe", "Ops");
    FStore->GetHistoryRows("group:Ops", Rows);
    ASSERT_EQ(Rows.size(), 2);
    ASSERT_TRUE(FCore->DenyGroupRequest("group:Ops", Rows[1].MsgId).Done());
    FStore->GetHistoryRows("group:Ops", Rows);
    EXPECT_EQ(Rows[0].ReqStatus, "allowed");
    EXPECT_EQ(Rows[1].ReqStatus, "denied");
    EXPECT_EQ(Members("Ops"), QStringList({Me, Yuri}));
}
