// The map in the main window, offscreen around a real station: "Maps..." (F6) and the rail item
// open one tab, a position shown with the tab open and closed, the separate modal picker of the
// new-task window, "Refresh every" setting the GPS poll, and a receiver on a pseudo-terminal
// whose fixes light and flash the activity strip and move the map tab's own position.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UGpsPrefs.h"
#include "ui/UColorSchemes.h"
#include "ui/ULocalTabs.h"
#include "ui/UMsgDlg.h"
#include "app/USettingsForm.h"
#include "ui/UModernUIControls.h"
#include "ui/UModernUIDraw.h"
#include "link/ULinkContacts.h"
#include "platform/USettingsStore.h"
#include "map/UGpsService.h"
#include "map/UMGRS.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjLayer.h"
#include "mapobjects/UMapObjects.h"
#include "net/UChatCore.h"
#include "tasks/UCreateTaskDlg.h"
#include "tasks/UTaskViewDlg.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/map/GpsPty.h"
#include "tests/map/MapPositionKit.h"
#include "tests/map/MbTilesTestTools.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WindowFit.h"
#include "tests/support/NmeaText.h"
#include "tests/support/NamedChild.h"

#include <QAction>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

int MapTabs(TForm1 &AForm)
{
    int N = 0;
    for (const auto &Conv : AForm.OpenTabs())
        N += Conv.ConvKey == LocalMapKey ? 1 : 0;
    return N;
}

QByteArray Gga(double ALat, double ALon)
{
    return NmeaSentence("GPGGA,120000," + NmeaAngle(ALat, 2) + ",N," + NmeaAngle(ALon, 3) + ",E,1,08,0.9,12.0,M,,M,,");
}

// An MBTiles file with the tiles around (ALat, ALon) (five by five) at every level from 4 to 10,
// its bounds one degree around that point.
QString MapAround(const QString &APath, double ALat, double ALon)
{
    QList<TMbRow> Tiles;
    const QByteArray Png = EncodedTile(Qt::darkGreen, "PNG");
    for (int Z = 4; Z <= 10; ++Z) {
        const qint64 Col = qint64(LonToWorldX(ALon, Z)) / 256, Row = qint64(LatToWorldY(ALat, Z)) / 256;
        for (qint64 Dx = -2; Dx <= 2; ++Dx)
            for (qint64 Dy = -2; Dy <= 2; ++Dy)
                Tiles.append({Z, Col + Dx, (qint64(1) << Z) - 1 - (Row + Dy), Png});
    }
    const QString Bounds = QStringLiteral("%1,%2,%3,%4").arg(ALon - 1).arg(ALat - 1).arg(ALon + 1).arg(ALat + 1);
    WriteMbTiles(APath, {{"name", "Around"}, {"format", "png"}, {"minzoom", "4"}, {"maxzoom", "10"}, {"bounds", Bounds}},
                 Tiles);
    return APath;
}

// The map tab of a window, shown and with its map file opened.
TMapForm *ShownMapTab(TForm1 &AForm)
{
    AForm.ShowMapTab();
    TMapForm *Tab = AForm.MapPart().MapForm();
    if (Tab) {
        EXPECT_TRUE(WaitFor([Tab] { return Tab->ViewStarted(); }));
    }
    return Tab;
}

}  // namespace

TEST(MapWindow, MapsTwiceGivesOneTab)
{
    auto Form = MakeMainWindow();
    ASSERT_NE(Form->MapPart().MapsItem(), nullptr);
    EXPECT_EQ(Form->MapPart().MapsItem()->text(), "Maps...");
    EXPECT_EQ(Form->MapPart().MapsItem()->shortcut(), QKeySequence(Qt::Key_F6));
    ASSERT_GE(Form->MapPart().RailItem(), 0);
    EXPECT_EQ(Form->Rail()->Item(Form->MapPart().RailItem()).Hint, "Map (F6)");
    EXPECT_EQ(Form->MapPart().MapsViewButton()->text(), "&Maps");

    Form->MapPart().MapsItem()->trigger();
    ASSERT_NE(Form->MapPart().MapForm(), nullptr);
    TMapForm *First = Form->MapPart().MapForm();
    EXPECT_EQ(Form->ViewKey(), LocalMapKey);
    EXPECT_EQ(MapTabs(*Form), 1);
    EXPECT_EQ(First->Engine(), Form->Core().Engine());

    Form->ShowView(QString());  // back to the chat, then F6 again: the same tab in front
    EXPECT_EQ(Form->ViewKey(), "");
    Form->MapPart().MapsItem()->trigger();
    EXPECT_EQ(Form->MapPart().MapForm(), First);
    EXPECT_EQ(Form->ViewKey(), LocalMapKey);
    EXPECT_EQ(MapTabs(*Form), 1);
    Form->MapPart().MapsViewButton()->click();
    EXPECT_EQ(Form->MapPart().MapForm(), First);
    EXPECT_EQ(MapTabs(*Form), 1);
    // The rail item and the header's map button (no station with a position open) do the same.
    Form->ShowView(QString());
    Form->Rail()->PressAccessibleItem(Form->MapPart().RailItem());
    EXPECT_EQ(Form->ViewKey(), LocalMapKey);
    Form->ShowView(QString());
    EXPECT_TRUE(Form->HeaderButton(THeaderButton::Map)->parentWidget()->isVisibleTo(Form.get()));
    Form->HeaderButton(THeaderButton::Map)->OnClick(Form->HeaderButton(THeaderButton::Map));
    EXPECT_EQ(Form->ViewKey(), LocalMapKey);
    EXPECT_EQ(Form->MapPart().MapForm(), First);
    double FocusLat = 0, FocusLon = 0;
    EXPECT_FALSE(First->FocusPoint(FocusLat, FocusLon));
    EXPECT_EQ(MapTabs(*Form), 1);

    // Closing the tab frees the window; the next opening makes a new one.
    Form->CloseLocalTab(LocalMapKey);
    EXPECT_EQ(Form->MapPart().MapForm(), nullptr);
    EXPECT_EQ(MapTabs(*Form), 0);
    QTest::qWait(20);
    Form->ShowMapTab();
    ASSERT_NE(Form->MapPart().MapForm(), nullptr);
    EXPECT_EQ(MapTabs(*Form), 1);
    // A tab that closes itself takes its tab with it.
    Form->MapPart().MapForm()->close();
    QTest::qWait(20);
    EXPECT_EQ(Form->MapPart().MapForm(), nullptr);
    EXPECT_EQ(MapTabs(*Form), 0);
    Form->close();
}

TEST(MapWindow, PositionShownWithTheTabOpenAndClosed)
{
    auto Form = MakeMainWindow();
    // Closed: the new tab opens centred on the position, with the focus cross there.
    TaskShowOnMapHook(52.5, 6.25);
    TMapForm *Tab = Form->MapPart().MapForm();
    ASSERT_NE(Tab, nullptr);
    EXPECT_EQ(Form->ViewKey(), LocalMapKey);
    double FocusLat = 0, FocusLon = 0;
    EXPECT_TRUE(Tab->FocusPoint(FocusLat, FocusLon));
    EXPECT_DOUBLE_EQ(FocusLat, 52.5);
    EXPECT_DOUBLE_EQ(FocusLon, 6.25);
    EXPECT_DOUBLE_EQ(Tab->CentreLat(), 52.5);
    EXPECT_DOUBLE_EQ(Tab->CentreLon(), 6.25);

    // Open: the same tab moves its focus cross.
    Form->ShowView(QString());
    Form->ShowPositionOnMap(-33.9, 18.4);
    EXPECT_EQ(Form->MapPart().MapForm(), Tab);
    EXPECT_EQ(Form->ViewKey(), LocalMapKey);
    EXPECT_TRUE(Tab->FocusPoint(FocusLat, FocusLon));
    EXPECT_DOUBLE_EQ(FocusLat, -33.9);
    EXPECT_DOUBLE_EQ(FocusLon, 18.4);
    EXPECT_EQ(MapTabs(*Form), 1);

    // Nothing opens while the window closes.
    Form->CloseLocalTab(LocalMapKey);
    AppClosing = true;
    Form->ShowPositionOnMap(1, 2);
    EXPECT_EQ(Form->MapPart().MapForm(), nullptr);
    AppClosing = false;
    Form->close();
}

// The map tab opens where the operator left it, zoom and centre, after its tab was closed and
// after a restart; a position to show goes first, and another map file starts at its own start.
TEST(MapWindow, TheTabKeepsItsViewWhenClosedAndOpenedAgain)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Here = MapAround(Dir.filePath("here.mbtiles"), 52, 5);
    WriteKelvorString("MapFile", Here);
    auto Form = MakeMainWindow();
    ASSERT_FALSE(Form->Core().Engine()->MyHasPosition());
    TMapForm *Tab = ShownMapTab(*Form);
    ASSERT_NE(Tab, nullptr);
    ASSERT_EQ(Tab->MapPath(), Here);
    EXPECT_EQ(Tab->Zoom(), 8);  // a new tab: the middle of the map at its start level

    // Zoomed in at a point off the middle and panned.
    const auto Move = [](TMapForm *ATab) {
        ATab->ZoomBy(+2, QPoint(100, 80));
        ATab->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 200, 200);
        ATab->MapMouseMove(Qt::LeftButton, Qt::NoModifier, 150, 170);
        ATab->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 150, 170);
    };
    Move(Tab);
    int Zoom = Tab->Zoom();
    double Lat = Tab->CentreLat(), Lon = Tab->CentreLon();
    ASSERT_EQ(Zoom, 10);
    ASSERT_GT(std::abs(Lat - 52) + std::abs(Lon - 5), 0.001);
    const auto ExpectView = [&](TMapForm *ATab, const char *AWhen) {
        ASSERT_NE(ATab, nullptr) << AWhen;
        EXPECT_EQ(ATab->Zoom(), Zoom) << AWhen;
        EXPECT_NEAR(ATab->CentreLat(), Lat, 1e-6) << AWhen;
        EXPECT_NEAR(ATab->CentreLon(), Lon, 1e-6) << AWhen;
        const QString ZoomText = NamedChild<QLabel>(ATab, "FLblZoom")->text();
        EXPECT_EQ(ZoomText.section(' ', 0, 0), "z" + QString::number(Zoom)) << AWhen;
    };
    Form->CloseLocalTab(LocalMapKey);
    QTest::qWait(20);
    ASSERT_EQ(Form->MapPart().MapForm(), nullptr);
    ExpectView(ShownMapTab(*Form), "opened again");

    // Moved once more and the program closed with the tab open: the next start shows it.
    Tab = Form->MapPart().MapForm();
    Tab->ZoomBy(-3, QPoint(300, 100));
    Zoom = Tab->Zoom();
    Lat = Tab->CentreLat();
    Lon = Tab->CentreLon();
    Form->close();
    Form.reset();
    Form = MakeMainWindow();
    ExpectView(ShownMapTab(*Form), "after a restart");

    // A position to show opens the tab there.
    Form->CloseLocalTab(LocalMapKey);
    QTest::qWait(20);
    Form->ShowPositionOnMap(52.3, 5.3);
    Tab = Form->MapPart().MapForm();
    ASSERT_NE(Tab, nullptr);
    ASSERT_TRUE(WaitFor([Tab] { return Tab->ViewStarted(); }));
    EXPECT_DOUBLE_EQ(Tab->CentreLat(), 52.3);
    EXPECT_DOUBLE_EQ(Tab->CentreLon(), 5.3);

    // Another map: its own start (the middle of its bounds), not a spot of the map before.
    Form->CloseLocalTab(LocalMapKey);
    QTest::qWait(20);
    WriteKelvorString("MapFile", MapAround(Dir.filePath("there.mbtiles"), 48, 11));
    Tab = ShownMapTab(*Form);
    ASSERT_NE(Tab, nullptr);
    EXPECT_NEAR(Tab->CentreLat(), 48, 1e-9);
    EXPECT_NEAR(Tab->CentreLon(), 11, 1e-9);
    EXPECT_EQ(Tab->Zoom(), 8);
    Form->close();
    for (const char *Value : {"MapFile", "MapViewZoom", "MapViewLat", "MapViewLon", "MapViewFile"}) {
        TRegKey Key;
        QString Why;
        ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why)) << Why.toStdString();
        Key.DeleteValue(Value);
    }
}

TEST(MapWindow, TheSeparatePickerLeavesTheTabAlone)
{
    auto Form = MakeMainWindow();
    Form->ShowPositionOnMap(10, 20);
    TMapForm *Tab = Form->MapPart().MapForm();
    ASSERT_NE(Tab, nullptr);

    // Picked: the spot comes back; the tab is neither the picker nor changed by it.
    TMapForm *Seen = nullptr;
    double WantLat = 0, WantLon = 0;
    WhenModalShows([&](QDialog *ABox) {
        Seen = dynamic_cast<TMapForm *>(ABox);
        ASSERT_NE(Seen, nullptr);
        EXPECT_TRUE(Seen->PickMode());
        EXPECT_EQ(Seen->windowTitle(), "Click the spot for the task");
        // A click on the map picks its spot and closes the picker.
        Seen->ScreenToLatLon(40, 30, WantLat, WantLon);
        Seen->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 40, 30);
        Seen->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 40, 30);
    });
    double Lat = 99, Lon = 99;
    ASSERT_TRUE(TaskPickLocationHook);
    EXPECT_TRUE(TaskPickLocationHook(true, Lat, Lon));
    EXPECT_NE(Seen, Tab);
    EXPECT_DOUBLE_EQ(Lat, WantLat);
    EXPECT_DOUBLE_EQ(Lon, WantLon);
    EXPECT_EQ(Form->MapPart().MapForm(), Tab);
    EXPECT_FALSE(Tab->PickMode());
    EXPECT_DOUBLE_EQ(Tab->CentreLat(), 10);
    EXPECT_EQ(Form->ViewKey(), LocalMapKey);

    // Closed without a click: false and 0, 0.
    WhenModalShows([](QDialog *ABox) { ABox->reject(); });
    EXPECT_FALSE(TaskPickLocationHook(true, Lat, Lon));
    EXPECT_DOUBLE_EQ(Lat, 0);
    EXPECT_DOUBLE_EQ(Lon, 0);
    // Accepted without a pick counts as cancelled.
    WhenModalShows([](QDialog *ABox) { ABox->accept(); });
    EXPECT_FALSE(Form->PickTaskLocation(true, Lat, Lon));

    // The own position instead: as the engine holds it.
    TChatEngine *Engine = Form->Core().Engine();
    Engine->SetMyPosition(false, 0, 0);
    EXPECT_FALSE(TaskPickLocationHook(false, Lat, Lon));
    Engine->SetMyPosition(true, 48.1, 11.6);
    EXPECT_TRUE(TaskPickLocationHook(false, Lat, Lon));
    EXPECT_DOUBLE_EQ(Lat, 48.1);
    EXPECT_DOUBLE_EQ(Lon, 11.6);
    Engine->SetMyPosition(false, 0, 0);
    Form->close();
}

TEST(MapWindow, RefreshEveryTenGivesATenSecondGpsPoll)
{
    auto Form = MakeMainWindow();
    TGpsService *Gps = Form->Core().Gps();
    ASSERT_NE(Gps, nullptr);
    Gps->SetPollSeconds(5);
    Form->ShowMapTab();
    ASSERT_NE(Form->MapPart().MapForm(), nullptr);
    EXPECT_EQ(Form->MapPart().MapForm()->PollSeconds(), 5);
    QLineEdit *Interval = NamedChild<QLineEdit>(Form->MapPart().MapForm(), "FEdtInterval");
    Interval->setText("10");
    EXPECT_EQ(Gps->PollSeconds(), 10);
    EXPECT_EQ(NamedChild<QTimer>(Form->MapPart().MapForm(), "FPeerTimer")->interval(), 10000);
    Interval->setText("abc");  // not a number: nothing changes
    EXPECT_EQ(Gps->PollSeconds(), 10);

    // A new tab starts with the service's interval.
    Form->CloseLocalTab(LocalMapKey);
    Form->ShowMapTab();
    ASSERT_NE(Form->MapPart().MapForm(), nullptr);
    EXPECT_EQ(Form->MapPart().MapForm()->PollSeconds(), 10);
    Gps->SetPollSeconds(5);
    Form->close();
}

TEST(MapWindow, AReceiverLightsTheStripAndMovesTheTabsPosition)
{
    auto Form = MakeMainWindow();
    TGpsService *Gps = Form->Core().Gps();
    ASSERT_NE(Gps, nullptr);
    Form->ShowMapTab();
    TMapForm *Tab = Form->MapPart().MapForm();
    ASSERT_NE(Tab, nullptr);
    EXPECT_FALSE(Form->MapPart().GpsActive());

    // A port that cannot be opened: the red status reaches the tab; nothing stays lit.
    Gps->Connect("/dev/kelvor-no-such-port", 4800);
    ASSERT_TRUE(WaitFor([&] { return Gps->StatusColor() == GpsColorRed; }, 5000));
    EXPECT_FALSE(Form->MapPart().GpsActive());
    const QLabel *GpsStatus = NamedChild<QLabel>(Tab, "FLblGpsStatus");
    EXPECT_TRUE(GpsStatus->text().startsWith("Could not open /dev/kelvor-no-such-port: "))
        << GpsStatus->text().toStdString();
    EXPECT_TRUE(GpsStatus->text().endsWith("\n(Settings > GPS / Maps)"));

    if (!TGpsPty::Available())
        GTEST_SKIP() << "socat is not installed";
    TGpsPty Pty;
    QString Why;
    ASSERT_TRUE(Pty.Start(Why)) << Why.toStdString();
    Gps->SetPollSeconds(1);
    Gps->Connect(Pty.Port(), 4800);
    EXPECT_TRUE(Form->MapPart().GpsActive());
    ASSERT_TRUE(WaitFor([&] { return GpsStatus->text().contains("waiting for data"); }, 5000));
    ASSERT_TRUE(Pty.Write(Gga(47.5, 8.25)));
    ASSERT_TRUE(WaitFor([&] { return Form->MapPart().GpsFlashTicks() > 0; }, 5000));
    double Lat = 0, Lon = 0;
    ASSERT_TRUE(WaitFor([&] { return Tab->OwnPosition(Lat, Lon); }, 5000));
    EXPECT_NEAR(Lat, 47.5, 1e-6);
    EXPECT_NEAR(Lon, 8.25, 1e-6);
    EXPECT_TRUE(Form->Core().Engine()->MyHasPosition());  // shared by the service
    EXPECT_TRUE(GpsStatus->text().startsWith("Fix: ")) << GpsStatus->text().toStdString();
    // The flash counts down on the window's timer.
    const int Ticks = Form->MapPart().GpsFlashTicks();
    ASSERT_GT(Ticks, 0);
    for (int I = 0; I < Ticks; ++I)
        Form->GpsFlashTick();
    EXPECT_EQ(Form->MapPart().GpsFlashTicks(), 0);
    Form->GpsFlashTick();
    EXPECT_EQ(Form->MapPart().GpsFlashTicks(), 0);

    Gps->Disconnect();
    EXPECT_FALSE(Form->MapPart().GpsActive());
    Form->Core().Engine()->SetMyPosition(false, 0, 0);
    Gps->SetPollSeconds(5);
    Form->close();
}

// The settings window's GPS page acts on the service at once: a port is needed, Connect starts
// the reader on the chosen port and speed, the status follows, Disconnect stops it; Apply keeps
// the start choice in the service's preferences.
TEST(MapWindow, SettingsGpsPageConnectsAndDisconnectsTheService)
{
    auto Form = MakeMainWindow();
    TGpsService *Gps = Form->Core().Gps();
    ASSERT_NE(Gps, nullptr);
    Form->ShowSettingsTab(false);
    TSettingsForm *Page = Form->SettingsForm();
    ASSERT_NE(Page, nullptr);
    EXPECT_TRUE(Page->btnGpsConnect->isEnabled());
    EXPECT_EQ(Page->btnGpsConnect->text(), "Connect");
    EXPECT_EQ(Page->lblGpsStatus->text(), Gps->StatusText());
    Page->cbGpsPort->setEditText("  ");
    EXPECT_EQ(BoxTextOf([&] { Page->btnGpsConnect->click(); }),
              "Choose a serial port first - press Refresh if the list is empty.");
    EXPECT_FALSE(Gps->Connected());

    if (!TGpsPty::Available())
        GTEST_SKIP() << "socat is not installed";
    TGpsPty Pty;
    QString Why;
    ASSERT_TRUE(Pty.Start(Why, 9600)) << Why.toStdString();
    Page->cbGpsPort->setEditText(Pty.Port());
    Page->cbGpsBaud->setEditText("9600");
    Page->btnGpsConnect->click();
    EXPECT_TRUE(Gps->Connected());
    EXPECT_EQ(Gps->PortName(), Pty.Port());
    EXPECT_EQ(Gps->Baud(), 9600u);
    EXPECT_EQ(Page->btnGpsConnect->text(), "Disconnect");
    EXPECT_FALSE(Page->cbGpsPort->isEnabled());
    EXPECT_TRUE(Form->MapPart().GpsActive());
    ASSERT_TRUE(WaitFor([&] { return Page->lblGpsStatus->text().contains("waiting for data"); }, 5000));
    Page->btnGpsConnect->click();
    EXPECT_FALSE(Gps->Connected());
    EXPECT_EQ(Page->lblGpsStatus->text(), "Not connected");
    EXPECT_EQ(Page->btnGpsConnect->text(), "Connect");
    EXPECT_TRUE(Page->cbGpsPort->isEnabled());

    Page->chkGpsAuto->setChecked(false);
    Page->SaveGpsChoices();
    EXPECT_FALSE(Gps->AutoConnect());
    TGpsService Stored(nullptr);
    Stored.SetPrefsKey(NewGpsSettingsKey);
    Stored.LoadPrefs();
    EXPECT_EQ(Stored.PortName(), Pty.Port());
    EXPECT_EQ(Stored.Baud(), 9600u);
    EXPECT_FALSE(Stored.AutoConnect());
    Form->close();
}

// The tab in a 1024 x 768 main window: the top panel's groups go on a second row instead of
// off the right edge, the palette folds and the side panel narrows so the map keeps its width;
// opened by hand the palette stays open without changing the stored choice.
TEST(MapWindow, TheTabFitsA1024By768Window)
{
    auto Form = MakeMainWindow(96, QSize(1024, 768));
    WriteKelvorBool("ObjPaletteCollapsed", false);
    Form->ShowMapTab();
    TMapForm *Tab = Form->MapPart().MapForm();
    ASSERT_NE(Tab, nullptr);
    QTest::qWait(20);
    ASSERT_LT(Tab->width(), 874);
    TMapObjLayer *Objects = Tab->FindLayer<TMapObjLayer>();
    ASSERT_NE(Objects, nullptr);
    ASSERT_NE(Objects->FObjPanel, nullptr);
    const QWidget *Top = NamedChild<QWidget>(Tab, "pnlTop");
    const QLabel *ZoomLabel = NamedChild<QLabel>(Tab, "FLblZoom");
    const QPushButton *CentreButton = NamedChild<QPushButton>(Tab, "FBtnCentre");
    for (QWidget *W : Top->findChildren<QWidget *>()) {
        if (!W->isVisibleTo(Tab))
            continue;
        const QRect R(W->mapTo(Tab, QPoint(0, 0)), W->size());
        EXPECT_LE(R.right(), Tab->width() - 1) << W->metaObject()->className();
        EXPECT_LE(R.bottom(), Top->height() - 1) << W->metaObject()->className();
    }
    EXPECT_EQ(Top->height(), 180);
    EXPECT_EQ(CentreButton->mapTo(Tab, QPoint(0, 0)).y(), 90 + 35);
    EXPECT_TRUE(Objects->PaletteFolded());
    EXPECT_EQ(Objects->FObjPanel->width(), 30);
    EXPECT_EQ(Tab->SidePanel()->width(), Tab->width() - 30 - 360);
    EXPECT_EQ(Tab->ViewWidget()->width(), 360);
    // At least half of the tab is map, and every text of it is whole.
    EXPECT_GE(2 * Tab->ViewWidget()->width(), Tab->width());
    EXPECT_GE(2 * Tab->ViewWidget()->height(), Tab->height());
    const QStringList Faults = WindowFitFaults(Tab);
    EXPECT_TRUE(Faults.isEmpty()) << Faults.join('\n').toStdString();

    // Opened by hand, the palette takes the side panel's room: the side panel folds to a strip,
    // so that the map still has half of the tab; opening the side panel folds the palette again.
    Objects->PaletteFoldClick();
    QTest::qWait(20);
    EXPECT_EQ(Objects->FObjPanel->width(), 214);
    EXPECT_TRUE(Tab->SideFolded());
    EXPECT_EQ(Tab->SidePanel()->width(), 30);
    EXPECT_FALSE(NamedChild<QTreeWidget>(Tab, "FLv")->isVisibleTo(Tab));
    EXPECT_TRUE(NamedChild<QWidget>(Tab, "FBtnSideFold")->isVisibleTo(Tab));
    EXPECT_GE(2 * Tab->ViewWidget()->width(), Tab->width());
    EXPECT_FALSE(ReadKelvorBool("ObjPaletteCollapsed", true));
    EXPECT_TRUE(WindowFitFaults(Tab).isEmpty()) << WindowFitFaults(Tab).join('\n').toStdString();
    Tab->SideFoldClick();
    QTest::qWait(20);
    EXPECT_FALSE(Tab->SideFolded());
    EXPECT_TRUE(Objects->PaletteFolded());
    EXPECT_EQ(Tab->SidePanel()->width(), Tab->width() - 30 - 360);
    EXPECT_TRUE(NamedChild<QTreeWidget>(Tab, "FLv")->isVisibleTo(Tab));
    EXPECT_FALSE(ReadKelvorBool("ObjPaletteCollapsed", true));  // the stored choice stays open
    Objects->PaletteFoldClick();
    QTest::qWait(20);
    EXPECT_TRUE(Tab->SideFolded());
    // Folded by hand on a wide tab too, and opened again.
    Form->resize(1600, 900);
    QTest::qWait(50);
    EXPECT_FALSE(Tab->SideFolded());
    Tab->SideFoldClick();
    EXPECT_EQ(Tab->SidePanel()->width(), 30);
    Tab->SideFoldClick();
    EXPECT_EQ(Tab->SidePanel()->width(), 300);
    Form->resize(1024, 768);
    QTest::qWait(50);

    // Wide again: one row, the zoom group at the right edge as designed, panels at full width.
    Form->resize(1600, 900);
    QTest::qWait(50);
    EXPECT_EQ(Top->height(), 90);
    EXPECT_EQ(ZoomLabel->mapTo(Tab, QPoint(0, 0)).x() + ZoomLabel->width(), Tab->width() - 8);
    EXPECT_EQ(CentreButton->mapTo(Tab, QPoint(0, 0)).y(), 35);
    EXPECT_EQ(Objects->FObjPanel->width(), 214);
    EXPECT_EQ(Tab->SidePanel()->width(), 300);
    // Narrow once more: folded by the width again, until opened by hand.
    Form->resize(1024, 768);
    QTest::qWait(50);
    EXPECT_EQ(Objects->FObjPanel->width(), 30);
    Objects->PaletteFoldClick();
    Objects->PaletteFoldClick();  // folded by hand: stored
    EXPECT_TRUE(ReadKelvorBool("ObjPaletteCollapsed", false));
    WriteKelvorBool("ObjPaletteCollapsed", false);
    Form->close();
}

// The map's description under the station's lines wraps where it is longer than its column,
// on the small screen and the large one: the top panel grows to show all of it, a name without
// blanks included, and nothing of the tab is cut.
TEST(MapWindow, TheMapsDescriptionWrapsAndShowsWhole)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Named = Dir.filePath("named.mbtiles"), Blankless = Dir.filePath("blankless.mbtiles");
    const auto Write = [](const QString &APath, const QString &AName) {
        MapAround(APath, 52, 5);
        TSqlDb Db;
        Db.Open(APath);
        Db.Prepare("UPDATE metadata SET value = :V WHERE name = 'name'").Bind(":V", AName).Run();
    };
    Write(Named, "Training area north, topographic 1:25000, edition 2024");
    Write(Blankless, "training_area_north_topographic_25k_edition_2024_rev_3");
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        for (const QString &File : {Named, Blankless}) {
            SCOPED_TRACE(QString("%1 at %2").arg(QFileInfo(File).fileName()).arg(Size.width()).toStdString());
            WriteKelvorString("MapFile", File);
            TMapForm *Tab = ShownMapTab(*Form);
            ASSERT_NE(Tab, nullptr);
            QTest::qWait(20);
            QLabel *Info = NamedChild<QLabel>(Tab, "FLblMapInfo");
            const QString Want = Tab->MapName() + "  -  png, zoom 4..10";
            EXPECT_EQ(Info->text().remove(QChar(0x200B)), Want);
            EXPECT_EQ(Info->toolTip(), Qt::convertFromPlainText(Want, Qt::WhiteSpaceNormal));
            EXPECT_GT(Info->height(), 16);  // more than one line
            EXPECT_GE(Info->height(), Info->heightForWidth(Info->width()));
            const QWidget *Top = NamedChild<QWidget>(Tab, "pnlTop");
            EXPECT_LE(Info->mapTo(Top, QPoint(0, Info->height())).y(), Top->height());
            for (const QString &Line : WrapLines(Info->font(), Info->width(), Info->text()))
                EXPECT_LE(Info->fontMetrics().horizontalAdvance(Line), Info->width()) << Line.toStdString();
            const QStringList Faults = WindowFitFaults(Tab);
            EXPECT_TRUE(Faults.isEmpty()) << Faults.join('\n').toStdString();
            Screenshot(Form.get(), QString("map-description-%1-%2.png").arg(QFileInfo(File).baseName()).arg(Size.width()));
            Form->CloseLocalTab(LocalMapKey);
            QTest::qWait(20);
        }
        Form->close();
    }
    TRegKey Key;
    QString Why;
    ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why)) << Why.toStdString();
    for (const char *Value : {"MapFile", "MapViewZoom", "MapViewLat", "MapViewLon", "MapViewFile"})
        Key.DeleteValue(Value);
}

// Pictures of the map tab in the main window (1280 x 800, 1024 x 768 and 1920 x 1080) with
// stations around the own position, three of them in one vehicle with this station, one without
// a position, a GPS status with a fix and the list sorted as the engine gave it; then once that
// station has left and two others without a position came; in a dark and a light scheme.
TEST(MapWindow, ScreenshotMapTabWithStationsAndGps)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    for (const QSize Size : {QSize(1280, 800), QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        TChatEngine *Engine = Form->Core().Engine();
        Engine->SetMyColocationId("truck-7");
        for (const auto &[Scheme, Name] : {std::pair{csMsDosGreen, "green"}, std::pair{csChat, "chat"}}) {
            Form->ApplyColorScheme(Scheme);
            Form->ShowMapTab();
            TMapForm *Tab = Form->MapPart().MapForm();
            ASSERT_NE(Tab, nullptr);
            NamedChild<QTimer>(Tab, "FPeerTimer")->stop();  // the engine's own table would replace the stations below
            QList<TPeerInfo> Peers = {Peer("Anna <i>recon</i>", true, 52.101, 5.101, "truck-7"),
                                      Peer("Bert", true, 52.102, 5.102, "truck-7"),
                                      Peer("Carl", true, 52.103, 5.103, "truck-7"), Peer("Dora_admin", true, 52.16, 5.03),
                                      Peer("Emil", true, 52.05, 5.22), Peer("Quiet", false, 0, 0)};
            Tab->ShowPeers(Peers);
            Tab->ShowGpsStatus("Fix: " + FormatMgrs(52.1, 5.1, 5) + "  (52.100000, 5.100000)  -  9 sat  -  4.2 km/h  -  12 m",
                               GpsColorGreen);
            Tab->SetOwnPosition(52.1, 5.1);
            Tab->ShowView(12, 52.1, 5.1);
            Tab->BuildMarkers();
            Tab->RefreshStationList();
            Tab->RedrawAfterMove();
            Screenshot(Form.get(), QString("map-tab-stations-%1-%2.png").arg(Name).arg(Size.width()));
            Peers.removeLast();
            Peers = QList<TPeerInfo>{Peer("Fritz", false, 0, 0), Peer("Gert", false, 0, 0)} + Peers;
            Tab->ShowPeers(Peers);
            Screenshot(Form.get(), QString("map-tab-stations-changed-%1-%2.png").arg(Name).arg(Size.width()));
            Form->CloseLocalTab(LocalMapKey);
            QTest::qWait(20);
        }
        Engine->SetMyColocationId(QString());
        Engine->SetMyPosition(false, 0, 0);
        Form->close();
    }
}

// A picture of the map tab as the window makes it, with both overlays on the map: map objects
// (three drafts) and companion contacts (a ship with its trail, an aircraft and a training
// contact), the object palette at the left and the contacts switch with its count at the bottom
// of the side panel.
TEST(MapWindow, ScreenshotMapTabWithObjectsAndContacts)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    auto Form = MakeMainWindow(96, QSize(1280, 800));
    TMapObjectCenter *Objects = Form->Core().MapObjects();
    ASSERT_NE(Objects, nullptr);
    Form->ApplyColorScheme(csChat);
    Form->ShowMapTab();
    TMapForm *Tab = Form->MapPart().MapForm();
    ASSERT_NE(Tab, nullptr);
    NamedChild<QTimer>(Tab, "FPeerTimer")->stop();
    Tab->ShowView(13, 52, 5);
    Tab->RedrawAfterMove();
    QTest::qWait(50);

    const auto Place = [Objects](const QString &ASymbol, const QString &AName, double ALat, double ALon) {
        TMapObj O = Objects->CreateDraft(Objects->LibIdForSymbol(ASymbol), ALat, ALon);
        O.Name = AName;
        EXPECT_TRUE(Objects->SaveDraft(O));
    };
    Place("tank", "Forward post", 52.004, 4.99);
    Place("infantry", "Relay", 51.996, 4.985);
    Place("recon", "Bridge guard", 52.006, 5.008);

    const int W = Tab->ViewWidget()->width(), H = Tab->ViewWidget()->height();
    const auto Post = [Tab](const QString &AKind, const QString &AId, const QString &AName, int AX, int AY, double ACourse) {
        TLinkPost P;
        P.Kind = "position";
        P.ContactKind = AKind;
        P.ContactId = AId;
        P.ContactName = AName;
        P.HasPos = true;
        P.HasCourse = true;
        P.Course = ACourse;
        Tab->ScreenToLatLon(AX, AY, P.Lat, P.Lon);
        return P;
    };
    LinkContacts().Clear();
    for (int I = 6; I >= 0; --I)
        LinkContacts().Update(Post("ship", "244123456", "EVA", W / 2 + 60 - 20 * I, H / 2 + 120 + 4 * I, 75));
    LinkContacts().Update(Post("aircraft", "4840D6", "KLM1234", W / 2 + 150, H / 2 - 140, 225));
    TLinkPost Drill = Post("ship", "244999999", "DRILL", W / 2 - 150, H / 2 - 150, 200);
    Drill.Simulated = true;
    LinkContacts().Update(Drill);
    QTest::qWait(2200);  // the switch counts the contacts at its next tick
    Screenshot(Form.get(), "map-tab-objects-contacts.png");
    LinkContacts().Clear();
    Form->close();
}

// The map tab's GPS status reads at 4.5:1 on the tab in every scheme, in each of its states.
TEST(MapWindow, GpsStatusReadsInEveryScheme)
{
    for (const TColorScheme Scheme : ColorMenuOrder) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        const TSchemeColors Colors = SchemeColors(Scheme, TCustomStyle());
        SetSchemeUiPalette(Scheme, Colors);
        SetDialogPalette(Colors.ListBg, Colors.TextColor, SchemeDialogMuted(Colors), SchemeIsDark(Scheme));
        for (const int Gps : {GpsColorWindowText, GpsColorGreen, GpsColorOrange, GpsColorRed})
            EXPECT_GE(ContrastRatio(GpsStatusTextColor(Gps), DialogBackColor()), 4.5) << "GPS status " << Gps;
    }
}

// A scheme chosen while the map tab is open reaches the object palette the layer made (its panel,
// search field and category box) and the GPS status shown: they take the new scheme's colours,
// not those they were made with.
TEST(MapWindow, PaletteAndGpsStatusFollowASchemeChosenWhileTheTabIsOpen)
{
    auto Form = MakeMainWindow(96, QSize(1920, 1080));
    Form->ApplyColorScheme(csMsDosGreen);
    Form->ShowMapTab();
    TMapForm *Tab = Form->MapPart().MapForm();
    ASSERT_NE(Tab, nullptr);
    TMapObjLayer *Layer = Tab->FindLayer<TMapObjLayer>();
    ASSERT_NE(Layer, nullptr);
    ASSERT_NE(Layer->FObjPanel, nullptr);
    Tab->ShowGpsStatus("Not connected", GpsColorGreen);
    for (const TColorScheme Scheme : {csChat, csMsDosGreen, csChat}) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        Form->ApplyColorScheme(Scheme);
        EXPECT_EQ(NamedChild<QLabel>(Tab, "FLblGpsStatus")->palette().color(QPalette::WindowText),
                  ToQColor(GpsStatusTextColor(GpsColorGreen)));
        EXPECT_GE(ContrastRatio(GpsStatusTextColor(GpsColorGreen), DialogBackColor()), 4.5);
        EXPECT_EQ(Layer->FObjPanel->palette().color(QPalette::Window), ToQColor(UiColors.Panel));
        EXPECT_EQ(Layer->FObjList->palette().color(QPalette::Base), ToQColor(UiColors.Panel));
        for (QWidget *Input : {static_cast<QWidget *>(Layer->FObjEdtSearch), static_cast<QWidget *>(Layer->FObjCmbCat)}) {
            EXPECT_EQ(Input->palette().color(QPalette::Base), ToQColor(UiColors.Input));
            EXPECT_EQ(Input->palette().color(QPalette::Text), ToQColor(UiColors.Text));
        }
    }
    Form->close();
}

// Pictures of the map tab at 1024 x 768 and 1920 x 1080, in the default and the light scheme:
// the object palette opened by hand, three objects with their labels (a selected draft, a
// distributed one and one more draft) and the draft strip at the top of the map.
TEST(MapWindow, ScreenshotMapTabWithPaletteAndDraftStrip)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        TMapObjectCenter *Objects = Form->Core().MapObjects();
        ASSERT_NE(Objects, nullptr);
        const auto Place = [Objects](const QString &ASymbol, const QString &AName, double ALat, double ALon) {
            TMapObj O = Objects->CreateDraft(Objects->LibIdForSymbol(ASymbol), ALat, ALon);
            O.Name = AName;
            EXPECT_TRUE(Objects->SaveDraft(O));
            return O.Id;
        };
        const QString Post = Place("tank", "Hill post", 52.0, 5.0);
        Place("infantry", "Relay", 51.997, 4.994);
        Place("recon", "Bridge guard", 52.003, 5.006);
        for (const auto &[Scheme, Name] : {std::pair{csMsDosGreen, "default"}, std::pair{csChat, "light"}}) {
            Form->ApplyColorScheme(Scheme);
            Form->ShowMapTab();
            TMapForm *Tab = Form->MapPart().MapForm();
            ASSERT_NE(Tab, nullptr);
            NamedChild<QTimer>(Tab, "FPeerTimer")->stop();
            TMapObjLayer *Layer = Tab->FindLayer<TMapObjLayer>();
            ASSERT_NE(Layer, nullptr);
            if (Layer->PaletteFolded())
                Layer->PaletteFoldClick();
            Tab->ShowView(15, 52, 5);
            Tab->RedrawAfterMove();
            Layer->FocusObject(Post);
            QTest::qWait(50);
            Screenshot(Form.get(), QString("map-tab-palette-strip-%1-%2.png").arg(Name).arg(Size.width()));
            Form->CloseLocalTab(LocalMapKey);
            QTest::qWait(20);
        }
        for (const TMapObj &O : Objects->Objects(Objects->ActiveMission().Id))
            Objects->DeleteObj(O.Id);
        WriteKelvorBool("ObjPaletteCollapsed", false);
        Form->close();
    }
}

// The map tab with the object palette opened by hand and a selected draft, on both screens and in
// the default and the light scheme: at least half of the tab is map (the side panel folds for the
// palette on the small screen), the draft strip lies inside the map, and every text of the tab,
// the strip and the side panel is whole.
TEST(MapWindow, TheTabWithPaletteAndDraftStripFitsBothScreens)
{
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        TMapObjectCenter *Objects = Form->Core().MapObjects();
        ASSERT_NE(Objects, nullptr);
        TMapObj Draft = Objects->CreateDraft(Objects->LibIdForSymbol("tank"), 52, 5);
        Draft.Name = "Hill post";
        ASSERT_TRUE(Objects->SaveDraft(Draft));
        for (const TColorScheme Scheme : {csMsDosGreen, csChat}) {
            SCOPED_TRACE(QString("%1 at %2").arg(SchemeCaption(Scheme)).arg(Size.width()).toStdString());
            Form->ApplyColorScheme(Scheme);
            Form->ShowMapTab();
            TMapForm *Tab = Form->MapPart().MapForm();
            ASSERT_NE(Tab, nullptr);
            TMapObjLayer *Layer = Tab->FindLayer<TMapObjLayer>();
            ASSERT_NE(Layer, nullptr);
            if (Layer->PaletteFolded())
                Layer->PaletteFoldClick();
            Tab->ShowPeers({Peer("Anna", true, 52.1, 5.1), Peer("Bert", true, 52.2, 5.2)});
            Tab->RefreshStationList();
            Tab->ShowView(15, Tab->CentreLat(), Tab->CentreLon());
            Layer->FocusObject(Draft.Id);
            QTest::qWait(50);
            ASSERT_FALSE(Layer->PaletteFolded());
            ASSERT_NE(Layer->FObjStrip, nullptr);
            // With the palette open, then folded (the side panel open beside the map instead).
            for (const bool Folded : {false, true}) {
                SCOPED_TRACE(Folded ? "palette folded" : "palette open");
                if (Folded) {
                    Layer->PaletteFoldClick();
                    QTest::qWait(20);
                    EXPECT_FALSE(Tab->SideFolded());
                }
                ASSERT_TRUE(Layer->FObjStrip->isVisible());
                EXPECT_GE(2 * Tab->ViewWidget()->width(), Tab->width());
                EXPECT_GE(Layer->FObjStrip->x(), 0);
                EXPECT_LE(Layer->FObjStrip->geometry().right(), Tab->ViewWidget()->width() - 1);
                const QStringList Faults = WindowFitFaults(Tab);
                EXPECT_TRUE(Faults.isEmpty()) << Faults.join('\n').toStdString();
            }
            Layer->PaletteFoldClick();
            Form->CloseLocalTab(LocalMapKey);
            QTest::qWait(20);
        }
        Objects->DeleteObj(Draft.Id);
        WriteKelvorBool("ObjPaletteCollapsed", false);
        Form->close();
    }
}
