/*
 * Turns Windows zone keys into IANA zones and back, and switches the computer's zone. ZoneNames
 * gathers the names and links known here; BuildZones turns them into the table that FindTimeZone
 * searches and the lookups by key rest on. To set a zone, ApplyTimeZone has CheckedZoneOfKey
 * reduce the key to a checked name and file, asks systemd-timedated, and if that fails replaces
 * the localtime link itself. GZonesLock guards the table and the replaceable source of the current
 * zone; it is not recursive, so code that runs under it must not call functions that take it.
 */
#include "platform/timezones.h"

#include "platform/safefile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex GZonesLock;  // the table and the zone source, read on any thread
QList<TZoneInfo> GZones;
std::function<QByteArray()> GSystemZoneSource;

QByteArray SystemZoneId()
{
    // The source is copied under the lock and called after it is released, so a source that itself
    // looks up zones does not deadlock.
    std::function<QByteArray()> Source;
    {
        QMutexLocker Lock(&GZonesLock);
        Source = GSystemZoneSource;
    }
    return Source ? Source() : QTimeZone::systemTimeZoneId();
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
                // A line "Z Europe/Berlin ..." names a zone; "L Asia/Kolkata Asia/Calcutta" has
                // the target first and the link name second, so Target maps Asia/Calcutta to
                // Asia/Kolkata.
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
    // The link's target wins even when the link name would work too, so old and new names settle
    // on one zone.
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
    // The last resort is the other names linked to the same zone: if the table knows India only as
    // Asia/Calcutta, a search for Asia/Kolkata finds its key here.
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
    // In 2025 the span runs from 2025-01-01 to 2027-01-01. A zone with two changes a year then
    // gives 4 bytes of bias and four records of 12 bytes, 52 in all.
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

// Runs with GZonesLock held by WindowsTimeZones. Several names can share one key, so the keys are
// gathered in a set first, and each is then resolved back to a single zone; a key with no usable
// zone here is left out.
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
        // Standard time alone counts, so the bias does not move with the season: Europe/Berlin has
        // 3600 s, giving 60 minutes, Bias -60 and "UTC+01:00".
        const int StandardMinutes = Zone.standardTimeOffset(Now) / 60;
        Info.Bias = -StandardMinutes;
        Info.Display = "(" + FormatUtcOffset(StandardMinutes) + ") " + Info.Key + " - " + QString::fromLatin1(Iana);
        Info.Rules = RulesOf(Zone, Info.Bias, Now);
        Zones << Info;
    }
    // A QSet has no fixed order, so the order of the list comes from this sort alone: UTC-05:00
    // with Bias 300 comes before UTC+01:00 with -60.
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
    // Held during the build too, so threads that arrive together wait for one build. The caller
    // gets its own list and can walk it without the lock.
    QMutexLocker Lock(&GZonesLock);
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

// Equal key texts count as the same zone even when the table does not know them. Different keys
// must both be found, and are then compared by their offsets over the two years the table covers,
// not over their whole history.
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
    // The table gives back the key in its own spelling, which the exact lookup needs; an unknown
    // key is tried as it was given.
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

// The sign is the opposite of TZoneInfo::Bias, and summer time is included: Europe/Berlin in
// summer returns 120 here, while its Bias is -60.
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
    // The sign is taken off before dividing, so hours and minutes stay positive: -210 gives 3 and
    // 30, hence "UTC-03:30", and -30 still shows its minus as "UTC-00:30".
    const int Abs = AMinutesEast < 0 ? -AMinutesEast : AMinutesEast;
    return QString("UTC%1%2:%3")
        .arg(AMinutesEast < 0 ? "-" : "+")
        .arg(Abs / 60, 2, 10, QChar('0'))
        .arg(Abs % 60, 2, 10, QChar('0'));
}

void SetSystemZoneSource(std::function<QByteArray()> ASource)
{
    QMutexLocker Lock(&GZonesLock);
    GSystemZoneSource = std::move(ASource);
}


namespace {

QString ZoneFolder()
{
    return qEnvironmentVariable("TZDIR", QStringLiteral("/usr/share/zoneinfo"));
}

QString RealPath(const QString &APath)
{
    char Buffer[PATH_MAX];
    return realpath(QFile::encodeName(APath).constData(), Buffer) ? QFile::decodeName(Buffer) : QString();
}

// Asks systemd-timedated; false when it is not there or refuses. While the test files replace
// the system's, only a bus given explicitly is asked, never the machine's.
bool SetZoneByTimedated(const QByteArray &AIana)
{
    const bool TestFiles = !qEnvironmentVariableIsEmpty("KELVOR_LOCALTIME_FILE") ||
                           !qEnvironmentVariableIsEmpty("KELVOR_TIMEZONE_FILE");
    const QString Address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    if (TestFiles && Address.isEmpty())
        return false;
    const QString Name = QStringLiteral("kelvor-timedate");
    bool Ok = false;
    {
        // Bus lives in its own block so that its reference is gone before disconnectFromBus; the
        // shared system bus is left connected.
        QDBusConnection Bus = TestFiles ? QDBusConnection::connectToBus(Address, Name) : QDBusConnection::systemBus();
        if (Bus.isConnected()) {
            QDBusMessage Call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
                QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("SetTimezone"));
            Call << QString::fromLatin1(AIana) << false;  // never an interactive prompt
            Ok = Bus.call(Call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
        }
    }
    if (TestFiles)
        QDBusConnection::disconnectFromBus(Name);
    return Ok;
}

// A new link under a fixed name beside the localtime file (made exclusively), renamed over it,
// then the zone's name in the timezone file.
bool SetZoneByLink(const QByteArray &AIana, const QString &AFile, QString &AWhy)
{
    const QString Localtime = qEnvironmentVariable("KELVOR_LOCALTIME_FILE", QStringLiteral("/etc/localtime"));
    const QString NameFile = qEnvironmentVariable("KELVOR_TIMEZONE_FILE", QStringLiteral("/etc/timezone"));
    // In the same folder as the link it replaces, since rename works only within one file system;
    // readers see the old link or the new one, never a gap.
    const QString Temp = QFileInfo(Localtime).absolutePath() + "/.localtime.kelvor-new";
    const QByteArray TempName = QFile::encodeName(Temp);
    unlink(TempName.constData());  // a leftover of an interrupted change; symlink never follows one
    if (symlink(QFile::encodeName(AFile).constData(), TempName.constData()) != 0 ||
        rename(TempName.constData(), QFile::encodeName(Localtime).constData()) != 0) {
        // Saved first, because the unlink below may overwrite errno.
        const int Error = errno;
        unlink(TempName.constData());
        AWhy = "the time zone link could not be replaced: " + ErrnoText(Error);
        return false;
    }
    SyncFolderOf(Localtime);
    int Error = 0;
    if (!WriteFileReplacing(NameFile, NameFile + ".kelvor-new", AIana + "\n", Error)) {
        AWhy = "the time zone name could not be written: " + ErrnoText(Error);
        return false;
    }
    chmod(QFile::encodeName(NameFile).constData(), 0644);
    return true;
}

}  // namespace

QByteArray ZoneOfLocaltimeLink(const QString &APath)
{
    // symLinkTarget gives an absolute path, so a relative link is resolved from its own folder
    // before the prefix is compared.
    const QString Target = QFile::symLinkTarget(APath);
    if (Target.isEmpty())
        return QByteArray();
    const QString Clean = QDir::cleanPath(Target);
    const QString Folder = QDir::cleanPath(ZoneFolder()) + "/";
    if (Clean.startsWith(Folder))
        return Clean.mid(Folder.size()).toLatin1();
    // A link into another zoneinfo folder still counts; the 10 skipped below is the length of
    // "/zoneinfo/".
    const int At = Clean.lastIndexOf(QStringLiteral("/zoneinfo/"));
    return At < 0 ? QByteArray() : Clean.mid(At + 10).toLatin1();
}

bool CheckedZoneOfKey(const QString &AKey, QByteArray &AIana, QString &AFile, QString &AWhy)
{
    // Both stay empty on every failure; they are filled only after the last check.
    AIana.clear();
    AFile.clear();
    // Windows keys hold neither kind of slash: a name with one is never looked up.
    if (AKey.isEmpty() || AKey.size() >= 128 || AKey.contains('\\') || AKey.contains('/')) {
        AWhy = QStringLiteral("not a time zone name");
        return false;
    }
    TZoneInfo Zone;
    // Stricter than IanaZoneOfKey: a key missing from the table is refused rather than tried as
    // given.
    const QByteArray Iana = FindTimeZone(AKey, Zone) ? IanaZoneOfKey(Zone.Key) : QByteArray();
    if (Iana.isEmpty()) {
        AWhy = "this computer does not know the time zone \"" + AKey + "\"";
        return false;
    }
    static const QRegularExpression Allowed(QStringLiteral("^[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)*$"));
    const QString Name = QString::fromLatin1(Iana);
    if (!Allowed.match(Name).hasMatch() || Name.contains(QStringLiteral(".."))) {
        AWhy = QStringLiteral("not a time zone name");
        return false;
    }
    // Both paths are resolved before they are compared, so a link leading out of the zone folder
    // fails the prefix test. The added "/" keeps a neighbour such as "zoneinfo-old" from matching.
    const QString Folder = RealPath(ZoneFolder());
    const QString File = RealPath(ZoneFolder() + "/" + Name);
    QFile Probe(File);
    if (Folder.isEmpty() || File.isEmpty() || !File.startsWith(Folder + "/") || !Probe.open(QIODevice::ReadOnly) ||
        Probe.read(4) != "TZif") {
        AWhy = "the time zone \"" + AKey + "\" has no rules on this system";
        return false;
    }
    AIana = Iana;
    AFile = File;
    return true;
}

bool ApplyTimeZone(const QString &AKey, QString &AWhy)
{
    QByteArray Iana;
    QString File;
    if (!CheckedZoneOfKey(AKey, Iana, File, AWhy))
        return false;
    // A refusal by timedated leaves no reason in AWhy; the text the caller sees then comes from
    // the link step.
    if (SetZoneByTimedated(Iana))
        return true;
    return SetZoneByLink(Iana, File, AWhy);
}
