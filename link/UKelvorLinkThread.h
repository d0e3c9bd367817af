#pragma once
// TKelvorLinkThread: serves the companion program over the local message socket
// "$XDG_RUNTIME_DIR/KelvorLink-<uid>", one client at a time. It reads and answers "ping" and
// "post" itself (the post checks, the acks), hands hellos, accepted posts and the connection's
// coming and going to the main thread, and writes what the main thread queues with Send. Only
// the operator's own account and root may connect; anyone else is closed at once.

#include "link/ULinkPost.h"
#include "platform/localsocket.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TJsonValue;

// Waits and limits of the thread; the defaults are the protocol's, tests shorten them.
struct TKelvorLinkTimings {
    int SliceMs = 1000;          // longest single wait while serving a client
    int SilenceMs = 60000;       // a client that sends nothing for longer is disconnected
    int WriteMs = 5000;          // a message that cannot be written in this time closes
    int DrainMs = 2000;          // after a closing message, time for the client to close first
    int RetryMs = 30000;         // socket creation retry while another copy serves it
    int AcceptPauseMs = 500;     // pause after a failed accept
    int PostWindowMs = 1000;     // post rate window
    int PostsPerWindow = 20;
    qint64 MaxMessageBytes = 65536;
    std::function<quint64()> Tick;  // monotonic ms; empty: the steady clock
    // What is known of the connecting process; empty: TLocalSocket::Peer. Tests put a stand-in
    // for the process table here.
    std::function<TLocalPeer(const TLocalSocket &)> PeerOf;
};

// Events to the owner, each delivered on the owner's (main) thread through a queued call on
// AContext, in the order they happened; events queued after the context died are dropped.
struct TKelvorLinkEvents {
    std::function<void(const QString &S)> OnLog;
    // A client of an allowed account connected: its process id, program file and start time.
    std::function<void(int AId, qint64 APid, const QString &AImage, quint64 AStartTime)> OnConnected;
    std::function<void(int AId, const QString &AApp, const QString &AVer, const QString &AName,
                       const QString &AToken)> OnHello;
    std::function<void(int AId, const TLinkPost &APost)> OnPost;  // passed every check, acked
    std::function<void(int AId)> OnGone;
};

// One message queued for the client.
struct TLinkOutItem {
    int ConnId = 0;
    QByteArray Data;  // UTF-8 of one JSON text
    bool Approve = false;     // once written, the connection counts as approved
    bool CloseAfter = false;  // after writing it, the connection is closed
};

class TKelvorLinkThread
{
public:
    // Starts serving ASocketPath at once. An empty path (no runtime folder) logs
    // "Kelvor link: not started - " + AWhyNoPath + "." and serves nothing.
    TKelvorLinkThread(QObject *AContext, TKelvorLinkEvents AEvents, const QString &ASocketPath,
                      TKelvorLinkTimings ATimings = {}, const QString &AWhyNoPath = QString());
    ~TKelvorLinkThread();  // Stop, then waits for the thread
    TKelvorLinkThread(const TKelvorLinkThread &) = delete;
    TKelvorLinkThread &operator=(const TKelvorLinkThread &) = delete;

    // Main thread: queues one JSON text for connection AConnId; never blocks on the socket.
    void Send(int AConnId, const QString &AJson, bool AApprove, bool ACloseAfter);
    void Stop();  // ends every wait at once; the destructor joins
    void Wait();  // joins the thread
    bool Finished() const { return FFinished; }
    QString SocketPath() const { return FPath; }

private:
    void Execute();
    void ServeClient(TLocalSocket &ASock, int AId);
    bool FlushOutbox(TLocalSocket &ASock, int AId);  // false: close the connection
    bool WriteMessage(TLocalSocket &ASock, const QByteArray &AData);
    bool HandleMessage(TLocalSocket &ASock, int AId, const QByteArray &AData);  // false: close
    bool HandlePost(TLocalSocket &ASock, int AId, const TJsonValue &AMsg);
    quint64 Now() const;
    void Log(const QString &S);
    void Queue(std::function<void()> ACall);

    QObject *FContext;  // the owner, which ends the thread before it dies
    TKelvorLinkEvents FEvents;
    QString FPath;
    QString FWhyNoPath;
    TKelvorLinkTimings FTimings;
    TLocalEvent FStopEvent;  // manual reset: set once by Stop
    TLocalEvent FWakeEvent;  // auto reset: set by Send
    std::mutex FLock;        // guards FOutbox
    std::vector<TLinkOutItem> FOutbox;
    std::atomic<bool> FStopping{false};
    std::atomic<bool> FFinished{false};
    // Thread side only.
    int FConnSeq = 0;
    bool FApproved = false;
    quint64 FPostWindowStart = 0;
    int FPostsInWindow = 0;
    bool FTooFastSaid = false;
    bool FOddSaid = false;
    std::thread FThread;
};

// The socket path "$XDG_RUNTIME_DIR/KelvorLink-<uid>"; empty with AWhy when XDG_RUNTIME_DIR is
// unset or empty (no other folder is used).
QString KelvorLinkSocketPath(QString &AWhy);

// Pieces of the post handling, kept apart for the fuzz target and tests.
// Controls below U+0020 but TAB, LF and CR become blanks; then the ends are trimmed.
QString CleanLinkText(const QString &AText);
// A member as text: a string's content, a number's literal, "true"/"false"; empty otherwise.
QString JsonValueText(const TJsonValue &AObject, const QString &AKey);
// Parses one "post" object (the position keys only for kind "position").
TLinkPost ParseLinkPost(const TJsonValue &AMsg);
// The refusal text of the first check a post fails, empty when it passes. APostsInWindow counts
// this post too.
QString LinkPostProblem(const TLinkPost &APost, bool AApproved, int APostsInWindow,
                        int APostsPerWindow = 20);
