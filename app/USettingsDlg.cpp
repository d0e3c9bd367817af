// The settings record: defaults, reading with clamping, saving, applying.

#include "app/USettingsDlg.h"

#include "platform/USettingsStore.h"
#include "net/UBandwidth.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "net/UCompression.h"
#include "net/UIdentity.h"
#include "share/UFileShare.h"

#include <QFileInfo>
#include <QLocale>

#include <atomic>
#include <cmath>
#include <exception>

namespace {

// One row ties a stored name to a member of the record. Loading, clamping and saving all loop over
// the table, so a new row is read, limited and written without further code.
struct TIntField
{
    const char *Name;
    int TAppSettings::*Field;
    int Min;
    int Max;
};

// Both limits are inclusive. The stored name may differ from the member's, as with
// "RetainMessagesDays" and RetainMsgDays; changing a stored name would leave values already saved
// under it unread.
const TIntField IntFields[] = {
    {"ChunkKB", &TAppSettings::ChunkKB, 64, 8192},
    {"StreamThresholdMB", &TAppSettings::StreamThresholdMB, 1, 2048},
    {"ProgressThresholdMB", &TAppSettings::ProgressThresholdMB, 1, 2048},
    {"MessageFontSize", &TAppSettings::MessageFontSize, 7, 20},
    {"ResendMaxAgeMin", &TAppSettings::ResendMaxAgeMin, 1, 10080},
    {"AutoResendOfflineMin", &TAppSettings::AutoResendOfflineMin, 0, 1440},
    {"LinkKind", &TAppSettings::LinkKind, 0, 3},
    {"LinkSpeedKBs", &TAppSettings::LinkKBs, 1, 1048576},
    {"LinkUsePercent", &TAppSettings::LinkUsePercent, 5, 100},
    {"BroadcastIntervalSec", &TAppSettings::BroadcastIntervalSec, 2, 600},
    {"ShareMaxMB", &TAppSettings::ShareMaxMB, 1, 1024},
    {"ShareSeedHours", &TAppSettings::ShareSeedHours, 0, 168},
    {"RetainMessagesDays", &TAppSettings::RetainMsgDays, 0, 3650},
    {"RetainFilesDays", &TAppSettings::RetainFilesDays, 0, 3650},
    {"RetainLogDays", &TAppSettings::RetainLogDays, 0, 3650},
    {"RetainTasksDays", &TAppSettings::RetainTasksDays, 0, 3650},
    {"LockMode", &TAppSettings::LockMode, 0, 3},
    {"LockIdleMin", &TAppSettings::LockIdleMin, 0, 240},
    {"LateThresholdSec", &TAppSettings::LateThresholdSec, 2, 60},
    {"QuarnViewAnswer", &TAppSettings::QuarnView, 0, 2},
    {"QuarnControlAnswer", &TAppSettings::QuarnControl, 0, 2},
};

struct TBoolField
{
    const char *Name;
    bool TAppSettings::*Field;
};

// "LinkIsRadio" is saved like the others, but loading sets it again from LinkKind; its stored
// value counts only while "LinkKind" is absent.
const TBoolField BoolFields[] = {
    {"SkipCompressedTypes", &TAppSettings::SkipCompressedTypes},
    {"LinkIsRadio", &TAppSettings::LinkIsRadio},
    {"LinkSpeedInMB", &TAppSettings::LinkInMB},
    {"TimeZoneCheck", &TAppSettings::ZoneCheck},
    {"RetainKeepPinned", &TAppSettings::KeepPinned},
    {"LockOnMinimize", &TAppSettings::LockOnMinimize},
    {"SpellCheck", &TAppSettings::SpellCheck},
    {"ShowNotifications", &TAppSettings::ShowNotifications},
};

const QString DownloadDirName = QStringLiteral("DownloadDir");
const QString ZoneKeyName = QStringLiteral("TimeZoneKey");
const QString LockPinHashName = QStringLiteral("LockPinHash");
// This name and the next are removed by each save. This one is still read when "LinkSpeedKBs" is
// absent; the next is only deleted.
const QString OldLinkKbpsName = QStringLiteral("LinkKbps");
const QString OldZoneOffsetName = QStringLiteral("TimeZoneOffsetMin");


// A protected value read back: false when a value is stored but does not open here (also when
// it is not a text at all). An empty stored text is no value. AKeepPlain: a stored text that
// holds this character is a value of an older version kept as it stands.
bool ReadProtectedText(TRegKey &AKey, const QString &AName, QString &APlain, QChar AKeepPlain = QChar())
{
    // Emptied first, so that a false result never leaves an earlier value with the caller.
    APlain.clear();
    if (!AKey.ValueExists(AName))
        return true;
    QString Stored;
    if (!AKey.ReadString(AName, Stored))
        return false;
    if (TrimText(Stored).isEmpty())
        return true;
    // A null character, the default, switches this exception off, and every stored text must then
    // open.
    if (!AKeepPlain.isNull() && Stored.contains(AKeepPlain)) {
        APlain = Stored;
        return true;
    }
    APlain = DpapiUnprotectText(Stored);
    // An empty result means the text did not open, since empty stored texts were already dealt
    // with above.
    return !APlain.isEmpty();
}

// Protects and writes; on failure the stored value stays as it was and AWhy says why.
bool WriteProtectedText(TRegKey &AKey, const QString &AName, const QString &APlain, QString &AWhy)
{
    QString Protected;
    // Protection can fail in two ways, by an exception or by an empty result. Both return before
    // the write, so the plain text is never stored in its place.
    try {
        Protected = DpapiProtectText(APlain);
    } catch (const std::exception &E) {
        AWhy = QString("%1 was not saved: it could not be protected (%2)").arg(AName, QString::fromUtf8(E.what()));
        return false;
    }
    if (Protected.isEmpty()) {
        AWhy = QString("%1 was not saved: it could not be protected").arg(AName);
        return false;
    }
    AKey.WriteString(AName, Protected);
    return true;
}

}  // namespace

TAppSettings DefaultAppSettings(const QString &ADefaultDownloadDir)
{
    TAppSettings Result;
    Result.DownloadDir = ADefaultDownloadDir;
    return Result;
}

// The first slot has no number and the others count from 2: slot 0 is "NetPassphrase", slot 1
// "NetPassphrase2". An invalid slot gives an empty name.
QString NetPassValueName(int ASlot)
{
    if (ASlot < 0 || ASlot >= NetSlotCount)
        return QString();
    return ASlot == 0 ? QStringLiteral("NetPassphrase") : QString("NetPassphrase%1").arg(ASlot + 1);
}

QString NetNameValueName(int ASlot)
{
    if (ASlot < 0 || ASlot >= NetSlotCount)
        return QString();
    return ASlot == 0 ? QStringLiteral("NetName") : QString("NetName%1").arg(ASlot + 1);
}

// Starts from the defaults, lays the stored values over them, derives what older versions did not
// store, and clamps last. It always returns a usable record; what went wrong is told through notes
// and the unreadable marks, which later keep a save from deleting what could not be read.
TAppSettings LoadAppSettings(const QString &AKey, const QString &ADefaultDownloadDir, QStringList *ANotes)
{
    TAppSettings S = DefaultAppSettings(ADefaultDownloadDir);
    QStringList Notes;
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(AKey, false, Why)) {
        Notes << "Settings: " + Why + "; the defaults are used.";
        // The file that cannot be read may hold passphrases: none of them may turn into
        // announcements in the clear.
        if (QFileInfo::exists(UserKeyFile(AKey))) {
            S.NetPassUnreadable.fill(true);
            S.LockPinUnreadable = true;
        }
    } else {
        // Names of the numbers actually read. The record alone cannot tell an absent value from a
        // stored one that equals the default.
        QStringList Read;
        for (const TIntField &F : IntFields)
            if (Key.ReadInteger(F.Name, S.*F.Field))
                Read << F.Name;
        for (const TBoolField &F : BoolFields)
            Key.ReadBool(F.Name, S.*F.Field);
        Key.ReadString(DownloadDirName, S.DownloadDir);
        Key.ReadString(ZoneKeyName, S.ZoneKey);

        // Settings of older versions: a value that is absent, or unusable, is derived.
        int Kbps = 0;
        // Without a stored kind, the radio flag read above decides: 1 when set, 0 when not.
        if (!Read.contains("LinkKind"))
            S.LinkKind = S.LinkIsRadio ? 1 : 0;
        // Kilobits to kilobytes, at least 1: 1000 gives 125, while 5 would give 0 and becomes 1.
        if (!Read.contains("LinkSpeedKBs") && Key.ReadInteger(OldLinkKbpsName, Kbps))
            S.LinkKBs = qMax(1, Kbps / 8);

        // A hash stored as the lock screen makes it (salt ":" hash) is taken as it stands;
        // protected values are base64 and hold no colon.
        if (!ReadProtectedText(Key, LockPinHashName, S.LockPinHash, QChar(':'))) {
            S.LockPinUnreadable = true;
            Notes << QStringLiteral("SECURITY: the lock screen PIN could not be read on this computer; the PIN lock "
                                    "is off until a new PIN is set (Settings > Lock screen).");
        }

        for (int I = 0; I < NetSlotCount; ++I) {
            QString Plain;
            // When reading fails, Plain is empty: the slot has no passphrase in this run, and only
            // the mark shows that one is still stored.
            S.NetPassUnreadable[I] = !ReadProtectedText(Key, NetPassValueName(I), Plain);
            S.NetPass[I] = Plain;
            Key.ReadString(NetNameValueName(I), S.NetName[I]);
        }
        Notes << Key.Notes();
        Key.Close();
    }

    // Covers stored, derived and default values alike: a use percentage of 0 becomes 5, a chunk
    // size of 10000 becomes 8192. It comes before the lines below, which rely on LinkKind and
    // LockMode being in range.
    for (const TIntField &F : IntFields)
        S.*F.Field = qBound(F.Min, S.*F.Field, F.Max);
    // The kind wins over the stored flag, so the two cannot disagree after loading.
    S.LinkIsRadio = S.LinkKind != 0;
    if (TrimText(S.ZoneKey).isEmpty())
        S.ZoneKey = QStringLiteral("UTC");
    // This also catches a PIN that could not be read, since its hash is empty then.
    if (S.LockMode == 1 && S.LockPinHash.isEmpty())
        S.LockMode = 0;  // a PIN lock without a PIN is off
    // A folder that is missing at the moment, such as one on an unmounted drive, is replaced by
    // the default too.
    if (S.DownloadDir.isEmpty() || !QFileInfo(S.DownloadDir).isDir())
        S.DownloadDir = ADefaultDownloadDir;

    if (ANotes)
        *ANotes << Notes;
    return S;
}

// Writes the values as they are, without clamping. Only a key that cannot be opened ends it early;
// later failures are collected and the rest is still written, so a false result can mean a partly
// saved record.
bool SaveAppSettings(const QString &AKey, const TAppSettings &ASettings, QString *AWhy)
{
    QString Why;
    TRegKey Key;
    if (!Key.OpenUser(AKey, true, Why)) {
        if (AWhy)
            *AWhy = Why;
        return false;
    }
    for (const TIntField &F : IntFields)
        Key.WriteInteger(F.Name, ASettings.*F.Field);
    for (const TBoolField &F : BoolFields)
        Key.WriteBool(F.Name, ASettings.*F.Field);
    Key.WriteString(DownloadDirName, ASettings.DownloadDir);
    Key.WriteString(ZoneKeyName, ASettings.ZoneKey);
    // The old speed goes only after its replacement has been written by the number loop above.
    Key.DeleteValue(OldLinkKbpsName);
    Key.DeleteValue(OldZoneOffsetName);

    QStringList Failures;
    // Three cases: a hash is protected and written; no hash with a readable PIN stores an empty
    // text, which loading takes as no PIN; no hash with the unreadable mark leaves the stored
    // value alone.
    if (!ASettings.LockPinHash.isEmpty()) {
        if (!WriteProtectedText(Key, LockPinHashName, ASettings.LockPinHash, Why))
            Failures << Why;
    } else if (!ASettings.LockPinUnreadable) {
        Key.WriteString(LockPinHashName, QString());
    }

    for (int I = 0; I < NetSlotCount; ++I) {
        // Trimmed first, so a passphrase of blanks counts as none and removes the stored one.
        const QString Passphrase = TrimText(ASettings.NetPass[I]);
        const QString PassName = NetPassValueName(I);
        if (!Passphrase.isEmpty()) {
            if (!WriteProtectedText(Key, PassName, Passphrase, Why))
                Failures << Why;
        } else if (!ASettings.NetPassUnreadable[I]) {
            Key.DeleteValue(PassName);
        }  // an unreadable passphrase stays stored until it is entered again
        const QString Name = TrimText(ASettings.NetName[I]);
        if (!Name.isEmpty())
            Key.WriteString(NetNameValueName(I), Name);
        else
            Key.DeleteValue(NetNameValueName(I));
    }

    if (!Key.Flush(Why))
        Failures << Why;
    // Set on success too, to an empty text, so the caller never sees a reason left from before.
    if (AWhy)
        *AWhy = Failures.join("; ");
    return Failures.isEmpty();
}

// Only kind 2 at 256 KB/s or more gives 1: at 300 it is 1, at 255 it is 2. Kinds 1 and 3 give 2 at
// any speed, and a cleared radio flag gives 0 whatever the kind.
int QuarnLinkClassOf(const TAppSettings &ASettings)
{
    if (ASettings.LinkKind == 0 || !ASettings.LinkIsRadio)
        return 0;
    if (ASettings.LinkKind == 2 && ASettings.LinkKBs >= 256)
        return 1;
    return 2;
}

// Pushes the record into process-wide values. Several are limited again here because the record
// need not come from LoadAppSettings, where the other clamping is done.
void ApplyAppSettings(const TAppSettings &ASettings)
{
    // Multiplied in 64 bits before the limits apply, so a huge value cannot overflow: 10000 KB is
    // 10240000 bytes and ends at 8388608.
    SetFileChunkSize(int(qBound(qint64(65536), qint64(ASettings.ChunkKB) * 1024, qint64(8388608))));
    // The top setting, 2048 MB, is 2147483648 bytes, one more than a 32-bit int can hold.
    SetFileStreamThreshold(qint64(ASettings.StreamThresholdMB) * 1048576);
    SetSkipCompressedTypes(ASettings.SkipCompressedTypes);
    SetSendCap(ASettings.LinkIsRadio, ASettings.LinkKBs, ASettings.LinkUsePercent);
    SetAnnounceIntervalSec(qBound(2, ASettings.BroadcastIntervalSec, 600));
    SetShareMaxBytes(qint64(qBound(1, ASettings.ShareMaxMB, 1024)) * 1048576);
    SetPassOnHours(qBound(0, ASettings.ShareSeedHours, 168));
    SetSharingOff(ASettings.LinkKind == 3);
    SetQuarnLink(QuarnLinkClassOf(ASettings), ASettings.LinkKBs);
}

// Empty slots stay in the list, so the position of an entry is its slot number.
QStringList NetPassphrases(const TAppSettings &ASettings)
{
    QStringList Result;
    for (int I = 0; I < NetSlotCount; ++I)
        Result << TrimText(ASettings.NetPass[I]);
    return Result;
}

QList<int> UnreadableNetSlots(const TAppSettings &ASettings)
{
    QList<int> Result;
    // A slot stops counting as unreadable once a new passphrase is entered, even while its mark is
    // still set.
    for (int I = 0; I < NetSlotCount; ++I)
        if (ASettings.NetPassUnreadable[I] && TrimText(ASettings.NetPass[I]).isEmpty())
            Result << I;
    return Result;
}

QString NetworkSlotName(const TAppSettings &ASettings, int ASlot)
{
    const QString Name = ASlot >= 0 && ASlot < NetSlotCount ? TrimText(ASettings.NetName[ASlot]) : QString();
    // The number shown is one higher than the slot: slot 2 without a name is "Network 3".
    return Name.isEmpty() ? QString("Network %1").arg(ASlot + 1) : Name;
}

bool SameNetworkSettings(const TAppSettings &A, const TAppSettings &B)
{
    // Compares the effective unreadable slots rather than the raw marks, so a mark left on a slot
    // that has a passphrase is no change. Names and passphrases are compared untrimmed: one added
    // blank is a change.
    return A.NetPass == B.NetPass && A.NetName == B.NetName && UnreadableNetSlots(A) == UnreadableNetSlots(B);
}

// With the mark gone and no passphrase entered, the next save deletes the stored one.
void ForgetUnreadablePassphrase(TAppSettings &ASettings, int ASlot)
{
    if (ASlot >= 0 && ASlot < NetSlotCount)
        ASettings.NetPassUnreadable[ASlot] = false;
}

// ---------------------------------------------------------------------------------------------
// Link speed and duration texts

namespace {
// A number with at most one decimal ("0.#"), in the user's notation.
QString OneDecimal(double AValue)
{
    QLocale Locale;
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Rounded before the whole-number test, so 2.96 becomes 3 and is shown as "3", not "3.0".
    const double Rounded = std::round(AValue * 10.0) / 10.0;
    if (Rounded == std::floor(Rounded))
        return Locale.toString(qint64(Rounded));
    return Locale.toString(Rounded, 'f', 1);
}
}  // namespace

QString FormatSpeedKBs(int AKBs)
{
    // The switch is at 1024: 1023 stays "1023 KB/s", while 1536 becomes 1.5 MB/s.
    if (AKBs < 1024)
        return QString::number(AKBs) + QStringLiteral(" KB/s");
    return OneDecimal(AKBs / 1024.0) + QStringLiteral(" MB/s");
}

QString FormatBitRate(int AKBs)
{
    // A KB here is 1024 bytes, or 8192 bits, while a kbit is 1000 bits: 100 KB/s is 819.2, shown
    // as "about 819 kbit/s", and 125 KB/s is 1024, shown as "about 1 Mbit/s".
    const double Kbit = double(AKBs) * 8192.0 / 1000.0;
    if (Kbit >= 1000.0)
        return QStringLiteral("about ") + OneDecimal(Kbit / 1000.0) + QStringLiteral(" Mbit/s");
    QLocale Locale;
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return QStringLiteral("about ") + Locale.toString(qint64(std::round(Kbit))) + QStringLiteral(" kbit/s");
}

