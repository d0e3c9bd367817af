// Map objects between real stations (kelvor-station processes in lab hosts, the map-object tick
// shortened to 0.5 s and the resend age to 2 s): distribution to an online and an offline
// station, the outbox keeping only the newest state, refusals by right, office roles bound to
// the first office station and to the operator's yes, libraries, and proposals decided and
// expired on every station.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QString Guid(int N)
{
    return QString("{7A5C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

QString Compact(const QJsonObject &AObject)
{
    return QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact));
}

class MapObjStations : public ConversationStations
{
protected:
    static void Fast(TStationSetup &ASetup)
    {
        ASetup.Timings.append({"obj-tick-ms", 500});
        ASetup.Timings.append({"obj-retry-sec", 2});
    }

    TStationProcess *StartLater(const QString &ALabel, const QString &AName, const QString &AGuid, int AHost)
    {
        TStationSetup Setup;
        Setup.Guid = AGuid;
        Setup.Name = AName;
        Setup.AnnounceSec = 2;
        Fast(Setup);
        return StartStation(ALabel, Setup, AHost);
    }

    static QJsonObject Ask(TStationProcess &AStation, const QString &ACommand, const char *AAnswer)
    {
        QJsonObject Reply;
        Run(AStation, ACommand, AAnswer, &Reply);
        return Reply;
    }
    static bool Ok(TStationProcess &AStation, const QString &ACommand)
    {
        return Ask(AStation, ACommand, "obj").value("ok").toBool();
    }
    static QString NewObj(TStationProcess &AStation, const QString &AName)
    {
        return Ask(AStation, "obj-new tank 52 5 " + TStationProcess::Arg(AName), "obj").value("id").toString();
    }
    // The outbox rows of one addressee.
    static QStringList OutboxTo(TStationProcess &AStation, const QString &AGuid)
    {
        QStringList Cmds;
        for (const QJsonValue &R : Ask(AStation, "obj-outbox", "outbox").value("rows").toArray())
            if (R.toObject().value("to").toString() == AGuid)
                Cmds << R.toObject().value("cmd").toString();
        return Cmds;
    }
    static QJsonObject Get(TStationProcess &AStation, const QString &AId) { return Ask(AStation, "obj-get " + AId, "objGet"); }
    static bool WaitUntil(const std::function<bool()> &APred, int ATimeoutMs = 15000)
    {
        const qint64 End = TStationProcess::Now() + ATimeoutMs;
        while (!APred()) {
            if (TStationProcess::Now() > End)
                return false;
            TStationProcess::Pump(250);
        }
        return true;
    }
    static auto Event(const char *AName, const QString &AId)
    {
        return [AName, AId](const QJsonObject &E) { return IsEvent(E, AName) && E.value("id").toString() == AId; };
    }
    static QJsonObject Proposal(TStationProcess &AStation, const QString &AId)
    {
        for (const QJsonValue &P : Ask(AStation, "obj-proposals", "proposals").value("list").toArray())
            if (P.toObject().value("id").toString() == AId)
                return P.toObject();
        return {};
    }
};

}  // namespace

TEST_F(MapObjStations, ObjectsReachOnlineAndLaterStationsAndTheOutboxKeepsTheNewestState)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = Guid(101), B = Guid(102), C = Guid(103);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B}, [](int, TStationSetup &S) { Fast(S); });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    // A draft to Bert (online) and Carl (offline).
    const QString First = NewObj(Anna, "Leopard");
    int FromB = Bert.EventCount();
    ASSERT_TRUE(Ok(Anna, "obj-send " + First + " " + B + "," + C));
    ASSERT_TRUE(Bert.WaitFor(Event("objReceived", First), 15000, nullptr, FromB));
    EXPECT_TRUE(Bert.WaitFor(LogContains("New map object \"Leopard\" from Anna (mission Exercise name) - in another "
                                         "mission"),
                             5000, nullptr, FromB));
    QJsonObject AtBert = Get(Bert, First);
    EXPECT_EQ(AtBert.value("ownerGuid").toString(), A);
    EXPECT_EQ(AtBert.value("rev").toInt(), 1);
    EXPECT_TRUE(WaitUntil([&] { return OutboxTo(Anna, B).isEmpty(); }));
    EXPECT_EQ(OutboxTo(Anna, C), QStringList{"OBJPUT"});

    // A second object changed twice while Carl is away: one OBJPUT row for him; deleted: one OBJDEL.
    const QString Second = NewObj(Anna, "Marder");
    ASSERT_TRUE(Ok(Anna, "obj-send " + Second + " " + B + "," + C));
    ASSERT_TRUE(Ok(Anna, "obj-rename " + Second + " Marder 1"));
    ASSERT_TRUE(Ok(Anna, "obj-move " + Second + " 52.5 5.5"));
    EXPECT_EQ(OutboxTo(Anna, C), QStringList({"OBJPUT", "OBJPUT"}));  // one per object
    EXPECT_TRUE(WaitUntil([&] { return Get(Bert, Second).value("rev").toInt() == 3; }));
    ASSERT_TRUE(Ok(Anna, "obj-del " + Second));
    EXPECT_EQ(OutboxTo(Anna, C), QStringList({"OBJDEL", "OBJPUT"}));
    EXPECT_TRUE(WaitUntil([&] { return Get(Bert, Second).value("deleted").toBool(); }));
    EXPECT_TRUE(Bert.WaitFor(LogContains("Map object \"Marder 1\" deleted by Anna."), 5000));

    // Bert may not change Anna's object: refused here, and refused at Anna when forced onto the
    // wire under a forged office name.
    EXPECT_FALSE(Ok(Bert, "obj-rename " + First + " Mine"));
    int FromA = Anna.EventCount();
    const QJsonObject Forged{{"id", First}, {"mis", "m"}, {"n", "Hijacked"}, {"lat", 1}, {"lon", 1},
                             {"rev", 99},   {"og", B},    {"mid", "forged-1"}};
    ASSERT_TRUE(Run(Bert, "task-line " + A + " OBJPUT Hq\\s_office " + Compact(Forged)));
    EXPECT_TRUE(Anna.WaitFor(LogContains("Map objects: Bert tried to change \"Leopard\" without the right to; ignored."),
                             15000, nullptr, FromA));
    EXPECT_EQ(Get(Anna, First).value("name").toString(), "Leopard");
    // A new object from Bert is Bert's, whatever "og" says; an unreadable payload is a security line.
    const QJsonObject Foreign{{"id", "bert-object-1"}, {"mis", "m"}, {"n", "Bert's"}, {"lat", 1}, {"lon", 1},
                              {"rev", 1}, {"og", A}, {"mid", "foreign-1"}};
    ASSERT_TRUE(Run(Bert, "task-line " + A + " OBJPUT - " + Compact(Foreign)));
    EXPECT_TRUE(WaitUntil([&] { return Get(Anna, "bert-object-1").value("ownerGuid").toString() == B; }));
    ASSERT_TRUE(Run(Bert, "raw " + A + " OBJPUT\t" + B + "\t\t\tbm90IHNlYWxlZA=="));
    EXPECT_TRUE(Anna.WaitFor(LogContains("SECURITY: a map object message from Bert could not be opened and was ignored."),
                             15000, nullptr, FromA));
    // A command word in other letters is not the map objects': it is dropped, while the object
    // sent right after it in the right letters arrives.
    const QJsonObject Lower{{"id", "bert-object-2"}, {"mis", "m"}, {"n", "Lower"}, {"lat", 1}, {"lon", 1},
                            {"rev", 1}, {"mid", "lower-1"}};
    const QJsonObject After{{"id", "bert-object-3"}, {"mis", "m"}, {"n", "After"}, {"lat", 1}, {"lon", 1},
                            {"rev", 1}, {"mid", "after-1"}};
    ASSERT_TRUE(Run(Bert, "task-line " + A + " objput - " + Compact(Lower)));
    ASSERT_TRUE(Run(Bert, "task-line " + A + " OBJPUT - " + Compact(After)));
    EXPECT_TRUE(WaitUntil([&] { return Get(Anna, "bert-object-3").value("ownerGuid").toString() == B; }));
    EXPECT_FALSE(Get(Anna, "bert-object-2").value("found").toBool());

    // Carl comes online and gets what waited for him, at once.
    TStationProcess *CarlP = StartLater("carl", "Carl", C, 2);
    ASSERT_NE(CarlP, nullptr);
    TStationProcess &Carl = *CarlP;
    ASSERT_TRUE(Carl.WaitFor(Event("objReceived", First), 30000));
    EXPECT_TRUE(WaitUntil([&] { return OutboxTo(Anna, C).isEmpty(); }));
    EXPECT_FALSE(Get(Carl, Second).value("found").toBool());  // a deletion of an object it never had
    QJsonObject AtCarl = Get(Carl, First);
    EXPECT_EQ(AtCarl.value("recipients").toArray().size(), 3);  // Bert, Carl and the owner
}

// Every station makes its own mission "Exercise name", so an object Anna places reaches Bert and
// Carl in a mission of that name that is not the one their maps show. The map keeps to the
// active mission; the log line says where the object went and how to show it, and the mission
// list tells the two missions apart.
TEST_F(MapObjStations, AReceivedObjectInAnotherMissionIsFoundThroughTheMissionList)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = Guid(141), B = Guid(142), C = Guid(143);
    const auto Stations =
        StartNamedStations({"anna", "bert", "carl"}, {A, B, C}, [](int, TStationSetup &S) { Fast(S); });
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    const QString Id = NewObj(Anna, "Leopard");
    const int FromB = Bert.EventCount(), FromC = Carl.EventCount();
    ASSERT_TRUE(Ok(Anna, "obj-send " + Id + " everyone"));
    for (TStationProcess *S : {&Bert, &Carl}) {
        SCOPED_TRACE(S->Label().toStdString());
        EXPECT_TRUE(S->WaitFor(LogContains("New map object \"Leopard\" from Anna (mission Exercise name) - in another "
                                           "mission than the one the map shows; choose \"Exercise name \u00B7 from "
                                           "Anna\" in the Object Library's mission list to show it."),
                               15000, nullptr, S == &Bert ? FromB : FromC));
        // The map shows the station's own mission, without the object.
        EXPECT_TRUE(Ask(*S, "obj-list", "objects").value("objects").toArray().isEmpty());
        // The list names both missions "Exercise name", told apart by where their objects come from.
        const QJsonArray Missions = Ask(*S, "obj-missions", "missions").value("missions").toArray();
        QStringList Captions;
        QString Annas;
        for (const QJsonValue &M : Missions) {
            Captions << M.toObject().value("caption").toString();
            EXPECT_EQ(M.toObject().value("name").toString(), "Exercise name");
            if (Captions.last().endsWith("from Anna"))
                Annas = M.toObject().value("id").toString();
        }
        EXPECT_EQ(Captions, QStringList({"Exercise name \u00B7 this station", "Exercise name \u00B7 from Anna"}));
        // Choosing Anna's mission shows the object.
        ASSERT_TRUE(Ok(*S, "obj-mission-use " + Annas));
        const QJsonArray Shown = Ask(*S, "obj-list", "objects").value("objects").toArray();
        ASSERT_EQ(Shown.size(), 1);
        EXPECT_EQ(Shown.at(0).toObject().value("id").toString(), Id);
    }
    // Anna's next object lands in the mission Bert's map shows now: the line without the hint.
    const QString Next = NewObj(Anna, "Marder");
    const int Again = Bert.EventCount();
    ASSERT_TRUE(Ok(Anna, "obj-send " + Next + " " + B));
    EXPECT_TRUE(
        Bert.WaitFor(LogContains("New map object \"Marder\" from Anna (mission Exercise name)."), 15000, nullptr, Again));
}

TEST_F(MapObjStations, OfficeRolesAreBoundToTheFirstOfficeStationAndToTheOperatorsYes)
{
    NEW_LAB_OR_SKIP(3);
    const QString H = Guid(201), A = Guid(202), T = Guid(203);
    const auto Stations = StartNamedStations({"hq_office", "anna"}, {H, A}, [](int, TStationSetup &S) { Fast(S); });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Hq = *Stations[0], &Anna = *Stations[1];
    EXPECT_TRUE(Anna.WaitFor(LogContains("\"Hq_office\" holds the office role of its network"), 15000));

    // The first office station's library replaces Anna's.
    ASSERT_TRUE(Ok(Hq, "obj-lib-item Radar"));
    int FromA = Anna.EventCount();
    ASSERT_TRUE(Ok(Hq, "obj-lib-send " + A));
    ASSERT_TRUE(Anna.WaitFor([](const QJsonObject &E) { return IsEvent(E, "objLibraryReceived"); }, 15000, nullptr, FromA));
    EXPECT_EQ(Ask(Anna, "obj-lib", "library").value("version").toInt(), 1);
    EXPECT_EQ(Ask(Anna, "obj-lib", "library").value("items").toArray().size(), 61);
    // Anna is no office: her library is refused, whatever name her line carries.
    int FromH = Hq.EventCount();
    ASSERT_TRUE(Run(Anna, "task-line " + H + " OBJLIB Anna_office {\"ver\":9,\"items\":[],\"mid\":\"m1\"}"));
    EXPECT_TRUE(Hq.WaitFor(LogContains("Map objects: a library from Anna was ignored (not an admin or office station)."),
                           15000, nullptr, FromH));
    // An absurd version from the office is ignored; the next version with no items empties it.
    ASSERT_TRUE(Run(Hq, "task-line " + A + " OBJLIB - {\"ver\":9000000,\"items\":[],\"mid\":\"m2\"}"));
    EXPECT_TRUE(Anna.WaitFor(LogContains("with version 9000000 was ignored"), 15000, nullptr, FromA));
    ASSERT_TRUE(Run(Hq, "task-line " + A + " OBJLIB - {\"ver\":1,\"items\":[],\"mid\":\"m3\"}"));  // same version
    ASSERT_TRUE(Run(Hq, "task-line " + A + " OBJLIB - {\"ver\":2,\"items\":[],\"mid\":\"m4\"}"));
    EXPECT_TRUE(WaitUntil([&] { return Ask(Anna, "obj-lib", "library").value("version").toInt() == 2; }));
    EXPECT_TRUE(Ask(Anna, "obj-lib", "library").value("items").toArray().isEmpty());

    // A second office station waits for the operator's yes.
    FromA = Anna.EventCount();
    TStationProcess *TwoP = StartLater("two", "Two_office", T, 2);
    ASSERT_NE(TwoP, nullptr);
    TStationProcess &Two = *TwoP;
    QJsonObject Question;
    ASSERT_TRUE(Anna.WaitFor(
        [](const QJsonObject &E) {
            return IsEvent(E, "question") && E.value("kind") == "admin" && E.value("text").toString().contains("Two_office");
        },
        30000, &Question, FromA));
    EXPECT_TRUE(Question.value("text").toString().contains("an office station"));
    ASSERT_TRUE(Ok(Two, "obj-lib-item A"));
    ASSERT_TRUE(Ok(Two, "obj-lib-item B"));
    ASSERT_TRUE(Ok(Two, "obj-lib-item C"));
    ASSERT_TRUE(Ok(Two, "obj-lib-send " + A));
    EXPECT_TRUE(Anna.WaitFor(LogContains("Map objects: a library from Two_office was ignored"), 15000, nullptr, FromA));
    ASSERT_TRUE(Run(Anna, "answer " + QString::number(Question.value("id").toInt()) + " yes", "answered"));
    FromA = Anna.EventCount();
    ASSERT_TRUE(Ok(Two, "obj-lib-send " + A));
    EXPECT_TRUE(Anna.WaitFor(LogContains("Object library version 3 received from Two_office."), 15000, nullptr, FromA));
}

TEST_F(MapObjStations, ProposalsAreDecidedByTheOwnerOrTheOfficeAndExpireEverywhere)
{
    NEW_LAB_OR_SKIP(3);
    const QString H = Guid(301), A = Guid(302), B = Guid(303);
    const auto Stations =
        StartNamedStations({"hq_office", "anna", "bert"}, {H, A, B}, [](int, TStationSetup &S) { Fast(S); });
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Hq = *Stations[0], &Anna = *Stations[1], &Bert = *Stations[2];
    for (TStationProcess *S : {&Anna, &Bert})
        ASSERT_TRUE(S->WaitFor(LogContains("\"Hq_office\" holds the office role of its network"), 15000));

    const QString Id = NewObj(Anna, "Post");
    ASSERT_TRUE(Ok(Anna, "obj-send " + Id + " " + B + "," + H));
    ASSERT_TRUE(WaitUntil([&] { return Get(Bert, Id).value("found").toBool() && Get(Hq, Id).value("found").toBool(); }));

    // Bert proposes a move; the owner and the office are asked.
    int FromA = Anna.EventCount(), FromH = Hq.EventCount();
    const QJsonObject Made = Ask(Bert, "obj-propose " + Id + " 53 6 closer\\sto\\sthe\\sbridge", "obj");
    ASSERT_TRUE(Made.value("ok").toBool());
    const QString P = Made.value("id").toString();
    EXPECT_TRUE(Bert.WaitFor(LogContains("Change proposal for \"Post\" sent to 2 station(s)."), 5000));
    ASSERT_TRUE(Anna.WaitFor(Event("objProposal", P), 15000, nullptr, FromA));
    ASSERT_TRUE(Hq.WaitFor(Event("objProposal", P), 15000, nullptr, FromH));
    EXPECT_EQ(Proposal(Hq, P).value("deciders").toArray().size(), 2);

    // The office accepts: the object moves everywhere, the proposal is accepted everywhere.
    ASSERT_TRUE(Ok(Hq, "obj-accept " + P));
    EXPECT_FALSE(Ok(Hq, "obj-accept " + P));
    for (TStationProcess *S : {&Anna, &Bert, &Hq}) {
        EXPECT_TRUE(WaitUntil([&] { return Get(*S, Id).value("lat").toDouble() == 53; })) << S->Label().toStdString();
        EXPECT_TRUE(WaitUntil([&] { return Proposal(*S, P).value("state").toString() == "accepted"; }))
            << S->Label().toStdString();
    }
    EXPECT_EQ(Get(Anna, Id).value("rev").toInt(), 2);
    EXPECT_TRUE(Bert.WaitFor(LogContains("Change proposal for \"Post\": accepted by Hq_office."), 5000));
    // Anna's own rejection comes too late: it is no longer pending there.
    EXPECT_FALSE(Ok(Anna, "obj-reject " + P));

    // A second proposal nobody decides: pending at 119 minutes, expired at 120, on every station.
    const QJsonObject Again = Ask(Bert, "obj-propose " + Id + " 54 6 -", "obj");
    ASSERT_TRUE(Again.value("ok").toBool());
    const QString P2 = Again.value("id").toString();
    ASSERT_TRUE(WaitUntil([&] { return !Proposal(Anna, P2).isEmpty() && !Proposal(Hq, P2).isEmpty(); }));
    for (TStationProcess *S : {&Anna, &Bert, &Hq}) {
        Ask(*S, "obj-clock-shift 119", "objClock");
        Ask(*S, "obj-tick", "objTick");
        EXPECT_EQ(Proposal(*S, P2).value("state").toString(), "pending") << S->Label().toStdString();
    }
    for (TStationProcess *S : {&Anna, &Bert, &Hq}) {
        Ask(*S, "obj-clock-shift 120", "objClock");
        EXPECT_TRUE(WaitUntil([&] { return Proposal(*S, P2).value("state").toString() == "expired"; }))
            << S->Label().toStdString();
    }
}

TEST_F(MapObjStations, ASilentStationGetsTheMessageAgainAfterEachResendAgeAndStoresItOnce)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = Guid(401), B = Guid(402);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B}, [](int, TStationSetup &S) { Fast(S); });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    ASSERT_TRUE(Run(Bert, "obj-hold OBJACK 3", "objHold"));

    const QString Id = NewObj(Anna, "Quiet");
    const int FromA = Anna.EventCount(), FromB = Bert.EventCount();
    ASSERT_TRUE(Ok(Anna, "obj-send " + Id + " " + B));
    EXPECT_TRUE(WaitUntil([&] { return OutboxTo(Anna, B).isEmpty(); }, 30000));
    QList<qint64> Sent;
    for (int I = FromA; I < Anna.EventCount(); ++I) {
        const QJsonObject &E = Anna.Events().at(I);
        if (IsEvent(E, "objLine") && E.value("cmd") == "OBJPUT" && E.value("to") == B)
            Sent << Anna.EventTime(I);
    }
    // The first send and one for each lost acknowledgement, each resend not before the 2 s
    // resend age (a station that reappears would get its rows at once: at most one more).
    ASSERT_GE(Sent.size(), 4);
    EXPECT_LE(Sent.size(), 5);
    EXPECT_GE(Sent.last() - Sent.first(), 3 * 1500);
    int Received = 0;
    for (int I = FromB; I < Bert.EventCount(); ++I)
        Received += IsEvent(Bert.Events().at(I), "objReceived") ? 1 : 0;
    EXPECT_EQ(Received, 1);
}

// A backlog larger than one connection carries: 700 objects for a station that is away reach it
// when it appears, and every row leaves the outbox by its acknowledgement.
TEST_F(MapObjStations, ABacklogOfManyRowsReachesAStationThatAppearsAndLeavesTheOutbox)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = Guid(501), B = Guid(502);
    TStationProcess *AnnaP = StartLater("anna", "Anna", A, 0);
    ASSERT_NE(AnnaP, nullptr);
    TStationProcess &Anna = *AnnaP;
    const int Count = 700;
    QJsonObject Filled;
    ASSERT_TRUE(Anna.Ask(QString("obj-fill %1 %2").arg(Count).arg(B), "objFill", Filled, 120000));
    EXPECT_EQ(Filled.value("count").toInt(), Count);
    EXPECT_EQ(OutboxTo(Anna, B).size(), Count);

    TStationProcess *BertP = StartLater("bert", "Bert", B, 1);
    ASSERT_NE(BertP, nullptr);
    TStationProcess &Bert = *BertP;
    QSet<QString> Ids;
    ASSERT_TRUE(Bert.WaitFor(
        [&](const QJsonObject &E) {
            if (IsEvent(E, "objReceived"))
                Ids.insert(E.value("id").toString());
            return Ids.size() == Count;
        },
        120000))
        << Ids.size();
    EXPECT_TRUE(WaitUntil([&] { return OutboxTo(Anna, B).isEmpty(); }, 60000));
}
