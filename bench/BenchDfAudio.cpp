// The simulated receiver's audio, run by hand: RenderAudio at 48 kHz over the default scene, as
// seconds of audio per second of CPU and per second of wall-clock time; real time (1.0) is the
// anchor a listening window must stay above. Cases: FM voice on "Target 1 FM", the Morse of
// "Target 3 CW", a USB beat on "Carrier 179.25", AM on "Airband test" and an empty band (noise
// alone), each in 20 ms blocks, the FM voice also in blocks of 128 and 4800 samples (every block
// asks the simulator what is heard); and the block renderer alone, without that question.
//
//   bench_df_audio [--seconds N] [--runs N]
//
// The clock is replaced and steps with the audio, so nothing sleeps; no station is started and
// nothing reaches any network.

#include "bench/BenchKit.h"
#include "df/URxSource.h"
#include "net/UChatTypes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <time.h>
#include <vector>

namespace {

constexpr int Rate = 48000;

double ThreadCpuSeconds()
{
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

struct TCase
{
    const char *Name;
    qint64 ListenHz;
    qint64 BandwidthHz;
    TDfDemod Demod;
    int Block;
    bool WithSimulator;  // false: RenderListen alone, with what the simulator said once
};

struct TResult
{
    double PerCpu = 0;   // seconds of audio per CPU second
    double PerWall = 0;  // seconds of audio per wall-clock second
    double Rms = 0;
};

TResult RunCase(const TCase &ACase, int ASeconds, qint64 &ANow)
{
    TDfSimulator Sim;
    Sim.LoadDefaultScenario(52.0, 5.0);
    TSimRxSource Source(&Sim);
    Source.SetActive(true);
    Source.SetListen(ACase.ListenHz, ACase.BandwidthHz, ACase.Demod);
    const qint64 Start = Sim.ScenarioStartMs() + 95000;  // the late starter is on by then

    TSimSignalKind Kind = skCarrier;
    double OffsetHz = 0;
    bool Keyed = false;
    double Snr = -100;
    if (!ACase.WithSimulator) {
        ANow = Start;
        const TSimVehicle Own = Sim.StateAt(Sim.GetOwn(), Start);
        Snr = Sim.ListenInfo(Own.Lat, Own.Lon, ACase.ListenHz, ACase.BandwidthHz, Start, Kind, OffsetHz, Keyed);
    }

    QVector<float> Buf(ACase.Block);
    const qint64 Blocks = qint64(ASeconds) * Rate / ACase.Block;
    double Sum = 0;
    QElapsedTimer Wall;
    const double Cpu0 = ThreadCpuSeconds();
    Wall.start();
    for (qint64 B = 0; B < Blocks; ++B) {
        ANow = Start + B * ACase.Block * 1000 / Rate;
        if (ACase.WithSimulator)
            Source.RenderAudio(Buf, ACase.Block, Rate);
        else
            Source.RenderListen(Buf.data(), ACase.Block, Rate, ACase.Demod, ACase.BandwidthHz, Snr, Kind, OffsetHz,
                                Keyed);
        Sum += double(Buf[ACase.Block / 2]) * Buf[ACase.Block / 2];
    }
    const double CpuSec = ThreadCpuSeconds() - Cpu0;
    const double WallSec = double(Wall.nsecsElapsed()) / 1e9;
    const double Audio = double(Blocks * ACase.Block) / Rate;
    TResult R;
    R.PerCpu = Audio / std::max(CpuSec, 1e-9);
    R.PerWall = Audio / std::max(WallSec, 1e-9);
    R.Rms = std::sqrt(Sum / double(std::max<qint64>(Blocks, 1)));  // keeps the output alive
    return R;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addOptions({{"seconds", "Seconds of audio per run (default 60).", "n"},
                       {"runs", "Runs of each case (default 3).", "n"}});
    Parser.addHelpOption();
    Parser.process(App);
    const int Seconds = std::max(1, Parser.value("seconds").isEmpty() ? 60 : Parser.value("seconds").toInt());
    const int Runs = std::max(1, Parser.value("runs").isEmpty() ? 3 : Parser.value("runs").toInt());

    qint64 Now = 46023LL * 86400000LL;
    SetUtcNowSource([&Now] { return Now; });

    const TCase Cases[] = {
        {"FM voice, Target 1 FM", 180012500, 12500, ddFM, 960, true},
        {"FM voice, blocks of 128", 180012500, 12500, ddFM, 128, true},
        {"FM voice, blocks of 4800", 180012500, 12500, ddFM, 4800, true},
        {"CW, Target 3 CW 1 kHz low", 179599000, 3000, ddCW, 960, true},
        {"USB beat, Carrier 179.25", 179249000, 3000, ddUSB, 960, true},
        {"AM, Airband test", 136900000, 6000, ddAM, 960, true},
        {"empty band (noise alone)", 200000000, 12500, ddFM, 960, true},
        {"FM voice, block renderer alone", 180012500, 12500, ddFM, 960, false},
        {"empty band, block renderer alone", 200000000, 12500, ddFM, 960, false},
    };
    std::printf("RenderAudio at %d Hz, %d s of audio per run, %d runs; real time = 1.0\n", Rate, Seconds, Runs);
    std::printf("%-34s %12s %12s   %s\n", "case", "audio s/CPU s", "audio s/wall s", "runs (per CPU s)");
    for (const TCase &C : Cases) {
        std::vector<double> Cpu, Wall;
        QString Each;
        for (int R = 0; R < Runs; ++R) {
            const TResult Result = RunCase(C, Seconds, Now);
            Cpu.push_back(Result.PerCpu);
            Wall.push_back(Result.PerWall);
            Each += QString::number(Result.PerCpu, 'f', 0) + " ";
        }
        std::printf("%-34s %12.0f %12.0f   %s\n", C.Name, Median(Cpu), Median(Wall), qPrintable(Each.trimmed()));
    }
    SetUtcNowSource({});
    return 0;
}
