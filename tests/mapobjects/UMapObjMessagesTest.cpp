// The map-object messages on a real SQLCipher file without an engine: what the outbox keeps
// (nothing can be sent, so every row waits), and what the receivers make of opened messages
// from verified senders, with the roles bound by a table of GUIDs.

#include "tests/mapobjects/MapObjTestKit.h"

#include "net/UIsoClock.h"
#include "tests/net/ChatEngineTest.h"

#include <QSet>

#include <sqlite3.h>

namespace {
const QString Bravo = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const QString Charlie = "cccccccccccccccccccccccccccccccc";
const QString Office2 = "dddddddddddddddddddddddddddddddd";
const QString Mallory = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";

class MapObjMessages : public MapObjCenterTest
{
protected:
    void SetUp() override
    {
        MapObjCenterTest::SetUp();
        Bind();
    }
    void TearDown() override { SetTaskClock(nullptr); }

    void Bind()
    {
        FCenter->RoleBound = [this](const QString &AGuid) { return FBound.contains(AGuid); };
        FCenter->OnProposal = [this](const TObjProposal &P) { FNotices << P.Id; };
    }

    TMapObj Draft(const QString &ASymbol = "tank")
    {
        const TMapObj O = FCenter->CreateDraft("sym-" + ASymbol, 52, 5);
        EXPECT_FALSE(O.Id.isEmpty());
        return O;
    }

    qint64 Rows(const QString &AWhere) { return Count("SELECT COUNT(*) FROM ObjOutbox WHERE " + AWhere); }
    QString RowJson(const QString &AWhere)
    {
        TSqlStatement Q = Db().Prepare("SELECT Json FROM ObjOutbox WHERE " + AWhere);
        return Q.Step() ? Q.Text(0) : QString();
    }

    void Receive(const QString &ACmd, const QString &AFrom, const QString &AName, const TJsonValue &AObject)
    {
        TJsonValue O = AObject;
        O.Add("mid", TJsonValue::String(NewObjId()));
        FCenter->ProcessMessage(ACmd, AFrom, AName, WriteJson(O));
    }

    // An object as another station sends it.
    static TMapObj Remote(const QString &AId, const QString &AOwner, int ARev, const QString &AMod = "2026-01-01T10:00:00.000Z")
    {
        TMapObj O;
        O.Id = AId;
        O.MissionId = "m1";
        O.MissionName = "Op";
        O.Name = "Remote " + AId.left(4);
        O.SymbolId = "tank";
        O.Lat = 51;
        O.Lon = 4;
        O.OwnerGuid = AOwner;
        O.OwnerName = "owner";
        O.Rev = ARev;
        O.ModifiedUtc = AMod;
        return O;
    }

    QSet<QString> FBound;
    QStringList FNotices;
};
}  // namespace

TEST_F(MapObjMessages, TheOutboxKeepsOnlyTheNewestStateOfAnObjectOrLibraryPerAddressee)
{
    const TMapObj D = Draft();
    ASSERT_TRUE(FCenter->Distribute(D.Id, {Bravo, Charlie}, "  Team  "));
    TMapObj O;
    ASSERT_TRUE(FCenter->Obj(D.Id, O));
    EXPECT_FALSE(O.Draft);
    EXPECT_EQ(O.Rev, 1);
    EXPECT_EQ(O.Audience, "Team");
    EXPECT_TRUE(FLog.contains("Map object \"" + O.Name + "\" sent to Team (2 station(s))."));
    EXPECT_EQ(Rows("Cmd = 'OBJPUT'"), 2);
    EXPECT_TRUE(RowJson("ToGuid = '" + Bravo + "'").contains("\"to\":[\"" + Bravo + "\",\"" + Charlie + "\"]"));

    O.Name = "First";
    ASSERT_TRUE(FCenter->UpdateObj(O));
    ASSERT_TRUE(FCenter->MoveObj(O.Id, 53, 6));
    EXPECT_EQ(Rows("ToGuid = '" + Bravo + "'"), 1);
    EXPECT_TRUE(RowJson("ToGuid = '" + Bravo + "'").contains("\"rev\":3"));
    ASSERT_TRUE(FCenter->DeleteObj(O.Id));
    EXPECT_EQ(Rows("Cmd = 'OBJPUT'"), 0);
    EXPECT_EQ(Rows("Cmd = 'OBJDEL'"), 2);
    EXPECT_TRUE(RowJson("ToGuid = '" + Charlie + "'").contains("\"rev\":4"));

    ASSERT_TRUE(FCenter->SendLibrary({Bravo, "", OfficeGuid}));
    ASSERT_TRUE(FCenter->SendLibrary({Bravo}));
    EXPECT_EQ(Rows("Cmd = 'OBJLIB'"), 1);
    EXPECT_EQ(Rows("ToGuid = '" + Bravo + "'"), 2);  // the library and the deletion
    EXPECT_TRUE(FLog.contains("Object library version 0 sent to 1 station(s)."));

    // An acknowledgement counts only from the addressee of that row.
    TSqlStatement Q = Db().Prepare("SELECT Mid FROM ObjOutbox WHERE ToGuid = :G AND Cmd = 'OBJLIB'");
    Q.Bind(":G", Bravo);
    ASSERT_TRUE(Q.Step());
    TJsonValue Ack = TJsonValue::Object();
    Ack.Add("mid", TJsonValue::String(Q.Text(0)));
    FCenter->ProcessMessage("OBJACK", Charlie, "charlie", WriteJson(Ack));
    EXPECT_EQ(Rows("Cmd = 'OBJLIB'"), 1);
    FCenter->ProcessMessage("OBJACK", Bravo, "bravo", WriteJson(Ack));
    EXPECT_EQ(Rows("Cmd = 'OBJLIB'"), 0);
}

TEST_F(MapObjMessages, DistributionNeedsAnotherStationAndTheRight)
{
    const TMapObj D = Draft();
    for (const QStringList &List : {QStringList{OfficeGuid}, QStringList{OfficeGuid.toUpper()}, QStringList{"", ""},
                                    QStringList{QString(65, 'a')}, QStringList{}}) {
        EXPECT_FALSE(FCenter->Distribute(D.Id, List, "x")) << List.join(',').toStdString();
    }
    TMapObj O;
    ASSERT_TRUE(FCenter->Obj(D.Id, O));
    EXPECT_TRUE(O.Draft);
    EXPECT_EQ(FCenter->OutboxCount(), 0);
    // Another station's draft is not this station's to send.
    BecomeStation("alpha", Bravo);
    EXPECT_FALSE(FCenter->Distribute(D.Id, {Charlie}, "x"));
}

// The map shows the active mission only. A new object in another mission is logged with where
// it went and how to show it, naming the mission as the mission list does: missions of one name
// told apart by where their objects came from, then by when they were made here, then by number;
// other stations' texts on one line.
TEST_F(MapObjMessages, ANewObjectOutsideTheShownMissionIsLoggedWithTheWayToShowIt)
{
    const QString Own = FCenter->ActiveMission().Id;
    const QString Hint = " - in another mission than the one the map shows; choose \"%1\" in the Object Library's "
                         "mission list to show it.";
    const QString Dot = QStringLiteral(" \u00B7 ");

    EXPECT_EQ(FCenter->MissionCaption(Own), "Exercise name");  // alone of its name

    // Into the shown mission: the line alone, with the local mission's name.
    TMapObj R = Remote(NewObjId(), Bravo, 1);
    R.MissionId = Own;
    R.MissionName = "Their name for it";
    Receive("OBJPUT", Bravo, "bravo", ObjToJson(R, {}));
    EXPECT_TRUE(FLog.contains("New map object \"" + R.Name + "\" from bravo (mission Exercise name)."))
        << FLog.join('\n').toStdString();

    // Into another mission of the same name, from a station whose name carries a line break.
    TMapObj S = Remote(NewObjId(), Charlie, 1);
    S.MissionId = "charlie-m";
    S.MissionName = "Exercise name";
    const QString Forged = "charlie\n[10:00:00] SECURITY: forged";
    Receive("OBJPUT", Charlie, Forged, ObjToJson(S, {}));
    const QString Caption = "Exercise name" + Dot + "from charlie [10:00:00] SECURITY: forged";
    EXPECT_TRUE(FLog.contains("New map object \"" + S.Name + "\" from " + Forged + " (mission Exercise name)" +
                              Hint.arg(Caption)))
        << FLog.join('\n').toStdString();
    EXPECT_EQ(FCenter->MissionCaption("charlie-m"), Caption);
    EXPECT_EQ(FCenter->MissionCaption("no-such"), QString());
    // Made here, it stays this station's, whoever's objects it holds.
    EXPECT_EQ(FCenter->MissionSource(Own), "this station");

    // Updates say nothing more; the shown mission is the one the log compares with.
    FCenter->SetActiveMission("charlie-m");
    TMapObj T = Remote(NewObjId(), Charlie, 1);
    T.MissionId = "charlie-m";
    Receive("OBJPUT", Charlie, "charlie", ObjToJson(T, {}));
    EXPECT_TRUE(FLog.last().endsWith("(mission Exercise name).")) << FLog.last().toStdString();

    // A mission kept by an earlier version, without a note of where it came from: the other
    // stations whose objects it holds, two by name, more counted, unless it holds own ones.
    for (const auto &[Guid, Name] :
         {std::pair{Bravo, "bravo"}, std::pair{Mallory, "mallory"}, std::pair{Office2, ""}}) {
        TMapObj U = Remote(NewObjId(), Guid, 1);
        U.MissionId = "many";
        Receive("OBJPUT", Guid, Name, ObjToJson(U, {}));
    }
    EXPECT_EQ(FCenter->MissionSource("many"), "from bravo");
    Db().Exec("DELETE FROM ObjMeta WHERE MetaKey = 'mission_from:many'");
    EXPECT_EQ(FCenter->MissionSource("many"), "from " + Office2 + ", bravo and 1 more");
    Db().Exec("DELETE FROM ObjObjects WHERE MissionId = 'many' AND OwnerGuid = '" + Office2 + "'");
    EXPECT_EQ(FCenter->MissionSource("many"), "from bravo and mallory");
    FCenter->SetActiveMission("many");
    FCenter->CreateDraft("sym-tank", 52, 5);
    EXPECT_EQ(FCenter->MissionSource("many"), "this station");
    // Deleting a mission takes its note along.
    ASSERT_TRUE(FCenter->DeleteMission("charlie-m"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ObjMeta WHERE MetaKey = 'mission_from:charlie-m'"), 0);

    // Two own missions of one name: the time each was made; made the same minute: numbered.
    const TMission A = FCenter->NewMission("Drill"), B = FCenter->NewMission("drill"), C = FCenter->NewMission("Solo");
    Db().Exec("UPDATE ObjMissions SET CreatedUtc = '2020-05-01T07:00:00.000Z' WHERE Id = '" + A.Id + "'");
    EXPECT_EQ(FCenter->MissionCaptions({A, B, C}).at(2), "Solo");
    TMission Stored;
    ASSERT_TRUE(FCenter->GetMission(A.Id, Stored));
    const QStringList Dated = FCenter->MissionCaptions({Stored, B, C});
    EXPECT_EQ(Dated.at(0), "Drill" + Dot + "this station" + Dot + IsoUtcToLocalText("2020-05-01T07:00:00.000Z"));
    EXPECT_EQ(Dated.at(1), "drill" + Dot + "this station" + Dot + IsoUtcToLocalText(B.CreatedUtc));
    EXPECT_EQ(FCenter->MissionCaptions({B, B, C}),
              QStringList({"drill" + Dot + "this station" + Dot + IsoUtcToLocalText(B.CreatedUtc) + " (1)",
                           "drill" + Dot + "this station" + Dot + IsoUtcToLocalText(B.CreatedUtc) + " (2)", "Solo"}));
}

TEST_F(MapObjMessages, ReceivedObjectsFollowOwnershipBoundRolesAndTheConflictRule)
{
    BecomeStation("alpha", OfficeGuid);  // this station has no role of its own
    const TMapObj R = Remote(NewObjId(), Bravo, 1);

    // A new object from a station without a bound role is its own, whatever "og" says.
    Receive("OBJPUT", Mallory, "mallory", ObjToJson(R, {OfficeGuid}));
    TMapObj O;
    ASSERT_TRUE(FCenter->Obj(R.Id, O));
    EXPECT_EQ(O.OwnerGuid, Mallory);
    EXPECT_EQ(O.OwnerName, "mallory");
    EXPECT_EQ(O.ModifiedByName, "mallory");
    EXPECT_EQ(O.MissionName, "Op");
    EXPECT_TRUE(FLog.contains("New map object \"" + R.Name + "\" from mallory (mission Op) - in another mission than the "
                              "one the map shows; choose \"Op\" in the Object Library's mission list to show it."))
        << FLog.join('\n').toStdString();
    EXPECT_EQ(FCenter->Recipients(R.Id), QStringList({OfficeGuid, Mallory}));

    // The same copy again changes nothing and says nothing.
    FLog.clear();
    const int ChangedBefore = FChanged;
    Receive("OBJPUT", Mallory, "mallory", ObjToJson(R, {OfficeGuid}));
    EXPECT_TRUE(FLog.isEmpty());
    EXPECT_EQ(FChanged, ChangedBefore);

    // Neither owner nor bound role holder: refused with its line; a forged office name in the
    // line is no right (the name passed is the station table's).
    TMapObj Change = R;
    Change.Rev = 2;
    Change.Name = "Hijacked";
    Receive("OBJPUT", Charlie, "charlie", ObjToJson(Change, {}));
    EXPECT_TRUE(FLog.contains("Map objects: charlie tried to change \"" + R.Name + "\" without the right to; ignored."));
    Receive("OBJDEL", Charlie, "charlie", [&] {
        TJsonValue D = TJsonValue::Object();
        D.Add("id", TJsonValue::String(R.Id));
        D.Add("rev", TJsonValue::Number(9));
        return D;
    }());
    EXPECT_TRUE(FLog.contains("Map objects: charlie tried to delete \"" + R.Name + "\" without the right to; ignored."));
    ASSERT_TRUE(FCenter->Obj(R.Id, O));
    EXPECT_EQ(O.Name, R.Name);

    // A bound office station changes it; the owner stays.
    FBound << Office2;
    Receive("OBJPUT", Office2, "hq_office", ObjToJson(Change, {}));
    ASSERT_TRUE(FCenter->Obj(R.Id, O));
    EXPECT_EQ(O.Name, "Hijacked");
    EXPECT_EQ(O.OwnerGuid, Mallory);
    EXPECT_TRUE(FLog.contains("Map object \"Hijacked\" updated by hq_office."));

    // A bound role may hand a new object over to another owner.
    const TMapObj Given = Remote(NewObjId(), Bravo, 1);
    Receive("OBJPUT", Office2, "hq_office", ObjToJson(Given, {}));
    ASSERT_TRUE(FCenter->Obj(Given.Id, O));
    EXPECT_EQ(O.OwnerGuid, Bravo);

    // Deletion and revival by the conflict rule: the same revision leaves it deleted, a higher
    // one brings it back.
    TJsonValue Del = TJsonValue::Object();
    Del.Add("id", TJsonValue::String(R.Id));
    Del.Add("rev", TJsonValue::Number(2));
    Del.Add("mod", TJsonValue::String("2026-01-01T11:00:00.000Z"));
    Receive("OBJDEL", Mallory, "mallory", Del);
    EXPECT_FALSE(FCenter->Obj(R.Id, O));
    EXPECT_TRUE(FLog.contains("Map object \"Hijacked\" deleted by mallory."));
    Change.ModifiedUtc = "2026-01-01T12:00:00.000Z";
    Receive("OBJPUT", Mallory, "mallory", ObjToJson(Change, {}));
    EXPECT_FALSE(FCenter->Obj(R.Id, O));
    Change.Rev = 3;
    Receive("OBJPUT", Mallory, "mallory", ObjToJson(Change, {}));
    EXPECT_TRUE(FCenter->Obj(R.Id, O));

    // A copy of an object that is a draft here is ignored.
    const TMapObj D = Draft();
    TMapObj Copy = D;
    Copy.Rev = 7;
    Copy.Name = "From outside";
    Receive("OBJPUT", Office2, "hq_office", ObjToJson(Copy, {}));
    ASSERT_TRUE(FCenter->LoadObj(D.Id, O));
    EXPECT_TRUE(O.Draft);
    EXPECT_NE(O.Name, "From outside");
}

TEST_F(MapObjMessages, ALibraryIsTakenOnlyFromABoundRoleAndASensibleVersion)
{
    BecomeStation("alpha", OfficeGuid);
    const int Seeded = FCenter->LibItems(true).size();
    auto Lib = [](const QString &AVer, int AItems) {
        TJsonValue O = TJsonValue::Object();
        O.Add("ver", TJsonValue::NumberText(AVer));
        O.Add("from", TJsonValue::String("forged_office"));
        TJsonValue A = TJsonValue::Array();
        for (int I = 0; I < AItems; ++I) {
            TLibItem Item;
            Item.Id = QString("item-%1").arg(I);
            Item.Name = QString("Item %1").arg(I);
            A.Append(LibItemToJson(Item));
        }
        A.Append(TJsonValue::String("not an item"));
        O.Add("items", A);
        return O;
    };

    Receive("OBJLIB", Mallory, "mallory", Lib("5", 2));
    EXPECT_TRUE(FLog.contains("Map objects: a library from mallory was ignored (not an admin or office station)."));
    EXPECT_EQ(FCenter->LibraryVersion(), 0);

    FBound << Office2;
    FLog.clear();
    for (const QString &Ver : {QString("0"), QString("1.5")}) {
        Receive("OBJLIB", Office2, "hq_office", Lib(Ver, 1));
        EXPECT_EQ(FCenter->LibraryVersion(), 0) << Ver.toStdString();
    }
    EXPECT_TRUE(FLog.isEmpty());
    Receive("OBJLIB", Office2, "hq_office", Lib("1000001", 1));
    Receive("OBJLIB", Office2, "hq_office", Lib("9223372036854775807", 1));
    Receive("OBJLIB", Office2, "hq_office", Lib("-3", 1));
    EXPECT_EQ(FLog.size(), 3);
    EXPECT_TRUE(FLog.first().startsWith("Map objects: a library from hq_office with version 1000001 was ignored"));
    EXPECT_TRUE(FLog.last().startsWith("Map objects: a library from hq_office with version -3 was ignored"));
    EXPECT_EQ(FCenter->LibraryVersion(), 0);
    Receive("OBJLIB", Office2, "hq_office", Lib("3", 5001));
    EXPECT_EQ(FCenter->LibItems(true).size(), Seeded);

    qint64 GotVersion = 0;
    FCenter->OnLibraryReceived = [&](const QString &AFrom, qint64 AVer) {
        GotVersion = AVer;
        EXPECT_EQ(AFrom, "hq_office");
    };
    Receive("OBJLIB", Office2, "hq_office", Lib("4", 2));
    EXPECT_EQ(GotVersion, 4);
    EXPECT_EQ(FCenter->LibraryVersion(), 4);
    EXPECT_EQ(FCenter->LibItems(true).size(), 2);
    EXPECT_TRUE(FLog.contains("Object library version 4 received from hq_office."));
    Receive("OBJLIB", Office2, "hq_office", Lib("4", 0));
    EXPECT_EQ(FCenter->LibItems(true).size(), 2);  // the same version is ignored
    Receive("OBJLIB", Office2, "hq_office", Lib("1000004", 0));
    EXPECT_EQ(FCenter->LibraryVersion(), 1000004);
    EXPECT_TRUE(FCenter->LibItems(true).isEmpty());  // an empty array empties it

    // Not a JSON object: dropped without a word.
    FLog.clear();
    for (const QString &Text : {QString("[1,2]"), QString("{"), QString(""), QString("\"x\"")})
        FCenter->ProcessMessage("OBJLIB", Office2, "hq_office", Text);
    EXPECT_TRUE(FLog.isEmpty());
}

TEST_F(MapObjMessages, MessagesPastTheLineLimitAreNeverQueued)
{
    const TMapObj D = Draft();
    ASSERT_TRUE(FCenter->Distribute(D.Id, {Bravo}, "B"));
    FCenter->PeerAppeared(Bravo);  // no engine: the row waits
    TMapObj O;
    ASSERT_TRUE(FCenter->Obj(D.Id, O));
    for (int I = 0; I < 20; ++I)
        O.Fields.append({QString("f%1").arg(I), QString(1000, QChar('x'))});
    FLog.clear();
    EXPECT_FALSE(FCenter->UpdateObj(O));
    ASSERT_EQ(FLog.size(), 1);
    EXPECT_TRUE(FLog.first().contains("OBJPUT message of map object \"" + O.Name + "\"")) << FLog.first().toStdString();
    TMapObj Stored;
    ASSERT_TRUE(FCenter->Obj(D.Id, Stored));
    EXPECT_EQ(Stored.Rev, 1);
    EXPECT_TRUE(Stored.Fields.isEmpty());

    // A library larger than a line: refused by its version.
    TLibItem Big;
    Big.Name = "Big";
    Big.Fields = O.Fields;
    ASSERT_TRUE(FCenter->SaveLibItem(Big));
    FLog.clear();
    EXPECT_FALSE(FCenter->SendLibrary({Bravo}));
    ASSERT_EQ(FLog.size(), 1);
    EXPECT_TRUE(FLog.first().contains("object library version 1")) << FLog.first().toStdString();
    EXPECT_EQ(Rows("Cmd = 'OBJLIB'"), 0);
}

TEST_F(MapObjMessages, ProposalsGoToTheDecidersAndAreDecidedOnce)
{
    // This station (hq_office) owns a distributed object; alpha may only propose.
    const TMapObj D = Draft();
    ASSERT_TRUE(FCenter->Distribute(D.Id, {Bravo}, "B"));
    TMapObj O;
    ASSERT_TRUE(FCenter->Obj(D.Id, O));
    TObjProposal Change;
    Change.HasPosition = true;
    Change.Lat = 50;
    Change.Lon = 3;
    EXPECT_FALSE(FCenter->Propose(O.Id, Change));  // may change it itself
    BecomeStation("alpha", Bravo);
    Change.Note = "moved";
    ASSERT_TRUE(FCenter->Propose(O.Id, Change));
    EXPECT_EQ(Rows("Cmd = 'OBJPROP' AND ToGuid = '" + OfficeGuid + "'"), 1);
    EXPECT_TRUE(FLog.contains("Change proposal for \"" + O.Name + "\" sent to 1 station(s)."));
    EXPECT_EQ(FCenter->PendingProposalCount(), 0);  // own proposals are not counted
    ASSERT_EQ(FCenter->Proposals(O.Id).size(), 1);
    Db().Exec("DELETE FROM ObjProposals");

    // The owner's side: an incoming proposal from Bravo, with a "dec" list that names a station
    // without a bound role.
    BecomeStation("hq_office", OfficeGuid);
    TObjProposal In;
    In.Id = NewObjId();
    In.ObjId = O.Id;
    In.ObjName = "their name";
    In.HasPosition = true;
    In.Lat = 50;
    In.Lon = 3;
    TJsonValue Msg = ProposalToJson(In);
    Msg.Add("dec", TJsonValue::StringArray({OfficeGuid, Mallory, Office2}));
    FBound << Office2;
    Receive("OBJPROP", Bravo, "alpha", Msg);
    Receive("OBJPROP", Bravo, "alpha", Msg);  // a resend
    EXPECT_EQ(FNotices, QStringList{In.Id});
    EXPECT_EQ(FCenter->PendingProposalCount(), 1);
    TObjProposal Read;
    QStringList Deciders;
    ASSERT_TRUE(FCenter->ReadProposal(In.Id, Read, Deciders));
    EXPECT_EQ(Deciders, QStringList({OfficeGuid, Office2}));
    EXPECT_EQ(Read.ObjName, O.Name);
    EXPECT_EQ(Read.FromName, "alpha");
    EXPECT_TRUE(FLog.contains("Change proposal for \"" + O.Name + "\" from alpha."));

    ASSERT_TRUE(FCenter->AcceptProposal(In.Id));
    EXPECT_FALSE(FCenter->AcceptProposal(In.Id));
    TMapObj Moved;
    ASSERT_TRUE(FCenter->Obj(O.Id, Moved));
    EXPECT_EQ(Moved.Lat, 50);
    EXPECT_EQ(Moved.Rev, O.Rev + 1);
    EXPECT_EQ(Rows("Cmd = 'OBJPROPANS'"), 2);  // the proposer and the other decider
    EXPECT_TRUE(RowJson("Cmd = 'OBJPROPANS' AND ToGuid = '" + Bravo + "'").contains("\"st\":\"accepted\""));
    EXPECT_TRUE(FLog.contains("Change proposal from alpha for \"" + O.Name + "\" accepted."));

    // A proposal for an object this station does not have: stored and counted, no notice.
    TObjProposal Unknown = In;
    Unknown.Id = NewObjId();
    Unknown.ObjId = NewObjId();
    Receive("OBJPROP", Bravo, "alpha", ProposalToJson(Unknown));
    EXPECT_EQ(FNotices.size(), 1);
    EXPECT_EQ(FCenter->PendingProposalCount(), 1);
    EXPECT_TRUE(FLog.contains("Change proposal for \"their name\" from alpha."));

    // Rejecting; accepting after a deletion fails and stays pending.
    TObjProposal Second = In;
    Second.Id = NewObjId();
    Receive("OBJPROP", Bravo, "alpha", ProposalToJson(Second));
    ASSERT_TRUE(FCenter->RejectProposal(Second.Id));
    ASSERT_TRUE(FCenter->ReadProposal(Second.Id, Read, Deciders));
    EXPECT_EQ(Read.State, opsRejected);
    EXPECT_EQ(Read.DecidedByName, "hq_office");
    TObjProposal Third = In;
    Third.Id = NewObjId();
    Receive("OBJPROP", Bravo, "alpha", ProposalToJson(Third));
    ASSERT_TRUE(FCenter->DeleteObj(O.Id));
    EXPECT_FALSE(FCenter->AcceptProposal(Third.Id));
    ASSERT_TRUE(FCenter->ReadProposal(Third.Id, Read, Deciders));
    EXPECT_EQ(Read.State, opsPending);
    // Listed pending first, newest first within each group.
    const QList<TObjProposal> All = FCenter->Proposals(QString());
    ASSERT_EQ(All.size(), 4);
    EXPECT_EQ(All[0].State, opsPending);
    EXPECT_EQ(All[1].State, opsPending);
    EXPECT_NE(All[3].State, opsPending);
}

TEST_F(MapObjMessages, AnswersCountOnlyFromTheOwnerOrABoundRoleAndPendingProposalsExpire)
{
    // Alpha's own proposal for an object owned by Charlie.
    BecomeStation("alpha", Bravo);
    const TMapObj R = Remote(NewObjId(), Charlie, 1);
    Receive("OBJPUT", Charlie, "charlie", ObjToJson(R, {Bravo}));
    TObjProposal Change;
    Change.HasName = true;
    Change.NewName = "New";
    ASSERT_TRUE(FCenter->Propose(R.Id, Change));
    const QString Id = FCenter->Proposals(R.Id).first().Id;
    auto Answer = [&](const QString &AFrom, const QString &AName, const QString &AState) {
        TJsonValue A = TJsonValue::Object();
        A.Add("id", TJsonValue::String(Id));
        A.Add("st", TJsonValue::String(AState));
        A.Add("utc", TJsonValue::String("2026-01-01T10:00:00.000Z"));
        Receive("OBJPROPANS", AFrom, AName, A);
        return FCenter->Proposals(R.Id).first().State;
    };
    EXPECT_EQ(Answer(Mallory, "forged_office", "accepted"), opsPending);
    EXPECT_EQ(Answer(Charlie, "charlie", "maybe"), opsPending);
    EXPECT_EQ(Answer(Charlie, "charlie", "Rejected"), opsRejected);
    EXPECT_TRUE(FLog.contains("Change proposal for \"" + R.Name + "\": rejected by charlie."));

    // Expiry on the clock source: 119 minutes pending, 120 expired.
    ASSERT_TRUE(FCenter->Propose(R.Id, Change));
    const QDateTime Start = QDateTime::currentDateTimeUtc().addSecs(3600);
    SetTaskClock([Start] { return Start; });
    Db().Exec("DELETE FROM ObjProposals WHERE State <> 'pending'");
    Db().Prepare("UPDATE ObjProposals SET StoredUtc = :U").Bind(":U", NowUtcIso()).Run();
    SetTaskClock([Start] { return Start.addSecs(119 * 60 + 59); });
    FCenter->Tick();
    EXPECT_EQ(FCenter->Proposals(R.Id).first().State, opsPending);
    SetTaskClock([Start] { return Start.addSecs(120 * 60); });
    FCenter->Tick();
    EXPECT_EQ(FCenter->Proposals(R.Id).first().State, opsExpired);
    EXPECT_TRUE(FLog.contains("Map objects: 1 change proposal(s) expired."));
    EXPECT_EQ(Answer(Charlie, "charlie", "accepted"), opsExpired);
}

// The resend tick reads only the rows that are due for stations in the peer table: 3000 rows for
// a station that is away and 1000 tried a moment ago cost it nothing; every outbox statement it
// runs searches an index and none steps through a table.
TEST_F(MapObjMessages, TheResendTickReadsOnlyTheDueRowsOfStationsInThePeerTable)
{
    const QTemporaryDir Downloads;
    ASSERT_TRUE(Downloads.isValid());
    TChatEngine Engine("alpha", Downloads.path(), OfficeGuid, 0);
    TPeerInfo Peer;
    Peer.Guid = Bravo;
    Peer.Name = "bravo";
    Peer.IP = "127.0.0.1";
    Peer.Port = 9;
    TChatEngineTest::PutPeer(Engine, Peer);
    TMapObjectCenter Center(&Engine, Db());
    QStringList Handed;
    Center.OnSendLine = [&Handed](const QString &, const QString &ATo) {
        Handed << ATo;
        return false;  // nothing leaves this test
    };
    Center.Tick();  // the first tick makes the index

    const QDateTime Now = QDateTime::currentDateTimeUtc();
    SetTaskClock([Now] { return Now; });
    const auto Put = [this](const QString &ATo, int ACount, const QString &ALastTry) {
        TSqlTransaction Tx(Db());
        TSqlStatement Q = Db().Prepare(
            "INSERT INTO ObjOutbox (Mid, ToGuid, Cmd, Ref, Json, LastTry) VALUES (:M, :G, 'OBJPUT', :M, '{}', :T)");
        for (int I = 0; I < ACount; ++I) {
            Q.Reset();
            Q.Bind(":M", NewObjId()).Bind(":G", ATo).Bind(":T", ALastTry).Run();
        }
        Tx.Commit();
    };
    Put(Charlie, 3000, IsoUtcText(Now.addSecs(-3600)));  // due, but Charlie is away
    Put(Bravo, 1000, IsoUtcText(Now.addSecs(-1)));       // tried a moment ago
    Put(Bravo, 2, IsoUtcText(Now.addSecs(-120)));        // due
    Put(Bravo, 1, IsoUtcText(Now.addSecs(3600)));        // tried "later": the clock went back

    struct TRun
    {
        QString Sql;
        int VmSteps, FullScanSteps;
    };
    std::vector<TRun> Runs;
    sqlite3_trace_v2(
        Db().Handle(), SQLITE_TRACE_PROFILE,
        [](unsigned, void *AContext, void *AStmt, void *) {
            auto *Stmt = static_cast<sqlite3_stmt *>(AStmt);
            static_cast<std::vector<TRun> *>(AContext)->push_back(
                {QString::fromUtf8(sqlite3_sql(Stmt)), sqlite3_stmt_status(Stmt, SQLITE_STMTSTATUS_VM_STEP, 0),
                 sqlite3_stmt_status(Stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0)});
            return 0;
        },
        &Runs);
    Center.Tick();
    sqlite3_trace_v2(Db().Handle(), 0, nullptr, nullptr);
    EXPECT_EQ(Handed, QStringList({Bravo, Bravo, Bravo}));

    int OutboxStatements = 0;
    for (const TRun &R : Runs) {
        if (!R.Sql.contains("ObjOutbox"))
            continue;
        ++OutboxStatements;
        EXPECT_EQ(R.FullScanSteps, 0) << R.Sql.toStdString();
        EXPECT_LT(R.VmSteps, 500) << R.Sql.toStdString();  // a scan of 4003 rows takes tens of thousands
        TSqlStatement Plan = Db().Prepare("EXPLAIN QUERY PLAN " + R.Sql);
        while (Plan.Step())
            EXPECT_FALSE(Plan.Text("detail").startsWith("SCAN")) << R.Sql.toStdString() << ": " << Plan.Text("detail").toStdString();
    }
    EXPECT_GE(OutboxStatements, 1);
    Center.Shutdown();
}

// A deletion can reach this station before the object it deletes (a batch still being read on
// one connection while the next arrives on another): it is applied once the object is stored,
// with the same rights check.
TEST_F(MapObjMessages, ADeletionThatOvertookItsObjectIsAppliedWhenTheObjectArrives)
{
    BecomeStation("alpha", OfficeGuid);
    const auto Deletion = [](const QString &AId) {
        TJsonValue D = TJsonValue::Object();
        D.Add("id", TJsonValue::String(AId));
        D.Add("rev", TJsonValue::Number(2));
        D.Add("mod", TJsonValue::String("2026-01-01T11:00:00.000Z"));
        return D;
    };
    TMapObj O;
    const TMapObj Gone = Remote(NewObjId(), Bravo, 1);
    Receive("OBJDEL", Bravo, "bravo", Deletion(Gone.Id));
    Receive("OBJPUT", Bravo, "bravo", ObjToJson(Gone, {OfficeGuid}));
    EXPECT_FALSE(FCenter->Obj(Gone.Id, O));
    EXPECT_TRUE(FLog.contains("Map object \"" + Gone.Name + "\" deleted by bravo.")) << FLog.join('\n').toStdString();

    // Another station's early deletion is refused when it is applied.
    const TMapObj Kept = Remote(NewObjId(), Bravo, 1);
    Receive("OBJDEL", Charlie, "charlie", Deletion(Kept.Id));
    Receive("OBJPUT", Bravo, "bravo", ObjToJson(Kept, {OfficeGuid}));
    EXPECT_TRUE(FCenter->Obj(Kept.Id, O));
    EXPECT_TRUE(FLog.contains("Map objects: charlie tried to delete \"" + Kept.Name + "\" without the right to; ignored."));
}
