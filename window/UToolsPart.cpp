#include "window/UToolsPart.h"

#include "app/StationCore.h"
#include "app/UCmdLine.h"
#include "app/UNetCheckInput.h"
#include "app/UStoredState.h"
#include "assist/UKelvorSvcApi.h"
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
#include "window/Unit1.h"
#include "platform/workerthread.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QTime>
#include <QTimer>

#include <memory>
#include <optional>

TToolsPart::TToolsPart(TForm1 &AForm) : FForm(AForm)
{
}

TToolsPart::~TToolsPart()
{
    CloseNetCheck();
}

// ---- remote stations

void TToolsPart::BuildRemoteStations()
{
    TLocalView View;
    View.Open = [this] { OpenStationsTab(); };
    View.Focus = [](QWidget *AForm) { static_cast<TStationsForm *>(AForm)->FocusEntry(); };
    View.ConfirmLeave = [this](QWidget *) { return ConfirmStationsLeave(); };
    View.Closed = [this] { FStationsForm = nullptr; };
    View.DiscardNote = [](QWidget *AForm) {
        return static_cast<TStationsForm *>(AForm)->IsDirty()
                   ? QString("Remote Stations: unapplied changes discarded at lock")
                   : QString();
    };
    FForm.FLocalTabs->SetView(LocalStationsKey, View);
    // The core merged a list from the confirmed admin: the tab follows.
    FForm.Core().OnStationList = [this](const QString &, const QString &, const QStringList &) { SyncStationsTab(); };
    if (QMenu *Edit = FForm.miEdit) {
        miRemoteStations = new QAction("Remote Stations...", &FForm);
        miRemoteStations->setObjectName("miRemoteStations");
        connect(miRemoteStations, &QAction::triggered, this, [this] { OpenStationsTab(); });
        Edit->addAction(miRemoteStations);
    }
}

void TToolsPart::OpenStationsTab()
{
    TChatEngine *Engine = FForm.Core().Engine();
    TLocalTabs *Tabs = FForm.FLocalTabs;
    if (FForm.IsLocked() || AppClosing || !Engine || !Tabs)
        return;
    bool Created = false;
    QWidget *Form = Tabs->EnsureForm(
        LocalStationsKey,
        [this, Engine]() -> QWidget * {
            auto *Tab = new TStationsForm(&FForm, Engine, IsAdminName(Engine->MyName()), Engine->GetRemoteStations(),
                                          KnownStationAddresses(), &FForm.Core().OnScanProgress);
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

QStringList TToolsPart::KnownStationAddresses() const
{
    QStringList Out;
    for (const TPeerInfo &P : FForm.FCurrentPeers)
        Out << P.IP;
    return Out;
}

void TToolsPart::ApplyRemoteStations()
{
    TChatEngine *Engine = FForm.Core().Engine();
    if (!FStationsForm || !Engine)
        return;
    const QStringList List = FStationsForm->Addresses();
    SaveRemoteStations(List);
    Engine->SetRemoteStations(List);
    FForm.AddLog(QString("Remote stations: %1 address(es) configured.").arg(List.size()));
    FStationsForm->MarkApplied();
}

void TToolsPart::StationsUndoRequest()
{
    if (!FStationsForm || !FForm.Core().Engine())
        return;
    FStationsForm->LoadAddresses(FForm.Core().Engine()->GetRemoteStations());
    FStationsForm->SetKnown(KnownStationAddresses());
}

bool TToolsPart::ConfirmStationsLeave()
{
    if (!FStationsForm || !FStationsForm->IsDirty())
        return true;
    QMessageBox Box(QMessageBox::Question, "Confirm",
                    "Apply the changes?\r\n\r\nThe list of remote stations was changed but not applied yet.\r\n"
                    "Yes applies it, No undoes the changes, Cancel stays on Remote Stations.",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, &FForm);
    Box.setDefaultButton(QMessageBox::Yes);
    const int Answer = Box.exec();
    if (Answer == QMessageBox::Yes) {
        ApplyRemoteStations();
        return true;
    }
    if (Answer == QMessageBox::No) {
        if (FForm.Core().Engine())
            FStationsForm->LoadAddresses(FForm.Core().Engine()->GetRemoteStations());
        return true;
    }
    return false;
}

void TToolsPart::SyncStationsTab()
{
    if (FStationsForm && FForm.Core().Engine())
        FStationsForm->AppliedListChanged(FForm.Core().Engine()->GetRemoteStations());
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
    const QList<QAction *> Items = FForm.miHelp->actions();
    for (int I = 0; I < Items.size(); ++I)
        if (Items[I] == FForm.miHelpSwitches && I + 1 < Items.size())
            Before = Items[I + 1];
    miNetCheck = new QAction("Network check...", FForm.miHelp);
    miNetCheck->setObjectName("miNetCheck");
    connect(miNetCheck, &QAction::triggered, this, [this] { miNetCheckClick(); });
    FForm.miHelp->insertAction(Before, miNetCheck);

    TLocalView View;
    View.Open = [this] { miNetCheckClick(); };
    View.Focus = [](QWidget *AForm) { static_cast<TNetCheckView *>(AForm)->FocusResults(); };
    FForm.FLocalTabs->SetView(LocalNetCheckKey, View);

    FFirewallTimer = new QTimer(this);
    FFirewallTimer->setSingleShot(true);
    connect(FFirewallTimer, &QTimer::timeout, this, [this] { RunFirewallCheck(); });
    FFirewallTimer->start(60000);
}

void TToolsPart::miNetCheckClick()
{
    TLocalTabs *Tabs = FForm.FLocalTabs;
    if (FForm.IsLocked() || AppClosing || !Tabs)
        return;
    QWidget *Form = Tabs->EnsureForm(LocalNetCheckKey, [this]() -> QWidget * {
        auto *View = new TNetCheckView(&FForm);
        View->OnRun = [this](QObject *ASender) { NetCheckRunAgain(ASender); };
        View->EmbedIn(nullptr);  // the local tabs give it its host
        return View;
    });
    if (!Form)
        return;
    FNetCheckView = static_cast<TNetCheckView *>(Form);
    Tabs->Present(LocalNetCheckKey);
    if (FNetCheck) {
        FNetCheckView->AddLine("Network check: already running.");
        return;
    }
    TChatEngine *Engine = FForm.Core().Engine();
    if (!Engine)
        return;
    FNetCheckView->Clear();
    FNetCheckView->SetRunning(true);
    FForm.AddLog("=== Network check started (Help > Network check) ===");
    FNetCheckView->AddLine("=== Network check started " + QTime::currentTime().toString("HH:mm:ss") + " ===");

    const TNetCheckInput In = NetCheckInputOf(FForm.Core());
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
    FForm.AddLog(ALine);
    if (FNetCheckView)
        FNetCheckView->AddLine(ALine);
}

void TToolsPart::NetCheckFinished()
{
    if (AppClosing)
        return;
    FForm.AddLog("=== Network check finished ===");
    if (FNetCheckView) {
        FNetCheckView->AddLine("=== Network check finished ===");
        FNetCheckView->SetRunning(false);
    }
    // After the done call has returned: no queued line of this run is lost.
    QMetaObject::invokeMethod(this, [this] { FreeFinishedNetCheck(); }, Qt::QueuedConnection);
}

void TToolsPart::FreeFinishedNetCheck()
{
    TNetCheck *Check = FNetCheck;
    FNetCheck = nullptr;
    if (Check) {
        Check->wait();
        delete Check;
    }
}

void TToolsPart::CloseNetCheck()
{
    if (FFirewallTimer)
        FFirewallTimer->stop();
    if (!FNetCheck)
        return;
    FNetCheck->Terminate();
    FNetCheck->wait();
    delete FNetCheck;
    FNetCheck = nullptr;
}

void TToolsPart::RunFirewallCheck()
{
    TChatEngine *Engine = FForm.Core().Engine();
    if (AppClosing || !Engine)
        return;
    const int Udp = DiscoveryPort(), Tcp = Engine->TcpPort();
    // nft may take up to 15 s: it runs on a worker, the result comes back to this part.
    auto Check = std::make_shared<TFirewallCheck>();
    RunOnWorker(
        this, [Check, Udp, Tcp] { *Check = CheckFirewall(Udp, Tcp); },
        [this, Check, Udp, Tcp] { FirewallChecked(*Check, Udp, Tcp); });
}

void TToolsPart::FirewallChecked(const TFirewallCheck &ACheck, int AUdpPort, int ATcpPort)
{
    if (AppClosing)
        return;
    if (!ACheck.Checked) {
        FForm.AddLog("Firewall: the rules could not be read (" + ACheck.Error + ").");
        return;
    }
    if (!ACheck.Blocked) {
        FForm.AddLog(QString("Firewall: UDP %1 and TCP %2 are allowed in.").arg(AUdpPort).arg(ATcpPort));
        return;
    }
    for (const QString &Finding : ACheck.Findings)
        FForm.AddLog("Firewall: " + Finding);
    if (FFirewallDialogShown || FForm.IsLocked())
        return;
    FFirewallDialogShown = true;
    // The dialog's first read is the one just made, not a second nft run on this thread; its
    // read after a rule's removal asks nft again.
    auto Fresh = std::make_shared<std::optional<TFirewallCheck>>(ACheck);
    TFirewallForm Dialog(&FForm, ACheck.Findings, AUdpPort, ATcpPort, [Fresh](int AUdp, int ATcp) {
        if (!*Fresh)
            return CheckFirewall(AUdp, ATcp);
        TFirewallCheck Check = std::move(**Fresh);
        Fresh->reset();
        return Check;
    });
    Dialog.OnLog = [this](const QString &ALine) { FForm.AddLog(ALine); };
    Dialog.exec();
}
// ---- end of network check and firewall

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
