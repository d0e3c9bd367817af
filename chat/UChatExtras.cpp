/*
 * Writes priorities, polls and votes as plain text and reaction codes, reads them back, and words
 * the prompt rows, sizes and durations shown to the operator. Writers and readers must agree
 * character for character, so a changed prefix, tag or code has to change on both sides. A poll
 * goes from FormatPollText through ParsePollText to TallyPoll, which needs the parsed answers;
 * PollIsClosed then needs both results. Nothing is kept between calls, but a poll's closing
 * depends on the clock and an open key change on the trust store.
 */
#include "chat/UChatExtras.h"

#include "net/UIdentity.h"
#include "net/UPeerTrust.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

namespace {
constexpr qint64 ExtrasMsPerDay = 86400000;
const QDate ExtrasDayZero(1899, 12, 30);  // day 0 of TDateTime
constexpr int MaxPollAnswers = 6;

struct TPrefix {
    TMsgPriority Level;
    const char *Text;
};
// ParsePriority and PriorityPrefix share this table, so writing and reading cannot drift apart.
// The trailing blank is part of each prefix.
const TPrefix Prefixes[] = {{mpImportant, "[IMPORTANT] "}, {mpAlarm, "[ALARM] "}, {mpFlash, "[FLASH] "}};

const QString VotePrefix = QStringLiteral("Vote ");
const QString KeyLinePrefix = QStringLiteral("New key: ");

QDateTime QtFromDays(TDateTime AValue)
{
    // Adding 0.5 before the cut rounds to the nearest millisecond. Without it, a time such as
    // 12:30 held slightly too low as a fraction would become 12:29:59.999 and print a minute
    // early.
    return QDateTime(ExtrasDayZero, QTime(0, 0), Qt::UTC).addMSecs(qint64(AValue * double(ExtrasMsPerDay) + 0.5));
}

// The reaction entries that have a GUID and a code, split once at "|".
QList<QStringList> ReactionEntries(const QString &AReactions)
{
    QList<QStringList> Entries;
    for (const QString &Entry : AReactions.split(';', Qt::SkipEmptyParts)) {
        const QStringList Parts = Entry.split('|');
        // Callers read at(0) and at(1) without checking, so shorter entries are dropped here:
        // "g1|Seen;g2;;g3|Vote B" gives two entries.
        if (Parts.size() >= 2)
            Entries.append(Parts);
    }
    return Entries;
}
}  // namespace

const QString SeenCode = QStringLiteral("Seen");
const QString PollClosedCode = QStringLiteral("Poll closed");

// ---- Priority

QString TrimControls(const QString &AText)
{
    qsizetype First = 0;
    qsizetype Last = AText.size();
    while (First < Last && AText.at(First).unicode() <= 32)
        ++First;
    // Stopping at First lets a text made only of such characters end up empty.
    while (Last > First && AText.at(Last - 1).unicode() <= 32)
        --Last;
    return AText.mid(First, Last - First);
}

TMsgPriority ParsePriority(const QString &AText, QString &ARest)
{
    for (const TPrefix &Prefix : Prefixes) {
        const QString Text = QLatin1String(Prefix.Text);
        if (AText.startsWith(Text)) {
            // Only one prefix is taken off: "[ALARM] [FLASH] x" is an Alarm with the text "[FLASH]
            // x".
            ARest = AText.mid(Text.size());
            return Prefix.Level;
        }
    }
    ARest = AText;
    return mpNormal;
}

TMsgPriority PriorityOf(const QString &AText)
{
    QString Rest;
    return ParsePriority(AText, Rest);
}

bool IsAlarmPriority(TMsgPriority ALevel)
{
    return ALevel == mpAlarm || ALevel == mpFlash;
}

QString PriorityPrefix(TMsgPriority ALevel)
{
    for (const TPrefix &Prefix : Prefixes)
        if (Prefix.Level == ALevel)
            return QLatin1String(Prefix.Text);
    return QString();
}

QString PriorityName(TMsgPriority ALevel)
{
    switch (ALevel) {
    case mpImportant: return QStringLiteral("Important");
    case mpAlarm: return QStringLiteral("Alarm");
    case mpFlash: return QStringLiteral("FLASH");
    case mpNormal: break;
    }
    return QStringLiteral("Normal");
}

// ---- Reserved reaction codes

bool IsReservedReaction(const QString &ACode)
{
    return ACode == SeenCode || ACode == PollClosedCode || VoteIndex(ACode) >= 0;
}

QString ReservedReactionClass(const QString &ACode)
{
    // All votes fall into one class, while "Seen" and "Poll closed" are each their own; an
    // ordinary reaction comes back unchanged.
    return VoteIndex(ACode) >= 0 ? QStringLiteral("Vote") : ACode;
}

QString VoteCode(int AIndex)
{
    // The index is not checked here. Callers keep it within 0 to 5, the range VoteIndex reads
    // back.
    return VotePrefix + QChar(char16_t(u'A' + AIndex));
}

int VoteIndex(const QString &ACode)
{
    // The length test makes at(5) valid and refuses longer codes: "Vote C" gives 2, "Vote AB" and
    // "Vote c" give -1.
    if (ACode.size() != 6 || !ACode.startsWith(VotePrefix))
        return -1;
    const QChar Letter = ACode.at(5);
    return Letter >= u'A' && Letter <= u'F' ? Letter.unicode() - u'A' : -1;
}

bool BreaksReactionList(const QString &AText)
{
    for (const QChar Ch : AText)
        if (Ch == u';' || Ch == u'|' || Ch.category() == QChar::Other_Control)
            return true;
    return false;
}

// ---- Polls

QString OneLineText(const QString &AText, int AMax)
{
    QString Line = AText;
    // CR LF goes first, so that a pair becomes one blank; the loop below would make two of it.
    Line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar &Ch : Line)
        if (Ch == u'\n' || Ch == u'\r' || Ch == u'\t')
            Ch = u' ';
    // Trimming before the cut keeps leading blanks from using up the allowed length.
    Line = TrimText(Line);
    return Line.size() > AMax ? Line.left(AMax) : Line;
}

QString FormatPollText(const QString &AQuestion, const QStringList &AAnswers, bool AAnonymous, bool AHasClose,
                       TDateTime ACloseUtc)
{
    const QDateTime Close = QtFromDays(ACloseUtc);
    // Question and answers are forced onto one line each, because a line break inside them would
    // add lines that ParsePollText could take for answers.
    QString Text = QStringLiteral("Poll: ") + OneLineText(AQuestion, 200);
    for (int I = 0; I < AAnswers.size() && I < MaxPollAnswers; ++I)
        Text += "\r\n" + QString(QChar(char16_t(u'A' + I))) + ") " + OneLineText(AAnswers.at(I), 80);
    Text += QStringLiteral("\r\n(Answer with the letter");
    if (AAnonymous)
        Text += QStringLiteral("; anonymous");
    if (AHasClose)
        Text += "; closes " + Close.toString("dd-MM HH:mm") + " UTC";
    Text += QStringLiteral(")");
    // The tag has to stay the last line that is not blank, the only place where ParsePollText
    // looks for it.
    Text += QStringLiteral("\r\n[poll:1;anon=") + (AAnonymous ? "1" : "0") + ";close=" +
            (AHasClose ? Close.toString("yyyyMMddHHmm") : QStringLiteral("0")) + "]";
    return Text;
}

bool ParsePollStamp(const QString &AText, TDateTime &AValue)
{
    if (AText.size() != 12)
        return false;
    // The digit test comes first because toInt would also accept signs and blanks.
    for (const QChar Ch : AText)
        if (Ch < u'0' || Ch > u'9')
            return false;
    const QDate Date(AText.mid(0, 4).toInt(), AText.mid(4, 2).toInt(), AText.mid(6, 2).toInt());
    const QTime Time(AText.mid(8, 2).toInt(), AText.mid(10, 2).toInt());
    if (!Date.isValid() || !Time.isValid())
        return false;
    // Whole days plus the part of the day: a stamp ending in "1830" adds 66600000 / 86400000,
    // about 0.7708. On failure AValue is left as it was.
    AValue = double(ExtrasDayZero.daysTo(Date)) + Time.msecsSinceStartOfDay() / double(ExtrasMsPerDay);
    return true;
}

bool ParsePollText(const QString &AText, TPollInfo &APoll)
{
    APoll = TPollInfo();
    if (!AText.startsWith(QLatin1String("Poll: ")))
        return false;
    QString Plain = AText;
    // Without the carriage returns, texts with CR LF and with LF alone split into the same lines.
    Plain.remove(u'\r');
    const QStringList Lines = Plain.split(u'\n');
    int Last = int(Lines.size()) - 1;
    while (Last >= 0 && TrimText(Lines.at(Last)).isEmpty())
        --Last;
    // The tag can stand at index 3 at the earliest, after the question and two answers.
    if (Last <= 2)
        return false;
    const QString Tag = TrimText(Lines.at(Last));
    if (!Tag.startsWith(QLatin1String("[poll:1")) || !Tag.endsWith(u']'))
        return false;
    // "[poll:1;anon=1;close=0]" splits into "poll:1", "anon=1" and "close=0"; parts not known here
    // are passed over. An unreadable closing stamp leaves the poll without a closing time but does
    // not reject it.
    for (const QString &Part : Tag.mid(1, Tag.size() - 2).split(u';')) {
        if (Part == QLatin1String("anon=1"))
            APoll.Anonymous = true;
        else if (Part.startsWith(QLatin1String("close=")) && Part != QLatin1String("close=0"))
            APoll.HasClose = ParsePollStamp(Part.mid(6), APoll.CloseUtc);
    }
    APoll.Question = Lines.at(0).mid(6);
    // Answers count only in letter order, and other lines, such as the note for people, are
    // skipped. With lines A, C and B, the result is A and B.
    char16_t Expected = u'A';
    for (int I = 1; I < Last && APoll.Options.size() < MaxPollAnswers; ++I) {
        const QString &Line = Lines.at(I);
        if (Line.size() > 2 && Line.at(0) == QChar(Expected) && Line.mid(1, 2) == QLatin1String(") ")) {
            APoll.Options.append(Line.mid(3));
            ++Expected;
        }
    }
    // APoll may already be partly filled when this is false, so callers must go by the result.
    return !APoll.Question.isEmpty() && APoll.Options.size() >= 2;
}

bool PollIsClosed(const TPollInfo &APoll, const TPollTally &ATally)
{
    // The closing minute itself already counts as closed.
    return ATally.ClosedByCreator || (APoll.HasClose && UtcNowTime() >= APoll.CloseUtc);
}

TPollTally TallyPoll(const TPollInfo &APoll, const QString &AReactions, const QString &ACreatorGuid,
                     const QString &AOwnGuid)
{
    TPollTally Tally;
    // One count and one voter text per answer are laid down first, so the index of an accepted
    // vote is valid in both lists.
    for (int I = 0; I < APoll.Options.size(); ++I) {
        Tally.Counts.append(0);
        Tally.Voters.append(QString());
    }
    for (const QStringList &Entry : ReactionEntries(AReactions)) {
        const QString &Guid = Entry.at(0);
        const QString &Code = Entry.at(1);
        if (Code == PollClosedCode) {
            // A closing code from any station but the creator has no effect, and it is never
            // counted as a vote.
            if (Guid == ACreatorGuid)
                Tally.ClosedByCreator = true;
            continue;
        }
        const int Index = VoteIndex(Code);
        // A vote for a letter the poll does not have is left out of Total too: "Vote D" has index
        // 3 and is skipped when there are three answers.
        if (Index < 0 || Index >= APoll.Options.size())
            continue;
        ++Tally.Counts[Index];
        ++Tally.Total;
        QString &Voters = Tally.Voters[Index];
        Voters += (Voters.isEmpty() ? QString() : QStringLiteral(",")) + Guid;
        if (Guid == AOwnGuid)
            Tally.MyVote = Index;
    }
    return Tally;
}

QStringList SeenBy(const QString &AReactions, const QString &ALeaveOut)
{
    QStringList Guids;
    for (const QStringList &Entry : ReactionEntries(AReactions))
        if (Entry.at(1) == SeenCode && Entry.at(0) != ALeaveOut)
            Guids.append(Entry.at(0));
    return Guids;
}

TDateTime UtcNowTime()
{
    // This is the same day scale that ParsePollStamp produces, which lets PollIsClosed compare the
    // two directly.
    return double(UtcNowMs()) / double(ExtrasMsPerDay);
}

// ---- Prompt rows

bool IsPromptRow(const TChatMessageRow &ARow)
{
    return ARow.Kind == mkResendPrompt || ARow.Kind == mkKeyChange || ARow.Kind == mkGroupRequest;
}

QString KeyChangeFingerprint(const QString &ABody)
{
    QString Plain = ABody;
    Plain.remove(u'\r');
    const QStringList Lines = Plain.split(u'\n');
    // The search runs from the end, so the last "New key: " line decides if the body holds
    // several.
    for (auto Line = Lines.crbegin(); Line != Lines.crend(); ++Line)
        if (Line->startsWith(KeyLinePrefix))
            return TrimText(Line->mid(KeyLinePrefix.size()));
    return QString();
}

bool PromptIsOpen(const TChatMessageRow &ARow)
{
    const bool Pending = ARow.ReqStatus == QLatin1String("pending");
    switch (ARow.Kind) {
    case mkResendPrompt:
    case mkGroupRequest:
        return Pending;
    case mkKeyChange: {
        // Open only while the trust store still waits on the very key this row names: a newer
        // key of the same station is another question with a row of its own.
        if (!Pending)
            return false;
        const QString Fingerprint = KeyChangeFingerprint(ARow.Body);
        QByteArray Key;
        // The order matters: a notice without a fingerprint is never open, and Key is read only
        // after the trust store has supplied one.
        return !Fingerprint.isEmpty() && TryGetPendingKey(ARow.PeerGuid, Key) && KeyFingerprint(Key) == Fingerprint;
    }
    case mkText:
    case mkFile:
        break;
    }
    return false;
}

QString PromptText(const TChatMessageRow &ARow)
{
    if (ARow.Kind == mkGroupRequest)
        return ARow.ReqName + " wants access to this group.";
    return ARow.Body;
}

QStringList PromptButtons(const TChatMessageRow &ARow)
{
    // The agreeing action comes first, the declining one second. Two entries come back for every
    // kind, so both can be read by index.
    switch (ARow.Kind) {
    case mkResendPrompt: return {QStringLiteral("[ Resend ]"), QStringLiteral("[ Dismiss ]")};
    case mkKeyChange: return {QStringLiteral("[ Accept ]"), QStringLiteral("[ Refuse ]")};
    case mkGroupRequest: return {QStringLiteral("[ Allow ]"), QStringLiteral("[ Disallow ]")};
    case mkText:
    case mkFile:
        break;
    }
    return {QString(), QString()};
}

QString PromptResultText(const TChatMessageRow &ARow)
{
    switch (ARow.Kind) {
    case mkKeyChange:
        // Any status except "accepted" gives the refusal text, so a caller should first make sure
        // with PromptIsOpen that the question is no longer open.
        return ARow.ReqStatus == QLatin1String("accepted")
                   ? QStringLiteral("Accepted by the operator.")
                   : QStringLiteral("Refused: messages signed with this key are not accepted.");
    case mkGroupRequest:
        return ARow.ReqStatus == QLatin1String("allowed") ? QStringLiteral("Access allowed.")
                                                          : QStringLiteral("Access denied.");
    case mkResendPrompt:  // an answered offer disappears
    case mkText:
    case mkFile:
        break;
    }
    return QString();
}

// ---- Sizes and durations

namespace {
QString SizeText(qint64 ABytes, bool ARoundKilobytes)
{
    QLocale Locale;
    // Only the decimal separator follows the locale; large values carry no thousands mark.
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (ABytes >= 1073741824)
        return Locale.toString(double(ABytes) / 1073741824.0, 'f', 1) + " GB";
    if (ABytes >= 1048576)
        return Locale.toString(double(ABytes) / 1048576.0, 'f', 1) + " MB";
    // Adding 512 rounds to the nearest kilobyte: 1536 bytes give 2 KB rounded and 1 KB cut. The
    // unit is chosen before rounding, so 1048575 bytes read as 1024 KB when rounded.
    if (ABytes >= 1024)
        return QString::number(ARoundKilobytes ? (ABytes + 512) / 1024 : ABytes / 1024) + " KB";
    return QString::number(ABytes) + " bytes";
}
}  // namespace

QString FormatByteSize(qint64 ABytes)
{
    return SizeText(ABytes, false);
}

QString FormatFileSize(qint64 ABytes)
{
    return SizeText(ABytes, true);
}

QString FormatDuration(qint64 ABytes, qint64 ABytesPerSecond)
{
    // A rate of at least 1 keeps the division below from dividing by zero.
    const qint64 Rate = ABytesPerSecond <= 0 ? 1 : ABytesPerSecond;
    const qint64 Seconds = ABytes / Rate;
    if (Seconds < 60)
        return QStringLiteral("under a minute");
    if (Seconds >= 3600)
        return QStringLiteral("about %1 h %2 min").arg(Seconds / 3600).arg((Seconds % 3600) / 60);
    // Adding 30 rounds to the nearest minute: 89 seconds give 1, 90 give 2. The hours branch above
    // cuts instead, so 7550 seconds read as 2 h 5 min.
    return QStringLiteral("about %1 minutes").arg((Seconds + 30) / 60);
}
