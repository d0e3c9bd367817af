#include "tests/support/StationTools.h"

#include "app/StationCore.h"
#include "app/USettingsDlg.h"
#include "net/UChatCore.h"
#include "tools/UFirewallCheck.h"
#include "tools/UNetCheck.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace {

TNetCheck *GCheck = nullptr;

}  // namespace

void StopToolsCommands()
{
    if (!GCheck)
        return;
    GCheck->Terminate();
    GCheck->wait();
    delete GCheck;
    GCheck = nullptr;
}

bool HandleToolsCommand(StationCore &ACore, const QString &AWord, const QString &, const TEmitToolsEvent &AEmit)
{
    TChatEngine *Engine = ACore.Engine();
    if (AWord == "firewall") {
        if (!Engine)
            return false;
        const TFirewallCheck Check = CheckFirewall(DiscoveryPort(), Engine->TcpPort());
        AEmit({{"event", "firewall"},
               {"checked", Check.Checked},
               {"blocked", Check.Blocked},
               {"findings", QJsonArray::fromStringList(Check.Findings)},
               {"error", Check.Error},
               {"notJudged", Check.NotJudged}});
        return true;
    }
    if (AWord != "netcheck")
        return false;
    if (GCheck || !Engine) {
        AEmit({{"event", "error"}, {"text", "netcheck: already running"}});
        return true;
    }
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
    In.Platform = DefaultNetCheckPlatform();
    In.Platform.DiscoveryPort = DiscoveryPort();
    In.Platform.CurrentTimeZoneKey = [] { return CurrentTimeZoneKey(); };
    In.Platform.SameTimeZone = [](const QString &A, const QString &B) { return SameTimeZone(A, B); };
    In.Platform.TimeZoneDisplayName = [](const QString &AKey) { return TimeZoneDisplayName(AKey); };
    GCheck = new TNetCheck(
        In, [AEmit](const QString &ALine) { AEmit({{"event", "netcheck"}, {"text", ALine}}); },
        [AEmit] {
            AEmit({{"event", "netcheckDone"}});
            // Freed after the done call has returned.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { StopToolsCommands(); }, Qt::QueuedConnection);
        });
    return true;
}
