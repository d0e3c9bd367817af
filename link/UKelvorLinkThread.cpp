/*
 * Serves one local client at a time on a thread of its own and passes what it learns to the
 * owner's thread. Execute opens the socket, accepts a client, checks whose account it runs under
 * and stays in ServeClient until that connection ends. There incoming messages go through
 * HandleMessage and HandlePost, while FlushOutbox writes what Send queued from outside. The
 * threads meet in FOutbox, guarded by FLock, in two events and in two atomic flags. Approval
 * arrives as a flag on a queued message, so posts are refused until that message has been written.
 */
#include "link/UKelvorLinkThread.h"

#include "net/UJson.h"

#include <QLocale>
#include <QMetaObject>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <unistd.h>

namespace {

// HandlePost recognises the rate refusal by comparing with this same text, so both places must use
// the constant.
const char *const TooFastWhy = "too many posts (at most 20 a second)";

// Blanks and controls (everything up to U+0020) off both ends.
QString TrimLow(const QString &AText)
{
    // For TAB, blank, "hi", blank, LF the loops stop at B = 2 and E = 4, which leaves "hi". A text
    // of nothing but blanks ends with B = E and gives an empty string.
    int B = 0, E = AText.size();
    while (B < E && AText.at(B).unicode() <= 0x20)
        ++B;
    while (E > B && AText.at(E - 1).unicode() <= 0x20)
        --E;
    return AText.mid(B, E - B);
}

// Only A-Z are lowered, so no other letter can turn into one of the protocol's words.
QString AsciiLower(QString AText)
{
    for (QChar &C : AText)
        if (C.unicode() >= 'A' && C.unicode() <= 'Z')
            C = QChar(C.unicode() + 32);
    return AText;
}

// A plain decimal integer (optional sign, digits only) in range; 0 otherwise.
qint64 PlainInt64(const QString &AText)
{
    // Twenty digits can still exceed 64 bits; toLongLong then fails and the result is 0, the same
    // as for "156.8" or "1e6". Callers cannot tell a bad number from a real 0.
    static const QRegularExpression Plain(QStringLiteral("^[+-]?[0-9]{1,20}$"));
    if (!Plain.match(AText).hasMatch())
        return 0;
    bool Ok = false;
    const qint64 Value = AText.toLongLong(&Ok, 10);
    return Ok ? Value : 0;
}

// A decimal number with a point (an exponent allowed), whatever the locale.
bool PlainDouble(const QString &AText, double &AValue)
{
    // The pattern lets "5." and ".5" through but keeps out words such as "nan" and "inf"; a value
    // too large for a double, such as 1e999, fails at the end. AValue counts only when the result
    // is true.
    static const QRegularExpression Plain(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString Text = TrimLow(AText);
    if (Text.size() > 64 || !Plain.match(Text).hasMatch())
        return false;
    bool Ok = false;
    AValue = QLocale::c().toDouble(Text, &Ok);
    return Ok && std::isfinite(AValue);
}

QByteArray Compact(const TJsonValue &AValue)
{
    return WriteJson(AValue).toUtf8();
}

QByteArray AckMessage(bool AOk, const QString &AWhy)
{
    TJsonValue Ack = TJsonValue::Object();
    Ack.Add("t", TJsonValue::String("ack"));
    Ack.Add("ok", TJsonValue::Bool(AOk));
    if (!AOk)
        Ack.Add("why", TJsonValue::String(AWhy));
    return Compact(Ack);
}

}  // namespace

// --- parsing and checks --------------------------------------------------------------------

QString CleanLinkText(const QString &AText)
{
    QString Text = AText;
    for (QChar &C : Text) {
        const ushort U = C.unicode();
        if (U < 0x20 && U != '\t' && U != '\n' && U != '\r')
            C = QLatin1Char(' ');
    }
    return TrimLow(Text);
}

QString JsonValueText(const TJsonValue &AObject, const QString &AKey)
{
    const TJsonValue *Value = AObject.Find(AKey);
    return Value ? Value->Text() : QString();
}

// Refuses nothing itself: bad or missing values become 0, empty or an unset Has flag, and
// LinkPostProblem decides afterwards whether the post can stand without them.
TLinkPost ParseLinkPost(const TJsonValue &AMsg)
{
    TLinkPost Post;
    Post.Kind = AsciiLower(TrimLow(JsonValueText(AMsg, "kind")));
    Post.Text = CleanLinkText(JsonValueText(AMsg, "text"));
    Post.FreqHz = PlainInt64(TrimLow(JsonValueText(AMsg, "freq")));
    Post.TimeMs = PlainInt64(TrimLow(JsonValueText(AMsg, "ms")));
    Post.BwHz = PlainInt64(TrimLow(JsonValueText(AMsg, "bw")));
    if (Post.Kind != QLatin1String("position"))
        return Post;

    Post.ContactId = CleanLinkText(JsonValueText(AMsg, "id")).left(64);
    const QString Ck = AsciiLower(TrimLow(JsonValueText(AMsg, "ck")));
    Post.ContactKind = (Ck == "ship" || Ck == "aircraft" || Ck == "aprs" || Ck == "fixed") ? Ck : QStringLiteral("other");
    Post.ContactName = CleanLinkText(JsonValueText(AMsg, "name")).left(64);
    double Lat, Lon, V;
    // Latitude and longitude count only as a pair. A latitude of 91 leaves HasPos false, and the
    // whole position is refused later, whereas a bad course, speed or altitude is merely left out.
    if (PlainDouble(JsonValueText(AMsg, "lat"), Lat) && PlainDouble(JsonValueText(AMsg, "lon"), Lon)
        && std::fabs(Lat) <= 90 && std::fabs(Lon) <= 180) {
        Post.HasPos = true;
        Post.Lat = Lat;
        Post.Lon = Lon;
    }
    if (PlainDouble(JsonValueText(AMsg, "cog"), V) && V >= 0 && V <= 360) {
        Post.HasCourse = true;
        Post.Course = V;
    }
    if (PlainDouble(JsonValueText(AMsg, "sog"), V) && V >= 0 && V < 5000) {
        Post.HasSpeed = true;
        Post.SpeedKn = V;
    }
    if (PlainDouble(JsonValueText(AMsg, "alt"), V) && V > -2000 && V < 200000) {
        Post.HasAlt = true;
        Post.AltFt = V;
    }
    const qint64 Ttl = PlainInt64(TrimLow(JsonValueText(AMsg, "ttl")));
    // The range is checked before narrowing, so 3000000000 becomes 0 and does not wrap into a
    // negative number.
    Post.TtlSec = (Ttl >= INT32_MIN && Ttl <= INT32_MAX) ? qint32(Ttl) : 0;
    Post.Simulated = TrimLow(JsonValueText(AMsg, "sim")) == QLatin1String("1");
    return Post;
}

// The order decides which reason the client sees: an unapproved program gets the same answer
// whatever it posted. A position must pass the text checks as well, so it needs a text besides id,
// lat and lon.
QString LinkPostProblem(const TLinkPost &APost, bool AApproved, int APostsInWindow, int APostsPerWindow)
{
    if (!AApproved)
        return QStringLiteral("not approved by the Kelvor operator");
    if (APostsInWindow > APostsPerWindow)
        return QString::fromLatin1(TooFastWhy);
    const QString &K = APost.Kind;
    if (K != "transcript" && K != "finding" && K != "text" && K != "dfsuggest" && K != "position")
        return QStringLiteral("unknown kind");
    if (K == "dfsuggest" && APost.FreqHz <= 0)
        return QStringLiteral("a DF suggestion needs a frequency");
    if (K == "position" && (!APost.HasPos || APost.ContactId.isEmpty()))
        return QStringLiteral("a position needs id, lat and lon");
    if (APost.Text.isEmpty())
        return QStringLiteral("empty text");
    if (APost.Text.size() > 4000)
        return QStringLiteral("text longer than 4000 characters");
    return QString();
}

QString KelvorLinkSocketPath(QString &AWhy)
{
    const QString Dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (Dir.isEmpty()) {
        AWhy = QStringLiteral("XDG_RUNTIME_DIR is not set");
        return QString();
    }
    if (!Dir.startsWith('/')) {
        AWhy = QStringLiteral("XDG_RUNTIME_DIR is not an absolute path");
        return QString();
    }
    return Dir + "/KelvorLink-" + QString::number(getuid());
}

// --- the thread ----------------------------------------------------------------------------

TKelvorLinkThread::TKelvorLinkThread(QObject *AContext, TKelvorLinkEvents AEvents, const QString &ASocketPath,
                                     TKelvorLinkTimings ATimings, const QString &AWhyNoPath)
    : FContext(AContext), FEvents(std::move(AEvents)), FPath(ASocketPath), FWhyNoPath(AWhyNoPath),
      FTimings(std::move(ATimings))
{
    // Started in the body, when every member is already initialised, because Execute uses them at
    // once.
    FThread = std::thread([this] { Execute(); });
}

TKelvorLinkThread::~TKelvorLinkThread()
{
    Stop();
    Wait();
}

void TKelvorLinkThread::Send(int AConnId, const QString &AJson, bool AApprove, bool ACloseAfter)
{
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FOutbox.push_back(TLinkOutItem{AConnId, AJson.toUtf8(), AApprove, ACloseAfter});
    }
    // Set after the item is in the list, so the woken thread finds it there.
    FWakeEvent.Set();
}

void TKelvorLinkThread::Stop()
{
    // The flag comes before the event: a wait ended by the event returns to a loop that must
    // already see it.
    FStopping = true;
    FStopEvent.Set();
}

void TKelvorLinkThread::Wait()
{
    if (FThread.joinable())
        FThread.join();
}

quint64 TKelvorLinkThread::Now() const
{
    if (FTimings.Tick)
        return FTimings.Tick();
    return quint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

void TKelvorLinkThread::Queue(std::function<void()> ACall)
{
    if (FContext)
        QMetaObject::invokeMethod(FContext, std::move(ACall), Qt::QueuedConnection);
}

void TKelvorLinkThread::Log(const QString &S)
{
    // The callback is copied into the queued call, which may run after this object is gone.
    if (auto F = FEvents.OnLog)
        Queue([F, S] { F(S); });
}

void TKelvorLinkThread::Execute()
{
    if (FPath.isEmpty()) {
        Log("Kelvor link: not started - " + FWhyNoPath + ".");
        FFinished = true;
        return;
    }
    try {
        TLocalServer Server;
        bool Failing = false;
        const uid_t Own = getuid();
        while (!FStopping) {
            if (!Server.IsListening()) {
                QString Why;
                const TLocalListenResult R = Server.Listen(FPath, Why);
                if (R == lsFailed) {
                    Log("Kelvor link: not started - " + Why + ".");
                    break;
                }
                if (R == lsHeld) {
                    // Logged once per outage, not at each retry. The wait below listens to the
                    // stop event alone, so Stop does not have to sit out the 30 seconds.
                    if (!Failing)
                        Log(QString("Kelvor link: the pipe %1 could not be opened (error %2); trying again every 30 s.")
                                .arg(FPath)
                                .arg(EADDRINUSE));
                    Failing = true;
                    LocalWaitReadable({FStopEvent.Fd()}, FTimings.RetryMs);
                    continue;
                }
                if (Failing)
                    Log("Kelvor link: the pipe is open now.");
                Failing = false;
            }
            if (LocalWaitReadable({FStopEvent.Fd(), Server.Fd()}, -1) != 1)
                continue;  // the stop (checked by the loop)
            std::unique_ptr<TLocalSocket> Sock = Server.Accept();
            if (!Sock) {
                LocalWaitReadable({FStopEvent.Fd()}, FTimings.AcceptPauseMs);
                continue;
            }
            const TLocalPeer Peer = FTimings.PeerOf ? FTimings.PeerOf(*Sock) : Sock->Peer();
            // Only the operator's own account and the system may talk to the link.
            if (!Peer.Known || (Peer.Uid != Own && Peer.Uid != 0)) {
                Log(QString("SECURITY: Kelvor link: a program of another account (user %1, process %2) was "
                            "disconnected.")
                        .arg(Peer.Known ? QString::number(Peer.Uid) : QStringLiteral("unknown"))
                        .arg(Peer.Pid));
                continue;
            }
            // Numbers are not reused, so an answer queued for an earlier client can be told from
            // one for this client. The approval and the post counters start afresh, since they
            // belong to the connection.
            const int Id = ++FConnSeq;
            FApproved = false;
            FPostWindowStart = 0;
            FPostsInWindow = 0;
            FTooFastSaid = false;
            if (auto F = FEvents.OnConnected)
                Queue([F, Id, Peer] { F(Id, Peer.Pid, Peer.ProgramFile, Peer.StartTime); });
            ServeClient(*Sock, Id);
            Sock.reset();
            if (auto F = FEvents.OnGone)
                Queue([F, Id] { F(Id); });
        }
    } catch (const std::exception &E) {
        Log(QString("Kelvor link: stopped after an error - ") + QString::fromLocal8Bit(E.what()));
    }
    FFinished = true;
}

// Each wait lasts at most SliceMs, so that silence is noticed: with the defaults a quiet client is
// dropped between 60 and about 61 seconds after its last message. Index 0 is the stop, 1 the
// client, 2 the outbox and -1 a wait that ran out.
void TKelvorLinkThread::ServeClient(TLocalSocket &ASock, int AId)
{
    quint64 LastHeard = Now();
    bool Closing = false;
    QByteArray Message;
    while (!FStopping && !Closing) {
        const int Which = LocalWaitReadable({FStopEvent.Fd(), ASock.Fd(), FWakeEvent.Fd()}, FTimings.SliceMs);
        if (Which == 0)
            break;
        if (Which == 1) {
            const qint64 Size = ASock.PendingSize();
            if (Size == -2)
                break;  // the client closed its end
            if (Size >= 0) {
                LastHeard = Now();
                if (Size > FTimings.MaxMessageBytes) {
                    Log("Kelvor link: a message over 64 KB was refused; the program is disconnected.");
                    break;
                }
                bool WouldBlock = false;
                if (!ASock.Receive(Message, FTimings.MaxMessageBytes, &WouldBlock) && !WouldBlock)
                    break;
                if (!Message.isEmpty() && !HandleMessage(ASock, AId, Message))
                    Closing = true;
            }
        }
        // Queued answers also while the client keeps sending.
        if (!Closing && (Which == 2 || FWakeEvent.IsSet())) {
            // Reset before the outbox is emptied: a Send that comes in between sets the event
            // again and costs at most one needless flush. The other way round its wake-up could be
            // lost.
            FWakeEvent.Reset();
            if (!FlushOutbox(ASock, AId))
                Closing = true;
        }
        if (Which == -1 && Now() - LastHeard > quint64(FTimings.SilenceMs)) {
            Log("Kelvor link: nothing heard from the program for 60 s; disconnected.");
            break;
        }
    }
    // After a closing message the client gets a moment to read it and close its end first.
    if (Closing && !FStopping)
        LocalWaitReadable({FStopEvent.Fd(), ASock.Fd()}, FTimings.DrainMs);
}

bool TKelvorLinkThread::FlushOutbox(TLocalSocket &ASock, int AId)
{
    std::vector<TLinkOutItem> Items;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // The list is swapped out under the lock and written without it, so a slow client does not
        // hold up Send.
        Items.swap(FOutbox);
    }
    for (const TLinkOutItem &Item : Items) {
        if (Item.ConnId != AId)
            continue;  // meant for a connection that has ended
        if (!WriteMessage(ASock, Item.Data))
            return false;
        // Only after the message has gone out, so the client can learn of its approval before any
        // of its posts is accepted.
        if (Item.Approve)
            FApproved = true;
        if (Item.CloseAfter)
            return false;
    }
    return true;
}

bool TKelvorLinkThread::WriteMessage(TLocalSocket &ASock, const QByteArray &AData)
{
    return ASock.Send(AData, FTimings.WriteMs, &FStopEvent);
}

// False ends the connection, and here that comes only from a failed write; odd or unknown messages
// keep it open. A hello gets no answer from this thread: any reply comes from the owner through
// Send.
bool TKelvorLinkThread::HandleMessage(TLocalSocket &ASock, int AId, const QByteArray &AData)
{
    TJsonValue Msg;
    if (!ReadJson(QString::fromUtf8(AData), Msg) || !Msg.IsObject()) {
        if (!FOddSaid)
            Log("Kelvor link: a message that is not JSON was ignored.");
        FOddSaid = true;
        return true;
    }
    const QString T = JsonValueText(Msg, "t");
    if (T == QLatin1String("ping")) {
        TJsonValue Pong = TJsonValue::Object();
        Pong.Add("t", TJsonValue::String("pong"));
        return WriteMessage(ASock, Compact(Pong));
    }
    if (T == QLatin1String("hello")) {
        if (auto F = FEvents.OnHello)
            Queue([F, AId, App = JsonValueText(Msg, "app"), Ver = JsonValueText(Msg, "ver"),
                   Name = JsonValueText(Msg, "name"), Token = JsonValueText(Msg, "token")] {
                F(AId, App, Ver, Name, Token);
            });
        return true;
    }
    if (T == QLatin1String("post"))
        return HandlePost(ASock, AId, Msg);
    return true;  // anything else goes unanswered
}

bool TKelvorLinkThread::HandlePost(TLocalSocket &ASock, int AId, const TJsonValue &AMsg)
{
    const quint64 T = Now();
    // The window is opened by a post and not by the clock. If one opens it at 5000 ms, the posts
    // up to 5999 ms share its limit of 20; the 21st is refused, and a post at 6000 ms starts at 1
    // again.
    if (T - FPostWindowStart >= quint64(FTimings.PostWindowMs)) {
        FPostWindowStart = T;
        FPostsInWindow = 0;
    }
    ++FPostsInWindow;  // refused posts count too
    const TLinkPost Post = ParseLinkPost(AMsg);
    const QString Why = LinkPostProblem(Post, FApproved, FPostsInWindow, FTimings.PostsPerWindow);
    if (Why == QLatin1String(TooFastWhy) && !FTooFastSaid) {
        FTooFastSaid = true;
        Log("Kelvor link: Sonvaro posts faster than 20 a second; the extra posts are refused.");
    }
    if (!Why.isEmpty())
        return WriteMessage(ASock, AckMessage(false, Why));
    // The owner's call is queued before the ack is written, so the post is delivered even when the
    // write fails and the connection closes.
    if (auto F = FEvents.OnPost)
        Queue([F, AId, Post] { F(AId, Post); });
    return WriteMessage(ASock, AckMessage(true, QString()));
}
