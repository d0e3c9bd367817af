// The protocol half of the task centre: creating, answering and withdrawing tasks, the outbox
// and its resending, and the four received command words.

#include "tasks/UTaskCenter.h"

#include "net/UChatCore.h"
#include "net/UPeerConnection.h"
#include "platform/sqldb.h"

#include <exception>

namespace {
const QString WordTask = QStringLiteral("TASK");
const QString WordStatus = QStringLiteral("TASKSTATUS");
const QString WordWithdraw = QStringLiteral("TASKWITHDRAW");
const QString WordAck = QStringLiteral("TASKACK");

// What sealing adds to a payload at most: the wrapped one-time key, the signed stamp, the
// signature (RSA-2048) with their length fields, and the blob's nonce and tag.
constexpr qint64 SealOverheadBound = 768;

// The literal "id" member of a task in stored message JSON.
QString IdMember(const QString &ATaskId)
{
    return QStringLiteral("\"id\":\"") + ATaskId + QLatin1Char('"');
}
}  // namespace

bool TaskIdAcceptable(const QString &AId)
{
    if (AId.isEmpty() || AId.size() > 64)
        return false;
    for (const QChar C : AId) {
        const ushort U = C.unicode();
        if (U < 0x20 || U > 0x7E || U == '"' || U == '\\')
            return false;
    }
    return true;
}

qint64 TaskLineLength(const QString &ACmd, const QString &AFromGuid, qint64 AJsonBytes)
{
    const qint64 Sealed = AJsonBytes + SealOverheadBound;
    const qint64 Base64 = (Sealed + 2) / 3 * 4;
    return ACmd.toUtf8().size() + 1 + AFromGuid.toUtf8().size() + 3 + Base64;
}

QString TTaskCenter::PeerName(const QString &AGuid) const
{
    TPeerInfo Peer;
    if (FEngine && FEngine->TryGetPeer(AGuid, Peer) && !Peer.Name.isEmpty())
        return Peer.Name;
    return AGuid;
}

QString TTaskCenter::MyGuid() const
{
    return FEngine ? FEngine->MyGuid() : QString();
}

QString TTaskCenter::MyName() const
{
    return FEngine ? FEngine->MyName() : QString();
}

// ---- Sending

bool TTaskCenter::SendLine(const QString &AToGuid, const QString &ACmd, const QString &AJson)
{
    if (FClosing || !FEngine)
        return false;
    TPeerInfo Peer;
    if (!FEngine->TryGetPeer(AToGuid, Peer))
        return false;
    const QByteArray Sealed = FEngine->SealForPeer(AToGuid, AJson.toUtf8());
    if (Sealed.isEmpty())
        return false;
    if (OnSendLine && !OnSendLine(ACmd, AToGuid))
        return true;  // handed over, and lost on the way
    FEngine->SendRawTo({AToGuid}, JoinTabFields({ACmd, MyGuid(), QString(), QString(), EncodeBase64Bytes(Sealed)}));
    return true;
}

void TTaskCenter::SendOutboxRow(const QString &AMid, const QString &AToGuid, const QString &ACmd,
                                const QString &AJson)
{
    if (!SendLine(AToGuid, ACmd, AJson))
        return;  // the row waits for the next attempt
    FConn.Prepare("UPDATE TaskOutbox SET LastTry = :T WHERE Mid = :M").Bind(":T", NowUtcIso()).Bind(":M", AMid).Run();
}

void TTaskCenter::SendAck(const QString &AToGuid, const QString &AMid)
{
    TJsonValue O = TJsonValue::Object();
    O.Add("mid", TJsonValue::String(AMid));
    SendLine(AToGuid, WordAck, WriteJson(O));
}

void TTaskCenter::QueueMessage(const QString &AToGuid, const QString &ACmd, TJsonValue AObject,
                               const QString &ATaskTitle)
{
    const QString Mid = NewMessageId();
    AObject.Add("mid", TJsonValue::String(Mid));
    const QString Json = WriteJson(AObject);
    // A line past the receivers' limit could never arrive and would be resent for ever.
    const qint64 Length = TaskLineLength(ACmd, MyGuid(), Json.toUtf8().size());
    if (Length > MaxLineBytes) {
        Log(QString("Tasks: the %1 message of task \"%2\" to %3 would be %4 bytes long, above the %5 a station "
                    "reads - not sent.")
                .arg(ACmd, ATaskTitle, PeerName(AToGuid))
                .arg(Length)
                .arg(MaxLineBytes));
        return;
    }
    FConn.Prepare("INSERT INTO TaskOutbox (Mid, ToGuid, Cmd, Json, LastTry) VALUES (:M, :G, :C, :J, :T)")
        .Bind(":M", Mid)
        .Bind(":G", AToGuid)
        .Bind(":C", ACmd)
        .Bind(":J", Json)
        .Bind(":T", NowUtcIso())
        .Run();
    SendOutboxRow(Mid, AToGuid, ACmd, Json);
}

// ---- Actions of this station

QString TTaskCenter::CreateAndSend(const TTask &ATask, const std::map<QString, QString> &ARecipients)
{
    TTask T = ATask;
    T.Id = NewMessageId();
    T.Incoming = false;
    T.CreatorGuid = MyGuid();
    T.CreatorName = MyName();
    T.CreatedUtc = NowUtcIso();
    T.Withdrawn = false;
    T.MyStatus.clear();

    // The message is the same for every recipient but its 32-digit mid: refused as a whole when
    // it would not fit on a line.
    TJsonValue Probe = EncodeTaskJson(T);
    Probe.Add("mid", TJsonValue::String(T.Id));
    const qint64 Length = TaskLineLength(WordTask, MyGuid(), WriteJson(Probe).toUtf8().size());
    if (Length > MaxLineBytes) {
        Log(QString("Tasks: task \"%1\" would need a line of %2 bytes, above the %3 a station reads - not sent. "
                    "Shorten the description or the items.")
                .arg(T.Title)
                .arg(Length)
                .arg(MaxLineBytes));
        return QString();
    }

    {
        TSqlTransaction Tx(FConn);
        StoreTask(T);
        AddEvent(NewMessageId(), T.Id, T.CreatedUtc, T.CreatorGuid, T.CreatorName, "SENT", "To " + T.ToText);
        Tx.Commit();
    }
    for (const auto &[Guid, Name] : ARecipients) {
        if (Guid.compare(MyGuid(), Qt::CaseInsensitive) == 0)
            continue;
        FConn.Prepare("INSERT OR REPLACE INTO TaskRecipients (TaskId, Guid, Name, Delivered, Status, StatusUtc, Note) "
                      "VALUES (:T, :G, :N, 0, '', '', '')")
            .Bind(":T", T.Id)
            .Bind(":G", Guid)
            .Bind(":N", Name)
            .Run();
        QueueMessage(Guid, WordTask, EncodeTaskJson(T), T.Title);
    }
    Log(QString("Task sent: \"%1\" to %2 (%3 station(s)).").arg(T.Title, T.ToText).arg(ARecipients.size()));
    Changed(T.Id);
    return T.Id;
}

bool TTaskCenter::Answer(const QString &ATaskId, const QString &AStatus, const QString &ANote)
{
    TTask T;
    if (!GetTask(ATaskId, T) || !T.Incoming)
        return false;
    const QString Utc = NowUtcIso();
    TJsonValue O = TJsonValue::Object();
    O.Add("task", TJsonValue::String(T.Id));
    O.Add("status", TJsonValue::String(AStatus));
    O.Add("note", TJsonValue::String(ANote));
    O.Add("utc", TJsonValue::String(Utc));
    // An answer that could never reach the creator is refused before anything changes.
    TJsonValue Probe = O;
    Probe.Add("mid", TJsonValue::String(QString(32, QLatin1Char('0'))));  // a mid is 32 digits
    const qint64 Length = TaskLineLength(WordStatus, MyGuid(), WriteJson(Probe).toUtf8().size());
    if (Length > MaxLineBytes) {
        Log(QString("Tasks: the answer to task \"%1\" would need a line of %2 bytes, above the %3 a station reads - "
                    "not sent. Shorten the note.")
                .arg(T.Title)
                .arg(Length)
                .arg(MaxLineBytes));
        return false;
    }
    FConn.Prepare("UPDATE Tasks SET MyStatus = :S WHERE Id = :I").Bind(":S", AStatus).Bind(":I", T.Id).Run();
    AddEvent(NewMessageId(), T.Id, Utc, MyGuid(), MyName(), AStatus, ANote);
    QueueMessage(T.CreatorGuid, WordStatus, O, T.Title);
    Log(QString("Task \"%1\": answered %2.").arg(T.Title, TaskStatusCaption(AStatus)));
    Changed(T.Id);
    if (OnAnswer)
        OnAnswer(T.Id, T.Title, T.CreatorGuid, T.CreatorName, AStatus, ANote, true);
    return true;
}

void TTaskCenter::Withdraw(const QString &ATaskId)
{
    TTask T;
    if (!GetTask(ATaskId, T) || T.Incoming || T.Withdrawn)
        return;
    const QString Utc = NowUtcIso();
    FConn.Prepare("UPDATE Tasks SET Withdrawn = 1 WHERE Id = :I").Bind(":I", T.Id).Run();
    AddEvent(NewMessageId(), T.Id, Utc, MyGuid(), MyName(), "WITHDRAWN", QString());
    for (const TTaskRecipient &R : GetRecipients(T.Id)) {
        if (R.Delivered) {
            TJsonValue O = TJsonValue::Object();
            O.Add("task", TJsonValue::String(T.Id));
            O.Add("utc", TJsonValue::String(Utc));
            QueueMessage(R.Guid, WordWithdraw, O, T.Title);
        } else {
            // Found by the exact "id" member, never by a pattern.
            FConn.Prepare("DELETE FROM TaskOutbox WHERE ToGuid = :G AND Cmd = 'TASK' AND instr(Json, :Id) > 0")
                .Bind(":G", R.Guid)
                .Bind(":Id", IdMember(T.Id))
                .Run();
        }
    }
    Log(QString("Task withdrawn: \"%1\".").arg(T.Title));
    Changed(T.Id);
}

// ---- Resending

void TTaskCenter::PeerAppeared(const QString &AGuid)
{
    if (FClosing)
        return;
    struct TRow
    {
        QString Mid, ToGuid, Cmd, Json;
    };
    QList<TRow> Rows;
    {
        TSqlStatement Q = FConn.Prepare("SELECT Mid, ToGuid, Cmd, Json FROM TaskOutbox WHERE ToGuid = :G");
        Q.Bind(":G", AGuid);
        while (Q.Step())
            Rows.append(TRow{Q.Text(0), Q.Text(1), Q.Text(2), Q.Text(3)});
    }
    for (const TRow &R : Rows)
        SendOutboxRow(R.Mid, R.ToGuid, R.Cmd, R.Json);
}

void TTaskCenter::ResendTick()
{
    if (FClosing)
        return;
    struct TRow
    {
        QString Mid, ToGuid, Cmd, Json;
    };
    QList<TRow> Rows;
    const QDateTime Now = TaskClockUtc();
    {
        TSqlStatement Q = FConn.Prepare("SELECT Mid, ToGuid, Cmd, Json, LastTry FROM TaskOutbox");
        while (Q.Step()) {
            QDateTime Last;
            if (ParseIsoUtc(Q.Text(4), Last) && qAbs(Last.msecsTo(Now)) / 1000 < FTimings.RetryAfterSec)
                continue;  // tried a moment ago
            Rows.append(TRow{Q.Text(0), Q.Text(1), Q.Text(2), Q.Text(3)});
        }
    }
    for (const TRow &R : Rows)
        SendOutboxRow(R.Mid, R.ToGuid, R.Cmd, R.Json);
}

// ---- Receiving

bool TTaskCenter::HandleCommand(TPeerConnection &, const QString &ACmd, const QStringList &AParts,
                                const QString &AFromGuid, const QString &)
{
    if (ACmd != WordTask && ACmd != WordStatus && ACmd != WordWithdraw && ACmd != WordAck)
        return false;
    if (FClosing || AParts.size() < 5)
        return true;
    // The name in logs and events is the station table's name of the verified sender, never the
    // name field of the line, which the sender fills as it likes.
    const QString FromName = PeerName(AFromGuid);
    OpenTextAndQueue(
        FEngine, this, AFromGuid, AParts.at(4),
        [this, ACmd, AFromGuid, FromName](const QString &AText) {
            if (FClosing)
                return;
            try {
                ProcessMessage(ACmd, AFromGuid, FromName, AText);
            } catch (const std::exception &E) {
                Log("Tasks: a " + ACmd + " message from " + FromName + " could not be stored: " + QString::fromUtf8(E.what()));
            }
        },
        [this, FromName] { Log("SECURITY: a task message from " + FromName + " could not be opened and was ignored."); });
    return true;
}

void TTaskCenter::ProcessMessage(const QString &ACmd, const QString &AFromGuid, const QString &AFromName,
                                 const QString &AText)
{
    TJsonValue O;
    if (!ReadJson(AText, O) || !O.IsObject())
        return;  // dropped without a word and without an acknowledgement
    if (ACmd == WordTask)
        ReceiveTask(AFromGuid, AFromName, O);
    else if (ACmd == WordStatus)
        ReceiveStatus(AFromGuid, AFromName, O);
    else if (ACmd == WordWithdraw)
        ReceiveWithdraw(AFromGuid, AFromName, O);
    else if (ACmd == WordAck)
        ReceiveAck(AFromGuid, O);
}

void TTaskCenter::ReceiveTask(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject)
{
    TTask T;
    DecodeTaskJson(AObject, T);
    if (T.Id.isEmpty())
        return;
    if (!TaskIdAcceptable(T.Id)) {
        // It could never be found again by its exact "id" member: not acknowledged, not stored.
        Log("Tasks: a task from " + AFromName + " with an unusable id was ignored.");
        return;
    }
    SendAck(AFromGuid, AObject.Str("mid"));
    TTask Known;
    if (GetTask(T.Id, Known))
        return;
    // Times in the fixed form, so that ordering and retention hold for every stored row.
    const QString Now = NowUtcIso();
    T.CreatedUtc = NormalizeIsoUtc(T.CreatedUtc, Now);
    T.DeadlineUtc = NormalizeIsoUtc(T.DeadlineUtc, QString());
    T.Incoming = true;
    T.CreatorGuid = AFromGuid;
    T.CreatorName = AFromName;
    T.Withdrawn = false;
    T.MyStatus.clear();
    {
        TSqlTransaction Tx(FConn);
        StoreTask(T);
        AddEvent(NewMessageId(), T.Id, T.CreatedUtc, AFromGuid, AFromName, "SENT", "To " + T.ToText);
        Tx.Commit();
    }
    Log(QString("New task from %1: \"%2\" (%3).").arg(AFromName, T.Title, TaskPriorityCaption(T.Priority)));
    Changed(T.Id);
    if (OnReceived)
        OnReceived(T.Id);
}

void TTaskCenter::ReceiveStatus(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject)
{
    const QString Mid = AObject.Str("mid");
    const QString TaskId = AObject.Str("task");
    const QString Status = AObject.Str("status");
    const QString Note = AObject.Str("note");
    const QString Utc = NormalizeIsoUtc(AObject.Str("utc"), NowUtcIso());
    SendAck(AFromGuid, Mid);

    TTask T;
    if (!GetTask(TaskId, T) || T.Incoming)
        return;
    TSqlStatement Recipient =
        FConn.Prepare("SELECT Guid FROM TaskRecipients WHERE TaskId = :T AND Guid = :G COLLATE NOCASE");
    Recipient.Bind(":T", TaskId).Bind(":G", AFromGuid);
    if (!Recipient.Step())
        return;
    TSqlStatement Seen = FConn.Prepare("SELECT 1 FROM TaskEvents WHERE Mid = :M");
    Seen.Bind(":M", Mid);
    if (!Mid.isEmpty() && Seen.Step())
        return;

    {
        TSqlTransaction Tx(FConn);
        AddEvent(Mid, TaskId, Utc, AFromGuid, AFromName, Status, Note);
        FConn.Prepare("UPDATE TaskRecipients SET Delivered = 1, Status = :S, StatusUtc = :U, Note = :N "
                      "WHERE TaskId = :T AND Guid = :G COLLATE NOCASE")
            .Bind(":S", Status)
            .Bind(":U", Utc)
            .Bind(":N", Note)
            .Bind(":T", TaskId)
            .Bind(":G", AFromGuid)
            .Run();
        Tx.Commit();
    }
    if (!Note.isEmpty())
        Log(QString("Task \"%1\": %2 answered %3 - %4").arg(T.Title, AFromName, TaskStatusCaption(Status), Note));
    else
        Log(QString("Task \"%1\": %2 answered %3.").arg(T.Title, AFromName, TaskStatusCaption(Status)));
    Changed(TaskId);
    if (OnAnswer)
        OnAnswer(TaskId, T.Title, AFromGuid, AFromName, Status, Note, false);
}

void TTaskCenter::ReceiveWithdraw(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject)
{
    const QString Mid = AObject.Str("mid");
    SendAck(AFromGuid, Mid);
    const QString TaskId = AObject.Str("task");
    TTask T;
    if (!GetTask(TaskId, T) || !T.Incoming || T.Withdrawn
        || T.CreatorGuid.compare(AFromGuid, Qt::CaseInsensitive) != 0)
        return;
    const QString Utc = NormalizeIsoUtc(AObject.Str("utc"), NowUtcIso());
    {
        TSqlTransaction Tx(FConn);
        FConn.Prepare("UPDATE Tasks SET Withdrawn = 1 WHERE Id = :I").Bind(":I", TaskId).Run();
        AddEvent(Mid, TaskId, Utc, AFromGuid, AFromName, "WITHDRAWN", QString());
        Tx.Commit();
    }
    Log(QString("Task \"%1\" was withdrawn by %2.").arg(T.Title, AFromName));
    Changed(TaskId);
}

void TTaskCenter::ReceiveAck(const QString &AFromGuid, const TJsonValue &AObject)
{
    const QString Mid = AObject.Str("mid");
    QString Cmd, Json;
    {
        TSqlStatement Q = FConn.Prepare("SELECT Cmd, Json FROM TaskOutbox WHERE Mid = :M AND ToGuid = :G COLLATE NOCASE");
        Q.Bind(":M", Mid).Bind(":G", AFromGuid);
        if (!Q.Step())
            return;  // not waiting, or an acknowledgement from another station than the addressee
        Cmd = Q.Text(0);
        Json = Q.Text(1);
    }
    FConn.Prepare("DELETE FROM TaskOutbox WHERE Mid = :M AND ToGuid = :G COLLATE NOCASE")
        .Bind(":M", Mid)
        .Bind(":G", AFromGuid)
        .Run();
    if (Cmd != WordTask)
        return;
    TJsonValue Sent;
    const QString TaskId = ReadJson(Json, Sent) ? Sent.Str("id") : QString();
    if (TaskId.isEmpty())
        return;
    // An answer that overtook the acknowledgement stays.
    FConn.Prepare("UPDATE TaskRecipients SET Delivered = 1, "
                  "Status = CASE WHEN IFNULL(Status, '') = '' THEN 'DELIVERED' ELSE Status END, "
                  "StatusUtc = CASE WHEN IFNULL(StatusUtc, '') = '' THEN :U ELSE StatusUtc END "
                  "WHERE TaskId = :T AND Guid = :G COLLATE NOCASE")
        .Bind(":U", NowUtcIso())
        .Bind(":T", TaskId)
        .Bind(":G", AFromGuid)
        .Run();
    Changed(TaskId);
}
