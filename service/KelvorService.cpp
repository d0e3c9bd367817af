// kelvor-service: the root helper under systemd, or the desktop agent with the "agent" switch.
#include "service/UKelvorDeskAgent.h"
#include "service/UKelvorSvc.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList Args;
    for (int I = 1; I < argc; ++I) Args << QString::fromLocal8Bit(argv[I]);
    const TSvcSwitches Switches = ParseSvcSwitches(Args);
    if (Switches.Action == TSvcAction::Agent) return RunDeskAgent();
    return 0;
}
