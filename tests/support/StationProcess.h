#pragma once
// One kelvor-station process, driven the way a test or benchmark needs it: started with its
// arguments (optionally inside a lab host), its JSON lines collected as they arrive, commands
// written to its standard input, and waits that run the event loop so that every station's
// output keeps being read while one is waited for.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// The command line of one station.
struct TStationSetup
{
    QString Home;                   // private HOME; XDG folders are made beneath it
    bool Stored = false;            // as the program starts: from the home's stored settings
    QString DataDir;                // the data folder (made by the station); with Stored, empty:
                                    // the home's own
    QString Name;
    QString Guid;                   // empty: the station makes one
    int Port = 0;                   // discovery port (data port = Port + 1); 0: the default
    QStringList Passphrases;
    int BlockedSlots = 0;
    QStringList Remotes;            // remote-station addresses
    QStringList Fallbacks;          // station-list addresses of the discovery fallback
    QString Adapter;
    int AnnounceSec = 0;            // 0: the default interval
    QList<QPair<QString, int>> Timings;  // further timing options, e.g. {"drop-after-sec", 6}
    int CapKBs = 0;                 // link speed of the send-rate cap; 0: no cap
    int CapPercent = 0;             // share of it; 0: the station's default
    bool Draw = false;              // able to draw position cards (an offscreen display)
    QString PeerEvents;             // "on" (empty: the default), "off" or "count": what the
                                    // station says of its peer table by itself
    QString Program;                // a copy of kelvor-station to run; empty: StationBinary()
    QStringList Enter;              // programs the station runs through after the start's
                                    // prefix, e.g. into a mount namespace (TSmallDisk::Enter)

    QStringList Arguments() const;
};

class TStationProcess : public QObject
{
    Q_OBJECT

public:
    using TPredicate = std::function<bool(const QJsonObject &)>;

    explicit TStationProcess(const QString &ALabel = QString(), QObject *AParent = nullptr);
    ~TStationProcess() override;  // a station still running is killed

    // The kelvor-station program this harness starts.
    static QString StationBinary();

    // Starts the station; APrefix runs it through another program first (TNetLab::EnterHost).
    // Events of an earlier run of this object are kept; EventCount() marks where a run begins.
    bool Start(const TStationSetup &ASetup, QString &AWhy, const QStringList &APrefix = {});

    // Waits until an event from index AFrom on satisfies APred, running the event loop.
    bool WaitFor(const TPredicate &APred, int ATimeoutMs, QJsonObject *AMatch = nullptr, int AFrom = 0);
    // The "ready" event of the current run.
    bool WaitForReady(QJsonObject *AReady = nullptr, int ATimeoutMs = 30000);
    // AText as one argument of a station command: blanks, TABs, line ends and backslashes
    // escaped as the station reads them, and "-" for an empty text.
    static QString Arg(const QString &AText);
    // Writes one command line and waits for the first AEvent after it.
    bool Ask(const QString &ACommand, const QString &AEvent, QJsonObject &AReply, int ATimeoutMs = 10000);
    void Send(const QString &ACommand);

    void Kill();  // SIGKILL, then waits for the end
    // SIGTERM; true when the station ended by itself within the time, with its exit code.
    bool Terminate(int ATimeoutMs = 15000, int *AExitCode = nullptr);
    bool WaitForExit(int ATimeoutMs, int *AExitCode = nullptr);
    bool Running() const;
    qint64 Pid() const;

    QString Label() const { return FLabel; }
    const QList<QJsonObject> &Events() const { return FEvents; }
    int EventCount() const { return int(FEvents.size()); }
    // When event AIndex was read, in milliseconds of one monotonic clock shared by all stations.
    qint64 EventTime(int AIndex) const { return FTimes.at(AIndex); }
    static qint64 Now();
    int RunStart() const { return FRunStart; }
    // Log texts of the current run, and how many of them contain AText.
    QStringList Logs() const;
    int CountLogs(const QString &AText) const;
    // The peers of the newest "peers" event of the current run (empty before the first).
    QJsonArray LastPeers() const;
    // The peer with AGuid in APeers, or an empty object.
    static QJsonObject FindPeer(const QJsonArray &APeers, const QString &AGuid);
    // What the process wrote to stderr in the current run (capped).
    QString ErrorOutput() const { return FStderr; }

    // Runs the event loop for about AMs milliseconds.
    static void Pump(int AMs);
    // The CPU time (utime + stime) process APid has used so far, in seconds.
    static bool CpuSeconds(qint64 APid, double &ASeconds);

private:
    void ReadOutput();

    QString FLabel;
    QProcess FProcess;
    QByteArray FPending;  // an unfinished line
    QList<QJsonObject> FEvents;
    QList<qint64> FTimes;
    int FRunStart = 0;
    QString FStderr;
};
