// The user session's lock state against a stand-in logind on a private bus of the test's own:
// the user's Display session and its LockedHint, and false wherever the chain breaks.

#include "platform/logindlock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Answers GetUser and the two properties as logind does, from what the test sets.
class TFakeLogind : public QDBusVirtualObject {
public:
    std::atomic<bool> Locked{false};
    QString SessionId = "c1";       // empty: the user has no graphical session
    QString SessionPath = "/org/freedesktop/login1/session/c1";
    uint KnownUid = 4242;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &AMsg, const QDBusConnection &AConn) override
    {
        QDBusMessage Reply;
        const QList<QVariant> Args = AMsg.arguments();
        if (AMsg.member() == "GetUser") {
            if (Args.value(0).toUInt() != KnownUid)
                Reply = AMsg.createErrorReply("org.freedesktop.login1.NoSuchUser", "no such user");
            else
                Reply = AMsg.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/login1/user/_4242")));
        } else if (AMsg.member() == "Get" && Args.value(1).toString() == "Display") {
            QDBusArgument Display;
            Display.beginStructure();
            Display << SessionId << QDBusObjectPath(SessionId.isEmpty() ? "/" : SessionPath);
            Display.endStructure();
            Reply = AMsg.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(Display))));
        } else if (AMsg.member() == "Get" && Args.value(1).toString() == "LockedHint" &&
                   AMsg.path() == SessionPath) {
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
        const QString Daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (Daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed: no private bus";
        ASSERT_TRUE(FDir.isValid());
        const QString Config = FDir.path() + "/bus.conf";
        QFile F(Config);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" + FDir.path().toUtf8() + "</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        F.close();
        FBus.start(Daemon, {"--config-file=" + Config, "--nofork", "--print-address=1"});
        ASSERT_TRUE(FBus.waitForStarted(5000));
        QElapsedTimer Clock;
        Clock.start();
        while (!FBus.canReadLine() && Clock.elapsed() < 5000)
            FBus.waitForReadyRead(100);
        FAddress = QString::fromUtf8(FBus.readLine()).trimmed();
        ASSERT_FALSE(FAddress.isEmpty()) << FBus.readAllStandardError().toStdString();
    }

    void TearDown() override
    {
        if (FServed) {
            QDBusConnection::disconnectFromBus("logind");
            FThread.quit();
            FThread.wait();
        }
        QDBusConnection::disconnectFromBus("asker");
        if (FBus.state() != QProcess::NotRunning) {
            FBus.terminate();
            if (!FBus.waitForFinished(5000))
                FBus.kill();
        }
    }

    // The stand-in logind, served on a thread of its own so that the test's blocking calls
    // are answered. (The bus's policy must allow eavesdropping, or the daemon's reply to
    // Hello is withheld.)
    void Serve()
    {
        QDBusConnection Conn = QDBusConnection::connectToBus(FAddress, "logind");
        ASSERT_TRUE(Conn.isConnected());
        ASSERT_TRUE(Conn.registerVirtualObject("/org/freedesktop/login1", &FLogind,
                                               QDBusConnection::SubPath));
        ASSERT_TRUE(Conn.registerService("org.freedesktop.login1"));
        FThread.start();
        FLogind.moveToThread(&FThread);
        FServed = true;
    }

    QDBusConnection Asker() { return QDBusConnection::connectToBus(FAddress, "asker"); }

    QTemporaryDir FDir;
    QProcess FBus;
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
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(UserSessionLocked(Asker(), 4242));
    FLogind.Locked = true;
    EXPECT_TRUE(UserSessionLocked(Asker(), 4242));
    EXPECT_FALSE(UserSessionLocked(Asker(), 4243)) << "another user, unknown to logind";
}

TEST_F(LogindLock, NoGraphicalSession)
{
    FLogind.Locked = true;
    FLogind.SessionId.clear();
    Serve();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(UserSessionLocked(Asker(), 4242));
}

}  // namespace
