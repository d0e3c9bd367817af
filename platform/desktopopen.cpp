/*
 * Turns a local path into a file address and hands it to the desktop. The two file manager calls
 * meet in Open, which tries the D-Bus method first and falls back to a folder, while
 * OpenWithDesktop goes to the default handler directly. A function held in GOpener takes the place
 * of both routes for every later call.
 */
#include "platform/desktopopen.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace {
TDesktopOpener GOpener;

const QString FileManagerService = QStringLiteral("org.freedesktop.FileManager1");

// Calls ShowItems or ShowFolders of the file manager when one is on the session bus.
bool AskFileManager(const QString &AMethod, const QUrl &AUrl)
{
    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (!Bus.isConnected() || !Bus.interface())
        return false;
    // Activatable services count too: the file manager is started for the call.
    const QStringList Activatable = Bus.interface()->activatableServiceNames().value();
    if (!Bus.interface()->isServiceRegistered(FileManagerService).value() && !Activatable.contains(FileManagerService))
        return false;
    QDBusMessage Call = QDBusMessage::createMethodCall(FileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       FileManagerService, AMethod);
    Call << QStringList{AUrl.toString()} << QString();
    // send queues the message without waiting for a reply. True therefore means that the bus took
    // the call, and an error answered by the file manager does not lead to the fallback in Open.
    return Bus.send(Call);
}

bool Open(const QString &AMethod, const QUrl &AUrl, const QUrl &AFolder)
{
    if (GOpener)
        return GOpener(AMethod, AUrl) || GOpener(QStringLiteral("open"), AFolder);
    return AskFileManager(AMethod, AUrl) || QDesktopServices::openUrl(AFolder);
}
}  // namespace

bool ShowInFileManager(const QString &APath)
{
    const QFileInfo Info(APath);
    return Open(QStringLiteral("ShowItems"), QUrl::fromLocalFile(Info.absoluteFilePath()),
                QUrl::fromLocalFile(Info.absolutePath()));
}

bool OpenFolder(const QString &APath)
{
    const QUrl Url = QUrl::fromLocalFile(QFileInfo(APath).absoluteFilePath());
    return Open(QStringLiteral("ShowFolders"), Url, Url);
}

bool OpenWithDesktop(const QString &APath)
{
    const QUrl Url = QUrl::fromLocalFile(QFileInfo(APath).absoluteFilePath());
    return GOpener ? GOpener(QStringLiteral("open"), Url) : QDesktopServices::openUrl(Url);
}

void SetDesktopOpener(TDesktopOpener AOpener)
{
    GOpener = std::move(AOpener);
}
