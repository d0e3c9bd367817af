// The retention purge on a real encrypted database and real files in a private home: what
// each step deletes and keeps, the log lines, and the once-a-day timer.

#include "app/URetentionPurge.h"

#include "tests/chat/StoreTestKit.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {
// Runs the retention purge against rows and files of known age and checks what is left. Each test
// fills the store and folders, sets Settings, Folders and callbacks on Purge, then calls
// PurgeOldData with a chosen moment and compares the lines that OnLog collected. A TDateTime
// counts in days, so ages are made by plain subtraction. A retention setting left at its default
// switches that step off, which lets a test look at one step alone. The once-a-day timer and the
// size texts of the log lines are checked at the end.
TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0)
{
    return DateTimeFromQt(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond)));
}

// googletest builds a new fixture for each test, so every test starts with an empty home, a new
// database and default settings.
class URetentionPurge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Store = std::make_unique<TChatDataStore>(FHome.Path() + "/chatapp.db", KeyA);
        Purge.OnLog = [this](const QString &ALine) { Lines << ALine; };
    }

    // A file of ASize bytes last written ADaysAgo days before now.
    QString MakeFile(const QString &APath, double ADaysAgo, int ASize = 5)
    {
        // Creates the folders on the way, so callers can name nested paths directly.
        QDir().mkpath(QFileInfo(APath).absolutePath());
        QFile File(APath);
        // EXPECT and not ASSERT, because a function that returns a value cannot use googletest's
        // fatal checks.
        EXPECT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate)) << APath.toStdString();
        File.write(QByteArray(ASize, 'x'));
        File.flush();  // a write after the time was set would set it anew
        EXPECT_TRUE(File.setFileTime(QtFromDateTime(LocalNow() - ADaysAgo), QFileDevice::FileModificationTime));
        return APath;
    }

    // Declared first and so destroyed last: the store closes its database before the home folder
    // goes.
    TTempHome FHome;
    std::unique_ptr<TChatDataStore> Store;
    TRetentionPurge Purge;
    QStringList Lines;
};
}  // namespace

TEST_F(URetentionPurge, OldMessagesGoAndPinnedOnesStayWhenAsked)
{
    const TDateTime Now = LocalNow();
    // Both settings run on the same store, which is emptied first so that the counts start from
    // zero.
    for (const bool KeepPinned : {true, false}) {
        Store->ClearMessages();
        Lines.clear();
        // With a limit of 30 days the two rows of 40 days are due and the one of 29 is not.
        // Keeping pinned rows deletes 1 and leaves 2; otherwise 2 go and 1 stays.
        InsertRow(*Store, {.Ts = StoredTsText(Now - 40), .Body = "old"});
        InsertRow(*Store, {.Ts = StoredTsText(Now - 40), .Body = "old pinned", .Pinned = 1});
        InsertRow(*Store, {.Ts = StoredTsText(Now - 29), .Body = "recent"});
        int Reloads = 0;
        Purge.OnMessagesDeleted = [&Reloads] { ++Reloads; };
        Purge.Settings = {.RetainMsgDays = 30, .KeepPinned = KeepPinned};
        Purge.PurgeOldData(Store.get(), Now);

        const int Deleted = KeepPinned ? 1 : 2;
        EXPECT_EQ(Store->MessageCount(), 3 - Deleted) << KeepPinned;
        EXPECT_EQ(Lines, QStringList({QString("GDPR: %1 message(s) older than 30 days deleted, database compacted.")
                                          .arg(Deleted)}));
        EXPECT_EQ(Reloads, 1);
        Purge.PurgeOldData(Store.get(), Now);  // nothing more to delete: no line, no reload
        EXPECT_EQ(Lines.size(), 1);
        EXPECT_EQ(Reloads, 1);
    }
}

TEST_F(URetentionPurge, OperatorFolderLosesOnlyTheFilesReceivedThere)
{
    // In a folder other than the program's own, a file goes only if it is old, really lies there
    // and is listed as received. Each file that stays misses one condition: holiday.jpg is not
    // listed, today.txt is too new, sent.txt was sent, and listed.txt lies elsewhere.
    const QString Downloads = FHome.Path() + "/Downloads";  // chosen by the operator
    const QString Listed = MakeFile(Downloads + "/report.pdf", 40);
    const QString ListedPart = MakeFile(Downloads + "/sub/track.part", 40, 7);
    const QString Unrelated = MakeFile(Downloads + "/holiday.jpg", 400);
    const QString Recent = MakeFile(Downloads + "/today.txt", 1);
    const QString Sent = MakeFile(Downloads + "/sent.txt", 40);
    const QString Outside = MakeFile(FHome.Path() + "/Elsewhere/listed.txt", 40);
    const QString Link = Downloads + "/link.txt";
    // The link is listed and leads to an old file, yet neither the link nor its target may be
    // deleted.
    ASSERT_TRUE(QFile::link(Unrelated, Link));
    for (const QString &Path : {Listed, ListedPart, Recent, Outside, Link})
        InsertRow(*Store, {.Direction = "IN", .Kind = "FILE", .FilePath = Path});
    InsertRow(*Store, {.Direction = "OUT", .Kind = "FILE", .FilePath = Sent});
    int Checks = 0;
    Purge.OnCheckLocalCopies = [&Checks] { ++Checks; };
    Purge.Folders.DownloadDir = Downloads;
    Purge.Folders.OwnReceivedDir = FHome.Path() + "/Kelvor/ReceivedFiles";
    Purge.Settings = {.RetainFilesDays = 30};
    Purge.PurgeOldData(Store.get(), LocalNow());

    EXPECT_FALSE(QFile::exists(Listed));
    EXPECT_FALSE(QFile::exists(ListedPart));
    for (const QString &Path : {Unrelated, Recent, Sent, Outside, Link})
        EXPECT_TRUE(QFile::exists(Path)) << Path.toStdString();
    // 5 bytes of report.pdf and 7 of track.part make the 12.
    EXPECT_EQ(Lines, QStringList({"GDPR: 2 file(s) older than 30 days deleted (12 bytes)."}));
    EXPECT_EQ(Checks, 0);  // no file share
}

TEST_F(URetentionPurge, OwnFoldersLoseEveryOldFileButUnfinishedDownloads)
{
    const QString Received = FHome.Path() + "/Kelvor/ReceivedFiles";
    const QString Network = FHome.Path() + "/Kelvor/NetworkFiles";
    const QString Old = MakeFile(Received + "/old.txt", 31, 1024);
    const QString OldNested = MakeFile(Received + "/sub/.hidden", 31, 1024);
    const QString OldPartHere = MakeFile(Received + "/x.PART", 31, 1024);  // kept only in the share's folder
    const QString New = MakeFile(Received + "/new.txt", 29);
    const QString OldShared = MakeFile(Network + "/map.tif", 31, 1024);
    const QString OldPart = MakeFile(Network + "/map2.tif.part", 31);
    const QString OldPartCaps = MakeFile(Network + "/map3.tif.PART", 31);
    int Checks = 0;
    Purge.OnCheckLocalCopies = [&Checks] { ++Checks; };
    // With both paths equal the folder counts as the program's own, so it is swept by age alone;
    // no rows are stored in this test.
    Purge.Folders.DownloadDir = Purge.Folders.OwnReceivedDir = Received;
    Purge.Folders.NetworkDir = Network;
    Purge.Settings = {.RetainFilesDays = 30};
    Purge.PurgeOldData(Store.get(), LocalNow());

    for (const QString &Path : {Old, OldNested, OldPartHere, OldShared})
        EXPECT_FALSE(QFile::exists(Path)) << Path.toStdString();
    for (const QString &Path : {New, OldPart, OldPartCaps})
        EXPECT_TRUE(QFile::exists(Path)) << Path.toStdString();
    // Four files of 1024 bytes each. The unfinished downloads in the network folder stay, whatever
    // the letter case of their ending.
    EXPECT_EQ(Lines, QStringList({"GDPR: 4 file(s) older than 30 days deleted (4 KB)."}));
    EXPECT_EQ(Checks, 1);

    // A missing folder deletes nothing and logs nothing.
    Lines.clear();
    // The network folder is still set, but only its two unfinished downloads are left, so that
    // step finds nothing either.
    Purge.Folders.DownloadDir = FHome.Path() + "/gone";
    Purge.PurgeOldData(Store.get(), LocalNow());
    EXPECT_TRUE(Lines.isEmpty()) << Lines.join("\n").toStdString();
}

TEST_F(URetentionPurge, LogKeepsYesterdayWhole)
{
    Store->AddLogLine(At(2024, 6, 8, 23, 59, 59), "day before yesterday");
    Store->AddLogLine(At(2024, 6, 9, 0, 0, 0), "yesterday");
    Store->AddLogLine(At(2024, 6, 10, 8, 0, 0), "today");
    Purge.Settings = {.RetainLogDays = 1};
    // One day before 15:30 on the 10th would be 15:30 on the 9th, but the cutoff is the start of
    // that day. The line of 00:00:00 on the 9th therefore stays, and the one a second earlier
    // goes.
    Purge.PurgeOldData(Store.get(), At(2024, 6, 10, 15, 30));
    QStringList Log;
    Store->GetLogLines(Log);
    EXPECT_EQ(Log, QStringList({"[2024-06-09 00:00:00] yesterday", "[2024-06-10 08:00:00] today"}));
    EXPECT_EQ(Lines, QStringList({"GDPR: 1 log line(s) older than 1 days deleted."}));
    // Without a database nothing is deleted and the count is 0.
    EXPECT_EQ(DeleteLogBefore(nullptr, At(2024, 6, 10)), 0);
}

TEST_F(URetentionPurge, EveryStepRunsWhenAnotherFails)
{
    Store->AddLogLine(LocalNow() - 10, "old line");
    // Breaks two steps at once, since the files step reads the list of received files from the
    // same table.
    Store->Connection().Exec("DROP TABLE Messages");
    TDateTime TaskCutoff = 0;
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void.
    Purge.OnDeleteOldTasks = [&TaskCutoff](TDateTime ACutoff) -> int {
        TaskCutoff = ACutoff;
        throw std::runtime_error("no such table: Tasks");
    };
    Purge.Settings = {.RetainMsgDays = 5, .RetainFilesDays = 5, .RetainLogDays = 5, .RetainTasksDays = 7};
    // Not the program's own folder, so the files step has to ask the database and meets the
    // missing table.
    Purge.Folders.DownloadDir = FHome.Path();
    const TDateTime Now = LocalNow();
    Purge.PurgeOldData(Store.get(), Now);
    // Stops the test here if a line is missing, because the checks below index into the list.
    ASSERT_EQ(Lines.size(), 4) << Lines.join("\n").toStdString();
    EXPECT_EQ(Lines[0], "GDPR: old messages could not be deleted - no such table: Messages");
    EXPECT_EQ(Lines[1], "GDPR: old files could not be deleted - no such table: Messages");
    EXPECT_EQ(Lines[2], "GDPR: 1 log line(s) older than 5 days deleted.");
    EXPECT_EQ(Lines[3], "GDPR: old tasks could not be deleted (no such table: Tasks).");
    // The task cutoff is the exact moment seven days back, not the start of a day as for the log.
    EXPECT_DOUBLE_EQ(TaskCutoff, Now - 7);

    Lines.clear();
    Purge.OnDeleteOldTasks = [](TDateTime) { return 2; };
    Purge.Settings = {.RetainTasksDays = 7};
    Purge.PurgeOldData(Store.get(), Now);
    EXPECT_EQ(Lines, QStringList({"GDPR: 2 task(s) older than 7 days deleted, with their answers."}));
    Store->Connection().Exec("DROP TABLE Log");
    Lines.clear();
    Purge.Settings = {.RetainLogDays = 5};
    Purge.PurgeOldData(Store.get(), Now);
    // A failed log step gives a fixed text without the database's reason, unlike the other steps.
    EXPECT_EQ(Lines, QStringList({"GDPR: old log entries could not be deleted."}));
}

TEST_F(URetentionPurge, TimerPurgesOnceADay)
{
    const TDateTime Now = LocalNow();
    Purge.Settings = {.RetainMsgDays = 30};
    // Rounded down to midnight, so that adding 0.01 or 0.99 stays within the same day.
    const TDateTime Day = std::floor(Now) + 10;  // a day to come, so every stored row is younger
    EXPECT_FALSE(Purge.RetentionDay().has_value());
    EXPECT_FALSE(Purge.RetentionTimerTick(nullptr, Day));  // no database: nothing happens
    EXPECT_FALSE(Purge.RetentionDay().has_value());
    // True means that the purge ran, even though the store is still empty and nothing was deleted.
    EXPECT_TRUE(Purge.RetentionTimerTick(Store.get(), Day + 0.01));
    EXPECT_EQ(Purge.RetentionDay(), int(Day));
    EXPECT_FALSE(Purge.RetentionTimerTick(Store.get(), Day + 0.05));
    EXPECT_FALSE(Purge.RetentionTimerTick(Store.get(), Day + 0.99));
    InsertRow(*Store, {.Ts = StoredTsText(Day - 31)});
    // The next day has begun, so the purge runs again and takes the row, by now just over 32 days
    // old.
    EXPECT_TRUE(Purge.RetentionTimerTick(Store.get(), Day + 1.01));
    EXPECT_EQ(Store->MessageCount(), 0);

    // With every retention setting off, nothing changes.
    InsertRow(*Store, {.Ts = StoredTsText(Day - 3000)});
    Store->AddLogLine(Day - 3000, "ancient");
    const QString Ancient = MakeFile(FHome.Path() + "/Kelvor/ReceivedFiles/a.txt", 3000);
    Purge.Settings = {};
    Purge.Folders.DownloadDir = Purge.Folders.OwnReceivedDir = FHome.Path() + "/Kelvor/ReceivedFiles";
    Lines.clear();
    Purge.PurgeOldData(Store.get(), Day + 2);
    EXPECT_EQ(Store->MessageCount(), 1);
    // "ancient" has 7 characters, and the time in brackets with the space after it adds 22.
    EXPECT_EQ(Store->LogBytes(), 7 + 22);
    EXPECT_TRUE(QFile::exists(Ancient));
    EXPECT_TRUE(Lines.isEmpty());
}

TEST(FormatByteSize, PartsOfSizes)
{
    // Holds the default locale of the moment; it is put back at the end because the default
    // applies to the whole process.
    const QLocale Saved;
    QLocale::setDefault(QLocale::c());
    // Kilobytes are cut down, not rounded: 1048575 is one byte short of 1024 KB and gives 1023.
    // From megabytes on there is one decimal. Gigabytes are the largest unit, so 300 times 5 GB
    // reads 1500.0 GB.
    const QPair<qint64, QString> Cases[] = {
        {0, "0 bytes"},          {1023, "1023 bytes"},        {1024, "1 KB"},
        {1048575, "1023 KB"},    {1048576, "1.0 MB"},         {1572864, "1.5 MB"},
        {1073741824, "1.0 GB"},  {5368709120LL * 300, "1500.0 GB"},
    };
    for (const auto &[Bytes, Want] : Cases)
        EXPECT_EQ(FormatByteSize(Bytes), Want) << Bytes;
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    // The decimal sign follows the default locale, so Dutch gives a comma.
    EXPECT_EQ(FormatByteSize(1572864), "1,5 MB");
    QLocale::setDefault(Saved);
}
