// The map tab's files: which file opens at start, what a reload changes, the GeoPackage of
// layers chosen as a map, the start centre, the refresh interval and the end of the window.

#include "map/UDefaultMap.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"
#include "map/UGeoPackage.h"
#include "tests/support/WhenModalShows.h"
#include "tests/map/GpkgTestTools.h"
#include "tests/map/TestTiff.h"
#include "tests/map/MapTabKit.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/NamedChild.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

namespace {

// Stores settings through TRegKey, lets TMapForm act on them and checks both what the tab shows
// and what it leaves stored. A setting has to be written before the call that reads it, such as
// InitTick, ReloadMapFile or LoadOverlay; Pref then reads it back through a key of its own.
// Message boxes are modal, so CaptureBox must be armed before the call that opens one. Most maps
// are generated in the fixture's temporary folder, and a test whose MakeMap fails is skipped.
void SetPref(const QString &AName, const QString &AValue)
{
    TRegKey Key;
    QString Why;
    // A failed ASSERT returns from this helper only; the calling test records the failure and runs
    // on.
    ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why)) << Why.toStdString();
    Key.WriteString(AName, AValue);
    ASSERT_TRUE(Key.Flush(Why)) << Why.toStdString();
}

// An empty result can mean a stored empty string or no value at all; AExists tells the two apart.
QString Pref(const QString &AName, bool *AExists = nullptr)
{
    TRegKey Key;
    QString Why, Value;
    bool Exists = Key.OpenUser(KelvorKey, false, Why) && Key.ReadString(AName, Value);
    if (AExists)
        *AExists = Exists;
    return Value;
}

// The text of the next message box, which is closed.
void CaptureBox(QString &AText)
{
    // AText is captured by reference and filled only when the box shows, so the caller's string
    // must still exist then. A dialog of another type leaves it unchanged but is rejected too,
    // which ends its modal loop.
    WhenModalShows([&AText](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox))
            AText = Msg->Text();
        ABox->reject();
    });
}

// A small map around (52.25 N, 5 E): in EPSG:4326 it is drawn as a reprojected source.
bool MakeMap(const QString &APath, QString &AWhy)
{
    // 200 x 100 pixels of 0.005 degrees from the corner 4.5 E, 52.5 N cover 4.5..5.5 E and
    // 52.0..52.5 N, hence the middle at 52.25, 5.0.
    return MakeGradient(APath, "rgb", 200, 100, 4326, 4.5, 52.5, 0.005, 0.005, {}, AWhy);
}

// The current folder for a scope.
class TCurrentDir
{
public:
    // FOld is initialised before the body changes the folder, so it holds the folder to go back
    // to.
    explicit TCurrentDir(const QString &ADir) : FOld(QDir::currentPath()) { QDir::setCurrent(ADir); }
    ~TCurrentDir() { QDir::setCurrent(FOld); }

private:
    QString FOld;
};

} // namespace

TEST_F(MapTabTest, DefaultCandidatesInTheirOrder)
{
    const QStringList List = TMapForm::DefaultMapCandidates("/maps/area.mbtiles");
    // The saved file comes first, then five entries for each of four folders: 1 + 4 * 5 = 21.
    // Entries 1 to 5 belong to the program's folder, so 6 starts its parent and 20 ends the
    // current folder.
    ASSERT_EQ(List.size(), 21);
    EXPECT_EQ(List[0], "/maps/area.mbtiles");
    const QString Program = QCoreApplication::applicationDirPath();
    EXPECT_EQ(List[1], QDir(Program).filePath("kelvor.mbtiles"));
    EXPECT_EQ(List[2], QDir(Program).filePath("map.mbtiles"));
    EXPECT_EQ(List[3], QDir(Program).filePath("kelvor.mbtiles"));
    EXPECT_EQ(List[4], QDir(Program).filePath("kelvor.tif"));
    EXPECT_EQ(List[5], QDir(Program).filePath("kelvor.tiff"));
    EXPECT_EQ(List[6], QDir(QFileInfo(Program).path()).filePath("kelvor.mbtiles"));
    EXPECT_EQ(List[20], QDir(QDir::currentPath()).filePath("kelvor.tiff"));

    // The words the settings and the technical information show name these same folders.
    const QString Program2 = QFileInfo(Program).path();
    const QString Places = DefaultMapPlaces();
    EXPECT_TRUE(Places.startsWith("the first of kelvor.mbtiles, map.mbtiles, kelvor.tif or kelvor.tiff found in " + Program +
                                  ", " + Program2))
        << Places.toStdString();
    EXPECT_TRUE(Places.endsWith(" or the folder Kelvor was started in (" + QDir::currentPath() + ")")) << Places.toStdString();
    for (const QString &Folder : DefaultMapFolders())
        EXPECT_TRUE(Places.contains(Folder)) << Folder.toStdString();
}

TEST_F(MapTabTest, ASavedFileThatVanishedOpensADefaultAndStaysTheChoice)
{
    QString Why;
    const QString Tif = FTemp.filePath("kelvor.tif");
    if (!MakeMap(Tif, Why))
        GTEST_SKIP() << Why.toStdString();
    const QString Gone = FTemp.filePath("gone.mbtiles");
    SetPref("MapFile", Gone);
    // The current folder is the last one searched, so kelvor.tif is found here only if no earlier
    // folder holds a default map.
    TCurrentDir Here(FTemp.path());
    MakeForm();
    // MakeForm stops the start timer, so the test makes the start step itself.
    FForm->InitTick();
    ASSERT_TRUE(FForm->HasMap());
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QFileInfo(FForm->MapPath()).canonicalFilePath(), QFileInfo(Tif).canonicalFilePath());
    EXPECT_EQ(Pref("MapFile"), Gone) << "a default file is shown, not remembered";
    EXPECT_EQ(FForm->LoadedMapPref(), Gone);

    // Without a saved choice the default opens and the choice stays empty.
    delete FForm;
    // MakeForm overwrites the pointer without deleting the old tab. Clearing it here also keeps
    // TearDown from deleting the tab twice if an ASSERT below ends the test first.
    FForm = nullptr;
    {
        TRegKey Key;
        ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why));
        Key.DeleteValue("MapFile");
        ASSERT_TRUE(Key.Flush(Why));
    }
    MakeForm();
    FForm->InitTick();
    EXPECT_TRUE(FForm->HasMap());
    bool Exists = false;
    EXPECT_EQ(Pref("MapFile", &Exists), "");
    EXPECT_TRUE(Exists) << "an absent value becomes an empty one";
}

TEST_F(MapTabTest, ReloadOnlyReopensWhatChanged)
{
    QString Why;
    const QString A = FTemp.filePath("a.tif"), B = FTemp.filePath("b.tif");
    if (!MakeMap(A, Why) || !MakeMap(B, Why))
        GTEST_SKIP() << Why.toStdString();
    SetPref("MapFile", A);
    // Neither a.tif nor b.tif is a default name, so this folder cannot supply a map once the
    // choice is emptied.
    TCurrentDir Here(FTemp.path());
    MakeForm();
    FForm->InitTick();
    ASSERT_TRUE(FForm->HasMap());
    // Kept only to compare addresses; it is not dereferenced after later reloads, which may free
    // the source.
    const TMapTileSource *First = FForm->TileSource();

    FForm->ReloadMapFile();  // the same choice: the map stays open as it is
    EXPECT_EQ(FForm->TileSource(), First);

    SetPref("MapFile", B);
    FForm->ReloadMapFile();
    EXPECT_EQ(FForm->MapPath(), B);
    EXPECT_EQ(Pref("MapFile"), B);

    SetPref("MapFile", "");
    FForm->ReloadMapFile();
    EXPECT_FALSE(FForm->HasMap());
    EXPECT_EQ(NamedChild<QLabel>(FForm, "FLblMapInfo")->text(), "No map loaded - choose one in Settings > Maps.");
    // With no map open the zoom range falls back to 0..20.
    EXPECT_EQ(FForm->MinZoom(), 0);
    EXPECT_EQ(FForm->MaxZoom(), 20);
}

TEST_F(MapTabTest, AGeoPackageOfLayersAsTheMapGivesTheOverlayAdvice)
{
    GPKG_REQUIRE_TOOLS();
    QString Why;
    QByteArray Out;
    const QString Json = FTemp.filePath("roads.geojson"), Gpkg = FTemp.filePath("roads.gpkg");
    QFile J(Json);
    ASSERT_TRUE(J.open(QIODevice::WriteOnly));
    J.write(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"A1"},
        "geometry":{"type":"LineString","coordinates":[[4.9,52.3],[5.1,52.4]]}}]})");
    // Closing writes out the buffered text before ogr2ogr reads the file.
    J.close();
    ASSERT_TRUE(GpkgRunTool("ogr2ogr", {"-q", "-f", "GPKG", Gpkg, Json}, Out, Why)) << Why.toStdString();
    MakeForm();
    QString Text;
    CaptureBox(Text);
    FForm->OpenMapFile(Gpkg);
    EXPECT_EQ(Text, "This GeoPackage holds layers (points, lines, areas) but no map tiles.\n\nChoose it under Settings > "
                    "Maps > Overlay layers to draw it over a map; as the map file itself it has nothing to show.");
    EXPECT_FALSE(FForm->HasMap());

    // As the overlay it loads and is named in the information label.
    SetPref("MapOverlayFile", "  " + Gpkg + " ");
    // The stored path has spaces at both ends, which must not stop the overlay from opening.
    FForm->LoadOverlay();
    ASSERT_TRUE(FForm->HasOverlay());
    const QString Info = NamedChild<QLabel>(FForm, "FLblMapInfo")->text();
    EXPECT_TRUE(Info.endsWith("  |  Overlay: roads, 1 layer(s), 1 feature(s)")) << Info.toStdString();
}

TEST_F(MapTabTest, TheStartCentreIsTheMapsMiddleUnlessTheStationHasAPosition)
{
    QString Why;
    const QString Tif = FTemp.filePath("area.tif");
    if (!MakeMap(Tif, Why))
        GTEST_SKIP() << Why.toStdString();
    MakeForm();
    FForm->OpenMapFile(Tif);
    ASSERT_TRUE(FForm->HasMap());
    // The tolerance of 0.01 degrees is two of the map's pixels.
    EXPECT_NEAR(FForm->CentreLat(), 52.25, 0.01);
    EXPECT_NEAR(FForm->CentreLon(), 5.0, 0.01);
    // The start zoom is 10 pulled into the map's range: a map with levels 0..8 would start at 8.
    EXPECT_EQ(FForm->Zoom(), std::min(std::max(FForm->MinZoom(), 10), FForm->MaxZoom()));
    // A file opened by OpenMapFile is remembered, unlike a default found at start.
    EXPECT_EQ(Pref("MapFile"), Tif);
    delete FForm;
    FForm = nullptr;

    // Set before the tab is made, which takes it as its centre even without a map. The point lies
    // south of the map's 52.0 edge, so opening the map must not pull the centre back.
    FEngine->SetMyPosition(true, 48.5, 2.25);
    MakeForm();
    EXPECT_DOUBLE_EQ(FForm->CentreLat(), 48.5);
    FForm->OpenMapFile(Tif);
    ASSERT_TRUE(FForm->HasMap());
    EXPECT_DOUBLE_EQ(FForm->CentreLat(), 48.5);
    EXPECT_DOUBLE_EQ(FForm->CentreLon(), 2.25);
}

TEST_F(MapTabTest, RefreshIntervalTexts)
{
    MakeForm();
    int Raised = 0;
    FForm->OnPollIntervalChanged = [&Raised](TMapForm *) { ++Raised; };
    for (const char *Text : {"0", "abc", "-3"}) {
        NamedChild<QLineEdit>(FForm, "FEdtInterval")->setText(Text);
        EXPECT_EQ(NamedChild<QTimer>(FForm, "FPeerTimer")->interval(), 5000) << Text;
    }
    EXPECT_EQ(Raised, 0);
    // The timer kept its 5 seconds for these texts, yet PollSeconds reports the lower limit of 1,
    // so the two can differ.
    EXPECT_EQ(FForm->PollSeconds(), 1) << "-3 clamped";
    NamedChild<QLineEdit>(FForm, "FEdtInterval")->setText("7200");
    // 7200 seconds is cut to the upper limit of 3600, and this accepted change raises the callback
    // once.
    EXPECT_EQ(NamedChild<QTimer>(FForm, "FPeerTimer")->interval(), 3600 * 1000);
    EXPECT_EQ(Raised, 1);
    EXPECT_EQ(FForm->PollSeconds(), 3600);
    FForm->SetPollSeconds(0);
    EXPECT_EQ(NamedChild<QLineEdit>(FForm, "FEdtInterval")->text(), "1");
}

TEST_F(MapTabTest, TheEmbeddedTabIsFreedWhenClosedAndThePickerIsNot)
{
    QWidget Host;
    // Made without MakeForm, so FForm stays null and TearDown does not delete a tab that frees
    // itself.
    auto *Tab = new TMapForm(nullptr, FEngine.get(), {}, false, 0, 0, false);
    int Gone = 0;
    Tab->OnGone = [&Gone](TMapForm *) { ++Gone; };
    Tab->EmbedIn(&Host);
    QPointer<TMapForm> Guard = Tab;
    Tab->close();
    // No event loop is running here, so the deferred deletion has to be delivered by hand before
    // Guard can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Guard.isNull());
    EXPECT_EQ(Gone, 1);

    MakeForm();
    Guard = FForm;
    FForm->StartPick();
    // Queued before exec, which blocks until the picker is closed.
    QTimer::singleShot(0, FForm, [this] { FForm->close(); });
    FForm->exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Must be an ASSERT, since the next line and TearDown still use the picker.
    ASSERT_FALSE(Guard.isNull());
    EXPECT_FALSE(FForm->Picked());
}
