// The conversations' keys, recipients, read receipts, message timing, late marks and station
// names, on a real encrypted database and an engine that is made but not started (its peer table
// filled by hand).

#include "chat/UConversationCore.h"

#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "tests/chat/StoreTestKit.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"

#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
const QString MyGuid = "{00000000-0000-4000-8000-000000000005}";

TPeerInfo Peer(const QString &AGuid, const QString &AName, const QString &ANetworks = QString(), bool AAdmin = false)
{
    TPeerInfo P;
    P.Guid = AGuid;
    P.Name = AName;
    P.IP = "10.0.0." + AGuid.right(2);
    P.Networks = ANetworks;
    P.IsAdmin = AAdmin;
    return P;
}

// What arrives from a station is handed in by calling the core's Engine... methods, and late marks
// and waiting actions age only when a test raises FTick. FStore and FEngine are declared before
// FCore because the core works on both, so it has to be made after them and destroyed before them.
class UConversationCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FStore = std::make_unique<TChatDataStore>(FHome.Path() + "/chatapp.db", KeyA);
        FEngine = std::make_unique<TChatEngine>("Me", FHome.Path() + "/in", MyGuid, 0, TChatTimings());
        MakeCore();
    }
    // The core reads stored admin answers once per station, as a new run does.
    void StoreAdminAnswerAndRestart(const QString &AGuid, int AAnswer)
    {
        // The answer has to be in place before the new core refreshes its list, as a later change
        // goes unread. Store, engine and peer table stay as they are, but handlers a test had set
        // on the old core are gone.
        FAdminAnswers[AGuid] = AAnswer;
        MakeCore();
        FCore->RefreshPeerList();
    }
    void MakeCore()
    {
        TConvEnvironment Env;
        Env.RoomTitle = [](const QString &AKey) { return AKey == "broadcast:all" ? QString("Everyone") : AKey; };
        // -1 stands for no answer stored, 0 for no and 1 for yes. A station that calls itself an
        // admin gets a group's messages only with 1, so a missing answer must not look like a yes.
        Env.ReadAdminAnswer = [this](const QString &AGuid) { return FAdminAnswers.value(AGuid, -1); };
        Env.WriteAdminAnswer = [this](const QString &AGuid, bool AYes) { FAdminAnswers[AGuid] = AYes ? 1 : 0; };
        // Read through the fixture when the core asks, so a test can change FLimits after the core
        // is made.
        Env.SendLimits = [this] { return FLimits; };
        FCore = std::make_unique<TConversationCore>(*FStore, *FEngine, Env);
        FCore->SetTickSource([this] { return FTick; });
        FCore->OnLog = [this](const QString &ALine) { FLog << ALine; };
    }
    void AddPeers(const QList<TPeerInfo> &APeers)
    {
        // The refresh has to follow the peer table, as the core learns of stations through it. A
        // station put in again under the same GUID takes the place of the old entry, which is how
        // the rename test changes a name.
        for (const TPeerInfo &P : APeers)
            TChatEngineTest::PutPeer(*FEngine, P);
        FCore->RefreshPeerList();
    }
    // ARawDelta is the arrival time by this station's clock less the send stamp by the sender's
    // clock. It holds both the transit time and the difference of the clocks, and only the fastest
    // delivery so far or a measured offset can split the two.
    TIncomingChatMsg Text(const QString &AMsgId, const QString &ABody, qint64 ARawDelta)
    {
        TIncomingChatMsg Msg;
        Msg.FromGuid = "{A1}";
        Msg.FromName = "Anna";
        Msg.MsgId = AMsgId;
        Msg.Body = ABody;
        Msg.HasClockDelta = true;
        Msg.SenderClockDeltaMs = ARawDelta;
        return Msg;
    }

    TTempHome FHome;
    std::unique_ptr<TChatDataStore> FStore;
    std::unique_ptr<TChatEngine> FEngine;
    std::unique_ptr<TConversationCore> FCore;
    QHash<QString, int> FAdminAnswers;
    TFileSendLimits FLimits;
    quint64 FTick = 1000000;
    QStringList FLog;
};
}  // namespace

TEST(UConvKeys, EngineGroupNamesMapToKeys)
{
    struct TCase {
        QString Group, From;
        QStringList NetIds;
        QString Want;
    };
    // A "#net:" group becomes a network conversation only when this station has two or more
    // networks and that id is among them. With one network or none it is Everyone traffic, and an
    // unknown or empty id falls back there too. An empty group name means a direct message, which
    // is keyed by its sender.
    const TCase Cases[] = {
        {"#everyone#", "{A}", {}, "broadcast:all"},
        {"#EVERYONE#", "{A}", {}, "group:#EVERYONE#"},  // other capitals: a group of that name
        {"#net:x", "{A}", {"x"}, "broadcast:all"},      // one network: Everyone traffic
        {"#net:x", "{A}", {}, "broadcast:all"},
        {"#net:x", "{A}", {"x", "y"}, "network:x"},
        {"#net:z", "{A}", {"x", "y"}, "broadcast:all"},  // not one of ours
        {"#net:", "{A}", {"x", "y"}, "broadcast:all"},
        {"Ops", "{A}", {"x", "y"}, "group:Ops"},
        {"", "{A}", {}, "{A}"},
        {"", "", {}, ""},
    };
    for (const TCase &Case : Cases)
        EXPECT_EQ(ConvKeyForEngineGroup(Case.Group, Case.From, Case.NetIds), Case.Want) << Case.Group.toStdString();

    // The way back. The kind decides first, then the network id: a broadcast ignores the group
    // name "Ops", and a peer conversation ignores both and gives "", the same empty group that
    // maps a direct message to its sender.
    EXPECT_EQ(EngineGroupForConv({ckGroup, "group:Ops", "Ops", "x"}), "Ops");
    EXPECT_EQ(EngineGroupForConv({ckBroadcast, "broadcast:all", "Ops", ""}), "#everyone#");
    EXPECT_EQ(EngineGroupForConv({ckBroadcast, "network:x", "", "x"}), "#net:x");
    EXPECT_EQ(EngineGroupForConv({ckPeer, "{A}", "Ops", "x"}), "");
    EXPECT_EQ(EngineGroupForConv({ckNone, "local:speech-to-text", "", ""}), "");
}

TEST_F(UConversationCore, RecipientsByKindOfConversation)
{
    EXPECT_TRUE(FCore->ChatRecipients({ckBroadcast, "broadcast:all", "", ""}).isEmpty());  // nobody online
    // The ids "yz" and "y" show that a network is matched whole: {P01} must not get what goes to
    // "y". {P03} lists no network and is reached only through Everyone. {P04} calls itself an
    // admin, which by itself gives it nothing.
    AddPeers({Peer("{P01}", "one", "x;yz"), Peer("{P02}", "two", "y"), Peer("{P03}", "three", ""),
              Peer("{P04}", "Boss_admin", "x", true)});
    const auto Sorted = [](QStringList AList) {
        AList.sort();
        return AList;
    };
    EXPECT_EQ(Sorted(FCore->ChatRecipients({ckBroadcast, "broadcast:all", "", ""})),
              QStringList({"{P01}", "{P02}", "{P03}", "{P04}"}));
    EXPECT_EQ(FCore->ChatRecipients({ckBroadcast, "network:yz", "", "yz"}), QStringList({"{P01}"}));
    EXPECT_EQ(FCore->ChatRecipients({ckBroadcast, "network:y", "", "y"}), QStringList({"{P02}"}));
    EXPECT_TRUE(FCore->ChatRecipients({ckBroadcast, "network:z", "", "z"}).isEmpty());
    EXPECT_EQ(FCore->ChatRecipients({ckPeer, "{OFFLINE}", "", ""}), QStringList({"{OFFLINE}"}));
    EXPECT_TRUE(FCore->ChatRecipients({ckNone, "local:speech-to-text", "", ""}).isEmpty());

    // A group: its members, plus the admin station only once the operator confirmed it.
    FStore->CreateGroupFull("Ops", MyGuid, "Me");
    FStore->AddGroupMember("Ops", MyGuid, "Me");
    FStore->AddGroupMember("Ops", "{P02}", "two");
    const TOpenConv Ops{ckGroup, "group:Ops", "Ops", ""};
    // {P04} is online but no answer is stored for it, so it is left out just as it is with a
    // stored no. This station is in the list because it is a member itself.
    EXPECT_EQ(Sorted(FCore->ChatRecipients(Ops)), QStringList({MyGuid, "{P02}"}));
    StoreAdminAnswerAndRestart("{P04}", 0);
    EXPECT_EQ(Sorted(FCore->ChatRecipients(Ops)), QStringList({MyGuid, "{P02}"}));
    StoreAdminAnswerAndRestart("{P04}", 1);
    EXPECT_EQ(Sorted(FCore->ChatRecipients(Ops)), QStringList({MyGuid, "{P02}", "{P04}"}));
    // No group of this name is stored, so there are no members and only the confirmed admin is
    // left. With the answer changed to no, the list is empty.
    EXPECT_EQ(FCore->ChatRecipients({ckGroup, "group:Empty", "Empty", ""}), QStringList({"{P04}"}));
    StoreAdminAnswerAndRestart("{P04}", 0);
    EXPECT_TRUE(FCore->ChatRecipients({ckGroup, "group:Empty", "Empty", ""}).isEmpty());
}

TEST_F(UConversationCore, DelayFromTheFastestDeliveryOrTheMeasuredOffset)
{
    struct TCase {
        QString Guid;
        qint64 Raw;
        qint64 Want;
    };
    TPeerInfo Measured = Peer("{P07}", "measured");
    Measured.HasClockOffset = true;
    Measured.ClockOffsetMs = -2000;  // its clock is 2 s behind
    TChatEngineTest::PutPeer(*FEngine, Measured);
    // The rows build on each other, because the smallest raw value so far is kept for the station.
    // For {P06}, 37000 - 30000 gives 7000; then 29000 becomes the smallest, and 30000 gives 1000.
    // {P07} has a measured offset, so -2000 + 2500 gives 500, and -2000 + 1000 would be negative
    // and is raised to 0.
    const TCase Cases[] = {
        {"{P06}", 30000, 0},      // the first message sets the fastest delivery
        {"{P06}", 37000, 7000},
        {"{P06}", 29000, 0},      // faster than ever: the new smallest, no delay
        {"{P06}", 30000, 1000},
        {"{P07}", 2500, 500},     // offset known: offset + raw
        {"{P07}", 1000, 0},       // never negative
    };
    for (const TCase &Case : Cases)
        EXPECT_EQ(FCore->MessageDelayMs(Case.Guid, Case.Raw), Case.Want) << Case.Guid.toStdString() << " " << Case.Raw;
}

TEST_F(UConversationCore, LateMessagesAreMarkedFromTheThreshold)
{
    QStringList Marks;
    FCore->OnLateMark = [&](const QString &AKey, const QString &AMsgId, const QString &ATab) {
        Marks << AKey + "/" + AMsgId + "/" + ATab;
    };
    int Expired = 0;
    FCore->OnLateMarksExpired = [&] { ++Expired; };
    AddPeers({Peer("{A1}", "Anna")});

    FCore->EngineChatMessage(Text("first", "hello", 100000));  // sets the fastest delivery
    // This row is stored with the present time, while the place of the two messages below is
    // counted back by their delay. It therefore gives them a newer row to be placed above.
    FStore->AddMessage("{A1}", "newer", "{A1}", "Anna", "", mdIncoming, mkText, "x", "", "", "", "");
    FCore->EngineChatMessage(Text("slow", "delayed", 104999));  // 4999 ms: placed higher, no mark
    // 105000 - 100000 = 5000 ms reaches the threshold, one millisecond more than the message
    // before. The threshold decides only about the mark, not about the higher place.
    FCore->EngineChatMessage(Text("late", "very delayed", 105000));
    TChatMessageRow Row;
    ASSERT_TRUE(FStore->GetMessageRow("{A1}", "slow", Row));
    EXPECT_EQ(Row.DelayMs, 4999);
    EXPECT_EQ(Row.ClockDeltaMs, 100000);  // the raw difference less the transit time
    ASSERT_TRUE(FStore->GetMessageRow("{A1}", "first", Row));
    EXPECT_EQ(Row.DelayMs, 0);
    // Nothing is in sight without views: the tab arrow and the log line come with the mark.
    EXPECT_EQ(Marks, QStringList({"{A1}/late/Anna"}));
    EXPECT_TRUE(FCore->HasLateMark("late"));
    EXPECT_FALSE(FCore->HasLateMark("slow"));
    EXPECT_TRUE(FCore->HasLateArrow("{A1}"));
    EXPECT_TRUE(FLog.contains("A late message from Anna was placed higher up in the chat."));

    // A mark lives for 10000 ticks: after 9999 it still stands, with one more it goes, and the
    // arrow of its conversation goes with it. The expiry handler stays silent on a pass that
    // removes nothing.
    FTick += 9999;
    FCore->LateMarkTick();
    EXPECT_TRUE(FCore->HasLateMark("late"));
    EXPECT_EQ(Expired, 0);
    FTick += 1;
    FCore->LateMarkTick();
    EXPECT_FALSE(FCore->HasLateMark("late"));
    EXPECT_FALSE(FCore->HasLateArrow("{A1}"));
    EXPECT_EQ(Expired, 1);

    // A message without a send stamp keeps its arrival time and gets no clock difference.
    TIncomingChatMsg Plain = Text("plain", "no stamp", 0);
    Plain.HasClockDelta = false;
    FCore->EngineChatMessage(Plain);
    ASSERT_TRUE(FStore->GetMessageRow("{A1}", "plain", Row));
    EXPECT_EQ(Row.ClockDeltaMs, 0);
    EXPECT_EQ(Row.DelayMs, 0);
}

// Messages stored together in one pass are placed by when they were sent, counted back from
// when each was read: the first one read waited longer for the store than the second.
TEST_F(UConversationCore, MessagesOfOnePassArePlacedByTheirReadTime)
{
    AddPeers({Peer("{A1}", "Anna")});
    FCore->EngineChatMessage(Text("fastest", "sets the fastest delivery", 100000));
    const qint64 Now = UtcNowMs();
    // Sent 20 ms apart; the first was read 400 ms ago after 30 ms on the way, the second 300 ms
    // ago after 110 ms on the way.
    TIncomingChatMsg First = Text("first", "one", 100030), Second = Text("second", "two", 100110);
    // Counted back, the first was sent at Now - 400 - 30 = Now - 430 and the second at Now - 300 -
    // 110 = Now - 410. Counted from the moment of storing instead, the second with its 110 ms
    // would land about 80 ms before the first.
    First.ReadAtUtcMs = Now - 400;
    Second.ReadAtUtcMs = Now - 300;
    FCore->EngineChatMessage(First);
    FCore->EngineChatMessage(Second);
    TChatMessageRow A, B;
    ASSERT_TRUE(FStore->GetMessageRow("{A1}", "first", A));
    ASSERT_TRUE(FStore->GetMessageRow("{A1}", "second", B));
    EXPECT_EQ(A.DelayMs, 30);
    EXPECT_EQ(B.DelayMs, 110);
    EXPECT_NEAR(double(B.SortMs - A.SortMs), 20.0, 15.0);
    QList<TChatMessageRow> Rows;
    FStore->GetHistoryRows("{A1}", Rows);
    QStringList Ids;
    for (const TChatMessageRow &Row : Rows)
        Ids << Row.MsgId;
    EXPECT_LT(Ids.indexOf("first"), Ids.indexOf("second"));
}

TEST_F(UConversationCore, StationNamesOrderAndVersionMarks)
{
    FEngine->SetMyVersion("1.2.0.0");
    TPeerInfo Same = Peer("{P11}", "same"), Old = Peer("{P12}", "old"), Newer = Peer("{P13}", "newer");
    Same.KelvorVersion = "1.2.0.0";
    Newer.KelvorVersion = "1.3.0.0";
    Same.ColocationId = "b";
    Old.ColocationId = "A";
    Newer.ColocationId = "b";
    TPeerInfo Alone = Peer("{P14}", "alone");
    AddPeers({Alone, Newer, Same, Old});
    QStringList Order;
    for (const TPeerInfo &P : FCore->DisplayPeers())
        Order << P.Name;
    // This station comes first, then the others by grouping id and by name inside a grouping: "A"
    // with old, "b" with newer and same. A station without a grouping comes last. The order they
    // were added in plays no part.
    EXPECT_EQ(Order, QStringList({"Me  (you)", "old", "newer", "same", "alone"}));
    EXPECT_EQ(FCore->PeerSubtitle(FCore->DisplayPeers().first()), "this computer");
    EXPECT_EQ(FCore->PeerVersionMark(Same), "");
    // Old has announced no version at all, and an empty one counts as older. A newer version is
    // shown by its number, while an equal one and this station itself get no mark.
    EXPECT_EQ(FCore->PeerVersionMark(Old), "older version");
    EXPECT_EQ(FCore->PeerVersionMark(Newer), "v1.3.0.0");
    EXPECT_EQ(FCore->PeerVersionMark(FCore->DisplayPeers().first()), "");

    // A rename: one log line, the contact and member names follow.
    FStore->CreateGroupFull("Ops", "{P11}", "same");
    FStore->AddGroupMember("Ops", "{P11}", "same");
    bool NamesChanged = false;
    FCore->OnPeersChanged = [&](bool AChanged) { NamesChanged = AChanged; };
    Same.Name = "Bravo";
    // The same GUID with another name is what makes a rename. The refresh compares it with the
    // name known so far and carries the new one into the stored group members as well.
    AddPeers({Same});
    EXPECT_TRUE(NamesChanged);
    EXPECT_EQ(FLog.count("\"same\" is now called \"Bravo\"."), 1);
    QHash<QString, QString> Members;
    FStore->GetGroupMembers("Ops", Members);
    EXPECT_EQ(Members.value("{P11}"), "Bravo");
    QString Name;
    EXPECT_TRUE(FCore->TryGetStationName("{P11}", Name));
    EXPECT_EQ(Name, "Bravo");
    FStore->UpsertContact("{GONE}", "Gone");
    EXPECT_TRUE(FCore->TryGetStationName("{GONE}", Name));
    EXPECT_EQ(Name, "Gone  (offline)");
    EXPECT_FALSE(FCore->TryGetStationName("{NOBODY}", Name));
    EXPECT_EQ(TConversationCore::StationLabel("{abcdef12-3456}"), "Station ABCDEF12");
    EXPECT_EQ(TConversationCore::StationLabel(""), "Unknown station");
}

TEST_F(UConversationCore, OtherStationsOfAChatAndVoterNames)
{
    AddPeers({Peer("{P21}", "two")});
    FStore->CreateGroupFull("Ops", MyGuid, "Me");
    for (const QString &Guid : {MyGuid, QString("{P21}"), QString("{P22}")})
        FStore->AddGroupMember("Ops", Guid, "m");
    FStore->CreateGroupFull("Theirs", "{P21}", "two");
    for (const char *Guid : {"{P21}", "{P22}", "{P23}"})
        FStore->AddGroupMember("Theirs", Guid, "m");
    FStore->CreateGroupFull("Alone", MyGuid, "Me");
    FStore->AddGroupMember("Alone", MyGuid, "Me");
    // Group counts come from the stored member list, not from who is online: {P22} and {P23} were
    // never in the peer table. Ops has three members less this station, so 2, while Theirs keeps
    // all 3. A station's key counts 1 even for a GUID known nowhere, and shared or local
    // conversations give 0.
    const QPair<QString, int> Counts[] = {
        {"group:Ops", 2},          // this station is a member: not counted
        {"group:Theirs", 3},       // not a member
        {"group:Alone", 0},
        {"group:Unknown", 0},      // no such group stored
        {"{P21}", 1},              // a station, online or not
        {"{GONE}", 1},
        {"broadcast:all", 0},
        {"network:x", 0},
        {"local:speech-to-text", 0},
        {"local:map", 0},
        {"", 0},
    };
    for (const auto &[Key, Want] : Counts)
        EXPECT_EQ(FCore->OthersInChatCount(Key), Want) << Key.toStdString();

    FStore->UpsertContact("{GONE}", "Gone");
    // The rows follow the fallback from best to worst: the own GUID, the name of an online
    // station, a stored contact with the offline suffix, a label from the first eight digits of
    // the GUID, and a fixed text for an empty one.
    const QPair<QString, QString> Names[] = {
        {MyGuid, "you"},
        {"{P21}", "two"},
        {"{GONE}", "Gone  (offline)"},
        {"{abcdef12-0000-4000-8000-000000000000}", "Station ABCDEF12"},
        {"", "Unknown station"},
    };
    for (const auto &[Guid, Want] : Names)
        EXPECT_EQ(FCore->VoterName(Guid), Want) << Guid.toStdString();
}

TEST_F(UConversationCore, ReadReceiptForTheNewestIncomingIdOncePerConversation)
{
    const auto Row = [](TMsgDirection ADirection, const QString &AMsgId, TMsgKind AKind = mkText,
                        bool ADeleted = false) {
        TChatMessageRow R;
        R.Direction = ADirection;
        R.MsgId = AMsgId;
        R.Kind = AKind;
        R.Deleted = ADeleted;
        return R;
    };
    const TOpenConv Anna{ckPeer, "{A1}", "", ""}, Ops{ckGroup, "group:Ops", "Ops", ""};
    struct TStep {
        const char *What;
        TOpenConv Conv;
        QList<TChatMessageRow> Rows;
        bool Sent;
    };
    // The steps share one core and have to stay in this order. Only the last id sent is remembered
    // for each conversation: i1 is refused the second time, passes for Ops, and passes for Anna
    // again once i2 has taken its place. The newest incoming row alone decides, so an empty id
    // there sends nothing and i3 is not used instead. Deleted rows and files count like text.
    const TStep Steps[] = {
        {"no rows", Anna, {}, false},
        {"only own rows", Anna, {Row(mdOutgoing, "o1")}, false},
        {"newest incoming, own rows after it", Anna, {Row(mdIncoming, "i1"), Row(mdOutgoing, "o1")}, true},
        {"the same id again", Anna, {Row(mdIncoming, "i1"), Row(mdOutgoing, "o2")}, false},
        {"the same id in another conversation", Ops, {Row(mdIncoming, "i1")}, true},
        {"a newer one, deleted and a file", Anna, {Row(mdIncoming, "i1"), Row(mdIncoming, "i2", mkFile, true)}, true},
        {"newest incoming without id", Anna, {Row(mdIncoming, "i1"), Row(mdIncoming, "i3"), Row(mdIncoming, "")},
         false},
        {"an older id again after a newer one", Anna, {Row(mdIncoming, "i1")}, true},
        {"no conversation open", TOpenConv{ckNone, "local:speech-to-text", "", ""}, {Row(mdIncoming, "s1")}, false},
    };
    for (const TStep &Step : Steps)
        EXPECT_EQ(FCore->SendReadReceipt(Step.Conv, Step.Rows), Step.Sent) << Step.What;
}

// ---- Sending

namespace {
QString MakeFile(const QString &APath, qint64 ASize)
{
    QFile File(APath);
    if (!File.open(QIODevice::WriteOnly) || !File.resize(ASize))  // sparse: made at once
        return QString();
    return APath;
}
}  // namespace

TEST_F(UConversationCore, SentTextIsStoredAsTheOwnCopyUnderItsKey)
{
    AddPeers({Peer("{A1}", "Anna")});
    struct TCase {
        TOpenConv Conv;
        QString StoredPeer;
    };
    // A direct conversation stores its row with the other station's GUID, a broadcast or group
    // with this station's own, since no single peer stands for it. PeerName is this station's name
    // in each case, because it is the sender. The history is found by the conversation's key, not
    // by PeerGuid.
    for (const TCase &Case : {TCase{{ckPeer, "{A1}", "", ""}, "{A1}"}, TCase{{ckBroadcast, "broadcast:all", "", ""}, MyGuid},
                              TCase{{ckGroup, "group:Ops", "Ops", ""}, MyGuid}}) {
        QStringList Refreshed;
        FCore->OnRefresh = [&Refreshed](const QString &AKey) { Refreshed << AKey; };
        const QString Id = FCore->SendChatText(Case.Conv, "Hello", "{R}", "quoted");
        EXPECT_TRUE(Id.startsWith('{') && Id.endsWith('}') && Id.size() == 38) << Id.toStdString();
        QList<TChatMessageRow> Rows;
        FStore->GetHistoryRows(Case.Conv.Key, Rows);
        ASSERT_EQ(Rows.size(), 1) << Case.Conv.Key.toStdString();
        EXPECT_EQ(Rows[0].MsgId, Id);
        EXPECT_EQ(Rows[0].Direction, mdOutgoing);
        EXPECT_EQ(Rows[0].Kind, mkText);
        EXPECT_EQ(Rows[0].Status, msSent);
        EXPECT_EQ(Rows[0].Body, "Hello");
        EXPECT_EQ(Rows[0].PeerGuid, Case.StoredPeer);
        EXPECT_EQ(Rows[0].PeerName, "Me");
        EXPECT_EQ(Rows[0].ReplyToId, "{R}");
        EXPECT_EQ(Refreshed, QStringList{Case.Conv.Key});
    }
    // Nothing to send, or nowhere to send it: no row, no id.
    EXPECT_TRUE(FCore->SendChatText({ckPeer, "{A1}", "", ""}, "").isEmpty());
    EXPECT_TRUE(FCore->SendChatText(TOpenConv(), "Hello").isEmpty());
    QList<TChatMessageRow> Rows;
    FStore->GetHistoryRows("{A1}", Rows);
    EXPECT_EQ(Rows.size(), 1);
}

TEST_F(UConversationCore, ChatFilesAreRefusedWithTheOperatorsTexts)
{
    const TOpenConv Anna{ckPeer, "{A1}", "", ""};
    const QString Missing = FHome.Path() + "/gone.txt";
    struct TCase {
        TOpenConv Conv;
        QString Path;
        TFileSendStep Step;
        QString Text;
    };
    // The file of the first row exists, so only the missing conversation can be the reason for the
    // refusal. For Anna the path decides, and a folder is refused with the same text as a missing
    // file.
    const TCase Cases[] = {
        {TOpenConv(), MakeFile(FHome.Path() + "/a.txt", 10), fsInfo, "Select a person or group first."},
        {Anna, Missing, fsError, "That file no longer exists: " + Missing},
        {Anna, FHome.Path(), fsError, "That file no longer exists: " + FHome.Path()},  // a folder
    };
    for (const TCase &Case : Cases) {
        const TFileSendOutcome Out = FCore->SendChatFile(Case.Conv, Case.Path);
        EXPECT_EQ(Out.Step, Case.Step) << Case.Path.toStdString();
        EXPECT_EQ(Out.Text, Case.Text);
        EXPECT_FALSE(Out.Sent());
    }
}

TEST_F(UConversationCore, RadioLinkAsksBeforeAFileOverItsLimitAndNoStoresNothing)
{
    // The 64 MB limit applies only while LinkIsRadio is set. 80 percent of 300 KB/s leaves 240
    // KB/s, and 70 MB at that speed take about 299 s, which the question gives as 5 minutes. The
    // file stays below the 100 MB progress threshold, so size alone would not send it to the
    // sender thread.
    FLimits.LinkIsRadio = true;
    FLimits.LinkKBs = 300;
    FLimits.LinkUsePercent = 80;
    FLimits.ShareMaxMB = 64;
    FLimits.ProgressThresholdMB = 100;  // it would go through the engine
    const TOpenConv Anna{ckPeer, "{A1}", "", ""};
    const QString Path = MakeFile(FHome.Path() + "/survey.bin", qint64(70) * 1048576);
    ASSERT_FALSE(Path.isEmpty());

    // Without an answer passed in, SendChatFile only returns the question and stores nothing. The
    // caller puts it to the operator and calls again with the choice; olRefuse then ends the
    // matter with one log line.
    const TFileSendOutcome Ask = FCore->SendChatFile(Anna, Path);
    EXPECT_EQ(Ask.Step, fsAskOverLimit);
    EXPECT_TRUE(Ask.Text.startsWith("survey.bin is 70")) << Ask.Text.toStdString();
    EXPECT_TRUE(Ask.Text.contains("larger than the 64 MB set for this link (Settings > Shared Files)."));
    EXPECT_TRUE(Ask.Text.contains("At the 240 KB/s Kelvor may use it takes about 5 minutes for each station"))
        << Ask.Text.toStdString();
    EXPECT_TRUE(Ask.Text.endsWith("Send it anyway?"));

    FLog.clear();
    const TFileSendOutcome No = FCore->SendChatFile(Anna, Path, olRefuse);
    EXPECT_EQ(No.Step, fsNotSent);
    ASSERT_EQ(FLog.size(), 1);
    EXPECT_TRUE(FLog[0].startsWith("File not sent: survey.bin (70")) << FLog[0].toStdString();
    EXPECT_TRUE(FLog[0].endsWith(" MB) is over the 64 MB limit for this link."));
    QList<TChatMessageRow> Rows;
    FStore->GetHistoryRows("{A1}", Rows);
    EXPECT_TRUE(Rows.isEmpty());

    // Below the limit, or on a fast link, nobody is asked.
    FLimits.LinkIsRadio = false;
    EXPECT_EQ(FCore->SendChatFile(Anna, Path).Step, fsEngine);
}

TEST_F(UConversationCore, ProgressThresholdChoosesTheEngineOrTheSenderThread)
{
    FLimits.ProgressThresholdMB = 1;
    const TOpenConv Anna{ckPeer, "{A1}", "", ""};
    // 1 MB is 1048576 bytes, and only a larger file passes the threshold. One byte decides between
    // the engine's queue, where the row is stored by the time SendChatFile returns, and the sender
    // thread.
    const QString Exact = MakeFile(FHome.Path() + "/exact.bin", 1048576);
    const QString Larger = MakeFile(FHome.Path() + "/larger.bin", 1048577);

    // Exactly the threshold: the engine's queue, stored at once.
    EXPECT_EQ(FCore->SendChatFile(Anna, Exact).Step, fsEngine);
    QList<TChatMessageRow> Rows;
    FStore->GetHistoryRows("{A1}", Rows);
    ASSERT_EQ(Rows.size(), 1);
    EXPECT_EQ(Rows[0].Kind, mkFile);
    EXPECT_EQ(Rows[0].FileName, "exact.bin");
    EXPECT_EQ(Rows[0].FilePath, Exact);

    // One byte more: the sender thread, and a second file waits for none.
    QList<TFileSendEnd> Ends;
    // The handler holds a reference to Ends, so the test has to wait for the end of the transfer
    // before it returns.
    FCore->OnFileSendDone = [&Ends](const TFileSendEnd &AEnd) { Ends << AEnd; };
    FLog.clear();
    const TFileSendOutcome Threaded = FCore->SendChatFile(Anna, Larger);
    EXPECT_EQ(Threaded.Step, fsThread);
    EXPECT_EQ(Threaded.Text, "Preparing to send larger.bin...");
    EXPECT_TRUE(FCore->FileSendRunning());
    // This file is small enough for the engine's queue, yet it is refused too while the sender
    // thread is busy.
    const TFileSendOutcome Busy = FCore->SendChatFile(Anna, Exact);
    EXPECT_EQ(Busy.Step, fsWarning);
    EXPECT_EQ(Busy.Text, "A file transfer is already in progress.");

    // Anna is not in the peer table: nobody got it, so nothing is stored and no "Sent file:".
    ASSERT_TRUE(WaitFor([&Ends] { return !Ends.isEmpty(); }, 10000));
    EXPECT_FALSE(Ends[0].Ok);
    EXPECT_FALSE(Ends[0].Cancelled);
    EXPECT_EQ(Ends[0].FileName, "larger.bin");
    EXPECT_FALSE(FCore->FileSendRunning());
    EXPECT_TRUE(FLog.filter("Sent file:").isEmpty()) << FLog.join('\n').toStdString();
    EXPECT_FALSE(FLog.filter("File send failed: ").isEmpty()) << FLog.join('\n').toStdString();
    FStore->GetHistoryRows("{A1}", Rows);
    EXPECT_EQ(Rows.size(), 1);
}

// ---- Actions that overtake their message

namespace {
// The result of the lookup is not passed on. A caller notices a row that is not there only by
// fields that do not match what it expects.
TChatMessageRow StoredRow(TChatDataStore &AStore, const QString &AKey, const QString &AMsgId)
{
    TChatMessageRow Row;
    AStore.GetMessageRow(AKey, AMsgId, Row);
    return Row;
}
}  // namespace

// Each command comes on a connection of its own, so an action can reach this station before the
// message it names: it waits for that message and is applied once it is stored, whatever kind
// of action it is.
TEST_F(UConversationCore, EachKindOfActionThatCameFirstIsAppliedWhenItsMessageIsStored)
{
    const QString Poll = FormatPollText("Lunch?", {"Pizza", "Soup"}, false, false, 0);
    struct TCase {
        const char *What;
        QString Body;
        std::function<void(TConversationCore &, const QString &AId)> Act;  // before the message
        std::function<void(const TChatMessageRow &)> Check;
    };
    // Each Act runs while no row has the id, and Check sees the row once the message is stored.
    // The last three cases need each kept action applied, in the order of arrival: the vote and
    // the closing both stay in the list, v3 has to win over v2, and the second "Roger" takes back
    // the first.
    const TCase Cases[] = {
        {"edit", "Meet at noon",
         [](TConversationCore &C, const QString &AId) { C.EngineEdit("", "{A1}", AId, "Meet at one"); },
         [](const TChatMessageRow &R) {
             EXPECT_EQ(R.Body, "Meet at one");
             EXPECT_TRUE(R.Edited);
         }},
        {"deletion", "Secret",
         [](TConversationCore &C, const QString &AId) { C.EngineDelete("", "{A1}", AId); },
         [](const TChatMessageRow &R) {
             EXPECT_TRUE(R.Deleted);
             EXPECT_EQ(R.Body, "");
         }},
        {"reaction", "Hello",
         [](TConversationCore &C, const QString &AId) { C.EngineReact("", "{A1}", "Anna", AId, "Thanks"); },
         [](const TChatMessageRow &R) { EXPECT_EQ(R.Reactions, "{A1}|Thanks"); }},
        {"vote and closing of a poll", Poll,
         [](TConversationCore &C, const QString &AId) {
             C.EngineReact("", "{A1}", "Anna", AId, VoteCode(1));
             C.EngineReact("", "{A1}", "Anna", AId, PollClosedCode);
         },
         [](const TChatMessageRow &R) { EXPECT_EQ(R.Reactions, "{A1}|Vote B;{A1}|Poll closed"); }},
        {"two edits, in the order they came", "v1",
         [](TConversationCore &C, const QString &AId) {
             C.EngineEdit("", "{A1}", AId, "v2");
             C.EngineEdit("", "{A1}", AId, "v3");
         },
         [](const TChatMessageRow &R) { EXPECT_EQ(R.Body, "v3"); }},
        {"a reaction given and taken back", "Hi",
         [](TConversationCore &C, const QString &AId) {
             C.EngineReact("", "{A1}", "Anna", AId, "Roger");
             C.EngineReact("", "{A1}", "Anna", AId, "Roger");
         },
         [](const TChatMessageRow &R) { EXPECT_EQ(R.Reactions, ""); }},
    };
    int N = 0;
    for (const TCase &Case : Cases) {
        const QString Id = QString("{0000000%1-0000-4000-8000-000000000000}").arg(++N);
        Case.Act(*FCore, Id);
        TChatMessageRow None;
        // An action that comes early must not create a row of its own; the message still has to be
        // stored as a new one.
        EXPECT_FALSE(FStore->GetMessageRow("{A1}", Id, None)) << Case.What;
        FCore->EngineChatMessage(Text(Id, Case.Body, 0));
        SCOPED_TRACE(Case.What);
        Case.Check(StoredRow(*FStore, "{A1}", Id));
    }
    EXPECT_EQ(FCore->PendingActionCount(), 0);
    EXPECT_TRUE(FLog.filter("dropped").isEmpty()) << FLog.join('\n').toStdString();
}

// The rules hold when a kept action is applied: another station's edit or deletion of Anna's
// room message is refused then, as it would have been had the message come first.
TEST_F(UConversationCore, AKeptActionIsCheckedWhenItIsApplied)
{
    const QString Id = "{00000001-0000-4000-8000-0000000000AA}";
    // {B2} did not write the message. Both actions are taken in at first all the same, because the
    // author cannot be compared before the message is here.
    FCore->EngineEdit("#everyone#", "{B2}", Id, "forged");
    FCore->EngineDelete("#everyone#", "{B2}", Id);
    TIncomingChatMsg Msg = Text(Id, "Original", 0);
    // The message has to come under the group the actions named: "#everyone#" leads to
    // "broadcast:all", where they wait for it. With an empty group it would be a direct message
    // under {A1} and would not meet them.
    Msg.GroupName = "#everyone#";
    FCore->EngineChatMessage(Msg);
    const TChatMessageRow Row = StoredRow(*FStore, "broadcast:all", Id);
    EXPECT_EQ(Row.Body, "Original");
    EXPECT_FALSE(Row.Edited || Row.Deleted);
    EXPECT_EQ(FLog.filter("SECURITY: an edit from").size(), 1) << FLog.join('\n').toStdString();
    EXPECT_EQ(FLog.filter("SECURITY: a deletion from").size(), 1);
}

// A read mark that names a message still on its way covers, once that message is stored, the
// rows this station had sent when the mark came, and none it sent after.
TEST_F(UConversationCore, AReadMarkThatCameFirstCoversOnlyWhatWasSentBeforeIt)
{
    const TOpenConv Anna{ckPeer, "{A1}", "", ""};
    const QString Before = FCore->SendChatText(Anna, "one");
    const QString Id = "{00000002-0000-4000-8000-0000000000AA}";
    // The mark waits together with the moment it came, so "one" becomes read while "two", sent in
    // the meantime, stays msSent. If it took in all that was sent by the time the message is
    // stored, it would claim that "two" had been read as well.
    FCore->EngineRead("", "{A1}", Id);
    const QString After = FCore->SendChatText(Anna, "two");
    FCore->EngineChatMessage(Text(Id, "Read you", 0));
    EXPECT_EQ(StoredRow(*FStore, "{A1}", Before).Status, msRead);
    EXPECT_EQ(StoredRow(*FStore, "{A1}", After).Status, msSent);
}

// What waits for a message that never comes is dropped after a minute with one log line for
// its station; the message arriving later finds nothing applied.
TEST_F(UConversationCore, ActionsWhoseMessageNeverComesAreDroppedAfterAMinuteWithOneLine)
{
    AddPeers({Peer("{A1}", "Anna")});
    const QString Id = "{00000003-0000-4000-8000-0000000000AA}";
    FCore->EngineEdit("", "{A1}", Id, "changed");
    FCore->EngineReact("", "{A1}", "Anna", Id, "Thanks");
    FCore->EngineReact("", "{A1}", "Anna", Id, "Roger");
    // At 59000 ticks all three still wait; the next step makes it 61000 and they go together.
    FTick += 59000;
    FCore->ExpirePendingActions();
    EXPECT_EQ(FCore->PendingActionCount(), 3);
    FTick += 2000;
    FCore->ExpirePendingActions();
    EXPECT_EQ(FCore->PendingActionCount(), 0);
    EXPECT_EQ(FLog.filter("dropped").size(), 1) << FLog.join('\n').toStdString();
    // The number counts each action, but a kind is named once, so the two reactions read as "a
    // reaction".
    EXPECT_EQ(FLog.filter("dropped").value(0),
              "3 change(s) from Anna named a message or group that never arrived here and were dropped (an edit, a "
              "reaction).");
    FCore->ExpirePendingActions();
    EXPECT_EQ(FLog.filter("dropped").size(), 1);

    FCore->EngineChatMessage(Text(Id, "Original", 0));
    const TChatMessageRow Row = StoredRow(*FStore, "{A1}", Id);
    EXPECT_EQ(Row.Body, "Original");
    EXPECT_EQ(Row.Reactions, "");
}

// Four stations send as many edits of messages that never come as the keeper holds in all,
// their turns interleaved, after Anna's edit of a message still on its way. They push out their
// own edits, not Anna's: it is applied when her message comes. The line names who lost edits to
// make room, and none blames Anna.
TEST_F(UConversationCore, AFloodOfActionsFromOtherStationsPushesOutTheirOwnNotAWaitingEdit)
{
    const QStringList Hostiles = {"{F1}", "{F2}", "{F3}", "{F4}"};
    AddPeers({Peer("{A1}", "Anna"), Peer("{F1}", "Flood 1"), Peer("{F2}", "Flood 2"), Peer("{F3}", "Flood 3"),
              Peer("{F4}", "Flood 4")});
    const QString Id = "{00000004-0000-4000-8000-0000000000AA}";
    FCore->EngineEdit("", "{A1}", Id, "changed");
    // Four stations with 256 edits each make 1024, the keeper's full size, and Anna's edit is one
    // more, so exactly one has to go. That happens at the last edit of {F4}, when {F1}, {F2} and
    // {F3} have 256 waiting, {F4} has 255 and Anna 1. A station holding the most loses one, here
    // {F1}.
    constexpr int PerHostile = 256;
    for (int I = 0; I < PerHostile; ++I)
        for (int H = 0; H < Hostiles.size(); ++H)
            FCore->EngineEdit("", Hostiles[H], QString("{%1-0000-4000-8000-0000000000FF}").arg(H * PerHostile + I, 8, 16, QChar('0')),
                              "flood");
    // FTick has not moved, so nothing is old enough to be dropped for its age, and a line about
    // dropped changes can only be about room.
    FCore->ExpirePendingActions();

    const QStringList Dropped = FLog.filter("dropped");
    EXPECT_TRUE(FLog.filter("Anna").isEmpty()) << FLog.join('\n').toStdString();
    EXPECT_TRUE(FLog.filter("never arrived").isEmpty()) << FLog.join('\n').toStdString();
    ASSERT_EQ(Dropped.size(), 1) << FLog.join('\n').toStdString();
    EXPECT_EQ(Dropped[0], "1 change(s) from Flood 1 were dropped to make room: that station had the most waiting for "
                          "a message or group not here yet (an edit).");

    FCore->EngineChatMessage(Text(Id, "Original", 0));
    const TChatMessageRow Row = StoredRow(*FStore, "{A1}", Id);
    EXPECT_EQ(Row.Body, "changed");
    EXPECT_TRUE(Row.Edited);
    EXPECT_EQ(FCore->PendingActionCount(), 4 * PerHostile - 1);  // the keeper full, less Anna's edit
}
