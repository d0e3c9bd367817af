// Remote-assistance frames come from the other station: the reader must refuse bad lengths,
// bodies that do not open and frames out of order with its own errors only, and never read
// past what arrived. The first byte picks raw bytes or a frame sealed in order and then altered
// at the position the second byte names.

#include "assist/UQuarnStream.h"
#include "net/UPeerConnection.h"

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 2 || Size > 65536)
        return 0;
    static const QByteArray Key(32, 'k');
    const QByteArray Rest(reinterpret_cast<const char *>(Data + 2), qsizetype(Size - 2));
    QByteArray Stream = Rest;
    if (Data[0] & 1) {
        Stream = SealMessage(quint8(Data[0] >> 1), Rest, Key, qdToViewer, 1);
        if (Data[0] & 0x80) {
            const qsizetype At = Data[1] % Stream.size();
            Stream[At] = char(Stream.at(At) ^ 0x5a);
        }
    }
    int Fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, Fds) != 0)
        return 0;
    int Buffer = 1 << 20;
    setsockopt(Fds[0], SOL_SOCKET, SO_SNDBUF, &Buffer, sizeof Buffer);
    if (write(Fds[0], Stream.constData(), size_t(Stream.size())) != Stream.size())
        std::abort();
    close(Fds[0]);
    TPeerConnection Reader(Fds[1], "127.0.0.1", 1, 2);
    Reader.SetReadTimeout(1000);
    quint64 Expected = 1;
    try {
        for (;;) {
            const TQuarnMessage M = ReadMessage(Reader, Key, qdToViewer, Expected);
            if (Expected < 2 || M.Payload.size() > Stream.size())
                std::abort();
        }
    } catch (const EConnectionError &E) {
        if (E.Kind() != cekProtocol && E.Kind() != cekClosed)
            std::abort();
    }
    return 0;
}
