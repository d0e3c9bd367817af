// What the conversations send again to a station that sent no receipt, between real stations
// (kelvor-station processes in lab hosts, the retry shortened to a first pause of 1 s): every kind
// of thing one station sends another directly (texts, alarms and their "Seen", polls and votes,
// chat files, task answers with and without a note, forwarded link transcripts, DF tasks and map
// objects) leaves each chat row once at either end, and nothing is sent again without a receipt.
// A task answer's chat line, which each station writes for itself, is not offered or sent again
// when the task's creator comes back either, a read mark never names it, and an edit, deletion
// or reaction of it stays with the station that wrote it.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/LinkTestClient.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace {

QString RetryGuid(int N)
{
    return QString("{4E7C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

QString Compact(const QJsonObject &AObject)
{
    return QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact));
}

// The retry of messages without a receipt: looked at every 250 ms, sent again 1 s after it was
// first seen without one, then after 2 s.
void FastRetry(TStationSetup &ASetup)
{
    ASetup.Timings << QPair<QString, int>{"unreceipted-tick-ms", 250}
                   << QPair<QString, int>{"unreceipted-first-ms", 1000}
                   << QPair<QString, int>{"unreceipted-max-ms", 2000};
}

// Long enough for the retry to have sent anything unreceipted at least twice.
constexpr int RetrySettleMs = 8000;

class UnreceiptedRetryStations : public ConversationStations
{
protected:
    // A row that a kind must leave once in a conversation of a station.
    struct TRowWanted {
        TStationProcess *Station;
        QString Key;
        std::function<bool(const QJsonObject &)> Match;
    };
    static std::function<bool(const QJsonObject &)> WithId(const QString &AMsgId)
    {
        return [AMsgId](const QJsonObject &ARow) { return ARow.value("msgId").toString() == AMsgId; };
    }
    // The text itself or a resent copy of it.
    static std::function<bool(const QJsonObject &)> WithBody(const QString &ABody)
    {
        return [ABody](const QJsonObject &ARow) { return ARow.value("body").toString().endsWith(ABody); };
    }
    static int RowsMatching(TStationProcess &AStation, const QString &AKey,
                            const std::function<bool(const QJsonObject &)> &AMatch)
    {
        int N = 0;
        for (const QJsonObject &Row : History(AStation, AKey))
            N += AMatch(Row) ? 1 : 0;
        return N;
    }
    static int HistorySize(TStationProcess &AStation, const QString &AKey)
    {
        int Count = 0;
        History(AStation, AKey, &Count);
        return Count;
    }
    static TStationProcess::TPredicate Event(const char *AName, const char *AField, const QString &AValue)
    {
        return [AName, AField, AValue](const QJsonObject &E) {
            return IsEvent(E, AName) && E.value(AField).toString() == AValue;
        };
    }
    static TStationProcess::TPredicate TaskAnswerOf(const QString &AId, const QString &AStatus)
    {
        return [AId, AStatus](const QJsonObject &E) {
            return IsEvent(E, "taskAnswer") && E["id"] == AId && E["status"] == AStatus && !E["outgoing"].toBool();
        };
    }
    static QString TaskText(const QString &ATitle, const QString &ACaption, const QString &ANote = QString())
    {
        return "Task \"" + ATitle + "\": " + ACaption + (ANote.isEmpty() ? QString() : "\r\n" + ANote);
    }
    // A task from ACreator to the station AToGuid, once that station has it.
    static QString NewTask(TStationProcess &ACreator, TStationProcess &ATo, const QString &AToGuid,
                           const QString &ATitle)
    {
        const int From = ATo.EventCount();
        QJsonObject Reply;
        if (!Run(ACreator, "task-create " + AToGuid + " " + Compact({{"title", ATitle}, {"prio", 1}, {"to", "Bert"}}),
                 "taskCreated", &Reply))
            return QString();
        const QString Id = Reply.value("id").toString();
        if (Id.isEmpty() || !ATo.WaitFor(Event("taskReceived", "id", Id), 15000, nullptr, From))
            return QString();
        return Id;
    }
    static bool AnswerTask(TStationProcess &AStation, const QString &AId, const QString &AStatus, const QString &ANote)
    {
        QJsonObject Reply;
        return Run(AStation, "task-answer " + AId + " " + AStatus + " " + TStationProcess::Arg(ANote), "taskAnswered",
                   &Reply) &&
               Reply.value("ok").toBool();
    }
};

}  // namespace

TEST_F(UnreceiptedRetryStations, EveryKindSentDirectlyLeavesItsRowsOnceAndNothingGoesAgain)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = RetryGuid(1), B = RetryGuid(2);
    const QString HomeA = FTemp.filePath("anna/home");
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B}, [&HomeA](int AIndex, TStationSetup &ASetup) {
        ASetup.Port = 51500;  // the companion link runs on the normal port only
        if (AIndex == 0)
            ASetup.Home = HomeA;
        FastRetry(ASetup);
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    const int AnnaStart = Anna.EventCount(), BertStart = Bert.EventCount();

    TLinkTestClient Link;
    ASSERT_TRUE(Link.Open(HomeA + "/run/KelvorLink-" + QString::number(getuid())));
    ASSERT_TRUE(Link.Approve(Anna));
    const QJsonObject Rule{{"kinds", "transcript"}, {"fromHz", "144000000"}, {"toHz", "146000000"},
                           {"target", "station"},   {"guid", B},              {"name", "Bert"}};
    QJsonObject State;
    const QString Rules = QString::fromUtf8(QJsonDocument(QJsonArray{Rule}).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(Anna.Ask("link-rules " + Rules, "linkState", State));

    const QString FilePath = FTemp.filePath("report.txt");
    {
        QFile File(FilePath);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(QByteArray(4000, 'r'));
    }

    // Each kind: what it does (waiting until the other station has it) and the chat rows it must
    // leave, each exactly once. A kind without rows must leave none.
    struct TKind {
        const char *Name;
        std::function<QList<TRowWanted>()> Act;
    };
    const TKind Kinds[] = {
        {"text",
         [&]() -> QList<TRowWanted> {
             const int From = Bert.EventCount();
             const QString Id = SendId(Anna, B, "Radio check");
             EXPECT_TRUE(Arrived(Bert, "chat", Id, From));
             return {{&Anna, B, WithId(Id)}, {&Bert, A, WithId(Id)}};
         }},
        {"alarm and its Seen",
         [&]() -> QList<TRowWanted> {
             int From = Bert.EventCount();
             const QString Id = SendId(Anna, B, "[ALARM] Smoke at the north gate");
             EXPECT_TRUE(Bert.WaitFor(Event("alarm", "msgId", Id), 10000, nullptr, From));
             From = Anna.EventCount();
             QJsonObject Reply;
             EXPECT_TRUE(Run(Bert, "ack " + A + " " + Id, "ack", &Reply) && Reply["acked"].toBool());
             EXPECT_TRUE(Anna.WaitFor(Event("react", "msgId", Id), 10000, nullptr, From));
             return {{&Anna, B, WithId(Id)}, {&Bert, A, WithId(Id)}};
         }},
        {"poll and a vote",
         [&]() -> QList<TRowWanted> {
             int From = Bert.EventCount();
             QJsonObject Reply;
             EXPECT_TRUE(Run(Anna, "poll " + B + " 0 Relief\\sat\\s18:00?|Yes|No", "poll", &Reply));
             const QString Id = Reply["msgId"].toString();
             EXPECT_TRUE(Arrived(Bert, "chat", Id, From));
             From = Anna.EventCount();
             EXPECT_TRUE(Run(Bert, "vote " + A + " " + Id + " 0", "vote", &Reply) && Reply["ok"].toBool());
             EXPECT_TRUE(Anna.WaitFor(Event("react", "msgId", Id), 10000, nullptr, From));
             return {{&Anna, B, WithId(Id)}, {&Bert, A, WithId(Id)}};
         }},
        {"chat file",
         [&]() -> QList<TRowWanted> {
             const int From = Bert.EventCount();
             QJsonObject Reply;
             EXPECT_TRUE(Run(Anna, "send-file " + B + " " + TStationProcess::Arg(FilePath), "sendFile", &Reply));
             EXPECT_EQ(Reply["step"].toString(), "engine");
             QJsonObject Got;
             EXPECT_TRUE(Bert.WaitFor(Event("chat", "fileName", "report.txt"), 15000, &Got, From));
             const QString Id = Got["msgId"].toString();
             return {{&Anna, B, WithId(Id)}, {&Bert, A, WithId(Id)}};
         }},
        {"task answers, with and without a note",
         [&]() -> QList<TRowWanted> {
             const QString Id = NewTask(Anna, Bert, B, "Watch 30-88 MHz");
             EXPECT_FALSE(Id.isEmpty());
             int From = Anna.EventCount();
             EXPECT_TRUE(AnswerTask(Bert, Id, "READY", QString()));
             EXPECT_TRUE(Anna.WaitFor(TaskAnswerOf(Id, "READY"), 15000, nullptr, From));
             From = Anna.EventCount();
             EXPECT_TRUE(AnswerTask(Bert, Id, "DONE", "Nothing heard"));
             EXPECT_TRUE(Anna.WaitFor(TaskAnswerOf(Id, "DONE"), 15000, nullptr, From));
             const QString Ready = TaskText("Watch 30-88 MHz", "Ready");
             const QString Done = TaskText("Watch 30-88 MHz", "Done", "Nothing heard");
             return {{&Anna, B, WithBody(Ready)}, {&Bert, A, WithBody(Ready)},
                     {&Anna, B, WithBody(Done)},  {&Bert, A, WithBody(Done)}};
         }},
        {"link transcript",
         [&]() -> QList<TRowWanted> {
             const int From = Bert.EventCount();
             EXPECT_TRUE(Link.Post({{"kind", "transcript"}, {"text", "convoy moving east"}, {"freq", "145500000"}}));
             const QString Body = "[Speech to text 145.500 MHz] convoy moving east";
             QJsonObject Got;
             EXPECT_TRUE(Bert.WaitFor(Event("chat", "body", Body), 15000, &Got, From));
             const QString Id = Got["msgId"].toString();
             return {{&Anna, B, WithId(Id)}, {&Bert, A, WithId(Id)}};
         }},
        {"DF task",
         [&]() -> QList<TRowWanted> {
             QJsonObject Reply;
             EXPECT_TRUE(Run(Anna, "df-task 145500000 12500 Repeater", "dfTasks", &Reply));
             const QString Id = Reply["id"].toString();
             EXPECT_FALSE(Id.isEmpty());
             EXPECT_TRUE(AskUntil(
                 [&] {
                     QJsonObject Tasks;
                     Run(Bert, "df-tasks", "dfTasks", &Tasks);
                     return Tasks;
                 },
                 [&Id](const QJsonObject &ATasks) {
                     for (const QJsonValue &T : ATasks["tasks"].toArray())
                         if (T.toObject()["id"].toString().compare(Id, Qt::CaseInsensitive) == 0)
                             return true;
                     return false;
                 },
                 nullptr, 15000));
             return {};
         }},
        {"map object",
         [&]() -> QList<TRowWanted> {
             QJsonObject Reply;
             EXPECT_TRUE(Run(Anna, "obj-new tank 52 5 Checkpoint", "obj", &Reply));
             const QString Id = Reply["id"].toString();
             const int From = Bert.EventCount();
             EXPECT_TRUE(Run(Anna, "obj-send " + Id + " " + B, "obj", &Reply) && Reply["ok"].toBool());
             EXPECT_TRUE(Bert.WaitFor(Event("objReceived", "id", Id), 15000, nullptr, From));
             return {};
         }},
    };

    QList<QPair<const char *, QList<TRowWanted>>> Left;
    for (const TKind &Kind : Kinds) {
        SCOPED_TRACE(Kind.Name);
        Left.append({Kind.Name, Kind.Act()});
    }
    TStationProcess::Pump(RetrySettleMs);

    int AnnaRows = 0, BertRows = 0;
    for (const auto &[Name, Rows] : Left) {
        SCOPED_TRACE(Name);
        for (const TRowWanted &Row : Rows) {
            EXPECT_EQ(RowsMatching(*Row.Station, Row.Key, Row.Match), 1) << "at " << Row.Station->Label().toStdString();
            (Row.Station == &Anna ? AnnaRows : BertRows) += 1;
        }
    }
    // No kind left a row besides those, such as a copy "[Resent - originally sent hh:mm] ...".
    EXPECT_EQ(HistorySize(Anna, B), AnnaRows);
    EXPECT_EQ(HistorySize(Bert, A), BertRows);
    for (TStationProcess *Station : {&Anna, &Bert}) {
        const int Start = Station == &Anna ? AnnaStart : BertStart;
        for (int I = Start; I < Station->EventCount(); ++I)
            EXPECT_FALSE(LogContains("No receipt came from")(Station->Events().at(I)))
                << Station->Label().toStdString() << ": " << Station->Events().at(I)["text"].toString().toStdString();
    }
}

TEST_F(UnreceiptedRetryStations, ATaskAnswerIsNotOfferedAgainWhenTheTasksCreatorComesBack)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = RetryGuid(11), B = RetryGuid(12);
    // The retry leaves everything to the return: only that sends the answer's line, if anything.
    auto Tweak = [](int, TStationSetup &ASetup) { ASetup.Timings << QPair<QString, int>{"drop-after-sec", 6}; };
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B}, Tweak);
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    TStationSetup AnnaSetup;  // the same label: the same home and data folder
    AnnaSetup.Name = "Anna";
    AnnaSetup.Guid = A;
    AnnaSetup.AnnounceSec = 2;
    AnnaSetup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}};
    Tweak(0, AnnaSetup);

    const QString Id = NewTask(Anna, Bert, B, "Relay the net");
    ASSERT_FALSE(Id.isEmpty());
    int From = Anna.EventCount();
    ASSERT_TRUE(AnswerTask(Bert, Id, "DONE", "Relayed"));
    ASSERT_TRUE(Anna.WaitFor(TaskAnswerOf(Id, "DONE"), 15000, nullptr, From));
    const QString Line = TaskText("Relay the net", "Done", "Relayed");

    // Away for a moment: a return within minutes resends what was missed 8 s later by itself.
    From = Bert.EventCount();
    Anna.Kill();
    ASSERT_TRUE(Bert.WaitFor(PeersLack(A), 20000, nullptr, From));
    From = Bert.EventCount();
    ASSERT_TRUE(StartStation("anna", AnnaSetup, 0, nullptr, &Anna));
    ASSERT_TRUE(Bert.WaitFor(PeersHold({{A, 0}}), 20000, nullptr, From));
    TStationProcess::Pump(12000);

    EXPECT_EQ(RowsMatching(Anna, B, WithBody(Line)), 1);
    EXPECT_EQ(HistorySize(Anna, B), 1);
    EXPECT_EQ(HistorySize(Bert, A), 1);
    for (const char *Text : {"missed", "Resent", "No receipt came"})
        for (int I = From; I < Bert.EventCount(); ++I)
            EXPECT_FALSE(LogContains(Text)(Bert.Events().at(I)))
                << Bert.Events().at(I)["text"].toString().toStdString();
}

TEST_F(UnreceiptedRetryStations, TheReadMarkNamesTheNewestMessageThatCameNotATaskAnswersLine)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = RetryGuid(21), B = RetryGuid(22);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    // Bert writes, then answers Anna's task: the answer's line is Anna's newest incoming row.
    const QString Id = NewTask(Anna, Bert, B, "Check the mast");
    ASSERT_FALSE(Id.isEmpty());
    int From = Anna.EventCount();
    const QString Text = SendId(Bert, A, "Mast checked, photos follow");
    ASSERT_TRUE(Arrived(Anna, "chat", Text, From));
    From = Anna.EventCount();
    ASSERT_TRUE(AnswerTask(Bert, Id, "DONE", QString()));
    ASSERT_TRUE(Anna.WaitFor(TaskAnswerOf(Id, "DONE"), 15000, nullptr, From));

    // Anna opens the chat: the read mark names Bert's text, which Bert has and marks read.
    ASSERT_TRUE(Run(Anna, "open " + B, "opened"));
    QJsonObject Row;
    EXPECT_TRUE(AskUntil([&] { return History(Bert, A).value(Text); },
                         [](const QJsonObject &ARow) { return ARow["status"].toString() == "READ"; }, &Row, 10000))
        << Row["status"].toString().toStdString();
}

TEST_F(UnreceiptedRetryStations, ChangesToATaskAnswersLineStayWithTheStationThatWroteIt)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = RetryGuid(31), B = RetryGuid(32);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    const QString Id = NewTask(Anna, Bert, B, "Check the mast");
    ASSERT_FALSE(Id.isEmpty());
    int From = Anna.EventCount();
    ASSERT_TRUE(AnswerTask(Bert, Id, "DONE", QString()));
    ASSERT_TRUE(Anna.WaitFor(TaskAnswerOf(Id, "DONE"), 15000, nullptr, From));
    const QString Line = TaskText("Check the mast", "Done");
    const auto LineAt = [&Line](TStationProcess &AStation, const QString &AKey) {
        for (const QJsonObject &Row : History(AStation, AKey))
            if (Row.value("body").toString() == Line)
                return Row.value("msgId").toString();
        return QString();
    };
    const QString AnnasLine = LineAt(Anna, B), BertsLine = LineAt(Bert, A);
    ASSERT_FALSE(AnnasLine.isEmpty());
    ASSERT_FALSE(BertsLine.isEmpty());

    // Each changes the line of its own: done here, and nothing goes to the other station, which
    // never had that row.
    const int FromA = Anna.EventCount(), FromB = Bert.EventCount();
    const auto Act = [](TStationProcess &AStation, const QString &ACommand) {
        QJsonObject Reply;
        EXPECT_TRUE(Run(AStation, ACommand, "msgAction", &Reply) && Reply["ok"].toBool())
            << ACommand.toStdString() << ": " << Reply["reason"].toString().toStdString();
    };
    Act(Bert, "react-msg " + A + " " + BertsLine + " Roger");
    Act(Bert, "edit-msg " + A + " " + BertsLine + " Task\\s\"Check\\sthe\\smast\":\\sDone\\s(mast\\sstraight)");
    Act(Bert, "delete-msg " + A + " " + BertsLine);
    Act(Anna, "react-msg " + B + " " + AnnasLine + " Thanks");
    EXPECT_TRUE(History(Bert, A).value(BertsLine).value("deleted").toBool());
    EXPECT_EQ(History(Anna, B).value(AnnasLine).value("body").toString(), Line);

    // Texts each way after them arrive, and some more time passes: an action sent would be in.
    const QString ToAnna = SendId(Bert, A, "Photos follow"), ToBert = SendId(Anna, B, "Thanks");
    ASSERT_TRUE(Arrived(Anna, "chat", ToAnna, FromA));
    ASSERT_TRUE(Arrived(Bert, "chat", ToBert, FromB));
    TStationProcess::Pump(3000);
    for (TStationProcess *Station : {&Anna, &Bert}) {
        const int Start = Station == &Anna ? FromA : FromB;
        for (const char *Name : {"edit", "delete", "react"})
            EXPECT_FALSE(Station->WaitFor(EventNamed(Name), 0, nullptr, Start))
                << Station->Label().toStdString() << " received a " << Name;
        QJsonObject Reply;
        ASSERT_TRUE(Run(*Station, "history " + (Station == &Anna ? B : A), "history", &Reply));
        EXPECT_EQ(Reply.value("pendingActions").toInt(-1), 0) << Station->Label().toStdString();
    }
}
