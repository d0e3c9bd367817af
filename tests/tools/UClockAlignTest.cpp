// The tolerance of a clock correction and where it starts correcting.

#include "tools/UClockAlign.h"

#include <gtest/gtest.h>

TEST(ClockAlign, ToleranceTable)
{
    const struct
    {
        int LatencyMs;
        bool ViaService;
        int Tolerance;
    } Cases[] = {
        {-1, true, 20},  {0, true, 20},    {30, true, 20},     {40, true, 20},   {41, true, 20},
        {100, true, 50}, {120, true, 60},  {-1, false, 1000},  {0, false, 1000}, {100, false, 1000},
        {5000, false, 1000}, {5000, true, 2500},
    };
    for (const auto &Case : Cases) {
        TPeerInfo Peer;
        Peer.LatencyMs = Case.LatencyMs;
        EXPECT_EQ(ClockTolerance(Peer, Case.ViaService), Case.Tolerance) << Case.LatencyMs << " " << Case.ViaService;
        // Equal to the tolerance is not corrected, one millisecond more is; either sign.
        for (const qint64 Sign : {1, -1}) {
            Peer.ClockOffsetMs = Sign * Case.Tolerance;
            EXPECT_FALSE(ClockOutsideTolerance(Peer, Case.ViaService)) << Peer.ClockOffsetMs;
            Peer.ClockOffsetMs = Sign * (Case.Tolerance + 1);
            EXPECT_TRUE(ClockOutsideTolerance(Peer, Case.ViaService)) << Peer.ClockOffsetMs;
        }
    }
}
