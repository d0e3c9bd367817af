// The chat list's row texts and geometry: the time text by calendar day, previews on one line and
// cut, the preview line and title of every kind of row, the search match, the unread badge's text
// and the row's parts at two densities.

#include "ui/UChatRows.h"

#include "ui/UModernUIDraw.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

namespace {

// Feeds hand-made rows and facts to the functions that produce a chat row's texts, signature and
// rectangles, and compares the results with literal values. Small builders supply dates, rows and
// message previews. The present time, the widths of time and badge and the pixel density are
// passed in as arguments, so the results do not depend on the clock or on a screen.
TDateTime At(int AYear, int AMonth, int ADay, int AHour, int AMinute)
{
    // A TDateTime counts days from 30 December 1899, with the time of day as a fraction: 09:30 is
    // 570 minutes, so 570 / 1440 = 0.3958.
    return double(QDate(1899, 12, 30).daysTo(QDate(AYear, AMonth, ADay))) + (AHour * 60 + AMinute) / 1440.0;
}

TChatRowInfo Row(TChatRowKind AKind, const QString &AKey, const QString &ATitle, int ALatency = -1)
{
    TChatRowInfo Row{AKind, AKey, ATitle, TPeerInfo()};
    // -1 stands for a station whose ping is not measured; the texts then show "ms -" or "not
    // measured yet".
    Row.Peer.LatencyMs = ALatency;
    return Row;
}

TChatPreview Preview(const QString &AText, const QString &ASender, bool AOutgoing)
{
    // The members are filled by position, so a change to their order in TChatPreview must be
    // followed here.
    return TChatPreview{true, AText, ASender, AOutgoing, 1};
}

}  // namespace

TEST(UChatRows, TimeTextFollowsTheCalendarDay)
{
    const TDateTime Now = At(2026, 12, 15, 10, 0);  // a Tuesday
    // Calendar days count, not spans of 24 hours: 00:01 on the 14th is almost 34 hours before Now
    // and still "Yesterday". Weekday names stop at six days back, because seven days back would
    // show the name of today's own weekday. Zero and negative times give no text.
    const struct
    {
        TDateTime When;
        const char *Text;
    } Cases[] = {
        {At(2026, 12, 15, 0, 0), "00:00"},
        {At(2026, 12, 15, 9, 5), "09:05"},
        {At(2026, 12, 14, 23, 59), "Yesterday"},
        {At(2026, 12, 14, 0, 1), "Yesterday"},
        {At(2026, 12, 13, 12, 0), "Sun"},  // two days ago
        {At(2026, 12, 10, 12, 0), "Thu"},
        {At(2026, 12, 9, 12, 0), "Wed"},   // six days ago
        {At(2026, 12, 8, 12, 0), "08-12-26"},  // seven days ago
        {At(2025, 1, 2, 8, 0), "02-01-25"},
        {At(2026, 12, 16, 8, 0), "16-12-26"},  // a later day (a clock ahead)
        {0, ""},
        {-1, ""},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(ChatListTimeText(C.When, Now), C.Text) << C.Text;
}

TEST(UChatRows, PreviewBodiesAreOneLineOfAtMost160Characters)
{
    // A CR LF pair becomes one blank, as does a lone CR or LF, while two LFs in a row leave two
    // blanks.
    EXPECT_EQ(PreviewBodyText("one\r\ntwo\nthree\rfour\n\nfive"), "one two three four  five");
    // Shows that line breaks are folded before the cut: 150 + 1 + 9 = 160. Cutting first would
    // spend two characters on the CR LF and leave only eight of the b's.
    const QString Long = QString(150, 'a') + "\r\n" + QString(148, 'b');
    const QString Shown = PreviewBodyText(Long);
    EXPECT_EQ(Shown.size(), 160);
    EXPECT_EQ(Shown, QString(150, 'a') + " " + QString(9, 'b'));
    EXPECT_EQ(PreviewBodyText(QString(160, 'x')), QString(160, 'x'));
}

TEST(UChatRows, PreviewLineOfEveryKindOfRow)
{
    TChatRowFacts None;
    TChatRowFacts Text;
    Text.Preview = Preview("on my way", "Bert", false);
    TChatRowFacts Mine;
    Mine.Preview = Preview("roger", "Me", true);
    // Keeps the received message too, so the cases can show which of the two wins: typing on a
    // station's row, the message in a room.
    TChatRowFacts Typing = Text;
    Typing.Typing = true;
    // The role arrives with its leading blank and brackets, as " [Owner]". Only the owner's is put
    // into words, and an empty role reads as not being a member.
    const auto Group = [](int AMembers, const QString &ARole) {
        TChatRowFacts Facts;
        Facts.GroupMembers = AMembers;
        Facts.GroupRole = ARole;
        return Facts;
    };
    const auto Station = [](const QString &AVersion) {
        TChatRowFacts Facts;
        Facts.Subtitle = "10.0.0.9";
        Facts.VersionMark = AVersion;
        return Facts;
    };
    // This room and the next share one kind, so their different default lines have to come from
    // something other than the kind.
    const TChatRowInfo Everyone = Row(crRoom, "broadcast:all", "Everyone");
    const TChatRowInfo Net = Row(crRoom, "network:n1", "Alpha (network)");
    const TChatRowInfo Link = Row(crLink, "local:speech-to-text", "Speech to text");
    const TChatRowInfo Ops = Row(crGroup, "group:Ops", "Ops");
    const TChatRowInfo Bert = Row(crPeer, "{B}", "Bert");
    const TChatRowInfo FastBert = Row(crPeer, "{B}", "Bert", 12);
    // The descriptive line appears only while there is no message. A message from someone else is
    // prefixed with the sender in rooms and groups, and one's own with "You:" in every kind of row
    // tested.
    const struct
    {
        TChatRowInfo Row;
        TChatRowFacts Facts;
        QString Line;
    } Cases[] = {
        {Everyone, None, "All online stations"},
        {Net, None, "Its online stations only"},
        {Link, None, "From Sonvaro on this computer"},
        {Ops, Group(3, " [Owner]"), "3 member(s) - owner"},
        {Ops, Group(2, " [Member]"), "2 member(s)"},
        {Ops, Group(0, ""), "0 member(s) - not a member"},
        {Bert, Station(""), "10.0.0.9  ms -"},
        {FastBert, Station("v1.4.2"), "10.0.0.9  12 ms  v1.4.2"},
        {Everyone, Text, "Bert: on my way"},
        {Ops, Text, "Bert: on my way"},
        {Bert, Text, "on my way"},  // a station's own chat names nobody
        {Everyone, Mine, "You: roger"},
        {Bert, Mine, "You: roger"},
        {Bert, Typing, "typing..."},
        {Everyone, Typing, "Bert: on my way"},  // only station rows show typing
    };
    for (const auto &C : Cases)
        EXPECT_EQ(ChatRowPreviewLine(C.Row, C.Facts), C.Line) << C.Line.toStdString();

    EXPECT_EQ(ChatRowTitleText(Bert), "Bert");
    EXPECT_EQ(ChatRowTitleText(FastBert), "Bert - (12ms)");
    // The same latency on a room leaves its title alone; only a station's title carries the ping.
    EXPECT_EQ(ChatRowTitleText(Row(crRoom, "broadcast:all", "Everyone", 12)), "Everyone");

    TChatRowFacts Late = Text;
    Late.Preview.When = At(2026, 12, 15, 9, 30);
    EXPECT_EQ(ChatRowTimeText(Late, At(2026, 12, 15, 10, 0)), "09:30");
    Late.LateArrow = true;
    EXPECT_EQ(ChatRowTimeText(Late, At(2026, 12, 15, 10, 0)), QString::fromUtf8("\u2191 09:30"));
    EXPECT_EQ(ChatRowTimeText(None, At(2026, 12, 15, 10, 0)), "");
}

TEST(UChatRows, HintsSearchAndBadge)
{
    TChatRowInfo Bert = Row(crPeer, "{B}", "Bert");
    TChatRowFacts Facts;
    Facts.Subtitle = "10.0.0.9";
    // Version, admin and sitting-together lines are left out whole when they do not apply, so this
    // is the shortest hint for a station.
    EXPECT_EQ(ChatRowHint(Bert, Facts), "Bert\r\nOnline - 10.0.0.9\r\nPing: not measured yet\r\nRight-click for Quarn-Out.");
    Bert.Peer.LatencyMs = 40;
    Bert.Peer.IsAdmin = true;
    Bert.Peer.ColocationId = "desk-2";
    Bert.Peer.Status = psAway;
    Facts.VersionMark = "older version";
    EXPECT_EQ(ChatRowHint(Bert, Facts), "Bert\r\nAway - 10.0.0.9\r\nPing: 40 ms\r\nKelvor: older version\r\n"
                                        "The admin station\r\nSitting together (the coloured bar)\r\n"
                                        "Right-click for Quarn-Out.");
    TChatRowFacts Group;
    EXPECT_EQ(ChatRowHint(Row(crGroup, "group:Ops", "Ops"), Group), "Group Ops\r\nRight-click for the group's menu.");
    // The member list replaces the "Group Ops" heading and keeps its own bare LF inside, while the
    // hint's lines are joined with CR LF.
    Group.GroupMembersText = "Members of \"Ops\" (1):\n  - Bert";
    EXPECT_EQ(ChatRowHint(Row(crGroup, "group:Ops", "Ops"), Group),
              "Members of \"Ops\" (1):\n  - Bert\r\nRight-click for the group's menu.");
    TChatRowFacts Net;
    Net.RoomTitle = "Alpha (network)";
    EXPECT_EQ(ChatRowHint(Row(crRoom, "network:n1", "Alpha (network)"), Net),
              "Alpha (network) - the stations online in that network");
    // The facts still carry the network's title, yet the row for everyone keeps its own text.
    EXPECT_EQ(ChatRowHint(Row(crRoom, "broadcast:all", "Everyone"), Net), "Everyone - every station online");

    // The filter is trimmed, ignores case and may match anywhere in the title; a blank one keeps
    // every row. The first entry spells out the pair type so that the others can be bare braces.
    for (const auto &[Filter, Kept] : {std::pair{"every", true}, {"  EVERY ", true}, {"", true}, {"   ", true},
                                        {"one", true}, {"zzz", false}, {"Everyone!", false}})
        EXPECT_EQ(ChatRowMatches("Everyone", Filter), Kept) << Filter;

    for (const auto &[Count, Text] : {std::pair{1, "1"}, {99, "99"}, {100, "99+"}, {150, "99+"}})
        EXPECT_EQ(CountBadgeText(Count), Text) << Count;
}

TEST(UChatRows, RowSignatureChangesWithKindKeyOrTitleOnly)
{
    QList<TChatRowInfo> Rows{Row(crRoom, "broadcast:all", "Everyone"), Row(crPeer, "{B}", "Bert", 5)};
    const QString Sig = ChatRowSignature(Rows);
    Rows[1].Peer.LatencyMs = 80;  // what a row shows is the paint's business
    EXPECT_EQ(ChatRowSignature(Rows), Sig);
    Rows[1].Title = "Bertha";
    EXPECT_NE(ChatRowSignature(Rows), Sig);
    // The title is put back first, so that only the kind differs in the next comparison.
    Rows[1].Title = "Bert";
    Rows[1].Kind = crGroup;
    EXPECT_NE(ChatRowSignature(Rows), Sig);
}

TEST(UChatRows, GeometryOfARowScalesWithTheDensity)
{
    // 96 pixels per inch: a 290 x 62 item.
    TChatRowGeometry G = ChatRowLayout(QRect(0, 0, 290, 62), 30, 18, 96);
    // The inset leaves 6 px at each side and 2 px above and below: 290 - 12 = 278 and 62 - 4 = 58.
    // The other parts are placed from it; the avatar's top, for example, is 2 + 58 / 2 - 20 = 11.
    EXPECT_EQ(G.Inset, QRect(6, 2, 278, 58));
    EXPECT_EQ(G.Avatar, QRect(14, 11, 40, 40));
    EXPECT_EQ(G.Dot, QPoint(49, 46));
    EXPECT_EQ(G.Bar, QRect(1, 10, 4, 42));
    EXPECT_EQ(G.Time, QRect(244, 11, 30, 20));  // ends 10 px inside the inset's right edge
    EXPECT_EQ(G.Title, QRect(66, 11, 170, 20));  // from the avatar + 12 to 8 px before the time
    EXPECT_EQ(G.BadgeRight, 274);
    EXPECT_EQ(G.BadgeCY, 42);
    // The badge is 18 px wide and ends at 274, so it starts at 256. Less the gap of 8 that gives
    // 248, and 248 - 66 = 182.
    EXPECT_EQ(G.Preview, QRect(66, 32, 182, 20));  // ends 8 px before the badge
    // Without time and badge the lines reach the right limit.
    G = ChatRowLayout(QRect(0, 62, 290, 62), 0, 0, 96);
    // The item now starts at y = 62, which moves 11 to 73. A width of zero also drops the 8 px
    // gap, so the line runs to 274: 274 - 66 = 208.
    EXPECT_EQ(G.Title, QRect(66, 73, 208, 20));
    EXPECT_EQ(G.Preview, QRect(66, 94, 208, 20));

    // 144 pixels per inch: every length half as large again.
    G = ChatRowLayout(QRect(0, 0, 435, 93), 0, 0, 144);
    EXPECT_EQ(G.Inset, QRect(9, 3, 417, 87));
    EXPECT_EQ(G.Avatar.size(), QSize(60, 60));
    EXPECT_EQ(G.Avatar.left(), 21);
    EXPECT_EQ(G.Avatar.top(), 3 + 87 / 2 - 30);  // centred on the middle line
    EXPECT_EQ(G.Title.left(), 99);
    // QRect::right() is one less than left plus width, hence the + 1. The inset ends at 9 + 417 =
    // 426, and the 10 px margin has grown to 15.
    EXPECT_EQ(G.Preview.right() + 1, 426 - 15);
}
