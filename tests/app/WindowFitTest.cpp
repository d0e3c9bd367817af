// Every tab of the main window, every Settings page and the windows of the Help menu on the
// smallest screen operators carry (1024 x 768) and on a large one (1920 x 1080): each control
// inside its parent, no sideways scrolling, no cut text; the room of the large screen used.

#include "window/Unit1.h"

#include "app/UAboutDlg.h"
#include "app/USettingsForm.h"
#include "app/UStoredState.h"
#include "ui/ULocalTabs.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WindowFit.h"

#include <QFile>
#include <QFileDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>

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

// The program's file dialog at its default size: the detail list's headings and the cells of
// its size, type and date columns are whole and the list does not scroll sideways; a picture on
// each screen when asked for.
TEST(WindowFit, TheFileDialogShowsItsColumnsWhole)
{
    QTemporaryDir Dir;
    QFile File(Dir.filePath("a-rather-long-file-name-of-a-received-report.pdf"));
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(QByteArray(123456, 'x'));
    File.close();
    for (const QSize Size : FitScreens) {
        auto Form = MakeMainWindow(96, Size);
        QFileDialog Dialog(Form.get(), "Select a map file", Dir.path());
        Dialog.setOption(QFileDialog::DontUseNativeDialog);
        Dialog.setViewMode(QFileDialog::Detail);
        Dialog.show();
        auto *List = Dialog.findChild<QTreeView *>("treeView");
        ASSERT_NE(List, nullptr);
        ASSERT_TRUE(WaitFor([&] { return List->model() && List->model()->rowCount(List->rootIndex()) == 1; }, 5000));
        QTest::qWait(50);
        const QStringList Faults = WindowFitFaults(List);
        EXPECT_TRUE(Faults.isEmpty()) << Size.width() << ":\n" << Faults.join('\n').toStdString();
        EXPECT_FALSE(List->horizontalScrollBar()->isVisible());
        // Size, type and date as wide as their cells need; the name takes the rest.
        const QAbstractItemView *View = List;
        for (int I = 1; I < List->header()->count(); ++I) {
            if (!List->header()->isSectionHidden(I)) {
                EXPECT_GE(List->header()->sectionSize(I), View->sizeHintForColumn(I)) << Size.width() << " column " << I;
            }
        }
        Screenshot(&Dialog, QString("fit-filedialog-%1.png").arg(FitName(Size)));
        Dialog.close();
        Form->close();
    }
}

// The About box over the main window on each screen: every line whole, the box on the screen.
TEST(WindowFit, TheAboutBoxFitsBothScreens)
{
    for (const QSize Size : FitScreens) {
        auto Form = MakeMainWindow(96, Size);
        TAboutForm About(Form.get(), VersionText());
        About.show();
        QTest::qWait(20);
        const QStringList Faults = WindowFitFaults(&About);
        EXPECT_TRUE(Faults.isEmpty()) << Size.width() << ":\n" << Faults.join('\n').toStdString();
        EXPECT_LE(About.height(), Size.height() - 48);
        Screenshot(&About, QString("fit-about-%1.png").arg(FitName(Size)));
        About.close();
        Form->close();
    }
}
