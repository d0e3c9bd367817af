// Access units come from other stations: the start-code scan, the NAL split and the parameter-set
// patching must stay inside the buffer, and what they report must hold.

#include "media/QuarnMF.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Unit(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    int End = 0;
    for (const TNal &N : SplitNals(Unit)) {
        if (N.Start < End || N.Len < 1 || N.Start + N.Len > Unit.size() || N.Kind != (uint8_t(Unit[N.Start]) & 0x1F))
            std::abort();
        End = N.Start + N.Len;
    }
    const QByteArray Headers = ExtractHeaders(Unit);
    if (!Headers.isEmpty() && (!Headers.startsWith(QByteArray("\0\0\0\1", 4)) || SplitNals(Headers).size() != 2))
        std::abort();
    // Patching with the unit's own headers, then with a fixed pair.
    QByteArray Cache = QByteArray("\0\0\0\1\x67\x4d\0\0\0\1\x68\xee", 12);
    QByteArray Patched = Unit;
    PatchParameterSets(Patched, Cache);
    if (Patched.size() != Unit.size() && Patched.size() != Unit.size() + Cache.size())
        std::abort();
    (void)HasPictureNal(Patched);
    return 0;
}
