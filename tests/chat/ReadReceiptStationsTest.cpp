// Read receipts between real stations (kelvor-station processes in lab hosts): a station with a
// conversation open tells its stations how far it has read, once per newest incoming message,
// and their own rows up to that message turn read; in a group every member hears it. A row the
// station wrote into the chat itself (a new key's notice, an access request) is none of theirs:
// the mark passes over it to their newest message.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"
#include "tests/support/WaitFor.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

QString ReadReceiptGuid(int N)
{
    return QString("{C0C0A000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class ReadReceiptStations : public ConversationStations
{
protected:
    // Opens a conversation at the station; the id it receipted (empty: none), with no readSent
    // event for another id on the way.
    static QString Open(TStationProcess &AStation, const QString &AKey)
    {
        const int From = AStation.EventCount();
        QJsonObject Opened;
        if (!Run(AStation, "open " + AKey, "opened", &Opened))
            return "failed";
        EXPECT_EQ(Opened.value("key").toString(), AKey == "-" ? QString() : AKey);
        return Receipted(AStation, Opened, From);
    }

    // Waits for the reload of the open conversation that found ARows rows; the id it receipted.
    static QString NextReload(TStationProcess &AStation, int ARows, int AFrom)
    {
        QJsonObject Reloaded;
        if (!AStation.WaitFor([ARows](const QJsonObject &E) { return IsEvent(E, "reloaded") && E["rows"] == ARows; },
                              10000, &Reloaded, AFrom)) {
            ADD_FAILURE() << "no reload at " << AStation.Label().toStdString();
            return "failed";
        }
        return Receipted(AStation, Reloaded, AFrom);
    }

    // The id of a load's receipt; the readSent events since AFrom must say the same.
    static QString Receipted(TStationProcess &AStation, const QJsonObject &ALoad, int AFrom)
    {
        const QString Id = ALoad.value("readSent").toString();
        QStringList Sent;
        const QList<QJsonObject> &Events = AStation.Events();
        for (qsizetype I = AFrom; I < Events.size(); ++I)
            if (IsEvent(Events.at(I), "readSent"))
                Sent << Events.at(I).value("msgId").toString();
        EXPECT_EQ(Sent, Id.isEmpty() ? QStringList() : QStringList{Id}) << AStation.Label().toStdString();
        return Id;
    }

    // The read command from AFrom's station with that id has arrived.
    static bool ReadArrived(TStationProcess &AStation, const QString &AFromGuid, const QString &AGroup,
                            const QString &AMsgId, int AFrom)
    {
        return AStation.WaitFor(
            [&](const QJsonObject &E) {
                return IsEvent(E, "read") && E["from"] == AFromGuid && E["group"] == AGroup && E["msgId"] == AMsgId;
            },
            10000, nullptr, AFrom);
    }

    static QString SendText(TStationProcess &AStation, const QString &AKey, const QString &AText)
    {
        QJsonObject Sent;
        return Run(AStation, "send " + AKey + " " + AText, "sendText", &Sent) ? Sent.value("msgId").toString()
                                                                             : QString();
    }

    // AStation's own message AMsgId turned read, with nothing of another station left waiting
    // there for a message it does not have (which would end in a "never arrived" line).
    static void ShownReadWithNothingWaiting(TStationProcess &AStation, const QString &AKey, const QString &AMsgId,
                                            int AFrom)
    {
        QJsonObject Reply;
        EXPECT_TRUE(AskUntil(
            [&] {
                Run(AStation, "history " + AKey, "history", &Reply);
                return Reply;
            },
            [&AMsgId](const QJsonObject &AHistory) {
                for (const QJsonValue &Row : AHistory.value("rows").toArray())
                    if (Row.toObject().value("msgId") == AMsgId)
                        return Row.toObject().value("status") == "READ";
                return false;
            },
            &Reply, 15000))
            << AStation.Label().toStdString() << ": " << Statuses(AStation, AKey).value(AMsgId).toStdString();
        EXPECT_EQ(Reply.value("pendingActions").toInt(-1), 0) << AStation.Label().toStdString();
        EXPECT_FALSE(AStation.WaitFor(LogContains("never arrived"), 0, nullptr, AFrom));
    }

    // The status of each stored row of the conversation, by message id.
    static QHash<QString, QString> Statuses(TStationProcess &AStation, const QString &AKey)
    {
        QHash<QString, QString> Found;
        const auto Rows = History(AStation, AKey);
        for (auto Row = Rows.cbegin(); Row != Rows.cend(); ++Row)
            Found.insert(Row.key(), Row->value("status").toString());
        return Found;
    }
    // The members of the group "Ops" as AStation knows it.
    static QStringList MembersOfOps(TStationProcess &AStation)
    {
        QJsonObject Reply;
        QStringList Guids;
        if (Run(AStation, "groups", "groups", &Reply))
            for (const QJsonValue &Group : Reply.value("groups").toArray())
                if (Group.toObject().value("name") == "Ops")
                    for (const QJsonValue &Member : Group.toObject().value("members").toArray())
                        Guids << Member.toObject().value("guid").toString();
        return Guids;
    }
};

}  // namespace

TEST_F(ReadReceiptStations, AnOpenChatReceiptsItsNewestIncomingMessageOnce)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = ReadReceiptGuid(41), B = ReadReceiptGuid(42);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    // Two messages while Bert's chat with Anna is closed: marked unread, no receipt. The second
    // leaves once the first is in (each goes on a connection of its own, so they could arrive
    // the other way round, and "newest" is the one stored last).
    int FromB = Bert.EventCount();
    const QString First = SendText(Anna, B, "first");
    ASSERT_TRUE(Arrived(Bert, "chat", First, FromB));
    const QString Second = SendText(Anna, B, "second");
    ASSERT_TRUE(Arrived(Bert, "chat", Second, FromB));
    EXPECT_TRUE(Bert.WaitFor([A](const QJsonObject &E) { return IsEvent(E, "unread") && E["key"] == A; }, 10000,
                             nullptr, FromB));
    EXPECT_FALSE(Bert.WaitFor(EventNamed("readSent"), 0, nullptr, FromB));

    // Opened: one receipt, for the newest, to Anna; both of Anna's rows turn read.
    int FromA = Anna.EventCount();
    FromB = Bert.EventCount();
    EXPECT_EQ(Open(Bert, A), Second);
    QJsonObject ReadSent;
    ASSERT_TRUE(Bert.WaitFor(EventNamed("readSent"), 0, &ReadSent, FromB));
    EXPECT_EQ(ReadSent.value("key").toString(), A);
    EXPECT_EQ(ReadSent.value("recipients").toArray(), QJsonArray{A});
    ASSERT_TRUE(ReadArrived(Anna, B, "", Second, FromA));
    EXPECT_EQ(Statuses(Anna, B), (QHash<QString, QString>{{First, "READ"}, {Second, "READ"}}));

    // Opened again: that id was receipted in this run.
    EXPECT_EQ(Open(Bert, A), "");

    // A new message while open: reloaded, not marked unread, receipted at once.
    FromA = Anna.EventCount();
    FromB = Bert.EventCount();
    const QString Third = SendText(Anna, B, "third");
    ASSERT_TRUE(Arrived(Bert, "chat", Third, FromB));
    EXPECT_EQ(NextReload(Bert, 3, FromB), Third);
    EXPECT_FALSE(Bert.WaitFor(EventNamed("unread"), 0, nullptr, FromB));
    ASSERT_TRUE(ReadArrived(Anna, B, "", Third, FromA));
    EXPECT_EQ(Statuses(Anna, B).value(Third), "READ");

    // A newest message without an id (as an old station sends it): no receipt, though the rows
    // before it have ids; not on opening again either.
    FromA = Anna.EventCount();
    FromB = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "msg " + B + " - - no\\sid"));
    ASSERT_TRUE(Bert.WaitFor([](const QJsonObject &E) { return IsEvent(E, "chat") && E["body"] == "no id"; }, 10000,
                             nullptr, FromB));
    EXPECT_EQ(NextReload(Bert, 4, FromB), "");
    EXPECT_EQ(History(Bert, A).value("").value("body").toString(), "no id");
    EXPECT_EQ(Open(Bert, "-"), "");
    EXPECT_EQ(Open(Bert, A), "");

    // Closed, a message comes and Bert answers it before looking: opening receipts that message,
    // the own answer after it does not count.
    ASSERT_EQ(Open(Bert, "-"), "");
    FromB = Bert.EventCount();
    const QString Fourth = SendText(Anna, B, "fourth");
    ASSERT_TRUE(Arrived(Bert, "chat", Fourth, FromB));
    FromA = Anna.EventCount();
    const QString Answer = SendText(Bert, A, "answer");
    ASSERT_TRUE(Arrived(Anna, "chat", Answer, FromA));
    EXPECT_EQ(Open(Bert, A), Fourth);
    ASSERT_TRUE(ReadArrived(Anna, B, "", Fourth, FromA));
    EXPECT_EQ(Statuses(Anna, B).value(Fourth), "READ");
    // Bert's answer is not Anna's to receipt until she opens the chat.
    EXPECT_NE(Statuses(Bert, A).value(Answer), "READ");
    FromB = Bert.EventCount();
    EXPECT_EQ(Open(Anna, B), Answer);
    ASSERT_TRUE(ReadArrived(Bert, A, "", Answer, FromB));
    EXPECT_EQ(Statuses(Bert, A).value(Answer), "READ");
}

TEST_F(ReadReceiptStations, InAGroupTheReceiptGoesToEveryMember)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = ReadReceiptGuid(51), B = ReadReceiptGuid(52), C = ReadReceiptGuid(53);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    // Anna's group with Bert and Carl, known to all three.
    QJsonObject Made;
    ASSERT_TRUE(Run(Anna, "new-group Ops", "groupOp", &Made));
    ASSERT_EQ(Made.value("step").toString(), "done");
    ASSERT_TRUE(Run(Anna, "set-members Ops " + B + "," + C, "groupOp", &Made));
    ASSERT_EQ(Made.value("step").toString(), "done");
    // The group reaches Bert and Carl once they know Anna; under the sanitizers with other labs
    // running, that can take well over ten seconds.
    for (TStationProcess *Station : {&Anna, &Bert, &Carl})
        ASSERT_TRUE(WaitFor([&] { return MembersOfOps(*Station) == QStringList({A, B, C}); }, 30000))
            << Station->Label().toStdString();

    // Anna writes, Carl answers; Bert has both.
    int FromA = Anna.EventCount(), FromB = Bert.EventCount(), FromC = Carl.EventCount();
    const QString Hello = SendText(Anna, "group:Ops", "hello");
    ASSERT_TRUE(Arrived(Bert, "chat", Hello, FromB) && Arrived(Carl, "chat", Hello, FromC));
    const QString Reply = SendText(Carl, "group:Ops", "reply");
    ASSERT_TRUE(Arrived(Bert, "chat", Reply, FromB) && Arrived(Anna, "chat", Reply, FromA));

    // Bert opens the group: one receipt for Carl's reply, to every member, Anna too.
    FromA = Anna.EventCount();
    FromC = Carl.EventCount();
    FromB = Bert.EventCount();
    EXPECT_EQ(Open(Bert, "group:Ops"), Reply);
    QJsonObject ReadSent;
    ASSERT_TRUE(Bert.WaitFor(EventNamed("readSent"), 0, &ReadSent, FromB));
    EXPECT_EQ(ReadSent.value("recipients").toArray(), (QJsonArray{A, B, C}));
    ASSERT_TRUE(ReadArrived(Anna, B, "Ops", Reply, FromA));
    ASSERT_TRUE(ReadArrived(Carl, B, "Ops", Reply, FromC));
    EXPECT_EQ(Statuses(Anna, "group:Ops").value(Hello), "READ");  // before the reply it was read up to
    EXPECT_EQ(Statuses(Carl, "group:Ops").value(Reply), "READ");
}

TEST_F(ReadReceiptStations, ANewKeysNoticeIsPassedOverForTheStationsOwnMessage)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = ReadReceiptGuid(61), B = ReadReceiptGuid(62);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    // Bert writes while Anna's chat with him is closed; Anna has it, Bert has its receipt.
    int FromA = Anna.EventCount();
    const QString Text = SendText(Bert, A, "generator\\sstarted");
    ASSERT_TRUE(Arrived(Anna, "chat", Text, FromA));
    ASSERT_TRUE(AskUntil([&] { return History(Bert, A).value(Text); },
                         [](const QJsonObject &ARow) { return ARow["status"] == "DELIVERED"; }, nullptr, 10000));

    // Bert comes back with a new identity key and his messages kept: Anna's chat gets the notice,
    // her newest incoming row, and she accepts the key.
    TStationSetup BertSetup;
    BertSetup.Name = "Bert";
    BertSetup.Guid = B;
    BertSetup.AnnounceSec = 2;
    BertSetup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}};
    Bert.Kill();
    ASSERT_TRUE(QFile::remove(FTemp.filePath("bert/data/identity.key")));
    FromA = Anna.EventCount();
    QJsonObject Ready;
    ASSERT_TRUE(StartStation("bert", BertSetup, 1, &Ready, &Bert));
    const QString Key = Ready.value("fingerprint").toString();
    ASSERT_TRUE(Anna.WaitFor(EventNamed("identityChanged"), 20000, nullptr, FromA));
    QString Notice;
    for (const QJsonObject &Row : History(Anna, B))
        if (Row.value("kind") == "KEYCHANGE")
            Notice = Row.value("msgId").toString();
    ASSERT_FALSE(Notice.isEmpty());
    QJsonObject Answer;
    ASSERT_TRUE(Run(Anna, "accept-change " + B + " " + Notice, "keyChange", &Answer));
    ASSERT_TRUE(Answer.value("ok").toBool()) << Answer.value("reason").toString().toStdString();
    ASSERT_TRUE(Anna.WaitFor(
        [&](const QJsonObject &E) {
            return IsEvent(E, "peers") && TStationProcess::FindPeer(E["peers"].toArray(), B)["fingerprint"] == Key;
        },
        20000, nullptr, FromA));

    // Anna reads the chat: the mark names Bert's text, which he shows read.
    const int FromB = Bert.EventCount();
    EXPECT_EQ(Open(Anna, B), Text);
    ShownReadWithNothingWaiting(Bert, A, Text, FromB);
}

TEST_F(ReadReceiptStations, AnAccessRequestIsPassedOverForTheMembersOwnMessage)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = ReadReceiptGuid(71), B = ReadReceiptGuid(72), C = ReadReceiptGuid(73);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    // Anna's group with Bert; Carl knows it and is no member.
    QJsonObject Made;
    ASSERT_TRUE(Run(Anna, "new-group Ops", "groupOp", &Made));
    ASSERT_EQ(Made.value("step").toString(), "done");
    ASSERT_TRUE(Run(Anna, "set-members Ops " + B, "groupOp", &Made));
    ASSERT_EQ(Made.value("step").toString(), "done");
    for (TStationProcess *Station : {&Anna, &Bert, &Carl})
        ASSERT_TRUE(WaitFor([&] { return MembersOfOps(*Station) == QStringList({A, B}); }, 30000))
            << Station->Label().toStdString();

    // Bert writes into the group while Anna's is closed; then Carl asks for access, and the
    // request is the newest incoming row of Anna's group.
    int FromA = Anna.EventCount();
    const QString Text = SendText(Bert, "group:Ops", "on\\sstation");
    ASSERT_TRUE(Arrived(Anna, "chat", Text, FromA));
    FromA = Anna.EventCount();
    ASSERT_TRUE(Run(Carl, "request-access Ops", "groupOp", &Made));
    ASSERT_EQ(Made.value("step").toString(), "done");
    ASSERT_TRUE(Anna.WaitFor([C](const QJsonObject &E) { return IsEvent(E, "groupRequest") && E["from"] == C; },
                             10000, nullptr, FromA));

    // Anna reads the group: the mark names Bert's text, which he shows read.
    const int FromB = Bert.EventCount();
    EXPECT_EQ(Open(Anna, "group:Ops"), Text);
    ShownReadWithNothingWaiting(Bert, "group:Ops", Text, FromB);
}
