// Who may have the service change this machine: its clock, its time zone, and the remote-help
// agent it starts in a session. On top of the program check (only the kelvor beside the service),
// the caller's uid must be root, the user of an active local session (logind; the rule polkit
// calls allow_active) or an account of the group that "ServiceGroup" names in the service's
// settings file (QuarnModeFile(), beside "QuarnOut"); others are refused.
#pragma once

#include "service/UPipeThread.h"

#include <QString>

#include <functional>

// Whether AUid has an active local session; tests put a stand-in in.
using TActiveSeatCheck = std::function<bool(uint AUid)>;

// The group named in the service's settings; empty when none is.
QString ServiceGroupSetting();

// Whether AWord is a request that changes the machine: SETTIME, SETZONE, DESKAGENT.
bool ChangesTheMachine(const QString &AWord);

// Empty when the caller of ARequest may have AWord done; else why not, a sentence for the
// caller. An empty AActiveSeat asks logind on the system bus.
QString MachineChangeRefusal(const TPipeRequest &ARequest, const QString &AWord, const TActiveSeatCheck &AActiveSeat);
