#pragma once
// Reading colours back from images that the drawing tests painted on.

#include "ui/UModernUI.h"

#include <QColor>
#include <QImage>
#include <QRect>

// The pixel at AX, AY as a TColor.
inline TColor At(const QImage &AImage, int AX, int AY)
{
    const QColor C = AImage.pixelColor(AX, AY);
    return RgbColor(C.red(), C.green(), C.blue());
}

// Some pixel of AArea has exactly AColour.
inline bool AnyPixel(const QImage &AImage, const QRect &AArea, TColor AColour)
{
    for (int Y = AArea.top(); Y <= AArea.bottom(); ++Y)
        for (int X = AArea.left(); X <= AArea.right(); ++X)
            if (At(AImage, X, Y) == AColour)
                return true;
    return false;
}
