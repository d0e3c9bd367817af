// Chat files between real stations, run by hand, each station on a computer of its own (a lab
// host on one bridge, inside this program's private network namespace).
//
// By default this program is itself the sending station, alpha, with its engine in lab host 0,
// and sends with the chat-file sender thread (TLargeFileSendThread) to station processes bravo
// (host 1) and charlie (host 2): files of 1 GB (by default) of two kinds, random bytes named
// .zip (a type whose compression is skipped: reading, hashing, sealing and writing only) and
// report text named .txt (zlib shrinks it several times), each to bravo alone and to bravo and
// charlie. The file is made on disk first (so it is read from the page cache), and every
// received file is deleted as soon as it is in. Printed per case, for each station: the rate end
// to end (from the send to the station's chat event: the hashing pass, the streams to earlier
// stations and its own) and of the streaming part alone (from the moment the thread turns to it),
// each as a share of its anchor (already-compressed: the smaller of the single-core AES-256-GCM
// and SHA-256 rates of `openssl speed -evp`; compressible: the single-core `gzip -6` rate of the
// same bytes), both measured in the same run, with met or missed against the target and, where
// the format fixes one, the bound; with two stations the second's time over the first's; the sender's
// timing split (the thread's stage times), the CPU each side used with its busiest threads,
// and the peak resident memory (VmHWM, reset before each case) of the sender and of each
// receiver.
//
// With --writer it measures instead what it did before the thread existed: station A writes
// FILE2 streams with the test station's writer (file2 command) to station B, both station
// processes, started afresh for each case.
//
//   bench_files [--size-mb 1024] [--chunk BYTES] [--kinds zip,txt] [--stations 1,2] [--folder DIR]
//   bench_files --writer [--sizes-mb 100,1024] [--chunk BYTES] [--writer-kinds bin,zip,txt]
//
// The files and the stations' data folders go to /dev/shm when it has room (the measurement is
// of the stations' work, not of the disk), else to the temporary folder, or to --folder; the
// free space there is checked first. The harness waits on events (the stations' output, the
// thread's end, a 10 ms sampling timer) and never spins. Outside a private namespace it re-runs
// itself under `unshare --net`; it never starts a station on the machine's own networks.

#include "bench/BenchKit.h"
#include "chat/ULargeFileSend.h"
#include "net/UBandwidth.h"
#include "net/UChatCore.h"
#include "net/UCompression.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/File2Writer.h"
#include "tests/support/InLabHost.h"
#include "tests/support/NetLab.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StationProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QString Guid(int N)
{
    return QString("{BE4CF11E-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

// Bytes a second of `gzip -6` over the file (one core), output thrown away; 0 on failure.
double GzipRate(const QString &APath)
{
    QProcess Gzip;
    Gzip.setStandardInputFile(APath);
    Gzip.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer Clock;
    Clock.start();
    Gzip.start("gzip", {"-6", "-c"});
    if (!Gzip.waitForFinished(-1) || Gzip.exitStatus() != QProcess::NormalExit || Gzip.exitCode() != 0)
        return 0;
    return double(QFileInfo(APath).size()) / (double(Clock.elapsed()) / 1000.0);
}

// CPU seconds (utime + stime) of one thread; false when it is gone.
bool ThreadCpuSeconds(qint64 APid, qint64 ATid, double &ASeconds)
{
    QFile F(QString("/proc/%1/task/%2/stat").arg(APid).arg(ATid));
    if (!F.open(QIODevice::ReadOnly))
        return false;
    const QByteArray Stat = F.readAll();
    const int Close = Stat.lastIndexOf(')');  // the thread name may hold blanks
    const QList<QByteArray> Fields = Close < 0 ? QList<QByteArray>() : Stat.mid(Close + 2).split(' ');
    if (Fields.size() < 13)
        return false;
    ASeconds = (Fields.at(11).toDouble() + Fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
    return true;
}

double CpuOf(qint64 APid)
{
    double Seconds = 0;
    return TStationProcess::CpuSeconds(APid, Seconds) ? Seconds : 0;
}

// CPU time of every thread of some processes, sampled while a case runs: threads that end
// (the per-transfer pipelines) keep the figure of their last sample.
class TThreadCpu
{
public:
    void Begin(const QList<qint64> &APids)
    {
        FPids = APids;
        FThreads.clear();
        Sample(true);
    }
    void Sample(bool ABaseline = false)
    {
        for (const qint64 Pid : std::as_const(FPids))
            for (const QString &Tid : QDir(QString("/proc/%1/task").arg(Pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                double Seconds = 0;
                if (!ThreadCpuSeconds(Pid, Tid.toLongLong(), Seconds))
                    continue;
                TThread &T = FThreads[{Pid, Tid.toLongLong()}];
                if (T.Name.isEmpty()) {
                    QFile Comm(QString("/proc/%1/task/%2/comm").arg(Pid).arg(Tid));
                    T.Name = Comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(Comm.readAll()).trimmed() : "?";
                    T.Base = ABaseline ? Seconds : 0;
                }
                T.Last = Seconds;
            }
    }
    // "1.23 name, 0.80 name, ..." for the busiest threads of APid.
    QString Busiest(qint64 APid, int ACount = 5) const
    {
        QList<QPair<double, QString>> Used;
        for (auto It = FThreads.cbegin(); It != FThreads.cend(); ++It)
            if (It.key().first == APid && It->Last - It->Base >= 0.01)
                Used.append({It->Last - It->Base, It->Name});
        std::sort(Used.begin(), Used.end(), [](const auto &A, const auto &B) { return A.first > B.first; });
        QStringList Parts;
        for (int I = 0; I < Used.size() && I < ACount; ++I)
            Parts << QString("%1 %2").arg(Used.at(I).first, 0, 'f', 2).arg(Used.at(I).second);
        return Parts.join(", ");
    }

private:
    struct TThread
    {
        QString Name;
        double Base = 0;
        double Last = 0;
    };
    QList<qint64> FPids;
    QMap<QPair<qint64, qint64>, TThread> FThreads;
};

// Bytes a second of one TCP stream from this thread's namespace to a sink in lab host AHost that
// reads and drops everything: what the lab's link carries when nobody does any work; 0 on failure.
double WireRate(const TNetLab &ALab, int AHost, qint64 ABytes)
{
    const int Listener = ALab.SocketInHost(AHost, SOCK_STREAM);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    inet_pton(AF_INET, ALab.HostAddress(AHost).toLatin1().constData(), &Addr.sin_addr);
    socklen_t Len = sizeof Addr;
    if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) != 0
        || listen(Listener, 1) != 0 || getsockname(Listener, reinterpret_cast<sockaddr *>(&Addr), &Len) != 0) {
        if (Listener >= 0)
            close(Listener);
        return 0;
    }
    std::thread Sink([Listener] {
        const int Conn = accept(Listener, nullptr, nullptr);
        std::vector<char> Buffer(1 << 20);
        while (Conn >= 0 && recv(Conn, Buffer.data(), Buffer.size(), 0) > 0) {
        }
        if (Conn >= 0)
            close(Conn);
    });
    const int Out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QElapsedTimer Clock;
    Clock.start();
    qint64 Sent = 0;
    if (Out >= 0 && ::connect(Out, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) == 0) {
        const std::vector<char> Block(1 << 20, 'x');
        while (Sent < ABytes) {
            const ssize_t N = send(Out, Block.data(), Block.size(), MSG_NOSIGNAL);
            if (N <= 0)
                break;
            Sent += N;
        }
        shutdown(Out, SHUT_WR);
    }
    if (Out >= 0)
        close(Out);
    shutdown(Listener, SHUT_RDWR);  // a sink still waiting for the connection gives up
    Sink.join();
    const double Seconds = double(Clock.elapsed()) / 1000.0;
    close(Listener);
    return Sent >= ABytes && Seconds > 0 ? double(Sent) / Seconds : 0;
}

// A plain TCP listener in lab host AHost standing in for a station: it takes connections one
// after another and reads each to its end, dropping the bytes. It shows what the sender alone
// can do, with no receiver's work behind the link.
class TSink
{
public:
    TSink(const TNetLab &ALab, int AHost) : FIP(ALab.HostAddress(AHost))
    {
        FFd = ALab.SocketInHost(AHost, SOCK_STREAM);
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        inet_pton(AF_INET, FIP.toLatin1().constData(), &Addr.sin_addr);
        socklen_t Len = sizeof Addr;
        if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) != 0 || listen(FFd, 4) != 0
            || getsockname(FFd, reinterpret_cast<sockaddr *>(&Addr), &Len) != 0)
            return;
        FPort = ntohs(Addr.sin_port);
        FThread = std::thread([this] {
            std::vector<char> Buffer(1 << 20);
            for (;;) {
                const int Conn = accept(FFd, nullptr, nullptr);
                if (Conn < 0)
                    return;  // shut down
                while (recv(Conn, Buffer.data(), Buffer.size(), 0) > 0) {
                }
                close(Conn);
            }
        });
    }
    ~TSink()
    {
        if (FFd >= 0)
            shutdown(FFd, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        if (FFd >= 0)
            close(FFd);
    }
    QString IP() const { return FIP; }
    int Port() const { return FPort; }

private:
    QString FIP;
    int FFd = -1;
    int FPort = 0;
    std::thread FThread;
};

// A file of ASize bytes of test data (TFileGenerator, as the test station makes them).
bool MakeSource(const QString &APath, qint64 ASize, TFileData AData, quint64 ASeed)
{
    QFile File(APath);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    TFileGenerator Bytes(ASeed, ASize, AData);
    for (QByteArray Piece = Bytes.Next(4 << 20); !Piece.isEmpty(); Piece = Bytes.Next(4 << 20))
        if (File.write(Piece) != Piece.size())
            return false;
    return true;
}

// Starts a station in a lab host and waits until it is ready.
std::unique_ptr<TStationProcess> StartStation(TNetLab &ALab, const QTemporaryDir &ATemp, const QString &ALabel,
                                              const QString &AGuid, int AHost)
{
    TStationSetup Setup;
    Setup.Home = ATemp.filePath(ALabel + "/home");
    Setup.DataDir = ATemp.filePath(ALabel + "/data");
    Setup.Name = ALabel;
    Setup.Guid = AGuid;
    Setup.AnnounceSec = 2;
    auto Station = std::make_unique<TStationProcess>(ALabel);
    QString Why;
    if (!Station->Start(Setup, Why, ALab.EnterHost(AHost)) || !Station->WaitForReady()) {
        std::fprintf(stderr, "%s did not start: %s %s\n", qPrintable(ALabel), qPrintable(Why),
                     qPrintable(Station->ErrorOutput()));
        return nullptr;
    }
    Station->Send("stage-events off");
    return Station;
}

// ---------------------------------------------------------------------------------------------
// The sender thread

int RunThreadBench(const QCommandLineParser &AParser, const QCommandLineOption &ASizeOpt,
                   const QCommandLineOption &AChunkOpt, const QCommandLineOption &AKindsOpt,
                   const QCommandLineOption &AStationsOpt, const QCommandLineOption &AFolderOpt)
{
    const qint64 Size = AParser.value(ASizeOpt).toLongLong() * 1048576;
    const int Chunk = qBound(65536, AParser.value(AChunkOpt).toInt(), 8388608);
    const QStringList Kinds = AParser.value(AKindsOpt).split(',', Qt::SkipEmptyParts);
    QList<int> Counts;
    for (const QString &N : AParser.value(AStationsOpt).split(',', Qt::SkipEmptyParts))
        if (N.toInt() == 1 || N.toInt() == 2)
            Counts << N.toInt();
    if (Size <= 0 || Kinds.isEmpty() || Counts.isEmpty()) {
        std::fprintf(stderr, "bench_files: nothing to measure\n");
        return 2;
    }

    // The source file and a received copy at each station at most, with room to spare.
    const qint64 Needed = Size * (1 + *std::max_element(Counts.begin(), Counts.end())) + (256LL << 20);
    const QString Base = ScratchBase(AParser.value(AFolderOpt), Needed);
    QTemporaryDir Temp(Base + "/bench_files-XXXXXX");
    if (!Temp.isValid()) {
        std::fprintf(stderr, "bench_files: cannot make a folder in %s\n", qPrintable(Base));
        return 1;
    }
    const qint64 Free = FreeBytes(Temp.path());
    std::printf("Files and the stations' folders under %s: %.1f GB free; this run needs %.1f GB.\n",
                qPrintable(Temp.path()), Free / 1e9, Needed / 1e9);
    if (Free >= 0 && Free < Needed) {
        std::printf("Not enough free disk space: choose a smaller --size-mb or free some space.\n");
        return 1;
    }

    std::printf("openssl speed -evp aes-256-gcm and -evp sha256 (one core, 1 MiB blocks) ...\n");
    std::fflush(stdout);
    const double Aes = OpenSslSpeed("aes-256-gcm", "AES-256-GCM", 3);
    const double Sha = OpenSslSpeed("sha256", "sha256", 3);
    if (Aes <= 0 || Sha <= 0) {
        std::fprintf(stderr, "bench_files: openssl speed gave no figure\n");
        return 1;
    }
    const double Ceiling = std::min(Aes, Sha);
    std::printf("  AES-256-GCM %.0f MB/s, SHA-256 %.0f MB/s: the ceiling is %.0f MB/s; targets: end to end 50%% of "
                "it for one recipient, the streaming part 60%%\n",
                Aes / 1e6, Sha / 1e6, Ceiling / 1e6);

    // This process's own station: private home, keys and stores.
    UsePrivateHome(Temp.filePath("alpha/home"));
    QString Why;
    if (!LoadOrCreateIdentity(Temp.filePath("alpha/identity.key"), Why) || !InitForwardSecrecy(Why)) {
        std::fprintf(stderr, "bench_files: no station keys: %s\n", qPrintable(Why));
        return 1;
    }
    LoadTrustStore(Temp.filePath("alpha/trusted_identities.dat"));
    LoadReplayStore(Temp.filePath("alpha/replay_guard.dat"));

    TNetLab Lab;
    if (!Lab.Create(3, Why)) {
        std::fprintf(stderr, "bench_files: the lab could not be built: %s\n", qPrintable(Why));
        return 1;
    }
    std::unique_ptr<TStationProcess> Stations[2] = {StartStation(Lab, Temp, "bravo", Guid(1), 1),
                                                    StartStation(Lab, Temp, "charlie", Guid(2), 2)};
    if (!Stations[0] || !Stations[1])
        return 1;
    qint64 StationPids[2] = {0, 0};
    for (int I = 0; I < 2; ++I) {
        QJsonObject Memory;
        if (!Stations[I]->Ask("memory", "memory", Memory))
            return 1;
        StationPids[I] = qint64(Memory.value("pid").toDouble());
    }

    int Status = 0;
    {
        TInLabHost InHost(Lab.HostPid(0));
        if (!InHost.In()) {
            std::fprintf(stderr, "bench_files: cannot enter lab host 0\n");
            return 1;
        }
        const double Wire = WireRate(Lab, 1, 4LL << 30);
        std::printf("The lab's link, one TCP stream from host 0 to a sink in host 1 that drops what it reads: "
                    "%.0f MB/s\n",
                    Wire / 1e6);
        SetAnnounceIntervalSec(2);
        SetFileChunkSize(Chunk);
        SetSkipCompressedTypes(true);
        TChatEngine Engine("alpha", Temp.filePath("alpha/received"), Guid(0), DataPort());
        Engine.Start();
        bool Met = WaitUntil(
            [&] {
                TPeerInfo B, C;
                return Engine.TryGetPeer(Guid(1), B) && !B.TempKeyBlob.isEmpty() && Engine.TryGetPeer(Guid(2), C)
                    && !C.TempKeyBlob.isEmpty();
            },
            30000);
        for (auto &S : Stations)
            Met = Met && S->WaitFor(
                             [](const QJsonObject &E) {
                                 return IsNamed(E, "peers")
                                     && !TStationProcess::FindPeer(E.value("peers").toArray(), Guid(0)).isEmpty();
                             },
                             20000, nullptr, S->RunStart());
        if (!Met) {
            std::fprintf(stderr, "bench_files: the stations did not all see each other\n");
            Engine.Stop();
            return 1;
        }
        for (auto &S : Stations)
            S->Send("peer-events off");

        std::printf("\nFILE2 with TLargeFileSendThread from alpha (%s, this process) to bravo (%s) and charlie (%s), "
                    "chunks of %d bytes, %d sealing workers\n",
                    qPrintable(Lab.HostAddress(0)), qPrintable(Lab.HostAddress(1)), qPrintable(Lab.HostAddress(2)),
                    Chunk, std::clamp(QThread::idealThreadCount() / 2, 1, 4));

        int Run = 0;
        for (const QString &Kind : Kinds) {
            const bool Text = Kind == "txt";
            if (!Text && Kind != "zip")
                continue;
            const QString Name = Text ? "report.txt" : "random.zip";
            const QString Source = Temp.filePath("alpha/" + Name);
            std::printf("\nMaking %s (%lld MB of %s) ...\n", qPrintable(Name), Size / 1048576,
                        Text ? "report text" : "random bytes");
            std::fflush(stdout);
            if (!MakeSource(Source, Size, Text ? fdText : fdRandom, 42)) {
                std::fprintf(stderr, "bench_files: cannot write %s\n", qPrintable(Source));
                return 1;
            }
            double Gzip = 0;
            if (Text) {
                std::printf("gzip -6 of the same bytes (one core) ...\n");
                std::fflush(stdout);
                Gzip = GzipRate(Source);
                std::printf("  gzip -6: %.0f MB/s; the target is twice that, %.0f MB/s\n", Gzip / 1e6, 2 * Gzip / 1e6);
            }
            for (const int Count : Counts) {
                ++Run;
                QStringList Targets{Guid(1)};
                if (Count == 2)
                    Targets << Guid(2);
                const QString MsgId = QString("{BE4C%1}").arg(Run);
                const qint64 Self = getpid();
                for (qint64 Pid : {Self, StationPids[0], StationPids[1]})
                    ResetPeak(Pid);
                const double RssBefore = StatusKB(Self, "VmRSS");
                const double CpuSelf = CpuOf(Self);
                const double CpuStation[2] = {CpuOf(StationPids[0]), CpuOf(StationPids[1])};
                TThreadCpu Threads;
                Threads.Begin({Self, StationPids[0], StationPids[1]});
                const int From[2] = {Stations[0]->EventCount(), Stations[1]->EventCount()};

                TLargeFileSendThread Send(Engine, Targets, QString(), MsgId, Source);
                QString Failures;
                Send.OnRecipientFailed = [&Failures](const QString &, const QString &AName, const QString &AWhy) {
                    Failures += QString(" %1 (%2)").arg(AName, AWhy);  // joined after the end
                };
                double TurnedTo[3] = {0, 0, 0};  // when the thread turned to recipient 1 and 2
                int Samples = 0;
                QTimer Sampler;
                QObject::connect(&Sampler, &QTimer::timeout, [&] {
                    const int Index = Send.CurrentTargetIndex.load();
                    if (Index >= 1 && Index <= 2 && TurnedTo[Index] == 0)
                        TurnedTo[Index] = NowMs();
                    if (++Samples % 10 == 0)
                        Threads.Sample();
                });
                QEventLoop Running;
                QObject::connect(&Send, &QThread::finished, &Running, &QEventLoop::quit, Qt::QueuedConnection);
                Sampler.start(10);
                const double Start = NowMs();
                Send.start();
                Running.exec();
                const double End = NowMs();
                Sampler.stop();
                Threads.Sample();

                std::printf("\n%s to %s: %lld MB\n", Text ? "compressible (report text, .txt)"
                                                         : "already compressed (random, .zip, zlib skipped)",
                            Count == 2 ? "bravo and charlie" : "bravo", Size / 1048576);
                if (!Send.Success) {
                    std::printf("  FAILED: %s%s\n", qPrintable(Send.ErrorMsg), qPrintable(Failures));
                    Status = 1;
                    continue;
                }
                // Two figures per recipient: end to end, from the send to the recipient's chat event (what
                // an operator waits for: the hashing pass, every earlier recipient's stream, then its own),
                // and the streaming part alone, from the moment the thread turned to it. The anchor: the
                // gzip -6 rate for report text, else the one-core ceiling min(AES-256-GCM, SHA-256).
                const double Anchor = Text ? Gzip : Ceiling;
                const char *AnchorName = Text ? "of gzip -6" : "of the ceiling";
                const double HashS = (TurnedTo[1] - Start) / 1000.0;  // before the first header
                double EndToEndS[2] = {0, 0};
                for (int I = 0; I < Count; ++I) {
                    QJsonObject Chat;
                    const bool Got = Stations[I]->WaitFor(
                        [&MsgId](const QJsonObject &E) { return IsNamed(E, "chat") && E.value("msgId") == MsgId; },
                        600000, &Chat, From[I]);
                    Threads.Sample();
                    if (!Got) {
                        std::printf("  %s: no chat event\n", qPrintable(Stations[I]->Label()));
                        Status = 1;
                        continue;
                    }
                    const double At = Chat.value("at").toDouble();
                    EndToEndS[I] = (At - Start) / 1000.0;
                    const double StreamS = (At - TurnedTo[I + 1]) / 1000.0;
                    const double EndToEnd = double(Size) / EndToEndS[I] / Anchor;
                    const double Stream = double(Size) / StreamS / Anchor;
                    // One recipient end to end: a whole-file hashing pass at SHA-256 speed must come
                    // before the header, so at best 1 / (ceiling / SHA-256 + 1) of the ceiling.
                    const QString EndTarget =
                        Text || I > 0 ? QString()
                                      : QString(" (target 50%: %1; bound %2%)")
                                            .arg(EndToEnd >= 0.5 ? "met" : "missed")
                                            .arg(100.0 / (Ceiling / Sha + 1), 0, 'f', 1);
                    const double StreamTarget = Text ? 2.0 : 0.6;
                    std::printf("  to %-8s end to end %6.2f s = %5.1f%% %s%s; streaming part %6.2f s = %5.1f%% "
                                "(target %.0f%%: %s)\n",
                                qPrintable(Stations[I]->Label()), EndToEndS[I], 100 * EndToEnd, AnchorName,
                                qPrintable(EndTarget), StreamS, 100 * Stream, 100 * StreamTarget,
                                Stream >= StreamTarget ? "met" : "missed");
                    QFile::remove(Chat.value("savedPath").toString());
                }
                if (Count == 2 && EndToEndS[0] > 0 && EndToEndS[1] > 0) {
                    // The thread serves its recipients in turn, so the second waits for the hash and
                    // both streams: at the ceiling (h + 2s) / (h + s), h the hashing pass at SHA-256
                    // speed and s one stream.
                    const double H = 1 / Sha, S = 1 / Ceiling;
                    const double Ratio = EndToEndS[1] / EndToEndS[0];
                    std::printf("  second / first end to end %.2f (target 1.3: %s; the recipients are served in "
                                "turn, so with the hash and both streams at the ceiling it is %.2f)\n",
                                Ratio, Ratio <= 1.3 ? "met" : "missed", (H + 2 * S) / (H + S));
                }
                const double Whole = (End - Start) / 1000.0;
                std::printf("  whole send %.2f s (hashing %.2f s first): %.1f MB/s of file per station\n", Whole,
                            HashS, double(Size) * Count / Whole / 1e6);
                std::printf("  sender split: read+hash %lld ms | compress %lld ms%s | seal %lld ms | network %lld ms "
                            "(each stage's own time, summed over its threads)\n",
                            Send.ReadMs, Send.CompressMs, Send.SkippedCompression ? " (skipped)" : "", Send.EncryptMs,
                            Send.TransferMs);
                std::printf("  sender   CPU %6.2f s; busiest threads: %s\n", CpuOf(Self) - CpuSelf,
                            qPrintable(Threads.Busiest(Self)));
                for (int I = 0; I < Count; ++I)
                    std::printf("  %-8s CPU %6.2f s; busiest threads: %s\n", qPrintable(Stations[I]->Label()),
                                CpuOf(StationPids[I]) - CpuStation[I], qPrintable(Threads.Busiest(StationPids[I])));
                std::printf("  peak memory (VmHWM): sender %.1f MB (%.1f MB before the case)", StatusKB(Self, "VmHWM") / 1024.0,
                            RssBefore / 1024.0);
                bool Under = true;
                for (int I = 0; I < Count; ++I) {
                    const double Peak = StatusKB(StationPids[I], "VmHWM") / 1024.0;
                    Under = Under && Peak < 52;
                    std::printf(", %s %.1f MB", qPrintable(Stations[I]->Label()), Peak);
                }
                std::printf("; receivers' target below 52 MB (limit 64 MB): %s\n", Under ? "met" : "missed");
                std::fflush(stdout);
            }
            // The sender alone: the same stream to a sink that drops it, sealed for this
            // process's own keys (the sink never opens it).
            {
                TSink Sink(Lab, 1);
                TPeerInfo Peer;
                Peer.Guid = Guid(9);
                Peer.Name = "sink";
                Peer.IP = Sink.IP();
                Peer.Port = Sink.Port();
                Peer.PublicKeyBlob = IdentityPublicBlob();
                Peer.TempKeyBlob = CurrentTempPublic();
                Peer.LastSeen = TChatEngineTest::Now(Engine);
                TChatEngineTest::PutPeer(Engine, Peer);
                ResetPeak(getpid());
                TLargeFileSendThread Send(Engine, {Guid(9)}, QString(), "{BE4C0009}", Source);
                double TurnedTo = 0;
                QTimer Sampler;
                QObject::connect(&Sampler, &QTimer::timeout, [&] {
                    if (TurnedTo == 0 && Send.CurrentTargetIndex.load() >= 1)
                        TurnedTo = NowMs();
                });
                QEventLoop Running;
                QObject::connect(&Send, &QThread::finished, &Running, &QEventLoop::quit, Qt::QueuedConnection);
                Sampler.start(10);
                Send.start();
                Running.exec();
                const double Seconds = (NowMs() - TurnedTo) / 1000.0;
                std::printf("\n%s to a sink in host 1 that drops the bytes (the sender alone):\n",
                            Text ? "compressible" : "already compressed");
                if (Send.Success)
                    std::printf("  stream %.2f s %8.1f MB/s; split: read %lld ms | compress %lld ms | seal %lld ms | "
                                "network %lld ms; peak memory %.1f MB\n",
                                Seconds, double(Size) / Seconds / 1e6, Send.ReadMs, Send.CompressMs, Send.EncryptMs,
                                Send.TransferMs, StatusKB(getpid(), "VmHWM") / 1024.0);
                else
                    std::printf("  FAILED: %s\n", qPrintable(Send.ErrorMsg));
                std::fflush(stdout);
            }
            QFile::remove(Source);
        }
        Engine.Stop();
    }
    for (auto &S : Stations) {
        S->Send("quit");
        if (!S->WaitForExit(20000))
            S->Kill();
    }
    std::printf("\n(MB = 10^6 bytes for rates, 2^20 bytes for sizes and memory)\n");
    return Status;
}

// ---------------------------------------------------------------------------------------------
// The test station's writer (the measurement from before the sender thread)

double PeakKB(TStationProcess &AStation)
{
    QJsonObject Reply;
    return AStation.Ask("memory", "memory", Reply) ? Reply.value("VmHWM").toDouble() : 0;
}

// Two stations that see each other, in lab hosts 0 and 1, with homes under ATemp.
bool StartPair(TNetLab &ALab, const QTemporaryDir &ATemp, int ARun, std::vector<std::unique_ptr<TStationProcess>> &AOut)
{
    AOut.clear();
    for (int I = 0; I < 2; ++I) {
        TStationSetup Setup;
        Setup.Home = ATemp.filePath(QString("r%1s%2/home").arg(ARun).arg(I));
        Setup.DataDir = ATemp.filePath(QString("r%1s%2/data").arg(ARun).arg(I));
        Setup.Name = I == 0 ? "sender" : "receiver";
        Setup.Guid = Guid(I);
        Setup.AnnounceSec = 2;
        AOut.push_back(std::make_unique<TStationProcess>(Setup.Name));
        QString Why;
        if (!AOut.back()->Start(Setup, Why, ALab.EnterHost(I)) || !AOut.back()->WaitForReady()) {
            std::fprintf(stderr, "station %d did not start: %s %s\n", I, qPrintable(Why),
                         qPrintable(AOut.back()->ErrorOutput()));
            return false;
        }
    }
    for (int I = 0; I < 2; ++I) {
        const QString Other = Guid(1 - I);
        if (!AOut[size_t(I)]->WaitFor(
                [&Other](const QJsonObject &E) {
                    return IsNamed(E, "peers") &&
                           !TStationProcess::FindPeer(E.value("peers").toArray(), Other).isEmpty();
                },
                20000)) {
            std::fprintf(stderr, "station %d never saw the other\n", I);
            return false;
        }
        AOut[size_t(I)]->Send("peer-events off");
        AOut[size_t(I)]->Send("stage-events off");
    }
    return true;
}

void StopPair(std::vector<std::unique_ptr<TStationProcess>> &AStations)
{
    for (auto &S : AStations)
        S->Send("quit");
    for (auto &S : AStations)
        if (!S->WaitForExit(20000))
            S->Kill();
    AStations.clear();
}

int RunWriterBench(const QCommandLineParser &AParser, const QCommandLineOption &ASizesOpt,
                   const QCommandLineOption &AChunkOpt, const QCommandLineOption &AKindsOpt)
{
    const int Chunk = qBound(65536, AParser.value(AChunkOpt).toInt(), 8388608);
    QList<qint64> Sizes;
    for (const QString &Mb : AParser.value(ASizesOpt).split(',', Qt::SkipEmptyParts))
        if (Mb.toLongLong() > 0)
            Sizes << Mb.toLongLong() * 1048576;

    std::printf("openssl speed -evp aes-256-gcm (one core, 1 MiB blocks) ...\n");
    std::fflush(stdout);
    const double Aes = OpenSslSpeed("aes-256-gcm", "AES-256-GCM", 3);
    if (Aes <= 0) {
        std::fprintf(stderr, "bench_files: openssl speed gave no figure\n");
        return 1;
    }
    std::printf("  AES-256-GCM: %.0f MB/s\n\n", Aes / 1e6);

    QTemporaryDir Temp;
    TNetLab Lab;
    QString Why;
    if (!Temp.isValid() || !Lab.Create(2, Why)) {
        std::fprintf(stderr, "bench_files: the lab could not be built: %s\n", qPrintable(Why));
        return 1;
    }
    struct TKind
    {
        const char *Data;
        const char *Name;
        const char *Text;
    };
    const TKind Kinds[] = {
        {"random", "random.bin", "random, zlib tried"},
        {"random", "random.zip", "random, zlib skipped"},
        {"text", "report.txt", "report text"},
    };
    std::printf("FILE2 from A (%s) to B (%s), chunks of %d bytes, stations started afresh for each case\n\n",
                qPrintable(Lab.HostAddress(0)), qPrintable(Lab.HostAddress(1)), Chunk);
    std::printf("%-10s %-22s %10s %9s %10s %9s %12s %12s\n", "size", "data", "on wire", "seconds", "MB/s",
                "of AES", "A VmHWM MB", "B VmHWM MB");
    int Run = 0;
    bool AllOk = true;
    for (const qint64 Size : Sizes) {
        for (const TKind &Kind : Kinds) {
            if (!AParser.value(AKindsOpt).split(',').contains(QString(Kind.Name).section('.', 1)))
                continue;
            std::vector<std::unique_ptr<TStationProcess>> Stations;
            if (!StartPair(Lab, Temp, ++Run, Stations))
                return 1;
            TStationProcess &A = *Stations[0];
            TStationProcess &B = *Stations[1];
            const int FromA = A.EventCount();
            const int FromB = B.EventCount();
            A.Send(QString("file2 %1 - f%2 %3 %4 data=%5 name=%6 chunk=%7")
                       .arg(Guid(1))
                       .arg(Run)
                       .arg(Size)
                       .arg(Run)
                       .arg(Kind.Data, Kind.Name)
                       .arg(Chunk));
            QJsonObject Sent, Chat;
            const bool Ok =
                A.WaitFor([](const QJsonObject &E) { return IsNamed(E, "fileSent") || IsNamed(E, "error"); }, 1800000,
                          &Sent, FromA) &&
                Sent.value("ok").toBool() &&
                B.WaitFor([](const QJsonObject &E) { return IsNamed(E, "chat"); }, 600000, &Chat, FromB);
            if (!Ok) {
                std::printf("%-10lld %-22s failed: %s %s\n", Size, Kind.Text,
                            qPrintable(Sent.value("reason").toString()), qPrintable(Sent.value("text").toString()));
                AllOk = false;
                StopPair(Stations);
                continue;
            }
            // From A's connection (A's event time less its sending time) to B's chat event.
            const double Start = Sent.value("at").toDouble() - Sent.value("sendMs").toDouble();
            const double Seconds = (Chat.value("at").toDouble() - Start) / 1000.0;
            const double Rate = double(Size) / Seconds;
            std::printf("%6lld MB  %-22s %7.0f MB %9.2f %10.1f %8.1f%% %12.1f %12.1f\n", Size / 1048576, Kind.Text,
                        Sent.value("wireBytes").toDouble() / 1048576.0, Seconds, Rate / 1e6, 100.0 * Rate / Aes,
                        PeakKB(A) / 1024.0, PeakKB(B) / 1024.0);
            std::fflush(stdout);
            QFile::remove(Chat.value("savedPath").toString());
            StopPair(Stations);
        }
    }
    std::printf("\n(MB = 10^6 bytes for rates and the AES figure, 2^20 bytes for sizes and memory; A also hashes"
                " the file once before the header, not counted)\n");
    return AllOk ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_files: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption WriterOpt("writer", "Measure the test station's FILE2 writer instead of the thread.");
    const QCommandLineOption SizeOpt("size-mb", "File size in MB (1048576 bytes).", "mb", "1024");
    const QCommandLineOption KindsOpt("kinds", "Kinds of file: zip, txt (comma-separated).", "list", "zip,txt");
    const QCommandLineOption StationsOpt("stations", "Recipients per case: 1, 2 (comma-separated).", "list", "1,2");
    const QCommandLineOption SizesOpt("sizes-mb", "--writer: file sizes in MB, comma-separated.", "list", "100,1024");
    const QCommandLineOption WriterKindsOpt("writer-kinds", "--writer: kinds of file: bin, zip, txt.", "list",
                                            "bin,zip,txt");
    const QCommandLineOption ChunkOpt("chunk", "Chunk size in bytes (65536..8388608).", "bytes", "1048576");
    const QCommandLineOption FolderOpt("folder",
                                       "Folder for the file and the stations' data (default: /dev/shm when it has "
                                       "room, else the temporary folder).",
                                       "dir");
    Parser.addOptions({WriterOpt, SizeOpt, KindsOpt, StationsOpt, SizesOpt, WriterKindsOpt, ChunkOpt, FolderOpt});
    Parser.process(App);
    if (Parser.isSet(WriterOpt))
        return RunWriterBench(Parser, SizesOpt, ChunkOpt, WriterKindsOpt);
    return RunThreadBench(Parser, SizeOpt, ChunkOpt, KindsOpt, StationsOpt, FolderOpt);
}
