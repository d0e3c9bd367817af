// The transmitter-position solver: scenarios built in a flat frame (FromLocalMetres about the
// mean of the measurements, which is where the solver puts its own frame, so the flat model is
// exact), its refusals, its small rules and the coverage of its 95 % ellipse.

#include "df/UDfSolver.h"
#include "tests/df/DfScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>

namespace {

// Three stations about 5 km from a transmitter at the origin, AEach exact bearings each.
TDfTestScene ThreeStations(int AEach = 1)
{
    TDfTestScene S;
    const double Pos[3][2] = {{-4000, -3000}, {4500, -2000}, {500, 5000}};
    for (int K = 0; K < 3; ++K)
        for (int I = 0; I < AEach; ++I)
            S.BearingTo(QString("st%1").arg(K), Pos[K][0] + 40 * I, Pos[K][1], 0, 0, 3.0);
    return S;
}

} // namespace

TEST(UDfSolverTest, ThreeStationsGiveTheirCrossing)
{
    TDfTestScene S = ThreeStations();
    const TDfFix Fix = S.Solve();
    ASSERT_TRUE(Fix.Valid) << Fix.Why.toStdString();
    EXPECT_LT(S.MissM(Fix, 0, 0), 1.0);
    EXPECT_EQ(Fix.Method, dfmBearings);
    EXPECT_EQ(Fix.ObsUsed, 3);
    EXPECT_EQ(Fix.StationsUsed, 3);
    EXPECT_EQ(Fix.ComputedMs, S.NowMs);
    EXPECT_FALSE(Fix.HasEstLevel);
    EXPECT_EQ(Fix.RmsLevelDb, 0);
    EXPECT_FALSE(Fix.Simulated);
    EXPECT_TRUE(Fix.Why.isEmpty());
    ASSERT_EQ(Fix.GridW, 48);
    ASSERT_EQ(Fix.GridH, 48);
    ASSERT_EQ(Fix.Grid.size(), 48 * 48);
    float Peak = 0;
    for (float P : Fix.Grid) {
        EXPECT_GE(P, 0.0f);
        Peak = std::max(Peak, P);
    }
    EXPECT_EQ(Peak, 1.0f);
    // The area is centred on the fix.
    EXPECT_NEAR((Fix.GridNorth + Fix.GridSouth) / 2, Fix.Lat, 1e-9);
    EXPECT_NEAR((Fix.GridWest + Fix.GridEast) / 2, Fix.Lon, 1e-9);
    EXPECT_GT(Fix.GridNorth, Fix.GridSouth);
    EXPECT_GT(Fix.GridEast, Fix.GridWest);

    // One simulated bearing among real ones marks the fix.
    S.Obs[1].Simulated = true;
    EXPECT_TRUE(S.Solve().Simulated);
}

// The same crossing across the date line and far south: the frame's reference longitude is taken
// about the first observation, so stations on both sides of 180 degrees meet in one frame.
TEST(UDfSolverTest, CrossingAcrossTheDateLine)
{
    for (const auto &[Lat, Lon] : std::vector<std::pair<double, double>>{{-41.3, 179.99}, {-41.3, -179.99}, {70.5, 180}}) {
        TDfTestScene S = ThreeStations(4);
        S.Lat0 = Lat;
        S.Lon0 = Lon;
        const QList<TDfObservation> Obs = S.Place();
        bool East = false, West = false;
        for (const TDfObservation &O : Obs) {
            East = East || O.Lon > 0;
            West = West || O.Lon < 0;
        }
        EXPECT_TRUE(East && West) << Lon;
        const TDfFix Fix = S.Solve();
        ASSERT_TRUE(Fix.Valid) << Fix.Why.toStdString();
        EXPECT_LT(S.MissM(Fix, 0, 0), 1.0) << Lat << " " << Lon;
        EXPECT_LE(std::fabs(Fix.Lon), 180.0);
    }
}

// Each refusal from a case made for it.
TEST(UDfSolverTest, RefusalTexts)
{
    struct TCase
    {
        const char *Name;
        std::function<void(TDfTestScene &)> Make;
        QString Why;  // "!" + a text: any result but that one
    };
    const QString Waiting = "Waiting for bearings from a second position or station";
    const QString Parallel = "The lines of bearing are almost parallel - measure from another position";
    const std::vector<TCase> Cases = {
        {"nothing", [](TDfTestScene &) {}, "No measurements yet"},
        {"only at 89.95 north",
         [](TDfTestScene &S) {
             S.BearingTo("a", 0, 0, 0, 1000, 3);
             S.BearingTo("b", 0, 500, 0, 1000, 3);
             S.Fixed = true;
             S.Obs[0].Lat = S.Obs[1].Lat = 89.95;
         },
         "No measurements yet"},
        {"level of -260 without bearing",
         [](TDfTestScene &S) {
             S.Level("a", 0, 0, -260);
             S.Fixed = true;
         },
         "No measurements yet"},
        {"one station 90 m apart", [](TDfTestScene &S) {
             S.BearingTo("a", 0, 0, 3000, 3000, 3);
             S.BearingTo("a", 90, 0, 3000, 3000, 3);
         }, Waiting},
        {"one station 101 m apart", [](TDfTestScene &S) {
             S.BearingTo("a", 0, 0, 3000, 3000, 3);
             S.BearingTo("a", 101, 0, 3000, 3000, 3);
         }, "!" + Waiting},
        {"two stations 31 m apart", [](TDfTestScene &S) {
             S.BearingTo("a", 0, 0, 100, 60, 3);
             S.BearingTo("b", 31, 0, 100, 60, 3);
         }, "!" + Waiting},
        {"seven level groups",
         [](TDfTestScene &S) {
             for (int I = 0; I < 7; ++I)
                 S.LevelFrom("a", -3000 + 500 * I, -1000, 0, 0);
         },
         "Waiting for more signal strength measurements (7 of 8)"},
        {"eight level groups within 150 m",
         [](TDfTestScene &S) {
             for (int I = 0; I < 8; ++I)
                 S.LevelFrom("a", 21 * I, 0, 0, 3000);
         },
         "Drive on: the measurements need to spread over at least 200 m"},
        {"two parallel bearings: no crossing in the box",
         [](TDfTestScene &S) {
             S.Bearing("a", 0, 0, 0, 3);
             S.Bearing("b", 500, 0, 0, 3);
         },
         "The lines of bearing do not cross inside the search area - measure from another position"},
        {"two stations bearing on each other along one line",
         [](TDfTestScene &S) {
             S.Bearing("a", 0, -5000, 0, 3);
             S.Bearing("b", 0, 5000, 180, 3);
         },
         Parallel},
        {"levels of a transmitter far beyond the measurements",
         [](TDfTestScene &S) {
             for (int I = 0; I < 12; ++I)
                 S.LevelFrom("a", 30 * I, 25 * (I % 3), 60000, 0);
         },
         "The transmitter seems to lie beyond the measurements - drive on towards the stronger signal"},
        {"precise levels along one straight road",
         [](TDfTestScene &S) {
             S.Params.LevelSigmaDb = 1;
             for (int I = 0; I < 41; ++I)
                 S.LevelFrom("a", -5000 + 250 * I, -1000, 0, 0);
         },
         "Two places fit the measurements about equally well - measure from another direction"},
    };
    for (const TCase &C : Cases) {
        TDfTestScene S;
        C.Make(S);
        const TDfFix Fix = S.Solve();
        if (C.Why.startsWith('!')) {
            EXPECT_NE(Fix.Why, C.Why.mid(1)) << C.Name;
            continue;
        }
        EXPECT_EQ(Fix.Why, C.Why) << C.Name;
        EXPECT_FALSE(Fix.Valid) << C.Name;
        EXPECT_EQ(Fix.Method, dfmNone) << C.Name;
        EXPECT_TRUE(Fix.Grid.isEmpty()) << C.Name;
        EXPECT_EQ(Fix.MajorM, 0) << C.Name;
        EXPECT_EQ(Fix.ComputedMs, S.NowMs) << C.Name;
    }
}

// A lone pair of nearly parallel lines: the fix, when given, is stretched along them.
TEST(UDfSolverTest, EllipseFollowsTheWeakDirection)
{
    struct TCase { double Ax, Ay, Bx, By; double Orient; };
    for (const TCase &C : {TCase{-600, -5000, 600, -5000, 0}, TCase{-5000, -600, -5000, 600, 90}}) {
        TDfTestScene S;
        for (int I = 0; I < 5; ++I) {
            S.BearingTo("a", C.Ax, C.Ay, 0, 0, 3);
            S.BearingTo("b", C.Bx, C.By, 0, 0, 3);
        }
        const TDfFix Fix = S.Solve();
        ASSERT_TRUE(Fix.Valid) << Fix.Why.toStdString();
        EXPECT_LT(S.MissM(Fix, 0, 0), 1.0);
        const double Off = std::fabs(AngleDiffDeg(2 * Fix.OrientDeg, 2 * C.Orient)) / 2;
        EXPECT_LT(Off, 0.5) << Fix.OrientDeg;
        EXPECT_GE(Fix.OrientDeg, 0);
        EXPECT_LT(Fix.OrientDeg, 180.0 + 1e-9);
        EXPECT_GT(Fix.MajorM, 3 * Fix.MinorM);
    }
}

// Three stations close around the transmitter with their sharpest bearings: the ellipse keeps its
// 5 m floor and every cell of the probability area underflows, so only the four centre ones show.
TEST(UDfSolverTest, VeryExactFixKeepsItsFloors)
{
    TDfTestScene S;
    for (int I = 0; I < 10; ++I) {
        S.BearingTo("a", 0, -25, 0, 0, 0.5);
        S.BearingTo("b", -25, 0, 0, 0, 0.5);
        S.BearingTo("c", 25, 0, 0, 0, 0.5);
    }
    const TDfFix Fix = S.Solve();
    ASSERT_TRUE(Fix.Valid) << Fix.Why.toStdString();
    EXPECT_LT(S.MissM(Fix, 0, 0), 1.0);
    EXPECT_EQ(Fix.MajorM, 5.0);
    EXPECT_EQ(Fix.MinorM, 5.0);
    ASSERT_EQ(Fix.Grid.size(), 48 * 48);
    for (int I = 0; I < 48; ++I)
        for (int J = 0; J < 48; ++J) {
            const bool Centre = (I == 23 || I == 24) && (J == 23 || J == 24);
            EXPECT_EQ(Fix.Grid[I * 48 + J], Centre ? 1.0f : 0.0f) << I << "," << J;
        }
    // The area is at least 300 m each side of the fix.
    double East = 0, North = 0;
    ToLocalMetres(Fix.Lat, Fix.Lon, Fix.GridNorth, Fix.GridEast, East, North);
    EXPECT_NEAR(North, 300, 0.01);
    EXPECT_NEAR(East, 300, 0.01);
}

// Signal strengths alone, from a path-loss model with n = 2.7, taken along two roads.
TEST(UDfSolverTest, LevelsOnlyFix)
{
    TDfTestScene S;
    const double P1m = 30;  // dBm at 1 m
    for (int I = 0; I < 20; ++I) {
        S.LevelFrom("a", -3000 + 300 * I, -1500, 0, 0, P1m);
        S.LevelFrom("b", 2500, -2000 + 250 * I, 0, 0, P1m);
    }
    const TDfFix Fix = S.Solve();
    ASSERT_TRUE(Fix.Valid) << Fix.Why.toStdString();
    EXPECT_EQ(Fix.Method, dfmLevel);
    EXPECT_LT(S.MissM(Fix, 0, 0), 2.0);
    EXPECT_EQ(Fix.ObsUsed, 40);
    EXPECT_EQ(Fix.StationsUsed, 2);
    EXPECT_TRUE(Fix.HasEstLevel);
    EXPECT_NEAR(Fix.EstLevel1kmDbm, P1m - 81, 0.05);  // the mean 1 m level less 30 n
    EXPECT_LT(Fix.RmsLevelDb, 0.05);
    EXPECT_EQ(Fix.RmsBearingDeg, 0);

    // With bearings as well.
    S.BearingTo("c", -3000, 3000, 0, 0, 3);
    S.BearingTo("c", -2800, 3000, 0, 0, 3);
    const TDfFix Both = S.Solve();
    ASSERT_TRUE(Both.Valid) << Both.Why.toStdString();
    EXPECT_EQ(Both.Method, dfmCombined);
    EXPECT_EQ(Both.ObsUsed, 42);
    EXPECT_EQ(Both.StationsUsed, 3);
    EXPECT_LT(S.MissM(Both, 0, 0), 2.0);
}

// The newest 400 bearings take part: the 401st oldest is left out, and of equal times the one
// that came first in the input.
TEST(UDfSolverTest, FourHundredAndFirstBearingDropsTheOldest)
{
    for (const bool EqualTimes : {false, true}) {
        TDfTestScene S = ThreeStations(133);  // 399 bearings
        for (TDfObservation &O : S.Obs)
            O.TimeMs = EqualTimes ? 5000 : O.TimeMs + 10;
        // A fourth station's one simulated bearing, the oldest (or the first of equal times).
        S.BearingTo("odd", 3000, 3000, 0, 0, 3);
        TDfObservation Odd = S.Obs.takeLast();
        Odd.Simulated = true;
        Odd.TimeMs = EqualTimes ? 5000 : 1;
        S.Obs.prepend(Odd);
        const TDfFix With = S.Solve();
        ASSERT_TRUE(With.Valid) << With.Why.toStdString();
        EXPECT_EQ(With.ObsUsed, 400);
        EXPECT_EQ(With.StationsUsed, 4);
        EXPECT_TRUE(With.Simulated);
        // One more: the odd one drops out.
        S.Obs.append(S.Obs.back());
        const TDfFix Without = S.Solve();
        ASSERT_TRUE(Without.Valid) << Without.Why.toStdString();
        EXPECT_EQ(Without.ObsUsed, 400);
        EXPECT_EQ(Without.StationsUsed, 3) << EqualTimes;
        EXPECT_FALSE(Without.Simulated) << EqualTimes;
    }
}

// Level values: within 20 m of a group's first one they join it; driving away and back opens a
// further group each time; the fix counts groups.
TEST(UDfSolverTest, LevelGroups)
{
    TDfTestScene S;
    S.LevelFrom("a", 0, 0, 3000, 3000);
    S.LevelFrom("a", 10, 0, 3000, 3000);   // joins
    S.LevelFrom("a", 500, 0, 3000, 3000);  // away
    S.LevelFrom("a", 5, 0, 3000, 3000);    // back: a further group
    S.LevelFrom("b", 3, 0, 3000, 3000);    // another station: its own group
    TSolveSetup Setup;
    QString Why;
    EXPECT_FALSE(PrepareSolve(S.Place(), DefaultSolverParams(), Setup, Why));
    EXPECT_EQ(Setup.Data.NL, 4);
    EXPECT_EQ(Why, "Waiting for more signal strength measurements (4 of 8)");
    EXPECT_NEAR(Setup.Data.LX[0] - Setup.Data.LX[1], -495, 1e-6);  // the first group's mean: 5 m
}

// The small rules, each checked where it shows.
TEST(UDfSolverTest, SmallRules)
{
    // Grid size: clamped into 11..201, an even value raised by one.
    for (const auto &[Given, Used] : std::vector<std::pair<int, int>>{{60, 61}, {4, 11}, {500, 201}, {61, 61}}) {
        TDfTestScene S = ThreeStations();
        TDfSolverParams P = DefaultSolverParams();
        P.GridSize = Given;
        TSolveSetup Setup;
        QString Why;
        ASSERT_TRUE(PrepareSolve(S.Place(), P, Setup, Why));
        EXPECT_EQ(Setup.N, Used) << Given;
    }
    // A bearing's standard deviation.
    for (const auto &[Given, Used] : std::vector<std::pair<double, double>>{
             {NAN, 5}, {INFINITY, 5}, {0.1, 0.5}, {200, 90}, {3, 3}}) {
        TDfTestScene S = ThreeStations();
        QList<TDfObservation> Obs = S.Place();
        Obs[0].BearingSigmaDeg = Given;
        TSolveSetup Setup;
        QString Why;
        ASSERT_TRUE(PrepareSolve(Obs, DefaultSolverParams(), Setup, Why));
        EXPECT_DOUBLE_EQ(1.0 / Setup.Data.BInvSig[0], Used) << Given;
    }
    // Settings to parameters: out of range clamped, not-a-number to the default.
    TDfSettings Set = DefaultDfSettings();
    Set.PathLossExp = NAN;
    Set.LevelSigmaDb = 0.1;
    Set.MaxRangeKm = 1e9;
    TDfSolverParams P = SolverParamsFromSettings(Set);
    EXPECT_EQ(P.PathLossExp, 2.7);
    EXPECT_EQ(P.LevelSigmaDb, 0.5);
    EXPECT_EQ(P.MaxRangeM, 300000);
    EXPECT_EQ(P.GridSize, 61);
    EXPECT_EQ(P.MinLevelObs, 8);
    EXPECT_EQ(P.MinLevelSpreadM, 200);
    Set.MaxRangeKm = -INFINITY;
    EXPECT_EQ(SolverParamsFromSettings(Set).MaxRangeM, 30000);

    // Boundaries of what is used: levels -250 and 100, longitude +-180, latitude +-89.9.
    {
        TDfObservation O;
        O.StationGuid = "a";
        O.TimeMs = 1;
        O.HasLevel = true;
        QList<TDfObservation> Obs;
        for (const auto &[Lat, Lon, Lev] : std::vector<std::tuple<double, double, double>>{
                 {89.9, 180, -250}, {-89.9, -180, 100}, {89.91, 0, 0}, {0, 180.01, 0}, {0, 0, 100.5},
                 {0, 0, -250.5}, {NAN, 0, 0}, {0, 0, NAN}}) {
            O.Lat = Lat;
            O.Lon = Lon;
            O.LevelDbm = Lev;
            Obs.append(O);
        }
        TSolveSetup Setup;
        QString Why;
        PrepareSolve(Obs, DefaultSolverParams(), Setup, Why);
        EXPECT_EQ(Setup.Data.NL, 2);
    }

    // A candidate 10 m from a level group is costed as 25 m away.
    TSolveData D;
    D.UseL = true;
    D.NL = 2;
    D.NStations = 1;
    D.LX = {0, 1000};
    D.LY = {0, 0};
    D.LLev = {-40, -70};
    D.LStation = {0, 0};
    D.C5N = 5 * 2.7 / 2.302585092994046;
    D.InvLevelSig = 1.0 / 6;
    D.InvLevelSig2 = 1.0 / 36;
    const double P0 = -40 + 27 * std::log10(25.0), P1 = -70 + 27 * std::log10(990.0);
    const double Mean = (P0 + P1) / 2;
    const double Want = ((P0 - Mean) * (P0 - Mean) + (P1 - Mean) * (P1 - Mean)) / 36;
    EXPECT_NEAR(SolveCost(D, 10, 0, 1e300), Want, 1e-9);

    // Bearing residuals: behind the station 90, at right angles 90, on the station 0.
    TSolveData B;
    B.UseB = true;
    B.NB = 1;
    B.BX = {0};
    B.BY = {0};
    B.BSin = {0};
    B.BCos = {1};  // north
    B.BInvSig = {1.0 / 3};
    B.BStation = {0};
    double Cross = 0;
    EXPECT_DOUBLE_EQ(BearingResidualDeg(B, 0, 0, -100, Cross), 90);
    EXPECT_DOUBLE_EQ(BearingResidualDeg(B, 0, -100, 0, Cross), 90);
    EXPECT_GT(Cross, 0);
    EXPECT_DOUBLE_EQ(BearingResidualDeg(B, 0, 0, 0, Cross), 0);
    EXPECT_NEAR(BearingResidualDeg(B, 0, 100, 100, Cross), 45, 1e-12);
    EXPECT_LT(Cross, 0);
    EXPECT_NEAR(BearingResidualDeg(B, 0, 100, 10, Cross), 90 - std::atan(0.1) * 180 / M_PI, 1e-12);
    // Huber: 4 sigma costs 5 * 4 - 6.25, a bound stops early with a lower bound.
    EXPECT_NEAR(SolveCost(B, std::tan(12 * M_PI / 180) * 1000, 1000, 1e300), 5 * 4 - 6.25, 1e-9);

    // Eigen2x2: major axis from east towards north.
    double L1, L2, Theta;
    Eigen2x2(4, 0, 1, L1, L2, Theta);
    EXPECT_EQ(L1, 4);
    EXPECT_EQ(L2, 1);
    EXPECT_EQ(Theta, 0);
    Eigen2x2(1, 0, 4, L1, L2, Theta);
    EXPECT_NEAR(Theta, M_PI / 2, 1e-12);
    Eigen2x2(2, 0, 2, L1, L2, Theta);
    EXPECT_EQ(Theta, 0);

    // The stable sort by time.
    std::vector<int> Idx = {0, 1, 2, 3, 4, 5, 6};
    SortIndicesByTime(Idx, {5, 3, 5, 1, 3, 9, 1});
    EXPECT_EQ(Idx, (std::vector<int>{3, 6, 1, 4, 0, 2, 5}));
}

// Lag-one correlation of the weighted residuals along each station's track.
TEST(UDfSolverTest, ResidualCorrelation)
{
    TSolveData D;
    D.UseB = true;
    D.NB = 8;
    D.NStations = 2;
    for (int I = 0; I < 8; ++I) {
        D.BX.push_back(-1000);
        D.BY.push_back(0);
        // A constant offset of 3 degrees on every bearing: the residuals are fully correlated.
        D.BSin.push_back(std::sin((90 + 3) * M_PI / 180));
        D.BCos.push_back(std::cos((90 + 3) * M_PI / 180));
        D.BInvSig.push_back(1.0 / 3);
        D.BStation.push_back(I % 2);
    }
    const TResidualStats R = ResidualStats(D, 0, 0);
    EXPECT_DOUBLE_EQ(R.Rho, 0.9);  // clamped
    EXPECT_NEAR(R.BearingSumSq, 8 * 9, 1e-9);
    // Alternating signs along a track: negative, clamped to 0.
    for (int I = 0; I < 8; ++I) {
        const double B = 90 + ((I / 2) % 2 ? 3 : -3);
        D.BSin[I] = std::sin(B * M_PI / 180);
        D.BCos[I] = std::cos(B * M_PI / 180);
    }
    EXPECT_EQ(ResidualStats(D, 0, 0).Rho, 0);
}

// Large inputs stay bounded: 20,000 level values of a moving station and 1,000 bearings solve
// with the newest 600 groups and 400 bearings.
TEST(UDfSolverTest, LargeInputIsCut)
{
    TDfTestScene S;
    for (int I = 0; I < 20000; ++I) {
        const double A = I * 2 * M_PI / 20000;
        S.LevelFrom("a", 3000 * std::cos(A), 3000 * std::sin(A), 0, 0);
    }
    for (int I = 0; I < 1000; ++I)
        S.BearingTo(I % 2 ? "b" : "c", I % 2 ? 4000 : -4000, 100 + I, 0, 0, 3);
    const TDfFix Fix = S.Solve();
    ASSERT_TRUE(Fix.Valid) << Fix.Why.toStdString();
    EXPECT_EQ(Fix.Method, dfmCombined);
    EXPECT_EQ(Fix.ObsUsed, 1000);
    EXPECT_LT(S.MissM(Fix, 0, 0), 5.0);
}

// Three stations about 5 km from the transmitter, ten bearings each with noise of 3 degrees: the
// true position lies inside the 95 % ellipse in 90 to 99.7 % of 300 seeded solves.
TEST(UDfSolverTest, EllipseCoverage)
{
    int Valid = 0, Inside = 0;
    for (int Seed = 1; Seed <= 300; ++Seed) {
        TDfTestScene S = NoisyScene(Seed);
        const TDfFix Fix = S.Solve();
        if (!Fix.Valid)
            continue;
        ++Valid;
        Inside += S.InsideEllipse(Fix, 0, 0) ? 1 : 0;
    }
    EXPECT_GE(Valid, 295);
    const double Share = double(Inside) / std::max(Valid, 1);
    RecordProperty("coverage", QString::number(Share, 'f', 4).toStdString());
    EXPECT_GE(Share, 0.90);
    EXPECT_LE(Share, 0.997);
}

// The public entry starts from an empty fix stamped with the given time.
TEST(UDfSolverTest, ComputeDfFixStartsEmpty)
{
    const TDfFix Fix = ComputeDfFix({}, DefaultSolverParams(), 42);
    EXPECT_FALSE(Fix.Valid);
    EXPECT_EQ(Fix.ComputedMs, 42);
    EXPECT_EQ(Fix.Why, "No measurements yet");
    EXPECT_EQ(Fix.GridW, 0);
}
