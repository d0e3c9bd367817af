/*
 * Streams this screen to one viewer and takes the viewer's input, clipboard and requests back,
 * until either side ends it. ServeQuarnSession runs a TServing on the calling thread: Start
 * gathers agent, capture and sender, then the loop in Run reads messages, captures when a picture
 * is due and adds sound and clipboard. Outgoing messages are sealed on that thread and queued to
 * TQuarnSender, whose own thread does the blocking writes; the number of pictures waiting there
 * feeds back into the pacing. The screen comes from the service's agent while there is one,
 * otherwise from local capture, both reached through TQuarnServeSeam.
 */
#include "assist/UQuarnSender.h"

#include "media/QuarnAudio.h"
#include "media/QuarnMF.h"
#include "service/UKelvorSvcApi.h"
#include "assist/UQuarnOut.h"
#include "assist/URemoteDeskClient.h"
#include "net/UBandwidth.h"
#include "net/UPeerConnection.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace {
// How long the end of a session waits for its last message to go out.
constexpr int EndedDrainMs = 500;
}  // namespace

// ---- writer thread ----

TQuarnSender::TQuarnSender(TPeerConnection &AConn) : FConn(AConn), FThread([this] { Execute(); }) {}

// Messages still queued are dropped, not flushed: a caller that needs its last one delivered calls
// Drain first. The connection cannot be used for writing afterwards, since it is aborted here.
TQuarnSender::~TQuarnSender()
{
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // Both flags change under the lock, so the thread cannot test FWoken, find it false and
        // fall asleep between the change and the notify.
        FTerminated = true;
        FWoken = true;
    }
    FWake.notify_all();
    // A write held up by a stalled reader ends with the connection.
    FConn.Abort();
    if (FThread.joinable())
        FThread.join();
}

// Takes a finished wire message and returns without waiting for the link. Order is kept, first in
// first out. AIsFrame marks pictures, which alone count towards Queued(); state, sound and
// clipboard messages do not slow the pacing.
void TQuarnSender::Post(const QByteArray &AWire, bool AIsFrame)
{
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FQueue.push_back({AWire, AIsFrame});
        if (AIsFrame)
            ++FFramesQueued;
        FWoken = true;
    }
    FWake.notify_one();
}

// Counts pictures still waiting. The one being written has already left the count, so a result of
// 2 can mean three pictures not yet through.
int TQuarnSender::Queued() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return FFramesQueued;
}

// Polls every 5 ms until the queue is empty and nothing is being written, for at most about AMs.
// False means that time ran out or the writer broke, so messages may not have gone out.
bool TQuarnSender::Drain(int AMs)
{
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            if (FQueue.empty() && !FWriting)
                return true;
        }
        if (Broke() || std::chrono::steady_clock::now() >= Until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The outer loop sleeps until woken, at most 200 ms at a time; the inner one empties the queue. A
// message posted after the inner loop saw an empty queue has set FWoken again, so the next wait
// returns at once.
void TQuarnSender::Execute()
{
    const auto Cancelled = [this] { return FTerminated.load(); };
    try {
        while (!FTerminated) {
            {
                std::unique_lock<std::mutex> Guard(FLock);
                FWake.wait_for(Guard, std::chrono::milliseconds(200), [this] { return FWoken; });
                FWoken = false;
            }
            while (!FTerminated) {
                TSendItem Item;
                {
                    std::lock_guard<std::mutex> Guard(FLock);
                    if (FQueue.empty())
                        break;
                    Item = std::move(FQueue.front());
                    FQueue.pop_front();
                    if (Item.IsFrame)
                        --FFramesQueued;
                    // Set under the same lock that removed the item; otherwise Drain could see an
                    // empty queue and report success while this message was still in hand.
                    FWriting = true;
                }
                // Written without the lock, so that Post and Queued never wait for a slow link.
                FConn.Write(Item.Data, Cancelled);
                std::lock_guard<std::mutex> Guard(FLock);
                FWriting = false;
            }
        }
    } catch (...) {
        // An exception must not leave the thread function, as that would terminate the process.
        // FWriting stays true after a failed write, so Drain cannot mistake it for a delivered
        // message.
        FBroke = 1;
    }
}

// ---- pacing ----

int PickBitrateKbps(int AWidth, int AHeight, int AFrameRate)
{
    // Pixels per second, in double because the product outgrows an int: 1920 x 1080 at 60 is
    // 124,416,000, and four times that area would no longer fit.
    const double P = double(AWidth) * double(AHeight) * double(AFrameRate);
    // Link class 0 gets 0.12 bit per pixel below 60 fps and 0.08 from there on, at least 1000.
    // Full HD gives 7465 kbps at 30 fps and 9953 at 60, so doubling the rate costs only a third
    // more.
    if (QuarnLinkClass() == 0) {
        const double Kbps = std::nearbyint(P * (AFrameRate < 60 ? 0.12 : 0.08) / 1000.0);
        return int(std::max(Kbps, 1000.0));
    }
    double Kbps = std::nearbyint(P * 0.04 / 1000.0);
    // The cap follows the measured link but never falls below 4 x 256 = 1024 kbps. Full HD at 5
    // fps asks for 415 and passes unchanged; 640 x 480 at 5 fps asks for 61 and is lifted to 150.
    Kbps = std::min(Kbps, 4.0 * std::max(QuarnLinkKBs(), 256));
    return int(std::max(Kbps, 150.0));
}

// Chooses the gap to the next picture from the time the last turn took. H.264 on link class 0
// keeps a fixed gap, as TQuarnRateRule adapts the frame rate there. Otherwise a turn longer than
// the gap doubles it, up to 3000 ms, and one shorter than a quarter of it shrinks it by a quarter,
// down to ABase. With base 100: a 120 ms turn makes 100 into 200, then 20 ms turns bring 150, 112
// and 100.
int QuarnNextInterval(bool AH264, int AFrameRate, quint64 ATurnMs, int &ABase, int AInterval)
{
    if (AH264 && QuarnLinkClass() == 0)
        return 1000 / AFrameRate;
    if (AH264)
        ABase = 1000 / AFrameRate;
    if (ATurnMs > quint64(AInterval))
        return std::min(AInterval * 2, 3000);
    if (ATurnMs < quint64(AInterval / 4) && AInterval > ABase)
        return std::max(AInterval * 3 / 4, ABase);
    return AInterval;
}

// Clears the window's counters only. Bad, Good and the back-off live on, because the rule judges
// consecutive windows.
void TQuarnRateRule::Start(quint64 ANow)
{
    WindowStart = ANow;
    Turns = Blocked = Sent = 0;
    TimeSum = 0;
}

// Closes a window once it is at least 2 s old and moves FrameRate between 30 and 60. Returns the
// statistics line to log, or an empty string while the window is open or when it held fewer than
// 20 turns; such a thin window leaves Bad and Good as they were.
QString TQuarnRateRule::Check(quint64 ANow)
{
    if (ANow < WindowStart + 2000)
        return {};
    QString Line;
    if (Turns >= 20) {
        const double Avg = Sent > 0 ? double(TimeSum) / Sent : 0.0;
        const double Share = double(Blocked) / Turns;
        Line = QString::asprintf("Quarn-Out stats: aim %d fps, grab+encode %.0f ms avg, link-blocked %d%%, %d frames "
                                 "out in 2 s.",
                                 FrameRate, Avg, int(std::lround(Share * 100)), Sent);
        // Two bad windows in a row lead down to 30, two good ones up to 60. The limits lie apart
        // (13 ms against 11, 25% blocked against 5%) so that a value near one limit does not flip
        // the rate. With 60 turns, 20 of them blocked, the share is 33% and the window is bad.
        if (At60) {
            Bad = (Avg > 13 || Share > 0.25) ? Bad + 1 : 0;
            if (Bad >= 2) {
                FrameRate = 30;
                At60 = false;
                Bad = Good = 0;
                // The wait before 60 is tried again doubles with each fall, up to 30 s, so a
                // machine that cannot hold 60 tries less and less often. Staying at 60 for more
                // than 30 s brings it back to 6 s.
                RetryAt = ANow + BackOffMs;
                BackOffMs = std::min<quint64>(BackOffMs * 2, 30000);
            } else if (ANow - At60Since > 30000) {
                BackOffMs = 6000;
            }
        } else {
            Good = (Avg < 11 && Share < 0.05 && ANow >= RetryAt) ? Good + 1 : 0;
            if (Good >= 2) {
                FrameRate = 60;
                At60 = true;
                Bad = Good = 0;
                At60Since = ANow;
            }
        }
    }
    Start(ANow);
    return Line;
}

// ---- the session ----

namespace {

// Gap between tile pictures in ms, both the starting value and the lower limit that
// QuarnNextInterval shrinks towards.
int BaseTileInterval() { return QuarnLinkClass() == 0 ? 100 : 500; }

// Compresses with zlib at its fastest level, as this runs inside the capture turn. compressBound
// gives the worst-case size, so the output always fits; the buffer is then cut to the length
// really used. Empty on failure.
QByteArray Deflate(const QByteArray &AData)
{
    uLongf Len = compressBound(uLong(AData.size()));
    QByteArray Out(int(Len), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(Out.data()), &Len, reinterpret_cast<const Bytef *>(AData.constData()),
                  uLong(AData.size()), Z_BEST_SPEED) != Z_OK)
        return {};
    Out.resize(int(Len));
    return Out;
}

// The state of one served session, used by the serving thread alone; only Sender has a thread of
// its own. Out, S and Seam are references and must outlive Run.
class TServing
{
public:
    TServing(TQuarnOut &AOut, const TQuarnServed &ASession, const TQuarnServeSeam &ASeam)
        : Out(AOut), S(ASession), Seam(ASeam), Writer(ASession.Key, qdToViewer)
    {
    }
    void Run();

private:
    quint64 Now() const { return Seam.NowMs(); }
    // Seals and queues one message. Needs Sender, so nothing can be posted before Start has made
    // it. LastSent is renewed by any message, which is why Run adds an idle state message only
    // when nothing else went out.
    void Post(quint8 AType, const QByteArray &APayload)
    {
        Sender->Post(Writer.Seal(AType, APayload), AType == qvTiles || AType == qvVideo);
        LastSent = Now();
    }
    void PostState() { Post(qvState, EncodeState({Control, LastSecure, Agent != nullptr})); }
    void PostMonitors();
    // Falls back to the first monitor when Current is out of range, and to a default rectangle
    // when the list is empty.
    TDeskRect Monitor() const { return Monitors.value(Current, Monitors.value(0)); }
    void Start();
    void HandleMessage(const TQuarnMessage &AMsg);
    void VideoOrTiles(bool ACanDecode);
    void CaptureTurn();
    void Sound();
    void Clipboard();
    void DropAgent(const QString &ALine)
    {
        Out.Log(ALine);
        Agent.reset();
    }

    TQuarnOut &Out;
    const TQuarnServed &S;
    const TQuarnServeSeam &Seam;
    TQuarnWriter Writer;
    std::unique_ptr<TQuarnSender> Sender;
    bool Control = false;
    quint64 StartMs = 0;
    int StopGen = 0, ViewOnlyGen = 0;
    QList<TDeskRect> Monitors;
    int Current = 0;
    std::unique_ptr<TQuarnAgent> Agent;
    bool AgentVideo = false;
    std::unique_ptr<TQuarnCapture> Capture;
    TTileDiffer Tiles;
    std::unique_ptr<TQuarnEncoder> Encoder;
    int EncW = 0, EncH = 0, EncFps = 0, EncKbps = 0;
    std::unique_ptr<TQuarnSoundSource> SoundSource;
    // ForceFull asks the next turn for a complete picture: a key frame in H.264, a full set of
    // tiles otherwise. It starts true because a new viewer has nothing to build on.
    bool UseH264 = false, WantSound = false, WantGrey = false, ForceFull = true, LastSecure = false;
    quint64 FrameCounter = 0;
    int BaseInterval = 100, Interval = 100;
    quint64 NextDue = 0;
    int Kbps = 0;
    TQuarnRateRule Rate;
    quint32 ClipSeq = 0;
    quint64 LastSent = 0;
    quint64 ReadExpected = 1;
};

void TServing::PostMonitors()
{
    TQuarnMonitors M;
    for (const TDeskRect &R : Monitors)
        M.Monitors.append(QRect(R.Left, R.Top, R.Width(), R.Height()));
    M.Current = Current;
    Post(qvMonitors, EncodeMonitors(M));
}

void TServing::Start()
{
    StartMs = Now();
    // Stop and view-only requests are seen as a difference from these two values, so they are
    // taken once here and not refreshed during the session.
    StopGen = Out.StopGen();
    ViewOnlyGen = Out.ViewOnlyGen();
    Control = S.Control;
    QString Why;
    // The agent is optional: without it the monitors come from the seam, and Why ends up in the
    // log line below. An agent that gives no monitors is still kept for pictures and input.
    Agent = Seam.OpenAgent ? Seam.OpenAgent(Why) : nullptr;
    AgentVideo = Agent != nullptr;
    if (Agent && (!Agent->Monitors(Monitors) || Monitors.isEmpty()))
        Monitors.clear();
    if (Monitors.isEmpty())
        Monitors = Seam.Monitors();
    Out.Log(QString::asprintf("Quarn-Out: %s %s this screen (%s).", qUtf8Printable(S.Name),
                              Control ? "operates" : "watches", qUtf8Printable(S.Reason)));
    if (!Agent)
        Out.Log(QStringLiteral("Quarn-Out: without the Kelvor Service (%1) - password prompts, the lock screen and "
                               "Ctrl+Alt+Del cannot be shown or operated.")
                    .arg(Why));
    Out.QueueSession(S.Guid, S.Name, true, Control);
    Capture = Seam.MakeCapture();
    BaseInterval = Interval = BaseTileInterval();
    Rate.At60Since = StartMs;
    Rate.Start(StartMs);
    if (Seam.ClipboardSeq)
        ClipSeq = Seam.ClipboardSeq();
    S.Connection.SetReadTimeout(Seam.ReadTimeoutMs);
    // Made before the first post. The viewer gets the monitor list and then the state ahead of any
    // picture.
    Sender = std::make_unique<TQuarnSender>(S.Connection);
    PostMonitors();
    PostState();
}

// Chooses between H.264 and tiles whenever the viewer tells whether it can decode. Link class 2
// always gets tiles. Video starts at 30 fps on link class 0, from where the rate rule may climb to
// 60, and at 5 fps on class 1. Either way the next picture is a full one, since the viewer's
// decoder or tile picture starts afresh.
void TServing::VideoOrTiles(bool ACanDecode)
{
    UseH264 = ACanDecode && QuarnLinkClass() != 2 && Seam.H264Available();
    if (!UseH264)
        Encoder.reset();
    if (UseH264) {
        Rate.FrameRate = QuarnLinkClass() == 0 ? 30 : 5;
        Rate.At60 = false;
        Interval = 1000 / Rate.FrameRate;
    } else {
        BaseInterval = Interval = BaseTileInterval();
    }
    ForceFull = true;
    Tiles.Reset();
    if (UseH264)
        Out.Log(QString::asprintf("Quarn-Out: sending H.264 video to %s (hardware encoder %s).",
                                  qUtf8Printable(S.Name),
                                  Seam.HardwareEncoder && Seam.HardwareEncoder() ? "available" : "not available"));
    else if (ACanDecode)
        Out.Log(QStringLiteral("Quarn-Out: H.264 not available here - sending tiles (slow and heavy for full-screen "
                               "video)."));
    else
        Out.Log(QStringLiteral("Quarn-Out: %1 cannot decode H.264 - sending tiles (slow and heavy for full-screen "
                               "video).")
                    .arg(S.Name));
}

// Applies one message from the viewer. Input, clipboard and Ctrl+Alt+Del count only while Control
// is true, which is tested here for each message, so they stop working as soon as control is taken
// back. Unknown types are ignored.
void TServing::HandleMessage(const TQuarnMessage &AMsg)
{
    switch (AMsg.Type) {
    case qwInputs:
        if (!Control)
            return;
        if (Agent) {
            // On failure this input is lost and the agent is given up; later input goes through
            // Seam.Inject and the next turn uses local capture.
            if (!Agent->Inputs(Current, AMsg.Payload))
                Agent.reset();
            return;
        }
        if (Seam.Inject)
            Seam.Inject(AMsg.Payload, Monitor());
        return;
    case qwMonitor: {
        int Index = 0;
        if (!DecodeMonitorIndex(AMsg.Payload, Index))
            return;
        // An index outside the list keeps the current monitor, yet the viewer still gets the list
        // with the true Current and a full picture.
        if (Index >= 0 && Index < Monitors.size())
            Current = Index;
        ForceFull = true;
        Tiles.Reset();
        Encoder.reset();
        PostMonitors();
        return;
    }
    case qwRefresh:
        ForceFull = true;
        return;
    case qwClipboard: {
        QString Text;
        if (!Control || !Seam.SetClipboard || !DecodeClipboard(AMsg.Payload, Text))
            return;
        Seam.SetClipboard(Text);
        // Setting the text changes the sequence number too. Taking over the new number keeps
        // Clipboard() from sending the viewer's own text back.
        if (Seam.ClipboardSeq)
            ClipSeq = Seam.ClipboardSeq();
        return;
    }
    case qwCtrlAltDel:
        if (Control && Agent && Agent->CtrlAltDel())
            Out.Log(QStringLiteral("Quarn-Out: %1 pressed Ctrl+Alt+Del on this computer.").arg(S.Name));
        return;
    case qwCanDecodeH264:
        if (!AMsg.Payload.isEmpty())
            VideoOrTiles(AMsg.Payload.at(0) != 0);
        return;
    case qwWantSound:
        WantSound = DecodeFlag(AMsg.Payload);
        return;
    case qwWantGrey:
        WantGrey = DecodeFlag(AMsg.Payload);
        return;
    default:
        return;
    }
}

// Makes at most one picture: the agent's finished video if possible, else pixels from the agent or
// local capture that are encoded or cut into tiles here. Each step that fails falls through to the
// next within the same turn, so the viewer does not lose a picture to the switch.
void TServing::CaptureTurn()
{
    ++Rate.Turns;
    const quint64 TurnStart = Now();
    uint8_t *Pixels = nullptr;
    QByteArray AgentPixels;
    int W = 0, H = 0;
    bool Changed = true, FromAgent = false, Sent = false, Secure = LastSecure;
    quint64 GrabEncode = 0;
    QByteArray AgentVideoBytes;
    // Besides forced ones, a key frame comes every 10 x FrameRate turns: each 300th at 30 fps,
    // about every ten seconds.
    bool Key = ForceFull || (UseH264 && FrameCounter % (10 * quint64(Rate.FrameRate)) == 0);
    const TDeskRect Mon = Monitor();
    if (UseH264)
        Kbps = PickBitrateKbps(Mon.Width(), Mon.Height(), Rate.FrameRate);

    if (UseH264 && Agent && AgentVideo) {
        if (Agent->Video(Current, Rate.FrameRate, Kbps, Key, WantGrey, Secure, W, H, AgentVideoBytes)) {
            FromAgent = true;
        } else if (Agent->Connected()) {
            // The agent is still there and only cannot encode, so it is kept for plain pixels and
            // input, and video is not asked of it again in this session.
            AgentVideo = false;
            Out.Log(QStringLiteral("Quarn-Out: the Kelvor Service's helper cannot make video here - Kelvor does it."));
        } else {
            DropAgent(QStringLiteral(
                "Quarn-Out: the Kelvor Service's helper stopped - Kelvor shows the screen itself from now on."));
        }
    }
    if (!FromAgent) {
        if (Agent) {
            // The size is checked in 64 bits before the pixels are used, because the encoder and
            // the tile code read W x H x 4 bytes: 8,294,400 for 1920 x 1080. Pixels points into
            // AgentPixels, which therefore lives until the turn ends.
            if (Agent->Capture(Current, Secure, W, H, AgentPixels) && W >= 1 && H >= 1 &&
                qint64(AgentPixels.size()) >= qint64(W) * H * 4)
                Pixels = reinterpret_cast<uint8_t *>(AgentPixels.data());  // our own copy
            else
                DropAgent(QStringLiteral(
                    "Quarn-Out: the Kelvor Service's helper stopped - Kelvor shows the screen itself from now on."));
        }
        if (!Agent && Capture) {
            const bool Ok = Capture->Capture(Mon, Changed);
            // A failed local capture is reported to the viewer as a secure screen, and no picture
            // is sent for this turn.
            Secure = !Ok || (Seam.IsSecure && Seam.IsSecure());
            if (Ok) {
                Pixels = Capture->Bits();
                W = Capture->Width();
                H = Capture->Height();
            }
        }
    }
    if (Secure != LastSecure) {
        LastSecure = Secure;
        PostState();
    }
    if (WantGrey && Pixels && !FromAgent) {
        GreyBgra(Pixels, W * H);
        if (Capture && Pixels == Capture->Bits())
            Capture->BitsWritten();  // its next picture in colour again
    }

    if (FromAgent) {
        if (!AgentVideoBytes.isEmpty()) {
            GrabEncode = Now() - TurnStart;
            Post(qvVideo, EncodeVideo({quint32(W), quint32(H), Key, AgentVideoBytes}));
            Sent = true;
        }
    } else if (Pixels && W > 0 && H > 0) {
        if (UseH264) {
            try {
                // The encoder is bound to size, frame rate and bitrate, so a change in one of them
                // needs a new one. The old one goes first, and the new one must begin with a key
                // frame, even if the screen has not changed.
                if (!Encoder || EncW != W || EncH != H || EncFps != Rate.FrameRate || EncKbps != Kbps) {
                    Encoder.reset();
                    Encoder = Seam.MakeEncoder(W, H, Rate.FrameRate, Kbps);
                    EncW = W;
                    EncH = H;
                    EncFps = Rate.FrameRate;
                    EncKbps = Kbps;
                    Key = true;
                }
                if (Changed || Key) {
                    const QByteArray Unit = Encoder->Encode(Pixels, W * 4, Key);
                    if (!Unit.isEmpty()) {
                        GrabEncode = Now() - TurnStart;
                        Post(qvVideo, EncodeVideo({quint32(W), quint32(H), Key, Unit}));
                        Sent = true;
                    }
                }
            } catch (const std::exception &E) {
                // The tile branch below sees UseH264 false and sends this same picture in full.
                Encoder.reset();
                UseH264 = false;
                BaseInterval = Interval = BaseTileInterval();
                ForceFull = true;
                Tiles.Reset();
                Out.Log(QStringLiteral("Quarn-Out: H.264 not available here (%1) - tiles instead.")
                            .arg(QString::fromUtf8(E.what())));
            }
        }
        if (!UseH264) {
            const QByteArray Payload = Tiles.Diff(Pixels, W, H, ForceFull);
            if (!Payload.isEmpty()) {
                const QByteArray Packed = Deflate(Payload);
                GrabEncode = Now() - TurnStart;
                Post(qvTiles, Packed);
                Sent = true;
            }
        }
    }

    ForceFull = false;
    ++FrameCounter;
    const quint64 TurnTime = Now() - TurnStart;
    // Only pictures that were sent enter the average; turns on a still screen would make the
    // machine look faster than it is.
    if (Sent) {
        ++Rate.Sent;
        Rate.TimeSum += GrabEncode;
    }
    Interval = QuarnNextInterval(UseH264, Rate.FrameRate, TurnTime, BaseInterval, Interval);
    // Counted from the start of the turn, so the work is part of the gap: with a 33 ms interval
    // and a 12 ms turn, 21 ms remain. A turn longer than the interval makes the next picture due
    // at once.
    NextDue = TurnStart + quint64(Interval);
}

// Sound runs only while the viewer wants it and the operator's switch allows it; when either ends,
// the source is released at once.
void TServing::Sound()
{
    const bool Share = WantSound && Out.ShareAudio();
    if (Share && !SoundSource) {
        try {
            SoundSource = Seam.MakeSound();
            Out.Log(QStringLiteral("Quarn-Out: sharing this computer's sound with %1.").arg(S.Name));
        } catch (const std::exception &E) {
            // Without this, each pass of the loop would try again and log the failure; now a new
            // attempt needs a new request from the viewer.
            WantSound = false;
            Out.Log(QStringLiteral("Quarn-Out: this computer's sound cannot be shared (%1).")
                        .arg(QString::fromUtf8(E.what())));
        }
    }
    if (!Share) {
        SoundSource.reset();
        return;
    }
    if (SoundSource)
        for (const QByteArray &Packet : SoundSource->Poll())
            Post(qvSound, Packet);
}

// Sends this computer's clipboard text after a change, only to a viewer who has control.
void TServing::Clipboard()
{
    if (!Control || !Seam.ClipboardSeq || !Seam.GetClipboard)
        return;
    const quint32 Seq = Seam.ClipboardSeq();
    if (Seq == ClipSeq)
        return;
    // Noted before the text is read, so content that is empty, too long or not text is looked at
    // once and not on each pass.
    ClipSeq = Seq;
    QString Text;
    if (Seam.GetClipboard(Text) && !Text.isEmpty() && Text.size() <= QuarnClipboardMaxChars)
        Post(qvClipboard, EncodeClipboard(Text));
}

// The whole session from start to clean-up, returning when it is over. Exceptions from Start or
// the loop end up in the handler below, so the clean-up runs for them too; Sender may then still
// be null.
void TServing::Run()
{
    try {
        Start();
        while (!Out.Closing() && Out.StopGen() == StopGen && !Sender->Broke()) {
            // 1. Wait for input, never past the next due picture and never more than 10 ms.
            if (!S.Connection.HasBuffered()) {
                const quint64 T = Now();
                const int Wait = NextDue > T ? int(std::min<quint64>(NextDue - T, 10)) : 0;
                S.Connection.WaitReadable(Wait);
            }
            // 2. Every message that is there now; a closed connection raises here.
            while (S.Connection.HasBuffered() || S.Connection.WaitReadable(0))
                HandleMessage(ReadMessage(S.Connection, S.Key, qdToWatched, ReadExpected));
            // 3. View only.
            if (Control && Out.ViewOnlyGen() != ViewOnlyGen) {
                // Nothing sets Control back to true, so for this session the change is final and
                // ViewOnlyGen needs no update.
                Control = false;
                PostState();
                Out.Log(QStringLiteral("Quarn-Out: control taken back from %1 - view only now.").arg(S.Name));
                Out.QueueSession(S.Guid, S.Name, true, false);
            }
            // 4. Pacing: a due picture waits while the link still holds two.
            const quint64 T = Now();
            if (T >= NextDue) {
                if (Sender->Queued() >= 2) {
                    // A blocked attempt counts as a turn and is repeated 5 ms later, so a 50 ms
                    // hold-up adds about ten blocked turns to the share that TQuarnRateRule
                    // judges.
                    ++Rate.Turns;
                    ++Rate.Blocked;
                    NextDue = T + 5;
                } else {
                    CaptureTurn();
                }
            }
            // 5. 30/60.
            if (UseH264 && QuarnLinkClass() == 0) {
                const QString Line = Rate.Check(Now());
                if (!Line.isEmpty())
                    Out.Log(Line);
            }
            Sound();
            Clipboard();
            // An idle session stays up: the viewer hears from us at least every few seconds.
            if (Now() - LastSent >= quint64(Seam.IdleStateMs))
                PostState();
        }
    } catch (const std::exception &) {
        // A failed read, a bad frame or any other fault ends the session like a stop.
    }
    // Ended from here: the viewer is told why before the connection closes.
    if (Sender && !Sender->Broke() && (Out.Closing() || Out.StopGen() != StopGen)) {
        try {
            Post(qvEnded, QByteArray(1, char(Out.Closing() ? qeClosing : qeEndPressed)));
            // Needed before Sender goes, because its destructor aborts the connection and drops
            // what is still queued.
            Sender->Drain(EndedDrainMs);
        } catch (const std::exception &) {
        }
    }
    // First of all, since the writer thread uses the connection: after this it has been joined and
    // Close runs alone.
    Sender.reset();
    Encoder.reset();
    Capture.reset();
    SoundSource.reset();
    Agent.reset();
    try {
        S.Connection.Close();
    } catch (...) {
    }
    const quint64 Minutes = (Now() - StartMs) / 60000;
    Out.Log(QString::asprintf("Quarn-Out: %s stopped %s this screen (%d min).", qUtf8Printable(S.Name),
                              Control ? "operating" : "watching", int(Minutes)));
    // Before the end notice is queued, so that a handler asking Serving() no longer counts this
    // session.
    if (S.LeaveServing)
        S.LeaveServing();
    Out.QueueSession(S.Guid, S.Name, false, false);
}

// ---- this computer's parts ----

class TLocalCapture : public TQuarnCapture
{
public:
    bool Capture(const TDeskRect &ARect, bool &AChanged) override { return FCap.Capture(ARect, AChanged); }
    int Width() const override { return FCap.Width(); }
    int Height() const override { return FCap.Height(); }
    uint8_t *Bits() override { return FCap.Bits(); }
    void BitsWritten() override { FCap.BitsWritten(); }

private:
    TDeskCapture FCap;
};

class TLocalEncoder : public TQuarnEncoder
{
public:
    TLocalEncoder(int AW, int AH, int AFps, int AKbps) : FEnc(AW, AH, AFps, AKbps) {}
    QByteArray Encode(const uint8_t *ABgra, int AStride, bool AForceKey) override
    {
        return FEnc.Encode(ABgra, AStride, AForceKey);
    }

private:
    TH264Encoder FEnc;
};

// Fits the desk agent's client to TQuarnAgent. False from its calls makes TServing give up video
// or the whole agent.
class TAgentAdapter : public TQuarnAgent
{
public:
    bool Connect(const QString &APath) { return FClient.Connect(APath); }
    bool Connected() const override { return FClient.Connected(); }
    bool Monitors(QList<TDeskRect> &AList) override
    {
        AList = FClient.Monitors();
        // The list itself carries no error, so the connection's state tells whether it can be
        // believed; Start handles an empty list separately.
        return FClient.Connected();
    }
    bool Video(int AMonitor, int AFps, int AKbps, bool AKey, bool AGrey, bool &ASecure, int &AW, int &AH,
               QByteArray &AData) override
    {
        return FClient.Video(AMonitor, AFps, AKbps, AKey, AGrey, ASecure, AW, AH, AData);
    }
    bool Capture(int AMonitor, bool &ASecure, int &AW, int &AH, QByteArray &ABgra) override
    {
        return FClient.Capture(AMonitor, ASecure, AW, AH, ABgra);
    }
    bool Inputs(int AMonitor, const QByteArray &AWire) override
    {
        const QList<TRemoteInput> Inputs = DecodeInputs(AWire, 0);
        return Inputs.isEmpty() || FClient.Inject(AMonitor, Inputs);  // a bad list is ignored
    }
    bool CtrlAltDel() override { return FClient.SecureAttention(); }

private:
    TDeskAgentClient FClient;
};

class TLocalSound : public TQuarnSoundSource
{
public:
    QList<QByteArray> Poll() override { return FCap.Poll(); }

private:
    TLoopbackCapture FCap;
};

}  // namespace

// The real parts of this computer behind the seam; another set of functions can stand in for them
// without changing TServing.
TQuarnServeSeam TQuarnServeSeam::System()
{
    TQuarnServeSeam Seam;
    Seam.NowMs = [] {
        // One monotonic timer for the process, started by the first call, so changes of the wall
        // clock do not disturb pacing or timeouts.
        static QElapsedTimer Timer = [] {
            QElapsedTimer T;
            T.start();
            return T;
        }();
        return quint64(Timer.elapsed());
    };
    Seam.OpenAgent = [](QString &AWhy) -> std::unique_ptr<TQuarnAgent> {
        QString Path;
        if (!SvcDeskAgent(Path, AWhy))
            return nullptr;
        auto Agent = std::make_unique<TAgentAdapter>();
        if (Agent->Connect(Path))
            return Agent;
        AWhy = QStringLiteral("its helper did not answer");
        return nullptr;
    };
    Seam.Monitors = [] { return ListMonitors(); };
    Seam.IsSecure = [] { return IsSecureDesktop(); };
    Seam.MakeCapture = [] { return std::unique_ptr<TQuarnCapture>(new TLocalCapture); };
    Seam.Inject = [](const QByteArray &AWire, const TDeskRect &AMonitor) {
        InjectInputs(DecodeInputs(AWire, 0), AMonitor);
    };
    Seam.H264Available = [] { return MediaFoundationAvailable(); };
    Seam.HardwareEncoder = [] { return false; };
    Seam.MakeEncoder = [](int AW, int AH, int AFps, int AKbps) {
        return std::unique_ptr<TQuarnEncoder>(new TLocalEncoder(AW, AH, AFps, AKbps));
    };
    Seam.MakeSound = [] { return std::unique_ptr<TQuarnSoundSource>(new TLocalSound); };
    return Seam;
}

// Blocks the calling thread until the session is over. ASession and ASeam are kept by reference
// and must stay valid until it returns.
void ServeQuarnSession(TQuarnOut &AOut, const TQuarnServed &ASession, const TQuarnServeSeam &ASeam)
{
    TServing(AOut, ASession, ASeam).Run();
}
