// The task centre, run by hand: ExportTasks and ImportTasks of 500 tasks beside `openssl kdf`
// (PBKDF2-HMAC-SHA256, 200,000 iterations, the same salt form) and the in-process key
// derivation, measured in the same run, with the ratio (the derivation should dominate); then
// OpenCount and GetTasks over 10,000 and 100,000 stored incoming tasks.
//
//   bench_tasks [--folder DIR] [--rounds N]
//
// Everything lives in an encrypted message database in a temporary folder below DIR and is
// deleted at the end. No station is started: nothing reaches any network.

#include "bench/BenchKit.h"
#include "chat/UDataStore.h"
#include "net/UCrypto.h"
#include "platform/sqldb.h"
#include "tasks/UTaskCenter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
const QString Key = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const QString Pass = "bench passphrase";

TTask SampleTask(int I, bool AIncoming)
{
    TTask T;
    T.Id = QString("%1").arg(I, 32, 16, QChar('0'));
    T.Incoming = AIncoming;
    T.CreatorGuid = "{7A5C0000-0000-4000-8000-000000000001}";
    T.CreatorName = "Anna";
    // The day stops at 28, so the date exists in every month. I = 500 gives month 1 + 8, day 1 +
    // 24, hour 20 and minute 20: 2026-09-25T20:20:00.000Z.
    T.CreatedUtc = QString("2026-%1-%2T%3:%4:00.000Z")
                       .arg(1 + I % 12, 2, 10, QChar('0'))
                       .arg(1 + I % 28, 2, 10, QChar('0'))
                       .arg(I % 24, 2, 10, QChar('0'))
                       .arg(I % 60, 2, 10, QChar('0'));
    T.Title = QString("Task %1: watch the band").arg(I);
    T.Description = QString("Intent and information requirements of tasking %1. ").arg(I).repeated(4);
    T.Priority = I % 4;
    T.ToText = "Everyone";
    T.Fields = {{"Frequency range (MHz, from - to)", "30 - 88", "text", ""},
                {"Area of interest", "31U FU 12345 67890", "location", "52.370216;4.895168"},
                {"Reporting", "Every hour", "choice", "On detection|Every hour|At end of task"}};
    T.Category = "ES";
    // Thirds by I: 0 is DONE, 1 is BUSY, 2 has no status, 3 is DONE again.
    T.MyStatus = I % 3 == 0 ? "DONE" : (I % 3 == 1 ? "BUSY" : "");
    return T;
}

// Stores the tasks AFrom to ATo - 1 in one transaction instead of one per task. ADb must be the
// connection ACenter was built on, or the transaction doesn't cover its writes.
void Fill(TTaskCenter &ACenter, TSqlDb &ADb, int AFrom, int ATo, bool AIncoming)
{
    TSqlTransaction Tx(ADb);
    for (int I = AFrom; I < ATo; ++I)
        ACenter.StoreTask(SampleTask(I, AIncoming));
    Tx.Commit();
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    Parser.addOption({"folder", "Folder for the database and the files.", "dir", QDir::tempPath()});
    Parser.addOption({"rounds", "Runs of each measurement (the median is printed).", "n", "5"});
    Parser.process(App);
    // Text that isn't a number reads as 0, so the lower bound of 1 keeps the median from having no
    // runs.
    const int Rounds = std::max(1, Parser.value("rounds").toInt());
    // Declared before Store and Center, so it is destroyed after them: the database is closed
    // before its folder is deleted.
    QTemporaryDir Temp(Parser.value("folder") + "/bench-tasks-XXXXXX");
    if (!Temp.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The openssl process started below inherits this too.
    qputenv("HOME", Temp.path().toLocal8Bit());

    auto Store = std::make_unique<TChatDataStore>(Temp.filePath("chatapp.db"), Key);
    TTaskCenter Center(nullptr, Store->Connection());

    // ---- Export and import of 500 tasks against the key derivation alone.
    Fill(Center, Store->Connection(), 0, 500, false);
    QStringList Ids;
    for (const TTask &T : Center.GetTasks(false))
        Ids << T.Id;
    const QString File = Temp.filePath("bench.ktask");
    int Count = 0;
    QString Reason;
    const double ExportMs = MedianMs(Rounds, [&] {
        if (!Center.ExportTasks(Ids, File, Pass, Count, Reason))
            std::fprintf(stderr, "export: %s\n", qPrintable(Reason));
    });
    const qint64 FileBytes = QFileInfo(File).size();
    // A failed import prints its reason, and its time still counts in the median.
    const double ImportMs = MedianMs(Rounds, [&] {
        if (!Center.ImportTasks(File, Pass, Count, Reason))
            std::fprintf(stderr, "import: %s\n", qPrintable(Reason));
        // Keeps a round from meeting rows the previous one left in TaskDrafts. The DELETE runs
        // inside the timed function, so its cost is part of ImportMs.
        Store->Connection().Exec("DELETE FROM TaskDrafts");
    });
    const QString SaltText = BytesToHexLower(RandomBytes(16));
    const double KdfMs = MedianMs(Rounds, [&] {
        // This figure includes starting the process; DeriveKeyPbkdf2 below is measured without
        // that.
        QProcess P;
        P.start("openssl", {"kdf", "-binary", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:" + Pass,
                            "-kdfopt", "salt:" + SaltText, "-kdfopt", "iter:200000", "PBKDF2"});
        P.waitForFinished(60000);
    });
    // The openssl call spells out its iteration count, so a change of TaskExportIterations must be
    // repeated there or the two rows no longer compare.
    const double InProcessKdfMs = MedianMs(Rounds, [&] { DeriveKeyPbkdf2(Pass, SaltText, TaskExportIterations); });
    std::printf("500 tasks, file %lld bytes, median of %d runs\n", static_cast<long long>(FileBytes), Rounds);
    std::printf("  ExportTasks            %8.1f ms\n", ExportMs);
    std::printf("  ImportTasks            %8.1f ms\n", ImportMs);
    std::printf("  openssl kdf (process)  %8.1f ms\n", KdfMs);
    std::printf("  DeriveKeyPbkdf2        %8.1f ms\n", InProcessKdfMs);
    // Near 1.00 the derivation takes almost all the time; 1.50 means an export costs half as much
    // again as one openssl run.
    std::printf("  export / openssl kdf   %8.2f\n", ExportMs / KdfMs);
    std::printf("  import / openssl kdf   %8.2f\n", ImportMs / KdfMs);
    // The next part counts its Ids from 0 again, the same Ids as the exported tasks.
    Center.ClearAll();

    // ---- The list and the open count over many stored tasks.
    int Stored = 0;
    for (const int Total : {10000, 100000}) {
        // Adds only what is lacking: first 0 to 9,999, then 10,000 to 99,999. The totals must
        // therefore rise. Filling is not timed.
        Fill(Center, Store->Connection(), Stored, Total, true);
        Stored = Total;
        int Open = 0;
        qsizetype Listed = 0;
        const double OpenMs = MedianMs(Rounds, [&] { Open = Center.OpenCount(); });
        const double ListMs = MedianMs(Rounds, [&] { Listed = Center.GetTasks(true).size(); });
        std::printf("%d incoming tasks: OpenCount %.1f ms (%d open), GetTasks %.1f ms (%lld tasks)\n", Total, OpenMs,
                    Open, ListMs, static_cast<long long>(Listed));
    }
    return 0;
}
