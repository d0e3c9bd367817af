#pragma once
// TForm1, the main window: the frame that owns the running station (StationCore: identity,
// stores, engine) for the life of the process, and its custom-drawn layout: icon rail, chat and
// group column, conversation tabs and header, composer, status chips and the log panel.
// The window's own code is written in one file per topic (Unit1<Topic>.cpp), declared in the
// blocks below, one per topic; a subsystem's glue is a window part of its own (U<Sub>Part),
// held here. Libraries never include this.

#include "app/StationCore.h"
#include "app/UActivity.h"
#include "ui/UChatRows.h"
#include "ui/UColorSchemes.h"
#include "ui/UModernUI.h"
#include "app/UNetworkSetup.h"
#include "app/UTransferProgress.h"
#include "chat/UAlarmQueue.h"
#include "chat/UMessageList.h"
#include "chat/USpellCheck.h"
#include "window/UWindowHost.h"

#include <QBrush>
#include <QDateTime>

#include <QPolygon>
#include <QHash>
#include <QMainWindow>
#include <QRect>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPainter;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStyleOptionViewItem;
class QContextMenuEvent;
class QKeyEvent;
class QTimer;
class QWidget;
class TActivityPaintBox;
class TAudience;
class TUiCard;
class TUiChipBar;
class TUiConvHeader;
class TUiIconButton;
class TUiProfileChip;
class TUiRail;
class TUiRoundHost;
class TUiTabStrip;
class TUiTagButton;
class TAssistPart;
class TEmptyListHint;
class TLinkPart;
class TLogViewForm;
class TMapPart;
class TObjLibraryPart;
class TSharesPart;
class TTasksPart;
class TToolsPart;
struct TObjProposal;


// The pixels per inch the main window is laid out for: 0 (default) follows the screen; tests fix
// it before the window is made, e.g. 144 to check the scaled geometry.
void SetMainWindowPPI(int APPI);

// One panel of the hidden designed status bar: the status texts are written here by the event
// handlers and copied into the chips by the UI timer.
struct TStatusPanel
{
    QString Text;
    int Width = 0;
};

// The main window's own rail items and status chips, for their index in the rail and the chip bar.
enum class TRailEntry { Chats, Groups, Files, Settings };
enum class TStatusChip { Net, Peers, Ping, Time, Tasks, Swarm, Helping, Security, Activity };

class TForm1 : public QMainWindow, public TConvViews, public TWindowHost
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *AParent = nullptr);
    ~TForm1() override;
    // The close without the window: the display has gone, so nothing may be drawn or asked;
    // threads stop and stores are written as on a normal close.
    void CloseWithoutDisplay() { FormClose(); }
    // The close of a signal (SIGTERM, SIGINT): now and without questions, viewer windows
    // included, for which a close request would only hide the window.
    void CloseOnSignal();

    // One line of the program's log: "[hh:mm:ss] " and the text, in the log panel.
    void AddLog(const QString &AText) override;

    StationCore &Core() override { return FCore; }
    QString DataDir() const { return FDataDir; }

    // The engine's listener state (OnBindState): a problem becomes the pending notice.
    void EngineBindState(TNetBindState AState, const QString &ADetail);
    // The engine's log lines (OnStatus), into the program's log.
    void EngineStatus(const QString &AText);
    // A listener problem to show once the window can (the engine's bind-state handler and the
    // start-up set it); with AOfferFix the port reservation is offered with it.
    void SetPendingBindTrouble(const QString &AText, bool AIsError, bool AOfferFix);
    void WMBindTrouble();  // the queued "listener problem pending" call
    void OfferPortReservation();
    void StartPortReservation();

    // After a start with /safe: keep the safe display settings for the next start?
    void AskKeepSafeSettings();

    // Brings the window back from any state (notices and notifications call it on a click).
    void RestoreMainWindow();
    void miExitClick();

private:
    // The designed controls. The custom layout hides some of them but keeps them, since the
    // window's own code still reads their state. Tests find them by their object names.
    QWidget *pnlTop = nullptr;  // admin strip
    QLabel *lblAdminBanner = nullptr;
    QWidget *pnlLeft = nullptr;
    QListWidget *lstPeers = nullptr;   // the designed station list (hidden)
    QListWidget *lstGroups = nullptr;
    QWidget *pnlGroupBtns = nullptr;
    QPushButton *btnNewGroup = nullptr;
    QPushButton *btnGroupMembers = nullptr;
    QPushButton *btnLeaveGroup = nullptr;
    QPushButton *btnDeleteGroup = nullptr;
    QPushButton *btnRenameGroup = nullptr;
    QPushButton *btnRequestAccess = nullptr;
    QSplitter *splMain = nullptr;
    QWidget *pnlRight = nullptr;
    QWidget *pnlTabs = nullptr;
    QWidget *pnlConvBar = nullptr;
    QWidget *pnlMessages = nullptr;  // holds the main and the split pane
    QWidget *pnlMainPane = nullptr;
    QWidget *pnlSplit = nullptr;
    QWidget *pnlMainBar = nullptr;
    QWidget *pnlSplitBar = nullptr;
    TMessageViewContext FMessageView;  // what both message lists share; before the lists
    TMessageList *lstMessages = nullptr;
    TMessageList *lstSplit = nullptr;
    QWidget *pnlReplyBar = nullptr;
    QLabel *lblReplyPreview = nullptr;
    QWidget *pnlProgress = nullptr;
    QLabel *lblProgress = nullptr;
    QWidget *pnlComposer = nullptr;
    QPlainTextEdit *edtMessage = nullptr;
    QLabel *lblCharCount = nullptr;
    QWidget *pnlBottom = nullptr;
    QWidget *pnlActivity = nullptr;
    QPlainTextEdit *memLog = nullptr;
    std::array<TStatusPanel, 6> stbStatus;  // the designed status bar's panels (not shown)
    QLabel *lblName = nullptr;
    QLineEdit *edtMyName = nullptr;
    QLabel *lblMyStatus = nullptr;
    QComboBox *cmbStatus = nullptr;
    QComboBox *cmbMyIcon = nullptr;
    // Menus
    QMenu *miFile = nullptr;
    QMenu *miEdit = nullptr;
    QMenu *miSend = nullptr;
    QMenu *miView = nullptr;
    QMenu *miHelp = nullptr;
    QAction *miExit = nullptr;
    QAction *miNetworkAdapter = nullptr;  // "Bind app to NIC"
    QAction *miViewLog = nullptr;         // "Log", F8

public:
    // ---- layout ----
    // Turns the designed window into the custom-drawn layout; once, from FormCreate.
    void BuildModernUI();
    // The palette from the colour scheme, then the window's colours.
    void ApplyUiTheme();
    void RefreshModernUI();
    void UiTimerTick();
    void ShowChatsOrGroups(bool AGroups);
    void CloseProfileCard() override;
    void FitComposerHeight();
    TColor RoomTint() const;
    TColor LinkChatTint() const;
    void LayoutGroupButtons();
    void LeftSplitterMoved();
    // The left column's width clamped to scaled 220 .. max(scaled 220, half the client width).
    int ClampLeftColumnWidth(int ANewSize) const;
    bool UiReady() const override { return FUiReady; }
    int ScaleValue(int AN) const override;
    // Pixels per inch the layout is built for: the screen's, unless fixed (tests render at 144).
    int CurrentPPI() const;
    int RailIndex(TRailEntry AEntry) const;

private:
    TUiRail *FRail = nullptr;
    int FRailChats = -1;
    int FRailGroups = -1;
    int FRailFiles = -1;
    int FRailSettings = -1;
    QWidget *FChatsPage = nullptr;
    QWidget *FGroupsPage = nullptr;
    QLabel *FChatsTitle = nullptr;
    QLabel *FGroupsTitle = nullptr;
    TEmptyListHint *FGroupsHint = nullptr;    // over the empty group list
    TEmptyListHint *FNoChatHint = nullptr;    // over the message list while no chat is open
    TUiRoundHost *FSearchHost = nullptr;
    QLineEdit *FSearchEdit = nullptr;
    QListWidget *FChatList = nullptr;
    int FChatHover = -1;
    TUiTabStrip *FTabStrip = nullptr;
    TUiConvHeader *FHeader = nullptr;
    TUiIconButton *FHdrQuarn = nullptr;
    TUiIconButton *FHdrMap = nullptr;
    TUiIconButton *FHdrPinned = nullptr;
    TUiIconButton *FHdrFontPlus = nullptr;
    TUiIconButton *FHdrFontMinus = nullptr;
    TUiIconButton *FHdrSplit = nullptr;
    TUiProfileChip *FProfileChip = nullptr;
    TUiCard *FProfileCard = nullptr;
    QLabel *FProfileTitle = nullptr;
    QLabel *FProfileIconLbl = nullptr;
    QLabel *FProfileNote = nullptr;
    QPushButton *FProfileDone = nullptr;
    TUiRoundHost *FComposerBox = nullptr;
    TUiIconButton *FBtnSendIcon = nullptr;
    TUiIconButton *FBtnAttachIcon = nullptr;
    TUiChipBar *FChipBar = nullptr;
    int FLogHeight = 180;
    int FLeftColumnStart = 0;  // the left column's width until the window is first shown
    bool FScreenWatched = false;
    QTimer *FUiTimer = nullptr;
    // ---- end layout ----

public:
    // ---- status chips ----
    void UpdateStatusBar();
    int StationsOnNet() const;
    void UpdateAdminBanner();
    void UpdateStatusChips() override;
    void ClockStatusText(QString &AText, QString &AHint, bool &AAlert);
    void ChipBarChipClick(int AIndex);
    void PeerListChanged();
    // The audience rule over the window's station list, networks and admin confirmations, with
    // AContacts as the stored contacts; group members come from the store (a failed read throws).
    TAudience Audience(const QHash<QString, QString> &AContacts) const override;
    int ChipIndex(TStatusChip AChip) const;
    // The window's millisecond clock (zone-line cache, typing signals) in place of the system's
    // (tests move it); null: the system's again.
    void SetTickClock(std::function<quint64()> AClock) { FTickCount = std::move(AClock); }
    // The stations shown in place of the engine's until its next change (pictures and checks of
    // rows of stations that are not on the network).
    void StagePeers(const QList<TPeerInfo> &APeers);

private:
    int FChipNet = -1;
    int FChipPeers = -1;
    int FChipPing = -1;
    int FChipTime = -1;
    int FChipTasks = -1;
    int FChipSwarm = -1;
    int FChipHelping = -1;
    int FChipSecurity = -1;
    int FChipActivity = -1;
    QList<TPeerInfo> FCurrentPeers;
    QString FNetworkAdapterIP;
    QString FRdpRole;
    TWorkStage FActivityStage = wsIdle;
    QString FZoneHint;
    quint64 FZoneHintAt = 0;
    std::function<quint64()> FTickCount;  // see SetTickClock
    // ---- end status chips ----

public:
    // ---- notices ----
    // The program's own notice pop-up on this window's monitor in the scheme's colours; takes
    // the map object AObjId opens on a click. Nothing while closing. Main thread.
    void ShowNotice(const QString &ATitle, const QString &AText, bool AAlert,
                    const QString &AObjId = QString()) override;
    void CloseNotices();  // from FormClose: every notice goes at once
    // Widths of status panels 4 and 5; on every resize, when the swarm text changes and when
    // the status texts are refreshed.
    void LayoutStatusPanels() override;
    // From FormCreate: every other window is fitted to its text when it first becomes active.
    void StartFormFitting();
    void ActiveFormChanged();
    // ---- end notices ----

    // ---- styles and schemes ----
    // From FormCreate before BuildModernUI: the saved scheme (green in safe mode), the Color and
    // Application Style menus under View, and the scheme applied.
    void StartColorScheme();
    void BuildSchemeMenus();
    void LoadColorScheme();
    void ApplyColorScheme(TColorScheme AScheme);
    void SaveColorScheme(TColorScheme AScheme);  // not in safe mode
    void SaveCustomStyle();                      // also in safe mode
    void BuildStyleMenu();
    void StyleMenuClick(int AIndex);
    // The custom style editor on the custom values; Save stores them and applies csCustom.
    void miStyleEditorClick();
    void FormAfterMonitorDpiChanged();
    TCustomStyle CustomStyle() const;
    void SetCustomStyle(const TCustomStyle &AStyle);  // applied by ApplyColorScheme(csCustom)
    TColorScheme ColorScheme() const { return FColorScheme; }
    TSchemeColors WindowColors() const;  // the colours the window is painted in now

private:
    QMenu *miColor = nullptr;
    QMenu *miAppStyle = nullptr;
    TColorScheme FColorScheme = csMsDosGreen;
    TColor FListBg = clBlack;
    TColor FBubbleColorMine = clBlack;
    TColor FBubbleColorTheirs = clBlack;
    TColor FBubbleBorderColorMine = clBlack;
    TColor FBubbleBorderColorTheirs = clBlack;
    TColor FTextColor = clBlack;
    TColor FDimTextColor = clBlack;
    QString FCustomFontName = "Segoe UI";
    int FCustomFontSize = 9;
    TColor FCustomBubbleColor = RgbColor(128, 128, 128);
    TColor FCustomBorderColor = RgbColor(0, 0, 255);
    TColor FCustomTextColor = RgbColor(0, 255, 0);
    TColor FCustomBgColor = clBlack;
    QStringList FStyleNames;
    // ---- end styles and schemes ----

public:
    // ---- activity ----
    void BuildActivityStrip();  // pbActivity inside pnlActivity; from BuildModernUI
    void EngineStageChanged(TWorkStage AStage);
    TActivityState ActivityState() const;
    void pbActivityPaint(QPainter &ACanvas);
    void pbActivityMouseDown(Qt::MouseButton AButton, const QPoint &APos);
    void RebuildEditBackground();
    // The window's share of the 500 ms flicker beat (the shares part's timer): FFlickerOn
    // toggles, the unread marks blink, the GPS flash counts down.
    void FlickerBeat() override;
    bool FlickerOn() const { return FFlickerOn; }  // the beat's on half: unread marks are lit

private:
    TActivityPaintBox *pbActivity = nullptr;
    bool FFlickerOn = false;
    QRect FNewFileRect;
    QBrush FEditBgBrush;
    // ---- end activity ----

public:
    // ---- local tabs ----
    // The views of the local tabs ("local:settings", ...) over the message area; each subsystem
    // registers its view with FLocalTabs->SetView.
    bool ShowView(const QString &AKey) override;
    QWidget *LocalHost(const QString &AKey) const;
    bool LocalViewExists(const QString &AKey) const;
    void FocusLocalView();
    void OpenLocalTab(const QString &AKey);
    void CloseLocalTab(const QString &AKey);
    void RemoveLocalTab(const QString &AKey);
    bool ConfirmLeaveTab(const QString &AKey);
    QString ViewKey() const;
    void BuildLocalTabs();  // from BuildModernUI

private:
    class TLocalTabs *FLocalTabs = nullptr;
    // ---- end local tabs ----

public:
    // ---- conversation tabs ----
    // One tab per open conversation and per open local tab, in the order they were opened; the
    // first tab cannot be closed. Tabs of unread or late-marked conversations pulse.
    struct TOpenConvInfo
    {
        QString ConvKey;  // a conversation key or a local tab key
        QString Title;
    };
    void BuildConvTabs();  // the strip's events and the glow timer; from BuildLocalTabs
    // A new tab at the end, or the key's tab retitled; callers rebuild the tab row after it.
    void EnsureOpenConv(const QString &AKey, const QString &ATitle);
    void RemoveOpenConv(const QString &AKey);
    // The old key's tab takes the new key and title in its place.
    void RekeyOpenConv(const QString &AOldKey, const QString &ANewKey, const QString &ANewTitle);
    // The selection from the view in front (else the open conversation), then the strip.
    void RebuildConvTabs();
    void SyncTabStrip();  // titles, badges, glow and selection to the tab strip
    int OpenConvIndex(const QString &AKey) const;  // -1: no tab
    // The selected tab (FTabIndex) changed: its view or conversation comes to the front.
    void tcConversationsChange();
    void TabStripTabClick(int AIndex);
    void TabStripTabClose(int AIndex);
    void CloseConvTab(int AIndex);
    void GlowTick();  // every 50 ms: the pulse of tabs waiting for attention
    // A tab row that shows nothing in front (no chat open, no local tab) while it holds a chat's
    // tab opens the first such tab whose showing tells nobody it was read, so that the row and
    // the message area agree; the keyboard focus stays where it was. Run queued after the
    // rebuild that found it.
    void ShowFirstChatTab();
    // Whether showing the chat AKey would tell its stations it was read: such a chat is not
    // opened by itself, since nobody has seen its newest message yet.
    bool ReadReceiptDueOnShowing(const QString &AKey);
    const QList<TOpenConvInfo> &OpenTabs() const { return FOpenConvs; }
    int SelectedTab() const { return FTabIndex; }
    double GlowPhase() const { return FGlowPhase; }

private:
    QList<TOpenConvInfo> FOpenConvs;
    int FTabIndex = -1;  // the selected tab; -1 none
    bool FSuppressTabChange = false;
    bool FFirstChatTabQueued = false;  // ShowFirstChatTab is on its way
    double FGlowPhase = 0;  // radians, 0 .. 2 pi
    QTimer *FGlowTimer = nullptr;
    // ---- end conversation tabs ----

public:
    // ---- message view ----
    // Opening a conversation, loading its rows into the message list, the pinned-only view and
    // the text size; the core's view events and the message view's questions. Once, after
    // WireConversations.
    void WireMessageView();
    void OpenPeerChat(const QString &AKey) override;
    void OpenRoom(const QString &ANetId);  // an empty id: the Everyone room
    void btnEveryoneClick();               // the Everyone room
    void OpenGroupChat(const QString &AGroupName);  // view only for a station that is no member
    void OpenLinkChat() override;          // the read-only Speech to text chat
    // What every opener does once it knows the conversation: the open conversation, its tab,
    // the group list's selection, the caption, the composer, the unread mark, the reply and edit
    // state, the rows, the focus.
    void OpenConvSteps(const TOpenConv &AConv, const QString &ATitle, const QString &ACaption, bool AMayWrite);
    // Any key by its kind: rooms, groups, the Speech to text chat, local tabs, else a station.
    void OpenConversation(const QString &AKey);
    void ReloadConversation();
    void RebuildMessageList();  // from FAllRows, without reading the database
    void btnPinnedToggleClick();
    void btnFontMinusClick();
    void btnFontPlusClick();
    void FocusComposer();  // the composer, or the local view in front
    // The controls Tab visits, in the order of the screen (Unit1Focus.cpp).
    QList<QWidget *> FocusOrder() const;
    // TConvViews: what the conversations ask of the message view.
    bool IsShown(const QString &AKey) override;
    bool IsRowVisible(const QString &AKey, const QString &AMsgId) override;
    const QList<TChatMessageRow> &LoadedRows() const { return FAllRows; }
    bool PinnedOnly() const { return FShowPinnedOnly; }

private:
    QList<TChatMessageRow> FAllRows;  // the open conversation's stored rows, oldest first
    bool FShowPinnedOnly = false;
    // ---- end message view ----

public:
    // ---- conversation header and split screen ----
    // The header, the profile chip and the composer's state follow the open conversation on
    // every refresh. Split screen shows a second, inactive chat beside the open one: the split
    // pane on the left, the main pane on the right; lstMessages always holds the active chat,
    // lstSplit the inactive one, and the two lists change panes when the chats change roles.
    void BuildSplitScreen();  // the pane captions, frames, splitter and timer; from BuildRightSide
    void UpdateConvHeader();
    void SyncComposerButtons();
    QString ComposerCue() const;  // the empty composer's grey text
    struct TConvHeaderFacts ConvHeaderFacts() const;
    // A key's title: its tab's title when it has a tab, else the room title, "# group" or the key.
    QString ConvTitle(const QString &AKey) const;
    void btnSplitClick();  // enter or leave split screen (the header's button, "/s")
    void CloseSplit();
    bool SplitVisible() const;
    bool IsInSplitPane(const QString &AKey) const;
    // Opening the inactive chat swaps the roles instead; true when it did.
    bool ActivateSplitChat(const QString &AKey);
    void SwapSplitChats();
    void SwapSplitLists();
    void ReloadSplitConversation();
    void FillSplitList();
    void UpdateSplitLabels();
    TColor ActiveLabelColor() const override;
    TColor SplitFrameColor() const;
    void ApplySplitRatio();
    void splSplitMoved();
    void RestartRemeasure();
    void RemeasureTimerTick();
    // lstSplit's mouse: presses and double clicks swallowed, a release swaps the chats.
    bool SplitListMouse(QEvent *AEvent);
    // TConvViews: the core's view of split screen.
    bool SplitShown(QString &AMainKey, QString &ASplitKey) override;
    void CloseSplit(bool ASwapFirst) override;
    QString SplitConvKey() const { return FSplitConvKey; }
    double SplitRatio() const { return FSplitRatio; }

private:
    QSplitter *splSplit = nullptr;
    QLabel *lblSplitConv = nullptr;
    QLabel *lblMainConv = nullptr;
    QPushButton *btnSplitClose = nullptr;
    QWidget *FMainListFrame = nullptr;   // the frames drawn over the two lists while split
    QWidget *FSplitListFrame = nullptr;
    QString FSplitConvKey;               // the inactive chat; empty while split screen is off
    QList<TChatMessageRow> FSplitRows;
    double FSplitRatio = 0.5;            // the split pane's share of both panes' widths
    QTimer *FRemeasureTimer = nullptr;   // 150 ms one-shot after a list changed its size
    QString FLastCue;
public:
    // ---- end conversation header and split screen ----
    // ---- message actions ----
    // The pop-up menu of a message, clicks and double clicks on lstMessages, the reply and edit
    // bar; once, after the message view is wired. The actions themselves are the conversations'.
    void BuildMessageActions();
    void lstMessagesMouseUp(Qt::MouseButton AButton, const QPoint &APos);
    void lstMessagesDblClick(const QPoint &APos);
    // The menu for row AIndex of lstMessages at a list point; nothing for a resend offer.
    void PopupMessageMenu(int AIndex, const QPoint &APos);
    void MessageRowClick(int AIndex, const QPoint &APos);
    void miMsgReplyClick();
    void miMsgCopyClick();
    void miMsgPinClick();
    void miMsgEditClick();
    void miMsgDeleteClick();
    void ReactToContextMessage(const QString &AReaction);
    void ShowReplyBar(const QString &ACaption);
    void HideReplyBar();
    void ElideReplyCaption();  // the caption cut with "..." to the bar's width
    void btnCancelReplyClick();
    // Opens the file with its program; "That file is no longer at: " and the path when it is gone.
    void OpenFileOrSay(const QString &APath);
    QRect MessageItemRect(int AIndex) const;  // empty when there is no such row
    QString ReplyCaption() const { return FReplyBarCaption; }  // the reply bar's whole caption

private:
    QMenu *pmMessage = nullptr;
    QAction *miMsgReply = nullptr;
    QAction *miMsgCopy = nullptr;
    QAction *miMsgForward = nullptr;  // shown in the Speech to text chat only
    QAction *miMsgPin = nullptr;
    QMenu *miMsgReactMenu = nullptr;
    QAction *miMsgReact1 = nullptr;  // Roger, Wilco, Negative, Solid Copy, Thanks
    QAction *miMsgReact2 = nullptr;
    QAction *miMsgReact3 = nullptr;
    QAction *miMsgReact4 = nullptr;
    QAction *miMsgReact5 = nullptr;
    QAction *miMsgEdit = nullptr;
    QAction *miMsgDelete = nullptr;
    QPushButton *btnCancelReply = nullptr;
    TChatMessageRow FContextRow;  // a copy of the row last right-clicked
    bool FContextRowValid = false;
    QString FReplyBarCaption;  // the reply bar's whole caption
    // ---- end message actions ----

public:
    // ---- log window ----
    // View > Log (F8), the activity chip: shows or hides the log panel.
    void miViewLogClick();
    // The log in a window of its own (a double click on the log panel).
    void ShowLogWindow();
    void LogViewGone();
    TLogViewForm *LogView() const { return FLogView; }  // null while the log has no window
private:
    class TLogViewForm *FLogView = nullptr;
    // ---- end log window ----

public:
    // ---- notifications ----
    // Desktop notifications over the session bus; none, silently, without one.
    void NotifyStart();
    void NotifyStop();
    void NotifyClicked(const QString &AKey);
private:
    bool FNotifyReady = false;
    // ---- end notifications ----

    // ---- manual ----
    // ---- end manual ----

public:
    // ---- banner ----
    // The classification banner (operator's values under the machine policy) as strips at the
    // window's edges: at start-up and after every Apply of the settings.
    void ApplyClassBanner();
private:
    QLabel *FBannerTop = nullptr;     // created on first use
    QLabel *FBannerBottom = nullptr;
    // ---- end banner ----

public:
    // ---- settings tab ----
    // Settings (F5), the rail's Settings item: the settings in their local tab.
    void miSettingsClick();
    // The Edit menu's "Settings..." (F5) and the tab's view; once, after the local tabs exist.
    void BuildSettingsTab();
    // Opens the tab (on the remote-assistance page when asked); an open tab keeps its changes.
    void ShowSettingsTab(bool AStartOnQuarn) override;
    void SettingsApplyRequest();
    void SettingsUndoRequest();
    // The tab's leave check: asks before unapplied changes are left behind.
    bool ConfirmLeaveSettings();
    // Takes, saves and applies what the Settings window shows; false when its lock page blocks
    // Apply (nothing is saved then). Also for the main window's close question.
    bool ApplySettings();
    class TSettingsForm *SettingsForm() const;  // null while the tab is closed
    struct TSettingsApplySteps SettingsApplySteps();
    int MessageFontSize() const { return FMessageFontSize; }
private:
    QAction *miSettings = nullptr;
    int FMessageFontSize = 10;  // the text size the message list uses
    // ---- end settings tab ----

public:
    // ---- help menu ----
    // The Help menu's entries; once, after the menu bar exists.
    void BuildHelpMenu();
    void miHelpManualClick();    // F1
    void miHelpSwitchesClick();
    void miAboutAppClick();
    void miAboutTechClick();     // F2
private:
    QAction *miHelpManual = nullptr;
    QAction *miHelpSwitches = nullptr;
    QAction *miAboutApp = nullptr;
    QAction *miAboutTech = nullptr;
    // ---- end help menu ----

public:
    // ---- lock ----
    // The lock screen: the overlay while locked, the 2-second lock timer, Ctrl+L and, while
    // locked, Ctrl+Shift+Del. StartLock is FormCreate's last step: it locks at once when the
    // lock mode is on.
    void StartLock();
    bool IsLocked() const override;
    void LockScreen();
    void LockUnlocked();
    void LockTimerTick();
    // The lock's hook after unlocking: the held-back alarms, task alerts and download notices
    // show, in that order.
    void ShowHeldBack();

private:
    class TWindowLock *FLock = nullptr;
    // ---- end lock ----

public:
    // ---- wipe and clean-up ----
    // From FormCreate: File > "Emergency wipe..." (Ctrl+Shift+Del) and Edit > "Clean up
    // application...". WipeAtClose is FormClose's last step.
    void StartWipeAndClean();
    void miEmergencyWipeClick();
    void StartEmergencyWipe();
    void WipeAtClose();
    void miCleanClick();

private:
    QAction *miEmergencyWipe = nullptr;
    QAction *miClean = nullptr;
    bool FWipeOnClose = false;
    QStringList FWipeFiles;  // received files to destroy, listed while the database is open
    // ---- end wipe and clean-up ----

public:
    // ---- conversations ----
    // Hooks the window to the conversation core once the station runs: its questions, warnings
    // and notifications, and the profile card's name and presence.
    void WireConversations();
    void cmbStatusChange();
    // The profile card closes while a typed name still waits: it is applied at once.
    void ApplyPendingName();
    // ---- end conversations ----

    // ---- station and group lists ----
    // The owner-drawn station list (lstPeers, row i showing the conversations' display entry i)
    // and group list (lstGroups); once, from FormCreate after the layout is built.
    void BuildPeerLists();
    // The conversations rebuilt their station list (ANamesChanged: a station was renamed) or
    // their group list: the items follow when their texts changed, and the list repaints.
    void PeerListRebuilt(bool ANamesChanged);
    void GroupListRebuilt();
    // The station shown as typing changed.
    void PeerTypingChanged();
    void lstPeersDrawItem(QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption);
    void lstPeersMeasureItem(int AIndex, int &AHeight);
    // 36 (scaled) for the own row and an index outside the list; 50 when the station's second
    // line and latency need two lines.
    int PeerRowHeight(int AIndex);
    // Stored row heights set to the computed ones; again when a scroll bar came or went.
    void UpdatePeerRowHeights();
    void lstGroupsDrawItem(QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption);
    // The late mark of a message row, at the window's density.
    void DrawLateClock(QPainter &ACanvas, int AX, int AY, int ASide, TColor AColor);
    // The unread messages of a conversation: its count, else 1 while it is marked unread.
    int UnreadCount(const QString &AKey) const;
    void MarkUnread(const QString &AKey);
    void ClearUnread(const QString &AKey);
    // This station's chat with the station is the open conversation.
    bool IsPeerChatOpen(const QString &AGuid) const;
    // The open station tabs (and the open chat's caption) take the stations' current names.
    void RefreshPeerTabTitles();

private:
    QHash<QString, bool> FUnreadConvKeys;  // conversation keys marked unread
    QHash<QString, int> FUnreadCounts;     // unread messages per conversation key
    // ---- end station and group lists ----

public:
    // ---- chat list ----
    // The Chats page (FChatList, FSearchEdit): one row per room, the Speech to text chat, group
    // and station online, with the last message, unread count and marks (UChatRows); the search
    // box filters by title. Once, from BuildPeerLists.
    void BuildChatList();
    // The rows afresh: the list's items change only when a row's kind, key or title changed (or
    // with AForce), and it repaints only when something a row shows changed.
    void RebuildChatList(bool AForce);
    // The cached preview of a conversation; read from the store once until dropped.
    TChatPreview GetPreview(const QString &AKey);
    TChatPreview PreviewFromRow(const TChatMessageRow &ARow) const;
    // A conversation's rows were loaded: its newest text or file gives the preview.
    void UpdatePreviewFromRows(const QString &AKey, const QList<TChatMessageRow> &ARows);
    // Its last message may have changed: the next paint reads it again.
    void DropPreview(const QString &AKey) override;
    // What a row shows besides its record.
    TChatRowFacts ChatRowFacts(const TChatRowInfo &ARow);
    QString ChatRowHint(int AIndex);
    void ActivateChatRow(int AIndex);
    int ChatListItemAt(int AX, int AY) const override;  // -1 off the rows
    void ChatListDrawItem(QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption);
    void ChatListMouseUp(Qt::MouseButton AButton, const QPoint &APos);
    // A row's group or station menu at AGlobalPos; ChatListContextKey: the same from the keyboard.
    void ChatListPopup(int AIndex, const QPoint &AGlobalPos);
    bool ChatListContextKey(QContextMenuEvent *AEvent);
    void ChatListMouseMove(const QPoint &APos);
    void ChatListMouseLeave();
    bool ChatListKeyDown(QKeyEvent *AEvent);  // true: swallowed
    void SearchEditChange();
    bool SearchEditKeyDown(QKeyEvent *AEvent);  // true: swallowed
    const QHash<QString, TChatPreview> &CachedPreviews() const { return FPreviews; }
    int HoveredChatRow() const { return FChatHover; }  // -1 none

private:
    QList<TChatRowInfo> FChatRows;       // in display order, one per item of FChatList
    QHash<QString, TChatPreview> FPreviews;
    QString FChatListSig;   // the rows last put into the list
    QString FChatPaintSig;  // what the rows last painted
    // ---- end chat list ----

public:
    // ---- composer ----
    // The open conversation (ckNone: nothing can be sent) as the core takes it.
    TOpenConv OpenConv() const override;
    // Enter, the Send button or the send icon: what the composer holds goes out.
    void btnSendClick();
    void ClearComposer();
    // "N characters left"; shown below 200 left, in the alert colour below 50.
    void UpdateCharCounter();
    void edtMessageChange();
    // True when the key was handled here (swallowed).
    bool edtMessageKeyDown(QKeyEvent *AEvent);
    void edtMessageEnter();
    void edtMessageExit();
    // The station names after an "@" in the mention list; Enter or a double click takes one.
    void UpdateMentionBox();
    void AcceptMention();
    void BuildComposerActions();  // once, after the layout is built
    void ApplyMentionBoxColors();  // the scheme's colours; again when the scheme changes
    // The Alarm and FLASH permission, read again from the user's settings.
    void ReadAlarmPermission();
    TMsgPriority Priority() const { return FPriority; }
    bool AlarmAllowed() const { return FAlarmAllowed; }
    QString ReplyToMsgId() const { return FReplyToMsgId; }
    QString ReplyToPreview() const { return FReplyToPreview; }
    QString EditingMsgId() const { return FEditingMsgId; }
    quint64 LastTypingSentAt() const { return FLastTypingSentAt; }  // 0: none yet

private:
    TConvKind FConvKind = ckNone;
    QString FConvKey;
    QString FConvGroupName;
    QString FConvNetId;
    QString FReplyToMsgId;
    QString FReplyToPreview;
    QString FEditingMsgId;
public:
    // May the operator send into what the chat pane shows now; false with the reason to show.
    bool CanSendHere(QString &AReason) const;
    bool CanSendHereOrTell();  // the same, its reason shown in an information box
    // ---- polls (Unit1Polls.cpp) ----
    // The "+" menu's "Poll...": the poll dialog for the open chat, sent when the chat is still
    // the same when it closes.
    void StartPollFromComposer();
    // A click on answer AIndex (0 for A) of the poll in ARow, and the author's "Close poll".
    void VotePoll(const TChatMessageRow &ARow, int AIndex);
    void ClosePoll(const TChatMessageRow &ARow);
    // A voter's name in a poll that is not anonymous: "you", the station's name, else its label.
    QString VoterName(const QString &AGuid) const;
    // The open chat as the poll dialog names it: "the chat with " + station, "group # " + group,
    // "network " + network, "Everyone".
    QString PollAudienceText() const;
    // ---- end polls ----
    // "/export", "Export to Word..." and "/empty" (Unit1Export.cpp).
    void ExportConversationQuick();
    void btnExportWordClick();
    void EmptyConversation();

private:
    TMsgPriority FPriority = mpNormal;
    bool FAlarmAllowed = false;
    quint64 FLastTypingSentAt = 0;  // FTickCount of the last typing signal; 0: none yet
    QListWidget *FMentionBox = nullptr;
    // ---- end composer ----

public:
    // ---- search and export (Unit1Search.cpp, Unit1Export.cpp) ----
    // Edit > "Find Messages..." (Ctrl+F) and File > "Export to Word..."; once, from FormCreate.
    void BuildSearchExportActions();
    void miFindMessagesClick();
    // Brings the chat to the front, opens the key's conversation and puts the message at the
    // top of the list; logs when the message is gone.
    void JumpToMessage(const QString &AKey, const QString &AMsgId);
    // A free path in the download folder (made when missing; raises when it cannot be made):
    // "<caption> - yyyy-mm-dd hhnnss.docx", with " (n)" while that file exists.
    QString DefaultExportPath();
    // The open conversation's loaded rows as a Word document; false with the error's text.
    bool ExportConversation(const QString &AFileName, QString &AError);
    // The stamp of export names in place of the local now (tests fix it); null: the local now.
    void SetExportClock(std::function<QDateTime()> AClock) { FExportClock = std::move(AClock); }
private:
    QAction *miFindMessages = nullptr;
    QAction *miExportWord = nullptr;
    std::function<QDateTime()> FExportClock;  // see SetExportClock
    // ---- end search and export ----

public:
    // ---- priority and slash commands (Unit1Slash.cpp) ----
    // The level of the next message (the composer box's tag button, its menu, Ctrl+Shift+A and
    // the commands "/important", "/alarm", "/flash", "/normal") and the fifteen slash commands,
    // offered in a list over the composer while the text starts with "/".
    void BuildComposerButtons();  // once, when the composer box is built
    // A priority command at the start of the text: the level is set and AText becomes the rest
    // (empty when refused); false, with AText unchanged, for any other text.
    bool ApplyPriorityCommand(QString &AText);
    void SetPriority(TMsgPriority ALevel);  // tag, width, hint and the box's alert colour
    void CyclePriority();
    void PriorityButtonClick();
    void PriorityMenuClick(QAction *AEntry);
    void PlusButtonClick();
    // The composer box's buttons follow the Send button (from SyncComposerButtons).
    void SyncPriorityButtons();
    // The trimmed, lower-cased text (aliases applied) is one of the fifteen commands exactly.
    bool IsSlashCommand(const QString &AText) const;
    void RunSlashCommand(const QString &AText);
    void UpdateSlashBox(const QString &AText);
    void HideSlashBox();
    void RunSelectedSlashCommand();
    QString SlashHint(int AIndex) const;  // index into the command table
    void SlashBoxDrawItem(QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption);
    // The composer's keys for split screen, the level and the slash list; true: swallowed.
    bool ComposerCommandKey(QKeyEvent *AEvent);
    QStringList SlashListCommands() const { return FSlashCmds; }  // as listed now

private:
    TUiTagButton *FBtnPriority = nullptr;
    TUiIconButton *FBtnPlus = nullptr;
    QMenu *FPriorityMenu = nullptr;
    QMenu *FPlusMenu = nullptr;
    QListWidget *FSlashBox = nullptr;
    QStringList FSlashCmds;  // the commands listed in FSlashBox, in list order
    // ---- end priority and slash commands ----

public:
    // ---- chat files ----
    // Sends one file into the open conversation: true when the engine or the sender thread took it.
    bool SendChatFile(const QString &APath) override;
    void btnAttachClick();
    // Files dropped at APos (window coordinates): sent in order while each is taken, when the
    // point lies on the chat pane and a chat (no local tab) is in front.
    void DropFiles(const QStringList &APaths, const QPoint &APos);
    bool PointInPanel(QWidget *APanel, const QPoint &APos) const;
    void btnCancelSendClick();
    // Every 150 ms: the progress panel of the threaded send, else of a file being received.
    void SendProgressTick();
    void FileSendStarted(const QString &AText);  // the progress panel for a threaded send
    void FileSendDone(const TFileSendEnd &AEnd);
    void SetProgressText(const QString &AText);
    void ShowFileInFolder(const QString &APath);
    void miOpenDownloadsClick();  // F9
    // "/location": the position as text and as a card.
    void PostMyPosition();
    void BuildFileActions();  // once, after the layout is built
    // Drags and drops of local files on the chat pane (AWatched: the pane or the composer); true
    // when the event was taken.
    bool ChatPaneDrop(QObject *AWatched, QEvent *AEvent);

private:
    QPushButton *btnCancelSend = nullptr;
    class QProgressBar *pbSend = nullptr;
    QAction *miOpenDownloads = nullptr;
    QTimer *FSendPollTimer = nullptr;
    TRateMeter FRate;
    bool FShowingReceiveProgress = false;
    // ---- end chat files ----

public:
    // ---- presence ----
    // Edit > "I'm next to..." and "I'm alone again", the conversations' information boxes and
    // the lock screen's hold on the questions about this computer; once, after WireConversations.
    void BuildPresenceActions();
    void miNextToClick();
    void miAloneAgainClick();  // also the clean-up's way out of a grouping
private:
    QAction *miNextTo = nullptr;
    QAction *miAloneAgain = nullptr;
    // ---- end presence ----

public:
    // ---- groups ----
    // The six group buttons, the group menu and the group list's mouse; once, after
    // WireConversations. The operations themselves are the conversations'; the window asks the
    // operator, shows the boxes and follows the open conversation.
    void BuildGroupActions();
    // "New group": asks for the name, creates the group and opens the member picker when no
    // members were given. True when a group was created.
    bool NewGroup(const QList<TPeerInfo> &AInitialMembers);
    void btnNewGroupClick();
    void btnGroupMembersClick();
    void btnLeaveGroupClick();
    void btnDeleteGroupClick();
    void btnRenameGroupClick();
    void btnRequestAccessClick();
    // The five role buttons for a group (a line of lstGroups); all off for none.
    void UpdateGroupButtons(const QString &AGroupName);
    // The action words of a pending access request row.
    void AllowGroupRequest(const TChatMessageRow &ARow);
    void DenyGroupRequest(const TChatMessageRow &ARow);
    void DeleteAllGroups();  // the clean-up's removal of every group
    void lstGroupsClick();
    void lstGroupsMouseMove(const QPoint &APos);
    void lstGroupsMouseUp(Qt::MouseButton AButton, const QPoint &APos);
    // Selects the group, enables the menu's items by this station's role and opens the menu.
    void PopupGroupMenu(const QString &AGroupName, const QPoint &AScreenPoint);
    // "Members of "name" (n):" and a line per member; empty for a group without an owner record.
    QString GroupMembersText(const QString &AGroupName) const;
    void ShowGroupMembers(const QString &AGroupName);
    QString SelectedGroup() const;  // the selected line of lstGroups, empty for none
    // The selected group and the conversations that hold it; null, after "Select a group
    // first.", when none is selected. TakeManagedGroup also needs the right to do AAction.
    TConversationCore *TakeSelectedGroup(QString &AGroup);
    TConversationCore *TakeManagedGroup(TGroupAction AAction, QString &AGroup);
    QString ContextGroup() const { return FContextGroupName; }  // of the last group menu

private:
    QMenu *pmGroup = nullptr;
    QAction *miGrpShowMembers = nullptr;
    QAction *miGrpLeave = nullptr;
    QAction *miGrpRequestAccess = nullptr;
    QAction *miGrpManageMembers = nullptr;
    QAction *miGrpRename = nullptr;
    QAction *miGrpDelete = nullptr;
    QLabel *lblConv = nullptr;  // the conversation caption (hidden)
    QString FContextGroupName;  // the group of the last group menu
    int FHoveredGroupIndex = -1;
    // ---- end groups ----

public:
    // ---- window parts (U<Sub>Part, Unit1Parts.cpp) ----
    // Each subsystem's glue is a part of its own, on the window's host interface; built once,
    // after the local tabs exist (the link and assistance parts once the chat lists, the rail
    // and the header exist). The names below are the ones other modules and tests call.
    TSharesPart &SharesPart() { return *FShares; }
    TTasksPart &TasksPart() { return *FTasks; }
    TToolsPart &ToolsPart() { return *FTools; }
    TObjLibraryPart &ObjLibraryPart() { return *FObjLibrary; }
    TMapPart &MapPart() { return *FMap; }
    TLinkPart &LinkPart() { return *FLinkPart; }
    TAssistPart &AssistPart() { return *FAssist; }

    // Shared files: Send > "Share on the network" and "Shared on the network", the Network
    // files tab, the flicker timer, the swarm status and the download-complete notices.
    // Remote assistance and file sharing on or off for the link kind: at start-up and after
    // every Apply of the settings.
    void ApplyLinkGating();
    void miNetworkFilesClick();
    void RailFilesClick();
    void ShareDownloadDone(const QString &AFileName, const QString &APath, const QString &AFromName);

    // Tasks: Send > "New task..." and "Tasks...", the Tasks button and rail item, the Tasks tab
    // "local:tasks", the task alerts and the task centre's events.
    void ShowTasksTab(bool AShowSent);
    void NewTask(const QString &ACopySource);
    void TaskChanged(const QString &ATaskId);

    // Object library: Edit > "Object Library...", the tab "local:objlib", the sending of the
    // library, the audience of objects sent from the map, the map tab's object layer and the
    // notices of received libraries and proposals.
    void AddObjLibraryMenuItem();
    void MapOpenLibrary(QObject *ASender);
    void ShowObjLibraryTab();
    void SendObjLibrary(QObject *ASender);
    bool MapChooseAudience(QObject *ASender, const QString &ATitle, QStringList &AGuids, QString &AAudience);
    void ShowObjectOnMap(const QString &AObjId);
    void ObjLibraryReceived(const QString &AFromName, qint64 AVersion);
    void ObjProposalReceived(const TObjProposal &AProposal);
    void ObjLibraryApplyTheme();
    bool ObjLibraryInDialog() const;

    // Map and GPS: View > "Maps..." (F6), the Maps button, rail item and header button, the map
    // tab "local:map" with its layers, the task windows' location picker and the GPS service's
    // events, chip and flash.
    void OpenMapTab(bool AHasFocus, double ALat, double ALon);
    void ShowMapTab(bool AUnused = false);
    void ShowPositionOnMap(double ALat, double ALon);
    bool PickTaskLocation(bool APick, double &ALat, double &ALon);
    void miMapsClick();
    void GpsFlashTick();
    void MapColorSchemeChanged();

    // Companion link: View > "Sonvaro link...", the link's questions on screen, "Forward to..."
    // and dragging a Speech to text row onto a group or a station.
    bool LinkCanAsk();
    void miKelvorLinkClick();
    void miMsgForwardClick();

    // Remote assistance: the station menu pmPeer, View > "Quarn-Out settings...", the rail's
    // station menu, the header's button, the consent question, the stop bar, the invitation
    // question and the viewer windows with their count.
    void WatchPeer(const QString &AGuid, const QString &AToken, bool AControl);
    void miQuarnModeClick();

    // Network and time tools: Edit > "Remote Stations...", Help > "Network check...", View >
    // "Time Sync..." (F7), their tabs and windows, the composer's "/timesync", the firewall
    // check and the clock alignment's questions and notices.
    void miNetCheckClick();
    void miTimeSyncClick();
    void SyncClocks();
    void CheckTimeZone();
    // ---- end window parts ----

    // ---- the host of the window parts (Unit1Parts.cpp) ----
    QWidget *Window() override { return this; }
    void BringToFront() override;
    bool IsMinimized() const override { return isMinimized(); }
    void CloseProgram() override { FormClose(); }
    quint64 TickCount() const override;
    TLocalTabs *LocalTabs() override { return FLocalTabs; }
    void OpenConvTab(const QString &AKey, const QString &ATitle) override;
    QMenu *Menu(TMenuSlot ASlot) override;
    QAction *MenuItem(TMenuItem AItem) override;
    TUiRail *Rail() override { return FRail; }
    TUiIconButton *HeaderButton(THeaderButton AButton) override;
    QWidget *Panel(THostPanel APanel) override;
    TActivityPaintBox *ActivityStrip() override { return pbActivity; }
    QString StatusPanelText(int AIndex) const override;
    void SetStatusPanelText(int AIndex, const QString &AText) override;
    TColor AccentColor() const override { return FBubbleBorderColorMine; }
    const QList<TPeerInfo> &Peers() const override { return FCurrentPeers; }
    bool ContextRow(TChatMessageRow &ARow) const override;
    TMessageList *MessageList() override { return lstMessages; }
    QListWidget *PeerList() override { return lstPeers; }
    QListWidget *GroupList() override { return lstGroups; }
    QListWidget *ChatList() override { return FChatList; }
    const QList<TChatRowInfo> &ChatRows() const override { return FChatRows; }
    // ---- end host ----

    // ---- alarms ----
    // Received Alarm and FLASH messages: queued with the alert sound (and a notice when the
    // window is not in front), shown one pop-up at a time until "Seen", then acknowledged
    // through the conversations; the "Seen" button inside a bubble. Once, after WireMessageView.
    void WireAlarms();
    void QueueAlarmAlert(const QString &AKey, const QString &AMsgId);
    // Shows the waiting messages oldest first; stops when the window locks or closes (the
    // rest waits for the next call, the unlock's among them).
    void ShowQueuedAlarms();
    void AcknowledgeAlarm(const TChatMessageRow &ARow);
    // A left click at a viewport point of row AIndex of a message list: true when it hit a
    // button inside the bubble and was handled.
    bool MessageButtonClick(TMessageList *AList, int AIndex, const QPoint &APoint);
    int QueuedAlarmCount() const;
    bool ShowingAlarm() const { return FShowingAlarm; }

private:
    std::unique_ptr<TAlarmQueue> FAlarmAlerts;  // made on first use
    bool FShowingAlarm = false;                 // a pop-up of the queue is open
    // ---- end alarms ----

public:
    // ---- spelling and window hooks (Unit1Spell.cpp) ----
    // The composer's spell checking (Dutch and English together: a word is wrong only when both
    // reject it) and the window's touches on lstMessages and edtMessage: the list background,
    // the composer's placeholder, the zigzag lines under wrong words and the spelling menu on
    // the composer's context menu. Once, from FormCreate after the message actions.
    void BuildWindowHooks();
    // Spell checking on or off as the SpellCheck setting says; at start and after every Apply.
    void ApplySpellSetting();
    // The composer changed: its marks go and the check runs 400 ms after the last change.
    void RestartSpellCheck();
    void SpellTimerTick();
    // A part of an online station's name or of a group of this station, or the own name.
    bool IsKnownChatWord(const QString &AWord) const;
    // The zigzag lines under FSpellErrors, in the composer's viewport coordinates.
    QList<QPolygon> SpellUnderlines() const;
    void DrawSpellUnderlines(QPainter &ACanvas);
    void PaintComposerPlaceholder(QPainter &ACanvas);
    void HideQtPlaceholder();
    void RebuildListBrush();
    // The spelling menu for the wrong word at a screen point (or, from the keyboard, at the
    // caret); false when there is none there, and the standard menu opens instead.
    bool ShowSpellMenu(const QPoint &AScreenPoint, bool AFromKeyboard);
    void SpellSuggestionClick(int ATag);
    void SpellAddClick();
    void SpellIgnoreClick();
    bool SpellCheckOn() const { return FSpeller != nullptr; }
    const QList<TSpellError> &SpellErrors() const { return FSpellErrors; }
    QString SpellMenuWord() const { return FSpellMenuErr.Word; }  // of the last spelling menu
    QStringList SpellSuggestions() const { return FSpellSuggestions; }

private:
    std::unique_ptr<TSpeller> FSpeller;  // null while spell checking is off
    QList<TSpellError> FSpellErrors;     // of the composer's current text
    QTimer *FSpellTimer = nullptr;       // 400 ms, one shot
    TSpellError FSpellMenuErr;           // the word of the last spelling menu
    QStringList FSpellSuggestions;
    QMenu *FSpellMenu = nullptr;         // made on first use
    QBrush FListBgBrush;
    QObject *FWindowHook = nullptr;
    // ---- end spelling and window hooks ----

protected:
    void closeEvent(QCloseEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    bool focusNextPrevChild(bool ANext) override;

private:
    // The window parts, built in this order; the tools before the object library, whose menu
    // item follows theirs.
    std::unique_ptr<TSharesPart> FShares;
    std::unique_ptr<TTasksPart> FTasks;
    std::unique_ptr<TToolsPart> FTools;
    std::unique_ptr<TObjLibraryPart> FObjLibrary;
    std::unique_ptr<TMapPart> FMap;
    std::unique_ptr<TLinkPart> FLinkPart;
    std::unique_ptr<TAssistPart> FAssist;
    void MakeParts();
    void FormCreate();
    void FormClose();
    void FormShow();
    void BuildDesignedForm();
    void BuildRail();
    void BuildLeftColumn();
    void BuildRightSide();
    void BuildComposer();
    void BuildBottom();
    void BuildProfileCard();
    void RailChatsClick();
    void RailGroupsClick();
    void RailSettingsClick();
    void HeaderButtonClick(QObject *ASender);
    void ProfileChipClick();
    void ProfileCardLeave();
    void ProfileDoneClick();
    void UpdateProfileChip();

    StationCore FCore;
    QString FDataDir;
    bool FClosed = false;
    bool FUiReady = false;
    TNetBindState FBindState = nbsOk;
    QString FPendingBindText;
    bool FPendingBindIsError = false;
    bool FPendingBindOfferFix = false;
    bool FPortSwitchSaid = false;  // a refused /port value was shown
    bool FPortReserveBusy = false;  // an elevated reservation is running
};
