/*
 * Exercises the chat data store from creation and encryption through searches, clean-up and group
 * records to the activity log. The fixture supplies a temporary folder, and apart from the
 * in-memory test the stores are opened on one fixed path in it. Tests write rows through InsertRow
 * or the store's own methods and compare what the getters return. Where those methods are not
 * enough, a test uses plain SQL on the store's connection or opens a second connection on the same
 * file. Closing and reopening matter in several checks, because the bytes on disk and the rollback
 * of unfinished work depend on when connections end.
 */
#include "chat/UDataStore.h"

#include "tests/chat/StoreTestKit.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SqlErrorCode.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
// Keeps the order of the rows, so one list comparison checks both which rows came back and how
// they were sorted.
QList<qint64> Ids(const QList<TChatMessageRow> &ARows)
{
    QList<qint64> Result;
    for (const TChatMessageRow &Row : ARows)
        Result << Row.Id;
    return Result;
}

TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0)
{
    return DateTimeFromQt(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond)));
}

// A TDateTime counts days, so the value is multiplied by the 86,400,000 milliseconds of a day.
// Rounding is needed because a fraction of a day is seldom exact in a double: truncating could
// lose a millisecond and break exact comparisons.
qint64 StampMs(TDateTime AValue)
{
    return std::llround(AValue * 86400000.0);
}

QStringList TableNames(TChatDataStore &AStore)
{
    QStringList Names;
    TSqlStatement Q = AStore.Connection().Prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (Q.Step())
        Names << Q.Text(0);
    return Names;
}

// A plain database as a program before the later columns (and before encryption) left it.
void MakeLegacyPlainFile(const QString &APath)
{
    // No key is set, so SQLite writes a plain file. The connection is local and ends with the
    // function, before a store opens the file.
    TSqlDb Plain;
    Plain.Open(APath);
    // Messages has no Status, Pinned or SortMs here and Groups has no owner, so opening must add
    // them. Tasks is a table that a new store does not create, and user_version is not 0, the
    // value SQLite gives a new file; both show whether the conversion carries everything over.
    Plain.Exec("CREATE TABLE Messages (Id INTEGER PRIMARY KEY AUTOINCREMENT, Ts TEXT NOT NULL, ConvKey TEXT NOT NULL, "
               "MsgId TEXT, PeerGuid TEXT, PeerName TEXT, GroupName TEXT, Direction TEXT NOT NULL, Kind TEXT NOT NULL, "
               "Body TEXT, FileName TEXT, FilePath TEXT);"
               "CREATE TABLE Contacts (Guid TEXT PRIMARY KEY, Name TEXT NOT NULL);"
               "CREATE TABLE Groups (Name TEXT PRIMARY KEY);"
               "CREATE TABLE Tasks (Id TEXT, Title TEXT);"
               "INSERT INTO Messages (Ts, ConvKey, MsgId, PeerGuid, PeerName, Direction, Kind, Body) VALUES "
               "('2024-03-01 10:00:00', 'peer-1', 'm1', 'g1', 'Anna', 'IN', 'TEXT', 'plain-history-text');"
               "INSERT INTO Contacts VALUES ('g1', 'Anna');"
               "INSERT INTO Groups VALUES ('Ops');"
               "INSERT INTO Tasks VALUES ('t1', 'Patrol');"
               "PRAGMA user_version = 7;");
}

// GoogleTest builds a new fixture for each test, so no rows pass from one test to the next. Stores
// are local to the test bodies and are gone before FHome is destroyed.
class UDataStore : public ::testing::Test
{
protected:
    QString DbPath() const { return FHome.Path() + "/chatapp.db"; }
    // Calls share one path, so a second Open reads what an earlier store left. A temporary as in
    // Open()->MessageCount() is destroyed at the end of its statement, so the file is closed again
    // before its bytes are compared.
    std::unique_ptr<TChatDataStore> Open(const QString &AKey = KeyA)
    {
        return std::make_unique<TChatDataStore>(DbPath(), AKey);
    }

    TTempHome FHome;
};
}  // namespace

TEST_F(UDataStore, NewFileIsEncryptedAndOpensOnlyWithItsKey)
{
    {
        // The inner block closes the store before the bytes are read. SQLite normally moves the
        // write-ahead log into the main file when the last connection closes, so only then does
        // the file hold the new rows.
        auto Store = Open();
        // SQLite itself makes sqlite_sequence for AUTOINCREMENT keys. Comparing the exact list
        // catches an extra table as well as a lost one.
        EXPECT_EQ(TableNames(*Store),
                  QStringList({"Contacts", "GroupMembers", "Groups", "Log", "Messages", "sqlite_sequence"}));
        EXPECT_EQ(Store->EncryptionText(), "AES-256");
        EXPECT_FALSE(Store->InMemory());
        InsertRow(*Store, {.Body = "secret-body-text-1234"});
        Store->AddLogLine(LocalNow(), "log-line-kept-secret");
    }
    EXPECT_FALSE(QFile::exists(DbPath() + ".before-encryption"));
    const QByteArray Bytes = FileBytes(DbPath());
    // An empty file would pass the negative checks that follow, so the size is asserted first.
    ASSERT_GT(Bytes.size(), 1024);
    EXPECT_FALSE(Bytes.startsWith("SQLite format 3"));
    EXPECT_FALSE(SqlFileIsPlain(DbPath()));
    EXPECT_FALSE(Bytes.contains("secret-body-text"));
    EXPECT_FALSE(Bytes.contains("log-line-kept-secret"));

    // The right key reads it and changes nothing; another key, no key and a malformed key do not.
    EXPECT_EQ(Open()->MessageCount(), 1);
    EXPECT_EQ(FileBytes(DbPath()), Bytes);
    // The wrong key must be noticed while the store is being constructed, since nothing is queried
    // here.
    const int Other = RaisedSqlCode([&] { Open(KeyB); });
    EXPECT_TRUE(SqlCodeMeansUnreadable(Other)) << Other;
    // This uses the bare connection below the store. Opening without a key succeeds because SQLite
    // does not read the pages until they are needed; the first query is what fails, so only that
    // is wrapped.
    TSqlDb NoKey;
    NoKey.Open(DbPath());
    const int Plain = RaisedSqlCode([&] { NoKey.QueryInt("SELECT COUNT(*) FROM sqlite_master"); });
    EXPECT_TRUE(SqlCodeMeansUnreadable(Plain)) << Plain;
    NoKey.Close();
    // Malformed keys are an empty one, one that is too short, one ending in G, which is no hex
    // digit, and one a digit too long. They must give SqlMisuse, so that a bad key string can be
    // told from a well-formed key that does not fit the file.
    for (const QString &Bad : {QString(), QString("00"), KeyA.left(63) + "G", KeyA + "0"})
        EXPECT_EQ(RaisedSqlCode([&] { Open(Bad); }), SqlMisuse) << Bad.toStdString();
    EXPECT_EQ(FileBytes(DbPath()), Bytes);
}

TEST_F(UDataStore, AGroupIsOneDurableTransactionInAnEncryptedWriteAheadLog)
{
    auto Store = Open();
    {
        // The block ends the statement before the group begins, so no half-read query stays on the
        // store's connection.
        TSqlStatement Mode = Store->Connection().Prepare("PRAGMA journal_mode");
        ASSERT_TRUE(Mode.Step());
        EXPECT_EQ(Mode.Text(0), "wal");
    }
    EXPECT_EQ(Store->Connection().QueryInt("PRAGMA synchronous"), 2);  // FULL: the log is synced per commit

    // Another connection on the file, as a station that starts after a crash reads it.
    TSqlDb Reader;
    Reader.Open(DbPath(), true);
    // The store takes its key as hex text, but SetRawKey takes the bytes, hence fromHex. The key
    // must be set before the first query, which would otherwise meet encrypted pages.
    Reader.SetRawKey(QByteArray::fromHex(KeyA.toLatin1()));
    const auto Stored = [&Reader] { return Reader.QueryInt("SELECT COUNT(*) FROM Messages"); };

    Store->BeginGroup();
    InsertRow(*Store, {.MsgId = "g1", .Body = "wal-body-text-one"});
    InsertRow(*Store, {.MsgId = "g2", .Body = "wal-body-text-two"});
    {
        // A transaction of its own inside the group is a savepoint of it: rolled back alone.
        TSqlTransaction Inner(Store->Connection());
        // Inner is destroyed without Commit, which undoes g3 alone; g1 and g2 stay in the group.
        InsertRow(*Store, {.MsgId = "g3", .Body = "wal-body-text-three"});
    }
    {
        TSqlTransaction Inner(Store->Connection());
        Store->UpsertContact("c1", "Anna");
        Inner.Commit();
    }
    EXPECT_EQ(Stored(), 0);  // nothing of the group is visible before its commit
    Store->CommitGroup();
    // Two rows are g1 and g2, without g3. The contact was committed in a savepoint, but that
    // publishes nothing until the outer transaction commits.
    EXPECT_EQ(Stored(), 2);
    EXPECT_EQ(Reader.QueryInt("SELECT COUNT(*) FROM Contacts"), 1);
    EXPECT_FALSE(Store->Connection().InTransaction());

    // The committed pages sit in the log until a checkpoint: as encrypted as the file itself, and
    // no rollback journal is made.
    const QByteArray Log = FileBytes(DbPath() + "-wal");
    // Both connections are still open, so the log has not been folded into the main file and
    // removed. The size check keeps the searches below from passing on an empty log.
    ASSERT_GT(Log.size(), 4096);
    EXPECT_FALSE(Log.contains("wal-body-text"));
    EXPECT_FALSE(Log.contains("Anna"));
    EXPECT_FALSE(FileBytes(DbPath()).contains("wal-body-text"));
    EXPECT_FALSE(FileBytes(DbPath() + "-shm").contains("wal-body-text"));
    EXPECT_FALSE(QFile::exists(DbPath() + "-journal"));

    // A group left open is rolled back with the store.
    Store->BeginGroup();
    InsertRow(*Store, {.MsgId = "g4", .Body = "wal-body-text-four"});
    // The store goes away with g4 uncommitted. Closing Reader too leaves no connection on the
    // file, so the next Open starts from what is on disk and must count only g1 and g2.
    Store.reset();
    Reader.Close();
    EXPECT_EQ(Open()->MessageCount(), 2);
}

TEST_F(UDataStore, LegacyPlainFileIsEncryptedInPlaceWithItsRows)
{
    MakeLegacyPlainFile(DbPath());
    ASSERT_TRUE(SqlFileIsPlain(DbPath()));
    {
        auto Store = Open();
        QList<TChatMessageRow> Rows;
        Store->GetHistoryRows("peer-1", Rows);
        ASSERT_EQ(Rows.size(), 1);
        const TChatMessageRow &Row = Rows[0];
        EXPECT_EQ(Row.Body, "plain-history-text");
        EXPECT_EQ(Row.PeerName, "Anna");
        EXPECT_EQ(Row.MsgId, "m1");
        EXPECT_EQ(StoredTsText(Row.Ts), "2024-03-01 10:00:00");
        // The columns added later read as their defaults.
        EXPECT_FALSE(Row.Pinned || Row.Edited || Row.Deleted || Row.CrcVerified);
        EXPECT_EQ(Row.ClockDeltaMs + Row.SortMs + Row.DelayMs, 0);
        EXPECT_EQ(Row.Status, msSent);
        // A missing status also reads as msSent, so the check above cannot tell whether the new
        // column was filled. Reading the stored word directly can.
        TSqlStatement Status = Store->Connection().Prepare("SELECT Status FROM Messages");
        ASSERT_TRUE(Status.Step());
        EXPECT_EQ(Status.Text(0), "SENT");
        QHash<QString, QString> Contacts;
        Store->GetContacts(Contacts);
        EXPECT_EQ(Contacts, (QHash<QString, QString>{{"g1", "Anna"}}));
        QString OwnerGuid, OwnerName;
        // True says only that the group exists. The old row had no owner, so both outputs are
        // empty; a caller must not take true to mean that an owner is known.
        EXPECT_TRUE(Store->GetGroupOwner("Ops", OwnerGuid, OwnerName));
        EXPECT_TRUE(OwnerGuid.isEmpty() && OwnerName.isEmpty());
        // Tables of other subsystems and the file's own version number come along.
        EXPECT_EQ(Store->Connection().QueryInt("SELECT COUNT(*) FROM Tasks"), 1);
        EXPECT_EQ(Store->Connection().QueryInt("PRAGMA user_version"), 7);
    }
    const QByteArray Bytes = FileBytes(DbPath());
    EXPECT_FALSE(SqlFileIsPlain(DbPath()));
    EXPECT_FALSE(Bytes.contains("plain-history-text"));
    // Both helper files must be gone after success. The first is a copy of the plain file and
    // would keep the history in clear text; the second is the encrypted copy while it is being
    // written.
    EXPECT_FALSE(QFile::exists(DbPath() + ".before-encryption"));
    EXPECT_FALSE(QFile::exists(DbPath() + ".encrypting"));
    EXPECT_TRUE(SqlCodeMeansUnreadable(RaisedSqlCode([&] { Open(KeyB); })));
    EXPECT_EQ(Open()->MessageCount(), 1);
}

TEST_F(UDataStore, FailedEncryptionKeepsThePlainFileAndItsCopy)
{
    MakeLegacyPlainFile(DbPath());
    // Taken before a store touches the file, so the database and its backup can both be compared
    // byte for byte after the failure.
    const QByteArray Original = FileBytes(DbPath());
    ASSERT_TRUE(QDir().mkpath(DbPath() + ".encrypting"));  // the encrypted copy cannot be written

    const int Code = RaisedSqlCode([&] { Open(); });
    EXPECT_NE(Code, 0);
    EXPECT_FALSE(SqlCodeMeansUnreadable(Code)) << Code;  // nothing is wrong with the file itself
    EXPECT_EQ(FileBytes(DbPath()), Original);
    EXPECT_EQ(FileBytes(DbPath() + ".before-encryption"), Original);

    // With the obstacle gone, simply opening again must finish the job. The backup left by the
    // failed run does not block it and is removed on success.
    ASSERT_TRUE(QDir(DbPath() + ".encrypting").removeRecursively());
    EXPECT_EQ(Open()->MessageCount(), 1);
    EXPECT_FALSE(QFile::exists(DbPath() + ".before-encryption"));
}

TEST_F(UDataStore, StoredWordsAndTimesReadBack)
{
    auto Store = Open();
    // Words are matched exactly, including case and trailing blanks. Unknown ones fall back:
    // direction to incoming, kind to text, status to sent. So "out" reads as incoming, "file" as
    // text and "DELIVERED " as sent.
    const struct {
        QString Direction, Kind, Status;
        TMsgDirection WantDirection;
        TMsgKind WantKind;
        TMsgStatus WantStatus;
    } Cases[] = {
        {"IN", "TEXT", "SENT", mdIncoming, mkText, msSent},
        {"OUT", "FILE", "DELIVERED", mdOutgoing, mkFile, msDelivered},
        {"IN", "GROUPREQ", "READ", mdIncoming, mkGroupRequest, msRead},
        {"IN", "KEYCHANGE", "read", mdIncoming, mkKeyChange, msSent},
        {"out", "RESENDPROMPT", "", mdIncoming, mkText, msSent},  // resend offers are never stored kinds
        {"IN", "file", "DELIVERED ", mdIncoming, mkText, msSent},
    };
    for (const auto &Case : Cases)
        InsertRow(*Store, {.Direction = Case.Direction, .Kind = Case.Kind, .Status = Case.Status});
    // NULL is a different case from an unknown word, so this row's columns are set to NULL after
    // the insert. It is inserted last and is therefore Rows.last() below.
    const qint64 NullStatus = InsertRow(*Store, {.Status = "x"});
    Store->Connection().Prepare("UPDATE Messages SET Status = NULL, Body = NULL WHERE Id = :I").Bind(":I", NullStatus).Run();

    QList<TChatMessageRow> Rows;
    Store->GetHistoryRows("peer-1", Rows);
    ASSERT_EQ(Rows.size(), int(std::size(Cases)) + 1);
    // Pairing Rows[I] with Cases[I] relies on rows that were given no time of their own coming
    // back in the order of insertion.
    for (int I = 0; I < int(std::size(Cases)); ++I) {
        EXPECT_EQ(Rows[I].Direction, Cases[I].WantDirection) << I;
        EXPECT_EQ(Rows[I].Kind, Cases[I].WantKind) << I;
        EXPECT_EQ(Rows[I].Status, Cases[I].WantStatus) << I;
    }
    EXPECT_EQ(Rows.last().Status, msSent);
    EXPECT_TRUE(Rows.last().Body.isEmpty());

    // Stored times: the fixed-width text, and the current time for a text that names none.
    const TDateTime Now = LocalNow();
    // An unreadable year becomes 1900 and the rest of the text is kept. February 30, month 13,
    // hour 25 and a text without seconds instead lose the whole value and give the current time.
    const struct {
        QString Text, Want;  // empty Want: about now
    } Times[] = {
        {"2024-03-01 10:20:30", "2024-03-01 10:20:30"},
        {"2024-12-31 23:59:59", "2024-12-31 23:59:59"},
        {"abcd-03-01 10:20:30", "1900-03-01 10:20:30"},  // an unreadable year is 1900
        {"2024-02-30 10:00:00", ""},
        {"2024-13-01 00:00:00", ""},
        {"2024-03-01 25:00:00", ""},
        {"2024-03-01 10:00", ""},
        {"", ""},
    };
    for (const auto &Case : Times) {
        const TDateTime Parsed = ParseStoredTs(Case.Text);
        // The difference is in days, so times 86400 gives seconds. The minute of leeway covers the
        // time between taking Now and parsing.
        if (Case.Want.isEmpty())
            EXPECT_LT(std::fabs(Parsed - Now) * 86400.0, 60.0) << Case.Text.toStdString();
        else
            EXPECT_EQ(StoredTsText(Parsed), Case.Want) << Case.Text.toStdString();
    }
    // Day zero is 1899-12-30, so one second into 1900-01-01 is two days and 1000 ms, or
    // 172,801,000.
    EXPECT_EQ(StampMs(At(1899, 12, 30)), 0);
    EXPECT_EQ(StampMs(At(1900, 1, 1, 0, 0, 1)), 2 * 86400000LL + 1000);
    // LocalNowMs must use the same scale as StampMs, local time counted from 1899-12-30; counting
    // from 1970 would be off by decades. Five seconds allow for the two clock readings.
    EXPECT_LT(std::llabs(LocalNowMs() - StampMs(LocalNow())), 5000);
}

TEST_F(UDataStore, ConversationsReadInDisplayOrder)
{
    auto Store = Open();
    // A row is placed by SortMs if it has one, otherwise by Ts. Late carries the time 10:00:00 but
    // sorts at 10:00:10, so it comes after the rows at :01 and :05 and the pair at :07.
    const qint64 Late = InsertRow(*Store, {.Ts = "2024-03-01 10:00:00", .SortMs = StampMs(At(2024, 3, 1, 10, 0, 10))});
    const qint64 ByTs5 = InsertRow(*Store, {.Ts = "2024-03-01 10:00:05"});
    const qint64 ByTs1 = InsertRow(*Store, {.Ts = "2024-03-01 10:00:01"});
    const qint64 TieA = InsertRow(*Store, {.Ts = "2024-03-01 09:00:00", .SortMs = StampMs(At(2024, 3, 1, 10, 0, 7))});
    // TieB has the same SortMs as TieA but an earlier Ts. It still comes second: the order of
    // insertion settles the tie, and Ts plays no part.
    const qint64 TieB = InsertRow(*Store, {.Ts = "2024-03-01 08:00:00", .SortMs = StampMs(At(2024, 3, 1, 10, 0, 7))});
    InsertRow(*Store, {.ConvKey = "peer-2", .Ts = "2024-03-01 10:00:03"});

    QList<TChatMessageRow> Rows;
    Store->GetHistoryRows("peer-1", Rows);
    EXPECT_EQ(Ids(Rows), (QList<qint64>{ByTs1, ByTs5, TieA, TieB, Late}));
    Store->GetHistoryRows("PEER-1", Rows);  // keys compare exactly
    EXPECT_TRUE(Rows.isEmpty());

    // Pinned: not deleted, in the same order.
    InsertRow(*Store, {.ConvKey = "c", .Ts = "2024-03-01 10:00:02", .Pinned = 1});
    // Inserted second but one second earlier, so it must come first. The deleted row at 09:00:00
    // would precede both if it were not left out.
    const qint64 PinnedFirst = InsertRow(*Store, {.ConvKey = "c", .Ts = "2024-03-01 10:00:01", .Pinned = 1});
    InsertRow(*Store, {.ConvKey = "c", .Ts = "2024-03-01 09:00:00", .Pinned = 1, .Deleted = 1});
    Store->GetPinned("c", Rows);
    ASSERT_EQ(Rows.size(), 2);
    EXPECT_EQ(Rows[0].Id, PinnedFirst);

    // The last message: text or file only, a deleted one counts, prompt rows do not.
    TChatMessageRow Last;
    EXPECT_FALSE(Store->GetLastMessageRow("nobody", Last));
    EXPECT_EQ(Last.Id, 0);
    InsertRow(*Store, {.ConvKey = "d", .Ts = "2024-03-01 10:00:00", .Kind = "FILE"});
    const qint64 DeletedText = InsertRow(*Store, {.ConvKey = "d", .Ts = "2024-03-01 10:00:01", .Deleted = 1});
    InsertRow(*Store, {.ConvKey = "d", .Ts = "2024-03-01 10:00:02", .Kind = "GROUPREQ"});
    InsertRow(*Store, {.ConvKey = "d", .Ts = "2024-03-01 10:00:03", .Kind = "KEYCHANGE"});
    InsertRow(*Store, {.ConvKey = "d", .Ts = "2024-03-01 09:59:00"});
    // Last means latest in display order, not last inserted: the row at 09:59:00 has the highest
    // Id but the earliest time. Among text and file rows the deleted one at 10:00:01 is the
    // latest.
    ASSERT_TRUE(Store->GetLastMessageRow("d", Last));
    EXPECT_EQ(Last.Id, DeletedText);
    EXPECT_TRUE(Last.Deleted);
}

TEST_F(UDataStore, LookupsOfSingleRows)
{
    auto Store = Open();
    // The limit is inclusive: m1 has exactly this time and is found, while m3 is one second
    // earlier and is not. Each row from m3 to m8 breaks a single condition, so a wrong Id in the
    // result points to the condition that was lost.
    const QString Since = "2024-03-01 12:00:00";
    const qint64 Text = InsertRow(*Store, {.MsgId = "m1", .Ts = Since, .Direction = "OUT", .Body = "hello"});
    const qint64 File = InsertRow(*Store, {.MsgId = "m2", .Ts = "2024-03-02 08:00:00", .Direction = "OUT", .Kind = "FILE"});
    InsertRow(*Store, {.MsgId = "m3", .Ts = "2024-03-01 11:59:59", .Direction = "OUT"});                       // too early
    InsertRow(*Store, {.MsgId = "m4", .Ts = Since, .Direction = "OUT", .Status = "DELIVERED"});              // delivered
    InsertRow(*Store, {.MsgId = "m5", .Ts = Since, .Direction = "IN"});                                      // incoming
    InsertRow(*Store, {.MsgId = "m6", .Ts = Since, .Direction = "OUT", .Deleted = 1});                       // deleted
    InsertRow(*Store, {.MsgId = "m7", .Ts = Since, .Direction = "OUT", .Kind = "GROUPREQ"});                 // a request
    InsertRow(*Store, {.ConvKey = "peer-2", .MsgId = "m8", .Ts = Since, .Direction = "OUT"});                // elsewhere
    QList<TChatMessageRow> Rows;
    Store->GetUndeliveredOutgoing("peer-1", ParseStoredTs(Since), Rows);
    EXPECT_EQ(Ids(Rows), (QList<qint64>{Text, File}));

    TChatMessageRow Row;
    ASSERT_TRUE(Store->GetMessageRow("peer-1", "m1", Row));
    EXPECT_EQ(Row.Id, Text);
    EXPECT_EQ(Row.Body, "hello");
    // The leftover text shows whether a failed lookup resets Row, so that the previous message
    // cannot be mistaken for a result.
    Row.Body = "stale";
    EXPECT_FALSE(Store->GetMessageRow("peer-2", "m1", Row));
    EXPECT_EQ(Row.Id, 0);
    EXPECT_TRUE(Row.Body.isEmpty());

    // Replies: only non-deleted ones of the same conversation count.
    InsertRow(*Store, {.MsgId = "r1", .ReplyToId = "m1", .Deleted = 1});
    // This reply names the same m1 but in another conversation, so the lookup must compare ConvKey
    // as well as ReplyToId.
    InsertRow(*Store, {.ConvKey = "peer-2", .MsgId = "r2", .ReplyToId = "m1"});
    EXPECT_FALSE(Store->HasLaterReplyTo("peer-1", "m1"));
    InsertRow(*Store, {.MsgId = "r3", .ReplyToId = "m1"});
    EXPECT_TRUE(Store->HasLaterReplyTo("peer-1", "m1"));

    // An answered request does not count as pending. The next insert differs only in ReqStatus,
    // and that alone turns the answer to true.
    InsertRow(*Store, {.ConvKey = "group:Ops", .Kind = "GROUPREQ", .ReqGuid = "g7", .ReqStatus = "allowed"});
    EXPECT_FALSE(Store->HasPendingGroupRequest("group:Ops", "g7"));
    InsertRow(*Store, {.ConvKey = "group:Ops", .Kind = "GROUPREQ", .ReqGuid = "g7", .ReqStatus = "pending"});
    EXPECT_TRUE(Store->HasPendingGroupRequest("group:Ops", "g7"));
    EXPECT_FALSE(Store->HasPendingGroupRequest("group:Ops", "g8"));
}

TEST_F(UDataStore, SearchMatchesTheTextLiterally)
{
    auto Store = Open();
    // Rows come in pairs, 50% beside 505 and file_a beside fileXa. If % and _ worked as wildcards,
    // each query would find the partner too.
    const qint64 Percent = InsertRow(*Store, {.Body = "Meet at 50% fuel", .PeerName = "Anna"});
    InsertRow(*Store, {.Body = "Meet at 505 fuel"});
    const qint64 Underscore = InsertRow(*Store, {.Body = "file_a ready"});
    InsertRow(*Store, {.Body = "fileXa ready"});
    const qint64 ByFile = InsertRow(*Store, {.Kind = "FILE", .FileName = "Report.PDF"});
    InsertRow(*Store, {.Body = "deleted fuel", .Deleted = 1});
    const qint64 Quote = InsertRow(*Store, {.Body = "O'Brien said \\ hi"});
    // Quotes must reach the database as data: O'Brien finds its row, and ' OR 1=1 -- finds nothing
    // instead of everything. A lone backslash is tried because it often serves as the escape
    // character in such patterns.
    const struct {
        QString Query;
        QList<qint64> Want;
    } Cases[] = {
        {"50%", {Percent}},
        {"file_a", {Underscore}},
        {"report.pdf", {ByFile}},  // Latin letters without regard to case
        {"anna", {Percent}},       // the sender's name counts here
        {"deleted", {}},
        {"' OR 1=1 --", {}},
        {"O'Brien", {Quote}},
        {"\\", {Quote}},
        {"%", {Percent}},
        {"_", {Underscore}},
    };
    QList<TChatMessageRow> Found;
    for (const auto &Case : Cases) {
        Store->SearchMessages(Case.Query, Found);
        EXPECT_EQ(Ids(Found), Case.Want) << Case.Query.toStdString();
    }
    // The deleted row also contains this word, which is why two rows are expected and not three.
    Store->SearchMessages("fuel", Found);
    EXPECT_EQ(Found.size(), 2);
    EXPECT_GT(Found[0].Id, Found[1].Id);  // newest first
}

TEST_F(UDataStore, FilteredSearchTakesWholeDays)
{
    auto Store = Open();
    // The times sit at the edges of days: R2 late on May 10, R3 at the first second of May 11, R4
    // at the last second of May 9. R4 is the earliest in time but has the highest Id, and it heads
    // the expected lists, so results are ordered by Id and not by Ts.
    const qint64 R1 = InsertRow(*Store, {.Ts = "2024-05-10 08:00:00", .Body = "alpha", .PeerName = "Anna"});
    const qint64 R2 = InsertRow(*Store, {.ConvKey = "group:Ops", .Ts = "2024-05-10 23:30:00", .Body = "alpha two",
                                         .PeerName = "anna", .GroupName = "Ops"});
    const qint64 R3 = InsertRow(*Store, {.Ts = "2024-05-11 00:00:00", .Kind = "FILE", .PeerName = "Bert",
                                         .FileName = "ALPHA.txt", .Pinned = 1});
    const qint64 R4 = InsertRow(*Store, {.Ts = "2024-05-09 23:59:59", .Body = "beta 100%", .PeerName = "Anna", .Pinned = 1});
    InsertRow(*Store, {.Ts = "2024-05-10 12:00:00", .Body = "alpha deleted", .Deleted = 1});

    // Starts from a default filter and applies one edit, so a case states only the fields it is
    // about. Fields left at their defaults set no condition.
    const auto Filter = [](auto AEdit) {
        TMessageSearchFilter F;
        AEdit(F);
        return F;
    };
    // Date limits take in the whole day. FromDate at 23:00 on May 10 still finds R1 at 08:00. With
    // both limits at 15:00 on May 10, R2 at 23:30 is in and R3 at midnight is out.
    const struct {
        const char *Name;
        TMessageSearchFilter Filter;
        QList<qint64> Want;
    } Cases[] = {
        {"no condition", {}, {R4, R3, R2, R1}},
        {"text in body or file name", Filter([](auto &F) { F.Text = "alpha"; }), {R3, R2, R1}},
        {"text is not looked for in names", Filter([](auto &F) { F.Text = "Bert"; }), {}},
        {"a percent sign is itself", Filter([](auto &F) { F.Text = "0%"; }), {R4}},
        {"sender exactly", Filter([](auto &F) { F.FromName = "Anna"; }), {R4, R1}},
        {"from a late hour takes the whole day", Filter([](auto &F) { F.FromDate = At(2024, 5, 10, 23); }), {R3, R2, R1}},
        {"one day", Filter([](auto &F) { F.FromDate = F.ToDate = At(2024, 5, 10, 15); }), {R2, R1}},
        {"up to a day", Filter([](auto &F) { F.ToDate = At(2024, 5, 9); }), {R4}},
        {"files", Filter([](auto &F) { F.OnlyFiles = true; }), {R3}},
        {"pinned", Filter([](auto &F) { F.OnlyPinned = true; }), {R4, R3}},
        {"conversation", Filter([](auto &F) { F.ConvKey = "group:Ops"; }), {R2}},
        {"group", Filter([](auto &F) { F.GroupName = "Ops"; }), {R2}},
        {"all together", Filter([](auto &F) {
             F.Text = "ALPHA";
             F.FromName = "anna";
             F.FromDate = At(2024, 5, 10);
             F.GroupName = "Ops";
         }),
         {R2}},
    };
    QList<TChatMessageRow> Found;
    for (const auto &Case : Cases) {
        // Unlike SearchMessages, this search does not look for the text in sender names. FromName
        // is a condition of its own and compares exactly, so Anna and anna are two senders.
        Store->SearchMessagesEx(Case.Filter, Found);
        EXPECT_EQ(Ids(Found), Case.Want) << Case.Name;
    }
}

TEST_F(UDataStore, SearchesStopAtTheirLimits)
{
    auto Store = Open();
    // Outside a transaction each insert would commit, and sync the log, on its own; one batch
    // makes 520 of them far cheaper.
    TSqlTransaction Batch(Store->Connection());
    for (int I = 0; I < 520; ++I)
        InsertRow(*Store, {.Body = QString("bulk %1").arg(I)});
    Batch.Commit();
    QList<TChatMessageRow> Found;
    Store->SearchMessages("bulk", Found);
    ASSERT_EQ(Found.size(), 100);
    EXPECT_EQ(Found[0].Body, "bulk 519");
    // The limit here is 500, not 100. Bodies are numbered 0 to 519, so the newest 500 run from 519
    // down to 20, and it is the oldest 20 rows that are cut off.
    Store->SearchMessagesEx(TMessageSearchFilter(), Found);
    ASSERT_EQ(Found.size(), 500);
    EXPECT_EQ(Found[0].Body, "bulk 519");
    EXPECT_EQ(Found.last().Body, "bulk 20");
}

TEST_F(UDataStore, CountsClearsAndPurgeByAge)
{
    auto Store = Open();
    EXPECT_EQ(Store->MessageCount(), 0);
    EXPECT_EQ(Store->ContactCount(), 0);
    const TDateTime Now = LocalNow();
    // Subtracting whole numbers works because a TDateTime counts days. The purge limit below is 30
    // days, so 40 and 10 lie well clear of it on either side.
    const QString Old = StoredTsText(Now - 40), Recent = StoredTsText(Now - 10);
    const QString FilePath = FHome.Path() + "/received.txt";
    QFile File(FilePath);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.close();
    InsertRow(*Store, {.Ts = Old, .Direction = "IN", .Kind = "FILE", .FilePath = FilePath});
    const qint64 OldPinned = InsertRow(*Store, {.Ts = Old, .Pinned = 1});
    const qint64 Kept = InsertRow(*Store, {.Ts = Recent});
    const qint64 NullPin = InsertRow(*Store, {.ConvKey = "peer-2", .Ts = Old});
    // A NULL in Pinned must count as not pinned. In SQL a comparison with NULL is neither true nor
    // false, so a condition that overlooked this would keep the row and the purge would report 1
    // instead of 2.
    Store->Connection().Prepare("UPDATE Messages SET Pinned = NULL WHERE Id = :I").Bind(":I", NullPin).Run();
    EXPECT_EQ(Store->MessageCount(), 4);

    // Pinned rows survive when asked; the file a deleted row points to stays.
    EXPECT_EQ(Store->DeleteMessagesOlderThan(Now - 30, true), 2);
    QList<TChatMessageRow> Rows;
    Store->GetHistoryRows("peer-1", Rows);
    EXPECT_EQ(Ids(Rows), (QList<qint64>{OldPinned, Kept}));
    EXPECT_TRUE(QFile::exists(FilePath));
    // Without the protection the old pinned row goes as well. The result counts only the rows
    // removed by this call.
    EXPECT_EQ(Store->DeleteMessagesOlderThan(Now - 30, false), 1);
    Store->GetHistoryRows("peer-1", Rows);
    EXPECT_EQ(Ids(Rows), (QList<qint64>{Kept}));
    Store->Compact();
    EXPECT_EQ(Store->MessageCount(), 1);

    InsertRow(*Store, {.ConvKey = "peer-2"});
    InsertRow(*Store, {.ConvKey = "peer-2"});
    Store->UpsertContact("g1", "Anna");
    Store->UpsertContact("g2", "Bert");
    EXPECT_EQ(Store->ContactCount(), 2);
    Store->ClearConversation("peer-2");
    EXPECT_EQ(Store->MessageCount(), 1);
    Store->ClearContacts();
    EXPECT_EQ(Store->ContactCount(), 0);
    Store->ClearMessages();
    EXPECT_EQ(Store->MessageCount(), 0);
}

TEST_F(UDataStore, SendersAndConversationChoices)
{
    auto Store = Open();
    // Sorting ignores case, so bert stands between Anna and Carl; plain byte order would put it
    // last. The repeated Anna appears once and the empty name is dropped.
    for (const QString Name : {"bert", "Anna", "", "Carl", "Anna"})
        InsertRow(*Store, {.ConvKey = "a", .PeerName = Name});
    QStringList List{"stale"};
    Store->GetDistinctSenders(List);
    EXPECT_EQ(List, QStringList({"Anna", "bert", "Carl"}));

    Store->ClearMessages();
    // Results have the form key=label. For a direct conversation the label comes from incoming
    // rows, so a gives Y and not Me, and b, with outgoing rows only, gets an empty label. A group
    // uses its GroupName, and the row with an empty ConvKey is left out.
    InsertRow(*Store, {.ConvKey = "a", .Direction = "IN", .PeerName = "X"});
    InsertRow(*Store, {.ConvKey = "a", .Direction = "IN", .PeerName = "Y"});
    InsertRow(*Store, {.ConvKey = "a", .Direction = "OUT", .PeerName = "Me"});
    InsertRow(*Store, {.ConvKey = "group:Ops", .Direction = "OUT", .PeerName = "Me", .GroupName = "Ops"});
    InsertRow(*Store, {.ConvKey = "b", .Direction = "OUT", .PeerName = "Me"});
    InsertRow(*Store, {.ConvKey = "", .Direction = "IN", .PeerName = "Nobody"});
    Store->GetDistinctConversations(List);
    EXPECT_EQ(List, QStringList({"a=Y", "b=", "group:Ops=Ops"}));
}

TEST_F(UDataStore, ReceivedFilesAndTheirMove)
{
    auto Store = Open();
    InsertRow(*Store, {.Direction = "IN", .FilePath = "/home/op/Recv/a.txt"});
    InsertRow(*Store, {.Direction = "IN", .FilePath = "/home/op/Recv/a.txt"});
    InsertRow(*Store, {.Direction = "OUT", .FilePath = "/home/op/Sent/b.txt"});
    InsertRow(*Store, {.Direction = "IN", .FilePath = ""});
    EXPECT_EQ(Store->ReceivedFilePaths(), QStringList({"/home/op/Recv/a.txt"}));

    // Recv2 begins with the same letters as Recv but is another folder, recv differs only in case,
    // and one entry is the folder itself. The ë takes two bytes in UTF-8, so a prefix length
    // counted in the wrong unit would cut that path in the wrong place.
    const QStringList Paths = {"/home/op/Recv/a.txt", "/home/op/Recv/sub/b.txt", "/home/op/Recv2/c.txt",
                               "/home/op/recv/d.txt", "/home/op/Recv", "/home/op/Rëcv/e.txt"};
    // An empty or unchanged old folder changes nothing and returns 0. Moving /home/op/Recv changes
    // three paths: two files and the folder entry. With a trailing slash the folder entry no
    // longer matches, which leaves two.
    const struct {
        QString Old, New;
        int Want;
        QStringList After;
    } Cases[] = {
        {"", "/x", 0, Paths},
        {"/home/op/Recv", "/home/op/Recv", 0, Paths},
        {"/home/op/Recv", "/mnt/New",
         3,
         {"/mnt/New/a.txt", "/mnt/New/sub/b.txt", "/home/op/Recv2/c.txt", "/home/op/recv/d.txt", "/mnt/New",
          "/home/op/Rëcv/e.txt"}},
        {"/home/op/Recv/", "/mnt/N/",
         2,
         {"/mnt/N/a.txt", "/mnt/N/sub/b.txt", "/home/op/Recv2/c.txt", "/home/op/recv/d.txt", "/home/op/Recv",
          "/home/op/Rëcv/e.txt"}},
        // Paths are compared exactly: another letter case is another folder.
        {"/home/op/recv", "/mnt/d", 1,
         {"/home/op/Recv/a.txt", "/home/op/Recv/sub/b.txt", "/home/op/Recv2/c.txt", "/mnt/d/d.txt", "/home/op/Recv",
          "/home/op/Rëcv/e.txt"}},
        {"/home/op/Rëcv", "/ö", 1,
         {"/home/op/Recv/a.txt", "/home/op/Recv/sub/b.txt", "/home/op/Recv2/c.txt", "/home/op/recv/d.txt",
          "/home/op/Recv", "/ö/e.txt"}},
    };
    for (const auto &Case : Cases) {
        Store->ClearMessages();
        // Alternating the direction shows that the move covers sent files as well as received
        // ones.
        for (int I = 0; I < Paths.size(); ++I)
            InsertRow(*Store, {.Direction = I % 2 ? "OUT" : "IN", .FilePath = Paths[I]});
        EXPECT_EQ(Store->RebaseFilePaths(Case.Old, Case.New), Case.Want) << Case.Old.toStdString();
        QStringList After;
        TSqlStatement Q = Store->Connection().Prepare("SELECT FilePath FROM Messages ORDER BY Id");
        while (Q.Step())
            After << Q.Text(0);
        EXPECT_EQ(After, Case.After) << Case.Old.toStdString();
    }
}

TEST_F(UDataStore, ContactsGroupsAndMembers)
{
    auto Store = Open();
    Store->UpsertContact("g1", "Anna");
    // The GUID is the key, so the second call renames the contact instead of adding one.
    Store->UpsertContact("g1", "Anna B");
    Store->UpsertContact("g2", "Bert");
    QHash<QString, QString> Map{{"stale", "x"}};
    Store->GetContacts(Map);
    EXPECT_EQ(Map, (QHash<QString, QString>{{"g1", "Anna B"}, {"g2", "Bert"}}));

    // Group names are told apart by case: ops and Ops exist side by side, each with its own owner
    // and members.
    Store->CreateGroupFull("ops", "g1", "Anna");
    Store->CreateGroupFull("Ops", "g2", "Bert");
    Store->CreateGroupFull("Alpha", "g1", "Anna");
    QStringList Groups;
    Store->GetGroups(Groups);
    EXPECT_EQ(Groups, QStringList({"Alpha", "Ops", "ops"}));  // capitals before small letters

    Store->AddGroupMember("Ops", "g1", "Anna");
    Store->AddGroupMember("Ops", "g1", "Anna B");  // one row, the latest name
    Store->AddGroupMember("Ops", "g3", "Carl");
    Store->AddGroupMember("ops", "g3", "Carl");
    Store->GetGroupMembers("Ops", Map);
    EXPECT_EQ(Map, (QHash<QString, QString>{{"g1", "Anna B"}, {"g3", "Carl"}}));
    Store->RemoveGroupMember("Ops", "g3");
    Store->GetGroupMembers("Ops", Map);
    EXPECT_EQ(Map, (QHash<QString, QString>{{"g1", "Anna B"}}));

    // A new name reaches members and owners, never with an empty name or GUID.
    Store->UpdateStoredPeerName("g1", "");
    Store->UpdateStoredPeerName("", "Nobody");
    QString OwnerGuid, OwnerName;
    ASSERT_TRUE(Store->GetGroupOwner("Alpha", OwnerGuid, OwnerName));
    EXPECT_EQ(OwnerName, "Anna");
    // One call must reach both places that hold the name: g1 owns Alpha and is a member of Ops.
    Store->UpdateStoredPeerName("g1", "Anna C");
    Store->GetGroupOwner("Alpha", OwnerGuid, OwnerName);
    EXPECT_EQ(OwnerGuid, "g1");
    EXPECT_EQ(OwnerName, "Anna C");
    Store->GetGroupMembers("Ops", Map);
    EXPECT_EQ(Map.value("g1"), "Anna C");

    // Renaming moves members and history; a name that is taken changes nothing.
    InsertRow(*Store, {.ConvKey = "group:Ops", .Body = "one", .GroupName = "Ops"});
    InsertRow(*Store, {.ConvKey = "group:Ops", .Body = "two", .GroupName = "Ops"});
    EXPECT_NE(RaisedSqlCode([&] { Store->RenameGroupRecord("Ops", "Alpha"); }), 0);
    Store->GetGroupMembers("Ops", Map);
    EXPECT_EQ(Map.size(), 1);
    Store->AddGroupMember("Bravo", "g1", "Stale");  // a member row left without its group
    // No group is called Bravo, so the clash comes from the members: moving g1 out of Ops would
    // meet the Bravo row that already exists for g1.
    EXPECT_NE(RaisedSqlCode([&] { Store->RenameGroupRecord("Ops", "Bravo"); }), 0);
    QList<TChatMessageRow> Rows;
    Store->GetHistoryRows("group:Ops", Rows);
    EXPECT_EQ(Rows.size(), 2);  // all or nothing: the first statements were undone
    EXPECT_TRUE(Store->GetGroupOwner("Ops", OwnerGuid, OwnerName));
    EXPECT_FALSE(Store->GetGroupOwner("Bravo", OwnerGuid, OwnerName));
    // With the leftover row gone, the same rename has nothing to collide with and goes through.
    Store->RemoveGroupMember("Bravo", "g1");
    Store->RenameGroupRecord("Ops", "Bravo");
    EXPECT_FALSE(Store->GetGroupOwner("Ops", OwnerGuid, OwnerName));
    ASSERT_TRUE(Store->GetGroupOwner("Bravo", OwnerGuid, OwnerName));
    EXPECT_EQ(OwnerGuid, "g2");
    Store->GetGroupMembers("Bravo", Map);
    EXPECT_EQ(Map, (QHash<QString, QString>{{"g1", "Anna C"}}));
    // The history moves in two respects: ConvKey becomes group:Bravo, and the GroupName held in
    // the rows changes with it.
    Store->GetHistoryRows("group:Bravo", Rows);
    ASSERT_EQ(Rows.size(), 2);
    EXPECT_EQ(Rows[0].GroupName, "Bravo");
    Store->GetHistoryRows("group:Ops", Rows);
    EXPECT_TRUE(Rows.isEmpty());

    // Deleting keeps the messages.
    Store->DeleteGroup("Bravo");
    // The outputs still hold the owner found above, so finding them empty afterwards shows that a
    // failed lookup clears them.
    EXPECT_FALSE(Store->GetGroupOwner("Bravo", OwnerGuid, OwnerName));
    EXPECT_TRUE(OwnerGuid.isEmpty() && OwnerName.isEmpty());
    Store->GetGroupMembers("Bravo", Map);
    EXPECT_TRUE(Map.isEmpty());
    Store->GetHistoryRows("group:Bravo", Rows);
    EXPECT_EQ(Rows.size(), 2);
}

TEST_F(UDataStore, ActivityLog)
{
    auto Store = Open();
    EXPECT_EQ(Store->LogBytes(), 0);
    // Entered out of time order, so that sorting by time can be told from sorting by insertion.
    Store->AddLogLine(At(2024, 3, 2, 9, 0, 0), "b");
    Store->AddLogLine(At(2024, 3, 1, 23, 59, 59), "aa");
    // The size is that of the lines as printed: 22 characters for the bracketed time and the blank
    // after it, plus the text. That makes 22 + 1 and 22 + 2, together 47, with no line ends
    // counted.
    EXPECT_EQ(Store->LogBytes(), 47);
    // Has the same second as b and must follow it by insertion. The quotes and the semicolon have
    // to be stored as text, and the table must still be there afterwards.
    Store->AddLogLine(At(2024, 3, 2, 9, 0, 0), "SECURITY: it's a \"quote\"; DROP TABLE Log; --");
    Store->AddLogLine(At(2024, 3, 3), "");
    QStringList Lines{"stale"};
    Store->GetLogLines(Lines);
    EXPECT_EQ(Lines, QStringList({"[2024-03-01 23:59:59] aa", "[2024-03-02 09:00:00] b",
                                  "[2024-03-02 09:00:00] SECURITY: it's a \"quote\"; DROP TABLE Log; --",
                                  "[2024-03-03 00:00:00] "}));
    // Only the line of March 1 lies before midnight of March 2. The repeat finds nothing more and
    // returns 0.
    EXPECT_EQ(Store->DeleteLogOlderThan(At(2024, 3, 2)), 1);
    EXPECT_EQ(Store->DeleteLogOlderThan(At(2024, 3, 2)), 0);
    Store->ClearLog();
    Store->GetLogLines(Lines);
    EXPECT_TRUE(Lines.isEmpty());
}

TEST_F(UDataStore, InMemoryStoreWritesNoFile)
{
    // Listed before the store exists, so anything the store creates in this folder shows up as a
    // difference at the end.
    const QStringList Before = QDir(FHome.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    TChatDataStore Store{TChatDataStore::TInMemory{}};
    EXPECT_TRUE(Store.InMemory());
    EXPECT_EQ(Store.EncryptionText(), "in memory only - nothing is stored");
    EXPECT_EQ(Store.Connection().Path(), QString());
    Store.AddLogLine(LocalNow(), "kept for this run");
    InsertRow(Store, {});
    EXPECT_EQ(Store.MessageCount(), 1);
    QStringList Lines;
    Store.GetLogLines(Lines);
    EXPECT_EQ(Lines.size(), 1);
    // Compared while the store is still open, so a working file that would vanish on closing is
    // noticed too.
    EXPECT_EQ(QDir(FHome.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), Before);
}
