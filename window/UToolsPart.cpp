#include "window/UToolsPart.h"

#include "app/UNetCheckInput.h"
#include "tools/UFirewallDlg.h"
#include "tools/UNetCheck.h"
#include "tools/UNetCheckView.h"
#include "ui/ULocalTabs.h"
#include "window/Unit1.h"

#include <QMenu>
#include <QTime>
#include <QTimer>

TToolsPart::TToolsPart(TForm1 &AForm) : QObject(&AForm), FForm(AForm) {}

TToolsPart::~TToolsPart()
{
    CloseNetCheck();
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
    const TFirewallCheck Check = CheckFirewall(DiscoveryPort(), Engine->TcpPort());
    if (!Check.Checked) {
        FForm.AddLog("Firewall: the rules could not be read (" + Check.Error + ").");
        return;
    }
    if (!Check.Blocked) {
        FForm.AddLog(QString("Firewall: UDP %1 and TCP %2 are allowed in.").arg(DiscoveryPort()).arg(Engine->TcpPort()));
        return;
    }
    for (const QString &Finding : Check.Findings)
        FForm.AddLog("Firewall: " + Finding);
    if (FFirewallDialogShown || FForm.IsLocked())
        return;
    FFirewallDialogShown = true;
    TFirewallForm Dialog(&FForm, Check.Findings, DiscoveryPort(), Engine->TcpPort());
    Dialog.OnLog = [this](const QString &ALine) { FForm.AddLog(ALine); };
    Dialog.exec();
}
// ---- end of network check and firewall
