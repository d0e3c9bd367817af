/*
 * Converts between degrees and Web Mercator world pixels, and on to the pixels of a view; the
 * forward and inverse functions undo each other within the latitude limit.
 */
#include "map/UMapWorld.h"

#include <algorithm>
#include <cmath>
#include <numbers>

double WorldSize(int AZ)
{
    return 256.0 * double(std::ldexp(1.0f, AZ));
}

double LonToWorldX(double ALon, int AZ)
{
    return (ALon + 180.0) / 360.0 * WorldSize(AZ);
}

double LatToWorldY(double ALat, int AZ)
{
    // At a pole S would reach 1 and the quotient below would divide by zero.
    const double Lat = std::clamp(ALat, -MapMaxLat, MapMaxLat);
    const double S = std::sin(Lat * std::numbers::pi / 180.0);
    return (0.5 - std::log((1 + S) / (1 - S)) / (4 * std::numbers::pi)) * WorldSize(AZ);
}

double WorldXToLon(double AX, int AZ)
{
    return AX / WorldSize(AZ) * 360.0 - 180.0;
}

double WorldYToLat(double AY, int AZ)
{
    return std::asin(std::tanh((0.5 - AY / WorldSize(AZ)) * 2 * std::numbers::pi)) * 180.0 / std::numbers::pi;
}

QPointF LatLonToViewPixel(double ALat, double ALon, double ACentreLat, double ACentreLon, int AZ, double AWidth,
                          double AHeight)
{
    // Subtracting in double first keeps digits that deep-zoom world pixels would lose in a float.
    return QPointF(float(LonToWorldX(ALon, AZ) - LonToWorldX(ACentreLon, AZ) + AWidth / 2),
                   float(LatToWorldY(ALat, AZ) - LatToWorldY(ACentreLat, AZ) + AHeight / 2));
}
