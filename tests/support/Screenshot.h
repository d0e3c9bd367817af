// Pictures to look at, not checks: saved only when KELVOR_SCREENSHOT_DIR names a folder (run
// under Xvfb with QT_QPA_PLATFORM=xcb for real fonts and styles). Tests named *Screenshot* do
// nothing else; ctest leaves them out and scripts/screenshots runs them.
#pragma once

#include <QDir>
#include <QTest>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

// Set by the painting test programs' main: puts the colour scheme KELVOR_SCREENSHOT_SCHEME names
// in force before a picture is taken, so one test makes its pictures in any scheme.
inline std::function<void()> &ScreenshotLook()
{
    static std::function<void()> Look;
    return Look;
}

inline void Screenshot(QWidget *AWidget, const QString &AName)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    if (Dir.isEmpty())
        return;
    if (ScreenshotLook())
        ScreenshotLook()();
    QTest::qWait(100);
    EXPECT_TRUE(AWidget->grab().save(QDir(Dir).filePath(AName))) << AName.toStdString();
}
