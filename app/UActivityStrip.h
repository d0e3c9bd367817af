#pragma once
// The painted activity strip (the paint box pbActivity) and the composer's background brush.
// The rules and geometry are UActivity's; this draws them with the colours of UiColors.
// Main thread only.

#include "app/UActivity.h"

#include <QBrush>
#include <QWidget>

#include <functional>

class QPainter;

// The unlit pill colour: 22 steps darker than a light surface, 22 lighter than a dark one.
TColor ActivityUnlitColor(TColor ASurface);

// Paints the strip on the surface colour of UiColors in AClient at APPI: the eight pills, the
// new-file icon while there are unseen files, and the stage word. Unlit labels are in
// ADimText, the word in AText. ANewFileRect gets the icon's click area (empty without icon).
void PaintActivityStrip(QPainter &ACanvas, const QRect &AClient, int APPI, const TActivityState &AState,
                        TColor ADimText, TColor AText, QRect &ANewFileRect);

// A paint box: a control that leaves its painting and its mouse presses to its owner.
class TActivityPaintBox : public QWidget
{
public:
    explicit TActivityPaintBox(QWidget *AParent = nullptr);

    std::function<void(QPainter &ACanvas)> OnPaint;
    std::function<void(Qt::MouseButton AButton, const QPoint &APos)> OnMouseDown;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
};

// The composer's background: a brush from a picture as wide as the composer's client area (at
// least 2 pixels) and 8 high, filled with AInput.
QBrush EditBackgroundBrush(int AClientWidth, TColor AInput);
// Paints AEdit's background (its viewport's, for a scroll area) with ABrush and repaints it.
void ApplyEditBackground(QWidget *AEdit, const QBrush &ABrush);
