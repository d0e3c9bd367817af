// The reprojecting GeoTIFF tile source: refusals with their texts, bounds, zoom ranges and the
// level choice, and tiles against gdalwarp's reprojection of the same smooth gradient maps.

#include "map/UGeoTiffSource.h"
#include "tests/map/TestTiff.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace {

// Test fixture whose helpers build each input map with the GDAL command line tools inside a
// temporary directory of its own. A helper answers the new file's path, or an empty string when a
// tool could not do its work, and a test turns that empty string into a skip with FWhy as the
// message.
class GeoTiffSource : public ::testing::Test {
protected:
    QTemporaryDir FDir;
    // Handed by reference to each tool run, so it describes the latest one. Print it before
    // another helper is called.
    QString FWhy;

    // Throws the tool's standard output away; a test that needs the output, as with gdalinfo's
    // JSON, calls RunTool itself.
    bool Tool(const QString &AProgram, const QStringList &AArgs)
    {
        QByteArray Out;
        return RunTool(AProgram, AArgs, Out, FWhy);
    }
    // gdal_create of a Byte file; empty when GDAL is missing.
    QString Create(const QString &AName, const QStringList &AArgs)
    {
        const QString Path = FDir.filePath(AName);
        return Tool("gdal_create", QStringList{"-q", "-of", "GTiff"} + AArgs + QStringList{Path}) ? Path : QString();
    }
    // Writes a test picture of kind AKind, AW by AH pixels, with its upper left corner at AUlx,
    // AUly and pixels of ARx by ARy, in the units of system AEpsg: metres for UTM, degrees for
    // 4326.
    QString Gradient(const QString &AName, const QString &AKind, int AW, int AH, int AEpsg, double AUlx, double AUly,
                     double ARx, double ARy)
    {
        const QString Path = FDir.filePath(AName);
        return MakeGradient(Path, AKind, AW, AH, AEpsg, AUlx, AUly, ARx, ARy, {}, FWhy) ? Path : QString();
    }
    // gdal_translate with options (and gdaladdo levels); empty when GDAL is missing.
    QString Translate(const QString &ASource, const QString &AName, const QStringList &AOptions,
                      const QStringList &AOverviews = {})
    {
        const QString Path = FDir.filePath(AName);
        if (!Tool("gdal_translate", QStringList{"-q"} + AOptions + QStringList{ASource, Path}))
            return QString();
        // gdaladdo works in place on the translated file, so it must run second. The levels are
        // reduction factors: "2" and "4" on 1024 pixels add images of 512 and 256.
        if (!AOverviews.isEmpty() && !Tool("gdaladdo", QStringList{"-q", Path} + AOverviews))
            return QString();
        return Path;
    }
};

}  // namespace

// Every refusal, in the order the checks run, with its text.
TEST_F(GeoTiffSource, Refusals)
{
    // A valid north-up placement: 1000 m over 100 pixels gives 10 m per pixel. The cases that
    // share it are therefore refused for their sample type, layout or compression and not for
    // their position.
    const QStringList Utm = {"-a_srs", "EPSG:32631", "-a_ullr", "600000", "5800000", "601000", "5799000"};
    struct TCase {
        const char *What;
        QString Path;
        QString Text;
    };
    std::vector<TCase> Cases;
    auto Add = [&](const char *AWhat, const QString &APath, const QString &AText) {
        if (APath.isEmpty())
            GTEST_SKIP() << FWhy;
        Cases.push_back({AWhat, APath, AText});
    };
    {
        QFile F(FDir.filePath("empty.tif"));
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        // A bare little-endian TIFF header whose offset to the first directory is zero, so there
        // is no image to find. The length 8 is spelled out because a QByteArray made from the
        // literal alone would end at the first zero byte. F closes at the end of this block, which
        // puts the bytes on disk before the loop below opens the file.
        F.write(QByteArray("II*\0\0\0\0\0", 8));
        Add("no image", F.fileName(), "The file holds no image Kelvor can read.");
    }
    Add("not georeferenced", Create("nogeo.tif", {"-outsize", "100", "100", "-bands", "3", "-ot", "Byte"}),
        "The file has no ModelPixelScale or ModelTransformation tag - it is not georeferenced.");
    // The placement is sound for this system, so the projection itself is the only reason to
    // refuse.
    Add("EPSG 2154",
        Create("lambert.tif", {"-outsize", "100", "100", "-ot", "Byte", "-a_srs", "EPSG:2154", "-a_ullr", "700000",
                               "6600000", "701000", "6599000"}),
        "This map is in EPSG:2154, which Kelvor cannot convert yet. Supported: UTM (WGS84/ETRS89), RD New, WGS84, "
        "Web Mercator.");
    Add("rotated", Gradient("rotated.tif", "rotated", 100, 100, 32631, 600000, 5800000, 10, 10),
        "This map is rotated; Kelvor can only use north-up maps.");
    Add("Float32", Create("float.tif", QStringList{"-outsize", "100", "100", "-ot", "Float32"} + Utm),
        "The map holds floating-point values (an elevation model?), not colours.");
    Add("16 bits", Create("u16.tif", QStringList{"-outsize", "100", "100", "-ot", "UInt16"} + Utm),
        "The map uses 16 bits per sample; Kelvor reads 8-bit maps only.");
    // Three bands are needed here, since separate planes mean something only when a pixel has more
    // than one sample.
    Add("band interleave",
        Create("band.tif", QStringList{"-outsize", "100", "100", "-bands", "3", "-ot", "Byte", "-co", "INTERLEAVE=BAND"} +
                               Utm),
        "The map stores each colour in a separate plane (PlanarConfiguration 2). Save it again with "
        "pixel-interleaved bands.");
    Add("ZSTD",
        Create("zstd.tif", QStringList{"-outsize", "100", "100", "-ot", "Byte", "-burn", "3", "-co", "COMPRESS=ZSTD"} + Utm),
        "The map uses TIFF compression 50000, which Kelvor cannot read. Save it with LZW, Deflate or JPEG compression.");
    Add("WebP",
        Create("webp.tif", QStringList{"-outsize", "100", "100", "-bands", "3", "-ot", "Byte", "-burn", "3", "-co",
                                       "COMPRESS=WEBP"} +
                               Utm),
        "The map uses TIFF compression 50001, which Kelvor cannot read. Save it with LZW, Deflate or JPEG compression.");
    // UTM metres labelled as degrees: a longitude of 600000 lies far outside -180 to 180.
    Add("metres called degrees",
        Create("wrong4326.tif", {"-outsize", "100", "100", "-ot", "Byte", "-a_srs", "EPSG:4326", "-a_ullr", "600000",
                                 "5800000", "601000", "5799000"}),
        "The map's coordinates do not fit WGS84 lat/lon (EPSG:4326) - is the projection set correctly in the program "
        "that made the map?");
    {
        // GDAL writes predictor 3 for floating-point samples only: this one is written by hand.
        TTiffWriter W(true, false);
        TIfd Ifd = TiledLevel(W, 256, 256, 256, 0, true);
        // Tag 317 is Predictor, written as one SHORT (type 3) with the value 3, floating point.
        Ifd.push_back({317, 3, {3}});
        // TIFF wants directory entries in ascending tag order, and the new tag was appended at the
        // end.
        std::sort(Ifd.begin(), Ifd.end(), [](const TTag &A, const TTag &B) { return A.Tag < B.Tag; });
        QFile F(FDir.filePath("pred3.tif"));
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(W.Build(QByteArray(64, 'x'), {Ifd}));
        Add("predictor 3", F.fileName(),
            "The map uses the floating-point predictor, which Kelvor cannot read. Save it as an 8-bit image.");
    }
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.What);
        // Declared anew for each case, so a refusal that sets no text cannot pass with the text of
        // the case before.
        QString Error;
        EXPECT_EQ(TGeoTiffSource::Create(C.Path, Error), nullptr);
        EXPECT_EQ(Error, C.Text);
    }
}

// Zoom ranges, bounds, the description and a map without an EPSG code.
TEST_F(GeoTiffSource, ZoomRangeBoundsAndDescription)
{
    struct TCase {
        const char *What;
        QStringList Args;
        int MinZoom, MaxZoom;
        int Epsg;
        QString Description;
    };
    // The expected zooms follow from tile sizes. The first map is 10 km wide, about 16.2 km in Web
    // Mercator metres at 52 N; a zoom 11 tile spans 19.6 km and a zoom 12 tile 9.8 km, so 11 is
    // the last zoom where one tile is as wide as the map. For the maximum, a tile pixel covers
    // 0.74 m of ground at zoom 17, the first zoom finer than the map's 1 m, and one more zoom is
    // allowed, giving 18. Sparse files keep the 200000 pixel square from taking 40 GB.
    const TCase Cases[] = {
        {"UTM 10000 px at 1 m near 52 N",
         {"-outsize", "10000", "10000", "-ot", "Byte", "-a_srs", "EPSG:32631", "-a_ullr", "495000", "5767000", "505000",
          "5757000", "-co", "COMPRESS=LZW", "-co", "SPARSE_OK=TRUE"},
         11, 18, 32631, "GeoTIFF, UTM 31N (EPSG:32631), LZW, 1 level"},
        {"UTM 200000 px at 1 m",
         {"-outsize", "200000", "200000", "-ot", "Byte", "-a_srs", "EPSG:32631", "-a_ullr", "400000", "5862000",
          "600000", "5662000", "-co", "TILED=YES", "-co", "BLOCKXSIZE=4096", "-co", "BLOCKYSIZE=4096", "-co", "SPARSE_OK=TRUE"},
         6, 18, 32631, "GeoTIFF, UTM 31N (EPSG:32631), uncompressed, 1 level"},
        {"RD New", {"-outsize", "2000", "1000", "-ot", "Byte", "-a_srs", "EPSG:28992", "-a_ullr", "150000", "465000",
                    "152000", "464000", "-co", "COMPRESS=DEFLATE"},
         13, 18, 28992, "GeoTIFF, RD New (EPSG:28992), Deflate, 1 level"},
        {"no EPSG code", {"-outsize", "1000", "1000", "-ot", "Byte", "-a_ullr", "600000", "6800000", "603000", "6797000"},
         13, 17, 3857, "GeoTIFF, Web Mercator (EPSG:3857), uncompressed, 1 level"},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.What);
        const QString Path = FDir.filePath("z.tif");
        // The rows share one file name, so the previous row's map has to go before the next is
        // made.
        QFile::remove(Path);
        if (!Tool("gdal_create", QStringList{"-q", "-of", "GTiff"} + C.Args + QStringList{Path}))
            GTEST_SKIP() << FWhy;
        QString Error;
        const auto Src = TGeoTiffSource::Create(Path, Error);
        ASSERT_NE(Src, nullptr) << Error;
        EXPECT_EQ(Src->MinZoom(), C.MinZoom);
        EXPECT_EQ(Src->MaxZoom(), C.MaxZoom);
        QList<int> Zooms;
        for (int Z = C.MinZoom; Z <= C.MaxZoom; ++Z)
            Zooms.append(Z);
        // The list must hold each zoom of the range once, in rising order and without gaps.
        EXPECT_EQ(Src->ZoomLevels(), Zooms);
        EXPECT_EQ(Src->Epsg(), C.Epsg);
        EXPECT_EQ(Src->Description(), C.Description);
        // Bounds against GDAL's own corners in WGS84.
        QByteArray Out;
        ASSERT_TRUE(RunTool("gdalinfo", {"-json", Path}, Out, FWhy)) << FWhy;
        const QJsonObject Info = QJsonDocument::fromJson(Out).object();
        const QJsonObject Extent = Info["wgs84Extent"].toObject();
        const QJsonArray Rings = Extent["coordinates"].toArray();
        if (C.Epsg == 3857 && Rings.isEmpty())
            continue;  // no system in the file: GDAL gives no WGS84 extent
        ASSERT_FALSE(Rings.isEmpty());
        const QJsonArray Ring = Rings[0].toArray();
        ASSERT_GE(Ring.size(), 4);
        // The start values lie outside all longitudes and latitudes, so the first point replaces
        // all four. GeoJSON points are longitude first, then latitude.
        double GW = 1e9, GS = 1e9, GE = -1e9, GN = -1e9;
        for (const QJsonValue &V : Ring) {
            const QJsonArray P = V.toArray();
            GW = std::min(GW, P[0].toDouble());
            GE = std::max(GE, P[0].toDouble());
            GS = std::min(GS, P[1].toDouble());
            GN = std::max(GN, P[1].toDouble());
        }
        double W, S, E, N;
        ASSERT_TRUE(Src->Bounds(W, S, E, N));
        // The nine points hold GDAL's four corners (gdalinfo writes 7 decimals; RD New's
        // polynomial is good to decimetres), and edge midpoints reach a little beyond them.
        const double Tol = C.Epsg == 28992 ? 1e-5 : 1e-6;
        EXPECT_LE(W, GW + Tol);
        EXPECT_GE(E, GE - Tol);
        EXPECT_LE(S, GS + Tol);
        EXPECT_GE(N, GN - Tol);
        // The checks above only ask that the bounds are large enough, which the whole world would
        // satisfy; this one limits the excess on each side. The 200 km UTM map needs some room:
        // the middle of its top edge lies about 1 km, or 0.009 degrees, north of its corners.
        for (const double D : {GW - W, E - GE, GS - S, N - GN})
            EXPECT_LT(D, 0.02);
    }
}

// The level a tile reads, and whether it interpolates: finer than the full image, exactly at it,
// between overviews, far coarser than the coarsest overview.
TEST_F(GeoTiffSource, LevelChoice)
{
    // Web Mercator at exactly zoom 15's resolution, off the tile grid, with overviews 2 and 4.
    const double Res15 = 40075016.68557849 / (std::ldexp(1.0, 15) * 256);
    const QString Base = Gradient("m.tif", "rgb", 1024, 1024, 3857, 600000.5, 6800000.5, Res15, Res15);
    if (Base.isEmpty())
        GTEST_SKIP() << FWhy;
    const QString Path = Translate(Base, "m_lzw.tif", {"-co", "TILED=YES", "-co", "COMPRESS=LZW"}, {"2", "4"});
    if (Path.isEmpty())
        GTEST_SKIP() << FWhy;
    QString Error;
    const auto Src = TGeoTiffSource::Create(Path, Error);
    ASSERT_NE(Src, nullptr) << Error;
    ASSERT_EQ(Src->Map()->Levels().size(), 3u);
    EXPECT_EQ(Src->Description(), "GeoTIFF, Web Mercator (EPSG:3857), LZW, 3 levels");
    // The tile that holds the map's centre at zoom Z.
    auto TileAt = [&](int AZ, int &AX, int &AY) {
        // World is the map of the world's width in pixels at this zoom. The centre is 512 pixels,
        // half of 1024, in from the corner; tile rows count from the north, hence the subtraction
        // from the northern edge.
        const double World = std::ldexp(256.0, AZ);
        const double Cx = 600000.5 + 512 * Res15, Cy = 6800000.5 - 512 * Res15;
        AX = int((Cx + 20037508.342789244) / (2 * 20037508.342789244) * World / 256);
        AY = int((20037508.342789244 - Cy) / (2 * 20037508.342789244) * World / 256);
    };
    struct TCase {
        int Z;
        int Level;
        bool Bilinear;
    };
    // Each zoom step doubles the tile pixel. Zooms 17 and 16 (1.19 and 2.39 m) are finer than the
    // 4.78 m image, so level 0 is interpolated. Zooms 15, 14 and 13 (4.78, 9.55 and 19.1 m) match
    // levels 0, 1 and 2 exactly and need no interpolation. Zooms 12 and 9 are coarser than the
    // last overview and stay on it; at zoom 9 the whole map is just 16 pixels wide.
    const TCase Cases[] = {{17, 0, true}, {16, 0, true}, {15, 0, false}, {14, 1, false},
                           {13, 2, false}, {12, 2, false}, {9, 2, false}};
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Z);
        int X, Y;
        TileAt(C.Z, X, Y);
        bool Bilinear;
        EXPECT_EQ(Src->LevelForTile(C.Z, X, Y, Bilinear), C.Level);
        EXPECT_EQ(Bilinear, C.Bilinear);
        EXPECT_NE(Src->GetTile(C.Z, X, Y), nullptr);
    }
    // Outside the map: no tile.
    bool Bilinear;
    // Tile 0/0 is the world's north-west corner, far from this map near 5 E, 52 N. Level -1 and a
    // null tile must go together.
    EXPECT_EQ(Src->LevelForTile(15, 0, 0, Bilinear), -1);
    EXPECT_EQ(Src->GetTile(15, 0, 0), nullptr);
    EXPECT_EQ(Src->GetTile(3, 7, 0), nullptr);
}

namespace {

// Tile Z/X/Y's extent in Web Mercator metres: west, south, east, north.
void TileMetres(int AZ, int AX, int AY, double AOut[4])
{
    // Half is half the equator's length, and rows count southwards from +Half. At zoom 1, tile 0/0
    // gives west -Half, south 0, east 0 and north Half, in the order gdalwarp's -te expects.
    const double Half = 20037508.342789244, Size = 2 * Half / std::ldexp(1.0, AZ);
    AOut[0] = -Half + AX * Size;
    AOut[2] = AOut[0] + Size;
    AOut[3] = Half - AY * Size;
    AOut[1] = AOut[3] - Size;
}

}  // namespace

// Tiles against gdalwarp of the same tile (nearest or bilinear as the source chose), on smooth
// gradients in every supported system: at least 98 % of the pixels within 8 per channel,
// no-data alike.
TEST_F(GeoTiffSource, TilesAgreeWithGdalwarp)
{
    // Res is the side of a square pixel in the units of Epsg, so degrees for the wgs84 row.
    // Translate and Overviews go to gdal_translate and gdaladdo.
    struct TCase {
        const char *Name;
        const char *Kind;
        int Epsg;
        double Ulx, Uly, Res;
        int W, H;
        QStringList Translate;
        QStringList Overviews;
    };
    // The rows vary storage along with the projection: tiles and strips, several compressions,
    // predictor 2, and with or without overviews. In utm_point the coordinates refer to pixel
    // centres, so a reader that took them for corners would be off by half a pixel, 1 m here.
    const TCase Cases[] = {
        {"utm", "rgb", 32631, 600000, 5800000, 2, 1500, 1200, {"-co", "TILED=YES", "-co", "COMPRESS=LZW"}, {"2", "4", "8"}},
        {"utm_point", "rgba", 32631, 600000, 5800000, 2, 900, 700, {"-mo", "AREA_OR_POINT=Point", "-co", "COMPRESS=DEFLATE"}, {}},
        {"etrs_jpeg", "rgb", 25832, 500000, 5600000, 2, 1000, 1000,
         {"-co", "TILED=YES", "-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR", "-co", "JPEG_QUALITY=95"}, {"2"}},
        {"rd", "nodata", 28992, 150000, 465000, 1, 1200, 1000, {"-co", "COMPRESS=LZW", "-co", "PREDICTOR=2"}, {"2", "4"}},
        {"wgs84", "rgb", 4326, 5.0, 52.2, 0.00002, 1000, 800, {"-co", "COMPRESS=PACKBITS", "-co", "TILED=YES"}, {}},
        {"mercator", "rgb", 3857, 600000, 6800000, 3, 1000, 800, {"-co", "COMPRESS=DEFLATE"}, {"2"}},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Base =
            Gradient(QString(C.Name) + "_base.tif", C.Kind, C.W, C.H, C.Epsg, C.Ulx, C.Uly, C.Res, C.Res);
        if (Base.isEmpty())
            GTEST_SKIP() << FWhy;
        const QString Path = Translate(Base, QString(C.Name) + ".tif", C.Translate, C.Overviews);
        if (Path.isEmpty())
            GTEST_SKIP() << FWhy;
        QString Error;
        const auto Src = TGeoTiffSource::Create(Path, Error);
        ASSERT_NE(Src, nullptr) << Error;
        double W, S, E, N;
        Src->Bounds(W, S, E, N);
        // Both ends of the range, the middle, and the zoom just below the maximum, so reduced and
        // enlarged tiles are both compared.
        const int Zooms[] = {Src->MinZoom(), (Src->MinZoom() + Src->MaxZoom()) / 2, Src->MaxZoom() - 1, Src->MaxZoom()};
        int Checked = 0;
        for (const int Z : Zooms) {
            SCOPED_TRACE(Z);
            // The tile over a point a third into the map, so that tiles differ from the centre.
            const double Lat = S + (N - S) * 0.6, Lon = W + (E - W) * 0.35;
            const double World = std::ldexp(1.0, Z);
            const int X = int((Lon + 180) / 360 * World);
            // The Web Mercator row, counted from the north: latitude 0 gives half of World, which
            // at zoom 1 is row 1.
            const int Y = int((1 - std::asinh(std::tan(Lat * M_PI / 180)) / M_PI) / 2 * World);
            bool Bilinear;
            // Has to come before gdalwarp, because Bilinear picks the resampling method for the
            // reference. With different methods the two pictures would differ for that reason
            // alone.
            ASSERT_GE(Src->LevelForTile(Z, X, Y, Bilinear), 0);
            const auto Tile = Src->GetTile(Z, X, Y);
            ASSERT_NE(Tile, nullptr);
            double M[4];
            TileMetres(Z, X, Y, M);
            const QString Warped = FDir.filePath(QString("%1_%2.tif").arg(C.Name).arg(Z));
            // gdalwarp would otherwise warp into a file that already exists instead of making a
            // new one.
            QFile::remove(Warped);
            // The extent and size are those of the tile, so pixel Px, Py means the same place in
            // both pictures. The alpha band marks what the map does not cover, which the
            // comparison needs to tell no-data from black.
            ASSERT_TRUE(Tool("gdalwarp",
                             {"-q", "-t_srs", "EPSG:3857", "-te", QString::number(M[0], 'f', 6),
                              QString::number(M[1], 'f', 6), QString::number(M[2], 'f', 6), QString::number(M[3], 'f', 6),
                              "-ts", "256", "256", "-r", Bilinear ? "bilinear" : "near", "-dstalpha", Path, Warped}))
                << FWhy;
            const auto Ref = TGeoTiffMap::Create(Warped, true, Error);
            ASSERT_NE(Ref, nullptr) << Error;
            int Agree = 0, Data = 0;
            for (int Py = 0; Py < 256; ++Py)
                for (int Px = 0; Px < 256; ++Px) {
                    uint32_t Word;
                    const bool RefHas = Ref->PixelAt(0, Px, Py, Word);
                    const TColor Mine = Tile->Pixel(Px, Py);
                    const bool MineHas = Mine != MapNoDataColor;
                    Data += MineHas;
                    // Pixels empty in both pictures agree, and a pixel empty in just one does not.
                    // Where both have data, the three low bytes are compared one by one and the
                    // top byte is left out.
                    bool Same = RefHas == MineHas;
                    for (int Sh = 0; Same && RefHas && Sh < 24; Sh += 8)
                        Same = std::abs(int((Word >> Sh) & 0xFF) - ((Mine >> Sh) & 0xFF)) <= 8;
                    Agree += Same;
                }
            // Integer arithmetic makes the limit 64225, so up to 1311 of the 65536 pixels may
            // differ, which leaves room for differences along the map's edges.
            EXPECT_GE(Agree, 65536 * 98 / 100) << "tile " << Z << "/" << X << "/" << Y << " bilinear " << Bilinear;
            // Two wholly empty tiles would agree perfectly, so some real pixels are required.
            EXPECT_GT(Data, 0);
            ++Checked;
        }
        EXPECT_EQ(Checked, 4);
    }
}
