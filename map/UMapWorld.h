#pragma once
// World pixels of the Web Mercator map: at zoom z the world is a square of 256 x 2^z pixels,
// x growing east from longitude -180, y growing south from latitude 85.05112878. The map tab,
// its layers and pictures made without a window share these.

#include <QPointF>

// Latitude limit of the Web Mercator square.
constexpr double MapMaxLat = 85.05112878;

double LonToWorldX(double ALon, int AZ);
double LatToWorldY(double ALat, int AZ);  // latitude clamped to +-MapMaxLat
double WorldXToLon(double AX, int AZ);
double WorldYToLat(double AY, int AZ);
// The world's side in pixels at zoom AZ (256 x 2^z, computed in single precision as the view's
// tile arithmetic does; exact for every zoom a map can offer).
double WorldSize(int AZ);

// The pixel of ALat, ALon in a view AWidth x AHeight centred on ACentreLat, ACentreLon at zoom
// AZ, in single precision as the view draws it.
QPointF LatLonToViewPixel(double ALat, double ALon, double ACentreLat, double ACentreLon, int AZ, double AWidth,
                          double AHeight);
