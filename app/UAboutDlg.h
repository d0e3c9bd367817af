#pragma once
// TAboutForm, the Help menu's "About this application..." window: a painted header with the
// product name and build, and two columns of facts about protection, network and features; the
// engine and identity facts are filled in from the cryptography and identity modules. It takes
// the colours of the program's own dialogs (ApplyDialogLook). Main thread only.

#include "ui/UModernUI.h"

#include <QColor>
#include <QDialog>
#include <QString>

class QLabel;
class QPainter;
class QPushButton;

// The role of a fact label, kept in its "Tag" property: it chooses the label's colour.
enum TAboutLabelTag : int { altValue = 0, altCaption = 1, altHeading = 2 };

class TAboutForm : public QDialog
{
public:
    // Fills the window for the running program's version text (VersionText); shown with exec().
    TAboutForm(QWidget *AOwner, const QString &AVersion);

    QString Version() const { return FVersion; }
    // Paints the header on APainter for a header of AW x AH pixels.
    void HeaderPaint(QPainter &APainter, int AW, int AH) const;

    QWidget *pbHeader = nullptr;
    QLabel *lblValVersion = nullptr;
    QLabel *lblValEngine = nullptr;
    QLabel *lblValKey = nullptr;
    QLabel *lblContact = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    void reject() override;  // Esc and the title bar end the window like "&Close"

private:
    QLabel *AddLabel(const QString &AText, int AX, int AY, int AWidth, int ATag);

    QString FVersion;
};

// The header's colour in row AY of AAH rows: from (31, 56, 100) at the top towards (18, 33, 64).
QColor AboutHeaderRowColor(int AY, int AH);
// The supplier's contact line at the bottom of the window.
QString AboutContactLine();
// The form takes the dialog background; each label among its direct children keeps its own
// colours, with a transparent background and the text colour of its Tag: captions muted,
// headings in the accent colour, anything else in the dialog text colour.
void ApplyDialogLook(QWidget *AForm);
// The colour ApplyDialogLook gives a label of that Tag.
TColor DialogLabelColor(int ATag);
