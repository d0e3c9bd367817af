// Message actions between real stations (kelvor-station processes in lab hosts): an edit and a
// deletion of an own message reach every station of the room; a station cannot edit or delete
// a message it received; a reaction given twice is taken back here and at its author; a pin
// stays on the station that set it.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <gtest/gtest.h>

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
