// Map-object messages between stations in lab hosts, run by hand:
//   1. N objects made and distributed by A to B (obj-new + obj-send each, all queued at once)
//      against N chat messages from A to B in the same run: objects and messages per second
//      at B and their ratio;
//   2. the tick's cost with M outbox rows waiting for a station that is away (obj-fill), once
//      while it is missing from the peer table and once while it is listed but its rows were
//      tried a moment ago;
//   3. the flush of those M rows when that station appears (PeerAppeared): first to last object
//      received at the new station, and from the first received until the sender's outbox holds
//      none of them (every row acknowledged), the latter as a share of its signature bound: each
//      object costs four RSA-2048 signatures across the two stations (the sealed content and the
//      command's authentication line, once for the object and once for its acknowledgement), so
//      the flush can take no less than 4 M signatures at the rate this machine signs with every
//      core this program may use (with as many threads as the stations' sealing pools), measured
//      in the same run just before and after the flush (the mean); target >= 70 % of that bound.
//
//   bench_objmessages [--objects N] [--waiting M]
//
// The program isolates itself in a network namespace of its own; the stations run in lab hosts.

#include "bench/BenchKit.h"
#include "net/UCrypto.h"
#include "net/UIdentity.h"
#include "tests/support/NetLab.h"
#include "tests/support/StationProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <sched.h>

namespace {
QString Guid(int I) { return QString("{7A5C0000-0000-4000-8000-%1}").arg(I + 900, 12, 10, QChar('0')); }

std::unique_ptr<TStationProcess> Start(TNetLab &ALab, QTemporaryDir &ATemp, int AIndex, const QString &AName)
{
    TStationSetup Setup;
    Setup.Home = ATemp.filePath(QString("s%1/home").arg(AIndex));
    Setup.DataDir = ATemp.filePath(QString("s%1/data").arg(AIndex));
    Setup.Name = AName;
    Setup.Guid = Guid(AIndex);
    Setup.AnnounceSec = 2;
    auto S = std::make_unique<TStationProcess>(AName);
    QString Why;
    if (!S->Start(Setup, Why, ALab.EnterHost(AIndex)) || !S->WaitForReady()) {
        std::fprintf(stderr, "station %d did not start: %s\n", AIndex, qPrintable(Why));
        return nullptr;
    }
    return S;
}

bool Sees(TStationProcess &AStation, const QString &AOther)
{
    return AStation.WaitFor(
        [&AOther](const QJsonObject &E) {
            return E.value("event").toString() == "peers" &&
                   !TStationProcess::FindPeer(E.value("peers").toArray(), AOther).isEmpty();
        },
        30000);
}

// RSA-2048 signatures a line costs across the two stations, per object (see above).
constexpr int SignaturesPerObject = 4;

// Signatures a second this process makes with the station's own signing routine for ASeconds on
// every core it may use, with as many threads as the two stations' sealing pools have at once
// (one per core each): on a quiet machine the same as one a core, on a shared one the same share
// of the cores as the flush gets.
double SignaturesPerSecond(double ASeconds)
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    const int Cores = sched_getaffinity(0, sizeof Set, &Set) == 0 ? std::max(1, CPU_COUNT(&Set)) : 1;
    const int Workers = 2 * Cores;
    std::atomic<qint64> Count{0};
    std::atomic<bool> Stop{false};
    std::vector<std::thread> Threads;
    const QByteArray Data(200, 'x');  // about an authentication line
    const double Start = NowMs();
    for (int I = 0; I < Workers; ++I)
        Threads.emplace_back([&] {
            while (!Stop) {
                SignData(Data);
                ++Count;
            }
        });
    while (NowMs() - Start < ASeconds * 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Stop = true;
    for (std::thread &T : Threads)
        T.join();
    return double(Count) / ((NowMs() - Start) / 1000.0);
}

// The rows of AStation's object outbox addressed to AGuid; -1 when it does not answer.
int OutboxRowsFor(TStationProcess &AStation, const QString &AGuid)
{
    QJsonObject Reply;
    if (!AStation.Ask("obj-outbox", "outbox", Reply, 60000))
        return -1;
    int Rows = 0;
    for (const QJsonValue &Row : Reply.value("rows").toArray())
        Rows += Row.toObject().value("to").toString().compare(AGuid, Qt::CaseInsensitive) == 0;
    return Rows;
}

// Milliseconds from the first to the last of N events of that name at AStation from AFrom on;
// AFirst: when the first came (TStationProcess::Now()).
double Span(TStationProcess &AStation, const char *AEvent, int AFrom, int AN, int ATimeoutMs, double *AFirst = nullptr)
{
    int Seen = 0;
    double First = 0, Last = 0;
    AStation.WaitFor(
        [&](const QJsonObject &E) { return E.value("event").toString() == AEvent && ++Seen == AN; }, ATimeoutMs,
        nullptr, AFrom);
    int Count = 0;
    for (int I = AFrom; I < AStation.EventCount() && Count < AN; ++I)
        if (AStation.Events().at(I).value("event").toString() == AEvent) {
            if (Count++ == 0)
                First = AStation.EventTime(I);
            Last = AStation.EventTime(I);
        }
    if (AFirst)
        *AFirst = First;
    return Count == AN ? Last - First : -1;
}
}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_objmessages: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption ObjectsOpt("objects", "Objects and chat messages in the first phase.", "n", "500");
    const QCommandLineOption WaitingOpt("waiting", "Outbox rows waiting for the absent station.", "m", "10000");
    Parser.addOptions({ObjectsOpt, WaitingOpt});
    Parser.process(App);
    const int N = std::clamp(Parser.value(ObjectsOpt).toInt(), 1, 100000);
    const int M = std::clamp(Parser.value(WaitingOpt).toInt(), 1, 100000);

    QTemporaryDir Temp;
    TNetLab Lab;
    QString Why;
    InitCrypto();
    if (!Temp.isValid() || !LoadOrCreateIdentity(Temp.filePath("bench-identity.key"), Why)) {
        std::fprintf(stderr, "bench_objmessages: no key to measure signing with: %s\n", qPrintable(Why));
        return 1;
    }
    if (!Lab.Create(3, Why)) {
        std::fprintf(stderr, "bench_objmessages: the lab could not be built: %s\n", qPrintable(Why));
        return 1;
    }
    auto A = Start(Lab, Temp, 0, "sender");
    auto B = Start(Lab, Temp, 1, "receiver");
    if (!A || !B || !Sees(*A, Guid(1)) || !Sees(*B, Guid(0)))
        return 1;
    for (TStationProcess *S : {A.get(), B.get()}) {
        S->Send("peer-events off");
        S->Send("stage-events off");
    }
    TStationProcess::Pump(500);

    // 1. Objects against chat messages.
    int FromB = B->EventCount();
    for (int I = 0; I < N; ++I)
        A->Send(QString("msg %1 - c%2 Convoy passed checkpoint %2, heading north.").arg(Guid(1)).arg(I));
    const double ChatMs = Span(*B, "chat", FromB, N, 300000);
    FromB = B->EventCount();
    int FromA = A->EventCount();
    for (int I = 0; I < N; ++I)
        A->Send(QString("obj-new tank 52.%1 5 Object\\s%1").arg(I));
    int Made = 0;
    QStringList Ids;
    A->WaitFor(
        [&](const QJsonObject &E) {
            if (E.value("event").toString() == "obj")
                Ids << E.value("id").toString();
            return ++Made && Ids.size() == N;
        },
        300000, nullptr, FromA);
    const double SendStart = NowMs();
    for (const QString &Id : Ids)
        A->Send("obj-send " + Id + " " + Guid(1));
    const double ObjMs = Span(*B, "objReceived", FromB, N, 300000);
    const double FirstToLast = NowMs() - SendStart;
    std::printf("%d chat messages and %d map objects from A to B (lab hosts on bridge %s)\n", N, N,
                qPrintable(Lab.BridgeName()));
    if (ChatMs > 0 && ObjMs > 0)
        std::printf("  chat: %.0f messages/s at B; objects: %.0f objects/s at B (%.2f s from the first obj-send to "
                    "the last received); ratio objects/chat %.2f\n",
                    N / (ChatMs / 1000.0), N / (ObjMs / 1000.0), FirstToLast / 1000.0, ChatMs / ObjMs);
    else
        std::printf("  not all arrived (chat span %.0f ms, object span %.0f ms)\n", ChatMs, ObjMs);

    // 2. The tick with M rows waiting for a station that is not there.
    QJsonObject Reply;
    const double FillStart = NowMs();
    if (!A->Ask(QString("obj-fill %1 %2").arg(M).arg(Guid(2)), "objFill", Reply, 1800000)) {
        std::fprintf(stderr, "obj-fill did not answer\n");
        return 1;
    }
    std::printf("\n%d objects distributed to an absent station in %.1f s (%.2f ms each)\n",
                Reply.value("count").toInt(), (NowMs() - FillStart) / 1000.0, (NowMs() - FillStart) / M);
    std::vector<double> Ticks;
    for (int I = 0; I < 5; ++I)
        if (A->Ask("obj-tick", "objTick", Reply, 60000))
            Ticks.push_back(Reply.value("ms").toDouble());
    std::sort(Ticks.begin(), Ticks.end());
    if (!Ticks.empty())
        std::printf("  tick with %d rows, the station missing from the peer table: median %.1f ms\n", M,
                    Ticks[Ticks.size() / 2]);

    // 3. The station appears: its rows go out at once.
    const double SignBefore = SignaturesPerSecond(3);
    auto C = Start(Lab, Temp, 2, "latecomer");
    if (!C)
        return 1;
    C->Send("peer-events off");
    C->Send("stage-events off");
    double FirstIn = 0;
    const double Span0 = Span(*C, "objReceived", 0, M, 1800000, &FirstIn);
    // The flush ends when every row is acknowledged: the acknowledgements' signatures and the
    // sender's work on them are half of it. Asked every 200 ms once the last object is in.
    double Flush = -1;
    if (Span0 >= 0) {
        for (int Rows = OutboxRowsFor(*A, Guid(2)); Rows != 0; Rows = OutboxRowsFor(*A, Guid(2))) {
            if (Rows < 0 || double(TStationProcess::Now()) - FirstIn > 1800000)
                break;
            TStationProcess::Pump(200);
        }
        if (OutboxRowsFor(*A, Guid(2)) == 0)
            Flush = double(TStationProcess::Now()) - FirstIn;  // the clock of the event times
    }
    const double SignAfter = SignaturesPerSecond(3);
    const double SignRate = (SignBefore + SignAfter) / 2;
    const double BoundMs = 1000.0 * SignaturesPerObject * M / SignRate;
    std::printf("  signing: %.0f RSA-2048 signatures/s on all cores before the flush, %.0f after; the flush's "
                "bound: %d x %d signatures = %.2f s\n",
                SignBefore, SignAfter, SignaturesPerObject, M, BoundMs / 1000.0);
    if (Flush >= 0)
        std::printf("  flush on PeerAppeared: %d objects received in %.2f s (%.0f objects/s; %.2f x the chat "
                    "messages/s above), all acknowledged %.2f s after the first came = %.0f%% of the signature "
                    "bound (target 70%%: %s)\n",
                    M, Span0 / 1000.0, M / (Span0 / 1000.0),
                    ChatMs > 0 ? (M / (Span0 / 1000.0)) / (N / (ChatMs / 1000.0)) : 0.0, Flush / 1000.0,
                    100.0 * BoundMs / Flush, BoundMs / Flush >= 0.7 ? "met" : "missed");
    else
        std::printf("  flush on PeerAppeared: not all %d objects arrived or were acknowledged; target 70%% of the "
                    "signature bound: missed\n",
                    M);
    Ticks.clear();
    for (int I = 0; I < 5; ++I)
        if (A->Ask("obj-tick", "objTick", Reply, 60000))
            Ticks.push_back(Reply.value("ms").toDouble());
    std::sort(Ticks.begin(), Ticks.end());
    if (!Ticks.empty())
        std::printf("  tick afterwards (rows acknowledged): median %.2f ms\n", Ticks[Ticks.size() / 2]);

    for (TStationProcess *S : {A.get(), B.get(), C.get()})
        S->Send("quit");
    for (TStationProcess *S : {A.get(), B.get(), C.get()})
        if (!S->WaitForExit(10000))
            S->Kill();
    return 0;
}
