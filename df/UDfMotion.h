#pragma once
// TDfMotion: the station's own movement as its GPS gives it: the last fix, the course readings
// that tell a steady course from a turn, and the own track. With the active antenna it works out
// the north reference. Not thread-safe: the centre guards it; a copy is cheap.

#include "df/UDfTypes.h"
#include "map/UGpsSerial.h"

#include <QList>
#include <QString>

class TDfBearingSource;

constexpr int DfMaxTrackPoints = 2000;
constexpr double DfTrackStepM = 3.0;          // a track point at least this far from the last
constexpr qint64 DfFixFreshMs = 10000;        // a real GPS fix counts for own position and north this long
constexpr qint64 DfCourseRefMinMs = 900;      // two course readings at least this far apart ...
constexpr qint64 DfCourseRefMaxMs = 5000;     // ... and at most this
constexpr double DfMaxTurnDeg = 20.0;         // a turn of this or more gives no north
constexpr double DfMinCourseSpeedKmh = 8.0;   // slower gives no GPS direction

// A track point: X = longitude, Y = latitude, single precision.
struct TPointF
{
    float X = 0;
    float Y = 0;
};

// The north reference: the true direction in which the antenna's zero points.
struct TDfHeading
{
    bool Valid = false;
    double HeadingDeg = 0;               // 0 .. <360; 0 when not valid
    TDfNorthSource Source = nsGpsCourse; // the active profile's North, also when not valid
    QString Text;                        // what the operator is shown
};

QString FormatDeg3(double AAngle);       // "045 deg"
QString FormatSignedDeg(double AAngle);  // "+20.0", "-3.5"

class TDfMotion
{
public:
    // A fix with a position in range.
    static bool Usable(const TGpsFix &AFix);
    // A fix taken at ANowMs; one that is not usable is ignored. True when it added a point to the
    // track (one at least DfTrackStepM from the last).
    bool Store(const TGpsFix &AFix, bool ASimulated, qint64 ANowMs);
    // Forgets the fix, the course readings and the track.
    void Reset();

    // The last fix's position: while simulating a simulated one, else a real one at most
    // DfFixFreshMs old.
    bool Position(bool ASimulating, qint64 ANowMs, double &ALat, double &ALon) const;
    // The last fix's speed, 0 without one.
    double SpeedKmh() const;
    const QList<TPointF> &Track() const { return FTrack; }

    // The north reference of AAntenna at ANowMs; the compass reading comes from ACompass (null:
    // the receiver gives none).
    TDfHeading Heading(const TAntennaProfile &AAntenna, const TDfSettings &ASettings, TDfBearingSource *ACompass,
                       qint64 ANowMs) const;

private:
    TGpsFix FFix;
    bool FHasFix = false;
    qint64 FFixMs = 0;
    bool FSimulated = false;
    bool FHasCourseRef = false;
    double FCourseRefDeg = 0;
    qint64 FCourseRefMs = 0;
    bool FTurnKnown = false;
    double FTurnDeg = 0;
    QList<TPointF> FTrack;
};
