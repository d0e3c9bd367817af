#include "tests/support/StationAssist.h"

#include "app/StationCore.h"
#include "assist/UQuarnOut.h"
#include "assist/UQuarnStream.h"
#include "net/UChatCore.h"
#include "net/UForwardSecrecy.h"
#include "tests/support/StationArgs.h"

#include <QEventLoop>
#include <QTimer>

#ifdef KELVOR_STATION_X11
#include "platform/x11desk.h"
#endif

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

}  // namespace

void WireAssistEvents(StationCore &ACore, const TEmitAssistEvent &AEmit)
{
    const std::shared_ptr<TQuarnOut> Quarn = ACore.QuarnOut();
    if (!Quarn)
        return;
    Quarn->OnAsk = [AEmit](const QString &AGuid, const QString &AName, bool AControl) {
        AEmit({{"event", "raAsk"}, {"guid", AGuid}, {"name", AName}, {"control", AControl}});
        if (GConsent.Answer < 0) {
            // As the consent dialog: the operator's answer, or rcDeny after 30 s.
            QEventLoop Loop;
            QTimer::singleShot(30000, &Loop, &QEventLoop::quit);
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
        if (Args.size() < 2 || Args.size() > 3 || (Args[1] != "view" && Args[1] != "control")) {
            Usage("GUID view|control [TOKEN|-]");
            return true;
        }
        TPeerInfo Peer;
        if (!Engine->TryGetPeer(Args[0], Peer)) {
            AEmit({{"event", "raAnswered"}, {"guid", Args[0]}, {"ok", false}});
            return true;
        }
        const QString Token = Args.value(2) == "-" ? QString() : Args.value(2);
        const bool Control = Args[1] == "control";
        AStartWorker([Engine, Peer, Token, Control, AEmitQueued] {
            QByteArray Key;
            const auto Status = [&Peer, &AEmitQueued](const QString &AText) {
                AEmitQueued({{"event", "raStatus"}, {"guid", Peer.Guid}, {"text", AText}});
            };
            const bool Ok = RequestQuarnSession(*Engine, Peer, Token, Control, Status, Key) != nullptr;
            AEmitQueued({{"event", "raAnswered"}, {"guid", Peer.Guid}, {"ok", Ok}});
        });
    // ---- served sessions (watched side) ----
    } else if (AWord == QLatin1String("ra-stop")) {
        Quarn->StopAll();  // the served ones; a viewed session is stopped beside it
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
