#include "net/UCentreChannel.h"

#include "net/UChatCore.h"
#include "net/UCrypto.h"
#include "net/UIsoClock.h"
#include "net/UPeerConnection.h"
#include "platform/sqldb.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <exception>
#include <utility>

namespace {
// What sealing adds to a payload at most: the wrapped one-time key, the signed stamp, the
// signature (RSA-2048) with their length fields, and the blob's nonce and tag.
constexpr qint64 SealOverheadBound = 768;
// A batch's connect time-out per port tried, as the send queue's.
constexpr int BatchConnectMs = 4000;
// Bytes of lines a batch collects before it writes them.
constexpr int WriteChunkBytes = 16384;
// Lines of a stripe sealed at once on the sealing pool before they are written.
constexpr int SealRunLines = 16;
}  // namespace

QString NewMessageId()
{
    QByteArray Bytes = RandomBytes(16);
    Bytes[6] = char((Bytes[6] & 0x0F) | 0x40);  // a version-4 GUID
    Bytes[8] = char((Bytes[8] & 0x3F) | 0x80);
    return QString::fromLatin1(Bytes.toHex());
}

qint64 SealedLineLength(const QString &ACmd, const QString &AFromGuid, qint64 AJsonBytes)
{
    const qint64 Sealed = AJsonBytes + SealOverheadBound;
    const qint64 Base64 = (Sealed + 2) / 3 * 4;
    return ACmd.toUtf8().size() + 1 + AFromGuid.toUtf8().size() + 3 + Base64;
}

TCentreChannel::TCentreChannel(TChatEngine *AEngine, TSqlDb &AConn, QObject *AContext, const QString &AOutboxTable,
                               const QString &AAckWord)
    : FEngine(AEngine), FConn(&AConn), FContext(AContext), FTable(AOutboxTable), FAckWord(AAckWord),
      FSealPool(std::make_unique<QThreadPool>()), FPool(std::make_unique<QThreadPool>())
{
    // Sealing and signing is the work of a batch: as many threads as the process may run on.
    FSealPool->setMaxThreadCount(std::max(SendStripes, QThread::idealThreadCount()));
    FPool->setMaxThreadCount(SendStripes);
}

TCentreChannel::TCentreChannel(TChatEngine *AEngine, QObject *AContext)
    : FEngine(AEngine), FConn(nullptr), FContext(AContext), FSealPool(std::make_unique<QThreadPool>()),
      FPool(std::make_unique<QThreadPool>())
{
}

TCentreChannel::~TCentreChannel()
{
    Close();
}

void TCentreChannel::Close()
{
    FClosing = true;
    FPool->waitForDone();
}

void TCentreChannel::UseRefColumn(const QStringList &AReplacingWords)
{
    FHasRef = true;
    FReplacingWords = AReplacingWords;
}

void TCentreChannel::SetIdentity(const QString &AGuid, const QString &AName)
{
    FOwnGuid = AGuid;
    FOwnName = AName;
}

QString TCentreChannel::MyGuid() const
{
    return FEngine ? FEngine->MyGuid() : FOwnGuid;
}

QString TCentreChannel::MyName() const
{
    return FEngine ? FEngine->MyName() : FOwnName;
}

QString TCentreChannel::PeerName(const QString &AGuid) const
{
    TPeerInfo Peer;
    if (FEngine && FEngine->TryGetPeer(AGuid, Peer) && !Peer.Name.isEmpty())
        return Peer.Name;
    return AGuid;
}

// ---- Sending

bool TCentreChannel::SendLine(const QString &AToGuid, const QString &ACmd, const QString &AJson)
{
    if (FClosing || !FEngine)
        return false;
    TPeerInfo Peer;
    if (!FEngine->TryGetPeer(AToGuid, Peer))
        return false;
    const QByteArray Sealed = FEngine->SealForPeer(AToGuid, AJson.toUtf8());
    if (Sealed.isEmpty())
        return false;  // the station's keys are still missing
    if (MayHandOver && !MayHandOver(ACmd, AToGuid))
        return true;  // handed over, and lost on the way
    FEngine->SendRawTo({AToGuid}, JoinTabFields({ACmd, MyGuid(), QString(), QString(), EncodeBase64Bytes(Sealed)}));
    return true;
}

void TCentreChannel::SendAck(const QString &AToGuid, const QString &AMid)
{
    if (FClosing || !FEngine)
        return;
    TJsonValue O = TJsonValue::Object();
    O.Add("mid", TJsonValue::String(AMid));
    // Once what it acknowledges is stored (the received rows of a pass are committed together),
    // with the batch of that pass to the station.
    FEngine->AfterStored([this, AToGuid, AMid, Json = WriteJson(O), Withheld = FAcksWithheld] {
        if (!FClosing && !(Withheld && *Withheld))
            QueueLine(AToGuid, TOutLine{QString(), FAckWord, Json, AMid, Withheld});
    });
}

void TCentreChannel::RunAcknowledging(const std::function<void()> &AWork)
{
    const auto Mine = std::make_shared<bool>(false);
    const std::shared_ptr<bool> Outer = std::exchange(FAcksWithheld, Mine);
    try {
        AWork();
    } catch (...) {
        *Mine = true;
        FAcksWithheld = Outer;
        throw;
    }
    FAcksWithheld = Outer;
}

void TCentreChannel::SendOutboxRow(const QString &AMid, const QString &AToGuid, const QString &ACmd,
                                   const QString &AJson, const QString &ARef)
{
    if (FClosing || !FEngine || FOnTheWay.contains(AMid))
        return;  // the row waits for the next attempt; LastTry keeps its value
    FOnTheWay.insert(AMid);
    QueueLine(AToGuid, TOutLine{AMid, ACmd, AJson, ARef, {}});
}

bool TCentreChannel::QueueMessage(const QString &AToGuid, const QString &ACmd, TJsonValue AObject, qint64 &ALength,
                                  const QString &ARef)
{
    ALength = 0;
    if (!FConn)
        return false;
    const QString Mid = NewMessageId();
    AObject.Add("mid", TJsonValue::String(Mid));
    const QString Json = WriteJson(AObject);
    // A line past the receivers' limit could never arrive and would be resent for ever.
    ALength = SealedLineLength(ACmd, MyGuid(), Json.toUtf8().size());
    if (ALength > MaxLineBytes)
        return false;
    if (!FHasRef) {
        FConn->Prepare("INSERT INTO " + FTable + " (Mid, ToGuid, Cmd, Json, LastTry) VALUES (:M, :G, :C, :J, :T)")
            .Bind(":M", Mid)
            .Bind(":G", AToGuid)
            .Bind(":C", ACmd)
            .Bind(":J", Json)
            .Bind(":T", NowUtcIso())
            .Run();
    } else {
        TSqlTransaction Tx(*FConn);
        if (!ARef.isEmpty() && FReplacingWords.contains(ACmd)) {
            QStringList Words;
            for (const QString &W : FReplacingWords)
                Words << "'" + W + "'";
            FConn->Prepare("DELETE FROM " + FTable + " WHERE ToGuid = :G AND Ref = :R AND Cmd IN (" + Words.join(", ") +
                          ")")
                .Bind(":G", AToGuid)
                .Bind(":R", ARef)
                .Run();
        }
        FConn->Prepare("INSERT INTO " + FTable +
                      " (Mid, ToGuid, Cmd, Ref, Json, LastTry) VALUES (:M, :G, :C, :R, :J, :T)")
            .Bind(":M", Mid)
            .Bind(":G", AToGuid)
            .Bind(":C", ACmd)
            .Bind(":R", ARef)
            .Bind(":J", Json)
            .Bind(":T", NowUtcIso())
            .Run();
        Tx.Commit();
    }
    SendOutboxRow(Mid, AToGuid, ACmd, Json, FHasRef ? ARef : QString());
    return true;
}

// ---- Batches

void TCentreChannel::QueueLine(const QString &AToGuid, const TOutLine &ALine)
{
    auto It = FQueued.find(AToGuid);
    if (It == FQueued.end()) {
        It = FQueued.insert(AToGuid, {});
        FQueuedOrder << AToGuid;
    }
    It->append(ALine);
    if (!std::exchange(FFlushPosted, true))
        QMetaObject::invokeMethod(FContext, [this] { FlushQueued(); }, Qt::QueuedConnection);
}

void TCentreChannel::FlushQueued()
{
    FFlushPosted = false;
    const QHash<QString, QList<TOutLine>> Queued = std::exchange(FQueued, {});
    const QStringList Order = std::exchange(FQueuedOrder, {});
    for (const QString &Guid : Order) {
        QStringList Mids;
        QList<TOutLine> Lines = Queued.value(Guid);
        for (const TOutLine &L : Lines)
            if (!L.Mid.isEmpty())
                Mids << L.Mid;
        FOnTheWay.subtract(QSet<QString>(Mids.begin(), Mids.end()));  // SendBatch marks them again
        SendBatch(Guid, std::move(Lines));
    }
}

void TCentreChannel::SendBatch(const QString &AToGuid, QList<TOutLine> ALines)
{
    if (FClosing || !FEngine || ALines.isEmpty())
        return;
    TPeerInfo Peer;
    if (!FEngine->TryGetPeer(AToGuid, Peer))
        return;  // the rows wait; LastTry keeps its value
    if (FStripesBusy.value(AToGuid) > 0) {
        // One batch at a time to a station, so a later line never overtakes an earlier one.
        for (TOutLine &L : ALines) {
            if (!L.Mid.isEmpty()) {
                if (FOnTheWay.contains(L.Mid))
                    continue;  // held or on the way already
                FOnTheWay.insert(L.Mid);
            }
            FHeld[AToGuid].append(std::move(L));
        }
        return;
    }
    QStringList Lost;
    QList<TOutLine> Lines;
    for (TOutLine &L : ALines) {
        if (!L.Mid.isEmpty() && FOnTheWay.contains(L.Mid))
            continue;
        if (L.Withheld && *L.Withheld)
            continue;
        if (MayHandOver && !MayHandOver(L.Cmd, AToGuid)) {
            if (!L.Mid.isEmpty())
                Lost << L.Mid;  // handed over, and lost on the way
            continue;
        }
        if (!L.Mid.isEmpty())
            FOnTheWay.insert(L.Mid);
        Lines.append(std::move(L));
    }
    MarkTried(Lost);
    if (Lines.isEmpty())
        return;

    // One stripe per connection; a batch that fits one connection keeps one.
    const int StripeCount = Lines.size() > BatchLines ? SendStripes : 1;
    QList<QList<TOutLine>> Stripes(StripeCount);
    for (TOutLine &L : Lines)
        Stripes[L.Stripe.isEmpty() ? 0 : int(qHash(L.Stripe) % uint(StripeCount))].append(std::move(L));

    TChatEngine *Engine = FEngine;
    const QString BindIP = Engine->EffectiveBindIP();
    const QString Own = MyGuid();
    for (QList<TOutLine> &Stripe : Stripes) {
        if (Stripe.isEmpty())
            continue;
        ++FStripesBusy[AToGuid];
        FPool->start([this, Engine, Peer, BindIP, Own, AToGuid, Stripe = std::move(Stripe)] {
            // A station that does not answer ends the stripe at its first failed connect; the
            // rows not reached count as tried, so the tick waits its interval for them.
            bool Broken = false;
            for (qsizetype From = 0; From < Stripe.size(); From += BatchLines) {
                const qsizetype To = std::min(Stripe.size(), From + BatchLines);
                QStringList Written, NotWritten;
                std::unique_ptr<TPeerConnection> Connection;
                // Lines go out a few kilobytes at a time: one write per line pair would cost a
                // system call and a pass through the network stack each.
                QByteArray Out;
                const auto WriteOut = [&Connection, &Out] {
                    if (Connection && !Out.isEmpty())
                        Connection->Write(Out);
                    Out.clear();
                };
                for (qsizetype RunFrom = From; RunFrom < To; RunFrom += SealRunLines) {
                    const qsizetype RunTo = std::min(To, RunFrom + SealRunLines);
                    QList<TSealedLine> Sealed;
                    if (!Broken && !FClosing)
                        Sealed = SealRun(Engine, AToGuid, Own, Stripe, RunFrom, RunTo);
                    for (qsizetype I = RunFrom; I < RunTo; ++I) {
                        const TOutLine &L = Stripe.at(I);
                        if (Broken) {
                            Written << L.Mid;  // not reached: tried
                            continue;
                        }
                        if (FClosing || Sealed.isEmpty()) {
                            NotWritten << L.Mid;
                            continue;
                        }
                        const TSealedLine &S = Sealed.at(I - RunFrom);
                        try {
                            if (S.Failed)
                                std::rethrow_exception(S.Failed);
                            if (S.Lines.isEmpty()) {
                                NotWritten << L.Mid;  // the station's keys are still missing
                                continue;
                            }
                            if (!Connection) {
                                QString Why;
                                Connection = Engine->ConnectToPeer(Peer, BatchConnectMs, Why, BindIP);
                                if (!Connection) {
                                    Broken = true;
                                    Written << L.Mid;  // not reached: tried
                                    continue;
                                }
                            }
                            Out += S.Lines;
                            if (Out.size() >= WriteChunkBytes)
                                WriteOut();
                            Written << L.Mid;
                        } catch (...) {
                            Broken = true;  // what was written before may have arrived: those rows count as tried
                            Written << L.Mid;
                        }
                    }
                    try {
                        WriteOut();  // a run's lines do not wait for the next run's sealing
                    } catch (...) {
                        Broken = true;  // the lines it held count as tried already
                    }
                }
                Connection.reset();
                QMetaObject::invokeMethod(
                    FContext, [this, Written, NotWritten] { BatchDone(Written, NotWritten); }, Qt::QueuedConnection);
            }
            QMetaObject::invokeMethod(FContext, [this, AToGuid] { StripeDone(AToGuid); }, Qt::QueuedConnection);
        });
    }
}

QList<TCentreChannel::TSealedLine> TCentreChannel::SealRun(TChatEngine *AEngine, const QString &AToGuid,
                                                           const QString &AOwn, const QList<TOutLine> &ALines,
                                                           qsizetype AFrom, qsizetype ATo)
{
    // Each line is sealed and signed on the sealing pool, the run's lines at once; the stripe
    // writes them in their order.
    QList<TSealedLine> Sealed(ATo - AFrom);
    QSemaphore Done;
    for (qsizetype I = AFrom; I < ATo; ++I) {
        TSealedLine *Slot = &Sealed[I - AFrom];
        const TOutLine *L = &ALines.at(I);
        FSealPool->start([AEngine, &AToGuid, &AOwn, Slot, L, &Done] {
            try {
                const QByteArray Payload = AEngine->SealForPeer(AToGuid, L->Json.toUtf8());
                if (!Payload.isEmpty()) {
                    const QString Header = BlankSenderName(
                        JoinTabFields({L->Cmd, AOwn, QString(), QString(), EncodeBase64Bytes(Payload)}));
                    const QString Auth = AEngine->AuthLine(AToGuid, Header);
                    if (!Auth.isEmpty())
                        Slot->Lines = Auth.toUtf8() + "\r\n" + Header.toUtf8() + "\r\n";
                }
            } catch (...) {
                Slot->Failed = std::current_exception();
            }
            Done.release();
        });
    }
    Done.acquire(int(ATo - AFrom));
    return Sealed;
}

void TCentreChannel::StripeDone(const QString &AToGuid)
{
    auto Busy = FStripesBusy.find(AToGuid);
    if (Busy != FStripesBusy.end() && --*Busy > 0)
        return;
    FStripesBusy.remove(AToGuid);
    QList<TOutLine> Held = FHeld.take(AToGuid);
    if (FClosing || Held.isEmpty())
        return;
    for (const TOutLine &L : Held)
        if (!L.Mid.isEmpty())
            FOnTheWay.remove(L.Mid);  // SendBatch marks them again
    SendBatch(AToGuid, std::move(Held));
}

void TCentreChannel::BatchDone(const QStringList &AWritten, const QStringList &ANotWritten)
{
    for (const QString &Mid : ANotWritten)
        FOnTheWay.remove(Mid);
    for (const QString &Mid : AWritten)
        FOnTheWay.remove(Mid);
    if (!FClosing)
        MarkTried(AWritten);
}

void TCentreChannel::MarkTried(const QStringList &AMids)
{
    bool Any = false;
    if (!FConn)
        return;
    for (const QString &Mid : AMids)
        Any |= !Mid.isEmpty();
    if (!Any)
        return;
    const QString Now = NowUtcIso();
    TSqlTransaction Tx(*FConn);
    TSqlStatement Q = FConn->Prepare("UPDATE " + FTable + " SET LastTry = :T WHERE Mid = :M");
    for (const QString &Mid : AMids) {
        if (Mid.isEmpty())
            continue;
        Q.Reset();
        Q.Bind(":T", Now).Bind(":M", Mid).Run();
    }
    Tx.Commit();
}

// ---- Resending

void TCentreChannel::EnsureDueIndex()
{
    if (std::exchange(FDueIndexMade, true))
        return;
    // The tick searches the rows of one station by their last attempt.
    FConn->Exec("CREATE INDEX IF NOT EXISTS IX_" + FTable + "_Due ON " + FTable + " (ToGuid, LastTry)");
}

void TCentreChannel::PeerAppeared(const QString &AGuid)
{
    if (FClosing || !FEngine || !FConn)
        return;
    EnsureDueIndex();
    QList<TOutLine> Rows;
    {
        TSqlStatement Q = FConn->Prepare("SELECT Mid, Cmd, Json" + QString(FHasRef ? ", Ref" : "") + " FROM " +
                                        FTable + " WHERE ToGuid = :G ORDER BY rowid");
        Q.Bind(":G", AGuid);
        while (Q.Step())
            Rows.append(TOutLine{Q.Text(0), Q.Text(1), Q.Text(2), FHasRef ? Q.Text(3) : QString(), {}});
    }
    SendBatch(AGuid, std::move(Rows));
}

void TCentreChannel::ResendDue(int ARetryAfterSec)
{
    if (FClosing || !FEngine || !FConn)
        return;
    EnsureDueIndex();
    // Due: tried ARetryAfterSec or more before now, or as far after it (a clock that went back);
    // the stored texts sort as the times they write.
    const QDateTime Now = TaskClockUtc();
    const QString Before = IsoUtcText(Now.addSecs(-ARetryAfterSec));
    const QString After = IsoUtcText(Now.addSecs(ARetryAfterSec));
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    // Three searches of the index, one per range (an OR of them would read every row of the
    // station), in the order the rows were stored.
    const QString Select = "SELECT rowid AS R, Mid, Cmd, Json, LastTry" + QString(FHasRef ? ", Ref" : "") + " FROM " +
                           FTable + " WHERE ToGuid = :G AND ";
    TSqlStatement Q = FConn->Prepare(Select + "LastTry <= :B UNION ALL " + Select + "LastTry >= :A UNION ALL " +
                                    Select + "LastTry IS NULL ORDER BY R");
    for (const TPeerInfo &Peer : Peers) {
        QList<TOutLine> Rows;
        Q.Reset();
        Q.Bind(":G", Peer.Guid).Bind(":B", Before).Bind(":A", After);
        while (Q.Step()) {
            QDateTime Last;
            if (ParseIsoUtc(Q.Text(4), Last) && qAbs(Last.msecsTo(Now)) / 1000 < ARetryAfterSec)
                continue;  // tried a moment ago (a text in another form that sorted apart)
            Rows.append(TOutLine{Q.Text(1), Q.Text(2), Q.Text(3), FHasRef ? Q.Text(5) : QString(), {}});
        }
        SendBatch(Peer.Guid, std::move(Rows));
    }
}

bool TCentreChannel::TakeAck(const QString &AFromGuid, const QString &AMid, QString &ACmd, QString &AJson)
{
    ACmd.clear();
    AJson.clear();
    if (AMid.isEmpty() || !FConn)
        return false;  // every waiting row has a mid
    {
        TSqlStatement Q =
            FConn->Prepare("SELECT Cmd, Json FROM " + FTable + " WHERE Mid = :M AND ToGuid = :G COLLATE NOCASE");
        Q.Bind(":M", AMid).Bind(":G", AFromGuid);
        if (!Q.Step())
            return false;
        ACmd = Q.Text(0);
        AJson = Q.Text(1);
    }
    FConn->Prepare("DELETE FROM " + FTable + " WHERE Mid = :M AND ToGuid = :G COLLATE NOCASE")
        .Bind(":M", AMid)
        .Bind(":G", AFromGuid)
        .Run();
    return true;
}

int TCentreChannel::OutboxCount()
{
    return FConn ? int(FConn->QueryInt("SELECT COUNT(*) FROM " + FTable)) : 0;
}

// ---- Receiving

bool TCentreChannel::OpenTextFromPeer(const QString &AFromGuid, const QString &ABase64, QString &AText) const
{
    AText.clear();
    if (!FEngine)
        return false;
    try {
        QByteArray Sealed;
        bool Opened = false;
        if (!DecodeBase64Bytes(ABase64, Sealed))
            return false;
        const QByteArray Plain = FEngine->OpenFromPeer(AFromGuid, Sealed, Opened);
        if (Opened)
            AText = QString::fromUtf8(Plain);
        return Opened;
    } catch (...) {
        return false;
    }
}

void TCentreChannel::OpenTextAndQueue(const QString &AFromGuid, const QString &ABase64,
                                      std::function<void(const QString &AText)> AOnOpened,
                                      std::function<void()> AOnRefused)
{
    QString Text;
    if (OpenTextFromPeer(AFromGuid, ABase64, Text))  // only with an engine
        FEngine->QueueStored(FContext, [AOnOpened, Text] { AOnOpened(Text); });  // stored with the chat messages
    else
        QMetaObject::invokeMethod(FContext, AOnRefused, Qt::QueuedConnection);
}

TCentreWord TCentreChannel::SealedWord(const QString &AWord, TOpenedEvent AOpened, TRefusedEvent ARefused)
{
    return SealedWord(AWord, std::move(AOpened),
                      TRefusedFromEvent([ARefused = std::move(ARefused)](const QString &, const QString &AFromName) {
                          ARefused(AFromName);
                      }));
}

TCentreWord TCentreChannel::SealedWord(const QString &AWord, TOpenedEvent AOpened, TRefusedFromEvent ARefused)
{
    TCentreHandler Handler = [this, AWord, AOpened, ARefused](const TCommandCall &ACall) {
        if (FClosing)
            return;
        const QString From = ACall.FromGuid;
        const QString FromName = PeerName(From);
        OpenTextAndQueue(
            From, ACall.Parts.at(4),
            [this, AWord, From, FromName, AOpened](const QString &AText) {
                if (!FClosing)
                    AOpened(AWord, From, FromName, AText);
            },
            [From, FromName, ARefused] { ARefused(From, FromName); });
    };
    return TCentreWord{AWord, 5, std::move(Handler)};
}
