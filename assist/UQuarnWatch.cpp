/*
 * Runs the viewing side of a remote screen session on its own thread: Execute obtains a
 * connection, and Session then reads messages and hands them to Dispatch_, which turns tiles or
 * video into one shared picture. FLock guards that picture and the session state, FWriteLock the
 * sender and FPlayerLock the sound player, so the window can draw, ask and send while the thread
 * works. Changes reach the window as calls queued on FOwner. Drawing and mouse mapping share
 * QuarnDrawPlace, so a click lands on the pixel shown under it. Disconnect aborts a blocked
 * connection; the destructor then joins the thread.
 */
#include "assist/UQuarnWatch.h"

#include "media/QuarnAudio.h"
#include "media/QuarnMF.h"
#include "assist/UQuarnOut.h"
#include "media/URemoteDesk.h"
#include "net/UChatCore.h"
#include "net/UPeerConnection.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPainter>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Three big-endian 32-bit numbers: picture width, height and tile count.
constexpr int TileHeaderSize = 12;
// Four big-endian 16-bit numbers before each tile's pixels: x, y, width, height.
constexpr int TileRecordHeaderSize = 8;

// Takes 64-bit sides because the callers read them as unsigned 32-bit numbers. The side limits are
// tested before the product, so AW * AH is formed only from sides already in range.
bool PictureSizeOk(qint64 AW, qint64 AH)
{
    return AW >= 1 && AH >= 1 && AW <= QuarnPictureMaxSide && AH <= QuarnPictureMaxSide &&
           AW * AH <= QuarnPictureMaxPixels;
}

}  // namespace

// Works out which part of the picture goes where in ARect, centred. An empty picture or area gives
// back the untouched place, which callers recognise by its empty Dest.
TQuarnDrawPlace QuarnDrawPlace(int APicW, int APicH, const QRect &ARect, TQuarnViewMode AMode,
                               std::optional<QPoint> APan)
{
    TQuarnDrawPlace P;
    if (APicW <= 0 || APicH <= 0 || ARect.width() <= 0 || ARect.height() <= 0)
        return P;
    int W, H;
    if (AMode == rvmActual) {
        W = std::min(APicW, ARect.width());
        H = std::min(APicH, ARect.height());
        // Without a pan the middle is shown: a picture 1920 wide in an area 800 wide starts at
        // pixel 560. A pan is clamped to 0..1120 there, so the source never runs past the
        // picture's edge.
        const QPoint From = APan ? QPoint(std::clamp(APan->x(), 0, APicW - W), std::clamp(APan->y(), 0, APicH - H))
                                 : QPoint((APicW - W) / 2, (APicH - H) / 2);
        P.Source = QRect(From, QSize(W, H));
    } else {
        // The smaller ratio keeps the proportions and fits both sides. 1920x1080 in 960x600 gives
        // min(0.5, 0.556) = 0.5, so 960x540 with 30 pixels free above and below.
        P.Scale = std::min(double(ARect.width()) / APicW, double(ARect.height()) / APicH);
        W = int(std::lround(APicW * P.Scale));
        H = int(std::lround(APicH * P.Scale));
        // A very thin picture can round to no width or height at all; Dest then stays empty and
        // nothing is drawn.
        if (W <= 0 || H <= 0)
            return P;
        P.Source = QRect(0, 0, APicW, APicH);
    }
    P.Dest = QRect(ARect.left() + (ARect.width() - W) / 2, ARect.top() + (ARect.height() - H) / 2, W, H);
    return P;
}

// Unpacks a tile payload in pieces and stops as soon as the output exceeds what its own header
// allows, so a small payload cannot grow without limit in memory. Throws on a bad size, excess
// output or a broken stream. A stream that ends properly before twelve bytes is returned as it is,
// and ApplyTiles ignores it.
QByteArray InflateTiles(const QByteArray &ACompressed)
{
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK)
        throw std::runtime_error("tiles: inflate could not start");
    // Frees zlib's state on each way out, the throws included.
    struct TEnd {
        z_stream &S;
        ~TEnd() { inflateEnd(&S); }
    } End{Z};
    Z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(ACompressed.constData()));
    Z.avail_in = uInt(ACompressed.size());
    QByteArray Out;
    qint64 Bound = TileHeaderSize;  // the header first; then what the header allows
    bool HaveBound = false;
    char Chunk[65536];
    for (;;) {
        // Never more than the bound: a larger output shows as one byte past it.
        const qint64 Want = HaveBound ? std::min<qint64>(sizeof Chunk, Bound - Out.size() + 1)
                                      : TileHeaderSize - Out.size();
        Z.next_out = reinterpret_cast<Bytef *>(Chunk);
        Z.avail_out = uInt(Want);
        const int Rc = inflate(&Z, Z_NO_FLUSH);
        Out.append(Chunk, int(Want - Z.avail_out));
        if (HaveBound && Out.size() > Bound)
            throw std::runtime_error("tiles: more than the picture holds");
        // Until now inflate was offered no more room than the header's remainder, so Out holds
        // exactly the header here and no pixel has been unpacked before the size is checked.
        if (!HaveBound && Out.size() >= TileHeaderSize) {
            const auto *H = reinterpret_cast<const uchar *>(Out.constData());
            const qint64 W = qFromBigEndian<quint32>(H), Ht = qFromBigEndian<quint32>(H + 4);
            const qint64 Count = qFromBigEndian<quint32>(H + 8);
            if (!PictureSizeOk(W, Ht))
                throw std::runtime_error("tiles: picture size out of bounds");
            // Room for every pixel once at three bytes, plus the record headers. A 64x32 picture
            // with 2 tiles allows 6144 + 16 + 12 = 6172 bytes. The count is capped at one tile per
            // pixel, so a huge count cannot raise the bound.
            Bound = W * Ht * 3 + TileRecordHeaderSize * std::min(Count, W * Ht) + TileHeaderSize;
            HaveBound = true;
        }
        if (Rc == Z_STREAM_END)
            return Out;
        if (Rc != Z_OK)  // Z_BUF_ERROR: the stream ends early
            throw std::runtime_error("tiles: the payload does not inflate");
    }
}

// Paints the tiles over the existing picture; areas without a tile keep their old pixels. A record
// that does not fit ends the work quietly, and the tiles before it stay painted. Dispatch_ calls
// this with FLock held, since it writes the shared picture.
void ApplyTiles(QImage &APicture, const QByteArray &APayload)
{
    if (APayload.size() < TileHeaderSize)
        return;
    const auto *Data = reinterpret_cast<const uchar *>(APayload.constData());
    const qint64 Size = APayload.size();
    const qint64 W = qFromBigEndian<quint32>(Data), H = qFromBigEndian<quint32>(Data + 4);
    const quint32 Count = qFromBigEndian<quint32>(Data + 8);
    if (W < 1 || H < 1 || W > QuarnPictureMaxSide || H > QuarnPictureMaxSide || W * H > QuarnPictureMaxPixels)
        return;
    // A new size discards the old content, so what the tiles do not cover is black until later
    // ones fill it.
    if (APicture.width() != W || APicture.height() != H || APicture.format() != QImage::Format_RGB32) {
        APicture = QImage(int(W), int(H), QImage::Format_RGB32);
        APicture.fill(Qt::black);
    }
    qint64 At = TileHeaderSize;
    for (quint32 I = 0; I < Count; ++I) {
        if (At + TileRecordHeaderSize > Size)
            return;
        const int X = qFromBigEndian<quint16>(Data + At), Y = qFromBigEndian<quint16>(Data + At + 2);
        const int TW = qFromBigEndian<quint16>(Data + At + 4), TH = qFromBigEndian<quint16>(Data + At + 6);
        At += TileRecordHeaderSize;
        if (X + TW > W || Y + TH > H)
            return;
        // Computed in 64 bits, since two 16-bit sides times three can exceed an int. A 16x16 tile
        // takes 768 bytes, so the next record starts 776 bytes after this one.
        const qint64 Bytes = qint64(TW) * TH * 3;
        if (At + Bytes > Size)
            return;
        for (int R = 0; R < TH; ++R) {
            uchar *Row = APicture.scanLine(Y + R) + qint64(X) * 4;
            const uchar *Src = Data + At + qint64(R) * TW * 3;
            for (int C = 0; C < TW; ++C) {
                // The three bytes keep their order; in an RGB32 row on a little-endian machine
                // that is blue, green, red. The fourth byte is set to 255, as the format expects.
                Row[C * 4] = Src[C * 3];
                Row[C * 4 + 1] = Src[C * 3 + 1];
                Row[C * 4 + 2] = Src[C * 3 + 2];
                Row[C * 4 + 3] = 255;
            }
        }
        At += Bytes;
    }
}

TQuarnWatchThread::TQuarnWatchThread(TChatEngine *AEngine, const TPeerInfo &APeer, const QString &AToken,
                                     bool AWantControl, const TQuarnWatchTimings &ATimings, bool AMayDecode,
                                     TQuarnStatusProc AOnStatus)
    : FEngine(AEngine), FPeer(APeer), FToken(AToken), FWantControl(AWantControl), FTimings(ATimings),
      FMayDecode(AMayDecode), FOnStatus(std::move(AOnStatus))
{
    // Set before Start, because the new thread calls FRequest at once. The wrapper lets Execute
    // treat a real request and one passed in by the other constructor alike.
    FRequest = [this](const std::function<void(const QString &)> &AStatus,
                      const std::function<void(TPeerConnection *)> &AConnected, QByteArray &AKey) {
        return RequestQuarnSession(*FEngine, FPeer, FToken, FWantControl, AStatus, AKey, FTimings.AnswerWaitMs,
                                   AConnected);
    };
    Start();
}

TQuarnWatchThread::TQuarnWatchThread(const TPeerInfo &APeer, bool AWantControl, TQuarnRequestFunc ARequest,
                                     const TQuarnWatchTimings &ATimings, bool AMayDecode,
                                     TQuarnStatusProc AOnStatus)
    : FPeer(APeer), FWantControl(AWantControl), FTimings(ATimings), FRequest(std::move(ARequest)),
      FMayDecode(AMayDecode), FOnStatus(std::move(AOnStatus))
{
    Start();
}

// FOwner is created on the constructing thread, so calls queued on it run in that thread's event
// loop. It must exist before the thread starts, which may notify immediately.
void TQuarnWatchThread::Start()
{
    FOwner = new QObject;
    FThread = std::thread([this] { Execute(); });
}

// The order matters: Disconnect wakes a blocked read, the join makes sure nothing posts to FOwner
// any more, and only then is FOwner deleted. The queued calls hold this object's pointer, so none
// may outlive it.
TQuarnWatchThread::~TQuarnWatchThread()
{
    Disconnect();
    if (FThread.joinable())
        FThread.join();
    delete FOwner;  // drops notifications still queued
}

void TQuarnWatchThread::Disconnect()
{
    // Set before taking FLock. Execute publishes a connection under the same lock and then looks
    // at this flag, so either the connection is found here and aborted, or Execute sees the flag
    // itself.
    FTerminated = true;
    std::lock_guard<std::mutex> G(FLock);
    FReady = false;
    if (FClient)
        FClient->Abort();
}

QString TQuarnWatchThread::Status() const
{
    std::lock_guard<std::mutex> G(FLock);
    return FStatus;
}

// Average whole milliseconds per picture since the last call, then starts afresh: 90 ms over 4
// pictures gives 22. No pictures gives 0.
int TQuarnWatchThread::TakeDecodeMs()
{
    const int Ms = FDecMs.exchange(0), Count = FDecCount.exchange(0);
    return Count > 0 ? Ms / Count : 0;
}

// Time since the last message arrived, or 0 while no session is running, so that waiting for an
// answer does not count as silence.
qint64 TQuarnWatchThread::SilentMs() const
{
    if (!Ready() || Ended())
        return 0;
    const qint64 Last = FLastHeardMs.load();
    return Last > 0 ? qint64(MonotonicMs()) - Last : 0;
}

bool TQuarnWatchThread::Ready() const
{
    std::lock_guard<std::mutex> G(FLock);
    return FReady;
}

// FControl keeps its last value when a session ends; requiring FReady as well makes control end
// with the session.
bool TQuarnWatchThread::Control() const
{
    std::lock_guard<std::mutex> G(FLock);
    return FReady && FControl;
}

bool TQuarnWatchThread::Secure() const
{
    std::lock_guard<std::mutex> G(FLock);
    return FSecure;
}

bool TQuarnWatchThread::Helper() const
{
    std::lock_guard<std::mutex> G(FLock);
    return FHelper;
}

// List and index are read under one lock, so the index belongs to the list returned with it.
QList<QRect> TQuarnWatchThread::Monitors(int &ACurrent) const
{
    std::lock_guard<std::mutex> G(FLock);
    ACurrent = FMonitor;
    return FMonitors;
}

void TQuarnWatchThread::SendInputs(const QList<TRemoteInput> &AInputs)
{
    if (!AInputs.isEmpty() && Control())
        SendMessage(qwInputs, EncodeInputs(AInputs));
}

// Needs no control: a viewer who only watches may change the monitor too. SendMessage drops it
// when no session is ready.
void TQuarnWatchThread::PickMonitor(int AIndex)
{
    SendMessage(qwMonitor, EncodeMonitorIndex(AIndex));
}

void TQuarnWatchThread::SendClipboard(const QString &AText)
{
    if (Control() && !AText.isEmpty() && AText.size() <= QuarnClipboardMaxChars)
        SendMessage(qwClipboard, AText.toUtf8());
}

void TQuarnWatchThread::SendCtrlAltDel()
{
    if (Control())
        SendMessage(qwCtrlAltDel, {});
}

// The flag goes first, so Dispatch_ ignores sound packets that arrive from now on; Clear then
// deals with what the player already holds. The player itself is kept for when sound is turned on
// again.
void TQuarnWatchThread::SetWantAudio(bool AOn)
{
    FWantAudio = AOn ? 1 : 0;
    SendMessage(qwWantSound, EncodeFlag(AOn));
    if (!AOn) {
        std::lock_guard<std::mutex> G(FPlayerLock);
        if (FPlayer)
            FPlayer->Clear();
    }
}

void TQuarnWatchThread::SetWantGrey(bool AOn)
{
    SendMessage(qwWantGrey, EncodeFlag(AOn));
}

void TQuarnWatchThread::SetViewMode(TQuarnViewMode AMode)
{
    std::lock_guard<std::mutex> G(FLock);
    FViewMode = AMode;
}

TQuarnViewMode TQuarnWatchThread::ViewMode() const
{
    std::lock_guard<std::mutex> G(FLock);
    return FViewMode;
}

// Draws under FLock, so the thread cannot change the picture halfway through; new pictures wait
// until the drawing is done. Returns the area covered, empty when there is no picture, so the
// caller knows what is left to fill.
QRect TQuarnWatchThread::DrawTo(QPainter &ACanvas, const QRect &ARect, std::optional<QPoint> APan) const
{
    std::lock_guard<std::mutex> G(FLock);
    const TQuarnDrawPlace P = QuarnDrawPlace(FPicture.width(), FPicture.height(), ARect, FViewMode, APan);
    if (P.Dest.isEmpty())
        return QRect();
    ACanvas.save();
    ACanvas.setBrushOrigin(0, 0);
    ACanvas.setRenderHint(QPainter::SmoothPixmapTransform, FViewMode == rvmFitSmooth);
    // Pixels replace what is underneath instead of being blended with it.
    ACanvas.setCompositionMode(QPainter::CompositionMode_Source);
    ACanvas.drawImage(P.Dest, FPicture, P.Source);
    ACanvas.restore();
    return P.Dest;
}

// Turns a point in the window into a picture pixel; ARect and APan must be those used for drawing.
// Returns false for a point outside the drawn picture, but still gives the nearest edge pixel,
// which suits a drag that leaves it. Without a picture the result is 0, 0.
bool TQuarnWatchThread::ToPicture(int AX, int AY, const QRect &ARect, int &APX, int &APY,
                                  std::optional<QPoint> APan) const
{
    APX = 0;
    APY = 0;
    int W, H;
    TQuarnViewMode Mode;
    {
        std::lock_guard<std::mutex> G(FLock);
        W = FPicture.width();
        H = FPicture.height();
        Mode = FViewMode;
    }
    const TQuarnDrawPlace P = QuarnDrawPlace(W, H, ARect, Mode, APan);
    if (P.Dest.isEmpty())
        return false;
    if (Mode == rvmActual) {
        APX = P.Source.left() + AX - P.Dest.left();
        APY = P.Source.top() + AY - P.Dest.top();
    } else {
        // Undoes the centring, then the scale: with the picture drawn at half size from top 30,
        // window y 300 becomes (300 - 30) / 0.5 = 540.
        APX = int(std::lround((AX - P.Dest.left()) / P.Scale));
        APY = int(std::lround((AY - P.Dest.top()) / P.Scale));
    }
    APX = std::clamp(APX, 0, W - 1);
    APY = std::clamp(APY, 0, H - 1);
    return P.Dest.contains(AX, AY);
}

QSize TQuarnWatchThread::PictureSize() const
{
    std::lock_guard<std::mutex> G(FLock);
    return FPicture.size();
}

QImage TQuarnWatchThread::Picture() const
{
    std::lock_guard<std::mutex> G(FLock);
    return FPicture.copy();
}

void TQuarnWatchThread::SetStatus(const QString &AText)
{
    bool Ready;
    {
        std::lock_guard<std::mutex> G(FLock);
        FStatus = AText;
        Ready = FReady;
    }
    // Called on the viewer thread after FLock is released, so the callback may use Status or Ready
    // without locking the mutex twice.
    if (FOnStatus)
        FOnStatus(AText, Ready);
    NotifyChange();
}

void TQuarnWatchThread::NotifyChange()
{
    // OnChange is read on the main thread only, where it is assigned.
    if (Terminated())
        return;
    QMetaObject::invokeMethod(FOwner, [this] { if (OnChange) OnChange(); }, Qt::QueuedConnection);
}

// Merges picture notices: while one is queued, further pictures add none, so a busy window does
// not collect a backlog of repaints.
void TQuarnWatchThread::PictureChanged()
{
    if (Terminated() || FPaintQueued.exchange(1) != 0)
        return;
    QMetaObject::invokeMethod(
        FOwner,
        [this] {
            // Cleared before OnChange runs, so a picture arriving during the repaint queues
            // another notice and is not missed.
            FPaintQueued = 0;
            if (OnChange)
                OnChange();
        },
        Qt::QueuedConnection);
}

// Called from the window and from the viewer thread. FLock is held only to fetch the client,
// because a slow send under it would block drawing and keep Disconnect from aborting. FWriteLock
// keeps messages from the two threads from mixing.
void TQuarnWatchThread::SendMessage(quint8 AType, const QByteArray &APayload)
{
    TPeerConnection *Client;
    {
        std::lock_guard<std::mutex> G(FLock);
        if (!FReady || !FClient)
            return;
        Client = FClient;
    }
    std::lock_guard<std::mutex> W(FWriteLock);
    // The thread forgets the client here before freeing it.
    if (Client != FWriteClient || !FWriter)
        return;
    try {
        FWriter->Send(*Client, AType, APayload, true);
    } catch (const std::exception &) {
        // the next read shows whether the connection is gone
    }
}

// The thread's whole life: ask for the session, run it, record why it ended, then take everything
// down. Exceptions from reading or dispatching end up here.
void TQuarnWatchThread::Execute()
{
    std::unique_ptr<TPeerConnection> Client;
    try {
        QByteArray Key;
        // After Disconnect the request's last text is not shown.
        Client = FRequest([this](const QString &AText) { if (!Terminated()) SetStatus(AText); },
                          [this](TPeerConnection *AConnection) {
                              std::lock_guard<std::mutex> G(FLock);
                              FClient = AConnection;
                              // Disconnect may have run before this connection was known, so it is
                              // aborted here instead. This is what lets closing the window
                              // interrupt a request still waiting for its answer.
                              if (FClient && Terminated())
                                  FClient->Abort();
                          },
                          Key);
        if (Client && !Terminated()) {
            FKey = Key;
            {
                // The writer is in place before FReady is set, so a message sent the moment the
                // session is ready finds it.
                std::lock_guard<std::mutex> W(FWriteLock);
                FWriteClient = Client.get();
                FWriter = std::make_unique<TQuarnWriter>(FKey, qdToWatched);
            }
            {
                std::lock_guard<std::mutex> G(FLock);
                FClient = Client.get();
                FReady = !Terminated();
            }
            // Comes back normally only on Disconnect or when no client is set; a lost connection
            // leaves it by exception.
            Session();
        } else if (!Terminated() && Status() == EndedText()) {
            FEndReason = qrLost;
            FSelfEnded = 1;  // the connection failed or went while asking
        }
    } catch (const std::exception &E) {
        if (!Terminated()) {
            // The other side said why; else a closed connection is its doing, and anything
            // else (no message in time, a failure, a frame that does not open) a lost one.
            const auto *Conn = dynamic_cast<const EConnectionError *>(&E);
            const int Told = FToldEnd.load();
            FEndReason = Told == qeEndPressed ? qrEndPressed
                         : Told != 0 || (Conn && Conn->Kind() == cekClosed) ? qrTheyEnded
                                                                             : qrLost;
            FSelfEnded = 1;
            SetStatus(EndedText());
        }
    }
    {
        // The connection is withdrawn under both locks before it is closed and freed, so neither
        // Disconnect nor a send in progress can touch a dead one.
        std::lock_guard<std::mutex> G(FLock);
        FReady = false;
        FClient = nullptr;
    }
    {
        std::lock_guard<std::mutex> W(FWriteLock);
        FWriteClient = nullptr;
        FWriter.reset();
    }
    FDecoder.reset();
    {
        std::lock_guard<std::mutex> G(FPlayerLock);
        FPlayer.reset();
    }
    if (Client) {
        try {
            Client->Close();
        } catch (const std::exception &) {
        }
        Client.reset();
    }
    // Set after the teardown, so whoever sees it finds the connection and player already released.
    // After Disconnect the notice below is not sent.
    FFinished = true;
    NotifyChange();
}

// Execute compares the current status with this text to recognise a connection lost while asking,
// so a new wording must also match what the request reports.
QString TQuarnWatchThread::EndedText() const
{
    return "The session with " + FPeer.Name + " has ended.";
}

void TQuarnWatchThread::Session()
{
    // Offers H.264 only if decoding is permitted and Media Foundation is present; ApplyVideo
    // withdraws the offer when decoding fails.
    SendMessage(qwCanDecodeH264, EncodeFlag(FMayDecode && MediaFoundationAvailable()));
    SendMessage(qwWantSound, EncodeFlag(true));
    FWantAudio = 1;
    SetStatus("Connected to " + FPeer.Name + ".");
    TPeerConnection *Client;
    {
        std::lock_guard<std::mutex> G(FLock);
        Client = FClient;
    }
    if (!Client)
        return;
    Client->SetReadTimeout(FTimings.ReadTimeoutMs);
    // Lives across the whole loop, as each ReadMessage works with the same counter.
    quint64 Expected = 1;
    // Silence is counted from the start of the session, even before the first message.
    FLastHeardMs = qint64(MonotonicMs());
    while (!Terminated()) {
        const TQuarnMessage M = ReadMessage(*Client, FKey, qdToViewer, Expected);
        FLastHeardMs = qint64(MonotonicMs());
        FBytesIn += int(M.Payload.size()) + 1 + QuarnFrameOverhead;
        Dispatch_(M);
    }
}

void TQuarnWatchThread::Dispatch_(const TQuarnMessage &AMessage)
{
    switch (AMessage.Type) {
    case qvTiles: {
        // Unpacked before taking FLock, so the window can go on drawing meanwhile. A throw here
        // ends the session, unlike a video failure, which ApplyVideo handles itself.
        const QByteArray Plain = InflateTiles(AMessage.Payload);
        QElapsedTimer T;
        T.start();
        {
            std::lock_guard<std::mutex> G(FLock);
            ApplyTiles(FPicture, Plain);
        }
        FDecMs += int(T.elapsed());
        FDecCount += 1;
        FFrameCount += 1;
        FLastVideo = false;
        PictureChanged();
        break;
    }
    case qvVideo: {
        QElapsedTimer T;
        T.start();
        ApplyVideo(AMessage.Payload);
        FDecMs += int(T.elapsed());
        FDecCount += 1;
        FFrameCount += 1;
        PictureChanged();
        break;
    }
    case qvState: {
        TQuarnState S;
        if (!DecodeState(AMessage.Payload, S))
            return;
        {
            // Stored before SetStatus, so the notice it sends finds the new control state.
            std::lock_guard<std::mutex> G(FLock);
            FControl = S.Control;
            FSecure = S.SecureDesktop;
            FHelper = S.Agent;
        }
        if (S.Control)
            SetStatus("Operating " + FPeer.Name + ".");
        else if (FWantControl)
            SetStatus("Watching " + FPeer.Name + " - view only (control not allowed, or taken back).");
        else
            SetStatus("Watching " + FPeer.Name + " (view only).");
        break;
    }
    case qvMonitors: {
        TQuarnMonitors M;
        if (!DecodeMonitors(AMessage.Payload, M))
            return;
        {
            std::lock_guard<std::mutex> G(FLock);
            FMonitors = M.Monitors;
            FMonitor = M.Current;
        }
        NotifyChange();
        break;
    }
    case qvClipboard: {
        // Only while this viewer has control: the watched side sends it by the same rule.
        QString Text;
        if (Terminated() || !Control() || !DecodeClipboard(AMessage.Payload, Text))
            return;
        QMetaObject::invokeMethod(FOwner, [this, Text] { if (OnClipboard) OnClipboard(Text); },
                                  Qt::QueuedConnection);
        break;
    }
    case qvSound: {
        if (!FWantAudio.load())
            return;
        // The player is made on the first packet wanted, under the lock SetWantAudio uses to clear
        // it.
        std::lock_guard<std::mutex> G(FPlayerLock);
        if (!FPlayer) {
            try {
                FPlayer = std::make_unique<TAudioPlayer>();
            } catch (const std::exception &) {
                return;  // the next packet tries again
            }
        }
        FPlayer->Play(AMessage.Payload);
        break;
    }
    case qvEnded:
        // Only remembered; the loop reads on until the connection fails, and Execute then picks
        // the end reason from this value. Zero counts as nothing told.
        if (!AMessage.Payload.isEmpty())
            FToldEnd = quint8(AMessage.Payload.at(0));
        break;
    default:
        break;
    }
}

// Decodes one video message into FDecBuf and copies the result into the shared picture. Any
// failure drops the decoder and tells the other side that H.264 cannot be decoded, while the
// session goes on.
void TQuarnWatchThread::ApplyVideo(const QByteArray &APayload)
{
    TQuarnVideo V;
    if (!DecodeVideo(APayload, V))
        return;
    const int W = int(V.Width), H = int(V.Height);
    if (W < 1 || H < 1 || W > QuarnPictureMaxSide || H > QuarnPictureMaxSide)
        return;
    try {
        if (qint64(W) * H > QuarnPictureMaxPixels)
            throw EQuarnMF("video: picture too large");
        // A decoder is built for one size. A new one has no earlier frames to build on, so a
        // refresh is requested with it.
        if (!FDecoder || FDecW != W || FDecH != H) {
            FDecoder.reset();
            FDecoder = std::make_unique<TH264Decoder>(W, H);
            FDecW = W;
            FDecH = H;
            FDecBuf = QByteArray(qint64(W) * H * 4, Qt::Uninitialized);
            SendMessage(qwRefresh, {});
        }
        // No picture from this input yet; the last one stays on show.
        if (!FDecoder->Decode(V.AccessUnit, reinterpret_cast<uint8_t *>(FDecBuf.data()), W * 4))
            return;
    } catch (const std::exception &) {
        FDecoder.reset();
        FDecW = FDecH = 0;
        FDecBuf.clear();
        SendMessage(qwCanDecodeH264, EncodeFlag(false));
        return;
    }
    // Locked only for the copy, not for the slower decoding. Rows are copied one by one, placing
    // each at the image's own row start.
    std::lock_guard<std::mutex> G(FLock);
    if (FPicture.width() != W || FPicture.height() != H || FPicture.format() != QImage::Format_RGB32)
        FPicture = QImage(W, H, QImage::Format_RGB32);
    for (int R = 0; R < H; ++R)
        memcpy(FPicture.scanLine(R), FDecBuf.constData() + qint64(R) * W * 4, size_t(W) * 4);
    FLastVideo = true;
}
