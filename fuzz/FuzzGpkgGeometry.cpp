// Geometry blobs come from any GeoPackage: whatever the bytes, parsing as a GeoPackage geometry
// (and the same bytes as bare WKB) must not crash, read past the blob or allocate without bound,
// and an accepted feature has parts of its one kind with a box around all their points.

#include "map/UGeoPackage.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1)
        return 0;
    // The first byte picks the table's coordinate system.
    static const int Codes[] = {4326, 32631, 28992, 3857};
    const int Epsg = Codes[Data[0] % 4];
    const QByteArray Bytes(reinterpret_cast<const char *>(Data + 1), static_cast<qsizetype>(Size - 1));
    for (const QByteArray &Blob : {Bytes, QByteArray("GP\0\1\0\0\0\0", 8) + Bytes}) {
        TGpkgVector V;
        TGpkgFeature F;
        bool Empty = false;
        if (!V.ParseGpkgGeometry(Blob, Epsg, F, Empty))
            continue;
        if (Empty || F.Parts.isEmpty())
            std::abort();
        for (const auto &Part : F.Parts) {
            const qsizetype Least = F.Kind == gkPoint ? 1 : F.Kind == gkLine ? 2 : 3;
            if (Part.size() < Least)
                std::abort();
            for (const TGpkgPoint &P : Part)
                if (P.Lat < F.South || P.Lat > F.North || P.Lon < F.West || P.Lon > F.East)
                    std::abort();
        }
    }
    return 0;
}
