// Pictures of the map tab to look at (scripts/screenshots saves them).

#include "platform/USettingsStore.h"
#include "tests/support/Screenshot.h"
#include "tests/map/GpkgTestTools.h"
#include "tests/map/MbTilesTestTools.h"
#include "tests/map/TestTiff.h"
#include "tests/map/MapTabKit.h"
#include "tests/support/NamedChild.h"

#include <QFile>
#include <QSlider>

namespace {

// Builds small maps with GDAL tools, opens each in the tab through the stored settings and saves a
// picture of the result. One test makes all the pictures in sequence, so the form, its settings
// and the engine's position carry over from one to the next until they are replaced. Each settings
// change must come before the InitTick or ReloadMapFile that reads it.
void MapTabScreenshotSetPref(const QString &AName, const QString &AValue)
{
    TRegKey Key;
    QString Why;
    ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why));
    Key.WriteString(AName, AValue);
    ASSERT_TRUE(Key.Flush(Why));
}

} // namespace

TEST_F(MapTabTest, ScreenshotsOfMapKinds)
{
    // Without the variable the test fails instead of being skipped, so an ordinary run has to
    // leave it out or set a folder.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    GPKG_REQUIRE_TOOLS();
    QString Why;
    QByteArray Out;
    // A reprojected GeoTIFF: UTM zone 31 north around Amsterdam.
    const QString Utm = FTemp.filePath("utm.tif");
    // 600 x 400 pixels of 25 m make an area of 15 x 10 km, from easting 620000 to 635000 and
    // northing 5815000 down to 5805000.
    ASSERT_TRUE(MakeGradient(Utm, "rgb", 600, 400, 32631, 620000, 5815000, 25, 25, {}, Why)) << Why.toStdString();
    // A GeoPackage of tiles with an overlay of a line and an area.
    const QString Gpkg = FTemp.filePath("tiles.gpkg");
    // The tiling scheme makes GDAL reproject the UTM picture into Web Mercator tiles.
    ASSERT_TRUE(GpkgRunTool("gdal_translate", {"-q", "-of", "GPKG", "-co", "TILING_SCHEME=GoogleMapsCompatible", Utm, Gpkg}, Out, Why))
        << Why.toStdString();
    const QString Json = FTemp.filePath("overlay.geojson"), Overlay = FTemp.filePath("overlay.gpkg");
    QFile J(Json);
    ASSERT_TRUE(J.open(QIODevice::WriteOnly));
    J.write(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","properties":{"name":"Route 7"},"geometry":{"type":"LineString","coordinates":[[4.76,52.40],[4.86,52.45],[4.95,52.41]]}},
        {"type":"Feature","properties":{"name":"Zone B"},"geometry":{"type":"Polygon","coordinates":[[[4.80,52.39],[4.90,52.39],[4.90,52.42],[4.80,52.42],[4.80,52.39]]]}}]})");
    J.close();
    ASSERT_TRUE(GpkgRunTool("ogr2ogr", {"-q", "-f", "GPKG", Overlay, Json}, Out, Why)) << Why.toStdString();

    // The same point as the "Alpha (you)" marker below, set before the tab is made so that the
    // view starts there.
    FEngine->SetMyPosition(true, 52.43, 4.86);
    MapTabScreenshotSetPref("MapFile", Utm);
    MakeForm(900, 560);
    FForm->SetMarkers({TMapMarker{52.43, 4.86, {"Alpha (you)"}, true},
                       TMapMarker{52.41, 4.81, {"Bravo", "Charlie"}, false}});
    FForm->InitTick();
    Screenshot(FForm, "map-geotiff-reprojected.png");

    MapTabScreenshotSetPref("MapFile", Gpkg);
    MapTabScreenshotSetPref("MapOverlayFile", Overlay);
    FForm->ReloadMapFile();
    FForm->FocusOn(52.40, 4.88);
    // Stopped so that no later tick of the flight moves the view away from the one set next.
    NamedChild<QTimer>(FForm, "FFlyTimer")->stop();
    FForm->ShowView(12, 52.42, 4.86);
    FForm->InvalidateBase();
    Screenshot(FForm, "map-geopackage-overlay.png");

    NamedChild<QSlider>(FForm, "FTbBright")->setValue(20);
    Screenshot(FForm, "map-brightness-20.png");
    NamedChild<QSlider>(FForm, "FTbBright")->setValue(50);

    // An MBTiles pyramid made by GDAL (levels 10..12), at its middle one level below the deepest.
    QString Mb;
    ASSERT_TRUE(MakeMbTilesPyramid(FTemp.path(), "", Mb, Why)) << Why.toStdString();
    MapTabScreenshotSetPref("MapOverlayFile", "");
    MapTabScreenshotSetPref("MapFile", Mb);
    delete FForm;  // a tab without the point above
    FForm = nullptr;
    MakeForm(900, 560);
    FForm->ReloadMapFile();
    double W = 0, S = 0, E = 0, N = 0;
    ASSERT_TRUE(FForm->MapBounds(W, S, E, N));
    FForm->ShowView(FForm->Zoom(), (S + N) / 2, (W + E) / 2);
    FForm->SetMarkers({});
    // The view is 900 x 560 pixels, so (450, 280) is its middle and the zoom keeps the map's
    // centre in place.
    FForm->ZoomTo(11, QPoint(450, 280));
    Screenshot(FForm, "map-mbtiles.png");
}
