#pragma once
// TPendingActions: what other stations did to something this station has not stored yet (an
// edit, reaction or deletion of a message, a member added to a group, a withdrawal or stop of
// a record), kept until that thing is stored. Every command travels on a connection of its own
// and each connection is served on its own thread, so a quick command can reach the main
// thread before the slower one that brings what it names. Kept per subject in the order they
// arrived, bounded in time, per sender and in all; what ages out or is pushed out is reported
// once, per sender, by Expire. The owner applies what Take gives it through its ordinary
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

// The actions of one sender that were dropped unapplied, with the words of what they were, as
// given to Keep ("an edit", "a reaction"), without repeats.
struct TPendingDropped {
    QString Sender;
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

    // Keeps AApply until ASubject is stored. A sender at its bound loses its oldest action, and
    // at the overall bound the oldest of all goes; both are reported by the next Expire.
    void Keep(const QString &ASubject, const QString &ASender, const QString &AWhat, TApply AApply);
    // The actions kept for ASubject, in the order they arrived, taken out; the caller runs them
    // once the subject is stored. Those past their time are dropped instead.
    QList<TApply> Take(const QString &ASubject);
    // Drops what is past its time, unless AStillComing says its subject is on its way (a row
    // this station is still sending); the dropped actions since the last call, per sender in
    // the order they were first dropped.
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
    void DropLocked(const TKept &AKept);

    TPendingLimits FLimits;
    TTickSource FTick;
    mutable QMutex FLock;
    QList<TKept> FKept;  // oldest first
    QHash<QString, int> FPerSender;
    QList<TPendingDropped> FDropped;
};
