// GeoTIFF and BigTIFF structure: header, IFD chain, tags, levels, overviews, georeference.

#include "map/UGeoTiff.h"

#include "map/UMapProj.h"
#include "platform/safefile.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const NoImageDataText = "The map holds no image data Kelvor can find.";

// The chain is followed through offsets stored in the file, which may point back at an earlier
// directory. The cap ends such a loop; directories beyond it are ignored.
constexpr int MaxIfds = 64;
// Bounds the memory one directory can ask for. A larger count ends the walk.
constexpr int64_t MaxIfdEntries = 4096;

// Tags the reader uses.
enum : int {
    tagNewSubfileType = 254,
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagStripOffsets = 273,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagPlanarConfiguration = 284,
    tagPredictor = 317,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagSampleFormat = 339,
    tagJpegTables = 347,
    tagModelPixelScale = 33550,
    tagModelTiepoint = 33922,
    tagModelTransformation = 34264,
    tagGeoKeyDirectory = 34735,
    tagGdalNoData = 42113,
};

// Division rounded up, for A of zero or more and B above zero: 1000 pixels in tiles of 256 give 3
// + 1 = 4. Adding the remainder test avoids the overflow that A + B - 1 could cause.
int64_t CeilDiv(int64_t A, int64_t B)
{
    return A / B + (A % B != 0);
}

// An integer tag value narrowed to int; values beyond int become -1 (refused where it matters).
int ToInt(int64_t AValue)
{
    return AValue >= std::numeric_limits<int>::min() && AValue <= std::numeric_limits<int>::max() ? int(AValue) : -1;
}

// Half the width of the Web Mercator world in metres: its upper left corner lies at minus this X
// and plus this Y. EquatorMetres is the full width.
constexpr double HalfWorldMetres = 20037508.342789244;
constexpr double EquatorMetres = 40075016.68557849;

}  // namespace

// One directory entry as stored. Value stays raw because only Type and Count together tell whether
// it holds the data or the offset of the data.
struct TGeoTiffMap::TIfdEntry {
    int Tag = 0;
    int Type = 0;
    uint64_t Count = 0;
    QByteArray Value;  // the raw value field: 4 bytes classic, 8 BigTIFF
};

// A failed open leaves FFile at -1, and there is then nothing to close.
TGeoTiffMap::~TGeoTiffMap()
{
    FOvr.reset();
    if (FFile >= 0)
        ::close(FFile);
}

// Judges by the name alone; the contents are checked in ParseFile.
bool TGeoTiffMap::IsGeoTiffFile(const QString &AFileName)
{
    const QString Ext = QFileInfo(AFileName).suffix().toLower();
    return Ext == "tif" || Ext == "tiff";
}

// Bytes per value of a TIFF field type. Unknown types count as one byte, never zero, since
// EntryData divides by the result.
int TGeoTiffMap::TypeSize(int AType)
{
    switch (AType) {
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        return 8;
    default:
        return 1;
    }
}

// Opens, parses, then adds the overviews, sorts and georeferences. The overview file comes through
// here too, with ALookForOverviews false: that stops a search for overviews of overviews and skips
// the georeference, which such a file need not have. A file without any level is still returned,
// without these last steps.
std::unique_ptr<TGeoTiffMap> TGeoTiffMap::Create(const QString &AFileName, bool ALookForOverviews, QString &AError)
{
    AError.clear();
    std::unique_ptr<TGeoTiffMap> Map(new TGeoTiffMap);
    Map->FFileName = AFileName;
    Map->FIsOverviewFile = !ALookForOverviews;
    Map->FFile = ::open(QFile::encodeName(AFileName).constData(), O_RDONLY | O_CLOEXEC);
    if (Map->FFile < 0) {
        AError = QString("Cannot open file \"%1\". %2").arg(AFileName, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    struct stat St {};
    // Asked of the open descriptor, not the name, so the answer is about the very file that is
    // read. A directory can be opened read-only and is turned away here.
    if (::fstat(Map->FFile, &St) != 0 || !S_ISREG(St.st_mode)) {
        AError = QString("Cannot open file \"%1\". Not a regular file.").arg(AFileName);
        return nullptr;
    }
    // Every later range check measures against this size, so it must be set before ParseFile.
    Map->FFileSize = St.st_size;
    if (!Map->ParseFile(AError))
        return nullptr;
    if (ALookForOverviews && !Map->FLevels.empty()) {
        // The order matters: AttachOverviews takes the first level in file order as the main
        // image, and Georeference takes the first level after sorting as the full size.
        Map->AttachOverviews();
        Map->SortLevels();
        if (!Map->Georeference(AError))
            return nullptr;
    }
    return Map;
}

// Gives exactly ACount bytes, or false with AOut empty. The range test compares ACount with what
// is left after AOffset instead of adding the two, so huge values cannot overflow.
bool TGeoTiffMap::ReadBytes(int64_t AOffset, int64_t ACount, QByteArray &AOut) const
{
    AOut.clear();
    // Refused before anything is allocated or read: ranges outside the file.
    if (AOffset < 0 || ACount < 0 || AOffset > FFileSize || ACount > FFileSize - AOffset)
        return false;
    AOut.resize(ACount);
    if (!ReadAllAt(FFile, AOut, AOffset)) {
        AOut.clear();
        return false;
    }
    return true;
}

// The number readers follow FLittleEndian, which ParseFile must have set first. The bytes 2A 00
// are 42 in little-endian order, and 00 2A are 42 in big-endian order.
uint16_t TGeoTiffMap::ReadU16(const char *AData) const
{
    const auto *P = reinterpret_cast<const uint8_t *>(AData);
    return FLittleEndian ? uint16_t(P[0] | P[1] << 8) : uint16_t(P[0] << 8 | P[1]);
}

// Each byte is widened before the shift, because a byte above 127 moved up 24 bits does not fit a
// signed int.
uint32_t TGeoTiffMap::ReadU32(const char *AData) const
{
    const auto *P = reinterpret_cast<const uint8_t *>(AData);
    if (FLittleEndian)
        return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
    return uint32_t(P[3]) | uint32_t(P[2]) << 8 | uint32_t(P[1]) << 16 | uint32_t(P[0]) << 24;
}

uint64_t TGeoTiffMap::ReadU64(const char *AData) const
{
    // The first four bytes are the low half in a little-endian file and the high half in a
    // big-endian one.
    const uint64_t A = ReadU32(AData), B = ReadU32(AData + 4);
    return FLittleEndian ? (A | B << 32) : (A << 32 | B);
}

double TGeoTiffMap::ReadDouble(const char *AData) const
{
    const uint64_t Bits = ReadU64(AData);
    double D;
    // Copies the bit pattern as it is; a cast would convert the number instead.
    std::memcpy(&D, &Bits, sizeof D);
    return D;
}

// The entry's data: the value field itself when it fits, else the bytes at its offset. False
// when the data would lie outside the file.
bool TGeoTiffMap::EntryData(const TIfdEntry &AEntry, QByteArray &AOut) const
{
    const uint64_t Size = uint64_t(TypeSize(AEntry.Type));
    // Dividing the file size avoids overflow in Count * Size, and no array that passes can be
    // larger than the file.
    if (AEntry.Count > uint64_t(FFileSize) / Size) {
        AOut.clear();
        return false;
    }
    const int64_t Bytes = int64_t(AEntry.Count * Size);
    // In a classic file two 16-bit values fill the 4 bytes of the field and are read in place;
    // three need 6 bytes and are read at the offset.
    if (Bytes <= AEntry.Value.size()) {
        AOut = AEntry.Value.left(Bytes);
        return true;
    }
    // A 64-bit offset beyond the signed range is cut to INT64_MAX, which ReadBytes then refuses,
    // instead of turning negative.
    const int64_t Offset = FBigTiff ? int64_t(std::min<uint64_t>(ReadU64(AEntry.Value.constData()), INT64_MAX))
                                    : int64_t(ReadU32(AEntry.Value.constData()));
    return ReadBytes(Offset, Bytes, AOut);
}

// The first value of the entry as an integer. An empty or unreadable entry gives 0, which callers
// cannot tell from a stored 0.
int64_t TGeoTiffMap::EntryValue(const TIfdEntry &AEntry) const
{
    QByteArray D;
    if (AEntry.Count < 1 || !EntryData(AEntry, D) || D.isEmpty())
        return 0;
    switch (AEntry.Type) {
    case 3:
    case 8:
        return ReadU16(D.constData());
    case 4:
    case 9:
        return ReadU32(D.constData());
    case 16:
    case 17:
        return int64_t(std::min<uint64_t>(ReadU64(D.constData()), INT64_MAX));
    default:
        return uint8_t(D[0]);
    }
}

// All values of the entry, widened to 64 bits. The result is empty when the data cannot be read as
// well as when Count is 0; BlockArray in ParseFile tells the two apart by Count.
std::vector<int64_t> TGeoTiffMap::EntryArray(const TIfdEntry &AEntry) const
{
    std::vector<int64_t> Out;
    QByteArray D;
    if (!EntryData(AEntry, D))
        return Out;
    const int Size = TypeSize(AEntry.Type);
    // EntryData has succeeded, so Count is no larger than the file size and the reservation is
    // bounded.
    Out.reserve(AEntry.Count);
    for (uint64_t I = 0; I < AEntry.Count; ++I) {
        const char *P = D.constData() + I * Size;
        switch (AEntry.Type) {
        case 3:
            Out.push_back(ReadU16(P));
            break;
        case 4:
            Out.push_back(ReadU32(P));
            break;
        case 16:
            Out.push_back(int64_t(std::min<uint64_t>(ReadU64(P), INT64_MAX)));
            break;
        default:
            Out.push_back(uint8_t(*P));
            break;
        }
    }
    return Out;
}

// The model tags: doubles at the entry's offset.
std::vector<double> TGeoTiffMap::EntryDoubles(const TIfdEntry &AEntry) const
{
    std::vector<double> Out;
    // Checked before the multiplication by 8 below, which could otherwise overflow.
    if (AEntry.Count > uint64_t(FFileSize) / 8)
        return Out;
    const int64_t Offset = FBigTiff ? int64_t(std::min<uint64_t>(ReadU64(AEntry.Value.constData()), INT64_MAX))
                                    : int64_t(ReadU32(AEntry.Value.constData()));
    QByteArray D;
    if (!ReadBytes(Offset, int64_t(AEntry.Count) * 8, D))
        return Out;
    for (uint64_t I = 0; I < AEntry.Count; ++I)
        Out.push_back(ReadDouble(D.constData() + I * 8));
    return Out;
}

// Reads the header and walks the directories, adding one level for each usable image. Only a bad
// header is an error: a damaged directory ends the walk and the levels found before it are kept,
// so the result can be true with no level at all.
bool TGeoTiffMap::ParseFile(QString &AError)
{
    QByteArray Head;
    ReadBytes(0, std::min<int64_t>(16, FFileSize), Head);
    // Pads a short or unreadable head to 16 bytes, so the fixed positions read below exist. An
    // empty file becomes all zeros and fails the byte-order test.
    Head.append(QByteArray(16 - Head.size(), '\0'));
    if (Head.startsWith("II"))
        FLittleEndian = true;
    else if (Head.startsWith("MM"))
        FLittleEndian = false;
    else {
        AError = "Not a TIFF file (no byte-order mark).";
        return false;
    }
    // The first number read, so the byte order has to be known by now. 42 marks classic TIFF and
    // 43 BigTIFF.
    const int Magic = ReadU16(Head.constData() + 2);
    if (Magic != 42 && Magic != 43) {
        AError = QString::asprintf("Not a TIFF file (magic %d).", Magic);
        return false;
    }
    FBigTiff = Magic == 43;
    uint64_t IfdOffset;
    if (FBigTiff) {
        // A BigTIFF header states the size of its offsets in bytes; the entry layout below holds
        // only for 8.
        if (ReadU16(Head.constData() + 4) != 8) {
            AError = "Unsupported BigTIFF offset size.";
            return false;
        }
        IfdOffset = ReadU64(Head.constData() + 8);
    } else
        IfdOffset = ReadU32(Head.constData() + 4);

    // A classic entry is tag 2, type 2, count 4 and value 4 bytes, 12 in all. In BigTIFF count and
    // value take 8 bytes each, which makes 20.
    const int CountSize = FBigTiff ? 8 : 2;
    const int EntrySize = FBigTiff ? 20 : 12;
    const int ValueSize = FBigTiff ? 8 : 4;
    for (int IfdNo = 0; IfdOffset != 0 && IfdNo < MaxIfds; ++IfdNo) {
        // Compared while unsigned, so that the casts to int64_t below cannot give a negative
        // offset.
        if (IfdOffset > uint64_t(FFileSize))
            break;
        QByteArray CountBytes;
        if (!ReadBytes(int64_t(IfdOffset), CountSize, CountBytes))
            break;
        const uint64_t Count = FBigTiff ? ReadU64(CountBytes.constData()) : ReadU16(CountBytes.constData());
        if (Count < 1 || Count > uint64_t(MaxIfdEntries))
            break;
        QByteArray Raw;
        // Reads the entries and the next-directory offset in one go: 10 classic entries take 120 +
        // 4 bytes.
        if (!ReadBytes(int64_t(IfdOffset) + CountSize, int64_t(Count) * EntrySize + ValueSize, Raw)) {
            // The entries may still be there without the next-IFD offset.
            if (!ReadBytes(int64_t(IfdOffset) + CountSize, int64_t(Count) * EntrySize, Raw))
                break;
            // Zeros in place of the missing offset end the chain after this directory.
            Raw.append(QByteArray(ValueSize, '\0'));
        }

        std::vector<TIfdEntry> Entries(Count);
        for (uint64_t I = 0; I < Count; ++I) {
            const char *P = Raw.constData() + I * EntrySize;
            TIfdEntry &E = Entries[I];
            E.Tag = ReadU16(P);
            E.Type = ReadU16(P + 2);
            E.Count = FBigTiff ? ReadU64(P + 4) : ReadU32(P + 4);
            E.Value = QByteArray(P + (FBigTiff ? 12 : 8), ValueSize);
        }
        const char *NextP = Raw.constData() + Count * EntrySize;
        const uint64_t Next = FBigTiff ? ReadU64(NextP) : ReadU32(NextP);

        // The strip and tile values are collected apart first, because which of them describe the
        // image is known only once all entries have been seen.
        TGeoTiffLevel L;
        int64_t SubfileType = 0, RowsPerStrip = 0, TileW = 0, TileH = 0;
        std::vector<int64_t> StripOffsets, StripCounts;
        // Block arrays present in the IFD but refused (beyond the file): the level is unreadable.
        bool StripArrayRefused = false, TileArrayRefused = false;
        auto BlockArray = [&](const TIfdEntry &AEntry, bool &ARefused) {
            std::vector<int64_t> A = EntryArray(AEntry);
            // An empty result for a non-zero Count means that the data could not be read. This is
            // kept apart from a missing tag, so that a damaged array is not taken for an absent
            // one.
            if (A.empty() && AEntry.Count > 0)
                ARefused = true;
            return A;
        };
        // Georeference, geo keys and the no-data value are taken from the first directory only;
        // Georeference derives the scale of the other levels from it.
        const bool First = IfdNo == 0;
        for (const TIfdEntry &E : Entries) {
            switch (E.Tag) {
            case tagNewSubfileType:
                SubfileType = EntryValue(E);
                break;
            case tagImageWidth:
                L.Width = EntryValue(E);
                break;
            case tagImageLength:
                L.Height = EntryValue(E);
                break;
            case tagBitsPerSample:
                L.BitsPerSample = ToInt(EntryValue(E));
                break;
            case tagCompression:
                L.Compression = ToInt(EntryValue(E));
                break;
            case tagPhotometric:
                L.Photometric = ToInt(EntryValue(E));
                break;
            case tagStripOffsets:
                StripOffsets = BlockArray(E, StripArrayRefused);
                break;
            case tagSamplesPerPixel:
                L.SamplesPerPixel = ToInt(EntryValue(E));
                break;
            case tagRowsPerStrip:
                RowsPerStrip = EntryValue(E);
                break;
            case tagStripByteCounts:
                StripCounts = BlockArray(E, StripArrayRefused);
                break;
            case tagPlanarConfiguration:
                L.Planar = ToInt(EntryValue(E));
                break;
            case tagPredictor:
                L.Predictor = ToInt(EntryValue(E));
                break;
            case tagColorMap:
                L.ColorMap = EntryArray(E);
                break;
            case tagTileWidth:
                TileW = EntryValue(E);
                break;
            case tagTileLength:
                TileH = EntryValue(E);
                break;
            case tagTileOffsets:
                L.TileOffsets = BlockArray(E, TileArrayRefused);
                break;
            case tagTileByteCounts:
                L.TileCounts = BlockArray(E, TileArrayRefused);
                break;
            case tagSampleFormat:
                L.SampleFormat = ToInt(EntryValue(E));
                break;
            case tagJpegTables: {
                QByteArray T;
                if (EntryData(E, T)) {
                    L.JpegTables = T;
                    // FJpegTables keeps the first tables met in the file, while each level holds
                    // its own.
                    if (FJpegTables.isEmpty())
                        FJpegTables = T;
                }
                break;
            }
            case tagModelPixelScale:
                if (First) {
                    const std::vector<double> D = EntryDoubles(E);
                    // Only the X and Y scale are used; a third value, for heights, is ignored.
                    if (D.size() >= 2) {
                        FScaleX = D[0];
                        FScaleY = D[1];
                    }
                }
                break;
            case tagModelTiepoint:
                if (First) {
                    const std::vector<double> D = EntryDoubles(E);
                    // A tiepoint is six numbers: pixel I, J, K and model X, Y, Z. Only the first
                    // tiepoint counts, and K and Z are not used.
                    if (D.size() >= 6) {
                        FTieI = D[0];
                        FTieJ = D[1];
                        FTiepointX = D[3];
                        FTiepointY = D[4];
                    }
                }
                break;
            case tagModelTransformation:
                if (First) {
                    const std::vector<double> D = EntryDoubles(E);
                    // A 4 by 4 matrix, row by row. D[0] is the X step per column, D[5] the Y step
                    // per row, D[3] and D[7] the position of pixel (0, 0), hence the zero tie
                    // pixel. Y normally falls as rows go down, so D[5] is negated to match the
                    // positive scale of the ModelPixelScale tag. D[1] or D[4] other than zero
                    // means rotation or shear.
                    if (D.size() >= 16) {
                        FScaleX = D[0];
                        FScaleY = -D[5];
                        FTiepointX = D[3];
                        FTiepointY = D[7];
                        FTieI = FTieJ = 0;
                        FRotated = D[1] != 0 || D[4] != 0;
                    }
                }
                break;
            case tagGeoKeyDirectory:
                if (First)
                    ParseGeoKeys(EntryArray(E));
                break;
            case tagGdalNoData:
                if (First) {
                    QByteArray T;
                    if (EntryData(E, T))
                        ParseNoData(T);
                }
                break;
            default:
                break;
            }
        }

        bool ArrayRefused = TileArrayRefused;
        // Falls back to strips when no usable tile layout is there. Tile offsets that are present
        // but refused do not count as missing, so such a level stays tiled and is marked
        // unreadable. From here on a strip is handled as a tile as wide as the image.
        if ((TileW < 1 || TileH < 1 || (L.TileOffsets.empty() && !TileArrayRefused)) &&
            (!StripOffsets.empty() || StripArrayRefused) && L.Width > 0 && L.Height > 0) {
            L.Stripped = true;
            ArrayRefused = StripArrayRefused;
            // Without the tag the whole image is one strip. Larger values are cut to the height:
            // 4294967295 rows for an image of 100 become 100.
            RowsPerStrip = RowsPerStrip < 1 ? L.Height : std::min(RowsPerStrip, L.Height);
            TileW = L.Width;
            TileH = RowsPerStrip;
            L.TileOffsets = std::move(StripOffsets);
            L.TileCounts = std::move(StripCounts);
        }
        // Bit 4 of NewSubfileType marks a transparency mask and bit 1 a reduced-resolution image.
        const bool Mask = SubfileType & 4;
        const bool Reduced = SubfileType & 1;
        // After the first image, only reduced copies become levels, so further pages of the main
        // file are passed over. In an overview file every image that is not a mask counts.
        if (!Mask && (First || FIsOverviewFile || Reduced) && L.Width > 0 && L.Height > 0 && TileW > 0 && TileH > 0) {
            // Sizes that no block array or cache could hold make the level unreadable, never an
            // allocation: block sizes within the pixel budget, block counts equal to the arrays
            // (which the file itself bounds), every block inside the file.
            const int64_t Across = CeilDiv(L.Width, TileW);
            const int64_t Down = CeilDiv(L.Height, TileH);
            // Across and Down are each held to the int range before they are multiplied, so the
            // product fits 64 bits. An image of 1000 by 600 in tiles of 256 needs 4 * 3 = 12
            // offsets and 12 counts.
            if (ArrayRefused || TileW > GeoTiffCachePixelBudget || TileH > GeoTiffCachePixelBudget ||
                TileW * TileH > GeoTiffCachePixelBudget || Across > std::numeric_limits<int>::max() ||
                Down > std::numeric_limits<int>::max() || Across * Down != int64_t(L.TileOffsets.size()) ||
                Across * Down != int64_t(L.TileCounts.size()))
                L.Unbounded = true;
            // Runs only when both arrays have passed the size test, so one index serves both.
            // Subtracting the count from the file size avoids an overflowing sum.
            for (std::size_t I = 0; !L.Unbounded && I < L.TileCounts.size(); ++I)
                if (L.TileCounts[I] > FFileSize || L.TileOffsets[I] > FFileSize - L.TileCounts[I])
                    L.Unbounded = true;
            L.TileW = int(std::min<int64_t>(TileW, std::numeric_limits<int>::max()));
            L.TileH = int(std::min<int64_t>(TileH, std::numeric_limits<int>::max()));
            // An unreadable level stays in the list with its size, and LevelProblem gives the
            // reason when it is asked for.
            if (L.Unbounded) {
                L.TileOffsets.clear();
                L.TileCounts.clear();
            } else {
                L.TilesAcross = int(Across);
                L.TilesDown = int(Down);
                // Must follow the block counts above, since it replaces TilesDown when it cuts the
                // strips.
                SplitStrips(L);
            }
            FLevels.push_back(std::move(L));
        }
        IfdOffset = Next;
    }
    return true;
}

// Cuts uncompressed 8-bit strips into blocks of 16 rows, so a lookup need not load a tall strip.
// This works because every row has a fixed place in the strip; a compressed strip has to be
// decoded as a whole and is left alone.
void TGeoTiffMap::SplitStrips(TGeoTiffLevel &ALevel) const
{
    if (!ALevel.Stripped || ALevel.Compression != 1 || ALevel.BitsPerSample != 8 || ALevel.TileH <= 16 ||
        ALevel.SamplesPerPixel < 1)
        return;
    // The pieces must lie on the grid of 16-row blocks that pixel lookups use: strips of a
    // multiple of 16 rows, or one strip. Other strips stay whole (within the pixel budget).
    if (ALevel.TileH % 16 != 0 && ALevel.TileOffsets.size() > 1)
        return;
    // At 8 bits a sample is one byte: 3 samples across 1000 pixels make 3000 bytes a row.
    const int64_t RowBytes = int64_t(ALevel.SamplesPerPixel) * ALevel.Width;
    // An uncompressed strip holds all its rows in the file; one that cannot is not cut into
    // pieces (which the file would not bound either) and leaves the level unreadable.
    for (int64_t S = 0; S < int64_t(ALevel.TileOffsets.size()); ++S) {
        // The last strip may be shorter: with a height of 100 and strips of 32 rows, the fourth
        // has 100 - 96 = 4.
        const int64_t Rows = std::min<int64_t>(ALevel.TileH, ALevel.Height - S * ALevel.TileH);
        // The division comes first, so Rows * RowBytes in the second test cannot overflow.
        if (Rows > 0 && (RowBytes > FFileSize / Rows || ALevel.TileOffsets[S] > FFileSize - Rows * RowBytes)) {
            ALevel.Unbounded = true;
            ALevel.TileOffsets.clear();
            ALevel.TileCounts.clear();
            return;
        }
    }
    std::vector<int64_t> Offsets, Counts;
    for (int64_t S = 0; S < int64_t(ALevel.TileOffsets.size()); ++S) {
        const int64_t Rows = std::min<int64_t>(ALevel.TileH, ALevel.Height - S * ALevel.TileH);
        // A strip of 40 rows of 3000 bytes gives pieces at 0, 48000 and 96000 from its start, of
        // 48000, 48000 and 24000 bytes.
        for (int64_t R0 = 0; R0 < Rows; R0 += 16) {
            Offsets.push_back(ALevel.TileOffsets[S] + R0 * RowBytes);
            Counts.push_back(std::min<int64_t>(16, Rows - R0) * RowBytes);
        }
    }
    ALevel.TileOffsets = std::move(Offsets);
    ALevel.TileCounts = std::move(Counts);
    // Height, block count and both arrays change together, since the block number is the index
    // into the arrays.
    ALevel.TileH = 16;
    ALevel.TilesDown = int(CeilDiv(ALevel.Height, 16));
}

// The directory starts with a header of four numbers, followed by four for each key: id, location,
// count and value. A location other than 0 means that the value is stored in another tag, and such
// keys are skipped.
void TGeoTiffMap::ParseGeoKeys(const std::vector<int64_t> &AKeys)
{
    int64_t ModelType = 0, Geographic = 0, Projected = 0;
    // Testing I + 3 drops an incomplete last key and copes with an empty array.
    for (std::size_t I = 4; I + 3 < AKeys.size(); I += 4) {
        if (AKeys[I + 1] != 0)
            continue;
        const int64_t Value = AKeys[I + 3];
        switch (AKeys[I]) {
        case 1024:
            ModelType = Value;
            break;
        case 1025:
            // The value 2 says that the tiepoint names the centre of a pixel, not its corner;
            // Georeference corrects for it.
            FPixelIsPoint = Value == 2;
            break;
        case 2048:
            Geographic = Value;
            break;
        case 3072:
            Projected = Value;
            break;
        default:
            break;
        }
    }
    // A projected system wins over the geographic one it is based on. The geographic code counts
    // only when the model type is missing or 2, geographic. 4258 is stored as 4326, so both are
    // handled alike.
    if (Projected != 0)
        FEpsg = int(Projected);
    else if (Geographic != 0 && (ModelType == 0 || ModelType == 2))
        FEpsg = Geographic == 4326 || Geographic == 4258 ? 4326 : int(Geographic);
}

// The value is stored as text and ends at the first NUL. Only whole numbers from 0 to 255 can
// match an 8-bit sample, so "255" is taken while "-9999", "nan" and "12.5" are ignored.
void TGeoTiffMap::ParseNoData(const QByteArray &AText)
{
    const int Nul = AText.indexOf('\0');
    const QByteArray Text = (Nul >= 0 ? AText.left(Nul) : AText).trimmed();
    bool Ok = false;
    const double V = Text.toDouble(&Ok);  // "." as the decimal separator, whatever the locale
    if (Ok && std::isfinite(V) && V >= 0 && V <= 255 && V == std::floor(V)) {
        FHasNoData = true;
        FNoData = int(V);
    }
}

void TGeoTiffMap::AttachOverviews()
{
    // The suffix is added to the full name: map.tif goes with map.tif.ovr.
    const QString OvrName = FFileName + ".ovr";
    if (!QFileInfo::exists(OvrName))
        return;
    QString Ignored;
    // A damaged overview file is no error; the map goes on with its own levels.
    FOvr = Create(OvrName, false, Ignored);
    if (!FOvr)
        return;
    // Overviews that name no no-data value of their own take that of the main file.
    if (!FOvr->FHasNoData) {
        FOvr->FHasNoData = FHasNoData;
        FOvr->FNoData = FNoData;
    }
    // The list is still in file order here, so the front is the first image of the main file.
    const int64_t MainWidth = FLevels.front().Width;
    for (std::size_t I = 0; I < FOvr->FLevels.size(); ++I) {
        // A level as wide as the main image or wider is no reduction of it.
        if (FOvr->FLevels[I].Width >= MainWidth)
            continue;
        // A copy, because FOvr keeps its own list and SourceLevel is an index into it. That list
        // is never sorted, so the index stays right.
        TGeoTiffLevel L = FOvr->FLevels[I];
        L.InOverviewFile = true;
        L.SourceLevel = int(I);
        FLevels.push_back(std::move(L));
    }
}

void TGeoTiffMap::SortLevels()
{
    // Widest first. The stable sort keeps the main file's own level ahead of an equally wide one
    // from the overview file, which was added later.
    std::stable_sort(FLevels.begin(), FLevels.end(),
                     [](const TGeoTiffLevel &A, const TGeoTiffLevel &B) { return A.Width > B.Width; });
}

// Fills in the scale, zoom and origin of each level. It needs the levels sorted and at least one
// present, which Create sees to.
bool TGeoTiffMap::Georeference(QString &AError)
{
    if (FScaleX == 0) {
        AError = "The file has no ModelPixelScale or ModelTransformation tag - it is not georeferenced.";
        return false;
    }
    // Without a Y scale the pixels are taken as square.
    if (FScaleY == 0)
        FScaleY = FScaleX;
    // The model position of the upper left corner of the image. Y grows upwards while rows grow
    // downwards, hence the plus: a tiepoint at pixel (10, 20) with X 5000, Y 8000 and scale 2
    // gives 4980 and 8040.
    FOriginX = FTiepointX - FTieI * FScaleX;
    FOriginY = FTiepointY + FTieJ * FScaleY;
    // The tiepoint was a pixel centre, so the corner lies half a pixel to the left and above.
    if (FPixelIsPoint) {
        FOriginX -= FScaleX / 2;
        FOriginY += FScaleY / 2;
    }
    const double W0 = double(FLevels.front().Width), H0 = double(FLevels.front().Height);
    // A file that names no system is taken as Web Mercator.
    const bool WebMercator = FEpsg == 0 || IsWebMercatorEpsg(FEpsg);
    for (TGeoTiffLevel &L : FLevels) {
        // The scale of the full image times the reduction: at 2 units a pixel and 1000 pixels
        // across, a level 250 wide has 2 * 4 = 8.
        L.UnitsPerPixelX = FScaleX * (W0 / double(L.Width));
        L.UnitsPerPixelY = FScaleY * (H0 / double(L.Height));
        L.Zoom = 0;
        L.ZoomExact = false;
        L.OriginWorldX = L.OriginWorldY = 0;
        if (WebMercator) {
            const double U = L.UnitsPerPixelX;
            if (U > 0) {
                L.MetresPerPixel = U;
                // The world is 256 * 2^zoom pixels wide. At 152.874 metres a pixel it is 262144
                // pixels or 1024 tiles wide, which is zoom 10.
                const double Z = std::log2(EquatorMetres / (U * 256));
                // Rounded half to even; zooms far outside any use stay out of int's way.
                const double Rounded = std::nearbyint(std::clamp(Z, -1000.0, 1000.0));
                L.Zoom = int(Rounded);
                // A hundredth of a zoom step allows the pixel size to be off by about 0.7 percent.
                L.ZoomExact = std::fabs(Z - Rounded) < 0.01;
                // The upper left corner of the image in pixels of this level, counted from the
                // upper left corner of the Web Mercator world.
                L.OriginWorldX = (FOriginX + HalfWorldMetres) / U;
                L.OriginWorldY = (HalfWorldMetres - FOriginY) / U;
            }
        } else
            L.MetresPerPixel = L.UnitsPerPixelX * EpsgMetresPerUnit(FEpsg);
    }
    return true;
}

// Gives the reason why a level cannot be shown, or an empty string when it can. The first reason
// found is the one reported.
QString TGeoTiffMap::LevelProblem(int ALevel) const
{
    if (ALevel < 0 || ALevel >= int(FLevels.size()))
        return "No such image level.";
    const TGeoTiffLevel &L = FLevels[ALevel];
    // The codes let through are none (1), LZW (5), JPEG (7), Deflate (8 and 32946) and PackBits
    // (32773).
    switch (L.Compression) {
    case 1:
    case 5:
    case 7:
    case 8:
    case 32946:
    case 32773:
        break;
    default:
        return QString::asprintf(
            "The map uses TIFF compression %d, which Kelvor cannot read. Save it with LZW, Deflate or JPEG compression.",
            L.Compression);
    }
    if (L.Planar == 2)
        return "The map stores each colour in a separate plane (PlanarConfiguration 2). Save it again with "
               "pixel-interleaved bands.";
    if (L.SampleFormat == 3)
        return "The map holds floating-point values (an elevation model?), not colours.";
    if (L.Predictor == 3)
        return "The map uses the floating-point predictor, which Kelvor cannot read. Save it as an 8-bit image.";
    if (L.Predictor != 1 && L.Predictor != 2)
        return QString::asprintf("The map uses TIFF predictor %d, which Kelvor cannot read.", L.Predictor);
    // Comes after the format tests, so a more specific reason is reported first.
    if (L.Unbounded || L.TileOffsets.empty())
        return NoImageDataText;
    // JPEG levels skip the tests below, so YCbCr is refused only with the other compressions.
    if (L.Compression == 7)
        return QString();
    if (L.BitsPerSample != 8)
        return QString::asprintf("The map uses %d bits per sample; Kelvor reads 8-bit maps only.", L.BitsPerSample);
    if (L.SamplesPerPixel < 1 || L.SamplesPerPixel > 8)
        return QString::asprintf("The map has %d samples per pixel, which Kelvor cannot read.", L.SamplesPerPixel);
    if (L.Photometric == 6)
        return "The map uses YCbCr colour without JPEG compression, which Kelvor cannot read.";
    // A palette for 8-bit pixels has 256 entries for each of red, green and blue, 768 numbers in
    // all.
    if (L.Photometric == 3 && L.ColorMap.size() < 768)
        return "The map is a palette image without a usable colour table.";
    return QString();
}

// True only when every level is tiled, readable, unrotated and at a whole zoom from 0 to 24 that
// no other level has. One level that fails is enough for false.
bool TGeoTiffMap::IsWebMercatorTiled() const
{
    if (FLevels.empty() || !(FEpsg == 0 || IsWebMercatorEpsg(FEpsg)) || FRotated)
        return false;
    for (std::size_t I = 0; I < FLevels.size(); ++I) {
        const TGeoTiffLevel &L = FLevels[I];
        if (L.Stripped || !L.ZoomExact || L.Zoom < 0 || L.Zoom > 24 || !LevelProblem(int(I)).isEmpty())
            return false;
        // IndexForZoom finds only the first level of a zoom, so a second one could not be reached
        // by its zoom.
        for (std::size_t J = 0; J < I; ++J)
            if (FLevels[J].Zoom == L.Zoom)
                return false;
    }
    return true;
}

// The distinct zooms in rising order. Levels outside Web Mercator all have zoom 0, so such a map
// lists just 0.
QList<int> TGeoTiffMap::ZoomLevels() const
{
    QList<int> Zooms;
    for (const TGeoTiffLevel &L : FLevels)
        if (!Zooms.contains(L.Zoom))
            Zooms.append(L.Zoom);
    std::sort(Zooms.begin(), Zooms.end());
    return Zooms;
}

// The first match is the widest level of that zoom, since the list is sorted by width; -1 when
// there is none.
int TGeoTiffMap::IndexForZoom(int AZ) const
{
    for (std::size_t I = 0; I < FLevels.size(); ++I)
        if (FLevels[I].Zoom == AZ)
            return int(I);
    return -1;
}
