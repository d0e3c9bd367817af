// Every tab of the main window, every Settings page and the windows of the Help menu on the
// smallest screen operators carry (1024 x 768) and on a large one (1920 x 1080): each control
// inside its parent, no sideways scrolling, no cut text; the room of the large screen used.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UAboutDlg.h"
#include "app/USettingsForm.h"
#include "app/UStoredState.h"
#include "ui/UColorSchemes.h"
#include "ui/ULocalTabs.h"
#include "ui/UModernUI.h"
#include "ui/UModernUIControls.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WindowFit.h"

#include <QFile>
#include <QHash>
#include <QLabel>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QFileDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QSize FitScreens[] = {QSize(1024, 768), QSize(1920, 1080)};

QString FitName(const QSize &ASize)
{
    return QString::number(ASize.width());
}

// The pixels AText needs in the tab strip's bold title font.
int TabTitleWidth(const QString &AText, int APixelHeight)
{
    QImage Probe(1, 1, QImage::Format_RGB32);
    QPainter Canvas(&Probe);
    SetCanvasFont(Canvas, APixelHeight, fsBold, clBlack);
    return int(std::ceil(QFontMetricsF(Canvas.font()).horizontalAdvance(AText)));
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

// With the rooms, stations and views an operator keeps open, every tab in view shows its icon and
// at least the first six letters of its title (the whole title when shorter); the active tab is
// always in view; what does not fit is reached through the scroll and list buttons.
TEST(WindowFit, TheTabStripKeepsEveryTitleReadable)
{
    const QString Stations[] = {"{B0B0B0B0-0000-4000-8000-0000000000B2}", "{CA71CA71-0000-4000-8000-0000000000C3}",
                                "{D0D0D0D0-0000-4000-8000-0000000000D4}"};
    for (const QSize Size : FitScreens) {
        auto Form = MakeMainWindow(96, Size);
        Form->btnEveryoneClick();
        for (const QString &Station : Stations)
            Form->OpenPeerChat(Station);
        for (const char *Key : {LocalMapKey, LocalTasksKey, LocalStationsKey, LocalNetCheckKey, LocalSettingsKey})
            Form->OpenLocalTab(Key);
        Form->OpenLocalTab(LocalMapKey);  // the active tab in the middle of the row
        QTest::qWait(50);
        const TUiTabStrip &Strip = *NamedChild<TUiTabStrip>(*Form, "FTabStrip");
        ASSERT_GE(Strip.TabCount(), 9);
        const int Px = UiScale(13, Strip.CurrentPPI());
        int Shown = 0;
        for (int I = 0; I < Strip.TabCount(); ++I) {
            const QString Title = Strip.Tab(I).Title;
            const std::string What = Title.toStdString() + " at " + std::to_string(Size.width());
            if (Strip.TabRect(I).isEmpty()) {
                EXPECT_NE(I, Strip.ActiveIndex()) << What << ": the active tab is out of view";
                continue;
            }
            ++Shown;
            EXPECT_FALSE(Strip.Tab(I).Glyph.isEmpty()) << What;
            const QString Start = Title.size() > 6 ? Title.left(6) + QChar(0x2026) : Title;
            EXPECT_GE(Strip.TabTextRect(I).width(), TabTitleWidth(Start, Px)) << What;
            EXPECT_TRUE(Strip.rect().contains(Strip.TabRect(I))) << What;
        }
        if (Shown < Strip.TabCount()) {
            EXPECT_FALSE(Strip.TabListRect().isEmpty()) << Size.width();
            EXPECT_FALSE(Strip.ScrollLeftRect().isEmpty()) << Size.width();
        }
        Screenshot(Form.get(), QString("fit-tabstrip-%1.png").arg(FitName(Size)));
        Form->close();
    }
}

// The DF panel's north warning reads at 4.5:1 against what is behind it in every colour scheme,
// also when the scheme changes while the map tab is open.
TEST(WindowFit, TheNorthWarningReadsInEveryScheme)
{
    auto Form = MakeMainWindow(96, QSize(1024, 768));
    Form->ShowMapTab();
    QTest::qWait(50);
    auto *Label = Form->findChild<QLabel *>("DfLblHeading");
    ASSERT_NE(Label, nullptr);
    ASSERT_TRUE(Label->text().startsWith("North: unknown")) << Label->text().toStdString();
    for (int I = 0; I < ColorSchemeCount; ++I) {
        const TColorScheme Scheme = ColorMenuOrder[I];
        if (Scheme == csCustom)
            continue;
        Form->ApplyColorScheme(Scheme);
        QTest::qWait(20);
        // The background: the commonest colour of the label's picture.
        const QImage Shot = Label->grab().toImage();
        QHash<QRgb, int> Count;
        for (int Y = 0; Y < Shot.height(); ++Y)
            for (int X = 0; X < Shot.width(); ++X)
                ++Count[Shot.pixel(X, Y)];
        QRgb Back = 0;
        for (auto It = Count.cbegin(); It != Count.cend(); ++It)
            if (It.value() > Count.value(Back))
                Back = It.key();
        const QColor Fore = Label->palette().color(QPalette::WindowText);
        EXPECT_GE(ContrastRatio(FromQColor(Fore), FromQColor(QColor(Back))), 4.5)
            << "scheme " << int(Scheme) << ": " << Fore.name().toStdString() << " on " << QColor(Back).name().toStdString();
    }
    Form->close();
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

// The Speech to text chat's header on each screen: its subtitle shows whole, on a second line
// where the header is too narrow for one, every line inside the room left of the header's buttons.
TEST(WindowFit, TheSpeechToTextSubtitleShowsWhole)
{
    for (const QSize Size : FitScreens) {
        auto Form = MakeMainWindow(96, Size);
        Form->OpenLinkChat();
        Form->RefreshModernUI();
        QTest::qWait(20);
        TUiConvHeader *Header = NamedChild<TUiConvHeader>(*Form, "FHeader");
        const TUiConvHeaderLayout L = Header->Layout();
        ASSERT_FALSE(L.SubtitleLines.isEmpty());
        EXPECT_EQ(L.SubtitleLines.join(' '), Header->Subtitle()) << Size.width();
        const QFontMetrics Fm(CanvasFont(Header->ScaleValue(12), 0));
        for (const QString &Line : L.SubtitleLines)
            EXPECT_LE(Fm.horizontalAdvance(Line), L.Subtitle.width()) << Size.width() << ": " << Line.toStdString();
        EXPECT_GE(L.Title.top(), 0);
        EXPECT_LT(L.Subtitle.bottom(), Header->height() - 1);
        Screenshot(Form.get(), QString("fit-speech-to-text-%1.png").arg(FitName(Size)));
        Form->close();
    }
}
