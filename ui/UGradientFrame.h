#pragma once
// A thin frame around a panel whose colour fades from an accent colour at the top to black at
// the bottom, painted over the panel each time the panel has painted itself. It attaches to
// any widget without changing its class; the panel's top contents margin sets the thickness.

#include "ui/UModernUI.h"

#include <QObject>

class QWidget;

class TGradientFrame : public QObject
{
public:
    TGradientFrame(QWidget *APanel, TColor AAccent);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void PaintFrame();

    QWidget *FPanel;
    TColor FAccent;
    bool FInPanelPaint = false;  // the panel's own painting runs
};

// Frames APanel (the frame is its child and lives as long as it) and repaints it.
void AttachGradientFrame(QWidget *APanel, TColor AAccent);

// The frame's colour on row ARow (0 at the top) of a panel ASpan + 1 rows high: each channel
// of the accent times (1 - ARow / ASpan), halves to even.
TColor GradientFrameRowColor(TColor AAccent, int ARow, int ASpan);
