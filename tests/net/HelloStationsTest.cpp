// The discovery fallback and the backup entrance between real stations in lab hosts: stations
// whose discovery port is taken or firewalled find each other over TCP, commands reach a
// station whose data port is unreachable through its backup entrance, and an ordinary user's
// station says why it has no backup entrance.

#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString HelloGuid(int N)
{
    return QString("{4E110000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class HelloStations : public TStationsTest
{
protected:
    void TearDown() override
    {
        for (int Fd : FHeld)
            ::close(Fd);
    }

    // Takes UDP APort on every address inside lab host AHost, as another program would.
    bool HoldUdpPort(int AHost, int APort)
    {
        const int Fd = FLab->SocketInHost(AHost, SOCK_DGRAM);
        if (Fd < 0)
            return false;
        FHeld << Fd;
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_port = htons(quint16(APort));
        Address.sin_addr.s_addr = htonl(INADDR_ANY);
        return ::bind(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0;
    }

    // An nftables input rule inside lab host AHost (its own table, gone with the host).
    bool AddInputRule(int AHost, const QString &ARule)
    {
        QString Output;
        if (FLab->RunInHost(AHost, "nft", {"add", "table", "inet", "kelvortest"}, &Output) != 0
            || FLab->RunInHost(AHost, "nft",
                               {"add", "chain", "inet", "kelvortest", "in",
                                "{ type filter hook input priority 0; policy accept; }"},
                               &Output)
                   != 0
            || FLab->RunInHost(AHost, "nft", QStringList{"add", "rule", "inet", "kelvortest", "in"} + ARule.split(' '),
                               &Output)
                   != 0) {
            ADD_FAILURE() << "nft: " << Output.toStdString();
            return false;
        }
        return true;
    }

    // Starts stations A (host 0) and B (host 1), each with the other's address in its station
    // list. APrepare runs in each host before its station starts.
    bool StartPair(const std::function<bool(int)> &APrepare, const QList<QPair<QString, int>> &ATimings = {})
    {
        for (int I = 0; I < 2; ++I) {
            if (!APrepare(I))
                return false;
            TStationSetup Setup;
            Setup.Name = I == 0 ? "Alpha" : "Bravo";
            Setup.Guid = HelloGuid(I + 1);
            Setup.Fallbacks = {FLab->HostAddress(1 - I)};
            Setup.AnnounceSec = 2;
            Setup.Timings = ATimings;
            Stations[I] = StartStation(Setup.Name, Setup, I);
            if (!Stations[I])
                return false;
        }
        return true;
    }

    QList<int> FHeld;
    TStationProcess *Stations[2] = {nullptr, nullptr};
};

// With the discovery port taken by another program, the fallback starts at the first timer
// tick and the two stations meet over TCP within a cycle; the HELLO answers keep their latency
// and clock offset although no ping can arrive.
TEST_F(HelloStations, StationsWhoseDiscoveryPortIsTakenMeetOverTcp)
{
    NEW_LAB_OR_SKIP(2);
    // Fallback cycles 3 s apart instead of 10 s: the count below then spans several cycles.
    ASSERT_TRUE(StartPair([this](int AHost) { return HoldUdpPort(AHost, 51500); }, {{"hello-round-ms", 3000}}));

    for (int I = 0; I < 2; ++I) {
        TStationProcess &S = *Stations[I];
        const int Other = 1 - I;
        QJsonObject Line;
        ASSERT_TRUE(S.WaitFor(LogContains("DISCOVERY FALLBACK: the discovery port UDP 51500 is not available here, so "
                                          "no announcements arrive. The stations Kelvor knows are asked by TCP "
                                          "instead (TCP 443, their backup entrance, or their data port)."),
                              5000, &Line, S.RunStart()))
            << S.Label().toStdString();
        ASSERT_TRUE(S.WaitFor(PeersHold({{HelloGuid(Other + 1), 51501}}), 15000, nullptr, S.RunStart()))
            << S.Label().toStdString();
    }
    for (int I = 0; I < 2; ++I) {
        TStationProcess &S = *Stations[I];
        const QString OtherName = I == 0 ? "Bravo" : "Alpha";
        const QString OtherIP = FLab->HostAddress(1 - I);
        // The station list is told before the log line: wait for the line, then count it.
        const QString Discovered =
            QString("Discovered %1 (%2:51501) through the discovery fallback (TCP)").arg(OtherName, OtherIP);
        EXPECT_TRUE(S.WaitFor(LogContains(Discovered), 15000, nullptr, S.RunStart()));
        EXPECT_EQ(S.CountLogs(Discovered), 1);
        EXPECT_TRUE(S.WaitFor(LogContains(QString("Discovery fallback: the station list comes from %1 (%2), TCP 443 (")
                                              .arg(OtherName, OtherIP)),
                              15000, nullptr, S.RunStart()));
        EXPECT_TRUE(S.WaitFor(LogContains(QString("Discovery fallback: %1 (%2) hears no announcements and asks this "
                                                  "station over TCP 443; it gets the station list from here.")
                                              .arg(OtherName, OtherIP)),
                              15000, nullptr, S.RunStart()));
        EXPECT_TRUE(S.WaitFor(
            [&](const QJsonObject &E) {
                return IsEvent(E, "peers")
                       && TStationProcess::FindPeer(E.value("peers").toArray(), HelloGuid(2 - I)).value("hasClockOffset").toBool();
            },
            25000, nullptr, S.RunStart()))
            << "the HELLO answer counts as a ping answer";
    }
    // Every change of source is logged once, not every cycle.
    TStationProcess::Pump(7000);
    for (TStationProcess *S : Stations) {
        // A busy machine may let one cycle fail; a source is logged again only after a failure.
        EXPECT_LE(S->CountLogs("Discovery fallback: the station list comes from"),
                  1 + S->CountLogs("Discovery fallback: none of the"))
            << S->Label().toStdString();
        EXPECT_EQ(S->CountLogs("DISCOVERY FALLBACK:"), 1);
        EXPECT_EQ(S->CountLogs("Discovery fallback off"), 0);
        EXPECT_EQ(S->CountLogs("Backup entrance: also listening on TCP 443."), 1);
    }
}

// With the discovery port open but its datagrams dropped by a firewall, nothing arrives by UDP;
// after 30 seconds the fallback switches on with the silence line and the stations meet.
TEST_F(HelloStations, FirewalledDiscoverySwitchesToTcpAfterThirtySilentSeconds)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(StartPair([this](int AHost) { return AddInputRule(AHost, "udp dport 51500 drop"); }));

    for (int I = 0; I < 2; ++I) {
        TStationProcess &S = *Stations[I];
        QJsonObject Line;
        ASSERT_TRUE(S.WaitFor(LogContains("DISCOVERY FALLBACK: no announcement from another station has arrived by UDP "
                                          "51500 for 30 seconds (blocked, or nobody else is on). The stations Kelvor "
                                          "knows are asked by TCP instead (TCP 443, their backup entrance, or their "
                                          "data port)."),
                              45000, &Line, S.RunStart()))
            << S.Label().toStdString();
        QJsonObject Ready;
        ASSERT_TRUE(S.WaitFor(EventNamed("ready"), 0, &Ready, S.RunStart()));
        const qint64 After = qint64(Line.value("at").toDouble() - Ready.value("at").toDouble());
        EXPECT_GE(After, 29000) << "not before 30 silent seconds";
        EXPECT_LE(After, 36000);
    }
    for (int I = 0; I < 2; ++I)
        EXPECT_TRUE(Stations[I]->WaitFor(PeersHold({{HelloGuid(2 - I), 51501}}), 15000, nullptr, Stations[I]->RunStart()))
            << Stations[I]->Label().toStdString();
}

// Bravo's data ports refuse every connection; Alpha's messages reach Bravo on its backup
// entrance, and Alpha says so once.
TEST_F(HelloStations, CommandsReachTheBackupEntranceWhenTheDataPortIsUnreachable)
{
    NEW_LAB_OR_SKIP(2);
    const std::vector<TStationProcess *> S =
        StartStationsThatSeeEachOther({"Alpha", "Bravo"}, {HelloGuid(1), HelloGuid(2)});
    ASSERT_EQ(S.size(), 2u);
    QJsonObject Status;
    ASSERT_TRUE(S[1]->Ask("status", "status", Status));
    if (Status.value("backupPort").toInt() != 443)
        GTEST_SKIP() << "TCP 443 cannot be opened by this user here (needs root or CAP_NET_BIND_SERVICE)";
    ASSERT_TRUE(S[0]->WaitFor(
        [](const QJsonObject &E) {
            return IsEvent(E, "peers")
                   && TStationProcess::FindPeer(E.value("peers").toArray(), HelloGuid(2)).value("backupPort").toInt() == 443;
        },
        10000, nullptr, S[0]->RunStart()));
    ASSERT_TRUE(AddInputRule(1, "tcp dport 51501-51510 reject with tcp reset"));

    for (int I = 1; I <= 3; ++I) {
        QJsonObject Reply;
        ASSERT_TRUE(S[0]->Ask(QString("msg %1 - m%2 over the backup entrance").arg(HelloGuid(2)).arg(I), "sent", Reply));
        ASSERT_TRUE(S[1]->WaitFor(
            [I](const QJsonObject &E) { return IsEvent(E, "chat") && E.value("msgId").toString() == QString("m%1").arg(I); },
            15000, nullptr, S[1]->RunStart()))
            << "message " << I;
    }
    EXPECT_EQ(S[0]->CountLogs("Port: Bravo does not answer on its own TCP 51501; it is reached on its backup entrance, "
                              "TCP 443, instead."),
              1);
}

// An ordinary user may not open a port below 1024: the station says why, once, and keeps
// working on its data port.
TEST_F(HelloStations, AnOrdinaryUsersStationSaysWhyItHasNoBackupEntrance)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a station as another user needs root";
    // Folders the other user may write.
    const QString Root = FTemp.filePath("nobody");
    ASSERT_TRUE(QDir().mkpath(Root + "/home"));
    for (const QString &Path : {FTemp.path(), Root, Root + "/home"})
        ASSERT_TRUE(QFile::setPermissions(Path, QFileDevice::Permissions(0x7777)));
    TStationSetup Setup;
    Setup.Home = Root + "/home";
    Setup.DataDir = Root + "/home/data";
    Setup.Name = "Nobody";
    auto *Station = new TStationProcess("nobody");
    FStations.emplace_back(Station);
    QString Why;
    ASSERT_TRUE(Station->Start(Setup, Why, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}))
        << Why.toStdString();
    QJsonObject Ready;
    ASSERT_TRUE(Station->WaitForReady(&Ready)) << Station->ErrorOutput().toStdString();
    EXPECT_EQ(Ready.value("backupPort").toInt(), 0);
    EXPECT_EQ(Ready.value("bindState").toInt(), 0) << "the data port and discovery are fine";
    EXPECT_EQ(Station->CountLogs("Backup entrance: TCP 443 is not available here (blocked: ports below 1024 need root "
                                 "or the CAP_NET_BIND_SERVICE capability, or security software blocks it (EACCES)); "
                                 "the other stations reach this one on TCP 51501 only. Tried again every minute."),
              1);
}

}  // namespace
