#pragma once
// The network check's snapshot of a running station: its engine, adapter, network names and
// settings, with the settings' time-zone routines. Main thread; the engine must outlive the run.

#include "tools/UNetCheck.h"

class StationCore;

TNetCheckInput NetCheckInputOf(StationCore &ACore);
