// Split screen of the main window: a second, inactive chat beside the open one. The split pane
// sits left of the splitter, the main pane right of it; lstMessages always shows the active
// chat and lstSplit the inactive one, and the two lists change panes when the chats change
// roles. A click into the inactive list makes its chat the active one.

#include "window/Unit1.h"

#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "chat/UConvHeaderText.h"
#include "chat/UDataStore.h"
#include "chat/USplitPanes.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {
// Laying out all rows is put off until the size has been still for this long, so dragging the
// splitter doesn't do it at every step.
constexpr int RemeasureDelayMs = 150;
constexpr int MinPaneWidth = 150;  // px
constexpr int FrameBand = 3;       // px

// An event filter made of a function, for the window's own children.
class TSplitEventHook : public QObject
{
public:
    TSplitEventHook(QObject *AParent, std::function<bool(QObject *, QEvent *)> AHook)
        : QObject(AParent), FHook(std::move(AHook))
    {
    }

protected:
    // True from the function stops the event before the watched object gets it; false passes it
    // on.
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override { return FHook(AWatched, AEvent); }

private:
    std::function<bool(QObject *, QEvent *)> FHook;
};

// The frame over a message list while split: four bands along the inside of its edges. It lets
// the mouse through and moves with its list from pane to pane.
class TListFrame : public QWidget
{
public:
    // A child of its list, so it follows when SwapSplitLists gives the list another parent. It
    // starts hidden and is shown only while the screen is split.
    explicit TListFrame(QWidget *AList) : QWidget(AList)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }
    void SetColor(TColor AColor)
    {
        if (AColor != FColor) {
            FColor = AColor;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Nothing sensible can be drawn before the list has been given a size.
        if (width() < 2 || height() < 2)
            return;
        QPainter Canvas(this);
        const QColor Color = ToQColor(FColor);
        Canvas.fillRect(0, 0, width(), FrameBand, Color);
        Canvas.fillRect(0, height() - FrameBand, width(), FrameBand, Color);
        Canvas.fillRect(0, 0, FrameBand, height(), Color);
        Canvas.fillRect(width() - FrameBand, 0, FrameBand, height(), Color);
    }

private:
    TColor FColor = clBlack;
};

QLabel *PaneLabel(QWidget *ABar)
{
    auto *Label = new QLabel(ABar);
    QFont Font(UiFontName());
    Font.setBold(true);
    Font.setPixelSize(15);
    Label->setFont(Font);
    return Label;
}

// Works on a copy of the palette and sets it back, so the label's other colours stay as they are.
void SetLabelColor(QLabel *ALabel, TColor AColor)
{
    QPalette Pal = ALabel->palette();
    Pal.setColor(QPalette::WindowText, ToQColor(AColor));
    ALabel->setPalette(Pal);
}
}  // namespace

// Runs once the panes and lists exist, and sets up everything while the split is still closed;
// btnSplitClick shows the panes and frames later.
void TForm1::BuildSplitScreen()
{
    splSplit->setHandleWidth(ScaleValue(5));
    // Together with the minimum widths this keeps both chats in view: neither pane can be dragged
    // down to nothing.
    splSplit->setChildrenCollapsible(false);
    splSplit->setOpaqueResize(true);
    splSplit->setStretchFactor(0, 1);
    splSplit->setStretchFactor(1, 1);
    pnlSplit->setMinimumWidth(MinPaneWidth);
    pnlMainPane->setMinimumWidth(MinPaneWidth);
    // Qt sends this signal when the handle is dragged, not for setSizes, so ApplySplitRatio can't
    // overwrite the kept share with its own rounded widths.
    connect(splSplit, &QSplitter::splitterMoved, this, [this] { splSplitMoved(); });

    auto *SplitBar = new QHBoxLayout(pnlSplitBar);
    SplitBar->setContentsMargins(ScaleValue(8), ScaleValue(2), ScaleValue(4), ScaleValue(2));
    lblSplitConv = PaneLabel(pnlSplitBar);
    lblSplitConv->setObjectName("lblSplitConv");
    SplitBar->addWidget(lblSplitConv, 1);
    btnSplitClose = new QPushButton("X", pnlSplitBar);
    btnSplitClose->setObjectName("btnSplitClose");
    btnSplitClose->setToolTip("Close the split screen");
    btnSplitClose->setFixedWidth(ScaleValue(28));
    connect(btnSplitClose, &QPushButton::clicked, this, [this] {
        CloseSplit();
        FocusComposer();
        RefreshModernUI();
    });
    SplitBar->addWidget(btnSplitClose);
    auto *MainBar = new QHBoxLayout(pnlMainBar);
    MainBar->setContentsMargins(ScaleValue(8), ScaleValue(2), ScaleValue(4), ScaleValue(2));
    lblMainConv = PaneLabel(pnlMainBar);
    lblMainConv->setObjectName("lblMainConv");
    MainBar->addWidget(lblMainConv, 1);
    pnlSplitBar->setFixedHeight(ScaleValue(30));
    pnlMainBar->setFixedHeight(ScaleValue(30));

    FMainListFrame = new TListFrame(lstMessages);
    FSplitListFrame = new TListFrame(lstSplit);
    FRemeasureTimer = new QTimer(this);
    FRemeasureTimer->setSingleShot(true);
    FRemeasureTimer->setInterval(RemeasureDelayMs);
    connect(FRemeasureTimer, &QTimer::timeout, this, [this] { RemeasureTimerTick(); });

    auto *Hook = new TSplitEventHook(this, [this](QObject *AWatched, QEvent *AEvent) {
        // The inactive list's viewport is watched for mouse and menu events only; the other three
        // objects matter just for their resizes.
        if (AWatched == lstSplit->viewport())
            return SplitListMouse(AEvent);
        if (AEvent->type() != QEvent::Resize)
            return false;
        if (AWatched == splSplit) {
            // Once the splitter has shared out the new width: the kept share decides.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!AppClosing)
                        ApplySplitRatio();
                },
                Qt::QueuedConnection);
        } else {  // either list
            auto *List = static_cast<QWidget *>(AWatched);
            (List == lstMessages ? FMainListFrame : FSplitListFrame)->setGeometry(List->rect());
            RestartRemeasure();
        }
        return false;
    });
    splSplit->installEventFilter(Hook);
    lstMessages->installEventFilter(Hook);
    lstSplit->installEventFilter(Hook);
    lstSplit->viewport()->installEventFilter(Hook);
}

bool TForm1::SplitVisible() const
{
    // isHidden asks whether the pane itself was hidden. isVisible would also turn false while the
    // whole window is hidden, and the split would seem closed.
    return FUiReady && pnlSplit && !pnlSplit->isHidden();
}

bool TForm1::IsInSplitPane(const QString &AKey) const
{
    // An empty key never matches, even when AKey is empty too.
    return SplitVisible() && !FSplitConvKey.isEmpty() && FSplitConvKey == AKey;
}

// Works as a switch: closes an open split, otherwise opens one if a chat is selected and a second
// one is among the open tabs. The refusals come before any state is changed.
void TForm1::btnSplitClick()
{
    if (AppClosing || !FUiReady)
        return;
    if (SplitVisible()) {
        CloseSplit();
        RefreshModernUI();
        return;
    }
    if (FConvKind == ckNone) {
        ShowInfo("Select a person or group first.");
        return;
    }
    QStringList Keys;
    for (const TOpenConvInfo &Tab : std::as_const(FOpenConvs))
        Keys << Tab.ConvKey;
    // A negative index means that no open tab can serve as the second chat.
    const int Partner = SplitPartnerIndex(Keys, FConvKey, IsLocalTabKey);
    if (Partner < 0) {
        ShowInfo("Open a second chat first - split screen shows two different chats.");
        return;
    }
    FSplitConvKey = FConvKey;  // the open chat moves into the left pane, inactive
    FSplitRatio = 0.5;
    // The pane must be shown before the reload below, since FillSplitList and UpdateSplitLabels do
    // nothing while it is hidden.
    pnlSplit->show();
    pnlMainBar->show();
    FMainListFrame->show();
    FSplitListFrame->show();
    ApplySplitRatio();
    ReloadSplitConversation();
    // With A open and B as partner, A has just been loaded into the left list, and B now opens in
    // the main one. The captions are set again afterwards to match both.
    OpenConversation(Keys.at(Partner));
    UpdateSplitLabels();
    lstMessages->viewport()->update();
    lstSplit->viewport()->update();
    RefreshModernUI();
}

void TForm1::CloseSplit()
{
    if (!FUiReady)
        return;
    // Must come before the pane is hidden. After an odd number of swaps lstMessages sits in the
    // split pane, and the active chat would vanish with it.
    if (lstMessages->parentWidget() == pnlSplit)
        SwapSplitLists();  // the active chat goes back to the main pane
    // An empty key marks that there is no inactive chat; IsInSplitPane, SwapSplitChats and
    // SplitShown rely on it.
    FSplitConvKey.clear();
    FSplitRows.clear();
    lstSplit->SetRows(QString(), {});
    pnlSplit->hide();
    pnlMainBar->hide();
    FMainListFrame->hide();
    FSplitListFrame->hide();
    RebuildConvTabs();  // the Split button's enabled state
    lstMessages->viewport()->update();
}

// The chats keep their places and the list widgets change panes. With A active on the right and B
// inactive on the left, lstMessages moves left and opens B, while lstSplit moves right and loads
// A.
void TForm1::SwapSplitChats()
{
    if (AppClosing || FSplitConvKey.isEmpty() || !SplitVisible())
        return;
    // Kept aside because the next line overwrites the key that is to be opened at the end.
    const QString Inactive = FSplitConvKey;
    FSplitConvKey = FConvKey;
    SwapSplitLists();
    ReloadSplitConversation();
    OpenConversation(Inactive);
    UpdateSplitLabels();
    lstMessages->viewport()->update();
    lstSplit->viewport()->update();
    FocusComposer();
}

void TForm1::SwapSplitLists()
{
    QWidget *ActivePane = lstMessages->parentWidget();
    QWidget *OtherPane = lstSplit->parentWidget();
    auto *ActiveLayout = qobject_cast<QVBoxLayout *>(ActivePane->layout());
    auto *OtherLayout = qobject_cast<QVBoxLayout *>(OtherPane->layout());
    // Both layouts are checked before anything moves, so a failed cast can't leave a list without
    // a pane.
    if (!ActiveLayout || !OtherLayout || ActivePane == OtherPane)
        return;
    // Holds back painting until both lists are in place, so the half-done exchange never shows.
    setUpdatesEnabled(false);
    ActiveLayout->removeWidget(lstMessages);
    OtherLayout->removeWidget(lstSplit);
    lstMessages->setParent(OtherPane);
    lstSplit->setParent(ActivePane);
    OtherLayout->addWidget(lstMessages, 1);
    ActiveLayout->addWidget(lstSplit, 1);
    // setParent hides a widget, so both lists must be shown again.
    lstMessages->show();
    lstSplit->show();
    setUpdatesEnabled(true);
}

// True means the key belonged to the inactive chat and the swap was carried out, so the caller
// need not open it. False leaves everything unchanged.
bool TForm1::ActivateSplitChat(const QString &AKey)
{
    if (!IsInSplitPane(AKey) || AKey == FConvKey)
        return false;
    SwapSplitChats();
    return true;
}

void TForm1::ReloadSplitConversation()
{
    if (AppClosing)
        return;
    // Starts from an empty list, so without a store or a key the pane shows no rows instead of
    // those of the chat before.
    FSplitRows.clear();
    TChatDataStore *Store = FCore.Store();
    if (Store && !FSplitConvKey.isEmpty()) {
        try {
            Store->GetHistoryRows(FSplitConvKey, FSplitRows);
        } catch (...) {
            // Rows read before the failure are dropped, so the pane doesn't show half a history as
            // if it were whole.
            FSplitRows.clear();
            AddLog("The conversation could not be loaded: " + ExceptionText(std::current_exception()));
        }
        const TConversationCore *Conv = FCore.Conversations();
        // The prompt is not part of the rows read from the store, so it is added behind them at
        // each reload.
        if (Conv && Conv->HasResendPrompt(FSplitConvKey))
            FSplitRows << Conv->MakeResendPromptRow(FSplitConvKey);
    }
    FillSplitList();  // the inactive chat sends no read receipts
}

// Shows FSplitRows as they stand, without reading the store. Font and palette are taken from the
// active list, so both chats look alike.
void TForm1::FillSplitList()
{
    if (AppClosing || !SplitVisible())
        return;
    lstSplit->setFont(lstMessages->font());
    lstSplit->setPalette(lstMessages->palette());
    lstSplit->SetRows(FSplitConvKey, FSplitRows);
    UpdateSplitLabels();  // the captions' colours follow the scheme too
}

// Used for the active chat's caption and for its frame, so the two match.
TColor TForm1::ActiveLabelColor() const
{
    return FColorScheme == csChat ? RgbColor(0, 0xC0, 0) : FTextColor;
}

TColor TForm1::SplitFrameColor() const
{
    return FColorScheme == csChat ? clBlack : FBubbleBorderColorMine;
}

void TForm1::UpdateSplitLabels()
{
    if (AppClosing || !SplitVisible())
        return;
    // Which pane is active isn't stored anywhere; the present parent of lstMessages tells it, so
    // it can't get out of step with the lists.
    const bool ActiveLeft = lstMessages->parentWidget() == pnlSplit;
    QLabel *Active = ActiveLeft ? lblSplitConv : lblMainConv;
    QLabel *Other = ActiveLeft ? lblMainConv : lblSplitConv;
    Active->setText(ConvTitle(FConvKey));
    SetLabelColor(Active, ActiveLabelColor());
    Other->setText(ConvTitle(FSplitConvKey));
    SetLabelColor(Other, FTextColor);
    // The cast holds because BuildSplitScreen creates both frames as TListFrame.
    static_cast<TListFrame *>(FMainListFrame)->SetColor(ActiveLabelColor());
    static_cast<TListFrame *>(FSplitListFrame)->SetColor(SplitFrameColor());
    // Keeps the frames above the lists' other child widgets, such as the viewport, which would
    // cover them.
    FMainListFrame->raise();
    FSplitListFrame->raise();
}

void TForm1::ApplySplitRatio()
{
    if (!SplitVisible())
        return;
    // Only the left width is worked out; the right pane gets the rest, so the sum stays the same.
    // Panes of 300 and 500 px with a left width of 400 become 400 and 400. A negative result
    // leaves the sizes alone.
    const int Width = SplitPaneWidth(FSplitRatio, pnlSplit->width(), pnlMainPane->width());
    if (Width >= 0)
        splSplit->setSizes({Width, pnlSplit->width() + pnlMainPane->width() - Width});
}

void TForm1::splSplitMoved()
{
    // value() gives 0 for a missing entry, so a splitter with fewer than two panes causes no
    // access out of range.
    const QList<int> Sizes = splSplit->sizes();
    SplitRatioOf(Sizes.value(0), Sizes.value(1), FSplitRatio);
}

void TForm1::RestartRemeasure()
{
    if (AppClosing || !FRemeasureTimer)
        return;
    FRemeasureTimer->start();  // a running one starts over
}

void TForm1::RemeasureTimerTick()
{
    FRemeasureTimer->stop();
    if (AppClosing)
        return;
    // Empty lists have nothing to lay out, and a hidden split list is left out.
    if (lstMessages->count() > 0)
        lstMessages->Relayout();
    if (SplitVisible() && lstSplit->count() > 0)
        lstSplit->Relayout();
}

// Press and double click are swallowed so the list doesn't act on them; the release makes the chat
// active. Other buttons and events such as the wheel pass through, so the inactive chat can still
// be scrolled.
bool TForm1::SplitListMouse(QEvent *AEvent)
{
    // A lambda, so the cast is made only in the branches where the event really is a mouse event.
    const auto Button = [AEvent] { return static_cast<QMouseEvent *>(AEvent)->button(); };
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The inactive chat has no selection and no menus.
        return Button() == Qt::LeftButton || Button() == Qt::RightButton;
    case QEvent::MouseButtonRelease:
        if (Button() != Qt::LeftButton && Button() != Qt::RightButton)
            return false;
        // The swap gives this list a new parent, which must not happen while its viewport is still
        // handling the release, so it waits for the event loop.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!AppClosing)
                    SwapSplitChats();
            },
            Qt::QueuedConnection);
        return true;
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// Both keys are written only when the result is true; on false the caller's strings stay
// untouched.
bool TForm1::SplitShown(QString &AMainKey, QString &ASplitKey)
{
    if (!SplitVisible() || FSplitConvKey.isEmpty())
        return false;
    AMainKey = FConvKey;
    ASplitKey = FSplitConvKey;
    return true;
}

// Chooses which chat remains: with A active and B inactive, true makes B active first and so keeps
// B, false keeps A. The plain CloseSplit then brings lstMessages back to the main pane if needed.
void TForm1::CloseSplit(bool ASwapFirst)
{
    if (ASwapFirst)
        SwapSplitChats();
    CloseSplit();
}
