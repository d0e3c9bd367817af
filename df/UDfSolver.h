#pragma once
// The transmitter-position solver: one task's observations (bearings, signal strengths or both)
// to a fix with its 95 % error ellipse and a 48 x 48 probability area, or to an invalid fix whose
// Why tells the operator what to do next. A pure function: it keeps no state and touches no
// shared data, so any number of solves may run at once on any thread. Refusals are results,
// never exceptions; ComputeDfFix turns anything thrown inside into "The calculation failed: ".
//
// The work per solve is bounded whatever the input: at most 400 bearings and 600 level groups
// take part, the search lays a fixed number of grids, the probability area at most three passes.
// Preparing the observations is O(n log n).

#include "df/UDfTypes.h"

#include <QList>
#include <QString>

#include <vector>

struct TDfSolverParams
{
    double PathLossExp = 2.7;       // n, 1.5 .. 6
    double LevelSigmaDb = 6.0;      // 0.5 .. 30
    double MaxRangeM = 30000;       // 200 .. 300,000: how far beyond the measurements to search
    int GridSize = 61;              // 11 .. 201, odd
    int MinLevelObs = 8;            // level groups needed before signal strengths are used
    double MinLevelSpreadM = 200;   // 10 .. 100,000: spread of the level groups needed
};

// The 95 % factor of a two-dimensional normal distribution, its square and that of its double.
constexpr double DfK95 = 2.4477;
constexpr double DfK95Sq = 2.4477 * 2.4477;
constexpr double DfTwoK95Sq = 4 * 2.4477 * 2.4477;

// ADefault when AValue is NaN or infinite, otherwise AValue clamped into ALo..AHi.
double ClampOrDefault(double AValue, double ALo, double AHi, double ADefault);
TDfSolverParams DefaultSolverParams();
TDfSolverParams SolverParamsFromSettings(const TDfSettings &ASettings);

// The public entry: the fix of AObs at ANowMs (the UTC ms at which the solve starts). Never
// throws.
TDfFix ComputeDfFix(const QList<TDfObservation> &AObs, const TDfSolverParams &AParams, qint64 ANowMs);
// The solve itself, into an empty AFix; may throw (ComputeDfFix catches).
void SolveFix(const QList<TDfObservation> &AObs, const TDfSolverParams &AParams, TDfFix &AFix);

// The prepared measurements the cost reads, in a flat local frame (x east, y north, metres).
struct TSolveData
{
    bool UseB = false;
    bool UseL = false;
    int NB = 0;
    int NL = 0;
    int NStations = 0;
    std::vector<double> BX, BY, BSin, BCos, BInvSig;
    std::vector<int> BStation;
    std::vector<double> LX, LY, LLev;
    std::vector<int> LStation;
    double C5N = 0;           // 5 n / ln 10: C5N * ln(d^2) = 10 n log10(d)
    double InvLevelSig = 0;
    double InvLevelSig2 = 0;
};

// Signal strengths of one station taken one after another at one place.
struct TLevelGroup
{
    int FirstObs = 0;         // anchors the group
    double SumX = 0;
    double SumY = 0;
    double SumLev = 0;
    int Count = 0;
    qint64 LastMs = 0;
    int Station = 0;
    bool Simulated = false;
};

// Everything the search needs, from the observations: the solve data, the reference point, the
// kept bearings and groups (for the counts of the fix), the method and its texts. PrepareSolve
// gives false with the operator text when neither bearings nor signal strengths can be used.
struct TSolveSetup
{
    TSolveData Data;
    double Lat0 = 0;
    double Lon0 = 0;
    double PathLossExp = 2.7;
    double MaxRangeM = 30000;
    int N = 61;
    double Spread = 0;        // largest distance between two level groups
    std::vector<bool> BSimulated;  // per kept bearing
    std::vector<bool> LSimulated;  // per kept level group
    TDfMethod Method = dfmNone;
    int Used = 0;             // M: bearings and level groups that take part
    int Dof = 1;
    QString Fallback;         // the text when the cost has no proper minimum
    // The search box (widened by the margin).
    double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
};
bool PrepareSolve(const QList<TDfObservation> &AObs, const TDfSolverParams &AParams, TSolveSetup &ASetup,
                  QString &AWhy);

// The angular residual of bearing AI at (AX, AY), degrees; ACross its signed cross-track
// distance. A point behind the station counts 90.
double BearingResidualDeg(const TSolveData &AData, int AI, double AX, double AY, double &ACross);
// The cost at (AX, AY): Huber-weighted bearing residuals plus the scatter of the implied 1 m
// levels. Returns as soon as the sum exceeds ABound (the value is then only a lower bound).
// Allocates nothing.
double SolveCost(const TSolveData &AData, double AX, double AY, double ABound);
// Compass-step refinement: probes four neighbours, moves to the best lower one or halves AStep,
// until AStep < 0.5 or AMaxIterations are done.
void PatternSearch(const TSolveData &AData, double &AX, double &AY, double &ACost, double AStep,
                   int AMaxIterations);
// Stable ascending sort of AIdx by AKeys[AIdx[i]] (bottom-up merge sort).
void SortIndicesByTime(std::vector<int> &AIdx, const std::vector<qint64> &AKeys);

struct TResidualStats
{
    double BearingSumSq = 0;  // degrees^2
    double LevelSumSq = 0;    // dB^2
    double MeanLevel1m = 0;   // dBm
    double Rho = 0;           // lag-one correlation along each station's track, 0 .. 0.9
};
TResidualStats ResidualStats(const TSolveData &AData, double AX, double AY);

// Eigen-decomposition of [[A, B], [B, C]]: AL1 >= AL2 (both at least 0) and ATheta, the major
// axis in radians from east towards north.
void Eigen2x2(double A, double B, double C, double &AL1, double &AL2, double &ATheta);
