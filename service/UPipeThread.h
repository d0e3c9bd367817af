// The service socket "KelvorService" in $RUNTIME_DIRECTORY: SOCK_SEQPACKET, mode 0666, one request
// and one answer per connection. A request is one message sent right after connecting: a
// connection that has not sent it within RequestWaitMs is closed, and one uid holds at most
// PerUser connections at once (more are closed as they come). Up to 16 requests are served at
// once, each on a serving thread only while it is read and answered: the connection is closed
// as soon as its answer is sent (the answer stays readable for the client), so no caller holds a
// thread by keeping its end open. Connections are accepted also while all MaxOpen places are
// taken: a connection that has sent nothing yet gives way to a newcomer of a preferred uid (root,
// the active session's user) or of a uid holding fewer connections than its own, the one silent
// longest first; a connection whose request has come is never closed for another. Newcomers that
// find no such place are turned away. Requests wait for a serving thread in the order: preferred uids first,
// then the uids holding fewest connections, then the oldest. Requests over 4,096 bytes and empty
// ones get no answer. Connections closed unanswered are counted in one log line per ReportMs,
// with when the service was full; it names every uid that has an account and counts the others
// beyond the ten with most.
#pragma once

#include "platform/localsocket.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The caller's process while its request is served, held by a pidfd: what is read of it counts
// only while it lives, since after its end its pid may be another's.
struct TCallerProcess;

// One request with what is known of its caller, read while its pid is held by a pidfd.
struct TPipeRequest {
    QString Text;
    quint32 ClientPid = 0;  // 0 when unknown
    QString ClientImage;    // full path of /proc/<pid>/exe; empty when unknown
    QString ClientUser;     // the account name of the caller's uid; empty when unknown
    quint32 Session = 0;    // the caller's uid (0 when unknown: see ClientUid)
    qint64 ClientUid = -1;  // the caller's effective uid from SO_PEERCRED; -1 when unknown
    // The caller's DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR and XDG_SESSION_ID ("NAME=value"): empty
    // until ReadCallerEnvironment, which only the request that needs them calls.
    QByteArrayList ClientEnvironment;
    std::shared_ptr<const TCallerProcess> ClientProcess;  // null when unknown or ended
};

// The caller as log lines name it: its account name, else "uid N", else "an unknown caller".
QString PipeCallerName(const TPipeRequest &ARequest);

using TPipeHandler = std::function<QString(const TPipeRequest &)>;

// The socket path: "KelvorService" in the first folder of $RUNTIME_DIRECTORY, else /run/kelvor.
QString ServiceSocketPath();

// Fills the caller's part of a request for the peer of AFd: SO_PEERCRED, its user name, then a
// pidfd on that pid and its program file; when the pidfd shows the process gone (its pid may have
// been reused) the process-dependent fields stay empty. The environment is not read here.
void ReadPipeCaller(int AFd, TPipeRequest &ARequest);

// How much of a caller's environment is looked at: what lies beyond counts as missing.
constexpr qint64 CallerEnvironmentBytes = 65536;

// Fills ClientEnvironment from the first CallerEnvironmentBytes of the environment of the
// caller's process, scanned for the four names (no copy of any other entry is made); empty when
// that process has ended. Without ClientProcess (a request made up in a test) it is left as is.
void ReadCallerEnvironment(TPipeRequest &ARequest);

// The socket's limits on its callers; tests shorten the times.
struct TPipeLimits {
    int RequestWaitMs = 250;  // from the connection to its request
    int AnswerWaitMs = 5000;  // for room to send the answer (a fresh connection always has it)
    int PerUser = 4;          // connections of one uid open at once, waiting or served
    int ReportMs = 60000;     // connections closed unanswered are counted in one line per span
};

// Serves the socket until Stop: one thread accepts and watches the connections until their
// request comes, 16 serve. The handler runs on the serving thread of the connection; AOnLog,
// AOnTurn and APreferred (any may be empty) on the accepting thread, AOnTurn at least once a
// second. APreferred tells, without waiting, whether a uid other than root is served first.
class TPipeThread {
public:
    static constexpr int MaxConnections = 16;
    static constexpr int MaxOpen = 64;     // connections open at once; more wait to be accepted
    static constexpr int Backlog = 1024;   // connections waiting to be accepted
    static constexpr qint64 MaxRequestBytes = 4096;

    TPipeThread(TPipeHandler AHandler, const QString &APath = ServiceSocketPath(), const TPipeLimits &ALimits = {},
                std::function<void(const QString &)> AOnLog = {}, std::function<void()> AOnTurn = {},
                std::function<bool(qint64 AUid)> APreferred = {});
    ~TPipeThread();
    TPipeThread(const TPipeThread &) = delete;
    TPipeThread &operator=(const TPipeThread &) = delete;

    // Ends the wait for clients, wakes every connection's wait and returns once no handler runs;
    // the count of connections closed unanswered is logged first.
    void Stop();

private:
    struct TConnection {
        std::unique_ptr<TLocalSocket> Socket;
        qint64 Uid = -1;
        qint64 Deadline = 0;  // for the request, on the steady clock (ms)
        quint64 Order = 0;    // of acceptance
        bool Preferred = false;
    };
    enum class TWhyClosed { Silent, Crowded, Full, GaveWay };
    // Connections closed unanswered since the first of them, and when all places were taken;
    // logged as one line.
    struct TClosed {
        qint64 Since = 0;  // steady clock (ms); 0 when none
        QString SinceText;  // "hh:mm:ss"
        int Silent = 0;
        int Crowded = 0;
        int Full = 0;
        int GaveWay = 0;  // silent ones closed for a newcomer
        std::map<qint64, int> ByUid;
        std::map<qint64, int> FullByUid;  // turned away while full
        QString FullFrom, FullTo;  // "hh:mm:ss"; empty when the service was not full
        qint64 FullMs = 0;         // full in all, the present stretch not counted
    };

    void Execute();
    void Work();
    // With FLock held: the queued request to serve next; FQueue.end() when none.
    std::deque<TConnection>::iterator NextInQueue();
    void Serve(TConnection &AConnection);
    void AcceptWaiting(TLocalServer &AServer, qint64 ANow);
    // Whether a newcomer of AUid (holding AMine) gets a place while all are taken: then the
    // silent connection it replaces is closed. Connections found to have their request meanwhile
    // are queued on the way.
    bool MakeRoom(qint64 AUid, int AMine, bool APreferred, qint64 ANow);
    void Close(TConnection &AConnection, TWhyClosed AWhy, qint64 ANow);  // unanswered
    void Served(qint64 AUid);
    void NoteFull(qint64 ANow);
    void Report(qint64 ANow, bool AEnd);

    TPipeHandler FHandler;
    QString FPath;
    TPipeLimits FLimits;
    std::function<void(const QString &)> FOnLog;
    std::function<void()> FOnTurn;
    std::function<bool(qint64)> FPreferred;
    TLocalEvent FStop;
    std::mutex FLock;
    std::condition_variable FWork;
    std::deque<TConnection> FQueue;
    std::map<qint64, int> FOpen;  // by uid: waiting for the request, queued or being served
    int FOpenCount = 0;
    bool FEnding = false;
    // The accepting thread's own:
    std::vector<TConnection> FWaiting;  // accepted, their request not yet come
    quint64 FAccepted = 0;
    qint64 FFullSince = 0;  // steady clock (ms) while all places are taken; 0 otherwise
    TClosed FClosed;
    std::vector<std::thread> FWorkers;
    std::thread FThread;
};
