// Main of the test programs that paint and open windows: an application with a display,
// offscreen unless the caller chose one (test discovery runs without the tests' environment).

#include "tests/support/Screenshot.h"
#include "tests/support/TestSetup.h"
#include "ui/UAppStyles.h"

#include <QAction>
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    PrepareTestProcess(argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    bool HasScheme = false;
    const int Scheme = qEnvironmentVariableIntValue("KELVOR_SCREENSHOT_SCHEME", &HasScheme);
    if (HasScheme && Scheme >= 0 && Scheme < ColorSchemeCount)
        ScreenshotLook() = [Scheme] {
            const auto Chosen = static_cast<TColorScheme>(Scheme);
            // A main window changes its scheme as its operator would, from its Color menu; what
            // stands alone takes the scheme's palette and look.
            for (QWidget *Top : QApplication::topLevelWidgets())
                if (auto *Item = Top->findChild<QAction *>(SchemeMenuName(Chosen)); Item && !Item->isChecked())
                    Item->trigger();
            SetSchemeUiPalette(Chosen, SchemeColors(Chosen, TCustomStyle()));
            ApplySchemeLook();
        };
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
