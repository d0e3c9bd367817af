// The local tabs of the main window: views such as the settings that take the message area's
// place while their tab is in front, and the tab strip that lists them.

#include "app/Unit1.h"

#include "app/ULocalTabs.h"
#include "app/UModernUIControls.h"

#include <QPlainTextEdit>

// Connects three parties: the strip reports clicks by index, TForm1 turns the index into a key
// through FOpenTabKeys, and FLocalTabs acts on the key and calls back here. FTabStrip must exist
// before this runs, as its handlers are set at the end.
void TForm1::BuildLocalTabs()
{
    FLocalTabs = new TLocalTabs(pnlRight, pnlTabs, this);  // views cover the right side below the tabs
    FLocalTabs->IsBlocked = [this] { return AppClosing || IsLocked(); };
    FLocalTabs->IsClosing = [] { return AppClosing; };
    // Adding a key twice keeps its one place, so a key never has two tabs in the strip.
    FLocalTabs->OnAddTab = [this](const QString &AKey, const QString &) {
        if (!FOpenTabKeys.contains(AKey))
            FOpenTabKeys << AKey;
    };
    FLocalTabs->OnRemoveTab = [this](const QString &AKey) { FOpenTabKeys.removeAll(AKey); };
    FLocalTabs->OnRebuildTabs = [this] { RebuildConvTabs(); };
    FLocalTabs->OnLocalFront = [this] { CloseProfileCard(); };
    // An empty ViewKey means that no local view is in front, so the composer takes the focus;
    // otherwise the view does.
    FLocalTabs->OnFocusComposer = [this] {
        if (ViewKey().isEmpty())
            edtMessage->setFocus();
        else
            FocusLocalView();
    };
    FLocalTabs->OnRefresh = [this] { RefreshModernUI(); };
    FLocalTabs->OnLog = [this](const QString &ALine) { AddLog(ALine); };
    FTabStrip->OnTabClick = [this](QObject *, int AIndex) { TabStripTabClick(AIndex); };
    FTabStrip->OnTabClose = [this](QObject *, int AIndex) { TabStripTabClose(AIndex); };
}

// Builds the strip in the order of FOpenTabKeys, which is what lets a tab index serve as an index
// into that list.
void TForm1::RebuildConvTabs()
{
    QStringList Titles;
    QList<bool> Closable;
    for (const QString &Key : FOpenTabKeys) {
        Titles << LocalTabTitle(Key);
        Closable << true;
    }
    // The selected tab: with the second of two keys in front this is 1, and with a key that is not
    // in the list -1.
    FTabStrip->SetTabs(Titles, Closable, {}, int(FOpenTabKeys.indexOf(ViewKey())));
}

// The profile card closes even when the index is out of range and no view is shown.
void TForm1::TabStripTabClick(int AIndex)
{
    CloseProfileCard();
    if (AIndex >= 0 && AIndex < FOpenTabKeys.size())
        ShowView(FOpenTabKeys.at(AIndex));
}

void TForm1::TabStripTabClose(int AIndex)
{
    CloseProfileCard();
    if (AIndex >= 0 && AIndex < FOpenTabKeys.size())
        CloseLocalTab(FOpenTabKeys.at(AIndex));
}

// Without FLocalTabs only the empty key succeeds, as there is no local view to bring to the front.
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

// True lets the tab be left; without FLocalTabs there is nothing to ask.
bool TForm1::ConfirmLeaveTab(const QString &AKey)
{
    return !FLocalTabs || FLocalTabs->ConfirmLeaveTab(AKey);
}

QString TForm1::ViewKey() const
{
    return FLocalTabs ? FLocalTabs->ViewKey() : QString();
}
