// kelvor-maptile, the headless map reader: its JSON line, its tiles and its exit codes on a
// Cloud Optimized GeoTIFF pyramid (drawn straight from the file), a reprojected map, MBTiles
// files and refusals.

#include "map/UGeoTiffSource.h"
#include "map/UMbTiles.h"
#include "tests/map/MbTilesTestTools.h"
#include "tests/map/TestTiff.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>

namespace {

// Runs the program and returns its exit code, with its standard output in AOut. A program that
// does not start, crashes or takes longer than 60 seconds gives -1 and leaves AOut as it was, so a
// caller must check the result before it reads AOut.
int MapTile(const QStringList &AArgs, QByteArray &AOut)
{
    QProcess P;
    P.start(KELVOR_MAPTILE_BIN, AArgs);
    if (!P.waitForFinished(60000) || P.exitStatus() != QProcess::NormalExit)
        return -1;
    AOut = P.readAllStandardOutput();
    return P.exitCode();
}

// Keeps the order of the array. An entry that is not a whole number becomes 0 instead of failing
// here, so it shows up in the comparison that follows.
QList<int> Ints(const QJsonArray &A)
{
    QList<int> L;
    for (const QJsonValue &V : A)
        L.append(V.toInt());
    return L;
}

}  // namespace

TEST(MapTileTool, PyramidSourceAndRefusals)
{
    QTemporaryDir Dir;
    QString Why;
    QByteArray Out;
    // An RGBA gradient in Web Mercator made into a COG on the GoogleMapsCompatible grid: JPEG
    // levels, the alpha as mask IFDs (which are not levels).
    const QString Base = Dir.filePath("base.tif");
    // The gradient covers 1000 by 800 pixels of 3 metres: x from 600000 to 603000, y from 6800000
    // down to 6797600. The bounds and the middle used below come from these numbers. When the
    // tools cannot make the file, the test is skipped, not failed.
    if (!MakeGradient(Base, "rgba", 1000, 800, 3857, 600000, 6800000, 3, 3, {}, Why))
        GTEST_SKIP() << Why;
    const QString Cog = Dir.filePath("cog.tif");
    if (!RunTool("gdal_translate", {"-q", "-of", "COG", "-co", "TILING_SCHEME=GoogleMapsCompatible", "-co",
                                    "COMPRESS=JPEG", Base, Cog},
                 Out, Why))
        GTEST_SKIP() << Why;

    QString Error;
    // The same file is opened through the map class as well, to have something to compare the
    // program's answers with.
    const auto Map = TGeoTiffMap::Create(Cog, true, Error);
    ASSERT_NE(Map, nullptr) << Error;
    // Only a file on the Web Mercator tile grid gives the kind "geotiff" expected below; the UTM
    // map further down is a "source".
    ASSERT_TRUE(Map->IsWebMercatorTiled());
    ASSERT_EQ(MapTile({Cog}, Out), 0) << Out.constData();
    QJsonObject J = QJsonDocument::fromJson(Out).object();
    EXPECT_TRUE(Out.startsWith("{\"ok\":true,\"kind\":\"geotiff\",\"epsg\":3857,\"description\":")) << Out.constData();
    const QList<int> Zooms = Ints(J["zooms"].toArray());
    EXPECT_EQ(Zooms, Map->ZoomLevels());
    ASSERT_FALSE(Zooms.isEmpty());
    // The order matters to this test, which takes last() as the finest zoom.
    EXPECT_TRUE(std::is_sorted(Zooms.begin(), Zooms.end()));
    EXPECT_EQ(J["description"].toString(), QString("GeoTIFF, %1 levels, zoom %2..%3, EPSG:3857")
                                               .arg(Map->Levels().size())
                                               .arg(Zooms.first())
                                               .arg(Zooms.last()));
    const QJsonArray B = J["bounds"].toArray();
    // Web Mercator x divided by the earth radius is the longitude in radians, so the gradient runs
    // from about 5.390 to 5.417 degrees east. The checks allow wider bounds because the COG is
    // padded to whole tiles.
    const double Lon0 = 600000 / 6378137.0 * 180 / M_PI, Lon1 = 603000 / 6378137.0 * 180 / M_PI;
    EXPECT_LE(B[0].toDouble(), Lon0);
    EXPECT_GE(B[2].toDouble(), Lon1);
    EXPECT_LT(B[1].toDouble(), B[3].toDouble());

    // The tile over the map's middle at the finest zoom is the file's own block.
    const int Z = Zooms.last();
    const int Level = Map->IndexForZoom(Z);
    const TGeoTiffLevel &L = Map->Levels()[Level];
    const double World = std::ldexp(1.0, Z);
    // Share of the world's width, times the number of tiles in a row. At zoom 10 the middle
    // (601500, 6798800) would give 527.37 and 338.28, so column 527 and row 338. Rows count from
    // the north, hence the subtraction for Y.
    const int X = int((601500 + 20037508.342789244) / (2 * 20037508.342789244) * World);
    const int Y = int((20037508.342789244 - 6798800) / (2 * 20037508.342789244) * World);
    const QString Png = Dir.filePath("t.png");
    ASSERT_EQ(MapTile({Cog, QString::number(Z), QString::number(X), QString::number(Y), Png}, Out), 0);
    const QImage Img(Png);
    ASSERT_EQ(Img.size(), QSize(256, 256));
    // LoadTile counts blocks from the level's own corner. The origin is in world pixels, so
    // divided by 256 it is the world tile number of the level's first block.
    const auto Native = Map->LoadTile(Level, X - int(L.OriginWorldX) / 256, Y - int(L.OriginWorldY) / 256);
    ASSERT_NE(Native, nullptr);
    for (int Py = 0; Py < 256; Py += 5)
        for (int Px = 0; Px < 256; Px += 5) {
            const TColor C = Native->Pixel(Px, Py);
            // TColor has red in its lowest byte and QImage has blue there, so the outer bytes
            // change places: 0xB4783C becomes 0x3C78B4. The mask drops the alpha.
            ASSERT_EQ(Img.pixel(Px, Py) & 0xFFFFFF, uint32_t((C & 0xFF) << 16 | (C & 0xFF00) | (C >> 16 & 0xFF)))
                << Px << "," << Py;
        }
    EXPECT_EQ(MapTile({Cog, QString::number(Z), "0", "0", Png}, Out), 3);
    // Doubled numbers address the same spot one zoom deeper. The map covers it, but has no level
    // there, and the program does not enlarge a coarser one.
    EXPECT_EQ(MapTile({Cog, QString::number(Z + 1), QString::number(2 * X), QString::number(2 * Y), Png}, Out), 3);

    // A UTM map: reprojected tiles, the source's zooms and description.
    const QString Utm = Dir.filePath("utm.tif");
    if (!MakeGradient(Utm, "rgb", 600, 500, 32631, 600000, 5800000, 4, 4, {"COMPRESS=LZW"}, Why))
        GTEST_SKIP() << Why;
    const auto Src = TGeoTiffSource::Create(Utm, Error);
    ASSERT_NE(Src, nullptr) << Error;
    ASSERT_EQ(MapTile({Utm}, Out), 0);
    J = QJsonDocument::fromJson(Out).object();
    EXPECT_TRUE(Out.startsWith("{\"ok\":true,\"kind\":\"source\",\"epsg\":32631,")) << Out.constData();
    EXPECT_EQ(J["description"].toString(), Src->Description());
    EXPECT_EQ(Ints(J["zooms"].toArray()), Src->ZoomLevels());
    double W, S, E, N;
    Src->Bounds(W, S, E, N);
    // Equality without a tolerance: the numbers in the JSON line must keep the full precision of a
    // double.
    EXPECT_EQ(J["bounds"].toArray()[0].toDouble(), W);
    EXPECT_EQ(J["bounds"].toArray()[3].toDouble(), N);
    // One zoom below the finest, at the middle of the bounds, so the tile has to be resampled and
    // still match the source pixel for pixel.
    const int SZ = Src->MaxZoom() - 1;
    const double SWorld = std::ldexp(1.0, SZ);
    const int SX = int(((W + E) / 2 + 180) / 360 * SWorld);
    const double MidLat = (S + N) / 2 * M_PI / 180;
    const int SY = int((1 - std::asinh(std::tan(MidLat)) / M_PI) / 2 * SWorld);
    ASSERT_EQ(MapTile({Utm, QString::number(SZ), QString::number(SX), QString::number(SY), Png}, Out), 0);
    const auto Tile = Src->GetTile(SZ, SX, SY);
    ASSERT_NE(Tile, nullptr);
    const QImage SImg(Png);
    for (int Py = 0; Py < 256; Py += 3)
        for (int Px = 0; Px < 256; Px += 3) {
            const TColor C = Tile->Pixel(Px, Py);
            ASSERT_EQ(SImg.pixel(Px, Py) & 0xFFFFFF, uint32_t((C & 0xFF) << 16 | (C & 0xFF00) | (C >> 16 & 0xFF)));
        }
    // At zoom 3 a tile is 45 degrees wide, so column 0 ends at 135 degrees west, far from a map in
    // UTM zone 31.
    EXPECT_EQ(MapTile({Utm, "3", "0", "0", Png}, Out), 3);

    // Refusals: the source's own text, exit 2.
    const QString Lambert = Dir.filePath("lambert.tif");
    if (!RunTool("gdal_create", {"-q", "-of", "GTiff", "-outsize", "10", "10", "-a_srs", "EPSG:2154", "-a_ullr",
                                 "700000", "6600000", "701000", "6599000", Lambert},
                 Out, Why))
        GTEST_SKIP() << Why;
    ASSERT_EQ(MapTile({Lambert}, Out), 2);
    J = QJsonDocument::fromJson(Out).object();
    EXPECT_TRUE(Out.startsWith("{\"ok\":false,\"reason\":")) << Out.constData();
    EXPECT_TRUE(J["reason"].toString().startsWith("This map is in EPSG:2154, which Kelvor cannot convert yet."));
    // With a tile address the refusal is still 2 and not 3, because the file has to open before a
    // tile can be missing.
    EXPECT_EQ(MapTile({Lambert, "5", "1", "1", Png}, Out), 2);
    const QString Text = Dir.filePath("notes.txt");
    QFile F(Text);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write("hello");
    F.close();
    EXPECT_EQ(MapTile({Text}, Out), 2);
    // The default is true, so output without an "ok" field or without valid JSON fails here too.
    EXPECT_FALSE(QJsonDocument::fromJson(Out).object()["ok"].toBool(true));
}

// MBTiles: the levels the tiles table holds, the tab's label as the description, the metadata's
// bounds, the tiles read through the flipped rows, and the refusal.
TEST(MapTileTool, MbTilesAsTheMapTabOpensThem)
{
    GPKG_REQUIRE_TOOLS();
    QTemporaryDir Dir;
    QString File, Why;
    QByteArray Out;
    if (!MakeMbTilesPyramid(Dir.path(), "", File, Why))
        GTEST_SKIP() << Why;
    // The metadata now claims zoom 5 while the tiles start at 10, which tells the two sources
    // apart: the description must follow the metadata and the zooms the tiles table. The quotes in
    // the name test the escaping.
    ASSERT_TRUE(GpkgSql(File, "UPDATE metadata SET value = '5' WHERE name = 'minzoom';"
                              "UPDATE metadata SET value = 'Utrecht \"oost\"' WHERE name = 'name';", Why)) << Why;
    // Opened after the update, so that its metadata is what the program will read.
    TMbTilesFile Mb;
    ASSERT_TRUE(Mb.Open(File, Why)) << Why;

    ASSERT_EQ(MapTile({File}, Out), 0) << Out.constData();
    QJsonObject J = QJsonDocument::fromJson(Out).object();
    EXPECT_TRUE(Out.startsWith("{\"ok\":true,\"kind\":\"mbtiles\",\"epsg\":3857,")) << Out.constData();
    EXPECT_EQ(J["description"].toString(), "Utrecht \"oost\"  -  png, zoom 5..12");
    EXPECT_EQ(Ints(J["zooms"].toArray()), (QList<int>{10, 11, 12}));
    const QJsonArray B = J["bounds"].toArray();
    ASSERT_EQ(B.size(), 4);
    EXPECT_EQ(B[0].toDouble(), Mb.Meta().West);
    EXPECT_EQ(B[1].toDouble(), Mb.Meta().South);
    EXPECT_EQ(B[2].toDouble(), Mb.Meta().East);
    EXPECT_EQ(B[3].toDouble(), Mb.Meta().North);

    // Tiles written by the tool are the reader's, row 0 at the north.
    const QString Png = Dir.filePath("t.png");
    const std::array<int, 3> Addresses[] = {{12, 2111, 1354}, {12, 2112, 1355}, {11, 1055, 676}, {10, 528, 338}};
    for (const auto &[Z, X, Y] : Addresses) {
        ASSERT_EQ(MapTile({File, QString::number(Z), QString::number(X), QString::number(Y), Png}, Out), 0) << Z;
        const QImage Img(Png);
        const auto Tile = Mb.ReadTile(Z, X, Y);
        ASSERT_NE(Tile, nullptr);
        ASSERT_EQ(Img.size(), QSize(256, 256));
        for (int Py = 0; Py < 256; Py += 3)
            for (int Px = 0; Px < 256; Px += 3)
                ASSERT_EQ(ToTColor(Img.pixel(Px, Py)), Tile->Pixel(Px, Py)) << Z << " " << Px << "," << Py;
    }
    // Row 2741 is how the file itself stores row 1354, counted from the south. Asking for it must
    // find nothing, or the rows were not flipped.
    EXPECT_EQ(MapTile({File, "12", "2111", QString::number(4095 - 1354), Png}, Out), 3);
    // Zoom 9 lies in the metadata's range of 5 to 12, but the table has no tiles there. The
    // address is the parent of 10/528/338 read above.
    EXPECT_EQ(MapTile({File, "9", "264", "169", Png}, Out), 3);

    // Without a name the file's name stands in.
    ASSERT_TRUE(GpkgSql(File, "DELETE FROM metadata WHERE name = 'name';", Why)) << Why;
    ASSERT_EQ(MapTile({File}, Out), 0);
    EXPECT_EQ(QJsonDocument::fromJson(Out).object()["description"].toString(),
              QFileInfo(File).completeBaseName() + "  -  png, zoom 5..12");

    // No level within 0..24 in the tiles table: the metadata's range, clamped; no bounds.
    const QString Bad = Dir.filePath("bad.mbtiles");
    const QByteArray Tile = EncodedTile(QColor(1, 2, 3), "PNG");
    // Each value is unusable in its own way: zooms beyond both ends of 0..24, two numbers instead
    // of four for the bounds, and no format at all, which leaves a gap in the description.
    WriteMbTiles(Bad, {{"name", "bad"}, {"maxzoom", "999"}, {"minzoom", "-1"}, {"bounds", "1,2"}},
                 {{200, 0, 0, Tile}, {-1, 0, 0, Tile}, {64, 1, 1, Tile}});
    ASSERT_EQ(MapTile({Bad}, Out), 0) << Out.constData();
    J = QJsonDocument::fromJson(Out).object();
    EXPECT_EQ(J["description"].toString(), "bad  -  , zoom 0..24");
    QList<int> All;
    for (int Z = 0; Z <= 24; ++Z)
        All << Z;
    EXPECT_EQ(Ints(J["zooms"].toArray()), All);
    EXPECT_TRUE(J["bounds"].isNull());
    // A zoom taken from the metadata is no promise of tiles: 0 is listed, yet the tile is missing.
    EXPECT_EQ(MapTile({Bad, "0", "0", "0", Png}, Out), 3);

    // Vector tiles: the tab's warning in the label, no tile.
    const QString Vector = Dir.filePath("v.mbtiles");
    // The format is given in capitals and comes back as "pbf"; the missing minzoom counts as 0.
    WriteMbTiles(Vector, {{"name", "v"}, {"format", "PBF"}, {"maxzoom", "14"}},
                 {{0, 0, 0, QByteArray::fromHex("1f8b0800000000000003") + QByteArray(40, 'z')}});
    ASSERT_EQ(MapTile({Vector}, Out), 0);
    EXPECT_EQ(QJsonDocument::fromJson(Out).object()["description"].toString(),
              "v  -  pbf, zoom 0..14  -  VECTOR, cannot be drawn");
    EXPECT_EQ(MapTile({Vector, "0", "0", "0", Png}, Out), 3);

    // WebP tiles are listed but not drawn.
    QString WebP;
    // An assertion instead of a skip, as the tools have already made one pyramid in this test.
    ASSERT_TRUE(MakeMbTilesPyramid(Dir.path(), "WEBP", WebP, Why)) << Why;
    ASSERT_EQ(MapTile({WebP}, Out), 0);
    EXPECT_EQ(Ints(QJsonDocument::fromJson(Out).object()["zooms"].toArray()), (QList<int>{10, 11, 12}));
    // The same address gave a picture in the PNG pyramid, so only the format can be the reason for
    // the 3.
    EXPECT_EQ(MapTile({WebP, "12", "2111", "1354", Png}, Out), 3);

    // Refusal: the tab's first line and the database's reason.
    const QString NoMeta = Dir.filePath("nometa.mbtiles");
    // The last argument leaves out the metadata table, which the reason below names as missing.
    WriteMbTiles(NoMeta, {}, {{0, 0, 0, Tile}}, false);
    ASSERT_EQ(MapTile({NoMeta}, Out), 2);
    EXPECT_EQ(Out, "{\"ok\":false,\"reason\":\"That file could not be opened as an MBTiles map. no such table: "
                   "metadata\"}\n");
    // As with the GeoTIFF refusals, a file that does not open gives 2 even when a tile is asked
    // for that its table holds.
    EXPECT_EQ(MapTile({NoMeta, "0", "0", "0", Png}, Out), 2);
}
