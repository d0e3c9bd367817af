// A tiny client of the service socket for tests, copied as "kelvor" beside a copy of
// kelvor-service. "send TEXT" sends one request and prints the answer ("<closed>" when the
// service closes without one); "bytes N" sends N bytes of "x"; "silent MS" connects and sends
// nothing for MS milliseconds; "call TEXT MS" asks through the kelvor program's own client
// with that time-out and prints the answer ("<no answer>" when it fails); "repeat N TEXT" sends
// TEXT on N connections one after the other, each answer awaited; "silent-many N MS" keeps N
// connections open that send nothing, each made again as soon as the service closes it, for MS
// milliseconds; "crowd H S MS" keeps H holding clients (each sends PING, takes its answer and
// keeps the connection until the service closes it, then starts again) and S silent ones, for
// MS milliseconds. The socket is $KELVOR_SERVICE_SOCKET.
#include "service/UKelvorSvcApi.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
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

}  // namespace

int main(int argc, char **argv)
{
    const char *Path = std::getenv("KELVOR_SERVICE_SOCKET");
    if (argc < 3 || !Path) return 2;
    const std::string Mode = argv[1];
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
