#pragma once
// TDfCenter: the one direction-finding centre of a station. It ties together the task book (every
// DF task known here with its observations and last fix), the station's motion (GPS, north
// reference, track) and, while the simulator runs, the simulator as the source of the own
// measurements. It decides when a task needs solving and solves it on a short worker thread,
// publishes the scene the windows draw (TDfScene) and tells them when it changed (at most every
// 250 ms), shares its tasks and own observations with the other DF stations ("DFTASK", "DFOBS"
// through its channel; UDfMessages.cpp), and keeps the station's DF settings and antenna
// profiles (UDfSettings.cpp).
//
// Threads: the main thread (the timers, every public operation, the solve results and the
// received messages, both queued to it); the engine's connection threads in the channel's rows,
// which open the payload and queue it; one solve worker at a time, which works on its own copies
// and touches nothing of the centre. The re-entrant lock guards the task book, the motion, the
// outbox, settings, profiles, the simulating flag, the closing flag and the published scene; it
// is never held while sending, while calling a listener or while waiting in Shutdown.
//
// A null engine means no peers, nothing sent and an empty own GUID. An empty key path means
// the defaults: nothing is read from or written to the settings store.

#include "df/UDfMotion.h"
#include "df/UDfScene.h"
#include "df/UDfTaskBook.h"
#include "df/UDfTypes.h"
#include "map/UGpsSerial.h"
#include "net/UCentre.h"
#include "net/UCentreChannel.h"
#include "net/UPendingActions.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;
class TChatEngine;
class TDfBearingSource;
class TDfSimulator;
class TRxSource;
class TSimRxSource;

// The DF command words; letter case counts.
inline const QString DfWordTask = QStringLiteral("DFTASK");
inline const QString DfWordObs = QStringLiteral("DFOBS");

// Limits of the centre.
constexpr int DfMaxOutbox = 2000;             // own observations waiting for the share tick
constexpr int DfMaxTasksLearnt = 200;         // tasks of other stations are learnt only below this
constexpr int DfMaxObsRead = 200;             // array elements read from one received DFOBS
constexpr int DfMaxObsSent = 40;              // observations in one DFOBS
constexpr int DfObsTextBudget = 7000;         // characters of observation text in one DFOBS
constexpr int DfForcedAnnounceTicks = 30;     // every 30th share tick announces to every DF station
constexpr int DfShutdownWaitMs = 15000;       // Shutdown waits this long for a running solve
constexpr int DfMaxAntennas = 100;            // profiles kept and read
constexpr int DfMaxAntennaKeys = 200;         // leftover profile sub-keys are deleted below this index

// Timing of the centre; tests shorten it.
struct TDfTimings
{
    int MeasureMs = 1000;                 // the measure timer
    int ShareMs = 2000;                   // the share timer
    int NotifyMs = 250;                   // the one-shot notify timer
    int SolveMs = 250;                    // the solve timer
    qint64 SecurityWindowMs = 300000;     // the SECURITY line for one sender at most once per this
};

// The life token: outlives the centre while a solve worker or a queued item holds it, so they
// can find out that the centre has shut down without touching it.
class TDfLife
{
public:
    bool Closed() const { return FClosed.load(); }
    void SetClosed(bool AValue) { FClosed.store(AValue); }

    // The solve-idle event: signalled at start, clear exactly while a solve runs.
    void ResetSolveIdle();
    void SetSolveIdle();
    // True when the event is (or becomes) signalled within AMs.
    bool WaitSolveIdle(int AMs);

    // Runs AWork with the centre, under the token's own mutex, unless the centre is gone: a
    // worker posts its result through this, the centre's destructor clears the pointer.
    void WithCentre(const std::function<void(QObject *ACentre)> &AWork);
    void SetCentre(QObject *ACentre);

private:
    std::atomic<bool> FClosed{false};
    std::mutex FIdleMutex;
    std::condition_variable FIdleCond;
    bool FSolveIdle = true;
    std::mutex FCentreMutex;
    QObject *FCentre = nullptr;
};

using TDfLifeRef = std::shared_ptr<TDfLife>;
// A change listener: called on the main thread with the centre.
using TDfNotifyEvent = std::function<void(class TDfCenter *ASender)>;

// The task's name and frequency for log lines: "\"Name\" on 145.500 MHz".
QString TaskLabel(const TDfTask &ATask);
// Cut to the first 64 characters, every control character a blank (OneLogLine, the cleaning of
// all outside text: names also come from the companion link and other stations), trimmed.
QString CleanName(const QString &AText);
// The compact JSON text of a task.
QString TaskJsonText(const TDfTask &ATask);

// Settings helpers.
double ClampOrLow(double AValue, double ALo, double AHi);  // ALo for not-a-number
TDfSettings SanitizeSettings(const TDfSettings &ASettings);
TAntennaProfile SanitizeAntenna(const TAntennaProfile &AProfile);

class TDfCenter : public QObject, public TCentre
{
    Q_OBJECT

public:
    // Loads settings and profiles from ARegKey (empty: the defaults, never stored) and starts
    // the measure, share and solve timers. AEngine is not owned and may be null.
    TDfCenter(TChatEngine *AEngine, const QString &ARegKey, const TDfTimings &ATimings = TDfTimings(),
              QObject *AParent = nullptr);
    ~TDfCenter() override;
    // Stops the centre for good: nothing is logged, sent, notified or applied afterwards; waits
    // up to 15 s for a running solve. A second call does nothing.
    void Shutdown() override;
    bool Closing() const;

    // ---- Listeners (main thread). One per owner; a null owner is ignored. A removed listener
    // is never called again, also not from a notification already under way.
    void AddListener(const void *AOwner, TDfNotifyEvent AProc);
    void RemoveListener(const void *AOwner);

    // ---- The scene (main thread): the one published last, or a new one when anything changed
    // since. Never null.
    TDfSceneRef Scene();

    // ---- Tasks and observations
    // The new task's id; empty while closing.
    QString CreateTask(const QString &AName, qint64 ACentreHz, qint64 ABandwidthHz, TDfDemod ADemod);
    void StopTask(const QString &AId);
    void RemoveTask(const QString &AId);
    void ClearObservations(const QString &AId);
    QList<TDfTask> Tasks() const;
    bool TryGetTask(const QString &AId, TDfTask &ATask) const;
    QList<TDfObservation> Observations(const QString &AId) const;  // time order
    TDfFix Fix(const QString &AId) const;                           // "Not calculated yet" when unsolved
    bool MeasuringHere(const QString &AId) const;
    QString SelectedTaskId() const { return FSelectedTaskId; }
    void SetSelectedTaskId(const QString &AId);

    // ---- Simulator
    void StartSimulation(double ACentreLat, double ACentreLon);
    void StopSimulation();
    bool Simulating() const;
    TDfSimulator *Simulator();  // made on first call
    TRxSource *Source() const;  // the simulated receiver while the simulator runs, else null
    // Moves the simulator's AIndex-th emitter (a target) there while the simulator runs.
    void MoveSimTarget(int AIndex, double ALat, double ALon);

    // ---- Messages between stations (UDfMessages.cpp)
    // Main thread: a station came online; a DF station is sent the own active tasks.
    void PeerAppeared(const QString &AGuid) override;
    // Connection thread: true exactly for "DFTASK" and "DFOBS", run through their rows as the
    // engine's table runs them (tests): an opened payload is queued to the main thread, one that
    // does not open gives the SECURITY line there. The name the centre uses is the station
    // table's, never AFromName.
    bool HandleCommand(const QString &ACmd, const QStringList &AParts, const QString &AFromGuid,
                       const QString &AFromName);
    using TCentre::HandleCommand;

    // ---- Settings, profiles, north and track (UDfSettings.cpp)
    TDfSettings Settings() const;
    void ApplySettings(const TDfSettings &ASettings);
    QList<TAntennaProfile> Antennas() const;
    void SetAntennas(const QList<TAntennaProfile> &AProfiles);
    TAntennaProfile ActiveAntenna() const;
    void SetActiveAntenna(const QString &AId);
    // Ignored while closing or while the simulator runs.
    void FeedGpsFix(const TGpsFix &AFix);
    bool OwnPosition(double &ALat, double &ALon) const;
    TDfHeading Heading() const;
    QList<TPointF> OwnTrack() const;

    // ---- Internal operations, public for the message and settings files, tests and fuzzing.
    TChatEngine *Engine() const { return FEngine; }
    const TDfTimings &Timings() const { return FTimings; }
    QString MyGuid() const;   // empty without an engine
    QString MyName() const;
    void Log(const QString &ALine);
    // Something the scene shows changed: a new scene is published and the listeners are told.
    void ScheduleNotify();
    void NotifyListeners();
    int IndexOfTask(const QString &AId) const;
    bool IsOwnTask(const TDfTask &ATask) const;
    void AddObservation(const TDfObservation &AObs, bool AOwn);
    void DropOutboxFor(const QString &AId);
    void MeasureTick();
    void SolveTick();
    int OutboxCount() const;
    bool SolveRunning() const { return FSolving; }
    // Tests: replaces the solver on the worker thread (observations of the window, now).
    std::function<TDfFix(const QList<TDfObservation> &AObs, qint64 ANowMs)> SolverOverride;

    // Messages (UDfMessages.cpp).
    QStringList DfPeerGuids() const;
    bool SendSealed(const QString &AGuid, const QString &ACmd, const QString &AJson);
    bool SendTasksTo(const QString &AGuid, const QList<TDfTask> &ATasks);
    bool TasksSentSinceTick(const QString &AGuid, quint64 ATick) const;
    void MarkTasksSent(const QString &AGuid);
    QList<TDfTask> OwnActiveTasks() const;
    void AnnounceTasks(const QStringList &APeers, bool AForce);
    QString BuildObsMessage(const TDfTask &ATask, const QList<TDfObservation> &AObs) const;
    void ShareTick();
    void TaskReceived(const TDfTask &ATask, const QString &AFromGuid, const QString &AFromName);
    void ApplyEarlyStops(const QString &ATaskId);
    void ExpireEarlyStops();
    void ObservationsReceived(const TDfTask &ATask, const QList<TDfObservation> &AObs, const QString &AFromGuid,
                              const QString &AFromName);
    void ReportUnopened(const QString &AFromGuid, const QString &AFromName);
    // Opened payload text of a word to the work item HandleCommand queues (fuzzing starts here):
    // false for an invalid message.
    static bool ParseTaskMessage(const QString &AText, TDfTask &ATask);
    static bool ParseObsMessage(const QString &AText, const QString &AFromGuid, TDfTask &ATask,
                                QList<TDfObservation> &AObs);
    // Tests and benchmarks: called on the main thread for every message handed to the engine,
    // with its word, the addressee and the JSON text before sealing.
    std::function<void(const QString &ACmd, const QString &AToGuid, const QString &AJson)> OnSent;

    // Settings (UDfSettings.cpp).
    void LoadFromRegistry();
    void SaveSettings();
    void SaveAntennas();
    void StoreGpsFix(const TGpsFix &AFix, bool ASimulated);
    void CheckHeadingText();
    int IndexOfAntenna(const QString &AId) const;

private:
    // The words as rows of the engine's dispatch table (UDfMessages.cpp).
    void AddDfWords();
    // Main thread: an opened DFTASK or DFOBS payload from its verified sender.
    void TakeMessage(const QString &ACmd, const QString &AFromGuid, const QString &AFromName, const QString &AText);
    void StartSolve(const QString &AId);
    void SolveDone(const QString &AId, const TDfFix &AFix);
    TDfSceneRef BuildScene();
    static QString Key(const QString &AId) { return AId.toUpper(); }

    TChatEngine *FEngine;
    QString FRegKey;
    TDfTimings FTimings;
    mutable QRecursiveMutex FLock;
    TDfLifeRef FLife;
    bool FClosing = false;
    struct TListener
    {
        const void *Owner;
        TDfNotifyEvent Proc;
    };
    QList<TListener> FListeners;
    TDfSettings FSettings;
    QList<TAntennaProfile> FAntennas;
    TDfTaskBook FBook;
    TDfMotion FMotion;
    // An owner's stop that overtook its task (each line comes on a connection of its own): kept
    // until the task is learnt, then applied; what waits in vain is logged by the share tick.
    TPendingActions FEarlyStops;
    QHash<QString, bool> FWarnedRange;
    QString FSelectedTaskId;
    bool FSolving = false;
    QList<TDfObservation> FOutbox;
    // The DF stations that have the own tasks, by upper-case GUID: FShareTickNo at the last send.
    QHash<QString, quint64> FKnownDfPeers;
    int FShareTicks = 0;
    quint64 FShareTickNo = 0;                    // share ticks so far
    QHash<QString, qint64> FSecLogMs;            // by upper-case GUID
    QString FLastHeadingText;
    std::unique_ptr<TDfSimulator> FSim;
    std::unique_ptr<TSimRxSource> FSimSource;
    std::unique_ptr<TDfBearingSource> FBearings;  // the simulator's, while it runs
    bool FSimulating = false;
    TDfSceneRef FScene;
    bool FSceneChanged = true;
    quint64 FSceneVersion = 0;
    QTimer *FMeasureTimer = nullptr;
    QTimer *FShareTimer = nullptr;
    QTimer *FNotifyTimer = nullptr;
    QTimer *FSolveTimer = nullptr;
    // Last: closed, and gone, before anything its rows reach.
    std::unique_ptr<TCentreChannel> FChannel;
};
