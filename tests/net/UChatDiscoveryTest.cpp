// Announcements, the datagram receiver, pings and the peer table of one engine in the test's
// own network namespace. Announcements of "other stations" are built and signed in the test
// and handed to the receiver as they would arrive; what the engine sends is caught by real
// UDP sockets on loopback or on a veth pair that loops broadcasts back.

#include "net/UChatCore.h"

#include "net/UNetInfo.h"
#include "tests/net/DiscoveryTestKit.h"
#include "tests/support/WaitFor.h"

#include <QHostAddress>

namespace {

class UChatDiscovery : public TDiscoveryFixture
{
};

QStringList Fields(const QByteArray &AData)
{
    return QString::fromUtf8(AData).split(QLatin1Char('\t'));
}

// The veth pair that loops broadcasts back; another test of this program may have made it.
bool ChatDiscoveryEnsureLoopingVeth(QString &AWhy)
{
    if (RunTool("ip", {"link", "show", "kv0"}) == 0)
        return true;
    return AddLoopingVeth("10.254.0.1", 24, AWhy);
}

}  // namespace

TEST_F(UChatDiscovery, AcceptedAnnouncementFillsThePeerRecord)
{
    Engine->SetMyVersion("3.0");
    TFakeAnnouncement Ann;
    Ann.Name = QString::fromUtf8("\xC3\x96lfeld_admin");
    Ann.Port = "40000";
    Ann.Presence = "2";
    Ann.Admin = "1";
    Ann.Icon = "3";
    Ann.Coloc = "C-7";
    Ann.HasPos = "1";
    Ann.Lat = "52.123456";
    Ann.Lon = "-4.500000";
    Ann.Flags = "0A1B2C3D;v=2.9;h=1;b=443;rc=1;df=1";
    Feed(Ann, "127.0.0.7");

    ASSERT_TRUE(Known(Ann.Guid));
    const TPeerInfo P = Peer(Ann.Guid);
    EXPECT_EQ(P.Guid, Ann.Guid);
    EXPECT_EQ(P.Name, Ann.Name);
    EXPECT_EQ(P.IP, "127.0.0.7");
    EXPECT_EQ(P.Port, 40000);
    EXPECT_EQ(P.Status, psBusy);
    EXPECT_TRUE(P.IsAdmin);
    EXPECT_EQ(P.Icon, piBuilding);
    EXPECT_EQ(P.ColocationId, "C-7");
    EXPECT_TRUE(P.HasPosition);
    EXPECT_DOUBLE_EQ(P.Latitude, 52.123456);
    EXPECT_DOUBLE_EQ(P.Longitude, -4.5);
    EXPECT_EQ(P.KelvorVersion, "2.9");
    EXPECT_EQ(P.BackupPort, 443);
    EXPECT_TRUE(P.CanHello);
    EXPECT_TRUE(P.CanQuarnOut);
    EXPECT_TRUE(P.CanDF);
    EXPECT_EQ(P.PublicKeyBlob, IdentityPublicBlob());
    EXPECT_EQ(P.TempKeyBlob, CurrentTempPublic());
    EXPECT_EQ(P.LastAnnounceMs, 1000);
    EXPECT_EQ(P.LatencyMs, -1);
    EXPECT_GT(P.LastSeen, 0);
    EXPECT_GT(P.LastBroadcastAt, 0);
    EXPECT_EQ(TChatEngineTest::AnnounceCopy(*Engine, Ann.Guid), Ann.Bytes());  // kept for the TCP fallback
    EXPECT_EQ(PeerListChanges, 1);

    const QStringList Want{
        "New station identity pinned: " + Ann.Name + " (" + KeyFingerprint(IdentityPublicBlob()) + ")",
        "Discovered " + Ann.Name + " (127.0.0.7:40000)",
        "Port: " + Ann.Name + " listens on TCP 40000, outside Kelvor's ports 51501-51510 (they are taken on its "
                              "computer).",
        "Version: " + Ann.Name + " runs Kelvor 2.9; this station runs 3.0.",
    };
    EXPECT_EQ(Log, Want);

    // The same station again: known, already pinned, port and version already told.
    Log.clear();
    Ann.Stamp = 2000;
    Feed(Ann, "127.0.0.7");
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_EQ(Peer(Ann.Guid).LastAnnounceMs, 2000);
    EXPECT_EQ(PeerListChanges, 2);

    // A version that does not say which is told too, once.
    Ann.Stamp = 3000;
    Ann.Flags = "0A1B2C3D;h=1";
    Feed(Ann, "127.0.0.7");
    Feed(Ann, "127.0.0.7");
    EXPECT_EQ(Log, QStringList{"Version: " + Ann.Name
                               + " runs Kelvor an older build (it does not say which); this station runs 3.0."});
}

TEST_F(UChatDiscovery, ALineBreakInAStationNameMakesNoLogLineOfItsOwn)
{
    TFakeAnnouncement Ann;
    Ann.Name = "Mallory\r\nSECURITY: forged line";
    Feed(Ann, "127.0.0.9");
    ASSERT_TRUE(Known(Ann.Guid));
    EXPECT_TRUE(Log.contains("Discovered Mallory  SECURITY: forged line (127.0.0.9:51501)")) << Log.join('|').toStdString();
    for (const QString &Line : Log)
        EXPECT_FALSE(Line.contains('\n') || Line.contains('\r')) << Line.toStdString();
}

TEST_F(UChatDiscovery, FieldsThatDoNotReadTakeTheirDefaults)
{
    struct TCase
    {
        const char *What;
        std::function<void(TFakeAnnouncement &)> Change;
        std::function<void(const TPeerInfo &)> Check;
        bool ViaFallback = false;
    };
    const TCase Cases[] = {
        {"icon 9", [](auto &A) { A.Icon = "9"; }, [](const TPeerInfo &P) { EXPECT_EQ(P.Icon, piNone); }},
        {"port not a number", [](auto &A) { A.Port = "abc"; },
         [](const TPeerInfo &P) { EXPECT_EQ(P.Port, DataPort()); }},
        {"presence above the range", [](auto &A) { A.Presence = "7"; },
         [](const TPeerInfo &P) { EXPECT_EQ(P.Status, psOffline); }},
        {"presence empty", [](auto &A) { A.Presence = ""; },
         [](const TPeerInfo &P) { EXPECT_EQ(P.Status, psOnline); }},
        {"admin other than 1", [](auto &A) { A.Admin = "yes"; }, [](const TPeerInfo &P) { EXPECT_FALSE(P.IsAdmin); }},
        {"long version, backup port not a number, unknown items",
         [](auto &A) { A.Flags = "0A1B2C3D;V=9;v=" + QString(40, 'x') + ";b=12ab;h=0;rc=0;df=2;zz"; },
         [](const TPeerInfo &P) {
             EXPECT_EQ(P.KelvorVersion, QString(32, 'x'));
             EXPECT_EQ(P.BackupPort, 0);
             EXPECT_FALSE(P.CanHello);
             EXPECT_FALSE(P.CanQuarnOut);
             EXPECT_FALSE(P.CanDF);
         }},
        {"position flag with a comma coordinate",
         [](auto &A) {
             A.HasPos = "1";
             A.Lat = "12,5";
             A.Lon = "7.25";
         },
         [](const TPeerInfo &P) {
             EXPECT_TRUE(P.HasPosition);
             EXPECT_EQ(P.Latitude, 0);
             EXPECT_EQ(P.Longitude, 7.25);
         }},
        {"coordinates without the position flag",
         [](auto &A) {
             A.Lat = "1.000000";
             A.Lon = "2.000000";
         },
         [](const TPeerInfo &P) {
             EXPECT_FALSE(P.HasPosition);
             EXPECT_EQ(P.Latitude, 0);
         }},
        {"unicast copy", [](auto &A) { A.How = "U"; }, [](const TPeerInfo &P) { EXPECT_EQ(P.LastBroadcastAt, 0); }},
        {"anything but U counts as broadcast", [](auto &A) { A.How = "u"; },
         [](const TPeerInfo &P) { EXPECT_GT(P.LastBroadcastAt, 0); }},
        {"broadcast copy through the fallback", [](auto &) {},
         [](const TPeerInfo &P) { EXPECT_EQ(P.LastBroadcastAt, 0); }, true},
    };
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.What);
        TFakeAnnouncement Ann;
        Case.Change(Ann);
        Log.clear();
        Feed(Ann, "127.0.0.8", Case.ViaFallback);
        ASSERT_TRUE(Known(Ann.Guid));
        Case.Check(Peer(Ann.Guid));
        const QString Discovered = QString("Discovered Other (127.0.0.8:%1)").arg(Peer(Ann.Guid).Port);
        EXPECT_TRUE(Log.contains(Case.ViaFallback ? Discovered + " through the discovery fallback (TCP)" : Discovered))
            << Log.join('\n').toStdString();
    }
}

// With many stations, announcements and ping answers that only say a station is still there
// arrive dozens of times a second; the lists hear of them at most once per period, while
// anything they show is told at once.
TEST_F(UChatDiscovery, AStationHeardAgainWithNothingNewIsToldAtMostOncePerPeriod)
{
    TChatTimings Timings;
    Timings.PeerRefreshMs = 300;
    Engine = MakeEngine(Timings);
    PeerListChanges = 0;

    TFakeAnnouncement Ann;
    Feed(Ann, "127.0.0.7");
    EXPECT_EQ(PeerListChanges, 1);  // a new station: at once

    for (int I = 1; I <= 5; ++I) {
        Ann.Stamp = 1000 + I;
        Feed(Ann, "127.0.0.7");
    }
    EXPECT_EQ(PeerListChanges, 1);
    EXPECT_EQ(Peer(Ann.Guid).LastAnnounceMs, 1005);  // the table itself is current
    EXPECT_TRUE(WaitFor([this] { return PeerListChanges == 2; }, 2000));  // the five told as one
    Pump(500);
    EXPECT_EQ(PeerListChanges, 2);

    // Once the period has passed, being heard again is told at once.
    Ann.Stamp = 2000;
    Feed(Ann, "127.0.0.7");
    EXPECT_EQ(PeerListChanges, 3);

    // A change that shows goes at once and takes a waiting freshness change with it.
    Ann.Stamp = 2001;
    Feed(Ann, "127.0.0.7");
    Ann.Stamp = 2002;
    Ann.Presence = "1";
    Feed(Ann, "127.0.0.7");
    EXPECT_EQ(PeerListChanges, 4);
    EXPECT_EQ(Peer(Ann.Guid).Status, psAway);
    Pump(500);
    EXPECT_EQ(PeerListChanges, 4);
}

TEST_F(UChatDiscovery, OlderAnnouncementIsDroppedAndAnEqualStampAccepted)
{
    TFakeAnnouncement Ann;
    Ann.Stamp = 1000;
    Feed(Ann, "127.0.0.7");
    ASSERT_TRUE(Known(Ann.Guid));
    const int Changes = PeerListChanges;
    Log.clear();

    // Played back (or overtaken): silently dropped, nothing of it taken.
    TFakeAnnouncement Older = Ann;
    Older.Stamp = 999;
    Older.Name = "Replayed";
    Older.Port = "51502";
    Feed(Older, "127.0.0.66");
    EXPECT_EQ(Peer(Ann.Guid).Name, "Other");
    EXPECT_EQ(Peer(Ann.Guid).IP, "127.0.0.7");
    EXPECT_EQ(Peer(Ann.Guid).LastAnnounceMs, 1000);
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_EQ(PeerListChanges, Changes);

    // The broadcast and the unicast copy of one tick share their stamp: both count.
    TFakeAnnouncement Same = Ann;
    Same.How = "U";
    Same.Name = "Renamed";
    Feed(Same, "127.0.0.7");
    EXPECT_EQ(Peer(Ann.Guid).Name, "Renamed");
    EXPECT_EQ(PeerListChanges, Changes + 1);
}

TEST_F(UChatDiscovery, UnsignedAnnouncementsAreReportedOncePerStation)
{
    struct TCase
    {
        const char *What;
        std::function<void(TFakeAnnouncement &)> Change;
    };
    const TCase Cases[] = {
        {"empty signature", [](auto &A) { A.Signed = false; }},
        {"an older build's 13 fields", [](auto &A) { A.FieldCount = 13; }},
        {"16 fields", [](auto &A) { A.FieldCount = 16; }},
        {"signed by another key than the one it carries", [](auto &A) { A.Signer = OtherStationKey(); }},
        {"no temporary key", [](auto &A) { A.TempKey.clear(); }},
        {"stamp 0", [](auto &A) { A.Stamp = 0; }},
        {"stamp not a number", [](auto &) {}},
        {"identity key that is not base64", [](auto &) {}},
    };
    QStringList Guids;
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.What);
        TFakeAnnouncement Ann;
        Ann.Name = "Stranger";
        Case.Change(Ann);
        QByteArray Bytes = Ann.Bytes();
        if (QByteArray(Case.What) == "stamp not a number")
            Bytes.replace("\t1000\t", "\t1e3\t");
        if (QByteArray(Case.What) == "identity key that is not base64") {
            QStringList F = Fields(Bytes);
            F[13] = "not*base64";
            Bytes = F.join('\t').toUtf8();
        }
        Log.clear();
        for (int Repeat = 0; Repeat < 3; ++Repeat)
            Feed(Bytes, "127.0.0.9");
        EXPECT_FALSE(Known(Ann.Guid));
        EXPECT_EQ(Log, QStringList{"SECURITY: announcements claiming to be Stranger (" + Ann.Guid
                                   + ", from 127.0.0.9) are ignored: it is not signed, or the signature does not "
                                     "match (an older Kelvor, or someone else using its id)."});
        Guids << Ann.Guid;
    }
    EXPECT_EQ(PeerListChanges, 0);

    // New network passphrases start the reports afresh.
    Engine->SetNetworkPassphrases({});
    Log.clear();
    TFakeAnnouncement Again;
    Again.Guid = Guids.first();
    Again.Signed = false;
    Feed(Again, "127.0.0.9");
    EXPECT_EQ(LinesStartingWith("SECURITY: announcements claiming to be"), 1);
}

TEST_F(UChatDiscovery, PendingOrRefusedKeyUpdatesOnlyPresence)
{
    TFakeAnnouncement Genuine;
    Genuine.Port = "51501";
    Genuine.Stamp = 1000;
    Feed(Genuine, "127.0.0.7");
    ASSERT_TRUE(Known(Genuine.Guid));
    const TPeerInfo Before = Peer(Genuine.Guid);
    const QByteArray GenuineWire = Genuine.Bytes();
    TChatEngineTest::SetLastSeen(*Engine, Genuine.Guid, 1.0);
    Log.clear();

    // Someone else announces the same station with a key of its own, from elsewhere.
    TFakeAnnouncement Impostor = Genuine;
    Impostor.UseOtherKey();
    Impostor.TempKey = QByteArray(72, 'T');
    Impostor.Port = "51999";
    Impostor.Presence = "1";
    Impostor.Flags = "0A1B2C3D;h=1;b=443;rc=1";
    Impostor.Stamp = 900000;
    Feed(Impostor, "127.0.0.66");

    ASSERT_EQ(IdentityChanges.size(), 1);
    EXPECT_EQ(std::get<0>(IdentityChanges[0]), Genuine.Guid);
    EXPECT_EQ(std::get<1>(IdentityChanges[0]), IdentityPublicBlob());
    EXPECT_EQ(std::get<2>(IdentityChanges[0]), Impostor.IdentityKey);
    EXPECT_EQ(Log, QStringList{"SECURITY: Other (" + Genuine.Guid
                               + ") is now announcing a DIFFERENT identity key than the one first seen for it. Could "
                                 "be a reinstall, could be impersonation - worth checking."});
    auto ExpectOnlyPresence = [&](TPresenceStatus AStatus) {
        const TPeerInfo P = Peer(Genuine.Guid);
        EXPECT_EQ(P.Status, AStatus);
        EXPECT_GT(P.LastSeen, 1.0);
        EXPECT_EQ(P.IP, Before.IP);
        EXPECT_EQ(P.Port, Before.Port);
        EXPECT_EQ(P.PublicKeyBlob, Before.PublicKeyBlob);
        EXPECT_EQ(P.TempKeyBlob, Before.TempKeyBlob);
        EXPECT_EQ(P.BackupPort, 0);
        EXPECT_FALSE(P.CanQuarnOut);
        EXPECT_EQ(P.LastAnnounceMs, Before.LastAnnounceMs);
        EXPECT_EQ(TChatEngineTest::AnnounceCopy(*Engine, Genuine.Guid), GenuineWire);
    };
    ExpectOnlyPresence(psAway);
    QByteArray Pinned;
    ASSERT_TRUE(TryGetPinnedKey(Genuine.Guid, Pinned));
    EXPECT_EQ(Pinned, IdentityPublicBlob());

    // Still pending: silent, and still presence only.
    Log.clear();
    TChatEngineTest::SetLastSeen(*Engine, Genuine.Guid, 1.0);
    Impostor.Presence = "2";
    Impostor.Stamp = 900001;
    Feed(Impostor, "127.0.0.66");
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_EQ(IdentityChanges.size(), 1);
    ExpectOnlyPresence(psBusy);

    // Refused by the operator: the same.
    RefuseKeyChange(Genuine.Guid, IdentityPublicBlob(), Impostor.IdentityKey);
    TChatEngineTest::SetLastSeen(*Engine, Genuine.Guid, 1.0);
    Impostor.Presence = "3";
    Impostor.Stamp = 900002;
    Feed(Impostor, "127.0.0.66");
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_EQ(IdentityChanges.size(), 1);
    ExpectOnlyPresence(psOffline);

    // The far-future stamps of the other key did not lock the genuine station out.
    Genuine.Stamp = 2000;
    Genuine.Port = "51502";
    Feed(Genuine, "127.0.0.7");
    EXPECT_EQ(Peer(Genuine.Guid).Port, 51502);
    EXPECT_EQ(Peer(Genuine.Guid).LastAnnounceMs, 2000);
}

TEST_F(UChatDiscovery, ChangedKeyOfAnUnlistedStationAddsNoRecord)
{
    // Pinned in an earlier run; now announced with another key before the genuine one is heard.
    const QString Changed = NewStationGuid();
    const QString Refused = NewStationGuid();
    QByteArray Old;
    ASSERT_EQ(CheckPeerKey(Changed, IdentityPublicBlob(), Old), pkcFirstPinned);
    ASSERT_EQ(CheckPeerKey(Refused, IdentityPublicBlob(), Old), pkcFirstPinned);
    TFakeAnnouncement Other;
    Other.UseOtherKey();
    RefuseKeyChange(Refused, IdentityPublicBlob(), Other.IdentityKey);

    Other.Guid = Changed;
    Feed(Other, "127.0.0.66");
    EXPECT_FALSE(Known(Changed));
    EXPECT_EQ(IdentityChanges.size(), 1);
    EXPECT_EQ(LinesStartingWith("SECURITY: Other (" + Changed + ") is now announcing a DIFFERENT identity key"), 1);
    EXPECT_EQ(LinesStartingWith("Discovered"), 0);

    Log.clear();
    Other.Guid = Refused;
    Feed(Other, "127.0.0.66");
    EXPECT_FALSE(Known(Refused));
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_EQ(PeerListChanges, 0);
}

TEST_F(UChatDiscovery, OwnAnnouncementsGiveTheEchoOrOneIdentityClash)
{
    TFakeAnnouncement Own;
    Own.Guid = Engine->MyGuid();
    Own.Flags = Engine->InstanceNonce() + ";h=1";

    Feed(Own, "127.0.0.1", true);  // through the fallback it is no echo
    EXPECT_EQ(Engine->LastOwnEcho(), 0);
    Feed(Own, "127.0.0.1");
    EXPECT_GT(Engine->LastOwnEcho(), 0);
    Own.FieldCount = 12;  // no nonce to compare: taken as the echo
    Feed(Own, "127.0.0.1");
    EXPECT_FALSE(Known(Own.Guid));
    EXPECT_TRUE(Clashes.isEmpty());

    // Another computer announces this station's id: reported once per engine.
    TFakeAnnouncement Twin = Own;
    Twin.FieldCount = 17;
    Twin.Flags = "DEADBEEF;h=1";
    Feed(Twin, "127.0.0.9");
    Feed(Twin, "127.0.0.10");
    Twin.Flags = "DEADBEEF";
    Feed(Twin, "127.0.0.11", true);
    EXPECT_EQ(Clashes, QStringList{"127.0.0.9"});
    EXPECT_EQ(LinesStartingWith("IDENTITY CLASH: the station at 127.0.0.9 is using this station's identifier."), 1);
    EXPECT_EQ(LinesStartingWith("IDENTITY CLASH"), 1);
    EXPECT_FALSE(Known(Own.Guid));
}

TEST_F(UChatDiscovery, CleanupDropsPeersNotHeardForSixteenWholeSeconds)
{
    TFakeAnnouncement Recent;
    TFakeAnnouncement Stale;
    Feed(Recent, "127.0.0.7");
    Feed(Stale, "127.0.0.8");
    const TDateTime Now = TChatEngineTest::Now(*Engine);
    TChatEngineTest::SetLastSeen(*Engine, Recent.Guid, Now - 15500 / 86400000.0);
    TChatEngineTest::SetLastSeen(*Engine, Stale.Guid, Now - 16000 / 86400000.0);
    const int Changes = PeerListChanges;

    TChatEngineTest::CleanupTick(*Engine);
    EXPECT_TRUE(Known(Recent.Guid));
    EXPECT_FALSE(Known(Stale.Guid));
    EXPECT_EQ(PeerListChanges, Changes + 1);

    TChatEngineTest::CleanupTick(*Engine);  // nothing removed, nothing raised
    EXPECT_EQ(PeerListChanges, Changes + 1);

    // A station that comes back after it was dropped is a new station again.
    Log.clear();
    Stale.Stamp = 5000;
    Feed(Stale, "127.0.0.8");
    EXPECT_EQ(LinesStartingWith("Discovered Other (127.0.0.8:"), 1);
}

TEST_F(UChatDiscovery, OnlyAnAnswerToARecentPingFromThePeersAddressCounts)
{
    quint64 Tick = 1000000;
    Engine->SetTickSource([&Tick] { return Tick; });
    TFakeAnnouncement Station;
    Feed(Station, "127.0.0.7");
    ASSERT_TRUE(Known(Station.Guid));
    const qint64 OwnStamp = UtcNowMs();

    auto Pong = [&](const QString &AGuid, quint64 ACounter, const QString &AFromIP, int AFields = 5) {
        QStringList F{"CHATPONG1", AGuid, QString::number(ACounter), QString::number(OwnStamp),
                      QString::number(OwnStamp + 60000)};
        Feed(F.mid(0, AFields).join('\t').toUtf8(), AFromIP);
    };

    struct TCase
    {
        const char *What;
        QString Guid;
        qint64 CounterShift;  // from the counter of the ping
        quint64 Later;        // tick advance before the answer
        QString FromIP;
    };
    const TCase Forged[] = {
        {"a counter never sent", Station.Guid, -1, 10, "127.0.0.7"},
        {"from another address", Station.Guid, 0, 10, "127.0.0.66"},
        {"for a station not in the table", NewStationGuid(), 0, 10, "127.0.0.7"},
        {"too old", Station.Guid, 0, 10001, "127.0.0.7"},
        {"a counter in the future", Station.Guid, 50, 10, "127.0.0.7"},
    };
    for (const TCase &Case : Forged) {
        SCOPED_TRACE(Case.What);
        Tick += 100000;
        const quint64 Counter = Tick;
        TChatEngineTest::PingTick(*Engine);
        Tick += Case.Later;
        TChatEngineTest::SetLastSeen(*Engine, Station.Guid, 1.0);
        const int Changes = PeerListChanges;
        Pong(Case.Guid, quint64(qint64(Counter) + Case.CounterShift), Case.FromIP);
        const TPeerInfo P = Peer(Station.Guid);
        EXPECT_EQ(P.LatencyMs, -1);
        EXPECT_EQ(P.LastSeen, 1.0);
        EXPECT_FALSE(P.HasClockOffset);
        EXPECT_EQ(PeerListChanges, Changes);
    }

    // The genuine answer: latency, last seen and clock offset.
    Tick += 100000;
    const quint64 Counter = Tick;
    TChatEngineTest::PingTick(*Engine);
    Tick += 42;
    Pong(Station.Guid, Counter, "127.0.0.7");
    TPeerInfo P = Peer(Station.Guid);
    EXPECT_EQ(P.LatencyMs, 42);
    EXPECT_GT(P.LastSeen, 1.0);
    ASSERT_TRUE(P.HasClockOffset);
    EXPECT_GE(P.ClockOffsetMs, 59000);  // half the time since OwnStamp was taken is subtracted
    EXPECT_LE(P.ClockOffsetMs, 60000);

    // Played back later, the same answer counts no more.
    Tick += 40;
    Pong(Station.Guid, Counter, "127.0.0.7");
    EXPECT_EQ(Peer(Station.Guid).LatencyMs, 42);

    // An answer without stamps (to an older sender's ping) gives the latency only.
    Tick += 100000;
    const quint64 Third = Tick;
    TChatEngineTest::PingTick(*Engine);
    Tick += 7;
    Pong(Station.Guid, Third, "127.0.0.7", 4);
    P = Peer(Station.Guid);
    EXPECT_EQ(P.LatencyMs, 7);
    EXPECT_GE(P.ClockOffsetMs, 59000);
}

TEST_F(UChatDiscovery, PingIsAnsweredToTheDiscoveryPort)
{
    QUdpSocket Listener;
    ASSERT_TRUE(Listener.bind(QHostAddress::LocalHost, quint16(DiscoveryPort()))) << Listener.errorString().toStdString();
    QUdpSocket Arrived;  // the socket the ping "arrived on"
    ASSERT_TRUE(Arrived.bind(QHostAddress::LocalHost, 0));
    const QString Pinger = NewStationGuid();

    const qint64 Before = UtcNowMs();
    Feed(QString("CHATPING1\t%1\t12345\t777").arg(Pinger).toUtf8(), "127.0.0.1", false, &Arrived);
    QList<QNetworkDatagram> Got = ReceiveFor(Listener, 300);
    ASSERT_EQ(Got.size(), 1);
    EXPECT_EQ(Got[0].senderPort(), Arrived.localPort());
    const QStringList Answer = Fields(Got[0].data());
    ASSERT_EQ(Answer.size(), 5);
    EXPECT_EQ(Answer.mid(0, 4), (QStringList{"CHATPONG1", Engine->MyGuid(), "12345", "777"}));
    EXPECT_GE(Answer[4].toLongLong(), Before);
    EXPECT_LE(Answer[4].toLongLong(), UtcNowMs());

    // A 3-field ping from an older sender, through the relay (no socket): 3 fields back, from
    // the engine's own sending socket.
    Feed(QString("CHATPING1\t%1\t999").arg(Pinger).toUtf8(), "127.0.0.1");
    Got = ReceiveFor(Listener, 300);
    ASSERT_EQ(Got.size(), 1);
    EXPECT_EQ(Fields(Got[0].data()), (QStringList{"CHATPONG1", Engine->MyGuid(), "999"}));

    // Its own ping, and pings too short to answer, go unanswered.
    Feed(QString("CHATPING1\t%1\t1\t2").arg(Engine->MyGuid()).toUtf8(), "127.0.0.1", false, &Arrived);
    Feed(QString("CHATPING1\t%1").arg(Pinger).toUtf8(), "127.0.0.1", false, &Arrived);
    EXPECT_TRUE(ReceiveFor(Listener, 200).isEmpty());
}

TEST_F(UChatDiscovery, AnnouncementCarriesSeventeenSignedFieldsAndItsFlags)
{
    struct TCase
    {
        const char *What;
        std::function<void(TChatEngine &)> Set;
        QString Flags;  // after the instance nonce
    };
    const TCase Cases[] = {
        {"nothing offered", [](TChatEngine &) {}, ";h=1"},
        {"everything offered",
         [](TChatEngine &E) {
             E.SetMyVersion("3.1.4");
             E.BindBackupEntrance();  // TCP 443 of the test's own namespace
             E.SetQuarnOutOn(true);
             E.SetDfOn(true);
         },
         ";v=3.1.4;h=1;b=443;rc=1;df=1"},
        {"direction finding only", [](TChatEngine &E) { E.SetDfOn(true); }, ";h=1;df=1"},
    };
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.What);
        auto Station = MakeEngine();
        Case.Set(*Station);
        const QString Text = Station->BuildAnnouncement(false, 123456789);
        const QStringList F = Text.split('\t');
        ASSERT_EQ(F.size(), 17);
        EXPECT_EQ(F[0], "CHATP2P1");
        EXPECT_EQ(F[1], Station->MyGuid());
        EXPECT_EQ(F[3], QString::number(Station->TcpPort()));
        EXPECT_EQ(F[11], "U");
        EXPECT_EQ(F[12], Station->InstanceNonce() + Case.Flags);
        EXPECT_EQ(F[13], EncodeBase64Bytes(IdentityPublicBlob()));
        EXPECT_EQ(F[14], EncodeBase64Bytes(CurrentTempPublic()));
        EXPECT_EQ(F[15], "123456789");
        QByteArray Signature;
        ASSERT_TRUE(DecodeBase64Bytes(F[16], Signature));
        EXPECT_TRUE(VerifySignature(IdentityPublicBlob(), Text.left(Text.lastIndexOf('\t')).toUtf8(), Signature));
    }

    // Identity as announced: name, presence, admin rule, icon, colocation and position.
    Engine->SetMyName(QString::fromUtf8("Kamp \xE2\x98\x85_Admin"));
    Engine->SetMyStatus(psAway);
    Engine->SetMyIcon(piCar);
    Engine->SetMyColocationId("post-3");
    Engine->SetMyPosition(true, -0.5, 179.25);
    const qint64 Before = UtcNowMs();
    const QStringList F = Engine->BuildAnnouncement(true, 0).split('\t');
    ASSERT_EQ(F.size(), 17);
    EXPECT_EQ(F.mid(2, 10), (QStringList{EncodeBase64Text(QString::fromUtf8("Kamp \xE2\x98\x85_Admin")),
                                         QString::number(Engine->TcpPort()), "1", "1", "4", "post-3", "1",
                                         "-0.500000", "179.250000", "B"}));
    EXPECT_GE(F[15].toLongLong(), Before);  // stamp 0 means now
    Engine->SetMyPosition(false, 1, 2);
    Engine->SetMyName("Plain");
    const QStringList G = Engine->BuildAnnouncement(true, 5).split('\t');
    EXPECT_EQ(G.mid(5, 6), (QStringList{"0", "4", "post-3", "0", "", ""}));
}

TEST_F(UChatDiscovery, TickBroadcastsEverywhereAndAnnouncesToPeersNotHeardByBroadcast)
{
    QString Why;
    ASSERT_TRUE(ChatDiscoveryEnsureLoopingVeth(Why)) << Why.toStdString();
    QUdpSocket Listener;  // every address of the namespace, so broadcasts and loopback arrive
    ASSERT_TRUE(Listener.bind(QHostAddress::AnyIPv4, quint16(DiscoveryPort()))) << Listener.errorString().toStdString();

    // A station heard only by unicast gets a unicast copy at every tick.
    TFakeAnnouncement Near;
    Near.How = "U";
    Feed(Near, "127.0.0.5");
    Engine->SetRemoteStations({"127.0.0.6", " 127.0.0.5"});
    ReceiveFor(Listener, 200);  // what that tick sent

    Engine->BroadcastTick();
    const QList<QNetworkDatagram> Got = ReceiveFor(Listener, 500);
    QMap<QString, int> ByDestination;
    QString Stamp;
    for (const QNetworkDatagram &D : Got) {
        const QStringList F = Fields(D.data());
        ASSERT_EQ(F.size(), 17);
        EXPECT_EQ(F[1], Engine->MyGuid());
        const QString To = D.destinationAddress().toString();
        ++ByDestination[To];
        EXPECT_EQ(F[11], To.startsWith("127.") ? "U" : "B") << To.toStdString();
        if (Stamp.isEmpty())
            Stamp = F[15];
        EXPECT_EQ(F[15], Stamp);  // one stamp for both copies of a tick
    }
    EXPECT_EQ(ByDestination.value("255.255.255.255"), 1);
    EXPECT_EQ(ByDestination.value("10.254.0.255"), 1);
    EXPECT_EQ(ByDestination.value("127.0.0.5"), 1);  // a remote station and a peer: once
    EXPECT_EQ(ByDestination.value("127.0.0.6"), 1);
    EXPECT_FALSE(Log.join('\n').contains("Broadcast failed")) << Log.join('\n').toStdString();

    // The unicast copy is kept as this station's own HELLO wire.
    const QStringList Wires = TChatEngineTest::Hello(*Engine).OwnWires();
    ASSERT_EQ(Wires.size(), 1);
    const QStringList Hello = Fields(QByteArray::fromBase64(Wires[0].toLatin1()));
    ASSERT_EQ(Hello.size(), 17);
    EXPECT_EQ(Hello[11], "U");
    EXPECT_EQ(Hello[15], Stamp);

    // Once its broadcast copy arrives, the station is left to broadcasts.
    Near.How = "B";
    Near.Stamp = 2000;
    Feed(Near, "127.0.0.5");
    Engine->SetRemoteStations({});
    ReceiveFor(Listener, 200);
    Engine->BroadcastTick();
    ByDestination.clear();
    for (const QNetworkDatagram &D : ReceiveFor(Listener, 500))
        ++ByDestination[D.destinationAddress().toString()];
    EXPECT_EQ(ByDestination.value("127.0.0.5"), 0);
    EXPECT_EQ(ByDestination.value("255.255.255.255"), 1);
}

TEST_F(UChatDiscovery, StartedEngineHearsItsOwnBroadcast)
{
    QString Why;
    ASSERT_TRUE(ChatDiscoveryEnsureLoopingVeth(Why)) << Why.toStdString();
    Engine->Start();
    EXPECT_TRUE(WaitFor([&] { return Engine->LastOwnEcho() > 0; }, 3000)) << Log.join('\n').toStdString();
    EXPECT_FALSE(Known(Engine->MyGuid()));
    EXPECT_EQ(LinesStartingWith("Broadcast failed"), 0);
}

// A station whose main thread was busy finds many datagrams waiting: it takes them all, then
// tells the lists once, with every new station already in the table.
TEST_F(UChatDiscovery, DatagramsReadTogetherAreToldAsOneChange)
{
    QString Why;
    ASSERT_TRUE(ChatDiscoveryEnsureLoopingVeth(Why)) << Why.toStdString();
    QList<int> TableSizes;  // the table's size at each change told
    Engine->OnPeerListChanged = [this, &TableSizes] {
        QList<TPeerInfo> Peers;
        Engine->GetPeers(Peers);
        TableSizes << int(Peers.size());
    };
    Engine->Start();
    ASSERT_TRUE(WaitFor([&] { return Engine->LastOwnEcho() > 0; }, 3000)) << Log.join('\n').toStdString();
    TableSizes.clear();

    QUdpSocket Sender;
    ASSERT_TRUE(Sender.bind(QHostAddress::LocalHost, 0));
    QStringList Guids;
    for (int I = 0; I < 5; ++I) {
        TFakeAnnouncement Ann;
        Ann.Name = QString("Waiting %1").arg(I);
        Guids << Ann.Guid;
        ASSERT_EQ(Sender.writeDatagram(Ann.Bytes(), QHostAddress::LocalHost, quint16(DiscoveryPort())),
                  Ann.Bytes().size());
    }
    QThread::msleep(200);  // all five wait in the socket before the event loop runs
    ASSERT_TRUE(WaitFor([&] { return !TableSizes.isEmpty(); }, 3000));
    Pump(200);
    EXPECT_EQ(TableSizes, QList<int>{5});
    for (const QString &Guid : Guids)
        EXPECT_TRUE(Known(Guid)) << Guid.toStdString();
    EXPECT_EQ(LinesStartingWith("Discovered Waiting"), 5);

    // One arriving alone is told at once, as before.
    TFakeAnnouncement Late;
    ASSERT_GT(Sender.writeDatagram(Late.Bytes(), QHostAddress::LocalHost, quint16(DiscoveryPort())), 0);
    ASSERT_TRUE(WaitFor([&] { return TableSizes.size() == 2; }, 3000));
    EXPECT_EQ(TableSizes.last(), 6);
}

TEST_F(UChatDiscovery, MalformedDatagramsAreIgnored)
{
    TFakeAnnouncement Good;
    const QByteArray Valid = Good.Bytes();
    QList<QByteArray> Inputs{
        QByteArray(),
        QByteArray("\t"),
        QByteArray("CHATP2P1"),
        QByteArray("CHATP2P1\t{X}\tbm8"),
        QByteArray("CHATP2P1\t{X}\t!!notbase64!!\t51501"),
        QByteArray("CHATPONG1\t{X}"),
        QByteArray("CHATPONG1\t{X}\t-5\t1\t2"),
        QByteArray("CHATPONG1\t{X}\t99999999999999999999999\t1\t2"),
        QByteArray("CHATPING1"),
        QByteArray("\xFF\xFE\x00\x01\t\xC3\x28\t\xF0\x9F", 10),
        QByteArray(200000, '\t'),
        QByteArray("CHATP2P1\t") + QByteArray(60000, '\t'),
        QByteArray("\x00KN\x01", 4),
        QByteArray("\x00KN\x01\x02", 5),
        Valid.left(Valid.size() / 2),
    };
    for (int Cut : {1, 17, 100, 300})  // every prefix of a signed announcement
        Inputs << Valid.left(Cut);
    for (const QByteArray &Input : Inputs)
        Feed(Input, "127.0.0.9");
    QList<TPeerInfo> Peers;
    Engine->GetPeers(Peers);
    EXPECT_TRUE(Peers.isEmpty());

    // A field added after the signature: not taken.
    Feed(Valid + "\textra", "127.0.0.9");
    EXPECT_FALSE(Known(Good.Guid));
    Feed(Valid, "127.0.0.9");
    EXPECT_TRUE(Known(Good.Guid));
}
