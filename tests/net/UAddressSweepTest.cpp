// The address sweep on its own: what it sends, in which order and how often, what it tells and
// when it ends. The sweep through an engine and onto sockets is in UChatSweepTest.

#include "net/UAddressSweep.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

namespace {
struct TSweepStep
{
    int Sent;
    int Total;
    bool Done;
    bool operator==(const TSweepStep &A) const { return Sent == A.Sent && Total == A.Total && Done == A.Done; }
};

void PrintTo(const TSweepStep &A, std::ostream *AOut)
{
    *AOut << "(" << A.Sent << ", " << A.Total << ", " << (A.Done ? "done" : "running") << ")";
}

// A sweep whose sends, log lines and progress are recorded; Announcement and Send may be replaced
// before the sweep is made.
struct TSweepRecord
{
    QStringList Sent;  // destination addresses, in sending order
    QStringList Log;
    QList<TSweepStep> Progress;
    std::function<QString()> Announcement = [] { return QStringLiteral("announcement"); };
    std::function<void(const QString &)> Send;

    TAddressSweep Make(int ATickMs = 3600000)  // by default only the ticks a test runs
    {
        TSweepEnv Env;
        Env.TickMs = ATickMs;
        Env.Log = [this](const QString &AText) { Log << AText; };
        Env.Announcement = [this] { return Announcement(); };
        Env.Send = [this](const QString &AText, const QString &AIP) {
            EXPECT_EQ(AText, "announcement");
            if (Send)
                Send(AIP);
            Sent << AIP;
        };
        Env.Progress = [this](int ASent, int ATotal, bool ADone) { Progress.append({ASent, ATotal, ADone}); };
        return TAddressSweep(std::move(Env));
    }
};
}  // namespace

TEST(UAddressSweep, SendsInAddressOrderFiveATickAndEndsOnTheTickAfter)
{
    TSweepRecord R;
    TAddressSweep Sweep = R.Make();
    QString Reason;
    // A range across an octet boundary.
    ASSERT_TRUE(Sweep.StartRange("10.0.0.253", "10.0.1.4", Reason)) << Reason.toStdString();
    EXPECT_TRUE(Sweep.Active());
    EXPECT_TRUE(Sweep.TimerActive());
    Sweep.Tick();
    EXPECT_EQ(R.Sent, QStringList({"10.0.0.253", "10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}));
    Sweep.Tick();
    Sweep.Tick();
    EXPECT_EQ(R.Sent.size(), 8);
    EXPECT_EQ(R.Sent.last(), "10.0.1.4");
    EXPECT_FALSE(Sweep.Active());
    EXPECT_FALSE(Sweep.TimerActive());
    EXPECT_EQ(R.Progress, (QList<TSweepStep>{{5, 8, false}, {8, 8, false}, {8, 8, true}}));
    EXPECT_EQ(R.Log, QStringList({"Address sweep started: 10.0.0.253 to 10.0.1.4 (8 addresses)",
                                  "Address sweep finished: 8 addresses probed"}));

    // A grid runs the third octet in the outer loop; the list and the counts start again.
    R.Sent.clear();
    R.Progress.clear();
    ASSERT_TRUE(Sweep.StartGrid("10.1.", 2, 3, 7, 9, Reason)) << Reason.toStdString();
    Sweep.Tick();
    Sweep.Tick();
    Sweep.Tick();
    EXPECT_EQ(R.Sent, QStringList({"10.1.2.7", "10.1.2.8", "10.1.2.9", "10.1.3.7", "10.1.3.8", "10.1.3.9"}));
    EXPECT_EQ(R.Progress, (QList<TSweepStep>{{5, 6, false}, {6, 6, false}, {6, 6, true}}));
    EXPECT_EQ(R.Log.last(), "Address sweep finished: 6 addresses probed");
}

TEST(UAddressSweep, AnAnnouncementThatCannotBeMadeEndsTheSweepWithoutSending)
{
    TSweepRecord R;
    R.Announcement = []() -> QString { throw std::runtime_error("no identity key"); };
    TAddressSweep Sweep = R.Make();
    QString Reason;
    ASSERT_TRUE(Sweep.StartRange("10.0.0.1", "10.0.0.3", Reason));
    Sweep.Tick();
    EXPECT_TRUE(R.Sent.isEmpty());
    EXPECT_FALSE(Sweep.Active());
    EXPECT_FALSE(Sweep.TimerActive());
    EXPECT_EQ(R.Log, QStringList({"Address sweep started: 10.0.0.1 to 10.0.0.3 (3 addresses)",
                                  "Address sweep: the announcement could not be made: no identity key",
                                  "Address sweep stopped after 0 of 3 addresses"}));
    EXPECT_EQ(R.Progress, (QList<TSweepStep>{{0, 3, true}}));

    // Nothing stays behind: the next sweep starts.
    R.Announcement = [] { return QStringLiteral("announcement"); };
    ASSERT_TRUE(Sweep.StartRange("10.0.0.1", "10.0.0.1", Reason)) << Reason.toStdString();
}

TEST(UAddressSweep, AHaltEndsSilentlyAndLaterTicksAndStopsDoNothing)
{
    TSweepRecord R;
    TAddressSweep Sweep = R.Make();
    QString Reason;
    ASSERT_TRUE(Sweep.StartRange("10.0.0.1", "10.0.0.20", Reason));
    Sweep.Tick();
    const QStringList Lines = R.Log;
    Sweep.Halt();
    EXPECT_FALSE(Sweep.Active());
    EXPECT_FALSE(Sweep.TimerActive());
    Sweep.Tick();  // one already queued when the engine stopped
    Sweep.Stop();
    EXPECT_EQ(R.Sent.size(), 5);
    EXPECT_EQ(R.Progress, (QList<TSweepStep>{{5, 20, false}}));
    EXPECT_EQ(R.Log, Lines);
}

TEST(UAddressSweep, TheTimerDrivesTheSweepAndAnErrorInATickIsLoggedAndRetried)
{
    TSweepRecord R;
    bool Failed = false;
    R.Send = [&Failed](const QString &AIP) {
        if (AIP == "10.0.0.2" && !std::exchange(Failed, true))
            throw 42;  // not a std::exception: it reaches the tick's own guard
    };
    TAddressSweep Sweep = R.Make(5);
    QString Reason;
    ASSERT_TRUE(Sweep.StartRange("10.0.0.1", "10.0.0.7", Reason));
    ASSERT_TRUE(WaitFor([&Sweep] { return !Sweep.Active(); }, 5000));
    EXPECT_EQ(R.Sent, QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6",
                                   "10.0.0.7"}));
    EXPECT_TRUE(R.Log.contains("Error in the address sweep: unknown error"));
    EXPECT_EQ(R.Log.last(), "Address sweep finished: 7 addresses probed");
    EXPECT_EQ(R.Progress.last(), (TSweepStep{7, 7, true}));
}
