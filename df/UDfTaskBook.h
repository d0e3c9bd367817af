#pragma once
// TDfTaskBook: the DF tasks known at this station with their observations and last fixes, and
// which of them are due to be solved. Ids count without regard to letter case. A task removed
// here stays removed: nothing of it is stored again. Not thread-safe: the centre guards it.

#include "df/UDfTypes.h"

#include <QHash>
#include <QList>
#include <QString>

// Observations stored per task, the oldest dropped.
constexpr int DfMaxObsPerTask = 20000;
// A task is not solved twice within this; a solved task with observations is solved again after
// the second.
constexpr qint64 DfSolveMinGapMs = 1000;
constexpr qint64 DfResolveAfterMs = 60000;

class TDfTaskBook
{
public:
    const QList<TDfTask> &Tasks() const { return FTasks; }
    qsizetype Count() const { return FTasks.size(); }
    int IndexOf(const QString &AId) const;  // -1 when not known
    bool Find(const QString &AId, TDfTask &ATask) const;
    TDfTask &At(int AIndex) { return FTasks[AIndex]; }

    // A task new here, due to be solved.
    void Add(const TDfTask &ATask);
    // Forgets the task with everything of it and keeps it out from now on; the task as it was,
    // or only its id when it was not known.
    TDfTask Remove(const QString &AId);
    bool WasRemoved(const QString &AId) const;

    // Stored in time order (after the last one that is not later); false for a task removed
    // here or an observation without a task.
    bool AddObservation(const TDfObservation &AObs);
    // False for a task not known here.
    bool ClearObservations(const QString &AId);
    QList<TDfObservation> Observations(const QString &AId) const;  // time order; empty for an unknown task

    // The last fix, "Not calculated yet" while there is none.
    TDfFix Fix(const QString &AId) const;
    // Kept only while the task is known.
    void SetFix(const QString &AId, const TDfFix &AFix);

    // Active and not given up here.
    bool MeasuredHere(const QString &AId) const;
    // Another station's task no longer measured here; false when it was already.
    bool GiveUpHere(const QString &AId);

    // Solving: every task due, for example after a change of the solver's settings.
    void MarkAllDue();
    // The id (upper case) of the next task due at ANowMs, empty when none is: a task solved more
    // than a minute ago that has observations is due again, one solved within the last second
    // waits.
    QString NextDue(qint64 ANowMs);
    // The observations of the last AWindowMin minutes for a solve starting at ANowMs.
    QList<TDfObservation> StartSolve(const QString &AId, qint64 ANowMs, int AWindowMin);

private:
    static QString Key(const QString &AId) { return AId.toUpper(); }

    QList<TDfTask> FTasks;
    QHash<QString, QList<TDfObservation>> FObs;  // by upper-case id, time order
    QHash<QString, TDfFix> FFixes;
    QHash<QString, bool> FDue;
    QHash<QString, qint64> FLastSolveMs;
    QHash<QString, bool> FNotHere;
    QHash<QString, bool> FRemoved;
};
