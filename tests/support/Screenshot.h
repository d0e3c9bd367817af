// Pictures to look at, not checks: saved only when KELVOR_SCREENSHOT_DIR names a folder (run
// under Xvfb with QT_QPA_PLATFORM=xcb for real fonts and styles). Tests named *Screenshot* do
// nothing else; ctest leaves them out and scripts/screenshots runs them.
#pragma once

#include <QDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

inline void Screenshot(QWidget *AWidget, const QString &AName)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    if (Dir.isEmpty())
        return;
    QTest::qWait(100);
    EXPECT_TRUE(AWidget->grab().save(QDir(Dir).filePath(AName))) << AName.toStdString();
}
