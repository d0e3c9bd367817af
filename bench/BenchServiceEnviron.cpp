// Callers of the service socket whose environment is 1 MB of one-byte entries ("x", NUL, over
// and over; the clients write it over their own environment after exec), against a copy of
// kelvor-service in a temporary folder with a copy of this program beside it as kelvor and a
// stand-in logind that gives uid 1000 the active session:
//  - the service's CPU per request (its CPU clock over 2,000 requests of one client, one after
//    the other; 200 with the tiny entries) with such an environment and with an ordinary one, in
//    the same run, twice each: PING and a
//    refused SETTIME of uid 65534, and DESKAGENT of root (the one request that reads the
//    caller's environment; neither environment names a runtime folder, so no agent starts);
//  - 16 uids with 4 such clients each sending PING without pause, then 64 uids (an account's
//    subordinate uids): SETTIME of root and of the session's user through the program's own
//    client, ten times each, beside the same without the crowd.
// Usage: build/bench/bench_service_environ [SERVICE-PROGRAM]   (as root; the default is the
// kelvor-service of this build)

#include "bench/BenchServiceClients.h"
#include "bench/BenchServiceSession.h"
#include "service/UKelvorSvcApi.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/SessionsLogind.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ctime>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t SessionUser = 1000;
constexpr uid_t Other = 65534;
constexpr uid_t Crowd = 200001;  // 200001.. send PING without pause
constexpr int CpuRequests[2] = {2000, 200};  // ordinary, tiny (slow where each costs much)

// Writes one-byte entries over this process's environment, all of it as exec laid it out (the
// bounds are fields 50 and 51 of /proc/self/stat). Nothing here reads the environment after.
void MakeEnvironmentTiny()
{
    const QByteArray Stat = BenchFileBytes("/proc/self/stat");
    const QList<QByteArray> Fields = Stat.mid(Stat.lastIndexOf(')') + 2).split(' ');  // field 3 on
    char *Start = reinterpret_cast<char *>(Fields.value(47).toULongLong());
    char *End = reinterpret_cast<char *>(Fields.value(48).toULongLong());
    for (char *P = Start; P < End; ++P) *P = (P - Start) % 2 ? '\0' : 'x';
    if (End > Start) End[-1] = '\0';
}

// "requests SOCKET TEXT COUNT TINY": COUNT requests (0: without end), each on a connection of
// its own and its answer awaited; TINY 1 makes the environment tiny entries first.
int Requests(const char *ASocket, const char *AText, int ACount, bool ATiny)
{
    BenchSocketPath = ASocket;
    if (ATiny) MakeEnvironmentTiny();
    if (ACount > 0)
        BenchSendRequests(ACount, AText, std::strlen(AText));
    else
        for (;;) BenchSendRequests(1000, AText, std::strlen(AText));
    return 0;
}

// The copy named kelvor: SETTIME as the program asks it; prints "<ms> <answer or reason>".
int Client()
{
    QElapsedTimer T;
    T.start();
    QString Text;
    const bool Ok = SvcSetTime(0, Text);
    std::printf("%.1f %s%s\n", double(T.nsecsElapsed()) / 1e6, Ok ? "OK " : "", qPrintable(Text));
    return 0;
}

// An environment for execve: this process's without a runtime folder and a display, and for
// a tiny one 1 MB more (eight entries of 127 KB, each under the kernel's limit for one).
struct TEnvironment {
    std::vector<std::string> Entries;
    std::vector<char *> Pointers;
    explicit TEnvironment(bool ATiny)
    {
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.remove("XDG_RUNTIME_DIR");
        Env.remove("DISPLAY");
        for (const QString &Entry : Env.toStringList()) Entries.push_back(Entry.toStdString());
        if (ATiny)
            for (int I = 0; I < 8; ++I) Entries.push_back("PAD" + std::to_string(I) + "=" + std::string(127 * 1024, 'x'));
        for (std::string &E : Entries) Pointers.push_back(E.data());
        Pointers.push_back(nullptr);
    }
};

// A child as AUid that runs the kelvor copy with "requests".
pid_t StartRequests(uid_t AUid, const QString &AKelvor, const std::string &ASocket, const char *AText, int ACount,
                    TEnvironment &AEnv, bool ATiny)
{
    const std::string Program = AKelvor.toStdString(), Count = std::to_string(ACount);
    std::vector<char *> Argv = {const_cast<char *>(Program.c_str()), const_cast<char *>("requests"),
                                const_cast<char *>(ASocket.c_str()), const_cast<char *>(AText),
                                const_cast<char *>(Count.c_str()), const_cast<char *>(ATiny ? "1" : "0"), nullptr};
    return BenchForkAs(AUid, [&] { execve(Argv[0], Argv.data(), AEnv.Pointers.data()); });
}

double ProcessCpuMs(pid_t APid)
{
    clockid_t Clock;
    timespec Now{};
    if (clock_getcpuclockid(APid, &Clock) != 0 || clock_gettime(Clock, &Now) != 0) return 0;
    return double(Now.tv_sec) * 1000.0 + double(Now.tv_nsec) / 1e6;
}

// One kelvor copy as AUid: "<ms> <answer>".
QString Ask(const QString &AKelvor, uid_t AUid, const QProcessEnvironment &AEnv)
{
    QProcess P;
    P.setProcessEnvironment(AEnv);
    if (AUid == 0)
        P.start(AKelvor, {"client"});
    else
        P.start("setpriv", {"--reuid", QString::number(AUid), "--regid", QString::number(AUid), "--clear-groups",
                            AKelvor, "client"});
    P.waitForFinished(90000);
    return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}

void Measure(const char *AWho, const QString &AKelvor, uid_t AUid, const QProcessEnvironment &AEnv)
{
    std::vector<double> Ms;
    int Answered = 0;
    QStringList Answers;
    for (int R = 0; R < 10; ++R) {
        const QString Line = Ask(AKelvor, AUid, AEnv);
        Ms.push_back(Line.section(' ', 0, 0).toDouble());
        const QString Answer = Line.section(' ', 1);
        Answered += Answer.startsWith("OK") ? 1 : 0;
        if (!Answers.contains(Answer)) Answers << Answer;
    }
    std::sort(Ms.begin(), Ms.end());
    std::printf("    %-24s median %7.1f ms, max %7.1f; answered %d of 10 (%s)\n", AWho, (Ms[4] + Ms[5]) / 2, Ms.back(),
                Answered, qPrintable(Answers.join(" | ")));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && QByteArray(argv[1]) == "requests")
        return Requests(argv[2], argv[3], std::atoi(argv[4]), QByteArray(argv[5]) == "1");
    if (argc == 2 && QByteArray(argv[1]) == "client") return Client();
    if (int Exit = 0; !ServiceBenchMayRun(argc, argv, "bench_service_environ", "the callers are uids of their own", Exit))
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
    const std::string Socket = QFile::encodeName(Copy.Socket()).toStdString();
    const QString Kelvor = Copy.Kelvor();
    const pid_t Service = pid_t(Copy.Pid());
    std::printf("Service: %s\n", qPrintable(ServiceBin));
    TEnvironment Ordinary(false), Tiny(true);

    std::printf("Service CPU per request, %d (ordinary) or %d (tiny entries) requests of one client after the other "
                "(ms)\n", CpuRequests[0], CpuRequests[1]);
    const struct {
        const char *Name;
        uid_t Uid;
        const char *Text;
    } Kinds[] = {{"PING of uid 65534", Other, "PING"},
                 {"SETTIME of uid 65534", Other, "SETTIME\t0"},
                 {"DESKAGENT of root", 0, "DESKAGENT"}};
    for (const auto &Kind : Kinds) {
        double PerRequest[2] = {0, 0};
        waitpid(StartRequests(Kind.Uid, Kelvor, Socket, Kind.Text, CpuRequests[1], Ordinary, false), nullptr, 0);  // warm
        for (int Round = 0; Round < 2; ++Round)
            for (int T = 0; T < 2; ++T) {  // the ordinary environment, then the tiny one
                const double Before = ProcessCpuMs(Service);
                const pid_t Child =
                    StartRequests(Kind.Uid, Kelvor, Socket, Kind.Text, CpuRequests[T], T ? Tiny : Ordinary, T);
                waitpid(Child, nullptr, 0);
                PerRequest[T] += (ProcessCpuMs(Service) - Before) / CpuRequests[T] / 2;
            }
        std::printf("  %-22s ordinary %.4f, tiny entries %.4f: %.2fx\n", Kind.Name, PerRequest[0], PerRequest[1],
                    PerRequest[1] / PerRequest[0]);
    }

    std::printf("Quiet service: SETTIME of the program\n");
    Measure("root", Kelvor, 0, Copy.Env());
    Measure("session user (uid 1000)", Kelvor, SessionUser, Copy.Env());
    std::vector<pid_t> Children;
    for (const int Uids : {16, 64}) {
        std::printf("%d uids with 4 clients each of 1 MB of one-byte entries sending PING: SETTIME of the program\n", Uids);
        for (int U = 0; U < Uids; ++U)
            for (int I = 0; I < 4; ++I)
                Children.push_back(StartRequests(Crowd + uid_t(U), Kelvor, Socket, "PING", 0, Tiny, true));
        QThread::msleep(1500);
        const double Before = ProcessCpuMs(Service);
        QElapsedTimer Wall;
        Wall.start();
        Measure("root", Kelvor, 0, Copy.Env());
        Measure("session user (uid 1000)", Kelvor, SessionUser, Copy.Env());
        std::printf("    service CPU meanwhile: %.0f%% of one core\n",
                    100.0 * (ProcessCpuMs(Service) - Before) / double(Wall.elapsed()));
        BenchKillAll(Children);
        QThread::msleep(1000);
    }
    Copy.Stop();
    return 0;
}
