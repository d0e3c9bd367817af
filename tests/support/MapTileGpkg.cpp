#include "tests/support/MapTileGpkg.h"

#include "map/UGeoPackage.h"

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
    return Compact(QJsonArray{AText}).mid(1).chopped(1);
}

// The lines are written member by member: QJsonObject would sort the members.
QByteArray Refusal(const QString &AReason)
{
    return "{\"ok\":false,\"reason\":" + JsonText(AReason) + "}";
}

}  // namespace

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
    const QByteArray Line = "{\"skipped\":" + Compact(Skipped) + "}\n";
    std::fwrite(Line.constData(), 1, size_t(Line.size()), AOut);
    std::fflush(AOut);
    return 0;
}
