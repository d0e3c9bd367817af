/*
 * Asks the Kelvor service one thing per connection over a Unix socket and turns the answer into a
 * result or a reason. SvcCall does the exchange: it connects, checks the peer's uid, sends the
 * request as one packet and reads one packet back, all against a single timer. The request calls
 * build a line, run SvcCall and hand the text to a Parse function, which needs no socket and can
 * be used by itself. Nothing is kept between exchanges, so each opens and closes its own socket.
 */
#include "service/UKelvorSvcApi.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr int AnswerBytes = 4096;
constexpr int Attempts = 3;
constexpr int BusyPauseMs = 20;
const char NotRunning[] = "the Kelvor Service is not running";
const char NoAnswer[] = "the Kelvor Service gave no answer";

// Closes the socket on each way out of SvcCall. Whoever closes Fd by hand must set it back to -1,
// as ConnectService does between attempts, or the number would be closed twice.
struct TFd
{
    int Fd = -1;
    ~TFd()
    {
        if (Fd >= 0)
            close(Fd);
    }
};

int LeftMs(const QElapsedTimer &ATimer, int ATimeoutMs)
{
    // Never negative, because poll takes a negative time-out as "wait for ever"; with 0 it only
    // looks once and returns.
    return int(qMax<qint64>(0, ATimeoutMs - ATimer.elapsed()));
}

bool WaitFor(int AFd, short AEvents, const QElapsedTimer &ATimer, int ATimeoutMs)
{
    for (;;) {
        pollfd P{AFd, AEvents, 0};
        const int N = poll(&P, 1, LeftMs(ATimer, ATimeoutMs));
        // A signal cut the wait short: poll again, with the time that is left now, not the full
        // time-out.
        if (N < 0 && errno == EINTR)
            continue;
        return N > 0 && (P.revents & AEvents);
    }
}

// Connects without blocking; a full backlog (the service busy) is tried again up to three
// times within the time-out, anything else fails at once.
bool ConnectService(TFd &ASocket, const QElapsedTimer &ATimer, int ATimeoutMs)
{
    const QByteArray Path = QFile::encodeName(SvcSocketPath());
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // The path must leave room for the closing zero byte, which the zeroed Address supplies, hence
    // ">=" and not ">".
    if (Path.isEmpty() || size_t(Path.size()) >= sizeof(Address.sun_path))
        return false;
    memcpy(Address.sun_path, Path.constData(), size_t(Path.size()));
    for (int Attempt = 1; Attempt <= Attempts; ++Attempt) {
        ASocket.Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (ASocket.Fd < 0)
            return false;
        if (connect(ASocket.Fd, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0)
            return true;
        if (errno == EINPROGRESS)
            return WaitFor(ASocket.Fd, POLLOUT, ATimer, ATimeoutMs);
        // A non-blocking connect on a Unix socket reports a full backlog as EAGAIN. errno is saved
        // here because close may change it.
        const bool Busy = errno == EAGAIN;
        close(ASocket.Fd);
        ASocket.Fd = -1;
        // No pause after the last attempt, nor when it would use up the time left: with 20 ms or
        // less to go the call fails now. Three attempts therefore pause twice at most, 40 ms
        // together.
        if (!Busy || Attempt == Attempts || LeftMs(ATimer, ATimeoutMs) <= BusyPauseMs)
            return false;
        QThread::msleep(BusyPauseMs);
    }
    return false;
}

// Only the service run by root is trusted with a request.
bool ServerIsRoot(int AFd)
{
    ucred Cred{};
    socklen_t Size = sizeof(Cred);
    // The kernel fills in these credentials, so the server cannot choose them. SvcCall asks before
    // it sends, so a server under another uid never sees the request.
    return getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &Cred, &Size) == 0 && Size == sizeof(Cred) && Cred.uid == 0;
}

QStringList Fields(const QString &AAnswer)
{
    return AAnswer.split('\t');
}
}  // namespace

// These constants are visible to other files only through the extern declarations in the header; a
// const without one stays local to its file.
const QString SvcWordPing = QStringLiteral("PING");
const QString SvcWordSetTime = QStringLiteral("SETTIME");
const QString SvcWordSetZone = QStringLiteral("SETZONE");
const QString SvcWordDeskAgent = QStringLiteral("DESKAGENT");
const QString SvcWordQuarnMode = QStringLiteral("QUARNMODE");
const QString SvcWordPong = QStringLiteral("PONG");
const QString SvcWordOk = QStringLiteral("OK");
const QString SvcWordErr = QStringLiteral("ERR");

QString SvcLine(const QString &AWord, const QString &AField)
{
    // AField goes in unescaped, so it must hold no TAB: the reader would split it there and take
    // only the part before it.
    return AWord + QLatin1Char('\t') + AField;
}

QString SvcOk(const QString &AValue)
{
    return SvcLine(SvcWordOk, AValue);
}

QString SvcErr(const QString &AWhy)
{
    return SvcLine(SvcWordErr, AWhy);
}

QString SvcSocketPath()
{
    // The default applies only while the variable is unset. Set but empty, it gives an empty path,
    // which ConnectService refuses.
    return qEnvironmentVariable("KELVOR_SERVICE_SOCKET", QStringLiteral("/run/kelvor/KelvorService"));
}

bool SvcCall(const QString &ARequest, int ATimeoutMs, QString &AAnswer)
{
    AAnswer.clear();
    const QByteArray Request = ARequest.toUtf8();
    if (Request.isEmpty())
        return false;
    QElapsedTimer Timer;
    Timer.start();
    TFd Socket;
    if (!ConnectService(Socket, Timer, ATimeoutMs) || !ServerIsRoot(Socket.Fd))
        return false;
    // A packet socket keeps message boundaries, so one send carries the whole request and any
    // other count is a failure. MSG_NOSIGNAL turns a peer that has gone into an error instead of a
    // SIGPIPE that would end the program.
    if (!WaitFor(Socket.Fd, POLLOUT, Timer, ATimeoutMs) ||
        send(Socket.Fd, Request.constData(), size_t(Request.size()), MSG_NOSIGNAL) != Request.size())
        return false;
    if (!WaitFor(Socket.Fd, POLLIN, Timer, ATimeoutMs))
        return false;
    char Buffer[AnswerBytes];
    // With MSG_TRUNC recv returns the packet's real length: an answer of 5000 bytes gives 5000,
    // not 4096, and is refused below instead of being passed on cut short.
    const ssize_t Got = recv(Socket.Fd, Buffer, sizeof(Buffer), MSG_TRUNC);
    if (Got <= 0 || Got > AnswerBytes)  // closed, failed, or longer than the buffer
        return false;
    AAnswer = QString::fromUtf8(Buffer, int(Got));
    return true;
}

bool ParseSvcPong(const QString &AAnswer, QString &AVersion)
{
    AVersion.clear();
    if (!AAnswer.startsWith(SvcWordPong))
        return false;
    const QStringList F = Fields(AAnswer);
    if (F.size() >= 2)
        AVersion = F.at(1);
    return true;
}

bool ParseSvcRequestAnswer(const QString &AAnswer, QString &AWhy)
{
    AWhy.clear();
    const QStringList F = Fields(AAnswer);
    // at(0) is valid even for an empty answer, since split then gives one empty field. "ERR", TAB,
    // "unknown request" yields the second field as the reason; a lone "ERR" yields NoAnswer.
    if (F.at(0) == SvcWordOk)
        return true;
    AWhy = F.size() >= 2 ? F.at(1) : QString(NoAnswer);
    return false;
}

bool ParseSvcDeskAgentAnswer(const QString &AAnswer, QString &AAgentPath, QString &AWhy)
{
    AAgentPath.clear();
    AWhy.clear();
    const QStringList F = Fields(AAnswer);
    // Unlike a plain request, "OK" without a second field is a failure here, because the caller
    // needs the path.
    if (F.size() >= 2 && F.at(0) == SvcWordOk) {
        AAgentPath = F.at(1);
        return true;
    }
    AWhy = F.size() >= 2 ? F.at(1) : QString(NoAnswer);
    return false;
}

bool SvcPing(QString &AVersion)
{
    AVersion.clear();
    QString Answer;
    return SvcCall(SvcWordPing, 1000, Answer) && ParseSvcPong(Answer, AVersion);
}

bool SvcIsRunning()
{
    QString Version;
    return SvcPing(Version);
}

bool SvcRequest(const QString &ARequest, QString &AWhy)
{
    AWhy.clear();
    QString Answer;
    // SvcCall tells no cause, so a time-out, a missing socket and a server not run by root all
    // give this same reason.
    if (!SvcCall(ARequest, 5000, Answer)) {
        AWhy = NotRunning;
        return false;
    }
    return ParseSvcRequestAnswer(Answer, AWhy);
}

bool SvcSetTime(qint64 AMs, QString &AWhy)
{
    return SvcRequest(SvcLine(SvcWordSetTime, QString::number(AMs)), AWhy);
}

bool SvcSetZone(const QString &AZoneKey, QString &AWhy)
{
    return SvcRequest(SvcLine(SvcWordSetZone, AZoneKey), AWhy);
}

bool SvcDeskAgent(QString &AAgentPath, QString &AWhy)
{
    // Cleared here too, since the parser that clears them is not reached when the call fails.
    AAgentPath.clear();
    AWhy.clear();
    QString Answer;
    if (!SvcCall(SvcWordDeskAgent, 10000, Answer)) {
        AWhy = NotRunning;
        return false;
    }
    return ParseSvcDeskAgentAnswer(Answer, AAgentPath, AWhy);
}
