#include "service/UServiceRights.h"

#include "platform/USettingsStore.h"
#include "platform/seatusers.h"
#include "net/UChatCore.h"
#include "service/UKelvorSvcApi.h"
#include "service/UQuarnOutSetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace {
struct TMachineRequest {
    const QString &Word;
    const char *What;  // as the refusal names it
};
const TMachineRequest MachineRequests[] = {
    {SvcWordSetTime, "Changing the clock"},
    {SvcWordSetZone, "Setting the time zone"},
    {SvcWordDeskAgent, "The remote-help agent"},
};

// Why a file of root's settings may have been written by someone else, or empty: it, and every
// folder above it as named and as it really lies, must be root's and writable by nobody else. A
// sticky folder (/tmp) may be shared: others cannot rename what root has there. A link on the
// way must be root's too, or its owner could point it elsewhere.
QString NotRootsOnly(const QString &AFile)
{
    const QString Real = QFileInfo(AFile).canonicalFilePath();
    if (Real.isEmpty()) return {};  // no file: nothing to trust
    QStringList Named = PathAndFoldersAbove(QFileInfo(AFile).absoluteFilePath());
    for (const QString &Path : PathAndFoldersAbove(Real) + Named) {
        struct stat St {};
        const bool AsNamed = Named.contains(Path);
        const QByteArray Name = QFile::encodeName(Path);
        if ((AsNamed ? ::lstat(Name.constData(), &St) : ::stat(Name.constData(), &St)) != 0) continue;
        const QString What = Path == Real || Path == QDir::cleanPath(AFile) ? QStringLiteral("it")
                             : S_ISLNK(St.st_mode)                         ? "the link " + Path
                                                                           : "the folder " + Path;
        if (St.st_uid != 0) return QString("%1 is owned by user %2, not by root").arg(What).arg(St.st_uid);
        if (S_ISLNK(St.st_mode) || (S_ISDIR(St.st_mode) && (St.st_mode & S_ISVTX))) continue;
        if (St.st_mode & (S_IWGRP | S_IWOTH))
            return QString("%1 is writable by its group or by others (mode %2)")
                .arg(What)
                .arg(St.st_mode & 07777, 4, 8, QChar('0'));
    }
    return {};
}

}  // namespace

QStringList PathAndFoldersAbove(const QString &APath)
{
    QStringList Chain;
    QString Path = QDir::cleanPath(APath);
    Chain << Path;
    for (QString Above = QFileInfo(Path).path(); Above != Path; Above = QFileInfo(Path).path()) {
        Path = Above;
        Chain << Path;
    }
    return Chain;
}

QString ServiceGroupSetting(QString *AIgnored)
{
    if (AIgnored) AIgnored->clear();
    const QString File = QuarnModeFile();
    TRegKey Key;
    QString Why, Group;
    if (!Key.OpenFile(File, QString(), false, Why) || !Key.ReadString(QStringLiteral("ServiceGroup"), Group) ||
        Group.trimmed().isEmpty())
        return {};
    const QString Unsafe = NotRootsOnly(File);
    if (Unsafe.isEmpty()) return Group.trimmed();
    if (AIgnored) *AIgnored = QString("The setting ServiceGroup in %1 is ignored: %2.").arg(File, Unsafe);
    return {};
}

bool ChangesTheMachine(const QString &AWord)
{
    for (const TMachineRequest &Row : MachineRequests)
        if (AWord == Row.Word) return true;
    return false;
}

QString MachineChangeRefusal(const TPipeRequest &ARequest, const QString &AWord, const TActiveSeatCheck &AActiveSeat,
                             const std::function<void(const QString &)> &AOnIgnored)
{
    if (ARequest.ClientUid == 0) return {};
    QString Ignored;
    const QString Group = ServiceGroupSetting(&Ignored);
    if (AOnIgnored) AOnIgnored(Ignored);
    if (ARequest.ClientUid > 0) {
        const uint Uid = uint(ARequest.ClientUid);
        if (!Group.isEmpty() && AccountInGroup(Uid, Group)) return {};
        if (AActiveSeat ? AActiveSeat(Uid) : HasActiveSeatSession(Uid)) return {};
    }
    QString What = QStringLiteral("This");
    for (const TMachineRequest &Row : MachineRequests)
        if (AWord == Row.Word) What = QString::fromLatin1(Row.What);
    if (Group.isEmpty()) return What + " is only for root and the user of an active local session";
    return QString("%1 is only for root, the user of an active local session and the group \"%2\"").arg(What, Group);
}

// ---- The active sessions' uids for the accepting thread ----


TActiveSeatUids::TActiveSeatUids(std::function<QSet<uint>()> AAsk, int AFreshMs)
    : FAsk(AAsk ? std::move(AAsk) : [] { return ActiveSeatUids(); }), FFreshMs(AFreshMs)
{
    FThread = std::thread([this] { Run(); });
}

TActiveSeatUids::~TActiveSeatUids()
{
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FEnding = true;
    }
    FWake.notify_all();
    FThread.join();
}

bool TActiveSeatUids::Contains(uint AUid)
{
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FWanted && (FAsked == 0 || qint64(MonotonicMs()) - FAsked >= FFreshMs)) {
        FWanted = true;
        FWake.notify_all();
    }
    return FUids.contains(AUid);
}

void TActiveSeatUids::Run()
{
    std::unique_lock<std::mutex> Guard(FLock);
    for (;;) {
        FWake.wait(Guard, [this] { return FEnding || FWanted; });
        if (FEnding) return;
        FAsked = qint64(MonotonicMs());
        Guard.unlock();
        const QSet<uint> Uids = FAsk();
        Guard.lock();
        FUids = Uids;
        FWanted = false;
    }
}
