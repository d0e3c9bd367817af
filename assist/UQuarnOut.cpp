/*
 * Decides whether another station may watch or operate this screen, and on the viewer's side asks
 * for such a session. An RCVIEW command runs Serve, which reserves the single slot, waits behind a
 * locked screen, gets consent on the context's thread, writes a signed answer with a wrapped key
 * and hands the connection to OnServe. FLock guards the slot, the invites, the answers, the lock
 * state and the open question. Log lines and notices are queued to the context's thread. Shutdown
 * wakes the waiting requests, refuses the open question and gives running sessions a limited time
 * to leave.
 */
#include "assist/UQuarnOut.h"

#include "assist/UQuarnStream.h"
#include "net/UBandwidth.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UPeerConnection.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <thread>

// These reasons go to the asking station in the refusal line, so "you" is the person there.
const QString QuarnWhySlow =
    QStringLiteral("The connection is too slow (needs a fast network, or 4G/5G of at least 2 Mbit/s)");
const QString QuarnWhyUnknown = QStringLiteral("this station does not know you yet - try again in a few seconds");
const QString QuarnWhyBusy = QStringLiteral("another station is already watching this screen");
const QString QuarnWhyDenied = QStringLiteral("the person at that screen did not allow it");
const QString QuarnWhyNoKey = QStringLiteral("no identity key known for you yet - try again in a few seconds");
const QString QuarnWhyLocked = QStringLiteral("the station there is locked");

namespace {

// The steady clock does not follow changes of the system time, so setting the clock neither
// stretches nor cuts a deadline or an invite's life.
quint64 TickMs()
{
    using namespace std::chrono;
    return quint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString KindWord(bool AControl)
{
    return AControl ? QStringLiteral("control") : QStringLiteral("view");
}

QString Verb(bool AControl)
{
    return AControl ? QStringLiteral("operate") : QStringLiteral("watch");
}

}  // namespace

// One consent question: answered once, by the operator, by Shutdown, or by the queued call
// being dropped with its context.
struct TQuarnOut::TAsk
{
    // Guards Done, Result and Locked. Deadline is set before the question is shared and only read
    // afterwards.
    std::mutex Lock;
    std::condition_variable Answered;
    bool Done = false;
    TQuarnConsent Result = rcDeny;
    bool Locked = false;  // the screen was locked when the question came up: not asked
    quint64 Deadline = 0;  // the request's time runs out then

    void Finish(TQuarnConsent AResult, bool ALocked = false)
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            // The first answer stands: after Shutdown's rcDeny, a late rcView from the dialog
            // changes nothing. TDenyOnDrop relies on this when it finishes a question that already
            // has its answer.
            if (Done)
                return;
            Done = true;
            Result = AResult;
            Locked = ALocked;
        }
        Answered.notify_all();
    }
    bool IsDone()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Done;
    }
    TQuarnConsent Wait(bool &ALocked)
    {
        std::unique_lock<std::mutex> Guard(Lock);
        // The predicate catches an answer given before the wait began. There is no time limit, so
        // the wait ends only because some Finish is sure to come, at the latest when the queued
        // call is destroyed.
        Answered.wait(Guard, [this] { return Done; });
        ALocked = Locked;
        return Result;
    }
};

TQuarnEngineCalls TQuarnEngineCalls::Of(TChatEngine *AEngine)
{
    // The lambdas hold the bare engine pointer, so the engine must outlive whoever calls them.
    TQuarnEngineCalls C;
    C.KnownPeer = [AEngine](const QString &AGuid, QString &AName) {
        TPeerInfo Peer;
        if (!AEngine->TryGetPeer(AGuid, Peer))
            return false;
        AName = Peer.Name;
        return true;
    };
    C.WrapKeyFor = [AEngine](const QString &AGuid, const QByteArray &AKey) { return AEngine->WrapKeyFor(AGuid, AKey); };
    C.AuthLine = [AEngine](const QString &ATo, const QString &AHeader) { return AEngine->AuthLine(ATo, AHeader); };
    C.SendRawTo = [AEngine](const QStringList &AGuids, const QString &AHeader) { AEngine->SendRawTo(AGuids, AHeader); };
    C.MyGuid = [AEngine] { return AEngine->MyGuid(); };
    return C;
}

std::shared_ptr<TQuarnOut> TQuarnOut::Create(TChatEngine *AEngine, QObject *AContext, TQuarnAnswer AView,
                                             TQuarnAnswer AControl, const TQuarnTimings &ATimings)
{
    return CreateWith(TQuarnEngineCalls::Of(AEngine), AContext, AView, AControl, ATimings);
}

std::shared_ptr<TQuarnOut> TQuarnOut::CreateWith(const TQuarnEngineCalls &ACalls, QObject *AContext,
                                                 TQuarnAnswer AView, TQuarnAnswer AControl,
                                                 const TQuarnTimings &ATimings)
{
    // The object must belong to a shared_ptr: without one shared_from_this in Serve would throw,
    // and the calls made through Queue would find an empty weak reference and do nothing.
    return std::make_shared<TQuarnOut>(TPrivate{}, ACalls, AContext, AView, AControl, ATimings);
}

TQuarnOut::TQuarnOut(TPrivate, const TQuarnEngineCalls &ACalls, QObject *AContext, TQuarnAnswer AView,
                     TQuarnAnswer AControl, const TQuarnTimings &ATimings)
    : FCalls(ACalls), FContext(AContext), FTimings(ATimings), FViewAnswer(AView), FControlAnswer(AControl)
{
    AddQuarnWords();
}

TQuarnOut::~TQuarnOut()
{
    Shutdown();
}

bool TQuarnOut::CanUse() const
{
    return QuarnLinkClass() != 2;
}

bool TQuarnOut::AcceptsIncoming() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    // One answer other than raRefuse is enough. Invites are not considered here; Serve lets an
    // invited request past raRefuse.
    return CanUse() && (FViewAnswer != raRefuse || FControlAnswer != raRefuse);
}

QString TQuarnOut::WhyNot() const
{
    return QuarnLinkClass() == 2 ? QuarnWhySlow : QString();
}

void TQuarnOut::SetAnswers(TQuarnAnswer AView, TQuarnAnswer AControl)
{
    std::lock_guard<std::mutex> Guard(FLock);
    FViewAnswer = AView;
    FControlAnswer = AControl;
}

QString TQuarnOut::Invite(const QString &AGuid, bool AControl)
{
    // The empty token tells the caller that no invite was made; TakeInvite turns an empty one
    // down.
    if (!CanUse())
        return QString();
    const QString Token = NewGuidText();
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // The three maps share the token as key and are filled and emptied together under FLock.
        // This happens before sending, so a station that answers at once finds its invite.
        FInvites.insert(Token, AGuid);
        FInviteAt.insert(Token, TickMs());
        FInviteControl.insert(Token, AControl);
    }
    // Split at the tabs, the token is part 4 and the mode part 5, after the word, the sender and
    // two empty fields. The handlers in AddQuarnWords read them at these places.
    if (FCalls.SendRawTo)
        FCalls.SendRawTo({AGuid}, "RCINVITE\t" + (FCalls.MyGuid ? FCalls.MyGuid() : QString()) + "\t\t\t" + Token
                                      + '\t' + KindWord(AControl));
    return Token;
}

bool TQuarnOut::TakeInvite(const QString &AToken, const QString &AGuid, bool &AControl)
{
    AControl = false;
    if (AToken.isEmpty())
        return false;
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FInvites.contains(AToken) || !FInviteAt.contains(AToken))
        return false;
    // Consumed whatever follows: an invite is used once, by its own station or by nobody.
    AControl = FInviteControl.value(AToken);
    const QString Invited = FInvites.take(AToken);
    const quint64 At = FInviteAt.take(AToken);
    FInviteControl.remove(AToken);
    // An age of exactly InviteLifeMs still passes. AControl may be true even when this returns
    // false, so a caller must look at the result first, as Serve does.
    return Invited.compare(AGuid, Qt::CaseInsensitive) == 0 && TickMs() - At <= FTimings.InviteLifeMs;
}

// Both words take any header: a request without a token is asked about, an invitation without
// one is ignored.
void TQuarnOut::AddQuarnWords()
{
    AddWord(
        QStringLiteral("RCVIEW"), 4,
        [this](const TCommandCall &ACall) {
            const QStringList &Parts = ACall.Parts;
            const QString Token = Parts.size() >= 5 ? Parts.at(4) : QString();
            // Anything but this exact word, a missing sixth part included, asks only to watch.
            const bool Control = Parts.size() >= 6 && Parts.at(5) == QLatin1String("control");
            // This call's own reference: the object outlives the session even if the station
            // lets go of it meanwhile.
            const std::shared_ptr<TQuarnOut> Self = shared_from_this();
            Self->Serve(ACall.Connection, ACall.FromGuid, Token, Control);
        },
        true);
    AddWord(QStringLiteral("RCINVITE"), 4, [this](const TCommandCall &ACall) {
        const QStringList &Parts = ACall.Parts;
        if (!CanUse() || Parts.size() < 5)
            return;
        // The name the engine has for this peer goes before the one that came with the call, which
        // serves only when the peer is not known.
        QString Name = ACall.FromName;
        QString Known;
        if (FCalls.KnownPeer && FCalls.KnownPeer(ACall.FromGuid, Known))
            Name = Known;
        const QString Token = Parts.at(4);
        const bool Control = Parts.size() >= 6 && Parts.at(5) == QLatin1String("control");
        const QString Guid = ACall.FromGuid;
        // Everything is captured by value, because the call runs later, when ACall may be gone.
        Queue([Guid, Name, Token, Control](TQuarnOut &Q) {
            if (Q.OnInvited)
                Q.OnInvited(Guid, Name, Token, Control);
        });
    });
}

void TQuarnOut::Serve(TPeerConnection &AConnection, const QString &AGuid, const QString &AToken, bool AControl)
{
    // Fixed on arrival, so time spent behind the lock is taken off the time to answer: of 30000 ms
    // with 20000 spent locked, 10 seconds are left for the question.
    const quint64 Deadline = TickMs() + quint64(std::max(0, FTimings.AnswerWithinMs));
    // Incremented before use, since a Request of 0 marks the free slot.
    const int Number = ++FRequestSerial;
    const auto Refuse = [&AConnection](const QString &AReason) { AConnection.WriteLine(QuarnNoLine(AReason)); };
    if (!CanUse()) {
        Refuse(WhyNot());
        return;
    }
    QString Name;
    if (!FCalls.KnownPeer || !FCalls.KnownPeer(AGuid, Name)) {
        Refuse(QuarnWhyUnknown);
        return;
    }
    const QString What = QString("request #%1 from %2 %3 to %4").arg(Number).arg(Name, AGuid, Verb(AControl));
    // The single session is reserved before anyone is asked, so two requests waiting for
    // consent cannot both be served. The state seen here goes into the request's decision line.
    QString Seen;
    bool Taken = false;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        Seen = SlotStateText();
        // Both are tested because Leave lowers FServing first and frees the holder after it; the
        // slot is open only when both steps are done.
        if (!FClosing && FServing.load() == 0 && FHolder.Request == 0) {
            FHolder = TSlotHolder{Number, AGuid, Name, 0};
            Taken = true;
        }
    }
    if (!Taken) {
        const QString Why = FClosing ? QuarnWhyDenied : QuarnWhyBusy;
        LogDecision(What, Seen, "refused: " + Why);
        Refuse(Why);
        return;
    }
    struct TSlot
    {
        // Frees the slot on every return below. After a served session Leave has done so already,
        // and the number then keeps this from freeing the slot of a later request.
        TQuarnOut &Q;
        int Number;
        ~TSlot() { Q.ReleaseSlot(Number); }
    } Slot{*this, Number};

    bool InviteControl = false;
    // Taken once, ahead of the loop: a second try after waiting at the lock would find the token
    // used up. The invite's age is therefore judged on arrival and not after the wait.
    const bool Invited = TakeInvite(AToken, AGuid, InviteControl);
    TQuarnConsent Consent = rcDeny;
    QString Reason;
    bool LockedOut = false, Waiting = false;
    for (;;) {
        // Read again on each round, as SetAnswers may have run while the request waited.
        const TQuarnAnswer Answer = AnswerFor(AControl);
        if (!Invited && Answer == raRefuse)
            break;
        // Nothing gives a session while the screen is locked: the request waits behind the lock
        // for the rest of its time, then looks at the answers again.
        if (ScreenLocked()) {
            // Logged once per request, though the loop can come back here when the screen locks
            // again.
            if (!Waiting)
                Log(QString("Quarn-Out: %1 asks to %2 this screen - waiting until Kelvor is unlocked.")
                        .arg(Name, Verb(AControl)));
            Waiting = true;
            if (!WaitUnlocked(Deadline)) {
                // WaitUnlocked returns false both at the deadline and on closing; only the
                // deadline is answered as a locked station.
                LockedOut = !FClosing;
                break;
            }
            continue;
        }
        if (Invited) {
            // The mode of the invite counts, not that of the request: a station invited to watch
            // that asks for control gets rcView.
            Consent = InviteControl ? rcControl : rcView;
            Reason = QStringLiteral("invited");
        } else if (Answer == raAllow) {
            Consent = AControl ? rcControl : rcView;
            Reason = QStringLiteral("allowed without asking - this computer's setting");
        } else {
            bool Locked = false;
            Consent = Ask(AGuid, Name, AControl, Deadline, Locked);
            Reason = QStringLiteral("allowed");
            if (Locked)
                continue;  // locked before the question came up: asked after unlocking
        }
        break;
    }
    if (LockedOut) {
        LogDecision(What, Seen, "refused: " + QuarnWhyLocked);
        Refuse(QuarnWhyLocked);
        Log(QString("Quarn-Out: %1 asked to %2 this screen while Kelvor was locked - not allowed.")
                .arg(Name, Verb(AControl)));
        return;
    }
    // FClosing is tested again because an invite, a setting or an Allow may have given consent
    // just as Shutdown began.
    if (Consent == rcDeny || FClosing) {
        LogDecision(What, Seen, "refused: " + QuarnWhyDenied);
        Refuse(QuarnWhyDenied);
        Log(QString("Quarn-Out: %1 asked to %2 this screen - not allowed.").arg(Name, Verb(AControl)));
        return;
    }
    // Taken from the consent and not from AControl, so a control request answered with View only
    // is served as a view session.
    const bool Control = Consent == rcControl;
    // Each session has a new key. The line to the viewer carries only its wrapped form, while
    // OnServe gets the key itself; a failed wrap leaves Wrapped empty and ends in a refusal.
    const QByteArray Key = RandomBytes(QuarnKeySize);
    const QByteArray Wrapped = FCalls.WrapKeyFor ? FCalls.WrapKeyFor(AGuid, Key) : QByteArray();
    // Signed for the viewer, so nobody on the path can hand it a key of its own.
    const QString Ok = Wrapped.isEmpty() || !FCalls.AuthLine ? QString() : QuarnOkLine(AGuid, Wrapped, FCalls.AuthLine);
    if (Ok.isEmpty()) {
        LogDecision(What, Seen, "refused: " + QuarnWhyNoKey);
        Refuse(QuarnWhyNoKey);
        return;
    }
    LogDecision(What, Seen, QString("served as session #%1 (%2, %3)").arg(Number).arg(KindWord(Control), Reason));
    AConnection.WriteLine(Ok);
    // Counted before OnServe runs, so that Shutdown waits for this session.
    ++FServing;
    std::atomic<bool> Left{false};  // the serving loop's call and the return share it
    // The session is over once its serving loop has left: the next request may have the slot
    // while this call is still on its way out.
    const std::function<void()> Leave = [this, &Left, Number] {
        // Called by the serving loop and again on return, but only the first call counts. A second
        // decrement would move FServing off 0 and keep later requests from getting the slot.
        if (!Left.exchange(true)) {
            --FServing;
            ReleaseSlot(Number);
        }
    };
    struct TLeaveOnReturn
    {
        const std::function<void()> &Leave;
        ~TLeaveOnReturn() { Leave(); }
    } LeaveOnReturn{Leave};
    // Leave refers to Left in this frame, so no copy of it may be called once Serve has returned.
    if (OnServe)
        OnServe(TQuarnServed{AConnection, AGuid, Name, Control, Key, Reason, Leave});
}

void TQuarnOut::ReleaseSlot(int ARequest)
{
    std::lock_guard<std::mutex> Guard(FLock);
    if (FHolder.Request != ARequest)
        return;  // let go of already
    // Kept for SlotStateText, which tells in the decision line how long ago the slot became free.
    FLastHolder = FHolder;
    FLastHolder.EndedAt = TickMs();
    FHolder = TSlotHolder();
}

TQuarnAnswer TQuarnOut::AnswerFor(bool AControl) const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return AControl ? FControlAnswer : FViewAnswer;
}

// Under FLock.
QString TQuarnOut::SlotStateText() const
{
    // The count and the holder are reported separately because they can differ: a request still
    // waiting for consent holds the slot while nothing is served.
    const int Serving = FServing.load();
    QString Text = Serving > 0 ? QString("serving %1").arg(Serving) : QStringLiteral("nothing served");
    if (FHolder.Request != 0)
        Text += QString(", session slot held by request #%1 from %2 %3")
                    .arg(FHolder.Request)
                    .arg(FHolder.Name, FHolder.Guid);
    else if (FLastHolder.Request != 0)
        Text += QString(", session slot free since request #%1 from %2 %3 let go of it %4 ms before")
                    .arg(FLastHolder.Request)
                    .arg(FLastHolder.Name, FLastHolder.Guid)
                    .arg(TickMs() - FLastHolder.EndedAt);
    else
        Text += QStringLiteral(", session slot free");
    if (FClosing)
        Text += QStringLiteral(", closing");
    if (FScreenLocked)
        Text += QStringLiteral(", screen locked");
    return Text;
}

// One line per request: what it asked, the one-session state it saw, and how it was answered.
void TQuarnOut::LogDecision(const QString &AWhat, const QString &AState, const QString &AOutcome)
{
    Log("Quarn-Out: " + OneLogLine(AWhat) + " saw " + OneLogLine(AState) + " - " + AOutcome + ".");
}

bool TQuarnOut::WaitUnlocked(quint64 ADeadline)
{
    std::unique_lock<std::mutex> Guard(FLock);
    // The time left is worked out anew after each wake-up, so an early one does not lengthen the
    // wait: with the deadline at 5000 and the clock at 3500 it sleeps 1500 ms at most.
    while (FScreenLocked && !FClosing) {
        const quint64 Now = TickMs();
        // Tested before the subtraction below, which is unsigned and would wrap once the deadline
        // has passed.
        if (Now >= ADeadline)
            return false;
        FLockChanged.wait_for(Guard, std::chrono::milliseconds(ADeadline - Now));
    }
    return !FClosing;
}

void TQuarnOut::SetScreenLocked(bool ALocked)
{
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FScreenLocked = ALocked;
    }
    // Sent on locking too; a waiter then finds the screen still locked and sleeps on.
    FLockChanged.notify_all();
}

bool TQuarnOut::ScreenLocked() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    return FScreenLocked;
}

int TQuarnOut::AskSecondsLeft() const
{
    std::lock_guard<std::mutex> Guard(FLock);
    const quint64 Now = TickMs();
    const quint64 Left = !FAsking ? quint64(std::max(0, FTimings.AnswerWithinMs))
                         : FAsking->Deadline > Now ? FAsking->Deadline - Now
                                                   : 0;
    // Rounded up and never below 1: 9001 ms left gives 10, and a deadline already passed gives 1.
    // With no open question it is the full answering time.
    return std::max(1, int((Left + 999) / 1000));
}

// Puts the question to the context's thread and blocks the caller until it is answered. A lost
// context, closing, or a call dropped unrun gives rcDeny. ALocked tells Serve that nobody was
// asked, so the request goes back to waiting instead of being refused.
TQuarnConsent TQuarnOut::Ask(const QString &AGuid, const QString &AName, bool AControl, quint64 ADeadline,
                             bool &ALocked)
{
    ALocked = false;
    QObject *Context = FContext.data();
    if (!Context)
        return rcDeny;
    auto Question = std::make_shared<TAsk>();
    Question->Deadline = ADeadline;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // Tested under the same lock under which Shutdown sets it: either this call sees the
        // closing, or Shutdown finds the question in FAsking and answers it.
        if (FClosing)
            return rcDeny;
        FAsking = Question;
    }
    struct TForget
    {
        TQuarnOut &Q;
        const std::shared_ptr<TAsk> &Question;
        ~TForget()
        {
            std::lock_guard<std::mutex> Guard(Q.FLock);
            if (Q.FAsking == Question)
                Q.FAsking.reset();
        }
    } Forget{*this, Question};
    if (QThread::currentThread() == Context->thread()) {
        // A blocking call here would never return.
        if (OnAskWait && !ScreenLocked())
            OnAskWait();
        // Looked at again, as the screen may have locked during OnAskWait.
        if (ScreenLocked()) {
            ALocked = true;
            return rcDeny;
        }
        return OnAsk && !FClosing && TickMs() < ADeadline ? OnAsk(AGuid, AName, AControl) : rcDeny;
    }

    // Dropped unrun (its context gone): the question is answered rcDeny.
    struct TDenyOnDrop
    {
        explicit TDenyOnDrop(std::shared_ptr<TAsk> AQuestion) : Question(std::move(AQuestion)) {}
        TDenyOnDrop(const TDenyOnDrop &) = delete;
        ~TDenyOnDrop() { Question->Finish(rcDeny); }
        std::shared_ptr<TAsk> Question;
    };
    // Shared so that copies of the queued functor count as one; the question is refused only when
    // the last of them goes.
    auto Drop = std::make_shared<TDenyOnDrop>(Question);
    // Weak, so that a call still in the queue does not keep the object alive; if it has gone,
    // Result stays rcDeny.
    std::weak_ptr<TQuarnOut> Weak = weak_from_this();
    QMetaObject::invokeMethod(
        Context,
        [Weak, Drop, AGuid, AName, AControl] {
            if (Drop->Question->IsDone())
                return;  // already answered by Shutdown
            TQuarnConsent Result = rcDeny;
            if (std::shared_ptr<TQuarnOut> Self = Weak.lock()) {
                if (Self->OnAskWait && !Self->ScreenLocked() && !Self->FClosing) {
                    Self->OnAskWait();
                    if (Drop->Question->IsDone())
                        return;  // answered by Shutdown meanwhile
                }
                // The lock came first (this thread locks): the question waits behind it.
                if (Self->ScreenLocked()) {
                    Drop->Question->Finish(rcDeny, true);
                    return;
                }
                // The call may have sat in the queue past the deadline; then nobody is asked and
                // the refusal stands.
                if (!Self->FClosing && Self->OnAsk && TickMs() < Drop->Question->Deadline)
                    Result = Self->OnAsk(AGuid, AName, AControl);
            }
            Drop->Question->Finish(Result);
        },
        Qt::QueuedConnection);
    // Must go before the wait: while this reference is held, a dropped call could not reach the
    // destructor that answers, and Wait would block for ever.
    Drop.reset();
    return Question->Wait(ALocked);
}

void TQuarnOut::StopAll()
{
    ++FStopGen;
}

void TQuarnOut::ViewOnlyAll()
{
    ++FViewOnlyGen;
}

void TQuarnOut::SetShareAudio(bool AOn)
{
    FShareAudio = AOn ? 1 : 0;
}

void TQuarnOut::Shutdown()
{
    std::shared_ptr<TAsk> Open;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // Set before the waiters are woken and the question is answered. Without it a woken waiter
        // would find the screen still locked and sleep on.
        FClosing = true;
        // Copied under FLock and finished after its release, so FLock is not held while the
        // question's own mutex is taken.
        Open = FAsking;
    }
    FLockChanged.notify_all();  // requests waiting behind the lock end
    if (Open)
        Open->Finish(rcDeny);
    StopAll();
    const quint64 Start = TickMs();
    // The limit keeps a session that does not leave from blocking the caller for ever.
    while (Serving() && TickMs() - Start < quint64(FTimings.ShutdownWaitMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(FTimings.ShutdownPollMs));
}

// The call runs later on the context's thread, or not at all if the context or this object goes
// first, so ACall must own what it uses. It is queued even from that same thread, so a callback
// does not run inside the function that reports to it.
void TQuarnOut::Queue(std::function<void(TQuarnOut &)> ACall)
{
    QObject *Context = FContext.data();
    if (!Context)
        return;
    std::weak_ptr<TQuarnOut> Weak = weak_from_this();
    QMetaObject::invokeMethod(
        Context,
        [Weak, ACall = std::move(ACall)] {
            if (std::shared_ptr<TQuarnOut> Self = Weak.lock())
                ACall(*Self);
        },
        Qt::QueuedConnection);
}

void TQuarnOut::Log(const QString &AText)
{
    Queue([AText](TQuarnOut &Q) {
        if (Q.OnLog)
            Q.OnLog(AText);
    });
}

void TQuarnOut::QueueSession(const QString &AGuid, const QString &AName, bool AActive, bool AControl)
{
    Queue([AGuid, AName, AActive, AControl](TQuarnOut &Q) {
        if (Q.OnSession)
            Q.OnSession(AGuid, AName, AActive, AControl);
    });
}

// Blocks until the other station answers. Success returns the open connection with AKey filled;
// each null return leaves AKey empty and has told AStatus why. AConnected gets the bare pointer as
// soon as the connection stands, so the caller can reach it during the wait, and null if the
// request then fails.
std::unique_ptr<TPeerConnection> RequestQuarnSession(TChatEngine &AEngine, const TPeerInfo &APeer,
                                                     const QString &AToken, bool AControl,
                                                     const std::function<void(const QString &)> &AStatus,
                                                     QByteArray &AKey, int AAnswerWaitMs,
                                                     const std::function<void(TPeerConnection *)> &AConnected)
{
    AKey.clear();
    const auto Status = [&AStatus](const QString &AText) {
        if (AStatus)
            AStatus(AText);
    };
    const QString Ended = "The session with " + APeer.Name + " has ended.";
    QString Why;
    std::unique_ptr<TPeerConnection> Connection = AEngine.ConnectToPeer(APeer, 4000, Why);
    if (!Connection) {
        Status(Ended);
        return nullptr;
    }
    if (AConnected)
        AConnected(Connection.get());
    // On a refusal the connection is forgotten before it is freed (declared after it).
    struct TForget {
        const std::function<void(TPeerConnection *)> &Connected;
        bool Kept = false;
        ~TForget()
        {
            if (!Kept && Connected)
                Connected(nullptr);
        }
    } Forget{AConnected};
    // The same layout as an invite, with the token as part 4 and the mode as part 5. An empty
    // token makes it a plain request that the other side asks about.
    const QString Line = "RCVIEW\t" + AEngine.MyGuid() + "\t\t\t" + AToken + '\t' + KindWord(AControl);
    QString Answer;
    try {
        // The auth line is made from this exact Line and goes ahead of it, so the header must not
        // change between the two writes.
        Connection->WriteLine(AEngine.AuthLine(APeer.Guid, Line));
        Connection->WriteLine(Line);
        Status(AToken.isEmpty() ? "Waiting for " + APeer.Name + " to allow it..." : "Connecting to " + APeer.Name + "...");
        // The other side may hold its answer until its own deadline; a shorter wait here would
        // give up before the person there can reply.
        Connection->SetReadTimeout(AAnswerWaitMs);
        Answer = Connection->ReadLine();
    } catch (const EConnectionError &) {
        Status(Ended);  // the connection went while asking
        return nullptr;
    }
    const TQuarnAnswerResult Result = CheckQuarnAnswer(
        Answer, APeer.Guid, APeer.Name,
        [&AEngine](const QString &AAuth, const QString &AHeader, const QString &AFrom, QString &AWhy) {
            return AEngine.CheckAuth(AAuth, AHeader, AFrom, AWhy);
        },
        [](const QByteArray &AWrapped) { return OpenFromTempKey(AWrapped); });
    if (!Result.Ok) {
        Status(Result.Status);
        return nullptr;
    }
    AKey = Result.Key;
    // From here the connection belongs to the caller, so Forget must not report it as gone.
    Forget.Kept = true;
    return Connection;
}
