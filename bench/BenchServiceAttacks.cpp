// Attacks on the service socket by another local user (uid 65534, forked children), against a
// copy of kelvor-service in a temporary folder with a copy of this program beside it as kelvor:
//  - a flood of 300 refused requests of 4,000 bytes each after a clock change: how long it takes,
//    whether the logs were rotated, whether the "Clock moved" line is still in a log file and
//    whether a forged line made it into the log;
//  - 16 connections that send nothing, then the program's SETTIME (its 5 s time-out);
//  - 100 such clients reconnecting without pause, then SETTIME and DESKAGENT of the program, and
//    a client that tries again until answered (up to 60 s) for how long an answer takes at all.
// Usage: build/bench/bench_service_attacks [SERVICE-PROGRAM]   (as root; the default is the
// kelvor-service of this build)

#include "bench/BenchServiceClients.h"
#include "bench/BenchServiceCopy.h"
#include "service/UKelvorSvcApi.h"
#include "tests/support/NetNamespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t Attacker = 65534;

// The copy named kelvor: one request as the program makes it; prints "<ms> <answer or reason>".
int Client(const QByteArray &AWhat)
{
    QElapsedTimer T;
    T.start();
    QString Text, Path;
    bool Ok = false;
    if (AWhat == "SETTIME")
        Ok = SvcSetTime(1, Text);
    else if (AWhat == "DESKAGENT")
        Ok = SvcDeskAgent(Path, Text);
    else  // "patient": tries again until answered, for up to 60 s
        while (!(Ok = SvcCall("SETTIME\t1", int(qMax<qint64>(1, 60000 - T.elapsed())), Text)) && T.elapsed() < 60000)
            QThread::msleep(5);
    std::printf("%.1f %s%s\n", double(T.nsecsElapsed()) / 1e6, Ok ? "OK " : "", qPrintable(Text + Path));
    return 0;
}

QString Ask(const QString &AProgram, const QString &AWhat, const QProcessEnvironment &AEnv)
{
    QProcess P;
    P.setProcessEnvironment(AEnv);
    P.start(AProgram, {"client", AWhat});
    P.waitForFinished(90000);
    return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}


}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "client") return Client(argv[2]);
    if (int Exit = 0; !ServiceBenchMayRun(argc, argv, "bench_service_attacks", "the client talks only to a service run by root", Exit))
        return Exit;
    QCoreApplication App(argc, argv);
    const QString ServiceBin = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(KELVOR_SERVICE_BIN);
    TBenchServiceCopy Copy(ServiceBin);
    Copy.Env().remove("XDG_RUNTIME_DIR");
    Copy.Start(QProcess::ForwardedChannels);
    BenchSocketPath = QFile::encodeName(Copy.Socket()).toStdString();
    const QProcessEnvironment &Env = Copy.Env();
    const QString Logs = Copy.Logs();
    std::printf("Service: %s\n", qPrintable(ServiceBin));
    const QString Kelvor = Copy.Kelvor();
    std::vector<pid_t> Children;

    // Item 3: the flood after a clock change.
    std::printf("Flood: a clock change, then 300 refused requests of 4,000 bytes from uid %u\n", Attacker);
    std::printf("  SETTIME before: %s\n", qPrintable(Ask(Kelvor, "SETTIME", Env)));
    std::string Request = "PWN\r\n2026-12-17 07:00:00  Kelvor Service 0.1.0.0 stopped.\r\n";
    Request.resize(4000, 'x');
    QElapsedTimer T;
    T.start();
    Children.push_back(BenchForkAs(Attacker, [&] { BenchSendRequests(300, Request.data(), Request.size()); }));
    waitpid(Children.back(), nullptr, 0);
    Children.clear();
    const double FloodMs = double(T.nsecsElapsed()) / 1e6;
    QThread::msleep(200);
    QByteArray All;
    for (const QString &Name : QDir(Logs).entryList(QDir::Files, QDir::Name)) {
        const QByteArray B = BenchFileBytes(Logs + "/" + Name);
        std::printf("  %s: %lld bytes\n", qPrintable(Name), qlonglong(B.size()));
        All += B;
    }
    std::printf("  300 requests in %.0f ms; .log.old made: %s; \"Clock moved\" line kept: %s; forged lines: %lld\n",
                FloodMs, QFileInfo::exists(Logs + "/KelvorService.log.old") ? "yes" : "no",
                All.contains("Clock moved 1 ms") ? "yes" : "no",
                qlonglong(All.count("\r\n2026-12-17 07:00:00  Kelvor Service 0.1.0.0 stopped.")));

    // Item 4: silent connections.
    std::printf("16 silent connections of uid %u, then the program's SETTIME (ms, answer)\n", Attacker);
    for (int R = 1; R <= 3; ++R) {
        for (int I = 0; I < 16; ++I) Children.push_back(BenchForkAs(Attacker, [] { BenchSilentClient(false); }));
        QThread::msleep(150);
        std::printf("  run %d: %s\n", R, qPrintable(Ask(Kelvor, "SETTIME", Env)));
        BenchKillAll(Children);
        QThread::msleep(5500);  // the old service still holds the sixteen
    }
    std::printf("100 silent clients of uid %u reconnecting, 10 runs: the program's SETTIME and DESKAGENT, and "
                "a client that tries again until answered (ms: median, max; answers)\n", Attacker);
    for (int I = 0; I < 100; ++I) Children.push_back(BenchForkAs(Attacker, [] { BenchSilentClient(true); }));
    QThread::msleep(1000);
    for (const QString &What : {QStringLiteral("SETTIME"), QStringLiteral("DESKAGENT"), QStringLiteral("patient")}) {
        std::vector<double> Ms;
        QStringList Answers;
        for (int R = 0; R < 10; ++R) {
            const QString Line = Ask(Kelvor, What, Env);
            Ms.push_back(Line.section(' ', 0, 0).toDouble());
            const QString Answer = Line.section(' ', 1);
            if (!Answers.contains(Answer)) Answers << Answer;
        }
        std::sort(Ms.begin(), Ms.end());
        std::printf("  %s: %.1f, %.1f; %s\n", qPrintable(What), Ms[Ms.size() / 2], Ms.back(),
                    qPrintable(Answers.join(" | ")));
    }
    BenchKillAll(Children);
    Copy.Stop();
    const QByteArray Log = BenchFileBytes(Logs + "/KelvorService.log");
    std::printf("Log lines after the silent clients: %lld (last three below)\n", qlonglong(Log.count("\r\n")));
    const QList<QByteArray> Lines = Log.split('\n');
    for (qsizetype I = qMax<qsizetype>(0, Lines.size() - 4); I < Lines.size(); ++I)
        if (!Lines.at(I).trimmed().isEmpty()) std::printf("  %s\n", Lines.at(I).trimmed().left(300).constData());
    return 0;
}
