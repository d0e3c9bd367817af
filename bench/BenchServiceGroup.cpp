// Another local user (uid 65534, without a session) against the settings file that names
// ServiceGroup, when it may write the file's folder, against a copy of kelvor-service with its
// settings in a temporary folder and a copy of this program beside it as kelvor:
//  - a child renames a file naming the user's own group in and out of place while the user's
//    kelvor asks 2,000 times to move the clock, in a 0777 and in a sticky 1777 folder: how many
//    were accepted and whether the clock moved; then whether root's own file (0644 in 0755
//    folders) still lets the group in;
//  - the same renaming while the user asks for 20 s, in both folders: the lines the log got and
//    whether it rotated.
// Usage: build/bench/bench_service_group [SERVICE-PROGRAM]   (as root; the default is the
// kelvor-service of this build)

#include "bench/BenchServiceClients.h"
#include "bench/BenchServiceCopy.h"
#include "service/UKelvorSvcApi.h"
#include "tests/service/NobodyAccount.h"
#include "tests/support/NetNamespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The copy named kelvor, run as the attacker: SETTIME of 1 s until ACount were sent or AMs
// passed; prints "<sent> <accepted>".
int Client(int ACount, int AMs)
{
    QElapsedTimer T;
    T.start();
    int Sent = 0, Accepted = 0;
    QString Why;
    while ((ACount == 0 || Sent < ACount) && (AMs == 0 || T.elapsed() < AMs)) {
        ++Sent;
        if (SvcSetTime(1000, Why)) ++Accepted;
    }
    std::printf("%d %d\n", Sent, Accepted);
    return 0;
}

// The client above as nobody with AArgs (count, ms); its line.
QString AskAsNobody(TBenchServiceCopy &ACopy, const QStringList &AArgs)
{
    QProcess P;
    P.setProcessEnvironment(ACopy.Env());
    const QString Uid = QString::number(NobodyUid);
    P.start("setpriv", QStringList{"--reuid", Uid, "--regid", Uid, "--clear-groups", ACopy.Kelvor(), "client"} + AArgs);
    P.waitForFinished(120000);
    return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}

// A service copy whose settings folder ("Dravik IT" below xdg) has AMode.
struct TGroupCopy {
    TBenchServiceCopy Copy;
    QString Folder;

    TGroupCopy(const QString &AServiceBin, mode_t AMode) : Copy(AServiceBin), Folder(Copy.Dir("xdg/Dravik IT"))
    {
        QDir().mkpath(Folder);
        chmod(QFile::encodeName(Copy.Dir("xdg")).constData(), 0755);
        chmod(QFile::encodeName(Folder).constData(), AMode);
        Copy.Env().insert("XDG_CONFIG_DIRS", Copy.Dir("xdg"));
        Copy.Env().remove("XDG_RUNTIME_DIR");
        Copy.Start();
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "client") return Client(atoi(argv[2]), atoi(argv[3]));
    if (int Exit = 0; !ServiceBenchMayRun(argc, argv, "bench_service_group", "the attacker is made with setpriv", Exit))
        return Exit;
    QCoreApplication App(argc, argv);
    const QString ServiceBin = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(KELVOR_SERVICE_BIN);
    const QByteArray Group = NobodysGroup();
    std::printf("Service: %s\n", qPrintable(ServiceBin));
    std::vector<pid_t> Children;

    std::printf("A file naming \"%s\" renamed in and out of place by uid %u while it sends 2,000 SETTIMEs\n",
                Group.constData(), NobodyUid);
    for (const mode_t Mode : {mode_t(0777), mode_t(01777)}) {
        TGroupCopy G(ServiceBin, Mode);
        Children.push_back(StartRenamerAsNobody(G.Folder, "ServiceGroup=" + Group + "\n"));
        const QString Counts = AskAsNobody(G.Copy, {"2000", "0"});
        BenchKillAll(Children);
        std::printf("  folder %04o: sent, accepted: %s; clock moved (ms): %s\n", Mode, qPrintable(Counts),
                    BenchFileBytes(G.Copy.Dir("clock")).trimmed().constData());
        if (Mode == 01777) {
            QFile::remove(G.Folder + "/.mine");
            QFile::remove(G.Folder + "/Kelvor.conf");
            chmod(QFile::encodeName(G.Folder).constData(), 0755);
            QFile Root(G.Folder + "/Kelvor.conf");
            if (Root.open(QIODevice::WriteOnly | QIODevice::Truncate)) Root.write("ServiceGroup=" + Group + "\n");
            Root.close();
            chmod(QFile::encodeName(Root.fileName()).constData(), 0644);
            std::printf("  root's file (0644 in 0755 folders), then: sent, accepted: %s\n",
                        qPrintable(AskAsNobody(G.Copy, {"1", "0"})));
        }
    }

    std::printf("The same renaming while uid %u sends SETTIMEs for 20 s\n", NobodyUid);
    for (const mode_t Mode : {mode_t(0777), mode_t(01777)}) {
        TGroupCopy G(ServiceBin, Mode);
        Children.push_back(StartRenamerAsNobody(G.Folder, "ServiceGroup=" + Group + "\n"));
        const QString Counts = AskAsNobody(G.Copy, {"0", "20000"});
        BenchKillAll(Children);
        G.Copy.Stop();
        const QString Log = G.Copy.Logs() + "/KelvorService.log";
        const QByteArray All = BenchFileBytes(Log + ".old") + BenchFileBytes(Log);
        std::printf("  folder %04o: sent, accepted: %s; log lines: %lld, of them \"The setting ServiceGroup\": %lld; "
                    "rotated: %s\n",
                    Mode, qPrintable(Counts), qlonglong(All.count("\r\n")), qlonglong(All.count("The setting ServiceGroup")),
                    QFileInfo::exists(Log + ".old") ? "yes" : "no");
    }
    return 0;
}
