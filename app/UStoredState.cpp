/*
 * Keeps small pieces of state between runs: the station's own identity, icon, style, adapter and
 * remote stations, and the operator's answers about other stations. Single values lie directly
 * under the main key, while the answers go to subkeys with the other station's GUID as value name.
 * Readers fall back to a default when nothing can be read, and the savers report no failure.
 * MigrateOldRegistryKey has to run before anything writes the main key, because it gives up once
 * that key exists.
 */
#include "app/UStoredState.h"

#include "platform/USettingsStore.h"
#include "net/UChatTypes.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QRandomGenerator>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString DisplayNameValue = QStringLiteral("DisplayName");
const QString MyGuidValue = QStringLiteral("MyGuid");
const QString MyIconValue = QStringLiteral("MyIcon");
const QString AppStyleValue = QStringLiteral("AppStyle");
const QString NetworkAdapterValue = QStringLiteral("NetworkAdapter");
const QString RemoteStationsValue = QStringLiteral("RemoteStations");

QString AdminStationsKey()
{
    return KelvorKey + "\\AdminStations";
}

QString SameComputerAskedKey()
{
    return KelvorKey + "\\SameComputerAsked";
}

// Writers skip silently when the key cannot be written, as the settings' writers do.
void WriteStateString(const QString &AName, const QString &AValue)
{
    TRegKey Key;
    QString Why;
    if (Key.OpenUser(KelvorKey, true, Why))
        Key.WriteString(AName, AValue);
}

bool ReadStateString(const QString &AName, QString &AValue)
{
    TRegKey Key;
    QString Why;
    return Key.OpenUser(KelvorKey, false, Why) && Key.ReadString(AName, AValue);
}

}  // namespace

// Joins what is known: "PC7" and "op" give "PC7-op", and one name alone is used as it is. If both
// are blank, the result is User with a random number from 1000 to 9999, as the upper bound is
// exclusive.
QString DefaultDisplayName(const QString &AComputerName, const QString &AUserName)
{
    QString Name = TrimText(AComputerName);
    const QString User = TrimText(AUserName);
    if (!User.isEmpty())
        Name = Name.isEmpty() ? User : Name + "-" + User;
    if (Name.isEmpty())
        Name = QString("User%1").arg(QRandomGenerator::global()->bounded(1000, 10000));
    return Name;
}

QString ComputerName()
{
    const QString Env = TrimText(qEnvironmentVariable("COMPUTERNAME"));
    return Env.isEmpty() ? TrimText(QHostInfo::localHostName()) : Env;
}

QString UserName()
{
    for (const char *Var : {"USERNAME", "USER"}) {
        const QString Env = TrimText(qEnvironmentVariable(Var));
        if (!Env.isEmpty())
            return Env;
    }
    // getpwuid may give null, and its record lies in storage that later calls can overwrite, so
    // the name is copied out at once.
    const passwd *Entry = ::getpwuid(::getuid());
    return Entry && Entry->pw_name ? TrimText(QString::fromLocal8Bit(Entry->pw_name)) : QString();
}

void LoadOwnIdentity(QString &AName, QString &AGuid)
{
    // The default is set first and the stored name is then read over it. The default is not saved
    // here, so a random one can differ at the next start.
    AName = DefaultDisplayName(ComputerName(), UserName());
    AGuid.clear();
    TRegKey Key;
    QString Why;
    if (Key.OpenUser(KelvorKey, false, Why)) {
        Key.ReadString(DisplayNameValue, AName);
        Key.ReadString(MyGuidValue, AGuid);
        Key.Close();
    }
    // A new GUID is saved at once so that the next start finds the same one. If the key cannot be
    // written, it lasts for this run only.
    if (AGuid.isEmpty()) {
        AGuid = NewGuidText();
        SaveMyGuid(AGuid);
    }
}

void SaveDisplayName(const QString &AName)
{
    WriteStateString(DisplayNameValue, AName);
}

void SaveMyGuid(const QString &AGuid)
{
    WriteStateString(MyGuidValue, AGuid);
}

int LoadMyIcon()
{
    TRegKey Key;
    QString Why;
    int Icon = 0;
    if (!Key.OpenUser(KelvorKey, false, Why) || !Key.ReadInteger(MyIconValue, Icon))
        return 0;
    // A stored number outside 0 to 4 falls back to 0, so 7 gives 0.
    return Icon >= 0 && Icon <= 4 ? Icon : 0;
}

void SaveMyIcon(int AIndex)
{
    TRegKey Key;
    QString Why;
    if (Key.OpenUser(KelvorKey, true, Why))
        Key.WriteInteger(MyIconValue, AIndex);
}

QString ReadAppStyle()
{
    QString Style;
    return ReadStateString(AppStyleValue, Style) ? Style : QString();
}

// In safe mode the stored style stays as it was.
void SaveAppStyle(const QString &AStyle, bool ASafeMode)
{
    if (!ASafeMode)
        WriteStateString(AppStyleValue, AStyle);
}

QString LoadNetworkAdapter()
{
    QString IP;
    return ReadStateString(NetworkAdapterValue, IP) ? IP : QString();
}

void SaveNetworkAdapter(const QString &AIP)
{
    WriteStateString(NetworkAdapterValue, AIP);
}

QStringList LoadRemoteStations()
{
    QString Text;
    if (!ReadStateString(RemoteStationsValue, Text) || TrimText(Text).isEmpty())
        return QStringList();
    // Parts are split but not trimmed here; SaveRemoteStations trims them before it writes.
    return Text.split('\n', Qt::SkipEmptyParts);
}

// All addresses go into one text, one on each line: "a", " " and "b" become "a\nb". An empty list
// writes an empty text, which LoadRemoteStations reads as no stations.
void SaveRemoteStations(const QStringList &AAddresses)
{
    QStringList Kept;
    for (const QString &Address : AAddresses)
        if (!TrimText(Address).isEmpty())
            Kept << TrimText(Address);
    WriteStateString(RemoteStationsValue, Kept.join('\n'));
}

// Three results: 1 for yes, 0 for no and -1 when there is no answer to read. Callers must not
// treat -1 as a no that was given. An empty GUID is turned away because it would be an empty value
// name.
int LoadAdminAnswer(const QString &AGuid)
{
    QString Why;
    TRegKey Key;
    bool Yes = false;
    if (AGuid.isEmpty() || !Key.OpenUser(AdminStationsKey(), false, Why) || !Key.ReadBool(AGuid, Yes))
        return -1;
    return Yes ? 1 : 0;
}

void SaveAdminAnswer(const QString &AGuid, bool AYes)
{
    QString Why;
    TRegKey Key;
    if (!AGuid.isEmpty() && Key.OpenUser(AdminStationsKey(), true, Why))
        Key.WriteBool(AGuid, AYes);
}

// Office roles (map objects): the GUID bound as the office station of a network, beside the
// admin answers ("net-" and the network id, "net-" alone for stations heard without one).
QString LoadOfficeHolder(const QString &ANetId)
{
    QString Why, Guid;
    TRegKey Key;
    if (!Key.OpenUser(AdminStationsKey() + "\\OfficeNetworks", false, Why) || !Key.ReadString("net-" + ANetId, Guid))
        return QString();
    return Guid;
}

void SaveOfficeHolder(const QString &ANetId, const QString &AGuid)
{
    QString Why;
    TRegKey Key;
    if (!AGuid.isEmpty() && Key.OpenUser(AdminStationsKey() + "\\OfficeNetworks", true, Why))
        Key.WriteString("net-" + ANetId, AGuid);
}
// (end office roles)

bool SameComputerAsked(const QString &AGuid)
{
    QString Why;
    TRegKey Key;
    // Only the presence of the value counts, so a stored No also means that the question was
    // asked.
    return !AGuid.isEmpty() && Key.OpenUser(SameComputerAskedKey(), false, Why) && Key.ValueExists(AGuid);
}

void SaveSameComputerAnswer(const QString &AGuid, bool AYes)
{
    QString Why;
    TRegKey Key;
    if (!AGuid.isEmpty() && Key.OpenUser(SameComputerAskedKey(), true, Why))
        Key.WriteBool(AGuid, AYes);
}

// Copies the values of the old key once. It goes on only if the current key is absent and the old
// one exists, and the old key is opened for reading only, so it stays in place. ALogLine is filled
// on success alone.
bool MigrateOldRegistryKey(QString &ALogLine)
{
    ALogLine.clear();
    QString Why;
    TRegKey Current;
    // Opening for reading can succeed although the key is absent, which is why KeyExists is asked
    // as well. The handle is closed and opened again for writing only once the old key is known to
    // exist.
    if (!Current.OpenUser(KelvorKey, false, Why) || Current.KeyExists())
        return false;
    Current.Close();
    TRegKey Old;
    if (!Old.OpenUser(OldKelvorKey, false, Why) || !Old.KeyExists())
        return false;
    if (!Current.OpenUser(KelvorKey, true, Why))
        return false;
    int Count = 0;
    for (const QString &Name : Old.ValueNames()) {
        const QVariant Value = Old.RawValue(Name);
        // Texts and numbers are both stored as text; binary data only when it holds a byte;
        // any other kind of value counts but is not written.
        if (Value.typeId() == QMetaType::QString)
            Current.WriteString(Name, Value.toString());
        else if (Value.typeId() == QMetaType::QByteArray && !Value.toByteArray().isEmpty())
            Current.WriteBinary(Name, Value.toByteArray());
        ++Count;
    }
    Old.Close();
    // Success is reported only after the values have been flushed.
    if (!Current.Flush(Why))
        return false;
    Current.Close();
    ALogLine = QString("Settings carried over from the previous name: %1 value(s).").arg(Count);
    return true;
}
