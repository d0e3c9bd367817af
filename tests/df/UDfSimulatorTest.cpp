// The direction-finding simulator on a fixed clock: its scene, keying, measurements, virtual
// stations, own GPS and compass, and its spectrum and listening model.

#include "df/UDfSimulator.h"
#include "net/UChatTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Drives a simulator with a clock the tests own and compares its answers with values worked out
// separately. The propagation, random and bin helpers are checked first with plain numbers; the
// fixture then builds a scene at T0, and tests replace its emitters, ask for chosen times and read
// back states, measurements, fixes or spectra. Since the generators are seeded from the clock,
// some tests run a second generator in step with the simulator's and predict a random result
// exactly, while others compare averages over many draws. Times handed to the simulator are
// absolute stamps, hence T0 plus an offset.
constexpr qint64 T0 = 3976387200000;  // 1 January 2026 00:00 UTC in stamp milliseconds
constexpr double CentreLat = 52.0;
constexpr double CentreLon = 5.0;

// Index of a default emitter by name.
int EmitterIndex(const TDfSimulator &ASim, const QString &AName)
{
    // Gives the first match, or -1 when no emitter bears the name. The index also serves for
    // Textures(), which has one entry per emitter in the same order.
    const QVector<TSimEmitter> List = ASim.GetEmitters();
    for (int I = 0; I < List.size(); ++I)
        if (List[I].Name == AName)
            return I;
    return -1;
}

// The fields not set here keep the defaults of TSimEmitter. Tests that need a keyed, wide or FM
// emitter start from this one and overwrite the fields concerned.
TSimEmitter Carrier(double ALat, double ALon, qint64 AFreqHz, double APowerDbm)
{
    TSimEmitter E;
    E.Name = QStringLiteral("test carrier");
    E.Lat = ALat;
    E.Lon = ALon;
    E.FreqHz = AFreqHz;
    E.BandwidthHz = 1;
    E.Kind = skCarrier;
    E.PowerDbm = APowerDbm;
    E.Enabled = true;
    return E;
}

// Puts the clock of the code under test in the hands of the test. Tests that need a scene call
// NewScene(), and a test may move Now between two calls to the simulator.
class TDfSimulatorTest : public ::testing::Test
{
protected:
    // The clock source reads this member through the captured fixture, so an assignment takes
    // effect at the next reading without installing the source again.
    qint64 Now = T0;

    void SetUp() override { SetUtcNowSource([this] { return Now; }); }
    // The installed function holds a pointer to this fixture, so it has to go before the fixture
    // does; otherwise a later reading of the clock would reach a destroyed object.
    void TearDown() override { SetUtcNowSource({}); }

    // A simulator made and loaded at T0: every generator starts from the same seed.
    std::unique_ptr<TDfSimulator> NewScene()
    {
        // Must come before the constructor and the load, because the seeds are taken from the
        // clock. A test that moved Now earlier still gets the same scene this way.
        Now = T0;
        auto Sim = std::make_unique<TDfSimulator>();
        Sim->LoadDefaultScenario(CentreLat, CentreLon);
        return Sim;
    }

    // Relies on the order of the default profiles: entry 0 gives bearings, entry 1 a level only.
    static TAntennaProfile DfAntenna() { return DefaultAntennaProfiles().at(0); }
    static TAntennaProfile OmniAntenna() { return DefaultAntennaProfiles().at(1); }
};

// Takes the first point as the origin of a local east and north plane and returns the straight
// distance on it.
double MetresBetween(double ALat1, double ALon1, double ALat2, double ALon2)
{
    double E = 0, N = 0;
    ToLocalMetres(ALat1, ALon1, ALat2, ALon2, E, N);
    return std::hypot(E, N);
}

} // namespace

TEST(UDfSimulatorHelpersTest, MorsePatternOfTheSceneIs102Units)
{
    const QVector<bool> P = MorsePattern(QStringLiteral("VVV DE SIM"));
    ASSERT_EQ(P.size(), 102);
    // V = ...- : three dots and a dash, each followed by a unit off, then two more off.
    const QVector<bool> V = {true, false, true, false, true, false, true, true, true, false, false, false};
    EXPECT_EQ(P.mid(0, 12), V);
    EXPECT_EQ(P.mid(12, 12), V);
    // The sum is 35 units on, which leaves 67 off. The keying tests further down count the same 35
    // and 67 over one pass of the pattern.
    EXPECT_EQ(std::count(P.begin(), P.end(), true), 3 * 6 + 5 + 1 + 3 + 2 + 6);  // VVV D E S I M
    EXPECT_EQ(P.mid(82), QVector<bool>(20, false));  // the pause after the text
    EXPECT_EQ(MorsePattern(QStringLiteral("vvv de sim")), P);
    // A character without a code must leave no trace: even one added unit of silence would make
    // the two patterns differ.
    EXPECT_EQ(MorsePattern(QStringLiteral("V#V")), MorsePattern(QStringLiteral("VV")));  // no code
    TDfSimulator Sim;
    // The pattern is there as soon as the simulator is constructed; no scene has been loaded here.
    EXPECT_EQ(Sim.Morse(), P);
}

TEST(UDfSimulatorHelpersTest, PropagationAndNoise)
{
    // Distances below 10 m count as 10 m, so an emitter at the very position of the receiver gives
    // a finite loss instead of the logarithm of zero.
    EXPECT_DOUBLE_EQ(PathLossDb(180e6, 5), PathLossDb(180e6, 10));
    EXPECT_DOUBLE_EQ(PathLossDb(180e6, 0), PathLossDb(180e6, 10));
    // At 1 km the distance term vanishes and the loss is 32.45 + 45.11 = 77.56 dB at 180 MHz. The
    // next check puts the slope at 27 dB per tenfold distance, steeper than the 20 dB of free
    // space.
    EXPECT_NEAR(PathLossDb(180e6, 1000), 32.45 + 20 * std::log10(180.0), 1e-9);
    EXPECT_NEAR(PathLossDb(180e6, 10000) - PathLossDb(180e6, 1000), 27.0, 1e-9);
    EXPECT_DOUBLE_EQ(HfNoiseExcessDb(30e6), 0);
    // The excess is 27 dB per decade below 30 MHz: 27 at 3 MHz and about 39.9 at 1 MHz. At 1 Hz
    // the formula would give some 202 dB, which is why the cap shows there.
    EXPECT_NEAR(HfNoiseExcessDb(3e6), 27.0, 1e-9);
    EXPECT_NEAR(HfNoiseExcessDb(1e6), 27 * std::log10(30.0), 1e-9);
    EXPECT_DOUBLE_EQ(HfNoiseExcessDb(1), 60);  // capped
    // The floor is -166 dBm per Hertz plus the bandwidth in decibels, here -166 + 40.97 = -125.03
    // dBm. A width of zero gives the value for one Hertz, again avoiding the logarithm of zero.
    EXPECT_NEAR(NoiseFloorDbm(180e6, 12500), 10 * std::log10(12500.0) - 166, 1e-9);
    EXPECT_DOUBLE_EQ(NoiseFloorDbm(180e6, 0), -166);
    // Ten to the power -300.1 still fits in a double, so the expected zero comes from a cut-off
    // and not from underflow.
    EXPECT_DOUBLE_EQ(DbmToMilliwatt(-3001), 0);
    EXPECT_DOUBLE_EQ(DbmToMilliwatt(10), 10);
    EXPECT_DOUBLE_EQ(PositiveMod(-1, 5), 4);
    EXPECT_DOUBLE_EQ(PositiveMod(7.5, 5), 2.5);
    // Adding 5 to such a tiny negative number rounds to exactly 5, which lies outside the range
    // from 0 up to but not including 5. The result has to be 0 instead.
    EXPECT_DOUBLE_EQ(PositiveMod(-1e-18, 5), 0);  // would round to 5
}

TEST(UDfSimulatorHelpersTest, GeneratorsSeedAndDraw)
{
    quint64 A = 0, B = 0, C = 0;
    SeedRandom(A, 0x2545F4914F6CDD1DULL, 0);  // mixes to zero: replaced by the constant
    ASSERT_NE(A, 0u);
    SeedRandom(B, 42, 1);
    SeedRandom(C, 42, 2);
    EXPECT_NE(B, C);  // the tag separates generators of one seed
    // Min and Max start at the wrong ends so that the first draw replaces them. With 200,000 draws
    // the standard error is about 0.0022 for the mean and 0.0032 for the mean square, so the
    // tolerances of 0.01 and 0.02 leave ample room, and the fixed seeds make the outcome
    // repeatable.
    double Sum = 0, SumSq = 0, Min = 1, Max = 0;
    const int N = 200000;
    for (int I = 0; I < N; ++I) {
        const double U = RandomUnit(B);
        Min = std::min(Min, U);
        Max = std::max(Max, U);
        const double G = RandomGauss(C);
        Sum += G;
        SumSq += G * G;
    }
    EXPECT_GE(Min, 0.0);
    EXPECT_LT(Max, 1.0);
    EXPECT_NEAR(Sum / N, 0, 0.01);
    EXPECT_NEAR(SumSq / N, 1, 0.02);
    // This variant excludes 0 and admits 1, the reverse of RandomUnit, so the logarithm of a draw
    // is finite.
    quint64 D = 7;
    for (int I = 0; I < 1000; ++I) {
        const double U = RandomUnitOpen(D);
        EXPECT_GT(U, 0.0);
        EXPECT_LE(U, 1.0);
    }
    double V = 5;
    // With zero time the share kept of the old value is exp(0) = 1 and the factor of the new draw
    // is sqrt(1 - 1) = 0, so the value must come back exactly equal.
    GaussMarkovStep(V, 2, 30, 0, D);
    EXPECT_EQ(V, 5);  // no time, no step
}

// Components are conserved: the shares of adjacent bins over the whole component add up to 1,
// and a bin inside a wide box holds bin/width of it.
TEST(UDfSimulatorHelpersTest, ComponentSharesAddUpToOne)
{
    // Width is the flat box of the component, Skirt the scale of its exponential edges and Bin the
    // step of the summation. The cases run from no box at all to a box far wider than its skirt.
    struct TCase { double Width; double Skirt; double Bin; };
    for (const TCase &C : {TCase{0, 1.5, 1}, TCase{0, 2500, 700}, TCase{10000, 600, 250},
                           TCase{5e6 * 0.92, 5e4, 12345}, TCase{1e-4, 1, 0.3}}) {
        // Sixty skirt scales beyond the box, the tail left out is of the order of exp(-60) and
        // cannot show at a tolerance of 1e-6. The smallest skirt here is 1, so the lower limit of
        // 0.5 does not come into play.
        const double Reach = C.Width / 2 + 60 * std::max(C.Skirt, 0.5);
        double Total = 0;
        // The next start is the same sum as the end of the present bin, so neighbouring bins meet
        // without a gap or an overlap.
        for (double A = -Reach; A < Reach; A += C.Bin)
            Total += BinFraction(A, A + C.Bin, C.Width, C.Skirt);
        EXPECT_NEAR(Total, 1.0, 1e-6) << C.Width << " " << C.Skirt;
    }
    // Far from the edges only the box counts: 100 Hz out of 1 MHz is 0.0001 of the power.
    EXPECT_NEAR(BinFraction(-50, 50, 1e6, 100), 100 / 1e6, 1e-12);
    // Bounds of this size must settle at half the mass on either side instead of producing an
    // infinity or a NaN.
    EXPECT_NEAR(LaplaceMass(-1e300, 0, 3), 0.5, 1e-15);
    EXPECT_NEAR(LaplaceMass(0, 1e300, 3), 0.5, 1e-15);
    EXPECT_NEAR(LaplaceMass(-3, 3, 3), 1 - std::exp(-1.0), 1e-15);
    // Left of zero the distribution function is exp(x / 4) / 2, and its integral up to zero is
    // half the scale, thus 2.
    EXPECT_DOUBLE_EQ(LaplaceCdfIntegral(0, 4), 2);
    EXPECT_EQ(ClampBinIndex(-3, 10), 0);
    // A NaN passes no range comparison and converting it to an integer is undefined, so it needs
    // its own way to a valid index; here that is 0.
    EXPECT_EQ(ClampBinIndex(std::nan(""), 10), 0);
    EXPECT_EQ(ClampBinIndex(4.9, 10), 4);
    EXPECT_EQ(ClampBinIndex(1e9, 10), 9);
}

TEST_F(TDfSimulatorTest, DefaultSceneAndItsVehicles)
{
    auto Sim = NewScene();
    const QVector<TSimEmitter> E = Sim->GetEmitters();
    ASSERT_EQ(E.size(), 25);
    EXPECT_EQ(Sim->Textures().size(), 25);
    EXPECT_EQ(Sim->ScenarioStartMs(), T0);
    // Distances within each row's near..far, the targets first.
    const double NearFar[25][2] = {{4, 6}, {7, 10}, {9, 12}, {2, 4}, {30, 45}, {25, 40}, {40, 55},
                                   {15, 25}, {25, 40}, {20, 30}, {35, 45}, {15, 30}, {10, 20},
                                   {25, 40}, {0.3, 1.0}, {1, 3}, {2, 5}, {1.5, 4}, {0.2, 0.6},
                                   {20, 30}, {8, 14}, {3, 6}, {5, 9}, {4, 8}, {2, 4}};
    for (int I = 0; I < 25; ++I) {
        // The first column pair of a row is in kilometres, and the 2 percent allowed on both sides
        // covers small differences between ways of computing distance.
        const double Km = MetresBetween(CentreLat, CentreLon, E[I].Lat, E[I].Lon) / 1000;
        EXPECT_GE(Km, NearFar[I][0] * 0.98) << qPrintable(E[I].Name);
        EXPECT_LE(Km, NearFar[I][1] * 1.02) << qPrintable(E[I].Name);
        EXPECT_TRUE(E[I].Enabled);
        EXPECT_EQ(E[I].Target, I < 3);
    }
    EXPECT_EQ(E[0].Name, "Target 1 FM");
    // LateStarterSilentForNinetySeconds depends on this delay, and MovingFrequencies on the hop
    // count below: ten channels make nine steps across the hop span.
    EXPECT_EQ(E[24].StartAfterSec, 90);
    EXPECT_EQ(E[20].HopCount, 10);
    // Targets 2 and 3 lie 110..150 and 220..260 degrees on from Target 1.
    const double B1 = Sim->TrueBearingTo(CentreLat, CentreLon, 0);
    // Normalising the difference makes the check independent of the random direction of the first
    // target: bearings of 300 and 70 give 130, not -230. One degree is allowed on each side.
    const double D2 = NormDeg(Sim->TrueBearingTo(CentreLat, CentreLon, 1) - B1);
    const double D3 = NormDeg(Sim->TrueBearingTo(CentreLat, CentreLon, 2) - B1);
    EXPECT_GT(D2, 109);
    EXPECT_LT(D2, 151);
    EXPECT_GT(D3, 219);
    EXPECT_LT(D3, 261);

    // The own vehicle: 1500 m north heading east at the start, round in about 848 s, clockwise.
    const TSimVehicle Own = Sim->GetOwn();
    EXPECT_EQ(Own.Guid, "sim-own");
    EXPECT_EQ(Own.Name, "SIM own vehicle");
    double East = 0, North = 0;
    ToLocalMetres(CentreLat, CentreLon, Own.Lat, Own.Lon, East, North);
    EXPECT_NEAR(East, 0, 1e-6);
    EXPECT_NEAR(North, 1500, 1e-6);
    EXPECT_NEAR(Own.HeadingDeg, 90, 1e-9);
    EXPECT_DOUBLE_EQ(Own.CurSpeedKmh, 40);
    // The circumference of 9424.8 m at 11.11 m/s takes 848.23 s.
    const double PeriodMs = 2 * M_PI * 1500 / (40 / 3.6) * 1000;
    EXPECT_NEAR(PeriodMs / 1000, 848.23, 0.01);
    // A quarter of a clockwise lap from the north point ends due east of the centre, heading
    // south. The state follows from the time since the start of the scene, not from steps, so any
    // time can be asked in any order.
    const TSimVehicle Quarter = Sim->StateAt(Own, T0 + qint64(PeriodMs / 4));
    ToLocalMetres(CentreLat, CentreLon, Quarter.Lat, Quarter.Lon, East, North);
    EXPECT_NEAR(East, 1500, 0.1);
    EXPECT_NEAR(North, 0, 0.1);
    EXPECT_NEAR(Quarter.HeadingDeg, 180, 0.01);
    const TSimVehicle Round = Sim->StateAt(Own, T0 + qint64(std::llround(PeriodMs)));
    EXPECT_LT(MetresBetween(Own.Lat, Own.Lon, Round.Lat, Round.Lon), 0.1);
    // A quarter of a lap before the start lies due west; the motion runs on backwards instead of
    // stopping at the start.
    const TSimVehicle Before = Sim->StateAt(Own, T0 - qint64(PeriodMs / 4));  // times before the start
    ToLocalMetres(CentreLat, CentreLon, Before.Lat, Before.Lon, East, North);
    EXPECT_NEAR(East, -1500, 0.1);

    // Two virtual stations standing 6 to 8 km out.
    const QVector<TSimVehicle> V = Sim->GetVirtualStations();
    ASSERT_EQ(V.size(), 2);
    EXPECT_EQ(V[0].Guid, "sim-1");
    EXPECT_EQ(V[0].Name, "SIM Alpha");
    EXPECT_EQ(V[1].Guid, "sim-2");
    EXPECT_EQ(V[1].Name, "SIM Bravo");
    for (const TSimVehicle &S : V) {
        EXPECT_EQ(S.Motion, smStill);
        const double M = MetresBetween(CentreLat, CentreLon, S.Lat, S.Lon);
        EXPECT_GE(M, 5999);
        EXPECT_LE(M, 8001);
    }
    double E1 = 0, N1 = 0, E2 = 0, N2 = 0;
    ToLocalMetres(CentreLat, CentreLon, V[0].Lat, V[0].Lon, E1, N1);
    ToLocalMetres(CentreLat, CentreLon, V[1].Lat, V[1].Lon, E2, N2);
    // With east as the first argument the arctangent gives a bearing clockwise from north. The
    // limits allow one degree around 100 to 150.
    const double Apart = NormDeg((std::atan2(E2, N2) - std::atan2(E1, N1)) * 180 / M_PI);
    EXPECT_GT(Apart, 99);
    EXPECT_LT(Apart, 151);

    // The same clock gives the same scene; another gives another.
    auto Again = NewScene();
    EXPECT_EQ(Again->GetEmitters()[0].Lat, E[0].Lat);
    // One millisecond is enough to change the seed and with it the drawn positions. The
    // constructor and the load both have to see the new time.
    Now = T0 + 1;
    TDfSimulator Other;
    Other.LoadDefaultScenario(CentreLat, CentreLon);
    EXPECT_NE(Other.GetEmitters()[0].Lat, E[0].Lat);
}

TEST_F(TDfSimulatorTest, FigureEightAtEvenSpeed)
{
    auto Sim = NewScene();
    TSimVehicle V;
    V.CentreLat = CentreLat;
    V.CentreLon = CentreLon;
    V.Motion = smFigureEight;
    V.RadiusM = 1000;
    V.SpeedKmh = 36;  // 10 m/s
    // The figure starts at its crossing point, running north-east.
    const TSimVehicle S0 = Sim->StateAt(V, T0);
    EXPECT_NEAR(MetresBetween(CentreLat, CentreLon, S0.Lat, S0.Lon), 0, 1e-6);
    EXPECT_NEAR(S0.HeadingDeg, 45, 1e-6);
    // The 25 starting points are 37 s apart and so fall on different parts of the figure. Wherever
    // they fall, one second has to cover 10 m.
    for (qint64 Ms = 0; Ms < 900000; Ms += 37000) {
        const TSimVehicle A = Sim->StateAt(V, T0 + Ms);
        const TSimVehicle B = Sim->StateAt(V, T0 + Ms + 1000);
        // This is the straight line between two points of a curve, a little shorter than the path
        // itself in the bends, hence the 0.15 m.
        EXPECT_NEAR(MetresBetween(A.Lat, A.Lon, B.Lat, B.Lon), 10, 0.15) << Ms;
        double East = 0, North = 0;
        ToLocalMetres(CentreLat, CentreLon, A.Lat, A.Lon, East, North);
        // The figure is twice as wide as it is high: the radius limits it to the east and west,
        // half the radius to the north and south.
        EXPECT_LE(std::fabs(East), 1000.001);
        EXPECT_LE(std::fabs(North), 500.001);
    }
    // The speed is still set to 36 km/h, yet the reported speed and heading are both zero.
    V.RadiusM = 0.5;  // too small to move
    const TSimVehicle Still = Sim->StateAt(V, T0 + 5000);
    EXPECT_EQ(Still.CurSpeedKmh, 0);
    EXPECT_EQ(Still.HeadingDeg, 0);
}

// The strongest emitter 5.9 dB above the noise gives nothing, 6.0 dB a level and, for a DF
// antenna, a bearing. The measure generator's first gauss is known from the clock.
TEST_F(TDfSimulatorTest, MeasureThresholdAtSixDecibels)
{
    // Tag 2 selects the measurement generator. Each call of the lambda below builds a new scene at
    // T0, so the same first draw applies to all of them.
    quint64 G = 0;
    SeedRandom(G, quint64(T0), 2);
    const double Gauss = RandomGauss(G);
    const qint64 Hz = 180000000, Bw = 1000;
    const double Noise = NoiseFloorDbm(Hz, Bw);
    double EmLat = 0, EmLon = 0;
    FromLocalMetres(CentreLat, CentreLon, 0, 2000, EmLat, EmLon);

    // A scene holding one carrier 2 km north whose level puts the measurement at ASnr.
    auto Measure = [&](double ASnr, const TAntennaProfile &AAntenna, bool &AHasBearing,
                       double &ARel, double &ALevel) {
        auto Sim = NewScene();
        Sim->SetEmitters({Carrier(EmLat, EmLon, Hz, 0)});
        // Reads the received level for 0 dBm transmitted. The second list only changes the power,
        // and the texture survives a replacement, so the level shifts by just that power.
        const double R0 = Sim->ReceivedDbm(0, 0, 0);
        // Solves for the power that puts level plus random part ASnr above the floor. If R0 + 1.5
        // * Gauss were -90 dBm with the floor at -136, an ASnr of 6 would need 6 - 46 = -40 dBm.
        Sim->SetEmitters({Carrier(EmLat, EmLon, Hz, ASnr - (R0 + 1.5 * Gauss - Noise))});
        return Sim->Measure(CentreLat, CentreLon, 30.0, Hz, Bw, AAntenna, T0 + 1000, AHasBearing,
                            ARel, ALevel);
    };
    // Set to values a failed measurement must not leave behind, so the checks below show that the
    // outputs are written even when the call returns false.
    bool HasBearing = true;
    double Rel = 1, Level = 1;
    EXPECT_FALSE(Measure(5.9, DfAntenna(), HasBearing, Rel, Level));
    EXPECT_FALSE(HasBearing);
    EXPECT_EQ(Rel, 0);
    EXPECT_EQ(Level, -200);
    // The tiny surplus keeps rounding in the solved power from dropping the ratio just below the
    // threshold.
    ASSERT_TRUE(Measure(6.0 + 1e-9, DfAntenna(), HasBearing, Rel, Level));
    EXPECT_TRUE(HasBearing);
    // The reported level is the sum of signal and noise in milliwatts: -130 dBm on a floor of -136
    // reads about -129.03 dBm.
    const double Signal = Noise + 6.0;
    EXPECT_NEAR(Level, 10 * std::log10(DbmToMilliwatt(Signal) + DbmToMilliwatt(Noise)), 1e-6);
    // Relative to the antenna's zero on a vehicle heading 30: the emitter at 0 true shows near
    // 330 (sigma 3 x 3 at 6 dB, or a wild bearing).
    EXPECT_LT(std::fabs(AngleDiffDeg(Rel, 330)), 65);
    TAntennaProfile Gain = DfAntenna();
    // The gain lifts signal and noise alike. Were only the signal raised, the sum would grow by
    // less than the full 4.5 dB.
    Gain.GainDbi = 4.5;
    double GainLevel = 0;
    ASSERT_TRUE(Measure(6.0 + 1e-9, Gain, HasBearing, Rel, GainLevel));
    EXPECT_NEAR(GainLevel - Level, 4.5, 1e-9);
    ASSERT_TRUE(Measure(30, OmniAntenna(), HasBearing, Rel, Level));
    EXPECT_FALSE(HasBearing);
}

TEST_F(TDfSimulatorTest, BearingsScatterAsTheSignalAllows)
{
    auto Sim = NewScene();
    double EmLat = 0, EmLon = 0;
    FromLocalMetres(CentreLat, CentreLon, 3000, 0, EmLat, EmLon);  // due east
    Sim->SetEmitters({Carrier(EmLat, EmLon, 180000000, 40)});
    int Wild = 0, Count = 0;
    double SumSq = 0;
    for (int I = 0; I < 4000; ++I) {
        bool HasBearing = false;
        double Rel = 0, Level = 0;
        ASSERT_TRUE(Sim->Measure(CentreLat, CentreLon, 0, 180000000, 1000, DfAntenna(),
                                 T0 + I * 1000, HasBearing, Rel, Level));
        // The vehicle heads north, so the bearing relative to it equals the true bearing of 90
        // degrees.
        const double Err = AngleDiffDeg(Rel, 90);
        // Seventeen degrees is more than five times the sigma of 3, so ordinary scatter stays
        // below it and what exceeds it is counted as a wild bearing.
        if (std::fabs(Err) > 17) {
            ++Wild;
        } else {
            SumSq += Err * Err;
            ++Count;
        }
    }
    // About 160 of the 4000 are expected. The standard error of the share is 0.003, so 0.012 is
    // close to four times that.
    EXPECT_NEAR(Wild / 4000.0, 0.04, 0.012);          // 4 % wild bearings
    EXPECT_NEAR(std::sqrt(SumSq / Count), 3.0, 0.2);  // the antenna's sigma at a strong signal
}

TEST_F(TDfSimulatorTest, EqualLevelsPickTheEarlierEmitter)
{
    auto Sim = NewScene();
    double ALat = 0, ALon = 0, BLat = 0, BLon = 0;
    FromLocalMetres(CentreLat, CentreLon, 2000, 0, ALat, ALon);
    FromLocalMetres(CentreLat, CentreLon, 0, -2500, BLat, BLon);
    QVector<TSimEmitter> List = {Carrier(ALat, ALon, 180000000, 30), Carrier(BLat, BLon, 180000100, 30)};
    // Tune the second one's power until both arrive with exactly the same level.
    for (int I = 0; I < 200; ++I) {
        Sim->SetEmitters(List);
        // Positive when the first emitter arrives stronger. Adding it to the power of the second
        // closes the gap, apart from rounding.
        const double D = Sim->ReceivedDbm(0, 0, 0) - Sim->ReceivedDbm(1, 0, 0);
        if (D == 0)
            break;
        double P = List[1].PowerDbm + D;
        // When the difference is too small to change the power at all, moving to the next
        // representable number in the right direction keeps the search from standing still.
        if (P == List[1].PowerDbm)
            P = std::nextafter(P, D > 0 ? 1e9 : -1e9);
        List[1].PowerDbm = P;
    }
    // Needed when the loop runs out of tries, since the list was then changed after it was last
    // handed over. The assertion that follows demands exact equality, without which the tie would
    // not be tested.
    Sim->SetEmitters(List);
    ASSERT_EQ(Sim->ReceivedDbm(0, 0, 0), Sim->ReceivedDbm(1, 0, 0));
    int Index = -1;
    double Level = 0;
    bool Keyed = false;
    // The band of 1000 Hz around 180,000,050 holds both carriers whole, so neither loses power to
    // the edge and the levels stay equal.
    ASSERT_TRUE(Sim->StrongestInBand(0, 0, 180000050, 1000, T0, true, Index, Level, Keyed));
    EXPECT_EQ(Index, 0);
    EXPECT_TRUE(Keyed);
    // The first emitter stands due east and the second due south, so 90 confirms which one was
    // chosen.
    EXPECT_DOUBLE_EQ(Sim->TrueBearingTo(CentreLat, CentreLon, Index), 90);
    List[1].PowerDbm += 1e-9;  // strictly higher wins
    Sim->SetEmitters(List);
    ASSERT_TRUE(Sim->StrongestInBand(0, 0, 180000050, 1000, T0, true, Index, Level, Keyed));
    EXPECT_EQ(Index, 1);
    // Half of a box in the band counts half its power.
    List = {Carrier(ALat, ALon, 180000000, 30)};
    List[0].BandwidthHz = 10000;
    Sim->SetEmitters(List);
    double Full = 0, Half = 0;
    ASSERT_TRUE(Sim->StrongestInBand(0, 0, 180000000, 20000, T0, false, Index, Full, Keyed));
    // This band runs from 180,000,000 to 180,005,000 and holds the upper half of the box, which
    // costs 3.01 dB.
    ASSERT_TRUE(Sim->StrongestInBand(0, 0, 180002500, 5000, T0, false, Index, Half, Keyed));
    EXPECT_NEAR(Full - Half, 10 * std::log10(2.0), 1e-9);
    // The band starts at 180,005,000, just where the box ends. Touching edges share no power, so
    // nothing is found.
    EXPECT_FALSE(Sim->StrongestInBand(0, 0, 180010000, 10000, T0, false, Index, Half, Keyed));
}

// "Target 3 CW" is measured exactly in the key-down units of "VVV DE SIM", shifted by its
// texture's keying offset.
TEST_F(TDfSimulatorTest, CwTargetOnlyWhileKeyed)
{
    auto Sim = NewScene();
    const int Cw = EmitterIndex(*Sim, QStringLiteral("Target 3 CW"));
    ASSERT_EQ(Cw, 2);
    const qint64 Offset = Sim->Textures()[Cw].KeyOffsetMs;
    const QVector<bool> Morse = Sim->Morse();
    int Down = 0;
    // The step equals one Morse unit, so the 102 samples meet each unit of the pattern once,
    // whatever the keying offset is.
    for (qint64 Ms = 50; Ms < 10200 + 50; Ms += 100) {
        const qint64 At = T0 + 60000 + Ms;
        const TSimVehicle Own = Sim->StateAt(Sim->GetOwn(), At);
        bool HasBearing = false;
        double Rel = 0, Level = 0;
        const bool Got = Sim->Measure(Own.Lat, Own.Lon, Own.HeadingDeg, 179600000, 150,
                                      DfAntenna(), At, HasBearing, Rel, Level);
        // The pattern runs on absolute time plus the offset, not on time since the load, so the
        // same sum gives the unit for any stamp.
        const bool Want = Morse[int(((At + Offset) / 100) % Morse.size())];
        EXPECT_EQ(Got, Want) << Ms;
        bool Keyed = false;
        EXPECT_TRUE(Sim->EmitterActive(Cw, At, Keyed));  // on all the time, keyed by the pattern
        EXPECT_EQ(Keyed, Want);
        Down += Got;
    }
    EXPECT_EQ(Down, 35);
}

TEST_F(TDfSimulatorTest, LateStarterSilentForNinetySeconds)
{
    auto Sim = NewScene();
    const int Late = EmitterIndex(*Sim, QStringLiteral("SIM late starter"));
    ASSERT_GE(Late, 0);
    // The pair 89999 and 90000 pins the boundary: the emitter is on from the very millisecond at
    // which the delay ends.
    for (qint64 Ms : {qint64(0), qint64(1000), qint64(45000), qint64(89999), qint64(90000), qint64(200000)}) {
        const qint64 At = T0 + Ms;
        const TSimVehicle Own = Sim->StateAt(Sim->GetOwn(), At);
        bool HasBearing = false;
        double Rel = 0, Level = 0;
        EXPECT_EQ(Sim->Measure(Own.Lat, Own.Lon, Own.HeadingDeg, 170050000, 12500, DfAntenna(), At,
                               HasBearing, Rel, Level),
                  Ms >= 90000)
            << Ms;
    }
}

TEST_F(TDfSimulatorTest, KeyingCycles)
{
    auto Sim = NewScene();
    struct TCase { double On; double Off; bool AlwaysOn; };
    // An on or off time of zero or less means no cycle, thus on all the time. An on time of 0.4 ms
    // would round to nothing but counts as one millisecond, giving a cycle of 1001 ms.
    const TCase Cases[] = {{0, 0, true}, {0, 5, true}, {5, 0, true}, {-3, 5, true},
                           {2, 3, false}, {0.0004, 1, false}};
    QVector<TSimEmitter> List;
    for (const TCase &C : Cases) {
        TSimEmitter E = Carrier(CentreLat, CentreLon, 180000000, 0);
        E.OnSec = C.On;
        E.OffSec = C.Off;
        List.append(E);
    }
    Sim->SetEmitters(List);
    for (int I = 0; I < List.size(); ++I) {
        int On = 0;
        // Stepping by 7 ms walks through the phases of the 5 s cycle. The 1001 ms cycle is a
        // multiple of 7, so only 143 of its phases are met and the share found is 0 or about
        // 0.007; a tolerance below 0.01 has to allow for that.
        for (qint64 Ms = 0; Ms < 100000; Ms += 7)
        {
            bool Keyed = false;
            const bool Active = Sim->EmitterActive(I, T0 + Ms, Keyed);
            // These emitters are carriers, without a Morse pattern, so being on and being keyed
            // are the same thing.
            EXPECT_EQ(Active, Keyed);
            On += Active;
        }
        // Counts the samples from 0 to below 100,000, rounding up: 14,286.
        const int Steps = (100000 + 6) / 7;
        if (Cases[I].AlwaysOn)
            EXPECT_EQ(On, Steps) << I;
        else
            EXPECT_NEAR(On / double(Steps), I == 4 ? 0.4 : 1 / 1001.0, 0.01) << I;
    }
    // The intermittent voice: on for 4 s at a random place in some 24 s cycles, a quarter of the
    // cycles silent.
    auto Scene = NewScene();
    const int Voice = EmitterIndex(*Scene, QStringLiteral("SIM intermittent voice"));
    int Silent = 0, Cycles = 0;
    const qint64 Offset = Scene->Textures()[Voice].KeyOffsetMs;
    // Cycles begin at multiples of 24 s on the shifted time. Adding one skips the cycle already
    // running at T0, and subtracting the offset below leads back to a real stamp.
    for (qint64 Cycle = (T0 + Offset) / 24000 + 1; Cycles < 400; ++Cycle, ++Cycles) {
        int On = 0;
        for (qint64 Ms = 0; Ms < 24000; Ms += 100) {
            bool Keyed = false;
            On += Scene->EmitterActive(Voice, Cycle * 24000 - Offset + Ms, Keyed);
        }
        if (On == 0)
            ++Silent;
        else
            EXPECT_EQ(On, 40) << Cycle;
    }
    // One hundred silent cycles are expected, and the standard error of the share is about 0.022.
    EXPECT_NEAR(Silent / 400.0, 0.25, 0.07);
}

TEST_F(TDfSimulatorTest, MovingFrequencies)
{
    auto Sim = NewScene();
    const int Sweep = EmitterIndex(*Sim, QStringLiteral("SIM sweeper"));
    const int Hop = EmitterIndex(*Sim, QStringLiteral("SIM hopper"));
    const int Drift = EmitterIndex(*Sim, QStringLiteral("SIM drifting carrier"));
    // The width is the distance swept in a tenth of a second: 58 MHz in 6 s gives about 966,667
    // Hz.
    EXPECT_DOUBLE_EQ(Sim->EmitterWidthHz(Sweep), 58e6 / 6 * 0.1);
    // Lies below any frequency of the sweep, so the first sample is not counted as a wrap.
    double LastSweep = -1;
    int Wraps = 0;
    for (qint64 Ms = 0; Ms <= 60000; Ms += 50) {
        const double F = Sim->EmitterFreqHz(Sweep, T0 + Ms);
        EXPECT_GE(F, 30e6);
        EXPECT_LT(F, 88e6);
        Wraps += F < LastSweep;
        LastSweep = F;
        const double H = Sim->EmitterFreqHz(Hop, T0 + Ms);
        // The lowest channel is at 312.5 - 87.5 = 225 MHz and the ten channels are 175 / 9 = 19.44
        // MHz apart, so a valid frequency gives a whole number from 0 to 9.
        const double Channel = (H - (312.5e6 - 87.5e6)) / (175e6 / 9);
        EXPECT_NEAR(Channel, std::round(Channel), 1e-9);
        EXPECT_GE(Channel, -1e-9);
        EXPECT_LE(Channel, 9 + 1e-9);
        // The drift goes up from 150.1 MHz and folds back before it reaches 60 kHz, so the upper
        // limit itself is excluded.
        const double D = Sim->EmitterFreqHz(Drift, T0 + Ms) - 150.1e6;
        EXPECT_GE(D, 0);
        EXPECT_LT(D, 60000);
    }
    EXPECT_EQ(Wraps, 10);  // a 6 s sweep over a minute
    // A hopper keeps its channel for a dwell.
    const qint64 Offset = Sim->Textures()[Hop].KeyOffsetMs;
    // The start of a dwell, found on the shifted time and converted back. Its first and last
    // millisecond, 149 apart, must share a channel.
    const qint64 Dwell = ((T0 + Offset) / 150 + 3) * 150 - Offset;
    EXPECT_EQ(Sim->EmitterFreqHz(Hop, Dwell), Sim->EmitterFreqHz(Hop, Dwell + 149));
    // An index outside the list gives 0; with 25 emitters, 25 is the first one past the end.
    EXPECT_EQ(Sim->EmitterFreqHz(-1, T0), 0);
    EXPECT_EQ(Sim->EmitterFreqHz(25, T0), 0);
}

TEST_F(TDfSimulatorTest, MoveTargetRefusals)
{
    auto Sim = NewScene();
    const QVector<TSimEmitter> Before = Sim->GetEmitters();
    // Latitude above 90, longitude beyond 180, NaN and infinity are refused, as are the two
    // indexes outside the list. The loop then looks at all the emitters, so a move that hit
    // another one would show too.
    Sim->MoveTarget(0, 91, 5);
    Sim->MoveTarget(0, 52, 180.5);
    Sim->MoveTarget(0, std::nan(""), 5);
    Sim->MoveTarget(0, 52, std::numeric_limits<double>::infinity());
    Sim->MoveTarget(Before.size(), 52.1, 5.1);
    Sim->MoveTarget(-1, 52.1, 5.1);
    const QVector<TSimEmitter> After = Sim->GetEmitters();
    for (int I = 0; I < Before.size(); ++I) {
        EXPECT_EQ(After[I].Lat, Before[I].Lat) << I;
        EXPECT_EQ(After[I].Lon, Before[I].Lon) << I;
    }
    const auto TexBefore = Sim->Textures();
    // The limit of -180 itself is valid, and moving an emitter leaves its texture as it was.
    Sim->MoveTarget(1, 52.1, -180);
    EXPECT_EQ(Sim->GetEmitters()[1].Lat, 52.1);
    EXPECT_EQ(Sim->GetEmitters()[1].Lon, -180);
    EXPECT_EQ(Sim->Textures()[1].ShadowPh, TexBefore[1].ShadowPh);
    // Replacing the list keeps the textures of the emitters that stay.
    QVector<TSimEmitter> Shorter = After.mid(0, 3);
    Sim->SetEmitters(Shorter);
    EXPECT_EQ(Sim->Textures().size(), 3);
    EXPECT_EQ(Sim->Textures()[2].KeyOffsetMs, TexBefore[2].KeyOffsetMs);
    // Shortening the list to three dropped the texture of this emitter, so bringing it back does
    // not restore the old one.
    Shorter.append(After[3]);
    Sim->SetEmitters(Shorter);
    EXPECT_NE(Sim->Textures()[3].KeyOffsetMs, TexBefore[3].KeyOffsetMs);  // drawn anew
}

TEST_F(TDfSimulatorTest, VirtualObservations)
{
    auto Sim = NewScene();
    TDfTask Task;
    Task.Id = QStringLiteral("task-a");
    Task.CentreHz = 180012500;
    Task.BandwidthHz = 12500;
    int Got = 0;
    for (qint64 S = 1; S <= 20; ++S) {
        const QVector<TDfObservation> Obs = Sim->VirtualObservations(Task, T0 + S * 1000);
        for (const TDfObservation &O : Obs) {
            ++Got;
            EXPECT_EQ(O.TaskId, "task-a");
            EXPECT_TRUE(O.StationGuid == "sim-1" || O.StationGuid == "sim-2");
            EXPECT_EQ(O.TimeMs, T0 + S * 1000);
            EXPECT_TRUE(O.HasBearing);
            EXPECT_TRUE(O.HasLevel);
            EXPECT_EQ(O.BearingSigmaDeg, 3);
            EXPECT_EQ(O.Antenna, "Simulated DF station");
            EXPECT_TRUE(O.Simulated);
            EXPECT_EQ(O.SpeedKmh, 0);
            // The same wide limit as in the threshold test, to leave room for wild bearings as
            // well as ordinary scatter.
            EXPECT_LT(std::fabs(AngleDiffDeg(O.BearingDeg, Sim->TrueBearingTo(O.Lat, O.Lon, 0))), 65);
            EXPECT_GT(O.LevelDbm, NoiseFloorDbm(Task.CentreHz, Task.BandwidthHz) + 5.9);
        }
    }
    EXPECT_GT(Got, 20);  // both stations hear Target 1 most of the time
    Sim->SetUseVirtualStations(false);
    EXPECT_FALSE(Sim->UseVirtualStations());
    EXPECT_TRUE(Sim->VirtualObservations(Task, T0 + 1000).isEmpty());
    // Switched on again so that the empty results below have their own causes: first a task
    // without a frequency, then a scene without stations.
    Sim->SetUseVirtualStations(true);
    TDfTask NoFreq = Task;
    NoFreq.CentreHz = 0;
    EXPECT_TRUE(Sim->VirtualObservations(NoFreq, T0 + 1000).isEmpty());
    Sim->SetVirtualStations({});
    EXPECT_TRUE(Sim->VirtualObservations(Task, T0 + 1000).isEmpty());
    // An empty scene measures nothing.
    TDfSimulator Empty;
    bool HasBearing = false;
    double Rel = 0, Level = 0;
    EXPECT_FALSE(Empty.Measure(CentreLat, CentreLon, 0, 180012500, 12500, DfAntenna(), T0,
                               HasBearing, Rel, Level));
    EXPECT_TRUE(Empty.VirtualObservations(Task, T0).isEmpty());
    EXPECT_TRUE(Empty.GetOwn().Guid.isEmpty());
}

// The GPS error is a Gauss-Markov process of 2.2 m and 30 s: the first fix after a scene load,
// and a fix for a time before the previous one, draw it afresh. The expected errors follow from
// the GPS generator, seeded from the clock.
TEST_F(TDfSimulatorTest, OwnGpsErrorsAndFix)
{
    auto Sim = NewScene();
    // A second generator with the seed and tag of the simulator's GPS generator. It has to make
    // the same draws in the same order, or all later expectations are out of step.
    quint64 G = 0;
    SeedRandom(G, quint64(T0), 4);
    double ErrE = 0, ErrN = 0;
    qint64 Count = 0;
    // ADtSec is the time since the previous fix as the caller expects it. The value 1e9 selects
    // the branch in which the error is drawn afresh.
    auto Check = [&](qint64 AAt, double ADtSec) {
        if (ADtSec > 300) {
            ErrE = 2.2 * RandomGauss(G);
            ErrN = 2.2 * RandomGauss(G);
        } else {
            // After one second K is 0.967, and the new part has a sigma of 0.254 * 2.2 = 0.56 m.
            // The two parts together keep the spread at 2.2 m however long the process runs.
            const double K = std::exp(-ADtSec / 30);
            ErrE = K * ErrE + std::sqrt(1 - K * K) * 2.2 * RandomGauss(G);
            ErrN = K * ErrN + std::sqrt(1 - K * K) * 2.2 * RandomGauss(G);
        }
        // This part of 0.4 m belongs to the single fix. It is not carried into ErrE or ErrN, so it
        // does not affect the next one.
        const double WantE = ErrE + 0.4 * RandomGauss(G);
        const double WantN = ErrN + 0.4 * RandomGauss(G);
        // The results are not needed here, but the simulator uses these draws, and skipping one
        // would shift the position errors of the next fix.
        for (int I = 0; I < 3; ++I)  // speed, altitude, course
            RandomGauss(G);
        RandomUnit(G);  // satellites
        RandomUnit(G);  // HDOP
        const TGpsFix Fix = Sim->OwnGpsFix(AAt);
        ++Count;
        const TSimVehicle S = Sim->StateAt(Sim->GetOwn(), AAt);
        double E = 0, N = 0;
        ToLocalMetres(S.Lat, S.Lon, Fix.Lat, Fix.Lon, E, N);
        EXPECT_NEAR(E, WantE, 1e-5) << AAt - T0;
        EXPECT_NEAR(N, WantN, 1e-5) << AAt - T0;
        EXPECT_TRUE(Fix.HasFix);
        EXPECT_EQ(Fix.Quality, gfqSimulation);
        EXPECT_TRUE(Fix.HasSpeed);
        EXPECT_NEAR(Fix.SpeedKmh, 40, 2);
        EXPECT_TRUE(Fix.HasAltitude);
        EXPECT_GE(Fix.Satellites, 9);
        EXPECT_LE(Fix.Satellites, 12);
        EXPECT_GE(Fix.HDOP, 0.8);
        EXPECT_LT(Fix.HDOP, 1.1);
        // Stamps count milliseconds from 30 December 1899 in UTC; T0 is 46,023 days of 86,400,000
        // ms.
        EXPECT_EQ(Fix.FixTimeUTC, QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC).addMSecs(AAt));
        EXPECT_EQ(Fix.FixTimeUTC.timeSpec(), Qt::UTC);
        // Two sentences per fix, counted over the life of the simulator: the load halfway does not
        // reset the number, and neither is Count reset.
        EXPECT_EQ(Fix.SentencesSeen, 2 * Count);
        EXPECT_TRUE(Fix.HasCourse);
        EXPECT_LT(std::fabs(AngleDiffDeg(Fix.CourseDeg, S.HeadingDeg)), 10);
        EXPECT_TRUE(Fix.HasMagVar);
        EXPECT_EQ(Fix.MagVarDeg, Sim->SimDeclinationDeg());
    };
    Check(T0 + 1000, 1e9);   // the first fix
    Check(T0 + 2000, 1);
    Check(T0 + 7000, 5);
    Check(T0 + 1500, 1e9);   // earlier than the previous one
    Check(T0 + 2500, 1);
    Sim->SetSimDeclinationDeg(-3.5);
    Now = T0 + 10000;
    // The second generator is not seeded again here although the clock has moved, so the checks
    // after the load also show that the simulator's GPS generator runs on. Only the error itself
    // is drawn anew.
    Sim->LoadDefaultScenario(CentreLat, CentreLon);  // the scene's clock restarts
    EXPECT_EQ(Sim->SimDeclinationDeg(), -3.5);
    Check(T0 + 11000, 1e9);  // a fresh error after the load
    Check(T0 + 12000, 1);
    // This fix takes draws that the second generator does not follow, so no further Check can come
    // after it.
    EXPECT_EQ(Sim->OwnGpsFix(T0 + 13000).MagVarDeg, -3.5);

    // A vehicle standing still reports a small speed and no course.
    TSimVehicle Parked = Sim->GetOwn();
    // Works on a copy: the speed changes in the simulator only when the vehicle is handed back.
    Parked.SpeedKmh = 0;
    Sim->SetOwn(Parked);
    const TGpsFix Still = Sim->OwnGpsFix(T0 + 14000);
    EXPECT_LT(Still.SpeedKmh, 3);
    EXPECT_FALSE(Still.HasCourse);
    EXPECT_EQ(Still.CourseDeg, 0);
}

TEST_F(TDfSimulatorTest, CompassTrueAndMagnetic)
{
    auto A = NewScene();
    // A reading draws new errors, so asking one simulator twice would compare different draws. Two
    // scenes with equal seeds, read in step, differ by the declination alone.
    auto B = NewScene();
    A->SetSimDeclinationDeg(2.0);
    B->SetSimDeclinationDeg(2.0);
    double SumSq = 0;
    for (qint64 S = 1; S <= 400; ++S) {
        const qint64 At = T0 + S * 1000;
        const double True = A->OwnCompassDeg(At, false);
        const double Magnetic = B->OwnCompassDeg(At, true);
        EXPECT_NEAR(AngleDiffDeg(True, Magnetic), 2.0, 1e-9);
        const double Err = AngleDiffDeg(True, A->StateAt(A->GetOwn(), At).HeadingDeg);
        SumSq += Err * Err;
    }
    // Independent errors of 1.8 and 0.8 degrees add as squares to about 1.97.
    EXPECT_NEAR(std::sqrt(SumSq / 400), std::hypot(1.8, 0.8), 0.6);
}

// ---- Spectrum and listening

namespace {

// Averages power in milliwatts over the bins from AFrom up to but not including ATo. Averaging the
// decibels would give a lower figure for noise, since the logarithm weighs down the peaks.
double MeanLinear(const QVector<float> &ADbm, int AFrom, int ATo)
{
    double Sum = 0;
    for (int I = AFrom; I < ATo; ++I)
        Sum += std::pow(10.0, ADbm[I] / 10.0);
    return Sum / (ATo - AFrom);
}

} // namespace

TEST_F(TDfSimulatorTest, SpectrumFloorFarFromEveryEmitter)
{
    auto Sim = NewScene();
    const TSimVehicle Own = Sim->StateAt(Sim->GetOwn(), T0 + 5000);
    QVector<float> Dbm;
    Sim->Spectrum(Own.Lat, Own.Lon, 3500000000, 3600000000, 65536, T0 + 5000, Dbm);
    ASSERT_EQ(Dbm.size(), 65536);
    const double Bin = 100e6 / 65536;
    // A bin is 1525.9 Hz wide, so its mean noise is -166 + 31.8 = -134.2 dBm.
    const double Floor = DbmToMilliwatt(-166) * Bin;
    EXPECT_NEAR(MeanLinear(Dbm, 0, Dbm.size()) / Floor, 1.0, 0.02);
    // The mean of two exponential draws: 1 - 3/e^2 of the bins below the mean.
    const int Below = std::count_if(Dbm.begin(), Dbm.end(),
                                    [&](float V) { return std::pow(10.0, V / 10.0) < Floor; });
    // The expected share is 0.594. A single exponential draw would give 0.632, and the tolerance
    // of 0.01 is narrow enough to tell the two apart.
    EXPECT_NEAR(Below / 65536.0, 1 - 3 * std::exp(-2.0), 0.01);
    // An unloaded scene is pure noise too.
    TDfSimulator Empty;
    Empty.Spectrum(CentreLat, CentreLon, 180000000, 181000000, 4096, T0, Dbm);
    EXPECT_NEAR(MeanLinear(Dbm, 0, 4096) / (DbmToMilliwatt(-166) * 1e6 / 4096), 1.0, 0.06);

    // Below 30 MHz the HF excess lifts it, bin by bin.
    Sim->Spectrum(Own.Lat, Own.Lon, 100000, 30000000, 16384, T0 + 5000, Dbm);
    const double HfBin = 29.9e6 / 16384;
    // Stretches near 0.1 to 1 MHz, 7.4 to 14.7 MHz and 27.5 to 30 MHz. The expected power is
    // summed at bin centres, as the excess changes quickly at the low end and is capped at 60 dB
    // in its first bins.
    for (auto [From, To] : {std::pair{0, 512}, std::pair{4000, 8000}, std::pair{15000, 16384}}) {
        double Want = 0;
        for (int I = From; I < To; ++I)
            Want += DbmToMilliwatt(-166) * HfBin * DbmToMilliwatt(HfNoiseExcessDb(100000 + (I + 0.5) * HfBin));
        EXPECT_NEAR(MeanLinear(Dbm, From, To) / (Want / (To - From)), 1.0, 0.1) << From;
    }
    EXPECT_GT(MeanLinear(Dbm, 0, 512), 100 * MeanLinear(Dbm, 15000, 16384));
}

TEST_F(TDfSimulatorTest, SpectrumBinsAndSpan)
{
    auto Sim = NewScene();
    // Starts with a size that matches none of the requests, so the size seen afterwards is the one
    // the call has set.
    QVector<float> Dbm(7, 0);
    // The number of bins is held between 2 and 65,536, whatever is asked for.
    Sim->Spectrum(CentreLat, CentreLon, 3500000000, 3600000000, 1, T0, Dbm);
    EXPECT_EQ(Dbm.size(), 2);
    Sim->Spectrum(CentreLat, CentreLon, 3500000000, 3600000000, 1000000, T0, Dbm);
    EXPECT_EQ(Dbm.size(), 65536);
    // A start at or above the stop: one Hertz per bin.
    Sim->Spectrum(CentreLat, CentreLon, 3600000000, 3500000000, 20000, T0, Dbm);
    ASSERT_EQ(Dbm.size(), 20000);
    EXPECT_NEAR(MeanLinear(Dbm, 0, 20000) / DbmToMilliwatt(-166), 1.0, 0.05);
    // A noise draw of zero would give minus infinity in decibels, which must not reach the caller.
    for (float V : Dbm)
        EXPECT_TRUE(std::isfinite(V));
}

// A carrier's power lands in its bins: the bins around it hold it within its 0.7 dB spread and
// the per-bin scatter, the floor elsewhere.
TEST_F(TDfSimulatorTest, SpectrumHoldsTheSignalPower)
{
    auto Sim = NewScene();
    double EmLat = 0, EmLon = 0;
    FromLocalMetres(CentreLat, CentreLon, 0, 3000, EmLat, EmLon);
    QVector<TSimEmitter> List = {Carrier(EmLat, EmLon, 180000000, 20)};
    TSimEmitter Fm = Carrier(EmLat, EmLon, 180500000, 20);
    Fm.Kind = skFM;
    Fm.BandwidthHz = 12500;
    List.append(Fm);
    Sim->SetEmitters(List);
    QVector<float> Dbm;
    const double Bin = 1e6 / 8192;
    for (int Run = 0; Run < 5; ++Run) {
        Sim->Spectrum(CentreLat, CentreLon, 179750000, 180750000, 8192, T0 + Run * 1000, Dbm);
        double Carrier = 0, FmSum = 0;
        for (int I = 0; I < Dbm.size(); ++I) {
            const double F = 179750000 + (I + 0.5) * Bin;
            // The mean floor is taken off so that the sum holds the signal alone. Single bins may
            // turn negative; over the window that evens out.
            const double P = std::pow(10.0, Dbm[I] / 10.0) - DbmToMilliwatt(-166) * Bin;
            if (std::fabs(F - 180000000) < 3000)
                Carrier += P;
            else if (std::fabs(F - 180500000) < 40000)
                FmSum += P;
        }
        // FadeDb takes no time, so it is read right after the spectrum it belongs to and before
        // the next run moves on.
        const double Fade0 = Sim->FadeDb(0, 0, 0), Fade1 = Sim->FadeDb(1, 0, 0);
        EXPECT_NEAR(10 * std::log10(Carrier), Sim->ReceivedDbm(0, 0, 0) + Fade0, 3.5) << Run;
        EXPECT_NEAR(10 * std::log10(FmSum), Sim->ReceivedDbm(1, 0, 0) + Fade1, 3.5) << Run;
    }
}

TEST_F(TDfSimulatorTest, SpectrumShowsTheCwTargetOnlyWhileKeyed)
{
    auto Sim = NewScene();
    const int Cw = EmitterIndex(*Sim, QStringLiteral("Target 3 CW"));
    int Down = 0, Up = 0;
    QVector<float> Dbm;
    // Bins of 19.53 Hz put the mean floor at about -153.1 dBm.
    const double Floor = 10 * std::log10(DbmToMilliwatt(-166) * 20000.0 / 1024);
    // Again one sample in each of the 102 units, so a single pass must show 35 down and 67 up.
    for (qint64 Ms = 30050; Ms < 40250; Ms += 100) {
        const qint64 At = T0 + Ms;
        bool Keyed = false;
        Sim->EmitterActive(Cw, At, Keyed);
        const TSimVehicle Own = Sim->StateAt(Sim->GetOwn(), At);
        Sim->Spectrum(Own.Lat, Own.Lon, 179590000, 179610000, 1024, At, Dbm);
        const float Peak = *std::max_element(Dbm.begin(), Dbm.end());
        if (Keyed) {
            ++Down;
            EXPECT_GT(Peak, Floor + 40) << Ms;
            // The carrier sits on the edge between bins 511 and 512.
            EXPECT_NEAR(std::max_element(Dbm.begin(), Dbm.end()) - Dbm.begin(), 511.5, 0.6) << Ms;
        } else {
            ++Up;
            EXPECT_LT(Peak, Floor + 15) << Ms;
        }
    }
    EXPECT_EQ(Down, 35);
    EXPECT_EQ(Up, 67);
}

TEST_F(TDfSimulatorTest, ListenInfo)
{
    auto Sim = NewScene();
    const int Voice = EmitterIndex(*Sim, QStringLiteral("SIM intermittent voice"));
    const TSimVehicle Own = Sim->GetOwn();
    int Heard = 0;
    for (qint64 S = 0; S < 600; ++S) {
        const qint64 At = T0 + S * 1000;
        const TSimVehicle V = Sim->StateAt(Own, At);
        bool Active = false, Keyed = false;
        Active = Sim->EmitterActive(Voice, At, Keyed);
        // Kind and Offset start at values that differ from both expected results, so an output
        // left unwritten would be noticed.
        TSimSignalKind Kind = skAM;
        double Offset = 1, Snr = 0;
        Snr = Sim->ListenInfo(V.Lat, V.Lon, 160203000, 12500, At, Kind, Offset, Keyed);
        if (!Active) {
            // With nothing on the air in the band, the ratio is a fixed -100 and the other outputs
            // go back to neutral values.
            EXPECT_EQ(Snr, -100);
            EXPECT_EQ(Kind, skCarrier);
            EXPECT_EQ(Offset, 0);
            EXPECT_FALSE(Keyed);
            continue;
        }
        ++Heard;
        EXPECT_EQ(Kind, skFM);
        // The offset is the emitter's frequency less the tuned one, which puts the emitter at
        // 160,200,000. The band starts at 160,196,750 and the emitter ends at 160,206,250, leaving
        // 9500 Hz in common and a loss of 1.19 dB.
        EXPECT_DOUBLE_EQ(Offset, -3000);
        EXPECT_TRUE(Keyed);
        double E = 0, N = 0;
        Sim->SceneLocal(V.Lat, V.Lon, E, N);
        // 9500 of its 12,500 Hz lie in the band.
        EXPECT_NEAR(Snr, Sim->ReceivedDbm(Voice, E, N) + 10 * std::log10(9500 / 12500.0)
                             + Sim->FadeDb(Voice, E, N) - NoiseFloorDbm(160203000, 12500), 1e-9);
    }
    // Without this the test would pass even if the voice had been silent at each sample.
    EXPECT_GT(Heard, 0);
    // The CW target is heard with its key up too, reported as not keyed.
    const int Cw = EmitterIndex(*Sim, QStringLiteral("Target 3 CW"));
    int Up = 0;
    for (qint64 Ms = 0; Ms < 10200; Ms += 100) {
        bool Keyed = false;
        Sim->EmitterActive(Cw, T0 + Ms, Keyed);
        TSimSignalKind Kind = skAM;
        double Offset = 0;
        bool Heard = true;
        EXPECT_GT(Sim->ListenInfo(CentreLat, CentreLon, 179600000, 3000, T0 + Ms, Kind, Offset, Heard), 0);
        EXPECT_EQ(Kind, skCW);
        // Unlike Measure, which gives nothing with the key up, listening still reports the ratio
        // and kind and leaves the silence to the keyed output.
        EXPECT_EQ(Heard, Keyed);
        Up += !Keyed;
    }
    EXPECT_EQ(Up, 67);
}

// A band counts as used when an enabled emitter comes into it anywhere on its sweep, hop or
// drift range; a drift without a span may go anywhere; a disabled emitter never counts.
TEST_F(TDfSimulatorTest, WhetherAnyEmitterComesIntoABand)
{
    auto Sim = NewScene();
    // Shared by the cases: each one sets the kind, spans, drift and switch again, so nothing
    // carries over from the case before.
    TSimEmitter E;
    E.Enabled = true;
    E.FreqHz = 150000000;
    E.BandwidthHz = 12500;
    // Sweep and hop spans lie around the frequency, so 2 MHz reaches from 149 to 151 MHz and 1 MHz
    // from 149.5 to 150.5. A drift span lies above it, from 150 to 150.5 MHz, even with a negative
    // rate.
    struct TCase
    {
        const char *What;
        TSimSignalKind Kind;
        qint64 SweepSpan, HopSpan;
        double Drift;
        bool Enabled;
        qint64 Band;
        bool Want;
    } Cases[] = {
        {"on its frequency", skFM, 0, 0, 0, true, 150000000, true},
        {"the next channel", skFM, 0, 0, 0, true, 150025000, false},
        {"disabled", skFM, 0, 0, 0, false, 150000000, false},
        {"inside the sweep", skSweep, 2000000, 0, 0, true, 150900000, true},
        {"beyond the sweep", skSweep, 2000000, 0, 0, true, 151100000, false},
        {"inside the hop span", skHopper, 0, 1000000, 0, true, 149600000, true},
        {"beyond the hop span", skHopper, 0, 1000000, 0, true, 149400000, false},
        {"drift within its span, above", skDrift, 500000, 0, -300, true, 150400000, true},
        {"drift never goes below", skDrift, 500000, 0, -300, true, 149900000, false},
        {"drift without a span", skDrift, 0, 0, 100, true, 400000000, true},
    };
    for (const TCase &C : Cases) {
        E.Kind = C.Kind;
        E.SweepSpanHz = C.SweepSpan;
        E.SweepRateHzPerS = C.SweepSpan ? 100000 : 0;
        E.HopSpanHz = C.HopSpan;
        E.HopCount = C.HopSpan ? 11 : 0;
        E.DriftHzPerMin = C.Drift;
        E.Enabled = C.Enabled;
        // Replaces the whole default scene, so that no other emitter can make a band count as
        // used.
        Sim->SetEmitters({E});
        EXPECT_EQ(Sim->AnyEmitterInBand(C.Band, 12500), C.Want) << C.What;
    }
}
