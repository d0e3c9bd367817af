// The service program's frame: its switches, its log, its systemd unit and the start and stop of
// the service. kelvor-service runs in the foreground as systemd starts it; SIGTERM stops it.
#pragma once

#include "service/UPipeThread.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QTextStream;
class TActiveSeatUids;
class TDeskAgentStarter;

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

// The log's limits on what callers can make it write; tests shorten the window.
struct TSvcLogLimits {
    int RefusalsPerUser = 10;  // refusal lines of one uid per window; the others are counted
    int WindowMs = 60000;
    int RefusalsInAll = 100;   // refusal lines of all callers together per window
};

// The service's log, "KelvorService.log": one line "yyyy-MM-dd HH:mm:ss", two blanks, the text,
// CR LF, in UTF-8. Every text is made one line first (control characters become blanks), since
// requests, zone names and program files come from callers. Logging is on only between Start
// and Stop; a line that cannot be written is lost and nothing else. Above MaxBytes the file
// becomes "KelvorService.log.old" (one generation) before the next line.
// A change of the clock, the zone or the remote-assistance mode is written to ChangesFile too,
// which nothing else fills, so no flood of refusals rotates it out. Refusals are written at most
// RefusalsPerUser times for each caller uid and RefusalsInAll times for all callers together in
// a window (it opens with the first refusal after the last one ended), so many uids cannot fill
// the log either; the others are counted in one line once the window is over. Safe from any
// thread.
class TSvcLog {
public:
    static constexpr qint64 MaxBytes = 524288;
    static constexpr const char *ChangesFile = "KelvorService-changes.log";

    // $LOGS_DIRECTORY as systemd sets it (its first folder), else /var/log/kelvor.
    static QString DefaultFolder();

    void Start(const QString &AFolder, const TSvcLogLimits &ALimits = {});
    void Stop();
    void Log(const QString &AText);
    void LogChange(const QString &AText);
    // A refusal for a caller (its uid and user name): written (true) or counted.
    bool LogRefusal(qint64 AUid, const QString &AUser, const QString &AText);
    // Writes the count of the refusals left out in every window that is over (AAll: in every
    // window). Called at least once a second while the service runs.
    void WriteCounts(bool AAll = false);
    QString FileName() const;

private:
    struct TCaller {
        QString User;
        int Logged = 0;
        int LeftOut = 0;
    };
    struct TRefusals {
        qint64 Since = 0;  // steady clock (ms); 0 while no window is open
        QString SinceText;  // "HH:mm:ss"
        int Logged = 0;
        int LeftOut = 0;
        std::map<qint64, TCaller> ByUid;
    };
    // With FLock held:
    void Write(const QString &AFile, const QString &AText);
    void WriteCount();  // and closes the window

    mutable QMutex FLock;
    bool FOn = false;
    QString FFolder;
    TSvcLogLimits FLimits;
    TRefusals FRefusals;
};

// At most AMax characters of a caller's text for a log line, made one line, with "..." where it
// was cut.
QString LogExcerpt(const QString &AText, int AMax = 64);

// What the handlers act through; tests and the fuzz target put stubs in. The clock is that of
// SystemClock() (platform/systemclock), which tests replace as well.
struct TSvcSeams {
    std::function<bool(const QString &AKey, QString &AWhy)> ApplyZone;  // default ApplyTimeZone
    // Starts the desktop agent for a caller; the answer text. Default: StartDeskAgent.
    std::function<QString(const TPipeRequest &ARequest)> DeskAgent;
    std::function<bool(int AMode)> WriteQuarnMode;  // default WriteQuarnMode
    // Whether a uid has an active local session. Default: logind on the system bus.
    std::function<bool(uint AUid)> ActiveSeatUser;
    QString Folder;                                 // default ServiceFolder()
};

// The service: the log, the service socket and the request handlers.
class TKelvorServiceModule {
public:
    static constexpr const char *ServiceName = "KelvorService";
    static constexpr const char *DisplayName = "Kelvor Service";

    TKelvorServiceModule();
    ~TKelvorServiceModule();

    // The folder of the running program file, with a trailing "/".
    static QString ServiceFolder();

    void ServiceStart(const QString &ALogFolder = TSvcLog::DefaultFolder(), const TSvcLogLimits &ALimits = {});
    // Serves the service socket (ServiceSocketPath) until ServiceStop.
    void StartPipe(const QString &APath = ServiceSocketPath(), const TPipeLimits &ALimits = {});
    // Stops the socket and waits for handlers in flight, then logs the last line.
    void ServiceStop();
    void Log(const QString &AText) { FLog.Log(AText); }
    // A change of the clock, the zone or the remote-assistance mode.
    void LogChange(const QString &AText) { FLog.LogChange(AText); }
    // A request refused or failed for ARequest's caller.
    void LogRefusal(const TPipeRequest &ARequest, const QString &AText)
    {
        FLog.LogRefusal(ARequest.ClientUid, ARequest.ClientUser, AText);
    }

    void SetSeams(const TSvcSeams &ASeams) { FSeams = ASeams; }

    // The one handler of the service socket: the answer to a request (never empty).
    QString HandleRequest(const TPipeRequest &ARequest);
    // Only the kelvor beside the service program may ask more than PING; what changes the
    // machine besides only for the callers UServiceRights names.
    bool IsAllowedClient(const TPipeRequest &ARequest) const;

    QString DoSetTime(const TPipeRequest &ARequest, const QString &AMs);
    QString DoSetZone(const TPipeRequest &ARequest, const QString &AKey);
    QString DoDeskAgent(const TPipeRequest &ARequest);
    QString DoQuarnMode(const TPipeRequest &ARequest, const QString &AMode);

private:
    QString Folder() const;
    // Logs why the ServiceGroup setting is ignored, once for each new reason; a reason found for
    // a caller's request is a line of that caller's refusals (so toggling the file cannot flood
    // the log), and is logged again for the next caller when it was only counted.
    void NoteGroupSetting(const QString &AIgnored, const TPipeRequest *ARequest = nullptr);

    TSvcLog FLog;
    TSvcSeams FSeams;
    QMutex FSystemLock;  // one clock or zone change at a time
    std::unique_ptr<TDeskAgentStarter> FAgents;
    QMutex FNoteLock;
    QString FGroupIgnored;  // the reason last logged
    std::unique_ptr<TActiveSeatUids> FSeatUids;  // before FPipe: the pipe asks it until it ends
    std::unique_ptr<TPipeThread> FPipe;
};

// A strict signed 64-bit decimal: an optional "-", digits only, in range.
bool ParseStrictInt64(const QString &AText, qint64 &AValue);
// The text without blanks and control characters at either end.
QString TrimControls(const QString &AText);

// The systemd unit "KelvorService.service" that starts AProgram as the service.
QString ServiceUnitName();
QByteArray ServiceUnitText(const QString &AProgram);
// Where units are installed: $KELVOR_SYSTEMD_DIR (tests), else /etc/systemd/system.
QString SystemdUnitFolder();

// Why installing a unit that runs AProgram as root would be unsafe, or empty: the program, the
// kelvor beside it and every folder above either up to "/" (as named and as resolved) must be
// root's and writable by nobody else, since whoever can replace or rename them would run code as
// root; a shared sticky folder such as /tmp refuses too. The reason names the file or folder.
QString InstallRefusal(const QString &AProgram);

// The install switches: write the unit, reload systemd and enable and start the service, or stop,
// disable and remove it. Refused with a clear text where there is no systemd. Messages go to
// AOut (success) and AErr (refusals and failures); the result is the process exit code.
int InstallService(const QString &AProgram, bool ASilent, QTextStream &AOut, QTextStream &AErr);
int UninstallService(bool ASilent, QTextStream &AOut, QTextStream &AErr);
