// The world-pixel arithmetic every map layer uses, and the pixel and hint guards.

#include "map/UMapView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Pins degrees to a square world 256 pixels wide at zoom 0, with x counted from the west edge and
// y from the north, then checks the way back and the two functions that bound floats and clean
// texts.
TEST(MapWorldPixels, EdgesOfTheWebMercatorSquare)
{
    EXPECT_DOUBLE_EQ(LatToWorldY(90, 5), LatToWorldY(85.05112878, 5));
    EXPECT_DOUBLE_EQ(LatToWorldY(-90, 5), LatToWorldY(-85.05112878, 5));
    EXPECT_NEAR(LatToWorldY(85.05112878, 0), 0, 1e-6);
    EXPECT_DOUBLE_EQ(LonToWorldX(-180, 0), 0);
    EXPECT_DOUBLE_EQ(LonToWorldX(180, 0), 256);
    EXPECT_NEAR(WorldYToLat(128, 0), 0, 1e-12);
    EXPECT_NEAR(WorldXToLon(128, 0), 0, 1e-12);
    // 262144 is 2^18, as the side doubles with each zoom level.
    EXPECT_DOUBLE_EQ(WorldSize(18), 256.0 * 262144);
}

TEST(MapWorldPixels, RoundTripsAtEveryZoom)
{
    for (int Z = 0; Z <= 24; ++Z) {
        const double X = LonToWorldX(4.899431, Z), Y = LatToWorldY(52.379189, Z);
        EXPECT_NEAR(WorldXToLon(X, Z), 4.899431, 1e-9) << Z;
        EXPECT_NEAR(WorldYToLat(Y, Z), 52.379189, 1e-9) << Z;
    }
}

TEST(MapWorldPixels, ClampPixelKeepsHugeAndBrokenValuesOut)
{
    // Halves go to the even neighbour, so 12.5 gives 12 but 13.5 gives 14. Past a million either
    // way the limit itself comes back, and NaN becomes 0.
    struct {
        float In;
        int Out;
    } const Cases[] = {{12.5f, 12}, {13.5f, 14}, {-2.4f, -2}, {2e6f, 1000000}, {-2e6f, -1000000},
                       {std::numeric_limits<float>::infinity(), 1000000},
                       {-std::numeric_limits<float>::infinity(), -1000000},
                       {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto &C : Cases)
        EXPECT_EQ(ClampPixel(C.In), C.Out) << C.In;
}

TEST(MapWorldPixels, HintSafeTextReplacesBars)
{
    EXPECT_EQ(HintSafeText("a|b||c"), "a/b//c");
    EXPECT_EQ(HintSafeText("plain"), "plain");
}
