// The network check against a stand-in engine and computer: the steps' findings, the summary,
// the station test and its termination.

#include "tools/UNetCheck.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QMutex>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs TNetCheck against a scripted engine and a computer made of lambdas, and compares the report
// lines it writes. TRun starts as a station in order but without peers; a test changes its engine
// and input first, then Start creates the check, which hands back lines and the end through
// callbacks. The check works beside the test, so the probe counter is atomic and the tokens are
// locked. ConnectAndSend stores the token it was sent and ConnectBackReceived compares against it,
// which ties the two halves of the station test together.
class TFakeEngine : public TNetCheckEngine
{
public:
    QString Guid = "{00000000-0000-0000-0000-000000000001}";
    int Tcp = 51501, Backup = 443;
    TNetBindState Bind = nbsOk;
    TDateTime Echo = 0;
    QList<TPeerInfo> Peers;
    QStringList Remote, Refused, Ids;
    // Per station IP: the port that answers (0 none); whether it connects back.
    QMap<QString, int> Answers;
    QSet<QString> ConnectsBack;
    // Counts the calls of ConnectAndSend; the termination test reads it while the check is still
    // running.
    std::atomic<int> Probed{0};
    std::function<void()> OnProbe;
    // Mutable because ConnectBackReceived is const and still has to lock it.
    mutable QMutex Lock;
    QMap<QString, QString> Tokens;  // GUID -> token sent

    QString MyGuid() const override { return Guid; }
    int TcpPort() const override { return Tcp; }
    QString EffectiveBindIP() const override { return {}; }
    TNetBindState BindState() const override { return Bind; }
    bool TcpOutOfRange() const override { return false; }
    int BackupPort() const override { return Backup; }
    bool QuarnOutOn() const override { return false; }
    bool DiscoveryFallback() const override { return false; }
    TDateTime LastOwnEcho() const override { return Echo; }
    bool IsFollower() const override { return false; }
    int RelayFollowerCount() const override { return 0; }
    QList<TPeerInfo> GetPeers() const override { return Peers; }
    bool PeerHeardByBroadcast(const TPeerInfo &) const override { return true; }
    QStringList GetRemoteStations() const override { return Remote; }
    QStringList RefusedNetworkIPs() const override { return Refused; }
    QStringList NetworkIds() const override { return Ids; }
    bool ConnectAndSend(const TPeerInfo &APeer, const QString &ALine, int, int &APort, QString &AWhy) override
    {
        ++Probed;
        if (OnProbe)
            OnProbe();
        // A station without an entry answers on its own data port. An entry of 0 refuses, and
        // another port, such as 443, is handed back in APort as the one that was reached.
        const int Port = Answers.value(APeer.IP, APeer.Port);
        if (Port == 0) {
            AWhy = "Connection refused";
            return false;
        }
        APort = Port;
        QMutexLocker L(&Lock);
        // Everything from the fifth tab-separated field to the end of the line is the token.
        Tokens[APeer.Guid] = ALine.section('\t', 4);
        return true;
    }
    bool ConnectBackReceived(const QString &AGuid, const QString &AToken) const override
    {
        QMutexLocker L(&Lock);
        // A peer connects back only when its IP is listed and the token asked for is the one last
        // sent to it, so a check that mixed up its tokens would fail here.
        for (const TPeerInfo &Peer : Peers)
            if (Peer.Guid == AGuid)
                return ConnectsBack.contains(Peer.IP) && Tokens.value(AGuid) == AToken;
        return false;
    }
    bool MeasureSpeedTo(const QString &, int &AKBs, QString &) override
    {
        // Appears in the report as 2.0 MB/s.
        AKBs = 2048;
        return true;
    }
};

// The index gives name, GUID and address: 3 becomes S3 at 10.254.0.13. It must stay within two
// digits, or the GUID grows too long. Port and version equal those of the testing station, so a
// peer raises no finding of its own through them.
TPeerInfo Peer(int AIndex, int ALatency = 10)
{
    TPeerInfo P;
    P.Guid = QString("{00000000-0000-0000-0000-0000000001%1}").arg(AIndex, 2, 10, QChar('0'));
    P.Name = QString("S%1").arg(AIndex);
    P.IP = QString("10.254.0.%1").arg(AIndex + 10);
    P.Port = 51501;
    P.LatencyMs = ALatency;
    P.KelvorVersion = "1.0";
    return P;
}

struct TRun {
    std::shared_ptr<TFakeEngine> Engine = std::make_shared<TFakeEngine>();
    TNetCheckInput In;
    QStringList Lines;
    bool Done = false;

    // Sets up a computer on which the steps find one problem only, that no other station is seen.
    // A case then needs to change just what it is about.
    TRun()
    {
        In.Engine = Engine;
        In.MyVersion = "1.0";
        In.BroadcastIntervalSec = 5;
        TNetCheckPlatform &P = In.Platform;
        P.Adapters = [] {
            TNetAdapterInfo A;
            A.Name = "eth0";
            A.Description = "ethernet (e1000e)";
            A.IP = "10.254.0.1";
            A.Mask = "255.255.255.0";
            return QList<TNetAdapterInfo>{A};
        };
        // One range for either protocol, wide enough for TCP 51500-51510 as well as UDP
        // 51500-51559.
        P.ReservedPorts = [](const QString &) { return QList<TPortRange>{{51500, 51559}}; };
        P.TcpPortOwner = [](int) { return QString(); };
        P.Firewall = [](int, int) {
            TFirewallCheck C;
            C.Checked = true;
            return C;
        };
        P.CurrentTimeZoneKey = [] { return QString("W. Europe Standard Time"); };
        P.SameTimeZone = [](const QString &A, const QString &B) { return A == B; };
        P.TimeZoneDisplayName = [](const QString &K) { return K; };
        // Taken once and returned for every call, so the age of the echo is exactly 3 s however
        // long the run takes.
        const QDateTime Now = QDateTime::currentDateTime();
        P.Now = [Now] { return Now; };
        Engine->Echo = DateTimeFromQt(Now.addSecs(-3));
        P.HostName = "host";
        P.UserName = "user";
        // Short, so a station that does not connect back costs the test little time.
        P.ConnectBackWaitMs = 600;
        P.ConnectBackStepMs = 20;
    }
    // The callbacks hold a pointer to this TRun, so it must outlive the check and must not be
    // moved meanwhile. Changes to In have to be made before this call.
    std::unique_ptr<TNetCheck> Start()
    {
        return std::make_unique<TNetCheck>(In, [this](const QString &L) { Lines << L; }, [this] { Done = true; });
    }
    void Run()
    {
        // Held until Done is set, since the check must exist for as long as it works.
        auto Check = Start();
        ASSERT_TRUE(WaitFor([this] { return Done; }, 30000));
    }
    QStringList With(const QString &AText) const { return Lines.filter(AText); }
};

// The station as one started with /port APort: discovery there, data on the port above it.
void MovePorts(TRun &ARun, int APort)
{
    // The check takes the discovery port from the platform and the data port from the engine, so
    // both have to move, 51600 giving data port 51601.
    ARun.In.Platform.DiscoveryPort = APort;
    ARun.Engine->Tcp = APort + 1;
}

TEST(NetCheck, FindingsOfTheSteps)
{
    // Expected and Absent hold parts of lines, matched with case. Absent catches a step that gives
    // the right line and a contradicting one too.
    const struct {
        const char *Name;
        std::function<void(TRun &)> Set;
        QStringList Expected;  // lines that must appear
        QStringList Absent;
    } Cases[] = {
        {"no adapter address, the other steps still run",
         [](TRun &R) { R.In.Platform.Adapters = [] { return QList<TNetAdapterInfo>(); }; },
         {"NETCHECK [!!] No network adapter has an address. Connect", "NETCHECK --- Ports", "NETCHECK --- Result"},
         {}},
        {"broadcast interval 0 counts as 2: 7 s is a problem",
         [](TRun &R) {
             // The interval is raised to 2 s and the limit lies at three intervals, 6 s: an echo 7
             // s old is a problem here, while the next case, at exactly 6 s, is still in order.
             R.In.BroadcastIntervalSec = 0;
             R.Engine->Echo = DateTimeFromQt(R.In.Platform.Now().addSecs(-7));
         },
         {"NETCHECK [!!] This station's own broadcast was last heard back 7 s ago (it goes out every 2 s)."}, {}},
        {"broadcast interval 1 counts as 2: 6 s is OK",
         [](TRun &R) {
             R.In.BroadcastIntervalSec = 1;
             R.Engine->Echo = DateTimeFromQt(R.In.Platform.Now().addSecs(-6));
         },
         {"NETCHECK [OK] This station's own broadcast comes back to it (last 6 s ago)"}, {}},
        {"clock offsets 2000, 1999 and -2500 ms",
         [](TRun &R) {
             for (int I : {1, 2, 3}) {
                 TPeerInfo P = Peer(I);
                 P.HasClockOffset = true;
                 // 2000 ms is already reported and 1999 ms is not. Seconds are cut towards zero,
                 // so -2500 ms reads as -2 s. One deviating station is enough to suppress the line
                 // saying that all are within 2 s.
                 P.ClockOffsetMs = I == 1 ? 2000 : I == 2 ? 1999 : -2500;
                 R.Engine->Peers << P;
             }
         },
         {"NETCHECK [!!] S1's clock differs by 2 s from this one.", "NETCHECK [!!] S3's clock differs by -2 s"},
         {"S2's clock", "within 2 s of this one"}},
        {"reserved ranges covering", [](TRun &) {},
         {"NETCHECK [OK] TCP 51500-51510 are reserved for Kelvor", "NETCHECK [OK] UDP 51500-51559 are reserved"}, {}},
        {"reserved ranges joined",
         [](TRun &R) {
             R.In.Platform.ReservedPorts = [](const QString &) {
                 // Neither range covers 51500-51510 alone; they count only when 51505 and 51506
                 // are seen as adjoining.
                 return QList<TPortRange>{{50000, 51505}, {51506, 51559}};
             };
         },
         {"NETCHECK [OK] TCP 51500-51510 are reserved", "NETCHECK [OK] UDP 51500-51559 are reserved"}, {}},
        {"reserved ranges not covering",
         [](TRun &R) {
             // Ports 51506-51510 are left open, and a partly reserved range counts as not
             // reserved.
             R.In.Platform.ReservedPorts = [](const QString &) { return QList<TPortRange>{{51500, 51505}}; };
         },
         {"NETCHECK [--] TCP 51500-51510 are not reserved"}, {"UDP 51500-51559 are reserved", "foreign"}},
        // A copy started with /port 51600 uses TCP 51600-51611 and UDP 51600 with the relay ports:
        // those are checked, never the usual ones it does not use.
        {"/port: its own ports are not reserved, the usual ones are",
         [](TRun &R) { MovePorts(R, 51600); },
         {"NETCHECK [--] TCP 51600-51610 are not reserved: any program's outgoing connection may land on them and "
          "leave this station unreachable. kelvor /reserveports reserves only the usual TCP 51500-51510, not the "
          "ports of this copy, which was started with /port 51600."},
         {"51500-51510 are", "51500-51559", "reserved for Kelvor", "Reinstalling"}},
        {"/port: its own ports reserved",
         [](TRun &R) {
             MovePorts(R, 51600);
             R.In.Platform.ReservedPorts = [](const QString &) {
                 // The moved station still needs the relay ports 51520-51559, so its UDP line
                 // names two separate ranges.
                 return QList<TPortRange>{{51520, 51559}, {51600, 51610}};
             };
         },
         {"NETCHECK [OK] TCP 51600-51610 are reserved for Kelvor", "NETCHECK [OK] UDP 51600 and 51520-51559 are reserved"},
         {"not reserved", "51500"}},
        {"/port: the data ports in use are its own",
         [](TRun &R) {
             MovePorts(R, 51600);
             // Port 51505 is in use as well but lies in the usual range, which this copy does not
             // use, so it must not be reported. The unreadable firewall brings up the line that
             // names the ports to open, here the moved ones.
             R.In.Platform.TcpPortOwner = [](int P) { return P == 51605 || P == 51505 ? QString("nc (process 7)") : QString(); };
             R.In.Platform.Firewall = [](int, int) {
                 TFirewallCheck C;
                 C.Error = "no rights";
                 return C;
             };
         },
         {"NETCHECK [--] TCP 51605 is in use by nc (process 7).", "UDP 51600 and TCP 51601-51610."},
         {"TCP 51505", "51501-51510"}},
        {"radio link at 100 KB/s and 50 %",
         [](TRun &R) {
             R.In.LinkKind = 1;
             // KB are 1024 bytes and kbit 1000 bits: 100 * 1024 * 8 is 819200 bit/s, shown as 819
             // kbit/s, and the half, 409600, is rounded to 410.
             R.In.LinkKBs = 100;
             R.In.LinkUsePercent = 50;
         },
         {"NETCHECK [--] Connection type: slow radio link, 100 KB/s (about 819 kbit/s), of which Kelvor may use 50% "
          "(50 KB/s (about 410 kbit/s))."},
         {}},
        {"a share that rounds to 0 is 1 KB/s",
         [](TRun &R) {
             R.In.LinkKind = 2;
             // 1% of 10 KB/s is 0 in whole numbers, so it is raised to 1 KB/s, or 8192 bit/s.
             R.In.LinkKBs = 10;
             R.In.LinkUsePercent = 1;
         },
         {"of which Kelvor may use 1% (1 KB/s (about 8 kbit/s))."}, {}},
        {"another Kelvor holds a port",
         [](TRun &R) {
             R.In.Platform.TcpPortOwner = [](int P) {
                 // The owner's name decides the wording: a kelvor process is called another
                 // Kelvor, any other program is just named.
                 return P == 51502 ? QString("kelvor (process 42)") : P == 51503 ? QString("nc (process 7)") : QString();
             };
         },
         {"NETCHECK [--] TCP 51502 is in use by another Kelvor on this computer (kelvor (process 42)).",
          "NETCHECK [--] TCP 51503 is in use by nc (process 7)."},
         {}},
        {"firewall not readable is information",
         [](TRun &R) {
             R.In.Platform.Firewall = [](int, int) {
                 TFirewallCheck C;
                 C.Error = "reading the firewall rules needs administrator rights";
                 return C;
             };
         },
         {"NETCHECK [--] The firewall rules could not be read (reading the firewall rules needs administrator "
          "rights)."},
         {"[!!] UDP"}},
        {"virtual adapter",
         [](TRun &R) {
             R.In.Platform.Adapters = [] {
                 TNetAdapterInfo A;
                 A.Name = "wg0";
                 A.Description = "wireguard";
                 A.IP = "10.9.0.2";
                 A.Mask = "255.255.255.0";
                 return QList<TNetAdapterInfo>{A};
             };
         },
         {"NETCHECK [--] wg0: 10.9.0.2, mask 255.255.255.0 (fixed address) - a virtual or VPN adapter (wireguard)."},
         {}},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A new TRun for each case, so neither settings nor lines carry over from the one before.
        TRun R;
        Case.Set(R);
        R.Run();
        for (const QString &Want : Case.Expected)
            EXPECT_FALSE(R.With(Want).isEmpty()) << Want.toStdString() << "\n" << R.Lines.join('\n').toStdString();
        for (const QString &Not : Case.Absent)
            EXPECT_TRUE(R.With(Not).isEmpty()) << Not.toStdString();
        EXPECT_TRUE(R.Lines.first().startsWith("NETCHECK Network check: Kelvor 1.0 on host, user user, "));
    }
}

TEST(NetCheck, ProblemsAreSummarisedByFirstSentence)
{
    TRun R;
    // No adapter has this address, which gives the first problem; the empty peer list gives the
    // second.
    R.In.ChosenAdapterIP = "10.1.1.1";
    R.Run();
    ASSERT_FALSE(R.With("problem(s) found:").isEmpty()) << R.Lines.join('\n').toStdString();
    EXPECT_EQ(R.With("problem(s) found:").first(), "NETCHECK Network check finished: 2 problem(s) found:");
    EXPECT_EQ(R.With("NETCHECK     - "),
              QStringList({"NETCHECK     - Settings > Network adapter is set to 10.1.1.1, which is not on this "
                           "computer now.",
                           "NETCHECK     - No other station is seen."}));
    EXPECT_EQ(ProblemFirstSentence("no stop here"), "no stop here");
    EXPECT_EQ(ProblemFirstSentence("A.B. C"), "A.B.");
    EXPECT_EQ(FormatLinkSpeed(2048), "2.0 MB/s (about 16.8 Mbit/s)");
    EXPECT_EQ(FormatLinkSpeed(1024), "1.0 MB/s (about 8.4 Mbit/s)");
    // The two units change independently: 122 KB/s is 999424 bit/s and stays in kbit, 123 KB/s is
    // 1007616 and turns to Mbit, while KB turns to MB only at 1024.
    EXPECT_EQ(FormatLinkSpeed(122), "122 KB/s (about 999 kbit/s)");
    EXPECT_EQ(FormatLinkSpeed(123), "123 KB/s (about 1 Mbit/s)");
    EXPECT_EQ(FormatLinkSpeed(549581), "536.7 MB/s (about 4502.2 Mbit/s)");  // no thousands separator
}

TEST(NetCheck, StationTestNearestTenBackupEntranceAndSpeed)
{
    TRun R;
    // Latencies run from 20 ms for S2 to 120 ms for S12, and S1 has none, so the ten nearest are
    // S2 to S11.
    for (int I = 1; I <= 12; ++I)
        R.Engine->Peers << Peer(I, I == 1 ? -1 : I * 10);
    TPeerInfo Self = Peer(99);
    // With this station's own GUID the entry must be neither tested nor counted: the report says
    // 12 stations, not 13.
    Self.Guid = R.Engine->Guid.toLower();
    R.Engine->Peers << Self;
    for (int I = 2; I <= 12; ++I)
        R.Engine->ConnectsBack << Peer(I).IP;
    R.Engine->Answers[Peer(3).IP] = 443;  // only its backup entrance answers
    R.Engine->Answers[Peer(4).IP] = 0;    // nothing answers
    R.Run();
    const QString All = R.Lines.join('\n');
    EXPECT_FALSE(R.With("NETCHECK [--] 12 stations online; the 10 nearest are tested.").isEmpty()) << All.toStdString();
    // S1's latency is unknown: it sorts last and is left out, as are S12 and this station.
    EXPECT_TRUE(R.With("S1 (").isEmpty());
    EXPECT_TRUE(R.With("S12 (").isEmpty());
    EXPECT_FALSE(R.With("S11 (10.254.0.21): connected in").isEmpty());
    EXPECT_FALSE(R.With("NETCHECK [!!] S3 (10.254.0.13): its data port 51501 does not answer; it is reached on its "
                        "backup entrance, TCP 443, instead.")
                     .isEmpty());
    EXPECT_FALSE(R.With("NETCHECK [OK] S3 (10.254.0.13): connected in").isEmpty());
    EXPECT_FALSE(R.With("NETCHECK [!!] S4 (10.254.0.14): cannot connect to its data port 51501 - Connection refused.")
                     .isEmpty());
    // S4 is the one that fails; S3 counts as connected although only its backup entrance answered.
    EXPECT_FALSE(R.With("NETCHECK [--] 9 of 10 station(s) could be connected to; 9 connected back.").isEmpty())
        << All.toStdString();
    // The speed is measured to S2, the nearest of the stations reached.
    EXPECT_FALSE(R.With("NETCHECK Measuring the link to S2 (about 5 s)...").isEmpty());
    EXPECT_FALSE(R.With("NETCHECK [--] Speed to S2: 2.0 MB/s (about 16.8 Mbit/s).").isEmpty());
    // One call for each station tested. S3 adds none, because the engine finds the backup entrance
    // within the same call.
    EXPECT_EQ(R.Engine->Probed, 10);

    // No entry in ConnectsBack: the connection succeeds but the wait runs out. Its 600 ms are
    // shown in whole seconds, hence "0 s".
    TRun Slow;
    Slow.Engine->Peers << Peer(1);
    Slow.Run();
    EXPECT_FALSE(Slow.With("NETCHECK [!!] S1 (10.254.0.11): connected in").isEmpty());
    EXPECT_FALSE(Slow.With("but it did NOT connect back within 0 s.").isEmpty());
}

TEST(NetCheck, TerminationDuringTheStationTest)
{
    TRun R;
    for (int I = 1; I <= 3; ++I)
        R.Engine->Peers << Peer(I);
    // No peer connects back, so the check stays waiting on the first station for up to 5 s. That
    // leaves time for Terminate to arrive before a second station is probed.
    R.In.Platform.ConnectBackWaitMs = 5000;
    auto Check = R.Start();
    ASSERT_TRUE(WaitFor([&] { return R.Engine->Probed >= 1; }, 10000));
    Check->Terminate();
    // The end is reported after a termination too, so whoever waits for it is not left hanging,
    // but without the station totals and the result section.
    ASSERT_TRUE(WaitFor([&] { return R.Done; }, 10000));
    EXPECT_EQ(R.Engine->Probed, 1);
    EXPECT_TRUE(R.With("could be connected to").isEmpty());
    EXPECT_TRUE(R.With("NETCHECK --- Result").isEmpty());
    // Lets the check come to its end before it and the TRun it reports to are destroyed.
    Check->wait();
}

TEST(NetCheck, VirtualAdapterWords)
{
    // Names and descriptions go through the same function: "wg0" is an adapter name, "ethernet
    // (virtio_net)" a description with the driver in brackets.
    const struct {
        const char *Text;
        bool Virtual;
    } Cases[] = {{"virtual ethernet", true}, {"wireguard", true}, {"ethernet (virtio_net)", true}, {"tun0", true},
                 {"tap3", true},           {"wg0", true},       {"vboxnet0", true},              {"virbr0", true},
                 {"docker0", true},        {"br-1a2b", true},   {"vmnet8", true},                {"eth0", false},
                 {"ethernet (e1000e)", false}, {"wlan0", false}, {"wireless (iwlwifi)", false}};
    for (const auto &Case : Cases)
        EXPECT_EQ(IsVirtualAdapterName(Case.Text), Case.Virtual) << Case.Text;
    // The new list replaces the built-in words instead of adding to them, so wg0 is no longer
    // taken for virtual.
    SetVirtualAdapterWords({"zz"});
    EXPECT_FALSE(IsVirtualAdapterName("wg0"));
    EXPECT_TRUE(IsVirtualAdapterName("zz0"));
    // The list is shared by the whole process; the test word must not reach later tests.
    SetVirtualAdapterWords({});
}

}  // namespace
