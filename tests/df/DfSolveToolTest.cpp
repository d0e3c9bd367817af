// kelvor-dfsolve, the solver on JSON lines, run as a real program: sets and refused lines, its
// options, the ellipse coverage through it, and the same output under a decimal-comma locale.

#include "df/UDfTypes.h"
#include "net/UJson.h"
#include "tests/df/DfScene.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the solver program on sets of observation lines and compares what it prints with
// transmitters whose places are known. Scenes are turned into JSON lines, piped to the program in
// one go, and its output is parsed back into fixes. A blank line or the end of input closes a set,
// and the answers come in input order, one line per set, so an index links an answer to its scene.
// That scene must be kept: its mean position is needed to turn a fix back into metres.
struct TRun
{
    int Exit = -1;
    QByteArray Out;
    QByteArray Err;
};

// Exit stays -1 and both outputs stay empty if the program does not start, crashes or runs beyond
// five minutes, so callers check Exit before they trust Out.
TRun RunDfSolve(const QByteArray &AInput, const QStringList &AArgs = {},
                const QProcessEnvironment &AEnv = QProcessEnvironment::systemEnvironment())
{
    QProcess P;
    P.setProcessEnvironment(AEnv);
    P.start(QStringLiteral(KELVOR_DFSOLVE_BIN), AArgs);
    TRun R;
    if (!P.waitForStarted(30000))
        return R;
    P.write(AInput);
    // The program reads to the end of its input; without this it would go on waiting and the run
    // would end in the timeout.
    P.closeWriteChannel();
    if (!P.waitForFinished(300000) || P.exitStatus() != QProcess::NormalExit)
        return R;
    R.Exit = P.exitCode();
    R.Out = P.readAllStandardOutput();
    R.Err = P.readAllStandardError();
    return R;
}

// Ends every line with a break but adds no blank line, so a caller joining several sets must
// append one more '\n' or they merge into one.
QByteArray SetLines(const QList<TDfObservation> &AObs)
{
    QByteArray Text;
    for (const TDfObservation &O : AObs)
        Text += WriteJson(ObsToJson(O)).toLatin1() + '\n';
    return Text;
}

std::vector<TJsonValue> OutputLines(const QByteArray &AOut)
{
    std::vector<TJsonValue> Lines;
    for (const QByteArray &L : AOut.split('\n')) {
        if (L.isEmpty())
            continue;
        TJsonValue V;
        // A line that does not parse fails the test but is still appended, so the count and the
        // indices keep matching the sets.
        EXPECT_TRUE(ReadJson(QString::fromLatin1(L), V)) << L.toStdString();
        Lines.push_back(V);
    }
    return Lines;
}

double Number(const TJsonValue &ALine, const char *AKey)
{
    bool Ok = false;
    const double V = ALine.Str(AKey).toDouble(&Ok);
    EXPECT_TRUE(Ok) << AKey;
    return V;
}

// A fix read back from a line, for the scene's comparisons.
TDfFix FixOf(const TJsonValue &ALine)
{
    // The numbers are read whether or not the fix is valid, so a refused set must print numeric
    // fields too. Fields not copied here keep their defaults.
    TDfFix F;
    F.Valid = ALine.Str("valid") == "true";
    F.Lat = Number(ALine, "lat");
    F.Lon = Number(ALine, "lon");
    F.MajorM = Number(ALine, "majorM");
    F.MinorM = Number(ALine, "minorM");
    F.OrientDeg = Number(ALine, "orientDeg");
    F.Why = ALine.Str("why");
    return F;
}

// One station drives 10 km along y = -1000, from x = -5000 to 5000 in steps of 250 m. The
// transmitter at (0, 0) and its mirror image at (0, -2000) are equally far from every point of
// that straight road, so levels alone cannot tell them apart.
TDfTestScene RoadScene()
{
    TDfTestScene S;
    for (int I = 0; I < 41; ++I)
        S.LevelFrom("a", -5000 + 250 * I, -1000, 0, 0);
    return S;
}

} // namespace

TEST(DfSolveToolTest, SetsOptionsAndRefusedLines)
{
    // Set 1: three stations' bearings with two lines that are no observation; set 2 after two
    // empty lines: one level value; set 3 at the end of input without a line break.
    TDfTestScene Three;
    Three.BearingTo("a", -4000, -3000, 0, 0, 3);
    Three.BearingTo("b", 4500, -2000, 0, 0, 3);
    Three.BearingTo("c", 500, 5000, 0, 0, 3);
    QByteArray In = SetLines(Three.Place());
    // Put before the first observation without a blank line, so it counts as refused in set 1 and
    // does not open a set of its own.
    In.insert(0, "not json\n");
    In += "{\"t\":\"T1\",\"g\":\"x\",\"ms\":\"0\",\"la\":\"1\",\"lo\":\"1\",\"b\":\"1\"}\n\n\n";
    In += "{\"t\":\"T1\",\"g\":\"x\",\"ms\":\"7\",\"la\":\"1\",\"lo\":\"1\",\"l\":\"-50\"}\n\n";
    QByteArray Last = SetLines(Three.Place());
    // Drops the final line break, so the last observation is ended by the end of input.
    Last.chop(1);
    In += Last;
    const TRun R = RunDfSolve(In);
    ASSERT_EQ(R.Exit, 0) << R.Err.toStdString();
    const std::vector<TJsonValue> Lines = OutputLines(R.Out);
    ASSERT_EQ(Lines.size(), 3u) << R.Out.toStdString();
    // The keys are compared as a list, so their order in the output is checked as well.
    EXPECT_EQ(Lines[0].Keys(), (std::vector<QString>{"valid", "method", "lat", "lon", "majorM", "minorM", "orientDeg",
                                                     "obsUsed", "stationsUsed", "why", "refused"}));
    EXPECT_EQ(Lines[0].Find("valid")->Kind(), TJsonValue::jkBool);
    EXPECT_EQ(Lines[0].Str("valid"), "true");
    EXPECT_EQ(Lines[0].Str("method"), "bearings");
    EXPECT_EQ(Lines[0].Str("obsUsed"), "3");
    EXPECT_EQ(Lines[0].Str("stationsUsed"), "3");
    EXPECT_EQ(Lines[0].Str("refused"), "2");
    EXPECT_EQ(Lines[0].Str("why"), "");
    EXPECT_LT(Three.MissM(FixOf(Lines[0]), 0, 0), 1.0);
    EXPECT_EQ(Lines[1].Str("why"), "Waiting for more signal strength measurements (1 of 8)");
    EXPECT_EQ(Lines[1].Str("refused"), "0");
    EXPECT_EQ(Lines[2].Str("obsUsed"), "3");

    // The options reach the solver: a search 200 m beyond stations all south of the transmitter
    // misses the crossing ...
    TDfTestScene South;
    South.BearingTo("a", -4000, -3000, 0, 0, 3);
    South.BearingTo("b", 4000, -3000, 0, 0, 3);
    South.BearingTo("c", 0, -5000, 0, 0, 3);
    EXPECT_EQ(OutputLines(RunDfSolve(SetLines(South.Place())).Out)[0].Str("valid"), "true");
    // The bearings cross at y = 0, 3000 m north of the nearest stations, far beyond the 200 m
    // allowed here.
    const TRun Near = RunDfSolve(SetLines(South.Place()), {"--max-range-km", "0.2"});
    ASSERT_EQ(OutputLines(Near.Out).size(), 1u);
    EXPECT_EQ(OutputLines(Near.Out)[0].Str("why"),
              "The lines of bearing do not cross inside the search area - measure from another position");
    // ... levels taken as exact enough show the mirror place beside the road ...
    const TDfTestScene Road = RoadScene();
    EXPECT_EQ(OutputLines(RunDfSolve(SetLines(Road.Place())).Out)[0].Str("valid"), "true");
    EXPECT_EQ(OutputLines(RunDfSolve(SetLines(Road.Place()), {"--level-sigma-db=1"}).Out)[0].Str("why"),
              "Two places fit the measurements about equally well - measure from another direction");
    // ... and another path-loss exponent moves a levels-only fix.
    TDfTestScene Levels;
    // Two tracks at right angles: the mirror of the origin is (0, -3000) for one and (5000, 0) for
    // the other, so the pair leaves one common place.
    for (int I = 0; I < 20; ++I) {
        Levels.LevelFrom("a", -3000 + 300 * I, -1500, 0, 0);
        Levels.LevelFrom("b", 2500, -2000 + 250 * I, 0, 0);
    }
    // 2.7 is the exponent LevelFrom used to make the levels, so the model fits exactly; 4 does
    // not.
    const TJsonValue Right = OutputLines(RunDfSolve(SetLines(Levels.Place()), {"--path-loss-exp", "2.7"}).Out)[0];
    const TJsonValue Wrong = OutputLines(RunDfSolve(SetLines(Levels.Place()), {"--path-loss-exp", "4"}).Out)[0];
    EXPECT_EQ(Right.Str("method"), "signal strength");
    EXPECT_LT(Levels.MissM(FixOf(Right), 0, 0), 2.0);
    EXPECT_GT(Levels.MissM(FixOf(Wrong), 0, 0), 20.0);

    // A decimal comma in an option is refused with exit code 2, not read as 2.
    EXPECT_EQ(RunDfSolve("", {"--path-loss-exp", "2,7"}).Exit, 2);
    EXPECT_EQ(RunDfSolve("").Out, "");
}

// The coverage of the 95 % ellipse once through the program, the observations as JSON lines.
TEST(DfSolveToolTest, EllipseCoverage)
{
    QByteArray In;
    std::vector<TDfTestScene> Scenes;
    for (int Seed = 1; Seed <= 300; ++Seed) {
        Scenes.push_back(NoisyScene(Seed));
        // The extra break closes the set; all 300 go through a single run.
        In += SetLines(Scenes.back().Place()) + '\n';
    }
    const TRun R = RunDfSolve(In);
    ASSERT_EQ(R.Exit, 0) << R.Err.toStdString();
    const std::vector<TJsonValue> Lines = OutputLines(R.Out);
    ASSERT_EQ(Lines.size(), Scenes.size());
    int Valid = 0, Inside = 0;
    for (size_t I = 0; I < Lines.size(); ++I) {
        const TDfFix Fix = FixOf(Lines[I]);
        if (!Fix.Valid)
            continue;
        ++Valid;
        Inside += Scenes[I].InsideEllipse(Fix, 0, 0) ? 1 : 0;
    }
    EXPECT_GE(Valid, 295);
    const double Share = double(Inside) / std::max(Valid, 1);
    RecordProperty("coverage", QString::number(Share, 'f', 4).toStdString());
    // With 300 valid fixes, 270 to 299 must hold the origin. The upper bound matters too: 300 of
    // 300 would mean ellipses drawn too large.
    EXPECT_GE(Share, 0.90);
    EXPECT_LE(Share, 0.997);
}

// A desktop with a decimal comma reads and writes the same numbers: a locale compiled into a
// temporary folder, the system untouched.
TEST(DfSolveToolTest, SameOutputWithADecimalComma)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    QProcess Def;
    Def.start(QStringLiteral("localedef"), {"-i", "nl_NL", "-f", "UTF-8", Dir.filePath("nl_NL.UTF-8")});
    // A machine without localedef or the locale's sources skips the test instead of failing it.
    if (!Def.waitForFinished(120000) || Def.exitStatus() != QProcess::NormalExit || Def.exitCode() != 0)
        GTEST_SKIP() << "localedef could not make nl_NL.UTF-8 (package locales): "
                     << Def.readAllStandardError().toStdString();
    QProcessEnvironment Comma = QProcessEnvironment::systemEnvironment();
    // The C library looks in this folder for a locale named as in LC_ALL, so the subfolder made
    // above must bear that same name.
    Comma.insert("LOCPATH", Dir.path());
    Comma.insert("LC_ALL", "nl_NL.UTF-8");
    // The locale is in force in that environment.
    QProcess Probe;
    // A program that cannot load its locale silently keeps the C one, and the comparison below
    // would then pass without testing a comma.
    Probe.setProcessEnvironment(Comma);
    Probe.start(QStringLiteral("locale"), {"-k", "decimal_point"});
    ASSERT_TRUE(Probe.waitForFinished(30000));
    ASSERT_EQ(Probe.readAllStandardOutput().trimmed(), "decimal_point=\",\"");

    QByteArray In;
    for (int Seed = 1; Seed <= 5; ++Seed)
        In += SetLines(NoisyScene(Seed).Place()) + '\n';
    // The sixth set, closed by the end of input.
    In += SetLines(RoadScene().Place());
    // Fractions on purpose: a parser expecting a comma would stop at the point and read 2.5 as 2.
    const QStringList Args = {"--path-loss-exp", "2.5", "--level-sigma-db", "4.5", "--max-range-km", "12.5"};
    QProcessEnvironment Point = QProcessEnvironment::systemEnvironment();
    // The reference run is pinned to the point, whatever the desktop's own locale.
    Point.insert("LC_ALL", "C");
    const TRun Plain = RunDfSolve(In, Args, Point);
    const TRun Dutch = RunDfSolve(In, Args, Comma);
    ASSERT_EQ(Plain.Exit, 0) << Plain.Err.toStdString();
    ASSERT_EQ(Dutch.Exit, 0) << Dutch.Err.toStdString();
    EXPECT_EQ(Dutch.Out, Plain.Out);
    const std::vector<TJsonValue> Lines = OutputLines(Dutch.Out);
    ASSERT_EQ(Lines.size(), 6u);
    EXPECT_EQ(Lines[0].Str("valid"), "true");
    // The scene lies around latitude 52.1, so a comma in the number would show here.
    EXPECT_TRUE(Lines[0].Str("lat").startsWith("52.")) << Lines[0].Str("lat").toStdString();
}
