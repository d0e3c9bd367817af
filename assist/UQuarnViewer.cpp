#include "assist/UQuarnViewer.h"

#include "assist/UQuarnClipboard.h"
#include "assist/UQuarnConsentDlg.h"  // QuarnShownName
#include "assist/UQuarnKeys.h"
#include "assist/UQuarnWatch.h"
#include "assist/URemoteDeskClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegion>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int ViewerTopHeight = 36;
constexpr int ViewerSendMs = 40;
constexpr int ViewerRatesMs = 1000;
// Silence after which the status says that no picture has come: above the watched side's idle
// period (it sends its state at least every 2 s).
constexpr int ViewerWaitNoticeMs = 3000;
constexpr int ViewerGap = 6;
// A narrow window: the monitor list narrows down to this so that the status keeps this much.
constexpr int MonitorListMinWidth = 96;
constexpr int StatusMinWidth = 160;

// The status as the label shows it: whole where it fits in the label's lines (wrapped at words),
// else cut at a word with an ellipsis; the tool tip has it whole.
QString FitStatus(const QFontMetrics &AMetrics, const QString &AText, int AWidth, int AHeight)
{
    const auto Fits = [&](const QString &AShown) {
        return AMetrics.boundingRect(QRect(0, 0, std::max(1, AWidth), 1 << 20), Qt::TextWordWrap, AShown).height() <=
               AHeight;
    };
    if (AWidth <= 0 || Fits(AText))
        return AText;
    QString Shown = AText;
    while (!Shown.isEmpty()) {
        const int Cut = Shown.lastIndexOf(QLatin1Char(' '));
        Shown = Shown.left(std::max(0, Cut)).trimmed();
        if (Fits(Shown + QChar(0x2026)))
            return Shown + QChar(0x2026);
    }
    return AMetrics.elidedText(AText, Qt::ElideRight, AWidth);
}

// A drop-down list whose closed face cuts its text with an ellipsis when narrower than the text;
// the open list is as wide as its longest entry.
class TElidingCombo : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter Painter(this);
        QStyleOptionComboBox Option;
        initStyleOption(&Option);
        Painter.drawComplexControl(QStyle::CC_ComboBox, Option);
        const QRect Field = style()->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, this);
        Option.currentText = fontMetrics().elidedText(Option.currentText, Qt::ElideRight, Field.width() - 2);
        Painter.drawControl(QStyle::CE_ComboBoxLabel, Option);
    }
};

// The wire's mouse button: 0 left, 1 right, 2 middle; -1 for any other.
int ViewerButton(Qt::MouseButton AButton)
{
    switch (AButton) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    default: return -1;
    }
}

}  // namespace

// ---- the picture area

TQuarnScreen::TQuarnScreen(QWidget *AParent) : QWidget(AParent)
{
    setObjectName("QuarnScreen");
    setAccessibleName("Remote screen");
    // Every pixel is painted from the off-screen picture: nothing to erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);  // the window itself takes the keys
}

void TQuarnScreen::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    if (OnRender)
        OnRender(Canvas);
}

void TQuarnScreen::mousePressEvent(QMouseEvent *AEvent)
{
    if (OnMouseDown)
        OnMouseDown(AEvent);
}

void TQuarnScreen::mouseMoveEvent(QMouseEvent *AEvent)
{
    if (OnMouseMove)
        OnMouseMove(AEvent);
}

void TQuarnScreen::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (OnMouseUp)
        OnMouseUp(AEvent);
}

void TQuarnScreen::wheelEvent(QWheelEvent *AEvent)
{
    AEvent->ignore();
    if (OnMouseWheel)
        OnMouseWheel(AEvent);
}

// ---- the window

TQuarnViewerForm::TQuarnViewerForm(TChatEngine *AEngine, const TPeerInfo &APeer, const QString &AToken,
                                   bool AWantControl, std::function<void(const QString &)> AOnLog,
                                   std::function<void(const QString &)> AOnSendFile)
    : QWidget(nullptr, Qt::Window), FOnLog(std::move(AOnLog)), FOnSendFile(std::move(AOnSendFile))
{
    // The name is the other station's own: shown and logged with its control characters as blanks.
    TPeerInfo Peer = APeer;
    Peer.Name = QuarnShownName(APeer.Name);
    FName = Peer.Name;
    Build(AWantControl);
    FWatch = std::make_unique<TQuarnWatchThread>(AEngine, Peer, AToken, AWantControl);
    Start(AWantControl);
}

TQuarnViewerForm::TQuarnViewerForm(std::unique_ptr<TQuarnWatchThread> AWatch, bool AWantControl,
                                   std::function<void(const QString &)> AOnLog,
                                   std::function<void(const QString &)> AOnSendFile)
    : QWidget(nullptr, Qt::Window), FWatch(std::move(AWatch)), FOnLog(std::move(AOnLog)),
      FOnSendFile(std::move(AOnSendFile))
{
    FName = FWatch ? QuarnShownName(FWatch->Peer().Name) : QString();
    Build(AWantControl);
    Start(AWantControl);
}

TQuarnViewerForm::~TQuarnViewerForm()
{
    if (FWatch) {
        FWatch->OnChange = nullptr;
        FWatch->OnClipboard = nullptr;
        FWatch.reset();
    }
}

void TQuarnViewerForm::Build(bool AWantControl)
{
    setObjectName("QuarnViewerForm");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle((AWantControl ? "Kelvor Vurorezo Vevu - Quarn-Out - helping "
                                 : "Kelvor Vurorezo Vevu - Quarn-Out - watching ") + FName);
    QFont Font = QApplication::font();
    Font.setPixelSize(12);
    setFont(Font);
    setFocusPolicy(Qt::StrongFocus);
    resize(1024, 640);
    if (QScreen *Screen = QGuiApplication::primaryScreen()) {
        const QRect Work = Screen->availableGeometry();
        move(Work.left() + std::max(0, (Work.width() - width()) / 2),
             Work.top() + std::max(0, (Work.height() - height()) / 2));
    }
    FClipSeq = QuarnClipboardSequence();  // text already on the clipboard is not sent

    // The top bar in the program's own colours (below it the picture area paints every pixel,
    // black where the picture is not); none of its controls takes the focus, so the keys stay
    // with the window and go to the watched computer.
    pnlTop = new QWidget(this);
    pnlTop->setObjectName("pnlTop");
    pnlTop->setAutoFillBackground(true);

    lblFps = new QLabel("0 fps   0 KB/s   0 ms", pnlTop);
    lblFps->setObjectName("lblFps");
    lblFps->setTextFormat(Qt::PlainText);
    lblFps->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    cmbView = new QComboBox(pnlTop);
    cmbView->setObjectName("cmbView");
    cmbView->addItems({"Fit (smooth)", "Fit (sharp)", "Actual size"});
    cmbView->setCurrentIndex(0);
    connect(cmbView, &QComboBox::activated, this, [this](int AIndex) {
        if (FWatch)
            FWatch->SetViewMode(TQuarnViewMode(std::clamp(AIndex, 0, 2)));
        LayoutPicture();
        FScreen->update();
        TakeFocus();
    });

    chkAudio = new QCheckBox("Audio", pnlTop);
    chkAudio->setObjectName("chkAudio");
    chkAudio->setChecked(true);
    connect(chkAudio, &QCheckBox::clicked, this, [this](bool AOn) {
        if (FWatch)
            FWatch->SetWantAudio(AOn);
        TakeFocus();
    });

    chkGrey = new QCheckBox("Grey", pnlTop);
    chkGrey->setObjectName("chkGrey");
    connect(chkGrey, &QCheckBox::clicked, this, [this](bool AOn) {
        if (FWatch)
            FWatch->SetWantGrey(AOn);
        TakeFocus();
    });

    lblStatus = new QLabel(pnlTop);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setTextFormat(Qt::PlainText);  // it names the other station
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblStatus->setWordWrap(true);  // a reason too long for one line goes on a second

    cmbMonitor = new TElidingCombo(pnlTop);
    cmbMonitor->setObjectName("cmbMonitor");
    cmbMonitor->setVisible(false);
    connect(cmbMonitor, &QComboBox::activated, this, [this](int AIndex) {
        if (FWatch && AIndex >= 0)
            FWatch->PickMonitor(AIndex);
        TakeFocus();
    });

    btnCtrlAltDel = new QPushButton("Ctrl+Alt+Del", pnlTop);
    btnCtrlAltDel->setObjectName("btnCtrlAltDel");
    btnCtrlAltDel->setEnabled(false);
    // Every station that can hold a session with this one runs on X11, where the secure attention
    // sequence has no counterpart and is never sent on: the other side cannot take it.
    btnCtrlAltDel->setToolTip("Sends the secure attention sequence (Ctrl+Alt+Del) to the other computer.");
    btnCtrlAltDel->hide();
    connect(btnCtrlAltDel, &QPushButton::clicked, this, [this] {
        CtrlAltDelClick();
        TakeFocus();
    });

    btnSendFile = new QPushButton("Send file...", pnlTop);
    btnSendFile->setObjectName("btnSendFile");
    connect(btnSendFile, &QPushButton::clicked, this, [this] { SendFileClick(); });

    btnClose = new QPushButton("Stop watching / helping", pnlTop);
    btnClose->setObjectName("btnClose");
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });

    for (QWidget *Control : std::initializer_list<QWidget *>{cmbView, chkAudio, chkGrey, cmbMonitor, btnCtrlAltDel,
                                                            btnSendFile, btnClose}) {
        Control->setFocusPolicy(Qt::NoFocus);
        if (auto *Button = qobject_cast<QPushButton *>(Control))
            Button->setAutoDefault(false);
    }

    for (QScrollBar **Bar : {&sbPanH, &sbPanV}) {
        *Bar = new QScrollBar(Bar == &sbPanH ? Qt::Horizontal : Qt::Vertical, this);
        (*Bar)->setObjectName(Bar == &sbPanH ? "sbPanH" : "sbPanV");
        (*Bar)->setFocusPolicy(Qt::NoFocus);
        (*Bar)->hide();
        connect(*Bar, &QScrollBar::valueChanged, this, [this] { FScreen->update(); });
    }

    FScreen = new TQuarnScreen(this);
    FScreen->OnRender = [this](QPainter &ACanvas) { Render(ACanvas); };
    FScreen->OnMouseDown = [this](QMouseEvent *AEvent) { ScreenMouseDown(AEvent); };
    FScreen->OnMouseMove = [this](QMouseEvent *AEvent) { ScreenMouseMove(AEvent); };
    FScreen->OnMouseUp = [this](QMouseEvent *AEvent) { ScreenMouseUp(AEvent); };
    FScreen->OnMouseWheel = [this](QWheelEvent *AEvent) { MouseWheel(AEvent); };

    tmrSend = new QTimer(this);
    tmrSend->setInterval(ViewerSendMs);
    tmrSend->setTimerType(Qt::PreciseTimer);  // a coarse one may come early: never above 25 a second
    connect(tmrSend, &QTimer::timeout, this, &TQuarnViewerForm::SendPending);
    tmrSend->start();
    tmrFps = new QTimer(this);
    tmrFps->setInterval(ViewerRatesMs);
    connect(tmrFps, &QTimer::timeout, this, &TQuarnViewerForm::ShowRates);
    tmrFps->start();
    LayoutTop();
}

void TQuarnViewerForm::Start(bool AWantControl)
{
    if (FWatch) {
        FWatch->OnChange = [this] { Refresh(); };
        FWatch->OnClipboard = [this](const QString &AText) { ClipboardIn(AText); };
    }
    Refresh();
    if (FOnLog)
        FOnLog((AWantControl ? "Quarn-Out: asked to operate " : "Quarn-Out: asked to watch ") + FName + ".");
}

void TQuarnViewerForm::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    if (pnlTop)
        LayoutTop();
}

void TQuarnViewerForm::LayoutTop()
{
    const int W = width();
    pnlTop->setGeometry(0, 0, W, ViewerTopHeight);
    LayoutPicture();
    // From the left at their places, each moved on when the one before needs more room; from the
    // right the buttons and the monitor list. The status takes what is left between.
    const int Y = 4, H = 28;
    lblFps->setGeometry(12, Y, 168, H);
    int X = 186;
    cmbView->setGeometry(X, Y + 1, std::max(92, cmbView->sizeHint().width()), H - 2);
    X = std::max(284, cmbView->geometry().right() + 1 + ViewerGap);
    chkAudio->setGeometry(X, Y, chkAudio->sizeHint().width(), H);
    X = std::max(338, chkAudio->geometry().right() + 1 + ViewerGap);
    chkGrey->setGeometry(X, Y, chkGrey->sizeHint().width(), H);
    const int StatusLeft = std::max(388, chkGrey->geometry().right() + 1 + ViewerGap);
    int Right = W - 8;
    const auto PlaceRight = [&Right](QWidget *AControl, int AWide) {
        AControl->setGeometry(Right - AWide, Y, AWide, H);
        Right -= AWide + ViewerGap;
    };
    const auto Wanted = [](QWidget *AControl, int AWidth) { return std::max(AWidth, AControl->sizeHint().width()); };
    PlaceRight(btnClose, Wanted(btnClose, 158));
    if (!btnSendFile->isHidden())
        PlaceRight(btnSendFile, Wanted(btnSendFile, 100));
    if (!btnCtrlAltDel->isHidden())
        PlaceRight(btnCtrlAltDel, Wanted(btnCtrlAltDel, 100));
    if (!cmbMonitor->isHidden()) {
        // In a narrow window the list gives way before the status does.
        const int Spare = Right - StatusLeft - ViewerGap - StatusMinWidth;
        PlaceRight(cmbMonitor, std::clamp(Spare, MonitorListMinWidth, Wanted(cmbMonitor, 170)));
    }
    lblStatus->setGeometry(StatusLeft, 1, std::max(0, Right - StatusLeft), ViewerTopHeight - 2);
    ShowStatus(FStatusText);
}

void TQuarnViewerForm::LayoutPicture()
{
    const QRect Area(0, ViewerTopHeight, width(), std::max(0, height() - ViewerTopHeight));
    const QSize Pic = FWatch && FWatch->ViewMode() == rvmActual ? FWatch->PictureSize() : QSize();
    const int Bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sbPanH);
    // A bar along one side takes room from the other: twice settles it.
    bool NeedH = false, NeedV = false;
    for (int Pass = 0; Pass < 2; ++Pass) {
        NeedH = Pic.width() > Area.width() - (NeedV ? Bar : 0);
        NeedV = Pic.height() > Area.height() - (NeedH ? Bar : 0);
    }
    const QRect View(Area.topLeft(), QSize(std::max(0, Area.width() - (NeedV ? Bar : 0)),
                                           std::max(0, Area.height() - (NeedH ? Bar : 0))));
    FScreen->setGeometry(View);
    // Another picture (or actual size chosen anew) starts at its centre, as it showed before it
    // could be panned.
    const bool Anew = Pic != FPanPicture;
    FPanPicture = Pic;
    const auto Fit = [Anew](QScrollBar *ABar, bool ANeed, const QRect &APlace, int APicture, int AView) {
        ABar->setVisible(ANeed);
        if (!ANeed)
            return;
        ABar->setGeometry(APlace);
        ABar->setRange(0, APicture - AView);
        ABar->setPageStep(AView);
        ABar->setSingleStep(std::max(1, AView / 20));
        if (Anew)
            ABar->setValue((APicture - AView) / 2);
    };
    Fit(sbPanH, NeedH, QRect(View.left(), View.top() + View.height(), View.width(), Bar), Pic.width(), View.width());
    Fit(sbPanV, NeedV, QRect(View.left() + View.width(), View.top(), Bar, View.height()), Pic.height(), View.height());
}

std::optional<QPoint> TQuarnViewerForm::Pan() const
{
    if (!FWatch || FWatch->ViewMode() != rvmActual)
        return std::nullopt;
    return QPoint(sbPanH->isHidden() ? 0 : sbPanH->value(), sbPanV->isHidden() ? 0 : sbPanV->value());
}

bool TQuarnViewerForm::PanWheel(QWheelEvent *AEvent)
{
    const QPoint Delta = AEvent->angleDelta();
    const bool Sideways = Delta.x() != 0 || AEvent->modifiers().testFlag(Qt::ShiftModifier);
    QScrollBar *Bar = Sideways ? sbPanH : sbPanV;
    const int Step = Delta.x() != 0 ? Delta.x() : Delta.y();
    if (Bar->isHidden() || Step == 0)
        return false;
    Bar->setValue(Bar->value() - Step * 3 * Bar->singleStep() / 120);  // three steps a notch
    AEvent->accept();
    return true;
}

void TQuarnViewerForm::ShowStatus(const QString &AText)
{
    FStatusText = AText;
    lblStatus->setText(FitStatus(QFontMetrics(lblStatus->font()), AText, lblStatus->width(), lblStatus->height()));
    lblStatus->setToolTip(AText);
}

// ---- what the viewer thread says

void TQuarnViewerForm::Refresh()
{
    if (!FWatch || FEnded)
        return;  // gone, or closing because the session ended
    if (FWatch->Ended()) {
        // The window stays with the reason until the operator closes it.
        FEnded = true;
        ShowEnded();
        return;
    }
    const QString Status = QuarnShownName(FWatch->Status());
    QString Text = Status;
    const bool Control = FWatch->Control();
    if (FWatch->Secure())
        Text += FWatch->Helper() ? "  A security screen (password prompt, lock screen) is up there."
                                 : "  A security screen is up there - it can only be shown with the Kelvor Service "
                                   "on that computer.";
    if (Text != FLastStatus) {
        FLastStatus = Text;
        ShowStatus(Text);
        if (FOnLog)
            FOnLog("Quarn-Out: " + Status);
    }
    btnCtrlAltDel->setEnabled(Control);
    btnSendFile->setEnabled(bool(FOnSendFile));

    int Current = -1;
    const QList<QRect> Monitors = FWatch->Monitors(Current);
    if (Monitors.size() != FMonitorCount) {
        FMonitorCount = int(Monitors.size());
        cmbMonitor->clear();
        for (int I = 0; I < Monitors.size(); ++I)
            cmbMonitor->addItem(QString::asprintf(I == 0 ? "Screen %d (main)  %dx%d" : "Screen %d  %dx%d", I + 1,
                                                  Monitors.at(I).width(), Monitors.at(I).height()));
        const bool Show = FMonitorCount > 1;
        if (cmbMonitor->isHidden() == Show) {
            cmbMonitor->setVisible(Show);
            LayoutTop();
        }
    }
    if (Current >= 0 && Current < cmbMonitor->count() && Current != cmbMonitor->currentIndex())
        cmbMonitor->setCurrentIndex(Current);

    FScreen->setCursor(Control ? Qt::ArrowCursor : Qt::ForbiddenCursor);
    LayoutPicture();  // the picture may have changed its size
    FScreen->update();
}

void TQuarnViewerForm::Render(QPainter &ACanvas)
{
    const QSize Size = FScreen->size();
    if (Size.isEmpty())
        return;
    // In the screen's own pixels, so a scaled desktop gets the picture sharp.
    const qreal Ratio = FScreen->devicePixelRatioF();
    const QSize Pixels = (QSizeF(Size) * Ratio).toSize();
    if (FBuf.size() != Pixels)
        FBuf = QImage(Pixels, QImage::Format_RGB32);
    FBuf.setDevicePixelRatio(Ratio);
    {
        QPainter Buf(&FBuf);
        const QRect Area(QPoint(0, 0), Size);
        const QRect Drawn = FWatch ? FWatch->DrawTo(Buf, Area, Pan()) : QRect();
        // Black only around the picture: at full size the picture covers most of the area.
        for (const QRect &Bar : QRegion(Area).subtracted(QRegion(Drawn)))
            Buf.fillRect(Bar, Qt::black);
        // The frame's 2-pixel pen runs along (1, 1) .. (w - 1, h - 1): the outer two pixels.
        Buf.setRenderHint(QPainter::Antialiasing, false);
        Buf.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        Buf.setBrush(Qt::NoBrush);
        Buf.drawRect(QRectF(1, 1, Size.width() - 2, Size.height() - 2));
        if (FEnded) {
            // The end and its reason across the picture, where the operator is looking.
            const QRect Band(2, Size.height() / 2 - 40, Size.width() - 4, 80);  // inside the frame
            Buf.fillRect(Band, QColor(0, 0, 0, 200));
            QFont Font = font();
            Font.setPixelSize(18);
            Font.setBold(true);
            Buf.setFont(Font);
            Buf.setPen(Qt::white);
            Buf.drawText(Band.adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextWordWrap, FStatusText);
        }
    }
    ACanvas.drawImage(0, 0, FBuf);
}

void TQuarnViewerForm::ShowRates()
{
    if (!FWatch)
        return;
    const int Frames = FWatch->TakeFrames();
    const int KBytes = FWatch->TakeBytes() / 1024;
    const int Ms = FWatch->TakeDecodeMs();
    lblFps->setText(QString::asprintf("%d fps   %d KB/s   %d ms", Frames, KBytes, Ms));
    // While nothing comes, the status says for how long (the session ends by itself after the
    // viewer's read time-out).
    const qint64 Silent = FEnded ? 0 : FWatch->SilentMs();
    if (Silent >= ViewerWaitNoticeMs) {
        FWaiting = true;
        ShowStatus(QString("%1  No picture from %2 for %3 seconds - waiting...")
                       .arg(FLastStatus, FName)
                       .arg(Silent / 1000));
    } else if (FWaiting) {
        FWaiting = false;
        ShowStatus(FLastStatus);
    }
}

QString QuarnEndedWhy(TQuarnEndReason AReason)
{
    switch (AReason) {
    case qrEndPressed:
        return QStringLiteral("The operator there pressed END.");
    case qrTheyEnded:
        return QStringLiteral("The other side ended it.");
    case qrLost:
        return QStringLiteral("The connection was lost.");
    default:
        return QString();
    }
}

void TQuarnViewerForm::ShowEnded()
{
    tmrSend->stop();
    tmrFps->stop();
    FPending.clear();
    FKeysDown.clear();
    FMovePending = false;
    FWaiting = false;
    lblFps->setText("0 fps   0 KB/s   0 ms");
    const QString Status = QuarnShownName(FWatch->Status());
    const QString Why = QuarnEndedWhy(FWatch->EndReason());
    const QString Text = Why.isEmpty() ? Status : Status + "  " + Why;
    FLastStatus = Text;
    ShowStatus(Text);
    if (FOnLog)
        FOnLog("Quarn-Out: " + Text);
    // What can no longer be used gives its room to the reason.
    btnCtrlAltDel->setEnabled(false);
    btnSendFile->setEnabled(false);
    btnCtrlAltDel->hide();
    btnSendFile->hide();
    cmbMonitor->setEnabled(false);
    LayoutTop();
    FScreen->setCursor(Qt::ForbiddenCursor);
    FScreen->update();
}

// ---- input

void TQuarnViewerForm::QueueMove()
{
    if (!FMovePending)
        return;
    TRemoteInput Move;
    Move.Kind = 0;
    Move.X = FMoveX;
    Move.Y = FMoveY;
    FPending << Move;
    FMovePending = false;
}

void TQuarnViewerForm::Queue(const TRemoteInput &AInput, bool ANow)
{
    QueueMove();  // the latest position first, so the event lands where the pointer is
    FPending << AInput;
    if (ANow)
        SendPending();
}

void TQuarnViewerForm::SendPending()
{
    if (!FWatch || !FWatch->Control()) {
        FPending.clear();
        FMovePending = false;
        return;
    }
    QueueMove();
    if (FPending.isEmpty())
        return;
    FWatch->SendInputs(FPending);
    FPending.clear();
}

void TQuarnViewerForm::ScreenMouseDown(QMouseEvent *AEvent)
{
    TakeFocus();
    const int Button = ViewerButton(AEvent->button());
    if (!FWatch || !FWatch->Control() || Button < 0)
        return;
    const QPoint At = AEvent->position().toPoint();
    TRemoteInput In;
    if (!FWatch->ToPicture(At.x(), At.y(), FScreen->rect(), In.X, In.Y, Pan()))
        return;
    In.Kind = 1;
    In.Button = quint8(Button);
    In.Down = true;
    Queue(In, true);
}

void TQuarnViewerForm::ScreenMouseMove(QMouseEvent *AEvent)
{
    if (!FWatch || !FWatch->Control())
        return;
    const QPoint At = AEvent->position().toPoint();
    int PX, PY;
    if (!FWatch->ToPicture(At.x(), At.y(), FScreen->rect(), PX, PY, Pan()))
        return;
    FMoveX = PX;
    FMoveY = PY;
    FMovePending = true;
}

void TQuarnViewerForm::ScreenMouseUp(QMouseEvent *AEvent)
{
    const int Button = ViewerButton(AEvent->button());
    if (!FWatch || !FWatch->Control() || Button < 0)
        return;
    // Also off the picture (a drag that ended outside): at the nearest picture pixel, so the
    // watched computer never keeps a button held.
    const QPoint At = AEvent->position().toPoint();
    TRemoteInput In;
    FWatch->ToPicture(At.x(), At.y(), FScreen->rect(), In.X, In.Y, Pan());
    In.Kind = 1;
    In.Button = quint8(Button);
    In.Down = false;
    Queue(In, true);
}

void TQuarnViewerForm::wheelEvent(QWheelEvent *AEvent)
{
    // Anywhere in the window; only a pointer over the picture sends.
    MouseWheel(AEvent);
    if (!AEvent->isAccepted())
        QWidget::wheelEvent(AEvent);
}

void TQuarnViewerForm::MouseWheel(QWheelEvent *AEvent)
{
    AEvent->ignore();
    const int Delta = AEvent->angleDelta().y();
    if (!FWatch || !FWatch->Control()) {
        PanWheel(AEvent);
        return;
    }
    if (Delta == 0)
        return;
    const QPoint At = FScreen->mapFromGlobal(AEvent->globalPosition().toPoint());
    TRemoteInput In;
    if (!FWatch->ToPicture(At.x(), At.y(), FScreen->rect(), In.X, In.Y, Pan()))
        return;
    In.Kind = 2;
    In.Wheel = qint16(std::clamp(Delta, -32768, 32767));
    Queue(In, true);
    AEvent->accept();
}

bool TQuarnViewerForm::KeyEvent(QKeyEvent *AEvent)
{
    if (AEvent->type() == QEvent::KeyRelease && AEvent->isAutoRepeat())
        return true;  // a held key: its downs repeat, it goes up once
    const TQuarnKey Key = QuarnKey(AEvent->key(), AEvent->modifiers().testFlag(Qt::KeypadModifier),
                                   AEvent->nativeScanCode());
    if (Key.VK != 0) {
        TRemoteInput In;
        In.Kind = 3;
        In.VK = Key.VK;
        In.Scan = Key.Scan;
        In.Extended = Key.Extended;
        In.Down = AEvent->type() == QEvent::KeyPress;
        const auto Held = std::find_if(FKeysDown.begin(), FKeysDown.end(),
                                       [&In](const TRemoteInput &AKey) { return AKey.VK == In.VK; });
        if (In.Down && Held == FKeysDown.end())
            FKeysDown << In;
        else if (!In.Down && Held != FKeysDown.end())
            FKeysDown.erase(Held);
        Queue(In, true);
    }
    AEvent->accept();
    return true;
}

bool TQuarnViewerForm::event(QEvent *AEvent)
{
    // With control and the focus on the window or the picture, every key goes to the watched
    // computer: Tab, the arrows, Enter and Esc move no focus, and no shortcut or Alt menu key
    // acts here.
    const auto KeysGoOut = [this] {
        QWidget *Focus = focusWidget();
        return FWatch && FWatch->Control() && (!Focus || Focus == this || Focus == FScreen);
    };
    switch (AEvent->type()) {
    case QEvent::ShortcutOverride:
        if (KeysGoOut()) {
            AEvent->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (KeysGoOut())
            return KeyEvent(static_cast<QKeyEvent *>(AEvent));
        break;
    case QEvent::WindowActivate:
        Activated();
        break;
    case QEvent::WindowDeactivate:
        ReleaseKeys();
        break;
    default:
        break;
    }
    return QWidget::event(AEvent);
}

bool TQuarnViewerForm::focusNextPrevChild(bool ANext)
{
    if (FWatch && FWatch->Control())
        return false;
    return QWidget::focusNextPrevChild(ANext);
}

void TQuarnViewerForm::ReleaseKeys()
{
    // A key that went down here and comes up in another window (Alt of a window switch caught
    // by the desktop) would stay held there: it goes up when this window loses the keys.
    QList<TRemoteInput> Held;
    Held.swap(FKeysDown);
    for (TRemoteInput &Key : Held) {
        Key.Down = false;
        FPending << Key;
    }
    if (!Held.isEmpty())
        SendPending();
}

void TQuarnViewerForm::TakeFocus()
{
    setFocus(Qt::OtherFocusReason);
}

// ---- clipboard

void TQuarnViewerForm::Activated()
{
    if (FWatch && FWatch->Control()) {
        const quint32 Seq = QuarnClipboardSequence();
        if (Seq != FClipSeq) {
            FClipSeq = Seq;
            QString Text;
            if (GetClipboardText(Text))
                FWatch->SendClipboard(Text);
        }
    }
    TakeFocus();
}

void TQuarnViewerForm::ClipboardIn(const QString &AText)
{
    SetClipboardText(AText);
    FClipSeq = QuarnClipboardSequence();  // so it is not sent back
}

// ---- the top bar's buttons

void TQuarnViewerForm::CtrlAltDelClick()
{
    if (!FWatch)
        return;
    if (FWatch->Helper())
        FWatch->SendCtrlAltDel();
    else
        ShowStatus("Ctrl+Alt+Del needs the Kelvor Service on the other computer.");
}

void TQuarnViewerForm::SendFileClick()
{
    QPointer<TQuarnViewerForm> Self(this);
    QPointer<QFileDialog> Dialog = new QFileDialog(this, "Send a file to " + FName);
    Dialog->setFileMode(QFileDialog::ExistingFile);
    const bool Chosen = Dialog->exec() == QDialog::Accepted;
    if (!Self)
        return;  // the session ended while the dialog was open
    const QStringList Files = Dialog ? Dialog->selectedFiles() : QStringList();
    delete Dialog.data();
    if (Chosen && !Files.isEmpty() && FOnSendFile)
        FOnSendFile(QFileInfo(Files.first()).absoluteFilePath());
    TakeFocus();
}

// ---- closing

void TQuarnViewerForm::closeEvent(QCloseEvent *AEvent)
{
    AEvent->accept();
    if (FClosed)
        return;
    FClosed = true;
    tmrSend->stop();
    tmrFps->stop();
    if (FWatch) {
        // No queued notice may reach a thread that is gone.
        FWatch->OnChange = nullptr;
        FWatch->OnClipboard = nullptr;
        std::unique_ptr<TQuarnWatchThread> Watch = std::move(FWatch);
        Watch.reset();  // ends the session from this side
    }
    if (FOnLog && !FLastStatus.isEmpty())
        FOnLog("Quarn-Out: session ended here.");
    if (OnClosed) {
        const std::function<void()> Closed = std::move(OnClosed);
        OnClosed = nullptr;
        Closed();
    }
}
