/*
 * Takes an edited settings record into use: it works out what changed, replaces the current
 * record, saves it and passes the values on. The steps after the replacement read the new values
 * from ASettings, and the costlier ones run only when the comparison asked for them.
 */
#include "app/USettingsApply.h"

#include "net/UChatCore.h"

#include <QtGlobal>

TSettingsChange CompareAppSettings(const TAppSettings &AOld, const TAppSettings &ANew)
{
    TSettingsChange C;
    C.Networks = !SameNetworkSettings(AOld, ANew);
    // Differing letter case is no change: "utc" and "UTC" do not start a new check.
    C.Zone = AOld.ZoneCheck != ANew.ZoneCheck || AOld.ZoneKey.compare(ANew.ZoneKey, Qt::CaseInsensitive) != 0;
    C.Retention = AOld.RetainMsgDays != ANew.RetainMsgDays || AOld.KeepPinned != ANew.KeepPinned
                  || AOld.RetainFilesDays != ANew.RetainFilesDays || AOld.RetainLogDays != ANew.RetainLogDays
                  || AOld.RetainTasksDays != ANew.RetainTasksDays;
    return C;
}

QString SettingsAppliedLogLine(const TAppSettings &ASettings)
{
    return QString("Settings applied: %1 KB chunks, streaming above %2 MB, progress bar above %3 MB, downloads to %4")
        .arg(ASettings.ChunkKB)
        .arg(ASettings.StreamThresholdMB)
        .arg(ASettings.ProgressThresholdMB)
        .arg(ASettings.DownloadDir);
}

namespace {

void Run(const std::function<void()> &AStep)
{
    // Calling an empty std::function throws, so unset steps are skipped here.
    if (AStep)
        AStep();
}

}  // namespace

void TakeAppliedSettings(TAppSettings &ASettings, const TAppSettings &ANew, TChatEngine *AEngine,
                         const TSettingsApplySteps &ASteps)
{
    Run(ASteps.ReloadMap);
    // Must come before ASettings is overwritten; afterwards both records would be equal and no
    // conditional step would run.
    const TSettingsChange Change = CompareAppSettings(ASettings, ANew);
    if (Change.Networks && ASteps.ApplyNetworks)
        ASteps.ApplyNetworks(ANew);

    ASettings = ANew;
    QString Why;
    // A failed save does not return: the remaining steps still run with the new values.
    if (!SaveAppSettings(ASteps.Key, ASettings, &Why) && ASteps.Log && !Why.isEmpty())
        ASteps.Log("Settings could not be saved, they apply to this run only: " + Why);

    if (ASteps.SetQuarnAnswers)
        ASteps.SetQuarnAnswers(qBound(0, ASettings.QuarnView, 2), qBound(0, ASettings.QuarnControl, 2));
    ApplyAppSettings(ASettings);
    Run(ASteps.ApplyLinkGating);
    Run(ASteps.ApplySpellSetting);
    Run(ASteps.UpdateAlarmPermission);
    Run(ASteps.ApplyClassBanner);
    if (Change.Zone)
        Run(ASteps.CheckTimeZone);
    if (Change.Retention)
        Run(ASteps.PurgeOldData);
    if (AEngine)
        AEngine->SetDownloadDir(ASettings.DownloadDir);
    // Compared with the size the list is drawn in, not with the old record.
    if (ASettings.MessageFontSize != ASteps.MessageFontSize && ASteps.RebuildMessageList)
        ASteps.RebuildMessageList(ASettings.MessageFontSize);
    if (ASteps.Log)
        ASteps.Log(SettingsAppliedLogLine(ASettings));
}
