// Main of the test programs that paint and open windows: an application with a display,
// offscreen unless the caller chose one (test discovery runs without the tests' environment).

#include "tests/support/Screenshot.h"
#include "tests/support/TestSetup.h"
#include "ui/UAppStyles.h"
#include "ui/UModernUI.h"
#include "ui/UMsgDlg.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <gtest/gtest.h>

namespace {

// Every test starts from the look the program began with, as in a process of its own: a main
// window (or a test of the colour schemes) makes its scheme's look (palette and style sheet),
// its UI and dialog colours and its font those of the whole process, and they would outlive it
// into the next test of the same program.
class TLookOfTheStart : public ::testing::EmptyTestEventListener
{
public:
    TLookOfTheStart()
        : FStyle(QApplication::style()->name()), FSheet(qApp->styleSheet()), FPalette(QApplication::palette()),
          FFont(QApplication::font()), FColors(UiColors), FDialogBack(DialogBackColor()),
          FDialogText(DialogTextColor()), FDialogMuted(DialogMutedColor()), FDialogDark(DialogIsDark())
    {
    }

    void OnTestEnd(const ::testing::TestInfo &) override
    {
        EndSchemeLook();
        if (QApplication::style()->name() != FStyle)
            if (QStyle *Style = QStyleFactory::create(FStyle))
                QApplication::setStyle(Style);
        if (qApp->styleSheet() != FSheet)
            qApp->setStyleSheet(FSheet);
        QApplication::setPalette(FPalette);
        QApplication::setFont(FFont);
        UiColors = FColors;
        SetDialogPalette(FDialogBack, FDialogText, FDialogMuted, FDialogDark);
    }

private:
    const QString FStyle, FSheet;
    const QPalette FPalette;
    const QFont FFont;
    const TUiPalette FColors;
    const TColor FDialogBack, FDialogText, FDialogMuted;
    const bool FDialogDark;
};

}  // namespace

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
    ::testing::UnitTest::GetInstance()->listeners().Append(new TLookOfTheStart);  // gtest owns it
    return RUN_ALL_TESTS();
}
