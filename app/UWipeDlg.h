#pragma once
// The emergency wipe's confirmation: TWipeForm, a white dialog with red warnings that keeps its
// look whatever the colour scheme, where only "Destroy all data" confirms (Enter and Esc both
// cancel), and the main window's part up to closing the window: asked, then armed with the
// received files to destroy while the message database is still open. The destruction itself
// (UEmergencyWipe) runs at the very end of the shutdown. Main thread only.

#include "net/UChatTypes.h"
#include "ui/UModernUI.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class TChatDataStore;

// The buttons' own colours besides white, black and red: the edge, and the face under the mouse
// and while pressed.
constexpr TColor WipeButtonEdge = 0x7A7A7A;
constexpr TColor WipeButtonHover = 0xF0F0F0;
constexpr TColor WipeButtonPressed = 0xDCDCDC;

class TWipeForm : public QDialog
{
public:
    explicit TWipeForm(QWidget *AOwner);

    QLabel *lblWarn = nullptr;
    QLabel *lblWhat = nullptr;
    QLabel *lblNote = nullptr;
    QWidget *pnlButtons = nullptr;
    QPushButton *btnWipe = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void reject() override;  // Esc and the title bar's close button
};

// Shows a TWipeForm modally; true exactly when "Destroy all data" was pressed.
bool ConfirmWipe(QWidget *AOwner);

// The main window's start of the wipe up to closing the window: asks; when confirmed, lists the
// received files inside the download folder into AFiles and returns true, and the caller arms
// the wipe and closes the window. Logs the outcome either way.
bool ConfirmEmergencyWipe(QWidget *AOwner, TChatDataStore *AStore, const QString &ADownloadDir, QStringList &AFiles,
                          const TStatusEvent &ALog);
