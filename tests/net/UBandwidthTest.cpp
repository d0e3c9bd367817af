#include "net/UBandwidth.h"

#include "net/UPeerConnection.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {
// A connection over a local socket pair; the other end stays with the test.
struct TLocalPair
{
    std::unique_ptr<TPeerConnection> Conn;
    int Other = -1;

    TLocalPair()
    {
        int Fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds) == 0) {
            Conn = std::make_unique<TPeerConnection>(Fds[0], QString(), 0, 0);
            Other = Fds[1];
        }
    }
    ~TLocalPair()
    {
        if (Other >= 0)
            close(Other);
    }
    // Everything waiting at the other end now.
    QByteArray Pending() const
    {
        QByteArray All;
        char Buffer[65536];
        for (;;) {
            const ssize_t Got = recv(Other, Buffer, sizeof(Buffer), MSG_DONTWAIT);
            if (Got <= 0)
                return All;
            All.append(Buffer, Got);
        }
    }
};

// The cap with a clock the test drives: a sleep is recorded and, unless frozen, moves the
// clock on by its length, as a real sleep would.
class UBandwidthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetBandwidthClock([this] { return Tick; },
                          [this](qint64 AMs) {
                              Sleeps.push_back(AMs);
                              if (!Frozen)
                                  Tick += quint64(AMs);
                          });
    }
    void TearDown() override
    {
        SetSendCap(false, 0, 0);
        SetBandwidthClock(nullptr, nullptr);
    }

    quint64 Tick = 1000000;
    bool Frozen = false;
    std::vector<qint64> Sleeps;
};
}  // namespace

TEST_F(UBandwidthTest, RateAndPieceSizeFollowTheSetting)
{
    struct TCase
    {
        bool Enabled;
        int KBs;
        int Percent;
        int Rate;
        int Piece;
    };
    const TCase Cases[] = {
        {true, 64, 50, 32768, 3276},
        {true, 100, 0, 1024, 512},        // percent 0 counts as 1
        {true, 10, 150, 10240, 1024},     // percent 150 counts as 100
        {true, 0, 50, 100, 512},          // the minimum cap
        {true, -7, 50, 100, 512},
        {true, 10000, 100, 10240000, 65536},
        {true, INT_MAX, 100, INT_MAX, 65536},  // too large for 32 bits: the largest cap, not a wrap
        {false, 64, 50, 0, INT_MAX},
    };
    for (const TCase &Case : Cases) {
        SetSendCap(Case.Enabled, Case.KBs, Case.Percent);
        EXPECT_EQ(SendRate(), Case.Rate) << Case.KBs << " KB/s at " << Case.Percent << " %";
        EXPECT_EQ(SendChunkSize(), Case.Piece) << Case.KBs << " KB/s at " << Case.Percent << " %";
    }
}

TEST_F(UBandwidthTest, BucketStartsEmptyHoldsAQuarterSecondAndCarriesDebt)
{
    SetSendCap(true, 64, 50);  // 32768 B/s

    // No burst right after a change: the first piece waits its tenth of a second.
    ThrottleBytes(3276);
    EXPECT_EQ(Sleeps, std::vector<qint64>({100}));

    // A long pause fills the bucket to 8192 bytes and no further.
    Sleeps.clear();
    Tick += 10000;
    ThrottleBytes(8192);
    EXPECT_TRUE(Sleeps.empty());
    Tick += 10000;
    ThrottleBytes(8192 + 3277);
    EXPECT_EQ(Sleeps, std::vector<qint64>({100}));

    // A writer that finds the debt of another (still asleep) sleeps for both.
    SetSendCap(true, 64, 50);
    Sleeps.clear();
    Frozen = true;
    ThrottleBytes(3276);
    ThrottleBytes(3276);
    EXPECT_EQ(Sleeps, std::vector<qint64>({100, 200}));

    // A clock that goes back refills nothing and breaks nothing.
    SetSendCap(true, 64, 50);
    Sleeps.clear();
    Frozen = false;
    Tick -= 5000;
    ThrottleBytes(3276);
    EXPECT_EQ(Sleeps, std::vector<qint64>({100}));
}

TEST_F(UBandwidthTest, NoCapNeverWaits)
{
    SetSendCap(false, 64, 50);
    ThrottleBytes(100000000);
    SetSendCap(true, 64, 50);
    ThrottleBytes(0);
    ThrottleBytes(-5);
    EXPECT_TRUE(Sleeps.empty());
}

TEST_F(UBandwidthTest, CappedWritesGoInPiecesWithProgressAndCancel)
{
    QByteArray Data(10000, '\0');
    for (int I = 0; I < Data.size(); ++I)
        Data[I] = char(I * 7);

    {
        SCOPED_TRACE("capped");
        SetSendCap(true, 64, 50);
        TLocalPair Pair;
        ASSERT_TRUE(Pair.Conn);
        std::vector<qint64> Progress;
        Pair.Conn->Write(Data, nullptr, [&](qint64 AWritten) { Progress.push_back(AWritten); });
        EXPECT_EQ(Progress, std::vector<qint64>({3276, 6552, 9828, 10000}));
        EXPECT_EQ(Sleeps.size(), 4u);
        EXPECT_EQ(Sleeps.front(), 100);
        EXPECT_EQ(Pair.Pending(), Data);
    }
    {
        SCOPED_TRACE("cancelled before any byte");
        SetSendCap(true, 64, 50);
        Sleeps.clear();
        TLocalPair Pair;
        int ProgressCalls = 0;
        try {
            Pair.Conn->Write(Data, [] { return true; }, [&](qint64) { ++ProgressCalls; });
            ADD_FAILURE() << "no error";
        } catch (const EConnectionError &E) {
            EXPECT_STREQ(E.what(), "Send cancelled by user");
            EXPECT_EQ(E.Kind(), cekCancelled);
        }
        EXPECT_EQ(ProgressCalls, 0);
        EXPECT_TRUE(Sleeps.empty());
        EXPECT_TRUE(Pair.Pending().isEmpty());
    }
    {
        SCOPED_TRACE("cancelled after two pieces");
        TLocalPair Pair;
        qint64 Last = 0;
        EXPECT_THROW(Pair.Conn->Write(Data, [&] { return Last >= 6552; }, [&](qint64 AWritten) { Last = AWritten; }),
                     EConnectionError);
        EXPECT_EQ(Pair.Pending(), Data.left(6552));  // what was written stays written
    }
    {
        SCOPED_TRACE("no cap: one write, one progress call");
        SetSendCap(false, 0, 0);
        Sleeps.clear();
        TLocalPair Pair;
        std::vector<qint64> Progress;
        Pair.Conn->Write(Data, [] { return false; }, [&](qint64 AWritten) { Progress.push_back(AWritten); });
        EXPECT_EQ(Progress, std::vector<qint64>({10000}));
        EXPECT_EQ(Pair.Pending(), Data);
        Progress.clear();
        Pair.Conn->Write(QByteArray(), nullptr, [&](qint64 AWritten) { Progress.push_back(AWritten); });
        EXPECT_TRUE(Progress.empty());
        EXPECT_TRUE(Sleeps.empty());
    }
    {
        SCOPED_TRACE("a line waits for its UTF-8 bytes and CR LF");
        SetSendCap(true, 0, 100);  // 100 B/s
        Sleeps.clear();
        TLocalPair Pair;
        Pair.Conn->WriteLine(QString::fromUtf8("ab\xE2\x82\xAC"));  // 5 bytes + CR LF
        EXPECT_EQ(Sleeps, std::vector<qint64>({70}));
        EXPECT_EQ(Pair.Pending(), QByteArray("ab\xE2\x82\xAC\r\n"));
        Pair.Conn->WriteLineUncapped(QStringLiteral("free"));
        Pair.Conn->WriteUncapped(QByteArray(5000, 'x'));
        EXPECT_EQ(Sleeps.size(), 1u);
        EXPECT_EQ(Pair.Pending(), QByteArray("free\r\n") + QByteArray(5000, 'x'));
    }
}

// Real time: two writers share one cap, so together they hold its rate and each gets half.
TEST(UBandwidthRealTime, TwoWritersShareTheCapAndFinishTogether)
{
    SetBandwidthClock(nullptr, nullptr);
    SetSendCap(true, 32, 100);  // 32768 B/s
    constexpr int EachBytes = 65536;

    struct TWriter
    {
        TLocalPair Pair;
        qint64 FinishedMs = 0;
        qint64 Received = 0;
    };
    TWriter Writers[2];
    QElapsedTimer Clock;
    Clock.start();
    std::vector<std::thread> Threads;
    for (TWriter &W : Writers) {
        ASSERT_TRUE(W.Pair.Conn);
        Threads.emplace_back([&W, &Clock] {
            W.Pair.Conn->Write(QByteArray(EachBytes, 'k'));
            W.FinishedMs = Clock.elapsed();
            W.Pair.Conn->Close();
        });
        Threads.emplace_back([&W] {  // drains the other end until the writer closes
            char Buffer[8192];
            ssize_t Got;
            while ((Got = read(W.Pair.Other, Buffer, sizeof(Buffer))) > 0)
                W.Received += Got;
        });
    }
    for (std::thread &T : Threads)
        T.join();
    SetSendCap(false, 0, 0);

    const qint64 Last = std::max(Writers[0].FinishedMs, Writers[1].FinishedMs);
    // 131072 bytes at 32768 B/s: 4 s, within 10 %.
    EXPECT_GE(Last, 3640);
    EXPECT_LE(Last, 4440);
    for (const TWriter &W : Writers) {
        EXPECT_EQ(W.Received, EachBytes);
        EXPECT_GE(W.FinishedMs, 3400) << "one writer took the whole cap";
    }
    EXPECT_LE(std::abs(Writers[0].FinishedMs - Writers[1].FinishedMs), 600);
}
