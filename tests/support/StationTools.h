#pragma once
// The network tools' commands and events of the test station (kelvor-station):
//   netcheck      runs the network check: a "netcheck" event (text) per line, then
//                 "netcheckDone"; an "error" event while one runs
//   firewall      the firewall check of the discovery and data ports: a "firewall" event
//                 (checked, blocked, findings, error, notJudged)
// The check reads the station's engine and settings as the window does.

#include <QJsonObject>
#include <QString>

#include <functional>

class StationCore;

using TEmitToolsEvent = std::function<void(QJsonObject)>;

// True when AWord is a tools command (answered through AEmit).
bool HandleToolsCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitToolsEvent &AEmit);
// Stops a running check and waits for it (before the engine goes).
void StopToolsCommands();
