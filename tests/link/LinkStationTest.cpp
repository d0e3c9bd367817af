// The companion link of a real kelvor-station on discovery port 51500, each station in a
// network namespace of its own, with test clients over the seqpacket socket in its runtime
// folder: the test process itself, and forked children where another process (or another
// account) has to knock.

#include "link/UKelvorLinkThread.h"
#include "platform/localsocket.h"
#include "tests/support/LinkTestClient.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray Json(const QJsonObject &AObject)
{
    return QJsonDocument(AObject).toJson(QJsonDocument::Compact);
}

QJsonObject Hello(const QString &AApp, const QString &AToken = {})
{
    return {{"t", "hello"}, {"app", AApp}, {"ver", "2.4"}, {"name", "desk"}, {"token", AToken}};
}

// A child process that connects, says hello as Sonvaro and reports the "ok" of the last
// "welcome" as its exit code (0 approved, 1 refused, 2 nothing or closed without an answer).
// With AUid it takes that account first and only pings.
pid_t ForkClient(const QString &APath, uid_t AUid = 0)
{
    const QByteArray Path = APath.toLocal8Bit();
    const pid_t Pid = fork();
    if (Pid != 0)
        return Pid;
    if (AUid != 0 && (setgroups(0, nullptr) != 0 || setresgid(AUid, AUid, AUid) != 0 || setresuid(AUid, AUid, AUid) != 0))
        _exit(3);
    QString Why;
    auto Sock = TLocalSocket::Connect(QString::fromLocal8Bit(Path), Why);
    if (!Sock)
        _exit(4);
    const QByteArray First = AUid != 0 ? QByteArray(R"({"t":"ping"})") : QByteArray(R"({"t":"hello","app":"Sonvaro","ver":"2.4","name":"","token":""})");
    if (!Sock->Send(First, 5000))
        _exit(2);
    for (;;) {
        if (LocalWaitReadable({Sock->Fd()}, 20000) < 0)
            _exit(2);
        QByteArray Data;
        if (!Sock->Receive(Data, 65536))
            _exit(2);
        if (Data.contains(R"("wait":true)"))
            continue;
        if (Data.contains(R"("t":"welcome","ok":true)"))
            _exit(0);
        if (Data.contains(R"("t":"welcome","ok":false)"))
            _exit(1);
        _exit(5);  // a pong or anything else: the other account was heard
    }
}

// Waits for a child while the stations' output is read.
int WaitChild(pid_t APid, int ATimeoutMs = 30000)
{
    const qint64 End = TStationProcess::Now() + ATimeoutMs;
    int Status = 0;
    while (TStationProcess::Now() < End) {
        if (waitpid(APid, &Status, WNOHANG) == APid)
            return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        TStationProcess::Pump(10);
    }
    kill(APid, SIGKILL);
    waitpid(APid, &Status, 0);
    return -2;
}

class LinkStation : public ::testing::Test
{
protected:
    bool StartStation(TStationProcess &AStation, const QString &AHome, const QStringList &APrefix = {})
    {
        TStationSetup Setup;
        Setup.Home = AHome;
        Setup.DataDir = AHome + "/data-" + AStation.Label();
        Setup.Name = AStation.Label();
        Setup.Port = 51500;
        QString Why;
        EXPECT_TRUE(AStation.Start(Setup, Why, APrefix)) << Why.toStdString();
        return AStation.WaitForReady();
    }
    QJsonObject State(TStationProcess &AStation)
    {
        QJsonObject S;
        EXPECT_TRUE(AStation.Ask("link-state", "linkState", S));
        return S;
    }
    static TStationProcess::TPredicate Event(const QString &AName)
    {
        return [AName](const QJsonObject &E) { return E["event"].toString() == AName; };
    }
    static TStationProcess::TPredicate LogLine(const QString &APart)
    {
        return [APart](const QJsonObject &E) { return E["event"].toString() == "log" && E["text"].toString().contains(APart); };
    }

    QTemporaryDir Dir;
};

} // namespace

TEST_F(LinkStation, ApprovalTokensRefusalsAndSwitchingOff)
{
    TStationProcess Station("alpha");
    ASSERT_TRUE(StartStation(Station, Dir.path()));
    const QString Path = Dir.path() + "/run/KelvorLink-" + QString::number(getuid());
    QJsonObject S = State(Station);
    ASSERT_TRUE(S["running"].toBool());
    EXPECT_EQ(S["path"].toString(), Path);
    // The link thread makes its socket and queues its line just after the station reports the
    // link running.
    EXPECT_TRUE(WaitFor(
        [&] { return Station.CountLogs("Kelvor link: waiting for Sonvaro on this computer (" + Path + ").") == 1; },
        5000));
    struct stat St {};
    ASSERT_TRUE(WaitFor([&] { return stat(Path.toLocal8Bit().constData(), &St) == 0; }, 5000));
    EXPECT_EQ(St.st_mode & 0777, 0600u);

    // Ping, then the first hello: waiting welcome, the question with this process, Yes.
    TLinkTestClient A;
    ASSERT_TRUE(A.Open(Path));
    A.Send({{"t", "ping"}});
    EXPECT_EQ(A.Expect("pong")["t"].toString(), "pong");
    A.Send({{"t", "post"}, {"kind", "text"}, {"text", "too early"}});
    EXPECT_EQ(A.Expect("ack")["why"].toString(), "not approved by the Kelvor operator");
    int From = Station.EventCount();
    A.Send(Hello("Sonvaro"));
    QJsonObject Wait = A.Expect("waiting welcome");
    EXPECT_EQ(Json(Wait), R"({"ok":false,"t":"welcome","wait":true})");
    QJsonObject Ask;
    ASSERT_TRUE(Station.WaitFor(Event("linkAsk"), 10000, &Ask, From));
    EXPECT_EQ(qint64(Ask["pid"].toDouble()), qint64(getpid()));
    EXPECT_TRUE(Ask["caption"].toString().startsWith("Sonvaro 2.4 (/")) << Ask["caption"].toString().toStdString();
    ASSERT_TRUE(Station.Ask(R"(link-rules [{"kinds": "transcript", "group": "Ops"}])",
                            "linkState", S));
    Station.Send("link-answer yes");
    QJsonObject Welcome = A.Expect("approving welcome");
    EXPECT_TRUE(Welcome["ok"].toBool());
    const QString Token = Welcome["token"].toString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(Token).hasMatch()) << Token.toStdString();
    EXPECT_EQ(Welcome["room"].toString(), "Ops");
    From = Station.EventCount();
    A.Send({{"t", "post"}, {"kind", "transcript"}, {"text", "CQ CQ"}, {"freq", 145500000}, {"ms", "1700000000000"}});
    EXPECT_TRUE(A.Expect("ack")["ok"].toBool());
    QJsonObject Post;
    ASSERT_TRUE(Station.WaitFor(Event("linkPost"), 10000, &Post, From));
    EXPECT_EQ(Post["text"].toString(), "CQ CQ");
    EXPECT_EQ(Post["freq"].toDouble(), 145500000.0);
    EXPECT_EQ(Post["ms"].toDouble(), 1700000000000.0);
    A.Close();

    // The token again, in capitals with blanks, and "sonvaro" in other capitals: no question.
    From = Station.EventCount();
    TLinkTestClient B;
    ASSERT_TRUE(B.Open(Path));
    B.Send(Hello("sONVARO", " " + Token.toUpper() + "  "));
    Welcome = B.Expect("welcome by token");
    EXPECT_TRUE(Welcome["ok"].toBool());
    EXPECT_EQ(Welcome["token"].toString(), Token.toUpper());
    B.Send({{"t", "post"}, {"kind", "position"}, {"text", "AIS"}, {"id", "244123456"}, {"ck", "SHIP"},
            {"lat", "52.1"}, {"lon", 4.3}});
    EXPECT_TRUE(B.Expect("ack")["ok"].toBool());
    S = State(Station);
    EXPECT_TRUE(S["connected"].toBool());
    ASSERT_EQ(S["contacts"].toArray().size(), 1);
    EXPECT_EQ(S["contacts"].toArray()[0].toObject()["key"].toString(), "ship:244123456");
    for (const QJsonObject &E : Station.Events().mid(From))
        EXPECT_NE(E["event"].toString(), "linkAsk");

    // Switching off: a refusing welcome, the connection closed, the contacts gone.
    Station.Send("link-off");
    Welcome = B.Expect("refusing welcome");
    EXPECT_EQ(Welcome["why"].toString(), "The Sonvaro link is switched off in Kelvor.");
    EXPECT_TRUE(B.ClosedWithin(5000));
    S = State(Station);
    EXPECT_EQ(S["contacts"].toArray().size(), 0);
    EXPECT_EQ(S["state"].toString(), "Switched off - Sonvaro is refused");
    ASSERT_TRUE(Station.Ask("link-on", "linkState", S));

    // Another app: refused, and logged once.
    for (int I = 0; I < 2; ++I) {
        TLinkTestClient C;
        ASSERT_TRUE(C.Open(Path));
        C.Send(Hello("Notepad"));
        EXPECT_EQ(C.Expect("refusal")["why"].toString(), "Only Sonvaro may use this link.");
        EXPECT_TRUE(C.ClosedWithin(5000));
    }
    EXPECT_EQ(Station.CountLogs(" refused - only Sonvaro may use the link."), 1);

    // No refuses that process, at once afterwards; a new process is asked.
    From = Station.EventCount();
    const pid_t First = ForkClient(Path);
    ASSERT_TRUE(Station.WaitFor(Event("linkAsk"), 10000, &Ask, From));
    EXPECT_EQ(qint64(Ask["pid"].toDouble()), qint64(First));
    Station.Send("link-answer no");
    EXPECT_EQ(WaitChild(First), 1);
    EXPECT_EQ(Station.CountLogs(" REFUSED by the operator (until that program is restarted)."), 1);
    From = Station.EventCount();
    const pid_t Second = ForkClient(Path);
    ASSERT_TRUE(Station.WaitFor(Event("linkAsk"), 10000, &Ask, From));
    EXPECT_EQ(qint64(Ask["pid"].toDouble()), qint64(Second));
    Station.Send("link-answer yes");
    EXPECT_EQ(WaitChild(Second), 0);

    // A client of another account gets nothing and is logged; even with the folder opened to it.
    chmod(Dir.path().toLocal8Bit().constData(), 0755);
    chmod((Dir.path() + "/run").toLocal8Bit().constData(), 0755);
    chmod(Path.toLocal8Bit().constData(), 0666);
    From = Station.EventCount();
    EXPECT_EQ(WaitChild(ForkClient(Path, 65534)), 2);
    EXPECT_TRUE(Station.WaitFor(LogLine("SECURITY: Kelvor link: a program of another account (user 65534"), 10000,
                                nullptr, From));

    int Code = -1;
    EXPECT_TRUE(Station.Terminate(15000, &Code));
    EXPECT_EQ(Code, 0);
    EXPECT_EQ(Station.CountLogs("Kelvor link: stopped."), 1);
}

// A question closes with its program: X asks and leaves, the question goes, a late Yes goes
// nowhere and Y is asked about; X's process is asked again later.
TEST_F(LinkStation, AnswerAboutALeftProgramIsDropped)
{
    TStationProcess Station("alpha");
    ASSERT_TRUE(StartStation(Station, Dir.path()));
    const QString Path = Dir.path() + "/run/KelvorLink-" + QString::number(getuid());
    int From = Station.EventCount();
    TLinkTestClient X;
    ASSERT_TRUE(X.Open(Path));
    X.Send(Hello("Sonvaro"));
    X.Expect("waiting welcome");
    QJsonObject Ask;
    ASSERT_TRUE(Station.WaitFor(Event("linkAsk"), 10000, &Ask, From));
    X.Close();
    ASSERT_TRUE(Station.WaitFor(LogLine(" disconnected."), 10000, nullptr, From));
    ASSERT_TRUE(Station.WaitFor(Event("linkAskGone"), 10000, nullptr, From));
    EXPECT_FALSE(State(Station)["asking"].toBool());
    From = Station.EventCount();
    const pid_t Y = ForkClient(Path);
    ASSERT_TRUE(Station.WaitFor(LogLine(" asks to be approved; asking the operator."), 10000, nullptr, From));
    Station.Send("link-answer yes");
    ASSERT_TRUE(Station.WaitFor(Event("linkAsk"), 10000, &Ask, From));
    EXPECT_EQ(qint64(Ask["pid"].toDouble()), qint64(Y));
    QJsonObject S = State(Station);
    EXPECT_EQ(S["approved"].toInt(), 0);
    EXPECT_FALSE(S["connected"].toBool());
    Station.Send("link-answer no");
    EXPECT_EQ(WaitChild(Y), 1);
    From = Station.EventCount();
    TLinkTestClient X2;
    ASSERT_TRUE(X2.Open(Path));
    X2.Send(Hello("Sonvaro"));
    EXPECT_TRUE(X2.Expect("waiting welcome")["wait"].toBool());
    ASSERT_TRUE(Station.WaitFor(Event("linkAsk"), 10000, &Ask, From));
    EXPECT_EQ(qint64(Ask["pid"].toDouble()), qint64(getpid()));
}

// A second copy on the same runtime folder cannot serve, says so once and takes over when the
// first ends; without XDG_RUNTIME_DIR the link says it did not start and no socket appears.
TEST_F(LinkStation, SecondCopyAndNoRuntimeFolder)
{
    TStationProcess First("alpha"), Second("bravo");
    ASSERT_TRUE(StartStation(First, Dir.path()));
    ASSERT_TRUE(StartStation(Second, Dir.path()));
    ASSERT_TRUE(Second.WaitFor(LogLine("Kelvor link: the pipe "), 10000));
    EXPECT_EQ(Second.CountLogs("could not be opened"), 1);
    EXPECT_TRUE(First.Terminate());
    ASSERT_TRUE(Second.WaitFor(LogLine("Kelvor link: the pipe is open now."), 45000));
    EXPECT_EQ(Second.CountLogs("could not be opened"), 1);
    TLinkTestClient C;
    ASSERT_TRUE(C.Open(Dir.path() + "/run/KelvorLink-" + QString::number(getuid())));
    C.Send({{"t", "ping"}});
    EXPECT_EQ(C.Expect("pong")["t"].toString(), "pong");
    C.Close();
    EXPECT_TRUE(Second.Terminate());

    QTemporaryDir Other;
    TStationProcess Bare("charlie");
    ASSERT_TRUE(StartStation(Bare, Other.path(), {"env", "-u", "XDG_RUNTIME_DIR"}));
    EXPECT_EQ(Bare.CountLogs("Kelvor link: not started - XDG_RUNTIME_DIR is not set."), 1);
    // No socket anywhere in the station's home, nor in the usual system places.
    QDirIterator It(Other.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (It.hasNext())
        EXPECT_FALSE(It.next().contains("KelvorLink")) << It.filePath().toStdString();
    EXPECT_FALSE(QFile::exists(QString("/run/user/%1/KelvorLink-%1").arg(getuid())));
    EXPECT_FALSE(QFile::exists(QString("/tmp/KelvorLink-%1").arg(getuid())));
    EXPECT_EQ(State(Bare)["state"].toString(), "Not running");
    EXPECT_TRUE(Bare.Terminate());
}
