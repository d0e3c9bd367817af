// A copy of kelvor-service run from a temporary folder by the service benches, with a copy of
// the calling bench beside it named kelvor (the one client the service accepts), a file clock at
// offset 0 and its socket, runtime and log folders inside the same folder. Run as root.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/NetNamespace.h"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

// Whether a service bench may go on: in a network namespace of its own (entered here) and run as
// root (AWhyRoot says what needs it). Otherwise the reason is printed and AExit is the exit code.
inline bool ServiceBenchMayRun(int argc, char **argv, const char *AName, const char *AWhyRoot, int &AExit)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "%s: no private network namespace could be made; not running.\n", AName);
        AExit = 2;
        return false;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "run as root: %s\n", AWhyRoot);
        AExit = 1;
        return false;
    }
    return true;
}

class TBenchServiceCopy {
public:
    explicit TBenchServiceCopy(const QString &AServiceBin)
        : FProg(FDir.filePath("prog/")), FRun(FDir.filePath("run")), FLogs(FDir.filePath("logs"))
    {
        chmod(QFile::encodeName(FDir.path()).constData(), 0755);
        for (const QString &Folder : {FProg, FRun, FLogs}) {
            QDir().mkpath(Folder);
            chmod(QFile::encodeName(Folder).constData(), 0755);
        }
        QFile::copy(AServiceBin, FProg + "kelvor-service");
        QFile::copy(QFile::symLinkTarget("/proc/self/exe"), FProg + "kelvor");
        QFile Clock(FDir.filePath("clock"));
        if (Clock.open(QIODevice::WriteOnly))
            Clock.write("0\n");
        FEnv = QProcessEnvironment::systemEnvironment();
        FEnv.insert("RUNTIME_DIRECTORY", FRun);
        FEnv.insert("LOGS_DIRECTORY", FLogs);
        FEnv.insert("KELVOR_CLOCK_FILE", FDir.filePath("clock"));
        FEnv.insert("KELVOR_SERVICE_SOCKET", Socket());
        FEnv.remove("DBUS_SYSTEM_BUS_ADDRESS");  // no logind of the machine's answers for it
    }
    ~TBenchServiceCopy() { Stop(); }

    // Starts the service and waits (up to 10 s) for its socket.
    void Start(QProcess::ProcessChannelMode AChannels = QProcess::SeparateChannels)
    {
        FService.setProcessEnvironment(FEnv);
        FService.setProcessChannelMode(AChannels);
        FService.start(FProg + "kelvor-service", {});
        for (int I = 0; I < 200 && !QFileInfo::exists(Socket()); ++I)
            QThread::msleep(50);
    }
    void Stop()
    {
        if (FService.state() == QProcess::NotRunning)
            return;
        FService.terminate();
        FService.waitForFinished(10000);
    }

    qint64 Pid() const { return FService.processId(); }
    QString Dir(const QString &AName = {}) const { return AName.isEmpty() ? FDir.path() : FDir.filePath(AName); }
    QString Prog() const { return FProg; }  // ends in "/"
    QString Kelvor() const { return FProg + "kelvor"; }
    QString Logs() const { return FLogs; }
    QString Socket() const { return FRun + "/KelvorService"; }
    // The service's environment; callers add their own (a runtime folder, a display).
    QProcessEnvironment &Env() { return FEnv; }

private:
    QTemporaryDir FDir;
    QString FProg, FRun, FLogs;
    QProcessEnvironment FEnv;
    QProcess FService;
};
