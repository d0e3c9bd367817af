// kelvor-dfsim: the direction-finding simulator without a station, for tests, benchmarks and by
// hand. It loads the default scene and prints JSON lines:
//
//   kelvor-dfsim [--lat D] [--lon D] [--seconds N] [--task-hz HZ] [--bw HZ] [--start-ms MS]
//     one line per emitter {"emitter":NAME,"la":LAT,"lo":LON,"f":HZ}; then, the clock stepping
//     1000 ms at a time from the scene's start (nothing sleeps), for each simulated second 1..N
//     the own vehicle's measurement of the task with the built-in DF antenna at the vehicle's
//     true position and heading, as an observation of station "sim-own", followed by the
//     virtual stations' observations (the compact observation JSON of the stations).
//
//   --audio FILE.wav [--listen-hz HZ] [--demod am|fm|usb|lsb|cw]
//     first writes 5 s of what the simulated receiver on the own vehicle hears from the scene's
//     start, tuned to --listen-hz (default the task's frequency) with the bandwidth --bw, as a
//     48 kHz 16-bit mono WAV file (rendered in 20 ms blocks, the clock stepping with them).
//
//   --render FILE.png [--zoom Z] [--size WxH]
//     instead of the observation lines: a DF centre without an engine and without stored
//     settings runs the simulator around the scene centre with a task on --task-hz there, the
//     simulated clock stepping one second per measurement (so --seconds, default ten minutes,
//     take seconds), and after the last solve draws the DF layer and the fix over a white
//     picture of the view centred on the scene centre at zoom Z (default 13; Web Mercator,
//     256-pixel tiles, 96 ppi, default overlay options), default size 1024x768. Offscreen.
//
// The clock, and with it every random seed, is fixed: the scene starts at --start-ms (station
// stamp milliseconds, default 1 January 2026 00:00 UTC), so a run repeats exactly.
// Bad arguments: a line on stderr and exit 2.

#include "df/UDfCenter.h"
#include "df/UDfOverlay.h"
#include "df/UDfSimulator.h"
#include "df/UDfTypes.h"
#include "df/URxSource.h"
#include "net/UChatTypes.h"
#include "net/UJson.h"
#include "map/UMapWorld.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace {

void PrintLine(const TJsonValue &AValue)
{
    const QByteArray Line = WriteJson(AValue).toUtf8();
    std::fwrite(Line.constData(), 1, size_t(Line.size()), stdout);
    std::fputc('\n', stdout);
}

int Fail(const QString &AWhy)
{
    std::fprintf(stderr, "kelvor-dfsim: %s\n", qPrintable(AWhy));
    return 2;
}

bool ReadDouble(const QCommandLineParser &AParser, const QString &AName, double ALow, double AHigh,
                double &AValue)
{
    if (!AParser.isSet(AName))
        return true;
    bool Ok = false;
    const double V = AParser.value(AName).toDouble(&Ok);
    if (!Ok || !std::isfinite(V) || V < ALow || V > AHigh)
        return false;
    AValue = V;
    return true;
}

bool ReadInt(const QCommandLineParser &AParser, const QString &AName, qint64 ALow, qint64 AHigh,
             qint64 &AValue)
{
    if (!AParser.isSet(AName))
        return true;
    bool Ok = false;
    const qint64 V = AParser.value(AName).toLongLong(&Ok);
    if (!Ok || V < ALow || V > AHigh)
        return false;
    AValue = V;
    return true;
}

bool DemodFromText(const QString &AText, TDfDemod &ADemod)
{
    for (TDfDemod D : {ddAM, ddFM, ddUSB, ddLSB, ddCW})
        if (AText.compare(DemodText(D), Qt::CaseInsensitive) == 0) {
            ADemod = D;
            return true;
        }
    return false;
}

// Samples of about +-1 as a 16-bit mono PCM WAV file.
bool WriteWav(const QString &APath, const QVector<float> &ASamples, int ARate)
{
    QByteArray Data;
    QDataStream Out(&Data, QIODevice::WriteOnly);
    Out.setByteOrder(QDataStream::LittleEndian);
    const quint32 DataBytes = quint32(ASamples.size()) * 2;
    Out.writeRawData("RIFF", 4);
    Out << quint32(36 + DataBytes);
    Out.writeRawData("WAVEfmt ", 8);
    Out << quint32(16) << quint16(1) << quint16(1) << quint32(ARate) << quint32(ARate * 2) << quint16(2)
        << quint16(16);
    Out.writeRawData("data", 4);
    Out << DataBytes;
    for (float X : ASamples)
        Out << qint16(std::lround(std::clamp(double(X), -1.0, 1.0) * 32767));
    QFile File(APath);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(Data) == Data.size();
}

struct TRenderArgs
{
    QString Path;
    int Zoom = 13;
    int Width = 1024;
    int Height = 768;
};

// "WxH" with each side 16..8192.
bool ParseSize(const QString &AText, int &AWidth, int &AHeight)
{
    const QStringList Parts = AText.toLower().split(QLatin1Char('x'));
    if (Parts.size() != 2)
        return false;
    bool OkW = false, OkH = false;
    const int W = Parts[0].toInt(&OkW), H = Parts[1].toInt(&OkH);
    if (!OkW || !OkH || W < 16 || H < 16 || W > 8192 || H > 8192)
        return false;
    AWidth = W;
    AHeight = H;
    return true;
}

// The DF centre runs the simulator for ASeconds simulated seconds on the stepped clock, then the
// view of the scene centre is drawn and written to the PNG file. 0 on success.
int RenderPicture(const TRenderArgs &AArgs, double ALat, double ALon, qint64 ASeconds, qint64 ATaskHz, qint64 ABw,
                  qint64 AStartMs)
{
    std::atomic<qint64> Now{AStartMs};  // the solve worker reads it too
    SetUtcNowSource([&Now] { return Now.load(); });
    // The measurements follow the stepped clock below; solving and notifying come at once.
    TDfTimings Timings;
    Timings.MeasureMs = 3600000;
    Timings.ShareMs = 3600000;
    Timings.NotifyMs = 1;
    Timings.SolveMs = 1;
    int Result = 0;
    {
        TDfCenter Centre(nullptr, QString(), Timings);
        Centre.StartSimulation(ALat, ALon);
        QString Name = QStringLiteral("Simulated task");
        for (const TSimEmitter &E : Centre.Simulator()->GetEmitters())
            if (E.Target && E.FreqHz == ATaskHz) {
                Name = E.Name;
                break;
            }
        const QString Id = Centre.CreateTask(Name, ATaskHz, ABw, ddFM);
        Centre.SetSelectedTaskId(Id);
        const qint64 SceneStart = Centre.Simulator()->ScenarioStartMs();
        for (qint64 S = 1; S <= ASeconds; ++S) {
            Now = SceneStart + S * 1000;
            Centre.MeasureTick();
            QCoreApplication::processEvents();
        }
        // The last solve: past the gap between two solves, until a fix of the final state is in.
        const qint64 Last = Now.load();
        Now = Last + 1000;
        QElapsedTimer Waited;
        Waited.start();
        while ((Centre.SolveRunning() || Centre.Fix(Id).ComputedMs < Last) && Waited.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }

        QImage Picture(AArgs.Width, AArgs.Height, QImage::Format_ARGB32_Premultiplied);
        Picture.fill(Qt::white);
        {
            QPainter P(&Picture);
            P.setFont(QFont(QStringLiteral("DejaVu Sans")));
            const double W = AArgs.Width, H = AArgs.Height;
            const int Z = AArgs.Zoom;
            const TDfProject Project = [=](double ALatP, double ALonP) {
                return LatLonToViewPixel(ALatP, ALonP, ALat, ALon, Z, W, H);
            };
            const TDfOverlayOptions Opt = DefaultDfOverlayOptions();
            const TDfSceneRef Scene = Centre.Scene();
            DrawDfLayer(&P, Picture.rect(), Scene.get(), Project, Opt, 96);
            DrawDfFixInfo(&P, Picture.rect(), Scene.get(), Project, Opt, 96);
        }
        if (!Picture.save(AArgs.Path, "PNG")) {
            std::fprintf(stderr, "kelvor-dfsim: cannot write %s\n", qPrintable(AArgs.Path));
            Result = 1;
        }
        Centre.Shutdown();
    }
    SetUtcNowSource({});
    return Result;
}

} // namespace

int main(int argc, char **argv)
{
    // A picture needs fonts: then a GUI application, offscreen unless told otherwise.
    bool Render = false;
    for (int I = 1; I < argc; ++I)
        if (qstrcmp(argv[I], "--render") == 0 || qstrncmp(argv[I], "--render=", 9) == 0)
            Render = true;
    if (Render && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> AppHolder(Render ? new QGuiApplication(argc, argv)
                                                       : new QCoreApplication(argc, argv));
    QCoreApplication &App = *AppHolder;
    QCommandLineParser Parser;
    Parser.addOptions({
        {"lat", "Scene centre latitude, degrees.", "deg"},
        {"lon", "Scene centre longitude, degrees.", "deg"},
        {"seconds", "Simulated seconds of observations.", "n"},
        {"task-hz", "Centre frequency of the task, Hz.", "hz"},
        {"bw", "Bandwidth of the task, Hz.", "hz"},
        {"start-ms", "Scene start, station stamp milliseconds (fixes every seed).", "ms"},
        {"audio", "Write 5 s of the simulated receiver's audio to this WAV file.", "file"},
        {"listen-hz", "Listening frequency, Hz (default: --task-hz).", "hz"},
        {"demod", "Demodulation: am, fm, usb, lsb or cw (default fm).", "mode"},
        {"render", "Draw the DF layer after the simulated seconds into this PNG file.", "file"},
        {"zoom", "Zoom level of the picture, 0..22 (default 13).", "z"},
        {"size", "Size of the picture, WxH (default 1024x768).", "wxh"},
    });
    Parser.addHelpOption();
    Parser.process(App);

    double Lat = 52.0, Lon = 5.0;
    qint64 Seconds = 600, TaskHz = 180012500, Bw = 12500;
    qint64 StartMs = QDate(1899, 12, 30).daysTo(QDate(2026, 1, 1)) * qint64(86400000);
    if (!ReadDouble(Parser, "lat", -90, 90, Lat))
        return Fail("--lat wants a latitude in -90..90");
    if (!ReadDouble(Parser, "lon", -180, 180, Lon))
        return Fail("--lon wants a longitude in -180..180");
    if (!ReadInt(Parser, "seconds", 0, 86400 * 7, Seconds))
        return Fail("--seconds wants 0..604800");
    if (!ReadInt(Parser, "task-hz", 1, qint64(100) * 1000 * 1000 * 1000, TaskHz))
        return Fail("--task-hz wants a frequency in Hz");
    if (!ReadInt(Parser, "bw", 1, qint64(1000) * 1000 * 1000, Bw))
        return Fail("--bw wants a bandwidth in Hz");
    if (!ReadInt(Parser, "start-ms", 1, std::numeric_limits<qint64>::max() / 2, StartMs))
        return Fail("--start-ms wants a positive stamp");

    qint64 ListenHz = TaskHz;
    if (!ReadInt(Parser, "listen-hz", 1, qint64(100) * 1000 * 1000 * 1000, ListenHz))
        return Fail("--listen-hz wants a frequency in Hz");
    TDfDemod Demod = ddFM;
    if (Parser.isSet("demod") && !DemodFromText(Parser.value("demod"), Demod))
        return Fail("--demod wants am, fm, usb, lsb or cw");

    TRenderArgs RenderArgs;
    if (Render) {
        RenderArgs.Path = Parser.value("render");
        qint64 Zoom = RenderArgs.Zoom;
        if (RenderArgs.Path.isEmpty())
            return Fail("--render wants a file name");
        if (!ReadInt(Parser, "zoom", 0, 22, Zoom))
            return Fail("--zoom wants 0..22");
        RenderArgs.Zoom = int(Zoom);
        if (Parser.isSet("size") && !ParseSize(Parser.value("size"), RenderArgs.Width, RenderArgs.Height))
            return Fail("--size wants WxH, each 16..8192");
    }

    qint64 Now = StartMs;
    SetUtcNowSource([&Now] { return Now; });
    TDfSimulator Sim;
    Sim.LoadDefaultScenario(Lat, Lon);

    if (Parser.isSet("audio")) {
        constexpr int Rate = 48000, Block = Rate / 50, Seconds5 = 5;
        TSimRxSource Source(&Sim);
        Source.SetActive(true);
        Source.SetListen(ListenHz, Bw, Demod);
        QVector<float> Samples, Buf;
        for (int B = 0; B < Seconds5 * Rate / Block; ++B) {
            Now = Sim.ScenarioStartMs() + qint64(B) * 1000 * Block / Rate;
            Source.RenderAudio(Buf, Block, Rate);
            Samples += Buf;
        }
        if (!WriteWav(Parser.value("audio"), Samples, Rate)) {
            std::fprintf(stderr, "kelvor-dfsim: cannot write %s\n", qPrintable(Parser.value("audio")));
            return 1;
        }
    }

    for (const TSimEmitter &E : Sim.GetEmitters()) {
        TJsonValue O = TJsonValue::Object();
        O.Add("emitter", TJsonValue::String(E.Name));
        O.Add("la", TJsonValue::NumberText(FloatText(E.Lat)));
        O.Add("lo", TJsonValue::NumberText(FloatText(E.Lon)));
        O.Add("f", TJsonValue::Number(E.FreqHz));
        PrintLine(O);
    }
    if (Render) {
        std::fflush(stdout);
        SetUtcNowSource({});
        return RenderPicture(RenderArgs, Lat, Lon, Seconds, TaskHz, Bw, StartMs);
    }

    const TAntennaProfile Antenna = DefaultAntennaProfiles().first();
    TDfTask Task;
    Task.Id = QStringLiteral("sim-task");
    Task.Name = QStringLiteral("Simulated task");
    Task.CentreHz = TaskHz;
    Task.BandwidthHz = Bw;
    Task.Demod = ddFM;
    Task.CreatedMs = StartMs;
    Task.Active = true;
    const double SigmaDeg = std::isnan(Antenna.BearingSigmaDeg)
                                ? 0.5
                                : std::clamp(Antenna.BearingSigmaDeg, 0.5, 90.0);

    const qint64 SceneStart = Sim.ScenarioStartMs();
    for (qint64 S = 1; S <= Seconds; ++S) {
        Now = SceneStart + S * 1000;
        const TSimVehicle Own = Sim.StateAt(Sim.GetOwn(), Now);
        bool HasBearing = false;
        double RelDeg = 0, LevelDbm = 0;
        if (AntennaCovers(Antenna, TaskHz)
            && Sim.Measure(Own.Lat, Own.Lon, Own.HeadingDeg, TaskHz, Bw, Antenna, Now, HasBearing,
                           RelDeg, LevelDbm)) {
            TDfObservation O;
            O.TaskId = Task.Id;
            O.StationGuid = Own.Guid;
            O.StationName = Own.Name;
            O.TimeMs = Now;
            O.Lat = Own.Lat;
            O.Lon = Own.Lon;
            O.HasBearing = HasBearing && Antenna.CanDF;
            if (O.HasBearing) {
                O.BearingDeg = NormDeg(RelDeg + Own.HeadingDeg + Antenna.MountOffsetDeg);
                O.BearingSigmaDeg = SigmaDeg;
            }
            O.HasLevel = true;
            O.LevelDbm = LevelDbm - Antenna.GainDbi;
            O.SpeedKmh = Own.CurSpeedKmh;
            O.Antenna = Antenna.Name;
            O.Simulated = true;
            PrintLine(ObsToJson(O));
        }
        for (const TDfObservation &O : Sim.VirtualObservations(Task, Now))
            PrintLine(ObsToJson(O));
    }
    std::fflush(stdout);
    SetUtcNowSource({});
    return 0;
}
