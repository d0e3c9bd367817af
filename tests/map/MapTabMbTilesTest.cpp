// The map tab over MBTiles files: the offered levels come from the stored tiles, the flipped
// rows, the vector warning, a refusal, and a hostile file that opens without overflow.

#include "ui/UMsgDlg.h"
#include "tests/support/WhenModalShows.h"
#include "tests/map/MbTilesTestTools.h"
#include "tests/map/MapTabKit.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/NamedChild.h"

#include <QLabel>

namespace {

void MapTabMbTilesCaptureBox(QString &AText)
{
    WhenModalShows([&AText](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox))
            AText = Msg->Text();
        ABox->reject();
    });
}

} // namespace

TEST_F(MapTabTest, MbTilesLevelsComeFromTheTilesAndRowsAreFlipped)
{
    const QString File = FTemp.filePath("rows.mbtiles");
    // Levels 3 and 5 stored, the metadata claiming 0..10; at zoom 3 the file's row 7 is the
    // northern row 0 and row 0 the southern row 7.
    WriteMbTiles(File, {{"name", "Rows"}, {"format", "png"}, {"minzoom", "0"}, {"maxzoom", "10"}, {"bounds", "-180,-85,180,85"}},
                 {{3, 4, 7, EncodedTile(Qt::red, "PNG")},
                  {3, 4, 0, EncodedTile(Qt::blue, "PNG")},
                  {5, 0, 31, EncodedTile(Qt::green, "PNG")}});
    MakeForm();
    FForm->OpenMapFile(File);
    ASSERT_TRUE(FForm->HasMap());
    EXPECT_EQ(FForm->MinZoom(), 0);
    EXPECT_EQ(FForm->MaxZoom(), 10);
    EXPECT_EQ(NamedChild<QLabel>(FForm, "FLblMapInfo")->text(), "Rows  -  png, zoom 0..10");
    // Offered: the stored levels (none has a tile under the middle of the world, so all of them).
    EXPECT_EQ(FForm->OfferedZooms(), (QList<int>{3, 5}));
    EXPECT_EQ(FForm->FetchTile(3, 4, 0).pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(FForm->FetchTile(3, 4, 7).pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_TRUE(FForm->FetchTile(3, 5, 0).isNull());
    EXPECT_TRUE(FForm->HasTileAt(3, WorldYToLat(100, 3), WorldXToLon(4 * 256 + 10, 3)));
    EXPECT_FALSE(FForm->HasTileAt(3, WorldYToLat(100, 3), WorldXToLon(5 * 256 + 10, 3)));

    // Centred on the zoom-5 tile, where zoom 3 has none: only level 5 is offered.
    FForm->ShowView(FForm->Zoom(), WorldYToLat(128, 5), WorldXToLon(128, 5));
    FForm->RefreshAvailableZooms();
    EXPECT_EQ(FForm->OfferedZooms(), (QList<int>{5}));
    EXPECT_EQ(FForm->Zoom(), 5);
}

// A name from the file is text, in the label and in its tooltip: markup in it shows as written.
TEST_F(MapTabTest, TheMapsNameShowsAsPlainText)
{
    const QString File = FTemp.filePath("marked.mbtiles");
    WriteMbTiles(File, {{"name", "<b>Bold</b> & <img src=x>"}, {"format", "png"}}, {{0, 0, 0, EncodedTile(Qt::red, "PNG")}});
    MakeForm();
    FForm->OpenMapFile(File);
    ASSERT_TRUE(FForm->HasMap());
    const QLabel *Info = NamedChild<QLabel>(FForm, "FLblMapInfo");
    EXPECT_EQ(Info->textFormat(), Qt::PlainText);
    EXPECT_EQ(Info->text(), "<b>Bold</b> & <img src=x>  -  png, zoom 0..20");
    EXPECT_TRUE(Info->toolTip().contains("&lt;b&gt;Bold&lt;/b&gt; &amp; &lt;img src=x&gt;"))
        << Info->toolTip().toStdString();
}

TEST_F(MapTabTest, VectorMbTilesWarnsAndStaysOpen)
{
    const QString File = FTemp.filePath("vector.mbtiles");
    WriteMbTiles(File, {{"name", "Streets"}, {"format", "PBF"}}, {{0, 0, 0, QByteArray("\x1f\x8b\x08\x00", 4)}});
    MakeForm();
    QString Text;
    MapTabMbTilesCaptureBox(Text);
    FForm->OpenMapFile(File);
    EXPECT_TRUE(FForm->HasMap());
    EXPECT_TRUE(Text.startsWith("This is a VECTOR MBTiles file (format \"pbf\").\n\nIts tiles hold compressed geometry")) << Text.toStdString();
    EXPECT_TRUE(Text.endsWith("and bearings work regardless of whether a map is loaded.")) << Text.toStdString();
    EXPECT_EQ(NamedChild<QLabel>(FForm, "FLblMapInfo")->text(),
              "Streets  -  pbf, zoom 0..20  -  VECTOR, cannot be drawn");
    EXPECT_TRUE(FForm->FetchTile(0, 0, 0).isNull());
}

TEST_F(MapTabTest, AFileWithoutTablesIsRefusedAndAHostileOneOpensBounded)
{
    const QString Bad = FTemp.filePath("bad.mbtiles");
    WriteMbTiles(Bad, {}, {}, false, true);
    MakeForm();
    QString Text;
    MapTabMbTilesCaptureBox(Text);
    FForm->OpenMapFile(Bad);
    EXPECT_FALSE(FForm->HasMap());
    EXPECT_TRUE(Text.startsWith("That file could not be opened as an MBTiles map.\n\n")) << Text.toStdString();

    const QString Hostile = FTemp.filePath("hostile.mbtiles");
    WriteMbTiles(Hostile, {{"minzoom", "-5"}, {"maxzoom", "999"}, {"bounds", "nan,inf,1e999,-inf"}},
                 {{200, 0, 0, EncodedTile(Qt::red, "PNG")}, {-1, 0, 0, EncodedTile(Qt::red, "PNG")}});
    FForm->OpenMapFile(Hostile);
    ASSERT_TRUE(FForm->HasMap());
    EXPECT_EQ(FForm->MinZoom(), 0);
    EXPECT_EQ(FForm->MaxZoom(), 24);
    EXPECT_EQ(FForm->OfferedZooms().first(), 0);
    EXPECT_EQ(FForm->OfferedZooms().last(), 24);
    FForm->ShowView(24, FForm->CentreLat(), FForm->CentreLon());
    FForm->ComposeFrame();  // every level paints without overflow
    FForm->ZoomBy(-30, QPoint(10, 10));
    FForm->ComposeFrame();
    EXPECT_EQ(FForm->Zoom(), 0);
}
