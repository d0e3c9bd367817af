/*
 * Stores tasks, their recipients and events, drafts and templates in SQLite tables, and reports
 * changes to the rest of the program through a callback. Construction has a fixed order: the send
 * channel gets its hook, the tables are created or extended, the built-in templates are written,
 * and last the resend timer starts. Tasks have a column per property, with their fields as JSON
 * text, while a draft or template is one JSON object in a row. Code that changes tasks or drafts
 * in bulk passes an empty id to the callback, since no single task is meant.
 */
#include "tasks/UTaskCenter.h"

#include "platform/sqldb.h"

#include <QTimer>

#include <exception>

namespace {
// Key of the TaskMeta row that marks the built-in templates as written. Once it holds a value,
// changes to the list in BuiltInTemplates no longer reach that database.
const char *const SeededKey = "ew_templates_seeded";

// One field of a built-in template. The members are plain pointers, so they must point at text
// that lives as long as the program, as string literals do.
struct TTemplateItem
{
    const char *Label;
    const char *Kind;
    // The choices of a "choice" item, separated by "|": "On detection|Every hour|At end of task"
    // gives three. Empty for the other kinds used here.
    const char *Options;
};
struct TBuiltInTemplate
{
    // Becomes the primary key in TaskTemplates, so two entries with the same name would end up as
    // one row.
    const char *Name;
    const char *Title;
    const char *Category;
    const char *Description;
    QList<TTemplateItem> Items;
};

// The list is built on the first call and then kept, so the returned reference stays valid.
const QList<TBuiltInTemplate> &BuiltInTemplates()
{
    static const QList<TBuiltInTemplate> List = {
        {"EW - ES tasking",
         "ES tasking: ",
         "ES",
         "Intent and information requirements of this ES tasking:",
         {{"Frequency range (MHz, from - to)", "text", ""},
          {"Signals / emitters of interest", "text", ""},
          {"Area of interest", "location", ""},
          {"Start time", "datetime", ""},
          {"End time", "datetime", ""},
          {"Asset / sensor", "text", ""},
          {"Reporting", "choice", "On detection|Every hour|At end of task"},
          {"Reporting to", "text", ""}}},
        {"EW - EA tasking",
         "EA tasking: ",
         "EA",
         "Intent and desired effect of this EA tasking:",
         {{"Frequency range (MHz, from - to)", "text", ""},
          {"Area", "location", ""},
          {"Start time", "datetime", ""},
          {"End time", "datetime", ""},
          {"Asset", "text", ""},
          {"Coordinated with spectrum management (EP)", "yesno", ""},
          {"Authorised by", "text", ""},
          {"Reporting to", "text", ""}}},
        {"EW - EP tasking",
         "EP tasking: ",
         "EP",
         "What is to be protected, and why:",
         {{"Frequency range (MHz, from - to)", "text", ""},
          {"Networks / systems to protect", "text", ""},
          {"Area", "location", ""},
          {"Start time", "datetime", ""},
          {"End time", "datetime", ""},
          {"EMCON level", "text", ""},
          {"Reporting to", "text", ""}}},
        {"EW tasking order",
         "EW tasking order: ",
         "EWTO",
         "Situation, mission and execution of this EW tasking order:",
         {{"Supported unit", "text", ""},
          {"Frequency range (MHz, from - to)", "text", ""},
          {"Area of operations", "location", ""},
          {"Start time", "datetime", ""},
          {"End time", "datetime", ""},
          {"Assets / sensors", "text", ""},
          {"Coordination / deconfliction", "text", ""},
          {"Reporting to", "text", ""}}},
    };
    return List;
}

// The draft JSON: the task JSON, then "everyone", "groups" and "clients".
QString DraftJson(const TTaskDraft &ADraft)
{
    // The three extra members sit in the same object as the task's own, so ReadDraft can hand the
    // whole object to DecodeTaskJson. A task member named "everyone", "groups" or "clients" would
    // collide with them.
    TJsonValue O = EncodeTaskJson(ADraft.Task);
    O.Add("everyone", TJsonValue::Bool(ADraft.Everyone));
    O.Add("groups", TJsonValue::StringArray(ADraft.Groups));
    O.Add("clients", TJsonValue::StringArray(ADraft.Clients));
    return WriteJson(O);
}

// Null or a value that is not an array gives an empty list, so a draft lacking "groups" or
// "clients" still loads.
QStringList TextsOf(const TJsonValue *AArray)
{
    QStringList Texts;
    if (AArray && AArray->IsArray())
        for (const TJsonValue &V : AArray->Items())
            Texts << V.Text();
    return Texts;
}

// Expects a query standing on a row with the columns Id, SavedUtc, Json in that order, because
// they are read by position. Both draft queries must keep it.
bool ReadDraft(const TSqlStatement &AQuery, TTaskDraft &ADraft)
{
    TJsonValue O;
    if (!ReadJson(AQuery.Text(2), O) || !O.IsObject())
        return false;
    // Cleared only after the JSON has proved readable: on false, ADraft keeps what the caller had
    // in it.
    ADraft = TTaskDraft();
    ADraft.Id = AQuery.Text(0);
    ADraft.SavedUtc = AQuery.Text(1);
    DecodeTaskJson(O, ADraft.Task);
    const TJsonValue *Everyone = O.Find("everyone");
    // A missing member or one of another type counts as false, so a damaged draft is never taken
    // as addressed to everyone.
    ADraft.Everyone = Everyone && Everyone->IsBool() && Everyone->BoolValue();
    ADraft.Groups = TextsOf(O.Find("groups"));
    ADraft.Clients = TextsOf(O.Find("clients"));
    return true;
}
}  // namespace

TTaskCenter::TTaskCenter(TChatEngine *AEngine, TSqlDb &AConn, const TTaskTimings &ATimings, QObject *AParent)
    : QObject(AParent), FConn(AConn), FChannel(AEngine, AConn, this, QStringLiteral("TaskOutbox"), TaskWordAck),
      FTimings(ATimings)
{
    // With no OnSendLine set, each line may be handed over; once set, its result decides. The hook
    // is looked up at each call, so it can be assigned after construction.
    FChannel.MayHandOver = [this](const QString &ACmd, const QString &AToGuid) {
        return !OnSendLine || OnSendLine(ACmd, AToGuid);
    };
    AddTaskWords();
    CreateTables();
    // CREATE TABLE IF NOT EXISTS leaves an existing Tasks table as it is, so one made without
    // Category gets the column here. This has to come before StoreTask, which names that column.
    if (!ColumnExists("Tasks", "Category"))
        FConn.Exec("ALTER TABLE Tasks ADD COLUMN Category TEXT");
    // Failing to write the templates is only logged, since tasks work without them. Errors from
    // the table steps above are not caught and end the construction.
    try {
        SeedEwTemplates();
    } catch (const std::exception &E) {
        Log("Tasks: the built-in EW templates could not be made: " + QString::fromUtf8(E.what()));
    }
    FTimer = new QTimer(this);
    FTimer->setInterval(FTimings.ResendTickMs);
    connect(FTimer, &QTimer::timeout, this, [this] {
        // Qt does not support exceptions leaving a slot, so they stop here. The timer keeps
        // running and the next tick tries again.
        try {
            ResendTick();
        } catch (const std::exception &E) {
            Log("Tasks: the resend failed: " + QString::fromUtf8(E.what()));
        }
    });
    FTimer->start();
}

TTaskCenter::~TTaskCenter()
{
    // Runs even if Shutdown has closed the channel already, so Close must accept a second call.
    FChannel.Close();
}

void TTaskCenter::Shutdown()
{
    // The channel closes before the timer stops. The object itself stays alive, and its tables can
    // still be read.
    FChannel.Close();
    if (FTimer)
        FTimer->stop();
}

void TTaskCenter::Log(const QString &ALine)
{
    if (OnLog)
        OnLog(ALine);
}

// ATaskId names the changed task; empty text means that listeners should not look for a single
// one.
void TTaskCenter::Changed(const QString &ATaskId)
{
    if (OnChanged)
        OnChanged(ATaskId);
}

void TTaskCenter::CreateTables()
{
    // Each statement can be repeated on an existing database, so this runs at every start. The
    // primary keys carry rules used elsewhere: one recipient row per task and guid, and one event
    // per Mid.
    FConn.Exec("CREATE TABLE IF NOT EXISTS Tasks (Id TEXT PRIMARY KEY, Incoming INTEGER NOT NULL, CreatorGuid TEXT, "
               "CreatorName TEXT, CreatedUtc TEXT, Title TEXT, Description TEXT, Priority INTEGER DEFAULT 0, "
               "DeadlineUtc TEXT, ToText TEXT, FieldsJson TEXT, Withdrawn INTEGER DEFAULT 0, MyStatus TEXT, "
               "Category TEXT);"
               // The open count reads this index alone, not the whole rows of every task.
               "CREATE INDEX IF NOT EXISTS IX_Tasks_Open ON Tasks (Incoming, Withdrawn, MyStatus);"
               "CREATE TABLE IF NOT EXISTS TaskRecipients (TaskId TEXT NOT NULL, Guid TEXT NOT NULL, Name TEXT, "
               "Delivered INTEGER DEFAULT 0, Status TEXT, StatusUtc TEXT, Note TEXT, PRIMARY KEY (TaskId, Guid));"
               "CREATE TABLE IF NOT EXISTS TaskEvents (Mid TEXT PRIMARY KEY, TaskId TEXT NOT NULL, Utc TEXT, "
               "StationGuid TEXT, StationName TEXT, Status TEXT, Note TEXT);"
               "CREATE INDEX IF NOT EXISTS IX_TaskEvents_Task ON TaskEvents (TaskId);"
               "CREATE TABLE IF NOT EXISTS TaskOutbox (Mid TEXT PRIMARY KEY, ToGuid TEXT NOT NULL, Cmd TEXT NOT NULL, "
               "Json TEXT NOT NULL, LastTry TEXT);"
               "CREATE TABLE IF NOT EXISTS TaskTemplates (Name TEXT PRIMARY KEY, Json TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS TaskDrafts (Id TEXT PRIMARY KEY, SavedUtc TEXT, Json TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS TaskMeta (MetaKey TEXT PRIMARY KEY, MetaValue TEXT);");
}

bool TTaskCenter::ColumnExists(const QString &ATable, const QString &AColumn)
{
    // LIMIT 0 fetches no rows; the prepared statement knows its column names without being
    // stepped. A table name cannot be bound as a parameter, hence the quoting.
    TSqlStatement Q = FConn.Prepare("SELECT * FROM " + SqlQuoteIdentifier(ATable) + " LIMIT 0");
    return Q.ColumnIndex(AColumn) >= 0;
}

QString TTaskCenter::GetMeta(const QString &AKey)
{
    TSqlStatement Q = FConn.Prepare("SELECT MetaValue FROM TaskMeta WHERE MetaKey = :K");
    Q.Bind(":K", AKey);
    // A missing key and a stored empty value look the same to the caller.
    return Q.Step() ? Q.Text(0) : QString();
}

void TTaskCenter::SetMeta(const QString &AKey, const QString &AValue)
{
    FConn.Prepare("INSERT OR REPLACE INTO TaskMeta (MetaKey, MetaValue) VALUES (:K, :V)")
        .Bind(":K", AKey)
        .Bind(":V", AValue)
        .Run();
}

void TTaskCenter::SeedEwTemplates()
{
    // The mark, not the presence of the templates, decides. A built-in template that the user
    // deleted therefore does not come back at the next start.
    if (!GetMeta(SeededKey).isEmpty())
        return;
    const QStringList Existing = TemplateNames();
    for (const TBuiltInTemplate &T : BuiltInTemplates()) {
        const QString Name = QString::fromUtf8(T.Name);
        // A template already stored under this name is kept, including any changes made to it.
        if (Existing.contains(Name))  // letter case counts
            continue;
        TTask Task;
        Task.Title = QString::fromUtf8(T.Title);
        Task.Description = QString::fromUtf8(T.Description);
        Task.Priority = 1;
        Task.Category = QString::fromUtf8(T.Category);
        for (const TTemplateItem &I : T.Items)
            Task.Fields.append(TTaskField{QString::fromUtf8(I.Label), QString(), QString::fromUtf8(I.Kind),
                                          QString::fromUtf8(I.Options)});
        SaveTemplate(Name, Task);
    }
    // Written last: if a save above throws, the mark stays unset and the next start adds the
    // templates still missing.
    SetMeta(SeededKey, NowUtcIso());
}

// Reads by column name, so the order of columns does not matter, but the query must stand on a
// row. Incoming and Withdrawn are true only for exactly 1; NULL or another number reads as false.
TTask TTaskCenter::ReadTask(const TSqlStatement &AQuery)
{
    TTask T;
    T.Id = AQuery.Text("Id");
    T.Incoming = AQuery.Int64("Incoming") == 1;
    T.CreatorGuid = AQuery.Text("CreatorGuid");
    T.CreatorName = AQuery.Text("CreatorName");
    T.CreatedUtc = AQuery.Text("CreatedUtc");
    T.Title = AQuery.Text("Title");
    T.Description = AQuery.Text("Description");
    T.Priority = qint32(AQuery.Int64("Priority"));
    T.DeadlineUtc = AQuery.Text("DeadlineUtc");
    T.ToText = AQuery.Text("ToText");
    T.Fields = TaskFieldsFromJsonText(AQuery.Text("FieldsJson"));
    T.Withdrawn = AQuery.Int64("Withdrawn") == 1;
    T.MyStatus = AQuery.Text("MyStatus");
    if (AQuery.ColumnIndex("Category") >= 0)
        T.Category = AQuery.Text("Category");
    return T;
}

// Replaces the whole row with the same Id, so ATask must be complete: a member left at its default
// overwrites the stored value. Recipients and events are in tables of their own and are not
// touched.
void TTaskCenter::StoreTask(const TTask &ATask)
{
    FConn.Prepare("INSERT OR REPLACE INTO Tasks (Id, Incoming, CreatorGuid, CreatorName, CreatedUtc, Title, "
                  "Description, Priority, DeadlineUtc, ToText, FieldsJson, Withdrawn, MyStatus, Category) VALUES "
                  "(:Id, :Inc, :CG, :CN, :Cr, :Ti, :De, :Pr, :Dl, :To, :Fj, :Wd, :Ms, :Ca)")
        .Bind(":Id", ATask.Id)
        .Bind(":Inc", ATask.Incoming ? 1 : 0)
        .Bind(":CG", ATask.CreatorGuid)
        .Bind(":CN", ATask.CreatorName)
        .Bind(":Cr", ATask.CreatedUtc)
        .Bind(":Ti", ATask.Title)
        .Bind(":De", ATask.Description)
        .Bind(":Pr", ATask.Priority)
        .Bind(":Dl", ATask.DeadlineUtc)
        .Bind(":To", ATask.ToText)
        .Bind(":Fj", TaskFieldsToJsonText(ATask.Fields))
        .Bind(":Wd", ATask.Withdrawn ? 1 : 0)
        .Bind(":Ms", ATask.MyStatus)
        .Bind(":Ca", ATask.Category)
        .Run();
}

void TTaskCenter::AddEvent(const QString &AMid, const QString &ATaskId, const QString &AUtc,
                           const QString &AStationGuid, const QString &AStationName, const QString &AStatus,
                           const QString &ANote)
{
    // OR IGNORE makes a repeated message harmless: a second event with the same Mid is dropped and
    // the first stays. An empty AMid gets a new id, so such an event is added on each call.
    FConn.Prepare("INSERT OR IGNORE INTO TaskEvents (Mid, TaskId, Utc, StationGuid, StationName, Status, Note) "
                  "VALUES (:M, :T, :U, :G, :N, :S, :No)")
        .Bind(":M", AMid.isEmpty() ? NewMessageId() : AMid)
        .Bind(":T", ATaskId)
        .Bind(":U", AUtc)
        .Bind(":G", AStationGuid)
        .Bind(":N", AStationName)
        .Bind(":S", AStatus)
        .Bind(":No", ANote)
        .Run();
}

QList<TTask> TTaskCenter::GetTasks(bool AIncoming)
{
    QList<TTask> List;
    // CreatedUtc is text, so newest first holds as long as the times share one ISO form. Rows with
    // NULL come last.
    TSqlStatement Q = FConn.Prepare("SELECT * FROM Tasks WHERE Incoming = :I ORDER BY CreatedUtc DESC");
    Q.Bind(":I", AIncoming ? 1 : 0);
    while (Q.Step())
        List.append(ReadTask(Q));
    return List;
}

bool TTaskCenter::GetTask(const QString &ATaskId, TTask &ATask)
{
    TSqlStatement Q = FConn.Prepare("SELECT * FROM Tasks WHERE Id = :Id");
    Q.Bind(":Id", ATaskId);
    if (!Q.Step()) {
        // ATask is emptied when the id is unknown, so no earlier task remains in it.
        ATask = TTask();
        return false;
    }
    ATask = ReadTask(Q);
    return true;
}

QList<TTaskRecipient> TTaskCenter::GetRecipients(const QString &ATaskId)
{
    QList<TTaskRecipient> List;
    TSqlStatement Q = FConn.Prepare("SELECT Guid, Name, Delivered, Status, StatusUtc, Note FROM TaskRecipients "
                                    "WHERE TaskId = :T ORDER BY Name");
    Q.Bind(":T", ATaskId);
    // The values fill the struct by position, so the SELECT list and the members of TTaskRecipient
    // must keep the same order.
    while (Q.Step())
        List.append(TTaskRecipient{Q.Text(0), Q.Text(1), Q.Int64(2) == 1, Q.Text(3), Q.Text(4), Q.Text(5)});
    return List;
}

QList<TTaskEvent> TTaskCenter::GetEvents(const QString &ATaskId)
{
    QList<TTaskEvent> List;
    TSqlStatement Q = FConn.Prepare(
        "SELECT Utc, StationGuid, StationName, Status, Note FROM TaskEvents WHERE TaskId = :T ORDER BY Utc");
    Q.Bind(":T", ATaskId);
    while (Q.Step())
        List.append(TTaskEvent{Q.Text(0), Q.Text(1), Q.Text(2), Q.Text(3), Q.Text(4)});
    return List;
}

int TTaskCenter::OpenCount()
{
    // Counted by the database: the final codes of the status table, in any letter case (the
    // codes are ASCII, so upper() compares as the table does).
    QStringList Final;
    for (const TTaskStatusDef &Row : TaskStatusTable())
        if (Row.Final)
            Final << "'" + Row.Code.toUpper() + "'";
    // The IFNULL around MyStatus matters: NULL NOT IN (...) yields NULL, which would drop an
    // unanswered task from the count. As empty text it counts as open.
    return int(FConn.QueryInt("SELECT COUNT(*) FROM Tasks WHERE Incoming = 1 AND IFNULL(Withdrawn, 0) <> 1 AND "
                              "upper(IFNULL(MyStatus, '')) NOT IN (" + Final.join(", ") + ")"));
}

int TTaskCenter::TaskCount()
{
    return int(FConn.QueryInt("SELECT COUNT(*) FROM Tasks"));
}

int TTaskCenter::OutboxCount()
{
    return int(FConn.QueryInt("SELECT COUNT(*) FROM TaskOutbox"));
}

int TTaskCenter::DeleteOlderThan(TDateTime ACutoff)
{
    // The cut-off is local time but the column holds UTC text, so it is converted first and the
    // two are compared as text. A task created exactly at the cut-off stays.
    const QString Cut = LocalToIsoUtc(ACutoff);
    int Deleted = 0;
    {
        TSqlTransaction Tx(FConn);
        // A NULL creation time counts as older than any cut-off, like the empty text.
        const QString Old = "SELECT Id FROM Tasks WHERE IFNULL(CreatedUtc, '') < :C";
        // Events and recipients go first, because their subquery finds the old tasks in Tasks.
        // With the tasks deleted first it would match nothing and leave these rows orphaned.
        FConn.Prepare("DELETE FROM TaskEvents WHERE TaskId IN (" + Old + ")").Bind(":C", Cut).Run();
        FConn.Prepare("DELETE FROM TaskRecipients WHERE TaskId IN (" + Old + ")").Bind(":C", Cut).Run();
        Deleted = FConn.Prepare("DELETE FROM Tasks WHERE IFNULL(CreatedUtc, '') < :C").Bind(":C", Cut).Run();
        // Waiting TASK rows of tasks that are gone, found by the exact "id" member: instr, not
        // LIKE, so ids holding "%" or "_" match only themselves.
        FConn.Exec("DELETE FROM TaskOutbox WHERE Cmd = 'TASK' AND NOT EXISTS (SELECT 1 FROM Tasks T WHERE "
                   "instr(TaskOutbox.Json, '\"id\":\"' || T.Id || '\"') > 0)");
        Tx.Commit();
    }
    // Reported after the transaction's block has ended, so a listener that reloads sees the
    // committed state. Nothing is reported when no task was deleted.
    if (Deleted > 0)
        Changed(QString());
    return Deleted;
}

void TTaskCenter::ClearAll()
{
    // Templates and TaskMeta stay, so the user's templates survive and the built-in ones are not
    // written again.
    FConn.Exec("DELETE FROM TaskEvents; DELETE FROM TaskRecipients; DELETE FROM TaskOutbox; DELETE FROM Tasks; "
               "DELETE FROM TaskDrafts;");
    Changed(QString());
}

void TTaskCenter::WriteDraft(TTaskDraft &ADraft)
{
    // The new id goes back to the caller through ADraft, so saving the same draft again replaces
    // its row instead of adding another.
    if (ADraft.Id.isEmpty())
        ADraft.Id = NewMessageId();
    ADraft.SavedUtc = NowUtcIso();
    FConn.Prepare("INSERT OR REPLACE INTO TaskDrafts (Id, SavedUtc, Json) VALUES (:I, :S, :J)")
        .Bind(":I", ADraft.Id)
        .Bind(":S", ADraft.SavedUtc)
        .Bind(":J", DraftJson(ADraft))
        .Run();
}

// WriteDraft stores without reporting; this adds the report, so the lists can reload.
void TTaskCenter::SaveDraft(TTaskDraft &ADraft)
{
    WriteDraft(ADraft);
    Changed(QString());
}

QList<TTaskDraft> TTaskCenter::GetDrafts()
{
    QList<TTaskDraft> List;
    TSqlStatement Q = FConn.Prepare("SELECT Id, SavedUtc, Json FROM TaskDrafts ORDER BY SavedUtc DESC");
    while (Q.Step()) {
        TTaskDraft D;
        // A draft whose JSON cannot be read is left out of the list, but its row stays in the
        // table.
        if (ReadDraft(Q, D))
            List.append(D);
    }
    return List;
}

bool TTaskCenter::GetDraft(const QString &ADraftId, TTaskDraft &ADraft)
{
    TSqlStatement Q = FConn.Prepare("SELECT Id, SavedUtc, Json FROM TaskDrafts WHERE Id = :I");
    Q.Bind(":I", ADraftId);
    // Emptied up front because ReadDraft leaves it alone on bad JSON, and is not called at all
    // when the id is unknown. Either way the caller gets false and an empty draft.
    ADraft = TTaskDraft();
    return Q.Step() && ReadDraft(Q, ADraft);
}

void TTaskCenter::DeleteDraft(const QString &ADraftId)
{
    FConn.Prepare("DELETE FROM TaskDrafts WHERE Id = :I").Bind(":I", ADraftId).Run();
    Changed(QString());
}

QStringList TTaskCenter::TemplateNames()
{
    QStringList Names;
    TSqlStatement Q = FConn.Prepare("SELECT Name FROM TaskTemplates ORDER BY Name");
    while (Q.Step())
        Names << Q.Text(0);
    return Names;
}

// A template with the same name is replaced without asking; names differing in letter case are
// separate templates. Templates are stored without calling Changed.
void TTaskCenter::SaveTemplate(const QString &AName, const TTask &ATask)
{
    FConn.Prepare("INSERT OR REPLACE INTO TaskTemplates (Name, Json) VALUES (:N, :J)")
        .Bind(":N", AName)
        .Bind(":J", WriteJson(EncodeTaskJson(ATask)))
        .Run();
}

bool TTaskCenter::LoadTemplate(const QString &AName, TTask &ATask)
{
    ATask = TTask();
    TSqlStatement Q = FConn.Prepare("SELECT Json FROM TaskTemplates WHERE Name = :N");
    Q.Bind(":N", AName);
    TJsonValue O;
    // An unknown name, unreadable JSON and JSON that is not an object all give false, with ATask
    // left empty.
    if (!Q.Step() || !ReadJson(Q.Text(0), O) || !O.IsObject())
        return false;
    DecodeTaskJson(O, ATask);
    return true;
}

void TTaskCenter::DeleteTemplate(const QString &AName)
{
    FConn.Prepare("DELETE FROM TaskTemplates WHERE Name = :N").Bind(":N", AName).Run();
}
