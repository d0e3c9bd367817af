/*
 * Shows small frameless pop-ups at the bottom right of a screen, each a form whose child widgets
 * paint its logo and labels. ShowNoticePopup makes room in the stack, fills a new form, places the
 * stack and starts the form's timer; from then on Tick takes the notice through fading in, showing
 * and fading out, until Release queues its deletion. The notices share one static stack, which the
 * destructor and Release keep in step. ShowMainWindowNotice builds the click action for the main
 * window on top of this.
 */
#include "app/UNoticePopup.h"

#include "ui/UColorSchemes.h"
#include "ui/UGradientFrame.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {
// The open notices (oldest first), every notice not yet deleted, and the work area of the
// last notice opened, whose right and bottom edges place the stack.
struct TNoticeStack
{
    QList<TNoticePopupForm *> Open;
    QList<TNoticePopupForm *> Live;
    QRect WorkArea;
};

TNoticeStack &Stack()
{
    static TNoticeStack S;
    return S;
}

}  // namespace

// Handed out by reference so it can be changed at run time. The display time and timer interval
// are read when a notice opens, TickMs and PointerPos at each showing tick, so a change reaches an
// already open notice only in part.
TNoticeTiming &NoticeTiming()
{
    static TNoticeTiming Timing;
    return Timing;
}

// The logo tile and the labels of a notice, each painted by itself; a left click inside runs
// OnClick.
class TNoticePart : public QWidget
{
public:
    enum TShape { npLogo, npLine, npEllipsis, npCentred, npWrapped };

    TNoticePart(TNoticePopupForm *AForm, TShape AShape, const QRect &ABox, int APixelHeight,
                bool ABold)
        : QWidget(AForm), FForm(AForm), FShape(AShape)
    {
        setGeometry(ABox);
        if (FShape != npLogo)
            setFont(DialogFont(APixelHeight, ABold));
        setCursor(Qt::PointingHandCursor);
    }

    QString Caption;
    TColor Color = clWhite;
    std::function<void()> OnClick;

    QString ShownText() const
    {
        return FShape == npEllipsis ? fontMetrics().elidedText(Caption, Qt::ElideRight, width())
                                    : Caption;
    }
    // The lines drawn: for a wrapping label those that fit its height whole.
    QStringList Lines() const
    {
        if (FShape != npWrapped)
            return {ShownText()};
        QStringList Lines = WrapLines(font(), width(), Caption);
        const QFontMetrics Metrics = fontMetrics();
        // The first line needs the font height, each further one a line spacing. With both at 16,
        // a 40 pixel label gives (40 - 16) / 16 + 1 = 2 lines. At least one line is kept, even in
        // a label that is too low.
        const int Fit = std::max(1, (height() - Metrics.height()) / Metrics.lineSpacing() + 1);
        return Lines.mid(0, Fit);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter Painter(this);
        if (FShape == npLogo) {
            FForm->PaintLogo(Painter, width(), height());
            return;
        }
        Painter.setFont(font());
        Painter.setPen(ToQColor(Color));
        const QFontMetrics Metrics = fontMetrics();
        if (FShape == npWrapped) {
            int Y = 0;
            for (const QString &Line : Lines()) {
                // drawText takes the baseline, so the ascent is added to the top of the line.
                Painter.drawText(0, Y + Metrics.ascent(), Line);
                Y += Metrics.lineSpacing();
            }
            return;
        }
        const Qt::Alignment Align = FShape == npCentred ? Qt::AlignHCenter : Qt::AlignLeft;
        Painter.drawText(rect(), Align | Qt::AlignTop | Qt::TextSingleLine, ShownText());
    }

    void mouseReleaseEvent(QMouseEvent *AEvent) override
    {
        // A release outside the part does nothing, so a press can be called off by dragging away.
        // The event stays accepted and does not go on to the form; otherwise a click on the cross
        // would also run the form's NoticeClick.
        if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()) && OnClick)
            OnClick();
    }

private:
    TNoticePopupForm *FForm;
    TShape FShape;
};

TNoticePopupForm::TNoticePopupForm()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowDoesNotAcceptFocus)
{
    // A notice takes no focus, has no taskbar button and stays on top even while the main
    // window is minimised; a click does not activate it either.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle("Kelvor");
    setCursor(Qt::PointingHandCursor);
    SetDialogFont(this);
    resize(380, 104);
    SetAlphaBlendValue(0);

    FLogo = new TNoticePart(this, TNoticePart::npLogo, QRect(16, 22, 60, 60), 0, false);
    FApp = new TNoticePart(this, TNoticePart::npLine, QRect(92, 12, 250, 15), 11, true);
    FApp->Caption = "KELVOR";
    FClose = new TNoticePart(this, TNoticePart::npCentred, QRect(350, 6, 22, 22), 16, false);
    FClose->Caption = QString(QChar(0x00D7));
    FClose->setToolTip("Close");
    FTitle = new TNoticePart(this, TNoticePart::npEllipsis, QRect(92, 30, 272, 20), 15, true);
    FText = new TNoticePart(this, TNoticePart::npWrapped, QRect(92, 54, 272, 40), 12, false);
    // The close cross is left out here: it must only dismiss the notice, without running the open
    // action.
    for (TNoticePart *Part : {FLogo, FApp, FTitle, FText})
        Part->OnClick = [this] { NoticeClick(); };
    FClose->OnClick = [this] { lblCloseClick(); };

    FTimer = new QTimer(this);
    FTimer->setInterval(30);
    connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });

    // Comes after the parts are created, because their boxes above are given for 96 pixels per
    // inch.
    ScaleToMainFormPpi(this);
    // From here until the destructor the form is in Live, so CloseAllNotices also finds notices
    // that Release has already taken out of Open.
    Stack().Live << this;
}

TNoticePopupForm::~TNoticePopupForm()
{
    FTimer->stop();
    TNoticeStack &S = Stack();
    S.Live.removeOne(this);
    // After Release the form is no longer in Open and the gap is already closed. Only a notice
    // deleted while still open makes the others move here.
    if (S.Open.removeOne(this))
        LayoutNotices();
}

bool TNoticePopupForm::TimerActive() const
{
    return FTimer->isActive();
}

QString TNoticePopupForm::Title() const { return FTitle->Caption; }
QString TNoticePopupForm::Text() const { return FText->Caption; }
QString TNoticePopupForm::ShownTitle() const { return FTitle->ShownText(); }
QStringList TNoticePopupForm::ShownTextLines() const { return FText->Lines(); }

int TNoticePopupForm::FrameWidth() const
{
    return UiScale(FAlert ? 3 : 2, FormCurrentPPI(this));
}

QWidget *TNoticePopupForm::pbLogo() const { return FLogo; }
QWidget *TNoticePopupForm::lblApp() const { return FApp; }
QWidget *TNoticePopupForm::lblClose() const { return FClose; }
QWidget *TNoticePopupForm::lblTitle() const { return FTitle; }
QWidget *TNoticePopupForm::lblText() const { return FText; }

void TNoticePopupForm::SetAlphaBlendValue(int AValue)
{
    FAlphaBlendValue = AValue;
    setWindowOpacity(AValue / 255.0);
}

// Fading in takes 7 ticks with a step of 35: six reach 210, the seventh reaches 245 and switches
// to showing. Fading out mirrors this and releases the form on the seventh tick. In between, the
// default 8000 ms at 30 ms a tick last 267 ticks, plus those during which the pointer rests on the
// notice.
void TNoticePopupForm::Tick()
{
    if (FFading == 1) {
        if (FAlphaBlendValue + NoticeFadeStep >= NoticeMaxAlpha) {
            SetAlphaBlendValue(NoticeMaxAlpha);
            FFading = 0;
        } else {
            SetAlphaBlendValue(FAlphaBlendValue + NoticeFadeStep);
        }
    } else if (FFading == -1) {
        // Tested before subtracting, so the alpha never goes below 0.
        if (FAlphaBlendValue <= NoticeFadeStep)
            Release();
        else
            SetAlphaBlendValue(FAlphaBlendValue - NoticeFadeStep);
    } else {
        // The display time pauses while the pointer rests on the notice.
        const TNoticeTiming &Timing = NoticeTiming();
        QPoint Pointer = QCursor::pos();
        const bool Known = Timing.PointerPos ? Timing.PointerPos(Pointer) : true;
        // Both are screen coordinates. With an unknown pointer position the time runs on, so the
        // notice cannot stay up for good.
        if (Known && frameGeometry().contains(Pointer))
            return;
        FLeftMs -= Timing.TickMs;
        if (FLeftMs <= 0)
            FFading = -1;
    }
}

void TNoticePopupForm::NoticeClick()
{
    // The action is moved to a local before the release, so a second click that still arrives
    // finds it empty and the action runs once at most.
    std::function<void()> OnOpen = std::exchange(FOnOpen, nullptr);
    Release();
    if (OnOpen)
        OnOpen();
}

void TNoticePopupForm::lblCloseClick()
{
    // Only the state changes; the next tick fades on from the current alpha, even in the middle of
    // fading in. Until the fade ends, the notice keeps its place in the stack and can still be
    // clicked.
    FFading = -1;
}

void TNoticePopupForm::Release()
{
    // A click and the last fading tick can both lead here; only the first one has an effect.
    if (FReleased)
        return;
    FReleased = true;
    FTimer->stop();
    // Out of the stack at once, so a notice opened from the click's own action never frees
    // this one while its handler still runs.
    hide();
    if (Stack().Open.removeOne(this))
        LayoutNotices();
    // Deferred because the call may come from a mouse handler of a child part or from the form's
    // own timer, which must outlive their running code.
    deleteLater();
}

void TNoticePopupForm::paintEvent(QPaintEvent *)
{
    // The frame is painted over this by the attached gradient frame.
    QPainter Painter(this);
    Painter.fillRect(rect(), ToQColor(FColors.Back));
}

void TNoticePopupForm::mouseReleaseEvent(QMouseEvent *AEvent)
{
    // Reached for clicks on the bare form between the parts.
    if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
        NoticeClick();
}

void TNoticePopupForm::PaintLogo(QPainter &APainter, int AW, int AH) const
{
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing, true);
    const int Pen = std::max(UiScale(1, FormCurrentPPI(this)), 1);
    APainter.setBrush(ToQColor(FColors.Badge));
    APainter.setPen(QPen(ToQColor(FColors.Accent), Pen));
    // Corner ellipses of a quarter of the width and height, the outline inside the tile.
    const QRectF Tile(Pen / 2.0, Pen / 2.0, AW - Pen, AH - Pen);
    // drawRoundedRect takes radii, so the quarter is halved: a 60 pixel tile has corner ellipses
    // 15 wide and a radius of 7.5.
    APainter.drawRoundedRect(Tile, (AW / 4) / 2.0, (AH / 4) / 2.0);
    APainter.restore();

    const QFont Font = DialogFont(qRound(AH * 0.62), true);
    const QFontMetrics Metrics(Font);
    const QString Letter = "K";
    APainter.setFont(Font);
    APainter.setPen(ToQColor(FColors.Logo));
    const int X = (AW - Metrics.horizontalAdvance(Letter)) / 2;
    const int Y = (AH - Metrics.height()) / 2;
    APainter.drawText(X, Y + Metrics.ascent(), Letter);
}

TNoticePopupForm *ShowNoticePopup(const QString &ATitle, const QString &AText, bool AAlert,
                                  const TNoticeColors &AColors, QScreen *AMonitor,
                                  std::function<void()> AOnOpen)
{
    if (!AMonitor)
        AMonitor = QGuiApplication::primaryScreen();
    const QRect WorkArea = AMonitor ? AMonitor->availableGeometry() : QRect();
    return ShowNoticePopup(ATitle, AText, AAlert, AColors, WorkArea, std::move(AOnOpen));
}

TNoticePopupForm *ShowNoticePopup(const QString &ATitle, const QString &AText, bool AAlert,
                                  const TNoticeColors &AColors, const QRect &AWorkArea,
                                  std::function<void()> AOnOpen)
{
    TNoticeStack &S = Stack();
    // The destructor takes the notice out of Open, which is what ends this loop. With four open,
    // one goes and the new notice becomes the fourth.
    while (S.Open.size() >= NoticeMaxOpen)
        delete S.Open.first();  // at once, without fading
    // One work area serves the whole stack, so older notices move along when the new one opens on
    // another monitor.
    S.WorkArea = AWorkArea;

    const TNoticeTiming &Timing = NoticeTiming();
    auto *Form = new TNoticePopupForm;
    Form->FColors = AColors;
    Form->FAlert = AAlert;
    Form->FOnOpen = std::move(AOnOpen);
    Form->FLeftMs = AAlert ? Timing.AlertShowMs : Timing.ShowMs;

    Form->FApp->Color = AColors.DimText;
    Form->FClose->Color = AColors.DimText;
    Form->FTitle->Color = AColors.Text;
    Form->FText->Color = AColors.Text;
    Form->FTitle->Caption = ATitle;
    Form->FText->Caption = AText;
    // The frame: the accent at the top fading to black at the bottom, thicker for an alert.
    const int Frame = Form->FrameWidth();
    Form->setContentsMargins(Frame, Frame, Frame, Frame);
    AttachGradientFrame(Form, AColors.Accent);

    Form->SetAlphaBlendValue(0);
    // The form must be in Open before the layout to get a position, and placed before show() so
    // that it does not appear elsewhere first.
    S.Open << Form;
    LayoutNotices();
    Form->show();
    Form->FFading = 1;
    // At least 1 ms, since a QTimer with interval 0 fires on every pass of the event loop.
    Form->FTimer->start(std::max(Timing.TickInterval, 1));
    return Form;
}

// In a work area of 1920 x 1040 at the origin, with 380 x 104 notices and a margin of 10, the
// newest goes to (1530, 926) and the next older one to (1530, 812).
void LayoutNotices()
{
    const TNoticeStack &S = Stack();
    if (S.Open.isEmpty())
        return;
    const int Margin = UiScale(10, FormCurrentPPI(S.Open.last()));
    // Computed from x and width because QRect::right() is one pixel less.
    const int Right = S.WorkArea.x() + S.WorkArea.width();
    int Y = S.WorkArea.y() + S.WorkArea.height() - Margin;
    for (auto It = S.Open.crbegin(); It != S.Open.crend(); ++It) {
        TNoticePopupForm *Notice = *It;
        Y -= Notice->height();
        Notice->move(Right - Margin - Notice->width(), Y);
        Y -= Margin;
    }
}

void CloseAllNotices()
{
    TNoticeStack &S = Stack();
    // Both lists are emptied before deleting: the destructors then find nothing to lay out and do
    // not change the list that is being walked.
    S.Open.clear();
    const QList<TNoticePopupForm *> Live = std::exchange(S.Live, {});
    qDeleteAll(Live);
}

QList<TNoticePopupForm *> OpenNotices()
{
    return Stack().Open;
}

QRect NoticeWorkArea()
{
    return Stack().WorkArea;
}

TNoticePopupForm *ShowMainWindowNotice(const TNoticeHost &AHost, QString &AObjId,
                                       const QString &ATitle, const QString &AText,
                                       bool AAlert, const TNoticeColors &AColors)
{
    // Taken before the closing check, so the id is used up even when no notice is shown and cannot
    // stick to a later one.
    const QString ObjId = std::exchange(AObjId, QString());
    if (AHost.Closing && AHost.Closing())
        return nullptr;
    const bool HasMain = AHost.MainWindow != nullptr;
    // The pointer turns null when the main window is destroyed. HasMain tells that case, where a
    // click must do nothing, from a host that had no window to begin with.
    QPointer<QWidget> Main = AHost.MainWindow;
    auto OnOpen = [AHost, ObjId, HasMain, Main] {
        if ((HasMain && !Main) || (AHost.Closing && AHost.Closing()))
            return;
        if (AHost.RestoreMainWindow)
            AHost.RestoreMainWindow();
        // Asked after the restore, so the lock state that the restore leaves behind decides.
        const bool Locked = AHost.IsLocked && AHost.IsLocked();
        if (!ObjId.isEmpty() && !Locked && AHost.ShowObjectOnMap)
            AHost.ShowObjectOnMap(ObjId);
    };
    return ShowNoticePopup(ATitle, AText, AAlert, AColors, HasMain ? Main->screen() : nullptr,
                           OnOpen);
}

TNoticeColors NoticeSchemeColors(TColor AListBack, TColor AOwnBubble, TColor AText,
                                 TColor ADimText, TColor AActiveLabel, bool AChatScheme)
{
    TNoticeColors Colors;
    Colors.Back = AListBack;
    Colors.Badge = AOwnBubble;
    Colors.Text = AText;
    Colors.DimText = ADimText;
    Colors.Accent = AActiveLabel;
    Colors.Logo = AChatScheme ? ChatAccentColor : AText;
    return Colors;
}

TStatusTailWidths StatusTailWidths(int AClientWidth, int APanelsBefore, int APanel5TextWidth,
                                   int ASwarmPanelW, int APPI)
{
    TStatusTailWidths Widths;
    Widths.Panel5 = APanel5TextWidth + UiScale(20, APPI);
    const int Min4 = std::max(ASwarmPanelW, UiScale(120, APPI));
    // At 96 pixels per inch, a bar of 1000 with 600 before and a text of 80 gives panel 5 a width
    // of 100 and panel 4 one of 300. In a bar of 750 only 50 would remain, so panel 4 takes its
    // minimum and the panels together exceed the bar.
    Widths.Panel4 = std::max(AClientWidth - APanelsBefore - Widths.Panel5, Min4);
    return Widths;
}
