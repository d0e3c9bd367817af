// The service socket "KelvorService" in $RUNTIME_DIRECTORY: SOCK_SEQPACKET, mode 0666, one request
// and one answer per connection. Up to 16 connections are served at once, each on its own
// thread, with 5 s to deliver its request and 5 s to take its answer; a 17th waits in the listen
// queue until one ends. Requests over 4,096 bytes and empty ones get no answer.
#pragma once

#include "platform/localsocket.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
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

// Serves the socket until Stop: one thread accepts, 16 serve. The handler runs on the serving
// thread of the connection.
class TPipeThread {
public:
    static constexpr int MaxConnections = 16;
    static constexpr int RequestWaitMs = 5000;
    static constexpr int AnswerWaitMs = 5000;
    static constexpr qint64 MaxRequestBytes = 4096;

    TPipeThread(TPipeHandler AHandler, const QString &APath = ServiceSocketPath());
    ~TPipeThread();
    TPipeThread(const TPipeThread &) = delete;
    TPipeThread &operator=(const TPipeThread &) = delete;

    // Ends the wait for clients, wakes every connection's wait and returns once no handler runs.
    void Stop();

private:
    void Execute();
    void Work();
    void Serve(std::unique_ptr<TLocalSocket> ASocket);

    TPipeHandler FHandler;
    QString FPath;
    TLocalEvent FStop;
    TLocalEvent FSlotFree;  // auto-reset: a connection ended
    std::mutex FLock;
    std::condition_variable FWork;
    std::deque<std::unique_ptr<TLocalSocket>> FQueue;
    int FActive = 0;  // queued or being served
    bool FEnding = false;
    std::vector<std::thread> FWorkers;
    std::thread FThread;
};
