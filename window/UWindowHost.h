#pragma once
// What a window part (U<Sub>Part) may use of the main window: the station core, the log, the
// lock state, notices, the local tabs, the menu slots, and the few places of the layout a part
// hangs its items on or reads. The main window implements it; parts hold a reference to it and
// never see TForm1, nor each other (the window wires what one part offers another). Main thread.

#include "chat/UConvKeys.h"
#include "ui/UModernUI.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class QAction;
class QListWidget;
class QMenu;
class QWidget;
class StationCore;
class TActivityPaintBox;
class TAudience;
class TLocalTabs;
class TMessageList;
class TUiIconButton;
class TUiRail;
struct TChatMessageRow;
struct TChatRowInfo;
struct TPeerInfo;

// Set first thing when the main window closes: timers, event handlers and queued calls of the
// window return at once from then on.
extern bool AppClosing;

// The menus of the menu bar a part adds its items to.
enum class TMenuSlot { File, Edit, Send, View, Help };

// Single items of the window's menus a part takes over or places its own items beside.
enum class TMenuItem { HelpSwitches, MessageForward };

// The conversation header's buttons that belong to a part.
enum class THeaderButton { Quarn, Map };

// The hidden designed panels some parts hang their designed buttons on.
enum class THostPanel { Left, Composer };

class TWindowHost
{
public:
    virtual ~TWindowHost() = default;

    // ---- the window ----
    // The parent of the parts' dialogs, tabs and menus.
    virtual QWidget *Window() = 0;
    // Restored when minimized, raised and activated.
    virtual void BringToFront() = 0;
    virtual bool IsMinimized() const = 0;
    // Closes the program the way the window's own close does, without asking.
    virtual void CloseProgram() = 0;
    virtual bool UiReady() const = 0;
    virtual int ScaleValue(int AN) const = 0;
    // The window's millisecond clock (replaceable for tests).
    virtual quint64 TickCount() const = 0;

    // ---- the station core and the log ----
    virtual StationCore &Core() = 0;
    // One line of the program's log.
    virtual void AddLog(const QString &AText) = 0;

    // ---- the lock state ----
    virtual bool IsLocked() const = 0;

    // ---- notices ----
    // AObjId: the map object a click on the notice opens (empty: none).
    virtual void ShowNotice(const QString &ATitle, const QString &AText, bool AAlert,
                            const QString &AObjId = QString()) = 0;

    // ---- local tabs ----
    virtual TLocalTabs *LocalTabs() = 0;  // null until the layout is built
    // The key's view in front (empty: the chat); false when there is none.
    virtual bool ShowView(const QString &AKey) = 0;
    // A conversation tab opened (or retitled) and the tab row rebuilt.
    virtual void OpenConvTab(const QString &AKey, const QString &ATitle) = 0;
    virtual void ShowSettingsTab(bool AStartOnQuarn) = 0;

    // ---- menu slots ----
    virtual QMenu *Menu(TMenuSlot ASlot) = 0;
    virtual QAction *MenuItem(TMenuItem AItem) = 0;

    // ---- rail, header, status and activity strip ----
    virtual TUiRail *Rail() = 0;
    virtual TUiIconButton *HeaderButton(THeaderButton AButton) = 0;
    virtual QWidget *Panel(THostPanel APanel) = 0;
    virtual void CloseProfileCard() = 0;
    virtual TActivityPaintBox *ActivityStrip() = 0;  // null until the layout is built
    // The text of panel AIndex (0..5) of the designed status bar, which the chips show.
    virtual QString StatusPanelText(int AIndex) const = 0;
    virtual void SetStatusPanelText(int AIndex, const QString &AText) = 0;
    virtual void LayoutStatusPanels() = 0;
    virtual void UpdateStatusChips() = 0;
    // The 500 ms flicker beat's share of the window.
    virtual void FlickerBeat() = 0;
    virtual TColor AccentColor() const = 0;  // the own bubbles' border colour
    virtual TColor ActiveLabelColor() const = 0;

    // ---- conversations and stations ----
    virtual TOpenConv OpenConv() const = 0;
    virtual const QList<TPeerInfo> &Peers() const = 0;
    virtual TAudience Audience(const QHash<QString, QString> &AContacts) const = 0;
    virtual void OpenPeerChat(const QString &AKey) = 0;
    virtual void OpenLinkChat() = 0;
    virtual bool SendChatFile(const QString &APath) = 0;
    virtual void DropPreview(const QString &AKey) = 0;
    // The row of the last message menu; false when there is none.
    virtual bool ContextRow(TChatMessageRow &ARow) const = 0;

    // ---- the chat lists (drag and drop between them) ----
    virtual TMessageList *MessageList() = 0;
    virtual QListWidget *PeerList() = 0;
    virtual QListWidget *GroupList() = 0;
    virtual QListWidget *ChatList() = 0;
    virtual int ChatListItemAt(int AX, int AY) const = 0;  // -1 off the rows
    virtual const QList<TChatRowInfo> &ChatRows() const = 0;
};
