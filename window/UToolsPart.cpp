/*
 * Puts four tools on the main window: the remote stations list, the network check, a firewall
 * check and the time sync. The Build methods add the menu items, hand the local tabs their view
 * hooks and start the firewall timer; after that, clicks, core events and callbacks drive the
 * rest. The stations tab edits a copy of the engine's list until it is applied. Network and
 * firewall checks report back through callbacks that end early once AppClosing is set.
 * CloseNetCheck has to run while the engine still exists, because a running check reads it.
 */
#include "window/UToolsPart.h"

#include "app/StationCore.h"
#include "app/UCmdLine.h"
#include "app/UNetCheckInput.h"
#include "app/UStoredState.h"
#include "service/UKelvorSvcApi.h"
#include "net/UChatCore.h"
#include "platform/USettingsStore.h"
#include "platform/pulsestream.h"
#include "tools/UClockAlign.h"
#include "tools/UFirewallDlg.h"
#include "tools/UNetCheck.h"
#include "tools/UNetCheckView.h"
#include "tools/UStationsDlg.h"
#include "ui/ULocalTabs.h"
#include "ui/UMsgDlg.h"
#include "ui/UUnaskedAsk.h"
#include "window/UWindowHost.h"
#include "platform/workerthread.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QTime>
#include <QTimer>

#include <memory>
#include <optional>

TToolsPart::TToolsPart(TWindowHost &AHost) : FHost(AHost)
{
}

TToolsPart::~TToolsPart()
{
    // Calling it again after the window has already closed the check is harmless: the pointer is
    // null by then and the method returns early. It has to happen here at the latest, since the
    // check's callbacks capture this object.
    CloseNetCheck();
}

TNetCheckView *TToolsPart::NetCheckView() const
{
    // The QPointer turns null by itself when the tab's view is destroyed, so callers get null
    // rather than a dangling pointer.
    return FNetCheckView.data();
}

// ---- remote stations

void TToolsPart::BuildRemoteStations()
{
    TLocalView View;
    View.Open = [this] { OpenStationsTab(); };
    View.Focus = [](QWidget *AForm) { static_cast<TStationsForm *>(AForm)->FocusEntry(); };
    View.ConfirmLeave = [this](QWidget *) { return ConfirmStationsLeave(); };
    // FStationsForm is a plain pointer, so it must be cleared here when the tab closes; every
    // later use tests it for null.
    View.Closed = [this] { FStationsForm = nullptr; };
    View.DiscardNote = [](QWidget *AForm) {
        return static_cast<TStationsForm *>(AForm)->IsDirty()
                   ? QString("Remote Stations: unapplied changes discarded at lock")
                   : QString();
    };
    FHost.LocalTabs()->SetView(LocalStationsKey, View);
    // The core merged a list from the confirmed admin: the tab follows.
    FHost.Core().OnStationList = [this](const QString &, const QString &, const QStringList &) { SyncStationsTab(); };
    // Without an Edit menu only the menu item is left out; the view and the merge handler are
    // already registered.
    if (QMenu *Edit = FHost.Menu(TMenuSlot::Edit)) {
        miRemoteStations = new QAction("Remote Stations...", FHost.Window());
        miRemoteStations->setObjectName("miRemoteStations");
        connect(miRemoteStations, &QAction::triggered, this, [this] { OpenStationsTab(); });
        Edit->addAction(miRemoteStations);
    }
}

void TToolsPart::OpenStationsTab()
{
    TChatEngine *Engine = FHost.Core().Engine();
    TLocalTabs *Tabs = FHost.LocalTabs();
    if (FHost.IsLocked() || AppClosing || !Engine || !Tabs)
        return;
    // EnsureForm reports through this flag whether the factory ran. A new form gets the addresses
    // and the admin state in its constructor, while a form that was already open needs both
    // refreshed below.
    bool Created = false;
    QWidget *Form = Tabs->EnsureForm(
        LocalStationsKey,
        [this, Engine]() -> QWidget * {
            auto *Tab = new TStationsForm(FHost.Window(), Engine, IsAdminName(Engine->MyName()), Engine->GetRemoteStations(),
                                          KnownStationAddresses(), &FHost.Core().OnScanProgress);
            Tab->OnApplyRequest = [this] { ApplyRemoteStations(); };
            Tab->OnUndoRequest = [this] { StationsUndoRequest(); };
            Tab->EmbedIn(nullptr);  // the local tabs give it its host
            return Tab;
        },
        &Created);
    if (!Form)
        return;
    FStationsForm = static_cast<TStationsForm *>(Form);
    if (!Created) {
        FStationsForm->SetKnown(KnownStationAddresses());
        FStationsForm->SetAdmin(IsAdminName(Engine->MyName()));
    }
    Tabs->Present(LocalStationsKey);
}

// One entry for each peer in the order of the window's peer list; duplicates and empty addresses
// are not filtered out.
QStringList TToolsPart::KnownStationAddresses() const
{
    QStringList Out;
    for (const TPeerInfo &P : FHost.Peers())
        Out << P.IP;
    return Out;
}

void TToolsPart::ApplyRemoteStations()
{
    TChatEngine *Engine = FHost.Core().Engine();
    if (!FStationsForm || !Engine)
        return;
    // The list is read from the form once, so the stored list and the engine's list are the same.
    // The form is marked as applied last, after both have received it.
    const QStringList List = FStationsForm->Addresses();
    SaveRemoteStations(List);
    Engine->SetRemoteStations(List);
    FHost.AddLog(QString("Remote stations: %1 address(es) configured.").arg(List.size()));
    FStationsForm->MarkApplied();
}

void TToolsPart::StationsUndoRequest()
{
    if (!FStationsForm || !FHost.Core().Engine())
        return;
    // The engine's current list is the undo point, so edits go back to the last applied or merged
    // state, not to the state when the tab was opened.
    FStationsForm->LoadAddresses(FHost.Core().Engine()->GetRemoteStations());
    FStationsForm->SetKnown(KnownStationAddresses());
}

// The return value answers whether the tab may be left: true with nothing to apply, after Yes and
// after No, false for Cancel. Escape counts as Cancel in this message box.
bool TToolsPart::ConfirmStationsLeave()
{
    if (!FStationsForm || !FStationsForm->IsDirty())
        return true;
    QMessageBox Box(QMessageBox::Question, "Confirm",
                    "Apply the changes?\r\n\r\nThe list of remote stations was changed but not applied yet.\r\n"
                    "Yes applies it, No undoes the changes, Cancel stays on Remote Stations.",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, FHost.Window());
    Box.setDefaultButton(QMessageBox::Yes);
    const int Answer = Box.exec();
    if (Answer == QMessageBox::Yes) {
        ApplyRemoteStations();
        return true;
    }
    if (Answer == QMessageBox::No) {
        // Reloading the engine's list drops the edits, as the undo request does, but leaves the
        // known addresses alone because the tab is being left.
        if (FHost.Core().Engine())
            FStationsForm->LoadAddresses(FHost.Core().Engine()->GetRemoteStations());
        return true;
    }
    return false;
}

void TToolsPart::SyncStationsTab()
{
    if (FStationsForm && FHost.Core().Engine())
        FStationsForm->AppliedListChanged(FHost.Core().Engine()->GetRemoteStations());
}

void TToolsPart::StationsApplyTheme()
{
    if (FStationsForm)
        FStationsForm->ApplyTheme();
}

// ---- network check and firewall

void TToolsPart::BuildNetCheck()
{
    // Above the separator after the switches.
    QAction *Before = nullptr;
    const QList<QAction *> Items = FHost.Menu(TMenuSlot::Help)->actions();
    // Finds the item that follows the switches item. With the items A, Switches, Separator, B the
    // match is at I = 1 and Before becomes the separator at index 2, so the new item lands between
    // the two. If the switches item is last or absent, Before stays null and insertAction appends
    // at the end.
    for (int I = 0; I < Items.size(); ++I)
        if (Items[I] == FHost.MenuItem(TMenuItem::HelpSwitches) && I + 1 < Items.size())
            Before = Items[I + 1];
    miNetCheck = new QAction("Network check...", FHost.Menu(TMenuSlot::Help));
    miNetCheck->setObjectName("miNetCheck");
    connect(miNetCheck, &QAction::triggered, this, [this] { miNetCheckClick(); });
    FHost.Menu(TMenuSlot::Help)->insertAction(Before, miNetCheck);

    TLocalView View;
    View.Open = [this] { miNetCheckClick(); };
    View.Focus = [](QWidget *AForm) { static_cast<TNetCheckView *>(AForm)->FocusResults(); };
    FHost.LocalTabs()->SetView(LocalNetCheckKey, View);

    FFirewallTimer = new QTimer(this);
    FFirewallTimer->setSingleShot(true);
    connect(FFirewallTimer, &QTimer::timeout, this, [this] { RunFirewallCheck(); });
    // 60000 ms, and single shot: the check runs once for each start of the timer.
    FFirewallTimer->start(60000);
}

void TToolsPart::miNetCheckClick()
{
    TLocalTabs *Tabs = FHost.LocalTabs();
    if (FHost.IsLocked() || AppClosing || !Tabs)
        return;
    QWidget *Form = Tabs->EnsureForm(LocalNetCheckKey, [this]() -> QWidget * {
        auto *View = new TNetCheckView(FHost.Window());
        View->OnRun = [this](QObject *ASender) { NetCheckRunAgain(ASender); };
        View->EmbedIn(nullptr);  // the local tabs give it its host
        return View;
    });
    if (!Form)
        return;
    FNetCheckView = static_cast<TNetCheckView *>(Form);
    Tabs->Present(LocalNetCheckKey);
    // The pointer stays set from the start of a run until FreeFinishedNetCheck has run, so a click
    // in the short time after the finish line still counts as running. This keeps two checks from
    // existing at once.
    if (FNetCheck) {
        FNetCheckView->AddLine("Network check: already running.");
        return;
    }
    TChatEngine *Engine = FHost.Core().Engine();
    if (!Engine)
        return;
    // The view is cleared and set to running before the check is created, so Clear cannot wipe a
    // line of the new run.
    FNetCheckView->Clear();
    FNetCheckView->SetRunning(true);
    FHost.AddLog("=== Network check started (Help > Network check) ===");
    FNetCheckView->AddLine("=== Network check started " + QTime::currentTime().toString("HH:mm:ss") + " ===");

    const TNetCheckInput In = NetCheckInputOf(FHost.Core());
    FNetCheck = new TNetCheck(
        In, [this](const QString &ALine) { NetCheckLogLine(ALine); }, [this] { NetCheckFinished(); });
}

void TToolsPart::NetCheckRunAgain(QObject *)
{
    miNetCheckClick();
}

void TToolsPart::NetCheckLogLine(const QString &ALine)
{
    if (AppClosing)
        return;
    FHost.AddLog(ALine);
    // Closing the tab does not stop a run: the view is then null and the lines go to the program's
    // log alone.
    if (FNetCheckView)
        FNetCheckView->AddLine(ALine);
}

void TToolsPart::NetCheckFinished()
{
    if (AppClosing)
        return;
    FHost.AddLog("=== Network check finished ===");
    if (FNetCheckView) {
        FNetCheckView->AddLine("=== Network check finished ===");
        FNetCheckView->SetRunning(false);
    }
    // After the done call has returned: no queued line of this run is lost.
    QMetaObject::invokeMethod(this, [this] { FreeFinishedNetCheck(); }, Qt::QueuedConnection);
}

void TToolsPart::FreeFinishedNetCheck()
{
    // The member is emptied before the wait. If CloseNetCheck has freed the check before this
    // queued call arrives, Check is null and nothing is deleted twice.
    TNetCheck *Check = FNetCheck;
    FNetCheck = nullptr;
    if (Check) {
        Check->wait();
        delete Check;
    }
}

void TToolsPart::CloseNetCheck()
{
    // Stopped before the early return below, so the timer cannot start a firewall check during
    // closing even when no network check runs.
    if (FFirewallTimer)
        FFirewallTimer->stop();
    if (!FNetCheck)
        return;
    FNetCheck->Terminate();
    // The wait must come before the delete, as the thread still uses the object until it ends.
    FNetCheck->wait();
    delete FNetCheck;
    FNetCheck = nullptr;
}

void TToolsPart::RunFirewallCheck()
{
    TChatEngine *Engine = FHost.Core().Engine();
    if (AppClosing || !Engine)
        return;
    // Both ports are read here on the main thread and captured by value, so the worker does not
    // touch the engine. The same numbers later go into the log line and the dialog.
    const int Udp = DiscoveryPort(), Tcp = Engine->TcpPort();
    // nft may take up to 15 s: it runs on a worker, the result comes back to this part.
    auto Check = std::make_shared<TFirewallCheck>();
    // The worker fills the shared result and the second function reads it afterwards. Both hold
    // the shared pointer, so the result lives as long as either needs it.
    RunOnWorker(
        this, [Check, Udp, Tcp] { *Check = CheckFirewall(Udp, Tcp); },
        [this, Check, Udp, Tcp] { FirewallChecked(*Check, Udp, Tcp); });
}

void TToolsPart::FirewallChecked(const TFirewallCheck &ACheck, int AUdpPort, int ATcpPort)
{
    if (AppClosing)
        return;
    // An unreadable rule set is reported as its own case, since Blocked says nothing useful
    // without a completed check.
    if (!ACheck.Checked) {
        FHost.AddLog("Firewall: the rules could not be read (" + ACheck.Error + ").");
        return;
    }
    if (!ACheck.Blocked) {
        FHost.AddLog(QString("Firewall: UDP %1 and TCP %2 are allowed in.").arg(AUdpPort).arg(ATcpPort));
        return;
    }
    for (const QString &Finding : ACheck.Findings)
        FHost.AddLog("Firewall: " + Finding);
    // The findings are in the log by now, whatever happens to the dialog. When the window is
    // locked the flag stays false, so this result does not use up the one showing.
    if (FFirewallDialogShown || FHost.IsLocked())
        return;
    // Set before the question is queued, not when the dialog opens; otherwise a second result
    // arriving during the wait could queue a second dialog.
    FFirewallDialogShown = true;
    // The timer's check raised it, not the operator: it waits until the keyboard is still, and a
    // key typed before it appeared does not close it unread.
    AskWhenStill(this, [this, ACheck, AUdpPort, ATcpPort] {
        // The dialog's first read is the one just made, not a second nft run on this thread; its
        // read after a rule's removal asks nft again.
        auto Fresh = std::make_shared<std::optional<TFirewallCheck>>(ACheck);
        TFirewallForm Dialog(FHost.Window(), ACheck.Findings, AUdpPort, ATcpPort, [Fresh](int AUdp, int ATcp) {
            if (!*Fresh)
                return CheckFirewall(AUdp, ATcp);
            // Moving the value out does not empty the optional, so the reset is what marks it as
            // used. First call: a value is there and is returned. Second call: the optional is
            // empty and CheckFirewall runs.
            TFirewallCheck Check = std::move(**Fresh);
            Fresh->reset();
            return Check;
        });
        Dialog.OnLog = [this](const QString &ALine) { FHost.AddLog(ALine); };
        new TStillKeysGuard(&Dialog, Dialog.btnOK);
        Dialog.exec();
    });
}
// ---- end of network check and firewall

// ---- time sync

void TToolsPart::BuildTimeSync()
{
    miTimeSync = FHost.Menu(TMenuSlot::View)->addAction("Time Sync...", this, &TToolsPart::miTimeSyncClick);
    miTimeSync->setShortcut(Qt::Key_F7);
    // The hooks are set before CheckTimeZone below, because that check may already need to show
    // something through them.
    if (TClockAlign *Align = FHost.Core().ClockAlign()) {
        Align->ShowInfo = [](const QString &AText) { ShowInfo(AText); };
        Align->ShowWarning = [](const QString &AText) { ShowWarning(AText); };
        Align->AskYesNo = [](const QString &AText) { return AskYesNo(AText, amkQuestion); };
        Align->ShowNotice = [this](const QString &ATitle, const QString &AText, bool AAlert) {
            FHost.ShowNotice(ATitle, AText, AAlert);
        };
    }
    CheckTimeZone();
}

bool TToolsPart::MayOrderTimeSync() const
{
    const TChatEngine *Engine = FHost.Core().Engine();
    return Engine && IsAdminName(Engine->MyName()) && HasTimeSyncSwitch();
}

void TToolsPart::miTimeSyncClick()
{
    TChatEngine *Engine = FHost.Core().Engine();
    if (!Engine)
        return;
    // The replacement is copied into a local, so falling back to SvcPing leaves the member empty
    // and the next opening decides anew.
    TServicePing Ping = FTimeSyncPing;
    if (!Ping)
        Ping = [](QString &AVersion) { return SvcPing(AVersion); };
    TTimeSyncForm Form(FHost.Window(), Engine, MayOrderTimeSync(), [this] { SyncClocks(); }, FHost.AccentColor(),
                       FHost.Core().Settings().ZoneKey, KelvorKey, Ping,
                       FTimeSyncSound ? *FTimeSyncSound : PulseSoundSystem());
    Form.exec();
}

void TToolsPart::SyncClocks()
{
    if (TClockAlign *Align = FHost.Core().ClockAlign())
        Align->SyncClocks();
}

void TToolsPart::CheckTimeZone()
{
    if (TClockAlign *Align = FHost.Core().ClockAlign())
        Align->CheckTimeZone();
}

void TToolsPart::SlashTimeSync()
{
    const TChatEngine *Engine = FHost.Core().Engine();
    // Only an admin name without the switch is stopped, with an explanation. An admin with the
    // switch and a station that is no admin both go on to SyncClocks.
    if (Engine && IsAdminName(Engine->MyName()) && !HasTimeSyncSwitch()) {
        ShowInfo("Time Sync is switched off on this station. Start Kelvor with the /timesync switch to sync the "
                 "stations (kelvor /timesync).");
        return;
    }
    SyncClocks();
}

QString TToolsPart::SlashTimeSyncHint() const
{
    const TChatEngine *Engine = FHost.Core().Engine();
    if (Engine && IsAdminName(Engine->MyName()))
        return HasTimeSyncSwitch() ? QStringLiteral("Tell every station to match this clock")
                                   : QStringLiteral("Not available - start Kelvor with /timesync");
    // Reached by stations without an admin name, or with no engine. Why is filled by the clock
    // alignment when the admin's clock cannot be used; otherwise the empty result leaves the
    // command's own hint in place.
    QString Why;
    const TClockAlign *Align = FHost.Core().ClockAlign();
    if (Align && !Align->AdminReferenceAvailable(Why))
        return "Not available - " + Why;
    return QString();
}

// ---- end time sync
