// The direction-finding simulator, timed in-process (no station, no network):
// - Spectrum at 65,536 bins with the default scene's 25 emitters, ms per call, beside the same
//   call on a scene without emitters (the noise floor and bin noise alone) measured in the same
//   run, and as a share of the DF centre's 1000 ms measure tick; over the whole 9 kHz..6 GHz
//   range (every emitter in view) and over 150..200 MHz (the targets' band).
//
//   bench_dfsim [--calls N] [--rounds R]
//
// The scene runs on a fixed clock stepping 1000 ms per call, so every run draws the same scene.

#include "bench/BenchKit.h"
#include "df/UDfSimulator.h"
#include "net/UChatTypes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 StartMs = 3976387200000;  // 1 January 2026 00:00 UTC, stamp milliseconds
qint64 GNow = StartMs;

// Median ms per Spectrum call of ACalls calls at the own vehicle's place.
double SpectrumMs(TDfSimulator &ASim, qint64 AStartHz, qint64 AStopHz, int ABins, int ACalls)
{
    QVector<float> Dbm;
    std::vector<double> Ms;
    const TSimVehicle Own = ASim.GetOwn();
    for (int I = 0; I < ACalls; ++I) {
        GNow += 1000;
        const TSimVehicle V = ASim.StateAt(Own, GNow);
        QElapsedTimer Clock;
        Clock.start();
        ASim.Spectrum(V.Lat, V.Lon, AStartHz, AStopHz, ABins, GNow, Dbm);
        Ms.push_back(double(Clock.nsecsElapsed()) / 1e6);
    }
    return Median(Ms);
}

void BenchSpectrum(int ACalls, int ARounds)
{
    SetUtcNowSource([] { return GNow; });
    TDfSimulator Scene;
    Scene.LoadDefaultScenario(52.0, 5.0);
    TDfSimulator Empty;
    Empty.LoadDefaultScenario(52.0, 5.0);
    Empty.SetEmitters({});

    struct TSpan { const char *Name; qint64 Start; qint64 Stop; };
    const TSpan Spans[] = {{"9 kHz..6 GHz", 9000, 6000000000}, {"150..200 MHz", 150000000, 200000000}};
    const int Bins = TDfSimulator::MaxSpectrumBins;
    std::printf("Spectrum, %d bins, median of %d calls per round\n", Bins, ACalls);
    for (const TSpan &S : Spans) {
        for (int R = 1; R <= ARounds; ++R) {
            const double Floor = SpectrumMs(Empty, S.Start, S.Stop, Bins, ACalls);
            const double Full = SpectrumMs(Scene, S.Start, S.Stop, Bins, ACalls);
            std::printf("  %-13s round %d: 25 emitters %7.3f ms, no emitters %7.3f ms, ratio %5.2f, "
                        "%5.2f %% of the 1000 ms measure tick\n",
                        S.Name, R, Full, Floor, Floor > 0 ? Full / Floor : 0.0, Full / 10.0);
        }
    }
    SetUtcNowSource({});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addOptions({{"calls", "Calls per measurement (default 50).", "n"},
                       {"rounds", "Rounds of each measurement (default 3).", "n"}});
    Parser.addHelpOption();
    Parser.process(App);
    const int Calls = std::max(1, Parser.value("calls").isEmpty() ? 50 : Parser.value("calls").toInt());
    const int Rounds = std::max(1, Parser.value("rounds").isEmpty() ? 3 : Parser.value("rounds").toInt());

    BenchSpectrum(Calls, Rounds);

    // ---- RenderAudio at 48 kHz, seconds of audio per second of CPU beside real time: the
    // receiver source's part adds it here.
    return 0;
}
