// The main window's keyboard focus: Tab and Shift+Tab go round the window in the order of the
// screen (rail, chat or group list, tab row, header buttons, messages, composer, log, status
// chips), the local view in front taking the place of the chat. Controls of the window's own
// areas follow their places on the screen, which change with split screen and the priority
// tag; inside a local view its own order holds.

#include "window/Unit1.h"

#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <tuple>

namespace {

// An area of the window and how its controls are ordered: along the screen's rows (left to
// right), down its columns (top to bottom), or in the area's own focus chain.
enum TFocusFlow { ffAcross, ffDown, ffChain };

struct TFocusArea
{
    QWidget *Area;
    TFocusFlow Flow;
};

struct TFocusStop
{
    QWidget *Widget;
    int Area;
    int Along;
    int Aside;
};

bool TakesTabFocus(const QWidget *AWidget, const QWidget *AWindow)
{
    return AWidget->window() == AWindow && AWidget->isVisible() && AWidget->isEnabled() &&
           (AWidget->focusPolicy() & Qt::TabFocus) && !AWidget->focusProxy();
}

}  // namespace

QList<QWidget *> TForm1::FocusOrder() const
{
    QList<TFocusArea> Areas = {{pnlTop, ffDown}, {FRail, ffDown}, {pnlLeft, ffDown}, {pnlTabs, ffAcross}};
    if (FProfileCard && FProfileCard->isVisible())
        Areas << TFocusArea{FProfileCard, ffChain};
    const QString View = ViewKey();
    if (QWidget *Host = FLocalTabs && !View.isEmpty() ? FLocalTabs->LocalHost(View) : nullptr)
        Areas << TFocusArea{Host, ffChain};
    else
        Areas << TFocusArea{pnlConvBar, ffAcross} << TFocusArea{pnlMessages, ffAcross}
              << TFocusArea{pnlReplyBar, ffAcross} << TFocusArea{pnlProgress, ffAcross}
              << TFocusArea{pnlComposer, ffAcross};
    Areas << TFocusArea{pnlBottom, ffDown};

    // Where each widget stands in the window's focus chain, for the areas that keep it.
    QHash<const QWidget *, int> Chain;
    int Index = 0;
    for (QWidget *W = nextInFocusChain(); W && W != this && !Chain.contains(W); W = W->nextInFocusChain())
        Chain.insert(W, Index++);

    std::vector<TFocusStop> Stops;
    for (int A = 0; A < Areas.size(); ++A) {
        QWidget *Area = Areas.at(A).Area;
        if (!Area || !Area->isVisible())
            continue;
        QList<QWidget *> Widgets = Area->findChildren<QWidget *>();
        Widgets.prepend(Area);
        for (QWidget *W : std::as_const(Widgets)) {
            if (!TakesTabFocus(W, this))
                continue;
            const QPoint Centre = W->mapTo(this, W->rect().center());
            TFocusStop Stop{W, A, 0, 0};
            switch (Areas.at(A).Flow) {
            case ffAcross: Stop.Along = Centre.x(), Stop.Aside = Centre.y(); break;
            case ffDown: Stop.Along = Centre.y(), Stop.Aside = Centre.x(); break;
            case ffChain: Stop.Along = Chain.value(W, Index); break;
            }
            Stops.push_back(Stop);
        }
    }
    std::stable_sort(Stops.begin(), Stops.end(), [](const TFocusStop &L, const TFocusStop &R) {
        return std::tie(L.Area, L.Along, L.Aside) < std::tie(R.Area, R.Along, R.Aside);
    });
    QList<QWidget *> Order;
    for (const TFocusStop &Stop : Stops)
        if (!Order.contains(Stop.Widget))  // an area inside another one
            Order << Stop.Widget;
    return Order;
}

bool TForm1::focusNextPrevChild(bool ANext)
{
    if (!FUiReady || AppClosing || IsLocked())
        return QMainWindow::focusNextPrevChild(ANext);
    const QList<QWidget *> Order = FocusOrder();
    QWidget *Current = focusWidget();
    // The stop that holds the focus: the widget itself, or the stop it lies inside.
    int At = -1;
    for (QWidget *W = Current; W && At < 0 && W != this; W = W->parentWidget())
        At = int(Order.indexOf(W));
    if (Order.isEmpty() || (At < 0 && Current && Current != this && !isAncestorOf(Current)))
        return QMainWindow::focusNextPrevChild(ANext);
    const int Count = int(Order.size());
    const int Next = At < 0 ? (ANext ? 0 : Count - 1) : (At + (ANext ? 1 : Count - 1)) % Count;
    Order.at(Next)->setFocus(ANext ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
