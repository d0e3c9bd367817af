#pragma once
// The owner-drawn message lists of the main window (the open conversation and the split pane):
// one item per displayed row, whose text is the row's message id. Size, painting and hit tests
// of an item all go through LayoutMessage (UMessageLayout) and the painting of UMessagePaint;
// the list draws no selection or hover look of its own and shows a row's hint as its tooltip.
// The keyboard moves a focus over the rows (arrows, Page Up and Down, Home, End), marked around
// the row's bubble while the list has the focus and kept in view; the Menu key and Shift+F10 ask
// for that row's menu; screen readers read each item as author, time and text. Main thread only.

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
    // row and repaints. While the list has the keyboard focus, the focus stays on its message
    // when that is still there in the same conversation (kept in view), else it goes to the
    // newest row.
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
    // The Menu key or Shift+F10 on row AIndex: its menu at APos (viewport coordinates, on the
    // row's bubble and inside the visible area). Unset: the keys do nothing.
    std::function<void(int AIndex, const QPoint &APos)> OnRowMenuKey;
    // Where the keyboard's menu of row AIndex opens: at the bubble's lower left, kept inside the
    // visible area.
    QPoint MenuPoint(int AIndex) const;

    void doItemsLayout() override;
    // Letters typed on the list find nothing: the items' own texts are message ids.
    void keyboardSearch(const QString &) override {}

protected:
    void resizeEvent(QResizeEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;
    bool viewportEvent(QEvent *AEvent) override;
    void keyPressEvent(QKeyEvent *AEvent) override;
    void contextMenuEvent(QContextMenuEvent *AEvent) override;
    void focusInEvent(QFocusEvent *AEvent) override;

private:
    bool AtBottom() const;
    // The newest row at least partly in view, -1 for an empty list.
    int NewestVisibleRow() const;
    void OpenRowMenu();

    TMessageViewContext &FContext;
    QString FConvKey;
    QList<TChatMessageRow> FRows;
    bool FKeepBottom = false;  // the next layout scrolls to the newest row again
};
