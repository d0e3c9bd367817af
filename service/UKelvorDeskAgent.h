// The desktop agent: kelvor-service started with the "agent" switch as the session's user. It
// serves one client at a time on the stream socket "KelvorDesk-<uid>" in $XDG_RUNTIME_DIR: the
// monitor list, still pictures, H.264 frames, input and the (absent) secure attention sequence,
// each request and reply a u32be length and that many bytes. Only a process of the agent's own
// account whose program file is the kelvor beside the agent is served. The agent ends once it
// has been idle (no connection, request or disconnection) for longer than its idle time.
#pragma once

#include "media/URemoteDesk.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TLocalEvent;
class TLocalSocket;
struct TLocalPeer;

// Requests above this length end the connection.
constexpr qint64 KAgentMaxRequest = 16 * 1024 * 1024;

// One H.264 encoder as the agent uses it; Encode throws (EQuarnMF or std::exception) on failure.
class TAgentEncoder {
public:
    virtual ~TAgentEncoder() = default;
    virtual QByteArray Encode(const uint8_t *ABgra, int AStride, bool AForceKey) = 0;
};

// What the agent takes from the desktop and the codec; SystemDeskAgentSeam gives the real ones,
// tests and the fuzz target give stand-ins.
struct TDeskAgentSeam {
    // A display for capture and one for the monitor list and input; nullptr when there is none.
    std::function<std::unique_ptr<TDeskDisplay>()> OpenDisplay;
    std::function<bool()> IsSecure;
    std::function<std::unique_ptr<TAgentEncoder>(int AW, int AH, int AFps, int AKbps)> MakeEncoder;
};
TDeskAgentSeam SystemDeskAgentSeam();  // OpenDeskDisplay, IsSecureDesktop, TH264Encoder

struct TDeskAgentOptions {
    QString SocketPath;     // empty: KelvorDesk-<uid> in $XDG_RUNTIME_DIR
    QString ClientProgram;  // empty: "kelvor" in the agent's own folder
    int IdleMs = 60000;     // idle time after which the agent ends
    int WatchMs = 1000;     // how often the main thread looks
    bool SignalReady = false;  // tell the service that started this agent once the socket listens
};

// "KelvorDesk-<uid>" in $XDG_RUNTIME_DIR; false and AWhy when there is no runtime folder, or one
// that is not this account's alone.
bool AgentSocketPath(QString &APath, QString &AWhy);

// The agent's only worker: waits for a client, checks it and serves its requests in order.
class TAgentThread {
public:
    TAgentThread(TDeskAgentSeam ASeam, QString ASocketPath, QString AClientProgram);
    ~TAgentThread();  // Stop, then waits for the thread
    TAgentThread(const TAgentThread &) = delete;
    TAgentThread &operator=(const TAgentThread &) = delete;

    // Called on the thread once the socket listens; set before Start.
    std::function<void()> OnListening;

    void Start();
    void Stop();  // ends every wait of the thread; safe from any thread
    bool Finished() const { return FFinished.load(); }
    QString Why() const;  // why the thread ended on its own (socket not made), after Finished
    // Last connection, request or disconnection, steady-clock milliseconds.
    qint64 LastActivity() const { return FLastActivity.load(); }

    // Whether a peer may be served: this account, and the expected program file.
    bool ClientAllowed(const TLocalPeer &APeer) const;
    // One connection until it ends: u32be length (1 .. 16 MiB, else the end), body, reply. On
    // the calling thread; the thread's own loop calls it after the client check.
    void ServeConnection(TLocalSocket &ASocket, const TLocalEvent *AStop);
    // One request body to its reply body (empty for unknown or short requests). On the thread
    // that serves; the desktop is opened on first use.
    QByteArray HandleRequest(const QByteArray &ARequest);

private:
    void Execute();
    void OpenDesk();
    void NoteActivity();
    TDeskRect MonitorRect(qint32 AIndex);
    QByteArray Picture(const TDeskRect &ARect, bool ASecure);
    QByteArray EncodeVideo(const TDeskRect &ARect, qint32 AFps, qint32 AKbps, bool AKey, bool AGrey,
                           bool ASecure);

    TDeskAgentSeam FSeam;
    QString FSocketPath, FClientProgram;
    std::unique_ptr<TDeskCapture> FCap;
    std::unique_ptr<TDeskDisplay> FDesk;  // monitor list and input
    std::unique_ptr<TAgentEncoder> FEnc;
    qint32 FEncW = 0, FEncH = 0, FEncFps = 0, FEncKbps = 0;
    std::unique_ptr<TLocalEvent> FStop;
    std::thread FThread;
    std::atomic<bool> FFinished{false};
    std::atomic<qint64> FLastActivity{0};
    QString FWhy;
};

// Runs the agent until it has been idle too long: the exit code (0, or 1 with a text on stderr
// when it cannot serve). Ends the process at once when the thread does not stop in time.
int RunDeskAgent(const TDeskAgentSeam &ASeam, const TDeskAgentOptions &AOptions);
// The program's agent: the system seam and the default options; $KELVOR_AGENT_IDLE_MS (tests
// only) shortens the idle time.
int RunDeskAgent();
