// kelvor-service serving its socket as an ordinary foreground process in a temporary folder: a
// copy beside a tiny client named kelvor, its own file clock, zone files, settings folder and log.
#include "service/UKelvorSvc.h"
#include "tests/service/NobodyAccount.h"
#include "tests/support/SessionsLogind.h"
#include "tests/support/TestFiles.h"

#include "tests/support/WaitFor.h"
#include "tests/support/XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString ServiceBin = QStringLiteral(KELVOR_SERVICE_BIN);
const QString ClientBin = QStringLiteral(KELVOR_SVCCLIENT_BIN);

void Chmod(const QString &APath, mode_t AMode)
{
    ::chmod(QFile::encodeName(APath).constData(), AMode);
}

// The service's folder, its client copies and the files it changes; the service started.
class ServiceSocket : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Prog, Other, Run, Logs, Clock, Zones, Localtime, NameFile, Xdg;
    QProcessEnvironment Env;
    QProcess Service;

    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "the service checks its callers as root";
        const QString D = Dir.path();
        Chmod(D, 0755);  // the setpriv users reach the socket and the client through it
        Prog = D + "/prog/";
        Other = D + "/other/";
        Run = D + "/run";
        Logs = D + "/logs";
        Clock = D + "/clock";
        Zones = D + "/zoneinfo";
        Localtime = D + "/etc/localtime";
        NameFile = D + "/etc/timezone";
        Xdg = D + "/xdg";
        for (const QString &F : {Prog, Other, Run, Logs, Zones + "/Europe", Zones + "/Etc", D + "/etc", Xdg})
            ASSERT_TRUE(QDir().mkpath(F));
        for (const QString &F : {Prog, Other, Run}) Chmod(F, 0755);
        ASSERT_TRUE(QFile::copy(ServiceBin, Prog + "kelvor-service"));
        ASSERT_TRUE(QFile::copy(ClientBin, Prog + "kelvor"));
        ASSERT_TRUE(QFile::copy(ClientBin, Other + "kelvor"));
        for (const char *Zone : {"Europe/Berlin", "Etc/UTC"})
            ASSERT_TRUE(QFile::copy(QString("/usr/share/zoneinfo/") + Zone, Zones + "/" + Zone));
        ASSERT_EQ(symlink(QFile::encodeName(Zones + "/Etc/UTC").constData(), QFile::encodeName(Localtime).constData()), 0);
        QFile ClockFile(Clock);
        ASSERT_TRUE(ClockFile.open(QIODevice::WriteOnly));
        ClockFile.write("0\n");
        ClockFile.close();

        Env = QProcessEnvironment::systemEnvironment();
        Env.insert("RUNTIME_DIRECTORY", Run);
        Env.insert("LOGS_DIRECTORY", Logs);
        Env.insert("KELVOR_CLOCK_FILE", Clock);
        Env.insert("TZDIR", Zones);
        Env.insert("KELVOR_LOCALTIME_FILE", Localtime);
        Env.insert("KELVOR_TIMEZONE_FILE", NameFile);
        Env.insert("XDG_CONFIG_DIRS", Xdg);
        Env.remove("DBUS_SYSTEM_BUS_ADDRESS");  // no bus given: the zone goes by the link
        Env.remove("XDG_RUNTIME_DIR");
        Env.insert("KELVOR_SERVICE_SOCKET", Run + "/KelvorService");
        PrepareService();
        if (IsSkipped() || HasFatalFailure()) return;
        Service.setProcessEnvironment(Env);
        Service.setProcessChannelMode(QProcess::ForwardedChannels);
        Service.start(Prog + "kelvor-service", {});
        ASSERT_TRUE(Service.waitForStarted(10000));
        // Open to every account once it is 0666 (it shows 0600 first).
        ASSERT_TRUE(WaitFor([&] { return QFileInfo(Run + "/KelvorService").permissions() & QFile::WriteOther; }, 10000));
    }

    // Before the service starts: more of its environment.
    virtual void PrepareService() {}

    // "ServiceGroup" in the service's settings file, as an administrator writes it.
    void SetServiceGroup(const QByteArray &AGroup)
    {
        TouchFile(Xdg + "/Dravik IT/Kelvor.conf", "ServiceGroup=" + AGroup + "\n");
    }

    void TearDown() override
    {
        if (Service.state() == QProcess::NotRunning) return;
        Service.terminate();
        Service.waitForFinished(15000);
    }

    // One request through a client; AUser "" runs it as root, else through setpriv.
    QByteArray Ask(const QString &AClient, const QStringList &AArgs, const QString &AUid = QString(),
                   const QProcessEnvironment *AEnv = nullptr)
    {
        QProcess Client;
        Client.setProcessEnvironment(AEnv ? *AEnv : Env);
        if (AUid.isEmpty())
            Client.start(AClient, AArgs);
        else
            Client.start("setpriv", QStringList{"--reuid", AUid, "--regid", AUid, "--clear-groups", AClient} + AArgs);
        if (!Client.waitForFinished(20000)) return "<client hung>";
        return Client.readAllStandardOutput();
    }
    QByteArray Ask(const QString &AText) { return Ask(Prog + "kelvor", {"send", AText}); }

    QByteArray Log() { return FileBytes(Logs + "/KelvorService.log"); }

    // The agents this copy of the service started.
    QList<qint64> AgentPids()
    {
        QProcess Pgrep;
        Pgrep.start("pgrep", {"-f", "-x", Prog + "kelvor-service /agent"});
        Pgrep.waitForFinished(5000);
        QList<qint64> Pids;
        for (const QByteArray &Line : Pgrep.readAllStandardOutput().split('\n'))
            if (!Line.trimmed().isEmpty()) Pids << Line.trimmed().toLongLong();
        return Pids;
    }

    // A raw connection of the test's own, optionally with a request.
    int Connect()
    {
        const int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        const QByteArray Path = QFile::encodeName(Run + "/KelvorService");
        memcpy(Address.sun_path, Path.constData(), size_t(Path.size()));
        EXPECT_EQ(::connect(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address), 0);
        return Fd;
    }
};

// The service with a stand-in logind on the bus it takes for the system's.
class ServiceRights : public ServiceSocket {
protected:
    TSessionsLogind Logind;

    void PrepareService() override
    {
        QString Why;
        const QString Address = Logind.Start(Why);
        if (Address.isEmpty() && !TPrivateBus::Installed()) GTEST_SKIP() << Why.toStdString();
        ASSERT_FALSE(Address.isEmpty()) << Why.toStdString();
        Env.insert("DBUS_SYSTEM_BUS_ADDRESS", Address);
    }
};

bool Readable(int AFd, int AMs)
{
    pollfd P{AFd, POLLIN, 0};
    return poll(&P, 1, AMs) == 1;
}

}  // namespace

TEST_F(ServiceSocket, EveryRequestHasItsAnswer)
{
    const QByteArray Refusal = "ERR\tthe Kelvor Service only works for Kelvor from " + Prog.toUtf8();
    const struct {
        bool FromProg;
        QString Text;
        QByteArray Answer;
    } Cases[] = {
        {true, "PING", "PONG\t" + OwnVersionText().toUtf8()},
        {false, "PING", "PONG\t" + OwnVersionText().toUtf8()},
        {true, "PING\textra\tfields", "PONG\t" + OwnVersionText().toUtf8()},
        {true, "ping", "ERR\tunknown request"},
        {false, "ping", Refusal},
        {false, "SETTIME\t5", Refusal},
        {false, "QUARNMODE\toff", Refusal},
        {true, "SETTIME", "ERR\tunknown request"},
        {true, "SETZONE", "ERR\tunknown request"},
        {true, "QUARNMODE", "ERR\tunknown request"},
        {true, "BOGUS\t1", "ERR\tunknown request"},
        {true, "SETTIME\t", "ERR\tno clock offset given"},
        {true, "SETTIME\t 5", "ERR\tno clock offset given"},
        {true, "SETTIME\t+5", "ERR\tno clock offset given"},
        {true, "SETTIME\t1.5", "ERR\tno clock offset given"},
        {true, "SETTIME\t9223372036854775808", "ERR\tno clock offset given"},
        {true, "SETTIME\t-", "ERR\tno clock offset given"},
        {true, "QUARNMODE\tmaybe", "ERR\tunknown setting"},
        {true, "SETZONE\t" + QString(128, 'a'), "ERR\tnot a time zone name"},
        {true, "SETZONE\tW. Europe\\Standard Time", "ERR\tnot a time zone name"},
        {true, "SETZONE\tMars Standard Time", "ERR\tthis computer does not know the time zone \"Mars Standard Time\""},
        {true, "SETZONE\tEastern Standard Time", "ERR\tthe time zone \"Eastern Standard Time\" has no rules on this system"},
        {true, "DESKAGENT", "ERR\tthe helper needs the caller's XDG_RUNTIME_DIR, and the caller has none"},
    };
    for (const auto &Case : Cases)
        EXPECT_EQ(Ask(Case.FromProg ? Prog + "kelvor" : Other + "kelvor", {"send", Case.Text}), Case.Answer)
            << Case.Text.toStdString();

    // Empty and over-long requests are not answered; exactly 4,096 bytes are.
    EXPECT_EQ(Ask(Prog + "kelvor", {"bytes", "0"}), "<closed>\n");
    EXPECT_EQ(Ask(Prog + "kelvor", {"bytes", "4097"}), "<closed>\n");
    EXPECT_EQ(Ask(Prog + "kelvor", {"bytes", "4096"}), "ERR\tunknown request");

    const QByteArray Lines = Log();
    EXPECT_TRUE(Lines.contains("Refused \"ping\" from " + Other.toUtf8() + "kelvor (process ")) << Lines.toStdString();
    EXPECT_TRUE(Lines.contains(", user root): only " + Prog.toUtf8() + "kelvor may ask.\r\n"));
    EXPECT_TRUE(Lines.contains("Time zone NOT set to Mars Standard Time (for root): this computer does not know"));
    EXPECT_FALSE(Lines.contains("unknown setting"));
    EXPECT_FALSE(Lines.contains("PING"));
    EXPECT_EQ(FileBytes(Clock), "0\n");  // nothing moved the clock
}

TEST_F(ServiceSocket, ClockMovesBackAndTheZoneFollowsItsKey)
{
    EXPECT_EQ(Ask("SETTIME\t-1500"), "OK\t-1500");
    const qint64 Shift = FileBytes(Clock).trimmed().toLongLong();
    EXPECT_NEAR(double(Shift), -1500.0, 50.0);
    EXPECT_TRUE(Log().contains("  Clock moved -1500 ms for root (session 0).\r\n"));

    const QString UtcLink = QFile::symLinkTarget(Localtime);
    for (const char *Bad : {"../../etc/passwd", "/etc/shadow", "Europe/../../x"}) {
        EXPECT_EQ(Ask(QString("SETZONE\t") + Bad), "ERR\tnot a time zone name") << Bad;
        EXPECT_EQ(QFile::symLinkTarget(Localtime), UtcLink);
    }
    EXPECT_FALSE(QFileInfo::exists(NameFile));

    // Blanks and control characters around the key are cut.
    EXPECT_EQ(Ask("SETZONE\t  W. Europe Standard Time \x01\tignored"), "OK\tW. Europe Standard Time");
    EXPECT_EQ(QFile::symLinkTarget(Localtime), QFileInfo(Zones + "/Europe/Berlin").canonicalFilePath());
    EXPECT_EQ(FileBytes(NameFile), "Europe/Berlin\n");
    EXPECT_TRUE(Log().contains("  Time zone set to W. Europe Standard Time for root (session 0).\r\n"));
}

TEST_F(ServiceSocket, QuarnModeOnlyFromRoot)
{
    const QString File = Xdg + "/Dravik IT/Kelvor.conf";
    EXPECT_EQ(Ask(Prog + "kelvor", {"send", "QUARNMODE\tnobody"}, "65534"), "ERR\tunknown setting");
    EXPECT_EQ(Ask(Prog + "kelvor", {"send", "QUARNMODE\tauto"}, "65534"), "ERR\tonly root may change this");
    EXPECT_FALSE(QFileInfo::exists(File));
    EXPECT_TRUE(Log().contains("Quarn-Out setting NOT changed to auto for nobody: not run as root.\r\n")) << Log().toStdString();

    EXPECT_EQ(Ask("QUARNMODE\t AUTO "), "OK\tauto");
    EXPECT_TRUE(FileBytes(File).contains("QuarnOut=auto")) << FileBytes(File).toStdString();
    EXPECT_EQ(Ask("QUARNMODE\tAsk"), "OK\task");
    EXPECT_TRUE(FileBytes(File).contains("QuarnOut=ask"));
    EXPECT_TRUE(Log().contains("Quarn-Out on this computer set to \"Ask each time\" by root (session 0).\r\n"));

    // Another account's PING is answered; its caller is that uid.
    EXPECT_EQ(Ask(Prog + "kelvor", {"send", "PING"}, "65534"), "PONG\t" + OwnVersionText().toUtf8());
}

// The clock, the zone and the agent: the right program is not enough, the account must be root,
// the user of an active local session or in the group the settings name.
TEST_F(ServiceRights, ClockZoneAndAgentOnlyForRootSessionUsersAndTheGroup)
{
    const QString Kelvor = Prog + "kelvor";
    const QString UtcLink = QFile::symLinkTarget(Localtime);
    const auto ExpectRefused = [&](const char *AWhen, const QString &AWho) {
        EXPECT_EQ(Ask(Kelvor, {"send", "SETTIME\t3600000"}, "65534"), ("ERR\tChanging the clock is only for " + AWho).toUtf8()) << AWhen;
        EXPECT_EQ(Ask(Kelvor, {"send", "SETZONE\tW. Europe Standard Time"}, "65534"),
                  ("ERR\tSetting the time zone is only for " + AWho).toUtf8()) << AWhen;
        EXPECT_EQ(Ask(Kelvor, {"send", "DESKAGENT"}, "65534"), ("ERR\tThe remote-help agent is only for " + AWho).toUtf8()) << AWhen;
        EXPECT_EQ(FileBytes(Clock), "0\n") << AWhen;
        EXPECT_EQ(QFile::symLinkTarget(Localtime), UtcLink) << AWhen;
    };
    const QString Anyone = "root and the user of an active local session";

    ExpectRefused("no session", Anyone);
    const QByteArray Lines = Log();
    EXPECT_TRUE(Lines.contains("  Refused \"SETTIME\" from nobody (uid 65534, process ")) << Lines.toStdString();
    EXPECT_TRUE(Lines.contains("): Changing the clock is only for " + Anyone.toUtf8() + ".\r\n")) << Lines.toStdString();
    EXPECT_FALSE(Lines.contains("Clock moved"));

    // A session in the background of the seat, or one without a seat (ssh), is not enough.
    Logind.SetSessions({{"c2", 65534, "nobody", "seat0", false}, {"5", 65534, "nobody", "", true},
                        {"c1", 1000, "someone", "seat0", true}});
    ExpectRefused("no active session on a seat", Anyone);

    Logind.SetSessions({{"c2", 65534, "nobody", "seat0", true}});
    EXPECT_EQ(Ask(Kelvor, {"send", "SETTIME\t-1500"}, "65534"), "OK\t-1500");
    EXPECT_NEAR(double(FileBytes(Clock).trimmed().toLongLong()), -1500.0, 50.0);
    EXPECT_TRUE(Log().contains("  Clock moved -1500 ms for nobody (session 65534).\r\n"));
    TouchFile(Clock, "0\n");

    // Through the group the settings name, without a session.
    Logind.SetSessions({});
    SetServiceGroup("root");
    ExpectRefused("another group", "root, the user of an active local session and the group \"root\"");
    SetServiceGroup(NobodysGroup());
    EXPECT_EQ(Ask(Kelvor, {"send", "SETZONE\tW. Europe Standard Time"}, "65534"), "OK\tW. Europe Standard Time");
    EXPECT_EQ(QFile::symLinkTarget(Localtime), QFileInfo(Zones + "/Europe/Berlin").canonicalFilePath());

    // Root needs neither; another program of an allowed account still gets the program's refusal.
    SetServiceGroup("root");
    EXPECT_EQ(Ask("SETTIME\t0"), "OK\t0");
    EXPECT_EQ(Ask(Other + "kelvor", {"send", "SETTIME\t5"}, "65534"),
              "ERR\tthe Kelvor Service only works for Kelvor from " + Prog.toUtf8());
}

// The setting that lets a group change the machine counts only from a file that only root can
// change, as the install switches check the program's folders, and never through a link at the
// file itself; otherwise one line says why (a line of the refused caller's: each case asks once,
// within the refusals one user may fill).
TEST_F(ServiceRights, ServiceGroupOnlyFromAFileOnlyRootCanChange)
{
    const QString Folder = Xdg + "/Dravik IT", File = Folder + "/Kelvor.conf", Elsewhere = Xdg + "/elsewhere.conf";
    const QByteArray Zone = "OK\tW. Europe Standard Time";
    const QByteArray Refused = "ERR\tSetting the time zone is only for root and the user of an active local session";
    const struct {
        const char *What;
        std::function<void()> Make;
        QByteArray Answer;
        QString Why;  // the end of the log line; empty: taken
    } Cases[] = {
        {"root's and 0644", [] {}, Zone, {}},
        {"0666", [&] { Chmod(File, 0666); }, Refused, "it is writable by its group or by others (mode 0666)."},
        {"0664", [&] { Chmod(File, 0664); }, Refused, "it is writable by its group or by others (mode 0664)."},
        {"another owner", [&] { ASSERT_EQ(::chown(QFile::encodeName(File).constData(), 65534, 65534), 0); }, Refused,
         "it is owned by user 65534, not by root."},
        {"a folder others may write", [&] { Chmod(Folder, 0777); }, Refused,
         "the folder " + Folder + " is writable by its group or by others (mode 0777)."},
        {"a shared sticky folder", [&] { Chmod(Folder, 01777); }, Zone, {}},
        {"a link to root's file", [&] {
             TouchFile(Elsewhere, "ServiceGroup=" + NobodysGroup() + "\n");
             Chmod(Elsewhere, 0644);
             QFile::remove(File);
             ASSERT_TRUE(QFile::link(Elsewhere, File));
         }, Refused, "it is a link, not the file itself."},
        {"a folder reached through root's link", [&] {
             ASSERT_TRUE(QDir().rename(Folder, Xdg + "/real"));
             ASSERT_TRUE(QFile::link(Xdg + "/real", Folder));
         }, Zone, {}},
    };
    for (const auto &Case : Cases) {
        QFile::remove(File);
        SetServiceGroup(NobodysGroup());
        Chmod(Folder, 0755);
        Chmod(File, 0644);
        Case.Make();
        const qsizetype Before = Log().size();
        EXPECT_EQ(Ask(Prog + "kelvor", {"send", "SETZONE\tW. Europe Standard Time"}, "65534"), Case.Answer) << Case.What;
        const QByteArray Lines = Log().mid(Before);
        if (Case.Why.isEmpty())
            EXPECT_FALSE(Lines.contains("ServiceGroup")) << Case.What << "\n" << Lines.toStdString();
        else
            EXPECT_EQ(Lines.count("  The setting ServiceGroup in " + File.toUtf8() + " is ignored: " + Case.Why.toUtf8() + "\r\n"), 1)
                << Case.What << "\n" << Lines.toStdString();
    }
    EXPECT_EQ(Log().count("The setting ServiceGroup"), 5) << Log().toStdString();
}

// A connection is closed as soon as it is answered: a client that keeps its end open holds
// nothing.
TEST_F(ServiceSocket, AnsweredConnectionsAreClosedAtOnce)
{
    for (const QByteArray &Text : {QByteArray("PING"), QByteArray("SETTIME\t5")}) {
        const int Fd = Connect();
        ASSERT_EQ(send(Fd, Text.constData(), size_t(Text.size()), MSG_NOSIGNAL), Text.size());
        ASSERT_TRUE(Readable(Fd, 5000));
        char Buffer[512];
        EXPECT_GT(recv(Fd, Buffer, sizeof Buffer, 0), 0) << Text.constData();
        EXPECT_TRUE(Readable(Fd, 1000)) << Text.constData() << ": the connection was kept after its answer";
        EXPECT_EQ(recv(Fd, Buffer, sizeof Buffer, MSG_DONTWAIT), 0);
        close(Fd);
    }
}

// Sixteen uids, each with 8 clients that send PING and then keep their end open and 7 that send
// nothing, all made again as soon as the service closes them: root and the active session's
// user are still answered at once through the program's own client.
TEST_F(ServiceRights, CrowdsOfManyUidsStarveNeitherRootNorTheSessionUser)
{
    Logind.SetSessions({{"c2", 65534, "nobody", "seat0", true}});
    std::vector<std::unique_ptr<QProcess>> Crowd;
    for (int U = 0; U < 16; ++U) {
        const QString Uid = QString::number(200001 + U);
        Crowd.push_back(std::make_unique<QProcess>());
        Crowd.back()->setProcessEnvironment(Env);
        Crowd.back()->start("setpriv", {"--reuid", Uid, "--regid", Uid, "--clear-groups", Other + "kelvor", "crowd", "8",
                                        "7", "30000"});
        ASSERT_TRUE(Crowd.back()->waitForStarted(5000));
    }
    Pump(1500);
    for (int I = 0; I < 3; ++I)
        for (const QString &Uid : {QString(), QString("65534")}) {
            QElapsedTimer Timer;
            Timer.start();
            EXPECT_EQ(Ask(Prog + "kelvor", {"call", "SETTIME\t0", "5000"}, Uid), "OK\t0") << "uid " << Uid.toStdString();
            EXPECT_LT(Timer.elapsed(), 2500) << "uid " << Uid.toStdString();  // the client process included
        }
    for (const auto &Process : Crowd) {
        EXPECT_EQ(Process->state(), QProcess::Running);
        Process->kill();
        Process->waitForFinished(5000);
    }
}

TEST_F(ServiceSocket, SilentClientsHoldOnlyTheirOwnConnection)
{
    QProcess Silent;
    Silent.setProcessEnvironment(Env);
    Silent.start(Other + "kelvor", {"silent", "10000"});
    ASSERT_TRUE(Silent.waitForStarted(5000));
    Pump(300);
    for (int I = 0; I < 3; ++I) {
        QElapsedTimer Timer;
        Timer.start();
        EXPECT_EQ(Ask("SETTIME\t0"), "OK\t0");
        EXPECT_EQ(Ask("PING"), "PONG\t" + OwnVersionText().toUtf8());
        EXPECT_LT(Timer.elapsed(), 2000);
    }
    Silent.waitForFinished(15000);
}

TEST_F(ServiceSocket, OneUserHoldsFewConnectionsAndSilentOnesCloseSoon)
{
    // Four silent connections of root, then a fifth with a request: the fifth is closed unanswered.
    std::vector<int> Held;
    for (int I = 0; I < 4; ++I) Held.push_back(Connect());
    const int Fifth = Connect();
    // The service may close it before the request is sent (a loaded machine): no answer either way.
    const ssize_t Sent = send(Fifth, "PING", 4, MSG_NOSIGNAL);
    ASSERT_TRUE(Sent == 4 || (Sent < 0 && (errno == EPIPE || errno == ECONNRESET))) << strerror(errno);
    ASSERT_TRUE(Readable(Fifth, 2000));
    char Buffer[256];
    EXPECT_LE(recv(Fifth, Buffer, sizeof Buffer, MSG_DONTWAIT), 0) << "served beyond the user's share";
    close(Fifth);
    // Another user is served meanwhile.
    EXPECT_EQ(Ask(Prog + "kelvor", {"send", "PING"}, "65534"), "PONG\t" + OwnVersionText().toUtf8());

    // The silent ones are closed well before the client's own time-out, and root is served again.
    for (int Fd : Held) {
        ASSERT_TRUE(Readable(Fd, 2000)) << "a silent connection was held";
        EXPECT_EQ(recv(Fd, Buffer, sizeof Buffer, MSG_DONTWAIT), 0);
        close(Fd);
    }
    EXPECT_EQ(Ask("PING"), "PONG\t" + OwnVersionText().toUtf8());
}

TEST_F(ServiceSocket, SilentClientsOfAnotherUserStarveNoOne)
{
    // A hundred connections of uid 65534 that send nothing, each made again when it is closed.
    QProcess Silent;
    Silent.setProcessEnvironment(Env);
    Silent.start("setpriv", {"--reuid", "65534", "--regid", "65534", "--clear-groups", Other + "kelvor",
                             "silent-many", "100", "6000"});
    ASSERT_TRUE(Silent.waitForStarted(5000));
    Pump(500);
    for (int I = 0; I < 3; ++I) {
        // The program's own client with its own time-outs.
        EXPECT_EQ(Ask(Prog + "kelvor", {"call", "SETTIME\t0", "5000"}), "OK\t0");
        EXPECT_EQ(Ask(Prog + "kelvor", {"call", "DESKAGENT", "10000"}),
                  "ERR\tthe helper needs the caller's XDG_RUNTIME_DIR, and the caller has none");
    }
    ASSERT_TRUE(Silent.waitForFinished(15000));
    EXPECT_EQ(Silent.exitCode(), 0);

    // The closed connections are counted in one line, written at the latest when the service stops.
    Service.terminate();
    ASSERT_TRUE(Service.waitForFinished(15000));
    const QByteArray Lines = Log();
    EXPECT_EQ(Lines.count("unanswered"), 1) << Lines.toStdString();
    EXPECT_TRUE(QRegularExpression("  Closed \\d{3,} connections unanswered since \\d\\d:\\d\\d:\\d\\d: \\d+ sent no "
                                   "request within 250 ms, \\d+ came while their user had 4 open \\(nobody \\d+\\)\\.\r\n")
                    .match(QString::fromUtf8(Lines)).hasMatch())
        << Lines.toStdString();
}

// 400 uids of one account's subordinate range, each holding one connection that sends nothing
// and is made again whenever the service closes it, keep every place taken: the requests of an
// ordinary user, whose uid is below theirs, are all answered, none closed to make room.
TEST_F(ServiceSocket, SilentSubordinateUidsCloseNoOtherUsersRequest)
{
    QProcess Silent;
    Silent.setProcessEnvironment(Env);
    Silent.start(Other + "kelvor", {"silent-uids", "300000", "400", "60000"});
    ASSERT_TRUE(Silent.waitForStarted(5000));
    // All 400 connected: 64 hold the places, the others wait to be let in.
    QByteArray Out;
    ASSERT_TRUE(WaitFor([&] { return (Out += Silent.readAllStandardOutput()).contains("connected"); }, 30000));
    for (int I = 0; I < 10; ++I)
        EXPECT_EQ(Ask(Prog + "kelvor", {"call", "PING", "5000"}, "65534"), "PONG\t" + OwnVersionText().toUtf8())
            << "request " << I + 1 << " of 10";
    EXPECT_EQ(Silent.state(), QProcess::Running);
    Silent.kill();  // its children end with it
    Silent.waitForFinished(5000);

    Service.terminate();
    ASSERT_TRUE(Service.waitForFinished(15000));
    const QString Line = QString::fromUtf8(Log());
    const QRegularExpressionMatch Full = QRegularExpression("(\\d+) that had sent nothing gave way while all 64 places were "
                                                            "taken").match(Line);
    ASSERT_TRUE(Full.hasMatch()) << Line.toStdString();
    EXPECT_GT(Full.captured(1).toInt(), 0) << "the places were never all taken";
    EXPECT_FALSE(Line.contains("nobody")) << Line.toStdString();
}

// A caller whose environment is 1 MB (after exec the client drops its pages, so each page the
// service reads comes back): PING, and any request from a caller not yet let through, read none
// of it; DESKAGENT, the one request that needs it, reads only its head.
TEST_F(ServiceSocket, CallersEnvironmentIsReadOnlyForTheAgentAndOnlyItsHead)
{
    QProcessEnvironment Huge = Env;
    for (int I = 0; I < 8; ++I) Huge.insert(QString("PAD%1").arg(I), QString(127 * 1024, 'x'));
    const QByteArray Version = OwnVersionText().toUtf8();
    const struct {
        QString Client, Uid, Text;
        QByteArray Answer;  // its beginning
        qint64 MaxBytes;    // read of the environment
    } Cases[] = {
        {Prog + "kelvor", "", "PING", "PONG\t" + Version, 0},
        {Prog + "kelvor", "65534", "PING", "PONG\t" + Version, 0},
        {Other + "kelvor", "", "DESKAGENT", "ERR\tthe Kelvor Service only works for Kelvor from ", 0},
        {Prog + "kelvor", "65534", "DESKAGENT", "ERR\t", 0},  // not root, not in a session
        {Prog + "kelvor", "", "SETTIME\t0", "OK\t0", 0},
        {Prog + "kelvor", "", "DESKAGENT", "ERR\tthe helper needs the caller's XDG_RUNTIME_DIR, and the caller has none",
         CallerEnvironmentBytes},
    };
    for (const auto &Case : Cases) {
        const QString Name = Case.Text + (Case.Uid.isEmpty() ? " as root" : " as " + Case.Uid);
        const QList<QByteArray> Out = Ask(Case.Client, {"probe", Case.Text}, Case.Uid, &Huge).split('\n');
        ASSERT_EQ(Out.size(), 3) << Name.toStdString() << ": " << Out.join('|').toStdString();
        EXPECT_TRUE(Out[0].startsWith(Case.Answer)) << Name.toStdString() << ": " << Out[0].toStdString();
        const QList<QByteArray> Pages = Out[1].split(' ');
        ASSERT_EQ(Pages.size(), 3) << Out[1].toStdString();
        const qint64 Read = Pages[0].toLongLong(), Dropped = Pages[1].toLongLong(), PageSize = Pages[2].toLongLong();
        ASSERT_GT(Dropped * PageSize, 1000000) << "the environment is not as large as meant";
        EXPECT_LE(Read * PageSize, Case.MaxBytes + (Case.MaxBytes ? PageSize : 0))
            << Name.toStdString() << ": " << Read << " of " << Dropped << " pages read";
    }
}

TEST_F(ServiceSocket, CallersTextCannotForgeLogLines)
{
    const QString Forged = "1999-01-01 07:00:00  Kelvor Service 0.1.0.0 stopped.";
    // A program file whose name breaks the line, beside the other client.
    const QString OddProgram = Other + "k\r\n" + Forged + "\r\nx";
    ASSERT_TRUE(QFile::copy(ClientBin, OddProgram));
    const struct {
        QString Client, Uid, Text;
    } Cases[] = {
        {Other + "kelvor", "65534", "PWN\r\n" + Forged + "\r\n"},
        {Other + "kelvor", "65534", "PWN\n" + Forged},
        {Other + "kelvor", "", QString("PWN") + QChar(0x2028) + Forged + QChar(0x85) + Forged},
        {OddProgram, "65534", "SETTIME\t1"},
        {Prog + "kelvor", "", "SETZONE\tMars\r\n" + Forged + "\r\nStandard Time"},
    };
    for (const auto &Case : Cases) Ask(Case.Client, {"send", Case.Text}, Case.Uid);

    const QByteArray Lines = Log();
    const QRegularExpression Form("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  [^\r]*\r$");
    for (const QByteArray &Line : Lines.split('\n')) {
        if (Line.isEmpty()) continue;
        EXPECT_TRUE(Form.match(QString::fromUtf8(Line)).hasMatch()) << Line.toStdString();
        EXPECT_FALSE(Line.startsWith(Forged.left(19).toUtf8())) << "a forged line: " << Line.toStdString();
    }
    EXPECT_EQ(Lines.count("Refused \"PWN"), 3) << Lines.toStdString();
    EXPECT_TRUE(Lines.contains("Time zone NOT set to Mars  " + Forged.toUtf8())) << Lines.toStdString();
    EXPECT_EQ(FileBytes(Clock), "0\n");
}

TEST_F(ServiceSocket, RefusalFloodKeepsTheClockLine)
{
    EXPECT_EQ(Ask("SETTIME\t-1500"), "OK\t-1500");
    const QByteArray ClockLine = "  Clock moved -1500 ms for root (session 0).\r\n";
    ASSERT_TRUE(Log().contains(ClockLine));

    // Another user's 300 refused requests of 4,000 bytes, one connection each.
    QProcess Flood;
    Flood.setProcessEnvironment(Env);
    Flood.start("setpriv", {"--reuid", "65534", "--regid", "65534", "--clear-groups", Other + "kelvor", "repeat",
                            "300", "FLOOD" + QString(3995, 'x')});
    ASSERT_TRUE(Flood.waitForFinished(60000));
    EXPECT_EQ(Flood.exitCode(), 0);
    // Root is still logged in full meanwhile.
    EXPECT_EQ(Ask(Other + "kelvor", {"send", "SETTIME\t5"}), "ERR\tthe Kelvor Service only works for Kelvor from " + Prog.toUtf8());

    Service.terminate();
    ASSERT_TRUE(Service.waitForFinished(15000));
    const QByteArray Lines = Log();
    EXPECT_FALSE(QFileInfo::exists(Logs + "/KelvorService.log.old"));
    EXPECT_TRUE(Lines.contains(ClockLine));
    const qsizetype Logged = Lines.count("Refused \"FLOOD");
    EXPECT_GE(Logged, 1);
    EXPECT_LE(Logged, 20);
    EXPECT_LT(Lines.size(), 16384) << "the flood filled the log";
    // Each of the 300 is either logged, counted as left out, or (on a loaded machine, where the
    // flood outruns the service) closed unanswered as one beyond the user's share.
    const auto Count = [&](const QString &APattern) {
        const QRegularExpressionMatch Match = QRegularExpression(APattern).match(QString::fromUtf8(Lines));
        return Match.hasMatch() ? Match.captured(1).toLongLong() : 0;
    };
    const qint64 LeftOut = Count("  Left out (\\d+) more refusals for nobody \\(uid 65534\\) since ");
    const qint64 Crowded = Count("came while their user had \\d+ open \\(nobody (\\d+)\\)");
    EXPECT_GT(LeftOut, 0) << Lines.toStdString();
    EXPECT_EQ(Logged + LeftOut + Crowded, 300) << Lines.toStdString();
    EXPECT_TRUE(Lines.contains("Refused \"SETTIME\" from " + Other.toUtf8() + "kelvor (process "));
}

TEST_F(ServiceSocket, StopWakesWaitingConnectionsFirst)
{
    const int Held = Connect();
    Pump(200);
    QElapsedTimer Timer;
    Timer.start();
    Service.terminate();
    ASSERT_TRUE(Service.waitForFinished(10000));
    EXPECT_LT(Timer.elapsed(), 3000) << "the stop waited out the request time";
    EXPECT_EQ(Service.exitCode(), 0);
    EXPECT_TRUE(Log().endsWith("  Kelvor Service stopped.\r\n"));
    EXPECT_FALSE(QFileInfo::exists(Run + "/KelvorService"));
    close(Held);
}

TEST_F(ServiceSocket, DeskAgentStartsOnceAndAgainAfterItEnds)
{
    // The agent gets the caller's runtime folder, display and session from the caller's
    // environment; the service never opens anything there itself.
    QTemporaryDir Runtime;
    Chmod(Runtime.path(), 0700);
    TXvfbServer Xvfb;
    if (!TXvfbServer::Installed()) GTEST_SKIP() << "no Xvfb";
    QString Why;
    ASSERT_TRUE(Xvfb.Start("640x480x24", Why)) << Why.toStdString();
    QProcessEnvironment Caller = Env;
    Caller.insert("XDG_RUNTIME_DIR", Runtime.path());
    Caller.insert("DISPLAY", Xvfb.Display());
    const QByteArray Expected = "OK\t" + QFile::encodeName(Runtime.path()) + "/KelvorDesk-0";

    const QByteArray First = Ask(Prog + "kelvor", {"send", "DESKAGENT"}, QString(), &Caller);
    if (First == "ERR\tthe helper did not come up") {
        // A program without the agent built in ends at once: the wait ends with it.
        EXPECT_TRUE(Log().contains("  Quarn-Out helper started in session 0 for root.\r\n"));
        GTEST_SKIP() << "this kelvor-service has no desktop agent built in";
    }
    ASSERT_EQ(First, Expected);
    EXPECT_TRUE(QFileInfo::exists(Runtime.path() + "/KelvorDesk-0"));
    EXPECT_EQ(Log().count("Quarn-Out helper started"), 1);
    EXPECT_EQ(Ask(Prog + "kelvor", {"send", "DESKAGENT"}, QString(), &Caller), Expected);
    EXPECT_EQ(Log().count("Quarn-Out helper started"), 1);

    // Its environment is built from nothing.
    const QList<qint64> Agents = AgentPids();
    ASSERT_EQ(Agents.size(), 1);
    QByteArrayList Environment = FileBytes(QString("/proc/%1/environ").arg(Agents.at(0))).split('\0');
    Environment.removeAll(QByteArray());
    std::sort(Environment.begin(), Environment.end());
    EXPECT_EQ(Environment, (QByteArrayList{"DISPLAY=" + Xvfb.Display().toUtf8(), "HOME=/root", "LOGNAME=root",
                                           "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                           "USER=root", "XDG_RUNTIME_DIR=" + QFile::encodeName(Runtime.path())}));

    // Killed, it is started again.
    ::kill(pid_t(Agents.at(0)), SIGKILL);
    Pump(200);
    EXPECT_EQ(Ask(Prog + "kelvor", {"send", "DESKAGENT"}, QString(), &Caller), Expected);
    EXPECT_EQ(Log().count("Quarn-Out helper started"), 2);

    // Another account, in the group the settings name, gets an agent of its own uid.
    SetServiceGroup(NobodysGroup());
    QTemporaryDir NobodyRuntime;
    Chmod(NobodyRuntime.path(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(NobodyRuntime.path()).constData(), 65534, 65534), 0);
    Caller.insert("XDG_RUNTIME_DIR", NobodyRuntime.path());
    EXPECT_EQ(Ask(Prog + "kelvor", {"send", "DESKAGENT"}, "65534", &Caller),
              "OK\t" + QFile::encodeName(NobodyRuntime.path()) + "/KelvorDesk-65534");
    EXPECT_TRUE(Log().contains("  Quarn-Out helper started in session 65534 for nobody.\r\n"));
    const QList<qint64> Both = AgentPids();
    ASSERT_EQ(Both.size(), 2);
    int Nobody = 0;
    for (qint64 Pid : Both) {
        const QByteArray Status = FileBytes(QString("/proc/%1/status").arg(Pid));
        if (!Status.contains("\nUid:\t65534\t")) continue;
        ++Nobody;
        EXPECT_TRUE(Status.contains("\nUid:\t65534\t65534\t65534\t65534\n")) << Status.toStdString();
        EXPECT_TRUE(Status.contains("\nGid:\t65534\t65534\t65534\t65534\n")) << Status.toStdString();
    }
    EXPECT_EQ(Nobody, 1);
    for (qint64 Pid : Both) ::kill(pid_t(Pid), SIGKILL);
}
