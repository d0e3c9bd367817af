/*
 * Opens the GeoPackage afresh on each call and turns its contents into JSON lines, a PNG tile or
 * an exit code. The two tile functions read through TGpkgTileSource and hand JSON back in ALine,
 * while the feature listing reads through TGpkgVector and writes straight to a FILE. When the
 * reader cannot be created, all three end early with the same refusal object, built from its error
 * text.
 */
#include "tests/support/MapTileGpkg.h"

#include "map/UGeoPackage.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray Compact(const QJsonArray &AArray)
{
    return QJsonDocument(AArray).toJson(QJsonDocument::Compact);
}

// A text as a JSON string.
QByteArray JsonText(const QString &AText)
{
    // QJsonDocument takes only an array or object at the top, so the text is escaped inside a
    // one-element array and the brackets cut off: ["a"] becomes "a", quotes kept.
    return Compact(QJsonArray{AText}).mid(1).chopped(1);
}

// The lines are written member by member: QJsonObject would sort the members.
QByteArray Refusal(const QString &AReason)
{
    return "{\"ok\":false,\"reason\":" + JsonText(AReason) + "}";
}

}  // namespace

bool MapTileOpenGpkg(const QString &AFile, QByteArray &ALine)
{
    QString Error;
    std::unique_ptr<TGpkgTileSource> Source = TGpkgTileSource::Create(AFile, QString(), Error);
    if (!Source) {
        ALine = Refusal(Error);
        return false;
    }
    QJsonArray Zooms;
    for (int Z : Source->ZoomLevels())
        Zooms << Z;
    double W, S, E, N;
    // The four doubles start uninitialised and are read only when Bounds returns true.
    const QByteArray Bounds = Source->Bounds(W, S, E, N) ? Compact(QJsonArray{W, S, E, N}) : QByteArray("null");
    ALine = "{\"ok\":true,\"kind\":\"source\",\"epsg\":" + QByteArray::number(Source->Epsg()) +
            ",\"description\":" + JsonText(Source->Description()) + ",\"zooms\":" + Compact(Zooms) +
            ",\"bounds\":" + Bounds + "}";
    return true;
}

int MapTileGpkgTile(const QString &AFile, int AZ, int AX, int AY, const QString &AOut, QByteArray &ALine)
{
    QString Error;
    std::unique_ptr<TGpkgTileSource> Source = TGpkgTileSource::Create(AFile, QString(), Error);
    if (!Source) {
        ALine = Refusal(Error);
        return 2;
    }
    std::unique_ptr<TTileBitmap> Tile = Source->GetTile(AZ, AX, AY);
    // ALine stays untouched here; only a refusal fills it.
    if (!Tile)
        return 3;
    QImage Img(TTileBitmap::Size, TTileBitmap::Size, QImage::Format_RGB888);
    for (int Y = 0; Y < TTileBitmap::Size; ++Y) {
        const uint8_t *Src = Tile->ScanLine(Y);
        uchar *Dst = Img.scanLine(Y);
        for (int X = 0; X < TTileBitmap::Size; ++X) {
            // The tile's bytes run blue, green, red and RGB888 wants red first, so the outer two
            // swap: 10 20 30 becomes 30 20 10.
            Dst[3 * X] = Src[3 * X + 2];
            Dst[3 * X + 1] = Src[3 * X + 1];
            Dst[3 * X + 2] = Src[3 * X];
        }
    }
    return Img.save(AOut, "PNG") ? 0 : 3;
}

int MapTileFeatures(const QString &AFile, FILE *AOut)
{
    QString Error;
    std::unique_ptr<TGpkgVector> Vector = TGpkgVector::Create(AFile, Error);
    if (!Vector) {
        const QByteArray Line = Refusal(Error) + "\n";
        std::fwrite(Line.constData(), 1, size_t(Line.size()), AOut);
        return 2;
    }
    static const char *const KindNames[] = {"point", "line", "polygon"};
    for (int I = 0; I < Vector->LayerCount(); ++I) {
        const TGpkgLayer L = Vector->Layer(I);
        QJsonArray Kinds, Names;
        for (const TGpkgFeature &F : L.Features) {
            // Kind is used as an index, so its values must stay 0 point, 1 line, 2 polygon.
            Kinds << QString(KindNames[F.Kind]);
            Names << F.Name;
        }
        const QByteArray Line = "{\"layer\":" + JsonText(L.Table) + ",\"epsg\":" + QByteArray::number(L.Epsg) +
                                ",\"kinds\":" + Compact(Kinds) + ",\"names\":" + Compact(Names) + "}\n";
        std::fwrite(Line.constData(), 1, size_t(Line.size()), AOut);
    }
    QJsonArray Skipped;
    for (const QString &S : Vector->Skipped())
        Skipped << S;
    // Written even when nothing was skipped, as an empty array.
    const QByteArray Line = "{\"skipped\":" + Compact(Skipped) + "}\n";
    std::fwrite(Line.constData(), 1, size_t(Line.size()), AOut);
    std::fflush(AOut);
    return 0;
}
