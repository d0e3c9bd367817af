// This station as it announces itself (see UOwnIdentity.h).

#include "net/UOwnIdentity.h"

#include "net/UChatCore.h"

#include <QMutexLocker>
#include <QUuid>

#include <utility>

// The nonce pads the 32-bit data1 to eight digits, so 0x1a2b becomes "00001A2B". It is never empty
// and holds no ';', which FromOtherCopy relies on when it cuts the flags field.
TOwnIdentity::TOwnIdentity(const QString &AGuid, const QString &AName)
    : FMyGuid(AGuid.isEmpty() ? NewGuidText() : AGuid),
      FInstanceNonce(QString("%1").arg(QUuid::createUuid().data1, 8, 16, QChar('0')).toUpper()),
      FMyName(AName)
{
}

QString TOwnIdentity::Name() const
{
    QMutexLocker Guard(&FLock);
    return FMyName;
}

void TOwnIdentity::SetName(const QString &AName)
{
    QMutexLocker Guard(&FLock);  // writers and receipts read it on other threads
    FMyName = AName;
}

void TOwnIdentity::SetPosition(bool AHasPosition, double ALatitude, double ALongitude)
{
    FMyHasPosition = AHasPosition;
    FMyLatitude = ALatitude;
    FMyLongitude = ALongitude;
}

QStringList TOwnIdentity::AnnouncedFields(int ATcpPort) const
{
    // One copy serves both the name field and the admin flag, so a SetName on another thread
    // cannot make them disagree.
    const QString Name = this->Name();
    return {
        FMyGuid,
        EncodeBase64Text(Name),
        QString::number(ATcpPort),
        QString::number(int(FMyStatus)),
        IsAdminName(Name) ? QStringLiteral("1") : QStringLiteral("0"),
        QString::number(int(FMyIcon)),
        FMyColocationId,
        FMyHasPosition ? QStringLiteral("1") : QStringLiteral("0"),
        FMyHasPosition ? FormatCoord(FMyLatitude) : QString(),
        FMyHasPosition ? FormatCoord(FMyLongitude) : QString(),
    };
}

QString TOwnIdentity::AnnouncedFlags(int ABackupPort) const
{
    // The nonce must stay first, since FromOtherCopy compares what precedes the first ';'. Without
    // a version or backup port, "00001A2B" gives "00001A2B;h=1".
    QString Flags = FInstanceNonce;
    if (!FMyVersion.isEmpty())
        Flags += QStringLiteral(";v=") + FMyVersion;
    Flags += QStringLiteral(";h=1");
    if (ABackupPort > 0)
        Flags += QStringLiteral(";b=") + QString::number(ABackupPort);
    if (FQuarnOutOn)
        Flags += QStringLiteral(";rc=1");
    if (FDfOn)
        Flags += QStringLiteral(";df=1");
    return Flags;
}

bool TOwnIdentity::FromOtherCopy(const QStringList &AFields) const
{
    // Without a nonce the copies cannot be told apart, so the answer is false. The GUID is not
    // compared here; the caller matches it beforehand.
    if (AFields.size() < 13 || AFields.at(12).isEmpty())
        return false;
    return AFields.at(12).section(QLatin1Char(';'), 0, 0) != FInstanceNonce;
}

bool TOwnIdentity::FirstClash()
{
    QMutexLocker Guard(&FLock);  // announcements also arrive on fallback threads
    // exchange returns the old flag: false on the first call, true afterwards. Nothing resets it.
    return !std::exchange(FDuplicateReported, true);
}
