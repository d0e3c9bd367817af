#pragma once
// A D-Bus daemon of the test's own, listening in a temporary folder: nothing of this computer is
// started on it and nothing of the test reaches the machine's buses. Stopped when destroyed.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

class TPrivateBus
{
public:
    ~TPrivateBus()
    {
        if (FBus.state() != QProcess::NotRunning) {
            FBus.terminate();
            if (!FBus.waitForFinished(5000))
                FBus.kill();
        }
    }

    static bool Installed() { return !QStandardPaths::findExecutable("dbus-daemon").isEmpty(); }

    // Starts the daemon; its address, or empty with the reason.
    QString Start(QString &AWhy)
    {
        if (!FDir.isValid()) {
            AWhy = "no temporary folder";
            return {};
        }
        const QString Config = FDir.path() + "/bus.conf";
        QFile F(Config);
        if (!F.open(QIODevice::WriteOnly)) {
            AWhy = "cannot write " + Config;
            return {};
        }
        // No service folders. The policy allows eavesdropping: without it the daemon's reply to
        // a client's Hello did not arrive.
        F.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" + FDir.path().toUtf8() + "</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        F.close();
        FBus.start(QStandardPaths::findExecutable("dbus-daemon"),
                   {"--config-file=" + Config, "--nofork", "--print-address=1"});
        if (!FBus.waitForStarted(5000)) {
            AWhy = "dbus-daemon did not start: " + FBus.errorString();
            return {};
        }
        QElapsedTimer Clock;
        Clock.start();
        while (!FBus.canReadLine() && FBus.state() == QProcess::Running && Clock.elapsed() < 5000)
            FBus.waitForReadyRead(100);
        const QString Address = QString::fromUtf8(FBus.readLine()).trimmed();
        if (Address.isEmpty())
            AWhy = "dbus-daemon gave no address: " + QString::fromLocal8Bit(FBus.readAllStandardError());
        return Address;
    }

private:
    QTemporaryDir FDir;
    QProcess FBus;
};
