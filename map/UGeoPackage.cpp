/*
 * Reads GeoPackage files, which are SQLite databases, in two ways: as map tiles on the Web
 * Mercator grid and as vector features converted to latitude and longitude. Both begin with the
 * file check and the test for gpkg_contents. The tile source settles table, coordinate system and
 * usable levels once when opened; each later request either decodes a stored tile directly or
 * resamples the best fitting level through a cache of decoded images. The vector side loads its
 * layers while it is created, parsing one geometry blob at a time through shared buffer fields and
 * one vertex budget for the file.
 */
#include "map/UGeoPackage.h"

#include <QFileInfo>

#include <climits>
#include <cstring>
#include <cmath>
#include <algorithm>
#include <exception>

// The cheap tests on name and existence come first, so the file's content is looked at only for an
// existing .gpkg file. An exception counts as "no", so callers need no handler of their own.
bool IsGeoPackageFile(const QString &AFileName)
{
    try {
        if (!AFileName.endsWith(".gpkg", Qt::CaseInsensitive))
            return false;
        if (!QFileInfo(AFileName).isFile())
            return false;
        return SqlFileIsPlain(AFileName);
    } catch (...) {
        return false;
    }
}

std::unique_ptr<TSqlDb> OpenGeoPackage(const QString &AFileName, QString &AError)
{
    AError.clear();
    auto Conn = std::make_unique<TSqlDb>();
    try {
        Conn->Open(AFileName, true);
        // Asking sqlite_master gives a plain 0 when the table is absent; selecting from
        // gpkg_contents itself would raise an SQL error with a less helpful text.
        if (Conn->QueryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'gpkg_contents'") == 0) {
            AError = "That file is not a GeoPackage (it has no gpkg_contents table).";
            return nullptr;
        }
    } catch (const std::exception &E) {
        AError = QString::fromUtf8(E.what());
        return nullptr;
    }
    return Conn;
}

// Only the column is lowered, so ADataType must be passed in lower case or nothing matches. SQL
// errors pass to the caller.
QStringList GpkgTablesOfType(TSqlDb &AConn, const QString &ADataType)
{
    QStringList Names;
    TSqlStatement Q = AConn.Prepare("SELECT table_name FROM gpkg_contents WHERE lower(data_type) = :T");
    Q.Bind(":T", ADataType);
    while (Q.Step())
        Names << Q.Text(0);
    return Names;
}

// An unreadable file, a file of another type and a GeoPackage without such tables all give the
// same empty list; use OpenGeoPackage where the reason matters.
QStringList GpkgFileTablesOfType(const QString &AFileName, const QString &ADataType)
{
    if (!IsGeoPackageFile(AFileName))
        return {};
    try {
        QString Error;
        std::unique_ptr<TSqlDb> Conn = OpenGeoPackage(AFileName, Error);
        if (!Conn)
            return {};
        return GpkgTablesOfType(*Conn, ADataType);
    } catch (...) {
        return {};
    }
}

QStringList GpkgTileTables(const QString &AFileName)
{
    return GpkgFileTablesOfType(AFileName, "tiles");
}

QStringList GpkgFeatureTables(const QString &AFileName)
{
    return GpkgFileTablesOfType(AFileName, "features");
}

// Table and column names cannot be bound as SQL parameters, so each name that is pasted into a
// statement here goes through this quoting first.
QString QuoteIdent(const QString &AName)
{
    return SqlQuoteIdentifier(AName);
}

// Maps the file's own srs_id to an EPSG code, or 0 when there is none. The id is only a key into
// gpkg_spatial_ref_sys: a row registered by EPSG names its code directly, and for another
// organization the code is looked for in the WKT definition.
int GpkgSrsToEpsg(TSqlDb &AConn, qint64 ASrsId)
{
    // The standard reserves 0 and -1 for undefined systems, so no lookup is made for them.
    if (ASrsId <= 0)
        return 0;
    TSqlStatement Q = AConn.Prepare(
        "SELECT organization, organization_coordsys_id, definition FROM gpkg_spatial_ref_sys WHERE srs_id = :S");
    Q.Bind(":S", ASrsId);
    if (!Q.Step())
        return 0;
    const qint64 Id = Q.Int64(1);
    if (Q.Text(0).trimmed().compare("EPSG", Qt::CaseInsensitive) == 0 && Id > 0 && Id <= INT_MAX)
        return int(Id);
    return EpsgFromWkt(Q.Text(2));
}

// Finds the code in both WKT styles, the older AUTHORITY["EPSG","3857"] first and then
// ID["EPSG",3857]. Returns 0 when neither marker is there or no digits follow it.
int EpsgFromWkt(const QString &AWkt)
{
    const QString Upper = AWkt.toUpper();
    // The outermost coordinate system closes the definition, so its code is the last one.
    qsizetype At = Upper.lastIndexOf("AUTHORITY[\"EPSG\"");
    // The length of the marker being searched for, so that reading starts just behind the closing
    // quote of EPSG. It must change together with the search text.
    qsizetype Length = 16;
    if (At < 0) {
        At = Upper.lastIndexOf("ID[\"EPSG\"");
        Length = 9;
    }
    if (At < 0)
        return 0;
    qsizetype I = At + Length;
    // Skips what separates the marker from the number: a comma and a quote in
    // AUTHORITY["EPSG","3857"], just the comma in ID["EPSG",3857].
    while (I < Upper.size() && (Upper[I] == ' ' || Upper[I] == '"' || Upper[I] == ','))
        ++I;
    qint64 Code = 0;
    bool Any = false;
    while (I < Upper.size() && Upper[I] >= '0' && Upper[I] <= '9') {
        Code = Code * 10 + (Upper[I].unicode() - '0');
        Any = true;
        // No EPSG code comes near this; a longer run of digits names none.
        if (Code > INT_MAX)
            return 0;
        ++I;
    }
    return Any ? int(Code) : 0;
}

// Latitude in degrees of the upper edge of row AY when the Web Mercator square has AN rows,
// counted from the north. Row 0 gives about 85.05, row AN / 2 gives 0, and AY = AN is allowed and
// gives the southern edge.
double TileRowToLat(int AY, int AN)
{
    const double N = std::atan(std::sinh((1.0 - 2.0 * AY / AN) * M_PI));
    return N * 180.0 / M_PI;
}

int HexDigit(QChar AChar)
{
    const char16_t C = AChar.unicode();
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

// Two digits make one byte, so "4750" becomes 0x47 0x50. One invalid digit discards the whole
// result, which callers then cannot tell from empty input.
QByteArray HexToBytes(const QString &AHex)
{
    const qsizetype Count = AHex.size() / 2;
    QByteArray Bytes(Count, Qt::Uninitialized);
    const QChar *P = AHex.constData();
    for (qsizetype I = 0; I < Count; ++I) {
        const int High = HexDigit(P[2 * I]);
        const int Low = HexDigit(P[2 * I + 1]);
        if (High < 0 || Low < 0)
            return {};
        Bytes[I] = char(High << 4 | Low);
    }
    // A last odd digit is ignored, but it must still be a hex digit.
    if (AHex.size() % 2 == 1 && HexDigit(P[AHex.size() - 1]) < 0)
        return {};
    return Bytes;
}

// ---- TGpkgTileSource

namespace {

constexpr double WebMercatorHalf = 20037508.342789244;
constexpr double WebMercatorRes0 = 156543.03392804097;  // metres per pixel of zoom 0

bool InIntRange(qint64 AValue, qint64 ALow, qint64 AHigh)
{
    return AValue >= ALow && AValue <= AHigh;
}

}  // namespace

// Returns either a completely opened source or null with AError set. A source that fails halfway
// is destroyed here, and exceptions from the database become the error text.
std::unique_ptr<TGpkgTileSource> TGpkgTileSource::Create(const QString &AFileName, const QString &ATable,
                                                         QString &AError)
{
    AError.clear();
    std::unique_ptr<TGpkgTileSource> Source(new TGpkgTileSource);
    try {
        if (!Source->Open(AFileName, ATable, AError))
            return nullptr;
    } catch (const std::exception &E) {
        AError = QString::fromUtf8(E.what());
        return nullptr;
    }
    return Source;
}

TGpkgTileSource::~TGpkgTileSource()
{
    FQry.reset();  // before the connection it belongs to
    FConn.reset();
}

// The order of the steps matters: the levels need the table name, the bounds need FEpsg, and
// ComputeZooms needs both the levels and the bounds. The tile query is prepared last, once the
// table has proved usable.
bool TGpkgTileSource::Open(const QString &AFileName, const QString &ATable, QString &AError)
{
    if (!IsGeoPackageFile(AFileName)) {
        AError = "That file is not a GeoPackage (.gpkg).";
        return false;
    }
    FConn = OpenGeoPackage(AFileName, AError);
    if (!FConn)
        return false;

    FTable = ATable;
    // Without a chosen table the first one listed as tiles is taken.
    if (FTable.isEmpty()) {
        const QStringList Tiles = GpkgTablesOfType(*FConn, "tiles");
        if (Tiles.isEmpty()) {
            AError = "This GeoPackage holds no map tiles.";
            return false;
        }
        FTable = Tiles.first();
    }

    bool HasContentsExtent = false;
    qint64 ContentsSrs = 0;
    double CMinX = 0, CMinY = 0, CMaxX = 0, CMaxY = 0;
    {
        TSqlStatement Q = FConn->Prepare("SELECT identifier, data_type, srs_id, min_x, min_y, max_x, max_y "
                                         "FROM gpkg_contents WHERE table_name = :T");
        Q.Bind(":T", FTable);
        if (!Q.Step()) {
            AError = QString("Table \"%1\" is not in this GeoPackage.").arg(FTable);
            return false;
        }
        if (Q.Text(1).compare("tiles", Qt::CaseInsensitive) != 0) {
            AError = QString("Table \"%1\" holds \"%2\", not map tiles.").arg(FTable, Q.Text(1));
            return false;
        }
        FTitle = Q.Text(0).trimmed();
        // The extent in gpkg_contents is optional, so it is used only when none of its values is
        // NULL and it has a real width and height.
        if (!Q.IsNull(2) && !Q.IsNull(3) && !Q.IsNull(4) && !Q.IsNull(5) && !Q.IsNull(6)) {
            ContentsSrs = Q.Int64(2);
            CMinX = Q.Double(3);
            CMinY = Q.Double(4);
            CMaxX = Q.Double(5);
            CMaxY = Q.Double(6);
            HasContentsExtent = CMaxX > CMinX && CMaxY > CMinY;
        }
    }

    qint64 SetSrs = 0;
    {
        TSqlStatement Q = FConn->Prepare(
            "SELECT srs_id, min_x, min_y, max_x, max_y FROM gpkg_tile_matrix_set WHERE table_name = :T");
        Q.Bind(":T", FTable);
        if (!Q.Step()) {
            AError = QString("Table \"%1\" has no tile matrix set.").arg(FTable);
            return false;
        }
        // This extent is more than information: its left and top edges, FMinX and FMaxY, are the
        // origin from which tile columns and rows are counted in SampleLevelPixel.
        SetSrs = Q.Int64(0);
        FMinX = Q.Double(1);
        FMinY = Q.Double(2);
        FMaxX = Q.Double(3);
        FMaxY = Q.Double(4);
    }

    // The matrix set's system decides, not that of gpkg_contents, because the grid origin and
    // pixel sizes are given in it.
    FEpsg = GpkgSrsToEpsg(*FConn, SetSrs);
    if (FEpsg == 0) {
        AError = "The tiles in this GeoPackage have no known coordinate system.";
        return false;
    }
    if (!IsSupportedEpsg(FEpsg)) {
        AError = QString("The tiles use coordinate system EPSG:%1, which Kelvor cannot place on the map.").arg(FEpsg);
        return false;
    }

    {
        TSqlStatement Q = FConn->Prepare("SELECT zoom_level, matrix_width, matrix_height, tile_width, tile_height, "
                                         "pixel_x_size, pixel_y_size FROM gpkg_tile_matrix WHERE table_name = :T "
                                         "ORDER BY zoom_level");
        Q.Bind(":T", FTable);
        while (Q.Step()) {
            // Read as 64 bits so that a value beyond int is recognised and its level left out,
            // instead of being cut to a wrong size by the casts below.
            const qint64 Zoom = Q.Int64(0), MatW = Q.Int64(1), MatH = Q.Int64(2), TileW = Q.Int64(3),
                         TileH = Q.Int64(4);
            const double PixX = Q.Double(5), PixY = Q.Double(6);
            // Sizes beyond int and non-finite pixel sizes are as unusable as zero ones.
            if (!InIntRange(Zoom, INT_MIN, INT_MAX) || !InIntRange(MatW, 1, INT_MAX) || !InIntRange(MatH, 1, INT_MAX) ||
                !InIntRange(TileW, 1, MaxTileImageSide) || !InIntRange(TileH, 1, MaxTileImageSide) ||
                !(PixX > 0) || !(PixY > 0) || !std::isfinite(PixX) || !std::isfinite(PixY))
                continue;
            TGpkgTileLevel L;
            L.Zoom = int(Zoom);
            L.MatW = int(MatW);
            L.MatH = int(MatH);
            L.TileW = int(TileW);
            L.TileH = int(TileH);
            L.PixX = PixX;
            L.PixY = PixY;
            FLevels << L;
        }
    }
    if (FLevels.isEmpty()) {
        AError = QString("Table \"%1\" has no usable zoom levels.").arg(FTable);
        return false;
    }
    if (FTitle.isEmpty())
        FTitle = FTable;

    // Levels identical to a Web Mercator zoom are served as stored.
    if ((FEpsg == 3785 || FEpsg == 3857 || FEpsg == 900913) && std::abs(FMinX + WebMercatorHalf) < 1 &&
        std::abs(FMaxY - WebMercatorHalf) < 1) {
        // The set's left and top edges lie within a metre of Web Mercator's here, so columns and
        // rows count from the same corner as the map's own tiles.
        for (TGpkgTileLevel &L : FLevels) {
            if (L.TileW != 256 || L.TileH != 256)
                continue;
            // The pixel size halves with each zoom, so the logarithm gives the zoom. A size of
            // 152.874 metres goes 1024 times into zoom 0's, which makes G 10.
            const double G = std::nearbyint(std::log2(WebMercatorRes0 / L.PixX));
            if (G < 0 || G > 24)
                continue;
            const double H = WebMercatorRes0 / std::ldexp(1.0, int(G));
            // Rounding always yields some zoom, so the size must also agree with that zoom's exact
            // size to a millionth. Levels that do not are resampled in GetTile.
            if (std::abs(L.PixX - H) <= H * 1e-6)
                L.SlippyZ = int(G);
        }
    }

    if (HasContentsExtent && ContentsSrs == SetSrs)
        ComputeBounds(CMinX, CMinY, CMaxX, CMaxY);
    else
        ComputeBounds(FMinX, FMinY, FMaxX, FMaxY);
    ComputeZooms();

    // Prepared once and reused for each tile. Only values can be bound, which is why the quoted
    // table name is part of the text.
    FQry = std::make_unique<TSqlStatement>(FConn->Prepare(
        "SELECT tile_data FROM " + QuoteIdent(FTable) + " WHERE zoom_level = :Z AND tile_column = :X AND tile_row = :Y"));
    return true;
}

// Finds the latitude and longitude box around an extent given in the units of FEpsg. Without a
// single point that converts, FHasBounds stays false and the box is all zeros.
void TGpkgTileSource::ComputeBounds(double AMinX, double AMinY, double AMaxX, double AMaxY)
{
    FHasBounds = false;
    // Straight edges in a projected system may be curves in degrees, so the corners alone could
    // miss the outermost points. Five by five points are tried: for X from 0 to 400 these are 0,
    // 100, 200, 300 and 400.
    for (int I = 0; I <= 4; ++I)
        for (int J = 0; J <= 4; ++J) {
            const double X = AMinX + (AMaxX - AMinX) * I / 4;
            const double Y = AMinY + (AMaxY - AMinY) * J / 4;
            double Lat, Lon;
            if (!ProjToLatLon(FEpsg, X, Y, Lat, Lon))
                continue;
            if (!FHasBounds) {
                FWest = FEast = Lon;
                FSouth = FNorth = Lat;
                FHasBounds = true;
            } else {
                FWest = std::min(FWest, Lon);
                FEast = std::max(FEast, Lon);
                FSouth = std::min(FSouth, Lat);
                FNorth = std::max(FNorth, Lat);
            }
        }
    if (!FHasBounds)
        FWest = FSouth = FEast = FNorth = 0;
}

// Turns the stored pixel sizes into the range of map zooms to offer. The ground resolution at the
// middle latitude is halved per zoom, so log2(B / R) is the zoom at which a level's pixels match
// the map's.
void TGpkgTileSource::ComputeZooms()
{
    const double Lat = FHasBounds ? (FSouth + FNorth) / 2 : 0;
    const double B = WebMercatorGroundRes(0, Lat);
    const double M = EpsgMetresPerUnit(FEpsg);
    double Coarsest = 0, Finest = 0;
    for (int I = 0; I < FLevels.size(); ++I) {
        // Pixel sizes are in the system's own units, which may be degrees, so they are brought to
        // metres before they are compared with B.
        const double R = FLevels[I].PixX * M;
        if (I == 0 || R > Coarsest)
            Coarsest = R;
        if (I == 0 || R < Finest)
            Finest = R;
    }
    // The coarsest level is rounded down and the finest gets one extra zoom. With B / Coarsest =
    // 100 and B / Finest = 1000 the logarithms are 6.64 and 9.97, giving zooms 6 to 11. The max
    // keeps Last from falling below First, so the list is not empty.
    const int First = int(std::clamp(std::floor(std::log2(B / Coarsest)), 0.0, 22.0));
    const int Last = std::max(First, int(std::clamp(std::nearbyint(std::log2(B / Finest)) + 1, 0.0, 22.0)));
    FZooms.clear();
    for (int Z = First; Z <= Last; ++Z)
        FZooms << Z;
}

// AZoomLevel is the zoom_level stored in the file, not an index into FLevels. A missing row and a
// NULL tile both give empty bytes.
QByteArray TGpkgTileSource::FetchTileBytes(int AZoomLevel, int AColumn, int ARow)
{
    QByteArray Bytes;
    // SQLite refuses to bind to a statement that is still running, so it is reset first. The reset
    // after reading ends the query instead of leaving it open until the next tile.
    FQry->Reset();
    FQry->Bind(":Z", AZoomLevel).Bind(":X", AColumn).Bind(":Y", ARow);
    if (FQry->Step() && !FQry->IsNull(0))
        Bytes = FQry->Blob(0);
    FQry->Reset();
    return Bytes;
}

// Returns the decoded tile, or null where there is none. The cache owns the image: the pointer may
// end with a later call that evicts it, so callers must not keep it.
const TTileImage *TGpkgTileSource::TileImage(int ALevelIndex, int AColumn, int ARow)
{
    // Packs the three numbers into one key, the level from bit 48 and the column from bit 24.
    // Level 0, column 3, row 5 gives 3 * 16777216 + 5 = 50331653.
    const qint64 Key = (qint64(ALevelIndex) << 48) + (qint64(AColumn) << 24) + ARow;
    // Sampling runs pixel by pixel, so the same tile is often wanted again. FLastValid is needed
    // because a null FLastBmp is a real answer too: no tile here.
    if (FLastValid && FLastKey == Key)
        return FLastBmp;
    const TTileImage *Result = nullptr;
    auto Found = FCache.constFind(Key);
    if (Found != FCache.constEnd()) {
        // FOrder runs from least to most recently used, so a hit moves its key to the end,
        // farthest from eviction.
        FOrder.removeOne(Key);
        FOrder.append(Key);
        Result = Found->get();
    } else {
        const TGpkgTileLevel &L = FLevels[ALevelIndex];
        std::shared_ptr<TTileImage> Img;
        try {
            Img = DecodeTileImage(FetchTileBytes(L.Zoom, AColumn, ARow), L.TileW, L.TileH);
        } catch (const std::exception &) {
            Img.reset();  // a damaged file: no tile here
        }
        // A missing tile weighs no pixels, but it still takes one of the CacheTiles places.
        const qint64 Pixels = Img ? qint64(Img->Width()) * Img->Height() : 0;
        // Room is made before the insert, under both the tile and the pixel limit. An image larger
        // than CachePixels by itself empties the cache and is then stored all the same, as the
        // loop ends when FOrder is empty.
        while (!FOrder.isEmpty() && (FOrder.size() >= CacheTiles || FCachePixels + Pixels > CachePixels)) {
            const qint64 Old = FOrder.takeFirst();
            const std::shared_ptr<TTileImage> Gone = FCache.take(Old);
            if (Gone)
                FCachePixels -= qint64(Gone->Width()) * Gone->Height();
        }
        // Null is stored as well, so an absent or damaged tile is not read from the database again
        // for each pixel. FCache and FOrder must always gain and lose the same keys.
        FCache.insert(Key, Img);
        FOrder.append(Key);
        FCachePixels += Pixels;
        Result = Img.get();
    }
    // Set in the same call that may have evicted the previous tile, so FLastBmp does not outlive
    // its image.
    FLastKey = Key;
    FLastBmp = Result;
    FLastValid = true;
    return Result;
}

// Gives the colour at a map position in the units of FEpsg. False means outside the level or no
// tile, and AColor is then MapNoDataColor.
bool TGpkgTileSource::SampleLevelPixel(int ALevelIndex, double AX, double AY, TColor &AColor)
{
    AColor = MapNoDataColor;
    const TGpkgTileLevel &L = FLevels[ALevelIndex];
    // Pixels count right from FMinX and down from FMaxY. With FMinX 0, a pixel size of 10 and
    // tiles 256 wide, X 5130 is pixel 513: column 2, pixel 1 within that tile.
    const double Px = (AX - FMinX) / L.PixX;
    const double Py = (FMaxY - AY) / L.PixY;
    // Written as a negated range test so that NaN is refused as well. It must stay ahead of the
    // casts, which are undefined for values outside the integer range. The products are made in
    // double because the full width may exceed int.
    if (!(Px >= 0 && Px < double(L.MatW) * L.TileW && Py >= 0 && Py < double(L.MatH) * L.TileH))
        return false;
    const qint64 Ix = qint64(Px), Iy = qint64(Py);
    const int Column = int(Ix / L.TileW), Row = int(Iy / L.TileH);
    const TTileImage *Img = TileImage(ALevelIndex, Column, Row);
    if (!Img)
        return false;
    AColor = Img->Pixel(int(Ix - qint64(Column) * L.TileW), int(Iy - qint64(Row) * L.TileH));
    return true;
}

// Picks the coarsest level that is still as fine as the map zoom, so that as few tiles as possible
// are decoded without losing detail. With 10 metres wanted and levels of 20, 10.1 and 5, the 2
// percent margin lets 10.1 pass and it wins. If all are too coarse, the finest is used. Open
// guarantees at least one level.
int TGpkgTileSource::ChooseLevel(int AZoom, double ALat) const
{
    const double T = WebMercatorGroundRes(AZoom, ALat);
    const double M = EpsgMetresPerUnit(FEpsg);
    int Best = -1, Finest = 0;
    for (int I = 0; I < FLevels.size(); ++I) {
        const double R = FLevels[I].PixX * M;
        if (R <= T * 1.02 && (Best < 0 || R > FLevels[Best].PixX * M))
            Best = I;
        if (R < FLevels[Finest].PixX * M)
            Finest = I;
    }
    return Best >= 0 ? Best : Finest;
}

// Serves one map tile, or null when the numbers are out of range or nothing is there. Zooms beyond
// those in FZooms are still answered, up to 24.
std::unique_ptr<TTileBitmap> TGpkgTileSource::GetTile(int AZ, int AX, int AY)
{
    if (AZ < 0 || AZ > 24)
        return nullptr;
    const qint64 N = qint64(1) << AZ;
    if (AX < 0 || AY < 0 || AX >= N || AY >= N)
        return nullptr;
    for (const TGpkgTileLevel &L : FLevels) {
        if (L.SlippyZ != AZ)
            continue;
        // A matching level is the final answer for its zoom: outside its matrix or without a
        // stored tile the result is null, and no other level is resampled.
        if (AX >= L.MatW || AY >= L.MatH)
            return nullptr;
        try {
            // Whole tiles are decoded straight from the file here, bypassing the image cache,
            // which serves only the resampling.
            std::unique_ptr<TTileImage> Img = DecodeTileImage(FetchTileBytes(L.Zoom, AX, AY), 256, 256);
            return Img ? Img->ToTileBitmap() : nullptr;
        } catch (const std::exception &) {
            return nullptr;
        }
    }
    // The tile's edges in degrees. At zoom 2 there are 4 columns, so column 1 runs from -90 to 0.
    const double West = double(AX) / N * 360 - 180, East = double(AX + 1) / N * 360 - 180;
    const double North = TileRowToLat(AY, int(N)), South = TileRowToLat(AY + 1, int(N));
    // Leaves early when the tile lies wholly outside the data, before any level is read. Without
    // known bounds the test is skipped and the tile is rendered.
    if (FHasBounds && (East < FWest || West > FEast || North < FSouth || South > FNorth))
        return nullptr;
    const int Level = ChooseLevel(AZ, (North + South) / 2);
    return RenderWebMercatorTile(AZ, AX, AY, FEpsg, [this, Level](double AMapX, double AMapY, TColor &AColor) {
        return SampleLevelPixel(Level, AMapX, AMapY, AColor);
    });
}

QList<int> TGpkgTileSource::ZoomLevels()
{
    return FZooms;
}

// When this returns false the four values are zeros, not a place on the map.
bool TGpkgTileSource::Bounds(double &AWest, double &ASouth, double &AEast, double &ANorth)
{
    AWest = FWest;
    ASouth = FSouth;
    AEast = FEast;
    ANorth = FNorth;
    return FHasBounds;
}

QString TGpkgTileSource::Description()
{
    return QString("GeoPackage tiles \"%1\", %2 (EPSG:%3), %4 levels")
        .arg(FTitle, EpsgDescription(FEpsg))
        .arg(FEpsg)
        .arg(FLevels.size());
}

int TGpkgTileSource::Epsg()
{
    return FEpsg;
}

// ---- TGpkgVector

namespace {

const TColor LayerPalette[10] = {0x1E1EC8, 0xC85000, 0x288200, 0x0078E6, 0xA02882,
                                 0x145A8C, 0x8200D2, 0x8C8C00, 0x282828, 0x00A0BE};

}  // namespace

// Null with AError set means the file could not be opened or a table lookup failed. A GeoPackage
// without a feature catalogue still gives an object, just one with no layers.
std::unique_ptr<TGpkgVector> TGpkgVector::Create(const QString &AFileName, QString &AError)
{
    AError.clear();
    if (!IsGeoPackageFile(AFileName)) {
        AError = "That file is not a GeoPackage (.gpkg).";
        return nullptr;
    }
    std::unique_ptr<TSqlDb> Conn = OpenGeoPackage(AFileName, AError);
    if (!Conn)
        return nullptr;
    auto Vector = std::make_unique<TGpkgVector>();
    struct TRow {
        QString Table, Column, Type, Title;
        qint64 Srs;
    };
    QList<TRow> Rows;
    try {
        TSqlStatement Q = Conn->Prepare(
            "SELECT g.table_name, g.column_name, g.geometry_type_name, g.srs_id, c.identifier "
            "FROM gpkg_geometry_columns g JOIN gpkg_contents c ON c.table_name = g.table_name "
            "WHERE lower(c.data_type) = 'features'");
        while (Q.Step())
            Rows << TRow{Q.Text(0), Q.Text(1), Q.Text(2), Q.Text(4).trimmed(), Q.Int64(3)};
    } catch (const ESqlError &) {
        Rows.clear();  // no feature catalogue: no layers
    }
    try {
        for (const TRow &R : Rows) {
            // Once the vertex budget is spent, the remaining tables are not opened, but each is
            // named in FSkipped so the gap can be explained.
            if (Vector->FLimitHit)
                Vector->FSkipped << R.Table + ": not loaded, vertex limit reached";
            else
                Vector->LoadLayer(*Conn, R.Table, R.Column, R.Type, R.Title, R.Srs);
        }
    } catch (const std::exception &E) {
        // A table whose coordinate system or columns cannot be looked up ends the load.
        AError = QString::fromUtf8(E.what());
        return nullptr;
    }
    // FBuf still points into the last blob, which was local to LoadLayer and is gone by now.
    Vector->FBuf = nullptr;
    Vector->FLen = 0;
    Vector->FParts.clear();
    return Vector;
}

// Adds one table as a layer, or notes in FSkipped why it is absent or incomplete. Errors from the
// coordinate system and column lookups pass through and end the whole load in Create; SQL errors
// while reading rows are caught here and keep the features read so far.
void TGpkgVector::LoadLayer(TSqlDb &AConn, const QString &ATable, const QString &AColumn, const QString &AGeomType,
                            const QString &ATitle, qint64 ASrsId)
{
    static const QStringList Curved{"CIRCULARSTRING", "COMPOUNDCURVE", "CURVEPOLYGON", "MULTICURVE",
                                    "MULTISURFACE",   "CURVE",         "SURFACE"};
    // Refuses a table by its declared type before any row is read. One declared as plain GEOMETRY
    // passes, and its curved features are then refused one by one in ParseWkb.
    if (Curved.contains(AGeomType.trimmed().toUpper())) {
        FSkipped << ATable + ": curved geometry (" + AGeomType + ") is not supported";
        return;
    }
    const int Code = GpkgSrsToEpsg(AConn, ASrsId);
    if (Code == 0) {
        FSkipped << ATable + ": coordinate system undefined or unknown";
        return;
    }
    // 4326 is let through on its own because ReadPoints takes its coordinates as degrees without
    // any projection.
    if (Code != 4326 && !IsSupportedEpsg(Code)) {
        FSkipped << QString("%1: coordinate system EPSG:%2 is not supported").arg(ATable).arg(Code);
        return;
    }
    const QString Label = PickLabelColumn(AConn, ATable);
    FCurEpsg = Code;

    TGpkgLayer Layer;
    Layer.Table = ATable;
    Layer.Title = ATitle.isEmpty() ? ATable : ATitle;
    Layer.Epsg = Code;
    // The index counts layers kept so far, so skipped tables use up no colour, and the eleventh
    // layer starts again with the first.
    Layer.Color = LayerPalette[FLayers.size() % 10];
    Layer.Visible = true;
    int SkippedFeatures = 0;
    QString ReadError;
    try {
        QString Sql = "SELECT hex(" + QuoteIdent(AColumn) + ")";
        if (!Label.isEmpty())
            Sql += ", " + QuoteIdent(Label);
        Sql += " FROM " + QuoteIdent(ATable);
        TSqlStatement Q = AConn.Prepare(Sql);
        while (!FLimitHit && Q.Step()) {
            const QByteArray Blob = HexToBytes(Q.Text(0));
            // SQLite's hex() turns a NULL geometry into empty text. Such a row is passed over
            // without being counted as damaged.
            if (Blob.isEmpty())
                continue;
            TGpkgFeature F;
            bool Empty = false;
            if (ParseGpkgGeometry(Blob, Code, F, Empty)) {
                if (!Label.isEmpty())
                    F.Name = Q.Text(1).trimmed();
                // The first feature sets the layer's box. Starting from zeros would stretch each
                // box to latitude and longitude 0.
                if (Layer.Features.isEmpty()) {
                    Layer.West = F.West, Layer.South = F.South, Layer.East = F.East, Layer.North = F.North;
                } else {
                    Layer.West = std::min(Layer.West, F.West);
                    Layer.South = std::min(Layer.South, F.South);
                    Layer.East = std::max(Layer.East, F.East);
                    Layer.North = std::max(Layer.North, F.North);
                }
                Layer.Features << F;
            } else if (!Empty && !FLimitHit) {
                // Empty geometries are valid, and a feature cut off by the vertex limit is covered
                // by its own message, so neither is counted here.
                ++SkippedFeatures;
            }
        }
    } catch (const ESqlError &E) {
        ReadError = QString::fromUtf8(E.what());
    }
    // Tests for null, not empty, so that an error with an empty message is still reported.
    if (!ReadError.isNull())
        FSkipped << ATable + ": could not be read completely (" + ReadError + ")";
    if (FLimitHit)
        FSkipped << QString("%1: vertex limit (%2) reached, rest of this table and later tables not loaded")
                        .arg(ATable)
                        .arg(VertexLimit);
    if (SkippedFeatures > 0)
        FSkipped << QString("%1: %2 features skipped (curved, extended or damaged geometry)")
                        .arg(ATable)
                        .arg(SkippedFeatures);
    // Features read before an error or the limit are kept as a partial layer. The last message is
    // only for tables where no other reason has been noted.
    if (!Layer.Features.isEmpty())
        FLayers << Layer;
    else if (SkippedFeatures == 0 && !FLimitHit && ReadError.isNull())
        FSkipped << ATable + ": no drawable features";
}

QString TGpkgVector::PickLabelColumn(TSqlDb &AConn, const QString &ATable)
{
    QStringList Candidates;
    TSqlStatement Q = AConn.Prepare("PRAGMA table_info(" + QuoteIdent(ATable) + ")");
    while (Q.Step()) {
        const QString Type = Q.Text(2).toUpper();
        if (Type.contains("TEXT") || Type.contains("CHAR") || Type.contains("CLOB"))
            Candidates << Q.Text(1);
    }
    // The wanted names are the outer loop, so their order decides: a "name" column beats "label"
    // even when "label" comes first in the table.
    for (const char *Wanted : {"name", "naam", "label", "title", "titel", "omschrijving", "description"})
        for (const QString &C : Candidates)
            if (C.compare(QLatin1String(Wanted), Qt::CaseInsensitive) == 0)
                return C;
    // Second choice: a text column that looks like an identifier or code, the first in table
    // order.
    for (const QString &C : Candidates) {
        const QString Lower = C.toLower();
        if (Lower == "id" || Lower.endsWith("id") || Lower.contains("code") || Lower.contains("nummer"))
            return C;
    }
    return QString();
}

void TGpkgVector::SetVisible(int AIndex, bool AVisible)
{
    if (AIndex >= 0 && AIndex < FLayers.size())
        FLayers[AIndex].Visible = AVisible;
}

// Hidden layers count too, so the box does not change with SetVisible. Without features it is all
// zeros and the result is false.
bool TGpkgVector::Bounds(double &AWest, double &ASouth, double &AEast, double &ANorth) const
{
    AWest = ASouth = AEast = ANorth = 0;
    bool Any = false;
    for (const TGpkgLayer &L : FLayers) {
        if (L.Features.isEmpty())
            continue;
        if (!Any) {
            AWest = L.West, ASouth = L.South, AEast = L.East, ANorth = L.North;
            Any = true;
        } else {
            AWest = std::min(AWest, L.West);
            ASouth = std::min(ASouth, L.South);
            AEast = std::max(AEast, L.East);
            ANorth = std::max(ANorth, L.North);
        }
    }
    return Any;
}

int TGpkgVector::FeatureCount() const
{
    int Count = 0;
    for (const TGpkgLayer &L : FLayers)
        Count += int(L.Features.size());
    return Count;
}

// Reads the GeoPackage header and then the WKB behind it. A false result with AEmpty set means a
// valid geometry with nothing to draw; without it the blob is damaged, unsupported or beyond the
// vertex limit. FBuf only borrows ABlob's bytes.
bool TGpkgVector::ParseGpkgGeometry(const QByteArray &ABlob, int AEpsg, TGpkgFeature &AFeature, bool &AEmpty)
{
    AEmpty = false;
    FBuf = reinterpret_cast<const uchar *>(ABlob.constData());
    FLen = ABlob.size();
    FCurEpsg = AEpsg;
    // The fixed header is 8 bytes: the letters GP, a version, the flags and a 4-byte srs_id. That
    // id is not read; the catalogue's system, passed as AEpsg, applies.
    if (FLen < 8 || FBuf[0] != 0x47 || FBuf[1] != 0x50)
        return false;
    const uchar Flags = FBuf[3];
    if (Flags & 0x20)  // an extended geometry
        return false;
    if (Flags & 0x10) {
        AEmpty = true;
        return false;
    }
    static const int EnvelopeBytes[5] = {0, 32, 48, 48, 64};
    // Bits 1 to 3 tell which optional envelope follows the header. Flags 0x03 give indicator 1, so
    // 32 bytes are skipped and the WKB starts at 40. Values above 4 are invalid and would index
    // past the table.
    const int Indicator = (Flags >> 1) & 7;
    if (Indicator > 4)
        return false;
    qsizetype Pos = 8 + EnvelopeBytes[Indicator];
    FParts.clear();
    FKindSet = false;
    if (!ParseWkb(Pos, 0))
        return false;
    // The WKB was well formed but left no usable part, for example a point stored as NaN, so this
    // counts as empty and not as damage.
    if (FParts.isEmpty()) {
        AEmpty = true;
        return false;
    }
    AFeature.Kind = FKind;
    AFeature.Parts = FParts;
    bool First = true;
    // The box is worked out from the converted points, since the header's envelope is in the
    // table's own coordinates.
    for (const QList<TGpkgPoint> &Part : FParts)
        for (const TGpkgPoint &P : Part) {
            if (First) {
                AFeature.West = AFeature.East = P.Lon;
                AFeature.South = AFeature.North = P.Lat;
                First = false;
            } else {
                AFeature.West = std::min(AFeature.West, P.Lon);
                AFeature.East = std::max(AFeature.East, P.Lon);
                AFeature.South = std::min(AFeature.South, P.Lat);
                AFeature.North = std::max(AFeature.North, P.Lat);
            }
        }
    return true;
}

// Moves APos on only when it succeeds. The remaining length is found by subtraction, so the test
// cannot overflow.
bool TGpkgVector::ReadU32(qsizetype &APos, bool ABigEndian, quint32 &AValue) const
{
    if (APos < 0 || FLen - APos < 4)
        return false;
    const uchar *P = FBuf + APos;
    AValue = ABigEndian ? quint32(P[0]) << 24 | quint32(P[1]) << 16 | quint32(P[2]) << 8 | P[3]
                        : quint32(P[3]) << 24 | quint32(P[2]) << 16 | quint32(P[1]) << 8 | P[0];
    APos += 4;
    return true;
}

// Does no range check: ReadPoints has already made sure that the whole run of points lies in the
// buffer. Shifting the bytes together gives the same number on any processor byte order, and
// memcpy turns the bits into a double.
double TGpkgVector::ReadDouble(qsizetype APos, bool ABigEndian) const
{
    quint64 Bits = 0;
    for (int I = 0; I < 8; ++I)
        Bits |= quint64(FBuf[APos + (ABigEndian ? 7 - I : I)]) << (8 * I);
    double Value;
    std::memcpy(&Value, &Bits, sizeof Value);
    return Value;
}

// Appends ACount points and leaves APos behind them. False means too little data, the vertex
// limit, or a point that cannot be converted.
bool TGpkgVector::ReadPoints(qsizetype &APos, qint64 ACount, int ATupleSize, bool ABigEndian,
                             QList<TGpkgPoint> &APoints)
{
    // Divides the remaining bytes instead of multiplying the count, and does so before memory is
    // reserved, so a false count cannot ask for a huge list. With 40 bytes left and 16 per point,
    // 2 points fit and a count of 3 is refused.
    if (ACount < 0 || APos < 0 || APos > FLen || (FLen - APos) / ATupleSize < ACount)
        return false;
    // FVertices runs on over all features and tables, so the limit is for the whole file. A run
    // that would pass it is refused whole, and FLimitHit then stops the loading loops.
    if (FVertices + ACount > VertexLimit) {
        FLimitHit = true;
        return false;
    }
    FVertices += ACount;
    APoints.reserve(APoints.size() + ACount);
    // Steps by the full tuple, so Z and M values are passed over without being read.
    for (qint64 I = 0; I < ACount; ++I, APos += ATupleSize) {
        const double X = ReadDouble(APos, ABigEndian), Y = ReadDouble(APos + 8, ABigEndian);
        // WKB has no count for a point, so an empty one is written as NaN coordinates. It is left
        // out without failing the geometry.
        if (std::isnan(X) || std::isnan(Y))
            continue;
        TGpkgPoint P;
        if (FCurEpsg == 4326) {
            // GeoPackage stores longitude as X for 4326 too, whatever the axis order in the EPSG
            // definition.
            P.Lat = Y;
            P.Lon = X;
        } else if (!ProjToLatLon(FCurEpsg, X, Y, P.Lat, P.Lon)) {
            // One point that cannot be converted rejects the whole feature instead of drawing it
            // with a changed shape.
            return false;
        }
        APoints << P;
    }
    return true;
}

void TGpkgVector::AcceptKind(TGpkgGeomKind AKind, const QList<TGpkgPoint> &APoints)
{
    // The first part sets the feature's kind; parts of another kind are left out.
    if (!FKindSet) {
        FKind = AKind;
        FKindSet = true;
    } else if (AKind != FKind) {
        return;
    }
    FParts << APoints;
}

// Reads one geometry at APos and leaves APos just behind it, which is what lets collections read
// their members in turn. Each nested geometry has its own byte order and type. The depth limit
// keeps nested collections from exhausting the stack.
bool TGpkgVector::ParseWkb(qsizetype &APos, int ADepth)
{
    if (ADepth > 8 || APos < 0 || APos >= FLen)
        return false;
    const uchar Order = FBuf[APos++];
    if (Order > 1)
        return false;
    const bool Big = Order == 0;
    quint32 Type;
    if (!ReadU32(APos, Big, Type))
        return false;
    bool HasZ = Type & 0x80000000u, HasM = Type & 0x40000000u;
    if (Type & 0x20000000u) {  // an SRID follows
        // The embedded SRID is stepped over, as the coordinate system is already settled by the
        // catalogue.
        if (FLen - APos < 4)
            return false;
        APos += 4;
    }
    // Z and M come in two notations, as high flag bits or as thousands added to the type. Both
    // 0x80000003 and 1003 end as Base 3 with HasZ, a polygon with 24 bytes per point; 3001 is a
    // point with 32.
    quint32 Base = Type & 0x0FFFFFFFu;
    if (Base >= 3000) {
        HasZ = HasM = true;
        Base -= 3000;
    } else if (Base >= 2000) {
        HasM = true;
        Base -= 2000;
    } else if (Base >= 1000) {
        HasZ = true;
        Base -= 1000;
    }
    const int Tuple = 16 + (HasZ ? 8 : 0) + (HasM ? 8 : 0);
    quint32 Count;
    switch (Base) {
    case 1: {
        QList<TGpkgPoint> Points;
        if (!ReadPoints(APos, 1, Tuple, Big, Points))
            return false;
        if (!Points.isEmpty())
            AcceptKind(gkPoint, Points);
        return true;
    }
    case 2: {
        QList<TGpkgPoint> Points;
        if (!ReadU32(APos, Big, Count) || !ReadPoints(APos, Count, Tuple, Big, Points))
            return false;
        // A line left with fewer than two points is dropped without failing the geometry, so other
        // parts of the same feature survive.
        if (Points.size() >= 2)
            AcceptKind(gkLine, Points);
        return true;
    }
    case 3: {
        // Each ring takes at least 4 bytes, so a count above the buffer's length cannot be true
        // and is refused before the loop.
        if (!ReadU32(APos, Big, Count) || Count > quint64(FLen))
            return false;
        for (quint32 R = 0; R < Count; ++R) {
            quint32 N;
            QList<TGpkgPoint> Ring;
            if (!ReadU32(APos, Big, N) || !ReadPoints(APos, N, Tuple, Big, Ring))
                return false;
            // Outer rings and holes are added alike, and the rings of a multipolygon land in the
            // same flat list, so FParts does not show which ring belongs to which polygon.
            if (Ring.size() >= 3)
                AcceptKind(gkPolygon, Ring);
        }
        return true;
    }
    // Multipoints, multilines, multipolygons and collections share one layout: a count, then
    // complete geometries. In a mixed collection, AcceptKind keeps only parts of the first kind.
    case 4:
    case 5:
    case 6:
    case 7: {
        if (!ReadU32(APos, Big, Count) || Count > quint64(FLen))
            return false;
        for (quint32 I = 0; I < Count; ++I)
            if (!ParseWkb(APos, ADepth + 1))
                return false;
        return true;
    }
    default:
        // The length of an unknown type cannot be told, so nothing behind it could be found
        // either; the whole feature is refused.
        return false;
    }
}
