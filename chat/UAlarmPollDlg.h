#pragma once
// TAlarmForm, the pop-up of a received Alarm or FLASH message: on top of every window, in the
// priority's colour, sounding the alert again and again until the operator presses "Seen"; no
// other way closes it (Esc, Alt+F4 and the window menu are refused). The form stores and sends
// nothing: the window acknowledges the message once it has closed. TPollForm, the "New poll"
// dialog behind AskPoll, which gives the poll's parts; the window sends it. Main thread only.

#include "ui/UModernUI.h"
#include "chat/UChatExtras.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TPaintBox;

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

// ---- The "New poll" dialog

constexpr int PollMaxAnswers = 6;
constexpr int PollMinAnswers = 2;
constexpr int PollQuestionMaxLength = 200;
constexpr int PollAnswerMaxLength = 80;
// The minutes of the closing-time list's item AIndex (0: no closing time; outside the list: 0).
int PollCloseMinutes(int AIndex);

class TPollForm : public QDialog
{
public:
    // "New poll" in AWhere ("Everyone", "group # name", ...), laid out at 96 pixels per inch
    // (440 x 446), scaled to the main window's density and centred on AOwner.
    TPollForm(QWidget *AOwner, const QString &AWhere);

    // Rows 0 to FCount - 1 shown, the others hidden; Add and Remove enabled while they can act.
    void ShowAnswerRows();
    void AddAnswerClick();
    void RemoveAnswerClick();  // empties the row it takes away
    // Closes with mrOk only with a question and at least two answers; else says what is missing.
    void SendClick();
    void AnonLabelClick();  // the label beside the check box ticks it too

    // The trimmed question and the filled answers of the shown rows in row order (empty rows
    // left out, so the letters close up); the closing time's minutes.
    QString Question() const;
    QStringList Options() const;
    int CloseMinutes() const;

    QLabel *lblWhere = nullptr;
    QLineEdit *FQuestion = nullptr;
    QList<QLineEdit *> FOptions;  // six rows
    QList<QLabel *> FLetters;
    int FCount = PollMinAnswers;
    QPushButton *FBtnAdd = nullptr;
    QPushButton *FBtnRemove = nullptr;
    QCheckBox *FAnon = nullptr;
    QLabel *lblAnon = nullptr;
    QComboBox *FClose = nullptr;
    QPushButton *btnSend = nullptr;
    QPushButton *btnCancel = nullptr;

    void reject() override;  // Esc and the title bar: Cancel

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
};

// Asks the operator for a poll in AWhere: true when "Send" closed a valid dialog, with the
// question, the answers (2 to 6), the anonymous flag and the closing time (UTC) when one was
// chosen; false and everything empty otherwise.
bool AskPoll(QWidget *AOwner, const QString &AWhere, QString &AQuestion, QStringList &AOptions, bool &AAnonymous,
             bool &AHasClose, TDateTime &ACloseUtc);
