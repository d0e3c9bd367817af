// Stored tiles come from any GeoPackage or MBTiles file: whatever the bytes, decoding must not
// crash or allocate for more than the 4096-pixel cap, and a decoded tile has the asked size.

#include "map/UTileImage.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Bytes(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    for (const int Side : {256, 37}) {
        const auto Img = DecodeTileImage(Bytes, Side, Side);
        if (Img && (Img->Width() != Side || Img->Height() != Side))
            std::abort();
    }
    return 0;
}
