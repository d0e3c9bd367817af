// kelvor-maptile's GeoPackage part: the JSON line of a tile table, the tile written as PNG, and
// the `--features` lines exactly as the program prints them.

#include "tests/map/GpkgTestTools.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestFiles.h"
#include "tests/support/MapTileGpkg.h"
#include "map/UGeoPackage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Builds a GeoPackage point blob of 29 bytes: the 8-byte header, then 21 bytes of WKB (byte-order
// mark, type 1, X, Y). X is the longitude and comes first, so a point at 52.1 north, 5.1 east is
// PointBlob(5.1, 52.1).
QByteArray PointBlob(double AX, double AY)
{
    // The explicit length 8 is needed because the header holds zero bytes. Without it the text
    // would end after "GP\0".
    QByteArray B("GP\0\1\0\0\0\0", 8);
    B.append(char(1));
    char U[4];
    qToLittleEndian(quint32(1), U);
    B.append(U, 4);
    for (double V : {AX, AY}) {
        char D[8];
        std::memcpy(D, &V, 8);
        B.append(D, 8);
    }
    return B;
}

// Uses the same 8-byte header as PointBlob, followed by a line of two points, so the roads layer
// has one feature of another kind.
QByteArray LineBlob()
{
    QByteArray B("GP\0\1\0\0\0\0", 8);
    // LINESTRING (5 52, 6 51), little-endian.
    B.append(QByteArray::fromHex("01020000000200000000000000000014400000000000004a4000000000000018400000000000804940"));
    return B;
}

// Returns everything written to the stream so far. The rewind comes first because the writer
// leaves the position at the end, and C requires a repositioning call between writing to and
// reading from the same stream. The stream stays open; the caller closes it.
QByteArray ReadStream(FILE *AFile)
{
    std::rewind(AFile);
    QByteArray All;
    char Buf[4096];
    size_t N;
    while ((N = std::fread(Buf, 1, sizeof Buf, AFile)) > 0)
        All.append(Buf, qsizetype(N));
    return All;
}

}  // namespace

// Builds a small GeoPackage by hand with three layers, one usable in part, one in full and one
// refused, and compares the printed lines byte for byte. A file that is no database follows.
TEST(MapTileGpkg, FeatureLines)
{
    QTemporaryDir Dir;
    const QString File = Dir.filePath("overlay.gpkg");
    {
        // Db lives only in this block, so it is destroyed before MapTileFeatures opens the same
        // file.
        TSqlDb Db;
        Db.Open(File);
        Db.Exec("CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT, srs_id INTEGER PRIMARY KEY, organization TEXT, "
                "organization_coordsys_id INTEGER, definition TEXT, description TEXT);"
                "INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84', 4326, 'EPSG', 4326, 'undefined', NULL);"
                "INSERT INTO gpkg_spatial_ref_sys VALUES ('RGF93', 2154, 'EPSG', 2154, 'undefined', NULL);"
                "CREATE TABLE gpkg_contents (table_name TEXT PRIMARY KEY, data_type TEXT, identifier TEXT, srs_id INTEGER);"
                "CREATE TABLE gpkg_geometry_columns (table_name TEXT, column_name TEXT, geometry_type_name TEXT, "
                "srs_id INTEGER, z INTEGER, m INTEGER);"
                "CREATE TABLE \"places \"\"N\"\"\" (fid INTEGER PRIMARY KEY, geom BLOB, Naam TEXT, name TEXT);"
                "CREATE TABLE roads (fid INTEGER PRIMARY KEY, geom BLOB, remark TEXT);"
                "CREATE TABLE paris (fid INTEGER PRIMARY KEY, geom BLOB, name TEXT);"
                "INSERT INTO gpkg_contents VALUES ('places \"N\"', 'features', 'Places', 4326), "
                "('roads', 'features', 'Roads', 4326), ('paris', 'features', '', 2154);"
                "INSERT INTO gpkg_geometry_columns VALUES ('places \"N\"', 'geom', 'POINT', 4326, 0, 0), "
                "('roads', 'geom', 'LINESTRING', 4326, 0, 0), ('paris', 'geom', 'POINT', 2154, 0, 0)");
        const char *Places = "INSERT INTO \"places \"\"N\"\"\" (geom, Naam, name) VALUES (:G, 'x', :N)";
        // The blanks around the name must be gone in the output and the inner quotes escaped. The
        // 'x' in Naam must not appear, as the column called name is the one that counts here.
        Db.Prepare(Places).BindBlob(":G", PointBlob(5.1, 52.1)).Bind(":N", QString("  Utrecht \"C\"  ")).Run();
        // A missing name must still give an empty entry, so that names keeps the same length and
        // order as kinds.
        Db.Prepare(Places).BindBlob(":G", PointBlob(4.9, 52.4)).BindNull(":N").Run();
        // The geometry type is 0x63, that is 99, and the blob ends right after it. The feature
        // must be left out of both lists, its name "bad" included, and counted as skipped.
        Db.Prepare(Places).BindBlob(":G", QByteArray("GP\0\1\0\0\0\0\1\x63\0\0\0", 13)).Bind(":N", QString("bad")).Run();
        Db.Prepare("INSERT INTO roads (geom, remark) VALUES (:G, 'r')").BindBlob(":G", LineBlob()).Run();
    }
    FILE *Out = std::tmpfile();
    ASSERT_NE(Out, nullptr);
    EXPECT_EQ(MapTileFeatures(File, Out), 0);
    // Layers are called by their table name, not by the identifier "Places". The roads table has
    // no name column, so its name is empty. The empty paris table is refused for its coordinate
    // system alone. Skipped parts come in one last line and leave the exit code at 0.
    EXPECT_EQ(ReadStream(Out),
              "{\"layer\":\"places \\\"N\\\"\",\"epsg\":4326,\"kinds\":[\"point\",\"point\"],"
              "\"names\":[\"Utrecht \\\"C\\\"\",\"\"]}\n"
              "{\"layer\":\"roads\",\"epsg\":4326,\"kinds\":[\"line\"],\"names\":[\"\"]}\n"
              "{\"skipped\":[\"places \\\"N\\\": 1 features skipped (curved, extended or damaged geometry)\","
              "\"paris: coordinate system EPSG:2154 is not supported\"]}\n");
    std::fclose(Out);

    TouchFile(Dir.filePath("x.gpkg"), "text only, not a database file");
    Out = std::tmpfile();
    EXPECT_EQ(MapTileFeatures(Dir.filePath("x.gpkg"), Out), 2);
    EXPECT_EQ(ReadStream(Out), "{\"ok\":false,\"reason\":\"That file is not a GeoPackage (.gpkg).\"}\n");
    std::fclose(Out);
}

TEST(MapTileGpkg, TileTableLineAndTile)
{
    QString Why;
    if (!GpkgHaveTools(Why))
        GTEST_SKIP() << Why.toStdString();
    QTemporaryDir Dir;
    QByteArray Out;
    const QString Tif = Dir.filePath("s.tif"), File = Dir.filePath("m.gpkg");
    // The raster is 256 pixels over 2560 metres, 10 metres each, in one colour (60, 120, 180). Its
    // west edge, easting 500000, is the central meridian of UTM zone 31, which is 3 degrees east.
    ASSERT_TRUE(GpkgRunTool("gdal_create", {"-q", "-of", "GTiff", "-outsize", "256", "256", "-bands", "3", "-burn", "60",
                                            "-burn", "120", "-burn", "180", "-a_srs", "EPSG:32631", "-a_ullr", "500000",
                                            "5760000", "502560", "5757440", Tif},
                            Out, Why))
        << Why.toStdString();
    // PNG tiles are lossless, so the burnt colour can be looked for exactly further down. The
    // table name m returns in the description.
    ASSERT_TRUE(GpkgRunTool("gdal_translate", {"-q", "-of", "GPKG", "-co", "TILE_FORMAT=PNG", "-co", "RASTER_TABLE=m", Tif, File},
                            Out, Why))
        << Why.toStdString();

    QByteArray Line;
    ASSERT_TRUE(MapTileOpenGpkg(File, Line)) << Line.toStdString();
    const QJsonObject J = QJsonDocument::fromJson(Line).object();
    // Checked on the raw text because a parsed QJsonObject no longer shows the order of the keys.
    EXPECT_TRUE(Line.startsWith("{\"ok\":true,\"kind\":\"source\",\"epsg\":32631,\"description\":"));
    EXPECT_EQ(J["description"].toString(), "GeoPackage tiles \"m\", UTM 31N (EPSG:32631) (EPSG:32631), 1 levels");
    const QJsonArray Zooms = J["zooms"].toArray();
    ASSERT_FALSE(Zooms.isEmpty());
    const QJsonArray Bounds = J["bounds"].toArray();
    ASSERT_EQ(Bounds.size(), 4);
    EXPECT_NEAR(Bounds[0].toDouble(), 3.0, 0.01);

    // The tile at the source's north-west corner, zoom of the finest level.
    const int Z = Zooms.last().toInt();
    // Bounds are west, south, east, north. The next lines turn the north-west corner into Web
    // Mercator tile numbers, with rows counted from the north.
    const double N = Bounds[3].toDouble(), W = Bounds[0].toDouble();
    const int X = int((W + 180) / 360 * (1 << Z));
    const int Y = int((1 - std::log(std::tan(N * M_PI / 180) + 1 / std::cos(N * M_PI / 180)) / M_PI) / 2 * (1 << Z));
    const QString Png = Dir.filePath("t.png");
    // The tile one step south-east of the corner tile is asked for, so that it reaches into the
    // map.
    EXPECT_EQ(MapTileGpkgTile(File, Z, X + 1, Y + 1, Png, Line), 0);
    QFile F(Png);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    std::unique_ptr<TTileImage> Img = DecodeTileImage(F.readAll(), 256, 256);
    ASSERT_NE(Img, nullptr);
    int Source = 0;
    // Counts pixels with exactly the burnt colour, red in the lowest byte. One is enough, since
    // part of the tile may lie outside the map.
    for (int R = 0; R < 256; ++R)
        for (int C = 0; C < 256; ++C)
            Source += Img->Pixel(C, R) == (60 | 120 << 8 | 180 << 16);
    EXPECT_GT(Source, 0);
    // A tile 500 columns further east misses the map: exit code 3, against 2 for a file that
    // cannot be opened.
    EXPECT_EQ(MapTileGpkgTile(File, Z, X + 500, Y, Png, Line), 3);

    TouchFile(Dir.filePath("x.gpkg"), "text only, not a database file");
    EXPECT_FALSE(MapTileOpenGpkg(Dir.filePath("x.gpkg"), Line));
    // Here the line has no newline at its end, unlike the one MapTileFeatures prints.
    EXPECT_EQ(Line, "{\"ok\":false,\"reason\":\"That file is not a GeoPackage (.gpkg).\"}");
    EXPECT_EQ(MapTileGpkgTile(Dir.filePath("x.gpkg"), 0, 0, 0, Png, Line), 2);
}
