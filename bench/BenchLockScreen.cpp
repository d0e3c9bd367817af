// The lock screen while locked: the CPU share of this process (user + system time over wall
// time) with the overlay animating over a window of each size, beside the same window idle
// (no overlay). Offscreen by default; run under Xvfb (QT_QPA_PLATFORM=xcb, DISPLAY set) to
// count the transfer of the painted pixels to the X server too.

#include "app/ULockOverlay.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <sys/resource.h>

namespace {

double ProcessCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec)
           + double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// The CPU share (per cent of one core) while the event loop runs for ASeconds.
double CpuShare(double ASeconds)
{
    QEventLoop Loop;
    QTimer::singleShot(int(ASeconds * 1000), &Loop, &QEventLoop::quit);
    QElapsedTimer Wall;
    const double Start = ProcessCpuSeconds();
    Wall.start();
    Loop.exec();
    return 100.0 * (ProcessCpuSeconds() - Start) / (double(Wall.nsecsElapsed()) / 1e9);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    Parser.addOption({"seconds", "Seconds measured per case.", "s", "10"});
    Parser.addOption({"sizes", "Window sizes, comma-separated WxH.", "list", "1024x768,1920x1080"});
    Parser.process(App);
    const double Seconds = std::max(1.0, Parser.value("seconds").toDouble());

    std::printf("platform %s, %.0f s a case\n", qPrintable(QApplication::platformName()), Seconds);
    std::printf("%-10s %12s %12s\n", "window", "idle %core", "locked %core");
    for (const QString &Size : Parser.value("sizes").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int W = Size.section(QLatin1Char('x'), 0, 0).toInt(), H = Size.section(QLatin1Char('x'), 1, 1).toInt();
        if (W <= 0 || H <= 0)
            continue;
        QWidget Form;
        Form.resize(W, H);
        Form.show();
        CpuShare(1.0);  // settle: first paint, fonts
        const double Idle = CpuShare(Seconds);
        auto *Overlay = new TLockOverlay(&Form, lmPin, QString(), QStringLiteral("Alpha"));
        CpuShare(1.0);
        const double Locked = CpuShare(Seconds);
        delete Overlay;
        std::printf("%-10s %12.1f %12.1f\n", qPrintable(Size), Idle, Locked);
    }
    return 0;
}
