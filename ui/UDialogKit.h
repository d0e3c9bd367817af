#pragma once
// The small parts the owner-drawn dialogs are built from: labels and buttons at fixed places and
// the dialog palette over a whole form. Main thread only.

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

// A label of fixed size at that place, word wrap on, "&" shown as it is; AMuted marks it for
// the muted text colour of ApplyDialogPalette.
QLabel *MakeDialogLabel(QWidget *AOwner, int ALeft, int ATop, int AWidth, int AHeight, const QString &ACaption,
                        bool AMuted);
// A button 28 pixels high at that place; a click ends the owner dialog with AModalResult
// (mrNone: the click is left to the caller).
QPushButton *MakeDialogButton(QDialog *AOwner, int ALeft, int ATop, int AWidth, const QString &ACaption,
                              int AModalResult);
// An edit box 23 pixels high at that place, holding AText.
QLineEdit *MakeDialogEdit(QWidget *AOwner, int ALeft, int ATop, int AWidth, const QString &AText);
// Marks ALabel for the muted text colour of ApplyDialogPalette (or unmarks it).
void MarkDialogLabelMuted(QLabel *ALabel, bool AMuted);
// The dialog colours on the form: its background, its labels (muted or not) and its edit boxes,
// combo boxes, memos, list boxes and check lists; buttons, check boxes and paint boxes keep their own look.
void ApplyDialogPalette(QWidget *AForm);
