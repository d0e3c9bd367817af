// The direction-finding solver, run by hand: ComputeDfFix for a typical task (3 stations x 30
// bearings) and the worst case (400 bearings and 600 level groups), in ms per solve, beside the
// time of 14,884 unbounded SolveCost evaluations on the same data (the coarse grid and the three
// zoom-ins at N = 61) measured in the same run; the ratio shows what the early-exit bound and
// the fixed counts make of a solve. Each solve is also given as a share of the 1000 ms that lie
// at least between two solves of one task. Then the preparation of 2,000 and 20,000
// observations (the cuts keep the work bounded; the preparation stays O(n log n)).
//
//   bench_df_solve [--rounds N]
//
// Pure computation: no station, no network, no files.

#include "bench/BenchKit.h"
#include "df/UDfSolver.h"
#include "tests/df/DfScene.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Three stations about 5 km out, 30 bearings each along a short track, noise of 3 degrees.
TDfTestScene TypicalScene(int ASeed)
{
    std::mt19937 Rng(ASeed);
    std::normal_distribution<double> Noise(0, 3);
    TDfTestScene S;
    for (int K = 0; K < 3; ++K) {
        const double A = (120 * K + 15) * M_PI / 180;
        for (int I = 0; I < 30; ++I)
            S.BearingTo(QString("st%1").arg(K), 5000 * std::sin(A) + 30 * I, 5000 * std::cos(A), 0, 0, 3, Noise(Rng));
    }
    return S;
}

// The most the solver takes: four stations' 400 newest bearings and 600 level groups of two
// vehicles driving (6 dB of noise), a few more of each that the cuts leave out.
TDfTestScene WorstScene(int ASeed)
{
    std::mt19937 Rng(ASeed);
    std::normal_distribution<double> Noise(0, 3), LevelNoise(0, 6);
    TDfTestScene S;
    for (int I = 0; I < 440; ++I) {
        const int K = I % 4;
        const double A = (90 * K + 20) * M_PI / 180;
        const double R = 4000 + 10 * (I / 4);
        S.BearingTo(QString("df%1").arg(K), R * std::sin(A), R * std::cos(A), 0, 0, 3, Noise(Rng));
    }
    for (int I = 0; I < 640; ++I) {
        const bool First = I % 2 == 0;
        const double T = (I / 2) * 25.0;  // 25 m apart: a group each
        const double X = First ? -4000 + T : 3000;
        const double Y = First ? -2500 : -4000 + T;
        S.Level(First ? "lv0" : "lv1", X, Y, 30 - 27 * std::log10(std::hypot(X, Y)) + LevelNoise(Rng));
    }
    return S;
}

// 14,884 evaluations without a bound: the coarse grid over the search box and three zoom-ins
// about the best so far, as the search lays them at N = 61.
double UnboundedGrids(const TSolveSetup &ASetup)
{
    const TSolveData &D = ASetup.Data;
    const int N = 61;
    double SpanX = ASetup.MaxX - ASetup.MinX, SpanY = ASetup.MaxY - ASetup.MinY;
    double X0 = ASetup.MinX, Y0 = ASetup.MinY;
    double Best = INFINITY, BestX = X0, BestY = Y0, Sum = 0;
    for (int Level = 0; Level < 4; ++Level) {
        if (Level > 0) {
            SpanX /= 8;
            SpanY /= 8;
            X0 = BestX - SpanX / 2;
            Y0 = BestY - SpanY / 2;
        }
        const double StepX = SpanX / (N - 1), StepY = SpanY / (N - 1);
        for (int I = 0; I < N; ++I)
            for (int J = 0; J < N; ++J) {
                const double X = X0 + J * StepX, Y = Y0 + I * StepY;
                const double C = SolveCost(D, X, Y, 1e300);
                Sum += C;
                if (C < Best) {
                    Best = C;
                    BestX = X;
                    BestY = Y;
                }
            }
    }
    return Sum;
}

void Report(const char *AName, const TDfTestScene &AScene, int ARounds)
{
    const QList<TDfObservation> Obs = AScene.Place();
    TDfFix Fix;
    const TRunTimes Solve = TimeRuns(ARounds, [&] { Fix = ComputeDfFix(Obs, AScene.Params, AScene.NowMs); });
    TSolveSetup Setup;
    QString Why;
    if (!PrepareSolve(Obs, AScene.Params, Setup, Why)) {
        std::printf("%s: not solvable: %s\n", AName, qPrintable(Why));
        return;
    }
    volatile double Sink = 0;
    const TRunTimes Grid = TimeRuns(ARounds, [&] { Sink = Sink + UnboundedGrids(Setup); });
    std::printf("%s: %d bearings, %d level groups, %s, %s (%s)\n", AName, Setup.Data.NB, Setup.Data.NL,
                qPrintable(MethodText(Fix.Method)), Fix.Valid ? "valid" : "refused",
                Fix.Valid ? qPrintable(QString("ellipse %1 x %2 m").arg(Fix.MajorM, 0, 'f', 0).arg(Fix.MinorM, 0, 'f', 0))
                          : qPrintable(Fix.Why));
    std::printf("  ComputeDfFix          %9.2f ms median, %9.2f ms worst of %d\n", Solve.Median, Solve.Worst, ARounds);
    std::printf("  14,884 unbounded cost %9.2f ms median\n", Grid.Median);
    std::printf("  ratio solve/unbounded %9.3f\n", Solve.Median / Grid.Median);
    std::printf("  share of 1000 ms      %8.2f %% (worst %.2f %%)\n", Solve.Median / 10, Solve.Worst / 10);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption Rounds("rounds", "Solves timed per case (median and worst).", "N", "15");
    Parser.addOption(Rounds);
    Parser.process(App);
    const int N = std::max(1, Parser.value(Rounds).toInt());

    Report("typical (3 stations x 30 bearings)", TypicalScene(7), N);
    Report("worst (400 bearings, 600 level groups)", WorstScene(7), std::max(1, N / 3));

    // Preparation alone, 2,000 and 20,000 level values of a moving station with bearings.
    for (const int Count : {2000, 20000}) {
        TDfTestScene S;
        for (int I = 0; I < Count; ++I) {
            const double A = I * 2 * M_PI / Count;
            if (I % 4 == 0)
                S.BearingTo("b", 3000 * std::cos(A), 3000 * std::sin(A), 0, 0, 3);
            else
                S.LevelFrom("a", 3000 * std::cos(A), 3000 * std::sin(A), 0, 0);
        }
        const QList<TDfObservation> Obs = S.Place();
        TSolveSetup Setup;
        QString Why;
        const TRunTimes Prep = TimeRuns(N, [&] { PrepareSolve(Obs, S.Params, Setup, Why); });
        TDfFix Fix;
        const TRunTimes Solve = TimeRuns(std::max(1, N / 3), [&] { Fix = ComputeDfFix(Obs, S.Params, S.NowMs); });
        std::printf("%d observations: prepared in %.2f ms (median), solved in %.2f ms (%d used, %s)\n", Count,
                    Prep.Median, Solve.Median, Fix.ObsUsed, Fix.Valid ? "valid" : qPrintable(Fix.Why));
    }
    return 0;
}
