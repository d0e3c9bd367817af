#pragma once
// The texts that priority, polls and acknowledgements travel in: the priority prefix at the
// start of a message, the poll text with its machine-readable tag line, and the reserved
// reaction codes (votes, "Poll closed", the "Seen" of an alarm) in a message's reaction list.
// Every station, the database and the engine handle them as ordinary text. No state here.

#include "net/UChatTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// The level of the prefix the text starts with ("[IMPORTANT] ", "[ALARM] ", "[FLASH] ", exact
// and with its blank) and the text after it; mpNormal and the whole text otherwise.
// The text without its leading and trailing characters of code 32 or below.
QString TrimControls(const QString &AText);

TMsgPriority ParsePriority(const QString &AText, QString &ARest);
TMsgPriority PriorityOf(const QString &AText);
bool IsAlarmPriority(TMsgPriority ALevel);  // Alarm and FLASH
QString PriorityPrefix(TMsgPriority ALevel);  // "" for mpNormal
QString PriorityName(TMsgPriority ALevel);    // "Normal", "Important", "Alarm", "FLASH"

// Reserved reaction codes: "Seen", "Poll closed" and "Vote A" to "Vote F".
extern const QString SeenCode;
extern const QString PollClosedCode;
bool IsReservedReaction(const QString &ACode);
QString ReservedReactionClass(const QString &ACode);  // "Vote" for a vote, else the code
QString VoteCode(int AIndex);                          // "Vote " + letter A + index
int VoteIndex(const QString &ACode);                   // 0..5 for "Vote A".."Vote F", else -1
// True when a text cannot stand in a reaction list as a GUID or code: it holds ";" or "|",
// which would split it into other entries, or a control character.
bool BreaksReactionList(const QString &AText);

// Sizes: "1023 bytes", "1.0 MB", "1.0 GB" (the locale's decimal separator). Kilobytes are
// whole: FormatByteSize cuts them (1023 KB for 1048575 bytes), FormatFileSize rounds them.
QString FormatByteSize(qint64 ABytes);
QString FormatFileSize(qint64 ABytes);
// How long ABytes take at ABytesPerSecond (0 or less counts as 1): "under a minute",
// "about 5 minutes", "about 2 h 5 min".
QString FormatDuration(qint64 ABytes, qint64 ABytesPerSecond);

// The text as one trimmed line (line breaks and tabs become blanks), cut to AMax characters.
QString OneLineText(const QString &AText, int AMax);

struct TPollInfo {
    QString Question;
    QStringList Options;  // in letter order, 2 to 6
    bool Anonymous = false;
    bool HasClose = false;
    TDateTime CloseUtc = 0;  // to the minute
};

struct TPollTally {
    QList<int> Counts;    // per answer
    QStringList Voters;   // per answer, GUIDs joined by "," in reaction order
    int Total = 0;
    int MyVote = -1;
    bool ClosedByCreator = false;
};

// "Poll: question", up to six "A) answer" lines, a note for people and the tag line
// "[poll:1;anon=0|1;close=yyyymmddhhnn|0]", joined by CR LF.
QString FormatPollText(const QString &AQuestion, const QStringList &AAnswers, bool AAnonymous, bool AHasClose,
                       TDateTime ACloseUtc);
bool ParsePollText(const QString &AText, TPollInfo &APoll);
bool ParsePollStamp(const QString &AText, TDateTime &AValue);  // "yyyymmddhhnn"
bool PollIsClosed(const TPollInfo &APoll, const TPollTally &ATally);
TPollTally TallyPoll(const TPollInfo &APoll, const QString &AReactions, const QString &ACreatorGuid,
                     const QString &AOwnGuid);
// The stations that acknowledged ("Seen"), leaving out one GUID, in reaction order.
QStringList SeenBy(const QString &AReactions, const QString &ALeaveOut);

// Now in UTC as a date-time (days since 1899-12-30), from the stamp clock tests can move.
TDateTime UtcNowTime();

// ---- Prompt rows: rows that ask the operator something and carry action words while open.
// Resend offers (never stored), identity-key changes and group-access requests.

bool IsPromptRow(const TChatMessageRow &ARow);
// Key-change rows are open while "pending" and the trust store still holds that very key (the
// fingerprint on the row's "New key: " line) pending for the row's station.
bool PromptIsOpen(const TChatMessageRow &ARow);
QString PromptText(const TChatMessageRow &ARow);
// The first and second action words; the second may be empty.
QStringList PromptButtons(const TChatMessageRow &ARow);
QString PromptResultText(const TChatMessageRow &ARow);  // empty for a resend offer
// The fingerprint a key-change notice names on its "New key: " line; empty when none.
QString KeyChangeFingerprint(const QString &ABody);
