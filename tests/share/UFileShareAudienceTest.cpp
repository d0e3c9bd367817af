#include "share/UFileShare.h"

#include "tests/share/ShareWireKit.h"

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using AudienceTest = ShareWireTest;

TEST_F(AudienceTest, InAudienceFollowsTheRulesInOrder)
{
    const QString Publisher = PinnedStranger();
    const QString Client = AddPeer();
    const QString InA1 = AddPeer(QStringLiteral("b2;a1"));
    const QString InA10 = AddPeer(QStringLiteral("a10"));
    const QString Member = AddPeer();
    const QString Nobody = AddPeer();
    // Members of the group "alpha" (not "Alpha"), stored in lower case.
    FShare->BeginGroupUpdate();
    FShare->SetGroupMembers(QStringLiteral("alpha"), {Member.toLower()}, false);
    FShare->SetGroupMembers(QStringLiteral("Beta"), {Member.toLower()}, false);

    TShareEntry Everyone = SignedCard(Publisher, "e.bin");
    TShareEntry ForClient = SignedCard(Publisher, "c.bin", 10, false);
    ForClient.Clients = {Client.toLower()};
    TShareEntry ForNet = SignedCard(Publisher, "n.bin", 10, false);
    ForNet.Networks = {QStringLiteral("a1")};
    TShareEntry ForAlpha = SignedCard(Publisher, "g.bin", 10, false, {QStringLiteral("Alpha")});
    TShareEntry ForBeta = SignedCard(Publisher, "b.bin", 10, false, {QStringLiteral("Beta")});

    const struct
    {
        const TShareEntry &Card;
        QString Guid;
        bool Want;
    } Cases[] = {
        {Everyone, Nobody, true},
        {Everyone, NewStationGuid(), true},  // not even in the peer table
        {ForClient, Client.toUpper(), true},
        {ForClient, Publisher.toLower(), true},
        {ForClient, Nobody, false},
        {ForNet, InA1, true},
        {ForNet, InA10, false},  // a10 is not a1: the ";" borders make the test exact
        {ForNet, Nobody, false},
        {ForNet, Publisher, true},
        {ForAlpha, Member, false},  // group names compare exactly
        {ForBeta, Member.toUpper(), true},  // member GUIDs ignore case
        {ForBeta, Nobody, false},
    };
    for (const auto &Case : Cases)
        EXPECT_EQ(FShare->InAudience(Case.Card, Case.Guid), Case.Want)
            << Case.Card.FileName.toStdString() << " " << Case.Guid.toStdString();

    // Members are those of the latest refresh only.
    FShare->BeginGroupUpdate();
    EXPECT_FALSE(FShare->InAudience(ForBeta, Member));
}

TEST_F(AudienceTest, AudienceTextNamesNetworksGroupsAndClients)
{
    TShareEntry Entry;
    Entry.Everyone = true;
    Entry.Groups = {QStringLiteral("Ops")};
    EXPECT_EQ(Entry.AudienceText(), QStringLiteral("Everyone"));

    Entry.Everyone = false;
    Entry.Groups.clear();
    EXPECT_EQ(Entry.AudienceText(), QString());

    Entry.Networks = {QStringLiteral("0a1b2c3d4e5f"), QStringLiteral("ffeeddccbbaa")};
    Entry.Groups = {QStringLiteral("Ops"), QStringLiteral("Team 2")};
    Entry.Clients = {NewStationGuid(), NewStationGuid(), NewStationGuid()};
    EXPECT_EQ(Entry.AudienceText(),
              QStringLiteral("network 0a1b2c3d4e5f, network ffeeddccbbaa, # Ops, # Team 2, 3 client(s)"));
    SetNetworkNameResolver([](const QString &AId) { return AId == "0a1b2c3d4e5f" ? QStringLiteral("North") : AId; });
    EXPECT_EQ(Entry.AudienceText(),
              QStringLiteral("network North, network ffeeddccbbaa, # Ops, # Team 2, 3 client(s)"));
    Entry.Networks.clear();
    Entry.Groups.clear();
    Entry.Clients.resize(1);
    EXPECT_EQ(Entry.AudienceText(), QStringLiteral("1 client(s)"));
}

TEST_F(AudienceTest, NewMembersOfAnOwnedGroupGetItsCardsAtTheNextRefresh)
{
    const QString Old = AddPeer();
    const QString New = AddPeer();
    const QString Late = AddPeer();
    const QString Other = PinnedStranger();
    // Of the group "Ops": a card of another publisher, a withdrawn one (card and withdrawal),
    // and one for another group and one for everyone that must not be re-sent.
    const TShareEntry OpsCard = SignedCard(Other, "ops.bin", 10, false, {QStringLiteral("Ops")});
    const TShareEntry Gone = SignedCard(Other, "gone.bin", 10, false, {QStringLiteral("ops")});
    const TShareEntry Elsewhere = SignedCard(Other, "else.bin", 10, false, {QStringLiteral("Other")});
    const TShareEntry All = SignedCard(Other, "all.bin", 10, true);
    for (const TShareEntry &Card : {OpsCard, Gone, Elsewhere, All})
        ASSERT_TRUE(SendCard(Card, Other));
    const QString When = QStringLiteral("2024-05-02 08:00:00");
    SendWithdrawal(Gone.FileId, When, WithdrawalSignature(Gone.FileId, When), Other);
    ASSERT_FALSE(Entry(Gone.FileId).WithdrawSig.isEmpty());

    // First refresh after start: nothing is known of earlier members, nothing is sent.
    FShare->BeginGroupUpdate();
    FShare->SetGroupMembers(QStringLiteral("Ops"), {Old}, true);
    FShare->SetGroupMembers(QStringLiteral("ops"), {Old}, true);
    FShare->SetGroupMembers(QStringLiteral("Other"), {Old}, true);
    EXPECT_EQ(Sent(Old), QStringList());

    // New joins "Ops" (in lower case), the owner lists itself, and Late joins a group of
    // someone else; Old was there before.
    FShare->BeginGroupUpdate();
    FShare->SetGroupMembers(QStringLiteral("Ops"), {Old, New.toLower(), ShareMyGuid}, true);
    FShare->SetGroupMembers(QStringLiteral("ops"), {Old}, true);
    FShare->SetGroupMembers(QStringLiteral("Other"), {Old, Late}, false);
    QStringList Want{"FSCARD " + New + " " + OpsCard.FileId};
    Want.sort();
    EXPECT_EQ(Sent(Old), Want);

    // "gone.bin" names "ops": a new member there gets its card and its withdrawal.
    const qsizetype Before = Delivered(Old).size();
    FShare->BeginGroupUpdate();
    FShare->SetGroupMembers(QStringLiteral("Ops"), {Old, New}, true);
    FShare->SetGroupMembers(QStringLiteral("ops"), {Old, Late}, true);
    // "ops.bin" names "Ops", which matches "ops" ignoring case, but its audience (the exact
    // group "Ops") does not hold Late.
    Want = QStringList{"FSCARD " + Late + " " + Gone.FileId, "FSWITHDRAW " + Late + " " + Gone.FileId};
    Want.sort();
    EXPECT_EQ(Sent(Old, Before), Want);

    // A refresh without changes sends nothing.
    const qsizetype Settled = Delivered(Old).size();
    FShare->BeginGroupUpdate();
    FShare->SetGroupMembers(QStringLiteral("Ops"), {Old, New}, true);
    FShare->SetGroupMembers(QStringLiteral("ops"), {Old, Late}, true);
    EXPECT_EQ(Sent(Old, Settled), QStringList());
}

TEST_F(AudienceTest, PeerAppearedSendsTheInventoryWithWithdrawalMarks)
{
    const QString Peer = AddPeer();
    const QString Other = PinnedStranger();
    const TShareEntry Kept = SignedCard(Other, "kept.bin");
    const TShareEntry Gone = SignedCard(Other, "gone.bin");
    const TShareEntry Lost = SignedCard(Other, "lost.bin");
    for (const TShareEntry &Card : {Kept, Gone, Lost})
        ASSERT_TRUE(SendCard(Card, Other));
    const QString When = QStringLiteral("2024-05-02 08:00:00");
    SendWithdrawal(Gone.FileId, When, WithdrawalSignature(Gone.FileId, When), Other);
    FShare->MarkGoneAtPublisher(Lost.FileId);  // withdrawn, but without a signature to pass on

    FShare->PeerAppeared(ShareMyGuid.toLower());  // never to itself
    FShare->PeerAppeared(Peer);
    const QList<TCapturedCommand> Items = Delivered(Peer);
    ASSERT_EQ(Items.size(), 1);
    const QStringList Fields = Items.at(0).Fields();
    ASSERT_EQ(Fields.size(), 5);
    EXPECT_EQ(Fields.at(0), QStringLiteral("FSINV"));
    EXPECT_EQ(Fields.at(1), ShareMyGuid);
    EXPECT_EQ(Fields.at(3), QString());
    EXPECT_EQ(RecipientOf(Items.at(0)), Peer);
    QStringList Listed = Fields.at(4).split(',');
    Listed.sort();
    QStringList Want{Kept.FileId, Gone.FileId + "!", Lost.FileId};
    Want.sort();
    EXPECT_EQ(Listed, Want);
}

TEST_F(AudienceTest, EmptyCatalogueStillSendsAnInventory)
{
    const QString Peer = AddPeer();
    FShare->PeerAppeared(Peer);
    const QList<TCapturedCommand> Items = Delivered(Peer);
    ASSERT_EQ(Items.size(), 1);
    EXPECT_EQ(Items.at(0).Fields(), QStringList({"FSINV", ShareMyGuid, "", "", ""}));
}

TEST_F(AudienceTest, InventoriesOfABurstReachEveryStationAndStopAtClose)
{
    // A unit starting at once: every station that came online gets its own inventory, once.
    QStringList Peers;
    for (int I = 0; I < 6; ++I)
        Peers << AddPeer();
    for (const QString &Peer : Peers)
        FShare->PeerAppeared(Peer);
    const auto Inventories = [this](const QString &APeer) {
        int Count = 0;
        for (const TCapturedCommand &Item : Delivered(APeer))
            if (Item.Fields().value(0) == QLatin1String("FSINV") && RecipientOf(Item) == APeer)
                ++Count;
        return Count;
    };
    for (const QString &Peer : Peers)
        EXPECT_EQ(Inventories(Peer), 1) << Peer.toStdString();

    // Closing drops what still waits; nothing goes out after it, and no new one is taken.
    const QString Peer = Peers.first();
    for (int I = 0; I < 20; ++I)
        FShare->PeerAppeared(Peer);
    FShare->BeginClose();
    const int AtClose = Inventories(Peer);
    EXPECT_LE(AtClose, 21);
    FShare->PeerAppeared(Peer);
    Pump(300);
    EXPECT_EQ(Inventories(Peer), AtClose);
}

TEST_F(AudienceTest, InventoryGetsTheSenderWhatItLacks)
{
    const QString Peer = AddPeer();
    const QString Outsider = AddPeer();
    const QString Other = PinnedStranger();
    const TShareEntry Lacked = SignedCard(Other, "lacked.bin");
    const TShareEntry Known = SignedCard(Other, "known.bin");
    const TShareEntry Gone = SignedCard(Other, "gone.bin");
    const TShareEntry GoneKnown = SignedCard(Other, "goneknown.bin");
    TShareEntry NotForIt = SignedCard(Other, "private.bin", 10, false);
    NotForIt.Clients = {Outsider};
    NotForIt.Signature = EncodeBase64Bytes(SignData(CardBody(NotForIt).toUtf8()));
    for (const TShareEntry &Card : {Lacked, Known, Gone, GoneKnown, NotForIt})
        ASSERT_TRUE(SendCard(Card, Other));
    const QString When = QStringLiteral("2024-05-02 08:00:00");
    for (const TShareEntry &Card : {Gone, GoneKnown})
        SendWithdrawal(Card.FileId, When, WithdrawalSignature(Card.FileId, When), Other);
    Logs();
    FLog.clear();

    // The peer knows "known.bin" and "gone.bin" as offered, "goneknown.bin" as withdrawn, and
    // an id this station never heard of; empty items and a doubled id are taken in stride.
    const QString Inventory = Known.FileId + ",," + Gone.FileId + "!," + Gone.FileId + "," + GoneKnown.FileId
                              + "!,0123456789abcdef0123456789abcdef,";
    ASSERT_TRUE(Command({"FSINV", Peer, "", "", Inventory}, Peer));
    QStringList Want{"FSCARD " + Peer + " " + Lacked.FileId, "FSWITHDRAW " + Peer + " " + Gone.FileId};
    Want.sort();
    EXPECT_EQ(Sent(Peer), Want);

    // An empty inventory of a station that publishes nothing here: every card for it.
    const qsizetype Before = Delivered(Peer).size();
    ASSERT_TRUE(Command({"FSINV", Peer, "", "", ""}, Peer));
    Want = QStringList{"FSCARD " + Peer + " " + Lacked.FileId, "FSCARD " + Peer + " " + Known.FileId,
                       "FSCARD " + Peer + " " + Gone.FileId,   "FSWITHDRAW " + Peer + " " + Gone.FileId,
                       "FSCARD " + Peer + " " + GoneKnown.FileId, "FSWITHDRAW " + Peer + " " + GoneKnown.FileId};
    Want.sort();
    EXPECT_EQ(Sent(Peer, Before), Want);
    EXPECT_TRUE(Logs().isEmpty()) << Logs().join('\n').toStdString();
}

// Two stations that met in an earlier run start together: the newcomer's inventory is read on a
// connection thread before its announcement of this run puts it in the peer table, which the
// cards it lacks go by. The command check waits for the announcement there, as the server runs
// it before the share's row, so they are sent, not dropped.
TEST_F(AudienceTest, AnInventoryReadBeforeItsSendersAnnouncementIsAnswered)
{
    const QString Other = PinnedStranger();
    const TShareEntry Lacked = SignedCard(Other, "lacked.bin");
    ASSERT_TRUE(SendCard(Lacked, Other));
    const QString Newcomer = PinnedStranger();
    const QStringList Parts{"FSINV", Newcomer, "", "", ""};
    const QString Header = JoinTabFields(Parts);
    const QString Stamp = MakeStamp(Newcomer, ShareMyGuid, UtcNowMs(), NewNonce());
    const QString Auth = "AUTH\t" + EncodeBase64Text(Stamp) + "\t"
        + EncodeBase64Bytes(SignData(Stamp.toUtf8() + '\n' + Header.toUtf8()));
    std::atomic<bool> Done{false};
    QString Why = QStringLiteral("not checked");
    std::thread Reader([&] {  // the server's connection thread
        if (FEngine->CheckAuth(Auth, Header, Newcomer, Why))
            Command(Parts, Newcomer);
        Done = true;
    });
    Pump(200);
    EXPECT_FALSE(Done.load());  // still waiting for the announcement
    Introduce(*FEngine, Newcomer, FStation.Port(), QStringLiteral("Newcomer"));
    while (!Done.load())
        Pump(10);
    Reader.join();
    EXPECT_EQ(Why, QString());
    EXPECT_EQ(Sent(Newcomer), QStringList({"FSCARD " + Newcomer + " " + Lacked.FileId}));
}

TEST_F(AudienceTest, EmptyInventoryFromThePublisherMarksItsFilesGone)
{
    SetClock(45501.5);  // 2024-07-28 12:00:00 UTC
    const QString Publisher = AddPeer();
    const TShareEntry Fetched = SignedCard(Publisher, "fetched.bin");
    const TShareEntry Listed = SignedCard(Publisher, "listed.bin");
    const TShareEntry Signed = SignedCard(Publisher, "signed.bin");
    for (const TShareEntry &Card : {Fetched, Listed, Signed})
        ASSERT_TRUE(SendCard(Card, Publisher));
    const QString When = QStringLiteral("2024-05-02 08:00:00");
    SendWithdrawal(Signed.FileId, When, WithdrawalSignature(Signed.FileId, When), Publisher);
    // A download under way left its .part file.
    const QString Part = FShare->NetworkDir() + "/" + Fetched.FileId + ".part";
    {
        QFile File(Part);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("piece");
    }
    FLog.clear();

    ASSERT_TRUE(Command({"FSINV", Publisher, "", "", Listed.FileId}, Publisher));
    EXPECT_EQ(Logs(),
              QStringList({"Shared file fetched.bin is no longer offered by Publisher (not in its list any more)."}));
    EXPECT_FALSE(QFile::exists(Part));
    TShareEntry Now = Entry(Fetched.FileId);
    EXPECT_EQ(Now.Status, ssWithdrawn);
    EXPECT_EQ(Now.WithdrawnUtc, QStringLiteral("2024-07-28 12:00:00"));
    EXPECT_TRUE(Now.WithdrawSig.isEmpty());
    EXPECT_EQ(Entry(Listed.FileId).Status, ssAvailable);
    EXPECT_EQ(Entry(Signed.FileId).WithdrawnUtc, When);  // a signed withdrawal stays as it was

    // A second inventory finds nothing more to mark; what was marked survives a restart.
    FLog.clear();
    ASSERT_TRUE(Command({"FSINV", Publisher, "", "", ""}, Publisher));
    EXPECT_EQ(Logs(),
              QStringList({"Shared file listed.bin is no longer offered by Publisher (not in its list any more)."}));
    MakeShare();
    EXPECT_EQ(Entry(Fetched.FileId).Status, ssWithdrawn);
    EXPECT_TRUE(Entry(Fetched.FileId).WithdrawSig.isEmpty());
    EXPECT_EQ(Entry(Listed.FileId).Status, ssWithdrawn);
}

// A publisher's list and its card go on connections of their own: a list made before a publish
// may arrive after the card, and must not mark the new file gone. Its stamp says when it was
// signed; the station's commands to one station are signed in the order they were queued.
TEST_F(AudienceTest, APublishersListMadeBeforeAFileLeavesThatFileOffered)
{
    SetClock(45501.5);  // 2024-07-28 12:00:00 UTC
    const qint64 Noon = StampMsOfUtcText(QStringLiteral("2024-07-28 12:00:00"));
    ASSERT_GT(Noon, 0);
    const QString Publisher = AddPeer();
    const QString Relay = AddPeer();
    struct TRow
    {
        const char *Name;
        QString Published;
        QString CardFrom;        // the publisher, or another station passing it on
        qint64 CardSignedMs;     // the card's stamp (0: none)
        qint64 ListSignedMs;     // the list's stamp (0: none)
        bool Gone;
    };
    const QString Earlier = QStringLiteral("2024-07-28 11:00:00");
    const QString AtNoon = QStringLiteral("2024-07-28 12:00:00");
    const QList<TRow> Rows = {
        {"card from the publisher signed after the list", Earlier, Publisher, Noon + 10000, Noon + 5000, false},
        {"card from the publisher signed before the list", Earlier, Publisher, Noon + 10000, Noon + 20000, true},
        {"card from the publisher signed before a list of the same second", AtNoon, Publisher, Noon, Noon + 1, true},
        {"passed on, published within the list's second", AtNoon, Relay, Noon, Noon + 999, false},
        {"passed on, published after the list", AtNoon, Relay, Noon, Noon - 60000, false},
        {"passed on, published a second before the list", AtNoon, Relay, Noon, Noon + 1000, true},
        {"a list without a stamp", AtNoon, Publisher, Noon + 10000, 0, true},
    };
    int N = 0;
    for (const TRow &Row : Rows) {
        SCOPED_TRACE(Row.Name);
        const TShareEntry Card = SignedCard(Publisher, QStringLiteral("file%1.bin").arg(++N), 100000, true, {},
                                            Row.Published);
        ASSERT_TRUE(SendCard(Card, Row.CardFrom, Row.CardSignedMs));
        ASSERT_EQ(Entry(Card.FileId).Status, ssAvailable);
        ASSERT_TRUE(Command({"FSINV", Publisher, "", "", ""}, Publisher, "Publisher", Row.ListSignedMs));
        EXPECT_EQ(Entry(Card.FileId).Status, Row.Gone ? ssWithdrawn : ssAvailable);
        // Whatever the earlier list did, a list signed later than everything marks it.
        ASSERT_TRUE(Command({"FSINV", Publisher, "", "", ""}, Publisher, "Publisher", Noon + 3600000));
        EXPECT_EQ(Entry(Card.FileId).Status, ssWithdrawn);
    }
}

// A signed withdrawal and a mark-gone of the same file arriving on many threads at once: the
// withdrawal must end up in the catalogue and in the state files whatever the order.
TEST_F(AudienceTest, SignedWithdrawalAlwaysWinsOverConcurrentMarkGone)
{
    const QString Publisher = PinnedStranger();
    SetClock(45414.375);  // 2024-05-02 09:00:00 UTC: the withdrawals are an hour old at the reload
    const QString When = QStringLiteral("2024-05-02 08:00:00");
    constexpr int Rounds = 40;
    constexpr int Threads = 8;
    QStringList Ids;
    for (int Round = 0; Round < Rounds; ++Round) {
        const TShareEntry Card = SignedCard(Publisher, QStringLiteral("race%1.bin").arg(Round));
        ASSERT_TRUE(SendCard(Card, Publisher));
        Ids << Card.FileId;
        const QString Signature = WithdrawalSignature(Card.FileId, When);
        std::atomic<int> Ready{0};
        std::vector<std::thread> Workers;
        for (int T = 0; T < Threads; ++T)
            Workers.emplace_back([&, T] {
                ++Ready;
                while (Ready.load() < Threads)
                    std::this_thread::yield();
                if ((T + Round) % 2 == 0)
                    FShare->MarkGoneAtPublisher(Card.FileId);
                else
                    SendWithdrawal(Card.FileId, When, Signature, Publisher);
            });
        for (std::thread &Worker : Workers)
            Worker.join();
        const TShareEntry After = Entry(Card.FileId);
        EXPECT_EQ(After.Status, ssWithdrawn) << Round;
        EXPECT_EQ(After.WithdrawSig, Signature) << Round;
        EXPECT_EQ(After.WithdrawnUtc, When) << Round;
    }
    Logs();
    MakeShare();  // the state files parse, and hold the withdrawal
    for (const QString &Id : Ids) {
        const TShareEntry Loaded = Entry(Id);
        EXPECT_EQ(Loaded.Status, ssWithdrawn) << Id.toStdString();
        EXPECT_EQ(Loaded.WithdrawSig, WithdrawalSignature(Id, When)) << Id.toStdString();
    }
}

}  // namespace
