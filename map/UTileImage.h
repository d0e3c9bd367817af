#pragma once
// UTileImage: the stored tiles of GeoPackage and MBTiles maps (PNG, JPEG, WebP) decoded into
// 24-bit images. Each decoder reads the image header first and refuses an image that claims more
// than MaxTileImageSide pixels across or down before any pixel is decoded, so a small damaged or
// hostile blob cannot make it allocate much. Safe from any thread (no shared state).

#include "map/UMapProj.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

// The largest width and height of a tile image that is decoded.
constexpr int MaxTileImageSide = 4096;

// A decoded image, 24 bits a pixel: rows top to bottom, three bytes a pixel in the order blue,
// green, red (as TTileBitmap).
class TTileImage {
public:
    TTileImage(int AWidth, int AHeight, TColor AFill);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    uint8_t *ScanLine(int ARow) { return FBytes.data() + std::size_t(ARow) * FWidth * 3; }
    const uint8_t *ScanLine(int ARow) const { return FBytes.data() + std::size_t(ARow) * FWidth * 3; }
    TColor Pixel(int AX, int AY) const
    {
        const uint8_t *P = ScanLine(AY) + AX * 3;
        return P[2] | (P[1] << 8) | (P[0] << 16);
    }
    // Copies a 256 x 256 image into a map tile.
    std::unique_ptr<TTileBitmap> ToTileBitmap() const;

private:
    int FWidth, FHeight;
    std::vector<uint8_t> FBytes;
};

// The image format a blob starts with.
enum TTileImageFormat : int { tifUnknown, tifPng, tifJpeg, tifWebp };
TTileImageFormat TileImageFormat(const QByteArray &ABytes);

// The stored tile ABytes as a new AWidth x AHeight image (1 to MaxTileImageSide each), or null:
// fewer than 12 bytes, not PNG, JPEG or WebP, a header claiming more than MaxTileImageSide
// pixels across or down, or damaged data. The image is painted over the no-data grey $E8E8E8
// (transparent parts of a PNG or WebP show it), at its own size when that is AWidth x AHeight,
// else stretched to it (nearest pixel).
std::unique_ptr<TTileImage> DecodeTileImage(const QByteArray &ABytes, int AWidth, int AHeight);
