#pragma once
// One look for every message and question of the program: TAppMsgForm, a small dialog painted
// in the current colour scheme, the four routines that show it, the dialog palette that every
// dialog built in code reads, and the small helpers of such dialogs (dialog font, scaling to the
// main window's pixel density, Esc closing a form). Main thread only: code on other threads
// queues its message to the main thread first.

#include "ui/UModernUI.h"
#include "ui/UUnaskedAsk.h"

#include <QDialog>
#include <QLabel>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

enum TAppMsgKind : int { amkInfo, amkSuccess, amkWarning, amkError, amkQuestion };

// The modal results of the program's dialogs; closing a box with its title-bar button gives
// mrCancel. A box taken off the screen by the program (TAppMsgForm::Withdraw) ends with mrNone.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// An area its owner paints: OnPaint gets the painter and the area's width and height.
class TPaintBox : public QWidget
{
public:
    using TPaintEvent = std::function<void(QPainter &APainter, int AW, int AH)>;
    TPaintBox(QWidget *AParent, TPaintEvent AOnPaint);

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    TPaintEvent FOnPaint;
};

// How a Yes/No box takes its answer. No is always the default button (Return) and the one
// focused, so a key pressed out of habit never says yes to something that changes other
// stations or destroys data.
enum TAskFlag : int {
    afNone = 0,
    // The question came up by itself (a program, a station or a timer asks), not in answer to
    // the operator: its buttons take no key and no click until the keyboard has been still for
    // KeyboardStillMs (TStillKeysGuard), so keys meant for the control the operator was typing
    // in do not answer it. Such a question comes up through AskWhenStill (AskYesNoWhenStill).
    afUnasked = 1,
};

class TAppMsgForm : public QDialog
{
public:
    // AOwner may be null (no main window yet). The box is laid out at 96 pixels per inch and
    // scaled to the main window's density as the last step. AFlags: TAskFlag values.
    TAppMsgForm(QWidget *AOwner, const QString &AText, TAppMsgKind AKind, bool AYesNo, int AFlags = afNone);

    // The buttons take keys and clicks (false while an unasked question settles).
    bool Answerable() const;
    // Takes the box off the screen without an answer: a modal box ends with mrNone.
    void Withdraw();

    TAppMsgKind Kind() const { return FKind; }
    QString Text() const { return FText; }
    int TextHeight() const { return FTextHeight; }
    QWidget *Body() const;

    // Draws the body (gradient, icon, title, message) on APainter for a body of AW x AH pixels.
    void PaintBody(QPainter &APainter, int AW, int AH) const;

protected:
    void keyPressEvent(QKeyEvent *AEvent) override;
    void reject() override;  // the title bar's close button

private:
    TAppMsgKind FKind;
    QString FText;
    TPaintBox *FBody = nullptr;  // the painted area
    int FTextHeight = 0;  // the text wrapped to 380 pixels at 96 pixels per inch
    QPushButton *FCancelButton = nullptr;  // what Esc presses
    QPushButton *FDefaultButton = nullptr;  // what Return presses: No or OK
    TStillKeysGuard *FGuard = nullptr;  // an unasked question's
};

// The kind's title (the box's caption) and the glyph in its icon.
QString AppMsgTitle(TAppMsgKind AKind);
QString AppMsgGlyph(TAppMsgKind AKind);
// The kind's own colour, or the dialog text colour while the palette is dark.
TColor AppMsgKindColor(TAppMsgKind AKind);

// The application's main window (a top-level QMainWindow), null before it exists.
QWidget *AppMainForm();

// Shows a TAppMsgForm owned by the main window modally and returns its modal result.
int ShowAppMsg(const QString &AText, TAppMsgKind AKind, bool AYesNo, int AFlags = afNone);
void ShowInfo(const QString &AText);
void ShowWarning(const QString &AText);
void ShowError(const QString &AText);
// Yes and No (the default, also Esc); true only for Yes. amkQuestion for ordinary questions,
// amkWarning for questions with consequences, amkError after a failure. AFlags: TAskFlag values.
bool AskYesNo(const QString &AText, TAppMsgKind AKind = amkQuestion, int AFlags = afNone);
// A Yes/No question the operator did not ask for: it comes up when its turn comes (AskWhenStill)
// as an afUnasked box, and AOnAnswer gets true for Yes. AOnAnswer never runs when the question is
// dropped or AContext goes first. Returns the number for DropUnasked (0: asked at once).
int AskYesNoWhenStill(QObject *AContext, const QString &AText, TAppMsgKind AKind,
                      std::function<void(bool AYes)> AOnAnswer);
// A message the operator did not ask for (a warning or an error from an event), the same way.
void ShowWhenStill(QObject *AContext, const QString &AText, TAppMsgKind AKind);

// The dialog palette: background, text, muted text and the dark flag of the colour scheme in
// use. Until a scheme is applied: the system window colours, not dark.
void SetDialogPalette(TColor ABack, TColor AText, TColor AMuted, bool ADark);
TColor DialogBackColor();
TColor DialogTextColor();
TColor DialogMutedColor();
bool DialogIsDark();
// The text colour while the palette is dark, else a dark blue.
TColor DialogAccentColor();

// AColor resolved to red, green and blue with AAmount added to each, clamped to 0..255.
inline TColor ShadeColor(TColor AColor, int AAmount) { return OffsetColor(AColor, AAmount); }

// Sets one colour role of the control's palette.
void SetPaletteColor(QWidget *AControl, QPalette::ColorRole ARole, TColor AColor);

// The control paints its own background and keeps the colours and font the program gives it
// when the application's style or palette changes later. Null is allowed.
void ClearStyleElements(QWidget *AControl);
// The dialog font: "Segoe UI" (else the desktop's UI font), 12 pixels high. Null is allowed.
void SetDialogFont(QWidget *AForm);
QString DialogFontName();
// The dialog font APixelHeight pixels high (at least 1), bold when ABold.
QFont DialogFont(int APixelHeight, bool ABold);

// The pixel density a form is laid out for: what ScaleFormForPPI last gave it, else its
// screen's logical density (96 where Qt scales whole windows itself).
int FormCurrentPPI(const QWidget *AForm);
// Scales the form's size, its children's positions and sizes and their own fonts from the
// form's current density to APPI. Null is allowed.
void ScaleFormForPPI(QWidget *AForm, int APPI);
// ScaleFormForPPI to the main window's density, or the primary screen's while there is none.
void ScaleToMainFormPpi(QWidget *AForm);

// A one-line label of plain text, cut with an end ellipsis where it does not fit; with word wrap
// set it wraps as any label does.
class TEllipsisLabel : public QLabel
{
public:
    explicit TEllipsisLabel(QWidget *AParent) : QLabel(AParent) {}

protected:
    void paintEvent(QPaintEvent *AEvent) override;
};

// A label of plain text (an "&" shows as it is) placed at ABox.
QLabel *PlainLabel(const QString &AText, QWidget *AParent, const QRect &ABox);
// Centres the form on its owner's window, or on the main window when it has no owner.
void CenterOnOwnerWindow(QWidget *AForm, QWidget *AOwner);

// Makes Esc (without modifiers) close the form, unless the form's own key handling took the
// key already: a modal dialog ends with mrCancel, any other form is closed. The closer is a
// child of the form, so it goes with it. Null is allowed.
void AttachEscapeCloser(QWidget *AForm);

class TEscapeCloser : public QObject
{
public:
    explicit TEscapeCloser(QWidget *AForm);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    // Esc that reached the form (its children did not take it): the form's own handling first.
    bool FormKeyDown(QKeyEvent *AEvent);

    QWidget *FForm;
    bool FInPrevious = false;  // the key is with the form's own handling
};
