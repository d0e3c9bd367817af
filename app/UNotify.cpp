/*
 * Shows desktop notifications through a transport and bundles those that come in quick succession.
 * NotifyInit must succeed first; NotifyShow then moves each call to the application's thread,
 * where NotifyDeliver shows it at once or adds it to the pending ones that a timer flushes as one.
 * Clicks come back with the server's id, which is looked up among the kept notifications to find
 * the tag for the click handler. A generation number, raised by each NotifyShutdown, makes late
 * replies and clicks of an earlier initialisation count for nothing. The last functions word the
 * texts for chat messages and act on a click.
 */
#include "app/UNotify.h"

#include "platform/desktopnotify.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace {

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

struct TNotifyState
{
    // Atomic because NotifyShow reads it on the calling thread, before the switch to the
    // application's thread.
    std::atomic<bool> Ready{false};
    int Generation = 0;
    QString DefaultTitle;
    TNotifyClickHandler OnClick;
    // The desktop's notification service for this initialisation; with it go its clicks and
    // the replies still awaited.
    std::unique_ptr<TNotifyTransport> Transport;
    QTimer *Timer = nullptr;
    quint64 LastToastMs = 0;  // 0: none yet
    TPendingToasts Pending;
    // Used as a ring: the 33rd notification overwrites the oldest, and a click on that one is then
    // ignored.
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
    // If the 117th unit is the first half of a pair, only 116 are kept, as half a pair is not a
    // valid character.
    if (AKeep > 0 && AKeep <= AText.size() && AText.at(AKeep - 1).isHighSurrogate())
        --AKeep;
    return AText.left(qMax(0, AKeep)) + "...";
}

// Line breaks (CR LF, LF, CR) become one blank each.
QString LineBreaksToBlanks(QString AText)
{
    // CR LF has to go first, or each such break would become two blanks.
    return AText.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
}

void ShowToastNow(const QString &ATitle, const QString &ABody, const QString &ATag)
{
    TNotifyState &S = State();
    if (!S.Ready || !S.Transport)
        return;
    QString Title = ShortenForToast(ATitle, 100);
    if (Title.isEmpty())
        Title = S.DefaultTitle;
    // The reply with the id may come after a shutdown; the captured number keeps it from filling a
    // slot of the next initialisation.
    const int Generation = S.Generation;
    // A notification that could not be shown is dropped silently.
    S.Transport->Show(S.DefaultTitle, Title, ShortenForToast(ABody, 250), [ATag, Generation](uint AId) {
        TNotifyState &St = State();
        if (Generation != St.Generation)
            return;
        St.Kept[St.NextKept] = {AId, ATag, Generation};
        St.NextKept = (St.NextKept + 1) % int(St.Kept.size());
    });
}

// The operator clicked notification AId of initialisation AGeneration.
void ToastClicked(int AGeneration, uint AId)
{
    TNotifyState &S = State();
    if (!S.Ready || AGeneration != S.Generation || !S.OnClick || AId == 0)
        return;
    for (const TKeptToast &K : S.Kept)
        if (K.Id == AId && K.Generation == S.Generation) {
            // An exception of the handler ends here instead of passing through the transport that
            // reported the click.
            try {
                S.OnClick(K.Tag);
            } catch (...) {
            }
            return;
        }
}

void FlushPendingToasts()
{
    TNotifyState &S = State();
    if (S.Timer)
        S.Timer->stop();
    const TPendingToasts P = std::exchange(S.Pending, TPendingToasts());
    if (P.Count == 0)
        return;
    // A bundle counts as a notification too, so the next gathering time starts with it.
    S.LastToastMs = NowMs();
    if (P.Count == 1)
        ShowToastNow(P.Title, P.Body, P.Tag);
    else
        ShowToastNow(QString("%1 new messages").arg(P.Count), P.Title.isEmpty() ? P.Body : P.Title + ": " + P.Body,
                     P.Tag);
}

}  // namespace

bool NotifyInit(const QString &AAppId, const QString &ADisplayName, TNotifyClickHandler AOnClick)
{
    // Makes repeated initialisation possible: the old timer and transport go, and the generation
    // rises before the new callbacks capture it.
    NotifyShutdown();
    TNotifyState &S = State();
    S.DefaultTitle = ADisplayName;
    S.OnClick = std::move(AOnClick);
    if (AAppId.isEmpty() || !QCoreApplication::instance())
        return false;
    if (!S.PostRoutineAdded) {
        // The state is static and would outlive the application object, while the timer and
        // transport must go before it. The flag keeps the routine from being registered twice.
        qAddPostRoutine(NotifyShutdown);  // before the application (and its bus) goes
        S.PostRoutineAdded = true;
    }
    try {
        std::unique_ptr<TNotifyTransport> Transport = NewNotifyTransport();
        if (!Transport || !Transport->Open(AAppId))
            return false;
        const int Generation = S.Generation;
        Transport->OnClicked = [Generation](uint AId) { ToastClicked(Generation, AId); };
        S.Transport = std::move(Transport);
        S.Timer = new QTimer;
        S.Timer->setSingleShot(true);
        S.Timer->setInterval(S.Timings.GatherMs);
        QObject::connect(S.Timer, &QTimer::timeout, FlushPendingToasts);
        S.LastToastMs = 0;
        // Set last, when the transport and timer are in place, since it lets notifications
        // through.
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
    // Queued with copies of the texts, so the caller does not wait. NotifyDeliver checks Ready
    // again because a shutdown may come in between.
    QMetaObject::invokeMethod(App, [ATitle, ABody, ATag] { NotifyDeliver(ATitle, ABody, ATag); },
                              Qt::QueuedConnection);
}

// Suppose GatherMs is 3000 and a notification was shown at 10000. A message at 11000 is held and
// starts the timer with 2000 ms; another at 12000 only raises the count. At 13000 both appear as
// "2 new messages" with the text of the last.
void NotifyDeliver(const QString &ATitle, const QString &ABody, const QString &ATag)
{
    TNotifyState &S = State();
    if (!S.Ready)
        return;
    const quint64 Now = NowMs();
    const quint64 Gather = quint64(S.Timings.GatherMs);
    // Once something is pending, later messages join it even if the gathering time has passed, so
    // none overtakes those waiting.
    if (S.Pending.Count == 0 && (S.LastToastMs == 0 || Now - S.LastToastMs >= Gather)) {
        S.LastToastMs = Now;
        ShowToastNow(ATitle, ABody, ATag);
        return;
    }
    S.Pending = {S.Pending.Count + 1, ATitle, ABody, ATag};
    if (S.Timer && !S.Timer->isActive()) {
        const qint64 Wait = qint64(S.LastToastMs + Gather) - qint64(Now);
        // A message just before the end of the gathering time still waits MinWaitMs. std::clamp
        // needs MinWaitMs to be no greater than GatherMs.
        S.Timer->start(int(std::clamp<qint64>(Wait, S.Timings.MinWaitMs, S.Timings.GatherMs)));
    }
}

// Can be called repeatedly or before any initialisation. Ready and the generation change first, so
// a callback that fires during the teardown is turned away.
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
    S.Transport.reset();  // with it the clicks and the replies still awaited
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
    // The dots count towards the limit: with AMax 100, a longer text keeps 97 characters plus
    // three dots.
    return Text.size() > AMax ? CutWithDots(Text, AMax - 3) : Text;
}

void NewMessageToastTexts(const QString &AConvKey, const TIncomingChatMsg &AMsg, bool ALocked,
                          const QString &ARoomTitle, QString &ATitle, QString &ABody)
{
    // While locked, neither the sender nor any of the content may appear on the desktop.
    if (ALocked) {
        ATitle = "Kelvor";
        ABody = "New message";
        return;
    }
    // The room title takes precedence over the group name; the key "group:ops" without one adds "
    // - # ops".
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
            // The conversation key travels as the tag, which the click handler gets back.
            NotifyShow(Title, Body, AConvKey);
        } catch (const std::exception &E) {
            if (ACtx.AddLog)
                ACtx.AddLog("Desktop notification failed: " + QString::fromLocal8Bit(E.what()));
        }
    } else if (ACtx.Minimised && ACtx.ShowNotice) {
        ACtx.ShowNotice("New message", "A message or a file has arrived.", false);
    }
}

// The window is restored even when locked or without a key; only opening the conversation is held
// back. LeaveLocalTab can refuse by returning false, so it must be asked before the conversation
// opens.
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

