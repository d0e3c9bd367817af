/*
 * Supplies the value helpers for stamps, text cleaning, date-times, presence and admin names,
 * coordinates and ports. Two groups keep state in the unnamed namespace. The clock source is
 * replaced and read under ClockLock, so it may change while threads run. The port values have no
 * lock, so ApplyPortSwitch must finish before another thread calls a port getter. ResetPortSwitch
 * belongs before a second ApplyPortSwitch, because a run that finds no switch leaves the earlier
 * values standing.
 */
#include "net/UChatTypes.h"

#include <QDateTime>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdlib>

const QString EveryoneKey = QStringLiteral("broadcast:all");

namespace {
// Days from 30 December 1899 to 1 January 1970, in milliseconds.
constexpr qint64 UnixEpochInStampMs = 25569LL * 86400000LL;
constexpr qint64 MsPerDay = 86400000;
const QDate DayZero(1899, 12, 30);  // day 0 of TDateTime

QMutex ClockLock;
std::function<qint64()> ClockSource;

constexpr int DefaultDataPort = 51501;
constexpr int LowestSwitchPort = 1024;
// Not 65535: the data port one above the switch's port must still be a port.
constexpr int HighestSwitchPort = 65534;

// The data port stays one above the discovery port, in the defaults here as well as after a
// switch.
int GDiscoveryPort = DefaultDiscoveryPort;
int GDataPort = DefaultDataPort;
QString GPortSwitchNote;
bool GPortSwitchRefused = false;

constexpr double DegToRad = 0.017453292519943295;
constexpr double RadToDeg = 57.29577951308232;
// Twice the radius of 6,371,000 m, because DistanceMeters multiplies it by half the central angle.
constexpr double EarthDiameterM = 12742000.0;

// Takes the value of a /port switch out of one parameter (without its leading "/" or "-").
// Returns false when the parameter is not the switch; AUsesNext when the value is the next one.
bool PortSwitchValue(const QString &AText, QString &AValue, bool &AUsesNext)
{
    // In the bare "port" form AValue is left as it was; the caller fetches it from the next
    // parameter.
    AUsesNext = false;
    // Five characters cover the word and its separator: "port:6000" gives "6000", while "port6000"
    // and "portable" are not the switch.
    const QString Head = AText.left(5).toLower();
    if (Head == "port:" || Head == "port=") {
        AValue = AText.mid(5);
        return true;
    }
    if (AText.compare("port", Qt::CaseInsensitive) == 0) {
        AUsesNext = true;
        return true;
    }
    return false;
}
}  // namespace

QString NewGuidText()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

qint64 UtcNowMs()
{
    {
        // The source runs while ClockLock is held, so it must not call UtcNowMs or SetUtcNowSource
        // itself: the mutex is not recursive and the thread would wait for itself.
        QMutexLocker Lock(&ClockLock);
        if (ClockSource)
            return ClockSource();
    }
    return QDateTime::currentMSecsSinceEpoch() + UnixEpochInStampMs;
}

void SetUtcNowSource(std::function<qint64()> ASource)
{
    QMutexLocker Lock(&ClockLock);
    ClockSource = std::move(ASource);
}

QString OneLogLine(const QString &AText)
{
    QString Line = AText;
    for (QChar &C : Line) {
        // Works on UTF-16 units. Surrogates lie outside the tested ranges, so characters beyond
        // U+FFFF stay whole, and the length of the text does not change.
        const char16_t U = C.unicode();
        if (U < 0x20 || (U >= 0x7F && U <= 0x9F) || U == 0x2028 || U == 0x2029)
            C = QLatin1Char(' ');
    }
    return Line;
}

QString TrimText(const QString &AText)
{
    // Differs from QString::trimmed in what counts as blank: a NUL at either end goes, but a
    // no-break space (U+00A0) stays.
    qsizetype First = 0;
    qsizetype Last = AText.size();
    while (First < Last && AText.at(First).unicode() <= ' ')
        ++First;
    while (Last > First && AText.at(Last - 1).unicode() <= ' ')
        --Last;
    return AText.mid(First, Last - First);
}

QStringList TrimmedUniqueAddresses(const QStringList &AAddresses)
{
    // Case-folded texts are equal exactly when they compare equal without regard to case; a set
    // of them keeps a list of many thousands quick.
    QStringList Kept;
    QSet<QString> Seen;
    for (const QString &Entry : AAddresses) {
        const QString Address = Entry.trimmed();
        if (Address.isEmpty())
            continue;
        // A set that did not grow already held the address, so the first spelling wins and later
        // ones are dropped.
        const qsizetype Before = Seen.size();
        Seen.insert(Address.toCaseFolded());
        if (Seen.size() != Before)
            Kept.append(Address);
    }
    return Kept;
}

TDateTime DateTimeFromQt(const QDateTime &AValue)
{
    const QDateTime Local = AValue.toLocalTime();
    // Whole days plus the fraction of the day: noon on 31 December 1899 gives 1.5.
    return double(DayZero.daysTo(Local.date())) + Local.time().msecsSinceStartOfDay() / double(MsPerDay);
}

QDateTime QtFromDateTime(TDateTime AValue)
{
    // Rounding down rather than towards zero keeps the time of day positive before day 0: -0.25
    // becomes day -1 plus 0.75, which is 18:00 on 29 December 1899.
    const double Days = std::floor(AValue);
    qint64 Ms = std::llround((AValue - Days) * double(MsPerDay));
    qint64 Day = qint64(Days);
    if (Ms >= MsPerDay) {  // rounding reached the next midnight
        Ms -= MsPerDay;
        ++Day;
    }
    return QDateTime(DayZero.addDays(Day), QTime::fromMSecsSinceStartOfDay(int(Ms)));
}

qint64 WholeSecondsApart(TDateTime ANow, TDateTime AThen)
{
    // The difference is rounded to milliseconds before the division cuts it to seconds, so five
    // seconds stored as 4.9999999 still count as 5, while 1999 ms count as 1.
    return std::llabs(std::llround((ANow - AThen) * 86400000.0)) / 1000;
}

QString PresenceText(TPresenceStatus AStatus)
{
    switch (AStatus) {
    case psOnline:
        return QStringLiteral("Online");
    case psAway:
        return QStringLiteral("Away");
    case psBusy:
        return QStringLiteral("Busy");
    default:
        return QStringLiteral("Offline");
    }
}

TPresenceStatus PresenceFromText(const QString &AText)
{
    if (AText == QLatin1String("Online"))
        return psOnline;
    if (AText == QLatin1String("Away"))
        return psAway;
    if (AText == QLatin1String("Busy"))
        return psBusy;
    return psOffline;
}

bool IsAdminName(const QString &AName)
{
    const QString Name = TrimText(AName);
    return Name.size() >= 7 && Name.right(6).toLower() == QLatin1String("_admin");
}

QString NameWithoutAdmin(const QString &AName)
{
    const QString Name = TrimText(AName);
    if (!IsAdminName(Name))
        return Name;
    // Removes one ending only: "Ann _Admin" becomes "Ann", and "a_admin_admin" becomes "a_admin".
    return TrimText(Name.left(Name.size() - 6));
}

QString FormatCoord(double ADegrees)
{
    // QString::number always uses the C locale: "." and no group separator.
    const QString Text = QString::number(ADegrees, 'f', 6);
    // A tiny negative value would print as "-0.000000"; a coordinate of zero has no sign.
    return Text == QLatin1String("-0.000000") ? Text.mid(1) : Text;
}

double ParseCoord(const QString &AText)
{
    bool Ok = false;
    // QString::toDouble reads the C locale and refuses group separators, so "12,5" fails.
    const double Value = AText.toDouble(&Ok);
    return Ok && std::isfinite(Value) ? Value : 0.0;
}

double DistanceMeters(double ALat1, double ALon1, double ALat2, double ALon2)
{
    const double Phi1 = ALat1 * DegToRad;
    const double Phi2 = ALat2 * DegToRad;
    const double HalfDPhi = std::sin((ALat2 - ALat1) * DegToRad / 2);
    // The sine is squared below, so crossing the 180th meridian needs no special case: 179 to -179
    // gives half of -358 degrees, whose squared sine equals that of 1 degree.
    const double HalfDLambda = std::sin((ALon2 - ALon1) * DegToRad / 2);
    double A = HalfDPhi * HalfDPhi + std::cos(Phi1) * std::cos(Phi2) * HalfDLambda * HalfDLambda;
    // Rounding can push A slightly past 1 for opposite points on the globe, and the square root of
    // 1 - A would then be not a number.
    A = std::clamp(A, 0.0, 1.0);
    // One degree of latitude gives a half angle of 0.0087266 rad, so about 111,195 m.
    return EarthDiameterM * std::atan2(std::sqrt(A), std::sqrt(1 - A));
}

double BearingDegrees(double ALat1, double ALon1, double ALat2, double ALon2)
{
    const double DLambda = (ALon2 - ALon1) * DegToRad;
    const double Phi1 = ALat1 * DegToRad;
    const double Phi2 = ALat2 * DegToRad;
    double Theta = std::atan2(std::sin(DLambda) * std::cos(Phi2),
                              std::cos(Phi1) * std::sin(Phi2) -
                                  std::sin(Phi1) * std::cos(Phi2) * std::cos(DLambda)) *
                   RadToDeg;
    // atan2 answers from -180 to 180 degrees, so due west arrives as -90 and leaves as 270.
    while (Theta < 0)
        Theta += 360;
    // Also catches a tiny negative angle that the addition above rounded up to exactly 360.
    while (Theta >= 360)
        Theta -= 360;
    return Theta;
}

QString FormatDistance(double AMeters)
{
    QLocale Locale;  // the operator's regional settings
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (AMeters < 1000)
        return Locale.toString(std::round(AMeters), 'f', 0) + QStringLiteral(" m");
    // The unrounded metres choose the decimals: 2346 gives 2.35 and 12400 gives 12.4 with a point
    // as separator.
    const int Decimals = AMeters < 10000 ? 2 : 1;
    return Locale.toString(AMeters / 1000, 'f', Decimals) + QStringLiteral(" km");
}

QString CompassPoint(double ABearing)
{
    static const char *const Names[16] = {"N",  "NNE", "NE", "ENE", "E",  "ESE", "SE", "SSE",
                                          "S",  "SSW", "SW", "WSW", "W",  "WNW", "NW", "NNW"};
    // nearbyint rounds ties to even in the default rounding mode: 11.25 is N, 33.75 is NE.
    double Index = std::fmod(std::nearbyint(ABearing / 22.5), 16.0);
    // fmod keeps the sign of its input: -90 gives -4, which becomes 12, "W". At the upper end 350
    // rounds to 16 and wraps to 0, "N".
    if (Index < 0)
        Index += 16;
    // A NaN fails both comparisons and ends as "N"; converting it to int for the array index would
    // be undefined.
    if (!(Index >= 0 && Index < 16))  // not a number
        Index = 0;
    return QString::fromLatin1(Names[static_cast<int>(Index)]);
}

int DiscoveryPort()
{
    return GDiscoveryPort;
}

int DataPort()
{
    return GDataPort;
}

QString PortSwitchNote()
{
    return GPortSwitchNote;
}

bool PortSwitchRefused()
{
    return GPortSwitchRefused;
}

void ResetPortSwitch()
{
    GDiscoveryPort = DefaultDiscoveryPort;
    GDataPort = DefaultDataPort;
    GPortSwitchNote.clear();
    GPortSwitchRefused = false;
}

void ApplyPortSwitch(const QStringList &AParams)
{
    for (qsizetype I = 0; I < AParams.size(); ++I) {
        const QString &Param = AParams.at(I);
        if (!Param.startsWith('/') && !Param.startsWith('-'))
            continue;
        QString Value;
        bool UsesNext = false;
        if (!PortSwitchValue(Param.mid(1), Value, UsesNext))
            continue;
        // The next parameter is taken whatever it looks like, so "/port /x" is refused as not a
        // number. With no next parameter Value stays empty and the branch below reports it.
        if (UsesNext && I + 1 < AParams.size())
            Value = AParams.at(I + 1);

        // Only the first switch counts.
        Value = TrimText(Value);
        // Set before the checks so that each early return leaves the refusal standing and both
        // ports untouched.
        GPortSwitchRefused = true;  // until the value proves a port
        if (Value.isEmpty()) {
            GPortSwitchNote = QStringLiteral(
                "The /port switch was given without a number, so the usual ports are in use.");
            return;
        }
        bool IsNumber = false;
        const int Port = Value.toInt(&IsNumber, 10);
        if (!IsNumber) {
            GPortSwitchNote = QStringLiteral("The /port switch was given \"%1\", which is not a "
                                             "number, so the usual ports are in use.")
                                  .arg(Value);
            return;
        }
        if (Port < LowestSwitchPort || Port > HighestSwitchPort) {
            GPortSwitchNote = QStringLiteral("The /port switch was given %1, which is outside %2 "
                                             "to %3, so the usual ports are in use.")
                                  .arg(Port)
                                  .arg(LowestSwitchPort)
                                  .arg(HighestSwitchPort);
            return;
        }
        GPortSwitchRefused = false;
        // Both ports move together: /port 52000 gives discovery on 52000 and data on 52001.
        GDiscoveryPort = Port;
        GDataPort = Port + 1;
        GPortSwitchNote = QStringLiteral("Started with /port %1: discovery on UDP %1, data on TCP "
                                         "%2. Only stations started the same way will see this "
                                         "one.")
                              .arg(Port)
                              .arg(Port + 1);
        return;
    }
}

bool DiffersBeyondFreshness(const TPeerInfo &A, const TPeerInfo &B)
{
    // Copies B's freshness fields over A's and lets the default comparison judge the rest. A field
    // added to TPeerInfo therefore counts as a real difference unless it is levelled here too.
    TPeerInfo Leveled = A;
    Leveled.LastSeen = B.LastSeen;
    Leveled.LatencyMs = B.LatencyMs;
    Leveled.ClockOffsetMs = B.ClockOffsetMs;
    Leveled.HasClockOffset = B.HasClockOffset;
    Leveled.LastBroadcastAt = B.LastBroadcastAt;
    Leveled.LastAnnounceMs = B.LastAnnounceMs;
    return !(Leveled == B);
}
