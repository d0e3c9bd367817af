// Direction finding's records and helpers: angles and the flat local frame.

#include "df/UDfTypes.h"

#include <gtest/gtest.h>

TEST(UDfTypesTest, AnglesTable)
{
    struct TCase { double A; double Want; };
    for (const TCase &C : {TCase{-90, 270}, TCase{720, 0}, TCase{359.5, 359.5}, TCase{-1e-15, 0}})
        EXPECT_DOUBLE_EQ(NormDeg(C.A), C.Want) << C.A;
    EXPECT_DOUBLE_EQ(AngleDiffDeg(10, 350), 20);
    EXPECT_DOUBLE_EQ(AngleDiffDeg(350, 10), -20);
    EXPECT_DOUBLE_EQ(AngleDiffDeg(180, 0), 180);
}

TEST(UDfTypesTest, LocalFrameRoundTripAcrossTheDateLine)
{
    double Lat = 0, Lon = 0, East = 0, North = 0;
    FromLocalMetres(52.0, 179.99, 5000.0, -3000.0, Lat, Lon);
    EXPECT_LT(Lon, -179.9);  // brought into -180..180
    ToLocalMetres(52.0, 179.99, Lat, Lon, East, North);
    EXPECT_NEAR(East, 5000.0, 1e-6);
    EXPECT_NEAR(North, -3000.0, 1e-6);
}
