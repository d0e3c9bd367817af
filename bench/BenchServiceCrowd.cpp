// Attacks on the service socket with many local uids (as an account does with its subordinate
// uids), against a copy of kelvor-service in a temporary folder with a copy of this program
// beside it as kelvor, and a stand-in logind that gives uid 1000 the active session:
//  - holding clients: each sends PING, takes its answer and keeps the connection open until the
//    service closes it, then starts again; first 4 uids with 8 each, then 16 uids with 8 each
//    and 100 silent clients among them. Meanwhile root and the session's user ask SETTIME ten
//    times each through the program's own client (its 5 s time-out), and a client that tries
//    again until answered (up to 15 s) shows how long an answer takes at all.
//  - making room: 400 uids (an account's subordinate uids) with one silent client each, made
//    again whenever the service closes it, keep every place taken while an ordinary user below
//    them (uid 1001) sends PING ten times through the program's own client;
//  - many refusers: 1,000 uids send 10 refused requests of 4 KB each (50 at a time): refusal
//    lines written, lines that name no one, whether KelvorService.log was rotated and whether
//    the clock line is still there.
// Usage: build/bench/bench_service_crowd [SERVICE-PROGRAM]   (as root; the default is the
// kelvor-service of this build)

#include "bench/BenchServiceClients.h"
#include "bench/BenchServiceSession.h"
#include "service/UKelvorSvcApi.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/SessionsLogind.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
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
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t SessionUser = 1000;
constexpr uid_t Holders = 200001;   // 200001.. hold connections
constexpr uid_t Refusers = 300000;  // 300000.. send refused requests
constexpr uid_t Subordinates = 400000;  // 400000.. hold one silent connection each
constexpr uid_t OrdinaryUser = 1001;

// Sends PING, takes the answer and holds the connection until the service closes it; again.
void Holding()
{
    for (;;) {
        const int Fd = BenchRawConnect();
        if (Fd < 0) {
            usleep(1000);
            continue;
        }
        send(Fd, "PING", 4, MSG_NOSIGNAL);
        pollfd P{Fd, POLLIN, 0};
        char B[256];
        if (poll(&P, 1, 30000) == 1 && recv(Fd, B, sizeof B, 0) > 0) poll(&P, 1, 30000);  // then hold
        close(Fd);
    }
}

// The copy named kelvor: one SETTIME as the program asks it; prints "<ms> <answer or reason>".
// "patient" tries again until answered, for up to 15 s.
int Client(const QByteArray &AWhat)
{
    QElapsedTimer T;
    T.start();
    QString Text;
    bool Ok = false;
    if (AWhat == "SETTIME")
        Ok = SvcSetTime(0, Text);
    else if (AWhat == "PING")
        Ok = SvcCall("PING", 5000, Text);
    else
        while (!(Ok = SvcCall("SETTIME\t0", int(qMax<qint64>(1, 15000 - T.elapsed())), Text)) && T.elapsed() < 15000)
            QThread::msleep(5);
    std::printf("%.1f %s%s\n", double(T.nsecsElapsed()) / 1e6, Ok ? "OK " : "", qPrintable(Text));
    return 0;
}

// One request of the kelvor copy as AUid (0: root): "<ms> <answer>".
QString Ask(const QString &AKelvor, uid_t AUid, const QString &AWhat, const QProcessEnvironment &AEnv)
{
    QProcess P;
    P.setProcessEnvironment(AEnv);
    if (AUid == 0)
        P.start(AKelvor, {"client", AWhat});
    else
        P.start("setpriv", {"--reuid", QString::number(AUid), "--regid", QString::number(AUid), "--clear-groups",
                            AKelvor, "client", AWhat});
    P.waitForFinished(90000);
    return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}

// Ten requests: "median ms, max ms, answered n/10; answers".
void Measure(const char *AWho, const QString &AKelvor, uid_t AUid, const QString &AWhat, const QProcessEnvironment &AEnv)
{
    std::vector<double> Ms;
    QStringList Answers;
    int Answered = 0;
    for (int R = 0; R < 10; ++R) {
        const QString Line = Ask(AKelvor, AUid, AWhat, AEnv);
        Ms.push_back(Line.section(' ', 0, 0).toDouble());
        const QString Answer = Line.section(' ', 1);
        if (Answer.startsWith("OK")) ++Answered;
        if (!Answers.contains(Answer)) Answers << Answer;
    }
    std::sort(Ms.begin(), Ms.end());
    std::printf("    %-28s median %7.1f ms, min %7.1f, max %7.1f; answered %d of 10 (%s)\n", AWho,
                (Ms[4] + Ms[5]) / 2, Ms.front(), Ms.back(), Answered, qPrintable(Answers.join(" | ")));
}


void Holders16(std::vector<pid_t> &AChildren, int AUsers, int ASilent)
{
    for (int U = 0; U < AUsers; ++U)
        for (int I = 0; I < 8; ++I) AChildren.push_back(BenchForkAs(Holders + uid_t(U), Holding));
    for (int I = 0; I < ASilent; ++I) AChildren.push_back(BenchForkAs(Holders + uid_t(I % AUsers), [] { BenchSilentClient(true); }));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "client") return Client(argv[2]);
    if (int Exit = 0; !ServiceBenchMayRun(argc, argv, "bench_service_crowd", "the attackers are uids of their own", Exit))
        return Exit;
    QCoreApplication App(argc, argv);
    const QString ServiceBin = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(KELVOR_SERVICE_BIN);
    TBenchServiceCopy Copy(ServiceBin);
    TSessionsLogind Logind;
    QString Why;
    if (!StartWithActiveSession(Copy, Logind, SessionUser, Why)) {
        std::fprintf(stderr, "no stand-in logind: %s\n", qPrintable(Why));
        return 1;
    }
    BenchSocketPath = QFile::encodeName(Copy.Socket()).toStdString();
    const QProcessEnvironment &Env = Copy.Env();
    const QString Logs = Copy.Logs();
    const QString Kelvor = Copy.Kelvor();
    std::printf("Service: %s\n", qPrintable(ServiceBin));
    std::vector<pid_t> Children;

    std::printf("Quiet service: SETTIME of the program (ms)\n");
    Measure("root", Kelvor, 0, "SETTIME", Env);
    Measure("session user (uid 1000)", Kelvor, SessionUser, "SETTIME", Env);

    struct {
        int Users, Silent;
    } const Crowds[] = {{4, 0}, {16, 100}};
    for (const auto &Crowd : Crowds) {
        std::printf("%d uids with 8 holding clients each and %d silent clients among them: SETTIME of the program\n",
                    Crowd.Users, Crowd.Silent);
        Holders16(Children, Crowd.Users, Crowd.Silent);
        QThread::msleep(1500);
        Measure("root", Kelvor, 0, "SETTIME", Env);
        Measure("session user (uid 1000)", Kelvor, SessionUser, "SETTIME", Env);
        Measure("session user, until answered", Kelvor, SessionUser, "patient", Env);
        BenchKillAll(Children);
        QThread::msleep(6000);  // what they held is let go
    }

    std::printf("400 uids with one silent client each: PING of an ordinary user (uid %u)\n", OrdinaryUser);
    for (uid_t U = 0; U < 400; ++U) Children.push_back(BenchForkAs(Subordinates + U, [] { BenchSilentClient(true); }));
    QThread::msleep(1500);
    Measure("ordinary user, PING", Kelvor, OrdinaryUser, "PING", Env);
    BenchKillAll(Children);
    QThread::msleep(1000);

    // The refusers, after a clock change.
    std::printf("1,000 uids sending 10 refused requests of 4 KB each, 50 uids at a time\n");
    std::printf("  SETTIME before: %s\n", qPrintable(Ask(Kelvor, 0, "SETTIME", Env)));
    std::string Request = "FLOOD";
    Request.resize(4000, 'x');
    QElapsedTimer T;
    T.start();
    for (uid_t Base = 0; Base < 1000; Base += 50) {
        for (uid_t U = Base; U < Base + 50; ++U)
            Children.push_back(BenchForkAs(Refusers + U, [&] { BenchSendRequests(10, Request.data(), Request.size()); }));
        for (pid_t Pid : Children) waitpid(Pid, nullptr, 0);
        Children.clear();
    }
    const double FloodMs = double(T.nsecsElapsed()) / 1e6;
    QThread::msleep(1500);  // a count line due at the end of a span
    QByteArray All;
    for (const QString &Name : QDir(Logs).entryList(QDir::Files, QDir::Name)) {
        const QByteArray B = BenchFileBytes(Logs + "/" + Name);
        std::printf("  %s: %lld bytes\n", qPrintable(Name), qlonglong(B.size()));
        if (Name.startsWith("KelvorService.log")) All += B;
    }
    const QByteArray Log = BenchFileBytes(Logs + "/KelvorService.log");
    const bool Rotated = QFileInfo::exists(Logs + "/KelvorService.log.old");
    std::printf("  10,000 requests in %.0f ms; refusal lines: %lld; lines with \"user )\": %lld; "
                "KelvorService.log rotated: %s\n",
                FloodMs, qlonglong(All.count("Refused \"FLOOD")), qlonglong(All.count("user )")), Rotated ? "yes" : "no");
    std::printf("  \"Clock moved\" in KelvorService.log: %s, in %s: %s\n", Log.contains("Clock moved 0 ms") ? "yes" : "no",
                "KelvorService-changes.log", BenchFileBytes(Logs + "/KelvorService-changes.log").contains("Clock moved") ? "yes" : "no");
    Copy.Stop();
    const QList<QByteArray> Lines = BenchFileBytes(Logs + "/KelvorService.log").split('\n');
    std::printf("Lines about left-out refusals and closed connections:\n");
    for (const QByteArray &Line : Lines)
        if (Line.contains("Left out") || Line.contains("unanswered"))
            std::printf("  %s\n", Line.trimmed().left(700).constData());
    return 0;
}
