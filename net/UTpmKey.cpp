#include "net/UTpmKey.h"

#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

const char *const TpmKeyName = "Dravik IT Kelvor database key";

namespace {
QMutex FolderLock;
QString KeyFolder;  // empty: the default data folder

// Seal and unseal are one routine: the key is found, or made when sealing, and used once.
TTpmResult TpmCrypt(const QByteArray &AInput, QByteArray &AOutput, bool ASeal, QString &AWhy)
{
    AOutput.clear();
    AWhy.clear();
    if (AInput.isEmpty()) {
        AWhy = ASeal ? "nothing to seal" : "nothing to unseal";
        return trRefused;
    }
    if (ASeal && AInput.size() > TpmMaxPlainSize) {
        AWhy = QString("too much to seal: %1 bytes, at most %2").arg(AInput.size()).arg(TpmMaxPlainSize);
        return trRefused;
    }
    if (!ASeal && AInput.size() != TpmSealedSize) {
        AWhy = QString("not a sealed form: %1 bytes, not %2").arg(AInput.size()).arg(TpmSealedSize);
        return trRefused;
    }
    TTpmConnection Tpm;
    TTpmResult R = Tpm.Open(AWhy);
    if (R != trOk)
        return R;

    const QString Path = TpmKeyFilePath();
    TTpmKeyBlob Key;
    if (ASeal && !QFileInfo::exists(Path)) {
        // Saved before first use: nothing is sealed under a key that is not kept.
        R = Tpm.CreateKey(Key, AWhy);
        if (R != trOk)
            return R;
        if (!WriteTpmKeyFile(Path, Key, AWhy))
            return trRefused;
    } else if (!ReadTpmKeyFile(Path, Key, AWhy)) {
        return trRefused;  // a damaged key file is refused and left for the operator
    }
    return ASeal ? Tpm.Encrypt(Key, AInput, AOutput, AWhy)
                 : Tpm.Decrypt(Key, AInput, AOutput, AWhy);
}
}  // namespace

void SetTpmKeyFolder(const QString &AFolder)
{
    QMutexLocker Lock(&FolderLock);
    KeyFolder = AFolder;
}

QString TpmKeyFilePath()
{
    QString Folder;
    {
        QMutexLocker Lock(&FolderLock);
        Folder = KeyFolder;
    }
    if (Folder.isEmpty())
        Folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Kelvor";
    return Folder + "/" + TpmKeyName + ".tpmkey";
}

TTpmResult TpmSealEx(const QByteArray &AData, QByteArray &ASealed, QString &AWhy)
{
    return TpmCrypt(AData, ASealed, true, AWhy);
}

TTpmResult TpmUnsealEx(const QByteArray &ASealed, QByteArray &AData, QString &AWhy)
{
    return TpmCrypt(ASealed, AData, false, AWhy);
}

bool TpmSeal(const QByteArray &AData, QByteArray &ASealed)
{
    QString Why;
    return TpmSealEx(AData, ASealed, Why) == trOk;
}

bool TpmUnseal(const QByteArray &ASealed, QByteArray &AData)
{
    QString Why;
    return TpmUnsealEx(ASealed, AData, Why) == trOk;
}

void DeleteTpmKey()
{
    WipeTpmKeyFile(TpmKeyFilePath());
}
