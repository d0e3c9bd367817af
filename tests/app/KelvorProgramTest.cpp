// The kelvor program itself, run as a subprocess in this test's network namespace with the
// test's private home: the console switches, the reset, the single-instance lock per port,
// the display check, the clock shift and the port reservation. The children never see the
// machine's clock, sysctl or pkexec: the clock is a file, the reserved-ports list and the
// sysctl drop-in are files of the test, and pkexec on their PATH is a script that refuses.

#include "app/USingleInstance.h"
#include "app/UStoredState.h"
#include "platform/portowner.h"
#include "tests/support/ScriptFiles.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// The path comes from the build as a macro, so the tests start the program that was built with
// them and not one found on PATH.
const QString Program = QStringLiteral(KELVOR_PROGRAM_BIN);

// Code stays -1 when the program was killed, crashed or never started, a value no test expects. A
// run on a pseudo-terminal leaves Err empty, because there both streams arrive in Out.
struct TRun {
    int Code = -1;
    QString Out, Err;
};

// Each test gets a new fixture, hence its own home and its own Sys folder for the files that stand
// in for the system. Run is for calls that end by themselves, Start and Stop for copies that keep
// running; Env gives both the same redirections.
class KelvorProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no child starts unless the
        // script and the clock file are in place.
        REQUIRE_TEST_NETNS();
        ASSERT_TRUE(WriteScript(Sys.filePath("pkexec"), "exit 127"));
        // A shift of zero is the starting point; a test that expects no clock change compares the
        // file with exactly these bytes.
        ASSERT_TRUE(WriteBytes(ClockFile, "0\n"));
    }
    void TearDown() override
    {
        // A test that broke off early can leave copies that still hold their ports and locks,
        // which the next test would run into. Copies that Stop has already ended stay in the list,
        // and killing them again does nothing. This happens before the members are destroyed, so
        // the folders still exist while the children end.
        for (auto &P : Running) {
            P->kill();
            P->waitForFinished(5000);
        }
    }

    // Without ADisplay all three variables are removed, so the child finds no display even if the
    // tests themselves run on a desktop or with the offscreen platform. With it, Qt draws
    // offscreen and needs no screen.
    QProcessEnvironment Env(bool ADisplay) const
    {
        QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
        E.remove("DISPLAY");
        E.remove("WAYLAND_DISPLAY");
        if (ADisplay)
            E.insert("QT_QPA_PLATFORM", "offscreen");
        else
            E.remove("QT_QPA_PLATFORM");
        E.insert("KELVOR_CLOCK_FILE", ClockFile);
        E.insert("KELVOR_RESERVED_PORTS_FILE", ProcFile);
        E.insert("KELVOR_SYSCTL_DROPIN", DropIn);
        // Sys goes in front, so the refusing pkexec script is found before the system's own; the
        // rest of PATH stays usable.
        E.insert("PATH", Sys.path() + ":" + E.value("PATH"));
        return E;
    }

    // Blocks until the program has ended. Standard input is the null device, so a question can
    // neither be answered nor wait for a key.
    TRun Run(const QStringList &AArgs, bool ADisplay = false, const QString &AAs = QString())
    {
        QProcess P;
        P.setProcessEnvironment(Env(ADisplay));
        P.setStandardInputFile(QProcess::nullDevice());
        // AAs is a numeric id used for both user and group: "65534" gives --reuid=65534
        // --regid=65534, and the extra groups are dropped too. setpriv then replaces itself with
        // the program, so the exit code read below is the program's own. Changing the user needs
        // root.
        if (AAs.isEmpty())
            P.start(Program, AArgs);
        else  // as another user
            P.start("setpriv", QStringList{"--reuid=" + AAs, "--regid=" + AAs, "--clear-groups", Program} + AArgs);
        TRun R;
        // After a minute the run counts as hung. The second wait collects the killed child before
        // P is destroyed, and Code keeps its -1.
        if (!P.waitForFinished(60000)) {
            P.kill();
            P.waitForFinished();
            R.Err = "did not end";
            return R;
        }
        // exitCode() means nothing after a crash, so a crash is reported as -1.
        R.Code = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
        R.Out = QString::fromUtf8(P.readAllStandardOutput());
        R.Err = QString::fromUtf8(P.readAllStandardError());
        return R;
    }

    // A normal start with a display; returns once it holds the lock of its port and has made
    // its identity (a second copy shares the data folder).
    QProcess *Start(const QStringList &AArgs, int APort)
    {
        auto P = std::make_unique<QProcess>();
        P->setProcessEnvironment(Env(true));
        P->start(Program, AArgs);
        QProcess *Raw = P.get();
        // The process goes into the list before the wait, so TearDown ends it even if it never
        // comes up. Raw stays valid when the vector grows, as only the owning pointers move.
        Running.push_back(std::move(P));
        const QString Identity = Home.DataFolder() + "/identity.key";
        // For a second copy the identity file is already there, so in that case only the lock of
        // APort decides.
        const bool Up = WaitFor(
            [&] { return IsInstanceRunningOnPort(APort) && QFileInfo::exists(Identity); }, 30000);
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form. The caller gets the process either way.
        EXPECT_TRUE(Up) << "port " << APort << ": " << Raw->readAllStandardError().toStdString();
        EXPECT_EQ(Raw->state(), QProcess::Running);
        return Raw;
    }

    // SIGTERM closes the window the normal way.
    static void Stop(QProcess *AProcess)
    {
        // Without a handler SIGTERM would end the process as a crash, so the normal exit with code
        // 0 checked below shows that the program caught it and shut down in order. A failed ASSERT
        // leaves only this function; the calling test goes on.
        AProcess->terminate();
        ASSERT_TRUE(AProcess->waitForFinished(20000));
        EXPECT_EQ(AProcess->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(AProcess->exitCode(), 0);
    }

    // What a used station leaves: data folder, the earlier name's folder, settings, user key.
    QStringList MakeUserData()
    {
        // Returns the files but not their folders. The identity key is first in the list, and the
        // terminal test takes Data.first() as its sign that the data is gone. All files get the
        // same settings text, since the tests look only at whether they exist.
        const QString Data = Home.DataFolder(), Config = Home.Path() + "/.config";
        QDir().mkpath(Data + "/ReceivedFiles");
        QDir().mkpath(Home.Path() + "/.local/share/Ulvenor");
        QDir().mkpath(Config + "/Dravik IT");
        const QStringList Files = {Data + "/identity.key",
                                   Data + "/database.key",
                                   Data + "/chatapp.db",
                                   Data + "/Dravik IT Kelvor database key.tpmkey",
                                   Data + "/ReceivedFiles/photo.jpg",
                                   Home.Path() + "/.local/share/Ulvenor/identity.key",
                                   Config + "/Dravik IT/Kelvor.conf",
                                   Config + "/Kelvor.conf",
                                   Config + "/Dravik IT/kelvor-user.key"};
        for (const QString &File : Files)
            EXPECT_TRUE(WriteBytes(File, "[General]\nDisplayName=x\n"));
        return Files;
    }

    static bool AllExist(const QStringList &AFiles)
    {
        return std::all_of(AFiles.begin(), AFiles.end(), [](const QString &F) { return QFileInfo::exists(F); });
    }

    TTempHome Home;
    // Must stay above the three paths below: members are initialised in the order of declaration,
    // and the paths are built from this folder.
    QTemporaryDir Sys;
    const QString ClockFile = Sys.filePath("clock");
    // Not created by SetUp; a test that needs an existing list writes it first.
    const QString ProcFile = Sys.filePath("ip_local_reserved_ports");
    // Nothing in the fixture makes the folder sysctl.d, so the program has to create it before it
    // can write the setting.
    const QString DropIn = Sys.filePath("sysctl.d/90-kelvor-reserved-ports.conf");
    std::vector<std::unique_ptr<QProcess>> Running;
};

// Compared with the whole standard output, so a change to the program's help text, even in its
// spacing, has to be made here as well.
const QString Overview = QStringLiteral(
    "Kelvor - command-line switches\n"
    "\n"
    "  /?                       This list.\n"
    "  /reset                   Reset Kelvor for this user to a fresh install:\n"
    "                           settings, messages, groups, tasks, log, keys and\n"
    "                           identity are deleted. Asks first.\n"
    "                           Add /y to skip the question.\n"
    "  /reserveports            Reserve Kelvor's network ports so the system does not\n"
    "                           hand them to other programs. Run as root (sudo).\n"
    "  /safe                    Start Kelvor with safe display settings: the plain\n"
    "                           Classic style, default colours and text size, on the\n"
    "                           main monitor. Asks afterwards whether to keep them.\n"
    "  /safe dpi=system         The same, and let the system do the scaling (text is a\n"
    "                           little soft, but the layout is always right). For\n"
    "                           4K/300% or remote desktop screens that show Kelvor wrong.\n"
    "  /port <n>                Run on discovery port n and data port n+1, for a\n"
    "                           second copy on one computer (testing).\n"
    "  /timesync                Allow Time Sync on the admin station (name ending in\n"
    "                           _admin): the button in View > Time Sync and the\n"
    "                           /timesync chat command. Without it the window only\n"
    "                           shows the clocks and the acoustic check.\n"
    "\n"
    "Exit codes: 0 = done, 1 = failed, 2 = cancelled or not finished yet.\n");

// Expected as the complete error output, including the leading spaces and the line end.
const QString RunningLine = QStringLiteral("  FAILED: Kelvor is running. Close it first (File > Quit).\n");
}  // namespace

TEST_F(KelvorProgram, HelpPrintsTheOverviewAndWinsOverReset)
{
    // The data is there so that the last case, "/reset /y /?", would visibly delete something if
    // the reset ran before the help.
    const QStringList Data = MakeUserData();
    for (const QStringList &Args : {QStringList{"/?"}, QStringList{"-HELP"}, QStringList{"/? ", "/h"} /* "/? " is no switch */,
                                    QStringList{"/reset", "/y", "/?"}}) {
        const TRun R = Run(Args);
        EXPECT_EQ(R.Code, 0) << Args.join(' ').toStdString();
        EXPECT_EQ(R.Out, Overview) << Args.join(' ').toStdString();
        EXPECT_EQ(R.Err, QString());
    }
    EXPECT_TRUE(AllExist(Data));
}

TEST_F(KelvorProgram, ResetWithYesLeavesNoDataKeysOrSettings)
{
    const QStringList Data = MakeUserData();
    QTemporaryDir Outside;
    ASSERT_TRUE(WriteBytes(Outside.filePath("mine.txt"), "keep"));
    // A link inside the data folder that points out of it: the reset has to remove the link itself
    // and not follow it, or mine.txt would be lost.
    ASSERT_TRUE(QFile::link(Outside.path(), Home.DataFolder() + "/ReceivedFiles/linked"));

    // Also covers the dash form, capital letters and the long form of /y.
    const TRun R = Run({"-RESET", "/yes"});
    EXPECT_EQ(R.Code, 0) << R.Err.toStdString();
    const QString DataFolder = Home.Path() + "/.local/share/Kelvor";
    EXPECT_EQ(R.Out, "Kelvor: reset for user " + UserName() + "\n" +
                         "  Keys removed.\n  Data folder cleared: " + DataFolder +
                         ".\n  Settings removed.\nDone: Kelvor starts as a fresh install next time.\n");
    for (const QString &File : Data)
        EXPECT_FALSE(QFileInfo::exists(File)) << File.toStdString();
    EXPECT_FALSE(QFileInfo::exists(DataFolder));
    EXPECT_FALSE(QFileInfo::exists(Home.Path() + "/.local/share/Ulvenor"));
    EXPECT_EQ(FileBytes(Outside.filePath("mine.txt")), "keep");

    // Nothing left to do is done as well.
    EXPECT_EQ(Run({"/reset", "/y"}).Code, 0);
}

TEST_F(KelvorProgram, ResetWithoutTerminalOrDisplayCancels)
{
    // Run offers neither a terminal nor a display, so the question cannot be put. That has to
    // count as a no: code 2 and every file kept.
    const QStringList Data = MakeUserData();
    const TRun R = Run({"/reset"});
    EXPECT_EQ(R.Code, 2);
    EXPECT_TRUE(R.Out.endsWith("  Cancelled - nothing was changed.\n")) << R.Out.toStdString();
    EXPECT_TRUE(AllExist(Data));
    // The bare word is no switch: a normal start, which has no display here.
    const TRun Bare = Run({"reset"});
    // Code 1 is the failed display check, where a reset without an answer would have given 2.
    EXPECT_EQ(Bare.Code, 1);
    EXPECT_TRUE(AllExist(Data));
}

namespace {
// Runs the program on a pseudo-terminal and answers its question with AAnswer.
TRun RunOnTerminal(const QStringList &AArgs, const QProcessEnvironment &AEnv, const QByteArray &AAnswer)
{
    // All strings and pointer arrays are built before the fork, because the child of a process
    // that may have threads should not allocate memory before execve. Strings and EnvStrings own
    // the bytes that Argv and Envp point into, so they must not change afterwards.
    std::vector<QByteArray> Strings{QFile::encodeName(Program)};
    for (const QString &A : AArgs)
        Strings.push_back(A.toLocal8Bit());
    std::vector<QByteArray> EnvStrings;
    for (const QString &E : AEnv.toStringList())
        EnvStrings.push_back(E.toLocal8Bit());
    std::vector<char *> Argv, Envp;
    for (QByteArray &S : Strings)
        Argv.push_back(S.data());
    Argv.push_back(nullptr);
    for (QByteArray &S : EnvStrings)
        Envp.push_back(S.data());
    Envp.push_back(nullptr);

    TRun R;
    int Master = -1;
    // The child gets the new terminal as its input, output and error output, and as its
    // controlling terminal.
    const pid_t Pid = forkpty(&Master, nullptr, nullptr, nullptr);
    if (Pid == 0) {
        execve(Argv[0], Argv.data(), Envp.data());
        // Reached only if execve failed. _exit skips the exit handlers and the buffered output
        // that the child copied from the test process.
        _exit(127);
    }
    if (Pid < 0)
        return R;
    QByteArray Seen;
    bool Answered = false;
    for (;;) {
        // The 20 seconds limit each silence, not the whole run.
        pollfd P{Master, POLLIN, 0};
        if (poll(&P, 1, 20000) <= 0)
            break;
        char Buf[4096];
        const ssize_t N = read(Master, Buf, sizeof Buf);
        if (N <= 0)
            break;  // EIO once the program has ended
        Seen.append(Buf, int(N));
        // The search covers all output so far, as the prompt may arrive split over two reads. The
        // prompt then stays in Seen, so without Answered the reply would be sent again after each
        // further read.
        if (!Answered && Seen.contains("[y/N] ")) {
            Answered = true;
            [[maybe_unused]] const ssize_t W = write(Master, AAnswer.constData(), size_t(AAnswer.size()));
        }
    }
    // Closing the master hangs up the terminal, which sends SIGHUP to a child still running after
    // a timeout. This has to come before waitpid, which waits without a limit.
    close(Master);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    // The terminal turns each line end into "\r\n"; without the "\r" the text compares like that
    // of a plain run.
    R.Out = QString::fromUtf8(Seen).remove('\r');
    return R;
}
}  // namespace

TEST_F(KelvorProgram, ResetAsksOnTheTerminal)
{
    const QStringList Data = MakeUserData();
    // The refusal has to come first, since the confirmed reset below deletes the data it checks.
    TRun R = RunOnTerminal({"/reset"}, Env(false), "n\n");
    EXPECT_EQ(R.Code, 2) << R.Out.toStdString();
    EXPECT_TRUE(R.Out.contains("This cannot be undone.")) << R.Out.toStdString();
    EXPECT_TRUE(R.Out.contains("  Cancelled - nothing was changed.")) << R.Out.toStdString();
    EXPECT_TRUE(AllExist(Data));

    R = RunOnTerminal({"/reset"}, Env(false), "yes\n");
    EXPECT_EQ(R.Code, 0) << R.Out.toStdString();
    EXPECT_TRUE(R.Out.contains("Done: Kelvor starts as a fresh install next time.")) << R.Out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Data.first()));
}

// Another copy's lock, on any port, refuses the reset; so does a running kelvor.
TEST_F(KelvorProgram, ResetRefusesWhileAnyCopyRuns)
{
    const QStringList Data = MakeUserData();
    {
        // No copy in these tests uses port 51777, so a refusal shows that the reset looks beyond
        // the usual port's lock.
        const QString Lock = SingleInstanceLockPath(51777);
        // A flock belongs to the open file, not to the process. O_CLOEXEC keeps the program
        // started below from inheriting the descriptor and sharing the lock.
        const int Fd = open(QFile::encodeName(Lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(flock(Fd, LOCK_EX | LOCK_NB), 0);
        const TRun R = Run({"/reset", "/y"});
        // Closing the only descriptor releases the lock but leaves the file behind, which is the
        // state checked after this block.
        close(Fd);
        EXPECT_EQ(R.Code, 1);
        EXPECT_EQ(R.Err, RunningLine);
        EXPECT_TRUE(AllExist(Data));
    }
    // A lock file nobody holds any more (a copy that ended) does not count.
    ASSERT_TRUE(QFileInfo::exists(SingleInstanceLockPath(51777)));
    EXPECT_FALSE(IsAnotherInstanceRunning());
}

TEST_F(KelvorProgram, OneCopyPerPortAndAnotherPortRunsBeside)
{
    // Without a switch the discovery port is 51500 and the data port one higher, 51501. The lock
    // is taken before the station listens, hence the second wait below.
    QProcess *First = Start({}, 51500);
    // The window's station listens (once its start-up has come that far).
    const QString FirstOwner = QString("kelvor (process %1)").arg(First->processId());
    // The result of the wait is not used: the check after it fails with the actual owner in its
    // message.
    WaitFor([&] { return TcpPortOwner(51501) == FirstOwner; }, 10000);
    EXPECT_EQ(TcpPortOwner(51501), FirstOwner);

    TRun R = Run({}, true);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Out, "Kelvor Vurorezo Vevu is already running.\n");

    QProcess *Second = Start({"/port", "51600"}, 51600);
    const QString SecondOwner = QString("kelvor (process %1)").arg(Second->processId());
    WaitFor([&] { return TcpPortOwner(51601) == SecondOwner; }, 10000);
    EXPECT_EQ(TcpPortOwner(51601), SecondOwner);
    // The same port in another spelling: dash, capitals and a colon in place of a separate
    // argument.
    R = Run({"-PORT:51600"}, true);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Out, "Kelvor Vurorezo Vevu is already running on port 51600.\n");

    // Invalid port values fall back to the usual port, and say so.
    R = Run({"/port", "abc"}, true);
    // The fallback is port 51500, which First still holds, so these runs end at once with the
    // message. With First gone they would open a window and run into the time limit of Run.
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Out, "Kelvor Vurorezo Vevu is already running.\n");
    EXPECT_TRUE(R.Err.contains("The /port switch was given \"abc\", which is not a number")) << R.Err.toStdString();
    // 65535 is itself a valid port, but the data port n+1 would be 65536, which does not exist. So
    // 65534 is the highest value allowed.
    R = Run({"/port=65535"}, true);
    EXPECT_EQ(R.Out, "Kelvor Vurorezo Vevu is already running.\n");
    EXPECT_TRUE(R.Err.contains("which is outside 1024 to 65534")) << R.Err.toStdString();
    R = Run({"/port"}, true);
    EXPECT_TRUE(R.Err.contains("without a number")) << R.Err.toStdString();

    // A running copy refuses the reset, whatever port it runs on.
    const QStringList Files = QDir(Home.DataFolder()).entryList(QDir::Files);
    // From here only the copy on 51600 runs, so the refusal below comes from a port the reset was
    // not told about. The file names were listed before this stop, so neither the shutdown nor the
    // refused reset may add or remove one.
    Stop(First);
    R = Run({"/reset", "/y"});
    EXPECT_EQ(R.Code, 1);
    EXPECT_EQ(R.Err, RunningLine);
    EXPECT_EQ(QDir(Home.DataFolder()).entryList(QDir::Files), Files);
    Stop(Second);
    EXPECT_EQ(Run({"/reset", "/y"}).Code, 0);
}

TEST_F(KelvorProgram, WithoutDisplayItSaysSoAndFails)
{
    TRun R = Run({});
    EXPECT_EQ(R.Code, 1);
    EXPECT_TRUE(R.Err.contains("needs a graphical display")) << R.Err.toStdString();
    EXPECT_EQ(R.Out, QString());
    // The display check has to come before the program creates its data, or a failed start would
    // leave an identity behind.
    EXPECT_FALSE(QFileInfo::exists(Home.Path() + "/.local/share/Kelvor/identity.key"));

    // A clock switch that is no number is no clock order: the start goes on (and stops here).
    R = Run({"/settime:abc"});
    EXPECT_EQ(R.Code, 1);
    EXPECT_TRUE(R.Err.contains("\"/settime:abc\" is no clock order")) << R.Err.toStdString();
    EXPECT_TRUE(R.Err.contains("needs a graphical display"));
    // Still the bytes from SetUp: the refused switch did not touch the clock.
    EXPECT_EQ(FileBytes(ClockFile), "0\n");
}

// The clock is the file of KELVOR_CLOCK_FILE: the shift from the real clock in milliseconds.
TEST_F(KelvorProgram, SetTimeShiftsTheClockAndEnds)
{
    TRun R = Run({"/settime:-250", "/?"});
    EXPECT_EQ(R.Code, 0) << R.Err.toStdString();
    // With /? alone the help would be printed; the empty output shows that the clock order is
    // handled first and ends the program.
    EXPECT_EQ(R.Out, QString());  // nothing else runs
    const qint64 Shift = FileBytes(ClockFile).trimmed().toLongLong();
    EXPECT_LE(qAbs(Shift + 250), 1000) << Shift;

    // The largest 64-bit number still reads as a number, so unlike "abc" it is not passed over in
    // favour of a normal start but ends with a failure. The clock file keeps the earlier shift.
    EXPECT_EQ(Run({"/SETTIME:9223372036854775807"}).Code, 1);  // out of range: refused
    EXPECT_LE(qAbs(FileBytes(ClockFile).trimmed().toLongLong() + 250), 1000);

    QProcessEnvironment E = Env(false);
    QProcess P;
    // Replaces the path set by Env with one whose folder is missing, so the write fails even for
    // root. Run always uses Env unchanged, hence the separate process here.
    E.insert("KELVOR_CLOCK_FILE", Sys.filePath("no/such/folder/clock"));  // may not set the clock
    P.setProcessEnvironment(E);
    P.start(Program, {"/settime:5"});
    ASSERT_TRUE(P.waitForFinished(20000));
    EXPECT_EQ(P.exitCode(), 1);
}

TEST_F(KelvorProgram, ReservePortsWritesTheListAndTheStartUpSetting)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the reservation runs as root only";
    // Entries of other programs that have to survive. The TCP range 51500-51510 lies within the
    // UDP range 51500-51559, so the program adds the single range 51500-51559 behind them.
    ASSERT_TRUE(WriteBytes(ProcFile, "1000-1005,8080\n"));
    const QString Done = "Kelvor: reserving network ports (TCP 51500-51510, UDP 51500-51559)...\n"
                         "  TCP: reserved\n  UDP: reserved\n  Start-up setting \"" + DropIn +
                         "\": written (applied at every start of the computer).\n"
                         "Done: Kelvor's ports are reserved. Restart Kelvor to use them.\n";
    // The second round has to give the same text and the same list, with the range not added
    // twice.
    for (int Round = 0; Round < 2; ++Round) {  // the second run finds them reserved
        const TRun R = Run({"/ReservePorts"});
        EXPECT_EQ(R.Code, 0) << R.Err.toStdString();
        EXPECT_EQ(R.Out, Done);
        EXPECT_EQ(FileBytes(ProcFile), "1000-1005,8080,51500-51559\n");
        EXPECT_TRUE(FileLines(DropIn).contains("net.ipv4.ip_local_reserved_ports = 1000-1005,8080,51500-51559"));
        EXPECT_EQ(QFileInfo(DropIn).permissions() & QFile::ReadOther, QFile::ReadOther);
    }

    // The dash form is no reservation: a normal start.
    EXPECT_TRUE(Run({"-reserveports"}).Err.contains("needs a graphical display"));

    // Not root: refused, nothing written.
    ASSERT_TRUE(WriteBytes(ProcFile, "8080\n"));
    // The rounds above left this file behind; without removing it the last check could not tell
    // whether the refused run wrote it.
    QFile::remove(DropIn);
    TRun R = Run({"/reserveports"}, false, "65534");
    EXPECT_EQ(R.Code, 1) << R.Err.toStdString();
    EXPECT_TRUE(R.Err.contains("Not running as root")) << R.Err.toStdString();
    EXPECT_EQ(FileBytes(ProcFile), "8080\n");
    EXPECT_FALSE(QFileInfo::exists(DropIn));
}

TEST_F(KelvorProgram, ReservePortsThatTheSystemRefusesWaitForTheNextStart)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the reservation runs as root only";
    QProcessEnvironment E = Env(false);
    // The list cannot be written in a missing folder, which plays the part of a system that
    // refuses the change. With no list to read, the start-up setting holds only the program's own
    // range.
    E.insert("KELVOR_RESERVED_PORTS_FILE", Sys.filePath("missing/ip_local_reserved_ports"));
    QProcess P;
    P.setProcessEnvironment(E);
    P.start(Program, {"/reserveports"});
    ASSERT_TRUE(P.waitForFinished(20000));
    // Code 2 stands for not finished yet: the setting is written but takes effect only at the next
    // start.
    EXPECT_EQ(P.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(P.readAllStandardOutput()).contains("  TCP: not possible now ("));
    EXPECT_TRUE(FileLines(DropIn).contains("net.ipv4.ip_local_reserved_ports = 51500-51559"));

    // Neither the running system nor the start-up setting: failed.
    ASSERT_TRUE(WriteBytes(Sys.filePath("plain-file"), "x"));
    // A path below a plain file cannot be created by anyone. Taking away permissions would not do,
    // as this test runs as root.
    E.insert("KELVOR_SYSCTL_DROPIN", Sys.filePath("plain-file/kelvor.conf"));
    // The process holds its own copy of the environment, so the changed one has to be set again
    // before the second start.
    P.setProcessEnvironment(E);
    P.start(Program, {"/reserveports"});
    ASSERT_TRUE(P.waitForFinished(20000));
    EXPECT_EQ(P.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(P.readAllStandardError()).endsWith("FAILED: the ports could not be reserved.\n"));
}
