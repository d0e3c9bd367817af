// The map tab's view offscreen: ground resolution, dimming, the tile cache, filling a missing
// tile from coarser levels, the base image scrolled on a pan, and the layers above it.

#include "map/UMapView.h"
#include "tests/map/MapTabKit.h"
#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "tests/support/NamedChild.h"

#include <QSlider>

namespace {

QColor TileColour(int AZ, int AX, int AY)
{
    const int C = TCountingSource::ColourOf(AZ, AX, AY);
    return QColor(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF);
}

// The view pixel where the middle of tile Z/X/Y is drawn.
QPoint TileMiddle(TMapForm *AForm, int AX, int AY)
{
    const double W = AForm->ViewWidget()->width(), H = AForm->ViewWidget()->height();
    const double Left = LonToWorldX(AForm->CentreLon(), AForm->Zoom()) - W / 2;
    const double Top = LatToWorldY(AForm->CentreLat(), AForm->Zoom()) - H / 2;
    return QPoint(int(256.0 * AX + 128 - Left), int(256.0 * AY + 128 - Top));
}

} // namespace

TEST(MapViewTables, GroundResolutionAndDimming)
{
    TTempHome Home;
    QTemporaryDir Temp;
    TChatEngine Engine("Alpha", Temp.filePath("dl"), "0123456789abcdef0123456789abcdef", 0);
    TMapForm Form(nullptr, &Engine, {}, false, 0, 0, false);
    Form.ShowView(0, 0, 0);
    EXPECT_NEAR(Form.MetresPerPixel(), 156543.03392804097, 1e-6);
    Form.ShowView(24, 85.05, 0);
    EXPECT_DOUBLE_EQ(Form.MetresPerPixel(), 0.001);
    EXPECT_EQ(TMapForm::DimAlpha(50), 128);
    EXPECT_EQ(TMapForm::DimAlpha(20), 204);
    EXPECT_EQ(TMapForm::DimAlpha(100), 0);
}

TEST_F(MapTabTest, TileCacheEmptiesAtTwoHundredAndRemembersMissingTiles)
{
    MakeForm();
    TCountingSource *Src = UseSource();
    Src->Exists = [](int, int AX, int) { return AX != 7; };
    for (int I = 0; I < 200; ++I)
        FForm->FetchTile(8, I, 0);
    EXPECT_EQ(FForm->CachedTiles(), 200);
    EXPECT_TRUE(FForm->FetchTile(8, 7, 0).isNull());
    EXPECT_EQ(Src->Reads.value("8/7/0"), 1) << "a missing tile is remembered, not read again";
    EXPECT_EQ(Src->TotalReads, 200);
    // The 201st tile empties the cache first: then a tile read before is read again.
    EXPECT_FALSE(FForm->FetchTile(8, 200, 0).isNull());
    EXPECT_EQ(FForm->CachedTiles(), 1);
    FForm->FetchTile(8, 0, 0);
    EXPECT_EQ(Src->Reads.value("8/0/0"), 2);
}

TEST_F(MapTabTest, MissingTilesAreFilledFromOneOrTwoLevelsUpButNotBelowTheMapsLowestLevel)
{
    MakeForm(512, 512);
    TCountingSource *Src = UseSource(3, 8);
    struct {
        int Zoom;
        int Missing;      // levels from Zoom down to Zoom - Missing + 1 have no tiles
        int FilledFrom;   // the level whose colour shows, -1 for the background
    } const Cases[] = {{3, 1, -1}, {4, 1, 3}, {5, 2, 3}, {6, 3, -1}, {7, 1, 6}};
    for (const auto &C : Cases) {
        Src->Exists = [C](int AZ, int, int) { return AZ <= C.Zoom - C.Missing; };
        FForm->DropTileCache();
        // The view's middle on the north-west corner of tile (2^z/2 + 1, 2^z/2 + 1).
        FForm->ShowView(C.Zoom, WorldYToLat(256.0 * ((1 << C.Zoom) / 2 + 1), C.Zoom),
                        WorldXToLon(256.0 * ((1 << C.Zoom) / 2 + 1), C.Zoom));
        FForm->InvalidateBase();
        FForm->ComposeFrame();
        const int Col = (1 << C.Zoom) / 2 + 1, Row = Col;
        const QPoint P = TileMiddle(FForm, Col, Row);
        const QColor Expect = C.FilledFrom < 0 ? QColor(0xE8, 0xE8, 0xE8)
                                               : TileColour(C.FilledFrom, Col >> (C.Zoom - C.FilledFrom), Row >> (C.Zoom - C.FilledFrom));
        // The default brightness dims the picture: compare with the dimmed colour.
        const int A = TMapForm::DimAlpha(FForm->Brightness());
        auto Dim = [A](int V) { return (V * (255 - A) + 127) / 255; };
        const QColor Got = FForm->BaseImage().pixelColor(P);
        EXPECT_NEAR(Got.red(), Dim(Expect.red()), 2) << "zoom " << C.Zoom;
        EXPECT_NEAR(Got.green(), Dim(Expect.green()), 2) << "zoom " << C.Zoom;
        EXPECT_NEAR(Got.blue(), Dim(Expect.blue()), 2) << "zoom " << C.Zoom;
    }
}

TEST_F(MapTabTest, APanScrollsTheBaseAndDrawsOnlyTheUncoveredStrip)
{
    MakeForm(600, 400);
    UseSource();
    FForm->ShowView(6, 10, 20);
    FForm->InvalidateBase();
    FForm->ComposeFrame();
    const int Rebuilds = FForm->BaseRebuilds();

    FForm->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 300, 200);
    FForm->MapMouseMove(Qt::NoButton, Qt::NoModifier, 263, 200);  // 37 pixels west: the view moves east
    FForm->ComposeFrame();
    EXPECT_EQ(FForm->BaseRebuilds(), Rebuilds);
    EXPECT_EQ(FForm->BaseScrolls(), 1);
    ASSERT_EQ(FForm->LastStrips().size(), 1);
    EXPECT_EQ(FForm->LastStrips()[0], QRect(563, 0, 37, 400));
    const QImage Scrolled = FForm->BaseImage().copy();

    // The scrolled image is the image a full drawing gives.
    FForm->InvalidateBase();
    FForm->ComposeFrame();
    EXPECT_EQ(FForm->BaseRebuilds(), Rebuilds + 1);
    EXPECT_TRUE(Scrolled == FForm->BaseImage());
    FForm->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 263, 200);
}

TEST_F(MapTabTest, ZoomResizeAndBrightnessRedrawTheWholeBase)
{
    MakeForm(600, 400);
    UseSource();
    FForm->ShowView(5, FForm->CentreLat(), FForm->CentreLon());
    FForm->ComposeFrame();
    int Rebuilds = FForm->BaseRebuilds();

    FForm->ZoomBy(+1, QPoint(300, 200));
    FForm->ComposeFrame();
    EXPECT_EQ(FForm->BaseRebuilds(), ++Rebuilds) << "zoom";

    FForm->resize(FForm->size() + QSize(40, 0));
    QApplication::processEvents();
    FForm->ComposeFrame();
    EXPECT_EQ(FForm->BaseRebuilds(), ++Rebuilds) << "resize";

    NamedChild<QSlider>(FForm, "FTbBright")->setValue(80);
    FForm->ComposeFrame();
    EXPECT_EQ(FForm->BaseRebuilds(), ++Rebuilds) << "brightness";
    EXPECT_EQ(FForm->BaseScrolls(), 0);
}

TEST_F(MapTabTest, WithoutAMapTheGreyLinesAndTheMarkersStillDraw)
{
    MakeForm(600, 400);
    ASSERT_FALSE(FForm->HasMap());
    FForm->SetMarkers({TMapMarker{0, 0, {"Bravo"}, false}});
    FForm->ComposeFrame();
    // The two text lines above the middle.
    int Dark = 0;
    for (int Y = 200 - FForm->Scaled(30); Y < 200; ++Y)
        for (int X = 50; X < 550; ++X)
            Dark += qGray(FForm->BaseImage().pixel(X, Y)) < 200;
    EXPECT_GT(Dark, 50);
    // The marker's body just above its foot point in the middle of the view.
    EXPECT_EQ(FForm->Frame().pixelColor(300, 200 - FForm->Scaled(5)), QColor(0xFF, 0x80, 0x00));
    EXPECT_EQ(FForm->Markers()[0].ScreenX, 300);
    EXPECT_EQ(FForm->Markers()[0].ScreenY, 200);
}

// The "no map" lines read on the grey as the brightness leaves it, whatever the tab's muted colour.
TEST_F(MapTabTest, WithoutAMapTheLinesReadOnTheDimmedGrey)
{
    MakeForm(600, 400);
    ASSERT_FALSE(FForm->HasMap());
    for (const QColor Muted : {QColor(0x4C, 0xAF, 0x50), QColor(0x80, 0x80, 0x80), QColor(0xE0, 0xE0, 0xE0)})
        for (const int Bright : {20, 50, 100}) {
            SCOPED_TRACE(Muted.name().toStdString() + " at " + std::to_string(Bright));
            QPalette P = FForm->palette();
            P.setColor(QPalette::Disabled, QPalette::WindowText, Muted);
            FForm->setPalette(P);
            NamedChild<QSlider>(FForm, "FTbBright")->setValue(Bright);
            FForm->InvalidateBase();
            FForm->ComposeFrame();
            const QColor Under = FForm->BaseImage().pixelColor(5, 5);
            double Best = 1;
            for (int Y = 200 - FForm->Scaled(30); Y < 200; ++Y)
                for (int X = 50; X < 550; ++X)
                    Best = std::max(Best, ContrastRatio(FromQColor(FForm->BaseImage().pixelColor(X, Y)), FromQColor(Under)));
            EXPECT_GE(Best, 4.5);
        }
}

TEST_F(MapTabTest, TheOwnMarkerIsDrawnLast)
{
    MakeForm(600, 400);
    FForm->SetMarkers({TMapMarker{0, 0, {"Alpha (you)"}, true}, TMapMarker{0, 0, {"Bravo"}, false}});
    FForm->ComposeFrame();
    EXPECT_EQ(FForm->Frame().pixelColor(300, 200 - FForm->Scaled(5)), QColor(0x00, 0xC0, 0x00));
}
