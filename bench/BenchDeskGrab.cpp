// Grabbing a 1920 x 1080 screen: the shared-memory grab, XGetImage and the whole capture step
// (what changed, compared with the kept picture, pointer drawn in) beside `ffmpeg -f x11grab` on
// the same Xvfb in the same run, on a still screen and on a moving one (a small X client of this
// program's own drawing a box that moves, every millisecond). CPU per frame of this process and
// of the X server, three runs each; ffmpeg's start-up is taken out by the difference of a long
// and a short run. The capture step's target: at most 1.5 times x11grab's CPU per frame.
// Usage: build/bench/bench_desk_grab [frames]

#include "media/URemoteDesk.h"
#include "bench/BenchKit.h"
#include "platform/x11desk.h"
#include "tests/support/XvfbServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>  // after Qt

namespace {

constexpr double KTarget = 1.5;
constexpr int KBoxW = 320, KBoxH = 240;

// The moving screen: a box in a new colour every millisecond, a few pixels further each time,
// bouncing off the edges, until the bench ends it (or goes away).
int RunMover(const char *ADisplay)
{
    Display *D = XOpenDisplay(ADisplay);
    if (!D)
        return 1;
    const Window Root = DefaultRootWindow(D);
    GC Gc = XCreateGC(D, Root, 0, nullptr);
    const int W = DisplayWidth(D, 0), H = DisplayHeight(D, 0);
    int X = 0, Y = 0, DX = 7, DY = 5;
    const pid_t Parent = getppid();
    for (unsigned long Colour = 0x203040; getppid() == Parent; Colour += 0x010307) {
        XSetForeground(D, Gc, Colour & 0xFFFFFF);
        XFillRectangle(D, Root, Gc, X, Y, KBoxW, KBoxH);
        XSync(D, False);
        if (X + DX < 0 || X + DX + KBoxW > W)
            DX = -DX;
        if (Y + DY < 0 || Y + DY + KBoxH > H)
            DY = -DY;
        X += DX;
        Y += DY;
        usleep(1000);
    }
    XCloseDisplay(D);
    return 0;
}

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
    int Exit = 0;
    rusage U{};
    wait4(Pid, &Exit, 0, &U);
    if (!WIFEXITED(Exit) || WEXITSTATUS(Exit) != 0)
        return {};
    return {CpuMs(U), ProcessCpuMs(AServer) - X0};
}

TFigure Ffmpeg(const QString &ADisplay, qint64 AServer, int AFrames)
{
    const TFigure Long = FfmpegRun(ADisplay, AServer, AFrames);
    const TFigure Short = FfmpegRun(ADisplay, AServer, AFrames / 10);
    const int Diff = AFrames - AFrames / 10;
    return {(Long.Self - Short.Self) / Diff, (Long.Server - Short.Server) / Diff};
}

void PrintRow(const char *AName, const TFigure &AF, const TFigure &AFf, const char *ANote = "")
{
    printf("  %-22s %6.2f + %6.2f = %6.2f", AName, AF.Self, AF.Server, AF.Total());
    if (AFf.Total() > 0)
        printf("   %5.2fx x11grab", AF.Total() / AFf.Total());
    printf("%s\n", ANote);
}

void PrintVerdict(const char *ACase, const TFigure &ACap, const TFigure &AFf)
{
    if (AFf.Total() <= 0) {
        printf("  %s: ffmpeg did not run, no ratio\n", ACase);
        return;
    }
    const double Ratio = ACap.Total() / AFf.Total();
    printf("  %s: capture step %.2fx x11grab, target <= %.1fx: %s\n", ACase, Ratio, KTarget,
           Ratio <= KTarget ? "met" : "missed");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--mover") == 0)
        return RunMover(argv[2]);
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
    const QByteArray Disp = Server.Display().toLocal8Bit();
    bool Changed = false;
    Capture->Capture(Screen, Changed);  // the first picture is whole; the runs measure the steady state

    printf("1920 x 1080, %d frames a run; CPU ms per frame (this process + X server = total)\n", Frames);
    printf("moving: a %d x %d box drawn anew every millisecond; the capture step waits 2 ms between\n"
           "frames, so that each sees the box moved (the server's drawing in that time counts too)\n",
           KBoxW, KBoxH);
    for (int Run = 1; Run <= 3; ++Run) {
        printf("run %d, still screen\n", Run);
        const TFigure Shm = Measure(XPid, Frames, [&] { Fast->Next(); });
        const TFigure Get = Measure(XPid, Frames, [&] { Desk->GrabSlow(Screen, Buf.data()); });
        Capture->Capture(Screen, Changed);  // what the moving box drew last, outside the figures
        int ChangedFrames = 0;
        const TFigure Cap = Measure(XPid, Frames, [&] {
            Capture->Capture(Screen, Changed);
            ChangedFrames += Changed;
        });
        const TFigure Ff = Ffmpeg(Server.Display(), XPid, Frames);
        const QByteArray Note = QString("   (%1, %2 of %3 frames changed)")
                                    .arg(Capture->Source()).arg(ChangedFrames).arg(Frames).toLocal8Bit();
        PrintRow("XShm grab", Shm, Ff);
        PrintRow("XGetImage", Get, Ff);
        PrintRow("capture step", Cap, Ff, Note.constData());
        PrintRow("ffmpeg -f x11grab", Ff, Ff);
        PrintVerdict("still", Cap, Ff);

        printf("run %d, moving screen\n", Run);
        const char *MoverArgv[] = {argv[0], "--mover", Disp.constData(), nullptr};
        pid_t Mover = 0;
        if (posix_spawn(&Mover, "/proc/self/exe", nullptr, nullptr, const_cast<char **>(MoverArgv), environ) != 0) {
            printf("  the moving box could not be started\n");
            continue;
        }
        QThread::msleep(200);
        ChangedFrames = 0;
        const TFigure Moving = Measure(XPid, Frames, [&] {
            usleep(2000);
            Capture->Capture(Screen, Changed);
            ChangedFrames += Changed;
        });
        const TFigure FfMoving = Ffmpeg(Server.Display(), XPid, Frames);
        kill(Mover, SIGTERM);
        waitpid(Mover, nullptr, 0);
        const QByteArray MovingNote =
            QString("   (%1 of %2 frames changed)").arg(ChangedFrames).arg(Frames).toLocal8Bit();
        PrintRow("capture step", Moving, FfMoving, MovingNote.constData());
        PrintRow("ffmpeg -f x11grab", FfMoving, FfMoving);
        PrintVerdict("moving", Moving, FfMoving);
    }
    Fast.reset();  // every connection closed before the server goes
    Desk.reset();
    Capture.reset();
    Server.Stop();
    return 0;
}
