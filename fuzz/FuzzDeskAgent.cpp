// The desktop agent's socket from a client: any bytes go through the framing and the request
// handler over a stand-in desktop and encoder. Every reply must be whole and framed; nothing may
// crash or read past a request.
#include "service/UKelvorDeskAgent.h"
#include "tests/service/DeskAgentStubs.h"

#include "platform/localsocket.h"

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    int Fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, Fds) != 0)
        return 0;
    TLocalSocket Client(Fds[0]), Served(Fds[1]);
    auto State = std::make_shared<TStubDeskState>();
    State->Monitors = {{0, 0, 16, 8}, {16, 0, 24, 4}};  // small pictures keep runs fast
    TAgentThread Agent(StubDeskAgentSeam(State), QString(), QString());

    // The client writes the input and stops writing; the reader checks each reply's frame.
    std::thread Writer([&] {
        Client.WriteAll(reinterpret_cast<const char *>(Data), qint64(Size), 2000);
        shutdown(Client.Fd(), SHUT_WR);
    });
    std::thread Reader([&] {
        for (;;) {
            uint8_t Head[4];
            if (!Client.ReadExact(reinterpret_cast<char *>(Head), 4, 5000))
                return;
            const quint32 Length = ReadU32BE(Head);
            if (Length > 10 + 24 * 16 * 4 + (1 << 16))
                std::abort();  // no reply is larger than a picture of the largest monitor
            QByteArray Reply(int(Length), '\0');
            if (!Client.ReadExact(Reply.data(), Length, 5000))
                std::abort();  // a reply cut short
        }
    });
    Agent.ServeConnection(Served, nullptr);
    shutdown(Served.Fd(), SHUT_RDWR);  // a writer still writing, and the reader, end here
    Writer.join();
    Reader.join();
    return 0;
}
