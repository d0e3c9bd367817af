#include "window/UToolsPart.h"

#include "app/UCmdLine.h"
#include "assist/UKelvorSvcApi.h"
#include "net/UChatCore.h"
#include "platform/USettingsStore.h"
#include "platform/pulsestream.h"
#include "tools/UClockAlign.h"
#include "ui/UMsgDlg.h"
#include "window/Unit1.h"

#include <QAction>

TToolsPart::TToolsPart(TForm1 &AForm) : FForm(AForm) {}

// ---- time sync

void TToolsPart::BuildTimeSync()
{
    miTimeSync = FForm.miView->addAction("Time Sync...", this, &TToolsPart::miTimeSyncClick);
    miTimeSync->setShortcut(Qt::Key_F7);
    if (TClockAlign *Align = FForm.Core().ClockAlign()) {
        Align->ShowInfo = [](const QString &AText) { ShowInfo(AText); };
        Align->ShowWarning = [](const QString &AText) { ShowWarning(AText); };
        Align->AskYesNo = [](const QString &AText) { return AskYesNo(AText, amkQuestion); };
        Align->ShowNotice = [this](const QString &ATitle, const QString &AText, bool AAlert) {
            FForm.ShowNotice(ATitle, AText, AAlert);
        };
    }
    CheckTimeZone();
}

bool TToolsPart::MayOrderTimeSync() const
{
    const TChatEngine *Engine = FForm.Core().Engine();
    return Engine && IsAdminName(Engine->MyName()) && HasTimeSyncSwitch();
}

void TToolsPart::miTimeSyncClick()
{
    TChatEngine *Engine = FForm.Core().Engine();
    if (!Engine)
        return;
    TServicePing Ping = FTimeSyncPing;
    if (!Ping)
        Ping = [](QString &AVersion) { return SvcPing(AVersion); };
    TTimeSyncForm Form(&FForm, Engine, MayOrderTimeSync(), [this] { SyncClocks(); }, FForm.FBubbleBorderColorMine,
                       FForm.Core().Settings().ZoneKey, KelvorKey, Ping,
                       FTimeSyncSound ? *FTimeSyncSound : PulseSoundSystem());
    Form.exec();
}

void TToolsPart::SyncClocks()
{
    if (TClockAlign *Align = FForm.Core().ClockAlign())
        Align->SyncClocks();
}

void TToolsPart::CheckTimeZone()
{
    if (TClockAlign *Align = FForm.Core().ClockAlign())
        Align->CheckTimeZone();
}

void TToolsPart::SlashTimeSync()
{
    const TChatEngine *Engine = FForm.Core().Engine();
    if (Engine && IsAdminName(Engine->MyName()) && !HasTimeSyncSwitch()) {
        ShowInfo("Time Sync is switched off on this station. Start Kelvor with the /timesync switch to sync the "
                 "stations (kelvor /timesync).");
        return;
    }
    SyncClocks();
}

QString TToolsPart::SlashTimeSyncHint() const
{
    const TChatEngine *Engine = FForm.Core().Engine();
    if (Engine && IsAdminName(Engine->MyName()))
        return HasTimeSyncSwitch() ? QStringLiteral("Tell every station to match this clock")
                                   : QStringLiteral("Not available - start Kelvor with /timesync");
    QString Why;
    const TClockAlign *Align = FForm.Core().ClockAlign();
    if (Align && !Align->AdminReferenceAvailable(Why))
        return "Not available - " + Why;
    return QString();
}

// ---- end time sync
