#include "service/UPipeThread.h"

#include <QDir>
#include <QFile>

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

TPipeThread::TPipeThread(TPipeHandler AHandler, const QString &APath)
    : FHandler(std::move(AHandler)), FPath(APath)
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

// One of the connections served at once: takes accepted connections until the stop, and the
// ones still queued then (their waits end at once).
void TPipeThread::Work()
{
    for (;;) {
        std::unique_ptr<TLocalSocket> Socket;
        {
            std::unique_lock<std::mutex> Guard(FLock);
            FWork.wait(Guard, [this] { return FEnding || !FQueue.empty(); });
            if (FQueue.empty()) return;
            Socket = std::move(FQueue.front());
            FQueue.pop_front();
        }
        Serve(std::move(Socket));
        std::lock_guard<std::mutex> Guard(FLock);
        --FActive;
        FSlotFree.Set();
    }
}

void TPipeThread::Execute()
{
    TLocalServer Server;
    while (!FStop.IsSet()) {
        QString Why;
        // Anyone may connect: the handler decides who may ask what. A failed listen is tried
        // again every second without a log line.
        if (Server.Listen(FPath, Why) != lsListening ||
            chmod(QFile::encodeName(FPath).constData(), 0666) != 0) {
            Server.Close();
            LocalWaitReadable({FStop.Fd()}, 1000);
            continue;
        }
        break;
    }
    while (!FStop.IsSet()) {
        bool Full;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            Full = FActive >= MaxConnections;
        }
        if (Full) {
            LocalWaitReadable({FStop.Fd(), FSlotFree.Fd()}, 1000);
            FSlotFree.Reset();
            continue;
        }
        if (LocalWaitReadable({FStop.Fd(), Server.Fd()}, -1) != 1) continue;
        std::unique_ptr<TLocalSocket> Socket = Server.Accept();
        if (!Socket) continue;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            ++FActive;
            FQueue.push_back(std::move(Socket));
        }
        FWork.notify_one();
    }
    Server.Close();
}

void TPipeThread::Serve(std::unique_ptr<TLocalSocket> ASocket)
{
    TPipeRequest Request;
    ReadPipeCaller(ASocket->Fd(), Request);
    if (LocalWaitReadable({ASocket->Fd(), FStop.Fd()}, RequestWaitMs) == 0) {
        const qint64 Size = ASocket->PendingSize();
        QByteArray Message;
        if (Size > 0 && Size <= MaxRequestBytes && ASocket->Receive(Message, MaxRequestBytes)) {
            Request.Text = QString::fromUtf8(Message);
            QString Answer;
            try {
                Answer = FHandler(Request);
            } catch (const std::exception &E) {
                Answer = "ERR\t" + QString::fromLocal8Bit(E.what());
            }
            // The answer is taken when the client closes its end after reading it.
            if (!Answer.isEmpty() && ASocket->Send(Answer.toUtf8(), AnswerWaitMs, &FStop))
                LocalWaitReadable({ASocket->Fd(), FStop.Fd()}, AnswerWaitMs);
        }
    }
}
