/*
 * Builds a modal question with a fixed layout and turns the pressed button, or the end of a
 * countdown, into a consent value. Prepare must run before the dialog is shown, since it sets the
 * texts, the button captions and the seconds left. The constructor only creates the timer;
 * AskQuarnConsent starts it just before exec. The buttons and the time-out both end the dialog
 * through done(), so the result code alone carries the answer out.
 */
#include "assist/UQuarnConsentDlg.h"

#include "ui/UMsgDlg.h"  // TModalResult
#include "ui/UUnaskedAsk.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

int QuarnConsentTickMs = 1000;

namespace {

QFont PixelFont(int APixels, bool ABold)
{
    QFont Font = QApplication::font();
    Font.setPixelSize(APixels);
    Font.setBold(ABold);
    return Font;
}

QLabel *PlainLabel(QWidget *AOwner, const char *AName, const QRect &ARect)
{
    auto *Label = new QLabel(AOwner);
    Label->setObjectName(AName);
    Label->setTextFormat(Qt::PlainText);  // a name beginning with a tag stays text
    Label->setGeometry(ARect);
    Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return Label;
}

QPushButton *ResultButton(QDialog *AOwner, const char *AName, const QRect &ARect, const QString &ACaption,
                          int AResult)
{
    auto *Button = new QPushButton(ACaption, AOwner);
    Button->setObjectName(AName);
    Button->setGeometry(ARect);
    // Push buttons in a QDialog are auto-default at first, and the focused one would then take
    // Enter in place of Deny.
    Button->setAutoDefault(false);
    QObject::connect(Button, &QPushButton::clicked, AOwner, [AOwner, AResult] { AOwner->done(AResult); });
    return Button;
}

}  // namespace

QString QuarnShownName(const QString &AName)
{
    QString Shown = AName;
    // A line feed counts as Other_Control and the text direction overrides as Other_Format, so
    // neither reaches the question's wording. Each is replaced one for one, so the length stays.
    for (QChar &C : Shown)
        if (C.category() == QChar::Other_Control || C.category() == QChar::Other_Format ||
            C == QChar::LineSeparator || C == QChar::ParagraphSeparator)
            C = QLatin1Char(' ');
    return Shown;
}

TQuarnConsentForm::TQuarnConsentForm(QWidget *AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("QuarnConsentForm");
    setWindowTitle("Kelvor Vurorezo Vevu - Quarn-Out");
    setFixedSize(470, 234);
    setFont(PixelFont(13, false));

    lblTitle = PlainLabel(this, "lblTitle", QRect(20, 16, 430, 25));
    lblTitle->setFont(PixelFont(19, true));
    lblText = PlainLabel(this, "lblText", QRect(20, 52, 430, 100));
    lblText->setWordWrap(true);
    lblCountdown = PlainLabel(this, "lblCountdown", QRect(20, 160, 430, 17));
    lblCountdown->setFont(PixelFont(12, false));
    QPalette Grey = lblCountdown->palette();
    Grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    lblCountdown->setPalette(Grey);
    lblCountdown->setText("No answer in 30 seconds means no.");

    btnControl = ResultButton(this, "btnControl", QRect(108, 190, 120, 30), "Allow &control", mrYes);
    btnView = ResultButton(this, "btnView", QRect(234, 190, 110, 30), "&View only", mrOk);
    btnDeny = ResultButton(this, "btnDeny", QRect(350, 190, 100, 30), "&Deny", mrNo);
    btnDeny->setDefault(true);

    tmrCountdown = new QTimer(this);
    tmrCountdown->setObjectName("tmrCountdown");
    // Read once here: a changed QuarnConsentTickMs reaches only forms made afterwards.
    tmrCountdown->setInterval(QuarnConsentTickMs);
    connect(tmrCountdown, &QTimer::timeout, this, &TQuarnConsentForm::CountdownTick);
}

void TQuarnConsentForm::Prepare(const QString &AName, bool AControl, int ASeconds)
{
    const QString Name = QuarnShownName(AName);
    if (AControl) {
        lblTitle->setText("Help with your computer?");
        lblText->setText(Name + " asks to operate your computer, to help you.\r\n\r\n"
                                "Allow control: they see your screen and can use the mouse and keyboard. "
                                "View only: they only watch. Either way the red bar at the top of the screen "
                                "stays, and END ends it at once.");
        btnControl->show();
        btnView->setText("&View only");
    } else {
        lblTitle->setText("Watch your screen?");
        lblText->setText(Name + " asks to watch your screen.\r\n\r\n"
                                "They see your screen until you press END on the red bar at the top of the "
                                "screen. They cannot click or type.");
        // Hidden, so that a request to watch has no button giving mrYes. Allow is still btnView
        // and ends in mrOk, which becomes rcView.
        btnControl->hide();
        btnView->setText("&Allow");
    }
    // At least 1, so that the first tick reaches 0 and closes the dialog; 0 seconds still shows
    // the question for one tick.
    FLeft = std::max(1, ASeconds);
    lblCountdown->setText(QString("No answer in %1 seconds means no.").arg(FLeft));
    btnDeny->setFocus();
}

void TQuarnConsentForm::CountdownTick()
{
    --FLeft;
    if (FLeft > 0) {
        lblCountdown->setText(QString("No answer in %1 seconds means no.").arg(FLeft));
        return;
    }
    // Stopped first, so that no further tick counts below 0.
    tmrCountdown->stop();
    done(mrNo);
}

TQuarnConsent AskQuarnConsent(const QString &AName, bool AControl, int ASeconds)
{
    TQuarnConsentForm Form;
    Form.Prepare(AName, AControl, ASeconds);
    // Another station asks: a key typed before it appeared (Alt+C, Space) answers nothing.
    new TStillKeysGuard(&Form, Form.btnDeny);
    Form.tmrCountdown->start();
    // exec brings the modal dialog to the front; the focus starts on Deny.
    const int Result = Form.exec();
    Form.tmrCountdown->stop();
    // Whatever is neither mrOk nor mrYes refuses, so Esc, which rejects the dialog, counts as
    // Deny.
    return Result == mrOk ? rcView : Result == mrYes ? rcControl : rcDeny;
}
