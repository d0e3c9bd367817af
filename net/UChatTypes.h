#pragma once
// What every part of the station shares about stations and messages: the peer record, the
// received and stored message records, the enumerations, the engine's event types, and small
// pure helpers (presence words, the _admin naming rule, coordinates, distances, the /port
// switch). No classes and no lock: ApplyPortSwitch runs once at start before any thread.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

// A date-time as the stations keep it: days since 30 December 1899 with the time of day as the
// fraction, local time unless a field says otherwise.
using TDateTime = double;
// Conversions between TDateTime (local) and QDateTime.
TDateTime DateTimeFromQt(const QDateTime &AValue);
QDateTime QtFromDateTime(TDateTime AValue);

// The ordinals are what the wire carries where an enumeration travels as a number.
enum TPresenceStatus : int { psOnline, psAway, psBusy, psOffline };
enum TPeerIcon : int { piNone, piVehicle, piTree, piBuilding, piCar };
enum TMsgDirection : int { mdIncoming, mdOutgoing };
enum TMsgKind : int { mkText, mkFile, mkGroupRequest, mkResendPrompt, mkKeyChange };
enum TMsgStatus : int { msSent, msDelivered, msRead };
// The key of the Everyone room, the conversation with every station: "broadcast:all".
extern const QString EveryoneKey;
// A message's priority, from the prefix its text starts with.
enum TMsgPriority : int { mpNormal, mpImportant, mpAlarm, mpFlash };
enum TWorkStage : int {
    wsIdle,
    wsCompressing,
    wsDecompressing,
    wsEncrypting,
    wsDecrypting,
    wsChecksum,
    wsSending,
    wsReceiving,
    wsChunking
};
enum TNetBindState : int { nbsOk, nbsFallback, nbsDown };

// One station as the chat engine knows it; the engine keeps one per GUID and hands out copies.
// A default-made record is the record of a station heard for the first time.
struct TPeerInfo {
    QString Guid;
    QString Name;
    QString IP;                // dotted IPv4 the last accepted announcement came from
    int Port = 0;              // TCP data port
    TDateTime LastSeen = 0;    // last accepted announcement or latency answer
    TPresenceStatus Status = psOnline;
    int LatencyMs = -1;        // round trip of the last measurement; -1 until the first
    bool IsAdmin = false;
    TPeerIcon Icon = piNone;
    qint64 ClockOffsetMs = 0;  // its UTC clock minus ours
    bool HasClockOffset = false;
    QString ColocationId;
    bool HasPosition = false;
    double Latitude = 0;       // degrees, north positive
    double Longitude = 0;      // degrees, east positive
    TDateTime LastBroadcastAt = 0;  // last announcement that came as a UDP broadcast; 0 = never
    QByteArray PublicKeyBlob;  // identity public key as announced
    QByteArray TempKeyBlob;    // current temporary public key as announced
    qint64 LastAnnounceMs = 0; // UTC millisecond stamp of the last accepted announcement
    QString KelvorVersion;     // empty for a build that does not say
    QString Networks;          // ids of the networks it was heard on, joined by ";"
    int BackupPort = 0;        // 0 = none
    bool CanHello = false;     // answers the TCP discovery fallback
    bool ViaBackup = false;    // connections currently go to its backup port
    bool CanQuarnOut = false;  // accepts remote assistance
    bool CanDF = false;        // offers direction finding

    bool operator==(const TPeerInfo &) const = default;
};

// The frequencies direction finding works in, 9 kHz to 8 GHz: what a DF task, an antenna profile
// and a DF message may name, and what a link suggestion must lie in to be asked about.
struct TDfFrequencyRange
{
    qint64 LowHz;
    qint64 HighHz;
    constexpr bool Contains(qint64 AHz) const { return AHz >= LowHz && AHz <= HighHz; }
};
inline constexpr TDfFrequencyRange DfFrequencyRange{9000, 8000000000LL};

// Whether two records of one station differ in more than how fresh they are (when it was last
// heard, its announcement's stamp, its latency and clock offset).
bool DiffersBeyondFreshness(const TPeerInfo &A, const TPeerInfo &B);

// A received chat message as the engine hands it to the main window. FromGuid is always the
// verified signer; a message passed on from another author keeps that author in
// OrigGuid/OrigName with IsRelayed set, and is shown as relayed by the sender.
struct TIncomingChatMsg {
    QString FromGuid;
    QString FromName;
    QString GroupName;
    QString MsgId;
    QString ReplyToId;
    TMsgKind Kind = mkText;
    QString Body;
    QString FileName;
    QString SavedPath;  // where a received file was written
    bool HasClockDelta = false;
    qint64 SenderClockDeltaMs = 0;  // valid when HasClockDelta
    qint64 ReadAtUtcMs = 0;         // when its header was read (0: not known)
    QString OrigGuid;
    QString OrigName;
    bool IsRelayed = false;
};

// One stored message as the message database gives it to the conversation view.
struct TChatMessageRow {
    qint64 Id = 0;  // row number
    QString MsgId;
    TDateTime Ts = 0;
    QString ConvKey;
    QString PeerGuid;
    QString PeerName;
    QString GroupName;
    TMsgDirection Direction = mdIncoming;
    TMsgKind Kind = mkText;
    QString Body;
    QString FileName;
    QString FilePath;
    QString ReplyToId;
    QString ReplyPreview;
    QString Reactions;
    bool Pinned = false;
    bool Edited = false;
    bool Deleted = false;
    TMsgStatus Status = msSent;
    bool Local = false;  // written here for this station alone, never sent or received
    bool CrcVerified = false;
    qint64 ClockDeltaMs = 0;
    qint64 SortMs = 0;
    qint64 DelayMs = 0;
    QString ReqGuid;
    QString ReqName;
    QString ReqStatus;
};

// The chat engine's events.
using TChatLogEvent = std::function<void(const TIncomingChatMsg &Msg, TMsgDirection Direction)>;
using TPeerListChangedEvent = std::function<void()>;
using TStatusEvent = std::function<void(const QString &S)>;
using TEditEvent = std::function<void(const QString &GroupName, const QString &FromGuid,
                                      const QString &MsgId, const QString &NewText)>;
using TDeleteEvent =
    std::function<void(const QString &GroupName, const QString &FromGuid, const QString &MsgId)>;
using TReactEvent = std::function<void(const QString &GroupName, const QString &FromGuid,
                                       const QString &FromName, const QString &MsgId,
                                       const QString &Emoji)>;
using TReadEvent = std::function<void(const QString &GroupName, const QString &FromGuid,
                                      const QString &UpToMsgId)>;
using TDeliveredEvent = std::function<void(const QString &GroupName, const QString &FromGuid,
                                           const QString &MsgId, bool CrcOk, qint64 DeltaMs)>;
using TTypingEvent = std::function<void(const QString &GroupName, const QString &FromGuid,
                                        const QString &FromName)>;
using TGroupNewEvent = std::function<void(const QString &FromGuid, const QString &FromName,
                                          const QString &GroupName)>;
using TGroupAddMemberEvent = std::function<void(const QString &FromGuid, const QString &GroupName,
                                                const QString &MemberGuid,
                                                const QString &MemberName)>;
using TGroupRemoveMemberEvent = std::function<void(
    const QString &FromGuid, const QString &GroupName, const QString &MemberGuid)>;
using TGroupRenameEvent = std::function<void(const QString &FromGuid, const QString &OldGroupName,
                                             const QString &NewGroupName)>;
using TGroupDeleteEvent = std::function<void(const QString &FromGuid, const QString &GroupName)>;
using TGroupRequestEvent = std::function<void(const QString &FromGuid, const QString &FromName,
                                              const QString &GroupName)>;
using TGroupHistoryRequestEvent = std::function<void(
    const QString &FromGuid, const QString &FromName, const QString &GroupName)>;
using TColocateEvent = std::function<void(const QString &FromGuid, const QString &FromName,
                                          const QString &ColocationId)>;
using TTimeSyncEvent = std::function<void(const QString &FromGuid, const QString &FromName,
                                          const QString &ZoneKey)>;
using TStationListEvent = std::function<void(const QString &FromGuid, const QString &FromName,
                                             const QStringList &Addresses)>;
using TScanProgressEvent = std::function<void(int Sent, int Total, bool Done)>;
using TDuplicateIdentityEvent = std::function<void(const QString &AtAddress)>;
using TStageEvent = std::function<void(TWorkStage Stage)>;
using TNetBindEvent = std::function<void(TNetBindState State, const QString &Detail)>;

// UTC milliseconds since 30 December 1899 (the station's stamp clock).
qint64 UtcNowMs();
// Tests replace the clock; an empty function restores the system clock.
void SetUtcNowSource(std::function<qint64()> ASource);

// A new GUID in its braced upper-case text form, "{" + 8-4-4-4-12 hex digits + "}" (38
// characters): station GUIDs and the ids of chat messages.
QString NewGuidText();

// The text with blanks and control characters (up to U+0020) removed at both ends.
QString TrimText(const QString &AText);
// AText with every control character (C0, DEL, C1) and the Unicode line and paragraph
// separators replaced by a space: for outside text (names, notes, requests) in a log line, where
// a line break must never start a line of its own (a forged "SECURITY:" line).
QString OneLogLine(const QString &AText);
// The trimmed, non-empty entries, each once (compared without regard to case), in order.
QStringList TrimmedUniqueAddresses(const QStringList &AAddresses);
// Whole seconds between two date-times, either way round (a clock set back counts too).
qint64 WholeSecondsApart(TDateTime ANow, TDateTime AThen);

// "Online", "Away", "Busy"; every other value "Offline".
QString PresenceText(TPresenceStatus AStatus);
// Exact, case-sensitive reverse of PresenceText; anything else is psOffline.
TPresenceStatus PresenceFromText(const QString &AText);

// A name is an admin name when, trimmed, it is longer than six characters and ends in
// "_admin" in any letter case; "_admin" alone is not.
bool IsAdminName(const QString &AName);
// The trimmed name without its _admin ending (trimmed again).
QString NameWithoutAdmin(const QString &AName);

// Coordinates on the wire: six decimals, "." whatever the operator's locale.
QString FormatCoord(double ADegrees);
// The reverse of FormatCoord; 0 for a text that is not a finite number.
double ParseCoord(const QString &AText);

// Great-circle distance in metres (haversine, Earth radius 6,371 km).
double DistanceMeters(double ALat1, double ALon1, double ALat2, double ALon2);
// Initial great-circle bearing from point 1 to point 2, in [0, 360).
double BearingDegrees(double ALat1, double ALon1, double ALat2, double ALon2);
// "850 m", "2.35 km", "12.4 km" with the operator's decimal separator (default QLocale).
QString FormatDistance(double AMeters);
// One of the 16 compass points ("N", "NNE", ... "NNW") for a bearing in degrees.
QString CompassPoint(double ABearing);

// The usual discovery port, which the /port switch moves.
constexpr int DefaultDiscoveryPort = 51500;
// The ports, 51500 and 51501 unless the /port switch moved them, and one sentence about the
// switch for the start-up log (empty when none was given).
int DiscoveryPort();
int DataPort();
QString PortSwitchNote();
// A /port switch was given with a value that is no usable port, so the usual ports are in use
// (PortSwitchNote says why).
bool PortSwitchRefused();
// Reads the /port switch (also -port, "port:N", "port=N" or "port N", any case) from the
// program's parameters without the program name. Called once at start, before any thread.
void ApplyPortSwitch(const QStringList &AParams);
// Back to 51500, 51501 and no note, so tests can apply the switch again.
void ResetPortSwitch();
