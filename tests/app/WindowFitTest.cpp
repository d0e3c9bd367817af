// Every tab of the main window, every Settings page and the windows of the Help menu on the
// smallest screen operators carry (1024 x 768) and on a large one (1920 x 1080): each control
// inside its parent, no sideways scrolling, no cut text; the room of the large screen used.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/StationCore.h"
#include "app/UAboutDlg.h"
#include "chat/UConversationCore.h"
#include "app/USettingsForm.h"
#include "app/UStoredState.h"
#include "df/UDfCenter.h"
#include "df/UDfLayer.h"
#include "df/UDfTaskDlg.h"
#include "link/UKelvorLink.h"
#include "link/UKelvorLinkDlg.h"
#include "map/UMapDlg.h"
#include "mapobjects/UObjLibraryDlg.h"
#include "share/UPublishFileDlg.h"
#include "tools/UTimeSyncDlg.h"
#include "ui/UColorSchemes.h"
#include "ui/ULocalTabs.h"
#include "ui/UModernUI.h"
#include "ui/UModernUIControls.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/MenuCaption.h"
#include "tests/support/NoSound.h"
#include "tests/support/Screenshot.h"
#include "tests/df/DfGivenFix.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WindowFit.h"

#include <QButtonGroup>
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
#include <QTableWidget>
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

// Whether AWidget can be seen whole: inside its window's area and inside each parent on the way,
// or inside a scroll area's content, which scrolls to it.
bool CanBeSeen(const QWidget *AWidget)
{
    for (const QWidget *W = AWidget; W && !W->isWindow(); W = W->parentWidget()) {
        const QWidget *Parent = W->parentWidget();
        auto *Area = Parent ? qobject_cast<const QAbstractScrollArea *>(Parent->parentWidget()) : nullptr;
        if (Area && Area->viewport() == Parent)
            return Area->verticalScrollBar()->maximum() > 0 || Parent->rect().contains(W->geometry());
        if (!Parent->rect().contains(W->geometry()))
            return false;
    }
    return true;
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
        int Named = 0;
        for (const QString &Station : Stations) {
            TPeerInfo Peer;
            Peer.Guid = Station;
            Peer.Name = QString("C-ops_admin-%1").arg(++Named);
            Peer.IP = "10.0.0.9";
            TChatEngineTest::PutPeer(*Form->Core().Engine(), Peer);
        }
        Form->Core().Conversations()->RefreshPeerList();
        for (const QString &Station : Stations)
            Form->OpenPeerChat(Station);
        for (const char *Key : {LocalMapKey, LocalTasksKey, LocalStationsKey, LocalNetCheckKey, LocalSettingsKey})
            Form->OpenLocalTab(Key);
        // The active tab in the middle of the row: a view, then a station with a long name.
        for (int Round = 0; Round < 2; ++Round) {
            TUiTabStrip &Strip = *NamedChild<TUiTabStrip>(*Form, "FTabStrip");
            if (Round == 0) {
                Form->OpenLocalTab(LocalMapKey);
            } else {
                for (int I = 0; I < Strip.TabCount(); ++I)
                    if (Strip.Tab(I).Title == "C-ops_admin-2")
                        Strip.PressAccessibleItem(I);
                ASSERT_EQ(Strip.Tab(Strip.ActiveIndex()).Title, "C-ops_admin-2");
            }
            QTest::qWait(50);
            ASSERT_GE(Strip.TabCount(), 9);
            const int Px = UiScale(13, Strip.CurrentPPI());
            int Shown = 0;
            for (int I = 0; I < Strip.TabCount(); ++I) {
                const QString Title = Strip.Tab(I).Title;
                const std::string What = Title.toStdString() + " at " + std::to_string(Size.width()) +
                                     " round " + std::to_string(Round);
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
                // The room left before the scroll buttons goes to the active tab's title first.
                const int Active = Strip.ActiveIndex();
                const QString Title = Strip.Tab(Active).Title;
                int LastRight = 0;
                for (int I = 0; I < Strip.TabCount(); ++I)
                    if (!Strip.TabRect(I).isEmpty())
                        LastRight = std::max(LastRight, Strip.TabRect(I).right());
                const int Spare = Strip.ScrollLeftRect().left() - LastRight - 1 - UiScale(4, Strip.CurrentPPI());
                if (Strip.TabTextRect(Active).width() < TabTitleWidth(Title, Px)) {
                    EXPECT_LE(Spare, 0) << Title.toStdString() << " is cut with " << Spare << " px to spare at "
                                        << Size.width();
                }
            }
            Screenshot(Form.get(), QString("fit-tabstrip-%1-%2.png").arg(FitName(Size)).arg(Round));
        }
        Form->close();
    }
}

// The DF panel's north warning is drawn in red that reads at 4.5:1 against what is behind it in
// every colour scheme: when the scheme changes while the map tab is open, and in a window that
// opens in that scheme (the tab is built, then embedded in the window).
TEST(WindowFit, TheNorthWarningReadsInEveryScheme)
{
    const auto Check = [](TForm1 *AForm, TColorScheme AScheme, const char *AHow) {
        AForm->ShowMapTab();
        QTest::qWait(50);
        auto *Label = AForm->findChild<QLabel *>("DfLblHeading");
        ASSERT_NE(Label, nullptr);
        ASSERT_TRUE(Label->text().startsWith("North: unknown")) << Label->text().toStdString();
        const std::string What = std::string(AHow) + " scheme " + std::to_string(int(AScheme));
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
            << What << ": " << Fore.name().toStdString() << " on " << QColor(Back).name().toStdString();
        EXPECT_GT(Fore.red(), 2 * std::max(Fore.green(), Fore.blue())) << What << ": " << Fore.name().toStdString();
        // The text is drawn in that red (the stems of its letters carry the colour itself), and
        // nothing of it in the panel's own text colour.
        const QColor Plain = Label->parentWidget()->palette().color(QPalette::WindowText);
        EXPECT_GE(Count.value(Fore.rgb()), 10) << What << ": the text is not drawn in " << Fore.name().toStdString();
        EXPECT_EQ(Count.value(Plain.rgb()), 0) << What << ": the text is drawn in " << Plain.name().toStdString();
    };
    for (int I = 0; I < ColorSchemeCount; ++I) {
        const TColorScheme Scheme = ColorMenuOrder[I];
        if (Scheme == csCustom)
            continue;
        {
            auto Form = MakeMainWindow(96, QSize(1024, 768));
            Form->ShowMapTab();
            QTest::qWait(50);
            Form->ApplyColorScheme(Scheme);
            QTest::qWait(20);
            Check(Form.get(), Scheme, "changed to");
            Form->close();
        }
        auto Form = MakeMainWindow(96, QSize(1024, 768));  // opens in the scheme stored last
        Check(Form.get(), Scheme, "opened in");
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

// The DF panel with a whole fix (its last line the bearing and distance from here) and the North
// line under it, on each screen: every line in view or reached by scrolling the side panel.
TEST(WindowFit, TheDfPanelKeepsItsFromHereAndNorthLinesInReach)
{
    // Each screen at 96 dpi, and the small one at 120 (text at 125 %), where the side panel has
    // less room than the station list and the DF panel ask for.
    const std::pair<QSize, int> Screens[] = {{FitScreens[0], 96}, {FitScreens[1], 96}, {FitScreens[0], 120}};
    for (const auto &[Size, Ppi] : Screens) {
        auto Form = MakeMainWindow(Ppi, Size);
        Form->ShowMapTab();
        QTest::qWait(50);
        TDfCenter *Df = Form->Core().Df();
        TMapForm *Map = Form->MapPart().MapForm();
        ASSERT_TRUE(Df && Map);
        TDfLayer *Layer = Map->FindLayer<TDfLayer>();
        ASSERT_NE(Layer, nullptr);
        const QString Id = Df->CreateTask("Alpha", 145500000, 12500, ddFM);
        Df->SetSelectedTaskId(Id);
        TDfFix Fix;
        Fix.Valid = true;
        Fix.Lat = 52.1;
        Fix.Lon = 5.2;
        Fix.MajorM = 400;
        Fix.MinorM = 200;
        Fix.StationsUsed = 2;
        Fix.ObsUsed = 9;
        Fix.Method = dfmCombined;
        Fix.ComputedMs = UtcNowMs();
        ASSERT_TRUE(GiveDfFix(*Df, Id, Fix));
        TGpsFix Here;
        Here.HasFix = true;
        Here.Lat = 52.0;
        Here.Lon = 5.0;
        Here.FixTimeUTC = QDateTime::currentDateTimeUtc();
        Df->FeedGpsFix(Here);
        Layer->DfChanged(nullptr);
        QTest::qWait(50);
        auto *FixText = Form->findChild<QLabel *>("DfLblFix");
        auto *North = Form->findChild<QLabel *>("DfLblHeading");
        ASSERT_TRUE(FixText && North);
        ASSERT_TRUE(FixText->text().contains("From here: ")) << FixText->text().toStdString();
        // The whole window at 96 dpi; at 120 the DF panel and its place in the side panel.
        QWidget *Side = Map->SidePanel();
        QWidget *DfArea = Side->findChild<QWidget *>("DfScroll");
        ASSERT_NE(DfArea, nullptr);
        QStringList Faults = Ppi == 96 ? WindowFitFaults(Form.get()) : WindowFitFaults(DfArea);
        if (!Side->rect().contains(DfArea->geometry()))
            Faults << "the DF panel runs out of the side panel";
        EXPECT_TRUE(Faults.isEmpty()) << Size.width() << " at " << Ppi << " dpi:\n" << Faults.join('\n').toStdString();
        EXPECT_TRUE(CanBeSeen(FixText)) << Size.width();
        EXPECT_TRUE(CanBeSeen(North)) << Size.width();
        EXPECT_LE(Form->height(), Size.height()) << "the window grew past the screen";
        Screenshot(Form.get(), QString("fit-df-panel-%1-%2dpi.png").arg(FitName(Size)).arg(Ppi));
        Df->SolverOverride = nullptr;
        Form->close();
    }
}

// The Time Sync window over the main window with this station and two others, as an admin
// station sees it with its longest lines (no service, another time zone than the stations
// should run): every row of the station table and both rows of choices of the acoustic check
// show whole, their radio circles too, on each screen.
TEST(WindowFit, TheTimeSyncWindowShowsItsStationsAndChoicesWhole)
{
    for (const QSize Size : FitScreens) {
        const std::string What = std::to_string(Size.width());
        auto Form = MakeMainWindow(96, Size);
        TChatEngine *Engine = Form->Core().Engine();
        for (const char *Name : {"Bravo", "Charlie_admin"}) {
            TPeerInfo Peer;
            Peer.Guid = QString("{%1-0000-4000-8000-000000000001}").arg(QString(Name).left(1).repeated(8));
            Peer.Name = Name;
            Peer.IP = "10.0.0.9";
            Peer.LatencyMs = 12;
            Peer.HasClockOffset = true;
            Peer.ClockOffsetMs = 4;
            TChatEngineTest::PutPeer(*Engine, Peer);
        }
        TNoSound Sound;
        TTimeSyncForm Sync(Form.get(), Engine, true, [] {}, RgbColor(6, 158, 56), "America/Argentina/Buenos_Aires",
                           QString(), [](QString &) { return false; }, Sound);
        Sync.show();
        QTest::qWait(50);
        const QTableWidget *List = Sync.FLv;
        ASSERT_EQ(List->rowCount(), 3);
        const int Last = List->rowCount() - 1;
        EXPECT_LE(List->rowViewportPosition(Last) + List->rowHeight(Last), List->viewport()->height())
            << What << ": the table shows " << List->viewport()->height() << " px";
        for (const QButtonGroup *Choices : {Sync.FRgEvery, Sync.FRgTone})
            for (const QAbstractButton *Choice : Choices->buttons())
                EXPECT_TRUE(Choice->isVisible()) << What << ": " << Choice->text().toStdString();
        const QStringList Faults = WindowFitFaults(&Sync);
        EXPECT_TRUE(Faults.isEmpty()) << What << ":\n" << Faults.join('\n').toStdString();
        EXPECT_LE(Sync.frameGeometry().height(), Size.height()) << What;
        Screenshot(&Sync, QString("fit-timesync-%1.png").arg(FitName(Size)));
        Sync.close();
        Form->close();
    }
}

// The link window, the share dialog, the new direction finding task and the "Send to" of a map
// object: every control at its place with its text whole on each screen, and a keyboard letter
// of its own for each button, check box and named field (an "&" of an object's name stays one).
TEST(WindowFit, TheLinkShareDfTaskAndSendToWindowsFitAndGiveEachControlALetter)
{
    for (const QSize Size : FitScreens) {
        auto Form = MakeMainWindow(96, Size);
        ASSERT_NE(Form->Core().Link(), nullptr);
        Form->ShowMapTab();
        TMapForm *Map = Form->MapPart().MapForm();
        ASSERT_NE(Map, nullptr);
        const QList<TObjAudienceOption> Options = {{"Everyone", "Everyone", {"a", "b"}}, {"# Crew", "Crew", {"a"}}};
        const QList<TObjAudienceStation> Stations = {{"a", "Alpha"}, {"b", "Bravo"}};
        const std::pair<const char *, std::function<std::unique_ptr<QDialog>()>> Windows[] = {
            {"dftask", [&] { return std::make_unique<TDfTaskDlg>(Map); }},
            {"sendto", [&] {
                 return std::make_unique<TAudienceDlg>(Form.get(), "Distribute \"R&D post\"", Options, Stations);
             }},
            {"sendto-more", [&] {
                 return std::make_unique<TAudienceDlg>(Form.get(), "Send \"Tank\" to more stations", Options, Stations);
             }},
            {"link", [&] { return std::make_unique<TKelvorLinkForm>(Form.get(), Form->Core().Link(), TLinkTargets{}); }},
            {"share", [&] {
                 return std::make_unique<TPublishFileForm>(Form.get(), QStringList{"Crew"},
                                                           QHash<QString, QString>{{"{B}", "Bravo"}}, QString("{A}"),
                                                           RgbColor(0, 120, 215));
             }},
        };
        for (const auto &[Name, Make] : Windows) {
            const std::unique_ptr<QDialog> Window = Make();
            Window->show();
            QTest::qWait(20);
            const QStringList Faults = WindowFitFaults(Window.get()) + WindowMnemonicFaults(Window.get());
            EXPECT_TRUE(Faults.isEmpty()) << Name << " at " << Size.width() << ":\n" << Faults.join('\n').toStdString();
            if (auto *SendTo = dynamic_cast<TAudienceDlg *>(Window.get()); SendTo && QString(Name) == "sendto") {
                EXPECT_EQ(WithoutMnemonic(SendTo->FLblTitle->text()), "Distribute \"R&&D post\"");
            }
            Screenshot(Window.get(), QString("fit-%1-%2.png").arg(Name, FitName(Size)));
            Window->close();
        }
        Form->close();
    }
}

// The bar above the composer while a message is edited: the preview takes the width, the X
// button only what it needs.
TEST(WindowFit, TheEditingBarsCloseButtonIsSmall)
{
    for (const QSize Size : FitScreens) {
        auto Form = MakeMainWindow(96, Size);
        Form->ShowReplyBar("Editing: a message to be corrected");
        QTest::qWait(20);
        auto *Close = NamedChild<QPushButton>(*Form, "btnCancelReply");
        auto *Bar = NamedChild<QWidget>(*Form, "pnlReplyBar");
        ASSERT_TRUE(Close->isVisible());
        EXPECT_LE(Close->width(), UiScale(40, 96)) << Size.width();
        EXPECT_GE(Close->width(), Close->fontMetrics().horizontalAdvance("X") + 8) << Size.width();
        const QStringList Faults = WindowFitFaults(Bar);
        EXPECT_TRUE(Faults.isEmpty()) << Size.width() << ":\n" << Faults.join('\n').toStdString();
        Form->HideReplyBar();
        Form->close();
    }
}
