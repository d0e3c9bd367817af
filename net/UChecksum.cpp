#include "net/UChecksum.h"

#include <zlib.h>

namespace {
QString Hex8(quint32 AValue)
{
    return QString("%1").arg(AValue, 8, 16, QChar('0')).toUpper();
}
}  // namespace

quint32 CrcStart()
{
    return 0xFFFFFFFFu;
}

void CrcUpdate(quint32 &ACrc, const void *ABuffer, qint64 ACount)
{
    // zlib inverts on the way in and out; our register is kept raw, so undo both.
    const auto *Bytes = static_cast<const Bytef *>(ABuffer);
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
