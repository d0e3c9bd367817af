#include "chat/UAlarmPollDlg.h"

#include "app/UModernUIDraw.h"
#include "app/UMsgDlg.h"
#include "platform/alertsound.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {
constexpr int ClientWidth = 460;
constexpr int ClientHeight = 300;
constexpr int BandHeight = 44;
constexpr int ButtonHeight = 28;
constexpr char MutedProperty[] = "kelvorMuted";
}  // namespace

QLabel *MakeDialogLabel(QWidget *AOwner, int ALeft, int ATop, int AWidth, int AHeight, const QString &ACaption,
                        bool AMuted)
{
    QLabel *Label = PlainLabel(ACaption, AOwner, QRect(ALeft, ATop, AWidth, AHeight));
    Label->setWordWrap(true);
    Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label->setProperty(MutedProperty, AMuted);
    return Label;
}

QPushButton *MakeDialogButton(QDialog *AOwner, int ALeft, int ATop, int AWidth, const QString &ACaption,
                              int AModalResult)
{
    auto *Button = new QPushButton(ACaption, AOwner);
    Button->setGeometry(ALeft, ATop, AWidth, ButtonHeight);
    QObject::connect(Button, &QPushButton::clicked, AOwner, [AOwner, AModalResult] { AOwner->done(AModalResult); });
    return Button;
}

void ApplyDialogPalette(QWidget *AForm)
{
    ClearStyleElements(AForm);
    AForm->setAutoFillBackground(true);
    SetPaletteColor(AForm, QPalette::Window, DialogBackColor());
    for (QWidget *Child : AForm->findChildren<QWidget *>()) {
        if (auto *Label = qobject_cast<QLabel *>(Child)) {
            Label->setAutoFillBackground(false);
            const bool Muted = Label->property(MutedProperty).toBool();
            SetPaletteColor(Label, QPalette::WindowText, Muted ? DialogMutedColor() : DialogTextColor());
        } else if (qobject_cast<QLineEdit *>(Child) || qobject_cast<QComboBox *>(Child) ||
                   qobject_cast<QPlainTextEdit *>(Child)) {
            ClearStyleElements(Child);
            SetPaletteColor(Child, QPalette::Base, DialogBackColor());
            SetPaletteColor(Child, QPalette::Text, DialogTextColor());
            SetPaletteColor(Child, QPalette::Button, DialogBackColor());
            SetPaletteColor(Child, QPalette::ButtonText, DialogTextColor());
        }
    }
}

int AlarmRepeatMs(TMsgPriority APriority)
{
    return APriority == mpFlash ? 1200 : 2500;
}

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
    FBand->setGeometry(0, 0, ClientWidth, BandHeight);
    lblTitle = MakeDialogLabel(this, 16, 54, 428, 19, ATitle, true);
    memText = new QPlainTextEdit(this);
    memText->setGeometry(16, 78, 428, 166);
    memText->setReadOnly(true);
    memText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memText->setPlainText(AText);
    memText->setAccessibleName("Message");
    btnSeen = MakeDialogButton(this, 338, 258, 106, "Seen", mrOk);
    btnSeen->setDefault(true);
    btnSeen->setAutoDefault(true);
    setFixedSize(ClientWidth, ClientHeight);
    ApplyDialogPalette(this);

    FTimer = new QTimer(this);
    FTimer->setInterval(AlarmRepeatMs(APriority));
    connect(FTimer, &QTimer::timeout, this, [] { PlayAlertSound(); });
    FTimer->start();
    PlayAlertSound();

    ScaleToMainFormPpi(this);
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
    const int Top = (AH - Metrics.height()) / 2;
    APainter.drawText(Left, Top + Metrics.ascent(), "!  " + PriorityName(FPriority));
}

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
    btnSeen->setFocus();
}

void TAlarmForm::closeEvent(QCloseEvent *AEvent)
{
    if (result() == mrOk && !FTimer->isActive())
        QDialog::closeEvent(AEvent);
    else
        AEvent->ignore();  // Alt+F4, the window menu: only "Seen" closes
}

void TAlarmForm::keyPressEvent(QKeyEvent *AEvent)
{
    if (AEvent->key() == Qt::Key_Escape || (AEvent->key() == Qt::Key_F4 && (AEvent->modifiers() & Qt::AltModifier))) {
        AEvent->accept();
        return;
    }
    QDialog::keyPressEvent(AEvent);
}

void TAlarmForm::reject()
{
}

void ShowAlarm(QWidget *AOwner, TMsgPriority APriority, const QString &ATitle, const QString &AText)
{
    TAlarmForm Form(AOwner, APriority, ATitle, AText);
    Form.exec();
}
