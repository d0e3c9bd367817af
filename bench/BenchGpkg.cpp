// GeoPackage maps, run by hand: the time per resampled Web Mercator tile of a UTM GeoPackage
// beside gdalwarp making the same tile in the same run (ratio); decoding 256 x 256 PNG, JPEG and
// WebP tiles; and loading a 500 000-vertex overlay beside `ogrinfo -al -q` on the same file
// (ratio). The files are made with GDAL's tools in a temporary folder and deleted at the end.
// Nothing touches the network.
//
//   bench_gpkg [--folder DIR] [--tiles N]

#include "map/UGeoPackage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

// Runs a tool to its end and reports success as true only for a normal exit with code 0. A tool
// that cannot start, crashes or runs longer than 10 minutes (600000 ms) gives false, with its
// error output printed, so callers just stop.
bool Run(const QString &AProgram, const QStringList &AArgs, QByteArray *AOut = nullptr)
{
    QProcess P;
    // Has to be set before start. The tool's output then neither piles up in memory nor mixes with
    // the printed figures, which matters for ogrinfo, whose text lists the whole overlay.
    if (!AOut)
        P.setStandardOutputFile(QProcess::nullDevice());
    P.start(AProgram, AArgs);
    if (!P.waitForFinished(600000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(AProgram), P.readAllStandardError().constData());
        return false;
    }
    if (AOut)
        *AOut = P.readAllStandardOutput();
    return true;
}

// Takes the target folder as its one argument. The raster is 4096 pixels of 5 m, so 20.48 km a
// side, in UTM zone 31N; the three tile images are the same 256 x 256 cut of it. The overlay is
// 500 lines of 1000 points, hence the 500 000 vertices, written in one transaction. Setting ds and
// v to None closes the files, so that the later steps read complete data.
const char *MakeScript = R"PY(
import sys, numpy as np
from osgeo import gdal, ogr, osr
d = sys.argv[1]
W = H = 4096
x = np.tile(np.arange(W), (H, 1)); y = np.tile(np.arange(H).reshape(H, 1), (1, W))
ds = gdal.GetDriverByName('GTiff').Create(d + '/utm.tif', W, H, 3, gdal.GDT_Byte)
ds.SetGeoTransform([480000, 5, 0, 5780000, 0, -5])
s = osr.SpatialReference(); s.ImportFromEPSG(32631); ds.SetProjection(s.ExportToWkt())
for i, a in enumerate([(x * 7) % 256, (y * 3) % 256, ((x // 64 + y // 64) % 2) * 200]):
    ds.GetRasterBand(i + 1).WriteArray(a.astype(np.uint8))
ds = None
small = gdal.Translate('', d + '/utm.tif', format='MEM', srcWin=[1000, 1000, 256, 256])
for name, drv, opts in [('t.png', 'PNG', []), ('t.jpg', 'JPEG', ['QUALITY=85']), ('t.webp', 'WEBP', ['QUALITY=85'])]:
    gdal.GetDriverByName(drv).CreateCopy(d + '/' + name, small, options=opts)
v = ogr.GetDriverByName('GPKG').CreateDataSource(d + '/overlay.gpkg')
srs = osr.SpatialReference(); srs.ImportFromEPSG(32631)
lyr = v.CreateLayer('lines', srs, ogr.wkbLineString)
lyr.CreateField(ogr.FieldDefn('name', ogr.OFTString))
lyr.StartTransaction()
for f in range(500):
    line = ogr.Geometry(ogr.wkbLineString)
    for i in range(1000):
        line.AddPoint_2D(480000 + i * 20, 5760000 + f * 40 + (i % 7))
    feat = ogr.Feature(lyr.GetLayerDefn()); feat.SetGeometry(line); feat.SetField('name', 'line %d' % f)
    lyr.CreateFeature(feat)
lyr.CommitTransaction()
v = None
)PY";

// A file that cannot be opened gives an empty array, which shows up later as 0 bytes in the decode
// line.
QByteArray ReadAll(const QString &APath)
{
    QFile F(APath);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

}  // namespace

// Checks the tools, makes the files, then times tiles, decoding and the overlay in turn, one
// stopwatch being restarted for each part. A failed tool or an unopenable GeoPackage ends the run
// with 1; a tile that comes back null merely lowers the printed count.
int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    Parser.addOption({"folder", "Folder for the temporary files.", "DIR", QDir::tempPath()});
    Parser.addOption({"tiles", "Resampled tiles to time.", "N", "40"});
    Parser.process(App);
    for (const char *Tool : {"gdal_translate", "gdaladdo", "gdalwarp", "ogrinfo"})
        if (QStandardPaths::findExecutable(Tool).isEmpty()) {
            std::fprintf(stderr, "%s is not installed (Debian packages gdal-bin, python3-gdal)\n", Tool);
            return 1;
        }
    // Removes the folder and its contents when main returns, on the error paths too.
    QTemporaryDir Dir(Parser.value("folder") + "/bench_gpkg-XXXXXX");
    const QString D = Dir.path();
    std::printf("making the files in %s ...\n", qPrintable(D));
    // The order matters, as each step reads what the one before wrote, and || stops at the first
    // failure. The overview factors turn the 5 m pixels into levels of 10, 20, 40 and 80 m.
    if (!Run("/usr/bin/python3", {"-c", MakeScript, D}) ||
        !Run("gdal_translate", {"-q", "-of", "GPKG", "-co", "TILE_FORMAT=PNG", D + "/utm.tif", D + "/utm.gpkg"}) ||
        !Run("gdaladdo", {"-q", "-r", "nearest", D + "/utm.gpkg", "2", "4", "8", "16"}))
        return 1;

    // Resampled tiles of zoom 14 around the map's centre (10 m or finer levels), each from a
    // source opened once, beside gdalwarp making the centre tile from the same GeoPackage.
    QString Error;
    auto Source = TGpkgTileSource::Create(D + "/utm.gpkg", "", Error);
    if (!Source) {
        std::fprintf(stderr, "%s\n", qPrintable(Error));
        return 1;
    }
    double W, S, E, N;
    Source->Bounds(W, S, E, N);
    const int Z = 14;
    const double Lat = (S + N) / 2 * M_PI / 180;
    // Standard Web Mercator tile numbering with 1 << 14 = 16384 tiles a side: longitude 3 gives
    // 183 / 360 * 16384 = 8328.5, so column 8328. Rows count from the north, and the latitude must
    // already be in radians.
    const int Cx = int(((W + E) / 2 + 180) / 360 * (1 << Z));
    const int Cy = int((1 - std::log(std::tan(Lat) + 1 / std::cos(Lat)) / M_PI) / 2 * (1 << Z));
    // Text that is not a number reads as 0; the lower limit of 1 keeps the division for the mean
    // valid.
    const int Tiles = std::max(1, Parser.value("tiles").toInt());
    QElapsedTimer T;
    T.start();
    int Made = 0;
    // Walks a 7 x 7 block centred on Cx, Cy row by row. With 40 tiles the last is I = 39, at
    // column +1 and row +2; from the 50th tile on the positions repeat.
    for (int I = 0; I < Tiles; ++I)
        Made += Source->GetTile(Z, Cx - 3 + I % 7, Cy - 3 + (I / 7) % 7) != nullptr;
    const double OursMs = T.nsecsElapsed() / 1e6 / Tiles;
    // The tile's side in metres of EPSG:3857, about 2446 at zoom 14. MaxY is measured down from
    // the north edge, and gdalwarp's -te wants the order min x, min y, max x, max y.
    const double Size = 2 * 20037508.342789244 / (1 << Z);
    const double MinX = -20037508.342789244 + Cx * Size, MaxY = 20037508.342789244 - Cy * Size;
    const int WarpRuns = 5;
    T.restart();
    // The time includes starting the process and opening the file, whereas our source stays open
    // between tiles. -overwrite is needed because the rounds write the same warp.png.
    for (int I = 0; I < WarpRuns; ++I)
        if (!Run("gdalwarp", {"-q", "-overwrite", "-t_srs", "EPSG:3857", "-te", QString::number(MinX, 'f', 6),
                              QString::number(MaxY - Size, 'f', 6), QString::number(MinX + Size, 'f', 6),
                              QString::number(MaxY, 'f', 6), "-ts", "256", "256", "-r", "near", "-of", "PNG",
                              D + "/utm.gpkg", D + "/warp.png"}))
            return 1;
    const double WarpMs = T.nsecsElapsed() / 1e6 / WarpRuns;
    std::printf("resampled UTM tile (zoom %d, %d of %d made): %.2f ms; gdalwarp of one tile: %.1f ms; ratio %.3f\n", Z,
                Made, Tiles, OursMs, WarpMs, OursMs / WarpMs);

    // Decoding stored tiles.
    for (const char *Name : {"t.png", "t.jpg", "t.webp"}) {
        // Read before the stopwatch restarts, so disk time stays out of the decoding figure.
        const QByteArray Bytes = ReadAll(D + "/" + Name);
        const int Rounds = 300;
        T.restart();
        int Ok = 0;
        for (int I = 0; I < Rounds; ++I)
            Ok += DecodeTileImage(Bytes, 256, 256) != nullptr;
        std::printf("decode 256 x 256 %-5s (%lld bytes): %.3f ms per tile (%d of %d)\n", Name + 2,
                    static_cast<long long>(Bytes.size()), T.nsecsElapsed() / 1e6 / Rounds, Ok, Rounds);
    }

    // The overlay of 500 000 vertices.
    const int LoadRuns = 3;
    T.restart();
    int Features = 0;
    for (int I = 0; I < LoadRuns; ++I) {
        // Opened anew in each round, so the mean covers complete loads and not just the count.
        auto Vector = TGpkgVector::Create(D + "/overlay.gpkg", Error);
        if (!Vector) {
            std::fprintf(stderr, "%s\n", qPrintable(Error));
            return 1;
        }
        Features = Vector->FeatureCount();
    }
    const double LoadMs = T.nsecsElapsed() / 1e6 / LoadRuns;
    T.restart();
    // The features are still formatted as text, though Run discards it; that work is part of the
    // anchor's time.
    for (int I = 0; I < LoadRuns; ++I)
        if (!Run("ogrinfo", {"-al", "-q", "-ro", D + "/overlay.gpkg"}))
            return 1;
    const double OgrMs = T.nsecsElapsed() / 1e6 / LoadRuns;
    std::printf("overlay of 500000 vertices (%d features): load %.1f ms; ogrinfo -al -q %.1f ms; ratio %.3f\n", Features,
                LoadMs, OgrMs, LoadMs / OgrMs);
    return 0;
}
