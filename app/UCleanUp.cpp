/*
 * Counts, words and removes the parts of a station's data that an operator may clean. The target's
 * ordinal ties it together: it indexes the text table and is the bit tested in a target set.
 * TCleanUp::Facts gathers counts from the store, the engine, the settings and the hooks, and the
 * free functions turn them into row text and an enabled state. Execute then takes the chosen set
 * through a fixed sequence, adding report lines for the operator and log lines through OnLog.
 * Missing objects and unassigned hooks lead to zero counts or skipped work.
 */
#include "app/UCleanUp.h"

#include "app/URetentionPurge.h"
#include "platform/USettingsStore.h"
#include "app/UStoredState.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "platform/datafiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

// Points at string literals, so nothing here owns or frees memory.
struct TTargetText
{
    const char *Name;
    const char *Description;
};

// Indexed by the TCleanTarget ordinal, so the rows must stay in the order of the enum: ctGroups is
// 0 and takes the first row, ctTasks is 9 and takes the last. A row left out would still compile
// and leave null pointers at the end. The text is read as Latin-1.
const TTargetText TargetTexts[CleanTargetCount] = {
    {"Groups", "Groups you own are deleted for everyone; the rest only leave your own list."},
    {"Chats", "Every message in every conversation, on this computer only."},
    {"Contacts", "Remembered station names. A name returns as soon as that station is heard again."},
    {"Received files", "The files in the received-files folder. The folder itself is kept."},
    {"Log", "The log in the database and the log panel. It carries on straight away."},
    {"Remote station addresses", "Addresses a broadcast cannot reach. Search or Import fills them in again."},
    {"Appearance", "Colour scheme, custom colours and font, Classic window style. Defaults apply at once."},
    {"Settings", "Transfer sizes, folders, network adapter, remembered map. Defaults apply at once."},
    {"Station identity", "Name, icon, identifier, and any sitting-next-to grouping you are in."},
    {"Tasks", "Every task received and sent, with the answers. Templates are kept."},
};

// The three lists share no name, so cleaning one part leaves the values of the other two in place.
// A new stored value survives a clean until its name is added to one of them.
const QStringList AppearanceValues = {"ColorScheme",       "AppStyle",          "CustomFontName", "CustomFontSize",
                                      "CustomBubbleColor", "CustomBorderColor", "CustomTextColor", "CustomBgColor"};
const QStringList SettingsValues = {"ChunkKB",         "StreamThresholdMB", "ProgressThresholdMB",
                                    "SkipCompressedTypes", "DownloadDir",   "MessageFontSize",
                                    "NetworkAdapter",  "MapFile",           "SpellCheck"};
const QStringList IdentityValues = {"MyGuid", "DisplayName", "MyIcon"};


// The size of the message database in the data folder with its write-ahead log (committed rows
// wait there until a checkpoint); 0 when it is not there.
qint64 DatabaseBytes(const QString &ADataDir)
{
    const QString Path = DataFilePath(ADataDir, MessageDatabaseFile);
    const QFileInfo Info(Path);
    if (!Info.exists())
        return 0;
    // The log file has the database's full name with "-wal" added, so a database of 4 MiB with a
    // log of 1 MiB counts as 5 MiB.
    const QFileInfo Wal(Path + "-wal");
    return Info.size() + (Wal.exists() ? Wal.size() : 0);
}

// The files directly in the download folder; none when there is no folder.
QFileInfoList DownloadFiles(const QString &ADir)
{
    // An empty path has to stop here: QDir takes it as the current directory, whose files Execute
    // would then delete.
    if (ADir.trimmed().isEmpty())
        return {};
    // Without Hidden and System, dot files and broken links would be neither counted nor removed.
    // Subfolders are not entered. The list is complete before the caller starts, so deleting while
    // walking it is fine.
    return QDir(ADir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

// The index is not checked: ATarget must be a real enum value, below CleanTargetCount.
QString CleanTargetName(TCleanTarget ATarget)
{
    return QString::fromLatin1(TargetTexts[ATarget].Name);
}

QString CleanTargetDescription(TCleanTarget ATarget)
{
    return QString::fromLatin1(TargetTexts[ATarget].Description);
}

void CountDownloadFiles(const QString &ADir, int &ACount, qint64 &ABytes)
{
    ACount = 0;
    ABytes = 0;
    for (const QFileInfo &Info : DownloadFiles(ADir)) {
        ++ACount;
        ABytes += Info.size();
    }
}

// The file count and size come in separately because TCleanFacts holds only the download folder's
// path, not what is in it.
QString CleanFactText(TCleanTarget ATarget, const TCleanFacts &AFacts, int AFileCount, qint64 AFileBytes)
{
    switch (ATarget) {
    case ctGroups:
        return QString("%1 here").arg(AFacts.Groups);
    case ctChats:
        // The size is 0 when no database file was found or no data folder is set; the text is then
        // just "12 message(s)", without a misleading size.
        return AFacts.DatabaseBytes > 0
                   ? QString("%1 message(s), database %2").arg(AFacts.Messages).arg(FormatByteSize(AFacts.DatabaseBytes))
                   : QString("%1 message(s)").arg(AFacts.Messages);
    case ctContacts:
        return QString("%1 name(s)").arg(AFacts.Contacts);
    case ctFiles:
        return QString("%1 file(s), %2").arg(AFileCount).arg(FormatByteSize(AFileBytes));
    case ctLog:
        return FormatByteSize(AFacts.LogBytes);
    case ctStations:
        return QString("%1 address(es)").arg(AFacts.Stations);
    case ctTasks:
        return QString("%1 task(s)").arg(AFacts.Tasks);
    // These have no count to show. Naming them instead of using a default lets the compiler warn
    // when a new target has no case.
    case ctAppearance:
    case ctSettings:
    case ctIdentity:
        break;
    }
    return QString();
}

// A part can be ticked only when there is something to remove, judged by the same counts the row
// shows.
bool CleanTargetEnabled(TCleanTarget ATarget, const TCleanFacts &AFacts, int AFileCount)
{
    switch (ATarget) {
    case ctGroups:
        return AFacts.Groups > 0;
    case ctChats:
        return AFacts.Messages > 0;
    case ctContacts:
        return AFacts.Contacts > 0;
    case ctFiles:
        return AFileCount > 0;
    case ctLog:
        return AFacts.LogBytes > 0;
    case ctStations:
        return AFacts.Stations > 0;
    case ctTasks:
        return AFacts.Tasks > 0;
    // Nothing is counted for these three, so they can always be ticked.
    case ctAppearance:
    case ctSettings:
    case ctIdentity:
        return true;
    }
    return false;
}

// Lists the parts in ordinal order, which is not quite the order Execute works in. Chats (bit 1)
// and Log (bit 4) make the set 2 + 16 = 18 and give two lines, Chats first.
QString CleanQuestion(TCleanTargets ATargets)
{
    QString Text = QStringLiteral("Remove the following from this computer?\r\n");
    for (int T = 0; T < CleanTargetCount; ++T)
        if (HasTarget(ATargets, TCleanTarget(T)))
            Text += QStringLiteral("\r\n   - ") + CleanTargetName(TCleanTarget(T));
    Text += QStringLiteral("\r\n\r\nThis cannot be undone.");
    if (HasTarget(ATargets, ctGroups))
        Text += QStringLiteral("\r\n\r\nGroups you own are deleted for every station, not only here.");
    if (HasTarget(ATargets, ctIdentity))
        Text += QStringLiteral("\r\n\r\nA new identity is generated the next time Kelvor starts. History stays "
                               "filed under the old one, and groups you own have to be made again.\r\n\r\nAny "
                               "sitting-next-to grouping is left straight away, and the stations you were grouped "
                               "with are told.");
    return Text;
}

// A result of 0 has several causes: no key file, a key that could not be opened, or none of the
// names present.
int DeleteRegistryValues(const QStringList &ANames)
{
    TRegKey Key;
    QString Why;
    if (!QFile::exists(UserKeyFile(KelvorKey)) || !Key.OpenUser(KelvorKey, true, Why))
        return 0;
    int Count = 0;
    for (const QString &Name : ANames) {
        // Skipping absent names keeps the count honest: with 3 of 9 names stored, the report says
        // 3.
        if (!Key.ValueExists(Name))
            continue;
        Key.DeleteValue(Name);
        ++Count;
    }
    Key.Flush(Why);
    return Count;
}

void TCleanUp::Log(const QString &AText) const
{
    if (OnLog)
        OnLog(AText);
}

// A throwing store does not lose everything: if ContactCount fails, the groups and messages
// already read are kept, while contacts and log size stay 0 and their boxes cannot be ticked.
TCleanFacts TCleanUp::Facts() const
{
    TCleanFacts F;
    if (Store) {
        try {
            // Without the removal hook the count stays 0, so CleanTargetEnabled keeps the box off
            // for a part Execute would skip.
            if (OnDeleteAllGroups) {  // removable once groups have their centre
                QStringList Groups;
                Store->GetGroups(Groups);
                F.Groups = int(Groups.size());
            }
            F.Messages = Store->MessageCount();
            F.Contacts = Store->ContactCount();
            F.LogBytes = Store->LogBytes();
        } catch (const std::exception &) {
        }
    }
    if (Engine)
        F.Stations = int(Engine->GetRemoteStations().size());
    if (Settings)
        F.DownloadDir = Settings->DownloadDir;
    // Both hooks are needed: a count without a removal would offer a box that does nothing.
    if (OnTaskCount && OnDeleteAllTasks)
        F.Tasks = OnTaskCount();
    if (!DataDir.isEmpty())
        F.DatabaseBytes = DatabaseBytes(DataDir);
    return F;
}

// Each chosen part is handled on its own, and a store error in chats, contacts or log becomes a
// report line, so the later parts still run. The order matters: received files go before the
// settings, because the settings step reloads DownloadDir and the files would then be looked for
// in the default folder.
void TCleanUp::Execute(TCleanTargets ATargets, QStringList &AReport)
{
    auto Chosen = [ATargets](TCleanTarget ATarget) { return HasTarget(ATargets, ATarget); };

    if (Chosen(ctGroups) && OnDeleteAllGroups) {
        // Counted before the removal, as there would be nothing left to count afterwards. With
        // none, the hook is not called but the line is still reported.
        const int N = OnGroupCount ? OnGroupCount() : 0;
        if (N > 0)
            OnDeleteAllGroups();
        AReport << QString("Groups: %1 removed.").arg(N);
        Log(QString("Clean: %1 group(s) removed.").arg(N));
    }
    if (Chosen(ctChats) && Store) {
        try {
            const int N = Store->MessageCount();
            // The hook follows the clearing: if the store throws, the message view is left alone
            // and goes on showing what is still stored.
            Store->ClearMessages();
            if (OnChatsCleared)
                OnChatsCleared();
            AReport << QString("Chats: %1 message(s) removed.").arg(N);
            Log(QString("Clean: %1 message(s) removed.").arg(N));
        } catch (...) {
            AReport << "Chats: could not be removed - " + ExceptionText(std::current_exception());
        }
    }
    if (Chosen(ctContacts) && Store) {
        try {
            const int N = Store->ContactCount();
            Store->ClearContacts();
            if (OnContactsCleared)
                OnContactsCleared();
            AReport << QString("Contacts: %1 name(s) removed.").arg(N);
            Log(QString("Clean: %1 contact name(s) removed.").arg(N));
        } catch (...) {
            AReport << "Contacts: could not be removed - " + ExceptionText(std::current_exception());
        }
    }
    if (Chosen(ctFiles)) {
        int N = 0;
        qint64 Bytes = 0;
        // Without settings the path is empty, the list is empty and the report says 0 files.
        for (const QFileInfo &Info : DownloadFiles(Settings ? Settings->DownloadDir : QString())) {
            QFile File(Info.filePath());
            // Taken before the removal, because a size looked up afterwards might find no file.
            const qint64 Size = Info.size();
            if (File.remove()) {
                ++N;
                Bytes += Size;
            } else {
                // A file that stays gets its own line and is left out of the totals: of three
                // files of 10,000 bytes with one failing, 2 files and 20,000 bytes are reported.
                AReport << "Received files: " + Info.fileName() + " could not be deleted - " + File.errorString();
            }
        }
        AReport << QString("Received files: %1 file(s) removed, %2.").arg(N).arg(FormatByteSize(Bytes));
        Log(QString("Clean: %1 received file(s) deleted (%2).").arg(N).arg(FormatByteSize(Bytes)));
    }
    if (Chosen(ctLog)) {
        try {
            qint64 Size = 0;
            // Without a store the log panel is still emptied, and the reported size is 0.
            if (Store) {
                Size = Store->LogBytes();
                Store->ClearLog();
            }
            if (OnLogCleared)
                OnLogCleared();
            AReport << QString("Log: cleared (%1).").arg(FormatByteSize(Size));
            Log("Clean: log cleared.");
        } catch (...) {
            // The panel is emptied even when the database refuses, unlike the message view.
            if (OnLogCleared)
                OnLogCleared();
            AReport << "Log: could not be cleared - " + ExceptionText(std::current_exception());
        }
    }
    if (Chosen(ctTasks) && OnDeleteAllTasks) {
        const int N = OnTaskCount ? OnTaskCount() : 0;
        OnDeleteAllTasks();
        AReport << QString("Tasks: %1 task(s) removed, with their answers.").arg(N);
        Log(QString("Clean: %1 task(s) deleted.").arg(N));
    }
    if (Chosen(ctStations)) {
        const int N = Engine ? int(Engine->GetRemoteStations().size()) : 0;
        // The saved list and the engine's own list are emptied separately; clearing only the saved
        // one would leave the engine with the old addresses for the rest of this run.
        SaveRemoteStations({});
        if (Engine)
            Engine->SetRemoteStations({});
        AReport << QString("Remote stations: %1 address(es) removed.").arg(N);
        Log(QString("Clean: %1 remote station address(es) removed.").arg(N));
    }
    if (Chosen(ctAppearance)) {
        // A refused style only adds a line; the stored values are deleted either way. Deleting
        // comes second, so anything the hook saves under those names goes too.
        if (OnAppearanceReset && !OnAppearanceReset())
            AReport << "Appearance: the Classic window style could not be applied.";
        const int N = DeleteRegistryValues(AppearanceValues);
        AReport << QString("Appearance: %1 setting(s) removed, defaults applied.").arg(N);
        Log("Clean: appearance settings removed, defaults applied.");
    }
    if (Chosen(ctSettings)) {
        // Has to be read before the deletion, because NetworkAdapter is one of the SettingsValues.
        const bool HadAdapter = !LoadNetworkAdapter().isEmpty();
        const int N = DeleteRegistryValues(SettingsValues);
        // Loading must follow the deletion, so that the removed values come back as defaults. The
        // object is overwritten in place, and everyone holding the same pointer sees the new
        // values.
        if (Settings) {
            *Settings = LoadAppSettings(KelvorKey, DataFilePath(DataDir, ReceivedFilesFolder));
            ApplyAppSettings(*Settings);
            if (Engine) {
                // A folder that cannot be made is only logged; the adapter, the hook and the
                // report still follow.
                try {
                    Engine->SetDownloadDir(Settings->DownloadDir);
                } catch (const std::exception &E) {
                    Log("Clean: the download folder could not be made: " + QString::fromUtf8(E.what()));
                }
            }
        }
        if (HadAdapter) {
            if (Engine)
                Engine->SetNetworkAdapter(QString());
            AReport << "Network adapter: back to Automatic (all adapters).";
        }
        // Called once *Settings and the engine are up to date, since the hook passes those
        // settings on.
        if (OnSettingsReloaded)
            OnSettingsReloaded();
        AReport << QString("Settings: %1 setting(s) removed, defaults applied.").arg(N);
        Log("Clean: settings removed, downloads back to " + (Settings ? Settings->DownloadDir : QString()));
    }
    if (Chosen(ctIdentity)) {
        // The grouping is left while the identity values are still stored; only then are they
        // deleted.
        if (Engine && !Engine->MyColocationId().isEmpty() && OnLeaveColocation) {
            OnLeaveColocation();
            AReport << "Sitting next to: grouping left, and the other stations told.";
        }
        DeleteRegistryValues(IdentityValues);
        AReport << "Station identity: cleared. A new one is generated at the next start.";
        Log("Clean: station identity cleared - a new identifier is generated at the next start.");
    }
    // Runs last, so one pass covers all the removals before it. Cleaning only files, stations,
    // appearance, settings or identity does not start it. The size is measured again afterwards.
    if (Store && (Chosen(ctGroups) || Chosen(ctChats) || Chosen(ctContacts) || Chosen(ctLog) || Chosen(ctTasks))) {
        try {
            Store->Compact();
            AReport << QString("Database: compacted, now %1.").arg(FormatByteSize(DatabaseBytes(DataDir)));
        } catch (...) {
            AReport << "Database: not compacted - " + ExceptionText(std::current_exception());
        }
    }
}
