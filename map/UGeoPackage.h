#pragma once
// UGeoPackage: GeoPackage map files (OGC GeoPackage, an SQLite database) as the map reads them:
// the tile source over a tile pyramid, the file test, the read-only connection, the tables
// gpkg_contents lists by data type, the EPSG code of a spatial reference system of the file,
// and the hex helper of the feature reader. Files are opened read-only and never written.
// Table and column names that come from a file are taken from its own catalogue and always
// quoted; every value is bound.
// A connection is used from one thread at a time.

#include "map/UMapSource.h"
#include "map/UTileImage.h"
#include "platform/sqldb.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// True when the name ends in ".gpkg" (any case), the file exists and it starts with the plain
// SQLite header "SQLite format 3\0"; false on any error.
bool IsGeoPackageFile(const QString &AFileName);

// A new read-only connection to the file (no key: the file is plain SQLite). Null with the
// reason in AError when it cannot be opened or has no gpkg_contents table ("That file is not a
// GeoPackage (it has no gpkg_contents table).").
std::unique_ptr<TSqlDb> OpenGeoPackage(const QString &AFileName, QString &AError);

// The table names of gpkg_contents whose lower-cased data_type is ADataType (given in lower
// case), in the order the query returns them. Raises ESqlError when the query fails.
QStringList GpkgTablesOfType(TSqlDb &AConn, const QString &ADataType);
// The same for a file, with a connection of its own: empty when it is not a GeoPackage or on
// any error.
QStringList GpkgFileTablesOfType(const QString &AFileName, const QString &ADataType);
QStringList GpkgTileTables(const QString &AFileName);
QStringList GpkgFeatureTables(const QString &AFileName);

// The name in double quotes with every double quote inside doubled (SqlQuoteIdentifier).
QString QuoteIdent(const QString &AName);

// The EPSG code of spatial reference system ASrsId of the file: the organization's own id when
// the organization is EPSG, else the code named in the WKT definition; 0 when unknown.
// Raises ESqlError when the query fails.
int GpkgSrsToEpsg(TSqlDb &AConn, qint64 ASrsId);

// The EPSG code of the outermost coordinate system of a WKT 1 (AUTHORITY["EPSG",...]) or WKT 2
// (ID["EPSG",...]) definition; 0 when none.
int EpsgFromWkt(const QString &AWkt);

// Latitude of the top edge of Web Mercator tile row AY of AN rows.
double TileRowToLat(int AY, int AN);

// Value of one hex digit, -1 for any other character.
int HexDigit(QChar AChar);
// Bytes of a text of hex digits, two a byte, high digit first; a last odd digit is ignored;
// any other character gives an empty result.
QByteArray HexToBytes(const QString &AHex);

// ---- Tile pyramids

// One usable row of gpkg_tile_matrix.
struct TGpkgTileLevel {
    int Zoom = 0;              // zoom_level of the table (the GeoPackage's own numbering)
    int MatW = 0, MatH = 0;    // tiles across and down
    int TileW = 0, TileH = 0;  // tile size in pixels
    double PixX = 0, PixY = 0; // pixel size in map units
    int SlippyZ = -1;          // the Web Mercator zoom this level is identical to, or -1
};

// A tile source over one tile pyramid of a GeoPackage. A pyramid cut as Web Mercator tiles is
// served tile for tile; any other pyramid in a supported coordinate system is resampled (nearest
// pixel of the best level) into Web Mercator tiles. Main thread only.
class TGpkgTileSource : public TMapTileSource {
public:
    // Stored tiles kept decoded for resampling: at most this many, and at most this many pixels
    // together, so a file of huge tiles cannot fill the memory.
    static constexpr int CacheTiles = 48;
    static constexpr qint64 CachePixels = 64LL * 1024 * 1024;

    // Opens the file and the tiles table ATable (the first tiles table when empty); null with the
    // reason in AError on a refusal.
    static std::unique_ptr<TGpkgTileSource> Create(const QString &AFileName, const QString &ATable, QString &AError);
    ~TGpkgTileSource() override;

    QList<int> ZoomLevels() override;
    bool Bounds(double &AWest, double &ASouth, double &AEast, double &ANorth) override;
    std::unique_ptr<TTileBitmap> GetTile(int AZ, int AX, int AY) override;
    QString Description() override;
    int Epsg() override;

    QString Table() const { return FTable; }
    const QList<TGpkgTileLevel> &Levels() const { return FLevels; }
    // Index into Levels of the level that resampled tiles of Web Mercator zoom AZoom use at
    // latitude ALat.
    int ChooseLevel(int AZoom, double ALat) const;
    int CachedTiles() const { return int(FOrder.size()); }
    qint64 CachedPixels() const { return FCachePixels; }

private:
    TGpkgTileSource() = default;
    bool Open(const QString &AFileName, const QString &ATable, QString &AError);
    void ComputeBounds(double AMinX, double AMinY, double AMaxX, double AMaxY);
    void ComputeZooms();
    QByteArray FetchTileBytes(int AZoomLevel, int AColumn, int ARow);
    const TTileImage *TileImage(int ALevelIndex, int AColumn, int ARow);
    bool SampleLevelPixel(int ALevelIndex, double AX, double AY, TColor &AColor);

    std::unique_ptr<TSqlDb> FConn;
    std::unique_ptr<TSqlStatement> FQry;
    QString FTable;
    QString FTitle;
    int FEpsg = 0;
    QList<TGpkgTileLevel> FLevels;
    double FMinX = 0, FMinY = 0, FMaxX = 0, FMaxY = 0;
    bool FHasBounds = false;
    double FWest = 0, FSouth = 0, FEast = 0, FNorth = 0;
    QList<int> FZooms;
    QHash<qint64, std::shared_ptr<TTileImage>> FCache;  // null for a tile that could not be had
    QList<qint64> FOrder;                               // least recently used first
    qint64 FCachePixels = 0;
    qint64 FLastKey = 0;
    const TTileImage *FLastBmp = nullptr;
    bool FLastValid = false;
};

// ---- Feature layers

class QPainter;
class QRect;
class QPointF;

enum TGpkgGeomKind : int { gkPoint, gkLine, gkPolygon };

struct TGpkgPoint {
    double Lat = 0, Lon = 0;  // WGS84 degrees
};

struct TGpkgFeature {
    TGpkgGeomKind Kind = gkPoint;
    QList<QList<TGpkgPoint>> Parts;  // each point, line or polygon ring
    QString Name;                    // the label, trimmed; empty without a label column
    double West = 0, South = 0, East = 0, North = 0;
};

// One feature table.
struct TGpkgLayer {
    QString Table;
    QString Title;
    int Epsg = 0;
    QList<TGpkgFeature> Features;  // in table order
    TColor Color = 0;
    bool Visible = true;
    double West = 0, South = 0, East = 0, North = 0;
};

// Screen position of a latitude and longitude.
using TGpkgProjector = std::function<QPointF(double ALat, double ALon)>;

// The feature tables of one GeoPackage, read into memory as latitude/longitude geometry, with
// a line for everything that could not be shown, and painted by Draw (library kelvor_map_draw).
// Main thread only.
class TGpkgVector {
public:
    // Vertices read from one file at most: bounds memory and redraw time.
    static constexpr int VertexLimit = 500000;

    // Loads every feature table of the file; null with the reason in AError when it is not a
    // GeoPackage or cannot be read at all.
    static std::unique_ptr<TGpkgVector> Create(const QString &AFileName, QString &AError);
    // An overlay without layers (also the state the geometry parsers start from).
    TGpkgVector() = default;
    virtual ~TGpkgVector() = default;
    TGpkgVector(const TGpkgVector &) = delete;
    TGpkgVector &operator=(const TGpkgVector &) = delete;

    // Tables, or parts of tables, that could not be shown, in the order they were met.
    const QStringList &Skipped() const { return FSkipped; }
    int LayerCount() const { return int(FLayers.size()); }
    TGpkgLayer Layer(int AIndex) const { return FLayers.value(AIndex); }
    void SetVisible(int AIndex, bool AVisible);
    // Union of the boxes of the layers that have features; false and zeros when none has.
    bool Bounds(double &AWest, double &ASouth, double &AEast, double &ANorth) const;
    int FeatureCount() const;

    // Paints the visible layers: AView is the pixel rectangle drawn, AViewW..AViewN its WGS84
    // box, AProj the projector to painter pixels, AZoom the Web Mercator zoom, APPI the
    // screen's pixels per inch. Defined in kelvor_map_draw (QtGui).
    void Draw(QPainter &ACv, const QRect &AView, double AViewW, double AViewS, double AViewE, double AViewN,
              const TGpkgProjector &AProj, int AZoom, int APPI) const;

    // One geometry blob (GeoPackage header and WKB) of a table in system AEpsg. True with
    // AFeature's kind, parts and box set when it has drawable parts; false otherwise, with
    // AEmpty set for a geometry marked empty or one without drawable parts (passed over
    // silently) and clear for a refused or damaged one.
    bool ParseGpkgGeometry(const QByteArray &ABlob, int AEpsg, TGpkgFeature &AFeature, bool &AEmpty);
    // Well-known binary from APos at nesting depth ADepth, appending parts; false on a failure.
    bool ParseWkb(qsizetype &APos, int ADepth);
    bool LimitHit() const { return FLimitHit; }

    // The text column that labels the features of a table, empty for none.
    static QString PickLabelColumn(TSqlDb &AConn, const QString &ATable);

private:
    void LoadLayer(TSqlDb &AConn, const QString &ATable, const QString &AColumn, const QString &AGeomType,
                   const QString &ATitle, qint64 ASrsId);
    bool ReadPoints(qsizetype &APos, qint64 ACount, int ATupleSize, bool ABigEndian, QList<TGpkgPoint> &APoints);
    bool ReadU32(qsizetype &APos, bool ABigEndian, quint32 &AValue) const;
    double ReadDouble(qsizetype APos, bool ABigEndian) const;
    void AcceptKind(TGpkgGeomKind AKind, const QList<TGpkgPoint> &APoints);

    QList<TGpkgLayer> FLayers;
    QStringList FSkipped;
    const uchar *FBuf = nullptr;  // the geometry being parsed
    qsizetype FLen = 0;
    QList<QList<TGpkgPoint>> FParts;  // parts of the feature being parsed
    TGpkgGeomKind FKind = gkPoint;
    bool FKindSet = false;
    int FCurEpsg = 0;
    qint64 FVertices = 0;
    bool FLimitHit = false;

};
