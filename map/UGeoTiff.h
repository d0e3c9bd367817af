#pragma once
// UGeoTiff: a georeferenced TIFF or BigTIFF map as desktop GIS programs export it: the header,
// the chain of image file directories, the tags the reader uses, the image levels (the full
// image, internal reduced-resolution images and those of an external ".ovr" file), the
// georeference and the check of each level against what the decoder reads. The file is read
// with pread on one open descriptor; every offset and count from the file is checked against
// the file's size before anything is read or allocated for it. Main thread only.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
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

private:
    struct TIfdEntry;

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
};
