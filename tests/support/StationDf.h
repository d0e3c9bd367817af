#pragma once
// The direction-finding commands and events of the test station (kelvor-station):
//   df-sim on LAT LON | df-sim off       the simulator around that point, or stopped; a "dfTasks"
//                                        event answers (with "simulating")
//   df-task HZ BW NAME...                a new FM task of this station (NAME escaped as
//                                        kelvor-station's; "-": the default name); "dfTasks"
//                                        with "id", the new task's (empty while closing)
//   df-stop ID | df-remove ID | df-clear ID | df-select ID   StopTask, RemoveTask,
//                                        ClearObservations, SetSelectedTaskId; "dfTasks"
//   df-tasks                             "dfTasks": tasks (id, name, f, bw, owner, ownerName,
//                                        active, here, obs: the count, stations: observations
//                                        per station GUID, simulated: of them simulated, fix with
//                                        valid, lat, lon, majorM, minorM, orientDeg, obsUsed,
//                                        stationsUsed, why), selected, simulating, outbox,
//                                        own (has, lat, lon: OwnPosition), heading (valid, deg,
//                                        text) and track (the own track's point count)
//   df-scene                             "dfScene": the simulator's emitters (name, la, lo, f,
//                                        target), empty before the simulator was made
//   df-target INDEX LAT LON              the simulator's emitter INDEX moved there as the DF
//                                        panel moves a target (MoveTarget); "dfScene"
//   seal GUID TEXT...                    TEXT (escaped as above) sealed for GUID as UTF-8; a
//                                        "sealed" event with ok and the base64, so that a payload
//                                        sealed for one station can be sent to another with raw
// Centre events: "dfChanged" on every call of the station's listener; "dfSent" for every message
// handed to the engine (command, to, length of the JSON, task, and active for a DFTASK or obs,
// the count, for a DFOBS).

#include <QJsonObject>
#include <QString>

#include <functional>

class StationCore;

using TEmitDfEvent = std::function<void(QJsonObject)>;

// Registers the station's listener with the centre (removed again by StopDfEvents).
void WireDfEvents(StationCore &ACore, const TEmitDfEvent &AEmit);
void StopDfEvents(StationCore &ACore);
// True when AWord is a direction-finding command (answered through AEmit).
bool HandleDfCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitDfEvent &AEmit);
