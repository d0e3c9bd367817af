/*
 * Keeps the newest usable GPS fix and answers from it where the station is, how fast it moves and
 * which way its antenna's zero points. Store feeds everything: it replaces the fix, compares
 * spaced course readings to measure a turn, and extends the track. Position and Heading judge the
 * fix's age against the caller's ANowMs, so every call needs the same clock.
 */
#include "df/UDfMotion.h"

#include "df/UDfBearingSource.h"

#include <cmath>

// The remainder catches 359.6, which rounds to 360 and must read "000 deg".
QString FormatDeg3(double AAngle)
{
    // Whole degrees, a half to the even neighbour (the default rounding mode).
    int D = int(std::nearbyint(NormDeg(AAngle))) % 360;
    return QStringLiteral("%1 deg").arg(D, 3, 10, QLatin1Char('0'));
}

QString FormatSignedDeg(double AAngle)
{
    const QString S = QString::number(AAngle, 'f', 1);
    return AAngle >= 0 ? QLatin1Char('+') + S : S;
}

namespace {
QString SpeedText(double ASpeedKmh)
{
    return QString::number(ASpeedKmh, 'f', 0);
}
}  // namespace

bool TDfMotion::Usable(const TGpsFix &AFix)
{
    // Written as "within limits" so that a NaN coordinate, which fails each comparison, is refused
    // too.
    return AFix.HasFix && std::fabs(AFix.Lat) <= 90 && std::fabs(AFix.Lon) <= 180;
}

bool TDfMotion::Store(const TGpsFix &AFix, bool ASimulated, qint64 ANowMs)
{
    if (!Usable(AFix))
        return false;
    FFix = AFix;
    FHasFix = true;
    FFixMs = ANowMs;
    FSimulated = ASimulated;
    if (!AFix.HasCourse) {
        FHasCourseRef = false;
        FTurnKnown = false;
    } else if (!FHasCourseRef || ANowMs - FCourseRefMs > DfCourseRefMaxMs) {
        // The first course, or one after a gap of more than 5 s, only starts a new reference; the
        // turn stays unknown until a second reading.
        FHasCourseRef = true;
        FCourseRefDeg = AFix.CourseDeg;
        FCourseRefMs = ANowMs;
        FTurnKnown = false;
    } else if (ANowMs - FCourseRefMs >= DfCourseRefMinMs) {
        // Readings closer than 900 ms leave reference and turn alone. With 90 at 0 ms and 112 at
        // 1000 ms the turn is 22, so Heading gives no north.
        FTurnDeg = std::fabs(AngleDiffDeg(AFix.CourseDeg, FCourseRefDeg));
        FTurnKnown = true;
        FCourseRefDeg = AFix.CourseDeg;
        FCourseRefMs = ANowMs;
    }
    bool Add = FTrack.isEmpty();
    if (!Add) {
        const TPointF &Last = FTrack.last();
        double E = 0, N = 0;
        // Measured from the last track point, not the last fix, so slow movement adds up: at 1 m
        // per fix about every third one is added.
        ToLocalMetres(Last.Y, Last.X, AFix.Lat, AFix.Lon, E, N);
        Add = std::sqrt(E * E + N * N) >= DfTrackStepM;
    }
    // False concerns the track only; the fix and course state are already updated.
    if (!Add)
        return false;
    FTrack.append(TPointF{float(AFix.Lon), float(AFix.Lat)});
    if (FTrack.size() > DfMaxTrackPoints)
        FTrack.remove(0, FTrack.size() - DfMaxTrackPoints);
    return true;
}

void TDfMotion::Reset()
{
    *this = TDfMotion();
}

bool TDfMotion::Position(bool ASimulating, qint64 ANowMs, double &ALat, double &ALon) const
{
    // A simulated fix has no age limit here, and neither kind stands in for the other.
    const bool Usable = ASimulating ? FHasFix && FSimulated
                                    : FHasFix && !FSimulated && ANowMs - FFixMs <= DfFixFreshMs;
    if (!Usable)
        return false;
    ALat = FFix.Lat;
    ALon = FFix.Lon;
    return true;
}

double TDfMotion::SpeedKmh() const
{
    // The fix's age is not checked.
    return FHasFix && FFix.HasSpeed ? FFix.SpeedKmh : 0;
}

TDfHeading TDfMotion::Heading(const TAntennaProfile &AAntenna, const TDfSettings &ASettings,
                              TDfBearingSource *ACompass, qint64 ANowMs) const
{
    const TAntennaProfile &A = AAntenna;
    const QString Offset = std::fabs(A.MountOffsetDeg) >= 0.05
                               ? QStringLiteral(", mounting offset ") + FormatSignedDeg(A.MountOffsetDeg) +
                                     QStringLiteral(" deg")
                               : QString();
    // Drops the leading comma and space, as the offset stands alone in brackets here.
    const QString OffsetAlone = Offset.isEmpty() ? QString() : QStringLiteral(" (") + Offset.mid(2) + QLatin1Char(')');
    TDfHeading H;
    H.Source = A.North;
    switch (A.North) {
    case nsManual:
        H.Valid = true;
        H.HeadingDeg = NormDeg(ASettings.ManualHeadingDeg + A.MountOffsetDeg);
        H.Text = QStringLiteral("Entered by hand ") + FormatDeg3(ASettings.ManualHeadingDeg) + OffsetAlone;
        break;
    case nsGpsCourse:
        // The first check that fails supplies the text. Age counts for simulated fixes too, unlike
        // in Position.
        if (!FHasFix || ANowMs - FFixMs > DfFixFreshMs)
            H.Text = QStringLiteral("No north: no GPS position");
        else if (!FFix.HasSpeed || FFix.SpeedKmh < 1)
            H.Text = QStringLiteral("No north: standing still - GPS gives no direction");
        else if (FFix.SpeedKmh < DfMinCourseSpeedKmh)
            H.Text = QStringLiteral("No north: too slow for a GPS direction (") + SpeedText(FFix.SpeedKmh) +
                     QStringLiteral(" km/h, needs 8)");
        else if (!FFix.HasCourse)
            H.Text = QStringLiteral("No north: the GPS gives no direction of travel");
        else if (!FTurnKnown || FTurnDeg >= DfMaxTurnDeg)
            H.Text = QStringLiteral("No north: turning - waiting for a steady course");
        else {
            H.Valid = true;
            H.HeadingDeg = NormDeg(FFix.CourseDeg + A.MountOffsetDeg);
            H.Text = QStringLiteral("GPS direction of travel ") + FormatDeg3(FFix.CourseDeg) + QStringLiteral(" (") +
                     SpeedText(FFix.SpeedKmh) + QStringLiteral(" km/h") + Offset + QLatin1Char(')');
        }
        break;
    case nsCompass: {
        double Reading = 0;
        if (!ACompass || !ACompass->CompassDeg(ANowMs, A.CompassMagnetic, Reading)) {
            H.Text = QStringLiteral("No compass reading from the receiver");
            break;
        }
        if (A.CompassMagnetic) {
            // Added before the text is built, so both show true north: reading 90, declination +4
            // and offset -20 give the text 094 and the heading 74.
            Reading += ASettings.DeclinationDeg;
            H.Text = QStringLiteral("Antenna compass ") + FormatDeg3(Reading) + QStringLiteral(" (magnetic, declination ") +
                     FormatSignedDeg(ASettings.DeclinationDeg) + QStringLiteral(" deg added") + Offset + QLatin1Char(')');
        } else {
            H.Text = QStringLiteral("Antenna compass ") + FormatDeg3(Reading) + OffsetAlone;
        }
        H.Valid = true;
        H.HeadingDeg = NormDeg(Reading + A.MountOffsetDeg);
        break;
    }
    }
    return H;
}
