#include "service/UPipeThread.h"

#include "net/UChatCore.h"
#include "service/UKelvorSvcApi.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QByteArrayList CallerVariables = {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_ID"};

QString UserName(uid_t AUid)
{
    passwd Entry{}, *Found = nullptr;
    char Buffer[4096];
    if (getpwuid_r(AUid, &Entry, Buffer, sizeof Buffer, &Found) != 0 || !Found) return QString();
    return QString::fromLocal8Bit(Found->pw_name);
}

QByteArrayList CallerEnvironment(qint64 APid)
{
    QByteArrayList Result;
    QFile File(QString("/proc/%1/environ").arg(APid));
    if (!File.open(QIODevice::ReadOnly)) return Result;
    const QByteArray All = File.read(1 << 20);
    for (const QByteArray &Entry : All.split('\0')) {
        const QByteArray Name = Entry.left(Entry.indexOf('='));
        if (Entry.contains('=') && CallerVariables.contains(Name)) Result << Entry;
    }
    return Result;
}

// The effective uid of the peer of AFd; -1 when unknown.
qint64 PeerUid(int AFd)
{
    ucred Cred{};
    socklen_t Len = sizeof Cred;
    if (getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) != 0 || Len != sizeof Cred) return -1;
    return Cred.uid;
}


// Whether the process of a pidfd has ended (the pidfd turns readable then).
bool PidfdEnded(int APidfd)
{
    pollfd P{APidfd, POLLIN, 0};
    return poll(&P, 1, 0) != 0;
}

}  // namespace

QString ServiceSocketPath()
{
    QString Folder = qEnvironmentVariable("RUNTIME_DIRECTORY").section(':', 0, 0);
    if (Folder.isEmpty()) Folder = QStringLiteral("/run/kelvor");
    return QDir(Folder).filePath(QStringLiteral("KelvorService"));
}

void ReadPipeCaller(int AFd, TPipeRequest &ARequest)
{
    ucred Cred{};
    socklen_t Len = sizeof Cred;
    if (getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) != 0 || Len != sizeof Cred) return;
    ARequest.ClientUid = Cred.uid;
    ARequest.Session = Cred.uid;
    ARequest.ClientUser = UserName(Cred.uid);
    if (Cred.pid <= 0) return;
    const int Pidfd = int(syscall(SYS_pidfd_open, Cred.pid, 0));
    if (Pidfd < 0) return;
    const QString Image = LocalProcessProgramFile(Cred.pid);
    const QByteArrayList Environment = CallerEnvironment(Cred.pid);
    const bool Ended = PidfdEnded(Pidfd);
    close(Pidfd);
    if (Ended) return;  // what was read may be another process's
    ARequest.ClientPid = quint32(Cred.pid);
    ARequest.ClientImage = Image;
    ARequest.ClientEnvironment = Environment;
}

TPipeThread::TPipeThread(TPipeHandler AHandler, const QString &APath, const TPipeLimits &ALimits,
                         std::function<void(const QString &)> AOnLog, std::function<void()> AOnTurn)
    : FHandler(std::move(AHandler)), FPath(APath), FLimits(ALimits), FOnLog(std::move(AOnLog)),
      FOnTurn(std::move(AOnTurn))
{
    for (int I = 0; I < MaxConnections; ++I) FWorkers.emplace_back([this] { Work(); });
    FThread = std::thread([this] { Execute(); });
}

TPipeThread::~TPipeThread()
{
    Stop();
}

void TPipeThread::Stop()
{
    FStop.Set();
    if (FThread.joinable()) FThread.join();
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FEnding = true;
    }
    FWork.notify_all();
    for (std::thread &Worker : FWorkers)
        if (Worker.joinable()) Worker.join();
}

// One of the connections served at once: takes connections whose request came until the stop,
// and the ones still queued then (their waits end at once).
void TPipeThread::Work()
{
    for (;;) {
        TConnection Connection;
        {
            std::unique_lock<std::mutex> Guard(FLock);
            FWork.wait(Guard, [this] { return FEnding || !FQueue.empty(); });
            if (FQueue.empty()) return;
            Connection = std::move(FQueue.front());
            FQueue.pop_front();
        }
        const qint64 Uid = Connection.Uid;
        Serve(std::move(Connection));
        Served(Uid);
    }
}

void TPipeThread::Served(qint64 AUid)
{
    std::lock_guard<std::mutex> Guard(FLock);
    const auto Mine = FOpen.find(AUid);
    if (Mine != FOpen.end() && --Mine->second <= 0) FOpen.erase(Mine);
    --FOpenCount;
    FSlotFree.Set();
}

void TPipeThread::Execute()
{
    TLocalServer Server;
    while (!FStop.IsSet()) {
        QString Why;
        // Anyone may connect: the handler decides who may ask what. A failed listen is tried
        // again every second without a log line.
        if (Server.Listen(FPath, Why, lkMessage, Backlog) != lsListening ||
            chmod(QFile::encodeName(FPath).constData(), 0666) != 0) {
            Server.Close();
            LocalWaitReadable({FStop.Fd()}, 1000);
            continue;
        }
        break;
    }
    while (!FStop.IsSet()) {
        qint64 Now = qint64(MonotonicMs());
        std::vector<TConnection> Waiting;
        for (TConnection &Connection : FWaiting)
            if (Connection.Deadline <= Now)
                Close(Connection, true, Now);
            else
                Waiting.push_back(std::move(Connection));
        FWaiting = std::move(Waiting);
        Report(Now, false);
        if (FOnTurn) FOnTurn();

        bool Room;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            Room = FOpenCount < MaxOpen;
        }
        // A full house waits for a connection to end; the listen queue holds the new ones.
        std::vector<pollfd> Fds = {{FStop.Fd(), POLLIN, 0}, {FSlotFree.Fd(), POLLIN, 0},
                                   {Room ? Server.Fd() : -1, POLLIN, 0}};
        qint64 Wait = 1000;
        for (const TConnection &Connection : FWaiting) {
            Fds.push_back({Connection.Socket->Fd(), POLLIN, 0});
            Wait = std::min(Wait, Connection.Deadline - Now);
        }
        if (FClosed.Since) Wait = std::min(Wait, FClosed.Since + FLimits.ReportMs - Now);
        if (poll(Fds.data(), nfds_t(Fds.size()), int(std::max<qint64>(Wait, 0))) < 0) continue;  // EINTR
        if (Fds[0].revents) break;
        if (Fds[1].revents) FSlotFree.Reset();
        Now = qint64(MonotonicMs());
        // Requests that came (and hang-ups) go to a serving thread.
        bool Queued = false;
        std::vector<TConnection> Still;
        for (size_t I = 0; I < FWaiting.size(); ++I)
            if (Fds[3 + I].revents) {
                std::lock_guard<std::mutex> Guard(FLock);
                FQueue.push_back(std::move(FWaiting[I]));
                Queued = true;
            } else {
                Still.push_back(std::move(FWaiting[I]));
            }
        FWaiting = std::move(Still);
        if (Queued) FWork.notify_all();
        if (Fds[2].revents) AcceptWaiting(Server, Now);
    }
    for (TConnection &Connection : FWaiting) {
        Connection.Socket.reset();
        Served(Connection.Uid);
    }
    FWaiting.clear();
    Report(qint64(MonotonicMs()), true);
    Server.Close();
}

// Takes the connections waiting in the listen queue: one over its user's share is closed at
// once, one whose request is there already is queued, the others wait for theirs.
void TPipeThread::AcceptWaiting(TLocalServer &AServer, qint64 ANow)
{
    for (int I = 0; I < MaxOpen; ++I) {
        std::unique_ptr<TLocalSocket> Socket = AServer.Accept();
        if (!Socket) return;
        const qint64 Uid = PeerUid(Socket->Fd());
        TConnection Connection{std::move(Socket), Uid, ANow + FLimits.RequestWaitMs};
        bool Crowded;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            int &Mine = FOpen[Connection.Uid];
            Crowded = Mine >= FLimits.PerUser;
            if (!Crowded) {
                ++Mine;
                ++FOpenCount;
            }
        }
        if (Crowded) {
            Close(Connection, false, ANow);
            continue;
        }
        if (Connection.Socket->PendingSize() == -1) {
            FWaiting.push_back(std::move(Connection));
            continue;
        }
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FQueue.push_back(std::move(Connection));
        }
        FWork.notify_one();
        std::lock_guard<std::mutex> Guard(FLock);
        if (FOpenCount >= MaxOpen) return;
    }
}

void TPipeThread::Close(TConnection &AConnection, bool ASilent, qint64 ANow)
{
    AConnection.Socket.reset();
    if (!FClosed.Since) {
        FClosed.Since = ANow;
        FClosed.SinceText = QTime::currentTime().toString("HH:mm:ss");
    }
    ++(ASilent ? FClosed.Silent : FClosed.Crowded);
    ++FClosed.ByUid[AConnection.Uid];
    if (ASilent) Served(AConnection.Uid);
}

void TPipeThread::Report(qint64 ANow, bool AEnd)
{
    if (!FClosed.Since || (!AEnd && ANow < FClosed.Since + FLimits.ReportMs)) return;
    QStringList Users;
    for (const auto &[Uid, Count] : FClosed.ByUid) {
        const QString Name = Uid < 0 ? QString() : UserName(uid_t(Uid));
        Users << QString("%1 %2").arg(Name.isEmpty() ? QString("uid %1").arg(Uid) : Name).arg(Count);
    }
    if (FOnLog)
        FOnLog(QString("Closed %1 connections unanswered since %2: %3 sent no request within %4 ms, %5 came while "
                       "their user had %6 open (%7).")
                   .arg(FClosed.Silent + FClosed.Crowded)
                   .arg(FClosed.SinceText)
                   .arg(FClosed.Silent)
                   .arg(FLimits.RequestWaitMs)
                   .arg(FClosed.Crowded)
                   .arg(FLimits.PerUser)
                   .arg(Users.join(", ")));
    FClosed = TClosed();
}

void TPipeThread::Serve(TConnection AConnection)
{
    TLocalSocket &Socket = *AConnection.Socket;
    TPipeRequest Request;
    ReadPipeCaller(Socket.Fd(), Request);
    const qint64 Size = Socket.PendingSize();
    QByteArray Message;
    if (Size > 0 && Size <= MaxRequestBytes && Socket.Receive(Message, MaxRequestBytes)) {
        Request.Text = QString::fromUtf8(Message);
        QString Answer;
        try {
            Answer = FHandler(Request);
        } catch (const std::exception &E) {
            Answer = SvcErr(QString::fromLocal8Bit(E.what()));
        }
        // The answer is taken when the client closes its end after reading it.
        if (!Answer.isEmpty() && Socket.Send(Answer.toUtf8(), FLimits.AnswerWaitMs, &FStop))
            LocalWaitReadable({Socket.Fd(), FStop.Fd()}, FLimits.AnswerWaitMs);
    }
}
