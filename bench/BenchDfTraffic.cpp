// Direction-finding traffic, run by hand:
//   1. three DF stations in lab hosts on the lab's bridge, each running the simulator around the
//      same point: the bytes per minute they send (the receive counters of their bridge ports,
//      TNetLab::ReadCounters) without tasks, then with two tasks running (created by the first
//      station, measured by all three), in the same run; the ratio of the two; and the DFOBS
//      messages per minute each station sent against the ceiling of one DFOBS per task and
//      station every share tick of 2 s (40 observations or 7,000 characters each);
//   2. in process, a centre without an engine flooded with 10,000 received observations (50
//      messages of 200, one every 20 ms): listener calls per second against the 4 of the 250 ms
//      notification, and the main thread's time per observation.
//
//   bench_df_traffic [--seconds N]
//
// The program isolates itself in a network namespace of its own; the stations run in lab hosts.

#include "bench/BenchKit.h"
#include "df/UDfCenter.h"
#include "tests/support/NetLab.h"
#include "tests/support/StationProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {
constexpr int Stations = 3;
constexpr int TaskCount = 2;
constexpr double ShareTickSec = 2.0;

QString Guid(int I) { return QString("{DF7A0000-0000-4000-8000-%1}").arg(I + 1, 12, 10, QChar('0')); }

std::unique_ptr<TStationProcess> Start(TNetLab &ALab, QTemporaryDir &ATemp, int AIndex)
{
    TStationSetup Setup;
    Setup.Home = ATemp.filePath(QString("s%1/home").arg(AIndex));
    Setup.DataDir = ATemp.filePath(QString("s%1/data").arg(AIndex));
    Setup.Name = QString("Station %1").arg(AIndex + 1);
    Setup.Guid = Guid(AIndex);
    Setup.PeerEvents = "count";
    auto S = std::make_unique<TStationProcess>(Setup.Name);
    QString Why;
    if (!S->Start(Setup, Why, ALab.EnterHost(AIndex)) || !S->WaitForReady()) {
        std::fprintf(stderr, "station %d did not start: %s\n", AIndex, qPrintable(Why));
        return nullptr;
    }
    return S;
}

// The bytes all stations have sent so far.
quint64 SentBytes(const TNetLab &ALab)
{
    quint64 Sum = 0;
    for (int I = 0; I < ALab.HostCount(); ++I) {
        TNetLab::TLinkCounters C;
        if (TNetLab::ReadCounters(ALab.BridgePortName(I), C))
            Sum += C.RxBytes;
    }
    return Sum;
}

bool Ask(TStationProcess &AStation, const QString &ACommand, const char *AEvent, QJsonObject &AReply)
{
    if (AStation.Ask(ACommand, AEvent, AReply, 30000))
        return true;
    std::fprintf(stderr, "%s: no %s after \"%s\"\n", qPrintable(AStation.Label()), AEvent, qPrintable(ACommand));
    return false;
}

int TasksKnown(TStationProcess &AStation)
{
    QJsonObject Reply;
    return Ask(AStation, "df-tasks", "dfTasks", Reply) ? int(Reply.value("tasks").toArray().size()) : -1;
}

struct TObsSent
{
    int Messages = 0;
    qint64 Observations = 0;
    qint64 Characters = 0;
};

TObsSent ObsSentSince(TStationProcess &AStation, int AFrom)
{
    TObsSent Sent;
    for (int I = AFrom; I < AStation.EventCount(); ++I) {
        const QJsonObject &E = AStation.Events().at(I);
        if (E.value("event").toString() == "dfSent" && E.value("command").toString() == "DFOBS") {
            ++Sent.Messages;
            Sent.Observations += E.value("obs").toInt();
            Sent.Characters += E.value("length").toInt();
        }
    }
    return Sent;
}

// Part 2: the listener under a flood of received observations.
void ListenerFlood()
{
    TDfCenter Center(nullptr, QString());
    int Calls = 0;
    const int Owner = 0;
    Center.AddListener(&Owner, [&Calls](TDfCenter *) { ++Calls; });
    TDfTask Task;
    Task.Id = "FLOOD-0000-4000-8000-000000000000";
    Task.Name = "Flood";
    Task.CentreHz = 145500000;
    Task.BandwidthHz = 12500;
    Task.OwnerGuid = "{B}";
    Task.Active = true;
    const QString Sender = "{B}";
    constexpr int Messages = 50, PerMessage = 200;
    int Sent = 0;
    double BusyMs = 0;
    QElapsedTimer Clock;
    Clock.start();
    QTimer Feeder;
    Feeder.setInterval(20);
    QObject::connect(&Feeder, &QTimer::timeout, [&] {
        QList<TDfObservation> Obs;
        for (int I = 0; I < PerMessage; ++I) {
            TDfObservation O;
            O.TaskId = Task.Id;
            O.StationGuid = Sender;
            O.TimeMs = 46000000000000 + Sent * PerMessage + I;
            O.Lat = 52.1 + I * 1e-5;
            O.Lon = 5.1;
            O.HasBearing = true;
            O.BearingDeg = (I * 7) % 360;
            O.BearingSigmaDeg = 3;
            Obs << O;
        }
        QElapsedTimer Busy;
        Busy.start();
        Center.ObservationsReceived(Task, Obs, Sender, "Bravo");
        BusyMs += Busy.nsecsElapsed() / 1e6;
        if (++Sent == Messages)
            Feeder.stop();
    });
    Feeder.start();
    WaitUntil([&] { return Sent == Messages; }, 60000);
    const double FloodMs = double(Clock.elapsed());
    WaitUntil([] { return false; }, 600);  // the last notification
    std::printf("\nListener under a flood of %d observations (%d messages of %d, one every 20 ms) into a centre "
                "without an engine:\n",
                Messages * PerMessage, Messages, PerMessage);
    std::printf("  %d listener calls in %.2f s of flood (+0.6 s after): %.2f calls/s (ceiling 4/s); main thread "
                "%.1f us per observation stored; %d stored\n",
                Calls, FloodMs / 1000.0, Calls / ((FloodMs + 600) / 1000.0), BusyMs * 1000.0 / (Messages * PerMessage),
                int(Center.Observations(Task.Id).size()));
    Center.RemoveListener(&Owner);
    Center.Shutdown();
}
}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_df_traffic: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption SecondsOpt("seconds", "Length of each measured phase.", "n", "60");
    Parser.addOption(SecondsOpt);
    Parser.process(App);
    const int Seconds = std::clamp(Parser.value(SecondsOpt).toInt(), 10, 3600);

    QTemporaryDir Temp;
    UsePrivateHome(Temp.filePath("bench-home"));
    TNetLab Lab;
    QString Why;
    if (!Temp.isValid() || !Lab.Create(Stations, Why)) {
        std::fprintf(stderr, "bench_df_traffic: the lab could not be built: %s\n", qPrintable(Why));
        return 1;
    }
    std::vector<std::unique_ptr<TStationProcess>> S;
    for (int I = 0; I < Stations; ++I) {
        S.push_back(Start(Lab, Temp, I));
        if (!S.back())
            return 1;
    }
    // Each one sees the other two.
    for (auto &Station : S)
        if (!Station->WaitFor([](const QJsonObject &E) { return E.value("event").toString() == "peerCount" &&
                                                                E.value("count").toInt() >= Stations - 1; },
                              60000)) {
            std::fprintf(stderr, "%s never saw the others\n", qPrintable(Station->Label()));
            return 1;
        }
    QJsonObject Reply;
    for (auto &Station : S)
        if (!Ask(*Station, "df-sim on 52.1 5.1", "dfTasks", Reply))
            return 1;
    TStationProcess::Pump(5000);

    // 1a. Without tasks.
    quint64 Before = SentBytes(Lab);
    TStationProcess::Pump(Seconds * 1000);
    const double IdlePerMin = double(SentBytes(Lab) - Before) * 60.0 / Seconds;

    // 1b. Two tasks on the scene's first two targets, measured everywhere.
    if (!Ask(*S[0], "df-scene", "dfScene", Reply))
        return 1;
    int Made = 0;
    for (const QJsonValue &E : Reply.value("emitters").toArray()) {
        const QJsonObject O = E.toObject();
        if (Made < TaskCount && O.value("target").toBool()) {
            QJsonObject Created;
            if (!Ask(*S[0], QString("df-task %1 12500 %2").arg(qint64(O.value("f").toDouble())).arg(
                                TStationProcess::Arg(O.value("name").toString())),
                     "dfTasks", Created))
                return 1;
            ++Made;
        }
    }
    for (auto &Station : S) {
        const double Until = NowMs() + 30000;
        while (TasksKnown(*Station) < TaskCount && NowMs() < Until)
            TStationProcess::Pump(500);
        if (TasksKnown(*Station) < TaskCount) {
            std::fprintf(stderr, "%s never learnt the tasks\n", qPrintable(Station->Label()));
            return 1;
        }
    }
    TStationProcess::Pump(5000);
    std::vector<int> From;
    for (auto &Station : S)
        From.push_back(Station->EventCount());
    Before = SentBytes(Lab);
    TStationProcess::Pump(Seconds * 1000);
    const double TasksPerMin = double(SentBytes(Lab) - Before) * 60.0 / Seconds;

    std::printf("%d DF stations in lab hosts on bridge %s, each simulating; %d s per phase\n", Stations,
                qPrintable(Lab.BridgeName()), Seconds);
    std::printf("  bytes sent per minute, all stations: %.0f without tasks, %.0f with %d tasks: ratio %.2f\n",
                IdlePerMin, TasksPerMin, TaskCount, IdlePerMin > 0 ? TasksPerMin / IdlePerMin : 0.0);
    const double Ceiling = 60.0 / ShareTickSec * TaskCount * (Stations - 1);
    for (int I = 0; I < Stations; ++I) {
        const TObsSent Sent = ObsSentSince(*S[I], From[I]);
        std::printf("  %s: %.1f DFOBS/min (ceiling %.0f: %d tasks x %d stations every %.0f s), %.1f observations "
                    "and %.0f characters each (ceiling 40 and 7000)\n",
                    qPrintable(S[I]->Label()), Sent.Messages * 60.0 / Seconds, Ceiling, TaskCount, Stations - 1,
                    ShareTickSec, Sent.Messages ? double(Sent.Observations) / Sent.Messages : 0.0,
                    Sent.Messages ? double(Sent.Characters) / Sent.Messages : 0.0);
    }
    for (auto &Station : S)
        Station->Send("quit");
    for (auto &Station : S)
        if (!Station->WaitForExit(15000))
            Station->Kill();

    // 2. In process.
    ListenerFlood();
    return 0;
}
