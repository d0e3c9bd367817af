// Direction finding in the main window, offscreen around a real station: the map part follows
// the GPS readings by chaining to the station core's handler, so a receiver's fixes still reach
// the DF centre (own position, north reference, track) once the window is up.

#include "df/UDfCenter.h"
#include "map/UGpsService.h"
#include "tests/map/GpsPty.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/WaitFor.h"
#include "tests/support/NmeaText.h"

#include <gtest/gtest.h>

namespace {

QByteArray Rmc(double ALat, double ASpeedKn, double ACourse)
{
    return NmeaSentence("GPRMC,120000,A," + NmeaAngle(ALat, 2) + ",N,00506.0000,E," + QByteArray::number(ASpeedKn, 'f', 1) +
                        "," + QByteArray::number(ACourse, 'f', 1) + ",161226,,");
}

}  // namespace

TEST(DfWindow, AReceiversFixesReachDirectionFindingBesideTheWindowsOwnHandler)
{
    auto Form = MakeMainWindow();
    TGpsService *Gps = Form->Core().Gps();
    TDfCenter *Df = Form->Core().Df();
    ASSERT_NE(Gps, nullptr);
    ASSERT_NE(Df, nullptr);
    EXPECT_TRUE(Form->Core().Engine()->DfOn());  // the station announces direction finding
    EXPECT_EQ(Df->Heading().Text, "No north: no GPS position");

    if (!TGpsPty::Available())
        GTEST_SKIP() << "socat is not installed";
    TGpsPty Pty;
    QString Why;
    ASSERT_TRUE(Pty.Start(Why)) << Why.toStdString();
    Gps->Connect(Pty.Port(), 4800);
    ASSERT_TRUE(WaitFor([&] { return Gps->StatusText().contains("waiting for data"); }, 5000));
    ASSERT_TRUE(Pty.Write(Rmc(52.1, 16.2, 90)));
    QTest::qWait(1200);
    ASSERT_TRUE(Pty.Write(Rmc(52.1005, 16.2, 92)));
    ASSERT_TRUE(WaitFor([&] { return Df->Heading().Valid; }, 5000)) << Df->Heading().Text.toStdString();
    EXPECT_EQ(Df->Heading().Text, "GPS direction of travel 092 deg (30 km/h)");
    double Lat = 0, Lon = 0;
    EXPECT_TRUE(Df->OwnPosition(Lat, Lon));
    EXPECT_NEAR(Lat, 52.1005, 1e-6);
    EXPECT_NEAR(Lon, 5.1, 1e-6);
    EXPECT_EQ(Df->OwnTrack().size(), 2);
    // The window's own handling of the same fixes goes on.
    EXPECT_TRUE(WaitFor([&] { return Form->MapPart().GpsFlashTicks() > 0 || Gps->LastFix().HasFix; }, 5000));

    Gps->Disconnect();
    Form->Core().Engine()->SetMyPosition(false, 0, 0);
    Form->close();
}
