/*
 * Turns one station, one group or a late mark into pixels and keeps no state between calls.
 * PeerRowHeight chooses between a two-line and a three-line station row, and DrawPeerRow reads
 * that choice back from the height of its rectangle through IsTallPeerRow, so both need the same
 * density. PeerRowColors settles the background first, and the dot and latency colours are then
 * fitted to it. The drawing functions for rows and the clock restore the painter before they
 * return.
 */
#include "ui/UPeerRows.h"

#include "ui/UModernUIDraw.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRect>

#include <algorithm>

namespace {

constexpr TColor LatencyGreen = RgbColor(0, 128, 0);
constexpr TColor Orange = RgbColor(255, 128, 0);  // slow latency and the version mark
constexpr TColor LatencyRed = RgbColor(255, 0, 0);

// Text with its top (not its baseline) at AX, AY in the painter's font.
void TextOut(QPainter &ACanvas, int AX, int AY, const QString &AText)
{
    ACanvas.drawText(QPoint(AX, AY + ACanvas.fontMetrics().ascent()), AText);
}

}  // namespace

QFont PeerSmallFont(const QFont &AListFont, int APPI)
{
    QFont Font = AListFont;
    // At 96 pixels per inch 8 points are 8 * 96 / 72 = 10.67 pixels before rounding. The floor of
    // 1 is there because setPixelSize refuses 0 and below.
    Font.setPixelSize(std::max(MulDivRound(8, APPI, 72), 1));
    return Font;
}

int PeerRowHeight(const TPeerRow &ARow, const QFont &ASmallFont, int AClientWidth, int APPI)
{
    auto S = [APPI](int AN) { return UiScale(AN, APPI); };
    if (ARow.Own)
        return S(36);
    const QFontMetrics Metrics(ASmallFont);
    const int Second = Metrics.horizontalAdvance(ARow.Subtitle);
    // Room for three digits, so the height does not change with every measurement.
    const int Latency = std::max(Metrics.horizontalAdvance(QString::number(ARow.Peer.LatencyMs) + " ms"),
                                 Metrics.horizontalAdvance("999 ms"));
    // A version mark takes its own width, the 26 DrawPeerRow keeps to its right for the icon, and
    // a gap of 6: at 96 pixels per inch a client width of 200 and a mark of 60 leave 200 - 26 - 60
    // - 6 = 108, against 198 without a mark.
    const int Room = ARow.VersionMark.isEmpty()
                         ? AClientWidth - S(2)
                         : AClientWidth - S(26) - Metrics.horizontalAdvance(ARow.VersionMark) - S(6);
    return S(28) + Second + Latency > Room ? S(50) : S(36);
}

bool IsTallPeerRow(int ARowHeight, int APPI)
{
    // 46 lies between the two heights of PeerRowHeight, 36 and 50, so a pixel of rounding does not
    // turn one into the other.
    return ARowHeight >= UiScale(46, APPI);
}

QString LatencyText(int ALatencyMs)
{
    return ALatencyMs < 0 ? QStringLiteral("ms -") : QString::number(ALatencyMs) + " ms";
}

TColor LatencyColor(int ALatencyMs, TColor ASecondLine, TColor ABack)
{
    // The fallback colour comes back as given, without ReadableOn; a measured 0 ms counts as
    // green.
    if (ALatencyMs < 0)
        return ASecondLine;
    const TColor Base = ALatencyMs < 80 ? LatencyGreen : ALatencyMs < 250 ? Orange : LatencyRed;
    return ReadableOn(Base, ABack);
}

TColor PresenceDotColor(TPresenceStatus AStatus, TColor ABack)
{
    // Grey also stays for a status value the switch does not name.
    TColor Base = RgbColor(128, 128, 128);
    switch (AStatus) {
    case psOnline: Base = RgbColor(0, 128, 0); break;
    case psAway: Base = RgbColor(255, 165, 0); break;
    case psBusy: Base = RgbColor(255, 0, 0); break;
    case psOffline: break;
    }
    return ReadableOn(Base, ABack);
}

TColor UnreadRowColor(TColorScheme AScheme, TColor AListBg, TColor AText)
{
    switch (AScheme) {
    case csBlackWhite:
    case csMsDosAmber:
    case csMsDosGreen:
    case csMsDosRed:
    case csTurquoise:
        return MixColors(AListBg, AText, 0.45);
    case csCustom:
    case csChat:
        break;
    }
    return RgbColor(255, 255, 128);
}

TColor UnreadRowTextColor(TColor AUnreadColor)
{
    return ColorLuminance(AUnreadColor) >= 128 ? clBlack : clWhite;
}

TColor SelectedRowColor(TColor AListBg)
{
    // A white list gives 255 - 38 = 217 in each channel, a black one 0 + 46 = 46.
    return OffsetColor(AListBg, ColorLuminance(AListBg) >= 128 ? -38 : 46);
}

void PeerRowColors(const TPeerRow &ARow, const TPeerListLook &ALook, TColor &ABack, TColor &AText)
{
    // Blinking is tested first, so a row that is both unread and open still shows the blink. Its
    // text colour is worked out from the ABack just set, so those two assignments must keep their
    // order.
    if (ARow.Blinking) {
        ABack = UnreadRowColor(ALook.Scheme, ALook.ListBg, ALook.Text);
        AText = UnreadRowTextColor(ABack);
    } else if (ARow.Selected) {
        ABack = SelectedRowColor(ALook.ListBg);
        AText = ALook.Text;
    } else {
        ABack = ColorToRGB(ALook.ListBg);
        AText = ALook.Text;
    }
}

void DrawPeerRow(QPainter &ACanvas, const QRect &ARect, const TPeerRow &ARow, const TPeerListLook &ALook)
{
    auto S = [&ALook](int AN) { return UiScale(AN, ALook.PPI); };
    TColor Back = clBlack, Text = clWhite;
    PeerRowColors(ARow, ALook, Back, Text);
    const int L = ARect.left(), T = ARect.top(), R = ARect.left() + ARect.width();
    ACanvas.save();
    ACanvas.setClipRect(ARect);
    ACanvas.fillRect(ARect, ToQColor(Back));
    // The edges are scaled, not the side: 17 - 8 and 20 - 11 give a dot of 9 by 9 pixels at 96
    // pixels per inch.
    DrawEllipse(ACanvas, QRect(L + S(8), T + S(11), S(17) - S(8), S(20) - S(11)),
                PresenceDotColor(ARow.Peer.Status, Back), clNone, 0);

    QFont NameFont = ALook.Font;
    TColor NameColor = Text;
    if (!ARow.Peer.ColocationId.isEmpty()) {  // sitting together: the group's colour
        const TColor Together = NameColorFor(ARow.Peer.ColocationId, Text);
        ACanvas.fillRect(QRect(L, T, S(6), ARect.height()), ToQColor(Together));
        // On a blinking or open row the name keeps the row's text colour; the bar and the bold
        // type alone show the group.
        if (!ARow.Blinking && !ARow.Selected)
            NameColor = ReadableOn(Together, Back);
        NameFont.setBold(true);
    }
    ACanvas.setFont(NameFont);
    ACanvas.setPen(ToQColor(NameColor));
    TextOut(ACanvas, L + S(20), T + S(4), ARow.Peer.Name);

    const QFont Small = PeerSmallFont(ALook.Font, ALook.PPI);
    const TColor SecondColor = ARow.Selected || ARow.Blinking ? Text : ALook.DimText;
    QFont SecondFont = Small;
    QString Second = ARow.Subtitle;
    if (ARow.Typing) {
        SecondFont.setItalic(true);
        Second += "  (typing...)";
    }
    ACanvas.setFont(SecondFont);
    ACanvas.setPen(ToQColor(SecondColor));
    TextOut(ACanvas, L + S(20), T + S(20), Second);

    const bool Tall = IsTallPeerRow(ARect.height(), ALook.PPI);
    // PeerRowHeight measures the subtitle without the typing note, so on a two-line row the note
    // takes the space of latency and version mark, which are left out until it ends. A three-line
    // row has them on a line of their own.
    if (!ARow.Own && (Tall || !ARow.Typing)) {
        ACanvas.setFont(Small);
        const QFontMetrics Metrics(Small);
        const int LineTop = T + (Tall ? S(34) : S(20));
        // On a two-line row Typing is false here, so Second was written in the upright Small font
        // and these metrics give its true width.
        const int LatencyLeft = Tall ? L + S(20) : L + S(20) + Metrics.horizontalAdvance(Second) + S(28);
        ACanvas.setPen(ToQColor(LatencyColor(ARow.Peer.LatencyMs, SecondColor, Back)));
        TextOut(ACanvas, LatencyLeft, LineTop, LatencyText(ARow.Peer.LatencyMs));
        if (!ARow.VersionMark.isEmpty()) {
            ACanvas.setPen(ToQColor(Orange));
            TextOut(ACanvas, R - S(26) - Metrics.horizontalAdvance(ARow.VersionMark), LineTop, ARow.VersionMark);
        }
    }
    DrawPeerIcon(ACanvas, ARow.Peer.Icon, R - S(20), T + S(3), ALook.PPI);
    ACanvas.restore();
}

QString GroupRowSubtitle(int AMemberCount, const QString &ARole)
{
    // The role must match to the letter, leading space included; any other text counts as not a
    // member. A count of 3 with " [Owner]" gives "3 member(s)  -  you are the owner", and 0 is a
    // known count.
    const QString Role = ARole == QLatin1String(" [Owner]")    ? QStringLiteral("you are the owner")
                         : ARole == QLatin1String(" [Member]") ? QStringLiteral("you are a member")
                                                               : QStringLiteral("not a member");
    if (AMemberCount < 0)
        return Role;
    return QString("%1 member(s)  -  %2").arg(AMemberCount).arg(Role);
}

void DrawGroupRow(QPainter &ACanvas, const QRect &ARect, const TGroupRow &ARow, int APPI)
{
    auto S = [APPI](int AN) { return UiScale(AN, APPI); };
    ACanvas.save();
    ACanvas.setClipRect(ARect);
    ACanvas.fillRect(ARect, ToQColor(UiColors.Back));
    if (ARow.Selected)
        DrawRoundRect(ACanvas, ARect.adjusted(S(6), S(2), -S(6), -S(2)), S(8), UiColors.Selected, clNone, 0);
    const int D = S(36);
    const QRect Avatar(ARect.left() + S(8), ARect.top() + (ARect.height() - D) / 2, D, D);
    DrawAvatar(ACanvas, Avatar, ARow.Name, "group:" + ARow.Name, QString(QChar(0xE902)), piNone, clNone, APPI);

    const int Middle = ARect.top() + ARect.height() / 2;
    int Right = ARect.left() + ARect.width() - S(10);
    // The badge is drawn before the texts because its width and a gap of 8 are taken from their
    // right edge.
    if (const int Badge = DrawCountBadge(ACanvas, Right, Middle, ARow.Unread, APPI); Badge > 0)
        Right -= Badge + S(8);
    const int TextLeft = Avatar.left() + Avatar.width() + S(12);
    const int TextWidth = Right - TextLeft;
    SetCanvasFont(ACanvas, S(14), 0, UiColors.Text);
    DrawEllipsisText(ACanvas, QRect(TextLeft, ARect.top(), TextWidth, Middle - ARect.top()), ARow.Name,
                     Qt::AlignLeft);
    SetCanvasFont(ACanvas, S(12), 0, UiColors.Muted);
    DrawEllipsisText(ACanvas, QRect(TextLeft, Middle, TextWidth, ARect.top() + ARect.height() - Middle),
                     GroupRowSubtitle(ARow.MemberCount, ARow.Role), Qt::AlignLeft);
    ACanvas.restore();
}

void DrawLateClock(QPainter &ACanvas, int AX, int AY, int ASide, TColor AColor, int APPI)
{
    if (ASide <= 0)
        return;
    ACanvas.save();
    ACanvas.setRenderHint(QPainter::Antialiasing, false);
    ACanvas.setBrush(Qt::NoBrush);
    ACanvas.setPen(QPen(ToQColor(AColor), std::max(UiScale(1, APPI), 1)));
    // A 1-pixel outline covers one column and one row more than its rectangle, hence a rectangle
    // of 19 for a side of 20.
    ACanvas.drawEllipse(QRect(AX, AY, ASide - 1, ASide - 1));  // the outline inside the square
    const QPoint Centre(AX + ASide / 2, AY + ASide / 2);
    // For a side of 20 the centre is 10 in, the upright hand ends 20 / 5 = 4 below the top and the
    // other 20 - 5 = 15 from the left.
    ACanvas.drawLine(Centre, QPoint(Centre.x(), AY + ASide / 5));          // hour hand up
    ACanvas.drawLine(Centre, QPoint(AX + ASide - ASide / 4, Centre.y()));  // minute hand right
    ACanvas.restore();
}
