// MBTiles files as the map tab reads them: the metadata rows, the tile blobs, the flipped rows,
// zoom levels from a hostile file, refusals, and tiles compared with GDAL's own reading of
// pyramids GDAL made.

#include "map/UMbTiles.h"
#include "map/UTileImage.h"
#include "tests/map/MbTilesTestTools.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestFiles.h"

#include <QHash>
#include <QPoint>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <ostream>

namespace {

// Writes small tile files and metadata rows, reads them back through TMbTilesFile and the metadata
// functions, and compares the outcome with hand-written values or with GDAL's pixels. Files store
// rows counted from the south, while HasTile, ReadTile and ReadTileBlob take rows counted from the
// north, so row R of zoom Z is asked for as 2^Z - 1 - R. Metadata is compared as text from
// Describe, with MetaOf giving the parsed side and Meta the expected one. Levels and tiles can be
// asked for only after a successful Open, and a failed Open also drops the file opened before it.
TMbTilesMeta MetaOf(const QList<QPair<QString, QString>> &ARows)
{
    TMbTilesMeta Meta;
    for (const auto &[Name, Value] : ARows)
        ApplyMbTilesMetadata(Meta, Name, Value);
    // Comes after the last row, when minzoom and maxzoom are both known whatever order they came
    // in.
    FinishMbTilesMeta(Meta);
    return Meta;
}

// One line of text lets a single EXPECT_EQ compare the fields and show both sides on failure.
// Numbers are printed with six significant digits, so smaller differences pass. The bounds are
// printed even when HasBounds is false, so stray values would show up.
QString Describe(const TMbTilesMeta &M)
{
    return QString("name=%1 format=%2 zoom=%3..%4 bounds=%5 %6,%7,%8,%9")
        .arg(M.Name, M.Format)
        .arg(M.MinZoom)
        .arg(M.MaxZoom)
        .arg(M.HasBounds ? "yes" : "no")
        .arg(M.West)
        .arg(M.South)
        .arg(M.East)
        .arg(M.North);
}

// The expected side of a comparison. Bounds default to absent and zero, so a case without them
// also checks that the four numbers stayed 0.
TMbTilesMeta Meta(QString AName, QString AFormat, int AMin, int AMax, bool AHasBounds = false, double AW = 0,
                  double AS = 0, double AE = 0, double AN = 0)
{
    TMbTilesMeta M;
    M.Name = AName;
    M.Format = AFormat;
    M.MinZoom = AMin;
    M.MaxZoom = AMax;
    M.HasBounds = AHasBounds;
    M.West = AW;
    M.South = AS;
    M.East = AE;
    M.North = AN;
    return M;
}

// The largest difference of one colour channel between two $00BBGGRR colours.
int MbTilesChannelDiff(TColor A, TColor B)
{
    int D = 0;
    // Each byte is compared by itself, since in a plain difference of the two numbers one step of
    // blue would weigh as much as 65536 steps of red. The shift binds tighter than the mask, so it
    // is done first.
    for (int Shift : {0, 8, 16})
        D = std::max(D, std::abs((A >> Shift & 0xFF) - (B >> Shift & 0xFF)));
    return D;
}

// A GDAL RGBA pixel as the map shows it: painted over the no-data grey.
TColor OverGrey(QRgb APixel)
{
    const int A = qAlpha(APixel);
    // Adding 127 before the division rounds to the nearest value: red 200 at alpha 128 gives
    // (25600 + 29464 + 127) / 255 = 216, where cutting off would give 215. Alpha 255 returns the
    // colour itself and alpha 0 the grey.
    auto Mix = [A](int C, int G) { return (C * A + G * (255 - A) + 127) / 255; };
    // Red goes into the low byte, the reverse of QRgb's order, so that the result compares
    // directly with a tile's Pixel.
    return Mix(qRed(APixel), 0xE8) | Mix(qGreen(APixel), 0xE8) << 8 | Mix(qBlue(APixel), 0xE8) << 16;
}

}  // namespace

// Keys and the format are matched without regard to case, the name keeps its trailing blanks, and
// other keys leave no trace in the result. With no rows at all the zooms are 0..20.
TEST(UMbTilesMeta, MetadataRowsAsTheTabReadsThem)
{
    // Parts are counted before they are read: "4,52,5,52," has five, the last one empty, and gives
    // no bounds, while "4,,5," has exactly four and gives 4,0,5,0. A minzoom of 30 with an
    // unreadable maxzoom ends as 20..20, because the maximum falls back to 20 and the minimum may
    // not exceed it. "5.0" is not a whole number as written, so it gives the default.
    const struct {
        QList<QPair<QString, QString>> Rows;
        TMbTilesMeta Want;
    } Cases[] = {
        {{}, Meta("", "", 0, 20)},
        {{{"name", "Utrecht  "}, {"description", "ignored"}, {"type", "overlay"}}, Meta("Utrecht  ", "", 0, 20)},
        {{{"Format", "PBF"}}, Meta("", "pbf", 0, 20)},
        {{{"FORMAT", "Jpg"}, {"NAME", "x"}}, Meta("x", "jpg", 0, 20)},
        // blanks around some of the numbers
        {{{"bounds", "4.5, 52.0 ,5.5,52.5"}}, Meta("", "", 0, 20, true, 4.5, 52, 5.5, 52.5)},
        {{{"Bounds", "-1e-1,5E1,  2 , 51.25"}}, Meta("", "", 0, 20, true, -0.1, 50, 2, 51.25)},
        // not exactly four parts: no bounds
        {{{"bounds", "4.5,52,5.5"}}, Meta("", "", 0, 20)},
        {{{"bounds", "4.5,52,5.5,52.5,7"}}, Meta("", "", 0, 20)},
        {{{"bounds", ""}}, Meta("", "", 0, 20)},
        // a later bad bounds row leaves the earlier ones
        {{{"bounds", "1,2,3,4"}, {"bounds", "9,9"}}, Meta("", "", 0, 20, true, 1, 2, 3, 4)},
        // unreadable numbers read as 0, the bounds still count
        {{{"bounds", "a,b,c,d"}}, Meta("", "", 0, 20, true, 0, 0, 0, 0)},
        {{{"bounds", "4,52,5,52,"}}, Meta("", "", 0, 20)},
        {{{"bounds", "4,,5,"}}, Meta("", "", 0, 20, true, 4, 0, 5, 0)},
        {{{"bounds", "4,52,5;52"}}, Meta("", "", 0, 20)},
        {{{"bounds", "4.5.1,52,5,53"}}, Meta("", "", 0, 20, true, 0, 52, 5, 53)},
        // numbers that are not finite are unreadable; the rest are kept on the earth
        {{{"bounds", "nan, inf,-inf,1e999"}}, Meta("", "", 0, 20, true, 0, 0, 0, 0)},
        {{{"bounds", "-400,-100,1e300,95"}}, Meta("", "", 0, 20, true, -180, -90, 180, 90)},
        // zooms: not a number gives the default, the range is clamped to 0..24 and min <= max
        {{{"maxzoom", "x"}}, Meta("", "", 0, 20)},
        {{{"minzoom", "x"}, {"maxzoom", "14"}}, Meta("", "", 0, 14)},
        {{{"minzoom", " 5 "}, {"maxzoom", "12"}}, Meta("", "", 5, 12)},
        {{{"minzoom", "5.0"}, {"maxzoom", "12.5"}}, Meta("", "", 0, 20)},
        {{{"minzoom", "-3"}, {"maxzoom", "999"}}, Meta("", "", 0, 24)},
        {{{"maxzoom", "99999999999999999999"}}, Meta("", "", 0, 20)},
        {{{"minzoom", "30"}, {"maxzoom", "x"}}, Meta("", "", 20, 20)},
        {{{"minzoom", "12"}, {"maxzoom", "8"}}, Meta("", "", 8, 8)},
        {{{"MinZoom", "3"}, {"MAXZOOM", "-2"}}, Meta("", "", 0, 0)},
    };
    for (const auto &C : Cases) {
        // The cases have no names, so the rows in their order identify the one that failed.
        QStringList Rows;
        for (const auto &[N, V] : C.Rows)
            Rows << N + "=" + V;
        EXPECT_EQ(Describe(MetaOf(C.Rows)), Describe(C.Want)) << Rows.join(" | ").toStdString();
    }
    EXPECT_TRUE(MbTilesIsVector(MetaOf({{"format", "PBF"}})));
    EXPECT_TRUE(MbTilesIsVector(MetaOf({{"format", "mvt"}})));
    EXPECT_FALSE(MbTilesIsVector(MetaOf({{"format", "png"}})));
}

// A blob that cannot be shown must give a null pointer, not a blank tile. The cases run from
// nothing at all, through headers cut short and other formats, to a PNG with a good start and
// damaged data.
TEST(UMbTilesMeta, BlobsByTheirFirstBytes)
{
    const QByteArray Png = EncodedTile(QColor(200, 40, 10), "PNG");
    const QByteArray Jpeg = EncodedTile(QColor(20, 120, 220), "JPEG");
    // The short and damaged cases are cut from these two blobs, so they mean what their names say
    // only if both signatures stand at the very start.
    ASSERT_TRUE(Png.startsWith("\x89PNG"));
    ASSERT_TRUE(Jpeg.startsWith("\xFF\xD8"));
    // The WebP header is passed with its length of 16, because as a plain C string it would end at
    // the first zero byte.
    const struct {
        const char *What;
        QByteArray Blob;
        bool Decodes;
    } Cases[] = {
        {"empty", QByteArray(), false},
        {"$89 and 8 bytes", Png.left(8), false},
        {"$89 and 9 bytes", Png.left(9), false},
        {"$FF and 3 bytes", Jpeg.left(3), false},
        {"$FF and 4 bytes", Jpeg.left(4), false},
        {"PNG after a leading blank", " " + Png, false},
        {"gzip vector data", QByteArray::fromHex("1f8b08000000000000ff") + QByteArray(50, 'v'), false},
        {"WebP header", QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16) + QByteArray(40, 0), false},
        {"damaged PNG", Png.left(40) + QByteArray(200, 'x'), false},
        {"PNG", Png, true},
        {"JPEG", Jpeg, true},
        {"PNG of 512 pixels", EncodedTile(QColor(200, 40, 10), "PNG", 512), true},
    };
    for (const auto &C : Cases) {
        const auto Tile = DecodeMbTilesBlob(C.Blob);
        EXPECT_EQ(Tile != nullptr, C.Decodes) << C.What;
    }
    // PNG keeps colours exactly, so red 200, green 40 and blue 10 must come back unchanged; the
    // JPEG below may be off by 2 in each channel.
    EXPECT_EQ(DecodeMbTilesBlob(Png)->Pixel(17, 200), 200 | 40 << 8 | 10 << 16);
    EXPECT_LE(MbTilesChannelDiff(DecodeMbTilesBlob(Jpeg)->Pixel(255, 0), 20 | 120 << 8 | 220 << 16), 2);
    EXPECT_EQ(DecodeMbTilesBlob(EncodedTile(QColor(200, 40, 10), "PNG", 512))->Pixel(255, 255),
              200 | 40 << 8 | 10 << 16);
}

TEST(UMbTilesFile, RowZeroIsTheFilesLastRow)
{
    QTemporaryDir Dir;
    const QString File = Dir.filePath("rows.mbtiles");
    const QByteArray North = EncodedTile(QColor(255, 0, 0), "PNG"), South = EncodedTile(QColor(0, 0, 255), "PNG");
    const QByteArray Middle = EncodedTile(QColor(0, 255, 0), "PNG");
    // Zoom 3 has 8 rows, so stored row R is asked for as 7 - R: 7 becomes 0, 0 becomes 7 and 4
    // becomes 3. Three different colours make a mixed-up row visible.
    WriteMbTiles(File, {{"name", "rows"}, {"format", "png"}, {"minzoom", "3"}, {"maxzoom", "3"}},
                 {{3, 2, 7, North}, {3, 2, 0, South}, {3, 5, 4, Middle}});
    TMbTilesFile Mb;
    QString Why;
    ASSERT_TRUE(Mb.Open(File, Why)) << Why;
    EXPECT_TRUE(Why.isEmpty());
    EXPECT_EQ(Mb.Meta().Name, "rows");
    EXPECT_EQ(Mb.ZoomLevels(), QList<int>{3});

    // 3/5/4 is where the middle tile would turn up if its row were not flipped. The other misses
    // are free places inside the grid, places just outside it, and zooms without tiles or out of
    // range.
    const struct {
        int Z, X, Y;
        TColor Want;  // -1: no tile
    } Cases[] = {
        {3, 2, 0, 0x0000FF}, {3, 2, 7, 0xFF0000}, {3, 5, 3, 0x00FF00}, {3, 5, 4, -1}, {3, 2, 1, -1},
        {3, 8, 0, -1},       {3, -1, 0, -1},      {3, 2, 8, -1},       {3, 2, -1, -1}, {2, 1, 0, -1},
        {4, 4, 0, -1},       {-1, 0, 0, -1},      {25, 0, 0, -1},
    };
    for (const auto &C : Cases) {
        const auto Tile = Mb.ReadTile(C.Z, C.X, C.Y);
        // Starts as true, so a missing tile passes only if the call itself clears it.
        bool Found = true;
        const QByteArray Blob = Mb.ReadTileBlob(C.Z, C.X, C.Y, Found);
        const bool Has = Mb.HasTile(C.Z, C.X, C.Y);
        const std::string At = QString("%1/%2/%3").arg(C.Z).arg(C.X).arg(C.Y).toStdString();
        EXPECT_EQ(Has, C.Want != -1) << At;
        EXPECT_EQ(Found, C.Want != -1) << At;
        if (C.Want == -1) {
            EXPECT_EQ(Tile, nullptr) << At;
            EXPECT_TRUE(Blob.isEmpty()) << At;
            continue;
        }
        // A fatal check, since the next lines go through the pointer.
        ASSERT_NE(Tile, nullptr) << At;
        EXPECT_EQ(Tile->Pixel(0, 0), C.Want) << At;
        EXPECT_EQ(Tile->Pixel(255, 255), C.Want) << At;
        // The expected colour picks the blob: 0xFF is red, as red is the low byte, and stands for
        // the north tile. The raw bytes must come back exactly as stored.
        EXPECT_EQ(Blob, C.Want == 0xFF ? North : C.Want == 0xFF0000 ? South : Middle) << At;
    }
}

TEST(UMbTilesFile, ZoomLevelsBeyondTheGridAreIgnored)
{
    QTemporaryDir Dir;
    const QByteArray Png = EncodedTile(QColor(10, 20, 30), "PNG");
    // The last zoom, 2^40, has only zeros in its lower 32 bits. Narrowed to int before the range
    // check it would pass as zoom 0, and the list of levels expected to be empty would hold one
    // entry.
    const QList<TMbRow> Hostile = {{200, 0, 0, Png}, {-1, 0, 0, Png}, {64, 0, 0, Png},
                                   {31, 0, 0, Png},  {25, 0, 0, Png}, {1LL << 40, 0, 0, Png}};
    const QString OnlyBad = Dir.filePath("bad.mbtiles"), Mixed = Dir.filePath("mixed.mbtiles");
    WriteMbTiles(OnlyBad, {{"maxzoom", "999"}, {"minzoom", "-7"}, {"bounds", "nan,-inf,1e400,x"}}, Hostile);
    WriteMbTiles(Mixed, {{"maxzoom", "999"}},
                 Hostile + QList<TMbRow>{{24, 3, (1 << 24) - 1, Png}, {0, 0, 0, Png}, {5, 0, -1, Png},
                                         {5, -1, 0, Png}, {5, 0, 1LL << 40, Png}});

    TMbTilesFile Mb;
    QString Why;
    ASSERT_TRUE(Mb.Open(OnlyBad, Why)) << Why;
    EXPECT_EQ(Mb.Meta().MinZoom, 0);
    EXPECT_EQ(Mb.Meta().MaxZoom, 24);
    EXPECT_TRUE(Mb.Meta().HasBounds);
    // The bounds text has four parts, all unreadable, so the bounds count as present with four
    // zeros.
    EXPECT_EQ(Describe(Mb.Meta()), Describe(Meta("", "", 0, 24, true, 0, 0, 0, 0)));
    EXPECT_TRUE(Mb.ZoomLevels().isEmpty());
    // 32 and 63 are not in the file. They are asked for because shifting a 32-bit int that far is
    // undefined, so the zoom has to be checked before any grid size is worked out from it.
    for (const int Z : {200, -1, 64, 31, 25, 32, 63})
        for (const int XY : {0, -1, 1 << 30}) {
            EXPECT_FALSE(Mb.HasTile(Z, XY, XY)) << Z;
            EXPECT_EQ(Mb.ReadTile(Z, XY, XY), nullptr) << Z;
        }

    ASSERT_TRUE(Mb.Open(Mixed, Why)) << Why;
    // Level 5 is listed although none of its three rows lies inside the grid. The list goes by
    // zoom alone, so a listed level need not have a tile that can be read.
    EXPECT_EQ(Mb.ZoomLevels(), (QList<int>{0, 5, 24}));
    // Row 2^40 cut to 32 bits would be row 0 and show up here at Y = 31.
    for (int Y = 0; Y < 32; ++Y)  // rows and columns outside the grid are never addressed
        EXPECT_FALSE(Mb.HasTile(5, 0, Y)) << Y;
    // The stored row 2^24 - 1 is the northernmost of zoom 24, hence Y = 0. Y = 2^24, asked for
    // below, is one past the last row.
    EXPECT_TRUE(Mb.HasTile(24, 3, 0));
    EXPECT_NE(Mb.ReadTile(24, 3, 0), nullptr);
    EXPECT_FALSE(Mb.HasTile(24, 3, 1 << 24));
    EXPECT_TRUE(Mb.HasTile(0, 0, 0));
}

TEST(UMbTilesFile, RefusalsLeaveNothingOpen)
{
    QTemporaryDir Dir;
    const QByteArray Png = EncodedTile(QColor(10, 20, 30), "PNG");
    const QString Good = Dir.filePath("good.mbtiles"), NoMeta = Dir.filePath("nometa.mbtiles"),
                  NoTiles = Dir.filePath("notiles.mbtiles"), Text = Dir.filePath("notes.mbtiles"),
                  Empty = Dir.filePath("empty.mbtiles"), BadColumns = Dir.filePath("columns.mbtiles");
    WriteMbTiles(Good, {{"name", "good"}, {"format", "png"}}, {{0, 0, 0, Png}});
    // The last two arguments leave out one table each: metadata here, tiles in the next file.
    WriteMbTiles(NoMeta, {}, {{0, 0, 0, Png}}, false, true);
    WriteMbTiles(NoTiles, {{"name", "x"}}, {}, true, false);
    TouchFile(Text, QByteArray("This is a text file, long enough to look like something. ").repeated(20));
    TouchFile(Empty, QByteArray());
    {
        // The inner block ends Db's life before the cases open the same file.
        TSqlDb Db;
        Db.Open(BadColumns);
        // Both tables exist under the right names but with other columns, so finding the tables is
        // not enough for a file to be accepted.
        Db.Exec("CREATE TABLE metadata (key TEXT, val TEXT); CREATE TABLE tiles (z, x, y, tile_data)");
    }

    // SQLite takes a file of zero bytes for a database without tables, so the empty file fails at
    // the missing metadata table, whereas the text file is refused as no database at all.
    const struct {
        QString File;
        const char *WhyHas;
    } Cases[] = {
        {NoMeta, "metadata"},
        {NoTiles, "tiles"},
        {Text, "not a database"},
        {Empty, "metadata"},
        {BadColumns, "name"},
        {Dir.filePath("missing.mbtiles"), "open"},
        {Dir.path(), ""},  // the reason depends on the system
    };
    for (const auto &C : Cases) {
        TMbTilesFile Mb;
        QString Why;
        // Every case starts from an open, good file. The checks after the refusal therefore show
        // that its name, levels and tile were dropped, not merely that nothing was ever loaded.
        ASSERT_TRUE(Mb.Open(Good, Why)) << Why;
        ASSERT_TRUE(Mb.IsOpen());
        EXPECT_FALSE(Mb.Open(C.File, Why)) << C.File;
        EXPECT_FALSE(Why.isEmpty()) << C.File;
        EXPECT_TRUE(Why.contains(C.WhyHas)) << C.File << ": " << Why;
        EXPECT_FALSE(Mb.IsOpen()) << C.File;
        EXPECT_TRUE(Mb.Meta().Name.isEmpty());
        EXPECT_TRUE(Mb.ZoomLevels().isEmpty());
        EXPECT_FALSE(Mb.HasTile(0, 0, 0));
        EXPECT_EQ(Mb.ReadTile(0, 0, 0), nullptr);
    }
    // Opening read-only changes nothing: the empty file stays empty, no file is made.
    EXPECT_EQ(QFileInfo(Empty).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath("missing.mbtiles")));
}

// Vector data is no reason to refuse a file: its metadata, levels and raw blobs stay available,
// and only decoding to an image gives nothing. The blob stored at row 1 of zoom 1 is asked for as
// row 1 - 1 = 0.
TEST(UMbTilesFile, VectorFileStaysOpenWithoutTiles)
{
    QTemporaryDir Dir;
    const QString File = Dir.filePath("vector.mbtiles");
    const QByteArray Pbf = QByteArray::fromHex("1f8b0800000000000003") + QByteArray(64, '\x1a');
    WriteMbTiles(File, {{"format", "PBF"}, {"minzoom", "0"}, {"maxzoom", "14"}}, {{0, 0, 0, Pbf}, {1, 1, 1, Pbf}});
    TMbTilesFile Mb;
    QString Why;
    ASSERT_TRUE(Mb.Open(File, Why)) << Why;
    EXPECT_EQ(Mb.Meta().Format, "pbf");
    EXPECT_TRUE(MbTilesIsVector(Mb.Meta()));
    EXPECT_EQ(Mb.ZoomLevels(), (QList<int>{0, 1}));
    EXPECT_TRUE(Mb.HasTile(1, 1, 0));
    bool Found = false;
    EXPECT_EQ(Mb.ReadTileBlob(1, 1, 0, Found), Pbf);
    EXPECT_TRUE(Found);
    // Null here does not mean the tile is absent, as HasTile was true for the same place. Callers
    // that need the difference must ask HasTile or look at Found.
    EXPECT_EQ(Mb.ReadTile(1, 1, 0), nullptr);
    EXPECT_EQ(Mb.ReadTile(0, 0, 0), nullptr);
}

// Every tile of GDAL's pyramids (PNG with transparent edges, JPEG) against GDAL's reading of the
// same square; the metadata's minzoom, changed after GDAL wrote it, does not change the levels.
TEST(UMbTilesGdal, TilesEqualGdalsReading)
{
    GPKG_REQUIRE_TOOLS();
    QTemporaryDir Dir;
    for (const QString Format : {"", "JPEG"}) {
        QString File, Why;
        // Skipping leaves the whole test, so a failure to make the first pyramid also passes over
        // the second format.
        if (!MakeMbTilesPyramid(Dir.path(), Format, File, Why))
            GTEST_SKIP() << Why.toStdString();
        ASSERT_TRUE(GpkgSql(File, "UPDATE metadata SET value = '5' WHERE name = 'minzoom';", Why)) << Why.toStdString();

        TMbTilesFile Mb;
        ASSERT_TRUE(Mb.Open(File, Why)) << Why;
        EXPECT_EQ(Mb.Meta().Format, Format.isEmpty() ? "png" : "jpg");
        EXPECT_EQ(Mb.Meta().MinZoom, 5);
        EXPECT_EQ(Mb.Meta().MaxZoom, 12);
        EXPECT_TRUE(Mb.Meta().HasBounds);
        EXPECT_NEAR(Mb.Meta().West, 5.4619, 1e-3);
        EXPECT_NEAR(Mb.Meta().North, 51.996, 1e-3);
        EXPECT_EQ(Mb.ZoomLevels(), (QList<int>{10, 11, 12})) << Format;

        // The tiles as the file lists them, turned into the view's rows.
        QList<std::array<int, 3>> Tiles;
        {
            // The list is read straight from the table, so it does not depend on the class being
            // tested.
            TSqlDb Db;
            Db.Open(File, true);
            TSqlStatement Q = Db.Prepare("SELECT zoom_level, tile_column, tile_row FROM tiles");
            while (Q.Step()) {
                const int Z = int(Q.Int64(0));
                // At zoom 12 the stored row 2742 becomes 4095 - 2742 = 1353.
                Tiles.append({Z, int(Q.Int64(1)), (1 << Z) - 1 - int(Q.Int64(2))});
            }
        }
        // Stops a short or empty list from passing with few or no tiles compared.
        ASSERT_EQ(Tiles.size(), 15);
        // GDAL reads each level's block of tiles once.
        QHash<int, QImage> Refs;
        QHash<int, QPoint> Origins;
        for (const int Z : Mb.ZoomLevels()) {
            // The edges start inside out, so the first tile of the level sets all four.
            int X0 = INT_MAX, Y0 = INT_MAX, X1 = -1, Y1 = -1;
            for (const auto &[TZ, X, Y] : Tiles)
                if (TZ == Z) {
                    X0 = std::min(X0, X), Y0 = std::min(Y0, Y), X1 = std::max(X1, X), Y1 = std::max(Y1, Y);
                }
            Refs[Z] = GdalMbTiles(File, Z, X0, Y0, X1, Y1, Dir.filePath("ref.png"), Why);
            // The last column and row are included, so columns 2110 to 2112 make a block 768
            // pixels wide. The check is fatal because the loops below read pixels by position from
            // this image.
            ASSERT_EQ(Refs[Z].size(), QSize(256 * (X1 - X0 + 1), 256 * (Y1 - Y0 + 1))) << Why.toStdString();
            Origins[Z] = QPoint(X0, Y0);
        }
        // Counts of fully opaque and fully transparent reference pixels over all tiles of this
        // format.
        int Opaque = 0, Clear = 0;
        for (const auto &[Z, X, Y] : Tiles) {
            const std::string At = QString("%1 %2/%3/%4").arg(Format).arg(Z).arg(X).arg(Y).toStdString();
            EXPECT_TRUE(Mb.HasTile(Z, X, Y)) << At;
            EXPECT_FALSE(Mb.HasTile(Z, X, (1 << Z) - 1 - Y)) << At;  // the unflipped row holds nothing
            const auto Tile = Mb.ReadTile(Z, X, Y);
            ASSERT_NE(Tile, nullptr) << At;
            const QImage &Ref = Refs[Z];
            // The tile's top left corner within the level's block: with the block starting at
            // column 2110, column 2111 begins at pixel 256.
            const int Ox = 256 * (X - Origins[Z].x()), Oy = 256 * (Y - Origins[Z].y());
            int Worst = 0;
            for (int Py = 0; Py < 256; ++Py)
                for (int Px = 0; Px < 256; ++Px) {
                    const QRgb R = Ref.pixel(Ox + Px, Oy + Py);
                    if (qAlpha(R) == 255)
                        ++Opaque;
                    else if (qAlpha(R) == 0)
                        ++Clear;
                    if (!Format.isEmpty() && qAlpha(R) != 255)
                        continue;  // a JPEG tile has no transparency: what lies outside the map is GDAL's fill
                    Worst = std::max(Worst, MbTilesChannelDiff(Tile->Pixel(Px, Py), OverGrey(R)));
                }
            // One check per tile on the worst channel, instead of 65536 separate ones. PNG has to
            // match exactly, blended edges included, while JPEG may differ by 2.
            EXPECT_LE(Worst, Format.isEmpty() ? 0 : 2) << At;
        }
        // Of the 15 * 65536 = 983040 pixels compared, a good number must be map and a good number
        // empty; otherwise a reference of one kind only could agree without testing the other.
        EXPECT_GT(Opaque, 100000);
        EXPECT_GT(Clear, 100000);
    }
}

// The general image decoder can read WebP, but ReadTile gives null for it, so these tiles exist,
// have a blob and still yield no picture.
TEST(UMbTilesGdal, WebPTilesGiveNothing)
{
    GPKG_REQUIRE_TOOLS();
    QTemporaryDir Dir;
    QString File, Why;
    if (!MakeMbTilesPyramid(Dir.path(), "WEBP", File, Why))
        GTEST_SKIP() << Why.toStdString();
    TMbTilesFile Mb;
    ASSERT_TRUE(Mb.Open(File, Why)) << Why;
    const QList<int> Levels = Mb.ZoomLevels();
    EXPECT_EQ(Levels, (QList<int>{10, 11, 12}));
    int Tiles = 0;
    // Shifting by 12 - Z finds the tile that covers the first one at a lower zoom: 2110/1353
    // becomes 1055/676 at zoom 11 and 527/338 at zoom 10. The pyramid is at most three tiles wide
    // and high, so a window of four by four from there covers each level.
    for (const int Z : Levels)
        for (int X = 0; X < 4; ++X)
            for (int Y = 0; Y < 4; ++Y) {
                // the tiles of the gradient at zoom 12 lie at 2110..2112 / 1353..1355
                const int Tx = (2110 >> (12 - Z)) + X, Ty = (1353 >> (12 - Z)) + Y;
                bool Found = false;
                const QByteArray Blob = Mb.ReadTileBlob(Z, Tx, Ty, Found);
                // The window is larger than the pyramid, so empty places are expected and do not
                // count.
                if (!Found)
                    continue;
                ++Tiles;
                EXPECT_EQ(TileImageFormat(Blob), tifWebp);
                EXPECT_NE(DecodeTileImage(Blob, 256, 256), nullptr);  // a sound WebP image all the same
                EXPECT_TRUE(Mb.HasTile(Z, Tx, Ty));
                EXPECT_EQ(Mb.ReadTile(Z, Tx, Ty), nullptr);
            }
    // Zoom 12 has 3 * 3 tiles, zoom 11 has 2 * 2 and zoom 10 has 2 * 1, together 15. The total
    // proves that the window missed none and that the checks in the loop really ran.
    EXPECT_EQ(Tiles, 15);
}
