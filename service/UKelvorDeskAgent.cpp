/*
 * Serves the session's desktop to one local client at a time. The caller's thread in RunDeskAgent
 * only watches: it sleeps, then looks whether the worker has finished or its last activity is too
 * old. The worker, TAgentThread, owns display, capture and encoder, and takes each request from
 * ServeConnection through HandleRequest to a reply with its length in front. The threads share two
 * atomics and the stop event; FWhy is plain and may be read only after FFinished is true. Display
 * and encoder come from the seam's functions.
 */
#include "service/UKelvorDeskAgent.h"

#include "media/QuarnMF.h"
#include "platform/localsocket.h"
#include "service/UDeskAgentStart.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A reply the client does not take within this time ends the connection; the client gives up
// on an exchange after as long.
constexpr int KAgentWriteMs = 10000;
// The body of a request is taken in pieces of this size as they arrive, so a length alone
// reserves nothing.
constexpr qint64 KAgentReadPiece = 65536;

qint64 NowMs()
{
    // Steady time, so that setting the computer's clock neither ends the agent early nor keeps it
    // running.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class TH264AgentEncoder : public TAgentEncoder {
public:
    TH264AgentEncoder(int AW, int AH, int AFps, int AKbps) : FEnc(AW, AH, AFps, AKbps) {}
    QByteArray Encode(const uint8_t *ABgra, int AStride, bool AForceKey) override
    {
        return FEnc.Encode(ABgra, AStride, AForceKey);
    }

private:
    TH264Encoder FEnc;
};

// The canonical path of a program file, or the path as given when it does not exist.
QString CanonicalProgram(const QString &APath)
{
    const QString Canonical = QFileInfo(APath).canonicalFilePath();
    return Canonical.isEmpty() ? APath : Canonical;
}

}  // namespace

TDeskAgentSeam SystemDeskAgentSeam()
{
    TDeskAgentSeam Seam;
    Seam.OpenDisplay = [] { return OpenDeskDisplay(); };
    Seam.IsSecure = [] { return IsSecureDesktop(); };
    Seam.MakeEncoder = [](int AW, int AH, int AFps, int AKbps) -> std::unique_ptr<TAgentEncoder> {
        return std::make_unique<TH264AgentEncoder>(AW, AH, AFps, AKbps);
    };
    return Seam;
}

bool AgentSocketPath(QString &APath, QString &AWhy)
{
    APath.clear();
    const QByteArray Dir = qgetenv("XDG_RUNTIME_DIR");
    if (Dir.isEmpty() || Dir[0] != '/') {
        AWhy = "XDG_RUNTIME_DIR is not set: the desktop agent serves only in the user's own "
               "runtime folder";
        return false;
    }
    // Only a folder of this account that no one else can enter keeps other accounts from
    // reaching or replacing the socket.
    struct stat St;
    // Mode 0700 & 077 is 0 and passes; 0750 leaves 050 and is refused.
    if (stat(Dir.constData(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != getuid()
        || (St.st_mode & 077) != 0) {
        AWhy = QString::fromLocal8Bit(Dir)
               + ": the runtime folder is missing or not this account's alone (mode 0700)";
        return false;
    }
    APath = QString::fromLocal8Bit(Dir) + "/KelvorDesk-" + QString::number(getuid());
    return true;
}

// --- TAgentThread -----------------------------------------------------------------------

TAgentThread::TAgentThread(TDeskAgentSeam ASeam, QString ASocketPath, QString AClientProgram)
    : FSeam(std::move(ASeam)), FSocketPath(std::move(ASocketPath)),
      FClientProgram(CanonicalProgram(AClientProgram)), FStop(std::make_unique<TLocalEvent>())
{
    // Idle time counts from construction; counted from 0, the first look could find the agent idle
    // long ago.
    FLastActivity.store(NowMs());
}

TAgentThread::~TAgentThread()
{
    // Stop has to come before the join, since the worker waits for clients and requests without a
    // time limit. A thread that was never started is not joinable.
    Stop();
    if (FThread.joinable())
        FThread.join();
}

void TAgentThread::Start()
{
    FThread = std::thread([this] { Execute(); });
}

void TAgentThread::Stop()
{
    FStop->Set();
}

QString TAgentThread::Why() const
{
    // Execute writes FWhy before it stores FFinished, so a reader that sees true also sees the
    // whole text and no longer races with the worker.
    return FFinished.load() ? FWhy : QString();
}

void TAgentThread::NoteActivity()
{
    FLastActivity.store(NowMs());
}

bool TAgentThread::ClientAllowed(const TLocalPeer &APeer) const
{
    // An unknown peer or one without a program path fails before the paths are compared, so two
    // empty paths never count as a match.
    return APeer.Known && APeer.Uid == getuid() && APeer.Pid > 0 && !APeer.ProgramFile.isEmpty()
           && APeer.ProgramFile == FClientProgram;
}

void TAgentThread::Execute()
{
    try {
        OpenDesk();
        TLocalServer Server;
        QString Why;
        if (Server.Listen(FSocketPath, Why, lkStream) != lsListening) {
            FWhy = Why;
        } else {
            if (OnListening)
                OnListening();
            while (!FStop->IsSet()) {
                // Waits without limit on both; only 0, the server's place in the list, goes on to
                // Accept. Any other result, such as the stop event's, ends the loop.
                if (LocalWaitReadable({Server.Fd(), FStop->Fd()}, -1) != 0)
                    break;
                std::unique_ptr<TLocalSocket> Client = Server.Accept();
                if (!Client)
                    continue;
                NoteActivity();
                if (!ClientAllowed(Client->Peer()))
                    continue;  // closed without a word
                ServeConnection(*Client, FStop.get());
                // Closed before the time is noted, so the idle time runs from the disconnection.
                Client.reset();
                NoteActivity();
            }
        }
    } catch (const std::exception &E) {
        FWhy = QString::fromLocal8Bit(E.what());
    }
    // Released before FFinished is set: who sees it true knows the worker is done with them.
    FEnc.reset();
    FCap.reset();
    FDesk.reset();
    FFinished.store(true);
}

void TAgentThread::ServeConnection(TLocalSocket &ASocket, const TLocalEvent *AStop)
{
    for (;;) {
        uint8_t Head[4];
        if (!ASocket.ReadExact(reinterpret_cast<char *>(Head), 4, -1, AStop))
            return;
        // Read as signed: 0xFFFFFFFF becomes -1 and ends the connection just like 0.
        const qint32 Length = qint32(ReadU32BE(Head));
        if (Length < 1 || Length > KAgentMaxRequest)
            return;
        QByteArray Request;
        while (Request.size() < Length) {
            // A body of 100000 bytes is read as 65536 and then 34464.
            const qint64 Piece = qMin<qint64>(KAgentReadPiece, Length - Request.size());
            const qsizetype At = Request.size();
            Request.resize(At + Piece);
            if (!ASocket.ReadExact(Request.data() + At, Piece, -1, AStop))
                return;
        }
        NoteActivity();
        QByteArray Reply;
        try {
            Reply = HandleRequest(Request);
        } catch (const std::exception &) {
            Reply.clear();  // an answer all the same, so the client's next exchange lines up
        }
        QByteArray Frame(4, '\0');
        // The length leaves out its own four bytes; an empty reply is sent as four zero bytes.
        WriteU32BE(Frame, 0, quint32(Reply.size()));
        Frame += Reply;
        if (!ASocket.WriteAll(Frame.constData(), Frame.size(), KAgentWriteMs, AStop))
            return;
    }
}

void TAgentThread::OpenDesk()
{
    // FCap marks the work as done even where there is no display. FDesk then stays null, and the
    // monitor list is one default rectangle.
    if (FCap)
        return;
    FCap = std::make_unique<TDeskCapture>(FSeam.OpenDisplay ? FSeam.OpenDisplay() : nullptr);
    FDesk = FSeam.OpenDisplay ? FSeam.OpenDisplay() : nullptr;
}

TDeskRect TAgentThread::MonitorRect(qint32 AIndex)
{
    const QList<TDeskRect> Monitors = FDesk ? ListMonitors(*FDesk) : QList<TDeskRect>{TDeskRect{}};
    // An index out of range means the first monitor: 5 with two monitors gives monitor 0. An empty
    // list gives a default rectangle.
    if (AIndex < 0 || AIndex >= Monitors.size())
        return Monitors.value(0);
    return Monitors[AIndex];
}

QByteArray TAgentThread::HandleRequest(const QByteArray &ARequest)
{
    if (ARequest.isEmpty())
        return QByteArray();
    OpenDesk();
    const bool Secure = FSeam.IsSecure && FSeam.IsSecure();
    const int N = int(ARequest.size());
    switch (ARequest[0]) {
    case 'M': {
        const QList<TDeskRect> Monitors =
            FDesk ? ListMonitors(*FDesk) : QList<TDeskRect>{TDeskRect{}};
        QByteArray Reply;
        // Four bytes of count and 16 for each monitor, so two take 36. A left edge of -1920 goes
        // out as 0xFFFFF880, and the reader must take it as signed.
        AppendU32BE(Reply, quint32(Monitors.size()));
        for (const TDeskRect &R : Monitors) {
            AppendU32BE(Reply, quint32(R.Left));
            AppendU32BE(Reply, quint32(R.Top));
            AppendU32BE(Reply, quint32(R.Right));
            AppendU32BE(Reply, quint32(R.Bottom));
        }
        return Reply;
    }
    case 'C':
        if (N < 5)
            return QByteArray();
        return Picture(MonitorRect(qint32(ReadU32BE(ARequest, 1))), Secure);
    case 'V':
        // One byte of kind, monitor, rate and bitrate at four each and the key flag make 14. The
        // grey flag at index 14 is optional; a request without it means colour.
        if (N < 14)
            return QByteArray();
        return EncodeVideo(MonitorRect(qint32(ReadU32BE(ARequest, 1))), qint32(ReadU32BE(ARequest, 5)),
                           qint32(ReadU32BE(ARequest, 9)), ARequest[13] != 0,
                           N >= 15 && ARequest[14] != 0, Secure);
    case 'I': {
        if (N < 5)
            return QByteArray();
        const TDeskRect Rect = MonitorRect(qint32(ReadU32BE(ARequest, 1)));
        const QList<TRemoteInput> Inputs = DecodeInputs(ARequest, 5);  // empty when malformed
        if (FDesk && !Inputs.isEmpty())
            InjectInputs(*FDesk, Inputs, Rect);
        return QByteArray(1, '\1');
    }
    case 'S':
        // The secure attention sequence has no counterpart here: never sent.
        return QByteArray(1, '\0');
    default:
        return QByteArray();
    }
}

QByteArray TAgentThread::Picture(const TDeskRect &ARect, bool ASecure)
{
    bool Changed = false;
    const bool Ok = FCap->Capture(ARect, Changed);
    // Taken as 64 bits, so W * H * 4 does not overflow an int. 1920 x 1080 gives 8294400 bytes
    // after the 10 of the head (two flags, two sizes).
    const qint64 W = FCap->Width(), H = FCap->Height();
    const qint64 Bytes = (W > 0 && H > 0) ? W * H * 4 : 0;
    QByteArray Reply;
    Reply.reserve(10 + Bytes);
    Reply.append(char(ASecure ? 1 : 0));
    Reply.append(char(Ok ? 1 : 0));
    AppendU32BE(Reply, quint32(W));
    AppendU32BE(Reply, quint32(H));
    if (Bytes > 0) {
        if (FCap->Bits())
            Reply.append(reinterpret_cast<const char *>(FCap->Bits()), Bytes);
        else
            Reply.append(QByteArray(Bytes, '\0'));  // no picture yet: the size all the same
    }
    return Reply;
}

// Ok with no data is a normal answer: nothing changed since the last capture and no key frame was
// due.
QByteArray TAgentThread::EncodeVideo(const TDeskRect &ARect, qint32 AFps, qint32 AKbps, bool AKey,
                                     bool AGrey, bool ASecure)
{
    bool Changed = false;
    bool Ok = FCap->Capture(ARect, Changed);
    const qint32 W = FCap->Width(), H = FCap->Height();
    bool Forced = AKey;
    QByteArray Data;
    if (Ok && FCap->Bits() && W > 0 && H > 0) {
        try {
            // An encoder is kept while size, rate and bitrate stay the same. A new one has no
            // earlier frame to build on, so Forced makes its first a key frame.
            if (!FEnc || W != FEncW || H != FEncH || AFps != FEncFps || AKbps != FEncKbps) {
                FEnc.reset();
                if (FSeam.MakeEncoder)
                    FEnc = FSeam.MakeEncoder(W, H, AFps, AKbps);
                if (!FEnc)
                    throw std::runtime_error("no encoder");
                // Noted only after the encoder exists; a failed attempt leaves FEnc empty, which
                // by itself brings the next request back here.
                FEncW = W;
                FEncH = H;
                FEncFps = AFps;
                FEncKbps = AKbps;
                Forced = true;
            }
            if (Forced || Changed) {
                if (AGrey) {
                    // The grey is written into the capture's own buffer, so the capture is told of
                    // it through BitsWritten.
                    GreyBgra(FCap->Bits(), W * H);
                    FCap->BitsWritten();
                }
                Data = FEnc->Encode(FCap->Bits(), W * 4, Forced);
            }
        } catch (const std::exception &) {
            FEnc.reset();  // the next video request builds a new one
            Ok = false;
            Data.clear();
        }
    }
    QByteArray Reply;
    Reply.reserve(11 + Data.size());
    Reply.append(char(ASecure ? 1 : 0));
    Reply.append(char(Ok ? 1 : 0));
    AppendU32BE(Reply, quint32(W));
    AppendU32BE(Reply, quint32(H));
    Reply.append(char(Forced ? 1 : 0));
    Reply += Data;
    return Reply;
}

// --- RunDeskAgent -----------------------------------------------------------------------

int RunDeskAgent(const TDeskAgentSeam &ASeam, const TDeskAgentOptions &AOptions)
{
    QString Why;
    QString Path = AOptions.SocketPath;
    if (Path.isEmpty() && !AgentSocketPath(Path, Why)) {
        std::fprintf(stderr, "kelvor-service: %s\n", Why.toLocal8Bit().constData());
        return 1;
    }
    // The session's lock state comes over D-Bus, which wants an application object.
    static int Argc = 1;
    // Static because QCoreApplication needs argc and argv to stay valid for its whole life.
    static char Name[] = "kelvor-service";
    static char *Argv[] = {Name, nullptr};
    std::unique_ptr<QCoreApplication> App;
    if (!QCoreApplication::instance())
        App = std::make_unique<QCoreApplication>(Argc, Argv);
    QString Client = AOptions.ClientProgram;
    if (Client.isEmpty())
        Client = QFileInfo(LocalProcessProgramFile(getpid())).absolutePath() + "/kelvor";

    auto Agent = std::make_unique<TAgentThread>(ASeam, Path, Client);
    if (AOptions.SignalReady)
        Agent->OnListening = SignalAgentReady;
    Agent->Start();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(AOptions.WatchMs));
        if (Agent->Finished())
            break;
        // An open connection without requests does not keep the agent alive. With the defaults the
        // end comes between 60 and about 61 s after the last activity.
        if (NowMs() - Agent->LastActivity() > AOptions.IdleMs)
            break;
    }
    if (Agent->Finished() && !Agent->Why().isEmpty()) {
        std::fprintf(stderr, "kelvor-service: the desktop agent cannot serve: %s\n",
                     Agent->Why().toLocal8Bit().constData());
        return 1;
    }
    // Idle: the thread stops at its next wait; one busy with a capture or an encoder that does
    // not come back in time is not waited for.
    Agent->Stop();
    const qint64 Until = NowMs() + 2000;
    while (!Agent->Finished() && NowMs() < Until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // ~TAgentThread would join and so wait for the stuck thread; _exit leaves without destructors.
    // It does not flush stdio either, hence the fflush.
    if (!Agent->Finished()) {
        std::fflush(nullptr);
        _exit(0);
    }
    return 0;
}

int RunDeskAgent()
{
    TDeskAgentOptions Options;
    Options.SignalReady = true;  // as the program: the service waits for the readiness byte
    // Tests shorten the idle time; nothing else sets it, and it never lengthens it.
    const int IdleMs = qEnvironmentVariableIntValue("KELVOR_AGENT_IDLE_MS");
    // Unset or not a number reads as 0 and is ignored. 5000 gives a look every 500 ms; 100 gives
    // 10, raised to 20.
    if (IdleMs > 0 && IdleMs < Options.IdleMs) {
        Options.IdleMs = IdleMs;
        Options.WatchMs = qBound(20, IdleMs / 10, Options.WatchMs);
    }
    return RunDeskAgent(SystemDeskAgentSeam(), Options);
}
