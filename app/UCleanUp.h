#pragma once
// The clean-up without its dialog: the parts an operator can remove one at a time, the counts
// the dialog shows, the question it asks, and the removing through the message database, the
// chat engine and the settings store, with the report and log lines. What only a window can do
// (emptying its message list, applying a style) and the parts of subsystems that come with
// their own centres (groups, tasks) are hooks the main window assigns.

#include "app/USettingsDlg.h"
#include "net/UChatTypes.h"

#include <QString>
#include <QStringList>

#include <functional>

class TChatDataStore;
class TChatEngine;

enum TCleanTarget : int {
    ctGroups, ctChats, ctContacts, ctFiles, ctLog, ctStations, ctAppearance, ctSettings, ctIdentity, ctTasks
};
constexpr int CleanTargetCount = 10;
// A set of targets: the bit of a target is its ordinal.
using TCleanTargets = unsigned;
constexpr TCleanTargets CleanBit(TCleanTarget ATarget) { return 1u << ATarget; }
constexpr bool HasTarget(TCleanTargets ASet, TCleanTarget ATarget) { return (ASet & CleanBit(ATarget)) != 0; }

struct TCleanFacts {
    int Groups = 0;
    int Messages = 0;
    int Contacts = 0;
    int Stations = 0;
    qint64 DatabaseBytes = 0;
    QString DownloadDir;
    qint64 LogBytes = 0;
    int Tasks = 0;
};

QString CleanTargetName(TCleanTarget ATarget);
QString CleanTargetDescription(TCleanTarget ATarget);
// The files directly in the download folder and their size (0 and 0 when there is none).
void CountDownloadFiles(const QString &ADir, int &ACount, qint64 &ABytes);
// What the dialog shows behind a name (empty: nothing), and whether its box can be ticked.
QString CleanFactText(TCleanTarget ATarget, const TCleanFacts &AFacts, int AFileCount, qint64 AFileBytes);
bool CleanTargetEnabled(TCleanTarget ATarget, const TCleanFacts &AFacts, int AFileCount);
// The warning question for the chosen targets.
QString CleanQuestion(TCleanTargets ATargets);

// Deletes the named values of the settings key that exist; how many were deleted.
int DeleteRegistryValues(const QStringList &ANames);

class TCleanUp
{
public:
    // The station's parts; any may be null.
    TChatDataStore *Store = nullptr;
    TChatEngine *Engine = nullptr;
    QString DataDir;
    TAppSettings *Settings = nullptr;  // the current settings; replaced when Settings are cleaned

    TStatusEvent OnLog;
    // The main window's parts.
    std::function<void()> OnChatsCleared;     // empties its message view, opens the Everyone room
    std::function<void()> OnContactsCleared;  // forgets names, rebuilds the station list
    std::function<void()> OnLogCleared;       // empties the log panel
    std::function<bool()> OnAppearanceReset;  // "Windows" style and default colours; false: not applied
    std::function<void()> OnSettingsReloaded; // applies *Settings to the windows and the networks
    std::function<void()> OnLeaveColocation;  // leaves a sitting-next-to grouping, telling the others
    // Subsystems with centres of their own: the count and the removal, when they exist.
    std::function<int()> OnGroupCount;
    std::function<void()> OnDeleteAllGroups;
    std::function<int()> OnTaskCount;
    std::function<void()> OnDeleteAllTasks;

    TCleanFacts Facts() const;
    // Removes the chosen parts in the fixed order; report lines go to AReport.
    void Execute(TCleanTargets ATargets, QStringList &AReport);

private:
    void Log(const QString &AText) const;
};
