// The service program's frame: its switches, its log, its systemd unit and the start and stop of
// the service. kelvor-service runs in the foreground as systemd starts it; SIGTERM stops it.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

class QTextStream;

// What the command line asks of kelvor-service. A switch begins with "/" or "-" and is matched in
// any case; a word without a prefix is no switch. "agent" wins over the install switches.
enum class TSvcAction { Serve, Agent, Install, Uninstall };

struct TSvcSwitches {
    TSvcAction Action = TSvcAction::Serve;
    bool Silent = false;  // "silent": no report on success; refusals still go to stderr
};

TSvcSwitches ParseSvcSwitches(const QStringList &AArgs);

// The program's version as "%d.%d.%d.%d".
QString OwnVersionText();

// The service's log, "KelvorService.log": one line "yyyy-MM-dd HH:mm:ss", two blanks, the text,
// CR LF, in UTF-8. Logging is on only between Start and Stop; a line that cannot be written is
// lost and nothing else. Above MaxBytes the file becomes "KelvorService.log.old" (one
// generation) before the next line. Safe from any thread.
class TSvcLog {
public:
    static constexpr qint64 MaxBytes = 524288;

    // $LOGS_DIRECTORY as systemd sets it (its first folder), else /var/log/kelvor.
    static QString DefaultFolder();

    void Start(const QString &AFolder);
    void Stop();
    void Log(const QString &AText);
    QString FileName() const;

private:
    mutable QMutex FLock;
    bool FOn = false;
    QString FFolder;
};

// The service: the log and, with a later step, the threads it serves with.
class TKelvorServiceModule {
public:
    static constexpr const char *ServiceName = "KelvorService";
    static constexpr const char *DisplayName = "Kelvor Service";

    // The folder of the running program file, with a trailing "/".
    static QString ServiceFolder();

    void ServiceStart(const QString &ALogFolder = TSvcLog::DefaultFolder());
    void ServiceStop();
    void Log(const QString &AText) { FLog.Log(AText); }

private:
    TSvcLog FLog;
};

// The systemd unit "KelvorService.service" that starts AProgram as the service.
QString ServiceUnitName();
QByteArray ServiceUnitText(const QString &AProgram);
// Where units are installed: $KELVOR_SYSTEMD_DIR (tests), else /etc/systemd/system.
QString SystemdUnitFolder();

// Why installing a unit that runs AProgram as root would be unsafe, or empty: the program, its
// folder and the kelvor beside it must be root's and writable by nobody else, since whoever can
// replace them would run code as root.
QString InstallRefusal(const QString &AProgram);

// The install switches: write the unit, reload systemd and enable and start the service, or stop,
// disable and remove it. Refused with a clear text where there is no systemd. Messages go to
// AOut (success) and AErr (refusals and failures); the result is the process exit code.
int InstallService(const QString &AProgram, bool ASilent, QTextStream &AOut, QTextStream &AErr);
int UninstallService(bool ASilent, QTextStream &AOut, QTextStream &AErr);
