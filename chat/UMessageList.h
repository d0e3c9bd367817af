#pragma once
// The owner-drawn message lists of the main window (the open conversation and the split pane):
// one item per displayed row, whose text is the row's message id. Size, painting and hit tests
// of an item all go through LayoutMessage (UMessageLayout) and the painting of UMessagePaint;
// the list draws no selection, focus or hover look of its own and shows a row's hint as its
// tooltip. Main thread only.

#include "ui/UModernUI.h"
#include "chat/UMessageLayout.h"
#include "net/UChatTypes.h"

#include <QList>
#include <QListWidget>
#include <QRect>
#include <QString>

#include <functional>

class TMessageList : public QListWidget
{
public:
    explicit TMessageList(TMessageViewContext &AContext, QWidget *AParent = nullptr);

    // The items become the message ids of ARows (one update); the list scrolls to the newest
    // row and repaints.
    void SetRows(const QString &AConvKey, const QList<TChatMessageRow> &ARows);
    const QList<TChatMessageRow> &Rows() const { return FRows; }
    QString ConvKey() const { return FConvKey; }
    // Every item measured again (text size, colours, density or width changed); a list that
    // showed its newest row still does.
    void Relayout();
    // The row with the id is at least partly inside the visible area.
    bool IsRowVisible(const QString &AMsgId) const;

    TMessageViewContext &Context() const { return FContext; }
    // The rows, their conversation and the client width, as the layout takes them.
    TMessageRows RowSource() const { return TMessageRows{FRows, FConvKey, viewport()->width()}; }
    // The item rectangle of row AIndex in viewport coordinates, as wide as the viewport; empty
    // for an index outside the items.
    QRect ItemRect(int AIndex) const;
    // The row at a viewport point, -1 where there is none.
    int RowAt(const QPoint &APoint) const;
    // The layout of row AIndex at the list's current width.
    TMsgLayout LayoutOf(int AIndex) const;

    // The tooltip of row AIndex; MessageRowHint of the row when unset. Empty shows none.
    std::function<QString(int AIndex)> OnRowHint;

    void doItemsLayout() override;

protected:
    void resizeEvent(QResizeEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;
    bool viewportEvent(QEvent *AEvent) override;

private:
    bool AtBottom() const;

    TMessageViewContext &FContext;
    QString FConvKey;
    QList<TChatMessageRow> FRows;
    bool FKeepBottom = false;  // the next layout scrolls to the newest row again
};
