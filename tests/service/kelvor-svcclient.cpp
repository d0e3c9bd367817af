// A tiny client of the service socket for tests, copied as "kelvor" beside a copy of
// kelvor-service. "send TEXT" sends one request and prints the answer ("<closed>" when the
// service closes without one); "bytes N" sends N bytes of "x"; "silent MS" connects and sends
// nothing for MS milliseconds. The socket is $KELVOR_SERVICE_SOCKET.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *Path = std::getenv("KELVOR_SERVICE_SOCKET");
    if (argc < 3 || !Path) return 2;
    const int Fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::strncpy(Address.sun_path, Path, sizeof Address.sun_path - 1);
    if (connect(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0) {
        std::puts("<no service>");
        return 1;
    }
    const std::string Mode = argv[1];
    if (Mode == "silent") {
        usleep(useconds_t(std::atoi(argv[2])) * 1000);
        return 0;
    }
    const std::string Request = Mode == "bytes" ? std::string(size_t(std::atoi(argv[2])), 'x') : std::string(argv[2]);
    if (send(Fd, Request.data(), Request.size(), MSG_NOSIGNAL) != ssize_t(Request.size())) return 1;
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, 15000) != 1) {
        std::puts("<timeout>");
        return 1;
    }
    char Buffer[8192];
    const ssize_t Got = recv(Fd, Buffer, sizeof Buffer, 0);
    if (Got <= 0)
        std::puts("<closed>");
    else
        std::fwrite(Buffer, 1, size_t(Got), stdout);
    return 0;
}
