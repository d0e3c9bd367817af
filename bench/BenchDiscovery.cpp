// Discovery at scale, run by hand: N stations (20 by default), each on a computer of its own (a
// lab host on one bridge, all inside this program's private network namespace), at the default
// timings. Measures how long until every station lists all the others, the datagrams and bytes
// on the bridge in the steady state, and the CPU each station uses, and prints them beside the
// load the discovery design predicts and the targets: every table complete within two
// announcement intervals after the last start, and each station under 2 % of one core.
//
// While it waits, the stations say only how many peers they have, when that changes
// (--peer-events count); their tables come on request. Whole tables on every change would grow
// with the cube of the station count and load the machine more than the stations do.
//
// All lab hosts share the kernel's one IPv4 neighbour table; the lab's permanent entries keep
// it out of the way, and the bench says so when the table still overflowed during the run (by
// whatever else the machine was doing), since dropped datagrams then explain a slow or missing
// convergence.
//
//   bench_discovery [--stations N] [--seconds S] [--events DIR]
//
// --events writes each station's events of the measured run to DIR/station-N.jsonl, one JSON
// object a line as the station wrote it ("at": the station's monotonic milliseconds) with
// "read" added (the bench's milliseconds when it arrived), for a look at where the start phase
// spends its time: its log lines ("Discovered ...") carry the moment each peer was taken.
//
// Outside a private namespace it re-runs itself under `unshare --net`; it never starts a station
// on the machine's own networks.

#include "tests/support/NetLab.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StationProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double AnnounceSec = 4.0;  // the defaults the stations run with
constexpr double PingSec = 5.0;
constexpr double CpuTargetPercent = 2.0;

QString Guid(int N)
{
    return QString("{BE4C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

// UDP datagrams sent and received by the stack of one lab host (/proc/<pid>/net/snmp follows
// that process's namespace).
struct TUdpCounts
{
    quint64 In = 0;
    quint64 Out = 0;
    quint64 Dropped = 0;  // RcvbufErrors: arrived while the socket's receive buffer was full
};

TUdpCounts HostUdp(const TNetLab &ALab)
{
    TUdpCounts Sum;
    for (int I = 0; I < ALab.HostCount(); ++I) {
        QFile F(QString("/proc/%1/net/snmp").arg(ALab.HostPid(I)));
        if (!F.open(QIODevice::ReadOnly))
            continue;
        QList<QByteArray> Names, Values;
        for (const QByteArray &Line : F.readAll().split('\n')) {
            if (!Line.startsWith("Udp: "))
                continue;
            (Names.isEmpty() ? Names : Values) = Line.mid(5).simplified().split(' ');
        }
        for (int K = 0; K < qMin(Names.size(), Values.size()); ++K) {
            if (Names.at(K) == "InDatagrams")
                Sum.In += Values.at(K).toULongLong();
            else if (Names.at(K) == "OutDatagrams")
                Sum.Out += Values.at(K).toULongLong();
            else if (Names.at(K) == "RcvbufErrors")
                Sum.Dropped += Values.at(K).toULongLong();
        }
    }
    return Sum;
}

// The events of every station's current run, one file per station (--events).
void WriteEvents(const QString &ADir, const std::vector<std::unique_ptr<TStationProcess>> &AStations)
{
    if (ADir.isEmpty() || !QDir().mkpath(ADir))
        return;
    for (size_t I = 0; I < AStations.size(); ++I) {
        const TStationProcess &S = *AStations[I];
        QFile F(QDir(ADir).filePath(QString("station-%1.jsonl").arg(I)));
        if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        for (int E = S.RunStart(); E < S.EventCount(); ++E) {
            QJsonObject Event = S.Events().at(E);
            Event.insert("read", double(S.EventTime(E)));
            F.write(QJsonDocument(Event).toJson(QJsonDocument::Compact) + '\n');
        }
    }
    std::printf("events of each station written to %s\n", qPrintable(ADir));
}

TNetLab::TLinkCounters BridgeTotals(const TNetLab &ALab)
{
    TNetLab::TLinkCounters Sum;
    for (int I = 0; I < ALab.HostCount(); ++I) {
        TNetLab::TLinkCounters C;
        if (TNetLab::ReadCounters(ALab.BridgePortName(I), C)) {
            Sum.RxPackets += C.RxPackets;
            Sum.RxBytes += C.RxBytes;
            Sum.TxPackets += C.TxPackets;
            Sum.TxBytes += C.TxBytes;
        }
    }
    return Sum;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_discovery: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption StationsOpt("stations", "Number of stations (2..200).", "n", "20");
    const QCommandLineOption SecondsOpt("seconds", "Length of the steady-state window.", "s", "60");
    const QCommandLineOption EventsOpt("events", "Write each station's events to this folder.", "dir");
    Parser.addOptions({StationsOpt, SecondsOpt, EventsOpt});
    Parser.process(App);
    const int N = std::clamp(Parser.value(StationsOpt).toInt(), 2, 200);
    const int Window = std::clamp(Parser.value(SecondsOpt).toInt(), 5, 3600);
    const QString EventsDir = Parser.value(EventsOpt);

    // The table is shared by every namespace of the machine: a count that grew means datagrams
    // were dropped somewhere, possibly in this lab, while their sends reported success.
    const qint64 OverflowsBefore = TNetLab::NeighbourTableOverflows();
    const auto ReportOverflows = [OverflowsBefore] {
        const qint64 OverflowsAfter = TNetLab::NeighbourTableOverflows();
        if (OverflowsBefore < 0 || OverflowsAfter < 0)
            std::printf("the kernel's neighbour-table overflow count could not be read\n");
        else if (OverflowsAfter > OverflowsBefore)
            std::printf("THE KERNEL'S IPv4 NEIGHBOUR TABLE OVERFLOWED %lld time(s) during the run (its limit, "
                        "gc_thresh3, was reached by entries from somewhere on the machine; datagrams were dropped)\n",
                        static_cast<long long>(OverflowsAfter - OverflowsBefore));
        else
            std::printf("the kernel's neighbour table did not overflow during the run\n");
        std::fflush(stdout);
    };
    QTemporaryDir Temp;
    TNetLab Lab;
    QString Why;
    if (!Temp.isValid() || !Lab.Create(N, Why)) {
        std::fprintf(stderr, "bench_discovery: the lab could not be built: %s\n", qPrintable(Why));
        return 1;
    }
    std::printf("%d stations in lab hosts on bridge %s, default timings (announce %.0f s, ping %.0f s)\n", N,
                qPrintable(Lab.BridgeName()), AnnounceSec, PingSec);

    const auto SetupOf = [&Temp](int I) {
        TStationSetup Setup;
        Setup.Home = Temp.filePath(QString("s%1/home").arg(I));
        Setup.DataDir = Temp.filePath(QString("s%1/data").arg(I));
        Setup.Name = QString("bench-%1").arg(I);
        Setup.Guid = Guid(I);
        Setup.PeerEvents = "count";
        return Setup;
    };

    // Each station's data folder is made first, a few at a time and stopped again, so that the
    // measured start is an operator's ordinary start: the identity keys exist and no station
    // spends its first seconds making them while the others already announce.
    const qint64 PrepareStart = TStationProcess::Now();
    constexpr int PrepareAtOnce = 8;
    for (int First = 0; First < N; First += PrepareAtOnce) {
        std::vector<std::unique_ptr<TStationProcess>> Batch;
        for (int I = First; I < std::min(N, First + PrepareAtOnce); ++I) {
            Batch.push_back(std::make_unique<TStationProcess>(QString("prepare-%1").arg(I)));
            if (!Batch.back()->Start(SetupOf(I), Why, Lab.EnterHost(I)) || !Batch.back()->WaitForReady(nullptr, 120000)) {
                std::fprintf(stderr, "station %d could not make its data folder: %s %s\n", I, qPrintable(Why),
                             qPrintable(Batch.back()->ErrorOutput()));
                return 1;
            }
        }
        for (auto &S : Batch)
            S->Send("quit");
        for (auto &S : Batch)
            if (!S->WaitForExit(10000))
                S->Kill();
    }
    std::printf("data folders of %d stations made (identity keys included): %.2f s\n", N,
                (TStationProcess::Now() - PrepareStart) / 1000.0);

    std::vector<std::unique_ptr<TStationProcess>> Stations;
    const quint64 DroppedAtStart = HostUdp(Lab).Dropped;
    const qint64 FirstStart = TStationProcess::Now();
    // All are started at once, as the computers of a unit would be, and then waited for.
    for (int I = 0; I < N; ++I) {
        const TStationSetup Setup = SetupOf(I);
        Stations.push_back(std::make_unique<TStationProcess>(Setup.Name));
        if (!Stations.back()->Start(Setup, Why, Lab.EnterHost(I))) {
            std::fprintf(stderr, "station %d did not start: %s\n", I, qPrintable(Why));
            return 1;
        }
    }
    for (int I = 0; I < N; ++I) {
        if (!Stations[size_t(I)]->WaitForReady(nullptr, 120000)) {
            std::fprintf(stderr, "station %d did not become ready: %s\n", I,
                         qPrintable(Stations[size_t(I)]->ErrorOutput()));
            return 1;
        }
    }
    const qint64 AllReady = TStationProcess::Now();
    // CPU each station used so far (its start-up, and what it already found), and below until
    // every table was complete: on a machine shared with 100 stations the sum of that work, not
    // the network, decides how soon the tables fill.
    std::vector<double> CpuAtReady(size_t(N), 0);
    for (int I = 0; I < N; ++I)
        TStationProcess::CpuSeconds(Stations[size_t(I)]->Pid(), CpuAtReady[size_t(I)]);

    // Convergence: the arrival of each station's first count of all N - 1 others (the lab holds
    // no other stations, so the count is the table); then each table is checked by name.
    const auto Whole = [N](const QJsonObject &E) {
        return E.value("event").toString() == "peerCount" && E.value("count").toInt() >= N - 1;
    };
    qint64 Converged = 0;
    for (int I = 0; I < N; ++I) {
        TStationProcess &S = *Stations[size_t(I)];
        if (!S.WaitFor(Whole, 120000, nullptr, S.RunStart())) {
            // What it lacks, and whether the hosts' stacks dropped datagrams.
            QJsonObject Peers;
            QStringList Missing;
            if (S.Ask("peers", "peers", Peers, 60000))
                for (int J = 0; J < N; ++J)
                    if (J != I && TStationProcess::FindPeer(Peers.value("peers").toArray(), Guid(J)).isEmpty())
                        Missing << QString::number(J);
            // The table can fill between the end of the wait and the question: then it was late,
            // not incomplete.
            const QString Lacks = Missing.isEmpty() ? QStringLiteral("nothing by now (it was complete only after the "
                                                                     "wait of 120 s)")
                                                    : Missing.join(' ');
            std::fprintf(stderr, "station %d never listed all %d others within 120 s; it lacks %s; the hosts dropped "
                                 "%llu datagrams for full receive buffers\n",
                         I, N - 1, qPrintable(Lacks), static_cast<unsigned long long>(HostUdp(Lab).Dropped));
            ReportOverflows();
            WriteEvents(EventsDir, Stations);
            return 1;
        }
        for (int E = S.RunStart(); E < S.EventCount(); ++E) {  // the matching event's arrival
            if (Whole(S.Events().at(E))) {
                Converged = std::max(Converged, S.EventTime(E));
                break;
            }
        }
    }
    for (int I = 0; I < N; ++I) {
        QJsonObject Peers;
        if (!Stations[size_t(I)]->Ask("peers", "peers", Peers, 60000)) {
            std::fprintf(stderr, "station %d did not answer the peers request\n", I);
            return 1;
        }
        for (int J = 0; J < N; ++J) {
            if (J != I && TStationProcess::FindPeer(Peers.value("peers").toArray(), Guid(J)).isEmpty()) {
                std::fprintf(stderr, "station %d counts %d peers but does not list station %d\n", I, N - 1, J);
                ReportOverflows();
                WriteEvents(EventsDir, Stations);
                return 1;
            }
        }
    }
    std::vector<double> CpuAtComplete(size_t(N), 0);
    for (int I = 0; I < N; ++I)
        TStationProcess::CpuSeconds(Stations[size_t(I)]->Pid(), CpuAtComplete[size_t(I)]);
    const double CompleteSec = (Converged - AllReady) / 1000.0;
    std::printf("start of all %d stations:            %.2f s (their data folders made before)\n", N,
                (AllReady - FirstStart) / 1000.0);
    std::printf("every table complete after the last start: %.2f s (%.2f s after the first start); target %.0f s: %s\n",
                CompleteSec, (Converged - FirstStart) / 1000.0, 2 * AnnounceSec,
                CompleteSec <= 2 * AnnounceSec ? "met" : "MISSED");
    {
        double Start = 0, Filling = 0, Most = 0;
        for (int I = 0; I < N; ++I) {
            Start += CpuAtReady[size_t(I)];
            Filling += CpuAtComplete[size_t(I)] - CpuAtReady[size_t(I)];
            Most = std::max(Most, CpuAtComplete[size_t(I)] - CpuAtReady[size_t(I)]);
        }
        std::printf("CPU of the stations until all were ready: %.1f s (%.3f s each); after that until every table was "
                    "complete: %.1f s (%.3f s each, at most %.3f s)\n",
                    Start, Start / N, Filling, Filling / N, Most);
    }
    std::printf("datagrams the hosts dropped for full receive buffers until then: %llu\n",
                static_cast<unsigned long long>(HostUdp(Lab).Dropped - DroppedAtStart));

    // Steady state: peer events off, so the stations' own JSON output does not count as their CPU.
    for (auto &S : Stations)
        S->Send("peer-events off");
    TStationProcess::Pump(2 * int(AnnounceSec * 1000));
    const TNetLab::TLinkCounters Before = BridgeTotals(Lab);
    const TUdpCounts UdpBefore = HostUdp(Lab);
    std::vector<double> CpuBefore(size_t(N), 0), CpuAfter(size_t(N), 0);
    for (int I = 0; I < N; ++I)
        TStationProcess::CpuSeconds(Stations[size_t(I)]->Pid(), CpuBefore[size_t(I)]);
    const qint64 WindowStart = TStationProcess::Now();
    TStationProcess::Pump(Window * 1000);
    const double Seconds = (TStationProcess::Now() - WindowStart) / 1000.0;
    const TNetLab::TLinkCounters After = BridgeTotals(Lab);
    const TUdpCounts UdpAfter = HostUdp(Lab);
    for (int I = 0; I < N; ++I)
        TStationProcess::CpuSeconds(Stations[size_t(I)]->Pid(), CpuAfter[size_t(I)]);

    // Every station still lists every other one.
    int Complete = 0;
    for (auto &S : Stations) {
        QJsonObject Peers;
        if (S->Ask("peers", "peers", Peers, 60000) && Peers.value("peers").toArray().size() == N - 1)
            ++Complete;
    }

    const double SentPps = (After.RxPackets - Before.RxPackets) / Seconds;
    const double SentBps = (After.RxBytes - Before.RxBytes) / Seconds;
    const double GivenPps = (After.TxPackets - Before.TxPackets) / Seconds;
    const double GivenBps = (After.TxBytes - Before.TxBytes) / Seconds;
    std::printf("\nsteady state over %.1f s (frames counted on the bridge's ports, Ethernet headers included):\n",
                Seconds);
    std::printf("  sent into the bridge by the stations: %8.1f frames/s %10.0f bytes/s (%.0f bytes/frame)\n",
                SentPps, SentBps, SentPps > 0 ? SentBps / SentPps : 0.0);
    std::printf("  delivered by the bridge to stations:  %8.1f frames/s %10.0f bytes/s\n", GivenPps, GivenBps);
    std::printf("  UDP datagrams of the hosts' stacks:   %8.1f sent/s, %.1f received/s (own broadcast echoes "
                "included), %.1f/s dropped for full receive buffers\n",
                (UdpAfter.Out - UdpBefore.Out) / Seconds, (UdpAfter.In - UdpBefore.In) / Seconds,
                (UdpAfter.Dropped - UdpBefore.Dropped) / Seconds);

    // What the design predicts: per station per announcement tick one limited and one directed
    // broadcast; every ping interval a ping to each peer, and an answer to each peer's ping.
    const double Peers = N - 1;
    const double BroadcastPs = 2.0 / AnnounceSec;
    const double UnicastPs = 2.0 * Peers / PingSec;
    const double ExpectedSent = N * (BroadcastPs + UnicastPs);
    const double MeasuredSent = (UdpAfter.Out - UdpBefore.Out) / Seconds;
    std::printf("  expected sent:      %d x (%.2f broadcasts + %.2f pings + %.2f answers) = %.1f datagrams/s\n", N,
                BroadcastPs, Peers / PingSec, Peers / PingSec, ExpectedSent);
    std::printf("  expected delivered: %d x (%.2f broadcasts x %d hosts + %.2f unicasts) = %.1f datagrams/s\n", N,
                BroadcastPs, N - 1, UnicastPs, N * (BroadcastPs * Peers + UnicastPs));
    std::printf("  sent / expected:    %.3f\n", ExpectedSent > 0 ? MeasuredSent / ExpectedSent : 0.0);

    std::vector<double> Cpu;
    for (int I = 0; I < N; ++I)
        Cpu.push_back((CpuAfter[size_t(I)] - CpuBefore[size_t(I)]) / Seconds * 100.0);
    std::sort(Cpu.begin(), Cpu.end());
    double Sum = 0;
    for (double C : Cpu)
        Sum += C;
    std::printf("\nCPU per station (utime+stime, %% of one core): min %.2f  median %.2f  mean %.2f  max %.2f; "
                "target under %.0f %%: %s\n",
                Cpu.front(), Cpu[Cpu.size() / 2], Sum / N, Cpu.back(), CpuTargetPercent,
                Cpu.back() < CpuTargetPercent ? "met" : "MISSED");
    std::printf("stations with a complete table at the end: %d of %d\n", Complete, N);

    ReportOverflows();
    if (!EventsDir.isEmpty())
        std::printf("bench milliseconds: first start %lld, all ready %lld, every table complete %lld\n",
                    static_cast<long long>(FirstStart), static_cast<long long>(AllReady),
                    static_cast<long long>(Converged));
    WriteEvents(EventsDir, Stations);

    for (auto &S : Stations)
        S->Send("quit");
    for (auto &S : Stations)
        if (!S->WaitForExit(10000))
            S->Kill();
    return Complete == N ? 0 : 1;
}
