// The local tabs of the main window: views such as the settings that take the message area's
// place while their tab is in front; their tabs stand among the conversations' (Unit1Tabs).

#include "window/Unit1.h"

#include "ui/ULocalTabs.h"

void TForm1::BuildLocalTabs()
{
    FLocalTabs = new TLocalTabs(pnlRight, pnlTabs, this);  // views cover the right side below the tabs
    FLocalTabs->IsBlocked = [this] { return AppClosing || IsLocked(); };
    FLocalTabs->IsClosing = [] { return AppClosing; };
    FLocalTabs->OnAddTab = [this](const QString &AKey, const QString &ATitle) { EnsureOpenConv(AKey, ATitle); };
    FLocalTabs->OnRemoveTab = [this](const QString &AKey) { RemoveOpenConv(AKey); };
    FLocalTabs->OnRebuildTabs = [this] { RebuildConvTabs(); };
    FLocalTabs->OnLocalFront = [this] { CloseProfileCard(); };
    FLocalTabs->OnFocusComposer = [this] { FocusComposer(); };
    FLocalTabs->OnRefresh = [this] { RefreshModernUI(); };
    FLocalTabs->OnLog = [this](const QString &ALine) { AddLog(ALine); };
    BuildConvTabs();
}

bool TForm1::ShowView(const QString &AKey)
{
    return FLocalTabs ? FLocalTabs->ShowView(AKey) : AKey.isEmpty();
}

QWidget *TForm1::LocalHost(const QString &AKey) const
{
    return FLocalTabs ? FLocalTabs->LocalHost(AKey) : nullptr;
}

bool TForm1::LocalViewExists(const QString &AKey) const
{
    return FLocalTabs && FLocalTabs->LocalViewExists(AKey);
}

void TForm1::FocusLocalView()
{
    if (FLocalTabs)
        FLocalTabs->FocusLocalView();
}

void TForm1::OpenLocalTab(const QString &AKey)
{
    if (FLocalTabs)
        FLocalTabs->OpenLocalTab(AKey);
}

void TForm1::CloseLocalTab(const QString &AKey)
{
    if (FLocalTabs)
        FLocalTabs->CloseLocalTab(AKey);
}

void TForm1::RemoveLocalTab(const QString &AKey)
{
    if (FLocalTabs)
        FLocalTabs->RemoveLocalTab(AKey);
}

bool TForm1::ConfirmLeaveTab(const QString &AKey)
{
    return !FLocalTabs || FLocalTabs->ConfirmLeaveTab(AKey);
}

QString TForm1::ViewKey() const
{
    return FLocalTabs ? FLocalTabs->ViewKey() : QString();
}
