// The GeoPackage tile source over pyramids written by GDAL at test time: native UTM and RD New
// tile matrix sets resampled and compared with gdalwarp's nearest-pixel tiles, Web Mercator
// pyramids served tile for tile in PNG, JPEG, WebP and PNG8, the zoom beyond the finest level,
// a Web Mercator code that is resampled at every zoom, srs rows and tile matrix rows edited with
// sqlite3, the refusals, and the tile cache's bounds.

#include "tests/map/GpkgTestTools.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestFiles.h"
#include "map/UGeoPackage.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

namespace {

// Web Mercator x and y both run from -WmHalf to +WmHalf. Tile rows count from the north, so row 0
// starts at y = +WmHalf.
constexpr double WmHalf = 20037508.342789244;
// Equals 2 * WmHalf / (256 * 2^14). A GeoTIFF with this pixel size and a corner on a tile boundary
// therefore matches the zoom-14 grid pixel for pixel.
constexpr double Res14 = 9.554628535647032;  // metres per pixel of Web Mercator zoom 14

// A patterned RGB GeoTIFF: red rises to the right, green downwards, blue a 64-pixel checker.
bool MakeTif(const QString &AFile, int AEpsg, double AUlx, double AUly, double APixel, int AW, int AH,
             QString &AWhy)
{
    // Dividing by W - 1 and H - 1 spreads the ramps over the full 0..255, so both sides must be
    // larger than 1. The checker gives blue 40 or 220. The corner is the outer edge of the first
    // pixel and the negative row step makes the picture north-up. Dropping ds at the end is what
    // flushes the file to disk.
    const QString Script = R"PY(
import sys, numpy as np
from osgeo import gdal, osr
out, epsg, ulx, uly, px, W, H = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
x = np.tile(np.arange(W), (H, 1)); y = np.tile(np.arange(H).reshape(H, 1), (1, W))
r = (x * 255 // (W - 1)).astype(np.uint8); g = (y * 255 // (H - 1)).astype(np.uint8)
b = (((x // 64 + y // 64) % 2) * 180 + 40).astype(np.uint8)
ds = gdal.GetDriverByName('GTiff').Create(out, W, H, 3, gdal.GDT_Byte)
ds.SetGeoTransform([ulx, px, 0, uly, 0, -px])
s = osr.SpatialReference(); s.ImportFromEPSG(epsg); ds.SetProjection(s.ExportToWkt())
for i, a in enumerate([r, g, b]): ds.GetRasterBand(i + 1).WriteArray(a)
ds = None
)PY";
    QByteArray Out;
    // The values travel as arguments, not pasted into the script, so a path needs no Python
    // quoting. Seventeen significant digits carry a double such as Res14 across unchanged; a
    // rounded pixel size would shift the picture off the tile grid.
    return GpkgRunTool("/usr/bin/python3", {"-c", Script, AFile, QString::number(AEpsg), QString::number(AUlx, 'f', 9),
                                            QString::number(AUly, 'f', 9), QString::number(APixel, 'g', 17),
                                            QString::number(AW), QString::number(AH)},
                       Out, AWhy);
}

bool Translate(const QString &ATif, const QString &AGpkg, const QStringList &AOptions, QString &AWhy)
{
    QByteArray Out;
    return GpkgRunTool("gdal_translate", QStringList{"-q", "-of", "GPKG"} + AOptions + QStringList{ATif, AGpkg}, Out,
                       AWhy);
}

// Web Mercator tile Z/X/Y of ASource made by gdalwarp with nearest sampling.
std::unique_ptr<TTileImage> WarpTile(const QString &ASource, int AZ, int AX, int AY, const QString &AOut,
                                     QString &AWhy)
{
    // Side of the tile in metres: the whole square divided by 2^AZ, about 2446 m at zoom 14.
    const double Size = 2 * WmHalf / std::ldexp(1.0, AZ);
    // Columns count eastwards from -WmHalf but rows count southwards, so AY is subtracted from the
    // top edge.
    const double MinX = -WmHalf + AX * Size, MaxY = WmHalf - AY * Size;
    QByteArray Out;
    // Callers reuse one output name, so an earlier tile must not be left to pass for this one. The
    // result is ignored because on the first call there is nothing to remove.
    QFile::remove(AOut);
    // The -te option takes xmin, ymin, xmax, ymax, hence MaxY - Size before MaxY. With -ts 256 256
    // the output has exactly the pixels of the slippy tile.
    if (!GpkgRunTool("gdalwarp", {"-q", "-overwrite", "-t_srs", "EPSG:3857", "-te", QString::number(MinX, 'f', 6),
                                  QString::number(MaxY - Size, 'f', 6), QString::number(MinX + Size, 'f', 6),
                                  QString::number(MaxY, 'f', 6), "-ts", "256", "256", "-r", "near", "-of", "PNG",
                                  ASource, AOut},
                     Out, AWhy))
        return nullptr;
    QFile F(AOut);
    if (!F.open(QIODevice::ReadOnly)) {
        AWhy = "gdalwarp wrote nothing";
        return nullptr;
    }
    return DecodeTileImage(F.readAll(), 256, 256);
}

// Share of the pixels whose channels all lie within ATolerance of the other tile's.
double ShareClose(const TTileBitmap &A, const TTileImage &B, int ATolerance)
{
    int Close = 0;
    // Both pictures are read over the full 256 x 256, so both must have at least that size.
    for (int Y = 0; Y < 256; ++Y)
        for (int X = 0; X < 256; ++X) {
            const TColor P = A.Pixel(X, Y), Q = B.Pixel(X, Y);
            bool Ok = true;
            // A pixel counts only when all three channels agree; one channel beyond the tolerance
            // rejects it.
            for (int Shift : {0, 8, 16})
                Ok = Ok && std::abs(((P >> Shift) & 0xFF) - ((Q >> Shift) & 0xFF)) <= ATolerance;
            Close += Ok;
        }
    // 65536 is 256 * 256, so the result runs from 0 to 1. A required share of 0.97 lets up to 1966
    // pixels differ.
    return Close / 65536.0;
}

// The usual slippy-map formula, rows counted from the north. At zoom 8, latitude 52 and longitude
// 3 give column int(130.13) = 130 and row int(84.56) = 84. Nothing is clamped: longitude 180 gives
// column 2^AZ, one past the last, and the poles have no finite row.
void LatLonToTile(int AZ, double ALat, double ALon, int &AX, int &AY)
{
    const double N = std::ldexp(1.0, AZ);
    AX = int((ALon + 180) / 360 * N);
    const double R = ALat * M_PI / 180;
    AY = int((1 - std::log(std::tan(R) + 1 / std::cos(R)) / M_PI) / 2 * N);
}

// The tile of zoom AZ that holds the centre of the source's bounds.
void CentreTile(TGpkgTileSource &ASource, int AZ, int &AX, int &AY)
{
    double W, S, E, N;
    // ASSERT macros return from the enclosing function without a value, so this helper must stay
    // void and hands the tile back through its references.
    ASSERT_TRUE(ASource.Bounds(W, S, E, N));
    LatLonToTile(AZ, (S + N) / 2, (W + E) / 2, AX, AY);
}

// GoogleTest builds a new fixture for every test, so each test starts with its own empty directory
// and may reuse names such as src.tif or p.gpkg without meeting another test's files.
class GpkgTiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString Why;
        // Skipping in SetUp also keeps the test body from running, so a machine without the needed
        // tools reports skipped tests instead of failures.
        if (!GpkgHaveTools(Why))
            GTEST_SKIP() << Why.toStdString();
    }
    QString Path(const QString &AName) const { return FDir.filePath(AName); }
    QString Copy(const QString &AFrom, const QString &ATo)
    {
        // QFile::copy refuses to overwrite an existing file, so an older copy has to go first.
        QFile::remove(Path(ATo));
        EXPECT_TRUE(QFile::copy(Path(AFrom), Path(ATo)));
        return Path(ATo);
    }
    // Removes itself and its contents when the fixture is destroyed.
    QTemporaryDir FDir;
};

}  // namespace

// UTM 31N and RD New pyramids in their own grids, resampled, against gdalwarp of the source.
TEST_F(GpkgTiles, NativeGridsResampledLikeGdalwarp)
{
    // Upper left corners in metres of each grid. A picture of 1024 pixels of 10 m is 10240 m wide,
    // so the UTM one runs from 495000 to 505240 and straddles the zone's central meridian at
    // 500000.
    const struct {
        int Epsg;
        double Ulx, Uly;
        const char *Text;
    } Cases[] = {
        {32631, 495000, 5770000, "UTM 31N (EPSG:32631)"},
        {28992, 150000, 468000, "RD New (EPSG:28992)"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Epsg);
        QString Why;
        // Both cases share the fixture's directory, so the code goes into the file names to keep
        // them apart.
        const QString Tif = Path(QString("src%1.tif").arg(C.Epsg)), Gpkg = Path(QString("n%1.gpkg").arg(C.Epsg));
        ASSERT_TRUE(MakeTif(Tif, C.Epsg, C.Ulx, C.Uly, 10, 1024, 1024, Why)) << Why.toStdString();
        ASSERT_TRUE(Translate(Tif, Gpkg, {"-co", "TILE_FORMAT=PNG", "-co", "RASTER_TABLE=map"}, Why))
            << Why.toStdString();
        // GDAL lists the levels of 40, 20 and 10 m at once; gdaladdo fills the coarser two.
        QByteArray Out;
        // Nearest overviews keep original pixel values. An averaging method would blend the blue
        // checker along its edges.
        ASSERT_TRUE(GpkgRunTool("gdaladdo", {"-q", "-r", "nearest", Gpkg, "2", "4"}, Out, Why)) << Why.toStdString();

        QString Error;
        std::unique_ptr<TGpkgTileSource> Src = TGpkgTileSource::Create(Gpkg, "", Error);
        ASSERT_NE(Src, nullptr) << Error.toStdString();
        EXPECT_EQ(Src->Epsg(), C.Epsg);
        EXPECT_EQ(Src->Table(), "map");
        // C.Text already ends in the code, so the expected description shows it twice, as the
        // literal in the next test does.
        EXPECT_EQ(Src->Description(), QString("GeoPackage tiles \"map\", %1 (EPSG:%2), 3 levels").arg(C.Text).arg(C.Epsg));
        ASSERT_EQ(Src->Levels().size(), 3);
        // Levels run from coarse to fine, so index 2 is the 10 m level. A SlippyZ of -1 marks a
        // level that is no Web Mercator zoom and has to be resampled.
        EXPECT_EQ(Src->Levels()[2].SlippyZ, -1);

        // The extent: the corners of the source.
        double W, S, E, N, Lat, Lon;
        ASSERT_TRUE(Src->Bounds(W, S, E, N));
        // North and west are compared with the projected upper left corner. The tolerances leave
        // room because a grid's edges are not quite parallels and meridians, so the box around
        // them can reach slightly past one corner.
        ASSERT_TRUE(ProjToLatLon(C.Epsg, C.Ulx, C.Uly, Lat, Lon));
        EXPECT_NEAR(N, Lat, 0.002);
        EXPECT_NEAR(W, Lon, 0.003);
        // Levels of 40 to 10 m: from the zoom whose pixels are just finer than 40 m to one past
        // the zoom of 10 m pixels.
        const QList<int> Zooms = Src->ZoomLevels();
        ASSERT_FALSE(Zooms.isEmpty());
        // Near latitude 52 zoom 0 has about 96380 m per pixel. 96380 / 40 has a base-2 logarithm
        // of 11.23, which floors to zoom 11; 96380 / 10 gives 13.23, which rounds to 13, and one
        // more makes 14 the last zoom.
        EXPECT_EQ(Zooms.first(), int(std::floor(std::log2(WebMercatorGroundRes(0, (S + N) / 2) / 40))));
        EXPECT_EQ(Zooms.last(), int(std::round(std::log2(WebMercatorGroundRes(0, (S + N) / 2) / 10))) + 1);

        int X, Y;
        // A zoom-13 tile is about 3 km wide here and the source reaches 5 km from its centre on
        // each side, so the compared tile lies wholly inside the picture and holds no grey.
        CentreTile(*Src, 13, X, Y);
        std::unique_ptr<TTileBitmap> Ours = Src->GetTile(13, X, Y);
        ASSERT_NE(Ours, nullptr);
        // Warped from the GeoTIFF and not from the GeoPackage, so the reference does not depend on
        // the stored tiles.
        std::unique_ptr<TTileImage> Theirs = WarpTile(Tif, 13, X, Y, Path("warp.png"), Why);
        ASSERT_NE(Theirs, nullptr) << Why.toStdString();
        // Nearest sampling of a smooth picture with a coarse checker: nearly every pixel agrees.
        EXPECT_GT(ShareClose(*Ours, *Theirs, 3), 0.93);
        // Red and green change by about a quarter step per source pixel, so an offset of one pixel
        // stays well within the tolerance. Blue jumps by 180 at checker edges, and those pixels
        // are what the missing few percent allow for.
        EXPECT_GT(ShareClose(*Ours, *Theirs, 6), 0.97);

        // A tile far away is outside the bounds; a tile over the edge is grey outside.
        EXPECT_EQ(Src->GetTile(13, X + 40, Y), nullptr);
        // Zoom 9 is below the first zoom offered, yet GetTile still answers. The tile is about 48
        // km wide, so the 10 km source fills only some 54 of its 256 pixels each way and leaves
        // the corners empty.
        CentreTile(*Src, 9, X, Y);
        std::unique_ptr<TTileBitmap> Edge = Src->GetTile(9, X, Y);
        ASSERT_NE(Edge, nullptr);
        EXPECT_EQ(Edge->Pixel(0, 0), MapNoDataColor);
        EXPECT_EQ(Edge->Pixel(255, 255), MapNoDataColor);
    }
}

// Levels from gdaladdo, the level chosen per zoom, and unusable tile matrix rows.
TEST_F(GpkgTiles, LevelsChosenAndUnusableRowsSkipped)
{
    QString Why, Error;
    ASSERT_TRUE(MakeTif(Path("src.tif"), 32631, 495000, 5770000, 10, 1024, 1024, Why)) << Why.toStdString();
    // Without RASTER_TABLE the table is named after the file, here p. The texts expected further
    // down rely on that.
    ASSERT_TRUE(Translate(Path("src.tif"), Path("p.gpkg"), {"-co", "TILE_FORMAT=PNG"}, Why)) << Why.toStdString();
    QByteArray Out;
    // Factors 2, 4 and 8 add levels of 20, 40 and 80 m to the 10 m one, which makes four.
    ASSERT_TRUE(GpkgRunTool("gdaladdo", {"-q", "-r", "nearest", Path("p.gpkg"), "2", "4", "8"}, Out, Why))
        << Why.toStdString();
    {
        std::unique_ptr<TGpkgTileSource> Src = TGpkgTileSource::Create(Path("p.gpkg"), "", Error);
        ASSERT_NE(Src, nullptr) << Error.toStdString();
        ASSERT_EQ(Src->Levels().size(), 4);
        EXPECT_DOUBLE_EQ(Src->Levels()[0].PixX, 80);
        EXPECT_DOUBLE_EQ(Src->Levels()[3].PixX, 10);
        // Ground resolution of zoom z at 52 degrees is 96380 / 2^z metres; the coarsest level
        // that is at least as fine (2 percent slack), else the finest.
        const struct {
            int Zoom;
            double PixX;
        } Choice[] = {{8, 80}, {10, 80}, {11, 40}, {12, 20}, {13, 10}, {16, 10}};
        // Zoom 11 has 47 m pixels, so 80 m is too coarse and 40 m is taken; zoom 10 has 94 m and
        // can use 80 m. Zoom 16 has 1.5 m, finer than any level, so it falls back to 10 m.
        for (const auto &C : Choice)
            EXPECT_DOUBLE_EQ(Src->Levels()[Src->ChooseLevel(C.Zoom, 52)].PixX, C.PixX) << C.Zoom;
        EXPECT_EQ(Src->ChooseLevel(11, 52.0), 1);
        // The 2 percent slack: a 40 m level serves a zoom whose ground resolution is 40/1.015 m,
        // not one of 40/1.03 m.
        auto LatOfRes = [](int AZoom, double ARes) {
            // Inverts resolution = circumference * cos(latitude) / (256 * 2^zoom). For zoom 11 the
            // two calls below give latitudes of about 59.0 and 59.5 degrees.
            return std::acos(ARes * std::ldexp(256.0, AZoom) / 40075016.68557849) * 180 / M_PI;
        };
        // 40 / 1.015 is 39.41 m, and with 2 percent slack 40.20 m, so the 40 m level still passes.
        // 40 / 1.03 is 38.83 m, with slack 39.61 m, so the next finer level is taken.
        EXPECT_DOUBLE_EQ(Src->Levels()[Src->ChooseLevel(11, LatOfRes(11, 40 / 1.015))].PixX, 40);
        EXPECT_DOUBLE_EQ(Src->Levels()[Src->ChooseLevel(11, LatOfRes(11, 40 / 1.03))].PixX, 20);
    }
    const QString Edited = Copy("p.gpkg", "edited.gpkg");
    // Triggers on a GeoPackage's tile matrix table can refuse values such as a zero pixel size, so
    // they go before the edits.
    ASSERT_TRUE(GpkgDropTriggers(Edited, Why)) << Why.toStdString();
    ASSERT_TRUE(GpkgSql(Edited,
                        "UPDATE gpkg_tile_matrix SET tile_width = 8192 WHERE zoom_level = 1;"
                        "UPDATE gpkg_tile_matrix SET pixel_x_size = 0 WHERE zoom_level = 2;",
                        Why))
        << Why.toStdString();
    std::unique_ptr<TGpkgTileSource> Src = TGpkgTileSource::Create(Edited, "", Error);
    ASSERT_NE(Src, nullptr) << Error.toStdString();
    // A bad row costs only its own level. The survivors keep their stored zoom_level, so an index
    // into Levels() is not a zoom_level: index 1 now holds level 3.
    ASSERT_EQ(Src->Levels().size(), 2);
    EXPECT_EQ(Src->Levels()[0].Zoom, 0);
    EXPECT_EQ(Src->Levels()[1].Zoom, 3);
    EXPECT_EQ(Src->Description(), "GeoPackage tiles \"p\", UTM 31N (EPSG:32631) (EPSG:32631), 2 levels");

    // Levels 0 and 3 were the last usable ones. With them gone Create has to refuse the table.
    ASSERT_TRUE(GpkgSql(Edited, "UPDATE gpkg_tile_matrix SET matrix_width = 0 WHERE zoom_level IN (0, 3);", Why))
        << Why.toStdString();
    EXPECT_EQ(TGpkgTileSource::Create(Edited, "", Error), nullptr);
    EXPECT_EQ(Error, "Table \"p\" has no usable zoom levels.");
}

// The refusals of Create and the srs rows edited with sqlite3.
TEST_F(GpkgTiles, RefusalsAndSpatialReferenceRows)
{
    QString Why, Error;
    ASSERT_TRUE(MakeTif(Path("src.tif"), 32631, 495000, 5770000, 10, 256, 256, Why)) << Why.toStdString();
    ASSERT_TRUE(Translate(Path("src.tif"), Path("t.gpkg"), {"-co", "TILE_FORMAT=PNG", "-co", "RASTER_TABLE=ortho"}, Why))
        << Why.toStdString();
    TouchFile(Path("x.gpkg"), "not a database, only some text that is long enough");
    TouchFile(Path("f.geojson"), R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
                                 R"("geometry":{"type":"Point","coordinates":[4,52]}}]})");
    QByteArray Out;
    ASSERT_TRUE(GpkgRunTool("ogr2ogr", {"-q", "-f", "GPKG", "-nln", "pts", Path("f.gpkg"), Path("f.geojson")}, Out, Why))
        << Why.toStdString();
    const QString Mixed = Copy("t.gpkg", "mixed.gpkg");
    // With -update the points are added beside the tiles, so this file holds both a feature table
    // and a tile table.
    ASSERT_TRUE(GpkgRunTool("ogr2ogr", {"-q", "-update", "-f", "GPKG", "-nln", "pts", Mixed, Path("f.geojson")}, Out, Why))
        << Why.toStdString();

    // The base system carries a code of its own, 4326, ahead of the projected system's 32631. The
    // case passes only if the outermost code is taken, not the first one in the text.
    const QString Wkt1 = R"(PROJCS["WGS 84 / UTM zone 31N",GEOGCS["WGS 84",AUTHORITY["EPSG","4326"]],)"
                         R"(PROJECTION["Transverse_Mercator"],UNIT["metre",1],AUTHORITY["EPSG","32631"]])";
    // WKT2 writes ID with an unquoted number and has a third code, 9807, on the projection method.
    // Again the outermost one counts.
    const QString Wkt2 = R"(PROJCRS["WGS 84 / UTM zone 31N",BASEGEOGCRS["WGS 84",ID["EPSG",4326]],)"
                         R"(CONVERSION["UTM zone 31N",METHOD["Transverse Mercator",ID["EPSG",9807]]],ID["EPSG",32631]])";
    const QString None = R"(PROJCS["local grid",GEOGCS["WGS 84"],UNIT["metre",1]])";
    // Each call edits a fresh copy of t.gpkg. The srs_id stays 32631 so that the tables still find
    // their row, which shows that the code comes from the organization columns or the definition
    // and not from srs_id. The texts are pasted between single quotes, so they must not contain
    // one.
    auto SrsEdit = [&](const QString &AName, const QString &AOrg, int AId, const QString &ADefinition) {
        const QString File = Copy("t.gpkg", AName);
        // EXPECT and not ASSERT, because the lambda returns a value.
        EXPECT_TRUE(GpkgSql(File,
                            QString("UPDATE gpkg_spatial_ref_sys SET organization = '%1', organization_coordsys_id = %2, "
                                    "definition = '%3' WHERE srs_id = 32631;")
                                .arg(AOrg)
                                .arg(AId)
                                .arg(ADefinition),
                            Why))
            << Why.toStdString();
        return File;
    };

    const struct {
        QString File, Table;
        // Zero marks a refusal: the source must then be null and the message must match. For the
        // other rows the Error text is not compared.
        int Epsg;  // when it opens
        QString Error;
    } Cases[] = {
        {Path("x.gpkg"), "", 0, "That file is not a GeoPackage (.gpkg)."},
        {Path("f.gpkg"), "", 0, "This GeoPackage holds no map tiles."},
        {Path("t.gpkg"), "missing", 0, "Table \"missing\" is not in this GeoPackage."},
        {Mixed, "pts", 0, "Table \"pts\" holds \"features\", not map tiles."},
        {Mixed, "", 32631, ""},
        {Mixed, "ortho", 32631, ""},
        {SrsEdit("epsg.gpkg", "epsg", 32631, "undefined"), "", 32631, ""},
        {SrsEdit("wkt1.gpkg", "NONE", 0, Wkt1), "", 32631, ""},
        {SrsEdit("wkt2.gpkg", "NONE", 0, Wkt2), "", 32631, ""},
        {SrsEdit("none.gpkg", "NONE", 0, None), "", 0, "The tiles in this GeoPackage have no known coordinate system."},
        {SrsEdit("l93.gpkg", "EPSG", 2154, "undefined"), "", 0,
         "The tiles use coordinate system EPSG:2154, which Kelvor cannot place on the map."},
    };
    // All edited files already exist here, since the SrsEdit calls ran while the array was being
    // filled. An empty table name leaves the choice to Create, which must pick the tiles over the
    // features in the mixed file.
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.File.toStdString());
        std::unique_ptr<TGpkgTileSource> Src = TGpkgTileSource::Create(C.File, C.Table, Error);
        if (C.Epsg) {
            ASSERT_NE(Src, nullptr) << Error.toStdString();
            EXPECT_EQ(Src->Epsg(), C.Epsg);
            EXPECT_EQ(Src->Table(), "ortho");
        } else {
            EXPECT_EQ(Src, nullptr);
            EXPECT_EQ(Error, C.Error);
        }
    }

    const QString NoSet = Copy("t.gpkg", "noset.gpkg");
    // The gpkg_contents row stays, so the table is still listed as tiles and the refusal comes
    // from the missing matrix set.
    ASSERT_TRUE(GpkgSql(NoSet, "DELETE FROM gpkg_tile_matrix_set;", Why)) << Why.toStdString();
    EXPECT_EQ(TGpkgTileSource::Create(NoSet, "", Error), nullptr);
    EXPECT_EQ(Error, "Table \"ortho\" has no tile matrix set.");
}

namespace {

// A Web Mercator source aligned to the zoom-14 grid: 2 x 2 tiles from tile (8647, 7937), near
// latitude 5.6 so that the zoom arithmetic of the source side is pinned.
constexpr int WmX = 8647, WmY = 7937;

bool MakeWebMercatorPyramid(const QString &ATif, const QString &AGpkg, const QStringList &AFormat, QString &AWhy)
{
    // The GeoTIFF is made once and reused, so the pyramids of all formats hold the same picture.
    // Its corner is the corner of tile (WmX, WmY), and 512 pixels cover two tiles each way.
    if (!QFile::exists(ATif) &&
        !MakeTif(ATif, 3857, -WmHalf + WmX * 256 * Res14, WmHalf - WmY * 256 * Res14, Res14, 512, 512, AWhy))
        return false;
    if (!Translate(ATif, AGpkg,
                   QStringList{"-co", "TILING_SCHEME=GoogleMapsCompatible", "-co", "RESAMPLING=NEAREST",
                               "-co", "RASTER_TABLE=wm"} + AFormat,
                   AWhy))
        return false;
    QByteArray Out;
    QStringList Factors{"-q", "-r", "nearest", AGpkg};
    // Factors 2 to 16384 = 2^14 are fourteen overviews, zooms 13 down to 0. Together with zoom 14
    // they make the fifteen levels the tests expect.
    for (int F = 2; F <= 16384; F *= 2)
        Factors << QString::number(F);
    return GpkgRunTool("gdaladdo", Factors, Out, AWhy);
}

}  // namespace

// GoogleMapsCompatible pyramids in every tile format: stored tiles served as they are.
TEST_F(GpkgTiles, WebMercatorPyramidsServedAsStored)
{
    const struct {
        const char *Name;
        QStringList Format;
        // Largest channel difference and smallest share of pixels within it. PNG is lossless and
        // must match everywhere; JPEG and WebP lose detail, and PNG8 has at most 256 colours for
        // the whole tile.
        int Tolerance;
        double Share;
    } Cases[] = {
        {"png", {"-co", "TILE_FORMAT=PNG"}, 0, 1.0},
        {"jpeg", {"-co", "TILE_FORMAT=JPEG", "-co", "QUALITY=95"}, 12, 0.95},
        {"webp", {"-co", "TILE_FORMAT=WEBP", "-co", "QUALITY=95"}, 16, 0.9},
        {"png8", {"-co", "TILE_FORMAT=PNG8"}, 24, 0.9},
    };
    QString Why, Error;
    std::unique_ptr<TTileImage> Truth = nullptr;
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Gpkg = Path(QString(C.Name) + ".gpkg");
        ASSERT_TRUE(MakeWebMercatorPyramid(Path("wm.tif"), Gpkg, C.Format, Why)) << Why.toStdString();
        // One reference serves all formats because they are made from the same wm.tif.
        if (!Truth) {
            Truth = WarpTile(Path("wm.tif"), 14, WmX, WmY, Path("warp.png"), Why);
            ASSERT_NE(Truth, nullptr) << Why.toStdString();
        }
        std::unique_ptr<TGpkgTileSource> Src = TGpkgTileSource::Create(Gpkg, "", Error);
        ASSERT_NE(Src, nullptr) << Error.toStdString();
        EXPECT_EQ(Src->Epsg(), 3857);
        ASSERT_EQ(Src->Levels().size(), 15);
        for (const TGpkgTileLevel &L : Src->Levels())
            EXPECT_EQ(L.SlippyZ, L.Zoom);
        std::unique_ptr<TTileBitmap> Tile = Src->GetTile(14, WmX, WmY);
        ASSERT_NE(Tile, nullptr);
        EXPECT_GE(ShareClose(*Tile, *Truth, C.Tolerance), C.Share);
        EXPECT_EQ(Src->CachedTiles(), 0);  // stored tiles do not go through the cache
        // No stored tile there, or outside the matrix.
        EXPECT_EQ(Src->GetTile(14, WmX + 5, WmY), nullptr);
        if (QByteArray(C.Name) == "png") {
            // The zoom-13 tile holds the source in its bottom-right quarter only: the
            // transparent rest shows the no-data grey.
            std::unique_ptr<TTileBitmap> Half = Src->GetTile(13, WmX / 2, WmY / 2);
            // WmX and WmY are both odd, so tile (8647, 7937) is the bottom-right child of (4323,
            // 3968), and the source's other three tiles belong to neighbouring parents.
            ASSERT_NE(Half, nullptr);
            EXPECT_EQ(Half->Pixel(10, 10), MapNoDataColor);
            EXPECT_EQ(Half->Pixel(200, 10), MapNoDataColor);
            EXPECT_NE(Half->Pixel(200, 200), MapNoDataColor);
        }
    }
}

// Zooms 0..14 stored, 15 offered and resampled from 14; out-of-range requests give null.
TEST_F(GpkgTiles, WebMercatorZoomBeyondFinestLevel)
{
    QString Why, Error;
    ASSERT_TRUE(MakeWebMercatorPyramid(Path("wm.tif"), Path("p.gpkg"), {"-co", "TILE_FORMAT=PNG"}, Why))
        << Why.toStdString();
    std::unique_ptr<TGpkgTileSource> Src = TGpkgTileSource::Create(Path("p.gpkg"), "", Error);
    ASSERT_NE(Src, nullptr) << Error.toStdString();
    QList<int> Expected;
    for (int Z = 0; Z <= 15; ++Z)
        Expected << Z;
    // The list ends one past the finest stored level, as it does for the native grids.
    EXPECT_EQ(Src->ZoomLevels(), Expected);

    std::unique_ptr<TTileBitmap> Stored = Src->GetTile(14, WmX, WmY);
    // The children of column X are 2X and 2X + 1, and row 2Y is the upper one.
    std::unique_ptr<TTileBitmap> Finer = Src->GetTile(15, 2 * WmX + 1, 2 * WmY);  // its top-right quarter
    ASSERT_NE(Stored, nullptr);
    ASSERT_NE(Finer, nullptr);
    TTileImage Up(256, 256, 0);
    for (int Y = 0; Y < 256; ++Y)
        for (int X = 0; X < 256; ++X) {
            // Doubles each pixel of the stored tile's top-right quarter: X / 2 runs over 0..127,
            // so columns 128..255 and rows 0..127 are read.
            const TColor P = Stored->Pixel(128 + X / 2, Y / 2);
            uint8_t *D = Up.ScanLine(Y) + 3 * X;
            // A scan line holds three bytes per pixel, starting with bits 16 to 23 of the colour.
            // Another order would swap channels and fail the comparison.
            D[0] = uint8_t(P >> 16), D[1] = uint8_t(P >> 8), D[2] = uint8_t(P);
        }
    EXPECT_GE(ShareClose(*Finer, Up, 0), 0.97);
    // Resampling reads its stored tiles through the cache, unlike tiles served as stored.
    EXPECT_GT(Src->CachedTiles(), 0);

    EXPECT_EQ(Src->GetTile(25, 0, 0), nullptr);
    // Columns and rows of zoom 14 run from 0 to 16383, so 1 << 14 is the first value outside.
    EXPECT_EQ(Src->GetTile(14, 1 << 14, 0), nullptr);
    EXPECT_EQ(Src->GetTile(14, 0, 1 << 14), nullptr);
    EXPECT_EQ(Src->GetTile(-1, 0, 0), nullptr);
    EXPECT_EQ(Src->GetTile(14, -1, WmY), nullptr);
    // The source starts at column 4 * WmX and covers eight columns at zoom 16. Column 4 * WmX +
    // 200 is still valid for that zoom, so the null comes from the bounds and not from the range.
    EXPECT_EQ(Src->GetTile(16, 2 * 2 * WmX + 200, 4 * WmY), nullptr);  // outside the bounds
}

// The same pyramid registered as EPSG:102100 is resampled at every zoom.
TEST_F(GpkgTiles, WebMercatorAsEsriCodeResampled)
{
    QString Why, Error;
    ASSERT_TRUE(MakeWebMercatorPyramid(Path("wm.tif"), Path("p.gpkg"), {"-co", "TILE_FORMAT=PNG"}, Why))
        << Why.toStdString();
    const QString Esri = Copy("p.gpkg", "esri.gpkg");
    // Both the matrix set and the contents row are pointed at the new code, so the two agree. The
    // coordinates stay the same, which lets the untouched file serve as the reference.
    ASSERT_TRUE(GpkgSql(Esri,
                        "INSERT INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization, organization_coordsys_id, "
                        "definition) VALUES ('WGS 84 / Pseudo-Mercator', 102100, 'EPSG', 102100, 'undefined');"
                        "UPDATE gpkg_tile_matrix_set SET srs_id = 102100; UPDATE gpkg_contents SET srs_id = 102100;",
                        Why))
        << Why.toStdString();
    std::unique_ptr<TGpkgTileSource> Plain = TGpkgTileSource::Create(Path("p.gpkg"), "", Error);
    std::unique_ptr<TGpkgTileSource> Src = TGpkgTileSource::Create(Esri, "", Error);
    ASSERT_NE(Plain, nullptr);
    ASSERT_NE(Src, nullptr) << Error.toStdString();
    EXPECT_EQ(Src->Epsg(), 102100);
    for (const TGpkgTileLevel &L : Src->Levels())
        EXPECT_EQ(L.SlippyZ, -1);
    for (int Z : {14, 12}) {
        SCOPED_TRACE(Z);
        // Each shift to the right moves one zoom up to the parent tile: at zoom 12 this is 8647 >>
        // 2 = 2161 and 7937 >> 2 = 1984.
        const int X = WmX >> (14 - Z), Y = WmY >> (14 - Z);
        std::unique_ptr<TTileBitmap> Stored = Plain->GetTile(Z, X, Y);
        std::unique_ptr<TTileBitmap> Resampled = Src->GetTile(Z, X, Y);
        ASSERT_NE(Stored, nullptr);
        ASSERT_NE(Resampled, nullptr);
        // ShareClose takes a TTileImage as its second picture, so the bitmap is copied into one,
        // row by row at 768 = 256 * 3 bytes. Inside this loop Copy names that image and hides the
        // fixture's method.
        TTileImage Copy(256, 256, 0);
        for (int R = 0; R < 256; ++R)
            std::memcpy(Copy.ScanLine(R), Stored->ScanLine(R), 768);
        EXPECT_GE(ShareClose(*Resampled, Copy, 0), 0.97);
    }
}

// The decoded-tile cache keeps at most 48 tiles and at most 64 megapixels.
TEST_F(GpkgTiles, CacheBoundedByTilesAndPixels)
{
    QString Why, Error;
    ASSERT_TRUE(MakeTif(Path("src.tif"), 32631, 495000, 5770000, 10, 1024, 1024, Why)) << Why.toStdString();
    // Blocks of 32 pixels split the picture into 32 x 32 stored tiles, so a single map tile needs
    // more of them than the cache may keep.
    ASSERT_TRUE(Translate(Path("src.tif"), Path("small.gpkg"), {"-co", "TILE_FORMAT=PNG", "-co", "BLOCKSIZE=32"}, Why))
        << Why.toStdString();
    {
        std::unique_ptr<TGpkgTileSource> Src = TGpkgTileSource::Create(Path("small.gpkg"), "", Error);
        ASSERT_NE(Src, nullptr) << Error.toStdString();
        int X, Y;
        CentreTile(*Src, 13, X, Y);  // about 100 stored tiles of 320 m
        ASSERT_NE(Src->GetTile(13, X, Y), nullptr);
        // Equality shows both that the cache filled up and that it stopped at its limit, while the
        // tile was still delivered.
        EXPECT_EQ(Src->CachedTiles(), TGpkgTileSource::CacheTiles);
    }

    // Six stored tiles of 4096 x 4096 pixels (16.8 megapixels each): at most four fit.
    ASSERT_TRUE(MakeTif(Path("tiny.tif"), 32631, 495000, 5770000, 10, 300, 300, Why)) << Why.toStdString();
    ASSERT_TRUE(Translate(Path("tiny.tif"), Path("huge.gpkg"), {"-co", "TILE_FORMAT=PNG", "-co", "BLOCKSIZE=4096"}, Why))
        << Why.toStdString();
    // One stored tile spans 4096 * 10 = 40960 m, so both extents grow with the 3 x 2 matrix while
    // the upper left corner stays put. The cross join copies tile (0, 0) to the five other places,
    // leaving itself out because it already exists.
    ASSERT_TRUE(GpkgSql(Path("huge.gpkg"),
                        "UPDATE gpkg_tile_matrix SET matrix_width = 3, matrix_height = 2;"
                        "UPDATE gpkg_tile_matrix_set SET max_x = min_x + 3 * 40960, min_y = max_y - 2 * 40960;"
                        "UPDATE gpkg_contents SET max_x = min_x + 3 * 40960, min_y = max_y - 2 * 40960;"
                        "INSERT INTO huge (zoom_level, tile_column, tile_row, tile_data) SELECT 0, c.v, r.v, tile_data "
                        "FROM huge, (SELECT 0 AS v UNION SELECT 1 UNION SELECT 2) c, (SELECT 0 AS v UNION SELECT 1) r "
                        "WHERE tile_column = 0 AND tile_row = 0 AND NOT (c.v = 0 AND r.v = 0);",
                        Why))
        << Why.toStdString();
    std::unique_ptr<TGpkgTileSource> Src = TGpkgTileSource::Create(Path("huge.gpkg"), "", Error);
    ASSERT_NE(Src, nullptr) << Error.toStdString();
    ASSERT_EQ(Src->Levels().size(), 1);
    EXPECT_EQ(Src->Levels()[0].TileW, 4096);
    double W, S, E, N;
    ASSERT_TRUE(Src->Bounds(W, S, E, N));
    for (int Z : {8}) {
        int X, Y;
        // A zoom-8 tile is about 96 km wide here against stored tiles of 41 km, so drawing it
        // takes several of them.
        LatLonToTile(Z, (S + N) / 2, (W + E) / 2, X, Y);
        ASSERT_NE(Src->GetTile(Z, X, Y), nullptr);
        EXPECT_LE(Src->CachedPixels(), TGpkgTileSource::CachePixels);
        // Four tiles of 4096 x 4096 are 67108864 pixels, exactly 64 * 2^20; a fifth would go over.
        // The pixel limit therefore bites long before the limit of 48 tiles.
        EXPECT_LE(Src->CachedTiles(), 4);
        // The limit must not be met by caching nothing at all.
        EXPECT_GE(Src->CachedTiles(), 1);
    }
}
