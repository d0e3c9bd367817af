// Stored tile images: PNG (RGB, with alpha, paletted with transparency), JPEG and WebP encoded by
// GDAL's own drivers at test time and decoded here, painted over the no-data grey, stretched to
// the level's tile size; damaged blobs and headers that claim huge images give null.

#include "tests/map/GpkgTestTools.h"
#include "map/UTileImage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdlib>

namespace {

// A 64 x 32 test picture: red rises to the right, green downwards, blue 200 in the left half.
// The right half of the alpha pictures is transparent, the bottom-left quarter half opaque.
int ExpR(int X, int) { return X * 4; }
int ExpG(int, int Y) { return Y * 8; }
int ExpB(int X, int) { return X < 32 ? 200 : 0; }

// Encodes the picture with GDAL into the files png.png, rgba.png, png8.png, jpeg.jpg,
// webp.webp (lossless) and rgba.webp in ADir.
bool MakeImages(const QString &ADir, QString &AWhy)
{
    const QString Script = QString(R"PY(
import numpy as np
from osgeo import gdal
d = '%1'
W, H = 64, 32
x = np.tile(np.arange(W), (H, 1))
y = np.tile(np.arange(H).reshape(H, 1), (1, W))
r = (x * 4).astype(np.uint8); g = (y * 8).astype(np.uint8); b = np.where(x < 32, 200, 0).astype(np.uint8)
a = np.where(x >= 32, 0, np.where(y >= 16, 128, 255)).astype(np.uint8)
def save(name, driver, bands, opts=[]):
    mem = gdal.GetDriverByName('MEM').Create('', W, H, len(bands), gdal.GDT_Byte)
    for i, band in enumerate(bands):
        mem.GetRasterBand(i + 1).WriteArray(band)
    gdal.GetDriverByName(driver).CreateCopy(d + '/' + name, mem, options=opts)
save('png.png', 'PNG', [r, g, b])
save('rgba.png', 'PNG', [r, g, b, a])
save('jpeg.jpg', 'JPEG', [r, g, b], ['QUALITY=95'])
save('webp.webp', 'WEBP', [r, g, b], ['LOSSLESS=YES'])
save('rgba.webp', 'WEBP', [r, g, b, a], ['LOSSLESS=YES'])
# paletted: 4 colours, index 3 transparent
idx = ((x // 16) % 4).astype(np.uint8)
mem = gdal.GetDriverByName('MEM').Create('', W, H, 1, gdal.GDT_Byte)
mem.GetRasterBand(1).WriteArray(idx)
ct = gdal.ColorTable()
for i, c in enumerate([(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (9, 9, 9, 0)]):
    ct.SetColorEntry(i, c)
mem.GetRasterBand(1).SetRasterColorTable(ct)
gdal.GetDriverByName('PNG').CreateCopy(d + '/png8.png', mem)
)PY")
                               .arg(ADir);
    QByteArray Out;
    return GpkgRunTool("/usr/bin/python3", {"-c", Script}, Out, AWhy);
}

QByteArray ReadAll(const QString &APath)
{
    QFile F(APath);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

int Channel(TColor C, int AShift)
{
    return (C >> AShift) & 0xFF;
}

// The largest difference of any channel from the expected picture over the opaque left part
// (clear of the sharp blue edge at column 32, where JPEG rings).
int MaxError(const TTileImage &AImg)
{
    int Worst = 0;
    for (int Y = 0; Y < 32; ++Y)
        for (int X = 0; X < 24; ++X) {
            const TColor C = AImg.Pixel(X, Y);
            Worst = std::max({Worst, std::abs(Channel(C, 0) - ExpR(X, Y)), std::abs(Channel(C, 8) - ExpG(X, Y)),
                              std::abs(Channel(C, 16) - ExpB(X, Y))});
        }
    return Worst;
}

long MaxRssKb()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return U.ru_maxrss;
}

}  // namespace

TEST(TileImage, DecodesPngJpegWebp)
{
    QString Why;
    if (QStandardPaths::findExecutable("gdal_translate").isEmpty())
        GTEST_SKIP() << "GDAL is not installed (Debian packages gdal-bin, python3-gdal)";
    QTemporaryDir Dir;
    ASSERT_TRUE(MakeImages(Dir.path(), Why)) << Why.toStdString();

    const struct {
        const char *File;
        TTileImageFormat Format;
        int Tolerance;
    } Cases[] = {{"png.png", tifPng, 0}, {"webp.webp", tifWebp, 0}, {"jpeg.jpg", tifJpeg, 12},
                 {"rgba.png", tifPng, 0}, {"rgba.webp", tifWebp, 0}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.File);
        const QByteArray Bytes = ReadAll(Dir.filePath(C.File));
        EXPECT_EQ(TileImageFormat(Bytes), C.Format);
        std::unique_ptr<TTileImage> Img = DecodeTileImage(Bytes, 64, 32);
        ASSERT_NE(Img, nullptr);
        ASSERT_EQ(Img->Width(), 64);
        ASSERT_EQ(Img->Height(), 32);
        // The opaque top-left quarter and, for the alpha pictures, the half-opaque one below it.
        int Worst = 0;
        for (int Y = 0; Y < 16; ++Y)
            for (int X = 0; X < 24; ++X) {
                const TColor P = Img->Pixel(X, Y);
                Worst = std::max({Worst, std::abs(Channel(P, 0) - ExpR(X, Y)), std::abs(Channel(P, 8) - ExpG(X, Y)),
                                  std::abs(Channel(P, 16) - ExpB(X, Y))});
            }
        EXPECT_LE(Worst, C.Tolerance);
        if (QByteArray(C.File).startsWith("rgba")) {
            EXPECT_EQ(Img->Pixel(40, 5), MapNoDataColor);  // transparent: the grey shows
            EXPECT_EQ(Img->Pixel(63, 31), MapNoDataColor);
            const TColor Half = Img->Pixel(10, 20);  // alpha 128 over grey $E8
            EXPECT_NEAR(Channel(Half, 0), (ExpR(10, 20) * 128 + 0xE8 * 127) / 255, 1);
            EXPECT_NEAR(Channel(Half, 16), (200 * 128 + 0xE8 * 127) / 255, 1);
        } else {
            EXPECT_LE(MaxError(*Img), C.Tolerance);
        }
    }

    // Paletted PNG with a transparent palette entry.
    std::unique_ptr<TTileImage> Png8 = DecodeTileImage(ReadAll(Dir.filePath("png8.png")), 64, 32);
    ASSERT_NE(Png8, nullptr);
    EXPECT_EQ(Png8->Pixel(0, 0), 0x0000FF);   // red
    EXPECT_EQ(Png8->Pixel(20, 3), 0x00FF00);  // green
    EXPECT_EQ(Png8->Pixel(40, 3), 0xFF0000);  // blue
    EXPECT_EQ(Png8->Pixel(50, 3), MapNoDataColor);

    // Another tile size than the image's: stretched, nearest pixel.
    std::unique_ptr<TTileImage> Big = DecodeTileImage(ReadAll(Dir.filePath("png.png")), 128, 64);
    ASSERT_NE(Big, nullptr);
    for (int Y = 0; Y < 32; Y += 5)
        for (int X = 0; X < 64; X += 7) {
            const TColor P = Big->Pixel(2 * X + 1, 2 * Y + 1);
            EXPECT_EQ(Channel(P, 0), ExpR(X, Y));
            EXPECT_EQ(Channel(P, 8), ExpG(X, Y));
        }
    std::unique_ptr<TTileImage> Small = DecodeTileImage(ReadAll(Dir.filePath("png.png")), 16, 8);
    ASSERT_NE(Small, nullptr);
    EXPECT_EQ(Channel(Small->Pixel(3, 2), 0), ExpR(12, 8));
}

TEST(TileImage, RefusesDamagedAndHugeImages)
{
    EXPECT_EQ(TileImageFormat("\x89PNG\r\n\x1a\n"), tifUnknown);  // fewer than 12 bytes
    EXPECT_EQ(DecodeTileImage("\x89PNG\r\n\x1a\n", 256, 256), nullptr);
    EXPECT_EQ(DecodeTileImage("GIF89a........", 256, 256), nullptr);
    EXPECT_EQ(DecodeTileImage(QByteArray(300, 'x'), 256, 256), nullptr);
    EXPECT_EQ(DecodeTileImage(QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000"), 256, 256), nullptr);
    EXPECT_EQ(DecodeTileImage("RIFF\x10\0\0\0WEBPVP8 garbage", 256, 256), nullptr);

    // A PNG whose header claims 60000 x 60000 pixels (10.8 GB decoded): refused before any pixel,
    // in little memory.
    const QByteArray Bomb = QByteArray::fromHex(
        "89504e470d0a1a0a0000000d494844520000ea600000ea6008020000000fb0e2150000001149444154789c636018"
        "05a360140c77000003e80001b3a6d346");
    const long Before = MaxRssKb();
    EXPECT_EQ(DecodeTileImage(Bomb, 256, 256), nullptr);
    EXPECT_LT(MaxRssKb() - Before, 64 * 1024);
}

TEST(TileImage, RefusesHugeHeadersOfEveryFormat)
{
    if (QStandardPaths::findExecutable("gdal_translate").isEmpty())
        GTEST_SKIP() << "GDAL is not installed (Debian packages gdal-bin, python3-gdal)";
    QTemporaryDir Dir;
    QString Why;
    ASSERT_TRUE(MakeImages(Dir.path(), Why)) << Why.toStdString();

    // JPEG: the frame header's height and width patched to 5000 x 5000.
    QByteArray Jpeg = ReadAll(Dir.filePath("jpeg.jpg"));
    const qsizetype Sof = Jpeg.indexOf("\xff\xc0");
    ASSERT_GT(Sof, 0);
    EXPECT_NE(DecodeTileImage(Jpeg, 64, 32), nullptr);
    Jpeg[Sof + 5] = char(0x13), Jpeg[Sof + 6] = char(0x88), Jpeg[Sof + 7] = char(0x13), Jpeg[Sof + 8] = char(0x88);
    EXPECT_EQ(DecodeTileImage(Jpeg, 64, 32), nullptr);
    // A JPEG cut in the middle of its data.
    EXPECT_EQ(DecodeTileImage(ReadAll(Dir.filePath("jpeg.jpg")).left(200), 64, 32), nullptr);

    // Lossless WebP: 14-bit width-1 and height-1 after the signature byte $2F; set both to 5000-1.
    QByteArray Webp = ReadAll(Dir.filePath("webp.webp"));
    const qsizetype L = Webp.indexOf("VP8L");
    ASSERT_GT(L, 0);
    const quint32 Bits = (5000 - 1) | (quint32(5000 - 1) << 14) | (quint32(uchar(Webp[L + 12])) & 0xF0) << 24;
    for (int I = 0; I < 4; ++I)
        Webp[L + 9 + I] = char(Bits >> (8 * I));
    EXPECT_EQ(DecodeTileImage(Webp, 64, 32), nullptr);

    // PNG with damaged pixel data.
    QByteArray Png = ReadAll(Dir.filePath("png.png"));
    const qsizetype Idat = Png.indexOf("IDAT");
    for (qsizetype I = Idat + 8; I < Idat + 40 && I < Png.size(); ++I)
        Png[I] = char(0x5A);
    EXPECT_EQ(DecodeTileImage(Png, 64, 32), nullptr);

    // Tile sizes outside 1..4096 are refused too.
    EXPECT_EQ(DecodeTileImage(ReadAll(Dir.filePath("png.png")), 0, 32), nullptr);
    EXPECT_EQ(DecodeTileImage(ReadAll(Dir.filePath("png.png")), 8192, 32), nullptr);
}
