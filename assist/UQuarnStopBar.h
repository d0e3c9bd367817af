#pragma once
// The red bar at the top of the watched computer's screen while a session is served: it names
// the station and lets the operator stop sending sound, take control back or end every session.
// A top-most tool window without an owner (no taskbar entry) that never takes the focus. One
// per process, made on first show. Main thread only.

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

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
    QString FText;  // the whole text; the label shows it cut with an ellipsis
    void ElideText();

protected:
    void resizeEvent(QResizeEvent *AEvent) override;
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
