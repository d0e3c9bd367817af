#pragma once
// Where a DF label lies in a composed map frame: the box of the pixels of its frame colour
// within AArea (the whole frame when null), leaving out those within AReach of AAway in both
// directions (its marker, which may share the colour).

#include <QImage>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdlib>

inline QRect ColourBox(const QImage &AFrame, QRgb AColour, const QPoint &AAway, int AReach, QRect AArea = QRect())
{
    AArea = AArea.isNull() ? AFrame.rect() : AArea.intersected(AFrame.rect());
    QRect Box;
    for (int Y = AArea.top(); Y <= AArea.bottom(); ++Y)
        for (int X = AArea.left(); X <= AArea.right(); ++X)
            if (AFrame.pixel(X, Y) == AColour && (std::abs(X - AAway.x()) > AReach || std::abs(Y - AAway.y()) > AReach))
                Box |= QRect(X, Y, 1, 1);
    return Box;
}
