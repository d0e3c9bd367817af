#pragma once
// TForm1, the main window: the frame that owns the running station (StationCore: identity,
// stores, engine) for the life of the process, and its custom-drawn layout: icon rail, chat and
// group column, conversation tabs and header, composer, status chips and the log panel.
// The window's parts are written in one file per topic (Unit1<Topic>.cpp); their declarations
// sit in the blocks below, one per topic. Libraries never include this.

#include "app/StationCore.h"
#include "app/UModernUI.h"

#include <QHash>
#include <QMainWindow>
#include <QSet>
#include <QString>

#include <array>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTimer;
class QWidget;
class TUiCard;
class TUiChipBar;
class TUiConvHeader;
class TUiIconButton;
class TUiProfileChip;
class TUiRail;
class TUiRoundHost;
class TUiTabStrip;
class TUiTagButton;

// Set first thing when the main window closes: timers, event handlers and queued calls of the
// window return at once from then on.
extern bool AppClosing;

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

class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *AParent = nullptr);
    ~TForm1() override;

    // One line of the program's log: "[hh:mm:ss] " and the text, in the log panel.
    void AddLog(const QString &AText);

    StationCore &Core() { return FCore; }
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

    // The designed controls. The custom layout hides some of them but keeps them, since other
    // parts still read their state.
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
    QListWidget *lstMessages = nullptr;
    QListWidget *lstSplit = nullptr;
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
    QMenu *miView = nullptr;
    QMenu *miHelp = nullptr;
    QAction *miExit = nullptr;
    QAction *miNetworkAdapter = nullptr;  // "Bind app to NIC"
    QAction *miViewLog = nullptr;         // "Log", F8

    // ---- layout ----
    // Turns the designed window into the custom-drawn layout; once, from FormCreate.
    void BuildModernUI();
    // The palette from the colour scheme, then the window's colours.
    void ApplyUiTheme();
    void RefreshModernUI();
    void UiTimerTick();
    void ShowChatsOrGroups(bool AGroups);
    void CloseProfileCard();
    void FitComposerHeight();
    TColor RoomTint() const;
    TColor LinkChatTint() const;
    void LayoutGroupButtons();
    void LeftSplitterMoved();
    // The left column's width clamped to scaled 220 .. max(scaled 220, half the client width).
    int ClampLeftColumnWidth(int ANewSize) const;
    bool UiReady() const { return FUiReady; }
    int ScaleValue(int AN) const;
    // Pixels per inch the layout is built for: the screen's, unless fixed (tests render at 144).
    int CurrentPPI() const;

    TUiRail *FRail = nullptr;
    int FRailChats = -1;
    int FRailGroups = -1;
    int FRailMap = -1;      // -1: not offered until its subsystem exists
    int FRailTasks = -1;
    int FRailFiles = -1;
    int FRailQuarn = -1;
    int FRailSettings = -1;
    QWidget *FChatsPage = nullptr;
    QWidget *FGroupsPage = nullptr;
    QLabel *FChatsTitle = nullptr;
    QLabel *FGroupsTitle = nullptr;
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
    QTimer *FUiTimer = nullptr;
    // ---- end layout ----

    // ---- status chips ----
    void UpdateStatusBar();
    void UpdateTasksPanel();
    int StationsOnNet() const;
    void UpdateAdminBanner();
    void UpdateStatusChips();
    void ClockStatusText(QString &AText, QString &AHint, bool &AAlert);
    void ChipBarChipClick(int AIndex);
    void PeerListChanged();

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
    int FSwarmUploads = 0;
    double FSwarmUpRate = 0;
    int FNewFileCount = 0;
    bool FSwarmLit = false;
    bool FGpsActive = false;
    TWorkStage FActivityStage = wsIdle;
    QString FZoneHint;
    quint64 FZoneHintAt = 0;
    // The clock of the zone-line cache, milliseconds; replaceable for tests.
    std::function<quint64()> FTickCount;
    // ---- end status chips ----

    // ---- notices ----
    // ---- end notices ----

    // ---- styles and schemes ----
    // ---- end styles and schemes ----

    // ---- activity ----
    // ---- end activity ----

    // ---- local tabs ----
    // ---- end local tabs ----

    // ---- log window ----
    // View > Log (F8), the activity chip: shows or hides the log panel.
    void miViewLogClick();
    // ---- end log window ----

    // ---- notifications ----
    // ---- end notifications ----

    // ---- manual ----
    // ---- end manual ----

    // ---- banner ----
    // ---- end banner ----

    // ---- settings tab ----
    // Settings (F5), the rail's Settings item: the settings in their local tab.
    void miSettingsClick();
    // ---- end settings tab ----

    // ---- help menu ----
    // ---- end help menu ----

    // ---- lock ----
    // ---- end lock ----

    // ---- wipe and clean-up ----
    // ---- end wipe and clean-up ----

protected:
    void closeEvent(QCloseEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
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
    bool FPortReserveBusy = false;  // an elevated reservation is running
};
