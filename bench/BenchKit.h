#pragma once
// What the hand-run benchmarks share: a private home, the clock the stations stamp their events
// with, timing a piece of work and the median and percentiles of times, CPU times of this process
// and of a child fed through its standard input, waiting in the event loop, the single-core
// `openssl speed` figure, a folder for the files, random files, an MBTiles map made by GDAL, and
// the memory figures of /proc.

#include "tests/map/TestTiff.h"
#include "tests/support/NetNamespace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

constexpr qint64 MiB = 1048576;

// HOME and the XDG folders of this process below ARoot, so the user's own settings, keys and
// data are never touched.
inline void UsePrivateHome(const QString &ARoot)
{
    qputenv("HOME", ARoot.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (ARoot + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (ARoot + "/.local/share").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (ARoot + "/run").toLocal8Bit());
    QDir().mkpath(ARoot + "/run");
    QFile::setPermissions(ARoot + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);  // as Qt wants it
}

// Before the QApplication of a bench that paints: Qt's offscreen platform unless
// QT_QPA_PLATFORM names another (xcb on an Xvfb), and the private home below ARoot.
inline void UsePaintingBenchSetup(const QString &ARoot)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    UsePrivateHome(ARoot);
}

// Milliseconds of CLOCK_MONOTONIC, the clock every station stamps its events with.
inline double NowMs()
{
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC, &T);
    return double(T.tv_sec) * 1000.0 + double(T.tv_nsec) / 1e6;
}

// The value below which the share AP (0..1) of ATimes lies; 0 for none.
inline double Percentile(std::vector<double> ATimes, double AP)
{
    if (ATimes.empty())
        return 0;
    std::sort(ATimes.begin(), ATimes.end());
    return ATimes[std::min(ATimes.size() - 1, size_t(AP * double(ATimes.size())))];
}

inline double Median(const std::vector<double> &ATimes)
{
    return Percentile(ATimes, 0.5);
}

// Milliseconds of ARounds runs of AWork, one after the other: the median and the slowest.
struct TRunTimes
{
    double Median = 0;
    double Worst = 0;
};

template <typename TWork>
TRunTimes TimeRuns(int ARounds, TWork AWork)
{
    std::vector<double> Times;
    for (int I = 0; I < ARounds; ++I) {
        QElapsedTimer Clock;
        Clock.start();
        AWork();
        Times.push_back(double(Clock.nsecsElapsed()) / 1e6);
    }
    return {Median(Times), Percentile(Times, 1.0)};
}

template <typename TWork>
double MedianMs(int ARounds, TWork AWork)
{
    return TimeRuns(ARounds, AWork).Median;
}

// Runs the event loop until ADone holds, ATimeoutMs passed or *AStop was set (by a signal),
// asking every 10 ms; the thread sleeps in the event loop meanwhile (a time-limited
// processEvents would never sleep).
inline bool WaitUntil(const std::function<bool()> &ADone, int ATimeoutMs,
                      const volatile sig_atomic_t *AStop = nullptr)
{
    const auto Stopped = [AStop] { return AStop && *AStop; };
    if (ADone())
        return true;
    QEventLoop Loop;
    QElapsedTimer Clock;
    Clock.start();
    QTimer Tick;
    QObject::connect(&Tick, &QTimer::timeout, [&] {
        if (Stopped() || ADone() || Clock.elapsed() >= ATimeoutMs)
            Loop.quit();
    });
    Tick.start(10);
    Loop.exec();
    return !Stopped() && ADone();
}

// CPU milliseconds (user and system) of a resource usage, and of this process so far.
inline double CpuMs(const rusage &AUsage)
{
    return (AUsage.ru_utime.tv_sec + AUsage.ru_stime.tv_sec) * 1000.0 +
           (AUsage.ru_utime.tv_usec + AUsage.ru_stime.tv_usec) / 1000.0;
}

inline double SelfCpuMs()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return CpuMs(U);
}

// Runs AArgs (the program found on PATH) with its standard input fed by AFeed: the child's CPU
// milliseconds, -1 when it could not be started or did not end with 0. AWallMs: its wall time.
inline double ChildCpuMs(const QStringList &AArgs, const std::function<void(FILE *)> &AFeed,
                         double *AWallMs = nullptr)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return -1;
    const double Start = NowMs();
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    std::vector<QByteArray> Keep;
    std::vector<char *> Argv;
    for (const QString &A : AArgs)
        Keep.push_back(A.toLocal8Bit());
    for (QByteArray &K : Keep)
        Argv.push_back(K.data());
    Argv.push_back(nullptr);
    pid_t Pid = 0;
    const int Spawned = posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[0]);
    if (Spawned != 0) {
        close(Pipe[1]);
        return -1;
    }
    FILE *In = fdopen(Pipe[1], "wb");
    AFeed(In);
    fclose(In);
    int ExitStatus = 0;
    rusage U{};
    wait4(Pid, &ExitStatus, 0, &U);
    if (AWallMs)
        *AWallMs = NowMs() - Start;
    if (!WIFEXITED(ExitStatus) || WEXITSTATUS(ExitStatus) != 0)
        return -1;
    return CpuMs(U);
}

inline bool IsNamed(const QJsonObject &AEvent, const char *AName)
{
    return AEvent.value("event").toString() == QLatin1String(AName);
}

// Bytes a second of one core as `openssl speed -evp AAlgorithm` reports it for 1 MiB blocks
// over ASeconds (a line "ALabel  4299161.60k": thousands of bytes a second); 0 when it cannot
// be run or read.
inline double OpenSslSpeed(const QString &AAlgorithm, const QString &ALabel, int ASeconds)
{
    QString Output;
    if (RunTool("openssl",
                {"speed", "-evp", AAlgorithm, "-bytes", "1048576", "-seconds", QString::number(ASeconds)}, &Output)
        != 0)
        return 0;
    const QRegularExpressionMatch M =
        QRegularExpression("^" + QRegularExpression::escape(ALabel) + "\\s+([0-9.]+)k\\s*$",
                           QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption)
            .match(Output);
    return M.hasMatch() ? M.captured(1).toDouble() * 1000.0 : 0;
}

// Free bytes of the file system that holds APath; -1 when unknown.
inline qint64 FreeBytes(const QString &APath)
{
    struct statvfs Fs;
    return statvfs(QFile::encodeName(APath).constData(), &Fs) == 0 ? qint64(Fs.f_bavail) * qint64(Fs.f_frsize) : -1;
}

// Where a run's files go: AChosen when given, else /dev/shm when it has ANeeded bytes free (a
// bench measures the programs' work, and a disk slower than that would measure the disk),
// else the temporary folder.
inline QString ScratchBase(const QString &AChosen, qint64 ANeeded)
{
    if (!AChosen.isEmpty())
        return AChosen;
    return QDir("/dev/shm").exists() && FreeBytes("/dev/shm") >= ANeeded ? QString("/dev/shm") : QDir::tempPath();
}

// ASize random bytes from a generator seeded with ASeed, written in 4 MiB blocks.
inline bool WriteRandomFile(const QString &APath, qint64 ASize, quint32 ASeed)
{
    QFile File(APath);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator Random(ASeed);
    QByteArray Block(int(4 * MiB), '\0');
    for (qint64 Done = 0; Done < ASize;) {
        Random.fillRange(reinterpret_cast<quint32 *>(Block.data()), Block.size() / 4);
        const qint64 N = std::min<qint64>(Block.size(), ASize - Done);
        if (File.write(Block.constData(), N) != N)
            return false;
        Done += N;
    }
    return File.flush();
}

// A value in kB of /proc/<pid>/status ("VmHWM", "VmRSS"); 0 when unreadable.
inline double StatusKB(qint64 APid, const char *AKey)
{
    QFile Status(QString("/proc/%1/status").arg(APid));
    if (!Status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &Line : Status.readAll().split('\n'))
        if (Line.startsWith(QByteArray(AKey) + ':'))
            return Line.mid(int(strlen(AKey)) + 1).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// Starts the peak resident memory of a process again from its current size.
inline void ResetPeak(qint64 APid)
{
    QFile Refs(QString("/proc/%1/clear_refs").arg(APid));
    if (Refs.open(QIODevice::WriteOnly))
        Refs.write("5");
}

// An MBTiles pyramid in AFolder of an ASize x ASize source image of 20 m pixels in EPSG:3857
// about (52.3 N, 4.9 E), made by gdal_translate and gdaladdo down to a 256th; its path, or an
// empty text and AWhy (needs gdal-bin and python3-gdal).
inline QString MakeMapPyramid(const QString &AFolder, int ASize, QString &AWhy)
{
    const QString Src = AFolder + "/src.tif", Mb = AFolder + "/pyramid.mbtiles";
    QString Why;
    if (!MakeGradient(Src, "rgb", ASize, ASize, 3857, 545000 - ASize * 10.0, 6860000 + ASize * 10.0, 20, 20, {}, Why)) {
        AWhy = "cannot make the source: " + Why;
        return {};
    }
    QByteArray Out;
    if (!RunTool("gdal_translate", {"-q", "-of", "MBTILES", "-co", "TILE_FORMAT=PNG", Src, Mb}, Out, Why) ||
        !RunTool("gdaladdo", {"-q", "-r", "average", Mb, "2", "4", "8", "16", "32", "64", "128", "256"}, Out, Why)) {
        AWhy = "GDAL failed: " + Why;
        return {};
    }
    return Mb;
}
