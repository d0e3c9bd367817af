// The TCP command server: what other stations send to the data port and the backup entrance.
// Each ServeConnection call handles one command: an AUTH line and the header line it signs,
// checked against the sender's pinned key and the replay guard, then handled here (chat
// commands, receipts, colocation, time sync, station lists, connect-back, speed test) or handed
// to OnExtraCommand on this connection's thread.
//
// Header: word, sender GUID, sender name (base64, normally empty), group, the command's fields;
// MSG carries key=value tails from field 8 on (crc, ts, og, on).

#include "net/UChatCore.h"

#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UPeerConnection.h"

#include <QMutexLocker>

namespace {

const QChar Tab = QLatin1Char('\t');

// The most a received message text may inflate to. A header line of 16 KiB leaves room for
// about 12 KiB of compressed text; real text shrinks a few times over, so anything near this
// bound is a crafted stream (deflate reaches about 1000:1) and gets the failure placeholder.
constexpr qint64 MaxMessageTextBytes = 4 * 1024 * 1024;

// Speed-test server: block lengths accepted, and the most it counts.
constexpr qint32 SpeedBlockMax = 4096;
constexpr qint64 SpeedCountMax = 268435456;

const QString NotVerifiedBody = QStringLiteral("[Message failed identity verification - not delivered]");
const QString CorruptedBody = QStringLiteral("[Message corrupted in transit - checksum failed]");
const QString UndecryptableBody = QStringLiteral("[Could not decrypt message]");

QString Flag(bool AValue)
{
    return AValue ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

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
        ServeHello(AConnection, First);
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
    const QStringList Parts = Header.split(Tab);
    const qsizetype N = Parts.size();
    if (N < 4)
        return;
    const QString &Cmd = Parts.at(0);
    const QString &FromGuid = Parts.at(1);

    QString FromName;
    if (!Parts.at(2).isEmpty() && !DecodeBase64Text(Parts.at(2), FromName))
        FromName = FromGuid;

    // A header without an AUTH line in front of it is offered as its own AUTH line and fails.
    QString Why;
    if (!CheckAuth(First, Header, FromGuid, Why)) {
        DoStatus(QStringLiteral("SECURITY: %1 claiming to be from %2 (%3) was ignored: %4.")
                     .arg(Cmd, FromName, AConnection.PeerIP(), Why));
        AConnection.Close();
        return;
    }
    if (Parts.at(2).isEmpty()) {
        TPeerInfo Peer;
        FromName = TryGetPeer(FromGuid, Peer) && !Peer.Name.isEmpty() ? Peer.Name : FromGuid;
    }

    if (Cmd == QLatin1String("MSG")) {
        if (N >= 8)
            ReceiveMessage(AConnection, Parts, FromName);
        return;
    }
    if (Cmd == QLatin1String("FILE") || Cmd == QLatin1String("FILE2")) {
        if (N < 8)
            AConnection.Close();  // the bytes that follow cannot be told apart: read as commands they would harm
        else if (Cmd == QLatin1String("FILE"))
            ReceiveSingleFile(AConnection, Parts, FromName);
        else
            ReceiveChunkedFile(AConnection, Parts, FromName);
        return;
    }
    if (Cmd == QLatin1String("SPEEDTEST")) {
        ServeSpeedTest(AConnection);  // a time-out inside ends the connection
        return;
    }
    if (Cmd == QLatin1String("DELETE") && N < 6) {
        DoStatus(QStringLiteral("SECURITY: an unsigned delete claiming to be from ") + FromName +
                 QStringLiteral(" was ignored (an older Kelvor sends these - it must be updated)."));
        return;
    }

    // The small commands: bad base64, too few fields or an exception leave no effect.
    try {
        const QString &Group = Parts.at(3);
        auto Text = [&Parts](qsizetype AIndex, QString &AOut) { return DecodeBase64Text(Parts.at(AIndex), AOut); };

        // EDIT and DELETE: the sealed content must open and be tied to this very message.
        auto OpenTied = [&](const QString &ALogStart, const QString &AWord, bool AExact, QString &ARest) {
            QByteArray Sealed;
            if (!DecodeBase64Bytes(Parts.at(5), Sealed))
                return false;
            bool Ok = false;
            QString OpenWhy;
            const QString Content = QString::fromUtf8(OpenFromPeerWhy(FromGuid, Sealed, Ok, OpenWhy));
            const QString Prefix = PayloadPrefix(AWord, Group, Parts.at(4));
            if (Ok && !(AExact ? Content == Prefix : Content.startsWith(Prefix))) {
                Ok = false;
                OpenWhy = QStringLiteral("it was signed for a different message");
            }
            if (!Ok) {
                DoStatus(ALogStart + FromName + QStringLiteral(" was ignored: ") + OpenWhy + QLatin1Char('.'));
                return false;
            }
            ARest = Content.mid(Prefix.size());
            return true;
        };

        if (Cmd == QLatin1String("EDIT")) {
            QString NewText;
            if (N >= 6 && OpenTied(QStringLiteral("SECURITY: an edit claiming to be from "), Cmd, false, NewText))
                RaiseCopied(&TChatEngine::OnEdit, Group, FromGuid, Parts.at(4), NewText);
        } else if (Cmd == QLatin1String("DELETE")) {
            QString Rest;
            if (OpenTied(QStringLiteral("SECURITY: a delete claiming to be from "), Cmd, true, Rest))
                RaiseCopied(&TChatEngine::OnDelete, Group, FromGuid, Parts.at(4));
        } else if (Cmd == QLatin1String("REACT")) {
            QString Emoji;
            if (N >= 6 && Text(5, Emoji))
                RaiseCopied(&TChatEngine::OnReact, Group, FromGuid, FromName, Parts.at(4), Emoji);
        } else if (Cmd == QLatin1String("READ")) {
            if (N >= 5)
                RaiseCopied(&TChatEngine::OnRead, Group, FromGuid, Parts.at(4));
        } else if (Cmd == QLatin1String("TYPING")) {
            RaiseCopied(&TChatEngine::OnTyping, Group, FromGuid, FromName);
        } else if (Cmd == QLatin1String("GROUPNEW")) {
            QString Name;
            if (Text(3, Name))
                RaiseCopied(&TChatEngine::OnGroupNew, FromGuid, FromName, Name);
        } else if (Cmd == QLatin1String("GROUPADDMEMBER")) {
            QString Name, Member;
            if (N >= 6 && Text(3, Name) && Text(5, Member))
                RaiseCopied(&TChatEngine::OnGroupAddMember, FromGuid, Name, Parts.at(4), Member);
        } else if (Cmd == QLatin1String("GROUPREMOVEMEMBER")) {
            QString Name;
            if (N >= 5 && Text(3, Name))
                RaiseCopied(&TChatEngine::OnGroupRemoveMember, FromGuid, Name, Parts.at(4));
        } else if (Cmd == QLatin1String("GROUPRENAME")) {
            QString OldName, NewName;
            if (N >= 5 && Text(3, OldName) && Text(4, NewName))
                RaiseCopied(&TChatEngine::OnGroupRename, FromGuid, OldName, NewName);
        } else if (Cmd == QLatin1String("GROUPDELETE")) {
            QString Name;
            if (Text(3, Name))
                RaiseCopied(&TChatEngine::OnGroupDelete, FromGuid, Name);
        } else if (Cmd == QLatin1String("GROUPREQUEST")) {
            QString Name;
            if (Text(3, Name))
                RaiseCopied(&TChatEngine::OnGroupRequest, FromGuid, FromName, Name);
        } else if (Cmd == QLatin1String("HISTREQUEST")) {
            QString Name;
            if (Text(3, Name))
                RaiseCopied(&TChatEngine::OnGroupHistoryRequest, FromGuid, FromName, Name);
        } else if (Cmd == QLatin1String("DELIVERED")) {
            if (N >= 5) {
                const bool CrcOk = N >= 6 && Parts.at(5) == QLatin1String("1");
                bool Ok = false;
                const qint64 Delta = N >= 7 ? Parts.at(6).toLongLong(&Ok) : 0;
                RaiseCopied(&TChatEngine::OnDelivered, Group, FromGuid, Parts.at(4), CrcOk, Ok ? Delta : qint64(0));
            }
        } else if (Cmd == QLatin1String("COLOCATE")) {
            if (N >= 5) {
                // Taking the id announces it, which belongs to the main thread's sockets.
                const QString Id = Parts.at(4);
                RaiseEvent([this, Id] { SetMyColocationId(Id); });
                RaiseCopied(&TChatEngine::OnColocate, FromGuid, FromName, Id);
            }
        } else if (Cmd == QLatin1String("TIMESYNC")) {
            RaiseCopied(&TChatEngine::OnTimeSync, FromGuid, FromName, N >= 5 ? TrimText(Parts.at(4)) : QString());
        } else if (Cmd == QLatin1String("STATIONS")) {
            QString List;
            if (N >= 5 && Text(4, List))
                RaiseCopied(&TChatEngine::OnStationList, FromGuid, FromName,
                            List.split(QLatin1Char(','), Qt::SkipEmptyParts));
        } else if (Cmd == QLatin1String("CONNBACK")) {
            // The answer goes to the address the sender announced, never back on this connection.
            if (N >= 5)
                SendRawTo({FromGuid}, JoinTabFields({QStringLiteral("CONNBACKOK"), FMyGuid, QString(), QString(),
                                                     Parts.at(4)}));
        } else if (Cmd == QLatin1String("CONNBACKOK")) {
            if (N >= 5) {
                QMutexLocker Guard(&FLock);
                FConnBack.insert(FromGuid, Parts.at(4));
            }
        } else if (OnExtraCommand) {
            try {
                OnExtraCommand(AConnection, Cmd, Parts, FromGuid, FromName);
            } catch (...) {
                // The handler may have left its data half read: what follows is not a command.
                AConnection.Close();
            }
        }
    } catch (...) {
        // The command has no effect.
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
    RaiseCopied(&TChatEngine::OnChatMessage, Msg, mdIncoming);
    SendDelivered(Msg.FromGuid, Msg.GroupName, Msg.MsgId, CrcOk, Msg.SenderClockDeltaMs);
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
        if (Counted > SpeedCountMax || FTick() - StartTick > quint64(FTimings.SpeedCountMs))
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
        if (AToGuid.compare(FMyGuid, Qt::CaseInsensitive) == 0)
            return;
        TPeerInfo Peer;
        if (!TryGetPeer(AToGuid, Peer))
            return;
        const QString Line = JoinTabFields({QStringLiteral("DELIVERED"), FMyGuid, EncodeBase64Text(MyName()), AGroupName,
                                            AMsgId, Flag(ACrcOk), QString::number(ADeltaMs)});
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
