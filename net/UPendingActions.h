#pragma once
// TPendingActions: what other stations did to something this station has not stored yet (an
// edit, reaction or deletion of a message, a member added to a group, a withdrawal or stop of
// a record), kept until that thing is stored. Every command travels on a connection of its own
// and each connection is served on its own thread, so a quick command can reach the main
// thread before the slower one that brings what it names. Kept per subject in the order they
// arrived, bounded in time, per sender and in all; what ages out or is pushed out is reported
// once, per sender and cause, by Expire. Room is made at the cost of the sender holding the
// most, so a station flooding the keeper pushes out its own actions, never those of a station
// that holds fewer. The owner applies what Take gives it through its ordinary
// handler, so every rule (the author check, the owner check) holds when it is applied.
// Any thread: one lock inside.

#include "net/UChatCore.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

struct TPendingLimits {
    int KeepMs = 60000;    // kept this long for what it names to arrive
    int PerSender = 256;   // one station's actions at most
    int Total = 1024;      // every station's at most
};

// The actions of one sender that were dropped unapplied for one cause, with the words of what
// they were, as given to Keep ("an edit", "a reaction"), without repeats. MadeRoom: pushed out
// for newer actions while that sender held the most; otherwise what they named did not come
// in time.
struct TPendingDropped {
    QString Sender;
    bool MadeRoom = false;
    int Count = 0;
    QStringList Whats;
};

class TPendingActions
{
public:
    using TApply = std::function<void()>;

    explicit TPendingActions(TPendingLimits ALimits = TPendingLimits());

    void SetTickSource(TTickSource ATick);  // tests; null: the monotonic clock
    const TPendingLimits &Limits() const { return FLimits; }

    // Keeps AApply until ASubject is stored. A sender at its bound loses its oldest action; at
    // the overall bound the sender holding the most loses its oldest (ASender itself on a tie,
    // else of those tied the one whose oldest is oldest). Both are reported by the next Expire.
    void Keep(const QString &ASubject, const QString &ASender, const QString &AWhat, TApply AApply);
    // The actions kept for ASubject, in the order they arrived, taken out; the caller runs them
    // once the subject is stored. Those past their time are dropped instead.
    QList<TApply> Take(const QString &ASubject);
    // Drops what is past its time, unless AStillComing says its subject is on its way (a row
    // this station is still sending); the dropped actions since the last call, per sender in
    // and cause in the order they were first dropped.
    QList<TPendingDropped> Expire(const std::function<bool(const QString &ASubject)> &AStillComing = nullptr);

    int Count() const;
    bool IsEmpty() const { return Count() == 0; }

private:
    struct TKept {
        QString Subject, Sender, What;
        TApply Apply;
        quint64 At = 0;
    };

    quint64 Now() const;
    QString GivesWayLocked(const QString &AArriving) const;
    void DropOldestOfLocked(const QString &ASender);
    void DropLocked(const TKept &AKept, bool AMadeRoom);

    TPendingLimits FLimits;
    TTickSource FTick;
    mutable QMutex FLock;
    QList<TKept> FKept;  // oldest first
    QHash<QString, int> FPerSender;
    QList<TPendingDropped> FDropped;
};
