// Direction finding between kelvor-station processes in lab hosts: a task of a simulating
// station learnt by the others, solved there from its own observations only (never its virtual
// stations'), stopped by its owner and forgotten for good where it was removed; crafted lines
// through task-line, raw and seal against the owner and sender rules and the limits; and what
// the share tick sends (one DFOBS per task and station, tasks once per appearance and again at
// the forced announcement).

#include "df/UDfTypes.h"
#include "net/UChatCore.h"
#include "tests/map/GpsPty.h"
#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/NmeaText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const QString AlphaGuid = "{DF000000-0000-4000-8000-00000000000A}";
const QString BravoGuid = "{DF000000-0000-4000-8000-00000000000B}";
const QString CharlieGuid = "{DF000000-0000-4000-8000-00000000000C}";

QString Compact(const QJsonObject &AObject)
{
    return QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact));
}

// A task object as TaskToJson writes it.
QJsonObject TaskObject(const QString &AId, const QString &AName, bool AActive, const QString &AOwner = QString(),
                       const QString &AOwnerName = QString())
{
    return {{"id", AId}, {"n", AName}, {"f", "145500000"}, {"b", "12500"}, {"d", "1"},
            {"og", AOwner}, {"on", AOwnerName}, {"c", "46000000000000"}, {"a", AActive ? "1" : "0"}};
}

// An observation object of station AGuid for task ATask.
QJsonObject ObsObject(const QString &ATask, const QString &AGuid, qint64 AMs)
{
    return {{"t", ATask}, {"g", AGuid}, {"s", "Someone"}, {"ms", QString::number(AMs)},
            {"la", "52.1"}, {"lo", "5.1"}, {"b", "45"}, {"bs", "3"}};
}

// An RMC sentence: a fix at ALat north, 5.1 east, ASpeedKn knots on ACourse degrees.
QByteArray Rmc(double ALat, double ASpeedKn, double ACourse)
{
    return NmeaSentence("GPRMC,120000,A," + NmeaAngle(ALat, 2) + ",N,00506.0000,E," + QByteArray::number(ASpeedKn, 'f', 1) +
                        "," + QByteArray::number(ACourse, 'f', 1) + ",161226,,");
}

QString DfId(int N)
{
    return QString("DF%1-0000-4000-8000-000000000000").arg(N, 6, 10, QChar('0'));
}

class DfStations : public ConversationStations
{
protected:
    // Stations whose share tick runs every AShareMs and whose SECURITY window is ASecurityMs.
    std::vector<TStationProcess *> StartDf(int ACount, int AShareMs = 500, int ASecurityMs = 0)
    {
        const QStringList Labels = QStringList{"alpha", "bravo", "charlie"}.mid(0, ACount);
        const QStringList Guids = QStringList{AlphaGuid, BravoGuid, CharlieGuid}.mid(0, ACount);
        return StartNamedStations(Labels, Guids, [AShareMs, ASecurityMs](int, TStationSetup &ASetup) {
            ASetup.Timings.append({"df-share-ms", AShareMs});
            ASetup.Timings.append({"df-measure-ms", 500});
            if (ASecurityMs > 0)
                ASetup.Timings.append({"df-security-ms", ASecurityMs});
        });
    }

    static QJsonObject Tasks(TStationProcess &AStation)
    {
        QJsonObject Reply;
        Run(AStation, "df-tasks", "dfTasks", &Reply);
        return Reply;
    }
    static QJsonObject FindTask(const QJsonObject &ATasks, const QString &AId)
    {
        for (const QJsonValue &T : ATasks.value("tasks").toArray())
            if (T.toObject().value("id").toString().compare(AId, Qt::CaseInsensitive) == 0)
                return T.toObject();
        return {};
    }
    static int TaskCount(TStationProcess &AStation) { return int(Tasks(AStation).value("tasks").toArray().size()); }
    // Asks until APred holds for the task (an empty object while it is unknown).
    static bool WaitTask(TStationProcess &AStation, const QString &AId,
                         const std::function<bool(const QJsonObject &)> &APred, QJsonObject *ALast = nullptr,
                         int ATimeoutMs = 15000)
    {
        return AskUntil([&] { return FindTask(Tasks(AStation), AId); }, APred, ALast, ATimeoutMs);
    }
    static bool Known(const QJsonObject &ATask) { return !ATask.isEmpty(); }

    // AFrom seals AJson for ATo and sends it as an AWord line with empty name fields.
    static bool Line(TStationProcess &AFrom, const QString &ATo, const QString &AWord, const QJsonObject &AJson)
    {
        return Run(AFrom, "task-line " + ATo + " " + AWord + " - " + Compact(AJson));
    }
    // The base64 of AText sealed by AStation for AFor.
    static QString Sealed(TStationProcess &AStation, const QString &AFor, const QString &AText)
    {
        QJsonObject Reply;
        if (!Run(AStation, "seal " + AFor + " " + TStationProcess::Arg(AText), "sealed", &Reply))
            return {};
        EXPECT_TRUE(Reply.value("ok").toBool());
        return Reply.value("base64").toString();
    }
    static bool Raw(TStationProcess &AFrom, const QString &ATo, const QStringList &AFields)
    {
        return Run(AFrom, "raw " + ATo + " " + TStationProcess::Arg(AFields.join('\t')));
    }
    // A new active task from AFrom that the receiver learns: once it is there, what AFrom sent
    // before it has had its turn too (a short pump covers lines that overtook each other).
    static void Settle(TStationProcess &AFrom, TStationProcess &ATo, const QString &AToGuid)
    {
        static int Sentinels = 0;
        const QString Id = QString("5E7717E1-0000-4000-8000-%1").arg(++Sentinels, 12, 10, QChar('0'));
        ASSERT_TRUE(Line(AFrom, AToGuid, "DFTASK", TaskObject(Id, "Sentinel", true)));
        ASSERT_TRUE(WaitTask(ATo, Id, Known));
        TStationProcess::Pump(500);
    }

    // The dfSent events of AStation from AFrom on that match.
    static int CountSent(TStationProcess &AStation, int AFrom, const QString &ACommand, const QString &ATo,
                         const QString &ATask = QString())
    {
        int N = 0;
        for (int I = AFrom; I < AStation.EventCount(); ++I) {
            const QJsonObject &E = AStation.Events().at(I);
            if (IsEvent(E, "dfSent") && E.value("command").toString() == ACommand && E.value("to").toString() == ATo &&
                (ATask.isEmpty() || E.value("task").toString().compare(ATask, Qt::CaseInsensitive) == 0))
                ++N;
        }
        return N;
    }

    // The station's own times ("at") of its dfSent events from AFrom on that match.
    static QList<double> SentTimes(TStationProcess &AStation, int AFrom, const QString &ACommand, const QString &ATo)
    {
        QList<double> Times;
        for (int I = AFrom; I < AStation.EventCount(); ++I) {
            const QJsonObject &E = AStation.Events().at(I);
            if (IsEvent(E, "dfSent") && E.value("command").toString() == ACommand && E.value("to").toString() == ATo)
                Times << E.value("at").toDouble();
        }
        return Times;
    }

    // Whether the fix's 95 % ellipse holds the point.
    static bool EllipseHolds(const QJsonObject &AFix, double ALat, double ALon)
    {
        if (!AFix.value("valid").toBool())
            return false;
        double East = 0, North = 0;
        ToLocalMetres(AFix.value("lat").toDouble(), AFix.value("lon").toDouble(), ALat, ALon, East, North);
        const double Theta = AFix.value("orientDeg").toDouble() * M_PI / 180.0;
        const double Along = East * std::sin(Theta) + North * std::cos(Theta);
        const double Across = East * std::cos(Theta) - North * std::sin(Theta);
        const double Major = AFix.value("majorM").toDouble(), Minor = AFix.value("minorM").toDouble();
        return Major > 0 && Minor > 0 && std::pow(Along / Major, 2) + std::pow(Across / Minor, 2) <= 1.0;
    }
};

TEST_F(DfStations, ATaskIsLearntSolvedFromTheOwnersObservationsStoppedAndRemoved)
{
    NEW_LAB_OR_SKIP(3);
    const auto S = StartDf(3);
    ASSERT_EQ(S.size(), 3u);
    TStationProcess &A = *S[0], &B = *S[1], &C = *S[2];

    QJsonObject Reply;
    ASSERT_TRUE(Run(A, "df-sim on 52.1 5.1", "dfTasks", &Reply));
    EXPECT_TRUE(Reply.value("simulating").toBool());
    // The scene draws its targets 4 to 6 km out at a random bearing. A's vehicle starts 1500 m
    // north of the centre driving east on a circle; a target ahead of or behind it gives nearly
    // parallel lines of bearing for minutes. Target 1 is moved 500 m south of that start, inside
    // the circle, so that A's bearings of it cross within its first half minute of driving.
    const auto FindTarget = [](const QJsonObject &AScene, int *AIndex = nullptr) {
        const QJsonArray Emitters = AScene.value("emitters").toArray();
        for (int I = 0; I < Emitters.size(); ++I)
            if (Emitters[I].toObject().value("name").toString() == "Target 1 FM") {
                if (AIndex)
                    *AIndex = I;
                return Emitters[I].toObject();
            }
        return QJsonObject();
    };
    ASSERT_TRUE(Run(A, "df-scene", "dfScene", &Reply));
    int TargetIndex = -1;
    ASSERT_FALSE(FindTarget(Reply, &TargetIndex).isEmpty()) << "the scene has no Target 1 FM";
    double TargetLat = 0, TargetLon = 0;
    FromLocalMetres(52.1, 5.1, 0, 1000, TargetLat, TargetLon);
    ASSERT_TRUE(Run(A, QString("df-target %1 %2 %3").arg(TargetIndex).arg(TargetLat, 0, 'f', 6).arg(TargetLon, 0, 'f', 6),
                    "dfScene", &Reply));
    const QJsonObject Target = FindTarget(Reply);
    ASSERT_NEAR(Target.value("la").toDouble(), TargetLat, 1e-5) << Compact(Reply).toStdString();
    ASSERT_NEAR(Target.value("lo").toDouble(), TargetLon, 1e-5) << Compact(Reply).toStdString();
    ASSERT_TRUE(Run(A, QString("df-task %1 12500 Target\\s1\\sFM").arg(qint64(Target.value("f").toDouble())), "dfTasks",
                    &Reply));
    const QString Id = Reply.value("id").toString();
    ASSERT_FALSE(Id.isEmpty());

    // B and C learn it with A as owner and solve it from A's own observations alone.
    for (TStationProcess *Station : {&B, &C}) {
        QJsonObject Task;
        EXPECT_TRUE(WaitTask(*Station, Id, Known, &Task)) << Station->Label().toStdString();
        EXPECT_EQ(Task.value("owner").toString(), AlphaGuid);
        EXPECT_EQ(Task.value("ownerName").toString(), "Alpha");
        EXPECT_TRUE(Task.value("active").toBool());
        EXPECT_TRUE(Station->WaitFor(LogContains("Direction finding: task \"Target 1 FM\""), 5000));
        EXPECT_TRUE(WaitTask(
            *Station, Id,
            [&Target](const QJsonObject &T) {
                return EllipseHolds(T.value("fix").toObject(), Target.value("la").toDouble(),
                                    Target.value("lo").toDouble());
            },
            &Task, 120000))
            << Station->Label().toStdString() << ": " << Compact(Task).toStdString();
        const QJsonObject Stations = Task.value("stations").toObject();
        EXPECT_EQ(Stations.keys(), QStringList{AlphaGuid}) << Compact(Task).toStdString();
    }
    // A itself also has its virtual stations' observations, which it never shares.
    QJsonObject AtA;
    EXPECT_TRUE(WaitTask(A, Id, [](const QJsonObject &T) { return T.value("stations").toObject().size() > 1; }, &AtA));

    // C removes the task: A's observations keep coming, and C never takes it up again.
    ASSERT_TRUE(Run(C, "df-remove " + Id, "dfTasks", &Reply));
    EXPECT_TRUE(FindTask(Reply, Id).isEmpty());
    EXPECT_TRUE(C.WaitFor(LogContains("removed from this station."), 5000));
    const int SentFrom = A.EventCount();
    EXPECT_TRUE(A.WaitFor(
        [&](const QJsonObject &) { return CountSent(A, SentFrom, "DFOBS", CharlieGuid, Id) >= 3; }, 20000));
    TStationProcess::Pump(1000);
    EXPECT_TRUE(FindTask(Tasks(C), Id).isEmpty());

    // A stops it: B shows it stopped with the owner's name; C, which removed it, hears nothing.
    const int FromC = C.EventCount();
    ASSERT_TRUE(Run(A, "df-stop " + Id, "dfTasks", &Reply));
    EXPECT_FALSE(FindTask(Reply, Id).value("active").toBool());
    QJsonObject AtB;
    EXPECT_TRUE(WaitTask(B, Id, [](const QJsonObject &T) { return !T.value("active").toBool(true); }, &AtB));
    EXPECT_TRUE(B.WaitFor(LogContains("Direction finding: task \"Target 1 FM\" on "), 5000));
    EXPECT_TRUE(B.WaitFor(LogContains(" stopped by Alpha."), 5000));
    TStationProcess::Pump(1500);
    EXPECT_TRUE(FindTask(Tasks(C), Id).isEmpty());
    EXPECT_FALSE(C.WaitFor(LogContains("stopped by"), 10, nullptr, FromC));
}

TEST_F(DfStations, CraftedLinesKeepTheOwnerAndSenderRules)
{
    NEW_LAB_OR_SKIP(3);
    const auto S = StartDf(3, 500, 3000);
    ASSERT_EQ(S.size(), 3u);
    TStationProcess &A = *S[0], &B = *S[1], &C = *S[2];

    // A DFTASK naming a third station as owner is owned by its sender.
    const QString Owned = DfId(1);
    ASSERT_TRUE(Line(B, AlphaGuid, "DFTASK", TaskObject(Owned, "Claimed", true, CharlieGuid, "Charlie")));
    QJsonObject Task;
    ASSERT_TRUE(WaitTask(A, Owned, Known, &Task));
    EXPECT_EQ(Task.value("owner").toString(), BravoGuid);
    EXPECT_EQ(Task.value("ownerName").toString(), "Bravo");
    EXPECT_TRUE(A.WaitFor(LogContains("Direction finding: task \"Claimed\" on 145.500 MHz received from Bravo."), 5000));

    // "a" = "0" from another station changes nothing; from the owner it stops the task.
    ASSERT_TRUE(Line(C, AlphaGuid, "DFTASK", TaskObject(Owned, "Claimed", false, BravoGuid)));
    Settle(C, A, AlphaGuid);
    EXPECT_TRUE(FindTask(Tasks(A), Owned).value("active").toBool());
    EXPECT_EQ(A.CountLogs("stopped by"), 0);
    ASSERT_TRUE(Line(B, AlphaGuid, "DFTASK", TaskObject(Owned, "Renamed", false)));
    EXPECT_TRUE(WaitTask(A, Owned, [](const QJsonObject &T) { return !T.value("active").toBool(true); }, &Task));
    EXPECT_EQ(Task.value("name").toString(), "Claimed");  // names of known tasks never change
    EXPECT_TRUE(A.WaitFor(LogContains("Direction finding: task \"Claimed\" on 145.500 MHz stopped by Bravo."), 5000));

    // A new task that arrives stopped is not learnt from a DFTASK, but is from a DFOBS; a DFOBS
    // naming a known third station as owner keeps it, under that station's own name.
    const QString Stopped = DfId(2), Third = DfId(3);
    ASSERT_TRUE(Line(B, AlphaGuid, "DFTASK", TaskObject(Stopped, "Stopped", false)));
    Settle(B, A, AlphaGuid);
    EXPECT_TRUE(FindTask(Tasks(A), Stopped).isEmpty());
    ASSERT_TRUE(Line(B, AlphaGuid, "DFOBS", QJsonObject{{"task", TaskObject(Stopped, "Stopped", false)}}));
    ASSERT_TRUE(WaitTask(A, Stopped, Known, &Task));
    EXPECT_FALSE(Task.value("active").toBool(true));
    EXPECT_EQ(Task.value("owner").toString(), BravoGuid);
    ASSERT_TRUE(Line(B, AlphaGuid, "DFOBS",
                     QJsonObject{{"task", TaskObject(Third, "Third", true, CharlieGuid, "Mallory")}}));
    ASSERT_TRUE(WaitTask(A, Third, Known, &Task));
    EXPECT_EQ(Task.value("owner").toString(), CharlieGuid);
    EXPECT_EQ(Task.value("ownerName").toString(), "Charlie");
    // Only Charlie can stop it; Bravo, who brought it, cannot.
    ASSERT_TRUE(Line(B, AlphaGuid, "DFTASK", TaskObject(Third, "Third", false)));
    Settle(B, A, AlphaGuid);
    EXPECT_TRUE(FindTask(Tasks(A), Third).value("active").toBool());
    ASSERT_TRUE(Line(C, AlphaGuid, "DFTASK", TaskObject(Third, "Third", false)));
    EXPECT_TRUE(WaitTask(A, Third, [](const QJsonObject &T) { return !T.value("active").toBool(true); }));

    // Observations count only from their own station: Bravo's pass, Charlie's named in Bravo's
    // message are dropped one by one. (A message of 200 and more observations passes the
    // engine's line limit; the centre's own tests read one.)
    const QString Obs = DfId(4);
    QJsonArray List;
    for (int I = 0; I < 60; ++I)
        List.append(ObsObject(Obs, I % 2 ? BravoGuid : CharlieGuid, 46000000000000 + I));
    ASSERT_TRUE(Line(B, AlphaGuid, "DFOBS", QJsonObject{{"task", TaskObject(Obs, "Observed", true)}, {"o", List}}));
    ASSERT_TRUE(WaitTask(A, Obs, [](const QJsonObject &T) { return T.value("obs").toInt() > 0; }, &Task));
    EXPECT_EQ(Task.value("obs").toInt(), 30);
    EXPECT_EQ(Task.value("stations").toObject().keys(), QStringList{BravoGuid});

    // A DFTASK of four fields is taken and ignored; the word in lower case is not DF's, even
    // with a payload that would open: it is dropped.
    const int Before = TaskCount(A);
    const QString Lower = DfId(5);
    ASSERT_TRUE(Raw(B, AlphaGuid, {"DFTASK", BravoGuid, "", ""}));
    ASSERT_TRUE(Raw(B, AlphaGuid,
                    {"dftask", BravoGuid, "", "", Sealed(B, AlphaGuid, Compact(TaskObject(Lower, "Lower", true)))}));
    Settle(B, A, AlphaGuid);
    EXPECT_TRUE(FindTask(Tasks(A), Lower).isEmpty());
    EXPECT_EQ(TaskCount(A), Before + 1);  // the sentinel only

    // What does not decode or open gives the SECURITY line once per sender and window (3 s
    // here), with the sender's name from the station table.
    const QString Security = "SECURITY: a direction-finding message from Bravo could not be opened and was ignored.";
    ASSERT_TRUE(Raw(B, AlphaGuid, {"DFOBS", BravoGuid, EncodeBase64Text("Mallory"), "", "not*base64!"}));
    EXPECT_TRUE(A.WaitFor(LogContains(Security), 5000));
    ASSERT_TRUE(Raw(B, AlphaGuid, {"DFTASK", BravoGuid, "", "", Sealed(B, CharlieGuid, Compact(TaskObject(DfId(6), "For C", true)))}));
    Settle(B, A, AlphaGuid);
    EXPECT_EQ(A.CountLogs(Security), 1);
    EXPECT_EQ(A.CountLogs("Mallory"), 0);
    EXPECT_TRUE(FindTask(Tasks(A), DfId(6)).isEmpty());
    TStationProcess::Pump(3000);
    ASSERT_TRUE(Raw(B, AlphaGuid, {"DFTASK", BravoGuid, "", "", "AAAA"}));
    EXPECT_TRUE(A.WaitFor([&](const QJsonObject &) { return A.CountLogs(Security) == 2; }, 5000));
}

// A crafted DFOBS whose observations spell the sender's GUID in two letter cases, and whose task
// id and names hold control characters: one station's observations, one station in the fix, and
// names and id with blanks in place of the control characters.
TEST_F(DfStations, ACraftedDfobsCountsItsSenderOnceAndArrivesWithoutControlCharacters)
{
    NEW_LAB_OR_SKIP(2);
    const auto S = StartDf(2);
    ASSERT_EQ(S.size(), 2u);
    TStationProcess &A = *S[0], &B = *S[1];

    const QString Nul(QChar(0));
    const QString Id = "C0DE" + Nul + "\x1b" + "F00D";
    const QString CleanId = "C0DE  F00D";
    const QJsonObject Task = TaskObject(Id, "Net" + Nul + "\x1b[2J\x7f" + QChar(0x85) + QChar(0x2028) + "x", true,
                                        "{00000000-0000-4000-8000-0000000000FF}", "Mal\x01lory\x1f");
    // Two places 1 km apart whose bearings cross, three readings each, the GUID alternating
    // between Bravo's own spelling and lower case.
    const qint64 Now = UtcNowMs();
    QJsonArray List;
    for (int I = 0; I < 6; ++I) {
        QJsonObject O = ObsObject(Id, I % 2 ? BravoGuid : BravoGuid.toLower(), Now - 6000 + I * 1000);
        O["lo"] = I < 3 ? "5.1" : "5.1147";
        O["b"] = I < 3 ? "45" : "315";
        List.append(O);
    }
    ASSERT_TRUE(Line(B, AlphaGuid, "DFOBS", QJsonObject{{"task", Task}, {"o", List}}));

    // A's only task, whatever its id came to be.
    const auto OnlyTask = [&A] {
        const QJsonArray All = Tasks(A).value("tasks").toArray();
        return All.size() == 1 ? All.first().toObject() : QJsonObject();
    };
    QJsonObject Got;
    EXPECT_TRUE(AskUntil(
        OnlyTask, [](const QJsonObject &T) { return T.value("fix").toObject().value("valid").toBool(); }, &Got, 15000))
        << Compact(Tasks(A)).toStdString();
    EXPECT_EQ(Got.value("id").toString(), CleanId);
    EXPECT_EQ(Got.value("name").toString(), "Net  [2J   x");
    EXPECT_EQ(Got.value("ownerName").toString(), "Mal lory");
    EXPECT_EQ(Got.value("stations").toObject(), (QJsonObject{{BravoGuid, 6}})) << Compact(Got).toStdString();
    EXPECT_EQ(Got.value("fix").toObject().value("stationsUsed").toInt(), 1) << Compact(Got).toStdString();
}

TEST_F(DfStations, TheTaskCapHoldsWhateverArrives)
{
    NEW_LAB_OR_SKIP(2);
    const auto S = StartDf(2);
    ASSERT_EQ(S.size(), 2u);
    TStationProcess &A = *S[0], &B = *S[1];

    for (int I = 0; I < 200; ++I)
        ASSERT_TRUE(Line(B, AlphaGuid, "DFTASK", TaskObject(DfId(100 + I), QString("Task %1").arg(I), true)));
    EXPECT_TRUE(WaitTask(A, DfId(299), Known, nullptr, 60000));
    TStationProcess::Pump(1000);
    ASSERT_EQ(TaskCount(A), 200);
    // The 201st is ignored, as a DFOBS of a task new here (observations and all); a DFOBS of a
    // known task is still stored.
    ASSERT_TRUE(Line(B, AlphaGuid, "DFTASK", TaskObject(DfId(300), "One too many", true)));
    ASSERT_TRUE(Line(B, AlphaGuid, "DFOBS",
                     QJsonObject{{"task", TaskObject(DfId(301), "Also too many", true)},
                                 {"o", QJsonArray{ObsObject(DfId(301), BravoGuid, 46000000000000)}}}));
    ASSERT_TRUE(Line(B, AlphaGuid, "DFOBS",
                     QJsonObject{{"task", TaskObject(DfId(100), "Task 0", true)},
                                 {"o", QJsonArray{ObsObject(DfId(100), BravoGuid, 46000000000000)}}}));
    EXPECT_TRUE(WaitTask(A, DfId(100), [](const QJsonObject &T) { return T.value("obs").toInt() == 1; }));
    TStationProcess::Pump(1000);
    const QJsonObject All = Tasks(A);
    EXPECT_EQ(All.value("tasks").toArray().size(), 200);
    EXPECT_TRUE(FindTask(All, DfId(300)).isEmpty());
    EXPECT_TRUE(FindTask(All, DfId(301)).isEmpty());
}

TEST_F(DfStations, TheShareTickSendsOneDfobsPerTaskAndStationAndAnnouncesOnAppearanceAndEveryThirtiethTick)
{
    NEW_LAB_OR_SKIP(3);
    // Two stations first; the share tick every 300 ms, so the forced announcement comes every 9 s.
    const auto S = StartDf(2, 300);
    ASSERT_EQ(S.size(), 2u);
    TStationProcess &A = *S[0], &B = *S[1];
    QJsonObject Reply;
    ASSERT_TRUE(Run(A, "df-sim on 52.1 5.1", "dfTasks"));
    ASSERT_TRUE(Run(A, "df-scene", "dfScene", &Reply));
    QList<qint64> Freqs;
    for (const QJsonValue &E : Reply.value("emitters").toArray())
        if (E.toObject().value("name").toString().startsWith("Target"))
            Freqs << qint64(E.toObject().value("f").toDouble());
    ASSERT_GE(Freqs.size(), 2);
    QStringList Ids;
    for (int I = 0; I < 2; ++I) {
        ASSERT_TRUE(Run(A, QString("df-task %1 12500 Task\\s%2").arg(Freqs.at(I)).arg(I), "dfTasks", &Reply));
        Ids << Reply.value("id").toString();
    }

    // Observations of both tasks wait in one outbox: each tick that shares them sends B one
    // DFOBS per task, never one holding both.
    int From = A.EventCount();
    EXPECT_TRUE(A.WaitFor(
        [&](const QJsonObject &) {
            return CountSent(A, From, "DFOBS", BravoGuid, Ids[0]) >= 3 && CountSent(A, From, "DFOBS", BravoGuid, Ids[1]) >= 3;
        },
        30000));
    for (const QString &Id : Ids)
        EXPECT_TRUE(WaitTask(B, Id, [](const QJsonObject &T) { return T.value("obs").toInt() > 0; }));

    // Charlie appears: it is sent both tasks at once and after that only at the forced
    // announcements, which are the ticks that send them to Bravo again (Bravo knows them).
    TStationSetup Setup;
    Setup.Name = "Charlie";
    Setup.Guid = CharlieGuid;
    Setup.AnnounceSec = 2;
    Setup.Timings = {{"df-share-ms", 300}, {"df-measure-ms", 500}};
    From = A.EventCount();
    TStationProcess *Late = StartStation("charlie", Setup, 2);
    ASSERT_NE(Late, nullptr);
    for (const QString &Id : Ids)
        EXPECT_TRUE(WaitTask(*Late, Id, Known)) << Id.toStdString();
    ASSERT_TRUE(A.WaitFor([&](const QJsonObject &) { return !SentTimes(A, From, "DFTASK", CharlieGuid).isEmpty(); },
                          10000));
    const double Appeared = SentTimes(A, From, "DFTASK", CharlieGuid).first();
    // The forced tick comes at most 30 ticks (9 s) later, or 60 when Charlie appeared since the
    // tick before a forced one (that one passes over it: it has the tasks).
    const auto Later = [&] {
        QList<double> Times;
        for (double At : SentTimes(A, From, "DFTASK", CharlieGuid))
            if (At >= Appeared + 50)
                Times << At;
        return Times;
    };
    EXPECT_TRUE(A.WaitFor([&](const QJsonObject &) { return !Later().isEmpty(); }, 2 * 9000 + 3000));
    TStationProcess::Pump(500);
    const QList<double> ToBravo = SentTimes(A, From, "DFTASK", BravoGuid);
    const auto Near = [](const QList<double> &ATimes, double AAt) {
        return std::any_of(ATimes.begin(), ATimes.end(), [AAt](double T) { return std::fabs(T - AAt) < 50; });
    };
    EXPECT_EQ(SentTimes(A, From, "DFTASK", CharlieGuid).size() - Later().size(), 2);
    for (double At : Later())
        EXPECT_TRUE(Near(ToBravo, At)) << "a task went to Charlie " << At - Appeared << " ms after its first, "
                                       << "outside a forced announcement";
    // Charlie is also sent the observations made since it appeared (on a loaded machine the
    // simulator's next ones may still be on their way).
    for (const QString &Id : Ids)
        EXPECT_TRUE(A.WaitFor([&](const QJsonObject &) { return CountSent(A, From, "DFOBS", CharlieGuid, Id) > 0; },
                              15000))
            << Id.toStdString();
}

TEST_F(DfStations, TheTestStationsGpsFeedsTheCentre)
{
    if (!TGpsPty::Available())
        GTEST_SKIP() << "socat is not installed";
    NEW_LAB_OR_SKIP(1);
    TStationSetup Setup;
    Setup.Name = "Alpha";
    Setup.Guid = AlphaGuid;
    TStationProcess *A = StartStation("alpha", Setup, 0);
    ASSERT_NE(A, nullptr);
    TGpsPty Pty;
    QString Why;
    ASSERT_TRUE(Pty.Start(Why)) << Why.toStdString();
    ASSERT_TRUE(Run(*A, "gps-connect " + TStationProcess::Arg(Pty.Port()), "gps"));
    ASSERT_TRUE(A->WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "gpsStatus") && E.value("text").toString().contains("waiting for data"); },
        10000));
    // Two course readings a second apart at 30 km/h, 2 degrees apart: a north reference, and
    // two track points 55 m apart.
    ASSERT_TRUE(Pty.Write(Rmc(52.1, 16.2, 90)));
    TStationProcess::Pump(1200);
    ASSERT_TRUE(Pty.Write(Rmc(52.1005, 16.2, 92)));
    QJsonObject Reply;
    const qint64 End = TStationProcess::Now() + 10000;
    do {
        ASSERT_TRUE(Run(*A, "df-tasks", "dfTasks", &Reply));
        if (Reply.value("heading").toObject().value("valid").toBool())
            break;
        TStationProcess::Pump(200);
    } while (TStationProcess::Now() < End);
    const QJsonObject Heading = Reply.value("heading").toObject();
    EXPECT_TRUE(Heading.value("valid").toBool()) << Compact(Heading).toStdString();
    EXPECT_EQ(Heading.value("text").toString(), "GPS direction of travel 092 deg (30 km/h)");
    const QJsonObject Own = Reply.value("own").toObject();
    EXPECT_TRUE(Own.value("has").toBool());
    EXPECT_NEAR(Own.value("lat").toDouble(), 52.1005, 1e-6);
    EXPECT_NEAR(Own.value("lon").toDouble(), 5.1, 1e-6);
    EXPECT_EQ(Reply.value("track").toInt(), 2);
}

}  // namespace
