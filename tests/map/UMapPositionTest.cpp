// The map tab's own position and stations, offscreen around a real chat engine (not started, so
// nothing is sent): typed positions with their warnings, latitude/longitude or MGRS, sharing
// with the engine and the GPS service's switch, markers grouped by co-location, the station
// list with distance and bearing, the count label and "Centre on me".

#include "map/UMapDlg.h"

#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"
#include "map/UGpsService.h"
#include "map/UMGRS.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "tests/map/MapPositionKit.h"
#include "tests/support/NamedChild.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

void SetMgrsPref(bool AOn)
{
    TRegKey Key;
    QString Why;
    ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why)) << Why.toStdString();
    Key.WriteBool("MapCoordMGRS", AOn);
    Key.Flush(Why);
}

QStringList Row(const TMapForm &AForm, int AIndex)
{
    const QTreeWidgetItem *Item = NamedChild<QTreeWidget>(&AForm, "FLv")->topLevelItem(AIndex);
    return Item ? QStringList{Item->text(0), Item->text(1), Item->text(2)} : QStringList();
}

// The names of the list's rows and the count label.
QStringList RowsAndCount(const TMapForm &AForm)
{
    QStringList Out;
    const QTreeWidget *List = NamedChild<QTreeWidget>(&AForm, "FLv");
    for (int I = 0; I < List->topLevelItemCount(); ++I)
        Out << List->topLevelItem(I)->text(0);
    return Out << NamedChild<QLabel>(&AForm, "FLblPeerCount")->text();
}

}  // namespace

TEST(MapPosition, TypedPositionsAndTheirWarnings)
{
    const QString Mgrs = "That does not look like an MGRS grid reference, for example 31U DQ 48251 11932. Fewer digit "
                         "pairs (down to one) are accepted for a coarser reference.";
    const QString Decimal = "Enter a latitude and longitude in decimal degrees, for example 52.379189 and 4.899431.";
    const QString Range = "Latitude must be between -90 and 90, longitude between -180 and 180.";
    double ExLat = 0, ExLon = 0, CoarseLat = 0, CoarseLon = 0;
    ASSERT_TRUE(ParseMgrs("31U DQ 48251 11932", ExLat, ExLon));
    ASSERT_TRUE(ParseMgrs("31U DQ 4 1", CoarseLat, CoarseLon));
    struct TCase
    {
        bool UseMgrs;
        QString Lat, Lon, Box;
        double WantLat, WantLon;
    } const Cases[] = {
        {false, "52,379189", "4,899431", {}, 52.379189, 4.899431},  // commas as decimal points
        {false, " -33.5 ", "-70.25", {}, -33.5, -70.25},
        {false, "90", "-180", {}, 90, -180},
        {false, "91", "4.9", Range, 0, 0},
        {false, "52", "180.5", Range, 0, 0},
        {false, "", "4.9", Decimal, 0, 0},
        {false, "52.1", "east", Decimal, 0, 0},
        {false, "nan", "4.9", Decimal, 0, 0},  // never a position that passes every range check
        {false, "52.1", "inf", Decimal, 0, 0},
        {true, "31U DQ 48251 11932", "", {}, ExLat, ExLon},
        {true, "31u dq 4 1", "", {}, CoarseLat, CoarseLon},
        {true, "52.379189 4.899431", "", Mgrs, 0, 0},
        {true, "", "", Mgrs, 0, 0},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE((C.UseMgrs ? "MGRS " : "lat/lon ") + C.Lat.toStdString() + " / " + C.Lon.toStdString());
        SetMgrsPref(C.UseMgrs);
        TPositionTab Tab;
        TMapForm &F = *Tab.Form;
        ASSERT_EQ(F.ShowsMgrs(), C.UseMgrs);
        NamedChild<QLineEdit>(&F, "FEdtLat")->setText(C.Lat);
        NamedChild<QLineEdit>(&F, "FEdtLon")->setText(C.Lon);
        const QString Box = BoxTextOf([&] { NamedChild<QPushButton>(&F, "FBtnUseManual")->click(); });
        EXPECT_EQ(Box, C.Box);
        if (!C.Box.isEmpty()) {
            double Lat = 0, Lon = 0;
            EXPECT_FALSE(F.OwnPosition(Lat, Lon));
            EXPECT_FALSE(Tab.Engine->MyHasPosition());
            EXPECT_EQ(NamedChild<QLabel>(&F, "FLblPos")->text(), "(none)");
            continue;
        }
        double Lat = 0, Lon = 0;
        EXPECT_TRUE(F.OwnPosition(Lat, Lon));
        EXPECT_DOUBLE_EQ(Lat, C.WantLat);
        EXPECT_DOUBLE_EQ(Lon, C.WantLon);
        EXPECT_DOUBLE_EQ(F.CentreLat(), C.WantLat);
        EXPECT_DOUBLE_EQ(F.CentreLon(), C.WantLon);
        EXPECT_EQ(NamedChild<QLineEdit>(&F, "FEdtLat")->text(), C.Lat);  // the fields keep their text
        // Shared at once (the box is ticked when the window opens).
        EXPECT_TRUE(Tab.Engine->MyHasPosition());
        EXPECT_DOUBLE_EQ(Tab.Engine->MyLatitude(), C.WantLat);
        EXPECT_DOUBLE_EQ(Tab.Engine->MyLongitude(), C.WantLon);
        EXPECT_EQ(NamedChild<QLabel>(&F, "FLblPos")->text(), C.UseMgrs ? FormatMgrs(C.WantLat, C.WantLon, 5)
                                                                       : FormatCoord(C.WantLat) + ", " + FormatCoord(C.WantLon));
    }
    // Enter in the field does what "Use" does.
    SetMgrsPref(false);
    TPositionTab Tab;
    NamedChild<QLineEdit>(Tab.Form, "FEdtLat")->setText("1.5");
    NamedChild<QLineEdit>(Tab.Form, "FEdtLon")->setText("2.5");
    QTest::keyClick(NamedChild<QLineEdit>(Tab.Form, "FEdtLon"), Qt::Key_Return);
    double Lat = 0, Lon = 0;
    EXPECT_TRUE(Tab.Form->OwnPosition(Lat, Lon));
    EXPECT_DOUBLE_EQ(Lat, 1.5);
    EXPECT_DOUBLE_EQ(Lon, 2.5);
}

TEST(MapPosition, MgrsChoiceIsStoredAndShapesTheEntry)
{
    {
        TRegKey Key;
        QString Why;
        ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why));
        Key.DeleteValue("MapCoordMGRS");
        Key.Flush(Why);
    }
    TPositionTab Tab;
    TMapForm &F = *Tab.Form;
    EXPECT_TRUE(F.ShowsMgrs());  // MGRS when nothing is stored
    EXPECT_TRUE(NamedChild<QCheckBox>(&F, "FChkMgrs")->isChecked());
    EXPECT_EQ(NamedChild<QLabel>(&F, "lblLat")->text(), "MGRS");
    EXPECT_FALSE(NamedChild<QLineEdit>(&F, "FEdtLon")->isVisibleTo(&F));
    EXPECT_FALSE(NamedChild<QLabel>(&F, "lblLon")->isVisibleTo(&F));
    EXPECT_EQ(NamedChild<QLineEdit>(&F, "FEdtLat")->placeholderText(), "e.g. 31U DQ 48251 11932");
    F.SetOwnPosition(52.379189, 4.899431);
    EXPECT_EQ(NamedChild<QLabel>(&F, "FLblPos")->text(), FormatMgrs(52.379189, 4.899431, 5));

    NamedChild<QCheckBox>(&F, "FChkMgrs")->click();
    EXPECT_FALSE(F.ShowsMgrs());
    EXPECT_EQ(NamedChild<QLabel>(&F, "lblLat")->text(), "lat");
    EXPECT_TRUE(NamedChild<QLineEdit>(&F, "FEdtLon")->isVisibleTo(&F));
    EXPECT_TRUE(NamedChild<QLineEdit>(&F, "FEdtLat")->placeholderText().isEmpty());
    EXPECT_EQ(NamedChild<QLabel>(&F, "FLblPos")->text(), "52.379189, 4.899431");
    TPositionTab Next;
    EXPECT_FALSE(Next.Form->ShowsMgrs());  // stored
    NamedChild<QCheckBox>(Next.Form, "FChkMgrs")->click();
    TPositionTab Third;
    EXPECT_TRUE(Third.Form->ShowsMgrs());
}

TEST(MapPosition, LabelsWithAndWithoutAPosition)
{
    SetMgrsPref(false);
    TPositionTab Tab;
    TMapForm &F = *Tab.Form;
    const QLabel *FixAge = NamedChild<QLabel>(&F, "FLblFixAge");
    const QPushButton *ZoomIn = NamedChild<QPushButton>(&F, "FBtnZoomIn");
    EXPECT_EQ(NamedChild<QLabel>(&F, "FLblName")->text(), "Here");  // the own station, not its caption again
    EXPECT_EQ(NamedChild<QLabel>(&F, "FLblPos")->text(), "(none)");
    EXPECT_EQ(FixAge->text(), "");
    EXPECT_EQ(NamedChild<QLabel>(&F, "FLblZoom")->text(), "z12");
    EXPECT_TRUE(ZoomIn->isEnabled());
    F.ShowView(F.MaxZoom(), F.CentreLat(), F.CentreLon());
    F.SetOwnPosition(10, 20);
    EXPECT_FALSE(ZoomIn->isEnabled());
    EXPECT_TRUE(NamedChild<QPushButton>(&F, "FBtnZoomOut")->isEnabled());
    EXPECT_TRUE(FixAge->text().startsWith("updated "));
    EXPECT_TRUE(FixAge->text().endsWith("  -  SHARING"));
    EXPECT_EQ(FixAge->text().size(), QString("updated hh:mm:ss  -  SHARING").size());
    EXPECT_EQ(FixAge->palette().color(QPalette::WindowText), QColor(0, 128, 0));

    // A position inherited from the engine carries no time.
    TPositionTab Inherited(Tab.Engine);
    double Lat = 0, Lon = 0;
    EXPECT_TRUE(Inherited.Form->OwnPosition(Lat, Lon));
    EXPECT_EQ(NamedChild<QLabel>(Inherited.Form, "FLblFixAge")->text(), "updated   -  SHARING");
    EXPECT_DOUBLE_EQ(Inherited.Form->CentreLat(), 10);
}

TEST(MapPosition, SharingFollowsTheBoxAndTheGpsServiceSwitch)
{
    SetMgrsPref(false);
    TPositionTab Tab;
    TGpsService Gps(Tab.Engine);
    TMapForm &F = *Tab.Form;
    F.AttachGps(&Gps);
    EXPECT_TRUE(NamedChild<QCheckBox>(&F, "FChkPublish")->isChecked());
    F.SetOwnPosition(52, 5);
    EXPECT_TRUE(Tab.Engine->MyHasPosition());

    // Unticking withdraws the position, here and in the service's switch.
    NamedChild<QCheckBox>(&F, "FChkPublish")->click();
    EXPECT_FALSE(Gps.SharePosition());
    EXPECT_FALSE(Tab.Engine->MyHasPosition());
    EXPECT_DOUBLE_EQ(Tab.Engine->MyLatitude(), 0);
    EXPECT_FALSE(NamedChild<QLabel>(&F, "FLblFixAge")->text().contains("SHARING"));
    EXPECT_NE(NamedChild<QLabel>(&F, "FLblFixAge")->palette().color(QPalette::WindowText), QColor(0, 128, 0));

    // A GPS position moves the own position and the map, but neither ticks the box again nor
    // reaches the engine.
    F.ApplyGpsPosition(48.5, 7.25);
    EXPECT_FALSE(NamedChild<QCheckBox>(&F, "FChkPublish")->isChecked());
    double Lat = 0, Lon = 0;
    EXPECT_TRUE(F.OwnPosition(Lat, Lon));
    EXPECT_DOUBLE_EQ(Lat, 48.5);
    EXPECT_FALSE(Tab.Engine->MyHasPosition());
    // A typed position while sharing is off stays here too.
    NamedChild<QLineEdit>(&F, "FEdtLat")->setText("47");
    NamedChild<QLineEdit>(&F, "FEdtLon")->setText("8");
    F.UseManualClick();
    EXPECT_FALSE(Tab.Engine->MyHasPosition());

    // A tab opened meanwhile shows the switch as it stands.
    TPositionTab Other(Tab.Engine);
    Other.Form->AttachGps(&Gps);
    EXPECT_FALSE(NamedChild<QCheckBox>(Other.Form, "FChkPublish")->isChecked());

    // Ticking it again shares the own position at once.
    NamedChild<QCheckBox>(&F, "FChkPublish")->click();
    EXPECT_TRUE(Gps.SharePosition());
    EXPECT_TRUE(Tab.Engine->MyHasPosition());
    EXPECT_DOUBLE_EQ(Tab.Engine->MyLatitude(), 47);
    EXPECT_DOUBLE_EQ(Tab.Engine->MyLongitude(), 8);
    // The other tab follows the switch on its next refresh.
    Other.Form->PeerTick();
    EXPECT_TRUE(NamedChild<QCheckBox>(Other.Form, "FChkPublish")->isChecked());

    // While sharing, a GPS position is shown but not published again by the tab: the service did.
    Tab.Engine->SetMyPosition(true, 1, 2);
    F.ApplyGpsPosition(3, 4);
    EXPECT_DOUBLE_EQ(Tab.Engine->MyLatitude(), 1);
    double Lat3 = 0, Lon3 = 0;
    EXPECT_TRUE(F.OwnPosition(Lat3, Lon3));
    EXPECT_DOUBLE_EQ(Lat3, 3);
}

TEST(MapPosition, MarkersGroupStationsThatShareAColocationId)
{
    TPositionTab Tab;
    TMapForm &F = *Tab.Form;
    Tab.Engine->SetMyColocationId("truck-7");
    F.ShowPeers({Peer("Anna", true, 52.1, 5.1, "truck-7"), Peer("Solo", true, 51, 4),
                 Peer("Bert", true, 52.2, 5.2, "truck-7"), Peer("Quiet", false, 0, 0, "truck-7"),
                 Peer("Carl", true, 52.3, 5.3, "truck-7"), Peer("Dora", true, 50, 3, "van-1"),
                 Peer("Emil", true, 50.5, 3.5, "van-1")});
    // Without an own position: no own marker, and the truck's marker is not the own one.
    ASSERT_EQ(F.Markers().size(), 3);
    EXPECT_EQ(F.Markers()[0].Names, QStringList({"Anna", "Bert", "Carl"}));
    EXPECT_FALSE(F.Markers()[0].Mine);
    EXPECT_EQ(F.Markers()[2].Names, QStringList({"Dora", "Emil"}));
    EXPECT_DOUBLE_EQ(F.Markers()[2].Lat, 50);

    F.SetOwnPosition(40, 2);  // somewhere else: the truck's spot is the first station's
    ASSERT_EQ(F.Markers().size(), 3);
    const TMapMarker &Truck = F.Markers()[0];
    EXPECT_EQ(Truck.Names, QStringList({"Anna", "Bert", "Carl", "Here (you)"}));
    EXPECT_EQ(Truck.Names.size() - 1, 3);  // drawn as "Anna  +3"
    EXPECT_TRUE(Truck.Mine);
    EXPECT_DOUBLE_EQ(Truck.Lat, 52.1);
    EXPECT_DOUBLE_EQ(Truck.Lon, 5.1);
    EXPECT_EQ(F.Markers()[1].Names, QStringList({"Solo"}));
    EXPECT_FALSE(F.Markers()[1].Mine);
    for (const TMapMarker &M : F.Markers())
        EXPECT_EQ(M.ScreenX, -10000);

    // Alone again: an own marker of its own at the own position, after the others.
    Tab.Engine->SetMyColocationId(QString());
    F.BuildMarkers();
    ASSERT_EQ(F.Markers().size(), 4);
    EXPECT_FALSE(F.Markers()[0].Mine);
    EXPECT_TRUE(F.Markers()[3].Mine);
    EXPECT_EQ(F.Markers()[3].Names, QStringList({"Here (you)"}));
    EXPECT_DOUBLE_EQ(F.Markers()[3].Lat, 40);
}

TEST(MapPosition, MarkerAtTheFigureAboveItsFoot)
{
    TPositionTab Tab;
    TMapForm &F = *Tab.Form;
    TMapMarker A, B;
    A.Names = {"A"};
    A.ScreenX = 100;
    A.ScreenY = 200;
    B.Names = {"B"};
    B.ScreenX = 105;
    B.ScreenY = 200;
    F.SetMarkers({A, B});
    const int X = F.Scaled(12), Below = F.Scaled(4), Above = F.Scaled(28);
    struct
    {
        int X, Y;
        const char *Want;
    } const Cases[] = {{100, 200, "A"},         {100 - X, 200, "A"},       {100 - X - 1, 200, ""},
                       {105 + X, 200, "B"},     {105 + X + 1, 200, ""},    {100, 200 + Below, "A"},
                       {100, 200 + Below + 1, ""}, {100, 200 - Above, "A"}, {100, 200 - Above - 1, ""}};
    for (const auto &C : Cases) {
        TMapMarker Hit;
        const bool Found = F.MarkerAt(C.X, C.Y, Hit);
        EXPECT_EQ(Found ? Hit.Names.first() : QString(), QString(C.Want)) << C.X << "," << C.Y;
    }
}

TEST(MapPosition, StationListWithDistanceBearingAndCount)
{
    TPositionTab Tab;
    TMapForm &F = *Tab.Form;
    // Due north but 0.4 degrees west of it: a bearing of about 359.6.
    const double NorthLon = 5 - 0.1 * std::tan(0.4 * M_PI / 180) / std::cos(52.05 * M_PI / 180);
    ASSERT_NEAR(BearingDegrees(52, 5, 52.1, NorthLon), 359.6, 0.05);
    F.ShowPeers({Peer("Nowhere", false), Peer("North", true, 52.1, NorthLon), Peer("East", true, 52, 5.2)});
    F.RefreshStationList();
    ASSERT_EQ(NamedChild<QTreeWidget>(&F, "FLv")->topLevelItemCount(), 3);
    EXPECT_EQ(Row(F, 0), QStringList({"Nowhere", "no position", ""}));
    EXPECT_EQ(Row(F, 1), QStringList({"North", "need mine", ""}));
    EXPECT_EQ(F.ListedGuids(), QStringList({"{Nowhere}", "{North}", "{East}"}));
    EXPECT_EQ(NamedChild<QLabel>(&F, "FLblPeerCount")->text(), "Stations sharing a position: 2  (of 3 online)");
    EXPECT_EQ(NamedChild<QLabel>(&F, "FLblPeerCount")->palette().color(QPalette::WindowText), QColor(0, 128, 0));

    F.SetOwnPosition(52, 5);  // a changed own position rebuilds the list
    EXPECT_EQ(Row(F, 0), QStringList({"Nowhere", "no position", ""}));
    EXPECT_EQ(Row(F, 1), QStringList({"North", FormatDistance(DistanceMeters(52, 5, 52.1, NorthLon)), "360° N"}));
    const double East = BearingDegrees(52, 5, 52, 5.2);
    EXPECT_EQ(Row(F, 2)[2], QString::number(East, 'f', 0) + "° " + CompassPoint(East));
    EXPECT_EQ(Row(F, 2)[1], FormatDistance(DistanceMeters(52, 5, 52, 5.2)));

    F.ShowPeers({Peer("Nowhere", false)});
    F.RefreshStationList();
    EXPECT_EQ(NamedChild<QLabel>(&F, "FLblPeerCount")->text(), "Stations sharing a position: 0  (of 1 online)");
    EXPECT_EQ(NamedChild<QLabel>(&F, "FLblPeerCount")->palette().color(QPalette::WindowText),
              F.palette().color(QPalette::Disabled, QPalette::WindowText));
}

TEST(MapPosition, PeerTickRebuildsOnlyWhenTheStationsChanged)
{
    TPositionTab Tab;
    TMapForm &F = *Tab.Form;
    const TPeerInfo Anna = Peer("Anna", true, 52, 5, "car"), Carl = Peer("Carl", true, -1.5, 170.25);
    F.ShowPeers({Anna, Peer("Bert", false), Carl});
    EXPECT_EQ(F.PeerSignature(), "{Anna}|Anna|52.000000|5.000000|car;{Bert}|Bert;{Carl}|Carl|-1.500000|170.250000|;");

    // The same stations again rebuild nothing: the selected row stays selected.
    QTreeWidget *List = NamedChild<QTreeWidget>(&F, "FLv");
    List->topLevelItem(1)->setSelected(true);
    F.ShowPeers(F.Peers());
    EXPECT_TRUE(List->topLevelItem(1)->isSelected());

    // Stations without a position that arrive, change their name or leave: the list and its
    // count follow at once, while the stations with a position stay as they were.
    TPeerInfo Bertha = Peer("Bert", false);
    Bertha.Name = "Bertha";
    const QString Count = "Stations sharing a position: %1  (of %2 online)";
    struct
    {
        const char *What;
        QList<TPeerInfo> Peers;
        QStringList Want;
    } const Cases[] = {
        {"one arrives", {Anna, Peer("Bert", false), Carl, Peer("Dora", false)},
         {"Anna", "Bert", "Carl", "Dora", Count.arg(2).arg(4)}},
        {"one is renamed", {Anna, Bertha, Carl, Peer("Dora", false)}, {"Anna", "Bertha", "Carl", "Dora", Count.arg(2).arg(4)}},
        {"one leaves", {Anna, Bertha, Carl}, {"Anna", "Bertha", "Carl", Count.arg(2).arg(3)}},
        {"the other leaves", {Anna, Carl}, {"Anna", "Carl", Count.arg(2).arg(2)}},
        {"one arrives again", {Peer("Eve", false), Anna, Carl}, {"Eve", "Anna", "Carl", Count.arg(2).arg(3)}},
    };
    for (const auto &C : Cases) {
        F.ShowPeers(C.Peers);
        EXPECT_EQ(RowsAndCount(F), C.Want) << C.What;
        EXPECT_EQ(F.Markers().size(), 2) << C.What;
    }

    // The engine's table (empty: nothing was heard) replaces the list, but not during a pan.
    F.MapMouseDown(Qt::LeftButton, Qt::NoModifier, 2, 2);
    ASSERT_TRUE(F.Dragging());
    F.PeerTick();
    EXPECT_EQ(F.Peers().size(), 3);
    F.MapMouseUp(Qt::LeftButton, Qt::NoModifier, 2, 2);
    F.PeerTick();
    EXPECT_TRUE(F.Peers().isEmpty());
    EXPECT_EQ(RowsAndCount(F), QStringList({Count.arg(0).arg(0)}));

    // A station without a position alone: it comes and goes with one refresh each.
    F.ShowPeers({Peer("Bert", false)});
    EXPECT_EQ(RowsAndCount(F), QStringList({"Bert", Count.arg(0).arg(1)}));
    F.PeerTick();
    EXPECT_EQ(RowsAndCount(F), QStringList({Count.arg(0).arg(0)}));
}

TEST(MapPosition, CentreOnMeAndDoubleClickWithoutPositions)
{
    TPositionTab Tab;
    TMapForm &F = *Tab.Form;
    F.ShowView(F.Zoom(), 10, 20);
    EXPECT_EQ(BoxTextOf([&] { NamedChild<QPushButton>(&F, "FBtnCentre")->click(); }),
              "No position yet - switch the sensor on, or enter one by hand.");
    EXPECT_DOUBLE_EQ(F.CentreLat(), 10);
    EXPECT_DOUBLE_EQ(F.CentreLon(), 20);
    F.SetOwnPosition(-12.5, 130);
    F.ShowView(F.Zoom(), 10, F.CentreLon());
    F.CentreClick();
    EXPECT_DOUBLE_EQ(F.CentreLat(), -12.5);
    EXPECT_DOUBLE_EQ(F.CentreLon(), 130);

    F.ShowPeers({Peer("Quiet <b>one</b>", false), Peer("Anna", true, 1, 2)});
    F.RefreshStationList();
    F.LvDblClick();  // no selection: nothing
    NamedChild<QTreeWidget>(&F, "FLv")->topLevelItem(0)->setSelected(true);
    EXPECT_EQ(BoxTextOf([&] { F.LvDblClick(); }), "Quiet <b>one</b> is not sharing a position.");
    // A station that left the list meanwhile is ignored.
    F.ShowPeers({Peer("Anna", true, 1, 2)});
    F.LvDblClick();
}
