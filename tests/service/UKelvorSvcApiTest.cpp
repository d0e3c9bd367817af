// The service socket's client against a small fake service on a socket of the test: the
// answers it understands, the time-outs that bound a whole exchange, and a server that does not
// run as root.

#include "service/UKelvorSvcApi.h"

#include "tests/support/FakeKelvorService.h"
#include "tests/support/TempHome.h"

#include <QElapsedTimer>
#include <QFile>


#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Members are initialised in the order they are declared, so Home must come before Path and Path
// before Socket: each initialiser reads the member above it. Nothing listens on Path yet; a test
// that wants answers starts a TFakeService there itself.
struct TSocketHome
{
    TTempHome Home;
    QString Path = Home.Path() + "/KelvorService";
    TScopedEnv Socket{"KELVOR_SERVICE_SOCKET", Path.toUtf8()};
};

}  // namespace

TEST(KelvorSvcApi, NoServiceIsNotRunning)
{
    TSocketHome Home;
    QElapsedTimer Timer;
    Timer.start();
    EXPECT_FALSE(SvcIsRunning());
    QString Why, Agent;
    EXPECT_FALSE(SvcSetTime(-250, Why));
    EXPECT_EQ(Why, "the Kelvor Service is not running");
    EXPECT_FALSE(SvcDeskAgent(Agent, Why));
    EXPECT_EQ(Why, "the Kelvor Service is not running");
    // The timer covers all three calls together, so none of them may sit out a time-out; a single
    // ping that waited would already use up the 1000 ms.
    EXPECT_LT(Timer.elapsed(), 1000) << "a missing socket fails at once";
}

TEST(KelvorSvcApi, AnswersAndTheirReadings)
{
    TSocketHome Home;
    // The handler holds Answer by reference, so assigning to it in the loop changes the next reply
    // without restarting the fake. It has to be declared before Service so that it outlives it.
    QByteArray Answer;
    TFakeService Service(Home.Path, [&Answer](const QByteArray &) { return Answer; });
    ASSERT_TRUE(Service.Listening());
    ASSERT_EQ(getuid(), 0u) << "the test runs as root (in its user namespace), like the service";

    const struct
    {
        QByteArray Answer;
        bool Ping;
        QString Version;
        bool Request;
        QString RequestWhy;
        bool Agent;
        QString AgentText;  // the path on success, else the reason
    } Cases[] = {
        {"PONG\t1.2.3.4", true, "1.2.3.4", false, "1.2.3.4", false, "1.2.3.4"},  // field 2 is the reason
        {"PONG", true, "", false, "the Kelvor Service gave no answer", false, "the Kelvor Service gave no answer"},
        {"pong\t1.0.0.0", false, "", false, "1.0.0.0", false, "1.0.0.0"},
        {"OK", false, "", true, "", false, "the Kelvor Service gave no answer"},
        {"OK\t/run/user/0/KelvorDesk", false, "", true, "", true, "/run/user/0/KelvorDesk"},
        {"ERR\tthe time zone \"x\" has no rules on this system", false, "", false,
         "the time zone \"x\" has no rules on this system", false, "the time zone \"x\" has no rules on this system"},
        {"ERR", false, "", false, "the Kelvor Service gave no answer", false, "the Kelvor Service gave no answer"},
        {QByteArray(4097, 'O'), false, "", false, "the Kelvor Service is not running", false,
         "the Kelvor Service is not running"},  // longer than the answer buffer
    };
    for (const auto &Case : Cases) {
        Answer = Case.Answer;
        const std::string Label = Case.Answer.left(40).toStdString();
        // "stale" shows that a failed ping clears the caller's text: the "ERR" rows expect an
        // empty Version afterwards.
        QString Version = "stale", Why, Agent;
        EXPECT_EQ(SvcPing(Version), Case.Ping) << Label;
        EXPECT_EQ(Version, Case.Version) << Label;
        EXPECT_EQ(SvcRequest("SETZONE\tUTC", Why), Case.Request) << Label;
        EXPECT_EQ(Why, Case.RequestWhy) << Label;
        // Why is carried over from the request above. In the "OK" row that request succeeds and
        // leaves it empty, so the agent call has to write its own reason.
        const bool AgentOk = SvcDeskAgent(Agent, Why);
        EXPECT_EQ(AgentOk, Case.Agent) << Label;
        EXPECT_EQ(AgentOk ? Agent : Why, Case.AgentText) << Label;
    }

    // The requests as written, and an empty one never connects.
    Answer = "OK\t-1500";
    QString Why;
    EXPECT_TRUE(SvcSetTime(-1500, Why));
    EXPECT_EQ(Service.LastRequest(), "SETTIME\t-1500");
    EXPECT_TRUE(SvcSetZone("W. Europe Standard Time", Why));
    EXPECT_EQ(Service.LastRequest(), "SETZONE\tW. Europe Standard Time");
    // The calls above have connected too, so the count is compared with its value just before the
    // empty request instead of with zero.
    const int Before = Service.Connections();
    QString Text;
    EXPECT_FALSE(SvcCall(QString(), 1000, Text));
    EXPECT_EQ(Service.Connections(), Before);
}

TEST(KelvorSvcApi, ASilentServiceCostsNoMoreThanTheTimeOut)
{
    TSocketHome Home;
    TFakeService Service(Home.Path, [](const QByteArray &) { return QByteArray("-"); });
    QElapsedTimer Timer;
    Timer.start();
    EXPECT_FALSE(SvcIsRunning());
    // The lower bound proves that the client really waited for an answer and did not fail early
    // for some other reason.
    EXPECT_GE(Timer.elapsed(), 900);
    EXPECT_LT(Timer.elapsed(), 2000) << "PING waits 1000 ms in all";
    Timer.restart();
    QString Why;
    EXPECT_FALSE(SvcSetTime(5, Why));
    EXPECT_EQ(Why, "the Kelvor Service is not running");
    // A request gets about 5 s where the ping gets 1 s.
    EXPECT_GE(Timer.elapsed(), 4900);
    EXPECT_LT(Timer.elapsed(), 6500);
}

// Only a service run by root is trusted: one of another account never sees the request.
TEST(KelvorSvcApi, AServerOfAnotherAccountIsRefused)
{
    TSocketHome Home;
    const QString Folder = Home.Home.Path() + "/open";
    chmod(QFile::encodeName(Home.Home.Path()).constData(), 0711);
    ASSERT_EQ(mkdir(QFile::encodeName(Folder).constData(), 0777), 0);
    // mkdir's mode is cut by the umask (0777 under 022 becomes 0755), so it is set again;
    // otherwise the child, running as nobody, could not create its socket here.
    chmod(QFile::encodeName(Folder).constData(), 0777);
    const QString Path = Folder + "/KelvorService";
    TScopedEnv Socket("KELVOR_SERVICE_SOCKET", Path.toUtf8());
    // Ready tells the parent that the child listens, Told whether a request reached it. Without
    // the first, a ping sent too early would fail merely because there was no socket yet.
    int Ready[2], Told[2];
    ASSERT_EQ(pipe(Ready), 0);
    ASSERT_EQ(pipe(Told), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    // The group is given up before the user, because a process that has dropped root may no longer
    // change its gid. The child leaves through _exit so that it does not run the exit handlers it
    // inherited from the test program.
    if (Child == 0) {
        // nobody: listens, answers PONG, and tells the parent whether a request came.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        const int Fd = ListenAt(Path);
        char Byte = Fd >= 0 ? 'L' : 'F';
        (void)!write(Ready[1], &Byte, 1);
        pollfd P{Fd, POLLIN, 0};
        char Got = 'N';
        if (poll(&P, 1, 3000) > 0) {
            const int Client = accept(Fd, nullptr, nullptr);
            char Buffer[64];
            pollfd C{Client, POLLIN, 0};
            // A connection alone leaves Got at 'N'. If the client closes without sending, recv
            // returns 0, so just bytes that really arrived turn it into 'R'.
            if (poll(&C, 1, 500) > 0 && recv(Client, Buffer, sizeof(Buffer), MSG_DONTWAIT) > 0) {
                Got = 'R';
                send(Client, "PONG\t9.9.9.9", 12, MSG_NOSIGNAL);
            }
            close(Client);
        }
        (void)!write(Told[1], &Got, 1);
        _exit(0);
    }
    char Byte = 0;
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
    ASSERT_EQ(Byte, 'L');
    QString Version;
    EXPECT_FALSE(SvcPing(Version));
    EXPECT_TRUE(Version.isEmpty());
    // This read blocks until the child has finished watching, so the verdict covers the whole
    // exchange and not just the moment the ping returned.
    ASSERT_EQ(read(Told[0], &Byte, 1), 1);
    EXPECT_EQ(Byte, 'N') << "the request was sent to a server that is not root";
    int Status = 0;
    waitpid(Child, &Status, 0);
    for (int Fd : {Ready[0], Ready[1], Told[0], Told[1]})
        close(Fd);
}
