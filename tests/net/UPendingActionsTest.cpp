// The keeper of actions that overtook what they name: order, time, the bounds per sender and
// in all, and the once-only report of what was dropped.

#include "net/UPendingActions.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(UPendingActions, KeepsInOrderPerSubjectWithinItsTimeAndBounds)
{
    quint64 Tick = 1000;
    TPendingActions Pending({1000, 3, 5});
    Pending.SetTickSource([&Tick] { return Tick; });
    QStringList Ran;
    const auto Keep = [&](const QString &ASubject, const QString &ASender, const QString &AWhat, const QString &AName) {
        Pending.Keep(ASubject, ASender, AWhat, [&Ran, AName] { Ran << AName; });
    };
    const auto RunAll = [](const QList<TPendingActions::TApply> &AApply) {
        for (const TPendingActions::TApply &Apply : AApply)
            Apply();
    };

    // Taken per subject, in the order they came; another subject's stay.
    Keep("m1", "X", "an edit", "x1");
    Keep("m2", "X", "an edit", "x2");
    Keep("m1", "Y", "a reaction", "y1");
    RunAll(Pending.Take("m1"));
    EXPECT_EQ(Ran, QStringList({"x1", "y1"}));
    EXPECT_EQ(Pending.Count(), 1);
    EXPECT_TRUE(Pending.Take("m1").isEmpty());

    // Three per sender: X's fourth pushes out its oldest (x2), not Y's.
    Keep("m3", "X", "a deletion", "x3");
    Keep("m4", "X", "a reaction", "x4");
    Keep("m5", "X", "an edit", "x5");
    EXPECT_EQ(Pending.Count(), 3);
    EXPECT_TRUE(Pending.Take("m2").isEmpty());
    // Five in all: X, holding the most, gives way for Z's second.
    Keep("m6", "Y", "a vote", "y2");
    Keep("m7", "Z", "a vote", "z1");
    Keep("m8", "Z", "a vote", "z2");
    EXPECT_EQ(Pending.Count(), 5);
    EXPECT_TRUE(Pending.Take("m3").isEmpty());

    // What was pushed out is reported once, per sender in the order first dropped, as made room.
    QList<TPendingDropped> Dropped = Pending.Expire();
    ASSERT_EQ(Dropped.size(), 1);
    EXPECT_EQ(Dropped[0].Sender, "X");
    EXPECT_TRUE(Dropped[0].MadeRoom);
    EXPECT_EQ(Dropped[0].Count, 2);
    EXPECT_EQ(Dropped[0].Whats, QStringList({"an edit", "a deletion"}));
    EXPECT_TRUE(Pending.Expire().isEmpty());

    // Past its time: dropped, unless its subject is still on its way; taken late: dropped too.
    Tick += 1001;
    Dropped = Pending.Expire([](const QString &ASubject) { return ASubject == "m4"; });
    EXPECT_EQ(Pending.Count(), 1);
    ASSERT_EQ(Dropped.size(), 3);
    EXPECT_EQ(Dropped[0].Sender, "X");
    EXPECT_FALSE(Dropped[0].MadeRoom);
    EXPECT_EQ(Dropped[0].Whats, QStringList({"an edit"}));
    EXPECT_EQ(Dropped[1].Sender, "Y");
    EXPECT_EQ(Dropped[2].Sender, "Z");
    EXPECT_EQ(Dropped[2].Count, 2);
    Ran.clear();
    RunAll(Pending.Take("m4"));
    EXPECT_TRUE(Ran.isEmpty());
    EXPECT_TRUE(Pending.IsEmpty());
    Dropped = Pending.Expire();
    ASSERT_EQ(Dropped.size(), 1);
    EXPECT_EQ(Dropped[0].Whats, QStringList({"a reaction"}));
}

// At the overall bound the sender holding the most gives way, never one holding fewer than the
// sender whose action comes in: on a tie the arriving sender itself, among others tied the one
// whose oldest action waits longest. A sender within its bound that flooded first keeps nothing
// of another's place.
TEST(UPendingActions, AtTheOverallBoundTheSenderHoldingTheMostGivesWay)
{
    struct TCase {
        const char *What;
        QStringList Before;  // senders in the order they kept an action, one each
        QString Arriving;
        QString GivesWay;
    };
    const TCase Cases[] = {
        {"one waiting action stays while a flood fills up", {"A", "F", "F", "F"}, "F", "F"},
        {"a flood's newcomer takes from the flood", {"A", "F", "F", "F"}, "G", "F"},
        {"the one holding the most, not the oldest", {"A", "F", "F", "G"}, "G", "F"},
        {"the arriving sender on a tie", {"F", "G", "G", "F"}, "G", "G"},
        {"others tied: the one waiting longest", {"G", "F", "F", "G"}, "A", "G"},
        {"a newcomer against one other", {"F", "F", "F", "F"}, "A", "F"},
    };
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.What);
        TPendingActions Pending({1000, 4, 4});
        int N = 0;
        QStringList Kept;
        for (const QString &Sender : Case.Before) {
            Kept << QString("%1%2").arg(Sender).arg(++N);
            Pending.Keep(Kept.last(), Sender, "an edit", [] {});
        }
        Pending.Keep("new", Case.Arriving, "a reaction", [] {});
        EXPECT_EQ(Pending.Count(), 4);
        EXPECT_EQ(Pending.Take("new").size(), 1);
        // The sender giving way lost its oldest; everyone else's are all there.
        QStringList Lost;
        for (const QString &Subject : std::as_const(Kept))
            if (Pending.Take(Subject).isEmpty())
                Lost << Subject;
        ASSERT_EQ(Lost.size(), 1);
        EXPECT_EQ(Lost[0], Kept[Case.Before.indexOf(Case.GivesWay)]);
        const QList<TPendingDropped> Dropped = Pending.Expire();
        ASSERT_EQ(Dropped.size(), 1);
        EXPECT_EQ(Dropped[0].Sender, Case.GivesWay);
        EXPECT_TRUE(Dropped[0].MadeRoom);
        EXPECT_EQ(Dropped[0].Count, 1);
    }
}
