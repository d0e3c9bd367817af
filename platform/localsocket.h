#pragma once
// Local message sockets (AF_UNIX SOCK_SEQPACKET) for the programs of one computer: every send is
// one message and every receive gives one whole message, as a message-mode pipe does; stream
// sockets (SOCK_STREAM) where the protocol frames its own bytes, as a byte-mode pipe. A server
// owns a socket file (mode 0600) and a lock file beside it ("<path>.lock"), taken for the life of
// the process, so only one copy serves a path: a socket left by a copy that ended is replaced,
// while a live copy makes Listen fail with lsHeld. The peer's account and process come from
// SO_PEERCRED and /proc. Waits poll the descriptors together with TLocalEvent eventfds, so a stop
// ends every wait at once. Used by the companion link, the desktop agent and the service socket.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <initializer_list>
#include <memory>

// An eventfd as a waitable flag. Set is safe from any thread; a manual-reset event stays set
// until Reset, an auto-reset event is Reset by whoever handles it.
class TLocalEvent
{
public:
    TLocalEvent();  // throws std::runtime_error when the system has no eventfd left
    ~TLocalEvent();
    TLocalEvent(const TLocalEvent &) = delete;
    TLocalEvent &operator=(const TLocalEvent &) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    int Fd() const { return FFd; }

private:
    int FFd = -1;
};

// What the system tells about the process at the other end, read right after accept.
struct TLocalPeer {
    bool Known = false;   // SO_PEERCRED answered
    uid_t Uid = 0;
    qint64 Pid = 0;       // 0 when unknown
    QString ProgramFile;  // full path of /proc/<pid>/exe; empty when it cannot be read
    quint64 StartTime = 0;  // field 22 of /proc/<pid>/stat (clock ticks since boot); 0 when unknown
};

// The full program path and the start time of a process; empty or 0 when they cannot be read
// (process gone, or another account's process without the right to look).
QString LocalProcessProgramFile(qint64 APid);
quint64 LocalProcessStartTime(qint64 APid);

// Waits until one of the descriptors is readable (or hung up): its index in AFds, or -1 after
// ATimeoutMs (negative: no limit). Interrupted waits go on with the time left.
int LocalWaitReadable(std::initializer_list<int> AFds, int ATimeoutMs);

enum TLocalSocketKind : int {
    lkMessage,  // SOCK_SEQPACKET: Send and Receive whole messages
    lkStream    // SOCK_STREAM: ReadExact and WriteAll
};

// One connected socket (either end); closed by the destructor.
class TLocalSocket
{
public:
    explicit TLocalSocket(int AFd) : FFd(AFd) {}
    ~TLocalSocket();
    TLocalSocket(const TLocalSocket &) = delete;
    TLocalSocket &operator=(const TLocalSocket &) = delete;

    // The client end: connects to the socket at APath; nullptr and AWhy on failure. A server
    // whose queue of waiting connections is full is tried again for up to ABusyWaitMs
    // (negative: until there is room).
    static std::unique_ptr<TLocalSocket> Connect(const QString &APath, QString &AWhy,
                                                 TLocalSocketKind AKind = lkMessage,
                                                 int ABusyWaitMs = -1);

    int Fd() const { return FFd; }
    TLocalPeer Peer() const;  // SO_PEERCRED plus /proc

    // The next message without taking it: its full length (MSG_PEEK | MSG_TRUNC), also when it
    // is longer than any buffer; -1 when nothing is waiting, -2 when the peer closed its end or
    // the socket failed.
    qint64 PendingSize() const;
    // Takes the next message; false when the peer closed or the socket failed. A message
    // longer than AMaxBytes is cut (check PendingSize first). Never blocks: false with AMessage
    // empty and AWouldBlock true when nothing is waiting.
    bool Receive(QByteArray &AMessage, qint64 AMaxBytes, bool *AWouldBlock = nullptr);
    // Sends one message, waiting up to ATimeoutMs for room; AStop (optional) ends the wait.
    // True only when the whole message went out; an empty message counts as sent.
    bool Send(const QByteArray &AMessage, int ATimeoutMs, const TLocalEvent *AStop = nullptr);
    // Stream sockets: reads exactly ALength bytes, or writes all of them, within ATimeoutMs
    // (negative: no limit). False when the peer closed, the socket failed, the time ran out or
    // AStop was set; what was read or written by then is lost to the caller.
    bool ReadExact(char *ABuffer, qint64 ALength, int ATimeoutMs, const TLocalEvent *AStop = nullptr);
    bool WriteAll(const char *AData, qint64 ALength, int ATimeoutMs, const TLocalEvent *AStop = nullptr);
    void Close();

private:
    // Waits until the socket is ready for AEvents; false at the deadline (0: none), on a hang-up
    // without data, on failure or when AStop is set.
    bool WaitReady(short AEvents, qint64 ADeadline, const TLocalEvent *AStop);
    bool Transfer(bool AWrite, char *ABuffer, qint64 ALength, int ATimeoutMs, const TLocalEvent *AStop);
    int FFd = -1;
};

enum TLocalListenResult : int {
    lsListening,  // the socket file is ours now
    lsHeld,       // a live copy (of any process) holds the lock beside the path
    lsFailed      // cannot be made (AWhy)
};

// The serving end: a socket file at APath, mode 0600, not inherited by started programs.
class TLocalServer
{
public:
    TLocalServer() = default;
    ~TLocalServer();  // closes and removes the socket file it made
    TLocalServer(const TLocalServer &) = delete;
    TLocalServer &operator=(const TLocalServer &) = delete;

    // Takes the lock "<APath>.lock" (TakeProcessFileLock), removes a stale socket file and
    // listens with room for ABacklog connections not yet taken. The lock is kept by the process
    // also after Close, so a later Listen of this process on the same path succeeds.
    TLocalListenResult Listen(const QString &APath, QString &AWhy, TLocalSocketKind AKind = lkMessage,
                              int ABacklog = 8);
    bool IsListening() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    QString Path() const { return FPath; }

    // Takes a waiting connection (never blocks); nullptr when none is waiting or on failure.
    std::unique_ptr<TLocalSocket> Accept();
    void Close();

private:
    int FFd = -1;
    QString FPath;
    quint64 FDev = 0, FIno = 0;  // the socket file made, removed only while it is still there
};
