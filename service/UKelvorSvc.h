// The service program's frame: its switches, its log and its systemd unit.
#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of kelvor-service. A switch begins with "/" or "-" and is matched in
// any case; a word without a prefix is no switch.
enum class TSvcAction { Serve, Agent, Install, Uninstall };

struct TSvcSwitches {
    TSvcAction Action = TSvcAction::Serve;
    bool Silent = false;
};

TSvcSwitches ParseSvcSwitches(const QStringList &AArgs);
