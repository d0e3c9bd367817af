/*
 * Keeps the tasks with their observations and fixes, and decides which task is solved next. New
 * tasks, new or cleared observations and the passing of time mark a task due; NextDue hands out
 * one due task, StartSolve cuts its recent observations and stamps the start, and SetFix stores
 * the result. The maps are indexed by Key of the task id, so observations may arrive before their
 * task is added.
 */
#include "df/UDfTaskBook.h"

int TDfTaskBook::IndexOf(const QString &AId) const
{
    for (int I = 0; I < FTasks.size(); ++I)
        if (FTasks[I].Id.compare(AId, Qt::CaseInsensitive) == 0)
            return I;
    return -1;
}

bool TDfTaskBook::Find(const QString &AId, TDfTask &ATask) const
{
    const int I = IndexOf(AId);
    if (I < 0)
        return false;
    ATask = FTasks[I];
    return true;
}

void TDfTaskBook::Add(const TDfTask &ATask)
{
    FTasks.append(ATask);
    FDue.insert(Key(ATask.Id), true);
}

// An unknown id is also entered in FRemoved, so observations that come later for it are refused;
// the returned task then carries only the id.
TDfTask TDfTaskBook::Remove(const QString &AId)
{
    TDfTask T;
    T.Id = AId;
    const int I = IndexOf(AId);
    if (I >= 0)
        T = FTasks.takeAt(I);
    const QString K = Key(T.Id);
    FObs.remove(K);
    FFixes.remove(K);
    FDue.remove(K);
    FLastSolveMs.remove(K);
    FNotHere.remove(K);
    FRemoved.insert(K, true);
    return T;
}

bool TDfTaskBook::WasRemoved(const QString &AId) const
{
    return FRemoved.contains(Key(AId));
}

bool TDfTaskBook::AddObservation(const TDfObservation &AObs)
{
    const QString K = Key(AObs.TaskId);
    if (AObs.TaskId.isEmpty() || FRemoved.contains(K))
        return false;
    QList<TDfObservation> &List = FObs[K];
    // After the last stored observation that is not later: equal times keep arrival order.
    qsizetype At = List.size();
    // Searches from the newest end: with times 10, 20, 20, 30 a new 20 lands at index 3.
    // StartSolve relies on this order.
    while (At > 0 && List[At - 1].TimeMs > AObs.TimeMs)
        --At;
    List.insert(At, AObs);
    if (List.size() > DfMaxObsPerTask)
        List.remove(0, List.size() - DfMaxObsPerTask);
    FDue.insert(K, true);
    return true;
}

bool TDfTaskBook::ClearObservations(const QString &AId)
{
    const int I = IndexOf(AId);
    if (I < 0)
        return false;
    const QString K = Key(FTasks[I].Id);
    auto It = FObs.find(K);
    if (It != FObs.end())
        It->clear();
    // The old fix goes too, so Fix reports "Not calculated yet" until the next solve.
    FFixes.remove(K);
    FDue.insert(K, true);
    return true;
}

QList<TDfObservation> TDfTaskBook::Observations(const QString &AId) const
{
    if (IndexOf(AId) < 0)
        return {};
    return FObs.value(Key(AId));
}

TDfFix TDfTaskBook::Fix(const QString &AId) const
{
    auto It = FFixes.constFind(Key(AId));
    if (It != FFixes.constEnd() && IndexOf(AId) >= 0)
        return *It;
    TDfFix F;
    F.Why = QStringLiteral("Not calculated yet");
    return F;
}

void TDfTaskBook::SetFix(const QString &AId, const TDfFix &AFix)
{
    // A result that arrives after its task was removed is dropped here.
    if (IndexOf(AId) >= 0)
        FFixes.insert(Key(AId), AFix);
}

bool TDfTaskBook::MeasuredHere(const QString &AId) const
{
    const int I = IndexOf(AId);
    return I >= 0 && FTasks[I].Active && !FNotHere.contains(Key(AId));
}

// True only on the first call for a task, false on repeats.
bool TDfTaskBook::GiveUpHere(const QString &AId)
{
    const QString K = Key(AId);
    if (FNotHere.contains(K))
        return false;
    FNotHere.insert(K, true);
    return true;
}

void TDfTaskBook::MarkAllDue()
{
    for (const TDfTask &T : FTasks)
        FDue.insert(Key(T.Id), true);
}

QString TDfTaskBook::NextDue(qint64 ANowMs)
{
    // The time window moves on without new observations, so a fix must be recalculated as old ones
    // drop out.
    for (auto It = FLastSolveMs.constBegin(); It != FLastSolveMs.constEnd(); ++It)
        if (ANowMs - It.value() > DfResolveAfterMs && FObs.contains(It.key()))
            FDue.insert(It.key(), true);
    // A copy of the keys, so FDue can change inside the loop.
    const QStringList Due = FDue.keys();
    for (const QString &K : Due) {
        auto Last = FLastSolveMs.constFind(K);
        // Solved too recently: the task stays due for a later call.
        if (Last != FLastSolveMs.constEnd() && ANowMs - Last.value() < DfSolveMinGapMs)
            continue;
        FDue.remove(K);
        if (IndexOf(K) >= 0)
            return K;
    }
    return QString();
}

QList<TDfObservation> TDfTaskBook::StartSolve(const QString &AId, qint64 ANowMs, int AWindowMin)
{
    const QString K = Key(AId);
    const qint64 Cutoff = ANowMs - qint64(AWindowMin) * 60000;
    const QList<TDfObservation> All = FObs.value(K);
    qsizetype From = All.size();
    // An observation exactly at the cutoff still counts.
    while (From > 0 && All[From - 1].TimeMs >= Cutoff)
        --From;
    FLastSolveMs.insert(K, ANowMs);
    return All.mid(From);
}
