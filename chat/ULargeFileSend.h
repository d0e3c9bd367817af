#pragma once
// TLargeFileSendThread: sends one chat file above the progress threshold to every recipient of
// a chat in turn, over a connection of its own to each station (not the engine's send
// workers, so chat messages travel beside it). A file up to the stream threshold goes whole,
// sealed for the recipient, behind a FILE line; a larger one goes as a FILE2 stream: a signed
// description with the file's SHA-256 and a session key wrapped for the recipient, then the
// file in chunks, each compressed (unless its type is already compressed) and sealed on its
// own under that key. Reading, compressing and sealing of a stream's chunks overlap on worker
// threads while this thread writes the frames in order, so memory stays a few chunks.
//
// A recipient that is offline, has no usable key, cannot be reached or is cut off is reported
// through OnRecipientFailed and the send goes on with the next; the send succeeds when at least
// one recipient got the whole file. Cancelled stops it at once (before the next recipient,
// chunk or capped piece) and the send then fails.
//
// The owner creates it, sets ConvKeyForStorage, PeerGuidForStorage and OnRecipientFailed, starts
// it, reads the progress atomics from the main thread, and on finished() reads the results and
// deletes it; the thread never deletes itself. Deleting a running thread cancels and waits.

#include "net/UChatTypes.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class TChatEngine;
class TPayloadSpool;
class TPeerConnection;

// One pass over the file in chunk-size reads, reading, CRC and SHA-256 on threads of their
// own: the CRC-32 (eight upper-case hexadecimal digits) and the SHA-256 (64 lower-case
// hexadecimal digits) of its bytes. False with the reason when the file cannot be read or
// ACancelled (asked before every chunk) returns true ("Send cancelled by user").
bool HashFile(const QString &APath, QString &ACrc, QString &ASha, QString &AWhy,
              const std::function<bool()> &ACancelled = nullptr);

class TLargeFileSendThread : public QThread
{
public:
    TLargeFileSendThread(TChatEngine &AEngine, const QStringList &ATargets, const QString &AGroupName,
                         const QString &AMsgId, const QString &AFilePath, QObject *AParent = nullptr);
    ~TLargeFileSendThread() override;  // cancels a running send and waits for its end

    // Set by the creator before start().
    QString ConvKeyForStorage;
    QString PeerGuidForStorage;
    // Called on the sender thread for each recipient that did not get the whole file: its GUID,
    // its display name from the peer table (else "Station " + the GUID's first 8 characters) and
    // why. The own station in the targets is passed over without a call.
    std::function<void(const QString &AGuid, const QString &AName, const QString &AWhy)> OnRecipientFailed;

    // Read any time by the main thread. TotalBytes: FILE2 the file size, FILE the sealed size of
    // the current recipient; SentBytes: of those, sent to the current recipient; the index counts
    // from 1 (0 before the first recipient). Cancelled is the one value the main thread writes.
    std::atomic<qint64> TotalBytes{0};
    std::atomic<qint64> SentBytes{0};
    std::atomic<int> CurrentTargetIndex{0};
    std::atomic<bool> Cancelled{false};

    const QStringList Targets;
    const QString GroupName;
    const QString MsgId;
    const QString FilePath;
    const int TargetCount;

    // Valid once finished(). Success: not cut short by a cancel, and at least one recipient got the whole
    // file; ErrorMsg says why not. The times are milliseconds spent reading and hashing,
    // compressing, sealing and writing to the network (the stages of a stream overlap, so they
    // are each stage's own time, summed over its threads).
    bool Success = false;
    // The cancel cut the send short. A cancel that comes while the last recipient is closing
    // after the last byte cuts nothing: that recipient has the whole file and keeps it.
    bool CutShort = false;
    QString ErrorMsg;
    qint64 RawSize = 0;
    qint64 ReadMs = 0;
    qint64 CompressMs = 0;
    qint64 EncryptMs = 0;
    qint64 TransferMs = 0;
    bool SkippedCompression = false;
    QStringList Delivered;     // GUIDs that got the whole file, in order
    QStringList NotDelivered;  // "name (reason)" per recipient that did not

protected:
    void run() override;

private:
    void SendWhole();
    void SendStreamed(qint64 ASize);
    // Each recipient in turn: counted, passed over when it cannot be served, handed to ASend
    // (true: it got the whole file); a failure names it and the send goes on, a cancel ends it.
    void ServeRecipients(const std::function<bool(const QString &AGuid, const TPeerInfo &APeer)> &ASend);
    // The recipient's peer record; false (after reporting it, unless it is this station) when
    // it cannot be served.
    bool TakeRecipient(const QString &AGuid, TPeerInfo &APeer);
    void RecipientFailed(const QString &AGuid, const QString &AName, const QString &AWhy);
    // The connection to APeer; raises with "not reachable: ..." when neither port answers.
    std::unique_ptr<TPeerConnection> Connect(const TPeerInfo &APeer);
    // One recipient's chunks; with ASpool, those compressed for an earlier recipient are taken
    // from it, and those it lacks are kept there.
    void StreamTo(TPeerConnection &AConnection, const QByteArray &AKey, qint64 ASize, int AChunk,
                  TPayloadSpool *ASpool);
    // FILE's write-progress: SentBytes, and "Send cancelled by user" once Cancelled is set.
    void WorkProgress(qint64 AWritten);
    // After the last byte: half-closes the connection and waits until the receiver, having read
    // everything, closes its end; raises when it broke off instead.
    void AwaitReceiverClose(TPeerConnection &AConnection);
    void ThrowIfCancelled() const;
    void Stage(TWorkStage AStage);  // raised through the engine only when it changes

    TChatEngine &FEngine;
    TWorkStage FStage = wsIdle;
};
