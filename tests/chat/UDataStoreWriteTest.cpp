// Writing and updating stored messages, on a real encrypted database file.

#include "chat/UDataStore.h"

#include "tests/chat/StoreTestKit.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
// Checks what writes to the message store leave in the database. GoogleTest builds a new fixture
// for each test, so each starts with its own store, opened by SetUp on a file under FHome. Tests
// write through the store and read back in two ways: Row goes through GetMessageRow and gives
// decoded fields, while Column runs plain SQL and shows the stored text. Start states such as a
// NULL status are planted by direct SQL. Column and SetReactions find a message by id alone, so an
// id must be unique in the database when they are used.
class UDataStoreWrite : public ::testing::Test
{
protected:
    void SetUp() override { FStore = std::make_unique<TChatDataStore>(FHome.Path() + "/chatapp.db", KeyA); }

    // The id comes first and the conversation second, the reverse of GetMessageRow; both are
    // strings, so a swap still compiles. A missing row is a non-fatal failure: the test goes on
    // with a default-built Result.
    TChatMessageRow Row(const QString &AMsgId, const QString &AConvKey = "peer-1")
    {
        TChatMessageRow Result;
        EXPECT_TRUE(FStore->GetMessageRow(AConvKey, AMsgId, Result)) << AMsgId.toStdString();
        return Result;
    }
    // Plants the text unchecked, so a case can start from a list with empty entries, such as
    // "A|X;;B|Y;".
    void SetReactions(const QString &AMsgId, const QString &AReactions)
    {
        FStore->Connection()
            .Prepare("UPDATE Messages SET Reactions = :R WHERE MsgId = :M")
            .Bind(":R", AReactions)
            .Bind(":M", AMsgId)
            .Run();
    }
    // A column name cannot be bound as an SQL parameter, so it is joined into the statement; pass
    // literal names only. The two markers in angle brackets keep NULL and a missing row apart from
    // empty text.
    QString Column(const QString &AMsgId, const QString &AColumn)
    {
        TSqlStatement Q = FStore->Connection().Prepare("SELECT " + AColumn + " FROM Messages WHERE MsgId = :M");
        Q.Bind(":M", AMsgId);
        return Q.Step() ? (Q.IsNull(0) ? QString("<null>") : Q.Text(0)) : QString("<no row>");
    }

    TTempHome FHome;
    // Declared after FHome because members are destroyed in reverse order: the store goes before
    // the home that holds its file.
    std::unique_ptr<TChatDataStore> FStore;
};
}  // namespace

TEST_F(UDataStoreWrite, AddMessageStoresItsColumnsAndDefaults)
{
    // AddMessage takes no time argument, so clock readings before and after the call bracket the
    // SortMs it chose.
    const qint64 Before = LocalNowMs();
    FStore->AddMessage("group:Ops", "{M1}", "guid-a", "Anna", "Ops", mdOutgoing, mkFile, "body", "a.txt",
                       "/tmp/a.txt", "{M0}", "earlier");
    const TChatMessageRow Got = Row("{M1}", "group:Ops");
    EXPECT_EQ(Got.PeerGuid, "guid-a");
    EXPECT_EQ(Got.PeerName, "Anna");
    EXPECT_EQ(Got.GroupName, "Ops");
    EXPECT_EQ(Got.Direction, mdOutgoing);
    EXPECT_EQ(Got.Kind, mkFile);
    EXPECT_EQ(Got.Body, "body");
    EXPECT_EQ(Got.FileName, "a.txt");
    EXPECT_EQ(Got.FilePath, "/tmp/a.txt");
    EXPECT_EQ(Got.ReplyToId, "{M0}");
    EXPECT_EQ(Got.ReplyPreview, "earlier");
    EXPECT_GE(Got.SortMs, Before);
    EXPECT_LE(Got.SortMs, LocalNowMs());
    EXPECT_FALSE(Got.Pinned || Got.Edited || Got.Deleted || Got.CrcVerified);
    EXPECT_EQ(Got.ClockDeltaMs, 0);
    EXPECT_EQ(Got.DelayMs, 0);
    // The status is not an argument either; a new row starts as "SENT", also when it is a file.
    EXPECT_EQ(Column("{M1}", "Status"), "SENT");
    EXPECT_EQ(Column("{M1}", "Reactions"), "");  // empty text, not NULL
    EXPECT_EQ(Column("{M1}", "ReqStatus"), "<null>");
    // Formatting the decoded time again must give the stored text, so the time survives the round
    // trip.
    EXPECT_EQ(Column("{M1}", "Ts"), StoredTsText(Got.Ts));
    EXPECT_EQ(Column("{M1}", "Direction"), "OUT");
    EXPECT_EQ(Column("{M1}", "Kind"), "FILE");

    // The store does not drop repeats: that is the caller's business.
    FStore->AddMessage("group:Ops", "{M1}", "guid-a", "Anna", "Ops", mdOutgoing, mkFile, "", "", "", "", "");
    // GetMessageRow hands back a single row, so the repeat can only be seen by counting the
    // history.
    QList<TChatMessageRow> All;
    FStore->GetHistoryRows("group:Ops", All);
    EXPECT_EQ(All.size(), 2);
}

// The column holds entries of the form GUID|code, joined by ";". ToggleReaction removes an equal
// emoji or replaces a different one in place: "A|X;B|X" with A and Y gives "A|Y;B|X".
// SetReservedReaction removes the station's entry of the same class and appends the new one:
// "A|Vote B;B|Vote A" with A and "Vote C" gives "B|Vote A;A|Vote C".
TEST_F(UDataStoreWrite, ReactionsToggleReplaceAndKeepReservedEntries)
{
    // Reserved picks the writer to call. Want is the whole column text, so the order of entries
    // counts too.
    struct TCase {
        const char *Start;
        bool Reserved;
        const char *Guid;
        const char *Code;
        const char *Want;
    };
    const TCase Cases[] = {
        {"", false, "A", "X", "A|X"},                            // on
        {"A|X", false, "A", "X", ""},                            // the same emoji again: off
        {"A|X;B|X", false, "A", "Y", "A|Y;B|X"},                 // replaced where it stood
        {"B|X;A|X;C|Z", false, "A", "Y", "B|X;A|Y;C|Z"},
        {"A|Seen;A|X", false, "A", "X", "A|Seen"},               // reserved entries untouched
        {"A|Vote A", false, "A", "X", "A|Vote A;A|X"},
        {"A|X;;B|Y;", false, "C", "Z", "A|X;B|Y;C|Z"},           // empty entries dropped
        {"A|Vote B;B|Vote A", true, "A", "Vote C", "B|Vote A;A|Vote C"},  // a new vote replaces the old
        {"A|Seen;B|X", true, "A", "Seen", "B|X;A|Seen"},         // "Seen" again moves to the end
        {"A|Seen;A|X", true, "A", "Poll closed", "A|Seen;A|X;A|Poll closed"},  // classes apart
        {"A|X", true, "A", "Vote A", "A|X;A|Vote A"},            // an emoji is no reserved entry
        {"AB|Vote A", true, "A", "Vote B", "AB|Vote A;A|Vote B"},  // another GUID with the same start
    };
    int N = 0;
    for (const TCase &Case : Cases) {
        // A message of its own for each case keeps one case's result out of the next one's start,
        // as SetReactions matches by id.
        const QString Id = QString("{R%1}").arg(++N);
        FStore->AddMessage("peer-1", Id, "P", "Peer", "", mdIncoming, mkText, "text", "", "", "", "");
        SetReactions(Id, Case.Start);
        // True means the change was made, so switching an emoji off, which leaves an empty column,
        // must return true as well.
        const bool Written = Case.Reserved ? FStore->SetReservedReaction("peer-1", Id, Case.Guid, Case.Code)
                                           : FStore->ToggleReaction("peer-1", Id, Case.Guid, "Name", Case.Code);
        EXPECT_TRUE(Written) << Case.Start << " + " << Case.Guid << "|" << Case.Code;
        EXPECT_EQ(Row(Id).Reactions, Case.Want) << Case.Start << " + " << Case.Guid << "|" << Case.Code;
    }
}

// "|" and ";" are the separators of the stored list, so an argument containing them would be read
// back as further entries. GUID "A" with code "x;C|Poll closed" would be stored as "A|x;C|Poll
// closed", and C would seem to have closed the poll. A refusal must return false and also leave
// the column as it was.
TEST_F(UDataStoreWrite, ReactionsThatWouldForgeEntriesChangeNothing)
{
    FStore->AddMessage("peer-1", "{P}", "P", "Peer", "", mdIncoming, mkText, "Poll: ...", "", "", "", "");
    // Starting from an existing vote makes a wiped column visible; an empty start would hide it.
    SetReactions("{P}", "B|Vote A");
    struct TCase {
        bool Reserved;
        QString Guid;
        QString Code;
    };
    const TCase Cases[] = {
        {false, "A", "x;C|Poll closed"},   // a second entry smuggled into the code
        {false, "A", "x|y"},
        {false, "C|Poll closed;A", "X"},   // ... or into the GUID
        {false, "A", "x\ny"},              // control character
        {false, "A", QString(QChar(0x7F))},
        {true, "C;D", "Vote B"},
        {true, "A|B", "Seen"},
        {false, "", "X"},                  // no station
        {false, "A", ""},                  // no code
        {false, "A", "Vote A"},            // reserved codes go through their own writer
        {true, "A", "X"},                  // and an emoji is no reserved code
    };
    // All cases share one row because none may change it. If one did, the cases after it would
    // fail too, so look at the first failure.
    for (const TCase &Case : Cases) {
        const bool Written = Case.Reserved ? FStore->SetReservedReaction("peer-1", "{P}", Case.Guid, Case.Code)
                                           : FStore->ToggleReaction("peer-1", "{P}", Case.Guid, "Name", Case.Code);
        EXPECT_FALSE(Written) << Case.Guid.toStdString() << " " << Case.Code.toStdString();
        EXPECT_EQ(Row("{P}").Reactions, "B|Vote A") << Case.Guid.toStdString() << " " << Case.Code.toStdString();
    }
    // A message that is not stored: nothing to write.
    EXPECT_FALSE(FStore->ToggleReaction("peer-1", "{none}", "A", "Name", "X"));
    // The refused toggle on "{none}" must not have created a row.
    EXPECT_EQ(FStore->MessageCount(), 1);
}

// The order is SENT, DELIVERED, READ, and an update is written only when it ranks above the stored
// word. A delivery receipt that comes after the read mark therefore leaves READ alone. NULL and an
// unknown word rank below SENT, so "odd" with msSent becomes "SENT".
TEST_F(UDataStoreWrite, StatusOnlyRises)
{
    struct TCase {
        QString Stored;  // "<null>" for NULL
        TMsgStatus New;
        QString Want;
    };
    const TCase Cases[] = {
        {"SENT", msDelivered, "DELIVERED"}, {"SENT", msRead, "READ"},        {"DELIVERED", msRead, "READ"},
        {"READ", msDelivered, "READ"},      {"READ", msSent, "READ"},        {"DELIVERED", msDelivered, "DELIVERED"},
        {"DELIVERED", msSent, "DELIVERED"}, {"<null>", msSent, "SENT"},      {"<null>", msDelivered, "DELIVERED"},
        {"odd", msSent, "SENT"},
    };
    int N = 0;
    for (const TCase &Case : Cases) {
        const QString Id = QString("{S%1}").arg(++N);
        FStore->AddMessage("peer-1", Id, "P", "Me", "", mdOutgoing, mkText, "t", "", "", "", "");
        // Set by SQL because UpdateMessageStatus only raises a status and so could not plant NULL
        // or "odd".
        TSqlStatement Set = FStore->Connection().Prepare("UPDATE Messages SET Status = :S WHERE MsgId = :M");
        if (Case.Stored == "<null>")
            Set.BindNull(":S");
        else
            Set.Bind(":S", Case.Stored);
        Set.Bind(":M", Id).Run();
        FStore->UpdateMessageStatus("peer-1", Id, Case.New);
        EXPECT_EQ(Column(Id, "Status"), Case.Want) << Case.Stored.toStdString() << " -> " << int(Case.New);
    }
}

// The mark covers outgoing rows of one conversation by the order they were inserted, not by
// SortMs. With the mark on o3, o2 is covered, but o4 stays SENT although its 500 sorts before o3's
// 7000, because it was inserted later.
TEST_F(UDataStoreWrite, SentRowsBecomeReadUpToAMessageInInsertOrder)
{
    // Display order differs from insert order: the second row sorts first.
    TRowSpec Spec;
    Spec.Direction = "OUT";
    // Spec is captured by reference and reused, so a field the lambda does not set, such as
    // ConvKey, keeps its value from one call to the next.
    const auto Add = [&](const QString &AId, const QString &ADirection, qint64 ASortMs, const QString &AKind = "TEXT") {
        Spec.MsgId = AId;
        Spec.Direction = ADirection;
        Spec.SortMs = ASortMs;
        Spec.Kind = AKind;
        InsertRow(*FStore, Spec);
    };
    Add("o1", "OUT", 5000);
    Add("o2", "OUT", 1000);
    Add("i1", "IN", 6000);
    Add("o3", "OUT", 7000, "FILE");
    Add("o4", "OUT", 500);  // inserted after the mark, sorts before it
    Spec.ConvKey = "peer-2";
    Add("x1", "OUT", 1);

    // Tried first, while o1 is still SENT; after the real mark a wrong change here could not be
    // seen.
    FStore->MarkSentAsReadUpTo("peer-1", "unknown");
    EXPECT_EQ(Column("o1", "Status"), "SENT");

    FStore->MarkSentAsReadUpTo("peer-1", "o3");
    EXPECT_EQ(Column("o1", "Status"), "READ");
    EXPECT_EQ(Column("o2", "Status"), "READ");
    // The marked message is itself included, and a file counts like a text.
    EXPECT_EQ(Column("o3", "Status"), "READ");
    EXPECT_EQ(Column("i1", "Status"), "SENT");  // incoming rows keep theirs
    EXPECT_EQ(Column("o4", "Status"), "SENT");
    EXPECT_EQ(Column("x1", "Status"), "SENT");  // another conversation
}

// SetMessageTiming stores the sort time and delay, and returns true when another message of the
// conversation that has an id sorts later. Moving "late" to 9000 puts it before "a" at 10000, so
// the answer is true.
TEST_F(UDataStoreWrite, TimingTellsWhetherAMessageArrivedLate)
{
    TRowSpec Spec;
    Spec.MsgId = "a";
    Spec.SortMs = 10000;
    InsertRow(*FStore, Spec);
    Spec.MsgId = "";  // rows without an id are not counted
    Spec.SortMs = 90000;
    InsertRow(*FStore, Spec);
    // AddMessage stamps both rows with the current time, far above the small SortMs values
    // inserted before.
    FStore->AddMessage("peer-1", "new", "P", "Peer", "", mdIncoming, mkText, "t", "", "", "", "");
    FStore->AddMessage("peer-1", "late", "P", "Peer", "", mdIncoming, mkText, "t", "", "", "", "");

    EXPECT_FALSE(FStore->SetMessageTiming("peer-1", "new", 20000 + LocalNowMs(), 0));  // the newest
    EXPECT_TRUE(FStore->SetMessageTiming("peer-1", "late", 9000, 7000));  // before "a" and "new"
    const TChatMessageRow Late = Row("late");
    EXPECT_EQ(Late.SortMs, 9000);
    EXPECT_EQ(Late.DelayMs, 7000);
    // "new" was put 20 s ahead of the clock, so 30 s ahead makes "late" the newest again. The 10 s
    // margin keeps the result independent of how long the calls take.
    EXPECT_FALSE(FStore->SetMessageTiming("peer-1", "late", LocalNowMs() + 30000, 0));
    // The same id twice in a conversation does not count against itself.
    FStore->AddMessage("peer-1", "late", "P", "Peer", "", mdIncoming, mkText, "t", "", "", "", "");
    EXPECT_FALSE(FStore->SetMessageTiming("peer-1", "late", LocalNowMs() + 40000, 0));
}

// Both conversations hold a message with the id "m", so a writer that matched the id alone would
// also change the row in peer-2, which is checked at the end.
TEST_F(UDataStoreWrite, EditDeletePinAndMarksAddressOneConversation)
{
    FStore->AddMessage("peer-1", "m", "P", "Peer", "", mdIncoming, mkFile, "caption", "f.bin", "/r/f.bin", "", "");
    FStore->AddMessage("peer-2", "m", "Q", "Other", "", mdIncoming, mkText, "other", "", "", "", "");
    // Pin and reaction are set before the delete so that the checks after it can show that both
    // survive.
    FStore->SetPinned("peer-1", "m", true);
    FStore->ToggleReaction("peer-1", "m", "A", "Anna", "X");

    FStore->EditMessageText("peer-1", "m", "changed");
    EXPECT_EQ(Row("m").Body, "changed");
    EXPECT_TRUE(Row("m").Edited);

    // Deleting keeps the row: it sets the flag and empties the body, while file name, path,
    // reactions and pin stay.
    FStore->MarkMessageDeleted("peer-1", "m");
    const TChatMessageRow Deleted = Row("m");
    EXPECT_TRUE(Deleted.Deleted);
    EXPECT_EQ(Deleted.Body, "");
    EXPECT_EQ(Deleted.FileName, "f.bin");
    EXPECT_EQ(Deleted.FilePath, "/r/f.bin");
    // The name "Anna" given to ToggleReaction is no part of the stored entry.
    EXPECT_EQ(Deleted.Reactions, "A|X");
    EXPECT_TRUE(Deleted.Pinned);

    FStore->SetCrcVerified("peer-1", "m");
    // A negative value shows that the sign is kept, since the two clocks can differ either way.
    FStore->SetClockDelta("peer-1", "m", -1234);
    EXPECT_TRUE(Row("m").CrcVerified);
    EXPECT_EQ(Row("m").ClockDeltaMs, -1234);
    FStore->SetPinned("peer-1", "m", false);
    EXPECT_FALSE(Row("m").Pinned);

    const TChatMessageRow Other = Row("m", "peer-2");
    EXPECT_EQ(Other.Body, "other");
    EXPECT_FALSE(Other.Edited || Other.Deleted || Other.Pinned || Other.CrcVerified);
    EXPECT_EQ(Other.ClockDeltaMs, 0);

    // Unknown pairs change nothing and raise nothing.
    FStore->EditMessageText("peer-3", "m", "x");
    FStore->MarkMessageDeleted("peer-1", "none");
    // Still the two rows from the start: an update that matches nothing must not insert.
    EXPECT_EQ(FStore->MessageCount(), 2);
}

// Both kinds of row start as "pending" and name the station concerned in the Req fields. A group
// request lies in the group's conversation, a key change in the conversation of the station
// itself, with no group name.
TEST_F(UDataStoreWrite, RequestAndKeyChangeRows)
{
    FStore->AddGroupRequestRow("group:Ops", "{G}", "guid-r", "Rita", "Ops");
    FStore->AddKeyChangeRow("guid-k", "{K}", "guid-k", "Karl", "SECURITY: ...\r\nNew key: AAAA-BBBB");

    const TChatMessageRow Request = Row("{G}", "group:Ops");
    EXPECT_EQ(Request.Kind, mkGroupRequest);
    EXPECT_EQ(Request.Direction, mdIncoming);
    EXPECT_EQ(Request.PeerGuid, "guid-r");
    EXPECT_EQ(Request.ReqGuid, "guid-r");
    EXPECT_EQ(Request.PeerName, "Rita");
    EXPECT_EQ(Request.ReqName, "Rita");
    EXPECT_EQ(Request.GroupName, "Ops");
    EXPECT_EQ(Request.ReqStatus, "pending");
    EXPECT_EQ(Request.Body, "");
    EXPECT_TRUE(FStore->HasPendingGroupRequest("group:Ops", "guid-r"));

    const TChatMessageRow Key = Row("{K}", "guid-k");
    EXPECT_EQ(Key.Kind, mkKeyChange);
    EXPECT_EQ(Key.ReqGuid, "guid-k");
    EXPECT_EQ(Key.ReqName, "Karl");
    EXPECT_EQ(Key.GroupName, "");
    EXPECT_EQ(Key.ReqStatus, "pending");  // until the operator answers
    EXPECT_EQ(Column("{K}", "Kind"), "KEYCHANGE");

    FStore->SetGroupRequestStatus("group:Ops", "{G}", "allowed");
    // The same call answers a key change; it finds the row by conversation and id, whatever its
    // kind.
    FStore->SetGroupRequestStatus("guid-k", "{K}", "refused");
    EXPECT_EQ(Row("{G}", "group:Ops").ReqStatus, "allowed");
    // Any answer ends the pending state, so the group no longer counts this station as waiting.
    EXPECT_FALSE(FStore->HasPendingGroupRequest("group:Ops", "guid-r"));
    EXPECT_EQ(Row("{K}", "guid-k").ReqStatus, "refused");
}

// Every row written here for this station alone is local, whatever its kind, stored "LOCAL" (a
// reader that does not know the word takes it for "SENT"); a receipt or read mark leaves it so,
// and it is never among the messages still to deliver.
TEST_F(UDataStoreWrite, RowsWrittenHereAloneAreLocalAndStaySo)
{
    // An ordinary message beside the local rows: its status must move, which shows that the marks
    // below really work.
    FStore->AddMessage("peer-1", "{Sent}", "peer-1", "Me", "", mdOutgoing, mkText, "sent", "", "", "", "");
    FStore->AddLocalText("peer-1", "{Line}", "peer-1", "Me", "", mdOutgoing, "Task \"Mast\": Done");
    FStore->AddLocalText("group:Ops", "{Notice}", "", "System", "Ops", mdIncoming, "Bert has left the group.");
    FStore->AddGroupRequestRow("group:Ops", "{G}", "guid-r", "Rita", "Ops");
    FStore->AddKeyChangeRow("peer-1", "{K}", "peer-1", "Karl", "SECURITY: ...\r\nNew key: AAAA-BBBB");
    // Inserted last so that a read mark on it takes in the peer-1 rows before it, local ones
    // included.
    FStore->AddMessage("peer-1", "{Last}", "peer-1", "Karl", "", mdIncoming, mkText, "last", "", "", "", "");

    const QList<QPair<QString, QString>> Local = {
        {"peer-1", "{Line}"}, {"group:Ops", "{Notice}"}, {"group:Ops", "{G}"}, {"peer-1", "{K}"}};
    for (const auto &[Key, Id] : Local) {
        EXPECT_TRUE(Row(Id, Key).Local) << Id.toStdString();
        // "LOCAL" decodes to msSent plus the Local flag, so code that looks at Status alone sees a
        // sent message.
        EXPECT_EQ(Row(Id, Key).Status, msSent) << Id.toStdString();
        EXPECT_EQ(Column(Id, "Status"), "LOCAL") << Id.toStdString();
    }
    EXPECT_EQ(Row("{Notice}", "group:Ops").GroupName, "Ops");
    EXPECT_FALSE(Row("{Sent}").Local);
    EXPECT_FALSE(Row("{Last}").Local);

    QList<TChatMessageRow> Undelivered;
    FStore->GetUndeliveredOutgoing("peer-1", 0, Undelivered);
    // {Line} is outgoing too, yet only {Sent} is listed. The assertion is fatal because the next
    // line indexes the list.
    ASSERT_EQ(Undelivered.size(), 1);
    EXPECT_EQ(Undelivered[0].MsgId, "{Sent}");

    FStore->MarkSentAsReadUpTo("peer-1", "{Last}");
    // An unknown status word is overwritten by a receipt, as "odd" is in StatusOnlyRises, so
    // "LOCAL" needs its own exemption from both steps.
    for (const TMsgStatus Status : {msDelivered, msRead}) {
        FStore->UpdateMessageStatus("peer-1", "{Line}", Status);
        FStore->UpdateMessageStatus("peer-1", "{K}", Status);
    }
    EXPECT_EQ(Column("{Sent}", "Status"), "READ");
    EXPECT_EQ(Column("{Line}", "Status"), "LOCAL");
    EXPECT_EQ(Column("{K}", "Status"), "LOCAL");
    EXPECT_TRUE(Row("{Line}").Local);
}
