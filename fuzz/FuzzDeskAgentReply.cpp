// Replies of a desktop agent as Kelvor's client reads them: any bytes through the framing of one
// exchange and the three reply parsers. Sizes must stay within the reply; nothing may crash.
#include "assist/URemoteDeskClient.h"

#include "platform/localsocket.h"

#include <QDir>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void CheckParsers(const QByteArray &AReply)
{
    const QList<TDeskRect> Monitors = ParseAgentMonitors(AReply);
    if (4 + 16 * qint64(Monitors.size()) > qMax<qint64>(4, AReply.size()))
        std::abort();
    bool Secure;
    qint32 W, H;
    QByteArray Bytes;
    if (ParseAgentPicture(AReply, Secure, W, H, Bytes) && Bytes.size() != qint64(W) * H * 4)
        std::abort();
    if (ParseAgentVideo(AReply, Secure, W, H, Bytes) && Bytes.size() + 11 > AReply.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), qsizetype(Size));
    CheckParsers(Input);

    // The same bytes as what an agent sends back on the socket, through one exchange.
    static const QString Path =
        QDir::temp().filePath("fuzz-deskagent-" + QString::number(getpid()));
    static TLocalServer Server;
    QString Why;
    if (!Server.IsListening() && Server.Listen(Path, Why, lkStream) != lsListening)
        return 0;
    TDeskAgentClient Client;
    Client.SetServerProgram(LocalProcessProgramFile(getpid()));
    Client.SetExchangeMs(500);
    if (!Client.Connect(Path))
        return 0;
    if (LocalWaitReadable({Server.Fd()}, 1000) != 0)
        return 0;
    auto Agent = Server.Accept();
    if (!Agent)
        return 0;
    Agent->WriteAll(Input.constData(), Input.size(), 1000);
    shutdown(Agent->Fd(), SHUT_WR);  // the client's request still goes in; its read ends here
    QByteArray Reply;
    if (Client.Transact("M", Reply)) {
        if (Reply.size() + 4 > Input.size())
            std::abort();
        CheckParsers(Reply);
    } else if (Client.Connected()) {
        std::abort();  // a failed exchange always closes
    }
    return 0;
}
