#include "tests/support/TestSetup.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/TempHome.h"

#include <QDir>

#include <gtest/gtest.h>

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
    // Tests named *Screenshot* only make pictures (scripts/screenshots): without a folder for
    // them, a program run as it is leaves them out; a filter of the caller's still reaches them.
    if (qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR") && !qEnvironmentVariableIsSet("GTEST_FILTER"))
        GTEST_FLAG_SET(filter, "-*Screenshot*");
}
