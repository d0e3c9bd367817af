// Projections of the map files and the Web Mercator tile renderer. The transverse Mercator is
// Krueger's series to n^4; RD New is the polynomial approximation of Schreutelkamp and Strang
// van Hees; no projection library is used.

#include "map/UMapProj.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Transverse Mercator constants of the WGS84 ellipsoid (ETRS89's GRS80 differs by far less
// than the series' own error).
struct TTmConstants {
    double N = 0;  // third flattening
    double A = 0;  // rectifying radius
    double E = 0;  // eccentricity
    // Coefficients that carry the spherical transverse Mercator coordinates over to the ellipsoid;
    // entry J - 1 belongs to the term in 2J, in this array and the next two.
    std::array<double, 4> Alpha{};
    // Coefficients of the way back, subtracted where the Alpha terms are added.
    std::array<double, 4> Beta{};
    // Turns the conformal latitude, which the inverse arrives at, into the geodetic one.
    std::array<double, 4> Delta{};
};

// The lambda runs on the first call only and the language makes that initialisation thread-safe,
// so later calls just read the finished constants.
const TTmConstants &Tm()
{
    static const TTmConstants C = [] {
        TTmConstants T;
        const double a = 6378137.0;
        const double f = 1 / 298.257223563;
        // About 0.00168, so each further power shrinks a term some 600 times; that is why stopping
        // at n4 is enough.
        const double n = f / (2 - f);
        const double n2 = n * n, n3 = n2 * n, n4 = n3 * n;
        T.N = n;
        T.A = a / (1 + n) * (1 + n2 / 4 + n4 / 64);
        T.E = 2 * std::sqrt(n) / (1 + n);
        T.Alpha = {n / 2 - 2 * n2 / 3 + 5 * n3 / 16 + 41 * n4 / 180,
                   13 * n2 / 48 - 3 * n3 / 5 + 557 * n4 / 1440,
                   61 * n3 / 240 - 103 * n4 / 140,
                   49561 * n4 / 161280};
        T.Beta = {n / 2 - 2 * n2 / 3 + 37 * n3 / 96 - n4 / 360,
                  n2 / 48 + n3 / 15 - 437 * n4 / 1440,
                  17 * n3 / 480 - 37 * n4 / 840,
                  4397 * n4 / 161280};
        T.Delta = {2 * n - 2 * n2 / 3 - 2 * n3 + 116 * n4 / 45,
                   7 * n2 / 3 - 8 * n3 / 5 - 227 * n4 / 45,
                   56 * n3 / 15 - 136 * n4 / 35,
                   4279 * n4 / 630};
        return T;
    }();
    return C;
}

// Shrinks distances on the central meridian by 0.04 %, which spreads the scale error over the
// zone's width.
constexpr double UtmScale = 0.9996;
// Keeps eastings west of the central meridian positive; a point on the meridian itself gets
// exactly 500000.
constexpr double UtmFalseEasting = 500000.0;
constexpr double DegToRad = M_PI / 180;
constexpr double RadToDeg = 180 / M_PI;

// RD New polynomial terms: c x u^p x v^q.
struct TRdTerm {
    int P;
    int Q;
    double C;
};

// Corrections in arc seconds to the latitude of the RD origin; P is the power of the scaled
// easting, Q that of the scaled northing.
constexpr TRdTerm RdLatTerms[] = {{0, 1, 3235.65389}, {2, 0, -32.58297}, {0, 2, -0.2475},  {2, 1, -0.84978},
                                  {0, 3, -0.0655},    {2, 2, -0.01709},  {1, 0, -0.00738}, {4, 0, 0.0053},
                                  {2, 3, -0.00039},   {4, 1, 0.00033},   {1, 1, -0.00012}};
constexpr TRdTerm RdLonTerms[] = {{1, 0, 5260.52916}, {1, 1, 105.94684}, {1, 2, 2.45656},  {3, 0, -0.81885},
                                  {1, 3, 0.05594},    {3, 1, -0.05607},  {0, 1, 0.01199},  {3, 2, -0.00256},
                                  {1, 4, 0.00128},    {0, 2, 0.00022},   {2, 0, -0.00022}, {5, 0, 0.00026}};
// Metres to add to the RD origin. Here P is the power of the scaled latitude difference and Q that
// of the longitude difference, so the leading easting term is {0, 1}.
constexpr TRdTerm RdEastTerms[] = {{0, 1, 190094.945}, {1, 1, -11832.228}, {2, 1, -114.221},
                                   {0, 3, -32.391},    {1, 0, -0.705},     {3, 1, -2.34},
                                   {1, 3, -0.608},     {0, 2, -0.008},     {2, 3, 0.148}};
constexpr TRdTerm RdNorthTerms[] = {{1, 0, 309056.544}, {0, 2, 3638.893}, {2, 0, 73.077}, {1, 2, -157.984},
                                    {3, 0, 59.788},     {0, 1, 0.433},    {2, 2, -6.439}, {1, 1, -0.032},
                                    {0, 4, 0.092},      {1, 4, -0.054}};

// The same point in both systems: RD (155000, 463000) is RdLat0, RdLon0. Both polynomials expand
// around it, so the two pairs must change together or not at all.
constexpr double RdX0 = 155000, RdY0 = 463000;
constexpr double RdLat0 = 52.1551744, RdLon0 = 5.38720621;

// An exponent of 0 gives 1 even for a base of 0, so a term such as {0, 1} keeps its value when u
// is 0.
double Power(double AValue, int AExp)
{
    double R = 1;
    for (int I = 0; I < AExp; ++I)
        R *= AValue;
    return R;
}

// N is deduced from the table, so a term can be added without adjusting a count. No table has a
// constant term: at u = v = 0 the sum is 0 and the result is the origin itself.
template <std::size_t N>
double RdSum(const TRdTerm (&ATerms)[N], double AU, double AV)
{
    double S = 0;
    for (const TRdTerm &T : ATerms)
        S += T.C * Power(AU, T.P) * Power(AV, T.Q);
    return S;
}

constexpr double WebMercatorRadius = 6378137.0;
// The latitude at which the projected world becomes a square, as high as it is wide; the poles
// themselves would lie at infinity.
constexpr double WebMercatorMaxLat = 85.0511287798;
// WebMercatorRadius x pi / 180, so it has to follow that radius.
constexpr double WebMercatorMetresPerDegree = 111319.49079327357;
// The full circumference, 2 x pi x WebMercatorRadius.
constexpr double ProjEquatorMetres = 40075016.68557849;

}  // namespace

// The conversions below all pick their formula through this function, so a new code starts here.
// AZone is 1 to 60 for the UTM kinds and 0 for the rest: 32631 gives zone 31 north, 32733 zone 33
// south.
TEpsgKind EpsgKind(int ACode, int &AZone)
{
    AZone = 0;
    if (ACode >= 32601 && ACode <= 32660) {
        AZone = ACode - 32600;
        return ekUtmNorth;
    }
    if (ACode >= 32701 && ACode <= 32760) {
        AZone = ACode - 32700;
        return ekUtmSouth;
    }
    // The zone is the last two digits, so 25831 is zone 31 and shares the WGS84 formulas with
    // 32631.
    if (ACode >= 25828 && ACode <= 25838) {  // ETRS89 / UTM
        AZone = ACode - 25800;
        return ekUtmNorth;
    }
    switch (ACode) {
    case 28992:
        return ekRdNew;
    case 4326:
        return ekWgs84;
    // Several codes in use for the same spherical projection; they are handled alike.
    case 3785:
    case 3857:
    case 102100:
    case 102113:
    case 900913:
        return ekWebMercator;
    default:
        return ekNone;
    }
}

bool IsSupportedEpsg(int ACode)
{
    int Zone;
    return EpsgKind(ACode, Zone) != ekNone;
}

bool IsWebMercatorEpsg(int ACode)
{
    int Zone;
    return EpsgKind(ACode, Zone) == ekWebMercator;
}

QString EpsgDescription(int ACode)
{
    int Zone;
    switch (EpsgKind(ACode, Zone)) {
    case ekUtmNorth:
        // Both families come back as ekUtmNorth; the WGS84 codes begin at 32601, so a lower one
        // must be from the ETRS89 range.
        if (ACode <= 32599)
            return QString::asprintf("ETRS89 UTM %dN (EPSG:%d)", Zone, ACode);
        return QString::asprintf("UTM %dN (EPSG:%d)", Zone, ACode);
    case ekUtmSouth:
        return QString::asprintf("UTM %dS (EPSG:%d)", Zone, ACode);
    case ekRdNew:
        return QString::asprintf("RD New (EPSG:%d)", ACode);
    case ekWgs84:
        return QString::asprintf("WGS84 lat/lon (EPSG:%d)", ACode);
    case ekWebMercator:
        return QString::asprintf("Web Mercator (EPSG:%d)", ACode);
    case ekNone:
        break;
    }
    return QString::asprintf("EPSG:%d", ACode);
}

double UtmCentralMeridian(int AZone)
{
    // Zones are 6 degrees wide, counted from 180 west: zone 1 gives -177, zone 31 gives 3, zone 60
    // gives 177.
    return 6.0 * AZone - 183;
}

double NormalizeLon(double ALon)
{
    if (!std::isfinite(ALon))
        return ALon;
    // Whole turns first: stepping 360 at a time would never end for huge values.
    if (std::fabs(ALon) > 3600)
        ALon = std::fmod(ALon, 360.0);
    // At most about ten steps remain after the reduction above. Both 180 and -180 stay as they
    // are, so the antimeridian keeps the sign it came with.
    while (ALon > 180)
        ALon -= 360;
    while (ALon < -180)
        ALon += 360;
    return ALon;
}

bool ProjLatLonToUtm(double ALat, double ALon, double ACentralMeridian, double AFalseNorthing,
                     double &AEasting, double &ANorthing)
{
    AEasting = 0;
    ANorthing = 0;
    if (!std::isfinite(ALat) || !std::isfinite(ALon) || !std::isfinite(ACentralMeridian) ||
        !std::isfinite(AFalseNorthing))
        return false;
    // Wrapped so that a point across the antimeridian stays close to its zone: longitude -179 with
    // meridian 177 gives -356, which becomes 4.
    const double DLon = NormalizeLon(ALon - ACentralMeridian);
    // Keeps the formulas finite: atanh(SinPhi) goes to infinity at the poles, and the argument of
    // the second atanh nears 1 at the equator as DLon approaches 90.
    if (std::fabs(ALat) > 89.9 || std::fabs(DLon) > 60)
        return false;
    const TTmConstants &C = Tm();
    const double Phi = ALat * DegToRad;
    const double L = DLon * DegToRad;
    const double SinPhi = std::sin(Phi);
    // The tangent of the conformal latitude; from here on the point is treated as lying on a
    // sphere.
    const double T = std::sinh(std::atanh(SinPhi) - C.E * std::atanh(C.E * SinPhi));
    // Northing and easting angles on that sphere, in radians; the series below corrects them for
    // the ellipsoid.
    const double Xi1 = std::atan2(T, std::cos(L));
    const double Eta1 = std::atanh(std::sin(L) / std::sqrt(1 + T * T));
    double Xi = Xi1, Eta = Eta1;
    for (int J = 1; J <= 4; ++J) {
        // Every term uses the uncorrected Xi1 and Eta1, not the running sums, so the order of the
        // terms does not matter.
        Xi += C.Alpha[J - 1] * std::sin(2 * J * Xi1) * std::cosh(2 * J * Eta1);
        Eta += C.Alpha[J - 1] * std::cos(2 * J * Xi1) * std::sinh(2 * J * Eta1);
    }
    AEasting = UtmFalseEasting + UtmScale * C.A * Eta;
    ANorthing = AFalseNorthing + UtmScale * C.A * Xi;
    return true;
}

bool ProjUtmToLatLon(double AEasting, double ANorthing, double ACentralMeridian, double AFalseNorthing,
                     double &ALat, double &ALon)
{
    ALat = 0;
    ALon = 0;
    if (!std::isfinite(ACentralMeridian))
        return false;
    const TTmConstants &C = Tm();
    // Undoes offset, scale and radius, giving the angles that the forward direction ends with.
    const double Eta = (AEasting - UtmFalseEasting) / (UtmScale * C.A);
    const double Xi = (ANorthing - AFalseNorthing) / (UtmScale * C.A);
    // Written as "not within" so that NaN is refused too.
    if (!(std::fabs(Eta) <= 1.2) || !(std::fabs(Xi) <= M_PI / 2 + 0.1))
        return false;
    double Xi1 = Xi, Eta1 = Eta;
    for (int J = 1; J <= 4; ++J) {
        // As in the forward series, the terms read the starting Xi and Eta while Xi1 and Eta1
        // collect the result.
        Xi1 -= C.Beta[J - 1] * std::sin(2 * J * Xi) * std::cosh(2 * J * Eta);
        Eta1 -= C.Beta[J - 1] * std::cos(2 * J * Xi) * std::sinh(2 * J * Eta);
    }
    // Rounding may push the quotient a hair past 1, for which asin would return NaN; hence the
    // clamp.
    const double Chi = std::asin(std::clamp(std::sin(Xi1) / std::cosh(Eta1), -1.0, 1.0));
    double Lat = Chi;
    for (int J = 1; J <= 4; ++J)
        Lat += C.Delta[J - 1] * std::sin(2 * J * Chi);
    Lat *= RadToDeg;
    if (!(std::fabs(Lat) <= 90))
        return false;
    ALat = Lat;
    // Near the antimeridian the sum can leave the range: meridian 177 plus 4 degrees is 181,
    // returned as -179.
    ALon = NormalizeLon(ACentralMeridian + std::atan2(std::sinh(Eta1), std::cos(Xi1)) * RadToDeg);
    return true;
}

// A generous box around the Netherlands, bounds included, outside which the polynomials are not
// relied on. NaN fails the comparisons and so counts as outside.
bool InRdArea(double ALat, double ALon)
{
    return ALat >= 49 && ALat <= 56 && ALon >= 1 && ALon <= 9;
}

bool RdToWgs84(double AX, double AY, double &ALat, double &ALon)
{
    // Offsets in units of 100 km, the scale the coefficients expect.
    const double U = (AX - RdX0) * 1e-5;
    const double V = (AY - RdY0) * 1e-5;
    // The sums are arc seconds, hence the division by 3600.
    ALat = RdLat0 + RdSum(RdLatTerms, U, V) / 3600;
    ALon = RdLon0 + RdSum(RdLonTerms, U, V) / 3600;
    // The area is judged by the computed result, so the outs are already written when this returns
    // false.
    return InRdArea(ALat, ALon);
}

bool Wgs84ToRd(double ALat, double ALon, double &AX, double &AY)
{
    AX = 0;
    AY = 0;
    if (!InRdArea(ALat, ALon))
        return false;
    // Degrees to units of 10000 arc seconds (3600 / 10000). One degree north of the origin gives U
    // = 0.36, and the leading northing term alone then adds about 111260 m.
    const double U = 0.36 * (ALat - RdLat0);
    const double V = 0.36 * (ALon - RdLon0);
    AX = RdX0 + RdSum(RdEastTerms, U, V);
    AY = RdY0 + RdSum(RdNorthTerms, U, V);
    return true;
}

bool ProjToLatLon(int ACode, double AMapX, double AMapY, double &ALat, double &ALon)
{
    ALat = 0;
    ALon = 0;
    if (!std::isfinite(AMapX) || !std::isfinite(AMapY))
        return false;
    int Zone;
    switch (EpsgKind(ACode, Zone)) {
    case ekUtmNorth:
        return ProjUtmToLatLon(AMapX, AMapY, UtmCentralMeridian(Zone), 0, ALat, ALon);
    case ekUtmSouth:
        // Southern zones count northings down from 10000000 at the equator, so they stay positive;
        // LatLonToProj must pass the same offset.
        return ProjUtmToLatLon(AMapX, AMapY, UtmCentralMeridian(Zone), 10000000, ALat, ALon);
    case ekRdNew:
        return RdToWgs84(AMapX, AMapY, ALat, ALon);
    case ekWgs84:
        if (std::fabs(AMapY) > 90)
            return false;
        // Map X is the longitude and Y the latitude, the reverse of the argument order used for
        // latitude/longitude pairs here.
        ALat = AMapY;
        ALon = AMapX;
        return true;
    case ekWebMercator:
        ALon = AMapX / WebMercatorRadius * RadToDeg;
        ALat = (2 * std::atan(std::exp(AMapY / WebMercatorRadius)) - M_PI / 2) * RadToDeg;
        return true;
    case ekNone:
        break;
    }
    return false;
}

bool LatLonToProj(int ACode, double ALat, double ALon, double &AMapX, double &AMapY)
{
    AMapX = 0;
    AMapY = 0;
    if (!std::isfinite(ALat) || !std::isfinite(ALon))
        return false;
    int Zone;
    switch (EpsgKind(ACode, Zone)) {
    case ekUtmNorth:
        return ProjLatLonToUtm(ALat, ALon, UtmCentralMeridian(Zone), 0, AMapX, AMapY);
    case ekUtmSouth:
        return ProjLatLonToUtm(ALat, ALon, UtmCentralMeridian(Zone), 10000000, AMapX, AMapY);
    case ekRdNew:
        return Wgs84ToRd(ALat, ALon, AMapX, AMapY);
    case ekWgs84:
        AMapX = ALon;
        AMapY = ALat;
        return true;
    case ekWebMercator: {
        // Latitudes nearer the poles land on the edge of the square world instead of running off
        // towards infinity, so the call still succeeds for them.
        const double Lat = std::clamp(ALat, -WebMercatorMaxLat, WebMercatorMaxLat);
        AMapX = ALon * WebMercatorMetresPerDegree;
        AMapY = WebMercatorRadius * std::log(std::tan(Lat * M_PI / 360 + M_PI / 4));
        return true;
    }
    case ekNone:
        break;
    }
    return false;
}

double EpsgMetresPerUnit(int ACode)
{
    int Zone;
    // Codes without a known system also get 1.
    return EpsgKind(ACode, Zone) == ekWgs84 ? 111319.49 : 1.0;
}

double WebMercatorGroundRes(int AZoom, double ALat)
{
    // At zoom 0 on the equator this is 40075016.69 / 256, about 156543 m per pixel; each zoom
    // level halves it, and so does going to latitude 60.
    return std::cos(ALat * DegToRad) * ProjEquatorMetres / std::ldexp(256.0, AZoom);
}

void WorldPixelToLatLon(double AWorldSize, double APixelX, double APixelY, double &ALat, double &ALon)
{
    ALon = APixelX / AWorldSize * 360 - 180;
    // Pixel Y grows downwards while latitude falls: in a world of 256 pixels Y = 0 gives about
    // 85.05, Y = 128 the equator and Y = 256 about -85.05.
    ALat = std::atan(std::sinh((1 - 2 * APixelY / AWorldSize) * M_PI)) * RadToDeg;
}

void TileBounds(int AZ, int AX, int AY, double &AWest, double &ASouth, double &AEast, double &ANorth)
{
    const double World = std::ldexp(256.0, AZ);
    // The top left corner yields north and west, the bottom right one below south and east. Tile
    // 0/0/0 spans -180 to 180 and about -85.05 to 85.05.
    WorldPixelToLatLon(World, 256.0 * AX, 256.0 * AY, ANorth, AWest);
    WorldPixelToLatLon(World, 256.0 * AX + 256, 256.0 * AY + 256, ASouth, AEast);
}

std::unique_ptr<TTileBitmap> RenderWebMercatorTile(int AZ, int AX, int AY, int ACode,
                                                   const TMapSampleFunc &ASampler)
{
    // Calling an empty std::function would throw, so it is turned away before any work.
    if (!ASampler || !IsSupportedEpsg(ACode))
        return nullptr;
    constexpr int Cells = 16, Step = 16, Points = Cells + 1;
    const double World = std::ldexp(256.0, AZ);
    const double Left = 256.0 * AX, Top = 256.0 * AY;

    // Map points of the 17 x 17 pixel corners at every 16th pixel.
    struct TLatticePoint {
        double X = 0, Y = 0;
        bool Ok = false;
    };
    // Row by row, index I * Points + J. Where all corners convert, these 289 projections stand in
    // for one per pixel, 65536 in all.
    std::array<TLatticePoint, Points * Points> Lattice;
    for (int I = 0; I < Points; ++I)
        for (int J = 0; J < Points; ++J) {
            double Lat, Lon;
            WorldPixelToLatLon(World, Left + Step * J, Top + Step * I, Lat, Lon);
            TLatticePoint &P = Lattice[I * Points + J];
            P.Ok = LatLonToProj(ACode, Lat, Lon, P.X, P.Y);
        }

    // Within a cell the map point is interpolated from the cell's corners: the inverse
    // projection approximated on a grid, as GDAL's approximate transformer does within its
    // error bound of 0.125 pixel. Cells of 16 pixels stay far inside that bound: at most 0.04
    // pixel at zoom 4 for UTM, RD New and WGS84, halving with every zoom level further in.
    // The fractions of the 16 columns of a cell, and per row those of the row, are worked out
    // once; the corners once per cell and row.
    std::array<double, Step> Us{}, OneMinusUs{};
    for (int K = 0; K < Step; ++K) {
        // The half moves the sample to the pixel centre: the fractions run from 0.03125 to 0.96875
        // and never touch a corner.
        Us[K] = (K + 0.5) / Step;
        OneMinusUs[K] = 1 - Us[K];
    }
    auto Tile = std::make_unique<TTileBitmap>();
    bool AnyData = false;
    for (int R = 0; R < TTileBitmap::Size; ++R) {
        uint8_t *Row = Tile->ScanLine(R);
        const int CellRow = R / Step;
        // Row 37, for example, lies in cell row 2 with V = 5.5 / 16 = 0.34375.
        const double V = (R % Step + 0.5) / Step, OneMinusV = 1 - V;
        for (int CellCol = 0; CellCol < Cells; ++CellCol) {
            const TLatticePoint &P00 = Lattice[CellRow * Points + CellCol];
            const TLatticePoint &P01 = Lattice[CellRow * Points + CellCol + 1];
            const TLatticePoint &P10 = Lattice[(CellRow + 1) * Points + CellCol];
            const TLatticePoint &P11 = Lattice[(CellRow + 1) * Points + CellCol + 1];
            // One failed corner rules out the whole cell, since its X and Y are 0 and would drag
            // the interpolated points towards the origin.
            const bool Corners = P00.Ok && P01.Ok && P10.Ok && P11.Ok;
            for (int K = 0; K < Step; ++K) {
                const int Col = CellCol * Step + K;
                const double U = Us[K], OneMinusU = OneMinusUs[K];
                double MX, MY;
                bool Ok;
                if (Corners) {
                    // Blends along the top and bottom edges by U first, then between the two by V.
                    MX = (P00.X * OneMinusU + P01.X * U) * OneMinusV + (P10.X * OneMinusU + P11.X * U) * V;
                    MY = (P00.Y * OneMinusU + P01.Y * U) * OneMinusV + (P10.Y * OneMinusU + P11.Y * U) * V;
                    Ok = true;
                } else {
                    // A cell at the edge of the system's valid range: this pixel on its own.
                    double Lat, Lon;
                    WorldPixelToLatLon(World, Left + Col + 0.5, Top + R + 0.5, Lat, Lon);
                    Ok = LatLonToProj(ACode, Lat, Lon, MX, MY);
                }
                // Set afresh for each pixel, and again when the sampler returns false, because the
                // sampler may have written a colour before it gave up.
                TColor Color = MapNoDataColor;
                if (Ok && ASampler(MX, MY, Color))
                    AnyData = true;
                else
                    Color = MapNoDataColor;
                uint8_t *P = Row + Col * 3;
                // TColor has red in the low byte but the tile stores blue first: 0x112233 is
                // written as 11, 22, 33.
                P[0] = uint8_t(Color >> 16);
                P[1] = uint8_t(Color >> 8);
                P[2] = uint8_t(Color);
            }
        }
    }
    // A single pixel with data is enough to keep the tile; null lets the caller tell an empty tile
    // from a grey one.
    if (!AnyData)
        return nullptr;
    return Tile;
}
