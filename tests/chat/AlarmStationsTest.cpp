// Alarm and FLASH messages between real stations (kelvor-station processes in lab hosts): an
// alarm in the Everyone room reaches the alarm queue of every other station, never the author's;
// "Seen" goes to the author alone, once per station, and the author's copy counts it.

#include "chat/UChatExtras.h"
#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

namespace {

QString AlarmGuid(int N)
{
    return QString("{A1A2A000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class AlarmStations : public ConversationStations
{
protected:
    static QString SendText(TStationProcess &AStation, const QString &AKey, const QString &AText)
    {
        QJsonObject Sent;
        return Run(AStation, "send " + AKey + " " + AText, "sendText", &Sent) ? Sent.value("msgId").toString()
                                                                             : QString();
    }

    static bool AlarmQueued(TStationProcess &AStation, const QString &AKey, const QString &AMsgId, int AFrom,
                            int ATimeoutMs = 10000)
    {
        return AStation.WaitFor(
            [&](const QJsonObject &E) { return IsEvent(E, "alarm") && E["key"] == AKey && E["msgId"] == AMsgId; },
            ATimeoutMs, nullptr, AFrom);
    }

    // The "ack" answer: whether "Seen" went now.
    static bool Ack(TStationProcess &AStation, const QString &AKey, const QString &AMsgId)
    {
        QJsonObject Reply;
        return Run(AStation, "ack " + AKey + " " + AMsgId, "ack", &Reply) && Reply.value("acked").toBool();
    }

    static bool SeenArrived(TStationProcess &AStation, const QString &AFromGuid, const QString &AMsgId, int AFrom,
                            int ATimeoutMs = 10000)
    {
        return AStation.WaitFor(
            [&](const QJsonObject &E) {
                return IsEvent(E, "react") && E["from"] == AFromGuid && E["msgId"] == AMsgId && E["emoji"] == "Seen";
            },
            ATimeoutMs, nullptr, AFrom);
    }

    // The stations that put "Seen" on the stored row, its author left out.
    static QStringList SeenOnRow(TStationProcess &AStation, const QString &AKey, const QString &AMsgId,
                                 const QString &AAuthor)
    {
        return SeenBy(History(AStation, AKey).value(AMsgId).value("reactions").toString(), AAuthor);
    }
};

}  // namespace

TEST_F(AlarmStations, SeenGoesToTheAuthorAloneOncePerStation)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = AlarmGuid(61), B = AlarmGuid(62), C = AlarmGuid(63);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];
    const QString Room = "broadcast:all";

    // Anna's alarm reaches both queues, not her own; an Important text and a plain one queue
    // nothing, a FLASH does.
    int FromA = Anna.EventCount(), FromB = Bert.EventCount(), FromC = Carl.EventCount();
    const QString Alarm = SendText(Anna, Room, "[ALARM] Fire drill at the north gate");
    const QString Important = SendText(Anna, Room, "[IMPORTANT] not an alarm");
    const QString Flash = SendText(Anna, Room, "[FLASH] Evacuate");
    ASSERT_FALSE(Alarm.isEmpty());
    EXPECT_TRUE(AlarmQueued(Bert, Room, Alarm, FromB));
    EXPECT_TRUE(AlarmQueued(Carl, Room, Alarm, FromC));
    EXPECT_TRUE(AlarmQueued(Bert, Room, Flash, FromB));
    ASSERT_TRUE(Arrived(Carl, "chat", Flash, FromC) && Arrived(Bert, "chat", Important, FromB));
    EXPECT_FALSE(AlarmQueued(Bert, Room, Important, FromB, 0));
    EXPECT_FALSE(Anna.WaitFor(EventNamed("alarm"), 0, nullptr, FromA));

    // Bert's "Seen": stored on his row and sent to Anna; Carl hears nothing of it.
    FromA = Anna.EventCount();
    FromC = Carl.EventCount();
    EXPECT_TRUE(Ack(Bert, Room, Alarm));
    EXPECT_EQ(SeenOnRow(Bert, Room, Alarm, A), QStringList{B});
    ASSERT_TRUE(SeenArrived(Anna, B, Alarm, FromA));
    EXPECT_TRUE(WaitFor([&] { return SeenOnRow(Anna, Room, Alarm, A) == QStringList{B}; }, 5000));

    // A second "Seen" sends nothing; Anna's own copy and an Important text take none.
    FromA = Anna.EventCount();
    EXPECT_FALSE(Ack(Bert, Room, Alarm));
    EXPECT_FALSE(Ack(Bert, Room, Important));
    EXPECT_FALSE(Ack(Anna, Room, Alarm));

    // Carl acknowledges too: Anna counts both; Carl's row holds only his own.
    EXPECT_TRUE(Ack(Carl, Room, Alarm));
    ASSERT_TRUE(SeenArrived(Anna, C, Alarm, FromA));
    EXPECT_FALSE(SeenArrived(Anna, B, Alarm, FromA, 0));
    EXPECT_TRUE(WaitFor([&] { return SeenOnRow(Anna, Room, Alarm, A) == QStringList({B, C}); }, 5000));
    EXPECT_FALSE(Carl.WaitFor(EventNamed("react"), 0, nullptr, FromC));
    EXPECT_EQ(SeenOnRow(Carl, Room, Alarm, A), QStringList{C});
    EXPECT_TRUE(SeenOnRow(Bert, Room, Important, A).isEmpty());
}

TEST_F(AlarmStations, ADirectAlarmIsAcknowledgedInTheStationsChat)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = AlarmGuid(71), B = AlarmGuid(72);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    int FromA = Anna.EventCount(), FromB = Bert.EventCount();
    const QString Flash = SendText(Anna, B, "[FLASH] Return to base");
    ASSERT_TRUE(AlarmQueued(Bert, A, Flash, FromB));
    EXPECT_TRUE(Ack(Bert, A, Flash));
    ASSERT_TRUE(SeenArrived(Anna, B, Flash, FromA));
    EXPECT_TRUE(WaitFor([&] { return SeenOnRow(Anna, B, Flash, A) == QStringList{B}; }, 5000));
    // An unknown message id acknowledges nothing.
    EXPECT_FALSE(Ack(Bert, A, "{00000000-0000-4000-8000-000000000000}"));
}
