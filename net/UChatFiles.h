#pragma once
// TFileReception: the chat files other stations send to this one, owned by the chat engine. A
// file arrives whole, sealed for this station as one payload behind a FILE header, or as a
// FILE2 stream of chunks sealed under a transfer key whose description the sender signed in the
// header. The command server hands each header on from the connection's thread, after the AUTH
// check; the reception reads the data that follows on that connection.
//
// It keeps the progress of the newest reception under a lock of its own and reaches its station
// only through TFileReceptionEnv. Keys come from the process's own stores, as everywhere in the
// engine: the identity, the pinned keys, the temporary key and the replay guard.

#include "net/UChatTypes.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class TPeerConnection;

// What file reception needs of the station it serves. Every member must be set; all are called
// on the connection's thread, Stage also on a FILE2 reception's writer thread.
struct TFileReceptionEnv
{
    std::function<QString()> MyGuid;      // whom a FILE2 description must be signed for
    std::function<QString()> ReceiveDir;  // the folder received files go to, asked once a file
    std::function<void(const QString &ALine)> Log;
    std::function<void(TWorkStage AStage)> Stage;
    // Opens a FILE payload that AFromGuid sealed for this station (signature, stamp, replay).
    std::function<QByteArray(const QString &AFromGuid, const QByteArray &ASealed, bool &AOk)> OpenSealed;
    // A file was saved whole and kept: its chat message and the receipt to its sender, handed
    // over as one, so the receipt leaves only once the message is stored (ACrcOk: it had a CRC).
    std::function<void(const TIncomingChatMsg &AMsg, bool ACrcOk)> Received;
};

class TFileReception
{
public:
    explicit TFileReception(TFileReceptionEnv AEnv);
    ~TFileReception();
    TFileReception(const TFileReception &) = delete;
    TFileReception &operator=(const TFileReception &) = delete;

    // FILE and FILE2 headers of at least 8 fields, with the connection their data follows on
    // (connection threads). A reception that fails logs one line and keeps no file.
    void ReceiveSingle(TPeerConnection &AConnection, const QStringList &AParts, const QString &AFromName);
    void ReceiveChunked(TPeerConnection &AConnection, const QStringList &AParts, const QString &AFromName);

    // Progress of the newest reception, shared by all connections (the last one begun wins);
    // any thread. SetCancel stops that reception before its next piece.
    QString FileName() const;
    QString FromName() const;
    qint64 Total() const { return FTotal.load(); }
    qint64 Received() const { return FReceived.load(); }
    bool Active() const { return FActive.load(); }
    bool Cancel() const { return FCancel.load(); }
    void SetCancel(bool ACancel) { FCancel.store(ACancel); }

private:
    struct TTransfer;      // one reception: its header, names and the description it carries
    class TReceivedFile;   // the file on its way to disk, removed unless kept
    class TChunkSink;      // FILE2: what the writer does with each chunk, in stream order

    // Both forms. Refuse logs ALine and closes the connection; Fail also sets the stage back to
    // idle, and closes AConnection only when given. Finish tells of a file that is kept.
    bool TakeName(TPeerConnection &AConnection, TTransfer &ATransfer);
    void Begin(const TTransfer &ATransfer, qint64 ATotal);
    void Refuse(TPeerConnection &AConnection, const QString &ALine);
    void Fail(TPeerConnection *AConnection, const QString &ALine);
    void Finish(const TTransfer &ATransfer, const QString &APath, const QString &ALogLine);

    // FILE: the announced length, the sealed payload, then what it opens to.
    bool CheckLength(TPeerConnection &AConnection, const TTransfer &ATransfer, qint64 ACount);
    QString ReadSealed(TPeerConnection &AConnection, qint64 ACount, QByteArray &ASealed);
    QString OpenPayload(const TTransfer &ATransfer, QByteArray &ASealed, const QString &ADir, TReceivedFile &AFile,
                        QByteArray &AContent, qint64 &ABytes);

    // FILE2: the signed description, the chunks, the file against the description.
    QString CheckDescription(TTransfer &ATransfer) const;
    QString ReceiveChunks(TPeerConnection &AConnection, const TTransfer &ATransfer, TChunkSink &ASink);
    QString VerifyChunked(const TTransfer &ATransfer, TChunkSink &ASink);

    const TFileReceptionEnv FEnv;
    mutable QMutex FLock;  // the two names
    QString FFileName;
    QString FFromName;
    std::atomic<qint64> FTotal{0};
    std::atomic<qint64> FReceived{0};
    std::atomic<bool> FActive{false};
    std::atomic<bool> FCancel{false};
};
