/*
 * Runs swtpm as a child process and points the code under test at it through an environment
 * variable. Start tries port pairs until one swtpm accepts connections on both ports; only then is
 * the port recorded that Tcti reports and Use publishes. The fixture saves the environment before
 * it changes anything, and keeps further TPMs alive until the test ends.
 */
#include "tests/support/SwtpmFixture.h"

#include "tests/support/NetNamespace.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {
// Shared by all instances and never wound back: the first attempt takes 23400 and 23401, the next
// 23402 and 23403, whether or not the first succeeded.
int NextPort = 23400;  // a pair each: server, control; private namespace, so no one else's
}

TSwtpm::TSwtpm() = default;

TSwtpm::~TSwtpm()
{
    // The process must be gone before the members are destroyed, as FState then removes the folder
    // it writes to.
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(5000);
    }
}

bool TSwtpm::Start(QString &AWhy)
{
    if (!FState.isValid()) {
        AWhy = "no temporary folder for the TPM state";
        return false;
    }
    // After ten failed attempts AWhy holds the reason of the last one.
    for (int Attempt = 0; Attempt < 10; ++Attempt) {
        const int Port = NextPort;
        NextPort += 2;
        if (StartOn(Port, AWhy))
            return true;
        if (FProcess && FProcess->error() == QProcess::FailedToStart)
            return false;  // not installed: no point in another port
    }
    return false;
}

bool TSwtpm::StartOn(int APort, QString &AWhy)
{
    FProcess = std::make_unique<QProcess>();
    // Merged output lets the message for an early exit include what swtpm wrote to stderr.
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before swtpm is executed: the kernel kills it when its parent dies, so a
    // crashed test program, whose destructors never run, leaves no swtpm behind.
    FProcess->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    const QString Bind = ",bindaddr=127.0.0.1";
    FProcess->start("swtpm", {"socket", "--tpm2",
                              "--server", QString("type=tcp,port=%1").arg(APort) + Bind,
                              "--ctrl", QString("type=tcp,port=%1").arg(APort + 1) + Bind,
                              "--tpmstate", "dir=" + FState.path(),
                              "--flags", "not-need-init,startup-clear"});
    if (!FProcess->waitForStarted(10000)) {
        AWhy = "swtpm could not be started (" + FProcess->errorString()
               + "); the TPM tests need the packages swtpm and swtpm-tools";
        return false;
    }
    const QDeadlineTimer Deadline(15000);
    while (!Deadline.hasExpired()) {
        // Checked on each round, so a port already taken is reported at once instead of after the
        // full 15 s.
        if (FProcess->state() == QProcess::NotRunning) {
            AWhy = QString("swtpm on port %1 ended at once: %2")
                       .arg(APort)
                       .arg(QString::fromLocal8Bit(FProcess->readAll()).trimmed());
            return false;
        }
        // Both the control and the command port: swtpm may listen on one before the other.
        const auto Listens = [](int APortToTry) {
            QTcpSocket Probe;
            Probe.connectToHost("127.0.0.1", static_cast<quint16>(APortToTry));
            if (!Probe.waitForConnected(200))
                return false;
            Probe.disconnectFromHost();
            return true;
        };
        if (Listens(APort + 1) && Listens(APort)) {
            // Set only on success; until then FPort is 0 and Tcti names no usable port.
            FPort = APort;
            return true;
        }
        QThread::msleep(50);
    }
    AWhy = QString("swtpm never listened on port %1").arg(APort + 1);
    FProcess->kill();
    FProcess->waitForFinished(5000);
    return false;
}

QByteArray TSwtpm::Tcti() const
{
    return QString("swtpm:host=127.0.0.1,port=%1").arg(FPort).toUtf8();
}

void TSwtpm::Use()
{
    // The variable is process-wide, so the TPM whose Use ran last is the one in use.
    qputenv("KELVOR_TPM_TCTI", Tcti());
}

void TSwtpmFixture::SetUp()
{
    REQUIRE_TEST_NETNS();
    // A null value unsets the variable while the guard remembers the old one. Both guards come
    // before Use, otherwise they would save this test's own TPM as the value to restore.
    FTctiGuard = std::make_unique<TScopedEnv>("KELVOR_TPM_TCTI", QByteArray());
    FDeviceGuard = std::make_unique<TScopedEnv>("KELVOR_TPM_DEVICE_DIR", QByteArray());
    FTpm = std::make_unique<TSwtpm>();
    QString Why;
    if (!FTpm->Start(Why))
        FAIL() << "no software TPM: " << Why.toStdString();
    FTpm->Use();
}

TSwtpm *TSwtpmFixture::StartAnotherTpm()
{
    auto Tpm = std::make_unique<TSwtpm>();
    QString Why;
    if (!Tpm->Start(Why)) {
        ADD_FAILURE() << "no second software TPM: " << Why.toStdString();
        return nullptr;
    }
    // The vector holds pointers, so the returned address stays valid when more TPMs are added.
    FOthers.push_back(std::move(Tpm));
    return FOthers.back().get();
}

QByteArray ClosedPortTcti()
{
    return "swtpm:host=127.0.0.1,port=9";
}
