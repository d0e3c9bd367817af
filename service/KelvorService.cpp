// kelvor-service: the root helper, run in the foreground by systemd until SIGTERM and serving
// the service socket; with "agent" the desktop agent in an operator's session; "install" and
// "uninstall" manage its unit.
#include "service/UKelvorDeskAgent.h"
#include "service/UKelvorSvc.h"
#include "platform/x11desk.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <cstdio>

#include <pthread.h>

namespace {

// Serves until SIGTERM or SIGINT. The signals are blocked before any thread starts (Qt's own
// among them), so every thread inherits the mask and only this wait takes them.
int Serve(int argc, char *argv[])
{
    sigset_t Stops;
    sigemptyset(&Stops);
    sigaddset(&Stops, SIGTERM);
    sigaddset(&Stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &Stops, nullptr);
    QCoreApplication App(argc, argv);
    TKelvorServiceModule Module;
    Module.ServiceStart();
    Module.StartPipe();
    int Signal = 0;
    while (sigwait(&Stops, &Signal) != 0) {
    }
    Module.ServiceStop();
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    QStringList Args;
    for (int I = 1; I < argc; ++I) Args << QString::fromLocal8Bit(argv[I]);
    const TSvcSwitches Switches = ParseSvcSwitches(Args);
    if (Switches.Action == TSvcAction::Agent) {
        InstallX11Desk();  // the agent grabs and injects on the session's X display
        return RunDeskAgent();
    }

    if (Switches.Action == TSvcAction::Serve) return Serve(argc, argv);

    QCoreApplication App(argc, argv);
    QTextStream Out(stdout), Err(stderr);
    if (Switches.Action == TSvcAction::Install)
        return InstallService(QFile::symLinkTarget("/proc/self/exe"), Switches.Silent, Out, Err);
    return UninstallService(Switches.Silent, Out, Err);
}
