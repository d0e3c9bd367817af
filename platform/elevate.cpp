/*
 * Runs a program through pkexec with posix_spawn and looks every 50 ms whether it has ended, until
 * the time limit passes. Failures leave through one lambda that stores the reason and gives -1;
 * otherwise the child's own exit code is the result.
 */
#include "platform/elevate.h"

#include "platform/safefile.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

int RunElevated(const QString &AProgram, const QStringList &AParams, int ATimeoutMs, bool &ADeclined, QString *AWhy)
{
    ADeclined = false;
    auto Fail = [AWhy](const QString &AText) {
        if (AWhy)
            *AWhy = AText;
        return -1;
    };
    const QString Pkexec = QStandardPaths::findExecutable("pkexec");
    if (Pkexec.isEmpty())
        return Fail("pkexec is not installed, so Kelvor cannot ask for administrator rights");

    QList<QByteArray> Args{QFile::encodeName(Pkexec), QFile::encodeName(AProgram)};
    for (const QString &Param : AParams)
        Args << Param.toLocal8Bit();
    // The pointers lead into the byte arrays of Args, so Args must stay alive and unchanged until
    // posix_spawn has returned. The closing null ends the list.
    std::vector<char *> Argv;
    for (QByteArray &Arg : Args)
        Argv.push_back(Arg.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t Pid = -1;
    const int Spawned = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0)
        return Fail("pkexec could not be started: " + ErrnoText(Spawned));

    // Waited adds up the sleeps and does not read a clock. The child is looked at before the limit
    // is, so even a limit of 0 gets one look; with 120 the looks come at 0, 50, 100 and 150, and
    // the last one gives up.
    for (int Waited = 0;; Waited += 50) {
        int Status = 0;
        const pid_t Done = waitpid(Pid, &Status, WNOHANG);
        if (Done == Pid) {
            // A child ended by a signal has no exit code to read.
            if (!WIFEXITED(Status))
                return Fail("the elevated copy ended abnormally");
            const int Code = WEXITSTATUS(Status);
            // pkexec: 126 the dialog was dismissed, 127 not allowed or failed.
            ADeclined = Code == 126;
            if (Code == 126)
                return Fail("administrator permission was declined");
            if (Code == 127)
                return Fail("administrator permission was not given");
            return Code;
        }
        if (Done < 0 && errno != EINTR)
            return Fail("the elevated copy was lost: " + ErrnoText(errno));
        if (Waited >= ATimeoutMs) {
            // Too late to count; it may still finish, and is reaped then.
            std::thread([Pid] { waitpid(Pid, nullptr, 0); }).detach();
            return Fail(QString("the elevated copy did not finish within %1 seconds").arg(ATimeoutMs / 1000));
        }
        QThread::msleep(50);
    }
}
