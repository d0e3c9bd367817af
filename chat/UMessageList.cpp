#include "chat/UMessageList.h"

void TMessageViewContext::DropThumbnails()
{
}

TMessageList::TMessageList(TMessageViewContext &AContext, QWidget *AParent)
    : QListWidget(AParent), FContext(AContext)
{
}

void TMessageList::SetRows(const QString &AConvKey, const QList<TChatMessageRow> &ARows)
{
    FConvKey = AConvKey;
    FRows = ARows;
    setUpdatesEnabled(false);
    clear();
    for (const TChatMessageRow &Row : FRows)
        addItem(Row.MsgId);
    setUpdatesEnabled(true);
    if (count() > 0)
        scrollToBottom();
    viewport()->update();
}

void TMessageList::Relayout()
{
    doItemsLayout();
    viewport()->update();
}

bool TMessageList::IsRowVisible(const QString &AMsgId) const
{
    if (AMsgId.isEmpty())
        return false;
    for (int I = 0; I < FRows.size(); ++I)
        if (FRows.at(I).MsgId == AMsgId)
            return visualItemRect(item(I)).intersects(viewport()->rect());
    return false;
}
