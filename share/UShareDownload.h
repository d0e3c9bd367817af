#pragma once
// Fetching one shared file from the stations that hold it. TShareDownload owns the piece
// bookkeeping and the ".part" file in NetworkFiles and keeps up to four TShareSource threads;
// each source talks FSGET2, GET and BYE to one station, checks every piece against its hash and
// hands it over. When every piece is in, the download checks the whole file, moves it to its
// final name and reports to the file share.
//
// Lock order: the file share's lock may be held while a download's lock is taken, never the
// other way round; a download and its sources call into the file share with their locks
// released. The checkers' and the writer's queue locks and the lock of the pieces kept for the
// digest are never held while another lock is taken.
//
// Work on the way in: a source thread only reads frames; a few checker threads per download
// open and check the pieces; one writer thread writes them, neighbours in one call, with no
// lock held across the write; the download thread feeds the whole-file SHA-256 in file order
// with the verified pieces the checkers keep just ahead of it, else with pieces read back, so
// the final check has little left to read. While the digest is the slower stage, sources claim
// only pieces it can keep, so it does not fall behind into reading back. Memory stays a few
// pieces a source: the queues and the kept pieces are bounded.

#include "net/UChatTypes.h"
#include "share/UFileShare.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TChatEngine;
class TPeerConnection;
class TShareSource;

// The card's file name as one safe name in a folder: its last component (after "/", "\" or
// ":"), control characters and < > " | replaced by "_", and "received.bin" for "", "." or "..".
QString SafeShareFileName(const QString &ACardName);

// AName for ANumber 1, else "stem (ANumber).ext" (the extension from the last dot that is not
// the first character).
QString NumberedFileName(const QString &AName, int ANumber);

// Moves APartPath into ADir under AName, else "stem (2).ext", "stem (3).ext", ...: never over
// a file that is there. The final path, or empty with the reason.
QString MoveToFreeName(const QString &APartPath, const QString &ADir, const QString &AName, QString &AWhy);

class TShareDownload
{
public:
    // Starts the thread at once; the entry is already ssDownloading.
    TShareDownload(TFileShare &AShare, TChatEngine &AEngine, const QString &AFileId);
    // Ends the thread (its sources stop) and waits for it.
    ~TShareDownload();
    TShareDownload(const TShareDownload &) = delete;
    TShareDownload &operator=(const TShareDownload &) = delete;

    QString FileId() const { return FFileId; }
    bool Finished() const { return FFinished.load(); }

    // Any thread (under the file share's lock too): Cancelled is set and the sources stop.
    void Abort();

    // Called by the sources.
    // The hashes must be the ones already known, else match the card's root; the key must be a
    // 32-byte key. The key is only a candidate: StorePiece adopts it once a piece opened with it.
    bool AcceptKeyAndHashes(const QByteArray &AKey, const QByteArray &AHashes);
    void AddAvailability(const QList<bool> &AHas, int ADelta);
    // Up to AMax pieces AHas offers that are neither stored nor claimed, rarest first, scanning
    // from a random start. While the whole-file digest has its next piece at hand, only pieces
    // it could keep are claimed; *AHeldBack tells that this left none to claim.
    QList<int> ClaimPieces(const QList<bool> &AHas, int AMax, bool *AHeldBack = nullptr);
    // Sleeps up to AMs, until the whole-file digest moves on (or as Nap).
    void WaitForDigest(int AMs, const std::atomic<bool> *AStop);
    void ReleasePiece(int AIndex);
    bool PieceOk(int AIndex, const QByteArray &APlain) const;  // against the piece hashes
    bool PieceOk(int AIndex, const char *APlain, qsizetype ALength) const;
    // Writes a verified piece (once); AKey, which opened it, becomes the file key when none is
    // proven yet, and is then recorded in the catalogue.
    bool StorePiece(int AIndex, const QByteArray &APlain, const QByteArray &AKey);
    bool StorePiece(int AIndex, const char *APlain, qsizetype ALength, const QByteArray &AKey);
    struct TSealedPiece
    {
        int Index = -1;
        QByteArray Sealed;
    };
    // Hands the received sealed pieces of one GET line to the checkers (one wake-up for the
    // group), which open each with AKey, check it against its hash and store it, or give it
    // back and set *ABad. Waits while the checkers are a few pieces behind (so memory stays
    // bounded), or until *AStop is set: false then, the pieces given back.
    bool QueueCheck(std::vector<TSealedPiece> &&APieces, const QByteArray &AKey,
                    const std::shared_ptr<std::atomic<bool>> &ABad, const std::atomic<bool> *AStop);
    // A buffer for a received piece: one whose piece has been written and hashed, so the
    // sources receive into memory that is mapped and likely in a cache, or a new one.
    QByteArray TakeBuffer();
    bool AllDone() const;
    bool AnyClaimed() const;
    int PiecesLeft() const;  // pieces not yet stored
    int PieceCount() const { return FPieceCount.load(); }
    int SourceCount() const;  // sources running (or just ended and not yet joined)
    int PieceSize() const { return FPieceSize.load(); }
    // Sleeps up to AMs; wakes early when the download is cancelled, ends or has every piece, or
    // AStop is set.
    void Nap(int AMs, const std::atomic<bool> *AStop = nullptr);
    void Wake();

    // Called by the catalogue and by serving sessions.
    QStringList SourceGuids() const;  // stations of the sources still running
    QList<bool> HaveBitmap() const;
    // Copies of the proven key and the hashes; true when both are known and a piece is stored.
    bool KeyAndHashes(QByteArray &AKey, QByteArray &AHashes) const;
    bool ReadPiece(int AIndex, QByteArray &APlain) const;  // only verified pieces

    std::atomic<bool> Cancelled{false};
    int ServeRefs = 0;  // serving sessions reading from this download; under the file share's lock

private:
    struct TCheckJob
    {
        std::vector<TSealedPiece> Pieces;
        QByteArray Key;
        std::shared_ptr<std::atomic<bool>> Bad;
    };

    // A checked piece on its way to the .part file: its plain bytes lie at Plain in Buffer.
    struct TWriteJob
    {
        int Index = -1;
        QByteArray Buffer;
        qsizetype Plain = 0;
        qsizetype Length = 0;
        QByteArray Key;
    };

    void Execute();
    void Run();
    void StartCheckers();  // the checkers and the writer
    void CheckerLoop();
    void StopCheckers();  // the queues worked off, the checkers and the writer ended
    // The checked pieces of one group, with one wake-up of the writer. False when the writer
    // has ended: the pieces are then given back by the caller.
    bool QueueWrites(std::vector<TWriteJob> &AJobs);
    void WriterLoop();
    // The pieces of AJobs: stored, or given back when not AWritten; ACounted: the write was
    // counted in FWriting.
    void FinishWrites(std::vector<TWriteJob> &AJobs, bool AWritten, int AError, bool ACounted);
    // The download thread: feeds the whole-file digest with the pieces that follow the ones
    // already hashed, kept or stored (up to AMaxPieces); the number hashed, -1 on a read error.
    int HashAhead(int AMaxPieces);
    // A checker's verified piece (its plain bytes at SealedBodyAt) is kept for the digest when
    // it lies just ahead of it; the download thread is woken when it is the one it needs next.
    void KeepForDigest(int AIndex, const QByteArray &ABuffer);
    bool NextPieceKept();
    bool NapOver(const std::atomic<bool> *AStop) const;  // what ends Nap, WaitForDigest and the download loop early
    int RefreshSources();
    void AbortSources();
    void StopSources();  // aborts the sources, waits for them and frees them
    void ClosePart();
    int Percent() const;
    bool Stopping() const;

    TFileShare &FShare;
    TChatEngine &FEngine;
    const QString FFileId;
    const TShareTimings FTimings;
    TShareEntry FEntry;  // the download thread's own copy

    mutable std::mutex FLock;  // guards the fields below up to FSources
    QList<bool> FHave;
    QList<bool> FClaimed;
    QList<int> FRarity;
    int FResumedTo = 0;  // the first piece the .part file did not hold at the start
    int FMinRarity = 0;  // the smallest entry of FRarity: a claim scan stops once it has AMax that low
    int FHaveCount = 0;
    QByteArray FKey;     // proven: a piece opened with it matched its hash
    QByteArray FHashes;  // set once, before any piece is checked against it
    int FPart = -1;      // the open .part file
    qint64 FSize = 0;
    int FWriteError = 0;  // errno of a failed piece write
    int FWriting = 0;     // piece writes under way without the lock; the file stays open for them
    std::condition_variable FWritesDone;
    std::vector<std::unique_ptr<TShareSource>> FSources;

    std::atomic<int> FPieceCount{0};
    std::atomic<int> FPieceSize{SharePieceSize};
    QHash<QString, std::chrono::steady_clock::time_point> FTried;  // download thread only
    QString FPiecesRoot;

    // Received pieces waiting to be opened, checked and stored by the checker threads.
    std::mutex FCheckLock;
    std::condition_variable FCheckReady;  // a job, or the end
    std::condition_variable FCheckRoom;   // room in the queue
    std::deque<TCheckJob> FChecks;
    size_t FChecksPieces = 0;  // the pieces of the jobs in FChecks
    bool FCheckersEnd = false;
    std::vector<std::thread> FCheckers;

    // Checked pieces waiting for the writer thread, the only one that writes while the
    // download runs: writes to one file take its lock in the kernel anyway, and one writer
    // puts neighbouring pieces into one call instead of queueing the checkers on that lock.
    std::mutex FWriteLock;
    std::condition_variable FWriteReady;  // a piece, or the end
    std::condition_variable FWriteRoom;   // room in the queue
    std::deque<TWriteJob> FWrites;
    bool FWriterEnd = false;
    std::thread FWriter;
    // Verified pieces just ahead of the digest, their plain bytes at SealedBodyAt (the checkers
    // add, whoever feeds the digest takes).
    std::mutex FFreshLock;
    std::map<int, QByteArray> FFresh;
    // Piece buffers no longer used, for TakeBuffer (bounded).
    void GiveBuffer(QByteArray &ABuffer);
    std::mutex FSpareLock;
    std::vector<QByteArray> FSpare;

    // The whole-file SHA-256, fed in piece order by the download thread only (the others read
    // FHashNext).
    struct TDigest;
    std::unique_ptr<TDigest> FDigest;
    std::atomic<int> FHashNext{0};        // the first piece not yet in the digest
    std::atomic<bool> FHashReady{false};  // the piece at FHashNext has been kept or stored
    QByteArray FHashBuffer;

    std::mutex FWakeLock;
    std::condition_variable FWakeUp;
    std::atomic<bool> FAllIn{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;  // last: started once everything above exists
};

class TShareSource
{
public:
    // Starts the thread at once.
    TShareSource(TShareDownload &ADownload, TFileShare &AShare, TChatEngine &AEngine, const TPeerInfo &APeer,
                 const TShareTimings &ATimings);
    ~TShareSource();  // terminates and waits
    TShareSource(const TShareSource &) = delete;
    TShareSource &operator=(const TShareSource &) = delete;

    // Any thread: the source ends at its next step; a blocked read or write fails at once.
    void Terminate();
    void Abort();  // closes the connection only
    void Wait();
    bool Finished() const { return FFinished.load(); }

    const QString PeerGuid;

private:
    void Execute();

    TShareDownload &FDownload;
    TFileShare &FShare;
    TChatEngine &FEngine;
    const TPeerInfo FPeer;
    const TShareTimings FTimings;
    std::mutex FClientLock;  // FClient against Abort from other threads
    std::unique_ptr<TPeerConnection> FClient;
    QList<bool> FHas;  // the source's own thread only
    // Set by a checker when a piece from this station did not open or match its hash.
    const std::shared_ptr<std::atomic<bool>> FBad = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;  // last
};
