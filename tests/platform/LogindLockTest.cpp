// The user session's lock state against a stand-in logind on a private bus of the test's own:
// the user's Display session and its LockedHint, and false wherever the chain breaks.

#include "platform/logindlock.h"
#include "tests/support/PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

namespace {

// Answers GetUser and the two properties as logind does, from what the test sets.
class TFakeLogind : public QDBusVirtualObject {
public:
    // Atomic, like Asks, because the test thread changes or reads it while handleMessage runs on
    // FThread. The plain fields have no such cover, so a test sets them before Serve().
    std::atomic<bool> Locked{false};
    QString SessionId = "c1";       // empty: the user has no graphical session
    QString SessionPath = "/org/freedesktop/login1/session/c1";
    uint KnownUid = 4242;
    std::atomic<int> Asks{0};  // GetUser calls

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &AMsg, const QDBusConnection &AConn) override
    {
        QDBusMessage Reply;
        const QList<QVariant> Args = AMsg.arguments();
        if (AMsg.member() == "GetUser") {
            ++Asks;
            // Args.value(0) of a call without arguments is an invalid variant and reads as 0,
            // which is also refused as an unknown user.
            if (Args.value(0).toUInt() != KnownUid)
                Reply = AMsg.createErrorReply("org.freedesktop.login1.NoSuchUser", "no such user");
            else
                Reply = AMsg.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/login1/user/_4242")));
        } else if (AMsg.member() == "Get" && Args.value(1).toString() == "Display") {
            // Display is a structure of session id and object path inside a variant. It is
            // marshalled by hand, so no type has to be registered with Qt.
            QDBusArgument Display;
            Display.beginStructure();
            // D-Bus allows no empty object path, so a missing session is an empty id with "/".
            Display << SessionId << QDBusObjectPath(SessionId.isEmpty() ? "/" : SessionPath);
            Display.endStructure();
            Reply = AMsg.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(Display))));
        } else if (AMsg.member() == "Get" && Args.value(1).toString() == "LockedHint" &&
                   AMsg.path() == SessionPath) {
            // Answered only on the path that Display handed out; LockedHint asked of another
            // object gets the error below.
            Reply = AMsg.createReply(QVariant::fromValue(QDBusVariant(bool(Locked))));
        } else {
            Reply = AMsg.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "no");
        }
        return AConn.send(Reply);
    }
};

class LogindLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TPrivateBus::Installed())
            GTEST_SKIP() << "dbus-daemon is not installed: no private bus";
        QString Why;
        FAddress = FBus.Start(Why);
        ASSERT_FALSE(FAddress.isEmpty()) << Why.toStdString();
    }

    void TearDown() override
    {
        // FServed is set at the end of Serve(), so a skipped test or one that never served has no
        // thread to stop. The wait matters: a QThread must not be destroyed while it runs.
        if (FServed) {
            QDBusConnection::disconnectFromBus("logind");
            FThread.quit();
            FThread.wait();
        }
        // Connection names are process-wide and connectToBus returns an existing one of the same
        // name. Left in place, "asker" would tie the next test to this test's bus.
        QDBusConnection::disconnectFromBus("asker");
    }

    // The stand-in logind, served on a thread of its own so that the test's blocking calls
    // are answered.
    void Serve()
    {
        QDBusConnection Conn = QDBusConnection::connectToBus(FAddress, "logind");
        ASSERT_TRUE(Conn.isConnected());
        // SubPath sends calls for every path below this one to FLogind, so the user and session
        // objects need no registration of their own.
        ASSERT_TRUE(Conn.registerVirtualObject("/org/freedesktop/login1", &FLogind,
                                               QDBusConnection::SubPath));
        ASSERT_TRUE(Conn.registerService("org.freedesktop.login1"));
        FThread.start();
        // Calls are handled in the object's thread; the move puts them on FThread's event loop,
        // which runs while the test thread waits for its reply.
        FLogind.moveToThread(&FThread);
        FServed = true;
    }

    QDBusConnection Asker() { return QDBusConnection::connectToBus(FAddress, "asker"); }

    TPrivateBus FBus;
    QString FAddress;
    QThread FThread;
    TFakeLogind FLogind;
    bool FServed = false;
};

TEST_F(LogindLock, LockedHintOfTheUsersDisplaySession)
{

    EXPECT_FALSE(UserSessionLocked(QDBusConnection("never connected"), 4242)) << "no bus";
    EXPECT_FALSE(UserSessionLocked(Asker(), 4242)) << "no logind on the bus";
    Serve();
    // A failed ASSERT in Serve() leaves only Serve(), so the test has to stop itself.
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(UserSessionLocked(Asker(), 4242));
    FLogind.Locked = true;
    EXPECT_TRUE(UserSessionLocked(Asker(), 4242));
    // Locked is still true here, so the false comes from the GetUser error.
    EXPECT_FALSE(UserSessionLocked(Asker(), 4243)) << "another user, unknown to logind";
}

TEST_F(LogindLock, NoGraphicalSession)
{
    // Locked, so that false can only come from the missing session.
    FLogind.Locked = true;
    FLogind.SessionId.clear();
    Serve();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(UserSessionLocked(Asker(), 4242));
}

TEST_F(LogindLock, OwnSessionIsAskedAtMostOnceInTheKeepTime)
{
    FLogind.KnownUid = uint(getuid());
    Serve();
    if (HasFatalFailure())
        return;
    // The system bus of this test's process (ctest runs each test alone) is the private one.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.toUtf8());
    EXPECT_FALSE(OwnSessionLocked());
    FLogind.Locked = true;
    // The first call stored false. These ten fall within the keep time, so they still say false
    // though Locked is true, and Asks stays at 1.
    for (int I = 0; I < 10; ++I)
        EXPECT_FALSE(OwnSessionLocked()) << "the answer of a moment ago";
    EXPECT_EQ(FLogind.Asks, 1);
    QThread::msleep(OwnSessionLockedKeepMs + 100);
    EXPECT_TRUE(OwnSessionLocked());
    EXPECT_EQ(FLogind.Asks, 2);
}

}  // namespace
