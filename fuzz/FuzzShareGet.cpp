// A station serving a shared file reads whatever lines a requester writes after its FSGET2 has
// been accepted: the session must never crash, hang or leak on any bytes, and must end with the
// serving count back where it was. Each input is written on a real loopback connection after a
// real FSGET2 exchange (the file share's own listener thread serves it, as the engine's
// connection thread would), the write side is closed, and the run reads until the server
// closes its end.
//
// Nothing is announced (the engine is never started), but the target listens on loopback like
// the others: it refuses to run anywhere but in a network namespace of its own
// (`unshare --net`), where it brings loopback up.

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzStation.h"
#include "net/UChatCore.h"
#include "net/UPeerConnection.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "net/UTcpListener.h"
#include "share/UFileShare.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

QTemporaryDir *Home = nullptr;
std::unique_ptr<TChatEngine> Engine;  // never started
std::unique_ptr<TFileShare> Share;
std::unique_ptr<TTcpListener> Listener;
QString FileId;
const QString Requester = QStringLiteral("{F0550000-0000-4000-8000-000000000001}");

// The engine's part: the request line read, then the file share on this connection's thread.
void Serve(TPeerConnection &AConnection)
{
    const QStringList Parts = AConnection.ReadLine().split(QLatin1Char('\t'));
    if (Parts.size() >= 2)
        Share->HandleCommand(AConnection, Parts.at(0), Parts, Parts.at(1), QString());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RequireOwnNetNamespace("fuzz_share_get", "listens on loopback");
    Home = MakeFuzzStation("fuzz_share_get");
    LoadTrustStore(QString());   // pins in memory only
    LoadReplayStore(QString());  // nonces in memory only
    Engine = std::make_unique<TChatEngine>("Fuzz", Home->filePath("received"), QString(), 0);
    Share = std::make_unique<TFileShare>(*Engine, Home->filePath("data"));
    Share->ServeIdleMs = 2000;

    // Two pieces, the second short, offered to everyone; published before the requester is
    // known, so the card goes nowhere.
    const QString Source = Home->filePath("offer.bin");
    QFile File(Source);
    if (!File.open(QIODevice::WriteOnly) || File.write(QByteArray(70000, 'k')) != 70000)
        std::abort();
    File.close();
    QString Error;
    FileId = Share->Publish(Source, QString(), true, {}, {}, Error);
    if (FileId.isEmpty()) {
        std::fprintf(stderr, "fuzz_share_get: %s\n", qPrintable(Error));
        std::abort();
    }
    Introduce(*Engine, Requester, 9);  // pinned, with this process's temporary key

    Listener = std::make_unique<TTcpListener>(Serve);
    int Failure = 0;
    if (!Listener->Listen(QStringLiteral("127.0.0.1"), 0, Failure))
        std::abort();
    std::atexit([] {
        Listener.reset();
        Share.reset();
        Engine.reset();
        delete Home;
    });
    return 0;
}

namespace {

// One accepted swarm session fed ALines; aborts when the serving count is not back at 0.
void Session(const QByteArray &ALines)
{
    QString Why;
    auto Connection = TPeerConnection::Connect(QStringLiteral("127.0.0.1"), Listener->Port(), 5000, QString(), Why);
    if (!Connection)
        std::abort();
    Connection->WriteLineUncapped(JoinTabFields({QStringLiteral("FSGET2"), Requester, QString(), QString(), FileId}));
    if (!Connection->ReadLine(65536).startsWith(QLatin1String("FSOK\t")))
        std::abort();  // the set-up is broken: nothing behind the acceptance would be reached

    // Written from a thread of its own while this one reads, so that frames filling the socket
    // buffers never hold up the writing of a long input.
    std::thread Writer([&Connection, &ALines] { SendAllAndShutdown(Connection->Fd(), ALines); });
    DrainUntilClosed(Connection->Fd());
    Writer.join();
    // The server lowers the count before it closes the connection.
    if (Share->Serving() != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), qsizetype(Size));
    Session(Input);
    // Once more as the list of a GET line, so the index parsing and the frames are reached
    // without the word having to be found first.
    Session("GET\t" + Input);
    QCoreApplication::processEvents();
    return 0;
}
