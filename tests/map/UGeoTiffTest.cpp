// GeoTIFF structure: files written byte by byte by the test (classic and BigTIFF, both byte
// orders), and files made by GDAL's own tools checked against gdalinfo.

#include "map/UGeoTiff.h"
#include "tests/map/TestTiff.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace {

// Compared whole with LevelProblem(0) in the oversized-file cases, so a change of wording in the
// reader has to be made here too.
const char *const NoImageData = "The map holds no image data Kelvor can find.";

// GoogleTest builds a new fixture for each TEST_F, so every test gets its own temporary directory,
// which is removed with the fixture. Names such as w.tif can therefore recur across tests without
// clashing.
class GeoTiffFiles : public ::testing::Test {
protected:
    QTemporaryDir FDir;

    // WriteOnly truncates, so a test may call this again with the same name to replace the file. F
    // closes, and so flushes, when it goes out of scope, before the caller can open the returned
    // path. The check is an EXPECT because ASSERT macros need a function that returns void.
    QString Write(const QString &AName, const QByteArray &ABytes)
    {
        const QString Path = FDir.filePath(AName);
        QFile F(Path);
        EXPECT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(ABytes);
        return Path;
    }
    // Opens as a main map file (second argument true). IfdChain calls Create directly with false
    // to read a file by the rules for overview files. On failure the result is null and AError
    // holds the reason.
    std::unique_ptr<TGeoTiffMap> Open(const QString &APath, QString &AError)
    {
        return TGeoTiffMap::Create(APath, true, AError);
    }
};

}  // namespace

TEST_F(GeoTiffFiles, HeaderRefusals)
{
    struct TCase {
        QByteArray Bytes;
        const char *Text;
    };
    // Used here only for Int, which gives a value as little-endian bytes of the stated width. The
    // headers are put together by hand because Build would write a valid one.
    TTiffWriter LE(true, false);
    // Literals with embedded zero bytes carry an explicit length, since QByteArray would otherwise
    // stop at the first zero. The BigTIFF case has the right magic, 43, but declares 4-byte
    // offsets where the format requires 8. An empty Text marks a case that must open.
    const TCase Cases[] = {
        {QByteArray("XX*\0\x08\0\0\0", 8), "Not a TIFF file (no byte-order mark)."},
        {QByteArray(), "Not a TIFF file (no byte-order mark)."},
        {QByteArray("I"), "Not a TIFF file (no byte-order mark)."},
        {QByteArray("II", 2) + LE.Int(44, 2) + LE.Int(8, 4), "Not a TIFF file (magic 44)."},
        {QByteArray("MM\0\x2A", 4), ""},  // big-endian 42, no IFD: a TIFF without image
        {QByteArray("II", 2) + LE.Int(43, 2) + LE.Int(4, 2) + LE.Int(0, 2) + LE.Int(16, 8),
         "Unsupported BigTIFF offset size."},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Text);
        // Declared inside the loop so that text from an earlier refusal cannot remain for the case
        // that must succeed with an empty error.
        QString Error;
        const auto Map = Open(Write("h.tif", C.Bytes), Error);
        EXPECT_EQ(Error, QString(C.Text));
        if (QString(C.Text).isEmpty()) {
            // Absence of an image is no open error: the result is a map without levels, so callers
            // have to check Levels() before indexing it.
            ASSERT_NE(Map, nullptr);
            EXPECT_TRUE(Map->Levels().empty());
        } else
            EXPECT_EQ(Map, nullptr);
    }
    QString Error;
    EXPECT_EQ(Open(FDir.filePath("missing.tif"), Error), nullptr);
    // Just the start of the text is compared; the remainder is printed if the check fails.
    EXPECT_TRUE(Error.startsWith("Cannot open file")) << Error;
}

// The same map in all four forms reads alike: levels, sizes, blocks, georeference.
TEST_F(GeoTiffFiles, ClassicAndBigTiffBothByteOrders)
{
    for (const bool LEndian : {true, false})
        for (const bool Big : {false, true}) {
            // Names the combination in any failure message, because the same assertions run four
            // times.
            SCOPED_TRACE(QString("LE %1 big %2").arg(LEndian).arg(Big).toStdString());
            TTiffWriter W(LEndian, Big);
            // The arguments after the writer are width, height, tile size, NewSubfileType and
            // whether to add the georeference tags. Type 0 is a full image and 1 a reduced one.
            // Only the first IFD is georeferenced, so the overviews must derive their pixel size
            // from it.
            const QByteArray File =
                W.Build(QByteArray(64, 'x'), {TiledLevel(W, 1000, 600, 256, 0, true), TiledLevel(W, 500, 300, 256, 1, false),
                                              TiledLevel(W, 250, 150, 256, 1, false)});
            QString Error;
            const auto Map = Open(Write("m.tif", File), Error);
            ASSERT_NE(Map, nullptr) << Error;
            ASSERT_EQ(Map->Levels().size(), 3u);
            const TGeoTiffLevel &L0 = Map->Levels()[0];
            EXPECT_EQ(L0.Width, 1000);
            EXPECT_EQ(L0.Height, 600);
            EXPECT_EQ(L0.TileW, 256);
            // Partly filled edge tiles count: 1000 / 256 rounds up to 4 and 600 / 256 rounds up to
            // 3, which makes the 12 offsets checked below.
            EXPECT_EQ(L0.TilesAcross, 4);
            EXPECT_EQ(L0.TilesDown, 3);
            EXPECT_EQ(L0.TileOffsets.size(), 12u);
            EXPECT_EQ(L0.Compression, 5);
            EXPECT_EQ(L0.SamplesPerPixel, 3);
            EXPECT_EQ(L0.BitsPerSample, 8);
            EXPECT_EQ(L0.Photometric, 2);
            EXPECT_FALSE(L0.Stripped);
            EXPECT_EQ(Map->Epsg(), 32631);
            EXPECT_EQ(Map->OriginX(), 600000);
            EXPECT_EQ(Map->OriginY(), 5800000);
            EXPECT_EQ(L0.UnitsPerPixelX, 10);
            // An overview's pixel size is the main one scaled by the width ratio: 10 x 1000 / 250
            // = 40.
            EXPECT_EQ(Map->Levels()[2].UnitsPerPixelX, 40);
            // EPSG:32631 counts in metres, so this equals the units per pixel: 10 x 1000 / 500 =
            // 20.
            EXPECT_EQ(Map->Levels()[1].MetresPerPixel, 20);
            EXPECT_EQ(Map->Levels()[1].TilesAcross, 2);
            for (int I = 0; I < 3; ++I)
                EXPECT_EQ(Map->LevelProblem(I), QString()) << I;
            // An index past the last level yields a text instead of an out-of-range access.
            EXPECT_EQ(Map->LevelProblem(3), QString("No such image level."));
            EXPECT_FALSE(Map->IsWebMercatorTiled());
        }
}

// What becomes a level: the first IFD, reduced-resolution IFDs, never masks, never a second
// full image; a looping chain ends after 64 IFDs; widest first.
TEST_F(GeoTiffFiles, IfdChain)
{
    TTiffWriter W(true, false);
    // The final argument links the last IFD back to IFD 1, which closes the loop. Subfile types 4
    // and 5 have the mask bit set, 5 being a reduced-size mask. The 900-pixel image has type 0 but
    // is not first, so it must not become a level.
    const QByteArray File = W.Build(QByteArray(64, 'x'),
                                    {TiledLevel(W, 1000, 600, 256, 0, true), TiledLevel(W, 250, 150, 256, 1, false),
                                     TiledLevel(W, 1000, 600, 256, 4, false), TiledLevel(W, 500, 300, 256, 5, false),
                                     TiledLevel(W, 900, 500, 256, 0, false), TiledLevel(W, 500, 300, 256, 1, false)},
                                    1);
    QString Error;
    const auto Map = Open(Write("chain.tif", File), Error);
    ASSERT_NE(Map, nullptr) << Error;
    // 64 IFDs: the first, then five repeated: reduced levels are IFDs 2, 6, 7, 11, ... .
    std::vector<int64_t> Widths;
    for (const TGeoTiffLevel &L : Map->Levels())
        Widths.push_back(L.Width);
    ASSERT_FALSE(Widths.empty());
    EXPECT_EQ(Widths[0], 1000);
    // Reverse iterators turn the ascending test into one for widest first; equal widths next to
    // each other are allowed.
    EXPECT_TRUE(std::is_sorted(Widths.rbegin(), Widths.rend()));
    // The mask is also 1000 wide and recurs in the loop, so a count above 1 would mean that masks
    // are taken as levels.
    EXPECT_EQ(std::count(Widths.begin(), Widths.end(), 1000), 1);
    EXPECT_EQ(std::count(Widths.begin(), Widths.end(), 900), 0);
    // IFD 0, then IFDs 1..63 cycle through the five after the first: 13 of each of 250 and 500
    // from 63 = 12 x 5 + 3 (the cycle starts 250, mask, mask, 900, 500).
    EXPECT_EQ(std::count(Widths.begin(), Widths.end(), 250), 13);
    // The 500-pixel IFD closes each round of five. The last three IFDs read are 250, mask, mask,
    // so the thirteenth round stops before reaching it.
    EXPECT_EQ(std::count(Widths.begin(), Widths.end(), 500), 12);

    // In an overview file every IFD but a mask is a level.
    const QByteArray Ovr = W.Build(QByteArray(64, 'x'), {TiledLevel(W, 500, 300, 256, 0, false),
                                                         TiledLevel(W, 250, 150, 256, 0, false),
                                                         TiledLevel(W, 250, 150, 256, 5, false)});
    // With false, type 0 IFDs after the first also count as levels, and the lack of georeference
    // tags is no error. The same lack makes a main file fail to open, as the end of
    // GeoKeysNoDataAndGeoreference shows.
    const auto OvrMap = TGeoTiffMap::Create(Write("o.tif", Ovr), false, Error);
    ASSERT_NE(OvrMap, nullptr) << Error;
    EXPECT_EQ(OvrMap->Levels().size(), 2u);
}

// A single uncompressed strip is cut into 16-row pieces, since the offset of any raw row can be
// computed. Compressed strips have to be decoded from their start and so keep the file's own
// height.
TEST_F(GeoTiffFiles, SplitStripsAndTheShortLastStrip)
{
    TTiffWriter W(true, false);
    const int Width = 10, Rows = 1000;
    const QByteArray Payload(Width * 3 * Rows, 'p');
    // The order matters: entries 4 (StripOffsets) and 6 (StripByteCounts) are replaced by index
    // further down. Compression and RowsPerStrip are left out, which by the TIFF defaults means
    // uncompressed data in one strip for the whole image.
    TIfd Ifd = {{256, 3, {uint64_t(Width)}}, {257, 3, {uint64_t(Rows)}}, {258, 3, {8, 8, 8}},
                {262, 3, {2}},               {273, 4, {16}},              {277, 3, {3}},
                {279, 4, {uint64_t(Payload.size())}},
                {33550, 12, {}, W.Doubles({1, 1, 0})},
                {33922, 12, {}, W.Doubles({0, 0, 0, 155000, 463000, 0})},
                {34735, 3, {1, 1, 0, 1, 3072, 0, 1, 28992}}};
    QString Error;
    auto Map = Open(Write("strip.tif", W.Build(Payload, {Ifd})), Error);
    ASSERT_NE(Map, nullptr) << Error;
    const TGeoTiffLevel &L = Map->Levels()[0];
    EXPECT_TRUE(L.Stripped);
    EXPECT_EQ(L.TileW, Width);
    EXPECT_EQ(L.TileH, 16);
    EXPECT_EQ(L.TilesAcross, 1);
    // 1000 rows / 16 = 62.5, so there are 63 pieces and the last holds 8 rows.
    EXPECT_EQ(L.TilesDown, 63);
    ASSERT_EQ(L.TileOffsets.size(), 63u);
    // A row takes 10 pixels x 3 samples = 30 bytes, so the second piece starts 16 x 30 = 480 bytes
    // after the strip's own offset of 16, at 496.
    EXPECT_EQ(L.TileOffsets[1], 16 + 16 * 30);
    EXPECT_EQ(L.TileCounts[0], 16 * 30);
    EXPECT_EQ(L.TileCounts[62], 8 * 30);
    EXPECT_EQ(Map->LevelProblem(0), QString());
    EXPECT_EQ(Map->Epsg(), 28992);

    // Strips of 300 rows (the last of 100), LZW: kept as they are.
    Ifd[4] = {273, 4, {16, 16, 16, 16}};
    // At 30 bytes a row, 300 rows make 9000 bytes and the last 100 rows make 3000.
    Ifd[6] = {279, 4, {9000, 9000, 9000, 3000}};
    Ifd.push_back({278, 3, {300}});
    Ifd.push_back({259, 3, {5}});
    Map = Open(Write("strip.tif", W.Build(Payload, {Ifd})), Error);
    ASSERT_NE(Map, nullptr) << Error;
    EXPECT_EQ(Map->Levels()[0].TileH, 300);
    // 1000 / 300 rounds up to 4, which matches the four offsets in the file.
    EXPECT_EQ(Map->Levels()[0].TilesDown, 4);
    EXPECT_EQ(Map->Levels()[0].TileOffsets.size(), 4u);
}

// Sizes from the file that no array or cache could hold end in the no-data text, quickly.
TEST_F(GeoTiffFiles, HostileSizesAreRefused)
{
    TTiffWriter W(true, false);
    // A one-sample LZW image with valid georeference tags, so that opening succeeds and just the
    // block layout is at fault. Compression must stay at index 3, because the uncompressed case
    // below replaces it there.
    auto Base = [&](uint64_t AWidth, uint64_t AHeight) {
        return TIfd{{256, 4, {AWidth}}, {257, 4, {AHeight}}, {258, 3, {8}}, {259, 3, {5}}, {277, 3, {1}},
                    {33550, 12, {}, W.Doubles({1, 1, 0})}, {33922, 12, {}, W.Doubles({0, 0, 0, 0, 0, 0})}};
    };
    struct TCase {
        const char *What;
        TIfd Ifd;
    };
    std::vector<TCase> Cases;
    {  // 2^31 rows in one strip
        // 0x80000000 is one more than a signed 32-bit integer can hold. Without RowsPerStrip the
        // single strip takes the full image height.
        TIfd I = Base(1, 0x80000000u);
        I.push_back({273, 4, {16}});
        I.push_back({279, 4, {10}});
        Cases.push_back({"2^31-row strip", I});
    }
    {  // 40000 x 40000 in one LZW strip
        // 1.6 billion pixels of one byte each still fit a signed 32-bit integer, so this case
        // tests a limit on block size and not an overflow.
        TIfd I = Base(40000, 40000);
        I.push_back({273, 4, {16}});
        I.push_back({279, 4, {10}});
        Cases.push_back({"one huge LZW strip", I});
    }
    {  // an offset array longer than the file
        TIfd I = Base(256, 256);
        // The last field overrides the count written in the tag: 100000000 four-byte offsets are
        // declared, 400 MB, while one value is supplied.
        I.push_back({273, 4, {16}, {}, 100000000});
        I.push_back({279, 4, {10}});
        Cases.push_back({"array beyond the file", I});
    }
    {  // block count and array length differ
        TIfd I = Base(512, 512);
        I.push_back({322, 3, {256}});
        I.push_back({323, 3, {256}});
        // 512 / 256 gives 2 x 2 = 4 tiles. Both arrays have three entries, so they agree with each
        // other and clash only with the grid.
        I.push_back({324, 4, {16, 16, 16}});
        I.push_back({325, 4, {10, 10, 10}});
        Cases.push_back({"three offsets for four tiles", I});
    }
    {  // a block claiming more bytes than the file holds
        TIfd I = Base(256, 256);
        I.push_back({322, 3, {256}});
        I.push_back({323, 3, {256}});
        I.push_back({324, 4, {16}});
        // The offset is valid and the grid needs exactly one tile; only the byte count,
        // 2147483647, reaches past the end of the file.
        I.push_back({325, 4, {0x7FFFFFFF}});
        Cases.push_back({"block beyond the file", I});
    }
    {  // an uncompressed strip whose rows lie beyond the file
        TIfd I = Base(1000, 5000);
        // Uncompressed strips are cut by computing row offsets. 1000 x 5000 one-byte pixels need
        // 5000000 bytes, far beyond a file with a 64-byte payload.
        I[3] = {259, 3, {1}};
        I.push_back({273, 4, {16}});
        I.push_back({279, 4, {10}});
        Cases.push_back({"uncompressed strip beyond the file", I});
    }
    {  // tiles of 2^31 x 2^31 pixels and 2^32 x 2^32 image in BigTIFF-sized numbers
        // The width 2^32 - 1 over tiles of 2^31 rounds up to 2 each way, so four offsets are the
        // right number. The block count therefore cannot refuse this file, and the tile size
        // itself has to.
        TIfd I = Base(0xFFFFFFFFu, 0xFFFFFFFFu);
        I.push_back({322, 4, {0x80000000u}});
        I.push_back({323, 4, {0x80000000u}});
        I.push_back({324, 4, {16, 16, 16, 16}});
        I.push_back({325, 4, {10, 10, 10, 10}});
        Cases.push_back({"huge tiles", I});
    }
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.What);
        QString Error;
        const auto Map = Open(Write("bad.tif", W.Build(QByteArray(64, 'x'), {C.Ifd})), Error);
        // Bad block data does not stop the file from opening. The level stays in the list with its
        // offsets emptied, and LevelProblem tells the caller why it cannot be drawn.
        ASSERT_NE(Map, nullptr) << Error;
        ASSERT_EQ(Map->Levels().size(), 1u);
        EXPECT_EQ(Map->LevelProblem(0), QString(NoImageData));
        EXPECT_TRUE(Map->Levels()[0].TileOffsets.empty());
    }
}

TEST_F(GeoTiffFiles, GeoKeysNoDataAndGeoreference)
{
    TTiffWriter W(false, false);
    // Puts the four-number directory header before the keys. Each key takes four numbers (id, tag
    // location, count, value), hence the division by 4. A null ANoData leaves the no-data tag out,
    // and empty AKeys still write a directory, with zero keys.
    auto WithKeys = [&](std::vector<uint64_t> AKeys, const QByteArray &ANoData, const TTag &AModel) {
        TIfd I = TiledLevel(W, 512, 512, 256, 0, false);
        std::vector<uint64_t> Dir = {1, 1, 0, uint64_t(AKeys.size() / 4)};
        Dir.insert(Dir.end(), AKeys.begin(), AKeys.end());
        I.push_back({34735, 3, Dir});
        if (!ANoData.isNull())
            I.push_back({42113, 2, {}, ANoData});
        I.push_back(AModel);
        I.push_back({33922, 12, {}, W.Doubles({0.5, 1, 0, 1000, 2000, 0})});
        return W.Build(QByteArray(64, 'x'), {I});
    };
    const TTag Scale{33550, 12, {}, W.Doubles({2, 3, 0})};
    struct TKeys {
        std::vector<uint64_t> Keys;
        int Epsg;
    };
    // Location 0 means the value sits in the key itself; with 34737 the last number is an index
    // into another tag and must not be read as a code. Model type 1 is projected and 2 geographic.
    // ETRS89 (4258) is reported as WGS 84 (4326), while 4269 keeps its own code.
    const TKeys KeyCases[] = {
        {{1024, 0, 1, 2, 2048, 0, 1, 4258}, 4326},
        {{2048, 0, 1, 4326}, 4326},
        {{1024, 0, 1, 2, 2048, 0, 1, 4269}, 4269},
        {{1024, 0, 1, 1, 2048, 0, 1, 4326}, 0},  // projected model without a projected code
        {{1024, 0, 1, 1, 3072, 0, 1, 25832}, 25832},
        {{1024, 0, 1, 1, 3072, 34737, 1, 25832}, 0},  // not held inline
        {{}, 0},
    };
    for (const TKeys &K : KeyCases) {
        QString Error;
        const auto Map = Open(Write("k.tif", WithKeys(K.Keys, QByteArray(), Scale)), Error);
        ASSERT_NE(Map, nullptr) << Error;
        EXPECT_EQ(Map->Epsg(), K.Epsg) << K.Keys.size();
    }

    struct TNoData {
        QByteArray Text;
        bool Has;
        int Value;
    };
    // The tag is text ending in a zero byte, which the explicit lengths include. Surrounding
    // spaces are accepted, but the value must be a whole number from 0 to 255 to match an 8-bit
    // sample. NoData() is 0 both for "0" and for no usable value, so HasNoData() has to be asked
    // first.
    const TNoData NoDataCases[] = {{QByteArray("0\0", 2), true, 0},   {QByteArray("255\0", 4), true, 255},
                                   {QByteArray(" 17 \0", 5), true, 17}, {QByteArray("-9999\0", 6), false, 0},
                                   {QByteArray("12.5\0", 5), false, 0}, {QByteArray("nan\0", 4), false, 0},
                                   {QByteArray("256\0", 4), false, 0}};
    for (const TNoData &N : NoDataCases) {
        QString Error;
        const auto Map = Open(Write("n.tif", WithKeys({}, N.Text, Scale)), Error);
        ASSERT_NE(Map, nullptr) << Error;
        EXPECT_EQ(Map->HasNoData(), N.Has) << N.Text.constData();
        EXPECT_EQ(Map->NoData(), N.Value) << N.Text.constData();
    }

    // Tie point (0.5, 1) -> (1000, 2000), 2 x 3 units a pixel; PixelIsPoint moves the corner
    // by half a pixel.
    QString Error;
    auto Map = Open(Write("g.tif", WithKeys({3072, 0, 1, 32631}, QByteArray(), Scale)), Error);
    ASSERT_NE(Map, nullptr) << Error;
    // The tie point lies at pixel (0.5, 1), so the corner is 1000 - 0.5 x 2 = 999 and 2000 + 1 x 3
    // = 2003, with y growing as rows go up.
    EXPECT_EQ(Map->OriginX(), 999);
    EXPECT_EQ(Map->OriginY(), 2003);
    EXPECT_FALSE(Map->PixelIsPoint());
    // Key 1025 with value 2 is PixelIsPoint: coordinates refer to pixel centres. The corner moves
    // half a pixel out, to 999 - 1 = 998 and 2003 + 1.5 = 2004.5.
    Map = Open(Write("g.tif", WithKeys({1025, 0, 1, 2, 3072, 0, 1, 32631}, QByteArray(), Scale)), Error);
    ASSERT_NE(Map, nullptr) << Error;
    EXPECT_TRUE(Map->PixelIsPoint());
    EXPECT_EQ(Map->OriginX(), 998);
    EXPECT_EQ(Map->OriginY(), 2004.5);

    // A model transformation: scale, origin and rotation from its matrix.
    const TTag Rotated{34264, 12, {}, W.Doubles({2, 0.1, 0, 500, 0, -2, 0, 600, 0, 0, 0, 0, 0, 0, 0, 1})};
    TIfd I = TiledLevel(W, 512, 512, 256, 0, false);
    I.push_back(Rotated);
    Map = Open(Write("r.tif", W.Build(QByteArray(64, 'x'), {I})), Error);
    ASSERT_NE(Map, nullptr) << Error;
    EXPECT_TRUE(Map->Rotated());
    EXPECT_EQ(Map->OriginX(), 500);
    EXPECT_EQ(Map->OriginY(), 600);
    // The matrix has -2 here; pixel sizes are kept positive and the downward direction is implied.
    EXPECT_EQ(Map->Levels()[0].UnitsPerPixelY, 2);

    // Without a scale: not georeferenced.
    Map = Open(Write("u.tif", W.Build(QByteArray(64, 'x'), {TiledLevel(W, 512, 512, 256, 0, false)})), Error);
    EXPECT_EQ(Map, nullptr);
    EXPECT_EQ(Error, QString("The file has no ModelPixelScale or ModelTransformation tag - it is not georeferenced."));
}

TEST_F(GeoTiffFiles, LevelProblems)
{
    TTiffWriter W(true, true);
    struct TCase {
        std::vector<TTag> Tags;  // replace or add
        const char *Text;
    };
    // Each case changes a valid three-sample 8-bit LZW level. The tags are 258 bits per sample,
    // 259 compression, 262 photometric, 277 samples per pixel, 284 planar configuration, 317
    // predictor, 320 colour map and 339 sample format. An empty Text means the level is readable.
    // The colour map has 768 entries, 256 for each of red, green and blue.
    const TCase Cases[] = {
        {{}, ""},
        {{{259, 3, {50000}}}, "The map uses TIFF compression 50000, which Kelvor cannot read. Save it with LZW, "
                              "Deflate or JPEG compression."},
        {{{259, 3, {50001}}}, "The map uses TIFF compression 50001, which Kelvor cannot read. Save it with LZW, "
                              "Deflate or JPEG compression."},
        {{{284, 3, {2}}}, "The map stores each colour in a separate plane (PlanarConfiguration 2). Save it again "
                          "with pixel-interleaved bands."},
        {{{339, 3, {3, 3, 3}}}, "The map holds floating-point values (an elevation model?), not colours."},
        {{{317, 3, {3}}}, "The map uses the floating-point predictor, which Kelvor cannot read. Save it as an "
                          "8-bit image."},
        {{{317, 3, {4}}}, "The map uses TIFF predictor 4, which Kelvor cannot read."},
        {{{317, 3, {2}}}, ""},
        {{{258, 3, {16, 16, 16}}}, "The map uses 16 bits per sample; Kelvor reads 8-bit maps only."},
        {{{258, 3, {16, 16, 16}}, {259, 3, {7}}}, ""},  // JPEG passes before the sample tests
        {{{277, 3, {9}}}, "The map has 9 samples per pixel, which Kelvor cannot read."},
        {{{262, 3, {6}}}, "The map uses YCbCr colour without JPEG compression, which Kelvor cannot read."},
        {{{262, 3, {3}}}, "The map is a palette image without a usable colour table."},
        {{{262, 3, {3}}, {320, 3, std::vector<uint64_t>(768, 0x8000)}}, ""},
        {{{259, 3, {8}}, {262, 3, {0}}, {277, 3, {1}}}, ""},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Text);
        TIfd I = TiledLevel(W, 512, 512, 256, 0, true);
        // A tag already in the level is overwritten in place, because appending it would leave two
        // entries with the same number in the IFD.
        for (const TTag &T : C.Tags) {
            auto It = std::find_if(I.begin(), I.end(), [&](const TTag &X) { return X.Tag == T.Tag; });
            if (It != I.end())
                *It = T;
            else
                I.push_back(T);
        }
        QString Error;
        const auto Map = Open(Write("p.tif", W.Build(QByteArray(64, 'x'), {I})), Error);
        // An unreadable format is reported for the level and not by Create, so each of these files
        // must still open.
        ASSERT_NE(Map, nullptr) << Error;
        EXPECT_EQ(Map->LevelProblem(0), QString(C.Text));
    }
}

// Web Mercator pyramids: zooms from the resolution, exactness, and what is not a pyramid.
TEST_F(GeoTiffFiles, WebMercatorPyramids)
{
    TTiffWriter W(true, false);
    // Builds a 1024-pixel main level with its corner at (0, 0), followed by the IFDs of AMore. An
    // AEpsg of 0 leaves out the key directory altogether.
    auto Pyramid = [&](double AMetres, const std::vector<TIfd> &AMore, int AEpsg) {
        TIfd I = TiledLevel(W, 1024, 1024, 256, 0, false);
        I.push_back({33550, 12, {}, W.Doubles({AMetres, AMetres, 0})});
        I.push_back({33922, 12, {}, W.Doubles({0, 0, 0, 0, 0, 0})});
        if (AEpsg)
            I.push_back({34735, 3, {1, 1, 0, 1, 3072, 0, 1, uint64_t(AEpsg)}});
        std::vector<TIfd> All = {I};
        All.insert(All.end(), AMore.begin(), AMore.end());
        return W.Build(QByteArray(64, 'x'), All);
    };
    QString Error;
    auto Map = Open(Write("w.tif", Pyramid(2.3886, {TiledLevel(W, 512, 512, 256, 1, false)}, 3857)), Error);
    ASSERT_NE(Map, nullptr) << Error;
    // Zoom 0 has 156543.034 metres a pixel at 256-pixel tiles, and halving it 16 times gives
    // 2.38866. The file's 2.3886 is slightly off, so ZoomExact allows a small tolerance.
    EXPECT_EQ(Map->Levels()[0].Zoom, 16);
    EXPECT_TRUE(Map->Levels()[0].ZoomExact);
    // The half-width level has 2 x 2.3886 = 4.7772 metres a pixel, one zoom lower.
    EXPECT_EQ(Map->Levels()[1].Zoom, 15);
    // Counted from the world's west edge, 20037508.34 metres west of x = 0, in pixels of the
    // file's own resolution and not of the ideal one for the zoom.
    EXPECT_DOUBLE_EQ(Map->Levels()[0].OriginWorldX, 20037508.342789244 / 2.3886);
    EXPECT_TRUE(Map->IsWebMercatorTiled());
    // Zooms come in ascending order although the levels run widest first, so positions in the two
    // lists do not correspond. IndexForZoom does the mapping and returns -1 for a zoom the map
    // lacks.
    EXPECT_EQ(Map->ZoomLevels(), QList<int>({15, 16}));
    EXPECT_EQ(Map->IndexForZoom(15), 1);
    EXPECT_EQ(Map->IndexForZoom(14), -1);

    // No EPSG code: placed as Web Mercator.
    Map = Open(Write("w.tif", Pyramid(2.3886, {}, 0)), Error);
    ASSERT_NE(Map, nullptr) << Error;
    EXPECT_TRUE(Map->IsWebMercatorTiled());
    // Not exact, not Web Mercator, two levels of one zoom, a stripped level.
    Map = Open(Write("w.tif", Pyramid(3.0, {}, 3857)), Error);
    ASSERT_NE(Map, nullptr) << Error;
    EXPECT_FALSE(Map->Levels()[0].ZoomExact);
    EXPECT_FALSE(Map->IsWebMercatorTiled());
    Map = Open(Write("w.tif", Pyramid(2.3886, {}, 32631)), Error);
    ASSERT_NE(Map, nullptr) << Error;
    // For another projection no zoom is worked out even though the resolution would fit, so 0 here
    // does not mean zoom level 0.
    EXPECT_EQ(Map->Levels()[0].Zoom, 0);
    EXPECT_FALSE(Map->IsWebMercatorTiled());
    // 2.3886 x 1024 / 1023 is about 2.391, which also lands on zoom 16, so one zoom would have two
    // candidate levels.
    Map = Open(Write("w.tif", Pyramid(2.3886, {TiledLevel(W, 1023, 1023, 256, 1, false)}, 3857)), Error);
    ASSERT_NE(Map, nullptr) << Error;
    EXPECT_FALSE(Map->IsWebMercatorTiled());
    // At half the main width this level would fit zoom 15, so its strips are what rule out the
    // pyramid. It has no tile tags, which makes it a stripped level.
    TIfd Strip = {{254, 4, {1}}, {256, 3, {512}}, {257, 3, {512}}, {258, 3, {8}}, {259, 3, {5}},
                  {273, 4, {16}}, {279, 4, {10}}};
    Map = Open(Write("w.tif", Pyramid(2.3886, {Strip}, 3857)), Error);
    ASSERT_NE(Map, nullptr) << Error;
    ASSERT_EQ(Map->Levels().size(), 2u);
    EXPECT_TRUE(Map->Levels()[1].Stripped);
    EXPECT_FALSE(Map->IsWebMercatorTiled());
}

// x.tif with x.tif.ovr: only the overview levels narrower than the main image join; a broken
// overview file is ignored.
TEST_F(GeoTiffFiles, ExternalOverviews)
{
    TTiffWriter W(true, false);
    const QString Main = Write("x.tif", W.Build(QByteArray(64, 'x'), {TiledLevel(W, 4000, 3000, 256, 0, true)}));
    // The overview file has no georeference of its own and repeats the full 4000-pixel image as
    // its first IFD, which must not join as a second main level.
    Write("x.tif.ovr", W.Build(QByteArray(64, 'x'), {TiledLevel(W, 4000, 3000, 256, 0, false),
                                                     TiledLevel(W, 2000, 1500, 256, 0, false),
                                                     TiledLevel(W, 1000, 750, 256, 0, false)}));
    QString Error;
    auto Map = Open(Main, Error);
    ASSERT_NE(Map, nullptr) << Error;
    ASSERT_EQ(Map->Levels().size(), 3u);
    EXPECT_FALSE(Map->Levels()[0].InOverviewFile);
    EXPECT_EQ(Map->Levels()[1].Width, 2000);
    EXPECT_TRUE(Map->Levels()[1].InOverviewFile);
    // SourceLevel is the index inside the overview file, not in the joined list. They agree here
    // because the skipped 4000-pixel image holds index 0 there, as the main image does here.
    EXPECT_EQ(Map->Levels()[1].SourceLevel, 1);
    EXPECT_EQ(Map->Levels()[2].SourceLevel, 2);
    // Scaled from the main file's 10 units a pixel: 10 x 4000 / 1000 = 40.
    EXPECT_EQ(Map->Levels()[2].UnitsPerPixelX, 40);
    ASSERT_NE(Map->Overviews(), nullptr);

    // Replaces the valid overview file with text. The main map must open as though no overview
    // file existed, with Overviews() null.
    Write("x.tif.ovr", "not a tiff at all");
    Map = Open(Main, Error);
    ASSERT_NE(Map, nullptr) << Error;
    EXPECT_EQ(Map->Levels().size(), 1u);
    EXPECT_EQ(Map->Overviews(), nullptr);
}

// A plain TEST, since these are static functions that need no file on disk.
TEST(GeoTiffNames, Extension)
{
    EXPECT_TRUE(TGeoTiffMap::IsGeoTiffFile("/maps/a.tif"));
    EXPECT_TRUE(TGeoTiffMap::IsGeoTiffFile("/maps/a.TIFF"));
    EXPECT_FALSE(TGeoTiffMap::IsGeoTiffFile("/maps/a.tif.ovr"));
    // A file named just "tif" has no extension.
    EXPECT_FALSE(TGeoTiffMap::IsGeoTiffFile("/maps/tif"));
    // Bytes per value by TIFF field type: 3 is SHORT, 11 FLOAT, 18 the BigTIFF IFD8 and 2 ASCII.
    EXPECT_EQ(TGeoTiffMap::TypeSize(3), 2);
    EXPECT_EQ(TGeoTiffMap::TypeSize(11), 4);
    EXPECT_EQ(TGeoTiffMap::TypeSize(18), 8);
    EXPECT_EQ(TGeoTiffMap::TypeSize(2), 1);
}


// Files written by GDAL in the forms map programs export: levels, block sizes, origin, pixel
// size and EPSG as gdalinfo reads them, and block offsets as GDAL's TIFF driver gives them.
TEST_F(GeoTiffFiles, AgreesWithGdal)
{
    struct TCase {
        const char *Name;
        QStringList Create;     // gdal_create options
        QStringList Overviews;  // gdaladdo options, empty for none
        int Epsg;
        bool OvrFile;
    };
    // The -ro option opens the map read-only, which makes gdaladdo write a separate .ovr file,
    // hence OvrFile in that case. Setting BLOCKYSIZE to the full 1000 rows gives one uncompressed
    // strip, the form the reader cuts into pieces.
    const TCase Cases[] = {
        {"utm_lzw_tiled.tif",
         {"-outsize", "1000", "600", "-bands", "3", "-a_srs", "EPSG:32631", "-a_ullr", "600000", "5800000", "610000",
          "5794000", "-co", "TILED=YES", "-co", "COMPRESS=LZW"},
         {"2", "4"},
         32631,
         false},
        {"rd_deflate_big_strips.tif",
         {"-outsize", "700", "500", "-bands", "1", "-a_srs", "EPSG:28992", "-a_ullr", "150000", "470000", "157000",
          "465000", "-co", "BIGTIFF=YES", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=2", "-co", "BLOCKYSIZE=64"},
         {"-ro", "2", "4", "8"},
         28992,
         true},
        {"etrs_raw_onestrip.tif",
         {"-outsize", "300", "1000", "-bands", "3", "-a_srs", "EPSG:25832", "-a_ullr", "500000", "5600000", "503000",
          "5590000", "-co", "BLOCKYSIZE=1000"},
         {},
         25832,
         false},
        {"wgs84_rgba.tif",
         {"-outsize", "360", "180", "-bands", "4", "-a_srs", "EPSG:4326", "-a_ullr", "-180", "90", "180", "-90",
          "-co", "TILED=YES", "-co", "BLOCKXSIZE=128", "-co", "BLOCKYSIZE=128", "-co", "COMPRESS=PACKBITS"},
         {"2"},
         4326,
         false},
        {"mercator_bigendian.tif",
         {"-outsize", "512", "512", "-bands", "3", "-a_srs", "EPSG:3857", "-a_ullr", "0", "2445984.9", "1222992.45",
          "1222992.45", "-co", "TILED=YES", "-co", "ENDIANNESS=BIG"},
         {"2"},
         3857,
         false},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Path = FDir.filePath(C.Name);
        QByteArray Out;
        QString Why;
        ASSERT_TRUE(RunTool("gdal_create", QStringList{"-q", "-of", "GTiff", "-ot", "Byte", "-burn", "7"} + C.Create + QStringList{Path},
                            Out, Why))
            << Why;
        if (!C.Overviews.isEmpty()) {
            // Without -ro the overviews are added to the map file itself, so this has to run
            // before gdalinfo and the reader look at it.
            ASSERT_TRUE(RunTool("gdaladdo", QStringList{"-q"} + QStringList{Path} + C.Overviews, Out, Why)) << Why;
        }
        ASSERT_TRUE(RunTool("gdalinfo", {"-json", Path}, Out, Why)) << Why;
        const QJsonObject Info = QJsonDocument::fromJson(Out).object();
        // GDAL's order is origin x, pixel width, row rotation, origin y, column rotation, pixel
        // height. The height is negative for north-up maps and is negated in the comparison below.
        const QJsonArray Gt = Info["geoTransform"].toArray();
        const QJsonObject Band = Info["bands"].toArray()[0].toObject();

        QString Error;
        const auto Map = Open(Path, Error);
        ASSERT_NE(Map, nullptr) << Error;
        EXPECT_EQ(Map->Epsg(), C.Epsg);
        EXPECT_NEAR(Map->OriginX(), Gt[0].toDouble(), 1e-9);
        EXPECT_NEAR(Map->OriginY(), Gt[3].toDouble(), 1e-9);
        EXPECT_FALSE(Map->Rotated());
        const QJsonArray Overviews = Band["overviews"].toArray();
        ASSERT_EQ(int(Map->Levels().size()), 1 + Overviews.size());
        EXPECT_EQ(Map->Overviews() != nullptr, C.OvrFile);
        for (int I = 0; I < int(Map->Levels().size()); ++I) {
            SCOPED_TRACE(I);
            const TGeoTiffLevel &L = Map->Levels()[I];
            const QJsonArray Size = I == 0 ? Info["size"].toArray() : Overviews[I - 1].toObject()["size"].toArray();
            EXPECT_EQ(L.Width, Size[0].toInt());
            EXPECT_EQ(L.Height, Size[1].toInt());
            EXPECT_EQ(L.InOverviewFile, C.OvrFile && I > 0);
            // gdalinfo gives the transform for the full image alone, so each overview's expected
            // size is scaled by the ratio of widths: 10 x 1000 / 500 = 20 for the first overview
            // of the first case.
            EXPECT_NEAR(L.UnitsPerPixelX, Gt[1].toDouble() * double(Map->Levels()[0].Width) / double(L.Width), 1e-9);
            EXPECT_NEAR(L.UnitsPerPixelY, -Gt[5].toDouble() * double(Map->Levels()[0].Height) / double(L.Height), 1e-9);
            EXPECT_EQ(Map->LevelProblem(I), QString());
            EXPECT_EQ(int64_t(L.TileOffsets.size()), int64_t(L.TilesAcross) * L.TilesDown);
        }
        // Level 0's blocks as GDAL sees them.
        const TGeoTiffLevel &L0 = Map->Levels()[0];
        const QJsonArray Block = Band["block"].toArray();
        // Left out for strips, whose height may be the reader's own 16 rows instead of the block
        // height GDAL reports.
        if (!L0.Stripped) {
            EXPECT_EQ(L0.TileW, Block[0].toInt());
            EXPECT_EQ(L0.TileH, Block[1].toInt());
        }
        if (L0.Stripped && L0.Compression == 1 && L0.TileH == 16) {
            // Cut into 16-row pieces (GDAL shows its own cut): the one strip as tiffdump lists it.
            ASSERT_TRUE(RunTool("tiffdump", {Path}, Out, Why)) << Why;
            const QString Dump = QString::fromUtf8(Out);
            // Takes the value from a tiffdump line for a tag with exactly one entry, as in "1<8>".
            // Several values or a missing tag give -1, which the ASSERT below catches for the
            // offset.
            const auto First = [&](const QString &AName) {
                const QRegularExpressionMatch M =
                    QRegularExpression(AName + " \\(\\d+\\) \\w+ \\(\\d+\\) 1<(\\d+)>").match(Dump);
                return M.hasMatch() ? M.captured(1).toLongLong() : -1;
            };
            const int64_t StripOffset = First("StripOffsets"), StripBytes = First("StripByteCounts");
            ASSERT_GT(StripOffset, 0) << Dump;
            // Shows that the file's strip really is taller than 16 rows, so the pieces come from
            // the reader's cutting.
            EXPECT_GT(First("RowsPerStrip"), 16);
            const int64_t RowBytes = int64_t(L0.SamplesPerPixel) * L0.Width;
            EXPECT_EQ(L0.TileOffsets.front(), StripOffset);
            // For 300 pixels of 3 samples a row has 900 bytes, so a full piece has 14400.
            EXPECT_EQ(L0.TileCounts.front(), 16 * RowBytes);
            // The last piece holds the 8 rows left from 1000 and must end exactly where the strip
            // ends. With the loop below this proves that the pieces cover the strip without gaps
            // or overlaps.
            EXPECT_EQ(L0.TileOffsets.back() + L0.TileCounts.back(), StripOffset + StripBytes);
            for (std::size_t I = 1; I < L0.TileOffsets.size(); ++I)
                EXPECT_EQ(L0.TileOffsets[I], L0.TileOffsets[I - 1] + L0.TileCounts[I - 1]);
            // The block-by-block comparison below would fail here, because GDAL's blocks differ
            // from the 16-row pieces.
            continue;
        }
        // Prints one line per block with its offset and size, rows outermost, which is the order
        // of TileOffsets. Only %1 is a place marker for arg(); the %d parts reach Python
        // unchanged.
        const QString Script = QString("from osgeo import gdal\n"
                                       "d = gdal.Open('%1')\n"
                                       "b = d.GetRasterBand(1)\n"
                                       "bx, by = b.GetBlockSize()\n"
                                       "nx = (b.XSize + bx - 1) // bx\n"
                                       "ny = (b.YSize + by - 1) // by\n"
                                       "for y in range(ny):\n"
                                       "  for x in range(nx):\n"
                                       "    print(b.GetMetadataItem('BLOCK_OFFSET_%d_%d' % (x, y), 'TIFF'),"
                                       " b.GetMetadataItem('BLOCK_SIZE_%d_%d' % (x, y), 'TIFF'))\n")
                                   .arg(Path);
        // Debian's own interpreter: the GDAL bindings are its package.
        ASSERT_TRUE(RunTool("/usr/bin/python3", {"-c", Script}, Out, Why)) << Why;
        std::vector<int64_t> Offsets, Counts;
        // trimmed() drops the final newline, which would otherwise yield an empty extra line and
        // one block too many.
        for (const QByteArray &Line : Out.trimmed().split('\n')) {
            const QList<QByteArray> F = Line.split(' ');
            Offsets.push_back(F[0].toLongLong());
            Counts.push_back(F.value(1).toLongLong());
        }
        // Comparing whole vectors checks the number of blocks and their order as well as the
        // values.
        EXPECT_EQ(L0.TileOffsets, Offsets);
        EXPECT_EQ(L0.TileCounts, Counts);
    }
}
