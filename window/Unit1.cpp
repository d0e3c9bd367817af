#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UCmdLine.h"
#include "ui/UFileDialogFit.h"
#include "ui/ULocalTabs.h"
#include "ui/UMenuMnemonics.h"
#include "app/UAppLog.h"
#include "app/ULogViewDlg.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "app/UPortReserve.h"
#include "platform/USettingsStore.h"
#include "app/UStoredState.h"
#include "net/UChatTypes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <QSplitter>
#include <QTimer>

bool AppClosing = false;

TForm1::TForm1(QWidget *AParent) : QMainWindow(AParent)
{
    MakeParts();
    QString Caption = ("Kelvor Vurorezo Vevu " + VersionText()).trimmed();
    if (DiscoveryPort() != 51500)
        Caption = QString("%1  -  port %2").arg(Caption).arg(DiscoveryPort());
    setWindowTitle(Caption);
    FitFileDialogs();
    KeepMenuMnemonics();  // every menu, also those the parts add, gets its keyboard letters
    // Questions nobody here asked for wait while the operator types, and behind the lock screen.
    WatchKeyboard();
    SetUnaskedGate([this] { return !AppClosing && !IsLocked(); });
    resize(896, 750);
    setMinimumSize(780, 480);
    if (const QScreen *Screen = QGuiApplication::primaryScreen()) {
        const QRect Work = Screen->availableGeometry();
        move(Work.left() + (Work.width() - width()) / 2, Work.top() + (Work.height() - height()) / 2);
    }
    BuildDesignedForm();
    FormCreate();
}

TForm1::~TForm1()
{
    FormClose();
    SetUnaskedGate(nullptr);
}

// The controls the window is designed with; BuildModernUI places them in the custom layout.
void TForm1::BuildDesignedForm()
{
    memLog = new QPlainTextEdit(this);
    memLog->setObjectName("memLog");
    memLog->setReadOnly(true);
    memLog->setFont(CodeFont(11));
    memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    lstPeers = new QListWidget(this);
    lstPeers->hide();
    lstGroups = new QListWidget(this);
    lstGroups->setObjectName("lstGroups");
    pnlGroupBtns = new QWidget(this);
    const auto GroupButton = [this](const QString &ACaption) {
        auto *Button = new QPushButton(ACaption, pnlGroupBtns);
        Button->setEnabled(false);  // the group actions come with the conversations
        return Button;
    };
    btnNewGroup = GroupButton("New group");
    btnNewGroup->setObjectName("btnNewGroup");
    btnGroupMembers = GroupButton("Members");
    btnGroupMembers->setObjectName("btnGroupMembers");
    btnLeaveGroup = GroupButton("Leave");
    btnLeaveGroup->setObjectName("btnLeaveGroup");
    btnDeleteGroup = GroupButton("Delete");
    btnDeleteGroup->setObjectName("btnDeleteGroup");
    btnRenameGroup = GroupButton("Rename");
    btnRenameGroup->setObjectName("btnRenameGroup");
    btnRequestAccess = GroupButton("Request access");
    btnRequestAccess->setObjectName("btnRequestAccess");

    lstMessages = new TMessageList(FMessageView, this);
    lstMessages->setObjectName("lstMessages");
    lstMessages->setAccessibleName("Messages");
    lstSplit = new TMessageList(FMessageView, this);
    lstSplit->setObjectName("lstSplit");
    lstSplit->setAccessibleName("Messages of the other chat");
    lblReplyPreview = new QLabel(this);
    lblProgress = new QLabel(this);
    edtMessage = new QPlainTextEdit(this);
    edtMessage->setObjectName("edtMessage");
    lblCharCount = new QLabel(this);

    lblName = new QLabel("Name", this);
    edtMyName = new QLineEdit(this);
    edtMyName->setObjectName("edtMyName");
    lblMyStatus = new QLabel("My status", this);
    lblMyStatus->setObjectName("lblMyStatus");
    cmbStatus = new QComboBox(this);
    cmbStatus->addItems({"Online", "Away", "Busy", "Offline"});
    cmbMyIcon = new QComboBox(this);
    cmbMyIcon->addItems({"No icon", "Vehicle", "Tree", "Building", "Car"});

    miFile = menuBar()->addMenu("&File");
    miFile->setObjectName("miFile");
    // File > Quit, Ctrl+Q, as desktop programs here name and bind it; it closes as the window does.
    miExit = miFile->addAction("&Quit", this, &TForm1::miExitClick);
    miExit->setObjectName("miExit");
    miExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    miExit->setShortcutContext(Qt::WindowShortcut);
    miEdit = menuBar()->addMenu("&Edit");
    miEdit->setObjectName("miEdit");
    miNetworkAdapter = miEdit->addAction("Bind app to NIC");
    miNetworkAdapter->setEnabled(false);  // the adapter window is not built yet
    miSend = menuBar()->addMenu("&Send");
    miSend->setObjectName("miSend");
    miView = menuBar()->addMenu("&View");
    miView->setObjectName("miView");
    miViewLog = miView->addAction("Log", this, &TForm1::miViewLogClick);
    miViewLog->setObjectName("miViewLog");
    miViewLog->setShortcut(Qt::Key_F8);
    miViewLog->setCheckable(true);
    miViewLog->setChecked(true);
    miHelp = menuBar()->addMenu("&Help");
    miHelp->setObjectName("miHelp");
    BuildHelpMenu();
}

void TForm1::AddLog(const QString &AText)
{
    FCore.AppLog().AddLog(AText);  // shown through OnShown, stored once the database is open
}

void TForm1::EngineStatus(const QString &AText)
{
    AddLog(AText);
}

void TForm1::FormCreate()
{
    // The start-up order lives in StationCore, shared with the headless station; the window
    // shows the log and answers the engine's questions. Its own steps (timers, the feature
    // centres) join here as their subsystems land.
    FCore.AppLog().OnShown = [this](const QString &AShown) {
        memLog->appendPlainText(AShown);
        if (FLogView)
            FLogView->AppendLine(AShown);
    };
    FCore.OnBindState = [this](TNetBindState AState, const QString &ADetail) { EngineBindState(AState, ADetail); };
    FCore.OnPeerListChanged = [this] { PeerListChanged(); };
    FCore.OnStageChanged = [this](TWorkStage AStage) { EngineStageChanged(AStage); };
    TStationStart Start;
    Start.UseStoredSettings = true;
    Start.ProgramDir = QCoreApplication::applicationDirPath();
    QString Why;
    if (!FCore.Start(Start, Why))
        AddLog("Kelvor could not start its station: " + Why);
    FDataDir = FCore.DataDir();
    FNetworkAdapterIP = FCore.AdapterIP();
    StartColorScheme();
    BuildModernUI();
    BuildPeerLists();
    WireConversations();
    BuildComposerActions();
    BuildFileActions();
    BuildPresenceActions();
    BuildGroupActions();
    WireMessageView();
    BuildMessageActions();
    BuildSearchExportActions();  // search and export
    BuildWindowHooks();  // spelling, the composer's placeholder, the list background
    WireAlarms();
    FShares->Build();
    FTasks->Build();
    FTools->BuildRemoteStations();
    FObjLibrary->Build();
    FMap->Build();
    FAssist->Build();
    FLinkPart->Build();
    FTools->BuildNetCheck();
    FTools->BuildTimeSync();  // after the window is built: the time-zone check may raise a notice
    ApplyClassBanner();
    UpdateStatusBar();
    UpdateAdminBanner();
    UpdateStatusChips();
    NotifyStart();
    StartFormFitting();
    StartWipeAndClean();
    StartLock();
}

void TForm1::RestoreMainWindow()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::miExitClick()
{
    close();
}

void TForm1::EngineBindState(TNetBindState AState, const QString &ADetail)
{
    FBindState = AState;
    if (FUiReady)
        UpdateStatusBar();
    switch (AState) {
    case nbsOk:
        FPendingBindText.clear();
        break;
    case nbsFallback: {
        QString Text = "Kelvor is running, but not the way it is configured.\r\n\r\nWhat is wrong: " + ADetail +
                       ".\r\n\r\nMessages and files still work. Kelvor keeps checking and puts itself right as soon "
                       "as it can.";
        const bool OfferFix = FCore.Engine() && FCore.Engine()->TcpOutOfRange();
        if (OfferFix)
            Text += "\r\n\r\nOther stations find the new port by themselves. Only a separate firewall between "
                    "sites that passes nothing but ports 51501-51510 would stop them.";
        SetPendingBindTrouble(Text, false, OfferFix);
        break;
    }
    case nbsDown:
        SetPendingBindTrouble("No other station can send anything to this one: Kelvor could not open its TCP port "
                              "for messages and files.\r\n\r\nThe usual causes are another program (or a second "
                              "copy of Kelvor) holding the port, security software blocking it, or a network adapter "
                              "that has gone. Kelvor keeps trying and recovers by itself as soon as the port is "
                              "free.\r\n\r\nReported reason: " + ADetail,
                              true, true);
        break;
    }
}

void TForm1::showEvent(QShowEvent *AEvent)
{
    QMainWindow::showEvent(AEvent);
    if (windowHandle() && !FScreenWatched) {  // a move to a monitor of another density
        FScreenWatched = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { FormAfterMonitorDpiChanged(); });
    }
    if (FLeftColumnStart > 0 && splMain) {
        const QList<int> Sizes = splMain->sizes();
        splMain->setSizes({FLeftColumnStart, std::max(1, Sizes.value(0) + Sizes.value(1) - FLeftColumnStart)});
        FLeftColumnStart = 0;
    }
    if (!AEvent->spontaneous())
        FormShow();
}

void TForm1::FormShow()
{
    setWindowState(windowState() | Qt::WindowMaximized);
    // A /port value that is no port left the usual ports in use: whoever started this copy as a
    // second or test instance must see that, not only a line on the terminal.
    if (PortSwitchRefused() && !FPortSwitchSaid) {
        FPortSwitchSaid = true;
        QTimer::singleShot(0, this, [] {
            if (!AppClosing)
                ShowWarning(TAppLog::OneLogLine(PortSwitchNote()));
        });
    }
    if (!SafeMode())
        return;
    QString Line = "Started with /safe: Classic style, default colours and text size.";
    if (qEnvironmentVariable("__COMPAT_LAYER").contains("DPIUNAWARE", Qt::CaseInsensitive))
        Line += " Scaling by the system (dpi=system).";
    AddLog(Line);
    QMetaObject::invokeMethod(this, &TForm1::AskKeepSafeSettings, Qt::QueuedConnection);
}

void TForm1::AskKeepSafeSettings()
{
    if (AppClosing || !SafeMode())
        return;
    const QString Text = "Kelvor was started with safe display settings: the Classic style, the default colours and "
                         "the default text size.\r\n\r\nKeep these settings for the next start?\r\n\r\nChoose No to "
                         "go back to your own settings at the next start. The system scaling of \"dpi=system\" only "
                         "applies when Kelvor is started with it.";
    if (!AskYesNo(Text, amkQuestion)) {
        AddLog("Safe display settings not kept; the own settings return at the next start.");
        return;
    }
    SetSafeMode(false);
    SaveAppStyle("Windows", false);
    SaveColorScheme(FColorScheme);
    QString Why;
    if (!SaveAppSettings(KelvorKey, FCore.Settings(), &Why))
        AddLog("Settings could not be saved: " + Why);
    AddLog("Safe display settings kept.");
}

void TForm1::resizeEvent(QResizeEvent *AEvent)
{
    QMainWindow::resizeEvent(AEvent);
    if (FUiReady && !AppClosing)
        LayoutStatusPanels();  // the hidden status bar spans the window
}

void TForm1::closeEvent(QCloseEvent *AEvent)
{
    // With viewer windows open the window only hides; the last of them closes the program.
    if (!FClosed && !AppClosing && FAssist->HideForViewers()) {
        AEvent->ignore();
        return;
    }
    // unsaved edits of the Object Library tab or unapplied remote stations may cancel the close
    if (!FClosed && !AppClosing && (!ConfirmLeaveTab(LocalObjLibKey) || !ConfirmLeaveTab(LocalStationsKey))) {
        AEvent->ignore();
        return;
    }
    FormClose();
    AEvent->accept();
    QCoreApplication::quit();  // Qt does not end the program by itself (viewer windows may be open)
}

void TForm1::CloseOnSignal()
{
    if (FClosed)
        return;
    FAssist->CloseViewers();  // their sessions end while the engine still runs
    FormClose();
    QCoreApplication::quit();
}

void TForm1::FormClose()
{
    if (FClosed)
        return;
    FClosed = true;
    AppClosing = true;
    FLinkPart->Close();  // early: no question of the link and no post while the window goes
    FAssist->Close();  // every served session ends; the stop bar goes
    if (FUiTimer)
        FUiTimer->stop();
    if (FSendPollTimer)
        FSendPollTimer->stop();
    if (FGlowTimer)
        FGlowTimer->stop();
    // A threaded file send is cancelled and waited for; its end is not reported any more.
    if (TConversationCore *Conv = FCore.Conversations()) {
        Conv->StopFileSend();
        Conv->SetViews(nullptr);
    }
    CloseNotices();
    NotifyStop();
    delete FLogView;  // its OnGone must not reach a window being taken down
    FLogView = nullptr;
    FTools->CloseNetCheck();  // a running check reads the engine: stopped before it goes
    if (FLocalTabs)
        FLocalTabs->Shutdown();
    FCore.Shutdown();  // logs the closing line first
    WipeAtClose();
}

void TForm1::SetPendingBindTrouble(const QString &AText, bool AIsError, bool AOfferFix)
{
    FPendingBindText = AText;
    FPendingBindIsError = AIsError;
    FPendingBindOfferFix = AOfferFix;
    QMetaObject::invokeMethod(this, &TForm1::WMBindTrouble, Qt::QueuedConnection);
}

void TForm1::WMBindTrouble()
{
    if (!AppClosing)
        OfferPortReservation();
}

void TForm1::OfferPortReservation()
{
    if (FPendingBindText.isEmpty())
        return;
    QString Text = FPendingBindText;
    FPendingBindText.clear();
    // The system raised it, not the operator: it waits until the keyboard is still.
    const TAppMsgKind Kind = FPendingBindIsError ? amkError : amkWarning;
    if (!FPendingBindOfferFix || FPortReserveBusy) {
        ShowWhenStill(this, Text, Kind);
        return;
    }
    Text += "\n\nReserve Kelvor's ports now, so the system no longer hands them out to other programs? The system "
            "asks for administrator permission.";
    AskYesNoWhenStill(this, Text, Kind, [this](bool AYes) {
        if (AYes && !AppClosing && !FPortReserveBusy)
            StartPortReservation();
    });
}

void TForm1::StartPortReservation()
{
    FPortReserveBusy = true;
    AddLog("Port reservation: asking for administrator permission. If no prompt appears, look for a flashing "
           "taskbar button.");
    StartElevatedReservation(this, [this](int ACode, bool ADeclined, const QString &AWhy) {
        if (AppClosing)
            return;
        FPortReserveBusy = false;
        const TReserveOutcome Outcome = PortReserveOutcome(ACode, ADeclined, AWhy);
        AddLog(Outcome.LogLine);
        if (Outcome.Box == rbInfo)
            ShowInfo(Outcome.BoxText);
        else if (Outcome.Box == rbError)
            ShowError(Outcome.BoxText);
    });
}
