// The viewer window's paint per frame with a 1920 x 1080 picture of the watched screen, in each
// view mode (Fit smooth, Fit sharp, Actual size), against two anchors of the same area's size in
// the same run: a plain QPainter::drawImage of a picture of that size into an image of that size,
// and a memcpy of the same bytes (a fixed amount of memory traffic). The anchors' pictures live in
// one block allocated once at the start, the destination half a page past the source's page
// offset, so that neither the order of allocations nor the cache's aliasing of like offsets moves
// them from run to run; they are warmed before the timing. The picture area is measured at the
// size of a full-HD screen (1920 x 1080, the window maximised there) and at the window's own size
// (1024 x 604). The viewer thread is fed over a socket pair: the far end sends the whole picture
// as one tiles message, as a watched station's first turn does. The paints alternate frame by
// frame, in both orders (even frames the viewer first, odd frames the anchors first); three runs,
// each with the median and the 95th percentile per frame and the ratio of the medians, with met
// or missed against a viewer paint at most 2.0x the drawImage anchor. Offscreen unless
// QT_QPA_PLATFORM names another platform (xcb on an Xvfb counts the X transfer too).
//
//   bench_quarn_view [FRAMES]     paints of each kind per run (default 300)

#include "assist/UQuarnStream.h"
#include "assist/UQuarnViewer.h"
#include "assist/UQuarnWatch.h"
#include "media/URemoteDesk.h"
#include "bench/BenchKit.h"
#include "net/UCrypto.h"
#include "tests/assist/ConnectionPair.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <zlib.h>

namespace {

constexpr int PicW = 1920, PicH = 1080;

// A picture with fine detail everywhere, so that smoothing has work to do: gradients, a
// checkerboard of one-pixel lines and text-like blocks.
std::vector<uint8_t> ScreenPicture()
{
    std::vector<uint8_t> Bits(size_t(PicW) * PicH * 4);
    for (int Y = 0; Y < PicH; ++Y)
        for (int X = 0; X < PicW; ++X) {
            uint8_t *P = Bits.data() + (size_t(Y) * PicW + X) * 4;
            const bool Line = (X % 7 == 0) || (Y % 5 == 0);
            const bool Block = ((X / 9) + (Y / 14)) % 3 == 0 && (X % 9) < 6 && (Y % 14) < 10;
            P[0] = uint8_t(Line ? 240 : X * 255 / (PicW - 1));
            P[1] = uint8_t(Block ? 20 : Y * 255 / (PicH - 1));
            P[2] = uint8_t((X ^ Y) & 0xFF);
            P[3] = 0;
        }
    return Bits;
}

QByteArray Deflated(const QByteArray &APlain)
{
    uLongf Len = compressBound(uLong(APlain.size()));
    QByteArray Out(qsizetype(Len), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(Out.data()), &Len, reinterpret_cast<const Bytef *>(APlain.constData()),
                  uLong(APlain.size()), Z_BEST_SPEED) != Z_OK)
        return QByteArray();
    Out.resize(qsizetype(Len));
    return Out;
}

// The viewer's paint at most this many times a drawImage of the same area's size.
constexpr double Target = 2.0;

struct TFigures
{
    double Median = 0, P95 = 0;
};

TFigures Figures(const std::vector<double> &ATimes)
{
    return {Median(ATimes), Percentile(ATimes, 0.95)};
}

// Milliseconds one call of AWork took.
template <typename TWork>
double Timed(TWork &AWork)
{
    QElapsedTimer Clock;
    Clock.start();
    AWork();
    return double(Clock.nsecsElapsed()) / 1e6;
}

// AFrames of each paint, alternated frame by frame and in both orders, so that all see the same
// load and none always follows the same other.
template <typename TViewer, typename TDraw, typename TCopy>
std::vector<TFigures> Alternated(int AFrames, TViewer AViewer, TDraw ADraw, TCopy ACopy)
{
    for (int I = 0; I < 10; ++I) {  // caches and the first allocations
        AViewer();
        ADraw();
        ACopy();
    }
    std::vector<double> Viewer, Draw, Copy;
    for (int I = 0; I < AFrames; ++I) {
        if (I % 2 == 0)
            Viewer.push_back(Timed(AViewer));
        Draw.push_back(Timed(ADraw));
        Copy.push_back(Timed(ACopy));
        if (I % 2 == 1)
            Viewer.push_back(Timed(AViewer));
    }
    return {Figures(Viewer), Figures(Draw), Figures(Copy)};
}

// The anchors' source and destination pictures of up to PicW x PicH in one block allocated once:
// the destination starts half a page (and a cache line) past the source's page offset.
class TAnchorPictures
{
public:
    TAnchorPictures() : FBlock(2 * Bytes + 3 * 4096)
    {
        const auto Base = reinterpret_cast<uintptr_t>(FBlock.data());
        FSource = FBlock.data() + ((4096 - Base % 4096) % 4096);
        FDest = FSource + (Bytes + 4095) / 4096 * 4096 + 2048 + 64;
    }
    // The source filled from APicture's top left corner, both as images of ASize.
    void Use(const QImage &APicture, QSize ASize)
    {
        const int Line = ASize.width() * 4;
        for (int Y = 0; Y < ASize.height(); ++Y)
            std::memcpy(FSource + qsizetype(Y) * Line, APicture.constScanLine(Y), size_t(Line));
        FSourceImage = QImage(FSource, ASize.width(), ASize.height(), Line, QImage::Format_RGB32);
        FDestImage = QImage(FDest, ASize.width(), ASize.height(), Line, QImage::Format_RGB32);
        FDestImage.fill(Qt::black);
        FBytes = size_t(Line) * size_t(ASize.height());
    }
    void Draw()
    {
        QPainter Canvas(&FDestImage);
        Canvas.drawImage(0, 0, FSourceImage);
    }
    void Copy() { std::memcpy(FDest, FSource, FBytes); }

private:
    static constexpr size_t Bytes = size_t(PicW) * PicH * 4;
    std::vector<uchar> FBlock;
    uchar *FSource = nullptr, *FDest = nullptr;
    QImage FSourceImage, FDestImage;
    size_t FBytes = 0;
};

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir Home;
    UsePaintingBenchSetup(Home.path());
    TAnchorPictures Anchor;  // first, before anything else is allocated
    QApplication App(argc, argv);
    const int Frames = argc > 1 ? std::max(20, atoi(argv[1])) : 300;

    // The viewer thread over a socket pair; the far end is the watched station.
    TConnectionPair Pair(60000);
    const QByteArray Key = RandomBytes(32);
    TQuarnWriter Watched(Key, qdToViewer);
    TPeerInfo Peer;
    Peer.Guid = "{B}";
    Peer.Name = "Bravo";
    auto Far = std::make_shared<std::unique_ptr<TPeerConnection>>(std::move(Pair.B));
    TQuarnWatchTimings Timings;
    Timings.ReadTimeoutMs = 3600000;  // the watched side says nothing while we paint
    auto Watch = std::make_unique<TQuarnWatchThread>(
        Peer, false,
        [Far, Key](const std::function<void(const QString &)> &,
                   const std::function<void(TPeerConnection *)> &AConnected, QByteArray &AKey) {
            AKey = Key;
            AConnected(Far->get());
            return std::move(*Far);
        },
        Timings, false);
    TQuarnWatchThread *Thread = Watch.get();
    auto *Form = new TQuarnViewerForm(std::move(Watch), false, {}, {});  // deletes itself when closed
    Form->show();

    const std::vector<uint8_t> Bits = ScreenPicture();
    TTileDiffer Tiles;
    Watched.Send(*Pair.A, qvTiles, Deflated(Tiles.Diff(Bits.data(), PicW, PicH, true)), true);
    if (!WaitUntil([&] { return Thread->Picture().size() == QSize(PicW, PicH); }, 20000)) {
        std::printf("the picture did not arrive (status: %s)\n", qPrintable(Thread->Status()));
        return 1;
    }
    const QImage Picture = Thread->Picture();
    TQuarnScreen *Screen = Form->Screen();

    std::printf("picture %d x %d, %d frames per figure, platform %s\n", PicW, PicH, Frames,
                qPrintable(QGuiApplication::platformName()));
    struct TMode
    {
        const char *Name;
        TQuarnViewMode Mode;
    };
    const TMode Modes[] = {{"Fit (smooth)", rvmFitSmooth}, {"Fit (sharp)", rvmFitSharp}, {"Actual size", rvmActual}};
    const QSize Areas[] = {QSize(PicW, PicH), QSize(1024, 604)};
    std::vector<double> Ratios[2][3], CopyRatios[2][3], ViewMs[2][3], ViewP95[2][3], DrawMs[2][3], CopyMs[2][3];
    for (int Run = 1; Run <= 3; ++Run) {
        std::printf("run %d (viewer paint | drawImage of the area's size | memcpy of the area's bytes):\n", Run);
        for (int A = 0; A < 2; ++A) {
            // Fitted while the window changes size: at actual size a picture larger than the area
            // takes scroll bars out of it.
            Form->cmbView->setCurrentIndex(0);
            emit Form->cmbView->activated(0);
            QApplication::processEvents();
            Form->resize(Form->size() - Screen->size() + Areas[A]);
            QApplication::processEvents();
            if (Screen->size() != Areas[A]) {
                std::printf("the picture area is %d x %d, not %d x %d\n", Screen->width(), Screen->height(),
                            Areas[A].width(), Areas[A].height());
                return 1;
            }
            Anchor.Use(Picture, Areas[A]);
            for (int M = 0; M < 3; ++M) {
                Form->cmbView->setCurrentIndex(M);  // as the operator picks it
                emit Form->cmbView->activated(M);
                if (Thread->ViewMode() != Modes[M].Mode) {
                    std::printf("the view list did not set %s\n", Modes[M].Name);
                    return 1;
                }
                const std::vector<TFigures> F = Alternated(
                    Frames, [&] { Screen->repaint(); }, [&] { Anchor.Draw(); }, [&] { Anchor.Copy(); });
                const TFigures &View = F[0], &Draw = F[1], &Copy = F[2];
                const double Ratio = View.Median / Draw.Median;
                Ratios[A][M].push_back(Ratio);
                CopyRatios[A][M].push_back(View.Median / Copy.Median);
                ViewMs[A][M].push_back(View.Median);
                ViewP95[A][M].push_back(View.P95);
                DrawMs[A][M].push_back(Draw.Median);
                CopyMs[A][M].push_back(Copy.Median);
                std::printf("  area %4d x %4d, %-12s median %.3f ms, p95 %.3f ms | median %.3f ms, p95 %.3f ms"
                            " | median %.3f ms | ratios %.2f, %.2f (%s)\n",
                            Areas[A].width(), Areas[A].height(), Modes[M].Name, View.Median, View.P95, Draw.Median,
                            Draw.P95, Copy.Median, Ratio, View.Median / Copy.Median,
                            Ratio <= Target ? "met" : "missed");
            }
        }
    }
    std::printf("medians of the three runs (target: viewer at most %.1fx drawImage):\n", Target);
    for (int A = 0; A < 2; ++A)
        for (int M = 0; M < 3; ++M) {
            const double Ratio = Median(Ratios[A][M]);
            std::printf("  area %4d x %4d, %-12s viewer %.3f ms (p95 %.3f ms), drawImage %.3f ms, memcpy %.3f ms, "
                        "ratio to drawImage %.2f (%s), to memcpy %.2f\n",
                        Areas[A].width(), Areas[A].height(), Modes[M].Name, Median(ViewMs[A][M]),
                        Median(ViewP95[A][M]), Median(DrawMs[A][M]), Median(CopyMs[A][M]), Ratio,
                        Ratio <= Target ? "met" : "missed", Median(CopyRatios[A][M]));
        }
    Form->close();
    return 0;
}
