/*
 * Asks logind over D-Bus in three blocking steps: GetUser turns a uid into the user's object path,
 * that object's Display names a session, and the session's LockedHint is the answer.
 * LogindProperty makes the second and third call. A step that yields nothing usable ends the chain
 * with false, so an unknown state reads as unlocked. OwnSessionLocked puts a short-lived cache,
 * shared by its calling threads, in front of the chain.
 */
#include "platform/logindlock.h"

#include <QDBusConnection>

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QMutex>

#include <unistd.h>

namespace {
const QString KLogind = QStringLiteral("org.freedesktop.login1");
}  // namespace

QVariant LogindProperty(const QDBusConnection &ABus, const QString &APath, const QString &AInterface,
                        const QString &AName)
{
    QDBusMessage Call = QDBusMessage::createMethodCall(
        KLogind, APath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    Call << AInterface << AName;
    const QDBusMessage Reply = QDBusConnection(ABus).call(Call, QDBus::Block, LogindCallMs);
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().isEmpty())
        return {};
    // Get wraps its result in a D-Bus variant, so the value inside is taken out here.
    return qvariant_cast<QDBusVariant>(Reply.arguments().first()).variant();
}

bool UserSessionLocked(const QDBusConnection &ABus, uint AUid)
{
    if (!ABus.isConnected())
        return false;
    QDBusMessage Call = QDBusMessage::createMethodCall(KLogind, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("GetUser"));
    Call << AUid;
    const QDBusMessage Reply = QDBusConnection(ABus).call(Call, QDBus::Block, LogindCallMs);
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().isEmpty())
        return false;
    const QString UserPath = qvariant_cast<QDBusObjectPath>(Reply.arguments().first()).path();
    if (UserPath.isEmpty())
        return false;
    // Display is a (so) struct: the session's id and its object path.
    const QVariant Display = LogindProperty(ABus, UserPath, QStringLiteral("org.freedesktop.login1.User"),
                                            QStringLiteral("Display"));
    // A struct arrives as a still packed QDBusArgument. The invalid QVariant of a failed call does
    // not convert, so this covers both cases.
    if (!Display.canConvert<QDBusArgument>())
        return false;
    QString Id;
    QDBusObjectPath SessionPath;
    const QDBusArgument Arg = qvariant_cast<QDBusArgument>(Display);
    Arg.beginStructure();
    Arg >> Id >> SessionPath;
    Arg.endStructure();
    if (Id.isEmpty() || SessionPath.path().isEmpty() || SessionPath.path() == "/")
        return false;
    return LogindProperty(ABus, SessionPath.path(), QStringLiteral("org.freedesktop.login1.Session"),
                          QStringLiteral("LockedHint"))
        .toBool();
}

bool OwnSessionLocked()
{
    static QMutex Lock;
    static QElapsedTimer Asked;
    static bool Locked = false;
    // Held during the calls too: threads that come together wait for one answer instead of each
    // asking logind.
    QMutexLocker Guard(&Lock);
    if (!Asked.isValid() || Asked.elapsed() >= OwnSessionLockedKeepMs) {
        Locked = UserSessionLocked(QDBusConnection::systemBus(), uint(getuid()));
        // Started after the answer, so a slow call does not use up its keep time. A false from a
        // failed call is kept just as long.
        Asked.start();
    }
    return Locked;
}
