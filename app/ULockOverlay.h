#pragma once
// The window half of the lock screen (ULockScreen holds the PIN hash, the system password check
// and the waits): TLockOverlay, the full-window panel with its scrolling background text and the
// centred card where the operator unlocks, and TWindowLock, the main window's part: locking by
// key, by idle time and on minimising, disabling the window's controls meanwhile and restoring
// them. The system password is checked on a worker thread, so the window keeps painting while
// PAM decides. Main thread only.

#include "app/ULockScreen.h"
#include "ui/UModernUIControls.h"
#include "app/USettingsDlg.h"
#include "net/UChatTypes.h"
#include "platform/x11idle.h"

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTimer;

// A highlighted word of the background text.
struct TLockGlow
{
    int Row = 0;       // line number in the background text, counted without wrap
    int Start = 0;     // 1-based character position of the word
    int Len = 0;
    double Life = 0;   // 1.0 when born, falls to 0
};

// 24 blocks of made-up station code, 9 to 13 lines each with the empty line after each block.
void FillLockCodeLines(QStringList &ALines);
// The colour AX of the way from AA to AB, AX clamped to 0..1.
TColor MixLockColor(TColor AA, TColor AB, double AX);

// Windows Hello has no counterpart here: never available, never verifies.
bool WindowsHelloAvailable();
bool WindowsHelloVerify(const QString &AMessage);

class TLockOverlay : public QWidget
{
public:
    // Covers AForm's whole client area and follows its size. ATicks: the monotonic clock of the
    // waits after wrong attempts (tests shorten it).
    TLockOverlay(QWidget *AForm, TLockMode AMode, const QString &APinHash, const QString &AStationName,
                 TLockAttempts::TTicks ATicks = nullptr);

    // Focuses the PIN or password box when it can take the focus.
    void FocusInput();
    TNotifyEvent OnUnlocked;

    // The Unlock button and Enter in the box; the Windows Hello button.
    void Unlock();
    void UseHello();
    // One step of the 40 ms animation: scroll, age the glows, maybe light a new word, repaint.
    void AnimTick();

    bool Checking() const { return FChecking; }  // a system password check is running
    int Fails() const { return FAttempts.Fails(); }
    const QStringList &Lines() const { return FLines; }
    const QList<TLockGlow> &Glows() const { return FGlows; }
    double Scroll() const { return FScroll; }
    QWidget *Card() const { return FCard; }
    QLabel *Title() const { return FTitle; }
    QLabel *Station() const { return FStation; }
    QLabel *Prompt() const { return FPrompt; }
    QLabel *Status() const { return FStatus; }
    QLineEdit *Edit() const { return FEdit; }
    QPushButton *UnlockButton() const { return FUnlock; }
    QPushButton *HelloButton() const { return FHello; }

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void CenterCard();
    void StartPasswordCheck();
    void CheckDone(bool AOk);
    int S(int AN) const;  // a length at 96 pixels per inch, at the form's density
    int ScrollPixel() const;  // the text's scroll offset as painted, in whole pixels
    void PrepareStrip();
    int ColumnCount() const;
    QList<QRect> GlowRects(const TLockGlow &AGlow) const;  // where the glow's word is on screen

    QStringList FLines;
    QList<TLockGlow> FGlows;
    QTimer *FAnim = nullptr;
    double FScroll = 0;
    TLockMode FMode;
    QString FPinHash;
    QWidget *FCard = nullptr;
    QLabel *FTitle = nullptr;
    QLabel *FStation = nullptr;
    QLabel *FPrompt = nullptr;
    QLabel *FStatus = nullptr;
    QLineEdit *FEdit = nullptr;
    QPushButton *FUnlock = nullptr;
    QPushButton *FHello = nullptr;
    TLockAttempts FAttempts;
    bool FChecking = false;
    int FPPI = 96;
    QFont FCodeFont;       // the background text's, 10 points at FPPI
    int FLineHeight = 1;   // its line pitch
    QPixmap FStrip;        // every line of the text, one column wide, in the base colour
    TColor FStripBack = 0, FStripBase = 0;
    int FColumnWidth = 0;
};

// The main window's lock: the overlay while locked, the 2-second lock timer and the keys.
// The window's own parts (local tabs, profile card, banners, composer, held-back windows) are
// hooks it assigns; a hook left empty is skipped.
class TWindowLock : public QObject
{
public:
    explicit TWindowLock(QMainWindow *AForm);
    ~TWindowLock() override;

    std::function<TAppSettings()> OnSettings;  // the current settings (lock mode, PIN hash, idle)
    std::function<QString()> OnStationName;    // the engine's own display name
    std::function<bool()> OnClosing;           // the program is closing
    TStatusEvent OnLog;
    std::function<bool()> OnBusyInDialog;       // a window shows a dialog of its own: lock later
    std::function<void()> OnCloseLocalTabs;     // without questions, logging discarded changes
    std::function<void()> OnCloseProfileCard;
    std::function<void()> OnRaiseBanners;       // classification banners above the overlay
    std::function<void()> OnFocusComposer;
    std::function<void()> OnShowHeldBack;       // alarms, tasks, downloads held back while locked
    std::function<void(bool ALocked)> OnLockChanged;  // right after locking and unlocking
    std::function<void()> OnTimerTick;          // runs first on every tick, locked or not
    std::function<bool()> OnEscape;             // Esc: true when the window took it (profile card)
    std::function<void()> OnEmergencyWipe;      // Ctrl+Shift+Del while locked
    // The desktop's idle time in milliseconds; false when it cannot be read. Default: the X
    // display of the windows, with one log line when there is none.
    std::function<bool(quint64 &AMs)> OnIdleMs;
    TLockAttempts::TTicks Ticks;                // the overlay's clock for its waits

    // Arms the lock timer, takes the keys and locks at once when the lock mode is on.
    void Start();
    bool IsLocked() const { return FLockOverlay != nullptr; }
    TLockOverlay *Overlay() const { return FLockOverlay; }
    QTimer *LockTimer() const { return FLockTimer; }
    void FocusInput();

    void LockScreen();
    void LockUnlocked();
    void LockTimerTick();
    // The window's short cuts (Esc, Ctrl+Shift+Del while locked, Ctrl+L); true when taken.
    bool FormShortCut(int AKey, Qt::KeyboardModifiers AModifiers);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    bool DesktopIdleMs(quint64 &AMs);

    QMainWindow *FForm;
    QPointer<TLockOverlay> FLockOverlay;
    QTimer *FLockTimer = nullptr;
    QList<QPointer<QWidget>> FLockDisabled;
    QPointer<QWidget> FLockMenu;  // the menu bar the lock hid
    std::unique_ptr<TDesktopIdle> FIdle;
    bool FIdleNoted = false;  // the "no idle lock" line is written once
};
