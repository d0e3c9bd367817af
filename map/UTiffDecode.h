#pragma once
// UTiffDecode: the TIFF compression schemes of map files, each decoding one block into at most
// an expected number of bytes: LZW (TIFF's MSB-first variant with the early width change),
// PackBits, zlib-format Deflate (libdeflate, zlib for damaged streams), and JPEG (abbreviated
// streams with the file's JPEGTables) through libjpeg-turbo. A decoder never returns more than
// the expected length; data that ends early or breaks gives the bytes decoded until then. No
// shared state (each thread keeps its own Deflate decompressor): safe from any thread.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

QByteArray LzwDecode(const QByteArray &AData, int64_t AExpected);
QByteArray PackBitsDecode(const QByteArray &AData, int64_t AExpected);
// zlib format (header and window bits 15); a decoding error ends the output where it stands.
QByteArray InflateBytes(const QByteArray &AData, int64_t AExpected);

// One JPEG block of a TIFF: the tables (JPEGTables, may be empty) spliced before the block, the
// colour space taken from the TIFF's photometric interpretation (2 RGB, 6 YCbCr; any other
// left to the JPEG's own markers). The image must be AExpectWidth wide and AExpectHeight or
// AAltHeight rows high (a last strip may be shorter); anything else is a failed block, refused
// before its pixels are allocated. On success ARgb holds AWidth x AHeight RGB triples.
bool DecodeJpegRgb(const QByteArray &ABlock, const QByteArray &ATables, int APhotometric, int AExpectWidth,
                   int AExpectHeight, int AAltHeight, int &AWidth, int &AHeight, std::vector<uint8_t> &ARgb);

// The pixel layouts a JPEG block decodes into: three bytes red, green, blue; three bytes blue,
// green, red; four bytes red, green, blue and a filler.
enum TJpegLayout { jlRgb, jlBgr, jlRgbx };
// Gives the first byte of AWidth x AHeight pixels of the layout, rows packed, or null.
using TJpegAlloc = std::function<uint8_t *(int AWidth, int AHeight)>;
// DecodeJpegRgb's decoding, straight into the caller's memory: AAlloc is asked once the size
// is known and checked. On failure the memory holds what was decoded until then.
bool DecodeJpegInto(const QByteArray &ABlock, const QByteArray &ATables, int APhotometric, int AExpectWidth,
                    int AExpectHeight, int AAltHeight, TJpegLayout ALayout, const TJpegAlloc &AAlloc);
