// Input records come from the viewer over the network and from the agent's socket: decoding
// must stay inside the buffer at any start offset, give all or nothing, and re-encode to the
// same bytes (booleans as 0 or 1, the wheel sign-extended from its low 16 bits).

#include "media/URemoteDesk.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1)
        return 0;
    // The first byte picks the start offset.
    const int Start = Data[0] % 8;
    const QByteArray Buf(reinterpret_cast<const char *>(Data + 1), static_cast<qsizetype>(Size - 1));
    const QList<TRemoteInput> Inputs = DecodeInputs(Buf, Start);
    if (Inputs.isEmpty())
        return 0;
    if (Inputs.size() > KMaxRemoteInputs || Start + 4 + Inputs.size() * KRemoteInputBytes > Buf.size() ||
        qint32(ReadU32BE(Buf, Start)) != Inputs.size())
        std::abort();
    const QByteArray Again = EncodeInputs(Inputs);
    if (Again.size() != 4 + Inputs.size() * KRemoteInputBytes)
        std::abort();
    for (int I = 0; I < Inputs.size(); ++I) {
        const char *A = Again.constData() + 4 + I * KRemoteInputBytes;
        const char *B = Buf.constData() + Start + 4 + I * KRemoteInputBytes;
        if (A[0] != B[0] || A[1] != B[1] || A[2] != (B[2] != 0) || A[3] != (B[3] != 0) ||
            memcmp(A + 4, B + 4, 8) != 0 || memcmp(A + 14, B + 14, 6) != 0)
            std::abort();
    }
    if (DecodeInputs(Again, 0).size() != Inputs.size())
        std::abort();
    return 0;
}
