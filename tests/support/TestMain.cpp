// Shared main of every test program: a private network namespace, a private home, and a
// QCoreApplication so Qt's event loop, timers and queued calls work in tests.

#include "tests/support/NetNamespace.h"
#include "tests/support/TempHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    EnterTestNetworkNamespace(argc, argv);
    UsePrivateHomeForProcess();
    QCoreApplication App(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
