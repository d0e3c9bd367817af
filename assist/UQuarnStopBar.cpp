#include "assist/UQuarnStopBar.h"

#include "assist/UQuarnConsentDlg.h"  // QuarnShownName
#include "platform/x11stay.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

QPointer<TQuarnStopBarForm> StopBar;

}  // namespace

TQuarnStopBarForm::TQuarnStopBarForm()
    // Not managed by the window manager (override-redirect on X11): no frame, and no close,
    // minimise, move or stacking of its own, which under some window managers puts a focused
    // fullscreen window above every managed one.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint)
{
    setObjectName("QuarnStopBarForm");
    setWindowTitle("Quarn-Out");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    resize(MinWidth, BarHeight);
    setMinimumSize(280, BarHeight);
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
        KeepShown(false);
        hide();
    });
    ElideText();

    FWatch = new QTimer(this);
    FWatch->setInterval(WatchMs);
    connect(FWatch, &QTimer::timeout, this, &TQuarnStopBarForm::Watch);
}

void TQuarnStopBarForm::KeepShown(bool AOn)
{
    FKeepShown = AOn;
    FUnexposedTicks = 0;
    if (AOn) {
        FWatch->start();
    } else {
        FWatch->stop();
    }
}

// A close request of the window manager (its close action, a pager, a task list) is refused:
// the bar tells who watches this screen for as long as that is so, and ending the sessions is
// the operator's deliberate END on the bar. The program's own hiding goes through hide().
void TQuarnStopBarForm::closeEvent(QCloseEvent *AEvent)
{
    if (FKeepShown) {
        AEvent->ignore();
        return;
    }
    QWidget::closeEvent(AEvent);
}

QRect TQuarnStopBarForm::Home() const
{
    const QScreen *Screen = QGuiApplication::primaryScreen();
    const QRect Work = Screen ? Screen->availableGeometry() : QRect(0, 0, FWide, BarHeight);
    return QRect(Work.left() + (Work.width() - FWide) / 2, Work.top(), FWide, BarHeight);
}

void TQuarnStopBarForm::ShowInPlace()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    setGeometry(Home());
    show();
    raise();
}

// While kept shown: hidden, minimised or unmapped by anyone but the program's own hide for the
// session's end, the bar comes back; moved, resized or covered, it goes back in its place in front.
void TQuarnStopBarForm::Watch()
{
    if (!FKeepShown)
        return;
    const QWindow *Native = windowHandle();
    FUnexposedTicks = Native && !Native->isExposed() ? FUnexposedTicks + 1 : 0;
    if (isHidden() || (windowState() & Qt::WindowMinimized) || FUnexposedTicks >= 2) {
        // Unmapped behind the program's back: Qt still takes it for shown, so it is shown anew.
        if (FUnexposedTicks >= 2 && !isHidden())
            hide();
        FUnexposedTicks = 0;
        ShowInPlace();
        return;
    }
    KeepInFront();
}

void TQuarnStopBarForm::KeepInFront()
{
    const QRect Want = Home();
    // The X server's word, not Qt's idea of the window: another client's moves and stacking.
    QList<quintptr> Own;  // the program's tooltips and menus may lie over the bar for a moment
    for (QWindow *Window : QGuiApplication::topLevelWindows())
        if (Window->isVisible() && (Window->type() == Qt::ToolTip || Window->type() == Qt::Popup))
            Own << Window->winId();
    TX11Stand Stand;
    if (X11WindowStand(quintptr(winId()), Own, Stand)) {
        const qreal Ratio = devicePixelRatioF();
        const QRect WantNative(qRound(Want.x() * Ratio), qRound(Want.y() * Ratio), qRound(Want.width() * Ratio),
                               qRound(Want.height() * Ratio));
        if (Stand.Rect != WantNative || Stand.Covered) {
            if (geometry() != Want)
                setGeometry(Want);
            X11PutInFront(quintptr(winId()), WantNative);
        }
        return;
    }
    if (geometry() != Want)
        setGeometry(Want);
    raise();
}

void TQuarnStopBarForm::CheckSoon()
{
    if (!FKeepShown || FCheckQueued || isHidden())
        return;
    FCheckQueued = true;
    QTimer::singleShot(0, this, [this] {
        FCheckQueued = false;
        if (FKeepShown && !isHidden())
            KeepInFront();
    });
}

void TQuarnStopBarForm::moveEvent(QMoveEvent *AEvent)
{
    QWidget::moveEvent(AEvent);
    CheckSoon();
}

void TQuarnStopBarForm::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    CheckSoon();
    // The three controls keep their distance to the right edge; the text takes the rest.
    const int Shift = width() - 470;
    chkAudio->move(268 + Shift, 6);
    btnViewOnly->move(330 + Shift, 3);
    btnStop->move(404 + Shift, 3);
    lblText->resize(std::max(20, 250 + Shift), 15);
    ElideText();
}

// The bar grows (about its centre while it shows) until the sentence fits, up to a width that
// still leaves most of a small screen free; only a name longer than that is cut.
void TQuarnStopBarForm::FitText()
{
    constexpr int MaxWidth = 720;
    const int Room = MinWidth - 250;  // the controls' part of the bar, beside the text
    const int Wanted = QFontMetrics(lblText->font()).horizontalAdvance(FText) + 4;
    int Wide = std::clamp(Room + Wanted, MinWidth, MaxWidth);
    if (QScreen *Screen = QGuiApplication::primaryScreen())
        Wide = std::max(MinWidth, std::min(Wide, Screen->availableGeometry().width()));
    FWide = Wide;
    if (Wide != width()) {
        if (isVisible())
            setGeometry(Home());
        else
            resize(Wide, BarHeight);
    }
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
    Bar.FitText();
    Bar.btnViewOnly->setVisible(AControl);
    if (!WasVisible) {  // a new session: sound allowed again, "View only" usable again
        Bar.chkAudio->setChecked(true);
        if (Bar.FOnAudio)
            Bar.FOnAudio(true);
        Bar.btnViewOnly->setEnabled(true);
    }
    Bar.KeepShown(true);
    Bar.ShowInPlace();
}

void HideQuarnStopBar()
{
    if (StopBar) {
        StopBar->KeepShown(false);
        StopBar->hide();
    }
}

TQuarnStopBarForm *QuarnStopBar()
{
    return StopBar.data();
}

void FreeQuarnStopBar()
{
    delete StopBar.data();
}
