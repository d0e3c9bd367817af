// The peer table's rules on their own: the newer stamp wins also when announcements are taken
// from several threads at once, presence-only announcements touch nothing but presence, and
// silent stations go together with the announcement kept for them.

#include "net/UPeerTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The announcement's bytes are the stamp in decimal, so AnnouncementOf shows which announcement
// was kept: "100" for stamp 100.
TPeerTable::TAnnounceCopy CopyOf(qint64 AStamp)
{
    return TPeerTable::TAnnounceCopy{QByteArray::number(AStamp), QStringLiteral("10.0.0.1"), 1.0};
}

// Name, LastAnnounceMs and the kept copy come from one call, so a mix of two announcements can be
// seen afterwards.
TPeerTable::TTaken Take(TPeerTable &ATable, const QString &AGuid, qint64 AStamp, const QString &AName)
{
    return ATable.TakeAnnouncement(
        AGuid, AStamp,
        [&](TPeerInfo &APeer) {
            APeer.Guid = AGuid;
            APeer.Name = AName;
            APeer.LastAnnounceMs = AStamp;
        },
        CopyOf(AStamp));
}

}  // namespace

TEST(PeerTable, TheNewerStampWinsAndOlderOnesChangeNothing)
{
    TPeerTable Table;
    EXPECT_EQ(Take(Table, "{A}", 100, "first"), TPeerTable::ptNew);
    // An equal stamp is not older: it updates the record, which is why the name read below is
    // "same stamp".
    EXPECT_EQ(Take(Table, "{A}", 100, "same stamp"), TPeerTable::ptUpdated);
    EXPECT_EQ(Take(Table, "{A}", 99, "older"), TPeerTable::ptOlder);
    EXPECT_TRUE(Table.IsOlder("{A}", 99));
    EXPECT_FALSE(Table.IsOlder("{A}", 100));
    // An unlisted station has no stamp to compare with, so even 1 is not older.
    EXPECT_FALSE(Table.IsOlder("{B}", 1));
    TPeerInfo Peer;
    ASSERT_TRUE(Table.TryGet("{A}", Peer));
    EXPECT_EQ(Peer.Name, "same stamp");
    EXPECT_EQ(Table.AnnouncementOf("{A}"), "100");

    // Presence only: status and time, and only for a listed station and a stamp not older.
    EXPECT_EQ(Table.TakePresence("{B}", 5, psAway, 2.0), TPeerTable::ptUnlisted);
    EXPECT_FALSE(Table.Contains("{B}"));
    EXPECT_EQ(Table.TakePresence("{A}", 98, psAway, 2.0), TPeerTable::ptOlder);
    EXPECT_EQ(Table.TakePresence("{A}", 101, psAway, 2.0), TPeerTable::ptUpdated);
    ASSERT_TRUE(Table.TryGet("{A}", Peer));
    EXPECT_EQ(Peer.Status, psAway);
    EXPECT_EQ(Peer.Name, "same stamp");
    // The presence stamp 101 was accepted, but the time of the last full announcement stays at
    // 100.
    EXPECT_EQ(Peer.LastAnnounceMs, 100);
}

TEST(PeerTable, AnnouncementsTakenFromManyThreadsKeepTheNewest)
{
    TPeerTable Table;
    constexpr int Threads = 4;
    constexpr int PerThread = 2000;
    std::atomic<int> Started{0};
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T) {
        Workers.emplace_back([&, T] {
            // Each thread spins until all four have started, so that their loops really overlap.
            ++Started;
            while (Started.load() < Threads) {
            }
            // Interleaved stamps: every thread offers old and new ones.
            for (int I = 0; I < PerThread; ++I) {
                // Thread 0 offers 0, 4, 8 and so on, thread 3 offers 3, 7, 11: no stamp occurs
                // twice, so there is exactly one newest.
                const qint64 Stamp = qint64(I) * Threads + T;
                Take(Table, "{A}", Stamp, QString::number(Stamp));
            }
        });
    }
    for (std::thread &W : Workers)
        W.join();
    TPeerInfo Peer;
    ASSERT_TRUE(Table.TryGet("{A}", Peer));
    // 1999 * 4 + 3 = 7999, the last stamp of the last thread.
    const qint64 Newest = qint64(PerThread - 1) * Threads + Threads - 1;
    EXPECT_EQ(Peer.LastAnnounceMs, Newest);
    EXPECT_EQ(Peer.Name, QString::number(Newest));
    EXPECT_EQ(Table.AnnouncementOf("{A}"), QByteArray::number(Newest)) << "the record and its announcement agree";
}

TEST(PeerTable, SilentStationsGoWithTheirAnnouncements)
{
    TPeerTable Table;
    Take(Table, "{A}", 1, "a");
    Take(Table, "{B}", 1, "b");
    const TDateTime Now = 46000.0;
    // TDateTime counts in days, so seconds are divided by 86400. LastSeen is set relative to the
    // fixed Now, which keeps the test independent of the real clock.
    const auto SeenAgo = [&](const QString &AGuid, int ASeconds) {
        Table.Update(AGuid, [&](TPeerInfo &APeer) {
            APeer.LastSeen = Now - ASeconds / 86400.0;
            return true;
        });
    };
    SeenAgo("{A}", 5);
    SeenAgo("{B}", 40);
    // {A} was seen 5 seconds ago and counts as fresh; {B}, at 40, is past the limit of 30. The
    // next check passes "{a}" in lower case: GUIDs are matched without regard to case.
    EXPECT_EQ(Table.FreshAnnouncements(Now, 30, QString()).size(), 1);
    EXPECT_TRUE(Table.FreshAnnouncements(Now, 30, "{a}").isEmpty()) << "the asking station's own is left out";

    // Returns the GUIDs it removed. The kept announcement must go with the record, or a station no
    // longer listed could still be passed on.
    EXPECT_EQ(Table.DropSilent(Now, 30), QStringList{"{B}"});
    EXPECT_FALSE(Table.Contains("{B}"));
    EXPECT_TRUE(Table.AnnouncementOf("{B}").isEmpty());
    EXPECT_TRUE(Table.Contains("{A}"));
    Table.Clear();
    EXPECT_TRUE(Table.Peers().isEmpty());
    EXPECT_TRUE(Table.AnnouncementOf("{A}").isEmpty());
}
