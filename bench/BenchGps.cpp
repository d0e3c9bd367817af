// The GPS path, timed: a sentence written to a socat pseudo-terminal until the reader's OnFix
// runs on the main thread; how long the reader takes to stop (idle, and right after a
// sentence); and, between two kelvor-station processes in lab hosts, a sentence until the
// rover's service applies it (which waits for the poll) and from there until the watcher's
// station table holds the new position (the announcement).
// Outside a private namespace it re-runs itself under `unshare --net`.

#include "bench/BenchKit.h"
#include "map/UGpsSerial.h"
#include "tests/map/GpsPty.h"
#include "tests/support/NetLab.h"
#include "tests/support/StationProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Builds a GGA sentence with the latitude as degrees and minutes run together: 47.5 becomes
// 4730.000000, and 45.00001 becomes 4500.000600, where the padding to 9 characters keeps the
// minutes at two digits. The degrees are not padded and the hemisphere is fixed to N, so ALat must
// lie from 10 to below 90. The checksum is the XOR of the characters between $ and *, as two hex
// digits.
QByteArray Gga(double ALat)
{
    const int Deg = int(ALat);
    const QByteArray Lat = QByteArray::number(Deg) + QByteArray::number((ALat - Deg) * 60, 'f', 6).rightJustified(9, '0');
    const QByteArray Body = "GPGGA,120000," + Lat + ",N,00600.000000,E,1,09,0.9,20.0,M,,M,,";
    unsigned char Sum = 0;
    for (char C : Body)
        Sum ^= static_cast<unsigned char>(C);
    return "$" + Body + "*" + QByteArray::number(Sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

// Takes the samples by value because it sorts them. The empty case has to leave early, since
// size() - 1 would wrap around.
void Report(const char *AWhat, std::vector<double> AMs)
{
    if (AMs.empty()) {
        std::printf("%-44s no samples\n", AWhat);
        return;
    }
    std::sort(AMs.begin(), AMs.end());
    // Picks a sample by rank without interpolating: of 20 samples the median is index 10 and p95
    // is index 19, which is also the maximum. The min keeps the index inside the array.
    const auto At = [&AMs](double AQ) { return AMs[std::min(AMs.size() - 1, size_t(AQ * double(AMs.size())))]; };
    std::printf("%-44s n=%-4zu median %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", AWhat, AMs.size(), At(0.5), At(0.95),
                AMs.back());
}

// Gives a station a fixed identity, N padded to 12 digits, so that the setup and the later
// FindPeer calls agree on it.
QString Guid(int N)
{
    return QString("{6B500000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

// The reader on its own: write to the pseudo-terminal until OnFix, and the stops.
bool BenchReader(int ACount)
{
    // Shared by the readers below, which open its port one after another.
    TGpsPty Pty;
    QString Why;
    if (!Pty.Start(Why)) {
        std::fprintf(stderr, "bench_gps: %s\n", qPrintable(Why));
        return false;
    }
    std::vector<double> ToFix;
    {
        // The inner scope ends this reader before the stop runs open the same port.
        TGpsSerialReader Reader(Pty.Port(), 4800);
        int Fixes = 0;
        double FixAt = 0;  // taken in OnFix itself: the wait below only looks every 10 ms
        bool Connected = false;
        Reader.OnFix = [&Fixes, &FixAt](const TGpsFix &) {
            FixAt = NowMs();
            ++Fixes;
        };
        Reader.OnStatus = [&Connected](const QString &AMsg, bool) { Connected |= AMsg.startsWith("Connected"); };
        // The callbacks are set before the start, so that the Connected status cannot slip past.
        // Waiting for it keeps the time to open the port out of the first sample.
        Reader.Start();
        if (!WaitUntil([&] { return Connected; }, 5000))
            return false;
        for (int I = 0; I < ACount; ++I) {
            // One sentence is under way at a time: the next is written once the count has risen,
            // so a fix belongs to the sentence just sent. Five seconds without one fails the
            // benchmark.
            const int Before = Fixes;
            const double T0 = NowMs();
            Pty.Write(Gga(45.0 + I * 1e-5));
            if (!WaitUntil([&] { return Fixes > Before; }, 5000))
                return false;
            ToFix.push_back(FixAt - T0);
        }
    }
    Report("sentence written -> OnFix (main thread)", ToFix);

    // Twenty stops of each kind, each with a fresh reader, as a stop ends the reader's thread.
    std::vector<double> Idle, Busy;
    for (int Run = 0; Run < 20; ++Run) {
        for (bool AfterSentence : {false, true}) {
            TGpsSerialReader Reader(Pty.Port(), 4800);
            bool Connected = false;
            int Fixes = 0;
            Reader.OnFix = [&Fixes](const TGpsFix &) { ++Fixes; };
            Reader.OnStatus = [&Connected](const QString &AMsg, bool) { Connected |= AMsg.startsWith("Connected"); };
            Reader.Start();
            if (!WaitUntil([&] { return Connected; }, 5000))
                return false;
            if (AfterSentence) {
                Pty.Write(Gga(46.0));
                if (!WaitUntil([&] { return Fixes > 0; }, 5000))
                    return false;
            } else {
                // The condition is never true, so this is a plain pause that runs to its time
                // limit. % binds before +, so the pause is 30 + (17 * Run) % 250 ms: 30 for run 0,
                // 268 for run 14, 35 for run 15. The spread makes the stops fall at different
                // moments.
                WaitUntil([] { return false; }, 30 + 17 * Run % 250);  // somewhere in a read
            }
            // The clock covers both the request and the wait for the thread's end.
            const double T0 = NowMs();
            Reader.Terminate();
            Reader.WaitFor();
            (AfterSentence ? Busy : Idle).push_back(NowMs() - T0);
        }
    }
    Report("stop (Terminate -> thread ended), idle", Idle);
    Report("stop, right after a sentence", Busy);
    // The larger of both kinds counts. A missed target is only printed; the function still returns
    // true and the exit code does not change.
    double Worst = 0;
    for (const std::vector<double> *Stops : {&Idle, &Busy})
        for (double Ms : *Stops)
            Worst = std::max(Worst, Ms);
    std::printf("%-44s %.2f ms (target < 250 ms: %s)\n", "stop, worst case", Worst, Worst < 250 ? "met" : "missed");
    return true;
}

// Two stations: the rover reads the GPS, the watcher looks at its table.
bool BenchStations(int ARounds)
{
    // Declared before the lab and the stations because destruction runs in reverse: the processes
    // go first, then the lab, and last the folder holding their homes and data.
    QTemporaryDir Temp;
    TNetLab Lab;
    QString Why;
    if (!Temp.isValid() || !Lab.Create(2, Why)) {
        std::fprintf(stderr, "bench_gps: the lab could not be built: %s\n", qPrintable(Why));
        return false;
    }
    std::vector<std::unique_ptr<TStationProcess>> Stations;
    for (int I = 0; I < 2; ++I) {
        TStationSetup Setup;
        // Separate homes and data folders keep the two stations from sharing state; Guid(I) is how
        // the rover is found in the watcher's table.
        Setup.Home = Temp.filePath(QString("s%1/home").arg(I));
        Setup.DataDir = Temp.filePath(QString("s%1/data").arg(I));
        Setup.Name = I == 0 ? "rover" : "watcher";
        Setup.Guid = Guid(I);
        Setup.AnnounceSec = 2;
        Setup.PeerEvents = "off";
        Stations.push_back(std::make_unique<TStationProcess>(Setup.Name));
        if (!Stations.back()->Start(Setup, Why, Lab.EnterHost(I)) || !Stations.back()->WaitForReady()) {
            std::fprintf(stderr, "station %d did not start: %s\n", I, qPrintable(Why));
            return false;
        }
    }
    TStationProcess &Rover = *Stations[0];
    TStationProcess &Watcher = *Stations[1];
    QJsonObject Reply;
    const auto RoverSeen = [&] {
        return Watcher.Ask("peer-positions", "peerPositions", Reply)
               && !TStationProcess::FindPeer(Reply.value("peers").toArray(), Guid(0)).isEmpty();
    };
    // The stations must know each other before timing starts, or the first sample would include
    // discovery.
    if (!WaitUntil(RoverSeen, 20000)) {
        std::fprintf(stderr, "the watcher never saw the rover\n");
        return false;
    }
    TGpsPty Pty;
    // The order counts: the pseudo-terminal must exist before its port can be named, and the poll
    // interval is set before connecting. The wait for the "waiting" status holds back the first
    // sentence until the rover reports its GPS ready.
    if (!Pty.Start(Why) || !Rover.Ask("gps-poll 1", "gps", Reply)
        || !Rover.Ask("gps-connect " + Pty.Port(), "gps", Reply)
        || !Rover.WaitFor([](const QJsonObject &E) { return E.value("event") == "gpsStatus" && E.value("text").toString().contains("waiting"); }, 5000)) {
        std::fprintf(stderr, "the rover's GPS did not connect\n");
        return false;
    }
    std::vector<double> ToApplied, ToWatcher;
    for (int R = 0; R < ARounds; ++R) {
        // The latitude moves by 1e-4 degrees a round, far more than the tolerances of 1e-7 and
        // 1e-6 used below, so an earlier round's position cannot pass for the new one. The
        // sentence's six decimals of a minute round by less than 1e-8 degrees, well within both.
        const double Lat = 47.0 + R * 1e-4;
        // Noted before the write, so that the search can begin at the events that follow it.
        const int From = Rover.EventCount();
        const double T0 = NowMs();
        Pty.Write(Gga(Lat));
        QJsonObject Applied;
        if (!Rover.WaitFor([Lat](const QJsonObject &E) { return E.value("event") == "gpsApplied" && std::abs(E.value("lat").toDouble() - Lat) < 1e-7; },
                           5000, &Applied, From))
            return false;
        // The station's own time stamp, not the moment the event was read here. The subtraction
        // needs it to come from the same clock as NowMs.
        const double T1 = Applied.value("at").toDouble();
        ToApplied.push_back(T1 - T0);
        // The watcher's table, asked again and again until it holds the new position.
        double T2 = 0;
        // There is no pause between questions, so the answer is as fine as one question and reply
        // takes. T2 is the reply's own stamp; if it is still 0 after 5 seconds, the position never
        // arrived and the benchmark fails.
        while (NowMs() - T1 < 5000) {
            if (!Watcher.Ask("peer-positions", "peerPositions", Reply))
                return false;
            const QJsonObject P = TStationProcess::FindPeer(Reply.value("peers").toArray(), Guid(0));
            if (P.value("hasPosition").toBool() && std::abs(P.value("lat").toDouble() - Lat) < 1e-6) {
                T2 = Reply.value("at").toDouble();
                break;
            }
        }
        if (T2 == 0)
            return false;
        ToWatcher.push_back(T2 - T1);
    }
    Report("sentence -> applied by the rover (1 s poll)", ToApplied);
    Report("applied -> in the watcher's station table", ToWatcher);
    return true;
}

}  // namespace

// Enters the private network namespace before creating the application object, because that step
// may run the program again. Exit code 2 means no namespace, 1 a missing socat or a failed
// benchmark, 0 success.
int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_gps: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption CountOpt("sentences", "Sentences timed through the reader (1..100000).", "n", "300");
    const QCommandLineOption RoundsOpt("rounds", "Positions timed between the stations (1..1000).", "n", "20");
    Parser.addOptions({CountOpt, RoundsOpt});
    Parser.process(App);
    // Lives until main returns, so the private home stays in place through both benchmarks.
    QTemporaryDir Home;
    UsePrivateHome(Home.path());
    if (!TGpsPty::Available()) {
        std::fprintf(stderr, "bench_gps: socat is not installed\n");
        return 1;
    }
    // Out of range values are pulled to the nearest limit, and text that is not a number reads as
    // 0 and becomes 1. The stations are timed only if the reader's part succeeded.
    if (!BenchReader(std::clamp(Parser.value(CountOpt).toInt(), 1, 100000)))
        return 1;
    return BenchStations(std::clamp(Parser.value(RoundsOpt).toInt(), 1, 1000)) ? 0 : 1;
}
