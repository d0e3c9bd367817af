/*
 * Keeps the program's path and parameters in file-wide variables and answers the command-line
 * switches from them, so SetCommandLine has to come first. HandleCommandLine deals with help and
 * reset and returns true when that was the whole job; the safe-mode and time-sync functions read
 * the same list for a normal start. A reset runs through ResetForUser, which asks, destroys the
 * keys, clears both data folders through ClearDataFolder and WipeFile, and deletes the settings
 * last. RunElevatedSelf starts the stored program file again with other rights.
 */
#include "app/UCmdLine.h"

#include "app/UConsole.h"
#include "platform/USettingsStore.h"
#include "app/USingleInstance.h"
#include "app/UStoredState.h"
#include "net/UCrypto.h"
#include "net/UTpmKey.h"
#include "platform/elevate.h"
#include "platform/safefile.h"
#include "platform/userprotect.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// Plain variables without a lock. RunElevatedSelf reads the path on worker threads, so it must be
// set before those start.
QString GProgramFile;
QStringList GParams;
bool GSafeMode = false;
// While this is empty, a reset that has no terminal to ask on counts as refused.
TResetQuestionEvent GResetQuestion;

bool NamesAny(const QStringList &ANames)
{
    for (const QString &Param : GParams)
        if (SwitchMatches(Param, ANames))
            return true;
    return false;
}

// On the terminal when the operator sits at one, else through the program's box, else no.
bool AskReset(const QString &ACaption, const QString &AText)
{
    // Both ends must be a terminal: with the output redirected the question would go unseen, and
    // with the input redirected some piped text would answer it.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        ConsoleWriteLine(AText);
        std::fputs("Reset? [y/N] ", stdout);
        std::fflush(stdout);
        char Answer[64] = {};
        // End of input counts as no.
        if (!std::fgets(Answer, sizeof Answer, stdin))
            return false;
        // fgets keeps the line break, which trimming removes. Only "y" or "yes" agrees, so a bare
        // Enter is a no.
        const QString Word = QString::fromLocal8Bit(Answer).trimmed();
        return Word.compare("y", Qt::CaseInsensitive) == 0 || Word.compare("yes", Qt::CaseInsensitive) == 0;
    }
    return GResetQuestion && GResetQuestion(ACaption, AText);
}

// Removes the emptied folder, so that the next start is a fresh install.
void RemoveIfEmpty(const QString &AFolder)
{
    // rmdir removes only an empty folder. One with leftovers stays, and ClearDataFolder has
    // already counted those.
    QDir().rmdir(AFolder);
}
}  // namespace

void SetCommandLine(const QString &AProgramFile, const QStringList &AParams)
{
    GProgramFile = AProgramFile;
    GParams = AParams;
}

QString ProgramFile()
{
    return GProgramFile;
}

QStringList CommandLineParams()
{
    return GParams;
}

QString RunningProgramPath()
{
    // The kernel's link to the running executable, independent of the path given to
    // SetCommandLine. Linux adds " (deleted)" to it when the file has been removed or replaced
    // since the start.
    return QFileInfo("/proc/self/exe").symLinkTarget();
}

bool SafeMode()
{
    return GSafeMode;
}

void SetSafeMode(bool AOn)
{
    GSafeMode = AOn;
}

// Drops one leading sign and compares the whole rest: "/reset" and "-RESET" match "reset", while
// "--reset" leaves "-reset" and does not.
bool SwitchMatches(const QString &AArg, const QStringList &ANames)
{
    if (AArg.isEmpty() || (AArg.at(0) != '/' && AArg.at(0) != '-'))
        return false;
    const QString Rest = AArg.mid(1);
    for (const QString &Name : ANames)
        if (Rest.compare(Name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// True means the program should end with AExitCode; false means a normal start. All parameters are
// read before anything is done, so "/y /reset" equals "/reset /y". Help wins over reset, and /y
// alone does nothing.
bool HandleCommandLine(int &AExitCode)
{
    AExitCode = 0;
    bool Help = false, Reset = false, Yes = false;
    for (const QString &Param : GParams) {
        if (SwitchMatches(Param, {"?", "h", "help"}))
            Help = true;
        else if (SwitchMatches(Param, {"reset"}))
            Reset = true;
        else if (SwitchMatches(Param, {"y", "yes"}))
            Yes = true;
    }
    if (!Help && !Reset)
        return false;
    ConsoleAttach();
    if (Help)
        PrintSwitchOverview();
    else
        AExitCode = ResetForUser(Yes);
    ConsoleFlush(AExitCode == 1);
    return true;
}

void PrintSwitchOverview()
{
    static const char *const Lines[] = {
        "Kelvor - command-line switches",
        "",
        "  /?                       This list.",
        "  /reset                   Reset Kelvor for this user to a fresh install:",
        "                           settings, messages, groups, tasks, log, keys and",
        "                           identity are deleted. Asks first.",
        "                           Add /y to skip the question.",
        "  /reserveports            Reserve Kelvor's network ports so the system does not",
        "                           hand them to other programs. Run as root (sudo).",
        "  /safe                    Start Kelvor with safe display settings: the plain",
        "                           Classic style, default colours and text size, on the",
        "                           main monitor. Asks afterwards whether to keep them.",
        "  /safe dpi=system         The same, and let the system do the scaling (text is a",
        "                           little soft, but the layout is always right). For",
        "                           4K/300% or remote desktop screens that show Kelvor wrong.",
        "  /port <n>                Run on discovery port n and data port n+1, for a",
        "                           second copy on one computer (testing).",
        "  /timesync                Allow Time Sync on the admin station (name ending in",
        "                           _admin): the button in View > Time Sync and the",
        "                           /timesync chat command. Without it the window only",
        "                           shows the clocks and the acoustic check.",
        "",
        "Exit codes: 0 = done, 1 = failed, 2 = cancelled or not finished yet.",
    };
    for (const char *Line : Lines)
        ConsoleWriteLine(QString::fromUtf8(Line));
}

void SetResetQuestion(TResetQuestionEvent AAsk)
{
    GResetQuestion = std::move(AAsk);
}

// Returns 0 when done, 1 when a copy is running or something could not be deleted, and 2 when the
// operator declined. Nothing is touched before the question is settled.
int ResetForUser(bool ASkipQuestion)
{
    const QString User = UserName();
    const QString DataFolder = DataFolderPath();
    const QString OldFolder = OldDataFolderPath();
    ConsoleWriteLine("Kelvor: reset for user " + User);

    // Any copy, on any port: its files are open and it would write them again.
    if (IsAnotherInstanceRunning()) {
        ConsoleWriteError("  FAILED: Kelvor is running. Close it first (File > Quit).");
        return 1;
    }
    if (!ASkipQuestion) {
        const QString Question =
            "Reset Kelvor for " + User + "?\n\n" +
            "All settings, messages, groups, tasks, the log, received files in the data "
            "folder, the keys and this station's identity are deleted. Other stations "
            "will see this station as a new one.\n\nThis cannot be undone.";
        if (!AskReset("Kelvor - reset", Question)) {
            ConsoleWriteLine("  Cancelled - nothing was changed.");
            return 2;
        }
    }

    int Count = 0;
    // Keys go before the folders, so a run cut short here leaves key files whose protecting key is
    // already gone.
    DeleteTpmKey();
    // The user key that protects the key files and passphrases goes with them.
    QString Why;
    if (!DestroyUserMasterKey(Why))
        ++Count;
    ConsoleWriteLine("  Keys removed.");

    // A missing folder adds 0. Two stuck entries in one folder and one in the other make 3, and
    // any count above 0 ends in exit code 1.
    Count += ClearDataFolder(DataFolder) + ClearDataFolder(OldFolder);
    RemoveIfEmpty(DataFolder);
    RemoveIfEmpty(OldFolder);
    ConsoleWriteLine("  Data folder cleared: " + DataFolder + ".");

    DeleteUserKey(KelvorKey, Why);
    DeleteUserKey(OldKelvorKey, Why);
    ConsoleWriteLine("  Settings removed.");
    // The port reservation stays: it belongs to the computer, not to this user.

    if (Count == 0) {
        ConsoleWriteLine("Done: Kelvor starts as a fresh install next time.");
        return 0;
    }
    ConsoleWriteError(QString("Done, but %1 item(s) could not be deleted - something holds them open. Restart the "
                              "computer and run /reset again.")
                          .arg(Count));
    return 1;
}

// Returns how many entries could not be removed and carries on past each failure, so one stuck
// file does not keep the rest.
int ClearDataFolder(const QString &AFolder)
{
    const QDir Folder(AFolder);
    // An empty path would make QDir work on the current directory and empty that.
    if (AFolder.isEmpty() || !Folder.exists())
        return 0;
    const QDir::Filters Any = QDir::Hidden | QDir::System;
    // The pattern also takes in copies such as "a.key.bak". A key file that WipeFile could not
    // delete turns up again in the next listing and is counted there.
    for (const QString &Name : Folder.entryList({"*.key*"}, QDir::Files | Any))
        WipeFile(Folder.filePath(Name));

    int Count = 0;
    for (const QString &Name : Folder.entryList(QDir::Files | Any))
        if (!QFile::remove(Folder.filePath(Name)))
            ++Count;
    // NoDotAndDotDot is vital: without it the list would hold "..", and the parent folder would be
    // removed recursively.
    for (const QString &Name : Folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | Any)) {
        const QString Path = Folder.filePath(Name);
        // A link to a folder elsewhere is removed itself; what it points to is not ours.
        const bool Gone = QFileInfo(Path).isSymLink() ? QFile::remove(Path) : QDir(Path).removeRecursively();
        if (!Gone)
            ++Count;
    }
    return Count;
}

void WipeFile(const QString &AFileName)
{
    try {
        // O_NOFOLLOW makes the open fail on a link, so the file it points to is not overwritten.
        // There is no O_TRUNC, because truncating would release the old blocks and the random
        // bytes could land elsewhere.
        TFd Fd(open(QFile::encodeName(AFileName).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat St{};
        const bool Regular = Fd.Valid() && fstat(Fd.Get(), &St) == 0 && S_ISREG(St.st_mode);
        qint64 Left = Regular ? qMax<qint64>(St.st_size, 1) : 0;  // a link is only removed
        while (Left > 0) {
            // Works in pieces of at most 64 KiB: 150,000 bytes go as 65,536, 65,536 and 18,928. A
            // failed write ends the loop, and the file is still removed below.
            const int Chunk = int(qMin<qint64>(Left, 64 * 1024));
            if (!WriteAllToFd(Fd.Get(), RandomBytes(Chunk)))
                break;
            Left -= Chunk;
        }
        // Forces the random bytes out before the removal; the system may drop unwritten pages of a
        // deleted file.
        if (Regular)
            fsync(Fd.Get());
    } catch (const std::exception &) {
        // Deleted all the same.
    }
    QFile::remove(AFileName);
}

QString DataFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Kelvor";
}

QString OldDataFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Ulvenor";
}

// True means a new copy was started and this process should give way to it; false means carry on
// here, in safe mode if GSafeMode was set.
bool SafeModeRelaunch()
{
    bool Dpi = false;
    for (const QString &Param : GParams) {
        if (SwitchMatches(Param, {"safe"}))
            GSafeMode = true;
        else if (Param.compare("dpi=system", Qt::CaseInsensitive) == 0 || SwitchMatches(Param, {"dpi=system"}))
            Dpi = true;
    }
    if (!Dpi)
        return false;
    // Asking for system scaling turns safe mode on even without /safe.
    GSafeMode = true;
    // The copy inherits the environment, so this variable doubles as the mark that stops it from
    // starting yet another copy.
    const QByteArray Compat = qgetenv("__COMPAT_LAYER");
    if (Compat.toUpper().contains("DPIUNAWARE"))
        return false;  // this is the relaunched copy
    // A value already present is kept: "X" becomes "X DPIUNAWARE".
    qputenv("__COMPAT_LAYER", Compat.isEmpty() ? QByteArray("DPIUNAWARE") : Compat + " DPIUNAWARE");
    // Qt then leaves the scaling to the display server.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // The parameters go over as they came, one argument each: nothing is quoted or split again.
    return QProcess::startDetached(GProgramFile, GParams, QDir::currentPath());
}

bool HasTimeSyncSwitch()
{
    return NamesAny({"timesync"});
}

bool HasDisplay()
{
    const bool X11 = !qEnvironmentVariable("DISPLAY").isEmpty();
    const bool Wayland = !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
    const QString Platforms = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
    // With no platform named, either display server will do.
    if (Platforms.isEmpty())
        return X11 || Wayland;
    // "wayland;xcb" lists platforms to try in turn; "offscreen" and the like need no server.
    for (const QString &Entry : Platforms.split(';', Qt::SkipEmptyParts)) {
        // Cuts off options after a colon, as in "offscreen:size=800x600".
        const QString Name = Entry.section(':', 0, 0).trimmed();
        // One usable entry is enough. With "wayland;xcb" and only DISPLAY set, the first entry
        // fails and the second succeeds.
        if (Name == "xcb" ? X11 : Name.startsWith("wayland") ? Wayland : !Name.isEmpty())
            return true;
    }
    return false;
}

int RunElevatedSelf(const QStringList &AParams, int ATimeoutMs, bool &ADeclined, QString *AWhy)
{
    // Cleared first, so a missing program path, which gives -1, is not taken for a dismissed
    // dialog.
    ADeclined = false;
    if (GProgramFile.isEmpty()) {
        if (AWhy)
            *AWhy = QStringLiteral("the program's own path is not known");
        return -1;
    }
    return RunElevated(GProgramFile, AParams, ATimeoutMs, ADeclined, AWhy);
}
