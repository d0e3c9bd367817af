// Tasks between real stations (kelvor-station processes in lab hosts, the outbox's resend
// shortened to a 0.5 s tick and 2 s age): delivery to a station that comes online later, also
// from a restarted sender; lost acknowledgements and answers resent and taken once; answers
// that overtake the acknowledgement or each other; messages from the wrong station ignored; a
// withdrawal with a delivered and an undelivered recipient; and the name in the log taken from
// the station table, never from the line.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString TaskGuid(int N)
{
    return QString("{7A5C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

QString Compact(const QJsonObject &AObject)
{
    return QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact));
}

class TaskStations : public ConversationStations
{
protected:
    static void Fast(TStationSetup &ASetup)
    {
        ASetup.Timings.append({"task-tick-ms", 500});
        ASetup.Timings.append({"task-retry-sec", 2});
    }

    // Starts the labelled stations of the lab's hosts 0..n-1 with fast task timing.
    std::vector<TStationProcess *> StartTaskStations(const QStringList &ALabels, const QStringList &AGuids)
    {
        return StartNamedStations(ALabels, AGuids, [](int, TStationSetup &ASetup) { Fast(ASetup); });
    }

    static QJsonObject Tasks(TStationProcess &AStation)
    {
        QJsonObject Reply;
        Run(AStation, "tasks", "tasks", &Reply);
        return Reply;
    }
    static QJsonObject FindTask(const QJsonObject &ATasks, const QString &AId)
    {
        for (const char *List : {"incoming", "outgoing"})
            for (const QJsonValue &T : ATasks.value(List).toArray())
                if (T.toObject().value("id").toString() == AId)
                    return T.toObject();
        return {};
    }
    static QJsonObject Recipient(const QJsonObject &ATask, const QString &AGuid)
    {
        for (const QJsonValue &R : ATask.value("recipients").toArray())
            if (R.toObject().value("guid").toString() == AGuid)
                return R.toObject();
        return {};
    }
    // Asks for the tasks until APred holds for the task AId (or the time is up); the last view.
    static bool WaitTask(TStationProcess &AStation, const QString &AId,
                         const std::function<bool(const QJsonObject &)> &APred, QJsonObject *ALast = nullptr,
                         int ATimeoutMs = 15000)
    {
        return AskUntil([&] { return FindTask(Tasks(AStation), AId); }, APred, ALast, ATimeoutMs);
    }
    static QString Create(TStationProcess &AStation, const QStringList &ATargets, const QJsonObject &ATask)
    {
        QJsonObject Reply;
        Run(AStation, "task-create " + ATargets.join(',') + " " + Compact(ATask), "taskCreated", &Reply);
        return Reply.value("id").toString();
    }
    static bool Answer(TStationProcess &AStation, const QString &AId, const QString &AStatus,
                       const QString &ANote = QString())
    {
        QJsonObject Reply;
        return Run(AStation, "task-answer " + AId + " " + AStatus + " " + TStationProcess::Arg(ANote), "taskAnswered",
                   &Reply)
               && Reply.value("ok").toBool();
    }
    static bool Hold(TStationProcess &AStation, const QString &AWord, int ACount)
    {
        return Run(AStation, "task-hold " + AWord + " " + QString::number(ACount), "taskHold");
    }
    static int Count(TStationProcess &AStation, const char *AEvent, const QString &AId, int AFrom)
    {
        int N = 0;
        for (int I = AFrom; I < AStation.EventCount(); ++I)
            if (IsEvent(AStation.Events().at(I), AEvent) && AStation.Events().at(I).value("id").toString() == AId)
                ++N;
        return N;
    }
    static QStringList History(const QJsonObject &ATask)
    {
        QStringList H;
        for (const QJsonValue &E : ATask.value("events").toArray())
            H << E.toObject().value("status").toString();
        return H;
    }
};

}  // namespace

TEST_F(TaskStations, ATaskReachesAStationThatComesOnlineLaterAlsoAfterTheSenderRestarted)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = TaskGuid(1), B = TaskGuid(2), C = TaskGuid(3);
    const auto Stations = StartTaskStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    int FromB = Bert.EventCount();
    QJsonArray Fields;  // appended: a braced array of one array is a copy of it to some compilers
    Fields.append(QJsonArray{"Area", "31U FU", "location", "52.5;4.9"});
    const QString Id = Create(Anna, {B, C},
                              {{"title", "Watch 30-88 MHz"},
                               {"desc", QString::fromUtf8("Caf\xC3\xA9\tnight shift")},
                               {"prio", 2},
                               {"to", "Bert, Carl"},
                               {"cat", "ES"},
                               {"fields", Fields}});
    ASSERT_EQ(Id.size(), 32);
    ASSERT_TRUE(Bert.WaitFor([&Id](const QJsonObject &E) { return IsEvent(E, "taskReceived") && E.value("id") == Id; },
                             15000, nullptr, FromB));
    EXPECT_TRUE(Bert.WaitFor(LogContains("New task from Anna: \"Watch 30-88 MHz\" (Immediate)."), 5000, nullptr, FromB));
    const QJsonObject AtBert = FindTask(Tasks(Bert), Id);
    EXPECT_EQ(AtBert.value("desc").toString(), QString::fromUtf8("Caf\xC3\xA9\tnight shift"));
    EXPECT_EQ(AtBert.value("creatorGuid").toString(), A);
    EXPECT_EQ(AtBert.value("creatorName").toString(), "Anna");
    EXPECT_EQ(AtBert.value("category").toString(), "ES");
    EXPECT_EQ(AtBert.value("fields").toArray().at(0).toArray().at(3).toString(), "52.5;4.9");
    QJsonObject AtAnna;
    EXPECT_TRUE(WaitTask(Anna, Id, [&B](const QJsonObject &T) { return Recipient(T, B).value("status") == "DELIVERED"; },
                         &AtAnna));
    EXPECT_FALSE(Recipient(AtAnna, C).value("delivered").toBool());

    // A line whose name field claims another name: logged under the station table's name.
    int FromA = Anna.EventCount();
    const QJsonObject Forged{{"task", Id}, {"status", "READY"}, {"note", ""}, {"utc", "2026-01-01T00:00:00.000Z"},
                             {"mid", "forged-name-1"}};
    ASSERT_TRUE(Run(Bert, "task-line " + A + " TASKSTATUS Mallory\\sthe\\sadmin " + Compact(Forged)));
    ASSERT_TRUE(Anna.WaitFor(LogContains("Task \"Watch 30-88 MHz\": Bert answered Ready."), 15000, nullptr, FromA));
    for (int I = FromA; I < Anna.EventCount(); ++I)
        EXPECT_FALSE(Compact(Anna.Events().at(I)).contains("Mallory"));
    // An unreadable payload: the security line, under the table's name.
    ASSERT_TRUE(Run(Bert, "raw " + A + " TASK\t" + B + "\tTWFsbG9yeQ==\t\tbm90IHNlYWxlZA=="));
    EXPECT_TRUE(Anna.WaitFor(LogContains("SECURITY: a task message from Bert could not be opened and was ignored."),
                             15000, nullptr, FromA));

    // Anna restarts with Carl's message still waiting; then Carl comes online.
    ASSERT_TRUE(Anna.Terminate());
    TStationSetup AnnaSetup;
    AnnaSetup.Guid = A;
    AnnaSetup.Name = "Anna";
    AnnaSetup.AnnounceSec = 2;
    AnnaSetup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}};
    Fast(AnnaSetup);
    ASSERT_TRUE(StartStation("anna", AnnaSetup, 0, nullptr, &Anna));
    TStationSetup CarlSetup = AnnaSetup;
    CarlSetup.Guid = C;
    CarlSetup.Name = "Carl";
    TStationProcess *CarlP = StartStation("carl", CarlSetup, 2);
    ASSERT_NE(CarlP, nullptr);
    TStationProcess &Carl = *CarlP;
    ASSERT_TRUE(Carl.WaitFor([&Id](const QJsonObject &E) { return IsEvent(E, "taskReceived") && E.value("id") == Id; },
                             30000));
    EXPECT_TRUE(WaitTask(Anna, Id, [&C](const QJsonObject &T) { return Recipient(T, C).value("delivered").toBool(); }));

    // Carl answers; Anna hears it under Carl's name.
    FromA = Anna.EventCount();
    ASSERT_TRUE(Answer(Carl, Id, "DONE", "all quiet"));
    EXPECT_TRUE(Anna.WaitFor(LogContains("Task \"Watch 30-88 MHz\": Carl answered Done - all quiet"), 15000, nullptr,
                             FromA));
    EXPECT_TRUE(WaitTask(Anna, Id, [&C](const QJsonObject &T) { return Recipient(T, C).value("status") == "DONE"; }));
    EXPECT_TRUE(Carl.WaitFor(LogContains("Task \"Watch 30-88 MHz\": answered Done."), 5000));
}

TEST_F(TaskStations, LostAndReorderedMessagesAreResentAndTakenOnce)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = TaskGuid(11), B = TaskGuid(12), C = TaskGuid(13);
    const auto Stations = StartTaskStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    // Bert's acknowledgement is lost: Anna sends again after the retry age, Bert stores it once.
    ASSERT_TRUE(Hold(Bert, "TASKACK", 1));
    int FromB = Bert.EventCount(), FromA = Anna.EventCount();
    const QString One = Create(Anna, {B}, {{"title", "One"}, {"to", "Bert"}});
    QJsonObject AtAnna;
    ASSERT_TRUE(WaitTask(Anna, One, [&B](const QJsonObject &T) { return Recipient(T, B).value("delivered").toBool(); },
                         &AtAnna, 20000));
    EXPECT_EQ(Recipient(AtAnna, B).value("status").toString(), "DELIVERED");
    EXPECT_GE(TStationProcess::Now() - Anna.EventTime(FromA), 2000);
    EXPECT_EQ(Count(Bert, "taskReceived", One, FromB), 1);
    EXPECT_EQ(Bert.CountLogs("New task from Anna: \"One\" (Routine)."), 1);
    EXPECT_EQ(History(FindTask(Tasks(Bert), One)), QStringList({"SENT"}));

    // An answer overtakes the acknowledgement, which then leaves the answer as it is.
    ASSERT_TRUE(Hold(Bert, "TASKACK", 1));
    FromB = Bert.EventCount();
    const QString Two = Create(Anna, {B}, {{"title", "Two"}});
    ASSERT_TRUE(Bert.WaitFor([&Two](const QJsonObject &E) { return IsEvent(E, "taskReceived") && E.value("id") == Two; },
                             15000, nullptr, FromB));
    ASSERT_TRUE(Answer(Bert, Two, "BUSY"));
    ASSERT_TRUE(WaitTask(Anna, Two, [&B](const QJsonObject &T) { return Recipient(T, B).value("status") == "BUSY"; },
                         &AtAnna));
    const QString BusyUtc = Recipient(AtAnna, B).value("statusUtc").toString();
    EXPECT_TRUE(Recipient(AtAnna, B).value("delivered").toBool());
    // The resent task is acknowledged now; the row goes and the answer stays.
    ASSERT_TRUE(WaitTask(Anna, Two, [&Anna](const QJsonObject &) {
        return Tasks(Anna).value("outbox").toArray().isEmpty();
    }));
    AtAnna = FindTask(Tasks(Anna), Two);
    EXPECT_EQ(Recipient(AtAnna, B).value("status").toString(), "BUSY");
    EXPECT_EQ(Recipient(AtAnna, B).value("statusUtc").toString(), BusyUtc);

    // Anna's acknowledgement of an answer is lost: Bert sends it again, Anna takes it once.
    ASSERT_TRUE(Hold(Anna, "TASKACK", 1));
    FromA = Anna.EventCount();
    ASSERT_TRUE(Answer(Bert, One, "READY"));
    ASSERT_TRUE(WaitTask(Bert, One, [&Bert](const QJsonObject &) {
        return Tasks(Bert).value("outbox").toArray().isEmpty();
    }, nullptr, 20000));
    EXPECT_EQ(Count(Anna, "taskAnswer", One, FromA), 1);
    EXPECT_EQ(History(FindTask(Tasks(Anna), One)).count("READY"), 1);

    // Two answers that arrive the other way round: both in the history by their time, the row
    // shows the one that came last.
    ASSERT_TRUE(Hold(Bert, "TASKSTATUS", 1));
    ASSERT_TRUE(Answer(Bert, One, "UNDERSTOOD"));  // lost, resent later
    ASSERT_TRUE(Answer(Bert, One, "DONE"));
    ASSERT_TRUE(WaitTask(Anna, One, [&B](const QJsonObject &T) { return Recipient(T, B).value("status") == "DONE"; }));
    ASSERT_TRUE(WaitTask(Anna, One, [&B](const QJsonObject &T) {
        return Recipient(T, B).value("status") == "UNDERSTOOD";
    }, &AtAnna, 20000));
    EXPECT_EQ(History(AtAnna), QStringList({"SENT", "READY", "UNDERSTOOD", "DONE"}));

    // An answer from a station that is not a recipient, and a withdrawal from one that did not
    // create the task: acknowledged and ignored.
    const QString Three = Create(Anna, {B, C}, {{"title", "Three"}});
    ASSERT_TRUE(WaitTask(Anna, Three, [&B, &C](const QJsonObject &T) {
        return Recipient(T, B).value("delivered").toBool() && Recipient(T, C).value("delivered").toBool();
    }));
    FromA = Anna.EventCount();
    FromB = Bert.EventCount();
    ASSERT_TRUE(Run(Carl, "task-line " + A + " TASKSTATUS - " +
                              Compact({{"task", One}, {"status", "CANNOT"}, {"note", "not mine"},
                                       {"utc", "2026-01-01T00:00:00.000Z"}, {"mid", "carl-status-1"}})));
    ASSERT_TRUE(Run(Carl, "task-line " + B + " TASKWITHDRAW - " +
                              Compact({{"task", Three}, {"utc", "2026-01-01T00:00:00.000Z"}, {"mid", "carl-wd-1"}})));
    TStationProcess::Pump(3000);
    EXPECT_EQ(Count(Anna, "taskAnswer", One, FromA), 0);
    EXPECT_EQ(Recipient(FindTask(Tasks(Anna), One), B).value("status").toString(), "UNDERSTOOD");
    EXPECT_FALSE(FindTask(Tasks(Bert), Three).value("withdrawn").toBool());

    // Withdrawn with Carl delivered and Bert not: Carl learns of it, Bert never gets the task.
    ASSERT_TRUE(Hold(Anna, "TASK:" + B, 1000));
    const QString Four = Create(Anna, {B, C}, {{"title", "Four"}});
    ASSERT_TRUE(WaitTask(Anna, Four, [&C](const QJsonObject &T) { return Recipient(T, C).value("delivered").toBool(); }));
    ASSERT_TRUE(Run(Anna, "task-withdraw " + Four, "taskWithdrawn"));
    ASSERT_TRUE(Hold(Anna, "TASK:" + B, 0));
    EXPECT_TRUE(WaitTask(Carl, Four, [](const QJsonObject &T) { return T.value("withdrawn").toBool(); }));
    EXPECT_TRUE(Carl.WaitFor(LogContains("Task \"Four\" was withdrawn by Anna."), 5000));
    // The task centre itself refuses an answer to a withdrawn task: nothing is stored or sent.
    FromA = Anna.EventCount();
    EXPECT_FALSE(Answer(Carl, Four, "DONE", "too late"));
    EXPECT_EQ(FindTask(Tasks(Carl), Four).value("myStatus").toString(), "");
    EXPECT_EQ(History(FindTask(Tasks(Carl), Four)).count("DONE"), 0);
    TStationProcess::Pump(3000);  // past a retry age: nothing is left to send to Bert
    EXPECT_EQ(Count(Anna, "taskAnswer", Four, FromA), 0);
    EXPECT_NE(Recipient(FindTask(Tasks(Anna), Four), C).value("status").toString(), "DONE");
    EXPECT_TRUE(FindTask(Tasks(Bert), Four).isEmpty());
    EXPECT_TRUE(Tasks(Anna).value("outbox").toArray().isEmpty());
    EXPECT_EQ(History(FindTask(Tasks(Anna), Four)), QStringList({"SENT", "WITHDRAWN"}));
}

TEST_F(TaskStations, AMessageJustWithinTheLineLimitArrives)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = TaskGuid(21), B = TaskGuid(22);
    const auto Stations = StartTaskStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    // The longest description the estimate lets through must arrive; one more is refused.
    int Lo = 1000, Hi = 20000;  // accepted, refused
    QString Accepted;
    while (Hi - Lo > 1) {
        const int Mid = (Lo + Hi) / 2;
        QJsonObject Reply;
        ASSERT_TRUE(Run(Anna, "task-create " + B + " " + Compact({{"title", "L"}, {"desc", QString(Mid, 'd')}}),
                        "taskCreated", &Reply));
        if (Reply.value("id").toString().isEmpty()) {
            Hi = Mid;
        } else {
            Lo = Mid;
            Accepted = Reply.value("id").toString();
        }
    }
    ASSERT_FALSE(Accepted.isEmpty());
    EXPECT_GE(Anna.CountLogs("Tasks: task \"L\" would need a line of "), 1);
    EXPECT_TRUE(WaitTask(Bert, Accepted, [](const QJsonObject &T) { return T.value("desc").toString().size() > 10000; },
                         nullptr, 20000));
}

TEST_F(TaskStations, AudienceWordsNameTheStationsTheNewTaskWindowWould)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = TaskGuid(31), B = TaskGuid(32), C = TaskGuid(33);
    const auto Stations = StartTaskStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];
    QJsonObject Reply;
    ASSERT_TRUE(Run(Anna, "new-group Ops", "groupOp", &Reply));
    ASSERT_TRUE(Run(Anna, "set-members Ops " + C, "groupOp", &Reply));
    ASSERT_EQ(Reply.value("step").toString(), "done");

    const auto RecipientNames = [&Anna](const QString &AId) {
        QStringList Names;
        for (const QJsonValue &R : FindTask(Tasks(Anna), AId).value("recipients").toArray())
            Names << R.toObject().value("guid").toString() + " " + R.toObject().value("name").toString();
        Names.sort();
        return Names;
    };
    // A group: its members but this station; everyone: the known stations.
    const QString ForOps = Create(Anna, {"group:Ops"}, {{"title", "Ops only"}});
    ASSERT_FALSE(ForOps.isEmpty());
    EXPECT_EQ(RecipientNames(ForOps), QStringList({C + " Carl"}));
    const QString ForAll = Create(Anna, {"everyone"}, {{"title", "All"}});
    EXPECT_EQ(RecipientNames(ForAll), QStringList({B + " Bert", C + " Carl"}));
    const auto Received = [](const QString &AId) {
        return [AId](const QJsonObject &E) { return IsEvent(E, "taskReceived") && E.value("id") == AId; };
    };
    EXPECT_TRUE(Carl.WaitFor(Received(ForOps), 15000));
    EXPECT_TRUE(Carl.WaitFor(Received(ForAll), 15000));
    EXPECT_TRUE(Bert.WaitFor(Received(ForAll), 15000));
    EXPECT_EQ(Count(Bert, "taskReceived", ForOps, 0), 0);

    // An audience word the window has no option for is refused, nothing is made.
    const int From = Anna.EventCount();
    Anna.Send("task-create team:x " + Compact({{"title", "None"}}));
    EXPECT_TRUE(Anna.WaitFor([](const QJsonObject &E) { return IsEvent(E, "error"); }, 10000, &Reply, From));
    EXPECT_EQ(Reply.value("text").toString(), "task-create: unknown audience word: team:x");
}
