#include "platform/seatusers.h"

#include "platform/logindlock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QStringList>

#include <vector>

#include <grp.h>
#include <pwd.h>

bool HasActiveSeatSession(const QDBusConnection &ABus, uint AUid)
{
    if (!ABus.isConnected())
        return false;
    const QDBusMessage Call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListSessions"));
    const QDBusMessage Reply = QDBusConnection(ABus).call(Call, QDBus::Block, LogindCallMs);
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().isEmpty() ||
        !Reply.arguments().first().canConvert<QDBusArgument>())
        return false;
    // a(susso): id, uid, user name, seat (empty for a remote or seatless session), object path.
    QStringList OnSeat;
    const QDBusArgument Sessions = qvariant_cast<QDBusArgument>(Reply.arguments().first());
    if (Sessions.currentSignature() != QLatin1String("a(susso)"))
        return false;
    Sessions.beginArray();
    while (!Sessions.atEnd()) {
        QString Id, User, Seat;
        uint Uid = 0;
        QDBusObjectPath Path;
        Sessions.beginStructure();
        Sessions >> Id >> Uid >> User >> Seat >> Path;
        Sessions.endStructure();
        if (Uid == AUid && !Seat.isEmpty() && !Path.path().isEmpty())
            OnSeat << Path.path();
    }
    Sessions.endArray();
    for (const QString &Path : OnSeat)
        if (LogindProperty(ABus, Path, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Active"))
                .toBool())
            return true;
    return false;
}

bool HasActiveSeatSession(uint AUid)
{
    return HasActiveSeatSession(QDBusConnection::systemBus(), AUid);
}

bool AccountInGroup(uint AUid, const QString &AGroup)
{
    if (AGroup.isEmpty())
        return false;
    std::vector<char> Buffer(16384);
    passwd Account{}, *FoundAccount = nullptr;
    if (getpwuid_r(uid_t(AUid), &Account, Buffer.data(), Buffer.size(), &FoundAccount) != 0 || !FoundAccount)
        return false;
    std::vector<char> GroupBuffer(16384);
    group Group{}, *FoundGroup = nullptr;
    if (getgrnam_r(QFile::encodeName(AGroup).constData(), &Group, GroupBuffer.data(), GroupBuffer.size(),
                   &FoundGroup) != 0 ||
        !FoundGroup)
        return false;
    int Count = 64;
    std::vector<gid_t> Groups(static_cast<size_t>(Count));
    if (getgrouplist(Account.pw_name, Account.pw_gid, Groups.data(), &Count) < 0) {
        Groups.resize(size_t(Count));
        if (getgrouplist(Account.pw_name, Account.pw_gid, Groups.data(), &Count) < 0)
            return false;
    }
    Groups.resize(size_t(Count));
    for (const gid_t Gid : Groups)
        if (Gid == Group.gr_gid)
            return true;
    return false;
}
