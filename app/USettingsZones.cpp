// Time zones by their Windows key names (stored and sent to other stations), mapped to the
// IANA zones of this computer's time-zone database.

#include "app/USettingsDlg.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <QtEndian>

#include <algorithm>

namespace {

QList<TZoneInfo> GZones;  // main thread only
std::function<QByteArray()> GSystemZoneSource;

QByteArray SystemZoneId()
{
    return GSystemZoneSource ? GSystemZoneSource() : QTimeZone::systemTimeZoneId();
}

// The zone names of the system's database with its links (old names such as "Asia/Calcutta"
// for "Asia/Kolkata"): the Windows table knows some zones only by one of their names.
struct TZoneNames
{
    QList<QByteArray> Names;
    QHash<QByteArray, QByteArray> Target;        // link name -> zone
    QMultiHash<QByteArray, QByteArray> Links;    // zone -> link names
};

const TZoneNames &ZoneNames()
{
    static const TZoneNames Names = [] {
        TZoneNames Result;
        Result.Names = QTimeZone::availableTimeZoneIds();
        QFile File(qEnvironmentVariable("TZDIR", QStringLiteral("/usr/share/zoneinfo")) + "/tzdata.zi");
        if (File.open(QIODevice::ReadOnly) && File.size() < 16 * 1024 * 1024) {
            for (const QByteArray &Line : File.readAll().split('\n')) {
                const QList<QByteArray> Fields = Line.simplified().split(' ');
                if (Fields.size() >= 2 && Fields.at(0) == "Z") {
                    Result.Names << Fields.at(1);
                } else if (Fields.size() >= 3 && Fields.at(0) == "L") {
                    Result.Names << Fields.at(2);
                    Result.Target.insert(Fields.at(2), Fields.at(1));
                    Result.Links.insert(Fields.at(1), Fields.at(2));
                }
            }
        }
        return Result;
    }();
    return Names;
}

// A zone name this computer can run: the name itself, else the zone it links to.
QByteArray UsableZone(const QByteArray &AName)
{
    if (AName.isEmpty())
        return QByteArray();
    const QByteArray Target = ZoneNames().Target.value(AName);
    if (!Target.isEmpty() && QTimeZone(Target).isValid())
        return Target;
    return QTimeZone(AName).isValid() ? AName : QByteArray();
}

// The IANA zone of an exact key: its default zone when usable here, else its first usable one.
QByteArray IanaOfExactKey(const QByteArray &AKey)
{
    const QByteArray Default = UsableZone(QTimeZone::windowsIdToDefaultIanaId(AKey));
    if (!Default.isEmpty())
        return Default;
    for (const QByteArray &Id : QTimeZone::windowsIdToIanaIds(AKey)) {
        const QByteArray Usable = UsableZone(Id);
        if (!Usable.isEmpty())
            return Usable;
    }
    return QByteArray();
}

// The Windows key of a zone name, also when the table knows the zone by another of its names.
QByteArray KeyOfZone(const QByteArray &AName)
{
    QByteArray Key = QTimeZone::ianaIdToWindowsId(AName);
    const QByteArray Zone = ZoneNames().Target.value(AName, AName);
    if (Key.isEmpty())
        Key = QTimeZone::ianaIdToWindowsId(Zone);
    const QList<QByteArray> Links = ZoneNames().Links.values(Zone);
    for (auto It = Links.cbegin(); Key.isEmpty() && It != Links.cend(); ++It)
        Key = QTimeZone::ianaIdToWindowsId(*It);
    return Key;
}

void AppendLE32(QByteArray &AOut, qint32 AValue)
{
    char Bytes[4];
    qToLittleEndian(AValue, Bytes);
    AOut.append(Bytes, 4);
}

void AppendLE64(QByteArray &AOut, qint64 AValue)
{
    char Bytes[8];
    qToLittleEndian(AValue, Bytes);
    AOut.append(Bytes, 8);
}

// The bias as the first four bytes (little-endian), then every change of the offset in this
// year and the next (instant, new offset). Zones that keep the same clock give equal bytes.
QByteArray RulesOf(const QTimeZone &AZone, int ABias, const QDateTime &ANow)
{
    QByteArray Rules;
    AppendLE32(Rules, ABias);
    const int Year = ANow.date().year();
    const QDateTime From(QDate(Year, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime To(QDate(Year + 2, 1, 1), QTime(0, 0), Qt::UTC);
    if (!AZone.hasTransitions()) {
        AppendLE32(Rules, AZone.offsetFromUtc(ANow));
        return Rules;
    }
    for (const QTimeZone::OffsetData &Change : AZone.transitions(From, To)) {
        AppendLE64(Rules, Change.atUtc.toMSecsSinceEpoch());
        AppendLE32(Rules, Change.offsetFromUtc);
    }
    return Rules;
}

QList<TZoneInfo> BuildZones()
{
    QSet<QByteArray> Keys;
    for (const QByteArray &Name : ZoneNames().Names) {
        const QByteArray Key = QTimeZone::ianaIdToWindowsId(Name);
        if (!Key.isEmpty())
            Keys.insert(Key);
    }
    const QDateTime Now = QDateTime::currentDateTimeUtc();
    QList<TZoneInfo> Zones;
    for (const QByteArray &Key : Keys) {
        const QByteArray Iana = IanaOfExactKey(Key);
        const QTimeZone Zone(Iana);
        if (Iana.isEmpty() || !Zone.isValid())
            continue;
        TZoneInfo Info;
        Info.Key = QString::fromLatin1(Key);
        const int StandardMinutes = Zone.standardTimeOffset(Now) / 60;
        Info.Bias = -StandardMinutes;
        Info.Display = "(" + FormatUtcOffset(StandardMinutes) + ") " + Info.Key + " - " + QString::fromLatin1(Iana);
        Info.Rules = RulesOf(Zone, Info.Bias, Now);
        Zones << Info;
    }
    std::sort(Zones.begin(), Zones.end(), [](const TZoneInfo &A, const TZoneInfo &B) {
        if (A.Bias != B.Bias)
            return A.Bias > B.Bias;  // furthest west first
        return A.Display.compare(B.Display, Qt::CaseInsensitive) < 0;
    });
    return Zones;
}

}  // namespace

QList<TZoneInfo> WindowsTimeZones()
{
    if (GZones.isEmpty())
        GZones = BuildZones();
    return GZones;
}

bool FindTimeZone(const QString &AKey, TZoneInfo &AZone)
{
    for (const TZoneInfo &Zone : WindowsTimeZones())
        if (Zone.Key.compare(AKey, Qt::CaseInsensitive) == 0) {
            AZone = Zone;
            return true;
        }
    return false;
}

QString TimeZoneDisplayName(const QString &AKey)
{
    TZoneInfo Zone;
    return FindTimeZone(AKey, Zone) ? Zone.Display : AKey;
}

bool SameTimeZone(const QString &AKeyA, const QString &AKeyB)
{
    if (AKeyA.compare(AKeyB, Qt::CaseInsensitive) == 0)
        return true;
    TZoneInfo A, B;
    if (!FindTimeZone(AKeyA, A) || !FindTimeZone(AKeyB, B))
        return false;
    return !A.Rules.isEmpty() && A.Rules == B.Rules;
}

QByteArray IanaZoneOfKey(const QString &AKey)
{
    TZoneInfo Zone;
    return IanaOfExactKey(FindTimeZone(AKey, Zone) ? Zone.Key.toLatin1() : AKey.toLatin1());
}

QString CurrentTimeZoneKey()
{
    const QByteArray Id = SystemZoneId();
    if (Id.isEmpty())
        return QString();
    QByteArray Key = KeyOfZone(Id);
    if (Key.isEmpty()) {
        const QTimeZone Zone(Id);
        if (Zone.isValid())
            Key = KeyOfZone(Zone.id());
    }
    return QString::fromLatin1(Key);
}

int CurrentUtcBias(QString &AName, bool &AOk)
{
    AName.clear();
    AOk = false;
    const QByteArray Id = SystemZoneId();
    const QTimeZone Zone(Id);
    if (Id.isEmpty() || !Zone.isValid())
        return 0;
    const QDateTime Now = QDateTime::currentDateTimeUtc();
    AName = Zone.displayName(Zone.isDaylightTime(Now) ? QTimeZone::DaylightTime : QTimeZone::StandardTime,
                             QTimeZone::LongName);
    AOk = true;
    return Zone.offsetFromUtc(Now) / 60;
}

QString FormatUtcOffset(int AMinutesEast)
{
    const int Abs = AMinutesEast < 0 ? -AMinutesEast : AMinutesEast;
    return QString("UTC%1%2:%3")
        .arg(AMinutesEast < 0 ? "-" : "+")
        .arg(Abs / 60, 2, 10, QChar('0'))
        .arg(Abs % 60, 2, 10, QChar('0'));
}

void SetSystemZoneSource(std::function<QByteArray()> ASource)
{
    GSystemZoneSource = std::move(ASource);
}

void TZoneList::FillZoneList()
{
    FItems.clear();
    FZoneKeys.clear();
    FSelected = -1;
    for (const TZoneInfo &Zone : WindowsTimeZones()) {
        FItems << Zone.Display;
        FZoneKeys << Zone.Key;
    }
}

int TZoneList::SelectZone(const QString &AKey)
{
    for (int I = 0; I < FZoneKeys.size(); ++I)
        if (FZoneKeys.at(I).compare(AKey, Qt::CaseInsensitive) == 0)
            return FSelected = I;
    FItems << AKey;
    FZoneKeys << AKey;
    return FSelected = int(FZoneKeys.size()) - 1;
}

QString TZoneList::SelectedZoneKey() const
{
    if (FSelected < 0 || FSelected >= FZoneKeys.size())
        return QStringLiteral("UTC");
    return FZoneKeys.at(FSelected);
}

QString TZoneList::ZoneStateText(bool AChecked) const
{
    QString Name;
    bool Ok = false;
    const int Offset = CurrentUtcBias(Name, Ok);
    const QString Current = CurrentTimeZoneKey();
    if (!Ok || Current.isEmpty())
        return QStringLiteral("The system would not say which time zone this computer is on.");
    const QString Runs = TimeZoneDisplayName(Current);
    const QString Now = FormatUtcOffset(Offset);
    if (!AChecked)
        return QString("This computer runs %1, now %2. Not checked.").arg(Runs, Now);
    if (SameTimeZone(Current, SelectedZoneKey()))
        return QString("This computer runs %1, now %2 - that is the expected zone.").arg(Runs, Now);
    return QString("This computer runs %1, now %2 - NOT the expected zone. Kelvor will warn about this in the log.")
        .arg(Runs, Now);
}
