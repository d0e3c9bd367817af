#pragma once
// Opening folders and showing files in the desktop's file manager: the file manager's own D-Bus
// interface (org.freedesktop.FileManager1) where one runs, so the file is selected in its
// folder; otherwise the folder opened through the desktop's default handler.

#include <QString>
#include <QUrl>

#include <functional>

// Shows the file selected in its folder; false when nothing could be started.
bool ShowInFileManager(const QString &APath);
// Opens the folder in the file manager; false when nothing could be started.
bool OpenFolder(const QString &APath);
// Opens the file with the desktop's default application for its type; false when nothing could
// be started.
bool OpenWithDesktop(const QString &APath);

// Tests replace what reaches the desktop: the method ("ShowItems", "ShowFolders" or "open") and
// the address. Null restores the desktop.
using TDesktopOpener = std::function<bool(const QString &AMethod, const QUrl &AUrl)>;
void SetDesktopOpener(TDesktopOpener AOpener);
