// kelvor-dfsim --render: ten simulated minutes of "Target 1 FM" through a DF centre, drawn as a
// picture; the fix's ellipse lies around the emitter. And the refusals of its arguments.

#include "map/UMapWorld.h"
#include "net/UJson.h"
#include "tests/df/DfSimRun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

namespace {

// From AX, AY along ADx, ADy: the first pixel of AColour within AMax steps.
bool Reaches(const QImage &AImg, int AX, int AY, int ADx, int ADy, QRgb AColour, int AMax)
{
    for (int S = 1; S <= AMax; ++S) {
        const int X = AX + ADx * S, Y = AY + ADy * S;
        if (!AImg.rect().contains(X, Y))
            return false;
        if (AImg.pixel(X, Y) == AColour)
            return true;
    }
    return false;
}

} // namespace

TEST(DfRenderToolTest, TargetOneAfterTenMinutesLiesInsideTheEllipse)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Png = Dir.filePath("df.png");
    const TDfSimRun R = RunDfSim({"--render", Png, "--zoom", "14", "--size", "2048x1280"});
    ASSERT_EQ(R.Exit, 0) << R.Err.toStdString();

    // The emitter lines as without --render, and nothing else.
    double Lat = 0, Lon = 0;
    bool Found = false;
    for (const QString &L : R.Lines) {
        TJsonValue V;
        ASSERT_TRUE(ReadJson(L, V)) << L.toStdString();
        ASSERT_TRUE(V.Find("emitter")) << L.toStdString();
        if (V.Str("emitter") == "Target 1 FM") {
            Lat = V.Str("la").toDouble();
            Lon = V.Str("lo").toDouble();
            Found = true;
        }
    }
    ASSERT_TRUE(Found);

    QImage Img(Png);
    ASSERT_EQ(Img.size(), QSize(2048, 1280));
    Img = Img.convertToFormat(QImage::Format_RGB32);
    const QPointF E = LatLonToViewPixel(Lat, Lon, 52.0, 5.0, 14, 2048, 1280);
    const int X = int(std::lround(E.x())), Y = int(std::lround(E.y()));
    ASSERT_TRUE(Img.rect().contains(X, Y));
    // Red all round within 60 pixels (about 350 m at this zoom): the ellipse encloses it.
    const QRgb Red = 0xFFC80000u;
    for (int Dx = -1; Dx <= 1; ++Dx)
        for (int Dy = -1; Dy <= 1; ++Dy) {
            if (Dx || Dy) {
                EXPECT_TRUE(Reaches(Img, X, Y, Dx, Dy, Red, 60)) << Dx << "," << Dy;
            }
        }
    // The banner at the top left.
    EXPECT_EQ(Img.pixel(11, 11), 0xFFFF0000u);
}

TEST(DfRenderToolTest, RefusesBadPictureArguments)
{
    QTemporaryDir Dir;
    const QString Png = Dir.filePath("x.png");
    for (const QStringList &Args : {QStringList{"--render", Png, "--zoom", "23"},
                                    QStringList{"--render", Png, "--zoom", "-1"},
                                    QStringList{"--render", Png, "--size", "10x10"},
                                    QStringList{"--render", Png, "--size", "800"},
                                    QStringList{"--render", Png, "--size", "800x9000"},
                                    QStringList{"--render", ""}}) {
        const TDfSimRun R = RunDfSim(Args);
        EXPECT_EQ(R.Exit, 2) << Args.join(' ').toStdString();
        EXPECT_TRUE(R.Lines.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(Png));
}
