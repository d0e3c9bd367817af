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

const QString QuarnWhySlow =
    QStringLiteral("The connection is too slow (needs a fast network, or 4G/5G of at least 2 Mbit/s)");
const QString QuarnWhyUnknown = QStringLiteral("this station does not know you yet - try again in a few seconds");
const QString QuarnWhyBusy = QStringLiteral("another station is already watching this screen");
const QString QuarnWhyDenied = QStringLiteral("the person at that screen did not allow it");
const QString QuarnWhyNoKey = QStringLiteral("no identity key known for you yet - try again in a few seconds");

namespace {

quint64 TickMs()
{
    using namespace std::chrono;
    return quint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString KindWord(bool AControl)
{
    return AControl ? QStringLiteral("control") : QStringLiteral("view");
}

}  // namespace

// One consent question: answered once, by the operator, by Shutdown, or by the queued call
// being dropped with its context.
struct TQuarnOut::TAsk
{
    std::mutex Lock;
    std::condition_variable Answered;
    bool Done = false;
    TQuarnConsent Result = rcDeny;

    void Finish(TQuarnConsent AResult)
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            if (Done)
                return;
            Done = true;
            Result = AResult;
        }
        Answered.notify_all();
    }
    bool IsDone()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Done;
    }
    TQuarnConsent Wait()
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Answered.wait(Guard, [this] { return Done; });
        return Result;
    }
};

TQuarnEngineCalls TQuarnEngineCalls::Of(TChatEngine *AEngine)
{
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
    if (!CanUse())
        return QString();
    const QString Token = NewGuidText();
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FInvites.insert(Token, AGuid);
        FInviteAt.insert(Token, TickMs());
        FInviteControl.insert(Token, AControl);
    }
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
        QString Name = ACall.FromName;
        QString Known;
        if (FCalls.KnownPeer && FCalls.KnownPeer(ACall.FromGuid, Known))
            Name = Known;
        const QString Token = Parts.at(4);
        const bool Control = Parts.size() >= 6 && Parts.at(5) == QLatin1String("control");
        const QString Guid = ACall.FromGuid;
        Queue([Guid, Name, Token, Control](TQuarnOut &Q) {
            if (Q.OnInvited)
                Q.OnInvited(Guid, Name, Token, Control);
        });
    });
}

void TQuarnOut::Serve(TPeerConnection &AConnection, const QString &AGuid, const QString &AToken, bool AControl)
{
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
    // The single session is reserved before anyone is asked, so two requests waiting for
    // consent cannot both be served.
    bool Free = false;
    if (FClosing || Serving() || !FSlotTaken.compare_exchange_strong(Free, true)) {
        Refuse(FClosing ? QuarnWhyDenied : QuarnWhyBusy);
        return;
    }
    struct TSlot
    {
        std::atomic<bool> &Taken;
        ~TSlot() { Taken = false; }
    } Slot{FSlotTaken};

    bool InviteControl = false;
    const bool Invited = TakeInvite(AToken, AGuid, InviteControl);
    TQuarnAnswer Answer;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        Answer = AControl ? FControlAnswer : FViewAnswer;
    }
    TQuarnConsent Consent = rcDeny;
    QString Reason;
    if (Invited) {
        Consent = InviteControl ? rcControl : rcView;
        Reason = QStringLiteral("invited");
    } else if (Answer == raRefuse) {
        Consent = rcDeny;
    } else if (Answer == raAllow) {
        Consent = AControl ? rcControl : rcView;
        Reason = QStringLiteral("allowed without asking - this computer's setting");
    } else {
        Consent = Ask(AGuid, Name, AControl);
        Reason = QStringLiteral("allowed");
    }
    if (Consent == rcDeny || FClosing) {
        Refuse(QuarnWhyDenied);
        Log(QString("Quarn-Out: %1 asked to %2 this screen - not allowed.")
                .arg(Name, AControl ? QStringLiteral("operate") : QStringLiteral("watch")));
        return;
    }
    const bool Control = Consent == rcControl;
    const QByteArray Key = RandomBytes(QuarnKeySize);
    const QByteArray Wrapped = FCalls.WrapKeyFor ? FCalls.WrapKeyFor(AGuid, Key) : QByteArray();
    // Signed for the viewer, so nobody on the path can hand it a key of its own.
    const QString Ok = Wrapped.isEmpty() || !FCalls.AuthLine ? QString() : QuarnOkLine(AGuid, Wrapped, FCalls.AuthLine);
    if (Ok.isEmpty()) {
        Refuse(QuarnWhyNoKey);
        return;
    }
    AConnection.WriteLine(Ok);
    ++FServing;
    std::atomic<bool> Left{false};  // the serving loop's call and the return share it
    const std::function<void()> Leave = [this, &Left] {
        if (!Left.exchange(true))
            --FServing;
    };
    struct TLeaveOnReturn
    {
        const std::function<void()> &Leave;
        ~TLeaveOnReturn() { Leave(); }
    } LeaveOnReturn{Leave};
    if (OnServe)
        OnServe(TQuarnServed{AConnection, AGuid, Name, Control, Key, Reason, Leave});
}

TQuarnConsent TQuarnOut::Ask(const QString &AGuid, const QString &AName, bool AControl)
{
    QObject *Context = FContext.data();
    if (!Context)
        return rcDeny;
    if (QThread::currentThread() == Context->thread())
        return OnAsk ? OnAsk(AGuid, AName, AControl) : rcDeny;  // a blocking call here would never return

    auto Question = std::make_shared<TAsk>();
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FClosing)
            return rcDeny;
        FAsking = Question;
    }
    // Dropped unrun (its context gone): the question is answered rcDeny.
    struct TDenyOnDrop
    {
        explicit TDenyOnDrop(std::shared_ptr<TAsk> AQuestion) : Question(std::move(AQuestion)) {}
        TDenyOnDrop(const TDenyOnDrop &) = delete;
        ~TDenyOnDrop() { Question->Finish(rcDeny); }
        std::shared_ptr<TAsk> Question;
    };
    auto Drop = std::make_shared<TDenyOnDrop>(Question);
    std::weak_ptr<TQuarnOut> Weak = weak_from_this();
    QMetaObject::invokeMethod(
        Context,
        [Weak, Drop, AGuid, AName, AControl] {
            if (Drop->Question->IsDone())
                return;  // already answered by Shutdown
            TQuarnConsent Result = rcDeny;
            if (std::shared_ptr<TQuarnOut> Self = Weak.lock())
                if (!Self->FClosing && Self->OnAsk)
                    Result = Self->OnAsk(AGuid, AName, AControl);
            Drop->Question->Finish(Result);
        },
        Qt::QueuedConnection);
    Drop.reset();
    const TQuarnConsent Result = Question->Wait();
    std::lock_guard<std::mutex> Guard(FLock);
    if (FAsking == Question)
        FAsking.reset();
    return Result;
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
        FClosing = true;
        Open = FAsking;
    }
    if (Open)
        Open->Finish(rcDeny);
    StopAll();
    const quint64 Start = TickMs();
    while (Serving() && TickMs() - Start < quint64(FTimings.ShutdownWaitMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(FTimings.ShutdownPollMs));
}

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
    const QString Line = "RCVIEW\t" + AEngine.MyGuid() + "\t\t\t" + AToken + '\t' + KindWord(AControl);
    QString Answer;
    try {
        Connection->WriteLine(AEngine.AuthLine(APeer.Guid, Line));
        Connection->WriteLine(Line);
        Status(AToken.isEmpty() ? "Waiting for " + APeer.Name + " to allow it..." : "Connecting to " + APeer.Name + "...");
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
    Forget.Kept = true;
    return Connection;
}
