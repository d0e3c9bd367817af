// Remote assistance between two kelvor-station processes in lab hosts, by hand: A views B, and B
// serves its own 1920 x 1080 Xvfb, on which a desktop-like picture moves at 30 fps (a still
// gradient, a moving bar and a moving checkerboard box). Each session runs unshaped, then with
// B's link limited to 20 Mbit/s or --rate (netem rate where the kernel has netem, else tbf at the
// same rate). Measured: pictures a second at the viewer (its frame count), B's grab+encode time, frames
// out and blocked share from the serving loop's stats lines, and the bytes a second B put on its
// link (the bridge port's counters). Beside it, on the same Xvfb and the same pictures: the
// capture and the encode in this process, and `ffmpeg -c:v libx264` set up as our encoder is
// (BenchX264.h: 4:2:0, the same preset, tune, bit rate, rate buffer and key-frame interval); the
// ratio of our encoder's CPU to ffmpeg's, met or missed. Three runs, each in a network
// namespace of its own (this program again under `unshare --net`), then one table.
//   bench_quarn [--seconds S] [--frames N] [--rate MBIT]

#include "media/QuarnMF.h"
#include "media/URemoteDesk.h"
#include "assist/UQuarnSender.h"
#include "bench/BenchKit.h"
#include "bench/BenchX264.h"
#include "platform/x11desk.h"
#include "tests/support/NetLab.h"
#include "tests/support/StationProcess.h"
#include "tests/support/XvfbServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <numeric>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>  // after Qt
#include <X11/Xutil.h>

namespace {

constexpr int W = 1920, H = 1080, Fps = 30;
const QString AGuid = "{BE550000-0000-4000-8000-00000000000A}";
const QString BGuid = "{BE550000-0000-4000-8000-00000000000B}";

// ---- the moving picture ----

// Picture N, a desktop: the gradient stands still, a bar moves 7 px and a checkerboard box 3 px a
// picture. Paint() puts only what changed since picture N - 1.
class TPicture
{
public:
    explicit TPicture(Display *AX) : FX(AX)
    {
        FImage = XCreateImage(AX, DefaultVisual(AX, 0), 24, ZPixmap, 0,
                              static_cast<char *>(std::malloc(size_t(W) * H * 4)), W, H, 32, 0);
    }
    ~TPicture() { XDestroyImage(FImage); }

    void PaintAll(int AN) { Put(AN, 0, 0, W, H); }
    void Paint(int AN)
    {
        for (const int N : {AN - 1, AN}) {
            const int BarX = (N * 7) % W, BoxY = (N * 3) % H;
            Put(AN, BarX, 0, std::min(W, BarX + W / 12) - BarX, H);
            Put(AN, 0, BoxY, W / 4, std::min(H, BoxY + H / 5) - BoxY);
        }
        XSync(FX, False);
    }

private:
    void Put(int AN, int AX0, int AY0, int AW, int AH)
    {
        const int BarX = (AN * 7) % W, BoxY = (AN * 3) % H;
        for (int Y = AY0; Y < AY0 + AH; ++Y)
            for (int X = AX0; X < AX0 + AW; ++X) {
                unsigned long B = X * 255 / (W - 1), G = Y * 255 / (H - 1), R = ((X + Y) / 2) & 255;
                if (X >= BarX && X < BarX + W / 12)
                    B = G = R = 235;
                if (X < W / 4 && Y >= BoxY && Y < BoxY + H / 5)
                    B = G = R = (((X / 8) + (Y / 8)) & 1) ? 255 : 0;
                if (Y % 64 == 0 && X > W / 2)
                    B = G = R = 0;
                XPutPixel(FImage, X, Y, (R << 16) | (G << 8) | B);
            }
        XPutImage(FX, DefaultRootWindow(FX), DefaultGC(FX, 0), FImage, AX0, AY0, AX0, AY0, unsigned(AW), unsigned(AH));
    }

    Display *FX;
    XImage *FImage;
};

// Moves the picture at 30 fps on a connection of its own while a session runs.
class TMover
{
public:
    explicit TMover(const QString &ADisplay)
    {
        FThread = std::thread([this, D = ADisplay.toLocal8Bit()] {
            Display *X = XOpenDisplay(D.constData());
            if (!X)
                return;
            {
                TPicture Pic(X);
                Pic.PaintAll(0);
                auto Due = std::chrono::steady_clock::now();
                for (int N = 1; !FStop; ++N) {
                    Due += std::chrono::microseconds(1000000 / Fps);
                    Pic.Paint(N);
                    std::this_thread::sleep_until(Due);
                }
            }
            XCloseDisplay(X);
        });
    }
    ~TMover()
    {
        FStop = true;
        FThread.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// ---- one session between the lab hosts ----

struct TSessionFigures
{
    double ViewerFps = 0, ServedFps = 0, GrabEncodeMs = -1, BlockedPct = -1, KBps = 0;
    int StatsLines = 0;
    QString Failed;

    QJsonObject Json() const
    {
        return {{"viewerFps", ViewerFps}, {"servedFps", ServedFps}, {"grabEncodeMs", GrabEncodeMs},
                {"blockedPct", BlockedPct}, {"kBps", KBps}, {"statsLines", StatsLines}, {"failed", Failed}};
    }
};

bool StartSession(TStationProcess &A, TStationProcess &B, QString &AWhy)
{
    const int FromA = A.EventCount(), FromB = B.EventCount();
    A.Send("ra-view " + BGuid + " view");
    QJsonObject End;
    if (!A.WaitFor([](const QJsonObject &E) { return IsNamed(E, "raAnswered"); }, 30000, &End, FromA) ||
        !End["ok"].toBool()) {
        AWhy = "the viewer was not answered";
        return false;
    }
    if (!B.WaitFor([](const QJsonObject &E) { return IsNamed(E, "raSession") && E["active"].toBool(); }, 15000,
                   nullptr, FromB)) {
        AWhy = "B did not start serving";
        return false;
    }
    return true;
}

void EndSession(TStationProcess &A, TStationProcess &B)
{
    const int FromB = B.EventCount();
    QJsonObject Reply;
    A.Ask("ra-stop", "raStopped", Reply);
    B.WaitFor([](const QJsonObject &E) { return IsNamed(E, "raSession") && !E["active"].toBool(); }, 15000, nullptr,
              FromB);
}

// The viewer's frame count so far (its snapshot), or -1.
qint64 ViewerFrames(TStationProcess &A, const QString &AShot)
{
    QJsonObject Snap;
    if (!A.Ask("ra-snapshot " + AShot, "raSnapshot", Snap, 20000))
        return -1;
    return Snap["frames"].toInteger();
}

TSessionFigures MeasureSession(TNetLab &ALab, TStationProcess &A, TStationProcess &B, const QString &AShot,
                               int ASeconds)
{
    TSessionFigures F;
    if (!StartSession(A, B, F.Failed))
        return F;
    TStationProcess::Pump(3000);  // the encoder's start and the first key frames
    TNetLab::TLinkCounters C0, C1;
    const QString Port = ALab.BridgePortName(1);
    const int LogFrom = B.EventCount();
    const qint64 Frames0 = ViewerFrames(A, AShot);
    const double T0 = NowMs();
    TNetLab::ReadCounters(Port, C0);
    TStationProcess::Pump(ASeconds * 1000);
    TNetLab::ReadCounters(Port, C1);
    const qint64 Frames1 = ViewerFrames(A, AShot);
    const double Seconds = (NowMs() - T0) / 1000.0;
    const int LogTo = B.EventCount();
    EndSession(A, B);
    if (Frames0 < 0 || Frames1 < 0) {
        F.Failed = "no snapshot from the viewer";
        return F;
    }
    F.ViewerFps = double(Frames1 - Frames0) / Seconds;
    F.KBps = double(C1.RxBytes - C0.RxBytes) / 1024.0 / Seconds;
    // "Quarn-Out stats: aim 30 fps, grab+encode 12 ms avg, link-blocked 3%, 58 frames out in 2 s."
    const QRegularExpression Stats("grab\\+encode (\\d+) ms avg, link-blocked (\\d+)%, (\\d+) frames out");
    double MsSum = 0, BlockedSum = 0;
    int FramesOut = 0;
    for (int I = LogFrom; I < LogTo; ++I) {
        const QRegularExpressionMatch M = Stats.match(B.Events().at(I).value("text").toString());
        if (!IsNamed(B.Events().at(I), "log") || !M.hasMatch())
            continue;
        ++F.StatsLines;
        MsSum += M.captured(1).toDouble() * M.captured(3).toInt();
        BlockedSum += M.captured(2).toDouble();
        FramesOut += M.captured(3).toInt();
    }
    if (F.StatsLines > 0) {
        F.GrabEncodeMs = FramesOut > 0 ? MsSum / FramesOut : 0;
        F.BlockedPct = BlockedSum / F.StatsLines;
        F.ServedFps = FramesOut / (2.0 * F.StatsLines);
    }
    return F;
}

// ARate on B's outgoing link: netem's rate where the kernel has it, else a token bucket.
QString ShapeLink(const TNetLab &ALab, const QString &ARate, QString &AWhy)
{
    QString Out;
    if (ALab.RunInHost(1, "tc", {"qdisc", "replace", "dev", "eth0", "root", "netem", "rate", ARate}, &Out) == 0)
        return "netem " + ARate;
    AWhy = "netem: " + Out.trimmed();
    if (ALab.RunInHost(1, "tc", {"qdisc", "replace", "dev", "eth0", "root", "tbf", "rate", ARate, "burst", "32kb",
                                 "latency", "50ms"},
                       &Out) == 0)
        return "tbf " + ARate;
    AWhy += "; tbf: " + Out.trimmed();
    return {};
}

// ---- the same capture and encode in this process, and ffmpeg's libx264 ----

struct TLocalFigures
{
    double GrabMs = 0, EncodeMs = 0, EncodeCpuMs = 0, FfmpegCpuMs = 0;
    QString Encoder, Failed;
};

TLocalFigures MeasureLocal(const QString &ADisplay, int AFrames, int AKbps)
{
    TLocalFigures F;
    Display *X = XOpenDisplay(ADisplay.toLocal8Bit().constData());
    QString Why;
    auto Desk = OpenX11Desk(ADisplay, Why);
    if (!X || !Desk) {
        F.Failed = "no display: " + Why;
        if (X)
            XCloseDisplay(X);
        return F;
    }
    {
        TDeskCapture Capture(std::move(Desk));
        TPicture Pic(X);
        const TDeskRect Screen{0, 0, W, H};
        // Picture N painted (untimed), grabbed (timed in the first pass), then given to AUse.
        std::vector<double> Grab, Wall;
        const auto Pictures = [&](const std::function<void(const uint8_t *)> &AUse) {
            Pic.PaintAll(0);
            for (int N = 1; N <= AFrames; ++N) {
                Pic.Paint(N);
                bool Changed = false;
                const double T0 = NowMs();
                if (!Capture.Capture(Screen, Changed) || Capture.Width() != W)
                    return false;
                if (int(Grab.size()) < AFrames)  // the first pass
                    Grab.push_back(NowMs() - T0);
                AUse(Capture.Bits());
            }
            return true;
        };
        TH264Encoder Encoder(W, H, Fps, AKbps);
        F.Encoder = Encoder.EncoderName();
        bool First = true;
        if (!Pictures([&](const uint8_t *ABits) {
                const double C0 = SelfCpuMs(), T0 = NowMs();
                Encoder.Encode(ABits, W * 4, First);
                Wall.push_back(NowMs() - T0);
                F.EncodeCpuMs += SelfCpuMs() - C0;
                First = false;
            })) {
            F.Failed = "the capture failed";
        } else {
            F.GrabMs = std::accumulate(Grab.begin(), Grab.end(), 0.0) / AFrames;
            F.EncodeMs = std::accumulate(Wall.begin(), Wall.end(), 0.0) / AFrames;  // a mean, as the loop's
            F.EncodeCpuMs /= AFrames;
            F.FfmpegCpuMs =
                ChildCpuMs(MatchedX264Args(W, H, Fps, AKbps, "/dev/null"),
                           [&](FILE *AIn) {
                               Pictures([AIn](const uint8_t *ABits) { fwrite(ABits, 1, size_t(W) * H * 4, AIn); });
                           }) /
                AFrames;
        }
    }
    XCloseDisplay(X);
    return F;
}

// ---- one run, inside its own namespace ----

void Say(const char *AFormat, const QString &AText = QString())
{
    std::printf(AFormat, qPrintable(AText));
    std::fflush(stdout);
}

int RunOnce(int ASeconds, int AFrames, const QString &ARate)
{
    QJsonObject Result;
    QTemporaryDir Temp(ScratchBase({}, 64 * MiB) + "/bench_quarn-XXXXXX");
    TXvfbServer Xvfb;
    TNetLab Lab;
    QString Why;
    if (!Temp.isValid() || !Xvfb.Start(QString("%1x%2x24").arg(W).arg(H), Why) || !Lab.Create(2, Why)) {
        Say("the Xvfb or the lab could not be made: %s\n", Why);
        return 1;
    }
    // Both stations see B's Xvfb; B serves it.
    qputenv("DISPLAY", Xvfb.Display().toLocal8Bit());
    TStationProcess A("viewer"), B("watched");
    TStationProcess *Both[2] = {&A, &B};
    for (int I = 0; I < 2; ++I) {
        TStationSetup Setup;
        Setup.Home = Temp.filePath(QString("s%1/home").arg(I));
        Setup.DataDir = Temp.filePath(QString("s%1/data").arg(I));
        Setup.Name = I == 0 ? "Alpha" : "Bravo";
        Setup.Guid = I == 0 ? AGuid : BGuid;
        Setup.AnnounceSec = 2;
        if (!Both[I]->Start(Setup, Why, Lab.EnterHost(I)) || !Both[I]->WaitForReady()) {
            Say("a station did not start: %s\n", Why + " " + Both[I]->ErrorOutput());
            return 1;
        }
    }
    QJsonObject Reply;
    B.Ask("ra-answers 2 2", "raAnswers", Reply);
    // A knows B and B's "may be watched" announcement.
    const bool Seen = WaitUntil(
        [&A] {
            QJsonObject Peers;
            return A.Ask("peers", "peers", Peers) &&
                   TStationProcess::FindPeer(Peers["peers"].toArray(), BGuid)["canQuarnOut"].toBool();
        },
        30000);
    if (!Seen) {
        Say("A never saw B's announcement to be watched.\n");
        return 1;
    }
    for (TStationProcess *S : Both)
        S->Send("peer-events off");

    const int Kbps = PickBitrateKbps(W, H, Fps);
    const QString Shot = Temp.filePath("shot.png");
    QJsonArray Sessions;
    {
        TMover Mover(Xvfb.Display());
        QJsonObject Plain = MeasureSession(Lab, A, B, Shot, ASeconds).Json();
        Plain["link"] = "unshaped";
        Sessions.append(Plain);
        QString ShapeWhy;
        const QString Shape = ShapeLink(Lab, ARate, ShapeWhy);
        if (Shape.isEmpty()) {
            Sessions.append(QJsonObject{{"link", ARate}, {"failed", "tc: " + ShapeWhy}});
        } else {
            QJsonObject S = MeasureSession(Lab, A, B, Shot, ASeconds).Json();
            S["link"] = Shape;
            S["shapeNote"] = ShapeWhy;
            Sessions.append(S);
            Lab.RunInHost(1, "tc", {"qdisc", "del", "dev", "eth0", "root"});
        }
    }
    for (TStationProcess *S : Both)
        S->Send("quit");
    for (TStationProcess *S : Both)
        if (!S->WaitForExit(15000))
            S->Kill();

    const TLocalFigures L = MeasureLocal(Xvfb.Display(), AFrames, Kbps);
    Result["sessions"] = Sessions;
    Result["kbps"] = Kbps;
    Result["encoder"] = L.Encoder;
    Result["grabMs"] = L.GrabMs;
    Result["encodeMs"] = L.EncodeMs;
    Result["encodeCpuMs"] = L.EncodeCpuMs;
    Result["ffmpegCpuMs"] = L.FfmpegCpuMs;
    Result["localFailed"] = L.Failed;
    std::printf("RESULT %s\n", QJsonDocument(Result).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}

QString Fig(double AValue, int ADecimals = 1)
{
    return AValue < 0 ? QString("-") : QString::number(AValue, 'f', ADecimals);
}

}  // namespace

int main(int argc, char **argv)
{
    const bool Child = argc > 1 && std::strcmp(argv[1], "--run") == 0;
    if (Child && !EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_quarn: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    const QCommandLineOption RunOpt("run", "One run (inside its namespace).", "n");
    const QCommandLineOption SecondsOpt("seconds", "Measured seconds of each session.", "s", "15");
    const QCommandLineOption FramesOpt("frames", "Pictures of the in-process capture and encode.", "n", "150");
    const QCommandLineOption RateOpt("rate", "B's shaped link in Mbit/s.", "mbit", "20");
    Parser.addOptions({RunOpt, SecondsOpt, FramesOpt, RateOpt});
    Parser.addHelpOption();
    Parser.process(App);
    const int Seconds = std::clamp(Parser.value(SecondsOpt).toInt(), 3, 600);
    const int Frames = std::clamp(Parser.value(FramesOpt).toInt(), 10, 3000);
    const QString Rate = QString("%1mbit").arg(std::clamp(Parser.value(RateOpt).toInt(), 1, 10000));
    if (Child)
        return RunOnce(Seconds, Frames, Rate);
    if (!TXvfbServer::Installed()) {
        std::fprintf(stderr, "bench_quarn: Xvfb is not installed\n");
        return 1;
    }

    // Each run in a namespace of its own: this program again, which enters a fresh one.
    std::printf("%d x %d at %d fps, a moving desktop picture on B's Xvfb; %d s measured per session, %d pictures "
                "in process\n",
                W, H, Fps, Seconds, Frames);
    std::fflush(stdout);
    QList<QJsonObject> Runs;
    for (int Run = 1; Run <= 3; ++Run) {
        QProcess P;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.remove("KELVOR_TEST_NETNS");
        P.setProcessEnvironment(Env);
        P.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        P.start(QCoreApplication::applicationFilePath(),
                {"--run", QString::number(Run), "--seconds", QString::number(Seconds), "--frames",
                 QString::number(Frames), "--rate", Rate.chopped(4)});
        P.waitForFinished(-1);
        QJsonObject R;
        for (const QByteArray &Line : P.readAllStandardOutput().split('\n')) {
            if (Line.startsWith("RESULT "))
                R = QJsonDocument::fromJson(Line.mid(7)).object();
            else if (!Line.isEmpty())
                std::printf("run %d: %s\n", Run, Line.constData());
        }
        if (R.isEmpty())
            std::printf("run %d failed (exit %d)\n", Run, P.exitCode());
        Runs << R;
        std::fflush(stdout);
    }

    std::printf("\n%-4s %-13s %10s %10s %13s %9s %9s\n", "run", "link", "viewer fps", "served fps", "grab+enc ms",
                "blocked %", "KB/s");
    for (int I = 0; I < Runs.size(); ++I)
        for (const QJsonValue &V : Runs[I]["sessions"].toArray()) {
            const QJsonObject S = V.toObject();
            if (!S["failed"].toString().isEmpty()) {
                std::printf("%-4d %-13s failed: %s\n", I + 1, qPrintable(S["link"].toString()),
                            qPrintable(S["failed"].toString()));
                continue;
            }
            std::printf("%-4d %-13s %10.1f %10s %13s %9s %9.0f\n", I + 1, qPrintable(S["link"].toString()),
                        S["viewerFps"].toDouble(), qPrintable(Fig(S["servedFps"].toDouble())),
                        qPrintable(Fig(S["grabEncodeMs"].toDouble())), qPrintable(Fig(S["blockedPct"].toDouble())),
                        S["kBps"].toDouble());
            if (!S["shapeNote"].toString().isEmpty())
                std::printf("     (%s)\n", qPrintable(S["shapeNote"].toString()));
        }
    std::printf("\nin process on the same Xvfb and pictures, beside %s; target ours / ffmpeg <= %.2f\n",
                qPrintable(MatchedX264Note(Runs.isEmpty() ? 0 : Runs[0]["kbps"].toInt())), X264Target);
    if (!Runs.isEmpty())
        std::printf("encoder: %s\n", qPrintable(Runs[0]["encoder"].toString()));
    std::printf("%-4s %-10s %6s %8s %10s %14s %15s %16s %7s\n", "run", "encoder", "kbit/s", "grab ms", "encode ms",
                "encode CPU ms", "ffmpeg CPU ms", "ours / ffmpeg", "target");
    for (int I = 0; I < Runs.size(); ++I) {
        const QJsonObject &R = Runs[I];
        if (!R["localFailed"].toString().isEmpty() || R.isEmpty()) {
            std::printf("%-4d failed: %s\n", I + 1, qPrintable(R["localFailed"].toString()));
            continue;
        }
        const double Ff = R["ffmpegCpuMs"].toDouble();
        const double Ratio = Ff > 0 ? R["encodeCpuMs"].toDouble() / Ff : -1;
        std::printf("%-4d %-10s %6d %8.2f %10.2f %14.2f %15s %16s %7s\n", I + 1,
                    qPrintable(R["encoder"].toString().section(" - ", 0, 0).section(' ', 0, 0)),
                    R["kbps"].toInt(), R["grabMs"].toDouble(), R["encodeMs"].toDouble(), R["encodeCpuMs"].toDouble(),
                    qPrintable(Fig(Ff, 2)), qPrintable(Fig(Ratio, 2)),
                    Ratio < 0 ? "-" : Ratio <= X264Target ? "met" : "missed");
    }
    return 0;
}
