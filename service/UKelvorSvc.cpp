/*
 * Holds the root service's start and stop, its log, and the switches that install and remove its
 * systemd unit. The log is one object under one lock; refused requests pass through a time window
 * that writes a limited number of lines and counts the rest for a single closing line.
 * ServiceStart has to open the log before its first line, and ServiceStop closes it after the
 * last. Installing goes from the systemd check through the check of the paths to the unit file and
 * systemctl; the first failure ends it with a text and exit code 1.
 */
#include "service/UKelvorSvc.h"

#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "net/UVersion.h"
#include "service/UServiceRights.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

// The switch word of an argument ("/Agent", "-agent" -> "agent"), or empty when it is none.
QString SwitchWord(const QString &AArg)
{
    // Only one sign is taken off: "--install" gives "-install", which matches no switch.
    if (AArg.size() < 2 || (AArg[0] != u'/' && AArg[0] != u'-')) return {};
    return AArg.mid(1).toLower();
}

const char *const UnitDescription =
    "Sets the clock and the time zone of this computer when the Kelvor admin station orders a Time "
    "Sync, so the operators need no administrator rights for it; and, for Quarn-Out remote help that "
    "the person at this computer allowed, shows and operates administrator password prompts and the "
    "lock screen.";

// A path as one word of ExecStart: "%" and "$" would be expanded, blanks split words.
QString UnitWord(const QString &APath)
{
    QString Word = APath;
    // /opt/my app/100% becomes "/opt/my app/100%%" in quotes. Backslashes are doubled before the
    // quotes get theirs; the other way round those new ones would be doubled too.
    Word.replace('%', "%%").replace('$', "$$");
    if (!Word.contains(QRegularExpression("[\\s\"'\\\\;]"))) return Word;
    Word.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + Word + '"';
}

// Why APath is unsafe on the way to something run as root, or empty: whoever owns it or may
// write it can replace it, or rename what is in it and put something of their own there.
QString PathRefusal(const QString &APath)
{
    const QString Replace = "; whoever can change it could run code as root through the service";
    struct stat St {};
    // stat follows links, so a link is judged by its target here; InstallRefusal hands in both the
    // named and the real path.
    if (::stat(QFile::encodeName(APath).constData(), &St) != 0)
        return QString("%1 cannot be read: %2").arg(APath, QString::fromLocal8Bit(strerror(errno)));
    const bool Folder = S_ISDIR(St.st_mode);
    const QString Name = Folder ? "the folder " + APath : APath;
    if (St.st_uid != 0)
        return QString("%1 is owned by user %2, not by root").arg(Name).arg(St.st_uid) + Replace;
    // 0755 has neither write bit and passes; 0775 has the group's and goes on to a refusal.
    if (!(St.st_mode & (S_IWGRP | S_IWOTH))) return {};
    // A sticky bit keeps others from renaming what is there, not from taking a name that is not
    // (yet, or since a clean-up of old files) there.
    if (Folder && (St.st_mode & S_ISVTX))
        return Name + " is a shared folder that others may write, so the program must not live under it: "
                      "anyone may take a name there that is missing or was cleaned away";
    return Name + " is writable by its group or by others" + Replace;
}

// Why the install switches cannot work here, or empty: they need systemctl and a running systemd
// ($KELVOR_SYSTEMD_DIR stands for the latter in tests).
QString NoSystemd(QString &ASystemctl)
{
    ASystemctl = QStandardPaths::findExecutable("systemctl");
    if (ASystemctl.isEmpty()) return "there is no systemctl on this computer; kelvor-service needs systemd";
    if (qEnvironmentVariableIsEmpty("KELVOR_SYSTEMD_DIR") && !QFileInfo("/run/systemd/system").isDir())
        return "this computer does not run systemd; kelvor-service needs it";
    return {};
}

// Runs systemctl with AArgs; empty on success, else what went wrong.
QString RunSystemctl(const QString &ASystemctl, const QStringList &AArgs)
{
    QProcess Run;
    Run.setProcessChannelMode(QProcess::MergedChannels);
    Run.start(ASystemctl, AArgs);
    const QString Command = "systemctl " + AArgs.join(' ');
    if (!Run.waitForStarted(10000)) return Command + " could not be started: " + Run.errorString();
    if (!Run.waitForFinished(120000)) {
        Run.kill();
        Run.waitForFinished(5000);
        return Command + " did not finish within 120 s";
    }
    // The exit code means nothing after a crash, so the exit status is asked first.
    if (Run.exitStatus() != QProcess::NormalExit || Run.exitCode() != 0)
        return QString("%1 failed (exit code %2): %3")
            .arg(Command).arg(Run.exitCode()).arg(QString::fromLocal8Bit(Run.readAll()).trimmed());
    return {};
}

}  // namespace

TSvcSwitches ParseSvcSwitches(const QStringList &AArgs)
{
    TSvcSwitches Result;
    for (const QString &Arg : AArgs) {
        // Agent wins wherever it stands; of install and uninstall the last one counts. Unknown
        // arguments are passed over, so with none of the three the action stays at its default.
        const QString Word = SwitchWord(Arg);
        if (Word == u"agent") Result.Action = TSvcAction::Agent;
        else if (Word == u"install" && Result.Action != TSvcAction::Agent) Result.Action = TSvcAction::Install;
        else if (Word == u"uninstall" && Result.Action != TSvcAction::Agent) Result.Action = TSvcAction::Uninstall;
        else if (Word == u"silent") Result.Silent = true;
    }
    return Result;
}

QString OwnVersionText()
{
    return VersionNumberText();
}

// ---- The log ----

QString TSvcLog::DefaultFolder()
{
    // systemd sets LOGS_DIRECTORY from the unit's LogsDirectory=, as a list parted by colons; only
    // the first folder is used.
    const QString Dirs = qEnvironmentVariable("LOGS_DIRECTORY");
    const QString First = Dirs.section(':', 0, 0);
    return First.isEmpty() ? QStringLiteral("/var/log/kelvor") : First;
}

void TSvcLog::Start(const QString &AFolder, const TSvcLogLimits &ALimits)
{
    QMutexLocker Guard(&FLock);
    FFolder = AFolder;
    FLimits = ALimits;
    FRefusals = TRefusals();
    FOn = true;
}

void TSvcLog::Stop()
{
    QMutexLocker Guard(&FLock);
    FOn = false;
}

QString TSvcLog::FileName() const
{
    QMutexLocker Guard(&FLock);
    return QDir(FFolder).filePath("KelvorService.log");
}

void TSvcLog::Write(const QString &AFile, const QString &AText)
{
    // Callers hold FLock already. After Stop, lines are dropped without a word.
    if (!FOn) return;
    const QString Name = QDir(FFolder).filePath(AFile);
    const QFileInfo Info(Name);
    // The size is looked at before writing, so the file can pass MaxBytes by its last line.
    // QFile::rename does not replace an existing file, hence the remove; one old file is kept.
    if (Info.exists() && Info.size() > MaxBytes) {
        QFile::remove(Name + ".old");
        QFile::rename(Name, Name + ".old");
    }
    const QByteArray Line =
        (QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss") + "  " + OneLogLine(AText) + "\r\n").toUtf8();
    QFile File(Name);
    if (File.open(QIODevice::WriteOnly | QIODevice::Append)) File.write(Line);
}

void TSvcLog::Log(const QString &AText)
{
    QMutexLocker Guard(&FLock);
    Write("KelvorService.log", AText);
}

void TSvcLog::LogChange(const QString &AText)
{
    // One lock for both files, so they hold the changes in the same order.
    QMutexLocker Guard(&FLock);
    Write("KelvorService.log", AText);
    Write(ChangesFile, AText);
}

bool TSvcLog::LogRefusal(qint64 AUid, const QString &AUser, const QString &AText)
{
    QMutexLocker Guard(&FLock);
    if (!FOn) return false;
    const qint64 Now = qint64(MonotonicMs());
    // An expired window is closed by the next refusal, which then opens its own; WriteCounts
    // closes one that no further refusal follows.
    if (FRefusals.Since && Now >= FRefusals.Since + FLimits.WindowMs) WriteCount();
    if (!FRefusals.Since) {
        // 0 means no window is open, so a clock at 0 is stored as 1. The length is measured in
        // monotonic time; SinceText is the wall clock, for the reader only.
        FRefusals.Since = std::max<qint64>(Now, 1);
        FRefusals.SinceText = QTime::currentTime().toString("HH:mm:ss");
    }
    TCaller &Caller = FRefusals.ByUid[AUid];
    Caller.User = AUser;
    // With limits of, say, 5 for one caller and 20 in all, a caller's sixth refusal is only
    // counted, and once four callers have written 5 each so is the first of a fifth.
    if (Caller.Logged >= FLimits.RefusalsPerUser || FRefusals.Logged >= FLimits.RefusalsInAll) {
        ++Caller.LeftOut;
        ++FRefusals.LeftOut;
        return false;
    }
    ++Caller.Logged;
    ++FRefusals.Logged;
    Write("KelvorService.log", AText);
    return true;
}

void TSvcLog::WriteCounts(bool AAll)
{
    QMutexLocker Guard(&FLock);
    // AAll closes a window before its time, as at the stop of the service, where its count would
    // otherwise be lost.
    if (FRefusals.Since && (AAll || qint64(MonotonicMs()) >= FRefusals.Since + FLimits.WindowMs)) WriteCount();
}

void TSvcLog::WriteCount()
{
    // The window is moved out and FRefusals starts empty with no window open, so the next refusal
    // begins a new one. The list LeftOut below points into Window.ByUid, which must stay as it is
    // until the end.
    const TRefusals Window = std::move(FRefusals);
    FRefusals = TRefusals();
    if (Window.LeftOut == 0) return;
    const auto Who = [](qint64 AUid, const TCaller &ACaller) {
        return ACaller.User.isEmpty() ? QString("uid %1").arg(AUid) : QString("%1 (uid %2)").arg(ACaller.User).arg(AUid);
    };
    std::vector<std::pair<qint64, const TCaller *>> LeftOut;
    for (const auto &[Uid, Caller] : Window.ByUid)
        if (Caller.LeftOut) LeftOut.emplace_back(Uid, &Caller);
    if (LeftOut.size() == 1) {
        Write("KelvorService.log", QString("Left out %1 more refusals for %2 since %3.")
                                       .arg(Window.LeftOut)
                                       .arg(Who(LeftOut[0].first, *LeftOut[0].second), Window.SinceText));
        return;
    }
    // Most left out first, equals in ByUid's order. Of 12 callers the first ten are named, then
    // "and 2 more callers".
    std::stable_sort(LeftOut.begin(), LeftOut.end(),
                     [](const auto &A, const auto &B) { return A.second->LeftOut > B.second->LeftOut; });
    QStringList Most;
    for (size_t I = 0; I < LeftOut.size() && I < 10; ++I)
        Most << QString("%1 %2").arg(Who(LeftOut[I].first, *LeftOut[I].second)).arg(LeftOut[I].second->LeftOut);
    if (LeftOut.size() > 10) Most << QString("and %1 more callers").arg(LeftOut.size() - 10);
    Write("KelvorService.log",
          QString("Left out %1 more refusals for %2 callers since %3 (%4 lines at most in %5 s, %6 for one caller): %7.")
              .arg(Window.LeftOut)
              .arg(LeftOut.size())
              .arg(Window.SinceText)
              .arg(FLimits.RefusalsInAll)
              .arg(FLimits.WindowMs / 1000)
              .arg(FLimits.RefusalsPerUser)
              .arg(Most.join(", ")));
}

QString LogExcerpt(const QString &AText, int AMax)
{
    if (AText.size() <= AMax) return OneLogLine(AText);
    // With AMax 4 and a surrogate pair at places 3 and 4 the cut is at 3, so no half character is
    // left. The dots come on top, so the result can be longer than AMax.
    const qsizetype Cut = AMax > 0 && AText.at(AMax - 1).isHighSurrogate() ? AMax - 1 : AMax;  // whole characters
    return OneLogLine(AText.left(Cut) + "...");
}

// ---- The service ----

QString TKelvorServiceModule::ServiceFolder()
{
    // The link names the running program's file, whatever name it was started by.
    return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath() + '/';
}

void TKelvorServiceModule::ServiceStart(const QString &ALogFolder, const TSvcLogLimits &ALimits)
{
    FLog.Start(ALogFolder, ALimits);
    Log("Kelvor Service " + OwnVersionText() + " started.");
    QString Ignored;
    ServiceGroupSetting(&Ignored);
    NoteGroupSetting(Ignored);
}

void TKelvorServiceModule::ServiceStop()
{
    // The pipe goes before the count, since a refusal logged after it would open a window no one
    // closes. FLog.Stop comes last, as Write drops everything after it.
    if (FPipe) FPipe->Stop();
    FPipe.reset();
    FLog.WriteCounts(true);
    Log("Kelvor Service stopped.");
    FLog.Stop();
}

// ---- The unit and the install switches ----

QString ServiceUnitName()
{
    return QString(TKelvorServiceModule::ServiceName) + ".service";
}

// Without User= the program runs as root. Serve returns 0 on SIGTERM, so Restart=on-failure does
// not bring it back after one. LogsDirectory= fills the LOGS_DIRECTORY that DefaultFolder reads.
// Both texts go in through one arg() call, so a "%2" in the first is not filled by the second.
QByteArray ServiceUnitText(const QString &AProgram)
{
    // No ProtectHome= or PrivateTmp=: the desktop agent, started from the service, reads the
    // session user's X authority in the home and below /tmp.
    return QString("[Unit]\n"
                   "Description=%1\n"
                   "\n"
                   "[Service]\n"
                   "Type=simple\n"
                   "ExecStart=%2\n"
                   "Restart=on-failure\n"
                   "RuntimeDirectory=kelvor\n"
                   "LogsDirectory=kelvor\n"
                   "\n"
                   "[Install]\n"
                   "WantedBy=multi-user.target\n")
        .arg(UnitDescription, UnitWord(AProgram))
        .toUtf8();
}

QString SystemdUnitFolder()
{
    const QString Folder = qEnvironmentVariable("KELVOR_SYSTEMD_DIR");
    return Folder.isEmpty() ? QStringLiteral("/etc/systemd/system") : Folder;
}

QString InstallRefusal(const QString &AProgram)
{
    const QFileInfo Program(AProgram);
    const QString Kelvor = Program.absoluteDir().filePath("kelvor");
    if (!QFileInfo(Kelvor).isFile()) return QString("there is no %1 beside the service program").arg(Kelvor);
    // The unit names the program by this path and systemd follows it at every start; the kelvor
    // it serves is the one beside it. Both as named and as they really lie, every folder up to
    // "/" counts: renaming any of them puts another program in the place.
    const QString ProgramReal = Program.canonicalFilePath();
    const QString KelvorReal = QFileInfo(Kelvor).canonicalFilePath();
    QStringList Paths;
    // With /opt/kelvor a link to /srv/kelvor, both chains of folders are tested. canonicalFilePath
    // is empty for a file that does not exist; that is skipped, and the path as named then fails
    // in PathRefusal's stat.
    for (const QString &Path : {Program.absoluteFilePath(), ProgramReal, Kelvor, KelvorReal})
        if (!Path.isEmpty()) Paths << PathAndFoldersAbove(Path);
    Paths.removeDuplicates();
    for (const QString &Path : Paths) {
        const QString Why = PathRefusal(Path);
        if (!Why.isEmpty()) return Why;
    }
    return {};
}

int InstallService(const QString &AProgram, bool ASilent, QTextStream &AOut, QTextStream &AErr)
{
    QString Systemctl;
    QString Why = NoSystemd(Systemctl);
    if (Why.isEmpty()) Why = InstallRefusal(AProgram);
    if (!Why.isEmpty()) {
        AErr << "Kelvor Service not installed: " << Why << ".\n";
        return 1;
    }
    const QString Unit = QDir(SystemdUnitFolder()).filePath(ServiceUnitName());
    // QSaveFile writes to a temporary file and commit renames it into place, so a failed write
    // leaves an earlier unit untouched. Mode 0644 is set before the commit, so the new unit does
    // not appear with another one.
    QSaveFile File(Unit);
    if (!File.open(QIODevice::WriteOnly) || File.write(ServiceUnitText(AProgram)) < 0
        || !File.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)
        || !File.commit()) {
        AErr << "Kelvor Service not installed: " << Unit << " cannot be written: " << File.errorString() << ".\n";
        return 1;
    }
    // systemd has to reread its units before it can enable this one; --now also starts it. A
    // failure leaves the written unit in place, and the text says so.
    for (const QStringList &Args : {QStringList{"daemon-reload"}, QStringList{"enable", "--now", ServiceUnitName()}}) {
        Why = RunSystemctl(Systemctl, Args);
        if (!Why.isEmpty()) {
            AErr << "Kelvor Service installed as " << Unit << ", but " << Why << ".\n";
            return 1;
        }
    }
    if (!ASilent) AOut << "Kelvor Service installed as " << Unit << ", enabled and started.\n";
    return 0;
}

int UninstallService(bool ASilent, QTextStream &AOut, QTextStream &AErr)
{
    QString Systemctl;
    const QString NoSd = NoSystemd(Systemctl);
    if (!NoSd.isEmpty()) {
        AErr << "Kelvor Service not uninstalled: " << NoSd << ".\n";
        return 1;
    }
    const QString Unit = QDir(SystemdUnitFolder()).filePath(ServiceUnitName());
    if (!QFileInfo::exists(Unit)) {
        AErr << "Kelvor Service is not installed: there is no " << Unit << ".\n";
        return 1;
    }
    // Stop and disable while systemd still knows the unit; remove it even when that fails.
    QStringList Failures;
    const QString Disabled = RunSystemctl(Systemctl, {"disable", "--now", ServiceUnitName()});
    if (!Disabled.isEmpty()) Failures << Disabled;
    if (!QFile::remove(Unit)) {
        AErr << "Kelvor Service not uninstalled: " << Unit << " cannot be removed.\n";
        return 1;
    }
    // Makes systemd forget the removed unit. Failures noted up to here still give exit code 1,
    // though the unit is gone.
    const QString Reloaded = RunSystemctl(Systemctl, {"daemon-reload"});
    if (!Reloaded.isEmpty()) Failures << Reloaded;
    if (!Failures.isEmpty()) {
        AErr << "Kelvor Service uninstalled (" << Unit << " removed), but " << Failures.join("; ") << ".\n";
        return 1;
    }
    if (!ASilent) AOut << "Kelvor Service stopped, disabled and uninstalled (" << Unit << " removed).\n";
    return 0;
}
