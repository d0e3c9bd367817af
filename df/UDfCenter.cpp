// The DF centre: tasks, observations, timers, solving and the scene.

#include "df/UDfCenter.h"

#include "df/UDfBearingSource.h"
#include "df/UDfSimulator.h"
#include "df/UDfSolver.h"
#include "df/URxSource.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

// ---- The life token

void TDfLife::ResetSolveIdle()
{
    std::lock_guard<std::mutex> G(FIdleMutex);
    FSolveIdle = false;
}

void TDfLife::SetSolveIdle()
{
    {
        std::lock_guard<std::mutex> G(FIdleMutex);
        FSolveIdle = true;
    }
    FIdleCond.notify_all();
}

bool TDfLife::WaitSolveIdle(int AMs)
{
    std::unique_lock<std::mutex> G(FIdleMutex);
    return FIdleCond.wait_for(G, std::chrono::milliseconds(AMs), [this] { return FSolveIdle; });
}

// The mutex stays held while AWork runs, so SetCentre(nullptr) in the centre's destructor waits
// for it and the pointer stays valid throughout. AWork must therefore be short and must not call
// SetCentre or WithCentre on this token, as the mutex is not re-entrant.
void TDfLife::WithCentre(const std::function<void(QObject *ACentre)> &AWork)
{
    std::lock_guard<std::mutex> G(FCentreMutex);
    if (FCentre)
        AWork(FCentre);
}

void TDfLife::SetCentre(QObject *ACentre)
{
    std::lock_guard<std::mutex> G(FCentreMutex);
    FCentre = ACentre;
}

// ---- Texts

QString TaskLabel(const TDfTask &ATask)
{
    return QLatin1Char('"') + ATask.Name + QStringLiteral("\" on ") + FormatFrequency(ATask.CentreHz);
}

QString CleanName(const QString &AText)
{
    // Trimming comes last, so a text of blanks alone ends up empty, which CreateTask replaces with
    // a name made from the frequency.
    return OneLogLine(AText.left(64)).trimmed();
}

QString TaskJsonText(const TDfTask &ATask)
{
    return WriteJson(TaskToJson(ATask));
}

static qint64 DfcClamp64(qint64 AValue, qint64 ALo, qint64 AHi)
{
    return AValue < ALo ? ALo : (AValue > AHi ? AHi : AValue);
}

// ---- Life

TDfCenter::TDfCenter(TChatEngine *AEngine, const QString &ARegKey, const TDfTimings &ATimings, QObject *AParent)
    : QObject(AParent), FEngine(AEngine), FRegKey(ARegKey), FTimings(ATimings), FLife(std::make_shared<TDfLife>()),
      FChannel(std::make_unique<TCentreChannel>(AEngine, this))
{
    FLife->SetCentre(this);
    FSettings = DefaultDfSettings();
    FAntennas = DefaultAntennaProfiles();
    LoadFromRegistry();

    auto MakeTimer = [this](int AMs, void (TDfCenter::*AHandler)()) {
        auto *T = new QTimer(this);
        T->setInterval(AMs);
        connect(T, &QTimer::timeout, this, AHandler);
        return T;
    };
    FMeasureTimer = MakeTimer(FTimings.MeasureMs, &TDfCenter::MeasureTick);
    FShareTimer = MakeTimer(FTimings.ShareMs, &TDfCenter::ShareTick);
    FNotifyTimer = MakeTimer(FTimings.NotifyMs, &TDfCenter::NotifyListeners);
    FNotifyTimer->setSingleShot(true);
    FSolveTimer = MakeTimer(FTimings.SolveMs, &TDfCenter::SolveTick);
    FMeasureTimer->start();
    FShareTimer->start();
    FSolveTimer->start();

    // The words are added last, since their rows run on connection threads, which may come in as
    // soon as the rows exist; the settings and timers are in place by then.
    AddDfWords();
}

TDfCenter::~TDfCenter()
{
    Shutdown();
    // A worker that finishes from now on finds no centre to queue its result to.
    FLife->SetCentre(nullptr);
    // The bearing source and the simulated receiver were made with a plain pointer to the
    // simulator, so they go before it.
    FBearings.reset();
    FSimSource.reset();
    FSim.reset();
}

// The closing flag goes up first, so whatever the later steps set off already finds the centre
// closing. The wait comes last and without FLock; when a solve outlasts it, the shutdown goes on
// all the same, since the worker holds the life token and its own copies.
void TDfCenter::Shutdown()
{
    {
        QMutexLocker G(&FLock);
        if (FClosing)
            return;
        FClosing = true;
    }
    FLife->SetClosed(true);
    FChannel->Close();
    for (QTimer *T : {FMeasureTimer, FShareTimer, FNotifyTimer, FSolveTimer})
        if (T)
            T->stop();
    FLife->WaitSolveIdle(DfShutdownWaitMs);
}

bool TDfCenter::Closing() const
{
    QMutexLocker G(&FLock);
    return FClosing;
}

QString TDfCenter::MyGuid() const
{
    return FEngine ? FEngine->MyGuid() : QString();
}

QString TDfCenter::MyName() const
{
    return FEngine ? FEngine->MyName() : QString();
}

void TDfCenter::Log(const QString &ALine)
{
    if (Closing() || !OnLog)
        return;
    OnLog(ALine);
}

// ---- Listeners

void TDfCenter::AddListener(const void *AOwner, TDfNotifyEvent AProc)
{
    if (!AOwner)
        return;
    for (TListener &L : FListeners)
        if (L.Owner == AOwner) {
            L.Proc = std::move(AProc);
            return;
        }
    FListeners.append(TListener{AOwner, std::move(AProc)});
}

void TDfCenter::RemoveListener(const void *AOwner)
{
    for (int I = FListeners.size() - 1; I >= 0; --I)
        if (FListeners[I].Owner == AOwner)
            FListeners.removeAt(I);
}

void TDfCenter::ScheduleNotify()
{
    {
        QMutexLocker G(&FLock);
        FSceneChanged = true;
    }
    if (Closing() || !FNotifyTimer)
        return;
    // A running timer is left alone: restarting it on each change would push the notification back
    // for as long as changes keep coming. With 250 ms, changes at 0, 100 and 200 ms lead to one
    // round at about 250 ms.
    if (!FNotifyTimer->isActive())
        FNotifyTimer->start();
}

void TDfCenter::NotifyListeners()
{
    FNotifyTimer->stop();
    if (Closing())
        return;
    Scene();  // published before anyone is told
    // The owners are copied because a listener may add or remove listeners while it is called,
    // which would upset a walk over FListeners itself.
    QList<const void *> Owners;
    for (const TListener &L : FListeners)
        Owners.append(L.Owner);
    for (const void *Owner : Owners) {
        if (Closing())
            break;
        // Looked up again for each call: a listener removed by an earlier one is not called.
        TDfNotifyEvent Proc;
        for (const TListener &L : FListeners)
            if (L.Owner == Owner) {
                // The procedure is copied as well, so a listener that removes itself does not
                // destroy the function that is running.
                Proc = L.Proc;
                break;
            }
        if (!Proc)
            continue;
        try {
            Proc(this);
        } catch (...) {
            Log(QStringLiteral("Direction finding: a window could not be brought up to date: ") +
                ExceptionText(std::current_exception()));
        }
    }
}

// ---- Tasks

int TDfCenter::IndexOfTask(const QString &AId) const
{
    QMutexLocker G(&FLock);
    return FBook.IndexOf(AId);
}

// A task without an owner is never the station's own; without that test it would match the empty
// GUID of a centre that has no engine.
bool TDfCenter::IsOwnTask(const TDfTask &ATask) const
{
    return !ATask.OwnerGuid.isEmpty() && ATask.OwnerGuid.compare(MyGuid(), Qt::CaseInsensitive) == 0;
}

QString TDfCenter::CreateTask(const QString &AName, qint64 ACentreHz, qint64 ABandwidthHz, TDfDemod ADemod)
{
    if (Closing())
        return QString();
    TDfTask T;
    T.Id = NewDfId();
    T.CentreHz = DfcClamp64(ACentreHz, DfFrequencyRange.LowHz, DfFrequencyRange.HighHz);
    T.BandwidthHz = DfcClamp64(ABandwidthHz, 10, 100000000);
    T.Name = CleanName(AName);
    if (T.Name.isEmpty())
        T.Name = QStringLiteral("Target ") + FormatFrequency(T.CentreHz);
    T.Demod = ADemod;
    T.OwnerGuid = MyGuid();
    T.OwnerName = MyName();
    T.CreatedMs = UtcNowMs();
    T.Active = true;
    {
        QMutexLocker G(&FLock);
        FBook.Add(T);
    }
    const QString Json = TaskJsonText(T);
    for (const QString &Guid : DfPeerGuids())
        SendSealed(Guid, DfWordTask, Json);
    Log(QStringLiteral("Direction finding: task ") + TaskLabel(T) + QStringLiteral(" started."));
    ScheduleNotify();
    return T.Id;
}

// An own task is marked inactive and its new state goes to the DF stations; another station's task
// is only given up here, without a message to its owner. Stopping an own task that is already
// inactive sends nothing. The decision falls under FLock, while the sending works from the copy T
// after the lock is released.
void TDfCenter::StopTask(const QString &AId)
{
    TDfTask T;
    {
        QMutexLocker G(&FLock);
        if (FClosing)
            return;
        const int I = FBook.IndexOf(AId);
        if (I < 0)
            return;
        T = FBook.At(I);
        if (!IsOwnTask(T)) {
            if (!FBook.GiveUpHere(T.Id))
                return;
        } else {
            if (!T.Active)
                return;
            T.Active = false;
            FBook.At(I) = T;
        }
    }
    if (!IsOwnTask(T)) {
        Log(QStringLiteral("Direction finding: task ") + TaskLabel(T) + QStringLiteral(" is no longer measured here."));
    } else {
        const QString Json = TaskJsonText(T);
        for (const QString &Guid : DfPeerGuids())
            SendSealed(Guid, DfWordTask, Json);
        Log(QStringLiteral("Direction finding: task ") + TaskLabel(T) + QStringLiteral(" stopped."));
    }
    ScheduleNotify();
}

void TDfCenter::RemoveTask(const QString &AId)
{
    if (Closing())
        return;
    TDfTask T;
    if (!TryGetTask(AId, T))
        return;
    // An own active task is stopped while it is still in the book, so that the other stations are
    // sent its inactive state; once it is removed, StopTask would not find it.
    if (IsOwnTask(T) && T.Active)
        StopTask(T.Id);
    {
        QMutexLocker G(&FLock);
        T = FBook.Remove(T.Id);
        DropOutboxFor(T.Id);
    }
    if (FSelectedTaskId.compare(T.Id, Qt::CaseInsensitive) == 0)
        FSelectedTaskId.clear();
    Log(QStringLiteral("Direction finding: task ") + TaskLabel(T) + QStringLiteral(" removed from this station."));
    ScheduleNotify();
}

void TDfCenter::ClearObservations(const QString &AId)
{
    {
        QMutexLocker G(&FLock);
        if (FClosing || !FBook.ClearObservations(AId))
            return;
        // Own observations still waiting for the share tick go too, otherwise they could be sent
        // after they were cleared here.
        DropOutboxFor(AId);
    }
    ScheduleNotify();
}

void TDfCenter::DropOutboxFor(const QString &AId)
{
    // RemoveTask and ClearObservations call this with FLock already held, which the re-entrant
    // lock allows. The walk runs backwards so that removing an entry does not shift those still to
    // be looked at.
    QMutexLocker G(&FLock);
    for (int I = FOutbox.size() - 1; I >= 0; --I)
        if (FOutbox[I].TaskId.compare(AId, Qt::CaseInsensitive) == 0)
            FOutbox.removeAt(I);
}

QList<TDfTask> TDfCenter::Tasks() const
{
    QMutexLocker G(&FLock);
    return FBook.Tasks();
}

bool TDfCenter::TryGetTask(const QString &AId, TDfTask &ATask) const
{
    QMutexLocker G(&FLock);
    return FBook.Find(AId, ATask);
}

QList<TDfObservation> TDfCenter::Observations(const QString &AId) const
{
    QMutexLocker G(&FLock);
    return FBook.Observations(AId);
}

TDfFix TDfCenter::Fix(const QString &AId) const
{
    QMutexLocker G(&FLock);
    return FBook.Fix(AId);
}

bool TDfCenter::MeasuringHere(const QString &AId) const
{
    QMutexLocker G(&FLock);
    return FBook.MeasuredHere(AId);
}

void TDfCenter::SetSelectedTaskId(const QString &AId)
{
    if (AId == FSelectedTaskId)
        return;
    FSelectedTaskId = AId;
    ScheduleNotify();
}

int TDfCenter::OutboxCount() const
{
    QMutexLocker G(&FLock);
    return FOutbox.size();
}

// ---- Observations

void TDfCenter::AddObservation(const TDfObservation &AObs, bool AOwn)
{
    {
        QMutexLocker G(&FLock);
        if (FClosing || !FBook.AddObservation(AObs))
            return;
        // Only an observation that the book accepted gets this far, so a refused one is not queued
        // either. A full outbox gives up its oldest entries: at 2001 with a limit of 2000, the one
        // at the front goes.
        if (AOwn) {
            FOutbox.append(AObs);
            if (FOutbox.size() > DfMaxOutbox)
                FOutbox.remove(0, FOutbox.size() - DfMaxOutbox);
        }
    }
    ScheduleNotify();
}

// ---- Measuring through the bearing source

void TDfCenter::MeasureTick()
{
    if (Closing())
        return;
    const qint64 Now = UtcNowMs();
    TDfBearingSource *Source = Simulating() ? FBearings.get() : nullptr;
    if (Source)
        StoreGpsFix(Source->OwnGpsFix(Now), true);
    else
        CheckHeadingText();
    double Lat = 0, Lon = 0;
    if (!Source || !OwnPosition(Lat, Lon))
        return;

    const TDfHeading H = Heading();
    const TAntennaProfile Ant = ActiveAntenna();
    double Speed = 0;
    {
        QMutexLocker G(&FLock);
        Speed = FMotion.SpeedKmh();
    }
    const QString Me = MyGuid();
    const QString MeName = MyName();

    for (const TDfTask &T : Tasks()) {
        if (!T.Active || !MeasuringHere(T.Id))
            continue;
        if (AntennaCovers(Ant, T.CentreHz)) {
            bool HasBearing = false;
            double Rel = 0, Level = 0;
            if (Source->Measure(T, Ant, Now, HasBearing, Rel, Level)) {
                TDfObservation O;
                O.TaskId = T.Id;
                O.StationGuid = Me;
                O.StationName = MeName;
                O.TimeMs = Now;
                O.Lat = Lat;
                O.Lon = Lon;
                // A bearing counts only when the source gave one, the antenna can take bearings
                // and the heading is valid, because a relative angle cannot be turned into a
                // compass direction without a heading. Otherwise the observation still goes in
                // with its level alone.
                O.HasBearing = HasBearing && Ant.CanDF && H.Valid;
                if (O.HasBearing) {
                    // A relative bearing of 300 degrees with a heading of 90 adds up to 390, which
                    // is the direction 30.
                    O.BearingDeg = NormDeg(Rel + H.HeadingDeg);
                    O.BearingSigmaDeg = ClampOrLow(Ant.BearingSigmaDeg, 0.5, 90);
                }
                O.HasLevel = true;
                // The antenna gain is taken off, so that levels measured with different antennas
                // can be compared: -80 dBm from a 6 dBi antenna is stored as -86.
                O.LevelDbm = Level - Ant.GainDbi;
                O.SpeedKmh = Speed;
                O.Antenna = Ant.Name;
                O.Simulated = true;
                AddObservation(O, true);
            }
        } else {
            // The pair of task and antenna limits this to one log line, which the tick would
            // otherwise repeat each time; another antenna makes a new pair and can be reported
            // again.
            const QString Pair = T.Id + QLatin1Char('|') + Ant.Id;
            if (!FWarnedRange.contains(Pair.toUpper())) {
                FWarnedRange.insert(Pair.toUpper(), true);
                Log(QStringLiteral("Direction finding: task ") + TaskLabel(T) +
                    QStringLiteral(" is not measured here: the antenna \"") + Ant.Name + QStringLiteral("\" covers ") +
                    FormatFrequency(Ant.FreqLoHz) + QStringLiteral(" - ") + FormatFrequency(Ant.FreqHiHz) +
                    QLatin1Char('.'));
            }
        }
        // These are asked for even when the own antenna does not cover the task. They are added as
        // not own, so they stay out of the outbox.
        for (TDfObservation O : Source->OtherObservations(T, Now)) {
            O.TaskId = T.Id;
            O.Simulated = true;
            AddObservation(O, false);
        }
    }
}

// ---- Solving

void TDfCenter::SolveTick()
{
    if (Closing() || FSolving)
        return;
    const qint64 Now = UtcNowMs();
    QMutexLocker G(&FLock);
    const QString Due = FBook.NextDue(Now);
    if (!Due.isEmpty())
        StartSolve(Due);
}

void TDfCenter::StartSolve(const QString &AId)
{
    QMutexLocker G(&FLock);
    const qint64 Now = UtcNowMs();
    const QString K = Key(AId);
    QList<TDfObservation> Window = FBook.StartSolve(K, Now, FSettings.WindowMin);
    const TDfSolverParams Params = SolverParamsFromSettings(FSettings);

    TDfLifeRef Life = FLife;
    auto Override = SolverOverride;
    FSolving = true;
    // The event is cleared before the thread starts: a quick worker could otherwise signal it
    // first, and the late reset would leave Shutdown waiting its full time for a solve that is
    // already over.
    Life->ResetSolveIdle();
    try {
        std::thread Worker([Life, Override, Params, Window = std::move(Window), K] {
            const qint64 SolveNow = UtcNowMs();
            TDfFix F;
            try {
                F = Override ? Override(Window, SolveNow) : ComputeDfFix(Window, Params, SolveNow);
            } catch (...) {
                // A failed calculation still yields a fix that carries the reason, so SolveDone is
                // reached and FSolving is cleared. An exception that left the thread function
                // would end the program.
                F = TDfFix();
                F.ComputedMs = SolveNow;
                F.Why = QStringLiteral("The calculation failed: ") + ExceptionText(std::current_exception());
            }
            // Idle is signalled before the result is queued: Shutdown needs the calculation to be
            // over, not its result applied, which cannot happen while the wait blocks the main
            // thread.
            Life->SetSolveIdle();
            Life->WithCentre([&](QObject *ACentre) {
                auto *C = static_cast<TDfCenter *>(ACentre);
                QMetaObject::invokeMethod(
                    C,
                    [Life, C, K, F] {
                        // A result queued before Shutdown can be delivered after it while the
                        // centre still exists. Once the centre is destroyed, Qt drops the call
                        // together with its context object C.
                        if (!Life->Closed())
                            C->SolveDone(K, F);
                    },
                    Qt::QueuedConnection);
            });
        });
        Worker.detach();
    } catch (...) {
        // Starting a thread can throw, for example std::system_error. Both marks are then undone,
        // otherwise no further solve would start and Shutdown would wait for a worker that does
        // not exist.
        FSolving = false;
        Life->SetSolveIdle();
        Log(QStringLiteral("Direction finding: the calculation could not be started: ") +
            ExceptionText(std::current_exception()));
    }
}

void TDfCenter::SolveDone(const QString &AId, const TDfFix &AFix)
{
    FSolving = false;
    if (Closing())
        return;
    {
        QMutexLocker G(&FLock);
        FBook.SetFix(AId, AFix);
    }
    ScheduleNotify();
    // The next due task is started at once instead of at the next timer tick, so several waiting
    // tasks are worked off without gaps.
    SolveTick();
}

// ---- Simulator

TDfSimulator *TDfCenter::Simulator()
{
    if (!FSim)
        FSim = std::make_unique<TDfSimulator>();
    return FSim.get();
}

TRxSource *TDfCenter::Source() const
{
    return Simulating() ? FSimSource.get() : nullptr;
}

bool TDfCenter::Simulating() const
{
    QMutexLocker G(&FLock);
    return FSimulating;
}

void TDfCenter::StartSimulation(double ACentreLat, double ACentreLon)
{
    if (Closing())
        return;
    TDfSimulator *Sim = Simulator();
    Sim->LoadDefaultScenario(ACentreLat, ACentreLon);
    Sim->SetSimDeclinationDeg(Settings().DeclinationDeg);
    Sim->SetUseVirtualStations(true);
    // The receiver and the bearing source are made once and kept when the simulation stops;
    // Simulating() decides whether they are used.
    if (!FSimSource)
        FSimSource = std::make_unique<TSimRxSource>(Sim);
    if (!FBearings)
        FBearings = std::make_unique<TDfSimBearings>(Sim);
    {
        QMutexLocker G(&FLock);
        // The motion gathered so far is dropped, so that the simulated drive does not continue the
        // real track; StopSimulation does the same the other way round.
        FMotion.Reset();
        FSimulating = true;
    }
    FSimSource->SetActive(true);
    StoreGpsFix(Sim->OwnGpsFix(UtcNowMs()), true);
    Log(QStringLiteral("Direction finding: simulator started near ") + QString::number(ACentreLat, 'f', 5) +
        QStringLiteral(", ") + QString::number(ACentreLon, 'f', 5) + QLatin1Char('.'));
    ScheduleNotify();
}

void TDfCenter::StopSimulation()
{
    {
        QMutexLocker G(&FLock);
        if (!FSimulating)
            return;
        FSimulating = false;
        FMotion.Reset();
    }
    if (FSimSource)
        FSimSource->SetActive(false);
    Log(QStringLiteral("Direction finding: simulator stopped."));
    CheckHeadingText();
    ScheduleNotify();
}

void TDfCenter::MoveSimTarget(int AIndex, double ALat, double ALon)
{
    if (Closing() || !Simulating())
        return;
    Simulator()->MoveTarget(AIndex, ALat, ALon);
    ScheduleNotify();
}

// ---- The scene

TDfSceneRef TDfCenter::Scene()
{
    {
        QMutexLocker G(&FLock);
        // An unchanged scene is handed out again, so callers between two changes share one object.
        // A new scene replaces only the reference, and a window that still holds the old one can
        // go on drawing it.
        if (FScene && !FSceneChanged)
            return FScene;
    }
    const TDfSceneRef Next = BuildScene();
    QMutexLocker G(&FLock);
    FScene = Next;
    return FScene;
}

TDfSceneRef TDfCenter::BuildScene()
{
    auto S = std::make_shared<TDfScene>();
    // Read before the rest: a change while it is read marks the scene changed again.
    S->Heading = Heading();
    S->HasOwnPosition = OwnPosition(S->OwnLat, S->OwnLon);
    const qint64 Now = UtcNowMs();
    QMutexLocker G(&FLock);
    FSceneChanged = false;
    S->Version = ++FSceneVersion;
    S->Tasks = FBook.Tasks();
    S->SelectedTaskId = FSelectedTaskId;
    if (!FSelectedTaskId.isEmpty() && FBook.Find(FSelectedTaskId, S->Shown)) {
        S->HasShown = true;
        S->ShownObs = FBook.Observations(FSelectedTaskId);
        S->ShownFix = FBook.Fix(FSelectedTaskId);
        S->ShownMeasuredHere = FBook.MeasuredHere(FSelectedTaskId);
    }
    S->Settings = FSettings;
    S->Simulating = FSimulating;
    S->Track = FMotion.Track();
    // The simulator object stays after StopSimulation, so the flag has to be tested too; the
    // pointer alone would keep stopped emitters and stations in the scene.
    if (FSimulating && FSim) {
        S->SimEmitters = FSim->GetEmitters();
        if (FSim->UseVirtualStations())
            for (const TSimVehicle &V : FSim->GetVirtualStations())
                S->SimStations.append(FSim->StateAt(V, Now));
        S->SimOwn = FSim->StateAt(FSim->GetOwn(), Now);
        S->SimReachesShown = S->HasShown && FSim->AnyEmitterInBand(S->Shown.CentreHz, S->Shown.BandwidthHz);
    }
    return S;
}
