// Spatial reference definitions come from any GeoPackage: whatever the text, the EPSG code read
// from it is 0 or positive and reading never crashes.

#include "map/UGeoPackage.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString Text = QString::fromUtf8(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    if (EpsgFromWkt(Text) < 0)
        std::abort();
    const QByteArray Bytes = HexToBytes(Text);
    if (Bytes.size() > Text.size() / 2)
        std::abort();
    return 0;
}
