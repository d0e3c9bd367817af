#pragma once
// The log window (TLogViewForm): every line of the log panel in a large read-only memo that
// keeps following new lines while the reader is at the end; and the log panel's own sizing on
// the main window (View > Log shows or hides it and keeps the height the operator chose).
// Main thread only.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QPlainTextEdit;
class QPushButton;

class TLogViewForm : public QDialog
{
public:
    // A window of AOwner (centred on it, freed when closed) showing ALines, the caret after
    // the last one.
    TLogViewForm(QWidget *AOwner, const QStringList &ALines);
    // Raises OnGone first.
    ~TLogViewForm() override;

    // Adds one line; the view follows only when the caret was at the end of the text.
    void AppendLine(const QString &S);

    // Raised while the window is being destroyed, so the owner forgets it.
    std::function<void(QObject *ASender)> OnGone;

    QPlainTextEdit *Memo() const { return memText; }

protected:
    // Esc and the title bar close it like the Close button (and so free it).
    void reject() override;
    void closeEvent(QCloseEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;

private:
    void CloseClick();

    QPlainTextEdit *memText = nullptr;
    QWidget *pnlBar = nullptr;
    QPushButton *btnClose = nullptr;
    bool FShown = false;
};

// Opens the log window of AOwner with ALines, or, when AView already holds one, brings that
// one (restored when minimised) to the front. AView is the owner's field, cleared by the
// window's OnGone through AGone.
TLogViewForm *ShowLogWindow(QWidget *AOwner, TLogViewForm *&AView, const QStringList &ALines,
                            const std::function<void(QObject *)> &AGone);

// The log panel's sizes after View > Log, all in pixels of the window's density.
struct TLogPanelSizes
{
    bool Visible = false;   // the log (and the activity bar) shown
    int BottomHeight = 0;   // the bottom panel: the bar alone, or the bar plus the log height
    int LogHeight = 0;      // the height the log gets when it is shown again
};

// The panel shown (AVisible) or hidden flips: hiding keeps the bottom panel's height above the
// bar as the log height; showing brings back a log height of at least AMinLog, or ADefaultLog
// when the kept one is smaller.
TLogPanelSizes ToggledLogPanel(bool AVisible, int ABottomHeight, int ABarHeight, int ALogHeight, int AMinLog,
                               int ADefaultLog);

// View > Log on the widgets: ABottom holds AActivity and ALog above a bar ABarHeight high.
// Shows or hides AActivity and ALog and sets ABottom's height; ALogHeight keeps the log height
// (at least 80, else 180, scaled to APPI). Returns whether the log is shown now.
bool ToggleLogPanel(QWidget *ABottom, QWidget *AActivity, QWidget *ALog, int ABarHeight, int &ALogHeight,
                    int APPI);
