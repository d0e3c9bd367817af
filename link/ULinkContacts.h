#pragma once
// TLinkContacts: the ships, aircraft, APRS stations and fixed stations the companion program
// reports with a position. Each contact keeps its latest report and a short trail and is
// forgotten when its time to live passes without a new report. The contacts live in memory on
// this computer only; they are never stored or sent to other stations. Main thread only.

#include "link/ULinkPost.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

struct TLinkTrailPoint {
    double Lat = 0, Lon = 0;
};

struct TLinkContact {
    QString Key;   // Kind + ":" + Id, plus ":T" for a simulated contact
    QString Kind;  // "ship", "aircraft", "aprs", "fixed" or "other"
    QString Id;
    QString Name;  // the last non-empty name reported
    QString Text;  // text of the last post
    double Lat = 0, Lon = 0;
    bool HasCourse = false, HasSpeed = false, HasAlt = false;
    double Course = 0;   // degrees clockwise from north
    double SpeedKn = 0;
    double AltFt = 0;
    qint64 FreqHz = 0;
    qint64 HeardMs = 0;  // observation time of the last post, Unix milliseconds
    bool Simulated = false;
    quint64 LastTick = 0;  // tick count when the last post arrived
    qint64 TtlMs = 0;
    QList<TLinkTrailPoint> Trail;  // past positions, oldest first, at most LinkTrailMax
};

// Monotonic milliseconds; tests replace it.
using TLinkTickSource = std::function<quint64()>;

constexpr int LinkTrailMax = 30;
constexpr int LinkContactsMax = 5000;

// The time to live of a kind when the post asks for none in range.
qint64 DefaultContactTtlMs(const QString &AKind);

class TLinkContacts
{
public:
    explicit TLinkContacts(TLinkTickSource ATick = nullptr);
    virtual ~TLinkContacts();
    TLinkContacts(const TLinkContacts &) = delete;
    TLinkContacts &operator=(const TLinkContacts &) = delete;

    // Adds or refreshes the contact of a position post; posts without position or id are ignored.
    void Update(const TLinkPost &APost);
    // Drops the contacts whose time to live has passed; true when one was dropped.
    bool Prune();
    // Prune, then a copy of every contact with its trail, ordered by key.
    QList<TLinkContact> Snapshot();
    // The contact of AKey; false and an empty record when there is none.
    bool Find(const QString &AKey, TLinkContact &AContact) const;
    int Count() const { return int(FItems.size()); }
    void Clear();
    // Raised by one at every change (added, refreshed, pruned, cleared).
    int Version() const { return FVersion; }

    // The tick count now; null restores the monotonic clock.
    quint64 NowTick() const;
    void SetTickSource(TLinkTickSource ATick);

private:
    QHash<QString, TLinkContact> FItems;
    int FVersion = 0;
    TLinkTickSource FTick;
};

// The one contact table of the process, made on first use.
TLinkContacts &LinkContacts();

// The label beside the symbol: the name (the id without one); an aircraft with an altitude adds
// " FL%.3d" from 10000 ft up, else " %d ft"; a simulated contact adds " TRAINING".
QString LinkContactLabel(const TLinkContact &AContact);
// The hover text, lines joined with CR LF; the age of the last report counts from ANowTick.
QString LinkContactHint(const TLinkContact &AContact, quint64 ANowTick);
// The same at the process-wide table's tick count now.
QString LinkContactHint(const TLinkContact &AContact);
