/*
 * Exercises a SQLite wrapper on files in a temporary home and on in-memory databases. TSqlDb opens
 * a database and prepares TSqlStatement objects, which are bound, then stepped, then read by
 * column index or name. Errors are raised, and RaisedSqlCode turns them into a number that is 0
 * when nothing was raised. The later tests cover what outlives a single call: transactions that
 * end with their scope, and statements that are prepared again from the same text, across schema
 * changes, a second file and the end of the connection object.
 */
#include "platform/sqldb.h"

#include "tests/support/SqlErrorCode.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

TEST(SqlDb, BoundValuesNeverBecomeSql)
{
    TTempHome Home;
    TSqlDb Db;
    Db.Open(Home.Path() + "/plain.db");
    Db.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, A TEXT, B INTEGER, C BLOB)");
    // Pasted into the INSERT, this would end the literal and drop the table; the count of 3 below
    // shows that T still stands.
    const QString Hostile = "x'); DROP TABLE T; --";
    const qint64 Big = std::numeric_limits<qint64>::min();
    // The blob's length is given because its first byte is zero, where a C string would end.
    Db.Prepare("INSERT INTO T (A, B, C) VALUES (:A, :B, :C)")
        .Bind(":A", Hostile)
        .Bind(":B", Big)
        .BindBlob(":C", QByteArray("\0\1\2", 3))
        .Run();
    // One Bind of :A fills both places where the name stands, A and B.
    Db.Prepare("INSERT INTO T (A, B, C) VALUES (:A, :A, :C)").Bind(":A", QString()).BindBlob(":C", QByteArray()).Run();
    Db.Prepare("INSERT INTO T (A) VALUES (?1)").BindNull(1).Run();
    EXPECT_EQ(Db.LastInsertId(), 3);

    // typeof is needed because Text() returns "" for NULL as well as for an empty text.
    TSqlStatement Q = Db.Prepare("SELECT A, B, C, typeof(A), typeof(C) FROM T ORDER BY Id");
    ASSERT_TRUE(Q.Step());
    EXPECT_EQ(Q.Text(0), Hostile);
    EXPECT_EQ(Q.Int64("B"), Big);
    EXPECT_EQ(Q.Blob(2), QByteArray("\0\1\2", 3));
    ASSERT_TRUE(Q.Step());  // a null QString and empty bytes are values, not NULL
    EXPECT_EQ(Q.Text(3), "text");
    EXPECT_EQ(Q.Text(4), "blob");
    ASSERT_TRUE(Q.Step());
    EXPECT_TRUE(Q.IsNull(0));
    EXPECT_EQ(Q.Text(0), "");
    EXPECT_EQ(Q.Int64(1), 0);
    EXPECT_EQ(Q.Text("NoSuchColumn"), "");
    EXPECT_FALSE(Q.Step());

    EXPECT_EQ(Db.QueryInt("SELECT COUNT(*) FROM T"), 3);
    EXPECT_NE(RaisedSqlCode([&] { Db.Prepare("SELECT :A").Bind(":B", QString("x")); }), 0);
    EXPECT_NE(RaisedSqlCode([&] { Db.Prepare("SELECT * FROM Missing"); }), 0);
    // SQLite itself reports no error for blank text and just yields no statement, so the wrapper
    // has to raise this one.
    EXPECT_EQ(RaisedSqlCode([&] { Db.Prepare("  "); }), SqlMisuse);
}

TEST(SqlDb, PlainFilesOpenReadOnlyForReaders)
{
    TTempHome Home;
    const QString Path = Home.Path() + "/tiles.mbtiles";
    {
        TSqlDb Writer;
        Writer.Open(Path);
        Writer.Exec("CREATE TABLE metadata (name TEXT, value TEXT); INSERT INTO metadata VALUES ('format', 'png')");
    }
    EXPECT_TRUE(SqlFileIsPlain(Path));
    TSqlDb Reader;
    Reader.Open(Path, true);
    TSqlStatement Q = Reader.Prepare("SELECT value FROM metadata WHERE name = :N");
    Q.Bind(":N", QString("format"));
    ASSERT_TRUE(Q.Step());
    EXPECT_EQ(Q.Text(0), "png");
    const int Code = RaisedSqlCode([&] { Reader.Exec("DELETE FROM metadata"); });
    EXPECT_NE(Code, 0);
    // A refused write is an error of the call; it must not be taken for a file that cannot be
    // read.
    EXPECT_FALSE(SqlCodeMeansUnreadable(Code));
    EXPECT_NE(RaisedSqlCode([&] { TSqlDb().Open(Home.Path() + "/missing.gpkg", true); }), 0);
    EXPECT_FALSE(SqlFileIsPlain(Home.Path() + "/missing.gpkg"));
}

TEST(SqlDb, QuotedNamesAndEscapedPatterns)
{
    TSqlDb Db;
    Db.OpenMemory();
    // A table name as a GeoPackage may carry it, after it was found in the file's catalogue.
    const QString Name = "roads \"main\"; DROP TABLE x";
    // Names cannot be bound as values, so they are quoted: each inner quote is doubled, and the
    // semicolon stays part of the name.
    EXPECT_EQ(SqlQuoteIdentifier(Name), "\"roads \"\"main\"\"; DROP TABLE x\"");
    Db.Exec("CREATE TABLE " + SqlQuoteIdentifier(Name) + " (v TEXT)");
    for (const char *Value : {"50%", "505", "a_b", "axb", "c\\d", "cd"})
        Db.Prepare("INSERT INTO " + SqlQuoteIdentifier(Name) + " VALUES (:V)").Bind(":V", QString(Value)).Run();
    const struct {
        QString Text;
        qint64 Matches;
    } Cases[] = {{"50%", 1}, {"a_b", 1}, {"c\\d", 1}, {"", 6}, {"5", 2}};
    // Unescaped, "50%" would also find 505 and "a_b" would find axb. The backslash is the escape
    // character itself, so an unescaped "c\d" would find cd instead. Empty text becomes "%%" and
    // matches all six rows.
    for (const auto &Case : Cases) {
        TSqlStatement Q =
            Db.Prepare("SELECT COUNT(*) FROM " + SqlQuoteIdentifier(Name) + " WHERE v LIKE :P ESCAPE '\\'");
        Q.Bind(":P", "%" + SqlLikeEscape(Case.Text) + "%");
        ASSERT_TRUE(Q.Step());
        EXPECT_EQ(Q.Int64(0), Case.Matches) << Case.Text.toStdString();
    }
}

TEST(SqlDb, TransactionRollsBackUnlessCommitted)
{
    TSqlDb Db;
    Db.OpenMemory();
    Db.Exec("CREATE TABLE T (v INTEGER)");
    {
        // Never committed, so the end of the scope takes the row back.
        TSqlTransaction Undone(Db);
        Db.Exec("INSERT INTO T VALUES (1)");
    }
    EXPECT_EQ(Db.QueryInt("SELECT COUNT(*) FROM T"), 0);
    {
        TSqlTransaction Kept(Db);
        Db.Exec("INSERT INTO T VALUES (2)");
        Kept.Commit();
    }
    EXPECT_EQ(Db.QueryInt("SELECT v FROM T"), 2);
}

TEST(SqlDb, StatementsGivenBackStartAgainAndOutliveTheirConnection)
{
    TTempHome Home;
    // Held by pointer so that the connection can be destroyed below while statements on it still
    // exist.
    auto Db = std::make_unique<TSqlDb>();
    Db->Open(Home.Path() + "/one.db");
    Db->Exec("CREATE TABLE T (v INTEGER)");
    for (int V : {1, 2, 3})
        Db->Prepare("INSERT INTO T VALUES (:V)").Bind(":V", V).Run();
    // An unbound :Min is NULL and lets every row through, so a binding left over from an earlier
    // use would show as missing rows.
    const QString Select = "SELECT v FROM T WHERE :Min IS NULL OR v > :Min ORDER BY v";
    {
        // Given back in the middle of its rows and with a binding.
        TSqlStatement Q = Db->Prepare(Select);
        Q.Bind(":Min", 1);
        ASSERT_TRUE(Q.Step());
        EXPECT_EQ(Q.Int64(0), 2);
    }
    {
        // The same text again: from the first row, no binding left; a second one of the same
        // text at the same time reads on its own.
        TSqlStatement Q = Db->Prepare(Select);
        // Q is still in use, so R needs a statement of its own: R starts at 3 while Q goes on with
        // 1 and 2.
        TSqlStatement R = Db->Prepare(Select);
        R.Bind(":Min", 2);
        ASSERT_TRUE(Q.Step());
        EXPECT_EQ(Q.Int64(0), 1);
        ASSERT_TRUE(R.Step());
        EXPECT_EQ(R.Int64(0), 3);
        ASSERT_TRUE(Q.Step());
        EXPECT_EQ(Q.Int64(0), 2);
        EXPECT_FALSE(R.Step());
    }
    // A kept statement follows a change of the schema, and so does a pragma that reads it.
    const auto Columns = [&Db] {
        int Count = 0;
        for (TSqlStatement Q = Db->Prepare("PRAGMA table_info(T)"); Q.Step();)
            ++Count;
        return Count;
    };
    const auto Named = [&Db] { return Db->Prepare("SELECT * FROM T LIMIT 0").ColumnIndex("w"); };
    EXPECT_EQ(Columns(), 1);
    EXPECT_EQ(Named(), -1);
    Db->Exec("ALTER TABLE T ADD COLUMN w TEXT DEFAULT 'x'");
    EXPECT_EQ(Columns(), 2);
    // SQLite renews an outdated statement only when it is stepped, so a kept one would still lack
    // w here unless Prepare notices the change.
    EXPECT_EQ(Named(), 1);  // read before any step
    Db->Exec("DROP TABLE T; CREATE TABLE T (w TEXT, v INTEGER); INSERT INTO T VALUES ('y', 5)");
    {
        TSqlStatement Q = Db->Prepare(Select);  // v is the second column now
        ASSERT_TRUE(Q.Step());
        EXPECT_EQ(Q.Int64(0), 5);
    }
    Db->Exec("DELETE FROM T; INSERT INTO T (v) VALUES (1), (2)");
    // Another file under the same connection object: nothing of the first comes back.
    TSqlStatement Outliving = Db->Prepare(Select);
    ASSERT_TRUE(Outliving.Step());
    // Outliving stands on row 1 of one.db at this point. The same Select must now be prepared
    // against two.db and give 7, while Outliving goes on to row 2 of the first file.
    Db->Open(Home.Path() + "/two.db");
    Db->Exec("CREATE TABLE T (v INTEGER)");
    Db->Prepare("INSERT INTO T VALUES (7)").Run();
    {
        TSqlStatement Q = Db->Prepare(Select);
        ASSERT_TRUE(Q.Step());
        EXPECT_EQ(Q.Int64(0), 7);
        EXPECT_FALSE(Q.Step());
    }
    // Statements that outlive the connection object still read their file and go quietly.
    TSqlStatement Late = Db->Prepare(Select);
    Db.reset();
    EXPECT_EQ(Outliving.Int64(0), 1);
    ASSERT_TRUE(Outliving.Step());
    EXPECT_EQ(Outliving.Int64(0), 2);
}
