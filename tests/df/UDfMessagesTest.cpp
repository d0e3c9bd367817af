// The DF centre's messages in process, on a chat engine that is never started, with stations of
// the test in its peer table (sealed to this process's own keys): whom the share tick and a
// station's appearance send tasks to, one DFOBS per task and station with its count and text
// budget, the outbox emptied on every tick; the owner and sender rules of received tasks and
// observations with the caps; and HandleCommand's words, fields, opening and SECURITY window.

#include "df/UDfCenter.h"
#include "df/UDfSolver.h"

#include "net/UChatCore.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UJson.h"
#include "net/UPeerConnection.h"
#include "net/UPeerTrust.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WireCapture.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const QString Own = "{DF000000-0000-4000-8000-000000000000}";
const QString P1 = "{DF000000-0000-4000-8000-000000000001}";  // DF, keys
const QString P2 = "{DF000000-0000-4000-8000-000000000002}";  // DF, no keys yet
const QString P3 = "{DF000000-0000-4000-8000-000000000003}";  // no DF
const QString P4 = "{DF000000-0000-4000-8000-000000000004}";  // DF, offline
const QString P5 = "{DF000000-0000-4000-8000-000000000005}";  // DF, keys, not listed at first
const QString P6 = "{DF000000-0000-4000-8000-000000000006}";  // DF, keys, not listed at first

struct TSent
{
    QString Cmd, To, Json;
};

TDfObservation Obs(const QString &ATask, const QString &AStation, qint64 AMs)
{
    TDfObservation O;
    O.TaskId = ATask;
    O.StationGuid = AStation;
    O.StationName = "Station";
    O.TimeMs = AMs;
    O.Lat = 52.1;
    O.Lon = 5.1;
    O.HasBearing = true;
    O.BearingDeg = 45;
    O.BearingSigmaDeg = 3;
    return O;
}

TDfTask Task(const QString &AId, bool AActive, const QString &AOwner = QString(), const QString &AOwnerName = QString())
{
    TDfTask T;
    T.Id = AId;
    T.Name = "Task " + AId.left(4);
    T.CentreHz = 145500000;
    T.BandwidthHz = 12500;
    T.Demod = ddFM;
    T.OwnerGuid = AOwner;
    T.OwnerName = AOwnerName;
    T.CreatedMs = 46000000000000;
    T.Active = AActive;
    return T;
}

class DfMessages : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { LoadProcessKeys(); }

    void SetUp() override
    {
        REQUIRE_TEST_NETNS();
        ASSERT_TRUE(IdentityLoaded());
        ASSERT_TRUE(FDir.isValid());
        UsePeerStores(FDir.path());
        Engine = std::make_unique<TChatEngine>("own", FDir.filePath("received"), Own, 0);
        AddStation(P1, "Papa One");
        AddStation(P2, "Papa Two", true, false);
        AddStation(P3, "Papa Three", false);
        AddStation(P4, "Papa Four", true, true, psOffline);
        // Timers far off: the tests run the ticks themselves.
        TDfTimings Slow;
        Slow.MeasureMs = Slow.ShareMs = Slow.SolveMs = 1 << 30;
        Slow.SecurityWindowMs = 300000;
        Centre = std::make_unique<TDfCenter>(Engine.get(), QString(), Slow);
        Centre->OnLog = [this](const QString &ALine) { Log << ALine; };
        Centre->OnSent = [this](const QString &ACmd, const QString &ATo, const QString &AJson) {
            Sent.append({ACmd, ATo, AJson});
        };
    }

    void TearDown() override
    {
        SetUtcNowSource(nullptr);
        Centre.reset();
        Engine.reset();
        UsePeerStores(QString());
    }

    void AddStation(const QString &AGuid, const QString &AName, bool ADf = true, bool AKeys = true,
                    TPresenceStatus AStatus = psOnline, int APort = 9)
    {
        // Port 9: nothing listens, what the engine writes goes nowhere.
        TPeerInfo Peer = LoopbackPeer(AGuid, AName, APort, AKeys);
        Peer.CanDF = ADf;
        Peer.Status = AStatus;
        TChatEngineTest::PutPeer(*Engine, Peer);
    }

    // P1's own engine, which knows this station, with P1's key trusted here: P1 seals for this
    // station what HandleCommand then opens.
    std::unique_ptr<TChatEngine> P1EngineKnowingThisStation()
    {
        auto P1Engine = std::make_unique<TChatEngine>("papa one", FDir.filePath("p1"), P1, 0);
        TPeerInfo Me;
        Me.Guid = Own;
        Me.Name = "own";
        Me.PublicKeyBlob = IdentityPublicBlob();
        Me.TempKeyBlob = CurrentTempPublic();
        TChatEngineTest::PutPeer(*P1Engine, Me);
        QByteArray Old;
        CheckPeerKey(P1, IdentityPublicBlob(), Old);
        return P1Engine;
    }

    // The messages of that word to that station since the last Take.
    int Count(const QString &ACmd, const QString &ATo) const
    {
        int N = 0;
        for (const TSent &S : Sent)
            N += S.Cmd == ACmd && S.To == ATo ? 1 : 0;
        return N;
    }
    void Take() { Sent.clear(); }

    static void Pump()
    {
        for (int I = 0; I < 3; ++I)
            QCoreApplication::processEvents();
    }

    QTemporaryDir FDir;
    std::unique_ptr<TChatEngine> Engine;
    std::unique_ptr<TDfCenter> Centre;
    QList<TSent> Sent;
    QStringList Log;
};

TEST_F(DfMessages, AMessageIsOneHeaderLineOfFiveFieldsSealedForItsStation)
{
    TWireCapture Wire;
    AddStation(P1, "Papa One", true, true, psOnline, Wire.Port());
    const QString Id = Centre->CreateTask("Wire", 145500000, 12500, ddFM);
    ASSERT_TRUE(WaitFor([&] { return !Wire.Streams().isEmpty(); }, 10000));
    TDfTask Sent0;
    ASSERT_TRUE(TDfCenter::ParseTaskMessage(Sent.value(0).Json, Sent0));
    EXPECT_EQ(Sent0.Id, Id);

    // The AUTH line, then the header: word, own GUID, two empty fields and the base64 of the
    // sealed JSON, nothing after it; each line ends in CR LF.
    const QList<QByteArray> Lines = Wire.Streams().first().split('\n');
    ASSERT_EQ(Lines.size(), 3) << Wire.Streams().first().constData();
    EXPECT_TRUE(Lines.at(0).startsWith("AUTH\t"));
    EXPECT_TRUE(Lines.at(1).endsWith('\r'));
    EXPECT_TRUE(Lines.at(2).isEmpty());
    const QString Header = QString::fromLatin1(Lines.at(1).chopped(1));
    const QRegularExpression Form("^DFTASK\t" + QRegularExpression::escape(Own) + "\t\t\t([A-Za-z0-9+/]+=*)$");
    const QRegularExpressionMatch Match = Form.match(Header);
    ASSERT_TRUE(Match.hasMatch()) << Header.toStdString();

    // Only P1 opens it, and it holds the task's JSON as TaskToJson writes it.
    TChatEngine P1Engine("papa one", FDir.filePath("p1"), P1, 0);
    TPeerInfo Me;
    Me.Guid = Own;
    Me.PublicKeyBlob = IdentityPublicBlob();
    Me.TempKeyBlob = CurrentTempPublic();
    TChatEngineTest::PutPeer(P1Engine, Me);
    QByteArray Old;
    CheckPeerKey(Own, IdentityPublicBlob(), Old);
    bool Ok = false;
    const QByteArray Plain = P1Engine.OpenFromPeer(Own, QByteArray::fromBase64(Match.captured(1).toLatin1()), Ok);
    ASSERT_TRUE(Ok);
    TDfTask T;
    ASSERT_TRUE(Centre->TryGetTask(Id, T));
    EXPECT_EQ(QString::fromUtf8(Plain), TaskJsonText(T));
    Engine->OpenFromPeer(Own, QByteArray::fromBase64(Match.captured(1).toLatin1()), Ok);
    EXPECT_FALSE(Ok);
}

TEST_F(DfMessages, TasksGoToEveryDfStationOnceAndAgainAtTheForcedTick)
{
    QStringList Listed = Centre->DfPeerGuids();
    std::sort(Listed.begin(), Listed.end());
    EXPECT_EQ(Listed, (QStringList{P1, P2}));  // not the one without DF, not the offline one

    const QString Id = Centre->CreateTask("Target", 145500000, 12500, ddFM);
    EXPECT_EQ(Count(DfWordTask, P1), 1);
    EXPECT_EQ(Sent.size(), 1);  // P2 cannot be sealed for yet
    const QString StoppedId = Centre->CreateTask("Stopped", 145600000, 12500, ddFM);
    Centre->StopTask(StoppedId);
    Take();

    // The first tick announces the active own tasks to every station not known yet; one whose
    // seal fails stays unknown and is tried on each tick until it works.
    Centre->ShareTick();
    EXPECT_EQ(Count(DfWordTask, P1), 1);
    ASSERT_EQ(Sent.size(), 1);
    TDfTask Sent0;
    ASSERT_TRUE(TDfCenter::ParseTaskMessage(Sent.at(0).Json, Sent0));
    EXPECT_EQ(Sent0.Id, Id);
    EXPECT_EQ(Sent0.OwnerGuid, Own);
    Take();
    Centre->ShareTick();
    EXPECT_TRUE(Sent.isEmpty());
    AddStation(P2, "Papa Two");
    Centre->ShareTick();
    EXPECT_EQ(Count(DfWordTask, P2), 1);
    EXPECT_EQ(Sent.size(), 1);
    Take();

    // A DF station that appears is sent them at once and not again at the next tick; a station
    // without DF is sent nothing.
    AddStation(P5, "Papa Five");
    Centre->PeerAppeared(P5);
    Centre->PeerAppeared(P3);
    EXPECT_EQ(Count(DfWordTask, P5), 1);
    EXPECT_EQ(Sent.size(), 1);
    Take();
    Centre->ShareTick();
    EXPECT_TRUE(Sent.isEmpty());

    // A station that drops out of the list is forgotten and announced to when it is back.
    TChatEngineTest::RemovePeer(*Engine, P1);
    Centre->ShareTick();
    AddStation(P1, "Papa One");
    Centre->ShareTick();
    EXPECT_EQ(Count(DfWordTask, P1), 1);
    EXPECT_EQ(Sent.size(), 1);
    Take();

    // Six ticks so far: the 30th announces to every DF station, known or not.
    for (int Tick = 7; Tick < 30; ++Tick)
        Centre->ShareTick();
    EXPECT_TRUE(Sent.isEmpty());
    Centre->ShareTick();
    for (const QString &Guid : {P1, P2, P5})
        EXPECT_EQ(Count(DfWordTask, Guid), 1) << Guid.toStdString();
    EXPECT_EQ(Sent.size(), 3);
    Take();

    // A stopped own task is sent once, at once, to the DF stations.
    Centre->StopTask(Id);
    EXPECT_EQ(Sent.size(), 3);
    for (const TSent &S : Sent) {
        TDfTask T;
        ASSERT_TRUE(TDfCenter::ParseTaskMessage(S.Json, T));
        EXPECT_FALSE(T.Active);
    }
}

TEST_F(DfMessages, AStationThatAppearsAsATickListsItIsSentTheTasksOnce)
{
    Centre->CreateTask("Target", 145500000, 12500, ddFM);
    Centre->ShareTick();  // P1 is known from here on
    Take();

    // The list changes before the appearance is heard: the tick between them sends the tasks,
    // and the appearance that follows sends nothing more.
    AddStation(P5, "Papa Five");
    Centre->ShareTick();
    EXPECT_EQ(Count(DfWordTask, P5), 1);
    Centre->PeerAppeared(P5);
    EXPECT_EQ(Count(DfWordTask, P5), 1);
    Take();

    // Gone and back after a tick has passed: sent again, at once.
    Centre->ShareTick();
    Centre->PeerAppeared(P5);
    EXPECT_EQ(Count(DfWordTask, P5), 1);
    Take();

    // Up to the forced announcement (tick 30): a station that appeared just before it is passed
    // over, every other one is sent the tasks, and the next forced announcement sends to all.
    for (int Tick = 4; Tick <= 29; ++Tick)
        Centre->ShareTick();
    AddStation(P6, "Papa Six");
    Centre->PeerAppeared(P6);
    EXPECT_EQ(Count(DfWordTask, P6), 1);
    Take();
    Centre->ShareTick();
    EXPECT_EQ(Count(DfWordTask, P1), 1);
    EXPECT_EQ(Count(DfWordTask, P5), 1);
    EXPECT_EQ(Count(DfWordTask, P6), 0);
    Take();
    for (int Tick = 1; Tick <= 30; ++Tick)
        Centre->ShareTick();
    for (const QString &Guid : {P1, P5, P6})
        EXPECT_EQ(Count(DfWordTask, Guid), 1) << Guid.toStdString();
}

TEST_F(DfMessages, EachTickSharesTheOutboxOnceAsOneDfobsPerTaskAndStation)
{
    const QString A = Centre->CreateTask("A", 145500000, 12500, ddFM);
    const QString B = Centre->CreateTask("B", 145600000, 12500, ddFM);
    Centre->ShareTick();  // the announcement
    AddStation(P2, "Papa Two");
    Centre->ShareTick();
    Take();
    for (int I = 0; I < 3; ++I) {
        Centre->AddObservation(Obs(A, Own, 46000000000000 + I), true);
        Centre->AddObservation(Obs(B, Own, 46000000000000 + I), true);
    }
    EXPECT_EQ(Centre->OutboxCount(), 6);
    Centre->ShareTick();
    EXPECT_EQ(Centre->OutboxCount(), 0);
    for (const QString &Guid : {P1, P2})
        EXPECT_EQ(Count(DfWordObs, Guid), 2) << Guid.toStdString();
    EXPECT_EQ(Sent.size(), 4);
    for (const TSent &S : Sent) {
        TDfTask T;
        QList<TDfObservation> O;
        ASSERT_TRUE(TDfCenter::ParseObsMessage(S.Json, Own, T, O));
        EXPECT_EQ(O.size(), 3);
    }
    Take();
    Centre->ShareTick();
    EXPECT_TRUE(Sent.isEmpty());

    // With sharing off the outbox still empties: those observations are never sent later.
    TDfSettings Settings = Centre->Settings();
    Settings.ShareObservations = false;
    Centre->ApplySettings(Settings);
    Centre->AddObservation(Obs(A, Own, 46000000000100), true);
    Centre->ShareTick();
    EXPECT_EQ(Centre->OutboxCount(), 0);
    Settings.ShareObservations = true;
    Centre->ApplySettings(Settings);
    Centre->ShareTick();
    EXPECT_TRUE(Sent.isEmpty());
    // Received observations are never passed on.
    Centre->ObservationsReceived(Task(A, true, Own), {Obs(A, P1, 46000000000200)}, P1, "Papa One");
    Centre->ShareTick();
    EXPECT_TRUE(Sent.isEmpty());
    EXPECT_EQ(Centre->Observations(A).size(), 5);
}

TEST_F(DfMessages, ADfobsCarriesTheNewestFortyWithinSevenThousandCharacters)
{
    const QString Id = Centre->CreateTask("Budget", 145500000, 12500, ddFM);
    TDfTask T;
    ASSERT_TRUE(Centre->TryGetTask(Id, T));
    // Observations whose JSON text is exactly ALength characters, padded in the antenna name
    // (of a station with a short GUID, to leave room for the padding).
    const auto Sized = [&Id](int ALength, int AIndex) {
        TDfObservation O = Obs(Id, "S", 46000000000000 + AIndex);
        O.StationName.clear();
        const int Base = int(WriteJson(ObsToJson(O)).size());
        const int Pad = ALength - Base;
        O.Antenna = QString(qMin(Pad, 64), QChar('x'));
        O.StationName = QString(qMax(0, Pad - 64), QChar('y'));
        EXPECT_EQ(WriteJson(ObsToJson(O)).size(), ALength);
        return O;
    };
    struct TCase
    {
        int Length, Count, Sent;
    };
    for (const TCase C : {TCase{150, 60, 40}, TCase{230, 60, 30}, TCase{150, 1, 1}}) {
        QList<TDfObservation> List;
        for (int I = 0; I < C.Count; ++I)
            List << Sized(C.Length, I);
        const QString Message = Centre->BuildObsMessage(T, List);
        TDfTask Got;
        QList<TDfObservation> O;
        ASSERT_TRUE(TDfCenter::ParseObsMessage(Message, "S", Got, O)) << C.Length;
        ASSERT_EQ(O.size(), C.Sent) << C.Length;
        // The newest, oldest first.
        EXPECT_EQ(O.first().TimeMs, List.at(C.Count - C.Sent).TimeMs);
        EXPECT_EQ(O.last().TimeMs, List.last().TimeMs);
        EXPECT_EQ(Got.Id, Id);
    }
    // Observations of other tasks are skipped; none of the task gives no message.
    EXPECT_TRUE(Centre->BuildObsMessage(T, {Obs("other", Own, 46000000000000)}).isEmpty());

    // Through the tick: the 20 older ones are never sent.
    for (int I = 0; I < 60; ++I)
        Centre->AddObservation(Sized(150, I), true);
    Centre->ShareTick();
    ASSERT_EQ(Count(DfWordObs, P1), 1);
    TDfTask Got;
    QList<TDfObservation> O;
    for (const TSent &S : Sent) {
        if (S.Cmd == DfWordObs) {
            ASSERT_TRUE(TDfCenter::ParseObsMessage(S.Json, "S", Got, O));
        }
    }
    EXPECT_EQ(O.size(), 40);
    EXPECT_EQ(O.first().TimeMs, 46000000000020);
    Take();
    Centre->ShareTick();
    EXPECT_EQ(Count(DfWordObs, P1), 0);
}

TEST_F(DfMessages, ReceivedTasksAreOwnedByTheirSenderAndStoppedOnlyByIt)
{
    // A new task: owned by its sender, whatever it names; learnt only while active.
    Centre->TaskReceived(Task("T1", true, P3, "Someone else"), P1, "Papa One");
    TDfTask T;
    ASSERT_TRUE(Centre->TryGetTask("t1", T));
    EXPECT_EQ(T.OwnerGuid, P1);
    EXPECT_EQ(T.OwnerName, "Papa One");
    EXPECT_EQ(Centre->SelectedTaskId(), "T1");
    EXPECT_TRUE(Log.contains("Direction finding: task \"Task T1\" on 145.500 MHz received from Papa One."));
    Centre->TaskReceived(Task("T2", false), P1, "Papa One");
    EXPECT_FALSE(Centre->TryGetTask("T2", T));
    // From this station itself: nothing.
    Centre->TaskReceived(Task("T3", true), Own.toLower(), "Own");
    EXPECT_FALSE(Centre->TryGetTask("T3", T));

    // Stopping: not by another station, by the owner once; nothing else of it changes.
    TDfTask Stop = Task("t1", false);
    Stop.Name = "Renamed";
    Centre->TaskReceived(Stop, P2, "Papa Two");
    ASSERT_TRUE(Centre->TryGetTask("T1", T));
    EXPECT_TRUE(T.Active);
    Centre->TaskReceived(Stop, P1.toLower(), "Papa One");
    ASSERT_TRUE(Centre->TryGetTask("T1", T));
    EXPECT_FALSE(T.Active);
    EXPECT_EQ(T.Name, "Task T1");
    EXPECT_EQ(Log.filter("stopped by").size(), 1);
    EXPECT_TRUE(Log.contains("Direction finding: task \"Task T1\" on 145.500 MHz stopped by Papa One."));
    Centre->TaskReceived(Task("T1", true), P1, "Papa One");  // never started again
    ASSERT_TRUE(Centre->TryGetTask("T1", T));
    EXPECT_FALSE(T.Active);

    // A removed task is never taken up again, by task or by observations.
    Centre->RemoveTask("T1");
    EXPECT_TRUE(Centre->SelectedTaskId().isEmpty());
    Centre->TaskReceived(Task("T1", true), P1, "Papa One");
    Centre->ObservationsReceived(Task("T1", true), {Obs("T1", P1, 46000000000000)}, P1, "Papa One");
    EXPECT_FALSE(Centre->TryGetTask("T1", T));
    EXPECT_TRUE(Centre->Observations("T1").isEmpty());

    // The 200-task cap: the 201st is not learnt, by task or by observations; a known task's
    // observations are still stored.
    for (int I = 0; I < 200; ++I)
        Centre->TaskReceived(Task(QString("C%1").arg(I), true), P1, "Papa One");
    EXPECT_EQ(Centre->Tasks().size(), 200);
    Centre->TaskReceived(Task("C200", true), P1, "Papa One");
    Centre->ObservationsReceived(Task("C201", true), {Obs("C201", P1, 46000000000000)}, P1, "Papa One");
    Centre->ObservationsReceived(Task("C0", true), {Obs("C0", P1, 46000000000000)}, P1, "Papa One");
    EXPECT_EQ(Centre->Tasks().size(), 200);
    EXPECT_FALSE(Centre->TryGetTask("C200", T));
    EXPECT_TRUE(Centre->Observations("C201").isEmpty());
    EXPECT_EQ(Centre->Observations("C0").size(), 1);
}

TEST_F(DfMessages, ObservationsOfATaskNewHereKeepItsOwnerUnderTheStationTablesName)
{
    struct TCase
    {
        const char *Why;
        QString Owner, OwnerName, WantOwner, WantName;
    };
    const TCase Cases[] = {
        {"a third station in the table: its own name", P2, "Mallory", P2, "Papa Two"},
        {"a station not in the table: the message's name, cleaned", "{UNKNOWN}", "Far\taway", "{UNKNOWN}", "Far away"},
        {"no owner: the sender", "", "Mallory", P1, "Papa One"},
        {"this station: the sender", Own.toLower(), "Mallory", P1, "Papa One"},
    };
    int N = 0;
    for (const TCase &C : Cases) {
        const QString Id = QString("N%1").arg(++N);
        TDfObservation Foreign = Obs(Id, P1, 46000000000001);
        Centre->ObservationsReceived(Task(Id, false, C.Owner, C.OwnerName), {Obs(Id, P1, 46000000000000)}, P1,
                                     "Papa One");
        TDfTask T;
        ASSERT_TRUE(Centre->TryGetTask(Id, T)) << C.Why;
        EXPECT_FALSE(T.Active) << C.Why;  // learnt as it came, stopped or not
        EXPECT_EQ(T.OwnerGuid, C.WantOwner) << C.Why;
        EXPECT_EQ(T.OwnerName, C.WantName) << C.Why;
        const QList<TDfObservation> O = Centre->Observations(Id);
        ASSERT_EQ(O.size(), 1) << C.Why;
        EXPECT_EQ(O.first().StationName, "Papa One");  // the sender's name, not the message's
    }
    // Only the third station named as owner can stop it.
    Centre->ObservationsReceived(Task("N5", true, P2, "Papa Two"), {}, P1, "Papa One");
    Centre->TaskReceived(Task("N5", false), P1, "Papa One");
    TDfTask T;
    ASSERT_TRUE(Centre->TryGetTask("N5", T));
    EXPECT_TRUE(T.Active);
    Centre->TaskReceived(Task("N5", false), P2, "Papa Two");
    ASSERT_TRUE(Centre->TryGetTask("N5", T));
    EXPECT_FALSE(T.Active);
}

// The engine compares GUIDs exactly; a sender that spells its own GUID in its observations in
// another letter case is still one station: what it sends is stored under the GUID the engine
// verified, so the solver never counts it twice.
TEST_F(DfMessages, ADfobsIsStoredUnderTheVerifiedSendersGuidWhateverCaseItsObservationsUse)
{
    const std::unique_ptr<TChatEngine> P1Engine = P1EngineKnowingThisStation();

    // Two places 1 km apart whose bearings cross; each place's three readings alternate
    // between the sender's own spelling and lower case.
    const qint64 Now = UtcNowMs();
    TJsonValue List = TJsonValue::Array();
    for (int I = 0; I < 6; ++I) {
        TDfObservation O = Obs("C1", I % 2 ? P1 : P1.toLower(), Now - 6000 + I * 1000);
        O.Lon = I < 3 ? 5.1 : 5.1147;
        O.BearingDeg = I < 3 ? 45 : 315;
        List.Append(ObsToJson(O));
    }
    TJsonValue Message = TJsonValue::Object();
    Message.Add("task", TaskToJson(Task("C1", true)));
    Message.Add("o", List);
    const QString Sealed = EncodeBase64Bytes(P1Engine->SealForPeer(Own, WriteJson(Message).toUtf8()));
    ASSERT_TRUE(Centre->HandleCommand(DfWordObs, {DfWordObs, P1, "", "", Sealed}, P1, "Papa One"));
    ASSERT_TRUE(WaitFor([this] { return Centre->Observations("C1").size() == 6; }, 5000));

    const QList<TDfObservation> Stored = Centre->Observations("C1");
    for (const TDfObservation &O : Stored)
        EXPECT_EQ(O.StationGuid, P1) << O.TimeMs;
    const TDfFix Fix = ComputeDfFix(Stored, DefaultSolverParams(), Now);
    ASSERT_TRUE(Fix.Valid) << Fix.Why.toStdString();
    EXPECT_EQ(Fix.StationsUsed, 1);
    EXPECT_EQ(Fix.ObsUsed, 6);
}

TEST_F(DfMessages, AReceivedDfobsKeepsOnlyTheSendersObservationsOfThatTaskAmongItsFirst200)
{
    TJsonValue List = TJsonValue::Array();
    for (int I = 0; I < 250; ++I)
        List.Append(ObsToJson(Obs("T", P1, 46000000000000 + I)));
    List.Append(ObsToJson(Obs("T", P1, 46000000009999)));
    TJsonValue Message = TJsonValue::Object();
    Message.Add("task", TaskToJson(Task("T", true)));
    Message.Add("o", List);
    TDfTask T;
    QList<TDfObservation> O;
    ASSERT_TRUE(TDfCenter::ParseObsMessage(WriteJson(Message), P1.toLower(), T, O));
    EXPECT_EQ(O.size(), 200);
    EXPECT_EQ(O.last().TimeMs, 46000000000199);

    // Element by element: another station's, another task's, not an object, not an observation.
    List = TJsonValue::Array();
    List.Append(ObsToJson(Obs("T", P2, 46000000000000)));
    List.Append(ObsToJson(Obs("U", P1, 46000000000000)));
    List.Append(TJsonValue::String("x"));
    List.Append(TJsonValue::Object());
    List.Append(ObsToJson(Obs("t", P1, 46000000000001)));
    Message = TJsonValue::Object();
    Message.Add("task", TaskToJson(Task("T", true)));
    Message.Add("o", List);
    ASSERT_TRUE(TDfCenter::ParseObsMessage(WriteJson(Message), P1, T, O));
    ASSERT_EQ(O.size(), 1);
    EXPECT_EQ(O.first().TimeMs, 46000000000001);

    // Valid without "o"; invalid without a task object or as anything but an object.
    TDfTask Only;
    EXPECT_TRUE(TDfCenter::ParseObsMessage("{\"task\":" + WriteJson(TaskToJson(Task("T", true))) + "}", P1, Only, O));
    EXPECT_TRUE(O.isEmpty());
    for (const char *Bad : {"{\"task\":\"T\"}", "{\"o\":[]}", "[]", "{", "", "{\"task\":{\"id\":\"\",\"f\":\"1\"}}"})
        EXPECT_FALSE(TDfCenter::ParseObsMessage(Bad, P1, Only, O)) << Bad;
    for (const char *Bad : {"[]", "{\"id\":\"T\"}", "{\"task\":{}}", "null"})
        EXPECT_FALSE(TDfCenter::ParseTaskMessage(Bad, Only)) << Bad;
}

TEST_F(DfMessages, HandleCommandTakesBothWordsOpensOnTheWayAndReportsEachUnreadableSenderOncePerWindow)
{
    // A payload sealed for this station by P1: an engine of P1's own with this station listed.
    const std::unique_ptr<TChatEngine> P1Engine = P1EngineKnowingThisStation();
    const auto SealedFromP1 = [&P1Engine](const QString &AJson) {
        return EncodeBase64Bytes(P1Engine->SealForPeer(Own, AJson.toUtf8()));
    };
    const QString TaskJson = WriteJson(TaskToJson(Task("H1", true)));
    const QString Payload = SealedFromP1(TaskJson);
    ASSERT_FALSE(Payload.isEmpty());

    // The words with regard to case; too few fields or no sender: taken, nothing more.
    EXPECT_TRUE(Centre->HandleCommand(DfWordTask, {DfWordTask, P1, ""}, P1, "Papa One"));
    EXPECT_TRUE(Centre->HandleCommand(DfWordTask, {DfWordTask, P1, "", "", Payload}, "", "Papa One"));
    EXPECT_FALSE(Centre->HandleCommand("dftask", {"dftask", P1, "", "", Payload}, P1, "Papa One"));
    EXPECT_FALSE(Centre->HandleCommand("TASK", {"TASK", P1, "", "", Payload}, P1, "Papa One"));
    Pump();
    EXPECT_TRUE(Centre->Tasks().isEmpty());
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();

    // Opened on the way, applied on the main thread.
    EXPECT_TRUE(Centre->HandleCommand(DfWordTask, {DfWordTask, P1, "", "", Payload}, P1, "Papa One"));
    EXPECT_TRUE(Centre->Tasks().isEmpty());
    Pump();
    TDfTask T;
    ASSERT_TRUE(Centre->TryGetTask("H1", T));
    EXPECT_EQ(T.OwnerGuid, P1);
    // A DFOBS with its observations, through the word's row as the engine runs it: the name is
    // the station table's, never the one the line or the engine's call carries.
    TJsonValue Message = TJsonValue::Object();
    Message.Add("task", TaskToJson(Task("H1", true)));
    TJsonValue List = TJsonValue::Array();
    List.Append(ObsToJson(Obs("H1", P1, 46000000000000)));
    Message.Add("o", List);
    int Pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    close(Pair[1]);
    TPeerConnection Connection(Pair[0], "127.0.0.1", 0, 0);
    EXPECT_TRUE(Centre->HandleCommand(Connection, DfWordObs,
                                      {DfWordObs, P1, EncodeBase64Text("Mallory"), "", SealedFromP1(WriteJson(Message))},
                                      P1, "Mallory"));
    EXPECT_TRUE(Centre->HandleCommand(Connection, DfWordTask, {DfWordTask, P1, "", ""}, P1, "Mallory"));
    EXPECT_FALSE(Centre->HandleCommand(Connection, "DfObs", {"DfObs", P1, "", "", "AAAA"}, P1, "Mallory"));
    Pump();
    const QList<TDfObservation> O = Centre->Observations("H1");
    ASSERT_EQ(O.size(), 1);
    EXPECT_EQ(O.first().StationName, "Papa One");
    EXPECT_EQ(Log.filter("Mallory").size(), 0);

    // Invalid JSON in a payload that opens: dropped without a word.
    EXPECT_TRUE(Centre->HandleCommand(DfWordObs, {DfWordObs, P1, "", "", SealedFromP1("{\"task\":")}, P1, "Papa One"));
    Pump();
    EXPECT_EQ(Log.filter("SECURITY").size(), 0);

    // Not base64, or sealed for another station: one line per sender and window.
    qint64 Now = 46000000000000;
    SetUtcNowSource([&Now] { return Now; });
    const QString Line = "SECURITY: a direction-finding message from Papa Two could not be opened and was ignored.";
    EXPECT_TRUE(Centre->HandleCommand(DfWordTask, {DfWordTask, P2, "", "", "not base64!"}, P2, "Papa Two"));
    EXPECT_TRUE(Centre->HandleCommand(DfWordObs, {DfWordObs, P2, "", "", EncodeBase64Bytes(P1Engine->SealForPeer(P1, "{}"))},
                                      P2, "Papa Two"));
    EXPECT_TRUE(Centre->HandleCommand(DfWordObs, {DfWordObs, P3, "", "", "AAAA"}, P3, ""));
    Pump();
    EXPECT_EQ(Log.filter(Line).size(), 1);
    // The station table's name, whatever name the call carries.
    EXPECT_EQ(Log.filter("SECURITY: a direction-finding message from Papa Three could not").size(), 1);
    Now += 299999;
    Centre->ReportUnopened(P2, "Papa Two");
    EXPECT_EQ(Log.filter(Line).size(), 1);
    Now += 1;
    Centre->ReportUnopened(P2, "Papa Two");
    EXPECT_EQ(Log.filter(Line).size(), 2);
    // A clock that went back does not silence a sender for the time it went back.
    Now -= 86400000;
    Centre->ReportUnopened(P2, "Papa Two");
    EXPECT_EQ(Log.filter(Line).size(), 3);

    // After Shutdown: taken, nothing applied, also what was queued before.
    Pump();
    EXPECT_TRUE(Centre->HandleCommand(DfWordTask, {DfWordTask, P1, "", "",
                                                   SealedFromP1(WriteJson(TaskToJson(Task("H2", true))))},
                                      P1, "Papa One"));
    Centre->Shutdown();
    EXPECT_TRUE(Centre->HandleCommand(DfWordTask, {DfWordTask, P1, "", "", "AAAA"}, P1, "Papa One"));
    Pump();
    EXPECT_FALSE(Centre->TryGetTask("H2", T));
    EXPECT_EQ(Log.filter("SECURITY").size(), 4);
}

}  // namespace

// Each line comes on a connection of its own, so an owner's stop can reach this station before
// its task: it is applied once the task is learnt (by the task or by observations), still only
// when it comes from the task's owner.
TEST_F(DfMessages, AStopThatOvertookItsTaskIsAppliedWhenTheTaskArrives)
{
    TDfTask T;
    Centre->TaskReceived(Task("E1", false), P1, "Papa One");
    EXPECT_FALSE(Centre->TryGetTask("E1", T));
    Centre->TaskReceived(Task("E1", true), P1, "Papa One");
    ASSERT_TRUE(Centre->TryGetTask("E1", T));
    EXPECT_FALSE(T.Active);

    Centre->TaskReceived(Task("E2", false), P1, "Papa One");
    Centre->ObservationsReceived(Task("E2", true), {Obs("E2", P1, 46000000000000)}, P1, "Papa One");
    ASSERT_TRUE(Centre->TryGetTask("E2", T));
    EXPECT_FALSE(T.Active);

    Centre->TaskReceived(Task("E3", false), P2, "Papa Two");  // not the owner
    Centre->TaskReceived(Task("E3", true), P1, "Papa One");
    ASSERT_TRUE(Centre->TryGetTask("E3", T));
    EXPECT_TRUE(T.Active);
    EXPECT_EQ(Log.filter("stopped by").size(), 2);
}
