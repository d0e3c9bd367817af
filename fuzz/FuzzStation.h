#pragma once
// What the fuzz targets that start an engine share: the check that they run in a network
// namespace of their own, signed announcements of made-up stations, and delivery of an input
// over a real loopback connection.

#include "net/UChatCore.h"

#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "tests/support/NetNamespace.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// True when loopback is the only interface, that is inside a fresh network namespace.
inline bool OnlyLoopback()
{
    struct if_nameindex *Names = if_nameindex();
    if (!Names)
        return false;
    bool Only = true;
    for (const struct if_nameindex *I = Names; I->if_index != 0; ++I)
        Only = Only && std::strcmp(I->if_name, "lo") == 0;
    if_freenameindex(Names);
    return Only;
}

// Ends the program unless it runs in a network namespace of its own, where it brings loopback
// up; ATarget and AWhat ("starts a station") make the message.
inline void RequireOwnNetNamespace(const char *ATarget, const char *AWhat)
{
    if (OnlyLoopback() && BringLoopbackUp())
        return;
    std::fprintf(stderr, "%s %s: run it in a network namespace of its own (unshare --net).\n", ATarget, AWhat);
    std::exit(1);
}

// The unicast announcement of AGuid as this process's identity would make and sign it.
inline QString SignedAnnouncement(const QString &AGuid, int APort, const QString &AName = QStringLiteral("Fuzz"))
{
    QStringList Fields{QStringLiteral("CHATP2P1"), AGuid, EncodeBase64Text(AName),
                       QString::number(APort), "0", "0", "0", "", "0", "", "", "U", "0A1B2C3D;h=1",
                       EncodeBase64Bytes(IdentityPublicBlob()), EncodeBase64Bytes(CurrentTempPublic()),
                       QString::number(UtcNowMs())};
    const QString Body = Fields.join(QLatin1Char('\t'));
    return Body + QLatin1Char('\t') + EncodeBase64Bytes(SignData(Body.toUtf8()));
}

// AGuid's announcement, fed to AEngine as if it came from loopback.
inline void Introduce(TChatEngine &AEngine, const QString &AGuid, int APort)
{
    AEngine.HandleDatagram(SignedAnnouncement(AGuid, APort).toUtf8(), QStringLiteral("127.0.0.1"), nullptr, false);
}

// Writes ABytes to AFd until all are written or the other end stops reading, then closes the
// write side.
inline void SendAllAndShutdown(int AFd, const QByteArray &ABytes)
{
    qsizetype Done = 0;
    while (Done < ABytes.size()) {
        const ssize_t Sent = send(AFd, ABytes.constData() + Done, size_t(ABytes.size() - Done), MSG_NOSIGNAL);
        if (Sent < 0 && errno == EINTR)
            continue;
        if (Sent <= 0)
            break;  // the server closed early (a refusal): what is left does not matter
        Done += Sent;
    }
    shutdown(AFd, SHUT_WR);
}

// Reads from AFd, throwing the bytes away, until the other end closes.
inline void DrainUntilClosed(int AFd)
{
    char Buffer[65536];
    for (;;) {
        const ssize_t Got = recv(AFd, Buffer, sizeof(Buffer), 0);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            break;
    }
}

// The ids of this process's threads as the kernel lists them.
inline std::set<QString> RunningThreadIds()
{
    const QStringList Ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::set<QString>(Ids.begin(), Ids.end());
}

// Waits up to ACapMs until every thread not in ABefore has ended. A server closes its end of a
// connection before its thread has freed the connection's buffers; the leak check runs between
// inputs, and a thread caught while it still frees would make allocations look lost or, at
// best, turn leak detection off for the rest of the run. Threads that stay (a pool that keeps
// its workers) only cost the cap.
inline void WaitForNewThreadsToEnd(const std::set<QString> &ABefore, int ACapMs = 2000)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ACapMs);
    for (;;) {
        const std::set<QString> Now = RunningThreadIds();
        const bool Ended = std::includes(ABefore.begin(), ABefore.end(), Now.begin(), Now.end());
        if (Ended || std::chrono::steady_clock::now() >= Deadline)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Writes ABytes to loopback port APort, closes the write side and reads until the other end
// closes; waits for the threads that served it to end, then runs the events the input raised.
inline void Deliver(int APort, const QByteArray &ABytes)
{
    const std::set<QString> Before = RunningThreadIds();
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        std::abort();
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(static_cast<uint16_t>(APort));
    inet_pton(AF_INET, "127.0.0.1", &To.sin_addr);
    if (::connect(Fd, reinterpret_cast<sockaddr *>(&To), sizeof(To)) != 0)
        std::abort();
    SendAllAndShutdown(Fd, ABytes);
    DrainUntilClosed(Fd);
    ::close(Fd);
    WaitForNewThreadsToEnd(Before);
    QCoreApplication::processEvents();
}
