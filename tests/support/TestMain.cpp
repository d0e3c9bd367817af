// Shared main of every test program: a private network namespace, a private home, and a
// QCoreApplication so Qt's event loop, timers and queued calls work in tests.

#include "tests/support/NetNamespace.h"
#include "tests/support/TempHome.h"

#include <QCoreApplication>
#ifdef KELVOR_TEST_GUI
#include <QApplication>
#endif
#include <QDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    EnterTestNetworkNamespace(argc, argv);
    UsePrivateHomeForProcess();
    // A machine's real TPM is never used by tests: devices are looked up in an empty folder,
    // and tests that need a TPM start a software one. Its library's own log lines stay quiet.
    const QString NoDevices = qEnvironmentVariable("HOME") + "/no-tpm-devices";
    QDir().mkpath(NoDevices);
    qputenv("KELVOR_TPM_DEVICE_DIR", NoDevices.toLocal8Bit());
    qunsetenv("KELVOR_TPM_TCTI");
    qputenv("TSS2_LOG", "all+NONE");
#ifdef KELVOR_TEST_GUI
    // Folders that test painting and windows build this main with an application that has a
    // display: offscreen unless the caller chose one (test discovery runs without the tests'
    // environment).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
#else
    QCoreApplication App(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
