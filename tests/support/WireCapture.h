#pragma once
// Stand-ins for the tests that read what a sender writes on the wire: this process's keys, the
// sending station's trust and replay stores, and a plain TCP listener on loopback in place of a
// station.

#include "net/UChatTypes.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "tests/support/TempHome.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// This process's identity key and temporary keys, made once: the sending station's, and (as
// the fake stations announce them) the keys the test opens the wire with.
inline void LoadProcessKeys()
{
    QString Why;
    if (!IdentityLoaded()) {
        static TTempHome Home;
        LoadOrCreateIdentity(Home.DataFolder() + "/identity.key", Why);
    }
    InitForwardSecrecy(Why);
}

// The sending station's trust and replay stores in AFolder for one test; with an empty folder
// neither is kept any more (the end of the test).
inline void UsePeerStores(const QString &AFolder)
{
    LoadTrustStore(AFolder.isEmpty() ? QString() : AFolder + "/trusted_identities.dat");
    LoadReplayStore(AFolder.isEmpty() ? QString() : AFolder + "/replay_guard.dat");
}

// A station of the test at APort on loopback that announced this process's keys (none: AKeys
// false), for the sender's peer table.
inline TPeerInfo LoopbackPeer(const QString &AGuid, const QString &AName, int APort, bool AKeys = true)
{
    TPeerInfo Peer;
    Peer.Guid = AGuid;
    Peer.Name = AName;
    Peer.IP = "127.0.0.1";
    Peer.Port = APort;
    if (AKeys) {
        Peer.PublicKeyBlob = IdentityPublicBlob();
        Peer.TempKeyBlob = CurrentTempPublic();
    }
    return Peer;
}

// A plain TCP listener on loopback that stands in for a station: it takes one connection after
// another, reads each to its end, closes it and keeps the bytes.
class TWireCapture
{
public:
    TWireCapture()
    {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Len = sizeof Addr;
        if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) != 0 || listen(FFd, 4) != 0
            || getsockname(FFd, reinterpret_cast<sockaddr *>(&Addr), &Len) != 0) {
            ADD_FAILURE() << "no capture listener";
            return;
        }
        FPort = ntohs(Addr.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TWireCapture()
    {
        FStop.store(true);
        if (FThread.joinable())
            FThread.join();
        if (FFd >= 0)
            close(FFd);
    }
    int Port() const { return FPort; }
    // Streams read to their end (counted before the close).
    int Ended() const { return FEnded.load(); }
    // The close follows the end of a stream this much later.
    void HoldClose(int AMs) { FHoldCloseMs.store(AMs); }
    // Each connection is closed once this many bytes came in (0: read to the end); what was read
    // counts as a stream.
    void CutAfter(qint64 ABytes) { FCutAfter.store(ABytes); }
    QList<QByteArray> Streams() const
    {
        std::lock_guard<std::mutex> Guard(FLock);
        return FStreams;
    }

private:
    void Serve()
    {
        while (!FStop.load()) {
            pollfd Poll{FFd, POLLIN, 0};
            if (poll(&Poll, 1, 50) <= 0)
                continue;
            const int Conn = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (Conn < 0)
                continue;
            QByteArray All;
            char Buffer[65536];
            for (;;) {
                const ssize_t Got = recv(Conn, Buffer, sizeof Buffer, 0);
                if (Got <= 0)
                    break;
                All.append(Buffer, Got);
                if (const qint64 Cut = FCutAfter.load(); Cut > 0 && All.size() >= Cut)
                    break;
            }
            ++FEnded;
            if (const int Hold = FHoldCloseMs.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(Hold));
            close(Conn);
            std::lock_guard<std::mutex> Guard(FLock);
            FStreams << All;
        }
    }

    int FFd = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FEnded{0};
    std::atomic<int> FHoldCloseMs{0};
    std::atomic<qint64> FCutAfter{0};
    std::thread FThread;
    mutable std::mutex FLock;
    QList<QByteArray> FStreams;
};
