// The task book on its own: a removed task stays out whatever the letter case of what arrives
// later, fixes and observations are only handed out for known tasks, and the solve schedule:
// the gap between two solves, solving again after a minute only with observations, and the
// window of observations a solve gets.

#include "df/UDfTaskBook.h"

#include <gtest/gtest.h>

namespace {

TDfTask BookTask(const QString &AId)
{
    TDfTask T;
    T.Id = AId;
    T.Name = "Task";
    T.CentreHz = 145500000;
    T.BandwidthHz = 12500;
    T.Active = true;
    return T;
}

TDfObservation BookObs(const QString &ATask, qint64 ATime)
{
    TDfObservation O;
    O.TaskId = ATask;
    O.StationGuid = "{S1}";
    O.TimeMs = ATime;
    return O;
}

}  // namespace

TEST(DfTaskBook, ARemovedTaskStaysOutWhateverTheCaseOfWhatArrivesLater)
{
    TDfTaskBook Book;
    Book.Add(BookTask("abc"));
    ASSERT_TRUE(Book.AddObservation(BookObs("ABC", 1)));
    TDfFix F;
    F.Valid = true;
    Book.SetFix("Abc", F);
    EXPECT_TRUE(Book.Fix("aBC").Valid);
    EXPECT_EQ(Book.Observations("abc").size(), 1);

    EXPECT_EQ(Book.Remove("ABC").Id, "abc");  // the task as it was stored
    EXPECT_EQ(Book.Count(), 0);
    EXPECT_TRUE(Book.WasRemoved("aBc"));
    EXPECT_FALSE(Book.AddObservation(BookObs("abc", 2)));
    EXPECT_FALSE(Book.ClearObservations("abc"));
    Book.SetFix("abc", F);
    EXPECT_FALSE(Book.Fix("abc").Valid);
    EXPECT_EQ(Book.Fix("abc").Why, "Not calculated yet");
    EXPECT_TRUE(Book.Observations("abc").isEmpty());
    EXPECT_TRUE(Book.NextDue(1000000).isEmpty());

    // An id never known is kept out as well once removed; an observation without a task never counts.
    Book.Remove("never");
    EXPECT_FALSE(Book.AddObservation(BookObs("NEVER", 3)));
    EXPECT_FALSE(Book.AddObservation(BookObs("", 3)));
}

TEST(DfTaskBook, ObservationsOfATaskNotKnownYetWaitForIt)
{
    // Observations may overtake their task: kept, shown once the task is known.
    TDfTaskBook Book;
    ASSERT_TRUE(Book.AddObservation(BookObs("later", 5)));
    ASSERT_TRUE(Book.AddObservation(BookObs("LATER", 4)));
    EXPECT_TRUE(Book.Observations("later").isEmpty());
    Book.Add(BookTask("later"));
    const QList<TDfObservation> O = Book.Observations("later");
    ASSERT_EQ(O.size(), 2);
    EXPECT_EQ(O[0].TimeMs, 4);
    EXPECT_EQ(O[1].TimeMs, 5);
}

TEST(DfTaskBook, TheSolveScheduleKeepsItsGapAndSolvesAgainOnlyWithObservations)
{
    TDfTaskBook Book;
    const qint64 T0 = 1000000000;
    Book.Add(BookTask("a"));
    EXPECT_EQ(Book.NextDue(T0), "A");  // new: due at once
    Book.StartSolve("a", T0, 10);
    EXPECT_TRUE(Book.NextDue(T0 + 100).isEmpty());

    // Changed within the gap: waits for it to pass.
    Book.AddObservation(BookObs("a", T0));
    EXPECT_TRUE(Book.NextDue(T0 + DfSolveMinGapMs - 1).isEmpty());
    EXPECT_EQ(Book.NextDue(T0 + DfSolveMinGapMs), "A");
    Book.StartSolve("a", T0 + DfSolveMinGapMs, 10);

    // Unchanged: due again only after a minute, and only with observations.
    const qint64 T1 = T0 + DfSolveMinGapMs;
    Book.Add(BookTask("b"));  // never gets an observation
    EXPECT_EQ(Book.NextDue(T1), "B");
    Book.StartSolve("b", T1, 10);
    EXPECT_TRUE(Book.NextDue(T1 + DfResolveAfterMs).isEmpty());
    EXPECT_EQ(Book.NextDue(T1 + DfResolveAfterMs + 1), "A");
    Book.StartSolve("a", T1 + DfResolveAfterMs + 1, 10);
    EXPECT_TRUE(Book.NextDue(T1 + DfResolveAfterMs + 2).isEmpty());

    // The window: the observations of the last minutes, the older ones left out.
    TDfTaskBook W;
    W.Add(BookTask("w"));
    for (qint64 Min : {0, 5, 9, 10, 12})
        W.AddObservation(BookObs("w", T0 + Min * 60000));
    const QList<TDfObservation> Window = W.StartSolve("w", T0 + 12 * 60000, 3);
    ASSERT_EQ(Window.size(), 3);
    EXPECT_EQ(Window.first().TimeMs, T0 + 9 * 60000);
}

TEST(DfTaskBook, OnlyATaskMeasuredHereCanBeGivenUpAndOnce)
{
    TDfTaskBook Book;
    TDfTask Stopped = BookTask("s");
    Stopped.Active = false;
    Book.Add(BookTask("a"));
    Book.Add(Stopped);
    EXPECT_TRUE(Book.MeasuredHere("A"));
    EXPECT_FALSE(Book.MeasuredHere("s"));
    EXPECT_FALSE(Book.MeasuredHere("unknown"));
    EXPECT_TRUE(Book.GiveUpHere("a"));
    EXPECT_FALSE(Book.GiveUpHere("A"));
    EXPECT_FALSE(Book.MeasuredHere("a"));
}
