#include "tests/support/StationAssist.h"

#include "app/StationCore.h"
#include "assist/UQuarnOut.h"
#include "assist/UQuarnStream.h"
#include "assist/UQuarnWatch.h"
#include "net/UChatCore.h"
#include "net/UForwardSecrecy.h"
#include "tests/support/StationArgs.h"

#include <QEventLoop>
#include <QImage>
#include <QTimer>

#ifdef KELVOR_STATION_X11
#include "platform/x11desk.h"
#endif
#include <atomic>
#include <map>
#include <memory>
#include <utility>

namespace {

// The consent question of the station's operator: one at a time (the session slot allows no
// second one), answered by ra-consent.
struct TConsent
{
    QEventLoop *Open = nullptr;
    int Answer = -1;  // a TQuarnConsent, -1: none given yet
};
TConsent GConsent;

int ConsentOf(const QString &AWord)
{
    if (AWord == QLatin1String("view"))
        return rcView;
    if (AWord == QLatin1String("control"))
        return rcControl;
    if (AWord == QLatin1String("deny"))
        return rcDeny;
    return -1;
}

// The viewers of this station, by their number, on the main thread.
struct TViewer
{
    std::atomic<bool> Answered{false};  // raAnswered went out
    bool Active = false, Control = false;
    qint64 Frames = 0;
    QList<int> Replaces;  // the viewers this one takes the place of once its session is ready
    std::unique_ptr<TQuarnWatchThread> Thread;  // last: its thread uses the fields above
};
std::map<int, std::unique_ptr<TViewer>> GViewers;
int GLastViewed = 0;

void StartViewer(TChatEngine &AEngine, const TPeerInfo &APeer, const QString &AToken, bool AControl, bool ATilesOnly,
                 bool ABeside, const TEmitAssistEvent &AEmit, const TEmitAssistEvent &AEmitQueued)
{
    static int Serial = 0;
    const int Id = ++Serial;  // in every event of this viewer, as events of an old one may still come
    AEmit({{"event", "raViewing"}, {"guid", APeer.Guid}, {"viewer", Id}});
    auto V = std::make_unique<TViewer>();
    TViewer *Raw = V.get();
    // A new request replaces the viewers of that station once its own session is ready; they run
    // on while it is asked for (as the window keeps a running session), so it asks while theirs
    // is served, and a refused one leaves them as they were.
    if (!ABeside)
        for (const auto &[OldId, Old] : GViewers)
            if (Old->Thread->Peer().Guid == APeer.Guid)
                V->Replaces << OldId;
    const QString Guid = APeer.Guid;
    // On the viewer's thread: the answer as soon as the session is ready, then each status.
    V->Thread = std::make_unique<TQuarnWatchThread>(
        &AEngine, APeer, AToken, AControl, TQuarnWatchTimings{}, !ATilesOnly,
        [Raw, Guid, Id, AEmitQueued](const QString &AText, bool AReady) {
            if (AReady && !Raw->Answered.exchange(true))
                AEmitQueued({{"event", "raAnswered"}, {"guid", Guid}, {"viewer", Id}, {"ok", true}});
            AEmitQueued({{"event", "raStatus"}, {"guid", Guid}, {"viewer", Id}, {"text", AText}});
        });
    // Queued like the status lines, so each event comes after the texts set before it.
    V->Thread->OnChange = [Raw, Guid, Id, AEmitQueued] {
        const bool Active = Raw->Thread->Ready(), Control = Raw->Thread->Control();
        if (Active && !Raw->Replaces.isEmpty()) {
            const QList<int> Old = std::exchange(Raw->Replaces, {});
            for (int OldId : Old)
                GViewers.erase(OldId);
        }
        if (Active != Raw->Active || Control != Raw->Control) {
            Raw->Active = Active;
            Raw->Control = Control;
            AEmitQueued({{"event", "raSession"}, {"guid", Guid}, {"viewer", Id}, {"active", Active}, {"control", Control},
                         {"reason", int(Raw->Thread->EndReason())}});
        }
        if (Raw->Thread->Finished() && !Raw->Answered.exchange(true))
            AEmitQueued({{"event", "raAnswered"}, {"guid", Guid}, {"viewer", Id}, {"ok", false}});
    };
    GViewers[Id] = std::move(V);
    GLastViewed = Id;
}

}  // namespace

void StopAssistViewers()
{
    GViewers.clear();
}

void WireAssistEvents(StationCore &ACore, const TEmitAssistEvent &AEmit)
{
    const std::shared_ptr<TQuarnOut> Quarn = ACore.QuarnOut();
    if (!Quarn)
        return;
    std::weak_ptr<TQuarnOut> Weak = Quarn;
    Quarn->OnAsk = [AEmit, Weak](const QString &AGuid, const QString &AName, bool AControl) {
        const std::shared_ptr<TQuarnOut> Self = Weak.lock();
        const int Seconds = Self ? Self->AskSecondsLeft() : 30;
        AEmit({{"event", "raAsk"}, {"guid", AGuid}, {"name", AName}, {"control", AControl}, {"seconds", Seconds}});
        if (GConsent.Answer < 0) {
            // As the consent dialog: the operator's answer, or rcDeny when the request's time
            // (30 s, less what it waited behind the lock) is over.
            QEventLoop Loop;
            QTimer::singleShot(Seconds * 1000, &Loop, &QEventLoop::quit);
            GConsent.Open = &Loop;
            Loop.exec();
            GConsent.Open = nullptr;
        }
        const int Answer = GConsent.Answer;
        GConsent.Answer = -1;
        return Answer < 0 ? rcDeny : TQuarnConsent(Answer);
    };
    Quarn->OnInvited = [AEmit](const QString &AGuid, const QString &AName, const QString &AToken, bool AControl) {
        AEmit({{"event", "raInvited"}, {"guid", AGuid}, {"name", AName}, {"token", AToken}, {"control", AControl}});
    };
    // ---- served sessions (watched side) ----
#ifdef KELVOR_STATION_X11
    // A watched station shows the X display of its DISPLAY.
    InstallX11Desk();
#endif
    Quarn->OnSession = [AEmit](const QString &AGuid, const QString &, bool AActive, bool AControl) {
        AEmit({{"event", "raSession"}, {"guid", AGuid}, {"active", AActive}, {"control", AControl}});
    };
    // ---- end of served sessions ----
}

bool HandleAssistCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitAssistEvent &AEmit,
                         const TEmitAssistEvent &AEmitQueued, const TStartAssistWorker &AStartWorker)
{
    if (!AWord.startsWith(QLatin1String("ra-")))
        return false;
    const QStringList Args = ARest.split(' ', Qt::SkipEmptyParts);
    const std::shared_ptr<TQuarnOut> Quarn = ACore.QuarnOut();
    TChatEngine *Engine = ACore.Engine();
    if (!Quarn || !Engine) {
        AEmit({{"event", "error"}, {"text", "remote assistance is not running"}});
        return true;
    }
    const auto Usage = [&AEmit, &AWord](const char *AArgs) {
        AEmit({{"event", "error"}, {"text", AWord + " takes " + AArgs}});
    };
    if (AWord == QLatin1String("ra-answers")) {
        bool OkView = false, OkControl = false;
        const int View = Args.value(0).toInt(&OkView), Control = Args.value(1).toInt(&OkControl);
        if (Args.size() != 2 || !OkView || !OkControl) {
            Usage("VIEW CONTROL");
            return true;
        }
        ACore.SetQuarnAnswers(View, Control);
        ACore.ApplyQuarnGating();
        AEmit({{"event", "raAnswers"}, {"view", qBound(0, View, 2)}, {"control", qBound(0, Control, 2)},
               {"accepts", Quarn->AcceptsIncoming()}, {"announced", Engine->QuarnOutOn()}});
    } else if (AWord == QLatin1String("ra-invite")) {
        if (Args.size() != 2 || (Args[1] != "view" && Args[1] != "control")) {
            Usage("GUID view|control");
            return true;
        }
        const bool Control = Args[1] == "control";
        AEmit({{"event", "raInviteSent"}, {"guid", Args[0]}, {"token", Quarn->Invite(Args[0], Control)},
               {"control", Control}});
    } else if (AWord == QLatin1String("ra-consent")) {
        const int Answer = ConsentOf(Args.value(0));
        if (Args.size() != 1 || Answer < 0) {
            Usage("view|control|deny");
            return true;
        }
        const bool Open = GConsent.Open != nullptr;
        GConsent.Answer = Answer;
        if (Open)
            GConsent.Open->quit();
        AEmit({{"event", "raConsent"}, {"answered", Open}});
    } else if (AWord == QLatin1String("ra-view")) {
        QStringList A = Args;
        const auto Option = [&A](const char *AWord) {
            const bool Given = A.size() >= 3 && A.last() == QLatin1String(AWord);
            if (Given)
                A.removeLast();
            return Given;
        };
        const bool Beside = Option("beside");
        const bool TilesOnly = Option("tiles");
        if (A.size() < 2 || A.size() > 3 || (A[1] != "view" && A[1] != "control")) {
            Usage("GUID view|control [TOKEN|-] [tiles] [beside]");
            return true;
        }
        TPeerInfo Peer;
        if (!Engine->TryGetPeer(A[0], Peer)) {
            AEmit({{"event", "raAnswered"}, {"guid", A[0]}, {"ok", false}});
            return true;
        }
        StartViewer(*Engine, Peer, A.value(2) == "-" ? QString() : A.value(2), A[1] == "control", TilesOnly, Beside,
                    AEmit, AEmitQueued);
    } else if (AWord == QLatin1String("ra-snapshot")) {
        if (Args.size() != 1) {
            Usage("PATH");
            return true;
        }
        const auto Last = GViewers.find(GLastViewed);
        TViewer *V = Last == GViewers.end() ? nullptr : Last->second.get();
        const QImage Picture = V ? V->Thread->Picture() : QImage();
        if (Picture.isNull() || !Picture.save(Args[0], "PNG")) {
            AEmit({{"event", "error"}, {"text", "ra-snapshot: no picture to save"}});
            return true;
        }
        V->Frames += V->Thread->TakeFrames();
        AEmit({{"event", "raSnapshot"}, {"path", Args[0]}, {"w", Picture.width()}, {"h", Picture.height()},
               {"frames", V->Frames}, {"video", V->Thread->LastWasVideo()}});
    // ---- served sessions (watched side) ----
    } else if (AWord == QLatin1String("ra-stop")) {
        Quarn->StopAll();    // the served ones
        StopAssistViewers();  // and the viewed ones
        AEmit({{"event", "raStopped"}, {"served", Quarn->Serving()}});
    } else if (AWord == QLatin1String("ra-view-only")) {
        Quarn->ViewOnlyAll();
        AEmit({{"event", "raViewOnly"}});
    // ---- end of served sessions ----
    } else if (AWord == QLatin1String("ra-check-answer")) {
        TPeerInfo Peer;
        if (Args.size() != 2 || !Engine->TryGetPeer(Args[0], Peer)) {
            Usage("GUID LINE (a known station, the line escaped)");
            return true;
        }
        const QString Line = UnescapeStationArg(Args[1]);
        // On a worker: the signature check may wait for the sender's key.
        AStartWorker([Engine, Peer, Line, AEmitQueued] {
            const TQuarnAnswerResult R = CheckQuarnAnswer(
                Line, Peer.Guid, Peer.Name,
                [Engine](const QString &AAuth, const QString &AHeader, const QString &AFrom, QString &AWhy) {
                    return Engine->CheckAuth(AAuth, AHeader, AFrom, AWhy);
                },
                [](const QByteArray &AWrapped) { return OpenFromTempKey(AWrapped); });
            AEmitQueued({{"event", "raAnswerCheck"}, {"ok", R.Ok}, {"status", R.Status}});
        });
    } else {
        return false;
    }
    return true;
}
