#pragma once
// Desktop notifications through the freedesktop notification service on the session bus
// ("org.freedesktop.Notifications"): a notification with a title, a text and a click action,
// and the clicks on it, by the server's id. Without a session bus or without a notification
// service on it the transport does not open. Main thread only.

#include <QString>

#include <functional>
#include <memory>

// The D-Bus address of the session bus: $DBUS_SESSION_BUS_ADDRESS, else the bus socket in
// $XDG_RUNTIME_DIR when there is one; empty when there is no session bus.
QString SessionBusAddress();

class TNotifyTransport
{
public:
    virtual ~TNotifyTransport() = default;
    // Connects; true when a notification service is there (running or startable on demand).
    // ADesktopEntry: the desktop entry's name (its file name without ".desktop"), sent as the
    // "desktop-entry" hint so the desktop shows the entry's name and icon with each notification.
    virtual bool Open(const QString &ADesktopEntry) = 0;
    // Shows a notification from AAppName; ABody is plain text (escaped here for a server that
    // reads markup). AShown gets the server's id once it has answered; never when the server
    // refused or the transport is gone by then.
    virtual void Show(const QString &AAppName, const QString &ATitle, const QString &ABody,
                      std::function<void(uint AId)> AShown) = 0;

    // The operator clicked the notification of that id (any notification of the server: the
    // owner tells its own apart). Clicks stop when the transport goes.
    std::function<void(uint AId)> OnClicked;
};

// A new transport: the session bus's notification service, or what the tests set.
std::unique_ptr<TNotifyTransport> NewNotifyTransport();
// Tests replace the transport; null restores the session bus.
using TNotifyTransportFactory = std::function<std::unique_ptr<TNotifyTransport>()>;
void SetNotifyTransportFactory(TNotifyTransportFactory AFactory);
