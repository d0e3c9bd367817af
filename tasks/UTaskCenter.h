#pragma once
// TTaskCenter: everything a station knows about tasks. It keeps them in seven tables of the
// message database (tasks, recipients, history, outbox, templates, drafts, meta), sends and
// receives the task messages between stations, and writes and reads the encrypted task file.
//
// Command words: "TASK", "TASKSTATUS", "TASKWITHDRAW", "TASKACK", each a sealed message of the
// centre channel (net/UCentreChannel). Everything but an acknowledgement waits in TaskOutbox
// until the addressee acknowledges its "mid" and is sent again when the station comes online
// and by the timer.
//
// Threads: the main thread only, except the rows of its words, which run on the engine's
// connection threads (see the channel); they never touch the database.

#include "net/UCentre.h"
#include "net/UCentreChannel.h"
#include "tasks/UTasks.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

class QTimer;
class TChatEngine;
class TSqlDb;
class TSqlStatement;

// Timing of the outbox; tests shorten it.
struct TTaskTimings
{
    int ResendTickMs = 30000;  // the resend timer
    int RetryAfterSec = 30;    // a row is tried again once its last try is this many whole seconds old
};

using TTaskIdEvent = std::function<void(const QString &ATaskId)>;
using TTaskAnswerEvent = std::function<void(const QString &ATaskId, const QString &ATitle, const QString &APeerGuid,
                                            const QString &APeerName, const QString &AStatus, const QString &ANote,
                                            bool AOutgoing)>;

// The task command words.
inline const QString TaskWordTask = QStringLiteral("TASK");
inline const QString TaskWordStatus = QStringLiteral("TASKSTATUS");
inline const QString TaskWordWithdraw = QStringLiteral("TASKWITHDRAW");
inline const QString TaskWordAck = QStringLiteral("TASKACK");

// Limits of a task read from an export file.
constexpr qint64 TaskExportMaxBytes = 16777216;
constexpr int TaskExportMaxTasks = 500;
constexpr int TaskExportMaxItems = 100;
constexpr int TaskExportMinPassphrase = 8;
constexpr int TaskExportIterations = 200000;

class TTaskCenter : public QObject, public TCentre
{
    Q_OBJECT

public:
    // Makes the tables (a failure raises ESqlError), seeds the built-in templates and starts
    // the resend timer. AEngine may be null: then nothing is sent and the rows wait.
    TTaskCenter(TChatEngine *AEngine, TSqlDb &AConn, const TTaskTimings &ATimings = TTaskTimings(),
                QObject *AParent = nullptr);
    ~TTaskCenter() override;
    // From now on nothing is sent, resent or received; the store keeps working.
    void Shutdown() override;
    bool Closing() const { return FChannel.Closing(); }

    TTaskIdEvent OnReceived;
    TTaskIdEvent OnChanged;
    TTaskAnswerEvent OnAnswer;
    // Called before a line is handed to the engine, with the command word and the addressee;
    // false holds the line back as if it had been lost on the way (tests lose lines here).
    std::function<bool(const QString &ACmd, const QString &AToGuid)> OnSendLine;

    // ---- Store
    QList<TTask> GetTasks(bool AIncoming);
    bool GetTask(const QString &ATaskId, TTask &ATask);
    QList<TTaskRecipient> GetRecipients(const QString &ATaskId);
    QList<TTaskEvent> GetEvents(const QString &ATaskId);
    int OpenCount();
    int TaskCount();
    int OutboxCount();
    int DeleteOlderThan(TDateTime ACutoff);
    void ClearAll();
    void SaveDraft(TTaskDraft &ADraft);
    QList<TTaskDraft> GetDrafts();
    bool GetDraft(const QString &ADraftId, TTaskDraft &ADraft);
    void DeleteDraft(const QString &ADraftId);
    QStringList TemplateNames();
    void SaveTemplate(const QString &AName, const TTask &ATask);
    bool LoadTemplate(const QString &AName, TTask &ATask);
    void DeleteTemplate(const QString &AName);

    // ---- Messages
    // Stores a new outgoing task and sends it to each recipient (GUID to display name); the id.
    QString CreateAndSend(const TTask &ATask, const std::map<QString, QString> &ARecipients);
    bool Answer(const QString &ATaskId, const QString &AStatus, const QString &ANote);
    void Withdraw(const QString &ATaskId);
    // The rows waiting for that station go out.
    void PeerAppeared(const QString &AGuid) override;
    // Main thread: an opened message text from a verified sender (what the words' rows queue).
    void ProcessMessage(const QString &ACmd, const QString &AFromGuid, const QString &AFromName, const QString &AText);
    // The resend timer's work.
    void ResendTick();
    // The longest command line a station reads; a message that would not fit is refused.
    static constexpr int MaxLineBytes = TCentreChannel::MaxLineBytes;

    // ---- Export file
    bool ExportTasks(const QStringList &AIds, const QString &AFileName, const QString &APassphrase, int &ACount,
                     QString &AReason);
    bool ImportTasks(const QString &AFileName, const QString &APassphrase, int &ACount, QString &AReason);

    // ---- Internal operations, public for the export file's parsing and tests.
    void StoreTask(const TTask &ATask);
    void AddEvent(const QString &AMid, const QString &ATaskId, const QString &AUtc, const QString &AStationGuid,
                  const QString &AStationName, const QString &AStatus, const QString &ANote);
    void WriteDraft(TTaskDraft &ADraft);
    QString GetMeta(const QString &AKey);
    void SetMeta(const QString &AKey, const QString &AValue);
    bool ColumnExists(const QString &ATable, const QString &AColumn);

private:
    void Log(const QString &ALine);
    void Changed(const QString &ATaskId);
    void CreateTables();
    void SeedEwTemplates();
    static TTask ReadTask(const TSqlStatement &AQuery);
    // The display name of a verified GUID in the engine's station table (the GUID when unknown).
    QString PeerName(const QString &AGuid) const { return FChannel.PeerName(AGuid); }
    QString MyGuid() const { return FChannel.MyGuid(); }
    QString MyName() const { return FChannel.MyName(); }

    // The four words as rows of the dispatch table.
    void AddTaskWords();
    void QueueMessage(const QString &AToGuid, const QString &ACmd, TJsonValue AObject, const QString &ATaskTitle);
    void ReceiveTask(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject);
    void ReceiveStatus(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject);
    void ReceiveWithdraw(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject);
    void ReceiveAck(const QString &AFromGuid, const TJsonValue &AObject);

    TSqlDb &FConn;
    TCentreChannel FChannel;
    QTimer *FTimer = nullptr;
    TTaskTimings FTimings;
};

// The export file's pieces, for the reader's tests and fuzzing.
QString BytesToHexLower(const QByteArray &ABytes);
bool CheckImportedTask(const TJsonValue &AObject, TTask &ATask, QString &AReason);
bool ParseTaskExport(const QByteArray &APlain, QList<TTask> &ATasks, QString &AReason);
// A received task id: 1 to 64 printable ASCII characters without quotation mark or backslash.
bool TaskIdAcceptable(const QString &AId);
