#pragma once
// TChatDataStore: the station's message database (chatapp.db), page-encrypted by SQLCipher
// under the station's 32-byte database key. It holds the tables Messages, Contacts, Groups,
// GroupMembers and Log; the task and map-object centres keep their own tables on the same
// connection (Connection()). Main thread only: one connection, one short statement per
// operation, no lock; received messages are written in groups of one transaction each
// (BeginGroup). The file is in write-ahead-log mode. Database errors raise ESqlError to the caller.

#include "net/UChatTypes.h"
#include "platform/sqldb.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// ---- Time values of the database

// The local date-time now (conversions between TDateTime and QDateTime: net/UChatTypes).
TDateTime LocalNow();
// Local milliseconds since 1899-12-30 (not UTC): the order stamp SortMs of new rows.
qint64 LocalNowMs();
// "yyyy-mm-dd hh:nn:ss", the fixed-width text of every time in the database (compared as text).
QString StoredTsText(TDateTime AValue);
// The reverse; a text shorter than 19 characters or naming no real date-time gives LocalNow().
TDateTime ParseStoredTs(const QString &AText);

// ---- Stored words

QString DirectionText(TMsgDirection ADirection);  // "IN", "OUT"
QString KindText(TMsgKind AKind);                 // "TEXT", "FILE", "GROUPREQ", "RESENDPROMPT", "KEYCHANGE"
QString StatusText(TMsgStatus AStatus);           // "SENT", "DELIVERED", "READ"
TMsgDirection DirectionFromText(const QString &AText);  // "OUT" is outgoing, anything else incoming
TMsgKind KindFromText(const QString &AText);  // "FILE", "GROUPREQ", "KEYCHANGE"; anything else mkText
TMsgStatus StatusFromText(const QString &AText);  // "DELIVERED", "READ"; anything else msSent

// Conditions of the filtered search; an empty text or a date of 0 or less sets no condition.
// The dates bound whole days: their times of day are ignored.
struct TMessageSearchFilter {
    QString Text;       // in Body or FileName, without regard to case for Latin letters
    QString FromName;   // PeerName, exact
    QString ConvKey;
    QString GroupName;
    TDateTime FromDate = 0;
    TDateTime ToDate = 0;
    bool OnlyFiles = false;
    bool OnlyPinned = false;
};

class TChatDataStore
{
public:
    // Opens (creating when missing) the encrypted database ADbFile under the key given as 64
    // hexadecimal digits, after encrypting a plain file found there in place (a
    // ".before-encryption" copy is kept until that has succeeded), and makes or completes the
    // schema. Raises ESqlError when the key is not 64 hex digits, when the file cannot be opened
    // with the key (SqlCodeMeansUnreadable tells a file that cannot be read from other faults),
    // or when the schema cannot be made. There is no unencrypted file database.
    TChatDataStore(const QString &ADbFile, const QString &AKeyHex);
    // A database in memory with the same schema, for a run in which nothing can be stored.
    struct TInMemory {};
    explicit TChatDataStore(TInMemory);
    ~TChatDataStore();
    TChatDataStore(const TChatDataStore &) = delete;
    TChatDataStore &operator=(const TChatDataStore &) = delete;

    // Grouped writing: what is written between BeginGroup and CommitGroup is one transaction,
    // durable once CommitGroup has returned; CommitGroup raises ESqlError when it fails, and
    // the group is rolled back. Nothing is grouped when a transaction is open already.
    void BeginGroup();
    void CommitGroup();

    // "AES-256" for the encrypted file; "in memory only - nothing is stored" otherwise.
    QString EncryptionText() const;
    bool InMemory() const { return !FEncrypted; }
    TSqlDb &Connection() { return FConn; }

    // A stored message from the current row of a "SELECT *" on Messages.
    static TChatMessageRow RowFromQuery(const TSqlStatement &AQuery);

    // ---- Writing and updating messages. Changes address every row of the pair (ConvKey, MsgId);
    // a pair that matches no row changes nothing.
    // Inserts one row stamped now (Ts and SortMs), status "SENT", no reactions, pin or marks.
    // Repeats are not looked for: callers drop an id they already hold.
    void AddMessage(const QString &AConvKey, const QString &AMsgId, const QString &APeerGuid,
                    const QString &APeerName, const QString &AGroupName, TMsgDirection ADirection, TMsgKind AKind,
                    const QString &ABody, const QString &AFileName, const QString &AFilePath,
                    const QString &AReplyToId, const QString &AReplyPreview);
    // Rows this station writes into a chat for itself and never sends (a task answer's line, a
    // group's notice, an imported list's summary, and the request and key-change rows below) are
    // local: stored with the status "LOCAL" (read as msSent, TChatMessageRow::Local set), so
    // they wait for no receipt, are never offered or sent again, no read mark names them, and
    // receipts and read marks leave their status as it is.
    // A local text line: as AddMessage without a reply.
    void AddLocalText(const QString &AConvKey, const QString &AMsgId, const QString &APeerGuid,
                      const QString &APeerName, const QString &AGroupName, TMsgDirection ADirection,
                      const QString &ABody);
    void EditMessageText(const QString &AConvKey, const QString &AMsgId, const QString &ANewText);
    // Body emptied and the row marked; its file, reactions and pin stay.
    void MarkMessageDeleted(const QString &AConvKey, const QString &AMsgId);
    void SetPinned(const QString &AConvKey, const QString &AMsgId, bool APinned);
    // The station's ordinary reaction: on, replaced where it stood, or off for the same emoji
    // again; its reserved entries stay. False, writing nothing, for a GUID or emoji that would
    // break the list (";", "|" or a control character) or a message not stored.
    bool ToggleReaction(const QString &AConvKey, const QString &AMsgId, const QString &AReactorGuid,
                        const QString &AReactorName, const QString &AEmoji);
    // A reserved code ("Seen", "Poll closed", a vote) of the station, appended at the end after
    // its earlier entry of the same class is dropped. False, writing nothing, as above.
    bool SetReservedReaction(const QString &AConvKey, const QString &AMsgId, const QString &AReactorGuid,
                             const QString &ACode);
    // Raises the status ("SENT" < "DELIVERED" < "READ"; any other stored text below all), never
    // lowers it; a local row keeps its own.
    void UpdateMessageStatus(const QString &AConvKey, const QString &AMsgId, TMsgStatus AStatus);
    void SetCrcVerified(const QString &AConvKey, const QString &AMsgId);
    void SetClockDelta(const QString &AConvKey, const QString &AMsgId, qint64 ADeltaMs);
    // Sets the order stamp and transit delay; true when the message now sorts before rows of
    // other ids already in the conversation (it arrived late).
    bool SetMessageTiming(const QString &AConvKey, const QString &AMsgId, qint64 ASentMs, qint64 ADelayMs);
    // Every outgoing row of the conversation inserted up to that message (by Id) becomes "READ",
    // local rows aside; with AAtMostId above 0, none inserted after that row.
    void MarkSentAsReadUpTo(const QString &AConvKey, const QString &AUpToMsgId, qint64 AAtMostId = 0);
    // The Id of the conversation's newest inserted row; 0 when it has none.
    qint64 LastRowId(const QString &AConvKey);
    // A request of ReqGuid for access to the group, "pending"; local.
    void AddGroupRequestRow(const QString &AConvKey, const QString &AMsgId, const QString &AReqGuid,
                            const QString &AReqName, const QString &AGroupName);
    // "allowed", "denied" for a group request; "accepted", "refused" for a key change.
    void SetGroupRequestStatus(const QString &AConvKey, const QString &AMsgId, const QString &ANewStatus);
    // A station's new identity key, "pending" until the operator answers; the body names the
    // key by its fingerprint on a "New key: " line. Local.
    void AddKeyChangeRow(const QString &AConvKey, const QString &AMsgId, const QString &APeerGuid,
                         const QString &APeerName, const QString &ABody);

    // ---- Reading messages. Row and text lists are cleared, then filled.
    // Display order: the order stamp, else the insert time on the same scale; then Id.
    void GetHistoryRows(const QString &AConvKey, QList<TChatMessageRow> &ARows);
    void GetPinned(const QString &AConvKey, QList<TChatMessageRow> &ARows);  // pinned, not deleted
    // Outgoing text and file rows still "SENT" (a local line never is), not deleted, inserted at
    // ASince or later; by Id.
    void GetUndeliveredOutgoing(const QString &AConvKey, TDateTime ASince, QList<TChatMessageRow> &ARows);
    // The highest row id stored (0 for none): one index lookup, so a caller that remembers it
    // knows cheaply whether a row was added since.
    qint64 LastMessageId();
    bool GetMessageRow(const QString &AConvKey, const QString &AMsgId, TChatMessageRow &ARow);
    // The newest text or file row (deleted ones too) in display order.
    bool GetLastMessageRow(const QString &AConvKey, TChatMessageRow &ARow);
    bool HasLaterReplyTo(const QString &AConvKey, const QString &AMsgId);
    bool HasPendingGroupRequest(const QString &AConvKey, const QString &AReqGuid);
    // Non-deleted rows with the text in Body, FileName or PeerName; newest first, at most 100.
    // The text matches literally: "%" and "_" in it are no wildcards.
    void SearchMessages(const QString &AQuery, QList<TChatMessageRow> &AResults);
    // Non-deleted rows that meet every condition of the filter; newest first, at most 500.
    void SearchMessagesEx(const TMessageSearchFilter &AFilter, QList<TChatMessageRow> &AResults);
    void GetDistinctSenders(QStringList &AList);  // every non-empty PeerName, without regard to case
    // One "key=name" line per conversation: the sender of its newest incoming row, else its group.
    void GetDistinctConversations(QStringList &AList);
    int MessageCount();
    int ContactCount();

    // ---- Clearing, retention and relocation
    void ClearConversation(const QString &AConvKey);
    void ClearMessages();
    void ClearContacts();
    void Compact();  // VACUUM
    // Deletes rows inserted before the cut-off (pinned ones kept when asked); the number deleted.
    // Files the rows point to stay on disk.
    int DeleteMessagesOlderThan(TDateTime ACutoff, bool AKeepPinned);
    QStringList ReceivedFilePaths();  // distinct non-empty FilePath of incoming rows
    // Paths in the folder AOldPrefix (or the file of that name) move to ANewPrefix; the number of
    // rows changed. Paths compare exactly; 0 for an empty or unchanged prefix.
    int RebaseFilePaths(const QString &AOldPrefix, const QString &ANewPrefix);

    // ---- Contacts, groups and members. Dictionaries are GUID -> name, cleared, then filled.
    void UpsertContact(const QString &AGuid, const QString &AName);
    void GetContacts(QHash<QString, QString> &AList);
    bool GetContactName(const QString &AGuid, QString &AName);  // false and empty when unknown
    // A station's new name in its member and owner entries; nothing for an empty GUID or name.
    void UpdateStoredPeerName(const QString &APeerGuid, const QString &ANewName);
    void CreateGroupFull(const QString &AGroupName, const QString &AOwnerGuid, const QString &AOwnerName);
    bool GetGroupOwner(const QString &AGroupName, QString &AOwnerGuid, QString &AOwnerName);
    // The group, its members, its messages and its conversation key take the new name, all or
    // nothing (a name another group has already fails and changes nothing).
    void RenameGroupRecord(const QString &AOldName, const QString &ANewName);
    void DeleteGroup(const QString &AGroupName);  // with its members; its messages stay
    void AddGroupMember(const QString &AGroupName, const QString &APeerGuid, const QString &APeerName);
    void RemoveGroupMember(const QString &AGroupName, const QString &APeerGuid);
    void GetGroups(QStringList &AList);  // by character code
    void GetGroupMembers(const QString &AGroupName, QHash<QString, QString> &AMembers);

    // ---- The activity log
    void AddLogLine(TDateTime ATime, const QString &ALine);
    int DeleteLogOlderThan(TDateTime ACutoff);
    void ClearLog();
    qint64 LogBytes();  // characters of every line plus 22 a line
    void GetLogLines(QStringList &ALines);  // "[" + Ts + "] " + Line, by Ts, then Id

private:
    void Configure();
    void EnsureSchema();
    void TryAddColumn(const QString &ATable, const QString &ADefinition);
    void FillRows(TSqlStatement &AQuery, QList<TChatMessageRow> &ARows);
    void FillList(const QString &ASql, QStringList &AList);
    void InsertRow(const QString &AConvKey, const QString &AMsgId, const QString &APeerGuid, const QString &APeerName,
                   const QString &AGroupName, TMsgDirection ADirection, TMsgKind AKind, const QString &ABody,
                   const QString &AFileName, const QString &AFilePath, const QString &AReplyToId,
                   const QString &AReplyPreview, const QString &AReqGuid, const QString &AReqName,
                   const QString &AReqStatus, bool ALocal = false);
    void SetColumn(const char *AColumn, const QString &AConvKey, const QString &AMsgId, const QString &AValue);
    void SetColumn(const char *AColumn, const QString &AConvKey, const QString &AMsgId, qint64 AValue);
    bool RewriteReactions(const QString &AConvKey, const QString &AMsgId, const QString &AReactorGuid,
                          const QString &ACode, bool AReserved);

    TSqlDb FConn;
    bool FEncrypted = false;
    std::unique_ptr<TSqlTransaction> FGroup;  // open between BeginGroup and CommitGroup
};

// Encrypts a plain database file in place under the raw key: a ".before-encryption" copy is
// made first, the encrypted copy is written beside the file and renamed over it, and the copy
// is removed once that has succeeded. Nothing happens for a missing or non-plain file. Raises
// ESqlError (the plain file and its copy stay) when it fails.
void EncryptExistingDatabase(const QString &ADbFile, const QByteArray &AKey);
