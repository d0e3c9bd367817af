/*
 * Answers two words of the test station with JSON events. The firewall check runs inside the call
 * and emits a single event, while the network check goes on after the call and reports through
 * callbacks. GCheck holds that running check and doubles as the mark that one is under way, so a
 * second netcheck is refused until StopToolsCommands has cleared it.
 */
#include "tests/support/StationTools.h"

#include "app/StationCore.h"
#include "app/UNetCheckInput.h"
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
        // Without an engine there is no data port to check, so the word goes back as not handled.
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
    const TNetCheckInput In = NetCheckInputOf(ACore);
    GCheck = new TNetCheck(
        In, [AEmit](const QString &ALine) { AEmit({{"event", "netcheck"}, {"text", ALine}}); },
        [AEmit] {
            // The callback belongs to the check, so deleting the check right here would destroy
            // the function still being run.
            AEmit({{"event", "netcheckDone"}});
            // Freed after the done call has returned.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { StopToolsCommands(); }, Qt::QueuedConnection);
        });
    return true;
}
