// Remote assistance's H.264 video at 1080p30, by hand: 300 pictures of a moving pattern through
// our encoder beside `ffmpeg -c:v libx264` set up as ours is (BenchX264.h: preset, tune, 4:2:0,
// bit rate, rate buffer, key-frame interval) on the same pictures (fed through its standard
// input), with the ratio of the CPU and met or missed, our decoder beside `ffmpeg`'s decode of the same
// stream, and both colour conversions with 1 and 8 workers. One JSON line per figure.
//   bench_h264 [frames]

#include "media/QuarnMF.h"
#include "bench/BenchKit.h"
#include "bench/BenchX264.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int W = 1920, H = 1080, Fps = 30, Kbps = 7465;

// Picture N of the moving pattern (the same as kelvor-h264's in spirit: gradients, a moving bar,
// a moving checkerboard and thin lines).
// AScreen: the gradient stands still and only the bar and the checkerboard move, as on a
// desktop; otherwise every pixel changes in every picture.
void Pattern(int AN, QByteArray &ABuf, bool AScreen = false)
{
    ABuf.resize(qsizetype(W) * H * 4);
    auto *P = reinterpret_cast<uint8_t *>(ABuf.data());
    const int BarX = (AN * 7) % W, BarW = W / 12, BoxY = (AN * 3) % H;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            uint8_t *Px = P + (size_t(Y) * W + X) * 4;
            int B = X * 255 / (W - 1), G = Y * 255 / (H - 1), R = ((X + Y) / 2 + (AScreen ? 0 : AN * 2)) & 255;
            if (X >= BarX && X < BarX + BarW)
                B = G = R = 235;
            if (X < W / 4 && Y >= BoxY && Y < BoxY + H / 5)
                B = G = R = (((X / 8) + (Y / 8)) & 1) ? 255 : 0;
            if (Y % 64 == 0 && X > W / 2)
                B = G = R = 0;
            Px[0] = uint8_t(B), Px[1] = uint8_t(G), Px[2] = uint8_t(R), Px[3] = 255;
        }
}

void Print(const QJsonObject &AObj)
{
    std::printf("%s\n", QJsonDocument(AObj).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const int Frames = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    QTemporaryDir Dir;
    QByteArray Pic;

    // Our encoder (wall time per picture, CPU seconds inside Encode) and FFmpeg's libx264 with
    // the same preset on the same pictures, fed through a pipe; the moving pattern first (its
    // stream is decoded below), then a desktop-like scene.
    QList<QByteArray> Units;
    for (const bool Screen : {false, true}) {
        TH264Encoder Enc(W, H, Fps, Kbps);
        QList<QByteArray> Out;
        double EncWallMs = 0, EncCpuMs = 0;
        qint64 Bytes = 0;
        for (int N = 0; N < Frames; ++N) {
            Pattern(N, Pic, Screen);
            const double C0 = SelfCpuMs(), T0 = NowMs();
            Out << Enc.Encode(reinterpret_cast<const uint8_t *>(Pic.constData()), W * 4, false);
            EncWallMs += NowMs() - T0;
            EncCpuMs += SelfCpuMs() - C0;
            Bytes += Out.last().size();
        }
        if (!Screen)
            Units = Out;
        const char *Scene = Screen ? "desktop" : "moving";
        Print({{"what", "encode"}, {"scene", Scene}, {"encoder", Enc.EncoderName()}, {"frames", Frames},
               {"msPerFrame", EncWallMs / Frames}, {"cpuSeconds", EncCpuMs / 1000},
               {"coresAt30fps", EncCpuMs / 1000 / Frames * Fps}, {"kbps", double(Bytes) * 8 / 1000 / Frames * Fps}});
        const double FfCpuMs = ChildCpuMs(MatchedX264Args(W, H, Fps, Kbps, Dir.filePath("ffmpeg.h264")),
                 [&](FILE *AIn) {
                     for (int N = 0; N < Frames; ++N) {
                         Pattern(N, Pic, Screen);
                         fwrite(Pic.constData(), 1, size_t(Pic.size()), AIn);
                     }
                 });
        if (FfCpuMs < 0) {
            Print({{"what", "encode-ffmpeg"}, {"scene", Scene}, {"failed", "ffmpeg did not run or failed"}});
            continue;
        }
        const double Overhead = EncCpuMs / std::max(1e-6, FfCpuMs);
        Print({{"what", "encode-ffmpeg"}, {"scene", Scene}, {"anchor", MatchedX264Note(Kbps)},
               {"cpuSeconds", FfCpuMs / 1000}, {"coresAt30fps", FfCpuMs / 1000 / Frames * Fps},
               {"ourOverhead", Overhead}, {"target", X264Target},
               {"met", Overhead <= X264Target ? "met" : "missed"}});
    }
    QFile Stream(Dir.filePath("ours.h264"));
    Stream.open(QIODevice::WriteOnly);
    for (const QByteArray &U : Units)
        Stream.write(U);
    Stream.close();

    // Our decoder against ffmpeg's decode of the same stream.
    {
        TH264Decoder Dec(W, H);
        QByteArray Out(qsizetype(W) * H * 4, '\0');
        const double C0 = SelfCpuMs(), T0 = NowMs();
        int Got = 0;
        for (const QByteArray &U : Units)
            Got += Dec.Decode(U, reinterpret_cast<uint8_t *>(Out.data()), W * 4);
        const double WallMs = NowMs() - T0, CpuMs = SelfCpuMs() - C0;
        double DWallMs = 0;
        const double DCpuMs = ChildCpuMs(
            {"ffmpeg", "-v", "error", "-i", Dir.filePath("ours.h264"), "-pix_fmt", "bgra", "-f", "null", "-"},
            [](FILE *) {}, &DWallMs);
        Print({{"what", "decode"}, {"frames", Got}, {"msPerFrame", WallMs / Units.size()},
               {"cpuSeconds", CpuMs / 1000}, {"ffmpegCpuSeconds", DCpuMs < 0 ? -1 : DCpuMs / 1000},
               {"ffmpegWallSeconds", DWallMs / 1000}});
    }

    // Both conversions at 1080p, 1 and 8 workers: the median of 20 runs.
    QByteArray Nv12(qsizetype(W) * 1088 * 3 / 2, '\0'), Bgra(qsizetype(W) * H * 4, '\0');
    Pattern(7, Pic);
    for (int Workers : {1, 8}) {
        const double ToNv12 = MedianMs(20, [&] {
            BgraToNV12(reinterpret_cast<const uint8_t *>(Pic.constData()), W * 4, W, H,
                       reinterpret_cast<uint8_t *>(Nv12.data()), W, 1088, Workers);
        });
        const double ToBgra = MedianMs(20, [&] {
            NV12ToBgra(reinterpret_cast<const uint8_t *>(Nv12.constData()),
                       reinterpret_cast<const uint8_t *>(Nv12.constData()) + W * 1088, W, W, H,
                       reinterpret_cast<uint8_t *>(Bgra.data()), W * 4, Workers);
        });
        Print({{"what", "convert"}, {"workers", Workers}, {"bgraToNv12Ms", ToNv12}, {"nv12ToBgraMs", ToBgra}});
    }
    return 0;
}
