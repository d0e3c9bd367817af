#include "app/UEmergencyWipe.h"

#include "app/UCmdLine.h"
#include "platform/USettingsStore.h"
#include "chat/UDataStore.h"
#include "net/UPeerTrust.h"
#include "net/UTpmKey.h"
#include "platform/userprotect.h"

#include <QDir>
#include <QFile>

#include <exception>

QStringList WipeFileList(TChatDataStore *AStore, const QString &ADownloadDir)
{
    QStringList Files;
    const QString Folder = ADownloadDir.trimmed();
    if (!AStore || Folder.isEmpty() || !QDir::isAbsolutePath(Folder))
        return Files;
    // Paths compare exactly (Linux paths are case-sensitive), inside the folder only.
    const QString Prefix = QDir::cleanPath(Folder) + QLatin1Char('/');
    try {
        for (const QString &Path : AStore->ReceivedFilePaths())
            if (QDir::cleanPath(Path).startsWith(Prefix))
                Files << Path;
    } catch (const std::exception &) {
        // The database could not list them: the keys and the data folder still go.
    }
    return Files;
}

void WipeAllData(const QString &ADataDir, const QStringList &AFiles)
{
    try {
        DeleteTpmKey();
    } catch (...) {
    }
    // A pin still being written would put the trust file back.
    FlushTrustStore();
    // The key files first (every "*.key*" is overwritten, then deleted), then everything else of
    // the data folder; a link is removed, never what it points to.
    ClearDataFolder(ADataDir);
    for (const QString &Path : AFiles)
        QFile::remove(Path);
    if (!ADataDir.isEmpty())
        QDir().rmdir(ADataDir);
    QString Why;
    DeleteUserKey(KelvorKey, Why);
    DeleteUserKey(OldKelvorKey, Why);
    // Without the user key nothing this user protected can be opened again.
    DestroyUserMasterKey(Why);
}
