// Block loading behind a small valid header: a georeferenced one-level TIFF whose layout the
// first bytes choose (compression, samples, photometric, predictor, tiles or strips, no-data),
// with the rest of the input as its only block. Decoding, caching, sampling and native tiles
// must not crash, and a block never holds more pixels than its grid cell.

#include "map/UGeoTiff.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Count is the number of values, not bytes, and Data must already hold exactly that many of the
// given Type: BuildTiff never checks one against the other.
struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    QByteArray Data;  // little-endian values
};

// Shifting out the low byte first gives the same bytes on any host, so Le(42, 2) is 2A 00; bits
// above ABytes are dropped.
QByteArray Le(uint64_t AValue, int ABytes)
{
    QByteArray B(ABytes, '\0');
    for (int I = 0; I < ABytes; ++I)
        B[I] = char(AValue >> (8 * I));
    return B;
}

QByteArray Shorts(std::initializer_list<uint16_t> AValues)
{
    QByteArray B;
    for (uint16_t V : AValues)
        B += Le(V, 2);
    return B;
}

QByteArray Doubles(std::initializer_list<double> AValues)
{
    QByteArray B;
    for (double D : AValues) {
        uint64_t Bits;
        std::memcpy(&Bits, &D, 8);
        B += Le(Bits, 8);
    }
    return B;
}

// Header, the block at offset 8, the IFD and its out-of-line data.
QByteArray BuildTiff(std::vector<TEntry> AEntries, const QByteArray &ABlock)
{
    // The IFD offset at bytes 4 to 7 stays zero until the block's length is known. The header is 8
    // bytes, which is why the strip and tile offsets are written as 8.
    QByteArray F = "II" + Le(42, 2) + Le(0, 4) + ABlock;
    // TIFF wants the IFD on an even offset: a 5-byte block ends at 13, so the IFD starts at 14,
    // while the block's stated length stays 5.
    if (F.size() % 2)
        F += '\0';
    const int64_t IfdAt = F.size();
    F.replace(4, 4, Le(uint64_t(IfdAt), 4));
    // Out-of-line data follows the 2-byte entry count, 12 bytes per entry and the 4-byte next-IFD
    // offset: 13 entries at 14 put it at 176.
    int64_t DataAt = IfdAt + 2 + int64_t(AEntries.size()) * 12 + 4;
    QByteArray Entries, Extra;
    for (const TEntry &E : AEntries) {
        Entries += Le(E.Tag, 2) + Le(E.Type, 2) + Le(E.Count, 4);
        // Values of up to 4 bytes sit in the entry itself, padded with zeros; longer ones are
        // replaced by their file offset. Two 16-bit values stay inline, three go to Extra.
        if (E.Data.size() <= 4)
            Entries += E.Data + QByteArray(4 - E.Data.size(), '\0');
        else {
            Entries += Le(uint64_t(DataAt + Extra.size()), 4);
            Extra += E.Data;
            if (Extra.size() % 2)
                Extra += '\0';
        }
    }
    return F + Le(AEntries.size(), 2) + Entries + Le(0, 4) + Extra;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static QTemporaryDir *Dir = new QTemporaryDir;
    if (Size < 4)
        return 0;
    static const uint16_t Codecs[] = {1, 5, 7, 8, 32773, 32946};
    const uint16_t Compression = Codecs[Data[0] % 6];
    // Byte 1 feeds two fields: 26 gives 3 samples and photometric 6.
    const int Samples = 1 + Data[1] % 4;
    const uint16_t Photometric = Data[1] / 4 % 8;  // 0..7: 3 palette, 6 YCbCr
    // Byte 2 is used by bits: 5 gives predictor 2, strips and a no-data entry.
    const uint16_t Predictor = 1 + Data[2] % 2;
    const bool Tiled = Data[2] & 2;
    const int Width = 1 + Data[3] % 48, Height = 1 + (Data[3] / 48) % 48;
    const bool NoData = Data[2] & 4;
    const QByteArray Block(reinterpret_cast<const char *>(Data + 4), qsizetype(Size - 4));
    if (Block.isEmpty())
        return 0;

    const uint16_t TileSide = 16;
    // Entries must be added in ascending tag order, as TIFF requires, which is why the strip
    // entries are split around 277.
    std::vector<TEntry> E = {
        {256, 3, 1, Shorts({uint16_t(Width)})},
        {257, 3, 1, Shorts({uint16_t(Height)})},
        {258, 3, uint32_t(Samples), QByteArray()},
        {259, 3, 1, Shorts({Compression})},
        {262, 3, 1, Shorts({Photometric})},
    };
    for (int I = 0; I < Samples; ++I)
        E[2].Data += Le(8, 2);
    if (!Tiled) {
        E.push_back({273, 4, 1, Le(8, 4)});
    }
    E.push_back({277, 3, 1, Shorts({uint16_t(Samples)})});
    if (!Tiled) {
        // Rows per strip equals the height, so the whole image is one strip.
        E.push_back({278, 3, 1, Shorts({uint16_t(Height)})});
        E.push_back({279, 4, 1, Le(uint64_t(Block.size()), 4)});
    }
    E.push_back({317, 3, 1, Shorts({Predictor})});
    if (Photometric == 3) {
        QByteArray Map;
        // 256 entries for each of three colours; the largest, 767 * 85 = 65195, still fits 16
        // bits.
        for (int I = 0; I < 768; ++I)
            Map += Le(uint16_t(I * 85), 2);
        E.push_back({320, 3, 768, Map});
    }
    if (Tiled) {
        // One tile covers the image: the grid is ceil(Width/16) x ceil(Height/16) tiles, every
        // one of them the same block.
        const int Across = (Width + TileSide - 1) / TileSide, Down = (Height + TileSide - 1) / TileSide;
        QByteArray Offsets, Counts;
        for (int I = 0; I < Across * Down; ++I) {
            Offsets += Le(8, 4);
            Counts += Le(uint64_t(Block.size()), 4);
        }
        E.push_back({322, 3, 1, Shorts({TileSide})});
        E.push_back({323, 3, 1, Shorts({TileSide})});
        E.push_back({324, 4, uint32_t(Across * Down), Offsets});
        E.push_back({325, 4, uint32_t(Across * Down), Counts});
    }
    E.push_back({33550, 12, 3, Doubles({1, 1, 0})});
    E.push_back({33922, 12, 6, Doubles({0, 0, 0, 500000, 5800000, 0})});
    E.push_back({34735, 3, 8, Shorts({1, 1, 0, 1, 3072, 0, 1, 32631})});
    // The explicit length keeps the terminating NUL, which Count includes.
    if (NoData)
        E.push_back({42113, 2, 2, QByteArray("0\0", 2)});

    const QString Path = Dir->filePath("block.tif");
    {
        // The inner scope closes the file, flushing it before Create reads it; Truncate drops the
        // tail of a longer earlier input.
        QFile F(Path);
        if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        F.write(BuildTiff(E, Block));
    }
    QString Error;
    const auto Map = TGeoTiffMap::Create(Path, true, Error);
    if (!Map || Map->Levels().empty())
        std::abort();  // the header is valid by construction
    const TGeoTiffLevel &L = Map->Levels()[0];
    for (int64_t B = 0; B < int64_t(L.TileOffsets.size()); ++B) {
        const TGeoTiffBlock Blk = Map->LoadBlock(0, B);
        // An empty Pix is accepted, but a filled one must match W * H exactly.
        if (Blk.W > L.TileW || Blk.H > L.TileH || (!Blk.Pix.empty() && int64_t(Blk.Pix.size()) != int64_t(Blk.W) * Blk.H))
            std::abort();
    }
    // The image is at most 48 by 6 pixels, so visiting each one stays cheap.
    for (int64_t Y = 0; Y < L.Height; ++Y)
        for (int64_t X = 0; X < L.Width; ++X) {
            uint32_t Word;
            Map->PixelAt(0, X, Y, Word);
            TColor Rgb;
            Map->SampleLevel(0, X + 0.3, Y + 0.7, true, Rgb);
        }
    for (int R = 0; R < L.TilesDown; ++R)
        for (int C = 0; C < L.TilesAcross; ++C)
            Map->LoadTile(0, C, R);
    return 0;
}
