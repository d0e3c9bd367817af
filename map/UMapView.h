#pragma once
// UMapView: the map tab's drawing surface and its pixel helpers (the world-pixel arithmetic
// every map layer uses is in UMapWorld). Main thread only.

#include "map/UMapWorld.h"

#include <QWidget>

#include <functional>

class QDragMoveEvent;
class QDropEvent;
class QImage;
class QKeyEvent;

// Makes AImage (32 bits a pixel) AWidth x AHeight when missing; resizes only when it differs.
void EnsureBitmapSize(QImage &AImage, int AWidth, int AHeight);
// A projected coordinate as a pixel: rounded, or +-1000000 beyond that (also for values that are
// not finite), so that huge coordinates stay out of the drawing calls.
int ClampPixel(float AValue);
// Control hints treat "|" specially: every one becomes "/".
QString HintSafeText(const QString &AText);

// The surface the map paints on: opaque, never erased, not double-buffered by the toolkit (the
// map tab composes every frame off screen); each event goes to its handler when one is set.
class TMapView : public QWidget
{
public:
    explicit TMapView(QWidget *AParent);

    using TMouseEvent = std::function<void(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY)>;
    std::function<void()> OnPaint;
    std::function<void(int AX, int AY)> OnDblClick;
    TMouseEvent OnMouseDown, OnMouseMove, OnMouseUp;
    std::function<void()> OnResize;
    std::function<void(QKeyEvent *AEvent)> OnKeyDown;
    // The wheel: the position in global coordinates and the angle; true when it was taken.
    std::function<bool(const QPoint &AGlobalPos, int ADelta)> OnMouseWheel;
    std::function<void(QDragMoveEvent *AEvent)> OnDragOver;
    std::function<void(QDropEvent *AEvent)> OnDragDrop;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void keyPressEvent(QKeyEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;
    void dragEnterEvent(QDragEnterEvent *AEvent) override;
    void dragMoveEvent(QDragMoveEvent *AEvent) override;
    void dropEvent(QDropEvent *AEvent) override;
};
