/*
 * Wraps an SQLite connection, its prepared statements and its transactions in objects that release
 * what they hold and throw ESqlError on failure. TSqlDb::Prepare hands out a TSqlStatement, either
 * freshly compiled or taken from the connection's cache of idle ones, and the statement goes back
 * there when it is destroyed. Statement and connection share ownership of the cache, so either may
 * go first, but stepping, running and reporting errors need the TSqlDb object alive at its
 * address. For an encrypted file the order is Open, SetRawKey, then the first query.
 */
#include "platform/sqldb.h"

#include <QFile>

// SQLCipher's key routines are declared only with the codec switch on.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <cctype>
#include <mutex>
#include <utility>

// The build stops if the header's own constants differ from SQLite's.
static_assert(SqlIoError == SQLITE_IOERR && SqlMisuse == SQLITE_MISUSE);

bool SqlCodeMeansUnreadable(int ACode)
{
    // The low byte is the primary code and the higher bits add detail: 267 is 1 * 256 + 11, so it
    // counts as SQLITE_CORRUPT (11).
    const int Primary = ACode & 0xFF;
    return Primary == SQLITE_NOTADB || Primary == SQLITE_CORRUPT;
}

// Doubles inner quotes, so a"b becomes "a""b" and stays one name.
QString SqlQuoteIdentifier(const QString &AName)
{
    QString Quoted = AName;
    Quoted.replace('"', "\"\"");
    return '"' + Quoted + '"';
}

// Works only in a LIKE that declares the backslash with ESCAPE. 50%_a becomes 50\%\_a, and a
// backslash is itself escaped so that it stays literal.
QString SqlLikeEscape(const QString &AText)
{
    QString Escaped;
    Escaped.reserve(AText.size() + 8);
    for (const QChar C : AText) {
        if (C == '\\' || C == '%' || C == '_')
            Escaped += '\\';
        Escaped += C;
    }
    return Escaped;
}

// SQLCipher takes this form as the key itself and derives nothing from it: 32 bytes give 64 hex
// digits, 67 characters with the wrapping. The result is as secret as the key, so the caller has
// to wipe it.
QByteArray SqlRawKeyText(const QByteArray &AKey)
{
    return "x'" + AKey.toHex() + "'";
}

// False does not prove encryption: a missing, unreadable or empty file gives it too.
bool SqlFileIsPlain(const QString &APath)
{
    QFile File(APath);
    if (!File.open(QIODevice::ReadOnly))
        return false;
    return File.read(16) == QByteArray("SQLite format 3", 16);  // with its closing zero byte
}

// ---- TSqlStatementCache

// Finished statements of one connection by their text: preparing a statement costs more than
// running most of them. It outlives the connection while statements of it live; Close empties
// it, and statements that come back after that are finalised.
struct TSqlStatementCache
{
    static constexpr int MaxKept = 64;

    std::mutex Lock;
    // Null once the connection is closing, which makes Give finalise instead of keep.
    sqlite3 *Db = nullptr;
    // A multi-hash, because the same text can be in use several times at once and each of those
    // statements may come back.
    QMultiHash<QByteArray, sqlite3_stmt *> Idle;

    sqlite3_stmt *Take(const QByteArray &ASql)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        const auto It = Idle.find(ASql);
        if (It == Idle.end())
            return nullptr;
        sqlite3_stmt *Stmt = It.value();
        // Taken out while in use, so two holders never step the same statement.
        Idle.erase(It);
        return Stmt;
    }

    void Give(const QByteArray &ASql, sqlite3_stmt *AStmt)
    {
        // Done before the statement can be seen by others: the reset ends its read, and clearing
        // the bindings keeps one user's values from turning up in the next use.
        sqlite3_reset(AStmt);
        sqlite3_clear_bindings(AStmt);
        {
            std::lock_guard<std::mutex> Guard(Lock);
            if (Db && sqlite3_db_handle(AStmt) == Db && Idle.size() < MaxKept) {
                Idle.insert(ASql, AStmt);
                return;
            }
        }
        sqlite3_finalize(AStmt);
    }

    void Clear()
    {
        QMultiHash<QByteArray, sqlite3_stmt *> Gone;
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Db = nullptr;
            // Swapped out under the lock and finalised outside it, so other threads do not wait
            // for SQLite.
            Gone.swap(Idle);
        }
        for (sqlite3_stmt *Stmt : std::as_const(Gone))
            sqlite3_finalize(Stmt);
    }
};

// Whether a statement may be kept for its text: only queries and changes of rows, which SQLite
// prepares again by itself after a change of the schema when they are stepped. Others (PRAGMA
// table_info, schema statements) may have built their answer into the statement when it was
// prepared, and a "*" names the columns a table had then, which a caller may read before the
// first step.
static bool Keepable(const QByteArray &ASql)
{
    // Matches count(*) and multiplication as well; such statements are merely compiled anew each
    // time.
    if (ASql.contains('*'))
        return false;
    qsizetype From = 0;
    while (From < ASql.size() && std::isspace(static_cast<unsigned char>(ASql.at(From))))
        ++From;
    // Seven characters are enough for REPLACE, the longest of the words. A text that opens with a
    // comment matches none and is not kept.
    const QByteArray Word = ASql.mid(From, 7).toUpper();
    for (const char *Start : {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "WITH"})
        if (Word.startsWith(Start))
            return true;
    return false;
}

// ---- TSqlStatement

TSqlStatement::TSqlStatement(TSqlDb &ADb, sqlite3_stmt *AStmt, const QByteArray &ASql)
    : FDb(&ADb), FStmt(AStmt), FCache(ADb.FCache), FSql(ASql)
{
}

// The source is left without a statement, so its destructor returns nothing and the handle has one
// owner.
TSqlStatement::TSqlStatement(TSqlStatement &&AOther) noexcept
    : FDb(AOther.FDb), FStmt(std::exchange(AOther.FStmt, nullptr)), FCache(std::move(AOther.FCache)),
      FSql(std::move(AOther.FSql)), FColumns(std::move(AOther.FColumns))
{
}

TSqlStatement &TSqlStatement::operator=(TSqlStatement &&AOther) noexcept
{
    if (this != &AOther) {
        // Must come first, while FCache and FSql still describe the old statement; otherwise it
        // would be filed under the wrong text.
        Release();
        FDb = AOther.FDb;
        FStmt = std::exchange(AOther.FStmt, nullptr);
        FCache = std::move(AOther.FCache);
        FSql = std::move(AOther.FSql);
        FColumns = std::move(AOther.FColumns);
    }
    return *this;
}

TSqlStatement::~TSqlStatement()
{
    Release();
}

void TSqlStatement::Release()
{
    // Emptied before the hand-over, so a repeated call does nothing.
    sqlite3_stmt *Stmt = std::exchange(FStmt, nullptr);
    if (!Stmt)
        return;
    if (FCache)
        FCache->Give(FSql, Stmt);
    else
        sqlite3_finalize(Stmt);
}

void TSqlStatement::Check(int ACode) const
{
    if (ACode != SQLITE_OK)
        FDb->Raise(ACode);
}

// SQLite counts parameters from 1, so 0 means an unknown name. The name includes its prefix, as in
// ":id".
int TSqlStatement::ParameterIndex(const char *AName) const
{
    const int Index = sqlite3_bind_parameter_index(FStmt, AName);
    if (Index == 0)
        throw ESqlError(SQLITE_RANGE, QString("the statement has no parameter %1").arg(QString::fromUtf8(AName)));
    return Index;
}

TSqlStatement &TSqlStatement::Bind(int AIndex, const QString &AValue)
{
    const QByteArray Utf8 = AValue.toUtf8();
    // SQLite binds NULL for a null pointer, so empty text is passed as a literal to remain an
    // empty string. SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because Utf8
    // ends with this call.
    Check(sqlite3_bind_text(FStmt, AIndex, Utf8.isEmpty() ? "" : Utf8.constData(), int(Utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

TSqlStatement &TSqlStatement::Bind(int AIndex, qint64 AValue)
{
    Check(sqlite3_bind_int64(FStmt, AIndex, AValue));
    return *this;
}

TSqlStatement &TSqlStatement::BindBlob(int AIndex, const QByteArray &AValue)
{
    // A zero-length blob, not NULL, for empty bytes.
    Check(sqlite3_bind_blob(FStmt, AIndex, AValue.isEmpty() ? "" : AValue.constData(), int(AValue.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

TSqlStatement &TSqlStatement::BindNull(int AIndex)
{
    Check(sqlite3_bind_null(FStmt, AIndex));
    return *this;
}

TSqlStatement &TSqlStatement::Bind(const char *AName, const QString &AValue)
{
    return Bind(ParameterIndex(AName), AValue);
}

TSqlStatement &TSqlStatement::Bind(const char *AName, qint64 AValue)
{
    return Bind(ParameterIndex(AName), AValue);
}

TSqlStatement &TSqlStatement::Bind(const char *AName, double AValue)
{
    Check(sqlite3_bind_double(FStmt, ParameterIndex(AName), AValue));
    return *this;
}

TSqlStatement &TSqlStatement::BindBlob(const char *AName, const QByteArray &AValue)
{
    return BindBlob(ParameterIndex(AName), AValue);
}

TSqlStatement &TSqlStatement::BindNull(const char *AName)
{
    return BindNull(ParameterIndex(AName));
}

// True means a row is ready to be read, false that the statement has finished; anything else
// throws.
bool TSqlStatement::Step()
{
    const int Code = sqlite3_step(FStmt);
    if (Code == SQLITE_ROW)
        return true;
    if (Code == SQLITE_DONE)
        return false;
    FDb->Raise(Code);
}

int TSqlStatement::Run()
{
    while (Step()) {
    }
    // SQLite keeps this count per connection for the latest INSERT, UPDATE or DELETE, so it means
    // something only after one of those.
    return sqlite3_changes(FDb->FDb);
}

// Bound values survive, so a loop needs to bind only what changes between runs. The ignored result
// would merely repeat an error that Step has already thrown.
void TSqlStatement::Reset()
{
    sqlite3_reset(FStmt);
}

int TSqlStatement::ColumnCount() const
{
    return sqlite3_column_count(FStmt);
}

QString TSqlStatement::ColumnName(int AIndex) const
{
    return QString::fromUtf8(sqlite3_column_name(FStmt, AIndex));
}

int TSqlStatement::ColumnIndex(const QString &AName) const
{
    // Built at the first lookup by name and kept across Reset. With the columns id, name, id the
    // entry for "id" is first 2 and then overwritten with 0.
    if (FColumns.isEmpty()) {
        for (int I = ColumnCount() - 1; I >= 0; --I)  // the first of equal names wins
            FColumns.insert(ColumnName(I), I);
    }
    return FColumns.value(AName, -1);
}

// Ask before reading the value: after a type conversion SQLite no longer defines the column's
// type.
bool TSqlStatement::IsNull(int AIndex) const
{
    return sqlite3_column_type(FStmt, AIndex) == SQLITE_NULL;
}

QString TSqlStatement::Text(int AIndex) const
{
    // Fetched before the byte count, since this call may convert the value and the count must be
    // that of the UTF-8 form. NULL reads as an empty string.
    const auto *Data = reinterpret_cast<const char *>(sqlite3_column_text(FStmt, AIndex));
    if (!Data)
        return QString("");
    return QString::fromUtf8(Data, sqlite3_column_bytes(FStmt, AIndex));
}

qint64 TSqlStatement::Int64(int AIndex) const
{
    return sqlite3_column_int64(FStmt, AIndex);
}

double TSqlStatement::Double(int AIndex) const
{
    return sqlite3_column_double(FStmt, AIndex);
}

QByteArray TSqlStatement::Blob(int AIndex) const
{
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
    // empty array; IsNull tells them apart.
    const auto *Data = static_cast<const char *>(sqlite3_column_blob(FStmt, AIndex));
    return Data ? QByteArray(Data, sqlite3_column_bytes(FStmt, AIndex)) : QByteArray();
}

QString TSqlStatement::Text(const QString &AName) const
{
    // A missing column reads like an empty one; use ColumnIndex where the difference matters.
    const int Index = ColumnIndex(AName);
    return Index < 0 ? QString("") : Text(Index);
}

qint64 TSqlStatement::Int64(const QString &AName) const
{
    const int Index = ColumnIndex(AName);
    return Index < 0 ? 0 : Int64(Index);
}

// ---- TSqlDb

TSqlDb::~TSqlDb()
{
    Close();
}

void TSqlDb::Raise(int ACode, const QString &AWhere) const
{
    // The connection's message and extended code, when they belong to this error.
    int Code = ACode;
    QString Message = QString::fromUtf8(sqlite3_errstr(ACode));
    // The connection remembers only its latest error, which may belong to another call. Equal low
    // bytes show a match: for code 19 a stored 2067 (8 * 256 + 19, a unique constraint) fits and
    // gives the more exact code.
    if (FDb && (sqlite3_extended_errcode(FDb) & 0xFF) == (ACode & 0xFF)) {
        Code = sqlite3_extended_errcode(FDb);
        Message = QString::fromUtf8(sqlite3_errmsg(FDb));
    }
    throw ESqlError(Code, AWhere.isEmpty() ? Message : AWhere + ": " + Message);
}

void TSqlDb::Open(const QString &APath, bool AReadOnly)
{
    Close();
    // SQLITE_OPEN_FULLMUTEX has SQLite serialise calls on this connection, so threads may share
    // it.
    const int Flags = (AReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_FULLMUTEX;
    sqlite3 *Db = nullptr;
    const int Code = sqlite3_open_v2(QFile::encodeName(APath).constData(), &Db, Flags, nullptr);
    if (Code != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails. Its message is copied first,
        // then it is closed, and FDb stays null.
        const QString Message = Db ? QString::fromUtf8(sqlite3_errmsg(Db)) : QString::fromUtf8(sqlite3_errstr(Code));
        sqlite3_close(Db);
        throw ESqlError(Code, Message);
    }
    FDb = Db;
    FPath = APath;
    sqlite3_extended_result_codes(FDb, 1);
}

void TSqlDb::OpenMemory()
{
    Open(":memory:");
    // An in-memory database has no file, so no path is kept.
    FPath.clear();
}

// Belongs directly after Open, before anything reads the file. Success does not prove the key
// right: SQLCipher notices a wrong one at the first access, typically as SQLITE_NOTADB.
void TSqlDb::SetRawKey(const QByteArray &AKey)
{
    if (!FDb)
        throw ESqlError(SqlMisuse, "the database is not open");
    if (AKey.size() != 32)
        throw ESqlError(SqlMisuse, "a raw database key has 32 bytes");
    QByteArray Text = SqlRawKeyText(AKey);
    const int Code = sqlite3_key(FDb, Text.constData(), int(Text.size()));
    // Wipes the hex copy before a possible throw; AKey itself remains the caller's to wipe.
    Text.fill('\0');
    if (Code != SQLITE_OK)
        Raise(Code, "the database key could not be set");
}

void TSqlDb::Close()
{
    if (FDb) {
        // The kept statements are finalised here, the others by their owners; close_v2 waits
        // for any that outlive this.
        if (FCache) {
            // Clearing tells statements still in use to finalise themselves later. Dropping the
            // cache afterwards gives the next Open a new one, tied to the new connection.
            FCache->Clear();
            FCache.reset();
        }
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
    FPath.clear();
}

// The setting belongs to the connection, so it has to be made again after each Open and does
// nothing before it.
void TSqlDb::SetBusyTimeout(int AMs)
{
    if (FDb)
        sqlite3_busy_timeout(FDb, AMs);
}

TSqlStatement TSqlDb::Prepare(const QString &ASql)
{
    if (!FDb)
        throw ESqlError(SqlMisuse, "the database is not open");
    const QByteArray Utf8 = ASql.toUtf8();
    const bool Keep = Keepable(Utf8);
    if (Keep && !FCache) {
        FCache = std::make_shared<TSqlStatementCache>();
        FCache->Db = FDb;
    }
    // A kept statement was already reset and stripped of its bindings when it was given back.
    if (Keep)
        if (sqlite3_stmt *Kept = FCache->Take(Utf8))
            return TSqlStatement(*this, Kept, Utf8);
    sqlite3_stmt *Stmt = nullptr;
    // Compiles only the first statement of the text; several in one string go through Exec.
    const int Code = sqlite3_prepare_v2(FDb, Utf8.constData(), int(Utf8.size()), &Stmt, nullptr);
    if (Code != SQLITE_OK) {
        sqlite3_finalize(Stmt);
        Raise(Code);
    }
    if (!Stmt)  // only blanks or a comment
        throw ESqlError(SqlMisuse, "empty statement");
    TSqlStatement Statement(*this, Stmt, Utf8);
    // The constructor took over the cache that earlier statements may have created; without it
    // Release finalises.
    if (!Keep)
        Statement.FCache.reset();  // finalised when it goes
    return Statement;
}

// Runs all statements in the text in order and discards their rows. It stops at the first error,
// and what ran before that stays in effect unless a transaction undoes it.
void TSqlDb::Exec(const QString &ASql)
{
    if (!FDb)
        throw ESqlError(SqlMisuse, "the database is not open");
    const int Code = sqlite3_exec(FDb, ASql.toUtf8().constData(), nullptr, nullptr, nullptr);
    if (Code != SQLITE_OK)
        Raise(Code);
}

// Gives 0 also for no row and for NULL.
qint64 TSqlDb::QueryInt(const QString &ASql)
{
    TSqlStatement Q = Prepare(ASql);
    return Q.Step() ? Q.Int64(0) : 0;
}

bool TSqlDb::InTransaction() const
{
    // SQLite switches autocommit off while a transaction is open and on again when it rolls back
    // by itself.
    return FDb && sqlite3_get_autocommit(FDb) == 0;
}

qint64 TSqlDb::LastInsertId() const
{
    return FDb ? sqlite3_last_insert_rowid(FDb) : 0;
}

QString TSqlDb::LastError() const
{
    return FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString();
}

// ---- TSqlTransaction

TSqlTransaction::TSqlTransaction(TSqlDb &ADb) : FDb(ADb), FNested(ADb.InTransaction())
{
    // Inside an open transaction (a grouped commit) it is a savepoint of that one.
    FDb.Exec(FNested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
}

TSqlTransaction::~TSqlTransaction()
{
    if (FOpen) {
        try {
            // ROLLBACK TO undoes the changes but leaves the savepoint in place, so RELEASE has to
            // remove it; the outer transaction goes on. As all levels share one name and SQLite
            // picks the innermost, nested objects must end in reverse order. Errors are caught
            // because a throwing destructor would end the program.
            FDb.Exec(FNested ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
        } catch (const ESqlError &) {
            // SQLite has already rolled back after some errors; nothing is left to undo.
        }
    }
}

void TSqlTransaction::Commit()
{
    FDb.Exec(FNested ? "RELEASE nested" : "COMMIT");
    // Reached only when the commit worked; after a throw, for instance for a busy database, the
    // destructor still rolls back. A nested commit becomes lasting only with the outer one.
    FOpen = false;
}
