#pragma once
// Helpers of the MBTiles tests: files written row by row for the cases GDAL does not make, a
// tile pyramid made by GDAL from a gradient on the Web Mercator grid, and GDAL's own reading of
// one tile as the reference.

#include "map/UMapProj.h"
#include "platform/sqldb.h"
#include "tests/map/GpkgTestTools.h"
#include "tests/map/TestTiff.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

#include <cmath>

constexpr double MbWebMercatorHalf = 20037508.342789244;

// One stored tile of a file written by WriteMbTiles: zoom_level, tile_column, tile_row (the
// file's own, counted from the south) and the blob.
struct TMbRow {
    qint64 Z, X, Row;
    QByteArray Data;
};

// A plain MBTiles file with the given metadata rows and tiles; AWithMetadata/AWithTiles false
// leave the table out.
inline void WriteMbTiles(const QString &APath, const QList<QPair<QString, QString>> &AMeta, const QList<TMbRow> &ATiles,
                         bool AWithMetadata = true, bool AWithTiles = true)
{
    TSqlDb Db;
    Db.Open(APath);
    if (AWithMetadata) {
        Db.Exec("CREATE TABLE metadata (name TEXT, value TEXT)");
        for (const auto &[Name, Value] : AMeta)
            Db.Prepare("INSERT INTO metadata VALUES (:N, :V)").Bind(":N", Name).Bind(":V", Value).Run();
    }
    if (AWithTiles) {
        Db.Exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
        for (const TMbRow &T : ATiles)
            Db.Prepare("INSERT INTO tiles VALUES (:Z, :X, :Y, :D)")
                .Bind(":Z", T.Z)
                .Bind(":X", T.X)
                .Bind(":Y", T.Row)
                .BindBlob(":D", T.Data)
                .Run();
    }
}

// A one-colour image of the given size encoded as PNG or JPEG.
inline QByteArray EncodedTile(const QColor &AColor, const char *AFormat, int ASide = 256)
{
    QImage Img(ASide, ASide, QImage::Format_RGB888);
    Img.fill(AColor);
    QByteArray Bytes;
    QBuffer Buf(&Bytes);
    Buf.open(QIODevice::WriteOnly);
    Img.save(&Buf, AFormat, 100);
    return Bytes;
}

// $00BBGGRR of a Qt colour.
inline TColor ToTColor(QRgb AColor)
{
    return qRed(AColor) | qGreen(AColor) << 8 | qBlue(AColor) << 16;
}

// A gradient on the Web Mercator grid of zoom 12, starting on a pixel that every level down to
// zoom 10 shares, written by GDAL as an MBTiles file with overviews (gdaladdo 2 4).
// ATileFormat: empty for GDAL's default (PNG), else its TILE_FORMAT value.
inline bool MakeMbTilesPyramid(const QString &ADir, const QString &ATileFormat, QString &APath, QString &AWhy)
{
    const double TileM = 2 * MbWebMercatorHalf / 4096, Res = TileM / 256;
    const QString Tif = ADir + "/gradient-" + ATileFormat + ".tif";
    if (!MakeGradient(Tif, "rgb", 700, 600, 3857, -MbWebMercatorHalf + 2110 * TileM + 36 * Res,
                      MbWebMercatorHalf - 1353 * TileM - 12 * Res, Res, Res, {}, AWhy))
        return false;
    APath = ADir + "/pyramid-" + (ATileFormat.isEmpty() ? QString("png") : ATileFormat.toLower()) + ".mbtiles";
    QStringList Args = {"-q", "-of", "MBTILES"}, Overviews = {"-q"};
    if (!ATileFormat.isEmpty()) {
        Args << "-co" << "TILE_FORMAT=" + ATileFormat;
        Overviews << "-oo" << "TILE_FORMAT=" + ATileFormat;  // else the levels below are PNG
    }
    QByteArray Out;
    return GpkgRunTool("gdal_translate", Args << Tif << APath, Out, AWhy) &&
           GpkgRunTool("gdaladdo", Overviews << APath << "2" << "4", Out, AWhy);
}

// GDAL's reading of the view tiles AX0..AX1 / AY0..AY1 (row 0 at the north) of zoom AZ of an
// MBTiles file: their square at that zoom level as one RGBA image, tile (X, Y) at pixel
// (256 (X - AX0), 256 (Y - AY0)).
inline QImage GdalMbTiles(const QString &AFile, int AZ, int AX0, int AY0, int AX1, int AY1, const QString &AOutPng,
                          QString &AWhy)
{
    const double T = 2 * MbWebMercatorHalf / std::ldexp(1.0, AZ);
    const double Left = -MbWebMercatorHalf + AX0 * T, Top = MbWebMercatorHalf - AY0 * T;
    const double Right = -MbWebMercatorHalf + (AX1 + 1) * T, Bottom = MbWebMercatorHalf - (AY1 + 1) * T;
    auto N = [](double AValue) { return QString::number(AValue, 'g', 17); };
    QByteArray Out;
    if (!GpkgRunTool("gdal_translate", {"-q", "-oo", QString("ZOOM_LEVEL=%1").arg(AZ), "-projwin", N(Left), N(Top),
                                        N(Right), N(Bottom), "-of", "PNG", AFile, AOutPng},
                     Out, AWhy))
        return QImage();
    return QImage(AOutPng).convertToFormat(QImage::Format_ARGB32);
}
