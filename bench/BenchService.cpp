// The service socket, three runs each: the PING round trip of the client against a bare
// SOCK_SEQPACKET echo served by this process (the same client code, so only the service's part
// differs); the first DESKAGENT with a cold agent on a private Xvfb against starting
// `kelvor-service /agent` directly until its socket listens (both as processes, beside the start
// of the client alone). A copy of this program named kelvor is the client the service accepts.
// Usage: build/bench/bench_service [pings]

#include "assist/UKelvorSvcApi.h"
#include "tests/support/XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

double Pct(std::vector<double> AV, double AP)
{
    std::sort(AV.begin(), AV.end());
    return AV.empty() ? 0 : AV[std::min(AV.size() - 1, size_t(AP * double(AV.size())))];
}

// Answers every connection's one message with "PONG\t1.0.0.0", as the service does.
class TEcho {
public:
    explicit TEcho(const QString &APath)
    {
        FFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un A{};
        A.sun_family = AF_UNIX;
        const QByteArray P = QFile::encodeName(APath);
        memcpy(A.sun_path, P.constData(), size_t(P.size()));
        bind(FFd, reinterpret_cast<sockaddr *>(&A), sizeof A);
        listen(FFd, 8);
        FThread = std::thread([this] {
            while (!FStop) {
                pollfd Pf{FFd, POLLIN, 0};
                if (poll(&Pf, 1, 100) != 1) continue;
                const int C = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (C < 0) continue;
                char B[4096];
                if (recv(C, B, sizeof B, 0) > 0) send(C, "PONG\t1.0.0.0", 12, MSG_NOSIGNAL);
                close(C);
            }
        });
    }
    ~TEcho()
    {
        FStop = true;
        FThread.join();
        close(FFd);
    }

private:
    int FFd = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

std::vector<double> Pings(int ACount)
{
    std::vector<double> Us;
    QString Version;
    for (int I = 0; I < ACount; ++I) {
        QElapsedTimer T;
        T.start();
        if (!SvcPing(Version)) return {};
        Us.push_back(double(T.nsecsElapsed()) / 1000.0);
    }
    return Us;
}

QList<qint64> AgentPids(const QString &AProgram)
{
    QProcess P;
    P.start("pgrep", {"-f", "-x", AProgram + " /agent"});
    P.waitForFinished(5000);
    QList<qint64> Pids;
    for (const QByteArray &L : P.readAllStandardOutput().split('\n'))
        if (!L.trimmed().isEmpty()) Pids << L.trimmed().toLongLong();
    return Pids;
}

void KillAgents(const QString &AProgram)
{
    for (qint64 Pid : AgentPids(AProgram)) kill(pid_t(Pid), SIGKILL);
    QThread::msleep(100);
}

// Milliseconds from starting AProgram until ADone holds (or it ends); its stdout.
double TimeProcess(const QString &AProgram, const QStringList &AArgs, const QProcessEnvironment &AEnv,
                   const std::function<bool()> &ADone, QByteArray *AOut = nullptr)
{
    QProcess P;
    P.setProcessEnvironment(AEnv);
    QElapsedTimer T;
    T.start();
    P.start(AProgram, AArgs);
    P.waitForStarted(10000);
    if (ADone) {
        while (!ADone() && T.elapsed() < 15000) QThread::usleep(200);
        const double Ms = double(T.nsecsElapsed()) / 1e6;
        P.kill();
        P.waitForFinished(5000);
        return Ms;
    }
    P.waitForFinished(15000);
    const double Ms = double(T.nsecsElapsed()) / 1e6;
    if (AOut) *AOut = P.readAllStandardOutput();
    return Ms;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "client") {  // the copy named kelvor
        QString Answer;
        SvcCall(QString::fromUtf8(argv[2]), 10000, Answer);
        std::fputs(Answer.toUtf8().constData(), stdout);
        return 0;
    }
    QCoreApplication App(argc, argv);
    const int Count = argc > 1 ? atoi(argv[1]) : 2000;
    if (geteuid() != 0) {
        std::fprintf(stderr, "run as root: the client talks only to a service run by root\n");
        return 1;
    }
    QTemporaryDir Dir;
    chmod(QFile::encodeName(Dir.path()).constData(), 0755);
    const QString Prog = Dir.filePath("prog/"), Run = Dir.filePath("run"), Runtime = Dir.filePath("user");
    for (const QString &F : {Prog, Run, Dir.filePath("logs"), Runtime}) QDir().mkpath(F);
    chmod(QFile::encodeName(Runtime).constData(), 0700);
    QFile::copy(KELVOR_SERVICE_BIN, Prog + "kelvor-service");
    QFile::copy(QFile::symLinkTarget("/proc/self/exe"), Prog + "kelvor");
    QFile Clock(Dir.filePath("clock"));
    Clock.open(QIODevice::WriteOnly);
    Clock.write("0\n");
    Clock.close();

    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("RUNTIME_DIRECTORY", Run);
    Env.insert("LOGS_DIRECTORY", Dir.filePath("logs"));
    Env.insert("KELVOR_CLOCK_FILE", Dir.filePath("clock"));
    Env.insert("KELVOR_SERVICE_SOCKET", Run + "/KelvorService");
    QProcess Service;
    Service.setProcessEnvironment(Env);
    Service.start(Prog + "kelvor-service", {});
    for (int I = 0; I < 200 && !QFileInfo::exists(Run + "/KelvorService"); ++I) QThread::msleep(50);
    TEcho Echo(Dir.filePath("echo"));

    std::printf("PING round trip, %d each, microseconds: service p50 / p99 against echo p50 / p99 (ratio of p50)\n", Count);
    for (int R = 1; R <= 3; ++R) {
        qputenv("KELVOR_SERVICE_SOCKET", QFile::encodeName(Run + "/KelvorService"));
        const std::vector<double> S = Pings(Count);
        qputenv("KELVOR_SERVICE_SOCKET", QFile::encodeName(Dir.filePath("echo")));
        const std::vector<double> E = Pings(Count);
        if (S.empty() || E.empty()) {
            std::printf("  run %d: a PING failed\n", R);
            continue;
        }
        std::printf("  run %d: %.0f / %.0f  against  %.0f / %.0f  (x%.2f)\n", R, Pct(S, 0.5), Pct(S, 0.99), Pct(E, 0.5),
                    Pct(E, 0.99), Pct(S, 0.5) / Pct(E, 0.5));
    }

    TXvfbServer Xvfb;
    QString Why;
    if (!TXvfbServer::Installed() || !Xvfb.Start("1280x1024x24", Why)) {
        std::printf("DESKAGENT: no Xvfb (%s)\n", qPrintable(Why));
    } else {
        QProcessEnvironment Caller = Env;
        Caller.insert("XDG_RUNTIME_DIR", Runtime);
        Caller.insert("DISPLAY", Xvfb.Display());
        const QString AgentSocket = Runtime + "/KelvorDesk-0";
        std::printf("First DESKAGENT with a cold agent against the agent started directly until it listens, "
                    "and the client's own start with a PING, milliseconds\n");
        for (int R = 1; R <= 3; ++R) {
            KillAgents(Prog + "kelvor-service");
            QByteArray Answer;
            const double Desk = TimeProcess(Prog + "kelvor", {"client", "DESKAGENT"}, Caller, nullptr, &Answer);
            if (!Answer.startsWith("OK\t")) {
                std::printf("  run %d: DESKAGENT answered \"%s\"\n", R, Answer.constData());
                continue;
            }
            KillAgents(Prog + "kelvor-service");
            QFile::remove(AgentSocket);
            const double Direct = TimeProcess(Prog + "kelvor-service", {"/agent"}, Caller,
                                              [&] { return QFileInfo::exists(AgentSocket); });
            const double Client = TimeProcess(Prog + "kelvor", {"client", "PING"}, Caller, nullptr);
            std::printf("  run %d: DESKAGENT %.1f  against  direct %.1f  (x%.2f); client start with PING %.1f\n", R, Desk,
                        Direct, Desk / Direct, Client);
        }
        KillAgents(Prog + "kelvor-service");
    }
    Service.terminate();
    Service.waitForFinished(10000);
    return 0;
}
