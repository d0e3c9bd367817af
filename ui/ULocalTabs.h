#pragma once
// The local tabs of the main window: its own views (settings, map, tasks, shared files, ...),
// each a form embedded in a host panel that covers the right pane below the tab row, standing
// in the open-tab list beside the chats under a key that begins "local:". TLocalTabs keeps the
// hosts and the forms, brings a view or the chat to the front (the view in front may refuse to
// be left, e.g. with unapplied settings), focuses and closes views. What belongs to the window
// (the open-tab list, the tab row, the composer, the refresh) it reaches through the On...
// callbacks. A view is offered only when its owner registered an opener: views of subsystems
// that are not there have none. Main thread only.

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

constexpr char LocalMapKey[] = "local:map";
constexpr char LocalTasksKey[] = "local:tasks";
constexpr char LocalSettingsKey[] = "local:settings";
constexpr char LocalStationsKey[] = "local:stations";
constexpr char LocalNetFilesKey[] = "local:netfiles";
constexpr char LocalNetCheckKey[] = "local:netcheck";
constexpr char LocalObjLibKey[] = "local:objlib";

// The seven local tab keys in table order; true for exactly these (compared with case).
QStringList LocalTabKeys();
bool IsLocalTabKey(const QString &AKey);
// The tab title of a local tab key ("Map", "Remote Stations", ...); empty for any other key.
QString LocalTabTitle(const QString &AKey);
// The icon-font character of a local tab key's tab; empty for any other key.
QString LocalTabGlyph(const QString &AKey);

// What the owner of one local view tells the host about it.
struct TLocalView
{
    // The opener: creates (EnsureForm) or refreshes the form, then Present. None: not offered.
    std::function<void()> Open;
    // Gives the form the focus; none: the form takes it when it can.
    std::function<void(QWidget *AForm)> Focus;
    // May the view be left (and closed)? Asked only while the form exists; none: always.
    std::function<bool(QWidget *AForm)> ConfirmLeave;
    // Run after CloseLocalTab or CloseAllLocalTabs freed the form, before the tab goes.
    std::function<void()> Closed;
    // The log line for changes that closing without a question throws away; empty: none.
    std::function<QString(QWidget *AForm)> DiscardNote;
};

class TLocalTabs : public QObject
{
public:
    // APane: the right pane, parent of the host panels; ATabRow: the tab row the hosts stay
    // below (a child of APane or of one of its children).
    TLocalTabs(QWidget *APane, QWidget *ATabRow, QObject *AParent = nullptr);
    ~TLocalTabs() override;

    // The window's side. Each may be left empty.
    std::function<bool()> IsBlocked;  // locked or closing: openers do nothing
    std::function<bool()> IsClosing;  // a form that goes now takes no tab with it
    std::function<void(const QString &AKey, const QString &ATitle)> OnAddTab;  // into the open tabs
    std::function<void(const QString &AKey)> OnRemoveTab;                      // out of them
    std::function<void()> OnRebuildTabs;    // the tab row from the open tabs and the view in front
    std::function<void()> OnLocalFront;     // a local view comes to the front (pop-ups close)
    std::function<void()> OnFocusComposer;  // the focus to the chat, or to the view in front
    std::function<void()> OnRefresh;        // the window's custom-drawn parts
    std::function<void(const QString &ALine)> OnLog;

    // Registers (or replaces) the view of a local tab key.
    void SetView(const QString &AKey, const TLocalView &AView);
    // The key has an opener.
    bool Offered(const QString &AKey) const;

    // The key of the local view in front; empty while the chat is in front.
    QString ViewKey() const { return FViewKey; }
    // A new host panel of the pane: hidden, plain, in the palette's panel colour.
    QWidget *CreateHostPanel();
    // The key's host panel; null for other keys and before it was created.
    QWidget *LocalHost(const QString &AKey) const;
    QWidget *Form(const QString &AKey) const;
    // Both the key's form and its host exist.
    bool LocalViewExists(const QString &AKey) const;

    // The opener protocol. EnsureForm: nothing (null) while blocked; the existing form, or a
    // new one from ACreate embedded in the key's host (made once) with a tab in the open tabs.
    QWidget *EnsureForm(const QString &AKey, const std::function<QWidget *()> &ACreate, bool *ACreated = nullptr);
    // Present: the view to the front, the tab row rebuilt, the window refreshed.
    void Present(const QString &AKey);
    // Both, with ARefresh given an existing form.
    void OpenView(const QString &AKey, const std::function<QWidget *()> &ACreate,
                  const std::function<void(QWidget *AForm)> &ARefresh = {});

    // Brings the key's view to the front, or the chat for the empty key or a key whose view
    // does not exist. False when the view in front refused to be left (it stays in front).
    bool ShowView(const QString &AKey);
    // The focus to the view in front, when there is one.
    void FocusLocalView();
    // What picking the key's tab does: its opener; an existing network check is only shown,
    // so that its tab does not start a new run.
    void OpenLocalTab(const QString &AKey);
    // Closes the key's tab after its leave check (a refusal keeps it); frees the form.
    void CloseLocalTab(const QString &AKey);
    // Takes the key out of view and out of the open tabs; the form is left alone.
    void RemoveLocalTab(const QString &AKey);
    // The key's leave check; true without one, for the chat and while the form does not exist.
    bool ConfirmLeaveTab(const QString &AKey);
    // Closes every local tab without leave questions, logging each discard note first (the
    // lock screen).
    void CloseAllLocalTabs();
    // Frees every form; no callback runs from then on (the window is closing).
    void Shutdown();

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    struct TEntry
    {
        TLocalView View;
        QPointer<QWidget> Host;
        QPointer<QWidget> Form;
        QMetaObject::Connection Gone;
    };

    void Embed(const QString &AKey, QWidget *AForm);
    void PlaceHost(QWidget *AHost) const;
    void FreeForm(TEntry &AEntry);
    void FormGone(const QString &AKey);
    static void Call(const std::function<void()> &AEvent);

    QPointer<QWidget> FPane;
    QPointer<QWidget> FTabRow;
    QHash<QString, TEntry> FEntries;
    QString FViewKey;
    bool FShutDown = false;
};
