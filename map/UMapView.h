#pragma once
// UMapView: the map tab's drawing surface and the world-pixel arithmetic every map layer uses.
// At zoom z the world is a square of 256 x 2^z world pixels, x growing east from longitude -180,
// y growing south from latitude 85.05112878. Main thread only.

#include <QWidget>

#include <functional>

class QDragMoveEvent;
class QDropEvent;
class QImage;
class QKeyEvent;

// Latitude limit of the Web Mercator square.
constexpr double MapMaxLat = 85.05112878;

double LonToWorldX(double ALon, int AZ);
double LatToWorldY(double ALat, int AZ);  // latitude clamped to +-MapMaxLat
double WorldXToLon(double AX, int AZ);
double WorldYToLat(double AY, int AZ);
// The world's side in pixels at zoom AZ (256 x 2^z, computed in single precision as the view's
// tile arithmetic does; exact for every zoom a map can offer).
double WorldSize(int AZ);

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
