// The TCP command server: what other stations send to the data port and the backup entrance.
// Each ServeConnection call handles one command: an AUTH line and the header line it signs,
// checked against the sender's pinned key and the replay guard, then dispatched through the
// command table (chat commands, receipts, colocation, time sync, station lists, connect-back,
// speed test) or to a row a centre added with AddCommand, all on this connection's thread; a
// word in no row is dropped.
//
// Header: word, sender GUID, sender name (base64, normally empty), group, the command's fields;
// MSG carries key=value tails from field 8 on (crc, ts, og, on).

#include "net/UChatCore.h"

#include "net/UChatHello.h"
#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UPeerConnection.h"

#include <QMutexLocker>
#include <QPointer>

#include <algorithm>

namespace {

const QChar ServerTab = QLatin1Char('\t');

// The most a received message text may inflate to. A header line of 16 KiB leaves room for
// about 12 KiB of compressed text; real text shrinks a few times over, so anything near this
// bound is a crafted stream (deflate reaches about 1000:1) and gets the failure placeholder.
constexpr qint64 MaxMessageTextBytes = 4 * 1024 * 1024;

// Speed-test server: block lengths accepted, and the most it counts.
constexpr qint32 SpeedBlockMax = 4096;
constexpr qint64 ServerCountMax = 268435456;

const QString NotVerifiedBody = QStringLiteral("[Message failed identity verification - not delivered]");
const QString CorruptedBody = QStringLiteral("[Message corrupted in transit - checksum failed]");
const QString UndecryptableBody = QStringLiteral("[Could not decrypt message]");

QString ServerFlag(bool AValue)
{
    return AValue ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The command table: what the server handles itself, word by word

namespace {

// EDIT and DELETE: the sealed content of field 5 must open and be tied to this very message
// (content that begins with, or for a deletion is exactly, the message's payload prefix).
// ARest is what follows the prefix. False when the command has no effect; AWhy then says why
// for the log, or is empty for a field that is not base64 (dropped without a word).
bool OpenTied(TChatEngine &AEngine, const TCommandCall &ACall, bool AExact, QString &ARest, QString &AWhy)
{
    const QStringList &Parts = ACall.Parts;
    AWhy.clear();
    QByteArray Sealed;
    if (!DecodeBase64Bytes(Parts.at(5), Sealed))
        return false;
    bool Ok = false;
    const QString Content = QString::fromUtf8(AEngine.OpenFromPeerWhy(ACall.FromGuid, Sealed, Ok, AWhy));
    const QString Prefix = PayloadPrefix(Parts.at(0), Parts.at(3), Parts.at(4));
    if (Ok && !(AExact ? Content == Prefix : Content.startsWith(Prefix))) {
        Ok = false;
        AWhy = QStringLiteral("it was signed for a different message");
    }
    if (!Ok)
        return false;
    ARest = Content.mid(Prefix.size());
    return true;
}

// Field AIndex as base64 of UTF-8 text; false when it does not decode (the command is dropped).
bool Text64(const TCommandCall &ACall, qsizetype AIndex, QString &AOut)
{
    return DecodeBase64Text(ACall.Parts.at(AIndex), AOut);
}

}  // namespace

const QList<TChatEngine::TCommandRow> &TChatEngine::CommandTable()
{
    using TCall = const TCommandCall &;
    // Word, fewest header fields, handler; then what a shorter command gets (dropped when none)
    // and whether the command's data follows its header, so that a failure leaves the
    // connection mid-stream and ends it. The small commands' failures have no effect.
    static const QList<TCommandRow> Table{
        {QStringLiteral("MSG"), 8,
         [](TChatEngine &E, TCall C) { E.ReceiveMessage(C.Connection, C.Parts, C.FromName); }, nullptr, true},
        {QStringLiteral("FILE"), 8,
         [](TChatEngine &E, TCall C) { E.FFiles->ReceiveSingle(C.Connection, C.Parts, C.FromName); },
         // The bytes that follow cannot be told apart: read as commands they would harm.
         [](TChatEngine &, TCall C) { C.Connection.Close(); }, true},
        {QStringLiteral("FILE2"), 8,
         [](TChatEngine &E, TCall C) { E.FFiles->ReceiveChunked(C.Connection, C.Parts, C.FromName); },
         [](TChatEngine &, TCall C) { C.Connection.Close(); }, true},
        {QStringLiteral("EDIT"), 6,
         [](TChatEngine &E, TCall C) {
             QString NewText, Why;
             if (OpenTied(E, C, false, NewText, Why))
                 E.RaiseCopied(&TChatEngine::OnEdit, C.Parts.at(3), C.FromGuid, C.Parts.at(4), NewText);
             else if (!Why.isEmpty())
                 E.DoStatus(QStringLiteral("SECURITY: an edit claiming to be from ") + C.FromName +
                            QStringLiteral(" was ignored: ") + Why + QLatin1Char('.'));
         }},
        {QStringLiteral("DELETE"), 6,
         [](TChatEngine &E, TCall C) {
             QString Rest, Why;
             if (OpenTied(E, C, true, Rest, Why))
                 E.RaiseCopied(&TChatEngine::OnDelete, C.Parts.at(3), C.FromGuid, C.Parts.at(4));
             else if (!Why.isEmpty())
                 E.DoStatus(QStringLiteral("SECURITY: a delete claiming to be from ") + C.FromName +
                            QStringLiteral(" was ignored: ") + Why + QLatin1Char('.'));
         },
         [](TChatEngine &E, TCall C) {
             E.DoStatus(QStringLiteral("SECURITY: an unsigned delete claiming to be from ") + C.FromName +
                        QStringLiteral(" was ignored (an older Kelvor sends these - it must be updated)."));
         }},
        {QStringLiteral("REACT"), 6,
         [](TChatEngine &E, TCall C) {
             QString Emoji;
             if (Text64(C, 5, Emoji))
                 E.RaiseCopied(&TChatEngine::OnReact, C.Parts.at(3), C.FromGuid, C.FromName, C.Parts.at(4), Emoji);
         }},
        {QStringLiteral("READ"), 5,
         [](TChatEngine &E, TCall C) {
             E.RaiseCopied(&TChatEngine::OnRead, C.Parts.at(3), C.FromGuid, C.Parts.at(4));
         }},
        {QStringLiteral("TYPING"), 4,
         [](TChatEngine &E, TCall C) { E.RaiseCopied(&TChatEngine::OnTyping, C.Parts.at(3), C.FromGuid, C.FromName); }},
        {QStringLiteral("GROUPNEW"), 4,
         [](TChatEngine &E, TCall C) {
             QString Name;
             if (Text64(C, 3, Name))
                 E.RaiseCopied(&TChatEngine::OnGroupNew, C.FromGuid, C.FromName, Name);
         }},
        {QStringLiteral("GROUPADDMEMBER"), 6,
         [](TChatEngine &E, TCall C) {
             QString Name, Member;
             if (Text64(C, 3, Name) && Text64(C, 5, Member))
                 E.RaiseCopied(&TChatEngine::OnGroupAddMember, C.FromGuid, Name, C.Parts.at(4), Member);
         }},
        {QStringLiteral("GROUPREMOVEMEMBER"), 5,
         [](TChatEngine &E, TCall C) {
             QString Name;
             if (Text64(C, 3, Name))
                 E.RaiseCopied(&TChatEngine::OnGroupRemoveMember, C.FromGuid, Name, C.Parts.at(4));
         }},
        {QStringLiteral("GROUPRENAME"), 5,
         [](TChatEngine &E, TCall C) {
             QString OldName, NewName;
             if (Text64(C, 3, OldName) && Text64(C, 4, NewName))
                 E.RaiseCopied(&TChatEngine::OnGroupRename, C.FromGuid, OldName, NewName);
         }},
        {QStringLiteral("GROUPDELETE"), 4,
         [](TChatEngine &E, TCall C) {
             QString Name;
             if (Text64(C, 3, Name))
                 E.RaiseCopied(&TChatEngine::OnGroupDelete, C.FromGuid, Name);
         }},
        {QStringLiteral("GROUPREQUEST"), 4,
         [](TChatEngine &E, TCall C) {
             QString Name;
             if (Text64(C, 3, Name))
                 E.RaiseCopied(&TChatEngine::OnGroupRequest, C.FromGuid, C.FromName, Name);
         }},
        {QStringLiteral("HISTREQUEST"), 4,
         [](TChatEngine &E, TCall C) {
             QString Name;
             if (Text64(C, 3, Name))
                 E.RaiseCopied(&TChatEngine::OnGroupHistoryRequest, C.FromGuid, C.FromName, Name);
         }},
        {QStringLiteral("DELIVERED"), 5,
         [](TChatEngine &E, TCall C) {
             const qsizetype N = C.Parts.size();
             const bool CrcOk = N >= 6 && C.Parts.at(5) == QLatin1String("1");
             bool Ok = false;
             const qint64 Delta = N >= 7 ? C.Parts.at(6).toLongLong(&Ok) : 0;
             // Stored with the received messages of the same pass.
             TReceivedItem Item;
             Item.Raise = [&E, Group = C.Parts.at(3), From = C.FromGuid, Id = C.Parts.at(4), CrcOk,
                           Delta = Ok ? Delta : qint64(0)] {
                 if (E.OnDelivered)
                     E.OnDelivered(Group, From, Id, CrcOk, Delta);
             };
             E.FReceivedQueue.Add(std::move(Item));
         }},
        {QStringLiteral("COLOCATE"), 5,
         [](TChatEngine &E, TCall C) {
             // Taking the id announces it, which belongs to the main thread's sockets.
             const QString Id = C.Parts.at(4);
             E.RaiseEvent([&E, Id] { E.SetMyColocationId(Id); });
             E.RaiseCopied(&TChatEngine::OnColocate, C.FromGuid, C.FromName, Id);
         }},
        {QStringLiteral("TIMESYNC"), 4,
         [](TChatEngine &E, TCall C) {
             E.RaiseCopied(&TChatEngine::OnTimeSync, C.FromGuid, C.FromName,
                           C.Parts.size() >= 5 ? TrimText(C.Parts.at(4)) : QString());
         }},
        {QStringLiteral("STATIONS"), 5,
         [](TChatEngine &E, TCall C) {
             QString List;
             if (Text64(C, 4, List))
                 E.RaiseCopied(&TChatEngine::OnStationList, C.FromGuid, C.FromName,
                               List.split(QLatin1Char(','), Qt::SkipEmptyParts));
         }},
        {QStringLiteral("CONNBACK"), 5,
         [](TChatEngine &E, TCall C) {
             // The answer goes to the address the sender announced, never back on this connection.
             E.SendRawTo({C.FromGuid}, JoinTabFields({QStringLiteral("CONNBACKOK"), E.MyGuid(), QString(), QString(),
                                                      C.Parts.at(4)}));
         }},
        {QStringLiteral("CONNBACKOK"), 5,
         [](TChatEngine &E, TCall C) {
             QMutexLocker Guard(&E.FLock);
             E.FConnBack.insert(C.FromGuid, C.Parts.at(4));
         }},
        {QStringLiteral("SPEEDTEST"), 4,
         [](TChatEngine &E, TCall C) { E.ServeSpeedTest(C.Connection); },  // a time-out inside ends the connection
         nullptr, true},
    };
    return Table;
}

const TChatEngine::TCommandRow *TChatEngine::FindCommand(const QString &AWord)
{
    static const QHash<QString, const TCommandRow *> Index = [] {
        QHash<QString, const TCommandRow *> Rows;
        for (const TCommandRow &Row : CommandTable())
            Rows.insert(Row.Word, &Row);
        return Rows;
    }();
    return Index.value(AWord);  // exact: letter case counts
}

bool TChatEngine::AddCommand(const QString &AWord, int AMinFields, TCommandHandler AHandler, bool AStreams)
{
    if (AWord.isEmpty() || !AHandler || FindCommand(AWord) || AWord == QLatin1String("HELLO") ||
        AWord == QLatin1String("AUTH"))
        return false;
    QMutexLocker Guard(&FCommandLock);
    if (FAddedCommands.contains(AWord))
        return false;
    FAddedCommands.insert(AWord, TAddedCommand{std::max(AMinFields, 4), std::move(AHandler), AStreams});
    return true;
}

// ---------------------------------------------------------------------------------------------
// One command

void TChatEngine::ServeConnection(TPeerConnection &AConnection)
{
    AConnection.SetReadTimeout(FTimings.CommandReadMs);
    const QString First = AConnection.ReadLine();
    // Nothing within the time-out, a blank line or a peer that went away: the connection ends
    // (the idle limit of a command connection is one read time-out).
    if (First.isEmpty()) {
        AConnection.Close();
        return;
    }
    if (First.startsWith(QLatin1String("HELLO\t"))) {
        FHello->Serve(AConnection, First);
        return;
    }

    QString Header = First;
    if (First.startsWith(QLatin1String("AUTH\t"))) {
        Header = AConnection.ReadLine();
        if (Header.isEmpty()) {
            AConnection.Close();
            return;
        }
    }
    const QStringList Parts = Header.split(ServerTab);
    if (Parts.size() < 4)
        return;
    const QString &Cmd = Parts.at(0);
    const QString &FromGuid = Parts.at(1);

    QString FromName;
    if (!Parts.at(2).isEmpty() && !DecodeBase64Text(Parts.at(2), FromName))
        FromName = FromGuid;

    // A header without an AUTH line in front of it is offered as its own AUTH line and fails.
    QString Why;
    qint64 SignedMs = 0;
    if (!CheckAuth(First, Header, FromGuid, Why, &SignedMs)) {
        DoStatus(QStringLiteral("SECURITY: %1 claiming to be from %2 (%3) was ignored: %4.")
                     .arg(Cmd, FromName, AConnection.PeerIP(), Why));
        AConnection.Close();
        return;
    }
    if (Parts.at(2).isEmpty()) {
        TPeerInfo Peer;
        FromName = TryGetPeer(FromGuid, Peer) && !Peer.Name.isEmpty() ? Peer.Name : FromGuid;
    }
    const TCommandCall Call{AConnection, Parts, FromGuid, FromName, SignedMs};

    if (const TCommandRow *Row = FindCommand(Cmd)) {
        if (Parts.size() < Row->MinFields) {
            if (Row->Short)
                Row->Short(*this, Call);
            return;
        }
        if (Row->Streams) {
            Row->Handler(*this, Call);  // an error here ends the connection (AcceptConnection)
            return;
        }
        try {
            Row->Handler(*this, Call);
        } catch (...) {
            DoStatus(QStringLiteral("A %1 command from %2 had no effect: %3.")
                         .arg(Cmd, FromName, ExceptionText(std::current_exception())));
        }
        return;
    }

    // A word that a centre added; any other is dropped.
    TAddedCommand Added;
    {
        QMutexLocker Guard(&FCommandLock);
        const auto Found = FAddedCommands.constFind(Cmd);
        if (Found == FAddedCommands.cend() || Parts.size() < Found->MinFields)
            return;
        Added = *Found;
    }
    try {
        Added.Handler(Call);
    } catch (...) {
        // A row that streams may have left its data half read: what follows is not a command.
        if (Added.Streams) {
            DoStatus(QStringLiteral("The %1 command from %2 failed (%3); its connection was closed.")
                         .arg(Cmd, FromName, ExceptionText(std::current_exception())));
            AConnection.Close();
        } else {
            DoStatus(QStringLiteral("A %1 command from %2 had no effect: %3.")
                         .arg(Cmd, FromName, ExceptionText(std::current_exception())));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// MSG

TIncomingChatMsg IncomingFromHeader(const QStringList &AParts, const QString &AFromName, qint64 AReadAtMs)
{
    TIncomingChatMsg Msg;
    Msg.FromGuid = AParts.at(1);
    Msg.FromName = AFromName;
    Msg.GroupName = AParts.at(3);
    Msg.MsgId = AParts.at(4);
    Msg.ReadAtUtcMs = AReadAtMs;
    // A "ts" that is not a number says nothing about the sender's clock.
    bool TsOk = false;
    const qint64 SentMs = TailValue(AParts, QStringLiteral("ts")).toLongLong(&TsOk);
    if (TsOk) {
        Msg.HasClockDelta = true;
        Msg.SenderClockDeltaMs = AReadAtMs - SentMs;
    }
    // Passed on from another author: the signer stays the sender; the author is shown beside.
    const QString OrigGuid = TailValue(AParts, QStringLiteral("og"));
    if (!OrigGuid.isEmpty()) {
        Msg.IsRelayed = true;
        Msg.OrigGuid = OrigGuid;
        if (!DecodeBase64Text(TailValue(AParts, QStringLiteral("on")), Msg.OrigName))
            Msg.OrigName = AFromName;
    }
    return Msg;
}

void TChatEngine::ReceiveMessage(TPeerConnection &, const QStringList &AParts, const QString &AFromName)
{
    TIncomingChatMsg Msg = IncomingFromHeader(AParts, AFromName, UtcNowMs());
    Msg.ReplyToId = AParts.at(5);
    Msg.Kind = mkText;

    QByteArray Sealed;
    if (!DecodeBase64Bytes(AParts.at(7), Sealed))
        return;

    bool CrcOk = false;
    try {
        SetStage(wsDecrypting);
        bool Opened = false;
        QString Why;
        QByteArray Content = OpenFromPeerWhy(Msg.FromGuid, Sealed, Opened, Why);
        if (!Opened) {
            Msg.Body = NotVerifiedBody;
            DoStatus(QStringLiteral("SECURITY: a message claiming to be from ") + AFromName +
                     QStringLiteral(" was not delivered: ") + Why + QLatin1Char('.'));
            if (Why.contains(QLatin1String("(replay)"))) {
                SetStage(wsIdle);
                return;  // a copy played back: no event and no receipt
            }
        } else {
            if (AParts.at(6) == QLatin1String("1")) {
                SetStage(wsDecompressing);
                Content = ZDecompress(Content, MaxMessageTextBytes);
            }
            SetStage(wsChecksum);
            const QString Crc = TailValue(AParts, QStringLiteral("crc"));
            if (!Crc.isEmpty() && Crc.compare(Crc32Hex(Content), Qt::CaseInsensitive) != 0) {
                Msg.Body = CorruptedBody;
                DoStatus(QStringLiteral("Checksum FAILED on a message from ") + AFromName +
                         QStringLiteral(" - it was damaged in transit."));
            } else {
                CrcOk = !Crc.isEmpty();
                Msg.Body = QString::fromUtf8(Content);
            }
        }
    } catch (...) {
        Msg.Body = UndecryptableBody;
        CrcOk = false;
    }
    SetStage(wsIdle);
    // Stored on the main thread first; the receipt goes once that is committed.
    FReceivedQueue.Add(ChatItem(Msg, true, CrcOk));
}

// ---------------------------------------------------------------------------------------------
// Received messages: grouped into one store transaction per pass of the main thread, receipted
// after its commit (TReceivedQueue)

TReceivedItem TChatEngine::ChatItem(const TIncomingChatMsg &AMsg, bool AReceipt, bool ACrcOk) const
{
    TReceivedItem Item;
    Item.Raise = [this, AMsg] {
        if (OnChatMessage)
            OnChatMessage(AMsg, mdIncoming);
    };
    Item.FailKey = TReceivedQueue::ReceiptKey(AMsg.FromGuid, AMsg.MsgId);
    Item.HasReceipt = AReceipt;
    Item.ToGuid = AMsg.FromGuid;
    Item.GroupName = AMsg.GroupName;
    Item.MsgId = AMsg.MsgId;
    Item.CrcOk = ACrcOk;
    Item.DeltaMs = AMsg.SenderClockDeltaMs;
    return Item;
}

void TChatEngine::QueueStored(QObject *AContext, std::function<void()> AWork)
{
    TReceivedItem Item;
    Item.Raise = [Context = QPointer<QObject>(AContext), AWork = std::move(AWork)] {
        if (Context)
            AWork();
    };
    FReceivedQueue.Add(std::move(Item));
}

void TChatEngine::AfterStored(std::function<void()> AWork)
{
    FReceivedQueue.AfterStored(std::move(AWork));
}

void TChatEngine::StopTakingMessages()
{
    FReceivedQueue.StopTaking();
}

TReceivedQueueEnv TChatEngine::ReceivedQueueEnv()
{
    TReceivedQueueEnv Env;
    // Posted to the engine, so a call still waiting when the engine goes is dropped with it.
    Env.Post = [this](std::function<void()> AWork) { QMetaObject::invokeMethod(this, std::move(AWork), Qt::QueuedConnection); };
    Env.OnEngineThread = [this] { return OnMainThread(); };
    Env.Log = [this](const QString &AText) { DoStatus(AText); };
    Env.StoreBegin = [this] {
        if (OnStoreBegin)
            OnStoreBegin();
    };
    Env.StoreCommit = [this] { return !OnStoreCommit || OnStoreCommit(); };
    Env.SendReceipt = [this](const TReceivedItem &AItem) {
        SendDelivered(AItem.ToGuid, AItem.GroupName, AItem.MsgId, AItem.CrcOk, AItem.DeltaMs);
    };
    return Env;
}

// ---------------------------------------------------------------------------------------------
// SPEEDTEST: length-prefixed blocks counted for a while, answered with what was counted

void TChatEngine::ServeSpeedTest(TPeerConnection &AConnection)
{
    AConnection.SetReadTimeout(FTimings.SpeedReadMs);
    bool Started = false;
    quint64 StartTick = 0;
    qint64 Counted = 0;
    for (;;) {
        const auto Length = static_cast<qint32>(AConnection.ReadUInt32BE());
        if (Length < 1 || Length > SpeedBlockMax)
            break;
        AConnection.ReadExactly(Length);
        if (!Started) {
            Started = true;  // the first block starts the clock and is not counted
            StartTick = FTick();
        } else {
            Counted += Length;
        }
        if (Counted > ServerCountMax || FTick() - StartTick > quint64(FTimings.SpeedCountMs))
            break;
    }
    if (Started)
        AConnection.WriteLineUncapped(JoinTabFields(
            {QStringLiteral("SPEEDOK"), QString::number(Counted), QString::number(FTick() - StartTick)}));
}

// ---------------------------------------------------------------------------------------------
// Receipts and connect-back answers

void TChatEngine::SendDelivered(const QString &AToGuid, const QString &AGroupName, const QString &AMsgId,
                                bool ACrcOk, qint64 ADeltaMs)
{
    try {
        if (AToGuid.compare(MyGuid(), Qt::CaseInsensitive) == 0)
            return;
        TPeerInfo Peer;
        if (!TryGetPeer(AToGuid, Peer))
            return;
        const QString Line = JoinTabFields({QStringLiteral("DELIVERED"), MyGuid(), EncodeBase64Text(MyName()), AGroupName,
                                            AMsgId, ServerFlag(ACrcOk), QString::number(ADeltaMs)});
        QueueSend(AToGuid, Peer.IP, Peer.Port, Line);
    } catch (...) {
        // A receipt that cannot be queued is simply not sent.
    }
}

bool TChatEngine::ConnectBackReceived(const QString &AGuid, const QString &AToken) const
{
    QMutexLocker Guard(&FLock);
    const auto It = FConnBack.constFind(AGuid);
    return It != FConnBack.constEnd() && *It == AToken;
}
