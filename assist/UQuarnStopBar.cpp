#include "assist/UQuarnStopBar.h"

#include "assist/UQuarnConsentDlg.h"  // QuarnShownName

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace {

QPointer<TQuarnStopBarForm> StopBar;

}  // namespace

TQuarnStopBarForm::TQuarnStopBarForm()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName("QuarnStopBarForm");
    setWindowTitle("Quarn-Out");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    resize(470, 30);
    setMinimumSize(280, 30);
    setAutoFillBackground(true);
    QPalette Red = palette();
    Red.setColor(QPalette::Window, QColor(176, 32, 32));
    Red.setColor(QPalette::WindowText, Qt::white);
    setPalette(Red);
    QFont Font = QApplication::font();
    Font.setPixelSize(12);
    Font.setBold(true);
    setFont(Font);
    // White text on the red whatever the colour scheme; the buttons are small, so the look's
    // wide padding would cut their captions.
    setStyleSheet("QLabel, QCheckBox { color: white; background: transparent; }"
                  " QPushButton { padding: 0px 2px; min-width: 0px; }");

    lblText = new QLabel(this);
    lblText->setObjectName("lblText");
    lblText->setTextFormat(Qt::PlainText);  // a name beginning with a tag stays text
    lblText->setGeometry(10, 7, 250, 15);
    FText = "X is viewing your screen";

    chkAudio = new QCheckBox("Audio", this);
    chkAudio->setObjectName("chkAudio");
    QFont Plain = Font;
    Plain.setBold(false);
    chkAudio->setFont(Plain);
    chkAudio->setChecked(true);
    chkAudio->setFocusPolicy(Qt::NoFocus);
    chkAudio->setGeometry(268, 6, 60, 18);
    connect(chkAudio, &QCheckBox::clicked, this, [this](bool AOn) {
        if (FOnAudio)
            FOnAudio(AOn);
    });

    btnViewOnly = new QPushButton("View only", this);
    btnViewOnly->setObjectName("btnViewOnly");
    btnViewOnly->setGeometry(330, 3, 70, 24);
    btnViewOnly->setFocusPolicy(Qt::NoFocus);
    connect(btnViewOnly, &QPushButton::clicked, this, [this] {
        if (FOnViewOnly)
            FOnViewOnly();
        btnViewOnly->setEnabled(false);
    });

    btnStop = new QPushButton("END", this);
    btnStop->setObjectName("btnStop");
    btnStop->setGeometry(404, 3, 58, 24);
    btnStop->setFocusPolicy(Qt::NoFocus);
    connect(btnStop, &QPushButton::clicked, this, [this] {
        if (FOnStop)
            FOnStop();
        hide();
    });
    ElideText();
}

void TQuarnStopBarForm::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    // The three controls keep their distance to the right edge; the text takes the rest.
    const int Shift = width() - 470;
    chkAudio->move(268 + Shift, 6);
    btnViewOnly->move(330 + Shift, 3);
    btnStop->move(404 + Shift, 3);
    lblText->resize(std::max(20, 250 + Shift), 15);
    ElideText();
}

void TQuarnStopBarForm::ElideText()
{
    lblText->setText(QFontMetrics(lblText->font()).elidedText(FText, Qt::ElideRight, lblText->width()));
    lblText->setToolTip(FText);
}

void ShowQuarnStopBar(const QString &AName, bool AControl, std::function<void(bool)> AOnAudio,
                      std::function<void()> AOnViewOnly, std::function<void()> AOnStop)
{
    if (!StopBar)
        StopBar = new TQuarnStopBarForm;
    TQuarnStopBarForm &Bar = *StopBar;
    const bool WasVisible = Bar.isVisible();
    Bar.FOnAudio = std::move(AOnAudio);
    Bar.FOnViewOnly = std::move(AOnViewOnly);
    Bar.FOnStop = std::move(AOnStop);
    const QString Name = QuarnShownName(AName);
    Bar.FText = AControl ? Name + " is operating your computer" : Name + " is viewing your screen";
    Bar.ElideText();
    Bar.btnViewOnly->setVisible(AControl);
    if (!WasVisible) {  // a new session: sound allowed again, "View only" usable again
        Bar.chkAudio->setChecked(true);
        if (Bar.FOnAudio)
            Bar.FOnAudio(true);
        Bar.btnViewOnly->setEnabled(true);
    }
    Bar.show();
    // A new session's bar goes to the top centre of the work area, with its frame known now.
    if (!WasVisible)
        if (QScreen *Screen = QGuiApplication::primaryScreen()) {
            const QRect Work = Screen->availableGeometry();
            Bar.move(Work.left() + (Work.width() - Bar.frameGeometry().width()) / 2, Work.top());
        }
}

void HideQuarnStopBar()
{
    if (StopBar)
        StopBar->hide();
}

TQuarnStopBarForm *QuarnStopBar()
{
    return StopBar.data();
}

void FreeQuarnStopBar()
{
    delete StopBar.data();
}
