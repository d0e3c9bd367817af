#pragma once
// The map-object commands and events of the test station (kelvor-station):
//   obj-new SYMBOL LAT LON NAME...       a draft of that catalogue symbol's library type in the
//                                        active mission, named NAME; an "obj" event (ok, id,
//                                        reason)
//   obj-list                             an "objects" event: the active mission's objects,
//                                        drafts included, each with id, name, lat, lon, draft,
//                                        rev, owner (and ownerGuid, symbol, mission)
//   obj-lib                              a "library" event with version and items (id, name,
//                                        category, symbol, aff, deleted, rev)
//   obj-file OP PATH [PASSPHRASE...]     OP one of export-mission (the active mission),
//                                        import-mission, export-lib-gpkg, import-lib-gpkg,
//                                        export-klib, import-klib; an "objFile" event (op, ok,
//                                        count, reason)
//   obj-send ID TARGETS                  Distribute to those stations (GUIDs and audience words,
//                                        tests/support/StationAudience.h, whose texts become the
//                                        object's audience); an "obj" event
//   obj-move ID LAT LON, obj-rename ID NAME..., obj-del ID
//                                        an "obj" event each (a distributed object is sent)
//   obj-mission NAME...                  a new mission, made the active one; "obj" with its id
//   obj-missions                         a "missions" event: every mission in list order (id,
//                                        name, caption as the mission list shows it, active)
//   obj-mission-use ID                   that mission made the active one; "obj"
//   obj-get ID                           an "objGet" event: the stored copy, deleted ones too
//                                        (found, deleted, draft, rev, name, lat, lon, owner,
//                                        ownerGuid, modifiedBy, recipients)
//   obj-lib-send TARGETS                 SendLibrary ("everyone": every known station, as the
//                                        window sends it); an "obj" event (id "lib")
//   obj-lib-item NAME...                 a library item saved here (the version goes up); "obj"
//   obj-propose ID LAT LON NOTE...       a proposed move; "obj" with the proposal's id
//   obj-accept PID, obj-reject PID       "obj" events
//   obj-proposals [OBJID]                a "proposals" event (list, pending)
//   obj-outbox                           an "outbox" event: the waiting rows (mid, to, cmd, ref,
//                                        lastTry)
//   obj-hold WORD[:GUID] COUNT           the next COUNT lines of that word (to that station)
//                                        are lost on the way; "objHold"
//   obj-fill N GUID                      N new objects distributed to GUID; "objFill" (count)
//   obj-tick                             runs the timer's work once; "objTick" (ms it took)
//   obj-clock-shift MINUTES              moves the clock of tasks and map objects (ISO times,
//                                        resend ages, proposal expiry); "objClock"
// Events of the centre: objLine (cmd, to, held: every line handed to the engine), objChanged,
// objLibraryReceived (from, version), objProposal (id, objId, fromName), objReceived (id, name,
// isNew). The role question of an office-named station is
// the conversations' "question" of kind "admin", answered with "answer ID yes|no".
// (arguments escaped as kelvor-station's; the passphrase is the rest of the line, never
// trimmed, and is wiped after use).

#include <QJsonObject>
#include <QString>

#include <functional>

class StationCore;

using TEmitObjEvent = std::function<void(QJsonObject)>;

// True when AWord is a map-object command (answered through AEmit).
bool HandleMapObjectCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitObjEvent &AEmit);
// The centre's events as JSON lines; after Start.
void WireMapObjectEvents(StationCore &ACore, const TEmitObjEvent &AEmit);
