// GeoTIFF pixels: block loading and decoding, the block cache, sampling and native tiles.

#include "map/UGeoTiff.h"

#include "map/UTiffDecode.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Packs level and block index into one cache key, with the level in the upper 32 bits: level 2,
// block 5 gives 8589934597. The cast to unsigned keeps a negative index from borrowing out of the
// level's half.
int64_t BlockKey(int ALevel, int64_t ABlock)
{
    return (int64_t(ALevel) << 32) + int64_t(uint32_t(ABlock));
}

}  // namespace

int TGeoTiffMap::BlockRows(const TGeoTiffLevel &ALevel, int64_t ABlock)
{
    // Tiles are stored at full size even where they overhang the image, so only strips can be
    // short. With a height of 1000 and 256 rows per strip, strip 3 has 1000 - 768 = 232 rows. A
    // strip past the image's end comes out as 0, which LoadBlock turns into a block without
    // pixels.
    if (!ALevel.Stripped || ALevel.TilesAcross < 1)
        return ALevel.TileH;
    return int(std::clamp<int64_t>(ALevel.Height - (ABlock / ALevel.TilesAcross) * ALevel.TileH, 0, ALevel.TileH));
}

std::unique_ptr<TGeoTiffBitmap> TGeoTiffMap::DecodeJpeg(const QByteArray &ABlock, const QByteArray &ATables,
                                                        int APhotometric, int AWidth, int AHeight, int AAltHeight)
{
    std::unique_ptr<TGeoTiffBitmap> Bmp;
    // The picture is allocated inside the callback, once the decoder knows the real size, because
    // the height may be either AHeight or AAltHeight. If decoding fails after that, the
    // half-filled picture is dropped and null returned.
    if (!DecodeJpegInto(ABlock, ATables, APhotometric, AWidth, AHeight, AAltHeight, jlBgr, [&](int AW, int AH) {
            Bmp = std::make_unique<TGeoTiffBitmap>(AW, AH);
            return Bmp->Bytes.data();
        }))
        return nullptr;
    return Bmp;
}

void TGeoTiffMap::SamplesToPixels(const TGeoTiffLevel &ALevel, const QByteArray &ABytes, int64_t AUsable,
                                  TGeoTiffBlock &ABlock) const
{
    // Capping the usable count at the array's size keeps the worker overload, which sees only a
    // raw pointer, from reading past the buffer.
    SamplesToPixels(ALevel, ALevel.SamplesPerPixel, ALevel.Photometric,
                    reinterpret_cast<const uint8_t *>(ABytes.constData()), std::min<int64_t>(AUsable, ABytes.size()),
                    ABlock);
}

void TGeoTiffMap::SamplesToPixels(const TGeoTiffLevel &ALevel, int ASamples, int APhotometric, const uint8_t *ABytes,
                                  int64_t AUsable, TGeoTiffBlock &ABlock) const
{
    const int64_t Count = int64_t(ABlock.W) * ABlock.H;
    // Every word starts as 0, which means no data, so the loops below only write pixels that hold
    // something and can simply skip the rest.
    ABlock.Pix.assign(std::size_t(std::max<int64_t>(Count, 0)), 0);
    const int S = ASamples;
    if (S < 1)
        return;
    // 768 entries are three tables of 256, so the highest index used below, 512 + 255, stays in
    // range for any byte. With a shorter map the samples are drawn as grey values.
    const bool Palette = APhotometric == 3 && ALevel.ColorMap.size() >= 768;
    const bool WhiteIsZero = APhotometric == 0;
    // -1 matches no byte, so the comparisons below need no separate flag.
    const int NoData = FHasNoData ? FNoData : -1;
    uint32_t *Pix = ABlock.Pix.data();
    // Pixels whose samples the usable bytes hold; every later one has no data.
    const int64_t Whole = std::min<int64_t>(Count, std::max<int64_t>(AUsable, 0) / S);
    if (S >= 3) {
        // Colour: red, green and blue, then alpha from the fourth sample on. Loops of their own
        // per layout so that the common ones run without per-pixel branches on the layout.
        auto Colour = [&](const uint8_t *B) {
            return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | GeoTiffHasData;
        };
        if (S == 3 && NoData < 0) {
            for (int64_t K = 0; K < Whole; ++K)
                Pix[K] = Colour(ABytes + K * 3);
        } else if (S == 4 && NoData < 0) {
            for (int64_t K = 0; K < Whole; ++K) {
                const uint8_t *B = ABytes + K * 4;
                Pix[K] = B[3] == 0 ? 0 : Colour(B);
            }
        } else {
            for (int64_t K = 0; K < Whole; ++K) {
                const uint8_t *B = ABytes + K * S;
                // The no-data value must appear in all three colour samples; a pixel with just one
                // or two of them equal to it is kept. Samples after the fourth are ignored.
                if ((S >= 4 && B[3] == 0) || (B[0] == NoData && B[1] == NoData && B[2] == NoData))
                    continue;
                Pix[K] = Colour(B);
            }
        }
        return;
    }
    for (int64_t K = 0; K < Whole; ++K) {
        const uint8_t *B = ABytes + K * S;
        const int V = B[0];
        // With two samples the second is alpha. For palette images the no-data value is compared
        // with the index, before any colour is looked up.
        if ((S == 2 && B[1] == 0) || V == NoData)
            continue;
        uint32_t Color;
        if (Palette)
            Color = uint32_t(ALevel.ColorMap[V] / 256 & 0xFF) | uint32_t(ALevel.ColorMap[256 + V] / 256 & 0xFF) << 8 |
                    uint32_t(ALevel.ColorMap[512 + V] / 256 & 0xFF) << 16;
        else {
            // Multiplying by 0x010101 copies the grey into all three channels: 0x80 becomes
            // 0x808080.
            const uint32_t G = WhiteIsZero ? 255 - V : V;
            Color = G * 0x010101;
        }
        Pix[K] = Color | GeoTiffHasData;
    }
}

// Reads, decompresses and converts one block without touching the cache, so BlockSlot and LoadTile
// can both use it. Failure is reported only by Pix not holding W x H words.
TGeoTiffBlock TGeoTiffMap::LoadBlock(int ALevel, int64_t ABlock) const
{
    TGeoTiffBlock Block;
    if (ALevel < 0 || ALevel >= int(FLevels.size()))
        return Block;
    const TGeoTiffLevel &L = FLevels[ALevel];
    if (L.InOverviewFile) {
        if (FOvr) {
            // The overview map checks and reads the block from its own file with its own level
            // index. Key is then cleared because BlockSlot assigns the key, based on this map's
            // level number.
            Block = FOvr->LoadBlock(L.SourceLevel, ABlock);
            Block.Key = 0;
        }
        return Block;
    }
    try {
        // Only levels the decoder reads: their sample layout bounds every buffer below.
        if (!LevelProblem(ALevel).isEmpty())
            return Block;
        if (ABlock < 0 || ABlock >= int64_t(L.TileOffsets.size()) || ABlock >= int64_t(L.TileCounts.size()))
            return Block;
        const int64_t Offset = L.TileOffsets[ABlock], Bytes = L.TileCounts[ABlock];
        // An offset or count of zero marks a block that has nothing stored; it reads as no data.
        if (Offset <= 0 || Bytes < 1 || Bytes > 2147483647)
            return Block;
        const int Rows = BlockRows(L, ABlock);
        if (Rows < 1)
            return Block;
        QByteArray Raw;
        if (!ReadBytes(Offset, Bytes, Raw))
            return Block;

        if (L.Compression == 7) {
            // Tables belonging to the level take precedence over those kept for the whole file.
            const QByteArray &Tables = L.JpegTables.isEmpty() ? FJpegTables : L.JpegTables;
            // Decoded as red, green, blue and a filler straight into the pixel words, then the
            // words made as from RGB samples: the colour with the data bit, or no data where
            // all three equal the no-data value.
            const bool Ok = DecodeJpegInto(Raw, Tables, L.Photometric, L.TileW, Rows, L.TileH, jlRgbx,
                                           [&](int AW, int AH) {
                                               Block.W = AW;
                                               Block.H = AH;
                                               Block.Pix.resize(std::size_t(AW) * AH);
                                               return reinterpret_cast<uint8_t *>(Block.Pix.data());
                                           });
            if (!Ok) {
                // Starting over with a fresh block discards whatever rows the decoder wrote before
                // it failed.
                Block = TGeoTiffBlock();
                return Block;
            }
            static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pixel words are filled as RGBX bytes");
            // Each word is masked to 24 bits before the comparison, so 0xFFFFFFFF can never match
            // when there is no no-data value. A value of 255 gives 0xFFFFFF, pure white.
            const uint32_t NoDataWord = FHasNoData ? uint32_t(FNoData) * 0x010101u : 0xFFFFFFFFu;
            for (uint32_t &Word : Block.Pix) {
                const uint32_t Rgb = Word & 0xFFFFFF;
                Word = Rgb == NoDataWord ? 0 : Rgb | GeoTiffHasData;
            }
            return Block;
        }

        Block.W = L.TileW;
        Block.H = Rows;
        // One byte per sample, interleaved: a tile 512 wide with 3 samples has rows of 1536 bytes.
        const int64_t RowBytes = int64_t(L.TileW) * L.SamplesPerPixel;
        const int64_t Expected = RowBytes * Rows;
        QByteArray Data;
        switch (L.Compression) {
        case 5:
            Data = LzwDecode(Raw, Expected);
            break;
        case 8:
        case 32946:
            Data = InflateBytes(Raw, Expected);
            break;
        case 32773:
            Data = PackBitsDecode(Raw, Expected);
            break;
        default:
            Data = std::move(Raw);
            break;
        }
        // Taken before the buffer is padded, so that rows missing from a truncated block become no
        // data instead of black.
        const int64_t Usable = std::min<int64_t>(Data.size(), Expected);
        // Brings the buffer to exactly the expected size, cutting any surplus, so the predictor
        // loop can run over all rows without bounds checks.
        if (Data.size() != Expected)
            Data.resize(Expected, '\0');
        // Each byte is stored as the difference from the same sample one pixel to the left, so the
        // sums must run left to right and restart on each row, whose first pixel is stored as is.
        // Sums wrap at 256: 250 followed by a difference of 10 gives 4.
        if (L.Predictor == 2) {
            const int S = L.SamplesPerPixel;
            uint8_t *D = reinterpret_cast<uint8_t *>(Data.data());
            for (int64_t R = 0; R < Rows; ++R) {
                uint8_t *Row = D + R * RowBytes;
                for (int64_t I = S; I < RowBytes; ++I)
                    Row[I] = uint8_t(Row[I] + Row[I - S]);
            }
        }
        SamplesToPixels(L, Data, Usable, Block);
    } catch (const std::exception &) {
        // W and H may already be set here, so callers compare the size of Pix with W x H before
        // indexing.
        Block.Pix.clear();
        Block.Pix.shrink_to_fit();
    }
    return Block;
}

// The returned slot is good only until the next call that loads a block, since eviction can move
// blocks between slots.
int TGeoTiffMap::BlockSlot(int ALevel, int64_t ABlock)
{
    ++FUseClock;
    const int64_t Key = BlockKey(ALevel, ABlock);
    // Consecutive pixels mostly fall in the same block, so this skips the hash lookup. EvictBlock
    // resets FLastSlot, which keeps the shortcut from pointing at a moved block.
    if (FLastSlot >= 0 && FLastKey == Key) {
        FCache[FLastSlot].LastUse = FUseClock;
        return FLastSlot;
    }
    int Slot;
    const auto It = FCacheIndex.find(Key);
    if (It != FCacheIndex.end())
        Slot = It->second;
    else {
        // Loaded before anything is evicted, because the pixel count decides how much room must be
        // made. A block without pixels costs nothing from the budget but still takes a slot.
        TGeoTiffBlock Block = LoadBlock(ALevel, ABlock);
        Block.Key = Key;
        const int64_t Pixels = int64_t(Block.Pix.size());
        // A damaged block is cached too, so it is not read again while it stays.
        while (FCacheCount >= GeoTiffCacheSlots ||
               (FCacheCount > 0 && Pixels + FCachePixels > GeoTiffCachePixelBudget))
            EvictBlock();
        // Used slots are always 0 to FCacheCount - 1, so the next free one is at the count.
        Slot = FCacheCount++;
        FCache[Slot] = std::move(Block);
        FCachePixels += Pixels;
        FCacheIndex[Key] = Slot;
    }
    FCache[Slot].LastUse = FUseClock;
    FLastKey = Key;
    FLastSlot = Slot;
    return Slot;
}

void TGeoTiffMap::EvictBlock()
{
    if (FCacheCount <= 0)
        return;
    int Oldest = 0;
    for (int I = 1; I < FCacheCount; ++I)
        if (FCache[I].LastUse < FCache[Oldest].LastUse)
            Oldest = I;
    FCacheIndex.erase(FCache[Oldest].Key);
    FCachePixels -= int64_t(FCache[Oldest].Pix.size());
    // The last block moves into the gap to keep the used slots contiguous, and its index entry
    // must follow it. Assigning an empty block to the vacated slot releases its pixels.
    const int Last = FCacheCount - 1;
    if (Oldest != Last) {
        FCache[Oldest] = std::move(FCache[Last]);
        FCacheIndex[FCache[Oldest].Key] = Oldest;
    }
    FCache[Last] = TGeoTiffBlock();
    --FCacheCount;
    FLastSlot = -1;
}

bool TGeoTiffMap::IsCached(int ALevel, int64_t ABlock) const
{
    // Looks only at the index, so asking does not count as a use or change what is evicted next.
    return FCacheIndex.count(BlockKey(ALevel, ABlock)) > 0;
}

// Expects coordinates that are not negative and a level with tile sizes of at least 1, which both
// callers check first. The reference stays valid only until another block is loaded.
const TGeoTiffBlock &TGeoTiffMap::BlockOfPixel(int ALevel, int64_t AX, int64_t AY, int64_t &ABlockX, int64_t &ABlockY)
{
    // The window is plain geometry and stays right even after its block is evicted; BlockSlot
    // below reloads the block if needed. Example with 256 x 256 tiles, 4 across: pixel (600, 300)
    // is in column 2, row 1, so block 6, at place (88, 44).
    if (ALevel != FHitLevel || AX < FHitX0 || AX >= FHitX1 || AY < FHitY0 || AY >= FHitY1) {
        const TGeoTiffLevel &L = FLevels[ALevel];
        const int64_t Col = AX / L.TileW, Row = AY / L.TileH;
        FHitLevel = ALevel;
        FHitX0 = Col * L.TileW;
        FHitY0 = Row * L.TileH;
        FHitX1 = FHitX0 + L.TileW;
        FHitY1 = FHitY0 + L.TileH;
        FHitBlock = Row * L.TilesAcross + Col;
    }
    ABlockX = AX - FHitX0;
    ABlockY = AY - FHitY0;
    return FCache[BlockSlot(ALevel, FHitBlock)];
}

bool TGeoTiffMap::PixelAt(int ALevel, int64_t AX, int64_t AY, uint32_t &AWord)
{
    AWord = 0;
    if (ALevel < 0 || ALevel >= int(FLevels.size()))
        return false;
    const TGeoTiffLevel &L = FLevels[ALevel];
    if (AX < 0 || AX >= L.Width || AY < 0 || AY >= L.Height || L.TileW < 1 || L.TileH < 1)
        return false;
    int64_t X, Y;
    const TGeoTiffBlock &B = BlockOfPixel(ALevel, AX, AY, X, Y);
    // The window covers a full tile, but a short last strip has fewer rows and a damaged block has
    // no pixels, so the place must be checked against the block itself.
    if (X >= B.W || Y >= B.H || int64_t(B.Pix.size()) != int64_t(B.W) * B.H)
        return false;
    AWord = B.Pix[std::size_t(Y * B.W + X)];
    return (AWord & GeoTiffHasData) != 0;
}

namespace {

// floor for the pixel coordinates here (well inside int64_t), without a library call.
double FloorOf(double AValue)
{
    // The conversion truncates toward zero, which is too high for negative fractions: -0.5 becomes
    // 0 and is corrected to -1.
    const double T = double(int64_t(AValue));
    return T > AValue ? T - 1 : T;
}

// Rounded half to even as nearbyint does in the default rounding mode, for 0 <= AValue < 2^52:
// adding 2^52 leaves no fraction bits.
double RoundEven(double AValue)
{
    constexpr double Shift = 4503599627370496.0;
    return (AValue + Shift) - Shift;
}

}  // namespace

bool TGeoTiffMap::SampleLevel(int ALevel, double APx, double APy, bool ABilinear, TColor &ARgb)
{
    ARgb = MapNoDataColor;
    if (ALevel < 0 || ALevel >= int(FLevels.size()))
        return false;
    const TGeoTiffLevel &L = FLevels[ALevel];
    // Written as a negated range test so that NaN, for which every comparison is false, is refused
    // too.
    if (!(APx >= 0 && APx < double(L.Width) && APy >= 0 && APy < double(L.Height)))
        return false;
    if (ABilinear) {
        // Pixel centres lie at half coordinates, hence the 0.5. At APx = 10.75, X0 is 10 and Fx
        // 0.25, so pixel 10 weighs 75% and pixel 11 25%.
        const double X0 = FloorOf(APx - 0.5), Y0 = FloorOf(APy - 0.5);
        const double Fx = APx - 0.5 - X0, Fy = APy - 0.5 - Y0;
        const int64_t X = int64_t(X0), Y = int64_t(Y0);
        uint32_t C00, C10, C01, C11;
        bool All;
        int64_t BX = 0, BY = 0;
        const TGeoTiffBlock *B = nullptr;
        if (X >= 0 && Y >= 0 && X + 1 < L.Width && Y + 1 < L.Height && L.TileW > 0 && L.TileH > 0) {
            B = &BlockOfPixel(ALevel, X, Y, BX, BY);
            // BlockOfPixel has just set the window to the block of (X, Y), so a right or lower
            // neighbour outside it belongs to another block. The sample then goes through PixelAt,
            // which copies each word out and so does not mind one load evicting an earlier block.
            if (X + 1 >= FHitX1 || Y + 1 >= FHitY1 || BX + 1 >= B->W || BY + 1 >= B->H ||
                int64_t(B->Pix.size()) != int64_t(B->W) * B->H)
                B = nullptr;
        }
        if (B) {
            // All four in one block (nearly every sample): read side by side.
            const uint32_t *P = B->Pix.data() + std::size_t(BY * B->W + BX);
            C00 = P[0];
            C10 = P[1];
            C01 = P[B->W];
            C11 = P[B->W + 1];
            // The data bit survives the AND only if all four words carry it.
            All = (C00 & C10 & C01 & C11 & GeoTiffHasData) != 0;
        } else
            All = PixelAt(ALevel, X, Y, C00) && PixelAt(ALevel, X + 1, Y, C10) && PixelAt(ALevel, X, Y + 1, C01) &&
                  PixelAt(ALevel, X + 1, Y + 1, C11);
        // If a neighbour is missing, at the image's edge or beside no data, nothing is blended and
        // the nearest pixel below decides.
        if (All) {
            TColor Out = 0;
            for (int Shift = 0; Shift < 24; Shift += 8) {
                // The four weights add up to 1. With 100 on the left, 200 on the right and Fx =
                // 0.25, the channel becomes 125.
                const double V = double((C00 >> Shift) & 0xFF) * (1 - Fx) * (1 - Fy) +
                                 double((C10 >> Shift) & 0xFF) * Fx * (1 - Fy) +
                                 double((C01 >> Shift) & 0xFF) * (1 - Fx) * Fy + double((C11 >> Shift) & 0xFF) * Fx * Fy;
                Out |= int(std::clamp(RoundEven(V), 0.0, 255.0)) << Shift;
            }
            ARgb = Out;
            return true;
        }
    }
    uint32_t W;
    // Coordinates are not negative here, so truncating gives the pixel that contains the point.
    if (!PixelAt(ALevel, int64_t(APx), int64_t(APy), W))
        return false;
    ARgb = TColor(W & 0xFFFFFF);
    return true;
}

std::unique_ptr<TGeoTiffBitmap> TGeoTiffMap::LoadTile(int ALevelIdx, int ACol, int ARow) const
{
    if (ALevelIdx < 0 || ALevelIdx >= int(FLevels.size()))
        return nullptr;
    const TGeoTiffLevel &L = FLevels[ALevelIdx];
    if (ACol < 0 || ACol >= L.TilesAcross || ARow < 0 || ARow >= L.TilesDown)
        return nullptr;
    if (L.InOverviewFile)
        return FOvr ? FOvr->LoadTile(L.SourceLevel, ACol, ARow) : nullptr;
    try {
        const int64_t Index = ACol + int64_t(ARow) * L.TilesAcross;
        if (Index >= int64_t(L.TileOffsets.size()) || Index >= int64_t(L.TileCounts.size()) ||
            L.TileOffsets[Index] <= 0 || L.TileCounts[Index] <= 0)
            return nullptr;
        // JPEG blocks are decoded straight to picture bytes, without the pass through pixel words,
        // so the no-data value is not applied to them here.
        if (L.Compression == 7) {
            if (!LevelProblem(ALevelIdx).isEmpty() || L.TileCounts[Index] > 2147483647)
                return nullptr;
            QByteArray Raw;
            if (!ReadBytes(L.TileOffsets[Index], L.TileCounts[Index], Raw))
                return nullptr;
            const QByteArray &Tables = L.JpegTables.isEmpty() ? FJpegTables : L.JpegTables;
            return DecodeJpeg(Raw, Tables, L.Photometric, L.TileW, BlockRows(L, Index), L.TileH);
        }
        const TGeoTiffBlock B = LoadBlock(ALevelIdx, Index);
        if (B.W < 1 || B.H < 1 || int64_t(B.Pix.size()) != int64_t(B.W) * B.H)
            return nullptr;
        auto Bmp = std::make_unique<TGeoTiffBitmap>(B.W, B.H);
        uint8_t *O = Bmp->Bytes.data();
        for (const uint32_t Word : B.Pix) {
            // A picture has no data bit, so pixels without data get the fixed no-data colour. The
            // bytes go out from the high end of the word because blue comes first in a row.
            const uint32_t C = Word & GeoTiffHasData ? Word : uint32_t(MapNoDataColor);
            *O++ = uint8_t(C >> 16);
            *O++ = uint8_t(C >> 8);
            *O++ = uint8_t(C);
        }
        return Bmp;
    } catch (const std::exception &) {
        return nullptr;
    }
}
