#include "df/UDfTypes.h"

#include <cmath>

namespace {

constexpr double DegToRad = M_PI / 180.0;
constexpr double RadToDeg = 180.0 / M_PI;

// Brought once into -180..180.
double WrapLon(double ALon)
{
    if (ALon > 180.0)
        return ALon - 360.0;
    if (ALon < -180.0)
        return ALon + 360.0;
    return ALon;
}

} // namespace

double NormDeg(double AAngle)
{
    double R = AAngle - std::floor(AAngle / 360.0) * 360.0;
    if (R >= 360.0)
        R -= 360.0;
    if (R < 0.0)
        R = 0.0;
    return R;
}

double AngleDiffDeg(double A, double B)
{
    const double D = NormDeg(A - B);
    return D > 180.0 ? D - 360.0 : D;
}

void ToLocalMetres(double ALat0, double ALon0, double ALat, double ALon, double &AEast, double &ANorth)
{
    const double DLon = WrapLon(ALon - ALon0);
    AEast = DLon * DfMetresPerDegree * std::max(std::cos(ALat0 * DegToRad), 1e-6);
    ANorth = (ALat - ALat0) * DfMetresPerDegree;
}

void FromLocalMetres(double ALat0, double ALon0, double AEast, double ANorth, double &ALat, double &ALon)
{
    ALat = ALat0 + ANorth / DfEarthRadiusM * RadToDeg;
    ALon = WrapLon(ALon0 + AEast / (std::max(std::cos(ALat0 * DegToRad), 1e-6) * DfEarthRadiusM) * RadToDeg);
}
