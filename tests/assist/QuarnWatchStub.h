#pragma once
// A stand-in watched side for the viewer's thread: the thread's request hands over one end of a
// socket pair, the stub holds the other, writes sealed messages to the viewer and reads what the
// viewer sends, in order. Tile payloads of single colours or of a whole picture.

#include "assist/UQuarnStream.h"
#include "assist/UQuarnWatch.h"
#include "media/URemoteDesk.h"
#include "net/UCrypto.h"
#include "net/UPeerConnection.h"
#include "tests/assist/ConnectionPair.h"

#include <QImage>

#include <zlib.h>

#include <memory>
#include <stdexcept>

inline QByteArray Deflate(const QByteArray &APlain)
{
    uLongf Len = compressBound(uLong(APlain.size()));
    QByteArray Out(qsizetype(Len), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(Out.data()), &Len, reinterpret_cast<const Bytef *>(APlain.constData()),
                  uLong(APlain.size()), Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("compress2");
    Out.resize(qsizetype(Len));
    return Out;
}

inline QByteArray TileHeader(quint32 AW, quint32 AH, quint32 ACount)
{
    QByteArray B(12, 0);
    WriteU32BE(B, 0, AW);
    WriteU32BE(B, 4, AH);
    WriteU32BE(B, 8, ACount);
    return B;
}

// One tile of a single colour (blue, green, red).
inline QByteArray Tile(quint16 AX, quint16 AY, quint16 AW, quint16 AH, uchar AB, uchar AG, uchar AR)
{
    QByteArray B(8, 0);
    uchar *P = reinterpret_cast<uchar *>(B.data());
    WriteU16BE(P, AX);
    WriteU16BE(P + 2, AY);
    WriteU16BE(P + 4, AW);
    WriteU16BE(P + 6, AH);
    for (int I = 0; I < AW * AH; ++I)
        B.append(char(AB)).append(char(AG)).append(char(AR));
    return B;
}

// A whole picture (up to 65535 pixels a side) as the compressed payload of one tile.
inline QByteArray PictureTiles(const QImage &APicture)
{
    const QImage Rgb = APicture.convertToFormat(QImage::Format_RGB32);
    QByteArray Plain = TileHeader(quint32(Rgb.width()), quint32(Rgb.height()), 1);
    QByteArray Head(8, 0);
    uchar *P = reinterpret_cast<uchar *>(Head.data());
    WriteU16BE(P + 4, quint16(Rgb.width()));
    WriteU16BE(P + 6, quint16(Rgb.height()));
    Plain += Head;
    Plain.reserve(Plain.size() + qsizetype(Rgb.width()) * Rgb.height() * 3);
    for (int Y = 0; Y < Rgb.height(); ++Y) {
        const uchar *Row = Rgb.constScanLine(Y);
        for (int X = 0; X < Rgb.width(); ++X)
            Plain.append(reinterpret_cast<const char *>(Row + X * 4), 3);  // blue, green, red
    }
    return Deflate(Plain);
}

struct TWatchStub
{
    TConnectionPair Pair;
    QByteArray Key = RandomBytes(32);
    TQuarnWriter Stub{Key, qdToViewer};
    quint64 Expected = 1;

    // A viewer thread for station "Bravo" whose request gives it the other end at once.
    std::unique_ptr<TQuarnWatchThread> MakeThread(bool AWantControl, TQuarnWatchTimings ATimings = {},
                                                  bool AMayDecode = false)
    {
        TPeerInfo Peer;
        Peer.Guid = "{B}";
        Peer.Name = "Bravo";
        auto Mine = std::make_shared<std::unique_ptr<TPeerConnection>>(std::move(Pair.B));
        return std::make_unique<TQuarnWatchThread>(
            Peer, AWantControl,
            [Mine, Key = Key](const std::function<void(const QString &)> &AStatus,
                              const std::function<void(TPeerConnection *)> &AConnected, QByteArray &AKey) {
                AStatus("Waiting for Bravo to allow it...");
                AKey = Key;
                AConnected(Mine->get());
                return std::move(*Mine);
            },
            ATimings, AMayDecode);
    }

    TQuarnMessage Next() { return ReadMessage(*Pair.A, Key, qdToWatched, Expected); }
    void Send(quint8 AType, const QByteArray &APayload) { Stub.Send(*Pair.A, AType, APayload, true); }
    // Whether the viewer wrote anything within AMs.
    bool SentSomething(int AMs) { return Pair.A->HasBuffered() || Pair.A->WaitReadable(AMs); }
};
