// Task files come from anywhere: the reader's checks before anything is decrypted, and the
// parsing of decrypted text into tasks, must refuse or accept without crashing, and every task
// accepted keeps the file's limits.

#include "platform/sqldb.h"
#include "tasks/UTaskCenter.h"

#include "fuzz/FuzzHome.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static QTemporaryDir *Home = MakeFuzzApplication("fuzz_task_file");
    static TSqlDb Db;
    static TTaskCenter *Center = nullptr;
    if (!Center) {
        Db.OpenMemory();
        Center = new TTaskCenter(nullptr, Db);
    }
    const QByteArray Bytes(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));

    // The decrypted text.
    QList<TTask> Tasks;
    QString Reason;
    if (ParseTaskExport(Bytes, Tasks, Reason)) {
        if (Tasks.isEmpty() || Tasks.size() > TaskExportMaxTasks)
            std::abort();
        for (const TTask &T : Tasks)
            if (T.Title.isEmpty() || T.Title.size() > 120 || T.Description.size() > 4000 || T.Priority < 0 ||
                T.Priority > 3 || T.Fields.size() > TaskExportMaxItems || !T.Id.isEmpty())
                std::abort();
    } else if (Reason.isEmpty() || !Tasks.isEmpty()) {
        std::abort();
    }

    // The file's header checks, where they refuse before the (slow) key derivation.
    if (!Bytes.startsWith("KTASK1") || Bytes.size() < 23) {
        const QString Path = Home->filePath("in.ktask");
        QFile File(Path);
        if (File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            File.write(Bytes);
            File.close();
            int Count = 0;
            if (Center->ImportTasks(Path, "passphrase", Count, Reason) || Reason != "this is not a Kelvor task export.")
                std::abort();
        }
    }
    return 0;
}
