#pragma once
// The clock and time-zone commands and events of the test station (kelvor-station):
//   sync-clocks            the Sync action: the admin's order, or a time check on any other
//                          station; its boxes arrive as "info" and "warning" events, its question
//                          as a "clockAsk" event (answered yes)
//   expected-zone KEY...   the expected zone's key (as the Timezone page sets it); "expectedZone"
//   check-zone             the time-zone check; its notice as a "notice" event
//   clock                  "clock": this station's UTC stamp (ms), its zone key, whether a
//                          correction runs
// A correction that ends emits "clockCorrected" (ok).

#include <QJsonObject>
#include <QString>

#include <functional>

class StationCore;

using TEmitClockEvent = std::function<void(QJsonObject)>;

void WireClockEvents(StationCore &ACore, const TEmitClockEvent &AEmit);
// True when AWord is a clock command (answered through AEmit).
bool HandleClockCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitClockEvent &AEmit);
