#pragma once
// TChatEngine: the one object through which a station talks to other stations. It owns the
// station's announced identity (TOwnIdentity), the listening sockets (UDP discovery port, TCP
// data port, with TListenerBinding), the main-thread timers that drive discovery, the peer
// table, the network keys and the events through which it reports to its owner.
//
// The class is implemented over several files, one per concern:
//   UChatCore.cpp          creation, Start/Stop, opening the listeners and the bind state, events,
//                          peer queries
//   UChatDiscovery.cpp     announcements, the datagram receiver, pings, cleanup
//   UChatNetKeys.cpp       network passphrases and sealed datagrams
//   UChatRelay.cpp         the local discovery relay between copies on one computer (TLocalRelay)
//   UChatSweep.cpp         remote stations, address sweeps (TAddressSweep), adapter choice, address queries
//   UChatServer.cpp        the TCP command server, received messages stored and receipted
//                          (TReceivedQueue), delivery receipts, connect-back answers
//   UChatAuth.cpp          stamps, AUTH lines, sealed payloads, session keys, the speed test
//   UChatWriters.cpp       header-line routines and the command writers
//   UChatFiles.cpp         file reception
//   UChatHello.cpp         the TCP discovery fallback (HELLO) and the backup entrance (THelloFallback)
//
// Threads: every timer and UDP socket lives on the main thread. The send queue (USendQueue)
// keeps its workers under a lock of its own, the peer table (UPeerTable) its records and their
// announcements under another, which may be taken while FLock is held. FLock guards the
// dictionaries beside the peer table and the network keys; it is held only to copy or update
// data, never while a socket is used, a log line written or an event raised. Events are raised on the main
// thread: directly when already there, else queued with copies of their arguments.

#include "net/UAddressSweep.h"
#include "net/UChatFiles.h"
#include "net/UChatTypes.h"
#include "net/UListenerBinding.h"
#include "net/UOwnIdentity.h"
#include "net/UPeerTable.h"
#include "net/UReceivedQueue.h"
#include "net/UTcpListener.h"
#include "net/USendQueue.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QTime;
class QTimer;
class QUdpSocket;

// Module settings, written by the settings on the main thread.
int AnnounceIntervalSec();                // 4 by default; limited to 2..600
void SetAnnounceIntervalSec(int ASeconds);
int FileChunkSize();                      // 1048576 by default; 65536..8388608
void SetFileChunkSize(int ABytes);
qint64 FileStreamThreshold();             // 16777216 by default
void SetFileStreamThreshold(qint64 ABytes);

// Base64 (standard alphabet, "=" fill, no line breaks).
QString EncodeBase64Text(const QString &AText);
QString EncodeBase64Bytes(const QByteArray &ABytes);
// The decoded UTF-8 text; false when AText is not valid base64.
bool DecodeBase64Text(const QString &AText, QString &AResult);
bool DecodeBase64Bytes(const QString &AText, QByteArray &AResult);
bool DecodeBase64View(QByteArrayView AText, QByteArray &AResult);  // the same, from bytes

// len16 fields of sealed payloads: 2-byte little-endian length, then the bytes.
// PackLen16 refuses (empty result, false) a field of 65,536 bytes or more.
bool PackLen16(const QByteArray &ABytes, QByteArray &AOut);
bool UnpackLen16(const QByteArray &ABytes, int &APos, QByteArray &AField);
QByteArray ConcatBytes(const QByteArray &A, const QByteArray &B);

// Header lines (fields separated by TAB; empty fields count).
QString JoinTabFields(const QStringList &AFields);
QString BlankSenderName(const QString &AHeader);           // field 2 emptied
QString TailValue(const QStringList &AFields, const QString &AKey);  // from field 8 on
QString PayloadPrefix(const QString &AWord, const QString &AGroup, const QString &AMsgId);
QByteArray File2SignedBytes(const QString &AStamp, const QString &AMsgId, qint64 ASize, const QString &AHash,
                            const QString &AWrappedKey);

// Chat-file formats (UChatWriters.cpp), written by the engine's SendFile, the chat-file sender
// thread and the test writers alike. Integers inside FILE2 frames are 32-bit big-endian.
void PutUInt32BE(QByteArray &ABytes, qsizetype AIndex, quint32 AValue);
// The FILE line: word, sender, empty name slot, group, message id, base64 of the file name,
// "1" when the payload is zlib-compressed, the count of sealed bytes after the line, ATail
// (HeaderTail).
QString FileHeaderLine(const QString &ASenderGuid, const QString &AGroupName, const QString &AMsgId,
                       const QString &AFileName, bool ACompressed, qint64 ASealedLength, const QString &ATail);
// What a FILE2 line describes, with the signing stamp and the signature over the description.
struct TFile2Header
{
    QString SenderGuid;
    QString GroupName;
    QString MsgId;
    QString FileName;      // without folder
    qint64 Chunks = 0;     // frames that follow the line
    qint64 Size = 0;       // file bytes
    QString WrappedKey;    // the "wk=" text: base64 of the session key wrapped for the recipient
    QString Sha;           // SHA-256 of the file, hexadecimal
    QString Stamp;         // MakeStamp(sender, recipient, UTC ms, nonce)
    QByteArray Signature;  // SignData of File2SignedBytes(Stamp, MsgId, Size, Sha, WrappedKey)
};
// A fresh stamp from the sender to AToGuid and the signature over it and the description.
// SignData raises when no identity key is loaded.
void SignFile2Header(TFile2Header &AHeader, const QString &AToGuid);
// Fields 0 to 7, ATail (HeaderTail: "crc=", "ts="), then "wk=", "sha=" (lower case), "ctx=" and
// "sig=".
QString File2HeaderLine(const TFile2Header &AHeader, const QString &ATail);
// A chunk frame is its head, the length of the sealed blob and the flag (1: the payload is
// zlib-compressed), then the blob: the payload sealed under the session key (AesGcmEncrypt).
QByteArray File2FrameHead(qint64 ABlobLength, bool ACompressed);
// The frame of a chunk's plain bytes, compressed first when ACompress and that makes them
// shorter. Raises ECryptoError like AesGcmEncrypt.
QByteArray File2Frame(const QByteArray &APlain, const QByteArray &AKey, bool ACompress);
// True when no plain header field holds a TAB, CR or LF (they would shift or split the line).
bool PlainFieldsOk(const QStringList &AFields);

// Stamps: "KLV2|" sender "|" recipient "|" UTC ms "|" nonce.
struct TStamp
{
    QString From;
    QString To;
    qint64 Ms = 0;
    QString Nonce;
};
QString MakeStamp(const QString &AFrom, const QString &ATo, qint64 AMs, const QString &ANonce);
bool ParseStamp(const QString &AText, TStamp &AStamp);

// The message of a caught exception, for log lines and refusal reasons.
QString ExceptionText(std::exception_ptr AError);

// Network passphrases (UChatNetKeys.cpp). The network key is PBKDF2-HMAC-SHA256 of the
// passphrase exactly as entered under a salt every station shares; empty when none comes out.
QByteArray DeriveNetworkKey(const QString &APassphrase);
// 12 lower-case hex digits: the start of the SHA-256 of the key's base64 text.
QString NetworkIdOf(const QByteArray &AKey);
// The sealed datagram: the marker 00 4B 4E 01, then the sealed blob of the text's UTF-8 under
// AKey. Raises ECryptoError when sealing is unavailable.
QByteArray WrapDatagram(const QString &AText, const QByteArray &AKey);
// ABytes begin with the UTF-8 bytes of AText, which is not empty.
bool StartsWithBytes(const QByteArray &ABytes, const QString &AText);

// A received message as far as its header line tells (UChatServer.cpp): sender GUID (field 1)
// and name, group (field 3), message id (field 4), the sender's clock difference from the "ts"
// tail against AReadAtMs, and the author of a passed-on message ("og", "on") beside the signer,
// who stays the sender.
TIncomingChatMsg IncomingFromHeader(const QStringList &AParts, const QString &AFromName, qint64 AReadAtMs);

// Received chat files (UChatFiles.cpp). The name rules: AField is header field 5 (base64 of
// UTF-8); ADecoded the decoded name ("received.bin" when it does not decode); AName the part
// after its last backslash, slash or colon, "received.bin" when that is empty, "." or "..".
// False when AName holds a character a file name may not have: a control character, a
// quotation mark, "<", ">" or "|".
bool ReceivedFileName(const QString &AField, QString &ADecoded, QString &AName);
// A file on its way in is written under a temporary name in the folder it is received into,
// ".kelvor-receiving-" + 16 hexadecimal digits + ".part", and gets its own name only once it is
// whole and checked, so a reception cut off (by a crash or a kill) never leaves a part of a file
// that looks received. The start-up removes what such a reception left.
bool IsReceivingFileName(const QString &AName);
// Creates a new file of a temporary name in ADir, locked (flock) for as long as the descriptor is
// open, so that RemoveUnfinishedReceptions leaves it alone. The descriptor (write only) and APath;
// -1 with errno in AError.
int CreateReceivingFile(const QString &ADir, QString &APath, int &AError);
// Gives the file at ATempPath its name for AName in the same folder, never replacing or following
// an entry that exists: AName, else name_hhnnsszzz.ext with ANow's time, else that with _2, _3,
// ... before the extension. A name of the temporary form counts as taken, so that a received file
// is never taken for a leftover. APath is the path given; false with errno in AError (EINVAL for
// a name that is empty, "." or ".." or holds a slash).
bool NameReceivedFile(const QString &ATempPath, const QString &AName, const QTime &ANow, QString &APath, int &AError);
// Removes the files of the temporary form in ADir that no running reception holds: regular files
// only, links and folders of that name stay. How many it removed.
int RemoveUnfinishedReceptions(const QString &ADir);
// CRC-32 and SHA-256 of a file's bytes, taken in one pass over its pieces (SHA-256 through
// OpenSSL). Raises std::runtime_error when OpenSSL cannot hash.
class TFileDigest
{
public:
    TFileDigest();
    ~TFileDigest();
    TFileDigest(const TFileDigest &) = delete;
    TFileDigest &operator=(const TFileDigest &) = delete;
    void Add(const char *AData, qint64 ACount);
    // As Add, for a piece whose CRC was already taken elsewhere (a running value of UChecksum
    // over the piece alone, e.g. on the thread that produced it): only the SHA-256 runs here.
    void AddWithCrc(const char *AData, qint64 ACount, quint32 APieceCrc);
    QString CrcHex() const;  // eight upper-case hexadecimal digits
    QString ShaHex();        // 64 lower-case hexadecimal digits; ends the computation

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// The engine's timing constants; the defaults are the operational values, tests shorten them.
struct TChatTimings
{
    int CleanupMs = 3000;
    int PingMs = 5000;
    int RelayMs = 2000;
    int BindRetryMs = 5000;
    int ScanMs = 125;
    int DropAfterSec = 16;          // a peer not heard for this many whole seconds leaves
    int BroadcastHeardSec = 16;     // a broadcast copy this recent means "heard by broadcast"
    int PongWindowMs = 10000;       // a ping answer must echo a ping sent this recently
    int RelayAliveMs = 10000;       // a follower or holder silent longer than this is gone
    int RelayTakeoverTicks = 3;     // a follower tries the discovery port every this many ticks
    int NetFailReportSec = 10;      // refused addresses are reported after this many seconds
    int PortLostMs = 30000;         // a lost data port is retried in place this long
    int SpeedTestMs = 4001;         // MeasureSpeedTo writes blocks this long
    int SpeedAnswerMs = 30000;      // and waits this long for the other station's answer
    int SendConnectMs = 4000;       // a send worker's connect time-out, per port tried
    int SendDeadMs = 10000;         // a destination that did not answer is not tried this long
    int CommandReadMs = 15000;      // a whole command line must arrive within this
    int KeyWaitMs = 3000;           // a command from a station not in the peer table yet waits
                                    // this long for its announcement (a station met a moment
                                    // ago announces itself just before its first command)
    int SpeedReadMs = 10000;        // the speed-test server waits this long for each block
    int SpeedCountMs = 20000;       // and counts blocks for at most this long
    int HelloTickMs = 1000;         // the discovery fallback's timer
    int HelloSilenceSec = 30;       // no announcement by UDP this long switches the fallback on
    int HelloRoundMs = 10000;       // fallback cycles start at least this far apart
    int HelloTooSoonMs = 2000;      // a second HELLO from one address within this is "too soon"
    int HelloConnectMs = 2000;      // a fallback exchange's connect time-out
    int HelloReadMs = 4000;         // and its read time-out per line, on both sides
    int BackupRetryMs = 60000;      // a backup entrance that cannot be opened is tried again
    int PeerRefreshMs = 1000;       // a station heard again with nothing new but its freshness
                                    // (last heard, latency) is told to the lists at most this often
};

// Milliseconds of a monotonic clock (since the computer started).
using TTickSource = std::function<quint64()>;
quint64 MonotonicMs();

class THelloFallback;
struct THelloEnv;
class TLocalRelay;
struct TRelayEnv;

// One authenticated command as the server hands it to its handler, on the connection's thread:
// the open connection (the handler may read the data that follows the header and answer), the
// header's fields, the sender's GUID and the sender's name as the server settled it, and when
// the sender signed it (its stamp: ms on the stamp clock; 0 where no stamp was checked). A
// station's commands to one station are signed in the order it queued them.
struct TCommandCall
{
    TPeerConnection &Connection;
    const QStringList &Parts;
    QString FromGuid;
    QString FromName;
    qint64 SignedMs = 0;
};

class TChatEngine : public QObject
{
    Q_OBJECT

public:
    using TIdentityChangedEvent = std::function<void(const QString &AGuid, const QString &AName,
                                                     const QByteArray &AOldKey, const QByteArray &ANewKey)>;

    static constexpr int MaxScanAddresses = TAddressSweep::MaxAddresses;

    // Builds the engine stopped: nothing listens and nothing is sent until Start. Creates
    // ADownloadDir; a folder that cannot be made raises std::runtime_error.
    TChatEngine(const QString &AName, const QString &ADownloadDir, const QString &AGuid, int ATcpPort,
                const TChatTimings &ATimings = TChatTimings(), QObject *AParent = nullptr);
    ~TChatEngine() override;

    void SetTickSource(TTickSource ASource);  // before Start; tests replace the monotonic clock

    void Start();
    void Stop();
    // The start of a close: messages that arrive from now on get neither their event nor a
    // receipt (their senders send them again). Once it returns, the messages taken before wait
    // in one call queued to the engine, which stores and then receipts them: the owner runs it
    // before it lets the events go.
    void StopTakingMessages();

    // The announced identity; once started, each setter announces at once.
    void SetMyName(const QString &AName);
    void SetMyStatus(TPresenceStatus AStatus);
    void SetMyIcon(TPeerIcon AIcon);
    void SetMyColocationId(const QString &AId);
    void SetMyPosition(bool AHasPosition, double ALatitude, double ALongitude);
    void SetDownloadDir(const QString &ADir);
    QString DownloadDir() const;

    QString MyGuid() const { return FIdentity.Guid(); }
    QString MyName() const { return FIdentity.Name(); }  // any thread
    TPresenceStatus MyStatus() const { return FIdentity.Status(); }
    TPeerIcon MyIcon() const { return FIdentity.Icon(); }
    QString MyColocationId() const { return FIdentity.ColocationId(); }
    bool MyHasPosition() const { return FIdentity.HasPosition(); }
    double MyLatitude() const { return FIdentity.Latitude(); }
    double MyLongitude() const { return FIdentity.Longitude(); }
    QString MyVersion() const { return FIdentity.Version(); }
    void SetMyVersion(const QString &AVersion) { FIdentity.SetVersion(AVersion); }  // before Start
    bool QuarnOutOn() const { return FIdentity.QuarnOutOn(); }
    void SetQuarnOutOn(bool AOn) { FIdentity.SetQuarnOutOn(AOn); }
    bool DfOn() const { return FIdentity.DfOn(); }
    void SetDfOn(bool AOn) { FIdentity.SetDfOn(AOn); }
    QString InstanceNonce() const { return FIdentity.InstanceNonce(); }

    int TcpPort() const { return FBinding.TcpPort(); }
    bool TcpOutOfRange() const { return FBinding.TcpOutOfRange(); }
    int BackupPort() const;
    bool DiscoveryFallback() const;
    static constexpr int BackupEntrancePort = 443;
    TDateTime LastOwnEcho() const;
    bool ScanActive() const;
    TWorkStage CurrentStage() const { return FCurrentStage.load(); }
    TNetBindState BindState() const { return FBinding.State(); }
    QString BindDetail() const { return FBinding.Detail(); }
    QString EffectiveBindIP() const { return FBinding.EffectiveBindIP(); }  // any thread

    // Peer queries: copies, taken under the lock.
    void GetPeers(QList<TPeerInfo> &AList) const;
    bool TryGetPeer(const QString &AGuid, TPeerInfo &APeer) const;
    void ForgetClockOffsets();
    void SetStage(TWorkStage AStage);

    // Announcements and the datagram receiver (UChatDiscovery.cpp).
    QString BuildAnnouncement(bool ABroadcast, qint64 AStamp);
    void BroadcastTick();
    void AnnounceTo(const QString &AIP);
    // ASocket: the socket it arrived on (null through the relay or the fallback). AAccepted, when
    // given, receives the GUID of an announcement that was taken into the peer table under its
    // pinned key (empty otherwise).
    void HandleDatagram(const QByteArray &AData, const QString &AFromIP, QUdpSocket *ASocket, bool AViaFallback,
                        QString *AAccepted = nullptr);

    // Network passphrases (UChatNetKeys.cpp). ABlockedSlots counts stored passphrases that could
    // not be read (unprotected): while any is blocked nothing is ever sent in the clear.
    QStringList SetNetworkPassphrases(const QStringList &APassphrases, int ABlockedSlots = 0);
    void SetNetworkPassphrase(const QString &APassphrase);
    QStringList NetworkIds() const;
    bool NetworkProtected() const;
    QString PeerNetworks(const QString &AGuid) const;
    QStringList RefusedNetworkIPs() const;
    QList<QByteArray> WrapForAllNetworks(const QString &AText) const;
    QByteArray WrapForNetwork(const QString &AText, int AIndex) const;
    bool UnwrapDatagram(const QByteArray &AData, const QString &AFromIP, QString &AText, int &ANetIndex,
                        QString &AWhy);

    // Local relay (UChatRelay.cpp).
    bool IsFollower() const;
    int RelayFollowerCount() const;

    // Remote stations, sweeps, adapter (UChatSweep.cpp).
    void SetRemoteStations(const QStringList &AAddresses);
    QStringList GetRemoteStations() const;
    bool StartAddressScan(const QString &AFrom, const QString &ATo, QString &AReason);
    bool StartAddressScanGrid(const QString &ABasePrefix, int AOctet3From, int AOctet3To, int AOctet4From,
                              int AOctet4To, QString &AReason);
    void StopAddressScan();
    QString GuidAtAddress(const QString &AIP) const;
    bool TryGetPeerAtAddress(const QString &AIP, TPeerInfo &APeer) const;
    bool IsOwnAddress(const QString &AIP) const;
    bool ShouldListAddress(const QString &AIP, const QStringList &AExisting) const;
    bool PeerHeardByBroadcast(const TPeerInfo &APeer) const;
    void SetNetworkAdapter(const QString &AIP);

    // The discovery fallback and the backup entrance (UChatHello.cpp); main thread.
    void SetFallbackAddresses(const QStringList &AAddresses);
    QStringList FallbackAddresses() const;
    bool UdpDiscoveryUsable() const;
    void BindBackupEntrance();

    // Authentication and sealing (UChatAuth.cpp); any thread.
    QString AuthLine(const QString &AToGuid, const QString &AHeaderLine) const;
    // A sender not yet in the peer table is waited for up to KeyWaitMs on a connection thread
    // (never on the main thread), since its announcement may be about to be taken.
    // ASignedMs, when given, gets the stamp's time of a line that passed.
    bool CheckAuth(const QString &AAuthLine, const QString &AHeaderLine, const QString &AFromGuid, QString &AWhy,
                   qint64 *ASignedMs = nullptr) const;
    QByteArray SealForPeer(const QString &APeerGuid, const QByteArray &APlain) const;
    QByteArray OpenFromPeerWhy(const QString &AFromGuid, const QByteArray &ASealed, bool &AOk, QString &AWhy) const;
    QByteArray OpenFromPeer(const QString &AFromGuid, const QByteArray &ASealed, bool &AOk) const;
    QByteArray WrapKeyFor(const QString &APeerGuid, const QByteArray &AKey) const;
    bool BeginPeerSession(const QString &APeerGuid, QByteArray &ASessionKey, QByteArray &AWrappedKey) const;
    bool MeasureSpeedTo(const QString &APeerGuid, int &AKBs, QString &AWhy);  // blocks: not on the main thread

    // Command writers (UChatWriters.cpp); any thread. Targets not in the peer table are skipped.
    // A plain field holding TAB, CR or LF is refused with a log line and nothing is sent.
    void SendText(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId,
                  const QString &AReplyToId, const QString &AText, bool AHasOrig = false,
                  const QString &AOrigGuid = QString(), const QString &AOrigName = QString());
    void SendFile(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId,
                  const QString &AFilePath, bool AHasOrig = false, const QString &AOrigGuid = QString(),
                  const QString &AOrigName = QString());
    void SendEdit(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId,
                  const QString &ANewText);
    void SendDelete(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId);
    void SendReact(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMsgId,
                   const QString &AEmoji);
    void SendRead(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AUpToMsgId);
    void SendTyping(const QStringList &ATargetGuids, const QString &AGroupName);
    void SendGroupNew(const QStringList &ATargetGuids, const QString &AGroupName);
    void SendGroupAddMember(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMemberGuid,
                            const QString &AMemberName);
    void SendGroupRemoveMember(const QStringList &ATargetGuids, const QString &AGroupName, const QString &AMemberGuid);
    void SendGroupRename(const QStringList &ATargetGuids, const QString &AOldGroupName, const QString &ANewGroupName);
    void SendGroupDelete(const QStringList &ATargetGuids, const QString &AGroupName);
    void SendGroupRequest(const QStringList &ATargetGuids, const QString &AGroupName);
    void SendGroupHistoryRequest(const QStringList &ATargetGuids, const QString &AGroupName);
    void SendColocate(const QStringList &ATargetGuids, const QString &AId);
    void SendTimeSync(const QStringList &ATargetGuids, const QString &AZoneKey);
    void SendStationList(const QStringList &ATargetGuids, const QStringList &AAddresses);
    QString HeaderTail(bool AHasOrig, const QString &AOrigGuid, const QString &AOrigName, const QString &ACrc) const;

    // Send queue (UChatSend.cpp); any thread.
    void SendRawTo(const QStringList &ATargetGuids, const QString &AHeaderLine);
    void SendToTargets(const QStringList &ATargetGuids, const QString &AHeaderLine, const QByteArray *AData = nullptr);
    bool QueueSend(const QString &AToGuid, const QString &AIP, int APort, const QString &AHeaderLine,
                   const QByteArray *AData = nullptr);
    // Connects to the station's data port or backup entrance, in the order that last worked.
    // Null with the reason in AWhy when neither answers.
    std::unique_ptr<TPeerConnection> ConnectToPeer(const TPeerInfo &APeer, int ATimeoutMs, QString &AWhy,
                                                   const QString &ABindIP = QString());
    // Receipt for a received message (any thread; sent once the message is stored).
    void SendDelivered(const QString &AToGuid, const QString &AGroupName, const QString &AMsgId, bool ACrcOk,
                       qint64 ADeltaMs);
    bool ConnectBackReceived(const QString &AGuid, const QString &AToken) const;

    // Progress of the newest file reception (UChatFiles.cpp); any thread. The window shows it
    // and sets CancelIncoming to stop that reception before its next piece.
    QString IncomingFileName() const;
    QString IncomingFromName() const;
    qint64 IncomingTotal() const { return FFiles->Total(); }
    qint64 IncomingReceived() const { return FFiles->Received(); }
    bool IncomingActive() const { return FFiles->Active(); }
    bool CancelIncoming() const { return FFiles->Cancel(); }
    void SetCancelIncoming(bool ACancel) { FFiles->SetCancel(ACancel); }

    // Events, assigned by the owner; all run on the main thread (see the header comment).
    TStatusEvent OnStatus;
    TPeerListChangedEvent OnPeerListChanged;
    TIdentityChangedEvent OnIdentityChanged;
    TDuplicateIdentityEvent OnDuplicateIdentity;
    TStageEvent OnStageChanged;
    TNetBindEvent OnBindState;          // main thread only, called directly
    TScanProgressEvent OnScanProgress;  // main thread only, called directly
    TChatLogEvent OnChatMessage;
    TEditEvent OnEdit;
    TDeleteEvent OnDelete;
    TReactEvent OnReact;
    TReadEvent OnRead;
    TDeliveredEvent OnDelivered;
    TTypingEvent OnTyping;
    TGroupNewEvent OnGroupNew;
    TGroupAddMemberEvent OnGroupAddMember;
    TGroupRemoveMemberEvent OnGroupRemoveMember;
    TGroupRenameEvent OnGroupRename;
    TGroupDeleteEvent OnGroupDelete;
    TGroupRequestEvent OnGroupRequest;
    TGroupHistoryRequestEvent OnGroupHistoryRequest;
    TColocateEvent OnColocate;
    TTimeSyncEvent OnTimeSync;
    TStationListEvent OnStationList;
    // The store around received messages (main thread). The messages waiting when the main
    // thread comes to them are raised through OnChatMessage between OnStoreBegin and
    // OnStoreCommit, and their receipts leave only once OnStoreCommit returned true: they are
    // durably stored. False or an exception withholds them (their senders send them again).
    // Unset, a receipt follows its message's event.
    std::function<void()> OnStoreBegin;
    std::function<bool()> OnStoreCommit;
    // What a centre received, stored the same way: AWork runs in the next group on the main
    // thread, unless AContext has gone by then. Any thread; nothing once the station has
    // stopped taking messages.
    void QueueStored(QObject *AContext, std::function<void()> AWork);
    // Main thread: AWork (an acknowledgement) once the group being stored is committed; at once
    // outside a group, never when the commit fails.
    void AfterStored(std::function<void()> AWork);
    // A command word of a subsystem centre (net/UCentre), added as a row of the server's table
    // before Start: AHandler runs on the connection's thread for every authenticated command
    // with that word and at least AMinFields fields (fewer are dropped). An exception is logged;
    // it closes the connection of a row that streams (AStreams: data follows the header), while
    // after any other row the connection goes on to its next command, as with the engine's own
    // rows. False when the word is the engine's own or already added. A word in no row is
    // dropped, and the connection goes on.
    using TCommandHandler = std::function<void(const TCommandCall &ACall)>;
    bool AddCommand(const QString &AWord, int AMinFields, TCommandHandler AHandler, bool AStreams = false);

private:
    friend class TChatEngineTest;

    // UChatCore.cpp
    TBindingEnv BindingEnv(int ABasePort, const TChatTimings &ATimings);  // what the binding gets of the engine
    void OpenListeners();
    bool BindDiscoveryPort(const QString &AAddress, QString &AWhy);
    void UpdateBindState(TNetBindState AState, const QString &ADetail);
    void BindRetryTick();
    void ReadDiscoverySocket();
    void AcceptConnection(TPeerConnection &AConnection);  // connection thread
    bool OnMainThread() const;
    // Runs AEvent on the main thread: now when already there, else queued (dropped with the engine).
    void RaiseEvent(std::function<void()> AEvent);
    void DoStatus(const QString &AText);
    // Something the lists show changed (a station came, went or announced anything new): told
    // at once. Only freshness changed (heard again, a ping answered): told at most once per
    // PeerRefreshMs, since with many stations that is dozens of times a second. While the main
    // thread reads a batch of waiting datagrams, the changes they make are told once, after the
    // batch: a station that comes back to a full socket buffer then refreshes its lists (and
    // stores their new stations) once, not once per datagram.
    void DoPeerListChanged();
    void DoPeerListRefreshed();
    void PeerRefreshTick();
    void DoIdentityChanged(const QString &AGuid, const QString &AName, const QByteArray &AOldKey,
                           const QByteArray &ANewKey);
    void DoStageChanged(TWorkStage AStage);
    void ReportDuplicateIdentity(const QString &AtAddress);
    TDateTime NowDateTime() const;

    // UChatDiscovery.cpp
    void PingTick();
    void HandlePong(const QString &AGuid, const QString &AFromIP, const QString &AEchoedCounter,
                    const QString *AEchoedStamp, const QString *APeerStamp);
    void CleanupTick();
    void ReportRefusedAnnounce(const QString &AGuid, const QString &AName, const QString &AIP, const QString &AWhy);
    void SendDatagramTo(const QString &AText, const QString &AIP);
    void SendRawDatagram(QUdpSocket *ASocket, const QByteArray &AData, const QString &AIP);
    // True when the announcement was taken into the peer table under its pinned key.
    bool HandleAnnouncement(const QStringList &AFields, const QString &AText, const QByteArray &AData,
                            const QString &AFromIP, int ANetIndex, bool AViaFallback);
    void StoreOwnHelloWires(const QString &AAnnouncement);
    // An answer to this station's own HELLO (fields 1 to 4 of HELLOOK): taken like a ping answer
    // when it echoes the counter that request carried.
    void TakeHelloAnswer(const QString &AGuid, const QString &AFromIP, quint64 ASentCounter,
                         const QStringList &AAnswer);

    // UChatNetKeys.cpp
    void ReportRefusedNetworks();  // the delayed refusal report, first in every cleanup tick

    // UChatRelay.cpp: what the local relay gets of the engine.
    TRelayEnv RelayEnv();

    // UChatServer.cpp (connection threads). The server's own commands, one row a word.
    struct TCommandRow
    {
        QString Word;
        int MinFields;
        void (*Handler)(TChatEngine &AEngine, const TCommandCall &ACall);
        void (*Short)(TChatEngine &AEngine, const TCommandCall &ACall) = nullptr;  // fewer fields; null: dropped
        bool Streams = false;  // data follows the header: a failure ends the connection
    };
    static const QList<TCommandRow> &CommandTable();
    static const TCommandRow *FindCommand(const QString &AWord);  // null for a word not in the table
    struct TAddedCommand
    {
        int MinFields = 4;
        TCommandHandler Handler;
        bool Streams = false;
    };
    mutable QMutex FCommandLock;
    QHash<QString, TAddedCommand> FAddedCommands;  // FCommandLock
    void ServeConnection(TPeerConnection &AConnection);
    void ReceiveMessage(TPeerConnection &AConnection, const QStringList &AParts, const QString &AFromName);
    void ServeSpeedTest(TPeerConnection &AConnection);
    // A received chat message for the main thread: OnChatMessage, then (when AReceipt) its receipt.
    TReceivedItem ChatItem(const TIncomingChatMsg &AMsg, bool AReceipt, bool ACrcOk) const;
    // What the received queue gets of the engine: its thread, log, store events and receipts.
    TReceivedQueueEnv ReceivedQueueEnv();
    // UChatFiles.cpp: the file reception, on this engine's log, stages, events and receipts.
    std::unique_ptr<TFileReception> MakeFileReception();
    // Raises one of the queued events (AEvent, a member such as &TChatEngine::OnEdit) on the
    // main thread with copies of AArgs; nothing when the event has no handler then or later.
    template <typename TEvent, typename... TArgs>
    void RaiseCopied(TEvent TChatEngine::*AEvent, TArgs... AArgs)
    {
        if (!(this->*AEvent))
            return;
        RaiseEvent([this, AEvent, AArgs...] {
            if (this->*AEvent)
                (this->*AEvent)(AArgs...);
        });
    }

    // UChatHello.cpp: what the discovery fallback gets of the engine.
    THelloEnv HelloEnv();

    // UChatAuth.cpp. The one wait for a station met a moment ago: when AGuid is not in the peer
    // table, a connection thread waits up to KeyWaitMs for its key to be pinned and the station
    // to be listed (the main thread does not wait). AGuid's pinned key; false when none came.
    bool AwaitSender(const QString &AGuid, QByteArray &AKey) const;

    // UChatWriters.cpp
    void SealAndQueue(const QStringList &ATargetGuids, const QByteArray &APayload, const QString &AFailPrefix,
                      bool ASendingStage, const std::function<QString(const QByteArray &)> &ALine,
                      bool ASealedAsData = false);

    // UChatSend.cpp
    void NoteRoute(const QString &AGuid, int APort);
    // What the send queue's workers get of the engine: its clock, its log and ConnectToPeer.
    TSendWorkerEnv SendWorkerEnv();

    // UChatSweep.cpp: what the address sweep gets of the engine.
    TSweepEnv SweepEnv();

    TOwnIdentity FIdentity;  // this station as it announces itself, with its own lock
    QString FDownloadDir;  // under FLock

    // Listening sockets and binding.
    TListenerBinding FBinding;          // the adapter, the data port's listener, the bind state
    QUdpSocket *FUdpServer = nullptr;   // discovery port
    QUdpSocket *FUdpClient = nullptr;   // sends datagrams

    // Timers (main thread).
    QTimer *FBroadcastTimer = nullptr;
    QTimer *FCleanupTimer = nullptr;
    QTimer *FPeerRefreshTimer = nullptr;           // single shot: a coalesced freshness change
    std::atomic<quint64> FLastPeerListRaise{0};    // tick of the last OnPeerListChanged raised
    std::atomic<bool> FPeerRefreshPending{false};  // a freshness change waits for the timer
    bool FReadingDatagrams = false;                 // main thread: a batch of datagrams is being read
    bool FPeerListChangeHeld = false;               // main thread: a change waits for the batch's end
    QTimer *FPingTimer = nullptr;
    QTimer *FBindRetryTimer = nullptr;

    TPeerTable FPeerTable;  // its own lock, taken under FLock, never around it
    // What is kept beside the peer table (FLock).
    mutable QMutex FLock;
    QHash<QString, bool> FRefusedAnnounce;
    QHash<QString, bool> FNetOkIPs;
    QHash<QString, TDateTime> FNetFailAt;
    QHash<QString, QString> FNetFailWhy;
    QList<QByteArray> FNetKeys;
    QStringList FNetIds;
    int FNetBlockedSlots = 0;           // passphrase slots that could not be read
    bool FNetBlockedLogged = false;
    QHash<QString, QString> FVersionLogged;
    QHash<QString, int> FOddPortLogged;
    TDateTime FLastOwnEcho = 0;
    // Pings sent and not yet answered: peer GUID -> counter -> when sent (monotonic ms).
    QHash<QString, QHash<quint64, quint64>> FPingsSent;

    // Discovery aids.
    QStringList FRemoteStations;        // FLock
    std::unique_ptr<TAddressSweep> FSweep;    // its list, progress and timer
    std::unique_ptr<TLocalRelay> FRelay;      // its own state, lock and timer
    std::unique_ptr<THelloFallback> FHello;   // the discovery fallback and the backup entrance

    std::atomic<TWorkStage> FCurrentStage{wsIdle};  // written by any thread (SetStage)
    // Sending: the workers per destination, under the queue's own lock.
    std::unique_ptr<TSendQueue> FSendQueue;
    QHash<QString, QString> FConnBack;           // sender GUID -> last connect-back token; FLock
    // FILE and FILE2 (UChatFiles.h), with its own state and lock; the server hands it the headers.
    std::unique_ptr<TFileReception> FFiles = MakeFileReception();
    // What connection threads received, stored in groups on the main thread and then receipted;
    // its own lock and receipt thread.
    TReceivedQueue FReceivedQueue{ReceivedQueueEnv()};

    TChatTimings FTimings;
    TTickSource FTick;
};
