/*
 * Lays a mouse-transparent child widget over a list's viewport and shows it while the list is
 * empty. Model signals and SetCondition lead to Refresh, which alone decides visibility, and an
 * event filter keeps the hint as large as the viewport.
 */
#include "ui/UEmptyListHint.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>

namespace {
constexpr int HintMargin = 8;  // from the list's top left corner, as the other list hints sit
}

TEmptyListHint::TEmptyListHint(QAbstractItemView *AView, const QString &AText)
    : QWidget(AView->viewport()), FView(AView), FText(AText)
{
    setObjectName(QStringLiteral("EmptyListHint"));
    setAccessibleName(AText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    AView->viewport()->installEventFilter(this);
    // The connections go to the model the view has now, so set the model before creating the hint.
    // These signals come after the change, so Refresh counts the rows as they then stand.
    if (QAbstractItemModel *Model = AView->model()) {
        connect(Model, &QAbstractItemModel::rowsInserted, this, &TEmptyListHint::Refresh);
        connect(Model, &QAbstractItemModel::rowsRemoved, this, &TEmptyListHint::Refresh);
        connect(Model, &QAbstractItemModel::modelReset, this, &TEmptyListHint::Refresh);
        connect(Model, &QAbstractItemModel::layoutChanged, this, &TEmptyListHint::Refresh);
    }
    setGeometry(AView->viewport()->rect());
    Refresh();
}

void TEmptyListHint::SetCondition(std::function<bool()> ACondition)
{
    FCondition = std::move(ACondition);
    Refresh();
}

void TEmptyListHint::Refresh()
{
    const QAbstractItemModel *Model = FView->model();
    const bool Empty = !Model || Model->rowCount(FView->rootIndex()) == 0;
    // A view without a model counts as empty. The condition is asked only when there are no rows.
    setVisible(Empty && (!FCondition || FCondition()));
}

bool TEmptyListHint::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == parent() && AEvent->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(AWatched, AEvent);
}

void TEmptyListHint::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    // Font and colour are read from the view at each painting, so a changed theme needs no copy
    // here.
    Canvas.setFont(FView->font());
    Canvas.setPen(FView->palette().color(QPalette::PlaceholderText));
    Canvas.drawText(rect().adjusted(HintMargin, HintMargin, -HintMargin, -HintMargin),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, FText);
}
