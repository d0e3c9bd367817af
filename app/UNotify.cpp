#include "app/UNotify.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <utility>

namespace {

const char *const NotifyService = "org.freedesktop.Notifications";
const char *const NotifyPath = "/org/freedesktop/Notifications";
const char *const NotifyInterface = "org.freedesktop.Notifications";
// The action that servers invoke when the notification itself is clicked.
const char *const DefaultAction = "default";

// A notification shown in this run: its id from the server, and what a click on it reports.
struct TKeptToast
{
    uint Id = 0;  // 0: empty slot
    QString Tag;
    int Generation = 0;
};

// What arrived while the last notification was younger than the gathering time.
struct TPendingToasts
{
    int Count = 0;
    QString Title;  // the last one's
    QString Body;
    QString Tag;
};

}  // namespace

// Receives the server's signals for the notifications of one initialisation; owns the replies
// still awaited, so that they die with it.
class TToastClickHandler : public QObject
{
    Q_OBJECT

public:
    explicit TToastClickHandler(int AGeneration) : FGeneration(AGeneration) {}
    int Generation() const { return FGeneration; }

public slots:
    void Invoke(uint AId, const QString &AActionKey);

private:
    int FGeneration;
};

namespace {

struct TNotifyState
{
    std::atomic<bool> Ready{false};
    int Generation = 0;
    QString DefaultTitle;
    TNotifyClickHandler OnClick;
    QString ConnName;  // the bus connection of this initialisation; empty when none
    TToastClickHandler *Handler = nullptr;
    QTimer *Timer = nullptr;
    bool BodyMarkup = true;  // the server reads the body as markup (most do); escape it
    quint64 LastToastMs = 0;  // 0: none yet
    TPendingToasts Pending;
    std::array<TKeptToast, 32> Kept;
    int NextKept = 0;
    TNotifyTimings Timings;
    TTickSource Tick;
    bool PostRoutineAdded = false;
};

TNotifyState &State()
{
    static TNotifyState S;
    return S;
}

quint64 NowMs()
{
    const TNotifyState &S = State();
    return S.Tick ? S.Tick() : MonotonicMs();
}

// The first AKeep characters and "...", never splitting a character made of two UTF-16 units.
QString CutWithDots(const QString &AText, int AKeep)
{
    if (AKeep > 0 && AKeep <= AText.size() && AText.at(AKeep - 1).isHighSurrogate())
        --AKeep;
    return AText.left(qMax(0, AKeep)) + "...";
}

// Line breaks (CR LF, LF, CR) become one blank each.
QString LineBreaksToBlanks(QString AText)
{
    return AText.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
}

QDBusMessage ServerCall(const char *AMethod)
{
    return QDBusMessage::createMethodCall(NotifyService, NotifyPath, NotifyInterface, AMethod);
}

// Escapes D-Bus address value characters outside the optionally-escaped set.
QString EscapeBusAddressValue(const QString &AValue)
{
    QString Out;
    for (const char C : AValue.toUtf8()) {
        const bool Plain = (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z')
                           || C == '-' || C == '_' || C == '/' || C == '.' || C == '\\' || C == '*';
        Out += Plain ? QString(QChar(C)) : QString("%%1").arg(uint(uchar(C)), 2, 16, QChar('0'));
    }
    return Out;
}

// The server tells whether it reads the body as markup.
void AskCapabilities(QDBusConnection &AConn, TToastClickHandler *AHandler)
{
    auto *Watcher = new QDBusPendingCallWatcher(AConn.asyncCall(ServerCall("GetCapabilities")), AHandler);
    QObject::connect(Watcher, &QDBusPendingCallWatcher::finished, AHandler, [](QDBusPendingCallWatcher *W) {
        const QDBusPendingReply<QStringList> Reply = *W;
        if (!Reply.isError())
            State().BodyMarkup = Reply.value().contains("body-markup");
        W->deleteLater();
    });
}

void ShowToastNow(const QString &ATitle, const QString &ABody, const QString &ATag)
{
    TNotifyState &S = State();
    if (!S.Ready || !S.Handler)
        return;
    QString Title = ShortenForToast(ATitle, 100);
    if (Title.isEmpty())
        Title = S.DefaultTitle;
    QString Body = ShortenForToast(ABody, 250);
    // The body is shown as it was sent: a station's text must not become links or images.
    if (S.BodyMarkup)
        Body = Body.toHtmlEscaped();
    QDBusMessage Msg = ServerCall("Notify");
    Msg << S.DefaultTitle << uint(0) << QString() << Title << Body
        << QStringList{DefaultAction, "Open"} << QVariantMap() << int(-1);
    QDBusConnection Conn(S.ConnName);
    auto *Watcher = new QDBusPendingCallWatcher(Conn.asyncCall(Msg), S.Handler);
    const int Generation = S.Generation;
    QObject::connect(Watcher, &QDBusPendingCallWatcher::finished, S.Handler,
                     [ATag, Generation](QDBusPendingCallWatcher *W) {
                         W->deleteLater();
                         TNotifyState &St = State();
                         const QDBusPendingReply<uint> Reply = *W;
                         // A notification that could not be shown is dropped silently.
                         if (Reply.isError() || Generation != St.Generation)
                             return;
                         St.Kept[St.NextKept] = {Reply.value(), ATag, Generation};
                         St.NextKept = (St.NextKept + 1) % int(St.Kept.size());
                     });
}

void FlushPendingToasts()
{
    TNotifyState &S = State();
    if (S.Timer)
        S.Timer->stop();
    const TPendingToasts P = std::exchange(S.Pending, TPendingToasts());
    if (P.Count == 0)
        return;
    S.LastToastMs = NowMs();
    if (P.Count == 1)
        ShowToastNow(P.Title, P.Body, P.Tag);
    else
        ShowToastNow(QString("%1 new messages").arg(P.Count), P.Title.isEmpty() ? P.Body : P.Title + ": " + P.Body,
                     P.Tag);
}

}  // namespace

void TToastClickHandler::Invoke(uint AId, const QString &AActionKey)
{
    Q_UNUSED(AActionKey);  // only the default action is offered
    TNotifyState &S = State();
    if (!S.Ready || FGeneration != S.Generation || !S.OnClick || AId == 0)
        return;
    for (const TKeptToast &K : S.Kept)
        if (K.Id == AId && K.Generation == S.Generation) {
            try {
                S.OnClick(K.Tag);
            } catch (...) {
            }
            return;
        }
}

QString SessionBusAddress()
{
    const QString Address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!Address.isEmpty())
        return Address;
    const QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo Socket(Runtime + "/bus");
    if (Runtime.isEmpty() || !Socket.exists() || Socket.isFile() || Socket.isDir())
        return {};
    return "unix:path=" + EscapeBusAddressValue(Socket.filePath());
}

bool NotifyInit(const QString &AAppId, const QString &ADisplayName, TNotifyClickHandler AOnClick)
{
    NotifyShutdown();
    TNotifyState &S = State();
    S.DefaultTitle = ADisplayName;
    S.OnClick = std::move(AOnClick);
    if (AAppId.isEmpty() || !QCoreApplication::instance())
        return false;
    if (!S.PostRoutineAdded) {
        qAddPostRoutine(NotifyShutdown);  // before the application (and its bus) goes
        S.PostRoutineAdded = true;
    }
    try {
        const QString Address = SessionBusAddress();
        if (Address.isEmpty())
            return false;
        S.ConnName = QString("kelvor-notify-%1").arg(S.Generation);
        QDBusConnection Conn = QDBusConnection::connectToBus(Address, S.ConnName);
        QDBusConnectionInterface *Bus = Conn.isConnected() ? Conn.interface() : nullptr;
        // The service must be running or startable on demand.
        if (!Bus
            || (!Bus->isServiceRegistered(NotifyService).value()
                && !Bus->activatableServiceNames().value().contains(NotifyService))) {
            QDBusConnection::disconnectFromBus(S.ConnName);
            S.ConnName.clear();
            return false;
        }
        S.Handler = new TToastClickHandler(S.Generation);
        Conn.connect(NotifyService, NotifyPath, NotifyInterface, "ActionInvoked", S.Handler,
                     SLOT(Invoke(uint, QString)));
        S.BodyMarkup = true;
        AskCapabilities(Conn, S.Handler);
        S.Timer = new QTimer;
        S.Timer->setSingleShot(true);
        S.Timer->setInterval(S.Timings.GatherMs);
        QObject::connect(S.Timer, &QTimer::timeout, FlushPendingToasts);
        S.LastToastMs = 0;
        S.Ready = true;
    } catch (const std::exception &) {
        NotifyShutdown();
        S.DefaultTitle = ADisplayName;
    }
    return S.Ready;
}

void NotifyShow(const QString &ATitle, const QString &ABody, const QString &ATag)
{
    if (!State().Ready)
        return;
    QCoreApplication *App = QCoreApplication::instance();
    if (!App)
        return;
    if (QThread::currentThread() == App->thread()) {
        NotifyDeliver(ATitle, ABody, ATag);
        return;
    }
    QMetaObject::invokeMethod(App, [ATitle, ABody, ATag] { NotifyDeliver(ATitle, ABody, ATag); },
                              Qt::QueuedConnection);
}

void NotifyDeliver(const QString &ATitle, const QString &ABody, const QString &ATag)
{
    TNotifyState &S = State();
    if (!S.Ready)
        return;
    const quint64 Now = NowMs();
    const quint64 Gather = quint64(S.Timings.GatherMs);
    if (S.Pending.Count == 0 && (S.LastToastMs == 0 || Now - S.LastToastMs >= Gather)) {
        S.LastToastMs = Now;
        ShowToastNow(ATitle, ABody, ATag);
        return;
    }
    S.Pending = {S.Pending.Count + 1, ATitle, ABody, ATag};
    if (S.Timer && !S.Timer->isActive()) {
        const qint64 Wait = qint64(S.LastToastMs + Gather) - qint64(Now);
        S.Timer->start(int(std::clamp<qint64>(Wait, S.Timings.MinWaitMs, S.Timings.GatherMs)));
    }
}

void NotifyShutdown()
{
    TNotifyState &S = State();
    S.Ready = false;
    ++S.Generation;
    S.OnClick = nullptr;
    delete S.Timer;
    S.Timer = nullptr;
    S.Pending = TPendingToasts();
    S.Kept.fill(TKeptToast());
    S.NextKept = 0;
    delete S.Handler;  // with it the signal connection and the replies still awaited
    S.Handler = nullptr;
    if (!S.ConnName.isEmpty()) {
        QDBusConnection::disconnectFromBus(S.ConnName);
        S.ConnName.clear();
    }
}

bool NotifyReady()
{
    return State().Ready;
}

void SetNotifyTimings(const TNotifyTimings &ATimings, TTickSource ATick)
{
    State().Timings = ATimings;
    State().Tick = std::move(ATick);
}

QString ShortenForToast(const QString &AText, int AMax)
{
    const QString Text = LineBreaksToBlanks(AText.trimmed());
    return Text.size() > AMax ? CutWithDots(Text, AMax - 3) : Text;
}

void NewMessageToastTexts(const QString &AConvKey, const TIncomingChatMsg &AMsg, bool ALocked,
                          const QString &ARoomTitle, QString &ATitle, QString &ABody)
{
    if (ALocked) {
        ATitle = "Kelvor";
        ABody = "New message";
        return;
    }
    ATitle = AMsg.FromName;
    if (!ARoomTitle.isEmpty())
        ATitle += " - " + ARoomTitle;
    else if (AConvKey.startsWith("group:"))
        ATitle += " - # " + AConvKey.mid(6);
    if (AMsg.Kind == mkFile) {
        ABody = "File: " + AMsg.FileName;
        return;
    }
    ABody = LineBreaksToBlanks(AMsg.Body);
    if (ABody.size() > 120)
        ABody = CutWithDots(ABody, 117);
}

void NotifyIncomingMessage(const QString &AConvKey, const TIncomingChatMsg &AMsg,
                           const TNewMessageContext &ACtx)
{
    if (ACtx.Closing || !ACtx.Background)
        return;
    if (ACtx.ShowNotifications && ACtx.NotifyReady) {
        const bool Room = ACtx.IsRoomKey && ACtx.IsRoomKey(AConvKey);
        const QString RoomTitle = Room && ACtx.RoomTitle ? ACtx.RoomTitle(AConvKey) : QString();
        QString Title, Body;
        NewMessageToastTexts(AConvKey, AMsg, ACtx.Locked, RoomTitle, Title, Body);
        try {
            NotifyShow(Title, Body, AConvKey);
        } catch (const std::exception &E) {
            if (ACtx.AddLog)
                ACtx.AddLog("Windows notification failed: " + QString::fromLocal8Bit(E.what()));
        }
    } else if (ACtx.Minimised && ACtx.ShowNotice) {
        ACtx.ShowNotice("New message", "A message or a file has arrived.", false);
    }
}

void NotifyClickOpens(const QString &AKey, const TNotifyClickContext &ACtx)
{
    if (ACtx.Closing)
        return;
    if (ACtx.RestoreMainWindow)
        ACtx.RestoreMainWindow();
    if (AKey.isEmpty() || (ACtx.IsLocked && ACtx.IsLocked()))
        return;
    if (ACtx.LeaveLocalTab && !ACtx.LeaveLocalTab())
        return;
    if (ACtx.OpenConversation)
        ACtx.OpenConversation(AKey);
}

#include "UNotify.moc"
