// An MBTiles file's metadata and tiles are outside input. The bytes up to the first NUL are
// metadata rows, one a line: the line's first byte picks the name (the names the map tab reads,
// in several spellings, or the text up to a TAB), the rest is the value. The bytes after the NUL
// are a tile blob. Whatever the rows say, the zoom range ends within 0..24 with min <= max and
// the bounds finite and on the earth; the view's arithmetic on them (2^z in single precision, the
// tile under the bounds' middle, the flipped row) stays in range; a decoded blob was PNG or JPEG.

#include "fuzz/FuzzCheck.h"
#include "map/UMbTiles.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

const char *const Names[] = {"name", "format", "minzoom", "maxzoom", "bounds", "BOUNDS", "MinZoom", "MAXZOOM"};
constexpr int NameCount = int(sizeof Names / sizeof Names[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Bytes(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    const qsizetype Cut = Bytes.indexOf('\0');
    const QByteArray Rows = Cut < 0 ? Bytes : Bytes.left(Cut);
    const QByteArray Blob = Cut < 0 ? QByteArray() : Bytes.mid(Cut + 1);

    TMbTilesMeta Meta;
    for (const QByteArray &Line : Rows.split('\n')) {
        if (Line.isEmpty())
            continue;
        const int Pick = quint8(Line[0]) % (NameCount + 1);
        if (Pick < NameCount) {
            ApplyMbTilesMetadata(Meta, QString::fromLatin1(Names[Pick]), QString::fromUtf8(Line.mid(1)));
        } else {
            const qsizetype Tab = Line.indexOf('\t');
            ApplyMbTilesMetadata(Meta, QString::fromUtf8(Line.mid(1, Tab < 0 ? -1 : Tab - 1)),
                                 Tab < 0 ? QString() : QString::fromUtf8(Line.mid(Tab + 1)));
        }
    }
    FinishMbTilesMeta(Meta);
    Check(Meta.MinZoom >= 0 && Meta.MinZoom <= Meta.MaxZoom && Meta.MaxZoom <= MbTilesMaxZoom);
    for (const double V : {Meta.West, Meta.East})
        Check(std::isfinite(V) && V >= -180 && V <= 180);
    for (const double V : {Meta.South, Meta.North})
        Check(std::isfinite(V) && V >= -90 && V <= 90);

    // The view without an own position: the middle of the bounds at every offered level.
    const double Lon = Meta.HasBounds ? (Meta.West + Meta.East) / 2 : 0;
    const double Lat = std::clamp(Meta.HasBounds ? (Meta.South + Meta.North) / 2 : 0.0, -85.05112878, 85.05112878);
    for (int Z = Meta.MinZoom; Z <= Meta.MaxZoom; ++Z) {
        const float N = std::ldexp(1.0f, Z);
        const double World = 256.0 * N;
        const double S = std::sin(Lat * M_PI / 180);
        const double X = (Lon + 180) / 360 * World;
        const double Y = (0.5 - std::log((1 + S) / (1 - S)) / (4 * M_PI)) * World;
        Check(std::isfinite(X) && std::isfinite(Y));
        const qint64 Column = qint64(std::floor(X / 256)), Row = qint64(std::floor(Y / 256));
        const qint64 Tiles = qint64(N);
        Check(Tiles == (qint64(1) << Z));
        if (Column < 0 || Column >= Tiles || Row < 0 || Row >= Tiles)
            continue;  // the east edge (longitude 180) lies beyond the last column
        const qint64 Flipped = Tiles - 1 - Row;
        Check(Flipped >= 0 && Flipped < Tiles);
    }

    const auto Tile = DecodeMbTilesBlob(Blob);
    if (Tile)
        Check((Blob.size() > 8 && quint8(Blob[0]) == 0x89) || (Blob.size() > 3 && quint8(Blob[0]) == 0xFF));
    return 0;
}
