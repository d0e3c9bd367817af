#pragma once
// Keeps one of our top-level windows on screen against everything that moves, resizes or covers
// it: where the X server has it and whether another window lies over it, and putting it back in
// its place in front of all others. Meant for a window the window manager does not manage
// (override-redirect), which no window manager can move, hide or stack under its fullscreen
// windows. Main thread only; does nothing where the program's windows are not on an X display.
// Part of kelvor_platform_x11.

#include <QList>
#include <QRect>
#include <QtGlobal>

// A window as the X server has it.
struct TX11Stand
{
    QRect Rect;            // its outermost window (the frame where it has one) on the root window, device pixels
    bool Covered = false;  // a viewable window stacked above it overlaps it
};

// AWindow: the native window (QWidget::winId()); windows in AIgnore (native ids of the program's
// own tooltips and menus) do not count as covering it. False when there is no X display to ask
// or the window is not there.
bool X11WindowStand(quintptr AWindow, const QList<quintptr> &AIgnore, TX11Stand &AStand);

// Moves and sizes the window's outermost window to ARect (device pixels on the root window) and
// raises it above all its siblings. False when there is no X display.
bool X11PutInFront(quintptr AWindow, const QRect &ARect);
