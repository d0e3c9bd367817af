/*
 * Moves zlib streams through fixed-size buffers, so one inflate loop serves memory, file and
 * callback output. The decompressing functions differ only in the sink they give that loop, which
 * reports failure by throwing EZlibError. Compression signals failure by an empty result instead,
 * and CompressIfSmaller then falls back to the plain bytes. The one shared state is an atomic
 * switch that IsAlreadyCompressed consults before its list of file types.
 */
#include "net/UCompression.h"

#include "net/UChecksum.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <functional>
#include <zlib.h>

namespace {
std::atomic<bool> SkipTypes{true};

constexpr int CopyBufferSize = 1048576;

// Ends the stream on every way out of the loop, including an exception thrown by the sink.
struct TInflateStream
{
    z_stream S{};
    // Set only after inflateInit succeeds, so the destructor never ends a stream that was not
    // started.
    bool Open = false;
    ~TInflateStream()
    {
        if (Open)
            inflateEnd(&S);
    }
};

// Inflates ABytes in pieces of APieceSize, handing each piece to ASink. Stops with EZlibError
// on a bad or truncated stream, or when the output would pass AMaxSize (when >= 0).
void InflateInPieces(const QByteArray &ABytes, int APieceSize, qint64 AMaxSize,
                     const std::function<void(const char *, int)> &ASink)
{
    TInflateStream Z;
    if (inflateInit(&Z.S) != Z_OK)
        throw EZlibError("zlib could not start inflating");
    Z.Open = true;
    Z.S.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(ABytes.constData()));
    Z.S.avail_in = uInt(ABytes.size());
    QByteArray Piece(APieceSize, '\0');
    qint64 Total = 0;
    for (;;) {
        Z.S.next_out = reinterpret_cast<Bytef *>(Piece.data());
        Z.S.avail_out = uInt(Piece.size());
        const int Rc = inflate(&Z.S, Z_NO_FLUSH);
        const int Got = APieceSize - int(Z.S.avail_out);
        // Z_BUF_ERROR means no further progress was possible. With output in hand the round still
        // counts; without it the input has run out, which is also how an empty input is refused.
        if (Rc != Z_OK && Rc != Z_STREAM_END && !(Rc == Z_BUF_ERROR && Got > 0)) {
            if (Rc == Z_BUF_ERROR)
                throw EZlibError("the compressed data ends early");
            throw EZlibError(QString("the compressed data is damaged (%1)")
                                 .arg(Z.S.msg ? QString::fromLatin1(Z.S.msg) : QString::number(Rc)));
        }
        // Checked before the sink sees the piece, so the sink never receives bytes past the limit.
        // With pieces of 8192 and a limit of 10000, a first full piece is delivered and a second
        // full one (16384) throws. Reaching the limit exactly is allowed.
        Total += Got;
        if (AMaxSize >= 0 && Total > AMaxSize)
            throw EZlibError(QString("the compressed data unpacks to more than %1 bytes").arg(AMaxSize));
        if (Got > 0)
            ASink(Piece.constData(), Got);
        if (Rc == Z_STREAM_END)
            return;
        // Z_OK without output and with no input left, as after a lone stream header, cannot lead
        // to an end marker.
        if (Got == 0 && Z.S.avail_in == 0)
            throw EZlibError("the compressed data ends early");
    }
}
}  // namespace

void SetSkipCompressedTypes(bool AOn)
{
    SkipTypes = AOn;
}

bool SkipCompressedTypes()
{
    return SkipTypes;
}

QByteArray ZCompress(const QByteArray &ABytes)
{
    z_stream S{};
    if (deflateInit2(&S, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray Out;
    QByteArray Buffer(CopyBufferSize, '\0');
    S.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(ABytes.constData()));
    S.avail_in = uInt(ABytes.size());
    int Rc = Z_OK;
    // With Z_FINISH, deflate returns Z_OK as long as the output buffer is too small for the rest;
    // Z_STREAM_END leaves the loop after the last, usually partial, buffer has been appended.
    do {
        S.next_out = reinterpret_cast<Bytef *>(Buffer.data());
        S.avail_out = uInt(Buffer.size());
        Rc = deflate(&S, Z_FINISH);
        Out.append(Buffer.constData(), Buffer.size() - qsizetype(S.avail_out));
    } while (Rc == Z_OK || (Rc == Z_BUF_ERROR && S.avail_out == 0));
    deflateEnd(&S);
    return Out;
}

QByteArray ZDecompress(const QByteArray &ABytes, qint64 AMaxSize)
{
    QByteArray Out;
    InflateInPieces(ABytes, 8192, AMaxSize, [&Out](const char *AData, int ALength) {
        Out.append(AData, ALength);
    });
    return Out;
}

QString ZDecompressToFile(const QByteArray &ABytes, const QString &AFileName, qint64 &ACount, qint64 AMaxSize)
{
    ACount = 0;
    QFile File(AFileName);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EZlibError(QString("cannot create %1: %2").arg(AFileName, File.errorString()));
    quint32 Crc = CrcStart();
    InflateInPieces(ABytes, 65536, AMaxSize, [&](const char *AData, int ALength) {
        // A short write counts as failure. The CRC and the count advance only after a full write,
        // so they cover the same bytes.
        if (File.write(AData, ALength) != ALength)
            throw EZlibError(QString("cannot write %1: %2").arg(AFileName, File.errorString()));
        CrcUpdate(Crc, AData, ALength);
        ACount += ALength;
    });
    // QFile buffers writes, so a full disk may show only here; closing in the destructor would
    // report nothing.
    if (!File.flush())
        throw EZlibError(QString("cannot write %1: %2").arg(AFileName, File.errorString()));
    return CrcFinishHex(Crc);
}

void ZDecompressToSink(const QByteArray &ABytes, const std::function<void(const char *, int)> &ASink)
{
    InflateInPieces(ABytes, 65536, -1, ASink);
}

bool IsAlreadyCompressed(const QString &AFileName)
{
    if (!SkipCompressedTypes())
        return false;
    static const QSet<QString> Types = {".mp4", ".mp3", ".m4a", ".aac", ".avi", ".mkv", ".mov",
                                        ".vob", ".wmv", ".jpg", ".jpeg", ".png", ".gif", ".webp",
                                        ".zip", ".7z", ".rar", ".gz", ".docx", ".xlsx", ".pptx",
                                        ".odt", ".ods", ".odp", ".pdf"};
    // The directory is cut off first, so "a.zip/readme" has no dot and gives false, while
    // "backup.tar.GZ" is looked up as ".gz" and gives true.
    const QString Name = QFileInfo(AFileName).fileName();
    const qsizetype Dot = Name.lastIndexOf('.');
    return Dot >= 0 && Types.contains(Name.mid(Dot).toLower());
}

QByteArray CompressIfSmaller(const QByteArray &ABytes, bool &ACompressed)
{
    ACompressed = false;
    if (ABytes.isEmpty())
        return ABytes;
    const QByteArray Packed = ZCompress(ABytes);
    // An empty result is a failed compression, since even empty input deflates to a few bytes.
    // Equal length keeps the original, which spares the receiver an inflate without gain.
    if (!Packed.isEmpty() && Packed.size() < ABytes.size()) {
        ACompressed = true;
        return Packed;
    }
    return ABytes;
}
