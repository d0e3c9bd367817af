// The layout of message rows: bubble widths, grouping and day dividers, wrapping, footers and
// clock texts, system pills, thumbnails, polls and acknowledgements, prompt-row heights.

#include "chat/UMessageLayout.h"
#include "chat/UMessagePaint.h"
#include "tests/chat/MessageViewKit.h"

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so a replaced Env function, a cached thumbnail or
// a cached file size in FContext doesn't reach the next test.
class MessageLayout : public ::testing::Test
{
protected:
    void SetUp() override { SetUpContext(FContext); }

    // Lays out one row with the whole list at hand, since grouping and day dividers depend on the
    // rows above it. The default key is that of a conversation with the single station Alpha.
    TMsgLayout Layout(const QList<TChatMessageRow> &ARows, int AIndex, int AWidth = 700,
                      const QString &AKey = AlphaGuid)
    {
        return LayoutMessage(TMessageRows{ARows, AKey, AWidth}, AIndex, FContext);
    }

    TMessageViewContext FContext;
};

TEST(MessageLayoutRules, MaxBubbleWidth)
{
    // The maximum is 65 percent of the list, at least 260 and at most 900, but it never exceeds
    // the list less 10. So 1000 gives 650, 380 gives 260 instead of 247, 2000 gives 900 instead of
    // 1300, and 200 gives 190 because 260 would not fit.
    const QPair<int, int> Cases[] = {{300, 260}, {400, 260}, {380, 260}, {1000, 650}, {2000, 900}, {200, 190}, {100, 90}};
    for (const auto &[Width, Want] : Cases)
        EXPECT_EQ(MaxBubbleWidth(Width), Want) << Width;
}

// A 300-pixel list: 260 for own bubbles, an incoming one held to 300 - 24 - 40.
TEST_F(MessageLayout, BubblesOfANarrowListAreHeldToTheirMaximum)
{
    // A reply quote and a file card both ask for the whole content width.
    TChatMessageRow Reply = TextRow(AlphaGuid, "ok", TestNow);
    Reply.ReplyToId = "{earlier}";
    Reply.ReplyPreview = QString("lorem ipsum dolor sit amet ").repeated(10);
    TChatMessageRow Card = TextRow(AlphaGuid, QString(), TestNow);
    Card.Kind = mkFile;
    Card.FileName = "report.pdf";
    // Each row is laid out in both directions. Received, it is limited by the space beside the
    // avatar, 300 - 24 - 40 = 236; sent, it may use the full 260 of MaxBubbleWidth.
    for (const TChatMessageRow &Theirs : {Reply, Card}) {
        TChatMessageRow Mine = Theirs;
        Mine.Direction = mdOutgoing;
        EXPECT_EQ(Layout({Theirs}, 0, 300).BubbleW, 236) << Theirs.Kind;
        EXPECT_EQ(Layout({Mine}, 0, 300).BubbleW, 260) << Theirs.Kind;
    }
    // A short text still gets the smallest bubble, and nothing is narrower than 72.
    const QList<TChatMessageRow> Short = {TextRow(AlphaGuid, "k", TestNow)};
    // Only a lower bound, as the footer with its time can need more room than the one letter does.
    EXPECT_GE(Layout(Short, 0, 300).BubbleW, 72);
}

TEST_F(MessageLayout, GroupingEndsAtFiveMinutesAndAtAPromptRow)
{
    // A TDateTime counts in days, so seconds are added as a fraction of 86400 and a whole day is
    // 1.
    const TDateTime T0 = At(2026, 12, 14, 9, 0, 0);
    struct TCase {
        const char *Name;
        QList<TChatMessageRow> Rows;
        bool Grouped, Divider;
    };
    // The last row of each case is the one judged. The limit of five minutes is exclusive and
    // counts in both directions: 299 seconds earlier groups just as 299 seconds later does. In the
    // prompt case row "b" is compared for its day with row "a", both at T0; the prompt's own day,
    // three days before, would otherwise bring a divider.
    const TCase Cases[] = {
        {"4:59 later", {TextRow(AlphaGuid, "a", T0), TextRow(AlphaGuid, "b", T0 + 299 / 86400.0)}, true, false},
        {"5:00 later", {TextRow(AlphaGuid, "a", T0), TextRow(AlphaGuid, "b", T0 + 300 / 86400.0)}, false, false},
        {"4:59 earlier", {TextRow(AlphaGuid, "a", T0 + 299 / 86400.0), TextRow(AlphaGuid, "b", T0)}, true, false},
        {"other station", {TextRow(AlphaGuid, "a", T0), TextRow(BravoGuid, "b", T0)}, false, false},
        {"other direction", {TextRow(AlphaGuid, "a", T0), TextRow(OwnGuid, "b", T0)}, false, false},
        {"own after own", {TextRow(OwnGuid, "a", T0), TextRow(OwnGuid, "b", T0)}, true, false},
        {"after a notice", {TextRow(QString(), "a", T0), TextRow(AlphaGuid, "b", T0)}, false, false},
        // The prompt row is of another day: the day is compared with the row above it.
        {"after a prompt row",
         {TextRow(AlphaGuid, "a", T0), PromptRow(mkGroupRequest, "pending", T0 - 3), TextRow(AlphaGuid, "b", T0)},
         false,
         false},
        {"next day", {TextRow(AlphaGuid, "a", T0 - 1), TextRow(AlphaGuid, "b", T0)}, false, true},
    };
    for (const TCase &Case : Cases) {
        // The group key matters for the name check below: in a conversation with one station
        // ShowName would be false even where the avatar is shown.
        const TMsgLayout L = Layout(Case.Rows, Case.Rows.size() - 1, 700, "group:Ops");
        EXPECT_EQ(L.Grouped, Case.Grouped) << Case.Name;
        EXPECT_EQ(L.Divider, Case.Divider) << Case.Name;
        // The gap above a row is what makes a group visible: 2 pixels inside it, 8 where a new one
        // starts.
        EXPECT_EQ(L.TopGap, Case.Grouped ? 2 : 8) << Case.Name;
        if (!L.Mine) {
            EXPECT_EQ(L.ShowAvatar, !Case.Grouped && !L.IsSystem) << Case.Name;
            EXPECT_EQ(L.ShowName, L.ShowAvatar) << Case.Name;  // a group chat names senders
        }
    }
}

TEST_F(MessageLayout, DaysAreDividedTodayYesterdayAndByDate)
{
    // The rows straddle midnight by two minutes, then jump on to the day of TestNow, and finally
    // go back to 2025: a divider depends on the day being different, not on it being later.
    const QList<TChatMessageRow> Rows = {
        TextRow(AlphaGuid, "a", At(2026, 12, 12, 23, 58)), TextRow(AlphaGuid, "b", At(2026, 12, 12, 23, 59)),
        TextRow(AlphaGuid, "c", At(2026, 12, 13, 0, 1)), TextRow(AlphaGuid, "d", At(2026, 12, 14, 8, 0)),
        TextRow(AlphaGuid, "e", At(2025, 1, 1, 8, 0))};
    // A null entry means no divider, as for row 1, which shares its day with row 0. Row 0 has no
    // row above it and still gets one.
    const char *Want[] = {"Saturday 12 December 2026", nullptr, "Yesterday", "Today", "Wednesday 1 January 2025"};
    for (int I = 0; I < Rows.size(); ++I) {
        const TMsgLayout L = Layout(Rows, I);
        EXPECT_EQ(L.Divider, Want[I] != nullptr) << I;
        EXPECT_EQ(L.DividerText, Want[I] ? QString(Want[I]) : QString()) << I;
        // Without a divider the height must be 0, since DividerH is part of the row's height in
        // any case.
        EXPECT_EQ(L.DividerH, Want[I] ? 18 + L.SmallH : 0) << I;
    }
    // The display time is the sort time of a late message: a day boundary follows it.
    TChatMessageRow Late = TextRow(AlphaGuid, "f", At(2026, 12, 14, 0, 0, 30));
    // Days times 86400000 gives milliseconds; adding 0.5 turns the truncation to qint64 into
    // rounding. The row's own time is 00:00:30 on the 14th, but its sort time is 40 seconds
    // earlier, at 23:59:50 on the 13th, and that day is the one named.
    Late.SortMs = qint64(At(2026, 12, 13, 23, 59, 50) * 86400000.0 + 0.5);
    Late.DelayMs = 40000;
    EXPECT_EQ(DayDividerText(MessageDisplayTime(Late), TestNow), "Yesterday");
}

TEST_F(MessageLayout, WrappingKeepsParagraphsAndBreaksLongWords)
{
    // Expected widths are measured with the metrics of the very font that wraps the text, so the
    // test holds whatever font the machine provides.
    const TTextWidths &MW = FContext.Fonts().MsgW;
    const QFontMetrics &M = MW.Metrics();
    // CR LF, LF and a lone CR each end a paragraph, with CR LF counted once, and an empty
    // paragraph stays as an empty line.
    EXPECT_EQ(WrapTextToWidth(MW, "a\r\n\r\nb\rc", 200), QStringList({"a", "", "b", "c"}));
    EXPECT_EQ(WrapTextToWidth(MW, "a  b", 200), QStringList({"a  b"}));  // blanks stay as typed
    // The width is exactly that of "one two": a line that just fits is not broken, and the blank
    // at the break belongs to neither line.
    EXPECT_EQ(WrapTextToWidth(MW, "one two three", M.horizontalAdvance("one two")),
              QStringList({"one two", "three"}));

    for (int Width : {5, 60, 150}) {  // below 20 counts as 20
        // Wide letters followed by narrow ones, so the number of characters per line changes on
        // the way and a count taken from the first line would fail below.
        const QString Word = QString("W").repeated(80) + QString("i").repeated(40);
        const QStringList Lines = WrapTextToWidth(MW, Word, Width);
        const int Max = std::max(Width, 20);
        EXPECT_GT(Lines.size(), 1) << Width;
        // Cutting a word adds no hyphen and loses no character: the lines joined give the word
        // again.
        EXPECT_EQ(Lines.join(QString()), Word) << Width;
        for (int I = 0; I < Lines.size(); ++I) {
            EXPECT_LE(M.horizontalAdvance(Lines[I]), Max) << Width << " line " << I;
            if (I + 1 < Lines.size()) {  // as many characters as fit
                // Adding the first character of the next line must go over the limit; this rules
                // out lines that fit only because they were cut too early.
                EXPECT_GT(M.horizontalAdvance(Lines[I] + Lines[I + 1].left(1)), Max) << Width << " line " << I;
            }
        }
    }
    // A pair of UTF-16 units stays together where a word is cut.
    const QString Emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(30);
    // A cut inside a pair would leave a high surrogate at the end of one line and a low one at the
    // start of the next. Emptiness is tested first because back() and front() need a character to
    // look at.
    for (const QString &Line : WrapTextToWidth(MW, Emoji, 40))
        EXPECT_FALSE(Line.isEmpty() || Line.back().isHighSurrogate() || Line.front().isLowSurrogate());

    // In a bubble: every line of a word wider than the bubble fits its content width.
    const QList<TChatMessageRow> Rows = {TextRow(AlphaGuid, "x " + QString("M").repeated(120) + " y", TestNow)};
    // At a list width of 300 an incoming bubble gets at most 236, and its text that less the
    // padding on both sides.
    const TMsgLayout L = Layout(Rows, 0, 300);
    ASSERT_GE(L.Lines.size(), 3);
    for (const QString &Line : L.Lines)
        EXPECT_LE(M.horizontalAdvance(Line), 236 - 2 * L.PadX) << Line.toStdString();
    // The height follows from the number of lines alone, so a missed line would make the text run
    // into the footer.
    EXPECT_EQ(L.ContentH, L.Lines.size() * RowLineHeight(MW, 96));
}

TEST(MessageLayoutRules, FooterAndClockTexts)
{
    struct TCase {
        // A positive difference reads as "behind", a negative one as "ahead". Up to 1000 ms either
        // way nothing is said, from 10000 ms on it is an alert. Seconds are cut, not rounded: 9999
        // ms gives 9s and no alert.
        qint64 DeltaMs;
        const char *Clock;
        bool Alert;
    };
    const TCase Cases[] = {{0, "", false},
                           {1000, "", false},
                           {-1000, "", false},
                           {1001, "their clock 1s behind", false},
                           {9999, "their clock 9s behind", false},
                           {-12000, "their clock 12s ahead", true},
                           {10000, "their clock 10s behind", true}};
    for (const TCase &Case : Cases) {
        TChatMessageRow Row = TextRow(AlphaGuid, "x", At(2026, 12, 14, 7, 5));
        Row.ClockDeltaMs = Case.DeltaMs;
        // Both outputs start with wrong values, the opposite of the expected one for Alert, so
        // FooterText fails the test if it leaves either unset, even when the clock text should be
        // empty.
        QString Clock = "stale";
        bool Alert = !Case.Alert;
        EXPECT_EQ(FooterText(Row, Clock, Alert), "07:05");
        EXPECT_EQ(Clock, QString(Case.Clock)) << Case.DeltaMs;
        EXPECT_EQ(Alert, Case.Alert) << Case.DeltaMs;
    }
    TChatMessageRow Row = TextRow(AlphaGuid, "x", At(2026, 12, 14, 7, 5));
    Row.Pinned = Row.Edited = true;
    QString Clock;
    bool Alert = false;
    EXPECT_EQ(FooterText(Row, Clock, Alert), "pinned  edited  07:05");
    // Deleting takes away the "edited" mark but not the pin, although Edited is still set.
    Row.Deleted = true;
    EXPECT_EQ(FooterText(Row, Clock, Alert), "pinned  07:05");
}

TEST(MessageLayoutRules, ReactionSummaryLeavesOutReservedCodes)
{
    // Entries are "station|code", separated by semicolons. Seen, votes and the closing of a poll
    // are carried as reactions too but are not counted here; the empty entry and the one without a
    // bar are passed over. What is left is two Rogers and one Wilco.
    EXPECT_EQ(ReactionSummaryText("g1|Roger;g2|Roger;g3|Wilco;g4|Seen;g5|Vote A;g6|Poll closed;;broken"),
              "Roger 2  Wilco 1");
    EXPECT_EQ(ReactionSummaryText(""), "");
    EXPECT_EQ(ReactionSummaryText("g1|Seen"), "");
}

TEST_F(MessageLayout, SystemRowIsACentredPill)
{
    const QString Body = QString("Station Alpha left the group Ops. ").repeated(6);
    // Two notices only a minute apart, which would be near enough to group if they were messages
    // of one station.
    const QList<TChatMessageRow> Rows = {TextRow(QString(), Body, At(2026, 12, 14, 9, 30)),
                                         TextRow(QString(), "short", At(2026, 12, 14, 9, 31))};
    const TMsgLayout L = Layout(Rows, 0, 500);
    ASSERT_TRUE(L.IsSystem);
    EXPECT_FALSE(L.ShowAvatar || L.ShowName || L.Grouped);
    ASSERT_GT(L.Lines.size(), 1);
    // A pill has its time at the end of the text, so the time takes part in the wrapping.
    EXPECT_TRUE(L.Lines.join(" ").endsWith("-  09:30"));
    const QFontMetrics &Small = FContext.Fonts().SmallW.Metrics();
    int Widest = 0;
    for (const QString &Line : L.Lines) {
        // In a list of 500 pixels the pill may take 400, padding included.
        EXPECT_LE(Small.horizontalAdvance(Line), 400 - 2 * L.PadX);
        Widest = std::max(Widest, Small.horizontalAdvance(Line));
    }
    // The pill shrinks to its widest line as measured after wrapping; it doesn't keep the 400 it
    // was wrapped to.
    EXPECT_EQ(L.BubbleW, 2 * L.PadX + Widest);
    EXPECT_EQ(L.BubbleH, L.Lines.size() * L.SmallH + 10);
    EXPECT_EQ(L.Height, L.TopGap + L.DividerH + L.BubbleH + 4);
    const QRect Bubble = BubbleRect(L, QRect(0, 0, 500, L.Height), 96);
    // QRect::right() is the last column inside, so the free space to the right is 500 - right - 1.
    // An odd remainder can't be halved, hence the tolerance of one pixel.
    EXPECT_LE(std::abs(Bubble.left() - (500 - Bubble.right() - 1)), 1);  // centred
    EXPECT_FALSE(Layout(Rows, 1, 500).Grouped);  // notices never group
}

TEST_F(MessageLayout, ThumbnailsAreCachedOnlyWhenTheyLoad)
{
    QTemporaryDir Dir;
    const QString Photo = Dir.filePath("photo.png"), Broken = Dir.filePath("broken.jpg");
    TChatMessageRow Row = TextRow(AlphaGuid, QString(), TestNow);
    Row.Kind = mkFile;
    Row.FileName = "photo.png";
    Row.FilePath = Photo;
    TChatMessageRow BrokenRow = Row;
    BrokenRow.FileName = "broken.jpg";
    BrokenRow.FilePath = Broken;
    QFile Junk(Broken);
    ASSERT_TRUE(Junk.open(QIODevice::WriteOnly));
    // This file exists and is named like a picture but holds plain words, so it fails in decoding,
    // while photo.png fails at this point because it doesn't exist yet.
    Junk.write("\xFF\xD8\xFF this is not a picture");
    Junk.close();

    const int LineH = RowLineHeight(FContext.Fonts().MsgW, 96);
    for (const TChatMessageRow &Failing : {Row, BrokenRow}) {  // missing, then unreadable
        const TMsgLayout L = Layout({Failing}, 0);
        // The file name alone makes a row a picture; a failed load leaves it one, with a notice in
        // place of the thumbnail and no file card.
        EXPECT_TRUE(L.IsImg && !L.IsFile);
        EXPECT_TRUE(L.Thumb.isNull()) << Failing.FileName.toStdString();
        EXPECT_EQ(L.ContentH, LineH + L.SmallH) << "one line for the notice";
    }

    QImage Picture(600, 300, QImage::Format_RGB32);
    Picture.fill(Qt::darkCyan);
    ASSERT_TRUE(Picture.save(Photo));
    // This must come after the failed attempt on the same path: had the failure been remembered,
    // the file saved just now would not be seen.
    TMsgLayout L = Layout({Row}, 0);  // the failure above was not cached
    ASSERT_FALSE(L.Thumb.isNull());
    // 600 by 300 is scaled by 240 / 600 = 0.4 on both sides, which gives 240 by 120. The content
    // is that height, a gap of 4 and one small line.
    EXPECT_EQ(L.Thumb.size(), QSize(240, 120));
    EXPECT_EQ(L.ContentH, 120 + 4 + L.SmallH);
    EXPECT_EQ(FContext.Thumbnail(Photo, 10, 10).size(), QSize(240, 120)) << "cached whatever size is asked";

    QFile::remove(Photo);
    EXPECT_FALSE(Layout({Row}, 0).Thumb.isNull()) << "kept while cached";
    FContext.DropThumbnails();
    // Needs both steps above: the file is gone, and dropping the cache makes the layout look for
    // it again. As this failure isn't kept either, the small picture saved next is found at the
    // same path.
    EXPECT_TRUE(Layout({Row}, 0).Thumb.isNull());

    // A small picture is never enlarged; another file kind is a card.
    QImage Tiny(20, 10, QImage::Format_RGB32);
    Tiny.fill(Qt::red);
    ASSERT_TRUE(Tiny.save(Photo));
    EXPECT_EQ(Layout({Row}, 0).Thumb.size(), QSize(20, 10));
    // FilePath still leads to the PNG, so the change from picture to card is due to the name only.
    Row.FileName = "report.pdf";
    L = Layout({Row}, 0);
    EXPECT_TRUE(L.IsFile && !L.IsImg);
    // A card is at least 46 high; beyond that it grows with the name line, its info lines and a
    // margin of 10.
    EXPECT_EQ(L.CardH, std::max(46, LineH + int(L.CardInfo.size()) * L.SmallH + 10));
}

TEST_F(MessageLayout, FileSizesAreLookedUpOnce)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("a.bin");
    // Asks before the file exists, so -1 is the answer that gets stored for this path.
    EXPECT_EQ(FContext.CachedFileSize(Path), -1);
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(QByteArray(1234, 'x'));
    File.close();
    EXPECT_EQ(FContext.CachedFileSize(Path), -1) << "the first answer holds";
    // A path that has not been asked for yet is needed, since the first one keeps its -1 for as
    // long as this context lives.
    const QString Other = Dir.filePath("b.bin");
    ASSERT_TRUE(QFile::copy(Path, Other));
    EXPECT_EQ(FContext.CachedFileSize(Other), 1234);
    QFile::remove(Other);
    // The size outlives the file as well: a stored answer is given without another look at the
    // disk.
    EXPECT_EQ(FContext.CachedFileSize(Other), 1234);
    EXPECT_EQ(FContext.CachedFileSize(Dir.path()), -1) << "a folder is no file";
}

TEST_F(MessageLayout, PollsTakeTheFullWidthAndShowResultsAfterTheOwnVote)
{
    // 1.0 / 24 of a day, so the poll closes an hour after TestNow.
    const QString Text = FormatPollText("Where do we meet?", {"North gate", "River"}, false, true, TestNow + 1.0 / 24);
    TChatMessageRow Theirs = TextRow(AlphaGuid, Text, TestNow);
    TChatMessageRow Mine = TextRow(OwnGuid, Text, TestNow);
    const int W = 700;
    // 65 percent of 700 is 455, less than the 636 left beside the avatar, so here both directions
    // get the same width.
    const int MaxW = std::min(MaxBubbleWidth(W), W - 24 - 40);

    TMsgLayout L = Layout({Theirs}, 0, W);
    ASSERT_TRUE(L.IsPoll);
    EXPECT_EQ(L.BubbleW, MaxW);
    EXPECT_FALSE(L.PollShowResults || L.PollCanClose || L.PollClosed);
    EXPECT_EQ(L.PollStatus.left(7), "0 votes");
    EXPECT_TRUE(L.PollStatus.contains("  -  closes "));

    // Votes travel as reactions. Both are for index 1, "River", and the one under OwnGuid is what
    // uncovers the results and sets MyVote.
    Theirs.Reactions = OwnGuid + "|" + VoteCode(1) + ";" + BravoGuid + "|" + VoteCode(1);
    L = Layout({Theirs}, 0, W);
    EXPECT_TRUE(L.PollShowResults);
    EXPECT_EQ(L.Tally.MyVote, 1);
    EXPECT_EQ(L.PollStatus.left(7), "2 votes");

    L = Layout({Mine}, 0, W);
    // The author sees the results without having voted, and only the author is offered to close
    // the poll.
    EXPECT_TRUE(L.PollShowResults && L.PollCanClose);
    EXPECT_GT(L.PollCloseW, 0);
    // The options and "Close poll" lie inside the bubble, above the footer.
    const QRect Bubble = BubbleRect(L, QRect(0, 0, W, L.Height), 96);
    // QRect::bottom() is the last row of pixels inside, so 1 is added to get the edge from which
    // padding and footer are taken off.
    const int FooterTop = Bubble.bottom() + 1 - L.PadY - L.FooterH;
    EXPECT_GE(PollOptionRect(L, Bubble, 0).top(), Bubble.top() + L.PadY + L.NameH);
    EXPECT_LE(PollCloseRect(L, Bubble).bottom() + 1, FooterTop);
    EXPECT_LE(PollCloseRect(L, Bubble).right(), Bubble.right() - L.PadX);

    // Only the clock moves, to two hours after TestNow; the row is unchanged, so the layout itself
    // must compare the closing time with the current one.
    FContext.Env.UtcNow = [] { return TestNow + 2.0 / 24; };  // past its closing time
    L = Layout({Mine}, 0, W);
    EXPECT_TRUE(L.PollClosed && !L.PollCanClose);
    EXPECT_TRUE(L.PollStatus.endsWith("  -  closed"));
    // Without the own vote, the closing is the only reason left for showing results.
    Theirs.Reactions.clear();
    EXPECT_TRUE(Layout({Theirs}, 0, W).PollShowResults) << "a closed poll shows its counts";

    Theirs.Deleted = true;
    EXPECT_FALSE(Layout({Theirs}, 0, W).IsPoll);
}

TEST_F(MessageLayout, AlarmAcknowledgementTexts)
{
    // Only Ops has a known number of others. With 0, as for the broadcast, the text leaves out the
    // "of" part: "Seen by 2".
    FContext.Env.OthersInChatCount = [](const QString &AKey) { return AKey == "group:Ops" ? 3 : 0; };
    struct TCase {
        QString From, Key, Reactions;
        const char *Text;
        bool Button;
    };
    // The sender's own "Seen" is not counted, so Alpha and the sender together give 1 of 3. For a
    // receiver only the own "Seen" matters: one from Bravo leaves the button in place.
    const TCase Cases[] = {
        {OwnGuid, "group:Ops", "", "Not acknowledged yet", false},
        {OwnGuid, "group:Ops", AlphaGuid + "|Seen;" + OwnGuid + "|Seen", "Seen by 1 of 3", false},
        {OwnGuid, "broadcast:all", AlphaGuid + "|Seen;" + BravoGuid + "|Seen", "Seen by 2", false},
        {AlphaGuid, "group:Ops", BravoGuid + "|Seen", "Seen", true},
        {AlphaGuid, "group:Ops", OwnGuid + "|Seen", "You acknowledged this", false},
    };
    for (const TCase &Case : Cases) {
        TChatMessageRow Row = TextRow(Case.From, "[ALARM] Fire at the depot", TestNow, Case.Key);
        Row.Reactions = Case.Reactions;
        const TMsgLayout L = Layout({Row}, 0, 700, Case.Key);
        EXPECT_EQ(L.Priority, mpAlarm);
        EXPECT_EQ(L.AckText, QString(Case.Text));
        EXPECT_EQ(L.AckButton, Case.Button) << Case.Text;
        // The height is the same with and without the button, so acknowledging doesn't move the
        // rows below.
        EXPECT_EQ(L.AckH, 12 + L.SmallH);
        EXPECT_EQ(L.ReactionsText, "") << "Seen is no reaction";
    }
    TChatMessageRow Important = TextRow(AlphaGuid, "[IMPORTANT] Check in", TestNow);
    TMsgLayout L = Layout({Important}, 0);
    EXPECT_EQ(L.Priority, mpImportant);
    // Only an alarm asks to be acknowledged; an important message gets its priority but no room
    // for it.
    EXPECT_EQ(L.AckH, 0);
    Important.Deleted = true;
    EXPECT_EQ(Layout({Important}, 0).Priority, mpNormal);
}

// Everything the footer holds fits the bubble: a short text widens to it.
TEST_F(MessageLayout, FooterWidthCountsEveryMark)
{
    // Turns on the late mark for any row, so that the footer below holds every mark at once.
    FContext.Env.HasLateMark = [](const QString &) { return true; };
    const QFontMetrics &Small = FContext.Fonts().SmallW.Metrics();
    TChatMessageRow Row = TextRow(OwnGuid, "ok", TestNow);
    Row.CrcVerified = true;
    Row.ClockDeltaMs = -12000;
    const TMsgLayout L = Layout({Row}, 0);
    // The footer text is measured in the small font, the clock text in its bold form, and the rest
    // is fixed room around the marks. A mark whose width changes in the layout must change here
    // too. The bubble equals this sum plus padding because "ok" is far narrower.
    const int Want = Small.horizontalAdvance(L.Footer) + FContext.Fonts().SmallBoldW.Of(L.ClockText) +
                     8 + 2 + L.SmallH + 24 + Small.horizontalAdvance("CRC") + 19;
    EXPECT_EQ(L.FooterW, Want);
    EXPECT_EQ(L.BubbleW, 2 * L.PadX + Want);
}

TEST_F(MessageLayout, NamesOnlyWhereSeveralStationsTalk)
{
    const QList<TChatMessageRow> Rows = {TextRow(AlphaGuid, "hello", TestNow)};
    // Only the key of a single station hides the name, since there the sender is plain from the
    // conversation. Any other key shows it, the empty one included.
    const QPair<QString, bool> Cases[] = {{AlphaGuid, false},     {"group:Ops", true},      {"broadcast:all", true},
                                          {"network:abc", true},  {"local:speech-to-text", true},
                                          {"local:map", true},    {"", true}};
    for (const auto &[Key, Named] : Cases) {
        const TMsgLayout L = Layout(Rows, 0, 700, Key);
        EXPECT_TRUE(L.ShowAvatar) << Key.toStdString();
        EXPECT_EQ(L.ShowName, Named) << Key.toStdString();
        EXPECT_EQ(L.NameH > 0, Named) << Key.toStdString();
    }
}

TEST_F(MessageLayout, HeightsOutsideTheRowsAndOfPromptRows)
{
    const QList<TChatMessageRow> Rows = {TextRow(AlphaGuid, "a", TestNow),
                                         PromptRow(mkGroupRequest, "pending", TestNow),
                                         PromptRow(mkGroupRequest, "allowed", TestNow)};
    const TMessageRows Source{Rows, AlphaGuid, 700};
    EXPECT_FALSE(LayoutMessage(Source, 3, FContext).Valid);
    // An index outside the rows still gets a height, 24 at 96 PPI, so a list that asks too early
    // is not given an item of no height.
    EXPECT_EQ(MeasureListItem(Source, 3, FContext), 24);
    EXPECT_EQ(MeasureListItem(Source, -1, FContext), 24);
    EXPECT_EQ(MeasureListItem(Source, 0, FContext), LayoutMessage(Source, 0, FContext).Height);
    const int LineH = RowLineHeight(FContext.Fonts().MsgW, 96);
    // A waiting prompt takes a header, 18 for its margins, one line of text, one for the words to
    // click, and 8 more. An answered one must come out the same, or the rows below would jump when
    // it is answered.
    const int Open = RowHeaderHeight(FContext.Fonts().MsgW, 96) + 18 + 2 * LineH + 8;  // text and its words
    EXPECT_EQ(MeasureListItem(Source, 1, FContext), Open);
    EXPECT_EQ(MeasureListItem(Source, 2, FContext), Open) << "the outcome line takes the words' place";
    TChatMessageRow Reacted = Rows[1];
    Reacted.Reactions = AlphaGuid + "|Roger";
    EXPECT_EQ(MeasurePromptRow(Reacted, 700, FContext), Open + RowReactionsHeight(FContext.Fonts().MsgW, 96));

    TMessageViewContext Dense;
    SetUpContext(Dense, 192);
    // The fallback height scales with the screen: 24 at 96 PPI becomes 48 at 192.
    EXPECT_EQ(MeasureMessageRow(TMessageRows{Rows, AlphaGuid, 700}, 5, Dense), 48);
}

}  // namespace

// A file card, received or own, is as wide as its name and info line need where the list has
// room; in a narrower list the info line breaks between its parts, each line within the card, and
// the card grows. The painter leaves every line whole (it cuts a line a fraction of a pixel too
// wide for its box).
TEST_F(MessageLayout, FileCardsShowTheirWholeInfoLine)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("operations-order-annex-B.pdf");
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(QByteArray(4096, 'x'));
    File.close();
    const TMessageFonts &F = FContext.Fonts();
    // The width left for text in a card: the bubble without its padding, less 58 pixels of fixed
    // room at the card's two sides.
    const auto Room = [&](const TMsgLayout &L) { return L.BubbleW - 2 * L.PadX - (6 + 34 + 10 + 8); };
    for (const QString &From : {AlphaGuid, OwnGuid}) {
        SCOPED_TRACE(From == OwnGuid ? "own" : "received");
        TChatMessageRow Card = TextRow(From, QString(), TestNow);
        Card.Kind = mkFile;
        Card.FileName = "operations-order-annex-B.pdf";
        Card.FilePath = Path;
        for (const int Width : {1920, 1400, 1000, 700, 640, 300}) {
            const TMsgLayout L = Layout({Card}, 0, Width);
            ASSERT_FALSE(L.CardInfo.isEmpty());
            // Joining the lines with the separator gives the full info line again, so breaking it
            // drops nothing but the separators at the breaks.
            EXPECT_EQ(L.CardInfo.join("  -  "), FileInfoLine(Card, FContext)) << Width;
            for (const QString &Line : L.CardInfo)  // at 300 a part alone is wider than the card
                EXPECT_TRUE(Width < 400 || QFontMetrics(F.Small).elidedText(Line, Qt::ElideRight, Room(L)) == Line)
                    << Width << " " << Line.toStdString();
            // elidedText returns its text unchanged only if it fits, which makes the comparison
            // the same test as the painter's own cut.
            EXPECT_TRUE(Width < 400 ||
                        QFontMetrics(F.MsgBold).elidedText(Card.FileName, Qt::ElideRight, Room(L)) == Card.FileName)
                << Width;
            EXPECT_EQ(L.CardH, std::max(46, RowLineHeight(F.MsgW, 96) + int(L.CardInfo.size()) * L.SmallH + 10))
                << Width;
        }
        EXPECT_EQ(Layout({Card}, 0, 1400).CardInfo.size(), 1);
        EXPECT_GT(Layout({Card}, 0, 300).CardInfo.size(), 1);
    }
}
