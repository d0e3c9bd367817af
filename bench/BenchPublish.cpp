// Publishing a shared file, run by hand: TFileShare::Publish (the copy into PublishedFiles and
// the piece hashing, which the window waits for) of files of 64 MiB and 1 GiB by default, beside
// `sha256sum` of the same file and the single-core SHA-256 rate of `openssl speed -evp sha256`,
// both measured in the same run. Printed per size: the rate of each, HashFilePieces alone on the
// copy, both ratios of Publish (against openssl with its target, met or missed), and the peak
// resident memory of this process (VmHWM, reset before each size).
//
//   bench_publish [--sizes-mb 64,1024] [--folder DIR]
//
// The files (random bytes, written in 4 MiB blocks, so read from the page cache afterwards) go
// to a temporary folder below DIR (default: the system's temporary folder) together with the
// file share's data folder; everything is deleted at the end. No station is started: the engine
// only lends its identity, so nothing reaches any network.

#include "bench/BenchKit.h"
#include "net/UChatCore.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "share/UFileShare.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Bytes a second of `sha256sum` over the file; 0 on failure.
double Sha256sumRate(const QString &APath)
{
    QElapsedTimer Clock;
    Clock.start();
    if (RunTool("sha256sum", {APath}) != 0)
        return 0;
    return double(QFileInfo(APath).size()) / (double(Clock.nsecsElapsed()) / 1e9);
}

double MBs(double ABytesPerSecond)
{
    return ABytesPerSecond / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    Parser.addOption({"sizes-mb", "File sizes in MiB, comma-separated.", "list", "64,1024"});
    Parser.addOption({"folder", "Folder for the files and the data folder.", "dir", QDir::tempPath()});
    Parser.process(App);

    QTemporaryDir Work(Parser.value("folder") + "/bench_publish-XXXXXX");
    if (!Work.isValid()) {
        std::fprintf(stderr, "bench_publish: cannot make a folder below %s\n", qPrintable(Parser.value("folder")));
        return 1;
    }
    UsePrivateHome(Work.filePath("home"));
    QString Why;
    if (!LoadOrCreateIdentity(Work.filePath("identity.key"), Why)) {
        std::fprintf(stderr, "bench_publish: no identity key: %s\n", qPrintable(Why));
        return 1;
    }
    LoadTrustStore(QString());
    LoadReplayStore(QString());
    TChatEngine Engine("Bench", Work.filePath("received"), QString(), 0);  // never started
    TFileShare Share(Engine, Work.filePath("data"));
    SetShareMaxBytes(1024 * MiB);

    std::printf("openssl speed -evp sha256 (one core, 1 MiB blocks) ...\n");
    const double OpenSsl = OpenSslSpeed("sha256", "sha256", 3);
    if (OpenSsl <= 0) {
        std::fprintf(stderr, "bench_publish: openssl speed gave no figure\n");
        return 1;
    }
    std::printf("  %.0f MB/s\n\n", MBs(OpenSsl));

    for (const QString &Item : Parser.value("sizes-mb").split(',', Qt::SkipEmptyParts)) {
        const qint64 Size = Item.toLongLong() * MiB;
        if (Size <= 0 || Size > ShareMaxBytes()) {
            std::fprintf(stderr, "bench_publish: %s MiB is not a size from 1 to 1024\n", qPrintable(Item));
            return 1;
        }
        const QString Source = Work.filePath(QStringLiteral("offer-%1.bin").arg(Item));
        if (!WriteRandomFile(Source, Size, 42)) {
            std::fprintf(stderr, "bench_publish: cannot write %s\n", qPrintable(Source));
            return 1;
        }
        Sha256sumRate(Source);  // warms the page cache like the publish's own read of it

        ResetPeak(getpid());
        QElapsedTimer Clock;
        Clock.start();
        QString Error;
        const QString FileId = Share.Publish(Source, QString(), true, {}, {}, Error);
        const double Seconds = double(Clock.nsecsElapsed()) / 1e9;
        const qint64 Peak = qint64(StatusKB(getpid(), "VmHWM"));
        if (FileId.isEmpty()) {
            std::fprintf(stderr, "bench_publish: %s\n", qPrintable(Error));
            return 1;
        }
        const double Publish = double(Size) / Seconds;

        TShareEntry Entry;
        Share.TryGetEntry(FileId, Entry);
        Clock.restart();
        TPieceHashes Hashes;
        const bool Hashed = HashFilePieces(Entry.LocalPath, Hashes, Why);
        const double HashOnly = Hashed ? double(Size) / (double(Clock.nsecsElapsed()) / 1e9) : 0;

        const double Sum = Sha256sumRate(Source);
        std::printf("%s MiB\n", qPrintable(Item));
        std::printf("  Publish (copy and piece hashes) %8.0f MB/s  (%.2f s, peak memory %lld MiB)\n", MBs(Publish),
                    Seconds, Peak / 1024);
        std::printf("  HashFilePieces of the copy      %8.0f MB/s\n", MBs(HashOnly));
        std::printf("  sha256sum of the file           %8.0f MB/s\n", MBs(Sum));
        std::printf("  openssl speed -evp sha256       %8.0f MB/s\n", MBs(OpenSsl));
        std::printf("  ratio Publish / sha256sum        %.2f\n", Sum > 0 ? Publish / Sum : 0.0);
        std::printf("  ratio Publish / openssl          %.2f  (target: at least 0.60) %s\n\n", Publish / OpenSsl,
                    Publish / OpenSsl >= 0.60 ? "met" : "missed");

        Share.Withdraw(FileId);  // deletes the copy in PublishedFiles
        QFile::remove(Source);
    }
    return 0;
}
