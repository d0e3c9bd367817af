// The protocol half of the task centre: creating, answering and withdrawing tasks, what waits
// in the outbox, and the four received command words.

#include "tasks/UTaskCenter.h"

#include "platform/sqldb.h"

#include <exception>

namespace {
// The literal "id" member of a task in stored message JSON.
QString IdMember(const QString &ATaskId)
{
    // Must match the stored JSON character for character: id AB12 gives "id":"AB12", with no blank
    // after the colon. A change in how WriteJson lays out members would make Withdraw miss its
    // waiting rows.
    return QStringLiteral("\"id\":\"") + ATaskId + QLatin1Char('"');
}
}  // namespace

bool TaskIdAcceptable(const QString &AId)
{
    if (AId.isEmpty() || AId.size() > 64)
        return false;
    for (const QChar C : AId) {
        // Quotation mark and backslash are escaped inside JSON, so an id holding one would not
        // match the text IdMember builds. A blank (0x20) is accepted.
        const ushort U = C.unicode();
        if (U < 0x20 || U > 0x7E || U == '"' || U == '\\')
            return false;
    }
    return true;
}

// ---- Sending

void TTaskCenter::QueueMessage(const QString &AToGuid, const QString &ACmd, TJsonValue AObject,
                               const QString &ATaskTitle)
{
    // The channel fills Length, which the log line needs when the message is refused. Callers are
    // not told of a refusal, which is why CreateAndSend and Answer measure their message before
    // they store anything.
    qint64 Length = 0;
    if (!FChannel.QueueMessage(AToGuid, ACmd, std::move(AObject), Length))
        Log(QString("Tasks: the %1 message of task \"%2\" to %3 would be %4 bytes long, above the %5 a station "
                    "reads - not sent.")
                .arg(ACmd, ATaskTitle, PeerName(AToGuid))
                .arg(Length)
                .arg(MaxLineBytes));
}

// ---- Actions of this station

QString TTaskCenter::CreateAndSend(const TTask &ATask, const std::map<QString, QString> &ARecipients)
{
    // Only the content comes from the caller; id, creator, time and state are set here, so passing
    // in an existing task makes a new one.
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
    // T.Id is borrowed as the mid because only the length counts here; the probe itself is not
    // sent.
    Probe.Add("mid", TJsonValue::String(T.Id));
    // The limit is on bytes, so the UTF-8 size is measured: an "ä" counts as 2, though it is one
    // character in the editor.
    const qint64 Length = SealedLineLength(TaskWordTask, MyGuid(), WriteJson(Probe).toUtf8().size());
    if (Length > MaxLineBytes) {
        Log(QString("Tasks: task \"%1\" would need a line of %2 bytes, above the %3 a station reads - not sent. "
                    "Shorten the description or the items.")
                .arg(T.Title)
                .arg(Length)
                .arg(MaxLineBytes));
        // An empty id tells the caller that nothing was stored or queued.
        return QString();
    }

    {
        // Task and first history entry are committed together, before any recipient is added, so
        // the rows below refer to a task that exists.
        TSqlTransaction Tx(FConn);
        StoreTask(T);
        AddEvent(NewMessageId(), T.Id, T.CreatedUtc, T.CreatorGuid, T.CreatorName, "SENT", "To " + T.ToText);
        Tx.Commit();
    }
    for (const auto &[Guid, Name] : ARecipients) {
        // This station is no recipient of its own task; GUIDs are compared without regard to case.
        if (Guid.compare(MyGuid(), Qt::CaseInsensitive) == 0)
            continue;
        // The row has to exist before a reply can be handled: ReceiveAck only updates it, and
        // ReceiveStatus ignores a sender who has none.
        FConn.Prepare("INSERT OR REPLACE INTO TaskRecipients (TaskId, Guid, Name, Delivered, Status, StatusUtc, Note) "
                      "VALUES (:T, :G, :N, 0, '', '', '')")
            .Bind(":T", T.Id)
            .Bind(":G", Guid)
            .Bind(":N", Name)
            .Run();
        QueueMessage(Guid, TaskWordTask, EncodeTaskJson(T), T.Title);
    }
    Log(QString("Task sent: \"%1\" to %2 (%3 station(s)).").arg(T.Title, T.ToText).arg(ARecipients.size()));
    Changed(T.Id);
    return T.Id;
}

bool TTaskCenter::Answer(const QString &ATaskId, const QString &AStatus, const QString &ANote)
{
    TTask T;
    // A withdrawn task takes no more answers, whichever window or command offers one.
    if (!GetTask(ATaskId, T) || !T.Incoming || T.Withdrawn)
        return false;
    // One time serves both the message and the local history entry, so the two stations record the
    // same moment for the answer.
    const QString Utc = NowUtcIso();
    TJsonValue O = TJsonValue::Object();
    O.Add("task", TJsonValue::String(T.Id));
    O.Add("status", TJsonValue::String(AStatus));
    O.Add("note", TJsonValue::String(ANote));
    O.Add("utc", TJsonValue::String(Utc));
    // An answer that could never reach the creator is refused before anything changes.
    TJsonValue Probe = O;
    Probe.Add("mid", TJsonValue::String(QString(32, QLatin1Char('0'))));  // a mid is 32 digits
    const qint64 Length = SealedLineLength(TaskWordStatus, MyGuid(), WriteJson(Probe).toUtf8().size());
    if (Length > MaxLineBytes) {
        Log(QString("Tasks: the answer to task \"%1\" would need a line of %2 bytes, above the %3 a station reads - "
                    "not sent. Shorten the note.")
                .arg(T.Title)
                .arg(Length)
                .arg(MaxLineBytes));
        return false;
    }
    // A further answer replaces MyStatus, while the history gains an entry for each one.
    FConn.Prepare("UPDATE Tasks SET MyStatus = :S WHERE Id = :I").Bind(":S", AStatus).Bind(":I", T.Id).Run();
    AddEvent(NewMessageId(), T.Id, Utc, MyGuid(), MyName(), AStatus, ANote);
    QueueMessage(T.CreatorGuid, TaskWordStatus, O, T.Title);
    Log(QString("Task \"%1\": answered %2.").arg(T.Title, TaskStatusCaption(AStatus)));
    Changed(T.Id);
    // The callback may be unset, and calling an empty std::function throws. The closing true marks
    // the answer as this station's own.
    if (OnAnswer)
        OnAnswer(T.Id, T.Title, T.CreatorGuid, T.CreatorName, AStatus, ANote, true);
    return true;
}

void TTaskCenter::Withdraw(const QString &ATaskId)
{
    TTask T;
    // Only tasks created here can be withdrawn, and a second call does nothing, so neither the
    // event nor the messages are repeated.
    if (!GetTask(ATaskId, T) || T.Incoming || T.Withdrawn)
        return;
    const QString Utc = NowUtcIso();
    FConn.Prepare("UPDATE Tasks SET Withdrawn = 1 WHERE Id = :I").Bind(":I", T.Id).Run();
    AddEvent(NewMessageId(), T.Id, Utc, MyGuid(), MyName(), "WITHDRAWN", QString());
    for (const TTaskRecipient &R : GetRecipients(T.Id)) {
        // Delivered is set by an acknowledgement or by an answer. Those stations are sent a
        // withdrawal, which waits in the outbox like other messages; for the rest, the waiting
        // TASK row is deleted so that it is not sent again.
        if (R.Delivered) {
            TJsonValue O = TJsonValue::Object();
            O.Add("task", TJsonValue::String(T.Id));
            O.Add("utc", TJsonValue::String(Utc));
            QueueMessage(R.Guid, TaskWordWithdraw, O, T.Title);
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
    FChannel.PeerAppeared(AGuid);
}

void TTaskCenter::ResendTick()
{
    // With the default timings, a row last tried 12 seconds before a tick is left for a later one,
    // because 12 is below 30.
    FChannel.ResendDue(FTimings.RetryAfterSec);
}

// ---- Receiving

void TTaskCenter::AddTaskWords()
{
    // The name in logs and events is the station table's name of the verified sender.
    const auto Opened = [this](const QString &ACmd, const QString &AFromGuid, const QString &AFromName,
                               const QString &AText) {
        // The database calls raise exceptions. Catching them here turns a message that cannot be
        // stored into a log line instead of letting the exception leave the handler.
        try {
            FChannel.RunAcknowledging([&] { ProcessMessage(ACmd, AFromGuid, AFromName, AText); });
        } catch (const std::exception &E) {
            Log("Tasks: a " + ACmd + " message from " + AFromName + " could not be stored: " +
                QString::fromUtf8(E.what()));
        }
    };
    const auto Refused = [this](const QString &AFromName) {
        Log("SECURITY: a task message from " + AFromName + " could not be opened and was ignored.");
    };
    // All four words share the two handlers; the word is passed along and ProcessMessage chooses
    // by it. Both lambdas hold this, so they must not run once the centre is destroyed.
    for (const QString &Word : {TaskWordTask, TaskWordStatus, TaskWordWithdraw, TaskWordAck})
        AddWord(FChannel.SealedWord(Word, Opened, Refused));
}

void TTaskCenter::ProcessMessage(const QString &ACmd, const QString &AFromGuid, const QString &AFromName,
                                 const QString &AText)
{
    TJsonValue O;
    if (!ReadJson(AText, O) || !O.IsObject())
        return;  // dropped without a word and without an acknowledgement
    // A word that matches none of the four has no effect.
    if (ACmd == TaskWordTask)
        ReceiveTask(AFromGuid, AFromName, O);
    else if (ACmd == TaskWordStatus)
        ReceiveStatus(AFromGuid, AFromName, O);
    else if (ACmd == TaskWordWithdraw)
        ReceiveWithdraw(AFromGuid, AFromName, O);
    else if (ACmd == TaskWordAck)
        ReceiveAck(AFromGuid, O);
}

void TTaskCenter::ReceiveTask(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject)
{
    TTask T;
    DecodeTaskJson(AObject, T);
    // Without an id the task could be neither stored nor recognised when it comes again, so it is
    // dropped unacknowledged.
    if (T.Id.isEmpty())
        return;
    if (!TaskIdAcceptable(T.Id)) {
        // It could never be found again by its exact "id" member: not acknowledged, not stored.
        Log("Tasks: a task from " + AFromName + " with an unusable id was ignored.");
        return;
    }
    // Acknowledged before the test for a known task: if an earlier acknowledgement was lost, the
    // sender repeats the task and would go on doing so if the repeat were met with silence.
    FChannel.SendAck(AFromGuid, AObject.Str("mid"));
    TTask Known;
    // A task already stored under this id is left as it is, so a repeat cannot reset its status or
    // its withdrawal.
    if (GetTask(T.Id, Known))
        return;
    // Times in the fixed form, so that ordering and retention hold for every stored row.
    const QString Now = NowUtcIso();
    // An unusable creation time becomes the time of arrival, whereas an unusable deadline becomes
    // empty, meaning none.
    T.CreatedUtc = NormalizeIsoUtc(T.CreatedUtc, Now);
    T.DeadlineUtc = NormalizeIsoUtc(T.DeadlineUtc, QString());
    T.Incoming = true;
    // The creator is the verified sender, whatever the message itself says. ReceiveWithdraw later
    // compares against this GUID, and Answer sends to it.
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
    // Called after the commit, so the handler can already read the task with GetTask.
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
    // Sent before the checks below, so an answer about a deleted or unknown task is acknowledged
    // too and the other station stops repeating it.
    FChannel.SendAck(AFromGuid, Mid);

    TTask T;
    // Answers count only for tasks this station created.
    if (!GetTask(TaskId, T) || T.Incoming)
        return;
    // The sender must be one of the task's recipients; knowing the task id is not enough.
    TSqlStatement Recipient =
        FConn.Prepare("SELECT Guid FROM TaskRecipients WHERE TaskId = :T AND Guid = :G COLLATE NOCASE");
    Recipient.Bind(":T", TaskId).Bind(":G", AFromGuid);
    if (!Recipient.Step())
        return;
    TSqlStatement Seen = FConn.Prepare("SELECT 1 FROM TaskEvents WHERE Mid = :M");
    Seen.Bind(":M", Mid);
    // A repeated message keeps its mid, so one whose acknowledgement was lost is recognised here
    // and neither adds a second event nor calls OnAnswer again. An empty mid identifies nothing
    // and skips the test.
    if (!Mid.isEmpty() && Seen.Step())
        return;

    {
        // The two writes belong together: if the event alone were kept, a repeat would be taken as
        // seen above and the recipient's row would miss the answer for good.
        TSqlTransaction Tx(FConn);
        AddEvent(Mid, TaskId, Utc, AFromGuid, AFromName, Status, Note);
        // An answer proves that the task arrived, so Delivered is set even when the
        // acknowledgement has not come in.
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
    FChannel.SendAck(AFromGuid, Mid);
    const QString TaskId = AObject.Str("task");
    TTask T;
    // Only the creator may withdraw a task. A repeated withdrawal stops at T.Withdrawn, so no
    // look-up of the mid is needed as in ReceiveStatus.
    if (!GetTask(TaskId, T) || !T.Incoming || T.Withdrawn
        || T.CreatorGuid.compare(AFromGuid, Qt::CaseInsensitive) != 0)
        return;
    const QString Utc = NormalizeIsoUtc(AObject.Str("utc"), NowUtcIso());
    {
        // Flag and event are committed together; with the flag alone, a repeat would stop above
        // and the history would lack the withdrawal.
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
    QString Cmd, Json;
    // On success Cmd and Json describe the message that was waiting, which is how a bare mid leads
    // back to its task.
    if (!FChannel.TakeAck(AFromGuid, AObject.Str("mid"), Cmd, Json))
        return;  // not waiting, or an acknowledgement from another station than the addressee
    // Only the delivery of a task is recorded for a recipient; acknowledged answers and
    // withdrawals need nothing further here.
    if (Cmd != TaskWordTask)
        return;
    TJsonValue Sent;
    // The id is read from the stored copy of what was sent, not from the acknowledgement. If that
    // copy cannot be read, the id is empty and no row is changed.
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
