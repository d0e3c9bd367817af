// Port reservation against a stand-in of the kernel's reserved-ports file.

#include "app/UPortReserve.h"
#include "tests/support/ScriptFiles.h"
#include "tests/support/TempHome.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Checks that reserving ports extends the kernel's list without losing entries of others, and that
// the result of the elevated run becomes the right log line and message box. The first test points
// the code at a temporary file through an environment variable and compares its bytes after each
// call; the second only maps exit codes to outcomes.
TEST(UPortReserve, RangesAreAddedBesideTheOtherEntries)
{
    QTemporaryDir Dir;
    const QString Proc = Dir.filePath("ip_local_reserved_ports");
    TScopedEnv ProcFile("KELVOR_RESERVED_PORTS_FILE", Proc.toLocal8Bit());
    ASSERT_TRUE(WriteBytes(Proc, "1000-1005,8080,51500-51505\n"));

    // The entry 51500-51505 covers only part of the range, which does not count as reserved.
    EXPECT_FALSE(IsRangeReserved("tcp", ReserveTcpCount));
    EXPECT_EQ(ExcludedPortRanges("udp"), QList<TPortRange>({{1000, 1005}, {8080, 8080}, {51500, 51505}}));
    QString Why;
    ASSERT_TRUE(ReserveRange("tcp", ReserveTcpCount, Why)) << Why.toStdString();
    // The overlapping entry is widened to 51510 instead of a second one being added; the others
    // keep their place.
    EXPECT_EQ(FileBytes(Proc), "1000-1005,8080,51500-51510\n");
    EXPECT_TRUE(IsRangeReserved("tcp", ReserveTcpCount));
    EXPECT_FALSE(IsRangeReserved("udp", ReserveUdpCount));
    ASSERT_TRUE(ReserveRange("udp", ReserveUdpCount, Why));
    EXPECT_EQ(FileBytes(Proc), "1000-1005,8080,51500-51559\n");

    // A list that cannot be read is left as it is: writing it would drop others' entries.
    ASSERT_TRUE(WriteBytes(Proc, "1000-1005,garbage\n"));
    EXPECT_FALSE(ReserveRange("udp", ReserveUdpCount, Why));
    EXPECT_TRUE(Why.contains("could not be read")) << Why.toStdString();
    EXPECT_EQ(FileBytes(Proc), "1000-1005,garbage\n");
    // One bad entry makes the whole list count as unreadable, so not even 1000-1005 is returned.
    EXPECT_TRUE(ExcludedPortRanges("tcp").isEmpty());

    TScopedEnv Missing("KELVOR_RESERVED_PORTS_FILE", Dir.filePath("no/such/file").toLocal8Bit());
    EXPECT_FALSE(ReserveRange("tcp", ReserveTcpCount, Why));
    EXPECT_FALSE(Why.isEmpty());
}

TEST(UPortReserve, OutcomeOfTheElevatedRunForTheWindow)
{
    // Code -1 appears twice: the Declined flag decides whether it is a quiet refusal or an error.
    // Code 2 still counts as success.
    const struct {
        int Code;
        bool Declined;
        const char *Why;
        const char *Log;
        TReserveBox Box;
    } Cases[] = {
        {-1, true, "administrator permission was declined", "Port reservation: permission declined, nothing changed.",
         rbNone},
        {0, false, "", "Port reservation: Kelvor's ports are reserved.", rbInfo},
        {2, false, "",
         "Port reservation: not taken by the running system; reserved at every start of the computer from now on.",
         rbInfo},
        {1, false, "", "Port reservation FAILED.", rbError},
        {-1, false, "pkexec is not installed, so Kelvor cannot ask for administrator rights",
         "Port reservation FAILED: pkexec is not installed, so Kelvor cannot ask for administrator rights.", rbError},
    };
    for (const auto &C : Cases) {
        const TReserveOutcome Out = PortReserveOutcome(C.Code, C.Declined, C.Why);
        EXPECT_EQ(Out.LogLine, C.Log) << C.Code;
        EXPECT_EQ(Out.Box, C.Box) << C.Code;
        // A box text is present exactly when a box is to be shown.
        EXPECT_EQ(Out.BoxText.isEmpty(), C.Box == rbNone) << C.Code;
    }
}
