#pragma once
// TKelvorLink: the companion link on the main thread. It owns the socket server that the
// companion program (Sonvaro) connects to, decides which program may post (a token handed out
// earlier, or the operator's yes), keeps the link's on/off setting, the token hashes and the
// forwarding rules in the settings store, hands accepted posts on (texts to OnPost, positions to
// the contact table) and gives the state line of the link window. No widgets: the operator's
// question goes out through OnAsk and comes back through Answer.

#include "link/UKelvorLinkThread.h"
#include "link/ULinkContacts.h"
#include "link/ULinkPost.h"
#include "link/ULinkRules.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;

// What the link needs of its socket server: answers to a connection, and a stop that waits
// until the server has ended. The server calls the link's Handle... methods on the main thread.
class TLinkServer
{
public:
    virtual ~TLinkServer() = default;
    virtual void Send(int AConnId, const QString &AJson, bool AApprove, bool ACloseAfter) = 0;
    virtual void StopAndWait() = 0;
};

// The program that connected, as the operator is shown it: Linux reuses process ids, so the
// program file and the start time (clock ticks since boot, as /proc/<pid>/stat gives it) go with
// the pid.
struct TLinkProcess {
    quint32 Pid = 0;
    QString Image;        // full path of the program file; empty when unknown
    quint64 StartTime = 0;  // 0 when unknown
    bool operator==(const TLinkProcess &AOther) const = default;
};

class TKelvorLink : public QObject
{
    Q_OBJECT

public:
    using TLogEvent = std::function<void(const QString &)>;
    using TPostEvent = std::function<void(const TLinkPost &)>;
    using TCanAskEvent = std::function<bool()>;
    // The operator's question (lines joined with CR LF), its caption and process id; the answer
    // comes back through Answer, at once or later.
    using TAskEvent = std::function<void(const QString &AQuestion, const QString &ACaption, quint32 APid)>;
    // The program the question on screen asks about has disconnected: the question is over and
    // is taken off the screen without an answer (Answer is no longer awaited).
    using TAskGoneEvent = std::function<void()>;
    // Makes the server for a socket path; the default makes the socket thread.
    using TServerFactory = std::function<std::unique_ptr<TLinkServer>(TKelvorLink &ALink, const QString &APath)>;
    // A process's start time by pid (0 when unknown); the default reads /proc.
    using TStartTimeSource = std::function<quint64(quint32 APid)>;

    // Reads the settings of ARegKey (a user key of the settings store); an empty key keeps
    // everything in memory and stores nothing.
    explicit TKelvorLink(const QString &ARegKey, QObject *AParent = nullptr);
    ~TKelvorLink() override;  // Shutdown

    void Start();
    void Shutdown();
    void SetEnabled(bool AOn);
    void ForgetApprovals();
    bool Connected() const { return FApprovedConn != 0; }
    int ApprovedCount() const { return int(FTokenHashes.size()); }
    QString StateText() const;

    bool Enabled() const { return FEnabled; }
    const TLinkRules &Rules() const { return FRules; }
    QString Room() const { return LinkTargetsSummary(FRules); }
    void SetRules(const TLinkRules &ARules);
    bool AllowAutoForward(const TLinkTarget &ATarget);
    void TargetProblem(const QString &AKey, const QString &AWhy);
    void TargetFine(const QString &AKey);

    // The operator's answer to the question OnAsk showed.
    void Answer(bool AYes);
    bool Asking() const { return FAsking; }
    int AskInterval() const;  // the ask timer's interval now (tests)
    bool AskPending() const;  // the ask timer runs

    QString Path() const { return FPath; }

    // Events of the socket server (main thread).
    void HandleLog(const QString &S);
    void HandleConnected(int AId, quint32 APid, const QString &AImage, quint64 AStartTime = 0);
    void HandleHello(int AId, const QString &AApp, const QString &AVer, const QString &AName, const QString &AToken);
    void HandlePost(int AId, const TLinkPost &APost);
    void HandleGone(int AId);
    // The ask timer's work; the timer calls it, tests may too.
    void AskTimerTick();

    TLogEvent OnLog;
    TPostEvent OnPost;
    TCanAskEvent OnCanAsk;
    TAskEvent OnAsk;
    TAskGoneEvent OnAskGone;

    // Seams for tests: the server, the process start times and the millisecond tick count.
    void SetServerFactory(TServerFactory AFactory) { FServerFactory = std::move(AFactory); }
    void SetStartTimeSource(TStartTimeSource ASource) { FStartTimes = std::move(ASource); }
    void SetTickSource(TLinkTickSource ATick) { FTick = std::move(ATick); }
    // The socket thread's waits and limits (tests shorten them, or give a stand-in process table).
    void SetServerTimings(const TKelvorLinkTimings &ATimings) { FTimings = ATimings; }
    const TKelvorLinkTimings &ServerTimings() const { return FTimings; }

    // 32 random bytes as 64 lower-case hex digits.
    static QString NewLinkToken();
    // SHA-256 of the trimmed, ASCII-lower-cased token as UTF-8, in lower-case hex.
    static QString LinkTokenHash(const QString &AToken);

private:
    void LoadLinkSettings();
    void SaveLinkSettings();
    void SaveLinkRules();
    void Log(const QString &S);
    bool KnownToken(const QString &AToken) const;
    QString ClientCaption() const;
    QString NewTokenStored();
    void ApproveConn(int AConn, const QString &AToken);
    void RefuseConn(int AConn, const QString &AReason);
    void StartAskTimer(int AInterval);
    QString QuestionText() const;
    quint64 NowTick() const;

    QString FRegKey;
    QString FPath;
    std::unique_ptr<TLinkServer> FThread;
    bool FEnabled = true;
    TLinkRules FRules;
    QString FMigratedRoom;
    QHash<QString, TLinkRate> FRates;
    QHash<QString, QString> FWarned;
    QStringList FTokenHashes;
    QTimer *FAskTimer = nullptr;
    bool FAsking = false;
    int FAskConn = 0;
    TLinkProcess FAskProc;
    QString FAskCaption;  // the waiting program's caption, as of its hello
    // What the question on screen shows: the answer applies only to this connection.
    int FShownConn = 0;
    TLinkProcess FShownProc;
    QString FShownCaption;
    int FConnId = 0;
    int FApprovedConn = 0;
    TLinkProcess FClient;
    QString FClientApp, FClientVer, FClientName;
    QDateTime FConnectedAt;
    int FPostCount = 0;
    QList<quint32> FRefusedPids;
    QList<quint32> FQuietPids;
    bool FPosSaid = false;
    bool FClosing = false;

    TServerFactory FServerFactory;
    TStartTimeSource FStartTimes;
    TLinkTickSource FTick;
    TKelvorLinkTimings FTimings;
};

