/*
 * Turns one row of the chat list into its texts, its geometry and its pixels. DrawChatRow leads:
 * it measures the time text and the unread badge, hands both widths to ChatRowLayout, then paints
 * into the rectangles it gets back with the wording of the text functions. Nothing is kept between
 * calls: row, facts and current time come in as arguments, while the colours are read from
 * UiColors at each paint. The filter, signature and hint functions work on the same row data but
 * take no part in painting.
 */
#include "ui/UChatRows.h"

#include "ui/UModernUIDraw.h"

#include <QDate>
#include <QFontMetrics>
#include <QPainter>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 MsPerDay = 86400000;
// Day 0 of a TDateTime: the whole part counts days from here and the fraction is the time of day,
// so 1.5 is noon on 31 December 1899.
const QDate DayZero(1899, 12, 30);

qint64 DayOf(TDateTime AValue)
{
    return qint64(std::floor(AValue));
}

QString LatencyNumber(int ALatencyMs)
{
    return QString::number(ALatencyMs);
}

}  // namespace

QString PreviewBodyText(const QString &ABody)
{
    QString Text = ABody;
    // The pair goes first; with the single characters replaced before it, one Windows line break
    // would leave two spaces.
    Text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    Text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return Text.left(ChatPreviewMaxChars);
}

// The wording depends on calendar days, not on elapsed hours: a message from 23:50 reads
// "Yesterday" at 00:10. A time of zero or below gives no text, and a day after ANow's gets the
// plain date.
QString ChatListTimeText(TDateTime AWhen, TDateTime ANow)
{
    if (AWhen <= 0)
        return QString();
    static const char *const ShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const qint64 Day = DayOf(AWhen);
    const qint64 Ago = DayOf(ANow) - Day;
    const QDate Date = DayZero.addDays(Day);
    if (Ago == 0) {
        // A fraction just under 1 can round up to 86400000, which is no valid time of day, so the
        // clamp keeps it at 23:59. Example: 45000.75 leaves 0.75, or 64800000 ms, shown as 18:00.
        const qint64 Ms = std::clamp<qint64>(std::llround((AWhen - double(Day)) * double(MsPerDay)), 0, MsPerDay - 1);
        return QTime::fromMSecsSinceStartOfDay(int(Ms)).toString(QStringLiteral("HH:mm"));
    }
    if (Ago == 1)
        return QStringLiteral("Yesterday");
    // Stops at six days because day seven has the same weekday name as today. An invalid date has
    // dayOfWeek 0 and would index before the array, hence the check.
    if (Ago >= 2 && Ago <= 6 && Date.isValid())
        return QLatin1String(ShortDays[Date.dayOfWeek() - 1]);
    return Date.isValid() ? Date.toString(QStringLiteral("dd-MM-yy")) : QString();
}

bool ChatRowMatches(const QString &ATitle, const QString &AFilter)
{
    const QString Filter = AFilter.trimmed();
    return Filter.isEmpty() || ATitle.contains(Filter, Qt::CaseInsensitive);
}

// Covers kind, key, title and order of the rows only. A change of latency, presence or unread
// count leaves the signature as it was.
QString ChatRowSignature(const QList<TChatRowInfo> &ARows)
{
    QString Sig;
    for (const TChatRowInfo &Row : ARows)
        Sig += QString::number(int(Row.Kind)) + Row.Key + QLatin1Char('=') + Row.Title + QChar(1);
    return Sig;
}

QString ChatRowTitleText(const TChatRowInfo &ARow)
{
    if (ARow.Kind == crPeer && ARow.Peer.LatencyMs >= 0)
        return ARow.Title + " - (" + LatencyNumber(ARow.Peer.LatencyMs) + "ms)";
    return ARow.Title;
}

QString ChatRowTimeText(const TChatRowFacts &AFacts, TDateTime ANow)
{
    if (!AFacts.Preview.Has)
        return QString();
    const QString Text = ChatListTimeText(AFacts.Preview.When, ANow);
    return AFacts.LateArrow ? QStringLiteral("\u2191 ") + Text : Text;
}

QString ChatRowPreviewLine(const TChatRowInfo &ARow, const TChatRowFacts &AFacts)
{
    // The order of the tests is the priority: typing beats the last message, and the last message
    // beats the standing description of the row.
    if (ARow.Kind == crPeer && AFacts.Typing)
        return QStringLiteral("typing...");
    const TChatPreview &P = AFacts.Preview;
    if (P.Has) {
        if (P.Outgoing)
            return "You: " + P.Text;
        // Only rooms and groups name the sender; in the other rows the text stands alone.
        if ((ARow.Kind == crRoom || ARow.Kind == crGroup) && !P.Sender.isEmpty())
            return P.Sender + ": " + P.Text;
        return P.Text;
    }
    switch (ARow.Kind) {
    case crRoom:
        return ARow.Key == EveryoneKey ? QStringLiteral("All online stations") : QStringLiteral("Its online stations only");
    case crLink:
        return QStringLiteral("From Sonvaro on this computer");
    case crGroup: {
        QString Text = QString::number(std::max(AFacts.GroupMembers, 0)) + " member(s)";
        // The role is compared as exact text, leading space and brackets included. With 3 members,
        // " [Owner]" gives "3 member(s) - owner", " [Member]" adds nothing, and anything else,
        // even an empty role, reads "not a member".
        if (AFacts.GroupRole == QLatin1String(" [Owner]"))
            Text += " - owner";
        else if (AFacts.GroupRole != QLatin1String(" [Member]"))
            Text += " - not a member";
        return Text;
    }
    case crPeer: {
        QString Text = AFacts.Subtitle;
        Text += ARow.Peer.LatencyMs < 0 ? QStringLiteral("  ms -") : "  " + LatencyNumber(ARow.Peer.LatencyMs) + " ms";
        if (!AFacts.VersionMark.isEmpty())
            Text += "  " + AFacts.VersionMark;
        return Text;
    }
    }
    return QString();
}

QString ChatRowHint(const TChatRowInfo &ARow, const TChatRowFacts &AFacts)
{
    const QString Eol = QStringLiteral("\r\n");
    switch (ARow.Kind) {
    case crRoom:
        return ARow.Key == EveryoneKey ? QStringLiteral("Everyone - every station online")
                                       : AFacts.RoomTitle + " - the stations online in that network";
    case crLink:
        return QStringLiteral("Speech to text - texts from Sonvaro on this computer");
    case crGroup:
        return (AFacts.GroupMembersText.isEmpty() ? "Group " + ARow.Title : AFacts.GroupMembersText) + Eol +
               "Right-click for the group's menu.";
    case crPeer: {
        const TPeerInfo &Peer = ARow.Peer;
        QStringList Lines{ARow.Title, PresenceText(Peer.Status) + " - " + AFacts.Subtitle,
                          Peer.LatencyMs < 0 ? QStringLiteral("Ping: not measured yet")
                                             : "Ping: " + LatencyNumber(Peer.LatencyMs) + " ms"};
        if (!AFacts.VersionMark.isEmpty())
            Lines << "Kelvor: " + AFacts.VersionMark;
        if (Peer.IsAdmin)
            Lines << QStringLiteral("The admin station");
        if (!Peer.ColocationId.isEmpty())
            Lines << QStringLiteral("Sitting together (the coloured bar)");
        Lines << QStringLiteral("Right-click for Quarn-Out.");
        return Lines.join(Eol);
    }
    }
    return QString();
}

// QRect::right() and bottom() name the last pixel inside, so the + 1 turns them into the edge
// where the next part starts. With S leaving numbers unchanged, a 300 x 60 item at 0,0 has Mid 30,
// avatar 14 to 54, text from 66 and right edge 284.
TChatRowGeometry ChatRowLayout(const QRect &AItem, int ATimeWidth, int ABadgeWidth, int APPI)
{
    auto S = [APPI](int AN) { return UiScale(AN, APPI); };
    TChatRowGeometry G;
    G.Inset = AItem.adjusted(S(6), S(2), -S(6), -S(2));
    const int Mid = G.Inset.top() + G.Inset.height() / 2;
    G.Bar = QRect(AItem.left() + S(1), G.Inset.top() + S(8), S(4), std::max(G.Inset.height() - 2 * S(8), 0));
    const int AvatarSide = S(40);
    G.Avatar = QRect(G.Inset.left() + S(8), Mid - AvatarSide / 2, AvatarSide, AvatarSide);
    G.Dot = QPoint(G.Avatar.right() + 1 - S(5), G.Avatar.bottom() + 1 - S(5));
    const int Right = G.Inset.right() + 1 - S(10);
    const int TextStart = G.Avatar.right() + 1 + S(12);
    G.Time = QRect(Right - ATimeWidth, Mid - S(20), ATimeWidth, S(20));
    // The title gives way to the time only when there is one. In that example a time 30 wide
    // starts at 254, so the title ends at 246; without it the title runs to 284. Too narrow a row
    // gives width 0, not a negative one.
    const int TitleEnd = ATimeWidth > 0 ? G.Time.left() - S(8) : Right;
    G.Title = QRect(TextStart, Mid - S(20), std::max(TitleEnd - TextStart, 0), S(20));
    G.BadgeRight = Right;
    // Mid + 11 is the vertical middle of the preview line, which starts at Mid + 1 and is 20 high.
    G.BadgeCY = Mid + S(11);
    const int PreviewEnd = ABadgeWidth > 0 ? Right - ABadgeWidth - S(8) : Right;
    G.Preview = QRect(TextStart, Mid + S(1), std::max(PreviewEnd - TextStart, 0), S(20));
    return G;
}

void DrawChatRow(QPainter &ACanvas, const QRect &AItem, const TChatRowInfo &ARow, const TChatRowFacts &AFacts,
                 TChatRowMark AMark, TColor ATint, TDateTime ANow, int APPI)
{
    auto S = [APPI](int AN) { return UiScale(AN, APPI); };
    const bool Unread = AFacts.Unread > 0;
    const QString Time = ChatRowTimeText(AFacts, ANow);
    // Set before measuring, as fontMetrics reads the painter's current font and bold text is
    // wider.
    SetCanvasFont(ACanvas, S(11), Unread ? fsBold : 0, Unread ? UiColors.Accent : UiColors.Muted);
    const int TimeWidth = Time.isEmpty() ? 0 : ACanvas.fontMetrics().horizontalAdvance(Time);
    // The badge's width, measured as DrawCountBadge will draw it.
    int BadgeWidth = 0;
    if (Unread) {
        const QFont Badge = CanvasFont(S(11), fsBold);
        // Short counts get the minimum width: text 6 wide would need 16 and gets 18, text 20 wide
        // gets 30 (unscaled).
        BadgeWidth = std::max(QFontMetrics(Badge).horizontalAdvance(CountBadgeText(AFacts.Unread)) + S(10), S(18));
    }
    const TChatRowGeometry G = ChatRowLayout(AItem, TimeWidth, BadgeWidth, APPI);

    // Follows the fill under the avatar, since the presence dot is given this colour too. The
    // focus mark draws an outline without a fill, so Panel stays right for it.
    TColor RowBack = UiColors.Panel;
    if (AMark == cmOpen || AMark == cmHover) {
        RowBack = AMark == cmOpen ? UiColors.Selected : UiColors.Hover;
        DrawRoundRect(ACanvas, G.Inset, S(8), RowBack, clNone, 0);
    } else if (AMark == cmFocus) {
        DrawRoundRect(ACanvas, G.Inset, S(8), clNone, UiColors.Accent, 1);
    }
    // The colour comes from the ColocationId, not from the station, so rows that share an id show
    // the same bar.
    if (ARow.Kind == crPeer && !ARow.Peer.ColocationId.isEmpty())
        DrawRoundRect(ACanvas, G.Bar, S(2), NameColorFor(ARow.Peer.ColocationId, UiColors.Text), clNone, 0);

    switch (ARow.Kind) {
    case crRoom:
        DrawAvatar(ACanvas, G.Avatar, ARow.Title, ARow.Key,
                   QString(QChar(ARow.Key == EveryoneKey ? 0xE774 : 0xE968)), piNone, ATint, APPI);
        break;
    case crLink:
        DrawAvatar(ACanvas, G.Avatar, ARow.Title, ARow.Key, QString(QChar(0xE720)), piNone, ATint, APPI);
        break;
    case crGroup:
        DrawAvatar(ACanvas, G.Avatar, ARow.Title, ARow.Key, QString(QChar(0xE902)), piNone, clNone, APPI);
        break;
    case crPeer:
        DrawAvatar(ACanvas, G.Avatar, ARow.Title, ARow.Key, QString(), ARow.Peer.Icon, clNone, APPI);
        DrawPresenceDot(ACanvas, G.Dot.x(), G.Dot.y(), S(11), PresenceColor(ARow.Peer.Status), RowBack);
        break;
    }

    if (!Time.isEmpty()) {
        // Must be the same font as the one measured above, because G.Time is exactly as wide as
        // that text.
        SetCanvasFont(ACanvas, S(11), Unread ? fsBold : 0, Unread ? UiColors.Accent : UiColors.Muted);
        ACanvas.drawText(G.Time, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, Time);
    }
    SetCanvasFont(ACanvas, S(14), Unread ? fsBold : 0, UiColors.Text);
    DrawEllipsisText(ACanvas, G.Title, ChatRowTitleText(ARow), Qt::AlignLeft);
    if (Unread)
        DrawCountBadge(ACanvas, G.BadgeRight, G.BadgeCY, AFacts.Unread, APPI);

    // The same test as in ChatRowPreviewLine; if the two differ, the italic accent font lands on
    // an ordinary preview.
    const bool Typing = ARow.Kind == crPeer && AFacts.Typing;
    if (Typing)
        SetCanvasFont(ACanvas, S(12), fsItalic, UiColors.Accent);
    else
        SetCanvasFont(ACanvas, S(12), 0, AFacts.Preview.Has && Unread ? UiColors.Text : UiColors.Muted);
    DrawEllipsisText(ACanvas, G.Preview, ChatRowPreviewLine(ARow, AFacts), Qt::AlignLeft);
}
