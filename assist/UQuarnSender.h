#pragma once
// The watched side of a remote-assistance session once it is answered: the serving loop captures
// the chosen monitor, sends it as H.264 or zlib-packed tiles paced to the link, passes the
// viewer's input and clipboard on and shares this computer's sound. TQuarnSender writes the
// sealed frames on a thread of its own so a slow link never holds capture up.
//
// Everything the loop touches outside itself (clock, capture, encoder, sound, clipboard, agent,
// input) comes through TQuarnServeSeam, so tests run it with injected timings and stubs.

#include "assist/UQuarnStream.h"
#include "platform/deskdisplay.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TPeerConnection;
class TQuarnOut;
struct TQuarnServed;

// Writes queued frames in order through the send-rate cap.
class TQuarnSender
{
public:
    explicit TQuarnSender(TPeerConnection &AConn);
    ~TQuarnSender();  // stops the thread and waits for it
    TQuarnSender(const TQuarnSender &) = delete;
    TQuarnSender &operator=(const TQuarnSender &) = delete;

    void Post(const QByteArray &AWire, bool AIsFrame);
    int Queued() const;  // picture frames not yet written
    // Waits until everything posted is written (true), the writer broke or AMs have passed.
    bool Drain(int AMs);
    bool Broke() const { return FBroke.load() != 0; }

private:
    struct TSendItem
    {
        QByteArray Data;
        bool IsFrame = false;
    };
    void Execute();

    TPeerConnection &FConn;
    std::deque<TSendItem> FQueue;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FWoken = false;
    int FFramesQueued = 0;
    bool FWriting = false;  // an item taken from the queue is being written
    std::atomic<int> FBroke{0};
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

// The H.264 bit rate in kbit/s for a monitor and frame rate on the current link class.
int PickBitrateKbps(int AWidth, int AHeight, int AFrameRate);

// Switches between 30 and 60 pictures a second on a fast link from 2-s windows of turns.
struct TQuarnRateRule
{
    int FrameRate = 30;
    bool At60 = false;
    int Bad = 0, Good = 0;
    quint64 BackOffMs = 6000;
    quint64 RetryAt = 0;
    quint64 At60Since = 0;
    quint64 WindowStart = 0;
    int Turns = 0, Blocked = 0, Sent = 0;
    quint64 TimeSum = 0;

    void Start(quint64 ANow);
    // Looks at the window; the stats line when one was closed with enough turns, else empty.
    QString Check(quint64 ANow);
};

// The capture interval after a turn that took ATurnMs. With H.264 on a fast link the frame
// rate fixes it; otherwise it doubles (to 3000 ms) after a slow turn and shrinks by quarters back
// to ABase after fast ones. With H.264 ABase becomes the frame rate's interval.
int QuarnNextInterval(bool AH264, int AFrameRate, quint64 ATurnMs, int &ABase, int AInterval);

// A picture source: the local capture or the desktop agent's still pictures.
class TQuarnCapture
{
public:
    virtual ~TQuarnCapture() = default;
    virtual bool Capture(const TDeskRect &ARect, bool &AChanged) = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual uint8_t *Bits() = 0;
    virtual void BitsWritten() {}  // after the caller wrote into Bits()
};

class TQuarnEncoder
{
public:
    virtual ~TQuarnEncoder() = default;
    virtual QByteArray Encode(const uint8_t *ABgra, int AStride, bool AForceKey) = 0;
};

class TQuarnSoundSource
{
public:
    virtual ~TQuarnSoundSource() = default;
    virtual QList<QByteArray> Poll() = 0;
};

// The desktop agent as the loop uses it; every call false when the agent failed.
class TQuarnAgent
{
public:
    virtual ~TQuarnAgent() = default;
    virtual bool Connected() const = 0;
    virtual bool Monitors(QList<TDeskRect> &AList) = 0;
    virtual bool Video(int AMonitor, int AFps, int AKbps, bool AKey, bool AGrey, bool &ASecure, int &AW, int &AH,
                       QByteArray &AData) = 0;
    virtual bool Capture(int AMonitor, bool &ASecure, int &AW, int &AH, QByteArray &ABgra) = 0;
    virtual bool Inputs(int AMonitor, const QByteArray &AWire) = 0;
    virtual bool CtrlAltDel() = 0;
};

struct TQuarnServeSeam
{
    std::function<quint64()> NowMs;
    // The agent for this session, or null with the reason.
    std::function<std::unique_ptr<TQuarnAgent>(QString &AWhy)> OpenAgent;
    std::function<QList<TDeskRect>()> Monitors;
    std::function<bool()> IsSecure;
    std::function<std::unique_ptr<TQuarnCapture>()> MakeCapture;
    std::function<void(const QByteArray &AWire, const TDeskRect &AMonitor)> Inject;
    std::function<bool()> H264Available;
    std::function<bool()> HardwareEncoder;
    // Raises EQuarnMF when it cannot be built.
    std::function<std::unique_ptr<TQuarnEncoder>(int AW, int AH, int AFps, int AKbps)> MakeEncoder;
    // Raises EQuarnAudio when the sound cannot be captured.
    std::function<std::unique_ptr<TQuarnSoundSource>()> MakeSound;
    // The clipboard of the window; unset where there is none.
    std::function<quint32()> ClipboardSeq;
    std::function<bool(QString &AText)> GetClipboard;
    std::function<void(const QString &AText)> SetClipboard;
    // The state message again after this long without sending: the viewer hears from an idle
    // session often enough to tell a still screen from a connection that is gone.
    int IdleStateMs = 2000;
    int ReadTimeoutMs = 10000;

    // This computer's: X11 capture and input on DISPLAY, the service's agent, libavcodec, the
    // sound system; no clipboard.
    static TQuarnServeSeam System();
};

// Runs one served session on the calling thread until it ends; cleans up and reports the end.
void ServeQuarnSession(TQuarnOut &AOut, const TQuarnServed &ASession, const TQuarnServeSeam &ASeam);
