// Moving around the map tab: the offered levels, zoom around an anchor, clicks against pans, the
// fly-to's three phases driven tick by tick, and the pick mode of the location picker.

#include "map/UMapView.h"
#include "tests/map/MapTabKit.h"
#include "tests/support/NamedChild.h"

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

// Levels are handled as places in the offered list, so a step moves to the next entry and not to
// the next number.
TEST_F(MapTabTest, OfferedLevelsSnapToTheNearestAndStopAtTheDeepest)
{
    MakeForm();
    // The source spans 10 to 14 but offers no 11 or 13, which makes level 11 equally far from 10
    // and 12.
    UseSource(10, 14, [](TCountingSource &ASrc) { ASrc.Levels = {10, 12, 14}; });
    FForm->ShowView(11, 0, 0);
    ASSERT_EQ(FForm->OfferedZooms(), (QList<int>{10, 12, 14}));
    EXPECT_EQ(FForm->NearestZoomIndex(11), 0) << "a tie goes to the lower level";
    EXPECT_EQ(FForm->Zoom(), 10);
    FForm->ZoomBy(+1, QPoint(300, 200));
    EXPECT_EQ(FForm->Zoom(), 12);
    // From 12 only one entry is left, so a step of five stops at 14 instead of running past the
    // end of the list.
    FForm->ZoomBy(+5, QPoint(300, 200));
    EXPECT_EQ(FForm->Zoom(), 14);
    // Composing here settles the redraw the zooms above left pending. Otherwise it would be
    // counted against the last step, which must change nothing.
    FForm->ComposeFrame();
    const int Rebuilds = FForm->BaseRebuilds();
    FForm->ZoomBy(+1, QPoint(300, 200));
    FForm->ComposeFrame();
    EXPECT_EQ(FForm->Zoom(), 14);
    EXPECT_EQ(FForm->BaseRebuilds(), Rebuilds) << "nothing is redrawn at the deepest level";

    // The levels offered follow the tiles under the centre.
    FForm->RefreshAvailableZooms();
    EXPECT_EQ(FForm->OfferedZooms(), (QList<int>{10, 12, 14}));
    // The slider holds an index into the offered levels, not a level: with three entries the
    // maximum is 2, and 2 means level 14.
    EXPECT_EQ(NamedChild<QSlider>(FForm, "FTbZoom")->maximum(), 2);
    EXPECT_EQ(NamedChild<QSlider>(FForm, "FTbZoom")->value(), 2);
}

TEST_F(MapTabTest, TheWheelKeepsThePointUnderTheMouseAndTheButtonsTheMiddle)
{
    MakeForm(600, 400);
    UseSource(0, 18);
    FForm->ShowView(9, 52, 5);
    const QPoint Mouse(120, 330);
    const auto Before = PointAt(FForm, Mouse);
    // A wheel notch is 120 in Qt, so 720 is six notches in one event, and the level still rises
    // only from 9 to 10.
    EXPECT_TRUE(FForm->MapMouseWheel(FForm->ViewWidget()->mapToGlobal(Mouse), 720));
    EXPECT_EQ(FForm->Zoom(), 10) << "one level a wheel event, whatever its size";
    const auto After = PointAt(FForm, Mouse);
    EXPECT_NEAR(After.first, Before.first, 1e-9);
    EXPECT_NEAR(After.second, Before.second, 1e-9);

    // Read after the wheel step, because zooming around an off-centre pixel shifts the middle of
    // the 600 by 400 view.
    const auto Middle = PointAt(FForm, QPoint(300, 200));
    FForm->ZoomOutClick();
    EXPECT_EQ(FForm->Zoom(), 9);
    EXPECT_NEAR(PointAt(FForm, QPoint(300, 200)).first, Middle.first, 1e-9);
    EXPECT_NEAR(PointAt(FForm, QPoint(300, 200)).second, Middle.second, 1e-9);

    // The wheel over the side panel does not zoom.
    EXPECT_FALSE(FForm->MapMouseWheel(FForm->SidePanel()->mapToGlobal(QPoint(20, 20)), 120));
    EXPECT_EQ(FForm->Zoom(), 9);
}

TEST_F(MapTabTest, FourPixelsApartIsAClickAndFiveAPan)
{
    MakeForm(600, 400);
    FForm->StartPick();
    EXPECT_EQ(FForm->windowTitle(), "Click the spot for the task");
    FForm->ShowView(10, FForm->CentreLat(), FForm->CentreLon());

    FForm->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 100, 100);
    FForm->MapMouseMove(Qt::NoButton, Qt::NoModifier, 105, 100);
    FForm->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 105, 100);
    EXPECT_FALSE(FForm->Picked()) << "five pixels: a pan";
    EXPECT_NE(FForm->CentreLon(), 0);

    FForm->ShowView(FForm->Zoom(), 0, 0);
    // Read before the press and at the release pixel, since the pick takes the point where the
    // button comes up. That pixel is 4 away on both axes, about 5.7 in a straight line, yet still
    // a click, while 5 along one axis is a pan: the straight-line distance does not decide.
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
    // Qt applies modality only when a hidden window is shown, so the form has to be hidden before
    // exec().
    FForm->hide();
    FForm->StartPick();
    // exec() blocks until the dialog closes, so the click is queued first and runs once the
    // dialog's event loop turns.
    QTimer::singleShot(0, FForm, [this] {
        FForm->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 300, 200);
        FForm->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 300, 200);
    });
    EXPECT_EQ(FForm->exec(), QDialog::Accepted);
    EXPECT_TRUE(FForm->Picked());
    EXPECT_NEAR(FForm->PickedLat(), FForm->CentreLat(), 1e-6);
}

TEST_F(MapTabTest, AFlightZoomsOutGlidesAndZoomsIn)
{
    MakeForm(600, 400);
    UseSource(0, 18);
    FForm->ShowView(16, 52, 5);
    ASSERT_EQ(FForm->OfferedZooms().size(), 19);
    FForm->FlyTo(48, 2);
    EXPECT_TRUE(NamedChild<QTimer>(FForm, "FFlyTimer")->isActive());
    NamedChild<QTimer>(FForm, "FFlyTimer")->stop();  // the test is the tick source

    QList<int> OutTicks, InTicks;
    int Glide = 0, Tick = 0, Zoom = FForm->Zoom();
    while (FForm->FlyPhase() != 0 && Tick < 1000) {
        // The phase is read before the tick because the tick may end it; the tick that finishes
        // the glide thus still counts as part of it. The bound of 1000 ends the loop if the flight
        // never does.
        const int Phase = FForm->FlyPhase();
        FForm->FlyTick();
        ++Tick;
        if (Phase == 2)
            ++Glide;
        if (FForm->Zoom() < Zoom)
            OutTicks << Tick;
        if (FForm->Zoom() > Zoom)
            InTicks << Tick;
        Zoom = FForm->Zoom();
    }
    // Out from level 16 to 0 makes 16 steps; in from 0 to 18 makes 18, as the flight ends at the
    // deepest level offered and not at the one it left.
    ASSERT_EQ(OutTicks.size(), 16);
    for (int I = 1; I < OutTicks.size(); ++I)
        EXPECT_EQ(OutTicks[I] - OutTicks[I - 1], 2) << "two ticks a level out";
    EXPECT_EQ(Glide, 26);
    ASSERT_EQ(InTicks.size(), 18);
    for (int I = 1; I < InTicks.size(); ++I)
        EXPECT_EQ(InTicks[I] - InTicks[I - 1], 3) << "three ticks a level in";
    EXPECT_EQ(FForm->Zoom(), 18);
    EXPECT_DOUBLE_EQ(FForm->CentreLat(), 48);
    EXPECT_DOUBLE_EQ(FForm->CentreLon(), 2);
}

TEST_F(MapTabTest, APressStopsAFlightAndAPlaceWithoutTilesEndsWide)
{
    MakeForm(600, 400);
    UseSource(0, 18);
    FForm->ShowView(16, 52, 5);
    FForm->FlyTo(48, 2);
    NamedChild<QTimer>(FForm, "FFlyTimer")->stop();
    // At two ticks a level, six ticks bring 16 down to 13, still within the zoom-out phase.
    for (int I = 0; I < 6; ++I)
        FForm->FlyTick();
    EXPECT_EQ(FForm->Zoom(), 13);
    FForm->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 10, 10);
    FForm->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 10, 10);
    EXPECT_EQ(FForm->FlyPhase(), 0);
    EXPECT_FALSE(NamedChild<QTimer>(FForm, "FFlyTimer")->isActive());
    EXPECT_EQ(FForm->Zoom(), 13);

    // A map of one area: a flight beyond it ends at the widest level.
    UseSource(0, 18, [](TCountingSource &ASrc) {
        // The area covers longitudes 4 to 6 and latitudes 51 to 53. The flight starts inside it
        // and heads for latitude -30, longitude 100, where there is no tile to zoom in on.
        ASrc.HasBounds = true;
        ASrc.W = 4, ASrc.S = 51, ASrc.E = 6, ASrc.N = 53;
    });
    FForm->ShowView(13, 52, 5);
    FForm->FlyTo(-30, 100);
    NamedChild<QTimer>(FForm, "FFlyTimer")->stop();
    for (int I = 0; I < 200 && FForm->FlyPhase() != 0; ++I)
        FForm->FlyTick();
    EXPECT_EQ(FForm->FlyPhase(), 0);
    EXPECT_EQ(FForm->Zoom(), 0);
    // The glide still reaches its target; only the zoom in is left out.
    EXPECT_DOUBLE_EQ(FForm->CentreLat(), -30);
}
