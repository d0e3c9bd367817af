// The TCP command server reads whatever anyone who reaches the data port writes: it must never
// crash, hang or leak on any bytes. Each input is written on a real loopback connection to a
// started engine, the write side is closed, and the run waits until the server closes its end.
// An input whose first line has four fields or more is also sent as a signed command of a known
// station (its GUID in field 1, a real AUTH line in front, a real sealed payload where MSG, EDIT
// or DELETE carry one), so the handling behind the signature check is reached too.
//
// The engine binds its ports and announces itself: the target refuses to run anywhere but in a
// network namespace of its own (`unshare --net`), where it brings loopback up.

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzStation.h"
#include "net/UChatCore.h"

#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerConnection.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

QTemporaryDir *Home = nullptr;
std::unique_ptr<TChatEngine> Server;  // started: the engine under test
std::unique_ptr<TChatEngine> Sender;  // never started: signs and seals like another station

// The input's first line made a signed command of the known sender; empty when it has fewer
// than four fields.
QByteArray SignedVariant(const QByteArray &AInput)
{
    const qsizetype Lf = AInput.indexOf('\n');
    QByteArray First = Lf < 0 ? AInput : AInput.left(Lf);
    if (First.endsWith('\r'))
        First.chop(1);
    QStringList Fields = QString::fromUtf8(First).split(QLatin1Char('\t'));
    if (Fields.size() < 4)
        return QByteArray();
    Fields[1] = Sender->MyGuid();
    const QString &Word = Fields.at(0);
    const QString Me = Server->MyGuid();
    // The payload field sealed for the server: the field's own bytes, for EDIT and DELETE after
    // the prefix of the line's own message when the field begins with "+".
    auto Seal = [&](qsizetype AIndex) {
        QByteArray Plain = Fields.at(AIndex).toUtf8();
        if (Word != QLatin1String("MSG") && Plain.startsWith('+'))
            Plain = PayloadPrefix(Word, Fields.at(3), Fields.at(4)).toUtf8() + Plain.mid(1);
        Fields[AIndex] = EncodeBase64Bytes(Sender->SealForPeer(Me, Plain));
    };
    if (Word == QLatin1String("MSG") && Fields.size() >= 8)
        Seal(7);
    else if ((Word == QLatin1String("EDIT") || Word == QLatin1String("DELETE")) && Fields.size() >= 6)
        Seal(5);
    const QString Header = Fields.join(QLatin1Char('\t'));
    const QByteArray Rest = Lf < 0 ? QByteArray() : AInput.mid(Lf + 1);
    return (Sender->AuthLine(Me, Header) + QStringLiteral("\r\n") + Header + QStringLiteral("\r\n")).toUtf8() + Rest;
}

void SetHandlers(TChatEngine &AEngine)
{
    // Handlers that look at what they get, so the copies the events carry are used.
    static std::atomic<qint64> Sink{0};
    AEngine.OnStatus = [](const QString &S) { Sink += S.size(); };
    AEngine.OnChatMessage = [](const TIncomingChatMsg &M, TMsgDirection) { Sink += M.Body.size() + M.OrigName.size(); };
    AEngine.OnEdit = [](const QString &, const QString &, const QString &, const QString &T) { Sink += T.size(); };
    AEngine.OnStationList = [](const QString &, const QString &, const QStringList &A) { Sink += A.size(); };
    AEngine.OnDelivered = [](const QString &, const QString &, const QString &, bool, qint64 D) { Sink += D & 1; };
    // Rows as the centres add them: one that streams (reads what follows the header and
    // answers) and one that takes its header only and may fail.
    AEngine.AddCommand(
        QStringLiteral("FUZZREAD"), 4,
        [](const TCommandCall &ACall) {
            if (ACall.Parts.size() > 4 && ACall.Parts.at(4) == QLatin1String("read"))
                Sink += ACall.Connection.ReadLine().size();
            ACall.Connection.WriteLine(QStringLiteral("OK"));
        },
        true);
    AEngine.AddCommand(QStringLiteral("FUZZLINE"), 5, [](const TCommandCall &ACall) {
        if (ACall.Parts.at(4) == QLatin1String("fail"))
            throw std::runtime_error("row failed");
        Sink += ACall.Parts.at(4).size();
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RequireOwnNetNamespace("fuzz_command_line", "starts a station");
    Home = MakeFuzzStation("fuzz_command_line");
    LoadTrustStore(QString());   // pins in memory only
    LoadReplayStore(QString());  // nonces in memory only

    TChatTimings Timings;
    Timings.DropAfterSec = 1000000;  // the sender stays known however long the run
    Timings.CommandReadMs = 2000;    // an input never waits: its connection is closed
    Server = std::make_unique<TChatEngine>("Fuzz", Home->filePath("received"), QString(), DataPort(), Timings);
    Sender = std::make_unique<TChatEngine>("Sender", Home->filePath("sent"), QString(), 0);
    SetHandlers(*Server);
    Server->Start();
    if (Server->TcpPort() <= 0)
        std::abort();
    // Receipts and connect-back answers go to a closed loopback port and are dropped there.
    Introduce(*Server, Sender->MyGuid(), 9);
    Introduce(*Sender, Server->MyGuid(), Server->TcpPort());
    TPeerInfo Known;
    if (!Server->TryGetPeer(Sender->MyGuid(), Known) || !Sender->TryGetPeer(Server->MyGuid(), Known))
        std::abort();
    std::atexit([] {
        Server.reset();
        Sender.reset();
        delete Home;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    Deliver(Server->TcpPort(), Input);
    const QByteArray Signed = SignedVariant(Input);
    if (!Signed.isEmpty())
        Deliver(Server->TcpPort(), Signed);
    return 0;
}
