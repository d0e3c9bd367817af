#pragma once
// The red bar at the top of the watched computer's screen while a session is served: it names
// the station and lets the operator stop sending sound, take control back or end every session.
// A top-most tool window without an owner (no taskbar entry) that never takes the focus. One
// per process, made on first show. Main thread only.
//
// While a session is served the bar stays on screen, at the top centre and in front: it is a
// window the window manager does not manage (override-redirect), so no window manager can frame,
// move, minimise, close or stack it under its fullscreen windows, and a watch puts it back within
// a fraction of a second when anything else moves, resizes, covers, hides or unmaps it. It never
// takes the keyboard focus. END is the one way to end the sessions from here.

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

class TQuarnStopBarForm : public QWidget
{
public:
    TQuarnStopBarForm();

    QLabel *lblText = nullptr;
    QCheckBox *chkAudio = nullptr;
    QPushButton *btnViewOnly = nullptr;
    QPushButton *btnStop = nullptr;
    std::function<void()> FOnStop;
    std::function<void()> FOnViewOnly;
    std::function<void(bool)> FOnAudio;
    QString FText;  // the whole text; the label shows it cut with an ellipsis only when it cannot fit
    void ElideText();
    // Widens the bar for FText (about its centre), then sets the label.
    void FitText();
    // The bar's width for a short sentence.
    static constexpr int MinWidth = 470;
    // Its height, also the least.
    static constexpr int BarHeight = 30;
    // Shown for a served session: it stays on screen until KeepShown(false).
    void KeepShown(bool AOn);
    bool KeptShown() const { return FKeepShown; }
    // Its place: centred at the top edge of the primary monitor's work area, as wide as its text
    // wants.
    QRect Home() const;
    // Shows the bar in its place, in front of the others, without the focus.
    void ShowInPlace();
    // How often the bar checks that it is still on screen.
    static constexpr int WatchMs = 250;

protected:
    void moveEvent(QMoveEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;

private:
    void Watch();
    // Back in its place and in front when it is not.
    void KeepInFront();
    // A check soon after something moved or resized it.
    void CheckSoon();

    bool FKeepShown = false;
    int FWide = MinWidth;     // the width its text wants
    int FUnexposedTicks = 0;  // watch ticks in a row with the bar not mapped
    bool FCheckQueued = false;
    QTimer *FWatch = nullptr;
};

// Shows the bar for the served session, or updates it when it is shown already (text and
// buttons only: it keeps its place and its Audio box). A new session checks Audio (and calls
// AOnAudio with true) and enables "View only".
void ShowQuarnStopBar(const QString &AName, bool AControl, std::function<void(bool)> AOnAudio,
                      std::function<void()> AOnViewOnly, std::function<void()> AOnStop);
// Hides the bar when it exists; it keeps its procedures until the next show.
void HideQuarnStopBar();
// The bar, null until it was first shown (tests).
TQuarnStopBarForm *QuarnStopBar();
// Frees the bar; at the end of the program.
void FreeQuarnStopBar();
