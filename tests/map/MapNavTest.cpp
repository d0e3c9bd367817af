// Moving around the map tab: the offered levels, zoom around an anchor, clicks against pans, the
// fly-to's three phases driven tick by tick, and the pick mode of the location picker.

#include "map/UMapView.h"
#include "tests/map/MapTabKit.h"

#include <QSlider>
#include <QTimer>

namespace {

// The geographic point under a view pixel.
std::pair<double, double> PointAt(TMapForm *AForm, QPoint AP)
{
    double Lat = 0, Lon = 0;
    AForm->ScreenToLatLon(AP.x(), AP.y(), Lat, Lon);
    return {Lat, Lon};
}

} // namespace

TEST_F(MapTabTest, OfferedLevelsSnapToTheNearestAndStopAtTheDeepest)
{
    MakeForm();
    TCountingSource *Src = UseSource();
    Src->Levels = {10, 12, 14};
    FForm->FMinZoom = 10;
    FForm->FMaxZoom = 14;
    FForm->FZoom = 11;
    FForm->FAvailZooms = {10, 12, 14};
    EXPECT_EQ(FForm->NearestZoomIndex(11), 0) << "a tie goes to the lower level";
    FForm->ZoomBy(+1, QPoint(300, 200));
    EXPECT_EQ(FForm->FZoom, 12);
    FForm->ZoomBy(+5, QPoint(300, 200));
    EXPECT_EQ(FForm->FZoom, 14);
    FForm->ComposeFrame();
    const int Rebuilds = FForm->FBaseRebuilds;
    FForm->ZoomBy(+1, QPoint(300, 200));
    FForm->ComposeFrame();
    EXPECT_EQ(FForm->FZoom, 14);
    EXPECT_EQ(FForm->FBaseRebuilds, Rebuilds) << "nothing is redrawn at the deepest level";

    // The levels offered follow the tiles under the centre.
    FForm->RefreshAvailableZooms();
    EXPECT_EQ(FForm->FAvailZooms, (QList<int>{10, 12, 14}));
    EXPECT_EQ(FForm->FTbZoom->maximum(), 2);
    EXPECT_EQ(FForm->FTbZoom->value(), 2);
}

TEST_F(MapTabTest, TheWheelKeepsThePointUnderTheMouseAndTheButtonsTheMiddle)
{
    MakeForm(600, 400);
    UseSource(0, 18);
    FForm->FZoom = 9;
    FForm->FCentreLat = 52;
    FForm->FCentreLon = 5;
    FForm->RefreshAvailableZooms();
    const QPoint Mouse(120, 330);
    const auto Before = PointAt(FForm, Mouse);
    EXPECT_TRUE(FForm->MapMouseWheel(FForm->FMap->mapToGlobal(Mouse), 720));
    EXPECT_EQ(FForm->FZoom, 10) << "one level a wheel event, whatever its size";
    const auto After = PointAt(FForm, Mouse);
    EXPECT_NEAR(After.first, Before.first, 1e-9);
    EXPECT_NEAR(After.second, Before.second, 1e-9);

    const auto Middle = PointAt(FForm, QPoint(300, 200));
    FForm->ZoomOutClick();
    EXPECT_EQ(FForm->FZoom, 9);
    EXPECT_NEAR(PointAt(FForm, QPoint(300, 200)).first, Middle.first, 1e-9);
    EXPECT_NEAR(PointAt(FForm, QPoint(300, 200)).second, Middle.second, 1e-9);

    // The wheel over the side panel does not zoom.
    EXPECT_FALSE(FForm->MapMouseWheel(FForm->pnlSide->mapToGlobal(QPoint(20, 20)), 120));
    EXPECT_EQ(FForm->FZoom, 9);
}

TEST_F(MapTabTest, FourPixelsApartIsAClickAndFiveAPan)
{
    MakeForm(600, 400);
    FForm->StartPick();
    EXPECT_EQ(FForm->windowTitle(), "Click the spot for the task");
    FForm->FZoom = 10;

    FForm->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 100, 100);
    FForm->MapMouseMove(Qt::NoButton, Qt::NoModifier, 105, 100);
    FForm->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 105, 100);
    EXPECT_FALSE(FForm->Picked()) << "five pixels: a pan";
    EXPECT_NE(FForm->FCentreLon, 0);

    FForm->FCentreLat = FForm->FCentreLon = 0;
    const auto Expect = PointAt(FForm, QPoint(104, 96));
    FForm->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 100, 100);
    FForm->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 104, 96);
    ASSERT_TRUE(FForm->Picked()) << "four pixels: a click";
    EXPECT_DOUBLE_EQ(FForm->PickedLat(), Expect.first);
    EXPECT_DOUBLE_EQ(FForm->PickedLon(), Expect.second);
}

TEST_F(MapTabTest, APickClosesTheModalPicker)
{
    MakeForm(600, 400);
    FForm->hide();
    FForm->StartPick();
    QTimer::singleShot(0, FForm, [this] {
        FForm->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 300, 200);
        FForm->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 300, 200);
    });
    EXPECT_EQ(FForm->exec(), QDialog::Accepted);
    EXPECT_TRUE(FForm->Picked());
    EXPECT_NEAR(FForm->PickedLat(), FForm->FCentreLat, 1e-6);
}

TEST_F(MapTabTest, AFlightZoomsOutGlidesAndZoomsIn)
{
    MakeForm(600, 400);
    UseSource(0, 18);
    FForm->FZoom = 16;
    FForm->FCentreLat = 52;
    FForm->FCentreLon = 5;
    FForm->RefreshAvailableZooms();
    ASSERT_EQ(FForm->FAvailZooms.size(), 19);
    FForm->FlyTo(48, 2);
    EXPECT_TRUE(FForm->FFlyTimer->isActive());
    FForm->FFlyTimer->stop();  // the test is the tick source

    QList<int> OutTicks, InTicks;
    int Glide = 0, Tick = 0, Zoom = FForm->FZoom;
    while (FForm->FFlyPhase != 0 && Tick < 1000) {
        const int Phase = FForm->FFlyPhase;
        FForm->FlyTick();
        ++Tick;
        if (Phase == 2)
            ++Glide;
        if (FForm->FZoom < Zoom)
            OutTicks << Tick;
        if (FForm->FZoom > Zoom)
            InTicks << Tick;
        Zoom = FForm->FZoom;
    }
    ASSERT_EQ(OutTicks.size(), 16);
    for (int I = 1; I < OutTicks.size(); ++I)
        EXPECT_EQ(OutTicks[I] - OutTicks[I - 1], 2) << "two ticks a level out";
    EXPECT_EQ(Glide, 26);
    ASSERT_EQ(InTicks.size(), 18);
    for (int I = 1; I < InTicks.size(); ++I)
        EXPECT_EQ(InTicks[I] - InTicks[I - 1], 3) << "three ticks a level in";
    EXPECT_EQ(FForm->FZoom, 18);
    EXPECT_DOUBLE_EQ(FForm->FCentreLat, 48);
    EXPECT_DOUBLE_EQ(FForm->FCentreLon, 2);
}

TEST_F(MapTabTest, APressStopsAFlightAndAPlaceWithoutTilesEndsWide)
{
    MakeForm(600, 400);
    TCountingSource *Src = UseSource(0, 18);
    FForm->FZoom = 16;
    FForm->FCentreLat = 52;
    FForm->FCentreLon = 5;
    FForm->RefreshAvailableZooms();
    FForm->FlyTo(48, 2);
    FForm->FFlyTimer->stop();
    for (int I = 0; I < 6; ++I)
        FForm->FlyTick();
    EXPECT_EQ(FForm->FZoom, 13);
    FForm->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 10, 10);
    FForm->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 10, 10);
    EXPECT_EQ(FForm->FFlyPhase, 0);
    EXPECT_FALSE(FForm->FFlyTimer->isActive());
    EXPECT_EQ(FForm->FZoom, 13);

    // A map of one area: a flight beyond it ends at the widest level.
    Src->HasBounds = true;
    Src->W = 4, Src->S = 51, Src->E = 6, Src->N = 53;
    FForm->FHasBounds = true;
    FForm->FBoundsW = 4, FForm->FBoundsS = 51, FForm->FBoundsE = 6, FForm->FBoundsN = 53;
    FForm->FlyTo(-30, 100);
    FForm->FFlyTimer->stop();
    for (int I = 0; I < 200 && FForm->FFlyPhase != 0; ++I)
        FForm->FlyTick();
    EXPECT_EQ(FForm->FFlyPhase, 0);
    EXPECT_EQ(FForm->FZoom, 0);
    EXPECT_DOUBLE_EQ(FForm->FCentreLat, -30);
}
