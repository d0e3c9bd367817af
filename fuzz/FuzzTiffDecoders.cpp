// The TIFF block decoders on arbitrary data: the first two bytes choose the expected length (up
// to 64 KiB), the rest is the compressed block. No decoder may crash or return more than the
// expected length. Built three times, once per decoder (KELVOR_TIFF_DECODER).

#include "map/UTiffDecode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 2)
        return 0;
    const int64_t Expected = int64_t(Data[0]) | int64_t(Data[1]) << 8;
    const QByteArray In(reinterpret_cast<const char *>(Data + 2), qsizetype(Size - 2));
#if KELVOR_TIFF_DECODER == 1
    const QByteArray Out = LzwDecode(In, Expected);
#elif KELVOR_TIFF_DECODER == 2
    const QByteArray Out = PackBitsDecode(In, Expected);
#else
    const QByteArray Out = InflateBytes(In, Expected);
#endif
    if (Out.size() > Expected)
        std::abort();
    return 0;
}
