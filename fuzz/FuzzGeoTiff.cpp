// Map files come from anywhere: whatever the bytes, opening one as a GeoTIFF must not crash or
// allocate without bound, and every level it calls readable must keep the limits the block
// decoder relies on (block arrays as long as the block grid, blocks inside the file and within
// the cache's pixel budget).

#include "map/UGeoTiff.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static QTemporaryDir *Dir = new QTemporaryDir;
    const QString Path = Dir->filePath("fuzz.tif");
    {
        QFile F(Path);
        if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        F.write(reinterpret_cast<const char *>(Data), static_cast<qint64>(Size));
    }
    for (const bool Main : {true, false}) {
        QString Error;
        const auto Map = TGeoTiffMap::Create(Path, Main, Error);
        if (!Map) {
            if (Error.isEmpty())
                std::abort();
            continue;
        }
        Map->IsWebMercatorTiled();
        Map->ZoomLevels();
        for (int I = 0; I < int(Map->Levels().size()); ++I) {
            if (!Map->LevelProblem(I).isEmpty())
                continue;
            const TGeoTiffLevel &L = Map->Levels()[I];
            if (L.TileW < 1 || L.TileH < 1 || int64_t(L.TileW) * L.TileH > GeoTiffCachePixelBudget ||
                int64_t(L.TileOffsets.size()) != int64_t(L.TilesAcross) * L.TilesDown ||
                L.TileOffsets.size() != L.TileCounts.size())
                std::abort();
            for (std::size_t B = 0; B < L.TileOffsets.size(); ++B)
                if (L.TileOffsets[B] < 0 || L.TileCounts[B] < 0 || L.TileOffsets[B] + L.TileCounts[B] > int64_t(Size))
                    std::abort();
        }
    }
    return 0;
}
