#pragma once
// The retention purge: old messages, received and downloaded files, log lines and tasks are
// deleted by the retention settings, at start, after the settings were applied, and from the
// hourly timer once a day. Files are deleted only where Kelvor owns them: every old file of
// its own received-files folder and of the file share's folder, but in a download folder the
// operator chose only the files the database lists as received there. Main thread only.

#include "chat/UChatExtras.h"  // FormatByteSize
#include "chat/UDataStore.h"
#include "net/UChatTypes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The retention values of the settings; a number of days of 0 is off.
struct TRetentionSettings {
    int RetainMsgDays = 0;
    bool KeepPinned = true;  // pinned messages survive the message purge
    int RetainFilesDays = 0;
    int RetainLogDays = 0;
    int RetainTasksDays = 0;
};

struct TRetentionFolders {
    QString DownloadDir;     // where received files are saved (the DownloadDir setting)
    QString OwnReceivedDir;  // Kelvor's own received-files folder, the data folder's ReceivedFiles
    QString NetworkDir;      // the file share's downloads; empty while there is no file share
};

class TRetentionPurge
{
public:
    TRetentionSettings Settings;
    TRetentionFolders Folders;

    // Runs the four steps, each even when an earlier one failed; errors become log lines.
    // Nothing happens without a database.
    void PurgeOldData(TChatDataStore *AStore, TDateTime ANow);
    // The hourly timer: purges when the day has changed since the last purge; true when it did.
    bool RetentionTimerTick(TChatDataStore *AStore, TDateTime ANow);
    std::optional<int> RetentionDay() const { return FRetentionDay; }

    TStatusEvent OnLog;
    std::function<void()> OnMessagesDeleted;  // the open conversation is loaded again
    std::function<void()> OnCheckLocalCopies;  // the file share checks its copies after the files step
    // The task centre's purge (tasks inserted before the cut-off, with their answers); the number
    // deleted. Unassigned while there is no task centre.
    std::function<int(TDateTime ACutoff)> OnDeleteOldTasks;

private:
    void Log(const QString &AText) const;
    void PurgeMessages(TChatDataStore &AStore, TDateTime ANow);
    void PurgeFiles(TChatDataStore &AStore, TDateTime ANow);
    void PurgeLog(TChatDataStore &AStore, TDateTime ANow);
    void PurgeTasks(TChatDataStore &AStore, TDateTime ANow);

    std::optional<int> FRetentionDay;  // day number of the last purge
};

// Deletes every file in AFolder and its subfolders last written before the cut-off, except
// ".part" files (any letter case) when asked; symbolic links are left alone. The number of
// files deleted; ABytes their size. A file that cannot be deleted is skipped.
int DeleteOldFiles(const QString &AFolder, TDateTime ACutoff, bool AKeepPart, qint64 &ABytes);
// The same for the files of APaths that lie inside AFolder; nothing else in it is touched.
int DeleteOldListedFiles(const QStringList &APaths, const QString &AFolder, TDateTime ACutoff, qint64 &ABytes);
// Log lines before the start of the cut-off's day; -1 on a database error, 0 without a database.
int DeleteLogBefore(TChatDataStore *AStore, TDateTime ACutoff);

