// The service's switch table, its log (line form, rotation, only between start and stop), its
// systemd unit and the install switches against a fake systemctl.
#include "service/UKelvorSvc.h"

#include "tests/service/RootOnlyTempDir.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Replaces the content of an existing file but keeps its owner, and its mode too unless APerms is
// given. A failed ASSERT here leaves just this helper, and the calling test goes on.
void WriteFile(const QString &APath, const QByteArray &AData, QFile::Permissions APerms = {})
{
    QFile File(APath);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate)) << APath.toStdString();
    File.write(AData);
    File.close();
    if (APerms) File.setPermissions(APerms);
}

}  // namespace

TEST(ServiceSwitches, PrefixAnyCaseAndAgentFirst)
{
    struct TCase {
        QStringList Args;
        TSvcAction Action;
        bool Silent;
    };
    // One prefix character is taken off and the rest must be the whole switch: "//agent" leaves
    // "/agent" and "/agents" is a different word, so both fall back to Serve. Agent wins over
    // install and uninstall whichever comes first.
    const TCase Cases[] = {
        {{}, TSvcAction::Serve, false},
        {{"/agent"}, TSvcAction::Agent, false},
        {{"-AGENT"}, TSvcAction::Agent, false},
        {{"/Agent"}, TSvcAction::Agent, false},
        {{"agent"}, TSvcAction::Serve, false},  // no prefix, no switch
        {{"//agent"}, TSvcAction::Serve, false},
        {{"/agents"}, TSvcAction::Serve, false},
        {{"/INSTALL"}, TSvcAction::Install, false},
        {{"-install", "/silent"}, TSvcAction::Install, true},
        {{"/Uninstall", "-SILENT"}, TSvcAction::Uninstall, true},
        {{"uninstall"}, TSvcAction::Serve, false},
        {{"/install", "/agent"}, TSvcAction::Agent, false},
        {{"/agent", "/uninstall"}, TSvcAction::Agent, false},
        {{"/", "-"}, TSvcAction::Serve, false},
    };
    for (const TCase &Case : Cases) {
        const TSvcSwitches Got = ParseSvcSwitches(Case.Args);
        EXPECT_EQ(Got.Action, Case.Action) << Case.Args.join(' ').toStdString();
        EXPECT_EQ(Got.Silent, Case.Silent) << Case.Args.join(' ').toStdString();
    }
}

TEST(ServiceLog, LineFormOnlyBetweenStartAndStop)
{
    QTemporaryDir Dir;
    TKelvorServiceModule Module;
    Module.Log("before the start");
    Module.ServiceStart(Dir.path());
    Module.Log(QString::fromUtf8("Zeit gesetzt: \xc3\xbc"));
    Module.ServiceStop();
    Module.Log("after the stop");

    const QByteArray Log = FileBytes(Dir.filePath("KelvorService.log"));
    // Splitting at the line feed leaves one empty piece after the last line. It is taken off
    // first, and three lines remain: start, message and stop.
    QList<QByteArray> Lines = Log.split('\n');
    ASSERT_EQ(Lines.takeLast(), QByteArray()) << "the log ends with a line end";
    ASSERT_EQ(Lines.size(), 3) << Log.toStdString();
    // Two blanks part the time from the text, and the carriage return is still there because the
    // split removed just the line feed. The capture is the text alone.
    const QRegularExpression Form("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  ([^\r\n]*)\r$");
    QStringList Texts;
    for (const QByteArray &Line : Lines) {
        const auto Match = Form.match(QString::fromUtf8(Line));
        ASSERT_TRUE(Match.hasMatch()) << Line.toStdString();
        Texts << Match.captured(1);
    }
    EXPECT_EQ(Texts, QStringList({"Kelvor Service " + OwnVersionText() + " started.",
                                  QString::fromUtf8("Zeit gesetzt: \xc3\xbc"), "Kelvor Service stopped."}));
    EXPECT_FALSE(Log.startsWith("\xef\xbb\xbf"));
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(OwnVersionText()).hasMatch());
}

TEST(ServiceLog, RotatesOneBytePastHalfAMebibyte)
{
    QTemporaryDir Dir;
    const QString Name = Dir.filePath("KelvorService.log");
    TSvcLog Log;
    // The log is started before the files are put in place by hand, so the test also shows that
    // the size is looked up on disk for each line and not remembered from the start.
    Log.Start(Dir.path());

    // Exactly at the limit: the line is appended.
    WriteFile(Name, QByteArray(TSvcLog::MaxBytes, 'a'));
    WriteFile(Name + ".old", "older generation");
    Log.Log("at the limit");
    EXPECT_GT(QFileInfo(Name).size(), TSvcLog::MaxBytes);
    EXPECT_EQ(FileBytes(Name + ".old"), "older generation");

    // One byte more: the file becomes ".old", replacing the older one, and a new log starts.
    WriteFile(Name, QByteArray(TSvcLog::MaxBytes + 1, 'b'));
    // The size is judged before the new line is added. That is why a file of exactly MaxBytes
    // could grow past the limit above, while this one, a byte larger, is moved away first.
    Log.Log("past the limit");
    EXPECT_EQ(FileBytes(Name + ".old"), QByteArray(TSvcLog::MaxBytes + 1, 'b'));
    EXPECT_TRUE(FileBytes(Name).endsWith("  past the limit\r\n"));
    // The new log holds this one line: 19 characters of time, 2 blanks, 14 of text and 2 for the
    // line end make 37 bytes.
    EXPECT_LT(QFileInfo(Name).size(), 64);
}

TEST(ServiceLog, UnwritableFolderLosesTheLineOnly)
{
    TSvcLog Log;
    Log.Start("/nonexistent/kelvor-log");
    Log.Log("lost");  // must not throw or crash
    EXPECT_FALSE(QFileInfo::exists("/nonexistent/kelvor-log/KelvorService.log"));
}

TEST(ServiceLog, FolderFromSystemd)
{
    {
        // systemd separates several log folders with colons; the first one is taken.
        TScopedEnv Logs("LOGS_DIRECTORY", "/var/log/kelvor-a:/var/log/other");
        EXPECT_EQ(TSvcLog::DefaultFolder(), "/var/log/kelvor-a");
    }
    TScopedEnv Logs("LOGS_DIRECTORY", QByteArray());
    // The fallback is the same folder that LogsDirectory=kelvor in the unit makes systemd create.
    EXPECT_EQ(TSvcLog::DefaultFolder(), "/var/log/kelvor");
}

// ---- The unit ----

TEST(ServiceUnit, KeysAndNoHomeOrTmpProtection)
{
    const QString Text = QString::fromUtf8(ServiceUnitText("/usr/bin/kelvor-service"));
    for (const char *Line : {"ExecStart=/usr/bin/kelvor-service\n", "RuntimeDirectory=kelvor\n", "LogsDirectory=kelvor\n",
                             "Restart=on-failure\n", "WantedBy=multi-user.target\n"})
        EXPECT_TRUE(Text.contains(Line)) << Line;
    EXPECT_TRUE(Text.contains(QRegularExpression("\nDescription=Sets the clock and the time zone of this computer [^\n]*lock screen\\.\n")));
    EXPECT_FALSE(Text.contains("ProtectHome")) << "the agent reads the user's X authority";
    EXPECT_FALSE(Text.contains("PrivateTmp"));
    // The blank makes the quotes necessary. systemd expands "%" and "$" in ExecStart, so each is
    // doubled: "100%/$x" is written as "100%%/$$x". Left single, they would be replaced and the
    // path would name another program.
    EXPECT_TRUE(QString::fromUtf8(ServiceUnitText("/opt/my kelvor/100%/$x/kelvor-service"))
                    .contains("ExecStart=\"/opt/my kelvor/100%%/$$x/kelvor-service\"\n"));
}

TEST(ServiceUnit, AcceptedBySystemdAnalyze)
{
    const QString Analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (Analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed";
    QTemporaryDir Dir;
    // A program in a folder with a blank and a percent sign, so the quoting is checked too.
    ASSERT_TRUE(QDir(Dir.path()).mkpath("bin 100%"));
    const QString Program = Dir.filePath("bin 100%/kelvor-service");
    // The verification also looks for the program named in ExecStart, so a real executable has to
    // lie at that path.
    ASSERT_TRUE(QFile::copy("/bin/true", Program));
    const QString Unit = Dir.filePath(ServiceUnitName());
    WriteFile(Unit, ServiceUnitText(Program));
    QProcess Run;
    Run.setProcessChannelMode(QProcess::MergedChannels);
    Run.start(Analyze, {"verify", "--man=no", Unit});
    ASSERT_TRUE(Run.waitForFinished(60000));
    const QString Out = QString::fromLocal8Bit(Run.readAll());
    // A failure that speaks of the bus or of permissions comes from the surroundings, such as a
    // container, and not from the unit, so the test is skipped. Another failure goes on to the
    // check below.
    if (Run.exitCode() != 0 && Out.contains(QRegularExpression("Failed to (initialize|connect)|bus|Permission denied")))
        GTEST_SKIP() << "systemd-analyze cannot verify here: " << Out.toStdString();
    EXPECT_EQ(Run.exitCode(), 0) << Out.toStdString();
    // Warnings can come with exit code 0. They name the unit's file, so the folder's path in the
    // output gives them away.
    EXPECT_FALSE(Out.contains(Dir.path())) << Out.toStdString();  // no complaint about the unit
}

// ---- The install switches ----

// A program folder as the package installs it (root's, mode 755, kelvor beside the service, in
// folders that are root's up to "/"), a unit folder, and a fake systemctl on PATH that writes its
// arguments to a list.
class ServiceInstall : public ::testing::Test {
protected:
    // Runs before each test, and the refusal test calls it again before each of its cases. It
    // therefore sets owner, modes and files anew instead of relying on a new folder. A skip here
    // also keeps the test body from running.
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "the install checks need files owned by root; run as root";
        if (!Made) GTEST_SKIP() << Unmade.toStdString();
        ASSERT_TRUE(QDir(Dir.path()).mkpath("prog") && QDir(Dir.path()).mkpath("units") && QDir(Dir.path()).mkpath("fakebin"));
        ASSERT_EQ(::chown(QFile::encodeName(Dir.path()).constData(), 0, 0), 0);
        ::chmod(QFile::encodeName(Dir.path()).constData(), 0755);
        const auto Exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                          | QFile::ReadOther | QFile::ExeOther;
        QFile::setPermissions(Dir.filePath("prog"), Exec);
        WriteFile(Program(), "#!/bin/sh\n", Exec);
        WriteFile(Dir.filePath("prog/kelvor"), "#!/bin/sh\n", Exec);
        SetSystemctl(0);
    }

    QString Program() const { return Dir.filePath("prog/kelvor-service"); }
    QString Unit() const { return Dir.filePath("units/KelvorService.service"); }
    // One entry for each run of the fake systemctl, in order. The list keeps growing through a
    // test, so an expectation names the calls made earlier as well.
    QStringList Calls() const
    {
        return QString::fromUtf8(FileBytes(Dir.filePath("calls"))).split('\n', Qt::SkipEmptyParts);
    }

    // The script notes its arguments first and then ends with AExitCode, so failed calls are
    // listed too. With 1 it also writes "Failed to frobnicate" to its error output, which the
    // installer is expected to pass on; with 0 it stays quiet.
    void SetSystemctl(int AExitCode)
    {
        WriteFile(Dir.filePath("fakebin/systemctl"),
                  QString("#!/bin/sh\necho \"$*\" >> '%1'\n[ %2 -eq 0 ] || echo 'Failed to frobnicate' >&2\nexit %2\n")
                      .arg(Dir.filePath("calls")).arg(AExitCode).toUtf8(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Returns the exit code of the install. The stream appends to AErr, so text from an earlier
    // call stays in front unless the test clears it.
    int Install(QString &AErr)
    {
        QString Out;
        QTextStream OutStream(&Out), ErrStream(&AErr);
        return InstallService(Program(), false, OutStream, ErrStream);
    }
    int Uninstall(QString &AErr)
    {
        QString Out;
        QTextStream OutStream(&Out), ErrStream(&AErr);
        return UninstallService(false, OutStream, ErrStream);
    }

    // Must stand before Made, whose initialiser passes it on to receive the reason for a failure;
    // declared later, it would be constructed afterwards and lose that text.
    QString Unmade;
    std::unique_ptr<QTemporaryDir> Made = MakeRootOnlyTempDir(Unmade);
    // Members are built before SetUp can skip the test, so a missing folder has to be bearable
    // here.
    QDir Dir{Made ? Made->path() : QString()};
    // Sends the unit file to the test's folder, so that the computer's own systemd units are left
    // alone.
    TScopedEnv Units{"KELVOR_SYSTEMD_DIR", Dir.filePath("units").toUtf8()};
    // The fake's folder comes first and hides a real systemctl, while the system folders stay
    // reachable for other tools.
    TScopedEnv Path{"PATH", (Dir.filePath("fakebin") + ":/usr/bin:/bin").toUtf8()};
};

TEST_F(ServiceInstall, WritesTheUnitEnablesAndRemovesIt)
{
    QString Err;
    ASSERT_EQ(Install(Err), 0) << Err.toStdString();
    EXPECT_EQ(FileBytes(Unit()), ServiceUnitText(Program()));
    struct stat St {};
    ASSERT_EQ(::stat(QFile::encodeName(Unit()).constData(), &St), 0);
    // The whole mode is compared, special bits included, so the result may not depend on the umask
    // of whoever runs the install.
    EXPECT_EQ(St.st_mode & 07777, 0644u);
    // The reload has to come first, as systemd must have read the new unit before it can enable
    // it.
    EXPECT_EQ(Calls(), QStringList({"daemon-reload", "enable --now KelvorService.service"}));

    ASSERT_EQ(Uninstall(Err), 0) << Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Unit()));
    // The service is stopped and disabled while its unit still exists; the second reload lets
    // systemd forget the removed file.
    EXPECT_EQ(Calls(), QStringList({"daemon-reload", "enable --now KelvorService.service",
                                    "disable --now KelvorService.service", "daemon-reload"}));

    EXPECT_EQ(Uninstall(Err), 1);  // nothing left to remove
    EXPECT_TRUE(Err.contains("is not installed")) << Err.toStdString();
}

TEST_F(ServiceInstall, RefusedWhenOthersCouldReplaceWhatRunsAsRoot)
{
    struct TCase {
        const char *What;
        // Changes one thing in a folder that would otherwise be accepted, so the refusal can be
        // traced to that change.
        std::function<void(const QString &)> Spoil;  // given the program's folder
        QString Why;
    };
    const auto Chmod = [](const QString &APath, mode_t AMode) { ::chmod(QFile::encodeName(APath).constData(), AMode); };
    // The group is set to the same number as the user. The ASSERT leaves just the lambda, which
    // works because it returns nothing.
    const auto Chown = [](const QString &APath, uid_t AUid) { ASSERT_EQ(::chown(QFile::encodeName(APath).constData(), AUid, AUid), 0); };
    const QString Prog = Dir.filePath("prog");
    const QString Above = Dir.path();
    const TCase Cases[] = {
        {"folder writable by others", [&](const QString &P) { Chmod(P, 0777); }, "writable"},
        {"folder writable by its group", [&](const QString &P) { Chmod(P, 0775); }, "writable"},
        {"program not root's", [&](const QString &P) { Chown(P + "/kelvor-service", 65534); }, "owned by user 65534"},
        {"kelvor not root's", [&](const QString &P) { Chown(P + "/kelvor", 65534); }, "owned by user 65534"},
        {"kelvor writable by others", [&](const QString &P) { Chmod(P + "/kelvor", 0757); }, "writable"},
        {"no kelvor beside", [](const QString &P) { QFile::remove(P + "/kelvor"); }, "no "},
        // Whoever may rename the program's folder can put one of their own in its place.
        {"folder above a user's", [&](const QString &) { Chown(Above, 65534); },
         "the folder " + Above + " is owned by user 65534, not by root"},
        {"folder above writable by others", [&](const QString &) { Chmod(Above, 0777); },
         "the folder " + Above + " is writable by its group or by others"},
        {"folder above shared and sticky, as /tmp", [&](const QString &) { Chmod(Above, 01777); },
         "the folder " + Above + " is a shared folder"},
        {"kelvor a link into a user's folder", [&](const QString &P) {
             // Here the file and its folder "bin" stay root's, and just the folder above them
             // changes hands. The refusal therefore has to follow the link and check the folders
             // above its target, not merely those above the link.
             const QString Elsewhere = Above + "/elsewhere";
             ASSERT_TRUE(QDir().mkpath(Elsewhere + "/bin"));
             // The modes are set outright so that a loose umask cannot make "writable" the reason
             // before the owner is looked at.
             Chmod(Elsewhere, 0755);
             Chmod(Elsewhere + "/bin", 0755);
             ASSERT_TRUE(QFile::rename(P + "/kelvor", Elsewhere + "/bin/kelvor"));
             ASSERT_TRUE(QFile::link(Elsewhere + "/bin/kelvor", P + "/kelvor"));
             Chown(Elsewhere, 65534);
         }, "the folder " + Above + "/elsewhere is owned by user 65534"},
    };
    for (const TCase &Case : Cases) {
        SetUp();  // a fresh, safe folder
        Case.Spoil(Prog);
        QString Err;
        EXPECT_EQ(Install(Err), 1) << Case.What;
        EXPECT_TRUE(Err.startsWith("Kelvor Service not installed: ") && Err.contains(Case.Why)) << Case.What << ": " << Err.toStdString();
        // The checks have to come before the first change: a refused install leaves no unit behind
        // and has not called systemctl.
        EXPECT_FALSE(QFileInfo::exists(Unit())) << Case.What;
        EXPECT_TRUE(Calls().isEmpty()) << Case.What;
        // Both programs are removed because SetUp would just truncate them: a file given to user
        // 65534 would keep that owner, and a link would be followed so that the new content landed
        // in "elsewhere".
        QFile::remove(Dir.filePath(QStringLiteral("prog/kelvor")));
        QFile::remove(Program());
        QDir(Dir.filePath("elsewhere")).removeRecursively();
    }

    // Under /tmp itself: root's and sticky, yet anyone may take a name there that is missing or
    // was cleaned away.
    if (!QFileInfo(QStringLiteral("/tmp")).isDir()) return;
    QTemporaryDir InTmp(QStringLiteral("/tmp/kelvor-install-XXXXXX"));
    ASSERT_TRUE(InTmp.isValid());
    // The folder and the programs in it pass the checks by themselves, which leaves /tmp above
    // them as the one thing to object to.
    Chmod(InTmp.path(), 0755);
    ASSERT_TRUE(QFile::copy("/bin/true", InTmp.filePath("kelvor-service")));
    ASSERT_TRUE(QFile::copy("/bin/true", InTmp.filePath("kelvor")));
    // Asks for the reason directly, without an install, so the full sentence can be compared.
    EXPECT_EQ(InstallRefusal(InTmp.filePath("kelvor-service")),
              "the folder /tmp is a shared folder that others may write, so the program must not live under it: "
              "anyone may take a name there that is missing or was cleaned away");
}

TEST_F(ServiceInstall, NoSystemdAndFailingSystemctl)
{
    QString Err;
    {
        // The units folder holds no programs, so the search for systemctl fails. The block limits
        // this PATH to the two calls inside it.
        TScopedEnv NoPath("PATH", Dir.filePath("units").toUtf8());  // no systemctl on it
        EXPECT_EQ(Install(Err), 1);
        EXPECT_TRUE(Err.contains("needs systemd")) << Err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Unit()));
        Err.clear();
        EXPECT_EQ(Uninstall(Err), 1);
        EXPECT_TRUE(Err.contains("needs systemd")) << Err.toStdString();
    }
    SetSystemctl(1);
    Err.clear();
    EXPECT_EQ(Install(Err), 1);
    // The message names the step, its exit code and what systemctl wrote to its error output, so
    // the user sees the cause and not just a failure.
    EXPECT_TRUE(Err.contains("systemctl daemon-reload failed (exit code 1): Failed to frobnicate")) << Err.toStdString();
    EXPECT_EQ(Calls(), QStringList({"daemon-reload"}));  // not enabled after a failed reload
}
