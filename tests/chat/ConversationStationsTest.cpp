// The conversations between real stations (kelvor-station processes in lab hosts): what one
// station sends lands in the other's message database under the right conversation key, once;
// edits, deletions and reactions that would change another station's words are refused; a
// received station list waits for the operator; two confirmed admin stations settle the role.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"
#include "tools/UStationList.h"

#include "tests/support/WaitFor.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QRandomGenerator64>
#include <QtTest/QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

QString ConversationGuid(int N)
{
    return QString("{C0C0A000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

}  // namespace

TEST_F(ConversationStations, MessagesLandUnderTheirKeysOnceAndOnlyAuthorsChangeThem)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = ConversationGuid(1), B = ConversationGuid(2), C = ConversationGuid(3);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    // Direct, Everyone and a network room of a station in no network.
    int From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "msg " + B + " - d1 hello\\sBert"));
    ASSERT_TRUE(Run(Anna, "msg " + B + " #everyone# e1 hello\\severyone"));
    ASSERT_TRUE(Run(Anna, "msg " + B + " #net:abc n1 hello\\snet"));
    ASSERT_TRUE(Arrived(Bert, "chat", "d1", From) && Arrived(Bert, "chat", "e1", From) &&
                Arrived(Bert, "chat", "n1", From));
    const QJsonObject D1 = History(Bert, A).value("d1");
    EXPECT_EQ(D1.value("body").toString(), "hello Bert");
    EXPECT_EQ(D1.value("peerGuid").toString(), A);
    EXPECT_EQ(D1.value("peerName").toString(), "Anna");
    EXPECT_EQ(D1.value("direction").toString(), "IN");
    EXPECT_EQ(D1.value("status").toString(), "SENT");
    const auto Everyone = History(Bert, "broadcast:all");
    EXPECT_TRUE(Everyone.contains("e1"));
    EXPECT_TRUE(Everyone.contains("n1"));
    EXPECT_EQ(Everyone.value("e1").value("groupName").toString(), "#everyone#");
    // The direct message marked its station unread; the room asked for a tab of its own.
    EXPECT_TRUE(Bert.WaitFor([A](const QJsonObject &E) { return IsEvent(E, "unread") && E["key"] == A && E["tab"] == ""; },
                             1000, nullptr, From));
    EXPECT_TRUE(Bert.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "unread") && E["key"] == "broadcast:all" && E["tab"] == "Everyone"; },
        1000, nullptr, From));

    // The same id again: stored once, with the log line.
    From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "msg " + B + " - d1 hello\\sagain"));
    ASSERT_TRUE(Bert.WaitFor(LogContains("Message from Anna already received earlier - duplicate ignored."), 10000,
                             nullptr, From));
    int Count = 0;
    EXPECT_EQ(History(Bert, A, &Count).value("d1").value("body").toString(), "hello Bert");
    EXPECT_EQ(Count, 1);

    // Carl edits and deletes Anna's words in the room: refused. Anna's own edit is taken.
    From = Bert.EventCount();
    ASSERT_TRUE(Run(Carl, "edit " + B + " #everyone# e1 forged"));
    ASSERT_TRUE(Run(Carl, "delete " + B + " #everyone# e1"));
    ASSERT_TRUE(Arrived(Bert, "delete", "e1", From));
    EXPECT_TRUE(Bert.WaitFor(LogContains("SECURITY: an edit from Carl of a message it did not write was ignored."), 1000,
                             nullptr, From));
    EXPECT_TRUE(Bert.WaitFor(LogContains("SECURITY: a deletion from Carl of a message it did not write was ignored."),
                             1000, nullptr, From));
    QJsonObject E1 = History(Bert, "broadcast:all").value("e1");
    EXPECT_EQ(E1.value("body").toString(), "hello everyone");
    EXPECT_FALSE(E1.value("edited").toBool() || E1.value("deleted").toBool());
    From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "edit " + B + " #everyone# e1 corrected"));
    ASSERT_TRUE(Arrived(Bert, "edit", "e1", From));
    E1 = History(Bert, "broadcast:all").value("e1");
    EXPECT_EQ(E1.value("body").toString(), "corrected");
    EXPECT_TRUE(E1.value("edited").toBool());

    // A reaction that would add an entry in another station's name changes nothing.
    From = Bert.EventCount();
    ASSERT_TRUE(Run(Carl, "react " + B + " #everyone# e1 x;" + A + "|Seen"));
    ASSERT_TRUE(Bert.WaitFor(LogContains("SECURITY: a reaction from Carl was ignored"), 10000, nullptr, From));
    ASSERT_TRUE(Run(Carl, "react " + B + " #everyone# e1 ok"));
    ASSERT_TRUE(Bert.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "react") && E["emoji"] == "ok"; }, 10000, nullptr, From));
    EXPECT_EQ(History(Bert, "broadcast:all").value("e1").value("reactions").toString(), C + "|ok");

    // A relayed message is kept as the signer's own.
    From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "msg-ex " + B + " - r1 - " + C + " Carl relayed\\stext"));
    ASSERT_TRUE(Arrived(Bert, "chat", "r1", From));
    EXPECT_EQ(History(Bert, A).value("r1").value("peerGuid").toString(), A);
    EXPECT_TRUE(Bert.WaitFor(LogContains("named another author (Carl)"), 1000, nullptr, From));

    // Reserved reactions: "Seen" on a normal message, "Poll closed" from a non-author and a vote
    // on a closed poll are ignored.
    const QString Poll = "Poll: Go?\\r\\nA) yes\\r\\nB) no\\r\\n(Answer with the letter)\\r\\n[poll:1;anon=0;close=0]";
    From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "msg " + B + " #everyone# p1 " + Poll));
    ASSERT_TRUE(Arrived(Bert, "chat", "p1", From));
    for (const QString &Command : {"react " + B + " #everyone# e1 Seen", "react " + B + " #everyone# p1 Poll\\sclosed",
                                   "react " + B + " #everyone# p1 Vote\\sA"})
        ASSERT_TRUE(Run(Carl, Command));
    ASSERT_TRUE(Bert.WaitFor([](const QJsonObject &E) { return IsEvent(E, "react") && E["emoji"] == "Vote A"; }, 10000,
                             nullptr, From));
    EXPECT_EQ(History(Bert, "broadcast:all").value("p1").value("reactions").toString(), C + "|Vote A");
    EXPECT_EQ(History(Bert, "broadcast:all").value("e1").value("reactions").toString(), C + "|ok");
    From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "react " + B + " #everyone# p1 Poll\\sclosed"));
    // Two senders: Anna's close must be there before the vote (Carl's ignored close may come late).
    ASSERT_TRUE(Bert.WaitFor(
        [A](const QJsonObject &E) { return IsEvent(E, "react") && E["emoji"] == "Poll closed" && E["from"] == A; },
        10000, nullptr, From));
    ASSERT_TRUE(Run(Carl, "react " + B + " #everyone# p1 Vote\\sB"));
    ASSERT_TRUE(Bert.WaitFor([](const QJsonObject &E) { return IsEvent(E, "react") && E["emoji"] == "Vote B"; }, 10000,
                             nullptr, From));
    EXPECT_EQ(History(Bert, "broadcast:all").value("p1").value("reactions").toString(),
              C + "|Vote A;" + A + "|Poll closed");
}

TEST_F(ConversationStations, NetworkRoomsAndStationListsWaitForTheOperator)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = ConversationGuid(11), B = ConversationGuid(12);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B}, [](int, TStationSetup &ASetup) {
        ASetup.Passphrases = {"first passphrase of the test", "second passphrase of the test"};
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    QJsonObject Status;
    ASSERT_TRUE(Run(Bert, "status", "status", &Status));
    const QJsonArray Ids = Status.value("networks").toArray();
    ASSERT_EQ(Ids.size(), 2);
    const QString Net = Ids.at(0).toString();

    int From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "msg " + B + " #net:" + Net + " n1 in\\sthe\\sroom"));
    ASSERT_TRUE(Run(Anna, "msg " + B + " #net:other n2 not\\sours"));
    ASSERT_TRUE(Arrived(Bert, "chat", "n1", From) && Arrived(Bert, "chat", "n2", From));
    EXPECT_TRUE(History(Bert, "network:" + Net).contains("n1"));
    EXPECT_TRUE(History(Bert, "broadcast:all").contains("n2"));
    QJsonObject Recipients;
    ASSERT_TRUE(Run(Bert, "recipients network:" + Net, "recipients", &Recipients));
    EXPECT_EQ(Recipients.value("guids").toArray(), QJsonArray({A}));

    // A station list arrives as a file and waits for the operator; No leaves the file row only.
    const QString ListPath = FTemp.path() + "/stations.XML";
    QFile List(ListPath);
    ASSERT_TRUE(List.open(QIODevice::WriteOnly));
    List.write(BuildStationListXml({{"10.9.0.1", "far"}, {"10.9.0.2", ""}}));
    List.close();
    From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "file " + B + " - f1 " + ListPath));
    QJsonObject Question;
    ASSERT_TRUE(Bert.WaitFor(EventNamed("question"), 10000, &Question, From));
    EXPECT_EQ(Question.value("kind").toString(), "stationList");
    EXPECT_TRUE(Question.value("text").toString().startsWith("Anna sent the station list"));
    ASSERT_TRUE(Run(Bert, QString("answer %1 no").arg(Question.value("id").toInt()), "answered"));
    int Count = 0;
    const auto Rows = History(Bert, A, &Count);
    EXPECT_EQ(Count, 1);
    EXPECT_EQ(Rows.value("f1").value("kind").toString(), "FILE");
    EXPECT_EQ(Rows.value("f1").value("fileName").toString(), "stations.XML");

    // Yes merges it and adds the summary row.
    From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "file " + B + " - f2 " + ListPath));
    ASSERT_TRUE(Bert.WaitFor(EventNamed("question"), 10000, &Question, From));
    ASSERT_TRUE(Run(Bert, QString("answer %1 yes").arg(Question.value("id").toInt()), "answered"));
    bool Summary = false;
    for (const QJsonObject &Row : History(Bert, A, &Count))
        Summary |= Row.value("body").toString() == "Station list imported: 2 address(es) added, 2 in the list now.";
    EXPECT_TRUE(Summary);
    EXPECT_EQ(Count, 3);
}

TEST_F(ConversationStations, OnlyConfirmedAdminStationsSettleTheRole)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = ConversationGuid(21), B = ConversationGuid(22);  // A has the lower GUID
    const auto Stations = StartStationsThatSeeEachOther({"hq", "ops"}, {A, B}, [](int AIndex, TStationSetup &ASetup) {
        ASetup.Name = AIndex == 0 ? "HQ_admin" : "Ops_admin";
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Hq = *Stations[0], &Ops = *Stations[1];

    // Each asks its operator about the other once. Unconfirmed, the other is no recipient of a
    // group and makes nobody give the role up.
    QJsonObject OpsAsks, HqAsks;
    ASSERT_TRUE(Ops.WaitFor(EventNamed("question"), 15000, &OpsAsks, Ops.RunStart()));
    ASSERT_TRUE(Hq.WaitFor(EventNamed("question"), 15000, &HqAsks, Hq.RunStart()));
    EXPECT_EQ(OpsAsks.value("kind").toString(), "admin");
    EXPECT_TRUE(OpsAsks.value("text").toString().startsWith("HQ_admin"));
    QJsonObject Recipients;
    ASSERT_TRUE(Run(Ops, "recipients group:Unknown", "recipients", &Recipients));
    EXPECT_TRUE(Recipients.value("guids").toArray().isEmpty());
    EXPECT_FALSE(Ops.WaitFor(EventNamed("myName"), 5000, nullptr, Ops.RunStart()));  // announcements pass
    EXPECT_FALSE(Hq.WaitFor(EventNamed("myName"), 0, nullptr, Hq.RunStart()));

    // Confirmed: the station with the higher GUID gives the role up, the other keeps it.
    int From = Ops.EventCount();
    ASSERT_TRUE(Run(Hq, QString("answer %1 yes").arg(HqAsks.value("id").toInt()), "answered"));
    ASSERT_TRUE(Run(Ops, QString("answer %1 yes").arg(OpsAsks.value("id").toInt()), "answered"));
    QJsonObject Renamed, Warning;
    ASSERT_TRUE(Ops.WaitFor(EventNamed("myName"), 10000, &Renamed, From));
    EXPECT_EQ(Renamed.value("name").toString(), "Ops");
    EXPECT_TRUE(Ops.WaitFor(LogContains("ADMIN ROLE RELEASED: \"HQ_admin\" already holds the admin role on this "
                                        "network. Only one station can hold it, so your name is now \"Ops\"."),
                            1000, nullptr, From));
    ASSERT_TRUE(Ops.WaitFor(EventNamed("warning"), 1000, &Warning, From));
    EXPECT_EQ(Warning.value("text").toString(),
              "There is already an admin on this network: HQ_admin.\n\nOnly one station can hold the admin role, so the "
              "\"_admin\" ending has been removed from your name.\nYou are now \"Ops\".");
    ASSERT_TRUE(Run(Ops, "recipients group:Unknown", "recipients", &Recipients));
    EXPECT_EQ(Recipients.value("guids").toArray(), QJsonArray({A}));
    EXPECT_FALSE(Hq.WaitFor(EventNamed("myName"), 3000, nullptr, Hq.RunStart()));
}

// ---- Sending through the conversations

namespace {
// A file of ASize bytes that zlib cannot shrink, and the SHA-256 of its bytes.
QByteArray WriteRandomFile(const QString &APath, qint64 ASize)
{
    QFile File(APath);
    if (!File.open(QIODevice::WriteOnly))
        return QByteArray();
    QCryptographicHash Hash(QCryptographicHash::Sha256);
    QRandomGenerator64 Random{quint32(ASize)};
    QByteArray Block(65536, Qt::Uninitialized);
    for (qint64 Done = 0; Done < ASize; Done += Block.size()) {
        Random.fillRange(reinterpret_cast<quint64 *>(Block.data()), Block.size() / 8);
        const QByteArray Piece = Block.left(int(std::min<qint64>(Block.size(), ASize - Done)));
        Hash.addData(Piece);
        File.write(Piece);
    }
    return Hash.result();
}

QByteArray FileSha(const QString &APath)
{
    QFile File(APath);
    QCryptographicHash Hash(QCryptographicHash::Sha256);
    return File.open(QIODevice::ReadOnly) && Hash.addData(&File) ? Hash.result() : QByteArray();
}

TStationProcess::TPredicate FileSendDoneFor(const QString &AFileName)
{
    return [AFileName](const QJsonObject &E) { return IsEvent(E, "fileSendDone") && E["fileName"] == AFileName; };
}

TStationProcess::TPredicate ReceivedFile(const QString &AFileName)
{
    return [AFileName](const QJsonObject &E) {
        return IsEvent(E, "chat") && E["fileName"] == AFileName && !E["savedPath"].toString().isEmpty();
    };
}
}  // namespace

TEST_F(ConversationStations, SentTextsReachEveryRecipientAndTurnDelivered)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = ConversationGuid(1), B = ConversationGuid(2), C = ConversationGuid(3);
    const auto Stations = StartStationsThatSeeEachOther({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    const int FromB = Bert.EventCount(), FromC = Carl.EventCount();
    QJsonObject Sent;
    ASSERT_TRUE(Run(Anna, "send broadcast:all Good\\smorning", "sendText", &Sent));
    const QString Id = Sent.value("msgId").toString();
    ASSERT_EQ(Id.size(), 38);
    ASSERT_TRUE(Arrived(Bert, "chat", Id, FromB));
    ASSERT_TRUE(Arrived(Carl, "chat", Id, FromC));
    EXPECT_EQ(History(Bert, "broadcast:all").value(Id).value("body").toString(), "Good morning");
    EXPECT_EQ(History(Carl, "broadcast:all").value(Id).value("body").toString(), "Good morning");
    // The own copy: outgoing, under the room's key, raised by the receipts to delivered.
    const QJsonObject Own = History(Anna, "broadcast:all").value(Id);
    EXPECT_EQ(Own.value("direction").toString(), "OUT");
    EXPECT_TRUE(WaitFor(
        [&] { return History(Anna, "broadcast:all").value(Id).value("status").toString() == "DELIVERED"; }, 10000));

    // Into a station chat: only that station gets it.
    ASSERT_TRUE(Run(Anna, "send " + C + " only\\sfor\\sCarl", "sendText", &Sent));
    ASSERT_TRUE(Arrived(Carl, "chat", Sent.value("msgId").toString(), FromC));
    EXPECT_TRUE(History(Anna, C).contains(Sent.value("msgId").toString()));
    EXPECT_FALSE(History(Bert, A).contains(Sent.value("msgId").toString()));
}

TEST_F(ConversationStations, FilesArriveWholeByEngineThreadAndStream)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = ConversationGuid(1), B = ConversationGuid(2);
    const auto Stations = StartStationsThatSeeEachOther({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    // With the default thresholds (progress bar above 2 MB, stream above 16 MB): the engine's
    // FILE, FILE on the sender thread, FILE2 on the sender thread.
    struct TCase {
        const char *Name;
        qint64 Size;
        const char *Step;
    };
    const TCase Cases[] = {{"one.bin", 1048576, "engine"}, {"five.bin", 5 * 1048576, "thread"},
                           {"twenty.bin", 20 * 1048576, "thread"}};
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Path = FTemp.filePath(Case.Name);
        const QByteArray Sha = WriteRandomFile(Path, Case.Size);
        const int FromA = Anna.EventCount(), FromB = Bert.EventCount();
        QJsonObject Reply;
        ASSERT_TRUE(Run(Anna, "send-file " + B + " " + Path, "sendFile", &Reply));
        EXPECT_EQ(Reply.value("step").toString(), Case.Step);
        QJsonObject Got;
        ASSERT_TRUE(Bert.WaitFor(ReceivedFile(Case.Name), 60000, &Got, FromB));
        EXPECT_EQ(FileSha(Got.value("savedPath").toString()), Sha);
        if (QString(Case.Step) == "thread") {
            QJsonObject Done;
            ASSERT_TRUE(Anna.WaitFor(FileSendDoneFor(Case.Name), 60000, &Done, FromA));
            EXPECT_TRUE(Done.value("ok").toBool()) << Done.value("error").toString().toStdString();
            EXPECT_EQ(Done.value("msgId").toString(), Got.value("msgId").toString());
            EXPECT_TRUE(Anna.WaitFor(LogContains("Sent file: " + QString(Case.Name)), 1000, nullptr, FromA));
        }
        const auto Rows = History(Anna, B);
        const QJsonObject Row = Rows.value(Got.value("msgId").toString());
        EXPECT_EQ(Row.value("fileName").toString(), Case.Name);
        EXPECT_EQ(Row.value("direction").toString(), "OUT");
    }
    int Count = 0;
    History(Anna, B, &Count);
    EXPECT_EQ(Count, 3);  // one stored row per file
}

// Anna sends a 20 MB stream into the room of Bert and Carl under a send-rate cap slow enough to
// act while it runs.
class ConversationFileFailures : public ConversationStations
{
protected:
    void StartThree()
    {
        const QString A = ConversationGuid(1), B = ConversationGuid(2), C = ConversationGuid(3);
        FAll = StartStationsThatSeeEachOther({"anna", "bert", "carl"}, {A, B, C}, [](int AIndex, TStationSetup &ASetup) {
            if (AIndex == 0) {
                ASetup.CapKBs = 3000;
                ASetup.CapPercent = 100;
            }
        });
    }
    // The station (1 or 2) that is receiving now, 0 when none within the time.
    int Receiving(int ATimeoutMs = 20000)
    {
        QElapsedTimer Clock;
        Clock.start();
        while (Clock.elapsed() < ATimeoutMs) {
            for (int I : {1, 2}) {
                QJsonObject Reply;
                if (Run(*FAll[I], "incoming", "incoming", &Reply) && Reply.value("active").toBool() &&
                    Reply.value("received").toDouble() > 0)
                    return I;
            }
            QTest::qWait(100);
        }
        return 0;
    }
    std::vector<TStationProcess *> FAll;
};

TEST_F(ConversationFileFailures, ARecipientKilledMidSendDoesNotStopTheOther)
{
    NEW_LAB_OR_SKIP(3);
    StartThree();
    ASSERT_EQ(FAll.size(), 3u);
    TStationProcess &Anna = *FAll[0];
    const QString Path = FTemp.filePath("survey.bin");
    const QByteArray Sha = WriteRandomFile(Path, 20 * 1048576);
    const int FromA = Anna.EventCount();
    ASSERT_TRUE(Run(Anna, "send-file broadcast:all " + Path, "sendFile"));
    const int Victim = Receiving();
    ASSERT_NE(Victim, 0);
    TStationProcess &Other = *FAll[3 - Victim];
    FAll[Victim]->Kill();

    QJsonObject Got, Done;
    ASSERT_TRUE(Anna.WaitFor(FileSendDoneFor("survey.bin"), 90000, &Done, FromA));
    EXPECT_TRUE(Done.value("ok").toBool());
    // The other station got it, before the victim or after it.
    ASSERT_TRUE(Other.WaitFor(ReceivedFile("survey.bin"), 5000, &Got, 0));
    EXPECT_EQ(FileSha(Got.value("savedPath").toString()), Sha);
    // Stored once, and the log names the station that did not get it.
    EXPECT_TRUE(History(Anna, "broadcast:all").contains(Done.value("msgId").toString()));
    const QString VictimName = Victim == 1 ? "bert" : "carl";
    EXPECT_TRUE(Anna.WaitFor(LogContains("File not delivered to " + VictimName), 1000, nullptr, FromA));
    EXPECT_TRUE(Anna.WaitFor(LogContains("not received by: " + VictimName), 1000, nullptr, FromA));
}

TEST_F(ConversationFileFailures, CancelDuringTheSecondRecipientStoresNothing)
{
    NEW_LAB_OR_SKIP(3);
    StartThree();
    ASSERT_EQ(FAll.size(), 3u);
    TStationProcess &Anna = *FAll[0];
    const QString Path = FTemp.filePath("plan.bin");
    WriteRandomFile(Path, 20 * 1048576);
    const int FromA = Anna.EventCount();
    QJsonObject Reply;
    ASSERT_TRUE(Run(Anna, "send-file broadcast:all " + Path, "sendFile", &Reply));
    const int First = Receiving();
    ASSERT_NE(First, 0);
    // The first recipient has it all; then the second starts and is cancelled.
    ASSERT_TRUE(FAll[First]->WaitFor(ReceivedFile("plan.bin"), 60000, nullptr, 0));
    TStationProcess &Second = *FAll[3 - First];
    const int FromSecond = Second.EventCount();
    ASSERT_EQ(Receiving(), 3 - First);
    ASSERT_TRUE(Run(Anna, "cancel-send", "cancelSend"));

    QJsonObject Done;
    ASSERT_TRUE(Anna.WaitFor(FileSendDoneFor("plan.bin"), 30000, &Done, FromA));
    const QString Label = First == 1 ? "carl" : "bert";
    if (Done.value("ok").toBool()) {
        // On a loaded machine the cancel can come after the last byte: then it cut nothing, and
        // both sides must say so.
        EXPECT_FALSE(Done.value("cancelled").toBool());
        EXPECT_TRUE(History(Anna, "broadcast:all").contains(Done.value("msgId").toString()));
        EXPECT_TRUE(Second.WaitFor(ReceivedFile("plan.bin"), 30000, nullptr, FromSecond));
        return;
    }
    EXPECT_TRUE(Done.value("cancelled").toBool());
    EXPECT_TRUE(Anna.WaitFor(LogContains("File send cancelled: plan.bin"), 1000, nullptr, FromA));
    EXPECT_FALSE(History(Anna, "broadcast:all").contains(Done.value("msgId").toString()));
    // The second station discards what it had.
    ASSERT_TRUE(Second.WaitFor(LogContains("File \"plan.bin\" from "), 30000, nullptr, FromSecond));
    if (Second.WaitFor(ReceivedFile("plan.bin"), 500, nullptr, FromSecond)) {
        // On a loaded machine its last byte and its receipt can cross the cancel: it then holds
        // the whole, verified file, which is no partial file left behind.
        EXPECT_EQ(FileSha(FTemp.filePath(Label + "/data/ReceivedFiles/plan.bin")), FileSha(Path));
        return;
    }
    EXPECT_FALSE(QFile::exists(FTemp.filePath(Label + "/data/ReceivedFiles/plan.bin")));
    EXPECT_FALSE(History(Second, "broadcast:all").contains(Done.value("msgId").toString()));
}

TEST_F(ConversationStations, PositionReportGoesAsTextAndCard)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = ConversationGuid(1), B = ConversationGuid(2);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B}, [](int AIndex, TStationSetup &ASetup) {
        ASetup.Draw = AIndex == 0;
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    // Nothing shared yet: the warning, and nothing goes.
    QJsonObject Reply;
    ASSERT_TRUE(Run(Anna, "post-position " + B, "postPosition", &Reply));
    EXPECT_EQ(Reply.value("step").toString(), "warning");
    EXPECT_TRUE(Reply.value("text").toString().startsWith("No position is being shared yet."));
    int Count = 0;
    History(Anna, B, &Count);
    EXPECT_EQ(Count, 0);

    const int From = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "position -33.9 18.4", "position"));
    ASSERT_TRUE(Run(Anna, "post-position " + B, "postPosition", &Reply));
    EXPECT_EQ(Reply.value("step").toString(), "engine");
    QJsonObject Text, Card;
    ASSERT_TRUE(Bert.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "chat") && E["body"].toString().startsWith("My position: 34H "); },
        10000, &Text, From));
    ASSERT_TRUE(Bert.WaitFor(
        [](const QJsonObject &E) {
            return IsEvent(E, "chat") && E["fileName"].toString().startsWith("position_-33.900000_18.400000_");
        },
        10000, &Card, From));
    EXPECT_TRUE(Card.value("fileName").toString().endsWith(".png"));
    EXPECT_EQ(QImage(Card.value("savedPath").toString()).size(), QSize(280, 150));
    // The card is kept in the data folder, which the emergency wipe clears.
    const auto Rows = History(Anna, B, &Count);
    EXPECT_EQ(Count, 2);
    const QString CardPath = Rows.value(Card.value("msgId").toString()).value("filePath").toString();
    EXPECT_TRUE(CardPath.startsWith(FTemp.filePath("anna/data/PositionCards/"))) << CardPath.toStdString();
}
