// kelvor-maptile: a headless map reader for tests and benchmarks. It opens a map file as the map
// tab does and answers with what the tab would show:
//
//   kelvor-maptile FILE
//     one JSON line {"ok":true,"kind":...,"epsg":N,"description":TEXT,"zooms":[...],
//     "bounds":[W,S,E,N]}, or {"ok":false,"reason":TEXT} and exit 2;
//   kelvor-maptile FILE Z X Y OUT.png
//     the tile the map tab reads for that address (before parent-tile filling and dimming) as a
//     256 x 256 PNG; exit 3 when there is none.
//   kelvor-maptile --features FILE
//     a GeoPackage's feature layers: one JSON line per loaded layer, then the skipped features
//     (tests/support/MapTileGpkg.h).
//
// Each kind of map file has one opener below; the first whose test takes the file opens it, and
// MBTiles takes what no other kind does, as in the map tab.

#include "map/UGeoPackage.h"
#include "map/UGeoTiff.h"
#include "map/UGeoTiffSource.h"
#include "map/UMbTiles.h"
#include "tests/support/MapTileGpkg.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// An opened map: what the map tab takes from it, and its tiles.
class TOpenedMap {
public:
    virtual ~TOpenedMap() = default;
    QString Kind;
    int Epsg = 0;
    QString Description;
    QList<int> Zooms;
    double West = 0, South = 0, East = 0, North = 0;
    bool HasBounds = true;  // printed as null when the file gives none
    // The tile at Z/X/Y as the tab draws it, or a null image when there is none.
    virtual QImage Tile(int AZ, int AX, int AY) = 0;
};

QImage FromTileBitmap(const TTileBitmap &ABmp)
{
    QImage Img(TTileBitmap::Size, TTileBitmap::Size, QImage::Format_RGB888);
    for (int Y = 0; Y < TTileBitmap::Size; ++Y) {
        const uint8_t *S = ABmp.ScanLine(Y);
        uint8_t *D = Img.scanLine(Y);
        for (int X = 0; X < TTileBitmap::Size; ++X) {
            D[3 * X] = S[3 * X + 2];
            D[3 * X + 1] = S[3 * X + 1];
            D[3 * X + 2] = S[3 * X];
        }
    }
    return Img;
}

// A GeoTIFF that is a Web Mercator pyramid: its native blocks, placed by each level's origin in
// world pixels, as the tab draws them.
class TGeoTiffPyramid : public TOpenedMap {
public:
    std::unique_ptr<TGeoTiffMap> FMap;

    QImage Tile(int AZ, int AX, int AY) override
    {
        const int Level = FMap->IndexForZoom(AZ);
        if (Level < 0)
            return QImage();
        const TGeoTiffLevel &L = FMap->Levels()[Level];
        const double Left = 256.0 * AX - L.OriginWorldX, Top = 256.0 * AY - L.OriginWorldY;
        QImage Img(256, 256, QImage::Format_RGB888);
        Img.fill(QColor(0xE8, 0xE8, 0xE8));
        bool Any = false;
        const int C0 = std::max(0, int(std::floor(Left / L.TileW)));
        const int C1 = std::min(L.TilesAcross - 1, int(std::floor((Left + 256) / L.TileW)));
        const int R0 = std::max(0, int(std::floor(Top / L.TileH)));
        const int R1 = std::min(L.TilesDown - 1, int(std::floor((Top + 256) / L.TileH)));
        for (int Row = R0; Row <= R1; ++Row)
            for (int Col = C0; Col <= C1; ++Col) {
                const int Sx = int(std::nearbyint(Col * double(L.TileW) - Left));
                const int Sy = int(std::nearbyint(Row * double(L.TileH) - Top));
                if (Sx >= 256 || Sy >= 256 || Sx + L.TileW <= 0 || Sy + L.TileH <= 0)
                    continue;
                const auto Bmp = FMap->LoadTile(Level, Col, Row);
                if (!Bmp)
                    continue;
                Any = true;
                for (int Y = std::max(0, -Sy); Y < Bmp->Height && Sy + Y < 256; ++Y) {
                    const uint8_t *S = Bmp->ScanLine(Y);
                    uint8_t *D = Img.scanLine(Sy + Y);
                    for (int X = std::max(0, -Sx); X < Bmp->Width && Sx + X < 256; ++X) {
                        D[3 * (Sx + X)] = S[3 * X + 2];
                        D[3 * (Sx + X) + 1] = S[3 * X + 1];
                        D[3 * (Sx + X) + 2] = S[3 * X];
                    }
                }
            }
        return Any ? Img : QImage();
    }
};

// Any other map: a tile source.
class TSourceMap : public TOpenedMap {
public:
    std::unique_ptr<TMapTileSource> FSource;

    QImage Tile(int AZ, int AX, int AY) override
    {
        const auto Bmp = FSource->GetTile(AZ, AX, AY);
        return Bmp ? FromTileBitmap(*Bmp) : QImage();
    }
};

// An MBTiles file: its tiles by the view's row numbering (the file's rows are flipped).
class TMbTilesMap : public TOpenedMap {
public:
    TMbTilesFile FFile;

    QImage Tile(int AZ, int AX, int AY) override
    {
        const auto Bmp = FFile.ReadTile(AZ, AX, AY);
        return Bmp ? FromTileBitmap(*Bmp) : QImage();
    }
};

double WorldXToLon(double AX, int AZ)
{
    return AX / std::ldexp(256.0, AZ) * 360 - 180;
}

double WorldYToLat(double AY, int AZ)
{
    return std::asin(std::tanh((0.5 - AY / std::ldexp(256.0, AZ)) * 2 * M_PI)) * 180 / M_PI;
}

std::unique_ptr<TOpenedMap> OpenSource(std::unique_ptr<TMapTileSource> ASource, QString &AReason)
{
    auto M = std::make_unique<TSourceMap>();
    M->Zooms = ASource->ZoomLevels();
    if (M->Zooms.isEmpty()) {
        AReason = "That map file has no image levels Kelvor can draw.";
        return nullptr;
    }
    M->Kind = "source";
    M->Epsg = ASource->Epsg();
    M->Description = ASource->Description();
    M->HasBounds = ASource->Bounds(M->West, M->South, M->East, M->North);
    M->FSource = std::move(ASource);
    return M;
}

// GeoTIFF: a Web Mercator pyramid straight from the file, else reprojected.
std::unique_ptr<TOpenedMap> OpenGeoTiff(const QString &AFile, QString &AReason)
{
    QString Error;
    auto Map = TGeoTiffMap::Create(AFile, true, Error);
    if (Map && Map->IsWebMercatorTiled()) {
        auto M = std::make_unique<TGeoTiffPyramid>();
        M->Zooms = Map->ZoomLevels();
        if (M->Zooms.isEmpty()) {
            AReason = "That TIFF has no tiled image levels, so it cannot be drawn as a map.";
            return nullptr;
        }
        const TGeoTiffLevel &L = Map->Levels()[0];
        const double W1 = WorldXToLon(L.OriginWorldX, L.Zoom), W2 = WorldXToLon(L.OriginWorldX + L.Width, L.Zoom);
        const double S1 = WorldYToLat(L.OriginWorldY, L.Zoom), S2 = WorldYToLat(L.OriginWorldY + L.Height, L.Zoom);
        M->West = std::min(W1, W2);
        M->East = std::max(W1, W2);
        M->South = std::min(S1, S2);
        M->North = std::max(S1, S2);
        M->Kind = "geotiff";
        M->Epsg = Map->Epsg();
        M->Description = QString("GeoTIFF, %1 levels, zoom %2..%3, EPSG:%4")
                             .arg(Map->Levels().size())
                             .arg(M->Zooms.first())
                             .arg(M->Zooms.last())
                             .arg(Map->Epsg());
        M->FMap = std::move(Map);
        return M;
    }
    Map.reset();
    auto Source = TGeoTiffSource::Create(AFile, AReason);
    if (!Source)
        return nullptr;
    return OpenSource(std::move(Source), AReason);
}

// GeoPackage: its first tile table, resampled where it is not a Web Mercator pyramid.
std::unique_ptr<TOpenedMap> OpenGeoPackage(const QString &AFile, QString &AReason)
{
    auto Source = TGpkgTileSource::Create(AFile, QString(), AReason);
    if (!Source)
        return nullptr;
    return OpenSource(std::move(Source), AReason);
}

// MBTiles: the levels the tiles table holds (the metadata's range when it holds none); the
// description is the tab's information label.
std::unique_ptr<TOpenedMap> OpenMbTiles(const QString &AFile, QString &AReason)
{
    auto M = std::make_unique<TMbTilesMap>();
    QString Why;
    if (!M->FFile.Open(AFile, Why)) {
        AReason = "That file could not be opened as an MBTiles map. " + Why;
        return nullptr;
    }
    const TMbTilesMeta &Meta = M->FFile.Meta();
    M->Zooms = M->FFile.ZoomLevels();
    if (M->Zooms.isEmpty())
        for (int Z = Meta.MinZoom; Z <= Meta.MaxZoom; ++Z)
            M->Zooms << Z;
    M->Kind = "mbtiles";
    M->Epsg = 3857;
    const QString Name = Meta.Name.isEmpty() ? QFileInfo(AFile).completeBaseName() : Meta.Name;
    M->Description = QString("%1  -  %2, zoom %3..%4").arg(Name, Meta.Format).arg(Meta.MinZoom).arg(Meta.MaxZoom);
    if (MbTilesIsVector(Meta))
        M->Description += "  -  VECTOR, cannot be drawn";
    M->HasBounds = Meta.HasBounds;
    M->West = Meta.West;
    M->South = Meta.South;
    M->East = Meta.East;
    M->North = Meta.North;
    return M;
}

struct TMapKind {
    bool (*Takes)(const QString &AFile);
    std::unique_ptr<TOpenedMap> (*Open)(const QString &AFile, QString &AReason);
};

const TMapKind MapKinds[] = {
    {TGeoTiffMap::IsGeoTiffFile, OpenGeoTiff},
    // by its name, as the map tab chooses; the opener refuses what is not a GeoPackage
    {[](const QString &AFile) { return AFile.endsWith(".gpkg", Qt::CaseInsensitive); }, OpenGeoPackage},
    {[](const QString &) { return true; }, OpenMbTiles},
};

std::unique_ptr<TOpenedMap> OpenMap(const QString &AFile, QString &AReason)
{
    for (const TMapKind &K : MapKinds)
        if (K.Takes(AFile))
            return K.Open(AFile, AReason);
    AReason = "Kelvor does not read this kind of map file.";
    return nullptr;
}

QByteArray JsonText(const QString &AText)
{
    const QByteArray A = QJsonDocument(QJsonArray{AText}).toJson(QJsonDocument::Compact);
    return A.mid(1, A.size() - 2);
}

void PrintLine(const QByteArray &ALine)
{
    std::fwrite(ALine.constData(), 1, size_t(ALine.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Args = App.arguments().mid(1);
    if (Args.size() == 2 && Args[0] == "--features")
        return MapTileFeatures(Args[1]);
    if (Args.size() != 1 && Args.size() != 5) {
        std::fprintf(stderr, "usage: kelvor-maptile FILE [Z X Y OUT.png] | --features FILE\n");
        return 1;
    }
    QString Reason;
    const auto Map = OpenMap(Args[0], Reason);
    if (!Map) {
        PrintLine("{\"ok\":false,\"reason\":" + JsonText(Reason) + "}");
        return 2;
    }
    if (Args.size() == 1) {
        QByteArray Zooms;
        for (const int Z : Map->Zooms)
            Zooms += (Zooms.isEmpty() ? "" : ",") + QByteArray::number(Z);
        auto Num = [](double AValue) { return QByteArray::number(AValue, 'g', 17); };
        PrintLine("{\"ok\":true,\"kind\":" + JsonText(Map->Kind) + ",\"epsg\":" + QByteArray::number(Map->Epsg) +
                  ",\"description\":" + JsonText(Map->Description) + ",\"zooms\":[" + Zooms + "],\"bounds\":" +
                  (Map->HasBounds ? "[" + Num(Map->West) + "," + Num(Map->South) + "," + Num(Map->East) + "," +
                                        Num(Map->North) + "]"
                                  : QByteArray("null")) +
                  "}");
        return 0;
    }
    bool Ok[3];
    const int Z = Args[1].toInt(&Ok[0]), X = Args[2].toInt(&Ok[1]), Y = Args[3].toInt(&Ok[2]);
    if (!Ok[0] || !Ok[1] || !Ok[2] || Z < 0 || Z > 30) {
        std::fprintf(stderr, "kelvor-maptile: Z, X and Y must be whole numbers\n");
        return 1;
    }
    const QImage Tile = Map->Tile(Z, X, Y);
    if (Tile.isNull())
        return 3;
    if (!Tile.save(Args[4], "PNG")) {
        std::fprintf(stderr, "kelvor-maptile: cannot write %s\n", qPrintable(Args[4]));
        return 1;
    }
    return 0;
}
