// The settings in their local tab of the main window: opening the Settings window, Apply with
// its follow-ups, Undo, and the question before unapplied changes are left behind.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UClassBanner.h"
#include "ui/ULocalTabs.h"
#include "app/USettingsApply.h"
#include "app/USettingsForm.h"
#include "platform/USettingsStore.h"
#include "app/USettingsTab.h"
#include "map/UMapDlg.h"  // map and GPS

#include <QAction>
#include <QMenu>

void TForm1::BuildSettingsTab()
{
    FMessageFontSize = FCore.Settings().MessageFontSize;
    miSettings = miEdit->addAction("Settings...", this, &TForm1::miSettingsClick);
    miSettings->setShortcut(Qt::Key_F5);
    TLocalView View;
    View.Open = [this] { ShowSettingsTab(false); };
    View.Focus = [](QWidget *AForm) { static_cast<TSettingsForm *>(AForm)->FocusMenu(); };
    View.ConfirmLeave = [this](QWidget *) { return ConfirmLeaveSettings(); };
    FLocalTabs->SetView(LocalSettingsKey, View);
}

void TForm1::miSettingsClick()
{
    ShowSettingsTab(false);
}

TSettingsForm *TForm1::SettingsForm() const
{
    return FLocalTabs ? dynamic_cast<TSettingsForm *>(FLocalTabs->Form(LocalSettingsKey)) : nullptr;
}

void TForm1::ShowSettingsTab(bool AStartOnQuarn)
{
    if (!FLocalTabs || AppClosing)
        return;
    bool Created = false;
    const auto Create = [this, AStartOnQuarn]() -> QWidget * {
        auto *Form = new TSettingsForm(this, FCore.Settings());
        Form->SetEngine(FCore.Engine());
        Form->SetStartOnQuarn(AStartOnQuarn);
        Form->SetGps(FCore.Gps());  // map and GPS: the GPS page acts on the service
        Form->OnApplyRequest = [this] { SettingsApplyRequest(); };
        Form->OnUndoRequest = [this] { SettingsUndoRequest(); };
        Form->EmbedIn(nullptr);  // the embedded page area, clean; the local tabs give it its host
        return Form;
    };
    // Nothing while the window is locked or closing (the local tabs refuse then).
    auto *Form = static_cast<TSettingsForm *>(FLocalTabs->EnsureForm(LocalSettingsKey, Create, &Created));
    if (!Form)
        return;
    if (!Created && AStartOnQuarn)
        Form->ShowQuarnPage();  // an open tab keeps its unapplied changes
    Form->SetDatabaseState(FCore.DbState());
    Form->SetStationCount(FCore.Engine() ? int(FCore.Engine()->GetRemoteStations().size()) : 0);
    FLocalTabs->Present(LocalSettingsKey);
}

void TForm1::SettingsApplyRequest()
{
    if (SettingsForm())
        ApplySettings();
}

void TForm1::SettingsUndoRequest()
{
    if (TSettingsForm *Form = SettingsForm())
        Form->LoadFrom(FCore.Settings());
}

bool TForm1::ConfirmLeaveSettings()
{
    return ConfirmLeaveSettingsForm(
        SettingsForm(), FCore.Settings(), [this] { return AskApplySettingsChanges(this); },
        [this] { return ApplySettings(); });
}

bool TForm1::ApplySettings()
{
    TSettingsForm *Form = SettingsForm();
    return Form && ApplySettingsFromForm(*Form, FCore.AppliedSettings(), FCore.Engine(), SettingsApplySteps());
}

TSettingsApplySteps TForm1::SettingsApplySteps()
{
    TSettingsApplySteps Steps;
    Steps.Key = KelvorKey;
    if (FMap->MapForm())  // the open map tab shows the map files just saved
        Steps.ReloadMap = [this] {
            if (FMap->MapForm())
                FMap->MapForm()->ReloadMapFile();
        };
    Steps.UpdateAlarmPermission = [this] { ReadAlarmPermission(); };
    Steps.SetQuarnAnswers = [this](int AView, int AControl) { FCore.SetQuarnAnswers(AView, AControl); };
    Steps.ApplyNetworks = [this](const TAppSettings &ASettings) { FCore.ApplyNetworkSettings(ASettings); };
    Steps.ApplyLinkGating = [this] { ApplyLinkGating(); };
    Steps.ApplyClassBanner = [this] { ApplyClassBanner(); };
    Steps.ApplySpellSetting = [this] { ApplySpellSetting(); };
    Steps.PurgeOldData = [this] { FCore.PurgeOldData(); };
    Steps.MessageFontSize = FMessageFontSize;
    Steps.RebuildMessageList = [this](int ASize) {
        FMessageFontSize = ASize;
        RebuildMessageList();
    };
    Steps.CheckTimeZone = [this] { CheckTimeZone(); };
    Steps.Log = [this](const QString &ALine) { AddLog(ALine); };
    return Steps;
}
