// The DF map layer per paint at 1920 x 1080: DrawDfLayer plus DrawDfFixInfo with 1,500 signal
// dots, 8 stations x 60 lines of bearing, the probability area (48 x 48) and the fix with its
// ellipse, against the map tab's own frame of the same view without DF (TMapForm::ComposeFrame
// over an MBTiles pyramid made by GDAL, a full base rebuild and a 37-pixel pan, warm tile cache),
// alternated in the same run. Offscreen; the chat engine stays stopped, the DF centre has no
// engine. A plain timing program; needs gdal-bin and python3-gdal.
//
//   bench_df_draw [ROUNDS]     paints of each kind (default 200)

#include "bench/BenchKit.h"
#include "bench/BenchMapPan.h"
#include "df/UDfCenter.h"
#include "df/UDfOverlay.h"
#include "map/UMapDlg.h"
#include "map/UMapView.h"
#include "net/UChatTypes.h"
#include "tests/support/NamedChild.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <time.h>
#include <vector>

namespace {

} // namespace

// Opens a map window and fills a DF centre with fixed observations, then times painting each of
// them in one process. Observations go into the centre, SolveTick runs a replaced solver, the fix
// arrives through the event loop, and the draw functions read it from Scene(). Each round times a
// full map rebuild, a panned frame and a DF paint back to back, so a change in machine load
// touches all three. The environment must be set before QApplication, and the clock is replaced
// before the centre is built.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir Home;
    qputenv("HOME", Home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (Home.path() + "/.config").toLocal8Bit());
    QApplication App(argc, argv);
    QApplication::setFont(QFont("DejaVu Sans", 9));
    // Anything below 10, including text that atoi reads as 0, becomes 10 rounds.
    const int Rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    constexpr double Lat0 = 52.3, Lon0 = 4.9;

    // The map: 20 m pixels around the view centre.
    QTemporaryDir Dir;
    QString Why;
    const QString Mb = MakeMapPyramid(Dir.path(), 8192, Why);
    if (Mb.isEmpty()) {
        std::printf("%s\n", qPrintable(Why));
        return 1;
    }
    TChatEngine Engine("Bench", Dir.filePath("dl"), "0123456789abcdef0123456789abcdef", 0);
    TMapForm Form(nullptr, &Engine, {}, false, 0, 0, false);
    // Stopped before events are first processed, so its handler cannot run in the middle of the
    // bench.
    NamedChild<QTimer>(&Form, "FInitTimer")->stop();
    Form.setMinimumSize(0, 0);
    Form.show();
    // Resizes the window by what the view lacks. A 1000 x 700 window with an 800 x 600 view
    // becomes 2120 x 1180, which leaves the view 1920 x 1080. The check below confirms that the
    // layout followed.
    Form.resize(Form.size() - Form.ViewWidget()->size() + QSize(1920, 1080));
    QApplication::processEvents();
    Form.OpenMapFile(Mb);
    if (!Form.HasMap() || Form.ViewWidget()->size() != QSize(1920, 1080)) {
        std::printf("the map did not open at 1920 x 1080 (view %d x %d)\n", Form.ViewWidget()->width(),
                    Form.ViewWidget()->height());
        return 1;
    }
    // Takes the last offered zoom, but at most 13: a last zoom of 15 gives 13, while 12 stays 12.
    // The list must not be empty, which is why HasMap is checked first.
    Form.ShowView(std::min(Form.OfferedZooms().last(), 13), Lat0, Lon0);

    // The DF centre: one task, 8 stations with 250 observations each (bearing and level), a fix.
    std::atomic<qint64> Now{46000LL * 86400000};
    SetUtcNowSource([&Now] { return Now.load(); });
    TDfTimings T;
    // One hour for each interval, so the bench starts its solves itself through SolveTick.
    T.MeasureMs = T.ShareMs = T.SolveMs = 3600000;
    TDfCenter Centre(nullptr, QString(), T);
    const QString Task = Centre.CreateTask("Bench", 145500000, 12500, ddFM);
    Centre.SetSelectedTaskId(Task);
    const double TxLat = Lat0 + 0.01, TxLon = Lon0 + 0.02;
    for (int I = 0; I < 250; ++I)
        for (int S = 0; S < 8; ++S) {
            TDfObservation O;
            O.TaskId = Task;
            O.StationGuid = QString("{STATION-%1}").arg(S);
            O.StationName = QString("S%1").arg(S);
            // The station number adds a few milliseconds, so all 2,000 observations have distinct,
            // rising times over about 249 seconds.
            O.TimeMs = Now + I * 1000 + S;
            // Stations start 45 degrees apart on an ellipse around the view centre and move 0.3
            // degrees a step, 74.7 degrees by the last one, so the lines start from many places.
            const double A = (S * 45 + I * 0.3) * M_PI / 180;
            O.Lat = Lat0 + 0.05 * std::cos(A);
            O.Lon = Lon0 + 0.08 * std::sin(A);
            O.HasBearing = true;
            // Bearing from the station to the transmitter, clockwise from north: atan2 takes east
            // first, and the longitude difference is shrunk by the cosine of the latitude. The
            // added error cycles from -3 to +3 degrees. The sum can be negative (due west is -90),
            // hence NormDeg.
            O.BearingDeg = NormDeg(std::atan2((TxLon - O.Lon) * std::cos(Lat0 * M_PI / 180), TxLat - O.Lat) * 180 / M_PI +
                                   (I % 7 - 3));
            O.BearingSigmaDeg = 3;
            O.HasLevel = true;
            O.LevelDbm = -60 - (I % 40);
            Centre.AddObservation(O, false);
        }
    TDfFix Fix;
    Fix.Valid = true;
    Fix.Lat = TxLat;
    Fix.Lon = TxLon;
    Fix.MajorM = 900;
    Fix.MinorM = 400;
    Fix.OrientDeg = 35;
    Fix.ComputedMs = Now + 1;
    Fix.GridW = Fix.GridH = 48;
    Fix.GridNorth = TxLat + 0.03;
    Fix.GridSouth = TxLat - 0.03;
    Fix.GridWest = TxLon - 0.05;
    Fix.GridEast = TxLon + 0.05;
    // Row by row, X fastest. The peak is 1 at cell (24, 24) and falls to about 0.37 at a distance
    // of 7.7 cells.
    for (int Y = 0; Y < 48; ++Y)
        for (int X = 0; X < 48; ++X)
            Fix.Grid << float(std::exp(-((X - 24) * (X - 24) + (Y - 24) * (Y - 24)) / 60.0));
    // Returns the prepared fix whatever the observations are. The lambda holds its own copy, so
    // later changes to Fix would not reach it.
    Centre.SolverOverride = [Fix](const QList<TDfObservation> &, qint64) { return Fix; };
    // Moves 400 seconds on, past the last observation at about 249 seconds, so none lies in the
    // future when the solve starts.
    Now = Now + 400000;
    Centre.SolveTick();
    QElapsedTimer Wait;
    Wait.start();
    // The result is delivered while events are processed, so sleeping here would not do. The limit
    // uses real time, because the bench's own clock stands still.
    while (!Centre.Fix(Task).Valid && Wait.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!Centre.Fix(Task).Valid) {
        std::printf("the fix did not arrive\n");
        return 1;
    }

    const TDfOverlayOptions Opt = DefaultDfOverlayOptions();
    const TDfProject Project = [&Form](double ALat, double ALon) { return Form.LatLonToScreen(ALat, ALon); };
    QImage Buf(1920, 1080, QImage::Format_RGB32);
    const auto PaintDf = [&] {
        QPainter P(&Buf);
        // Fetched inside the timed part, so reading the data counts as painting cost. The local
        // reference keeps the scene alive for both draw calls.
        const TDfSceneRef Scene = Centre.Scene();
        DrawDfLayer(&P, Buf.rect(), Scene.get(), Project, Opt, 96);
        DrawDfFixInfo(&P, Buf.rect(), Scene.get(), Project, Opt, 96);
    };
    std::printf("view %d x %d at zoom %d; %d observations of 8 stations; fix with a 48 x 48 area\n",
                Form.ViewWidget()->width(), Form.ViewWidget()->height(), Form.Zoom(), int(Centre.Observations(Task).size()));

    // Warm up both (tile cache, the area picture), then alternate.
    Form.InvalidateBase();
    Form.ComposeFrame();
    Buf.fill(Qt::white);
    PaintDf();
    Buf.save(Dir.filePath("df.png"));
    std::vector<double> Df, Full, Pan;
    for (int I = 0; I < Rounds; ++I) {
        Form.InvalidateBase();
        // Started after InvalidateBase, so only the rebuild it causes in ComposeFrame is timed.
        double T0 = NowMs();
        Form.ComposeFrame();
        Full.push_back(NowMs() - T0);
        // The direction flips every four rounds: rounds 0 to 3 go one way, 4 to 7 come back. The
        // view strays at most 148 pixels, so it keeps to the area around the start.
        const int D = (I / 4) % 2 == 0 ? 1 : -1;
        PanBy(Form, 37 * D);
        T0 = NowMs();
        Form.ComposeFrame();
        Pan.push_back(NowMs() - T0);
        T0 = NowMs();
        PaintDf();
        Df.push_back(NowMs() - T0);
    }
    // The first paint of a new fix builds the area picture once.
    std::vector<double> NewFix;
    for (int I = 0; I < 20; ++I) {
        TDfFix F = Fix;
        // A different stamp for each fix lets the wait below tell the new one from the one before
        // it.
        F.ComputedMs = Fix.ComputedMs + 10 + I;
        Centre.SolverOverride = [F](const QList<TDfObservation> &, qint64) { return F; };
        Centre.AddObservation(Centre.Observations(Task).last(), false);
        Now = Now + 2000;
        Centre.SolveTick();
        Wait.restart();
        while (Centre.Fix(Task).ComputedMs != F.ComputedMs && Wait.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        const double T0 = NowMs();
        PaintDf();
        NewFix.push_back(NowMs() - T0);
    }

    // Each part alone.
    struct TPart { const char *Name; bool Bearings, Heat, Levels, FixInfo; };
    // The row with everything off gives the base cost of a DrawDfLayer call, to be subtracted from
    // the rows that show one layer.
    for (const TPart &Part : {TPart{"lines of bearing", true, false, false, false},
                              TPart{"signal dots", false, false, true, false},
                              TPart{"probability area", false, true, false, false},
                              TPart{"nothing but the data read", false, false, false, false},
                              TPart{"DrawDfFixInfo", false, false, false, true}}) {
        TDfOverlayOptions O = Opt;
        O.ShowBearings = Part.Bearings;
        O.ShowHeat = Part.Heat;
        O.ShowLevels = Part.Levels;
        std::vector<double> Times;
        // A quarter of the rounds, but at least 10: 200 rounds give 50 paints, 20 give 10.
        for (int I = 0; I < std::max(10, Rounds / 4); ++I) {
            // Built before the clock starts, while PaintDf creates its painter inside the timed
            // part, so the rows need not add up to the whole.
            QPainter P(&Buf);
            const double T0 = NowMs();
            const TDfSceneRef Scene = Centre.Scene();
            if (Part.FixInfo)
                DrawDfFixInfo(&P, Buf.rect(), Scene.get(), Project, O, 96);
            else
                DrawDfLayer(&P, Buf.rect(), Scene.get(), Project, O, 96);
            Times.push_back(NowMs() - T0);
        }
        std::printf("  %-28s median %.2f ms\n", Part.Name, Median(Times));
    }

    const double DfMed = Median(Df), FullMed = Median(Full), PanMed = Median(Pan);
    std::printf("DrawDfLayer + DrawDfFixInfo:          median %.2f ms, p95 %.2f ms\n", DfMed, Percentile(Df, 0.95));
    std::printf("  the same with the area rebuilt:     median %.2f ms\n", Median(NewFix));
    std::printf("ComposeFrame, full base rebuild:      median %.2f ms, p95 %.2f ms\n", FullMed, Percentile(Full, 0.95));
    std::printf("ComposeFrame after a 37-pixel pan:    median %.2f ms, p95 %.2f ms\n", PanMed, Percentile(Pan, 0.95));
    // Ratios of medians; below 1 the DF layer costs less than the map frame. For example, 2 ms
    // against 8 ms prints 0.250.
    std::printf("DF / full rebuild: %.3f   DF / pan: %.3f\n", DfMed / FullMed, DfMed / PanMed);
    Centre.Shutdown();
    // The installed clock refers to the local Now, so it is replaced before main returns and Now
    // is gone.
    SetUtcNowSource({});
    return 0;
}
