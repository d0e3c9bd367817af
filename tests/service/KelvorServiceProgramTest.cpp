// The kelvor-service program itself: served in the foreground until SIGTERM, and its install
// switches naming the program file that runs.
#include "service/UKelvorSvc.h"

#include "tests/service/RootOnlyTempDir.h"
#include "tests/support/ScriptFiles.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ServiceBin = QStringLiteral(KELVOR_SERVICE_BIN);

}  // namespace

TEST(KelvorServiceProgram, SigtermStopsWithTheLastLine)
{
    QTemporaryDir Logs;
    QProcess Service;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    // The log goes to a fresh temporary folder, so the line count further down sees this run
    // alone.
    Env.insert("LOGS_DIRECTORY", Logs.path());
    Service.setProcessEnvironment(Env);
    Service.start(ServiceBin, {});
    ASSERT_TRUE(Service.waitForStarted(10000));
    const QString Log = Logs.filePath("KelvorService.log");
    // A started process may not have reached its serving loop yet. Waiting for the line together
    // with its CRLF shows that the service is up and that the first log line is complete before
    // the signal is sent.
    ASSERT_TRUE(WaitFor([&] { return FileBytes(Log).contains("started.\r\n"); }, 10000));
    EXPECT_EQ(Service.state(), QProcess::Running);

    Service.terminate();  // SIGTERM, as systemd stops it
    ASSERT_TRUE(Service.waitForFinished(10000));
    EXPECT_EQ(Service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Service.exitCode(), 0);
    // Each log line ends in CRLF, so splitting at the line feed leaves the carriage return on each
    // piece and an empty piece after the last: two lines give three. The size is asserted because
    // the indexes below rely on it.
    const QList<QByteArray> Lines = FileBytes(Log).split('\n');
    ASSERT_EQ(Lines.size(), 3);
    EXPECT_TRUE(Lines[0].endsWith("  Kelvor Service " + OwnVersionText().toUtf8() + " started.\r"));
    EXPECT_TRUE(Lines[1].endsWith("  Kelvor Service stopped.\r"));
    EXPECT_EQ(Lines[2], QByteArray());
}

TEST(KelvorServiceProgram, InstallNamesTheRunningProgramSilently)
{
    if (geteuid() != 0) GTEST_SKIP() << "the install checks need files owned by root; run as root";
    QString Why;
    const std::unique_ptr<QTemporaryDir> Made = MakeRootOnlyTempDir(Why);
    if (!Made) GTEST_SKIP() << Why.toStdString();
    const QTemporaryDir &Dir = *Made;
    ASSERT_TRUE(QDir(Dir.path()).mkpath("prog") && QDir(Dir.path()).mkpath("units") && QDir(Dir.path()).mkpath("fakebin"));
    const QString Program = Dir.filePath("prog/kelvor-service");
    // The switches run from this copy, so the unit text compared below must name the copy's path
    // and not that of the built program.
    ASSERT_TRUE(QFile::copy(ServiceBin, Program));
    ASSERT_TRUE(QFile::copy("/bin/true", Dir.filePath("prog/kelvor")));
    // Appends the arguments of each call as one line to "calls". With fakebin first in PATH, a
    // systemctl looked up there is this script, and the system's own units stay untouched.
    ASSERT_TRUE(
        WriteScript(Dir.filePath("fakebin/systemctl"), QString("echo \"$*\" >> '%1'").arg(Dir.filePath("calls"))));
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("PATH", Dir.filePath("fakebin") + ":/usr/bin:/bin");
    Env.insert("KELVOR_SYSTEMD_DIR", Dir.filePath("units"));
    // Returns the exit code and replaces AOut with standard output followed by standard error, so
    // an empty AOut means silence on both.
    const auto Run = [&](const QStringList &AArgs, QByteArray &AOut) {
        QProcess Service;
        Service.setProcessEnvironment(Env);
        Service.start(Program, AArgs);
        EXPECT_TRUE(Service.waitForFinished(30000));
        AOut = Service.readAllStandardOutput() + Service.readAllStandardError();
        return Service.exitCode();
    };
    QByteArray Out;
    // Mixed case and either prefix, dash or slash, must be accepted.
    ASSERT_EQ(Run({"-INSTALL", "/Silent"}, Out), 0) << Out.toStdString();
    EXPECT_EQ(Out, QByteArray());
    EXPECT_EQ(FileBytes(Dir.filePath("units/KelvorService.service")), ServiceUnitText(Program));
    ASSERT_EQ(Run({"/uninstall"}, Out), 0) << Out.toStdString();
    EXPECT_TRUE(Out.contains("uninstalled")) << Out.toStdString();
    // The file holds both runs in order: install reloads before enabling, uninstall disables
    // before reloading.
    EXPECT_EQ(FileBytes(Dir.filePath("calls")), "daemon-reload\nenable --now KelvorService.service\n"
                                              "disable --now KelvorService.service\ndaemon-reload\n");

    // Made writable by others, the program folder is refused before anything is written.
    ::chmod(QFile::encodeName(Dir.filePath("prog")).constData(), 0777);
    EXPECT_EQ(Run({"/install"}, Out), 1);
    EXPECT_TRUE(Out.contains("writable by its group or by others")) << Out.toStdString();
    // Holds only if the uninstall above removed the unit and the refused install wrote no new one.
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath("units/KelvorService.service")));
}
