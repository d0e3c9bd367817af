// The DF centre in process, on a clock of its own: tasks, observations in time order with their
// caps, the solve schedule with one solve at a time, listeners, shutdown, the simulator; and its
// settings, antenna profiles, north reference and track through a real settings file.

#include "df/UDfCenter.h"
#include "df/UDfSimulator.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "platform/USettingsStore.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

constexpr qint64 DayMs = 86400000;
constexpr qint64 CentreT0 = 46000 * DayMs;  // some day in 2025 on the stamp clock

// Timers that never fire by themselves unless a test wants them: ticks are driven by hand.
TDfTimings ManualTimings()
{
    // At one hour apiece none of the periods runs out during a test, so even while events are
    // pumped nothing is measured, shared or solved unless the test calls the tick itself.
    TDfTimings T;
    T.MeasureMs = 3600000;
    T.ShareMs = 3600000;
    T.SolveMs = 3600000;
    return T;
}

// A complete observation with a bearing, so a test has to set just what it is about. The default
// station id is not empty, which keeps it apart from the centre's own observations: without an
// engine those carry an empty id.
TDfObservation Obs(const QString &ATask, qint64 ATime, const QString &AStation = "{S1}")
{
    TDfObservation O;
    O.TaskId = ATask;
    O.StationGuid = AStation;
    O.StationName = "S1";
    O.TimeMs = ATime;
    O.Lat = 52;
    O.Lon = 13;
    O.HasBearing = true;
    O.BearingDeg = 45;
    O.BearingSigmaDeg = 3;
    return O;
}

class TDfCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The centre's idea of the time is the member Now, so an age or a delay passes when a test
        // adds to it, not while the test waits.
        SetUtcNowSource([this] { return Now.load(); });
    }
    void TearDown() override
    {
        // The centre must go first: its log handler appends to Lines, which is declared after
        // Centre and would be destroyed before it. Freeing it here also ends its use of the test
        // clock before that is taken away.
        Centre.reset();
        SetUtcNowSource({});
    }

    void Make(const QString &AKey = QString(), TChatEngine *AEngine = nullptr,
              const TDfTimings &ATimings = ManualTimings())
    {
        // On a second call the new centre is built before the assignment frees the old one. A test
        // that makes a second centre to read settings back therefore proves that the setters
        // stored them, not the old centre's destructor.
        Centre = std::make_unique<TDfCenter>(AEngine, AKey, ATimings);
        // Attached after construction, so a line logged by the constructor itself is not in Lines.
        // Lines is not emptied by a second call either.
        Centre->OnLog = [this](const QString &L) { Lines.append(L); };
    }

    int LinesWith(const QString &AText) const
    {
        int N = 0;
        for (const QString &L : Lines)
            N += L.contains(AText) ? 1 : 0;
        return N;
    }

    // Starts a solve if one is due and waits for its result to arrive on this thread.
    void SolveNow()
    {
        // One tick starts at most one solve, so a test with two tasks due needs two calls of
        // SolveNow.
        Centre->SolveTick();
        // Waiting has to process events, because the result comes back through this thread's event
        // queue. A failed assertion here leaves this helper, not the test that called it.
        ASSERT_TRUE(WaitFor([this] { return !Centre->SolveRunning(); }));
    }

    // Atomic because the clock may be read on the solve worker's thread while the test moves it
    // on.
    std::atomic<qint64> Now{CentreT0};
    std::unique_ptr<TDfCenter> Centre;
    QStringList Lines;
};

// Records the solves the worker runs.
struct TSolveLog
{
    // Guards Tasks and Counts, which the worker appends to. The tests index them without the lock,
    // but after the solve concerned has ended.
    std::mutex M;
    QStringList Tasks;
    QList<int> Counts;
    std::atomic<int> Running{0};
    std::atomic<int> MostAtOnce{0};

    std::function<TDfFix(const QList<TDfObservation> &, qint64)> Solver(int ASleepMs = 0)
    {
        return [this, ASleepMs](const QList<TDfObservation> &AObs, qint64 ANow) {
            // Raises MostAtOnce to the number running now. If another thread changed it in
            // between, the exchange fails, loads the newer value into M0 and the comparison is
            // made again. Two overlapping solves would leave 2 here even if both had long ended.
            const int R = ++Running;
            int M0 = MostAtOnce.load();
            while (R > M0 && !MostAtOnce.compare_exchange_weak(M0, R)) {
            }
            // A longer solve gives a second one the chance to overlap, so that a lack of overlap
            // means something.
            if (ASleepMs > 0)
                QThread::msleep(ASleepMs);
            {
                std::lock_guard<std::mutex> G(M);
                // The solver is not told the task, so it is taken from the first observation. A
                // solve over an empty window is logged with an empty name and a count of 0.
                Tasks.append(AObs.isEmpty() ? QString() : AObs.first().TaskId);
                Counts.append(AObs.size());
            }
            --Running;
            TDfFix F;
            F.Valid = true;
            // Returned in the fix so a test can tell from the stored result which solve it came
            // from: 1 after the first observation, 2 after the second.
            F.ObsUsed = AObs.size();
            F.ComputedMs = ANow;
            F.Why = "solved";
            return F;
        };
    }
    int Count()
    {
        // Called from polling loops while the worker may be appending.
        std::lock_guard<std::mutex> G(M);
        return Tasks.size();
    }
};

} // namespace

// ---- Tasks

TEST_F(TDfCenterTest, CreateTaskCleansNameAndClampsFrequencies)
{
    Make();
    // The rows show both limits of each number: 5 Hz becomes 9000 and 9 GHz becomes 8 GHz, a
    // bandwidth of 0 becomes 10 and 200 MHz becomes 100 MHz. Each control character gives one
    // blank, so the two after "Link" leave two blanks. An empty or blank name is made from the
    // frequency, and a long one is cut to 64 characters.
    struct TCase
    {
        QString Name;
        qint64 Hz, Bw;
        QString WantName;
        qint64 WantHz, WantBw;
    } Cases[] = {
        {"", 145500000, 12500, "Target 145.500 MHz", 145500000, 12500},
        {"   ", 145500000, 12500, "Target 145.500 MHz", 145500000, 12500},
        {"low", 5, 0, "low", 9000, 10},
        {"high", 9000000000LL, 200000000, "high", 8000000000LL, 100000000},
        {"two\nlines\tand tab", 100000000, 1000, "two lines and tab", 100000000, 1000},
        // A name from the companion link: every control character a blank, as in a received one.
        {QString("Link") + QChar(0) + "\x1b[31m" + QChar(0x2028) + "red", 100000000, 1000, "Link  [31m red", 100000000, 1000},
        {QString(70, 'x') + "  ", 100000000, 1000, QString(64, 'x'), 100000000, 1000},
    };
    for (const TCase &C : Cases) {
        const QString Id = Centre->CreateTask(C.Name, C.Hz, C.Bw, ddFM);
        TDfTask T;
        // Looked up in lower case on purpose: task ids are compared without regard to case.
        ASSERT_TRUE(Centre->TryGetTask(Id.toLower(), T)) << C.Name.toStdString();
        EXPECT_EQ(T.Name, C.WantName);
        EXPECT_EQ(T.CentreHz, C.WantHz);
        EXPECT_EQ(T.BandwidthHz, C.WantBw);
        EXPECT_TRUE(T.Active);
        EXPECT_EQ(T.Demod, ddFM);
        EXPECT_EQ(T.CreatedMs, CentreT0);
        // The text of a task that has had no solve. Other tests use it as the sign that no result
        // was stored, and an unknown id gives it too.
        EXPECT_EQ(Centre->Fix(Id).Why, "Not calculated yet");
    }
    // The first two rows end up with the same name and frequency and still make two tasks: neither
    // is a key.
    EXPECT_EQ(Centre->Tasks().size(), int(std::size(Cases)));
    EXPECT_EQ(Lines.first(), "Direction finding: task \"Target 145.500 MHz\" on 145.500 MHz started.");
    // Nothing is created once the centre has shut down.
    Centre->Shutdown();
    EXPECT_TRUE(Centre->CreateTask("late", 1000000, 1000, ddAM).isEmpty());
}

TEST_F(TDfCenterTest, StoppingAnotherStationsTaskOnlyStopsMeasuringHere)
{
    Make();  // without an engine no task is this station's own
    const QString Id = Centre->CreateTask("Other", 100000000, 1000, ddAM);
    EXPECT_TRUE(Centre->MeasuringHere(Id));
    Centre->StopTask(Id);
    // A second stop, with the id in another case, finds nothing left to stop, so the log line
    // below is counted once.
    Centre->StopTask(Id.toLower());
    EXPECT_FALSE(Centre->MeasuringHere(Id));
    EXPECT_EQ(LinesWith("\"Other\" on 100.000 MHz is no longer measured here."), 1);
    TDfTask T;
    ASSERT_TRUE(Centre->TryGetTask(Id, T));
    EXPECT_TRUE(T.Active);  // only its owner stops it
    // Observations of others still count.
    Centre->AddObservation(Obs(Id, CentreT0), false);
    // Stopping ends the measuring at this station, not the collecting: an observation from
    // elsewhere is still stored for the task.
    EXPECT_EQ(Centre->Observations(Id).size(), 1);
}

TEST_F(TDfCenterTest, StoppingAnOwnTaskStopsItOnce)
{
    QTemporaryDir Downloads;
    // With an engine the centre has an identity, and a task created here is owned by this station.
    // That is what makes StopTask end the task itself instead of just the measuring.
    TChatEngine Engine("Alpha", Downloads.path(), "{0A0A0A0A-0000-0000-0000-000000000001}", 0);
    Make(QString(), &Engine);
    const QString Id = Centre->CreateTask("Mine", 100000000, 1000, ddAM);
    TDfTask T;
    ASSERT_TRUE(Centre->TryGetTask(Id, T));
    EXPECT_EQ(T.OwnerGuid, Engine.MyGuid());
    EXPECT_EQ(T.OwnerName, "Alpha");
    Centre->StopTask(Id);
    // The task is no longer active, so this repeats neither the stop nor its log line.
    Centre->StopTask(Id);
    ASSERT_TRUE(Centre->TryGetTask(Id, T));
    EXPECT_FALSE(T.Active);
    EXPECT_FALSE(Centre->MeasuringHere(Id));
    EXPECT_EQ(LinesWith("\"Mine\" on 100.000 MHz stopped."), 1);
    EXPECT_EQ(LinesWith("no longer measured here"), 0);
    // The engine is a local and would be gone before TearDown frees the centre that holds a
    // pointer to it.
    Centre.reset();
}

TEST_F(TDfCenterTest, RemovedTaskTakesNothingAgainAndLeavesTheMap)
{
    Make();
    const QString Id = Centre->CreateTask("Gone", 100000000, 1000, ddAM);
    const QString Other = Centre->CreateTask("Stays", 100000000, 1000, ddAM);
    // True as the second argument also puts the observation in the outbox to be shared, so two are
    // waiting before the removal and one after it.
    Centre->AddObservation(Obs(Id, CentreT0), true);
    Centre->AddObservation(Obs(Other, CentreT0), true);
    Centre->SetSelectedTaskId(Id);
    Centre->RemoveTask(Id.toLower());
    // Removing the selected task clears the selection, so nothing goes on pointing at a task that
    // is not there.
    EXPECT_TRUE(Centre->SelectedTaskId().isEmpty());
    TDfTask T;
    EXPECT_FALSE(Centre->TryGetTask(Id, T));
    EXPECT_EQ(Centre->OutboxCount(), 1);  // its waiting observations went
    // A station that still measures the task may send more after the removal. The centre must
    // refuse it, or the removed task would fill up again.
    Centre->AddObservation(Obs(Id, CentreT0 + 1), false);
    EXPECT_TRUE(Centre->Observations(Id).isEmpty());
    EXPECT_EQ(LinesWith("\"Gone\" on 100.000 MHz removed from this station."), 1);
    // Unknown ids do nothing.
    Centre->StopTask("nope");
    Centre->RemoveTask("nope");
    Centre->ClearObservations("nope");
    EXPECT_FALSE(Centre->MeasuringHere("nope"));
    EXPECT_EQ(Centre->Fix("nope").Why, "Not calculated yet");
    EXPECT_EQ(Centre->Tasks().size(), 1);
}

// ---- Observations

TEST_F(TDfCenterTest, ObservationsKeepTimeOrderWithEqualTimesInArrivalOrder)
{
    Make();
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    // Added as 30, 10, 20, so an insertion at the end and one at the front are both wrong for some
    // of them.
    for (qint64 T : {30, 10, 20})
        Centre->AddObservation(Obs(Id, T), false);
    // A second observation at time 20. It has to go behind the first one of that time, and the
    // station name tells the two apart.
    TDfObservation Late = Obs(Id, 20);
    Late.StationName = "second 20";
    Centre->AddObservation(Late, false);
    Centre->AddObservation(Obs(QString(), 5), false);  // no task: ignored
    const QList<TDfObservation> List = Centre->Observations(Id);
    ASSERT_EQ(List.size(), 4);
    EXPECT_EQ(List[0].TimeMs, 10);
    EXPECT_EQ(List[1].TimeMs, 20);
    EXPECT_EQ(List[2].TimeMs, 20);
    EXPECT_EQ(List[2].StationName, "second 20");
    EXPECT_EQ(List[3].TimeMs, 30);
}

TEST_F(TDfCenterTest, BothCapsDropTheOldest)
{
    Make();
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    // Times run from 1 to one more than the task's cap, and the first DfMaxOutbox + 1 of them are
    // also to be shared. Each list is overfilled by exactly one, so time 1 drops out and the
    // task's list starts at 2. This needs an outbox cap no larger than the cap per task.
    for (int I = 1; I <= DfMaxObsPerTask + 1; ++I)
        Centre->AddObservation(Obs(Id, I), I <= DfMaxOutbox + 1);
    const QList<TDfObservation> List = Centre->Observations(Id);
    ASSERT_EQ(List.size(), DfMaxObsPerTask);
    EXPECT_EQ(List.first().TimeMs, 2);
    EXPECT_EQ(List.last().TimeMs, DfMaxObsPerTask + 1);
    EXPECT_EQ(Centre->OutboxCount(), DfMaxOutbox);
    // An observation may come before its task is known; it shows once the task is.
    Centre->ClearObservations(Id);
    EXPECT_TRUE(Centre->Observations(Id).isEmpty());
    // Clearing a task's observations also takes its waiting ones out of the outbox, so they are
    // not sent afterwards.
    EXPECT_EQ(Centre->OutboxCount(), 0);
}

// ---- Solving

TEST_F(TDfCenterTest, OneSolveAtATimeEachTaskOnceWithinASecond)
{
    TSolveLog Log;
    TDfTimings Fast = ManualTimings();
    // Here the centre's own timer drives the solves. At 5 ms many ticks fall within one 30 ms
    // solve, and each of them must find it running and start nothing.
    Fast.SolveMs = 5;
    Make(QString(), nullptr, Fast);
    Centre->SolverOverride = Log.Solver(30);
    QStringList Ids;
    for (int I = 0; I < 4; ++I) {
        Ids << Centre->CreateTask(QString("T%1").arg(I), 100000000, 1000, ddAM);
        Centre->AddObservation(Obs(Ids.last(), CentreT0), false);
    }
    ASSERT_TRUE(WaitFor([&] { return Log.Count() == 4 && !Centre->SolveRunning(); }, 10000));
    // New observations within the second after each solve wait.
    for (const QString &Id : Ids)
        Centre->AddObservation(Obs(Id, CentreT0 + 1), false);
    // 200 ms of real time pass and many ticks with them, but the test clock stands still. By that
    // clock no time has gone by since the solves, so the new observations wait.
    Pump(200);
    EXPECT_EQ(Log.Count(), 4);
    EXPECT_EQ(Log.MostAtOnce.load(), 1);
    for (const QString &Id : Ids) {
        EXPECT_TRUE(Centre->Fix(Id).Valid);
        // Still the result of the first round, though two observations are stored by now.
        EXPECT_EQ(Centre->Fix(Id).ObsUsed, 1);
    }
    // Exactly one second after the solves is enough: all four tasks fall due together, and each is
    // solved once more with both its observations.
    Now += 1000;
    ASSERT_TRUE(WaitFor([&] { return Log.Count() == 8 && !Centre->SolveRunning(); }, 10000));
    EXPECT_EQ(Log.MostAtOnce.load(), 1);
    EXPECT_EQ(Centre->Fix(Ids[0]).ObsUsed, 2);
}

TEST_F(TDfCenterTest, SolvedAgainAfterAMinuteWithTheWindowMovedOn)
{
    TSolveLog Log;
    Make();
    Centre->SolverOverride = Log.Solver();
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    const QString Empty = Centre->CreateTask("No observations", 100000000, 1000, ddAM);
    Centre->AddObservation(Obs(Id, CentreT0 - 31 * 60000), false);  // outside the 30-minute window
    Centre->AddObservation(Obs(Id, CentreT0 - 60000), false);
    // Two calls for two tasks. A new task is due for its first solve even without observations.
    SolveNow();
    SolveNow();
    ASSERT_EQ(Log.Count(), 2);
    // Added together because the order of the two solves is not laid down: one task gives 1 and
    // the other 0.
    EXPECT_EQ(Log.Counts[0] + Log.Counts[1], 1);  // the old one is stored but not solved
    EXPECT_EQ(Centre->Observations(Id).size(), 2);
    // Exactly 60000 ms after the last solve a task without news is not due; the one further
    // millisecond below makes it so.
    Now += 60000;
    SolveNow();
    EXPECT_EQ(Log.Count(), 2);  // not more than 60 s yet
    Now += 1;
    SolveNow();
    // The second call shows that nothing else is due: the task without observations is not solved
    // again just because time has passed.
    SolveNow();
    ASSERT_EQ(Log.Count(), 3);  // only the task with observations
    EXPECT_EQ(Log.Tasks[2], Id);
    // The newer observation was made at CentreT0 - 60000 and is now about 33 minutes old, so it
    // too has left the 30-minute window.
    Now += 31 * 60000;
    SolveNow();
    ASSERT_EQ(Log.Count(), 4);
    EXPECT_EQ(Log.Counts[3], 0);  // the window is empty now; still solved
    Q_UNUSED(Empty);
}

TEST_F(TDfCenterTest, SolverExceptionBecomesTheFixText)
{
    Make();
    // The return type must be written out: a lambda that just throws would otherwise return
    // nothing and not fit the solver's type.
    Centre->SolverOverride = [](const QList<TDfObservation> &, qint64) -> TDfFix {
        throw std::runtime_error("boom");
    };
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    SolveNow();
    EXPECT_FALSE(Centre->Fix(Id).Valid);
    EXPECT_EQ(Centre->Fix(Id).Why, "The calculation failed: boom");
    // A failed solve is stored like any other, with the time it was made, so the text replaces
    // "Not calculated yet".
    EXPECT_EQ(Centre->Fix(Id).ComputedMs, CentreT0);
}

TEST_F(TDfCenterTest, RealSolverRunsOnTheWorker)
{
    Make();
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    // No SolverOverride is set, so this goes through the real solver. Without observations it
    // cannot give a position, but it must return a reason of its own; the exact wording is left
    // open.
    SolveNow();
    const TDfFix F = Centre->Fix(Id);
    EXPECT_FALSE(F.Valid);
    EXPECT_FALSE(F.Why.isEmpty());
    EXPECT_NE(F.Why, "Not calculated yet");
}

TEST_F(TDfCenterTest, FixOfATaskRemovedMeanwhileIsDropped)
{
    std::atomic<bool> Release{false};
    Make();
    Centre->SolverOverride = [&](const QList<TDfObservation> &, qint64) {
        // Holds the solve on the worker until the test has removed the task, so the removal is
        // sure to come while the solve is running.
        while (!Release.load())
            QThread::msleep(1);
        TDfFix F;
        F.Valid = true;
        return F;
    };
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    Centre->SolveTick();
    ASSERT_TRUE(Centre->SolveRunning());
    Centre->SolveTick();  // nothing while one runs
    Centre->RemoveTask(Id);
    Release = true;
    // The run has to end properly even though its result is thrown away, otherwise no further
    // solve could start.
    ASSERT_TRUE(WaitFor([this] { return !Centre->SolveRunning(); }));
    EXPECT_EQ(Centre->Fix(Id).Why, "Not calculated yet");
}

TEST_F(TDfCenterTest, ResultQueuedBeforeShutdownIsNeverStored)
{
    std::atomic<bool> Done{false};
    Make();
    Centre->SolverOverride = [&](const QList<TDfObservation> &, qint64) {
        TDfFix F;
        F.Valid = true;
        // Set just before the solver returns, so the test knows that a result is on its way.
        Done = true;
        return F;
    };
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    Centre->SolveTick();
    // Sleeps without processing events on purpose. Processing them here could deliver the result
    // before Shutdown, and the test would check nothing.
    while (!Done.load())
        QThread::msleep(1);
    Centre->Shutdown();  // the result waits in the event queue
    // Now the queued result, if there is one, is delivered to a centre that has shut down and has
    // to ignore it.
    Pump(100);
    EXPECT_EQ(Centre->Fix(Id).Why, "Not calculated yet");
    Centre->AddObservation(Obs(Id, CentreT0), false);  // nothing changes any more
    EXPECT_TRUE(Centre->Observations(Id).isEmpty());
    Centre->Shutdown();  // a second call does nothing
}

TEST_F(TDfCenterTest, ShutdownGivesUpOnALongSolveAfterFifteenSeconds)
{
    std::atomic<bool> Release{false};
    std::atomic<bool> Finished{false};
    Make();
    Centre->SolverOverride = [&](const QList<TDfObservation> &, qint64) {
        // Keeps the worker busy for longer than Shutdown is prepared to wait, so the wait ends by
        // its limit and not by the solve. The test therefore takes the whole DfShutdownWaitMs of
        // real time.
        while (!Release.load())
            QThread::msleep(5);
        TDfFix F;
        F.Valid = true;
        Finished = true;
        return F;
    };
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    Centre->SolveTick();
    QElapsedTimer Clock;
    Clock.start();
    Centre->Shutdown();
    const qint64 Took = Clock.elapsed();
    // The 50 ms below the limit allow for coarse timers, the 3 s above it for a busy machine.
    EXPECT_GE(Took, DfShutdownWaitMs - 50);
    EXPECT_LT(Took, DfShutdownWaitMs + 3000);
    Release = true;
    // The worker outlived the shutdown and still uses the two flags, which are locals of this
    // test, so it has to be through with them before the test returns.
    ASSERT_TRUE(WaitFor([&] { return Finished.load(); }));
    Pump(100);
    EXPECT_EQ(Centre->Fix(Id).Why, "Not calculated yet");
}

TEST_F(TDfCenterTest, WorkerEndingAfterTheCentreIsFreedTouchesNothing)
{
    std::atomic<bool> Release{false};
    std::atomic<bool> Finished{false};
    Make();
    Centre->SolverOverride = [Release = &Release, Finished = &Finished](const QList<TDfObservation> &, qint64) {
        while (!Release->load())
            QThread::msleep(1);
        Finished->store(true);
        return TDfFix();
    };
    Centre->CreateTask("T", 100000000, 1000, ddAM);
    Centre->SolveTick();
    // Freeing waits for the solve; let it go just after the wait started.
    std::thread Releaser([&] {
        // Released from a thread of its own because the reset below blocks this one. Without it
        // the reset would have to sit out the whole shutdown limit. The 100 ms let that wait begin
        // first.
        QThread::msleep(100);
        Release = true;
    });
    Centre.reset();
    // A thread that can still be joined must not be destroyed, and this one refers to a local
    // flag.
    Releaser.join();
    ASSERT_TRUE(WaitFor([&] { return Finished.load(); }));
    Pump(100);  // the result's queued call, if any, has no receiver left
}

// ---- Listeners

TEST_F(TDfCenterTest, ListenersAreCalledOnceForABurstAndInTurn)
{
    Make();
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    // Lets the notification caused by creating the task go by before the listeners are added, so
    // the counts below belong to the burst alone.
    Pump(400);
    int A = 0, B = 0, C = 0;
    // Only the addresses are used, as the keys the listeners are registered under. The values are
    // never read.
    int OwnerA, OwnerB, OwnerC;
    Centre->AddListener(&OwnerA, [&](TDfCenter *S) {
        EXPECT_EQ(S, Centre.get());
        ++A;
        // One listener that fails must not keep the next from being called; the centre logs the
        // message and goes on to B.
        throw std::runtime_error("painting failed");
    });
    Centre->AddListener(&OwnerB, [&](TDfCenter *) {
        ++B;
        // C was added last, so its turn has not come yet. Once removed it must not be called even
        // in the round already under way, since its owner may be gone.
        Centre->RemoveListener(&OwnerC);  // C goes while the notification is under way
    });
    Centre->AddListener(&OwnerC, [&](TDfCenter *) { ++C; });
    Centre->AddListener(nullptr, [&](TDfCenter *) { ADD_FAILURE() << "a null owner is ignored"; });
    QElapsedTimer Clock;
    Clock.start();
    for (int I = 0; I < 10; ++I)
        Centre->AddObservation(Obs(Id, CentreT0 + I), false);
    // The burst has to fit within the delay before a notification. On a machine too slow for that
    // two notifications would be right, so the test stops here instead of blaming the centre.
    ASSERT_GT(250, Clock.elapsed());
    Pump(600);
    EXPECT_EQ(A, 1);
    EXPECT_EQ(B, 1);
    EXPECT_EQ(C, 0);
    EXPECT_EQ(LinesWith("Direction finding: a window could not be brought up to date: painting failed"), 1);
    // A replaced listener is the one called; a removed one never again.
    int A2 = 0;
    // The same owner again replaces the earlier listener instead of adding a second: A stays at 1
    // and A2 counts from here on.
    Centre->AddListener(&OwnerA, [&](TDfCenter *) { ++A2; });
    Centre->RemoveListener(&OwnerB);
    Centre->SetSelectedTaskId(Id);
    // Sets what is already set, which must not lead to a second call.
    Centre->SetSelectedTaskId(Id);
    Pump(600);
    EXPECT_EQ(A, 1);
    EXPECT_EQ(A2, 1);
    EXPECT_EQ(B, 1);
    EXPECT_EQ(C, 0);
    // Nothing after shutdown.
    Centre->AddObservation(Obs(Id, CentreT0 + 100), false);
    // Comes while the notification for the last observation is still pending, and that one must
    // then not be delivered.
    Centre->Shutdown();
    Pump(600);
    EXPECT_EQ(A2, 1);
}

// ---- Simulator

TEST_F(TDfCenterTest, SimulatorMeasuresOwnAndVirtualObservations)
{
    Make();
    EXPECT_EQ(Centre->Source(), nullptr);
    // The default scene's first target, keyed 4 s in every 10.
    const QString Id = Centre->CreateTask("Target 1 FM", 180012500, 12500, ddFM);
    Centre->StartSimulation(52.5, 13.25);
    EXPECT_TRUE(Centre->Simulating());
    EXPECT_NE(Centre->Source(), nullptr);
    EXPECT_EQ(LinesWith("Direction finding: simulator started near 52.50000, 13.25000."), 1);
    double Lat = 0, Lon = 0;
    EXPECT_TRUE(Centre->OwnPosition(Lat, Lon));
    // Thirty simulated seconds cover three of the target's 10-second cycles, so both its keyed and
    // its silent times come up.
    for (int I = 0; I < 30; ++I) {
        Now += 1000;
        Centre->MeasureTick();
    }
    int Own = 0, Virtual = 0;
    for (const TDfObservation &O : Centre->Observations(Id)) {
        EXPECT_TRUE(O.Simulated);
        // Without an engine the own GUID is empty.
        (O.StationGuid.isEmpty() ? Own : Virtual) += 1;
    }
    EXPECT_GT(Own, 0);
    EXPECT_GT(Virtual, 0);
    // The virtual stations' observations stand for received ones and must not be sent on as this
    // station's.
    EXPECT_EQ(Centre->OutboxCount(), Own);  // only the own ones wait to be shared
    EXPECT_FALSE(Centre->OwnTrack().isEmpty());
    // Real GPS is ignored while the simulator runs.
    TGpsFix Real;
    // A fix at latitude 10, far from the simulated vehicle near 52.5, so the check for more than
    // 50 shows which of the two was used.
    Real.HasFix = true;
    Real.Lat = 10;
    Real.Lon = 10;
    Centre->FeedGpsFix(Real);
    ASSERT_TRUE(Centre->OwnPosition(Lat, Lon));
    EXPECT_GT(Lat, 50);

    Centre->StopSimulation();
    // The second call finds no simulation running and must not log again.
    Centre->StopSimulation();
    EXPECT_EQ(LinesWith("Direction finding: simulator stopped."), 1);
    EXPECT_FALSE(Centre->Simulating());
    EXPECT_EQ(Centre->Source(), nullptr);
    // The track was driven by the simulated vehicle, so it goes with it, and so does the own
    // position.
    EXPECT_TRUE(Centre->OwnTrack().isEmpty());
    EXPECT_FALSE(Centre->OwnPosition(Lat, Lon));
    EXPECT_FALSE(Centre->Observations(Id).isEmpty());  // observations stay
}

TEST_F(TDfCenterTest, AntennaOutOfRangeIsReportedOncePerTaskAndProfile)
{
    Make();
    TAntennaProfile Hf = DefaultAntennaProfiles().first();
    Hf.Id = "hf";
    Hf.Name = "HF loop";
    // A range of 1 to 2 MHz, far from the task's 180 MHz, so the antenna cannot serve it at any
    // tick.
    Hf.FreqLoHz = 1000000;
    Hf.FreqHiHz = 2000000;
    Centre->SetAntennas({Hf});
    const QString Id = Centre->CreateTask("VHF", 180012500, 12500, ddFM);
    Centre->StartSimulation(52.5, 13.25);
    for (int I = 0; I < 30; ++I) {
        Now += 1000;
        Centre->MeasureTick();
    }
    // Thirty ticks meet the same obstacle, yet the line may come once; otherwise the log would
    // gain one every second.
    EXPECT_EQ(LinesWith("Direction finding: task \"VHF\" on 180.0125 MHz is not measured here: the antenna "
                        "\"HF loop\" covers 1.000 MHz - 2.000 MHz."),
              1)
        << Lines.join('\n').toStdString();
    EXPECT_FALSE(Centre->Observations(Id).isEmpty());  // the virtual stations still measure
    EXPECT_EQ(Centre->OutboxCount(), 0);
}

// ---- Settings through a real settings file

namespace {

const QString DfKey = QStringLiteral("\\Software\\Dravik IT\\Kelvor");

void WriteValues(const QString &AKey, const std::function<void(TRegKey &)> &AWrite)
{
    TRegKey K;
    QString Why;
    // A failure ends this helper and is recorded, but the calling test goes on.
    ASSERT_TRUE(K.OpenUser(AKey, true, Why)) << Why.toStdString();
    AWrite(K);
    ASSERT_TRUE(K.Flush(Why)) << Why.toStdString();
}

bool KeyThere(const QString &AKey)
{
    // Opened without leave to create it, so asking does not bring the key into being. A key that
    // cannot be opened counts as not there.
    TRegKey K;
    QString Why;
    return K.OpenUser(AKey, false, Why) && K.KeyExists();
}

QString AntennaKey(int I)
{
    return DfKey + "\\DfAntennas\\" + QString::number(I);
}

} // namespace

class TDfSettingsTest : public TDfCenterTest
{
protected:
    // Made with the fixture and so in place before a test body makes its centre or writes a value.
    // It goes after TearDown has freed the centre.
    TTempHome Home;
};

TEST_F(TDfSettingsTest, NothingStoredGivesTheDefaults)
{
    Make(DfKey);
    const TDfSettings S = Centre->Settings();
    const TDfSettings D = DefaultDfSettings();
    EXPECT_EQ(S.DeclinationDeg, D.DeclinationDeg);
    EXPECT_EQ(S.PathLossExp, 2.7);
    EXPECT_EQ(S.LevelSigmaDb, 6);
    EXPECT_EQ(S.MaxRangeKm, 30);
    EXPECT_EQ(S.WindowMin, 30);
    EXPECT_TRUE(S.ShareObservations);
    EXPECT_EQ(S.BearingDisplay, bdTrue);
    EXPECT_EQ(S.ActiveAntennaId, "default-df");
    EXPECT_EQ(Centre->Antennas().size(), DefaultAntennaProfiles().size());
    EXPECT_EQ(Centre->ActiveAntenna().Id, "default-df");
    EXPECT_FALSE(KeyThere(DfKey));  // reading writes nothing
}

TEST_F(TDfSettingsTest, StoredValuesAreClampedOrTakeTheirDefaults)
{
    // Two rules meet here. A number out of range moves to the nearest limit, as 5000 minutes
    // become 1440, while text that is no number, a decimal comma included, gives the default. An
    // unknown display choice also gives the default, and a heading is wrapped round, so -30
    // becomes 330.
    struct TCase
    {
        const char *Name;
        QVariant Value;
        std::function<void(const TDfSettings &)> Check;
    } Cases[] = {
        {"DfBearingDisplay", 7, [](const TDfSettings &S) { EXPECT_EQ(S.BearingDisplay, bdTrue); }},
        {"DfBearingDisplay", 2, [](const TDfSettings &S) { EXPECT_EQ(S.BearingDisplay, bdGrid); }},
        {"DfWindowMin", 0, [](const TDfSettings &S) { EXPECT_EQ(S.WindowMin, 1); }},
        {"DfWindowMin", 5000, [](const TDfSettings &S) { EXPECT_EQ(S.WindowMin, 1440); }},
        {"DfWindowMin", "many", [](const TDfSettings &S) { EXPECT_EQ(S.WindowMin, 30); }},
        {"DfPathLossExp", "abc", [](const TDfSettings &S) { EXPECT_EQ(S.PathLossExp, 2.7); }},
        {"DfPathLossExp", "3,5", [](const TDfSettings &S) { EXPECT_EQ(S.PathLossExp, 2.7); }},
        {"DfPathLossExp", "NAN", [](const TDfSettings &S) { EXPECT_EQ(S.PathLossExp, 2.7); }},
        {"DfPathLossExp", "3.25", [](const TDfSettings &S) { EXPECT_EQ(S.PathLossExp, 3.25); }},
        {"DfMaxRangeKm", "1000", [](const TDfSettings &S) { EXPECT_EQ(S.MaxRangeKm, 200); }},
        {"DfLevelSigma", "0.1", [](const TDfSettings &S) { EXPECT_EQ(S.LevelSigmaDb, 1); }},
        {"DfDeclination", "-120", [](const TDfSettings &S) { EXPECT_EQ(S.DeclinationDeg, -90); }},
        {"DfManualHeading", "-30", [](const TDfSettings &S) { EXPECT_EQ(S.ManualHeadingDeg, 330); }},
        {"DfShare", 0, [](const TDfSettings &S) { EXPECT_FALSE(S.ShareObservations); }},
        {"DfActiveAntenna", "  nothing  ", [](const TDfSettings &S) { EXPECT_EQ(S.ActiveAntennaId, "default-df"); }},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        QString Why;
        // Removes the value of the case before, so each case sees its own value and defaults for
        // the rest.
        ASSERT_TRUE(DeleteUserKey(DfKey, Why));
        WriteValues(DfKey, [&](TRegKey &K) { K.WriteRaw(C.Name, C.Value.toString()); });
        Make(DfKey);
        C.Check(Centre->Settings());
    }
}

TEST_F(TDfSettingsTest, StoredProfilesAreReadCheckedAndCapped)
{
    WriteValues(DfKey + "\\DfAntennas", [](TRegKey &K) { K.WriteInteger("Count", 150); });
    for (int I = 0; I < 150; ++I)
        WriteValues(AntennaKey(I), [I](TRegKey &K) {
            // Entry 3 alone is stored with an empty id, to show that such a profile is kept and
            // given one.
            K.WriteString("Id", I == 3 ? QString() : QString("ant-%1").arg(I));
            K.WriteString("Name", QString("Antenna %1").arg(I));
            if (I == 1) {
                // The lower limit is stored above the upper one. Reading swaps them, so the range
                // is 100 to 500 MHz and not an empty one.
                K.WriteString("FreqLo", "500000000");
                K.WriteString("FreqHi", "100000000");
                K.WriteInteger("Mount", 9);
                K.WriteInteger("North", 9);
                K.WriteString("Sigma", "0");
                K.WriteString("Offset", "270");
                K.WriteString("Gain", "99");
            }
            if (I == 2) {
                // Not able to take bearings, so its sigma of 0 stands, while the same 0 in entry 1
                // is raised to 0.5.
                K.WriteInteger("CanDF", 0);
                K.WriteString("Sigma", "0");
                K.WriteInteger("North", 2);
                K.WriteInteger("Magnetic", 0);
                K.WriteString("FreqLo", "x");
            }
        });
    WriteValues(DfKey, [](TRegKey &K) { K.WriteString("DfActiveAntenna", "ANT-2"); });
    Make(DfKey);
    const QList<TAntennaProfile> A = Centre->Antennas();
    // 150 are stored and 100 are read: the first hundred, with ant-99 as the last.
    ASSERT_EQ(A.size(), 100);
    EXPECT_EQ(A[99].Id, "ant-99");
    // Missing values take their defaults.
    EXPECT_EQ(A[0].FreqLoHz, 20000000);
    EXPECT_EQ(A[0].FreqHiHz, 3000000000LL);
    EXPECT_TRUE(A[0].CanDF);
    EXPECT_EQ(A[0].BearingSigmaDeg, 3);
    EXPECT_EQ(A[0].North, nsGpsCourse);
    EXPECT_TRUE(A[0].CompassMagnetic);
    // Out of range.
    EXPECT_EQ(A[1].FreqLoHz, 100000000);
    EXPECT_EQ(A[1].FreqHiHz, 500000000);
    EXPECT_EQ(A[1].Mount, dmVehicle);
    EXPECT_EQ(A[1].North, nsGpsCourse);
    EXPECT_EQ(A[1].BearingSigmaDeg, 0.5);
    // 270 degrees is brought into the range around zero: 270 - 360 = -90, the same direction.
    EXPECT_EQ(A[1].MountOffsetDeg, -90);
    EXPECT_EQ(A[1].GainDbi, 40);
    EXPECT_EQ(A[2].BearingSigmaDeg, 0);  // not DF-capable: no floor
    EXPECT_EQ(A[2].North, nsManual);
    EXPECT_FALSE(A[2].CompassMagnetic);
    EXPECT_EQ(A[2].FreqLoHz, 20000000);
    EXPECT_FALSE(A[3].Id.isEmpty());  // an empty id gets a new one
    // The stored active id names a profile without regard to case.
    EXPECT_EQ(Centre->ActiveAntenna().Id, "ant-2");
}

TEST_F(TDfSettingsTest, SavedProfilesReplaceLongerListsAndRenameRepeatedIds)
{
    Make(DfKey);
    QList<TAntennaProfile> Five;
    for (int I = 0; I < 5; ++I) {
        TAntennaProfile P = DefaultAntennaProfiles().first();
        P.Id = QString("p%1").arg(I);
        P.Name = QString("P%1").arg(I);
        Five.append(P);
    }
    Centre->SetAntennas(Five);
    EXPECT_TRUE(KeyThere(AntennaKey(4)));
    // The list no longer holds the profile that was active, so the first one takes its place:
    // there must be an active antenna at any time.
    EXPECT_EQ(Centre->ActiveAntenna().Id, "p0");  // the old active one is gone
    QList<TAntennaProfile> Three = Five.mid(0, 3);
    Three[2].Id = "P1";  // repeats p1 in another case
    Centre->SetAntennas(Three);
    EXPECT_TRUE(KeyThere(AntennaKey(2)));
    // A shorter list has to delete the stored entries beyond its end, or old profiles would stay
    // behind under their numbers.
    EXPECT_FALSE(KeyThere(AntennaKey(3)));
    EXPECT_FALSE(KeyThere(AntennaKey(4)));
    const QList<TAntennaProfile> Now3 = Centre->Antennas();
    ASSERT_EQ(Now3.size(), 3);
    // The first holder of an id keeps it and the later one gets a new one, since lookups ignore
    // case and could not tell "P1" from "p1".
    EXPECT_NE(Now3[2].Id.toLower(), "p1");
    Centre->SetActiveAntenna("P1");
    // Asked for as "P1" but kept in the profile's own spelling; an unknown id, as in the next
    // call, changes nothing.
    EXPECT_EQ(Centre->Settings().ActiveAntennaId, "p1");
    Centre->SetActiveAntenna("none");
    EXPECT_EQ(Centre->Settings().ActiveAntennaId, "p1");

    // Another centre reads them back.
    Make(DfKey);
    const QList<TAntennaProfile> Read = Centre->Antennas();
    ASSERT_EQ(Read.size(), 3);
    // The replacement id was stored as well, so it stays the same from one start to the next.
    EXPECT_EQ(Read[2].Id, Now3[2].Id);
    EXPECT_EQ(Read[1].Name, "P1");
    EXPECT_EQ(Centre->ActiveAntenna().Id, "p1");

    // None at all gives the built-in profiles.
    Centre->SetAntennas({});
    EXPECT_EQ(Centre->Antennas().size(), DefaultAntennaProfiles().size());
    EXPECT_EQ(Centre->ActiveAntenna().Id, DefaultAntennaProfiles().first().Id);
}

TEST_F(TDfSettingsTest, AppliedSettingsAreStoredAndResolveEveryTask)
{
    TSolveLog Log;
    Make(DfKey);
    Centre->SolverOverride = Log.Solver();
    const QString Id = Centre->CreateTask("T", 100000000, 1000, ddAM);
    SolveNow();
    ASSERT_EQ(Log.Count(), 1);
    TDfSettings S = Centre->Settings();
    S.DeclinationDeg = 4.5;
    S.WindowMin = 0;
    S.ActiveAntennaId = "unknown";
    // The window of 0 and the unknown antenna are put right on the way in, by the same rules as
    // stored values.
    Centre->ApplySettings(S);
    EXPECT_EQ(Centre->Settings().WindowMin, 1);
    EXPECT_EQ(Centre->Settings().ActiveAntennaId, "default-df");
    // Gets past the one-second gap between solves. The task has no new observation and no minute
    // has passed, so the solve that follows can come only from the changed settings.
    Now += 1000;
    SolveNow();
    EXPECT_EQ(Log.Count(), 2);
    Make(DfKey);
    EXPECT_EQ(Centre->Settings().DeclinationDeg, 4.5);
    EXPECT_EQ(Centre->Settings().WindowMin, 1);
    Q_UNUSED(Id);
}

TEST_F(TDfSettingsTest, AnEmptyKeyPathWritesNothing)
{
    WriteValues(DfKey, [](TRegKey &K) { K.WriteInteger("DfWindowMin", 99); });
    Make();
    // The 30 instead of the stored 99 shows that an empty path also reads nothing.
    EXPECT_EQ(Centre->Settings().WindowMin, 30);
    TDfSettings S = Centre->Settings();
    S.WindowMin = 5;
    Centre->ApplySettings(S);
    Centre->SetAntennas({});
    TRegKey K;
    QString Why;
    ASSERT_TRUE(K.OpenUser(DfKey, false, Why));
    int W = 0;
    // Both setters ran in between, and the value written beforehand is still there.
    EXPECT_TRUE(K.ReadInteger("DfWindowMin", W));
    EXPECT_EQ(W, 99);
    EXPECT_FALSE(KeyThere(DfKey + "\\DfAntennas"));
}

// ---- North reference and track

namespace {

TGpsFix GpsFix(double ALat, double ALon, double ASpeed, double ACourse, bool AHasCourse = true)
{
    TGpsFix F;
    F.HasFix = true;
    F.Lat = ALat;
    F.Lon = ALon;
    F.HasSpeed = true;
    F.SpeedKmh = ASpeed;
    // Without this flag the course is still filled in but must not be used, like a receiver's
    // leftover value.
    F.HasCourse = AHasCourse;
    F.CourseDeg = ACourse;
    return F;
}

} // namespace

TEST_F(TDfCenterTest, NorthFromTheGpsCourseNeedsSpeedAndASteadyCourse)
{
    Make();  // the built-in DF profile takes north from the GPS course
    ASSERT_EQ(Centre->ActiveAntenna().North, nsGpsCourse);
    EXPECT_EQ(Centre->Heading().Text, "No north: no GPS position");
    Centre->FeedGpsFix(GpsFix(52, 13, 0.5, 0, false));
    EXPECT_EQ(Centre->Heading().Text, "No north: standing still - GPS gives no direction");
    Centre->FeedGpsFix(GpsFix(52, 13, 5, 10));
    EXPECT_EQ(Centre->Heading().Text, "No north: too slow for a GPS direction (5 km/h, needs 8)");
    Centre->FeedGpsFix(GpsFix(52, 13, 30, 10, false));
    EXPECT_EQ(Centre->Heading().Text, "No north: the GPS gives no direction of travel");
    // The first reading with a course has nothing to be compared with. It becomes the reference,
    // and there is no heading yet.
    Centre->FeedGpsFix(GpsFix(52, 13, 30, 10));
    EXPECT_EQ(Centre->Heading().Text, "No north: turning - waiting for a steady course");
    Now += 1000;
    // 35 is 25 degrees away from the reference of 10, too much for a steady course, so 35 becomes
    // the new reference.
    Centre->FeedGpsFix(GpsFix(52, 13, 30, 35));  // 25 degrees
    EXPECT_EQ(Centre->Heading().Text, "No north: turning - waiting for a steady course");
    Now += 500;
    // Half a second after the reference is too soon to judge. If 36 replaced it, the next reading
    // would again come only 500 ms after its reference, and a receiver sending twice a second
    // would never give a heading.
    Centre->FeedGpsFix(GpsFix(52, 13, 30, 36));  // too soon: the reference stays
    Now += 500;
    Centre->FeedGpsFix(GpsFix(52, 13, 30, 37));
    TDfHeading H = Centre->Heading();
    ASSERT_TRUE(H.Valid) << H.Text.toStdString();
    // Compared with the 35 of a second before, 37 is steady. The heading is the newest course
    // itself, not a mean of the two.
    EXPECT_EQ(H.HeadingDeg, 37);
    EXPECT_EQ(H.Source, nsGpsCourse);
    EXPECT_EQ(H.Text, "GPS direction of travel 037 deg (30 km/h)");
    // A reading more than 5 s after the reference starts over.
    Now += 5001;
    Centre->FeedGpsFix(GpsFix(52, 13, 30, 38));
    EXPECT_FALSE(Centre->Heading().Valid);
    // A fix goes stale after 10 s.
    Now += 1000;
    Centre->FeedGpsFix(GpsFix(52, 13, 30, 38));
    EXPECT_TRUE(Centre->Heading().Valid);
    // No new fix comes in; asking for the heading is enough to notice that the last one is 10001
    // ms old.
    Now += 10001;
    EXPECT_EQ(Centre->Heading().Text, "No north: no GPS position");
}

TEST_F(TDfCenterTest, ManualHeadingAndCompassWithTheMountingOffset)
{
    Make();
    TAntennaProfile P = DefaultAntennaProfiles().first();
    P.Id = "man";
    P.North = nsManual;
    P.MountOffsetDeg = 20;
    TAntennaProfile C = P;
    // Copies the offset of 20 degrees as well, so both north sources are tested with the same
    // mounting.
    C.Id = "compass";
    C.North = nsCompass;
    C.CompassMagnetic = true;
    Centre->SetAntennas({P, C});
    TDfSettings S = Centre->Settings();
    S.ManualHeadingDeg = 350;
    S.DeclinationDeg = 3;
    Centre->ApplySettings(S);
    Centre->SetActiveAntenna("man");
    TDfHeading H = Centre->Heading();
    EXPECT_TRUE(H.Valid);
    // 350 + 20 = 370, which wraps to 10. The declination of 3 is not added, since it belongs to a
    // magnetic compass reading and not to a heading entered by hand.
    EXPECT_NEAR(H.HeadingDeg, 10, 1e-9);
    // The text names the 350 that was entered and gives the offset beside it, while HeadingDeg
    // already includes the offset.
    EXPECT_EQ(H.Text, "Entered by hand 350 deg (mounting offset +20.0 deg)");

    Centre->SetActiveAntenna("compass");
    H = Centre->Heading();
    EXPECT_FALSE(H.Valid);
    // An invalid heading is 0 and does not keep the 10 of the profile used before.
    EXPECT_EQ(H.HeadingDeg, 0);
    EXPECT_EQ(H.Source, nsCompass);
    EXPECT_EQ(H.Text, "No compass reading from the receiver");
    Centre->StartSimulation(52, 13);
    H = Centre->Heading();
    EXPECT_TRUE(H.Valid);
    // The simulated reading itself is left open; the test checks what stands before and after it.
    EXPECT_TRUE(H.Text.startsWith("Antenna compass ")) << H.Text.toStdString();
    EXPECT_TRUE(H.Text.endsWith(" (magnetic, declination +3.0 deg added, mounting offset +20.0 deg)"))
        << H.Text.toStdString();
}

TEST_F(TDfCenterTest, FormattedDegrees)
{
    EXPECT_EQ(FormatDeg3(0), "000 deg");
    // Rounding gives 360, which has to be shown as 000. The next two lines show that a half goes
    // to the even number: 2.5 to 2 and 3.5 to 4.
    EXPECT_EQ(FormatDeg3(359.6), "000 deg");
    EXPECT_EQ(FormatDeg3(2.5), "002 deg");
    EXPECT_EQ(FormatDeg3(3.5), "004 deg");
    EXPECT_EQ(FormatDeg3(-10), "350 deg");
    EXPECT_EQ(FormatSignedDeg(20), "+20.0");
    EXPECT_EQ(FormatSignedDeg(0), "+0.0");
    EXPECT_EQ(FormatSignedDeg(-3.24), "-3.2");
}

TEST_F(TDfCenterTest, TrackKeepsPointsThreeMetresApartAndTheNewest2000)
{
    Make();
    double Lat = 0, Lon = 0;
    Centre->FeedGpsFix(GpsFix(52, 13, 30, 0));
    // Two metres from the point kept is too close, so this fix moves the position but adds nothing
    // to the track.
    FromLocalMetres(52, 13, 0, 2, Lat, Lon);
    Centre->FeedGpsFix(GpsFix(Lat, Lon, 30, 0));
    EXPECT_EQ(Centre->OwnTrack().size(), 1);
    // Just over three metres from the first point, the last one kept, not from the fix in between
    // that was left out.
    FromLocalMetres(52, 13, 0, 3.001, Lat, Lon);
    Centre->FeedGpsFix(GpsFix(Lat, Lon, 30, 0));
    EXPECT_EQ(Centre->OwnTrack().size(), 2);
    // Adds DfMaxTrackPoints - 1 points to the two already there, one more than the track holds, so
    // exactly the first has to go.
    for (int I = 2; I <= DfMaxTrackPoints; ++I) {
        FromLocalMetres(52, 13, 0, 10.0 * I, Lat, Lon);
        Centre->FeedGpsFix(GpsFix(Lat, Lon, 30, 0));
    }
    const QList<TPointF> Track = Centre->OwnTrack();
    ASSERT_EQ(Track.size(), DfMaxTrackPoints);
    EXPECT_GT(Track.first().Y, 52.0f);  // the first point went
    // Track points are held in single precision, so the expected value is rounded in the same way.
    EXPECT_FLOAT_EQ(Track.last().Y, float(Lat));
    // Fixes without a position or out of range are ignored.
    TGpsFix Bad = GpsFix(95, 13, 30, 0);
    Centre->FeedGpsFix(Bad);
    Bad = GpsFix(52, 13, 30, 0);
    Bad.HasFix = false;
    Centre->FeedGpsFix(Bad);
    EXPECT_EQ(Centre->OwnTrack().size(), DfMaxTrackPoints);
}

TEST_F(TDfCenterTest, OwnPositionFromAFreshFixElseTheAnnouncedOne)
{
    QTemporaryDir Downloads;
    TChatEngine Engine("Alpha", Downloads.path(), "{0A0A0A0A-0000-0000-0000-000000000002}", 0);
    Make(QString(), &Engine);
    // Values other than 0, so the check below shows that they are cleared when no position is
    // known.
    double Lat = 1, Lon = 1;
    EXPECT_FALSE(Centre->OwnPosition(Lat, Lon));
    EXPECT_EQ(Lat, 0);
    Engine.SetMyPosition(true, 48.5, 9.25);
    ASSERT_TRUE(Centre->OwnPosition(Lat, Lon));
    EXPECT_EQ(Lat, 48.5);
    EXPECT_EQ(Lon, 9.25);
    Centre->FeedGpsFix(GpsFix(52, 13, 30, 0));
    ASSERT_TRUE(Centre->OwnPosition(Lat, Lon));
    EXPECT_EQ(Lat, 52);
    // After 10 s the fix no longer counts, and the position announced through the engine is used
    // again instead of none.
    Now += 10001;
    ASSERT_TRUE(Centre->OwnPosition(Lat, Lon));
    EXPECT_EQ(Lat, 48.5);
    Centre.reset();
}

// ---- The send budget of one DFOBS

namespace {

// An own observation whose compact JSON text is exactly ALength characters.
TDfObservation ObsOfLength(const QString &ATask, qint64 ATime, int ALength)
{
    TDfObservation O = Obs(ATask, ATime);
    O.StationName.clear();
    O.Antenna.clear();
    // Measured anew for each observation, because the number of digits in the time changes the
    // length. Both texts are empty here, so each letter added later makes the JSON one character
    // longer.
    const int Bare = WriteJson(ObsToJson(O)).size();
    const int Pad = ALength - Bare;
    // At most 64 letters go into the station name and the rest into the antenna: a padding of 100
    // gives 64 and 36. ALength must not be less than the bare length; the caller checks the
    // result.
    O.StationName = QString(qMin(Pad, 64), 'n');
    O.Antenna = QString(Pad - O.StationName.size(), 'a');
    return O;
}

} // namespace

TEST_F(TDfCenterTest, OneDfObsCarriesTheNewestWithinFortyAndSevenThousandCharacters)
{
    Make();
    TDfTask T;
    T.Id = "0D0D0D0D-0000-0000-0000-000000000001";
    T.Name = "T";
    T.CentreHz = 100000000;
    T.BandwidthHz = 1000;
    T.Active = true;
    struct TCase
    {
        // With 150 characters each the count decides: 40 take up 6000. With 230 the length
        // decides: 30 take 6900 and the commas still fit within 7000, while 31 would need 7130.
        int Count, Length, WantSent;
    } Cases[] = {{60, 150, 40}, {60, 230, 30}, {10, 230, 10}, {1, 150, 1}};
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Length);
        QList<TDfObservation> Outbox;
        for (int I = 1; I <= C.Count; ++I) {
            // The id is in lower case and the task's in upper case, so the match has to ignore
            // case.
            Outbox.append(ObsOfLength(T.Id.toLower(), I, C.Length));
            ASSERT_EQ(WriteJson(ObsToJson(Outbox.last())).size(), C.Length);
            // Mixed in between the task's own, these must neither be sent nor use up any of its 40
            // places or 7000 characters.
            Outbox.append(ObsOfLength("another task", I, C.Length));  // not this task's
        }
        TJsonValue Msg;
        ASSERT_TRUE(ReadJson(Centre->BuildObsMessage(T, Outbox), Msg));
        ASSERT_EQ(Msg.Keys().size(), 2u);
        EXPECT_EQ(Msg.Keys()[0], "task");
        EXPECT_EQ(Msg.Keys()[1], "o");
        const TJsonValue *List = Msg.Find("o");
        ASSERT_NE(List, nullptr);
        ASSERT_EQ(int(List->Items().size()), C.WantSent);
        // The newest, oldest first.
        for (int I = 0; I < C.WantSent; ++I) {
            TDfObservation O;
            ASSERT_TRUE(ObsFromJson(List->Items()[I], O));
            // With 60 waiting and 40 sent the times run from 21 to 60: the oldest are left out,
            // and the rest stay in time order.
            EXPECT_EQ(O.TimeMs, C.Count - C.WantSent + 1 + I);
        }
    }
    // Nothing to send gives an empty text and not a message with an empty list.
    EXPECT_TRUE(Centre->BuildObsMessage(T, {}).isEmpty());
}

// ---- The scene

// A published scene never changes; a new one, of a higher version, comes only after a change,
// and the listeners are told with it already published.
TEST_F(TDfCenterTest, APublishedSceneStaysAsItWasAndANewVersionComesOnlyAfterAChange)
{
    Make();
    const QString Id = Centre->CreateTask("Alpha", 145500000, 12500, ddFM);
    Centre->SetSelectedTaskId(Id);
    const TDfSceneRef First = Centre->Scene();
    ASSERT_TRUE(First->HasShown);
    EXPECT_EQ(First->Shown.Id, Id);
    EXPECT_TRUE(First->ShownObs.isEmpty());
    EXPECT_TRUE(First->ShownMeasuredHere);
    // The same scene object, not just an equal one, so a reader can tell from it that nothing has
    // changed.
    EXPECT_EQ(Centre->Scene(), First);  // nothing changed

    Centre->AddObservation(Obs(Id, CentreT0), false);
    const TDfSceneRef Second = Centre->Scene();
    EXPECT_GT(Second->Version, First->Version);
    EXPECT_EQ(Second->ShownObs.size(), 1);
    // The scene taken earlier still shows no observation: a change makes a new scene and leaves
    // the one a reader holds alone.
    EXPECT_TRUE(First->ShownObs.isEmpty());

    quint64 Told = 0;
    Centre->AddListener(this, [&Told](TDfCenter *ASender) { Told = ASender->Scene()->Version; });
    Centre->StopTask(Id);  // without an engine no task is our own: no longer measured here
    // Called directly, so the test need not wait for the delayed notification.
    Centre->NotifyListeners();
    const TDfSceneRef Third = Centre->Scene();
    EXPECT_EQ(Told, Third->Version);
    EXPECT_GT(Third->Version, Second->Version);
    EXPECT_FALSE(Third->ShownMeasuredHere);
    EXPECT_TRUE(Second->ShownMeasuredHere);
    Centre->NotifyListeners();  // nothing changed: the same scene
    EXPECT_EQ(Told, Third->Version);

    // With nothing selected the scene shows no task but still lists the one there is.
    Centre->SetSelectedTaskId(QString());
    EXPECT_FALSE(Centre->Scene()->HasShown);
    EXPECT_EQ(Centre->Scene()->Tasks.size(), 1);
}

// While the simulator runs the scene holds its emitters, virtual stations and own vehicle where
// they stood; a target moved on the map is in the next scene.
TEST_F(TDfCenterTest, TheSceneHoldsTheSimulatorAsItStoodAndAMovedTarget)
{
    Make();
    EXPECT_FALSE(Centre->Scene()->Simulating);
    Centre->StartSimulation(52.5, 13.25);
    const TDfSceneRef Running = Centre->Scene();
    ASSERT_TRUE(Running->Simulating);
    EXPECT_EQ(Running->SimEmitters.size(), Centre->Simulator()->GetEmitters().size());
    EXPECT_EQ(Running->SimStations.size(), 2);
    TDfSimulator *Sim = Centre->Simulator();
    // The clock has not moved since the start, so the vehicle's state worked out here is for the
    // same moment as the scene's.
    const TSimVehicle Own = Sim->StateAt(Sim->GetOwn(), Now.load());
    EXPECT_DOUBLE_EQ(Running->SimOwn.Lat, Own.Lat);
    EXPECT_DOUBLE_EQ(Running->SimOwn.HeadingDeg, Own.HeadingDeg);
    EXPECT_FALSE(Running->Track.isEmpty());

    int Target = -1;
    // Finds the first target. Its place in the scene's list is also the index MoveSimTarget takes,
    // so both lists must keep the same order.
    for (int I = 0; I < Running->SimEmitters.size() && Target < 0; ++I)
        if (Running->SimEmitters[I].Target)
            Target = I;
    ASSERT_GE(Target, 0);
    Centre->MoveSimTarget(Target, 52.61, 13.31);
    const TDfSceneRef Moved = Centre->Scene();
    EXPECT_GT(Moved->Version, Running->Version);
    EXPECT_DOUBLE_EQ(Moved->SimEmitters[Target].Lat, 52.61);
    // The scene taken before the move keeps the old place.
    EXPECT_NE(Running->SimEmitters[Target].Lat, 52.61);

    // A task where no simulated emitter sends says so through the scene.
    Centre->SetSelectedTaskId(Centre->CreateTask("Quiet", 145500000, 12500, ddFM));
    // No simulated emitter sends at 145.5 MHz, whereas 180.0125 MHz below is that of the
    // scenario's first target.
    EXPECT_FALSE(Centre->Scene()->SimReachesShown);
    Centre->SetSelectedTaskId(Centre->CreateTask("Target", 180012500, 12500, ddFM));
    EXPECT_TRUE(Centre->Scene()->SimReachesShown);

    Centre->StopSimulation();
    Centre->MoveSimTarget(Target, 1, 1);  // not while stopped
    const TDfSceneRef Stopped = Centre->Scene();
    EXPECT_FALSE(Stopped->Simulating);
    EXPECT_TRUE(Stopped->SimEmitters.isEmpty());
    // The simulator keeps its emitters after the stop, unlike the scene. The target still stands
    // where the first move put it, so the second one had no effect.
    EXPECT_DOUBLE_EQ(Centre->Simulator()->GetEmitters()[Target].Lat, 52.61);
}
