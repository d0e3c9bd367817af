#pragma once
// UGeoTiff: a georeferenced TIFF or BigTIFF map as desktop GIS programs export it: the header,
// the chain of image file directories, the tags the reader uses, the image levels (the full
// image, internal reduced-resolution images and those of an external ".ovr" file), the
// georeference and the check of each level against what the decoder reads; then its pixels:
// blocks decoded into pixel words, a bounded cache of decoded blocks, single-pixel and bilinear
// sampling, and native tiles as pictures. The file is read with pread on one open descriptor;
// every offset and count from the file is checked against the file's size before anything is
// read or allocated for it. Main thread only.

#include <QByteArray>
#include <QList>
#include <QString>

#include "map/UMapProj.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// One image level.
struct TGeoTiffLevel {
    int64_t Width = 0, Height = 0;
    int TileW = 0, TileH = 0;  // tile size, or image width and rows per strip
    int TilesAcross = 0, TilesDown = 0;
    int Compression = 1;
    std::vector<int64_t> TileOffsets, TileCounts;  // every block, row by row
    double MetresPerPixel = 0;
    int Zoom = 0;  // Web Mercator files: the zoom of this level's resolution
    double OriginWorldX = 0, OriginWorldY = 0;  // Web Mercator files: top-left in world pixels of Zoom
    bool Stripped = false;
    int SamplesPerPixel = 1;
    int BitsPerSample = 1;
    int Photometric = -1;
    int Predictor = 1;
    int Planar = 1;
    int SampleFormat = 1;
    std::vector<int64_t> ColorMap;  // all reds, all greens, all blues
    QByteArray JpegTables;
    double UnitsPerPixelX = 0, UnitsPerPixelY = 0;
    bool ZoomExact = false;
    bool InOverviewFile = false;
    int SourceLevel = 0;
    // The level's block arrays or sizes are beyond what the file or the block cache can hold.
    bool Unbounded = false;
};

// Pixel budget of the block cache; no single block may be larger.
constexpr int64_t GeoTiffCachePixelBudget = 33554432;
// Decoded blocks the cache holds at most.
constexpr int GeoTiffCacheSlots = 64;

// A pixel word: the colour $BBGGRR in bits 0-23 and this bit set when the pixel holds data; 0
// is no data (outside the image, transparent, or the no-data value).
constexpr uint32_t GeoTiffHasData = 0x01000000;

// One decoded block.
struct TGeoTiffBlock {
    int64_t Key = 0;  // level << 32 plus the block index as an unsigned 32-bit number
    int W = 0, H = 0;
    std::vector<uint32_t> Pix;  // W x H pixel words, row by row; empty when not decodable
    int64_t LastUse = 0;
};

// A picture of 24 bits a pixel: rows top to bottom, three bytes a pixel blue, green, red.
struct TGeoTiffBitmap {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Bytes;

    TGeoTiffBitmap(int AWidth, int AHeight)
        : Width(AWidth), Height(AHeight), Bytes(std::size_t(AWidth) * AHeight * 3, 0)
    {
    }
    uint8_t *ScanLine(int ARow) { return Bytes.data() + std::size_t(ARow) * Width * 3; }
    const uint8_t *ScanLine(int ARow) const { return Bytes.data() + std::size_t(ARow) * Width * 3; }
    TColor Pixel(int AX, int AY) const
    {
        const uint8_t *P = ScanLine(AY) + AX * 3;
        return P[2] | (P[1] << 8) | (P[0] << 16);
    }
};

class TGeoTiffMap {
public:
    // Opens and parses the file; null with the reason in AError on a refusal. With
    // ALookForOverviews false the reader reads an external overview file.
    static std::unique_ptr<TGeoTiffMap> Create(const QString &AFileName, bool ALookForOverviews, QString &AError);
    virtual ~TGeoTiffMap();
    TGeoTiffMap(const TGeoTiffMap &) = delete;
    TGeoTiffMap &operator=(const TGeoTiffMap &) = delete;

    // Empty when the decoder can read the level, else the reason.
    QString LevelProblem(int ALevel) const;
    // The file can be drawn tile for tile as a Web Mercator pyramid.
    bool IsWebMercatorTiled() const;
    // The distinct zooms of the levels, ascending.
    QList<int> ZoomLevels() const;
    // The first level of zoom AZ, else -1.
    int IndexForZoom(int AZ) const;

    int Epsg() const { return FEpsg; }
    const std::vector<TGeoTiffLevel> &Levels() const { return FLevels; }
    QString FileName() const { return FFileName; }
    double OriginX() const { return FOriginX; }
    double OriginY() const { return FOriginY; }
    bool Rotated() const { return FRotated; }
    bool HasNoData() const { return FHasNoData; }
    int NoData() const { return FNoData; }
    bool PixelIsPoint() const { return FPixelIsPoint; }
    const QByteArray &JpegTables() const { return FJpegTables; }
    TGeoTiffMap *Overviews() const { return FOvr.get(); }

    // ".tif" or ".tiff", in any letter case.
    static bool IsGeoTiffFile(const QString &AFileName);
    static int TypeSize(int AType);

    // Pixels. Nothing here fails to the caller: a damaged block reads as pixels without data.

    // A JPEG block of a TIFF (with the file's tables) as a picture, or null. The JPEG must be
    // AWidth wide and AHeight or AAltHeight (when above 0) high.
    static std::unique_ptr<TGeoTiffBitmap> DecodeJpeg(const QByteArray &ABlock, const QByteArray &ATables,
                                                      int APhotometric, int AWidth, int AHeight, int AAltHeight = 0);
    // Fills ABlock.Pix (ABlock.W x ABlock.H words) from decoded samples of the level; samples
    // past AUsable bytes give no data.
    void SamplesToPixels(const TGeoTiffLevel &ALevel, const QByteArray &ABytes, int64_t AUsable,
                         TGeoTiffBlock &ABlock) const;
    // One block decoded, not cached; without pixels when it cannot be read.
    TGeoTiffBlock LoadBlock(int ALevel, int64_t ABlock) const;
    // The cache slot of a block, loading it and evicting the least recently used as needed.
    int BlockSlot(int ALevel, int64_t ABlock);
    void EvictBlock();
    // The pixel word at (AX, AY) of a level; true when it holds data.
    bool PixelAt(int ALevel, int64_t AX, int64_t AY, uint32_t &AWord);
    // The colour at pixel coordinates (APx, APy) of a level, nearest or bilinear; $E8E8E8 and
    // false where there is none.
    bool SampleLevel(int ALevel, double APx, double APy, bool ABilinear, TColor &ARgb);
    // One native block as a picture, or null.
    std::unique_ptr<TGeoTiffBitmap> LoadTile(int ALevelIdx, int ACol, int ARow) const;

    int CacheCount() const { return FCacheCount; }
    int64_t CachePixels() const { return FCachePixels; }
    // Whether the block is in the cache now (tests and benchmarks).
    bool IsCached(int ALevel, int64_t ABlock) const;

private:
    struct TIfdEntry;

    void SamplesToPixels(const TGeoTiffLevel &ALevel, int ASamples, int APhotometric, const uint8_t *ABytes,
                         int64_t AUsable, TGeoTiffBlock &ABlock) const;
    // The cached block holding pixel (AX, AY) of a valid level, loading it as needed, and the
    // pixel's place in it. The last block's window is kept, so that the next pixels in it are
    // found without dividing.
    const TGeoTiffBlock &BlockOfPixel(int ALevel, int64_t AX, int64_t AY, int64_t &ABlockX, int64_t &ABlockY);
    // Rows of a block: the last strip of a stripped level may be shorter.
    static int BlockRows(const TGeoTiffLevel &ALevel, int64_t ABlock);

    TGeoTiffMap() = default;
    bool ParseFile(QString &AError);
    void AttachOverviews();
    void SortLevels();
    bool Georeference(QString &AError);
    void ParseGeoKeys(const std::vector<int64_t> &AKeys);
    void ParseNoData(const QByteArray &AText);
    void SplitStrips(TGeoTiffLevel &ALevel) const;

    bool ReadBytes(int64_t AOffset, int64_t ACount, QByteArray &AOut) const;
    uint16_t ReadU16(const char *AData) const;
    uint32_t ReadU32(const char *AData) const;
    uint64_t ReadU64(const char *AData) const;
    double ReadDouble(const char *AData) const;

    bool EntryData(const TIfdEntry &AEntry, QByteArray &AOut) const;
    int64_t EntryValue(const TIfdEntry &AEntry) const;
    std::vector<int64_t> EntryArray(const TIfdEntry &AEntry) const;
    std::vector<double> EntryDoubles(const TIfdEntry &AEntry) const;

    int FFile = -1;
    int64_t FFileSize = 0;
    bool FLittleEndian = true;
    bool FBigTiff = false;
    std::vector<TGeoTiffLevel> FLevels;
    QByteArray FJpegTables;
    double FTiepointX = 0, FTiepointY = 0, FTieI = 0, FTieJ = 0;
    double FScaleX = 0, FScaleY = 0;
    bool FRotated = false;
    bool FPixelIsPoint = false;
    double FOriginX = 0, FOriginY = 0;
    int FEpsg = 0;
    QString FFileName;
    bool FHasNoData = false;
    int FNoData = 0;
    bool FIsOverviewFile = false;
    std::unique_ptr<TGeoTiffMap> FOvr;

    std::vector<TGeoTiffBlock> FCache = std::vector<TGeoTiffBlock>(GeoTiffCacheSlots);
    int FCacheCount = 0;
    std::unordered_map<int64_t, int> FCacheIndex;
    int64_t FCachePixels = 0;
    int64_t FUseClock = 0;
    int64_t FLastKey = 0;
    int FLastSlot = -1;
    // The window of pixels of the block BlockOfPixel found last, and that block's index.
    int FHitLevel = -1;
    int64_t FHitX0 = 0, FHitY0 = 0, FHitX1 = 0, FHitY1 = 0, FHitBlock = 0;
};
