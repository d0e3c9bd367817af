// Message actions between real stations (kelvor-station processes in lab hosts): an edit and a
// deletion of an own message reach every station of the room; a station cannot edit or delete
// a message it received; a reaction given twice is taken back here and at its author; a pin
// stays on the station that set it; actions sent right after their messages, with busy loops on
// the stations' cores, end applied at the receiver as at the sender.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const QString Room = "broadcast:all";

QString MessageActionGuid(int N)
{
    return QString("{C0C0A000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class MessageActionStations : public ConversationStations
{
protected:
    // A message action at a station: its "msgAction" event.
    static QJsonObject Act(TStationProcess &AStation, const QString &ACommand)
    {
        QJsonObject Reply;
        Run(AStation, ACommand, "msgAction", &Reply);
        return Reply;
    }
};

}  // namespace

TEST_F(MessageActionStations, EditsAndDeletionsOfOwnMessagesReachTheRoomAndReceivedOnesAreRefused)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = MessageActionGuid(51), B = MessageActionGuid(52), C = MessageActionGuid(53);
    const auto Stations = StartNamedStations({"anna", "bert", "cleo"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Cleo = *Stations[2];

    int FromB = Bert.EventCount(), FromC = Cleo.EventCount();
    QJsonObject Sent;
    ASSERT_TRUE(Run(Anna, "send " + Room + " Meet\\sat\\snoon", "sendText", &Sent));
    const QString Id = Sent.value("msgId").toString();
    ASSERT_TRUE(Arrived(Bert, "chat", Id, FromB) && Arrived(Cleo, "chat", Id, FromC));

    // Received here: neither edited nor deleted, and nothing goes out.
    FromC = Cleo.EventCount();
    int FromA = Anna.EventCount();
    for (const QString &Command : {"edit-msg " + Room + " " + Id + " forged", "delete-msg " + Room + " " + Id}) {
        const QJsonObject Refused = Act(Bert, Command);
        EXPECT_FALSE(Refused.value("ok").toBool()) << Command.toStdString();
        EXPECT_EQ(Refused.value("reason").toString(), "Only this station's own messages can be changed.");
    }
    EXPECT_EQ(History(Bert, Room).value(Id).value("body").toString(), "Meet at noon");
    EXPECT_FALSE(History(Bert, Room).value(Id).value("deleted").toBool());
    // An unknown id and a reserved code are refused too.
    EXPECT_EQ(Act(Bert, "pin-msg " + Room + " {00000000-0000-4000-8000-000000000000}").value("reason").toString(),
              "That message is not stored in this conversation.");
    EXPECT_FALSE(Act(Bert, "react-msg " + Room + " " + Id + " Seen").value("ok").toBool());

    // Anna's edit reaches both.
    FromB = Bert.EventCount();
    EXPECT_TRUE(Act(Anna, "edit-msg " + Room + " " + Id + " Meet\\sat\\sone").value("ok").toBool());
    ASSERT_TRUE(Arrived(Bert, "edit", Id, FromB) && Arrived(Cleo, "edit", Id, FromC));
    for (TStationProcess *Station : {&Anna, &Bert, &Cleo}) {
        const QJsonObject Row = History(*Station, Room).value(Id);
        EXPECT_EQ(Row.value("body").toString(), "Meet at one") << Station->Label().toStdString();
        EXPECT_TRUE(Row.value("edited").toBool()) << Station->Label().toStdString();
    }
    // Bert's refused commands never went out.
    EXPECT_FALSE(Anna.WaitFor(EventNamed("edit"), 0, nullptr, FromA));
    EXPECT_FALSE(Anna.WaitFor(EventNamed("delete"), 0, nullptr, FromA));

    // "Thanks" twice from Bert: on, then off again, at Bert and at Anna; the same command twice.
    FromA = Anna.EventCount();
    EXPECT_TRUE(Act(Bert, "react-msg " + Room + " " + Id + " Thanks").value("ok").toBool());
    EXPECT_TRUE(History(Bert, Room).value(Id).value("reactions").toString().contains("Thanks"));
    ASSERT_TRUE(Arrived(Anna, "react", Id, FromA));
    EXPECT_TRUE(History(Anna, Room).value(Id).value("reactions").toString().contains("Thanks"));
    const int AfterFirst = Anna.EventCount();
    EXPECT_TRUE(Act(Bert, "react-msg " + Room + " " + Id + " Thanks").value("ok").toBool());
    EXPECT_FALSE(History(Bert, Room).value(Id).value("reactions").toString().contains("Thanks"));
    QJsonObject Second;
    ASSERT_TRUE(Anna.WaitFor([&Id](const QJsonObject &E) { return IsEvent(E, "react") && E["msgId"] == Id; }, 10000,
                             &Second, AfterFirst));
    EXPECT_EQ(Second.value("emoji").toString(), "Thanks");
    EXPECT_FALSE(History(Anna, Room).value(Id).value("reactions").toString().contains("Thanks"));

    // A pin is Bert's alone.
    EXPECT_TRUE(Act(Bert, "pin-msg " + Room + " " + Id).value("ok").toBool());
    EXPECT_TRUE(History(Bert, Room).value(Id).value("pinned").toBool());
    EXPECT_FALSE(History(Anna, Room).value(Id).value("pinned").toBool());
    EXPECT_TRUE(Act(Bert, "pin-msg " + Room + " " + Id).value("ok").toBool());
    EXPECT_FALSE(History(Bert, Room).value(Id).value("pinned").toBool());

    // Anna's deletion reaches both; a deleted message can be neither edited nor deleted again.
    FromB = Bert.EventCount();
    FromC = Cleo.EventCount();
    EXPECT_TRUE(Act(Anna, "delete-msg " + Room + " " + Id).value("ok").toBool());
    ASSERT_TRUE(Arrived(Bert, "delete", Id, FromB) && Arrived(Cleo, "delete", Id, FromC));
    for (TStationProcess *Station : {&Anna, &Bert, &Cleo}) {
        const QJsonObject Row = History(*Station, Room).value(Id);
        EXPECT_TRUE(Row.value("deleted").toBool()) << Station->Label().toStdString();
        EXPECT_EQ(Row.value("body").toString(), "") << Station->Label().toStdString();
    }
    const QString Deleted = "That message is deleted.";
    EXPECT_EQ(Act(Anna, "edit-msg " + Room + " " + Id + " again").value("reason").toString(), Deleted);
    EXPECT_EQ(Act(Anna, "react-msg " + Room + " " + Id + " Roger").value("reason").toString(), Deleted);
}

namespace {

// The CPUs this test may run on, at most ACount of them.
std::vector<int> AllowedCpus(int ACount)
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    std::vector<int> Cpus;
    if (sched_getaffinity(0, sizeof(Set), &Set) != 0)
        return Cpus;
    for (int Cpu = 0; Cpu < CPU_SETSIZE && int(Cpus.size()) < ACount; ++Cpu)
        if (CPU_ISSET(Cpu, &Set))
            Cpus.push_back(Cpu);
    return Cpus;
}

cpu_set_t CpuSet(const std::vector<int> &ACpus)
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    for (const int Cpu : ACpus)
        CPU_SET(Cpu, &Set);
    return Set;
}

// Every thread of the process onto ACpus; threads it starts later inherit it from their maker.
bool PinProcess(qint64 APid, const std::vector<int> &ACpus)
{
    const cpu_set_t Set = CpuSet(ACpus);
    const QStringList Tasks = QDir(QString("/proc/%1/task").arg(APid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool Any = false;
    for (const QString &Task : Tasks)
        Any = sched_setaffinity(pid_t(Task.toLongLong()), sizeof(Set), &Set) == 0 || Any;
    return Any;
}

// Busy loops on the given CPUs for as long as the object lives.
class TBusyLoops
{
public:
    TBusyLoops(int ACount, const std::vector<int> &ACpus)
    {
        for (int I = 0; I < ACount; ++I)
            FThreads.emplace_back([this, Cpu = ACpus.at(size_t(I) % ACpus.size())] {
                const cpu_set_t Set = CpuSet({Cpu});
                pthread_setaffinity_np(pthread_self(), sizeof(Set), &Set);
                volatile quint64 Spin = 0;
                while (!FStop.load(std::memory_order_relaxed))
                    Spin = Spin + 1;
            });
    }
    ~TBusyLoops()
    {
        FStop = true;
        for (std::thread &T : FThreads)
            T.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
};

}  // namespace

// Each command travels on a connection of its own and the receiver serves each on its own
// thread, so an edit, reaction or deletion sent right after its message can reach the receiver
// first, the more so when the stations' cores are busy. Both stations end alike all the same.
TEST_F(MessageActionStations, ActionsSentRightAfterTheirMessagesEndAppliedAtTheReceiverUnderLoad)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = MessageActionGuid(61), B = MessageActionGuid(62);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    const std::vector<int> Cpus = AllowedCpus(2);
    ASSERT_FALSE(Cpus.empty());
    ASSERT_TRUE(PinProcess(Anna.Pid(), Cpus) && PinProcess(Bert.Pid(), Cpus));
    const TBusyLoops Busy(4, Cpus);

    constexpr int PerKind = 30;
    const QStringList Kinds = {"edit", "react", "delete"};
    QHash<QString, QString> KindOf;  // message id -> the action sent right after it
    const int FromB = Bert.EventCount();
    for (int I = 0; I < PerKind; ++I) {
        for (const QString &Kind : Kinds) {
            QJsonObject Sent;
            ASSERT_TRUE(Run(Anna, QString("send %1 %2\\s%3").arg(B, Kind).arg(I), "sendText", &Sent));
            const QString Id = Sent.value("msgId").toString();
            KindOf.insert(Id, Kind);
            const QString Command = Kind == "edit"    ? QString("edit-msg %1 %2 edited\\s%3").arg(B, Id).arg(I)
                                    : Kind == "react" ? QString("react-msg %1 %2 Thanks").arg(B, Id)
                                                      : QString("delete-msg %1 %2").arg(B, Id);
            QJsonObject Done;
            ASSERT_TRUE(Run(Anna, Command, "msgAction", &Done));
            ASSERT_TRUE(Done.value("ok").toBool()) << Done.value("reason").toString().toStdString();
        }
    }
    // Every message and every action has reached Bert's main thread.
    const auto Count = [&Bert, FromB](const char *AEvent) {
        int N = 0;
        for (int I = FromB; I < Bert.EventCount(); ++I)
            N += IsEvent(Bert.Events().at(I), AEvent) ? 1 : 0;
        return N;
    };
    ASSERT_TRUE(Bert.WaitFor(
        [&](const QJsonObject &) {
            return Count("chat") >= 3 * PerKind && Count("edit") >= PerKind && Count("react") >= PerKind &&
                   Count("delete") >= PerKind;
        },
        60000, nullptr, FromB));

    // The rows of both, compared as the operator sees them.
    const auto Shown = [](const QJsonObject &ARow) {
        return QStringList{ARow.value("body").toString(), ARow.value("reactions").toString(),
                           ARow.value("edited").toBool() ? "edited" : "", ARow.value("deleted").toBool() ? "deleted" : ""};
    };
    const QHash<QString, QJsonObject> AtAnna = History(Anna, B), AtBert = History(Bert, A);
    QHash<QString, int> Lost;
    for (auto It = KindOf.cbegin(); It != KindOf.cend(); ++It) {
        const QJsonObject Own = AtAnna.value(It.key()), Received = AtBert.value(It.key());
        ASSERT_FALSE(Own.isEmpty() || Received.isEmpty()) << It.key().toStdString();
        if (Shown(Own) != Shown(Received)) {
            ++Lost[It.value()];
            ADD_FAILURE() << It.value().toStdString() << " " << It.key().toStdString() << ": Anna "
                          << Shown(Own).join('|').toStdString() << ", Bert " << Shown(Received).join('|').toStdString();
        }
    }
    std::printf("lost at the receiver: %d of %d edits, %d of %d reactions, %d of %d deletions\n", Lost.value("edit"),
                PerKind, Lost.value("react"), PerKind, Lost.value("delete"), PerKind);
}
