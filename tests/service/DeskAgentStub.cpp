// kelvor-deskagent-stub: the desktop agent over the stand-in desktop with the real H.264 encoder,
// as a process of its own, and two clients of an agent's socket (copied as "kelvor" beside the
// agent they speak to):
//   agent [--socket P] [--client P] [--idle-ms N] [--watch-ms N] [--stall-ms N]
//   client <socket> <request as hex | len:N>   one bare exchange (len:N sends only a length
//                                              field of N); prints the reply as hex, or "closed"
//   talk <socket> <server program>   Kelvor's TDeskAgentClient, one command a line on stdin:
//     M | C <monitor> | V <monitor> <fps> <kbps> <key> <grey> | I <monitor> <x> <y> | S
//     | T <request as hex> | ?   each answered by one line on stdout
#include "assist/URemoteDeskClient.h"
#include "service/UKelvorDeskAgent.h"
#include "tests/service/DeskAgentStubs.h"

#include "platform/localsocket.h"

#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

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
    if (ARequest.startsWith("len:")) {
        WriteU32BE(Frame, 0, ARequest.mid(4).toUInt());
    } else {
        const QByteArray Body = QByteArray::fromHex(ARequest);
        WriteU32BE(Frame, 0, quint32(Body.size()));
        Frame += Body;
    }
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

// One line of the talk mode to its answer.
QByteArray Talk(TDeskAgentClient &AClient, const QList<QByteArray> &AWords)
{
    const QByteArray Cmd = AWords.value(0);
    auto Int = [&](int AAt) { return AWords.value(AAt).toInt(); };
    if (Cmd == "?")
        return AClient.Connected() ? "connected 1" : "connected 0";
    if (Cmd == "M") {
        QByteArray Out = "monitors";
        for (const TDeskRect &R : AClient.Monitors())
            Out += " " + QByteArray::number(R.Left) + "," + QByteArray::number(R.Top) + ","
                   + QByteArray::number(R.Right) + "," + QByteArray::number(R.Bottom);
        return Out;
    }
    bool Secure = true;
    qint32 W = 0, H = 0;
    QByteArray Data;
    auto Picture = [&](const char *AName, bool AOk) {
        return QByteArray(AName) + " " + QByteArray::number(AOk) + " " + QByteArray::number(Secure) + " "
               + QByteArray::number(W) + " " + QByteArray::number(H) + " " + Data.toHex();
    };
    if (Cmd == "C")
        return Picture("capture", AClient.Capture(Int(1), Secure, W, H, Data));
    if (Cmd == "V")
        return Picture("video", AClient.Video(Int(1), Int(2), Int(3), Int(4), Int(5), Secure, W, H, Data));
    if (Cmd == "I") {
        TRemoteInput Move;
        Move.X = Int(2);
        Move.Y = Int(3);
        return "inject " + QByteArray::number(AClient.Inject(Int(1), {Move}));
    }
    if (Cmd == "S")
        return "attention " + QByteArray::number(AClient.SecureAttention());
    if (Cmd == "T") {
        QByteArray Reply;
        if (!AClient.Transact(QByteArray::fromHex(AWords.value(1)), Reply))
            return "failed";
        return "reply " + Reply.toHex();
    }
    return "unknown";
}

int RunTalk(const QString &APath, const QString &AServer)
{
    TDeskAgentClient Client;
    Client.SetServerProgram(AServer);
    std::printf("connect %d\n", int(Client.Connect(APath)));
    std::fflush(stdout);
    std::string Line;
    while (std::getline(std::cin, Line)) {
        const QByteArray Answer = Talk(Client, QByteArray::fromStdString(Line).simplified().split(' '));
        std::fwrite(Answer.constData(), 1, size_t(Answer.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc >= 4 && std::strcmp(argv[1], "client") == 0)
        return RunClient(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]));
    if (argc >= 4 && std::strcmp(argv[1], "talk") == 0)
        return RunTalk(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc < 2 || std::strcmp(argv[1], "agent") != 0) {
        std::fprintf(stderr, "usage: %s agent [options] | client <socket> <hex> | talk <socket> <server>\n",
                     argv[0]);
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
    return RunDeskAgent(StubDeskAgentSeam(State, true), Options);
}
