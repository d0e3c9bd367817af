#pragma once
// TCentreChannel: the sealed-message channel a subsystem centre talks to other stations
// through. A message is one line to one station: the centre's word, the own GUID, two empty
// fields and the base64 of a JSON text sealed for that station. Everything but an
// acknowledgement waits in the centre's outbox table (Mid, ToGuid, Cmd, [Ref,] Json, LastTry)
// until the addressee acknowledges its "mid"; it is sent again when the station comes online
// and by the centre's resend tick. A message whose line would pass what a station reads is
// never queued. The centre keeps its own words, tables, handlers and log lines.
//
// Threads: the main thread, except the rows of SealedWord and OpenTextAndQueue, which run on
// the engine's connection threads: they read the closing flag and the engine, open the payload
// there and queue the rest into the engine's next store group (dropped when the centre has
// gone), so what a pass receives is committed at once. The database is never touched there.

#include "net/UCentre.h"
#include "net/UJson.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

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

    // AEngine may be null: then nothing is sent or opened and the rows wait. AContext is the
    // centre: what a connection thread opens is queued to it. AOutboxTable and AAckWord are the
    // centre's own.
    TCentreChannel(TChatEngine *AEngine, TSqlDb &AConn, QObject *AContext, const QString &AOutboxTable,
                   const QString &AAckWord);

    // The outbox has a Ref column (what a message is about): a new message of one of
    // AReplacingWords replaces the one of these words still waiting for that station and Ref.
    void UseRefColumn(const QStringList &AReplacingWords);

    // From now on nothing is sent, resent or opened.
    void Close() { FClosing = true; }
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
    // True when the line was handed over (or held back by MayHandOver); false when the station
    // is not in the peer table or its keys are missing.
    bool SendLine(const QString &AToGuid, const QString &ACmd, const QString &AJson);
    // The centre's acknowledgement of AMid, sent once the store group being written is committed.
    void SendAck(const QString &AToGuid, const QString &AMid);
    // Adds a new "mid" to AObject, stores the row and sends it. False, with the line's length in
    // ALength, when the line would pass MaxLineBytes: nothing is stored then.
    bool QueueMessage(const QString &AToGuid, const QString &ACmd, TJsonValue AObject, qint64 &ALength,
                      const QString &ARef = QString());
    void SendOutboxRow(const QString &AMid, const QString &AToGuid, const QString &ACmd, const QString &AJson);
    // Every row waiting for AGuid, at once.
    void PeerAppeared(const QString &AGuid);
    // The resend tick's work: the rows last tried ARetryAfterSec whole seconds ago or earlier,
    // for stations in the peer table (the others could not go out: their texts are not read).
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
    // The dispatch-table row of one of the centre's sealed words: a command of five fields at
    // least, whose fifth is opened from its verified sender. AOpened gets the text on the
    // centre's thread unless the channel closed meanwhile; ARefused gets what does not open.
    // The name both get is the station table's name of the sender, never the line's name field,
    // which the sender fills as it likes. While closing, the row does nothing.
    TCentreWord SealedWord(const QString &AWord, TOpenedEvent AOpened, TRefusedEvent ARefused);

private:
    TChatEngine *FEngine;
    TSqlDb &FConn;
    QObject *FContext;
    QString FTable;
    QString FAckWord;
    bool FHasRef = false;
    QStringList FReplacingWords;
    std::atomic<bool> FClosing{false};
    QString FOwnGuid;
    QString FOwnName;
};
