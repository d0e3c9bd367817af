#pragma once
// CRC-32 (the reflected polynomial EDB88320 of zlib, gzip and PNG) as 8 upper-case hex
// digits, in one call or streamed over pieces. Message texts and files carry the CRC of
// their uncompressed bytes so the receiver can tell a payload damaged in transit.

#include <QByteArray>
#include <QString>

quint32 Crc32(const QByteArray &ABytes);
QString Crc32Hex(const QByteArray &ABytes);

// Streaming: CrcStart, any number of CrcUpdate calls, CrcFinishHex. The running value is the
// raw register (not inverted), owned by the caller.
quint32 CrcStart();
void CrcUpdate(quint32 &ACrc, const void *ABuffer, qint64 ACount);
QString CrcFinishHex(quint32 ACrc);

// Joins a piece checked on its own: ACrc (running, over everything before the piece) becomes
// the running value over those bytes and the piece, given the piece's running value
// (CrcStart, then CrcUpdate over the piece alone) and its length. Pieces can so be checked on
// several threads and joined in order.
void CrcAppend(quint32 &ACrc, quint32 APieceCrc, qint64 APieceLength);
