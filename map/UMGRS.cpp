#include "map/UMGRS.h"

#include <algorithm>
#include <cstring>
#include <cmath>

namespace {
// WGS84
constexpr double SemiMajor = 6378137.0;
constexpr double EccSq = 0.0066943799901413165;
constexpr double EccPrimeSq = EccSq / (1 - EccSq);
constexpr double ScaleK0 = 0.9996;
constexpr double FalseEasting = 500000.0;
constexpr double FalseNorthingSouth = 10000000.0;

constexpr double MgrsDegToRad = M_PI / 180.0;
constexpr double MgrsRadToDeg = 180.0 / M_PI;

constexpr double SquareSize = 100000.0;        // one 100 km square
constexpr double RowCycle = 2000000.0;         // the 20 row letters repeat every 2,000 km

// Letter tables, without I and O.
const char BandLetters[] = "CDEFGHJKLMNPQRSTUVWX";              // 8° bands from 80°S
const char ColumnLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";        // 24 columns, 8 per zone
const char RowLetters[] = "ABCDEFGHJKLMNPQRSTUV";               // 20 rows
constexpr int BandCount = 20;
constexpr int ColumnCount = 24;
constexpr int RowCount = 20;

// Term of the meridian arc and of its inverse: 1 - e²/4 - 3e⁴/64 - 5e⁶/256.
constexpr double E4 = EccSq * EccSq;
constexpr double E6 = E4 * EccSq;
constexpr double ArcFactor = 1 - EccSq / 4 - 3 * E4 / 64 - 5 * E6 / 256;

double CentralMeridian(int AZone)
{
    return (AZone - 1) * 6.0 - 177.0;
}

int PositiveMod(int AValue, int AModulus)
{
    return (AValue % AModulus + AModulus) % AModulus;
}

bool IsAsciiDigit(QChar AChar)
{
    return AChar >= QLatin1Char('0') && AChar <= QLatin1Char('9');
}

// The index of an ASCII letter in a table, or -1.
int LetterIndex(const char *ATable, QChar AChar)
{
    if (AChar.unicode() == 0 || AChar.unicode() > 0x7F)
        return -1;
    const char *Found = std::strchr(ATable, char(AChar.unicode()));
    return Found ? int(Found - ATable) : -1;
}
}  // namespace

TUtmPoint LatLonToUtm(double ALatitude, double ALongitude)
{
    TUtmPoint P;
    // The zone follows from the longitude alone; 180° belongs to zone 60. Compared as doubles
    // so that no value converts out of range.
    const double Zone = std::trunc((ALongitude + 180) / 6) + 1;
    P.Zone = Zone >= 60 ? 60 : Zone > 1 ? int(Zone) : 1;

    const double Phi = ALatitude * MgrsDegToRad;
    const double Lambda = ALongitude * MgrsDegToRad;
    const double Lambda0 = CentralMeridian(P.Zone) * MgrsDegToRad;

    const double SinPhi = std::sin(Phi);
    const double CosPhi = std::cos(Phi);
    const double TanPhi = std::tan(Phi);
    const double N = SemiMajor / std::sqrt(1 - EccSq * SinPhi * SinPhi);
    const double T = TanPhi * TanPhi;
    const double C = EccPrimeSq * CosPhi * CosPhi;
    const double A = CosPhi * (Lambda - Lambda0);
    const double M = SemiMajor * (ArcFactor * Phi
                                  - (3 * EccSq / 8 + 3 * E4 / 32 + 45 * E6 / 1024) * std::sin(2 * Phi)
                                  + (15 * E4 / 256 + 45 * E6 / 1024) * std::sin(4 * Phi)
                                  - (35 * E6 / 3072) * std::sin(6 * Phi));

    const double A2 = A * A;
    const double A3 = A2 * A;
    const double A4 = A3 * A;
    const double A5 = A4 * A;
    const double A6 = A5 * A;
    P.Easting = ScaleK0 * N
                    * (A + (1 - T + C) * A3 / 6
                       + (5 - 18 * T + T * T + 72 * C - 58 * EccPrimeSq) * A5 / 120)
                + FalseEasting;
    P.Northing = ScaleK0
                 * (M + N * TanPhi
                            * (A2 / 2 + (5 - T + 9 * C + 4 * C * C) * A4 / 24
                               + (61 - 58 * T + T * T + 600 * C - 330 * EccPrimeSq) * A6 / 720));
    if (ALatitude < 0) {
        P.Northing += FalseNorthingSouth;
        P.Hemisphere = 'S';
    } else {
        P.Hemisphere = 'N';
    }
    return P;
}

void UtmToLatLon(int AZone, char AHemisphere, double AEasting, double ANorthing, double &ALatitude,
                 double &ALongitude)
{
    const double X = AEasting - FalseEasting;
    const double Y = AHemisphere == 'S' ? ANorthing - FalseNorthingSouth : ANorthing;

    const double Root = std::sqrt(1 - EccSq);
    const double E1 = (1 - Root) / (1 + Root);
    const double E1Sq = E1 * E1;
    const double E1Cu = E1Sq * E1;
    const double E1Qu = E1Cu * E1;
    const double Mu = (Y / ScaleK0) / (SemiMajor * ArcFactor);
    // Footpoint latitude
    const double Phi1 = Mu + (3 * E1 / 2 - 27 * E1Cu / 32) * std::sin(2 * Mu)
                        + (21 * E1Sq / 16 - 55 * E1Qu / 32) * std::sin(4 * Mu)
                        + (151 * E1Cu / 96) * std::sin(6 * Mu) + (1097 * E1Qu / 512) * std::sin(8 * Mu);

    const double SinPhi1 = std::sin(Phi1);
    const double CosPhi1 = std::cos(Phi1);
    const double TanPhi1 = std::tan(Phi1);
    const double W = 1 - EccSq * SinPhi1 * SinPhi1;
    const double N1 = SemiMajor / std::sqrt(W);
    const double T1 = TanPhi1 * TanPhi1;
    const double C1 = EccPrimeSq * CosPhi1 * CosPhi1;
    const double Rho1 = SemiMajor * (1 - EccSq) / std::pow(W, 1.5);
    const double D = X / (N1 * ScaleK0);
    const double D2 = D * D;
    const double D3 = D2 * D;
    const double D4 = D3 * D;
    const double D5 = D4 * D;
    const double D6 = D5 * D;

    const double Phi = Phi1
                       - (N1 * TanPhi1 / Rho1)
                             * (D2 / 2 - (5 + 3 * T1 + 10 * C1 - 4 * C1 * C1 - 9 * EccPrimeSq) * D4 / 24
                                + (61 + 90 * T1 + 298 * C1 + 45 * T1 * T1 - 252 * EccPrimeSq - 3 * C1 * C1)
                                      * D6 / 720);
    const double DLambda = (D - (1 + 2 * T1 + C1) * D3 / 6
                            + (5 - 2 * C1 + 28 * T1 - 3 * C1 * C1 + 8 * EccPrimeSq + 24 * T1 * T1) * D5 / 120)
                           / CosPhi1;
    ALatitude = Phi * MgrsRadToDeg;
    ALongitude = CentralMeridian(AZone) + DLambda * MgrsRadToDeg;
}

char MgrsBandLetter(double ALatitude)
{
    if (!(ALatitude >= -80 && ALatitude <= 84))  // NaN is outside too
        return '\0';
    // Band X spans 72°N..84°N, so 84°N itself stays in it.
    const int Index = std::min(int((ALatitude + 80) / 8), BandCount - 1);
    return BandLetters[Index];
}

QString MgrsSquareId(int AZone, double AEasting, double ANorthing)
{
    // Zones 1, 4, 7 ... use the first eight column letters, 2, 5, 8 ... the next eight.
    const int Column = int(AEasting / SquareSize);
    const int ColumnIndex = PositiveMod(PositiveMod(AZone - 1, 3) * 8 + Column - 1, ColumnCount);
    // Odd zones start the rows with A at northing 0, even zones with F.
    const int Row = int(std::fmod(std::trunc(ANorthing / SquareSize), RowCount));
    const int RowIndex = PositiveMod(Row + 5 * PositiveMod(AZone - 1, 2), RowCount);
    return QString(QLatin1Char(ColumnLetters[ColumnIndex])) + QLatin1Char(RowLetters[RowIndex]);
}

QString FormatMgrs(double ALatitude, double ALongitude, int ADigits)
{
    if (!std::isfinite(ALongitude) || ALongitude < -180 || ALongitude > 180)
        return QString();
    const char Band = MgrsBandLetter(ALatitude);
    if (Band == '\0')
        return QString();
    const int Digits = std::clamp(ADigits, 1, 5);
    const TUtmPoint P = LatLonToUtm(ALatitude, ALongitude);
    const QString Square = MgrsSquareId(P.Zone, P.Easting, P.Northing);

    // Cut, not rounded: the south-west corner of the cell that holds the point.
    const qint64 Divisor = qint64(std::pow(10, 5 - Digits) + 0.5);
    const qint64 E = (qint64(P.Easting) % qint64(SquareSize)) / Divisor;
    const qint64 N = (qint64(P.Northing) % qint64(SquareSize)) / Divisor;
    return QStringLiteral("%1%2 %3 %4 %5")
        .arg(P.Zone)
        .arg(QLatin1Char(Band))
        .arg(Square)
        .arg(E, Digits, 10, QLatin1Char('0'))
        .arg(N, Digits, 10, QLatin1Char('0'));
}

bool LooksLikeMgrs(const QString &AText)
{
    const QString S = AText.trimmed();
    if (S.size() < 3 || !IsAsciiDigit(S[0]))
        return false;
    const int ZoneDigits = IsAsciiDigit(S[1]) ? 2 : 1;
    const QChar After = S[ZoneDigits];
    return (After >= QLatin1Char('A') && After <= QLatin1Char('Z'))
           || (After >= QLatin1Char('a') && After <= QLatin1Char('z'));
}

bool ParseMgrs(const QString &AText, double &ALatitude, double &ALongitude)
{
    ALatitude = 0;
    ALongitude = 0;

    // Blanks and line breaks go wherever they stand; only ASCII letters change case, so no
    // other character changes the length or slips into the tables.
    QString S;
    S.reserve(AText.size());
    for (QChar Ch : AText) {
        if (Ch == QLatin1Char(' ') || Ch == QLatin1Char('\t') || Ch == QLatin1Char('\n')
            || Ch == QLatin1Char('\r'))
            continue;
        if (Ch >= QLatin1Char('a') && Ch <= QLatin1Char('z'))
            Ch = QChar(Ch.unicode() - 'a' + 'A');
        S.append(Ch);
    }
    if (S.size() < 5)
        return false;

    // Zone: one or two digits, 1..60 ("04" is zone 4).
    const int ZoneDigits = IsAsciiDigit(S[1]) ? 2 : 1;
    if (!IsAsciiDigit(S[0]))
        return false;
    const int Zone = S.left(ZoneDigits).toInt();
    if (Zone < 1 || Zone > 60)
        return false;

    // Band, and from it the hemisphere: C..M lie in the south.
    int Pos = ZoneDigits;
    const int Band = LetterIndex(BandLetters, S[Pos]);
    if (Band < 0)
        return false;
    const char Hemisphere = Band < 10 ? 'S' : 'N';
    ++Pos;

    // The 100 km square.
    if (S.size() < Pos + 2)
        return false;
    const int ColumnIndex = LetterIndex(ColumnLetters, S[Pos]);
    const int RowIndex = LetterIndex(RowLetters, S[Pos + 1]);
    if (ColumnIndex < 0 || RowIndex < 0)
        return false;
    Pos += 2;

    // The digits, split in halves: 1 to 5 per axis.
    const QString Rest = S.mid(Pos);
    if (Rest.isEmpty() || Rest.size() % 2 != 0 || Rest.size() > 10)
        return false;
    if (!std::all_of(Rest.begin(), Rest.end(), IsAsciiDigit))
        return false;
    const int Half = Rest.size() / 2;
    const double Factor = std::pow(10, 5 - Half);
    const double E = Rest.left(Half).toInt() * Factor;
    const double N = Rest.mid(Half).toInt() * Factor;

    const double Easting =
        (PositiveMod(ColumnIndex - PositiveMod(Zone - 1, 3) * 8, ColumnCount) + 1) * SquareSize + E;

    // The row letter gives the northing within a 2,000 km cycle; the cycle is the first one
    // that reaches the band's lower edge (taken at the zone's central meridian).
    double Northing = PositiveMod(RowIndex - 5 * PositiveMod(Zone - 1, 2), RowCount) * SquareSize;
    const double BandNorthing = LatLonToUtm(Band * 8.0 - 80, CentralMeridian(Zone)).Northing;
    while (BandNorthing - SquareSize > Northing)
        Northing += RowCycle;
    Northing += N;

    UtmToLatLon(Zone, Hemisphere, Easting, Northing, ALatitude, ALongitude);
    // A cell of zone 1 or 60 can reach across the date line: the same place, written with a
    // longitude that other code accepts.
    if (ALongitude < -180)
        ALongitude += 360;
    else if (ALongitude > 180)
        ALongitude -= 360;
    return true;
}
