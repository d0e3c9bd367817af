#include "tests/support/XvfbServer.h"

#include <QRandomGenerator>
#include <QStandardPaths>

TXvfbServer::~TXvfbServer()
{
    Stop();
}

bool TXvfbServer::Installed()
{
    return !QStandardPaths::findExecutable("Xvfb").isEmpty();
}

bool TXvfbServer::Start(const QString &AScreen, QString &AWhy)
{
    return Start(AScreen, {}, AWhy);
}

namespace {
// Whether an X client can open ADisplay (xdotool asks for the screen's size); true when xdotool
// is missing, as the server's own readiness is all there is to go by then.
bool TakesAClient(const QString &ADisplay)
{
    static const QString Tool = QStandardPaths::findExecutable("xdotool");
    if (Tool.isEmpty())
        return true;
    QProcess Client;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("DISPLAY", ADisplay);
    Client.setProcessEnvironment(Env);
    Client.start(Tool, {"getdisplaygeometry"});
    return Client.waitForFinished(10000) && Client.exitStatus() == QProcess::NormalExit && Client.exitCode() == 0;
}
}  // namespace

bool TXvfbServer::Start(const QString &AScreen, const QStringList &AExtra, QString &AWhy)
{
    Stop();
    for (int Try = 0; Try < 20; ++Try) {
        const int Number = QRandomGenerator::global()->bounded(200, 1000);
        // With a number given, -displayfd only says when the server is ready (it writes the
        // number); a number in use ends the server at once. -noreset: an X server resets when its
        // last client leaves, and a test's client that came right after the readiness check's
        // could not connect meanwhile (half of all runs with seven X tests at once).
        FProcess.start("Xvfb", QStringList{":" + QString::number(Number), "-displayfd", "1", "-nolisten", "tcp",
                                           "-noreset", "-screen", "0", AScreen} + AExtra);
        if (!FProcess.waitForStarted(10000)) {
            AWhy = "Xvfb did not start: " + FProcess.errorString();
            return false;
        }
        while (!FProcess.canReadLine() && FProcess.state() == QProcess::Running && FProcess.waitForReadyRead(10000)) {
        }
        if (FProcess.canReadLine() && FProcess.readLine().trimmed() == QByteArray::number(Number)) {
            if (TakesAClient(":" + QString::number(Number))) {
                FDisplay = ":" + QString::number(Number);
                return true;
            }
            AWhy = QString("Xvfb on :%1 said it was ready, but a client could not connect").arg(Number);
        } else {
            AWhy = QString("Xvfb on :%1: %2").arg(Number).arg(QString::fromLocal8Bit(FProcess.readAllStandardError()).trimmed());
        }
        Kill();
    }
    return false;
}

void TXvfbServer::Stop()
{
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000))
            Kill();
    }
    FDisplay.clear();
}

void TXvfbServer::Kill()
{
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished(10000);
    }
    FDisplay.clear();
}
