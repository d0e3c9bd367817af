// The simulator as the bearing source: it measures from where its own vehicle is at that moment,
// turned with it, as the simulator itself does for that place and heading; it gives the virtual
// stations' observations only while the scene uses them.

#include "df/UDfBearingSource.h"
#include "df/UDfSimulator.h"
#include "net/UChatTypes.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 SimT0 = 46000LL * 86400000;

class DfSimBearings : public ::testing::Test
{
protected:
    void SetUp() override { SetUtcNowSource([this] { return Now; }); }
    void TearDown() override { SetUtcNowSource({}); }
    qint64 Now = SimT0;
};

TDfTask TargetTask()
{
    TDfTask T;
    T.Id = "t";
    T.CentreHz = 180012500;  // the default scene's first target
    T.BandwidthHz = 12500;
    T.Active = true;
    return T;
}

}  // namespace

TEST_F(DfSimBearings, MeasuresFromTheVehicleWhereItIsNowAsTheSimulatorWould)
{
    // Two scenes from the same clock: the same seeds, the same draws.
    TDfSimulator A, B;
    A.LoadDefaultScenario(52.5, 13.25);
    B.LoadDefaultScenario(52.5, 13.25);
    TDfSimBearings Source(&A);
    const TAntennaProfile Antenna = DefaultAntennaProfiles().first();
    const TDfTask Task = TargetTask();
    int Heard = 0;
    for (int S = 1; S <= 40; ++S) {
        const qint64 At = A.ScenarioStartMs() + S * 1000;
        bool HasA = false, HasB = false;
        double RelA = 0, RelB = 0, LevelA = 0, LevelB = 0;
        const bool GotA = Source.Measure(Task, Antenna, At, HasA, RelA, LevelA);
        const TSimVehicle Own = B.StateAt(B.GetOwn(), At);
        const bool GotB = B.Measure(Own.Lat, Own.Lon, Own.HeadingDeg, Task.CentreHz, Task.BandwidthHz, Antenna, At,
                                    HasB, RelB, LevelB);
        ASSERT_EQ(GotA, GotB) << S;
        if (!GotA)
            continue;
        ++Heard;
        EXPECT_EQ(HasA, HasB);
        EXPECT_DOUBLE_EQ(RelA, RelB);
        EXPECT_DOUBLE_EQ(LevelA, LevelB);
    }
    EXPECT_GT(Heard, 0);

    // The own fix and compass are the simulated vehicle's.
    const TGpsFix Fix = Source.OwnGpsFix(A.ScenarioStartMs() + 41000);
    EXPECT_TRUE(Fix.HasFix);
    EXPECT_NEAR(Fix.Lat, 52.5, 0.1);
    double Deg = -1;
    EXPECT_TRUE(Source.CompassDeg(A.ScenarioStartMs() + 41000, false, Deg));
    EXPECT_NEAR(Deg, B.OwnCompassDeg(A.ScenarioStartMs() + 41000, false), 1e-9);
}

TEST_F(DfSimBearings, TheVirtualStationsObserveOnlyWhileTheSceneUsesThem)
{
    TDfSimulator Sim;
    Sim.LoadDefaultScenario(52.5, 13.25);
    TDfSimBearings Source(&Sim);
    const TDfTask Task = TargetTask();
    int Seen = 0;
    for (int S = 1; S <= 30; ++S)
        Seen += Source.OtherObservations(Task, Sim.ScenarioStartMs() + S * 1000).size();
    EXPECT_GT(Seen, 0);
    Sim.SetUseVirtualStations(false);
    for (int S = 31; S <= 60; ++S)
        EXPECT_TRUE(Source.OtherObservations(Task, Sim.ScenarioStartMs() + S * 1000).isEmpty());
}
