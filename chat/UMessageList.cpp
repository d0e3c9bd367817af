#include "chat/UMessageList.h"

#include "ui/UModernUIDraw.h"
#include "chat/UMessagePaint.h"

#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QToolTip>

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
        PaintMessageItem(*APainter, FList->RowSource(), AIndex.row(), Item, FList->Context());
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
    FConvKey = AConvKey;
    FRows = ARows;
    QStringList Ids;
    Ids.reserve(FRows.size());
    for (const TChatMessageRow &Row : FRows)
        Ids.append(Row.MsgId);
    setUpdatesEnabled(false);
    clear();
    addItems(Ids);  // one insertion, one layout
    setUpdatesEnabled(true);
    if (count() > 0)
        scrollToBottom();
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
