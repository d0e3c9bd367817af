#include "service/UPipeThread.h"

#include "net/UChatCore.h"
#include "service/UKelvorSvcApi.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cstring>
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

// Up to AMax bytes from the start of a file; what could be read.
QByteArray FileHead(const QString &APath, qint64 AMax)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? File.read(AMax) : QByteArray();
}

// The first entry "NAME=value" of AName in NUL-separated entries, found by a search for the name
// alone; empty when missing or cut off at the end of AAll.
QByteArray EnvironmentEntry(const QByteArray &AAll, const QByteArray &AName)
{
    const QByteArray Key = QByteArray(1, '\0') + AName + '=';
    qsizetype From = 0;
    if (!AAll.startsWith(Key.mid(1))) {
        const void *Hit = memmem(AAll.constData(), size_t(AAll.size()), Key.constData(), size_t(Key.size()));
        if (!Hit) return QByteArray();
        From = static_cast<const char *>(Hit) - AAll.constData() + 1;
    }
    const qsizetype End = AAll.indexOf('\0', From);
    return End < 0 ? QByteArray() : AAll.mid(From, End - From);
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

struct TCallerProcess {
    pid_t Pid = 0;
    int Pidfd = -1;
    TCallerProcess(pid_t APid, int APidfd) : Pid(APid), Pidfd(APidfd) {}
    ~TCallerProcess() { close(Pidfd); }
    TCallerProcess(const TCallerProcess &) = delete;
    TCallerProcess &operator=(const TCallerProcess &) = delete;
    bool Ended() const { return PidfdEnded(Pidfd); }
};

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
    auto Process = std::make_shared<const TCallerProcess>(Cred.pid, Pidfd);
    const QString Image = LocalProcessProgramFile(Cred.pid);
    if (Process->Ended()) return;  // what was read may be another process's
    ARequest.ClientPid = quint32(Cred.pid);
    ARequest.ClientImage = Image;
    ARequest.ClientProcess = std::move(Process);
}

void ReadCallerEnvironment(TPipeRequest &ARequest)
{
    if (!ARequest.ClientProcess) return;
    const TCallerProcess &Process = *ARequest.ClientProcess;
    // A bounded head searched for the few names: a caller cannot make this cost more by an
    // environment of many tiny entries or a huge one.
    const QByteArray Head = FileHead(QString("/proc/%1/environ").arg(Process.Pid), CallerEnvironmentBytes);
    QByteArrayList Found;
    for (const QByteArray &Name : CallerVariables) {
        const QByteArray Entry = EnvironmentEntry(Head, Name);
        if (!Entry.isEmpty()) Found << Entry;
    }
    ARequest.ClientEnvironment = Process.Ended() ? QByteArrayList() : Found;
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
    // Only a connection that has sent nothing gives way, the one silent longest first (the
    // waiting ones are in the order they came): a request that came is served, whoever asks, and
    // no uid is picked for its number.
    std::unique_lock<std::mutex> Guard(FLock);
    bool Queued = false;
    for (auto It = FWaiting.begin(); It != FWaiting.end();) {
        const auto Holds = FOpen.find(It->Uid);
        if (It->Preferred || It->Uid == AUid || (!APreferred && (Holds == FOpen.end() || Holds->second <= AMine))) {
            ++It;
            continue;
        }
        if (It->Socket->PendingSize() != -1) {  // its request (or its end) came since the last look
            FQueue.push_back(std::move(*It));
            It = FWaiting.erase(It);
            Queued = true;
            continue;
        }
        TConnection Closed = std::move(*It);
        FWaiting.erase(It);
        Guard.unlock();
        if (Queued) FWork.notify_all();
        Close(Closed, TWhyClosed::GaveWay, ANow);
        return true;
    }
    Guard.unlock();
    if (Queued) FWork.notify_all();
    return false;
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
    case TWhyClosed::GaveWay:
        ++FClosed.GaveWay;
        Served(AConnection.Uid);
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

// Account names for the line about closed connections, each uid looked up once. None is looked
// up for a uid of /etc/subuid (given to an account for its user namespaces, so no account of its
// own), nor beyond MaxLookups: each lookup may ask systemd or a directory, and thousands of uids
// must not hold up the accepting thread.
class TUidNames {
public:
    TUidNames()
    {
        for (const QByteArray &Line : FileHead(QStringLiteral("/etc/subuid"), 1 << 20).split('\n')) {  // "name:first:count"
            const QList<QByteArray> Fields = Line.trimmed().split(':');
            bool FirstOk = false, CountOk = false;
            const qint64 First = Fields.size() == 3 ? Fields[1].toLongLong(&FirstOk) : 0;
            const qint64 Count = Fields.size() == 3 ? Fields[2].toLongLong(&CountOk) : 0;
            if (FirstOk && CountOk && Count > 0) FSubordinate.emplace_back(First, First + Count);
        }
    }

    // Empty when AUid has no account, or none was looked up.
    QString Name(qint64 AUid)
    {
        if (AUid < 0) return QString();
        if (const auto Known = FKnown.find(AUid); Known != FKnown.end()) return Known->second;
        for (const auto &[From, To] : FSubordinate)
            if (AUid >= From && AUid < To) return QString();
        if (FLookups >= MaxLookups) return QString();
        ++FLookups;
        return FKnown[AUid] = UserName(uid_t(AUid));
    }

private:
    static constexpr int MaxLookups = 256;
    std::vector<std::pair<qint64, qint64>> FSubordinate;  // [first, end)
    std::map<qint64, QString> FKnown;
    int FLookups = 0;
};

// "name count" of every uid with an account and "uid N count" of the others with most, ten
// entries at most unless more uids have accounts; then how many more uids there were.
QString UidCounts(const std::map<qint64, int> &ACounts, TUidNames &ANames)
{
    struct TRow {
        qint64 Uid;
        int Count;
        QString Name;
    };
    std::vector<TRow> Rows;
    int Named = 0;
    for (const auto &[Uid, Count] : ACounts) {
        Rows.push_back({Uid, Count, ANames.Name(Uid)});
        Named += Rows.back().Name.isEmpty() ? 0 : 1;
    }
    std::stable_sort(Rows.begin(), Rows.end(), [](const TRow &A, const TRow &B) { return A.Count > B.Count; });
    int Others = std::max(0, 10 - Named);
    QStringList Users;
    for (const TRow &Row : Rows)
        if (!Row.Name.isEmpty())
            Users << QString("%1 %2").arg(Row.Name).arg(Row.Count);
        else if (Others-- > 0)
            Users << QString("uid %1 %2").arg(Row.Uid).arg(Row.Count);
    if (Users.size() < qsizetype(Rows.size())) Users << QString("and %1 more uids").arg(qsizetype(Rows.size()) - Users.size());
    return Users.join(", ");
}

}  // namespace

void TPipeThread::Report(qint64 ANow, bool AEnd)
{
    if (!FClosed.Since || (!AEnd && ANow < FClosed.Since + FLimits.ReportMs)) return;
    TUidNames Names;
    QString Full;
    if (!FClosed.FullFrom.isEmpty()) {
        const qint64 FullMs = FClosed.FullMs + (FFullSince ? ANow - FFullSince : 0);
        const QString To = FFullSince ? QTime::currentTime().toString("HH:mm:ss") : FClosed.FullTo;
        Full = QString(", %1 were turned away and %2 that had sent nothing gave way while all %3 places were taken "
                       "(full between %4 and %5, %6 s in all%7)")
                   .arg(FClosed.Full)
                   .arg(FClosed.GaveWay)
                   .arg(MaxOpen)
                   .arg(FClosed.FullFrom, To)
                   .arg(double(FullMs) / 1000.0, 0, 'f', 1)
                   .arg(FClosed.FullByUid.empty() ? QString() : "; turned away: " + UidCounts(FClosed.FullByUid, Names));
    }
    if (FOnLog)
        FOnLog(QString("Closed %1 connections unanswered since %2: %3 sent no request within %4 ms, %5 came while "
                       "their user had %6 open%7 (%8).")
                   .arg(FClosed.Silent + FClosed.Crowded + FClosed.Full + FClosed.GaveWay)
                   .arg(FClosed.SinceText)
                   .arg(FClosed.Silent)
                   .arg(FLimits.RequestWaitMs)
                   .arg(FClosed.Crowded)
                   .arg(FLimits.PerUser)
                   .arg(Full, UidCounts(FClosed.ByUid, Names)));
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
