#include "chat/UMessageList.h"

#include "ui/UModernUIDraw.h"
#include "chat/UMessagePaint.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace {

// Measures and paints the items of one list from its rows; the item's own text is not shown.
class TMessageItemDelegate : public QStyledItemDelegate
{
public:
    explicit TMessageItemDelegate(TMessageList *AList) : QStyledItemDelegate(AList), FList(AList) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &AIndex) const override
    {
        const int Width = FList->viewport()->width();
        if (FList->Context().IsClosing())
            return QSize(Width, 24);
        return QSize(Width, MeasureListItem(FList->RowSource(), AIndex.row(), FList->Context()));
    }

    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        const QRect Item(AOption.rect.left(), AOption.rect.top(), FList->viewport()->width(), AOption.rect.height());
        PaintMessageItem(*APainter, FList->RowSource(), AIndex.row(), Item, FList->Context(),
                         AOption.state.testFlag(QStyle::State_HasFocus));
    }

private:
    TMessageList *FList;
};

}  // namespace

TMessageList::TMessageList(TMessageViewContext &AContext, QWidget *AParent)
    : QListWidget(AParent), FContext(AContext)
{
    setItemDelegate(new TMessageItemDelegate(this));
    setUniformItemSizes(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went would change the width, and so every item's height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setLayoutMode(QListView::SinglePass);
}

void TMessageList::SetRows(const QString &AConvKey, const QList<TChatMessageRow> &ARows)
{
    // A reload (a reaction, a pin, a new message) leaves the keyboard on its message.
    const bool Focused = hasFocus();
    const int Current = currentRow();
    const QString FocusId =
        Focused && AConvKey == FConvKey && Current >= 0 && Current < FRows.size() ? FRows.at(Current).MsgId : QString();
    const bool WasAtBottom = AtBottom();
    const int WasScrolled = verticalScrollBar()->value();

    FConvKey = AConvKey;
    FRows = ARows;
    QStringList Ids;
    Ids.reserve(FRows.size());
    for (const TChatMessageRow &Row : FRows)
        Ids.append(Row.MsgId);
    setUpdatesEnabled(false);
    clear();
    addItems(Ids);  // one insertion, one layout
    // Screen readers read an item's accessible text, not its own text (the id).
    for (int I = 0; I < FRows.size(); ++I)
        item(I)->setData(Qt::AccessibleTextRole, MessageSpokenText(FRows.at(I), FContext));
    setUpdatesEnabled(true);

    int Focus = -1;
    for (int I = 0; I < FRows.size() && Focus < 0 && !FocusId.isEmpty(); ++I)
        if (FRows.at(I).MsgId == FocusId)
            Focus = I;
    if (Focus >= 0 && !WasAtBottom) {
        executeDelayedItemsLayout();
        verticalScrollBar()->setValue(WasScrolled);
    } else if (count() > 0) {
        scrollToBottom();
    }
    if (Focused && count() > 0)
        setCurrentRow(Focus >= 0 ? Focus : count() - 1);  // and into view
    viewport()->update();
}

void TMessageList::Relayout()
{
    FKeepBottom = FKeepBottom || AtBottom();
    doItemsLayout();
    viewport()->update();
}

bool TMessageList::IsRowVisible(const QString &AMsgId) const
{
    if (AMsgId.isEmpty())
        return false;
    for (int I = 0; I < FRows.size() && I < count(); ++I)
        if (FRows.at(I).MsgId == AMsgId)
            return visualItemRect(item(I)).intersects(viewport()->rect());
    return false;
}

QRect TMessageList::ItemRect(int AIndex) const
{
    if (AIndex < 0 || AIndex >= count())
        return QRect();
    const QRect Visual = visualItemRect(item(AIndex));
    return QRect(Visual.left(), Visual.top(), viewport()->width(), Visual.height());
}

int TMessageList::RowAt(const QPoint &APoint) const
{
    const QModelIndex Index = indexAt(APoint);
    return Index.isValid() ? Index.row() : -1;
}

TMsgLayout TMessageList::LayoutOf(int AIndex) const
{
    return LayoutMessage(RowSource(), AIndex, FContext);
}

void TMessageList::doItemsLayout()
{
    QListWidget::doItemsLayout();
    if (FKeepBottom && count() > 0)
        scrollToBottom();
    FKeepBottom = false;
}

int TMessageList::NewestVisibleRow() const
{
    if (count() == 0)
        return -1;
    const int AtFoot = RowAt(QPoint(0, viewport()->height() - 1));
    return AtFoot >= 0 ? AtFoot : count() - 1;  // rows that end above the foot of the view
}

QPoint TMessageList::MenuPoint(int AIndex) const
{
    const QRect Bubble = RowBubbleRect(RowSource(), AIndex, ItemRect(AIndex), FContext);
    const QRect View = viewport()->rect();
    return QPoint(std::clamp(Bubble.left() + FContext.Scaled(12), View.left(), View.right()),
                  std::clamp(Bubble.bottom(), View.top(), View.bottom()));
}

void TMessageList::OpenRowMenu()
{
    const int Row = currentRow();
    if (!OnRowMenuKey || Row < 0 || Row >= FRows.size())
        return;
    scrollToItem(item(Row));  // the wheel may have taken it out of view
    OnRowMenuKey(Row, MenuPoint(Row));
}

void TMessageList::keyPressEvent(QKeyEvent *AEvent)
{
    const Qt::KeyboardModifiers Modifiers = AEvent->modifiers() & ~Qt::KeypadModifier;
    if (AEvent->key() == Qt::Key_Menu || (AEvent->key() == Qt::Key_F10 && Modifiers == Qt::ShiftModifier)) {
        OpenRowMenu();
        return;
    }
    if (AEvent->matches(QKeySequence::Copy)) {
        AEvent->ignore();  // the view would copy the item's own text, a message id
        return;
    }
    QListWidget::keyPressEvent(AEvent);
}

void TMessageList::contextMenuEvent(QContextMenuEvent *AEvent)
{
    // From the keyboard (the Menu key on X11, a screen reader's menu action): the focused row's
    // menu. The mouse's menu opens when the right button is released.
    if (AEvent->reason() != QContextMenuEvent::Keyboard) {
        AEvent->ignore();
        return;
    }
    OpenRowMenu();
}

void TMessageList::focusInEvent(QFocusEvent *AEvent)
{
    // The keyboard starts on the newest row in view, not on one out of sight (the list shows
    // its newest rows, the view's own start is its first); a click picks its own row.
    if (AEvent->reason() != Qt::MouseFocusReason && count() > 0) {
        const int Current = currentRow();
        if (Current < 0 || !visualItemRect(item(Current)).intersects(viewport()->rect()))
            setCurrentRow(NewestVisibleRow());
    }
    QListWidget::focusInEvent(AEvent);
}

bool TMessageList::AtBottom() const
{
    const QScrollBar *Bar = verticalScrollBar();
    return Bar->value() >= Bar->maximum();
}

void TMessageList::resizeEvent(QResizeEvent *AEvent)
{
    // Bubbles wrap to the width: a new width measures every item again, after the resizing.
    const bool WidthChanged = AEvent->size().width() != AEvent->oldSize().width();
    if (WidthChanged)
        FKeepBottom = FKeepBottom || AtBottom();
    QListWidget::resizeEvent(AEvent);
    if (WidthChanged)
        scheduleDelayedItemsLayout();
}

void TMessageList::paintEvent(QPaintEvent *AEvent)
{
    {
        QPainter Canvas(viewport());  // below the last item too: the list colour, not the palette's
        Canvas.fillRect(AEvent->rect(), ToQColor(FContext.Colors.ListBg));
    }
    if (!FContext.IsClosing())
        QListWidget::paintEvent(AEvent);
}

bool TMessageList::viewportEvent(QEvent *AEvent)
{
    if (AEvent->type() != QEvent::ToolTip)
        return QListWidget::viewportEvent(AEvent);
    const auto *Help = static_cast<QHelpEvent *>(AEvent);
    const int Row = RowAt(Help->pos());
    QString Hint;
    if (Row >= 0 && Row < FRows.size())
        Hint = OnRowHint ? OnRowHint(Row) : MessageRowHint(FRows.at(Row), FContext);
    Hint.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (Hint.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(Help->globalPos(), Hint, viewport(), ItemRect(Row));
    return true;
}
