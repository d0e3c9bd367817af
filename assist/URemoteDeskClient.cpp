/*
 * Packs each desktop request as one letter plus big-endian fields, exchanges it with the agent
 * over a local socket and unpacks the reply. Connect has to succeed first, because every request
 * goes through Transact, which returns false without a socket. The parse functions keep no state
 * and check lengths before they copy. A failed exchange drops the socket, and nothing here
 * reconnects by itself, so the caller must. The clipboard functions at the end share nothing with
 * the client; they hop to the GUI thread.
 */
#include "assist/URemoteDeskClient.h"

#include "platform/localsocket.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QSemaphore>
#include <QThread>

#include <chrono>
#include <unistd.h>

namespace {

// Steady clock, so setting the system time cannot stretch or cut an exchange deadline.
qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SideInRange(qint32 AValue)
{
    return AValue >= 1 && AValue <= TDeskAgentClient::KMaxSide;
}

}  // namespace

// --- reply parsing ---------------------------------------------------------------------

QList<TDeskRect> ParseAgentMonitors(const QByteArray &AReply)
{
    QList<TDeskRect> Result;
    if (AReply.size() < 4)
        return Result;
    const qint64 Count = qint32(ReadU32BE(AReply, 0));
    // Count is held in 64 bits so the product cannot overflow. Two monitors need 4 + 32 = 36
    // bytes; a 35-byte reply gives an empty list, while extra bytes at the end are ignored.
    if (Count < 0 || 4 + 16 * Count > AReply.size())
        return Result;
    for (qint64 I = 0; I < Count; ++I) {
        const int At = int(4 + 16 * I);
        TDeskRect R;
        R.Left = qint32(ReadU32BE(AReply, At));
        R.Top = qint32(ReadU32BE(AReply, At + 4));
        R.Right = qint32(ReadU32BE(AReply, At + 8));
        R.Bottom = qint32(ReadU32BE(AReply, At + 12));
        Result.append(R);
    }
    return Result;
}

// Layout: secure flag at 0, success flag at 1, width at 2, height at 6, pixels from 10. The secure
// flag and sizes are set even when the result is false, and ABgra keeps its old content if a check
// fails.
bool ParseAgentPicture(const QByteArray &AReply, bool &ASecure, qint32 &AW, qint32 &AH,
                       QByteArray &ABgra)
{
    ASecure = false;
    AW = 0;
    AH = 0;
    if (AReply.size() < 10)
        return false;
    ASecure = AReply[0] != 0;
    AW = qint32(ReadU32BE(AReply, 2));
    AH = qint32(ReadU32BE(AReply, 6));
    if (!SideInRange(AW) || !SideInRange(AH))
        return false;
    // A 1920 x 1080 picture takes 8294400 bytes, so the reply must hold at least 8294410.
    const qint64 Bytes = qint64(AW) * AH * 4;
    if (AReply.size() < 10 + Bytes)
        return false;
    ABgra = AReply.mid(10, Bytes);
    return AReply[1] != 0;
}

bool ParseAgentVideo(const QByteArray &AReply, bool &ASecure, qint32 &AW, qint32 &AH,
                     QByteArray &AData)
{
    AData.clear();
    ASecure = false;
    AW = 0;
    AH = 0;
    if (AReply.size() <= 10)
        return false;
    ASecure = AReply[0] != 0;
    AW = qint32(ReadU32BE(AReply, 2));
    AH = qint32(ReadU32BE(AReply, 6));
    // A reply of exactly 11 bytes has a header and no data; it can still return true with AData
    // empty.
    if (AReply.size() > 11)
        AData = AReply.mid(11);  // the key-frame byte at 10 is not passed on
    return AReply[1] != 0 && SideInRange(AW) && SideInRange(AH);
}

// --- TDeskAgentClient ------------------------------------------------------------------

TDeskAgentClient::TDeskAgentClient()
{
    const QString Self = LocalProcessProgramFile(getpid());
    FServerProgram = QFileInfo(Self).absolutePath() + "/kelvor-service";
}

TDeskAgentClient::~TDeskAgentClient() = default;

void TDeskAgentClient::SetServerProgram(const QString &AProgramFile)
{
    FServerProgram = AProgramFile;
}

void TDeskAgentClient::Close()
{
    FPipe.reset();
}

bool TDeskAgentClient::Connected() const
{
    return FPipe != nullptr;
}

bool TDeskAgentClient::Connect(const QString &APipeName)
{
    Close();
    // The peer's program path is compared as an exact string, so symlinks are resolved first.
    // canonicalFilePath is empty for a file that does not exist, hence the fallback.
    QString Canonical = QFileInfo(FServerProgram).canonicalFilePath();
    if (Canonical.isEmpty())
        Canonical = FServerProgram;
    for (int Attempt = 0; Attempt < KConnectWaits; ++Attempt) {
        QString Why;
        std::unique_ptr<TLocalSocket> Sock =
            TLocalSocket::Connect(APipeName, Why, lkStream, KConnectWaitMs);
        if (!Sock)
            continue;
        // The agent is checked before a byte goes to it: input may carry what is typed.
        const TLocalPeer Peer = Sock->Peer();
        // A peer that fails the check ends Connect at once; only a failed connection is tried
        // again. FPipe is still null here, so Connected() stays false.
        if (!Peer.Known || Peer.Uid != getuid() || Peer.ProgramFile.isEmpty()
            || Peer.ProgramFile != Canonical)
            return false;
        FPipe = std::move(Sock);
        return true;
    }
    return false;
}

bool TDeskAgentClient::Transact(const QByteArray &ARequest, QByteArray &AReply)
{
    AReply.clear();
    if (!FPipe)
        return false;
    // One deadline covers the write and all reads: with 10000 ms, a write that takes 4000 leaves
    // 6000 for the whole reply. Left never goes below 1, even past the deadline.
    const qint64 Deadline = NowMs() + FExchangeMs;
    auto Left = [&] { return int(qMax<qint64>(1, Deadline - NowMs())); };
    QByteArray Frame(4, '\0');
    // The length prefix excludes itself: the request M goes out as 00 00 00 01 4D.
    WriteU32BE(Frame, 0, quint32(ARequest.size()));
    Frame += ARequest;
    uint8_t Head[4];
    bool Ok = FPipe->WriteAll(Frame.constData(), Frame.size(), Left())
              && FPipe->ReadExact(reinterpret_cast<char *>(Head), 4, Left());
    if (Ok) {
        // A length with the top bit set turns negative and is refused. Zero is valid and succeeds
        // with an empty reply.
        const qint64 Length = qint32(ReadU32BE(Head));
        Ok = Length >= 0 && Length <= KMaxReply;
        if (Ok && Length > 0) {
            // Taken in pieces as they come, so a length alone reserves nothing.
            constexpr qint64 Piece = 1 << 20;
            while (Ok && AReply.size() < Length) {
                const qsizetype At = AReply.size();
                const qint64 Take = qMin(Piece, Length - At);
                AReply.resize(At + Take);
                Ok = FPipe->ReadExact(AReply.data() + At, Take, Left());
            }
        }
    }
    // After a partial exchange the stream position is unknown, and leftover bytes would be read as
    // the next reply's length, so the socket is dropped.
    if (!Ok) {
        AReply.clear();
        Close();
    }
    return Ok;
}

// An empty list may also mean a failed exchange; Connected() is false after that, but stays true
// after a malformed reply.
QList<TDeskRect> TDeskAgentClient::Monitors()
{
    QByteArray Reply;
    if (!Transact(QByteArray(1, 'M'), Reply))
        return {};
    return ParseAgentMonitors(Reply);
}

bool TDeskAgentClient::Capture(qint32 AMonitor, bool &ASecure, qint32 &AW, qint32 &AH,
                               QByteArray &ABgra)
{
    ASecure = false;
    AW = 0;
    AH = 0;
    QByteArray Request(1, 'C');
    AppendU32BE(Request, quint32(AMonitor));
    QByteArray Reply;
    if (!Transact(Request, Reply))
        return false;
    return ParseAgentPicture(Reply, ASecure, AW, AH, ABgra);
}

bool TDeskAgentClient::Video(qint32 AMonitor, qint32 AFps, qint32 AKbps, bool AKey, bool AGrey,
                             bool &ASecure, qint32 &AW, qint32 &AH, QByteArray &AData)
{
    AData.clear();
    ASecure = false;
    AW = 0;
    AH = 0;
    QByteArray Request(1, 'V');
    AppendU32BE(Request, quint32(AMonitor));
    AppendU32BE(Request, quint32(AFps));
    AppendU32BE(Request, quint32(AKbps));
    Request.append(char(AKey ? 1 : 0));
    Request.append(char(AGrey ? 1 : 0));
    QByteArray Reply;
    if (!Transact(Request, Reply))
        return false;
    return ParseAgentVideo(Reply, ASecure, AW, AH, AData);
}

bool TDeskAgentClient::Inject(qint32 AMonitor, const QList<TRemoteInput> &AInputs)
{
    QByteArray Request(1, 'I');
    AppendU32BE(Request, quint32(AMonitor));
    Request += EncodeInputs(AInputs);
    QByteArray Reply;
    // True means only that a reply came; its content is not looked at.
    return Transact(Request, Reply);
}

bool TDeskAgentClient::SecureAttention()
{
    QByteArray Reply;
    return Transact(QByteArray(1, 'S'), Reply) && !Reply.isEmpty() && Reply[0] != 0;
}

// --- clipboard ---------------------------------------------------------------------------

namespace {

// How long another thread waits for the GUI thread to read or write the clipboard.
constexpr int KClipboardWaitMs = 2000;

// Runs AWork on the GUI thread: at once when called there, otherwise queued and waited for a
// bounded time, so a serving thread never hangs on a busy or stopping GUI thread.
bool OnGuiThread(const std::function<bool()> &AWork)
{
    auto *App = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!App)
        return false;
    // Queuing from the GUI thread itself would block the very thread that has to run the work,
    // until the wait ran out.
    if (QThread::currentThread() == App->thread())
        return AWork();
    struct TShared {
        QSemaphore Done;
        std::atomic<bool> Result{false};
    };
    // Shared ownership, because the work may run after the waiting caller has given up and
    // returned.
    auto Shared = std::make_shared<TShared>();
    QMetaObject::invokeMethod(App, [Shared, AWork] {
        Shared->Result.store(AWork());
        Shared->Done.release();
    }, Qt::QueuedConnection);
    // A false result after a timeout does not cancel the work; the clipboard may still be set
    // later.
    return Shared->Done.tryAcquire(1, KClipboardWaitMs) && Shared->Result.load();
}

}  // namespace

bool GetClipboardText(QString &AText)
{
    AText.clear();
    // The work writes to a shared string, not to AText, which may be gone if it runs late.
    auto Text = std::make_shared<QString>();
    const bool Ok = OnGuiThread([Text] {
        const QMimeData *Data = QGuiApplication::clipboard()->mimeData();
        if (!Data || !Data->hasText())
            return false;
        *Text = Data->text();
        return true;
    });
    if (Ok)
        AText = *Text;
    return Ok;
}

bool SetClipboardText(const QString &AText)
{
    return OnGuiThread([AText] {
        QGuiApplication::clipboard()->setText(AText);
        return true;
    });
}
