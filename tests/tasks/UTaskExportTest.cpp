// The task file: a round trip with its size, a file written by an independent script read by
// ImportTasks and ours read by the script, every refusal with its reason, the safe form of
// imported tasks, and a failed export that leaves the old file as it was.

#include "tests/tasks/TaskTestKit.h"

#include "net/UCrypto.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <sys/resource.h>

namespace {
// Long enough for an export, which refuses fewer than 8 characters.
const QString Pass = "correct horse";

// Builds and opens task files with the crypto functions directly, so the file layout is checked
// against a second description of it and not only against the exporter itself.
class TaskExport : public TaskCenterTest
{
protected:
    QString Path(const QString &AName) const { return FTemp.filePath(AName); }

    // Writes AJson as the plain text of a task file under APass, as our writer does.
    void WriteFile(const QString &AName, const QByteArray &APlain, const QString &APass = Pass)
    {
        // A fresh salt goes into each file, so the same passphrase gives another key every time.
        // The key is made from the salt's hex text, not its raw bytes; reader and writer must
        // agree on that and on the 200000 rounds.
        const QByteArray Salt = RandomBytes(16);
        const QByteArray Key = DeriveKeyPbkdf2(APass, QString::fromLatin1(Salt.toHex()), 200000);
        WriteRaw(AName, "KTASK1" + Salt + AesGcmEncrypt(APlain, Key));
    }
    // Writes the bytes as they are, for files whose header or length is wrong.
    void WriteRaw(const QString &AName, const QByteArray &ABytes)
    {
        QFile F(Path(AName));
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(ABytes);
    }
    // The decrypted JSON of one of our files.
    QByteArray Open(const QString &AName, const QString &APass = Pass)
    {
        QFile F(Path(AName));
        EXPECT_TRUE(F.open(QIODevice::ReadOnly));
        const QByteArray Data = F.readAll();
        // Undoes WriteFile: bytes 0 to 5 are the mark, 6 to 21 the salt, and from 22 on stands
        // what AesGcmEncrypt returned.
        const QByteArray Key = DeriveKeyPbkdf2(APass, QString::fromLatin1(Data.mid(6, 16).toHex()), 200000);
        return AesGcmDecrypt(Data.mid(22), Key);
    }
    // The version and format can be changed to make files that must be refused. QJsonObject sorts
    // its keys, so "tasks" comes before "version" here, unlike in our own export; the reader must
    // not depend on the order.
    static QByteArray ExportJson(const QJsonArray &ATasks, int AVersion = 1, const QString &AFormat = "kelvor-tasks")
    {
        return QJsonDocument(QJsonObject{{"format", AFormat}, {"version", AVersion}, {"tasks", ATasks}})
            .toJson(QJsonDocument::Compact);
    }
    // Counts the stored rows. The tests have a local variable Count, which hides the fixture's
    // function of that name, so they call this instead.
    int Drafts() { return int(Count("SELECT COUNT(*) FROM TaskDrafts")); }
};
}  // namespace

TEST_F(TaskExport, RoundTripOfATaskAndADraftWithTheFileSize)
{
    TTask T;
    T.Id = "t1";
    T.CreatedUtc = "2026-01-01T00:00:00.000Z";
    T.Title = "Stored";
    T.Priority = 2;
    T.Category = "EP";
    T.Fields = {{"Area", "31U", "location", "52.5;4.9"}};
    FCenter->StoreTask(T);
    TTaskDraft D;
    D.Task.Title = "Drafted";
    D.Everyone = true;
    D.Clients = {"{G}"};
    FCenter->SaveDraft(D);

    int Count = -1;
    QString Reason;
    // Stored tasks and drafts can be exported together by id. The unknown id "missing" is skipped,
    // not refused, so the count is 2.
    ASSERT_TRUE(FCenter->ExportTasks({"t1", "missing", D.Id}, Path("out.ktask"), Pass, Count, Reason))
        << Reason.toStdString();
    EXPECT_EQ(Count, 2);
    EXPECT_TRUE(FLog.contains("Tasks: exported 2 task(s) to out.ktask"));
    const QByteArray Plain = Open("out.ktask");
    // AES-GCM keeps the length of the text, so a file is always 51 bytes longer than its JSON:
    // 1000 bytes of JSON make a file of 1051.
    EXPECT_EQ(QFileInfo(Path("out.ktask")).size(), 6 + 16 + 1 + 12 + Plain.size() + 16);
    EXPECT_TRUE(Plain.startsWith(R"({"format":"kelvor-tasks","version":1,"exported":")")) << Plain.constData();
    // An id or creation time would tie the copy to the task it came from, so neither is written.
    EXPECT_FALSE(Plain.contains("\"id\"") || Plain.contains("\"created\"")) << Plain.constData();
    // Compared as raw text, which also fixes the order of the keys and shows that empty values are
    // written out rather than left off.
    EXPECT_TRUE(Plain.contains(R"({"title":"Stored","desc":"","prio":2,"deadline":"","to":"",)"
                               R"("fields":[["Area","31U","location","52.5;4.9"]],"cat":"EP"})"))
        << Plain.constData();

    // Empties the store, so the drafts found below can only come from the file, and forgets the
    // earlier change notices.
    FCenter->ClearAll();
    FChanged.clear();
    ASSERT_TRUE(FCenter->ImportTasks(Path("out.ktask"), Pass, Count, Reason)) << Reason.toStdString();
    EXPECT_EQ(Count, 2);
    // One notice with an empty argument covers the whole import, rather than one for each task.
    EXPECT_EQ(FChanged, QStringList({""}));
    EXPECT_TRUE(FLog.contains("Tasks: imported 2 task(s) as drafts from out.ktask"));
    QStringList Titles;
    for (const TTaskDraft &Got : FCenter->GetDrafts()) {
        Titles << Got.Task.Title;
        // The draft was saved for everyone and with a client, but recipients do not travel in the
        // file: they have to be chosen again.
        EXPECT_FALSE(Got.Everyone);
        EXPECT_TRUE(Got.Clients.isEmpty());
        EXPECT_TRUE(Got.Task.Id.isEmpty());
        if (Got.Task.Title == "Stored") {
            EXPECT_EQ(Got.Task.Category, "EP");
            EXPECT_EQ(Got.Task.Fields.size(), 1);
        }
    }
    // Sorted because the test does not rely on the order in which GetDrafts returns them.
    Titles.sort();
    EXPECT_EQ(Titles, QStringList({"Drafted", "Stored"}));
}

TEST_F(TaskExport, FilesOfAnIndependentWriterAreReadAndOursAreReadByIt)
{
    const QString Tool = QStringLiteral(KTASK_TOOL);
    QProcess Probe;
    Probe.start("python3", {"-c", "import cryptography.hazmat.primitives.ciphers.aead"});
    // waitForFinished is false when python3 cannot be started or takes over 30 seconds; a missing
    // module gives a non-zero exit code. Either one skips the test instead of failing it.
    if (!Probe.waitForFinished(30000) || Probe.exitCode() != 0)
        GTEST_SKIP() << "python3 with the cryptography module is not installed";

    // Theirs, read by us.
    QJsonArray Fields;  // appended: a braced array of one array is a copy of it to some compilers
    Fields.append(QJsonArray{"Band", "30-88", "text", ""});
    // The accented letter is given as its two UTF-8 bytes, which shows whether both sides agree on
    // the encoding. The category is in lower case and must come back as EWTO.
    const QByteArray Plain = ExportJson({QJsonObject{
        {"title", QString::fromUtf8("Caf\xC3\xA9 watch")}, {"prio", 3}, {"cat", "ewto"}, {"fields", Fields}}});
    {
        // The block closes the file, and so flushes it, before the script reads it.
        QFile F(Path("plain.json"));
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Plain);
    }
    QProcess Write;
    Write.start("python3", {Tool, "write", Path("theirs.ktask"), Pass, Path("plain.json")});
    ASSERT_TRUE(Write.waitForFinished(60000));
    ASSERT_EQ(Write.exitCode(), 0) << Write.readAllStandardError().constData();
    int Count = 0;
    QString Reason;
    ASSERT_TRUE(FCenter->ImportTasks(Path("theirs.ktask"), Pass, Count, Reason)) << Reason.toStdString();
    ASSERT_EQ(Count, 1);
    const TTaskDraft D = FCenter->GetDrafts().value(0);
    EXPECT_EQ(D.Task.Title, QString::fromUtf8("Caf\xC3\xA9 watch"));
    EXPECT_EQ(D.Task.Priority, 3);
    EXPECT_EQ(D.Task.Category, "EWTO");
    EXPECT_EQ(D.Task.Fields.value(0).Value, "30-88");

    // Ours, read by them.
    ASSERT_TRUE(FCenter->ExportTasks({D.Id}, Path("ours.ktask"), Pass, Count, Reason)) << Reason.toStdString();
    QProcess Read;
    Read.start("python3", {Tool, "read", Path("ours.ktask"), Pass});
    ASSERT_TRUE(Read.waitForFinished(60000));
    ASSERT_EQ(Read.exitCode(), 0) << Read.readAllStandardError().constData();
    const QJsonObject Back = QJsonDocument::fromJson(Read.readAllStandardOutput()).object();
    EXPECT_EQ(Back.value("format").toString(), "kelvor-tasks");
    EXPECT_EQ(Back.value("tasks").toArray().at(0).toObject().value("title").toString(),
              QString::fromUtf8("Caf\xC3\xA9 watch"));
}

TEST_F(TaskExport, RefusalsGiveTheirReasonAndImportNothing)
{
    int Count = 0;
    QString Reason;
    // Export.
    TTaskDraft D;
    D.Task.Title = "x";
    FCenter->SaveDraft(D);
    // Seven characters, one too few.
    EXPECT_FALSE(FCenter->ExportTasks({D.Id}, Path("a.ktask"), "1234567", Count, Reason));
    EXPECT_EQ(Reason, "the passphrase must be at least 8 characters.");
    EXPECT_FALSE(FCenter->ExportTasks({"none", "nor this"}, Path("a.ktask"), Pass, Count, Reason));
    EXPECT_EQ(Reason, "none of the chosen tasks could be found.");
    // A refused export must not leave even an empty file behind.
    EXPECT_FALSE(QFile::exists(Path("a.ktask")));
    // Removed so that the count of drafts after the failed imports has to be 0.
    FCenter->DeleteDraft(D.Id);

    // Import.
    QJsonArray Many;
    // One more than the 500 an import takes.
    for (int I = 0; I < 501; ++I)
        Many.append(QJsonObject{{"title", QString("t%1").arg(I)}});
    // A title of nothing but white space counts as none. It stands at index 2, and the message
    // counts from 1, so it names task 3.
    QJsonArray ThirdUntitled{QJsonObject{{"title", "one"}}, QJsonObject{{"title", "two"}},
                             QJsonObject{{"title", " \t\r\n"}}};
    // The second entry is a text where an object is needed.
    QJsonArray SecondDamaged{QJsonObject{{"title", "one"}}, "two"};
    QJsonArray ManyItems;
    for (int I = 0; I < 101; ++I)
        ManyItems.append(QJsonArray{"a", "b"});
    WriteFile("ok.ktask", ExportJson({QJsonObject{{"title", "fine"}}}));
    WriteFile("v2.ktask", ExportJson({QJsonObject{{"title", "x"}}}, 2));
    WriteFile("caps.ktask", ExportJson({QJsonObject{{"title", "x"}}}, 1, "KELVOR-TASKS"));
    WriteFile("noversion.ktask", R"({"format":"kelvor-tasks","tasks":[{"title":"x"}]})");
    WriteFile("empty.ktask", ExportJson({}));
    // An object in place of the array is treated as a file without tasks, not as a damaged one.
    WriteFile("notasks.ktask", R"({"format":"kelvor-tasks","version":1,"tasks":{}})");
    WriteFile("many.ktask", ExportJson(Many));
    WriteFile("third.ktask", ExportJson(ThirdUntitled));
    WriteFile("damaged.ktask", ExportJson(SecondDamaged));
    WriteFile("items.ktask", ExportJson({QJsonObject{{"title", "x"}, {"fields", ManyItems}}}));
    WriteFile("array.ktask", "[1]");
    // Correctly encrypted, but it decrypts to no bytes at all, which gets the same reason as a
    // wrong passphrase.
    WriteFile("nothing.ktask", "");
    // Mark and salt make 22 bytes with nothing encrypted after them, so this fails as a foreign
    // file before a key is tried.
    WriteRaw("short.ktask", "KTASK1" + QByteArray(16, 's'));
    WriteRaw("other.ktask", "KTASK2" + QByteArray(100, 's'));
    {
        QFile Big(Path("big.ktask"));
        ASSERT_TRUE(Big.open(QIODevice::WriteOnly));
        Big.write("KTASK1");
        // 16 MiB is 16777216 bytes, so this is one byte more. resize sets the length without the
        // test having to write the contents.
        ASSERT_TRUE(Big.resize(16777217));
    }
    struct TCase
    {
        const char *File;
        QString Pass;
        QString Reason;
    };
    // The files that decrypt fail at different depths: at the JSON itself, at format and version,
    // at the number of tasks, and at a single task, which is then named by its number.
    const TCase Cases[] = {
        {"ok.ktask", "", "no key could be made from the passphrase."},
        {"ok.ktask", "wrong passphrase", "the passphrase is wrong, or the file is damaged."},
        {"nothing.ktask", Pass, "the passphrase is wrong, or the file is damaged."},
        {"short.ktask", Pass, "this is not a Kelvor task export."},
        {"other.ktask", Pass, "this is not a Kelvor task export."},
        {"big.ktask", Pass, "the file is too large to be a task export."},
        {"missing.ktask", Pass, "the file could not be read: " + QString::fromLocal8Bit(strerror(ENOENT)) + "."},
        {"v2.ktask", Pass, "the file is in a format or version this Kelvor cannot read."},
        {"caps.ktask", Pass, "the file is in a format or version this Kelvor cannot read."},
        {"noversion.ktask", Pass, "the file is in a format or version this Kelvor cannot read."},
        {"empty.ktask", Pass, "the file holds no tasks."},
        {"notasks.ktask", Pass, "the file holds no tasks."},
        {"many.ktask", Pass, "the file holds 501 tasks; at most 500 can be imported at once."},
        {"third.ktask", Pass, "task 3 in the file cannot be imported: it has no title."},
        {"damaged.ktask", Pass, "task 2 in the file is damaged."},
        {"items.ktask", Pass, "task 1 in the file cannot be imported: it has more than 100 items."},
        {"array.ktask", Pass, "the contents of the file could not be read."},
    };
    for (const TCase &C : Cases) {
        // Set to -1 so that the 0 checked below must have been written by the refused import.
        Count = -1;
        EXPECT_FALSE(FCenter->ImportTasks(Path(C.File), C.Pass, Count, Reason)) << C.File;
        EXPECT_EQ(Reason, C.Reason) << C.File;
        EXPECT_EQ(Count, 0) << C.File;
    }
    // third.ktask and damaged.ktask begin with good tasks, and those are not stored either: a file
    // is imported whole or not at all.
    EXPECT_EQ(Drafts(), 0);
    // The same file that failed with two other passphrases now works, so those refusals were due
    // to the passphrase.
    EXPECT_TRUE(FCenter->ImportTasks(Path("ok.ktask"), Pass, Count, Reason)) << Reason.toStdString();
    EXPECT_EQ(Drafts(), 1);
}

TEST_F(TaskExport, ImportedTasksAreMadeSafe)
{
    // The first item is over the limit in every text and has an unknown kind, the second is in
    // order, and the third has a kind that differs only in its capital letter.
    QJsonArray Items{QJsonArray{QString(300, 'l'), QString(3000, 'v'), "slider", QString(2500, 'o')},
                     QJsonArray{"Area", "31U", "location", "52.5;4.9"}, QJsonArray{"K", "x", "Number", ""}};
    const QJsonObject Task{{"title", "  " + QString(200, 'T') + "\t"}, {"desc", QString(5000, 'd')},
                           {"prio", 7}, {"cat", "es"}, {"deadline", "when it suits"}, {"to", QString(1200, 'w')},
                           {"fields", Items}, {"id", "kept?"}, {"created", "2026-01-01T00:00:00.000Z"}};
    QList<TTask> Tasks;
    QString Reason;
    // Parses the JSON directly, without a file, a key or the store.
    ASSERT_TRUE(ParseTaskExport(ExportJson({Task}), Tasks, Reason)) << Reason.toStdString();
    ASSERT_EQ(Tasks.size(), 1);
    const TTask &T = Tasks[0];
    // Trimmed first and then cut. Cutting first would count the two leading spaces and leave only
    // 118 letters.
    EXPECT_EQ(T.Title, QString(120, 'T'));
    EXPECT_EQ(T.Description.size(), 4000);
    // A priority out of range becomes 0 instead of stopping the import; the bad deadline is
    // likewise emptied. A missing title and too many items are what refuse a task.
    EXPECT_EQ(T.Priority, 0);
    EXPECT_EQ(T.Category, "ES");
    EXPECT_TRUE(T.DeadlineUtc.isEmpty());
    EXPECT_EQ(T.ToText.size(), 1000);
    // The file does carry an id and a creation time, but they are dropped, so a file cannot pass
    // itself off as an existing task.
    EXPECT_TRUE(T.Id.isEmpty());
    EXPECT_TRUE(T.CreatedUtc.isEmpty());
    ASSERT_EQ(T.Fields.size(), 3);
    EXPECT_EQ(T.Fields[0].Name.size(), 200);
    EXPECT_EQ(T.Fields[0].Value.size(), 2000);
    EXPECT_EQ(T.Fields[0].Options.size(), 2000);
    EXPECT_EQ(T.Fields[0].Kind, "text");
    EXPECT_EQ(T.Fields[1].Kind, "location");
    EXPECT_EQ(T.Fields[2].Kind, "text");  // kinds match exactly
    // "GEN" and unknown codes are General.
    for (const char *Cat : {"GEN", "xyz"}) {
        // Tasks still holds the ES task from above on the first pass, so an empty category also
        // shows that the parser replaces the list and does not append to it.
        ASSERT_TRUE(ParseTaskExport(ExportJson({QJsonObject{{"title", "x"}, {"cat", Cat}}}), Tasks, Reason));
        EXPECT_TRUE(Tasks[0].Category.isEmpty()) << Cat;
    }
}

TEST_F(TaskExport, AFailedExportLeavesTheOldFile)
{
    WriteRaw("keep.ktask", "old contents");
    TTaskDraft D;
    // Long enough to take the file well past the 64-byte limit set below.
    D.Task.Title = QString(500, 'x');
    FCenter->SaveDraft(D);
    // The file-size limit of this process makes every write past 64 bytes fail.
    rlimit Old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error the
    // exporter can report.
    const auto OldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Small = Old;
    // Only the soft limit is lowered. An ordinary process may raise it again up to the hard limit,
    // which stays as it was.
    Small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    int Count = 0;
    QString Reason;
    const bool Ok = FCenter->ExportTasks({D.Id}, Path("keep.ktask"), Pass, Count, Reason);
    // Limit and signal are put back before anything is checked, so that a failed check cannot
    // leave them in force for later tests or for the test's own output.
    setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldSignal);
    EXPECT_FALSE(Ok);
    // Only the start is compared, as the rest is the cause of the failed write.
    EXPECT_TRUE(Reason.startsWith("the file could not be written: ")) << Reason.toStdString();
    EXPECT_EQ(Count, 0);
    QFile F(Path("keep.ktask"));
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    // The old bytes are intact, so the export cannot have opened the target for writing before the
    // new contents were complete.
    EXPECT_EQ(F.readAll(), "old contents");
    // Hidden files are listed too, so a leftover temporary file is found even if its name begins
    // with a dot.
    EXPECT_EQ(QDir(FTemp.path()).entryList(QDir::Files | QDir::Hidden).filter(".tmp").size(), 0);
    // And a working one replaces it whole.
    ASSERT_TRUE(FCenter->ExportTasks({D.Id}, Path("keep.ktask"), Pass, Count, Reason)) << Reason.toStdString();
    // Open decrypts the file from its first byte, so this would fail if any of the old contents
    // were left in front.
    EXPECT_TRUE(Open("keep.ktask").contains(QString(500, 'x').toUtf8()));
}
