#pragma once
// TSettingsForm, the Settings window: every page of the settings, always embedded as the content
// of the main window's Settings tab, with a page menu on the left, a help panel on the right and
// the buttons "&Defaults", "&Apply" and "&Undo changes". It shows a TAppSettings and the values
// kept outside it (GPS choices, map files, classification banner, Alarm permission) and never
// saves the record itself: Apply and Undo raise OnApplyRequest and OnUndoRequest, and the main
// window reads Settings(), saves and applies. The record, its reading, saving and applying, the
// link texts and the Network page's rules live in the non-GUI module USettingsDlg; this is its
// window. The pages are built in files by page group: USettingsForm.cpp (frame, page menu,
// record, Defaults, dirty tracking), USettingsFormGeneral.cpp (General, Discovery, Late messages,
// Shared Files, Timezone), USettingsFormNetwork.cpp (Network, speed test), USettingsFormMaps.cpp
// (GPS, Maps, GDPR), USettingsFormSecurity.cpp (passphrases, Lock screen, Spell check, Remote
// Assistance) and USettingsFormClass.cpp (Classification); USettingsFormPages.h is their kit.
//
// Main thread only, apart from the speed test of the Network page, which measures the link to
// up to three stations on a thread of its own and hands its result back with a queued call.
//
// Pages whose subsystem is not part of this build yet (the GPS receiver), or spell checking
// without its dictionaries, keep their values and store them again on Apply; their live
// controls are disabled with a note.

#include "app/UClassBanner.h"
#include "app/USettingsDlg.h"
#include "net/UChatTypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QThread;
class TChatEngine;
class TGpsService;

class TSettingsForm : public QWidget
{
public:
    // Builds the window and shows ASettings; not yet clean (EmbedIn takes the snapshot).
    TSettingsForm(QWidget *AOwner, const TAppSettings &ASettings);
    // Waits for a running speed test and drops its queued result first.
    ~TSettingsForm() override;

    // Turns the window into the borderless page area inside AHost, filling it; clean afterwards.
    void EmbedIn(QWidget *AHost);
    // Shows ASettings and everything outside the record as stored again; clean afterwards.
    void LoadFrom(const TAppSettings &ASettings);
    // The record the controls describe. A new PIN typed the same twice is hashed here.
    TAppSettings Settings();
    // False when the Lock screen page cannot be applied (it is then shown, with the focus in the
    // new-PIN box); else saves the map choices and gives true.
    bool CheckBeforeApply();
    bool PinUsable() const;
    void SaveGpsChoices();
    void SaveExtraChoices();  // Alarm permission and, unless locked by policy, the banner
    bool IsDirty() const;
    void MarkClean();
    void ShowQuarnPage();
    void FocusMenu();

    TChatEngine *Engine() const { return FEngine; }
    void SetEngine(TChatEngine *AEngine) { FEngine = AEngine; }
    void SetStationCount(int ACount);  // negative counts as 0
    void SetDatabaseState(const QString &AState);
    bool StartOnQuarn() const { return FStartOnQuarn; }
    void SetStartOnQuarn(bool AValue) { FStartOnQuarn = AValue; }
    void SetGps(TGpsService *AGps);
    // ---- GPS page with the GPS service: "Refresh" and the connect button (USettingsFormMaps.cpp)
    static void GpsRefreshClick(TSettingsForm *AForm);
    static void GpsConnectClick(TSettingsForm *AForm);
    // ---- end GPS page with the GPS service

    // Raised by "&Apply" and "&Undo changes"; nothing happens while unassigned.
    std::function<void()> OnApplyRequest;
    std::function<void()> OnUndoRequest;

    // ---- Network page ----
    void SelectLinkKind(int AKind);  // no preset while it checks the button
    int CurrentLinkKind() const;
    void ShowLinkSpeed(int AKBs, bool AInMB);
    int LinkKBsFromBox() const;
    void ApplyLinkPreset(int AKind);
    void OfferShareLimit(int AKind);
    void LinkChange();  // the result line
    void LinkLabelClick(int AKind);  // a caption beside a link-kind button
    void SpeedTestClick();
    void SpeedTestDone(bool AOk, int AKBs, const QString &AName, const QString &AWhy);
    bool SpeedTestRunning() const;

    // ---- Other page routines ----
    void DefaultsClick();
    void ChunkChange();
    void IntervalChange();
    void NetPassChange();
    void LockChange();
    void UpdateSpellState();
    void UpdateBannerPreview();
    void LoadBannerPage();
    void LoadMapChoices();
    void SaveMapChoices();
    void ShowPage(QWidget *APage);
    QString PageHelpText(QWidget *APage) const;
    void UpdateHelpPanel();  // the help panel shows only when the window is wide enough
    // The pages in the dialog colours in force; again after every change of colour scheme.
    void ApplyPagePalette();

    // ---- The controls, as the layout names them (tests drive them) ----
    QTabWidget *pgcSettings = nullptr;
    QWidget *pnlButtons = nullptr;
    QPushButton *btnDefaults = nullptr, *btnOK = nullptr, *btnCancel = nullptr;
    QWidget *tsGeneral = nullptr, *tsNetwork = nullptr, *tsDiscovery = nullptr, *tsLate = nullptr,
            *tsFiles = nullptr, *tsTime = nullptr, *tsGps = nullptr, *tsMaps = nullptr, *tsGdpr = nullptr,
            *tsSecurity = nullptr, *tsClass = nullptr, *tsLock = nullptr, *tsSpelling = nullptr,
            *tsQuarn = nullptr;
    // General
    QSpinBox *edtChunk = nullptr, *edtStream = nullptr, *edtProgress = nullptr, *edtFont = nullptr,
             *edtResend = nullptr, *edtAutoResend = nullptr;
    QLabel *lblChunkNote = nullptr;
    QCheckBox *chkSkip = nullptr, *chkNotify = nullptr;
    QLineEdit *edtDownload = nullptr;
    QPushButton *btnBrowseDownload = nullptr;
    // Network
    QRadioButton *rbFast = nullptr, *rbRadio = nullptr, *rbCell = nullptr, *rbSat = nullptr;
    QLabel *lblFast = nullptr, *lblRadio = nullptr, *lblCell = nullptr, *lblSat = nullptr;
    QSpinBox *edtLinkSpeed = nullptr, *edtUsePct = nullptr;
    QComboBox *cbSpeedUnit = nullptr;
    QLabel *lblLimitResult = nullptr;
    QPushButton *btnSpeedTest = nullptr;
    QLabel *lblSpeedTest = nullptr;
    // Discovery, late messages, shared files
    QSpinBox *edtInterval = nullptr, *edtLate = nullptr, *edtShareMax = nullptr, *edtSeed = nullptr;
    QLabel *lblIntervalCost = nullptr;
    // Timezone
    QCheckBox *chkZoneCheck = nullptr;
    QComboBox *cbZone = nullptr;
    QLabel *lblZoneNow = nullptr;
    // GPS
    QComboBox *cbGpsPort = nullptr, *cbGpsBaud = nullptr;
    QPushButton *btnGpsRefresh = nullptr, *btnGpsConnect = nullptr;
    QCheckBox *chkGpsAuto = nullptr;
    QLabel *lblGpsStatus = nullptr;
    // Maps
    QLineEdit *edtMapFile = nullptr, *edtOverlayFile = nullptr;
    // GDPR
    QSpinBox *edtRetMsg = nullptr, *edtRetFiles = nullptr, *edtRetLog = nullptr, *edtRetTasks = nullptr;
    QCheckBox *chkKeepPinned = nullptr;
    QLabel *lblDbState = nullptr;
    // Network passphrase
    std::array<QLineEdit *, NetSlotCount> FNetPassEdits{};
    std::array<QLineEdit *, NetSlotCount> FNetNameEdits{};
    QCheckBox *chkNetPassShow = nullptr;
    QLabel *lblNetPassState = nullptr;
    // Classification
    QWidget *pnlClass = nullptr;
    QCheckBox *chkBanner = nullptr, *chkAlarmSend = nullptr;
    QLineEdit *edtBanner = nullptr;
    QComboBox *cbBannerBack = nullptr, *cbBannerFore = nullptr, *cbBannerPos = nullptr;
    QLabel *lblBannerLock = nullptr, *pnlBannerPreview = nullptr;
    bool FBannerLocked = false;
    // Lock screen
    QComboBox *cbLockMode = nullptr;
    QSpinBox *edtLockIdle = nullptr;
    QCheckBox *chkLockMin = nullptr;
    QLineEdit *edtLockPin = nullptr, *edtLockPin2 = nullptr;
    QLabel *lblLockState = nullptr;
    // Spell check
    QCheckBox *chkSpell = nullptr;
    QLabel *lblSpellState = nullptr;
    // Remote assistance
    QGroupBox *rgQuarnView = nullptr, *rgQuarnControl = nullptr;
    QButtonGroup *FQuarnViewButtons = nullptr, *FQuarnControlButtons = nullptr;
    // Embedded frame
    QListWidget *lbPages = nullptr;
    QWidget *pnlPageHelp = nullptr;
    QLabel *lblPageHelpTitle = nullptr, *lblPageHelp = nullptr;
    QScrollArea *sbPages = nullptr;

    // Colour boxes: the standard colours, a few extended ones and a custom colour.
    static void FillColorBox(QComboBox *ABox);
    static void SelectColor(QComboBox *ABox, TColor AColor);
    static TColor SelectedColor(const QComboBox *ABox);

protected:
    void resizeEvent(QResizeEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;  // the link-kind captions

private:
    void BuildPages();
    void BuildGeneralPage();
    void BuildNetworkPage();
    void BuildSmallPages();
    void BuildGpsAndMapPages();
    void BuildSecurityPages();
    void BuildClassPage();
    void BuildPageMenu();
    void ShowSettings(const TAppSettings &ASettings);
    void RefreshTexts();  // chunk note, limit text, announcement cost, zone state
    void UpdateZoneState();
    void SelectZoneInBox(const QString &AKey);
    void UpdateGpsControls();
    void LoadGpsChoices();
    void FillGpsPortList(const QString &APreferred);
    // The value of every control the operator sets, by control: a page that reflows moves its
    // controls to other holders, which changes their order among the children, not their values.
    QHash<const QObject *, QString> TakeSnapshot() const;
    void SetSpeedTestBusy(bool ABusy);

    TGpsService *FGps = nullptr;
    // The port in the box is one the operator picked or typed, or one stored before: only such
    // a port is stored by Apply (the first port of the list, selected for show, is not).
    bool FGpsPortChosen = false;
    bool FGpsPortFilling = false;
    bool FStartOnQuarn = false;
    QString FLockPinHash;
    bool FSpellWanted = true;
    int FStationCount = 0;
    TChatEngine *FEngine = nullptr;
    QThread *FTestThread = nullptr;
    bool FUnitIsMB = false;
    bool FNoPreset = false;
    TZoneList FZones;
    QHash<const QObject *, QString> FCleanSnap;
    int FPageMinW = 700;
    int FPageMinH = 474;
    bool FEmbedded = false;
    // Carried over from the shown record: marks the Settings window cannot show.
    std::array<bool, NetSlotCount> FNetPassUnreadable{};
    bool FLockPinUnreadable = false;
    // A stored lock mode the box does not list (Windows Hello, which unlocks with the login
    // password here): kept on Apply while the box still shows the login password.
    bool FLockModeHello = false;
};
