#pragma once
// A stand-in logind on a private bus of the test's own: ListSessions and each session's Active,
// from the sessions the test sets. It is served on a thread of its own, so that blocking calls
// of the test, and of processes the test waits for, are answered.

#include "tests/support/PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QList>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QThread>

#include <vector>

struct TFakeSession {
    QString Id;
    uint Uid = 0;
    QString User;
    QString Seat;  // empty: a remote or seatless session
    bool Active = false;

    QString Path() const { return "/org/freedesktop/login1/session/_" + Id; }
};

// One row of ListSessions' a(susso), as logind sends it.
struct TFakeSessionRow {
    QString Id;
    uint Uid = 0;
    QString User;
    QString Seat;
    QDBusObjectPath Path;
};
Q_DECLARE_METATYPE(TFakeSessionRow)

inline QDBusArgument &operator<<(QDBusArgument &AArg, const TFakeSessionRow &ARow)
{
    AArg.beginStructure();
    AArg << ARow.Id << ARow.Uid << ARow.User << ARow.Seat << ARow.Path;
    AArg.endStructure();
    return AArg;
}

inline const QDBusArgument &operator>>(const QDBusArgument &AArg, TFakeSessionRow &ARow)
{
    AArg.beginStructure();
    AArg >> ARow.Id >> ARow.Uid >> ARow.User >> ARow.Seat >> ARow.Path;
    AArg.endStructure();
    return AArg;
}

class TSessionsLogind : public QDBusVirtualObject {
public:
    ~TSessionsLogind() override { Stop(); }

    void SetSessions(const std::vector<TFakeSession> &ASessions)
    {
        QMutexLocker Guard(&FLock);
        FSessions = ASessions;
    }

    // Starts the bus and serves logind on it; its address, or empty with the reason.
    QString Start(QString &AWhy)
    {
        if (!TPrivateBus::Installed()) {
            AWhy = "dbus-daemon is not installed: no private bus";
            return {};
        }
        qDBusRegisterMetaType<TFakeSessionRow>();
        qDBusRegisterMetaType<QList<TFakeSessionRow>>();
        const QString Address = FBus.Start(AWhy);
        if (Address.isEmpty()) return {};
        QDBusConnection Conn = QDBusConnection::connectToBus(Address, FName);
        if (!Conn.isConnected() || !Conn.registerVirtualObject("/org/freedesktop/login1", this, QDBusConnection::SubPath) ||
            !Conn.registerService("org.freedesktop.login1")) {
            AWhy = "the stand-in logind could not be served: " + Conn.lastError().message();
            return {};
        }
        FThread.start();
        moveToThread(&FThread);
        FServed = true;
        return Address;
    }

    void Stop()
    {
        if (!FServed) return;
        QDBusConnection::disconnectFromBus(FName);
        FThread.quit();
        FThread.wait();
        FServed = false;
    }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &AMsg, const QDBusConnection &AConn) override
    {
        QMutexLocker Guard(&FLock);
        const QList<QVariant> Args = AMsg.arguments();
        QDBusMessage Reply = AMsg.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "no");
        if (AMsg.member() == "ListSessions") {
            QList<TFakeSessionRow> Rows;
            for (const TFakeSession &S : FSessions) Rows.append({S.Id, S.Uid, S.User, S.Seat, QDBusObjectPath(S.Path())});
            Reply = AMsg.createReply(QVariant::fromValue(Rows));
        } else if (AMsg.member() == "Get" && Args.value(1).toString() == "Active") {
            for (const TFakeSession &S : FSessions)
                if (S.Path() == AMsg.path()) Reply = AMsg.createReply(QVariant::fromValue(QDBusVariant(S.Active)));
        }
        return AConn.send(Reply);
    }

private:
    QMutex FLock;
    std::vector<TFakeSession> FSessions;
    TPrivateBus FBus;
    QThread FThread;
    const QString FName = QStringLiteral("kelvor-fake-logind");
    bool FServed = false;
};
