// kelvor-deskagent-stub: the desktop agent over the stand-in desktop with the real H.264 encoder,
// as a process of its own, and a bare client of the agent's socket.
//   agent [--socket P] [--client P] [--idle-ms N] [--watch-ms N] [--stall-ms N]
//   x11 [--socket P] [--client P] ...   the real desktop of $DISPLAY (GUI builds), as the
//                                       program's agent serves it
//   client <socket> <request as hex>   prints the reply as hex, or "closed"
#include "service/UKelvorDeskAgent.h"
#include "tests/service/DeskAgentStubs.h"

#include "platform/localsocket.h"
#ifdef KELVOR_DESKAGENT_X11
#include "platform/x11desk.h"
#endif

#include <cstdio>
#include <cstring>

namespace {

int RunClient(const QString &APath, const QByteArray &ARequest)
{
    QString Why;
    auto Sock = TLocalSocket::Connect(APath, Why, lkStream, 3000);
    if (!Sock) {
        std::printf("no connection: %s\n", Why.toLocal8Bit().constData());
        return 2;
    }
    QByteArray Frame(4, '\0');
    WriteU32BE(Frame, 0, quint32(ARequest.size()));
    Frame += ARequest;
    uint8_t Head[4];
    if (!Sock->WriteAll(Frame.constData(), Frame.size(), 3000)
        || !Sock->ReadExact(reinterpret_cast<char *>(Head), 4, 5000)) {
        std::printf("closed\n");
        return 0;
    }
    QByteArray Reply(int(ReadU32BE(Head)), '\0');
    if (!Sock->ReadExact(Reply.data(), Reply.size(), 5000)) {
        std::printf("closed\n");
        return 0;
    }
    std::printf("reply %s\n", Reply.toHex().constData());
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc >= 4 && std::strcmp(argv[1], "client") == 0)
        return RunClient(QString::fromLocal8Bit(argv[2]), QByteArray::fromHex(argv[3]));
    const bool X11 = argc >= 2 && std::strcmp(argv[1], "x11") == 0;
    if (argc < 2 || (std::strcmp(argv[1], "agent") != 0 && !X11)) {
        std::fprintf(stderr, "usage: %s agent [options] | client <socket> <hex>\n", argv[0]);
        return 2;
    }
    auto State = std::make_shared<TStubDeskState>();
    TDeskAgentOptions Options;
    for (int I = 2; I + 1 < argc; I += 2) {
        const QByteArray Name = argv[I];
        const QString Value = QString::fromLocal8Bit(argv[I + 1]);
        if (Name == "--socket")
            Options.SocketPath = Value;
        else if (Name == "--client")
            Options.ClientProgram = Value;
        else if (Name == "--idle-ms")
            Options.IdleMs = Value.toInt();
        else if (Name == "--watch-ms")
            Options.WatchMs = Value.toInt();
        else if (Name == "--stall-ms")
            State->StallMs = Value.toInt();
    }
    if (X11) {
#ifdef KELVOR_DESKAGENT_X11
        InstallX11Desk();
        return RunDeskAgent(SystemDeskAgentSeam(), Options);
#else
        std::fprintf(stderr, "built without X11\n");
        return 2;
#endif
    }
    return RunDeskAgent(StubDeskAgentSeam(State, true), Options);
}
