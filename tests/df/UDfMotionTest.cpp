// The motion on its own: which fix counts as the own position while simulating and while not, a
// copy that goes its own way (the centre reads a copy without its lock), and the north reference
// from a compass that only the bearing source gives.

#include "df/UDfBearingSource.h"
#include "df/UDfMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TGpsFix MotionFix(double ALat, double ALon, double ASpeed = 0, double ACourse = -1)
{
    TGpsFix F;
    F.HasFix = true;
    F.Lat = ALat;
    F.Lon = ALon;
    F.HasSpeed = ASpeed > 0;
    F.SpeedKmh = ASpeed;
    F.HasCourse = ACourse >= 0;
    F.CourseDeg = ACourse >= 0 ? ACourse : 0;
    return F;
}

// A source with a compass only, which counts its readings.
class TCompassOnly : public TDfBearingSource
{
public:
    TGpsFix OwnGpsFix(qint64) override { return {}; }
    bool CompassDeg(qint64, bool AMagnetic, double &ADeg) override
    {
        ++Reads;
        Magnetic = AMagnetic;
        ADeg = 100;
        return true;
    }
    bool Measure(const TDfTask &, const TAntennaProfile &, qint64, bool &, double &, double &) override { return false; }
    QList<TDfObservation> OtherObservations(const TDfTask &, qint64) override { return {}; }
    int Reads = 0;
    bool Magnetic = false;
};

}  // namespace

TEST(DfMotion, TheOwnPositionIsASimulatedFixWhileSimulatingElseAFreshRealOne)
{
    constexpr qint64 T0 = 1000000;
    struct TCase
    {
        const char *What;
        bool StoredSimulated;
        bool Simulating;
        qint64 AgeMs;
        bool Counts;
    } Cases[] = {
        {"a fresh real fix", false, false, 0, true},
        {"a real fix at the limit", false, false, DfFixFreshMs, true},
        {"a real fix too old", false, false, DfFixFreshMs + 1, false},
        {"a real fix while simulating", false, true, 0, false},
        {"a simulated fix while simulating, however old", true, true, 10 * DfFixFreshMs, true},
        {"a simulated fix left over after simulating", true, false, 0, false},
    };
    for (const TCase &C : Cases) {
        TDfMotion M;
        ASSERT_TRUE(M.Store(MotionFix(52, 5), C.StoredSimulated, T0));
        double Lat = 0, Lon = 0;
        EXPECT_EQ(M.Position(C.Simulating, T0 + C.AgeMs, Lat, Lon), C.Counts) << C.What;
        if (C.Counts) {
            EXPECT_EQ(Lat, 52) << C.What;
        }
    }

    // No position, or one out of range, is no fix and changes nothing.
    TDfMotion M;
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    for (const TGpsFix &Bad : {TGpsFix(), MotionFix(91, 5), MotionFix(52, -180.5), MotionFix(NaN, 5)}) {
        EXPECT_FALSE(TDfMotion::Usable(Bad));
        EXPECT_FALSE(M.Store(Bad, false, T0));
    }
    double Lat = 0, Lon = 0;
    EXPECT_FALSE(M.Position(false, T0, Lat, Lon));
    EXPECT_TRUE(M.Track().isEmpty());
}

TEST(DfMotion, ACopyGoesItsOwnWayAndResetForgetsAll)
{
    TDfMotion M;
    M.Store(MotionFix(52, 5, 40, 90), false, 1000);
    const TDfMotion Copy = M;
    M.Store(MotionFix(52, 5.01, 40, 90), false, 2000);
    EXPECT_EQ(Copy.Track().size(), 1);
    EXPECT_EQ(M.Track().size(), 2);
    EXPECT_EQ(M.SpeedKmh(), 40);
    M.Reset();
    double Lat = 0, Lon = 0;
    EXPECT_TRUE(M.Track().isEmpty());
    EXPECT_EQ(M.SpeedKmh(), 0);
    EXPECT_FALSE(M.Position(false, 2000, Lat, Lon));
    EXPECT_TRUE(Copy.Position(false, 2000, Lat, Lon));
}

TEST(DfMotion, TheCompassNorthComesFromTheSourceAndIsMissingWithoutOne)
{
    TAntennaProfile Antenna = DefaultAntennaProfiles().first();
    Antenna.North = nsCompass;
    Antenna.CompassMagnetic = true;
    Antenna.MountOffsetDeg = 10;
    TDfSettings Settings = DefaultDfSettings();
    Settings.DeclinationDeg = 2;
    const TDfMotion M;

    const TDfHeading None = M.Heading(Antenna, Settings, nullptr, 0);
    EXPECT_FALSE(None.Valid);
    EXPECT_EQ(None.Text, "No compass reading from the receiver");

    TCompassOnly Compass;
    const TDfHeading H = M.Heading(Antenna, Settings, &Compass, 0);
    EXPECT_EQ(Compass.Reads, 1);
    EXPECT_TRUE(Compass.Magnetic);
    ASSERT_TRUE(H.Valid);
    EXPECT_DOUBLE_EQ(H.HeadingDeg, 112);  // the reading, the declination and the mounting offset
    EXPECT_EQ(H.Source, nsCompass);

    // A north from the GPS or entered by hand never reads the compass.
    for (TDfNorthSource North : {nsGpsCourse, nsManual}) {
        Antenna.North = North;
        M.Heading(Antenna, Settings, &Compass, 0);
    }
    EXPECT_EQ(Compass.Reads, 1);
}
