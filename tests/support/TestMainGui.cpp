// Main of the test programs that paint and open windows: an application with a display,
// offscreen unless the caller chose one (test discovery runs without the tests' environment).

#include "tests/support/Screenshot.h"
#include "tests/support/TestSetup.h"
#include "ui/UAppStyles.h"

#include <QAction>
#include <QAbstractButton>
#include <QLabel>
#include <QSet>
#include <QPushButton>
#include <QCheckBox>
#include <QRadioButton>
#include <cstdio>
#include <QApplication>
#include <gtest/gtest.h>

namespace {
class TCutWatch : public QObject {
public:
    bool eventFilter(QObject *O, QEvent *E) override
    {
        if (E->type() != QEvent::Paint)
            return false;
        auto *W = qobject_cast<QWidget *>(O);
        if (!W || !W->isVisible())
            return false;
        QString What, Text;
        int Have = 0, Need = 0;
        if (auto *B = qobject_cast<QAbstractButton *>(O)) {
            if (B->text().isEmpty() || (!qobject_cast<QPushButton *>(O) && !qobject_cast<QCheckBox *>(O) && !qobject_cast<QRadioButton *>(O)))
                return false;
            Have = B->width();
            Need = B->sizeHint().width();
            Text = B->text();
            What = O->metaObject()->className();
        } else if (auto *L = qobject_cast<QLabel *>(O)) {
            if (L->wordWrap() || L->text().isEmpty() || L->text().contains('\n') || L->text().contains('<') || !L->pixmap().isNull())
                return false;
            QString Plain = L->text();
            Plain.remove('&');
            Have = L->contentsRect().width() - 2 * L->margin() - L->indent();
            Need = L->fontMetrics().horizontalAdvance(Plain);
            Text = L->text();
            What = "QLabel";
        } else
            return false;
        if (Have >= Need)
            return false;
        QWidget *Top = W->window();
        const QString Key = QString("CUT: %1 | %2 '%3' name=%4 have=%5 need=%6 | %7x%8")
                                .arg(Top->windowTitle().isEmpty() ? QString(Top->metaObject()->className()) : Top->windowTitle(),
                                     What, Text, O->objectName())
                                .arg(Have).arg(Need).arg(Top->width()).arg(Top->height());
        if (!FSeen.contains(Key)) {
            FSeen.insert(Key);
            std::fprintf(stderr, "%s\n", qPrintable(Key));
        }
        return false;
    }
    QSet<QString> FSeen;
};
}  // namespace

int main(int argc, char **argv)
{
    PrepareTestProcess(argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    TCutWatch CutWatch;
    App.installEventFilter(&CutWatch);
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
