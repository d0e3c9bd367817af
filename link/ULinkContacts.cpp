/*
 * Keeps a table of reported positions under kind and id, and turns its entries into labels and
 * hover texts. Update takes a post, finds or makes its entry and stamps it with NowTick; Prune
 * compares that stamp with the same clock and drops entries past their time to live. Snapshot
 * prunes first and then hands out sorted copies, so its caller holds no reference into the hash.
 * FVersion rises with each change, so a reader can compare it with the value it saw last.
 */
#include "link/ULinkContacts.h"

#include "link/ULinkTexts.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

// Nearest integer, halves to the even one.
qint64 RoundEven(double AValue)
{
    // Relies on the default rounding mode of the floating-point environment: 104.5 gives 104,
    // 105.5 gives 106.
    return qint64(std::nearbyint(AValue));
}

// Counts from the first call, not from the start of the process. Being monotonic, it keeps
// contacts from expiring early when the wall clock is set.
quint64 MonotonicMs()
{
    static QElapsedTimer Clock = [] {
        QElapsedTimer T;
        T.start();
        return T;
    }();
    // Offset so that a fresh process does not start at tick 0.
    return quint64(Clock.elapsed()) + 1000;
}

QString KindCaption(const QString &AKind)
{
    if (AKind == QLatin1String("ship"))
        return QStringLiteral("Ship");
    if (AKind == QLatin1String("aircraft"))
        return QStringLiteral("Aircraft");
    if (AKind == QLatin1String("aprs"))
        return QStringLiteral("APRS station");
    if (AKind == QLatin1String("fixed"))
        return QStringLiteral("Fixed AIS station");
    return QStringLiteral("Contact");
}

} // namespace

// Kinds not named here, ships and fixed stations among them, get 30 minutes; aircraft get 2
// minutes and APRS stations an hour.
qint64 DefaultContactTtlMs(const QString &AKind)
{
    if (AKind == QLatin1String("aircraft"))
        return 120000;
    if (AKind == QLatin1String("aprs"))
        return 3600000;
    return 1800000;
}

TLinkContacts::TLinkContacts(TLinkTickSource ATick) : FTick(std::move(ATick)) {}

TLinkContacts::~TLinkContacts() = default;

quint64 TLinkContacts::NowTick() const
{
    return FTick ? FTick() : MonotonicMs();
}

void TLinkContacts::SetTickSource(TLinkTickSource ATick)
{
    // Stamps already stored are not converted: until a contact reports again, its age is measured
    // from the old clock's stamp.
    FTick = std::move(ATick);
}

void TLinkContacts::Update(const TLinkPost &APost)
{
    if (!APost.HasPos || APost.ContactId.isEmpty())
        return;
    // The suffix keeps a simulated contact apart from a real one with the same id: "ship:123" and
    // "ship:123:T" are two entries.
    QString Key = APost.ContactKind + QLatin1Char(':') + APost.ContactId;
    if (APost.Simulated)
        Key += QStringLiteral(":T");

    auto It = FItems.find(Key);
    const bool IsNew = It == FItems.end();
    if (IsNew) {
        // The scan for expired entries is made here only when a new key meets a full table. Known
        // contacts skip this block, so they are refreshed even at the limit.
        if (FItems.size() >= LinkContactsMax) {
            Prune();
            if (FItems.size() >= LinkContactsMax)
                return;  // full of live contacts: new ones wait until old ones expire
        }
        TLinkContact Fresh;
        Fresh.Key = Key;
        It = FItems.insert(Key, Fresh);
    }
    TLinkContact &C = It.value();
    // Exact comparison: a repeated report of the same position refreshes the contact but adds no
    // trail point.
    const bool Moved = IsNew || C.Lat != APost.Lat || C.Lon != APost.Lon;

    C.Kind = APost.ContactKind;
    C.Id = APost.ContactId;
    if (!APost.ContactName.isEmpty())
        C.Name = APost.ContactName;
    C.Text = APost.Text;
    C.Lat = APost.Lat;
    C.Lon = APost.Lon;
    // Flags and values are replaced together, so a course missing from this post does not linger
    // from the last one. Only the name survives an empty report.
    C.HasCourse = APost.HasCourse;
    C.HasSpeed = APost.HasSpeed;
    C.HasAlt = APost.HasAlt;
    C.Course = APost.Course;
    C.SpeedKn = APost.SpeedKn;
    C.AltFt = APost.AltFt;
    C.FreqHz = APost.FreqHz;
    C.HeardMs = APost.TimeMs;
    C.Simulated = APost.Simulated;
    C.LastTick = NowTick();
    // A requested time counts only from 30 seconds to a day; 10 or 0 falls back to the kind's
    // default.
    C.TtlMs = APost.TtlSec >= 30 && APost.TtlSec <= 86400 ? qint64(APost.TtlSec) * 1000
                                                          : DefaultContactTtlMs(C.Kind);
    if (Moved) {
        // Leaves room for the new point: at 30 points one is removed from the front, and the
        // append makes 30 again.
        if (C.Trail.size() >= LinkTrailMax)
            C.Trail.remove(0, C.Trail.size() - (LinkTrailMax - 1));
        C.Trail.append({APost.Lat, APost.Lon});
    }
    ++FVersion;
}

bool TLinkContacts::Prune()
{
    const quint64 Now = NowTick();
    bool Any = false;
    for (auto It = FItems.begin(); It != FItems.end();) {
        const TLinkContact &C = It.value();
        // A report stamped after now (a replaced tick source) is kept.
        if (C.LastTick <= Now && Now - C.LastTick > quint64(std::max<qint64>(C.TtlMs, 0))) {
            // erase returns the next entry, so the loop must not step on here as well.
            It = FItems.erase(It);
            Any = true;
        } else {
            ++It;
        }
    }
    if (Any)
        ++FVersion;
    return Any;
}

QList<TLinkContact> TLinkContacts::Snapshot()
{
    Prune();
    QList<TLinkContact> List;
    List.reserve(FItems.size());
    for (const TLinkContact &C : std::as_const(FItems))
        List.append(C);
    // A fixed order, so that the drawing order and the hit test's ties do not change by chance.
    std::sort(List.begin(), List.end(),
              [](const TLinkContact &A, const TLinkContact &B) { return A.Key < B.Key; });
    return List;
}

bool TLinkContacts::Find(const QString &AKey, TLinkContact &AContact) const
{
    // Does not prune: an expired contact is still found until the next Prune or Snapshot.
    const auto It = FItems.constFind(AKey);
    if (It == FItems.constEnd()) {
        AContact = TLinkContact();
        return false;
    }
    AContact = It.value();
    return true;
}

void TLinkContacts::Clear()
{
    FItems.clear();
    ++FVersion;
}

TLinkContacts &LinkContacts()
{
    static TLinkContacts Instance;
    return Instance;
}

QString LinkContactLabel(const TLinkContact &AContact)
{
    QString S = AContact.Name.isEmpty() ? AContact.Id : AContact.Name;
    if (AContact.Kind == QLatin1String("aircraft") && AContact.HasAlt) {
        // 35000 ft reads "FL350", 9500 ft reads "9500 ft".
        if (AContact.AltFt >= 10000)
            S += QString::asprintf(" FL%.3lld", RoundEven(AContact.AltFt / 100.0));
        else
            S += QString::asprintf(" %lld ft", RoundEven(AContact.AltFt));
    }
    if (AContact.Simulated)
        S += QStringLiteral(" TRAINING");
    return S;
}

QString LinkContactHint(const TLinkContact &AContact, quint64 ANowTick)
{
    QStringList Lines;

    QString First = QStringLiteral("Sonvaro: ") + KindCaption(AContact.Kind) + QLatin1Char(' ') + AContact.Id;
    if (!AContact.Name.isEmpty())
        First += QStringLiteral(" (") + AContact.Name + QLatin1Char(')');
    if (AContact.Simulated)
        First = QStringLiteral("TRAINING (simulated or played back) - ") + First;
    Lines << First;

    QString Pos = QString::asprintf("%.5f, %.5f", AContact.Lat, AContact.Lon);
    if (AContact.HasSpeed)
        Pos += QStringLiteral(", ") + QString::number(AContact.SpeedKn, 'f', 1) + QStringLiteral(" kn");
    if (AContact.HasCourse) {
        // The remainder is taken after rounding, so 359.6 becomes 360 and then "000 deg", not "360
        // deg". A negative course of -10 becomes 350.
        qint64 Deg = RoundEven(AContact.Course) % 360;
        if (Deg < 0)
            Deg += 360;
        Pos += QString::asprintf(", %.3lld deg", Deg);
    }
    if (AContact.HasAlt)
        Pos += QString::asprintf(", %lld ft", RoundEven(AContact.AltFt));
    Lines << Pos;

    if (AContact.FreqHz > 0)
        Lines << QStringLiteral("Heard on ") + FormatLinkFreq(AContact.FreqHz);

    // Unsigned ticks: a stamp later than ANowTick would wrap to a huge age, so it shows as 0.
    const quint64 Age = ANowTick > AContact.LastTick ? (ANowTick - AContact.LastTick) / 1000 : 0;
    QString Last = QString::asprintf("Last report %llu s ago", static_cast<unsigned long long>(Age));
    if (AContact.HeardMs > 0)
        Last += QStringLiteral(" (") +
                QDateTime::fromMSecsSinceEpoch(AContact.HeardMs).toLocalTime().toString(QStringLiteral("hh:mm:ss")) +
                QLatin1Char(')');
    Lines << Last;

    return Lines.join(QStringLiteral("\n"));
}

QString LinkContactHint(const TLinkContact &AContact)
{
    // Fits contacts stamped by the process-wide table; another table may run on a different tick
    // source.
    return LinkContactHint(AContact, LinkContacts().NowTick());
}
