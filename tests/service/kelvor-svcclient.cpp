// A tiny client of the service socket for tests, copied as "kelvor" beside a copy of
// kelvor-service. "send TEXT" sends one request and prints the answer ("<closed>" when the
// service closes without one); "bytes N" sends N bytes of "x"; "silent MS" connects and sends
// nothing for MS milliseconds; "call TEXT MS" asks through the kelvor program's own client
// with that time-out and prints the answer ("<no answer>" when it fails); "repeat N TEXT" sends
// TEXT on N connections one after the other, each answer awaited; "silent-many N MS" keeps N
// connections open that send nothing, each made again as soon as the service closes it, for MS
// milliseconds; "crowd H S MS" keeps H holding clients (each sends PING, takes its answer and
// keeps the connection until the service closes it, then starts again) and S silent ones, for
// MS milliseconds; "silent-uids UID N MS" (as root) keeps one such silent connection for each
// of N uids from UID on, in a child process each, and prints "connected" once each has connected
// once; "probe TEXT" sends TEXT after dropping the pages of this process's environment and prints
// the answer, then "<pages read back> <pages dropped> <page size>": the pages the service's
// reading brought back. The socket is $KELVOR_SERVICE_SOCKET.
#include "service/UKelvorSvcApi.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int Connect(const char *APath)
{
    const int Fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::strncpy(Address.sun_path, APath, sizeof Address.sun_path - 1);
    if (connect(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0) return Fd;
    close(Fd);
    return -1;
}

// Sends ARequest and waits for the answer: the answer, "<closed>" or "<timeout>".
std::string Exchange(int AFd, const std::string &ARequest)
{
    if (send(AFd, ARequest.data(), ARequest.size(), MSG_NOSIGNAL) != ssize_t(ARequest.size())) return "<closed>";
    pollfd P{AFd, POLLIN, 0};
    if (poll(&P, 1, 15000) != 1) return "<timeout>";
    char Buffer[8192];
    const ssize_t Got = recv(AFd, Buffer, sizeof Buffer, 0);
    return Got <= 0 ? "<closed>" : std::string(Buffer, size_t(Got));
}

int SilentMany(const char *APath, int ACount, int AMs)
{
    std::vector<pollfd> Fds(size_t(ACount), pollfd{-1, POLLIN, 0});
    QElapsedTimer Timer;
    Timer.start();
    while (Timer.elapsed() < AMs) {
        for (pollfd &P : Fds)
            if (P.fd < 0) P.fd = Connect(APath);
        poll(Fds.data(), Fds.size(), 20);
        for (pollfd &P : Fds)
            if (P.fd >= 0 && P.revents) {  // closed by the service
                close(P.fd);
                P.fd = -1;
            }
    }
    return 0;
}

// AHolding clients that send PING and keep the connection after the answer, and ASilent ones
// that send nothing; each made again as soon as the service closes it.
int Crowd(const char *APath, int AHolding, int ASilent, int AMs)
{
    std::vector<pollfd> Fds(size_t(AHolding + ASilent), pollfd{-1, POLLIN, 0});
    std::vector<bool> Answered(Fds.size());
    QElapsedTimer Timer;
    Timer.start();
    while (Timer.elapsed() < AMs) {
        for (size_t I = 0; I < Fds.size(); ++I)
            if (Fds[I].fd < 0 && (Fds[I].fd = Connect(APath)) >= 0) {
                Answered[I] = false;
                if (int(I) < AHolding) send(Fds[I].fd, "PING", 4, MSG_NOSIGNAL);
            }
        poll(Fds.data(), Fds.size(), 20);
        for (size_t I = 0; I < Fds.size(); ++I) {
            pollfd &P = Fds[I];
            if (P.fd < 0 || !P.revents) continue;
            char Buffer[256];
            if (int(I) < AHolding && !Answered[I] && recv(P.fd, Buffer, sizeof Buffer, MSG_DONTWAIT) > 0) {
                Answered[I] = true;  // the answer: now hold
                continue;
            }
            close(P.fd);  // closed by the service
            P.fd = -1;
        }
    }
    return 0;
}

int SilentUids(const char *APath, uid_t AFirst, int ACount, int AMs)
{
    int Connected[2];
    if (pipe(Connected) != 0) return 1;
    const pid_t Parent = getpid();
    for (int I = 0; I < ACount; ++I) {
        if (fork() != 0) continue;
        close(Connected[0]);
        const uid_t Uid = AFirst + uid_t(I);
        if (setgroups(0, nullptr) != 0 || setgid(Uid) != 0 || setuid(Uid) != 0) _exit(3);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // after the uid change, which clears it
        if (getppid() != Parent) _exit(0);
        QElapsedTimer Timer;
        Timer.start();
        while (Timer.elapsed() < AMs) {
            const int Fd = Connect(APath);
            if (Fd < 0) {
                usleep(1000);
                continue;
            }
            if (Connected[1] >= 0) {
                (void)!write(Connected[1], "c", 1);
                close(Connected[1]);
                Connected[1] = -1;
            }
            pollfd P{Fd, POLLIN, 0};
            poll(&P, 1, int(std::max<qint64>(1, AMs - Timer.elapsed())));
            close(Fd);
        }
        _exit(0);
    }
    close(Connected[1]);
    char Byte;
    int Count = 0;
    while (Count < ACount && read(Connected[0], &Byte, 1) == 1) ++Count;
    if (Count == ACount) std::puts("connected");
    std::fflush(stdout);
    while (wait(nullptr) > 0) {
    }
    return 0;
}

// The resident pages of [AFrom, ATo).
long Resident(uintptr_t AFrom, uintptr_t ATo, long APage)
{
    std::vector<unsigned char> Pages(size_t((ATo - AFrom) / uintptr_t(APage)));
    if (mincore(reinterpret_cast<void *>(AFrom), ATo - AFrom, Pages.data()) != 0) return -1;
    long Count = 0;
    for (unsigned char P : Pages) Count += P & 1;
    return Count;
}

int Probe(const std::string &APath, const std::string &ARequest)
{
    // The environment's bounds are fields 50 and 51 of /proc/self/stat, counted from after the
    // name in parentheses (field 3 on).
    char Stat[4096] = {};
    FILE *File = std::fopen("/proc/self/stat", "r");
    if (!File || std::fread(Stat, 1, sizeof Stat - 1, File) == 0) return 1;
    std::fclose(File);
    const char *Field = std::strrchr(Stat, ')');
    unsigned long long Start = 0, End = 0;
    for (int N = 2; Field && N < 51; ++N) {
        Field = std::strchr(Field + 1, ' ');
        if (Field && N + 1 == 50) Start = std::strtoull(Field + 1, nullptr, 10);
        if (Field && N + 1 == 51) End = std::strtoull(Field + 1, nullptr, 10);
    }
    const long Page = sysconf(_SC_PAGESIZE);
    const uintptr_t From = (uintptr_t(Start) + uintptr_t(Page) - 1) & ~uintptr_t(Page - 1);
    const uintptr_t To = uintptr_t(End) & ~uintptr_t(Page - 1);
    if (To <= From) return 1;
    // Dropped pages read as zeros (empty entries) and come back, as present, only when read.
    // Nothing in this process reads its environment from here on.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    if (madvise(reinterpret_cast<void *>(From), To - From, MADV_DONTNEED) != 0 || Resident(From, To, Page) != 0) {
        std::puts("<pages not dropped>");
        return 1;
    }
    const int Fd = Connect(APath.c_str());
    const std::string Answer = Fd < 0 ? "<no service>" : Exchange(Fd, ARequest);
    std::printf("%s\n%ld %ld %ld\n", Answer.c_str(), Resident(From, To, Page), long((To - From) / uintptr_t(Page)), Page);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *Path = std::getenv("KELVOR_SERVICE_SOCKET");
    if (argc < 3 || !Path) return 2;
    const std::string Mode = argv[1];
    if (Mode == "probe") return Probe(Path, argv[2]);
    if (Mode == "silent-uids" && argc >= 5)
        return SilentUids(Path, uid_t(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]), std::atoi(argv[4]));
    if (Mode == "call" && argc >= 4) {
        QString Answer;
        const bool Ok = SvcCall(QString::fromUtf8(argv[2]), std::atoi(argv[3]), Answer);
        std::fputs(Ok ? Answer.toUtf8().constData() : "<no answer>", stdout);
        return 0;
    }
    if (Mode == "silent-many" && argc >= 4) return SilentMany(Path, std::atoi(argv[2]), std::atoi(argv[3]));
    if (Mode == "crowd" && argc >= 5) return Crowd(Path, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (Mode == "repeat" && argc >= 4) {
        for (int I = std::atoi(argv[2]); I > 0; --I) {
            const int Fd = Connect(Path);
            if (Fd < 0) return 1;
            Exchange(Fd, argv[3]);
            close(Fd);
        }
        return 0;
    }
    const int Fd = Connect(Path);
    if (Fd < 0) {
        std::puts("<no service>");
        return 1;
    }
    if (Mode == "silent") {
        usleep(useconds_t(std::atoi(argv[2])) * 1000);
        return 0;
    }
    const std::string Request = Mode == "bytes" ? std::string(size_t(std::atoi(argv[2])), 'x') : std::string(argv[2]);
    const std::string Answer = Exchange(Fd, Request);
    if (Answer == "<closed>" || Answer == "<timeout>")
        std::puts(Answer.c_str());
    else
        std::fwrite(Answer.data(), 1, Answer.size(), stdout);
    return Answer == "<timeout>" ? 1 : 0;
}
