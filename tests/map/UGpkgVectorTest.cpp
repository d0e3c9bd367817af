// GeoPackage feature layers: tables written by ogr2ogr from small CSV texts (points, lines, a
// multipolygon with a hole, a geometry collection, XYZ, XYM and XYZM, four coordinate systems,
// curved types) read and counted against ogrinfo, the lines for what is not shown, the label
// column, hand-built geometry blobs (big-endian, ISO and extended Z/M codes, SRID, damaged
// ones), a query that fails halfway, and the vertex limit across tables.

#include "tests/map/GpkgTestTools.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestFiles.h"
#include "map/UGeoPackage.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

// Appends one layer to AFile from a CSV text whose geometry is in the column "wkt".
bool AddCsvLayer(const QString &ADir, const QString &AFile, const QString &AName, const QString &ACsv, int AEpsg,
                 const QStringList &AExtra, QString &AWhy)
{
    const QString Csv = ADir + "/" + AName + ".csv";
    QFile F(Csv);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        AWhy = "cannot write " + Csv;
        return false;
    }
    F.write(ACsv.toUtf8());
    // Closing flushes the text to disk; ogr2ogr opens the file by name as a separate process and
    // could otherwise read it half written.
    F.close();
    // KEEP_GEOM_COLUMNS=NO keeps the wkt text from being copied as an ordinary column, where it
    // would be one more text column beside the label candidates. AUTODETECT_TYPE turns columns
    // such as lanes and pop into numbers instead of text.
    QStringList Args{"-q", "-f", "GPKG", "-nln", AName, "-a_srs", QString("EPSG:%1").arg(AEpsg),
                     "-oo", "GEOM_POSSIBLE_NAMES=wkt", "-oo", "KEEP_GEOM_COLUMNS=NO", "-oo", "AUTODETECT_TYPE=YES"};
    // The first layer creates the file. For later ones it exists already, and -update makes
    // ogr2ogr add a table to it.
    if (QFile::exists(AFile))
        Args << "-update";
    // ogr2ogr takes the destination before the source, so the GeoPackage comes first and the CSV
    // last.
    Args << AExtra << AFile << Csv;
    QByteArray Out;
    return GpkgRunTool("ogr2ogr", Args, Out, AWhy);
}

// Feature counts per layer as ogrinfo reports them.
QMap<QString, int> OgrCounts(const QString &AFile, QString &AWhy)
{
    QByteArray Out;
    QMap<QString, int> Counts;
    // A failed run gives an empty map, which the caller has to test before it compares counts; the
    // reason is in AWhy.
    if (!GpkgRunTool("ogrinfo", {"-al", "-so", "-ro", AFile}, Out, AWhy))
        return Counts;
    QString Layer;
    for (const QString &Line : QString::fromUtf8(Out).split('\n')) {
        // ogrinfo prints a layer's name before its feature count, so each count is stored under
        // the name seen last. 12 and 15 are the lengths of the two prefixes.
        if (Line.startsWith("Layer name: "))
            Layer = Line.mid(12).trimmed();
        else if (Line.startsWith("Feature Count: "))
            Counts[Layer] = Line.mid(15).trimmed().toInt();
    }
    return Counts;
}

// A GeoPackage geometry blob: header without envelope (or with flags given) and the WKB.
QByteArray GpkgBlob(const QByteArray &AWkb, uchar AFlags = 0x01)
{
    // The header is 8 bytes: the magic "GP", a version, the flags and a 4-byte srs_id. Flags 0x01
    // mean a little-endian header with envelope indicator 0, so the WKB starts right after it.
    QByteArray B("GP");
    B.append(char(0));
    B.append(char(AFlags));
    B.append(QByteArray(4, '\0'));  // srs_id, not used
    return B + AWkb;
}

// Well-known binary writer for the hand-built cases.
struct TWkb {
    // Has to be set before the first Head(): bytes already appended are not turned round
    // afterwards.
    bool Big = false;
    QByteArray Bytes;
    TWkb &Head(quint32 AType)
    {
        // WKB opens every geometry, nested ones too, with its own byte-order mark: 0 for
        // big-endian, 1 for little-endian. Hence a collection is written by calling Head() again
        // for each member.
        Bytes.append(char(Big ? 0 : 1));
        return U32(AType);
    }
    TWkb &U32(quint32 AValue)
    {
        char B[4];
        if (Big)
            qToBigEndian(AValue, B);
        else
            qToLittleEndian(AValue, B);
        Bytes.append(B, 4);
        return *this;
    }
    TWkb &D(double AValue)
    {
        // The double's bits are swapped as an integer, so that no byte-swapped pattern ever has to
        // pass through a floating-point variable.
        quint64 Bits;
        std::memcpy(&Bits, &AValue, 8);
        char B[8];
        if (Big)
            qToBigEndian(Bits, B);
        else
            qToLittleEndian(Bits, B);
        Bytes.append(B, 8);
        return *this;
    }
    TWkb &Pt(double AX, double AY) { return D(AX).D(AY); }
};

}  // namespace

// Writes twelve tables into one GeoPackage, loads it once and accounts for each table: seven
// become layers whose counts must match ogrinfo, five must each leave one line in Skipped().
TEST(GpkgVector, LayersCountsAndSkippedLines)
{
    QString Why;
    if (!GpkgHaveTools(Why))
        GTEST_SKIP() << Why.toStdString();
    QTemporaryDir Dir;
    const QString File = Dir.filePath("overlay.gpkg");
    const struct {
        const char *Name;
        int Epsg;
        const char *Csv;
        QStringList Extra;
    } Layers[] = {
        {"places", 4326,
         "wkt,Naam,name,pop\n\"POINT (5.12 52.09)\",Utrecht NL,  Utrecht  ,300000\n"
         "\"POINT (4.90 52.37)\",Amsterdam NL,Amsterdam,800000\n\"POINT (4.48 51.92)\",Rotterdam NL,Rotterdam,600000\n",
         {"-nlt", "POINT"}},
        {"roads", 28992,
         "wkt,straatcode,lanes\n\"LINESTRING (150000 460000,151000 461000,152000 461500)\",A12,4\n"
         "\"LINESTRING (140000 450000,141000 450500)\",N225,2\n",
         {"-nlt", "LINESTRING"}},
        {"parcels", 32631,
         "wkt,remark\n\"MULTIPOLYGON (((500000 5760000,501000 5760000,501000 5761000,500000 5761000,500000 5760000),"
         "(500300 5760300,500700 5760300,500700 5760700,500300 5760700,500300 5760300)))\",with a hole\n",
         {"-nlt", "MULTIPOLYGON"}},
        {"mixed", 4326, "wkt,name\n\"GEOMETRYCOLLECTION (POINT (5 52),LINESTRING (5 52,6 53))\",both\n",
         {"-nlt", "GEOMETRYCOLLECTION"}},
        {"heights", 4326, "wkt,name\n\"POINT Z (5.5 52.5 12)\",mast\n", {"-nlt", "POINT", "-dim", "XYZ"}},
        {"measured", 4326, "wkt,name\n\"LINESTRING M (5 52 1,6 52 2)\",route\n", {"-nlt", "LINESTRING", "-dim", "XYM"}},
        {"lambert", 2154, "wkt,name\n\"POINT (700000 6600000)\",paris\n", {"-nlt", "POINT"}},
        {"volumes", 32631,
         "wkt,name\n\"POLYGON ZM ((500000 5760000 1 1,501000 5760000 1 2,501000 5761000 1 3,500000 5760000 1 4))\",block\n",
         {"-nlt", "POLYGON", "-dim", "XYZM"}},
        {"arcs", 4326, "wkt,name\n\"CIRCULARSTRING (5 52,5.5 52.5,6 52)\",arc\n", {"-nlt", "CIRCULARSTRING"}},
        {"surfaces", 4326, "wkt,name\n\"MULTIPOLYGON (((5 52,6 52,6 53,5 52)))\",plain\n", {"-nlt", "MULTISURFACE"}},
        {"nosrs", 4326, "wkt,name\n\"POINT (5 52)\",lost\n", {"-nlt", "POINT"}},
        {"empty", 4326, "wkt,name\n", {"-nlt", "POINT"}},
    };
    for (const auto &L : Layers)
        ASSERT_TRUE(AddCsvLayer(Dir.path(), File, L.Name, L.Csv, L.Epsg, L.Extra, Why)) << L.Name << Why.toStdString();
    // The table is written with a valid code first and its srs_id changed afterwards, so that only
    // the reference to the coordinate system is wrong and the geometry stays good.
    ASSERT_TRUE(GpkgSql(File, "UPDATE gpkg_geometry_columns SET srs_id = 99999 WHERE table_name = 'nosrs';", Why))
        << Why.toStdString();

    QString Error;
    std::unique_ptr<TGpkgVector> V = TGpkgVector::Create(File, Error);
    ASSERT_NE(V, nullptr) << Error.toStdString();
    // The lines come in the order in which the tables were written. "surfaces" has straight edges
    // only, yet the type MULTISURFACE is enough to refuse it, and a table without rows gives a
    // line instead of an empty layer.
    EXPECT_EQ(V->Skipped(), (QStringList{"lambert: coordinate system EPSG:2154 is not supported",
                                         "arcs: curved geometry (CIRCULARSTRING) is not supported",
                                         "surfaces: curved geometry (MULTISURFACE) is not supported",
                                         "nosrs: coordinate system undefined or unknown", "empty: no drawable features"}));

    const QMap<QString, int> Counts = OgrCounts(File, Why);
    ASSERT_FALSE(Counts.isEmpty()) << Why.toStdString();
    QStringList Tables;
    int Total = 0;
    for (int I = 0; I < V->LayerCount(); ++I) {
        const TGpkgLayer L = V->Layer(I);
        Tables << L.Table;
        // The default of -1 makes a table that ogrinfo does not list fail here; with 0 it would
        // match a layer without features.
        EXPECT_EQ(L.Features.size(), Counts.value(L.Table, -1)) << L.Table.toStdString();
        EXPECT_TRUE(L.Visible);
        Total += int(L.Features.size());
    }
    EXPECT_EQ(Tables, (QStringList{"places", "roads", "parcels", "mixed", "heights", "measured", "volumes"}));
    EXPECT_EQ(V->FeatureCount(), Total);
    EXPECT_EQ(V->Layer(0).Color, 0x1E1EC8);
    // Index 6 is "volumes", the eighth table written: "lambert" before it got no layer and so
    // takes no index.
    EXPECT_EQ(V->Layer(6).Color, 0x8200D2);  // the seventh loaded layer
    EXPECT_EQ(V->Layer(1).Epsg, 28992);

    // Labels: name before Naam; straatcode as the only text column; remark is no label.
    const TGpkgLayer Places = V->Layer(0);
    // The CSV has spaces around this name; the label must come without them.
    EXPECT_EQ(Places.Features[0].Name, "Utrecht");
    EXPECT_EQ(Places.Features[0].Kind, gkPoint);
    EXPECT_NEAR(Places.Features[0].Parts[0][0].Lat, 52.09, 1e-12);
    EXPECT_NEAR(Places.Features[0].Parts[0][0].Lon, 5.12, 1e-12);
    EXPECT_EQ(V->Layer(1).Features[1].Name, "N225");
    EXPECT_EQ(V->Layer(1).Features[0].Kind, gkLine);
    EXPECT_EQ(V->Layer(1).Features[0].Parts[0].size(), 3);
    double Lat, Lon;
    // The expected latitude comes from RdToWgs84 itself, so this shows that EPSG:28992 coordinates
    // are converted on loading, not how accurate the conversion is.
    ASSERT_TRUE(RdToWgs84(150000, 460000, Lat, Lon));
    EXPECT_NEAR(V->Layer(1).Features[0].Parts[0][0].Lat, Lat, 1e-9);
    const TGpkgFeature Parcel = V->Layer(2).Features[0];
    EXPECT_EQ(Parcel.Name, "");
    EXPECT_EQ(Parcel.Kind, gkPolygon);
    EXPECT_EQ(Parcel.Parts.size(), 2);  // outer ring and hole
    // The collection keeps its point; the line is left out.
    EXPECT_EQ(V->Layer(3).Features[0].Kind, gkPoint);
    EXPECT_EQ(V->Layer(3).Features[0].Parts.size(), 1);
    EXPECT_NEAR(V->Layer(4).Features[0].Parts[0][0].Lon, 5.5, 1e-12);  // Z skipped
    EXPECT_NEAR(V->Layer(5).Features[0].Parts[0][1].Lon, 6, 1e-12);    // M skipped
    // Four points, because the closing point that repeats the first one is kept and counted.
    EXPECT_EQ(V->Layer(6).Features[0].Parts[0].size(), 4);              // Z and M skipped

    double W, S, E, N;
    ASSERT_TRUE(V->Bounds(W, S, E, N));
    EXPECT_LT(N, 53);  // the collection's line, which reached 53, was left out
    // The northernmost point left is the mast in "heights" at 52.5; the southernmost is Rotterdam
    // at 51.92.
    EXPECT_NEAR(N, 52.5, 0.01);
    EXPECT_LE(S, 51.92);
    V->SetVisible(0, false);
    // Index 99 lies past the seven layers, and the call must get through without a crash.
    V->SetVisible(99, false);
    EXPECT_FALSE(V->Layer(0).Visible);
}

// Tests the choice on bare tables made with SQL, so it needs no GDAL tools and no geometry.
TEST(GpkgVector, LabelColumnChoice)
{
    QTemporaryDir Dir;
    TSqlDb Db;
    Db.Open(Dir.filePath("l.gpkg"));
    Db.Exec("CREATE TABLE a (fid INTEGER, Naam TEXT, name VARCHAR(20));"
            "CREATE TABLE b (fid INTEGER, straatcode TEXT, lanes INTEGER);"
            "CREATE TABLE c (fid INTEGER, remark TEXT);"
            "CREATE TABLE d (fid INTEGER, huisnummer CLOB, Omschrijving NCHAR(5));"
            "CREATE TABLE e (objectid TEXT, note TEXT);"
            "CREATE TABLE \"f\"\"x\" (label BLOB, Title TEXT)");
    // In "a" the column name wins although Naam stands first. In "d" CLOB and NCHAR(5) are both
    // declared, and Omschrijving goes before huisnummer. The table f"x needs its quote doubled
    // inside SQL, and its label column is passed over as a BLOB. A missing table gives an empty
    // name, not an error.
    const struct {
        const char *Table, *Column;
    } Cases[] = {{"a", "name"}, {"b", "straatcode"}, {"c", ""}, {"d", "Omschrijving"}, {"e", "objectid"},
                 {"f\"x", "Title"}, {"missing", ""}};
    for (const auto &C : Cases)
        EXPECT_EQ(TGpkgVector::PickLabelColumn(Db, C.Table), C.Column) << C.Table;
}

// Calls the parser directly and separates its three outcomes: true for a drawable shape, false
// with Empty set for a sound blob with nothing to draw, and false with Empty clear for a blob that
// is refused.
TEST(GpkgVector, HandBuiltGeometry)
{
    TGpkgVector V;
    TGpkgFeature F;
    bool Empty = false;

    // Big-endian polygon with two rings, behind an XY envelope (indicator 1, 32 bytes).
    TWkb Big;
    Big.Big = true;
    Big.Head(3).U32(2).U32(4).Pt(5, 52).Pt(6, 52).Pt(6, 53).Pt(5, 52).U32(3).Pt(5.1, 52.1).Pt(5.2, 52.1).Pt(5.1, 52.2);
    // In 0x02 bit 0 is clear, so the header is big-endian as well, and bits 1 to 3 hold indicator
    // 1. The envelope is all zeros, so West 5 and North 53 below can only come from the vertices.
    const QByteArray WithEnvelope = QByteArray("GP") + char(0) + char(0x02) + QByteArray(4 + 32, '\0') + Big.Bytes;
    ASSERT_TRUE(V.ParseGpkgGeometry(WithEnvelope, 4326, F, Empty));
    EXPECT_EQ(F.Kind, gkPolygon);
    ASSERT_EQ(F.Parts.size(), 2);
    EXPECT_EQ(F.Parts[1].size(), 3);
    EXPECT_DOUBLE_EQ(F.West, 5);
    EXPECT_DOUBLE_EQ(F.North, 53);

    // ISO Z (1001), ISO ZM (3002), extended Z|M bits with an SRID (EWKB) all read X and Y only.
    TWkb IsoZ;
    IsoZ.Head(1001).D(5).D(52).D(100);
    TWkb IsoZm;
    IsoZm.Head(3002).U32(2).D(5).D(52).D(1).D(2).D(6).D(53).D(1).D(2);
    TWkb Ewkb;
    // 0xE0000002 is 0x80000000 (Z), 0x40000000 (M) and 0x20000000 (SRID) on top of type 2, a line.
    // The SRID stands before the point count; a reader that did not step over it would take 4326
    // for the count.
    Ewkb.Head(0xE0000002u).U32(4326).U32(2).D(5).D(52).D(1).D(2).D(7).D(54).D(1).D(2);
    for (const TWkb *W : {&IsoZ, &IsoZm, &Ewkb}) {
        TGpkgFeature G;
        EXPECT_TRUE(V.ParseGpkgGeometry(GpkgBlob(W->Bytes), 4326, G, Empty));
        EXPECT_DOUBLE_EQ(G.Parts[0][0].Lon, 5);
        EXPECT_DOUBLE_EQ(G.Parts[0][0].Lat, 52);
    }

    // No drawable part: passed over as empty, not as damaged.
    TWkb OnePointLine;
    OnePointLine.Head(2).U32(1).Pt(5, 52);
    TWkb TwoPointRing;
    TwoPointRing.Head(3).U32(1).U32(2).Pt(5, 52).Pt(6, 52);
    TWkb NanPoint;
    // WKB has no point count for a single point, so an empty point is written with NaN for both
    // coordinates.
    NanPoint.Head(1).Pt(std::nan(""), std::nan(""));
    for (const TWkb *W : {&OnePointLine, &TwoPointRing, &NanPoint}) {
        TGpkgFeature G;
        EXPECT_FALSE(V.ParseGpkgGeometry(GpkgBlob(W->Bytes), 4326, G, Empty));
        EXPECT_TRUE(Empty);
    }
    // 0x11 is the little-endian bit plus 0x10, the empty flag. No WKB follows, so the flag alone
    // has to settle the result.
    EXPECT_FALSE(V.ParseGpkgGeometry(GpkgBlob(QByteArray(), 0x11), 4326, F, Empty));  // flagged empty
    EXPECT_TRUE(Empty);

    // Damaged or refused: not empty.
    TWkb Deep;
    // Ten collections, each with one member, put the point ten levels below the top, past the
    // accepted depth. Nine below has eight collections, and its point is the ninth geometry.
    for (int I = 0; I < 10; ++I)
        Deep.Head(7).U32(1);
    Deep.Head(1).Pt(5, 52);
    TWkb Nine;  // exactly eight levels below the top are fine
    for (int I = 0; I < 8; ++I)
        Nine.Head(7).U32(1);
    Nine.Head(1).Pt(5, 52);
    TGpkgFeature G;
    EXPECT_TRUE(V.ParseGpkgGeometry(GpkgBlob(Nine.Bytes), 4326, G, Empty));
    TWkb HugeCount;
    // The count promises 2147483647 points of 16 bytes while a single one follows, so it cannot be
    // used to reserve memory or be multiplied in 32 bits.
    HugeCount.Head(2).U32(0x7FFFFFFF).Pt(5, 52);
    TWkb HugeRings;
    // As a signed 32-bit number this count would be -1, and a loop over it would end at once as if
    // the polygon had no rings.
    HugeRings.Head(3).U32(0xFFFFFFFF);
    TWkb Curve;
    Curve.Head(8).U32(3).Pt(5, 52).Pt(6, 53).Pt(7, 52);
    TWkb BadOrder;
    // The first byte is 2, but WKB knows only 0 and 1 as byte orders.
    BadOrder.Bytes = QByteArray::fromHex("02010000000000000000001440");
    TWkb OutOfRd;  // a point that RD New cannot convert fails the whole geometry
    OutOfRd.Head(4).U32(2).Head(1).Pt(155000, 463000).Head(1).Pt(155000, 2463000);
    // The header cases reuse IsoZ, which was read correctly above, so the header alone causes the
    // refusal. left(20) keeps 8 header bytes, 5 for order and type, and 7 of the 24 coordinate
    // bytes. 0x0B is 1 plus 5 shifted left by one. The literals with zero bytes need their length
    // given, or they would end at the first zero.
    const struct {
        QByteArray Blob;
        int Epsg;
    } Bad[] = {
        {GpkgBlob(Deep.Bytes), 4326},
        {GpkgBlob(HugeCount.Bytes), 4326},
        {GpkgBlob(HugeRings.Bytes), 4326},
        {GpkgBlob(Curve.Bytes), 4326},
        {GpkgBlob(BadOrder.Bytes), 4326},
        {GpkgBlob(OutOfRd.Bytes), 28992},
        {GpkgBlob(IsoZ.Bytes).left(20), 4326},        // cut short
        {GpkgBlob(IsoZ.Bytes, 0x21), 4326},           // extended GeoPackage geometry
        {GpkgBlob(IsoZ.Bytes, 0x0B), 4326},           // envelope indicator 5
        {QByteArray("GX\0\1\0\0\0\0", 8) + IsoZ.Bytes, 4326},
        {QByteArray("GP\0\1", 4), 4326},
    };
    for (const auto &B : Bad) {
        TGpkgFeature H;
        EXPECT_FALSE(V.ParseGpkgGeometry(B.Blob, B.Epsg, H, Empty)) << B.Blob.toHex().toStdString();
        EXPECT_FALSE(Empty) << B.Blob.toHex().toStdString();
    }
    // The huge counts above must not have been charged to the vertex limit.
    EXPECT_FALSE(V.LimitHit());
}

// A view whose rows fail halfway: the features read before the failure stay.
TEST(GpkgVector, FailingQueryKeepsFeaturesRead)
{
    QString Why;
    if (!GpkgHaveTools(Why))
        GTEST_SKIP() << Why.toStdString();
    QTemporaryDir Dir;
    const QString File = Dir.filePath("v.gpkg");
    ASSERT_TRUE(AddCsvLayer(Dir.path(), File, "pts", "wkt,name\n\"POINT (5 52)\",a\n\"POINT (6 52)\",b\n\"POINT (7 52)\",c\n",
                            4326, {"-nlt", "POINT"}, Why))
        << Why.toStdString();
    // Rows 1 and 2 pass their geometry through; for row 3 abs() of the smallest 64-bit integer has
    // no result, and SQLite raises an integer overflow in the middle of the query. The two INSERTs
    // register the view as a feature table like any other.
    ASSERT_TRUE(GpkgSql(File,
                        "CREATE VIEW broken AS SELECT fid, CASE WHEN fid < 3 THEN geom "
                        "ELSE abs(-9223372036854775807 - 1) END AS geom, name FROM pts;"
                        "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) "
                        "VALUES ('broken', 'features', 'broken', 4326);"
                        "INSERT INTO gpkg_geometry_columns VALUES ('broken', 'geom', 'POINT', 4326, 0, 0);",
                        Why))
        << Why.toStdString();
    QString Error;
    std::unique_ptr<TGpkgVector> V = TGpkgVector::Create(File, Error);
    ASSERT_NE(V, nullptr) << Error.toStdString();
    ASSERT_EQ(V->LayerCount(), 2);
    EXPECT_EQ(V->Layer(1).Table, "broken");
    EXPECT_EQ(V->Layer(1).Features.size(), 2);
    // One line only: "pts", which the view reads from, loads in full.
    ASSERT_EQ(V->Skipped().size(), 1);
    // Only the start is compared, as the reason in the brackets is not fixed by this test.
    EXPECT_TRUE(V->Skipped()[0].startsWith("broken: could not be read completely (")) << V->Skipped()[0].toStdString();

    TouchFile(Dir.filePath("x.gpkg"), "plain text, not a GeoPackage at all");
    EXPECT_EQ(TGpkgVector::Create(Dir.filePath("x.gpkg"), Error), nullptr);
    EXPECT_EQ(Error, "That file is not a GeoPackage (.gpkg).");
}

// Tables of 200 000 vertices each: the third crosses the limit of 500 000.
TEST(GpkgVector, VertexLimitAcrossTables)
{
    QString Why;
    if (!GpkgHaveTools(Why))
        GTEST_SKIP() << Why.toStdString();
    QTemporaryDir Dir;
    const QString File = Dir.filePath("big.gpkg");
    // t1 to t3 hold 200 lines of 1000 points each; t4 holds a single line, so its absence below is
    // due to the limit being reached and not to its own size. Setting ds to None closes the file
    // and writes out what is pending.
    const QString Script = R"PY(
import sys
from osgeo import ogr, osr
ds = ogr.GetDriverByName('GPKG').CreateDataSource(sys.argv[1])
srs = osr.SpatialReference(); srs.ImportFromEPSG(4326)
for t in ['t1', 't2', 't3', 't4']:
    lyr = ds.CreateLayer(t, srs, ogr.wkbLineString)
    lyr.StartTransaction()
    for f in range(200 if t != 't4' else 1):
        line = ogr.Geometry(ogr.wkbLineString)
        for i in range(1000):
            line.AddPoint_2D(5 + i * 1e-4, 52 + f * 1e-3)
        feat = ogr.Feature(lyr.GetLayerDefn()); feat.SetGeometry(line); lyr.CreateFeature(feat)
    lyr.CommitTransaction()
ds = None
)PY";
    QByteArray Out;
    // After -c Python puts the next argument in sys.argv[1], where the script expects the file
    // name.
    ASSERT_TRUE(GpkgRunTool("/usr/bin/python3", {"-c", Script, File}, Out, Why)) << Why.toStdString();
    QString Error;
    std::unique_ptr<TGpkgVector> V = TGpkgVector::Create(File, Error);
    ASSERT_NE(V, nullptr) << Error.toStdString();
    ASSERT_EQ(V->LayerCount(), 3);
    EXPECT_EQ(V->Layer(0).Features.size(), 200);
    EXPECT_EQ(V->Layer(1).Features.size(), 200);
    // t1 and t2 use 400 000 vertices, which leaves 100 000, or 100 lines of 1000. The table stays
    // as a partial layer and is also named in Skipped().
    EXPECT_EQ(V->Layer(2).Features.size(), 100);
    EXPECT_TRUE(V->LimitHit());
    EXPECT_EQ(V->Skipped(), (QStringList{"t3: vertex limit (500000) reached, rest of this table and later tables not loaded",
                                         "t4: not loaded, vertex limit reached"}));
}
