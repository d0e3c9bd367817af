// The viewer decodes access units from other stations: mutated units must not crash the decoder
// or make it write outside the picture. The first two bytes choose the creation size; the rest
// is fed as one access unit, then again (a second picture on the state the first left).

#include "media/QuarnMF.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 3)
        return 0;
    const int W = 1 + Data[0] * 2, H = 1 + Data[1] * 2;
    const QByteArray Unit(reinterpret_cast<const char *>(Data + 2), static_cast<qsizetype>(Size - 2));
    // A tighter pixel bound than the viewer's keeps the fuzzer's memory small; the code path is
    // the same.
    TH264Decoder Dec(W, H, 2048 * 2048);
    std::vector<uint8_t> Picture(size_t(W) * H * 4);
    try {
        Dec.Decode(Unit, Picture.data(), W * 4);
        Dec.Decode(Unit, Picture.data(), W * 4);
    } catch (const EQuarnMF &) {
        // Only the input sample's own failures raise; they are answers, not faults.
    }
    return 0;
}
