#pragma once
// The GPS commands and events of the test station (kelvor-station):
//   gps-connect PORT [BAUD]     the GPS service reads PORT (a path, or a name in /dev); BAUD
//                               0 or missing: 4800
//   gps-disconnect              stops it ("Not connected")
//   gps-poll SECONDS            the poll interval (clamped to 1..3600)
//   gps-share on|off            "Share my position with other stations"
//   gps                         the service's state
// each answered by a "gps" event (connected, status, color, poll, share, applied, lat, lon,
// myHasPosition, myLat, myLon: the position the engine announces);
//   peer-positions              every peer's position in a "peerPositions" event (peers: guid,
//                               name, hasPosition, lat, lon)
// Service events: gpsConnected (on), gpsStatus (text, color), gpsApplied (lat, lon,
// announced: whether the engine now announces that position).

#include <QJsonObject>
#include <QString>

#include <functional>

class StationCore;

using TEmitGpsEvent = std::function<void(QJsonObject)>;

void WireGpsEvents(StationCore &ACore, const TEmitGpsEvent &AEmit);
// True when AWord is a GPS command (answered through AEmit).
bool HandleGpsCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitGpsEvent &AEmit);
