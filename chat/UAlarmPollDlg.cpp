/*
 * Runs two modal dialogs: an alarm that repeats a sound until the user confirms it, and a form
 * that collects a new poll. ShowAlarm and AskPoll each build their form on the stack and block in
 * exec. The alarm ends only through done with mrOk, which stops the sound timer before the window
 * may close. The poll form creates every answer row at the start and shows the first FCount; Send
 * checks the input, and AskPoll reads the fields only after mrOk. Both forms are laid out in
 * unscaled pixels and scaled once all their controls exist.
 */
#include "chat/UAlarmPollDlg.h"

#include "ui/UDialogKit.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/alertsound.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {
constexpr int AlarmClientWidth = 460;
constexpr int AlarmClientHeight = 300;
constexpr int AlarmBandHeight = 44;

constexpr int PollClientWidth = 440;
constexpr int PollClientHeight = 446;
constexpr int PollRowStep = 30;
// One entry of the "Closes" list; 0 minutes stands for a poll without a closing time.
struct TCloseChoice {
    const char *Text;
    int Minutes;
};
// The combo box is filled in this order and its index is looked up here again, so the first entry
// is also the preselected one.
constexpr TCloseChoice CloseChoices[] = {{"No closing time", 0}, {"In 15 minutes", 15}, {"In 30 minutes", 30},
                                         {"In 1 hour", 60},       {"In 2 hours", 120},   {"In 4 hours", 240},
                                         {"In 8 hours", 480},     {"In 24 hours", 1440}};
constexpr int CloseChoiceCount = int(sizeof(CloseChoices) / sizeof(CloseChoices[0]));
}  // namespace

// Milliseconds between two sounds: flash repeats about twice as often as every other priority.
int AlarmRepeatMs(TMsgPriority APriority)
{
    return APriority == mpFlash ? 1200 : 2500;
}

// Picks black or white text by the weighted brightness of the band, with red in the lowest byte of
// the colour. Pure yellow gives (765 + 1530) / 10 = 229, so black; pure red gives 76, so white.
// Exactly 140 still gets white.
TColor AlarmBandTextColor(TColor AColor)
{
    const TColor Rgb = ColorToRGB(AColor);
    const int Red = Rgb & 0xFF, Green = (Rgb >> 8) & 0xFF, Blue = (Rgb >> 16) & 0xFF;
    return (3 * Red + 6 * Green + Blue) / 10 > 140 ? clBlack : clWhite;
}

TAlarmForm::TAlarmForm(QWidget *AOwner, TMsgPriority APriority, const QString &ATitle, const QString &AText)
    : QDialog(AOwner), FPriority(APriority)
{
    SetDialogFont(this);
    setWindowTitle("Kelvor - " + PriorityName(APriority));
    // A title without a close box, above every other window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setAccessibleName("Alarm message");

    FBand = new TPaintBox(this, [this](QPainter &APainter, int AW, int AH) { BandPaint(APainter, AW, AH); });
    FBand->setGeometry(0, 0, AlarmClientWidth, AlarmBandHeight);
    lblTitle = MakeDialogLabel(this, 16, 54, 428, 19, ATitle, true);
    memText = new QPlainTextEdit(this);
    memText->setGeometry(16, 78, 428, 166);
    memText->setReadOnly(true);
    memText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Set as plain text, so markup in a message is shown as typed and not interpreted.
    memText->setPlainText(AText);
    memText->setAccessibleName("Message");
    // Carries mrOk, the one result that done accepts.
    btnSeen = MakeDialogButton(this, 338, 258, 106, "Seen", mrOk);
    btnSeen->setDefault(true);
    btnSeen->setAutoDefault(true);
    setFixedSize(AlarmClientWidth, AlarmClientHeight);
    ApplyDialogPalette(this);

    FTimer = new QTimer(this);
    FTimer->setInterval(AlarmRepeatMs(APriority));
    connect(FTimer, &QTimer::timeout, this, [] { PlayAlertSound(); });
    FTimer->start();
    // The timer first fires after a full interval, so the first sound is played here.
    PlayAlertSound();

    ScaleToMainFormPpi(this);
    // Has to follow the scaling, because rect() must already have the final size for the window to
    // land in the centre.
    if (const QScreen *Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());
}

void TAlarmForm::BandPaint(QPainter &APainter, int AW, int AH) const
{
    const TColor Band = MsgPriorityColor(FPriority);
    APainter.fillRect(0, 0, AW, AH, ToQColor(Band));
    QFont Font = font();
    Font.setPointSize(14);
    Font.setBold(true);
    APainter.setFont(Font);
    APainter.setPen(ToQColor(AlarmBandTextColor(Band)));
    const QFontMetrics Metrics(Font);
    const int Left = UiScale(16, FormCurrentPPI(this));
    // drawText takes the baseline, so the ascent is added to the top of the centred line. With a
    // band of 44 and a font height of 24, Top is 10.
    const int Top = (AH - Metrics.height()) / 2;
    APainter.drawText(Left, Top + Metrics.ascent(), "!  " + PriorityName(FPriority));
}

// Every other result is dropped and the dialog stays open. The timer stops before the base call
// because closeEvent lets a close through only once the timer is idle.
void TAlarmForm::done(int AResult)
{
    if (AResult != mrOk)
        return;
    FTimer->stop();
    QDialog::done(AResult);
}

void TAlarmForm::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    QApplication::alert(this);  // the taskbar asks for attention
    // Space or Enter then confirms without the mouse.
    btnSeen->setFocus();
}

void TAlarmForm::closeEvent(QCloseEvent *AEvent)
{
    // Both conditions hold once done has run with mrOk; until then a close request is ignored.
    if (result() == mrOk && !FTimer->isActive())
        QDialog::closeEvent(AEvent);
    else
        AEvent->ignore();  // Alt+F4, the window menu: only "Seen" closes
}

// The base class would turn Escape into reject, so the key is swallowed here. Other keys still
// reach it, among them Enter for the default button.
void TAlarmForm::keyPressEvent(QKeyEvent *AEvent)
{
    if (AEvent->key() == Qt::Key_Escape || (AEvent->key() == Qt::Key_F4 && (AEvent->modifiers() & Qt::AltModifier))) {
        AEvent->accept();
        return;
    }
    QDialog::keyPressEvent(AEvent);
}

// Left empty so that a rejection from QDialog itself does nothing; done would refuse its result as
// well.
void TAlarmForm::reject()
{
}

void ShowAlarm(QWidget *AOwner, TMsgPriority APriority, const QString &ATitle, const QString &AText)
{
    TAlarmForm Form(AOwner, APriority, ATitle, AText);
    Form.exec();
}

// ---- The "New poll" dialog

int PollCloseMinutes(int AIndex)
{
    // An index outside the list, such as -1 for no selection, counts as no closing time. Index 3
    // gives 60.
    return AIndex >= 0 && AIndex < CloseChoiceCount ? CloseChoices[AIndex].Minutes : 0;
}

TPollForm::TPollForm(QWidget *AOwner, const QString &AWhere) : QDialog(AOwner)
{
    SetDialogFont(this);
    setWindowTitle("New poll");
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    setAccessibleName("New poll");

    lblWhere = MakeDialogLabel(this, 16, 12, 408, 19, "Poll in " + AWhere, true);
    MakeDialogLabel(this, 16, 36, 408, 19, "Question:", false);
    FQuestion = new QLineEdit(this);
    FQuestion->setGeometry(16, 56, 408, 23);
    FQuestion->setMaxLength(PollQuestionMaxLength);
    FQuestion->setAccessibleName("Question");
    MakeDialogLabel(this, 16, 90, 408, 19, QString("Answers (2 to %1):").arg(PollMaxAnswers), false);
    // Rows are 30 apart from 110 and the buttons sit at 294. The sixth row ends at 283; a seventh
    // would start at 290 and run into them, so a higher PollMaxAnswers needs a new layout.
    for (int I = 0; I < PollMaxAnswers; ++I) {
        const QString Letter = QString(QChar(u'A' + I));
        FLetters << MakeDialogLabel(this, 16, 114 + PollRowStep * I, 22, 19, Letter + ")", false);
        auto *Edit = new QLineEdit(this);
        Edit->setGeometry(40, 110 + PollRowStep * I, 384, 23);
        Edit->setMaxLength(PollAnswerMaxLength);
        Edit->setAccessibleName("Answer " + Letter);
        FOptions << Edit;
    }
    FBtnAdd = MakeDialogButton(this, 16, 294, 110, "Add answer", mrNone);
    connect(FBtnAdd, &QPushButton::clicked, this, [this] { AddAnswerClick(); });
    FBtnRemove = MakeDialogButton(this, 132, 294, 110, "Remove answer", mrNone);
    connect(FBtnRemove, &QPushButton::clicked, this, [this] { RemoveAnswerClick(); });

    FAnon = new QCheckBox(this);
    FAnon->setGeometry(16, 336, 17, 17);
    FAnon->setAccessibleName("Anonymous");
    lblAnon = MakeDialogLabel(this, 38, 336, 386, 19, "Anonymous (the results show counts, not names)", false);
    // The check box has no text of its own; the filter makes a click on this label toggle it.
    lblAnon->installEventFilter(this);
    MakeDialogLabel(this, 16, 368, 90, 19, "Closes:", false);
    FClose = new QComboBox(this);  // a list to choose from, no typing
    FClose->setGeometry(110, 364, 180, 23);
    FClose->setAccessibleName("Closes");
    for (const TCloseChoice &Choice : CloseChoices)
        FClose->addItem(Choice.Text);
    FClose->setCurrentIndex(0);

    // mrNone leaves the decision to SendClick, which may keep the dialog open.
    btnSend = MakeDialogButton(this, 248, 404, 86, "Send", mrNone);
    btnSend->setDefault(true);
    connect(btnSend, &QPushButton::clicked, this, [this] { SendClick(); });
    btnCancel = MakeDialogButton(this, 338, 404, 86, "Cancel", mrCancel);
    setFixedSize(PollClientWidth, PollClientHeight);

    FCount = PollMinAnswers;
    ShowAnswerRows();
    ApplyDialogPalette(this);
    ScaleToMainFormPpi(this);
    CenterOnOwnerWindow(this, AOwner);
    FQuestion->setFocus();
}

// Brings rows and buttons in line with FCount, so it must run after every change of it. FCount
// stays between PollMinAnswers and PollMaxAnswers.
void TPollForm::ShowAnswerRows()
{
    for (int I = 0; I < PollMaxAnswers; ++I) {
        FLetters.at(I)->setVisible(I < FCount);
        FOptions.at(I)->setVisible(I < FCount);
    }
    FBtnAdd->setEnabled(FCount < PollMaxAnswers);
    FBtnRemove->setEnabled(FCount > PollMinAnswers);
}

void TPollForm::AddAnswerClick()
{
    if (FCount >= PollMaxAnswers)
        return;
    ++FCount;
    ShowAnswerRows();
    QLineEdit *Edit = FOptions.at(FCount - 1);
    // A control that isn't on screen or is disabled can't usefully take the focus.
    if (Edit->isVisible() && Edit->isEnabled())
        Edit->setFocus();
}

void TPollForm::RemoveAnswerClick()
{
    if (FCount <= PollMinAnswers)
        return;
    FOptions.at(FCount - 1)->clear();  // added again later, the row comes back empty
    --FCount;
    ShowAnswerRows();
}

QString TPollForm::Question() const
{
    return FQuestion->text().trimmed();
}

// Blank rows are skipped and the later answers move up: "Yes", "", "No" gives two options.
// Duplicates are kept.
QStringList TPollForm::Options() const
{
    QStringList Filled;
    for (int I = 0; I < FCount && I < FOptions.size(); ++I) {
        const QString Text = FOptions.at(I)->text().trimmed();
        if (!Text.isEmpty())
            Filled << Text;
    }
    return Filled;
}

int TPollForm::CloseMinutes() const
{
    return PollCloseMinutes(FClose->currentIndex());
}

// Tests the same trimmed values that AskPoll reads afterwards, so a question of spaces counts as
// missing and blank rows don't count as answers.
void TPollForm::SendClick()
{
    if (Question().isEmpty()) {
        ShowInfo("Type the question first.");
        return;
    }
    if (Options().size() < PollMinAnswers) {
        ShowInfo("Type at least two answers.");
        return;
    }
    done(mrOk);
}

void TPollForm::AnonLabelClick()
{
    if (FAnon->isEnabled())
        FAnon->toggle();
}

void TPollForm::reject()
{
    // Escape and the close box arrive here and give the same result as the Cancel button.
    done(mrCancel);
}

bool TPollForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // The type is tested before the cast, since only a mouse event may be read as a QMouseEvent.
    if (AWatched == lblAnon && AEvent->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(AEvent)->button() == Qt::LeftButton) {
        AnonLabelClick();
        return true;
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

// Returns false on cancel, with all outputs already reset. ACloseUtc has a meaning only when
// AHasClose is true.
bool AskPoll(QWidget *AOwner, const QString &AWhere, QString &AQuestion, QStringList &AOptions, bool &AAnonymous,
             bool &AHasClose, TDateTime &ACloseUtc)
{
    AQuestion.clear();
    AOptions.clear();
    AAnonymous = false;
    AHasClose = false;
    ACloseUtc = 0;
    TPollForm Form(AOwner, AWhere);
    if (Form.exec() != mrOk)
        return false;
    AQuestion = Form.Question();
    AOptions = Form.Options();
    AAnonymous = Form.FAnon->isChecked();
    const int Minutes = Form.CloseMinutes();
    if (Minutes > 0) {
        AHasClose = true;
        // TDateTime counts in days, so 30 minutes add 30 / 1440.0, about 0.0208; integer division
        // would add 0. The time runs from sending, not from opening the dialog.
        ACloseUtc = UtcNowTime() + Minutes / 1440.0;
    }
    return true;
}
