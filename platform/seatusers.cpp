/*
 * Finds out which users have an active session at a seat and whether an account belongs to a
 * group. The session questions all end in ActiveSeatSessionUids, which lists logind's sessions and
 * then asks for each candidate's Active property with blocking calls. Failure on the way gives an
 * empty or smaller set, so doubt counts as "no". Nothing is cached, and each question sees the
 * state of its moment.
 */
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

namespace {

// The seat sessions of logind on ABus (of AOnly, or of every uid when AOnly is negative) whose
// Active is true: their uids.
QSet<uint> ActiveSeatSessionUids(const QDBusConnection &ABus, qint64 AOnly)
{
    QSet<uint> Result;
    if (!ABus.isConnected())
        return Result;
    const QDBusMessage Call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListSessions"));
    const QDBusMessage Reply = QDBusConnection(ABus).call(Call, QDBus::Block, LogindCallMs);
    // An error reply, a timeout included, has another message type and ends here with the empty
    // set.
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().isEmpty() ||
        !Reply.arguments().first().canConvert<QDBusArgument>())
        return Result;
    // a(susso): id, uid, user name, seat (empty for a remote or seatless session), object path.
    std::vector<std::pair<uint, QString>> OnSeat;
    const QDBusArgument Sessions = qvariant_cast<QDBusArgument>(Reply.arguments().first());
    // Checked before unpacking, because the reads below rely on exactly these five fields in this
    // order.
    if (Sessions.currentSignature() != QLatin1String("a(susso)"))
        return Result;
    Sessions.beginArray();
    while (!Sessions.atEnd()) {
        QString Id, User, Seat;
        uint Uid = 0;
        QDBusObjectPath Path;
        Sessions.beginStructure();
        Sessions >> Id >> Uid >> User >> Seat >> Path;
        Sessions.endStructure();
        // AOnly is 64 bits wide, so -1 for "everyone" cannot collide with a uid, not even
        // 4294967295.
        if ((AOnly < 0 || Uid == AOnly) && !Seat.isEmpty() && !Path.path().isEmpty())
            OnSeat.emplace_back(Uid, Path.path());
    }
    Sessions.endArray();
    // The properties are asked for after the list is unpacked. A user with several sessions is
    // asked about until one is active; later ones are skipped, which saves a blocking call each.
    for (const auto &[Uid, Path] : OnSeat)
        if (!Result.contains(Uid) &&
            LogindProperty(ABus, Path, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Active"))
                .toBool())
            Result.insert(Uid);
    return Result;
}

}  // namespace

bool HasActiveSeatSession(const QDBusConnection &ABus, uint AUid)
{
    return ActiveSeatSessionUids(ABus, AUid).contains(AUid);
}

QSet<uint> ActiveSeatUids(const QDBusConnection &ABus)
{
    return ActiveSeatSessionUids(ABus, -1);
}

QSet<uint> ActiveSeatUids()
{
    return ActiveSeatUids(QDBusConnection::systemBus());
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
    // An unknown uid returns 0 with a null result, so both are checked. The name in Account points
    // into Buffer, which must stay untouched until getgrouplist has used it; the group lookup
    // therefore has a buffer of its own.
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
    // When the list does not fit, the call returns -1 and puts the needed number into Count: with
    // 70 groups the first try fails at 64, and the second has room for 70. The primary group is
    // part of the result.
    if (getgrouplist(Account.pw_name, Account.pw_gid, Groups.data(), &Count) < 0) {
        Groups.resize(size_t(Count));
        if (getgrouplist(Account.pw_name, Account.pw_gid, Groups.data(), &Count) < 0)
            return false;
    }
    // Cuts the unused entries. They are zero and would otherwise match a group with gid 0.
    Groups.resize(size_t(Count));
    for (const gid_t Gid : Groups)
        if (Gid == Group.gr_gid)
            return true;
    return false;
}
