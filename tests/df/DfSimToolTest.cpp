// kelvor-dfsim, the simulator on the command line: its emitter and observation lines, its fixed
// clock and its refusals; and the chain from the simulator through kelvor-dfsolve to a fix.

#include "df/UDfTypes.h"
#include "net/UJson.h"
#include "tests/df/DfSimRun.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <cmath>

namespace {

// One line of kelvor-dfsolve for the given observation lines.
bool Solve(const QStringList &AObsLines, TJsonValue &AFix, QString &AErr)
{
    QProcess P;
    P.start(QStringLiteral(KELVOR_DFSOLVE_BIN), {});
    if (!P.waitForStarted(30000))
        return false;
    P.write((AObsLines.join('\n') + '\n').toUtf8());
    P.closeWriteChannel();
    if (!P.waitForFinished(300000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0)
        return false;
    AErr = QString::fromUtf8(P.readAllStandardError());
    const QStringList Out = QString::fromUtf8(P.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return Out.size() == 1 && ReadJson(Out.first(), AFix);
}

} // namespace

TEST(DfSimToolTest, EmittersThenObservationsSecondBySecond)
{
    const QStringList Args = {"--lat", "-33.9", "--lon", "151.2", "--seconds", "4"};
    const TDfSimRun R = RunDfSim(Args);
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
    const TDfSimRun Later = RunDfSim(Args + QStringList{"--start-ms", "3976387260000"});
    ASSERT_EQ(Later.Exit, 0);
    EXPECT_NE(Later.Lines.first(), R.Lines.first());
}

TEST(DfSimToolTest, OwnVehicleOutsideItsAntennaAndRefusals)
{
    // 10 MHz lies below the DF antenna's range: only the virtual stations report.
    const TDfSimRun R = RunDfSim({"--seconds", "3", "--task-hz", "10000000", "--bw", "3000"});
    ASSERT_EQ(R.Exit, 0);
    for (int I = 25; I < R.Lines.size(); ++I)
        EXPECT_FALSE(R.Lines[I].contains("\"sim-own\"")) << qPrintable(R.Lines[I]);
    EXPECT_EQ(RunDfSim({"--seconds", "0"}).Lines.size(), 25);
    for (const QStringList &Bad : {QStringList{"--lat", "91"}, QStringList{"--lon", "nan"},
                                   QStringList{"--seconds", "x"}, QStringList{"--bw", "0"}}) {
        const TDfSimRun B = RunDfSim(Bad);
        EXPECT_EQ(B.Exit, 2) << qPrintable(Bad.join(' '));
        EXPECT_TRUE(B.Lines.isEmpty());
        EXPECT_TRUE(B.Err.startsWith("kelvor-dfsim: ")) << qPrintable(B.Err);
    }
}

// Ten simulated minutes of "Target 1 FM" from the own vehicle and the virtual stations, solved:
// a valid fix whose ellipse, at twice its axes for one run, holds the emitter's printed place.
TEST(DfSimToolTest, ChainThroughTheSolverFindsTarget1)
{
    // Each centre with a scene start of its own, so the scenes differ too.
    struct TCentre { const char *Lat; const char *Lon; const char *StartMs; };
    for (const TCentre &C : {TCentre{"52.0", "5.0", "3976387200000"},
                             TCentre{"-33.9", "151.2", "3976390800000"},
                             TCentre{"64.1", "-21.9", "3976473600017"}}) {
        SCOPED_TRACE(std::string(C.Lat) + " " + C.Lon);
        const TDfSimRun R = RunDfSim({"--lat", C.Lat, "--lon", C.Lon, "--seconds", "600", "--start-ms", C.StartMs});
        ASSERT_EQ(R.Exit, 0) << qPrintable(R.Err);
        ASSERT_GT(R.Lines.size(), 25 + 600);
        TJsonValue Target;
        ASSERT_TRUE(ReadJson(R.Lines[0], Target));
        ASSERT_EQ(Target.Str("emitter"), "Target 1 FM");
        const double TLat = Target.Str("la").toDouble(), TLon = Target.Str("lo").toDouble();

        TJsonValue Fix;
        QString Err;
        ASSERT_TRUE(Solve(R.Lines.mid(25), Fix, Err)) << qPrintable(Err);
        ASSERT_EQ(Fix.Find("valid")->Text(), "true") << qPrintable(WriteJson(Fix));
        EXPECT_EQ(Fix.Str("refused"), "0");
        EXPECT_EQ(Fix.Str("stationsUsed"), "3");
        const double Major = Fix.Str("majorM").toDouble(), Minor = Fix.Str("minorM").toDouble();
        const double Orient = Fix.Str("orientDeg").toDouble() * M_PI / 180;
        ASSERT_GT(Minor, 0);
        double East = 0, North = 0;
        ToLocalMetres(Fix.Str("lat").toDouble(), Fix.Str("lon").toDouble(), TLat, TLon, East, North);
        const double Along = East * std::sin(Orient) + North * std::cos(Orient);
        const double Across = East * std::cos(Orient) - North * std::sin(Orient);
        const double Inside = std::pow(Along / (2 * Major), 2) + std::pow(Across / (2 * Minor), 2);
        EXPECT_LE(Inside, 1.0) << "off by " << std::hypot(East, North) << " m; "
                               << qPrintable(WriteJson(Fix));
    }
}
