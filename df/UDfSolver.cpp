/*
 * Finds a transmitter's position from bearings and signal levels by minimising one cost function
 * over the ground. ComputeDfFix wraps SolveFix, which first has PrepareSolve turn the observations
 * into flat arrays in local metres, choose which kinds are usable and set the search box. SolveFix
 * then runs SolveCost over a coarse grid, three finer grids and a pattern search, and derives
 * covariance, probability area and ellipse from the cost around the minimum. Each stage needs the
 * exact best cost of the one before. A stage that cannot give one clear place leaves a reason in
 * Why instead of a fix.
 */
#include "df/UDfSolver.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <exception>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The builtin and the target attribute used below belong to GCC and Clang on x86-64; elsewhere
// ClearUpperVectorState does nothing.
#define KELVOR_DF_ZEROUPPER 1
#endif

namespace {

constexpr double Ln10 = 2.302585092994046;
// These two caps bound the work of one cost evaluation. With the largest grid of 201 by 201, the
// coarse pass alone makes 40,401 evaluations, each over up to 1,000 entries.
constexpr int MaxBearings = 400;
constexpr int MaxLevelGroups = 600;
constexpr int AreaCells = 48;
// Passed to SolveCost as a bound that real costs do not reach, so that the sum runs to its end and
// the result is exact.
constexpr double Unbounded = 1e300;

// Half-size of the probability area for a covariance whose largest eigenvalue is AL1.
double AreaHalfSize(double AL1, double ASpanX, double ASpanY)
{
    // Axis is the 95 % semi-axis, at least 5 m. The half-size is four times that, but not under
    // 300 m and not over half the longer side of the search box: an axis of 200 m gives 800 m, one
    // of 5 m gives 300 m.
    const double Axis = std::max(DfK95 * std::sqrt(AL1), 5.0);
    return std::min(std::max(4.0 * Axis, 300.0), std::max(ASpanX, ASpanY) / 2.0);
}

// A cell of the coarse grid that may be a second solution. Row counts north from MinY and Col east
// from MinX; Cost is the full cost there, not one cut short by a bound.
struct TCandidate
{
    int Row = 0;
    int Col = 0;
    double Cost = 0;
};

// libm's atan and log run as VEX code on CPUs with FMA. When some earlier routine (a vector
// memset, say) left the upper halves of the vector registers in use, every switch between them
// and this file's SSE code stalls: the cost ran ten times slower. Clearing that state at the top
// of each cost evaluation keeps the solve at full speed; it changes no result.
#ifdef KELVOR_DF_ZEROUPPER
__attribute__((target("avx"))) void ZeroUpperAvx()
{
    // The function carries its own AVX target, so the rest of the file can be built without AVX.
    _mm256_zeroupper();
}
#endif

inline void ClearUpperVectorState()
{
#ifdef KELVOR_DF_ZEROUPPER
    // The CPU is asked once and the answer kept. Without this check the instruction would fault on
    // a processor that lacks AVX.
    static const bool HasAvx = __builtin_cpu_supports("avx");
    if (HasAvx)
        ZeroUpperAvx();
#endif
}

// The bearing residual, inlined into the cost.
inline double ResidualDeg(const TSolveData &AData, int AI, double AX, double AY, double &ACross)
{
    const double Dx = AX - AData.BX[AI];
    const double Dy = AY - AData.BY[AI];
    // Splits the offset from the station into a part along the bearing and a part across it. For a
    // bearing of 0 and a point 100 m east and 100 m north, Along is 100 and ACross is -100, a
    // residual of 45 degrees. A negative ACross means the point lies clockwise of the line; the
    // returned angle has no sign.
    const double Along = AData.BSin[AI] * Dx + AData.BCos[AI] * Dy;
    ACross = AData.BSin[AI] * Dy - AData.BCos[AI] * Dx;
    const double Cross = std::fabs(ACross);
    if (Along > 0) {
        // The smaller part is divided by the larger in both branches, so the argument of atan
        // stays within 0 to 1 and a tiny Along cannot make the quotient overflow.
        if (Along >= Cross)
            return std::atan(Cross / Along) * DfRadToDeg;
        return 90.0 - std::atan(Along / Cross) * DfRadToDeg;
    }
    // A point exactly on the station has no direction, so it fits any bearing and costs nothing.
    if (Along == 0 && ACross == 0)
        return 0;
    return 90.0;  // behind the station costs as much as at right angles
}

} // namespace

// NaN and both infinities give the default, not the nearest limit; only finite values are clamped.
double ClampOrDefault(double AValue, double ALo, double AHi, double ADefault)
{
    if (!std::isfinite(AValue))
        return ADefault;
    return std::min(std::max(AValue, ALo), AHi);
}

TDfSolverParams DefaultSolverParams()
{
    return TDfSolverParams();
}

// Takes over three settings and leaves the other parameters at their defaults. The range turns
// from kilometres into metres, so its fallback of 30 km becomes 30,000 m.
TDfSolverParams SolverParamsFromSettings(const TDfSettings &ASettings)
{
    TDfSolverParams P = DefaultSolverParams();
    P.PathLossExp = ClampOrDefault(ASettings.PathLossExp, 1.5, 6, 2.7);
    P.LevelSigmaDb = ClampOrDefault(ASettings.LevelSigmaDb, 0.5, 30, 6);
    P.MaxRangeM = 1000.0 * ClampOrDefault(ASettings.MaxRangeKm, 0.2, 300, 30);
    return P;
}

// Bottom-up merge sort of indices into AKeys. It is stable, so observations with the same time
// keep their input order and the result is repeatable. The keys are looked up by the index value,
// so AKeys must cover every value in AIdx.
void SortIndicesByTime(std::vector<int> &AIdx, const std::vector<qint64> &AKeys)
{
    const size_t Count = AIdx.size();
    if (Count < 2)
        return;
    std::vector<int> Buf(Count);
    std::vector<int> *Src = &AIdx;
    std::vector<int> *Dst = &Buf;
    for (size_t Width = 1; Width < Count; Width *= 2) {
        for (size_t Lo = 0; Lo < Count; Lo += 2 * Width) {
            const size_t Mid = std::min(Lo + Width, Count);
            const size_t Hi = std::min(Lo + 2 * Width, Count);
            size_t I = Lo, J = Mid, K = Lo;
            while (I < Mid && J < Hi) {
                // The left run wins ties: equal keys keep their order.
                if (AKeys[(*Src)[J]] < AKeys[(*Src)[I]])
                    (*Dst)[K++] = (*Src)[J++];
                else
                    (*Dst)[K++] = (*Src)[I++];
            }
            while (I < Mid)
                (*Dst)[K++] = (*Src)[I++];
            while (J < Hi)
                (*Dst)[K++] = (*Src)[J++];
        }
        std::swap(Src, Dst);
    }
    // The two buffers swap roles after each pass, so an odd number of passes ends in Buf. Five
    // entries take widths 1, 2 and 4, three passes, and need this copy.
    if (Src != &AIdx)
        AIdx = *Src;
}

double BearingResidualDeg(const TSolveData &AData, int AI, double AX, double AY, double &ACross)
{
    return ResidualDeg(AData, AI, AX, AY, ACross);
}

// Sum of squared, sigma-weighted residuals at a point. A result not above ABound is the full cost;
// once the sum passes ABound the function may return early with a partial value, which only tells
// that the point is worse than the bound. Callers must not use such a value as a cost.
double SolveCost(const TSolveData &AData, double AX, double AY, double ABound)
{
    ClearUpperVectorState();
    double S = 0;
    if (AData.UseB) {
        for (int I = 0; I < AData.NB; ++I) {
            double Cross;
            const double R = ResidualDeg(AData, I, AX, AY, Cross) * AData.BInvSig[I];
            // Squared up to 2.5 sigma and linear beyond, so one wild bearing cannot dominate. Both
            // pieces give 6.25 with slope 5 at the joint; a residual of 4 sigma costs 13.75
            // instead of 16.
            S += R <= 2.5 ? R * R : 5.0 * R - 6.25;
            if (S > ABound)
                return S;
        }
    }
    if (!AData.UseL || AData.NL <= 0)
        return S;
    // The transmitter's power is unknown, so the levels are judged by their scatter: each is
    // carried back to 1 m with the path loss, and the squared deviations from their mean are the
    // cost. At the true place the values would agree.
    double P0 = 0, S1 = 0, S2 = 0;
    for (int J = 0; J < AData.NL; ++J) {
        const double Dx = AX - AData.LX[J];
        const double Dy = AY - AData.LY[J];
        // The floor also keeps log away from zero when the point falls on a measuring position.
        const double D2 = std::max(Dx * Dx + Dy * Dy, 625.0);  // at least 25 m
        const double P = AData.LLev[J] + AData.C5N * std::log(D2);
        if (J == 0)
            P0 = P;
        // Taking the first value off keeps the sums small, which limits the rounding loss in S2 -
        // S1 * S1 / NL. The shift does not alter the scatter.
        const double V = P - P0;
        S1 += V;
        S2 += V * V;
        if ((J + 1) % 16 == 0) {
            // The squared deviation from the running mean cannot fall as values are added, so a
            // partial scatter above the bound proves that the full one is too. Testing every 16th
            // value saves divisions.
            const double Partial = S + (S2 - S1 * S1 / (J + 1)) * AData.InvLevelSig2;
            if (Partial > ABound)
                return Partial;
        }
    }
    const double V = std::max(S2 - S1 * S1 / AData.NL, 0.0);
    return S + V * AData.InvLevelSig2;
}

// Tries one step east, west, north and south, moves to the best if it is an improvement and
// otherwise halves the step, until the step is under 0.5 m or the iterations run out. ACost must
// hold the exact cost at AX, AY on entry and does so again on return.
void PatternSearch(const TSolveData &AData, double &AX, double &AY, double &ACost, double AStep,
                   int AMaxIterations)
{
    static const int Dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int Iter = 0; Iter < AMaxIterations && AStep >= 0.5; ++Iter) {
        double Best = ACost, BestX = AX, BestY = AY;
        for (const auto &D : Dirs) {
            const double Px = AX + D[0] * AStep;
            const double Py = AY + D[1] * AStep;
            const double C = SolveCost(AData, Px, Py, Best);
            if (C < Best) {
                Best = C;
                BestX = Px;
                BestY = Py;
            }
        }
        if (Best < ACost) {
            AX = BestX;
            AY = BestY;
            ACost = Best;
        } else {
            AStep /= 2;
        }
    }
}

// Eigenvalues and major axis angle of the symmetric matrix A, B, B, C. The angle is in radians,
// counted from the x axis towards y. For 2, 1, 2 the eigenvalues are 3 and 1 and the angle is 45
// degrees. Rounding below zero is cut off so that callers can take square roots.
void Eigen2x2(double A, double B, double C, double &AL1, double &AL2, double &ATheta)
{
    const double M = (A + C) / 2;
    const double H = (A - C) / 2;
    const double R = std::sqrt(H * H + B * B);
    AL1 = std::max(M + R, 0.0);
    AL2 = std::max(M - R, 0.0);
    if (std::fabs(B) < 1e-30 && std::fabs(A - C) < 1e-30)
        ATheta = 0;
    else
        ATheta = 0.5 * std::atan2(2 * B, A - C);
}

// Collects the fit errors at the solution and estimates how strongly successive residuals of one
// station resemble each other. That lag-one correlation needs the entries in time order, as
// PrepareSolve leaves them.
TResidualStats ResidualStats(const TSolveData &AData, double AX, double AY)
{
    TResidualStats R;
    double W = 0, Q = 0;
    int Pairs = 0;
    std::vector<double> Prev(std::max(AData.NStations, 1));
    std::vector<bool> HasPrev(Prev.size());
    auto Chain = [&](int AStation, double AW) {
        W += AW * AW;
        if (AStation >= 0 && AStation < int(Prev.size())) {
            if (HasPrev[AStation]) {
                Q += Prev[AStation] * AW;
                ++Pairs;
            }
            Prev[AStation] = AW;
            HasPrev[AStation] = true;
        }
    };
    int M = 0;
    if (AData.UseB) {
        M += AData.NB;
        for (int I = 0; I < AData.NB; ++I) {
            double Cross;
            const double A = BearingResidualDeg(AData, I, AX, AY, Cross);
            R.BearingSumSq += A * A;
            // Clipped where the cost turns linear, so an outlier does not rule the correlation,
            // and signed by the side of the line: errors on alternating sides must cancel, not add
            // up.
            double Wi = std::min(A * AData.BInvSig[I], 2.5);
            if (Cross < 0)
                Wi = -Wi;
            Chain(AData.BStation[I], Wi);
        }
    }
    if (AData.UseL && AData.NL > 0) {
        M += AData.NL;
        // A station's first level must not be paired with its last bearing.
        std::fill(HasPrev.begin(), HasPrev.end(), false);
        std::vector<double> P(AData.NL);
        double Sum = 0;
        for (int J = 0; J < AData.NL; ++J) {
            const double Dx = AX - AData.LX[J];
            const double Dy = AY - AData.LY[J];
            P[J] = AData.LLev[J] + AData.C5N * std::log(std::max(Dx * Dx + Dy * Dy, 625.0));
            Sum += P[J];
        }
        R.MeanLevel1m = Sum / AData.NL;
        for (int J = 0; J < AData.NL; ++J) {
            const double A = P[J] - R.MeanLevel1m;
            R.LevelSumSq += A * A;
            Chain(AData.LStation[J], A * AData.InvLevelSig);
        }
    }
    double Rho = 0;
    // Fewer than three pairs, or residuals of practically zero, say nothing about correlation, and
    // Rho stays 0.
    if (Pairs >= 3 && W > 1e-12 && M > 0)
        Rho = (Q / Pairs) / (W / M);
    if (!std::isfinite(Rho))
        Rho = 0;
    // Negative correlation is not used to narrow the result, and the ceiling of 0.9 keeps 1 - Rho
    // in SolveFix away from zero.
    R.Rho = std::min(std::max(Rho, 0.0), 0.9);
    return R;
}

// Fills ASetup from the raw observations, or returns false with the reason in AWhy. UseB and UseL
// in the data are set only on success, so after false the setup is not fit for solving.
bool PrepareSolve(const QList<TDfObservation> &AObs, const TDfSolverParams &AParams, TSolveSetup &ASetup,
                  QString &AWhy)
{
    ASetup = TSolveSetup();
    AWhy.clear();
    // Parameters.
    const double N_ = ClampOrDefault(AParams.PathLossExp, 1.5, 6, 2.7);
    const double SigmaL = ClampOrDefault(AParams.LevelSigmaDb, 0.5, 30, 6);
    const double MaxRange = ClampOrDefault(AParams.MaxRangeM, 200, 300000, 30000);
    int N = std::min(std::max(AParams.GridSize, 11), 201);
    // An odd count puts a grid line exactly through the centre, so each zoom includes the best
    // point found so far.
    if (N % 2 == 0)
        ++N;
    const int MinLevelObs = std::min(std::max(AParams.MinLevelObs, 3), 100000);
    const double MinSpread = ClampOrDefault(AParams.MinLevelSpreadM, 10, 100000, 200);
    ASetup.PathLossExp = N_;
    ASetup.MaxRangeM = MaxRange;
    ASetup.N = N;

    // Usable observations: a finite position off the poles, and a bearing or a plausible level.
    const int Count = int(AObs.size());
    std::vector<int> Usable;
    std::vector<bool> GivesB(Count), GivesL(Count);
    Usable.reserve(Count);
    for (int I = 0; I < Count; ++I) {
        const TDfObservation &O = AObs[I];
        if (!std::isfinite(O.Lat) || !std::isfinite(O.Lon) || std::fabs(O.Lat) > 89.9 || std::fabs(O.Lon) > 180)
            continue;
        // Bearing and level are judged apart: an observation with an unusable bearing can still
        // give its level.
        GivesB[I] = O.HasBearing && std::isfinite(O.BearingDeg);
        GivesL[I] = O.HasLevel && std::isfinite(O.LevelDbm) && O.LevelDbm >= -250 && O.LevelDbm <= 100;
        if (GivesB[I] || GivesL[I])
            Usable.push_back(I);
    }
    if (Usable.empty()) {
        AWhy = QStringLiteral("No measurements yet");
        return false;
    }

    // Reference point: mean latitude; mean longitude taken about the first one (date line).
    const double Lon1 = AObs[Usable[0]].Lon;
    double SumLat = 0, SumDLon = 0;
    for (int I : Usable) {
        SumLat += AObs[I].Lat;
        // Differences are averaged because a plain mean of 179.9 and -179.9 would be 0, half the
        // globe away.
        SumDLon += WrapLonDeg(AObs[I].Lon - Lon1);
    }
    const double Lat0 = SumLat / Usable.size();
    const double Lon0 = WrapLonDeg(Lon1 + SumDLon / Usable.size());
    ASetup.Lat0 = Lat0;
    ASetup.Lon0 = Lon0;

    // Local positions and station indices (in order of first occurrence).
    std::vector<double> X(Count), Y(Count);
    std::vector<int> Station(Count, -1);
    std::vector<qint64> TimeKeys(Count);
    QHash<QString, int> StationIndex;
    std::vector<int> BList, LList;
    for (int I : Usable) {
        const TDfObservation &O = AObs[I];
        ToLocalMetres(Lat0, Lon0, O.Lat, O.Lon, X[I], Y[I]);
        auto It = StationIndex.constFind(O.StationGuid);
        if (It == StationIndex.constEnd())
            It = StationIndex.insert(O.StationGuid, int(StationIndex.size()));
        Station[I] = It.value();
        TimeKeys[I] = O.TimeMs;
        if (GivesB[I])
            BList.push_back(I);
        if (GivesL[I])
            LList.push_back(I);
    }
    const int NStations = int(StationIndex.size());
    SortIndicesByTime(BList, TimeKeys);
    SortIndicesByTime(LList, TimeKeys);
    // The list is in time order, so the entries dropped from its front are the oldest.
    if (BList.size() > size_t(MaxBearings))
        BList.erase(BList.begin(), BList.end() - MaxBearings);

    // Level groups: a station's values within 20 m of its current group's first one join it.
    std::vector<TLevelGroup> Groups;
    // One open group per station. Grouping turns many values taken at one spot into a single mean,
    // so a parked station does not outweigh a moving one. Distance is measured from the first
    // value, so a slow drive cannot drag a group along, and returning to an earlier place opens a
    // new group.
    std::vector<int> Current(NStations, -1);
    for (int I : LList) {
        const TDfObservation &O = AObs[I];
        const int St = Station[I];
        int G = Current[St];
        if (G >= 0) {
            const double Dx = X[I] - X[Groups[G].FirstObs];
            const double Dy = Y[I] - Y[Groups[G].FirstObs];
            if (!(std::sqrt(Dx * Dx + Dy * Dy) < 20.0))
                G = -1;
        }
        if (G < 0) {
            TLevelGroup New;
            New.FirstObs = I;
            New.Station = St;
            Groups.push_back(New);
            G = int(Groups.size()) - 1;
            Current[St] = G;
        }
        TLevelGroup &Grp = Groups[G];
        Grp.SumX += X[I];
        Grp.SumY += Y[I];
        Grp.SumLev += O.LevelDbm;
        ++Grp.Count;
        Grp.LastMs = O.TimeMs;
        Grp.Simulated = Grp.Simulated || O.Simulated;
    }
    std::vector<int> GList(Groups.size());
    std::vector<qint64> GKeys(Groups.size());
    for (size_t G = 0; G < Groups.size(); ++G) {
        GList[G] = int(G);
        GKeys[G] = Groups[G].LastMs;
    }
    // Groups were created in order of their first value, but one that stays open long may end
    // after younger ones; sorting by the last value makes the cut below drop those idle longest.
    SortIndicesByTime(GList, GKeys);
    if (GList.size() > size_t(MaxLevelGroups))
        GList.erase(GList.begin(), GList.end() - MaxLevelGroups);

    // The solve data.
    TSolveData &D = ASetup.Data;
    D.NStations = NStations;
    D.NB = int(BList.size());
    D.NL = int(GList.size());
    D.BX.resize(D.NB);
    D.BY.resize(D.NB);
    D.BSin.resize(D.NB);
    D.BCos.resize(D.NB);
    D.BInvSig.resize(D.NB);
    D.BStation.resize(D.NB);
    ASetup.BSimulated.resize(D.NB);
    for (int K = 0; K < D.NB; ++K) {
        const TDfObservation &O = AObs[BList[K]];
        D.BX[K] = X[BList[K]];
        D.BY[K] = Y[BList[K]];
        D.BSin[K] = std::sin(O.BearingDeg * DfDegToRad);
        D.BCos[K] = std::cos(O.BearingDeg * DfDegToRad);
        const double Sigma = std::isfinite(O.BearingSigmaDeg) ? O.BearingSigmaDeg : 5.0;
        D.BInvSig[K] = 1.0 / std::min(std::max(Sigma, 0.5), 90.0);
        D.BStation[K] = Station[BList[K]];
        ASetup.BSimulated[K] = O.Simulated;
    }
    D.LX.resize(D.NL);
    D.LY.resize(D.NL);
    D.LLev.resize(D.NL);
    D.LStation.resize(D.NL);
    ASetup.LSimulated.resize(D.NL);
    for (int K = 0; K < D.NL; ++K) {
        const TLevelGroup &G = Groups[GList[K]];
        D.LX[K] = G.SumX / G.Count;
        D.LY[K] = G.SumY / G.Count;
        D.LLev[K] = G.SumLev / G.Count;
        D.LStation[K] = G.Station;
        ASetup.LSimulated[K] = G.Simulated;
    }
    // The cost takes the natural log of a squared distance, so 10 n log10(d) becomes 5 n / ln 10
    // times ln(d²). With n = 2.7 the factor is about 5.86, and 100 m gives 54 dB.
    D.C5N = 5.0 * N_ / Ln10;
    D.InvLevelSig = 1.0 / SigmaL;
    D.InvLevelSig2 = 1.0 / (SigmaL * SigmaL);

    // Usability: bearings from two places (more than 100 m apart for one station, 30 m for two).
    bool UseB = false;
    for (int I = 0; I < D.NB && !UseB; ++I)
        for (int J = I + 1; J < D.NB; ++J) {
            // One qualifying pair is enough; the break leaves the inner loop and the UseB test
            // ends the outer one.
            const double Dist = std::hypot(D.BX[I] - D.BX[J], D.BY[I] - D.BY[J]);
            if (Dist > (D.BStation[I] == D.BStation[J] ? 100.0 : 30.0)) {
                UseB = true;
                break;
            }
        }
    double Spread = 0;
    for (int I = 0; I < D.NL; ++I)
        for (int J = I + 1; J < D.NL; ++J)
            Spread = std::max(Spread, std::hypot(D.LX[I] - D.LX[J], D.LY[I] - D.LY[J]));
    // The count is of groups, not raw values, so many readings at one spot do not satisfy it.
    const bool UseL = D.NL >= MinLevelObs && Spread >= MinSpread;
    ASetup.Spread = Spread;
    if (!UseB && !UseL) {
        if (D.NB > 0)
            AWhy = QStringLiteral("Waiting for bearings from a second position or station");
        else if (D.NL < MinLevelObs)
            AWhy = QStringLiteral("Waiting for more signal strength measurements (%1 of %2)").arg(D.NL).arg(MinLevelObs);
        else
            AWhy = QStringLiteral("Drive on: the measurements need to spread over at least %1 m")
                       .arg(qint64(std::nearbyint(MinSpread)));
        return false;
    }
    D.UseB = UseB;
    D.UseL = UseL;

    ASetup.Method = UseB && UseL ? dfmCombined : UseB ? dfmBearings : dfmLevel;
    ASetup.Used = (UseB ? D.NB : 0) + (UseL ? D.NL : 0);
    // Bearings alone fit two unknowns, the position; levels add the transmitter's strength as a
    // third. The floor of 1 avoids dividing by zero, as two bearings would leave 0.
    ASetup.Dof = std::max(UseL ? ASetup.Used - 3 : ASetup.Used - 2, 1);
    ASetup.Fallback = ASetup.Method == dfmLevel
                          ? QStringLiteral("Drive on: the signal strengths do not point to one place yet")
                          : QStringLiteral("The lines of bearing are almost parallel - measure from another position");

    // The search box: the measurements widened by the margin.
    double MinX = INFINITY, MaxX = -INFINITY, MinY = INFINITY, MaxY = -INFINITY;
    auto Hold = [&](double AX, double AY) {
        MinX = std::min(MinX, AX);
        MaxX = std::max(MaxX, AX);
        MinY = std::min(MinY, AY);
        MaxY = std::max(MaxY, AY);
    };
    if (UseB)
        for (int I = 0; I < D.NB; ++I)
            Hold(D.BX[I], D.BY[I]);
    if (UseL)
        for (int J = 0; J < D.NL; ++J)
            Hold(D.LX[J], D.LY[J]);
    // A bearing can point to something far off, so it gets the full range. Levels alone tell
    // little far outside the track: a spread of 500 m gives 2,000 m, one of 3,000 m gives 9,000 m.
    // The margin is at least 200 m, so the box has a size even around one point.
    const double Margin = UseB ? MaxRange : std::min(MaxRange, std::max(2000.0, 3.0 * Spread));
    ASetup.MinX = MinX - Margin;
    ASetup.MaxX = MaxX + Margin;
    ASetup.MinY = MinY - Margin;
    ASetup.MaxY = MaxY + Margin;
    return true;
}

// Writes Valid and the results only after every test has passed; on an early return only Why is
// set.
void SolveFix(const QList<TDfObservation> &AObs, const TDfSolverParams &AParams, TDfFix &AFix)
{
    TSolveSetup Setup;
    QString Why;
    if (!PrepareSolve(AObs, AParams, Setup, Why)) {
        AFix.Why = Why;
        return;
    }
    const TSolveData &D = Setup.Data;
    const int N = Setup.N;
    const double Dof = Setup.Dof;
    const double MinX = Setup.MinX, MaxX = Setup.MaxX, MinY = Setup.MinY, MaxY = Setup.MaxY;
    const double SpanX0 = MaxX - MinX, SpanY0 = MaxY - MinY;
    const double StepX = SpanX0 / (N - 1), StepY = SpanY0 / (N - 1);

    // Coarse grid, every cost kept for the ambiguity test.
    std::vector<double> Coarse(size_t(N) * N);
    double Best = INFINITY, BestX = MinX, BestY = MinY;
    int BestRow = 0, BestCol = 0;
    for (int I = 0; I < N; ++I) {
        const double Y = MinY + I * StepY;
        for (int J = 0; J < N; ++J) {
            const double X = MinX + J * StepX;
            // The ambiguity test later accepts costs up to CoarseBest plus the same allowance.
            // Best only falls during the scan, so this bound is never below that limit, and each
            // cell the test can accept holds its full cost. Tightening one without the other would
            // let partial sums pass as costs.
            const double Bound = Best < 1e299 ? Best + std::max(1.0, Best / Dof) * DfTwoK95Sq : Unbounded;
            const double C = SolveCost(D, X, Y, Bound);
            Coarse[size_t(I) * N + J] = C;
            if (C < Best) {
                Best = C;
                BestX = X;
                BestY = Y;
                BestRow = I;
                BestCol = J;
            }
        }
    }
    const double CoarseBest = Best;

    // Three zoom-ins, each an eighth of the last span about the best so far.
    double SpanX = SpanX0, SpanY = SpanY0, ZStepX = StepX, ZStepY = StepY;
    // With a box of 60 km and N = 61 the step goes from 1,000 m to 125, 15.6 and about 2 m. Costs
    // are not kept here, so the best so far serves as the bound.
    for (int Zoom = 0; Zoom < 3; ++Zoom) {
        SpanX /= 8;
        SpanY /= 8;
        ZStepX = SpanX / (N - 1);
        ZStepY = SpanY / (N - 1);
        const double X0 = BestX - SpanX / 2, Y0 = BestY - SpanY / 2;
        for (int I = 0; I < N; ++I) {
            const double Y = Y0 + I * ZStepY;
            for (int J = 0; J < N; ++J) {
                const double X = X0 + J * ZStepX;
                const double C = SolveCost(D, X, Y, Best);
                if (C < Best) {
                    Best = C;
                    BestX = X;
                    BestY = Y;
                }
            }
        }
    }
    PatternSearch(D, BestX, BestY, Best, std::max(ZStepX, ZStepY), 20);

    // A minimum on the border of the search area is no fix.
    if (!(BestX >= MinX + StepX && BestX <= MaxX - StepX && BestY >= MinY + StepY && BestY <= MaxY - StepY)) {
        AFix.Why = D.UseB ? QStringLiteral("The lines of bearing do not cross inside the search area - measure from another position")
                          : QStringLiteral("The transmitter seems to lie beyond the measurements - drive on towards the stronger signal");
        return;
    }

    // Curvature at the best point.
    const double Xs = BestX, Ys = BestY;
    auto F = [&](double AX, double AY) { return SolveCost(D, AX, AY, Unbounded); };
    // At least 1 m, so that the differences do not drown in rounding.
    const double H = std::max(1.0, std::max(ZStepX, ZStepY) / 4);
    const double F0 = F(Xs, Ys);
    const double Hxx = (F(Xs + H, Ys) - 2 * F0 + F(Xs - H, Ys)) / (H * H);
    const double Hyy = (F(Xs, Ys + H) - 2 * F0 + F(Xs, Ys - H)) / (H * H);
    const double Hxy = (F(Xs + H, Ys + H) - F(Xs + H, Ys - H) - F(Xs - H, Ys + H) + F(Xs - H, Ys - H)) / (4 * H * H);
    const double Det = Hxx * Hyy - Hxy * Hxy;
    // Both curvatures and the determinant must be positive for a true minimum. The last test is
    // relative to the squared trace, so it finds a valley with almost no slope along its length
    // whatever the scale of the cost.
    if (!std::isfinite(Hxx) || !std::isfinite(Hyy) || !std::isfinite(Hxy) || !(Hxx > 0) || !(Hyy > 0) || !(Det > 0)
        || !(Det > 1e-12 * (Hxx + Hyy) * (Hxx + Hyy))) {
        AFix.Why = Setup.Fallback;
        return;
    }

    // Covariance, inflated for residuals correlated along a track.
    const TResidualStats Stats = ResidualStats(D, Xs, Ys);
    const double Rho = Stats.Rho;
    // Widens the covariance when the residuals exceed their stated sigmas or follow each other;
    // the floor of 1 stops a lucky fit from narrowing it. A Rho of 0.5 multiplies F0 / Dof by 3,
    // one of 0.9 by 19.
    const double Scale = std::max(1.0, (F0 / Dof) * (1 + Rho) / (1 - Rho));
    // Twice the inverse of the curvature matrix, since the cost is a sum of squares: (x / sigma)²
    // has the second derivative 2 / sigma², and 2 divided by that is sigma² again.
    double Cxx = 2 * Scale * Hyy / Det;
    double Cyy = 2 * Scale * Hxx / Det;
    double Cxy = -2 * Scale * Hxy / Det;

    // Probability area, at most three passes: each pass takes the spread of the last as its
    // covariance when that is clearly wider than the curvature said.
    std::vector<double> Area(AreaCells * AreaCells);
    double A = 0;
    // A cell whose cost exceeds this is exp(-60) below the best: 0 whatever its exact cost.
    const double AreaBound = Best + 120.0 * Scale;
    for (int Pass = 1;; ++Pass) {
        double L1, L2, Theta;
        Eigen2x2(Cxx, Cxy, Cyy, L1, L2, Theta);
        A = AreaHalfSize(L1, SpanX0, SpanY0);
        const double Cell = 2 * A / AreaCells;
        double S0 = 0, Sxx = 0, Sxy = 0, Syy = 0;
        for (int I = 0; I < AreaCells; ++I) {
            // Rows run from north to south and columns from west to east, sampled at cell centres;
            // the grid corners stored in the fix rely on this order.
            const double Dy = A - (I + 0.5) * Cell;
            for (int J = 0; J < AreaCells; ++J) {
                const double Dx = (J + 0.5) * Cell - A;
                const double C = SolveCost(D, Xs + Dx, Ys + Dy, AreaBound);
                double E = -(C - Best) / (2 * Scale);
                // A cell may turn out slightly better than the search result; it then counts as
                // equal to it.
                if (E > 0)
                    E = 0;
                const double P = E < -60 ? 0.0 : std::exp(E);
                Area[size_t(I) * AreaCells + J] = P;
                S0 += P;
                Sxx += P * Dx * Dx;
                Sxy += P * Dx * Dy;
                Syy += P * Dy * Dy;
            }
        }
        if (!(S0 > 0))
            break;
        double Mu1, Mu2, MuTheta;
        Eigen2x2(Sxx / S0, Sxy / S0, Syy / S0, Mu1, Mu2, MuTheta);
        // The factor 1.44 lets the axis be up to 1.2 times longer, and the cell size is added
        // because the grid cannot resolve less.
        if (Mu1 <= 1.44 * (L1 + Cell * Cell))
            break;
        Cxx = Sxx / S0;
        Cxy = Sxy / S0;
        Cyy = Syy / S0;
        // The wider covariance is kept for the ellipse, but the area is drawn again only if it
        // would grow by more than half. A is not changed here, so it still belongs to the grid
        // just computed.
        if (AreaHalfSize(Mu1, SpanX0, SpanY0) <= 1.5 * A || Pass >= 3)
            break;
    }
    double Peak = 0;
    for (double P : Area)
        Peak = std::max(Peak, P);
    if (Peak > 0) {
        for (double &P : Area)
            P /= Peak;
    } else {
        // No cell got any weight, so the minimum is narrower than the grid can show; the four
        // cells around the centre, rows and columns 23 and 24, stand for it.
        const int Mid = AreaCells / 2;
        for (int I = Mid - 1; I <= Mid; ++I)
            for (int J = Mid - 1; J <= Mid; ++J)
                Area[size_t(I) * AreaCells + J] = 1;
    }

    // The 95 % ellipse; one longer than the search box says nothing.
    double L1, L2, Theta;
    Eigen2x2(Cxx, Cxy, Cyy, L1, L2, Theta);
    const double MajorM = std::max(DfK95 * std::sqrt(L1), 5.0);
    const double MinorM = std::max(DfK95 * std::sqrt(L2), 5.0);
    if (MajorM > std::sqrt(SpanX0 * SpanX0 + SpanY0 * SpanY0)) {
        AFix.Why = Setup.Fallback;
        return;
    }

    // Ambiguity: another local minimum of the coarse grid that fits about as well and lies
    // outside the ellipse.
    const double DetC = Cxx * Cyy - Cxy * Cxy;
    if (DetC > 1e-12 * (Cxx + Cyy) * (Cxx + Cyy)) {
        const double T = std::max(1.0, CoarseBest / Dof) * DfTwoK95Sq;
        std::vector<TCandidate> List;
        for (int I = 0; I < N; ++I)
            for (int J = 0; J < N; ++J) {
                if (I == BestRow && J == BestCol)
                    continue;
                const double C = Coarse[size_t(I) * N + J];
                if (!(C <= CoarseBest + T))
                    continue;
                bool Minimum = true;
                for (int Di = -1; Di <= 1 && Minimum; ++Di)
                    for (int Dj = -1; Dj <= 1; ++Dj) {
                        const int Ni = I + Di, Nj = J + Dj;
                        if ((Di == 0 && Dj == 0) || Ni < 0 || Nj < 0 || Ni >= N || Nj >= N)
                            continue;
                        // Only a strictly lower neighbour rules a cell out, so cells of equal cost
                        // on a flat floor all stay candidates.
                        if (Coarse[size_t(Ni) * N + Nj] < C) {
                            Minimum = false;
                            break;
                        }
                    }
                if (!Minimum)
                    continue;
                if (List.size() == 8 && !(C < List.back().Cost))
                    continue;
                // Keeps the list sorted by cost and cut to the eight best, which limits the number
                // of pattern searches below.
                auto Pos = std::upper_bound(List.begin(), List.end(), C,
                                            [](double AC, const TCandidate &AItem) { return AC < AItem.Cost; });
                List.insert(Pos, TCandidate{I, J, C});
                if (List.size() > 8)
                    List.pop_back();
            }
        for (const TCandidate &Cand : List) {
            double Cx = MinX + Cand.Col * StepX, Cy = MinY + Cand.Row * StepY, Cc = Cand.Cost;
            // A coarse cell can miss the bottom of its valley, so each candidate is refined before
            // its cost is compared. One that slides into the main minimum ends with a small Q and
            // is no rival.
            PatternSearch(D, Cx, Cy, Cc, std::max(StepX, StepY), 60);
            const double Dx = Cx - Xs, Dy = Cy - Ys;
            // Squared distance from the solution in units of the covariance; above DfK95Sq the
            // place lies outside the 95 % ellipse.
            const double Q = (Cyy * Dx * Dx - 2 * Cxy * Dx * Dy + Cxx * Dy * Dy) / DetC;
            if (Cc - Best <= Scale * DfK95Sq && Q > DfK95Sq) {
                AFix.Why = QStringLiteral("Two places fit the measurements about equally well - measure from another direction");
                return;
            }
        }
    }

    // The fix.
    AFix.Valid = true;
    AFix.Method = Setup.Method;
    FromLocalMetres(Setup.Lat0, Setup.Lon0, Xs, Ys, AFix.Lat, AFix.Lon);
    AFix.MajorM = MajorM;
    AFix.MinorM = MinorM;
    // Theta runs from east towards north, while the orientation is clockwise from north, hence the
    // swapped arguments: 30 degrees becomes 60, and 0 becomes 90.
    AFix.OrientDeg = NormDeg(std::atan2(std::cos(Theta), std::sin(Theta)) * DfRadToDeg);
    AFix.ObsUsed = Setup.Used;
    std::vector<bool> Seen(std::max(D.NStations, 1));
    int Stations = 0;
    // Bearings and levels share the station indices, so a station that gave both is counted once.
    auto Count = [&](int AStation) {
        if (AStation >= 0 && AStation < int(Seen.size()) && !Seen[AStation]) {
            Seen[AStation] = true;
            ++Stations;
        }
    };
    bool Simulated = false;
    if (D.UseB) {
        for (int I = 0; I < D.NB; ++I) {
            Count(D.BStation[I]);
            Simulated = Simulated || Setup.BSimulated[I];
        }
        AFix.RmsBearingDeg = std::sqrt(Stats.BearingSumSq / D.NB);
    }
    if (D.UseL) {
        for (int J = 0; J < D.NL; ++J) {
            Count(D.LStation[J]);
            Simulated = Simulated || Setup.LSimulated[J];
        }
        AFix.RmsLevelDb = std::sqrt(Stats.LevelSumSq / D.NL);
        AFix.HasEstLevel = true;
        // The mean is the level carried back to 1 m; 1 km lies 10 n log10(1000) = 30 n dB lower,
        // 81 dB for n = 2.7.
        AFix.EstLevel1kmDbm = Stats.MeanLevel1m - 30.0 * Setup.PathLossExp;
    }
    AFix.StationsUsed = Stations;
    AFix.Simulated = Simulated;
    AFix.GridW = AreaCells;
    AFix.GridH = AreaCells;
    AFix.Grid.resize(AreaCells * AreaCells);
    for (int K = 0; K < AreaCells * AreaCells; ++K)
        AFix.Grid[K] = float(Area[K]);
    // The half-size of the last drawn pass, so these corners match the cells in Grid.
    FromLocalMetres(Setup.Lat0, Setup.Lon0, Xs - A, Ys + A, AFix.GridNorth, AFix.GridWest);
    FromLocalMetres(Setup.Lat0, Setup.Lon0, Xs + A, Ys - A, AFix.GridSouth, AFix.GridEast);
}

// Turns an exception from the solver, such as a failed allocation, into a reason the caller can
// show.
TDfFix ComputeDfFix(const QList<TDfObservation> &AObs, const TDfSolverParams &AParams, qint64 ANowMs)
{
    TDfFix Fix;
    Fix.ComputedMs = ANowMs;
    try {
        SolveFix(AObs, AParams, Fix);
    } catch (const std::exception &E) {
        // Starts again from an empty fix, because SolveFix sets Valid before it fills the grid and
        // a half-written result must not pass as a fix. The reset also clears the time, which is
        // why it is set again.
        Fix = TDfFix();
        Fix.ComputedMs = ANowMs;
        Fix.Why = QStringLiteral("The calculation failed: ") + QString::fromUtf8(E.what());
    } catch (...) {
        Fix = TDfFix();
        Fix.ComputedMs = ANowMs;
        Fix.Why = QStringLiteral("The calculation failed: unknown error");
    }
    return Fix;
}
