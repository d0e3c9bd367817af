#pragma once
// The GPS preferences in the program's settings key (KelvorKey), for the GPS service, which
// lives below the settings store.

#include "map/UGpsService.h"

#include <memory>

std::unique_ptr<TGpsPrefsKey> NewGpsSettingsKey();
