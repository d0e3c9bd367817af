#include "net/UCentreChannel.h"

#include "net/UChatCore.h"
#include "net/UCrypto.h"
#include "net/UIsoClock.h"
#include "platform/sqldb.h"

#include <QHash>

namespace {
// What sealing adds to a payload at most: the wrapped one-time key, the signed stamp, the
// signature (RSA-2048) with their length fields, and the blob's nonce and tag.
constexpr qint64 SealOverheadBound = 768;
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
    : FEngine(AEngine), FConn(AConn), FContext(AContext), FTable(AOutboxTable), FAckWord(AAckWord)
{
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
    TJsonValue O = TJsonValue::Object();
    O.Add("mid", TJsonValue::String(AMid));
    const QString Json = WriteJson(O);
    // Once what it acknowledges is stored: the received rows of a pass are committed together.
    if (FEngine)
        FEngine->AfterStored([this, AToGuid, Json] { SendLine(AToGuid, FAckWord, Json); });
    else
        SendLine(AToGuid, FAckWord, Json);
}

void TCentreChannel::SendOutboxRow(const QString &AMid, const QString &AToGuid, const QString &ACmd,
                                   const QString &AJson)
{
    if (!SendLine(AToGuid, ACmd, AJson))
        return;  // the row waits for the next attempt; LastTry keeps its value
    FConn.Prepare("UPDATE " + FTable + " SET LastTry = :T WHERE Mid = :M")
        .Bind(":T", NowUtcIso())
        .Bind(":M", AMid)
        .Run();
}

bool TCentreChannel::QueueMessage(const QString &AToGuid, const QString &ACmd, TJsonValue AObject, qint64 &ALength,
                                  const QString &ARef)
{
    const QString Mid = NewMessageId();
    AObject.Add("mid", TJsonValue::String(Mid));
    const QString Json = WriteJson(AObject);
    // A line past the receivers' limit could never arrive and would be resent for ever.
    ALength = SealedLineLength(ACmd, MyGuid(), Json.toUtf8().size());
    if (ALength > MaxLineBytes)
        return false;
    if (!FHasRef) {
        FConn.Prepare("INSERT INTO " + FTable + " (Mid, ToGuid, Cmd, Json, LastTry) VALUES (:M, :G, :C, :J, :T)")
            .Bind(":M", Mid)
            .Bind(":G", AToGuid)
            .Bind(":C", ACmd)
            .Bind(":J", Json)
            .Bind(":T", NowUtcIso())
            .Run();
    } else {
        TSqlTransaction Tx(FConn);
        if (!ARef.isEmpty() && FReplacingWords.contains(ACmd)) {
            QStringList Words;
            for (const QString &W : FReplacingWords)
                Words << "'" + W + "'";
            FConn.Prepare("DELETE FROM " + FTable + " WHERE ToGuid = :G AND Ref = :R AND Cmd IN (" + Words.join(", ") +
                          ")")
                .Bind(":G", AToGuid)
                .Bind(":R", ARef)
                .Run();
        }
        FConn.Prepare("INSERT INTO " + FTable +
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
    SendOutboxRow(Mid, AToGuid, ACmd, Json);
    return true;
}

// ---- Resending

void TCentreChannel::PeerAppeared(const QString &AGuid)
{
    if (FClosing)
        return;
    struct TRow
    {
        QString Mid, Cmd, Json;
    };
    QList<TRow> Rows;
    {
        TSqlStatement Q = FConn.Prepare("SELECT Mid, Cmd, Json FROM " + FTable + " WHERE ToGuid = :G");
        Q.Bind(":G", AGuid);
        while (Q.Step())
            Rows.append(TRow{Q.Text(0), Q.Text(1), Q.Text(2)});
    }
    for (const TRow &R : Rows)
        SendOutboxRow(R.Mid, AGuid, R.Cmd, R.Json);
}

void TCentreChannel::ResendDue(int ARetryAfterSec)
{
    if (FClosing)
        return;
    struct TRow
    {
        QString Mid, ToGuid, Cmd;
    };
    QList<TRow> Rows;
    const QDateTime Now = TaskClockUtc();
    // Rows for a station missing from the peer table could not go out anyway: their texts are
    // not even read, so a long absence costs the tick only the scan.
    QHash<QString, bool> Known;
    const auto IsKnown = [this, &Known](const QString &AGuid) {
        auto It = Known.constFind(AGuid);
        if (It != Known.constEnd())
            return *It;
        TPeerInfo Peer;
        const bool K = FEngine && FEngine->TryGetPeer(AGuid, Peer);
        Known.insert(AGuid, K);
        return K;
    };
    {
        TSqlStatement Q = FConn.Prepare("SELECT Mid, ToGuid, Cmd, LastTry FROM " + FTable);
        while (Q.Step()) {
            QDateTime Last;
            if (ParseIsoUtc(Q.Text(3), Last) && qAbs(Last.msecsTo(Now)) / 1000 < ARetryAfterSec)
                continue;  // tried a moment ago
            if (IsKnown(Q.Text(1)))
                Rows.append(TRow{Q.Text(0), Q.Text(1), Q.Text(2)});
        }
    }
    for (const TRow &R : Rows) {
        TSqlStatement Q = FConn.Prepare("SELECT Json FROM " + FTable + " WHERE Mid = :M");
        Q.Bind(":M", R.Mid);
        if (Q.Step())
            SendOutboxRow(R.Mid, R.ToGuid, R.Cmd, Q.Text(0));
    }
}

bool TCentreChannel::TakeAck(const QString &AFromGuid, const QString &AMid, QString &ACmd, QString &AJson)
{
    ACmd.clear();
    AJson.clear();
    if (AMid.isEmpty())
        return false;  // every waiting row has a mid
    {
        TSqlStatement Q =
            FConn.Prepare("SELECT Cmd, Json FROM " + FTable + " WHERE Mid = :M AND ToGuid = :G COLLATE NOCASE");
        Q.Bind(":M", AMid).Bind(":G", AFromGuid);
        if (!Q.Step())
            return false;
        ACmd = Q.Text(0);
        AJson = Q.Text(1);
    }
    FConn.Prepare("DELETE FROM " + FTable + " WHERE Mid = :M AND ToGuid = :G COLLATE NOCASE")
        .Bind(":M", AMid)
        .Bind(":G", AFromGuid)
        .Run();
    return true;
}

int TCentreChannel::OutboxCount()
{
    return int(FConn.QueryInt("SELECT COUNT(*) FROM " + FTable));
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
            [FromName, ARefused] { ARefused(FromName); });
    };
    return TCentreWord{AWord, 5, std::move(Handler)};
}
