/*
 * Deletes messages, files, log lines and tasks once they are older than their configured number of
 * days. Times are day numbers with a fraction, so a cut-off is the current time minus the days
 * kept. PurgeOldData runs the four steps in a fixed order, and RetentionTimerTick calls it when
 * the day number differs from the remembered one. The file step picks which files may go; the
 * removal itself happens in DeleteIfOld.
 */
#include "app/URetentionPurge.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <exception>

namespace {
// The real path of an existing folder; empty when it does not exist.
QString CanonicalFolder(const QString &AFolder)
{
    if (AFolder.isEmpty())
        return QString();
    const QFileInfo Info(AFolder);
    return Info.isDir() ? Info.canonicalFilePath() : QString();
}

// Both paths must be canonical, or ".." and linked folders would defeat the text comparison. The
// added slash keeps /data/Files2 from counting as inside /data/Files. An empty folder holds
// nothing: without that test the prefix would be "/" and match every absolute path.
bool IsInside(const QString &ACanonicalPath, const QString &ACanonicalFolder)
{
    return !ACanonicalFolder.isEmpty() &&
           (ACanonicalPath == ACanonicalFolder || ACanonicalPath.startsWith(ACanonicalFolder + '/'));
}

// Deletes the file when it was last written before the cut-off; true when it went.
bool DeleteIfOld(const QFileInfo &AInfo, TDateTime ACutoff, qint64 &ABytes)
{
    // A file written exactly at the cut-off stays.
    if (DateTimeFromQt(AInfo.lastModified()) >= ACutoff)
        return false;
    // Taken while the file still exists, but added only once the removal has worked, so the total
    // covers deleted files alone.
    const qint64 Size = AInfo.size();
    if (!QFile::remove(AInfo.filePath()))
        return false;
    ABytes += Size;
    return true;
}

// The whole day number: 45000.75 gives 45000.
int Days(TDateTime AValue)
{
    return int(std::floor(AValue));
}
}  // namespace

int DeleteOldFiles(const QString &AFolder, TDateTime ACutoff, bool AKeepPart, qint64 &ABytes)
{
    // Set, not added to: a caller that sums several calls must add the result up itself.
    ABytes = 0;
    if (CanonicalFolder(AFolder).isEmpty())
        return 0;
    int Count = 0;
    // Without FollowSymlinks the walk never leaves the folder through a linked folder.
    QDirIterator It(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QFileInfo Info(It.next());
        // The file filter also lists links to files, and their time stamp would be that of the
        // target.
        if (Info.isSymLink())
            continue;
        if (AKeepPart && Info.fileName().endsWith(".part", Qt::CaseInsensitive))
            continue;
        if (DeleteIfOld(Info, ACutoff, ABytes))
            ++Count;
    }
    return Count;
}

int DeleteOldListedFiles(const QStringList &APaths, const QString &AFolder, TDateTime ACutoff, qint64 &ABytes)
{
    ABytes = 0;
    const QString Folder = CanonicalFolder(AFolder);
    if (Folder.isEmpty())
        return 0;
    int Count = 0;
    for (const QString &Path : APaths) {
        const QFileInfo Info(Path);
        // The list may name files that were moved or deleted since; these are passed over.
        if (Info.isSymLink() || !Info.isFile())
            continue;
        // The link test above sees only the last part of the path. The canonical path also
        // resolves linked folders on the way, so a listed file that really lies elsewhere is kept.
        if (IsInside(Info.canonicalFilePath(), Folder) && DeleteIfOld(Info, ACutoff, ABytes))
            ++Count;
    }
    return Count;
}

int DeleteLogBefore(TChatDataStore *AStore, TDateTime ACutoff)
{
    if (!AStore)
        return 0;
    try {
        // Rounded down to midnight, so that a day's log goes as a whole: a cut-off of 45000.75
        // deletes lines before 45000.
        return AStore->DeleteLogOlderThan(std::floor(ACutoff));
    } catch (const std::exception &) {
        return -1;
    }
}

void TRetentionPurge::Log(const QString &AText) const
{
    if (OnLog)
        OnLog(AText);
}

void TRetentionPurge::PurgeOldData(TChatDataStore *AStore, TDateTime ANow)
{
    if (!AStore)
        return;
    // Noted before the steps run, so a step that fails is not tried again by the timer on the same
    // day.
    FRetentionDay = Days(ANow);
    PurgeMessages(*AStore, ANow);
    PurgeFiles(*AStore, ANow);
    PurgeLog(*AStore, ANow);
    PurgeTasks(*AStore, ANow);
}

bool TRetentionPurge::RetentionTimerTick(TChatDataStore *AStore, TDateTime ANow)
{
    // Before the first purge the remembered day is empty and equals no day, so the first tick
    // purges. A clock set back to an earlier day also counts as a change.
    if (!AStore || FRetentionDay == Days(ANow))
        return false;
    PurgeOldData(AStore, ANow);
    return true;
}

void TRetentionPurge::PurgeMessages(TChatDataStore &AStore, TDateTime ANow)
{
    const int DaysKept = Settings.RetainMsgDays;
    if (DaysKept <= 0)
        return;
    try {
        const int Deleted = AStore.DeleteMessagesOlderThan(ANow - DaysKept, Settings.KeepPinned);
        if (Deleted > 0) {
            // Compacting is done only when rows went, so a day without old messages skips it.
            AStore.Compact();
            Log(QString("GDPR: %1 message(s) older than %2 days deleted, database compacted.").arg(Deleted).arg(DaysKept));
            if (OnMessagesDeleted)
                OnMessagesDeleted();
        }
    } catch (const std::exception &E) {
        Log("GDPR: old messages could not be deleted - " + QString::fromUtf8(E.what()));
    }
}

void TRetentionPurge::PurgeFiles(TChatDataStore &AStore, TDateTime ANow)
{
    const int DaysKept = Settings.RetainFilesDays;
    if (DaysKept <= 0)
        return;
    const TDateTime Cutoff = ANow - DaysKept;
    int Count = 0;
    qint64 Bytes = 0, Part = 0;
    try {
        // The own received-files folder (also when it is the download folder) is Kelvor's: every
        // old file in it goes. In a folder the operator chose only the files received there.
        const QString Download = CanonicalFolder(Folders.DownloadDir);
        // The download folder may be the own folder or lie below it. The reverse, an own folder
        // inside a chosen download folder, takes the listed-files branch. So does a missing
        // download folder, where nothing is deleted.
        if (IsInside(Download, CanonicalFolder(Folders.OwnReceivedDir)))
            Count += DeleteOldFiles(Folders.DownloadDir, Cutoff, false, Part);
        else
            Count += DeleteOldListedFiles(AStore.ReceivedFilePaths(), Folders.DownloadDir, Cutoff, Part);
        Bytes += Part;
        if (!Folders.NetworkDir.isEmpty()) {
            Count += DeleteOldFiles(Folders.NetworkDir, Cutoff, true, Part);  // unfinished downloads stay
            Bytes += Part;
            if (OnCheckLocalCopies)
                OnCheckLocalCopies();
        }
    } catch (const std::exception &E) {
        Log("GDPR: old files could not be deleted - " + QString::fromUtf8(E.what()));
    }
    // Placed after the catch, so files deleted by a call that completed before an error are still
    // reported.
    if (Count > 0)
        Log(QString("GDPR: %1 file(s) older than %2 days deleted (%3).").arg(Count).arg(DaysKept).arg(FormatByteSize(Bytes)));
}

void TRetentionPurge::PurgeLog(TChatDataStore &AStore, TDateTime ANow)
{
    const int DaysKept = Settings.RetainLogDays;
    if (DaysKept <= 0)
        return;
    // Counts from the start of today, unlike the other steps, which keep the time of day: at
    // 45000.5 with 30 days kept, the log is cut at 44970 and messages at 44970.5.
    const int Deleted = DeleteLogBefore(&AStore, Days(ANow) - DaysKept);
    if (Deleted > 0)
        Log(QString("GDPR: %1 log line(s) older than %2 days deleted.").arg(Deleted).arg(DaysKept));
    else if (Deleted < 0)
        Log("GDPR: old log entries could not be deleted.");
}

void TRetentionPurge::PurgeTasks(TChatDataStore &AStore, TDateTime ANow)
{
    const int DaysKept = Settings.RetainTasksDays;
    if (DaysKept <= 0 || !OnDeleteOldTasks)
        return;
    try {
        const int Deleted = OnDeleteOldTasks(ANow - DaysKept);
        if (Deleted > 0) {
            AStore.Compact();
            Log(QString("GDPR: %1 task(s) older than %2 days deleted, with their answers.").arg(Deleted).arg(DaysKept));
        }
    } catch (const std::exception &E) {
        Log("GDPR: old tasks could not be deleted (" + QString::fromUtf8(E.what()) + ").");
    }
}
