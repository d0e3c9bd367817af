#pragma once
// The desktop's idle time: how long the user's desktop has had no keyboard or mouse input,
// anywhere, not only in this program. Read from the X server's XScreenSaver extension; where
// the windows are not on an X display (offscreen, Wayland) there is no such time. Main thread
// only. In a library of its own (kelvor_platform_x11), so that programs without windows need
// no X libraries.

#include <QString>

#include <memory>

// The X display the program's windows are on ($DISPLAY under the X11 platform). Empty, with
// the reason, when they are not on one.
QString IdleDisplayName(QString &AWhy);

class TDesktopIdle
{
public:
    // ADisplay: the X display to ask; it is opened at the first query and kept open.
    explicit TDesktopIdle(const QString &ADisplay);
    ~TDesktopIdle();
    TDesktopIdle(const TDesktopIdle &) = delete;
    TDesktopIdle &operator=(const TDesktopIdle &) = delete;

    // Milliseconds since the last input on the display; false, with the reason, when the
    // display cannot tell (not reachable, no XScreenSaver extension).
    bool IdleMs(quint64 &AMs, QString &AWhy);

private:
    struct TConnection;
    QString FDisplay;
    std::unique_ptr<TConnection> FConnection;
    QString FFailure;  // why the display could not be used; it is not tried again
};
