#include "service/UServiceRights.h"

#include "platform/USettingsStore.h"
#include "platform/safefile.h"
#include "platform/seatusers.h"
#include "net/UChatCore.h"
#include "service/UKelvorSvcApi.h"
#include "service/UQuarnOutSetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Why what AStat describes may have been changed by another user than root, or empty. A sticky
// folder (/tmp) may be shared: others cannot rename what root has there.
QString NotRootsOnly(const struct stat &AStat, const QString &AWhat)
{
    if (AStat.st_uid != 0) return QString("%1 is owned by user %2, not by root").arg(AWhat).arg(AStat.st_uid);
    if (S_ISLNK(AStat.st_mode) || (S_ISDIR(AStat.st_mode) && (AStat.st_mode & S_ISVTX))) return {};
    if (AStat.st_mode & (S_IWGRP | S_IWOTH))
        return QString("%1 is writable by its group or by others (mode %2)")
            .arg(AWhat)
            .arg(AStat.st_mode & 07777, 4, 8, QChar('0'));
    return {};
}

// AFile opened (O_PATH) step by step from "/", each step from the descriptor of the folder
// checked before, so nothing can be swapped between a check and its use: the file, when every
// folder on the way and the file itself are root's and writable by nobody else. A link to a
// folder counts when it is root's (its folder is checked, so nobody else can replace it); a link
// at the file itself does not. -1 with AWhy empty when there is no such file; -1 with AWhy set
// when it or the way to it may have been changed by someone else or cannot be checked.
int OpenRootsOnly(const QString &AFile, QString &AWhy)
{
    AWhy.clear();
    QStringList Todo = QDir::cleanPath(QFileInfo(AFile).absoluteFilePath()).split('/', Qt::SkipEmptyParts);
    std::vector<std::unique_ptr<::TFd>> Folders;  // "/" and the folders below it as really walked
    QStringList Names;                          // the names of those below "/"
    QString Unsafe;  // the first reason met; the walk goes on, as a missing file needs none
    struct stat St {};
    // The stat of AFd; false when there is none: AWhy says why unless nothing is there.
    const auto Stat = [&](int AFd, const QString &APath) {
        if (AFd >= 0 && ::fstat(AFd, &St) == 0) return true;
        if (errno != ENOENT)
            AWhy = Unsafe.isEmpty() ? QString("%1 cannot be checked: %2").arg(APath, ErrnoText(errno)) : Unsafe;
        return false;
    };
    const auto Note = [&Unsafe](const QString &AReason) {
        if (Unsafe.isEmpty()) Unsafe = AReason;
    };
    Folders.push_back(std::make_unique<::TFd>(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)));
    if (!Stat(Folders.back()->Get(), "/")) return -1;
    Note(NotRootsOnly(St, "the folder /"));
    int Links = 0;
    while (!Todo.isEmpty()) {
        const QString Name = Todo.takeFirst();
        if (Name == u".") continue;
        if (Name == u"..") {
            if (Folders.size() > 1) {
                Folders.pop_back();
                Names.removeLast();
            }
            continue;
        }
        const QString Path = '/' + (Names + QStringList{Name}).join('/');
        auto Fd = std::make_unique<::TFd>(
            ::openat(Folders.back()->Get(), QFile::encodeName(Name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!Stat(Fd->Get(), Path)) return -1;
        if (Todo.isEmpty()) {  // the file itself
            Note(S_ISLNK(St.st_mode)    ? QStringLiteral("it is a link, not the file itself")
                 : !S_ISREG(St.st_mode) ? QStringLiteral("it is not a file")
                                        : NotRootsOnly(St, QStringLiteral("it")));
            AWhy = Unsafe;
            return AWhy.isEmpty() ? Fd->Release() : -1;
        }
        if (S_ISLNK(St.st_mode)) {
            Note(NotRootsOnly(St, "the link " + Path));
            QByteArray Target(PATH_MAX, '\0');
            const ssize_t Size = ::readlinkat(Fd->Get(), "", Target.data(), size_t(Target.size()));
            if (Size <= 0 || Size >= Target.size() || ++Links > 40) {
                Note(QString("the link %1 cannot be followed").arg(Path));
                break;
            }
            Target.truncate(Size);
            if (Target.startsWith('/')) {
                Folders.resize(1);
                Names.clear();
            }
            Todo = QFile::decodeName(Target).split('/', Qt::SkipEmptyParts) + Todo;
        } else if (S_ISDIR(St.st_mode)) {
            Note(NotRootsOnly(St, "the folder " + Path));
            Folders.push_back(std::move(Fd));
            Names << Name;
        } else {
            return -1;  // a file where a folder should be: there is no such file
        }
    }
    AWhy = Unsafe.isEmpty() ? QStringLiteral("it is not a file") : Unsafe;  // a link that led nowhere, or "/"
    return -1;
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
    QString Unsafe;
    const ::TFd Fd(OpenRootsOnly(File, Unsafe));
    if (!Unsafe.isEmpty()) {
        if (AIgnored) *AIgnored = QString("The setting ServiceGroup in %1 is ignored: %2.").arg(File, Unsafe);
        return {};
    }
    // Read through the descriptor checked: whatever the name holds by now is not looked at.
    // QSettings may reuse what it read under this name while size and time are unchanged; only
    // files that passed the check are ever read under it.
    TRegKey Key;
    QString Why, Group;
    if (!Fd.Valid() || !Key.OpenFile(QString("/proc/self/fd/%1").arg(Fd.Get()), QString(), false, Why) ||
        !Key.ReadString(QStringLiteral("ServiceGroup"), Group))
        return {};
    return Group.trimmed();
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
