// Grabbing a 1920 x 1080 screen: the shared-memory grab, XGetImage and the whole capture step
// (compare with the kept picture, pointer drawn in) beside `ffmpeg -f x11grab` on the same Xvfb
// in the same run. CPU per frame of this process and of the X server, three runs each; ffmpeg's
// start-up is taken out by the difference of a long and a short run.
// Usage: build/bench/bench_desk_grab [frames]

#include "assist/URemoteDesk.h"
#include "bench/BenchKit.h"
#include "platform/x11desk.h"
#include "tests/support/XvfbServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// User and system time of a process from /proc/<pid>/stat, in milliseconds.
double ProcessCpuMs(qint64 APid)
{
    QFile F(QString("/proc/%1/stat").arg(APid));
    if (!F.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray Line = F.readAll();
    const QList<QByteArray> Fields = Line.mid(Line.lastIndexOf(')') + 2).split(' ');
    const double Ticks = Fields.value(11).toDouble() + Fields.value(12).toDouble();
    return Ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct TFigure {
    double Self = 0, Server = 0;
    double Total() const { return Self + Server; }
};

TFigure Measure(qint64 AServer, int AFrames, const std::function<void()> &AStep)
{
    const double S0 = SelfCpuMs(), X0 = ProcessCpuMs(AServer);
    for (int I = 0; I < AFrames; ++I)
        AStep();
    return {(SelfCpuMs() - S0) / AFrames, (ProcessCpuMs(AServer) - X0) / AFrames};
}

// ffmpeg's CPU (from wait4) and the server's for AFrames frames of x11grab.
TFigure FfmpegRun(const QString &ADisplay, qint64 AServer, int AFrames)
{
    const QByteArray Frames = QByteArray::number(AFrames), Disp = ADisplay.toLocal8Bit();
    const char *Argv[] = {"ffmpeg", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-video_size",
                          "1920x1080", "-framerate", "1000", "-i", Disp.constData(), "-frames:v",
                          Frames.constData(), "-f", "null", "-", nullptr};
    const double X0 = ProcessCpuMs(AServer);
    pid_t Pid = 0;
    if (posix_spawnp(&Pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(Argv), environ) != 0)
        return {};
    int Status = 0;
    rusage U{};
    wait4(Pid, &Status, 0, &U);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        return {};
    return {CpuMs(U), ProcessCpuMs(AServer) - X0};
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const int Frames = argc > 1 ? std::max(20, atoi(argv[1])) : 300;
    TXvfbServer Server;
    QString Why;
    if (!Server.Start("1920x1080x24", Why)) {
        fprintf(stderr, "%s\n", qPrintable(Why));
        return 1;
    }
    const qint64 XPid = Server.Pid();
    // Something to grab: noise over the whole screen.
    QProcess Paint;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("DISPLAY", Server.Display());
    Paint.setProcessEnvironment(Env);
    Paint.start("sh", {"-c", "convert -size 1920x1080 xc: +noise Random /tmp/bench-desk-$$.png && "
                             "display -window root /tmp/bench-desk-$$.png; rm -f /tmp/bench-desk-$$.png"});
    Paint.waitForFinished(60000);

    auto Desk = OpenX11Desk(Server.Display(), Why);
    if (!Desk) {
        fprintf(stderr, "%s\n", qPrintable(Why));
        return 1;
    }
    const TDeskRect Screen{0, 0, 1920, 1080};
    std::unique_ptr<TDeskFastGrab> Fast = Desk->OpenFastGrab(Screen);
    std::vector<uint8_t> Buf(size_t(1920) * 1080 * 4);
    auto Capture = std::make_unique<TDeskCapture>(OpenX11Desk(Server.Display(), Why));
    qputenv("DISPLAY", Server.Display().toLocal8Bit());

    printf("1920 x 1080, %d frames a run; CPU ms per frame (this process + X server = total)\n", Frames);
    for (int Run = 1; Run <= 3; ++Run) {
        const TFigure Shm = Measure(XPid, Frames, [&] { Fast->Next(); });
        const TFigure Get = Measure(XPid, Frames, [&] { Desk->GrabSlow(Screen, Buf.data()); });
        bool Changed = false;
        const TFigure Cap = Measure(XPid, Frames, [&] { Capture->Capture(Screen, Changed); });
        const TFigure Long = FfmpegRun(Server.Display(), XPid, Frames);
        const TFigure Short = FfmpegRun(Server.Display(), XPid, Frames / 10);
        const int Diff = Frames - Frames / 10;
        const TFigure Ff{(Long.Self - Short.Self) / Diff, (Long.Server - Short.Server) / Diff};
        printf("run %d\n", Run);
        printf("  XShm grab          %6.2f + %6.2f = %6.2f\n", Shm.Self, Shm.Server, Shm.Total());
        printf("  XGetImage          %6.2f + %6.2f = %6.2f\n", Get.Self, Get.Server, Get.Total());
        printf("  Capture (XShm)     %6.2f + %6.2f = %6.2f  (%s)\n", Cap.Self, Cap.Server, Cap.Total(),
               qPrintable(Capture->Source()));
        printf("  ffmpeg -f x11grab  %6.2f + %6.2f = %6.2f\n", Ff.Self, Ff.Server, Ff.Total());
        if (Ff.Total() > 0)
            printf("  ratio to ffmpeg: XShm %.2f, XGetImage %.2f, Capture %.2f\n", Shm.Total() / Ff.Total(),
                   Get.Total() / Ff.Total(), Cap.Total() / Ff.Total());
    }
    Fast.reset();  // every connection closed before the server goes
    Desk.reset();
    Capture.reset();
    Server.Stop();
    return 0;
}
