// Remote-assistance requests between two kelvor-station processes in lab hosts: the standing
// answers and the ";rc=1" announcement they control, the operator's consent question, an
// invitation that opens the door once, a request held behind the watched station's lock screen,
// one session at a time, and the viewer taking the key only from the watched station's signed
// answer (real engines, keys and temporary keys on both sides).

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbServer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "assist/UQuarnOut.h"
#include "assist/UQuarnWatch.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

#include <QJsonArray>

#include <gtest/gtest.h>

#ifdef KELVOR_ASSIST_X11  // the watched screen: built where the X11 capture is
#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

const QString AlphaGuid = "{AA550000-0000-4000-8000-00000000000A}";
const QString BravoGuid = "{AA550000-0000-4000-8000-00000000000B}";

class AssistStations : public ConversationStations
{
protected:
    TStationProcess *A = nullptr;  // the viewer
    TStationProcess *B = nullptr;  // the watched station

    // A watched station shows the X display of its DISPLAY: the test's own Xvfb, or none.
    std::unique_ptr<TScopedEnv> FDisplay;

    bool Start(const QString &ADisplay = QString())
    {
        FDisplay = std::make_unique<TScopedEnv>("DISPLAY", ADisplay.isEmpty() ? QByteArray() : ADisplay.toLocal8Bit());
        const std::vector<TStationProcess *> S = StartNamedStations({"alpha", "bravo"}, {AlphaGuid, BravoGuid});
        if (S.size() != 2)
            return false;
        A = S[0];
        B = S[1];
        return true;
    }

    // Sets B's standing answers and waits until A sees B's announcement follow them.
    void Answers(int AView, int AControl, bool AAnnounced)
    {
        QJsonObject Reply;
        ASSERT_TRUE(B->Ask(QString("ra-answers %1 %2").arg(AView).arg(AControl), "raAnswers", Reply));
        EXPECT_EQ(Reply["announced"].toBool(), AAnnounced);
        const qint64 Until = TStationProcess::Now() + 15000;
        bool Seen = false;
        while (!Seen && TStationProcess::Now() < Until) {
            QJsonObject Peers;
            ASSERT_TRUE(A->Ask("peers", "peers", Peers));
            Seen = TStationProcess::FindPeer(Peers["peers"].toArray(), BravoGuid)["canQuarnOut"].toBool() == AAnnounced;
            if (!Seen)
                TStationProcess::Pump(300);
        }
        EXPECT_TRUE(Seen) << "A never saw B's rc=1 become " << AAnnounced;
    }

    // A stops viewing; B's session, started after event AFrom, has ended.
    void EndViewing(int AFrom)
    {
        QJsonObject Stopped;
        ASSERT_TRUE(A->Ask("ra-stop", "raStopped", Stopped));
        ASSERT_TRUE(B->WaitFor(
            [](const QJsonObject &E) { return IsEvent(E, "raSession") && !E["active"].toBool(); }, 10000, nullptr,
            AFrom));
    }

    // A's request; the statuses its viewer showed until the answer and whether it got the key.
    bool View(const QString &AArgs, QStringList &AStatuses, int ATimeoutMs = 20000)
    {
        const int From = A->EventCount();
        A->Send("ra-view " + BravoGuid + " " + AArgs);
        QJsonObject Viewing, End;
        EXPECT_TRUE(A->WaitFor(EventNamed("raViewing"), 5000, &Viewing, From)) << AArgs.toStdString();
        const auto Mine = [Id = Viewing["viewer"]](const QJsonObject &E, const char *AName) {
            return IsEvent(E, AName) && E["viewer"] == Id;
        };
        EXPECT_TRUE(A->WaitFor([&](const QJsonObject &E) { return Mine(E, "raAnswered"); }, ATimeoutMs, &End, From))
            << AArgs.toStdString();
        AStatuses.clear();
        for (int I = From; I < A->EventCount() && !Mine(A->Events()[I], "raAnswered"); ++I)
            if (Mine(A->Events()[I], "raStatus"))
                AStatuses << A->Events()[I]["text"].toString();
        return End["ok"].toBool();
    }
};

TEST_F(AssistStations, RequestConsentAndInvitation)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(Start());
    QStringList Statuses;

    // Allowed without asking: the key arrives in B's signed answer and opens at A.
    Answers(2, 2, true);
    const int AllowedFrom = B->EventCount();
    EXPECT_TRUE(View("view", Statuses)) << Statuses.join(" | ").toStdString();
    EXPECT_EQ(Statuses, QStringList{"Waiting for Bravo to allow it..."});
    EndViewing(AllowedFrom);

    // Asking: B's operator is asked and refuses.
    Answers(1, 1, true);
    const int AskFrom = B->EventCount(), ViewFrom = A->EventCount();
    A->Send("ra-view " + BravoGuid + " control");
    QJsonObject Asked;
    ASSERT_TRUE(B->WaitFor(EventNamed("raAsk"), 15000, &Asked, AskFrom));
    EXPECT_EQ(Asked["guid"].toString(), AlphaGuid);
    EXPECT_EQ(Asked["name"].toString(), "Alpha");
    EXPECT_TRUE(Asked["control"].toBool());
    QJsonObject Consent;
    ASSERT_TRUE(B->Ask("ra-consent deny", "raConsent", Consent));
    EXPECT_TRUE(Consent["answered"].toBool());
    QJsonObject End;
    ASSERT_TRUE(A->WaitFor(EventNamed("raAnswered"), 15000, &End, ViewFrom));
    EXPECT_FALSE(End["ok"].toBool());
    ASSERT_TRUE(A->WaitFor(
        [](const QJsonObject &E) {
            return IsEvent(E, "raStatus") && E["text"] == "Not possible: the person at that screen did not allow it.";
        },
        5000, nullptr, ViewFrom));
    EXPECT_TRUE(B->WaitFor(LogContains("Quarn-Out: Alpha asked to operate this screen - not allowed."), 5000));

    // Both answers refusing: B no longer announces rc=1 and still answers with a refusal.
    Answers(0, 0, false);
    EXPECT_FALSE(View("view", Statuses));
    EXPECT_EQ(Statuses.value(1), "Not possible: the person at that screen did not allow it.");

    // An invitation opens the door once, whatever the standing answers say.
    QJsonObject Sent;
    ASSERT_TRUE(B->Ask("ra-invite " + AlphaGuid + " control", "raInviteSent", Sent));
    const QString Token = Sent["token"].toString();
    ASSERT_FALSE(Token.isEmpty());
    QJsonObject Invited;
    ASSERT_TRUE(A->WaitFor(EventNamed("raInvited"), 15000, &Invited));
    EXPECT_EQ(Invited["guid"].toString(), BravoGuid);
    EXPECT_EQ(Invited["name"].toString(), "Bravo");
    EXPECT_EQ(Invited["token"].toString(), Token);
    EXPECT_TRUE(Invited["control"].toBool());
    const int InvitedFrom = B->EventCount();
    EXPECT_TRUE(View("view " + Token, Statuses)) << Statuses.join(" | ").toStdString();
    EXPECT_EQ(Statuses.value(0), "Connecting to Bravo...");
    EndViewing(InvitedFrom);  // the token is spent all the same
    EXPECT_FALSE(View("view " + Token, Statuses));
    EXPECT_EQ(Statuses.value(1), "Not possible: the person at that screen did not allow it.") << Statuses.join(" | ").toStdString();
}

// B's screen is locked: a request waits behind the lock. Neither B's standing "allow" nor its
// operator's question gives it a session while the lock holds; unlocked within the request's
// 30 s, the standing answer gives it, and the question comes up with what is left of them.
TEST_F(AssistStations, ARequestWaitsBehindTheLockScreenUntilItIsUnlocked)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(Start());
    const auto Lock = [this](bool AOn) {
        QJsonObject Reply;
        ASSERT_TRUE(B->Ask(AOn ? "screen-lock on" : "screen-lock off", "screenLock", Reply));
        ASSERT_EQ(Reply["locked"].toBool(), AOn);
    };
    // B has the request and holds it behind the lock (its own line says so); a second later it
    // still gave nothing: no session, no question, no answer at A.
    const auto HeldBehindTheLock = [this](int ABFrom, int AAFrom, const QString &AWaitLine) {
        ASSERT_TRUE(B->WaitFor(LogContains(AWaitLine), 15000, nullptr, ABFrom)) << AWaitLine.toStdString();
        TStationProcess::Pump(1000);
        for (int I = ABFrom; I < B->EventCount(); ++I) {
            const QJsonObject &E = B->Events()[I];
            EXPECT_FALSE(IsEvent(E, "raAsk")) << "a question came up over the lock screen";
            EXPECT_FALSE(IsEvent(E, "raSession") && E["active"].toBool()) << "a session was given while locked";
        }
        for (int I = AAFrom; I < A->EventCount(); ++I)
            EXPECT_FALSE(IsEvent(A->Events()[I], "raAnswered")) << "the viewer was answered while B was locked";
    };

    // Allowed without asking: not while locked; once unlocked, at once.
    Answers(2, 2, true);
    Lock(true);
    int BFrom = B->EventCount(), AFrom = A->EventCount();
    A->Send("ra-view " + BravoGuid + " view");
    HeldBehindTheLock(BFrom, AFrom, "Quarn-Out: Alpha asks to watch this screen - waiting until Kelvor is unlocked.");
    Lock(false);
    QJsonObject End;
    ASSERT_TRUE(A->WaitFor(EventNamed("raAnswered"), 15000, &End, AFrom));
    EXPECT_TRUE(End["ok"].toBool());
    ASSERT_TRUE(B->WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "raSession") && E["active"].toBool(); }, 15000, nullptr, BFrom));
    EndViewing(BFrom);

    // Asking: no question over the lock; after unlocking it comes up for the rest of the 30 s.
    Answers(1, 1, true);
    Lock(true);
    BFrom = B->EventCount();
    AFrom = A->EventCount();
    A->Send("ra-view " + BravoGuid + " control");
    HeldBehindTheLock(BFrom, AFrom, "Quarn-Out: Alpha asks to operate this screen - waiting until Kelvor is unlocked.");
    Lock(false);
    QJsonObject Asked;
    ASSERT_TRUE(B->WaitFor(EventNamed("raAsk"), 15000, &Asked, BFrom));
    EXPECT_EQ(Asked["name"].toString(), "Alpha");
    EXPECT_TRUE(Asked["control"].toBool());
    EXPECT_GE(Asked["seconds"].toInt(), 1);
    EXPECT_LE(Asked["seconds"].toInt(), 29) << "the question's countdown counts the time behind the lock";
    QJsonObject Consent;
    ASSERT_TRUE(B->Ask("ra-consent control", "raConsent", Consent));
    EXPECT_TRUE(Consent["answered"].toBool());
    ASSERT_TRUE(A->WaitFor(EventNamed("raAnswered"), 15000, &End, AFrom));
    EXPECT_TRUE(End["ok"].toBool());
    ASSERT_TRUE(B->WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "raSession") && E["active"].toBool() && E["control"].toBool(); },
        15000, nullptr, BFrom));
    EndViewing(BFrom);
}

// A request that is still behind B's lock when its 30 s run out is refused, without a question
// ever coming up, and A's viewer says why: the station there is locked.
TEST_F(AssistStations, ARequestWhoseTimeRunsOutBehindTheLockIsRefusedAsLocked)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(Start());
    Answers(1, 2, true);
    QJsonObject Reply;
    ASSERT_TRUE(B->Ask("screen-lock on", "screenLock", Reply));
    for (const char *Kind : {"view", "control"}) {  // B asks about watching, allows control without asking
        const int BFrom = B->EventCount();
        QStringList Statuses;
        EXPECT_FALSE(View(QString(Kind), Statuses, 60000)) << Kind;  // the viewer itself waits 45 s
        EXPECT_EQ(Statuses.value(1), "Not possible: " + QuarnWhyLocked + ".") << Statuses.join(" | ").toStdString();
        EXPECT_EQ(Statuses.value(1), "Not possible: the station there is locked.");
        const QString Verb = QString(Kind) == "view" ? "watch" : "operate";
        EXPECT_TRUE(B->WaitFor(
            LogContains("Quarn-Out: Alpha asked to " + Verb + " this screen while Kelvor was locked - not allowed."),
            5000, nullptr, BFrom));
        for (int I = BFrom; I < B->EventCount(); ++I) {
            EXPECT_FALSE(IsEvent(B->Events()[I], "raAsk")) << "a question came up over the lock screen";
            EXPECT_FALSE(IsEvent(B->Events()[I], "raSession")) << "a session was given while locked";
        }
    }
}

// B allows viewing without asking; A asks, and while that session is served asks again: with a
// second viewer beside the first, or (every other round) with one that is to replace it. The
// second is always turned away as busy, 50 times in a row
// (KELVOR_ASSIST_ROUNDS rounds when set) with every core of the machine kept busy meanwhile, and
// B never serves two sessions at once. B's decision line for each request says what it saw, so
// a round that goes wrong says why.
TEST_F(AssistStations, ASecondRequestWhileASessionIsServedIsAlwaysTurnedAway)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(Start());
    Answers(2, 2, true);
    std::atomic<bool> Busy{true};
    std::vector<std::thread> Load;
    for (unsigned I = 0; I < std::max(2u, std::thread::hardware_concurrency()); ++I)
        Load.emplace_back([&Busy] {
            volatile quint64 X = 0;
            while (Busy.load(std::memory_order_relaxed))
                X = X + 1;
        });
    struct TStopLoad
    {
        std::atomic<bool> &Busy;
        std::vector<std::thread> &Load;
        ~TStopLoad()
        {
            Busy = false;
            for (std::thread &T : Load)
                T.join();
        }
    } StopLoad{Busy, Load};

    const QString Refused = "Not possible: " + QuarnWhyBusy + ".";
    const int Rounds = qEnvironmentVariableIsSet("KELVOR_ASSIST_ROUNDS") ? qEnvironmentVariableIntValue("KELVOR_ASSIST_ROUNDS") : 50;
    // B's decision lines since AFrom.
    const auto Decisions = [this](int AFrom) {
        QStringList Lines;
        for (int I = AFrom; I < B->EventCount(); ++I)
            if (IsEvent(B->Events()[I], "log") && B->Events()[I]["text"].toString().contains(" saw "))
                Lines << B->Events()[I]["text"].toString();
        return Lines;
    };
    int Accepted = 0;
    for (int Round = 0; Round < Rounds && !HasFatalFailure(); ++Round) {
        const int BFrom = B->EventCount();
        QStringList Statuses;
        ASSERT_TRUE(View("view - beside", Statuses)) << Round << ": " << Statuses.join(" | ").toStdString() << "\n"
                                                     << Decisions(BFrom).join("\n").toStdString();
        ASSERT_TRUE(B->WaitFor(
            [](const QJsonObject &E) { return IsEvent(E, "raSession") && E["active"].toBool(); }, 15000, nullptr,
            BFrom))
            << Round;
        const int SecondFrom = B->EventCount();
        const bool Second = View(Round % 2 == 0 ? "view - beside" : "view", Statuses);
        if (Second)
            ++Accepted;
        EXPECT_FALSE(Second) << "round " << Round << ": " << Statuses.join(" | ").toStdString();
        EXPECT_TRUE(Statuses.contains(Refused)) << "round " << Round << ": " << Statuses.join(" | ").toStdString();
        // B's line for the second request: it saw the first one served, and refused.
        ASSERT_TRUE(B->WaitFor(LogContains(" - refused: " + QuarnWhyBusy + "."), 5000, nullptr, SecondFrom))
            << "round " << Round << ":\n" << Decisions(BFrom).join("\n").toStdString();
        // ... held by the first one's own session.
        const QStringList First = Decisions(BFrom), Seen = Decisions(SecondFrom);
        const QRegularExpressionMatch Served = QRegularExpression(" - served as session (#\\d+) ").match(First.value(0));
        EXPECT_TRUE(Served.hasMatch() && Seen.size() == 1
                    && Seen[0].contains(" saw serving 1, session slot held by request " + Served.captured(1) + " from Alpha "))
            << "round " << Round << ":\n" << First.join("\n").toStdString();
        if (qEnvironmentVariableIsSet("KELVOR_ASSIST_ROUNDS"))  // a run by hand shows every decision
            for (const QString &Line : First)
                std::cout << "round " << Round << (Round % 2 == 0 ? " (beside): " : " (replacing): ")
                          << Line.toStdString() << std::endl;
        EndViewing(BFrom);
        // B's sessions one after another: never a second start before the end.
        int Open = 0, Most = 0;
        for (int I = BFrom; I < B->EventCount(); ++I)
            if (IsEvent(B->Events()[I], "raSession") && !B->Events()[I].contains("viewer")) {
                const bool Active = B->Events()[I]["active"].toBool(), Control = B->Events()[I]["control"].toBool();
                if (Active && !Control)
                    Most = std::max(Most, ++Open);
                else if (!Active)
                    --Open;
            }
        EXPECT_EQ(Most, 1) << "round " << Round;
    }
    EXPECT_EQ(Accepted, 0);
}

// A's session with B ends from B's side: A learns why, first when B's operator presses END (the
// stop bar's call), then when B's Kelvor closes.
TEST_F(AssistStations, TheViewerLearnsWhyTheWatchedStationEndedTheSession)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(Start());
    Answers(2, 2, true);
    const auto EndedWith = [this](int AFrom, TQuarnEndReason AReason) {
        QJsonObject Ended;
        EXPECT_TRUE(A->WaitFor(
            [](const QJsonObject &E) { return IsEvent(E, "raSession") && E.contains("viewer") && !E["active"].toBool(); },
            60000, &Ended, AFrom));  // the viewer first works through the pictures already on their way (slow in the sanitizer tree)
        EXPECT_EQ(Ended["reason"].toInt(), int(AReason));
    };
    // B's own side of a session: it starts after A has its answer, and B's operator can end it
    // (the stop bar) only once it has; B turns the next viewer away while it still winds down.
    const auto BSession = [this](int AFrom, bool AActive) {
        return B->WaitFor(
            [AActive](const QJsonObject &E) {
                return IsEvent(E, "raSession") && !E.contains("viewer") && E["active"].toBool() == AActive;
            },
            60000, nullptr, AFrom);
    };
    QStringList Statuses;
    int From = A->EventCount();
    int BFrom = B->EventCount();
    ASSERT_TRUE(View("view", Statuses)) << Statuses.join(" | ").toStdString();
    ASSERT_TRUE(BSession(BFrom, true));
    QJsonObject Stopped;
    ASSERT_TRUE(B->Ask("ra-stop", "raStopped", Stopped));
    EndedWith(From, qrEndPressed);
    ASSERT_TRUE(BSession(BFrom, false));

    From = A->EventCount();
    BFrom = B->EventCount();
    ASSERT_TRUE(View("view", Statuses)) << Statuses.join(" | ").toStdString();
    ASSERT_TRUE(BSession(BFrom, true));
    int Code = -1;
    EXPECT_TRUE(B->Terminate(15000, &Code));
    EndedWith(From, qrTheyEnded);
}

// The watched station closes while its operator is being asked: it ends by itself and the
// viewer is refused, not left waiting.
TEST_F(AssistStations, ClosingWhileTheQuestionIsOpenRefusesTheRequest)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(Start());
    Answers(1, 1, true);
    const int AskFrom = B->EventCount(), ViewFrom = A->EventCount();
    A->Send("ra-view " + BravoGuid + " view");
    ASSERT_TRUE(B->WaitFor(EventNamed("raAsk"), 15000, nullptr, AskFrom));
    int Code = -1;
    EXPECT_TRUE(B->Terminate(15000, &Code));
    EXPECT_EQ(Code, 0);
    QJsonObject End;
    ASSERT_TRUE(A->WaitFor(EventNamed("raAnswered"), 15000, &End, ViewFrom));
    EXPECT_FALSE(End["ok"].toBool());
    QStringList Statuses;
    for (int I = ViewFrom; I < A->EventCount(); ++I)
        if (IsEvent(A->Events()[I], "raStatus"))
            Statuses << A->Events()[I]["text"].toString();
    EXPECT_EQ(Statuses.value(1), "Not possible: the person at that screen did not allow it.")
        << Statuses.join(" | ").toStdString();
}

// The viewer's check of the answer with the real engines: B signs "RCOK" TAB key for A (make-auth);
// A takes it once, refuses it replayed, with the key field altered, signed for another header or
// unsigned. The key field is no wrapped key, so a line that passes the signature ends at the key.
TEST_F(AssistStations, TheAnswerIsTakenOnlyWhenSignedByTheStationForThisViewer)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(Start());
    const QString Key = QString::fromLatin1(QByteArray(40, 'w').toBase64());
    const auto Signed = [this](const QString &AHeader) {
        QJsonObject Made;
        EXPECT_TRUE(B->Ask("make-auth " + AlphaGuid + " " + TStationProcess::Arg(AHeader), "made", Made));
        const QStringList Auth = Made["auth"].toString().split('\t');
        EXPECT_EQ(Auth.size(), 3);
        return AHeader + '\t' + Auth.value(1) + '\t' + Auth.value(2);
    };
    const auto Check = [this](const QString &ALine) {
        QJsonObject R;
        EXPECT_TRUE(A->Ask("ra-check-answer " + BravoGuid + " " + TStationProcess::Arg(ALine), "raAnswerCheck", R));
        EXPECT_FALSE(R["ok"].toBool());
        return R["status"].toString();
    };
    const QString Unverified = "The answer of Bravo could not be verified - the session was not started.";
    const QString Good = Signed("RCOK\t" + Key);
    EXPECT_EQ(Check(Good), "The session key could not be opened.");
    EXPECT_EQ(Check(Good), Unverified) << "a replayed answer was taken";
    QString Altered = Signed("RCOK\t" + Key);
    Altered.replace(5, 1, Altered.at(5) == 'd' ? "e" : "d");
    EXPECT_EQ(Check(Altered), Unverified) << "an altered key field was taken";
    const QStringList Other = Signed("RCNO\t" + Key).split('\t');
    EXPECT_EQ(Check("RCOK\t" + Key + '\t' + Other.value(2) + '\t' + Other.value(3)), Unverified);
    EXPECT_EQ(Check("RCOK\t" + Key), Unverified) << "an unsigned answer was taken";
}

#ifdef KELVOR_ASSIST_X11
// A views B's own Xvfb with a known picture: H.264 close to the screen, tiles exact away from the
// pointer; B's ra-stop ends the session on both sides.
TEST_F(AssistStations, AViewerSeesTheWatchedScreen)
{
    if (!TXvfbServer::Installed())
        GTEST_SKIP() << "Xvfb is not installed";
    NEW_LAB_OR_SKIP(2);
    TXvfbServer Xvfb;
    QString Why;
    ASSERT_TRUE(Xvfb.Start("320x240x24", Why)) << Why.toStdString();
    Display *X = XOpenDisplay(Xvfb.Display().toLocal8Bit().constData());
    ASSERT_TRUE(X);
    // Gradients with a few hard edges: a picture H.264 keeps well at the floor bit rate.
    {
        char *Data = static_cast<char *>(std::malloc(320 * 240 * 4));
        XImage *Image = XCreateImage(X, DefaultVisual(X, 0), 24, ZPixmap, 0, Data, 320, 240, 32, 0);
        for (int Y = 0; Y < 240; ++Y)
            for (int Xp = 0; Xp < 320; ++Xp) {
                const bool Box = Xp >= 40 && Xp < 120 && Y >= 60 && Y < 140;
                const unsigned long R = Box ? 240 : Xp * 255 / 319, G = Box ? 30 : Y * 255 / 239, B = Box ? 60 : 128;
                XPutPixel(Image, Xp, Y, (R << 16) | (G << 8) | B);
            }
        XPutImage(X, DefaultRootWindow(X), DefaultGC(X, 0), Image, 0, 0, 0, 0, 320, 240);
        XDestroyImage(Image);
    }
    XWarpPointer(X, None, DefaultRootWindow(X), 0, 0, 0, 0, 315, 235);  // out of the way
    XSync(X, False);
    QTemporaryDir Dir;
    const QString Truth = Dir.filePath("truth.png");
    QProcess Import;
    Import.start("import", {"-display", Xvfb.Display(), "-window", "root", Truth});
    ASSERT_TRUE(Import.waitForFinished(30000) && Import.exitCode() == 0) << "import (imagemagick)";
    const QImage Want = QImage(Truth).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(Want.size(), QSize(320, 240));

    ASSERT_TRUE(Start(Xvfb.Display()));
    Answers(2, 2, true);
    for (const QString Mode : {"view", "view - tiles"}) {
        const int From = B->EventCount();
        QStringList Statuses;
        ASSERT_TRUE(View(Mode, Statuses)) << Statuses.join(" | ").toStdString();
        QJsonObject Began;
        ASSERT_TRUE(B->WaitFor(
            [](const QJsonObject &E) { return IsEvent(E, "raSession") && E["active"].toBool(); }, 15000, &Began, From));
        EXPECT_EQ(Began["guid"].toString(), AlphaGuid);
        // Frames arrive: snapshots until one has the picture's size and a few frames behind it.
        const QString Shot = Dir.filePath("shot.png");
        QJsonObject Snap;
        const qint64 Until = TStationProcess::Now() + 15000;
        while (TStationProcess::Now() < Until) {
            A->Send("ra-snapshot " + Shot);
            QJsonObject R;
            if (A->WaitFor([](const QJsonObject &E) { return IsEvent(E, "raSnapshot") || IsEvent(E, "error"); }, 5000,
                           &R, A->EventCount()) &&
                IsEvent(R, "raSnapshot") && R["w"].toInt() == 320 && R["frames"].toInt() >= 1) {
                Snap = R;
                break;
            }
            TStationProcess::Pump(300);
        }
        ASSERT_FALSE(Snap.isEmpty()) << Mode.toStdString() << ": no picture";
        EXPECT_EQ(Snap["video"].toBool(), Mode == "view");
        const QImage Got = QImage(Shot).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(Got.size(), Want.size());
        double Sq = 0;
        int Differ = 0;
        for (int Y = 0; Y < 240; ++Y)
            for (int Xp = 0; Xp < 320; ++Xp) {
                const QRgb G = Got.pixel(Xp, Y), W = Want.pixel(Xp, Y);
                for (int Shift : {0, 8, 16}) {
                    const int D = int((G >> Shift) & 0xFF) - int((W >> Shift) & 0xFF);
                    Sq += D * D;
                }
                if (!(Xp >= 290 && Y >= 210) && (G & 0xFFFFFF) != (W & 0xFFFFFF))
                    ++Differ;
            }
        const double Psnr = 10 * std::log10(255.0 * 255.0 / std::max(Sq / (320 * 240 * 3), 1e-9));
        if (Mode == "view")
            EXPECT_GE(Psnr, 30.0);
        else
            EXPECT_EQ(Differ, 0) << "tiles differ away from the pointer";

        // B stops: both sides end.
        QJsonObject Reply;
        ASSERT_TRUE(B->Ask("ra-stop", "raStopped", Reply));
        EXPECT_TRUE(B->WaitFor(
            [](const QJsonObject &E) { return IsEvent(E, "raSession") && !E["active"].toBool() && !E.contains("viewer"); },
            10000, nullptr, From));
        EXPECT_TRUE(A->WaitFor(
            [](const QJsonObject &E) { return IsEvent(E, "raSession") && !E["active"].toBool(); }, 15000, nullptr,
            From));
        EXPECT_TRUE(B->WaitFor(LogContains("Quarn-Out: Alpha stopped watching this screen"), 5000, nullptr, From));
    }
    XCloseDisplay(X);
}
#endif

}  // namespace
