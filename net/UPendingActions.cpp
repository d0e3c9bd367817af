/*
 * Holds callbacks in one list in arrival order, with a count per sender beside it and a tally of
 * what was dropped. Keep makes room and appends, Take removes by subject, and Expire removes by
 * age and hands over the tally. Whatever leaves the list must also lower its sender's count, or
 * the bounds drift. Methods ending in Locked expect FLock to be held.
 */
#include "net/UPendingActions.h"

#include <QMutexLocker>

TPendingActions::TPendingActions(TPendingLimits ALimits)
    : FLimits(ALimits)
{
}

void TPendingActions::SetTickSource(TTickSource ATick)
{
    QMutexLocker Guard(&FLock);
    FTick = std::move(ATick);
}

quint64 TPendingActions::Now() const
{
    return FTick ? FTick() : MonotonicMs();
}

// Expects the entry to be out of FKept already. A count that reaches zero is erased, so senders
// with nothing kept take no space.
void TPendingActions::DropLocked(const TKept &AKept, bool AMadeRoom)
{
    auto Sender = FPerSender.find(AKept.Sender);
    if (Sender != FPerSender.end() && --*Sender <= 0)
        FPerSender.erase(Sender);
    for (TPendingDropped &Dropped : FDropped) {
        if (Dropped.Sender != AKept.Sender || Dropped.MadeRoom != AMadeRoom)
            continue;
        ++Dropped.Count;
        if (!Dropped.Whats.contains(AKept.What))
            Dropped.Whats << AKept.What;
        return;
    }
    FDropped.append({AKept.Sender, AMadeRoom, 1, {AKept.What}});
}

QString TPendingActions::GivesWayLocked(const QString &AArriving) const
{
    // Oldest first: of several others holding the most, the one waiting longest gives way.
    QString Most = AArriving;
    int MostHeld = FPerSender.value(AArriving);
    for (const TKept &Kept : FKept) {
        const int Held = FPerSender.value(Kept.Sender);
        // Strictly more, so ties keep the earlier choice: if the arriving sender holds 3, A 3 and
        // B 5, B gives way; without B, the arriving sender does.
        if (Held > MostHeld) {
            Most = Kept.Sender;
            MostHeld = Held;
        }
    }
    return Most;
}

void TPendingActions::DropOldestOfLocked(const QString &ASender)
{
    for (qsizetype I = 0; I < FKept.size(); ++I) {
        if (FKept.at(I).Sender == ASender) {
            DropLocked(FKept.takeAt(I), true);
            return;
        }
    }
}

void TPendingActions::Keep(const QString &ASubject, const QString &ASender, const QString &AWhat, TApply AApply)
{
    QMutexLocker Guard(&FLock);
    if (FPerSender.value(ASender) >= FLimits.PerSender)
        DropOldestOfLocked(ASender);
    else if (FKept.size() >= FLimits.Total && !FKept.isEmpty())
        DropOldestOfLocked(GivesWayLocked(ASender));
    FKept.append({ASubject, ASender, AWhat, std::move(AApply), Now()});
    ++FPerSender[ASender];
}

QList<TPendingActions::TApply> TPendingActions::Take(const QString &ASubject)
{
    QMutexLocker Guard(&FLock);
    QList<TApply> Taken;
    const quint64 T = Now();
    for (qsizetype I = 0; I < FKept.size();) {
        if (FKept.at(I).Subject != ASubject) {
            ++I;
            continue;
        }
        TKept Kept = FKept.takeAt(I);
        // With KeepMs at 60000, an action aged exactly 60000 is still handed out; at 60001 it is
        // dropped.
        if (T - Kept.At > quint64(FLimits.KeepMs)) {
            DropLocked(Kept, false);
            continue;
        }
        // Lowered here rather than through DropLocked, which would report a delivered action as
        // dropped.
        auto Sender = FPerSender.find(Kept.Sender);
        if (Sender != FPerSender.end() && --*Sender <= 0)
            FPerSender.erase(Sender);
        Taken << std::move(Kept.Apply);
    }
    return Taken;
}

QList<TPendingDropped> TPendingActions::Expire(const std::function<bool(const QString &ASubject)> &AStillComing)
{
    QMutexLocker Guard(&FLock);
    const quint64 T = Now();
    for (qsizetype I = 0; I < FKept.size();) {
        const TKept &Kept = FKept.at(I);
        // AStillComing runs under FLock, so it must not call back into this object.
        if (T - Kept.At > quint64(FLimits.KeepMs) && !(AStillComing && AStillComing(Kept.Subject)))
            DropLocked(FKept.takeAt(I), false);
        else
            ++I;
    }
    return std::exchange(FDropped, {});
}

int TPendingActions::Count() const
{
    QMutexLocker Guard(&FLock);
    return int(FKept.size());
}
