#pragma once
// TQuarnOut: remote assistance's centre, every remote-assistance session of this station. Its
// words are RCVIEW (a request: the whole session streams on its connection) and RCINVITE. It
// sends invitations, answers requests through the standing answers or the operator's consent,
// hands the session key over in a signed RCOK answer and runs the served session; StopAll,
// ViewOnlyAll and the sound switch reach running sessions through atomic generations.
//
// Lifetime: made by TQuarnOut::Create into a shared_ptr; every serving call holds its own
// reference, so a session still running after Shutdown never uses a freed object.

#include "net/UCentre.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class TChatEngine;
class TPeerConnection;

enum TQuarnAnswer : int { raRefuse = 0, raAsk = 1, raAllow = 2 };
enum TQuarnConsent : int { rcDeny = 0, rcView = 1, rcControl = 2 };

using TQuarnAskFunc = std::function<TQuarnConsent(const QString &AGuid, const QString &AName, bool AControl)>;
using TQuarnSessionProc = std::function<void(const QString &AGuid, const QString &AName, bool AActive, bool AControl)>;
using TQuarnInvitedProc =
    std::function<void(const QString &AGuid, const QString &AName, const QString &AToken, bool AControl)>;

// Refusal texts sent after "RCNO".
extern const QString QuarnWhySlow;
extern const QString QuarnWhyUnknown;
extern const QString QuarnWhyBusy;
extern const QString QuarnWhyDenied;
extern const QString QuarnWhyNoKey;
// A request whose time ran out while this station's screen was locked.
extern const QString QuarnWhyLocked;

struct TQuarnTimings
{
    quint64 InviteLifeMs = 300000;
    // A request's own time for an answer: waiting behind a locked screen and the operator's
    // question together.
    int AnswerWithinMs = 30000;
    int ShutdownWaitMs = 3000;
    int ShutdownPollMs = 20;
};

// What TQuarnOut needs of the engine; tests replace single entries.
struct TQuarnEngineCalls
{
    // The station's name from the peer table; false when it is not there.
    std::function<bool(const QString &AGuid, QString &AName)> KnownPeer;
    std::function<QByteArray(const QString &AGuid, const QByteArray &AKey)> WrapKeyFor;
    std::function<QString(const QString &AToGuid, const QString &AHeader)> AuthLine;
    std::function<void(const QStringList &AGuids, const QString &AHeader)> SendRawTo;
    std::function<QString()> MyGuid;
    static TQuarnEngineCalls Of(TChatEngine *AEngine);
};

// A served session after the answer: what the serving loop starts from.
struct TQuarnServed
{
    TPeerConnection &Connection;
    QString Guid;
    QString Name;
    bool Control = false;
    QByteArray Key;  // the session key
    QString Reason;  // "invited", "allowed", ...
    // Takes the session out of Serving() (once; the serve call does it at the latest when it
    // returns). The serving loop calls it before it tells the session's end, so a handler of that
    // notice that asks whether anything is still served does not count this one.
    std::function<void()> LeaveServing;
};

// The viewer's request: connects to the station, writes the signed RCVIEW line and checks the
// answer. AStatus gets the status texts. On success the connection, with the session key in
// AKey; null once the session is over (the last status says why). AConnected gets the connection
// as soon as it is made (so that another thread can abort the wait). Not on the main thread.
struct TPeerInfo;
std::unique_ptr<TPeerConnection> RequestQuarnSession(TChatEngine &AEngine, const TPeerInfo &APeer,
                                                     const QString &AToken, bool AControl,
                                                     const std::function<void(const QString &AText)> &AStatus,
                                                     QByteArray &AKey, int AAnswerWaitMs = 45000,
                                                     const std::function<void(TPeerConnection *)> &AConnected = {});

class TQuarnOut : public TCentre, public std::enable_shared_from_this<TQuarnOut>
{
    struct TPrivate {};

public:
    // AContext: the main thread's object that queued events are posted to; they die with it.
    static std::shared_ptr<TQuarnOut> Create(TChatEngine *AEngine, QObject *AContext, TQuarnAnswer AView,
                                             TQuarnAnswer AControl, const TQuarnTimings &ATimings = {});
    TQuarnOut(TPrivate, const TQuarnEngineCalls &ACalls, QObject *AContext, TQuarnAnswer AView,
              TQuarnAnswer AControl, const TQuarnTimings &ATimings);
    ~TQuarnOut() override;
    TQuarnOut(const TQuarnOut &) = delete;
    TQuarnOut &operator=(const TQuarnOut &) = delete;
    // The same with the engine's calls given one by one (tests).
    static std::shared_ptr<TQuarnOut> CreateWith(const TQuarnEngineCalls &ACalls, QObject *AContext,
                                                 TQuarnAnswer AView, TQuarnAnswer AControl,
                                                 const TQuarnTimings &ATimings = {});

    bool CanUse() const;
    bool AcceptsIncoming() const;
    QString WhyNot() const;
    void SetAnswers(TQuarnAnswer AView, TQuarnAnswer AControl);
    // Main thread. The token sent, empty when nothing was sent.
    QString Invite(const QString &AGuid, bool AControl);
    void StopAll();
    void ViewOnlyAll();
    void SetShareAudio(bool AOn);
    // Nothing to send when a station appears: invitations and requests are the operator's.
    void PeerAppeared(const QString &) override {}
    // Ends every session and waits up to the shutdown wait for them; an open consent question
    // is answered rcDeny at once. Safe to repeat.
    void Shutdown() override;
    bool Serving() const { return FServing.load() > 0; }
    bool Closing() const { return FClosing.load(); }
    int StopGen() const { return FStopGen.load(); }
    int ViewOnlyGen() const { return FViewOnlyGen.load(); }
    bool ShareAudio() const { return FShareAudio.load() != 0; }
    // The screen's lock (main thread): while it is locked no session is given, neither by the
    // operator's question nor by a standing answer or an invitation; a request waits behind the
    // lock for the rest of its time and is refused with QuarnWhyLocked when that runs out.
    void SetScreenLocked(bool ALocked);
    bool ScreenLocked() const;
    // The whole seconds left of the question being asked (at least 1), for its countdown; the
    // full time when none is asked. Main thread, from OnAsk.
    int AskSecondsLeft() const;

    // Callbacks: assign on the main thread before requests can arrive.
    TQuarnAskFunc OnAsk;
    // Before OnAsk, on the main thread: returns once the question may come up (the window waits
    // for the operator's keyboard to be still, within the request's time). A screen locked
    // meanwhile holds the question back as before it.
    std::function<void()> OnAskWait;
    TQuarnSessionProc OnSession;
    TQuarnInvitedProc OnInvited;
    // The serving loop of a session once RCOK is written (on the connection's thread); without
    // one the session ends right after the answer.
    std::function<void(const TQuarnServed &ASession)> OnServe;

    // For the serving loop: OnLog and OnSession queued to the main thread.
    void Log(const QString &AText);
    void QueueSession(const QString &AGuid, const QString &AName, bool AActive, bool AControl);

private:
    void AddQuarnWords();
    void Queue(std::function<void(TQuarnOut &)> ACall);
    void Serve(TPeerConnection &AConnection, const QString &AGuid, const QString &AToken, bool AControl);
    bool TakeInvite(const QString &AToken, const QString &AGuid, bool &AControl);
    // ALocked: the screen was locked before the question could be shown; nothing was asked.
    TQuarnConsent Ask(const QString &AGuid, const QString &AName, bool AControl, quint64 ADeadline, bool &ALocked);
    // Waits until the screen is unlocked: false when ADeadline came first or the station closes.
    bool WaitUnlocked(quint64 ADeadline);
    TQuarnAnswer AnswerFor(bool AControl) const;
    // Request ARequest lets go of the session slot (once; later calls do nothing).
    void ReleaseSlot(int ARequest);
    // The state a request's one-session check saw, as its decision line tells it.
    QString SlotStateText() const;
    void LogDecision(const QString &AWhat, const QString &AState, const QString &AOutcome);

    TQuarnEngineCalls FCalls;
    QPointer<QObject> FContext;
    TQuarnTimings FTimings;
    TQuarnAnswer FViewAnswer;
    TQuarnAnswer FControlAnswer;
    mutable std::mutex FLock;  // the answers, the invites, the screen lock and the slot's holder
    QHash<QString, QString> FInvites;
    QHash<QString, quint64> FInviteAt;
    QHash<QString, bool> FInviteControl;
    std::atomic<int> FServing{0};
    std::atomic<int> FStopGen{0};
    std::atomic<int> FViewOnlyGen{0};
    std::atomic<int> FShareAudio{1};
    std::atomic<bool> FClosing{false};
    bool FScreenLocked = false;             // under FLock
    std::condition_variable FLockChanged;   // FScreenLocked or FClosing changed
    std::atomic<int> FRequestSerial{0};     // every request's number, for the decision lines
    // The one session's own slot, taken before the consent question and released on a refusal
    // or at the session's end (FServing counts from the answer on): who holds it, and the last
    // session that held it (under FLock; the decision lines).
    struct TSlotHolder
    {
        int Request = 0;  // 0: nobody
        QString Guid, Name;
        quint64 EndedAt = 0;  // the last one: when it let go
    };
    TSlotHolder FHolder, FLastHolder;
    // The consent question being asked, if any, so Shutdown can answer it.
    struct TAsk;
    std::shared_ptr<TAsk> FAsking;
};
