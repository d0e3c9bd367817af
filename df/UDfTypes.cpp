/*
 * Converts direction finding data between numbers, display texts, map positions and the JSON that
 * stations exchange. The writers put every member in as text through AddJsonText; the readers
 * start from a default record, clean the texts, refuse what cannot be used and clamp or replace
 * lesser faults. Angles meet in NormDeg, which differences, displayed bearings and received
 * bearings all pass through, while WrapLonDeg keeps computed longitudes in range. The number
 * parsers report failure by a default the caller chooses, and several callers pick one that their
 * own range check then refuses.
 */
#include "df/UDfTypes.h"

#include "net/UChatTypes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {


// What tasks and observations from other stations may carry.
constexpr qint64 WireMinBandwidthHz = 10;
constexpr qint64 WireMaxBandwidthHz = 100000000;
// A longer id is refused, not cut, because a shortened one could match another task. An id in the
// 8-4-4-4-12 form has 36 characters and fits.
constexpr int WireMaxIdLength = 40;
constexpr int WireFieldLength = 64;

// To the nearest whole number, a half to the even neighbour, whatever the rounding mode.
double RoundHalfEven(double AValue)
{
    const double Lower = std::floor(AValue);
    const double Rest = AValue - Lower;
    // 2.5 has the even lower neighbour 2 and stays there, 3.5 goes up to 4. Negative values work
    // too: -2.5 has the lower neighbour -3, which is odd, and gives -2.
    if (Rest > 0.5 || (Rest == 0.5 && std::fmod(Lower, 2.0) != 0.0))
        return Lower + 1.0;
    return Lower;
}

double ClampInto(double AValue, double ALow, double AHigh)
{
    // NaN fails both comparisons and comes out unchanged, so callers that need a number must rule
    // it out first.
    return AValue < ALow ? ALow : (AValue > AHigh ? AHigh : AValue);
}

// An integer as decimal text, then "." and the remainder with ADecimals digits.
QString DecimalText(qint64 AWhole, qint64 AFraction, int ADecimals)
{
    // The padding with leading zeros carries the value: 1005000 Hz splits into 1 and 5000 and must
    // read "1.005000", not "1.5000".
    return QString::number(AWhole) + QLatin1Char('.')
           + QStringLiteral("%1").arg(AFraction, ADecimals, 10, QLatin1Char('0'));
}

QString IntegerText(qint64 AValue)
{
    return QString::number(AValue);
}

// Numbers go in as JSON strings as well, so the digits of a 64-bit value never pass through a
// double.
void AddJsonText(TJsonValue &AObject, const char *AKey, const QString &AText)
{
    AObject.Add(QLatin1String(AKey), TJsonValue::String(AText));
}

// A text member of another station's task or observation: CleanField, and every other control
// character a blank too, as all outside text is cleaned before anything shows or compares it.
QString ReadField(const TJsonValue &AObject, const char *AKey)
{
    return OneLogLine(CleanField(JsonText(AObject, QLatin1String(AKey))));
}

} // namespace

TDfSettings DefaultDfSettings()
{
    return TDfSettings();
}

QList<TAntennaProfile> DefaultAntennaProfiles()
{
    TAntennaProfile Df;
    // The same id as the initial ActiveAntennaId in TDfSettings; changed in one place only, the
    // default settings would name no default profile.
    Df.Id = QStringLiteral("default-df");
    Df.Name = QStringLiteral("DF antenna (vehicle)");
    Df.FreqLoHz = 20000000;
    Df.FreqHiHz = 3000000000LL;
    Df.CanDF = true;
    Df.BearingSigmaDeg = 3.0;
    Df.Mount = dmVehicle;
    Df.North = nsGpsCourse;
    Df.CompassMagnetic = true;
    Df.Notes = QStringLiteral("An example: set the range and accuracy of the antenna you use.");

    TAntennaProfile Omni;
    Omni.Id = QStringLiteral("default-omni");
    Omni.Name = QStringLiteral("Whip antenna (signal strength only)");
    Omni.FreqLoHz = 30000000;
    Omni.FreqHiHz = 512000000;
    Omni.CanDF = false;
    Omni.BearingSigmaDeg = 0;
    Omni.Mount = dmVehicle;
    Omni.North = nsGpsCourse;
    Omni.CompassMagnetic = false;
    Omni.Notes = QStringLiteral("No direction: the position follows from the strength while moving.");
    return {Df, Omni};
}

QString NewDfId()
{
    // One GUID maker for the whole program: the station's, without its braces.
    QString Id = NewGuidText();
    Id.remove(QLatin1Char('{'));
    Id.remove(QLatin1Char('}'));
    // Upper case, the form TDfTaskBook uses for its keys.
    return Id.toUpper();
}

QString FloatText(double AValue)
{
    if (std::isnan(AValue))
        return QStringLiteral("NAN");
    if (std::isinf(AValue))
        return AValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // More than enough: below 1e18 the fixed form needs at most a sign, 18 digits, a point and 6
    // decimals, 26 characters.
    char Buf[400];
    std::to_chars_result R;
    if (std::fabs(AValue) < 1e18)
        R = std::to_chars(Buf, Buf + sizeof(Buf), AValue, std::chars_format::fixed, 6);
    else  // no room for decimals anyway: the shortest form, with an exponent
        R = std::to_chars(Buf, Buf + sizeof(Buf), AValue);
    QString S = QString::fromLatin1(Buf, R.ptr - Buf);
    // "52.100000" becomes "52.1". A text with an exponent is left alone, since its last zeros
    // belong to the exponent: "1.5e+20" would turn into "1.5e+2".
    if (S.contains(QLatin1Char('.')) && !S.contains(QLatin1Char('e')))
        S = TrimFraction(S, 0);
    // A tiny negative value such as -0.0000001 prints as "-0.000000" and is trimmed to "-0".
    if (S == QLatin1String("-0"))
        S = QStringLiteral("0");
    return S;
}

double ParseFloatDef(const QString &AText, double ADefault)
{
    // QString::toDouble reads the C form (point, optional exponent) whatever the locale.
    bool Ok = false;
    const double V = AText.toDouble(&Ok);
    // The conversion also accepts words such as "nan" and "inf", so success alone does not mean a
    // usable number.
    if (!Ok || !std::isfinite(V))
        return ADefault;
    return V;
}

double WrapLonDeg(double ALon)
{
    // One turn only: 179 - (-179) = 358 becomes -2. Exactly 180 and -180 both stay as they are.
    if (ALon > 180.0)
        return ALon - 360.0;
    if (ALon < -180.0)
        return ALon + 360.0;
    return ALon;
}

double NormDeg(double AAngle)
{
    // Beyond 2^52 the subtraction below loses the angle; fmod is exact there.
    double R = std::fabs(AAngle) < 4.5e15 ? AAngle - std::floor(AAngle / 360.0) * 360.0
                                          : std::fmod(AAngle, 360.0) + 360.0;
    // Needed by both branches. The fmod branch yields values up to 720, and in the other a tiny
    // negative angle such as -1e-20 rounds to exactly 360. NaN passes this and the next test
    // unchanged, and an infinite angle has become NaN by now.
    if (R >= 360.0)
        R -= 360.0;
    if (R < 0.0)
        R = 0.0;
    return R;
}

double AngleDiffDeg(double A, double B)
{
    // 350 - 10 = 340 becomes -20, and 10 - 350 = -340 is first brought to 20. A difference of
    // exactly 180 stays positive.
    const double D = NormDeg(A - B);
    return D > 180.0 ? D - 360.0 : D;
}

void ToLocalMetres(double ALat0, double ALon0, double ALat, double ALon, double &AEast, double &ANorth)
{
    // Keeps two points on either side of the date line close together: from 179.9 to -179.9 the
    // raw difference is -359.8, wrapped 0.2.
    const double DLon = WrapLonDeg(ALon - ALon0);
    // A degree of longitude shrinks with the cosine of the reference latitude: about 111195 m at
    // the equator, half of that at 60 degrees. The lower limit of 1e-6 keeps the factor above zero
    // at the poles, where FromLocalMetres divides by it.
    AEast = DLon * DfMetresPerDegree * std::max(std::cos(ALat0 * DfDegToRad), 1e-6);
    ANorth = (ALat - ALat0) * DfMetresPerDegree;
}

void FromLocalMetres(double ALat0, double ALon0, double AEast, double ANorth, double &ALat, double &ALon)
{
    ALat = ALat0 + ANorth / DfEarthRadiusM * DfRadToDeg;
    // Undoes ToLocalMetres only with the same reference point and the same lower limit on the
    // cosine; change both functions together.
    ALon = WrapLonDeg(ALon0 + AEast / (std::max(std::cos(ALat0 * DfDegToRad), 1e-6) * DfEarthRadiusM) * DfRadToDeg);
}

void DestinationPoint(double ALat1, double ALon1, double ABearingDeg, double ADistM, double &ALat2, double &ALon2)
{
    // The distance as an angle at the centre of the sphere; the rest is the great-circle formula
    // in radians.
    const double Delta = ADistM / DfEarthRadiusM;
    const double Phi1 = ALat1 * DfDegToRad;
    const double Theta = ABearingDeg * DfDegToRad;
    // Rounding can push the sum slightly beyond 1 or -1, where asin would return NaN.
    const double SinPhi2 = ClampInto(std::sin(Phi1) * std::cos(Delta) + std::cos(Phi1) * std::sin(Delta) * std::cos(Theta),
                                 -1.0, 1.0);
    const double Phi2 = std::asin(SinPhi2);
    // atan2 keeps the change of longitude in the right quadrant and within 180 degrees either way,
    // so one wrap is enough below.
    const double DLambda = std::atan2(std::sin(Theta) * std::sin(Delta) * std::cos(Phi1),
                                      std::cos(Delta) - std::sin(Phi1) * SinPhi2);
    ALat2 = Phi2 * DfRadToDeg;
    ALon2 = WrapLonDeg(ALon1 + DLambda * DfRadToDeg);
}

double GridConvergenceDeg(double ALat, double ALon)
{
    // Six-degree zones counted from 180 west: longitude 9.5 gives floor(31.58) + 1 = 32, with its
    // central meridian at 9. Longitude 180 would give 61 and is held in zone 60.
    const double Zone = ClampInto(std::floor((ALon + 180.0) / 6.0) + 1.0, 1.0, 60.0);
    const double CentralLon = (Zone - 1.0) * 6.0 - 180.0 + 3.0;
    // Zero on the central meridian and on the equator; north of the equator it is positive to the
    // east of the meridian and negative to the west.
    return std::atan(std::tan((ALon - CentralLon) * DfDegToRad) * std::sin(ALat * DfDegToRad)) * DfRadToDeg;
}

double DisplayBearing(double ATrueDeg, double ALat, double ALon, const TDfSettings &ASettings)
{
    switch (ASettings.BearingDisplay) {
    // Declination is positive to the east, so it is taken off: 2 degrees true with a declination
    // of 5 gives -3, which NormDeg turns into 357.
    case bdMagnetic: return NormDeg(ATrueDeg - ASettings.DeclinationDeg);
    case bdGrid: return NormDeg(ATrueDeg - GridConvergenceDeg(ALat, ALon));
    default: return NormDeg(ATrueDeg);
    }
}

QString BearingReferenceText(TDfBearingDisplay ADisplay)
{
    // These cases must stay in step with DisplayBearing, or a bearing would be shown with the
    // wrong reference beside it.
    switch (ADisplay) {
    case bdMagnetic: return QStringLiteral("magnetic");
    case bdGrid: return QStringLiteral("grid");
    default: return QStringLiteral("true");
    }
}

QString FormatBearing(double ATrueDeg, double ALat, double ALon, const TDfSettings &ASettings)
{
    const QString Reference = QStringLiteral(" deg ") + BearingReferenceText(ASettings.BearingDisplay);
    const double Shown = DisplayBearing(ATrueDeg, ALat, ALon, ASettings);
    // Must come before the cast below, as converting NaN to int is undefined.
    if (!std::isfinite(Shown))
        return QStringLiteral("---") + Reference;
    // 359.7 rounds to 360, and the remainder makes it 0, shown as "000".
    const int Whole = int(RoundHalfEven(Shown)) % 360;
    return QStringLiteral("%1").arg(Whole, 3, 10, QLatin1Char('0')) + Reference;
}

QString FormatFrequency(qint64 AHz)
{
    // Whole hertz: the decimals are exact in integer arithmetic.
    if (AHz >= 1000000000)
        return TrimFraction(DecimalText(AHz / 1000000000, AHz % 1000000000, 9), 3) + QStringLiteral(" GHz");
    // 156800000 Hz becomes "156.800000" and, with at least three decimals kept, "156.800 MHz". The
    // kHz form keeps at least one, so 12500 Hz reads "12.5 kHz".
    if (AHz >= 1000000)
        return TrimFraction(DecimalText(AHz / 1000000, AHz % 1000000, 6), 3) + QStringLiteral(" MHz");
    if (AHz < 1000)
        return IntegerText(AHz) + QStringLiteral(" Hz");
    return TrimFraction(DecimalText(AHz / 1000, AHz % 1000, 3), 1) + QStringLiteral(" kHz");
}

QString TrimFraction(const QString &AText, int AMinDecimals)
{
    // Without a point the text is returned as it is, so the zeros of "100" are not taken for
    // decimals.
    const qsizetype Point = AText.indexOf(QLatin1Char('.'));
    if (Point < 0)
        return AText;
    qsizetype End = AText.size();
    // Stops at the first digit that is not zero or when only AMinDecimals digits are left behind
    // the point.
    while (End > 0 && AText.at(End - 1) == QLatin1Char('0') && End - Point - 1 > AMinDecimals)
        --End;
    // No decimals left: the point goes too, so "52.000" with a minimum of 0 ends as "52".
    if (End == Point + 1)
        --End;
    return AText.left(End);
}

bool ParseFrequency(const QString &AText, qint64 &AHz)
{
    AHz = 0;
    QString S;
    for (const QChar C : AText)
        if (!C.isSpace())
            S += C;
    S = S.toLower();
    S.replace(QLatin1Char(','), QLatin1Char('.'));
    // A number without a unit counts as MHz here, while ParseBandwidth takes it as kHz.
    double Factor = 1e6;
    // "hz" has to stay last, since the loop takes the first match and the other three end in it.
    static const struct { const char *Suffix; double Factor; } Suffixes[] = {
        {"ghz", 1e9}, {"mhz", 1e6}, {"khz", 1e3}, {"hz", 1.0}};
    for (const auto &Suffix : Suffixes)
        if (S.endsWith(QLatin1String(Suffix.Suffix))) {
            S.chop(qsizetype(std::strlen(Suffix.Suffix)));
            Factor = Suffix.Factor;
            break;
        }
    // NaN stands for text that is no number. It stays NaN through the multiplication and fails the
    // range test below, which is written negated for that reason.
    const double Value = ParseFloatDef(S, std::numeric_limits<double>::quiet_NaN());
    const double Hz = Value * Factor;
    if (!(Hz >= double(DfFrequencyRange.LowHz) && Hz <= double(DfFrequencyRange.HighHz)))
        return false;
    // The product can miss the whole hertz by a rounding error, so it is rounded, not cut.
    AHz = qint64(RoundHalfEven(Hz));
    return true;
}

QString DemodText(TDfDemod ADemod)
{
    // No default case, so that a compiler can warn about an enumerator added without a text; a
    // value outside the enumeration gives an empty text.
    switch (ADemod) {
    case ddAM: return QStringLiteral("AM");
    case ddFM: return QStringLiteral("FM");
    case ddUSB: return QStringLiteral("USB");
    case ddLSB: return QStringLiteral("LSB");
    case ddCW: return QStringLiteral("CW");
    }
    return QString();
}

QString MethodText(TDfMethod AMethod)
{
    switch (AMethod) {
    case dfmNone: return QStringLiteral("none");
    case dfmBearings: return QStringLiteral("bearings");
    case dfmLevel: return QStringLiteral("signal strength");
    case dfmCombined: return QStringLiteral("bearings and signal strength");
    }
    return QString();
}

QString DfTaskTitle(const TDfTask &ATask)
{
    const QString Freq = FormatFrequency(ATask.CentreHz);
    // endsWith also matches an empty name's substitute, which TaskFromJson sets to this same
    // frequency text, so the title shows it once.
    if (ATask.Name.isEmpty() || ATask.Name.endsWith(Freq))
        return ATask.Name.isEmpty() ? Freq : ATask.Name;
    return ATask.Name + QStringLiteral("  ") + Freq;
}

bool AntennaCovers(const TAntennaProfile &AProfile, qint64 AHz)
{
    // Both limits belong to the range.
    return AProfile.FreqLoHz <= AHz && AHz <= AProfile.FreqHiHz;
}

// Cleaning a text twice changes nothing more, so a field cleaned by a writer passes this step in
// the reader unaltered.
QString CleanField(const QString &AText)
{
    QString S = AText.left(WireFieldLength);
    // A character beyond the BMP cut in half would leave a lone surrogate.
    if (S.size() == WireFieldLength && S.at(WireFieldLength - 1).isHighSurrogate())
        S.chop(1);
    for (QChar &C : S)
        if (C == QLatin1Char('\t') || C == QLatin1Char('\r') || C == QLatin1Char('\n'))
            C = QLatin1Char(' ');
    return S;
}

QString JsonText(const TJsonValue &AObject, const QString &AKey)
{
    const TJsonValue *Value = AObject.Find(AKey);
    // A missing member and an empty text look the same to the caller; the readers treat both as
    // not given.
    return Value ? Value->Text() : QString();
}

qint64 JsonInt64(const TJsonValue &AObject, const QString &AKey, qint64 ADefault)
{
    // Decimal digits with an optional sign only: "1e3" or "1.0" is not an integer, and a value
    // beyond 64 bits fails rather than wrapping.
    const QByteArray Text = JsonText(AObject, AKey).trimmed().toLatin1();
    const char *First = Text.constData();
    const char *Last = First + Text.size();
    // from_chars accepts a minus but no plus, so a plus is skipped here. Not before a minus, or
    // "+-5" would be read as -5.
    if (First != Last && *First == '+' && Last - First > 1 && First[1] != '-')
        ++First;
    qint64 Value = 0;
    const std::from_chars_result R = std::from_chars(First, Last, Value, 10);
    // The end pointer catches trailing characters: "1e3" stops after the 1 and gives ADefault.
    if (R.ec != std::errc() || R.ptr != Last || First == Last)
        return ADefault;
    return Value;
}

TJsonValue TaskToJson(const TDfTask &ATask)
{
    // Text fields travel as the reader keeps them (no line breaks, at most 64 characters), so
    // a long name cannot push a message past a receiver's line limit.
    TJsonValue O = TJsonValue::Object();
    AddJsonText(O, "id", CleanField(ATask.Id));
    AddJsonText(O, "n", CleanField(ATask.Name));
    AddJsonText(O, "f", IntegerText(ATask.CentreHz));
    AddJsonText(O, "b", IntegerText(ATask.BandwidthHz));
    // The mode travels as its ordinal, which is why the order of TDfDemod must not change.
    AddJsonText(O, "d", IntegerText(int(ATask.Demod)));
    AddJsonText(O, "og", CleanField(ATask.OwnerGuid));
    AddJsonText(O, "on", CleanField(ATask.OwnerName));
    AddJsonText(O, "c", IntegerText(ATask.CreatedMs));
    AddJsonText(O, "a", ATask.Active ? QStringLiteral("1") : QStringLiteral("0"));
    return O;
}

TJsonValue ObsToJson(const TDfObservation &AObs)
{
    TJsonValue O = TJsonValue::Object();
    AddJsonText(O, "t", CleanField(AObs.TaskId));
    AddJsonText(O, "g", CleanField(AObs.StationGuid));
    AddJsonText(O, "s", CleanField(AObs.StationName));
    AddJsonText(O, "ms", IntegerText(AObs.TimeMs));
    // Six decimals of a degree of latitude are steps of about 0.11 m.
    AddJsonText(O, "la", FloatText(AObs.Lat));
    AddJsonText(O, "lo", FloatText(AObs.Lon));
    // A bearing that was not measured is left out, not sent as 0: the reader takes the presence of
    // "b" as HasBearing, and of "l" as HasLevel.
    if (AObs.HasBearing) {
        AddJsonText(O, "b", FloatText(AObs.BearingDeg));
        AddJsonText(O, "bs", FloatText(AObs.BearingSigmaDeg));
    }
    if (AObs.HasLevel)
        AddJsonText(O, "l", FloatText(AObs.LevelDbm));
    AddJsonText(O, "v", FloatText(AObs.SpeedKmh));
    AddJsonText(O, "a", CleanField(AObs.Antenna));
    if (AObs.Simulated)
        AddJsonText(O, "sim", QStringLiteral("1"));
    return O;
}

// Resets ATask first, so after false it holds defaults or a partly read task and nothing of its
// earlier content.
bool TaskFromJson(const TJsonValue &AObject, TDfTask &ATask)
{
    ATask = TDfTask();
    if (!AObject.IsObject())
        return false;
    ATask.Id = ReadField(AObject, "id");
    // ReadField cuts at 64 characters, above the limit of 40, so an id that is too long is still
    // recognised as such.
    if (ATask.Id.isEmpty() || ATask.Id.size() > WireMaxIdLength)
        return false;
    ATask.Name = ReadField(AObject, "n");
    ATask.CentreHz = JsonInt64(AObject, QStringLiteral("f"), 0);
    ATask.BandwidthHz = JsonInt64(AObject, QStringLiteral("b"), 0);
    if (!DfFrequencyRange.Contains(ATask.CentreHz))
        return false;
    // Unlike the frequency, a bandwidth out of range is not refused but brought to the nearest
    // limit; a missing one reads as 0 and becomes 10 Hz.
    ATask.BandwidthHz = qBound(WireMinBandwidthHz, ATask.BandwidthHz, WireMaxBandwidthHz);
    const qint64 Demod = JsonInt64(AObject, QStringLiteral("d"), 0);
    // Checked before the cast, so an unknown mode becomes AM and never an ordinal outside the
    // enumeration.
    ATask.Demod = Demod >= ddAM && Demod <= ddCW ? TDfDemod(Demod) : ddAM;
    ATask.OwnerGuid = ReadField(AObject, "og");
    ATask.OwnerName = ReadField(AObject, "on");
    ATask.CreatedMs = JsonInt64(AObject, QStringLiteral("c"), 0);
    // Only "0" makes the task inactive; without the member it counts as active.
    ATask.Active = JsonText(AObject, QStringLiteral("a")) != QLatin1String("0");
    if (ATask.Name.isEmpty())
        ATask.Name = FormatFrequency(ATask.CentreHz);
    return true;
}

bool ObsFromJson(const TJsonValue &AObject, TDfObservation &AObs)
{
    AObs = TDfObservation();
    if (!AObject.IsObject())
        return false;
    AObs.TaskId = ReadField(AObject, "t");
    if (AObs.TaskId.isEmpty() || AObs.TaskId.size() > WireMaxIdLength)
        return false;
    AObs.StationGuid = ReadField(AObject, "g");
    AObs.StationName = ReadField(AObject, "s");
    // A stamp ahead of this station's clock is kept: no guessing at other stations' clocks.
    AObs.TimeMs = JsonInt64(AObject, QStringLiteral("ms"), 0);
    // A missing or unreadable time reads as 0 and is refused here as well.
    if (AObs.TimeMs <= 0)
        return false;
    // 1000 is no possible coordinate, so a missing or unreadable one fails the range test below. A
    // default of 0 would pass as a real position.
    AObs.Lat = ParseFloatDef(JsonText(AObject, QStringLiteral("la")), 1000);
    AObs.Lon = ParseFloatDef(JsonText(AObject, QStringLiteral("lo")), 1000);
    if (std::fabs(AObs.Lat) > 90 || std::fabs(AObs.Lon) > 180)
        return false;
    const QString Bearing = JsonText(AObject, QStringLiteral("b"));
    if (!Bearing.isEmpty()) {
        AObs.HasBearing = true;
        AObs.BearingDeg = NormDeg(ParseFloatDef(Bearing, 0));
        // A missing or unreadable spread counts as 5 degrees, and one sent as 0 is raised to 0.1,
        // so a received bearing never claims to be exact.
        AObs.BearingSigmaDeg = ClampInto(ParseFloatDef(JsonText(AObject, QStringLiteral("bs")), 5), 0.1, 90);
    }
    const QString Level = JsonText(AObject, QStringLiteral("l"));
    if (!Level.isEmpty()) {
        AObs.HasLevel = true;
        AObs.LevelDbm = ClampInto(ParseFloatDef(Level, -200), -200, 50);
    }
    // A reading with neither a bearing nor a level says nothing about the transmitter and is
    // refused.
    if (!AObs.HasBearing && !AObs.HasLevel)
        return false;
    AObs.SpeedKmh = ClampInto(ParseFloatDef(JsonText(AObject, QStringLiteral("v")), 0), 0, 2000);
    AObs.Antenna = ReadField(AObject, "a");
    AObs.Simulated = JsonText(AObject, QStringLiteral("sim")) == QLatin1String("1");
    return true;
}
