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

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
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

QString OwnUser()
{
    const passwd *Entry = getpwuid(geteuid());
    return Entry ? QString::fromLocal8Bit(Entry->pw_name) : QString("uid %1").arg(geteuid());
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
