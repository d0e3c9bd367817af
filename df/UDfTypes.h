#pragma once
// Direction finding's shared records and helpers: tasks, observations, fixes, settings and
// antenna profiles with their enumerations and defaults; the texts windows and log lines show
// for them; the angle, flat-frame and great-circle helpers shared by the solver, the simulator
// and the map layer; and the compact JSON form in which tasks and observations travel between
// stations. No state and no threads: every function depends only on its arguments (apart from
// NewDfId and the clock).
//
// Numbers are written and read with a point as decimal separator whatever the locale.

#include "net/UJson.h"

#include <cmath>

#include <QList>
#include <QString>
#include <QVector>

// Ordinals are stored and sent: keep the order.
enum TDfDemod : int { ddAM, ddFM, ddUSB, ddLSB, ddCW };
enum TDfMethod : int { dfmNone, dfmBearings, dfmLevel, dfmCombined };
enum TDfBearingDisplay : int { bdTrue, bdMagnetic, bdGrid };
enum TDfNorthSource : int { nsCompass, nsGpsCourse, nsManual };
enum TDfMount : int { dmVehicle, dmManpack, dmFixed };

// One frequency every station offering direction finding is asked to measure.
struct TDfTask
{
    QString Id;             // compared without regard to case
    QString Name;
    qint64 CentreHz = 0;    // 9 kHz .. 8 GHz
    qint64 BandwidthHz = 0; // 10 Hz .. 100 MHz
    TDfDemod Demod = ddAM;
    QString OwnerGuid;      // only the owner can stop the task
    QString OwnerName;
    qint64 CreatedMs = 0;   // UTC ms
    bool Active = false;
};

// One reading of one station: a bearing, a signal strength or both, at a known position.
struct TDfObservation
{
    QString TaskId;
    QString StationGuid;
    QString StationName;
    qint64 TimeMs = 0;           // UTC ms, above 0
    double Lat = 0;
    double Lon = 0;
    bool HasBearing = false;
    double BearingDeg = 0;       // true bearing towards the transmitter, 0 .. <360
    double BearingSigmaDeg = 0;
    bool HasLevel = false;
    double LevelDbm = 0;         // antenna gain already taken off
    double SpeedKmh = 0;
    QString Antenna;
    bool Simulated = false;
};

// The transmitter position solved from one task's observations.
struct TDfFix
{
    bool Valid = false;
    TDfMethod Method = dfmNone;
    double Lat = 0;
    double Lon = 0;
    double MajorM = 0;           // semi-axes of the 95 % ellipse
    double MinorM = 0;
    double OrientDeg = 0;        // major axis, clockwise from true north
    int ObsUsed = 0;
    int StationsUsed = 0;
    double RmsBearingDeg = 0;
    double RmsLevelDb = 0;
    bool HasEstLevel = false;
    double EstLevel1kmDbm = 0;
    bool Simulated = false;
    qint64 ComputedMs = 0;
    QString Why;                 // for the operator; the reason when there is no position
    QVector<float> Grid;         // probability area, row by row from the north-west corner
    int GridW = 0;
    int GridH = 0;
    double GridNorth = 0;
    double GridSouth = 0;
    double GridWest = 0;
    double GridEast = 0;
};

struct TDfSettings
{
    double DeclinationDeg = 0;   // east positive
    double ManualHeadingDeg = 0; // degrees true, for profiles whose north is nsManual
    TDfBearingDisplay BearingDisplay = bdTrue;
    double PathLossExp = 2.7;
    double LevelSigmaDb = 6.0;
    double MaxRangeKm = 30.0;
    int WindowMin = 30;
    bool ShareObservations = true;
    QString ActiveAntennaId = QStringLiteral("default-df");
};

struct TAntennaProfile
{
    QString Id;
    QString Name;
    qint64 FreqLoHz = 0;
    qint64 FreqHiHz = 0;
    bool CanDF = false;          // false: signal strength only
    double BearingSigmaDeg = 0;
    TDfMount Mount = dmVehicle;
    TDfNorthSource North = nsCompass;
    bool CompassMagnetic = false; // the declination is added
    double MountOffsetDeg = 0;
    double GainDbi = 0;
    QString Notes;
};

TDfSettings DefaultDfSettings();
QList<TAntennaProfile> DefaultAntennaProfiles();

// Identifiers and numbers.
QString NewDfId();  // a bare upper-case GUID, 8-4-4-4-12
// At most six decimals, trailing zeros and point dropped ("52.1", "0"); "NAN", "INF", "-INF".
QString FloatText(double AValue);
// ADefault for anything but a finite number with a point (a comma is not read).
double ParseFloatDef(const QString &AText, double ADefault);

// Angles and positions (degrees; a sphere of 6,371,000 m).
constexpr double DfEarthRadiusM = 6371000.0;
constexpr double DfMetresPerDegree = 111194.92664455874;
constexpr double DfDegToRad = M_PI / 180.0;
constexpr double DfRadToDeg = 180.0 / M_PI;
// A longitude brought once into -180..180 (enough for a sum or difference of two longitudes).
double WrapLonDeg(double ALon);
double NormDeg(double AAngle);               // 0 .. <360
double AngleDiffDeg(double A, double B);      // A - B in -180 exclusive .. 180
void ToLocalMetres(double ALat0, double ALon0, double ALat, double ALon, double &AEast, double &ANorth);
void FromLocalMetres(double ALat0, double ALon0, double AEast, double ANorth, double &ALat, double &ALon);
void DestinationPoint(double ALat1, double ALon1, double ABearingDeg, double ADistM, double &ALat2, double &ALon2);
double GridConvergenceDeg(double ALat, double ALon);
double DisplayBearing(double ATrueDeg, double ALat, double ALon, const TDfSettings &ASettings);
QString BearingReferenceText(TDfBearingDisplay ADisplay);
// "045 deg true": whole degrees, a half to the even neighbour; "---" for a bearing that is
// not a number.
QString FormatBearing(double ATrueDeg, double ALat, double ALon, const TDfSettings &ASettings);

// Frequencies and texts.
QString FormatFrequency(qint64 AHz);
QString TrimFraction(const QString &AText, int AMinDecimals);
bool ParseFrequency(const QString &AText, qint64 &AHz);
QString DemodText(TDfDemod ADemod);
QString MethodText(TDfMethod AMethod);
// A task as the DF windows name it: its name and frequency, the frequency once when the name
// ends with it already (the centre names a task given no name after its frequency).
QString DfTaskTitle(const TDfTask &ATask);
bool AntennaCovers(const TAntennaProfile &AProfile, qint64 AHz);

// JSON coding of tasks and observations (through net/UJson; never QJsonDocument, whose doubles
// lose the digits of 64-bit stamps). The readers take text members as CleanField gives them,
// with every other control character a blank too (OneLogLine, the cleaning of all outside
// text): they come from other stations.
TJsonValue TaskToJson(const TDfTask &ATask);
TJsonValue ObsToJson(const TDfObservation &AObs);
bool TaskFromJson(const TJsonValue &AObject, TDfTask &ATask);
bool ObsFromJson(const TJsonValue &AObject, TDfObservation &AObs);
// A member's text (a string, a number's literal, true or false); empty for a missing member,
// null, an array or an object.
QString JsonText(const TJsonValue &AObject, const QString &AKey);
// Decimal digits with an optional sign, within 64 bits; ADefault for anything else ("1e3").
qint64 JsonInt64(const TJsonValue &AObject, const QString &AKey, qint64 ADefault);
// TAB, CR and LF as blanks, cut to 64 UTF-16 units without splitting a surrogate pair; not
// trimmed. The writers send every text field in this form.
QString CleanField(const QString &AText);
