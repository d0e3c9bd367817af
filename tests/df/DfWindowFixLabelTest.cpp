// The DF fix's label on the main window's map tab at 1024 x 768 and 1920 x 1080, offscreen around
// a real station: a fix near the map's right edge, with a simulated station whose label lies
// where the fix's label would go on its left and a map object received from another station
// below it. The label says the frequency of a task named after it once, stays whole inside the
// map and keeps clear of the station's label and the object's symbol, as a free side is left.

#include "df/UDfCenter.h"
#include "df/UDfLayer.h"
#include "df/UDfSimulator.h"
#include "map/UMGRS.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjLayer.h"
#include "mapobjects/UMapObjRecords.h"
#include "mapobjects/UMapObjects.h"
#include "net/UIsoClock.h"
#include "net/UJson.h"
#include "tests/df/DfFramePixels.h"
#include "tests/df/DfGivenFix.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WaitFor.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

const QString OtherGuid = "fedcba9876543210fedcba9876543210";

// A tank of station Bravo's in the active mission, received at ALat, ALon; its id.
QString ReceiveTank(TMapObjectCenter &AObjects, double ALat, double ALon)
{
    const TMission Mission = AObjects.ActiveMission();
    TMapObj O;
    O.Id = NewObjId();
    O.MissionId = Mission.Id;
    O.MissionName = Mission.Name;
    O.Name = "Bravo's tank";
    O.SymbolId = "tank";
    O.Lat = ALat;
    O.Lon = ALon;
    O.Rev = 1;
    O.ModifiedUtc = NowUtcIso();
    TJsonValue J = ObjToJson(O, {});
    J.Add("mid", TJsonValue::String(NewObjId()));
    AObjects.ProcessMessage(ObjWordPut, OtherGuid, "Bravo", WriteJson(J));
    return O.Id;
}

// Bravo deletes it again (the windows of one test program share their database).
void DeleteTank(TMapObjectCenter &AObjects, const QString &AId)
{
    TJsonValue J = TJsonValue::Object();
    J.Add("id", TJsonValue::String(AId));
    J.Add("rev", TJsonValue::Number(2));
    J.Add("mod", TJsonValue::String(NowUtcIso()));
    J.Add("mid", TJsonValue::String(NewObjId()));
    AObjects.ProcessMessage(ObjWordDel, OtherGuid, "Bravo", WriteJson(J));
}

}  // namespace

TEST(DfWindow, TheFixLabelAtTheRightEdgeSaysItsFrequencyOnceAndKeepsClearOfAStationAndAnObject)
{
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(Size.width());
        auto Form = MakeMainWindow(96, Size);
        TDfCenter *Df = Form->Core().Df();
        TMapObjectCenter *Objects = Form->Core().MapObjects();
        ASSERT_TRUE(Df && Objects);
        Form->ShowMapTab();
        TMapForm *Map = Form->MapPart().MapForm();
        ASSERT_NE(Map, nullptr);
        TDfLayer *Layer = Map->FindLayer<TDfLayer>();
        TMapObjLayer *ObjLayer = Map->FindLayer<TMapObjLayer>();
        ASSERT_TRUE(Layer && ObjLayer);
        Layer->FDfOpt.ShowEllipse = false;  // the fix's red is then only its marker and its label
        Map->ShowView(13, 52.09, 5.12);
        QTest::qWait(50);
        QWidget *View = Map->ViewWidget();
        const int W = View->width(), H = View->height();
        const auto Spot = [Map](int AX, int AY) {
            double Lat = 0, Lon = 0;
            Map->ScreenToLatLon(AX, AY, Lat, Lon);
            return std::pair(Lat, Lon);
        };

        // A task named after its frequency, its fix 50 pixels in from the right edge.
        const QString Id = Df->CreateTask(QString(), 180012500, 12500, ddFM);
        Df->SetSelectedTaskId(Id);
        const QPoint FixAt(W - 50, H / 2);
        TDfFix Fix;
        Fix.Valid = true;
        std::tie(Fix.Lat, Fix.Lon) = Spot(FixAt.x(), FixAt.y());
        Fix.MajorM = 297;
        Fix.MinorM = 150;
        Fix.ComputedMs = UtcNowMs();
        ASSERT_TRUE(GiveDfFix(*Df, Id, Fix));

        // The simulator's stations: Bravo left of the fix, its label where the fix's would go;
        // Alpha far off.
        Df->StartSimulation(52.09, 5.12);
        ASSERT_TRUE(Df->Simulating());
        TDfSimulator *Sim = Df->Simulator();
        QVector<TSimVehicle> Stations = Sim->GetVirtualStations();
        ASSERT_EQ(Stations.size(), 2);
        const QPoint StationAt(W - 300, H / 2 + 5), AlphaAt(W / 3, H - 60);
        for (TSimVehicle &S : Stations) {
            const QPoint At = S.Name == "SIM Bravo" ? StationAt : AlphaAt;
            std::tie(S.CentreLat, S.CentreLon) = Spot(At.x(), At.y());
            S.Motion = smStill;
            S.Lat = S.CentreLat;
            S.Lon = S.CentreLon;
        }
        Sim->SetVirtualStations(Stations);
        const auto Placed = [&] {
            for (const TSimVehicle &S : Df->Scene()->SimStations)
                if (S.Name == "SIM Bravo")
                    return (Map->LatLonToScreen(S.Lat, S.Lon) - QPointF(StationAt)).manhattanLength() < 2;
            return false;
        };
        ASSERT_TRUE(WaitFor(Placed, 5000));

        // A received object below the fix, left of its marker.
        const QPoint ObjAt(W - 130, H / 2 + 45);
        const auto [ObjLat, ObjLon] = Spot(ObjAt.x(), ObjAt.y());
        const QString ObjId = ReceiveTank(*Objects, ObjLat, ObjLon);
        ASSERT_TRUE(WaitFor([&] {
            ObjLayer->ObjectsChanged();
            Map->ComposeFrame();
            return ObjLayer->FObjHitIds.contains(ObjId);
        }, 5000));

        Layer->DfChanged(nullptr);
        Map->RedrawAfterMove();
        Map->ComposeFrame();
        Screenshot(Form.get(), QString("df-fix-label-edge-%1.png").arg(Size.width()));
        const QImage &Frame = Map->Frame();
        const QRect Label = ColourBox(Frame, qRgb(0xC8, 0x00, 0x00), FixAt, Map->Scaled(18));
        ASSERT_FALSE(Label.isEmpty());
        const int Reach = Map->Scaled(150), Square = Map->Scaled(5) + 2;
        const QRect StationLabel = ColourBox(Frame, qRgb(0x00, 0x40, 0x80), StationAt, Square,
                                             QRect(StationAt - QPoint(Reach, Reach), StationAt + QPoint(Reach, Reach)));
        ASSERT_FALSE(StationLabel.isEmpty());
        const QRect Symbol = ObjLayer->FObjHitRects.value(ObjLayer->FObjHitIds.indexOf(ObjId));
        ASSERT_TRUE(Symbol.contains(ObjAt));

        // The frequency once: the box is as wide as its longer line in the label's font.
        QFont Font = View->font();
        Font.setPixelSize(Map->Scaled(12));
        Font.setBold(true);
        const QFontMetrics M(Font);
        const int Want = std::max(M.horizontalAdvance("Target 180.0125 MHz  +/- 297 m (95%)"),
                                  M.horizontalAdvance(FormatMgrs(Fix.Lat, Fix.Lon, 5))) + 2 * Map->Scaled(3);
        EXPECT_NEAR(Label.width(), Want, 2);
        // Whole inside the map: all four sides of its frame show.
        EXPECT_TRUE(View->rect().contains(Label));
        EXPECT_EQ(FrameGaps(Frame, Label, qRgb(0xC8, 0x00, 0x00)), 0)
            << Label.x() << "," << Label.y() << " " << Label.width() << "x" << Label.height() << " in " << W << "x" << H;
        EXPECT_FALSE(Label.intersects(StationLabel)) << "over SIM Bravo's label";
        EXPECT_FALSE(Label.intersects(Symbol)) << "over the received object's symbol";

        DeleteTank(*Objects, ObjId);
        Df->StopSimulation();
        Df->SolverOverride = nullptr;
        Form->close();
    }
}
