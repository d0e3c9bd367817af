// Remote stations, address sweeps and the address queries of one engine in the test's own
// network namespace. The test holds the discovery port on every address itself, so the engine
// follows it through the local relay and every datagram a sweep sends to 127.0.0.x lands in
// the test's socket, where it is counted by destination.

#include "net/UChatCore.h"

#include "tests/net/DiscoveryTestKit.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>

namespace {
// Local time now as the stations keep it: days since 30 December 1899.
TDateTime LocalNow()
{
    // One clock reading gives both parts, so the date and the time cannot fall on different sides
    // of midnight. The fraction is milliseconds since local midnight over the length of a day:
    // 18:00 is 64800000 / 86400000 = 0.75.
    const QDateTime Now = QDateTime::currentDateTime();
    return QDate(1899, 12, 30).daysTo(Now.date()) + Now.time().msecsSinceStartOfDay() / 86400000.0;
}

// One OnScanProgress report, kept as a value so that the whole course of a sweep can be compared
// with an expected list in one go.
struct TProgress
{
    int Sent;
    int Total;
    bool Done;
    bool operator==(const TProgress &A) const { return Sent == A.Sent && Total == A.Total && Done == A.Done; }
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as TProgress. A failed comparison then shows (5, 12, running) instead of raw bytes.
void PrintTo(const TProgress &A, std::ostream *AOut)
{
    *AOut << "(" << A.Sent << ", " << A.Total << ", " << (A.Done ? "done" : "running") << ")";
}

// The fixture's engine sweeping on a short tick, announcing only when a test makes it; its
// sweep progress recorded.
class UChatSweepTest : public TDiscoveryFixture
{
protected:
    // Start is left to the tests: some sweep on an engine that was never started, others must bind
    // the holder first.
    void SetUp() override
    {
        TDiscoveryFixture::SetUp();
        // A fatal assertion returns only from the function it stands in, so a failure in the base
        // SetUp has to be looked up here before the engine is made.
        if (HasFatalFailure())
            return;
        // Read before it is changed, because TearDown writes it back; the interval is not kept in
        // this fixture and would otherwise carry over into later tests.
        OldInterval = AnnounceIntervalSec();
        SetAnnounceIntervalSec(600);  // only the ticks a test causes
        TChatTimings Timings;
        // With 50 ms ticks and five addresses a tick, 12 addresses take three sending ticks and a
        // closing one, about 200 ms, far inside the 5000 ms the tests wait.
        Timings.ScanMs = 50;
        Engine = MakeEngine(Timings);
        // The callback writes to a member of this derived class, which is destroyed before the
        // inherited ones. TearDown stops the engine while Progress still exists.
        Engine->OnScanProgress = [this](int Sent, int Total, bool Done) { Progress.append({Sent, Total, Done}); };
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, which may have returned
        // before there was an engine.
        if (Engine)
            Engine->Stop();
        TDiscoveryFixture::TearDown();
        SetAnnounceIntervalSec(OldInterval);
    }

    // The test takes the discovery port on every address before the engine starts.
    void StartBehindTestHolder()
    {
        // DontShareAddress keeps the port exclusive, so an engine started afterwards cannot take
        // it and has to become a follower. Callers wrap this helper in ASSERT_NO_FATAL_FAILURE,
        // since a failed ASSERT in here would not end the test itself.
        ASSERT_TRUE(Holder.bind(QHostAddress::AnyIPv4, DiscoveryPort(), QAbstractSocket::DontShareAddress))
            << Holder.errorString().toStdString();
        Engine->Start();
        ASSERT_TRUE(Engine->IsFollower());
    }

    // "U" announcements of this engine that reached the holder, by destination address.
    QStringList ReadProbes()
    {
        // Empties the socket, so a call also serves to throw away earlier traffic. It does not
        // wait: datagrams still on their way are missed, which is why the tests pump the event
        // loop first.
        QStringList Targets;
        while (Holder.hasPendingDatagrams()) {
            const QNetworkDatagram D = Holder.receiveDatagram();
            const QStringList Fields = QString::fromUtf8(D.data()).split('\t');
            // The field count is tested first, which keeps the fixed indexes in range. A datagram
            // that fails any part of the condition is still taken off the socket, but not counted.
            if (Fields.size() == 17 && Fields[0] == "CHATP2P1" && Fields[1] == Engine->MyGuid() && Fields[11] == "U")
                Targets << D.destinationAddress().toString();
        }
        // Duplicates are kept, so an address probed twice makes the comparison fail.
        return Targets;
    }

    QByteArray ForeignAnnouncement(const QString &AGuid, bool ABroadcast)
    {
        // The leading :: selects the free function of the test kit; the member of the same name
        // hides it here.
        return ::ForeignAnnouncement(*Engine, AGuid, ABroadcast, "Station " + AGuid);
    }

    // Compares whole lines, not parts of them, so a log text must match to the character.
    int LogCount(const QString &ALine) const { return Log.count(ALine); }

    // TearDown writes this back even when SetUp returned before reading the real interval, so it
    // needs a usable value from the start.
    int OldInterval = 4;
    QList<TProgress> Progress;
    QUdpSocket Holder;
};

// Accepted ranges are stopped before the event loop gets a turn, so no tick runs and the stop
// reports 0 addresses sent.
TEST_F(UChatSweepTest, RangeSweepsAreRefusedWithTheirReason)
{
    REQUIRE_TEST_NETNS();
    const char *Limit = "; 1024 is the most allowed in one sweep";
    const std::tuple<QString, QString, QString> Cases[] = {
        {"10.0.0.0", "10.0.3.255", ""},  // exactly 1024
        {"10.0.0.0", "10.0.4.0", QString("that is 1025 addresses") + Limit},
        {"0.0.0.0", "255.255.255.255", QString("that is 4294967296 addresses") + Limit},  // no overflow
        {"10.0.0.9", "10.0.0.1", "the last address is lower than the first"},
        {"10.0.0", "10.0.0.1", "\"10.0.0\" is not an IPv4 address"},
        {"10.0.0.1", " 10.0.0.256", "\" 10.0.0.256\" is not an IPv4 address"},
        {"", "10.0.0.1", "\"\" is not an IPv4 address"},
        {" 10.0.0.7 ", "10.0.0.7", ""},  // blanks around an address are fine
    };
    for (const auto &[From, To, Want] : Cases) {
        SCOPED_TRACE((From + " .. " + To).toStdString());
        // Filled beforehand, so the comparison with an empty Want shows that an accepted start
        // clears the reason.
        QString Reason = "left over";
        EXPECT_EQ(Engine->StartAddressScan(From, To, Reason), Want.isEmpty());
        EXPECT_EQ(Reason, Want);
        EXPECT_EQ(Engine->ScanActive(), Want.isEmpty());
        // The arguments of both further starts are valid in themselves; only the running sweep
        // stands in their way. It must survive them, which the total of 1024 in the final progress
        // list confirms.
        if (Engine->ScanActive()) {
            QString Again;
            EXPECT_FALSE(Engine->StartAddressScan("10.0.0.1", "10.0.0.2", Again));
            EXPECT_EQ(Again, "a sweep is already running");
            EXPECT_FALSE(Engine->StartAddressScanGrid("10.0.", 0, 0, 0, 0, Again));
            EXPECT_EQ(Again, "a sweep is already running");
            // Without this stop the next case would be refused for the running sweep and not for
            // its own reason.
            Engine->StopAddressScan();
        }
    }
    EXPECT_EQ(LogCount("Address sweep started: 10.0.0.0 to 10.0.3.255 (1024 addresses)"), 1);
    EXPECT_EQ(LogCount("Address sweep stopped after 0 of 1024 addresses"), 1);
    // A stop reports the end; refusals report nothing.
    EXPECT_EQ(Progress, (QList<TProgress>{{0, 1024, true}, {0, 1, true}}));
}

TEST_F(UChatSweepTest, GridSweepsAreRefusedWithTheirReason)
{
    REQUIRE_TEST_NETNS();
    const char *Limit = " addresses; 1024 is the most allowed in one sweep";
    // Both octet ranges include their ends and are multiplied: 0..4 by 0..255 is 5 x 256 = 1280.
    // The prefix is joined to the octets as plain text, so "10.20" with 0 and 5 becomes 10.200.5,
    // which has three parts instead of four.
    struct TCase
    {
        QString Prefix;
        int From3, To3, From4, To4;
        QString Want;
    } Cases[] = {
        {"10.20.", 0, 3, 0, 255, ""},  // 4 x 256
        {"10.20.", 0, 4, 0, 255, QString("that is 1280") + Limit},
        {"10.20.", 0, 255, 0, 255, QString("that is 65536") + Limit},
        {"10.20", 0, 0, 5, 5, "\"10.200.5\" is not an IPv4 address"},  // the prefix lacks its final dot
        {"10.20.", -1, 0, 0, 0, "each octet must be between 0 and 255"},
        {"10.20.", 0, 256, 0, 0, "each octet must be between 0 and 255"},
        {"10.20.", 0, 0, 0, 256, "each octet must be between 0 and 255"},
        {"10.20.", 3, 2, 0, 0, "a \"to\" value is lower than its \"from\" value"},
        {"10.20.", 0, 0, 9, 8, "a \"to\" value is lower than its \"from\" value"},
        {"10.20.", 7, 7, 0, 0, ""},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(QString("%1{%2..%3}.{%4..%5}").arg(C.Prefix).arg(C.From3).arg(C.To3).arg(C.From4).arg(C.To4)
                         .toStdString());
        QString Reason = "left over";
        EXPECT_EQ(Engine->StartAddressScanGrid(C.Prefix, C.From3, C.To3, C.From4, C.To4, Reason), C.Want.isEmpty());
        EXPECT_EQ(Reason, C.Want);
        EXPECT_EQ(Engine->ScanActive(), C.Want.isEmpty());
        // Called after refusals too, where it has nothing to stop and reports nothing; the
        // progress list therefore holds one entry for each of the two accepted grids.
        Engine->StopAddressScan();
    }
    EXPECT_EQ(LogCount("Grid sweep started: 10.20.{0..3}.{0..255} (1024 addresses)"), 1);
    EXPECT_EQ(LogCount("Grid sweep started: 10.20.{7..7}.{0..0} (1 addresses)"), 1);
    EXPECT_EQ(Progress, (QList<TProgress>{{0, 1024, true}, {0, 1, true}}));
}

TEST_F(UChatSweepTest, SweepProbesEveryAddressFiveATickAndEndsOnTheNextTick)
{
    REQUIRE_TEST_NETNS();
    ASSERT_NO_FATAL_FAILURE(StartBehindTestHolder());
    // Lets the start-up datagrams arrive first; one that came in later would be counted among the
    // sweep's probes.
    Pump(100);
    ReadProbes();  // whatever the start announced

    QString Reason;
    ASSERT_TRUE(Engine->StartAddressScan("127.0.0.1", "127.0.0.12", Reason)) << Reason.toStdString();
    ASSERT_TRUE(WaitFor([this] { return !Engine->ScanActive(); }, 5000));
    Pump(100);  // the last datagrams on their way

    QStringList Want;
    for (int I = 1; I <= 12; ++I)
        Want << QString("127.0.0.%1").arg(I);
    QStringList Got = ReadProbes();
    Got.sort();
    Want.sort();
    EXPECT_EQ(Got, Want);
    // Five a tick gives 5, then 10, then the remaining two make 12. The following tick finds
    // nothing left to send and reports the end, so 12 appears twice.
    EXPECT_EQ(Progress, (QList<TProgress>{{5, 12, false}, {10, 12, false}, {12, 12, false}, {12, 12, true}}));
    EXPECT_EQ(LogCount("Address sweep finished: 12 addresses probed"), 1);
    EXPECT_EQ(LogCount("Address sweep started: 127.0.0.1 to 127.0.0.12 (12 addresses)"), 1);

    // One address: sent on the first tick, finished on the following one.
    Progress.clear();
    // Also shows that a finished sweep leaves the engine ready for the next. The log is not
    // cleared, but the count of 1 makes this sweep's line differ from the first one's.
    ASSERT_TRUE(Engine->StartAddressScan("127.0.0.9", "127.0.0.9", Reason)) << Reason.toStdString();
    ASSERT_TRUE(WaitFor([this] { return !Engine->ScanActive(); }, 5000));
    Pump(100);
    EXPECT_EQ(ReadProbes(), QStringList{"127.0.0.9"});
    EXPECT_EQ(Progress, (QList<TProgress>{{1, 1, false}, {1, 1, true}}));
    EXPECT_EQ(LogCount("Address sweep finished: 1 addresses probed"), 1);
}

TEST_F(UChatSweepTest, StoppingEndsTheSweepOnceAndOnlyWhileOneRuns)
{
    REQUIRE_TEST_NETNS();
    ASSERT_NO_FATAL_FAILURE(StartBehindTestHolder());
    // Taken after the start has logged its own lines, so that the idle stop can be shown to add
    // none.
    const int Lines = Log.size();
    Engine->StopAddressScan();  // nothing running
    EXPECT_TRUE(Progress.isEmpty());
    EXPECT_EQ(Log.size(), Lines);

    QString Reason;
    ASSERT_TRUE(Engine->StartAddressScan("127.0.1.0", "127.0.1.99", Reason));
    // The first report means one tick has sent its five addresses. The whole range needs 20
    // sending ticks, about a second, so the stop comes in the middle of the sweep.
    ASSERT_TRUE(WaitFor([this] { return !Progress.isEmpty(); }, 5000));
    Engine->StopAddressScan();
    Engine->StopAddressScan();
    EXPECT_FALSE(Engine->ScanActive());
    const TProgress Last = Progress.last();
    EXPECT_TRUE(Last.Done);
    EXPECT_EQ(Last.Total, 100);
    EXPECT_GE(Last.Sent, 5);
    EXPECT_LT(Last.Sent, 100);
    EXPECT_EQ(LogCount(QString("Address sweep stopped after %1 of 100 addresses").arg(Last.Sent)), 1);

    // No tick runs after the stop.
    const int Events = Progress.size();
    // Six tick lengths, enough for a timer that was left running to show itself.
    Pump(300);
    EXPECT_EQ(Progress.size(), Events);
    Pump(50);
    // Discards the probes sent before the stop; anything read after the next pause would come from
    // a sweep still going on.
    ReadProbes();
    Pump(200);
    EXPECT_TRUE(ReadProbes().isEmpty());
}

TEST_F(UChatSweepTest, RemoteStationsAreTrimmedKeptOnceAndAnnouncedToAtOnce)
{
    REQUIRE_TEST_NETNS();
    ASSERT_NO_FATAL_FAILURE(StartBehindTestHolder());
    Pump(100);
    ReadProbes();

    // Trimming makes the first two entries equal and the empty one is dropped, so one address
    // remains. The log line counts the entries as they were given, 3.
    Engine->SetRemoteStations({" 10.0.0.5", "10.0.0.5", ""});
    EXPECT_EQ(Engine->GetRemoteStations(), QStringList{"10.0.0.5"});
    EXPECT_EQ(LogCount("Remote stations: 3 address(es) will be announced to directly"), 1);

    // Order kept, case ignored, the list replaced; the new addresses hear this station at once.
    Engine->SetRemoteStations({"127.0.0.5 ", "Host-A", "host-a", "127.0.0.3", " 127.0.0.5"});
    // The first occurrence decides both place and spelling: Host-A stays and host-a goes.
    EXPECT_EQ(Engine->GetRemoteStations(), (QStringList{"127.0.0.5", "Host-A", "127.0.0.3"}));
    EXPECT_EQ(LogCount("Remote stations: 5 address(es) will be announced to directly"), 1);
    // The announce interval is 600 s, so the probes seen after this short pause come from setting
    // the list and not from a regular announcement.
    Pump(300);
    QStringList Got = ReadProbes();
    Got.sort();
    EXPECT_EQ(Got, (QStringList{"127.0.0.3", "127.0.0.5"}));

    Engine->SetRemoteStations({});
    EXPECT_TRUE(Engine->GetRemoteStations().isEmpty());
}

TEST_F(UChatSweepTest, BroadcastCountsForSixteenWholeSeconds)
{
    REQUIRE_TEST_NETNS();
    // The age is cut to whole seconds before it meets the limit: 15.6 counts as 15 and passes,
    // 16.4 counts as 16 and fails. Staying 0.4 s below the limit leaves room for the time between
    // taking LocalNow and the engine's own reading.
    const std::pair<double, bool> Cases[] = {
        {-1, false},  // never heard by broadcast
        {0.5, true},
        {15.6, true},  // 15 whole seconds still count
        {16.4, false},
        {3600, false},
    };
    for (const auto &[SecondsAgo, Want] : Cases) {
        TPeerInfo Peer;
        // Times are in days, hence the division by 86400. The case of -1 becomes 0, the value a
        // new peer record starts with.
        Peer.LastBroadcastAt = SecondsAgo < 0 ? 0 : LocalNow() - SecondsAgo / 86400.0;
        EXPECT_EQ(Engine->PeerHeardByBroadcast(Peer), Want) << SecondsAgo << " s ago";
    }
}

TEST_F(UChatSweepTest, AddressQueriesFindStationsAndSkipWhatIsListedAlready)
{
    REQUIRE_TEST_NETNS();
    // An adapter of this computer, in the namespace only.
    QString Out;
    // A repeated run in the same namespace finds the adapter in place; adding it a second time
    // would fail.
    if (RunTool("ip", {"link", "show", "kvsw0"}) != 0) {
        ASSERT_EQ(RunTool("ip", {"link", "add", "kvsw0", "type", "veth", "peer", "name", "kvsw1"}, &Out), 0)
            << Out.toStdString();
        ASSERT_EQ(RunTool("ip", {"addr", "add", "10.254.77.1/24", "dev", "kvsw0"}, &Out), 0) << Out.toStdString();
        ASSERT_EQ(RunTool("ip", {"link", "set", "kvsw0", "up"}, &Out), 0) << Out.toStdString();
        // A veth end has no carrier until its peer is up as well.
        ASSERT_EQ(RunTool("ip", {"link", "set", "kvsw1", "up"}, &Out), 0) << Out.toStdString();
    }
    EXPECT_TRUE(Engine->IsOwnAddress(" 10.254.77.1 "));
    EXPECT_TRUE(Engine->IsOwnAddress("127.0.0.1"));
    // In the same /24 as the adapter but not assigned to it, so a comparison by subnet would fail
    // here.
    EXPECT_FALSE(Engine->IsOwnAddress("10.254.77.2"));
    EXPECT_FALSE(Engine->IsOwnAddress(""));

    // Two stations, one heard by broadcast, one only by address.
    const QString ByBroadcast = NewStationGuid();
    const QString ByAddress = NewStationGuid();
    // Handed straight to the engine with the sender's address as an argument, so neither a socket
    // nor a started engine is needed.
    Engine->HandleDatagram(ForeignAnnouncement(ByBroadcast, true), "10.1.1.7", nullptr, false);
    Engine->HandleDatagram(ForeignAnnouncement(ByAddress, false), "10.1.1.8", nullptr, false);
    QList<TPeerInfo> Peers;
    Engine->GetPeers(Peers);
    ASSERT_EQ(Peers.size(), 2) << Log.join('\n').toStdString();

    EXPECT_EQ(Engine->GuidAtAddress(" 10.1.1.8 "), ByAddress);
    EXPECT_EQ(Engine->GuidAtAddress("10.1.1.7"), ByBroadcast);
    EXPECT_EQ(Engine->GuidAtAddress("10.1.1.9"), "");
    // Blanks alone trim down to an empty address, which must match nobody.
    EXPECT_EQ(Engine->GuidAtAddress("  "), "");
    TPeerInfo Peer;
    ASSERT_TRUE(Engine->TryGetPeerAtAddress("10.1.1.8", Peer));
    EXPECT_EQ(Peer.Guid, ByAddress);
    EXPECT_EQ(Peer.IP, "10.1.1.8");
    // Peer still holds the station found just before, so the empty fields checked next show that a
    // miss clears the record.
    EXPECT_FALSE(Engine->TryGetPeerAtAddress("10.1.1.9", Peer));
    EXPECT_TRUE(Peer.Guid.isEmpty());
    EXPECT_TRUE(Peer.IP.isEmpty());

    const std::tuple<QString, QStringList, bool> Cases[] = {
        {"10.1.1.9", {}, true},                      // nobody known there yet
        {"10.1.1.9", {"10.1.1.9"}, false},           // listed already
        {" 10.1.1.9 ", {"10.1.1.9"}, false},
        {"", {}, false},
        {"10.254.77.1", {}, false},                  // this computer
        {"127.0.0.1", {}, false},
        {"10.1.1.7", {}, false},                     // broadcasts link it already
        {"10.1.1.8", {}, true},                      // heard only by address
        {"10.1.1.8", {"10.1.1.20", "10.1.1.7"}, true},
        {"10.1.1.8", {"10.1.1.20", " 10.1.1.8 "}, false},  // the same station, listed in another spelling
    };
    for (const auto &[Address, Existing, Want] : Cases)
        EXPECT_EQ(Engine->ShouldListAddress(Address, Existing), Want)
            << Address.toStdString() << " in [" << Existing.join(',').toStdString() << "]";
}

TEST_F(UChatSweepTest, ChangingTheAdapterEmptiesThePeerTable)
{
    REQUIRE_TEST_NETNS();
    Engine->Start();
    int Changes = 0;
    Engine->OnPeerListChanged = [&Changes] { ++Changes; };
    Engine->HandleDatagram(ForeignAnnouncement(NewStationGuid(), true), "10.1.1.7", nullptr, false);
    Pump(50);
    QList<TPeerInfo> Peers;
    Engine->GetPeers(Peers);
    ASSERT_EQ(Peers.size(), 1) << Log.join('\n').toStdString();
    // Drops the changes caused by the station's arrival, so that only those of the adapter switch
    // are counted.
    Changes = 0;

    Engine->SetNetworkAdapter("127.0.0.1");
    EXPECT_EQ(LogCount("Network adapter set to 127.0.0.1"), 1);
    EXPECT_EQ(Engine->EffectiveBindIP(), "127.0.0.1");
    // The list still holds one station, so finding it empty also shows that GetPeers replaces the
    // contents instead of appending.
    Engine->GetPeers(Peers);
    EXPECT_TRUE(Peers.isEmpty());
    // Only a lower limit is held; how often one switch reports a change is left open.
    EXPECT_GE(Changes, 1);

    // An empty address is a valid setting and not an error: it is logged in words and leaves no
    // address to bind to.
    Engine->SetNetworkAdapter("");
    EXPECT_EQ(LogCount("Network adapter set to Automatic (all adapters)"), 1);
    EXPECT_EQ(Engine->EffectiveBindIP(), "");
}
}  // namespace
