#include "net/UPeerConnection.h"

#include "net/UBandwidth.h"
#include "platform/netaddr.h"
#include "platform/safefile.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {
using TClock = std::chrono::steady_clock;

// Bytes asked of the socket per read; what goes past a line stays pending for the next read.
constexpr int ReadPiece = 65536;

// A reset or broken pipe means the other side went away; anything else is a system error.
TConnectionErrorKind ErrorKind(int AError)
{
    return AError == EPIPE || AError == ECONNRESET ? cekClosed : cekSystem;
}

int MsLeft(TClock::time_point ADeadline)
{
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
    return Left <= 0 ? 0 : int(std::min<qint64>(Left, 1 << 30));
}

TClock::time_point DeadlineIn(int AMs)
{
    return TClock::now() + std::chrono::milliseconds(std::max(AMs, 0));
}

// Waits for AEvents until ADeadline; false on time-out. Signals do not shorten the wait.
bool WaitFd(int AFd, short AEvents, TClock::time_point ADeadline)
{
    for (;;) {
        pollfd Poll{AFd, AEvents, 0};
        const int Ready = poll(&Poll, 1, MsLeft(ADeadline));
        if (Ready > 0)
            return true;  // readable, writable, or an error that the next call reports
        if (Ready == 0)
            return false;
        if (errno != EINTR)
            throw EConnectionError(cekSystem, ErrnoText(errno));
    }
}

}  // namespace

TPeerConnection::TPeerConnection(int AFd, const QString &APeerIP, int APeerPort, int ALocalPort)
    : FFd(AFd), FPeerIP(APeerIP), FPeerPort(APeerPort), FLocalPort(ALocalPort)
{
}

TPeerConnection::~TPeerConnection()
{
    Close();
}

void TPeerConnection::Close()
{
    std::lock_guard<std::mutex> Guard(FFdLock);
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

void TPeerConnection::Abort()
{
    std::lock_guard<std::mutex> Guard(FFdLock);
    if (FFd >= 0)
        ::shutdown(FFd, SHUT_RDWR);
}

std::unique_ptr<TPeerConnection> TPeerConnection::Connect(const QString &AIP, int APort, int ATimeoutMs,
                                                          const QString &ABindIP, QString &AWhy)
{
    AWhy.clear();
    sockaddr_in To{};
    To.sin_family = AF_INET;
    if (!ParseIPv4Addr(AIP, To.sin_addr)) {
        AWhy = QStringLiteral("%1 is not an IPv4 address").arg(AIP);
        return nullptr;
    }
    if (APort < 1 || APort > 65535) {
        AWhy = QStringLiteral("%1 is not a TCP port").arg(APort);
        return nullptr;
    }
    To.sin_port = htons(uint16_t(APort));

    TFd Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (Fd.Get() < 0) {
        AWhy = ErrnoText(errno);
        return nullptr;
    }
    if (!ABindIP.trimmed().isEmpty()) {
        sockaddr_in From{};
        From.sin_family = AF_INET;
        if (!ParseIPv4Addr(ABindIP, From.sin_addr)) {
            AWhy = QStringLiteral("%1 is not an IPv4 address").arg(ABindIP);
            return nullptr;
        }
        if (bind(Fd.Get(), reinterpret_cast<sockaddr *>(&From), sizeof(From)) != 0) {
            AWhy = QStringLiteral("cannot send from %1: %2").arg(ABindIP.trimmed(), ErrnoText(errno));
            return nullptr;
        }
    }

    if (connect(Fd.Get(), reinterpret_cast<sockaddr *>(&To), sizeof(To)) != 0) {
        if (errno != EINPROGRESS) {
            AWhy = ErrnoText(errno);
            return nullptr;
        }
        const auto Deadline = ATimeoutMs > 0 ? DeadlineIn(ATimeoutMs) : TClock::time_point::max();
        bool Ready = false;
        try {
            Ready = WaitFd(Fd.Get(), POLLOUT, Deadline);
        } catch (const EConnectionError &E) {
            AWhy = QString::fromStdString(E.what());
            return nullptr;
        }
        if (!Ready) {
            AWhy = ErrnoText(ETIMEDOUT);
            return nullptr;
        }
        int Error = 0;
        socklen_t Len = sizeof(Error);
        if (getsockopt(Fd.Get(), SOL_SOCKET, SO_ERROR, &Error, &Len) != 0)
            Error = errno;
        if (Error != 0) {
            AWhy = ErrnoText(Error);
            return nullptr;
        }
    }

    // Back to blocking like an accepted socket; every call here waits in poll anyway.
    const int Flags = fcntl(Fd.Get(), F_GETFL);
    if (Flags >= 0)
        fcntl(Fd.Get(), F_SETFL, Flags & ~O_NONBLOCK);
    const int LocalPort = SocketLocalPort(Fd.Get());
    return std::make_unique<TPeerConnection>(Fd.Release(), AIP.trimmed(), APort, LocalPort);
}

// Appends what the socket has to FPending, waiting until ADeadline. The count read; 0 when the
// other side closed; -1 on time-out.
static qint64 ReadSome(int AFd, QByteArray &APending, TClock::time_point ADeadline)
{
    if (AFd < 0)
        throw EConnectionError(cekClosed, QStringLiteral("connection closed"));
    for (;;) {
        if (!WaitFd(AFd, POLLIN, ADeadline))
            return -1;
        const qsizetype Old = APending.size();
        APending.resize(Old + ReadPiece);
        const ssize_t Got = recv(AFd, APending.data() + Old, ReadPiece, MSG_DONTWAIT);
        const int Error = errno;
        APending.resize(Old + std::max<ssize_t>(Got, 0));
        if (Got >= 0)
            return Got;
        if (Error != EAGAIN && Error != EWOULDBLOCK && Error != EINTR)
            throw EConnectionError(ErrorKind(Error), ErrnoText(Error));
    }
}

QString TPeerConnection::ReadLine(int ALimit)
{
    return QString::fromUtf8(ReadLineBytes(ALimit));
}

QByteArray TPeerConnection::ReadLineBytes(int ALimit)
{
    // One deadline for the whole line: a sender that trickles bytes cannot hold the thread.
    const auto Deadline = DeadlineIn(FReadTimeoutMs);
    const qsizetype Limit = std::max(ALimit, 0);
    qsizetype Searched = 0;
    for (;;) {
        const qsizetype Lf = FPending.indexOf('\n', Searched);
        if (Lf >= 0) {
            qsizetype End = Lf;
            if (End > 0 && FPending.at(End - 1) == '\r')
                --End;
            if (End > Limit)
                throw EConnectionError(cekLineTooLong, QStringLiteral("line too long"));
            if (Lf + 1 == FPending.size() && End > ReadPiece) {
                // A long line with nothing after it: the buffer itself becomes the line, uncopied.
                QByteArray Line;
                Line.swap(FPending);
                Line.truncate(End);
                return Line;
            }
            QByteArray Line(FPending.constData(), End);
            FPending.remove(0, Lf + 1);
            // A long line leaves a large buffer behind: not kept for the small reads after it.
            if (FPending.capacity() > 4 * ReadPiece && FPending.size() <= ReadPiece)
                FPending.squeeze();
            return Line;
        }
        Searched = FPending.size();
        // No line end yet, and already past the limit (leaving room for a CR before the LF).
        if (Searched > Limit + 1 || (Searched == Limit + 1 && FPending.back() != '\r'))
            throw EConnectionError(cekLineTooLong, QStringLiteral("line too long"));

        const qint64 Got = ReadSome(FFd, FPending, Deadline);
        if (Got > 0)
            continue;
        if (FPending.isEmpty())
            return QByteArray();  // time-out or closed before any byte
        if (Got == 0)
            throw EConnectionError(cekClosed, QStringLiteral("connection closed in the middle of a line"));
        throw EConnectionError(cekTimedOut, QStringLiteral("read timed out in the middle of a line"));
    }
}

QByteArray TPeerConnection::ReadExactly(qint64 ACount)
{
    if (ACount <= 0)
        return QByteArray();
    QByteArray Out(ACount, Qt::Uninitialized);
    ReadExactlyInto(Out.data(), ACount);
    return Out;
}

bool TPeerConnection::WaitReadable(int AMs)
{
    if (!FPending.isEmpty())
        return true;
    if (FFd < 0)
        return true;  // the next read reports the closed connection
    return WaitFd(FFd, POLLIN, DeadlineIn(AMs));
}

void TPeerConnection::ReadExactlyInto(char *AData, qint64 ACount)
{
    if (ACount <= 0)
        return;
    // What is already buffered first, then straight into the caller's buffer: a large block is
    // copied once, by the kernel, not again through the line buffer.
    qint64 Have = std::min<qint64>(FPending.size(), ACount);
    std::memcpy(AData, FPending.constData(), size_t(Have));
    FPending.remove(0, Have);
    while (Have < ACount) {
        if (FFd < 0)
            throw EConnectionError(cekClosed, QStringLiteral("connection closed"));
        const ssize_t Got = recv(FFd, AData + Have, size_t(ACount - Have), MSG_DONTWAIT);
        if (Got > 0) {
            Have += Got;
            continue;
        }
        if (Got == 0)
            throw EConnectionError(cekClosed, QStringLiteral("connection closed"));
        const int Error = errno;
        if (Error == EINTR)
            continue;
        if (Error != EAGAIN && Error != EWOULDBLOCK)
            throw EConnectionError(ErrorKind(Error), ErrnoText(Error));
        if (!WaitFd(FFd, POLLIN, DeadlineIn(FReadTimeoutMs)))
            throw EConnectionError(cekTimedOut, QStringLiteral("read timed out"));
    }
}

quint32 TPeerConnection::ReadUInt32BE()
{
    char Bytes[4];
    ReadExactlyInto(Bytes, 4);
    const auto *B = reinterpret_cast<const uchar *>(Bytes);
    return (quint32(B[0]) << 24) | (quint32(B[1]) << 16) | (quint32(B[2]) << 8) | quint32(B[3]);
}

void TPeerConnection::WriteAll(const char *AData, qint64 ALength)
{
    qint64 Done = 0;
    while (Done < ALength) {
        if (FFd < 0)
            throw EConnectionError(cekClosed, QStringLiteral("connection closed"));
        // MSG_NOSIGNAL: a closed connection is an error here, not a SIGPIPE for the process.
        const ssize_t Sent = send(FFd, AData + Done, size_t(ALength - Done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (Sent > 0) {
            Done += Sent;
            continue;
        }
        const int Error = Sent < 0 ? errno : EPIPE;
        if (Error == EINTR)
            continue;
        if (Error != EAGAIN && Error != EWOULDBLOCK)
            throw EConnectionError(ErrorKind(Error), ErrnoText(Error));
        if (!WaitFd(FFd, POLLOUT, DeadlineIn(FWriteTimeoutMs)))
            throw EConnectionError(cekTimedOut,
                                   QStringLiteral("write timed out: the other side does not take any data"));
    }
}

void TPeerConnection::WriteLine(const QString &AText)
{
    const QByteArray Bytes = AText.toUtf8() + "\r\n";
    ThrottleBytes(Bytes.size());
    WriteAll(Bytes.constData(), Bytes.size());
}

void TPeerConnection::Write(const QByteArray &AData, const std::function<bool()> &ACancelled,
                            const std::function<void(qint64)> &AProgress)
{
    const qint64 Length = AData.size();
    if (Length == 0)
        return;
    if (SendRate() == 0) {
        WriteAll(AData.constData(), Length);
        if (AProgress)
            AProgress(Length);
        return;
    }
    // Taken once: a cap changed during the write keeps this piece size until the next call.
    const qint64 Piece = SendChunkSize();
    qint64 Written = 0;
    while (Written < Length) {
        if (ACancelled && ACancelled())
            throw EConnectionError(cekCancelled, QStringLiteral("Send cancelled by user"));
        const qint64 N = std::min(Piece, Length - Written);
        ThrottleBytes(N);
        WriteAll(AData.constData() + Written, N);
        Written += N;
        if (AProgress)
            AProgress(Written);
    }
}

void TPeerConnection::WriteLineUncapped(const QString &AText)
{
    const QByteArray Bytes = AText.toUtf8() + "\r\n";
    WriteAll(Bytes.constData(), Bytes.size());
}

void TPeerConnection::WriteUncapped(const QByteArray &AData)
{
    WriteAll(AData.constData(), AData.size());
}
