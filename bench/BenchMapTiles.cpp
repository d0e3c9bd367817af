// Reprojected GeoTIFF tiles: time per tile with a cold and a warm block cache, for UTM, RD New
// and WGS84 maps in LZW, Deflate and JPEG at the source's minimum, middle and maximum zoom,
// beside GDAL making the same tile in the same run (the gdalwarp program, its process start
// included, and gdal.Warp inside one Python process), with the source pixels decoded per cold
// tile; and block decoding in MB/s per codec beside `tiffcp -c none` on the same files and
// beside GDAL reading the image in-process. Each ratio is printed with whether it meets its
// target: the cold tile at least as fast as gdal.Warp (median over the cases), decoding at least
// as fast as tiffcp per codec. A plain timing program; needs GDAL (gdal-bin, python3-gdal) and
// libtiff-tools.
//
//   bench_map_tiles [SIZE]     SIZE: pixels across and down of each map (default 4000)

#include "bench/BenchKit.h"
#include "map/UGeoTiffSource.h"
#include "tests/map/TestTiff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <time.h>

namespace {

bool Run(const QString &AProgram, const QStringList &AArgs)
{
    QByteArray Out;
    QString Why;
    if (RunTool(AProgram, AArgs, Out, Why))
        return true;
    std::fprintf(stderr, "%s\n", qPrintable(Why));
    return false;
}

// gdal.Warp of each tile "west,south,east,north,resampling" into memory, three times each: the
// median milliseconds per tile, one line each.
const char *const WarpScript = R"(
import sys, time
from osgeo import gdal
gdal.UseExceptions()
path = sys.argv[1]
for spec in sys.argv[2:]:
    w, s, e, n, r = spec.split(',')
    ts = []
    for i in range(3):
        t = time.perf_counter()
        gdal.Warp('', path, format='MEM', dstSRS='EPSG:3857', outputBounds=(float(w), float(s), float(e), float(n)),
                  width=256, height=256, resampleAlg=r)
        ts.append((time.perf_counter() - t) * 1000)
    ts.sort()
    print(ts[1])
)";

// GDAL reading the full-resolution image of a file in-process (libtiff's decoders beneath), once
// after opening it: the seconds, one line.
const char *const ReadScript = R"(
import sys, time
from osgeo import gdal
gdal.UseExceptions()
gdal.SetCacheMax(1 << 30)
ds = gdal.Open(sys.argv[1])
t = time.perf_counter()
ds.ReadRaster(0, 0, ds.RasterXSize, ds.RasterYSize)
print(time.perf_counter() - t)
)";

struct TMapCase {
    const char *Name;
    int Epsg;
    double Ulx, Uly, Res;
};

struct TCodec {
    const char *Name;
    QStringList Options;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const int Size = argc > 1 ? std::max(512, atoi(argv[1])) : 4000;
    QTemporaryDir Dir;
    const TMapCase Maps[] = {
        {"UTM 31N", 32631, 600000, 5800000, 1},
        {"RD New", 28992, 150000, 466000, 1},
        {"WGS84", 4326, 5.0, 52.2, 0.00001},
    };
    const TCodec Codecs[] = {
        {"LZW", {"-co", "COMPRESS=LZW"}},
        {"Deflate", {"-co", "COMPRESS=DEFLATE"}},
        {"JPEG", {"-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR"}},
    };
    std::printf("maps of %d x %d RGB pixels, tiled 256, overviews 2 4 8 16\n\n", Size, Size);
    std::printf("%-8s %-8s %4s %-4s %9s %9s %12s %12s %7s %12s %7s\n", "map", "codec", "zoom", "mode", "cold ms",
                "warm ms", "gdalwarp ms", "gdal.Warp ms", "ratio", "src px read", "target");
    std::vector<double> TileRatios;

    struct TDecode {
        QString Codec;
        double MegaBytes = 0, Ms = 0, TiffcpMegaBytes = 0, TiffcpMs = 0, GdalMegaBytes = 0, GdalMs = 0;
    };
    std::vector<TDecode> Decodes;

    for (const TMapCase &M : Maps) {
        QString Why;
        const QString Base = Dir.filePath(QString("base_%1.tif").arg(M.Epsg));
        if (!MakeGradient(Base, "rgb", Size, Size, M.Epsg, M.Ulx, M.Uly, M.Res, M.Res, {}, Why)) {
            std::fprintf(stderr, "%s\n", qPrintable(Why));
            return 1;
        }
        for (const TCodec &C : Codecs) {
            const QString Path = Dir.filePath(QString("%1_%2.tif").arg(M.Epsg).arg(C.Name));
            if (!Run("gdal_translate", QStringList{"-q", "-co", "TILED=YES"} + C.Options + QStringList{Base, Path}) ||
                !Run("gdaladdo", {"-q", "--config", "COMPRESS_OVERVIEW", QString(C.Name) == "JPEG" ? "JPEG" : "DEFLATE",
                                  Path, "2", "4", "8", "16"}))
                return 1;
            QString Error;
            auto Src = TGeoTiffSource::Create(Path, Error);
            if (!Src) {
                std::fprintf(stderr, "%s\n", qPrintable(Error));
                return 1;
            }
            double W, S, E, N;
            Src->Bounds(W, S, E, N);
            const int Zooms[] = {Src->MinZoom(), (Src->MinZoom() + Src->MaxZoom()) / 2, Src->MaxZoom()};
            struct TRow {
                int Z;
                bool Bilinear;
                double Cold, Warm, Warp, InProcess;
                int64_t Pixels;
            };
            std::vector<TRow> Rows;
            QStringList Specs;
            for (const int Z : Zooms) {
                const double World = std::ldexp(1.0, Z);
                const int X = int(((W + E) / 2 + 180) / 360 * World);
                const double Lat = (S + N) / 2 * M_PI / 180;
                const int Y = int((1 - std::asinh(std::tan(Lat)) / M_PI) / 2 * World);
                bool Bilinear;
                Src->LevelForTile(Z, X, Y, Bilinear);
                std::vector<double> Cold, Warm, Warp;
                int64_t Pixels = 0;
                for (int I = 0; I < 3; ++I) {
                    auto Fresh = TGeoTiffSource::Create(Path, Error);
                    const double T0 = NowMs();
                    const auto Tile = Fresh->GetTile(Z, X, Y);
                    Cold.push_back(NowMs() - T0);
                    Pixels = Fresh->Map()->CachePixels();
                    for (int K = 0; K < 5; ++K) {
                        const double T1 = NowMs();
                        const auto Again = Fresh->GetTile(Z, X, Y);
                        Warm.push_back(NowMs() - T1);
                    }
                }
                const double Half = 20037508.342789244, Span = 2 * Half / World;
                const double Mw = -Half + X * Span, Mn = Half - Y * Span;
                const QStringList Bounds = {QString::number(Mw, 'f', 6), QString::number(Mn - Span, 'f', 6),
                                            QString::number(Mw + Span, 'f', 6), QString::number(Mn, 'f', 6)};
                const QString Out = Dir.filePath("warp.tif");
                for (int I = 0; I < 3; ++I) {
                    QFile::remove(Out);
                    const double T0 = NowMs();
                    if (!Run("gdalwarp", QStringList{"-q", "-t_srs", "EPSG:3857", "-te"} + Bounds +
                                             QStringList{"-ts", "256", "256", "-r", Bilinear ? "bilinear" : "near", Path, Out}))
                        return 1;
                    Warp.push_back(NowMs() - T0);
                }
                Specs.append(Bounds.join(',') + (Bilinear ? ",bilinear" : ",near"));
                Rows.push_back({Z, Bilinear, Median(Cold), Median(Warm), Median(Warp), 0, Pixels});
            }
            QByteArray WarpOut;
            QString WarpWhy;
            if (!RunTool("/usr/bin/python3", QStringList{"-c", WarpScript, Path} + Specs, WarpOut, WarpWhy)) {
                std::fprintf(stderr, "%s\n", qPrintable(WarpWhy));
                return 1;
            }
            const QList<QByteArray> WarpLines = WarpOut.trimmed().split('\n');
            for (std::size_t I = 0; I < Rows.size(); ++I) {
                TRow &R = Rows[I];
                R.InProcess = WarpLines.value(qsizetype(I)).toDouble();
                const double Ratio = R.InProcess / std::max(R.Cold, 1e-3);
                TileRatios.push_back(Ratio);
                std::printf("%-8s %-8s %4d %-4s %9.2f %9.2f %12.1f %12.1f %7.2f %12lld %7s\n", M.Name, C.Name, R.Z,
                            R.Bilinear ? "bil" : "near", R.Cold, R.Warm, R.Warp, R.InProcess, Ratio,
                            (long long)R.Pixels, Ratio >= 1 ? "met" : "missed");
            }

            // Decoding: every block of the full image once, uncached, beside tiffcp.
            TDecode D;
            D.Codec = C.Name;
            const TGeoTiffLevel &L = Src->Map()->Levels()[0];
            const double T0 = NowMs();
            for (int64_t B = 0; B < int64_t(L.TileOffsets.size()); ++B) {
                const TGeoTiffBlock Blk = Src->Map()->LoadBlock(0, B);
                D.MegaBytes += double(Blk.Pix.size()) * 3 / 1e6;
            }
            D.Ms = NowMs() - T0;
            const QString Plain = Dir.filePath("plain.tif");
            QFile::remove(Plain);
            const double T1 = NowMs();
            if (!Run("tiffcp", {"-c", "none", Path, Plain}))
                return 1;
            D.TiffcpMs = NowMs() - T1;
            D.TiffcpMegaBytes = double(QFileInfo(Plain).size()) / 1e6;
            QByteArray ReadOut;
            if (!RunTool("/usr/bin/python3", {"-c", ReadScript, Path}, ReadOut, WarpWhy)) {
                std::fprintf(stderr, "%s\n", qPrintable(WarpWhy));
                return 1;
            }
            D.GdalMs = ReadOut.trimmed().toDouble() * 1000;
            D.GdalMegaBytes = double(L.Width) * double(L.Height) * 3 / 1e6;
            Decodes.push_back(D);
        }
    }
    // Target: a cold tile at least as fast as gdal.Warp making it in the same run (the median
    // over all cases), block decoding at least as fast as tiffcp per codec.
    const double TileMedian = Median(TileRatios);
    const auto Met = std::count_if(TileRatios.begin(), TileRatios.end(), [](double R) { return R >= 1; });
    std::printf("\ncold tile, gdal.Warp over Kelvor: median %.2f (min %.2f, max %.2f), %lld of %zu cases >= 1; "
                "target median >= 1: %s\n",
                TileMedian, TileRatios.empty() ? 0 : *std::min_element(TileRatios.begin(), TileRatios.end()),
                TileRatios.empty() ? 0 : *std::max_element(TileRatios.begin(), TileRatios.end()), (long long)Met,
                TileRatios.size(), TileMedian >= 1 ? "met" : "missed");

    std::printf("\n%-8s %12s %12s %7s %7s %12s %7s\n", "codec", "Kelvor MB/s", "tiffcp MB/s", "ratio", "target",
                "GDAL MB/s", "ratio");
    bool AllDecodesMet = true;
    for (const TCodec &C : Codecs) {
        double Mb = 0, Ms = 0, TMb = 0, TMs = 0, GMb = 0, GMs = 0;
        for (const TDecode &D : Decodes)
            if (D.Codec == C.Name) {
                Mb += D.MegaBytes;
                Ms += D.Ms;
                TMb += D.TiffcpMegaBytes;
                TMs += D.TiffcpMs;
                GMb += D.GdalMegaBytes;
                GMs += D.GdalMs;
            }
        const double Rate = Mb / (Ms / 1000), TiffcpRate = TMb / (TMs / 1000), GdalRate = GMb / (GMs / 1000);
        const double Ratio = Rate / std::max(TiffcpRate, 1e-9);
        AllDecodesMet = AllDecodesMet && Ratio >= 1;
        std::printf("%-8s %12.1f %12.1f %7.2f %7s %12.1f %7.2f\n", C.Name, Rate, TiffcpRate, Ratio,
                    Ratio >= 1 ? "met" : "missed", GdalRate, Rate / std::max(GdalRate, 1e-9));
    }
    std::printf("block decoding, Kelvor over tiffcp, target >= 1 for every codec: %s\n",
                AllDecodesMet ? "met" : "missed");
    std::printf("\n(ratio: gdal.Warp in-process over Kelvor's cold tile; gdalwarp and tiffcp times include their "
                "process start; tiffcp also writes its uncompressed copy, overviews included; GDAL MB/s: the full "
                "image read in-process after opening, a stricter anchor shown beside the target's)\n");
    return 0;
}
