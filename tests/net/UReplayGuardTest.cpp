/*
 * Drives the replay check end to end: CheckReplay takes a nonce and its stamp, accepts or refuses
 * them with a reason, and an accepted pair becomes a line in the replay file, which
 * LoadReplayStore reads back as a restart would. The guard is reached through free functions and
 * keeps its state between calls, so the fixture installs a movable clock first, then points the
 * guard at a file in a temporary folder, and undoes both afterwards. Tests age entries by moving
 * the clock and compare the file byte for byte.
 */
#include "net/UReplayGuard.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace {
// Refusal texts are compared whole, so a wording changed in the guard has to be changed here as
// well.
const QString NoProtection = "it carries no replay protection";
const QString TooFar = "it is stamped more than 24 hours from this station's clock - an old recording "
                       "played back, or a clock that is far off";
const QString Replayed = "it was already received once - a copy played back (replay)";

// A fixed clock and a replay file in a fresh folder; the guard is reset afterwards.
class UReplayGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock goes in before the load, because loading judges the age of each line by the
        // current time.
        SetUtcNowSource([this] { return Now.load(); });
        Path = Dir.filePath("replay_guard.dat");
        LoadReplayStore(Path);
    }
    void TearDown() override
    {
        // The guard lets go of the file before the temporary folder is removed, and the clock
        // source, which captures this fixture, goes before the fixture does.
        LoadReplayStore(QString());
        SetUtcNowSource({});
    }
    QByteArray FileBytes() const
    {
        // A file that cannot be opened reads as empty, so a missing and an empty file look alike
        // here.
        QFile F(Path);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
    }
    void WriteFile(const QByteArray &ABytes) const
    {
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(ABytes);
    }

    // Atomic because the race test reads it from many threads.
    std::atomic<qint64> Now{3'900'000'000'000};  // around the year 2023 in stamp milliseconds
    QTemporaryDir Dir;
    QString Path;
};

TEST_F(UReplayGuardTest, SameStampRefusedAlsoAfterRestart)
{
    const QString Nonce = NewNonce();
    QString Why;
    EXPECT_TRUE(CheckReplay(Nonce, Now - 5000, Why));
    EXPECT_TRUE(Why.isEmpty());
    EXPECT_FALSE(CheckReplay(Nonce, Now - 5000, Why));
    EXPECT_EQ(Why, Replayed);
    // One line although the nonce was checked twice: a refusal writes nothing.
    EXPECT_EQ(FileBytes(), Nonce.toLatin1() + ' ' + QByteArray::number(Now - 5000) + "\r\n");

    Now += 23 * 3600000LL;  // a restart within the day
    LoadReplayStore(Path);
    // The clock moved on 23 hours, so this is the very stamp accepted above. It is now 23 hours
    // and 5 seconds old, still within the window, and the reason must be the replay and not the
    // age.
    EXPECT_FALSE(CheckReplay(Nonce, Now - 23 * 3600000LL - 5000, Why));
    EXPECT_EQ(Why, Replayed);
    EXPECT_TRUE(CheckReplay(NewNonce(), Now, Why));

    // Letter case is not folded: a different nonce.
    EXPECT_TRUE(CheckReplay(Nonce.toUpper(), Now, Why)) << Why.toStdString();
}

TEST_F(UReplayGuardTest, WindowEdgesInBothDirections)
{
    const struct
    {
        qint64 Offset;
        bool Accepted;
    } Cases[] = {
        {-ReplayWindowMs, true},
        {ReplayWindowMs, true},
        {-ReplayWindowMs - 1, false},
        {ReplayWindowMs + 1, false},
        {-400LL * 86400000, false},  // a clock more than a year off
    };
    for (const auto &Case : Cases) {
        QString Why;
        EXPECT_EQ(CheckReplay(NewNonce(), Now + Case.Offset, Why), Case.Accepted) << Case.Offset;
        EXPECT_EQ(Why, Case.Accepted ? QString() : TooFar) << Case.Offset;
    }
    QString Why;
    // Adding the window to this stamp would overflow 64 bits, and the answer must still be the
    // window's refusal.
    EXPECT_FALSE(CheckReplay(NewNonce(), std::numeric_limits<qint64>::max(), Why));
    EXPECT_EQ(Why, TooFar);
}

TEST_F(UReplayGuardTest, StampsWithoutUsableNonceOrTimeCarryNoProtection)
{
    const struct
    {
        QString Nonce;
        qint64 Ms;
    } Refused[] = {
        {QString(15, 'a'), 1},  // also beats the window check
        {QString(15, 'a'), 0},
        {QString(32, 'a'), 0},
        {QString(32, 'b'), -1},
        {"0123456789abcdef\r\nffff 1", 1},  // would write a line of its own into the file
        {"0123456789abcdef 99", 1},
        {QString::fromUtf8("0123456789abcdef\xC3\xA9"), 1},
    };
    // A stamp of 1 lies far outside the window, so getting this reason shows that the nonce is
    // judged before the time.
    for (const auto &Case : Refused) {
        QString Why;
        EXPECT_FALSE(CheckReplay(Case.Nonce, Case.Ms, Why)) << Case.Nonce.toStdString();
        EXPECT_EQ(Why, NoProtection) << Case.Nonce.toStdString();
    }
    QString Why;
    // Sixteen characters are enough where fifteen were refused, and they need not be hex digits.
    EXPECT_TRUE(CheckReplay(QString(16, 'x'), Now, Why));
    EXPECT_FALSE(QFile::exists(Path) && FileBytes().contains("0123456789abcdef"));
}

TEST_F(UReplayGuardTest, LoadKeepsOnlyWellFormedLinesOfTheLastDay)
{
    const QByteArray Fresh = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa " + QByteArray::number(Now - 1000);
    const QByteArray Edge = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb " + QByteArray::number(Now - ReplayWindowMs);
    const QByteArray Ahead = "cccccccccccccccccccccccccccccccc " + QByteArray::number(Now + 3600000);
    const QByteArray Repeat = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa " + QByteArray::number(Now - 2000);
    WriteFile("dddddddddddddddddddddddddddddddd " + QByteArray::number(Now - ReplayWindowMs - 1) + "\r\n" +
              Fresh + "\r\n" + "no-blank-on-this-line\r\n" + "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee not-a-number\r\n" +
              Edge + "\n" + Ahead + "\r\n\r\n" + Repeat);  // the last line cut off before its CR LF

    LoadReplayStore(Path);
    // The rewritten file keeps the order and both lines of the repeated nonce, and ends each line
    // with CR LF, also the one that had a bare LF and the one cut off.
    EXPECT_EQ(FileBytes(), Fresh + "\r\n" + Edge + "\r\n" + Ahead + "\r\n" + Repeat + "\r\n");

    QString Why;
    for (const char *Known : {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                              "cccccccccccccccccccccccccccccccc"}) {
        // The stamp differs from the stored ones: a known nonce alone is enough to refuse.
        EXPECT_FALSE(CheckReplay(Known, Now, Why)) << Known;
        EXPECT_EQ(Why, Replayed);
    }
    for (const char *Dropped : {"dddddddddddddddddddddddddddddddd", "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"})
        EXPECT_TRUE(CheckReplay(Dropped, Now, Why)) << Dropped;

    // The next load drops what has aged out since.
    const qint64 Checked = Now;
    // Fresh is now the window plus 500 ms old and goes, as do Edge and Repeat. Ahead stays, and so
    // do the two nonces accepted just above, at the window less 500 ms.
    Now += ReplayWindowMs - 500;
    LoadReplayStore(Path);
    EXPECT_EQ(FileBytes(), Ahead + "\r\n" + "dddddddddddddddddddddddddddddddd " + QByteArray::number(Checked) +
                               "\r\n" + "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee " + QByteArray::number(Checked) + "\r\n");
}

TEST_F(UReplayGuardTest, FileErrorsNeverRefuse)
{
    // The test never creates this folder. Accepting and refusing must work all the same, from what
    // the guard holds in memory.
    LoadReplayStore(Dir.filePath("missing-folder/replay_guard.dat"));
    const QString Nonce = NewNonce();
    QString Why;
    EXPECT_TRUE(CheckReplay(Nonce, Now, Why));
    EXPECT_FALSE(CheckReplay(Nonce, Now, Why));
    EXPECT_EQ(Why, Replayed);
}

TEST_F(UReplayGuardTest, OneNonceRacedByManyThreadsIsAcceptedOnce)
{
    constexpr int Threads = 8;
    constexpr int Rounds = 200;
    std::vector<QString> Nonces;
    for (int I = 0; I < Rounds; ++I)
        Nonces.push_back(NewNonce());
    std::atomic<int> Accepted[Rounds] = {};
    std::atomic<bool> Go{false};
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T) {
        Workers.emplace_back([&] {
            // All threads spin until released together and then walk the nonces in the same order,
            // so they compete for the same one.
            while (!Go)
                std::this_thread::yield();
            for (int I = 0; I < Rounds; ++I) {
                QString Why;
                if (CheckReplay(Nonces[I], Now, Why))
                    ++Accepted[I];
            }
        });
    }
    Go = true;
    for (std::thread &W : Workers)
        W.join();
    for (int I = 0; I < Rounds; ++I)
        EXPECT_EQ(Accepted[I], 1) << I;
    // One line per nonce: the threads that lost wrote nothing, and no line was lost.
    EXPECT_EQ(FileBytes().count('\n'), Rounds);
}

TEST(UReplayGuard, NewNonceIs32LowerCaseHexDigits)
{
    const QString A = NewNonce();
    EXPECT_EQ(A.size(), 32);
    for (const QChar C : A)
        EXPECT_TRUE((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f')) << A.toStdString();
    EXPECT_NE(A, NewNonce());
}
}  // namespace
