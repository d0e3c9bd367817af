// Who counts as the user of an active local session, against a stand-in logind on a private bus
// of the test's own, and group membership from the account database.

#include "platform/seatusers.h"
#include "tests/support/SessionsLogind.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

TEST(SeatUsers, OnlyTheActiveSessionOnASeatCounts)
{
    EXPECT_FALSE(HasActiveSeatSession(QDBusConnection("never connected"), 4242)) << "no bus";
    TSessionsLogind Logind;
    Logind.SetSessions({
        {"c1", 4242, "alice", "seat0", true},   // in front of the seat
        {"c2", 4243, "bob", "seat0", false},    // switched away from: in the background
        {"7", 4244, "carol", "", true},         // over ssh: no seat
        {"c3", 4245, "dave", "seat1", false},   // two sessions, the other one active
        {"c4", 4245, "dave", "seat0", true},
    });
    QString Why;
    const QString Address = Logind.Start(Why);
    if (Address.isEmpty() && !TPrivateBus::Installed()) GTEST_SKIP() << Why.toStdString();
    ASSERT_FALSE(Address.isEmpty()) << Why.toStdString();
    {
        const QDBusConnection Bus = QDBusConnection::connectToBus(Address, "asker");
        const struct {
            uint Uid;
            bool Active;
        } Cases[] = {{4242, true}, {4243, false}, {4244, false}, {4245, true}, {4246, false}};
        for (const auto &Case : Cases) EXPECT_EQ(HasActiveSeatSession(Bus, Case.Uid), Case.Active) << Case.Uid;
        EXPECT_EQ(ActiveSeatUids(Bus), (QSet<uint>{4242, 4245}));
    }
    QDBusConnection::disconnectFromBus("asker");
    Logind.Stop();
    {
        const QDBusConnection Bus = QDBusConnection::connectToBus(Address, "asker");
        EXPECT_FALSE(HasActiveSeatSession(Bus, 4242)) << "no logind on the bus";
        EXPECT_TRUE(ActiveSeatUids(Bus).isEmpty());
    }
    QDBusConnection::disconnectFromBus("asker");
}

TEST(SeatUsers, GroupsOfTheAccount)
{
    // The database's answers live in static buffers: each is copied before the next call.
    const passwd *NobodyEntry = getpwnam("nobody");
    if (!NobodyEntry) GTEST_SKIP() << "no nobody account here";
    const uint Nobody = NobodyEntry->pw_uid;
    const gid_t NobodyGid = NobodyEntry->pw_gid;
    const group *RootEntry = getgrgid(0);
    if (!RootEntry) GTEST_SKIP() << "no group 0 here";
    const QString RootGroup = QString::fromLocal8Bit(RootEntry->gr_name);
    const group *OwnEntry = getgrgid(NobodyGid);
    ASSERT_NE(OwnEntry, nullptr);
    const QString OwnGroup = QString::fromLocal8Bit(OwnEntry->gr_name);
    EXPECT_TRUE(AccountInGroup(Nobody, OwnGroup)) << "the primary group";
    EXPECT_TRUE(AccountInGroup(0, RootGroup));
    EXPECT_FALSE(AccountInGroup(Nobody, RootGroup));
    EXPECT_FALSE(AccountInGroup(Nobody, "no-such-group-kelvor"));
    EXPECT_FALSE(AccountInGroup(Nobody, ""));
    EXPECT_FALSE(AccountInGroup(4000000000u, OwnGroup)) << "no such account";
}
