#pragma once
// The file share of one station: a catalogue of every shared file this station knows (offered
// here, fetched, being fetched, or only seen as a signed card), its state files, the audience
// rules, the inventory exchange with stations that come online, publishing and withdrawing,
// the received file-share commands, and serving pieces to other stations.
//
// Threads: the main thread (publishing, the group refresh, presence), the engine's connection
// threads (received commands and serving, any number at once), and the threads of downloads
// and their sources (UShareDownload). FLock guards the containers and is taken before a
// download's own lock, never after it; entries are copied out under it and written back whole.
// Cards, withdrawals, inventories, state files and log lines are sent or written outside it.

#include "net/UCentre.h"
#include "net/UChatTypes.h"
#include "net/UPendingActions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QTimer;
class TChatEngine;
class TPeerConnection;
class TShareDownload;
class TShareSource;

// ---- Module settings, set by the settings apply of the main window

qint64 ShareMaxBytes();  // largest file that may be published; 64 MiB until set
void SetShareMaxBytes(qint64 ABytes);
int PassOnHours();  // hours a finished download is passed on; 4 until set
void SetPassOnHours(int AHours);
bool SharingOff();  // the link is a BGAN satellite link: nothing is fetched or passed on
void SetSharingOff(bool AOff);
// A network id's display name; none until the owner sets one.
using TNetworkNameResolver = std::function<QString(const QString &ANetworkId)>;
TNetworkNameResolver NetworkNameResolver();
void SetNetworkNameResolver(TNetworkNameResolver AResolver);

// ---- Catalogue record

enum TShareStatus : int { ssAvailable, ssDownloading, ssComplete, ssPublished, ssWithdrawn, ssFailed };

constexpr int SharePieceSize = 65536;           // the only piece size this program writes or accepts
constexpr qint64 ShareMaxCardSize = 1073741824;  // 1 GiB: the largest file a card may describe

struct TShareEntry
{
    // The card.
    QString FileId;  // 32 lower-case hex digits
    QString FileName;
    QString Description;
    qint64 Size = 0;
    qint32 PieceSize = 0;
    qint32 PieceCount = 0;
    QString FileHash;    // SHA-256 of the file, 64 lower-case hex digits
    QString PiecesRoot;  // SHA-256 of the concatenated piece hashes
    QString PublisherGuid;
    QString PublisherName;
    QString PublishedUtc;  // "yyyy-mm-dd hh:nn:ss", UTC
    bool Everyone = false;
    QStringList Groups;
    QStringList Clients;
    QStringList Networks;
    QString Signature;  // base64
    // This station's own state.
    TShareStatus Status = ssAvailable;
    QString LocalPath;
    QString FileKey;      // base64 of the 32-byte AES-256 key of the pieces
    QString PieceHashes;  // base64 of PieceCount x 32 bytes
    QString WithdrawnUtc;
    QString WithdrawSig;  // base64; empty when the file was only found gone at its publisher
    qint32 Progress = 0;  // memory only
    qint32 Sources = 0;   // memory only
    QString CompletedUtc;
    bool Hidden = false;
    QString Note;  // memory only

    bool IsPublisher(const QString &AGuid) const;
    TDateTime PassOnUntil() const;  // UTC; 0 without a completion time
    bool CanServe() const;
    bool ShownInList(const QString &AViewerGuid) const;
    QString AudienceText() const;
};

// ---- Time texts (UTC, "yyyy-mm-dd hh:nn:ss"); the clock is the station's stamp clock, which
// tests replace (SetUtcNowSource).

QString UtcNowText();
TDateTime UtcNow();
QString UtcText(TDateTime AUtc);
TDateTime ParseUtcText(const QString &AText);  // 0 when it does not parse
qint64 StampMsOfUtcText(const QString &AText);  // on the stamp clock (UtcNowMs); 0 when it does not parse

// ---- Card text and signatures

QString CardBody(const TShareEntry &AEntry);
QString SignedCardText(const TShareEntry &AEntry);
// Fills the card fields of a fresh entry; true for a valid card (see the rules in the source).
bool ParseCard(const QString &AText, TShareEntry &AEntry);
// SHA-256 of the concatenated piece hashes in 64 lower-case hex digits: a card's PiecesRoot.
QString PiecesRootOf(const QByteArray &APieceHashes);
// The first 32 lower-case hex digits of SHA-256(publisher "|" file hash "|" published time).
QString ShareFileId(const QString &APublisherGuid, const QString &AFileHash, const QString &APublishedUtc);
QString WithdrawalText(const QString &AFileId, const QString &AWithdrawnUtc);
// The card's signature against the publisher's pinned key: false without a pinned key
// (ANoKey set) or when it does not verify.
bool VerifyCard(const TShareEntry &AEntry, bool &ANoKey);
bool VerifyWithdrawal(const QString &APublisherGuid, const QString &AFileId, const QString &AWithdrawnUtc,
                      const QString &ASignature);

// Hashes an open file in pieces of SharePieceSize: the piece hashes (PieceCount x 32 bytes),
// FileHash and PiecesRoot. False with the reason when the file cannot be read whole.
struct TPieceHashes
{
    QByteArray Pieces;
    QString FileHash;
    QString PiecesRoot;
    qint64 Size = 0;
};
// A file that another thread is still writing from its start: the hashing below reads only
// the bytes that are in, and reads on to the end of the file once the writer ended well.
class TGrowingFile
{
public:
    void Grow(qint64 ABytes);  // the writer: ABytes more are in
    void End(bool AOk);        // the writer: no more will come
    // Waits until more than AOffset bytes are in or the writer ended; the bytes in.
    qint64 WaitBeyond(qint64 AOffset, bool &AEnded, bool &AOk);

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    qint64 FIn = 0;
    bool FEnded = false;
    bool FOk = true;
};
bool HashFilePieces(const QString &APath, TPieceHashes &AOut, QString &AWhy, TGrowingFile *AGrowing = nullptr);

// ---- Have bitmap: piece i is bit (i mod 8) of byte (i div 8), least significant bit first.

QString EncodeHaveBitmap(const QList<bool> &AHave);
QList<bool> DecodeHaveBitmap(const QString &ABase64, int ACount);
// The indices of a GET line's list: items split at ",", empty ones dropped, -1 for an item
// that is not a decimal number.
QList<int> ParseGetIndices(const QString &AList);

// ---- The file share

// Timings of downloads and their sources; tests shorten them.
struct TShareTimings
{
    int LoopMs = 250;        // a download's control loop
    int GiveUpMs = 45000;    // no source station for this long ends the download
    int RetryMs = 15000;     // a station whose source ended is not asked again sooner
    int ConnectMs = 4000;    // connecting to a station, on each port tried
    int ReadMs = 60000;      // a source waiting for the station's answer or a piece
    int IdleMs = 300;        // a source waiting for a piece another source gives back
};

using TShareDoneEvent = std::function<void(const QString &AFileName, const QString &APath, const QString &AFromName)>;

class TFileShare : public QObject, public TCentre
{
    Q_OBJECT
public:
    // Makes the three folders below ADataDir (a folder that cannot be made raises
    // std::runtime_error with the file system's reason) and loads the state files.
    TFileShare(TChatEngine &AEngine, const QString &ADataDir);
    ~TFileShare() override;
    // Closing starts: commands are taken without acting and serving sessions end at their next
    // step; inventories still waiting to be sent are dropped, one being sent is finished. The
    // owner calls it before stopping the engine, whose connection threads may still be in here,
    // and frees the share once they are gone.
    void BeginClose();
    void Shutdown() override { BeginClose(); }

    QString PublishedDir() const { return FPublishedDir; }
    QString NetworkDir() const { return FNetworkDir; }
    QString StateDir() const { return FStateDir; }
    TShareDoneEvent OnDownloadDone;

    QList<TShareEntry> Snapshot() const;
    bool TryGetEntry(const QString &AFileId, TShareEntry &AEntry) const;

    // Start-up: logs what the load cleared and swept, checks the local copies and starts again
    // the downloads that were running at the last close.
    void ResumeInterrupted();
    void CheckLocalCopies();

    // Audience and inventory.
    bool InAudience(const TShareEntry &AEntry, const QString &AGuid) const;
    void BeginGroupUpdate();
    void SetGroupMembers(const QString &AGroup, const QStringList &AGuids, bool AIAmOwner);
    // Main thread. The inventory is signed and handed to the engine on the share's own sender
    // thread, in the order the stations came (WaitForInventories waits for those handed over).
    void PeerAppeared(const QString &AGuid) override;
    void WaitForInventories();
    void MarkGoneAtPublisher(const QString &AFileId);

    // Publishing (main thread; blocks while the file is copied and hashed).
    QString Publish(const QString &ASourcePath, const QString &ADescription, bool AEveryone, const QStringList &AGroups,
                    const QStringList &AClients, QString &AError, const QStringList &ANetworks = QStringList());
    void Withdraw(const QString &AFileId);
    void HideFromList(const QString &AFileId);

    // Its command words "FSCARD", "FSWITHDRAW", "FSINV", "FSGET2" and "FSGET" are rows of the
    // engine's dispatch table (Words()), run on the connection's thread; while closing they are
    // taken without acting.
    // A withdrawal of a file whose card this station has not stored yet waits for the card
    // (each line comes on a connection of its own, so it can overtake the card) and is checked
    // and applied once the card is stored. The expiry timer (main thread, running only while
    // one waits) drops what waited in vain and logs it once per station; tests call it.
    void ExpireEarlyWithdrawals();
    int EarlyWithdrawalCount() const { return FEarlyWithdrawals.Count(); }
    void SetTickSource(TTickSource ATick) { FEarlyWithdrawals.SetTickSource(std::move(ATick)); }  // tests

    // Downloads (main thread): started from the Network files tab and the start-up resume.
    void StartDownload(const QString &AFileId);
    void CancelDownload(const QString &AFileId);
    void CancelAllDownloads();  // file sharing was switched off by the link setting
    // Cards received since the operator last looked, and the newest one's file name.
    int UnseenFiles(QString &ANewestName) const;
    void ClearUnseen();
    void SwarmStatus(int &ADownloads, int &ASources, int &AUploads, qint64 &ADownBytes, qint64 &AUpBytes) const;
    bool SwarmActive() const;

    // Reports of a download and its sources, on their threads (holding no lock of the download).
    void UpdateProgress(const QString &AFileId, int AProgress, int ASources);
    void StoreKeyAndHashes(const QString &AFileId, const QString &AFileKey, const QString &APieceHashes);
    void DownloadComplete(const QString &AFileId, const QString &ALocalPath, const QString &AFileKey,
                          const QString &APieceHashes);
    void DownloadFailed(const QString &AFileId, const QString &AReason);

    // Transfer counters, changed by atomic addition only.
    int Serving() const { return FServing.load(); }
    qint64 DownBytes() const { return FDownBytes.load(); }
    qint64 UpBytes() const { return FUpBytes.load(); }

    // Timings tests shorten (set before the first download starts).
    int ServeIdleMs = 120000;  // a swarm session without a GET line for this long ends
    TShareTimings DownloadTimings;

private:
    // A download and its sources read the folders, the closing flag and the counters, and ask
    // for source candidates; they never hold their own lock while calling in here.
    friend class TShareDownload;
    friend class TShareSource;

    void Log(const QString &ALine);
    // Called without FLock held: writes the catalogue's current version of the entry (AEntry
    // only when the catalogue has none), one writer at a time (FSaveLock, then FLock briefly).
    void SaveShareState(const TShareEntry &AEntry);
    void LoadShareState();
    void SweepPublishedDir();
    void WriteGoneList();
    bool IsInPublishedDir(const QString &APath) const;
    QString PartPath(const QString &AFileId) const;

    void SendCard(const TShareEntry &AEntry, const QStringList &AGuids);
    void SendWithdrawal(const TShareEntry &AEntry, const QStringList &AGuids);
    void SendInventory(const QString &AGuid);
    void Reannounce(const TShareEntry &AEntry, const QString &AGuid);
    QStringList AudienceOnline(const TShareEntry &AEntry) const;

    void AddShareWords();
    // ASignedMs: when the sender signed the command (TCommandCall::SignedMs).
    void HandleCard(const QString &AFromGuid, const QString &AFromName, const QString &ACardField, qint64 ASignedMs);
    void HandleWithdraw(const QString &AFromGuid, const QString &AFileId, const QString &ATime,
                        const QString &ASignature);
    void HandleInventory(const QString &AFromGuid, const QString &AInventory, qint64 ASignedMs);
    // An inventory signed at AListSignedMs by the publisher of AEntry may have been made before
    // that file was published: its card came from the publisher signed later (a station's
    // commands to one station are signed in the order they were queued, and a list is queued
    // after the cards of the files it holds, but each goes on a connection of its own and may
    // overtake), or, with no card from the publisher, the file was published after the list.
    bool ListMayPredate(const TShareEntry &AEntry, qint64 AListSignedMs) const;
    // A withdrawal of AFileId, not stored here, kept until its card is; false (nothing kept)
    // when no card of that id can come: not a file id, or its record was cleared away here.
    bool KeepUntilCardArrives(const QString &AFromGuid, const QString &AFileId, TPendingActions::TApply AApply);
    void CardStored(const QString &AFileId);  // what waited for the card, applied in the order it came
    // In one hold from the check to the change: the entry withdrawn at AWhen with ASignature
    // (empty: gone at its publisher, never passed on as withdrawn) and its download stopped;
    // then its partial download is dropped and it is saved. False, with nothing done, when the
    // entry is missing or withdrawn with a signature already, or (unsigned) withdrawn at all.
    bool ApplyWithdrawal(const QString &AFileId, const QString &AWhen, const QString &ASignature,
                         TShareEntry &AEntry);

    void ServeSwarm(TPeerConnection &AContext, const QString &AFromGuid, const QString &AFileId);
    void ServeFile(TPeerConnection &AContext, const QString &AFromGuid, const QString &AFileId, int AStart);

    // Downloads (UFileShareDownloads.cpp).
    void ReapFinishedDownloads();
    void DownloadDone(const QString &AFileName, const QString &APath, const QString &AFromName);
    // The stations to fetch AEntry from: the publisher first, then the audience in peer-table order.
    QList<TPeerInfo> SourceCandidates(const TShareEntry &AEntry) const;
    // Under FLock: the file's download, or null.
    TShareDownload *DownloadOf(const QString &AFileId) const;

    TChatEngine &FEngine;
    QString FPublishedDir;
    QString FNetworkDir;
    QString FStateDir;
    mutable std::mutex FLock;                    // guards the containers below
    QHash<QString, TShareEntry> FEntries;        // FileId -> entry
    QHash<QString, QStringList> FGroupMembers;   // group name -> member GUIDs
    QHash<QString, QStringList> FPrevGroupMembers;
    std::map<QString, std::unique_ptr<TShareDownload>> FDownloads;  // FileId -> download, owned
    std::mutex FSaveLock;                        // one writer of state files at a time
    std::mutex FListOrderLock;                   // a publish's card and a list of the files queue in turn; before FLock
    std::atomic<bool> FClosing{false};
    std::atomic<int> FServing{0};
    std::atomic<qint64> FDownBytes{0};
    std::atomic<qint64> FUpBytes{0};
    QStringList FResumeIds;
    QHash<QString, QString> FGone;  // FileId -> withdrawal time of cleared-away records
    QHash<QString, qint64> FCardSignedMs;  // FileId -> when its publisher signed the card it sent here last (this run)
    int FPurgedAtStart = 0;
    int FSweptAtStart = 0;
    int FUnseenCount = 0;  // guarded
    QString FUnseenName;   // guarded
    // Withdrawals that overtook their card; the timer lives on the main thread and runs only
    // while one waits.
    TPendingActions FEarlyWithdrawals;
    QTimer *FEarlyTimer = nullptr;
    // One thread that sends PeerAppeared's inventories: a burst of stations coming online (a
    // whole unit starting) would otherwise hold up the main thread with a signature and a new
    // send worker for each. Last, so that it is done before anything it uses goes.
    QThreadPool FInventorySender;
};
