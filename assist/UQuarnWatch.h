#pragma once
// TQuarnWatchThread: the viewer's side of one remote-assistance session. Its thread sends the
// request, waits for the signed answer, then reads the sealed messages and keeps what the window
// shows: the picture, the monitor list, the control, secure-desktop and agent flags, a status
// text and counters. The window calls the public methods from the main thread.
//
// The thread object is made and freed on the main thread; OnChange and OnClipboard are queued to
// an object of its own there, so notifications still waiting when it is freed are dropped.

#include "assist/UQuarnStream.h"
#include "net/UChatTypes.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QObject;
class QPainter;
class TChatEngine;
class TPeerConnection;
class TH264Decoder;
class TAudioPlayer;
struct TRemoteInput;

enum TQuarnViewMode : int { rvmFitSmooth = 0, rvmFitSharp = 1, rvmActual = 2 };

// Where the picture lands in a rectangle: Dest in the rectangle, Source in the picture; empty
// when the picture or the rectangle is empty (or a fitted size rounds to 0).
struct TQuarnDrawPlace
{
    QRect Dest;
    QRect Source;
    double Scale = 1;
};
// At actual size a picture larger than the rectangle shows the part from APan (its top-left
// picture pixel, kept inside the picture); without APan the centre.
TQuarnDrawPlace QuarnDrawPlace(int APicW, int APicH, const QRect &ARect, TQuarnViewMode AMode,
                               std::optional<QPoint> APan = std::nullopt);

// Largest picture of a tile or video message: each side 1..16384, and at most this many pixels.
constexpr int QuarnPictureMaxSide = 16384;
constexpr qint64 QuarnPictureMaxPixels = 67108864;

// Inflates a tile message. The output may not grow past what its own 12-byte header allows
// (w x h x 3 + 8 per tile + 12, the header checked first), and grows only with what inflates.
// Raises std::runtime_error for a stream that does not inflate, a header out of bounds or more
// output than the header allows; a stream of under 12 bytes gives what it has.
QByteArray InflateTiles(const QByteArray &ACompressed);
// Paints a tile payload into the picture (32 bits per pixel), resizing it to the payload's size.
// Stops at the first tile that does not fit; nothing for a payload too short or out of bounds.
void ApplyTiles(QImage &APicture, const QByteArray &APayload);

// What the thread runs instead of the engine's request (tests): the connection with the key in
// AKey, or null with the last status given through AStatus. AConnected gets the connection as
// soon as it exists so that Disconnect can end a request that waits.
using TQuarnRequestFunc = std::function<std::unique_ptr<TPeerConnection>(
    const std::function<void(const QString &AText)> &AStatus,
    const std::function<void(TPeerConnection *AConnection)> &AConnected, QByteArray &AKey)>;

using TQuarnStatusProc = std::function<void(const QString &AText, bool AReady)>;

// Why a session that was running ended.
enum TQuarnEndReason : int {
    qrNone = 0,        // not ended (or ended from this side)
    qrEndPressed = 1,  // the operator there pressed END
    qrTheyEnded = 2,   // the other side ended it (closed the connection, or Kelvor closed there)
    qrLost = 3,        // the connection was lost (nothing came in time, or it failed)
};

struct TQuarnWatchTimings
{
    int AnswerWaitMs = 45000;
    int ReadTimeoutMs = 30000;  // no message for this long ends the session
};

class TQuarnWatchThread
{
public:
    // Starts the thread; its notifications go to an object of its own on the calling thread.
    // AMayDecode false: say that this side cannot decode H.264 (else it says whether it can).
    // AOnStatus: each status text as it is set, with whether the session is ready, on the
    // thread itself (the test station's event lines).
    TQuarnWatchThread(TChatEngine *AEngine, const TPeerInfo &APeer, const QString &AToken, bool AWantControl,
                      const TQuarnWatchTimings &ATimings = {}, bool AMayDecode = true,
                      TQuarnStatusProc AOnStatus = {});
    // The same with the request given (tests).
    TQuarnWatchThread(const TPeerInfo &APeer, bool AWantControl, TQuarnRequestFunc ARequest,
                      const TQuarnWatchTimings &ATimings = {}, bool AMayDecode = true,
                      TQuarnStatusProc AOnStatus = {});
    ~TQuarnWatchThread();
    TQuarnWatchThread(const TQuarnWatchThread &) = delete;
    TQuarnWatchThread &operator=(const TQuarnWatchThread &) = delete;

    // The window's callbacks; assigned and run on the thread that made this object.
    std::function<void()> OnChange;
    std::function<void(const QString &AText)> OnClipboard;

    const TPeerInfo &Peer() const { return FPeer; }
    void Disconnect();
    QString Status() const;
    int TakeFrames() { return FFrameCount.exchange(0); }
    int TakeBytes() { return FBytesIn.exchange(0); }
    int TakeDecodeMs();
    bool Ended() const { return FSelfEnded.load() != 0; }
    // Why the session ended, once Ended() is true.
    TQuarnEndReason EndReason() const { return TQuarnEndReason(FEndReason.load()); }
    // Milliseconds since the last message came while the session is ready, else 0.
    qint64 SilentMs() const;
    bool Ready() const;
    // The thread body has returned (refused, unanswered, ended or disconnected).
    bool Finished() const { return FFinished.load(); }
    bool Control() const;
    bool Secure() const;
    bool Helper() const;
    QList<QRect> Monitors(int &ACurrent) const;
    void SendInputs(const QList<TRemoteInput> &AInputs);
    void PickMonitor(int AIndex);
    void SendClipboard(const QString &AText);
    void SendCtrlAltDel();
    void SetWantAudio(bool AOn);
    void SetWantGrey(bool AOn);
    void SetViewMode(TQuarnViewMode AMode);
    TQuarnViewMode ViewMode() const;
    // Draws the picture into ARect as the view mode places it (panned to APan at actual size);
    // returns where it landed (empty when there is no picture).
    QRect DrawTo(QPainter &ACanvas, const QRect &ARect, std::optional<QPoint> APan = std::nullopt) const;
    bool ToPicture(int AX, int AY, const QRect &ARect, int &APX, int &APY,
                   std::optional<QPoint> APan = std::nullopt) const;
    QSize PictureSize() const;
    // A copy of the current picture; whether the last one shown came from H.264.
    QImage Picture() const;
    bool LastWasVideo() const { return FLastVideo.load(); }

private:
    void Start();
    void Execute();
    void Session();
    QString EndedText() const;
    void SetStatus(const QString &AText);
    void NotifyChange();
    void PictureChanged();
    void SendMessage(quint8 AType, const QByteArray &APayload);
    void Dispatch_(const TQuarnMessage &AMessage);
    void ApplyVideo(const QByteArray &APayload);
    bool Terminated() const { return FTerminated.load(); }

    TChatEngine *FEngine = nullptr;
    TPeerInfo FPeer;
    QString FToken;
    bool FWantControl = false;
    mutable std::mutex FLock;
    std::mutex FWriteLock;
    QImage FPicture;
    QString FStatus = "Connecting...";
    QByteArray FKey;
    TPeerConnection *FClient = nullptr;  // under FLock, for Disconnect
    TPeerConnection *FWriteClient = nullptr;  // under FWriteLock; cleared before the client goes
    std::unique_ptr<TQuarnWriter> FWriter;    // under FWriteLock
    bool FReady = false;
    bool FControl = false, FSecure = false, FHelper = false;
    QList<QRect> FMonitors;
    int FMonitor = 0;
    std::unique_ptr<TH264Decoder> FDecoder;
    int FDecW = 0, FDecH = 0;
    QByteArray FDecBuf;
    std::atomic<int> FPaintQueued{0};
    std::atomic<int> FFrameCount{0}, FBytesIn{0}, FDecMs{0}, FDecCount{0};
    std::atomic<int> FSelfEnded{0};
    std::atomic<int> FEndReason{qrNone};
    std::atomic<int> FToldEnd{0};              // the qvEnded reason the other side sent, 0: none
    std::atomic<qint64> FLastHeardMs{0};       // MonotonicMs() of the last message
    TQuarnViewMode FViewMode = rvmFitSmooth;
    std::atomic<int> FWantAudio{0};
    std::mutex FPlayerLock;  // the player is cleared from the main thread
    std::unique_ptr<TAudioPlayer> FPlayer;

    TQuarnWatchTimings FTimings;
    TQuarnRequestFunc FRequest;
    bool FMayDecode = true;
    TQuarnStatusProc FOnStatus;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FLastVideo{false};
    QObject *FOwner = nullptr;
    std::thread FThread;
};
