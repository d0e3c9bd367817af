#pragma once
// The task commands and events of the test station (kelvor-station):
//   task-create TARGETS JSON...          a task from a task JSON (read as received: "title",
//                                        "desc", "prio", "deadline", "to", "fields", "cat") to
//                                        the comma-separated GUIDs and audience words
//                                        (tests/support/StationAudience.h); a "taskCreated"
//                                        event (id, empty when refused)
//   task-answer ID STATUS NOTE...        a "taskAnswered" event (id, ok)
//   task-withdraw ID                     a "taskWithdrawn" event (id)
//   tasks                                a "tasks" event: incoming and outgoing tasks, each with
//                                        its recipients and history, the outbox rows, the drafts,
//                                        openCount and taskCount
//   task-export PATH PASSPHRASE IDS      IDS comma-separated; a "taskExport" event (ok, count, reason)
//   task-import PATH PASSPHRASE          a "taskImport" event (ok, count, reason)
//   task-hold WORD[:GUID] COUNT          the next COUNT lines of that word (to that station) this
//                                        station sends are lost on the way; a "taskHold" event
//   task-line GUID WORD NAME JSON...     the JSON sealed for GUID and sent as a WORD line with
//                                        NAME (base64; "-": empty) in the name field; "sent"
// (arguments escaped as kelvor-station's, but the JSON is taken as it stands). Centre events:
// taskReceived (id), taskChanged (id), taskAnswer (id, title, peerGuid, peerName, status,
// note, outgoing); an answer also leaves its line in the chat with that station, as the main
// window writes it.

#include <QJsonObject>
#include <QString>

#include <functional>

class StationCore;

using TEmitEvent = std::function<void(QJsonObject)>;

void WireTaskEvents(StationCore &ACore, const TEmitEvent &AEmit);
// True when AWord is a task command (answered through AEmit).
bool HandleTaskCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitEvent &AEmit);
