// Sealed blobs and zlib streams arrive from other stations: opening them must never crash.

#include "net/UCompression.h"
#include "net/UCrypto.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    static const QByteArray Key(32, '\x5a');
    AesGcmDecrypt(Input, Key);
    try {
        ZDecompress(Input, 1 << 20);
    } catch (const EZlibError &) {
    }
    return 0;
}
