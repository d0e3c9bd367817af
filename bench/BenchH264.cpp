// Remote assistance's H.264 video at 1080p30, by hand: 300 pictures of a moving pattern through
// our encoder beside `ffmpeg -c:v libx264` with the same preset, tune and bit rate on the same
// pictures (fed through its standard input), our decoder beside `ffmpeg`'s decode of the same
// stream, and both colour conversions with 1 and 8 workers. One JSON line per figure.
//   bench_h264 [frames]

#include "assist/QuarnMF.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int W = 1920, H = 1080, Fps = 30, Kbps = 7465;

double Now()
{
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC, &T);
    return T.tv_sec + T.tv_nsec / 1e9;
}

double CpuSelf()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return U.ru_utime.tv_sec + U.ru_stime.tv_sec + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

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

// Runs AArgs with AFeed writing its standard input; the child's CPU seconds and wall seconds.
void RunChild(const QStringList &AArgs, const std::function<void(FILE *)> &AFeed, double &ACpu, double &AWall)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return;
    const double Start = Now();
    const pid_t Pid = fork();
    if (Pid == 0) {
        dup2(Pipe[0], 0);
        close(Pipe[0]);
        close(Pipe[1]);
        std::vector<QByteArray> Keep;
        std::vector<char *> Argv;
        for (const QString &A : AArgs)
            Keep.push_back(A.toLocal8Bit());
        for (auto &K : Keep)
            Argv.push_back(K.data());
        Argv.push_back(nullptr);
        execvp(Argv[0], Argv.data());
        _exit(127);
    }
    close(Pipe[0]);
    FILE *In = fdopen(Pipe[1], "wb");
    AFeed(In);
    fclose(In);
    int Status = 0;
    rusage U{};
    wait4(Pid, &Status, 0, &U);
    AWall = Now() - Start;
    ACpu = U.ru_utime.tv_sec + U.ru_stime.tv_sec + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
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
        double EncWall = 0, EncCpu = 0;
        qint64 Bytes = 0;
        for (int N = 0; N < Frames; ++N) {
            Pattern(N, Pic, Screen);
            const double C0 = CpuSelf(), T0 = Now();
            Out << Enc.Encode(reinterpret_cast<const uint8_t *>(Pic.constData()), W * 4, false);
            EncWall += Now() - T0;
            EncCpu += CpuSelf() - C0;
            Bytes += Out.last().size();
        }
        if (!Screen)
            Units = Out;
        const char *Scene = Screen ? "desktop" : "moving";
        Print({{"what", "encode"}, {"scene", Scene}, {"encoder", Enc.EncoderName()}, {"frames", Frames},
               {"msPerFrame", EncWall * 1000 / Frames}, {"cpuSeconds", EncCpu},
               {"coresAt30fps", EncCpu / Frames * Fps}, {"kbps", double(Bytes) * 8 / 1000 / Frames * Fps}});
        double FfCpu = 0, FfWall = 0;
        RunChild({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30",
                  "-i", "-", "-c:v", "libx264", "-preset", TEncoderCore::SoftwarePreset, "-tune",
                  "zerolatency", "-b:v", "7465k", "-y", Dir.filePath("ffmpeg.h264")},
                 [&](FILE *AIn) {
                     for (int N = 0; N < Frames; ++N) {
                         Pattern(N, Pic, Screen);
                         fwrite(Pic.constData(), 1, size_t(Pic.size()), AIn);
                     }
                 },
                 FfCpu, FfWall);
        Print({{"what", "encode-ffmpeg"}, {"scene", Scene}, {"preset", TEncoderCore::SoftwarePreset},
               {"cpuSeconds", FfCpu}, {"coresAt30fps", FfCpu / Frames * Fps},
               {"ourOverhead", EncCpu / std::max(1e-9, FfCpu)}});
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
        const double C0 = CpuSelf(), T0 = Now();
        int Got = 0;
        for (const QByteArray &U : Units)
            Got += Dec.Decode(U, reinterpret_cast<uint8_t *>(Out.data()), W * 4);
        const double Wall = Now() - T0, Cpu = CpuSelf() - C0;
        double DCpu = 0, DWall = 0;
        RunChild({"ffmpeg", "-v", "error", "-i", Dir.filePath("ours.h264"), "-pix_fmt", "bgra", "-f", "null", "-"},
                 [](FILE *) {}, DCpu, DWall);
        Print({{"what", "decode"}, {"frames", Got}, {"msPerFrame", Wall * 1000 / Units.size()},
               {"cpuSeconds", Cpu}, {"ffmpegCpuSeconds", DCpu}, {"ffmpegWallSeconds", DWall}});
    }

    // Both conversions at 1080p, 1 and 8 workers: the median of 20 runs.
    QByteArray Nv12(qsizetype(W) * 1088 * 3 / 2, '\0'), Bgra(qsizetype(W) * H * 4, '\0');
    Pattern(7, Pic);
    for (int Workers : {1, 8}) {
        auto Median = [](const std::function<void()> &AFn) {
            std::vector<double> Ms;
            for (int I = 0; I < 20; ++I) {
                const double T0 = Now();
                AFn();
                Ms.push_back((Now() - T0) * 1000);
            }
            std::sort(Ms.begin(), Ms.end());
            return Ms[Ms.size() / 2];
        };
        const double ToNv12 = Median([&] {
            BgraToNV12(reinterpret_cast<const uint8_t *>(Pic.constData()), W * 4, W, H,
                       reinterpret_cast<uint8_t *>(Nv12.data()), W, 1088, Workers);
        });
        const double ToBgra = Median([&] {
            NV12ToBgra(reinterpret_cast<const uint8_t *>(Nv12.constData()),
                       reinterpret_cast<const uint8_t *>(Nv12.constData()) + W * 1088, W, W, H,
                       reinterpret_cast<uint8_t *>(Bgra.data()), W * 4, Workers);
        });
        Print({{"what", "convert"}, {"workers", Workers}, {"bgraToNv12Ms", ToNv12}, {"nv12ToBgraMs", ToBgra}});
    }
    return 0;
}
