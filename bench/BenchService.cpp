// The service socket, three runs each: the PING round trip of the client against a bare
// SOCK_SEQPACKET echo served by this process (the same client code, so only the service's part
// differs); the first DESKAGENT with a cold agent on a private Xvfb against starting
// `kelvor-service /agent` directly until its socket listens (both as processes, beside the start
// of the client alone); the residual clock offset after an admin's time sync corrected station
// B through its real service, against the spread of the ping's own offset readings before it
// (two stations in lab hosts, each a copy named kelvor beside a copy of kelvor-service with a
// file clock of its own). A copy of this program named kelvor is the client the service accepts.
// Usage: build/bench/bench_service [pings]   (as root; it enters a network namespace of its own)

#include "bench/BenchServiceCopy.h"
#include "service/UKelvorSvcApi.h"
#include "tests/support/NetLab.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StationProcess.h"
#include "tests/support/XvfbServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <memory>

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

// Sorts its own copy, so the caller keeps the order of its readings, and takes the element at
// index floor(AP * size), clamped to the last one. With 10 readings, 0.5 gives index 5 (the sixth
// smallest), 0.95 index 9 and 0.05 index 0. An empty list gives 0.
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
        // Listening starts in the constructor, before the thread exists, so a client may connect
        // as soon as the object is built; the connection waits in the backlog until the thread
        // accepts it.
        listen(FFd, 8);
        FThread = std::thread([this] {
            while (!FStop) {
                pollfd Pf{FFd, POLLIN, 0};
                // The 100 ms limit is what lets the loop look at FStop again when nobody connects;
                // with an endless wait the join in the destructor would hang.
                if (poll(&Pf, 1, 100) != 1) continue;
                const int C = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (C < 0) continue;
                char B[4096];
                // 12 is the length of the text without its closing NUL: 4 + 1 + 7. MSG_NOSIGNAL
                // keeps a client that has already gone from ending the whole bench with SIGPIPE.
                if (recv(C, B, sizeof B, 0) > 0) send(C, "PONG\t1.0.0.0", 12, MSG_NOSIGNAL);
                close(C);
            }
        });
    }
    ~TEcho()
    {
        // The order matters: the thread polls FFd until it is joined, so the descriptor may be
        // closed only after that.
        FStop = true;
        FThread.join();
        close(FFd);
    }

private:
    int FFd = -1;
    // Written by the destroying thread while the echo thread reads it, hence atomic.
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Pings one after the other, each timed over the whole SvcPing call, in microseconds. One failure
// throws away the readings so far, so an empty result means a failed run. The caller chooses who
// answers by setting KELVOR_SERVICE_SOCKET beforehand.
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
    // -f compares the full command line and -x wants all of it to match, so the service itself,
    // which runs from the same program without /agent, is not in the result.
    P.start("pgrep", {"-f", "-x", AProgram + " /agent"});
    P.waitForFinished(5000);
    QList<qint64> Pids;
    // The output ends with a newline, so the split yields an empty last piece, which is skipped;
    // no match at all gives an empty list.
    for (const QByteArray &L : P.readAllStandardOutput().split('\n'))
        if (!L.trimmed().isEmpty()) Pids << L.trimmed().toLongLong();
    return Pids;
}

// SIGKILL leaves an agent no chance to clean up, so its socket file can outlive it. The pause
// gives the killed processes time to disappear before the next measurement.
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
        // Read before the kill, so that ending the process is not part of the result. If ADone
        // never holds, the loop gives up and the result is about 15000.
        const double Ms = double(T.nsecsElapsed()) / 1e6;
        P.kill();
        P.waitForFinished(5000);
        return Ms;
    }
    // Without ADone the whole life of the process is timed, and only this path fills AOut.
    P.waitForFinished(15000);
    const double Ms = double(T.nsecsElapsed()) / 1e6;
    if (AOut) *AOut = P.readAllStandardOutput();
    return Ms;
}

// Two stations as installed, HQ_admin 5 s ahead and Bravo, each beside its own service.
class TServedPair {
public:
    // Brings up one host completely before the next: clock file, then service, then the station
    // that uses it. Any failure prints its reason through Fail and returns false, leaving the
    // destructor to stop whatever was started.
    bool Start(const QString &ADir)
    {
        QString Why;
        if (!FLab.Create(2, Why)) return Fail("lab: " + Why);
        for (int I = 0; I < 2; ++I) {
            const QString Host = ADir + QString("/host%1/").arg(I);
            for (const QString &F : {Host + "prog", Host + "run", Host + "logs", Host + "home"}) QDir().mkpath(F);
            FClock[I] = Host + "clock";
            // Needs FClock[I], set just above. The 5000 ms lead puts HQ_admin's offset beyond the
            // 4000 ms limit that main uses to tell readings before a correction from those after
            // it.
            SetShift(I, I == 0 ? 5000 : 0);
            QFile::link("/usr/share/zoneinfo/Etc/UTC", Host + "localtime");
            QFile::copy(TStationProcess::StationBinary(), Host + "prog/kelvor");
            QFile::copy(KELVOR_SERVICE_BIN, Host + "prog/kelvor-service");
            QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
            const QList<QPair<QString, QString>> Vars = {{"KELVOR_CLOCK_FILE", FClock[I]},
                                                         {"KELVOR_LOCALTIME_FILE", Host + "localtime"},
                                                         {"KELVOR_TIMEZONE_FILE", Host + "timezone"},
                                                         {"KELVOR_SERVICE_SOCKET", Host + "run/KelvorService"}};
            // The values go into the service's environment and also into this process's own, as
            // Setup is given none for the station. The second pass overwrites those of the first,
            // so each station has to be started within its own pass.
            for (const auto &[Name, Value] : Vars) {
                Env.insert(Name, Value);
                qputenv(Name.toUtf8().constData(), QFile::encodeName(Value));
            }
            Env.insert("RUNTIME_DIRECTORY", Host + "run");
            Env.insert("LOGS_DIRECTORY", Host + "logs");
            Env.remove("DBUS_SYSTEM_BUS_ADDRESS");
            FService[I] = std::make_unique<QProcess>();
            FService[I]->setProcessEnvironment(Env);
            FService[I]->start(Host + "prog/kelvor-service", {});
            // Waits for the service's socket file for at most 200 * 50 ms = 10 s, so that the
            // station normally finds its service there.
            for (int W = 0; W < 200 && !QFileInfo::exists(Host + "run/KelvorService"); ++W) QThread::msleep(50);
            TStationSetup Setup;
            Setup.Home = Host + "home";
            Setup.DataDir = Host + "data";
            Setup.Name = I == 0 ? "HQ_admin" : "Bravo";
            Setup.Guid = Guid(I);
            Setup.AnnounceSec = 2;
            Setup.Timings = {{"ping-ms", 500}, {"cleanup-ms", 1000}};
            Setup.Program = Host + "prog/kelvor";
            FStation[I] = std::make_unique<TStationProcess>(Setup.Name);
            if (!FStation[I]->Start(Setup, Why, FLab.EnterHost(I)) || !FStation[I]->WaitForReady())
                return Fail("station: " + Why + FStation[I]->ErrorOutput());
        }
        // Bravo confirms HQ_admin as its admin.
        QJsonObject Question;
        if (!FStation[1]->WaitFor([](const QJsonObject &E) {
                return E.value("event").toString() == "question" && E.value("text").toString().startsWith("HQ_admin");
            }, 30000, &Question))
            return Fail("Bravo was never asked about HQ_admin");
        // The answer must carry the id of the very question that was caught above.
        FStation[1]->Send(QString("answer %1 yes").arg(Question.value("id").toInt()));
        return true;
    }
    ~TServedPair()
    {
        // Start may have failed halfway, so an entry can be null. The services end here; the
        // stations follow when the members are destroyed.
        for (auto &S : FService)
            if (S) {
                S->terminate();
                S->waitForFinished(10000);
            }
    }

    // Replaces the whole clock file with one decimal number of milliseconds and a newline, such as
    // "5000".
    void SetShift(int AIndex, qint64 AMs)
    {
        QFile F(FClock[AIndex]);
        F.open(QIODevice::WriteOnly | QIODevice::Truncate);
        F.write(QByteArray::number(AMs) + "\n");
    }
    // ACount fresh readings of HQ's offset as Bravo measures it, one per ping; readings on the
    // wrong side of AFar (ms) are from before the last change of the clocks and not counted.
    std::vector<double> Offsets(int ACount, double AFar, bool AWantFar)
    {
        std::vector<double> Result;
        // NaN is unequal to every number, so the first reading always passes the Offset != Last
        // test.
        double Last = NAN;
        // Stops after 20 tries per wanted reading, 200 for 10, so the result can be shorter than
        // ACount and callers that need all of them must check its size.
        for (int Tries = 0; int(Result.size()) < ACount && Tries < ACount * 20; ++Tries) {
            QJsonObject Reply;
            if (FStation[1]->Ask("peers", "peers", Reply)) {
                const QJsonObject Peer = TStationProcess::FindPeer(Reply.value("peers").toArray(), Guid(0));
                const double Offset = Peer.value("clockOffsetMs").toDouble();
                // An unchanged value is taken for the same ping seen again, as the peers are asked
                // more often than they are pinged. With AFar 4000, an offset of 5003 or -5003
                // counts only if AWantFar is true, and one of 3 only if it is false.
                if (Peer.value("hasClockOffset").toBool() && Offset != Last && (std::fabs(Offset) >= AFar) == AWantFar) {
                    Result.push_back(Offset);
                    Last = Offset;
                }
            }
            TStationProcess::Pump(250);
        }
        return Result;
    }
    bool Correct()
    {
        // Taken before the command is sent, so that a clockCorrected event of an earlier run does
        // not pass for this one. An event without ok does not end the wait, so a refused
        // correction shows as false after 30 s.
        const int Mark = FStation[1]->EventCount();
        FStation[0]->Send("sync-clocks");
        return FStation[1]->WaitFor([](const QJsonObject &E) { return E.value("event").toString() == "clockCorrected" && E.value("ok").toBool(); },
                                    30000, nullptr, Mark);
    }

private:
    // Pads the number to 12 digits, so station 0 ends in 000000000001. Start and Offsets both use
    // it, which is how Bravo's peer list is searched for HQ_admin.
    static QString Guid(int AIndex) { return QString("{5E7C0000-0000-4000-8000-%1}").arg(AIndex + 1, 12, 10, QChar('0')); }
    bool Fail(const QString &AWhy)
    {
        std::printf("Residual offset: not measured (%s)\n", qPrintable(AWhy));
        return false;
    }
    // Declared first and therefore destroyed last, after the stations that run in its hosts.
    TNetLab FLab;
    QString FClock[2];
    std::unique_ptr<QProcess> FService[2];
    std::unique_ptr<TStationProcess> FStation[2];
};

// For 10 readings this is index 9 minus index 0, the largest less the smallest.
double Spread(const std::vector<double> &AV)  // p95 - p5
{
    return Pct(AV, 0.95) - Pct(AV, 0.05);
}

}  // namespace

int main(int argc, char **argv)
{
    // Comes before all bench setup, because TimeProcess starts this branch as a separate process
    // and its run time is the measurement. The raw answer goes to stdout, where the parent reads
    // it.
    if (argc == 3 && QByteArray(argv[1]) == "client") {  // the copy named kelvor
        QString Answer;
        SvcCall(QString::fromUtf8(argv[2]), 10000, Answer);
        std::fputs(Answer.toUtf8().constData(), stdout);
        return 0;
    }
    if (int Exit = 0; !ServiceBenchMayRun(argc, argv, "bench_service", "the client talks only to a service run by root", Exit))
        return Exit;
    QCoreApplication App(argc, argv);
    // Text that is not a number becomes 0; Pings then returns nothing and each run is reported as
    // failed.
    const int Count = argc > 1 ? atoi(argv[1]) : 2000;
    TBenchServiceCopy Copy(KELVOR_SERVICE_BIN);
    const QString Prog = Copy.Prog(), Runtime = Copy.Dir("user");
    QDir().mkpath(Runtime);
    // This folder later serves as XDG_RUNTIME_DIR, which must be open to its owner only; mkpath
    // alone would leave the mode to the umask.
    chmod(QFile::encodeName(Runtime).constData(), 0700);
    const QProcessEnvironment Env = Copy.Env();
    Copy.Start();
    TEcho Echo(Copy.Dir("echo"));

    std::printf("PING round trip, %d each, microseconds: service p50 / p99 against echo p50 / p99 (ratio of p50)\n", Count);
    for (int R = 1; R <= 3; ++R) {
        // Service and echo are measured back to back within each run, so a slow change in the
        // machine's load touches both sides of the ratio.
        qputenv("KELVOR_SERVICE_SOCKET", QFile::encodeName(Copy.Socket()));
        const std::vector<double> S = Pings(Count);
        qputenv("KELVOR_SERVICE_SOCKET", QFile::encodeName(Copy.Dir("echo")));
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
            // Without this, an agent left by the run before would answer and the start would not
            // be cold.
            KillAgents(Prog + "kelvor-service");
            QByteArray Answer;
            const double Desk = TimeProcess(Prog + "kelvor", {"client", "DESKAGENT"}, Caller, nullptr, &Answer);
            if (!Answer.startsWith("OK\t")) {
                std::printf("  run %d: DESKAGENT answered \"%s\"\n", R, Answer.constData());
                continue;
            }
            // The DESKAGENT request has just left an agent running, which would get in the way of
            // the direct start.
            KillAgents(Prog + "kelvor-service");
            // A socket file left by the killed agent would satisfy the exists test at once and
            // make the direct start look almost free.
            QFile::remove(AgentSocket);
            const double Direct = TimeProcess(Prog + "kelvor-service", {"/agent"}, Caller,
                                              [&] { return QFileInfo::exists(AgentSocket); });
            // The DESKAGENT time includes starting the client process itself; this figure shows
            // how large that share is.
            const double Client = TimeProcess(Prog + "kelvor", {"client", "PING"}, Caller, nullptr);
            std::printf("  run %d: DESKAGENT %.1f  against  direct %.1f  (x%.2f); client start with PING %.1f\n", R, Desk,
                        Direct, Desk / Direct, Client);
        }
        KillAgents(Prog + "kelvor-service");
    }
    Copy.Stop();

    // Declared after Copy, so it is destroyed first, while Copy, whose folder holds its files,
    // still exists.
    TServedPair Pair;
    if (Pair.Start(Copy.Dir("pair"))) {
        std::printf("Residual offset after a correction through the service, ms: median |offset| of 10 readings "
                    "after, against the spread (p95 - p5) of 10 readings before\n");
        for (int R = 1; R <= 3; ++R) {
            // The correction of the previous run moved Bravo's clock, so it is set back to 0 to
            // restore the distance of about 5000 ms to HQ_admin.
            Pair.SetShift(1, 0);
            const std::vector<double> Before = Pair.Offsets(10, 4000, true);
            if (Before.size() < 10 || !Pair.Correct()) {
                std::printf("  run %d: no correction\n", R);
                continue;
            }
            // Readings still near 5000 date from before the correction and are left out; the sign
            // is then dropped, so that -3 and 3 count as equally far off.
            std::vector<double> After = Pair.Offsets(10, 4000, false);
            for (double &V : After) V = std::fabs(V);
            std::printf("  run %d: residual %.1f  against  spread %.1f (offset before %.0f)\n", R, Pct(After, 0.5),
                        Spread(Before), Pct(Before, 0.5));
        }
    }
    return 0;
}
