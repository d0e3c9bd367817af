/*
 * Maps registry-style key paths to INI files and reads and writes typed values in them. A path
 * becomes a file and a group, TRegKey holds one QSettings positioned at that group, and the typed
 * readers and writers go through its raw values. Writes stay in memory until Flush or Close syncs
 * them, and only Flush reports whether that worked. The ReadKelvor and WriteKelvor functions open
 * a short-lived key for each call, while DeleteUserKey works on the file without a TRegKey.
 */
#include "platform/USettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

// By the mapping in UserKeyFile this key is the file "Dravik IT/Kelvor.conf" below the
// configuration home, and the old one is "Kelvor.conf" directly in it, so the two never share a
// file.
const QString KelvorKey = QStringLiteral("\\Software\\Dravik IT\\Kelvor");
const QString OldKelvorKey = QStringLiteral("\\Software\\Kelvor");

namespace {

QString UserConfigHome()
{
    const QString Xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path is ignored as if unset; otherwise the place of the settings would depend on
    // the current folder.
    if (!Xdg.isEmpty() && QDir::isAbsolutePath(Xdg))
        return Xdg;
    return QDir::homePath() + "/.config";
}

QString StatusText(QSettings::Status AStatus)
{
    switch (AStatus) {
    case QSettings::NoError:
        return QString();
    case QSettings::AccessError:
        return QStringLiteral("it could not be read or written");
    case QSettings::FormatError:
        return QStringLiteral("it is not a valid settings file");
    }
    return QStringLiteral("unknown error");
}

// A decimal integer text, or a number written in this process before the file was read back.
bool ParseInteger(const QVariant &ARaw, int &AValue)
{
    bool Ok = false;
    int Value = 0;
    // Values read from an INI file arrive as texts, so " 12 " gives 12, while "12a" or a number
    // too large for an int fails. Other types, such as the list QSettings makes of an unquoted
    // "1,2", leave Ok false.
    if (ARaw.typeId() == QMetaType::QString)
        Value = ARaw.toString().trimmed().toInt(&Ok);
    else if (ARaw.typeId() == QMetaType::Int || ARaw.typeId() == QMetaType::LongLong)
        Value = ARaw.toInt(&Ok);
    if (Ok)
        AValue = Value;  // a value that does not parse leaves the caller's default
    return Ok;
}

}  // namespace

// Splits the key at its backslashes, drops "Software" and uses the next two parts as folder and
// file; what remains is joined with "/", the group separator of QSettings. "\Software\Dravik
// IT\Kelvor\A\B" gives "Dravik IT/Kelvor.conf" and group "A/B". AGroup is cleared first, so it is
// empty for a refused key and for the top of a file.
QString UserKeyFile(const QString &AKey, QString *AGroup)
{
    if (AGroup)
        AGroup->clear();
    QStringList Parts = AKey.split('\\', Qt::SkipEmptyParts);
    if (Parts.size() < 2 || Parts.first().compare("Software", Qt::CaseInsensitive) != 0)
        return QString();
    Parts.removeFirst();
    // Parts become path and group names, so a slash or a dot name would lead to another folder or
    // group. Doubled backslashes were already dropped by the split; this test catches parts made
    // of blanks only.
    for (const QString &Part : Parts)
        if (Part.trimmed().isEmpty() || Part.contains('/') || Part == "." || Part == "..")
            return QString();
    const QString Home = UserConfigHome();
    if (Parts.size() == 1)
        return Home + "/" + Parts.first() + ".conf";
    if (AGroup)
        *AGroup = Parts.mid(2).join('/');
    return Home + "/" + Parts.at(0) + "/" + Parts.at(1) + ".conf";
}

QString PolicyFile()
{
    const QString Tail = QStringLiteral("/Dravik IT/Kelvor/Policy.conf");
    QStringList Dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(':', Qt::SkipEmptyParts);
    if (Dirs.isEmpty())
        Dirs << QStringLiteral("/etc/xdg");
    // The order of the folders is their precedence: with "/a:/b" and the file only in /b, the one
    // in /b is taken. When none has it, the path in the first folder is returned, and opening that
    // for reading gives an empty key.
    for (const QString &Dir : Dirs)
        if (QFileInfo::exists(Dir + Tail))
            return Dir + Tail;
    return Dirs.first() + Tail;
}

TRegKey::TRegKey() = default;

TRegKey::~TRegKey()
{
    Close();
}

bool TRegKey::OpenUser(const QString &AKey, bool AWrite, QString &AWhy)
{
    QString Group;
    const QString File = UserKeyFile(AKey, &Group);
    if (File.isEmpty()) {
        Close();
        AWhy = QString("%1 is not a key of this program's settings").arg(AKey);
        return false;
    }
    return OpenFile(File, Group, AWrite, AWhy);
}

bool TRegKey::OpenPolicy(QString &AWhy)
{
    return OpenFile(PolicyFile(), QString(), false, AWhy);
}

// Every check runs on a local QSettings, and the members are set only after the last one passes. A
// failed open therefore leaves the key closed, even if it was open on another file before.
bool TRegKey::OpenFile(const QString &AFile, const QString &AGroup, bool AWrite, QString &AWhy)
{
    // This must come before the new file is examined: it writes what is pending for the previous
    // file while FSettings still belongs to it.
    Close();
    AWhy.clear();
    FNotes.clear();
    const QFileInfo Info(AFile);
    // A missing file passes, since it only means that nothing is stored yet; a folder of that name
    // or an unreadable file does not.
    if (Info.exists() && (!Info.isFile() || !Info.isReadable())) {
        AWhy = QString("the settings file %1 cannot be read").arg(AFile);
        return false;
    }
    if (AWrite && !QDir().mkpath(Info.absolutePath())) {
        AWhy = QString("the folder %1 could not be made").arg(Info.absolutePath());
        return false;
    }
    auto Settings = std::make_unique<QSettings>(AFile, QSettings::IniFormat);
    Settings->setFallbacksEnabled(false);
    if (AWrite && !Settings->isWritable()) {
        AWhy = QString("the settings file %1 cannot be written").arg(AFile);
        return false;
    }
    // From here on, names given to FSettings are relative to the group, so the read and write
    // methods need not know of it.
    if (!AGroup.isEmpty())
        Settings->beginGroup(AGroup);
    FSettings = std::move(Settings);
    FFile = AFile;
    FGroup = AGroup;
    return true;
}

// Safe to call repeatedly, as a closed key returns at once. FNotes is kept, so the notes can still
// be read after closing; the next OpenFile clears them. A failed sync is not reported here, so a
// caller that needs the result calls Flush first.
void TRegKey::Close()
{
    if (!FSettings)
        return;
    FSettings->sync();
    FSettings.reset();
    FFile.clear();
    FGroup.clear();
}

bool TRegKey::KeyExists() const
{
    if (!FSettings || !QFileInfo::exists(FFile))
        return false;
    // allKeys also lists values in nested groups, so a group that holds nothing but sub-keys still
    // counts as existing. The file must be on disk too: a value just written to a new file does
    // not count before it is synced.
    return FGroup.isEmpty() || !FSettings->allKeys().isEmpty();
}

bool TRegKey::ValueExists(const QString &AName) const
{
    return FSettings && FSettings->contains(AName);
}

QStringList TRegKey::ValueNames() const
{
    return FSettings ? FSettings->childKeys() : QStringList();
}

QVariant TRegKey::RawValue(const QString &AName) const
{
    return FSettings ? FSettings->value(AName) : QVariant();
}

void TRegKey::NoteWrongType(const QString &AName, const QString &AType)
{
    FNotes << QString("Settings: the value %1 in %2 is not %3; its default is used.").arg(AName, FFile, AType);
}

bool TRegKey::ReadInteger(const QString &AName, int &AValue)
{
    const QVariant Raw = RawValue(AName);
    if (!Raw.isValid())
        return false;
    if (!ParseInteger(Raw, AValue)) {
        NoteWrongType(AName, QStringLiteral("a whole number"));
        return false;
    }
    return true;
}

// Accepts three forms in turn: a real bool still held in memory, an integer, and the words true
// and false in any case. "2" reads as true, "0" as false, and "yes" is noted and leaves AValue
// unchanged.
bool TRegKey::ReadBool(const QString &AName, bool &AValue)
{
    const QVariant Raw = RawValue(AName);
    if (!Raw.isValid())
        return false;
    int Number = 0;
    if (Raw.typeId() == QMetaType::Bool) {
        AValue = Raw.toBool();
    } else if (ParseInteger(Raw, Number)) {
        AValue = Number != 0;
    } else {
        // QSettings writes a bool as true/false; the program writes 1 and 0.
        const QString Text = Raw.typeId() == QMetaType::QString ? Raw.toString().trimmed() : QString();
        if (Text.compare("true", Qt::CaseInsensitive) != 0 && Text.compare("false", Qt::CaseInsensitive) != 0) {
            NoteWrongType(AName, QStringLiteral("a number (0 or 1)"));
            return false;
        }
        AValue = Text.compare("true", Qt::CaseInsensitive) == 0;
    }
    return true;
}

// Compares the stored type exactly and converts nothing. AValue is overwritten even on failure,
// which is why ReadString and ReadBinary pass a local variable and touch the caller's value only
// on success.
bool TRegKey::ReadTyped(const QString &AName, int ATypeId, const QString &AWhat, QVariant &AValue)
{
    AValue = RawValue(AName);
    if (!AValue.isValid())
        return false;
    if (AValue.typeId() != ATypeId) {
        NoteWrongType(AName, AWhat);
        return false;
    }
    return true;
}

bool TRegKey::ReadString(const QString &AName, QString &AValue)
{
    QVariant Value;
    // A hand-written text with an unquoted comma is read by QSettings as a list, so it is noted as
    // not a text instead of being joined again.
    if (!ReadTyped(AName, QMetaType::QString, QStringLiteral("a text"), Value))
        return false;
    AValue = Value.toString();
    return true;
}

bool TRegKey::ReadBinary(const QString &AName, QByteArray &AValue)
{
    QVariant Value;
    if (!ReadTyped(AName, QMetaType::QByteArray, QStringLiteral("binary data"), Value))
        return false;
    AValue = Value.toByteArray();
    return true;
}

void TRegKey::WriteInteger(const QString &AName, int AValue)
{
    WriteRaw(AName, AValue);
}

void TRegKey::WriteBool(const QString &AName, bool AValue)
{
    WriteRaw(AName, AValue ? 1 : 0);
}

void TRegKey::WriteString(const QString &AName, const QString &AValue)
{
    WriteRaw(AName, AValue);
}

void TRegKey::WriteBinary(const QString &AName, const QByteArray &AValue)
{
    WriteRaw(AName, AValue);
}

// All typed writers end here. On a closed key the value is dropped without a message; Flush then
// reports that the key is not open.
void TRegKey::WriteRaw(const QString &AName, const QVariant &AValue)
{
    if (FSettings)
        FSettings->setValue(AName, AValue);
}

void TRegKey::DeleteValue(const QString &AName)
{
    // QSettings::remove also deletes everything below the given name, so the test keeps a name
    // that exists only as a sub-key from being removed.
    if (FSettings && FSettings->contains(AName))
        FSettings->remove(AName);
}

bool TRegKey::Flush(QString &AWhy)
{
    AWhy.clear();
    if (!FSettings) {
        AWhy = QStringLiteral("the settings key is not open");
        return false;
    }
    // The status is meaningful only after sync, because setValue merely changes the values in
    // memory.
    FSettings->sync();
    if (FSettings->status() != QSettings::NoError) {
        AWhy = QString("the settings file %1 was not written: %2").arg(FFile, StatusText(FSettings->status()));
        return false;
    }
    return true;
}

bool DeleteUserKey(const QString &AKey, QString &AWhy)
{
    AWhy.clear();
    QString Group;
    const QString File = UserKeyFile(AKey, &Group);
    if (File.isEmpty()) {
        AWhy = QString("%1 is not a key of this program's settings").arg(AKey);
        return false;
    }
    // No file means nothing of the key is left, which counts as success.
    if (!QFileInfo::exists(File))
        return true;
    // The key is the top of its file, so the file itself goes, and all sub-keys with it. Below, a
    // sub-key shares the file with others and only its group may be removed.
    if (Group.isEmpty()) {
        if (!QFile::remove(File)) {
            AWhy = QString("the settings file %1 could not be deleted").arg(File);
            return false;
        }
        return true;
    }
    QSettings Settings(File, QSettings::IniFormat);
    Settings.remove(Group);  // the group with everything in it
    Settings.sync();
    if (Settings.status() != QSettings::NoError) {
        AWhy = QString("the settings file %1 was not written: %2").arg(File, StatusText(Settings.status()));
        return false;
    }
    return true;
}

namespace {

// Reads one value of the program's key through AReadValue; ADefault on any failure.
template <typename T, typename TRead>
T ReadKelvorValue(const QString &AName, T ADefault, TRead AReadValue)
{
    try {
        TRegKey Key;
        QString Why;
        T Value = ADefault;
        if (Key.OpenUser(KelvorKey, false, Why) && AReadValue(Key, AName, Value))
            return Value;
    } catch (...) {
    }
    return ADefault;
}

template <typename TWrite>
void WriteKelvorValue(TWrite AWriteValue)
{
    try {
        TRegKey Key;
        QString Why;
        if (!Key.OpenUser(KelvorKey, true, Why))
            return;
        AWriteValue(Key);
        Key.Flush(Why);
    } catch (...) {
    }
}

} // namespace

bool ReadKelvorBool(const QString &AName, bool ADefault)
{
    return ReadKelvorValue(AName, ADefault, [](TRegKey &K, const QString &N, bool &V) { return K.ReadBool(N, V); });
}

int ReadKelvorInt(const QString &AName, int ADefault)
{
    return ReadKelvorValue(AName, ADefault, [](TRegKey &K, const QString &N, int &V) { return K.ReadInteger(N, V); });
}

QString ReadKelvorString(const QString &AName, const QString &ADefault)
{
    return ReadKelvorValue(AName, ADefault, [](TRegKey &K, const QString &N, QString &V) { return K.ReadString(N, V); });
}

void WriteKelvorBool(const QString &AName, bool AValue)
{
    WriteKelvorValue([&](TRegKey &K) { K.WriteBool(AName, AValue); });
}

void WriteKelvorInt(const QString &AName, int AValue)
{
    WriteKelvorValue([&](TRegKey &K) { K.WriteInteger(AName, AValue); });
}

void WriteKelvorString(const QString &AName, const QString &AValue)
{
    WriteKelvorValue([&](TRegKey &K) { K.WriteString(AName, AValue); });
}
