// The map tab around a real station: this test is a station in lab host 0 (a StationCore of its
// own), two kelvor-station processes in hosts 1 and 2. Their announced positions become markers
// and list rows with distance and bearing from the own position; a station that withdraws its
// position is listed with "no position" and its marker goes; one without a position that quits
// or comes back changes the list and its count with the next refresh.

#include "app/StationCore.h"
#include "map/UMapDlg.h"
#include "net/UChatTypes.h"
#include "tests/map/MapPositionKit.h"
#include "tests/support/InLabStationFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"
#include "tests/support/NamedChild.h"

#include <QJsonArray>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

QString StationGuid(int N)
{
    return QString("{6B5A0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class MapStations : public TInLabStationTest
{
protected:
    void TearDown() override
    {
        Form.reset();
        if (Core)
            Core->Shutdown();
        Core.reset();
        TInLabStationTest::TearDown();
    }

    // Anna and Bert in hosts 1 and 2, this station in host 0 (letting a station go after
    // ADropAfterSec of silence); true once they all know each other.
    bool StartAll(int ADropAfterSec = TChatTimings().DropAfterSec)
    {
        if (!StartBeside({"anna", "bert"}, {StationGuid(1), StationGuid(2)}))
            return false;
        Anna = FBeside[0];
        Bert = FBeside[1];
        Core = std::make_unique<StationCore>();
        TStationStart Start;
        Start.DataDir = FTemp.filePath("here");
        Start.Name = "Here";
        Start.Guid = StationGuid(9);
        Start.AnnounceIntervalSec = 2;
        Start.Timings.DropAfterSec = ADropAfterSec;
        QString Why;
        if (!Core->Start(Start, Why)) {
            ADD_FAILURE() << Why.toStdString();
            return false;
        }
        return MeetBeside(*Core->Engine());
    }

    static void Position(TStationProcess &AStation, const QString &AArgs)
    {
        QJsonObject Reply;
        EXPECT_TRUE(AStation.Ask("position " + AArgs, "position", Reply)) << AArgs.toStdString();
    }

    QStringList RowOf(const QString &AName) const
    {
        const QTreeWidget *List = NamedChild<QTreeWidget>(Form, "FLv");
        for (int I = 0; I < List->topLevelItemCount(); ++I) {
            const QTreeWidgetItem *Item = List->topLevelItem(I);
            if (Item->text(0) == AName)
                return {Item->text(0), Item->text(1), Item->text(2)};
        }
        return {};
    }

    // The names of the list's rows, then the count label.
    QStringList RowsAndCount() const
    {
        QStringList Out;
        const QTreeWidget *List = NamedChild<QTreeWidget>(Form, "FLv");
        for (int I = 0; I < List->topLevelItemCount(); ++I)
            Out << List->topLevelItem(I)->text(0);
        return Out << NamedChild<QLabel>(Form, "FLblPeerCount")->text();
    }

    // What one refresh must show: a row for every station the tab holds, in its order, and the
    // count of those with a position of them all.
    QStringList WantedRowsAndCount() const
    {
        QStringList Out;
        int Sharing = 0;
        for (const TPeerInfo &P : Form->Peers()) {
            Out << P.Name;
            Sharing += P.HasPosition ? 1 : 0;
        }
        return Out << QString("Stations sharing a position: %1  (of %2 online)").arg(Sharing).arg(Form->Peers().size());
    }

    bool EngineKnows(const QString &AGuid) const
    {
        TPeerInfo Peer;
        return Core->Engine()->TryGetPeer(AGuid, Peer);
    }

    // Runs the tab's station refresh until ACondition holds.
    bool TickUntil(const std::function<bool()> &ACondition, int AMs = 20000)
    {
        return WaitFor(
            [&] {
                Form->PeerTick();
                return ACondition();
            },
            AMs);
    }

    std::unique_ptr<StationCore> Core;
    std::unique_ptr<TMapForm> Form;
    TStationProcess *Anna = nullptr;
    TStationProcess *Bert = nullptr;
};

}  // namespace

TEST_F(MapStations, OthersPositionsBecomeMarkersAndRowsWithDistanceAndBearing)
{
    NEW_LAB_OR_SKIP(3);
    ASSERT_TRUE(StartAll());
    Position(*Anna, "52.3 4.9");
    Form = std::make_unique<TMapForm>(nullptr, Core->Engine(), QList<TPeerInfo>{}, false, 0, 0, false);
    ASSERT_TRUE(TickUntil([&] { return RowOf("Anna").value(1) == "need mine"; }))
        << RowOf("Anna").join(" | ").toStdString();
    EXPECT_EQ(RowOf("Bert"), QStringList({"Bert", "no position", ""}));
    EXPECT_EQ(NamedChild<QLabel>(Form, "FLblPeerCount")->text(), "Stations sharing a position: 1  (of 2 online)");

    // The own position: distance and bearing to Anna, and it is announced to both.
    Form->SetOwnPosition(52.0, 4.9);
    const QString Distance = FormatDistance(DistanceMeters(52.0, 4.9, 52.3, 4.9));
    EXPECT_EQ(RowOf("Anna"), QStringList({"Anna", Distance, "0° N"}));
    EXPECT_TRUE(WaitFor(
        [&] {
            QJsonObject Reply;
            if (!Bert->Ask("peer-positions", "peerPositions", Reply))
                return false;
            for (const QJsonValue &P : Reply.value("peers").toArray())
                if (P.toObject().value("guid").toString() == StationGuid(9) && P.toObject().value("hasPosition").toBool())
                    return std::abs(P.toObject().value("lat").toDouble() - 52.0) < 1e-9;
            return false;
        },
        15000))
        << "Bert never heard this station's position";

    // Bert east of this station: a second marker; the own marker comes last.
    Position(*Bert, "52.0 5.3");
    ASSERT_TRUE(TickUntil([&] { return Form->Markers().size() == 3; }));
    // The others in the engine's order, each at its own spot.
    const TMapMarker &First = Form->Markers()[0], &Second = Form->Markers()[1];
    EXPECT_EQ(QStringList({First.Names.value(0), Second.Names.value(0)}).size(), 2);
    const TMapMarker &BertMarker = First.Names.value(0) == "Bert" ? First : Second;
    const TMapMarker &AnnaMarker = First.Names.value(0) == "Bert" ? Second : First;
    EXPECT_EQ(BertMarker.Names, QStringList({"Bert"}));
    EXPECT_EQ(AnnaMarker.Names, QStringList({"Anna"}));
    EXPECT_DOUBLE_EQ(BertMarker.Lon, 5.3);
    EXPECT_DOUBLE_EQ(AnnaMarker.Lat, 52.3);
    EXPECT_FALSE(First.Mine || Second.Mine);
    EXPECT_TRUE(Form->Markers()[2].Mine);
    EXPECT_EQ(Form->Markers()[2].Names, QStringList({"Here (you)"}));
    const double East = BearingDegrees(52.0, 4.9, 52.0, 5.3);
    EXPECT_EQ(RowOf("Bert"), QStringList({"Bert", FormatDistance(DistanceMeters(52.0, 4.9, 52.0, 5.3)),
                                          QString::number(East, 'f', 0) + "° " + CompassPoint(East)}));
    EXPECT_EQ(NamedChild<QLabel>(Form, "FLblPeerCount")->text(), "Stations sharing a position: 2  (of 2 online)");

    // Anna withdraws hers: her marker goes, her row says so.
    Position(*Anna, "off");
    ASSERT_TRUE(TickUntil([&] { return Form->Markers().size() == 2; }));
    EXPECT_EQ(RowOf("Anna"), QStringList({"Anna", "no position", ""}));
    EXPECT_EQ(Form->Markers()[0].Names, QStringList({"Bert"}));
}

// A station without a position that quits and comes back beside one that shares its position:
// the refresh after this station's engine let it go drops its row and counts it out; the refresh
// after the engine heard it again lists it with "no position" and counts it in.
TEST_F(MapStations, AStationWithoutAPositionLeavesAndArrivesWithinOneRefresh)
{
    NEW_LAB_OR_SKIP(3);
    ASSERT_TRUE(StartAll(6));  // Bert's silence ends him within seconds
    Position(*Anna, "52.3 4.9");
    Form = std::make_unique<TMapForm>(nullptr, Core->Engine(), QList<TPeerInfo>{}, false, 0, 0, false);
    ASSERT_TRUE(TickUntil([&] { return RowOf("Anna").value(1) == "need mine" && !RowOf("Bert").isEmpty(); }));
    EXPECT_EQ(RowOf("Bert"), QStringList({"Bert", "no position", ""}));

    ASSERT_TRUE(Bert->Terminate());
    ASSERT_TRUE(WaitFor([&] { return !EngineKnows(StationGuid(2)); }, 30000)) << "Bert was never let go";
    Form->PeerTick();
    EXPECT_FALSE(Form->ListedGuids().contains(StationGuid(2)));
    EXPECT_EQ(RowsAndCount(), WantedRowsAndCount());

    TStationSetup Again;
    Again.Name = "Bert";
    Again.Guid = StationGuid(2);
    Again.AnnounceSec = 2;
    ASSERT_NE(StartStation("bert", Again, 2, nullptr, Bert), nullptr);
    ASSERT_TRUE(WaitFor([&] { return EngineKnows(StationGuid(2)); }, 30000)) << "Bert was never heard again";
    Form->PeerTick();
    EXPECT_EQ(RowOf("Bert"), QStringList({"Bert", "no position", ""}));
    EXPECT_EQ(RowsAndCount(), WantedRowsAndCount());
}
