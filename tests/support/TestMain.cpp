// Main of the headless test programs: a QCoreApplication so Qt's event loop, timers and queued
// calls work in tests.

#include "tests/support/TestSetup.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    PrepareTestProcess(argc, argv);
    QCoreApplication App(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
