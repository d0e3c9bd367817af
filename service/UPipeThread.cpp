#include "service/UPipeThread.h"

#include "net/UChatCore.h"
#include "service/UKelvorSvcApi.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <exception>
#include <tuple>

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

QString PipeCallerName(const TPipeRequest &ARequest)
{
    if (!ARequest.ClientUser.isEmpty()) return ARequest.ClientUser;
    return ARequest.ClientUid < 0 ? QStringLiteral("an unknown caller") : QString("uid %1").arg(ARequest.ClientUid);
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
                         std::function<void(const QString &)> AOnLog, std::function<void()> AOnTurn,
                         std::function<bool(qint64)> APreferred)
    : FHandler(std::move(AHandler)), FPath(APath), FLimits(ALimits), FOnLog(std::move(AOnLog)),
      FOnTurn(std::move(AOnTurn)), FPreferred(std::move(APreferred))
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

std::deque<TPipeThread::TConnection>::iterator TPipeThread::NextInQueue()
{
    // Preferred uids first, then the uids that hold fewest connections, then the oldest.
    const auto Rank = [this](const TConnection &C) {
        const auto Mine = FOpen.find(C.Uid);
        return std::make_tuple(!C.Preferred, Mine == FOpen.end() ? 0 : Mine->second, C.Order);
    };
    auto Best = FQueue.begin();
    for (auto It = FQueue.begin(); It != FQueue.end(); ++It)
        if (Rank(*It) < Rank(*Best)) Best = It;
    return Best;
}

// One of the requests served at once: takes requests until the stop, and the ones still queued
// then.
void TPipeThread::Work()
{
    for (;;) {
        TConnection Connection;
        {
            std::unique_lock<std::mutex> Guard(FLock);
            FWork.wait(Guard, [this] { return FEnding || !FQueue.empty(); });
            if (FQueue.empty()) return;
            const auto Next = NextInQueue();
            Connection = std::move(*Next);
            FQueue.erase(Next);
        }
        Serve(Connection);
        Served(Connection.Uid);  // before the close: a client that sees it finds the place free
        Connection.Socket.reset();
    }
}

void TPipeThread::Served(qint64 AUid)
{
    std::lock_guard<std::mutex> Guard(FLock);
    const auto Mine = FOpen.find(AUid);
    if (Mine != FOpen.end() && --Mine->second <= 0) FOpen.erase(Mine);
    --FOpenCount;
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
                Close(Connection, TWhyClosed::Silent, Now);
            else
                Waiting.push_back(std::move(Connection));
        FWaiting = std::move(Waiting);
        NoteFull(Now);
        Report(Now, false);
        if (FOnTurn) FOnTurn();

        // New connections are taken also while every place is taken: only so can one of a uid
        // that holds none be told from the crowd.
        std::vector<pollfd> Fds = {{FStop.Fd(), POLLIN, 0}, {Server.Fd(), POLLIN, 0}};
        qint64 Wait = 1000;
        for (const TConnection &Connection : FWaiting) {
            Fds.push_back({Connection.Socket->Fd(), POLLIN, 0});
            Wait = std::min(Wait, Connection.Deadline - Now);
        }
        if (FClosed.Since) Wait = std::min(Wait, FClosed.Since + FLimits.ReportMs - Now);
        if (poll(Fds.data(), nfds_t(Fds.size()), int(std::max<qint64>(Wait, 0))) < 0) continue;  // EINTR
        if (Fds[0].revents) break;
        Now = qint64(MonotonicMs());
        // Requests that came (and hang-ups) go to a serving thread.
        bool Queued = false;
        std::vector<TConnection> Still;
        for (size_t I = 0; I < FWaiting.size(); ++I)
            if (Fds[2 + I].revents) {
                std::lock_guard<std::mutex> Guard(FLock);
                FQueue.push_back(std::move(FWaiting[I]));
                Queued = true;
            } else {
                Still.push_back(std::move(FWaiting[I]));
            }
        FWaiting = std::move(Still);
        if (Queued) FWork.notify_all();
        if (Fds[1].revents) AcceptWaiting(Server, Now);
    }
    for (TConnection &Connection : FWaiting) {
        Connection.Socket.reset();
        Served(Connection.Uid);
    }
    FWaiting.clear();
    NoteFull(qint64(MonotonicMs()));
    Report(qint64(MonotonicMs()), true);
    Server.Close();
}

// Takes the connections waiting in the listen queue (a bounded number per turn): one over its
// user's share is closed at once, one that finds every place taken gets one only by MakeRoom,
// one whose request is there already is queued, the others wait for theirs.
void TPipeThread::AcceptWaiting(TLocalServer &AServer, qint64 ANow)
{
    for (int I = 0; I < 4 * MaxOpen; ++I) {
        std::unique_ptr<TLocalSocket> Socket = AServer.Accept();
        if (!Socket) return;
        const qint64 Uid = PeerUid(Socket->Fd());
        const bool Preferred = Uid == 0 || (Uid > 0 && FPreferred && FPreferred(Uid));
        TConnection Connection{std::move(Socket), Uid, ANow + FLimits.RequestWaitMs, ++FAccepted, Preferred};
        int Mine;
        bool Full;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            const auto Found = FOpen.find(Uid);
            Mine = Found == FOpen.end() ? 0 : Found->second;
            Full = FOpenCount >= MaxOpen;
        }
        if (Mine >= FLimits.PerUser) {
            Close(Connection, TWhyClosed::Crowded, ANow);
            continue;
        }
        if (Full) {
            NoteFull(ANow);
            if (!MakeRoom(Uid, Mine, Preferred, ANow)) {
                Close(Connection, TWhyClosed::Full, ANow);
                continue;
            }
        }
        const bool Ready = Connection.Socket->PendingSize() != -1;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            ++FOpen[Uid];
            ++FOpenCount;
            if (Ready) FQueue.push_back(std::move(Connection));
        }
        if (Ready)
            FWork.notify_one();
        else
            FWaiting.push_back(std::move(Connection));
    }
}

bool TPipeThread::MakeRoom(qint64 AUid, int AMine, bool APreferred, qint64 ANow)
{
    // The uid that holds most among those not preferred, and its newest connection not yet
    // served: one still silent before one whose request waits.
    std::unique_lock<std::mutex> Guard(FLock);
    qint64 Victim = -2;
    int Most = 0;
    const auto Consider = [&](const TConnection &C) {
        if (C.Preferred || C.Uid == AUid) return;
        const int Holds = FOpen[C.Uid];
        if (Holds > Most || (Holds == Most && C.Uid < Victim)) {
            Most = Holds;
            Victim = C.Uid;
        }
    };
    for (const TConnection &C : FWaiting) Consider(C);
    for (const TConnection &C : FQueue) Consider(C);
    if (Victim == -2 || (!APreferred && AMine >= Most)) return false;
    const auto Newest = [Victim](auto &AList) {
        auto Found = AList.end();
        for (auto It = AList.begin(); It != AList.end(); ++It)
            if (It->Uid == Victim && !It->Preferred && (Found == AList.end() || It->Order > Found->Order)) Found = It;
        return Found;
    };
    TConnection Closed;
    if (const auto Silent = Newest(FWaiting); Silent != FWaiting.end()) {
        Closed = std::move(*Silent);
        FWaiting.erase(Silent);
    } else {
        const auto Queued = Newest(FQueue);
        Closed = std::move(*Queued);
        FQueue.erase(Queued);
    }
    Guard.unlock();
    Close(Closed, TWhyClosed::Full, ANow);
    Served(Closed.Uid);
    return true;
}

void TPipeThread::Close(TConnection &AConnection, TWhyClosed AWhy, qint64 ANow)
{
    AConnection.Socket.reset();
    if (!FClosed.Since) {
        FClosed.Since = ANow;
        FClosed.SinceText = QTime::currentTime().toString("HH:mm:ss");
        if (!FFullSince) {  // a full stretch over before this span is no part of it
            FClosed.FullFrom.clear();
            FClosed.FullMs = 0;
        }
    }
    switch (AWhy) {
    case TWhyClosed::Silent:
        ++FClosed.Silent;
        Served(AConnection.Uid);
        break;
    case TWhyClosed::Crowded:
        ++FClosed.Crowded;
        break;
    case TWhyClosed::Full:
        ++FClosed.Full;
        ++FClosed.FullByUid[AConnection.Uid];
        break;
    }
    ++FClosed.ByUid[AConnection.Uid];
}

// Keeps when all places were taken, for the next line about closed connections.
void TPipeThread::NoteFull(qint64 ANow)
{
    bool Full;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        Full = FOpenCount >= MaxOpen;
    }
    if (Full == (FFullSince != 0)) return;
    const QString Time = QTime::currentTime().toString("HH:mm:ss");
    if (Full) {
        FFullSince = std::max<qint64>(ANow, 1);
        if (FClosed.FullFrom.isEmpty()) FClosed.FullFrom = Time;
    } else {
        FClosed.FullMs += ANow - FFullSince;
        FClosed.FullTo = Time;
        FFullSince = 0;
    }
}

namespace {

// "name count" (or "uid N count") of the uids with most, at most ten, then how many more.
QString UidCounts(const std::map<qint64, int> &ACounts)
{
    std::vector<std::pair<qint64, int>> Rows(ACounts.begin(), ACounts.end());
    std::stable_sort(Rows.begin(), Rows.end(), [](const auto &A, const auto &B) { return A.second > B.second; });
    QStringList Users;
    for (size_t I = 0; I < Rows.size() && I < 10; ++I) {
        const auto &[Uid, Count] = Rows[I];
        const QString Name = Uid < 0 ? QString() : UserName(uid_t(Uid));
        Users << QString("%1 %2").arg(Name.isEmpty() ? QString("uid %1").arg(Uid) : Name).arg(Count);
    }
    if (Rows.size() > 10) Users << QString("and %1 more users").arg(Rows.size() - 10);
    return Users.join(", ");
}

}  // namespace

void TPipeThread::Report(qint64 ANow, bool AEnd)
{
    if (!FClosed.Since || (!AEnd && ANow < FClosed.Since + FLimits.ReportMs)) return;
    QString Full;
    if (!FClosed.FullFrom.isEmpty()) {
        const qint64 FullMs = FClosed.FullMs + (FFullSince ? ANow - FFullSince : 0);
        const QString To = FFullSince ? QTime::currentTime().toString("HH:mm:ss") : FClosed.FullTo;
        Full = QString(", %1 were turned away while all %2 places were taken (full between %3 and %4, %5 s in all%6)")
                   .arg(FClosed.Full)
                   .arg(MaxOpen)
                   .arg(FClosed.FullFrom, To)
                   .arg(double(FullMs) / 1000.0, 0, 'f', 1)
                   .arg(FClosed.FullByUid.empty() ? QString() : "; turned away: " + UidCounts(FClosed.FullByUid));
    }
    if (FOnLog)
        FOnLog(QString("Closed %1 connections unanswered since %2: %3 sent no request within %4 ms, %5 came while "
                       "their user had %6 open%7 (%8).")
                   .arg(FClosed.Silent + FClosed.Crowded + FClosed.Full)
                   .arg(FClosed.SinceText)
                   .arg(FClosed.Silent)
                   .arg(FLimits.RequestWaitMs)
                   .arg(FClosed.Crowded)
                   .arg(FLimits.PerUser)
                   .arg(Full, UidCounts(FClosed.ByUid)));
    FClosed = TClosed();
    if (FFullSince) {  // a stretch still going on counts in the next line from now
        FFullSince = std::max<qint64>(ANow, 1);
        FClosed.FullFrom = QTime::currentTime().toString("HH:mm:ss");
    }
}

void TPipeThread::Serve(TConnection &AConnection)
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
        // The connection is closed right after: the answer stays in the client's queue, so no
        // thread waits for the client to take it.
        if (!Answer.isEmpty()) Socket.Send(Answer.toUtf8(), FLimits.AnswerWaitMs, &FStop);
    }
}
