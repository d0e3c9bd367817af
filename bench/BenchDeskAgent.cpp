// The desktop agent's video round trip on a 1920 x 1080 Xvfb: Kelvor's client -> kelvor-service
// /agent -> capture and H.264 encode -> reply, against the same capture and encode in this
// process, in the same run, three runs. Before each frame the pointer moves (untimed), so every
// frame is a changed screen. The client runs in a copy of this program named kelvor beside a copy
// of kelvor-service, the only client the agent serves.
// Usage: build/bench/bench_desk_agent [frames]   (run it in a network namespace of its own)

#include "media/QuarnMF.h"
#include "bench/BenchKit.h"
#include "assist/URemoteDeskClient.h"
#include "platform/x11desk.h"
#include "tests/support/XvfbServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/X11Pattern.h"  // Xlib after Qt

namespace {

constexpr int KW = 1920, KH = 1080, KFps = 30, KKbps = 4000, KWarm = 5;

// Moves the pointer to the next of a round of places, so the screen changed.
void MovePointer(Display *AX, int AFrame)
{
    XWarpPointer(AX, None, DefaultRootWindow(AX), 0, 0, 0, 0, 200 + (AFrame * 37) % 1500,
                 150 + (AFrame * 23) % 800);
    XSync(AX, False);
}

// Milliseconds of each frame after the first few (the encoder's build and key frame).
std::vector<double> Frames(Display *AX, int AFrames, const std::function<bool()> &AFrame)
{
    std::vector<double> Times;
    for (int I = 0; I < AFrames + KWarm; ++I) {
        MovePointer(AX, I);
        const double T0 = NowMs();
        if (!AFrame())
            return {};
        if (I >= KWarm)
            Times.push_back(NowMs() - T0);
    }
    return Times;
}

// The client's side, in the copy named kelvor: one line of frame times on stdout.
int RunClient(const QString &ASocket, int AFrames)
{
    Display *X = XOpenDisplay(nullptr);
    TDeskAgentClient Client;
    if (!X || !Client.Connect(ASocket)) {
        std::fprintf(stderr, "no display or no agent\n");
        return 1;
    }
    const std::vector<double> Times = Frames(X, AFrames, [&] {
        bool Secure = false;
        qint32 W = 0, H = 0;
        QByteArray Data;
        return Client.Video(0, KFps, KKbps, false, false, Secure, W, H, Data) && W == KW && !Data.isEmpty();
    });
    for (const double T : Times)
        std::printf("%.3f ", T);
    std::printf("\n");
    XCloseDisplay(X);
    return Times.empty() ? 1 : 0;
}

void Print(const char *AName, const std::vector<double> &ATimes)
{
    std::printf("  %-28s p50 %7.2f  p95 %7.2f ms per frame\n", AName, Percentile(ATimes, 0.5),
                Percentile(ATimes, 0.95));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--client") == 0)
        return RunClient(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    QCoreApplication App(argc, argv);
    const int Count = argc > 1 ? std::max(20, std::atoi(argv[1])) : 150;
    TXvfbServer Server;
    QString Why;
    if (!Server.Start(QString("%1x%2x24").arg(KW).arg(KH), Why)) {
        std::fprintf(stderr, "%s\n", qPrintable(Why));
        return 1;
    }
    Display *X = XOpenDisplay(Server.Display().toLocal8Bit().constData());
    if (!X)
        return 1;
    PaintRootPattern(X, KW, KH);

    // The agent's folder: kelvor-service and this program as kelvor; a runtime folder of its own.
    QTemporaryDir Dir, Runtime;
    chmod(QFile::encodeName(Runtime.path()).constData(), 0700);
    const QString Agent = Dir.filePath("kelvor-service"), Kelvor = Dir.filePath("kelvor");
    if (!QFile::copy(KELVOR_SERVICE_BIN, Agent) || !QFile::copy(QCoreApplication::applicationFilePath(), Kelvor))
        return 1;
    chmod(QFile::encodeName(Agent).constData(), 0755);
    chmod(QFile::encodeName(Kelvor).constData(), 0755);
    const QString Socket = Runtime.filePath("KelvorDesk-" + QString::number(getuid()));
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("DISPLAY", Server.Display());
    Env.insert("XDG_RUNTIME_DIR", Runtime.path());

    auto Desk = OpenX11Desk(Server.Display(), Why);
    if (!Desk) {
        std::fprintf(stderr, "%s\n", qPrintable(Why));
        return 1;
    }
    auto Capture = std::make_unique<TDeskCapture>(std::move(Desk));
    const TDeskRect Screen{0, 0, KW, KH};

    std::printf("%d x %d, %d fps, %d kbit/s, %d changed frames a run (the pointer moves)\n", KW, KH, KFps, KKbps,
                Count);
    for (int Run = 1; Run <= 3; ++Run) {
        // The same work in this process: capture, then encode the changed picture.
        TH264Encoder Encoder(KW, KH, KFps, KKbps);
        bool First = true;
        const std::vector<double> Local = Frames(X, Count, [&] {
            bool Changed = false;
            if (!Capture->Capture(Screen, Changed) || !Changed)
                return false;
            const QByteArray Data = Encoder.Encode(Capture->Bits(), KW * 4, First);
            First = false;
            return !Data.isEmpty();
        });

        QProcess AgentProcess;
        AgentProcess.setProcessEnvironment(Env);
        AgentProcess.start(Agent, {"/agent"});
        for (int I = 0; I < 100 && !QFile::exists(Socket); ++I)
            QThread::msleep(50);
        QProcess Client;
        Client.setProcessEnvironment(Env);
        Client.start(Kelvor, {"--client", Socket, QString::number(Count)});
        Client.waitForFinished(600000);
        std::vector<double> Round;
        for (const QByteArray &T : Client.readAllStandardOutput().trimmed().split(' '))
            if (!T.isEmpty())
                Round.push_back(T.toDouble());
        AgentProcess.kill();
        AgentProcess.waitForFinished(3000);
        QFile::remove(Socket);  // the next run's agent is known to listen once it is there again

        std::printf("run %d (encoder %s)\n", Run, qPrintable(Encoder.EncoderName()));
        Print("in process: capture + encode", Local);
        Print("agent V round trip", Round);
        if (Local.empty() || Round.empty()) {
            std::printf("  a side failed: %s\n", Client.readAllStandardError().constData());
            continue;
        }
        std::printf("  ratio agent / in process: p50 %.2f, p95 %.2f\n",
                    Percentile(Round, 0.5) / Percentile(Local, 0.5), Percentile(Round, 0.95) / Percentile(Local, 0.95));
    }
    Capture.reset();  // every connection closed before the server goes
    XCloseDisplay(X);
    Server.Stop();
    return 0;
}
