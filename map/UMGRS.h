#pragma once
// UMGRS: WGS84 latitude and longitude to UTM and to MGRS grid-reference text, and MGRS text
// back to latitude and longitude. Its own transverse-Mercator series (the classic USGS series
// of the UTM system), independent of the map files' projections. Zones follow the longitude
// alone: no special zones for Norway or Svalbard. Polar areas (south of 80°S, north of 84°N)
// have no reference. Pure functions, no state: safe from any thread.

#include <QString>

// A position in UTM. Hemisphere 'N' for latitude >= 0, else 'S' with the 10,000 km false
// northing included.
struct TUtmPoint {
    int Zone = 0;  // 1..60
    char Hemisphere = 'N';
    double Easting = 0;   // metres, false easting included
    double Northing = 0;  // metres
};

TUtmPoint LatLonToUtm(double ALatitude, double ALongitude);
void UtmToLatLon(int AZone, char AHemisphere, double AEasting, double ANorthing, double &ALatitude,
                 double &ALongitude);

// The latitude band letter, or '\0' outside 80°S..84°N (84°N itself is still band X).
char MgrsBandLetter(double ALatitude);
// The two letters of the 100 km square (column, row) that holds the point.
QString MgrsSquareId(int AZone, double AEasting, double ANorthing);

// "31U FT 37294 62926": zone, band, square and ADigits (clamped to 1..5) digits per axis,
// cut, not rounded, so the text names the south-west corner of the cell. Empty outside the
// bands and for a position that is no position (not finite, longitude beyond ±180).
QString FormatMgrs(double ALatitude, double ALongitude, int ADigits);
// True when the trimmed text starts like an MGRS reference: one or two zone digits and a
// letter. Tells a reference from a latitude/longitude pair; it checks nothing further.
bool LooksLikeMgrs(const QString &AText);
// An MGRS reference with 1 to 5 digits per axis, in any letter case and with blanks, tabs or
// line breaks anywhere, to the south-west corner of its cell. False with both outs 0 when the
// text is no reference.
bool ParseMgrs(const QString &AText, double &ALatitude, double &ALongitude);
