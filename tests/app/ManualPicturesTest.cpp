// The pictures of the manual (docs/manual/images), taken from the main window at 1024 x 768 in
// the light colour scheme, which the test puts in force itself (whatever scheme the tests before
// it left stored) and takes back afterwards; each of a tab as the window shows it: the map tab
// with a map file, stations and map objects, the Object Library tab, the Tasks tab; and the help
// window itself. Saved only when KELVOR_SCREENSHOT_DIR names a folder (run under Xvfb with
// QT_QPA_PLATFORM=xcb for real fonts and styles).
// The pictures of the later chapters come from the screenshot tests of their own windows (bash
// scripts/screenshots, then copied under these names, the main-window ones cut to the tab at
// 677 x 712 from (347, 20), the viewer scaled to 760 wide): df-panel.png from DfWindow.Screenshots
// (df-window-1024x768), companion-link.png from LinkDialogs.Screenshot (link-window),
// assist-viewer.png from QuarnViewer.Screenshot (viewer-fit-smooth-1024x768), time-sync.png from
// ToolsWindowPart.TimeSyncScreenshot (timesync-window-light), remote-stations.png from
// StationsWindow.Screenshots (stations-default-1024), network-check.png from NetCheckTab.Screenshot
// (netcheck-tab-1024x768).

#include "app/UHtmlView.h"
#include "map/UMapDlg.h"
#include "map/UMapView.h"
#include "mapobjects/UMapObjLayer.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UObjLibraryDlg.h"
#include "platform/USettingsStore.h"
#include "platform/sqldb.h"
#include "tasks/UPublishTaskDlg.h"
#include "tasks/UTaskCenter.h"
#include "net/UIsoClock.h"
#include "net/UChatCore.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/NamedChild.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>

#include <cmath>

namespace {

struct TManualLatLon {
    double Lat, Lon;
};

// A painted countryside around 52.37 N 4.90 E: fields, a wood, a lake, a river and two roads,
// cut into PNG tiles of levels 11 to 14 and stored as a raster MBTiles file.
bool WriteManualMap(const QString &APath)
{
    const double West = 4.80, East = 5.00, South = 52.30, North = 52.44;
    const QList<TManualLatLon> River = {{52.44, 4.83}, {52.40, 4.86}, {52.37, 4.85}, {52.34, 4.90}, {52.30, 4.93}};
    const QList<TManualLatLon> RoadA = {{52.30, 4.81}, {52.35, 4.88}, {52.38, 4.93}, {52.44, 4.99}};
    const QList<TManualLatLon> RoadB = {{52.36, 4.80}, {52.37, 4.90}, {52.36, 5.00}};
    const QList<TManualLatLon> Wood = {{52.41, 4.91}, {52.43, 4.95}, {52.42, 4.99}, {52.39, 4.98}, {52.39, 4.93}};
    const QList<TManualLatLon> Lake = {{52.32, 4.95}, {52.335, 4.97}, {52.325, 4.99}, {52.31, 4.975}};
    TSqlDb Db;
    Db.Open(APath);
    Db.Exec("CREATE TABLE metadata (name TEXT, value TEXT)");
    for (const auto &[Name, Value] : QList<QPair<QString, QString>>{{"name", "Countryside"},
                                                                     {"format", "png"},
                                                                     {"minzoom", "11"},
                                                                     {"maxzoom", "14"},
                                                                     {"bounds", "4.80,52.30,5.00,52.44"}})
        Db.Prepare("INSERT INTO metadata VALUES (:N, :V)").Bind(":N", Name).Bind(":V", Value).Run();
    Db.Exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
    for (int Z = 11; Z <= 14; ++Z) {
        const auto Pixel = [Z](const TManualLatLon &P) { return QPointF(LonToWorldX(P.Lon, Z), LatToWorldY(P.Lat, Z)); };
        const auto Path = [&](const QList<TManualLatLon> &APoints) {
            QPainterPath Result;
            for (const TManualLatLon &P : APoints)
                Result.elementCount() == 0 ? Result.moveTo(Pixel(P)) : Result.lineTo(Pixel(P));
            return Result;
        };
        const int X0 = int(LonToWorldX(West, Z)) / 256, X1 = int(LonToWorldX(East, Z)) / 256;
        const int Y0 = int(LatToWorldY(North, Z)) / 256, Y1 = int(LatToWorldY(South, Z)) / 256;
        for (int X = X0; X <= X1; ++X)
            for (int Y = Y0; Y <= Y1; ++Y) {
                QImage Tile(256, 256, QImage::Format_RGB888);
                Tile.fill(QColor(226, 232, 200));
                QPainter P(&Tile);
                P.setRenderHint(QPainter::Antialiasing);
                P.translate(-X * 256.0, -Y * 256.0);
                const double Scale = std::pow(2.0, Z - 11);
                P.setPen(Qt::NoPen);
                P.setBrush(QColor(150, 190, 120));
                QPainterPath WoodPath = Path(Wood);
                WoodPath.closeSubpath();
                P.drawPath(WoodPath);
                P.setBrush(QColor(150, 190, 230));
                QPainterPath LakePath = Path(Lake);
                LakePath.closeSubpath();
                P.drawPath(LakePath);
                P.setBrush(Qt::NoBrush);
                P.setPen(QPen(QColor(150, 190, 230), 3 * Scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                P.drawPath(Path(River));
                for (const auto *Road : {&RoadA, &RoadB}) {
                    P.setPen(QPen(QColor(160, 150, 130), 2.5 * Scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    P.drawPath(Path(*Road));
                    P.setPen(QPen(QColor(250, 220, 150), 1.5 * Scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    P.drawPath(Path(*Road));
                }
                P.end();
                QByteArray Png;
                QBuffer Buf(&Png);
                Buf.open(QIODevice::WriteOnly);
                if (!Tile.save(&Buf, "PNG"))
                    return false;
                Db.Prepare("INSERT INTO tiles VALUES (:Z, :X, :Y, :D)")
                    .Bind(":Z", qint64(Z))
                    .Bind(":X", qint64(X))
                    .Bind(":Y", qint64((1 << Z) - 1 - Y))
                    .BindBlob(":D", Png)
                    .Run();
            }
    }
    return true;
}

void ManualSetPref(const QString &AName, const QString &AValue)
{
    TRegKey Key;
    QString Why;
    ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why)) << Why.toStdString();
    Key.WriteString(AName, AValue);
    ASSERT_TRUE(Key.Flush(Why));
}

TPeerInfo ManualPeer(const QString &AGuid, const QString &AName, double ALat, double ALon)
{
    TPeerInfo P;
    P.Guid = AGuid;
    P.Name = AName;
    P.HasPosition = true;
    P.Latitude = ALat;
    P.Longitude = ALon;
    return P;
}

}  // namespace

TEST(ManualPictures, Screenshots)
{
    if (qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "KELVOR_SCREENSHOT_DIR is not set";
    QTemporaryDir Temp;
    ASSERT_TRUE(Temp.isValid());
    const QString MapFile = Temp.filePath("countryside.mbtiles");
    ASSERT_TRUE(WriteManualMap(MapFile));
    ManualSetPref("MapFile", MapFile);

    auto Form = MakeMainWindow(96, QSize(1024, 768));
    const TColorScheme OldScheme = Form->ColorScheme();
    Form->ApplyColorScheme(csChat);  // the light scheme
    TChatEngine *Engine = Form->Core().Engine();
    ASSERT_NE(Engine, nullptr);
    const QString OldName = Engine->MyName();
    Engine->SetMyName("alpha");
    Engine->SetMyPosition(true, 52.372, 4.880);

    // ---- the map tab: two stations beside the own one, and three map objects
    TMapObjectCenter &Objects = *Form->Core().MapObjects();
    TMapObj Tank = Objects.CreateDraft(Objects.LibIdForSymbol("tank"), 52.381, 4.915);
    ASSERT_FALSE(Tank.Id.isEmpty());
    Tank.Name = "Tank platoon 2";
    ASSERT_TRUE(Objects.SaveDraft(Tank));
    TMapObj Emitter = Objects.CreateDraft(Objects.LibIdForSymbol("unknown_emitter"), 52.357, 4.935);
    ASSERT_FALSE(Emitter.Id.isEmpty());
    Emitter.Name = "Relay 45.3";
    Emitter.Draft = false;
    Emitter.Audience = "Everyone";
    Objects.StoreObj(Emitter);
    Form->ShowMapTab();
    TMapForm *Map = Form->MapPart().MapForm();
    ASSERT_NE(Map, nullptr);
    QTest::qWait(200);  // the map file opens once the tab is shown
    Map->ShowPeers({ManualPeer("{B0000000-0000-4000-8000-0000000000B1}", "bravo", 52.389, 4.861),
                    ManualPeer("{C0000000-0000-4000-8000-0000000000C1}", "charlie", 52.352, 4.902)});
    Map->CentreOn(52.372, 4.905);
    Map->ZoomTo(12, QPoint(Map->ViewWidget()->width() / 2, Map->ViewWidget()->height() / 2));
    NamedChild<QSlider>(Map, "FTbBright")->setValue(100);
    for (QObject *Child : Map->children())
        if (auto *ObjLayer = dynamic_cast<TMapObjLayer *>(Child))
            ObjLayer->SelectObject(Tank.Id);
    Map->InvalidateBase();
    QTest::qWait(200);
    Screenshot(Map, "map-tab.png");

    // ---- the Object Library tab of an office station
    Engine->SetMyName("hq_office");
    Form->ShowObjLibraryTab();
    TObjLibraryForm *Lib = Form->ObjLibraryPart().ObjLibForm();
    ASSERT_NE(Lib, nullptr);
    Lib->Reload();
    Lib->FList->setCurrentRow(2);
    Screenshot(Lib, "object-library.png");
    Engine->SetMyName("alpha");

    // ---- the Tasks tab with a received task and its answer
    TTaskCenter &Center = *Form->Core().Tasks();
    Center.ClearAll();
    TTask In;
    In.Id = "5c1e00000000000000000000000000a1";
    In.Incoming = true;
    In.CreatorGuid = "{C0000000-0000-4000-8000-0000000000C1}";
    In.CreatorName = "charlie";
    In.CreatedUtc = NowUtcIso();
    In.Title = "Watch 30-88 MHz near the bridge";
    In.Priority = 2;
    In.Category = "ES";
    In.DeadlineUtc = LocalToIsoUtc(DateTimeFromQt(QDateTime::currentDateTime().addDays(1)));
    In.ToText = "alpha";
    In.MyStatus = "BUSY";
    Center.StoreTask(In);
    TTask In2 = In;
    In2.Id = "5c1e00000000000000000000000000a2";
    In2.Title = "Report the state of the road north";
    In2.Priority = 0;
    In2.Category = "GEN";
    In2.MyStatus = QString();
    Center.StoreTask(In2);
    Form->ShowTasksTab(false);
    ASSERT_NE(Form->TasksPart().TasksForm(), nullptr);
    Screenshot(Form->TasksPart().TasksForm(), "tasks-tab.png");
    Center.ClearAll();
    Form->ShowView(QString());

    // ---- the help window as it shows the new chapters (to look at, not for the manual)
    if (THtmlViewForm *Viewer = ShowHtmlHelp(Form.get(), QStringLiteral(KELVOR_HELP_DIR "/") + ManualFileName,
                                             "map", "Kelvor Manual", false)) {
        Viewer->resize(1000, 740);
        Screenshot(Viewer, "help-window-map.png");
        Viewer->ShowAt("objects", true);
        Screenshot(Viewer, "help-window-objects.png");
        Viewer->ShowAt("df", true);
        Screenshot(Viewer, "help-window-df.png");
        Viewer->ShowAt("assist", true);
        Screenshot(Viewer, "help-window-assist.png");
        Viewer->SetLook("Kelvor Manual", true);
        Screenshot(Viewer, "help-window-objects-dark.png");
        Viewer->close();
    }
    Engine->SetMyName(OldName);
    Engine->SetMyPosition(false, 0, 0);
    ManualSetPref("MapFile", QString());
    Form->ApplyColorScheme(OldScheme);
    Form->close();
}
