#pragma once
// Asks the window manager to keep one of our top-level windows on every workspace and above the
// other windows (the EWMH desktop and state requests), for a window that must stay on screen
// whatever the operator does with workspaces. Main thread only; does nothing where the program's
// windows are not on an X display. Part of kelvor_platform_x11.

#include <QtGlobal>

// AWindow: the native window (QWidget::winId()). Sets the window's desktop to "all" before it is
// mapped and asks the window manager for it (and for sticky and above) once it is. False when
// there is no X display to ask.
bool X11KeepOnEveryDesktop(quintptr AWindow);
