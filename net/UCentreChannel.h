#pragma once
// TCentreChannel: the sealed-message channel a subsystem centre talks to other stations
// through. A message is one line to one station: the centre's word, the own GUID, two empty
// fields and the base64 of a JSON text sealed for that station. Everything but an
// acknowledgement waits in the centre's outbox table (Mid, ToGuid, Cmd, [Ref,] Json, LastTry)
// until the addressee acknowledges its "mid"; it is sent again when the station comes online
// and by the centre's resend tick. A message whose line would pass what a station reads is
// never queued. A centre whose words are sent and forgotten has a channel without an outbox:
// SendLine and its sealed words only. The centre keeps its own words, tables, handlers and log
// lines.
//
// Outbox rows and acknowledgements leave in batches: what one pass of the event loop queued for
// a station, and every row waiting when it appears or is due, is sealed and signed on the
// channel's sealing pool (as many threads as the process may run on, a few lines of a stripe at
// once) and written in its order over one connection per batch of up to BatchLines lines
// (lines about different Refs, and acknowledgements, spread over up to SendStripes connections
// at once; lines of one Ref, and of an outbox without Ref, keep their order on one of them).
// The rows written get their LastTry in one transaction per batch.
//
// Threads: the main thread, except the rows of SealedWord and OpenTextAndQueue, which run on
// the engine's connection threads: they read the closing flag and the engine, open the payload
// there and queue the rest into the engine's next store group (dropped when the centre has
// gone), so what a pass receives is committed at once; and the batches, which seal, sign and
// write on the channel's pool and queue their result to the centre. The database is never
// touched there.

#include "net/UCentre.h"
#include "net/UJson.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QHash>
#include <QList>
#include <QSet>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QThreadPool;
class TChatEngine;
class TSqlDb;

// A fresh random GUID as 32 lower-case hex digits (RandomBytes): the "mid" of every message and
// the ids the centres give their records. Raises ECryptoError when the system generator fails.
QString NewMessageId();
// The estimated length of the command line that carries AJsonBytes of JSON sealed (above the
// real one).
qint64 SealedLineLength(const QString &ACmd, const QString &AFromGuid, qint64 AJsonBytes);

class TCentreChannel
{
public:
    // The longest command line a station reads.
    static constexpr int MaxLineBytes = 16384;
    // Lines written over one connection, and connections to one station at once.
    static constexpr int BatchLines = 200;
    static constexpr int SendStripes = 4;

    // AEngine may be null: then nothing is sent or opened and the rows wait. AContext is the
    // centre: what a connection thread opens is queued to it. AOutboxTable and AAckWord are the
    // centre's own.
    TCentreChannel(TChatEngine *AEngine, TSqlDb &AConn, QObject *AContext, const QString &AOutboxTable,
                   const QString &AAckWord);
    // Without an outbox: nothing is queued, acknowledged or resent.
    TCentreChannel(TChatEngine *AEngine, QObject *AContext);
    ~TCentreChannel();  // waits for the batches being written
    TCentreChannel(const TCentreChannel &) = delete;
    TCentreChannel &operator=(const TCentreChannel &) = delete;

    // The outbox has a Ref column (what a message is about): a new message of one of
    // AReplacingWords replaces the one of these words still waiting for that station and Ref.
    void UseRefColumn(const QStringList &AReplacingWords);

    // From now on nothing is sent, resent or opened; waits for the batch each sending thread is
    // writing (its remaining lines are dropped).
    void Close();
    bool Closing() const { return FClosing.load(); }

    TChatEngine *Engine() const { return FEngine; }
    // The own GUID and name: the engine's, else what SetIdentity gave (tests without an engine).
    void SetIdentity(const QString &AGuid, const QString &AName);
    QString MyGuid() const;
    QString MyName() const;
    // The station table's name of a verified GUID (the GUID when it is not there); any thread.
    QString PeerName(const QString &AGuid) const;

    // Asked before a line is handed to the engine, with the word and the addressee; false holds
    // the line back as if it had been lost on the way (tests lose lines here).
    std::function<bool(const QString &ACmd, const QString &AToGuid)> MayHandOver;

    // ---- Sending (main thread)
    // A line without acknowledgement, sealed and handed to the engine at once: true when it was
    // handed over (or held back by MayHandOver); false when the station is not in the peer
    // table or its keys are missing.
    bool SendLine(const QString &AToGuid, const QString &ACmd, const QString &AJson);
    // The centre's acknowledgement of AMid: once the store group being written is committed, it
    // leaves with the batch of that pass of the event loop to that station.
    void SendAck(const QString &AToGuid, const QString &AMid);
    // Main thread: runs AWork (a received message's handler); the acknowledgements it gives
    // leave only when it returns normally: one that throws has not stored what they confirm.
    void RunAcknowledging(const std::function<void()> &AWork);
    // Adds a new "mid" to AObject, stores the row and sends it with the batch of this pass of
    // the event loop. False, with the line's length in ALength, when the line would pass
    // MaxLineBytes: nothing is stored then.
    bool QueueMessage(const QString &AToGuid, const QString &ACmd, TJsonValue AObject, qint64 &ALength,
                      const QString &ARef = QString());
    void SendOutboxRow(const QString &AMid, const QString &AToGuid, const QString &ACmd, const QString &AJson,
                       const QString &ARef = QString());
    // Every row waiting for AGuid, at once, in the order they were stored.
    void PeerAppeared(const QString &AGuid);
    // The resend tick's work: the rows last tried ARetryAfterSec whole seconds ago or earlier,
    // for stations in the peer table (the others could not go out). Only those rows are read:
    // one index search per station in the peer table.
    void ResendDue(int ARetryAfterSec);
    // An acknowledgement of AMid from AFromGuid: its row to that station leaves the outbox; the
    // row's word and JSON. False when no such row waited (also from another station than the
    // addressee).
    bool TakeAck(const QString &AFromGuid, const QString &AMid, QString &ACmd, QString &AJson);
    int OutboxCount();

    // ---- Receiving (connection threads)
    // A sealed field (base64) from a peer opened as UTF-8 text; false when it does not decode or
    // open. Never raises.
    bool OpenTextFromPeer(const QString &AFromGuid, const QString &ABase64, QString &AText) const;
    // Opens the field here; AOnOpened runs with the text on the centre's thread, AOnRefused
    // there instead when it does not open (no engine included).
    void OpenTextAndQueue(const QString &AFromGuid, const QString &ABase64,
                          std::function<void(const QString &AText)> AOnOpened, std::function<void()> AOnRefused);

    using TOpenedEvent = std::function<void(const QString &ACmd, const QString &AFromGuid, const QString &AFromName,
                                            const QString &AText)>;
    using TRefusedEvent = std::function<void(const QString &AFromName)>;
    using TRefusedFromEvent = std::function<void(const QString &AFromGuid, const QString &AFromName)>;
    // The dispatch-table row of one of the centre's sealed words: a command of five fields at
    // least, whose fifth is opened from its verified sender. AOpened gets the text on the
    // centre's thread unless the channel closed meanwhile; ARefused gets what does not open.
    // The name both get is the station table's name of the sender, never the line's name field,
    // which the sender fills as it likes. While closing, the row does nothing.
    TCentreWord SealedWord(const QString &AWord, TOpenedEvent AOpened, TRefusedEvent ARefused);
    // The same, ARefused also getting the sender's GUID.
    TCentreWord SealedWord(const QString &AWord, TOpenedEvent AOpened, TRefusedFromEvent ARefused);

private:
    // One line for a station: an outbox row (Mid set) or an acknowledgement (Mid empty). Lines
    // with the same non-empty Stripe go over the same connection, in order.
    struct TOutLine
    {
        QString Mid, Cmd, Json, Stripe;
        std::shared_ptr<bool> Withheld;  // an acknowledgement whose handler threw is not sent
    };

    // A line sealed for a station: its AUTH and header lines with their line ends; empty when
    // the station's keys are missing or nothing could sign; Failed when sealing raised.
    struct TSealedLine
    {
        QByteArray Lines;
        std::exception_ptr Failed;
    };

    void EnsureDueIndex();
    // Pool threads: seals ALines [AFrom, ATo) on the sealing pool, in their order.
    QList<TSealedLine> SealRun(TChatEngine *AEngine, const QString &AToGuid, const QString &AOwn,
                               const QList<TOutLine> &ALines, qsizetype AFrom, qsizetype ATo);
    void QueueLine(const QString &AToGuid, const TOutLine &ALine);
    void FlushQueued();
    // Hands the lines to the pool; rows already on their way are skipped.
    void SendBatch(const QString &AToGuid, QList<TOutLine> ALines);
    // Main thread: the rows of a batch that were written get their LastTry; all leave FOnTheWay.
    void BatchDone(const QStringList &AWritten, const QStringList &ANotWritten);
    // Main thread: a stripe to AToGuid ended; once none runs, the lines held for it go.
    void StripeDone(const QString &AToGuid);
    void MarkTried(const QStringList &AMids);

    TChatEngine *FEngine;
    TSqlDb *FConn;  // null without an outbox
    QObject *FContext;
    QString FTable;
    QString FAckWord;
    bool FHasRef = false;
    QStringList FReplacingWords;
    std::atomic<bool> FClosing{false};
    QString FOwnGuid;
    QString FOwnName;
    bool FDueIndexMade = false;
    QSet<QString> FOnTheWay;                      // mids handed to the pool or held, not yet done
    std::shared_ptr<bool> FAcksWithheld;          // of the handler RunAcknowledging runs
    QHash<QString, int> FStripesBusy;             // station -> its stripes running on the pool
    QHash<QString, QList<TOutLine>> FHeld;        // lines for a station while its batch runs
    QHash<QString, QList<TOutLine>> FQueued;      // lines of this pass, per station
    QStringList FQueuedOrder;                     // the stations of FQueued, first queued first
    bool FFlushPosted = false;
    std::unique_ptr<QThreadPool> FSealPool;  // seals the lines of the batches
    std::unique_ptr<QThreadPool> FPool;      // one thread per stripe being written
};
