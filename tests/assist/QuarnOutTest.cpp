// Remote-assistance sessions on the watched side: the decision on a request (invites, standing
// answers, the operator's question), the refusals and their texts, the one session reserved
// before the question, each decision's log line, the lock screen holding requests back, and
// Shutdown against open questions and sessions that do not end. The
// requests come over a real socket pair; the engine's peer table, key wrapping and signing are
// stand-ins.

#include "assist/UQuarnOut.h"
#include "assist/UQuarnStream.h"
#include "net/UBandwidth.h"
#include "net/UPeerConnection.h"
#include "tests/assist/ConnectionPair.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const QString Alice = "{AAAAAAAA-0000-0000-0000-000000000001}";
const QString Bob = "{BBBBBBBB-0000-0000-0000-000000000002}";
const QString Stranger = "{CCCCCCCC-0000-0000-0000-000000000003}";
const QString NoKeyYet = "{DDDDDDDD-0000-0000-0000-000000000004}";

class QuarnOutTest : public ::testing::Test
{
protected:
    QObject Context;
    QStringList Sent;  // SendRawTo's header lines
    std::shared_ptr<TQuarnOut> Q;
    struct TServed
    {
        QString Guid, Name, Reason;
        bool Control = false;
        QByteArray Key;
    };
    QList<TServed> Served;
    QStringList Logs;

    void SetUp() override { Make(raAsk, raAsk); }
    void TearDown() override { SetQuarnLink(0, 0); }

    void Make(TQuarnAnswer AView, TQuarnAnswer AControl, TQuarnTimings ATimings = {})
    {
        TQuarnEngineCalls Calls;
        Calls.KnownPeer = [](const QString &AGuid, QString &AName) {
            if (AGuid == Alice || AGuid == Bob || AGuid == NoKeyYet) {
                AName = AGuid == Alice ? "Alice" : AGuid == Bob ? "Bob" : "Dora";
                return true;
            }
            return false;
        };
        Calls.WrapKeyFor = [](const QString &AGuid, const QByteArray &AKey) {
            return AGuid == NoKeyYet ? QByteArray() : "wrapped:" + AKey;
        };
        Calls.AuthLine = [](const QString &ATo, const QString &AHeader) {
            return "AUTH\tstamp-for-" + ATo + "\tsig-of-" + QString::number(qHash(AHeader));
        };
        Calls.SendRawTo = [this](const QStringList &AGuids, const QString &AHeader) {
            Sent << AGuids.join(',') + " " + AHeader;
        };
        Calls.MyGuid = [] { return QStringLiteral("{EEEEEEEE-0000-0000-0000-00000000000E}"); };
        Q = TQuarnOut::CreateWith(Calls, &Context, AView, AControl, ATimings);
        Q->OnServe = [this](const TQuarnServed &S) { Served.append({S.Guid, S.Name, S.Reason, S.Control, S.Key}); };
        Q->OnLog = [this](const QString &AText) { Logs << AText; };
    }

    // One request line's fields after the command word handed to HandleCommand; the answer line.
    QString Request(const QString &AFrom, const QStringList &AFields)
    {
        TConnectionPair P;
        const QStringList Parts = QStringList{"RCVIEW", AFrom} + AFields;
        EXPECT_TRUE(Q->HandleCommand(*P.A, "RCVIEW", Parts, AFrom, AFrom));
        return P.B->ReadLine();
    }
    QString Ask(const QString &AFrom, const QString &AToken, const QString &AKind)
    {
        return Request(AFrom, {"", "", AToken, AKind});
    }

    // Ask from a thread of its own, as a connection does, while this thread runs its events.
    QString AskFromAThread(const QString &AFrom, const QString &AKind)
    {
        QString Answer;
        std::atomic<bool> Done{false};
        std::thread Asker([&] {
            Answer = Ask(AFrom, "", AKind);
            Done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return Done.load(); }, 5000));
        Asker.join();
        return Answer;
    }
};

// A session leaves the count when its serving loop says so, before that loop tells its end, and
// only once: the window hides its stop bar on that notice when nothing is served any more, and
// the serving call may still be on its way out then.
TEST_F(QuarnOutTest, ASessionLeavesServingBeforeItsEndIsTold)
{
    Make(raAllow, raAllow);
    std::atomic<bool> Told{false}, Release{false};
    bool ServingWhenTold = true;
    Q->OnSession = [&](const QString &, const QString &, bool AActive, bool) {
        if (!AActive) {
            ServingWhenTold = Q->Serving();
            Told = true;
        }
    };
    Q->OnServe = [&](const TQuarnServed &S) {
        EXPECT_TRUE(Q->Serving());
        S.LeaveServing();
        S.LeaveServing();
        Q->QueueSession(S.Guid, S.Name, false, false);
        while (!Release)
            QThread::msleep(5);
    };
    std::thread Session([&] { Ask(Alice, "", "view"); });
    EXPECT_TRUE(WaitFor([&] { return Told.load(); }, 5000));
    EXPECT_FALSE(ServingWhenTold);
    Release = true;
    Session.join();
    EXPECT_FALSE(Q->Serving());

    // Counted out once only: the next session is served again.
    bool ServingInNext = false;
    Q->OnServe = [&](const TQuarnServed &) { ServingInNext = Q->Serving(); };
    EXPECT_TRUE(Ask(Alice, "", "view").startsWith("RCOK"));
    EXPECT_TRUE(ServingInNext);
    EXPECT_FALSE(Q->Serving());
}

TEST_F(QuarnOutTest, DecisionTable)
{
    struct TCase
    {
        const char *Name;
        TQuarnAnswer View, Control;
        QStringList Fields;  // after the command word and the GUID
        QString Answer;      // "ok-view", "ok-control" or the RCNO reason
        QString Reason;
    };
    const QString Allowed = "allowed without asking - this computer's setting";
    const TCase Cases[] = {
        {"view allowed", raAllow, raRefuse, {"", "", "", "view"}, "ok-view", Allowed},
        {"control allowed", raRefuse, raAllow, {"", "", "", "control"}, "ok-control", Allowed},
        {"view refused", raRefuse, raAllow, {"", "", "", "view"}, QuarnWhyDenied, ""},
        {"four fields: a view request", raAllow, raRefuse, {"", ""}, "ok-view", Allowed},
        {"five fields: a view request", raAllow, raRefuse, {"", "", ""}, "ok-view", Allowed},
        {"Control in capitals is a view request", raRefuse, raAllow, {"", "", "", "Control"}, QuarnWhyDenied, ""},
        {"CONTROL is a view request", raAllow, raAllow, {"", "", "", "CONTROL"}, "ok-view", Allowed},
        {"an unknown token: the standing answer", raAllow, raRefuse, {"", "", "{NOT-A-TOKEN}", "view"}, "ok-view",
         Allowed},
        {"ask without a question: denied", raAsk, raAsk, {"", "", "", "view"}, QuarnWhyDenied, ""},
    };
    for (const TCase &C : Cases) {
        Served.clear();
        Make(C.View, C.Control);
        const QString Line = Request(Alice, C.Fields);
        if (C.Answer.startsWith("ok-")) {
            EXPECT_TRUE(Line.startsWith("RCOK\t")) << C.Name << ": " << Line.toStdString();
            ASSERT_EQ(Served.size(), 1) << C.Name;
            EXPECT_EQ(Served[0].Control, C.Answer == "ok-control") << C.Name;
            EXPECT_EQ(Served[0].Reason, C.Reason) << C.Name;
            EXPECT_EQ(Served[0].Name, "Alice") << C.Name;
            EXPECT_EQ(Served[0].Key.size(), QuarnKeySize) << C.Name;
        } else {
            EXPECT_EQ(Line, "RCNO\t" + C.Answer) << C.Name;
            EXPECT_TRUE(Served.isEmpty()) << C.Name;
        }
    }
}

TEST_F(QuarnOutTest, TheAnswerCarriesTheWrappedKeySignedForTheViewer)
{
    Make(raAllow, raAllow);
    const QStringList F = Ask(Alice, "", "view").split('\t');
    ASSERT_EQ(F.size(), 4);
    ASSERT_EQ(Served.size(), 1);
    EXPECT_EQ(QByteArray::fromBase64(F[1].toLatin1()), "wrapped:" + Served[0].Key);
    EXPECT_EQ(F[2], "stamp-for-" + Alice);
    EXPECT_EQ(F[3], "sig-of-" + QString::number(qHash("RCOK\t" + F[1])));
    // Two sessions never share a key.
    Ask(Alice, "", "view");
    ASSERT_EQ(Served.size(), 2);
    EXPECT_NE(Served[0].Key, Served[1].Key);
}

TEST_F(QuarnOutTest, InvitesAreUsedOnceByTheirOwnStationWithinTheirLife)
{
    TQuarnTimings Short;
    Short.InviteLifeMs = 150;
    Make(raRefuse, raRefuse, Short);

    // A view invite answers a control request with a view-only session, a control invite a view
    // request with control; the GUID is compared without regard to case.
    const QString ViewToken = Q->Invite(Alice, false);
    const QString ControlToken = Q->Invite(Alice.toLower(), true);
    ASSERT_EQ(Sent.size(), 2);
    EXPECT_EQ(Sent[0], Alice + " RCINVITE\t{EEEEEEEE-0000-0000-0000-00000000000E}\t\t\t" + ViewToken + "\tview");
    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$").match(ViewToken).hasMatch());
    EXPECT_TRUE(Ask(Alice, ViewToken, "control").startsWith("RCOK\t"));
    EXPECT_TRUE(Ask(Alice, ControlToken, "view").startsWith("RCOK\t"));
    ASSERT_EQ(Served.size(), 2);
    EXPECT_FALSE(Served[0].Control);
    EXPECT_TRUE(Served[1].Control);
    EXPECT_EQ(Served[0].Reason, "invited");

    // Used once: the second request with the same token gets the standing answer.
    EXPECT_EQ(Ask(Alice, ViewToken, "view"), "RCNO\t" + QuarnWhyDenied);

    // Another station's token is consumed: not even its own station can use it afterwards.
    const QString Taken = Q->Invite(Alice, true);
    EXPECT_EQ(Ask(Bob, Taken, "control"), "RCNO\t" + QuarnWhyDenied);
    EXPECT_EQ(Ask(Alice, Taken, "control"), "RCNO\t" + QuarnWhyDenied);

    // Expired: consumed and not counted.
    const QString Old = Q->Invite(Alice, false);
    QThread::msleep(250);
    EXPECT_EQ(Ask(Alice, Old, "view"), "RCNO\t" + QuarnWhyDenied);
    Make(raAllow, raRefuse, Short);
    const QString Late = Q->Invite(Alice, true);
    QThread::msleep(250);
    EXPECT_TRUE(Ask(Alice, Late, "view").startsWith("RCOK\t"));
    ASSERT_FALSE(Served.isEmpty());
    EXPECT_FALSE(Served.back().Control) << "an expired control invite gave control";
    EXPECT_EQ(Served.back().Reason, "allowed without asking - this computer's setting");
}

TEST_F(QuarnOutTest, RefusalsInTheirOrder)
{
    Make(raAllow, raAllow);
    EXPECT_EQ(Ask(Stranger, "", "view"), "RCNO\t" + QuarnWhyUnknown);
    EXPECT_EQ(Ask(NoKeyYet, "", "view"), "RCNO\t" + QuarnWhyNoKey);

    // A slow link refuses first, sends no invitation and leaves one that arrives unheard.
    SetQuarnLink(2, 32);
    EXPECT_FALSE(Q->CanUse());
    EXPECT_FALSE(Q->AcceptsIncoming());
    EXPECT_EQ(Q->WhyNot(), QuarnWhySlow);
    EXPECT_EQ(Ask(Stranger, "", "view"), "RCNO\t" + QuarnWhySlow);
    EXPECT_TRUE(Q->Invite(Alice, false).isEmpty());
    EXPECT_TRUE(Sent.isEmpty());
    int Invited = 0;
    Q->OnInvited = [&](const QString &, const QString &, const QString &, bool) { ++Invited; };
    TConnectionPair P;
    EXPECT_TRUE(Q->HandleCommand(*P.A, "RCINVITE", {"RCINVITE", Bob, "", "", "{T}", "control"}, Bob, Bob));
    Pump(50);
    EXPECT_EQ(Invited, 0);
    EXPECT_TRUE(Served.isEmpty());

    // Back on a fast link the invitation is handed on, with the peer table's name.
    SetQuarnLink(1, 512);
    QString Token, Name;
    bool Control = false;
    Q->OnInvited = [&](const QString &, const QString &AName, const QString &AToken, bool AControl) {
        Name = AName;
        Token = AToken;
        Control = AControl;
    };
    EXPECT_TRUE(Q->HandleCommand(*P.A, "RCINVITE", {"RCINVITE", Bob, "", "", "{T}", "control"}, Bob, Bob));
    EXPECT_TRUE(WaitFor([&] { return !Token.isEmpty(); }));
    EXPECT_EQ(Name, "Bob");
    EXPECT_TRUE(Control);
    EXPECT_FALSE(Q->HandleCommand(*P.A, "RCFOO", {"RCFOO", Bob, "", ""}, Bob, Bob));
}

TEST_F(QuarnOutTest, BothAnswersRefusingStopsTheAnnouncementButStillAnswers)
{
    Make(raRefuse, raRefuse);
    EXPECT_FALSE(Q->AcceptsIncoming());
    EXPECT_EQ(Ask(Alice, "", "control"), "RCNO\t" + QuarnWhyDenied);
    Pump(50);
    EXPECT_TRUE(Logs.contains("Quarn-Out: Alice asked to operate this screen - not allowed.")) << Logs.join('\n').toStdString();
    Q->SetAnswers(raRefuse, raAsk);
    EXPECT_TRUE(Q->AcceptsIncoming());
}

TEST_F(QuarnOutTest, TheQuestionRunsOnTheMainThreadWhileTheRequestWaits)
{
    Make(raAsk, raAsk);
    std::thread::id AskedOn;
    QString SecondAnswer;
    Q->OnAsk = [&](const QString &AGuid, const QString &AName, bool AControl) {
        AskedOn = std::this_thread::get_id();
        EXPECT_EQ(AGuid, Alice);
        EXPECT_EQ(AName, "Alice");
        EXPECT_TRUE(AControl);
        // A second viewer while the first still waits for consent: refused.
        SecondAnswer = Ask(Bob, "", "view");
        return rcView;
    };
    const QString First = AskFromAThread(Alice, "control");
    EXPECT_EQ(AskedOn, std::this_thread::get_id());
    EXPECT_EQ(SecondAnswer, "RCNO\t" + QuarnWhyBusy);
    EXPECT_TRUE(First.startsWith("RCOK\t"));
    ASSERT_EQ(Served.size(), 1);
    EXPECT_FALSE(Served[0].Control) << "the operator allowed watching only";
    EXPECT_EQ(Served[0].Reason, "allowed");
    // The slot is free again once the session is over.
    Q->OnAsk = [](const QString &, const QString &, bool) { return rcDeny; };
    EXPECT_EQ(AskFromAThread(Bob, "view"), "RCNO\t" + QuarnWhyDenied);
}

// Every request gets one line: what it asked, the one-session state it saw, and its answer.
TEST_F(QuarnOutTest, EachDecisionIsLoggedWithTheStateItSaw)
{
    Make(raAllow, raAllow);
    std::atomic<bool> Release{false}, Running{false};
    Q->OnServe = [&](const TQuarnServed &) {
        Running = true;
        while (!Release)
            QThread::msleep(5);
    };
    std::thread Session([&] { Ask(Alice, "", "view"); });
    ASSERT_TRUE(WaitFor([&] { return Running.load(); }));
    EXPECT_EQ(Ask(Bob, "", "control"), "RCNO\t" + QuarnWhyBusy);
    Release = true;
    Session.join();
    Q->OnServe = nullptr;
    EXPECT_TRUE(Ask(Bob, "", "view").startsWith("RCOK\t"));
    Pump(50);
    const QStringList Lines = Logs.filter(" saw ");
    ASSERT_EQ(Lines.size(), 3) << Logs.join('\n').toStdString();
    EXPECT_EQ(Lines[0], "Quarn-Out: request #1 from Alice " + Alice + " to watch saw nothing served, session slot "
                        "free - served as session #1 (view, allowed without asking - this computer's setting).");
    EXPECT_EQ(Lines[1], "Quarn-Out: request #2 from Bob " + Bob + " to operate saw serving 1, session slot held by "
                        "request #1 from Alice " + Alice + " - refused: " + QuarnWhyBusy + ".");
    EXPECT_TRUE(QRegularExpression("^Quarn-Out: request #3 from Bob \\S+ to watch saw nothing served, session slot "
                                   "free since request #1 from Alice \\S+ let go of it \\d+ ms before - served as "
                                   "session #3 \\(view, .*\\)\\.$")
                    .match(Lines[2])
                    .hasMatch())
        << Lines[2].toStdString();
}

// While the screen is locked nothing gives a session: not the standing "allow", not an
// invitation, not the question (which is not asked). The request waits behind the lock for the
// rest of its time and is then refused as locked; a refusing answer refuses at once.
TEST_F(QuarnOutTest, NothingIsGivenWhileTheScreenIsLocked)
{
    TQuarnTimings T;
    T.AnswerWithinMs = 300;
    struct TCase
    {
        const char *Name;
        TQuarnAnswer Answer;
        bool Invite;
        QString Line;
    };
    const TCase Cases[] = {
        {"standing allow", raAllow, false, "RCNO\t" + QuarnWhyLocked},
        {"asking", raAsk, false, "RCNO\t" + QuarnWhyLocked},
        {"an invitation", raRefuse, true, "RCNO\t" + QuarnWhyLocked},
        {"refusing", raRefuse, false, "RCNO\t" + QuarnWhyDenied},
    };
    for (const TCase &C : Cases) {
        Served.clear();
        Logs.clear();
        Make(C.Answer, C.Answer, T);
        int Asked = 0;
        Q->OnAsk = [&](const QString &, const QString &, bool) {
            ++Asked;
            return rcView;
        };
        Q->SetScreenLocked(true);
        const QString Token = C.Invite ? Q->Invite(Alice, true) : QString();
        QString Answer;
        std::atomic<bool> Done{false};
        QElapsedTimer Clock;
        Clock.start();
        std::thread Asker([&] {
            Answer = Ask(Alice, Token, "view");
            Done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return Done.load(); }, 5000)) << C.Name;
        Asker.join();
        EXPECT_EQ(Answer, C.Line) << C.Name;
        EXPECT_EQ(Asked, 0) << C.Name << ": asked over the lock screen";
        EXPECT_TRUE(Served.isEmpty()) << C.Name;
        if (C.Line.endsWith(QuarnWhyLocked)) {
            EXPECT_GE(Clock.elapsed(), 300) << C.Name << ": refused before the request's time ran out";
            Pump(50);
            EXPECT_TRUE(Logs.contains("Quarn-Out: Alice asks to watch this screen - waiting until Kelvor is unlocked."))
                << C.Name;
            EXPECT_TRUE(Logs.contains("Quarn-Out: Alice asked to watch this screen while Kelvor was locked - not allowed."))
                << C.Name;
        }
    }
}

// Unlocked within the request's time: the standing answer gives the session, and the question
// comes up counting down what is left of the time. A lock that comes after the question was
// sent to this thread but before it came up holds it back too.
TEST_F(QuarnOutTest, UnlockedInTimeTheRequestIsAnsweredAsUsual)
{
    TQuarnTimings T;
    T.AnswerWithinMs = 10000;
    const auto RequestWhileLocked = [&](const QString &AKind, QString &AAnswer, std::atomic<bool> &ADone) {
        Logs.clear();
        Q->SetScreenLocked(true);
        std::thread Asker([&, AKind] {
            AAnswer = Ask(Alice, "", AKind);
            ADone = true;
        });
        EXPECT_TRUE(WaitFor([&] { return Logs.filter("waiting until Kelvor is unlocked").size() == 1; }, 5000));
        return Asker;
    };

    Make(raAllow, raAllow, T);
    QString Answer;
    std::atomic<bool> Done{false};
    std::thread Asker = RequestWhileLocked("view", Answer, Done);
    Pump(100);
    EXPECT_FALSE(Done.load());
    EXPECT_TRUE(Served.isEmpty());
    Q->SetScreenLocked(false);
    EXPECT_TRUE(WaitFor([&] { return Done.load(); }, 5000));
    Asker.join();
    EXPECT_TRUE(Answer.startsWith("RCOK\t")) << Answer.toStdString();
    ASSERT_EQ(Served.size(), 1);
    EXPECT_EQ(Served[0].Reason, "allowed without asking - this computer's setting");

    Make(raAsk, raAsk, T);
    int Asked = 0, Seconds = 0;
    Q->OnAsk = [&](const QString &, const QString &, bool AControl) {
        ++Asked;
        Seconds = Q->AskSecondsLeft();
        return AControl ? rcControl : rcView;
    };
    Done = false;
    Asker = RequestWhileLocked("control", Answer, Done);
    QThread::msleep(1100);  // a second of the request's time goes behind the lock
    Pump(50);
    EXPECT_EQ(Asked, 0);
    Q->SetScreenLocked(false);
    EXPECT_TRUE(WaitFor([&] { return Done.load(); }, 5000));
    Asker.join();
    EXPECT_EQ(Asked, 1);
    EXPECT_GE(Seconds, 1);
    EXPECT_LE(Seconds, 9) << "the countdown did not count the time behind the lock";
    EXPECT_TRUE(Answer.startsWith("RCOK\t"));
    EXPECT_EQ(Q->AskSecondsLeft(), 10) << "no question open: the full time";

    // The question is on its way to this thread when the screen locks: it does not come up
    // until the screen is unlocked again.
    struct TLockFirst : QObject
    {
        std::shared_ptr<TQuarnOut> Q;
        bool Locked = false;
        bool eventFilter(QObject *, QEvent *AEvent) override
        {
            if (AEvent->type() == QEvent::MetaCall && !Locked) {
                Locked = true;
                Q->SetScreenLocked(true);
            }
            return false;
        }
    } LockFirst;
    LockFirst.Q = Q;
    Pump(50);  // nothing else of this object's is on its way to this thread
    Asked = 0;
    Logs.clear();
    Context.installEventFilter(&LockFirst);
    Done = false;
    std::thread Third([&] {
        Answer = Ask(Alice, "", "view");
        Done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return LockFirst.Locked && Logs.filter("waiting until Kelvor is unlocked").size() == 1; },
                        5000));
    Context.removeEventFilter(&LockFirst);
    EXPECT_EQ(Asked, 0) << "the question came up over the lock screen";
    EXPECT_FALSE(Done.load());
    Q->SetScreenLocked(false);
    EXPECT_TRUE(WaitFor([&] { return Done.load(); }, 5000));
    Third.join();
    EXPECT_EQ(Asked, 1);
    EXPECT_TRUE(Answer.startsWith("RCOK\t"));
}

TEST_F(QuarnOutTest, ShutdownAnswersAnOpenQuestionAndStopsWaitingForSessions)
{
    TQuarnTimings T;
    T.ShutdownWaitMs = 300;
    Make(raAsk, raAllow, T);
    std::atomic<int> Asked{0};
    Q->OnAsk = [&](const QString &, const QString &, bool) {
        ++Asked;
        return rcControl;
    };
    // A request waiting for consent: Shutdown answers it at once, without the operator.
    QString Waiting;
    std::thread Asker([&] { Waiting = Ask(Alice, "", "view"); });
    QThread::msleep(100);  // the request is asking now (the main thread runs no events)
    QElapsedTimer Clock;
    Clock.start();
    Q->Shutdown();
    EXPECT_LT(Clock.elapsed(), 250);
    Asker.join();
    EXPECT_EQ(Waiting, "RCNO\t" + QuarnWhyDenied);
    Pump(50);
    EXPECT_EQ(Asked, 0) << "the question reached the operator after Shutdown answered it";
    EXPECT_TRUE(Served.isEmpty());

    // A session that does not end: Shutdown returns after its wait; the session keeps the
    // object alive after the station let go of it.
    Make(raAllow, raAllow, T);
    std::atomic<bool> Release{false}, Running{false};
    std::atomic<int> StopSeen{0};
    Q->OnServe = [&](const TQuarnServed &) {
        Running = true;
        while (!Release)
            QThread::msleep(5);
    };
    std::thread Session([&] { Ask(Alice, "", "control"); });
    ASSERT_TRUE(WaitFor([&] { return Running.load(); }));
    EXPECT_TRUE(Q->Serving());
    const int Gen = Q->StopGen();
    Clock.restart();
    Q->Shutdown();
    EXPECT_GE(Clock.elapsed(), 280);
    EXPECT_LT(Clock.elapsed(), 2000);
    EXPECT_EQ(Q->StopGen(), Gen + 1);
    std::weak_ptr<TQuarnOut> Weak = Q;
    Q.reset();
    EXPECT_FALSE(Weak.expired());
    StopSeen = 1;
    Release = true;
    Session.join();
    EXPECT_TRUE(Weak.expired());
}

}  // namespace
