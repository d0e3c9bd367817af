#pragma once
// What happens when the operator applies the settings, without the window: which follow-ups a
// new record needs, taking it (save, push into the engine and the process-wide values) and the
// log line. The Settings tab of the main window reads the record from the Settings window and
// hands it here; the follow-ups owned by other parts of the window come in as callbacks.

#include "app/USettingsDlg.h"

#include <QString>

#include <functional>

class TChatEngine;

// The follow-ups that run only when their values changed.
struct TSettingsChange
{
    bool Networks = false;   // a passphrase, a name or an unreadable mark
    bool Zone = false;       // ZoneCheck, or ZoneKey compared ignoring case
    bool Retention = false;  // RetainMsgDays, KeepPinned, RetainFilesDays, RetainLogDays, RetainTasksDays
};
TSettingsChange CompareAppSettings(const TAppSettings &AOld, const TAppSettings &ANew);

// "Settings applied: %d KB chunks, streaming above %d MB, progress bar above %d MB, downloads to %s"
QString SettingsAppliedLogLine(const TAppSettings &ASettings);

// The parts of the main window that follow an Apply. Each is optional: an unset one is a part
// that does not exist (yet), such as ReloadMap while the map tab is closed.
struct TSettingsApplySteps
{
    QString Key;  // the settings key the record is saved to (KelvorKey)
    std::function<void()> ReloadMap;  // the open map shows the map files just saved
    std::function<void(const TAppSettings &)> ApplyNetworks;  // new passphrases and names to the engine
    std::function<void(int AView, int AControl)> SetQuarnAnswers;  // each within 0..2
    std::function<void()> ApplyLinkGating;
    std::function<void()> ApplySpellSetting;
    std::function<void()> UpdateAlarmPermission;  // the composer's permission, then its priority again
    std::function<void()> ApplyClassBanner;
    std::function<void()> CheckTimeZone;
    std::function<void()> PurgeOldData;
    int MessageFontSize = 0;  // the size the message list uses now
    std::function<void(int ASize)> RebuildMessageList;  // with a size other than MessageFontSize
    std::function<void(const QString &)> Log;
};

// Takes ANew as the applied settings ASettings, in this order: the map reload, the networks
// (only when they changed), saving to ASteps.Key, the remote-assistance answers, the
// process-wide values and send-rate cap (ApplyAppSettings), link gating, spell checking, the
// Alarm permission, the banner, the time-zone check (zone changed), the purge (retention
// changed), the engine's download folder (AEngine may be null), the message text size, and the
// log line. A record that could not be saved still takes effect for this run; the reason is
// logged.
void TakeAppliedSettings(TAppSettings &ASettings, const TAppSettings &ANew, TChatEngine *AEngine,
                         const TSettingsApplySteps &ASteps);
