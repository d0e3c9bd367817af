#include "window/UToolsPart.h"

#include "window/Unit1.h"

#include "app/StationCore.h"
#include "app/UStoredState.h"
#include "net/UChatCore.h"
#include "tools/UStationsDlg.h"
#include "ui/ULocalTabs.h"
#include "ui/UMsgDlg.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

TToolsPart::TToolsPart(TForm1 &AForm) : FForm(AForm)
{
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
