// The task store on a real encrypted database: the built-in templates seeded once, an old
// Tasks table gaining its Category column, retention by the exact id member, ClearAll, drafts
// and the open count.

#include "tests/tasks/TaskTestKit.h"

namespace {
// Sets just the members that the store tests select, sort or count by; the rest keep their
// defaults. Unless told otherwise the task is an own one, not a received one.
TTask StoredTask(const QString &AId, const QString &ACreated, bool AIncoming = false)
{
    TTask T;
    T.Id = AId;
    T.CreatedUtc = ACreated;
    T.Title = "Task " + AId;
    T.Incoming = AIncoming;
    return T;
}
}  // namespace

TEST_F(TaskCenterTest, BuiltInTemplatesAreSeededOnceAndADeletedOneStaysGone)
{
    // The names come back sorted, and the hyphen sorts before the "t" of "tasking order". The
    // table below is in another order on purpose of the lookup by name, not by position.
    EXPECT_EQ(FCenter->TemplateNames(),
              QStringList({"EW - EA tasking", "EW - EP tasking", "EW - ES tasking", "EW tasking order"}));
    const QPair<QString, QString> Categories[] = {{"EW - ES tasking", "ES"}, {"EW - EA tasking", "EA"},
                                                  {"EW - EP tasking", "EP"}, {"EW tasking order", "EWTO"}};
    for (const auto &[Name, Category] : Categories) {
        TTask T;
        ASSERT_TRUE(FCenter->LoadTemplate(Name, T)) << Name.toStdString();
        EXPECT_EQ(T.Priority, 1);
        EXPECT_EQ(T.Category, Category);
        // A template brings the start of a title and a set of empty items, to be completed when a
        // task is written from it.
        EXPECT_TRUE(T.Title.endsWith(": "));
        EXPECT_GE(T.Fields.size(), 7);
        for (const TTaskField &F : T.Fields)
            EXPECT_TRUE(F.Value.isEmpty());
    }
    TTask Es;
    ASSERT_TRUE(FCenter->LoadTemplate("EW - ES tasking", Es));
    // The seventh item, within range because each template was found to have at least seven. The
    // choices are kept in one string, separated by "|".
    EXPECT_EQ(Es.Fields[6].Kind, "choice");
    EXPECT_EQ(Es.Fields[6].Options, "On detection|Every hour|At end of task");
    EXPECT_EQ(Es.Description, "Intent and information requirements of this ES tasking:");
    // This key records that the seeding was done. Without it a start could not tell a deleted
    // template from one that was never there.
    EXPECT_FALSE(FCenter->GetMeta("ew_templates_seeded").isEmpty());

    // The operator deletes one and changes another; a restart brings neither back.
    FCenter->DeleteTemplate("EW - EP tasking");
    Es.Title = "Mine";
    FCenter->SaveTemplate("EW - ES tasking", Es);
    // Opens the centre again on the same data, which stands for the restart. Four templates less
    // the deleted one leave three.
    Open();
    EXPECT_EQ(FCenter->TemplateNames().size(), 3);
    TTask Again;
    ASSERT_TRUE(FCenter->LoadTemplate("EW - ES tasking", Again));
    EXPECT_EQ(Again.Title, "Mine");
    EXPECT_FALSE(FCenter->LoadTemplate("EW - EP tasking", Again));
    // Again still held "Mine" from the load before, so a failed load must clear the task it was
    // given.
    EXPECT_TRUE(Again.Title.isEmpty());
}

TEST_F(TaskCenterTest, AnOldTasksTableGainsTheCategoryColumn)
{
    // The missing column is added while a centre is being constructed, so the old one has to go
    // before the table is replaced and a new one is built on the same database.
    FCenter.reset();
    Db().Exec("DROP TABLE Tasks; CREATE TABLE Tasks (Id TEXT PRIMARY KEY, Incoming INTEGER NOT NULL, CreatorGuid TEXT, "
              "CreatorName TEXT, CreatedUtc TEXT, Title TEXT, Description TEXT, Priority INTEGER DEFAULT 0, "
              "DeadlineUtc TEXT, ToText TEXT, FieldsJson TEXT, Withdrawn INTEGER DEFAULT 0, MyStatus TEXT);"
              "INSERT INTO Tasks (Id, Incoming, Title, CreatedUtc) VALUES ('old', 1, 'Before', "
              "'2026-01-01T00:00:00.000Z');");
    FCenter = std::make_unique<TTaskCenter>(nullptr, Db());
    EXPECT_TRUE(FCenter->ColumnExists("Tasks", "Category"));
    TTask T;
    ASSERT_TRUE(FCenter->GetTask("old", T));
    EXPECT_EQ(T.Title, "Before");
    EXPECT_TRUE(T.Incoming);
    // The row from before the change has no value in the new column and reads as an empty
    // category; its other values are kept.
    EXPECT_TRUE(T.Category.isEmpty());
    T.Category = "EP";
    // Storing a task whose id exists updates that row, here with the new column.
    FCenter->StoreTask(T);
    ASSERT_TRUE(FCenter->GetTask("old", T));
    EXPECT_EQ(T.Category, "EP");
    EXPECT_FALSE(FCenter->GetTask("nope", T));
    // T was filled by the read before; a miss empties it, so a caller cannot go on with the
    // previous task by mistake.
    EXPECT_TRUE(T.Id.isEmpty());
}

TEST_F(TaskCenterTest, RetentionDeletesOldTasksAndOnlyTheirTaskRowsByTheExactIdMember)
{
    // Old: "axb" and one without a creation time; new: "a_b" and "%" (LIKE wildcards).
    for (const TTask &T : {StoredTask("axb", "2020-01-01T00:00:00.000Z"), StoredTask("blank", ""),
                           StoredTask("a_b", "2030-01-01T00:00:00.000Z"), StoredTask("%", "2030-01-01T00:00:00.000Z")})
        FCenter->StoreTask(T);
    // The event of a_b is from 2020 as well, although the task is from 2030. Age is judged by the
    // creation time of the task, not by its events, so this one must survive.
    for (const QString Id : {"axb", "a_b", "blank"}) {
        FCenter->AddEvent(QString(), Id, "2020-01-01T00:00:00.000Z", "g", "n", "SENT", "");
        Db().Prepare("INSERT INTO TaskRecipients (TaskId, Guid, Name) VALUES (:T, 'g', 'n')").Bind(":T", Id).Run();
    }
    // In these rows the task id stands only inside Json, so a task's rows have to be found through
    // that text. Taken as LIKE patterns, a_b would also match axb, and % would match every id;
    // only an exact comparison keeps the four apart.
    const auto Row = [this](const QString &AMid, const QString &ACmd, const QString &AJson) {
        Db().Prepare("INSERT INTO TaskOutbox (Mid, ToGuid, Cmd, Json) VALUES (:M, 'g', :C, :J)")
            .Bind(":M", AMid)
            .Bind(":C", ACmd)
            .Bind(":J", AJson)
            .Run();
    };
    Row("m1", "TASK", R"({"id":"axb","title":"x","mid":"m1"})");
    Row("m2", "TASK", R"({"id":"a_b","title":"x","mid":"m2"})");
    // Answers and withdrawals name their task in "task", not in "id". They still have to reach the
    // other station after the task is deleted here, so m3 and m4 stay although axb goes.
    Row("m3", "TASKSTATUS", R"({"task":"axb","status":"DONE","mid":"m3"})");
    Row("m4", "TASKWITHDRAW", R"({"task":"axb","mid":"m4"})");
    Row("m5", "TASK", R"({"id":"%","mid":"m5"})");
    Row("m6", "TASK", R"({"id":"blank","mid":"m6"})");

    FChanged.clear();
    // The result is the number of deleted tasks: axb by its date and blank because a missing
    // creation time counts as old.
    EXPECT_EQ(FCenter->DeleteOlderThan(LocalNow()), 2);
    // One event for the whole run. Its empty id stands for the list as a whole rather than one
    // task.
    EXPECT_EQ(FChanged, QStringList({""}));
    EXPECT_EQ(FCenter->TaskCount(), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TaskEvents WHERE TaskId IN ('axb', 'blank')"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TaskRecipients WHERE TaskId IN ('axb', 'blank')"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TaskEvents WHERE TaskId = 'a_b'"), 1);
    QStringList Left;
    TSqlStatement Q = Db().Prepare("SELECT Mid FROM TaskOutbox ORDER BY Mid");
    while (Q.Step())
        Left << Q.Text(0);
    // m1 and m6, the TASK rows of the two deleted tasks, are gone.
    EXPECT_EQ(Left, QStringList({"m2", "m3", "m4", "m5"}));

    // Nothing old left: no event.
    FChanged.clear();
    EXPECT_EQ(FCenter->DeleteOlderThan(LocalNow()), 0);
    EXPECT_TRUE(FChanged.isEmpty());
}

TEST_F(TaskCenterTest, ClearAllKeepsTemplatesAndTheSeedingKey)
{
    FCenter->StoreTask(StoredTask("t1", "2026-01-01T00:00:00.000Z"));
    FCenter->AddEvent("e1", "t1", "2026-01-01T00:00:00.000Z", "g", "n", "SENT", "");
    TTaskDraft D;
    FCenter->SaveDraft(D);
    Db().Exec("INSERT INTO TaskOutbox (Mid, ToGuid, Cmd, Json) VALUES ('m', 'g', 'TASK', '{}')");
    // Storing and saving may have raised events of their own; only those of ClearAll are to be
    // counted.
    FChanged.clear();
    FCenter->ClearAll();
    EXPECT_EQ(FChanged, QStringList({""}));
    for (const char *Table : {"Tasks", "TaskEvents", "TaskRecipients", "TaskOutbox", "TaskDrafts"})
        EXPECT_EQ(Count(QString("SELECT COUNT(*) FROM ") + Table), 0) << Table;
    EXPECT_EQ(FCenter->TemplateNames().size(), 4);
    // The key has to stay together with the templates. If it were cleared, the next start would
    // seed again and bring back built-in ones the operator had deleted.
    EXPECT_FALSE(FCenter->GetMeta("ew_templates_seeded").isEmpty());
}

TEST_F(TaskCenterTest, DraftsAreSavedReplacedReadAndDeleted)
{
    TTaskDraft D;
    D.Task.Title = "Draft";
    D.Task.Fields = {{"a", "b", "text", ""}};
    D.Everyone = true;
    D.Groups = {"Ops"};
    D.Clients = {"{G1}", "{G2}"};
    // SaveDraft writes the new id and the time of saving back into D. The caller needs that id to
    // save the same draft again.
    FCenter->SaveDraft(D);
    EXPECT_EQ(D.Id.size(), 32);
    EXPECT_EQ(D.SavedUtc.size(), 24);
    const QString Id = D.Id;
    D.Task.Title = "Draft 2";
    // D now carries its id, so this save replaces the row instead of adding a second one.
    FCenter->SaveDraft(D);
    EXPECT_EQ(D.Id, Id);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TaskDrafts"), 1);

    TTaskDraft Back;
    ASSERT_TRUE(FCenter->GetDraft(Id, Back));
    EXPECT_EQ(Back.Task.Title, "Draft 2");
    EXPECT_TRUE(Back.Everyone);
    EXPECT_EQ(Back.Groups, QStringList({"Ops"}));
    EXPECT_EQ(Back.Clients, QStringList({"{G1}", "{G2}"}));
    EXPECT_EQ(Back.Task.Fields.size(), 1);

    // A draft without "everyone", and one whose JSON is no object.
    Db().Exec(R"(INSERT INTO TaskDrafts (Id, SavedUtc, Json) VALUES ('plain', '2000-01-01T00:00:00.000Z', '{"title":"P"}'),)"
              R"( ('bad', '2001-01-01T00:00:00.000Z', '[1]'))");
    // Members missing from the JSON read as false or as empty lists, so a sparse draft can still
    // be opened.
    ASSERT_TRUE(FCenter->GetDraft("plain", Back));
    EXPECT_FALSE(Back.Everyone);
    EXPECT_TRUE(Back.Groups.isEmpty());
    EXPECT_FALSE(FCenter->GetDraft("bad", Back));
    EXPECT_FALSE(FCenter->GetDraft("none", Back));
    const QList<TTaskDraft> All = FCenter->GetDrafts();
    // The table holds three rows, but the one whose JSON is an array is left out of the list, just
    // as GetDraft refuses it.
    ASSERT_EQ(All.size(), 2);
    EXPECT_EQ(All[0].Id, Id);  // newest save first
    EXPECT_EQ(All[1].Id, "plain");

    FChanged.clear();
    FCenter->DeleteDraft(Id);
    // A draft is not a task, so its deletion is announced with the empty id.
    EXPECT_EQ(FChanged, QStringList({""}));
    EXPECT_FALSE(FCenter->GetDraft(Id, Back));
}

TEST_F(TaskCenterTest, OpenCountCountsIncomingTasksNeitherWithdrawnNorFinallyAnswered)
{
    // DONE and the lower-case "cannot" are final answers and close a task. No answer, BUSY and a
    // word such as LATER leave it open.
    const QPair<QString, QString> Incoming[] = {{"i1", ""}, {"i2", "BUSY"}, {"i3", "DONE"}, {"i4", "cannot"},
                                                {"i5", "LATER"}};
    for (const auto &[Id, Status] : Incoming) {
        TTask T = StoredTask(Id, "2026-01-01T00:00:00.000Z", true);
        T.MyStatus = Status;
        FCenter->StoreTask(T);
    }
    TTask Withdrawn = StoredTask("i6", "2026-01-01T00:00:00.000Z", true);
    Withdrawn.Withdrawn = true;
    FCenter->StoreTask(Withdrawn);
    FCenter->StoreTask(StoredTask("o1", "2026-01-01T00:00:00.000Z"));
    // i1, i2 and i5. The withdrawn i6 and the own task o1 do not count, whatever their status.
    EXPECT_EQ(FCenter->OpenCount(), 3);
    // Five answered or unanswered ones, the withdrawn one and the own one. Withdrawn and finished
    // tasks stay in the store and in the incoming list, which has six.
    EXPECT_EQ(FCenter->TaskCount(), 7);
    EXPECT_EQ(FCenter->GetTasks(true).size(), 6);
    EXPECT_EQ(FCenter->GetTasks(false).size(), 1);
}
