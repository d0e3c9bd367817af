#pragma once
// Leaves the painting of a list's rows to the window: a delegate that calls back for every row's
// paint and height. Main thread only.

#include <QPainter>
#include <QStyledItemDelegate>

#include <functional>
#include <utility>

// A row is as high as its item says, else as AHeight gives.
class TOwnerDrawDelegate : public QStyledItemDelegate
{
public:
    using TDraw = std::function<void(QPainter &, int, const QStyleOptionViewItem &)>;
    using THeight = std::function<int(int)>;

    TOwnerDrawDelegate(QObject *AParent, TDraw ADraw, THeight AHeight)
        : QStyledItemDelegate(AParent), FDraw(std::move(ADraw)), FHeight(std::move(AHeight))
    {
    }

    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        APainter->save();
        FDraw(*APainter, AIndex.row(), AOption);
        APainter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &AIndex) const override
    {
        const QVariant Stored = AIndex.data(Qt::SizeHintRole);
        return Stored.isValid() ? Stored.toSize() : QSize(1, FHeight(AIndex.row()));
    }

private:
    TDraw FDraw;
    THeight FHeight;
};
