// The reprojecting GeoTIFF tile source.

#include "map/UGeoTiffSource.h"

#include <algorithm>
#include <cmath>

TGeoTiffSource::~TGeoTiffSource() = default;

QString TGeoTiffSource::CompressionName(int ACompression)
{
    switch (ACompression) {
    case 1:
        return "uncompressed";
    case 5:
        return "LZW";
    case 7:
        return "JPEG";
    case 8:
    case 32946:
        return "Deflate";
    case 32773:
        return "PackBits";
    default:
        return QString("compression %1").arg(ACompression);
    }
}

// The order of the steps matters: ComputeBounds needs FMap and FEpsg, and ComputeZoomRange needs
// the bounds for its middle latitude.
std::unique_ptr<TGeoTiffSource> TGeoTiffSource::Create(const QString &AFileName, QString &AError)
{
    AError.clear();
    std::unique_ptr<TGeoTiffSource> Src(new TGeoTiffSource);
    Src->FMap = TGeoTiffMap::Create(AFileName, true, AError);
    if (!Src->FMap)
        return nullptr;
    const TGeoTiffMap &M = *Src->FMap;
    if (M.Levels().empty()) {
        AError = "The file holds no image Kelvor can read.";
        return nullptr;
    }
    // A file that gives no EPSG code (0) is taken to be Web Mercator.
    Src->FEpsg = M.Epsg() != 0 ? M.Epsg() : 3857;
    if (!IsSupportedEpsg(Src->FEpsg)) {
        AError = QString::asprintf("This map is in EPSG:%d, which Kelvor cannot convert yet. Supported: UTM "
                                   "(WGS84/ETRS89), RD New, WGS84, Web Mercator.",
                                   Src->FEpsg);
        return nullptr;
    }
    if (M.Rotated()) {
        AError = "This map is rotated; Kelvor can only use north-up maps.";
        return nullptr;
    }
    // Level 0 must be readable, since the bounds and the zoom range come from it. A problem in
    // another level only keeps LevelForTile from choosing that level.
    AError = M.LevelProblem(0);
    if (!AError.isEmpty())
        return nullptr;
    for (int I = 0; I < int(M.Levels().size()); ++I)
        Src->FLevelOk.push_back(M.LevelProblem(I).isEmpty());
    if (!Src->ComputeBounds(AError))
        return nullptr;
    Src->ComputeZoomRange();
    return Src;
}

// Metres on the ground per pixel. Web Mercator units stretch away from the equator, so 10 units
// per pixel at 60° are 5 m; the other projections ignore ALat.
double TGeoTiffSource::LevelGroundRes(int ALevel, double ALat) const
{
    const TGeoTiffLevel &L = FMap->Levels()[ALevel];
    if (IsWebMercatorEpsg(FEpsg))
        return L.UnitsPerPixelX * std::cos(ALat * M_PI / 180);
    return std::fabs(L.UnitsPerPixelY) * EpsgMetresPerUnit(FEpsg);
}

// The extent of nine points of the full image (corners, edge midpoints, centre) that convert.
bool TGeoTiffSource::ComputeBounds(QString &AError)
{
    const TGeoTiffLevel &L = FMap->Levels()[0];
    bool Any = false;
    for (int I = 0; I <= 2; ++I)
        for (int J = 0; J <= 2; ++J) {
            // Halves of the width give the left edge, the middle and the right edge: 1000 pixels
            // of 2 units give offsets 0, 1000 and 2000.
            const double X = FMap->OriginX() + (J / 2.0) * double(L.Width) * L.UnitsPerPixelX;
            const double Y = FMap->OriginY() - (I / 2.0) * double(L.Height) * L.UnitsPerPixelY;
            double Lat, Lon;
            if (!ProjToLatLon(FEpsg, X, Y, Lat, Lon))
                continue;
            // The first point that converts sets all four sides; starting from the zeros in the
            // fields would stretch the box to 0°, 0°.
            if (!Any) {
                FWest = FEast = Lon;
                FSouth = FNorth = Lat;
                Any = true;
            } else {
                FWest = std::min(FWest, Lon);
                FEast = std::max(FEast, Lon);
                FSouth = std::min(FSouth, Lat);
                FNorth = std::max(FNorth, Lat);
            }
        }
    if (!Any) {
        AError = QString("The map's coordinates do not fit %1 - is the projection set correctly in the program that "
                         "made the map?")
                     .arg(EpsgDescription(FEpsg));
        return false;
    }
    return true;
}

// Each zoom step halves the ground resolution, hence the log2. If zoom 0 is 1000 times coarser
// than the image, log2 is 9.97, rounded to 10, and FMaxZoom is 11. With a longest side of 10000
// pixels, 256000 / 10000 = 25.6 gives 4.68, so FMinZoom is 4.
void TGeoTiffSource::ComputeZoomRange()
{
    const double Lat = (FSouth + FNorth) / 2;
    const double R0 = LevelGroundRes(0, Lat);
    const double C = WebMercatorGroundRes(0, Lat);
    // Written as a negated comparison so that NaN also ends up in the fallback range.
    if (!(R0 > 0) || !(C > 0)) {
        FMinZoom = 0;
        FMaxZoom = 18;
        return;
    }
    // One level finer than the full resolution.
    FMaxZoom = int(std::clamp(std::nearbyint(std::log2(C / R0)) + 1, 0.0, 24.0));
    // The zoom at which the whole map fits in about one tile.
    const TGeoTiffLevel &L = FMap->Levels()[0];
    const double Extent = double(std::max(L.Width, L.Height)) * R0;
    const int M = Extent > 0 ? int(std::clamp(std::floor(std::log2(C * 256 / Extent)), -1000.0, 1000.0)) : 0;
    // The range spans at most 13 zooms. For a tiny image M can exceed FMaxZoom, and the outer min
    // then leaves a single zoom.
    FMinZoom = std::min(std::max({M, FMaxZoom - 12, 0}), FMaxZoom);
}

QList<int> TGeoTiffSource::ZoomLevels()
{
    QList<int> Z;
    for (int I = FMinZoom; I <= FMaxZoom; ++I)
        Z.append(I);
    return Z;
}

bool TGeoTiffSource::Bounds(double &AWest, double &ASouth, double &AEast, double &ANorth)
{
    AWest = FWest;
    ASouth = FSouth;
    AEast = FEast;
    ANorth = FNorth;
    // Always true, because Create hands out a source only after ComputeBounds has succeeded.
    return true;
}

QString TGeoTiffSource::Description()
{
    const int N = int(FMap->Levels().size());
    const QString Name = CompressionName(FMap->Levels()[0].Compression);
    if (N == 1)
        return QString("GeoTIFF, %1, %2, 1 level").arg(EpsgDescription(FEpsg), Name);
    return QString("GeoTIFF, %1, %2, %3 levels").arg(EpsgDescription(FEpsg), Name).arg(N);
}

int TGeoTiffSource::LevelForTile(int AZ, int AX, int AY, bool &ABilinear) const
{
    ABilinear = false;
    double West, South, East, North;
    TileBounds(AZ, AX, AY, West, South, East, North);
    // The comparisons are strict, so a tile that merely touches the map's edge still counts as a
    // hit.
    if (FWest > East || West > FEast || FSouth > North || South > FNorth)
        return -1;
    const double MidLat = (South + North) / 2;
    const double T = WebMercatorGroundRes(AZ, MidLat);
    // The coarsest readable level at least as fine as the tile, else the finest readable one.
    int Level = -1;
    for (int I = 0; I < int(FLevelOk.size()); ++I) {
        if (!FLevelOk[I])
            continue;
        // The last level that passes wins, which relies on levels running from fine to coarse:
        // with 1, 2, 4 and 8 m, a 5 m tile takes 4 m. The factor 1.0001 keeps rounding from
        // rejecting an equal resolution.
        if (Level < 0 || T * 1.0001 >= LevelGroundRes(I, MidLat))
            Level = I;
    }
    if (Level < 0)
        return -1;
    // Interpolate only when the tile magnifies the level by more than one percent.
    ABilinear = T < 0.99 * LevelGroundRes(Level, MidLat);
    return Level;
}

std::unique_ptr<TTileBitmap> TGeoTiffSource::GetTile(int AZ, int AX, int AY)
{
    bool Bilinear;
    const int LevelIdx = LevelForTile(AZ, AX, AY, Bilinear);
    if (LevelIdx < 0)
        return nullptr;
    const TGeoTiffLevel &L = FMap->Levels()[LevelIdx];
    const double UX = L.UnitsPerPixelX, UY = L.UnitsPerPixelY;
    if (UX == 0 || UY == 0)
        return nullptr;
    // FMap keeps ownership; the lambda holds only this raw pointer and must not outlive the
    // source.
    TGeoTiffMap *Src = FMap.get();
    const double OX = FMap->OriginX(), OY = FMap->OriginY();
    return RenderWebMercatorTile(AZ, AX, AY, FEpsg, [=](double AMapX, double AMapY, TColor &AColor) {
        // Map coordinates become fractional pixels of the chosen level: with OX 500000 and UX 2,
        // 500101 is column 50.5. Y is reversed because rows run southwards.
        return Src->SampleLevel(LevelIdx, (AMapX - OX) / UX, (OY - AMapY) / UY, Bilinear, AColor);
    });
}
