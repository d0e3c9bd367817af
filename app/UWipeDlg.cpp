/*
 * Asks whether the station's data may be destroyed and prepares the file list for it, but deletes
 * nothing itself. ConfirmEmergencyWipe opens the modal TWipeForm through ConfirmWipe, which
 * reduces the dialog's result to yes or no. A yes fills AFiles from the store and hands control
 * back to the caller; any other result leaves AFiles as it was. The form is laid out in fixed
 * design pixels and scaled as the last step of its constructor.
 */
#include "app/UWipeDlg.h"

#include "app/UEmergencyWipe.h"
#include "ui/UMsgDlg.h"

#include <QLabel>
#include <QPushButton>

namespace {
// The buttons keep the dialog's white look whatever the scheme: a white face, a black caption,
// a grey edge (red on "Destroy all data") and a black one on the button with the keyboard.
QString WipeButtonSheet()
{
    // The #btnWipe rules outrank the general ones because they name an object; without the last
    // one, the general focus rule would turn that button's red edge black.
    return QString("QPushButton { color: %1; background-color: %2; border: 1px solid %3; border-radius: 3px;"
                   " padding: 4px 10px; }\n"
                   "QPushButton:hover { background-color: %4; }\n"
                   "QPushButton:pressed { background-color: %5; }\n"
                   "QPushButton:focus, QPushButton:default { border: 2px solid %1; }\n"
                   "QPushButton#btnWipe { border-color: %6; }\n"
                   "QPushButton#btnWipe:focus { border: 2px solid %6; }\n")
        .arg(ToQColor(clBlack).name(), ToQColor(clWhite).name(), ToQColor(WipeButtonEdge).name(),
             ToQColor(WipeButtonHover).name(), ToQColor(WipeButtonPressed).name(), ToQColor(clRed).name());
}
}  // namespace

TWipeForm::TWipeForm(QWidget *AOwner) : QDialog(AOwner)
{
    setWindowTitle("Emergency wipe");
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(520, 330);
    setFont(DialogFont(12, false));
    // White and red whatever the colour scheme.
    SetPaletteColor(this, QPalette::Window, clWhite);
    SetPaletteColor(this, QPalette::WindowText, clBlack);
    ClearStyleElements(this);

    auto AddLabel = [this](const QRect &ABox, const QString &AText, TColor AColour) {
        auto *Label = new QLabel(AText, this);
        Label->setGeometry(ABox);
        Label->setWordWrap(true);
        Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        SetPaletteColor(Label, QPalette::WindowText, AColour);
        return Label;
    };
    lblWarn = AddLabel(QRect(20, 18, 480, 50), "ALL DATA ON THIS STATION WILL BE DESTROYED", clRed);
    lblWarn->setFont(DialogFont(19, true));
    ClearStyleElements(lblWarn);
    lblWhat = AddLabel(QRect(20, 78, 480, 150),
                       "First the keys are destroyed - the database key, the identity key and the temporary keys - "
                       "which makes everything encrypted unreadable at once. Then all chats and contacts, groups, "
                       "received and shared files, the log, the list of known stations and all settings are "
                       "deleted.\n\nTHIS CANNOT BE UNDONE. Kelvor closes when it is done; the next start is a "
                       "brand-new station.",
                       clRed);
    lblWhat->setFont(DialogFont(13, true));
    ClearStyleElements(lblWhat);
    lblNote = AddLabel(QRect(20, 236, 480, 34), "Files you sent from elsewhere on this computer are not touched.",
                       clBlack);

    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName("pnlButtons");
    // The strip fills the bottom of the 520 x 330 form: it starts at 330 - 49 = 281, below the
    // note, which ends at 236 + 34 = 270.
    pnlButtons->setGeometry(0, 330 - 49, 520, 49);
    SetPaletteColor(pnlButtons, QPalette::Window, clWhite);
    ClearStyleElements(pnlButtons);
    // A style sheet set on the panel also applies to its children, so both buttons get it; the
    // object name set below is what the #btnWipe rules match.
    pnlButtons->setStyleSheet(WipeButtonSheet());
    btnWipe = new QPushButton("&Destroy all data", pnlButtons);
    btnWipe->setObjectName("btnWipe");
    btnWipe->setGeometry(20, 10, 180, 30);
    connect(btnWipe, &QPushButton::clicked, this, [this] { done(mrYes); });
    btnCancel = new QPushButton("Cancel", pnlButtons);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(400, 10, 100, 30);
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // Enter and Esc both cancel.
    btnWipe->setAutoDefault(false);
    // With auto-default off, Enter on a focused btnWipe is not taken by that button but goes on to
    // the dialog, which presses the default button, Cancel. Space still presses whichever button
    // has the focus.
    btnCancel->setDefault(true);
    btnCancel->setFocus();

    // Comes last, when the form and all its children have their design geometry and fonts.
    ScaleToMainFormPpi(this);
}

// QDialog ends Esc and a window close through reject(); the override gives them the same result as
// the Cancel button.
void TWipeForm::reject()
{
    done(mrCancel);
}

bool ConfirmWipe(QWidget *AOwner)
{
    TWipeForm Form(AOwner);
    return Form.exec() == mrYes;
}

bool ConfirmEmergencyWipe(QWidget *AOwner, TChatDataStore *AStore, const QString &ADownloadDir, QStringList &AFiles,
                          const TStatusEvent &ALog)
{
    auto Log = [&ALog](const QString &AText) {
        if (ALog)
            ALog(AText);
    };
    if (!ConfirmWipe(AOwner)) {
        Log("Emergency wipe: cancelled.");
        return false;
    }
    // Listed only after the yes and before returning, because the list is made from the store,
    // which the caller's closing of the window may no longer leave open.
    AFiles = WipeFileList(AStore, ADownloadDir);
    Log("EMERGENCY WIPE confirmed - Kelvor closes and destroys all data.");
    return true;
}
