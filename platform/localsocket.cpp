/*
 * Wraps AF_UNIX sockets in a listening end and a connected end, with eventfd flags that can cut a
 * wait short. A server takes its lock, puts the socket file in place and hands out connections
 * through Accept; a client gets the same socket class from Connect. Transfers are first tried
 * without blocking and turn to poll when there is no room or no data, with time limits measured on
 * the steady clock. Message sockets use PendingSize, Receive and Send, while both stream calls
 * share the loop in Transfer, which waits in WaitReady.
 */
#include "platform/localsocket.h"

#include "platform/filelock.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The steady clock does not jump when the system time is changed, so deadlines built on it keep
// their length.
qint64 SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Fills an AF_UNIX address; false when the path does not fit.
bool MakeAddress(const QString &APath, sockaddr_un &AAddr, QString &AWhy)
{
    const QByteArray Name = QFile::encodeName(APath);
    memset(&AAddr, 0, sizeof AAddr);
    AAddr.sun_family = AF_UNIX;
    // A name as long as sun_path is refused too, which leaves one byte for the closing zero from
    // memset. With the 108 bytes of Linux the longest name is 107.
    if (Name.isEmpty() || Name.size() >= int(sizeof AAddr.sun_path)) {
        AWhy = APath + ": the path is too long for a local socket";
        return false;
    }
    memcpy(AAddr.sun_path, Name.constData(), Name.size());
    return true;
}

int SocketType(TLocalSocketKind AKind)
{
    return AKind == lkStream ? SOCK_STREAM : SOCK_SEQPACKET;
}

}  // namespace

// --- TLocalEvent ---------------------------------------------------------------------------

TLocalEvent::TLocalEvent() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (FFd < 0)
        throw std::runtime_error("an event could not be made: " + ErrnoText(errno).toStdString());
}

TLocalEvent::~TLocalEvent()
{
    if (FFd >= 0)
        close(FFd);
}

void TLocalEvent::Set()
{
    // An eventfd takes exactly eight bytes and adds them to its counter; a counter above 0 makes
    // it readable.
    const quint64 One = 1;
    // A full counter (never reached here) is set anyway.
    (void)!write(FFd, &One, sizeof One);
}

void TLocalEvent::Reset()
{
    // One read takes the whole counter back to 0, so a single Reset undoes several Sets. When
    // nothing is set, the non-blocking read returns at once.
    quint64 Value;
    (void)!read(FFd, &Value, sizeof Value);
}

bool TLocalEvent::IsSet() const
{
    // Polling with a wait of 0 looks at the flag without clearing it.
    pollfd P{FFd, POLLIN, 0};
    return poll(&P, 1, 0) > 0 && (P.revents & POLLIN);
}

// --- processes -----------------------------------------------------------------------------

QString LocalProcessProgramFile(qint64 APid)
{
    if (APid <= 0)
        return QString();
    const QByteArray Link = "/proc/" + QByteArray::number(APid) + "/exe";
    QByteArray Buffer(4096, '\0');
    const ssize_t N = readlink(Link.constData(), Buffer.data(), Buffer.size());
    // readlink cuts a long path without an error and adds no closing zero, so a completely filled
    // buffer counts as cut and is refused.
    if (N <= 0 || N >= Buffer.size())
        return QString();
    return QFile::decodeName(Buffer.left(int(N)));
}

quint64 LocalProcessStartTime(qint64 APid)
{
    if (APid <= 0)
        return 0;
    QByteArray Stat;
    int Error = 0;
    if (!ReadFileLimited("/proc/" + QString::number(APid) + "/stat", 4096, Stat, Error))
        return 0;
    // The program name (field 2) is in parentheses and may hold blanks or ')': count from the
    // last ')'. Field 3 follows it, so field 22 is the 20th after it.
    const int Close = Stat.lastIndexOf(')');
    if (Close < 0)
        return 0;
    // simplified drops the leading blank and the line end, so index 0 is field 3 and index 19 is
    // field 22.
    const QList<QByteArray> Fields = Stat.mid(Close + 1).simplified().split(' ');
    if (Fields.size() < 20)
        return 0;
    bool Ok = false;
    const quint64 Start = Fields[19].toULongLong(&Ok);
    return Ok ? Start : 0;
}

int LocalWaitReadable(std::initializer_list<int> AFds, int ATimeoutMs)
{
    std::vector<pollfd> Polls;
    for (int Fd : AFds)
        Polls.push_back(pollfd{Fd, POLLIN, 0});
    const qint64 Deadline = ATimeoutMs < 0 ? 0 : SteadyMs() + ATimeoutMs;
    for (;;) {
        int Wait = -1;
        // The time left is worked out anew after each interruption. It is held at 0 or more,
        // because poll takes a negative wait as no limit.
        if (ATimeoutMs >= 0)
            Wait = int(qMax<qint64>(0, Deadline - SteadyMs()));
        const int N = poll(Polls.data(), Polls.size(), Wait);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return -1;
        // When several descriptors are ready the lowest index wins, so the order in AFds is also
        // their priority.
        for (size_t I = 0; I < Polls.size(); ++I)
            if (Polls[I].revents != 0)
                return int(I);
        return -1;
    }
}

// --- TLocalSocket --------------------------------------------------------------------------

TLocalSocket::~TLocalSocket()
{
    Close();
}

void TLocalSocket::Close()
{
    if (FFd >= 0)
        close(FFd);
    // With -1 a second Close does nothing, and the other calls report a closed socket instead of
    // using a number that may since belong to another file.
    FFd = -1;
}

std::unique_ptr<TLocalSocket> TLocalSocket::Connect(const QString &APath, QString &AWhy,
                                                   TLocalSocketKind AKind, int ABusyWaitMs)
{
    sockaddr_un Addr;
    if (!MakeAddress(APath, Addr, AWhy))
        return nullptr;
    // Non-blocking, so a full queue answers EAGAIN at once instead of blocking without limit.
    TFd Fd(socket(AF_UNIX, SocketType(AKind) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!Fd.Valid()) {
        AWhy = ErrnoText(errno);
        return nullptr;
    }
    const qint64 Deadline = ABusyWaitMs < 0 ? std::numeric_limits<qint64>::max() : SteadyMs() + ABusyWaitMs;
    int Rc;
    for (;;) {
        Rc = connect(Fd.Get(), reinterpret_cast<const sockaddr *>(&Addr), sizeof Addr);
        if (Rc == 0)
            break;
        if (errno == EINTR)
            continue;
        // EAGAIN is the answer to a full queue; any other error ends the tries. With ABusyWaitMs 0
        // the deadline has already come, so there is one try.
        if (errno != EAGAIN || SteadyMs() >= Deadline)
            break;
        usleep(20000);
    }
    if (Rc < 0) {
        AWhy = APath + ": " + ErrnoText(errno);
        return nullptr;
    }
    return std::make_unique<TLocalSocket>(Fd.Release());
}

TLocalPeer TLocalSocket::Peer() const
{
    TLocalPeer Result;
    ucred Cred{};
    socklen_t Len = sizeof Cred;
    if (FFd < 0 || getsockopt(FFd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) != 0 || Len != sizeof Cred)
        return Result;
    Result.Known = true;
    Result.Uid = Cred.uid;
    Result.Pid = Cred.pid;
    Result.ProgramFile = LocalProcessProgramFile(Cred.pid);
    // The system may give a process id out again, so the id and the start time together tell one
    // process from a later one.
    Result.StartTime = LocalProcessStartTime(Cred.pid);
    return Result;
}

qint64 TLocalSocket::PendingSize() const
{
    if (FFd < 0)
        return -2;
    // One byte of room is enough: MSG_TRUNC makes recv return the real length, so a waiting
    // message of 300 bytes gives 300, and MSG_PEEK leaves it in the queue.
    char Byte;
    ssize_t N;
    do
        N = recv(FFd, &Byte, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    while (N < 0 && errno == EINTR);
    if (N > 0)
        return N;
    if (N < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : -2;
    // 0: an empty message, or the end of the peer. The end shows as a hang-up.
    pollfd P{FFd, POLLIN | POLLRDHUP, 0};
    if (poll(&P, 1, 0) > 0 && (P.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return -2;
    return 0;
}

bool TLocalSocket::Receive(QByteArray &AMessage, qint64 AMaxBytes, bool *AWouldBlock)
{
    AMessage.clear();
    if (AWouldBlock)
        *AWouldBlock = false;
    const qint64 Size = PendingSize();
    if (Size == -1) {
        if (AWouldBlock)
            *AWouldBlock = true;
        return false;
    }
    if (Size < 0)
        return false;
    // The buffer has at least one byte, also for an empty message, and is cut to the received
    // length below. With 300 bytes waiting and AMaxBytes 100, the first 100 are kept and a message
    // socket drops the other 200.
    AMessage.resize(int(qMax<qint64>(1, qMin(Size, AMaxBytes))));
    ssize_t N;
    do
        N = recv(FFd, AMessage.data(), AMessage.size(), MSG_DONTWAIT);
    while (N < 0 && errno == EINTR);
    // Another reader of the same socket may have taken the message since PendingSize looked, so
    // EAGAIN here still means that nothing is waiting.
    if (N < 0) {
        AMessage.clear();
        if (AWouldBlock && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *AWouldBlock = true;
        }
        return false;
    }
    AMessage.truncate(int(N));
    return true;
}

bool TLocalSocket::Send(const QByteArray &AMessage, int ATimeoutMs, const TLocalEvent *AStop)
{
    // Nothing is put on the socket in this case, so the peer sees no empty message.
    if (AMessage.isEmpty())
        return true;
    if (FFd < 0)
        return false;
    const qint64 Deadline = SteadyMs() + ATimeoutMs;
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process. A message socket takes the message whole or not at all, so each round
        // offers all of it again.
        const ssize_t N = send(FFd, AMessage.constData(), AMessage.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (N >= 0)
            return N == AMessage.size();
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        const qint64 Left = Deadline - SteadyMs();
        if (Left <= 0)
            return false;
        // poll skips a descriptor of -1, so without AStop the second entry never reports anything.
        // Both revents start at 0, so an interrupted poll passes the checks below and the loop
        // sends again.
        pollfd P[2] = {{FFd, POLLOUT, 0}, {AStop ? AStop->Fd() : -1, POLLIN, 0}};
        const int R = poll(P, 2, int(Left));
        if (R < 0 && errno != EINTR)
            return false;
        if (P[1].revents & POLLIN)
            return false;
        if (P[0].revents & (POLLERR | POLLHUP))
            return false;
    }
}

bool TLocalSocket::WaitReady(short AEvents, qint64 ADeadline, const TLocalEvent *AStop)
{
    for (;;) {
        int Wait = -1;
        if (ADeadline > 0) {
            const qint64 Left = ADeadline - SteadyMs();
            if (Left <= 0)
                return false;
            // The cap keeps the value within an int. A wait that ends at the cap goes round the
            // loop, which then works out the rest.
            Wait = int(qMin<qint64>(Left, 1 << 30));
        }
        pollfd P[2] = {{FFd, AEvents, 0}, {AStop ? AStop->Fd() : -1, POLLIN, 0}};
        const int R = poll(P, 2, Wait);
        if (R < 0 && errno == EINTR)
            continue;
        // The stop is looked at before the socket, so it wins when both are ready.
        if (R < 0 || (P[1].revents & POLLIN))
            return false;
        if (P[0].revents & AEvents)
            return true;  // a hang-up with data still waiting reads the data first
        if (P[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
    }
}

bool TLocalSocket::Transfer(bool AWrite, char *ABuffer, qint64 ALength, int ATimeoutMs,
                            const TLocalEvent *AStop)
{
    if (FFd < 0 || ALength < 0)
        return false;
    // One deadline covers the whole transfer, not each part. WaitReady reads 0 as no deadline, and
    // a limit of 0 ms is raised to 1.
    const qint64 Deadline = ATimeoutMs < 0 ? 0 : SteadyMs() + qMax(1, ATimeoutMs);
    qint64 Done = 0;
    while (Done < ALength) {
        const size_t Want = size_t(ALength - Done);
        const ssize_t N = AWrite ? send(FFd, ABuffer + Done, Want, MSG_NOSIGNAL | MSG_DONTWAIT)
                                 : recv(FFd, ABuffer + Done, Want, MSG_DONTWAIT);
        if (N > 0) {
            // The kernel may move only a part: of 100 bytes wanted, 60 may come first, and the
            // next round asks for 40 at offset 60.
            Done += N;
            continue;
        }
        if (N == 0)
            return false;  // a read: the peer closed its end
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!WaitReady(AWrite ? POLLOUT : POLLIN, Deadline, AStop))
            return false;
    }
    return true;
}

bool TLocalSocket::ReadExact(char *ABuffer, qint64 ALength, int ATimeoutMs, const TLocalEvent *AStop)
{
    return Transfer(false, ABuffer, ALength, ATimeoutMs, AStop);
}

bool TLocalSocket::WriteAll(const char *AData, qint64 ALength, int ATimeoutMs, const TLocalEvent *AStop)
{
    return Transfer(true, const_cast<char *>(AData), ALength, ATimeoutMs, AStop);  // only read
}

// --- TLocalServer --------------------------------------------------------------------------

TLocalServer::~TLocalServer()
{
    Close();
}

TLocalListenResult TLocalServer::Listen(const QString &APath, QString &AWhy, TLocalSocketKind AKind, int ABacklog)
{
    // An earlier socket is given up first, while FPath, FDev and FIno still describe it.
    Close();
    sockaddr_un Addr;
    if (!MakeAddress(APath, Addr, AWhy))
        return lsFailed;
    // The lock comes before any change at the path, so a live server's socket file is not touched.
    // It is kept when a later step fails, and a new try by this process then gets flTaken again.
    switch (TakeProcessFileLock(APath + ".lock", AWhy)) {
    case flTaken: break;
    case flHeld: AWhy = APath + ": another program serves it"; return lsHeld;
    case flFailed: return lsFailed;
    }
    // With the lock held, a socket file at the path is left over from a copy that ended. Any
    // other kind of file there is not ours to remove.
    const QByteArray Name = QFile::encodeName(APath);
    struct stat St;
    if (lstat(Name.constData(), &St) == 0) {
        if (!S_ISSOCK(St.st_mode)) {
            AWhy = APath + ": something other than a socket is in the way";
            return lsFailed;
        }
        if (unlink(Name.constData()) != 0 && errno != ENOENT) {
            AWhy = APath + ": " + ErrnoText(errno);
            return lsFailed;
        }
    } else if (errno != ENOENT) {
        AWhy = APath + ": " + ErrnoText(errno);
        return lsFailed;
    }
    // Bound in a private folder beside the path, made 0600 there and then renamed into place,
    // so the socket never shows with wider rights.
    QByteArray Temp = QFile::encodeName(QFileInfo(APath).absolutePath()) + "/.localsock-XXXXXX";
    // mkdtemp writes the final name over the X's in Temp and makes the folder with mode 0700.
    // Lying beside the target, it lets rename stay within one file system.
    if (!mkdtemp(Temp.data())) {
        AWhy = APath + ": " + ErrnoText(errno);
        return lsFailed;
    }
    const QByteArray TempSock = Temp + "/s";
    auto Cleanup = [&] {
        unlink(TempSock.constData());
        rmdir(Temp.constData());
    };
    sockaddr_un TempAddr;
    // The temporary name is the folder plus 20 bytes, so it can be too long where APath itself
    // fits: with 108 bytes in sun_path, a folder of 87 bytes still works and one of 88 does not.
    if (!MakeAddress(QFile::decodeName(TempSock), TempAddr, AWhy)) {
        Cleanup();
        AWhy = APath + ": the path is too long for a local socket";
        return lsFailed;
    }
    TFd Fd(socket(AF_UNIX, SocketType(AKind) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The steps run in this order and stop at the first failure. The rename comes last, so the
    // name appears only once the socket has its mode and is listening; clients reach it by the new
    // name because the file itself stays the same.
    if (!Fd.Valid() || bind(Fd.Get(), reinterpret_cast<const sockaddr *>(&TempAddr), sizeof TempAddr) != 0
        || chmod(TempSock.constData(), 0600) != 0 || listen(Fd.Get(), ABacklog) != 0
        || rename(TempSock.constData(), Name.constData()) != 0) {
        // errno is read before Cleanup, whose unlink and rmdir may change it.
        AWhy = APath + ": " + ErrnoText(errno);
        Cleanup();
        return lsFailed;
    }
    // The rename has emptied the folder, so rmdir is enough.
    rmdir(Temp.constData());
    if (lstat(Name.constData(), &St) == 0) {
        FDev = St.st_dev;
        FIno = St.st_ino;
    }
    FFd = Fd.Release();
    FPath = APath;
    return lsListening;
}

std::unique_ptr<TLocalSocket> TLocalServer::Accept()
{
    if (FFd < 0)
        return nullptr;
    // On Linux an accepted socket does not take over these flags from the listening one, so
    // accept4 sets them for each connection.
    int Fd;
    do
        Fd = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0)
        return nullptr;
    return std::make_unique<TLocalSocket>(Fd);
}

void TLocalServer::Close()
{
    if (FFd < 0)
        return;
    // Removed only while it is still this socket's file.
    struct stat There;
    const QByteArray Name = QFile::encodeName(FPath);
    if (lstat(Name.constData(), &There) == 0 && S_ISSOCK(There.st_mode) && There.st_ino == FIno
        && There.st_dev == FDev) {
        unlink(Name.constData());
    }
    close(FFd);
    // FPath is left as it was, so Path still gives the last address while IsListening turns false.
    FFd = -1;
}
