/*
 * Checks the station engine from construction to Stop: which ports it opens, what it does when one
 * is taken or an adapter is missing, how it reports that, and how its events reach the main
 * thread. The free routines for length fields, Base64, limits and the wording of bind failures are
 * tested at the end. Tests that open the station's fixed ports run only inside the test network
 * namespace, where those ports can be held and released at will. TRecordedEngine collects log
 * lines and bind reports, and most bind tests compare both, since one change of state has to give
 * exactly one of each. Recovery depends on the retry timer, so those tests shorten it and wait
 * with WaitFor until the state changes.
 */
#include "net/UChatCore.h"
#include "platform/portowner.h"

#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
// Several short passes, because an event that is handled may post another. A pass ends when
// nothing is pending or after 20 ms.
void Drain()
{
    for (int I = 0; I < 5; ++I)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A plain UDP socket on a port, without SO_REUSEADDR, like a program that is not Kelvor.
class TPlainUdp
{
public:
    // A failed bind is no test failure here but is kept in FBound. The class can therefore hold a
    // port against the engine or find out whether the engine holds it.
    TPlainUdp(const char *AAddress, int APort)
    {
        FFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        Addr.sin_port = htons(static_cast<uint16_t>(APort));
        inet_pton(AF_INET, AAddress, &Addr.sin_addr);
        FBound = bind(FFd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) == 0;
    }
    ~TPlainUdp() { Close(); }
    bool Bound() const { return FBound; }
    void Close()
    {
        if (FFd >= 0)
            close(FFd);
        // Marks the socket as closed, so the destructor's second Close cannot hit a descriptor
        // that has since been given to something else.
        FFd = -1;
    }

private:
    int FFd = -1;
    bool FBound = false;
};

// Whether a TCP port can be listened on by another program now.
bool TcpPortFree(int APort)
{
    // The probe lets go of the port on return, so the answer holds for this moment only. The empty
    // handler is never meant to serve a connection.
    TTcpListener Probe([](TPeerConnection &) {});
    int Error = 0;
    return Probe.Listen("", APort, Error);
}

// An address added to lo for the length of a test (inside the test namespace only).
class TLoopbackAddress
{
public:
    explicit TLoopbackAddress(const QString &AIP) : FIP(AIP) {}
    // FAdded becomes true only when the tool ends with 0, so the destructor removes nothing that
    // this object did not add.
    bool Add(QString &AWhy) { return (FAdded = RunTool("ip", {"addr", "add", FIP + "/32", "dev", "lo"}, &AWhy) == 0); }
    ~TLoopbackAddress()
    {
        // An address left behind would reach later tests, one of which begins by requiring that
        // its address is absent.
        if (FAdded)
            RunTool("ip", {"addr", "del", FIP + "/32", "dev", "lo"});
    }

private:
    QString FIP;
    bool FAdded = false;
};

// kv0 with 10.254.0.1/24, whose broadcasts loop back; made once per test program.
bool EnsureLoopingVeth(QString &AWhy)
{
    // The adapter stays for the life of the program, so a second call finds it and only makes sure
    // of its address. The comma expression stores the reason and yields false.
    if (if_nametoindex("kv0") != 0)
        return CanBindUdp("10.254.0.1") || (AWhy = "kv0 exists without 10.254.0.1", false);
    return AddLoopingVeth("10.254.0.1", 24, AWhy);
}

// An engine with its log and bind reports recorded.
struct TRecordedEngine
{
    // The handlers below keep a pointer to this object, so it must stay where it was built and
    // must not be copied.
    std::unique_ptr<TChatEngine> Engine;
    QStringList Log;
    QList<QPair<TNetBindState, QString>> BindReports;

    explicit TRecordedEngine(const QString &ADownloadDir, const TChatTimings &ATimings = TChatTimings())
        : Engine(std::make_unique<TChatEngine>("Alpha", ADownloadDir, QString(), DataPort(), ATimings))
    {
        // Attached before any test calls Start, so the very first report is recorded too.
        Engine->OnStatus = [this](const QString &S) { Log << S; };
        Engine->OnBindState = [this](TNetBindState AState, const QString &ADetail) {
            BindReports.append({AState, ADetail});
        };
    }
    // Counts only lines that match in full; CountStarting is for lines whose end may vary.
    int Count(const QString &ALine) const { return Log.count(ALine); }
    int CountStarting(const QString &APrefix) const
    {
        int N = 0;
        for (const QString &Line : Log)
            N += Line.startsWith(APrefix) ? 1 : 0;
        return N;
    }
};
}  // namespace

class UChatCore : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The announcement tick that Start runs signs with the station key and announces a
        // temporary key.
        Home = new TTempHome;
        QString Why;
        ASSERT_TRUE(LoadOrCreateIdentity(Home->DataFolder() + "/identity.key", Why)) << Why.toStdString();
        ASSERT_TRUE(InitForwardSecrecy(Why)) << Why.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete Home;
        Home = nullptr;
    }
    // Each test gets a folder of its own, so a download folder made by one cannot hide that
    // another failed to make it.
    void SetUp() override { ASSERT_TRUE(Folder.isValid()); }
    QString Downloads() const { return Folder.path() + "/ReceivedFiles"; }

    static TChatTimings Quick()
    {
        TChatTimings T;
        // The retry tick comes every 100 ms, so a test sees the engine recover, or fail to, within
        // a fraction of a second.
        T.BindRetryMs = 100;
        return T;
    }

    static inline TTempHome *Home = nullptr;
    QTemporaryDir Folder;
};

TEST_F(UChatCore, CreateBuildsAStoppedEngineWithItsIdentity)
{
    REQUIRE_TEST_NETNS();
    // None of the parent folders exists yet, so the constructor has to make the whole path.
    const QString Nested = Folder.path() + "/a/b/ReceivedFiles";
    TChatEngine Fresh("Alpha", Nested, QString(), DataPort());
    // A GUID that is passed in is kept as it is, while the empty one above makes the engine
    // generate its own.
    TChatEngine Given("Beta", Downloads(), "{0A1B2C3D-0000-4000-8000-00000000000A}", DataPort());

    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$").match(Fresh.MyGuid()).hasMatch())
        << Fresh.MyGuid().toStdString();
    EXPECT_EQ(Given.MyGuid(), "{0A1B2C3D-0000-4000-8000-00000000000A}");
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}$").match(Fresh.InstanceNonce()).hasMatch());
    EXPECT_NE(Fresh.InstanceNonce(), Given.InstanceNonce());  // each running copy apart
    EXPECT_EQ(Fresh.MyName(), "Alpha");
    EXPECT_EQ(Fresh.MyStatus(), psOnline);
    EXPECT_EQ(Fresh.MyIcon(), piNone);
    // nbsOk is also the value before Start, so it does not show that anything is listening. The
    // port checks further down do that.
    EXPECT_EQ(Fresh.BindState(), nbsOk);
    EXPECT_EQ(Fresh.BindDetail(), "");
    EXPECT_EQ(Fresh.CurrentStage(), wsIdle);
    EXPECT_EQ(Fresh.TcpPort(), DataPort());
    EXPECT_TRUE(QDir(Nested).exists());
    EXPECT_EQ(Fresh.DownloadDir(), Nested);

    // Stopped: no timer runs, nothing is bound.
    EXPECT_FALSE(TChatEngineTest::AnyTimerActive(Fresh));
    EXPECT_TRUE(TcpPortFree(DataPort()));
    // This socket does not ask to share, so it binds only if the engine has left the discovery
    // port alone.
    TPlainUdp Discovery("0.0.0.0", DiscoveryPort());
    EXPECT_TRUE(Discovery.Bound());
    // A setter before Start announces nothing and binds nothing.
    Fresh.SetMyName("Alpha 2");
    EXPECT_EQ(Fresh.MyName(), "Alpha 2");
    EXPECT_FALSE(TChatEngineTest::DiscoveryBound(Fresh));
}

TEST_F(UChatCore, SetDownloadDirCreatesTheFolderAndIgnoresAnEmptyText)
{
    TChatEngine Engine("Alpha", Downloads(), QString(), DataPort());
    Engine.SetDownloadDir("");
    EXPECT_EQ(Engine.DownloadDir(), Downloads());

    const QString Other = Folder.path() + "/x/y";
    Engine.SetDownloadDir(Other);
    EXPECT_TRUE(QDir(Other).exists());
    EXPECT_EQ(Engine.DownloadDir(), Other);

    // A folder that cannot be made (a file is in the way) raises and changes nothing.
    QFile Blocker(Folder.path() + "/file");
    // A plain file now stands where the path needs a folder, so creating anything below it fails.
    ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
    Blocker.close();
    // The folder has to be created before the new path is stored; the other way round, the engine
    // would keep a path that does not exist.
    EXPECT_THROW(Engine.SetDownloadDir(Folder.path() + "/file/sub"), std::runtime_error);
    EXPECT_EQ(Engine.DownloadDir(), Other);
    EXPECT_THROW(TChatEngine("Alpha", Folder.path() + "/file/sub", QString(), DataPort()), std::runtime_error);
}

TEST_F(UChatCore, WithTheRangeFreeStartBindsTheFirstDataPortAndReportsOnce)
{
    REQUIRE_TEST_NETNS();
    TChatTimings Timings;
    Timings.CommandReadMs = 1000;  // the accepted connection below is closed unread after this
    TRecordedEngine R(Downloads(), Timings);
    R.Engine->Start();
    EXPECT_TRUE(TChatEngineTest::StartTimersActive(*R.Engine));
    EXPECT_FALSE(TChatEngineTest::BindRetryActive(*R.Engine));
    EXPECT_EQ(R.Engine->TcpPort(), 51501);
    EXPECT_FALSE(R.Engine->TcpOutOfRange());
    EXPECT_EQ(R.Engine->BindState(), nbsOk);
    // Empty means that no single adapter is chosen and every address is listened on.
    EXPECT_EQ(R.Engine->EffectiveBindIP(), "");
    EXPECT_EQ(R.Count("Listening on every adapter: TCP 51501, discovery UDP 51500"), 1) << R.Log.join('\n').toStdString();
    // The state was nbsOk before Start as well, yet the first opening is reported: the handler
    // learns that the station is up, not merely that something changed.
    ASSERT_EQ(R.BindReports.size(), 1);
    EXPECT_EQ(R.BindReports[0].first, nbsOk);
    EXPECT_EQ(R.BindReports[0].second, "");

    // The discovery port is held without sharing: not even a socket that asks to share binds it.
    QUdpSocket Second;
    EXPECT_FALSE(Second.bind(QHostAddress::AnyIPv4, DiscoveryPort(), QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    // A connection is accepted, then closed unread for now.
    const int Client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(51501);
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(Client, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)), 0);
    char Byte;
    // A result of 0 is the orderly end of the connection. The main thread is blocked in this read
    // and runs no events, so the engine has to close the connection from another thread.
    EXPECT_EQ(read(Client, &Byte, 1), 0);
    close(Client);

    // Reopening the same ports reports nothing new.
    TChatEngineTest::OpenListeners(*R.Engine);
    // State, detail and port are the same as before, and a repeat of all three stays silent.
    EXPECT_EQ(R.BindReports.size(), 1);

    R.Engine->Stop();
    EXPECT_FALSE(TChatEngineTest::AnyTimerActive(*R.Engine));
    EXPECT_FALSE(R.Engine->ScanActive());
    // Stop must have let go of both ports by the time it returns, because nothing here waits for
    // them.
    EXPECT_TRUE(TcpPortFree(51501));
    TPlainUdp Third("0.0.0.0", DiscoveryPort());
    EXPECT_TRUE(Third.Bound());
}

TEST_F(UChatCore, TakenDataPortsAreSkippedAndAFullRangeFallsBackToASystemPort)
{
    REQUIRE_TEST_NETNS();
    // The ports are held by this very test program, so the text has to name it and its own process
    // number.
    const QString InUse = QString("in use by test_net (process %1) (EADDRINUSE)").arg(QCoreApplication::applicationPid());
    // With 3 ports held the range still has free ones from 51504 on. With 10 held, 51501 to 51510
    // are all taken.
    for (const int Held : {3, 10}) {
        SCOPED_TRACE(Held);
        // Keeps the listeners alive to the end of the round; they then free their ports for the
        // next one.
        std::vector<std::unique_ptr<TTcpListener>> Holders;
        for (int I = 0; I < Held; ++I) {
            Holders.push_back(std::make_unique<TTcpListener>([](TPeerConnection &) {}));
            int Error = 0;
            // A port of the range may also be the source port of a closing connection here.
            ASSERT_TRUE(Holders.back()->Listen("", 51501 + I, Error) || Error == EADDRINUSE) << Error;
        }
        // Normally 51504 for the first round. The loop passes over further ports that are busy at
        // the moment, just as the engine does when it walks the range.
        int Expected = 51501 + Held;
        while (Expected <= 51510 && !TcpPortFree(Expected))
            ++Expected;
        TRecordedEngine R(Downloads());
        R.Engine->Start();
        ASSERT_EQ(R.BindReports.size(), 1);
        if (Held == 3) {
            EXPECT_EQ(R.Engine->TcpPort(), Expected);
            EXPECT_EQ(R.Engine->BindState(), nbsOk);
            EXPECT_EQ(R.Count(QString("Listening on every adapter: TCP %1, discovery UDP 51500").arg(Expected)), 1);
            continue;
        }
        const int Port = R.Engine->TcpPort();
        EXPECT_TRUE(Port < 51501 || Port > 51510) << Port;
        // The port itself works, but it lies outside the range, and this flag tells the two
        // situations apart.
        EXPECT_TRUE(R.Engine->TcpOutOfRange());
        EXPECT_FALSE(TcpPortFree(Port));
        EXPECT_EQ(R.Count(QString("None of TCP ports 51501-51510 could be opened (%1); listening on port %2 instead.")
                              .arg(InUse)
                              .arg(Port)),
                  1)
            << R.Log.join('\n').toStdString();
        // The detail and the log line above it tell the same in different words. The detail also
        // ends up inside the "not as configured" line, so the three texts have to agree on port
        // and holder.
        const QString Detail =
            QString("none of Kelvor's ports 51501-51510 could be opened (%1), so it listens on port %2 instead")
                .arg(InUse)
                .arg(Port);
        EXPECT_EQ(R.Engine->BindState(), nbsFallback);
        EXPECT_EQ(R.Engine->BindDetail(), Detail);
        EXPECT_EQ(R.BindReports[0], qMakePair(nbsFallback, Detail));
        EXPECT_EQ(R.Count(QString("Listening on TCP %1, discovery UDP 51500, but not as configured: %2").arg(Port).arg(Detail)), 1);
        // Outside the range only a fresh opening of the listeners leaves the fallback; the
        // retry tick does not.
        EXPECT_TRUE(TChatEngineTest::BindRetryActive(*R.Engine));
        TChatEngineTest::BindRetryTick(*R.Engine);
        EXPECT_EQ(R.Engine->BindState(), nbsFallback);
    }
}

TEST_F(UChatCore, ALostDataPortIsRetriedInPlaceBeforeTheRangeIsWalked)
{
    REQUIRE_TEST_NETNS();
    // The 30-second rule reads this clock, so the test can jump to the exact limit. The retry
    // timer itself still runs in real time.
    quint64 Now = 1000000;
    TRecordedEngine R(Downloads(), Quick());
    R.Engine->SetTickSource([&Now] { return Now; });
    R.Engine->Start();
    ASSERT_EQ(R.Engine->TcpPort(), 51501);

    // Another program takes the port while the listeners are reopened.
    TChatEngineTest::TcpServer(*R.Engine).Close();
    // Stays open to the end of the test, so 51501 never becomes free again and a recovery can only
    // come from another port.
    TTcpListener Thief([](TPeerConnection &) {});
    int Error = 0;
    ASSERT_TRUE(Thief.Listen("", 51501, Error));
    TChatEngineTest::OpenListeners(*R.Engine);
    // The backup entrance stays open, and the detail says so.
    const QString Down = QString("port 51501 unavailable (in use by test_net (process %1) (EADDRINUSE)); only the "
                                 "backup entrance, TCP 443, is open")
                             .arg(QCoreApplication::applicationPid());
    EXPECT_EQ(R.Engine->BindState(), nbsDown);
    EXPECT_EQ(R.Engine->BindDetail(), Down);
    // The engine keeps the number of the lost port while it is down, and the retries ask for that
    // same port.
    EXPECT_EQ(R.Engine->TcpPort(), 51501);
    EXPECT_EQ(R.Count("Nothing is listening, this station cannot be reached: " + Down), 1);
    EXPECT_TRUE(TChatEngineTest::BindRetryActive(*R.Engine));

    // Retries within the time keep to the same port and report nothing new.
    Now += 29999;
    // This wait is expected to run out: 400 ms leave room for several retries, and none of them
    // may walk the range one millisecond before the 30 seconds are over.
    EXPECT_FALSE(WaitFor([&] { return R.CountStarting("TCP port") > 0 || R.BindReports.size() > 2; }, 400));
    EXPECT_EQ(R.Engine->TcpPort(), 51501);
    // One report from Start and one from the loss of the port; failed retries add none.
    EXPECT_EQ(R.BindReports.size(), 2);

    // From the lost time on, the next retry walks the range.
    Now += 1;
    ASSERT_TRUE(WaitFor([&] { return R.Engine->BindState() == nbsOk; }));
    EXPECT_EQ(R.Count("TCP port 51501 has been unavailable for 30 seconds; trying the other ports of the range."), 1);
    // The range is walked from its start, and 51502 is the first port that the other listener does
    // not hold.
    EXPECT_EQ(R.Engine->TcpPort(), 51502);
    EXPECT_EQ(R.Count("Listening on every adapter: TCP 51502, discovery UDP 51500"), 1);
    EXPECT_FALSE(TChatEngineTest::BindRetryActive(*R.Engine));
}

TEST_F(UChatCore, DiscoveryPortHeldElsewhereMakesAFollowerOrAFallback)
{
    REQUIRE_TEST_NETNS();
    // Bound without sharing, so the engine cannot get the discovery port for as long as this
    // object lives.
    auto Holder = std::make_unique<TPlainUdp>("0.0.0.0", DiscoveryPort());
    ASSERT_TRUE(Holder->Bound());
    {
        // The holder might be another copy: this one follows it over the local relay.
        TRecordedEngine R(Downloads(), Quick());
        R.Engine->Start();
        EXPECT_EQ(R.Count("Discovery port 51500 is shared with another Kelvor on this computer (another user); "
                          "announcements are passed on to this one."),
                  1)
            << R.Log.join('\n').toStdString();
        EXPECT_TRUE(R.Engine->IsFollower());
        // Following another copy counts as fully working, although this engine does not hold the
        // discovery port itself.
        EXPECT_EQ(R.Engine->BindState(), nbsOk);
    }

    // With every relay port taken as well, discovery is unavailable.
    std::vector<std::unique_ptr<TPlainUdp>> RelayPorts;
    // A follower listens on one of these 40 local ports. With all of them taken it has nowhere to
    // receive what another copy would pass on.
    for (int Port = 51520; Port <= 51559; ++Port)
        RelayPorts.push_back(std::make_unique<TPlainUdp>("127.0.0.1", Port));
    TRecordedEngine R(Downloads(), Quick());
    R.Engine->Start();
    EXPECT_FALSE(R.Engine->IsFollower());
    EXPECT_EQ(R.Engine->BindState(), nbsFallback);
    const QString Detail = R.Engine->BindDetail();
    EXPECT_TRUE(QRegularExpression("^discovery port 51500 unavailable \\(.+\\), no peers will be seen$").match(Detail).hasMatch())
        << Detail.toStdString();
    // The holder is named as for a TCP port: here this test's own process.
    EXPECT_TRUE(Detail.startsWith("discovery port 51500 unavailable (in use by " +
                                  ProcessDescription(QCoreApplication::applicationPid()) + " (EADDRINUSE))"))
        << Detail.toStdString();
    // Losing discovery does not touch the data port, so the state is a fallback and not down.
    EXPECT_EQ(R.Engine->TcpPort(), 51501);

    // The retry tick takes the port as soon as it is free.
    Holder.reset();
    ASSERT_TRUE(WaitFor([&] { return R.Engine->BindState() == nbsOk; }));
    EXPECT_TRUE(TChatEngineTest::DiscoveryBound(*R.Engine));
    EXPECT_EQ(R.Count("Listening on every adapter: TCP 51501, discovery UDP 51500"), 1);
    // The fallback and the recovery, with nothing reported for the failed retries between them.
    EXPECT_EQ(R.BindReports.size(), 2);
}

TEST_F(UChatCore, AMissingAdapterListensEverywhereUntilItReturns)
{
    REQUIRE_TEST_NETNS();
    const QString IP = "10.253.0.7";
    // The case depends on the address being absent; if it were present, the engine would bind it
    // at once and no fallback would occur.
    ASSERT_FALSE(CanBindUdp(IP));
    TRecordedEngine R(Downloads(), Quick());
    TChatEngineTest::SetBindIP(*R.Engine, IP);
    R.Engine->Start();
    const QString Detail = "adapter 10.253.0.7 is not present on this computer";
    EXPECT_EQ(R.Engine->BindState(), nbsFallback);
    EXPECT_EQ(R.Engine->BindDetail(), Detail);
    // The chosen address stays configured, but the one in effect is empty, which means every
    // adapter. The station remains reachable in the meantime.
    EXPECT_EQ(R.Engine->EffectiveBindIP(), "");
    EXPECT_EQ(R.Engine->TcpPort(), 51501);
    EXPECT_EQ(R.Count("Listening on TCP 51501, discovery UDP 51500, but not as configured: " + Detail), 1);

    TLoopbackAddress Address(IP);
    QString Why;
    ASSERT_TRUE(Address.Add(Why)) << Why.toStdString();
    // Nobody tells the engine that the address is back. The retry tick has to find it and reopen
    // the listeners there.
    ASSERT_TRUE(WaitFor([&] { return R.Engine->BindState() == nbsOk; }));
    EXPECT_EQ(R.Engine->EffectiveBindIP(), IP);
    EXPECT_EQ(R.Count("Listening on 10.253.0.7: TCP 51501, discovery UDP 51500"), 1);
    // The data port now listens on that address only.
    TTcpListener Elsewhere([](TPeerConnection &) {});
    int Error = 0;
    // The same port can be opened on another address only if the engine no longer listens on all
    // of them.
    EXPECT_TRUE(Elsewhere.Listen("127.0.0.1", 51501, Error)) << Error;
    // Stop comes first because Address is destroyed before the engine and would otherwise take the
    // address away from under its listeners.
    R.Engine->Stop();
}

TEST_F(UChatCore, WithAnAdapterChosenOnlyItsTrafficReachesTheReceiver)
{
    REQUIRE_TEST_NETNS();
    QString Why;
    ASSERT_TRUE(EnsureLoopingVeth(Why)) << Why.toStdString();
    TLoopbackAddress Other("10.253.0.9");
    ASSERT_TRUE(Other.Add(Why)) << Why.toStdString();

    TRecordedEngine R(Downloads());
    TChatEngineTest::SetBindIP(*R.Engine, "10.254.0.1");
    TChatEngineTest::OpenListeners(*R.Engine);  // listeners only: no tick sends anything
    ASSERT_EQ(R.Engine->BindState(), nbsOk) << R.Engine->BindDetail().toStdString();
    // The engine recognises its own announcement when it comes back and notes the time.
    // LastOwnEcho thus shows whether a datagram got through the receiver's filter.
    const QByteArray Own = R.Engine->BuildAnnouncement(false, 0).toUtf8();

    auto SendFrom = [&](const char *AFrom, const char *ATo) {
        // Binding the sender fixes the source address, and with it the adapter that the datagram
        // appears to come from.
        QUdpSocket Socket;
        EXPECT_TRUE(Socket.bind(QHostAddress(QString(AFrom)), 0));
        EXPECT_EQ(Socket.writeDatagram(Own, QHostAddress(QString(ATo)), DiscoveryPort()), Own.size());
    };
    // Sent to an address of another adapter: not for this station.
    SendFrom("10.253.0.9", "10.253.0.9");
    // This wait is expected to run out. It has to come before the accepted datagram, since
    // LastOwnEcho would be above 0 afterwards and could prove nothing.
    EXPECT_FALSE(WaitFor([&] { return R.Engine->LastOwnEcho() > 0; }, 300));
    // The chosen adapter's broadcast comes through, though the socket listens on every address.
    SendFrom("10.254.0.1", "10.254.0.255");
    EXPECT_TRUE(WaitFor([&] { return R.Engine->LastOwnEcho() > 0; }, 2000));
}

TEST_F(UChatCore, TheBindStateIsReportedOncePerChange)
{
    // The engine is never started: the states are set directly, so no port is opened and each step
    // changes just what its row says.
    TRecordedEngine R(Downloads(), Quick());
    struct TStep
    {
        TNetBindState State;
        QString Detail;
        int Port;
        int Reports;  // bind reports in total after the step
        bool Retrying;
    };
    // The steps build on one another on the same engine. A changed detail or port makes a new
    // report, except that a new port is ignored while down, as that text names none. The repeats
    // therefore leave the total at 1, 4 and 5.
    const TStep Steps[] = {
        {nbsFallback, "x", 51501, 1, true},
        {nbsFallback, "x", 51501, 1, true},  // the same again: nothing
        {nbsFallback, "y", 51501, 2, true},  // another detail
        {nbsFallback, "y", 51502, 3, true},  // another port
        {nbsDown, "z", 51502, 4, true},
        {nbsDown, "z", 51503, 4, true},      // down names no port
        {nbsOk, "", 51503, 5, false},
        {nbsOk, "", 51503, 5, false},
    };
    for (const TStep &Step : Steps) {
        TChatEngineTest::SetTcpPort(*R.Engine, Step.Port);
        TChatEngineTest::UpdateBindState(*R.Engine, Step.State, Step.Detail);
        EXPECT_EQ(R.BindReports.size(), Step.Reports) << Step.Detail.toStdString() << Step.Port;
        EXPECT_EQ(R.Log.size(), Step.Reports);
        // The retry timer follows the state: it runs in fallback and down, and stops with nbsOk.
        EXPECT_EQ(TChatEngineTest::BindRetryActive(*R.Engine), Step.Retrying);
    }
    EXPECT_EQ(R.Log[0], "Listening on TCP 51501, discovery UDP 51500, but not as configured: x");
    EXPECT_EQ(R.Log[3], "Nothing is listening, this station cannot be reached: z");
    EXPECT_EQ(R.Log[4], "Listening on every adapter: TCP 51503, discovery UDP 51500");
}

TEST_F(UChatCore, EventsReachTheMainThreadInTheOrderRaised)
{
    TChatEngine Engine("Alpha", Downloads(), QString(), DataPort());
    QStringList Seen;
    QList<TWorkStage> Stages;
    bool AllOnMain = true;
    Engine.OnStatus = [&](const QString &S) {
        Seen << S;
        // Once false it stays false, so a single call on a wrong thread among the 51 is enough to
        // fail the test.
        AllOnMain = AllOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    Engine.OnStageChanged = [&](TWorkStage AStage) { Stages << AStage; };

    // On the main thread the handler runs before the raiser goes on.
    TChatEngineTest::DoStatus(Engine, "main");
    EXPECT_EQ(Seen, QStringList{"main"});

    std::thread Worker([&Engine] {
        QString Text;
        for (int I = 0; I < 50; ++I) {
            Text = QString::number(I);
            TChatEngineTest::DoStatus(Engine, Text);  // a copy travels; Text changes at once
        }
        Engine.SetStage(wsSending);
        Engine.SetStage(wsIdle);
    });
    // Joining runs no events, so whatever the worker raised is still waiting in the queue
    // afterwards.
    Worker.join();
    EXPECT_EQ(Seen.size(), 1);  // queued, not run on the worker
    // The stage itself changes at once on the worker's thread; only the event about it waits.
    EXPECT_EQ(Engine.CurrentStage(), wsIdle);
    Drain();
    ASSERT_EQ(Seen.size(), 51);
    for (int I = 0; I < 50; ++I)
        EXPECT_EQ(Seen[I + 1], QString::number(I));
    EXPECT_TRUE(AllOnMain);
    // Each queued event carries the stage it was raised with. If it read the current one when it
    // ran, both entries would be wsIdle.
    EXPECT_EQ(Stages, (QList<TWorkStage>{wsSending, wsIdle}));
}

TEST_F(UChatCore, AQueuedEventIsDroppedWhenItsHandlerOrTheEngineIsGone)
{
    // Shared with the handlers by value, so the counter is still valid after the engine and its
    // handlers are gone.
    auto Calls = std::make_shared<int>(0);
    auto Engine = std::make_unique<TChatEngine>("Alpha", Downloads(), QString(), DataPort());
    Engine->OnStatus = [Calls](const QString &) { ++*Calls; };
    Engine->OnPeerListChanged = [Calls] { ++*Calls; };

    std::thread([&] { TChatEngineTest::DoStatus(*Engine, "late"); }).join();
    // The queued event has to look up the handler when it runs. A handler copied when the event
    // was raised would still be called here.
    Engine->OnStatus = nullptr;  // removed before the main thread ran it
    Drain();
    EXPECT_EQ(*Calls, 0);

    std::thread([&] { TChatEngineTest::DoPeerListChanged(*Engine); }).join();
    // The event now refers to an engine that no longer exists, so it has to be dropped without
    // touching it.
    Engine.reset();  // freed with the event still queued
    Drain();
    EXPECT_EQ(*Calls, 0);
}

// An error of a handler raised from another thread goes to the station log, and the events
// queued behind it still run.
TEST_F(UChatCore, AQueuedHandlersErrorGoesToTheStationLog)
{
    TChatEngine Engine("Alpha", Downloads(), QString(), DataPort());
    QStringList Log;
    int Changes = 0;
    Engine.OnStatus = [&](const QString &S) { Log << S; };
    Engine.OnPeerListChanged = [&] {
        // Only the first call fails. The second is already queued by then and has to run normally.
        if (++Changes == 1)
            throw std::runtime_error("the list is gone");
    };
    std::thread([&] {
        TChatEngineTest::DoPeerListChanged(Engine);
        TChatEngineTest::DoPeerListChanged(Engine);
        TChatEngineTest::DoStatus(Engine, "after");
    }).join();
    Drain();
    EXPECT_EQ(Changes, 2);
    // The error is logged before "after", which was queued behind both list events, so it is
    // written where it happened and not at the end.
    EXPECT_EQ(Log, (QStringList{"Error in an engine event handler: the list is gone", "after"}));
}

TEST_F(UChatCore, AnIdentityClashIsReportedOnceForTheFirstAddress)
{
    TChatEngine Engine("Alpha", Downloads(), QString(), DataPort());
    QStringList Log, Clashes;
    Engine.OnStatus = [&](const QString &S) { Log << S; };
    Engine.OnDuplicateIdentity = [&](const QString &AtAddress) { Clashes << AtAddress; };
    std::thread([&] { TChatEngineTest::ReportDuplicateIdentity(Engine, "10.0.0.7"); }).join();
    // The main thread has not yet run the event of the first report, and still this one is silent.
    // The mark that a clash was reported is therefore set when it is raised, not when it is
    // delivered.
    TChatEngineTest::ReportDuplicateIdentity(Engine, "10.0.0.8");
    Drain();
    EXPECT_EQ(Log, QStringList{"IDENTITY CLASH: the station at 10.0.0.7 is using this station's identifier. Both were "
                               "almost certainly imaged from the same machine."});
    EXPECT_EQ(Clashes, QStringList{"10.0.0.7"});
}

TEST_F(UChatCore, PeerQueriesHandOutCopiesAndForgetClockOffsets)
{
    TChatEngine Engine("Alpha", Downloads(), QString(), DataPort());
    TPeerInfo Peer;
    // Old contents, to show that a lookup that finds nothing resets the whole record instead of
    // leaving the values of an earlier peer.
    Peer.Guid = "stale";
    Peer.LatencyMs = 7;
    EXPECT_FALSE(Engine.TryGetPeer("{00000000-0000-0000-0000-000000000001}", Peer));
    EXPECT_EQ(Peer.Guid, "");
    EXPECT_EQ(Peer.LatencyMs, 0);
    EXPECT_EQ(Peer.Port, 0);
    EXPECT_FALSE(Peer.HasClockOffset);

    TPeerInfo A;
    A.Guid = "{A}";
    A.IP = "10.0.0.1";
    A.HasClockOffset = true;
    A.ClockOffsetMs = 1500;
    TPeerInfo B;
    B.Guid = "{B}";
    B.ClockOffsetMs = 42;  // no measured offset: left as it is
    TChatEngineTest::PutPeer(Engine, A);
    TChatEngineTest::PutPeer(Engine, B);

    // Starts with one entry, so a result of two proves that GetPeers replaces the list and does
    // not add to it.
    QList<TPeerInfo> List{TPeerInfo()};
    Engine.GetPeers(List);
    ASSERT_EQ(List.size(), 2);
    ASSERT_TRUE(Engine.TryGetPeer("{A}", Peer));
    EXPECT_EQ(Peer.IP, "10.0.0.1");
    EXPECT_EQ(Peer.ClockOffsetMs, 1500);

    // Clears only peers with a measured offset: the 1500 of the first becomes 0, while the 42 of
    // the second, whose flag is not set, stays.
    Engine.ForgetClockOffsets();
    ASSERT_TRUE(Engine.TryGetPeer("{A}", Peer));
    EXPECT_FALSE(Peer.HasClockOffset);
    EXPECT_EQ(Peer.ClockOffsetMs, 0);
    ASSERT_TRUE(Engine.TryGetPeer("{B}", Peer));
    EXPECT_FALSE(Peer.HasClockOffset);
    EXPECT_EQ(Peer.ClockOffsetMs, 42);
    EXPECT_EQ(List.size(), 2);  // the copies taken before are untouched
}

TEST(UChatCoreRoutines, Len16FieldsRoundTripAndRefuseWhatDoesNotFit)
{
    QByteArray Out;
    // 300 is 0x012C and the low byte goes first, so the field starts with 2C 01 and takes 302
    // bytes in all.
    ASSERT_TRUE(PackLen16(QByteArray(300, 'x'), Out));
    EXPECT_EQ(Out.size(), 302);
    EXPECT_EQ(Out.left(2), QByteArray::fromHex("2C01"));

    // A field of 65,536 bytes would wrap the length to 0: refused.
    EXPECT_FALSE(PackLen16(QByteArray(65536, 'x'), Out));
    // Out still held the 302 bytes from above; a refusal has to empty it so that no old field is
    // sent by mistake.
    EXPECT_TRUE(Out.isEmpty());
    // 65535 is the largest length that two bytes can hold, and it is still accepted.
    ASSERT_TRUE(PackLen16(QByteArray(65535, 'y'), Out));
    EXPECT_EQ(Out.left(2), QByteArray::fromHex("FFFF"));

    // Two fields one after the other, then nothing.
    QByteArray First, Second;
    ASSERT_TRUE(PackLen16("abc", First));
    ASSERT_TRUE(PackLen16("", Second));
    const QByteArray Both = ConcatBytes(First, Second);
    EXPECT_EQ(Both, QByteArray::fromHex("0300616263") + QByteArray::fromHex("0000"));
    int Pos = 0;
    QByteArray Field = "junk";
    ASSERT_TRUE(UnpackLen16(Both, Pos, Field));
    EXPECT_EQ(Field, "abc");
    // Two bytes of length and three of content. The position moves behind the field, ready for the
    // next one.
    EXPECT_EQ(Pos, 5);
    ASSERT_TRUE(UnpackLen16(Both, Pos, Field));
    EXPECT_EQ(Field, "");
    EXPECT_EQ(Pos, 7);
    // At the end of the data even an empty field is refused, because its two length bytes are
    // missing.
    EXPECT_FALSE(UnpackLen16(Both, Pos, Field));

    const struct
    {
        QByteArray Bytes;
        int Pos;
    } Short[] = {
        {QByteArray::fromHex("2C01") + QByteArray(10, 'z'), 0},  // claims 300, holds 10
        {QByteArray::fromHex("05"), 0},                           // half a length
        {QByteArray(), 0},
        {QByteArray::fromHex("0100aa"), 4},                       // position past the end
        {QByteArray::fromHex("0100aa"), -1},
    };
    for (const auto &Case : Short) {
        // A copy, since UnpackLen16 takes the position by reference and the table is constant.
        int P = Case.Pos;
        Field = "junk";
        EXPECT_FALSE(UnpackLen16(Case.Bytes, P, Field)) << Case.Bytes.toHex().toStdString();
        EXPECT_TRUE(Field.isEmpty());
    }
}

TEST(UChatCoreRoutines, Base64HasNoLineBreaksAndRefusesForeignCharacters)
{
    EXPECT_EQ(EncodeBase64Text(""), "");
    EXPECT_EQ(EncodeBase64Text("Kelvor"), "S2Vsdm9y");
    EXPECT_EQ(EncodeBase64Text(QString::fromUtf8("é")), "w6k=");
    // These bytes need both special characters, which shows that the ordinary alphabet with + and
    // / is used.
    EXPECT_EQ(EncodeBase64Bytes(QByteArray::fromHex("fbff")), "+/8=");
    // 300 bytes are 100 groups of three and give 400 characters without padding, long enough for
    // line breaks to appear if the encoder made them.
    const QString Long = EncodeBase64Bytes(QByteArray(300, 'a'));
    EXPECT_EQ(Long.size(), 400);
    EXPECT_FALSE(Long.contains('\n'));

    QString Text;
    EXPECT_TRUE(DecodeBase64Text("w6k=", Text));
    EXPECT_EQ(Text, QString::fromUtf8("é"));
    EXPECT_TRUE(DecodeBase64Text("", Text));
    EXPECT_EQ(Text, "");
    QByteArray Bytes;
    EXPECT_TRUE(DecodeBase64Bytes("+/8=", Bytes));
    EXPECT_EQ(Bytes, QByteArray::fromHex("fbff"));
    // A space, a star, the URL alphabet and a line feed at the end. Qt's default decoding would
    // skip such characters and return a result, so the strictness is worth its own cases.
    for (const char *Bad : {"S2Vs dm9y", "S2Vs*m9y", "-_8=", "S2Vsdm9y\n"}) {
        Text = "junk";
        EXPECT_FALSE(DecodeBase64Text(QString::fromLatin1(Bad), Text)) << Bad;
        EXPECT_TRUE(Text.isEmpty());
    }
    EXPECT_FALSE(DecodeBase64Bytes(QString::fromUtf8("w6kä"), Bytes));
}

TEST(UChatCoreRoutines, ModuleSettingsKeepToTheirLimits)
{
    // The settings belong to the whole program and not to an engine. They are put back at the end
    // so that later tests run with the usual values.
    const int OldInterval = AnnounceIntervalSec();
    const int OldChunk = FileChunkSize();
    // Values outside 2 to 600 are moved to the nearest limit and not refused: 1 becomes 2 and 601
    // becomes 600.
    for (const auto &[Given, Want] : {std::pair{1, 2}, {2, 2}, {30, 30}, {600, 600}, {601, 600}}) {
        SetAnnounceIntervalSec(Given);
        EXPECT_EQ(AnnounceIntervalSec(), Want) << Given;
    }
    // The limits are 65536 and 8388608 bytes, that is 64 KiB and 8 MiB.
    for (const auto &[Given, Want] : {std::pair{1024, 65536}, {131072, 131072}, {9000000, 8388608}}) {
        SetFileChunkSize(Given);
        EXPECT_EQ(FileChunkSize(), Want) << Given;
    }
    SetAnnounceIntervalSec(OldInterval);
    SetFileChunkSize(OldChunk);
}

TEST(UChatCoreRoutines, BindFailuresAreDescribedInLinuxTerms)
{
    REQUIRE_TEST_NETNS();
    TTcpListener Holder([](TPeerConnection &) {});
    int Error = 0;
    // Port 0 lets the system pick a free one, which Port() then returns.
    ASSERT_TRUE(Holder.Listen("", 0, Error));
    const QString InUse = QString("in use by test_net (process %1) (EADDRINUSE)").arg(QCoreApplication::applicationPid());
    EXPECT_EQ(DescribeBindFailure("", Holder.Port()), InUse);
    // Blanks around the address are ignored, so the text is the same as without them.
    EXPECT_EQ(DescribeBindFailure(" 127.0.0.1 ", Holder.Port()), InUse);
    const int Port = Holder.Port();
    Holder.Close();
    // The cause is looked up when the text is asked for. If the port was released in the meantime,
    // the text says so and does not name a holder that is gone.
    EXPECT_EQ(DescribeBindFailure("127.0.0.1", Port), "free again now");
    EXPECT_EQ(DescribeBindFailure("10.9.9.9", 51501), "the address 10.9.9.9 is not on this computer (EADDRNOTAVAIL)");

    EXPECT_TRUE(CanBindUdp(""));
    // A blank address counts as none and means every adapter.
    EXPECT_TRUE(CanBindUdp("  "));
    EXPECT_TRUE(CanBindUdp("127.0.0.1"));
    EXPECT_FALSE(CanBindUdp("10.9.9.9"));
    EXPECT_FALSE(CanBindUdp("not an address"));
    EXPECT_FALSE(CanBindUdp("10.0.0.256"));
}

// The port is held by another program, a helper process in this test's namespace: the text
// names it by its program and process number.
TEST(UChatCoreRoutines, BindFailureNamesTheProgramThatHoldsThePort)
{
    REQUIRE_TEST_NETNS();
    // The system's own first: a version manager's wrapper on PATH can take seconds to start.
    QString Python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    if (Python.isEmpty())
        Python = QStandardPaths::findExecutable("python3");
    if (Python.isEmpty())
        GTEST_SKIP() << "python3 is not installed: no helper process to hold the port";
    QProcess Helper;
    // The script takes a free port, prints its number and then waits on its input, so it holds the
    // port until the test closes that input. Without the flush the number would stay in the
    // script's buffer and the test would wait in vain.
    Helper.start(Python, {"-c", "import socket, sys\n"
                                "s = socket.socket()\n"
                                "s.bind(('127.0.0.1', 0))\n"
                                "s.listen()\n"
                                "print(s.getsockname()[1], flush=True)\n"
                                "sys.stdin.read()\n"});
    ASSERT_TRUE(WaitFor([&] { return Helper.canReadLine(); }, 10000)) << Helper.readAllStandardError().toStdString();
    const int Port = QString::fromLatin1(Helper.readLine()).trimmed().toInt();
    ASSERT_GT(Port, 0);
    const QString Why = DescribeBindFailure("127.0.0.1", Port);
    // Only the start is compared, because the program's name may go on with a version number.
    EXPECT_TRUE(Why.startsWith("in use by python3")) << Why.toStdString();
    EXPECT_TRUE(Why.endsWith(QString(" (process %1) (EADDRINUSE)").arg(Helper.processId()))) << Why.toStdString();

    Helper.closeWriteChannel();  // the helper ends and the port is free
    // The port is free only once the process has ended, so the last check must not come earlier.
    ASSERT_TRUE(Helper.waitForFinished(5000));
    EXPECT_EQ(DescribeBindFailure("127.0.0.1", Port), "free again now");
}

// Run by the test below as an ordinary user (nobody): low ports are refused there.
TEST(UChatCoreRoutines, LowPortTextForAnOrdinaryUser)
{
    // Only the next test sets this variable, so in a normal run this test skips itself.
    if (qEnvironmentVariable("KELVOR_TEST_AS_NOBODY") != "1")
        GTEST_SKIP() << "runs inside BindFailureOfALowPortNamesTheCapability";
    // Root may open low ports, so the expected text would not appear if the change of user had
    // failed.
    ASSERT_NE(geteuid(), 0u);
    EXPECT_EQ(DescribeBindFailure("127.0.0.1", 443),
              "blocked: ports below 1024 need root or the CAP_NET_BIND_SERVICE capability, or security software "
              "blocks it (EACCES)");
}

TEST(UChatCoreRoutines, BindFailureOfALowPortNamesTheCapability)
{
    REQUIRE_TEST_NETNS();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become nobody";
    // The child process inherits the variable, which is what switches the test above on.
    qputenv("KELVOR_TEST_AS_NOBODY", "1");
    QString Output;
    // Starts this same test program again as user 65534, limited to the one test above. It stays
    // in the test namespace because a child process inherits that too.
    const int Code = RunTool("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         QCoreApplication::applicationFilePath(),
                                         "--gtest_filter=UChatCoreRoutines.LowPortTextForAnOrdinaryUser"},
                             &Output);
    qunsetenv("KELVOR_TEST_AS_NOBODY");
    EXPECT_EQ(Code, 0) << Output.toStdString();
    // The exit code alone is not enough: a skipped test or a filter that matches nothing ends with
    // 0 as well. Only this line shows that the test really ran.
    EXPECT_TRUE(Output.contains("[  PASSED  ] 1 test")) << Output.toStdString();
}
