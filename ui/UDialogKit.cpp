/*
 * Builds dialog controls at fixed places and then colours a whole form in one pass. The Make
 * functions create child widgets owned by the given parent, and muted labels carry a dynamic
 * property instead of a colour. ApplyDialogPalette reads that property, so it has to run after the
 * controls exist and after a label's mark changes.
 */
#include "ui/UDialogKit.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
constexpr int ButtonHeight = 28;
constexpr int EditHeight = 23;
constexpr char MutedProperty[] = "kelvorMuted";
}  // namespace

QLabel *MakeDialogLabel(QWidget *AOwner, int ALeft, int ATop, int AWidth, int AHeight, const QString &ACaption,
                        bool AMuted)
{
    QLabel *Label = PlainLabel(ACaption, AOwner, QRect(ALeft, ATop, AWidth, AHeight));
    Label->setWordWrap(true);
    Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    MarkDialogLabelMuted(Label, AMuted);
    return Label;
}

QLineEdit *MakeDialogEdit(QWidget *AOwner, int ALeft, int ATop, int AWidth, const QString &AText)
{
    auto *Edit = new QLineEdit(AText, AOwner);
    Edit->setGeometry(ALeft, ATop, AWidth, EditHeight);
    return Edit;
}

void MarkDialogLabelMuted(QLabel *ALabel, bool AMuted)
{
    // Changes no colour by itself; the label keeps its present one until the next
    // ApplyDialogPalette.
    ALabel->setProperty(MutedProperty, AMuted);
}

QPushButton *MakeDialogButton(QDialog *AOwner, int ALeft, int ATop, int AWidth, const QString &ACaption,
                              int AModalResult)
{
    auto *Button = new QPushButton(ACaption, AOwner);
    Button->setGeometry(ALeft, ATop, AWidth, ButtonHeight);
    // The dialog is also the connection's context object, so the captured pointer is not used
    // after the dialog is gone.
    if (AModalResult != mrNone)
        QObject::connect(Button, &QPushButton::clicked, AOwner,
                         [AOwner, AModalResult] { AOwner->done(AModalResult); });
    return Button;
}

void ApplyDialogPalette(QWidget *AForm)
{
    ClearStyleElements(AForm);
    AForm->setAutoFillBackground(true);
    SetPaletteColor(AForm, QPalette::Window, DialogBackColor());
    // The search is recursive, so controls nested in panels are reached too, but controls added
    // later need another call.
    for (QWidget *Child : AForm->findChildren<QWidget *>()) {
        if (auto *Label = qobject_cast<QLabel *>(Child)) {
            Label->setAutoFillBackground(false);
            // A label that was never marked has no such property; the invalid variant reads as
            // false and gives the normal text colour.
            const bool Muted = Label->property(MutedProperty).toBool();
            SetPaletteColor(Label, QPalette::WindowText, Muted ? DialogMutedColor() : DialogTextColor());
        } else if (qobject_cast<QLineEdit *>(Child) || qobject_cast<QComboBox *>(Child) ||
                   qobject_cast<QPlainTextEdit *>(Child) || qobject_cast<QListWidget *>(Child)) {
            ClearStyleElements(Child);
            SetPaletteColor(Child, QPalette::Base, DialogBackColor());
            SetPaletteColor(Child, QPalette::Text, DialogTextColor());
            // Combo boxes may be painted with the button roles instead of Base and Text, so both
            // pairs are set.
            SetPaletteColor(Child, QPalette::Button, DialogBackColor());
            SetPaletteColor(Child, QPalette::ButtonText, DialogTextColor());
            // The box's frame is drawn darker than its window colour: on a dark dialog it would
            // vanish, and empty boxes with it.
            if (DialogIsDark())
                SetPaletteColor(Child, QPalette::Window, DialogMutedColor());
        }
    }
}
