// Swarm downloads, run by hand: the same random file fetched by one computer from one holder and
// from four, by Kelvor (kelvor-station processes: share-publish, share-download) and by aria2c as
// a BitTorrent peer (a torrent made with mktorrent at 64 KiB pieces, opentracker as the
// tracker), unshaped and with a tc rate limit on every holder's link.
//
// Every peer is a lab host of its own on one bridge, inside this program's private network
// namespace: host 0 fetches, hosts 1 to 4 hold the file, host 5 runs the tracker. Kelvor's
// holders: host 1 publishes the file; hosts 2 to 4 download it first (not timed) and pass it on
// as finished downloads. aria2c's holders are seeders with the complete file. The fetcher is
// started afresh for each case (a new station, a new aria2c) and timed from the download
// command to the station's downloadDone event, or from aria2c's start to its exit.
//
// Printed per case (size, holders, shaped or not) and program: seconds, MB/s, the CPU seconds
// and the peak resident memory (VmHWM) of the fetching process, and for Kelvor the most sources
// it used at once; then Kelvor / aria2c per case, four holders / one holder per program, and
// Kelvor's rate / the smaller single-core rate of `openssl speed -evp aes-256-gcm` and
// `-evp sha256`, measured at the start of the same run; each ratio with its target, met or
// missed; and the fetcher's CPU seconds per GiB against its crypto bound from the same openssl figures
// (SHA-256 twice, piece check and whole-file check, plus AES-256-GCM once), met or missed against 2.0 s,
// and against that bound plus the kernel's copies of the same bytes (receiving them from a lab
// connection, writing them into the page cache of the run's folder), measured in the same run.
//
//   bench_swarm [--quick] [--sizes-mb 64,1024] [--rate-mbit 100] [--programs kelvor,aria2c]
//               [--shaping both|off|only] [--folder DIR]
//
// --quick measures the 64 MiB file only. The files and the peers' folders go to /dev/shm when it
// has room (the measurement is of the programs, not of the disk), else to the temporary folder,
// or to --folder. Before every timed fetch the run writes and deletes a scratch file of the
// file's size there, so that no fetch is the first to use memory the machine has not handed out
// yet (costly in a virtual machine). The shaped cases are skipped, with the reason, when tc cannot add a qdisc here.
// opentracker drops its privileges to "nobody" after a chroot into its own folder, so the run
// needs root (as the lab does, or user namespaces: then the tracker may refuse to start).
// Outside a private namespace the program re-runs itself under `unshare --net`; it never starts
// a peer on the machine's own networks. SIGINT and SIGTERM end it with everything cleaned up.

#include "bench/BenchKit.h"
#include "tests/support/NetLab.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StationProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FetcherHost = 0;
constexpr int FirstHolderHost = 1;
constexpr int TrackerHost = 5;
constexpr int HostCount = 6;
constexpr int TrackerPort = 6969;
constexpr int AriaPort = 6881;
constexpr qint64 GiB = 1024 * MiB;

volatile sig_atomic_t GStop = 0;
int GSignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    GStop = 1;
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Ignored = write(GSignalPipe[1], &Byte, 1);
}

QString Guid(int N)
{
    return QString("{BE4C5A12-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

// CPU seconds of the children this process has waited for.
double ChildrenCpuSeconds()
{
    rusage U{};
    getrusage(RUSAGE_CHILDREN, &U);
    return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

// Writes ASize bytes into a scratch file in AFolder and deletes it again, just before a timed
// fetch: the fetch then writes into memory this run has used already. In a virtual machine the
// first write to a page the guest has never used can cost more than the copy itself (seen here:
// 300 MB/s into fresh tmpfs pages against 3-4 GB/s into pages used before), and the fetch,
// whichever program makes it, should not pay for that.
void WarmMemory(const QString &AFolder, qint64 ASize)
{
    const QString Path = AFolder + "/warm.scratch";
    const QByteArray Path8 = QFile::encodeName(Path);
    const int Fd = ::open(Path8.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Fd < 0)
        return;
    const QByteArray Block(int(MiB), '\x5a');
    for (qint64 Done = 0; Done < ASize && !GStop;) {
        const ssize_t N = ::write(Fd, Block.constData(), size_t(std::min<qint64>(Block.size(), ASize - Done)));
        if (N <= 0)
            break;
        Done += N;
    }
    ::close(Fd);
    ::unlink(Path8.constData());
}

double ThreadCpuSeconds()
{
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

// The kernel's part of a fetch that no program avoids: the CPU seconds per GiB of copying
// received bytes out of a socket and of writing plain bytes into the page cache, each measured
// on the path the fetch takes (a lab connection from a holder's host, the folder the fetch
// writes to). Zero where a step fails.
double PageCacheWritePerGiB(const QString &AFolder)
{
    const QByteArray Path8 = QFile::encodeName(AFolder + "/floor.scratch");
    const int Fd = ::open(Path8.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Fd < 0)
        return 0;
    // The fetcher writes runs of up to 32 pieces of 64 KiB at once.
    const QByteArray Block(int(2 * MiB), '\x5a');
    const double Start = ThreadCpuSeconds();
    qint64 Done = 0;
    while (Done < GiB && !GStop) {
        const ssize_t N = ::pwrite(Fd, Block.constData(), size_t(Block.size()), off_t(Done));
        if (N <= 0)
            break;
        Done += N;
    }
    const double Seconds = ThreadCpuSeconds() - Start;
    ::close(Fd);
    ::unlink(Path8.constData());
    return Done == GiB ? Seconds : 0;
}

double SocketReceivePerGiB(const TNetLab &ALab)
{
    const int Listener = ALab.SocketInHost(FetcherHost, SOCK_STREAM);
    const int Sender = ALab.SocketInHost(FirstHolderHost, SOCK_STREAM);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    inet_pton(AF_INET, ALab.HostAddress(FetcherHost).toLatin1().constData(), &Addr.sin_addr);
    socklen_t Length = sizeof Addr;
    int Receiver = -1;
    double Seconds = 0;
    if (Listener >= 0 && Sender >= 0 && ::bind(Listener, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) == 0
        && ::listen(Listener, 1) == 0 && ::getsockname(Listener, reinterpret_cast<sockaddr *>(&Addr), &Length) == 0
        && ::connect(Sender, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) == 0
        && (Receiver = ::accept(Listener, nullptr, nullptr)) >= 0) {
        std::thread Feed([Sender] {
            const QByteArray Block(int(MiB), '\x5a');
            for (qint64 Sent = 0; Sent < GiB && !GStop;) {
                const ssize_t N = ::send(Sender, Block.constData(), size_t(Block.size()), MSG_NOSIGNAL);
                if (N <= 0)
                    break;
                Sent += N;
            }
            ::shutdown(Sender, SHUT_WR);
        });
        // Read as the fetcher reads a piece: 64 KiB at a time.
        QByteArray Buffer(int(64 * 1024), Qt::Uninitialized);
        const double Start = ThreadCpuSeconds();
        qint64 Got = 0;
        for (;;) {
            const ssize_t N = ::recv(Receiver, Buffer.data(), size_t(Buffer.size()), 0);
            if (N <= 0)
                break;
            Got += N;
        }
        Seconds = Got == GiB ? ThreadCpuSeconds() - Start : 0;
        Feed.join();
    }
    for (const int Fd : {Listener, Sender, Receiver})
        if (Fd >= 0)
            ::close(Fd);
    return Seconds;
}

// One plain HTTP GET from lab host AHost; the body, or an empty text on failure.
QByteArray HttpGet(const TNetLab &ALab, int AHost, const QString &AIP, int APort, const QString &APath)
{
    const int Fd = ALab.SocketInHost(AHost, SOCK_STREAM);
    if (Fd < 0)
        return {};
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(quint16(APort));
    inet_pton(AF_INET, AIP.toLatin1().constData(), &Addr.sin_addr);
    timeval Timeout{2, 0};
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
    setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof Timeout);
    QByteArray Reply;
    if (::connect(Fd, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) == 0) {
        const QByteArray Request = "GET " + APath.toLatin1() + " HTTP/1.0\r\nHost: " + AIP.toLatin1() + "\r\n\r\n";
        if (send(Fd, Request.constData(), size_t(Request.size()), MSG_NOSIGNAL) == Request.size()) {
            char Buffer[4096];
            for (ssize_t N; (N = recv(Fd, Buffer, sizeof Buffer, 0)) > 0;)
                Reply.append(Buffer, int(N));
        }
    }
    close(Fd);
    const int Body = Reply.indexOf("\r\n\r\n");
    return Body < 0 ? QByteArray() : Reply.mid(Body + 4);
}

// A program of our own running in a lab host (a tracker, a seeder, a leecher), ended when this
// object goes.
class THostProcess
{
public:
    bool Start(const TNetLab &ALab, int AHost, const QString &AProgram, const QStringList &AArgs,
               const QString &AWorkDir, const QString &ALogPath)
    {
        QStringList Args = ALab.EnterHost(AHost);
        const QString Enter = Args.takeFirst();
        FProcess.setProgram(Enter);
        FProcess.setArguments(Args << AProgram << AArgs);
        FProcess.setWorkingDirectory(AWorkDir);
        FProcess.setStandardInputFile(QProcess::nullDevice());
        FProcess.setStandardOutputFile(ALogPath);
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FLog = ALogPath;
        QObject::connect(&FProcess, &QProcess::finished, [this] { FEndedAt = NowMs(); });
        FProcess.start();
        return FProcess.waitForStarted(5000);
    }
    ~THostProcess() { Stop(); }
    void Stop()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    bool Running() const { return FProcess.state() != QProcess::NotRunning; }
    qint64 Pid() const { return FProcess.processId(); }
    bool EndedWell() const { return FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0; }
    double EndedAt() const { return FEndedAt; }
    // The last lines of its output, for a failure report.
    QString Tail(int ALines = 4) const
    {
        QFile F(FLog);
        if (!F.open(QIODevice::ReadOnly))
            return {};
        QStringList Lines = QString::fromUtf8(F.readAll()).split('\n', Qt::SkipEmptyParts);
        return Lines.mid(std::max<qsizetype>(0, Lines.size() - ALines)).join(" | ");
    }

private:
    QProcess FProcess;
    QString FLog;
    double FEndedAt = 0;
};

// ---------------------------------------------------------------------------------------------
// Results

struct TCase
{
    qint64 Size = 0;
    int Holders = 1;
    bool Shaped = false;
};

struct TResult
{
    TCase Case;
    QString Program;
    bool Ok = false;
    QString Why;
    double Seconds = 0;
    double CpuSeconds = 0;
    double PeakMB = 0;
    double BaseMB = -1;  // Kelvor: the station's resident memory as the download starts
    int Sources = -1;  // Kelvor: the most sources used at once
    double Rate() const { return Ok && Seconds > 0 ? double(Case.Size) / Seconds : 0; }
};

QString CaseText(const TCase &ACase, int ARateMbit)
{
    return QString("%1 MiB, %2 holder%3, %4")
        .arg(ACase.Size / MiB)
        .arg(ACase.Holders)
        .arg(ACase.Holders == 1 ? "" : "s")
        .arg(ACase.Shaped ? QString("%1 Mbit/s each").arg(ARateMbit) : QString("unshaped"));
}

// ---------------------------------------------------------------------------------------------
// The lab: links shaped or not

class TShaper
{
public:
    explicit TShaper(const TNetLab &ALab, int ARateMbit) : FLab(ALab), FRateMbit(ARateMbit) {}
    ~TShaper() { Set(false); }

    // Whether a tbf qdisc can be put on a holder's link here; the reason when not.
    bool Probe(QString &AWhy)
    {
        QString Output;
        if (FLab.RunInHost(FirstHolderHost, "tc", Args(), &Output) != 0) {
            AWhy = Output.trimmed().isEmpty() ? QString("tc failed") : Output.trimmed();
            return false;
        }
        FLab.RunInHost(FirstHolderHost, "tc", {"qdisc", "del", "dev", "eth0", "root"});
        return true;
    }
    // The rate limit on every holder's outgoing link (eth0 inside hosts 1 to 4), or none.
    bool Set(bool AOn)
    {
        if (AOn == FOn)
            return true;
        bool Ok = true;
        for (int H = FirstHolderHost; H < FirstHolderHost + 4; ++H) {
            if (AOn)
                Ok = FLab.RunInHost(H, "tc", Args()) == 0 && Ok;
            else
                FLab.RunInHost(H, "tc", {"qdisc", "del", "dev", "eth0", "root"});
        }
        FOn = AOn;
        return Ok;
    }

private:
    QStringList Args() const
    {
        return {"qdisc", "replace", "dev",     "eth0", "root",    "tbf",  "rate", QString("%1mbit").arg(FRateMbit),
                "burst", "256kb",   "latency", "50ms"};
    }
    const TNetLab &FLab;
    int FRateMbit;
    bool FOn = false;
};

// ---------------------------------------------------------------------------------------------
// aria2c

class TAriaBench
{
public:
    TAriaBench(const TNetLab &ALab, const QString &AWork) : FLab(ALab), FWork(AWork) {}

    // The torrent of ASource (64 KiB pieces), its info hash on the tracker's whitelist, the
    // tracker started, and a seeder folder per holder with the file linked into it.
    bool Prepare(const QString &ASource, QString &AWhy)
    {
        const QString TrackerIP = FLab.HostAddress(TrackerHost);
        FTorrent = FWork + "/swarm.torrent";
        FFileName = QFileInfo(ASource).fileName();
        QFile::remove(FTorrent);
        QString Output;
        if (RunTool("mktorrent", {"-l", "16", "-a", QString("http://%1:%2/announce").arg(TrackerIP).arg(TrackerPort),
                                  "-o", FTorrent, ASource},
                    &Output)
            != 0) {
            AWhy = "mktorrent: " + Output.trimmed().right(200);
            return false;
        }
        if (RunTool("aria2c", {"-S", FTorrent}, &Output) != 0) {
            AWhy = "aria2c -S: " + Output.trimmed().right(200);
            return false;
        }
        const QRegularExpressionMatch Hash =
            QRegularExpression("^Info Hash: ([0-9a-f]{40})\\s*$", QRegularExpression::MultilineOption).match(Output);
        if (!Hash.hasMatch()) {
            AWhy = "no info hash in aria2c -S";
            return false;
        }
        // opentracker chroots into its folder and then runs as "nobody": a folder of its own
        // that "nobody" may enter, holding the whitelist it reads after the chroot.
        const QString TrackerDir = FWork + "/tracker";
        QDir().mkpath(TrackerDir);
        QFile::setPermissions(TrackerDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QFile List(TrackerDir + "/whitelist");
        if (!List.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || List.write(Hash.captured(1).toLatin1() + '\n') < 0) {
            AWhy = "cannot write the tracker's whitelist";
            return false;
        }
        List.close();
        QFile::setPermissions(List.fileName(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        FTracker = std::make_unique<THostProcess>();
        if (!FTracker->Start(FLab, TrackerHost, "opentracker",
                             {"-i", TrackerIP, "-p", QString::number(TrackerPort), "-P", QString::number(TrackerPort),
                              "-A", FLab.HostAddress(FetcherHost), "-d", TrackerDir, "-w", "/whitelist"},
                             FWork, FWork + "/tracker.log")
            || !WaitUntil([this] { return Seeds() >= 0 || !FTracker->Running(); }, 10000, &GStop) || Seeds() < 0) {
            AWhy = "opentracker did not answer: " + FTracker->Tail();
            return false;
        }
        for (int I = 0; I < 4; ++I) {
            const QString Dir = FWork + QString("/seed%1").arg(I + 1);
            QDir().mkpath(Dir);
            const QString Linked = Dir + "/" + QFileInfo(ASource).fileName();
            QFile::remove(Linked);
            if (::link(QFile::encodeName(ASource).constData(), QFile::encodeName(Linked).constData()) != 0
                && !QFile::copy(ASource, Linked)) {
                AWhy = "cannot place the file for seeder " + QString::number(I + 1);
                return false;
            }
        }
        return true;
    }

    // Seeders running in holder hosts 1 .. AHolders (the others stopped), all announced.
    bool Seed(int AHolders, QString &AWhy)
    {
        while (int(FSeeders.size()) > AHolders)
            FSeeders.pop_back();
        while (int(FSeeders.size()) < AHolders) {
            const int N = int(FSeeders.size()) + 1;
            auto Seeder = std::make_unique<THostProcess>();
            if (!Seeder->Start(FLab, FirstHolderHost + N - 1, "aria2c",
                               CommonArgs() << "--seed-ratio=0.0" << "-V"
                                            << "--dir=" + FWork + QString("/seed%1").arg(N) << FTorrent,
                               FWork, FWork + QString("/seeder%1.log").arg(N))) {
                AWhy = "seeder did not start";
                return false;
            }
            FSeeders.push_back(std::move(Seeder));
        }
        // The tracker counts a seeder once it announced itself complete (after checking its file).
        QElapsedTimer Asked;  // the tracker is asked five times a second
        Asked.start();
        int Listed = Seeds();
        const bool AllListed = WaitUntil(
            [&] {
                if (Listed != AHolders && Asked.elapsed() >= 200) {
                    Asked.restart();
                    Listed = Seeds();
                }
                return Listed == AHolders;
            },
            600000, &GStop);
        if (!AllListed) {
            AWhy = QString("the tracker lists %1 seeders, not %2; %3")
                       .arg(Seeds())
                       .arg(AHolders)
                       .arg(FSeeders.back()->Tail());
            return false;
        }
        return true;
    }

    // One timed leecher in the fetcher's host: from its start to its exit with the file complete.
    TResult Fetch(const TCase &ACase, int ACaseNo)
    {
        TResult R;
        R.Case = ACase;
        R.Program = "aria2c";
        QString Why;
        if (!Seed(ACase.Holders, Why)) {
            R.Why = Why;
            return R;
        }
        const QString Dir = FWork + QString("/leech%1").arg(ACaseNo);
        QDir().mkpath(Dir);
        THostProcess Leecher;
        double PeakKB = 0, SampledCpu = 0;
        WarmMemory(FWork, ACase.Size);
        const double CpuBefore = ChildrenCpuSeconds();
        const double Start = NowMs();
        if (!Leecher.Start(FLab, FetcherHost, "aria2c",
                           CommonArgs() << "--seed-time=0" << "--file-allocation=none" << "--dir=" + Dir << FTorrent,
                           FWork,
                           FWork + QString("/leecher%1.log").arg(ACaseNo))) {
            R.Why = "aria2c did not start";
            return R;
        }
        const qint64 Pid = Leecher.Pid();
        QTimer Sampler;
        QObject::connect(&Sampler, &QTimer::timeout, [&] {
            PeakKB = std::max(PeakKB, StatusKB(Pid, "VmHWM"));
            double Cpu = 0;
            if (TStationProcess::CpuSeconds(Pid, Cpu))
                SampledCpu = Cpu;
        });
        Sampler.start(10);
        const bool Ended = WaitUntil([&] { return !Leecher.Running(); }, 3600000, &GStop);
        Sampler.stop();
        if (!Ended) {
            R.Why = GStop ? "stopped" : "no end within an hour";
            return R;
        }
        R.Seconds = (Leecher.EndedAt() - Start) / 1000.0;
        R.CpuSeconds = std::max(SampledCpu, ChildrenCpuSeconds() - CpuBefore);
        R.PeakMB = PeakKB / 1024.0;
        const QFileInfo Got(Dir + "/" + FFileName);
        R.Ok = Leecher.EndedWell() && Got.size() == ACase.Size && !QFile::exists(Got.filePath() + ".aria2");
        if (!R.Ok)
            R.Why = "aria2c failed: " + Leecher.Tail();
        QDir(Dir).removeRecursively();
        return R;
    }

    void Finish()
    {
        FSeeders.clear();
        FTracker.reset();
    }

private:
    static QStringList CommonArgs()
    {
        return {"--enable-dht=false",
                "--enable-dht6=false",
                "--disable-ipv6=true",
                "--bt-enable-lpd=false",
                "--enable-peer-exchange=true",
                "--listen-port=" + QString::number(AriaPort),
                "--console-log-level=warn",
                "--summary-interval=0",
                "--show-console-readout=false"};
    }
    // Complete peers the tracker lists (the second line of its peer statistics); -1 without an answer.
    int Seeds() const
    {
        const QList<QByteArray> Lines =
            HttpGet(FLab, FetcherHost, FLab.HostAddress(TrackerHost), TrackerPort, "/stats?mode=peer").split('\n');
        bool Ok = false;
        const int N = Lines.value(1).trimmed().toInt(&Ok);
        return Lines.size() >= 3 && Ok ? N : -1;
    }

    const TNetLab &FLab;
    QString FWork;
    QString FTorrent;
    QString FFileName;
    std::unique_ptr<THostProcess> FTracker;
    std::vector<std::unique_ptr<THostProcess>> FSeeders;
};

// ---------------------------------------------------------------------------------------------
// Kelvor

class TKelvorBench
{
public:
    TKelvorBench(const TNetLab &ALab, const QString &AWork) : FLab(ALab), FWork(AWork) {}

    // The publisher in host 1 with the file published for everyone.
    bool Publish(const QString &ASource, QString &AWhy)
    {
        FPublisher = StartStation("publisher", FirstHolderHost, AWhy);
        if (!FPublisher)
            return false;
        QJsonObject Reply;
        if (!FPublisher->Ask("share-publish " + TStationProcess::Arg(ASource) + " everyone", "published", Reply, 600000)
            || Reply.value("fileId").toString().isEmpty()) {
            AWhy = "publishing failed: " + Reply.value("error").toString();
            return false;
        }
        FFileId = Reply.value("fileId").toString();
        return true;
    }

    // Hosts 2 to 4 running holder stations that downloaded the file (not timed).
    bool MakeHolders(QString &AWhy)
    {
        if (FHoldersReady)
            return true;
        std::vector<int> From;
        for (int N = int(FHolders.size()) + 2; N <= 4; ++N) {
            auto Station = StartStation(QString("holder%1").arg(N), FirstHolderHost + N - 1, AWhy);
            if (!Station)
                return false;
            FHolders.push_back(std::move(Station));
        }
        for (auto &H : FHolders) {
            if (!WaitForCard(*H, AWhy))
                return false;
            From.push_back(H->EventCount());
            H->Send("share-download " + FFileId);
        }
        for (size_t I = 0; I < FHolders.size(); ++I)
            if (!FHolders[I]->WaitFor([](const QJsonObject &E) { return IsNamed(E, "downloadDone"); }, 3600000, nullptr,
                                      From[I])) {
                AWhy = FHolders[I]->Label() + " did not finish its download: "
                       + EntryOf(*FHolders[I]).value("note").toString();
                return false;
            }
        FHoldersReady = true;
        return true;
    }

    // A fresh fetcher in host 0, timed from share-download to its downloadDone event.
    TResult Fetch(const TCase &ACase, int ACaseNo)
    {
        TResult R;
        R.Case = ACase;
        R.Program = "Kelvor";
        QString Why;
        if (ACase.Holders > 1 && !FHoldersReady) {
            R.Why = "no other holders";
            return R;
        }
        auto Fetcher = StartStation(QString("fetcher%1").arg(ACaseNo), FetcherHost, Why, 100 + ACaseNo);
        if (!Fetcher) {
            R.Why = Why;
            return R;
        }
        // Every holder in its peer table (its download's sources) and the card in its catalogue.
        QStringList Expected{FPublisher->Label()};
        for (int I = 0; I < ACase.Holders - 1; ++I)
            Expected << FHolders[size_t(I)]->Label();
        const bool Ready = Fetcher->WaitFor(
            [&](const QJsonObject &E) {
                if (!IsNamed(E, "peers"))
                    return false;
                for (const QString &Label : Expected)
                    if (TStationProcess::FindPeer(E.value("peers").toArray(), GuidOf(Label)).isEmpty())
                        return false;
                return true;
            },
            30000, nullptr, Fetcher->RunStart());
        if (!Ready || !WaitForCard(*Fetcher, Why)) {
            R.Why = Ready ? Why : QString("the fetcher never listed every holder");
            return R;
        }
        Fetcher->Send("peer-events off");
        WarmMemory(FWork, ACase.Size);

        // The peak from here on: the download's own memory above what the station holds anyway.
        QJsonObject Memory;
        if (Fetcher->Ask("memory", "memory", Memory))
            R.BaseMB = Memory.value("VmRSS").toDouble() / 1024.0;
        ResetPeak(Fetcher->Pid());
        double CpuBefore = 0;
        TStationProcess::CpuSeconds(Fetcher->Pid(), CpuBefore);
        const int From = Fetcher->EventCount();
        int Next = From;
        int MostSources = 0;
        QJsonObject Done;
        QTimer Poll;  // the catalogue twice a second: how many sources the download uses
        QObject::connect(&Poll, &QTimer::timeout, [&] { Fetcher->Send("shares"); });
        const double Start = NowMs();
        Fetcher->Send("share-download " + FFileId);
        Poll.start(500);
        const bool Finished = WaitUntil(
            [&] {
                for (; Next < Fetcher->EventCount(); ++Next) {
                    const QJsonObject &E = Fetcher->Events().at(Next);
                    if (IsNamed(E, "downloadDone")) {
                        Done = E;
                        return true;
                    }
                    if (IsNamed(E, "shares"))
                        for (const QJsonValue &V : E.value("entries").toArray())
                            if (V.toObject().value("fileId").toString() == FFileId) {
                                MostSources = std::max(MostSources, V.toObject().value("sources").toInt());
                                if (V.toObject().value("status").toInt() == 5)  // failed
                                    Done = V.toObject();
                            }
                }
                return !Done.isEmpty();
            },
            3600000, &GStop);
        Poll.stop();
        double CpuAfter = 0;
        TStationProcess::CpuSeconds(Fetcher->Pid(), CpuAfter);
        R.Sources = MostSources;
        if (!Finished || !IsNamed(Done, "downloadDone")) {
            R.Why = GStop ? QString("stopped") : "no download: " + EntryOf(*Fetcher).value("note").toString();
        } else {
            R.Seconds = (Done.value("at").toDouble() - Start) / 1000.0;
            R.CpuSeconds = CpuAfter - CpuBefore;
            R.PeakMB = Fetcher->Ask("memory", "memory", Memory) ? Memory.value("VmHWM").toDouble() / 1024.0 : 0;
            R.Ok = QFileInfo(Done.value("path").toString()).size() == ACase.Size;
            if (!R.Ok)
                R.Why = "the downloaded file has the wrong size";
        }
        Stop(*Fetcher);
        QDir(FWork + "/k/" + Fetcher->Label()).removeRecursively();
        return R;
    }

    void Finish()
    {
        for (auto &H : FHolders)
            Stop(*H);
        FHolders.clear();
        FHoldersReady = false;
        if (FPublisher)
            Stop(*FPublisher);
        FPublisher.reset();
        QDir(FWork + "/k").removeRecursively();
    }

private:
    QString GuidOf(const QString &ALabel) const { return FGuids.value(ALabel); }

    std::unique_ptr<TStationProcess> StartStation(const QString &ALabel, int AHost, QString &AWhy, int AGuidNo = 0)
    {
        TStationSetup Setup;
        Setup.Home = FWork + "/k/" + ALabel + "/home";
        Setup.DataDir = FWork + "/k/" + ALabel + "/data";
        Setup.Name = ALabel;
        Setup.Guid = Guid(AGuidNo ? AGuidNo : AHost);
        Setup.AnnounceSec = 2;
        Setup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}};
        FGuids.insert(ALabel, Setup.Guid);
        auto Station = std::make_unique<TStationProcess>(ALabel);
        QString Why;
        if (!Station->Start(Setup, Why, FLab.EnterHost(AHost)) || !Station->WaitForReady()) {
            AWhy = ALabel + " did not start: " + Why + " " + Station->ErrorOutput().right(300);
            return nullptr;
        }
        Station->Send("stage-events off");
        QJsonObject Reply;
        // Files up to 1 GiB may be shared.
        if (!Station->Ask("transfer share=1024", "transfer", Reply)) {
            AWhy = ALabel + ": the transfer setting was not taken";
            return nullptr;
        }
        return Station;
    }

    QJsonObject EntryOf(TStationProcess &AStation) const
    {
        QJsonObject Reply;
        if (AStation.Ask("shares", "shares", Reply))
            for (const QJsonValue &E : Reply.value("entries").toArray())
                if (E.toObject().value("fileId").toString() == FFileId)
                    return E.toObject();
        return {};
    }

    bool WaitForCard(TStationProcess &AStation, QString &AWhy) const
    {
        QElapsedTimer Clock;
        Clock.start();
        while (!GStop && Clock.elapsed() < 60000) {
            if (!EntryOf(AStation).isEmpty())
                return true;
            TStationProcess::Pump(250);
        }
        AWhy = AStation.Label() + " never received the card";
        return false;
    }

    static void Stop(TStationProcess &AStation)
    {
        if (!AStation.Running())
            return;
        AStation.Send("quit");
        if (!AStation.WaitForExit(20000))
            AStation.Kill();
    }

    const TNetLab &FLab;
    QString FWork;
    QString FFileId;
    QHash<QString, QString> FGuids;
    std::unique_ptr<TStationProcess> FPublisher;
    std::vector<std::unique_ptr<TStationProcess>> FHolders;
    bool FHoldersReady = false;
};

// ---------------------------------------------------------------------------------------------

const char *MetText(bool AMet)
{
    return AMet ? "met" : "missed";
}

void PrintTable(const std::vector<TResult> &AResults, int ARateMbit, double ACeiling, double AAes, double ASha,
                double AKernelPerGiB)
{
    std::printf("\n%-38s %-7s %9s %9s %8s %8s %8s %4s\n", "case", "program", "seconds", "MB/s", "CPU s",
                "peak MB", "base MB", "src");
    for (const TResult &R : AResults) {
        if (!R.Ok) {
            std::printf("%-38s %-7s FAILED: %s\n", qPrintable(CaseText(R.Case, ARateMbit)), qPrintable(R.Program),
                        qPrintable(R.Why));
            continue;
        }
        std::printf("%-38s %-7s %9.2f %9.1f %8.2f %8.1f %8s %4s\n", qPrintable(CaseText(R.Case, ARateMbit)),
                    qPrintable(R.Program), R.Seconds, R.Rate() / 1e6, R.CpuSeconds, R.PeakMB,
                    R.BaseMB >= 0 ? qPrintable(QString::number(R.BaseMB, 'f', 1)) : "",
                    R.Sources >= 0 ? qPrintable(QString::number(R.Sources)) : "");
    }
    auto Find = [&](const TCase &ACase, const char *AProgram) -> const TResult * {
        for (const TResult &R : AResults)
            if (R.Ok && R.Program == QLatin1String(AProgram) && R.Case.Size == ACase.Size
                && R.Case.Holders == ACase.Holders && R.Case.Shaped == ACase.Shaped)
                return &R;
        return nullptr;
    };
    std::printf("\nKelvor / aria2c throughput (target: at least 1.0):\n");
    for (const TResult &R : AResults) {
        if (R.Program != "Kelvor")
            continue;
        const TResult *K = Find(R.Case, "Kelvor");
        const TResult *A = Find(R.Case, "aria2c");
        if (K && A)
            std::printf("  %-38s %6.2f  %s\n", qPrintable(CaseText(R.Case, ARateMbit)), K->Rate() / A->Rate(),
                        MetText(K->Rate() / A->Rate() >= 1.0));
        else
            std::printf("  %-38s    n/a\n", qPrintable(CaseText(R.Case, ARateMbit)));
    }
    std::printf("\nFour holders / one holder (target: at least 3.0 with shaped links, above 1.0 unshaped;"
                " Kelvor's are judged):\n");
    for (const char *Program : {"Kelvor", "aria2c"})
        for (const TResult &R : AResults) {
            if (R.Program != QLatin1String(Program) || R.Case.Holders != 1)
                continue;
            TCase Four = R.Case;
            Four.Holders = 4;
            const TResult *One = Find(R.Case, Program);
            const TResult *F = Find(Four, Program);
            const QString Label = QString("%1, %2 MiB, %3")
                                      .arg(Program)
                                      .arg(R.Case.Size / MiB)
                                      .arg(R.Case.Shaped ? QString("%1 Mbit/s each").arg(ARateMbit) : "unshaped");
            if (One && F) {
                const double Ratio = F->Rate() / One->Rate();
                const bool Met = R.Case.Shaped ? Ratio >= 3.0 : Ratio > 1.0;
                std::printf("  %-38s %6.2f  %s\n", qPrintable(Label), Ratio,
                            R.Program == "Kelvor" ? MetText(Met) : "");
            }
            else
                std::printf("  %-38s    n/a\n", qPrintable(Label));
        }
    std::printf("\nKelvor / min(AES-256-GCM %.0f MB/s, SHA-256 %.0f MB/s) = %.0f MB/s, unshaped"
                " (target: at least 0.60):\n",
                AAes / 1e6, ASha / 1e6, ACeiling / 1e6);
    for (const TResult &R : AResults)
        if (R.Program == "Kelvor" && !R.Case.Shaped && R.Ok && ACeiling > 0)
            std::printf("  %-38s %6.3f  %s\n", qPrintable(CaseText(R.Case, ARateMbit)), R.Rate() / ACeiling,
                        MetText(R.Rate() / ACeiling >= 0.60));
    // The fetcher's crypto floor: it hashes every byte twice (piece check, whole-file check) and
    // opens every byte once; anything above that is copying and hand-offs.
    // With the kernel's receive and page-cache write of the same bytes it is the floor of any
    // fetcher that receives over TCP and writes through the page cache.
    const double CryptoPerGiB = double(GiB) * (2.0 / ASha + 1.0 / AAes);
    const double FloorPerGiB = CryptoPerGiB + AKernelPerGiB;
    std::printf("\nKelvor fetcher CPU per GiB / crypto bound (SHA-256 twice + AES-256-GCM once per GiB = %.2f s;"
                " with the kernel's receive and write copies %.2f s; target: at most 2.0 s per GiB%s):\n",
                CryptoPerGiB, FloorPerGiB, FloorPerGiB > 2.0 ? ", below that floor here" : "");
    for (const TResult &R : AResults)
        if (R.Program == "Kelvor" && R.Ok && R.Case.Size > 0) {
            const double PerGiB = R.CpuSeconds * double(GiB) / double(R.Case.Size);
            std::printf("  %-38s %6.2f s  %5.2fx bound  %5.2fx floor  %s\n", qPrintable(CaseText(R.Case, ARateMbit)),
                        PerGiB, CryptoPerGiB > 0 ? PerGiB / CryptoPerGiB : 0.0,
                        FloorPerGiB > 0 ? PerGiB / FloorPerGiB : 0.0, MetText(PerGiB <= 2.0));
        }
    std::printf("\n(MB = 10^6 bytes for rates, 2^20 bytes for sizes and memory; CPU and peak memory are the fetching"
                " process's; peak MB: the highest resident memory while it fetched (for Kelvor from the download"
                " command on), base MB: the station's resident memory as its download started; src: the most"
                " sources Kelvor's download used at once)\n");
}

int Run(const QCommandLineParser &AParser, const QCommandLineOption &AQuick, const QCommandLineOption &ASizes,
        const QCommandLineOption &ARate, const QCommandLineOption &APrograms, const QCommandLineOption &AShaping,
        const QCommandLineOption &AFolder)
{
    QList<qint64> Sizes;
    const QString SizeList = AParser.isSet(AQuick) ? QString("64") : AParser.value(ASizes);
    for (const QString &Mb : SizeList.split(',', Qt::SkipEmptyParts))
        if (Mb.toLongLong() > 0 && Mb.toLongLong() <= 1024)
            Sizes << Mb.toLongLong() * MiB;
    const int RateMbit = std::max(1, AParser.value(ARate).toInt());
    const QStringList Programs = AParser.value(APrograms).split(',', Qt::SkipEmptyParts);
    const bool RunKelvor = Programs.contains("kelvor"), RunAria = Programs.contains("aria2c");
    const QString Shaping = AParser.value(AShaping);
    if (Sizes.isEmpty() || (!RunKelvor && !RunAria) || !QStringList{"both", "off", "only"}.contains(Shaping)) {
        std::fprintf(stderr, "bench_swarm: nothing to measure (sizes 1..1024 MiB, programs kelvor,aria2c, "
                             "shaping both|off|only)\n");
        return 2;
    }
    QStringList Tools{"openssl", "nsenter", "tc"};
    if (RunAria)
        Tools << "aria2c" << "mktorrent" << "opentracker";
    for (const QString &Tool : std::as_const(Tools))
        if (QStandardPaths::findExecutable(Tool).isEmpty()
            && QStandardPaths::findExecutable(Tool, {"/usr/sbin", "/sbin"}).isEmpty()) {
            std::fprintf(stderr, "bench_swarm: %s is not installed (%s)\n", qPrintable(Tool),
                         Tool == "aria2c" || Tool == "mktorrent" || Tool == "opentracker"
                             ? "bash scripts/bench-deps, or --programs kelvor without it"
                             : "bash scripts/install-deps.sh");
            return 2;
        }

    // The anchors, on one core, before anything else runs.
    std::printf("openssl speed -evp aes-256-gcm and -evp sha256 (one core, 1 MiB blocks, 2 s each) ...\n");
    std::fflush(stdout);
    const double Aes = OpenSslSpeed("aes-256-gcm", "AES-256-GCM", 2);
    const double Sha = OpenSslSpeed("sha256", "sha256", 2);
    if (Aes <= 0 || Sha <= 0) {
        std::fprintf(stderr, "bench_swarm: openssl speed gave no figure\n");
        return 1;
    }
    const double Ceiling = std::min(Aes, Sha);
    std::printf("  AES-256-GCM %.0f MB/s, SHA-256 %.0f MB/s: ceiling %.0f MB/s\n", Aes / 1e6, Sha / 1e6, Ceiling / 1e6);

    // Source, Kelvor's four holders and the fetcher's copy (the aria2c seeders link the source).
    const qint64 Largest = *std::max_element(Sizes.begin(), Sizes.end());
    const qint64 Needed = Largest * 7 + 512 * MiB;
    const QString Base = ScratchBase(AParser.value(AFolder), Needed);
    QTemporaryDir Temp(Base + "/bench_swarm-XXXXXX");
    if (!Temp.isValid()) {
        std::fprintf(stderr, "bench_swarm: cannot make a folder in %s\n", qPrintable(Base));
        return 1;
    }
    const qint64 Free = FreeBytes(Temp.path());
    std::printf("Files and the peers' folders under %s: %.1f GB free; this run needs %.1f GB.\n",
                qPrintable(Temp.path()), Free / 1e9, Needed / 1e9);
    if (Free >= 0 && Free < Needed) {
        std::printf("Not enough free space: choose smaller --sizes-mb or another --folder.\n");
        return 1;
    }

    TNetLab Lab;
    QString Why;
    if (!Lab.Create(HostCount, Why)) {
        std::fprintf(stderr, "bench_swarm: the lab could not be built: %s\n", qPrintable(Why));
        return 1;
    }
    std::printf("Lab: fetcher %s, holders %s .. %s, tracker %s, one bridge.\n",
                qPrintable(Lab.HostAddress(FetcherHost)), qPrintable(Lab.HostAddress(FirstHolderHost)),
                qPrintable(Lab.HostAddress(FirstHolderHost + 3)), qPrintable(Lab.HostAddress(TrackerHost)));
    // Into pages this run has used already, as the fetches write (see WarmMemory).
    WarmMemory(Temp.path(), GiB);
    const double ReceivePerGiB = SocketReceivePerGiB(Lab);
    const double WritePerGiB = PageCacheWritePerGiB(Temp.path());
    std::printf("Kernel copies per GiB (one thread): receiving from a socket %.2f s, writing into the page cache %.2f s.\n",
                ReceivePerGiB, WritePerGiB);
    TShaper Shaper(Lab, RateMbit);
    QList<bool> Shapes;
    if (Shaping != "only")
        Shapes << false;
    if (Shaping != "off") {
        if (Shaper.Probe(Why)) {
            Shapes << true;
            std::printf("Shaped cases: tbf at %d Mbit/s (burst 256 KB) on each holder's outgoing link.\n", RateMbit);
        } else {
            std::printf("Shaped cases skipped: tc cannot add a qdisc here (%s).\n", qPrintable(Why));
        }
    }
    if (Shapes.isEmpty())
        return 1;
    std::fflush(stdout);

    std::vector<TResult> Results;
    int CaseNo = 0;
    auto Report = [&](const TResult &R) {
        Results.push_back(R);
        if (R.Ok)
            std::printf("  %-38s %-7s %8.2f s %8.1f MB/s  CPU %6.2f s  peak %7.1f MB%s\n",
                        qPrintable(CaseText(R.Case, RateMbit)), qPrintable(R.Program), R.Seconds, R.Rate() / 1e6,
                        R.CpuSeconds, R.PeakMB,
                        R.Sources >= 0 ? qPrintable(QString(" (%1 MB at the start)  sources %2")
                                                        .arg(R.BaseMB, 0, 'f', 1)
                                                        .arg(R.Sources))
                                       : "");
        else
            std::printf("  %-38s %-7s FAILED: %s\n", qPrintable(CaseText(R.Case, RateMbit)), qPrintable(R.Program),
                        qPrintable(R.Why));
        std::fflush(stdout);
    };
    for (const qint64 Size : Sizes) {
        if (GStop)
            break;
        const QString Work = Temp.filePath(QString("%1").arg(Size / MiB));
        QDir().mkpath(Work);
        const QString Source = Work + QString("/swarm-%1MiB.bin").arg(Size / MiB);
        std::printf("\n%lld MiB of random bytes ...\n", Size / MiB);
        std::fflush(stdout);
        if (!WriteRandomFile(Source, Size, quint32(Size / MiB))) {
            std::fprintf(stderr, "bench_swarm: cannot write %s\n", qPrintable(Source));
            return 1;
        }
        if (RunAria) {
            TAriaBench Aria(Lab, Work);
            if (!Aria.Prepare(Source, Why)) {
                std::printf("  aria2c cases skipped: %s\n", qPrintable(Why));
            } else {
                for (const int Holders : {1, 4})
                    for (const bool Shaped : Shapes) {
                        if (GStop)
                            break;
                        Shaper.Set(Shaped);
                        Report(Aria.Fetch({Size, Holders, Shaped}, ++CaseNo));
                        Shaper.Set(false);
                    }
            }
            Aria.Finish();
        }
        if (RunKelvor && !GStop) {
            TKelvorBench Kelvor(Lab, Work);
            if (!Kelvor.Publish(Source, Why)) {
                std::printf("  Kelvor cases skipped: %s\n", qPrintable(Why));
            } else {
                // The publisher serves its own copy and aria2c is done with the source: it goes,
                // so that the fetches do not write into memory the run has not used yet (in a
                // virtual machine the first touch of a page can cost more than the copy itself).
                QFile::remove(Source);
                for (const int Holders : {1, 4}) {
                    if (Holders == 4 && !GStop) {
                        // Unshaped links, so that only the timed fetches see the limit.
                        std::printf("  (three more Kelvor holders download the file first, not timed ...)\n");
                        std::fflush(stdout);
                        if (!Kelvor.MakeHolders(Why))
                            std::printf("  %s\n", qPrintable(Why));
                    }
                    for (const bool Shaped : Shapes) {
                        if (GStop)
                            break;
                        Shaper.Set(Shaped);
                        Report(Kelvor.Fetch({Size, Holders, Shaped}, ++CaseNo));
                        Shaper.Set(false);
                    }
                }
            }
            Kelvor.Finish();
        }
        QDir(Work).removeRecursively();
    }
    Shaper.Set(false);
    if (GStop)
        std::printf("\nStopped by a signal; the figures so far:\n");
    PrintTable(Results, RateMbit, Ceiling, Aes, Sha, ReceivePerGiB + WritePerGiB);
    return std::all_of(Results.begin(), Results.end(), [](const TResult &R) { return R.Ok; }) && !GStop ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_swarm: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption QuickOpt("quick", "Only the 64 MiB file.");
    const QCommandLineOption SizesOpt("sizes-mb", "File sizes in MiB (1..1024), comma-separated.", "list", "64,1024");
    const QCommandLineOption RateOpt("rate-mbit", "Rate limit of each holder's link in the shaped cases, Mbit/s.",
                                     "mbit", "100");
    const QCommandLineOption ProgramsOpt("programs", "Programs to measure: kelvor, aria2c (comma-separated).", "list",
                                         "kelvor,aria2c");
    const QCommandLineOption ShapingOpt("shaping", "Cases: both (unshaped and shaped), off, only.", "mode", "both");
    const QCommandLineOption FolderOpt("folder",
                                       "Folder for the files and the peers' data (default: /dev/shm when it has room, "
                                       "else the temporary folder).",
                                       "dir");
    Parser.addOptions({QuickOpt, SizesOpt, RateOpt, ProgramsOpt, ShapingOpt, FolderOpt});
    Parser.process(App);

    // A signal ends the waits; everything is then taken down on the way out.
    if (pipe(GSignalPipe) == 0) {
        struct sigaction Action{};
        Action.sa_handler = OnSignal;
        sigaction(SIGINT, &Action, nullptr);
        sigaction(SIGTERM, &Action, nullptr);
    }
    QSocketNotifier Stop(GSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&Stop, &QSocketNotifier::activated, [] {
        char Byte;
        [[maybe_unused]] const ssize_t Ignored = read(GSignalPipe[0], &Byte, 1);
    });
    return Run(Parser, QuickOpt, SizesOpt, RateOpt, ProgramsOpt, ShapingOpt, FolderOpt);
}
