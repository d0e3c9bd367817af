// Several real stations (kelvor-station processes) finding each other over real sockets: on
// one computer through the local relay, across a bridge by broadcast, with and without network
// passphrases; data-port binding when ports are taken; and a changed identity key waiting for
// the operator. Each test runs in the test program's private namespace; stations that need
// computers of their own run in lab hosts on a bridge inside it.

#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QTcpServer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QString Guid(int N)
{
    return QString("{5A7E0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class DiscoveryStations : public TStationsTest
{
protected:
    static int PeerPort(TStationProcess &AStation, const QString &AGuid)
    {
        return TStationProcess::FindPeer(AStation.LastPeers(), AGuid).value("port").toInt();
    }
};

// The start-up runs its steps in order, with the lines an operator reads, and a restart finds
// the same identity; quitting closes cleanly.
TEST_F(DiscoveryStations, StartUpRunsInOrderAndRestartKeepsTheIdentity)
{
    TStationSetup Setup;
    Setup.Name = "alpha";
    Setup.Guid = Guid(1);
    Setup.Passphrases = {"  spaced passphrase  "};
    Setup.Remotes = {"127.0.0.2", " 127.0.0.3", "127.0.0.2"};
    Setup.Adapter = "10.99.0.1";  // no such adapter here
    QJsonObject Ready;
    TStationProcess *Station = StartStation("startup", Setup, -1, &Ready);
    ASSERT_TRUE(Station);
    const QString Fingerprint = Ready.value("fingerprint").toString();
    EXPECT_EQ(Fingerprint.size(), 39);
    EXPECT_EQ(Ready.value("effectiveBindIP").toString(), QString());
    EXPECT_EQ(Ready.value("networks").toArray().size(), 1);

    const QStringList Wanted = {
        "=== Kelvor starting ===",
        "Identity fingerprint: " + Fingerprint,
        "Forward secrecy: temporary ECDH P-256 key made (in memory only, replaced every 60 minutes).",
        "Saved network adapter 10.99.0.1 is not present on this computer - falling back to Automatic (all adapters)",
        "Listening on every adapter: TCP 51501, discovery UDP 51500",
        "Remote stations: 3 address(es) loaded.",
        "Identity: alpha  (Guid " + Guid(1) + ")",
        "Listening on TCP port 51501, discovery UDP port 51500",
        "Encryption engine: ",
    };
    const QStringList Logs = Station->Logs();
    int At = 0;
    for (const QString &Line : Wanted) {
        while (At < Logs.size() && !Logs.at(At).startsWith(Line))
            ++At;
        ASSERT_LT(At, Logs.size()) << "missing or out of order: " << Line.toStdString() << "\nlog:\n"
                                   << Logs.join('\n').toStdString();
    }
    EXPECT_TRUE(QFile::exists(FTemp.filePath("startup/data/identity.key")));
    EXPECT_TRUE(QFileInfo(FTemp.filePath("startup/data/ReceivedFiles")).isDir());

    QJsonObject Closed;
    ASSERT_TRUE(Station->Ask("quit", "closed", Closed));
    int Code = -1;
    ASSERT_TRUE(Station->WaitForExit(10000, &Code));
    EXPECT_EQ(Code, 0);
    EXPECT_EQ(Station->Logs().last(), "=== Kelvor closing ===");

    QJsonObject Again;
    ASSERT_TRUE(StartStation("startup", Setup, -1, &Again, Station));
    EXPECT_EQ(Again.value("fingerprint").toString(), Fingerprint) << "the saved identity key was not used";
}

// The keys pinned when stations first meet are written by the trust store's own thread; each
// station's trust file holds them once it has closed.
TEST_F(DiscoveryStations, PinsOfAFirstMeetingAreInTheTrustFileAfterClosing)
{
    NEW_LAB_OR_SKIP(3);
    const QStringList Labels{"pin-a", "pin-b", "pin-c"};
    const QStringList Guids{Guid(31), Guid(32), Guid(33)};
    const auto Stations = StartStationsThatSeeEachOther(Labels, Guids);
    ASSERT_EQ(Stations.size(), 3u);
    for (TStationProcess *Station : Stations) {
        Station->Send("quit");
        ASSERT_TRUE(Station->WaitForExit(10000));
    }
    for (int I = 0; I < 3; ++I) {
        QFile Trust(FTemp.filePath(Labels[I] + "/data/trusted_identities.dat"));
        ASSERT_TRUE(Trust.open(QIODevice::ReadOnly)) << Labels[I].toStdString();
        const QByteArray Pins = Trust.readAll();
        for (int J = 0; J < 3; ++J) {
            if (J == I)
                continue;
            EXPECT_TRUE(Pins.contains(Guids[J].toUtf8() + '\t')) << Labels[I].toStdString() << " lacks " << J;
        }
    }
}

TEST_F(DiscoveryStations, LabCarriesBothBroadcastsBetweenHosts)
{
    NEW_LAB_OR_SKIP(3);
    const quint16 Port = 47000;
    int Receivers[2] = {-1, -1};
    for (int I = 0; I < 2; ++I) {
        Receivers[I] = FLab->SocketInHost(I + 1, SOCK_DGRAM);
        ASSERT_GE(Receivers[I], 0) << strerror(errno);
        sockaddr_in Any{};
        Any.sin_family = AF_INET;
        Any.sin_port = htons(Port);
        ASSERT_EQ(bind(Receivers[I], reinterpret_cast<sockaddr *>(&Any), sizeof Any), 0) << strerror(errno);
        timeval Wait{2, 0};
        setsockopt(Receivers[I], SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);
    }
    const int Sender = FLab->SocketInHost(0, SOCK_DGRAM);
    ASSERT_GE(Sender, 0);
    const int On = 1;
    setsockopt(Sender, SOL_SOCKET, SO_BROADCAST, &On, sizeof On);
    for (const char *Target : {"255.255.255.255", "10.77.0.255"}) {
        SCOPED_TRACE(Target);
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_port = htons(Port);
        inet_pton(AF_INET, Target, &To.sin_addr);
        ASSERT_EQ(sendto(Sender, Target, strlen(Target), 0, reinterpret_cast<sockaddr *>(&To), sizeof To),
                  ssize_t(strlen(Target)))
            << strerror(errno);
        for (int Receiver : Receivers) {
            char Buffer[64] = {};
            sockaddr_in From{};
            socklen_t FromLen = sizeof From;
            const ssize_t N =
                recvfrom(Receiver, Buffer, sizeof Buffer - 1, 0, reinterpret_cast<sockaddr *>(&From), &FromLen);
            ASSERT_GT(N, 0) << "no broadcast arrived: " << strerror(errno);
            EXPECT_STREQ(Buffer, Target);
            char FromText[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &From.sin_addr, FromText, sizeof FromText);
            EXPECT_EQ(QString(FromText), FLab->HostAddress(0));
        }
    }
    close(Sender);
    for (int Receiver : Receivers)
        close(Receiver);
}

// Lab hosts know each other and the broadcast addresses by permanent neighbour entries, so the
// traffic between them adds no entry that counts toward the kernel's shared limit.
TEST_F(DiscoveryStations, LabHostsKnowEachOtherByPermanentNeighbours)
{
    NEW_LAB_OR_SKIP(3);
    // A unicast datagram from each host to each other one and both broadcasts, then the tables.
    for (int I = 0; I < 3; ++I) {
        const int Fd = FLab->SocketInHost(I, SOCK_DGRAM);
        ASSERT_GE(Fd, 0) << strerror(errno);
        const int On = 1;
        setsockopt(Fd, SOL_SOCKET, SO_BROADCAST, &On, sizeof On);
        QStringList Targets = {"255.255.255.255", TNetLab::SubnetBroadcast()};
        for (int J = 0; J < 3; ++J)
            if (J != I)
                Targets << FLab->HostAddress(J);
        for (const QString &Target : Targets) {
            sockaddr_in To{};
            To.sin_family = AF_INET;
            To.sin_port = htons(9);
            inet_pton(AF_INET, Target.toLatin1().constData(), &To.sin_addr);
            EXPECT_EQ(sendto(Fd, "x", 1, 0, reinterpret_cast<sockaddr *>(&To), sizeof To), 1)
                << Target.toStdString() << ": " << strerror(errno);
        }
        close(Fd);
    }
    TStationProcess::Pump(200);
    for (int I = 0; I < 3; ++I) {
        SCOPED_TRACE(I);
        QString Table;
        ASSERT_EQ(FLab->RunInHost(I, "ip", {"-4", "neigh", "show", "dev", "eth0"}, &Table), 0) << Table.toStdString();
        QStringList Want = {"255.255.255.255 lladdr ff:ff:ff:ff:ff:ff PERMANENT",
                            TNetLab::SubnetBroadcast() + " lladdr ff:ff:ff:ff:ff:ff PERMANENT"};
        for (int J = 0; J < 3; ++J)
            if (J != I)
                Want << FLab->HostAddress(J) + " lladdr " + TNetLab::HostMac(J) + " PERMANENT";
        QStringList Got = Table.split('\n', Qt::SkipEmptyParts);
        for (QString &Line : Got)
            Line = Line.simplified();
        Want.sort();
        Got.sort();
        EXPECT_EQ(Got, Want);
    }
}

// The kernel keeps one IPv4 neighbour table for every namespace of the machine, with one limit.
// A second lab fills it: one of its hosts answers for thousands of addresses and the other sends
// to each of them, so that every answer is an entry that counts toward the limit, until the
// kernel reports the table full. Three stations in a lab of their own still find each other:
// their hosts know each other by permanent entries, which the limit does not touch. The fill
// lasts only as long as the stations need; other tests running meanwhile are safe for the same
// reason (their labs and looping pairs use permanent entries too, loopback entries never count),
// except one that sends to addresses outside its lab, which no test does while it waits.
TEST_F(DiscoveryStations, StationsFindEachOtherWhileTheNeighbourTableIsFull)
{
    NEW_LAB_OR_SKIP(3);
    const qint64 Before = TNetLab::NeighbourTableOverflows();
    if (Before < 0)
        GTEST_SKIP() << "the kernel's neighbour-table counters cannot be read here";

    // The filler lab: host 1 holds 10.90.0.0 to 10.90.15.255, host 0 reaches them on its link.
    constexpr int Addresses = 4096;  // four times the kernel's default limit
    TNetLab Filler;
    QString Why;
    ASSERT_TRUE(Filler.Create(2, Why)) << Why.toStdString();
    QFile Batch(FTemp.filePath("filler.batch"));
    ASSERT_TRUE(Batch.open(QIODevice::WriteOnly));
    for (int K = 0; K < Addresses; ++K)
        Batch.write(QString("addr add 10.90.%1.%2/16 dev eth0\n").arg(K / 256).arg(K % 256).toLatin1());
    Batch.close();
    QString Out;
    ASSERT_EQ(Filler.RunInHost(1, "ip", {"-batch", Batch.fileName()}, &Out), 0) << Out.toStdString();
    ASSERT_EQ(Filler.RunInHost(0, "ip", {"route", "add", "10.90.0.0/16", "dev", "eth0"}, &Out), 0)
        << Out.toStdString();

    // Sends to every address in turn until the end of the test, however it ends: each new
    // address is one more resolved entry; a full table drops the datagram.
    struct TFill
    {
        std::atomic<bool> Stop{false};
        std::thread Sender;
        ~TFill()
        {
            Stop = true;
            if (Sender.joinable())
                Sender.join();
        }
    } Fill;
    const int Fd = Filler.SocketInHost(0, SOCK_DGRAM);
    ASSERT_GE(Fd, 0) << strerror(errno);
    Fill.Sender = std::thread([Fd, &Stop = Fill.Stop] {
        for (int K = 0; !Stop; K = (K + 1) % Addresses) {
            sockaddr_in To{};
            To.sin_family = AF_INET;
            To.sin_port = htons(9);
            To.sin_addr.s_addr = htonl((10u << 24) | (90u << 16) | quint32(K));
            sendto(Fd, "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&To), sizeof To);
            if (K % 16 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // about 8,000 a second
        }
        close(Fd);
    });

    QElapsedTimer Clock;
    Clock.start();
    while (TNetLab::NeighbourTableOverflows() <= Before && Clock.elapsed() < 10000)
        TStationProcess::Pump(50);
    if (TNetLab::NeighbourTableOverflows() <= Before) {
        QString Table;
        Filler.RunInHost(0, "ip", {"-4", "neigh", "show", "dev", "eth0"}, &Table);
        const int Held = int(Table.count('\n'));
        if (Held >= Addresses)
            GTEST_SKIP() << "this machine's neighbour table holds more than " << Addresses << " entries";
        FAIL() << "the neighbour table never overflowed; the filler holds " << Held << " entries";
    }

    const qint64 AtStart = TNetLab::NeighbourTableOverflows();
    const std::vector<TStationProcess *> Stations =
        StartStationsThatSeeEachOther({"full-0", "full-1", "full-2"}, {Guid(41), Guid(42), Guid(43)});
    const qint64 AtEnd = TNetLab::NeighbourTableOverflows();
    ASSERT_EQ(Stations.size(), 3u);
    EXPECT_GT(AtEnd, AtStart) << "the table was not full while the stations met";
}

// --announce-sec holds over the settings the station starts with: its broadcasts come every 2 s,
// not at the default 4 s.
TEST_F(DiscoveryStations, AnnounceSwitchSetsTheInterval)
{
    NEW_LAB_OR_SKIP(2);
    const int Fd = FLab->SocketInHost(1, SOCK_DGRAM | SOCK_NONBLOCK);
    ASSERT_GE(Fd, 0) << strerror(errno);
    sockaddr_in Any{};
    Any.sin_family = AF_INET;
    Any.sin_port = htons(51500);
    ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr *>(&Any), sizeof Any), 0) << strerror(errno);

    TStationSetup Setup;
    Setup.Guid = Guid(51);
    Setup.AnnounceSec = 2;
    ASSERT_TRUE(StartStation("announcer", Setup, 0));
    // Each round is a limited and a directed broadcast sent together: a datagram more than half
    // a second after the one before starts a round.
    const QByteArray Own = "CHATP2P1\t" + Guid(51).toLatin1() + "\t";
    QList<qint64> Rounds;
    qint64 Last = -1;
    const qint64 Until = TStationProcess::Now() + 9000;
    while (TStationProcess::Now() < Until) {
        char Buffer[4096];
        for (ssize_t N; (N = recv(Fd, Buffer, sizeof Buffer, 0)) > 0;) {
            if (!QByteArray(Buffer, int(N)).startsWith(Own))
                continue;
            const qint64 At = TStationProcess::Now();
            if (Last < 0 || At - Last > 500)
                Rounds << At;
            Last = At;
        }
        TStationProcess::Pump(20);
    }
    close(Fd);
    ASSERT_GE(Rounds.size(), 4) << "rounds heard in 9 s: " << Rounds.size();
    QList<qint64> Gaps;
    for (qsizetype I = 1; I < Rounds.size(); ++I)
        Gaps << Rounds.at(I) - Rounds.at(I - 1);
    std::sort(Gaps.begin(), Gaps.end());
    const qint64 Median = Gaps.at(Gaps.size() / 2);
    EXPECT_GE(Median, 1700);
    EXPECT_LE(Median, 2600);
}

// Two copies on one computer at the default timings: one holds the discovery port and relays to
// the other; with each other's address as a remote station they see each other within two
// announcement intervals. When the holder dies the follower takes the port over, and the dead
// station leaves its table 16 to 19 seconds after it was last heard.
TEST_F(DiscoveryStations, TwoCopiesOnOneComputerShareTheDiscoveryPort)
{
    NEW_LAB_OR_SKIP(1);
    const QString Address = FLab->HostAddress(0);
    TStationSetup Setup;
    Setup.Remotes = {Address};
    Setup.AnnounceSec = 2;
    Setup.Timings = {{"drop-after-sec", 6}, {"cleanup-ms", 1000}};

    Setup.Guid = Guid(1);
    QJsonObject HolderReady;
    TStationProcess *Holder = StartStation("holder", Setup, 0, &HolderReady);
    ASSERT_TRUE(Holder);
    EXPECT_FALSE(HolderReady.value("follower").toBool());
    EXPECT_EQ(HolderReady.value("tcpPort").toInt(), 51501);

    Setup.Guid = Guid(2);
    QJsonObject FollowerReady;
    TStationProcess *Follower = StartStation("follower", Setup, 0, &FollowerReady);
    ASSERT_TRUE(Follower);
    QElapsedTimer SinceBoth;
    SinceBoth.start();
    EXPECT_TRUE(FollowerReady.value("follower").toBool());
    EXPECT_EQ(FollowerReady.value("bindState").toInt(), 0) << FollowerReady.value("bindDetail").toString().toStdString();
    EXPECT_EQ(FollowerReady.value("tcpPort").toInt(), 51502);  // the holder has the first of the range

    // Two announcement intervals of 2 s, and a second for the processes' own pace.
    const int TwoIntervals = 2 * 2000 + 1000;
    ASSERT_TRUE(Holder->WaitFor(PeersHold({{Guid(2), 51502}}), TwoIntervals, nullptr, Holder->RunStart()))
        << "the holder never listed the follower";
    ASSERT_TRUE(Follower->WaitFor(PeersHold({{Guid(1), 51501}}), qMax<qint64>(0, TwoIntervals - SinceBoth.elapsed()),
                                  nullptr, Follower->RunStart()))
        << "the follower never listed the holder";
    EXPECT_EQ(PeerPort(*Holder, Guid(2)), 51502);
    EXPECT_EQ(PeerPort(*Follower, Guid(1)), 51501);
    QJsonObject Status;
    ASSERT_TRUE(Holder->Ask("status", "status", Status));
    EXPECT_EQ(Status.value("followerCount").toInt(), 1);
    EXPECT_FALSE(Status.value("follower").toBool());

    // How long ago the follower last heard the holder, just before the holder dies.
    QJsonObject Peers;
    ASSERT_TRUE(Follower->Ask("peers", "peers", Peers));
    const QJsonObject Before = TStationProcess::FindPeer(Peers.value("peers").toArray(), Guid(1));
    ASSERT_FALSE(Before.isEmpty());
    const qint64 SeenAgoAtKill = qMax<qint64>(0, Before.value("seenAgoMs").toInteger());
    const int FromKill = Follower->EventCount();
    Holder->Kill();
    QElapsedTimer SinceKill;
    SinceKill.start();

    // A follower tries the port every third relay tick (6 s).
    EXPECT_TRUE(Follower->WaitFor(
        LogContains("This Kelvor now holds discovery port 51500 for the other Kelvors on this computer."), 10000,
        nullptr, FromKill))
        << "the follower did not take the discovery port over";
    ASSERT_TRUE(Follower->Ask("status", "status", Status));
    EXPECT_FALSE(Status.value("follower").toBool());
    EXPECT_EQ(Status.value("bindState").toInt(), 0);

    ASSERT_TRUE(Follower->WaitFor(PeersLack(Guid(1)), 25000, nullptr, FromKill)) << "the dead holder never left";
    const qint64 Silent = SeenAgoAtKill + SinceKill.elapsed();
    // The (shortened) drop time, plus one cleanup tick.
    EXPECT_GE(Silent, 6000 - 500) << "dropped too early";
    EXPECT_LE(Silent, 7000 + 1500) << "dropped too late";
}

// Stations on their own computers on one bridge find each other by broadcast alone; with a
// shared passphrase they are on one network, and a station with another passphrase is neither
// listed nor listing, and each side reports the other's address exactly once.
TEST_F(DiscoveryStations, StationsOnABridgeFindEachOtherByBroadcast)
{
    struct TCase
    {
        const char *Name;
        QString Passphrase;  // of the three; a fourth station with another one joins when set
    };
    const TCase Cases[] = {
        {"no passphrase", QString()},
        {"shared passphrase", "correct horse battery"},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Passphrase = C.Passphrase;
        NEW_LAB_OR_SKIP(4);
        std::vector<TStationProcess *> Stations;
        auto Start = [&](int AHost, const QStringList &APassphrases) {
            TStationSetup Setup;
            Setup.Guid = Guid(10 + AHost);
            Setup.Passphrases = APassphrases;
            Setup.AnnounceSec = 2;
            Setup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}, {"drop-after-sec", 6},
                             {"broadcast-heard-sec", 6}, {"net-fail-report-sec", 2}};
            const QString Label = QString("%1-%2").arg(Passphrase.isEmpty() ? "plain" : "net").arg(AHost);
            Stations.push_back(StartStation(Label, Setup, AHost));
            return Stations.back();
        };
        const QStringList Shared = Passphrase.isEmpty() ? QStringList() : QStringList{Passphrase};
        QString NetworkId;
        for (int I = 0; I < 3; ++I)
            ASSERT_TRUE(Start(I, Shared));
        if (!Passphrase.isEmpty()) {
            QJsonObject Status;
            ASSERT_TRUE(Stations[0]->Ask("status", "status", Status));
            ASSERT_EQ(Status.value("networks").toArray().size(), 1);
            NetworkId = Status.value("networks").toArray().at(0).toString();
            EXPECT_EQ(NetworkId.size(), 12);
        }
        // The odd one out: another passphrase on the same bridge.
        TStationProcess *Stranger = nullptr;
        if (!Passphrase.isEmpty()) {
            Stranger = Start(3, {"another passphrase"});
            ASSERT_TRUE(Stranger);
        }

        for (int I = 0; I < 3; ++I) {
            QList<QPair<QString, int>> Others;
            for (int J = 0; J < 3; ++J)
                if (J != I)
                    Others.append({Guid(10 + J), 51501});
            QJsonObject Found;
            ASSERT_TRUE(Stations[I]->WaitFor(PeersHold(Others), 15000, &Found)) << "station " << I;
            for (int J = 0; J < 3; ++J) {
                if (J == I)
                    continue;
                const QJsonObject P = TStationProcess::FindPeer(Found.value("peers").toArray(), Guid(10 + J));
                EXPECT_EQ(P.value("ip").toString(), FLab->HostAddress(J));
                const QJsonArray Nets = P.value("networks").toArray();
                if (NetworkId.isEmpty())
                    EXPECT_TRUE(Nets.isEmpty());
                else
                    EXPECT_TRUE(Nets.size() == 1 && Nets.at(0).toString() == NetworkId) << "station " << J;
            }
        }
        // Heard by broadcast, not by unicast: nobody was given an address.
        Stations[0]->Pump(3000);
        for (int I = 0; I < 3; ++I) {
            QJsonObject Peers;
            ASSERT_TRUE(Stations[I]->Ask("peers", "peers", Peers));
            for (const QJsonValue &P : Peers.value("peers").toArray())
                EXPECT_TRUE(P.toObject().value("heardByBroadcast").toBool())
                    << "station " << I << " about " << P.toObject().value("name").toString().toStdString();
        }

        if (Stranger) {
            const QString Report = "SECURITY: the station at %1 is ignored: it uses a different network passphrase.";
            for (int I = 0; I < 3; ++I)
                EXPECT_TRUE(Stations[I]->WaitFor(LogContains(Report.arg(FLab->HostAddress(3))), 15000))
                    << "station " << I << " did not report the stranger";
            for (int I = 0; I < 3; ++I)
                EXPECT_TRUE(Stranger->WaitFor(LogContains(Report.arg(FLab->HostAddress(I))), 15000))
                    << "the stranger did not report station " << I;
            Stations[0]->Pump(8000);  // several report periods: still one line per address
            for (int I = 0; I < 3; ++I) {
                EXPECT_EQ(Stations[I]->CountLogs(Report.arg(FLab->HostAddress(3))), 1) << "station " << I;
                EXPECT_EQ(Stranger->CountLogs(Report.arg(FLab->HostAddress(I))), 1) << "station " << I;
                EXPECT_TRUE(TStationProcess::FindPeer(Stations[I]->LastPeers(), Guid(13)).isEmpty());
            }
            EXPECT_TRUE(Stranger->LastPeers().isEmpty());
        }

        // A station that dies leaves the others' tables after the (shortened) drop time.
        QJsonObject Peers;
        ASSERT_TRUE(Stations[0]->Ask("peers", "peers", Peers));
        const qint64 SeenAgo =
            qMax<qint64>(0, TStationProcess::FindPeer(Peers.value("peers").toArray(), Guid(12))
                                .value("seenAgoMs")
                                .toInteger());
        const int FromKill = Stations[0]->EventCount();
        Stations[2]->Kill();
        QElapsedTimer SinceKill;
        SinceKill.start();
        ASSERT_TRUE(Stations[0]->WaitFor(PeersLack(Guid(12)), 15000, nullptr, FromKill));
        const qint64 Silent = SeenAgo + SinceKill.elapsed();
        EXPECT_GE(Silent, 6000 - 500);
        // Drop time plus one cleanup tick, plus room for a test machine busy with other tests.
        EXPECT_LE(Silent, 7000 + 3000);
        EXPECT_FALSE(TStationProcess::FindPeer(Stations[0]->LastPeers(), Guid(11)).isEmpty())
            << "the living station left with the dead one";
    }
}

// The data port is the first free one of the range; with the whole range taken the station
// listens on a port the system chooses and says it is not as configured.
TEST_F(DiscoveryStations, DataPortSkipsTakenPorts)
{
    struct TCase
    {
        const char *Name;
        int DiscoveryPort;  // 0: the default
        int Taken;          // ports of the range held before the station starts
        int WantPort;       // 0: any port outside the range
        int WantState;
    };
    const TCase Cases[] = {
        {"first three taken", 0, 3, 51504, 0},
        {"moved range, first two taken", 52000, 2, 52003, 0},
        {"whole range taken", 0, 10, 0, 1},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        const int First = (C.DiscoveryPort ? C.DiscoveryPort : 51500) + 1;
        std::vector<std::unique_ptr<QTcpServer>> Held;
        for (int I = 0; I < C.Taken; ++I) {
            Held.push_back(std::make_unique<QTcpServer>());
            ASSERT_TRUE(Held.back()->listen(QHostAddress::AnyIPv4, quint16(First + I))) << First + I;
        }
        TStationSetup Setup;
        Setup.Port = C.DiscoveryPort;
        QJsonObject Ready;
        TStationProcess *Station = StartStation(QString("bind-%1").arg(&C - Cases), Setup, -1, &Ready);
        ASSERT_TRUE(Station);
        const int Port = Ready.value("tcpPort").toInt();
        const QString Detail = Ready.value("bindDetail").toString();
        EXPECT_EQ(Ready.value("bindState").toInt(), C.WantState) << Detail.toStdString();
        QJsonObject Bind;
        ASSERT_TRUE(Station->WaitFor([](const QJsonObject &E) { return IsEvent(E, "bind"); }, 1000, &Bind,
                                     Station->RunStart()));
        EXPECT_EQ(Bind.value("tcpPort").toInt(), Port);
        EXPECT_EQ(Bind.value("state").toInt(), C.WantState);
        if (C.WantPort) {
            EXPECT_EQ(Port, C.WantPort);
            EXPECT_TRUE(Detail.isEmpty()) << Detail.toStdString();
        } else {
            EXPECT_TRUE(Port > 0 && (Port < First || Port > First + 9)) << Port;
            const QString Range = QString("%1-%2").arg(First).arg(First + 9);
            EXPECT_TRUE(Detail.contains("none of Kelvor's ports " + Range + " could be opened"))
                << Detail.toStdString();
            EXPECT_TRUE(Detail.contains(QString("so it listens on port %1 instead").arg(Port))) << Detail.toStdString();
            EXPECT_EQ(Station->CountLogs("None of TCP ports " + Range + " could be opened"), 1);
        }
        int Code = -1;
        EXPECT_TRUE(Station->Terminate(15000, &Code));
        EXPECT_EQ(Code, 0) << "SIGTERM must end the station cleanly";
        EXPECT_EQ(Station->CountLogs("=== Kelvor closing ==="), 1);
    }
}

// A station comes back under its GUID with a new identity key (a fresh data folder): the other
// station reports the change, keeps the old key pinned with the new one pending, and the
// operator's answer decides.
TEST_F(DiscoveryStations, ChangedIdentityKeyWaitsForTheOperator)
{
    for (const bool Accept : {true, false}) {
        SCOPED_TRACE(Accept ? "accepted" : "refused");
        NEW_LAB_OR_SKIP(2);
        const QString Tag = Accept ? "accept" : "refuse";
        auto Start = [&](const QString &ALabel, const QString &AGuid, const QString &AData, int AHost,
                         TStationProcess *AReuse, QJsonObject &AReady) {
            TStationSetup Setup;
            Setup.Home = FTemp.filePath(Tag + "-" + AGuid.mid(AGuid.size() - 3, 2) + "/home");
            Setup.DataDir = FTemp.filePath(Tag + "-" + AGuid.mid(AGuid.size() - 3, 2) + "/" + AData);
            Setup.Guid = AGuid;
            Setup.AnnounceSec = 2;
            Setup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}};
            return StartStation(ALabel, Setup, AHost, &AReady, AReuse);
        };
        QJsonObject ReadyA, ReadyB1, ReadyB2;
        TStationProcess *A = Start("watcher", Guid(21), "data", 0, nullptr, ReadyA);
        ASSERT_TRUE(A);
        TStationProcess *B = Start("reinstalled", Guid(22), "data", 1, nullptr, ReadyB1);
        ASSERT_TRUE(B);
        const QString OldKey = ReadyB1.value("fingerprint").toString();
        ASSERT_TRUE(A->WaitFor(PeersHold({{Guid(22), 51501}}), 10000));
        EXPECT_EQ(TStationProcess::FindPeer(A->LastPeers(), Guid(22)).value("fingerprint").toString(), OldKey);
        QJsonObject Trust;
        ASSERT_TRUE(A->Ask("trust " + Guid(22), "trust", Trust));
        EXPECT_EQ(Trust.value("pinned").toString(), OldKey);

        // Same GUID, new data folder, so a new key.
        B->Kill();
        const int FromRestart = A->EventCount();
        ASSERT_TRUE(Start("reinstalled", Guid(22), "data-new", 1, B, ReadyB2));
        const QString NewKey = ReadyB2.value("fingerprint").toString();
        ASSERT_NE(NewKey, OldKey);

        QJsonObject Changed;
        ASSERT_TRUE(A->WaitFor([](const QJsonObject &E) { return IsEvent(E, "identityChanged"); }, 10000, &Changed,
                               FromRestart));
        EXPECT_EQ(Changed.value("guid").toString(), Guid(22));
        EXPECT_EQ(Changed.value("name").toString(), "reinstalled");
        EXPECT_EQ(Changed.value("oldFingerprint").toString(), OldKey);
        EXPECT_EQ(Changed.value("newFingerprint").toString(), NewKey);
        EXPECT_TRUE(A->WaitFor(LogContains("SECURITY: reinstalled (" + Guid(22) +
                                           ") is now announcing a DIFFERENT identity key"),
                               2000, nullptr, FromRestart));
        ASSERT_TRUE(A->Ask("trust " + Guid(22), "trust", Trust));
        EXPECT_EQ(Trust.value("pinned").toString(), OldKey) << "the new key must not replace the pin by itself";
        EXPECT_EQ(Trust.value("pending").toString(), NewKey);

        QJsonObject Answer;
        ASSERT_TRUE(A->Ask((Accept ? "accept-key " : "refuse-key ") + Guid(22), Accept ? "keyAccepted" : "keyRefused",
                           Answer));
        EXPECT_TRUE(Answer.value("ok").toBool()) << Answer.value("reason").toString().toStdString();
        ASSERT_TRUE(A->Ask("trust " + Guid(22), "trust", Trust));
        EXPECT_EQ(Trust.value("pinned").toString(), Accept ? NewKey : OldKey);
        EXPECT_EQ(Trust.value("pending").toString(), QString());
        // Nothing is left to answer.
        ASSERT_TRUE(A->Ask("accept-key " + Guid(22), "keyAccepted", Answer));
        EXPECT_FALSE(Answer.value("ok").toBool());

        // More announcements with the new key: no second report either way.
        A->Pump(5000);
        int Reports = 0;
        for (int I = FromRestart; I < A->EventCount(); ++I)
            Reports += IsEvent(A->Events().at(I), "identityChanged");
        EXPECT_EQ(Reports, 1);
        if (Accept) {
            EXPECT_TRUE(A->WaitFor(
                [NewKey](const QJsonObject &E) {
                    return IsEvent(E, "peers") &&
                           TStationProcess::FindPeer(E.value("peers").toArray(), Guid(22)).value("fingerprint") ==
                               NewKey;
                },
                5000, nullptr, FromRestart))
                << "the accepted key never reached the peer table";
        }

        QJsonObject Closed;
        EXPECT_TRUE(A->Ask("quit", "closed", Closed));
        int Code = -1;
        EXPECT_TRUE(A->WaitForExit(10000, &Code));
        EXPECT_EQ(Code, 0);
    }
}

}  // namespace
