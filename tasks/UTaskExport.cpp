// The task file: chosen tasks and drafts under a passphrase ("KTASK1", a 16-byte salt, the
// sealed blob of the export JSON), and its reading into drafts.

#include "tasks/UTaskCenter.h"

#include "net/UChatCore.h"
#include "net/UCrypto.h"
#include "net/USealedFile.h"
#include "platform/safefile.h"
#include "platform/sqldb.h"

#include <QFileInfo>


#include <exception>

namespace {
// Export and import share this one description, so a change to the mark or the iteration count
// also affects files already written.
const TSealedFileKind TaskFileKind{QByteArrayLiteral("KTASK1"), TaskExportIterations, TaskExportMaxBytes,
                                  "the file is too large to be a task export.",
                                  "this is not a Kelvor task export."};

// At most AMax UTF-16 units, never half of a surrogate pair.
QString Cut(const QString &AText, int AMax)
{
    if (AText.size() <= AMax)
        return AText;
    QString S = AText.left(AMax);
    // Example: with AMax 120 and an emoji on units 119 and 120 of the kept text plus 1, the cut
    // ends in a lone high surrogate, which is dropped, leaving 119 units.
    if (!S.isEmpty() && S.back().isHighSurrogate())
        S.chop(1);
    return S;
}
}  // namespace

QString BytesToHexLower(const QByteArray &ABytes)
{
    return QString::fromLatin1(ABytes.toHex());
}

// Turns one JSON object from a file into task content. A missing title or more than 100 items
// refuses the task; other unusable values are shortened, cleared or replaced by a default, so one
// odd field does not cost the user the task.
bool CheckImportedTask(const TJsonValue &AObject, TTask &ATask, QString &AReason)
{
    ATask = TTask();
    DecodeTaskJson(AObject, ATask);
    // Neither the id nor the creation time is taken from the file, so an import cannot claim the
    // identity of a task already stored here.
    ATask.Id.clear();
    ATask.CreatedUtc.clear();
    // Trimming comes before the cut, so leading blanks do not use up the 120 units, and a title of
    // blanks alone counts as empty below.
    ATask.Title = Cut(TrimText(ATask.Title), 120);
    if (ATask.Title.isEmpty()) {
        AReason = "it has no title.";
        return false;
    }
    if (ATask.Fields.size() > TaskExportMaxItems) {
        AReason = QString("it has more than %1 items.").arg(TaskExportMaxItems);
        return false;
    }
    ATask.Description = Cut(ATask.Description, 4000);
    if (ATask.Priority < 0 || ATask.Priority >= TaskPriorityCount)
        ATask.Priority = 0;
    // A result of 0 means the text is no usable time; the task then has no deadline.
    if (IsoUtcToLocal(ATask.DeadlineUtc) == 0)
        ATask.DeadlineUtc.clear();
    ATask.ToText = Cut(ATask.ToText, 1000);
    // Going to the index and back leaves a code that TaskCategoryCode itself returns, not free
    // text from the file.
    ATask.Category = TaskCategoryCode(TaskCategoryIndex(ATask.Category));
    // "text" is missing here because it is the fallback: a kind of "text" is set to itself, and an
    // unknown one such as "colour" becomes "text". The comparison is case-sensitive.
    static const QStringList Kinds = {"number", "choice", "yesno", "datetime", "location"};
    for (TTaskField &F : ATask.Fields) {
        F.Name = Cut(F.Name, 200);
        F.Value = Cut(F.Value, 2000);
        F.Options = Cut(F.Options, 2000);
        if (!Kinds.contains(F.Kind))
            F.Kind = "text";
    }
    return true;
}

// All or nothing: each failure leaves ATasks empty and a sentence in AReason, so one bad task
// refuses the whole file.
bool ParseTaskExport(const QByteArray &APlain, QList<TTask> &ATasks, QString &AReason)
{
    ATasks.clear();
    try {
        TJsonValue O;
        if (!ReadJson(QString::fromUtf8(APlain), O) || !O.IsObject()) {
            AReason = "the contents of the file could not be read.";
            return false;
        }
        int Version = 0;
        const TJsonValue *V = O.Find("version");
        // A version that is absent, not a number or does not convert becomes 0 and fails the test
        // for 1 below.
        if (!V || V->Kind() != TJsonValue::jkNumber || !V->ToInt(Version))
            Version = 0;
        const TJsonValue *Format = O.Find("format");
        if (!Format || !Format->IsString() || Format->Text() != "kelvor-tasks" || Version != 1) {
            AReason = "the file is in a format or version this Kelvor cannot read.";
            return false;
        }
        const TJsonValue *Tasks = O.Find("tasks");
        if (!Tasks || !Tasks->IsArray() || Tasks->Items().empty()) {
            AReason = "the file holds no tasks.";
            return false;
        }
        const auto &Items = Tasks->Items();
        // Checked before the loop, so an oversized list costs no decoding and the int conversions
        // below stay within 500.
        if (Items.size() > size_t(TaskExportMaxTasks)) {
            AReason = QString("the file holds %1 tasks; at most %2 can be imported at once.")
                          .arg(qint64(Items.size()))
                          .arg(TaskExportMaxTasks);
            return false;
        }
        for (size_t I = 0; I < Items.size(); ++I) {
            // Counted from 1 for the user: the entry at index 0 is reported as task 1.
            const int Number = int(I) + 1;
            if (!Items[I].IsObject()) {
                AReason = QString("task %1 in the file is damaged.").arg(Number);
                ATasks.clear();
                return false;
            }
            TTask T;
            QString Why;
            if (!CheckImportedTask(Items[I], T, Why)) {
                AReason = QString("task %1 in the file cannot be imported: %2").arg(Number).arg(Why);
                ATasks.clear();
                return false;
            }
            ATasks.append(T);
        }
        return true;
    } catch (...) {
        // Tasks read before the exception are dropped too.
        ATasks.clear();
        AReason = "the contents of the file could not be read.";
        return false;
    }
}

bool TTaskCenter::ExportTasks(const QStringList &AIds, const QString &AFileName, const QString &APassphrase,
                              int &ACount, QString &AReason)
{
    // Stays 0 on each failure; the real count is set once the file has been written.
    ACount = 0;
    AReason.clear();
    if (!CryptoAvailable()) {
        AReason = "encryption is not available on this computer.";
        return false;
    }
    if (APassphrase.size() < TaskExportMinPassphrase) {
        AReason = QString("the passphrase must be at least %1 characters.").arg(TaskExportMinPassphrase);
        return false;
    }

    TJsonValue Root = TJsonValue::Object();
    Root.Add("format", TJsonValue::String("kelvor-tasks"));
    Root.Add("version", TJsonValue::Number(1));
    Root.Add("exported", TJsonValue::String(NowUtcIso()));
    if (!MyName().isEmpty())
        Root.Add("from", TJsonValue::String(MyName()));
    TJsonValue List = TJsonValue::Array();
    int Count = 0;
    for (const QString &Id : AIds) {
        TTask Source;
        // An id may name a task or a draft, and the task table is asked first. An id found in
        // neither is skipped: three ids with one unknown export two tasks. An id given twice is
        // exported twice.
        if (!GetTask(Id, Source)) {
            TTaskDraft Draft;
            if (!GetDraft(Id, Draft))
                continue;
            Source = Draft.Task;
        }
        // Copied member by member so that creator, own status and withdrawal stay out of the file.
        // A new member of TTask is exported only if it is added here.
        TTask Copy;
        Copy.Title = Source.Title;
        Copy.Description = Source.Description;
        Copy.Priority = Source.Priority;
        Copy.DeadlineUtc = Source.DeadlineUtc;
        Copy.ToText = Source.ToText;
        Copy.Fields = Source.Fields;
        Copy.Category = Source.Category;
        TJsonValue O = EncodeTaskJson(Copy);
        // The file carries neither member, in keeping with CheckImportedTask, which clears both.
        O.Remove("id");
        O.Remove("created");
        List.Append(O);
        ++Count;
    }
    // Tested before writing, so no file is made for an empty selection.
    if (Count == 0) {
        AReason = "none of the chosen tasks could be found.";
        return false;
    }
    Root.Add("tasks", List);

    QByteArray Plain = WriteJson(Root).toUtf8();
    const bool Ok = WriteSealedFile(TaskFileKind, AFileName, APassphrase, Plain, AReason);
    // Wiped before Ok is tested, so a failed write clears this buffer as well.
    WipeBytes(Plain);
    if (!Ok)
        return false;
    ACount = Count;
    Log(QString("Tasks: exported %1 task(s) to %2").arg(Count).arg(QFileInfo(AFileName).fileName()));
    return true;
}

bool TTaskCenter::ImportTasks(const QString &AFileName, const QString &APassphrase, int &ACount, QString &AReason)
{
    ACount = 0;
    AReason.clear();
    if (!CryptoAvailable()) {
        AReason = "encryption is not available on this computer.";
        return false;
    }
    QByteArray Plain;
    if (!ReadSealedFile(TaskFileKind, AFileName, APassphrase, Plain, AReason))
        return false;
    QList<TTask> Tasks;
    QString Why;
    const bool Parsed = ParseTaskExport(Plain, Tasks, Why);
    // The parsed tasks are in Tasks by now; wiping before the test covers a failed parse too.
    WipeBytes(Plain);
    if (!Parsed) {
        AReason = Why;
        return false;
    }
    try {
        // One transaction for the whole list, committed after the last draft, so that an exception
        // halfway does not count as a finished import.
        TSqlTransaction Tx(FConn);
        for (const TTask &T : Tasks) {
            TTaskDraft Draft;
            Draft.Task = T;
            WriteDraft(Draft);
        }
        Tx.Commit();
    } catch (const std::exception &E) {
        AReason = QString::fromUtf8(E.what());
        return false;
    }
    ACount = int(Tasks.size());
    Log(QString("Tasks: imported %1 task(s) as drafts from %2").arg(ACount).arg(QFileInfo(AFileName).fileName()));
    // The empty id stands for no single task, since an import can add many drafts.
    Changed(QString());
    return true;
}
