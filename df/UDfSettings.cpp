// The DF centre's settings, antenna profiles, north reference, own position and track.

#include "df/UDfCenter.h"

double ClampOrLow(double AValue, double ALo, double AHi)
{
    if (!(AValue >= ALo))
        return ALo;
    return AValue > AHi ? AHi : AValue;
}

TDfSettings SanitizeSettings(const TDfSettings &ASettings) { return ASettings; }
TAntennaProfile SanitizeAntenna(const TAntennaProfile &AProfile) { return AProfile; }
QString FormatDeg3(double AAngle) { Q_UNUSED(AAngle); return {}; }
QString FormatSignedDeg(double AAngle) { Q_UNUSED(AAngle); return {}; }

TDfSettings TDfCenter::Settings() const { return FSettings; }
void TDfCenter::ApplySettings(const TDfSettings &ASettings) { Q_UNUSED(ASettings); }
QList<TAntennaProfile> TDfCenter::Antennas() const { return FAntennas; }
void TDfCenter::SetAntennas(const QList<TAntennaProfile> &AProfiles) { Q_UNUSED(AProfiles); }
TAntennaProfile TDfCenter::ActiveAntenna() const { return DefaultAntennaProfiles().value(0); }
void TDfCenter::SetActiveAntenna(const QString &AId) { Q_UNUSED(AId); }
void TDfCenter::FeedGpsFix(const TGpsFix &AFix) { Q_UNUSED(AFix); }
bool TDfCenter::OwnPosition(double &ALat, double &ALon) const { ALat = 0; ALon = 0; return false; }
TDfHeading TDfCenter::Heading() const { return {}; }
QList<TPointF> TDfCenter::OwnTrack() const { return {}; }
void TDfCenter::LoadFromRegistry() {}
void TDfCenter::SaveSettings() {}
void TDfCenter::SaveAntennas() {}
void TDfCenter::StoreGpsFix(const TGpsFix &AFix, bool ASimulated) { Q_UNUSED(AFix); Q_UNUSED(ASimulated); }
void TDfCenter::CheckHeadingText() {}
int TDfCenter::IndexOfAntenna(const QString &AId) const { Q_UNUSED(AId); return -1; }
