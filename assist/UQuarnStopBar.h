#pragma once
// The red bar at the top of the watched computer's screen while a session is served: it names
// the station and lets the operator stop sending sound, take control back or end every session.
// A top-most tool window without an owner (no taskbar entry) that never takes the focus. One
// per process, made on first show. Main thread only.
//
// While a session is served the bar stays on screen: it has no frame, stays above other windows
// and on every workspace, refuses the window manager's close request (END is the one way to end
// the sessions from here) and comes back when something hides, minimises or unmaps it.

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
    // Widens the bar for FText (about its centre when AKeepCentre), then sets the label.
    void FitText(bool AKeepCentre);
    // The bar's width for a short sentence.
    static constexpr int MinWidth = 470;
    // Shown for a served session: it stays on screen until KeepShown(false).
    void KeepShown(bool AOn);
    bool KeptShown() const { return FKeepShown; }
    // Shows the bar where it stands, above the others and on every workspace, without the focus.
    void ShowInPlace();
    // How often the bar checks that it is still on screen.
    static constexpr int WatchMs = 250;

protected:
    void resizeEvent(QResizeEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;

private:
    void Watch();

    bool FKeepShown = false;
    QPoint FPlace;            // where the bar stands while kept shown
    int FUnexposedTicks = 0;  // watch ticks in a row with the bar not mapped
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
