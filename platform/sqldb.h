#pragma once
// A small owner of one SQLite connection (SQLCipher, the one SQLite library linked) and its
// prepared statements. Values only ever reach SQL as bound parameters; identifiers that come
// from a file are quoted with SqlQuoteIdentifier after the caller has checked them against the
// file's own catalogue. Errors raise ESqlError with SQLite's result code and message.
// A connection is used from one thread at a time.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

// SQLite's primary result codes that callers raise themselves.
constexpr int SqlIoError = 10;  // SQLITE_IOERR: a file step (copy, rename) failed
constexpr int SqlMisuse = 21;   // SQLITE_MISUSE: a fault of the caller, not of the file

class ESqlError : public std::runtime_error
{
public:
    ESqlError(int ACode, const QString &AWhat) : std::runtime_error(AWhat.toStdString()), FCode(ACode) {}
    // SQLite's primary result code (SQLITE_NOTADB, SQLITE_CORRUPT, SQLITE_BUSY, ...).
    int Code() const { return FCode; }

private:
    int FCode;
};

// True for the codes that say the file itself cannot be read as a database with the key given:
// wrong key, not a database, damaged. Busy, locked, I/O, permission and disk-full errors say
// nothing against the file.
bool SqlCodeMeansUnreadable(int ACode);

// "name" with every " doubled: an identifier that is safe to put into a statement.
QString SqlQuoteIdentifier(const QString &AName);
// AText with \, % and _ escaped by \, for "LIKE :P ESCAPE '\'", so it matches only itself.
QString SqlLikeEscape(const QString &AText);

// SQLCipher's form of a raw key, x'<64 hex digits>', taken as the key itself without key
// derivation: for SetRawKey and for "ATTACH DATABASE :File AS name KEY :Key".
QByteArray SqlRawKeyText(const QByteArray &AKey);

// True when the file starts with the plain SQLite header "SQLite format 3\0" (an unencrypted
// database); false for an encrypted, empty, missing or unreadable file.
bool SqlFileIsPlain(const QString &APath);

class TSqlDb;
struct TSqlStatementCache;

// One prepared statement, given back to its connection when this goes: the connection keeps a
// few finished queries and row changes and hands them out again for the same text (Close
// finalises them). Parameters are named (":Cut") or numbered from 1; a name used twice in the
// statement is one parameter.
class TSqlStatement
{
public:
    TSqlStatement(TSqlStatement &&AOther) noexcept;
    TSqlStatement &operator=(TSqlStatement &&AOther) noexcept;
    TSqlStatement(const TSqlStatement &) = delete;
    TSqlStatement &operator=(const TSqlStatement &) = delete;
    ~TSqlStatement();

    // Texts bind as text (a null QString as the empty text); BindNull binds SQL NULL.
    TSqlStatement &Bind(const char *AName, const QString &AValue);
    TSqlStatement &Bind(const char *AName, qint64 AValue);
    TSqlStatement &Bind(const char *AName, int AValue) { return Bind(AName, qint64(AValue)); }
    TSqlStatement &Bind(const char *AName, double AValue);
    TSqlStatement &BindBlob(const char *AName, const QByteArray &AValue);
    TSqlStatement &BindNull(const char *AName);
    TSqlStatement &Bind(int AIndex, const QString &AValue);
    TSqlStatement &Bind(int AIndex, qint64 AValue);
    TSqlStatement &BindBlob(int AIndex, const QByteArray &AValue);
    TSqlStatement &BindNull(int AIndex);

    // One step: true with a row to read, false when the statement is done.
    bool Step();
    // Runs the statement to its end; the number of rows it changed (for INSERT, UPDATE, DELETE).
    int Run();
    // Back to before the first step, bindings kept.
    void Reset();

    int ColumnCount() const;
    QString ColumnName(int AIndex) const;
    int ColumnIndex(const QString &AName) const;  // -1 when the result has no such column
    bool IsNull(int AIndex) const;
    QString Text(int AIndex) const;  // NULL reads as the empty text
    qint64 Int64(int AIndex) const;  // NULL reads as 0
    double Double(int AIndex) const;
    QByteArray Blob(int AIndex) const;
    // By column name; a missing column reads as NULL.
    QString Text(const QString &AName) const;
    qint64 Int64(const QString &AName) const;

private:
    friend class TSqlDb;
    TSqlStatement(TSqlDb &ADb, sqlite3_stmt *AStmt, const QByteArray &ASql);
    int ParameterIndex(const char *AName) const;
    void Check(int ACode) const;
    void Release();

    TSqlDb *FDb;
    sqlite3_stmt *FStmt;
    std::shared_ptr<TSqlStatementCache> FCache;  // where the statement goes back to
    QByteArray FSql;                             // under its text
    mutable QHash<QString, int> FColumns;  // filled on the first lookup by name
};

class TSqlDb
{
public:
    TSqlDb() = default;
    ~TSqlDb();
    TSqlDb(const TSqlDb &) = delete;
    TSqlDb &operator=(const TSqlDb &) = delete;

    // Opens the file (read-only, or read-write and created when missing) as plain SQLite.
    // Raises ESqlError when it cannot be opened; the file is not read before the first query.
    void Open(const QString &APath, bool AReadOnly = false);
    // A private database in memory that ends with the connection.
    void OpenMemory();
    // Keys the connection with a raw 32-byte key (SQLCipher page encryption), right after Open
    // and before the first query. Raises ESqlError for another length.
    void SetRawKey(const QByteArray &AKey);
    void Close();
    bool IsOpen() const { return FDb != nullptr; }
    QString Path() const { return FPath; }  // empty for a database in memory

    // Waits up to AMs for another connection's lock before a statement fails with SQLITE_BUSY.
    void SetBusyTimeout(int AMs);

    TSqlStatement Prepare(const QString &ASql);
    // Runs one or more fixed statements without parameters (schema, PRAGMA, VACUUM).
    void Exec(const QString &ASql);
    // The first column of the first row of a fixed query, 0 when it gives no row.
    qint64 QueryInt(const QString &ASql);
    qint64 LastInsertId() const;
    bool InTransaction() const;  // a BEGIN not yet committed or rolled back

    sqlite3 *Handle() const { return FDb; }
    QString LastError() const;

private:
    friend class TSqlStatement;
    [[noreturn]] void Raise(int ACode, const QString &AWhere = QString()) const;

    sqlite3 *FDb = nullptr;
    QString FPath;
    std::shared_ptr<TSqlStatementCache> FCache;
};

// BEGIN IMMEDIATE now; ROLLBACK when this goes without Commit. Inside a transaction already
// open, a savepoint of it: Commit releases it, and only the outer commit makes it durable.
class TSqlTransaction
{
public:
    explicit TSqlTransaction(TSqlDb &ADb);
    ~TSqlTransaction();
    TSqlTransaction(const TSqlTransaction &) = delete;
    TSqlTransaction &operator=(const TSqlTransaction &) = delete;
    void Commit();

private:
    TSqlDb &FDb;
    bool FNested;
    bool FOpen = true;
};
