// The main window as the host of its parts: the parts made and wired to one another, the names
// other modules call forwarded to them, and what the host interface gives a part.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "map/UMapDlg.h"
#include "net/UChatCore.h"

#include <QMenu>

// Builds the parts with the window as their host and joins them up; the rest of the file passes
// calls through. A call to a forwarder goes straight to the part that does the work, and in the
// other direction a part reaches menus, buttons, panels and status texts through the accessors at
// the end. The forwarders use the part pointers without a null check, so MakeParts has to run
// before the first of them is called.
void TForm1::MakeParts()
{
    FShares = std::make_unique<TSharesPart>(*this);
    FTasks = std::make_unique<TTasksPart>(*this);
    FTools = std::make_unique<TToolsPart>(*this);
    FObjLibrary = std::make_unique<TObjLibraryPart>(*this);
    FMap = std::make_unique<TMapPart>(*this);
    FLinkPart = std::make_unique<TLinkPart>(*this);
    FAssist = std::make_unique<TAssistPart>(*this);
    // The map tab carries the object library's layer; the library shows its objects there.
    FMap->OnMapTabMade = [this](TMapForm *ATab) { FObjLibrary->AddMapObjectLayer(ATab); };
    // Both parts exist by now, which the wiring needs because it writes into them. The hooks
    // capture the window and look FMap up when they run, so they hold no pointer to a part or a
    // tab that could go stale.
    FObjLibrary->OpenMapTab = [this] { FMap->OpenMapTab(false, 0, 0); };
    // Can give null: SettingsApplySteps tests the same MapForm() before using it, so a user of
    // this hook has to do so too.
    FObjLibrary->MapTab = [this] { return FMap->MapForm(); };
}

// ---- forwarders

void TForm1::ApplyLinkGating()
{
    FShares->ApplyLinkGating();
    FCore.ApplyQuarnGating();
}
void TForm1::miNetworkFilesClick() { FShares->miNetworkFilesClick(); }
void TForm1::RailFilesClick() { FShares->RailFilesClick(); }
void TForm1::ShareDownloadDone(const QString &AFileName, const QString &APath, const QString &AFromName)
{
    FShares->ShareDownloadDone(AFileName, APath, AFromName);
}

void TForm1::ShowTasksTab(bool AShowSent) { FTasks->ShowTasksTab(AShowSent); }
void TForm1::NewTask(const QString &ACopySource) { FTasks->NewTask(ACopySource); }
void TForm1::TaskChanged(const QString &ATaskId) { FTasks->TaskChanged(ATaskId); }

void TForm1::AddObjLibraryMenuItem() { FObjLibrary->AddObjLibraryMenuItem(); }
void TForm1::MapOpenLibrary(QObject *ASender) { FObjLibrary->MapOpenLibrary(ASender); }
void TForm1::ShowObjLibraryTab() { FObjLibrary->ShowObjLibraryTab(); }
void TForm1::SendObjLibrary(QObject *ASender) { FObjLibrary->SendObjLibrary(ASender); }
bool TForm1::MapChooseAudience(QObject *ASender, const QString &ATitle, QStringList &AGuids, QString &AAudience)
{
    return FObjLibrary->MapChooseAudience(ASender, ATitle, AGuids, AAudience);
}
void TForm1::ShowObjectOnMap(const QString &AObjId) { FObjLibrary->ShowObjectOnMap(AObjId); }
void TForm1::ObjLibraryReceived(const QString &AFromName, qint64 AVersion)
{
    FObjLibrary->ObjLibraryReceived(AFromName, AVersion);
}
void TForm1::ObjProposalReceived(const TObjProposal &AProposal) { FObjLibrary->ObjProposalReceived(AProposal); }
void TForm1::ObjLibraryApplyTheme() { FObjLibrary->ObjLibraryApplyTheme(); }
bool TForm1::ObjLibraryInDialog() const { return FObjLibrary->ObjLibraryInDialog(); }

void TForm1::OpenMapTab(bool AHasFocus, double ALat, double ALon) { FMap->OpenMapTab(AHasFocus, ALat, ALon); }
void TForm1::ShowMapTab(bool AUnused) { FMap->ShowMapTab(AUnused); }
void TForm1::ShowPositionOnMap(double ALat, double ALon) { FMap->ShowPositionOnMap(ALat, ALon); }
bool TForm1::PickTaskLocation(bool APick, double &ALat, double &ALon)
{
    return FMap->PickTaskLocation(APick, ALat, ALon);
}
void TForm1::miMapsClick() { FMap->miMapsClick(); }
void TForm1::GpsFlashTick() { FMap->GpsFlashTick(); }
void TForm1::MapColorSchemeChanged() { FMap->MapColorSchemeChanged(); }

bool TForm1::LinkCanAsk() { return FLinkPart->LinkCanAsk(); }
void TForm1::miKelvorLinkClick() { FLinkPart->miKelvorLinkClick(); }
void TForm1::miMsgForwardClick() { FLinkPart->miMsgForwardClick(); }

void TForm1::WatchPeer(const QString &AGuid, const QString &AToken, bool AControl)
{
    FAssist->WatchPeer(AGuid, AToken, AControl);
}
void TForm1::miQuarnModeClick() { FAssist->miQuarnModeClick(); }

void TForm1::miNetCheckClick() { FTools->miNetCheckClick(); }
void TForm1::miTimeSyncClick() { FTools->miTimeSyncClick(); }
void TForm1::SyncClocks() { FTools->SyncClocks(); }
void TForm1::CheckTimeZone() { FTools->CheckTimeZone(); }

// ---- the host

void TForm1::BringToFront()
{
    // raise() and activateWindow() do not restore a minimized window, hence showNormal() first. It
    // is skipped otherwise, because it would also take a maximized window back to its normal size.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

quint64 TForm1::TickCount() const
{
    // A clock set in FTickCount takes the place of the monotonic one; UpdateSwarmStatus makes the
    // same choice for its rates.
    return FTickCount ? FTickCount() : MonotonicMs();
}

void TForm1::OpenConvTab(const QString &AKey, const QString &ATitle)
{
    // The conversation has to be among the open ones before the tab row is rebuilt, or the rebuilt
    // row would lack it.
    EnsureOpenConv(AKey, ATitle);
    RebuildConvTabs();
}

QMenu *TForm1::Menu(TMenuSlot ASlot)
{
    // No default branch, so a compiler can warn when a new slot is added without a case. A value
    // outside the enumeration falls through to null.
    switch (ASlot) {
    case TMenuSlot::File:
        return miFile;
    case TMenuSlot::Edit:
        return miEdit;
    case TMenuSlot::Send:
        return miSend;
    case TMenuSlot::View:
        return miView;
    case TMenuSlot::Help:
        return miHelp;
    }
    return nullptr;
}

QAction *TForm1::MenuItem(TMenuItem AItem)
{
    switch (AItem) {
    case TMenuItem::HelpSwitches:
        return miHelpSwitches;
    case TMenuItem::MessageForward:
        return miMsgForward;
    }
    return nullptr;
}

TUiIconButton *TForm1::HeaderButton(THeaderButton AButton)
{
    // Two-way choice: a button value other than Quarn gives the map button, so a third value would
    // need its own branch here.
    return AButton == THeaderButton::Quarn ? FHdrQuarn : FHdrMap;
}

QWidget *TForm1::Panel(THostPanel APanel)
{
    return APanel == THostPanel::Left ? pnlLeft : pnlComposer;
}

QString TForm1::StatusPanelText(int AIndex) const
{
    // An index outside the bar gives an empty text: with six panels, 0 to 5 are read, while -1 and
    // 6 are not.
    return AIndex >= 0 && AIndex < int(stbStatus.size()) ? stbStatus[AIndex].Text : QString();
}

void TForm1::SetStatusPanelText(int AIndex, const QString &AText)
{
    // An index out of range is ignored. Just the text changes here; LayoutStatusPanels, which
    // measures the text of panel 5, is not called.
    if (AIndex >= 0 && AIndex < int(stbStatus.size()))
        stbStatus[AIndex].Text = AText;
}

bool TForm1::ContextRow(TChatMessageRow &ARow) const
{
    // On false ARow is left as the caller passed it, so the result has to be tested before the row
    // is used.
    if (!FContextRowValid)
        return false;
    ARow = FContextRow;
    return true;
}
