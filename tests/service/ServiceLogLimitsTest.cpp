// What callers can make the service's log hold: their texts one line each and cut short, their
// refusals a few per uid and window with one count line, changes kept apart from both, and
// connections closed unanswered counted in one line per span, on a real socket served in this
// process.
#include "service/UKelvorSvc.h"

#include "tests/support/TestFiles.h"
#include "tests/support/WaitFor.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The texts of the log's lines, each checked for the line form.
QStringList Texts(const QString &AFile)
{
    QStringList Result;
    const QRegularExpression Form("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  ([^\r\n]*)\r$");
    for (const QByteArray &Line : FileBytes(AFile).split('\n')) {
        if (Line.isEmpty()) continue;
        const auto Match = Form.match(QString::fromUtf8(Line));
        EXPECT_TRUE(Match.hasMatch()) << Line.toStdString();
        Result << Match.captured(1);
    }
    return Result;
}

int Connect(const QString &APath)
{
    const int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const QByteArray Path = QFile::encodeName(APath);
    memcpy(Address.sun_path, Path.constData(), size_t(Path.size()));
    EXPECT_EQ(::connect(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address), 0);
    return Fd;
}

// A connection to APath made by a child process running as AUid, so the service sees that uid;
// -1 when it could not be made.
int ConnectAs(uid_t AUid, const QString &APath)
{
    int Pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, Pair) != 0) return -1;
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const QByteArray Path = QFile::encodeName(APath);
    memcpy(Address.sun_path, Path.constData(), size_t(Path.size()));
    const pid_t Child = fork();
    if (Child == 0) {  // system calls only: the parent has threads
        if (setgroups(0, nullptr) != 0 || setgid(AUid) != 0 || setuid(AUid) != 0) _exit(1);
        const int Fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (connect(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0) _exit(2);
        char Control[CMSG_SPACE(sizeof(int))] = {};
        char Byte = 'x';
        iovec Io{&Byte, 1};
        msghdr Message{};
        Message.msg_iov = &Io;
        Message.msg_iovlen = 1;
        Message.msg_control = Control;
        Message.msg_controllen = sizeof Control;
        cmsghdr *Header = CMSG_FIRSTHDR(&Message);
        Header->cmsg_level = SOL_SOCKET;
        Header->cmsg_type = SCM_RIGHTS;
        Header->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(Header), &Fd, sizeof Fd);
        _exit(sendmsg(Pair[1], &Message, 0) == 1 ? 0 : 3);
    }
    close(Pair[1]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    int Fd = -1;
    char Control[CMSG_SPACE(sizeof(int))] = {};
    char Byte;
    iovec Io{&Byte, 1};
    msghdr Message{};
    Message.msg_iov = &Io;
    Message.msg_iovlen = 1;
    Message.msg_control = Control;
    Message.msg_controllen = sizeof Control;
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0 && recvmsg(Pair[0], &Message, MSG_DONTWAIT) == 1) {
        const cmsghdr *Header = CMSG_FIRSTHDR(&Message);
        if (Header && Header->cmsg_type == SCM_RIGHTS) memcpy(&Fd, CMSG_DATA(Header), sizeof Fd);
    }
    close(Pair[0]);
    return Fd;
}

bool Readable(int AFd, int AMs)
{
    pollfd P{AFd, POLLIN, 0};
    return poll(&P, 1, AMs) == 1;
}

// Sends PING on AFd and returns whether it was answered within AMs.
bool Pinged(int AFd, int AMs)
{
    if (send(AFd, "PING", 4, MSG_NOSIGNAL) != 4 || !Readable(AFd, AMs)) return false;
    char Buffer[256];
    return recv(AFd, Buffer, sizeof Buffer, 0) > 4;
}

QString OwnUser()
{
    const passwd *Entry = getpwuid(geteuid());
    return Entry ? QString::fromLocal8Bit(Entry->pw_name) : QString("uid %1").arg(geteuid());
}

// Starts AModule in ADir with its socket there, reachable by every uid and none of them the
// active seat's user; true once the socket takes connections of other uids.
bool StartPipeForOtherUids(TKelvorServiceModule &AModule, const QTemporaryDir &ADir, const TPipeLimits &ALimits)
{
    ::chmod(QFile::encodeName(ADir.path()).constData(), 0755);
    const QString Path = ADir.filePath("KelvorService");
    TSvcSeams Seams;
    Seams.ActiveSeatUser = [](uint) { return false; };
    AModule.SetSeams(Seams);
    AModule.ServiceStart(ADir.path());
    AModule.StartPipe(Path, ALimits);
    return WaitFor([&] { return QFileInfo(Path).permissions() & QFile::WriteOther; }, 5000);
}

}  // namespace

TEST(ServiceLog, CallersTextBecomesOneShortLine)
{
    QTemporaryDir Dir;
    TSvcLog Log;
    Log.Start(Dir.path());
    const QString Forged = "1999-01-01 07:00:00  Kelvor Service stopped.";
    for (const QString &Breaker : {QString("\r\n"), QString("\n"), QString("\r"), QString(QChar(0x85)),
                                   QString(QChar(0x2028)), QString(QChar(0x2029)), QString(QChar(0x0B)), QString(QChar(0))})
        Log.Log("Refused \"PWN" + Breaker + Forged + "\"");
    const QStringList Lines = Texts(Dir.filePath("KelvorService.log"));
    ASSERT_EQ(Lines.size(), 8);
    for (const QString &Line : Lines) EXPECT_TRUE(Line.startsWith("Refused \"PWN ")) << Line.toStdString();

    const struct {
        QString Text;
        int Max;
        QString Excerpt;
    } Cases[] = {
        {"SETTIME", 64, "SETTIME"},
        {QString(64, 'x'), 64, QString(64, 'x')},
        {QString(65, 'x'), 64, QString(64, 'x') + "..."},
        {"A\r\nB" + QString(4000, 'y'), 8, "A  B" + QString(4, 'y') + "..."},
        {QString::fromUtf8("Zone \xc3\xbc\t1"), 64, QString::fromUtf8("Zone \xc3\xbc 1")},
        {"ab" + QString::fromUcs4(U"\U0001F600") + "cd", 3, "ab..."},  // a character is not cut in half
    };
    for (const auto &Case : Cases) EXPECT_EQ(LogExcerpt(Case.Text, Case.Max), Case.Excerpt) << Case.Text.left(20).toStdString();
}

TEST(ServiceLog, RefusalsAFewPerUserAndWindowThenOneCount)
{
    QTemporaryDir Dir;
    const QString Name = Dir.filePath("KelvorService.log");
    TSvcLog Log;
    Log.Start(Dir.path(), TSvcLogLimits{3, 400});
    for (int I = 1; I <= 10; ++I) Log.LogRefusal(65534, "nobody", QString("refusal %1 of nobody").arg(I));
    for (int I = 1; I <= 2; ++I) Log.LogRefusal(1000, "", QString("refusal %1 of 1000").arg(I));
    Log.WriteCounts();  // no window is over yet
    EXPECT_EQ(Texts(Name), QStringList({"refusal 1 of nobody", "refusal 2 of nobody", "refusal 3 of nobody",
                                        "refusal 1 of 1000", "refusal 2 of 1000"}));

    Pump(500);
    Log.WriteCounts();
    QStringList Lines = Texts(Name);
    ASSERT_EQ(Lines.size(), 6);
    EXPECT_TRUE(QRegularExpression("^Left out 7 more refusals for nobody \\(uid 65534\\) since \\d\\d:\\d\\d:\\d\\d\\.$")
                    .match(Lines.last()).hasMatch())
        << Lines.last().toStdString();

    // A new window; one that is over is counted before the next refusal also without the tick.
    for (int I = 11; I <= 14; ++I) Log.LogRefusal(65534, "nobody", QString("refusal %1 of nobody").arg(I));
    Pump(500);
    Log.LogRefusal(65534, "nobody", "refusal 15 of nobody");
    Lines = Texts(Name);
    ASSERT_EQ(Lines.size(), 11);
    EXPECT_EQ(Lines.mid(6, 3), QStringList({"refusal 11 of nobody", "refusal 12 of nobody", "refusal 13 of nobody"}));
    EXPECT_TRUE(Lines.at(9).startsWith("Left out 1 more refusals for nobody (uid 65534) since ")) << Lines.at(9).toStdString();
    EXPECT_EQ(Lines.at(10), "refusal 15 of nobody");

    // A caller without a known name; the stop's count covers windows still open.
    for (int I = 0; I < 5; ++I) Log.LogRefusal(1000, "", "again");
    Log.WriteCounts(true);
    EXPECT_TRUE(Texts(Name).last().startsWith("Left out 2 more refusals for uid 1000 since "));
}

TEST(ServiceLog, ChangesOutliveRotationByOtherLines)
{
    QTemporaryDir Dir;
    const QString Name = Dir.filePath("KelvorService.log");
    TSvcLog Log;
    Log.Start(Dir.path());
    Log.LogChange("Clock moved 5 ms for alice (session 1000).");
    EXPECT_EQ(Texts(Name), QStringList({"Clock moved 5 ms for alice (session 1000)."}));
    const QString Filler(1000, 'f');
    for (int I = 0; I < 1100; ++I) Log.Log(Filler);  // twice past the limit: both generations turn over
    EXPECT_FALSE(FileBytes(Name).contains("Clock moved"));
    EXPECT_FALSE(FileBytes(Name + ".old").contains("Clock moved"));
    EXPECT_EQ(Texts(Dir.filePath(TSvcLog::ChangesFile)), QStringList({"Clock moved 5 ms for alice (session 1000)."}));
}

TEST(ServicePipe, UnansweredConnectionsCountedOncePerSpan)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("KelvorService"), Name = Dir.filePath("KelvorService.log");
    TKelvorServiceModule Module;
    Module.ServiceStart(Dir.path(), TSvcLogLimits{1, 700});
    Module.StartPipe(Path, TPipeLimits{100, 1000, 2, 700});
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Path); }, 5000));

    // Two silent connections, a third over this user's share, two refused requests.
    std::vector<int> Fds = {Connect(Path), Connect(Path), Connect(Path)};
    for (int Fd : Fds) {
        pollfd P{Fd, POLLIN, 0};
        ASSERT_EQ(poll(&P, 1, 5000), 1) << "a connection was held";
    }
    for (int I = 0; I < 2; ++I) {
        const int Fd = Connect(Path);
        ASSERT_EQ(send(Fd, "SETTIME\t1", 9, MSG_NOSIGNAL), 9);
        char Buffer[512];
        EXPECT_GT(recv(Fd, Buffer, sizeof Buffer, 0), 0);
        Fds.push_back(Fd);
    }
    const QString Who = OwnUser();
    ASSERT_TRUE(WaitFor([&] { return Texts(Name).size() >= 4; }, 3000)) << FileBytes(Name).toStdString();
    const QStringList Lines = Texts(Name);
    EXPECT_TRUE(Lines.at(1).startsWith("Refused \"SETTIME\" from ")) << Lines.at(1).toStdString();
    const QStringList Closed = Lines.filter("unanswered");
    ASSERT_EQ(Closed.size(), 1) << Lines.join('\n').toStdString();
    EXPECT_TRUE(QRegularExpression(QString("^Closed 3 connections unanswered since \\d\\d:\\d\\d:\\d\\d: 2 sent no request "
                                           "within 100 ms, 1 came while their user had 2 open \\(%1 3\\)\\.$")
                                       .arg(QRegularExpression::escape(Who)))
                    .match(Closed.at(0))
                    .hasMatch())
        << Closed.at(0).toStdString();
    EXPECT_EQ(Lines.filter(QRegularExpression("^Left out 1 more refusals for .* since ")).size(), 1)
        << Lines.join('\n').toStdString();
    Module.ServiceStop();
    EXPECT_EQ(Texts(Name).filter("unanswered").size(), 1);
    EXPECT_EQ(Texts(Name).last(), "Kelvor Service stopped.");
    for (int Fd : Fds) close(Fd);
}

// A thousand uids of ten refusals each share one budget of lines; the rest is one count line.
TEST(ServiceLog, ManyUidsShareOneRefusalBudget)
{
    QTemporaryDir Dir;
    const QString Name = Dir.filePath("KelvorService.log");
    TSvcLog Log;
    Log.Start(Dir.path());
    for (qint64 Uid = 300000; Uid < 301000; ++Uid)
        for (int I = 0; I < 10; ++I) Log.LogRefusal(Uid, "", QString("refusal %1 of uid %2").arg(I).arg(Uid));
    Log.WriteCounts(true);
    const QStringList Lines = Texts(Name);
    ASSERT_EQ(Lines.size(), 101) << Lines.mid(0, 3).join('\n').toStdString();
    EXPECT_EQ(Lines.at(99), "refusal 9 of uid 300009");
    EXPECT_TRUE(QRegularExpression("^Left out 9900 more refusals for 990 callers since \\d\\d:\\d\\d:\\d\\d \\(100 lines "
                                   "at most in 60 s, 10 for one caller\\): uid 3000\\d\\d 10(, uid 3000\\d\\d 10){9}, "
                                   "and 980 more callers\\.$")
                    .match(Lines.last()).hasMatch())
        << Lines.last().toStdString();

    // A refused caller without an account name is named by its uid.
    QTemporaryDir ModuleDir;
    TKelvorServiceModule Module;
    Module.ServiceStart(ModuleDir.path());
    TPipeRequest Request;
    Request.Text = "SETTIME\t5";
    Request.ClientUid = 300000;
    Request.Session = 300000;
    Request.ClientPid = 42;
    Request.ClientImage = "/nowhere/kelvor";
    EXPECT_TRUE(Module.HandleRequest(Request).startsWith("ERR\tthe Kelvor Service only works for Kelvor from "));
    Module.ServiceStop();
    const QStringList Refusals = Texts(ModuleDir.filePath("KelvorService.log")).filter("Refused");
    ASSERT_EQ(Refusals.size(), 1);
    EXPECT_TRUE(Refusals.at(0).startsWith("Refused \"SETTIME\" from /nowhere/kelvor (process 42, uid 300000): only "))
        << Refusals.at(0).toStdString();
}

// All 64 places taken by 16 uids with 4 silent connections each: a uid that holds none, and
// root, still get a place, each in place of the connection silent longest, whatever its uid;
// the line about closed connections says when the service was full and whose gave way.
TEST(ServicePipe, FullServiceMakesRoomForUidsThatHoldNone)
{
    if (geteuid() != 0) GTEST_SKIP() << "connections of other uids need root";
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("KelvorService"), Name = Dir.filePath("KelvorService.log");
    TKelvorServiceModule Module;
    ASSERT_TRUE(StartPipeForOtherUids(Module, Dir, TPipeLimits{60000, 1000, 4, 600000}));  // silent ones are kept

    std::vector<int> Silent;
    for (uid_t Uid = 210000; Uid < 210016; ++Uid)
        for (int I = 0; I < 4; ++I) {
            Silent.push_back(ConnectAs(Uid, Path));
            ASSERT_GE(Silent.back(), 0);
        }
    // Taken in the order they came: all 64 are in before the next one.
    const int Newcomer = ConnectAs(220000, Path);
    ASSERT_GE(Newcomer, 0);
    EXPECT_TRUE(Pinged(Newcomer, 5000)) << "a uid that holds none was kept out";
    ASSERT_TRUE(Readable(Newcomer, 5000));
    char Byte;
    ASSERT_EQ(recv(Newcomer, &Byte, 1, 0), 0);
    // Its place, free again once it was closed, goes to another silent one.
    const int Filler = ConnectAs(220001, Path);
    ASSERT_GE(Filler, 0);
    const int Root = Connect(Path);
    EXPECT_TRUE(Pinged(Root, 5000)) << "root was kept out";
    std::vector<size_t> Closed;
    for (size_t I = 0; I < Silent.size(); ++I)
        if (Readable(Silent[I], 0)) Closed.push_back(I);
    EXPECT_EQ(Closed, (std::vector<size_t>{0, 1}));  // the oldest, both of uid 210000

    Module.ServiceStop();
    const QStringList Lines = Texts(Name).filter("unanswered");
    ASSERT_EQ(Lines.size(), 1) << Texts(Name).join('\n').toStdString();
    EXPECT_TRUE(QRegularExpression("^Closed 2 connections unanswered since \\d\\d:\\d\\d:\\d\\d: 0 sent no request within "
                                   "60000 ms, 0 came while their user had 4 open, 0 were turned away and 2 that had sent "
                                   "nothing gave way while all 64 places were taken \\(full between \\d\\d:\\d\\d:\\d\\d and "
                                   "\\d\\d:\\d\\d:\\d\\d, \\d+\\.\\d s in all\\) \\(uid 210000 2\\)\\.$")
                    .match(Lines.at(0)).hasMatch())
        << Lines.at(0).toStdString();
    for (int Fd : Silent) close(Fd);
    close(Newcomer);
    close(Filler);
    close(Root);
}

// Connections of many uids closed unanswered: the line names every uid that has an account,
// also one with fewest, and counts the others beyond the ten entries.
TEST(ServicePipe, ClosedConnectionsLineNamesEveryAccount)
{
    if (geteuid() != 0) GTEST_SKIP() << "connections of other uids need root";
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("KelvorService"), Name = Dir.filePath("KelvorService.log");
    TKelvorServiceModule Module;
    ASSERT_TRUE(StartPipeForOtherUids(Module, Dir, TPipeLimits{100, 1000, 4, 600000}));  // one line, at the stop

    std::vector<int> Silent = {Connect(Path)};  // the account's one
    for (uid_t Uid = 230000; Uid < 230012; ++Uid)
        for (int I = 0; I < 2; ++I) {
            Silent.push_back(ConnectAs(Uid, Path));
            ASSERT_GE(Silent.back(), 0);
        }
    for (int Fd : Silent) EXPECT_TRUE(Readable(Fd, 5000)) << "a silent connection was kept";

    Module.ServiceStop();
    const QStringList Lines = Texts(Name).filter("unanswered");
    ASSERT_EQ(Lines.size(), 1) << Texts(Name).join('\n').toStdString();
    EXPECT_TRUE(QRegularExpression(QString("^Closed 25 connections unanswered since \\d\\d:\\d\\d:\\d\\d: 25 sent no request "
                                           "within 100 ms, 0 came while their user had 4 open \\((uid 2300\\d\\d 2, ){9}%1 1, "
                                           "and 3 more uids\\)\\.$")
                                       .arg(QRegularExpression::escape(OwnUser())))
                    .match(Lines.at(0)).hasMatch())
        << Lines.at(0).toStdString();
    for (int Fd : Silent) close(Fd);
}
