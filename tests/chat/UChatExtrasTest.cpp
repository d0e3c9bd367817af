// Priority prefixes, polls, reserved reaction codes and prompt rows.

#include "chat/UChatExtras.h"

#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "tests/support/TempHome.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

namespace {
// Gives a UTC minute as days since 30 December 1899, with the time of day as the fraction: noon on
// the day after that one gives 1.5, and 18:30 adds about 0.7708. Both ends are UTC, so no daylight
// saving shift enters the difference.
TDateTime UtcAt(int AYear, int AMonth, int ADay, int AHour, int AMinute)
{
    const QDateTime At(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute), Qt::UTC);
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC).msecsTo(At) / 86400000.0;
}

// The stamp clock stands still at a given UTC time while this lives.
class TFixedUtc
{
public:
    explicit TFixedUtc(TDateTime AAt)
    {
        // Turns days back into whole milliseconds. The product can land a hair under a whole
        // number and the cast cuts, so without the added half the clock could stand one
        // millisecond early and a poll could still be open at its closing minute.
        const qint64 Ms = qint64(AAt * 86400000.0 + 0.5);
        SetUtcNowSource([Ms] { return Ms; });
    }
    // Clears the source instead of putting an earlier one back, so two of these must not overlap:
    // the end of the inner one would also end the fixed time of the outer one.
    ~TFixedUtc() { SetUtcNowSource({}); }
};

const QStringList Eight{"one", "two", "three", "four", "five", "six", "seven", "eight"};
}  // namespace

TEST(UChatExtras, PriorityPrefixesCountOnlyExactlyAtTheStart)
{
    struct TCase {
        QString Text;
        TMsgPriority Level;
        QString Rest;
    };
    // A prefix needs its capitals, its place at the very start and its closing blank together.
    // When one is missing, the level is mpNormal and the text comes back whole, so nothing typed
    // is lost. "[FLASH] " alone is a flash message with an empty rest.
    const TCase Cases[] = {
        {"[ALARM] fire", mpAlarm, "fire"},
        {"[IMPORTANT] read this", mpImportant, "read this"},
        {"[FLASH] now", mpFlash, "now"},
        {"[FLASH] ", mpFlash, ""},
        {"[alarm] fire", mpNormal, "[alarm] fire"},   // letter case counts
        {" [ALARM] fire", mpNormal, " [ALARM] fire"}, // a blank before it
        {"[ALARM]fire", mpNormal, "[ALARM]fire"},     // no trailing blank
        {"[ALARM]", mpNormal, "[ALARM]"},
        {"hello [ALARM] ", mpNormal, "hello [ALARM] "},
        {"", mpNormal, ""},
    };
    for (const TCase &Case : Cases) {
        QString Rest;
        EXPECT_EQ(ParsePriority(Case.Text, Rest), Case.Level) << Case.Text.toStdString();
        EXPECT_EQ(Rest, Case.Rest) << Case.Text.toStdString();
        EXPECT_EQ(PriorityOf(Case.Text), Case.Level);
        // Overwrites Rest, so it has to follow the check of Rest above. For mpNormal it also holds
        // the composer to a prefix that reads as no priority.
        EXPECT_EQ(ParsePriority(PriorityPrefix(Case.Level) + "x", Rest), Case.Level);  // the composer's prefix
    }
    EXPECT_FALSE(IsAlarmPriority(mpNormal));
    EXPECT_FALSE(IsAlarmPriority(mpImportant));
    EXPECT_TRUE(IsAlarmPriority(mpAlarm));
    EXPECT_TRUE(IsAlarmPriority(mpFlash));
}

TEST(UChatExtras, ReservedCodesAndVotes)
{
    // A vote is "Vote " and exactly one capital from A to F; the index is the letter's distance
    // from A, so F gives 5. The rows with -1 are ordinary reactions and keep their own text as
    // their class, while votes share the class "Vote".
    const std::pair<QString, int> Votes[] = {{"Vote A", 0}, {"Vote F", 5}, {"Vote G", -1}, {"Vote a", -1},
                                             {"Vote AB", -1}, {"Vote ", -1}, {"vote A", -1}, {"VoteA", -1}};
    for (const auto &[Code, Index] : Votes) {
        EXPECT_EQ(VoteIndex(Code), Index) << Code.toStdString();
        EXPECT_EQ(IsReservedReaction(Code), Index >= 0) << Code.toStdString();
        EXPECT_EQ(ReservedReactionClass(Code), Index >= 0 ? QString("Vote") : Code);
    }
    EXPECT_EQ(VoteCode(0), "Vote A");
    EXPECT_EQ(VoteCode(5), "Vote F");
    EXPECT_TRUE(IsReservedReaction("Seen"));
    EXPECT_TRUE(IsReservedReaction("Poll closed"));
    EXPECT_FALSE(IsReservedReaction("seen"));
    EXPECT_FALSE(IsReservedReaction("\xF0\x9F\x91\x8D"));
    EXPECT_EQ(ReservedReactionClass("Seen"), "Seen");

    // The stored list separates entries with ; and puts | between station and code, as the string
    // in the tally test shows. A GUID or code holding one of them would split into false entries.
    for (const QString &Bad : {QString("a;b"), QString("a|b"), QString("a\tb"), QString("\r")})
        EXPECT_TRUE(BreaksReactionList(Bad)) << Bad.toStdString();
    for (const QString &Good : {QString("{0A1B}"), QString::fromUtf8("\xF0\x9F\x91\x8D"), QString("Vote A")})
        EXPECT_FALSE(BreaksReactionList(Good)) << Good.toStdString();
}

TEST(UChatExtras, OneLineText)
{
    // Each line break or tab becomes one blank, with \r\n counted as a single break, and the ends
    // are trimmed, so the blank and control character after e leave nothing behind.
    EXPECT_EQ(OneLineText("  a\r\nb\nc\rd\te \x01", 100), "a b c d e");
    EXPECT_EQ(OneLineText("abcdef", 3), "abc");
    EXPECT_EQ(OneLineText("\r\n\t ", 10), "");
}

TEST(UChatExtras, PollTextsRoundTrip)
{
    const TDateTime Close = UtcAt(2026, 12, 24, 18, 30);
    // The question's line break has to become a blank because the poll is read back line by line.
    // Only six of the eight answers get a letter. The closing time is written twice, for people as
    // 24-12 18:30 and for the parser as 202612241830 in the tag.
    const QString Text = FormatPollText("Where\r\nto meet?", Eight, true, true, Close);
    EXPECT_EQ(Text, "Poll: Where to meet?\r\nA) one\r\nB) two\r\nC) three\r\nD) four\r\nE) five\r\nF) six\r\n"
                    "(Answer with the letter; anonymous; closes 24-12 18:30 UTC)\r\n"
                    "[poll:1;anon=1;close=202612241830]");
    TPollInfo Poll;
    ASSERT_TRUE(ParsePollText(Text, Poll));
    EXPECT_EQ(Poll.Question, "Where to meet?");
    EXPECT_EQ(Poll.Options, QStringList({"one", "two", "three", "four", "five", "six"}));  // eight read as six
    EXPECT_TRUE(Poll.Anonymous);
    EXPECT_TRUE(Poll.HasClose);
    EXPECT_NEAR(Poll.CloseUtc, Close, 1e-9);

    const QString Plain = FormatPollText("Go?", {"yes", "no"}, false, false, 0);
    EXPECT_EQ(Plain, "Poll: Go?\r\nA) yes\r\nB) no\r\n(Answer with the letter)\r\n[poll:1;anon=0;close=0]");
    // Poll still holds the anonymous poll with a closing time, so the checks below also prove that
    // parsing resets both flags and replaces the answers.
    ASSERT_TRUE(ParsePollText(Plain + "\r\n\r\n  \n", Poll));  // empty lines after the tag
    EXPECT_EQ(Poll.Options, QStringList({"yes", "no"}));
    EXPECT_FALSE(Poll.Anonymous);
    EXPECT_FALSE(Poll.HasClose);

    struct TCase {
        QString Text;
        bool Valid;
        bool HasClose;
    };
    // A poll needs its question, at least two answers and a complete tag in its last line that is
    // not empty. A closing time that cannot be read, such as one in month 13, does not spoil the
    // poll: it stays valid and only has no closing time.
    const TCase Cases[] = {
        {"Poll: \nA) yes\nB) no\n[poll:1;anon=0;close=0]", false, false},       // no question
        {"Poll: Go?\nA) yes\n(note)\n[poll:1;anon=0;close=0]", false, false},   // one answer
        {"Poll: Go?\nA) yes\nB) no\n[poll:2;anon=0;close=0]", false, false},    // another tag
        {"Poll: Go?\nA) yes\nB) no\n[poll:1;anon=0;close=0", false, false},     // tag not closed
        {"poll: Go?\nA) yes\nB) no\n[poll:1]", false, false},                   // letter case
        {"Poll: Go?\nA) yes\n[poll:1]", false, false},                          // tag on line 2
        {"Poll: Go?\nA) yes\nB) no\n[poll:1;close=202613011200]", true, false}, // month 13
        {"Poll: Go?\nA) yes\nB) no\n[poll:1;close=20261201120]", true, false},  // eleven digits
        {"Poll: Go?\nA) yes\nB) no\n[poll:1;close=2026120112x0]", true, false},
        {"Poll: Go?\nA) yes\nB) no\n[poll:1;close=202612011200]", true, true},
        {"Poll: Go?\nB) no\nA) yes\nB) two\n[poll:1]", true, false},            // A must come first
        {"Poll: Go?\nA)yes\nA) yes\nB) no\n[poll:1]", true, false},
    };
    for (const TCase &Case : Cases) {
        EXPECT_EQ(ParsePollText(Case.Text, Poll), Case.Valid) << Case.Text.toStdString();
        EXPECT_EQ(Poll.HasClose, Case.HasClose) << Case.Text.toStdString();
    }
    // Answers are taken in letter order only: "B) no" comes while A is awaited and is passed over,
    // then A gives "yes" and the next B gives "two".
    ASSERT_TRUE(ParsePollText("Poll: Go?\nB) no\nA) yes\nB) two\n[poll:1]", Poll));
    EXPECT_EQ(Poll.Options, QStringList({"yes", "two"}));
}

TEST(UChatExtras, TallyCountsVotesOfTheAnswersAndTheCreatorsClose)
{
    TPollInfo Poll;
    Poll.Options = {"yes", "no"};
    // Besides good votes the list holds an empty entry, one without a separator, a reaction that
    // is no vote, and a vote for C, which this poll does not offer. None of them counts, which
    // leaves A and C for the first answer, B and Me for the second.
    const QString Reactions = "A|Vote A;B|Vote B;;C|Vote A;D|Vote C;B|Poll closed;E|\xF0;bad;Me|Vote B";
    TPollTally Tally = TallyPoll(Poll, Reactions, "Creator", "Me");
    EXPECT_EQ(Tally.Counts, QList<int>({2, 2}));
    EXPECT_EQ(Tally.Voters, QStringList({"A,C", "B,Me"}));
    EXPECT_EQ(Tally.Total, 4);  // the vote for C on a two-answer poll is not counted
    EXPECT_EQ(Tally.MyVote, 1);
    EXPECT_FALSE(Tally.ClosedByCreator);  // "Poll closed" from a non-creator
    EXPECT_FALSE(PollIsClosed(Poll, Tally));

    // The poll has no closing time, so the entry from the station passed as creator closes it
    // alone. Without an own vote MyVote is -1, because 0 already means the first answer.
    Tally = TallyPoll(Poll, Reactions + ";Creator|Poll closed", "Creator", "Nobody");
    EXPECT_TRUE(Tally.ClosedByCreator);
    EXPECT_EQ(Tally.MyVote, -1);
    EXPECT_EQ(Tally.Total, 4);  // votes count whether closed or not
    EXPECT_TRUE(PollIsClosed(Poll, Tally));
}

TEST(UChatExtras, ClosingTimeFollowsTheStampClock)
{
    TPollInfo Poll;
    Poll.Options = {"yes", "no"};
    Poll.HasClose = true;
    Poll.CloseUtc = UtcAt(2026, 12, 24, 18, 30);
    const TPollTally Open;
    {
        TFixedUtc Clock(UtcAt(2026, 12, 24, 18, 29));
        EXPECT_FALSE(PollIsClosed(Poll, Open));
    }
    {
        TFixedUtc Clock(UtcAt(2026, 12, 24, 18, 30));
        EXPECT_NEAR(UtcNowTime(), Poll.CloseUtc, 1e-9);
        EXPECT_TRUE(PollIsClosed(Poll, Open));
    }
    Poll.HasClose = false;
    TFixedUtc Clock(UtcAt(2030, 1, 1, 0, 0));
    EXPECT_FALSE(PollIsClosed(Poll, Open));
}

TEST(UChatExtras, SeenByListsAcknowledgementsInOrder)
{
    EXPECT_EQ(SeenBy("B|Seen;A|X;Me|Seen;C|Seen;D|Vote A", "Me"), QStringList({"B", "C"}));
    EXPECT_TRUE(SeenBy("", "Me").isEmpty());
}

namespace {
class UPromptRows : public ::testing::Test
{
protected:
    QString TrustFile() const { return FHome.Path() + "/trusted_identities.dat"; }
    void SetUp() override { LoadTrustStore(TrustFile()); }
    void TearDown() override { LoadTrustStore(QString()); }
    // Needed between the cases of one test, since they share one station GUID and a pin left from
    // the case before would no longer give pkcFirstPinned. The store is loaded last, after both
    // files are gone, or it would read the old pins back in.
    void FreshTrustStore()
    {
        FlushTrustStore();  // a pin still being written would put the file back
        QFile::remove(TrustFile());
        QFile::remove(PendingStorePath(TrustFile()));
        LoadTrustStore(TrustFile());
    }

    TTempHome FHome;
};

TChatMessageRow PromptRow(TMsgKind AKind, const QString &AReqStatus, const QString &ABody = QString())
{
    TChatMessageRow Row;
    Row.Kind = AKind;
    Row.ReqStatus = AReqStatus;
    Row.PeerGuid = Row.ReqGuid = "{STATION}";
    Row.ReqName = "Rita";
    Row.Body = ABody;
    return Row;
}
}  // namespace

TEST_F(UPromptRows, TextWordsAndResultByKindStatusAndPendingKey)
{
    const QByteArray OldKey = "old-key-blob", NewKey = "new-key-blob", NewerKey = "newer-key-blob";
    // The fingerprint in the body ties the row to one key. With it PromptIsOpen can tell a prompt
    // for NewKey from one whose key has been replaced by a newer one.
    const QString KeyBody = "SECURITY: Rita is now using a different identity key.\r\nNew key: " + KeyFingerprint(NewKey);

    enum TKeyState { ksNone, ksThisKey, ksNewerKey };
    struct TCase {
        TMsgKind Kind;
        QString ReqStatus;
        TKeyState Key;
        bool Open;
        QString Text;
        QStringList Words;
        QString Result;
    };
    const QString Refused = "Refused: messages signed with this key are not accepted.";
    // Open needs the status "pending", and a key change also needs its own key still waiting in
    // the trust store. For group requests and key changes the result text is there even while the
    // prompt is open, and a status other than "allowed" or "accepted", also an unknown one such as
    // "odd", reads as a refusal.
    const TCase Cases[] = {
        {mkResendPrompt, "pending", ksNone, true, "3 messages were not delivered.", {"[ Resend ]", "[ Dismiss ]"}, ""},
        {mkGroupRequest, "pending", ksNone, true, "Rita wants access to this group.", {"[ Allow ]", "[ Disallow ]"},
         "Access denied."},
        {mkGroupRequest, "allowed", ksNone, false, "Rita wants access to this group.", {"[ Allow ]", "[ Disallow ]"},
         "Access allowed."},
        {mkGroupRequest, "denied", ksNone, false, "Rita wants access to this group.", {"[ Allow ]", "[ Disallow ]"},
         "Access denied."},
        {mkGroupRequest, "odd", ksNone, false, "Rita wants access to this group.", {"[ Allow ]", "[ Disallow ]"},
         "Access denied."},
        {mkKeyChange, "pending", ksThisKey, true, KeyBody, {"[ Accept ]", "[ Refuse ]"}, Refused},
        {mkKeyChange, "pending", ksNone, false, KeyBody, {"[ Accept ]", "[ Refuse ]"}, Refused},
        {mkKeyChange, "pending", ksNewerKey, false, KeyBody, {"[ Accept ]", "[ Refuse ]"}, Refused},
        {mkKeyChange, "accepted", ksThisKey, false, KeyBody, {"[ Accept ]", "[ Refuse ]"}, "Accepted by the operator."},
        {mkKeyChange, "refused", ksNone, false, KeyBody, {"[ Accept ]", "[ Refuse ]"}, Refused},
        {mkText, "pending", ksNone, false, "plain", {"", ""}, ""},
    };
    for (const TCase &Case : Cases) {
        // A fresh trust store with the old key pinned, and the new or a newer key pending.
        FreshTrustStore();
        QByteArray Old;
        ASSERT_EQ(CheckPeerKey("{STATION}", OldKey, Old), pkcFirstPinned);
        if (Case.Key != ksNone) {
            ASSERT_EQ(CheckPeerKey("{STATION}", NewKey, Old), pkcChanged);
        }
        if (Case.Key == ksNewerKey) {
            ASSERT_EQ(CheckPeerKey("{STATION}", NewerKey, Old), pkcChanged);  // replaces the pending key
        }
        const TChatMessageRow Row =
            PromptRow(Case.Kind, Case.ReqStatus, Case.Kind == mkGroupRequest ? QString() : Case.Text);
        const std::string Label =
            QString("kind %1, %2, key %3").arg(int(Case.Kind)).arg(Case.ReqStatus).arg(int(Case.Key)).toStdString();
        EXPECT_EQ(IsPromptRow(Row), Case.Kind != mkText) << Label;
        EXPECT_EQ(PromptIsOpen(Row), Case.Open) << Label;
        EXPECT_EQ(PromptText(Row), Case.Text) << Label;
        EXPECT_EQ(PromptButtons(Row), Case.Words) << Label;
        EXPECT_EQ(PromptResultText(Row), Case.Result) << Label;
    }
}

TEST_F(UPromptRows, KeyChangeRowStaysOpenAfterARestart)
{
    QByteArray Old;
    ASSERT_EQ(CheckPeerKey("{STATION}", "old", Old), pkcFirstPinned);
    ASSERT_EQ(CheckPeerKey("{STATION}", "new", Old), pkcChanged);
    const TChatMessageRow Row = PromptRow(mkKeyChange, "pending", "Notice\nNew key: " + KeyFingerprint("new"));
    EXPECT_TRUE(PromptIsOpen(Row));
    LoadTrustStore(TrustFile());  // as the next start reads it
    EXPECT_TRUE(PromptIsOpen(Row));
    // The row itself still says "pending". Accepting leaves no key waiting under its fingerprint,
    // and that alone closes the prompt.
    EXPECT_TRUE(AcceptKeyChange("{STATION}", "new"));
    EXPECT_FALSE(PromptIsOpen(Row));
    EXPECT_EQ(KeyChangeFingerprint("a\r\nNew key: AB-CD \r\n"), "AB-CD");
    EXPECT_EQ(KeyChangeFingerprint("no key line"), "");
}

TEST(UChatExtras, SizeTextsCutOrRoundKilobytes)
{
    struct TCase {
        qint64 Bytes;
        QString Cut, Rounded;
    };
    const QString Point = QLocale().decimalPoint();
    // 1536 bytes are 1.5 KB: cutting gives 1, rounding gives 2. 1048575 bytes round up to 1024 KB
    // and not to 1.0 MB, because the unit follows from the byte count before rounding.
    const TCase Cases[] = {
        {0, "0 bytes", "0 bytes"},
        {1023, "1023 bytes", "1023 bytes"},
        {1024, "1 KB", "1 KB"},
        {1535, "1 KB", "1 KB"},
        {1536, "1 KB", "2 KB"},
        {1048575, "1023 KB", "1024 KB"},
        {1048576, "1" + Point + "0 MB", "1" + Point + "0 MB"},
        {qint64(1073741824) * 3 / 2, "1" + Point + "5 GB", "1" + Point + "5 GB"},
    };
    for (const TCase &Case : Cases) {
        EXPECT_EQ(FormatByteSize(Case.Bytes), Case.Cut) << Case.Bytes;
        EXPECT_EQ(FormatFileSize(Case.Bytes), Case.Rounded) << Case.Bytes;
    }
    // 73400320 bytes at 245760 bytes a second take 298.7 s, just under five minutes.
    EXPECT_EQ(FormatDuration(70 * 1048576, 240 * 1024), "about 5 minutes");
}
