// The DF centre's messages between stations: "DFTASK" carries one task, "DFOBS" the newest own
// observations of one task with the task. Each is compact JSON sealed for the one recipient and
// sent as one line through the centre's channel without acknowledgement: nothing waits for an
// answer and nothing is resent but the own active tasks, which the share tick announces again.
// The channel's rows open the payload on the connection's thread; it is read and applied on the
// main thread.

#include "df/UDfCenter.h"

#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "net/UJson.h"
#include "net/UPeerConnection.h"

#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <exception>

namespace {
bool SameId(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}
}  // namespace

void TDfCenter::AddDfWords()
{
    // The name the centre uses is the station table's, never the line's own name field, which
    // the sender fills as it likes.
    const auto Opened = [this](const QString &ACmd, const QString &AFromGuid, const QString &AFromName,
                               const QString &AText) { TakeMessage(ACmd, AFromGuid, AFromName, AText); };
    const auto Refused = [this](const QString &AFromGuid, const QString &AFromName) {
        ReportUnopened(AFromGuid, AFromName);
    };
    for (const QString &Word : {DfWordTask, DfWordObs}) {
        TCentreWord Row = FChannel->SealedWord(Word, Opened, Refused);
        // A line without a verified sender is taken and dropped.
        Row.Handler = [Open = std::move(Row.Handler)](const TCommandCall &ACall) {
            if (!ACall.FromGuid.isEmpty())
                Open(ACall);
        };
        AddWord(std::move(Row));
    }
}

bool TDfCenter::HandleCommand(const QString &ACmd, const QStringList &AParts, const QString &AFromGuid,
                              const QString &AFromName)
{
    TPeerConnection NoConnection(-1, QString(), 0, 0);  // the rows answer nothing
    return TCentre::HandleCommand(NoConnection, ACmd, AParts, AFromGuid, AFromName);
}

// ---- Sending (main thread)

QStringList TDfCenter::DfPeerGuids() const
{
    QStringList Guids;
    if (!FEngine)
        return Guids;
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    const QString Own = MyGuid();
    for (const TPeerInfo &P : Peers)
        if (P.CanDF && P.Status != psOffline && !P.Guid.isEmpty() && !SameId(P.Guid, Own))
            Guids << P.Guid;
    return Guids;
}

bool TDfCenter::SendSealed(const QString &AGuid, const QString &ACmd, const QString &AJson)
{
    if (Closing() || !FEngine)
        return false;
    try {
        if (!FChannel->SendLine(AGuid, ACmd, AJson))
            return false;  // no key of that station yet: tried again by the next announcement
        if (OnSent)
            OnSent(ACmd, AGuid, AJson);
        return true;
    } catch (...) {
        Log("Direction finding: could not send to a station: " + ExceptionText(std::current_exception()));
        return false;
    }
}

bool TDfCenter::SendTasksTo(const QString &AGuid, const QList<TDfTask> &ATasks)
{
    bool Ok = true;
    for (const TDfTask &T : ATasks)
        Ok = SendSealed(AGuid, DfWordTask, TaskJsonText(T)) && Ok;
    return Ok;
}

QList<TDfTask> TDfCenter::OwnActiveTasks() const
{
    QMutexLocker Lock(&FLock);
    QList<TDfTask> Own;
    for (const TDfTask &T : FBook.Tasks())
        if (T.Active && IsOwnTask(T))
            Own << T;
    return Own;
}

void TDfCenter::AnnounceTasks(const QStringList &APeers, bool AForce)
{
    // A station that left the list (offline, or no longer offering direction finding) is sent
    // the tasks again when it comes back.
    QSet<QString> Current;
    for (const QString &Guid : APeers)
        Current.insert(Key(Guid));
    for (auto It = FKnownDfPeers.begin(); It != FKnownDfPeers.end();)
        It = Current.contains(It.key()) ? std::next(It) : FKnownDfPeers.erase(It);

    const QList<TDfTask> Own = OwnActiveTasks();
    for (const QString &Guid : APeers) {
        // A forced announcement passes over a station sent the tasks since the previous tick (it
        // appeared just before this one).
        if (!AForce ? FKnownDfPeers.contains(Key(Guid)) : TasksSentSinceTick(Guid, FShareTickNo - 1))
            continue;
        // A seal that failed leaves the station unknown: the next tick tries again.
        if (SendTasksTo(Guid, Own))
            MarkTasksSent(Guid);
    }
}

bool TDfCenter::TasksSentSinceTick(const QString &AGuid, quint64 ATick) const
{
    const auto It = FKnownDfPeers.constFind(Key(AGuid));
    return It != FKnownDfPeers.constEnd() && It.value() >= ATick;
}

void TDfCenter::MarkTasksSent(const QString &AGuid)
{
    FKnownDfPeers.insert(Key(AGuid), FShareTickNo);
}

QString TDfCenter::BuildObsMessage(const TDfTask &ATask, const QList<TDfObservation> &AObs) const
{
    // The newest observations of the task, within the count and the text budget; the first one
    // taken always goes, whatever its length.
    QList<int> Taken;  // newest first
    int Total = 0;
    for (int I = AObs.size() - 1; I >= 0; --I) {
        if (!SameId(AObs.at(I).TaskId, ATask.Id))
            continue;
        const int Length = int(WriteJson(ObsToJson(AObs.at(I))).size());
        if (!Taken.isEmpty() && Total + Length > DfObsTextBudget)
            break;
        Total += Length + 1;
        Taken << I;
        if (Taken.size() == DfMaxObsSent)
            break;
    }
    if (Taken.isEmpty())
        return {};
    TJsonValue List = TJsonValue::Array();
    for (int I = Taken.size() - 1; I >= 0; --I)
        List.Append(ObsToJson(AObs.at(Taken.at(I))));
    TJsonValue Message = TJsonValue::Object();
    Message.Add(QStringLiteral("task"), TaskToJson(ATask));
    Message.Add(QStringLiteral("o"), List);
    return WriteJson(Message);
}

void TDfCenter::ShareTick()
{
    if (Closing())
        return;
    try {
        ExpireEarlyStops();
        const QStringList Peers = DfPeerGuids();
        ++FShareTickNo;
        bool Force = false;
        if (++FShareTicks >= DfForcedAnnounceTicks) {
            FShareTicks = 0;
            Force = true;
        }
        AnnounceTasks(Peers, Force);

        // The outbox empties on every tick: what could not be shared now is never sent later.
        QList<TDfObservation> Outbox;
        bool Share = false;
        {
            QMutexLocker Lock(&FLock);
            Outbox.swap(FOutbox);
            Share = FSettings.ShareObservations;
        }
        if (Peers.isEmpty() || !Share || Outbox.isEmpty())
            return;
        for (const TDfTask &T : Tasks()) {
            const QString Message = BuildObsMessage(T, Outbox);
            if (Message.isEmpty())
                continue;
            for (const QString &Guid : Peers)
                SendSealed(Guid, DfWordObs, Message);
        }
    } catch (...) {  // a timer's handler: nothing may leave it
        Log("Direction finding: could not send to a station: " + ExceptionText(std::current_exception()));
    }
}

void TDfCenter::PeerAppeared(const QString &AGuid)
{
    if (Closing() || !FEngine)
        return;
    TPeerInfo Peer;
    if (!FEngine->TryGetPeer(AGuid, Peer) || !Peer.CanDF)
        return;
    // The station list changes on a connection's thread and the appearance is heard after it:
    // a tick in between has already sent this station the tasks.
    if (TasksSentSinceTick(AGuid, FShareTickNo))
        return;
    if (SendTasksTo(AGuid, OwnActiveTasks()))
        MarkTasksSent(AGuid);
}

// ---- Receiving

bool TDfCenter::ParseTaskMessage(const QString &AText, TDfTask &ATask)
{
    TJsonValue Object;
    return ReadJson(AText, Object) && Object.IsObject() && TaskFromJson(Object, ATask);
}

bool TDfCenter::ParseObsMessage(const QString &AText, const QString &AFromGuid, TDfTask &ATask,
                                QList<TDfObservation> &AObs)
{
    AObs.clear();
    TJsonValue Object;
    if (!ReadJson(AText, Object) || !Object.IsObject())
        return false;
    const TJsonValue *Task = Object.Find(QStringLiteral("task"));
    if (!Task || !Task->IsObject() || !TaskFromJson(*Task, ATask))
        return false;
    const TJsonValue *List = Object.Find(QStringLiteral("o"));
    if (!List || !List->IsArray())
        return true;
    // Only the sender's own observations of this very task count.
    const std::vector<TJsonValue> &Items = List->Items();
    const size_t Count = std::min<size_t>(Items.size(), DfMaxObsRead);
    for (size_t I = 0; I < Count; ++I) {
        TDfObservation Obs;
        if (Items[I].IsObject() && ObsFromJson(Items[I], Obs) && SameId(Obs.StationGuid, AFromGuid) &&
            SameId(Obs.TaskId, ATask.Id))
            AObs << Obs;
    }
    return true;
}

void TDfCenter::TakeMessage(const QString &ACmd, const QString &AFromGuid, const QString &AFromName,
                            const QString &AText)
{
    if (Closing())
        return;
    // A payload that opens but is not a valid message is dropped without a word.
    const bool IsTask = ACmd == DfWordTask;
    TDfTask Task;
    QList<TDfObservation> Obs;
    try {
        if (IsTask ? !ParseTaskMessage(AText, Task) : !ParseObsMessage(AText, AFromGuid, Task, Obs))
            return;
    } catch (const std::exception &) {
        return;
    }
    try {
        if (IsTask)
            TaskReceived(Task, AFromGuid, AFromName);
        else
            ObservationsReceived(Task, Obs, AFromGuid, AFromName);
    } catch (...) {
        Log("Direction finding: a message could not be taken: " + ExceptionText(std::current_exception()));
    }
}

void TDfCenter::TaskReceived(const TDfTask &ATask, const QString &AFromGuid, const QString &AFromName)
{
    if (Closing() || AFromGuid.isEmpty() || SameId(AFromGuid, MyGuid()))
        return;
    const QString Name = AFromName.isEmpty() ? AFromGuid : AFromName;
    TDfTask Label;
    bool Stopped = false, Learnt = false, Unknown = false;
    {
        QMutexLocker Lock(&FLock);
        if (FBook.WasRemoved(ATask.Id))
            return;
        const int Index = FBook.IndexOf(ATask.Id);
        if (Index >= 0) {
            // Only the owner stops its task; nothing else of a known task ever changes.
            TDfTask &Stored = FBook.At(Index);
            if (SameId(Stored.OwnerGuid, AFromGuid) && Stored.Active && !ATask.Active) {
                Stored.Active = false;
                Label = Stored;
                Stopped = true;
            }
        } else if (ATask.Active && FBook.Count() < DfMaxTasksLearnt) {
            // The sender is the owner, whatever the message names.
            TDfTask T = ATask;
            T.OwnerGuid = AFromGuid;
            T.OwnerName = AFromName;
            FBook.Add(T);
            Label = T;
            Learnt = true;
        } else {
            Unknown = !ATask.Active;
        }
    }
    if (Unknown) {
        // Applied, with the owner check, once the task itself arrives.
        FEarlyStops.Keep(Key(ATask.Id), AFromGuid, QStringLiteral("a task stop"),
                         [this, ATask, AFromGuid, AFromName] { TaskReceived(ATask, AFromGuid, AFromName); });
        return;
    }
    if (Stopped) {
        Log("Direction finding: task " + TaskLabel(Label) + " stopped by " + Name + ".");
        ScheduleNotify();
    } else if (Learnt) {
        Log("Direction finding: task " + TaskLabel(Label) + " received from " + Name + ".");
        if (FSelectedTaskId.isEmpty())
            SetSelectedTaskId(Label.Id);
        ScheduleNotify();
        ApplyEarlyStops(Label.Id);
    }
}

void TDfCenter::ApplyEarlyStops(const QString &ATaskId)
{
    for (const TPendingActions::TApply &Apply : FEarlyStops.Take(Key(ATaskId)))
        Apply();
}

void TDfCenter::ExpireEarlyStops()
{
    for (const TPendingDropped &D : FEarlyStops.Expire())
        Log((D.MadeRoom ? QStringLiteral("Direction finding: %1 stop(s) from %2 were dropped to make room: that station "
                                         "had the most waiting for a task not here yet.")
                        : QStringLiteral("Direction finding: %1 stop(s) from %2 named a task that never arrived here and "
                                         "were dropped."))
                .arg(D.Count)
                .arg(FChannel->PeerName(D.Sender)));
}

void TDfCenter::ObservationsReceived(const TDfTask &ATask, const QList<TDfObservation> &AObs,
                                     const QString &AFromGuid, const QString &AFromName)
{
    if (Closing() || AFromGuid.isEmpty() || SameId(AFromGuid, MyGuid()))
        return;
    const QString Name = AFromName.isEmpty() ? AFromGuid : AFromName;
    const QString Own = MyGuid();
    TDfTask Learnt;
    bool IsNew = false;
    {
        QMutexLocker Lock(&FLock);
        if (FBook.WasRemoved(ATask.Id))
            return;
        if (FBook.IndexOf(ATask.Id) < 0) {
            if (FBook.Count() >= DfMaxTasksLearnt)
                return;
            // A task new here is learnt as the message gives it, also stopped: a station passes
            // on its observations of a third station's task, which stays the one that can stop
            // it. Its name for the owner is the station table's when that station is known
            // there, so no sender shows a known station's task under another name.
            TDfTask T = ATask;
            if (T.OwnerGuid.isEmpty() || SameId(T.OwnerGuid, Own)) {
                T.OwnerGuid = AFromGuid;
                T.OwnerName = AFromName;
            } else {
                TPeerInfo Owner;
                const bool Known = FEngine && FEngine->TryGetPeer(T.OwnerGuid, Owner) && !Owner.Name.isEmpty();
                T.OwnerName = Known ? Owner.Name : CleanName(T.OwnerName);
            }
            FBook.Add(T);
            Learnt = T;
            IsNew = true;
        }
    }
    if (IsNew) {
        Log("Direction finding: task " + TaskLabel(Learnt) + " received from " + Name + ".");
        if (FSelectedTaskId.isEmpty())
            SetSelectedTaskId(Learnt.Id);
        ApplyEarlyStops(Learnt.Id);
    }
    // Received observations are stored, never passed on. They are the sender's own (matched
    // without regard to case) and stored under its GUID as the engine verified and spells it:
    // the message's own spelling would make one station two for the solver.
    for (TDfObservation Obs : AObs) {
        Obs.StationGuid = AFromGuid;
        if (!AFromName.isEmpty())
            Obs.StationName = AFromName;
        AddObservation(Obs, false);
    }
    ScheduleNotify();
}

void TDfCenter::ReportUnopened(const QString &AFromGuid, const QString &AFromName)
{
    if (Closing())
        return;
    // One line per sender and window. Senders whose window has passed are forgotten, so the
    // bookkeeping holds only the senders of the last window; a clock that went back counts as
    // a passed window.
    const qint64 Now = UtcNowMs();
    const qint64 Window = FTimings.SecurityWindowMs;
    const auto Recent = [Now, Window](qint64 AAt) { return Now - AAt >= 0 && Now - AAt < Window; };
    for (auto It = FSecLogMs.begin(); It != FSecLogMs.end();)
        It = Recent(It.value()) ? std::next(It) : FSecLogMs.erase(It);
    if (FSecLogMs.contains(Key(AFromGuid)))
        return;
    FSecLogMs.insert(Key(AFromGuid), Now);
    Log("SECURITY: a direction-finding message from " + (AFromName.isEmpty() ? AFromGuid : AFromName) +
        " could not be opened and was ignored.");
}
