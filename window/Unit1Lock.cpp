// The main window's lock screen: the overlay while locked, the lock timer and the keys, with
// the window's own parts (composer, banners, profile card) as the lock's hooks.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/ULocalTabs.h"
#include "app/ULockOverlay.h"
#include "net/UChatCore.h"

#include <QLabel>
#include <QPlainTextEdit>

void TForm1::StartLock()
{
    FLock = new TWindowLock(this);
    FLock->OnSettings = [this] { return FCore.Settings(); };
    FLock->OnStationName = [this] { return FCore.Engine() ? FCore.Engine()->MyName() : QString(); };
    FLock->OnClosing = [] { return AppClosing; };
    FLock->OnLog = [this](const QString &ALine) { AddLog(ALine); };
    FLock->OnCloseProfileCard = [this] { CloseProfileCard(); };
    FLock->OnCloseLocalTabs = [this] {
        if (FLocalTabs)
            FLocalTabs->CloseAllLocalTabs();
    };
    FLock->OnRaiseBanners = [this] {
        for (QLabel *Banner : {FBannerTop, FBannerBottom})
            if (Banner && Banner->isVisible())
                Banner->raise();
    };
    FLock->OnFocusComposer = [this] {
        if (edtMessage && edtMessage->isEnabled() && edtMessage->isVisible())
            edtMessage->setFocus();
    };
    FLock->OnEscape = [this] {
        if (!FUiReady || !FProfileCard || !FProfileCard->isVisible())
            return false;
        CloseProfileCard();
        FLock->OnFocusComposer();
        return true;
    };
    FLock->OnEmergencyWipe = [this] { StartEmergencyWipe(); };
    FLock->OnBusyInDialog = [this] { return ObjLibraryInDialog(); };  // map objects
    FLock->OnShowHeldBack = [this] { ShowHeldBack(); };
    // Remote assistance gives no session while locked: no consent question over the lock.
    FLock->OnLockChanged = [this](bool ALocked) { FCore.SetScreenLocked(ALocked); };
    FLock->Start();
}

void TForm1::ShowHeldBack()
{
    // Alarms first, then the alerts of new tasks.
    if (AppClosing)
        return;
    ShowQueuedAlarms();
    FTasks->ShowTaskAlerts();
    FShares->ShowDoneNotices();
}

bool TForm1::IsLocked() const
{
    return FLock && FLock->IsLocked();
}

void TForm1::LockScreen()
{
    if (FLock)
        FLock->LockScreen();
}

void TForm1::LockUnlocked()
{
    if (FLock)
        FLock->LockUnlocked();
}

void TForm1::LockTimerTick()
{
    if (FLock)
        FLock->LockTimerTick();
}
