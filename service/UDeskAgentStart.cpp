/*
 * Holds at most one live desktop agent per caller uid and answers with the path of its socket. If
 * there is none, account, groups, environment and descriptors are prepared, a forked child takes
 * the caller's identity and executes this same program again, and the parent waits for one byte on
 * a pipe before it enters the child in the map. One lock spans all of it, so two requests cannot
 * start two agents for one uid.
 */
#include "service/UDeskAgentStart.h"

#include "service/UKelvorSvcApi.h"
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char FixedPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Closes its descriptor at the end of the scope, which the early returns in Answer rely on. It
// must not be copied: both copies would close the same number.
struct TFd {
    int Fd = -1;
    ~TFd() { Reset(); }
    void Reset()
    {
        if (Fd >= 0) close(Fd);
        Fd = -1;
    }
};

QString ErrorText(int AErr)
{
    return QString::fromLocal8Bit(strerror(AErr));
}

QByteArray CallerValue(const TPipeRequest &ARequest, const QByteArray &AName)
{
    // The "=" is part of the comparison, so DISPLAY does not match an entry DISPLAY_X=1. The first
    // match wins.
    for (const QByteArray &Entry : ARequest.ClientEnvironment)
        if (Entry.startsWith(AName + '=')) return Entry.mid(AName.size() + 1);
    return QByteArray();
}

}  // namespace

void SignalAgentReady()
{
    struct stat Info{};
    if (fstat(AgentReadyFd, &Info) != 0 || !S_ISFIFO(Info.st_mode)) return;
    const char Byte = 1;
    while (write(AgentReadyFd, &Byte, 1) < 0 && errno == EINTR) {
    }
    close(AgentReadyFd);
}

QString CallerAgentSocket(const TPipeRequest &ARequest)
{
    // With /run/user/1000 and uid 1000 this gives /run/user/1000/KelvorDesk-1000. AgentSocketPath
    // builds the same name in the agent, so the two must change together.
    const QByteArray Runtime = CallerValue(ARequest, "XDG_RUNTIME_DIR");
    if (Runtime.isEmpty() || ARequest.ClientUid < 0) return QString();
    return QFile::decodeName(Runtime) + "/KelvorDesk-" + QString::number(ARequest.ClientUid);
}

TDeskAgentStarter::~TDeskAgentStarter()
{
    for (auto &Entry : FChildren) close(Entry.second.Pidfd);
}

bool TDeskAgentStarter::Live(uid_t AUid)
{
    // Every agent that ended since is reaped here, not only the caller's.
    for (auto It = FChildren.begin(); It != FChildren.end();) {
        // A pidfd becomes readable when its process ends; the zero timeout only asks. Live entries
        // step the iterator, ended ones take it from erase.
        pollfd P{It->second.Pidfd, POLLIN, 0};
        if (poll(&P, 1, 0) == 0) {
            ++It;
            continue;
        }
        waitpid(It->second.Pid, nullptr, WNOHANG);
        close(It->second.Pidfd);
        It = FChildren.erase(It);
    }
    return FChildren.count(AUid) != 0;
}

QString TDeskAgentStarter::Answer(const TPipeRequest &ARequest)
{
    if (ARequest.ClientUid < 0) return SvcErr("the helper could not be prepared: the caller's account is unknown");
    const QString Socket = CallerAgentSocket(ARequest);
    if (Socket.isEmpty())
        return SvcErr("the helper needs the caller's XDG_RUNTIME_DIR, and the caller has none");
    const uid_t Uid = uid_t(ARequest.ClientUid);
    std::lock_guard<std::mutex> Guard(FLock);
    if (Live(Uid)) return SvcOk(FChildren[Uid].Socket);

    // Everything the child needs is made here: after fork only async-signal-safe calls.
    passwd Entry{}, *Found = nullptr;
    std::vector<char> PwBuffer(16384);
    const int PwErr = getpwuid_r(Uid, &Entry, PwBuffer.data(), PwBuffer.size(), &Found);
    if (!Found) return SvcErr("the helper could not be prepared: " + (PwErr ? ErrorText(PwErr) : QString("the caller's account is unknown")));
    const gid_t Gid = Found->pw_gid;
    int GroupCount = 64;
    std::vector<gid_t> Groups(static_cast<size_t>(GroupCount));
    // When 64 places are too few the call fails and leaves the needed number in GroupCount, say
    // 70, for the second try. On success it holds the real number, which setgroups takes.
    if (getgrouplist(Found->pw_name, Gid, Groups.data(), &GroupCount) < 0) {
        Groups.resize(size_t(GroupCount));
        if (getgrouplist(Found->pw_name, Gid, Groups.data(), &GroupCount) < 0)
            return SvcErr("the helper could not be prepared: the caller's groups cannot be read");
    }
    std::vector<QByteArray> Env;
    for (const char *Name : {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_ID"}) {
        const QByteArray Value = CallerValue(ARequest, Name);
        if (!Value.isEmpty()) Env.push_back(QByteArray(Name) + '=' + Value);
    }
    Env.push_back(QByteArray("HOME=") + Found->pw_dir);
    Env.push_back(QByteArray("USER=") + Found->pw_name);
    Env.push_back(QByteArray("LOGNAME=") + Found->pw_name);
    Env.push_back(FixedPath);
    std::vector<char *> EnvP;
    for (QByteArray &E : Env) EnvP.push_back(E.data());
    EnvP.push_back(nullptr);
    const QByteArray Program = QFile::encodeName(QFile::symLinkTarget("/proc/self/exe"));
    QByteArray Switch("/agent");
    char *Argv[] = {const_cast<char *>(Program.constData()), Switch.data(), nullptr};

    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) return SvcErr("the helper could not be prepared: " + ErrorText(errno));
    TFd ReadEnd{Pipe[0]}, WriteEnd{Pipe[1]}, Null{open("/dev/null", O_RDWR | O_CLOEXEC)};
    if (Null.Fd < 0) return SvcErr("the helper could not be prepared: " + ErrorText(errno));
    // The ready end must not land on a descriptor the child overwrites first.
    if (WriteEnd.Fd <= AgentReadyFd) {
        // Takes the lowest free number from 4 up. Were the write end already 3, dup2 onto 3 would
        // do nothing and leave close-on-exec set, and the agent would find no pipe.
        const int Moved = fcntl(WriteEnd.Fd, F_DUPFD_CLOEXEC, AgentReadyFd + 1);
        if (Moved < 0) return SvcErr("the helper could not be prepared: " + ErrorText(errno));
        WriteEnd.Reset();
        WriteEnd.Fd = Moved;
    }
    if (Null.Fd <= AgentReadyFd) {
        // The same holds for 0 to 2: dup2 of a descriptor onto itself would keep close-on-exec,
        // and the agent would start without it.
        const int Moved = fcntl(Null.Fd, F_DUPFD_CLOEXEC, AgentReadyFd + 1);
        if (Moved < 0) return SvcErr("the helper could not be prepared: " + ErrorText(errno));
        Null.Reset();
        Null.Fd = Moved;
    }

    const pid_t Pid = fork();
    if (Pid == 0) {
        // The service blocks SIGTERM and SIGINT, and a signal mask survives execve; left so, the
        // agent could not be ended by them.
        sigset_t None;
        sigemptyset(&None);
        pthread_sigmask(SIG_SETMASK, &None, nullptr);
        if (setsid() < 0 || dup2(Null.Fd, 0) < 0 || dup2(Null.Fd, 1) < 0 || dup2(Null.Fd, 2) < 0 ||
            dup2(WriteEnd.Fd, AgentReadyFd) < 0 || syscall(SYS_close_range, AgentReadyFd + 1, ~0U, 0) != 0)
            _exit(126);
        // Groups and gid go first, as after setuid the right to change them is gone. Then the
        // result is checked: for a uid other than 0 the way back to root must fail.
        if (setgroups(size_t(GroupCount), Groups.data()) != 0 || setgid(Gid) != 0 || setuid(Uid) != 0 ||
            getuid() != Uid || geteuid() != Uid || getgid() != Gid || (Uid != 0 && setuid(0) == 0))
            _exit(126);
        if (chdir("/") != 0) _exit(126);
        execve("/proc/self/exe", Argv, EnvP.data());
        _exit(127);
    }
    if (Pid < 0) {
        const QString Why = ErrorText(errno);
        FLog(QString("Quarn-Out helper NOT started in session %1 (%2): %3").arg(ARequest.Session).arg(PipeCallerName(ARequest), Why));
        return SvcErr("the helper could not be started: " + Why);
    }
    // Without its own copy of the write end the parent sees end of file when the child dies early,
    // instead of waiting the full 5 s.
    WriteEnd.Reset();
    const int Pidfd = int(syscall(SYS_pidfd_open, Pid, 0));
    FLog(QString("Quarn-Out helper started in session %1 for %2.").arg(ARequest.Session).arg(PipeCallerName(ARequest)));

    char Byte = 0;
    pollfd P{ReadEnd.Fd, POLLIN, 0};
    int N;
    do N = poll(&P, 1, AgentReadyWaitMs);
    while (N < 0 && errno == EINTR);
    const bool Ready = N > 0 && read(ReadEnd.Fd, &Byte, 1) == 1 && Pidfd >= 0;
    // The child is not in the map yet, so Live would never reap it: it is killed first, which lets
    // the blocking waitpid return.
    if (!Ready) {
        if (Pidfd >= 0) {
            syscall(SYS_pidfd_send_signal, Pidfd, SIGKILL, nullptr, 0);
            close(Pidfd);
        } else {
            kill(Pid, SIGKILL);
        }
        waitpid(Pid, nullptr, 0);
        return SvcErr("the helper did not come up");
    }
    FChildren[Uid] = TChild{Pid, Pidfd, Socket};
    return SvcOk(Socket);
}
