/*
 * Turns a stored tile blob into a blue-green-red image of a requested size. DecodeTileImage picks
 * a decoder by the blob's first bytes, the decoder fills a TDecoded with tightly packed RGB or
 * RGBA rows, and a painting loop then picks source pixels, blends transparent ones over the
 * no-data grey and swaps the byte order. Both sides of a picture go through SideOk before its
 * pixel buffer is sized. A decoder that fails returns false, and whatever it had put into the
 * TDecoded is dropped with it.
 */
#include "map/UTileImage.h"

#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

TTileImage::TTileImage(int AWidth, int AHeight, TColor AFill)
    : FWidth(AWidth), FHeight(AHeight), FBytes(std::size_t(AWidth) * AHeight * 3)
{
    // A TColor keeps red in its low byte and blue in bits 16 to 23, so 0x0000FF (pure red) is
    // stored as the bytes 0, 0, 255.
    const uint8_t B = uint8_t(AFill >> 16), G = uint8_t(AFill >> 8), R = uint8_t(AFill);
    for (std::size_t I = 0; I < FBytes.size(); I += 3) {
        FBytes[I] = B;
        FBytes[I + 1] = G;
        FBytes[I + 2] = R;
    }
}

std::unique_ptr<TTileBitmap> TTileImage::ToTileBitmap() const
{
    // The copy below moves RowBytes per row with no check of its own, so any other size is refused
    // here rather than scaled.
    if (FWidth != TTileBitmap::Size || FHeight != TTileBitmap::Size)
        return nullptr;
    auto Bmp = std::make_unique<TTileBitmap>();
    for (int Y = 0; Y < FHeight; ++Y)
        std::memcpy(Bmp->ScanLine(Y), ScanLine(Y), TTileBitmap::RowBytes);
    return Bmp;
}

TTileImageFormat TileImageFormat(const QByteArray &ABytes)
{
    // The WebP test reads bytes 8 to 11, so a shorter blob is turned away before any byte is
    // looked at.
    if (ABytes.size() < 12)
        return tifUnknown;
    const auto *P = reinterpret_cast<const uint8_t *>(ABytes.constData());
    // One byte is enough to choose the decoder; a blob that merely starts alike is refused by
    // libpng itself.
    if (P[0] == 0x89)
        return tifPng;
    if (P[0] == 0xFF && P[1] == 0xD8)
        return tifJpeg;
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file and is left out of the
    // comparison.
    if (std::memcmp(P, "RIFF", 4) == 0 && std::memcmp(P + 8, "WEBP", 4) == 0)
        return tifWebp;
    return tifUnknown;
}

namespace {

// A decoded picture before it is painted onto the tile: RGBA or RGB rows, tightly packed.
struct TDecoded {
    int Width = 0, Height = 0;
    int Channels = 0;  // 3 (RGB) or 4 (RGBA, straight alpha)
    std::vector<uint8_t> Pixels;
};

// The wide parameter takes the libraries' unsigned sizes unchanged: 4294967295 stays large and is
// refused instead of turning into -1. 1 and 4096 pass, 0 and 4097 do not.
bool SideOk(long long ASide)
{
    return ASide >= 1 && ASide <= MaxTileImageSide;
}

bool DecodePng(const QByteArray &ABytes, TDecoded &AOut)
{
    png_image Image;
    // libpng's simplified reader requires a null opaque pointer and the version to be set before
    // the first call.
    std::memset(&Image, 0, sizeof Image);
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&Image, ABytes.constData(), std::size_t(ABytes.size())))
        return false;
    if (!SideOk(Image.width) || !SideOk(Image.height)) {
        // A successful begin has allocated reader state, so leaving before finish_read must free
        // it here.
        png_image_free(&Image);
        return false;
    }
    // PNG_IMAGE_SIZE works from the format, so this comes before the resize: 256 x 256 in RGBA
    // gives 262144 bytes.
    Image.format = PNG_FORMAT_RGBA;
    AOut.Width = int(Image.width);
    AOut.Height = int(Image.height);
    AOut.Channels = 4;
    AOut.Pixels.resize(PNG_IMAGE_SIZE(Image));
    // finish_read frees the image's state whether it succeeds or not.
    return png_image_finish_read(&Image, nullptr, AOut.Pixels.data(), 0, nullptr) != 0;
}

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// decoder. Everything the decoder touches after setjmp lives in this heap record.
struct TJpegState {
    jpeg_decompress_struct Info;
    jpeg_error_mgr Err;
    std::jmp_buf Jump;
    // Set once jpeg_create_decompress has returned, so the error branch destroys only a
    // decompressor that exists.
    bool Created = false;
};

void TileJpegErrorExit(j_common_ptr AInfo)
{
    std::longjmp(static_cast<TJpegState *>(AInfo->client_data)->Jump, 1);
}

void JpegQuiet(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

bool DecodeJpeg(const QByteArray &ABytes, TDecoded &AOut)
{
    auto State = std::make_unique<TJpegState>();
    TJpegState *S = State.get();
    S->Info.err = jpeg_std_error(&S->Err);
    // jpeg_create_decompress clears the record but keeps err and client_data, so both are set
    // beforehand and an error during creation already finds its way back.
    S->Info.client_data = S;
    S->Err.error_exit = TileJpegErrorExit;
    S->Err.emit_message = JpegQuiet;
    S->Err.output_message = JpegNoOutput;
    // Returns 0 at first and 1 after an error's longjmp. The jump runs no destructors, so no local
    // object that owns anything may be created between here and the return.
    if (setjmp(S->Jump)) {
        if (S->Created)
            jpeg_destroy_decompress(&S->Info);
        return false;
    }
    jpeg_create_decompress(&S->Info);
    S->Created = true;
    jpeg_mem_src(&S->Info, reinterpret_cast<const unsigned char *>(ABytes.constData()),
                 static_cast<unsigned long>(ABytes.size()));
    jpeg_read_header(&S->Info, TRUE);
    // Checked on the header alone, before jpeg_start_decompress allocates its working buffers.
    if (!SideOk(S->Info.image_width) || !SideOk(S->Info.image_height)) {
        jpeg_destroy_decompress(&S->Info);
        return false;
    }
    // jpeg_read_header sets a default colour space, so the choice of RGB must follow it and
    // precede the start.
    S->Info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&S->Info);
    if (S->Info.output_components != 3 || !SideOk(S->Info.output_width) || !SideOk(S->Info.output_height)) {
        jpeg_destroy_decompress(&S->Info);
        return false;
    }
    AOut.Width = int(S->Info.output_width);
    AOut.Height = int(S->Info.output_height);
    AOut.Channels = 3;
    AOut.Pixels.resize(std::size_t(AOut.Width) * AOut.Height * 3);
    while (S->Info.output_scanline < S->Info.output_height) {
        // Each call advances output_scanline, so the row's address is worked out afresh from it.
        JSAMPROW Row = AOut.Pixels.data() + std::size_t(S->Info.output_scanline) * AOut.Width * 3;
        jpeg_read_scanlines(&S->Info, &Row, 1);
    }
    jpeg_finish_decompress(&S->Info);
    jpeg_destroy_decompress(&S->Info);
    return true;
}

bool DecodeWebp(const QByteArray &ABytes, TDecoded &AOut)
{
    const auto *Data = reinterpret_cast<const uint8_t *>(ABytes.constData());
    int W = 0, H = 0;
    // WebPGetInfo reads the header only, which lets the size be refused before the buffer exists.
    if (!WebPGetInfo(Data, std::size_t(ABytes.size()), &W, &H) || !SideOk(W) || !SideOk(H))
        return false;
    AOut.Width = W;
    AOut.Height = H;
    AOut.Channels = 4;
    AOut.Pixels.resize(std::size_t(W) * H * 4);
    return WebPDecodeRGBAInto(Data, std::size_t(ABytes.size()), AOut.Pixels.data(), AOut.Pixels.size(), W * 4) !=
           nullptr;
}

}  // namespace

std::unique_ptr<TTileImage> DecodeTileImage(const QByteArray &ABytes, int AWidth, int AHeight)
{
    if (!SideOk(AWidth) || !SideOk(AHeight))
        return nullptr;
    TDecoded D;
    bool Ok = false;
    switch (TileImageFormat(ABytes)) {
    case tifPng: Ok = DecodePng(ABytes, D); break;
    case tifJpeg: Ok = DecodeJpeg(ABytes, D); break;
    case tifWebp: Ok = DecodeWebp(ABytes, D); break;
    case tifUnknown: return nullptr;
    }
    if (!Ok)
        return nullptr;

    auto Img = std::make_unique<TTileImage>(AWidth, AHeight, MapNoDataColor);
    const uint8_t GreyB = uint8_t(MapNoDataColor >> 16), GreyG = uint8_t(MapNoDataColor >> 8),
                  GreyR = uint8_t(MapNoDataColor);
    // Nearest source pixel of each target pixel; the identity when the sizes agree.
    std::vector<int> SrcX(AWidth);
    // Rounding down keeps the index inside the source: with 256 source and 512 target pixels, X =
    // 511 gives 511 * 256 / 512 = 255, the last column.
    for (int X = 0; X < AWidth; ++X)
        SrcX[X] = int((int64_t(X) * D.Width) / AWidth);
    for (int Y = 0; Y < AHeight; ++Y) {
        const int Sy = int((int64_t(Y) * D.Height) / AHeight);
        const uint8_t *Src = D.Pixels.data() + std::size_t(Sy) * D.Width * D.Channels;
        uint8_t *Dst = Img->ScanLine(Y);
        for (int X = 0; X < AWidth; ++X, Dst += 3) {
            const uint8_t *P = Src + std::size_t(SrcX[X]) * D.Channels;
            if (D.Channels == 3) {
                Dst[0] = P[2];
                Dst[1] = P[1];
                Dst[2] = P[0];
            } else {
                const int A = P[3];
                // Adding 127 rounds to the nearest value. With alpha 128, a source byte of 255
                // over grey 232 gives (32640 + 29464 + 127) / 255 = 244; alpha 0 gives the grey
                // and 255 the source byte exactly.
                Dst[0] = uint8_t((P[2] * A + GreyB * (255 - A) + 127) / 255);
                Dst[1] = uint8_t((P[1] * A + GreyG * (255 - A) + 127) / 255);
                Dst[2] = uint8_t((P[0] * A + GreyR * (255 - A) + 127) / 255);
            }
        }
    }
    return Img;
}
