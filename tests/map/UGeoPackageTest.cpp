// GeoPackage file helpers: the file test, the read-only connection, the catalogue by data type,
// spatial reference systems to EPSG codes (organization rows, WKT 1 and WKT 2), and the hex
// helper. Catalogue tests use GeoPackages written by GDAL at test time.

#include "tests/map/GpkgTestTools.h"
#include "tests/support/TestFiles.h"
#include "map/UGeoPackage.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <cmath>

namespace {

// SHA-256 over the whole content, so a single changed byte shows up. A file that cannot be opened
// gives an empty array, which differs from any real digest of 32 bytes.
QByteArray FileHash(const QString &APath)
{
    QFile File(APath);
    if (!File.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(File.readAll(), QCryptographicHash::Sha256);
}

// A GeoPackage with one tiles table "ortho" (written by gdal_translate) and one feature table
// "roads" (appended by ogr2ogr), or false with the reason.
bool MakeMixedGpkg(const QString &ADir, const QString &AFile, QString &AWhy)
{
    QByteArray Out;
    const QString Tif = ADir + "/src.tif";
    // The raster covers 640 m over 64 pixels each way (600640 - 600000, 5800000 - 5799360), so its
    // pixels are 10 m wide in UTM zone 31N.
    if (!GpkgRunTool("gdal_create", {"-q", "-of", "GTiff", "-outsize", "64", "64", "-bands", "3", "-burn", "90",
                                     "-a_srs", "EPSG:32631", "-a_ullr", "600000", "5800000", "600640", "5799360", Tif},
                     Out, AWhy))
        return false;
    // This call creates the GeoPackage and has to come before ogr2ogr, whose -update opens an
    // existing file to add a layer. RASTER_TABLE fixes the table name that the tests look for.
    if (!GpkgRunTool("gdal_translate", {"-q", "-of", "GPKG", "-co", "RASTER_TABLE=ortho", Tif, AFile}, Out, AWhy))
        return false;
    const QString Json = ADir + "/roads.geojson";
    TouchFile(Json, R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"A1"},)"
                    R"("geometry":{"type":"LineString","coordinates":[[4,52],[5,52.5]]}}]})");
    return GpkgRunTool("ogr2ogr", {"-q", "-update", "-f", "GPKG", "-nln", "roads", AFile, Json}, Out, AWhy);
}

}  // namespace

TEST(GeoPackageFile, RecognisesOnlyGeoPackageNamedSqliteFiles)
{
    QTemporaryDir Dir;
    TSqlDb Db;
    // The upper-case name is on purpose: the extension has to match whatever its case.
    Db.Open(Dir.filePath("MAP.GPKG"));
    // SQLite stores nothing in a new database until something is written, so it takes this table
    // to give the file its header.
    Db.Exec("CREATE TABLE gpkg_contents (table_name TEXT, data_type TEXT)");
    Db.Close();
    // The copy has the same bytes under another extension, so only the name can make the two
    // answers differ.
    QFile::copy(Dir.filePath("MAP.GPKG"), Dir.filePath("map.sqlite"));
    TouchFile(Dir.filePath("x.gpkg"), "this is only text, not a database at all");
    // These are 13 characters, fewer than the 16 bytes of an SQLite header, so the test for the
    // header has to cope with a short read.
    TouchFile(Dir.filePath("short.gpkg"), "SQLite format");
    QDir(Dir.path()).mkdir("folder.gpkg");

    EXPECT_TRUE(IsGeoPackageFile(Dir.filePath("MAP.GPKG")));
    EXPECT_FALSE(IsGeoPackageFile(Dir.filePath("map.sqlite")));  // the name counts too
    EXPECT_FALSE(IsGeoPackageFile(Dir.filePath("x.gpkg")));
    EXPECT_FALSE(IsGeoPackageFile(Dir.filePath("short.gpkg")));
    EXPECT_FALSE(IsGeoPackageFile(Dir.filePath("folder.gpkg")));
    EXPECT_FALSE(IsGeoPackageFile(Dir.filePath("missing.gpkg")));
    EXPECT_FALSE(IsGeoPackageFile(QString()));
}

TEST(GeoPackageFile, OpensReadOnlyAndRefusesWithoutCatalogue)
{
    QTemporaryDir Dir;
    const QString Plain = Dir.filePath("plain.gpkg");
    {
        // The inner scope destroys the writing connection before the same file is opened through
        // the helper.
        TSqlDb Db;
        Db.Open(Plain);
        Db.Exec("CREATE TABLE t (v TEXT)");
    }
    QString Error;
    EXPECT_EQ(OpenGeoPackage(Plain, Error), nullptr);
    EXPECT_EQ(Error, "That file is not a GeoPackage (it has no gpkg_contents table).");
    // Opening a missing path in SQLite's default mode would create an empty database there. The
    // helper must return null and leave the folder as it was.
    EXPECT_EQ(OpenGeoPackage(Dir.filePath("missing.gpkg"), Error), nullptr);
    EXPECT_FALSE(Error.isEmpty());
    EXPECT_FALSE(QFile::exists(Dir.filePath("missing.gpkg")));  // never created

    const QString File = Dir.filePath("g.gpkg");
    {
        TSqlDb Db;
        Db.Open(File);
        Db.Exec("CREATE TABLE gpkg_contents (table_name TEXT, data_type TEXT)");
    }
    // Taken after the writing connection is gone, so the digest describes the finished file.
    const QByteArray Before = FileHash(File);
    std::unique_ptr<TSqlDb> Conn = OpenGeoPackage(File, Error);
    ASSERT_NE(Conn, nullptr) << Error.toStdString();
    // Both kinds of writing have to fail on this connection: a row in an existing table and a
    // change to the schema.
    EXPECT_THROW(Conn->Exec("INSERT INTO gpkg_contents VALUES ('x', 'tiles')"), ESqlError);
    EXPECT_THROW(Conn->Exec("CREATE TABLE y (v)"), ESqlError);
    // The connection goes before the second digest, so anything it might do to the file on closing
    // is covered as well.
    Conn.reset();
    EXPECT_EQ(FileHash(File), Before);
}

TEST(GeoPackageFile, ListsTablesByDataType)
{
    GPKG_REQUIRE_TOOLS();
    QTemporaryDir Dir;
    const QString File = Dir.filePath("mixed.gpkg");
    QString Why;
    ASSERT_TRUE(MakeMixedGpkg(Dir.path(), File, Why)) << Why.toStdString();
    const QByteArray Before = FileHash(File);

    // Each table may appear in the list of its own data type only, though both are rows of the
    // same gpkg_contents.
    EXPECT_EQ(GpkgTileTables(File), QStringList{"ortho"});
    EXPECT_EQ(GpkgFeatureTables(File), QStringList{"roads"});
    QString Error;
    std::unique_ptr<TSqlDb> Conn = OpenGeoPackage(File, Error);
    ASSERT_NE(Conn, nullptr) << Error.toStdString();
    EXPECT_EQ(GpkgTablesOfType(*Conn, "tiles"), QStringList{"ortho"});
    // A data type without rows gives an empty list, not an error.
    EXPECT_TRUE(GpkgTablesOfType(*Conn, "attributes").isEmpty());
    // Released before the UPDATE below, so that no reader of this test still holds the file while
    // it is edited.
    Conn.reset();

    // Upper-case data types count as well.
    ASSERT_TRUE(GpkgSql(File, "UPDATE gpkg_contents SET data_type = 'FEATURES' WHERE table_name = 'roads';", Why))
        << Why.toStdString();
    EXPECT_EQ(GpkgFeatureTables(File), QStringList{"roads"});
    // The edit gives a new digest to compare with. That it differs from the first one also shows
    // that the digest notices a small change.
    const QByteArray AfterEdit = FileHash(File);
    EXPECT_NE(AfterEdit, Before);
    GpkgTileTables(File);
    EXPECT_EQ(FileHash(File), AfterEdit);  // reading leaves the file as it was

    // The list helpers report no reason: a file that is no database and a file that does not exist
    // both come back as an empty list.
    TouchFile(Dir.filePath("text.gpkg"), "no database");
    EXPECT_TRUE(GpkgTileTables(Dir.filePath("text.gpkg")).isEmpty());
    EXPECT_TRUE(GpkgFeatureTables(Dir.filePath("missing.gpkg")).isEmpty());
}

TEST(GeoPackageFile, QuotesIdentifiers)
{
    EXPECT_EQ(QuoteIdent("roads"), "\"roads\"");
    // Each quote inside the name is doubled, so a"b" becomes a""b"" and the text after the
    // semicolon stays part of one identifier instead of ending it.
    EXPECT_EQ(QuoteIdent("a\"b\"; DROP TABLE x"), "\"a\"\"b\"\"; DROP TABLE x\"");
}

TEST(GeoPackageSrs, OrganizationThenWkt)
{
    QTemporaryDir Dir;
    const QString File = Dir.filePath("srs.gpkg");
    {
        TSqlDb Db;
        Db.Open(File);
        // Only the columns that the lookup needs are created. gpkg_contents has to be there
        // although it stays empty, because OpenGeoPackage refuses a file without it.
        Db.Exec("CREATE TABLE gpkg_contents (table_name TEXT, data_type TEXT);"
                "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT, srs_id INTEGER PRIMARY KEY, organization TEXT,"
                " organization_coordsys_id INTEGER, definition TEXT)");
        struct TRow {
            int Id;
            const char *Org;
            int OrgId;
            const char *Definition;
        };
        // Row 1 must match in spite of the blanks and lower case, and its definition has no code
        // to fall back on. Rows 2 and 3 hold several EPSG codes, for example 7030 for the
        // ellipsoid and 4326 for the base system in row 2. Only the one belonging to the outermost
        // element names the whole system, here 32631 and 25832.
        const TRow Rows[] = {
            {1, " epsg ", 28992, "undefined"},
            {2, "NONE", 0,
             R"(PROJCS["WGS 84 / UTM zone 31N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,)"
             R"(AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],)"
             R"(AUTHORITY["EPSG","4326"]],PROJECTION["Transverse_Mercator"],UNIT["metre",1],AUTHORITY["EPSG","32631"]])"},
            {3, "NONE", 0,
             R"(PROJCRS["ETRS89 / UTM zone 32N",BASEGEOGCRS["ETRS89",DATUM["European Terrestrial Reference System 1989",)"
             R"(ELLIPSOID["GRS 1980",6378137,298.257222101]],ID["EPSG",4258]],CONVERSION["UTM zone 32N",)"
             R"(METHOD["Transverse Mercator",ID["EPSG",9807]]],CS[Cartesian,2],USAGE[SCOPE["Engineering survey"]],)"
             R"(ID["EPSG",25832]])"},
            {4, "NONE", 0, R"(LOCAL_CS["arbitrary",UNIT["metre",1]])"},
            {5, "EPSG", 0, R"(GEOGCS["x",AUTHORITY["EPSG","4326"]])"},  // no id: the WKT speaks
        };
        for (const TRow &R : Rows)
            Db.Prepare("INSERT INTO gpkg_spatial_ref_sys VALUES ('n', :I, :O, :C, :D)")
                .Bind(":I", R.Id)
                .Bind(":O", QString(R.Org))
                .Bind(":C", R.OrgId)
                .Bind(":D", QString(R.Definition))
                .Run();
    }
    QString Error;
    std::unique_ptr<TSqlDb> Conn = OpenGeoPackage(File, Error);
    ASSERT_NE(Conn, nullptr) << Error.toStdString();
    EXPECT_EQ(GpkgSrsToEpsg(*Conn, 1), 28992);
    EXPECT_EQ(GpkgSrsToEpsg(*Conn, 2), 32631);
    EXPECT_EQ(GpkgSrsToEpsg(*Conn, 3), 25832);
    EXPECT_EQ(GpkgSrsToEpsg(*Conn, 4), 0);
    EXPECT_EQ(GpkgSrsToEpsg(*Conn, 5), 4326);
    EXPECT_EQ(GpkgSrsToEpsg(*Conn, 99), 0);  // no row
    // GeoPackage keeps 0 and -1 for undefined geographic and Cartesian systems. They have no row
    // here and must give 0, which means no EPSG code.
    EXPECT_EQ(GpkgSrsToEpsg(*Conn, 0), 0);
    EXPECT_EQ(GpkgSrsToEpsg(*Conn, -1), 0);
}

TEST(GeoPackageSrs, EpsgFromWktCases)
{
    // Code 0 stands for no usable answer: an empty code, a number too large for an int, another
    // authority, text that breaks off, or no text. The second case mixes lower case with blanks
    // around the comma, and its outer 28992 must win over the inner 4326.
    const struct {
        const char *Wkt;
        int Code;
    } Cases[] = {
        {R"(GEOGCS["WGS 84",AUTHORITY["EPSG","4326"]])", 4326},
        {R"(projcs["x",geogcs["y",authority["epsg","4326"]],authority["epsg" , "28992" ]])", 28992},
        {R"(PROJCRS["x",BASEGEOGCRS["y",ID["EPSG",4258]],ID["EPSG",25832]])", 25832},
        // WKT 1 wins over a WKT 2 id anywhere in the text.
        {R"(PROJCS["x",AUTHORITY["EPSG","32631"],ID["EPSG",4326]])", 32631},
        {R"(PROJCS["x",AUTHORITY["EPSG",""]])", 0},
        {R"(PROJCS["x",AUTHORITY["EPSG","99999999999999999999"]])", 0},
        {R"(PROJCS["x",AUTHORITY["ESRI","102100"]])", 0},
        {"AUTHORITY[\"EPSG\"", 0},
        {"", 0},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(EpsgFromWkt(QString::fromUtf8(C.Wkt)), C.Code) << C.Wkt;
}

TEST(GeoPackageHelpers, HexToBytesAndTileRows)
{
    // Digits of either case may be mixed within one text.
    EXPECT_EQ(HexToBytes("00ff10Ab"), QByteArray::fromHex("00ff10ab"));
    EXPECT_EQ(HexToBytes("4750F"), QByteArray("GP"));  // a last odd digit is ignored
    // Blanks are not skipped, unlike in QByteArray::fromHex. One bad character empties the whole
    // result, even in "475g", where the first byte was complete.
    EXPECT_TRUE(HexToBytes("47 50").isEmpty());
    EXPECT_TRUE(HexToBytes("zz").isEmpty());
    EXPECT_TRUE(HexToBytes("475g").isEmpty());
    EXPECT_TRUE(HexToBytes("").isEmpty());
    EXPECT_EQ(HexDigit('f'), 15);
    EXPECT_EQ(HexDigit('G'), -1);

    // The second argument is the number of rows in the grid, and the result is the upper edge of
    // the given row in Web Mercator. Row 1 of 2 starts at the equator. A row equal to the count is
    // accepted and gives the lower edge of the last row.
    EXPECT_NEAR(TileRowToLat(0, 1), 85.0511287798, 1e-9);
    EXPECT_NEAR(TileRowToLat(1, 2), 0, 1e-12);
    EXPECT_NEAR(TileRowToLat(2, 2), -85.0511287798, 1e-9);
}
