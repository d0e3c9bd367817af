// The map tab's view over an MBTiles pyramid made by GDAL (gdal_translate -of MBTILES and
// gdaladdo): the frame of a 37-pixel pan (base scrolled, one strip drawn) against a frame with a
// full base rebuild in the same run; the file reads per paint (each tile at most once); and the
// frame times of a fly-to across the pyramid. Offscreen, no station is started (the chat engine
// stays stopped). A plain timing program; needs gdal-bin and python3-gdal.
//
//   bench_map_view [SIZE]     SIZE: pixels across and down of the source image (default 8192)

#include "bench/BenchKit.h"
#include "bench/BenchMapPan.h"
#include "map/UMapDlg.h"
#include "map/UMapView.h"
#include "tests/support/NamedChild.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <time.h>
#include <vector>

namespace {

// The distinct tiles the current view needs.
int TilesInView(TMapForm &AForm)
{
    const double W = AForm.ViewWidget()->width(), H = AForm.ViewWidget()->height();
    const double Left = LonToWorldX(AForm.CentreLon(), AForm.Zoom()) - W / 2;
    const double Top = LatToWorldY(AForm.CentreLat(), AForm.Zoom()) - H / 2;
    return int((std::floor((Left + W) / 256) - std::floor(Left / 256) + 1) * (std::floor((Top + H) / 256) - std::floor(Top / 256) + 1));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir Home;
    qputenv("HOME", Home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (Home.path() + "/.config").toLocal8Bit());
    QApplication App(argc, argv);
    const int Size = argc > 1 ? std::max(512, atoi(argv[1])) : 8192;

    QTemporaryDir Dir;
    QString Why;
    std::printf("Source image %d x %d pixels in EPSG:3857, made into MBTiles with gdal_translate and gdaladdo ...\n", Size, Size);
    const QString Mb = MakeMapPyramid(Dir.path(), Size, Why);
    if (Mb.isEmpty()) {
        std::printf("%s\n", qPrintable(Why));
        return 1;
    }

    TChatEngine Engine("Bench", Dir.filePath("dl"), "0123456789abcdef0123456789abcdef", 0);
    TMapForm Form(nullptr, &Engine, {}, false, 0, 0, false);
    NamedChild<QTimer>(&Form, "FInitTimer")->stop();
    Form.setMinimumSize(0, 0);
    Form.show();
    Form.resize(Form.size() - Form.ViewWidget()->size() + QSize(1200, 800));
    QApplication::processEvents();
    Form.OpenMapFile(Mb);
    if (!Form.HasMap()) {
        std::printf("the map did not open\n");
        return 1;
    }
    std::printf("Levels offered: %d (zoom %d..%d); view %d x %d\n\n", int(Form.OfferedZooms().size()), Form.MinZoom(), Form.MaxZoom(),
                Form.ViewWidget()->width(), Form.ViewWidget()->height());
    Form.ShowView(Form.OfferedZooms().last(), 52.3, 4.9);

    // Reads per paint: a cold full paint reads every tile of the view once.
    Form.DropTileCache();
    Form.InvalidateBase();
    int Reads = Form.TileReads();
    Form.ComposeFrame();
    std::printf("file reads of a cold full paint: %d for %d tiles in view\n", Form.TileReads() - Reads, TilesInView(Form));
    Reads = Form.TileReads();
    Form.InvalidateBase();
    Form.ComposeFrame();
    std::printf("file reads of a second full paint (tiles cached): %d\n\n", Form.TileReads() - Reads);

    // Full rebuilds against 37-pixel pans, warm cache, alternated so both see the same machine.
    std::vector<double> Full, Pan;
    for (int I = 0; I < 200; ++I) {
        Form.InvalidateBase();
        double T0 = NowMs();
        Form.ComposeFrame();
        Full.push_back(NowMs() - T0);
        const int Dir = (I / 4) % 2 == 0 ? 1 : -1;  // back and forth over the cached tiles
        PanBy(Form, 37 * Dir);
        T0 = NowMs();
        Form.ComposeFrame();
        Pan.push_back(NowMs() - T0);
    }
    const double FullMed = Percentile(Full, 0.5), PanMed = Percentile(Pan, 0.5);
    std::printf("frame with a full base rebuild: median %.2f ms, p95 %.2f ms\n", FullMed, Percentile(Full, 0.95));
    std::printf("frame after a 37-pixel pan:     median %.2f ms, p95 %.2f ms (base scrolls: %d)\n", PanMed, Percentile(Pan, 0.95),
                Form.BaseScrolls());
    std::printf("pan / full rebuild: %.3f\n", PanMed / FullMed);
    // The same full rebuild when the tiles are read from the file again (cache emptied).
    std::vector<double> Cold;
    for (int I = 0; I < 50; ++I) {
        Form.DropTileCache();
        Form.InvalidateBase();
        const double T0 = NowMs();
        Form.ComposeFrame();
        Cold.push_back(NowMs() - T0);
    }
    std::printf("frame with a full base rebuild reading the tiles again: median %.2f ms; pan / that: %.3f\n\n",
                Percentile(Cold, 0.5), PanMed / Percentile(Cold, 0.5));

    // A fly-to from one corner of the pyramid to the other, one frame per tick.
    Form.DropTileCache();
    Form.ShowView(Form.MaxZoom(), 52.3 + 0.5, 4.9 - 0.8);
    Form.InvalidateBase();
    Form.ComposeFrame();
    Form.FlyTo(52.3 - 0.5, 4.9 + 0.8);
    NamedChild<QTimer>(&Form, "FFlyTimer")->stop();
    std::vector<double> Fly;
    Reads = Form.TileReads();
    for (int I = 0; I < 1000 && Form.FlyPhase() != 0; ++I) {
        const double T0 = NowMs();
        Form.FlyTick();
        Form.ComposeFrame();
        Fly.push_back(NowMs() - T0);
    }
    std::printf("fly-to: %d frames (50 ms apart on screen), frame median %.2f ms, p95 %.2f ms, max %.2f ms; %d tiles read\n",
                int(Fly.size()), Percentile(Fly, 0.5), Percentile(Fly, 0.95), Percentile(Fly, 1.0), Form.TileReads() - Reads);
    return 0;
}
