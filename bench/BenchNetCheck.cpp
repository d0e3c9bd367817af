// The network check's duration, run by hand: station A and up to ten others in lab hosts; A's
// check (all its steps, the connect-back test of every station and one speed test) with 1, 5
// and 10 stations online, three runs each. The anchor, measured in the same run right after
// each check: a bare TCP connect from A's host to each station's data port. Printed: the check's
// time, the anchor, their ratio, and the check's time against the per-station bounds (4 s
// connect, 6 s connect-back) plus the speed test (about 5 s).
//
//   bench_netcheck
//
// Outside a private namespace it re-runs itself under `unshare --net`; the stations run in lab
// hosts of its own.

#include "bench/BenchKit.h"
#include "bench/BenchStations.h"
#include "tests/support/NetNamespace.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MaxOthers = 10;

QString Guid(int AIndex) { return QString("{4E7CBE00-0000-4000-8000-%1}").arg(AIndex + 1, 12, 10, QChar('0')); }

// Station S<AIndex>.
std::unique_ptr<TStationProcess> StartNumbered(TNetLab &ALab, const QTemporaryDir &ATemp, int AIndex)
{
    TStationSetup Setup;
    Setup.Name = QString("S%1").arg(AIndex);
    Setup.Guid = Guid(AIndex);
    return StartStation(ALab, ATemp, AIndex, Setup);
}

// Milliseconds of a plain TCP connect from host 0 to each of the other stations' data ports.
double BareConnects(TNetLab &ALab, int AOthers)
{
    const double Start = NowMs();
    for (int I = 1; I <= AOthers; ++I) {
        const int Fd = ALab.SocketInHost(0, SOCK_STREAM);
        if (Fd < 0)
            return -1;
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_port = htons(51501);
        inet_pton(AF_INET, qPrintable(ALab.HostAddress(I)), &To.sin_addr);
        const int Rc = ::connect(Fd, reinterpret_cast<sockaddr *>(&To), sizeof To);
        ::close(Fd);
        if (Rc != 0)
            return -1;
    }
    return NowMs() - Start;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_netcheck: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QTemporaryDir Temp;
    UsePrivateHome(Temp.filePath("bench-home"));
    TNetLab Lab;
    QString Why;
    if (!Temp.isValid() || !Lab.Create(MaxOthers + 1, Why)) {
        std::fprintf(stderr, "bench_netcheck: the lab could not be built: %s\n", qPrintable(Why));
        return 1;
    }
    std::vector<std::unique_ptr<TStationProcess>> Stations;
    Stations.push_back(StartNumbered(Lab, Temp, 0));
    if (!Stations.back())
        return 1;
    TStationProcess &A = *Stations[0];
    std::printf("stations  run  check ms  connects ms  ratio  bound s (4 s + 6 s each, + 5 s speed)\n");
    for (const int Others : {1, 5, 10}) {
        while (int(Stations.size()) <= Others) {
            Stations.push_back(StartNumbered(Lab, Temp, int(Stations.size())));
            if (!Stations.back())
                return 1;
        }
        // A lists all of them as online.
        if (!A.WaitFor(
                [Others](const QJsonObject &E) {
                    if (!IsNamed(E, "peers"))
                        return false;
                    int Found = 0;
                    for (int I = 1; I <= Others; ++I)
                        Found += TStationProcess::FindPeer(E["peers"].toArray(), Guid(I)).isEmpty() ? 0 : 1;
                    return Found == Others;
                },
                60000)) {
            std::fprintf(stderr, "A never saw %d stations\n", Others);
            return 1;
        }
        for (int Run = 1; Run <= 3; ++Run) {
            const int From = A.EventCount();
            const double Start = NowMs();
            A.Send("netcheck");
            QJsonObject Done;
            if (!A.WaitFor([](const QJsonObject &E) { return IsNamed(E, "netcheckDone"); }, 300000, &Done, From)) {
                std::fprintf(stderr, "the check did not finish\n");
                return 1;
            }
            const double CheckMs = Done["at"].toDouble() - Start;
            int Back = 0;
            QString Speed;
            for (int I = From; I < A.EventCount(); ++I) {
                const QString Text = A.Events()[I]["text"].toString();
                if (IsNamed(A.Events()[I], "netcheck") && Text.contains("and it connected back"))
                    ++Back;
                if (Text.startsWith("NETCHECK [--] Speed to "))
                    Speed = Text.mid(14);
            }
            const double Anchor = BareConnects(Lab, Others);
            std::printf("%8d  %3d  %8.0f  %11.2f  %5.0f  %7d   (%d connected back; %s)\n", Others, Run, CheckMs,
                        Anchor, Anchor > 0 ? CheckMs / Anchor : 0.0, Others * 10 + 5, Back, qPrintable(Speed));
            std::fflush(stdout);
        }
    }
    return 0;
}
