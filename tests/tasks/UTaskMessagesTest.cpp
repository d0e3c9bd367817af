// The receive rules of the task messages, in one centre without an engine: the messages come in
// as the connection thread hands them over (ProcessMessage), and what would be sent stays in the
// outbox. The wire itself is tested between real stations (tests/tasks/TaskStationsTest.cpp).

#include "tests/tasks/TaskTestKit.h"

#include "net/UPeerConnection.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The tests compare these GUIDs as text with ToGuid, CreatorGuid and the log lines, so the
// spelling counts, braces included.
const QString Bert = "{B0000000-0000-4000-8000-000000000002}";
const QString Carl = "{C0000000-0000-4000-8000-000000000003}";

// Builds message texts as ProcessMessage takes them. QJsonObject sorts its members by key, so the
// order in an initialiser list has no effect on the text.
QString Json(const QJsonObject &AObject)
{
    return QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact));
}

class TaskMessages : public TaskCenterTest
{
protected:
    // Some tests pin the task clock. The reset stands here and not at the end of their bodies
    // because a failed ASSERT leaves the body early, while TearDown still runs.
    void TearDown() override { SetTaskClock(nullptr); }

    // An outgoing task to Bert and Carl; their TASK rows' mids by GUID.
    QString SendToBertAndCarl(QHash<QString, QString> *AMids = nullptr)
    {
        TTask T;
        T.Title = "Scan";
        // ToText is only the wording shown to people. Who gets the task is decided by the list
        // passed to CreateAndSend, which is why the log can say "to Everyone (2 station(s))".
        T.ToText = "Everyone";
        const QString Id = FCenter->CreateAndSend(T, {{Bert, "Bert"}, {Carl, "Carl"}});
        if (AMids) {
            // CreateAndSend returns the task id but not the mids, so they are read from the rows.
            // A test needs them to acknowledge one recipient's copy.
            TSqlStatement Q = Db().Prepare("SELECT ToGuid, Mid FROM TaskOutbox WHERE Cmd = 'TASK'");
            while (Q.Step())
                AMids->insert(Q.Text(0), Q.Text(1));
        }
        return Id;
    }
    // Gives a default recipient when the GUID is not in the list. An empty Status therefore proves
    // something only where the number of recipients is checked as well.
    TTaskRecipient Recipient(const QString &ATaskId, const QString &AGuid)
    {
        for (const TTaskRecipient &R : FCenter->GetRecipients(ATaskId))
            if (R.Guid == AGuid)
                return R;
        return {};
    }
    // The sender's name is made from the GUID and differs from the plain "Bert" in the recipient
    // list, so a log line shows that it used the name that came with the message.
    void Status(const QString &AFrom, const QString &ATask, const QString &AStatus, const QString &AUtc,
                const QString &AMid, const QString &ANote = QString())
    {
        FCenter->ProcessMessage("TASKSTATUS", AFrom, "name of " + AFrom,
                                Json({{"task", ATask}, {"status", AStatus}, {"note", ANote}, {"utc", AUtc},
                                      {"mid", AMid}}));
    }
};
}  // namespace

TEST_F(TaskMessages, CreateAndSendStoresTheTaskARowPerRecipientAndAMessageEach)
{
    QHash<QString, QString> Mids;
    const QString Id = SendToBertAndCarl(&Mids);
    ASSERT_EQ(Id.size(), 32);
    EXPECT_EQ(Mids.size(), 2);
    // A TASKACK carries nothing but the mid. With a mid of its own for each row, one station's
    // acknowledgement settles that station's copy and leaves the other waiting.
    EXPECT_NE(Mids.value(Bert), Mids.value(Carl));
    EXPECT_EQ(FCenter->GetRecipients(Id).size(), 2);
    const QList<TTaskEvent> Events = FCenter->GetEvents(Id);
    // One SENT entry covers the whole sending, however many recipients there are.
    ASSERT_EQ(Events.size(), 1);
    EXPECT_EQ(Events[0].Status, "SENT");
    EXPECT_EQ(Events[0].Note, "To Everyone");
    EXPECT_TRUE(FLog.contains("Task sent: \"Scan\" to Everyone (2 station(s))."));
    EXPECT_EQ(FChanged.last(), Id);
    // The TASK row holds the task JSON and its mid; found by the exact id member.
    EXPECT_EQ(Count(QString("SELECT COUNT(*) FROM TaskOutbox WHERE instr(Json, '\"id\":\"%1\"') > 0").arg(Id)), 2);
    // Until something comes back from the station its status is empty; DELIVERED appears only with
    // the acknowledgement.
    EXPECT_EQ(Recipient(Id, Bert).Status, "");
    EXPECT_FALSE(Recipient(Id, Bert).Delivered);
}

TEST_F(TaskMessages, AReceivedTaskIsStoredOnceWithNormalisedTimes)
{
    // With the clock pinned, the receipt time that replaces an unreadable creation time can be
    // compared exactly.
    SetTaskClock([] { return QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC); });
    const QString Task = Json({{"id", "t-1"}, {"created", "last week"}, {"title", "Listen"}, {"prio", 3},
                               {"deadline", "2026-05-02T12:00:00+02:00"}, {"to", "Bert"}, {"mid", "m1"}});
    FCenter->ProcessMessage("TASK", Carl, "Carl", Task);
    FCenter->ProcessMessage("TASK", Carl, "Carl", Task);  // the acknowledgement was lost: sent again
    // The second copy must raise no second arrival, and the single history entry checked below
    // shows that it is not recorded again either.
    EXPECT_EQ(FReceived, QStringList({"t-1"}));
    TTask T;
    ASSERT_TRUE(FCenter->GetTask("t-1", T));
    EXPECT_TRUE(T.Incoming);
    EXPECT_EQ(T.CreatorGuid, Carl);
    EXPECT_EQ(T.CreatorName, "Carl");
    EXPECT_EQ(T.CreatedUtc, "2026-05-01T10:00:00.000Z");  // unreadable: the receipt time
    // 12:00 at an offset of +02:00 is 10:00 UTC; times are stored in UTC with milliseconds.
    EXPECT_EQ(T.DeadlineUtc, "2026-05-02T10:00:00.000Z");
    EXPECT_EQ(FCenter->GetEvents("t-1").size(), 1);
    EXPECT_TRUE(FLog.contains("New task from Carl: \"Listen\" (Flash)."));

    // An unreadable deadline becomes none.
    FCenter->ProcessMessage("TASK", Carl, "Carl", Json({{"id", "t-2"}, {"deadline", "tomorrow"}, {"mid", "m2"}}));
    // T still holds the deadline of t-1, so an empty value here also shows that GetTask overwrites
    // what was in the variable.
    ASSERT_TRUE(FCenter->GetTask("t-2", T));
    EXPECT_TRUE(T.DeadlineUtc.isEmpty());
}

TEST_F(TaskMessages, TasksWithoutAUsableIdAndTextsThatAreNoObjectAreDropped)
{
    // Seven objects with an unusable id (missing, empty, quote, backslash, 65 characters, tab,
    // non-ASCII), then three texts that are no object. Quotes, backslashes and tabs are escaped in
    // JSON, so such an id would not be found by searching the outbox text for the plain id, as the
    // test above does.
    const QString Bad[] = {Json({{"title", "no id"}}), Json({{"id", ""}}), Json({{"id", "a\"b"}}),
                           Json({{"id", "a\\b"}}), Json({{"id", QString(65, 'x')}}),
                           Json({{"id", QString("tab\there")}}), Json({{"id", QString(QChar(0xE9))}}),
                           "[1,2]", "not json", ""};
    for (const QString &Text : Bad)
        FCenter->ProcessMessage("TASK", Carl, "Carl", Text);
    EXPECT_EQ(FCenter->TaskCount(), 0);
    EXPECT_TRUE(FReceived.isEmpty());
    // Of the ten texts, the missing and the empty id are dropped without a line, and so are the
    // three that are no object: 10 - 2 - 3 = 5.
    EXPECT_EQ(FLog.count("Tasks: a task from Carl with an unusable id was ignored."), 5);  // all but the empty one
    // The longest id that is accepted: 64 characters pass where 65 were refused above.
    FCenter->ProcessMessage("TASK", Carl, "Carl", Json({{"id", QString(64, 'x')}}));
    EXPECT_EQ(FCenter->TaskCount(), 1);
}

TEST_F(TaskMessages, AnswersFollowTheReceiveRules)
{
    // The history is ordered by time and the answers below are dated 1 May 2026. Sending on 1
    // April keeps SENT in front of them, whatever the date of the test run.
    SetTaskClock([] { return QDateTime(QDate(2026, 4, 1), QTime(9, 0), Qt::UTC); });
    QHash<QString, QString> Mids;
    const QString Id = SendToBertAndCarl(&Mids);

    // An answer that overtakes the acknowledgement of the task.
    Status(Bert, Id, "BUSY", "2026-05-01T10:00:00.000Z", "s1", "on it");
    TTaskRecipient R = Recipient(Id, Bert);
    // An answer proves that the task arrived, so it marks the recipient as delivered without
    // waiting for the TASKACK.
    EXPECT_TRUE(R.Delivered);
    EXPECT_EQ(R.Status, "BUSY");
    EXPECT_EQ(R.StatusUtc, "2026-05-01T10:00:00.000Z");
    EXPECT_EQ(R.Note, "on it");
    EXPECT_EQ(FAnswers, QStringList({Id + "|" + Bert + "|BUSY|in"}));
    EXPECT_TRUE(FLog.contains("Task \"Scan\": name of " + Bert + " answered Busy - on it"));
    // The late acknowledgement must not put DELIVERED over the BUSY that is already there, nor
    // change its time.
    FCenter->ProcessMessage("TASKACK", Bert, "Bert", Json({{"mid", Mids.value(Bert)}}));
    R = Recipient(Id, Bert);
    EXPECT_EQ(R.Status, "BUSY");
    EXPECT_EQ(R.StatusUtc, "2026-05-01T10:00:00.000Z");
    // Of the two TASK rows only Carl's is left.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TaskOutbox"), 1);

    // The same answer twice: one history entry, one event.
    Status(Bert, Id, "BUSY", "2026-05-01T10:00:00.000Z", "s1", "on it");
    EXPECT_EQ(FAnswers.size(), 1);

    // Two answers in the opposite order: both in the history by their time, the row shows the
    // one that arrived last.
    Status(Bert, Id, "DONE", "2026-05-01T12:00:00.000Z", "s3");
    Status(Bert, Id, "READY", "2026-05-01T11:00:00.000Z", "s2");
    EXPECT_EQ(Recipient(Id, Bert).Status, "READY");
    QStringList Order;
    for (const TTaskEvent &E : FCenter->GetEvents(Id))
        Order << E.Status;
    EXPECT_EQ(Order, QStringList({"SENT", "BUSY", "READY", "DONE"}));
    EXPECT_TRUE(FLog.contains("Task \"Scan\": name of " + Bert + " answered Done."));

    // From a station that is not a recipient, and on a task this station received: nothing.
    const int Events = int(FCenter->GetEvents(Id).size());
    Status("{D0000000-0000-4000-8000-000000000004}", Id, "DONE", "2026-05-01T12:00:00.000Z", "s4");
    FCenter->ProcessMessage("TASK", Carl, "Carl", Json({{"id", "in-1"}, {"mid", "x"}}));
    // Carl created in-1 and is known to that task, but a status is accepted only on a task this
    // station sent, so the history of in-1 keeps just its arrival entry.
    Status(Carl, "in-1", "DONE", "2026-05-01T12:00:00.000Z", "s5");
    EXPECT_EQ(FCenter->GetEvents(Id).size(), Events);
    EXPECT_EQ(FCenter->GetEvents("in-1").size(), 1);
    // BUSY, DONE and READY; the repeated BUSY and the two refused answers raised no event.
    EXPECT_EQ(FAnswers.size(), 3);

    // An acknowledgement from another station than the addressee changes nothing.
    FCenter->ProcessMessage("TASKACK", Bert, "Bert", Json({{"mid", Mids.value(Carl)}}));
    EXPECT_FALSE(Recipient(Id, Carl).Delivered);
    FCenter->ProcessMessage("TASKACK", Carl, "Carl", Json({{"mid", Mids.value(Carl)}}));
    EXPECT_TRUE(Recipient(Id, Carl).Delivered);
    EXPECT_EQ(Recipient(Id, Carl).Status, "DELIVERED");
    // Both TASK rows are settled. Task in-1 was received in between and left no row, so receiving
    // a task puts nothing in the outbox.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TaskOutbox"), 0);
}

TEST_F(TaskMessages, WithdrawalsComeOnlyFromTheCreatorAndGoOnlyToDeliveredRecipients)
{
    FCenter->ProcessMessage("TASK", Carl, "Carl", Json({{"id", "in-1"}, {"title", "From Carl"}, {"mid", "x"}}));
    // Bert is a known station but not the creator of in-1, so the task stays open.
    FCenter->ProcessMessage("TASKWITHDRAW", Bert, "Bert", Json({{"task", "in-1"}, {"utc", "x"}, {"mid", "w1"}}));
    TTask T;
    ASSERT_TRUE(FCenter->GetTask("in-1", T));
    EXPECT_FALSE(T.Withdrawn);
    EXPECT_EQ(FCenter->OpenCount(), 1);
    FCenter->ProcessMessage("TASKWITHDRAW", Carl, "Carl", Json({{"task", "in-1"}, {"utc", "x"}, {"mid", "w2"}}));
    ASSERT_TRUE(FCenter->GetTask("in-1", T));
    EXPECT_TRUE(T.Withdrawn);
    EXPECT_EQ(FCenter->OpenCount(), 0);
    EXPECT_TRUE(FLog.contains("Task \"From Carl\" was withdrawn by Carl."));
    EXPECT_EQ(FCenter->GetEvents("in-1").last().Status, "WITHDRAWN");
    // 24 is the length of a stored time such as 2026-05-01T10:00:00.000Z, so the "x" from the
    // message was not kept.
    EXPECT_EQ(FCenter->GetEvents("in-1").last().Utc.size(), 24);  // unreadable time: the receipt time

    // Own task: Bert has it, Carl not yet.
    QHash<QString, QString> Mids;
    const QString Id = SendToBertAndCarl(&Mids);
    // This settles Bert's TASK row, so at the time of the withdrawal only Carl's TASK is still
    // waiting.
    FCenter->ProcessMessage("TASKACK", Bert, "Bert", Json({{"mid", Mids.value(Bert)}}));
    FCenter->Withdraw(Id);
    FCenter->Withdraw(Id);  // once only
    TSqlStatement Q = Db().Prepare("SELECT ToGuid, Cmd FROM TaskOutbox");
    QStringList Rows;
    while (Q.Step())
        Rows << Q.Text(0) + " " + Q.Text(1);
    // Bert has the task and must be told. Carl's waiting TASK row is simply removed, so he gets
    // neither the task nor a withdrawal of something he never saw.
    EXPECT_EQ(Rows, QStringList({Bert + " TASKWITHDRAW"}));
    EXPECT_EQ(FLog.count("Task withdrawn: \"Scan\"."), 1);
    // Answering is only for received tasks.
    EXPECT_FALSE(FCenter->Answer(Id, "DONE", ""));
    EXPECT_FALSE(FCenter->Answer("nope", "DONE", ""));
}

TEST_F(TaskMessages, AnswersOfThisStationEachBecomeAMessage)
{
    FCenter->ProcessMessage("TASK", Carl, "Carl", Json({{"id", "in-1"}, {"title", "T"}, {"mid", "x"}}));
    ASSERT_TRUE(FCenter->Answer("in-1", "BUSY", "soon"));
    ASSERT_TRUE(FCenter->Answer("in-1", "DONE", ""));
    TTask T;
    ASSERT_TRUE(FCenter->GetTask("in-1", T));
    EXPECT_EQ(T.MyStatus, "DONE");
    // The second answer does not replace the first in the outbox. Both are sent, although MyStatus
    // keeps only the latest.
    EXPECT_EQ(Count(QString("SELECT COUNT(*) FROM TaskOutbox WHERE Cmd = 'TASKSTATUS' AND ToGuid = '%1'").arg(Carl)), 2);
    // The arrival and the two answers.
    EXPECT_EQ(FCenter->GetEvents("in-1").size(), 3);
    EXPECT_EQ(FAnswers, QStringList({"in-1|" + Carl + "|BUSY|out", "in-1|" + Carl + "|DONE|out"}));
    // Without a note the line ends in a full stop; with one it goes on with " - " and the note.
    EXPECT_TRUE(FLog.contains("Task \"T\": answered Done."));
}

TEST_F(TaskMessages, AMessageThatWouldNotFitOnALineIsRefused)
{
    TTask T;
    T.Title = "Long";
    T.Description = QString(20000, 'x');
    // The size is checked before anything is stored: an empty id comes back, and neither a task
    // nor an outbox row is left behind.
    EXPECT_TRUE(FCenter->CreateAndSend(T, {{Bert, "Bert"}}).isEmpty());
    EXPECT_EQ(FCenter->TaskCount(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TaskOutbox"), 0);
    ASSERT_FALSE(FLog.isEmpty());
    EXPECT_TRUE(FLog.last().startsWith("Tasks: task \"Long\" would need a line of ")) << FLog.last().toStdString();

    // Non-ASCII text counts six bytes a character in the JSON.
    T.Description = QString(2500, QChar(0xE9));
    // 2500 characters make 2500 x 6 = 15000 bytes and are refused, while the 1500 below make 9000
    // and fit. Counting characters instead of bytes would let both through.
    EXPECT_TRUE(FCenter->CreateAndSend(T, {{Bert, "Bert"}}).isEmpty());
    T.Description = QString(1500, QChar(0xE9));
    EXPECT_FALSE(FCenter->CreateAndSend(T, {{Bert, "Bert"}}).isEmpty());

    FCenter->ProcessMessage("TASK", Carl, "Carl", Json({{"id", "in-1"}, {"title", "T"}, {"mid", "x"}}));
    EXPECT_FALSE(FCenter->Answer("in-1", "DONE", QString(20000, 'n')));
    TTask In;
    ASSERT_TRUE(FCenter->GetTask("in-1", In));
    // A refused answer must not show as given on this station while the creator never hears of it.
    EXPECT_TRUE(In.MyStatus.isEmpty());
    EXPECT_TRUE(FLog.last().startsWith("Tasks: the answer to task \"T\" would need a line of "));
}

TEST_F(TaskMessages, HandleCommandTakesTheFourWordsExactlyAndReportsWhatCannotBeOpened)
{
    TPeerConnection Connection(-1, "127.0.0.1", 0, 0);
    // Builds a whole line of five fields and cuts it to ACount; with four the payload at the end
    // is missing.
    const auto Parts = [](const QString &AWord, int ACount) {
        QStringList P{AWord, Bert, "TWFsbG9yeQ==", "", "bm90IHNlYWxlZA=="};
        return P.mid(0, ACount);
    };
    // The result says whether the word belongs to the task messages, not whether the message was
    // good. Other case, an added letter or an empty word is left to others.
    for (const QString Word : {"task", "Task", "TASKX", "OBJPUT", ""})
        EXPECT_FALSE(FCenter->HandleCommand(Connection, Word, Parts(Word, 5), Bert, "Mallory")) << Word.toStdString();
    for (const QString Word : {"TASK", "TASKSTATUS", "TASKWITHDRAW", "TASKACK"})
        EXPECT_TRUE(FCenter->HandleCommand(Connection, Word, Parts(Word, 4), Bert, "Mallory"));  // taken, dropped
    // Runs the event loop first, so that a report still queued would be in the log before it is
    // checked for being empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(FLog.isEmpty());
    // Five fields whose payload cannot be opened: one security line, under the station's table
    // name (here the GUID: no station table), never the line's own name field.
    EXPECT_TRUE(FCenter->HandleCommand(Connection, "TASK", Parts("TASK", 5), Bert, "Mallory"));
    // A payload that is not even Base64 is reported with the same words as one that decodes but
    // cannot be opened.
    EXPECT_TRUE(FCenter->HandleCommand(Connection, "TASKACK", {"TASKACK", Bert, "", "", "%%%"}, Bert, "Mallory"));
    QCoreApplication::processEvents();
    EXPECT_EQ(FLog, QStringList(2, "SECURITY: a task message from " + Bert + " could not be opened and was ignored."));
    // While closing, nothing is reported.
    FLog.clear();
    FCenter->Shutdown();
    // The word is still taken after Shutdown, so the caller does not treat it as an unknown
    // command.
    EXPECT_TRUE(FCenter->HandleCommand(Connection, "TASK", Parts("TASK", 5), Bert, "Mallory"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(FLog.isEmpty());
}
