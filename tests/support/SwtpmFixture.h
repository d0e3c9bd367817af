#pragma once
// A software TPM for tests: swtpm on 127.0.0.1 inside the test program's own network
// namespace, with a fresh state folder, so each instance is another TPM (another computer, or
// this one after its TPM was cleared). While one is in use, KELVOR_TPM_TCTI points at it.

#include "tests/support/TempHome.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// One swtpm process; killed (and its state folder removed) when this goes.
class TSwtpm
{
public:
    TSwtpm();
    ~TSwtpm();
    TSwtpm(const TSwtpm &) = delete;
    TSwtpm &operator=(const TSwtpm &) = delete;

    // Starts swtpm on a free port pair and waits until it accepts. False with the reason
    // (swtpm missing, exited, never listened).
    bool Start(QString &AWhy);
    QByteArray Tcti() const;  // "swtpm:host=127.0.0.1,port=<port>"
    void Use();               // points KELVOR_TPM_TCTI here (restored when the fixture ends)

private:
    bool StartOn(int APort, QString &AWhy);

    QTemporaryDir FState;
    std::unique_ptr<QProcess> FProcess;
    int FPort = 0;
};

// A test with one started software TPM in use and a TPM variable state restored after it.
// Fails the test (never skips) when swtpm is not installed or does not start.
class TSwtpmFixture : public ::testing::Test
{
protected:
    void SetUp() override;

    // Another TPM with a state of its own, started; not in use until its Use().
    TSwtpm *StartAnotherTpm();

    std::unique_ptr<TScopedEnv> FTctiGuard;    // KELVOR_TPM_TCTI as it was before the test
    std::unique_ptr<TScopedEnv> FDeviceGuard;  // KELVOR_TPM_DEVICE_DIR, likewise
    std::unique_ptr<TSwtpm> FTpm;
    std::vector<std::unique_ptr<TSwtpm>> FOthers;
};

// A TCTI that reaches nothing: a closed port on loopback.
QByteArray ClosedPortTcti();
