#pragma once
// The settings record and the time-zone list: the logic of the Settings window, without the
// window (which lives in a file of its own, so that this builds and tests headless).
//
//   USettingsDlg.cpp   TAppSettings: defaults, reading with clamping, saving, and pushing the
//                      values into the engine and the transfer limits
//   USettingsZones.cpp the time zones by their Windows key names, mapped to the system's IANA
//                      zones, and the zone list of the Timezone page
//   USettingsLink.cpp  the Network page's rules: link presets and limit text, the shared-file
//                      size offer and the speed test's stations and result
//
// Network passphrases are stored protected for this user (DpapiProtectText), never in plain
// text. A stored passphrase that cannot be opened here (another user or computer, a new user
// key, a damaged value) is not "no passphrase": its slot is marked unreadable, the engine gets
// it as a blocked slot (nothing leaves in the clear), and saving leaves the stored value as it
// is until the operator enters the passphrase again. The lock PIN hash is stored the same way.

#include "chat/UChatExtras.h"  // FormatDuration
#include "net/UBandwidth.h"     // QuarnLinkClass, QuarnLinkKBs
#include "net/UChatTypes.h"     // TPeerInfo
#include "platform/timezones.h"  // the zone table

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

constexpr int NetSlotCount = 4;

struct TAppSettings
{
    int ChunkKB = 1024;
    int StreamThresholdMB = 16;
    int ProgressThresholdMB = 2;
    bool SkipCompressedTypes = true;
    QString DownloadDir;
    int MessageFontSize = 10;
    int ResendMaxAgeMin = 120;
    int AutoResendOfflineMin = 5;
    bool LinkIsRadio = false;
    int LinkKind = 0;  // 0 fast network, 1 slow radio link, 2 4G/5G, 3 BGAN satellite
    int LinkKBs = 300;
    bool LinkInMB = false;
    int LinkUsePercent = 80;
    int BroadcastIntervalSec = 4;
    int ShareMaxMB = 64;
    int ShareSeedHours = 4;
    bool ZoneCheck = true;
    QString ZoneKey = QStringLiteral("UTC");
    int RetainMsgDays = 0;
    bool KeepPinned = true;
    int RetainFilesDays = 0;
    int RetainLogDays = 0;
    int RetainTasksDays = 0;
    std::array<QString, NetSlotCount> NetPass;
    std::array<QString, NetSlotCount> NetName;
    int LockMode = 0;  // ordinal of TLockMode: off, PIN, Windows password, Windows Hello
    int LockIdleMin = 5;
    bool LockOnMinimize = false;
    QString LockPinHash;  // salt and hash, never the PIN itself
    int LateThresholdSec = 5;
    bool SpellCheck = true;
    int QuarnView = 1;     // ordinal of TQuarnAnswer: refuse, ask, allow
    int QuarnControl = 1;
    bool ShowNotifications = true;

    // A passphrase is stored for the slot but could not be opened on this computer: NetPass is
    // empty, the slot is blocked, and saving keeps the stored value until NetPass is set again.
    std::array<bool, NetSlotCount> NetPassUnreadable{};
    // The same for the stored lock PIN hash (the PIN lock is then off until a new PIN is set).
    bool LockPinUnreadable = false;
};

// Defaults; DownloadDir := ADefaultDownloadDir.
TAppSettings DefaultAppSettings(const QString &ADefaultDownloadDir);

// Reads the record from a key of the settings store (KelvorKey): defaults for a missing key or
// value, a value of the wrong type or a passphrase that cannot be opened; every number brought
// into its range. ANotes, when given, gets a line for each value that could not be used.
TAppSettings LoadAppSettings(const QString &AKey, const QString &ADefaultDownloadDir, QStringList *ANotes = nullptr);
// Writes every field. False with the reason when the key cannot be written or a passphrase
// cannot be protected (its stored value then stays as it was).
bool SaveAppSettings(const QString &AKey, const TAppSettings &ASettings, QString *AWhy = nullptr);
// Pushes the record into the process-wide values below, the engine's module settings, the
// compression flag and the send-rate cap.
void ApplyAppSettings(const TAppSettings &ASettings);

// The link class a record gives (ApplyAppSettings hands it to SetQuarnLink).
int QuarnLinkClassOf(const TAppSettings &ASettings);

// The four passphrases, trimmed; an empty or unreadable slot gives an empty entry.
QStringList NetPassphrases(const TAppSettings &ASettings);
// Slots whose stored passphrase could not be opened, in slot order (0-based).
QList<int> UnreadableNetSlots(const TAppSettings &ASettings);
// The slot's name, trimmed, or "Network " + (slot + 1).
QString NetworkSlotName(const TAppSettings &ASettings, int ASlot);
// All passphrases, names and unreadable marks equal, compared exactly.
bool SameNetworkSettings(const TAppSettings &A, const TAppSettings &B);
// "NetPassphrase", "NetPassphrase2".."NetPassphrase4"; "NetName", "NetName2".."NetName4".
QString NetPassValueName(int ASlot);
QString NetNameValueName(int ASlot);
// The operator gives up an unreadable passphrase: the next save deletes its stored value.
void ForgetUnreadablePassphrase(TAppSettings &ASettings, int ASlot);

// Texts of link speeds and transfer times (the link settings and the chat-file sender).
// "300 KB/s", "1.5 MB/s": below 1024 KB/s in KB/s, else in MB/s with at most one decimal.
QString FormatSpeedKBs(int AKBs);
// "about 2.5 Mbit/s", "about 820 kbit/s" (1 KB = 8192 bits).
QString FormatBitRate(int AKBs);

// ---- The Network page's rules (USettingsLink.cpp) ----
// Link kinds are LinkKind values: 0 fast network, 1 slow radio link, 2 4G/5G, 3 BGAN satellite.

// "a fast network", "a slow radio link", "4G/5G", "a BGAN satellite link".
QString LinkKindName(int AKind);

struct TLinkPreset
{
    int KBs = 0;
    bool InMB = false;  // shown in MB/s
    int SharePercent = 0;
};
// The values a chosen kind fills in; false for the fast network, which changes nothing.
bool LinkPreset(int AKind, TLinkPreset &APreset);
// What the cap lets through: link x share (kept within 5..100) / 100, at least 1 KB/s.
int LinkCapKBs(int ALinkKBs, int ASharePercent);
// The result line under the link speed.
QString LinkLimitText(int AKind, int ALinkKBs, int ASharePercent);

// The offer to fit the largest shared file to a newly chosen link kind: 16 MB on a slow kind
// (radio, satellite), 64 MB on a fast one. Ask is set when the current size calls for the
// question (above 16 on a slow kind, exactly 16 on a fast one), Text then holds it; without a
// question Text is the BGAN note for the satellite kind (shown as information) and else empty.
struct TShareLimitOffer
{
    bool Ask = false;
    int TargetMB = 0;
    QString Text;
};
TShareLimitOffer ShareLimitOffer(int AKind, int ACurrentMB, int ALinkKBs, int ASharePercent);

// The stations a speed test measures: online ones with an address, lowest latency first
// (unmeasured last), at most three.
QList<TPeerInfo> SpeedTestCandidates(const QList<TPeerInfo> &APeers);

// What a finished speed test sets on the page. Not Ok: only Text ("Could not measure - ..."),
// the page keeps its values. Ok: the speed, its unit (MB/s from 10240 KB/s), a 40 % share, the
// link kind (below 5120 KB/s a slow link, the fast network becoming the radio link; else the
// fast network) and the text for the line beside the button.
struct TSpeedTestOutcome
{
    bool Ok = false;
    int KBs = 0;
    bool InMB = false;
    int SharePercent = 0;
    int Kind = 0;
    QString Text;
};
TSpeedTestOutcome SpeedTestOutcome(bool AOk, int AKBs, const QString &AName, const QString &AWhy, int ACurrentKind);

// ---- Time zones (platform/timezones.h; the list in USettingsZones.cpp) ----

// The zone list of the Timezone page: display texts and their keys in list order.
class TZoneList
{
public:
    void FillZoneList();
    // Selects the first entry whose key equals AKey ignoring case; an unknown key is added as
    // a last entry showing the key. Returns the selected index.
    int SelectZone(const QString &AKey);
    void SetSelectedIndex(int AIndex) { FSelected = AIndex; }
    int SelectedIndex() const { return FSelected; }
    QString SelectedZoneKey() const;  // "UTC" when nothing (valid) is selected
    QStringList Items() const { return FItems; }
    QStringList ZoneKeys() const { return FZoneKeys; }
    // The state text under the list (the check box's state given).
    QString ZoneStateText(bool AChecked) const;

private:
    QStringList FItems;
    QStringList FZoneKeys;
    int FSelected = -1;
};
