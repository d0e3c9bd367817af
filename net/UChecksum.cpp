#include "net/UChecksum.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
QString Hex8(quint32 AValue)
{
    return QString("%1").arg(AValue, 8, 16, QChar('0')).toUpper();
}

#if defined(__x86_64__)
// One lane moved 128 bits on (AK: the powers of x for that distance) and the next bytes added.
__attribute__((target("sse4.1,pclmul"))) inline __m128i Fold(__m128i AX, __m128i AK, __m128i ANext)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(AX, AK, 0x11), _mm_clmulepi64_si128(AX, AK, 0x00)), ANext);
}

// The raw register over ACount bytes (at least 64, a multiple of 16) by carry-less multiplication:
// four 128-bit lanes folded 64 bytes at a time, folded into one, then reduced to 32 bits
// (Barrett). The constants are powers of x modulo the reflected polynomial. Several times faster
// than zlib's tables on a file of many megabytes.
__attribute__((target("sse4.1,pclmul"))) quint32 CrcFolded(quint32 ACrc, const unsigned char *ABytes, qint64 ACount)
{
    alignas(16) static const quint64 K1K2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const quint64 K3K4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const quint64 K5K0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const quint64 Poly[] = {0x01db710641, 0x01f7011641};
    const auto Load = [](const unsigned char *AAt) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(AAt)); };

    __m128i X1 = _mm_xor_si128(Load(ABytes), _mm_cvtsi32_si128(int(ACrc)));
    __m128i X2 = Load(ABytes + 16);
    __m128i X3 = Load(ABytes + 32);
    __m128i X4 = Load(ABytes + 48);
    ABytes += 64;
    ACount -= 64;
    __m128i K = _mm_load_si128(reinterpret_cast<const __m128i *>(K1K2));
    for (; ACount >= 64; ABytes += 64, ACount -= 64) {
        X1 = Fold(X1, K, Load(ABytes));
        X2 = Fold(X2, K, Load(ABytes + 16));
        X3 = Fold(X3, K, Load(ABytes + 32));
        X4 = Fold(X4, K, Load(ABytes + 48));
    }
    K = _mm_load_si128(reinterpret_cast<const __m128i *>(K3K4));
    X1 = Fold(X1, K, X2);
    X1 = Fold(X1, K, X3);
    X1 = Fold(X1, K, X4);
    for (; ACount >= 16; ABytes += 16, ACount -= 16)
        X1 = Fold(X1, K, Load(ABytes));

    // 128 bits to 64, then to 32.
    const __m128i Low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    X2 = _mm_clmulepi64_si128(X1, K, 0x10);
    X1 = _mm_xor_si128(_mm_srli_si128(X1, 8), X2);
    K = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(K5K0));
    X2 = _mm_srli_si128(X1, 4);
    X1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(X1, Low32), K, 0x00), X2);
    K = _mm_load_si128(reinterpret_cast<const __m128i *>(Poly));
    X2 = _mm_clmulepi64_si128(_mm_and_si128(X1, Low32), K, 0x10);
    X2 = _mm_clmulepi64_si128(_mm_and_si128(X2, Low32), K, 0x00);
    return quint32(_mm_extract_epi32(_mm_xor_si128(X1, X2), 1));
}

const bool HasFoldedCrc = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif
}  // namespace

quint32 CrcStart()
{
    return 0xFFFFFFFFu;
}

void CrcUpdate(quint32 &ACrc, const void *ABuffer, qint64 ACount)
{
    // zlib inverts on the way in and out; our register is kept raw, so undo both.
    const auto *Bytes = static_cast<const Bytef *>(ABuffer);
#if defined(__x86_64__)
    if (HasFoldedCrc && ACount >= 64) {
        const qint64 Folded = ACount & ~qint64(15);
        ACrc = CrcFolded(ACrc, Bytes, Folded);
        Bytes += Folded;
        ACount -= Folded;
    }
#endif
    uLong Crc = ~ACrc & 0xFFFFFFFFu;
    while (ACount > 0) {
        const uInt Piece = ACount > 0x40000000 ? 0x40000000u : uInt(ACount);
        Crc = crc32(Crc, Bytes, Piece);
        Bytes += Piece;
        ACount -= Piece;
    }
    ACrc = ~quint32(Crc);
}

void CrcAppend(quint32 &ACrc, quint32 APieceCrc, qint64 APieceLength)
{
    if (APieceLength <= 0)
        return;
    ACrc = ~quint32(crc32_combine(~ACrc & 0xFFFFFFFFu, ~APieceCrc & 0xFFFFFFFFu, z_off_t(APieceLength)));
}

QString CrcFinishHex(quint32 ACrc)
{
    return Hex8(~ACrc);
}

quint32 Crc32(const QByteArray &ABytes)
{
    quint32 Crc = CrcStart();
    CrcUpdate(Crc, ABytes.constData(), ABytes.size());
    return ABytes.isEmpty() ? 0 : ~Crc;
}

QString Crc32Hex(const QByteArray &ABytes)
{
    return Hex8(Crc32(ABytes));
}
