/*
 * Keeps one entry per view key with its registered handlers, host panel and form, and switches
 * which host covers the pane. Opening runs from the registered opener through EnsureForm, which
 * embeds a new form, to Present and ShowView, which asks the old view before swapping hosts.
 * FViewKey names the host in front and is empty for the chat. Handlers can change the entries or
 * run the event loop, so handlers are copied and entries looked up again around several of these
 * calls. Once FShutDown is set, the methods that create, show, close or remove views return at
 * once.
 */
#include "ui/ULocalTabs.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

struct TLocalTabInfo
{
    const char *Key;
    const char *Title;
    char16_t Glyph;  // icon-font character of its tab
};

// The row order is the order of LocalTabKeys and therefore the order in which CloseAllLocalTabs
// closes. Each row needs a title that is not empty, because IsLocalTabKey recognises a key by its
// title. Keys and titles are read as Latin-1.
constexpr TLocalTabInfo LocalTabTable[] = {
    {LocalMapKey, "Map", 0xE707},
    {LocalTasksKey, "Tasks", 0xE9D5},
    {LocalSettingsKey, "Settings", 0xE713},
    {LocalStationsKey, "Remote Stations", 0xE968},
    {LocalNetFilesKey, "Network files", 0xE8B7},
    {LocalNetCheckKey, "Network check", 0xE9D9},
    {LocalObjLibKey, "Object Library", 0xE7B8},
};

}  // namespace

QStringList LocalTabKeys()
{
    QStringList Keys;
    for (const TLocalTabInfo &Info : LocalTabTable)
        Keys << QString::fromLatin1(Info.Key);
    return Keys;
}

bool IsLocalTabKey(const QString &AKey)
{
    return !LocalTabTitle(AKey).isEmpty();
}

QString LocalTabTitle(const QString &AKey)
{
    for (const TLocalTabInfo &Info : LocalTabTable)
        if (AKey == QLatin1String(Info.Key))
            return QString::fromLatin1(Info.Title);
    return QString();
}

QString LocalTabGlyph(const QString &AKey)
{
    for (const TLocalTabInfo &Info : LocalTabTable)
        if (AKey == QLatin1String(Info.Key))
            return QString(QChar(Info.Glyph));
    return QString();
}

TLocalTabs::TLocalTabs(QWidget *APane, QWidget *ATabRow, QObject *AParent)
    : QObject(AParent), FPane(APane), FTabRow(ATabRow)
{
    // The host in front keeps covering the pane below the tab row, as if anchored on all four
    // sides, whatever resizes the pane or moves the tab row.
    if (FPane)
        FPane->installEventFilter(this);
    if (FTabRow)
        FTabRow->installEventFilter(this);
}

// The forms belong to their hosts, not to this object, and can outlive it. Cutting the connections
// here keeps their later destruction from reaching FormGone.
TLocalTabs::~TLocalTabs()
{
    FShutDown = true;
    for (TEntry &Entry : FEntries)
        disconnect(Entry.Gone);
}

void TLocalTabs::Call(const std::function<void()> &AEvent)
{
    if (AEvent)
        AEvent();
}

// Replaces only the handlers; an existing host and form stay. A new key inserts an entry, which
// can rehash the table and invalidate iterators and references that callers hold.
void TLocalTabs::SetView(const QString &AKey, const TLocalView &AView)
{
    FEntries[AKey].View = AView;
}

bool TLocalTabs::Offered(const QString &AKey) const
{
    const auto It = FEntries.constFind(AKey);
    return It != FEntries.constEnd() && bool(It->View.Open);
}

QWidget *TLocalTabs::CreateHostPanel()
{
    // The pane owns the panel and deletes it with its other children; an entry only holds a
    // QPointer, which turns null by itself.
    auto *Host = new QWidget(FPane);
    Host->hide();
    ClearStyleElements(Host);
    QPalette Colours = Host->palette();
    Colours.setColor(QPalette::Window, ToQColor(UiColors.Panel));
    Host->setPalette(Colours);
    auto *Layout = new QVBoxLayout(Host);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    return Host;
}

QWidget *TLocalTabs::LocalHost(const QString &AKey) const
{
    const auto It = FEntries.constFind(AKey);
    return It == FEntries.constEnd() ? nullptr : It->Host.data();
}

QWidget *TLocalTabs::Form(const QString &AKey) const
{
    const auto It = FEntries.constFind(AKey);
    return It == FEntries.constEnd() ? nullptr : It->Form.data();
}

bool TLocalTabs::LocalViewExists(const QString &AKey) const
{
    return Form(AKey) && LocalHost(AKey);
}

void TLocalTabs::Embed(const QString &AKey, QWidget *AForm)
{
    TEntry &Entry = FEntries[AKey];
    if (!Entry.Host)
        Entry.Host = CreateHostPanel();
    // The form drops its frame and fills its host.
    AForm->setParent(Entry.Host, Qt::Widget);
    Entry.Host->layout()->addWidget(AForm);
    // setParent hides a widget, so it has to be shown again. It becomes visible on screen only
    // once ShowView shows the host.
    AForm->show();
    Entry.Form = AForm;
    disconnect(Entry.Gone);
    Entry.Gone = connect(AForm, &QObject::destroyed, this, [this, AKey] { FormGone(AKey); });
}

QWidget *TLocalTabs::EnsureForm(const QString &AKey, const std::function<QWidget *()> &ACreate, bool *ACreated)
{
    // Set before the early returns, so the caller reads false whenever no form was made.
    if (ACreated)
        *ACreated = false;
    if (FShutDown || (IsBlocked && IsBlocked()))
        return nullptr;
    if (QWidget *Existing = Form(AKey))
        return Existing;
    QWidget *New = ACreate ? ACreate() : nullptr;
    if (!New)
        return nullptr;
    // Embedding comes before the callback, so LocalViewExists is already true when the window adds
    // the tab.
    Embed(AKey, New);
    if (OnAddTab)
        OnAddTab(AKey, LocalTabTitle(AKey));
    if (ACreated)
        *ACreated = true;
    return New;
}

void TLocalTabs::Present(const QString &AKey)
{
    // ShowView returns early, after setting the focus only, when the view is already in front; the
    // two calls below still bring the window up to date in that case.
    ShowView(AKey);
    Call(OnRebuildTabs);
    Call(OnRefresh);
}

void TLocalTabs::OpenView(const QString &AKey, const std::function<QWidget *()> &ACreate,
                          const std::function<void(QWidget *)> &ARefresh)
{
    bool Created = false;
    QWidget *View = EnsureForm(AKey, ACreate, &Created);
    if (!View)
        return;
    if (!Created && ARefresh)
        ARefresh(View);
    Present(AKey);
}

void TLocalTabs::PlaceHost(QWidget *AHost) const
{
    if (!AHost || !FPane)
        return;
    // A tab row that is a direct child of the pane gives its own geometry; one nested deeper is
    // mapped into pane coordinates. With the row at y 8 and 32 high, Top is 40, and a pane 600
    // high without margins leaves the host 560. A pane shorter than Top gives height 0, not a
    // negative one.
    int Top = 0;
    if (FTabRow)
        Top = FTabRow->parentWidget() == FPane ? FTabRow->geometry().bottom() + 1
                                                : FTabRow->mapTo(FPane, QPoint(0, FTabRow->height())).y();
    const QRect Client = FPane->contentsRect();
    AHost->setGeometry(0, Top, Client.width(), std::max(Client.height() - Top, 0));
}

bool TLocalTabs::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Only the host in front follows the pane; a hidden one may have an outdated size until
    // ShowView places it. Returning false lets the watched widget handle the event as usual.
    if ((AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::Move) && !FViewKey.isEmpty()
        && (AWatched == FPane || AWatched == FTabRow))
        PlaceHost(LocalHost(FViewKey));
    return false;
}

bool TLocalTabs::ShowView(const QString &AKey)
{
    if (FShutDown)
        return false;
    QString Key = AKey;
    if (!Key.isEmpty() && !LocalViewExists(Key))
        Key.clear();  // a key without a tab, or whose form is gone: the chat
    // Picking the view already in front asks no leave question, hides nothing and only renews the
    // focus.
    if (Key == FViewKey) {
        if (!Key.isEmpty())
            FocusLocalView();
        return true;
    }
    if (!ConfirmLeaveTab(FViewKey)) {
        Call(OnRebuildTabs);  // the tab row goes back to the view that stayed
        return false;
    }
    // The question may have run the event loop: the view asked for may be gone by now.
    if (!Key.isEmpty() && !LocalViewExists(Key))
        Key.clear();
    // FViewKey changes before any host is hidden or shown, so callbacks and the event filter
    // already see the new view.
    const QString Old = FViewKey;
    FViewKey = Key;
    if (QWidget *OldHost = LocalHost(Old); OldHost && Old != Key)
        OldHost->hide();
    if (!Key.isEmpty()) {
        Call(OnLocalFront);
        QWidget *Host = LocalHost(Key);
        // Placed before it is shown, because the pane may have been resized while this host was
        // hidden. The hosts are siblings in the pane, so raise decides which lies on top.
        PlaceHost(Host);
        Host->show();
        Host->raise();
        Call(OnRebuildTabs);
        FocusLocalView();
    } else {
        Call(OnRebuildTabs);
        Call(OnFocusComposer);
    }
    Call(OnRefresh);
    return true;
}

void TLocalTabs::FocusLocalView()
{
    if (FViewKey.isEmpty())
        return;
    const auto It = FEntries.constFind(FViewKey);
    // An entry can exist without a form, since SetView creates it before the view is first opened.
    if (It == FEntries.constEnd() || !It->Form)
        return;
    if (It->View.Focus)
        It->View.Focus(It->Form);
    else
        It->Form->setFocus();
}

void TLocalTabs::OpenLocalTab(const QString &AKey)
{
    if (AKey == QLatin1String(LocalNetCheckKey) && LocalViewExists(AKey)) {
        ShowView(AKey);
        return;
    }
    const auto It = FEntries.constFind(AKey);
    if (It != FEntries.constEnd() && It->View.Open) {
        const auto Open = It->View.Open;  // the opener may register views itself
        Open();
    }
}

bool TLocalTabs::ConfirmLeaveTab(const QString &AKey)
{
    if (AKey.isEmpty())
        return true;
    const auto It = FEntries.constFind(AKey);
    if (It == FEntries.constEnd() || !It->Form || !It->View.ConfirmLeave)
        return true;
    // Copied because the question may run the event loop, during which SetView could replace the
    // handler or move the entry while it is still executing.
    const auto Ask = It->View.ConfirmLeave;
    return Ask(It->Form);
}

void TLocalTabs::FreeForm(TEntry &AEntry)
{
    // Disconnected first: the deletion comes later, and by then the key may have a new form, which
    // FormGone would wrongly clear along with its tab. Form is emptied at once, so the view counts
    // as gone although the widget still exists.
    disconnect(AEntry.Gone);
    QWidget *Old = AEntry.Form;
    AEntry.Form = nullptr;
    if (!Old)
        return;
    // Freed once control is back in the event loop: the form may be the one whose own
    // handler is closing it.
    Old->hide();
    if (AEntry.Host)
        AEntry.Host->layout()->removeWidget(Old);
    Old->deleteLater();
}

void TLocalTabs::CloseLocalTab(const QString &AKey)
{
    if (FShutDown)
        return;
    if (!ConfirmLeaveTab(AKey))
        return;
    // Looked up only after the leave question, which may have changed the table or ended the form.
    // Without a form the tab is still removed below.
    const auto It = FEntries.find(AKey);
    if (It != FEntries.end() && It->Form) {
        const auto Closed = It->View.Closed;  // copied: handlers may register views
        FreeForm(*It);
        Call(Closed);
    }
    RemoveLocalTab(AKey);
}

void TLocalTabs::RemoveLocalTab(const QString &AKey)
{
    if (FShutDown)
        return;
    // Cleared directly and not through ShowView, so no leave question is asked. Hiding the host
    // uncovers what lies beneath it in the pane.
    if (AKey == FViewKey)
        FViewKey.clear();
    if (QWidget *Host = LocalHost(AKey))
        Host->hide();
    if (OnRemoveTab)
        OnRemoveTab(AKey);
    Call(OnRebuildTabs);
    Call(OnFocusComposer);
    Call(OnRefresh);
}

void TLocalTabs::CloseAllLocalTabs()
{
    if (FShutDown)
        return;
    // The key list is independent of FEntries, so handlers may add entries during the loop. Keys
    // without a form are skipped and their tabs are not touched.
    for (const QString &Key : LocalTabKeys()) {
        const auto It = FEntries.find(Key);
        if (It == FEntries.end() || !It->Form)
            continue;
        const TLocalView View = It->View;  // a copy: handlers may register views
        const QString Note = View.DiscardNote ? View.DiscardNote(It->Form) : QString();
        if (!Note.isEmpty() && OnLog)
            OnLog(Note);
        // Found again by key, because the note and log handlers may have moved the entries and
        // made the iterator invalid.
        FreeForm(FEntries[Key]);
        Call(View.Closed);
        RemoveLocalTab(Key);
    }
}

void TLocalTabs::FormGone(const QString &AKey)
{
    // A form that ended by itself (not through CloseLocalTab) takes its tab with it.
    if (FShutDown)
        return;
    const auto It = FEntries.find(AKey);
    if (It == FEntries.end())
        return;
    It->Form = nullptr;
    It->Gone = {};
    // Done even while the window is closing, when RemoveLocalTab is skipped, so that ViewKey never
    // names the vanished form.
    if (FViewKey == AKey)
        FViewKey.clear();
    if (!(IsClosing && IsClosing()))
        RemoveLocalTab(AKey);
}

void TLocalTabs::Shutdown()
{
    FShutDown = true;
    FViewKey.clear();
    for (TEntry &Entry : FEntries) {
        // Without this, the delete below would call FormGone in the middle of the loop. The forms
        // are deleted immediately, as deleteLater would need the event loop to run again; the
        // hosts stay with the pane.
        disconnect(Entry.Gone);
        delete Entry.Form.data();
        Entry.Form = nullptr;
    }
}
