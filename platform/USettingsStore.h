#pragma once
// The settings store: the program's registry keys kept as INI files through QSettings.
//
// A user key "\Software\<Org>\<App>" is the file "$XDG_CONFIG_HOME/<Org>/<App>.conf" (default
// ~/.config); each further sub-key is a group inside it, and "\Software\<Name>" alone is the
// file "$XDG_CONFIG_HOME/<Name>.conf". The machine policy is "Dravik IT/Kelvor/Policy.conf" in
// the first folder of $XDG_CONFIG_DIRS that holds it (default /etc/xdg), so tests point it at
// their own folder.
//
// Value names are case-sensitive. Integers and Booleans are stored as decimal integers (any
// value other than 0 reads as true), texts as texts, binary data as QByteArray. A value that
// does not parse as the type asked for reads as absent, and the key remembers a note about it
// for the log: a hand-edited or damaged file never stops the start.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

extern const QString KelvorKey;     // "\Software\Dravik IT\Kelvor", the settings of the program
extern const QString OldKelvorKey;  // "\Software\Kelvor", the key of the program's earlier name

// The file that holds a user key, and the group inside it; empty for a key not under
// "\Software\" or with an empty part.
QString UserKeyFile(const QString &AKey, QString *AGroup = nullptr);
// The machine policy file (read only; the program never writes it).
QString PolicyFile();

class TRegKey
{
public:
    TRegKey();
    ~TRegKey();
    TRegKey(const TRegKey &) = delete;
    TRegKey &operator=(const TRegKey &) = delete;

    // Opens a user key. Reading: false when the key's file exists but cannot be read (a key
    // that does not exist opens empty). Writing: makes the folder; false when the file cannot
    // be written. AWhy says why.
    bool OpenUser(const QString &AKey, bool AWrite, QString &AWhy);
    // Opens an INI file and group directly (the policy file, tests).
    bool OpenFile(const QString &AFile, const QString &AGroup, bool AWrite, QString &AWhy);
    bool OpenPolicy(QString &AWhy);  // read only
    void Close();                    // writes what is pending
    bool IsOpen() const { return FSettings != nullptr; }

    // The key holds at least one value or sub-key (for the top of a file: the file exists).
    bool KeyExists() const;
    bool ValueExists(const QString &AName) const;
    QStringList ValueNames() const;  // this key's own values, not those of sub-keys

    // False when the value is absent or not of that type (then noted, see Notes).
    bool ReadInteger(const QString &AName, int &AValue);
    bool ReadBool(const QString &AName, bool &AValue);
    bool ReadString(const QString &AName, QString &AValue);
    bool ReadBinary(const QString &AName, QByteArray &AValue);
    // The value as the file holds it (a QString, QStringList or QByteArray); invalid if absent.
    QVariant RawValue(const QString &AName) const;

    void WriteInteger(const QString &AName, int AValue);
    void WriteBool(const QString &AName, bool AValue);  // 1 or 0
    void WriteString(const QString &AName, const QString &AValue);
    void WriteBinary(const QString &AName, const QByteArray &AValue);
    void WriteRaw(const QString &AName, const QVariant &AValue);
    void DeleteValue(const QString &AName);

    // Writes pending changes to the file. False with the reason when that failed.
    bool Flush(QString &AWhy);

    // One line for each value that was present but not of the type asked for.
    QStringList Notes() const { return FNotes; }

private:
    void NoteWrongType(const QString &AName, const QString &AType);
    // The value when present and of that type; else false (noted when present).
    bool ReadTyped(const QString &AName, int ATypeId, const QString &AWhat, QVariant &AValue);

    std::unique_ptr<QSettings> FSettings;
    QString FFile;
    QString FGroup;
    QStringList FNotes;
};

// One value of the program's own key (KelvorKey) of the current user, for the windows that keep
// a single choice there: read, ADefault when the key or value is missing or unreadable; written,
// silently skipped when the key cannot be opened.
bool ReadKelvorBool(const QString &AName, bool ADefault);
int ReadKelvorInt(const QString &AName, int ADefault);
QString ReadKelvorString(const QString &AName, const QString &ADefault = QString());
void WriteKelvorBool(const QString &AName, bool AValue);
void WriteKelvorInt(const QString &AName, int AValue);
void WriteKelvorString(const QString &AName, const QString &AValue);

// Deletes a user key with its values and sub-keys (a key that is the top of a file: the file).
// True when nothing of it is left.
bool DeleteUserKey(const QString &AKey, QString &AWhy);
