// The answering side of the discovery fallback reads a HELLO line and up to eight wire lines from
// anyone who reaches the data port or the backup entrance: it must never crash, hang or leak on
// any bytes. Each input is written on a real loopback connection to a started engine, once as
// it is (with "HELLO" and a TAB put in front when it lacks them) and once with its first line
// made the request of a known station whose own signed announcement comes first, so that the
// answer with the cached announcements of other stations is reached too.
//
// The engine binds its ports and announces itself: the target refuses to run anywhere but in a
// network namespace of its own (`unshare --net`), where it brings loopback up.

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzStation.h"
#include "net/UChatCore.h"

#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir *Home = nullptr;
std::unique_ptr<TChatEngine> Server;
const QString Caller = QStringLiteral("{F0220000-0000-4000-8000-000000000001}");

// The input's first line as the request of Caller, its wire count kept when it reads (1 to 8),
// with Caller's announcement as the first wire and the input's further lines after it.
QByteArray KnownCallerVariant(const QByteArray &AInput)
{
    const qsizetype Lf = AInput.indexOf('\n');
    QStringList Fields = QString::fromUtf8(Lf < 0 ? AInput : AInput.left(Lf)).split(QLatin1Char('\t'));
    while (Fields.size() < 6)
        Fields << QString();
    Fields[0] = QStringLiteral("HELLO");
    Fields[2] = Caller;
    bool Ok = false;
    const int Count = Fields.at(5).toInt(&Ok);
    Fields[5] = QString::number(Ok && Count >= 1 && Count <= 8 ? Count : 1);
    const QString Wire = EncodeBase64Text(SignedAnnouncement(Caller, 51501, QStringLiteral("Caller")));
    const QByteArray Rest = Lf < 0 ? QByteArray() : AInput.mid(Lf + 1);
    return (Fields.join(QLatin1Char('\t')) + QStringLiteral("\r\n") + Wire + QStringLiteral("\r\n")).toUtf8() + Rest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RequireOwnNetNamespace("fuzz_hello", "starts a station");
    Home = MakeFuzzStation("fuzz_hello");
    LoadTrustStore(QString());
    LoadReplayStore(QString());

    TChatTimings Timings;
    Timings.DropAfterSec = 1000000;
    Timings.HelloReadMs = 500;    // an input never waits: its connection is closed
    Timings.HelloTooSoonMs = 0;   // every input is answered, not only one in two seconds
    Timings.HelloTickMs = 3600000;  // the asking side stays idle
    Server = std::make_unique<TChatEngine>("Fuzz", Home->filePath("received"), QString(), DataPort(), Timings);
    Server->OnStatus = [](const QString &) {};
    Server->Start();
    if (Server->TcpPort() <= 0)
        std::abort();
    // Stations heard a moment ago, whose announcements a full answer hands over.
    for (int I = 2; I <= 4; ++I)
        Introduce(*Server, QStringLiteral("{F0220000-0000-4000-8000-00000000000%1}").arg(I), 51501);
    std::atexit([] {
        Server.reset();
        delete Home;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    Deliver(Server->TcpPort(), Input.startsWith("HELLO\t") ? Input : QByteArray("HELLO\t") + Input);
    Deliver(Server->TcpPort(), KnownCallerVariant(Input));
    return 0;
}
