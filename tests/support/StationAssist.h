#pragma once
// The remote-assistance commands and events of the test station (kelvor-station):
//   ra-answers VIEW CONTROL       the standing answers (TQuarnAnswer ordinals, limited to 0..2),
//                                 then the ";rc=1" gating; an "raAnswers" event (view, control,
//                                 accepts, announced: the engine announces ";rc=1")
//   ra-invite GUID view|control   invites that station; an "raInviteSent" event (guid, token:
//                                 empty when nothing was sent, control)
//   ra-consent view|control|deny  the operator's answer to the open consent question (kept for
//                                 the next question when none is open); an "raConsent" event
//                                 (answered: a question was open)
//   ra-view GUID view|control [TOKEN|-] [tiles] [beside]
//                                 a viewer of that station (replacing those that run once its
//                                 session is ready: they run on while it is asked for, and a
//                                 refused one leaves them; beside: it comes in addition): at once
//                                 "raViewing" (guid, viewer: its number, in each of its events);
//                                 "raStatus" (text); "raAnswered" (ok) once the session is ready
//                                 or refused; "raSession" (active, control, reason: why it
//                                 ended, a TQuarnEndReason) when the session starts, gains or
//                                 loses control and ends. tiles: the viewer
//                                 says it cannot decode H.264
//   ra-snapshot PATH              the last started viewer's picture as PNG; "raSnapshot" (path,
//                                 w, h, frames shown so far, video: the last came as H.264)
//   ra-check-answer GUID LINE     the viewer's check of an answer line (escaped as a station
//                                 argument) said to come from that station, with the engine's
//                                 signature check and temporary keys; an "raAnswerCheck" event
//                                 (ok, status)
//   ra-stop                       ends every session of this station; an "raStopped" event
//   ra-view-only                  takes control away from the served sessions; "raViewOnly"
// Events: "raSession" (guid, active, control) when a served session starts, loses control or
// ends; "raAsk" (guid, name, control, seconds: its countdown) when the consent question is
// open (it is answered rcDeny when the countdown ends: 30 s, less what the request waited behind
// the lock screen), "raInvited" (guid, name, token, control) for an arriving invitation. The
// lock screen is kelvor-station's screen-lock.

#include <QJsonObject>
#include <QString>

#include <functional>

class StationCore;

using TEmitAssistEvent = std::function<void(QJsonObject)>;
// Runs the function on a worker thread that the station joins before it shuts down.
using TStartAssistWorker = std::function<void(std::function<void()>)>;

void WireAssistEvents(StationCore &ACore, const TEmitAssistEvent &AEmit);
// Ends and frees the viewers; before the engine shuts down.
void StopAssistViewers();
// True when AWord is a remote-assistance command. AEmitQueued emits from worker threads.
bool HandleAssistCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitAssistEvent &AEmit,
                         const TEmitAssistEvent &AEmitQueued, const TStartAssistWorker &AStartWorker);
