#pragma once
// The engine's peer table: one record per station heard from, kept by GUID, and the signed
// announcement each record was last taken from (the discovery fallback hands those over). Its
// rules: an announcement with an older stamp than the one taken is refused, silent stations go.
// Every call takes the table's own lock and records leave as copies; the table calls nothing
// outside itself, so its lock may be taken while the engine's is held, never the other way.

#include "net/UChatTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

class TPeerTable
{
public:
    // A signed announcement as it came, from where and when.
    struct TAnnounceCopy {
        QByteArray Data;
        QString IP;
        TDateTime At = 0;
    };
    enum TTaken : int { ptOlder, ptNew, ptUpdated, ptUnlisted };

    QList<TPeerInfo> Peers() const;
    bool Contains(const QString &AGuid) const;
    // False with an empty record when the station is not listed.
    bool TryGet(const QString &AGuid, TPeerInfo &APeer) const;
    // The first station listed at the address (compared without regard to case).
    bool TryGetAtAddress(const QString &AIP, TPeerInfo &APeer) const;
    QString Networks(const QString &AGuid) const;  // empty when not listed

    // An announcement stamped AStamp would be refused: the station's record holds a newer one.
    bool IsOlder(const QString &AGuid, qint64 AStamp) const;
    // Takes an announcement of a trusted key under the newer-stamp rule: AFill writes the record
    // (the listed one, or an empty one for a new station; it runs under the lock and must call
    // nothing that locks), and the announcement is kept beside it. ptOlder, ptNew or ptUpdated.
    TTaken TakeAnnouncement(const QString &AGuid, qint64 AStamp, const std::function<void(TPeerInfo &)> &AFill,
                            const TAnnounceCopy &ACopy);
    // An announcement of a key not trusted speaks only for presence: the status and the time it
    // was heard, nothing else. ptOlder, ptUpdated or ptUnlisted.
    TTaken TakePresence(const QString &AGuid, qint64 AStamp, TPresenceStatus AStatus, TDateTime ASeen);
    // AChange on the listed record under the lock (same limits as AFill); false when the station
    // is not listed or AChange returns false.
    bool Update(const QString &AGuid, const std::function<bool(TPeerInfo &)> &AChange);
    void ForEach(const std::function<void(TPeerInfo &)> &AChange);

    // Announcements of stations heard within AFreshSec seconds of ANow, but AExcept's (GUIDs
    // compared without regard to case).
    QList<TAnnounceCopy> FreshAnnouncements(TDateTime ANow, int AFreshSec, const QString &AExcept) const;
    QByteArray AnnouncementOf(const QString &AGuid) const;

    // Stations not heard for ADropAfterSec seconds go with their announcements; their GUIDs.
    QStringList DropSilent(TDateTime ANow, int ADropAfterSec);
    void Put(const TPeerInfo &APeer);  // tests and the engine's own placements
    void Remove(const QString &AGuid);
    void Clear();

private:
    mutable QMutex FLock;
    QHash<QString, TPeerInfo> FPeers;
    QHash<QString, TAnnounceCopy> FAnnouncements;
};
