/*
 * Lets a test drive the station's task centre through text commands and follow it through JSON
 * events. HandleTaskCommand splits a command's arguments, calls the centre or the engine and emits
 * the result, while WireTaskEvents hangs callbacks on the centre that report what happens there by
 * itself. The two meet in the hold counters: task-hold sets them, and the centre's send callback
 * uses them up to lose lines. The centre has to exist before the events are wired, and the core
 * must outlive the callbacks, which keep a reference to it.
 */
#include "tests/support/StationTasks.h"

#include "app/StationCore.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "platform/sqldb.h"
#include "tasks/UTaskCenter.h"
#include "tasks/UTaskChatLine.h"
#include "tests/support/StationArgs.h"
#include "tests/support/StationAudience.h"

#include <QJsonArray>

#include <map>

namespace {
// Keyed by "WORD" or "WORD:GUID" as typed in task-hold and matched exactly, case included. One map
// serves the whole process.
std::map<QString, int> Holds;  // lines of a word still to lose


// The first ACount words of ARest and the rest of the line as it stands.
bool Split(const QString &ARest, int ACount, QStringList &AWords, QString &ATail)
{
    // Each word must be followed by a blank. With ACount 2, "a b c d" gives a, b and the tail "c
    // d", while "a b" fails; "a b " with a blank at its end passes with an empty tail. On failure
    // AWords may hold some words already and ATail is not set.
    AWords.clear();
    qsizetype Pos = 0;
    for (int I = 0; I < ACount; ++I) {
        const qsizetype Space = ARest.indexOf(' ', Pos);
        if (Space < 0)
            return false;
        AWords << ARest.mid(Pos, Space - Pos);
        Pos = Space + 1;
    }
    ATail = ARest.mid(Pos);
    return true;
}

QJsonObject TaskJson(TTaskCenter &ACenter, const TTask &T)
{
    QJsonArray Recipients, Events, Fields;
    for (const TTaskRecipient &R : ACenter.GetRecipients(T.Id))
        Recipients.append(QJsonObject{{"guid", R.Guid}, {"name", R.Name}, {"delivered", R.Delivered},
                                      {"status", R.Status}, {"statusUtc", R.StatusUtc}, {"note", R.Note}});
    for (const TTaskEvent &E : ACenter.GetEvents(T.Id))
        Events.append(QJsonObject{{"utc", E.Utc}, {"stationGuid", E.StationGuid}, {"stationName", E.StationName},
                                  {"status", E.Status}, {"note", E.Note}});
    // A field is an array, not an object: name, value, kind and options are told apart by their
    // position.
    for (const TTaskField &F : T.Fields)
        Fields.append(QJsonArray{F.Name, F.Value, F.Kind, F.Options});
    return {{"id", T.Id},           {"incoming", T.Incoming},       {"creatorGuid", T.CreatorGuid},
            {"creatorName", T.CreatorName}, {"created", T.CreatedUtc}, {"title", T.Title},
            {"desc", T.Description}, {"prio", T.Priority},          {"deadline", T.DeadlineUtc},
            {"to", T.ToText},       {"fields", Fields},             {"withdrawn", T.Withdrawn},
            {"myStatus", T.MyStatus}, {"category", T.Category},     {"recipients", Recipients},
            {"events", Events}};
}

QJsonObject TasksEvent(StationCore &ACore, TTaskCenter &ACenter)
{
    QJsonArray Incoming, Outgoing, Outbox, Drafts;
    for (const TTask &T : ACenter.GetTasks(true))
        Incoming.append(TaskJson(ACenter, T));
    for (const TTask &T : ACenter.GetTasks(false))
        Outgoing.append(TaskJson(ACenter, T));
    // Read straight from the table, so rows still waiting show up as they are stored. The query
    // names no order, so a test should look rows up by mid and not by position.
    TSqlStatement Q = ACore.Store()->Connection().Prepare("SELECT Mid, ToGuid, Cmd, Json, LastTry FROM TaskOutbox");
    while (Q.Step())
        Outbox.append(QJsonObject{{"mid", Q.Text(0)}, {"toGuid", Q.Text(1)}, {"cmd", Q.Text(2)},
                                  {"json", Q.Text(3)}, {"lastTry", Q.Text(4)}});
    for (const TTaskDraft &D : ACenter.GetDrafts())
        Drafts.append(QJsonObject{{"id", D.Id}, {"title", D.Task.Title}, {"everyone", D.Everyone}});
    return {{"event", "tasks"},     {"incoming", Incoming},           {"outgoing", Outgoing},
            {"outbox", Outbox},     {"drafts", Drafts},               {"openCount", ACenter.OpenCount()},
            {"taskCount", ACenter.TaskCount()}};
}
}  // namespace

void WireTaskEvents(StationCore &ACore, const TEmitEvent &AEmit)
{
    // Without a task centre nothing is wired and no error is raised. A second call replaces the
    // callbacks set by the first.
    TTaskCenter *Center = ACore.Tasks();
    if (!Center)
        return;
    Center->OnReceived = [AEmit](const QString &AId) { AEmit({{"event", "taskReceived"}, {"id", AId}}); };
    Center->OnChanged = [AEmit](const QString &AId) { AEmit({{"event", "taskChanged"}, {"id", AId}}); };
    Center->OnAnswer = [&ACore, AEmit](const QString &AId, const QString &ATitle, const QString &APeerGuid,
                                       const QString &APeerName, const QString &AStatus, const QString &ANote,
                                       bool AOutgoing) {
        // The answer's line in the chat with the station, as the main window writes it.
        if (ACore.Store() && ACore.Engine() && !APeerGuid.isEmpty() &&
            APeerGuid.compare(ACore.Engine()->MyGuid(), Qt::CaseInsensitive) != 0)
            StoreTaskAnswerLine(*ACore.Store(), ACore.Engine()->MyName(), APeerGuid, APeerName, ATitle, AStatus,
                                ANote, AOutgoing);
        AEmit({{"event", "taskAnswer"}, {"id", AId}, {"title", ATitle}, {"peerGuid", APeerGuid},
               {"peerName", APeerName}, {"status", AStatus}, {"note", ANote}, {"outgoing", AOutgoing}});
    };
    // A hold for the word and that station first, then one for the word alone.
    Center->OnSendLine = [](const QString &ACmd, const QString &AToGuid) {
        // A line uses up one hold at most, the narrower first. With "W:G" at 1 and "W" at 2, the
        // first W line to G takes the former and the next two W lines to any station take the
        // latter, so three are lost in all.
        for (const QString &Key : {ACmd + ":" + AToGuid, ACmd}) {
            auto It = Holds.find(Key);
            if (It != Holds.end() && It->second > 0) {
                --It->second;
                return false;
            }
        }
        return true;
    };
}

// A word that is not in the list returns false with nothing emitted, so the caller can try it
// elsewhere. A listed word returns true even when it fails, since the error event is its answer.
bool HandleTaskCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitEvent &AEmit)
{
    static const QStringList Words = {"task-create", "task-answer", "task-withdraw", "tasks",
                                      "task-export", "task-import", "task-hold",     "task-line"};
    if (!Words.contains(AWord))
        return false;
    TTaskCenter *Center = ACore.Tasks();
    TChatEngine *Engine = ACore.Engine();
    if (!Center || !Engine) {
        AEmit({{"event", "error"}, {"text", "no task centre"}});
        return true;
    }
    QStringList A;
    QString Tail;
    // Returns nothing, so the callers below add ", true" to report the command as handled.
    const auto Usage = [&AEmit, &AWord](const char *AText) {
        AEmit({{"event", "error"}, {"text", AWord + " takes " + AText}});
    };
    try {
        if (AWord == "tasks") {
            AEmit(TasksEvent(ACore, *Center));
        } else if (AWord == "task-create") {
            // The JSON is taken from the tail without unescaping, so it may hold blanks and
            // backslashes of its own. Anything but an object is refused before the centre is
            // asked.
            TJsonValue O;
            if (!Split(ARest, 1, A, Tail) || !ReadJson(Tail, O) || !O.IsObject())
                return Usage("TARGETS JSON..."), true;
            TTask Task;
            DecodeTaskJson(O, Task);
            TStationTargets Targets;
            QString Why;
            if (!ReadStationTargets(A[0].split(','), Targets, Why))
                return AEmit({{"event", "error"}, {"text", "task-create: " + Why}}), true;
            // Audience words as the new-task window resolves them, then GUIDs under their names.
            std::map<QString, QString> Recipients;
            if (!Targets.Choices.isEmpty())
                Recipients = StationAudience(ACore).Recipients(Targets.Choices);
            // Runs after the audience words, so a station named both ways stays one entry under
            // the same GUID and takes the name found here. A GUID the engine does not know serves
            // as its own name.
            for (const QString &Guid : Targets.Guids) {
                TPeerInfo Peer;
                Recipients[Guid] = Engine->TryGetPeer(Guid, Peer) ? Peer.Name : Guid;
            }
            AEmit({{"event", "taskCreated"}, {"id", Center->CreateAndSend(Task, Recipients)}});
        } else if (AWord == "task-answer") {
            if (!Split(ARest, 2, A, Tail))
                return Usage("ID STATUS NOTE..."), true;
            AEmit({{"event", "taskAnswered"}, {"id", A[0]}, {"ok", Center->Answer(A[0], A[1], UnescapeStationArg(Tail))}});
        } else if (AWord == "task-withdraw") {
            // The whole rest of the line is the id. The event echoes it and carries no result, so
            // a test has to check the outcome with "tasks".
            Center->Withdraw(ARest);
            AEmit({{"event", "taskWithdrawn"}, {"id", ARest}});
        } else if (AWord == "task-export") {
            if (!Split(ARest, 2, A, Tail))
                return Usage("PATH PASSPHRASE IDS"), true;
            int Count = 0;
            QString Reason;
            // The path and passphrase are single words, so blanks in them come escaped. Empty ids
            // are dropped: "a,,b" exports a and b.
            const bool Ok = Center->ExportTasks(Tail.split(',', Qt::SkipEmptyParts), UnescapeStationArg(A[0]),
                                                UnescapeStationArg(A[1]), Count, Reason);
            AEmit({{"event", "taskExport"}, {"ok", Ok}, {"count", Count}, {"reason", Reason}});
        } else if (AWord == "task-import") {
            if (!Split(ARest, 1, A, Tail))
                return Usage("PATH PASSPHRASE"), true;
            int Count = 0;
            QString Reason;
            // Here the passphrase is the whole tail, so plain blanks in it are kept as well.
            const bool Ok = Center->ImportTasks(UnescapeStationArg(A[0]), UnescapeStationArg(Tail), Count, Reason);
            AEmit({{"event", "taskImport"}, {"ok", Ok}, {"count", Count}, {"reason", Reason}});
        } else if (AWord == "task-hold") {
            bool Ok = false;
            const QStringList W = ARest.split(' ');
            // Ok turns true only with exactly two words and a whole number as the second; "W"
            // alone or "W x" gets the usage error.
            const int Count = W.size() == 2 ? W[1].toInt(&Ok) : 0;
            if (!Ok)
                return Usage("WORD[:GUID] COUNT"), true;
            // Sets the counter and does not add to it: a hold of 3 followed by one of 1 loses one
            // line, and 0 lifts the hold.
            Holds[W[0]] = Count;
            AEmit({{"event", "taskHold"}, {"word", W[0]}, {"count", Holds[W[0]]}});
        } else if (AWord == "task-line") {
            if (!Split(ARest, 3, A, Tail))
                return Usage("GUID WORD NAME JSON..."), true;
            // The JSON is not parsed here, so text the centre would never produce can be sent to
            // see how the other station takes it.
            const QByteArray Sealed = Engine->SealForPeer(A[0], Tail.toUtf8());
            const QString Name = UnescapeStationArg(A[2]);
            // The field order is word, sender GUID, name, an empty field and the sealed data. Name
            // and data are in base64, so a TAB inside them cannot split the line.
            Engine->SendRawTo({A[0]}, JoinTabFields({A[1], Engine->MyGuid(), Name.isEmpty() ? QString() : EncodeBase64Text(Name),
                                                     QString(), EncodeBase64Bytes(Sealed)}));
            // "sealed" is false when SealForPeer gave no bytes; the line has been sent even then.
            AEmit({{"event", "sent"}, {"command", AWord}, {"sealed", !Sealed.isEmpty()}});
        }
    } catch (const std::exception &E) {
        // An exception thrown by a command becomes an error event, so the test gets an answer and
        // the station goes on reading commands.
        AEmit({{"event", "error"}, {"text", AWord + ": " + QString::fromUtf8(E.what())}});
    }
    return true;
}
