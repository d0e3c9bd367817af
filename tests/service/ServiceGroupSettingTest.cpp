// The settings file that names ServiceGroup against a local user who can write its folder: the
// file is checked and read as one open file, so one put in place and renamed away again does
// not count, and toggling it cannot flood the service's log. The service's handler runs in this
// process with a clock of its own; the other user is a forked child.
#include "platform/systemclock.h"
#include "service/UKelvorSvc.h"
#include "service/UServiceRights.h"
#include "tests/service/NobodyAccount.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A clock in memory that counts how often it was set.
class TCountingClock : public TSystemClock {
public:
    std::atomic<int> Sets{0};
    bool MaySet() override { return true; }
    bool Read(qint64 &ANs) override
    {
        ANs = 1700000000LL * 1000000000LL;
        return true;
    }
    bool Set(qint64) override
    {
        ++Sets;
        return true;
    }
};

void Chmod(const QString &APath, mode_t AMode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(APath).constData(), AMode), 0) << APath.toStdString();
}

// The service's handler with its settings in a folder of the test's own ("Dravik IT" below
// Xdg), its log in Logs, a clock in memory and no user with an active session.
class ServiceGroupSetting : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Xdg, Folder, File, Logs;
    std::unique_ptr<TScopedEnv> ConfigDirs;
    TCountingClock Clock;
    TSystemClock *OldClock = nullptr;
    std::unique_ptr<TKelvorServiceModule> Module;

    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "the other user is made with setuid";
        if (!getpwuid(NobodyUid)) GTEST_SKIP() << "no account of uid 65534";
        Chmod(Dir.path(), 0755);  // the other user reaches the settings folder through it
        Xdg = Dir.filePath("xdg");
        Folder = Xdg + "/Dravik IT";
        File = Folder + "/Kelvor.conf";
        Logs = Dir.filePath("logs");
        ASSERT_TRUE(QDir().mkpath(Folder));
        ASSERT_TRUE(QDir().mkpath(Logs));
        Chmod(Xdg, 0755);
        ConfigDirs = std::make_unique<TScopedEnv>("XDG_CONFIG_DIRS", QFile::encodeName(Xdg));
        OldClock = SetSystemClock(&Clock);
    }

    void TearDown() override
    {
        if (Module) Module->ServiceStop();
        SetSystemClock(OldClock);
    }

    // A new service logging into an empty Logs.
    void StartService(const TSvcLogLimits &ALimits = {})
    {
        if (Module) Module->ServiceStop();
        QDir(Logs).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Logs));
        Module = std::make_unique<TKelvorServiceModule>();
        TSvcSeams Seams;
        Seams.ActiveSeatUser = [](uint) { return false; };
        Seams.Folder = Dir.filePath("prog/");
        Module->SetSeams(Seams);
        Module->ServiceStart(Logs, ALimits);
    }

    // One request of the kelvor beside the service, run by nobody.
    QString AskAsNobody(const QString &AText)
    {
        TPipeRequest Request;
        Request.Text = AText;
        Request.ClientUid = NobodyUid;
        Request.ClientUser = "nobody";
        Request.ClientPid = 4242;
        Request.Session = NobodyUid;
        Request.ClientImage = Dir.filePath("prog/kelvor");
        return Module->HandleRequest(Request);
    }

    QByteArray Log() { return FileBytes(Logs + "/KelvorService.log"); }
};

}  // namespace

// A user who may write the settings folder (0777, or shared and sticky without a file of root's)
// renames a file naming its own group in and out of place while it asks 2,000 times to move the
// clock: never accepted. Root's own file in folders only root can change still lets the group in.
TEST_F(ServiceGroupSetting, AFileRenamedInAndOutOfPlaceNeverCounts)
{
    StartService();
    for (const mode_t Mode : {mode_t(0777), mode_t(01777)}) {
        SCOPED_TRACE(QString::number(Mode, 8).toStdString());
        Chmod(Folder, Mode);
        const pid_t Renamer = StartRenamerAsNobody(Folder, "ServiceGroup=" + NobodysGroup() + "\n");
        ASSERT_GT(Renamer, 0);
        // The race needs the file to come and go while the requests run.
        ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(File); }, 10000)) << "the renamer did not start";
        int Accepted = 0;
        for (int I = 0; I < 2000; ++I)
            if (AskAsNobody("SETTIME\t1").startsWith("OK")) ++Accepted;
        kill(Renamer, SIGKILL);
        int Status = 0;
        waitpid(Renamer, &Status, 0);
        EXPECT_EQ(Accepted, 0);
        EXPECT_EQ(Clock.Sets, 0);
        QFile::remove(File);
        QFile::remove(Folder + "/.mine");
    }

    Chmod(Folder, 0755);
    TouchFile(File, "ServiceGroup=" + NobodysGroup() + "\n");
    Chmod(File, 0644);
    EXPECT_EQ(AskAsNobody("SETTIME\t1"), "OK\t1");
    EXPECT_EQ(Clock.Sets, 1);
    EXPECT_EQ(AskAsNobody("SETTIME\t2"), "OK\t2");
}

// Each way to the file as the check meets it: what it takes and why it says no, or nothing where
// there is no file.
TEST_F(ServiceGroupSetting, EveryStepToTheFileIsChecked)
{
    const QString Elsewhere = Dir.filePath("elsewhere");
    const QByteArray Setting = "ServiceGroup=" + NobodysGroup() + "\n";
    const auto Link = [](const QString &ATarget, const QString &APath) {
        ASSERT_EQ(::symlink(QFile::encodeName(ATarget).constData(), QFile::encodeName(APath).constData()), 0);
    };
    const auto MoveFolderAway = [&] {
        ASSERT_TRUE(QDir().mkpath(Elsewhere));
        ASSERT_TRUE(QDir().rename(Folder, Elsewhere + "/real"));
    };
    const struct {
        const char *What;
        std::function<void()> Make;
        bool Taken;
        QString Why;  // the end of the reason; empty: none
    } Cases[] = {
        {"root's file", [] {}, true, {}},
        {"root's relative link to a folder, with ..", [&] {
             MoveFolderAway();
             Link("../elsewhere/real", Folder);
         }, true, {}},
        {"nobody's link on the way", [&] {
             MoveFolderAway();
             Link(Elsewhere + "/real", Folder);
             ASSERT_EQ(::lchown(QFile::encodeName(Folder).constData(), NobodyUid, NobodyUid), 0);
         }, false, "the link " + Folder + " is owned by user 65534, not by root."},
        {"root's links in a ring", [&] {
             QDir(Folder).removeRecursively();
             Link(Xdg + "/ring", Folder);
             Link(Folder, Xdg + "/ring");
         }, false, " cannot be followed."},
        {"a pipe in place", [&] {
             QFile::remove(File);
             ASSERT_EQ(::mkfifo(QFile::encodeName(File).constData(), 0644), 0);
         }, false, "it is not a file."},
        {"no file in a folder others may write", [&] {
             QFile::remove(File);
             Chmod(Folder, 0777);
         }, false, {}},
        {"a file where the folder should be", [&] {
             QDir(Folder).removeRecursively();
             TouchFile(Folder, Setting);
         }, false, {}},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.What);
        QDir(Xdg).removeRecursively();
        QDir(Elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Folder));
        Chmod(Xdg, 0755);
        Chmod(Folder, 0755);
        TouchFile(File, Setting);
        Chmod(File, 0644);
        Case.Make();
        QString Ignored = "not cleared";
        EXPECT_EQ(::ServiceGroupSetting(&Ignored), Case.Taken ? QString::fromUtf8(NobodysGroup()) : QString());
        if (Case.Why.isEmpty())
            EXPECT_EQ(Ignored, QString());
        else
            EXPECT_TRUE(Ignored.startsWith("The setting ServiceGroup in " + File + " is ignored: ") && Ignored.endsWith(Case.Why))
                << Ignored.toStdString();
    }
}

// Root's file made unsafe and toggled between two reasons, or in and out of place, while a user
// asks 4,000 times: the line that says why the setting is ignored is one of that user's refused
// lines, so the log keeps a few of them and a count, and is not rotated. A reason that stays is
// written once.
TEST_F(ServiceGroupSetting, TogglingTheFileCannotFloodTheLog)
{
    const QByteArray Setting = "ServiceGroup=" + NobodysGroup() + "\n";
    const struct {
        const char *What;
        std::function<void(int)> Toggle;
        int Most;  // lines that say why, the one at the start included
    } Cases[] = {
        {"two modes", [&](int I) { Chmod(File, I % 2 ? 0664 : 0666); }, 11},
        {"in and out of place",
         [&](int I) {
             if (I % 2) {
                 QFile::remove(File);
             } else {
                 TouchFile(File, Setting);
                 Chmod(File, 0666);
             }
         },
         11},
        {"nothing", [](int) {}, 1},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.What);
        TouchFile(File, Setting);
        Chmod(File, 0666);
        StartService(TSvcLogLimits{10, 3600000, 100});  // one window for the whole run
        for (int I = 0; I < 4000; ++I) {
            Case.Toggle(I);
            EXPECT_TRUE(AskAsNobody("SETTIME\t1").startsWith("ERR\tChanging the clock is only for "));
        }
        Module->ServiceStop();
        Module.reset();
        EXPECT_FALSE(QFileInfo::exists(Logs + "/KelvorService.log.old"));
        const QByteArray Lines = Log();
        const qsizetype Why = Lines.count(
            "  The setting ServiceGroup in " + File.toUtf8() + " is ignored: it is writable by its group or by others (mode 06");
        EXPECT_GE(Why, 1);
        EXPECT_LE(Why, Case.Most) << Lines.left(3000).toStdString();
        EXPECT_TRUE(QRegularExpression("  Left out \\d+ more refusals for nobody \\(uid 65534\\) since ")
                        .match(QString::fromUtf8(Lines))
                        .hasMatch())
            << Lines.right(500).toStdString();
        QFile::remove(File);
    }
    EXPECT_EQ(Clock.Sets, 0);
}
