#pragma once
// The map benches' pan: as the operator does it, a drag from a corner of the view.

#include "map/UMapDlg.h"

#include <QPoint>

// Pans the view by ADx pixels to the east.
inline void PanBy(TMapForm &AForm, int ADx)
{
    const QPoint From(8, 8), To(8 - ADx, 8);
    AForm.MapMouseDown(Qt::LeftButton, Qt::NoModifier, From.x(), From.y());
    AForm.MapMouseMove(Qt::NoButton, Qt::NoModifier, To.x(), To.y());
    AForm.MapMouseUp(Qt::LeftButton, Qt::NoModifier, To.x(), To.y());
}
