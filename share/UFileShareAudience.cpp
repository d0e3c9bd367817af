// Audience rules, the group refresh that re-announces a group's files to its new members, and
// the inventory exchange (FSINV) with stations that come online.

#include "share/UFileShare.h"

#include "net/UChatCore.h"

#include <QSet>

QString TShareEntry::AudienceText() const
{
    if (Everyone)
        return QStringLiteral("Everyone");
    QStringList Items;
    const TNetworkNameResolver Resolver = NetworkNameResolver();
    for (const QString &Id : Networks)
        Items << QStringLiteral("network ") + (Resolver ? Resolver(Id) : Id);
    for (const QString &Group : Groups)
        Items << QStringLiteral("# ") + Group;
    if (!Clients.isEmpty())
        Items << QStringLiteral("%1 client(s)").arg(Clients.size());
    return Items.join(QStringLiteral(", "));
}

bool TFileShare::InAudience(const TShareEntry &AEntry, const QString &AGuid) const
{
    if (AEntry.Everyone)
        return true;
    if (AEntry.IsPublisher(AGuid))
        return true;
    if (AEntry.Clients.contains(AGuid, Qt::CaseInsensitive))
        return true;
    if (!AEntry.Networks.isEmpty()) {
        const QString Announced = QLatin1Char(';') + FEngine.PeerNetworks(AGuid) + QLatin1Char(';');
        for (const QString &Id : AEntry.Networks)
            if (!Id.isEmpty() && Announced.contains(QLatin1Char(';') + Id + QLatin1Char(';')))
                return true;
    }
    std::lock_guard<std::mutex> Guard(FLock);
    for (const QString &Group : AEntry.Groups) {
        const auto Members = FGroupMembers.constFind(Group);
        if (Members != FGroupMembers.cend() && Members->contains(AGuid, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void TFileShare::BeginGroupUpdate()
{
    std::lock_guard<std::mutex> Guard(FLock);
    FPrevGroupMembers = FGroupMembers;
    FGroupMembers.clear();
}

void TFileShare::SetGroupMembers(const QString &AGroup, const QStringList &AGuids, bool AIAmOwner)
{
    bool HadBefore = false;
    QStringList Before;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FGroupMembers.insert(AGroup, AGuids);
        const auto Prev = FPrevGroupMembers.constFind(AGroup);
        if (Prev != FPrevGroupMembers.cend()) {
            HadBefore = true;
            Before = *Prev;
        }
    }
    // Only the owner hands a group's files to its new members, and only once it knows who
    // was there before: the first refresh after start would otherwise re-send everything.
    if (!AIAmOwner || !HadBefore || FClosing.load())
        return;

    QList<TPeerInfo> Peers;
    FEngine.GetPeers(Peers);
    const QString Me = FEngine.MyGuid();
    QList<TShareEntry> Entries;  // taken once, when the first new member needs it
    bool Taken = false;
    QSet<QString> Done;
    for (const QString &Guid : AGuids) {
        if (Before.contains(Guid, Qt::CaseInsensitive) || Guid.compare(Me, Qt::CaseInsensitive) == 0
            || Done.contains(Guid.toUpper()))
            continue;
        QString PeerGuid;  // the peer table's own spelling, which the engine sends to
        for (const TPeerInfo &Peer : Peers)
            if (Peer.Guid.compare(Guid, Qt::CaseInsensitive) == 0) {
                PeerGuid = Peer.Guid;
                break;
            }
        if (PeerGuid.isEmpty())
            continue;
        Done.insert(Guid.toUpper());
        if (!Taken) {
            Entries = Snapshot();
            Taken = true;
        }
        for (const TShareEntry &Entry : Entries)
            if (Entry.Groups.contains(AGroup, Qt::CaseInsensitive) && InAudience(Entry, Guid))
                Reannounce(Entry, PeerGuid);
    }
}

void TFileShare::PeerAppeared(const QString &AGuid)
{
    if (FClosing.load() || AGuid.compare(FEngine.MyGuid(), Qt::CaseInsensitive) == 0)
        return;
    FInventorySender.start([this, AGuid] {
        if (FClosing.load())
            return;
        try {
            SendInventory(AGuid);
        } catch (...) {
            Log(QStringLiteral("The list of shared files could not be sent to %1: %2.")
                    .arg(AGuid, ExceptionText(std::current_exception())));
        }
    });
}

void TFileShare::WaitForInventories()
{
    FInventorySender.waitForDone();
}

void TFileShare::BeginClose()
{
    FClosing = true;
    FInventorySender.clear();
    FInventorySender.waitForDone();
}

void TFileShare::SendInventory(const QString &AGuid)
{
    // Made and queued in one hold against a publish (ListMayPredate relies on the order).
    std::lock_guard<std::mutex> ListOrder(FListOrderLock);
    QStringList Ids;
    for (const TShareEntry &Entry : Snapshot())
        Ids << (Entry.WithdrawSig.isEmpty() ? Entry.FileId : Entry.FileId + QLatin1Char('!'));
    const QString Line = JoinTabFields({QStringLiteral("FSINV"), FEngine.MyGuid(), EncodeBase64Text(FEngine.MyName()),
                                        QString(), Ids.join(QLatin1Char(','))});
    FEngine.SendRawTo({AGuid}, Line);
}

void TFileShare::HandleInventory(const QString &AFromGuid, const QString &AInventory, qint64 ASignedMs)
{
    if (FClosing.load())
        return;
    // The answers go by the peer table; the command check has waited for a sender met a moment
    // ago to be listed there.
    QHash<QString, bool> Named;  // FileId -> the sender knows it as withdrawn
    for (const QString &Item : AInventory.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (Item.endsWith(QLatin1Char('!')))
            Named.insert(Item.chopped(1), true);
        else
            Named.insert(Item, false);
    }

    for (const TShareEntry &Entry : Snapshot()) {
        if (FClosing.load())
            return;
        const auto Known = Named.constFind(Entry.FileId);
        if (Entry.IsPublisher(AFromGuid) && Entry.WithdrawSig.isEmpty()
            && (Entry.Status == ssAvailable || Entry.Status == ssDownloading || Entry.Status == ssComplete)
            && Known == Named.cend()) {
            if (!ListMayPredate(Entry, ASignedMs))
                MarkGoneAtPublisher(Entry.FileId);
            continue;
        }
        if (Entry.Signature.isEmpty() || !InAudience(Entry, AFromGuid))
            continue;
        if (Known == Named.cend())
            Reannounce(Entry, AFromGuid);
        else if (!Known.value() && !Entry.WithdrawSig.isEmpty())
            SendWithdrawal(Entry, {AFromGuid});
    }
}

bool TFileShare::ListMayPredate(const TShareEntry &AEntry, qint64 AListSignedMs) const
{
    if (AListSignedMs <= 0)
        return false;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        const auto Card = FCardSignedMs.constFind(AEntry.FileId);
        if (Card != FCardSignedMs.cend())
            return Card.value() > AListSignedMs;
    }
    // Only passed on by others: the card's time has whole seconds, so a file published within
    // the second the list was signed in counts as published after it.
    const qint64 Published = StampMsOfUtcText(AEntry.PublishedUtc);
    return Published > 0 && Published + 1000 > AListSignedMs;
}

void TFileShare::Reannounce(const TShareEntry &AEntry, const QString &AGuid)
{
    SendCard(AEntry, {AGuid});
    if (!AEntry.WithdrawSig.isEmpty())
        SendWithdrawal(AEntry, {AGuid});
}

QStringList TFileShare::AudienceOnline(const TShareEntry &AEntry) const
{
    QList<TPeerInfo> Peers;
    FEngine.GetPeers(Peers);
    QStringList Guids;
    for (const TPeerInfo &Peer : Peers)
        if (InAudience(AEntry, Peer.Guid))
            Guids << Peer.Guid;
    return Guids;
}

void TFileShare::MarkGoneAtPublisher(const QString &AFileId)
{
    // One hold: a signed withdrawal applied by another thread meanwhile is never overwritten.
    TShareEntry Entry;
    if (!ApplyWithdrawal(AFileId, UtcNowText(), QString(), Entry))
        return;
    Log(QStringLiteral("Shared file ") + Entry.FileName + QStringLiteral(" is no longer offered by ")
        + Entry.PublisherName + QStringLiteral(" (not in its list any more)."));
}
