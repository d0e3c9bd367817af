// kelvor-dfsim, the simulator on the command line: its emitter and observation lines, its fixed
// clock and its refusals.

#include "df/UDfTypes.h"
#include "net/UJson.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

namespace {

struct TRun
{
    int Exit = -1;
    QStringList Lines;
    QString Err;
};

TRun RunDfSim(const QStringList &AArgs)
{
    QProcess P;
    P.start(QStringLiteral(KELVOR_DFSIM_BIN), AArgs);
    TRun R;
    if (!P.waitForFinished(120000)) {
        P.kill();
        P.waitForFinished();
        return R;
    }
    R.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    R.Lines = QString::fromUtf8(P.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    R.Err = QString::fromUtf8(P.readAllStandardError());
    return R;
}

} // namespace

TEST(DfSimToolTest, EmittersThenObservationsSecondBySecond)
{
    const QStringList Args = {"--lat", "-33.9", "--lon", "151.2", "--seconds", "4"};
    const TRun R = RunDfSim(Args);
    ASSERT_EQ(R.Exit, 0) << qPrintable(R.Err);
    ASSERT_GT(R.Lines.size(), 25);
    const QStringList Names = {"Target 1 FM", "Target 2 PTT", "Target 3 CW"};
    for (int I = 0; I < 25; ++I) {
        TJsonValue V;
        ASSERT_TRUE(ReadJson(R.Lines[I], V)) << qPrintable(R.Lines[I]);
        ASSERT_EQ(V.Keys(), (std::vector<QString>{"emitter", "la", "lo", "f"}));
        if (I < 3) {
            EXPECT_EQ(V.Str("emitter"), Names[I]);
        }
        for (const char *Key : {"la", "lo", "f"})
            EXPECT_EQ(V.Find(Key)->Kind(), TJsonValue::jkNumber) << Key;
        EXPECT_NEAR(V.Str("la").toDouble(), -33.9, 0.6);
        EXPECT_NEAR(V.Str("lo").toDouble(), 151.2, 0.7);
    }
    EXPECT_TRUE(R.Lines[0].endsWith(",\"f\":180012500}")) << qPrintable(R.Lines[0]);

    // Each second: the own vehicle first, then the virtual stations, all at that second.
    qint64 LastMs = 0;
    int Own = 0;
    for (int I = 25; I < R.Lines.size(); ++I) {
        TJsonValue V;
        ASSERT_TRUE(ReadJson(R.Lines[I], V));
        TDfObservation O;
        ASSERT_TRUE(ObsFromJson(V, O)) << qPrintable(R.Lines[I]);
        EXPECT_EQ(O.TaskId, "sim-task");
        EXPECT_TRUE(O.Simulated);
        EXPECT_TRUE(O.HasLevel);
        EXPECT_GE(O.TimeMs, LastMs);
        if (O.StationGuid == "sim-own") {
            ++Own;
            EXPECT_GT(O.TimeMs, LastMs);
            EXPECT_EQ(O.StationName, "SIM own vehicle");
            EXPECT_EQ(O.Antenna, "DF antenna (vehicle)");
            EXPECT_TRUE(O.HasBearing);
            EXPECT_EQ(O.BearingSigmaDeg, 3);
            EXPECT_NEAR(O.SpeedKmh, 40, 1e-9);
        } else {
            EXPECT_TRUE(O.StationGuid == "sim-1" || O.StationGuid == "sim-2");
            EXPECT_EQ(O.Antenna, "Simulated DF station");
        }
        LastMs = O.TimeMs;
    }
    EXPECT_EQ(Own, 4);

    // The clock is fixed: a second run prints the same lines, another start another scene.
    EXPECT_EQ(RunDfSim(Args).Lines, R.Lines);
    const TRun Later = RunDfSim(Args + QStringList{"--start-ms", "3976387260000"});
    ASSERT_EQ(Later.Exit, 0);
    EXPECT_NE(Later.Lines.first(), R.Lines.first());
}

TEST(DfSimToolTest, OwnVehicleOutsideItsAntennaAndRefusals)
{
    // 10 MHz lies below the DF antenna's range: only the virtual stations report.
    const TRun R = RunDfSim({"--seconds", "3", "--task-hz", "10000000", "--bw", "3000"});
    ASSERT_EQ(R.Exit, 0);
    for (int I = 25; I < R.Lines.size(); ++I)
        EXPECT_FALSE(R.Lines[I].contains("\"sim-own\"")) << qPrintable(R.Lines[I]);
    EXPECT_EQ(RunDfSim({"--seconds", "0"}).Lines.size(), 25);
    for (const QStringList &Bad : {QStringList{"--lat", "91"}, QStringList{"--lon", "nan"},
                                   QStringList{"--seconds", "x"}, QStringList{"--bw", "0"}}) {
        const TRun B = RunDfSim(Bad);
        EXPECT_EQ(B.Exit, 2) << qPrintable(Bad.join(' '));
        EXPECT_TRUE(B.Lines.isEmpty());
        EXPECT_TRUE(B.Err.startsWith("kelvor-dfsim: ")) << qPrintable(B.Err);
    }
}
