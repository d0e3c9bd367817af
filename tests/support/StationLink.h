#pragma once
// The companion-link commands and events of the test station (kelvor-station):
//   link-answer yes|no     the operator's answer to the open question ("linkState" follows)
//   link-on | link-off     SetEnabled                                  ("linkState")
//   link-forget            ForgetApprovals                             ("linkState")
//   link-rules JSON...     SetRules with the rules that JSON gives, taken as it stands
//                          ("linkState")
//   link-df-answer yes|no  the operator's answer to the DF question ("linkState" follows)
//   link-state             "linkState": running (a link exists), path, state (the state line),
//                          enabled, connected, approved (the stored token hashes), asking,
//                          rulesOn, room, rules (their stored JSON), contacts (key, lat, lon of
//                          each contact of the process-wide table), dfAsking, dfPending (the DF
//                          question is open, a suggestion waits for it)
// Link events: "linkAsk" (caption, pid) when the operator is asked; "linkAskGone" when the
// program asked about disconnected and the question closed unanswered; "linkPost" (kind, text,
// freq, ms, and for positions id, ck, name, lat, lon, sim) for each accepted text post, after
// the conversations stored it in the Speech to text chat ("history local:speech-to-text") and
// forwarded it by the rules; "linkDfAsk" (band, question) when the DF question is asked.
// The link runs only on discovery port 51500; without one every command answers "linkState"
// with running false.

#include <QJsonObject>
#include <QString>

#include <functional>

class StationCore;

using TEmitLinkEvent = std::function<void(QJsonObject)>;

void WireLinkEvents(StationCore &ACore, const TEmitLinkEvent &AEmit);
// True when AWord is a link command (answered through AEmit).
bool HandleLinkCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitLinkEvent &AEmit);
