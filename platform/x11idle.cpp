/*
 * Measures how long an X display has had no input, over an Xlib connection of its own.
 * IdleDisplayName finds the display's name and TDesktopIdle queries it. The first IdleMs call
 * settles the outcome for the object's life: a kept connection or a kept failure text.
 */
#include "platform/x11idle.h"

#include "platform/displaylost.h"

#include <QGuiApplication>

// Xlib's macros (None, Bool, Status, ...) stay below every Qt header.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

struct TDesktopIdle::TConnection
{
    std::unique_ptr<Display, decltype(&XCloseDisplay)> Dpy{nullptr, XCloseDisplay};
    std::unique_ptr<XScreenSaverInfo, decltype(&XFree)> Info{nullptr, XFree};
};

namespace {
// Xlib ends the process from its I/O error handler when the display has gone; the lost-display
// close takes over instead.
int IdleDisplayGone(Display *)
{
    DisplayLostNow("the desktop idle time");
}
}  // namespace

QString IdleDisplayName(QString &AWhy)
{
    const QString Platform = QGuiApplication::platformName();
    // Under "wayland", say, the name stays empty even if DISPLAY is set.
    if (Platform != QLatin1String("xcb")) {
        AWhy = QString("the windows are not on an X display (display platform \"%1\")").arg(Platform);
        return QString();
    }
    const QString Name = qEnvironmentVariable("DISPLAY");
    if (Name.isEmpty())
        AWhy = "DISPLAY is not set";
    return Name;
}

TDesktopIdle::TDesktopIdle(const QString &ADisplay) : FDisplay(ADisplay) {}

// Defaulted here because unique_ptr can delete TConnection only where that type is complete.
TDesktopIdle::~TDesktopIdle() = default;

bool TDesktopIdle::IdleMs(quint64 &AMs, QString &AWhy)
{
    if (!FConnection && FFailure.isEmpty()) {
        // Held locally until every step succeeds, so a failure halfway closes the display on
        // leaving the block.
        auto Connection = std::make_unique<TConnection>();
        const QByteArray Name = FDisplay.toLocal8Bit();
        int EventBase = 0, ErrorBase = 0;
        if (FDisplay.isEmpty())
            FFailure = "no X display";
        else if (Connection->Dpy.reset(XOpenDisplay(Name.constData())); !Connection->Dpy)
            FFailure = QString("the X display %1 could not be opened").arg(FDisplay);
        else if (!XScreenSaverQueryExtension(Connection->Dpy.get(), &EventBase, &ErrorBase))
            FFailure = QString("the X display %1 has no XScreenSaver extension").arg(FDisplay);
        else if (Connection->Info.reset(XScreenSaverAllocInfo()); !Connection->Info)
            FFailure = "out of memory";
        else {
            // Xlib keeps one such handler per process, so this replaces it for other Xlib
            // connections too.
            XSetIOErrorHandler(IdleDisplayGone);
            FConnection = std::move(Connection);
        }
    }
    if (!FConnection) {
        AWhy = FFailure;
        return false;
    }
    Display *Dpy = FConnection->Dpy.get();
    // Unlike a failed opening, this failure is not stored in FFailure, so the next call asks
    // again.
    if (!XScreenSaverQueryInfo(Dpy, DefaultRootWindow(Dpy), FConnection->Info.get())) {
        AWhy = QString("the X display %1 did not give its idle time").arg(FDisplay);
        return false;
    }
    AMs = FConnection->Info->idle;
    return true;
}
