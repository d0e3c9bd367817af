#include "tests/support/TestSetup.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/TempHome.h"

#include <QDir>

void PrepareTestProcess(int &argc, char **argv)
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
}
