#include "map/UGeoPackage.h"

#include <QFileInfo>

#include <climits>
#include <cmath>
#include <algorithm>
#include <exception>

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

QStringList GpkgTablesOfType(TSqlDb &AConn, const QString &ADataType)
{
    QStringList Names;
    TSqlStatement Q = AConn.Prepare("SELECT table_name FROM gpkg_contents WHERE lower(data_type) = :T");
    Q.Bind(":T", ADataType);
    while (Q.Step())
        Names << Q.Text(0);
    return Names;
}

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

QString QuoteIdent(const QString &AName)
{
    return SqlQuoteIdentifier(AName);
}

int GpkgSrsToEpsg(TSqlDb &AConn, qint64 ASrsId)
{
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

int EpsgFromWkt(const QString &AWkt)
{
    const QString Upper = AWkt.toUpper();
    // The outermost coordinate system closes the definition, so its code is the last one.
    qsizetype At = Upper.lastIndexOf("AUTHORITY[\"EPSG\"");
    qsizetype Length = 16;
    if (At < 0) {
        At = Upper.lastIndexOf("ID[\"EPSG\"");
        Length = 9;
    }
    if (At < 0)
        return 0;
    qsizetype I = At + Length;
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
        SetSrs = Q.Int64(0);
        FMinX = Q.Double(1);
        FMinY = Q.Double(2);
        FMaxX = Q.Double(3);
        FMaxY = Q.Double(4);
    }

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
        for (TGpkgTileLevel &L : FLevels) {
            if (L.TileW != 256 || L.TileH != 256)
                continue;
            const double G = std::round(std::log2(WebMercatorRes0 / L.PixX));
            if (G < 0 || G > 24)
                continue;
            const double H = WebMercatorRes0 / std::ldexp(1.0, int(G));
            if (std::abs(L.PixX - H) <= H * 1e-6)
                L.SlippyZ = int(G);
        }
    }

    if (HasContentsExtent && ContentsSrs == SetSrs)
        ComputeBounds(CMinX, CMinY, CMaxX, CMaxY);
    else
        ComputeBounds(FMinX, FMinY, FMaxX, FMaxY);
    ComputeZooms();

    FQry = std::make_unique<TSqlStatement>(FConn->Prepare(
        "SELECT tile_data FROM " + QuoteIdent(FTable) + " WHERE zoom_level = :Z AND tile_column = :X AND tile_row = :Y"));
    return true;
}

void TGpkgTileSource::ComputeBounds(double AMinX, double AMinY, double AMaxX, double AMaxY)
{
    FHasBounds = false;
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

void TGpkgTileSource::ComputeZooms()
{
    const double Lat = FHasBounds ? (FSouth + FNorth) / 2 : 0;
    const double B = WebMercatorGroundRes(0, Lat);
    const double M = EpsgMetresPerUnit(FEpsg);
    double Coarsest = 0, Finest = 0;
    for (int I = 0; I < FLevels.size(); ++I) {
        const double R = FLevels[I].PixX * M;
        if (I == 0 || R > Coarsest)
            Coarsest = R;
        if (I == 0 || R < Finest)
            Finest = R;
    }
    const int First = int(std::clamp(std::floor(std::log2(B / Coarsest)), 0.0, 22.0));
    const int Last = std::max(First, int(std::clamp(std::round(std::log2(B / Finest)) + 1, 0.0, 22.0)));
    FZooms.clear();
    for (int Z = First; Z <= Last; ++Z)
        FZooms << Z;
}

QByteArray TGpkgTileSource::FetchTileBytes(int AZoomLevel, int AColumn, int ARow)
{
    QByteArray Bytes;
    FQry->Reset();
    FQry->Bind(":Z", AZoomLevel).Bind(":X", AColumn).Bind(":Y", ARow);
    if (FQry->Step() && !FQry->IsNull(0))
        Bytes = FQry->Blob(0);
    FQry->Reset();
    return Bytes;
}

const TTileImage *TGpkgTileSource::TileImage(int ALevelIndex, int AColumn, int ARow)
{
    const qint64 Key = (qint64(ALevelIndex) << 48) + (qint64(AColumn) << 24) + ARow;
    if (FLastValid && FLastKey == Key)
        return FLastBmp;
    const TTileImage *Result = nullptr;
    auto Found = FCache.constFind(Key);
    if (Found != FCache.constEnd()) {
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
        const qint64 Pixels = Img ? qint64(Img->Width()) * Img->Height() : 0;
        while (!FOrder.isEmpty() && (FOrder.size() >= CacheTiles || FCachePixels + Pixels > CachePixels)) {
            const qint64 Old = FOrder.takeFirst();
            const std::shared_ptr<TTileImage> Gone = FCache.take(Old);
            if (Gone)
                FCachePixels -= qint64(Gone->Width()) * Gone->Height();
        }
        FCache.insert(Key, Img);
        FOrder.append(Key);
        FCachePixels += Pixels;
        Result = Img.get();
    }
    FLastKey = Key;
    FLastBmp = Result;
    FLastValid = true;
    return Result;
}

bool TGpkgTileSource::SampleLevelPixel(int ALevelIndex, double AX, double AY, TColor &AColor)
{
    AColor = MapNoDataColor;
    const TGpkgTileLevel &L = FLevels[ALevelIndex];
    const double Px = (AX - FMinX) / L.PixX;
    const double Py = (FMaxY - AY) / L.PixY;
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
        if (AX >= L.MatW || AY >= L.MatH)
            return nullptr;
        try {
            std::unique_ptr<TTileImage> Img = DecodeTileImage(FetchTileBytes(L.Zoom, AX, AY), 256, 256);
            return Img ? Img->ToTileBitmap() : nullptr;
        } catch (const std::exception &) {
            return nullptr;
        }
    }
    const double West = double(AX) / N * 360 - 180, East = double(AX + 1) / N * 360 - 180;
    const double North = TileRowToLat(AY, int(N)), South = TileRowToLat(AY + 1, int(N));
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
