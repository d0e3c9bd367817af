#pragma once
// UMapProj: the coordinate systems map files may use, by EPSG code, and the conversions between
// each of them and WGS84 latitude/longitude: transverse Mercator (UTM on WGS84 and ETRS89) by
// Krueger's series to the fourth power of n, RD New by its published polynomial approximation,
// WGS84 itself and spherical Web Mercator. Plus the Web Mercator tile arithmetic and the tile
// renderer that resamples any source into one 256 x 256 tile.
//
// Angles are degrees unless said otherwise. Every out parameter is set to 0 first; a point that
// cannot be converted gives false with the outs left at 0 (RdToWgs84 alone writes its
// approximation outside the RD area too). Non-finite input is refused. No state apart from
// constants computed once: safe from any thread.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A colour $00BBGGRR: red in the low byte (the same type as the window code's TColor).
using TColor = int;

// The classification of an EPSG code.
enum TEpsgKind : int { ekNone, ekUtmNorth, ekUtmSouth, ekRdNew, ekWgs84, ekWebMercator };

// One 256 x 256 tile, 24 bits a pixel: rows top to bottom, three bytes a pixel in the order
// blue, green, red.
class TTileBitmap {
public:
    static constexpr int Size = 256;
    static constexpr int RowBytes = Size * 3;

    TTileBitmap() : FBytes(std::size_t(RowBytes) * Size, 0) {}

    uint8_t *ScanLine(int ARow) { return FBytes.data() + std::size_t(ARow) * RowBytes; }
    const uint8_t *ScanLine(int ARow) const { return FBytes.data() + std::size_t(ARow) * RowBytes; }
    TColor Pixel(int AX, int AY) const
    {
        const uint8_t *P = ScanLine(AY) + AX * 3;
        return P[2] | (P[1] << 8) | (P[0] << 16);
    }
    void SetPixel(int AX, int AY, TColor AColor)
    {
        uint8_t *P = ScanLine(AY) + AX * 3;
        P[0] = uint8_t(AColor >> 16);
        P[1] = uint8_t(AColor >> 8);
        P[2] = uint8_t(AColor);
    }
    const std::vector<uint8_t> &Bytes() const { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
};

// The colour of a source at map point (AX, AY), in the units of the source's own system
// (metres, or longitude/latitude for EPSG:4326); false where the source has none.
using TMapSampleFunc = std::function<bool(double AX, double AY, TColor &AColor)>;

// Grey of tile pixels where the source has no data.
constexpr TColor MapNoDataColor = 0xE8E8E8;

TEpsgKind EpsgKind(int ACode, int &AZone);
bool IsSupportedEpsg(int ACode);
bool IsWebMercatorEpsg(int ACode);
QString EpsgDescription(int ACode);

double UtmCentralMeridian(int AZone);
// Into -180..180 by whole turns.
double NormalizeLon(double ALon);

bool ProjLatLonToUtm(double ALat, double ALon, double ACentralMeridian, double AFalseNorthing,
                     double &AEasting, double &ANorthing);
bool ProjUtmToLatLon(double AEasting, double ANorthing, double ACentralMeridian, double AFalseNorthing,
                     double &ALat, double &ALon);

bool RdToWgs84(double AX, double AY, double &ALat, double &ALon);
bool Wgs84ToRd(double ALat, double ALon, double &AX, double &AY);
bool InRdArea(double ALat, double ALon);

bool ProjToLatLon(int ACode, double AMapX, double AMapY, double &ALat, double &ALon);
bool LatLonToProj(int ACode, double ALat, double ALon, double &AMapX, double &AMapY);
// Metres in one unit of the system: 111319.49 for degrees, 1 for metres.
double EpsgMetresPerUnit(int ACode);

// Metres per pixel of Web Mercator zoom AZoom at latitude ALat.
double WebMercatorGroundRes(int AZoom, double ALat);
// Latitude and longitude of a world pixel of a world AWorldSize pixels wide.
void WorldPixelToLatLon(double AWorldSize, double APixelX, double APixelY, double &ALat, double &ALon);
// The WGS84 extent of tile Z/X/Y.
void TileBounds(int AZ, int AX, int AY, double &AWest, double &ASouth, double &AEast, double &ANorth);

// Tile Z/X/Y of a source in system ACode, each pixel's colour asked of ASampler at the pixel
// centre's map point (interpolated on a 17 x 17 lattice). Null for an unsupported code, a
// missing sampler, or when the sampler gave no colour at all. An exception from the sampler
// passes on.
std::unique_ptr<TTileBitmap> RenderWebMercatorTile(int AZ, int AX, int AY, int ACode,
                                                   const TMapSampleFunc &ASampler);
