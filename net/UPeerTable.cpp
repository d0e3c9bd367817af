/*
 * Keeps two hashes keyed by GUID under one lock: the station records and the announcements they
 * came from. TakeAnnouncement writes both, and DropSilent, Remove and Clear empty both together,
 * so an announcement always has a record, while a record placed by Put may have no announcement.
 * LastAnnounceMs decides whether incoming news is too old; LastSeen decides what is fresh and what
 * is dropped. Callbacks run with the non-recursive lock held, so one that calls back into the
 * table deadlocks.
 */
#include "net/UPeerTable.h"

#include <QMutexLocker>

QList<TPeerInfo> TPeerTable::Peers() const
{
    QMutexLocker Lock(&FLock);
    return FPeers.values();
}

bool TPeerTable::Contains(const QString &AGuid) const
{
    QMutexLocker Lock(&FLock);
    return FPeers.contains(AGuid);
}

bool TPeerTable::TryGet(const QString &AGuid, TPeerInfo &APeer) const
{
    {
        QMutexLocker Lock(&FLock);
        const auto It = FPeers.constFind(AGuid);
        if (It != FPeers.cend()) {
            APeer = *It;
            return true;
        }
    }
    APeer = TPeerInfo();
    APeer.LatencyMs = 0;  // an empty record: every field empty or zero
    return false;
}

// On a miss APeer is left untouched, unlike in TryGet. Hash order is unspecified, so which of
// several stations sharing an address is found is not fixed.
bool TPeerTable::TryGetAtAddress(const QString &AIP, TPeerInfo &APeer) const
{
    QMutexLocker Lock(&FLock);
    for (const TPeerInfo &Peer : FPeers) {
        if (Peer.IP.compare(AIP, Qt::CaseInsensitive) == 0) {
            APeer = Peer;
            return true;
        }
    }
    return false;
}

QString TPeerTable::Networks(const QString &AGuid) const
{
    QMutexLocker Lock(&FLock);
    const auto It = FPeers.constFind(AGuid);
    return It == FPeers.cend() ? QString() : It->Networks;
}

bool TPeerTable::IsOlder(const QString &AGuid, qint64 AStamp) const
{
    QMutexLocker Lock(&FLock);
    const auto It = FPeers.constFind(AGuid);
    return It != FPeers.cend() && AStamp < It->LastAnnounceMs;
}

TPeerTable::TTaken TPeerTable::TakeAnnouncement(const QString &AGuid, qint64 AStamp,
                                                const std::function<void(TPeerInfo &)> &AFill,
                                                const TAnnounceCopy &ACopy)
{
    QMutexLocker Lock(&FLock);
    // The check and the write under one lock: of two announcements taken at once, the newer wins.
    const auto It = FPeers.find(AGuid);
    // An equal stamp passes: with 1000 taken, 999 is refused and 1000 is taken again.
    if (It != FPeers.end() && AStamp < It->LastAnnounceMs)
        return ptOlder;
    const bool IsNew = It == FPeers.end();
    TPeerInfo Peer = IsNew ? TPeerInfo() : *It;
    // AStamp is not written to the record here, so AFill has to set LastAnnounceMs for the next
    // comparison to work.
    AFill(Peer);
    FPeers.insert(AGuid, Peer);
    FAnnouncements.insert(AGuid, ACopy);
    return IsNew ? ptNew : ptUpdated;
}

TPeerTable::TTaken TPeerTable::TakePresence(const QString &AGuid, qint64 AStamp, TPresenceStatus AStatus,
                                            TDateTime ASeen)
{
    QMutexLocker Lock(&FLock);
    const auto It = FPeers.find(AGuid);
    if (It == FPeers.end())
        return ptUnlisted;
    if (AStamp < It->LastAnnounceMs)
        return ptOlder;
    // LastAnnounceMs stays as it was, but the new LastSeen keeps the station from being dropped
    // and its stored announcement fresh.
    It->Status = AStatus;
    It->LastSeen = ASeen;
    return ptUpdated;
}

bool TPeerTable::Update(const QString &AGuid, const std::function<bool(TPeerInfo &)> &AChange)
{
    QMutexLocker Lock(&FLock);
    const auto It = FPeers.find(AGuid);
    // AChange edits the record in place, so returning false does not undo what it changed.
    return It != FPeers.end() && AChange(*It);
}

void TPeerTable::ForEach(const std::function<void(TPeerInfo &)> &AChange)
{
    QMutexLocker Lock(&FLock);
    for (TPeerInfo &Peer : FPeers)
        AChange(Peer);
}

QList<TPeerTable::TAnnounceCopy> TPeerTable::FreshAnnouncements(TDateTime ANow, int AFreshSec,
                                                                const QString &AExcept) const
{
    QList<TAnnounceCopy> Out;
    QMutexLocker Lock(&FLock);
    for (auto It = FAnnouncements.cbegin(); It != FAnnouncements.cend(); ++It) {
        if (It.key().compare(AExcept, Qt::CaseInsensitive) == 0)
            continue;
        const auto Peer = FPeers.constFind(It.key());
        // Age comes from the record's LastSeen, not from the copy's At. With AFreshSec 60, a
        // distance of 60 still counts as fresh and 61 does not.
        if (Peer == FPeers.cend() || WholeSecondsApart(ANow, Peer->LastSeen) > AFreshSec)
            continue;
        Out << *It;
    }
    return Out;
}

QByteArray TPeerTable::AnnouncementOf(const QString &AGuid) const
{
    QMutexLocker Lock(&FLock);
    return FAnnouncements.value(AGuid).Data;
}

QStringList TPeerTable::DropSilent(TDateTime ANow, int ADropAfterSec)
{
    QStringList Gone;
    QMutexLocker Lock(&FLock);
    for (auto It = FPeers.begin(); It != FPeers.end();) {
        if (WholeSecondsApart(ANow, It->LastSeen) >= ADropAfterSec) {
            // The key is used before erase, which moves It on to the next station.
            Gone << It.key();
            FAnnouncements.remove(It.key());
            It = FPeers.erase(It);
        } else {
            ++It;
        }
    }
    return Gone;
}

void TPeerTable::Put(const TPeerInfo &APeer)
{
    QMutexLocker Lock(&FLock);
    // No stamp check: the record is replaced outright, and an announcement already kept for that
    // GUID stays.
    FPeers.insert(APeer.Guid, APeer);
}

void TPeerTable::Remove(const QString &AGuid)
{
    QMutexLocker Lock(&FLock);
    FPeers.remove(AGuid);
    FAnnouncements.remove(AGuid);
}

void TPeerTable::Clear()
{
    QMutexLocker Lock(&FLock);
    FPeers.clear();
    FAnnouncements.clear();
}
