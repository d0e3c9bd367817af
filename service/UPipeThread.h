// The service socket "KelvorService" in $RUNTIME_DIRECTORY: SOCK_SEQPACKET, mode 0666, one request
// and one answer per connection. A request is one message sent right after connecting: a
// connection that has not sent it within RequestWaitMs is closed, and one uid holds at most
// PerUser connections at once (more are closed as they come), so no caller can keep the others
// waiting. Up to 16 connections are served at once, each on its own thread, with 5 s to take its
// answer. Requests over 4,096 bytes and empty ones get no answer. Connections closed unanswered
// are counted in one log line per ReportMs.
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

// One request with what is known of its caller, read while its pid is held by a pidfd.
struct TPipeRequest {
    QString Text;
    quint32 ClientPid = 0;  // 0 when unknown
    QString ClientImage;    // full path of /proc/<pid>/exe; empty when unknown
    QString ClientUser;     // the account name of the caller's uid; empty when unknown
    quint32 Session = 0;    // the caller's uid (0 when unknown: see ClientUid)
    qint64 ClientUid = -1;  // the caller's effective uid from SO_PEERCRED; -1 when unknown
    // The caller's DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR and XDG_SESSION_ID ("NAME=value").
    QByteArrayList ClientEnvironment;
};

using TPipeHandler = std::function<QString(const TPipeRequest &)>;

// The socket path: "KelvorService" in the first folder of $RUNTIME_DIRECTORY, else /run/kelvor.
QString ServiceSocketPath();

// Fills the caller's part of a request for the peer of AFd: SO_PEERCRED, then a pidfd on that
// pid, then its program file, user name and environment; when the pidfd shows the process gone
// (its pid may have been reused) the process-dependent fields stay empty.
void ReadPipeCaller(int AFd, TPipeRequest &ARequest);

// The socket's limits on its callers; tests shorten the times.
struct TPipeLimits {
    int RequestWaitMs = 250;  // from the connection to its request
    int AnswerWaitMs = 5000;  // for the client to take its answer
    int PerUser = 4;          // connections of one uid open at once, waiting or served
    int ReportMs = 60000;     // connections closed unanswered are counted in one line per span
};

// Serves the socket until Stop: one thread accepts and watches the connections until their
// request comes, 16 serve. The handler runs on the serving thread of the connection; AOnLog and
// AOnTurn (either may be empty) on the accepting thread, AOnTurn at least once a second.
class TPipeThread {
public:
    static constexpr int MaxConnections = 16;
    static constexpr int MaxOpen = 64;     // connections open at once; more wait to be accepted
    static constexpr int Backlog = 1024;   // connections waiting to be accepted
    static constexpr qint64 MaxRequestBytes = 4096;

    TPipeThread(TPipeHandler AHandler, const QString &APath = ServiceSocketPath(), const TPipeLimits &ALimits = {},
                std::function<void(const QString &)> AOnLog = {}, std::function<void()> AOnTurn = {});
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
    };
    // Connections closed unanswered since the first of them; logged as one line.
    struct TClosed {
        qint64 Since = 0;  // steady clock (ms); 0 when none
        QString SinceText;  // "hh:mm:ss"
        int Silent = 0;
        int Crowded = 0;
        std::map<qint64, int> ByUid;
    };

    void Execute();
    void Work();
    void Serve(TConnection AConnection);
    void AcceptWaiting(TLocalServer &AServer, qint64 ANow);
    void Close(TConnection &AConnection, bool ASilent, qint64 ANow);  // unanswered
    void Served(qint64 AUid);
    void Report(qint64 ANow, bool AEnd);

    TPipeHandler FHandler;
    QString FPath;
    TPipeLimits FLimits;
    std::function<void(const QString &)> FOnLog;
    std::function<void()> FOnTurn;
    TLocalEvent FStop;
    TLocalEvent FSlotFree;  // auto-reset: a connection ended
    std::mutex FLock;
    std::condition_variable FWork;
    std::deque<TConnection> FQueue;
    std::map<qint64, int> FOpen;  // by uid: waiting for the request, queued or being served
    int FOpenCount = 0;
    bool FEnding = false;
    // The accepting thread's own:
    std::vector<TConnection> FWaiting;  // accepted, their request not yet come
    TClosed FClosed;
    std::vector<std::thread> FWorkers;
    std::thread FThread;
};
