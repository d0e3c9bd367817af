/*
 * Keeps messages, contacts, groups with their members and the activity log in one SQLite database,
 * either a file encrypted by SQLCipher or memory. Opening has a fixed order: a plain file is
 * encrypted, the key is set, the connection configured, then the tables are made or widened. New
 * messages of each kind pass through one insert, and changes to a single message find it by
 * conversation key and message id. Times are kept as local text, which the date filters compare,
 * and as local milliseconds, which order the display.
 */
#include "chat/UDataStore.h"

#include "chat/UChatExtras.h"

#include "platform/safefile.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr qint64 MsPerDay = 86400000;
const QDate DayZero(1899, 12, 30);  // day 0 of TDateTime
constexpr int BusyWaitMs = 5000;    // another copy of Kelvor on the same data folder may hold a lock

// The stored order of a conversation: the order stamp, else Ts on the same local-millisecond
// scale (2415018.5 is the Julian day of 1899-12-30 00:00).
const QString DisplayOrder =
    "CASE WHEN SortMs > 0 THEN SortMs ELSE CAST((julianday(Ts) - 2415018.5) * 86400000 AS INTEGER) END";

const QString InMemoryText = "in memory only - nothing is stored";
// The status of a line this station wrote for itself alone: it waits for no receipt.
const QString LocalStatus = QStringLiteral("LOCAL");

// The 64 digits give 32 bytes. QByteArray::fromHex skips characters that are no hex digits, so
// without the check a mistyped key would quietly become a different one.
QByteArray KeyFromHex(const QString &AKeyHex)
{
    static const QRegularExpression HexKey("^[0-9A-Fa-f]{64}$");
    if (!HexKey.match(AKeyHex).hasMatch())
        throw ESqlError(SqlMisuse, "the database key is not 64 hexadecimal digits");
    return QByteArray::fromHex(AKeyHex.toLatin1());
}

// Flushes a finished file to disk before it is renamed into place.
bool SyncFile(const QString &APath)
{
    // fsync flushes the file, not just what was written through this descriptor, so opening it
    // read-only after SQLite has closed it is enough.
    TFd Fd(::open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC));
    return Fd.Valid() && ::fsync(Fd.Get()) == 0;
}

// The error number comes in as an argument, because the work on the text here could change errno.
[[noreturn]] void RaiseFileStep(const QString &AWhat, int AError)
{
    throw ESqlError(SqlIoError, AWhat + " (" + ErrnoText(AError) + ")");
}
}  // namespace

// ---- Time values

TDateTime LocalNow()
{
    return DateTimeFromQt(QDateTime::currentDateTime());
}

// Counts from 1899-12-30 00:00 on the local wall clock: 1900-01-01 00:00:01 gives 2 * 86400000 +
// 1000 = 172801000. No time zone is taken off, so the value compares directly with the fallback
// that DisplayOrder computes from Ts.
qint64 LocalNowMs()
{
    const QDateTime Now = QDateTime::currentDateTime();
    return DayZero.daysTo(Now.date()) * MsPerDay + Now.time().msecsSinceStartOfDay();
}

// Fixed width, from year down to second, so comparing two stamps as text in SQL also compares them
// as times. Milliseconds are dropped.
QString StoredTsText(TDateTime AValue)
{
    return QtFromDateTime(AValue).toString("yyyy-MM-dd HH:mm:ss");
}

// Reads the parts by position. A part that is no number takes its default, so a month "xx" becomes
// January; a text that is too short, or an impossible date such as February 30, gives the current
// time.
TDateTime ParseStoredTs(const QString &AText)
{
    if (AText.size() < 19)
        return LocalNow();
    const auto Part = [&AText](int AFrom, int ALength, int ADefault) {
        bool Ok = false;
        const int Value = AText.mid(AFrom, ALength).toInt(&Ok);
        return Ok ? Value : ADefault;
    };
    const QDate Date(Part(0, 4, 1900), Part(5, 2, 1), Part(8, 2, 1));
    const QTime Time(Part(11, 2, 0), Part(14, 2, 0), Part(17, 2, 0));
    if (!Date.isValid() || !Time.isValid())
        return LocalNow();
    // Whole days plus the fraction of the day: 1900-01-01 12:00:00 gives 2.5.
    return double(DayZero.daysTo(Date)) + Time.msecsSinceStartOfDay() / double(MsPerDay);
}

// ---- Stored words

QString DirectionText(TMsgDirection ADirection)
{
    return ADirection == mdOutgoing ? "OUT" : "IN";
}

// The switch has no default label, so a compiler can warn about a kind that is missing here. Such
// a kind would be stored as "TEXT".
QString KindText(TMsgKind AKind)
{
    switch (AKind) {
    case mkFile: return "FILE";
    case mkGroupRequest: return "GROUPREQ";
    case mkResendPrompt: return "RESENDPROMPT";
    case mkKeyChange: return "KEYCHANGE";
    case mkText: break;
    }
    return "TEXT";
}

QString StatusText(TMsgStatus AStatus)
{
    switch (AStatus) {
    case msDelivered: return "DELIVERED";
    case msRead: return "READ";
    case msSent: break;
    }
    return "SENT";
}

// Words other than "OUT" read as incoming.
TMsgDirection DirectionFromText(const QString &AText)
{
    return AText == "OUT" ? mdOutgoing : mdIncoming;
}

TMsgKind KindFromText(const QString &AText)
{
    if (AText == "FILE")
        return mkFile;
    if (AText == "GROUPREQ")
        return mkGroupRequest;
    if (AText == "KEYCHANGE")
        return mkKeyChange;
    return mkText;  // also "RESENDPROMPT": resend offers are never stored
}

// An unknown word reads as msSent, "LOCAL" among them; RowFromQuery keeps that difference in
// Row.Local.
TMsgStatus StatusFromText(const QString &AText)
{
    if (AText == "READ")
        return msRead;
    if (AText == "DELIVERED")
        return msDelivered;
    return msSent;
}

// ---- Encryption of a plain file

void EncryptExistingDatabase(const QString &ADbFile, const QByteArray &AKey)
{
    // The steps are copy, export, sync, rename, sync of the folder, removal of the copy. Each
    // relies on the one before, so that the messages exist complete in some file at every moment.
    if (!SqlFileIsPlain(ADbFile))
        return;  // missing, empty (made encrypted on first write), encrypted, or not a database
    const QString Copy = ADbFile + ".before-encryption";
    const QString Temp = ADbFile + ".encrypting";

    // The copy is the plain file as it was; it stays when anything below fails.
    QFile::remove(Copy);
    QFile Source(ADbFile);
    // QFile::copy does not overwrite, which is why an older copy is removed first.
    if (!Source.copy(Copy))
        throw ESqlError(SqlIoError, "the copy " + Copy + " could not be made (" + Source.errorString() + ")");
    // The copy holds the messages in the clear, so it is limited to the owner while it exists.
    QFile::setPermissions(Copy, QFile::ReadOwner | QFile::WriteOwner);

    // Exported into a new file beside it, which replaces the plain file only once complete.
    QFile::remove(Temp);  // left over from an interrupted attempt
    try {
        TSqlDb Plain;
        Plain.Open(ADbFile);
        Plain.SetBusyTimeout(BusyWaitMs);
        // sqlcipher_export does not carry user_version over, so it is read here and set on the new
        // file below.
        const qint64 Version = Plain.QueryInt("PRAGMA user_version");
        // The attach creates the new file under the key. Path and key are bound as values, so a
        // quote in the path cannot end the SQL text.
        Plain.Prepare("ATTACH DATABASE :File AS encrypted KEY :Key")
            .Bind(":File", Temp)
            .Bind(":Key", QString::fromLatin1(SqlRawKeyText(AKey)))
            .Run();
        Plain.QueryInt("SELECT sqlcipher_export('encrypted')");
        Plain.Exec(QString("PRAGMA encrypted.user_version = %1").arg(Version));
        Plain.Exec("DETACH DATABASE encrypted");
        Plain.Close();
        // Synced after the database is closed and before the rename; otherwise a power cut could
        // leave the final name on a file whose content never reached the disk.
        if (!SyncFile(Temp))
            RaiseFileStep("the encrypted database could not be written to disk", errno);
        // The rename replaces the target in one step: ADbFile names either the whole plain file or
        // the whole encrypted one.
        if (::rename(QFile::encodeName(Temp).constData(), QFile::encodeName(ADbFile).constData()) != 0)
            RaiseFileStep("the encrypted database could not take the place of the plain file", errno);
    } catch (...) {
        // Just the half-made file goes. The exception passes on to the constructor, so the store
        // does not open.
        QFile::remove(Temp);
        throw;
    }
    // The rename is lasting once the folder is synced too, so the plain copy is removed after
    // that.
    SyncFolderOf(ADbFile);
    QFile::remove(Copy);
}

// ---- The store

TChatDataStore::TChatDataStore(const QString &ADbFile, const QString &AKeyHex) : FEncrypted(true)
{
    // A plain file has to be encrypted before the key is set, since with a key SQLCipher could not
    // read it. The binary key in this array is overwritten with zeros on both ways out, after
    // success and after an exception.
    QByteArray Key = KeyFromHex(AKeyHex);
    try {
        EncryptExistingDatabase(ADbFile, Key);
        FConn.Open(ADbFile);
        FConn.SetRawKey(Key);
    } catch (...) {
        Key.fill('\0');
        throw;
    }
    Key.fill('\0');
    Configure();
    EnsureSchema();
}

// Takes no key and leaves no file; Configure returns before the write-ahead settings, and the
// tables are the same as on disk.
TChatDataStore::TChatDataStore(TInMemory) : FEncrypted(false)
{
    FConn.OpenMemory();
    Configure();
    EnsureSchema();
}

TChatDataStore::~TChatDataStore() = default;

void TChatDataStore::Configure()
{
    // Comes first, because the statements below may already meet a lock held by another process
    // and should wait for it up to the limit.
    FConn.SetBusyTimeout(BusyWaitMs);
    // Sorts and VACUUM work in memory: no message text reaches a temporary file in the clear.
    FConn.Exec("PRAGMA temp_store = MEMORY");
    // The first read: a wrong key, a damaged file or one that is no database fails here.
    FConn.QueryInt("SELECT COUNT(*) FROM sqlite_master");
    // A database in memory has no file to log or sync and no other process to meet.
    if (!FEncrypted)
        return;
    // Write-ahead log: a commit appends its pages (encrypted like the file's) to chatapp.db-wal
    // and syncs that once, with no journal file made and removed per transaction; FULL syncs it
    // at every commit, so what is committed survives a power cut too, and a receipt may follow.
    FConn.Exec("PRAGMA journal_mode = WAL");
    FConn.Exec("PRAGMA synchronous = FULL");
    // Readers no longer wait for a writer: another copy of Kelvor on this file shows here.
    FConn.Exec("BEGIN IMMEDIATE; ROLLBACK");
}

void TChatDataStore::BeginGroup()
{
    // SQLite has no nested BEGIN, so a group already open or another running transaction is simply
    // joined. Groups are not counted: after two calls here the first CommitGroup commits
    // everything.
    if (!FGroup && !FConn.InTransaction())
        FGroup = std::make_unique<TSqlTransaction>(FConn);
}

void TChatDataStore::CommitGroup()
{
    // Moved out before the commit, so FGroup is empty even when Commit throws and the next
    // BeginGroup can start anew. Without an open group this does nothing.
    std::unique_ptr<TSqlTransaction> Group = std::move(FGroup);
    if (Group)
        Group->Commit();  // rolled back when it fails
}

QString TChatDataStore::EncryptionText() const
{
    return FEncrypted ? "AES-256" : InMemoryText;
}

void TChatDataStore::TryAddColumn(const QString &ATable, const QString &ADefinition)
{
    // Table and definition are fixed texts of this file. The column usually exists already.
    try {
        // SQLite knows no IF NOT EXISTS for a column; one that exists raises an error, which is
        // the usual case on each later start.
        FConn.Exec("ALTER TABLE " + ATable + " ADD COLUMN " + ADefinition);
    } catch (const ESqlError &) {
    }
}

void TChatDataStore::EnsureSchema()
{
    // Runs at every opening. An existing table is left as it is, so a column added later must also
    // stand in the list below to reach older files, whose rows then get its default. AUTOINCREMENT
    // never gives an Id twice, so Id order is the order of storing, even after deletions.
    FConn.Exec("CREATE TABLE IF NOT EXISTS Messages (Id INTEGER PRIMARY KEY AUTOINCREMENT, Ts TEXT NOT NULL, "
               "ConvKey TEXT NOT NULL, MsgId TEXT, PeerGuid TEXT, PeerName TEXT, GroupName TEXT, "
               "Direction TEXT NOT NULL, Kind TEXT NOT NULL, Body TEXT, FileName TEXT, FilePath TEXT)");
    for (const char *Column :
         {"MsgId TEXT", "ReplyToId TEXT", "ReplyPreview TEXT", "Reactions TEXT", "Pinned INTEGER DEFAULT 0",
          "Edited INTEGER DEFAULT 0", "Deleted INTEGER DEFAULT 0", "Status TEXT DEFAULT 'SENT'", "ReqGuid TEXT",
          "ReqName TEXT", "ReqStatus TEXT", "CrcOk INTEGER DEFAULT 0", "ClockDeltaMs INTEGER DEFAULT 0",
          "SortMs INTEGER DEFAULT 0", "DelayMs INTEGER DEFAULT 0"})
        TryAddColumn("Messages", Column);
    FConn.Exec("CREATE INDEX IF NOT EXISTS IX_Messages_Conv ON Messages (ConvKey)");
    FConn.Exec("CREATE INDEX IF NOT EXISTS IX_Messages_MsgId ON Messages (MsgId)");
    FConn.Exec("CREATE INDEX IF NOT EXISTS IX_Messages_ReplyTo ON Messages (ReplyToId)");
    FConn.Exec("CREATE TABLE IF NOT EXISTS Contacts (Guid TEXT PRIMARY KEY, Name TEXT NOT NULL)");
    FConn.Exec("CREATE TABLE IF NOT EXISTS Groups (Name TEXT PRIMARY KEY)");
    TryAddColumn("Groups", "OwnerGuid TEXT");
    TryAddColumn("Groups", "OwnerName TEXT");
    FConn.Exec("CREATE TABLE IF NOT EXISTS GroupMembers (GroupName TEXT NOT NULL, PeerGuid TEXT NOT NULL, "
               "PeerName TEXT, PRIMARY KEY (GroupName, PeerGuid))");
    FConn.Exec("CREATE TABLE IF NOT EXISTS Log (Id INTEGER PRIMARY KEY AUTOINCREMENT, Ts TEXT NOT NULL, "
               "Line TEXT NOT NULL)");
    FConn.Exec("CREATE INDEX IF NOT EXISTS IX_Log_Ts ON Log (Ts)");
}

// Columns are read by name, because in an older file the added ones stand at the end and SELECT *
// returns them in that order.
TChatMessageRow TChatDataStore::RowFromQuery(const TSqlStatement &AQuery)
{
    TChatMessageRow Row;
    Row.Id = AQuery.Int64("Id");
    Row.MsgId = AQuery.Text("MsgId");
    Row.Ts = ParseStoredTs(AQuery.Text("Ts"));
    Row.ConvKey = AQuery.Text("ConvKey");
    Row.PeerGuid = AQuery.Text("PeerGuid");
    Row.PeerName = AQuery.Text("PeerName");
    Row.GroupName = AQuery.Text("GroupName");
    Row.Direction = DirectionFromText(AQuery.Text("Direction"));
    Row.Kind = KindFromText(AQuery.Text("Kind"));
    Row.Body = AQuery.Text("Body");
    Row.FileName = AQuery.Text("FileName");
    Row.FilePath = AQuery.Text("FilePath");
    Row.ReplyToId = AQuery.Text("ReplyToId");
    Row.ReplyPreview = AQuery.Text("ReplyPreview");
    Row.Reactions = AQuery.Text("Reactions");
    Row.Pinned = AQuery.Int64("Pinned") != 0;
    Row.Edited = AQuery.Int64("Edited") != 0;
    Row.Deleted = AQuery.Int64("Deleted") != 0;
    // One stored word fills two fields: "LOCAL" gives Status msSent and Local true.
    const QString Status = AQuery.Text("Status");
    Row.Status = StatusFromText(Status);
    Row.Local = Status == LocalStatus;
    Row.CrcVerified = AQuery.Int64("CrcOk") != 0;
    Row.ClockDeltaMs = AQuery.Int64("ClockDeltaMs");
    Row.SortMs = AQuery.Int64("SortMs");
    Row.DelayMs = AQuery.Int64("DelayMs");
    Row.ReqGuid = AQuery.Text("ReqGuid");
    Row.ReqName = AQuery.Text("ReqName");
    Row.ReqStatus = AQuery.Text("ReqStatus");
    return Row;
}

// The statement must have its values bound already. Rows from an earlier call are dropped first,
// so an empty result leaves an empty list.
void TChatDataStore::FillRows(TSqlStatement &AQuery, QList<TChatMessageRow> &ARows)
{
    ARows.clear();
    while (AQuery.Step())
        ARows.append(RowFromQuery(AQuery));
}

// Takes the first column of each row and binds nothing, so the SQL must be a complete fixed text.
void TChatDataStore::FillList(const QString &ASql, QStringList &AList)
{
    AList.clear();
    TSqlStatement Q = FConn.Prepare(ASql);
    while (Q.Step())
        AList.append(Q.Text(0));
}

// ---- Writing and updating messages

void TChatDataStore::InsertRow(const QString &AConvKey, const QString &AMsgId, const QString &APeerGuid,
                               const QString &APeerName, const QString &AGroupName, TMsgDirection ADirection,
                               TMsgKind AKind, const QString &ABody, const QString &AFileName,
                               const QString &AFilePath, const QString &AReplyToId, const QString &AReplyPreview,
                               const QString &AReqGuid, const QString &AReqName, const QString &AReqStatus,
                               bool ALocal)
{
    // Both time columns start with the present moment; SetMessageTiming may later move SortMs to
    // the sending time, while Ts keeps the time of storing. AReqStatus decides for the three
    // request columns together: when it is empty they stay NULL, whatever the other two hold.
    TSqlStatement Q = FConn.Prepare(
        "INSERT INTO Messages (Ts, SortMs, ConvKey, MsgId, PeerGuid, PeerName, GroupName, Direction, Kind, Body, "
        "FileName, FilePath, ReplyToId, ReplyPreview, Reactions, Pinned, Edited, Deleted, Status, ReqGuid, ReqName, "
        "ReqStatus) VALUES (:Ts, :SM, :C, :M, :PG, :PN, :G, :D, :K, :B, :FN, :FP, :R, :RP, '', 0, 0, 0, :St, "
        ":RG, :RN, :RS)");
    Q.Bind(":Ts", StoredTsText(LocalNow()))
        .Bind(":SM", LocalNowMs())
        .Bind(":C", AConvKey)
        .Bind(":M", AMsgId)
        .Bind(":PG", APeerGuid)
        .Bind(":PN", APeerName)
        .Bind(":G", AGroupName)
        .Bind(":D", DirectionText(ADirection))
        .Bind(":K", KindText(AKind))
        .Bind(":B", ABody)
        .Bind(":FN", AFileName)
        .Bind(":FP", AFilePath)
        .Bind(":R", AReplyToId)
        .Bind(":RP", AReplyPreview)
        .Bind(":St", ALocal ? LocalStatus : QStringLiteral("SENT"));
    // Ordinary messages leave the request columns NULL.
    for (const auto &[Name, Value] : {std::pair{":RG", &AReqGuid}, {":RN", &AReqName}, {":RS", &AReqStatus}})
        if (AReqStatus.isEmpty())
            Q.BindNull(Name);
        else
            Q.Bind(Name, *Value);
    Q.Run();
}

void TChatDataStore::AddMessage(const QString &AConvKey, const QString &AMsgId, const QString &APeerGuid,
                                const QString &APeerName, const QString &AGroupName, TMsgDirection ADirection,
                                TMsgKind AKind, const QString &ABody, const QString &AFileName,
                                const QString &AFilePath, const QString &AReplyToId, const QString &AReplyPreview)
{
    // The row starts as "SENT", an incoming one too, and has no request columns.
    InsertRow(AConvKey, AMsgId, APeerGuid, APeerName, AGroupName, ADirection, AKind, ABody, AFileName, AFilePath,
              AReplyToId, AReplyPreview, QString(), QString(), QString());
}

void TChatDataStore::AddLocalText(const QString &AConvKey, const QString &AMsgId, const QString &APeerGuid,
                                  const QString &APeerName, const QString &AGroupName, TMsgDirection ADirection,
                                  const QString &ABody)
{
    // The status "LOCAL" keeps the line out of receipts and out of GetUndeliveredOutgoing, which
    // looks for "SENT".
    InsertRow(AConvKey, AMsgId, APeerGuid, APeerName, AGroupName, ADirection, mkText, ABody, QString(), QString(),
              QString(), QString(), QString(), QString(), QString(), true);
}

void TChatDataStore::AddGroupRequestRow(const QString &AConvKey, const QString &AMsgId, const QString &AReqGuid,
                                        const QString &AReqName, const QString &AGroupName)
{
    // The asking station is stored as the peer and as the requester. "pending" is the word
    // HasPendingGroupRequest looks for, until SetGroupRequestStatus replaces it.
    InsertRow(AConvKey, AMsgId, AReqGuid, AReqName, AGroupName, mdIncoming, mkGroupRequest, QString(), QString(),
              QString(), QString(), QString(), AReqGuid, AReqName, QStringLiteral("pending"), true);
}

void TChatDataStore::AddKeyChangeRow(const QString &AConvKey, const QString &AMsgId, const QString &APeerGuid,
                                     const QString &APeerName, const QString &ABody)
{
    // The notice also waits as "pending" for an answer. It belongs to one station, so the group
    // name stays empty.
    InsertRow(AConvKey, AMsgId, APeerGuid, APeerName, QString(), mdIncoming, mkKeyChange, ABody, QString(),
              QString(), QString(), QString(), APeerGuid, APeerName, QStringLiteral("pending"), true);
}

// SQL cannot bind a column name, so it goes into the text itself, while the values are bound. An
// id that matches no row changes nothing and raises no error.
void TChatDataStore::SetColumn(const char *AColumn, const QString &AConvKey, const QString &AMsgId,
                               const QString &AValue)
{
    // AColumn is a fixed name of this file.
    FConn.Prepare(QString("UPDATE Messages SET %1 = :V WHERE ConvKey = :C AND MsgId = :M").arg(AColumn))
        .Bind(":V", AValue)
        .Bind(":C", AConvKey)
        .Bind(":M", AMsgId)
        .Run();
}

// Binds the value as an integer; the qint64 casts in the callers choose this overload.
void TChatDataStore::SetColumn(const char *AColumn, const QString &AConvKey, const QString &AMsgId, qint64 AValue)
{
    FConn.Prepare(QString("UPDATE Messages SET %1 = :V WHERE ConvKey = :C AND MsgId = :M").arg(AColumn))
        .Bind(":V", AValue)
        .Bind(":C", AConvKey)
        .Bind(":M", AMsgId)
        .Run();
}

// Text and mark change in one statement, so an edited text never stands without its mark. The
// earlier text is not kept.
void TChatDataStore::EditMessageText(const QString &AConvKey, const QString &AMsgId, const QString &ANewText)
{
    FConn.Prepare("UPDATE Messages SET Body = :B, Edited = 1 WHERE ConvKey = :C AND MsgId = :M")
        .Bind(":B", ANewText)
        .Bind(":C", AConvKey)
        .Bind(":M", AMsgId)
        .Run();
}

// The row stays, with its text emptied, so it keeps its place in the history and replies can still
// refer to it. Queries that must not show it test Deleted = 0.
void TChatDataStore::MarkMessageDeleted(const QString &AConvKey, const QString &AMsgId)
{
    FConn.Prepare("UPDATE Messages SET Deleted = 1, Body = '' WHERE ConvKey = :C AND MsgId = :M")
        .Bind(":C", AConvKey)
        .Bind(":M", AMsgId)
        .Run();
}

void TChatDataStore::SetPinned(const QString &AConvKey, const QString &AMsgId, bool APinned)
{
    SetColumn("Pinned", AConvKey, AMsgId, qint64(APinned ? 1 : 0));
}

// Reads the list, changes one station's entry and writes the list back. With ordinary codes,
// "A|x;B|y" becomes "A|z;B|y" when A sends z, and "B|y" when A sends z once more. Reserved codes
// are set and not toggled.
bool TChatDataStore::RewriteReactions(const QString &AConvKey, const QString &AMsgId, const QString &AReactorGuid,
                                      const QString &ACode, bool AReserved)
{
    // An entry is "GUID|code"; a ";" or "|" in either would forge entries of other stations.
    if (AReactorGuid.isEmpty() || ACode.isEmpty() || BreaksReactionList(AReactorGuid) || BreaksReactionList(ACode))
        return false;
    TChatMessageRow Row;
    if (!GetMessageRow(AConvKey, AMsgId, Row))
        return false;
    // The closing "|" belongs to the comparison, or a GUID would also match a longer one that
    // begins with it.
    const QString Own = AReactorGuid + "|";
    const QString Mine = Own + ACode;
    const QString Class = ReservedReactionClass(ACode);
    QStringList Entries;
    bool Found = false;
    for (const QString &Entry : Row.Reactions.split(';', Qt::SkipEmptyParts)) {
        const bool IsOwn = Entry.startsWith(Own);
        // For another station's entry this cut is meaningless; the value is used just where IsOwn
        // holds.
        const QString Code = Entry.mid(Own.size());
        if (AReserved) {
            // The station's earlier entry of the same class goes; the new one is appended.
            if (!(IsOwn && IsReservedReaction(Code) && ReservedReactionClass(Code) == Class))
                Entries.append(Entry);
        } else if (IsOwn && !IsReservedReaction(Code)) {
            // Replaced at its old place, so the order of the reactions stays as it was.
            Found = true;
            if (Entry != Mine)  // the same emoji again takes the reaction off
                Entries.append(Mine);
        } else {
            Entries.append(Entry);
        }
    }
    // A reserved code is always appended, since the loop has removed the station's old one of its
    // class. An ordinary code is appended just when the station had none.
    if (AReserved || !Found)
        Entries.append(Mine);
    SetColumn("Reactions", AConvKey, AMsgId, Entries.join(';'));
    return true;
}

bool TChatDataStore::ToggleReaction(const QString &AConvKey, const QString &AMsgId, const QString &AReactorGuid,
                                    const QString &AReactorName, const QString &AEmoji)
{
    Q_UNUSED(AReactorName);  // names of reacting stations are not stored
    if (IsReservedReaction(AEmoji))
        return false;  // reserved codes have their own writer and rules
    return RewriteReactions(AConvKey, AMsgId, AReactorGuid, AEmoji, false);
}

// Setting the same reserved code twice leaves one entry, unlike ToggleReaction, where the second
// call takes it off.
bool TChatDataStore::SetReservedReaction(const QString &AConvKey, const QString &AMsgId, const QString &AReactorGuid,
                                         const QString &ACode)
{
    if (!IsReservedReaction(ACode))
        return false;
    return RewriteReactions(AConvKey, AMsgId, AReactorGuid, ACode, true);
}

// A status can rise but not fall. "DELIVERED" arriving after "READ" compares 2 < 1 and changes
// nothing. A NULL status ranks -1 and accepts any of the known words; IS NOT is used because <>
// would yield NULL for such a row and skip it.
void TChatDataStore::UpdateMessageStatus(const QString &AConvKey, const QString &AMsgId, TMsgStatus AStatus)
{
    static const QString Rank = "CASE %1 WHEN 'SENT' THEN 0 WHEN 'DELIVERED' THEN 1 WHEN 'READ' THEN 2 ELSE -1 END";
    FConn
        .Prepare("UPDATE Messages SET Status = :S WHERE ConvKey = :C AND MsgId = :M AND Status IS NOT :L AND (" +
                 Rank.arg("Status") + ") < (" + Rank.arg(":S") + ")")
        .Bind(":S", StatusText(AStatus))
        .Bind(":L", LocalStatus)
        .Bind(":C", AConvKey)
        .Bind(":M", AMsgId)
        .Run();
}

void TChatDataStore::SetCrcVerified(const QString &AConvKey, const QString &AMsgId)
{
    SetColumn("CrcOk", AConvKey, AMsgId, qint64(1));
}

void TChatDataStore::SetClockDelta(const QString &AConvKey, const QString &AMsgId, qint64 ADeltaMs)
{
    SetColumn("ClockDeltaMs", AConvKey, AMsgId, ADeltaMs);
}

bool TChatDataStore::SetMessageTiming(const QString &AConvKey, const QString &AMsgId, qint64 ASentMs,
                                      qint64 ADelayMs)
{
    // ASentMs must be on the scale of LocalNowMs, since DisplayOrder compares the two. With 0 the
    // row falls back to the order of its Ts.
    FConn.Prepare("UPDATE Messages SET SortMs = :S, DelayMs = :D WHERE ConvKey = :C AND MsgId = :M")
        .Bind(":S", ASentMs)
        .Bind(":D", ADelayMs)
        .Bind(":C", AConvKey)
        .Bind(":M", AMsgId)
        .Run();
    // The result tells whether the message belongs before one already stored. Beside rows at 1000
    // and 2000, a message sent at 1500 gives true and one at 2500 gives false; an equal stamp does
    // not count as later.
    TSqlStatement Q =
        FConn.Prepare("SELECT COUNT(*) AS N FROM Messages WHERE ConvKey = :C AND MsgId <> :M AND SortMs > :S");
    Q.Bind(":C", AConvKey).Bind(":M", AMsgId).Bind(":S", ASentMs);
    return Q.Step() && Q.Int64(0) > 0;
}

// One receipt covers the earlier messages too: own rows with an Id up to that of the named message
// become "READ". A positive AAtMostId caps the range: row 40 with a cap of 35 marks up to 35, with
// 0 up to 40. An unknown message id changes nothing.
void TChatDataStore::MarkSentAsReadUpTo(const QString &AConvKey, const QString &AUpToMsgId, qint64 AAtMostId)
{
    TChatMessageRow Row;
    if (!GetMessageRow(AConvKey, AUpToMsgId, Row))
        return;
    FConn.Prepare("UPDATE Messages SET Status = 'READ' WHERE ConvKey = :C AND Direction = 'OUT' AND Id <= :I "
                  "AND Status IS NOT :L")
        .Bind(":C", AConvKey)
        .Bind(":L", LocalStatus)
        .Bind(":I", AAtMostId > 0 ? std::min(Row.Id, AAtMostId) : Row.Id)
        .Run();
}

qint64 TChatDataStore::LastRowId(const QString &AConvKey)
{
    TSqlStatement Q = FConn.Prepare("SELECT MAX(Id) FROM Messages WHERE ConvKey = :C");
    Q.Bind(":C", AConvKey);
    return Q.Step() ? Q.Int64(0) : 0;
}

void TChatDataStore::SetGroupRequestStatus(const QString &AConvKey, const QString &AMsgId, const QString &ANewStatus)
{
    SetColumn("ReqStatus", AConvKey, AMsgId, ANewStatus);
}

// ---- Reading messages

void TChatDataStore::GetHistoryRows(const QString &AConvKey, QList<TChatMessageRow> &ARows)
{
    // Id breaks ties, so messages with the same millisecond stay in the order they were stored.
    // Deleted rows are included.
    TSqlStatement Q = FConn.Prepare("SELECT * FROM Messages WHERE ConvKey = :C ORDER BY " + DisplayOrder + ", Id");
    Q.Bind(":C", AConvKey);
    FillRows(Q, ARows);
}

void TChatDataStore::GetPinned(const QString &AConvKey, QList<TChatMessageRow> &ARows)
{
    TSqlStatement Q = FConn.Prepare("SELECT * FROM Messages WHERE ConvKey = :C AND Pinned = 1 AND Deleted = 0 "
                                    "ORDER BY " + DisplayOrder + ", Id");
    Q.Bind(":C", AConvKey);
    FillRows(Q, ARows);
}

void TChatDataStore::GetUndeliveredOutgoing(const QString &AConvKey, TDateTime ASince, QList<TChatMessageRow> &ARows)
{
    // Asking for "SENT" leaves out delivered, read and local lines, and the kinds leave out
    // requests and notices. The rows come in the order they were stored, not in display order.
    TSqlStatement Q = FConn.Prepare(
        "SELECT * FROM Messages WHERE ConvKey = :C AND Direction = 'OUT' AND Status = 'SENT' AND Deleted = 0 "
        "AND Kind IN ('TEXT', 'FILE') AND Ts >= :S ORDER BY Id");
    Q.Bind(":C", AConvKey).Bind(":S", StoredTsText(ASince));
    FillRows(Q, ARows);
}

bool TChatDataStore::GetMessageRow(const QString &AConvKey, const QString &AMsgId, TChatMessageRow &ARow)
{
    // The index on MsgId is not unique, hence the limit. When nothing is found ARow is reset, so
    // the caller cannot go on with values of an earlier row.
    TSqlStatement Q = FConn.Prepare("SELECT * FROM Messages WHERE ConvKey = :C AND MsgId = :M LIMIT 1");
    Q.Bind(":C", AConvKey).Bind(":M", AMsgId);
    const bool Found = Q.Step();
    ARow = Found ? RowFromQuery(Q) : TChatMessageRow();
    return Found;
}

bool TChatDataStore::GetLastMessageRow(const QString &AConvKey, TChatMessageRow &ARow)
{
    // Both sort keys are reversed, so this is the last text or file that GetHistoryRows would
    // show. Requests and key notices do not count, but a deleted message does.
    TSqlStatement Q = FConn.Prepare("SELECT * FROM Messages WHERE ConvKey = :C AND Kind IN ('TEXT', 'FILE') "
                                    "ORDER BY " + DisplayOrder + " DESC, Id DESC LIMIT 1");
    Q.Bind(":C", AConvKey);
    const bool Found = Q.Step();
    ARow = Found ? RowFromQuery(Q) : TChatMessageRow();
    return Found;
}

bool TChatDataStore::HasLaterReplyTo(const QString &AConvKey, const QString &AMsgId)
{
    // Any reply to the message that is not deleted counts; no times are compared.
    TSqlStatement Q =
        FConn.Prepare("SELECT 1 FROM Messages WHERE ConvKey = :C AND ReplyToId = :M AND Deleted = 0 LIMIT 1");
    Q.Bind(":C", AConvKey).Bind(":M", AMsgId);
    return Q.Step();
}

bool TChatDataStore::HasPendingGroupRequest(const QString &AConvKey, const QString &AReqGuid)
{
    TSqlStatement Q = FConn.Prepare(
        "SELECT 1 FROM Messages WHERE ConvKey = :C AND ReqGuid = :G AND ReqStatus = 'pending' LIMIT 1");
    Q.Bind(":C", AConvKey).Bind(":G", AReqGuid);
    return Q.Step();
}

void TChatDataStore::SearchMessages(const QString &AQuery, QList<TChatMessageRow> &AResults)
{
    // The wildcards of LIKE are escaped, so a search for "50%" looks for that very text. SQLite's
    // LIKE ignores case for ASCII letters only.
    TSqlStatement Q = FConn.Prepare(
        "SELECT * FROM Messages WHERE Deleted = 0 AND (Body LIKE :T ESCAPE '\\' OR FileName LIKE :T ESCAPE '\\' "
        "OR PeerName LIKE :T ESCAPE '\\') ORDER BY Id DESC LIMIT 100");
    Q.Bind(":T", "%" + SqlLikeEscape(AQuery) + "%");
    FillRows(Q, AResults);
}

void TChatDataStore::SearchMessagesEx(const TMessageSearchFilter &AFilter, QList<TChatMessageRow> &AResults)
{
    // The statement is made of fixed parts only; every value is bound.
    QStringList Where{"Deleted = 0"};
    if (!AFilter.Text.isEmpty())
        Where << "(Body LIKE :T ESCAPE '\\' OR FileName LIKE :T ESCAPE '\\')";
    if (!AFilter.FromName.isEmpty())
        Where << "PeerName = :N";
    if (!AFilter.ConvKey.isEmpty())
        Where << "ConvKey = :C";
    if (!AFilter.GroupName.isEmpty())
        Where << "GroupName = :G";
    if (AFilter.FromDate > 0)
        Where << "Ts >= :D1";
    if (AFilter.ToDate > 0)
        Where << "Ts <= :D2";
    if (AFilter.OnlyFiles)
        Where << "Kind = 'FILE'";
    if (AFilter.OnlyPinned)
        Where << "Pinned = 1";
    TSqlStatement Q =
        FConn.Prepare("SELECT * FROM Messages WHERE " + Where.join(" AND ") + " ORDER BY Id DESC LIMIT 500");
    if (!AFilter.Text.isEmpty())
        Q.Bind(":T", "%" + SqlLikeEscape(AFilter.Text) + "%");
    if (!AFilter.FromName.isEmpty())
        Q.Bind(":N", AFilter.FromName);
    if (!AFilter.ConvKey.isEmpty())
        Q.Bind(":C", AFilter.ConvKey);
    if (!AFilter.GroupName.isEmpty())
        Q.Bind(":G", AFilter.GroupName);
    // Both limits cover whole days: a ToDate on 2024-03-05 becomes "2024-03-05 23:59:59", so
    // messages of that evening are still found. A date of 0 sets no limit.
    if (AFilter.FromDate > 0)
        Q.Bind(":D1", QtFromDateTime(AFilter.FromDate).toString("yyyy-MM-dd") + " 00:00:00");
    if (AFilter.ToDate > 0)
        Q.Bind(":D2", QtFromDateTime(AFilter.ToDate).toString("yyyy-MM-dd") + " 23:59:59");
    FillRows(Q, AResults);
}

void TChatDataStore::GetDistinctSenders(QStringList &AList)
{
    FillList("SELECT DISTINCT PeerName FROM Messages WHERE COALESCE(PeerName, '') <> '' "
             "ORDER BY PeerName COLLATE NOCASE",
             AList);
}

void TChatDataStore::GetDistinctConversations(QStringList &AList)
{
    AList.clear();
    // Each entry is "key=name". The name is the sender of the newest incoming row; where there is
    // none, the group name stands in, so "group:Alpha" with nothing but own messages gives
    // "group:Alpha=Alpha".
    TSqlStatement Q = FConn.Prepare(
        "SELECT m.ConvKey AS K, m.GroupName AS G, (SELECT m2.PeerName FROM Messages m2 WHERE m2.ConvKey = m.ConvKey "
        "AND m2.Direction = 'IN' ORDER BY m2.Id DESC LIMIT 1) AS N FROM Messages m GROUP BY m.ConvKey "
        "ORDER BY m.ConvKey");
    while (Q.Step()) {
        const QString Key = Q.Text(0);
        if (Key.isEmpty())
            continue;
        const QString Name = Q.Text(2);
        AList.append(Key + "=" + (Name.isEmpty() ? Q.Text(1) : Name));
    }
}

int TChatDataStore::MessageCount()
{
    return int(FConn.QueryInt("SELECT COUNT(*) AS N FROM Messages"));
}

qint64 TChatDataStore::LastMessageId()
{
    // MAX over an empty table is NULL; COALESCE turns that into 0.
    return FConn.QueryInt("SELECT COALESCE(MAX(Id), 0) AS N FROM Messages");
}

int TChatDataStore::ContactCount()
{
    return int(FConn.QueryInt("SELECT COUNT(*) AS N FROM Contacts"));
}

// ---- Clearing, retention and relocation

void TChatDataStore::ClearConversation(const QString &AConvKey)
{
    FConn.Prepare("DELETE FROM Messages WHERE ConvKey = :C").Bind(":C", AConvKey).Run();
}

void TChatDataStore::ClearMessages()
{
    // Ids are not started again, so new messages still get higher ones than those deleted.
    FConn.Exec("DELETE FROM Messages");
}

void TChatDataStore::ClearContacts()
{
    FConn.Exec("DELETE FROM Contacts");
}

void TChatDataStore::Compact()
{
    // Deleting rows leaves free pages in the file; VACUUM rebuilds it without them. SQLite refuses
    // it inside a transaction, so no group may be open.
    FConn.Exec("VACUUM");
}

// A row stamped with exactly the second of the cutoff stays. COALESCE treats a missing pin mark as
// not pinned, or the comparison with NULL would keep the row.
int TChatDataStore::DeleteMessagesOlderThan(TDateTime ACutoff, bool AKeepPinned)
{
    return FConn
        .Prepare(QString("DELETE FROM Messages WHERE Ts < :Cut") + (AKeepPinned ? " AND COALESCE(Pinned, 0) = 0" : ""))
        .Bind(":Cut", StoredTsText(ACutoff))
        .Run();
}

QStringList TChatDataStore::ReceivedFilePaths()
{
    QStringList Paths;
    FillList("SELECT DISTINCT FilePath FROM Messages WHERE Direction = 'IN' AND COALESCE(FilePath, '') <> ''", Paths);
    return Paths;
}

int TChatDataStore::RebaseFilePaths(const QString &AOldPrefix, const QString &ANewPrefix)
{
    // With "/a/Recv" moved to "/b/In", the file "/a/Recv/x.txt" keeps what follows the 7
    // characters of the old prefix and becomes "/b/In/x.txt". The new prefix replaces the old one
    // as it stands, so both should end with a slash or both without.
    if (AOldPrefix.isEmpty() || AOldPrefix == ANewPrefix)
        return 0;
    // Lengths are counted by SQLite in characters, as substr counts them. A prefix ends at a
    // folder boundary, so moving /a/Recv leaves /a/Recv2/x alone.
    return FConn
        .Prepare("UPDATE Messages SET FilePath = :New || substr(FilePath, length(:Old) + 1) "
                 "WHERE substr(FilePath, 1, length(:Old)) = :Old AND (length(FilePath) = length(:Old) "
                 "OR substr(FilePath, length(:Old) + 1, 1) = '/' OR substr(:Old, -1) = '/')")
        .Bind(":Old", AOldPrefix)
        .Bind(":New", ANewPrefix)
        .Run();
}

// ---- Contacts, groups and members

void TChatDataStore::UpsertContact(const QString &AGuid, const QString &AName)
{
    // Guid is the primary key, so a known station gets its name replaced and no second row
    // appears.
    FConn.Prepare("INSERT OR REPLACE INTO Contacts (Guid, Name) VALUES (:G, :N)")
        .Bind(":G", AGuid)
        .Bind(":N", AName)
        .Run();
}

void TChatDataStore::GetContacts(QHash<QString, QString> &AList)
{
    AList.clear();
    TSqlStatement Q = FConn.Prepare("SELECT Guid, Name FROM Contacts");
    while (Q.Step())
        AList.insert(Q.Text(0), Q.Text(1));
}

bool TChatDataStore::GetContactName(const QString &AGuid, QString &AName)
{
    TSqlStatement Q = FConn.Prepare("SELECT Name FROM Contacts WHERE Guid = :G LIMIT 1");
    Q.Bind(":G", AGuid);
    const bool Found = Q.Step();
    AName = Found ? Q.Text(0) : QString();
    return Found;
}

void TChatDataStore::UpdateStoredPeerName(const QString &APeerGuid, const QString &ANewName)
{
    // An empty name is ignored, or it would wipe out the stored one. The updates touch just the
    // rows whose name differs; messages keep the name they were stored with.
    if (APeerGuid.isEmpty() || ANewName.isEmpty())
        return;
    FConn.Prepare("UPDATE GroupMembers SET PeerName = :N WHERE PeerGuid = :G AND IFNULL(PeerName, '') <> :N")
        .Bind(":N", ANewName)
        .Bind(":G", APeerGuid)
        .Run();
    FConn.Prepare("UPDATE Groups SET OwnerName = :N WHERE OwnerGuid = :G AND IFNULL(OwnerName, '') <> :N")
        .Bind(":N", ANewName)
        .Bind(":G", APeerGuid)
        .Run();
}

void TChatDataStore::CreateGroupFull(const QString &AGroupName, const QString &AOwnerGuid, const QString &AOwnerName)
{
    // A group that exists under this name gets the new owner; its members stay, as they are kept
    // in their own table.
    FConn.Prepare("INSERT OR REPLACE INTO Groups (Name, OwnerGuid, OwnerName) VALUES (:N, :OG, :ON2)")
        .Bind(":N", AGroupName)
        .Bind(":OG", AOwnerGuid)
        .Bind(":ON2", AOwnerName)
        .Run();
}

bool TChatDataStore::GetGroupOwner(const QString &AGroupName, QString &AOwnerGuid, QString &AOwnerName)
{
    TSqlStatement Q = FConn.Prepare("SELECT OwnerGuid, OwnerName FROM Groups WHERE Name = :N LIMIT 1");
    Q.Bind(":N", AGroupName);
    const bool Found = Q.Step();
    AOwnerGuid = Found ? Q.Text(0) : QString();
    AOwnerName = Found ? Q.Text(1) : QString();
    return Found;
}

void TChatDataStore::RenameGroupRecord(const QString &AOldName, const QString &ANewName)
{
    // One transaction: a failure half-way would leave members or history under the old name.
    TSqlTransaction Transaction(FConn);
    // Name is the primary key of Groups, so a new name that is already taken fails in the first
    // update, before members or messages are touched.
    for (const char *Sql : {"UPDATE Groups SET Name = :NN WHERE Name = :OO",
                            "UPDATE GroupMembers SET GroupName = :NN WHERE GroupName = :OO",
                            "UPDATE Messages SET GroupName = :NN WHERE GroupName = :OO"})
        FConn.Prepare(Sql).Bind(":NN", ANewName).Bind(":OO", AOldName).Run();
    // The conversation key contains the group name, so it has to move as well: "group:Alpha"
    // becomes "group:Bravo". Otherwise the history would stay under a key that no longer belongs
    // to a group.
    FConn.Prepare("UPDATE Messages SET ConvKey = :NK WHERE ConvKey = :OK")
        .Bind(":NK", "group:" + ANewName)
        .Bind(":OK", "group:" + AOldName)
        .Run();
    Transaction.Commit();
}

void TChatDataStore::DeleteGroup(const QString &AGroupName)
{
    // The messages of the group stay; ClearConversation is what removes them.
    FConn.Prepare("DELETE FROM Groups WHERE Name = :N").Bind(":N", AGroupName).Run();
    FConn.Prepare("DELETE FROM GroupMembers WHERE GroupName = :N").Bind(":N", AGroupName).Run();
}

void TChatDataStore::AddGroupMember(const QString &AGroupName, const QString &APeerGuid, const QString &APeerName)
{
    // Group and station together form the key, so adding a member again just refreshes the name.
    FConn.Prepare("INSERT OR REPLACE INTO GroupMembers (GroupName, PeerGuid, PeerName) VALUES (:G, :P, :N)")
        .Bind(":G", AGroupName)
        .Bind(":P", APeerGuid)
        .Bind(":N", APeerName)
        .Run();
}

void TChatDataStore::RemoveGroupMember(const QString &AGroupName, const QString &APeerGuid)
{
    FConn.Prepare("DELETE FROM GroupMembers WHERE GroupName = :G AND PeerGuid = :P")
        .Bind(":G", AGroupName)
        .Bind(":P", APeerGuid)
        .Run();
}

void TChatDataStore::GetGroups(QStringList &AList)
{
    FillList("SELECT Name FROM Groups ORDER BY Name", AList);
}

void TChatDataStore::GetGroupMembers(const QString &AGroupName, QHash<QString, QString> &AMembers)
{
    AMembers.clear();
    TSqlStatement Q = FConn.Prepare("SELECT PeerGuid, PeerName FROM GroupMembers WHERE GroupName = :G");
    Q.Bind(":G", AGroupName);
    while (Q.Step())
        AMembers.insert(Q.Text(0), Q.Text(1));
}

// ---- The activity log

void TChatDataStore::AddLogLine(TDateTime ATime, const QString &ALine)
{
    // The caller gives the time, which is stored to the second; lines of the same second are told
    // apart by their Id when read.
    FConn.Prepare("INSERT INTO Log (Ts, Line) VALUES (:T, :L)").Bind(":T", StoredTsText(ATime)).Bind(":L", ALine).Run();
}

int TChatDataStore::DeleteLogOlderThan(TDateTime ACutoff)
{
    return FConn.Prepare("DELETE FROM Log WHERE Ts < :Cut").Bind(":Cut", StoredTsText(ACutoff)).Run();
}

void TChatDataStore::ClearLog()
{
    FConn.Exec("DELETE FROM Log");
}

qint64 TChatDataStore::LogBytes()
{
    // The 22 is what GetLogLines puts around each line: 19 characters of time stamp, "[" and "] ".
    // A line of 30 characters counts as 52.
    return FConn.QueryInt("SELECT COALESCE(SUM(LENGTH(Line) + 22), 0) AS N FROM Log");
}

void TChatDataStore::GetLogLines(QStringList &ALines)
{
    ALines.clear();
    TSqlStatement Q = FConn.Prepare("SELECT Ts, Line FROM Log ORDER BY Ts, Id");
    while (Q.Step())
        ALines.append("[" + Q.Text(0) + "] " + Q.Text(1));
}
