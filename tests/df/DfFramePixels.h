#pragma once
// Where a DF label lies in a composed map frame, and whether it shows whole.

#include <QImage>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdlib>

// The box of the pixels of AColour within AArea (the whole frame when null), leaving out those
// within AReach of AAway in both directions (the label's marker, which may share its colour).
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

// The pixels of ABox's four sides, corners left out (the map paints smoothed), that are not
// AColour: 0 for a label whose frame shows whole, more for one cut by an edge or covered.
inline int FrameGaps(const QImage &AFrame, const QRect &ABox, QRgb AColour)
{
    int Missing = 0;
    for (int X = ABox.left() + 1; X < ABox.right(); ++X)
        Missing += (AFrame.pixel(X, ABox.top()) != AColour) + (AFrame.pixel(X, ABox.bottom()) != AColour);
    for (int Y = ABox.top() + 1; Y < ABox.bottom(); ++Y)
        Missing += (AFrame.pixel(ABox.left(), Y) != AColour) + (AFrame.pixel(ABox.right(), Y) != AColour);
    return Missing;
}
