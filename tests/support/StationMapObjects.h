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
// (arguments escaped as kelvor-station's; the passphrase is the rest of the line, never
// trimmed, and is wiped after use).

#include <QJsonObject>
#include <QString>

#include <functional>

class StationCore;

using TEmitObjEvent = std::function<void(QJsonObject)>;

// True when AWord is a map-object command (answered through AEmit).
bool HandleMapObjectCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitObjEvent &AEmit);
