/*
 * Passes the Qt events of the map's drawing widget to handlers its owner may set, and holds small
 * helpers for frame images, pixel coordinates and hint text. No map state is kept here: drawing
 * and gestures are up to the handlers. Without a handler an event goes to QWidget, is ignored or
 * has no effect, depending on its kind.
 */
#include "map/UMapView.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

void EnsureBitmapSize(QImage &AImage, int AWidth, int AHeight)
{
    // A side below 1 is raised to 1, since an empty size would give a null image. New pixels are
    // undefined until painted.
    if (AImage.isNull() || AImage.width() != AWidth || AImage.height() != AHeight)
        AImage = QImage(std::max(AWidth, 1), std::max(AHeight, 1), QImage::Format_RGB32);
}

int ClampPixel(float AValue)
{
    // Huge values must be caught before the int conversion, which is undefined outside int's
    // range.
    if (!(AValue < 1000000.0f))  // also NaN
        return std::isnan(AValue) ? 0 : 1000000;
    if (AValue < -1000000.0f)
        return -1000000;
    return int(std::nearbyint(AValue));
}

QString HintSafeText(const QString &AText)
{
    QString Text = AText;
    return Text.replace(QLatin1Char('|'), QLatin1Char('/'));
}

TMapView::TMapView(QWidget *AParent) : QWidget(AParent)
{
    // Every pixel is painted from the form's back buffer: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // Without this Qt reports moves only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
}

void TMapView::paintEvent(QPaintEvent *)
{
    if (OnPaint)
        OnPaint();
}

void TMapView::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
    // QWidget's own handler calls mousePressEvent, so a double click not taken here reaches
    // OnMouseDown as a press.
    if (OnDblClick && AEvent->button() == Qt::LeftButton)
        OnDblClick(qRound(AEvent->position().x()), qRound(AEvent->position().y()));
    else
        QWidget::mouseDoubleClickEvent(AEvent);
}

void TMapView::mousePressEvent(QMouseEvent *AEvent)
{
    if (OnMouseDown)
        OnMouseDown(AEvent->button(), AEvent->modifiers(), qRound(AEvent->position().x()), qRound(AEvent->position().y()));
}

void TMapView::mouseMoveEvent(QMouseEvent *AEvent)
{
    if (OnMouseMove)
        OnMouseMove(Qt::NoButton, AEvent->modifiers(), qRound(AEvent->position().x()), qRound(AEvent->position().y()));
}

void TMapView::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (OnMouseUp)
        OnMouseUp(AEvent->button(), AEvent->modifiers(), qRound(AEvent->position().x()), qRound(AEvent->position().y()));
}

void TMapView::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    if (OnResize)
        OnResize();
}

void TMapView::keyPressEvent(QKeyEvent *AEvent)
{
    if (OnKeyDown)
        OnKeyDown(AEvent);
    else
        QWidget::keyPressEvent(AEvent);
}

void TMapView::wheelEvent(QWheelEvent *AEvent)
{
    const int Delta = AEvent->angleDelta().y() != 0 ? AEvent->angleDelta().y() : AEvent->angleDelta().x();
    if (Delta != 0 && OnMouseWheel && OnMouseWheel(AEvent->globalPosition().toPoint(), Delta))
        AEvent->accept();
    else
        AEvent->ignore();
}

void TMapView::dragEnterEvent(QDragEnterEvent *AEvent)
{
    // The enter event gets the same handler as later moves: unless it is accepted, Qt sends
    // neither moves nor a drop.
    dragMoveEvent(AEvent);
}

void TMapView::dragMoveEvent(QDragMoveEvent *AEvent)
{
    if (OnDragOver)
        OnDragOver(AEvent);
    else
        AEvent->ignore();
}

void TMapView::dropEvent(QDropEvent *AEvent)
{
    if (OnDragDrop)
        OnDragDrop(AEvent);
    else
        AEvent->ignore();
}
