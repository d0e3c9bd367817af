// Direction finding's records and helpers: angles, the flat local frame, numbers and
// frequencies as text, and the JSON form of tasks and observations.

#include "df/UDfTypes.h"

#include "tests/support/QtPrinters.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

namespace {

// Runs a GeographicLib tool with the arguments on the input lines and gives its output lines.
bool RunTool(const QString &AName, const QStringList &AArgs, const QStringList &ALines, QStringList &AOutput,
             QString &AWhy)
{
    // Looks the tool up on PATH. A missing tool is an error with a reason, not a skip: both
    // callers wrap the result in ASSERT_TRUE, so their test fails and prints AWhy.
    const QString Exe = QStandardPaths::findExecutable(AName);
    if (Exe.isEmpty()) {
        AWhy = AName + " is not installed (geographiclib-tools)";
        return false;
    }
    QProcess P;
    P.start(Exe, AArgs);
    // Gives the process ten seconds to start, so that a start that fails is reported with the
    // reason from QProcess and not as a bad exit later on.
    if (!P.waitForStarted(10000)) {
        AWhy = P.errorString();
        return false;
    }
    // One line per case, with a line break after the last one too. Closing the write channel gives
    // the tool its end of input; without it a tool that reads until the end would keep waiting and
    // run into the 30 second limit below.
    P.write((ALines.join('\n') + '\n').toUtf8());
    P.closeWriteChannel();
    // The order matters: the exit code means something only after the process has finished, and
    // finished normally. A timeout, a crash and a non-zero code all end here with the tool's error
    // output as the reason.
    if (!P.waitForFinished(30000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
        AWhy = AName + " failed: " + QString::fromUtf8(P.readAllStandardError());
        return false;
    }
    // Empty parts are dropped, so the line break after the last result does not count as one more
    // line.
    AOutput = QString::fromUtf8(P.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (AOutput.size() != ALines.size()) {
        AWhy = QString("%1 gave %2 lines for %3").arg(AName).arg(AOutput.size()).arg(ALines.size());
        return false;
    }
    return true;
}

// Fixed decimals: GeographicLib's tools read an exponent's "e" as "east".
QString Fixed(double AValue)
{
    // The format 'f' never switches to an exponent. The default format of QString::number would
    // give 19000000 as "1.9e+07"; here it becomes "19000000.0000000000". Ten decimals keep small
    // inputs such as 0.001 exact enough.
    return QString::number(AValue, 'f', 10);
}

// Reads JSON text that is expected to be well formed. EXPECT_TRUE is used because the ASSERT
// macros need a function returning void; after a failure the caller goes on with whatever value
// ReadJson left behind.
TJsonValue Parse(const QString &AText)
{
    TJsonValue V;
    EXPECT_TRUE(ReadJson(AText, V)) << AText.toStdString();
    return V;
}

// A task whose texts change on the way out: the TAB in the name and the line break in the owner's
// name have to become blanks, and the name also needs JSON escapes. The byte-exact test, the round
// trip and the locale test all rest on these values, so a change here changes their expected
// texts.
TDfTask SampleTask()
{
    TDfTask T;
    T.Id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // Quotation mark, backslash, TAB, a Latin letter and a character beyond the BMP.
    T.Name = QStringLiteral("Relay \"7\"\\North\tcaf\u00E9 ") + QString::fromUcs4(U"\U0001F4E1");
    T.CentreHz = 145500000;
    T.BandwidthHz = 12500;
    T.Demod = ddFM;
    T.OwnerGuid = QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    // CR and LF are replaced one by one, so two blanks are expected between the words.
    T.OwnerName = QStringLiteral("Post\r\nBravo");
    // Too large for 32 bits, so a narrowing anywhere on the way to JSON and back would show.
    T.CreatedMs = 46000123456789;
    T.Active = true;
    return T;
}

// An observation with every optional part set, and values that do not survive unchanged: the
// station name is over the limit of 64, the speed has more than six decimals and the antenna holds
// control characters. The tests switch parts off one at a time on a copy.
TDfObservation SampleObs()
{
    TDfObservation O;
    O.TaskId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    O.StationGuid = QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    // The limit of 64 falls after "abcd": 60 + 4 characters stay and "EFGH" is lost.
    O.StationName = QString(60, QLatin1Char('x')) + QStringLiteral("abcdEFGH");  // 68 characters
    O.TimeMs = 46000123456789;
    O.Lat = 52.1;
    O.Lon = -4.25;
    O.HasBearing = true;
    O.BearingDeg = 359.5;
    O.BearingSigmaDeg = 3;
    O.HasLevel = true;
    O.LevelDbm = -87.125;
    // Seven decimals, one more than is written: the text becomes "42.123457".
    O.SpeedKmh = 42.1234567;
    O.Antenna = QStringLiteral("Yagi\x01\x7F");  // a control character and DEL
    O.Simulated = true;
    return O;
}

} // namespace

TEST(UDfTypesTest, AnglesTable)
{
    // NormDeg has to give a value from 0 up to but not including 360. The case -1e-15 is the trap:
    // adding 360 to it rounds to exactly 360 in a double, so that result has to be folded once
    // more to 0. For 1e20 the remainder is 280, and for -1e20 it is 360 - 280 = 80.
    struct TCase { double A; double Want; };
    // Far beyond a turn the angle stays exact (1e20 is 280 past a whole number of turns).
    for (const TCase &C : {TCase{-90, 270}, TCase{720, 0}, TCase{359.5, 359.5}, TCase{-1e-15, 0},
                           TCase{360, 0}, TCase{-360, 0}, TCase{1e20, 280}, TCase{-1e20, 80}})
        EXPECT_DOUBLE_EQ(NormDeg(C.A), C.Want) << C.A;
    // For these only the range is checked, not the value. The last two lie on either side of 2^52,
    // about 4.5e15: below it a double still holds halves, above it only whole numbers, so a way of
    // folding that relies on fractions behaves differently on the two sides.
    for (const double Huge : {1e300, -1e300, 4.6e15 + 0.5, -4.4e15 - 0.5}) {
        EXPECT_GE(NormDeg(Huge), 0) << Huge;
        EXPECT_LT(NormDeg(Huge), 360) << Huge;
    }
    // The first angle minus the second, taken the short way round: 10 - 350 = -340, which is 20
    // after adding a turn.
    EXPECT_DOUBLE_EQ(AngleDiffDeg(10, 350), 20);
    EXPECT_DOUBLE_EQ(AngleDiffDeg(350, 10), -20);
    EXPECT_DOUBLE_EQ(AngleDiffDeg(180, 0), 180);
    // The half turn has two possible signs; the range is open at -180 and closed at 180, so the
    // order of the arguments does not matter here.
    EXPECT_DOUBLE_EQ(AngleDiffDeg(0, 180), 180);  // never -180
    // More than one turn is taken off: -725 + 720 = -5.
    EXPECT_DOUBLE_EQ(AngleDiffDeg(-725, 0), -5);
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

TEST(UDfTypesTest, TaskJsonIsByteExact)
{
    EXPECT_EQ(WriteJson(TaskToJson(SampleTask())),
              QStringLiteral(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                             R"("n":"Relay \"7\"\\North caf\u00E9 \uD83D\uDCE1","f":"145500000","b":"12500",)"
                             R"("d":"1","og":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","on":"Post  Bravo",)"
                             R"("c":"46000123456789","a":"1"})"));
    // A stopped task still carries the member, as "0". It may not be left out, because the reader
    // takes a task without "a" for an active one.
    TDfTask Stopped = SampleTask();
    Stopped.Active = false;
    EXPECT_TRUE(WriteJson(TaskToJson(Stopped)).endsWith(QLatin1String(R"("a":"0"})")));
}

TEST(UDfTypesTest, TaskJsonRoundTrip)
{
    const TDfTask T = SampleTask();
    TDfTask Back;
    ASSERT_TRUE(TaskFromJson(Parse(WriteJson(TaskToJson(T))), Back));
    EXPECT_EQ(Back.Id, T.Id);
    // Compared with the cleaned name, since the TAB was already turned into a blank when the task
    // was written.
    EXPECT_EQ(Back.Name, CleanField(T.Name));
    EXPECT_EQ(Back.CentreHz, T.CentreHz);
    EXPECT_EQ(Back.BandwidthHz, T.BandwidthHz);
    EXPECT_EQ(Back.Demod, T.Demod);
    EXPECT_EQ(Back.OwnerGuid, T.OwnerGuid);
    // The two blanks stand for the CR and the LF of the sample's owner name.
    EXPECT_EQ(Back.OwnerName, QStringLiteral("Post  Bravo"));
    EXPECT_EQ(Back.CreatedMs, T.CreatedMs);
    EXPECT_TRUE(Back.Active);
}

// Compares three variants of one observation, which share everything up to the position. What
// follows depends on the flags: members that do not apply are left out, not written as empty or
// zero.
TEST(UDfTypesTest, ObservationJsonIsByteExact)
{
    // The shared start. The station name is already cut to its 64 characters here, 60 times "x"
    // and "abcd".
    const QString Head = QStringLiteral(R"({"t":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                                        R"("g":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","s":")")
                         + QString(60, QLatin1Char('x')) + QStringLiteral(R"(abcd","ms":"46000123456789",)"
                                                                          R"("la":"52.1","lo":"-4.25",)");
    TDfObservation O = SampleObs();
    EXPECT_EQ(WriteJson(ObsToJson(O)),
              Head + QStringLiteral(R"("b":"359.5","bs":"3","l":"-87.125","v":"42.123457",)"
                                    "\"a\":\"Yagi\\u0001\x7F\",\"sim\":\"1\"}"));

    // Without a bearing both "b" and "bs" go, and an observation that is not simulated has no
    // "sim" member at all.
    O.HasBearing = false;  // signal strength only, not simulated
    O.Simulated = false;
    O.Antenna = QStringLiteral("Whip");
    EXPECT_EQ(WriteJson(ObsToJson(O)), Head + QStringLiteral(R"("l":"-87.125","v":"42.123457","a":"Whip"})"));

    // Without a level only "l" goes. A speed of 0 is still written, as "0".
    O.HasBearing = true;  // bearing only
    O.HasLevel = false;
    O.SpeedKmh = 0;
    EXPECT_EQ(WriteJson(ObsToJson(O)), Head + QStringLiteral(R"("b":"359.5","bs":"3","v":"0","a":"Whip"})"));
}

// Reads back what the writer made. Most fields return as they were; the station name, the speed
// and the antenna return in their cut, rounded or cleaned form, so these are compared with that
// form and not with the sample.
TEST(UDfTypesTest, ObservationJsonRoundTrip)
{
    const TDfObservation O = SampleObs();
    TDfObservation Back;
    ASSERT_TRUE(ObsFromJson(Parse(WriteJson(ObsToJson(O))), Back));
    EXPECT_EQ(Back.TaskId, O.TaskId);
    EXPECT_EQ(Back.StationGuid, O.StationGuid);
    EXPECT_EQ(Back.StationName, O.StationName.left(64));
    EXPECT_EQ(Back.TimeMs, O.TimeMs);
    EXPECT_DOUBLE_EQ(Back.Lat, 52.1);
    EXPECT_DOUBLE_EQ(Back.Lon, -4.25);
    EXPECT_TRUE(Back.HasBearing);
    EXPECT_DOUBLE_EQ(Back.BearingDeg, 359.5);
    EXPECT_DOUBLE_EQ(Back.BearingSigmaDeg, 3);
    EXPECT_TRUE(Back.HasLevel);
    EXPECT_DOUBLE_EQ(Back.LevelDbm, -87.125);
    // Six decimals are all that was written, so the seventh digit of the sample's 42.1234567
    // cannot come back.
    EXPECT_DOUBLE_EQ(Back.SpeedKmh, 42.123457);
    EXPECT_EQ(Back.Antenna, QStringLiteral("Yagi  "));  // the reader blanks the control character and DEL
    EXPECT_TRUE(Back.Simulated);
}

TEST(UDfTypesTest, CleanFieldTable)
{
    // One character for the reader, but two UTF-16 units in a QString. The limit of 64 counts
    // units, so 62 letters and this one just fit.
    const QString Star = QString::fromUcs4(U"\U0001F4E1");
    struct TCase { QString In; QString Want; };
    // TAB, CR and LF become one blank each, so the length stays the same. Other control characters
    // and blanks at either end are left alone. The cut comes at 64 units, except where it would
    // split a surrogate pair: 63 letters and the two-unit character are cut to 63, not 64.
    const TCase Cases[] = {
        {QStringLiteral("a\tb\rc\nd"), QStringLiteral("a b c d")},
        {QStringLiteral("  kept as it is \x01 "), QStringLiteral("  kept as it is \x01 ")},  // not trimmed
        {QString(64, QLatin1Char('n')), QString(64, QLatin1Char('n'))},
        {QString(65, QLatin1Char('n')), QString(64, QLatin1Char('n'))},
        {QString(62, QLatin1Char('n')) + Star, QString(62, QLatin1Char('n')) + Star},
        // The 64th unit would be half of a pair: the whole character goes.
        {QString(63, QLatin1Char('n')) + Star, QString(63, QLatin1Char('n'))},
        {QString(), QString()},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(CleanField(C.In), C.Want) << C.In.toStdString();
}

TEST(UDfTypesTest, NumbersAsTextTable)
{
    // At most six decimals, without trailing zeros: 1.2345678 gives "1.234568". A value that
    // rounds to zero loses its sign as well, so -1e-7 gives "0" and not "-0". Rounding can also
    // carry into the whole part, as in 359.9999999, which gives "360".
    struct TFloatCase { double V; const char *Want; };
    const TFloatCase Floats[] = {
        {52.1, "52.1"}, {0, "0"}, {-0.0, "0"}, {1e-7, "0"}, {-1e-7, "0"}, {100, "100"},
        {1.2345678, "1.234568"}, {359.9999999, "360"}, {-87.125, "-87.125"}, {1e20, "1e+20"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"}, {HUGE_VAL, "INF"}, {-HUGE_VAL, "-INF"},
    };
    for (const TFloatCase &C : Floats)
        EXPECT_EQ(FloatText(C.V), QLatin1String(C.Want)) << C.V;

    // The fallback is -1, which is not the value of any accepted text here, so each -1 means the
    // text was refused. Refused are a decimal comma, hexadecimal, the names for NaN and infinity,
    // and 1e400, which is beyond the largest double of about 1.8e308.
    struct TParseCase { const char *Text; double Want; };
    const TParseCase Parses[] = {
        {"52.1", 52.1}, {"-4.25", -4.25}, {"1e3", 1000}, {" 7 ", 7}, {"+2", 2},
        {"52,1", -1}, {"", -1}, {"abc", -1}, {"1.2.3", -1}, {"0x10", -1}, {"nan", -1}, {"NaN", -1},
        {"inf", -1}, {"-Infinity", -1}, {"1e400", -1},
    };
    for (const TParseCase &C : Parses)
        EXPECT_EQ(ParseFloatDef(QLatin1String(C.Text), -1), C.Want) << C.Text;

    // Holds one member per case, some as strings and some as bare JSON values. The long numbers
    // sit on the limits of 64 bits: "b" is the largest value that fits, "c" is one more and "n" is
    // one below the smallest.
    const TJsonValue O = Parse(QStringLiteral(
        R"({"a":"46000123456789","b":9223372036854775807,"c":"9223372036854775808","d":"1e3",)"
        R"("e":"1.0","f":true,"g":[1],"h":{"x":"1"},"i":null,"j":"-5","k":" 12 ","l":"+7",)"
        R"("m":"12abc","n":-9223372036854775809,"o":"+-3","p":"","q":"-"})"));
    // The number has to be read from its text, not by way of a double, which would round the value
    // of "b" up to 2^63. Only plain digits count, with an optional sign and blanks around them: "
    // 12 " and "+7" are accepted, while "1e3", "1.0" and "+-3" give the fallback, as does a key
    // that is not there.
    struct TIntCase { const char *Key; qint64 Want; };
    const TIntCase Ints[] = {
        {"a", 46000123456789}, {"b", std::numeric_limits<qint64>::max()}, {"c", -1}, {"d", -1},
        {"e", -1}, {"f", -1}, {"g", -1}, {"h", -1}, {"i", -1}, {"j", -5}, {"k", 12}, {"l", 7},
        {"m", -1}, {"n", -1}, {"o", -1}, {"p", -1}, {"q", -1}, {"missing", -1},
    };
    for (const TIntCase &C : Ints)
        EXPECT_EQ(JsonInt64(O, QLatin1String(C.Key), -1), C.Want) << C.Key;
    // Texts of other types: a literal and true or false are text, arrays, objects and null not.
    EXPECT_EQ(JsonText(O, QStringLiteral("b")), QStringLiteral("9223372036854775807"));
    EXPECT_EQ(JsonText(O, QStringLiteral("f")), QStringLiteral("true"));
    EXPECT_EQ(JsonText(O, QStringLiteral("g")), QString());
    EXPECT_EQ(JsonText(O, QStringLiteral("h")), QString());
    EXPECT_EQ(JsonText(O, QStringLiteral("i")), QString());
    // A lookup by name in an array finds nothing and gives an empty text, even though the array
    // holds a string equal to the name.
    EXPECT_EQ(JsonText(Parse(QStringLiteral(R"(["a"])")), QStringLiteral("a")), QString());
}

// What a received task becomes: each case changes one member of a valid task.
TEST(UDfTypesTest, TaskReaderRefusesAndClamps)
{
    // The members stand here without their braces, so that a case can also remove a member
    // together with its comma. The braces are added by the lambda below.
    const QString Valid = QStringLiteral(R"("id":"T1","n":"Net","f":"145500000","b":"12500","d":"2",)"
                                         R"("og":"G","on":"Owner","c":"123","a":"1")");
    // Check looks at the fields of an accepted task. Refused cases pass nullptr, which gives an
    // empty std::function that the loop does not call.
    struct TCase { const char *What; QString Json; bool Ok; std::function<void(const TDfTask &)> Check; };
    // Works on a copy, because QString::replace changes the string in place and would spoil the
    // valid text for the cases that follow. It replaces every match, so a case has to give the
    // quoted key and its value to hit one member only. Replacing an empty text by an empty one
    // changes nothing, which gives the "valid" case.
    const auto Task = [&](const QString &AFrom, const QString &ATo) {
        QString S = Valid;
        return QStringLiteral("{") + S.replace(AFrom, ATo) + QStringLiteral("}");
    };
    // A task without a usable id or frequency is refused; other members are brought into range or
    // get a fallback. The frequency has to be a whole number from 9000 to 8000000000. The one
    // beyond 64 bits is 2^64 + 144500000: if it wrapped around it would pass as 144.5 MHz.
    // Bandwidth is held within 10 to 100000000, a demodulation outside 0 to 4 becomes AM, and only
    // 0 makes a task inactive. An empty name becomes the frequency as text. An id over 40
    // characters is refused, not cut, since a cut id would be a different one.
    const TCase Cases[] = {
        {"valid", Task("", ""), true, [](const TDfTask &T) {
             EXPECT_EQ(T.Id, "T1"); EXPECT_EQ(T.Name, "Net"); EXPECT_EQ(T.CentreHz, 145500000);
             EXPECT_EQ(T.BandwidthHz, 12500); EXPECT_EQ(T.Demod, ddUSB); EXPECT_EQ(T.OwnerGuid, "G");
             EXPECT_EQ(T.OwnerName, "Owner"); EXPECT_EQ(T.CreatedMs, 123); EXPECT_TRUE(T.Active); }},
        {"numbers as JSON numbers", Task(R"("f":"145500000","b":"12500","d":"2")", R"("f":145500000,"b":12500,"d":2)"),
         true, [](const TDfTask &T) { EXPECT_EQ(T.CentreHz, 145500000); EXPECT_EQ(T.Demod, ddUSB); }},
        {"f 8999", Task(R"("f":"145500000")", R"("f":"8999")"), false, nullptr},
        {"f 9000", Task(R"("f":"145500000")", R"("f":"9000")"), true,
         [](const TDfTask &T) { EXPECT_EQ(T.CentreHz, 9000); }},
        {"f 8 GHz", Task(R"("f":"145500000")", R"("f":"8000000000")"), true,
         [](const TDfTask &T) { EXPECT_EQ(T.CentreHz, 8000000000LL); }},
        {"f above 8 GHz", Task(R"("f":"145500000")", R"("f":"8000000001")"), false, nullptr},
        {"f as a float", Task(R"("f":"145500000")", R"("f":1.455e8)"), false, nullptr},
        {"f beyond 64 bits", Task(R"("f":"145500000")", R"("f":"18446744073854051616")"), false, nullptr},
        {"f of the wrong type", Task(R"("f":"145500000")", R"("f":["145500000"])"), false, nullptr},
        {"f missing", Task(R"("f":"145500000",)", ""), false, nullptr},
        {"b 1", Task(R"("b":"12500")", R"("b":"1")"), true, [](const TDfTask &T) { EXPECT_EQ(T.BandwidthHz, 10); }},
        {"b too wide", Task(R"("b":"12500")", R"("b":"900000000")"), true,
         [](const TDfTask &T) { EXPECT_EQ(T.BandwidthHz, 100000000); }},
        {"b not a number", Task(R"("b":"12500")", R"("b":"wide")"), true,
         [](const TDfTask &T) { EXPECT_EQ(T.BandwidthHz, 10); }},
        {"d 7", Task(R"("d":"2")", R"("d":"7")"), true, [](const TDfTask &T) { EXPECT_EQ(T.Demod, ddAM); }},
        {"d -1", Task(R"("d":"2")", R"("d":"-1")"), true, [](const TDfTask &T) { EXPECT_EQ(T.Demod, ddAM); }},
        {"d 4", Task(R"("d":"2")", R"("d":"4")"), true, [](const TDfTask &T) { EXPECT_EQ(T.Demod, ddCW); }},
        {"d not an integer", Task(R"("d":"2")", R"("d":"2.5")"), true, [](const TDfTask &T) { EXPECT_EQ(T.Demod, ddAM); }},
        {"a missing", Task(R"(,"a":"1")", ""), true, [](const TDfTask &T) { EXPECT_TRUE(T.Active); }},
        {"a 0", Task(R"("a":"1")", R"("a":"0")"), true, [](const TDfTask &T) { EXPECT_FALSE(T.Active); }},
        {"a false", Task(R"("a":"1")", R"("a":false)"), true, [](const TDfTask &T) { EXPECT_TRUE(T.Active); }},
        {"a 0 as a number", Task(R"("a":"1")", R"("a":0)"), true, [](const TDfTask &T) { EXPECT_FALSE(T.Active); }},
        {"n empty", Task(R"("n":"Net")", R"("n":"")"), true,
         [](const TDfTask &T) { EXPECT_EQ(T.Name, "145.500 MHz"); }},
        {"n long with a line break", Task(R"("n":"Net")", QStringLiteral(R"("n":"a\nb)") + QString(70, 'c') + '"'),
         true, [](const TDfTask &T) { EXPECT_EQ(T.Name, QStringLiteral("a b") + QString(61, 'c')); }},
        {"c missing", Task(R"(,"c":"123")", ""), true, [](const TDfTask &T) { EXPECT_EQ(T.CreatedMs, 0); }},
        {"id of 40", Task(R"("id":"T1")", QStringLiteral(R"("id":")") + QString(40, 'i') + '"'), true,
         [](const TDfTask &T) { EXPECT_EQ(T.Id.size(), 40); }},
        {"id of 41", Task(R"("id":"T1")", QStringLiteral(R"("id":")") + QString(41, 'i') + '"'), false, nullptr},
        {"id empty", Task(R"("id":"T1")", R"("id":"")"), false, nullptr},
        {"id missing", Task(R"("id":"T1",)", ""), false, nullptr},
        {"id an object", Task(R"("id":"T1")", R"("id":{"x":"T1"})"), false, nullptr},
    };
    for (const TCase &C : Cases) {
        // Adds the name of the case to each failure in this round, including those raised inside
        // its Check, where the line number alone would not tell which input was used.
        SCOPED_TRACE(C.What);
        // A new task for every case, so no field can keep a value that an earlier case put there.
        TDfTask T;
        EXPECT_EQ(TaskFromJson(Parse(C.Json), T), C.Ok) << C.Json.toStdString();
        // The fields are looked at only for cases that should be accepted; for a refused task
        // nothing is promised about them.
        if (C.Ok && C.Check)
            C.Check(T);
    }
    // The root has to be an object: a valid task inside an array is refused, and so is a
    // default-constructed value.
    TDfTask T;
    EXPECT_FALSE(TaskFromJson(Parse(QStringLiteral(R"([{"id":"T1","f":"145500000"}])")), T));
    EXPECT_FALSE(TaskFromJson(TJsonValue(), T));
}

// What a received observation becomes: each case changes one member of a valid observation.
TEST(UDfTypesTest, ObservationReaderRefusesAndClamps)
{
    // Has both a bearing and a level, so a case may remove either one and the observation stays
    // acceptable.
    const QString Valid = QStringLiteral(R"("t":"T1","g":"G","s":"Alpha","ms":"1000","la":"52.1","lo":"4.3",)"
                                         R"("b":"90","bs":"2","l":"-80","v":"12","a":"Yagi")");
    // The same way of editing as in the task test: a copy, every match replaced, and the braces
    // put around it afterwards.
    const auto Obs = [&](const QString &AFrom, const QString &ATo) {
        QString S = Valid;
        return QStringLiteral("{") + S.replace(AFrom, ATo) + QStringLiteral("}");
    };
    struct TCase { const char *What; QString Json; bool Ok; std::function<void(const TDfObservation &)> Check; };
    // Task id, position and time decide whether an observation is accepted. Latitude may be -90 to
    // 90 and longitude -180 to 180, ends included, and the time has to be above 0; it has no upper
    // limit, as the largest 64-bit value passes. At least one of bearing and level has to be
    // there. The rest is clamped: the bearing's sigma to 0.1 to 90, with 5 when missing or not
    // finite, the level to -200 to 50, and the speed to 0 to 2000, with 0 when missing or
    // unreadable.
    const TCase Cases[] = {
        {"valid", Obs("", ""), true, [](const TDfObservation &O) {
             EXPECT_EQ(O.TaskId, "T1"); EXPECT_EQ(O.StationGuid, "G"); EXPECT_EQ(O.StationName, "Alpha");
             EXPECT_EQ(O.TimeMs, 1000); EXPECT_DOUBLE_EQ(O.Lat, 52.1); EXPECT_DOUBLE_EQ(O.Lon, 4.3);
             EXPECT_TRUE(O.HasBearing); EXPECT_DOUBLE_EQ(O.BearingDeg, 90); EXPECT_DOUBLE_EQ(O.BearingSigmaDeg, 2);
             EXPECT_TRUE(O.HasLevel); EXPECT_DOUBLE_EQ(O.LevelDbm, -80); EXPECT_DOUBLE_EQ(O.SpeedKmh, 12);
             EXPECT_EQ(O.Antenna, "Yagi"); EXPECT_FALSE(O.Simulated); }},
        {"b -10", Obs(R"("b":"90")", R"("b":"-10")"), true,
         [](const TDfObservation &O) { EXPECT_DOUBLE_EQ(O.BearingDeg, 350); }},
        {"b 1e300", Obs(R"("b":"90")", R"("b":"1e300")"), true, [](const TDfObservation &O) {
             // Only the range is checked, because which angle is left of 1e300 has no meaning.
             EXPECT_GE(O.BearingDeg, 0); EXPECT_LT(O.BearingDeg, 360); }},
        {"b not a number", Obs(R"("b":"90")", R"("b":"east")"), true, [](const TDfObservation &O) {
             // The member being there as text decides HasBearing, and a text that is no number
             // counts as 0. An array in its place counts as no bearing, which the case with the
             // wrong types below relies on.
             EXPECT_TRUE(O.HasBearing); EXPECT_DOUBLE_EQ(O.BearingDeg, 0); }},
        {"b as a JSON number", Obs(R"("b":"90")", R"("b":90.5)"), true,
         [](const TDfObservation &O) { EXPECT_DOUBLE_EQ(O.BearingDeg, 90.5); }},
        {"bs missing", Obs(R"("bs":"2",)", ""), true,
         [](const TDfObservation &O) { EXPECT_DOUBLE_EQ(O.BearingSigmaDeg, 5); }},
        {"bs 0", Obs(R"("bs":"2")", R"("bs":"0")"), true,
         [](const TDfObservation &O) { EXPECT_DOUBLE_EQ(O.BearingSigmaDeg, 0.1); }},
        {"bs 200", Obs(R"("bs":"2")", R"("bs":"200")"), true,
         [](const TDfObservation &O) { EXPECT_DOUBLE_EQ(O.BearingSigmaDeg, 90); }},
        {"bs NaN", Obs(R"("bs":"2")", R"("bs":"NaN")"), true,
         [](const TDfObservation &O) { EXPECT_DOUBLE_EQ(O.BearingSigmaDeg, 5); }},
        {"bs infinite", Obs(R"("bs":"2")", R"("bs":"inf")"), true,
         [](const TDfObservation &O) { EXPECT_DOUBLE_EQ(O.BearingSigmaDeg, 5); }},
        {"l -250", Obs(R"("l":"-80")", R"("l":"-250")"), true,
         [](const TDfObservation &O) { EXPECT_DOUBLE_EQ(O.LevelDbm, -200); }},
        {"l 80", Obs(R"("l":"-80")", R"("l":"80")"), true, [](const TDfObservation &O) { EXPECT_DOUBLE_EQ(O.LevelDbm, 50); }},
        {"l NaN", Obs(R"("l":"-80")", R"("l":"nan")"), true, [](const TDfObservation &O) {
             // A level that is not a number falls to the lower end of the range and still counts
             // as a level.
             EXPECT_TRUE(O.HasLevel); EXPECT_DOUBLE_EQ(O.LevelDbm, -200); }},
        {"l only", Obs(R"("b":"90","bs":"2",)", ""), true, [](const TDfObservation &O) {
             // One kind of measurement is enough; the flags tell which of the two is there.
             EXPECT_FALSE(O.HasBearing); EXPECT_TRUE(O.HasLevel); }},
        {"b only", Obs(R"("l":"-80",)", ""), true, [](const TDfObservation &O) {
             EXPECT_TRUE(O.HasBearing); EXPECT_FALSE(O.HasLevel); }},
        {"neither b nor l", Obs(R"("b":"90","bs":"2","l":"-80",)", ""), false, nullptr},
        {"b and l of the wrong type", Obs(R"("b":"90","bs":"2","l":"-80")", R"("b":[90],"bs":"2","l":{})"), false, nullptr},
        {"la missing", Obs(R"("la":"52.1",)", ""), false, nullptr},
        {"la with a comma", Obs(R"("la":"52.1")", R"("la":"52,1")"), false, nullptr},
        {"la 90.0001", Obs(R"("la":"52.1")", R"("la":"90.0001")"), false, nullptr},
        {"la -90", Obs(R"("la":"52.1")", R"("la":"-90")"), true, [](const TDfObservation &O) { EXPECT_EQ(O.Lat, -90); }},
        {"lo 180", Obs(R"("lo":"4.3")", R"("lo":"180")"), true, [](const TDfObservation &O) { EXPECT_EQ(O.Lon, 180); }},
        {"lo -180.5", Obs(R"("lo":"4.3")", R"("lo":"-180.5")"), false, nullptr},
        {"lo infinite", Obs(R"("lo":"4.3")", R"("lo":"-inf")"), false, nullptr},
        {"lo NaN", Obs(R"("lo":"4.3")", R"("lo":"NaN")"), false, nullptr},
        {"ms 0", Obs(R"("ms":"1000")", R"("ms":"0")"), false, nullptr},
        {"ms -5", Obs(R"("ms":"1000")", R"("ms":"-5")"), false, nullptr},
        {"ms beyond 64 bits", Obs(R"("ms":"1000")", R"("ms":"9223372036854775808")"), false, nullptr},
        {"ms with an exponent", Obs(R"("ms":"1000")", R"("ms":1e3)"), false, nullptr},
        {"ms far in the future", Obs(R"("ms":"1000")", R"("ms":"9223372036854775807")"), true,
         [](const TDfObservation &O) { EXPECT_EQ(O.TimeMs, std::numeric_limits<qint64>::max()); }},
        {"t of 41", Obs(R"("t":"T1")", QStringLiteral(R"("t":")") + QString(41, 't') + '"'), false, nullptr},
        {"t missing", Obs(R"("t":"T1",)", ""), false, nullptr},
        {"v missing", Obs(R"(,"v":"12")", ""), true, [](const TDfObservation &O) { EXPECT_EQ(O.SpeedKmh, 0); }},
        {"v -5", Obs(R"("v":"12")", R"("v":"-5")"), true, [](const TDfObservation &O) { EXPECT_EQ(O.SpeedKmh, 0); }},
        {"v 99999", Obs(R"("v":"12")", R"("v":"99999")"), true, [](const TDfObservation &O) { EXPECT_EQ(O.SpeedKmh, 2000); }},
        {"v beyond a double", Obs(R"("v":"12")", R"("v":"1e999")"), true, [](const TDfObservation &O) { EXPECT_EQ(O.SpeedKmh, 0); }},
        {"sim 1", Obs(R"("a":"Yagi")", R"("a":"Yagi","sim":"1")"), true, [](const TDfObservation &O) { EXPECT_TRUE(O.Simulated); }},
        {"sim true", Obs(R"("a":"Yagi")", R"("a":"Yagi","sim":true)"), true, [](const TDfObservation &O) { EXPECT_FALSE(O.Simulated); }},
        {"s with a TAB, long", Obs(R"("s":"Alpha")", QStringLiteral(R"("s":"A\tB)") + QString(80, 's') + '"'), true,
         [](const TDfObservation &O) { EXPECT_EQ(O.StationName, QStringLiteral("A B") + QString(61, 's')); }},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.What);
        // Fresh for every case, so flags such as HasBearing cannot carry over from the case
        // before.
        TDfObservation O;
        EXPECT_EQ(ObsFromJson(Parse(C.Json), O), C.Ok) << C.Json.toStdString();
        if (C.Ok && C.Check)
            C.Check(O);
    }
    // Valid JSON whose root is a plain string, which has no members to read.
    TDfObservation O;
    EXPECT_FALSE(ObsFromJson(Parse(QStringLiteral(R"("text")")), O));
}

// Every text field of another station's task or observation arrives with each control
// character (C0 with NUL, DEL, C1) and line or paragraph separator as a blank, as all outside
// text is cleaned: none reaches a task list, a label or the separators the DF panel uses.
TEST(UDfTypesTest, ReadersTurnEveryControlCharacterIntoABlank)
{
    // The ends of the ranges are included, since that is where a wrong comparison shows: 0x00 and
    // 0x1F for C0, 0x7F next to printable text, and 0x9F as the last of C1.
    const QList<QChar> Controls = {QChar(0x00), QChar(0x01), QChar(0x09), QChar(0x0A), QChar(0x0D), QChar(0x1B),
                                   QChar(0x1E), QChar(0x1F), QChar(0x7F), QChar(0x85), QChar(0x9F), QChar(0x2028),
                                   QChar(0x2029)};
    for (const QChar C : Controls) {
        // The character is named by its hexadecimal code, as it would not be readable in the
        // output.
        SCOPED_TRACE(QString::number(C.unicode(), 16).toStdString());
        // The character stands between two visible parts, so trimming the ends cannot pass for
        // cleaning it. It is appended as a QChar because a NUL inside the C string would end the
        // text early. Clean has exactly one blank in its place, so removing the character would
        // fail too.
        const auto Dirty = [C](const char *AText) { return QString::fromLatin1(AText) + C + QStringLiteral("x"); };
        const auto Clean = [](const char *AText) { return QString::fromLatin1(AText) + QStringLiteral(" x"); };

        // The object is built by hand and not with TaskToJson, which would already blank TAB, CR
        // and LF, so that the reader would never see them. WriteJson then escapes what it must and
        // Parse restores it, so the reader gets the text as a received message would give it.
        TJsonValue Task = TJsonValue::Object();
        Task.Add("id", TJsonValue::String(Dirty("T1")));
        Task.Add("n", TJsonValue::String(Dirty("Net")));
        // Left clean, because a task without a readable frequency is refused and its texts could
        // not be checked.
        Task.Add("f", TJsonValue::String("145500000"));
        Task.Add("og", TJsonValue::String(Dirty("G")));
        Task.Add("on", TJsonValue::String(Dirty("Owner")));
        TDfTask T;
        ASSERT_TRUE(TaskFromJson(Parse(WriteJson(Task)), T));
        EXPECT_EQ(T.Id, Clean("T1"));
        EXPECT_EQ(T.Name, Clean("Net"));
        EXPECT_EQ(T.OwnerGuid, Clean("G"));
        EXPECT_EQ(T.OwnerName, Clean("Owner"));

        TJsonValue Obs = TJsonValue::Object();
        Obs.Add("t", TJsonValue::String(Dirty("T1")));
        Obs.Add("g", TJsonValue::String(Dirty("G")));
        Obs.Add("s", TJsonValue::String(Dirty("Alpha")));
        Obs.Add("ms", TJsonValue::String("1000"));
        Obs.Add("la", TJsonValue::String("52.1"));
        Obs.Add("lo", TJsonValue::String("4.3"));
        // An observation needs a bearing or a level to be accepted; this one is here only for
        // that.
        Obs.Add("b", TJsonValue::String("90"));
        Obs.Add("a", TJsonValue::String(Dirty("Yagi")));
        TDfObservation O;
        ASSERT_TRUE(ObsFromJson(Parse(WriteJson(Obs)), O));
        // The task id is cleaned to the same text here as the Id of the task above, so an
        // observation still matches its task after both were read.
        EXPECT_EQ(O.TaskId, Clean("T1"));
        EXPECT_EQ(O.StationGuid, Clean("G"));
        EXPECT_EQ(O.StationName, Clean("Alpha"));
        EXPECT_EQ(O.Antenna, Clean("Yagi"));
    }
}

// QUuid writes its text in lower case and with braces by default; ids of tasks are expected
// without braces and in upper case. The form has 32 digits and 4 hyphens, 36 characters, which
// stays within the 40 the readers accept.
TEST(UDfTypesTest, NewDfIdIsABareUpperCaseGuid)
{
    const QRegularExpression Form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString A = NewDfId();
    EXPECT_TRUE(Form.match(A).hasMatch()) << A.toStdString();
    // Two calls in a row have to give different ids; a fixed or badly seeded value would pass the
    // check of the form alone.
    EXPECT_NE(NewDfId(), A);
}

TEST(UDfTypesTest, FrequencyTextTable)
{
    // The unit changes at exactly 1000, 1000000 and 1000000000 Hz; values below 1000, negative
    // ones included, stay in Hz. Zeros at the end are dropped down to three decimals for MHz and
    // GHz and one for kHz, so 145512500 goes from 145.512500 to "145.5125 MHz". Every hertz is
    // kept: 999999999 does not round up to 1.000 GHz, and the largest value shows all its 19
    // digits, more than a double could hold.
    struct TCase { qint64 Hz; const char *Want; };
    const TCase Cases[] = {
        {145500000, "145.500 MHz"}, {145512500, "145.5125 MHz"}, {1000000000, "1.000 GHz"},
        {12500, "12.5 kHz"}, {1000, "1.0 kHz"}, {999, "999 Hz"}, {0, "0 Hz"}, {-5, "-5 Hz"},
        {9000, "9.0 kHz"}, {999999, "999.999 kHz"}, {1000000, "1.000 MHz"}, {1234567, "1.234567 MHz"},
        {2412345678LL, "2.412345678 GHz"}, {8000000000LL, "8.000 GHz"}, {999999999, "999.999999 MHz"},
        {std::numeric_limits<qint64>::max(), "9223372036.854775807 GHz"},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(FormatFrequency(C.Hz), QLatin1String(C.Want)) << C.Hz;

    // Min is the number of decimals that have to stay. With 0 the point goes too, so "1.000"
    // becomes "1", but the zeros of "100" are not decimals and stay.
    struct TTrimCase { const char *In; int Min; const char *Want; };
    const TTrimCase Trims[] = {
        {"1.500", 1, "1.5"}, {"1.000", 0, "1"}, {"100", 0, "100"}, {"1.2300", 3, "1.230"},
        {"10.0", 0, "10"}, {"10.0", 1, "10.0"}, {"0.000", 3, "0.000"},
    };
    for (const TTrimCase &C : Trims)
        EXPECT_EQ(TrimFraction(QLatin1String(C.In), C.Min), QLatin1String(C.Want)) << C.In << " " << C.Min;
}

TEST(UDfTypesTest, ParseFrequencyTable)
{
    // A number without a unit is in MHz, so "0.009" is 9000 Hz and "1e3" is 1 GHz. Blanks are
    // ignored even between digits, including the TAB and the no-break space. A comma counts as the
    // decimal point, which is why "1,000.5" has two of them and is refused. The limits of 9000 and
    // 8000000000 Hz apply before rounding: "8000000000.5 Hz" is refused although it would round to
    // the even 8000000000.
    struct TCase { QString Text; qint64 Want; };  // 0: refused
    const TCase Cases[] = {
        {"145.5", 145500000}, {"145,5 MHz", 145500000}, {"  2.4 GHz  ", 2400000000LL}, {"12.5khz", 12500},
        {"1,5 GHz", 1500000000}, {"145.5 mhz", 145500000}, {"\t1 4 5 . 5\u00A0MHz ", 145500000},
        {"9000hz", 9000}, {"8GHz", 8000000000LL}, {"0.009", 9000}, {"1e3", 1000000000},
        {"9000.5 Hz", 9000}, {"9001.5 Hz", 9002},  // a half goes to the even neighbour
        {"8000 Hz", 0}, {"9 GHz", 0}, {"8000000000.5 Hz", 0}, {"145.5 Hz", 0}, {"-145.5", 0},
        {"MHz", 0}, {"", 0}, {"abc", 0}, {"145.5.1", 0}, {"1,000.5", 0}, {"nan", 0}, {"inf GHz", 0},
        {"145.5 MHz MHz", 0}, {"0x10 MHz", 0}, {"1e999", 0},
    };
    for (const TCase &C : Cases) {
        // Starts at a value that no case expects, so a refusal has to set the result to 0 itself;
        // leaving it untouched would fail.
        qint64 Hz = 5;
        EXPECT_EQ(ParseFrequency(C.Text, Hz), C.Want != 0) << C.Text.toStdString();
        EXPECT_EQ(Hz, C.Want) << C.Text.toStdString();
    }
}

TEST(UDfTypesTest, FormatBearingTable)
{
    // Grid convergence: +0.788 deg at 52 N 4 E (zone 31), +1.182 at 52 N 10.5 E (zone 32),
    // +1.004 at 33.9 S 151.2 E (zone 56, west of its meridian in the south).
    struct TCase { double True; double Lat; double Lon; TDfBearingDisplay Display; double Decl; const char *Want; };
    // Magnetic is true minus the declination: 0 - 3 = -3, shown as 357. Grid is true minus the
    // convergence: 1.7 - 1.182 = 0.518 gives 001, where the true bearing gives 002. Rounding comes
    // before the last fold, so 359.5 rounds to 360 and is shown as 000. The half rule applies to
    // the converted value: 10 + 2.5 = 12.5 gives 012 and 10 + 3.5 = 13.5 gives 014. NaN shows
    // dashes in place of digits.
    const TCase Cases[] = {
        {45, 52, 4, bdTrue, 3, "045 deg true"},
        {0, 52, 4, bdMagnetic, 3, "357 deg magnetic"},
        {0.5, 52, 4, bdTrue, 0, "000 deg true"},  // halves to the even neighbour
        {1.5, 52, 4, bdTrue, 0, "002 deg true"},
        {2.5, 52, 4, bdTrue, 0, "002 deg true"},
        {359.4, 52, 4, bdTrue, 0, "359 deg true"},
        {359.5, 52, 4, bdTrue, 0, "000 deg true"},  // 360 is shown as 000
        {-0.4, 52, 4, bdTrue, 0, "000 deg true"},
        {730, 52, 4, bdTrue, 0, "010 deg true"},
        {10, 52, 4, bdMagnetic, -2.5, "012 deg magnetic"},
        {10, 52, 4, bdMagnetic, -3.5, "014 deg magnetic"},
        {1.7, 52, 10.5, bdTrue, 0, "002 deg true"},
        {1.7, 52, 10.5, bdGrid, 0, "001 deg grid"},
        {10, 52, 4, bdGrid, 5, "009 deg grid"},  // the declination plays no part
        {0.5, 52, 4, bdGrid, 0, "000 deg grid"},
        {100, -33.9, 151.2, bdGrid, 0, "099 deg grid"},
        {std::numeric_limits<double>::quiet_NaN(), 52, 4, bdTrue, 0, "--- deg true"},
    };
    for (const TCase &C : Cases) {
        // Starts from the defaults and sets only the two fields that the cases vary.
        TDfSettings S = DefaultDfSettings();
        S.BearingDisplay = C.Display;
        S.DeclinationDeg = C.Decl;
        EXPECT_EQ(FormatBearing(C.True, C.Lat, C.Lon, S), QLatin1String(C.Want))
            << C.True << " at " << C.Lat << " " << C.Lon << " decl " << C.Decl;
    }
}

TEST(UDfTypesTest, DefaultsAndTexts)
{
    const TDfSettings S = DefaultDfSettings();
    EXPECT_EQ(S.BearingDisplay, bdTrue);
    // These are compared exactly, without a tolerance: a default that is stored and not calculated
    // has to be the very same double.
    EXPECT_EQ(S.PathLossExp, 2.7);
    EXPECT_EQ(S.LevelSigmaDb, 6.0);
    EXPECT_EQ(S.MaxRangeKm, 30.0);
    EXPECT_EQ(S.WindowMin, 30);
    EXPECT_TRUE(S.ShareObservations);
    // Has to be the id of one of the default profiles, here the first one below; otherwise a fresh
    // setup would point to an antenna that does not exist.
    EXPECT_EQ(S.ActiveAntennaId, QStringLiteral("default-df"));

    const QList<TAntennaProfile> P = DefaultAntennaProfiles();
    // An ASSERT, because the lines below read P[0] and P[1] and would go out of range in a shorter
    // list.
    ASSERT_EQ(P.size(), 2);
    EXPECT_EQ(P[0].Id, QStringLiteral("default-df"));
    EXPECT_EQ(P[0].Name, QStringLiteral("DF antenna (vehicle)"));
    EXPECT_TRUE(P[0].CanDF);
    EXPECT_TRUE(P[0].CompassMagnetic);
    EXPECT_EQ(P[0].BearingSigmaDeg, 3.0);
    EXPECT_EQ(P[0].North, nsGpsCourse);
    EXPECT_EQ(P[1].Id, QStringLiteral("default-omni"));
    EXPECT_FALSE(P[1].CanDF);
    EXPECT_FALSE(P[1].CompassMagnetic);
    // The range is inclusive at both ends.
    EXPECT_FALSE(AntennaCovers(P[0], 19999999));
    EXPECT_TRUE(AntennaCovers(P[0], 20000000));
    // The upper end is above the largest signed 32-bit number, 2147483647, so the limits and the
    // argument need 64 bits.
    EXPECT_TRUE(AntennaCovers(P[0], 3000000000LL));
    EXPECT_FALSE(AntennaCovers(P[0], 3000000001LL));
    EXPECT_TRUE(AntennaCovers(P[1], 512000000));
    EXPECT_FALSE(AntennaCovers(P[1], 512000001));

    // The names have to agree with the numbers in the JSON of a task, as tested above: FM is
    // written as 1, and 2 and 4 are read as USB and CW. Comparing whole lists shows all the names
    // at once when one is wrong.
    EXPECT_EQ(QStringList({DemodText(ddAM), DemodText(ddFM), DemodText(ddUSB), DemodText(ddLSB), DemodText(ddCW)}),
              QStringList({"AM", "FM", "USB", "LSB", "CW"}));
    EXPECT_EQ(QStringList({MethodText(dfmNone), MethodText(dfmBearings), MethodText(dfmLevel), MethodText(dfmCombined)}),
              QStringList({"none", "bearings", "signal strength", "bearings and signal strength"}));
    // These words are also the ending of what FormatBearing gives, as in "357 deg magnetic".
    EXPECT_EQ(QStringList({BearingReferenceText(bdTrue), BearingReferenceText(bdMagnetic), BearingReferenceText(bdGrid)}),
              QStringList({"true", "magnetic", "grid"}));
}

// The great-circle step against GeographicLib's direct problem on the exact sphere of the same
// radius, across the date line and the pole.
TEST(UDfTypesTest, DestinationPointAgainstGeodSolve)
{
    struct TCase { double Lat; double Lon; double Bearing; double Dist; };
    // The case at 89.9 N goes 30 km north: the pole is about 11 km away, so it comes down on the
    // other side near 89.83 N, 180 E. The one from 179.9 E ends near -179.65. There is also a step
    // of length 0, which has to stay in place, and one of 19000 km, not far from the half
    // circumference of about 20015 km.
    const TCase Cases[] = {
        {52, 4, 45, 10000}, {-33.9, 151.2, 200, 2000000}, {0, 179.9, 90, 50000}, {10, -170, 270, 5000000},
        {89.9, 0, 0, 30000}, {-60, -70, 135.5, 12345.6}, {45, 7, 0, 0}, {0, 0, 180, 19000000},
    };
    QStringList Lines;
    for (const TCase &C : Cases)
        Lines << Fixed(C.Lat) + ' ' + Fixed(C.Lon) + ' ' + Fixed(C.Bearing) + ' ' + Fixed(C.Dist);
    QStringList Out;
    QString Why;
    // Command: GeodSolve -e 6371000 0 -p 9 (lat1 lon1 azi1 s12 in, lat2 lon2 azi2 out).
    ASSERT_TRUE(RunTool("GeodSolve", {"-e", "6371000", "0", "-p", "9"}, Lines, Out, Why)) << Why;
    for (int I = 0; I < Out.size(); ++I) {
        const TCase &C = Cases[I];
        const QStringList Parts = Out[I].split(' ', Qt::SkipEmptyParts);
        // Latitude and longitude are the first two numbers; the azimuth behind them is not used.
        // The ASSERT protects the two index accesses below.
        ASSERT_GE(Parts.size(), 2) << Out[I];
        double Lat = 0, Lon = 0;
        DestinationPoint(C.Lat, C.Lon, C.Bearing, C.Dist, Lat, Lon);
        SCOPED_TRACE(Lines[I].toStdString() + " -> " + Out[I].toStdString());
        // A ten-millionth of a degree is about one centimetre on the ground.
        EXPECT_NEAR(Lat, Parts[0].toDouble(), 1e-7);
        // Longitudes are compared as angles, since 180 and -180 are the same meridian. The steps
        // over a pole end there, where the tool and our code may choose different signs.
        EXPECT_NEAR(AngleDiffDeg(Lon, Parts[1].toDouble()), 0, 1e-7);
        // Because the comparison above accepts any number of whole turns, the range needs a check
        // of its own.
        EXPECT_GE(Lon, -180);
        EXPECT_LE(Lon, 180);
    }
}

// The spherical convergence against GeoConvert's (ellipsoidal, about 1e-5 deg apart) in zones of
// both hemispheres, away from the Norway and Svalbard zone exceptions and from 180 deg, where
// GeoConvert picks other zones than the longitude alone.
TEST(UDfTypesTest, GridConvergenceAgainstGeoConvert)
{
    struct TPlace { double Lat; double Lon; };
    // The convergence depends on the distance from the middle of the 6 degree zone and on the
    // latitude. The places cover both sides of that middle, both edges of zone 31 (0.001 and
    // 5.999), the equator, where the result is 0, and latitudes near the ends of the UTM area, 80
    // S and 84 N.
    const TPlace Places[] = {
        {52, 4}, {52, 10.5}, {-33.9, 151.2}, {0, 0}, {-54.8, -68.3}, {21.3, -157.8}, {70, -20.9},
        {40, 5.999}, {40, 0.001}, {-79, 179.9}, {83.5, -100.5}, {-45, -177.2},
    };
    QStringList Lines;
    for (const TPlace &P : Places)
        Lines << Fixed(P.Lat) + ' ' + Fixed(P.Lon);
    QStringList Out;
    QString Why;
    // Command: GeoConvert -c -p 6 (lat lon in, convergence and scale out).
    ASSERT_TRUE(RunTool("GeoConvert", {"-c", "-p", "6"}, Lines, Out, Why)) << Why;
    for (int I = 0; I < Out.size(); ++I) {
        const QStringList Parts = Out[I].split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(Parts.size(), 1) << Out[I];
        // The tolerance is about a hundred times the difference between sphere and ellipsoid, yet
        // far below the whole degree that a bearing is shown in. A wrong zone or sign would be off
        // by much more. The scale, the second number, is not used.
        EXPECT_NEAR(GridConvergenceDeg(Places[I].Lat, Places[I].Lon), Parts[0].toDouble(), 0.001)
            << Lines[I].toStdString() << " -> " << Out[I].toStdString();
    }
}

// A desktop with a decimal comma: the C library's own formatting follows it, ours does not. The
// locale is compiled into a temporary folder; the system's locales stay untouched.
TEST(UDfTypesTest, NumbersKeepThePointUnderADecimalCommaLocale)
{
    // Removed with all its contents when the test ends, also when it ends early by a skip or a
    // failed ASSERT.
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    QProcess Def;
    // The output name is a path, so localedef writes there and not into the system's own locale
    // archive.
    Def.start(QStringLiteral("localedef"), {"-i", "nl_NL", "-f", "UTF-8", Dir.filePath("nl_NL.UTF-8")});
    // Here a missing tool or locale source skips the test, unlike the GeographicLib tests, which
    // fail. If localedef cannot be started, waitForFinished returns false and the other two
    // conditions are not looked at.
    if (!Def.waitForFinished(60000) || Def.exitStatus() != QProcess::NormalExit || Def.exitCode() != 0)
        GTEST_SKIP() << "localedef could not make nl_NL.UTF-8 (package locales): "
                     << (Def.errorString() + ' ' + QString::fromUtf8(Def.readAllStandardError())).toStdString();

    // Copied into a string, because the text that setlocale returns may be overwritten by the next
    // call, and the name is needed to go back.
    const std::string Saved = std::setlocale(LC_ALL, nullptr);
    // Copied for the same reason, as setenv below may invalidate the pointer. OldPath itself is
    // later used only to tell a variable that was not set from one that was empty.
    const char *OldPath = std::getenv("LOCPATH");
    const std::string SavedPath = OldPath ? OldPath : "";
    // Has to come before setlocale, since the C library looks in this folder while it loads the
    // locale.
    setenv("LOCPATH", Dir.path().toLocal8Bit().constData(), 1);
    const bool Set = std::setlocale(LC_ALL, "nl_NL.UTF-8") != nullptr;
    char Buf[32];
    // Two calls of the C library show whether the comma is really in force. They are made inside
    // the locale and judged after it.
    std::snprintf(Buf, sizeof(Buf), "%.1f", 52.1);
    const std::string CText = Buf;
    const double CRead = std::strtod("52.1", nullptr);

    // From here to the restore results are only collected. A failing ASSERT leaves the test at
    // once, and before the restore that would leave the comma locale in force for the tests that
    // run later in the same process.
    const TDfTask Task = SampleTask();
    const TDfObservation Obs = SampleObs();
    const QString TaskText = WriteJson(TaskToJson(Task));
    const QString ObsText = WriteJson(ObsToJson(Obs));
    TDfTask TaskBack;
    TDfObservation ObsBack;
    TJsonValue V;
    // The && keeps TaskFromJson from running on a value that ReadJson could not fill.
    const bool TaskOk = ReadJson(TaskText, V) && TaskFromJson(V, TaskBack);
    const bool ObsOk = ReadJson(ObsText, V) && ObsFromJson(V, ObsBack);
    const QString Float = FloatText(-4.25);
    const double Parsed = ParseFloatDef(QStringLiteral("52.1"), 0);
    const double Comma = ParseFloatDef(QStringLiteral("52,1"), -1);
    const QString Freq = FormatFrequency(145512500);
    qint64 Hz = 0;
    const bool FreqOk = ParseFrequency(QStringLiteral("145.5"), Hz);

    // Restored before the first check, so no failure below can skip it.
    std::setlocale(LC_ALL, Saved.c_str());
    // A variable that was not set before is removed again, not left behind as an empty one.
    if (OldPath)
        setenv("LOCPATH", SavedPath.c_str(), 1);
    else
        unsetenv("LOCPATH");

    // Everything below would pass under a locale with a point as well, so without the comma locale
    // it would prove nothing.
    ASSERT_TRUE(Set) << "setlocale refused the compiled nl_NL.UTF-8";
    // The locale is in force: printf writes a comma and strtod stops at the point.
    EXPECT_EQ(CText, "52,1");
    // strtod takes the comma as the decimal sign, stops at the point in "52.1" and gives only the
    // whole part.
    EXPECT_EQ(CRead, 52.0);

    EXPECT_TRUE(TaskText.contains(QLatin1String(R"("f":"145500000")")));
    EXPECT_TRUE(ObsText.contains(QLatin1String(R"("la":"52.1","lo":"-4.25","b":"359.5","bs":"3","l":"-87.125",)"
                                               R"("v":"42.123457")")))
        << ObsText.toStdString();
    // The fields read back mean something only if both readers accepted their text, so these two
    // checks stop the test first.
    ASSERT_TRUE(TaskOk);
    ASSERT_TRUE(ObsOk);
    EXPECT_EQ(TaskBack.CentreHz, Task.CentreHz);
    EXPECT_EQ(TaskBack.CreatedMs, Task.CreatedMs);
    EXPECT_DOUBLE_EQ(ObsBack.Lat, 52.1);
    EXPECT_DOUBLE_EQ(ObsBack.Lon, -4.25);
    EXPECT_DOUBLE_EQ(ObsBack.BearingDeg, 359.5);
    EXPECT_DOUBLE_EQ(ObsBack.LevelDbm, -87.125);
    EXPECT_DOUBLE_EQ(ObsBack.SpeedKmh, 42.123457);
    EXPECT_EQ(Float, QStringLiteral("-4.25"));
    // An exact comparison: the parser has to give the same double as the compiler does for the
    // literal 52.1.
    EXPECT_EQ(Parsed, 52.1);
    EXPECT_EQ(Comma, -1);  // a comma is never a decimal separator in these numbers
    EXPECT_EQ(Freq, QStringLiteral("145.5125 MHz"));
    // The result flag and the value were both taken while the comma locale was in force; "145.5"
    // without a unit is in MHz.
    EXPECT_TRUE(FreqOk);
    EXPECT_EQ(Hz, 145500000);
}
