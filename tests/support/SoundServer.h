#pragma once
// A private sound server for tests: pulseaudio without its default modules, one null sink (so
// its monitor is the default monitor) and a native socket in a temporary folder. While it runs,
// PULSE_SERVER points this process and the tools it starts (paplay, pactl) at it.

#include "platform/soundstream.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

class TSoundServer
{
public:
    ~TSoundServer()
    {
        FEnv.reset();
        if (FProcess) {
            FProcess->terminate();
            if (!FProcess->waitForFinished(5000)) {
                FProcess->kill();
                FProcess->waitForFinished(5000);
            }
        }
    }

    // Starts the server and waits until it answers; false with the reason.
    bool Start(QString &AWhy)
    {
        if (!FDir.isValid()) {
            AWhy = "no temporary folder";
            return false;
        }
        const QString Socket = FDir.filePath("native");
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        for (const char *Name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"})
            Env.insert(Name, FDir.path());
        Env.remove("PULSE_SERVER");
        Env.remove("DISPLAY");
        FProcess = std::make_unique<QProcess>();
        FProcess->setProcessEnvironment(Env);
        FProcess->setProcessChannelMode(QProcess::MergedChannels);
        FProcess->setStandardOutputFile(FDir.filePath("pulseaudio.log"));
        FProcess->start("pulseaudio",
                        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
                         "--disallow-module-loading", "-L",
                         "module-native-protocol-unix auth-anonymous=1 socket=" + Socket, "-L",
                         "module-null-sink sink_name=kelvortest"});
        if (!FProcess->waitForStarted(5000)) {
            AWhy = "pulseaudio does not start (is the pulseaudio package installed?)";
            return false;
        }
        FServer = "unix:" + Socket.toUtf8();
        QElapsedTimer Clock;
        Clock.start();
        while (Clock.elapsed() < 10000) {
            if (FProcess->state() != QProcess::Running) {
                AWhy = "pulseaudio ended: " + Log();
                return false;
            }
            if (QFileInfo::exists(Socket) && Answers()) {
                FEnv = std::make_unique<TScopedEnv>("PULSE_SERVER", FServer);
                return true;
            }
            QThread::msleep(50);
        }
        AWhy = "pulseaudio never answered: " + Log();
        return false;
    }

    QByteArray Server() const { return FServer; }

    // The environment of a tool that should use this server.
    QProcessEnvironment ToolEnv() const
    {
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("PULSE_SERVER", QString::fromUtf8(FServer));
        return Env;
    }

    QString Log() const
    {
        QFile File(FDir.filePath("pulseaudio.log"));
        return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
    }

private:
    bool Answers() const
    {
        QProcess Info;
        Info.setProcessEnvironment(ToolEnv());
        Info.start("pactl", {"info"});
        return Info.waitForFinished(5000) && Info.exitStatus() == QProcess::NormalExit && Info.exitCode() == 0;
    }

    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProcess;
    std::unique_ptr<TScopedEnv> FEnv;
    QByteArray FServer;
};

// Reads AMonitor until its first frames come, for at most AMs: an idle null sink renders in
// blocks of up to two seconds until a stream asks for less, and from then on it runs at the
// monitor's pace. False when nothing came.
inline bool MonitorDelivers(TSoundCapture &AMonitor, int AMs = 5000)
{
    QByteArray Frames;
    bool Silent = false;
    QElapsedTimer Clock;
    Clock.start();
    while (!AMonitor.Read(Frames, Silent)) {
        if (Clock.elapsed() >= AMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}
