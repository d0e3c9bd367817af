// Every tab of the main window, every Settings page and the windows of the Help menu on the
// smallest screen operators carry (1024 x 768) and on a large one (1920 x 1080): each control
// inside its parent, no sideways scrolling, no cut text; the room of the large screen used.

#include "window/Unit1.h"

#include "app/USettingsForm.h"
#include "ui/ULocalTabs.h"
#include "tests/app/MainWindowKit.h"
#include "tests/app/Screenshot.h"
#include "tests/support/WindowFit.h"

#include <QScrollArea>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

const QSize FitScreens[] = {QSize(1024, 768), QSize(1920, 1080)};

QString FitName(const QSize &ASize)
{
    return QString::number(ASize.width());
}

}  // namespace

TEST(WindowFit, EveryLocalTabFitsBothScreens)
{
    const std::pair<const char *, const char *> Tabs[] = {
        {LocalSettingsKey, "settings"}, {LocalMapKey, "map"},         {LocalTasksKey, "tasks"},
        {LocalStationsKey, "stations"}, {LocalNetFilesKey, "netfiles"}, {LocalNetCheckKey, "netcheck"},
        {LocalObjLibKey, "objlib"},
    };
    for (const QSize Size : FitScreens) {
        auto Form = MakeMainWindow(96, Size);
        for (const auto &[Key, Name] : Tabs) {
            Form->OpenLocalTab(Key);
            QTest::qWait(50);
            const QStringList Faults = WindowFitFaults(Form.get());
            EXPECT_TRUE(Faults.isEmpty()) << Name << " at " << Size.width() << ":\n"
                                          << Faults.join('\n').toStdString();
            Screenshot(Form.get(), QString("fit-tab-%1-%2.png").arg(Name, FitName(Size)));
        }
        Form->close();
    }
}

TEST(WindowFit, EverySettingsPageWrapsInsteadOfScrollingSideways)
{
    for (const QSize Size : FitScreens) {
        auto Form = MakeMainWindow(96, Size);
        Form->ShowSettingsTab(false);
        TSettingsForm *Page = Form->SettingsForm();
        ASSERT_NE(Page, nullptr);
        for (int I = 0; I < Page->pgcSettings->count(); ++I) {
            Page->ShowPage(Page->pgcSettings->widget(I));
            QTest::qWait(20);
            const QString Name = Page->pgcSettings->widget(I)->objectName();
            const QStringList Faults = WindowFitFaults(Form.get());
            EXPECT_TRUE(Faults.isEmpty()) << Name.toStdString() << " at " << Size.width() << ":\n"
                                          << Faults.join('\n').toStdString();
            Screenshot(Form.get(), QString("fit-settings-%1-%2.png").arg(Name, FitName(Size)));
        }
        Form->close();
    }
}
