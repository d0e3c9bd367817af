// Chat-file streams (FILE2) between two real stations, run by hand: station A sends files of
// 100 MB and 1 GB (by default) to station B, each station on a computer of its own (a lab host
// on one bridge, inside this program's private network namespace). Three kinds of file: random
// bytes named .bin (the sender tries zlib on every chunk, as for any file of that type), random
// bytes named .zip (a type whose compression is skipped: the pure sealing path) and report text
// (zlib shrinks it several times). A makes the bytes from a seed while it sends them, so
// neither side ever holds a file. Measured per case, with both stations started afresh: the
// throughput from A's connection to B's chat event, and the peak resident memory (VmHWM) of
// both. Set beside the single-core AES-256-GCM throughput that `openssl speed -evp
// aes-256-gcm` reports on this machine in the same run.
//
//   bench_files [--sizes-mb 100,1024] [--chunk BYTES] [--kinds bin,zip,txt]
//
// Outside a private namespace it re-runs itself under `unshare --net`; it never starts a station
// on the machine's own networks.

#include "tests/support/NetLab.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StationProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString Guid(int N)
{
    return QString("{BE4CF11E-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

// Bytes a second of one core sealing 1 MiB blocks with AES-256-GCM, as OpenSSL measures it; 0
// when it cannot be run or read.
double OpenSslAesGcm()
{
    QString Output;
    if (RunTool("openssl", {"speed", "-evp", "aes-256-gcm", "-bytes", "1048576", "-seconds", "3"}, &Output) != 0)
        return 0;
    // "AES-256-GCM    4299161.60k": thousands of bytes a second.
    const QRegularExpressionMatch M =
        QRegularExpression("^AES-256-GCM\\s+([0-9.]+)k\\s*$", QRegularExpression::MultilineOption |
                                                                    QRegularExpression::CaseInsensitiveOption)
            .match(Output);
    return M.hasMatch() ? M.captured(1).toDouble() * 1000.0 : 0;
}

bool IsNamed(const QJsonObject &AEvent, const char *AName)
{
    return AEvent.value("event").toString() == QLatin1String(AName);
}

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
    const QCommandLineOption SizesOpt("sizes-mb", "File sizes in MB (1048576 bytes), comma-separated.", "list",
                                      "100,1024");
    const QCommandLineOption ChunkOpt("chunk", "Chunk size in bytes (65536..8388608).", "bytes", "1048576");
    const QCommandLineOption KindsOpt("kinds", "Kinds of file: bin, zip, txt (comma-separated).", "list",
                                      "bin,zip,txt");
    Parser.addOptions({SizesOpt, ChunkOpt, KindsOpt});
    Parser.process(App);
    const int Chunk = qBound(65536, Parser.value(ChunkOpt).toInt(), 8388608);
    QList<qint64> Sizes;
    for (const QString &Mb : Parser.value(SizesOpt).split(',', Qt::SkipEmptyParts))
        if (Mb.toLongLong() > 0)
            Sizes << Mb.toLongLong() * 1048576;

    std::printf("openssl speed -evp aes-256-gcm (one core, 1 MiB blocks) ...\n");
    std::fflush(stdout);
    const double Aes = OpenSslAesGcm();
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
            if (!Parser.value(KindsOpt).split(',').contains(QString(Kind.Name).section('.', 1)))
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
