// GeoTIFF pixels: the decoders on streams the test encodes itself, blocks of files that GDAL
// writes in every codec and layout against libtiff's own decoding (`tiffcp -c none`), the
// sample layouts, the block cache and sampling.

#include "map/UGeoTiff.h"
#include "map/UTiffDecode.h"
#include "tests/map/TestTiff.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <random>

namespace {

// Codes most significant bit first.
class TBitWriter {
public:
    // Appends the low AWidth bits of ACode and writes out every full byte, so fewer than 8 bits
    // are left waiting. ACode must fit into AWidth bits, since a larger value would be ORed into
    // the code before it. Put(256, 9) writes 0x80 and keeps a single 0 bit.
    void Put(int ACode, int AWidth)
    {
        FAcc = (FAcc << AWidth) | uint32_t(ACode);
        FBits += AWidth;
        while (FBits >= 8) {
            FOut += char((FAcc >> (FBits - 8)) & 0xFF);
            FBits -= 8;
        }
    }
    // Pads the last byte with zero bits on the right. After Put(256, 9) the one waiting bit
    // becomes a second byte, 0x00.
    QByteArray Done()
    {
        if (FBits > 0)
            FOut += char((FAcc << (8 - FBits)) & 0xFF);
        FBits = 0;
        return FOut;
    }

private:
    QByteArray FOut;
    // Only the lowest FBits bits are still to be written. The bits above them are out already and
    // fall off the top as later codes shift them up.
    uint64_t FAcc = 0;
    int FBits = 0;
};

// TIFF LZW as libtiff writes it (early change), optionally never clearing a full table.
QByteArray LzwEncode(const QByteArray &AIn, bool AClearWhenFull)
{
    TBitWriter W;
    // Maps a known string's code and the byte after it to the code of the longer string, so
    // strings are never stored in full.
    std::map<std::pair<int, int>, int> Dict;
    // 256 is Clear and 257 the end of information, so 258 is the first free code. Cur is the code
    // of the string matched so far, with -1 for none.
    int Next = 258, Width = 9, Cur = -1;
    W.Put(256, 9);
    // Counts a new entry and widens the codes when Next reaches a power of two: at 512 the next
    // code has 10 bits. The decoder adds each entry one code later, so it stands at 511 at that
    // moment and has to widen there. Beyond 12 bits the width stays.
    auto Added = [&] {
        ++Next;
        if (Next == (1 << Width) && Width < 12)
            ++Width;
    };
    for (const char Ch : AIn) {
        const int B = uint8_t(Ch);
        if (Cur < 0) {
            Cur = B;
            continue;
        }
        // Extends the match as long as the longer string is known. A code is written only when the
        // next byte breaks it.
        const auto It = Dict.find({Cur, B});
        if (It != Dict.end()) {
            Cur = It->second;
            continue;
        }
        W.Put(Cur, Width);
        // With the table full no entry is added, and coding goes on with the 4096 codes there are,
        // at 12 bits.
        if (Next < 4096) {
            Dict[{Cur, B}] = Next;
            Added();
        }
        // Clear is written at the old width, because the decoder falls back to 9 bits only after
        // reading it. The byte in hand is not lost: it becomes the start of the next string below.
        if (AClearWhenFull && Next == 4094) {
            W.Put(256, Width);
            Dict.clear();
            Next = 258;
            Width = 9;
        }
        Cur = B;
    }
    // Empty input leaves Cur at -1, and the stream is then just Clear and the end code.
    if (Cur >= 0) {
        W.Put(Cur, Width);
        // The decoder adds an entry for this last code too. Without counting it, the end code
        // would be written one bit too narrow whenever that entry reaches a new width.
        if (Next < 4096)
            Added();
    }
    W.Put(257, Width);
    return W.Done();
}

// The seed is fixed and std::mt19937 is defined by the standard, so each run gets the same bytes.
// The values run from 0 to AAlphabet - 1: a small alphabet repeats itself and gives long strings,
// 256 gives hardly any.
QByteArray NoisyBytes(int ACount, int AAlphabet, unsigned ASeed)
{
    std::mt19937 Rng(ASeed);
    QByteArray B(ACount, '\0');
    for (char &C : B)
        C = char(Rng() % AAlphabet);
    return B;
}

}  // namespace

TEST(TiffDecoders, LzwRoundTripsAndLimits)
{
    // The run of 70000 equal bytes is coded as strings of 1, 2, 3 and more bytes, where each new
    // code names the entry still being defined. It takes 374 codes, as 1 + 2 + ... + 373 is 69751,
    // so the width changes to 10 bits on the way.
    const QByteArray Texts[] = {NoisyBytes(20000, 256, 1), NoisyBytes(50000, 4, 2), QByteArray(70000, 'a'),
                                QByteArray("TOBEORNOTTOBEORTOBEORNOT")};
    for (const QByteArray &In : Texts) {
        for (const bool Clear : {true, false}) {
            SCOPED_TRACE(testing::Message() << In.size() << " bytes, clear " << Clear);
            const QByteArray Coded = LzwEncode(In, Clear);
            EXPECT_EQ(LzwDecode(Coded, In.size()), In);
            // Never past the expected length; the rest of a long string is dropped.
            EXPECT_EQ(LzwDecode(Coded, In.size() / 3), In.left(In.size() / 3));
            // Data that ends early gives the bytes it has.
            const QByteArray Short = LzwDecode(Coded.left(Coded.size() / 2), In.size());
            EXPECT_LT(Short.size(), In.size());
            // The cut may fall inside a code. What comes out still has to be a true beginning of
            // the input, with no byte made up from the leftover bits.
            EXPECT_EQ(Short, In.left(Short.size()));
        }
    }
    // The noisy stream fills the table: without Clear it goes on with 12-bit codes.
    const QByteArray Noise = NoisyBytes(20000, 256, 1);
    // The bound is 15000 bytes, the size reached if every 12-bit code stood for two input bytes.
    EXPECT_GT(LzwEncode(Noise, false).size(), 20000 * 12 / 8 / 2);

    // Streams put together code by code, to reach states that LzwEncode does not produce.
    struct TCase {
        const char *What;
        std::vector<std::pair<int, int>> Codes;  // code, width
        QByteArray Out;
    };
    // In the first case 258 is the next free entry after 'A', so 300 stops the decoding and 'B' is
    // never read. In the third, 258 is defined by its own use as "A" plus its first byte, which
    // gives "A" and "AA". The last case starts without Clear, so the table has to be ready from
    // the beginning.
    const TCase Cases[] = {
        {"code above the next free entry", {{256, 9}, {'A', 9}, {300, 9}, {'B', 9}}, "A"},
        {"a string code right after Clear", {{256, 9}, {258, 9}, {'A', 9}}, ""},
        {"the next free entry itself", {{256, 9}, {'A', 9}, {258, 9}, {257, 9}}, "AAA"},
        // After Clear, 258 is the entry being defined ("CC"), no longer "AB".
        {"Clear in the middle", {{256, 9}, {'A', 9}, {'B', 9}, {256, 9}, {'C', 9}, {258, 9}}, "ABCCC"},
        {"end of information", {{'X', 9}, {257, 9}, {'Y', 9}}, "X"},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.What);
        TBitWriter W;
        for (const auto &[Code, Width] : C.Codes)
            W.Put(Code, Width);
        // The expected length of 100 is above every result here, so it is the codes that end the
        // output and not the limit.
        EXPECT_EQ(LzwDecode(W.Done(), 100), C.Out);
    }
    EXPECT_EQ(LzwDecode(QByteArray(), 10), QByteArray());
    EXPECT_EQ(LzwDecode(LzwEncode("abc", true), 0), QByteArray());
}

TEST(TiffDecoders, PackBits)
{
    struct TCase {
        QByteArray In;
        int Expected;
        QByteArray Out;
    };
    // A header from 0 to 127 announces that many bytes plus one, and a negative header n repeats
    // the next byte 1 - n times: 0xFE is -2 and gives three. The literals are split after each
    // escape because a, b and c would be read as further hex digits. The explicit sizes keep the
    // zero bytes inside.
    const TCase Cases[] = {
        {QByteArray("\x02" "abc" "\xFE" "z", 6), 100, "abczzz"},
        {QByteArray("\x80\x00" "q", 3), 100, "q"},                 // -128 is skipped
        {QByteArray("\x05" "ab", 3), 100, "ab"},                    // literal run cut by the data
        {QByteArray("\x00" "a" "\xFD", 3), 100, "a"},               // a repeat without its byte
        {QByteArray("\x81" "x", 2), 5, "xxxxx"},                    // 128 repeats, stopped at 5
        {QByteArray("\x03" "abcd" "\x03" "efgh", 10), 6, "abcdef"}, // stopped at the expected length
        {QByteArray(), 10, ""},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Out.toStdString());
        EXPECT_EQ(PackBitsDecode(C.In, C.Expected), C.Out);
    }
}

TEST(TiffDecoders, Inflate)
{
    const QByteArray In = NoisyBytes(100000, 8, 3);
    // compressBound gives room for the worst case. compress2 then sets Size to the bytes really
    // used, and the buffer is cut to that.
    uLongf Size = compressBound(In.size());
    QByteArray Z(int(Size), '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(Z.data()), &Size, reinterpret_cast<const Bytef *>(In.constData()),
                        In.size(), 6),
              Z_OK);
    Z.truncate(int(Size));
    EXPECT_EQ(InflateBytes(Z, In.size()), In);
    // Reaching the expected length is a normal end, although the stream holds far more.
    EXPECT_EQ(InflateBytes(Z, 1000), In.left(1000));
    const QByteArray Short = InflateBytes(Z.left(Z.size() / 2), In.size());
    EXPECT_GT(Short.size(), 0);
    EXPECT_LT(Short.size(), In.size());
    EXPECT_EQ(Short, In.left(Short.size()));
    // A broken stream ends where the error is; a raw Deflate stream without the zlib header is
    // not this format.
    QByteArray Broken = Z;
    Broken[Broken.size() / 2] = char(Broken[Broken.size() / 2] ^ 0x55);
    // Flipped bits may still decode to something for a while before the error is noticed. So only
    // the length limit and the first 100 bytes, which lie well before the damage, are certain.
    const QByteArray Cut = InflateBytes(Broken, In.size());
    EXPECT_LE(Cut.size(), In.size());
    EXPECT_EQ(Cut.left(100), In.left(100));
    // Dropping the first two bytes removes the zlib header and leaves the raw Deflate data.
    EXPECT_EQ(InflateBytes(Z.mid(2), In.size()), QByteArray());
    EXPECT_EQ(InflateBytes("not zlib at all", 10), QByteArray());
}

namespace {


// Runs the GDAL and libtiff programs in a temporary folder of its own. GTEST_SKIP only leaves the
// function it stands in, so the helpers report failure by their result, keep the reason in FWhy,
// and each test body skips by itself.
class GeoTiffBlocks : public ::testing::Test {
protected:
    QTemporaryDir FDir;

    // Skips the test (with the reason) when a tool is missing.
    bool Tool(const QString &AProgram, const QStringList &AArgs)
    {
        QByteArray Out;
        QString Why;
        if (RunTool(AProgram, AArgs, Out, Why))
            return true;
        FWhy = Why;
        return false;
    }
    QString Gradient(const QString &AName, const QString &AKind, int AW, int AH, int AEpsg, double AUlx, double AUly,
                     double ARx, double ARy, const QStringList &AOptions = {})
    {
        // Gives the path of the new file, or an empty string when it could not be made, with the
        // reason in FWhy.
        const QString Path = FDir.filePath(AName);
        return MakeGradient(Path, AKind, AW, AH, AEpsg, AUlx, AUly, ARx, ARy, AOptions, FWhy) ? Path : QString();
    }
    QString FWhy;
};

// One colour of a pixel word: shift 0 is red, 8 is green and 16 is blue. The has-data flag is not
// part of any of them.
int Channel(uint32_t AWord, int AShift)
{
    return int((AWord >> AShift) & 0xFF);
}

}  // namespace

// Every codec and layout GDAL writes, decoded block by block, against the same file decoded by
// libtiff (tiffcp -c none) and read back uncompressed; level 0 also against the gradient itself.
TEST_F(GeoTiffBlocks, AgreeWithLibtiff)
{
    struct TCase {
        const char *Name;
        const char *Kind;
        int Epsg;
        QStringList Translate;  // gdal_translate creation options
        QStringList Overviews;  // gdaladdo arguments (after the file), empty for none
        int Tolerance;          // per channel against libtiff
    };
    // The block sizes are chosen to leave remainders. Strips of 37 rows end with 500 - 13 * 37 =
    // 19 rows, and tiles of 128 x 64 need 6 columns and 8 rows to cover 700 x 500, so the last
    // ones reach past the image.
    const TCase Cases[] = {
        {"raw_strips", "rgb", 32631, {}, {}, 0},
        {"lzw_tiles", "rgb", 32631, {"-co", "TILED=YES", "-co", "COMPRESS=LZW"}, {"2", "4"}, 0},
        {"lzw_pred2_strips", "rgb", 25832, {"-co", "COMPRESS=LZW", "-co", "PREDICTOR=2", "-co", "BLOCKYSIZE=37"}, {}, 0},
        {"deflate_pred2_tiles_bigtiff", "rgba", 28992,
         {"-co", "TILED=YES", "-co", "BLOCKXSIZE=128", "-co", "BLOCKYSIZE=64", "-co", "COMPRESS=DEFLATE", "-co",
          "PREDICTOR=2", "-co", "BIGTIFF=YES"},
         {"2"}, 0},
        {"packbits_grey", "grey", 4326, {"-co", "COMPRESS=PACKBITS"}, {}, 0},
        {"miniswhite", "grey", 4326, {"-co", "PHOTOMETRIC=MINISWHITE", "-co", "COMPRESS=LZW"}, {}, 0},
        {"palette", "palette", 3857, {"-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"}, {}, 0},
        {"nodata", "nodata", 32631, {"-co", "COMPRESS=LZW", "-co", "TILED=YES"}, {}, 0},
        {"jpeg_ycbcr", "rgb", 32631,
         {"-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR", "-co", "TILED=YES"},
         {"--config", "COMPRESS_OVERVIEW", "JPEG", "--config", "PHOTOMETRIC_OVERVIEW", "YCBCR", "2", "4"}, 2},
        {"jpeg_rgb_strips", "rgb", 28992, {"-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=RGB", "-co", "BLOCKYSIZE=40"}, {}, 2},
        // GDAL writes external overviews band by band unless told otherwise (such levels are refused).
        {"ovr_file", "rgb", 32631, {"-co", "COMPRESS=LZW"}, {"-ro", "--config", "INTERLEAVE_OVERVIEW", "PIXEL", "2", "4"}, 0},
    };
    const int W = 700, H = 500;
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Base = Gradient(QString(C.Name) + "_base.tif", C.Kind, W, H, C.Epsg, 600000, 5800000, 10, 10);
        // A missing tool skips the whole test, including the cases after this one.
        if (Base.isEmpty())
            GTEST_SKIP() << FWhy;
        const QString Path = FDir.filePath(QString(C.Name) + ".tif");
        const QString Plain = FDir.filePath(QString(C.Name) + "_plain.tif");
        if (!Tool("gdal_translate", QStringList{"-q"} + C.Translate + QStringList{Base, Path}))
            GTEST_SKIP() << FWhy;
        if (!C.Overviews.isEmpty() && !Tool("gdaladdo", QStringList{"-q"} + QStringList{Path} + C.Overviews))
            GTEST_SKIP() << FWhy;
        if (!Tool("tiffcp", {"-c", "none", Path, Plain}))
            GTEST_SKIP() << FWhy;
        // tiffcp copies the levels inside a file but knows nothing of the .ovr file beside it, so
        // that one is copied on its own.
        if (QFile::exists(Path + ".ovr") && !Tool("tiffcp", {"-c", "none", Path + ".ovr", Plain + ".ovr"}))
            GTEST_SKIP() << FWhy;

        QString Error;
        const auto Map = TGeoTiffMap::Create(Path, true, Error);
        ASSERT_NE(Map, nullptr) << Error;
        // tiffcp drops the GeoTIFF tags: the copies are read as overview files are, every IFD a
        // level, and their levels lined up widest first as the map's.
        const auto Ref = TGeoTiffMap::Create(Plain, false, Error);
        ASSERT_NE(Ref, nullptr) << Error;
        const auto RefOvr = QFile::exists(Plain + ".ovr") ? TGeoTiffMap::Create(Plain + ".ovr", false, Error) : nullptr;
        // Plain pointers into Ref and RefOvr, which own the maps and live until the end of the
        // case.
        std::vector<std::pair<TGeoTiffMap *, int>> RefLevels;
        for (int I = 0; I < int(Ref->Levels().size()); ++I)
            RefLevels.push_back({Ref.get(), I});
        for (int I = 0; RefOvr && I < int(RefOvr->Levels().size()); ++I)
            RefLevels.push_back({RefOvr.get(), I});
        // The levels of the two copies come one file after the other, but index Lv must mean the
        // same level on both sides. The sort is stable, so levels of equal width keep their order.
        std::stable_sort(RefLevels.begin(), RefLevels.end(), [](const auto &A, const auto &B) {
            return A.first->Levels()[A.second].Width > B.first->Levels()[B.second].Width;
        });
        // Has to stop the test on a mismatch, because the loop below indexes RefLevels with the
        // map's level numbers.
        ASSERT_EQ(Map->Levels().size(), RefLevels.size());
        for (int Lv = 0; Lv < int(Map->Levels().size()); ++Lv) {
            SCOPED_TRACE(Lv);
            TGeoTiffMap &R = *RefLevels[Lv].first;
            const int RLv = RefLevels[Lv].second;
            ASSERT_EQ(Map->LevelProblem(Lv), QString());
            ASSERT_EQ(R.LevelProblem(RLv), QString());
            ASSERT_EQ(R.Levels()[RLv].Width, Map->Levels()[Lv].Width);
            // Compression 1 is none: the reference pixels must not pass through the codec that is
            // being checked.
            ASSERT_EQ(R.Levels()[RLv].Compression, 1);
            const TGeoTiffLevel &L = Map->Levels()[Lv];
            // Bad counts the differing pixels, of which only the first three are reported. Data
            // counts the pixels with data.
            int64_t Bad = 0, Data = 0;
            for (int64_t Y = 0; Y < L.Height; ++Y)
                for (int64_t X = 0; X < L.Width; ++X) {
                    uint32_t A, B;
                    const bool HasA = Map->PixelAt(Lv, X, Y, A);
                    bool HasB = R.PixelAt(RLv, X, Y, B);
                    // The copy lost the no-data tag.
                    if (Map->HasNoData() && (B & 0xFFFFFF) == uint32_t(Map->NoData()) * 0x010101u)
                        HasB = false, B = 0;
                    // Without this count, two maps that both found no data anywhere would agree
                    // perfectly. More than half of the pixels must have data.
                    Data += HasA;
                    bool Same = HasA == HasB;
                    // The colours are compared even where neither side has data, so the word of an
                    // empty pixel has to be 0 in its colour bytes too.
                    for (int S = 0; Same && S < 24; S += 8)
                        Same = std::abs(Channel(A, S) - Channel(B, S)) <= C.Tolerance;
                    if (!Same && Bad++ < 3)
                        ADD_FAILURE() << "pixel " << X << "," << Y << ": " << std::hex << A << " vs " << B;
                }
            EXPECT_EQ(Bad, 0);
            EXPECT_GT(Data, L.Width * L.Height / 2);
        }

        // Level 0 against the gradient itself: colours, inversion, palette, alpha, no-data.
        int64_t Off = 0;
        // Steps of 7 and 5 visit a part of the pixels, spread over all blocks.
        for (int Y = 0; Y < H; Y += 7)
            for (int X = 0; X < W; X += 5) {
                // Red grows with X, green with Y and blue along the diagonal, each from 0 to 255.
                // At X = 350 red is 350 * 255 / 699 = 127.7, rounded to 128.
                const int R = int(std::nearbyint(X * 255.0 / (W - 1)));
                const int G = int(std::nearbyint(Y * 255.0 / (H - 1)));
                const int B = int(std::nearbyint((X + Y) * 255.0 / (W + H - 2)));
                // The special corner is 87 x 62 pixels, from 700 / 8 and 500 / 8 in whole numbers.
                const bool Corner = X < W / 8 && Y < H / 8;
                uint32_t Expect = uint32_t(R | G << 8 | B << 16) | GeoTiffHasData;
                // For the palette kind the red value is the index, and the expected colour is
                // computed from it: index 100 gives red 155, green 50 and blue 700 % 256 = 188.
                // For grey the value is repeated in all three bytes, counted from the other end
                // for miniswhite.
                const QString Kind = C.Kind;
                if (Kind == "grey")
                    Expect = (QString(C.Name) == "miniswhite" ? 255 - R : R) * 0x010101u | GeoTiffHasData;
                else if (Kind == "palette")
                    Expect = uint32_t((255 - R) | (R / 2) << 8 | ((R * 7) % 256) << 16) | GeoTiffHasData;
                else if (Kind == "nodata")
                    Expect = Corner ? 0 : Expect;  // (0, G, B) on the west edge keeps its data
                else if (Kind == "rgba" && Corner)
                    Expect = 0;
                uint32_t Got;
                // The result is not needed here, since the word carries the has-data flag itself.
                Map->PixelAt(0, X, Y, Got);
                bool Same = (Got & GeoTiffHasData) == (Expect & GeoTiffHasData);
                // JPEG files may be off by 12 here, against 2 in the comparison with libtiff,
                // because this difference includes the loss of the compression itself. All other
                // codecs have to match exactly.
                for (int S = 0; Same && S < 24; S += 8)
                    Same = std::abs(Channel(Got, S) - Channel(Expect, S)) <= (C.Tolerance ? 12 : 0);
                if (!Same && Off++ < 3)
                    ADD_FAILURE() << "gradient at " << X << "," << Y << ": " << std::hex << Got << " vs " << Expect;
            }
        EXPECT_EQ(Off, 0);

        // Native blocks as pictures, as the map tab draws a pyramid: no-data grey, else the colour.
        const TGeoTiffLevel &L0 = Map->Levels()[0];
        // The last tile in both directions is the interesting one, as it may reach past the right
        // and lower edge of the image.
        const auto Tile = Map->LoadTile(0, L0.TilesAcross - 1, L0.TilesDown - 1);
        ASSERT_NE(Tile, nullptr);
        EXPECT_EQ(Tile->Width, L0.TileW);
        // The tile's first pixel within the level. With 3 x 2 tiles of 256 pixels that is 512,
        // 256.
        const int64_t X0 = int64_t(L0.TilesAcross - 1) * L0.TileW, Y0 = int64_t(L0.TilesDown - 1) * L0.TileH;
        // Both bounds are needed: the tile's own size, as a last strip may be shorter, and the
        // level's size, as the padding beyond it has no pixel to compare with.
        for (int Y = 0; Y < Tile->Height && Y0 + Y < L0.Height; Y += 3)
            for (int X = 0; X < Tile->Width && X0 + X < L0.Width; X += 3) {
                uint32_t Word;
                const TColor Want = Map->PixelAt(0, X0 + X, Y0 + Y, Word) ? TColor(Word & 0xFFFFFF) : MapNoDataColor;
                if (L0.Compression == 7)
                    EXPECT_NEAR(Tile->Pixel(X, Y) & 0xFF, Want & 0xFF, 2);
                else
                    ASSERT_EQ(Tile->Pixel(X, Y), Want) << X << "," << Y;
            }
        // A column one past the last gives no picture, and neither does a level one past the last
        // further down.
        EXPECT_EQ(Map->LoadTile(0, L0.TilesAcross, 0), nullptr);
        if (L0.Compression == 7) {
            // A JPEG whose own size is not its block's is a failed block.
            QFile F(Path);
            ASSERT_TRUE(F.open(QIODevice::ReadOnly));
            // Reads the compressed bytes of the first block straight from the file, to hand them
            // to the decoder with sizes that are wrong.
            F.seek(L0.TileOffsets[0]);
            const QByteArray Block = F.read(L0.TileCounts[0]);
            // The level's own tables come first, and the tables of the file are used when it has
            // none.
            const QByteArray &Tables = L0.JpegTables.isEmpty() ? Map->JpegTables() : L0.JpegTables;
            // The right size has to work first. Otherwise the refusals below could have any other
            // cause.
            EXPECT_NE(TGeoTiffMap::DecodeJpeg(Block, Tables, L0.Photometric, L0.TileW, L0.TileH), nullptr);
            EXPECT_EQ(TGeoTiffMap::DecodeJpeg(Block, Tables, L0.Photometric, L0.TileW / 2, L0.TileH), nullptr);
            EXPECT_EQ(TGeoTiffMap::DecodeJpeg(Block, Tables, L0.Photometric, L0.TileW, L0.TileH + 1), nullptr);
            EXPECT_EQ(TGeoTiffMap::DecodeJpeg(Block.left(Block.size() / 3), QByteArray(), L0.Photometric, L0.TileW,
                                              L0.TileH),
                      nullptr);
        }
        EXPECT_EQ(Map->LoadTile(int(Map->Levels().size()), 0, 0), nullptr);
    }
}

namespace {

// A georeferenced 8-bit level of one block row, blocks of ATile x ARows, the given samples and
// tags; the blocks' bytes at the start of the payload, one after the other.
QString WriteLevel(QTemporaryDir &ADir, const QString &AName, int AWidth, int AHeight, int ATileW, int ATileH,
                   int ASamples, const std::vector<QByteArray> &ABlocks, const TIfd &AExtra, bool AStripped = false)
{
    TTiffWriter W(true, false);
    QByteArray Payload;
    std::vector<uint64_t> Offsets, Counts;
    for (const QByteArray &B : ABlocks) {
        // Offsets count from the start of the file, where the payload begins at byte 16. With
        // blocks of 256 bytes they are 16, 272, 528 and so on.
        Offsets.push_back(16 + Payload.size());
        Counts.push_back(B.size());
        Payload += B;
    }
    // The tags that each case needs: the size, 8 bits for every sample, the number of samples, the
    // pixel scale of 1, the tie point at 500000, 5800000 and the geo keys naming EPSG 32631.
    // Compression and photometric are left out unless AExtra brings them, and a missing
    // compression tag means uncompressed.
    TIfd Ifd = {{256, 4, {uint64_t(AWidth)}},
                {257, 4, {uint64_t(AHeight)}},
                {258, 3, std::vector<uint64_t>(ASamples, 8)},
                {277, 3, {uint64_t(ASamples)}},
                {33550, 12, {}, W.Doubles({1, 1, 0})},
                {33922, 12, {}, W.Doubles({0, 0, 0, 500000, 5800000, 0})},
                {34735, 3, {1, 1, 0, 1, 3072, 0, 1, 32631}}};
    // Strips and tiles use different tags for the same three things: 273, 278 and 279 hold
    // offsets, rows per strip and byte counts, while tiles need 322 to 325, with a width as well.
    if (AStripped) {
        Ifd.push_back({273, 4, Offsets});
        Ifd.push_back({278, 4, {uint64_t(ATileH)}});
        Ifd.push_back({279, 4, Counts});
    } else {
        Ifd.push_back({322, 4, {uint64_t(ATileW)}});
        Ifd.push_back({323, 4, {uint64_t(ATileH)}});
        Ifd.push_back({324, 4, Offsets});
        Ifd.push_back({325, 4, Counts});
    }
    for (const TTag &T : AExtra)
        Ifd.push_back(T);
    // TIFF wants the entries of a directory in ascending tag order, and the tags of AExtra, such
    // as 259 or 262, belong between those above.
    std::sort(Ifd.begin(), Ifd.end(), [](const TTag &A, const TTag &B) { return A.Tag < B.Tag; });
    const QString Path = ADir.filePath(AName);
    QFile F(Path);
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded here and the path is returned all the same. The file is closed when F goes out of
    // scope, before the caller opens it.
    EXPECT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(W.Build(Payload, {Ifd}));
    return Path;
}

// Opens a file that is expected to work. On failure it records the reason and passes the null
// pointer on, as a function with a result cannot use ASSERT_NE.
std::unique_ptr<TGeoTiffMap> OpenMap(const QString &APath)
{
    QString Error;
    auto Map = TGeoTiffMap::Create(APath, true, Error);
    EXPECT_NE(Map, nullptr) << Error;
    return Map;
}

}  // namespace

// One-sample and multi-sample layouts: grey and its inversion, alpha, no-data on all three
// colours only, a block whose LZW data ends early, the short last strip.
TEST(GeoTiffPixels, SampleLayouts)
{
    QTemporaryDir Dir;
    // The samples 0, 16, 240 and 255: both ends of the range, and two inner values that are not
    // mirror images by accident of rounding, since 255 - 16 is 239 (0xEF).
    const QByteArray Grey("\x00\x10\xF0\xFF", 4);
    struct TGreyCase {
        const char *What;
        TIfd Tags;
        std::vector<uint32_t> Words;
    };
    const TGreyCase GreyCases[] = {
        {"WhiteIsZero", {{262, 3, {0}}}, {0xFFFFFF, 0xEFEFEF, 0x0F0F0F, 0}},
        {"BlackIsZero", {{262, 3, {1}}}, {0, 0x101010, 0xF0F0F0, 0xFFFFFF}},
        {"no photometric", {}, {0, 0x101010, 0xF0F0F0, 0xFFFFFF}},
        {"no-data 16", {{42113, 2, {}, QByteArray("16\0", 3)}}, {0, 0, 0xF0F0F0, 0xFFFFFF}},
    };
    for (const TGreyCase &C : GreyCases) {
        SCOPED_TRACE(C.What);
        // One tile of 16 x 16 samples takes 256 bytes: the 4 pixels of the image and 252 bytes of
        // padding to their right and below.
        const auto Map = OpenMap(WriteLevel(Dir, "g.tif", 4, 1, 16, 16, 1, {Grey + QByteArray(252, '\0')}, C.Tags));
        ASSERT_NE(Map, nullptr);
        ASSERT_EQ(Map->LevelProblem(0), QString());
        for (int X = 0; X < 4; ++X) {
            uint32_t Word;
            const bool Has = Map->PixelAt(0, X, 0, Word);
            // The second pixel is 0x10, which is the 16 of the no-data tag.
            const bool NoData = QString(C.What) == "no-data 16" && X == 1;
            EXPECT_EQ(Has, !NoData) << X;
            if (!NoData) {
                EXPECT_EQ(Word, C.Words[X] | GeoTiffHasData) << X;
            }
        }
    }

    // RGBA: alpha 0 is no data. RGB with no-data 0: only all three at 0.
    {
        // Colour and alpha are set against each other: the same colour with alpha 255 and 0, black
        // that is almost transparent but has data, and a blue pixel that has none because its
        // alpha is 0.
        const QByteArray Px("\x01\x02\x03\xFF" "\x01\x02\x03\x00" "\x00\x00\x00\x01" "\x00\x00\x05\x00", 16);
        const auto Map = OpenMap(WriteLevel(Dir, "a.tif", 4, 1, 16, 16, 4, {Px + QByteArray(16 * 16 * 4 - 16, '\0')},
                                            {{262, 3, {2}}, {338, 3, {2}}}));
        uint32_t Word;
        EXPECT_TRUE(Map->PixelAt(0, 0, 0, Word));
        // Red is the lowest byte of the word, so the samples 1, 2, 3 read as 0x030201.
        EXPECT_EQ(Word, 0x030201u | GeoTiffHasData);
        EXPECT_FALSE(Map->PixelAt(0, 1, 0, Word));
        EXPECT_TRUE(Map->PixelAt(0, 2, 0, Word));
        EXPECT_FALSE(Map->PixelAt(0, 3, 0, Word));
    }
    {
        // After the black pixel, each of the others has just one sample that is not 0, so a test
        // of fewer than three colours would lose one of them. The blanks around the 0 in the tag
        // must not matter.
        const QByteArray Px("\x00\x00\x00" "\x00\x00\x07" "\x00\x07\x00" "\x07\x00\x00", 12);
        const auto Map = OpenMap(WriteLevel(Dir, "n.tif", 4, 1, 16, 16, 3, {Px + QByteArray(16 * 16 * 3 - 12, '\0')},
                                            {{262, 3, {2}}, {42113, 2, {}, QByteArray(" 0 \0", 4)}}));
        uint32_t Word;
        EXPECT_FALSE(Map->PixelAt(0, 0, 0, Word));
        EXPECT_EQ(Word, 0u);
        for (int X = 1; X < 4; ++X)
            EXPECT_TRUE(Map->PixelAt(0, X, 0, Word)) << X;
    }

    // LZW that ends early: the pixels it has, then no data (not black).
    {
        // The values run from 1 to 200 and never reach 0, so a 0 in the decoded block can only be
        // a pixel that the data did not reach.
        QByteArray Img(32 * 32, '\0');
        for (int I = 0; I < Img.size(); ++I)
            Img[I] = char(1 + I % 200);
        const QByteArray Coded = LzwEncode(Img, true);
        const auto Map =
            OpenMap(WriteLevel(Dir, "l.tif", 32, 32, 32, 32, 1, {Coded.left(Coded.size() / 3)}, {{259, 3, {5}}}));
        uint32_t Word;
        ASSERT_TRUE(Map->PixelAt(0, 0, 0, Word));
        EXPECT_EQ(Word, 0x010101u | GeoTiffHasData);
        EXPECT_FALSE(Map->PixelAt(0, 31, 31, Word));
        EXPECT_EQ(Word, 0u);
        const TGeoTiffBlock B = Map->LoadBlock(0, 0);
        // A block cut short keeps its full size of 1024 words. The missing part is filled with 0
        // and not left off.
        ASSERT_EQ(B.Pix.size(), 32u * 32u);
        const auto Last = std::find(B.Pix.begin(), B.Pix.end(), 0u);
        ASSERT_NE(Last, B.Pix.end());
        // More than one row must have been decoded, and behind the first empty word no further
        // data may follow.
        EXPECT_GT(Last - B.Pix.begin(), 32);
        EXPECT_TRUE(std::all_of(Last, B.Pix.end(), [](uint32_t W) { return W == 0; }));
    }

    // Strips of 8 rows over 20 rows, LZW: the last block has 4 rows.
    {
        std::vector<QByteArray> Strips;
        // The strips have 8, 8 and 20 - 16 = 4 rows of 5 pixels, that is 40, 40 and 20 bytes. Each
        // is filled with its own value, 50 to 52, so a pixel tells which strip it came from.
        for (int S = 0; S < 3; ++S)
            Strips.push_back(LzwEncode(QByteArray(5 * std::min(8, 20 - 8 * S), char(50 + S)), true));
        const auto Map = OpenMap(WriteLevel(Dir, "s.tif", 5, 20, 5, 8, 1, Strips, {{259, 3, {5}}}, true));
        EXPECT_EQ(Map->LevelProblem(0), QString());
        const TGeoTiffBlock B = Map->LoadBlock(0, 2);
        EXPECT_EQ(B.W, 5);
        EXPECT_EQ(B.H, 4);
        uint32_t Word;
        EXPECT_TRUE(Map->PixelAt(0, 4, 19, Word));
        EXPECT_EQ(Word, 52u * 0x010101u | GeoTiffHasData);
        // Row 20 lies below the image although a full strip would include it, and strip 3 does not
        // exist at all.
        EXPECT_FALSE(Map->PixelAt(0, 4, 20, Word));
        EXPECT_TRUE(Map->LoadBlock(0, 3).Pix.empty());
    }
}

// The cache keeps at most 64 blocks, evicts the least recently used, and admits one block of the
// whole pixel budget into an empty cache, which the next block then evicts.
TEST(GeoTiffPixels, BlockCache)
{
    QTemporaryDir Dir;
    {
        std::vector<QByteArray> Blocks;
        for (int I = 0; I < 65; ++I)
            Blocks.push_back(QByteArray(16 * 16, char(I + 1)));
        const auto Map = OpenMap(WriteLevel(Dir, "c.tif", 65 * 16, 16, 16, 16, 1, Blocks, {}));
        uint32_t Word;
        for (int I = 0; I < 64; ++I)
            ASSERT_TRUE(Map->PixelAt(0, I * 16 + 3, 5, Word));
        EXPECT_EQ(Map->CacheCount(), 64);
        // 64 blocks of 16 x 16 pixels make 16384 pixels, so here it is the number of blocks that
        // fills the cache and not the pixel budget.
        EXPECT_EQ(Map->CachePixels(), 64 * 256);
        ASSERT_TRUE(Map->PixelAt(0, 0, 0, Word));  // block 0 becomes the most recent
        // The 65th block needs room. Block 0 has just been read again, which leaves block 1 as the
        // one unused for the longest time.
        ASSERT_TRUE(Map->PixelAt(0, 64 * 16, 0, Word));
        EXPECT_EQ(Word, 65u * 0x010101u | GeoTiffHasData);
        EXPECT_EQ(Map->CacheCount(), 64);
        EXPECT_TRUE(Map->IsCached(0, 0));
        EXPECT_FALSE(Map->IsCached(0, 1));
        EXPECT_TRUE(Map->IsCached(0, 64));
        // Every block still reads right after the evictions.
        for (int I = 0; I < 65; ++I) {
            // Goes through more blocks than the cache holds, so evicted ones are loaded again. A
            // block kept under the wrong key would show another block's value.
            ASSERT_TRUE(Map->PixelAt(0, I * 16 + 15, 15, Word));
            EXPECT_EQ(Word, uint32_t(I + 1) * 0x010101u | GeoTiffHasData);
        }
    }
    {
        // Two tiles of 8192 x 4096 pixels (the whole budget each), Deflate.
        const QByteArray Zeros(8192 * 4096, '\x20');
        // The samples are 0x20 in spite of the name. The same compressed data serves for both
        // tiles, as only the cache is of interest.
        uLongf Size = compressBound(Zeros.size());
        QByteArray Z(int(Size), '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(Z.data()), &Size,
                            reinterpret_cast<const Bytef *>(Zeros.constData()), Zeros.size(), 1),
                  Z_OK);
        Z.truncate(int(Size));
        const auto Map = OpenMap(WriteLevel(Dir, "big.tif", 16384, 4096, 8192, 4096, 1, {Z, Z}, {{259, 3, {8}}}));
        ASSERT_EQ(Map->LevelProblem(0), QString());
        uint32_t Word;
        ASSERT_TRUE(Map->PixelAt(0, 10, 10, Word));
        EXPECT_EQ(Map->CacheCount(), 1);
        // 8192 * 4096 pixels are exactly the budget, so the limit itself must still be allowed.
        EXPECT_EQ(Map->CachePixels(), GeoTiffCachePixelBudget);
        // X = 8200 lies beyond the first tile's 8192 columns, so this read loads block 1, and the
        // two cannot be in the cache together.
        ASSERT_TRUE(Map->PixelAt(0, 8200, 4000, Word));
        EXPECT_EQ(Map->CacheCount(), 1);
        EXPECT_FALSE(Map->IsCached(0, 0));
        EXPECT_TRUE(Map->IsCached(0, 1));
    }
}

// Nearest and bilinear sampling; at the edge bilinear falls back to the nearest pixel.
TEST(GeoTiffPixels, Sampling)
{
    QTemporaryDir Dir;
    // 4 x 2 grey: 0 40 80 120 / 100 140 180 220
    const QByteArray Px("\x00\x28\x50\x78\x64\x8C\xB4\xDC", 8);
    // The tile is 16 pixels wide, so the second image row starts at byte 16 and not right behind
    // the four pixels of the first.
    QByteArray Tile(16 * 16, '\0');
    Tile.replace(0, 4, Px.left(4));
    Tile.replace(16, 4, Px.mid(4));
    const auto Map = OpenMap(WriteLevel(Dir, "b.tif", 4, 2, 16, 16, 1, {Tile}, {}));
    struct TCase {
        double X, Y;
        bool Bilinear;
        bool Ok;
        int Grey;
    };
    // Pixel centres lie at .5. At 0.2, 0.2 the four pixels would start at column -1, and at 3.9,
    // 1.9 they would include column 4, so both take the nearest pixel. X = 4.0 equals the width
    // and is already outside, and a coordinate that is not a number has to fail as well.
    const TCase Cases[] = {
        {1.5, 0.5, false, true, 40},
        {1.99, 1.99, false, true, 140},
        {1.5, 0.5, true, true, 40},    // a pixel centre
        {2.0, 1.0, true, true, 110},   // the middle of four: (40 + 80 + 140 + 180) / 4
        {1.75, 1.0, true, true, 100},  // halfway between 50 (of 40, 80) and 150 (of 140, 180)
        {0.2, 0.2, true, true, 0},     // the edge: nearest
        {3.9, 1.9, true, true, 220},
        {4.0, 0.0, true, false, 0},
        {-0.01, 0.0, false, false, 0},
        {std::nan(""), 0.0, false, false, 0},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.X << "," << C.Y << " bilinear " << C.Bilinear);
        TColor Rgb = 0;
        const bool Ok = Map->SampleLevel(0, C.X, C.Y, C.Bilinear, Rgb);
        EXPECT_EQ(Ok, C.Ok);
        if (!Ok) {
            // A failed sample still sets the colour, so a caller that draws without looking at the
            // result gets the no-data colour.
            EXPECT_EQ(Rgb, MapNoDataColor);
            continue;
        }
        EXPECT_EQ(Rgb & 0xFF, C.Grey);
        EXPECT_EQ(Rgb, (Rgb & 0xFF) * 0x010101);
    }
    TColor Rgb;
    // The file has level 0 only.
    EXPECT_FALSE(Map->SampleLevel(1, 0, 0, false, Rgb));
}

// TIFF JPEG blocks are abbreviated streams: an overview IFD without JPEGTables of its own
// decodes with the first tables of the file, and without any tables it is a failed block.
TEST_F(GeoTiffBlocks, JpegTablesOfTheFirstIfd)
{
    // With 512 x 512 pixels the overview at factor 2 is 256 x 256, a single tile, which can be
    // moved into a new file as it is.
    const QString Base = Gradient("j_base.tif", "rgb", 512, 512, 32631, 600000, 5800000, 10, 10);
    if (Base.isEmpty())
        GTEST_SKIP() << FWhy;
    const QString Path = FDir.filePath("j.tif");
    if (!Tool("gdal_translate", {"-q", "-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR", "-co", "TILED=YES", Base, Path}) ||
        !Tool("gdaladdo", {"-q", "--config", "COMPRESS_OVERVIEW", "JPEG", "--config", "PHOTOMETRIC_OVERVIEW", "YCBCR",
                           Path, "2"}))
        GTEST_SKIP() << FWhy;
    QString Error;
    const auto Gdal = TGeoTiffMap::Create(Path, true, Error);
    ASSERT_NE(Gdal, nullptr) << Error;
    ASSERT_EQ(Gdal->Levels().size(), 2u);
    const TGeoTiffLevel &L0 = Gdal->Levels()[0], &L1 = Gdal->Levels()[1];
    ASSERT_FALSE(L0.JpegTables.isEmpty());
    ASSERT_EQ(L1.TileOffsets.size(), 1u);
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    F.seek(L0.TileOffsets[0]);
    // The compressed tiles are taken over byte by byte. They still lack their tables, which GDAL
    // keeps in a tag of the directory.
    const QByteArray Block0 = F.read(L0.TileCounts[0]);
    F.seek(L1.TileOffsets[0]);
    const QByteArray Block1 = F.read(L1.TileCounts[0]);

    // Two levels of one 256 x 256 tile each; the tables only in the first IFD (or nowhere).
    for (const bool WithTables : {true, false}) {
        SCOPED_TRACE(WithTables);
        TTiffWriter W(true, false);
        // Describes a level of one 256 x 256 tile with three samples, JPEG compression (7) and
        // YCbCr colours (6). ASubfile is 0 for the full image and 1 for a reduced one.
        auto Level = [&](uint64_t ASubfile, uint64_t AOffset, uint64_t ACount) {
            TIfd I = {{254, 4, {ASubfile}}, {256, 4, {256}},     {257, 4, {256}},     {258, 3, {8, 8, 8}},
                      {259, 3, {7}},        {262, 3, {6}},       {277, 3, {3}},       {322, 3, {256}},
                      {323, 3, {256}},      {324, 4, {AOffset}}, {325, 4, {ACount}}};
            return I;
        };
        TIfd First = Level(0, 16, uint64_t(Block0.size()));
        // The tags added from here on, 347, 33550, 33922 and 34735, come after the 325 of Level,
        // so the directory stays in ascending order without sorting.
        if (WithTables)
            First.push_back({347, 7, {}, L0.JpegTables});
        First.push_back({33550, 12, {}, W.Doubles({10, 10, 0})});
        First.push_back({33922, 12, {}, W.Doubles({0, 0, 0, 600000, 5800000, 0})});
        First.push_back({34735, 3, {1, 1, 0, 1, 3072, 0, 1, 32631}});
        // The second tile follows directly on the first in the payload, which starts at byte 16 of
        // the file.
        const TIfd Second = Level(1, 16 + uint64_t(Block0.size()), uint64_t(Block1.size()));
        const QString Made = FDir.filePath("tables.tif");
        // Both rounds use the same file name, so the file has to be emptied first.
        QFile Out(Made);
        ASSERT_TRUE(Out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Out.write(W.Build(Block0 + Block1, {First, Second}));
        Out.close();
        const auto Map = TGeoTiffMap::Create(Made, true, Error);
        ASSERT_NE(Map, nullptr) << Error;
        ASSERT_EQ(Map->Levels().size(), 2u);
        // Makes sure that the fallback is really needed: the second directory has no tables of its
        // own.
        ASSERT_TRUE(Map->Levels()[1].JpegTables.isEmpty());
        const TGeoTiffBlock Mine = Map->LoadBlock(1, 0);
        if (!WithTables) {
            EXPECT_TRUE(Mine.Pix.empty());
            EXPECT_EQ(Map->LoadTile(1, 0, 0), nullptr);
            continue;
        }
        const TGeoTiffBlock Theirs = Gdal->LoadBlock(1, 0);
        ASSERT_EQ(Mine.W, 256);
        ASSERT_EQ(Mine.H, 256);
        ASSERT_FALSE(Theirs.Pix.empty());
        // Both files hold the same compressed tile, so with the right tables the pixels must be
        // identical, without the tolerance used against libtiff.
        EXPECT_EQ(Mine.Pix, Theirs.Pix);
        EXPECT_NE(Map->LoadTile(1, 0, 0), nullptr);
    }
}

namespace {

// TIFF LZW decoded string by string through the prefix chain: each entry keeps its prefix
// entry, its first and last byte and its length. The reference the decoder is held to.
QByteArray ReferenceLzw(const QByteArray &AData, int64_t AExpected)
{
    if (AExpected <= 0)
        return QByteArray();
    QByteArray Out(AExpected, '\0');
    const auto *In = reinterpret_cast<const uint8_t *>(AData.constData());
    const int64_t InBits = int64_t(AData.size()) * 8;
    struct TEntry {
        int Prefix;
        uint8_t First, Last;
        int Len;
    };
    std::vector<TEntry> Table(4096);
    // Single bytes are strings of length 1. Entries 256 and 257 stay unused, as these codes are
    // handled before the table is read.
    for (int I = 0; I < 256; ++I)
        Table[I] = {0, uint8_t(I), uint8_t(I), 1};
    // Prev is the code before this one, or -1 at the start and after Clear, when there is nothing
    // yet to build an entry from.
    int Width = 9, Next = 258, Prev = -1;
    int64_t BitPos = 0, Pos = 0;
    // Ends at the expected length or when fewer bits are left than one whole code needs, so a code
    // cut off by the end of the data is dropped.
    while (Pos < AExpected && InBits - BitPos >= Width) {
        int Code = 0;
        for (int I = 0; I < Width; ++I, ++BitPos)
            Code = Code << 1 | ((In[BitPos >> 3] >> (7 - (BitPos & 7))) & 1);
        if (Code == 256) {
            Width = 9;
            Next = 258;
            Prev = -1;
            continue;
        }
        if (Code == 257)
            break;
        // The first code has to be a plain byte, since no other string exists yet.
        if (Prev < 0) {
            if (Code > 255)
                break;
        } else {
            if (Code > Next)
                break;
            if (Next < 4096) {
                // A code equal to Next names the entry that this very step defines: it is the
                // previous string plus its own first byte, so that byte is known in advance. After
                // "AB", such a code means "ABA".
                const uint8_t Tail = Code == Next ? Table[Prev].First : Table[Code].First;
                Table[Next] = {Prev, Table[Prev].First, Tail, Table[Prev].Len + 1};
                // Widens one entry earlier than the encoder does, at 511 instead of 512, because
                // the decoder's table is always one entry behind.
                if (++Next == (1 << Width) - 1 && Width < 12)
                    ++Width;
            }
        }
        int C = Code;
        // The prefix chain gives the string from its last byte to its first, so it is written
        // backwards. Bytes past the expected length are walked over but not stored: at Pos 98 with
        // 5 bytes and a limit of 100, only two are written.
        for (int64_t I = Pos + Table[Code].Len - 1; I >= Pos; --I, C = Table[C].Prefix)
            if (I < AExpected)
                Out[qsizetype(I)] = char(Table[C].Last);
        Pos += Table[Code].Len;
        Prev = Code;
    }
    // Pos may have gone past the limit with the last string, to 103 in that example, so the
    // smaller of the two counts.
    Out.truncate(std::min(Pos, AExpected));
    return Out;
}

// zlib's inflate streamed into the expected length: the bytes up to where the data breaks.
QByteArray ReferenceInflate(const QByteArray &AData, int64_t AExpected)
{
    if (AExpected <= 0)
        return QByteArray();
    QByteArray Out(AExpected, '\0');
    // The zeroed structure makes zlib use its own memory functions.
    z_stream Z {};
    inflateInit(&Z);
    Z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AData.constData()));
    Z.avail_in = uInt(AData.size());
    Z.next_out = reinterpret_cast<Bytef *>(Out.data());
    Z.avail_out = uInt(AExpected);
    // inflate does the work in the condition. The loop ends when either buffer is used up, at the
    // end of the stream or at an error, and the bytes written before an error stay in Out.
    while (Z.avail_out > 0 && Z.avail_in > 0 && inflate(&Z, Z_NO_FLUSH) == Z_OK) {
    }
    // avail_out is the room left over, so the difference is the number of bytes really decoded.
    Out.truncate(AExpected - Z.avail_out);
    inflateEnd(&Z);
    return Out;
}

// A zlib stream at the given level, the counterpart of InflateBytes. The buffer has the worst-case
// size and is cut to the size that compress2 reports.
QByteArray Deflated(const QByteArray &AIn, int ALevel)
{
    uLongf Size = compressBound(AIn.size());
    QByteArray Z(int(Size), '\0');
    compress2(reinterpret_cast<Bytef *>(Z.data()), &Size, reinterpret_cast<const Bytef *>(AIn.constData()), AIn.size(),
              ALevel);
    Z.truncate(int(Size));
    return Z;
}

}  // namespace

// The decoders against the reference decoders, byte for byte, on sound streams and on the same
// streams cut short, with bits flipped, with bytes after them and with random bytes, at expected
// lengths around the real one (the fast copies of a decoder meet the end of the output there).
TEST(TiffDecoders, AgreeWithReferenceDecoders)
{
    QByteArray Gradient;
    // A sawtooth that climbs from 0 to 255 over 300 bytes and starts again, so long stretches
    // repeat at a fixed distance.
    for (int I = 0; I < 30000; ++I)
        Gradient += char((I % 300) * 255 / 299);
    const QByteArray Texts[] = {NoisyBytes(20000, 256, 11), NoisyBytes(40000, 3, 12), QByteArray(50000, 'q'),
                                Gradient, QByteArray("ab")};
    std::mt19937 Rng(7);
    int Checked = 0;
    for (const QByteArray &In : Texts) {
        for (const bool Lzw : {true, false}) {
            for (const bool Variant : {true, false}) {
                // LZW with and without Clear at a full table; Deflate at two levels.
                const QByteArray Coded = Lzw ? LzwEncode(In, Variant) : Deflated(In, Variant ? 9 : 1);
                // The sound stream, two cuts, one with 50 bytes behind its end, and one of random
                // bytes. The text "ab" codes to a few bytes only, which is why the shorter cut is
                // kept from going below 0.
                std::vector<QByteArray> Streams = {Coded, Coded.left(Coded.size() / 2),
                                                   Coded.left(std::max<qsizetype>(Coded.size() - 3, 0)),
                                                   Coded + NoisyBytes(50, 256, 13), NoisyBytes(Coded.size(), 256, 14)};
                for (int K = 0; K < 6; ++K) {
                    QByteArray Flipped = Coded;
                    // Each damaged stream has exactly one bit flipped. The fixed seed puts the
                    // damage in the same places on every run.
                    const qsizetype At = qsizetype(Rng() % uint32_t(Coded.size()));
                    Flipped[At] = char(Flipped[At] ^ (1 << (Rng() % 8)));
                    Streams.push_back(Flipped);
                }
                const int64_t N = In.size();
                // With "ab" as input N - 7 is -5, so a negative length has to give an empty result
                // as well.
                for (const QByteArray &S : Streams)
                    for (const int64_t Expected : {N, N - 1, N - 7, N + 1, N + 100, N / 2, int64_t(9)}) {
                        SCOPED_TRACE(testing::Message() << (Lzw ? "LZW " : "Deflate ") << N << " bytes, stream of "
                                                        << S.size() << ", expected " << Expected);
                        if (Lzw)
                            ASSERT_EQ(LzwDecode(S, Expected), ReferenceLzw(S, Expected));
                        else
                            ASSERT_EQ(InflateBytes(S, Expected), ReferenceInflate(S, Expected));
                        ++Checked;
                    }
            }
        }
    }
    // The full count is 5 texts x 4 codings x 11 streams x 7 lengths = 1540. The bound guards
    // against loops that silently check little or nothing.
    EXPECT_GT(Checked, 500);
}

// JPEG blocks go straight into pixel words (RGBX) and pictures (BGR): both agree exactly with
// the RGB decoding turned into words as for any RGB samples, no-data colour included.
TEST_F(GeoTiffBlocks, JpegLayoutsAgreeWithRgb)
{
    const QString Base = Gradient("jl_base.tif", "rgb", 300, 200, 32631, 600000, 5800000, 10, 10);
    if (Base.isEmpty())
        GTEST_SKIP() << FWhy;
    const QString Path = FDir.filePath("jl.tif");
    // Black as the no-data value: JPEG's noise leaves some pixels of the dark corner at 0, 0, 0.
    if (!Tool("gdal_translate", {"-q", "-a_nodata", "0", "-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR", "-co",
                                 "TILED=YES", "-co", "BLOCKXSIZE=128", "-co", "BLOCKYSIZE=64", Base, Path}))
        GTEST_SKIP() << FWhy;
    QString Error;
    const auto Map = TGeoTiffMap::Create(Path, true, Error);
    ASSERT_NE(Map, nullptr) << Error;
    // The comparison below treats black as no data, which only holds if the map has read that
    // value from the file.
    ASSERT_TRUE(Map->HasNoData());
    const TGeoTiffLevel &L = Map->Levels()[0];
    ASSERT_EQ(L.Compression, 7);
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    int64_t NoData = 0;
    for (int Row = 0; Row < L.TilesDown; ++Row)
        for (int Col = 0; Col < L.TilesAcross; ++Col) {
            SCOPED_TRACE(testing::Message() << "block " << Col << "," << Row);
            // Blocks are numbered row by row: with 3 tiles across, column 1 of row 2 is block 7.
            const int64_t Index = Col + int64_t(Row) * L.TilesAcross;
            F.seek(L.TileOffsets[Index]);
            const QByteArray Raw = F.read(L.TileCounts[Index]);
            int W, H;
            std::vector<uint8_t> Rgb;
            // Gives three bytes per pixel in the order red, green, blue. The same raw block is
            // then read through LoadBlock and LoadTile.
            ASSERT_TRUE(DecodeJpegRgb(Raw, L.JpegTables, L.Photometric, L.TileW, L.TileH, L.TileH, W, H, Rgb));
            const TGeoTiffBlock Block = Map->LoadBlock(0, Index);
            const auto Picture = Map->LoadTile(0, Col, Row);
            ASSERT_NE(Picture, nullptr);
            ASSERT_EQ(Block.W, W);
            ASSERT_EQ(Block.H, H);
            // The whole tile is compared, including the padding beyond the image: 3 x 4 tiles of
            // 128 x 64 cover more than 300 x 200 pixels.
            ASSERT_EQ(Block.Pix.size(), std::size_t(W) * H);
            ASSERT_EQ(Picture->Bytes.size(), Rgb.size());
            for (std::size_t K = 0; K < Block.Pix.size(); ++K) {
                const uint8_t *P = Rgb.data() + K * 3;
                const uint32_t Colour = P[0] | P[1] << 8 | P[2] << 16;
                const bool Blank = P[0] == 0 && P[1] == 0 && P[2] == 0;
                NoData += Blank;
                // A pixel with no data is the word 0, without the flag. Any other pixel keeps its
                // colour and has the flag set.
                ASSERT_EQ(Block.Pix[K], Blank ? 0 : Colour | GeoTiffHasData) << K;
                const uint8_t *Q = Picture->Bytes.data() + K * 3;
                // The picture has the same three bytes with red and blue exchanged, and black
                // pixels are no exception here.
                ASSERT_TRUE(Q[0] == P[2] && Q[1] == P[1] && Q[2] == P[0]) << K;
            }
        }
    // Without a single black pixel the no-data branch above would never have been tried.
    EXPECT_GT(NoData, 0);
}

// Sampling reads the four pixels of a bilinear sample from one block at once where it can: the
// same colours as four single-pixel reads, across block edges, the short last strip, alpha holes
// and the image's edges, nearest and bilinear.
TEST_F(GeoTiffBlocks, SamplingAgreesWithPixels)
{
    struct TCase {
        const char *Name;
        const char *Kind;
        QStringList Translate;
    };
    // The 150 x 101 image needs 5 x 7 tiles of 32 x 16, so many samples fall on a block edge. As
    // strips of 7 rows it ends with one of 101 - 14 * 7 = 3 rows.
    const TCase Cases[] = {
        {"tiles", "rgba", {"-co", "TILED=YES", "-co", "BLOCKXSIZE=32", "-co", "BLOCKYSIZE=16", "-co", "COMPRESS=LZW"}},
        {"strips", "rgb", {"-co", "BLOCKYSIZE=7", "-co", "COMPRESS=DEFLATE"}},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Base = Gradient(QString(C.Name) + "_sb.tif", C.Kind, 150, 101, 32631, 600000, 5800000, 10, 10);
        if (Base.isEmpty())
            GTEST_SKIP() << FWhy;
        const QString Path = FDir.filePath(QString(C.Name) + "_s.tif");
        if (!Tool("gdal_translate", QStringList{"-q"} + C.Translate + QStringList{Base, Path}))
            GTEST_SKIP() << FWhy;
        QString Error;
        const auto Map = TGeoTiffMap::Create(Path, true, Error);
        // A second map on the same file, so the single-pixel reads do not fill the cache that
        // SampleLevel works with.
        const auto Ref = TGeoTiffMap::Create(Path, true, Error);
        ASSERT_NE(Map, nullptr) << Error;
        const TGeoTiffLevel &L = Map->Levels()[0];
        std::mt19937 Rng(5);
        // The points reach one pixel beyond the image on each side, so samples outside it and on
        // its border occur as well.
        std::uniform_real_distribution<double> Px(-1, double(L.Width) + 1), Py(-1, double(L.Height) + 1);
        int Bilinear = 0;
        for (int I = 0; I < 20000; ++I) {
            // Every fourth point on a pixel edge, where the four pixels change.
            double X = Px(Rng), Y = Py(Rng);
            // These points are pixel centres: X - 0.5 is a whole number there, Fx is 0, and the
            // group of four moves on by one pixel at just this place.
            if (I % 4 == 0)
                X = std::floor(X) + 0.5, Y = std::floor(Y) + 0.5;
            for (const bool Bil : {false, true}) {
                TColor Got, Want = MapNoDataColor;
                const bool Ok = Map->SampleLevel(0, X, Y, Bil, Got);
                // The rule with single-pixel reads.
                bool WantOk = false;
                if (X >= 0 && X < double(L.Width) && Y >= 0 && Y < double(L.Height)) {
                    // The upper left of the four pixels whose centres surround the point. For X =
                    // 10.2, X0 is 9 and Fx is 0.7, so pixel 10 counts for 0.7 and pixel 9 for 0.3.
                    const double X0 = std::floor(X - 0.5), Y0 = std::floor(Y - 0.5);
                    const double Fx = X - 0.5 - X0, Fy = Y - 0.5 - Y0;
                    uint32_t C00, C10, C01, C11, N;
                    // One pixel outside the image or without data is enough to give up the
                    // bilinear value, and the nearest pixel then decides alone.
                    if (Bil && Ref->PixelAt(0, int64_t(X0), int64_t(Y0), C00) &&
                        Ref->PixelAt(0, int64_t(X0) + 1, int64_t(Y0), C10) &&
                        Ref->PixelAt(0, int64_t(X0), int64_t(Y0) + 1, C01) &&
                        Ref->PixelAt(0, int64_t(X0) + 1, int64_t(Y0) + 1, C11)) {
                        // Want starts as the no-data colour, and the channels are ORed in, so it
                        // has to be emptied first.
                        Want = 0;
                        for (int S = 0; S < 24; S += 8) {
                            const double V = Channel(C00, S) * (1 - Fx) * (1 - Fy) + Channel(C10, S) * Fx * (1 - Fy) +
                                             Channel(C01, S) * (1 - Fx) * Fy + Channel(C11, S) * Fx * Fy;
                            // Rounds each channel to the nearest whole number, a half going to the
                            // even one. The decoder side has to round alike, as the colours are
                            // compared exactly.
                            Want |= int(std::clamp(std::nearbyint(V), 0.0, 255.0)) << S;
                        }
                        WantOk = true;
                        ++Bilinear;
                    } else if (Ref->PixelAt(0, int64_t(X), int64_t(Y), N)) {
                        // X and Y are not negative here, so the conversion to an integer rounds
                        // down to the pixel that contains the point.
                        Want = TColor(N & 0xFFFFFF);
                        WantOk = true;
                    }
                }
                ASSERT_EQ(Ok, WantOk) << X << "," << Y << " bilinear " << Bil;
                // Got was never initialised, so this also checks that SampleLevel sets the colour
                // when it fails.
                ASSERT_EQ(Got, Want) << X << "," << Y << " bilinear " << Bil;
            }
        }
        // More than half of the 20000 points must have had four pixels with data. Otherwise the
        // test would mostly compare the nearest-pixel fallback.
        EXPECT_GT(Bilinear, 10000);
    }
}
