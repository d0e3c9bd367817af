#pragma once
// TAlarmForm, the pop-up of a received Alarm or FLASH message: on top of every window, in the
// priority's colour, sounding the alert again and again until the operator presses "Seen"; no
// other way closes it (Esc, Alt+F4 and the window menu are refused). With it the small helpers
// of the dialogs built here (labels, buttons, the dialog palette). The form stores and sends
// nothing: the window acknowledges the message once it has closed. Main thread only.

#include "app/UModernUI.h"
#include "chat/UChatExtras.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TPaintBox;

// A label of fixed size at that place, word wrap on, "&" shown as it is; AMuted marks it for
// the muted text colour of ApplyDialogPalette.
QLabel *MakeDialogLabel(QWidget *AOwner, int ALeft, int ATop, int AWidth, int AHeight, const QString &ACaption,
                        bool AMuted);
// A button 28 pixels high at that place; a click ends the owner dialog with AModalResult.
QPushButton *MakeDialogButton(QDialog *AOwner, int ALeft, int ATop, int AWidth, const QString &ACaption,
                              int AModalResult);
// The dialog colours on the form: its background, its labels (muted or not) and its edit boxes,
// combo boxes and memos; buttons, check boxes and paint boxes keep their own look.
void ApplyDialogPalette(QWidget *AForm);

// How often the pop-up sounds again: 1200 ms for FLASH, 2500 ms for the other levels.
int AlarmRepeatMs(TMsgPriority APriority);
// The text colour on a band of AColor: black when (3 red + 6 green + blue) / 10 is above 140,
// else white.
TColor AlarmBandTextColor(TColor AColor);

class TAlarmForm : public QDialog
{
public:
    // Laid out at 96 pixels per inch (460 x 300), scaled to the main window's density and centred
    // on the screen; sounds once at once.
    TAlarmForm(QWidget *AOwner, TMsgPriority APriority, const QString &ATitle, const QString &AText);

    TMsgPriority Priority() const { return FPriority; }
    void BandPaint(QPainter &APainter, int AW, int AH) const;

    TPaintBox *FBand = nullptr;
    QTimer *FTimer = nullptr;  // sounds the alert again
    QLabel *lblTitle = nullptr;
    QPlainTextEdit *memText = nullptr;
    QPushButton *btnSeen = nullptr;

    void done(int AResult) override;  // only "Seen" (mrOk) closes
    void reject() override;           // Esc and the title bar: refused

protected:
    void showEvent(QShowEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;
    void keyPressEvent(QKeyEvent *AEvent) override;

private:
    TMsgPriority FPriority;
};

// Shows a TAlarmForm owned by AOwner modally until "Seen" is pressed.
void ShowAlarm(QWidget *AOwner, TMsgPriority APriority, const QString &ATitle, const QString &AText);
