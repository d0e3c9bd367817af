// The TPM key file is read from the data folder, where it may be damaged or replaced:
// parsing it must refuse garbage, never crash or read past it.

#include "platform/tpmkey.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    TTpmKeyBlob Blob;
    QString Why;
    if (ParseTpmKeyFile(Input, Blob, Why) && TpmKeyFileBytes(Blob) != Input)
        __builtin_trap();  // what is accepted is exactly what would be written back
    // The magic in front of arbitrary bytes reaches the unmarshalling, not only the magic check.
    ParseTpmKeyFile("KTK1" + Input, Blob, Why);
    return 0;
}
