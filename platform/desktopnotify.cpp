/*
 * Sends notifications over D-Bus and passes clicks back to the owner. Open connects, checks for
 * the service, subscribes to its click signal and asks for its capabilities; Show then sends
 * without waiting, and the server's id arrives later through a callback. Invoke hands the id of a
 * clicked notification to OnClicked, so Open must succeed before Show is of use, and replies need
 * a running event loop.
 */
#include "platform/desktopnotify.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

namespace {
const char *const NotifyService = "org.freedesktop.Notifications";
const char *const NotifyPath = "/org/freedesktop/Notifications";
const char *const NotifyInterface = "org.freedesktop.Notifications";
// The action that servers invoke when the notification itself is clicked.
const char *const DefaultAction = "default";

TNotifyTransportFactory GFactory;

QDBusMessage ServerCall(const char *AMethod)
{
    return QDBusMessage::createMethodCall(NotifyService, NotifyPath, NotifyInterface, AMethod);
}

// Escapes D-Bus address value characters outside the optionally-escaped set.
QString EscapeBusAddressValue(const QString &AValue)
{
    QString Out;
    for (const char C : AValue.toUtf8()) {
        const bool Plain = (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z')
                           || C == '-' || C == '_' || C == '/' || C == '.' || C == '\\' || C == '*';
        // In "%%1" the first percent sign stays and %1 becomes two hex digits. The loop works on
        // UTF-8 bytes, so a space gives "%20" and "é" gives "%c3%a9".
        Out += Plain ? QString(QChar(C)) : QString("%%1").arg(uint(uchar(C)), 2, 16, QChar('0'));
    }
    return Out;
}
}  // namespace

// One bus connection of its own; the replies still awaited are its children and die with it.
class TDBusNotifyTransport : public QObject, public TNotifyTransport
{
    Q_OBJECT

public:
    TDBusNotifyTransport()
    {
        // Qt keeps bus connections by name for the whole process, and a name already in use would
        // return the existing connection. Counting up gives each transport its own, which its
        // destructor can close without affecting another.
        static std::atomic<int> Count{0};
        FConnName = QString("kelvor-notify-%1").arg(++Count);
    }
    ~TDBusNotifyTransport() override
    {
        if (FOpen)
            QDBusConnection::disconnectFromBus(FConnName);
    }

    bool Open(const QString &ADesktopEntry) override
    {
        FDesktopEntry = ADesktopEntry;
        const QString Address = SessionBusAddress();
        if (Address.isEmpty())
            return false;
        QDBusConnection Conn = QDBusConnection::connectToBus(Address, FConnName);
        // Set before the checks that may still fail, so the destructor also releases the named
        // connection after an unsuccessful Open.
        FOpen = true;
        QDBusConnectionInterface *Bus = Conn.isConnected() ? Conn.interface() : nullptr;
        // The service must be running or startable on demand.
        if (!Bus
            || (!Bus->isServiceRegistered(NotifyService).value()
                && !Bus->activatableServiceNames().value().contains(NotifyService)))
            return false;
        Conn.connect(NotifyService, NotifyPath, NotifyInterface, "ActionInvoked", this, SLOT(Invoke(uint, QString)));
        // The server tells whether it reads the body as markup (most do).
        auto *Watcher = new QDBusPendingCallWatcher(Conn.asyncCall(ServerCall("GetCapabilities")), this);
        connect(Watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *W) {
            const QDBusPendingReply<QStringList> Reply = *W;
            // On an error FBodyMarkup keeps its starting value true. The same holds for a Show
            // before this answer arrives: the body is escaped, so markup in it is not interpreted.
            if (!Reply.isError())
                FBodyMarkup = Reply.value().contains("body-markup");
            W->deleteLater();
        });
        return true;
    }

    void Show(const QString &AAppName, const QString &ATitle, const QString &ABody,
              std::function<void(uint AId)> AShown) override
    {
        // The 0 asks for a new notification instead of replacing one, the empty text names no
        // icon, and -1 leaves the display time to the server. Actions are pairs of key and label,
        // here "default" and "Open".
        QDBusMessage Msg = ServerCall("Notify");
        // The body is shown as it was given: a station's text must not become links or images.
        Msg << AAppName << uint(0) << QString() << ATitle << (FBodyMarkup ? ABody.toHtmlEscaped() : ABody)
            << QStringList{DefaultAction, "Open"} << QVariantMap{{"desktop-entry", FDesktopEntry}} << int(-1);
        auto *Watcher = new QDBusPendingCallWatcher(QDBusConnection(FConnName).asyncCall(Msg), this);
        connect(Watcher, &QDBusPendingCallWatcher::finished, this,
                [AShown = std::move(AShown)](QDBusPendingCallWatcher *W) {
                    // deleteLater only schedules the deletion, so W can still be read on the next
                    // line.
                    W->deleteLater();
                    const QDBusPendingReply<uint> Reply = *W;
                    if (!Reply.isError() && AShown)
                        AShown(Reply.value());
                });
    }

public slots:
    void Invoke(uint AId, const QString &AActionKey)
    {
        Q_UNUSED(AActionKey);  // only the default action is offered
        // The signal also arrives for other programs' notifications, so the id is passed on
        // unchecked except for 0, which the service never assigns.
        if (AId != 0 && OnClicked)
            OnClicked(AId);
    }

private:
    QString FConnName;
    QString FDesktopEntry;
    bool FOpen = false;
    bool FBodyMarkup = true;
};

// A set environment variable wins unchanged. Otherwise "bus" in the runtime folder is used if it
// exists and is neither a regular file nor a folder, as is the case for a socket: "/run/user/1000"
// gives "unix:path=/run/user/1000/bus".
QString SessionBusAddress()
{
    const QString Address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!Address.isEmpty())
        return Address;
    const QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo Socket(Runtime + "/bus");
    if (Runtime.isEmpty() || !Socket.exists() || Socket.isFile() || Socket.isDir())
        return {};
    return "unix:path=" + EscapeBusAddressValue(Socket.filePath());
}

std::unique_ptr<TNotifyTransport> NewNotifyTransport()
{
    if (GFactory)
        return GFactory();
    return std::make_unique<TDBusNotifyTransport>();
}

void SetNotifyTransportFactory(TNotifyTransportFactory AFactory)
{
    GFactory = std::move(AFactory);
}

#include "desktopnotify.moc"
