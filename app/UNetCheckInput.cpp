/*
 * Gathers what the network check needs from a running station, reading the settings, adapter and
 * network names at the moment of the call.
 */
#include "app/UNetCheckInput.h"

#include "app/StationCore.h"
#include "app/USettingsDlg.h"
#include "platform/timezones.h"
#include "net/UChatCore.h"

TNetCheckInput NetCheckInputOf(StationCore &ACore)
{
    // Dereferenced below without a test, so the station must already have its engine.
    TChatEngine *Engine = ACore.Engine();
    const TAppSettings &S = ACore.Settings();
    TNetCheckInput In;
    In.Engine = NetCheckEngineOf(Engine);
    In.MyVersion = Engine->MyVersion();
    In.ChosenAdapterIP = ACore.AdapterIP();
    In.NetNames = ACore.Networks().NetNames();
    In.LinkKind = S.LinkKind;
    In.LinkKBs = S.LinkKBs;
    In.LinkUsePercent = S.LinkUsePercent;
    In.ZoneCheck = S.ZoneCheck;
    In.ZoneKey = S.ZoneKey;
    In.BroadcastIntervalSec = S.BroadcastIntervalSec;
    // The defaults replace the whole Platform, so they come first; the port and time-zone routines
    // set before them would be lost.
    In.Platform = DefaultNetCheckPlatform();
    In.Platform.DiscoveryPort = DiscoveryPort();
    In.Platform.CurrentTimeZoneKey = [] { return CurrentTimeZoneKey(); };
    In.Platform.SameTimeZone = [](const QString &A, const QString &B) { return SameTimeZone(A, B); };
    In.Platform.TimeZoneDisplayName = [](const QString &AKey) { return TimeZoneDisplayName(AKey); };
    return In;
}
