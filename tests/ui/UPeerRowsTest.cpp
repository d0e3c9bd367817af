// The rows of the station and group lists: when a station row needs a third line, the colours of
// latency, presence and row states, the group row's second line, and what the painters put where
// on real images (DejaVu Sans, offscreen). Shapes are found by their exact colour, smoothed text
// by its blend of ink and background.

#include "ui/UPeerRows.h"

#include "ui/UModernUIDraw.h"
#include "tests/support/ImagePixels.h"
#include "tests/support/QtPrinters.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

namespace {

constexpr TColor PeerRowsGrey = RgbColor(128, 128, 128);
constexpr TColor Orange = RgbColor(255, 128, 0);

std::string PeerRowsHex(TColor AColor)
{
    return QString::number(uint(AColor), 16).rightJustified(6, u'0').toStdString();
}

QFont ListFont(int APPI = 96)
{
    QFont Font("DejaVu Sans");
    Font.setPixelSize(MulDivRound(9, APPI, 72));
    return Font;
}

// A terminal-green look on a black list.
TPeerListLook GreenLook(int APPI = 96)
{
    TPeerListLook Look;
    Look.Scheme = csMsDosGreen;
    Look.ListBg = clBlack;
    Look.Text = RgbColor(0, 255, 0);
    Look.DimText = RgbColor(0, 128, 255);  // no blend of the text colour gives it
    Look.Font = ListFont(APPI);
    Look.PPI = APPI;
    return Look;
}

TPeerRow Station(const QString &AName, const QString &ASubtitle, int ALatencyMs, const QString &AVersionMark = {})
{
    TPeerRow Row;
    Row.Peer.Name = AName;
    Row.Peer.IP = ASubtitle;
    Row.Peer.LatencyMs = ALatencyMs;
    Row.Subtitle = ASubtitle;
    Row.VersionMark = AVersionMark;
    return Row;
}

QImage Painted(const QSize &ASize, const std::function<void(QPainter &)> &APaint)
{
    QImage Image(ASize, QImage::Format_RGB32);
    Image.fill(Qt::magenta);  // nothing draws in magenta: shows what the painter left out
    QPainter Canvas(&Image);
    APaint(Canvas);
    return Image;
}

QImage PaintedRow(const TPeerRow &ARow, const TPeerListLook &ALook, int AHeight, int AWidth = 320)
{
    return Painted(QSize(AWidth, AHeight),
                   [&](QPainter &ACanvas) { DrawPeerRow(ACanvas, QRect(0, 0, AWidth, AHeight), ARow, ALook); });
}

// The bounds of the pixels in exactly AColor (empty when there are none), in AArea when given.
// With a background ABack, text in AColor: smoothed text blends the two, so a pixel counts when it
// lies on the way from ABack to AColor, at least half way.
QRect PixelsOf(const QImage &AImage, TColor AColor, QRect AArea = QRect(), TColor ABack = clNone)
{
    if (AArea.isNull())
        AArea = AImage.rect();
    const auto Channels = [](TColor AC) {
        return std::array<double, 3>{double(AC & 0xFF), double((AC >> 8) & 0xFF), double((AC >> 16) & 0xFF)};
    };
    const auto Ink = Channels(AColor), Paper = Channels(ABack);
    double Span = 0;
    for (int I = 0; I < 3; ++I)
        Span += (Ink[I] - Paper[I]) * (Ink[I] - Paper[I]);
    const auto Matches = [&](TColor APixel) {
        if (ABack == clNone)
            return APixel == AColor;
        const auto P = Channels(APixel);
        double Along = 0;
        for (int I = 0; I < 3; ++I)
            Along += (P[I] - Paper[I]) * (Ink[I] - Paper[I]);
        const double F = Along / Span;
        double Off = 0;
        for (int I = 0; I < 3; ++I)
            Off += std::abs(P[I] - (Paper[I] + F * (Ink[I] - Paper[I])));
        return F >= 0.5 && F <= 1.05 && Off <= 10;
    };
    QRect Bounds;
    for (int Y = AArea.top(); Y <= AArea.bottom(); ++Y)
        for (int X = AArea.left(); X <= AArea.right(); ++X)
            if (Matches(At(AImage, X, Y)))
                Bounds |= QRect(X, Y, 1, 1);
    return Bounds;
}

QRect TextOf(const QImage &AImage, TColor AColor, TColor ABack, QRect AArea = QRect())
{
    return PixelsOf(AImage, AColor, AArea, ABack);
}

}  // namespace

TEST(UPeerRows, StationRowTurnsTallWhenSecondLineAndLatencyDoNotFit)
{
    const QFont Small = PeerSmallFont(ListFont(), 96);
    EXPECT_EQ(Small.pixelSize(), 11);  // 8 points
    const QFontMetrics Metrics(Small);
    const QString Address = "192.168.10.20";
    const int Line = 28 + Metrics.horizontalAdvance(Address) + Metrics.horizontalAdvance("999 ms");
    const int Mark = 26 + Metrics.horizontalAdvance("older version") + 6;
    struct TCase
    {
        const char *What;
        TPeerRow Row;
        int ClientWidth;
        int Height;
    };
    TPeerRow Own = Station("Alpha  (you)", "this computer  [" + QString(40, 'x') + "]", 0);
    Own.Own = true;
    const TCase Cases[] = {
        {"own row, whatever its line", Own, 100, 36},
        {"exactly fits without a mark", Station("B", Address, 5), Line + 2, 36},
        {"one pixel short: a short latency takes the room of 999 ms", Station("B", Address, 5), Line + 1, 50},
        {"a latency wider than 999 ms needs its own width", Station("B", Address, 12345), Line + 2, 50},
        {"not measured yet", Station("B", Address, -1), Line + 2, 36},
        {"exactly fits beside the mark", Station("B", Address, 5, "older version"), Line + Mark, 36},
        {"one pixel short beside the mark", Station("B", Address, 5, "older version"), Line + Mark - 1, 50},
        {"long second line in a 290 column",
         Station("B", "10.0.0.2 (same computer)  [Alpha network, Bravo network]", 12), 290, 50},
        {"an address in a 290 column", Station("B", "10.0.0.2", 12, "v1.2"), 290, 36},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(PeerRowHeight(C.Row, Small, C.ClientWidth, 96), C.Height) << C.What;

    // At 144 pixels per inch every length scales, and the texts are measured in 16 pixels.
    const QFont Small144 = PeerSmallFont(ListFont(144), 144);
    EXPECT_EQ(Small144.pixelSize(), 16);
    EXPECT_EQ(PeerRowHeight(Own, Small144, 100, 144), 54);
    EXPECT_EQ(PeerRowHeight(Station("B", "10.0.0.2 (same computer)", 7), Small144, 200, 144), 75);
    EXPECT_EQ(PeerRowHeight(Station("B", "10.0.0.2", 7), Small144, 435, 144), 54);
    EXPECT_FALSE(IsTallPeerRow(45, 96));
    EXPECT_TRUE(IsTallPeerRow(46, 96));
    EXPECT_FALSE(IsTallPeerRow(68, 144));
}

TEST(UPeerRows, LatencyTextAndColourByRoundTrip)
{
    struct TCase
    {
        int Ms;
        const char *Text;
        TColor OnWhite, OnBlack;  // green and red are lifted to stay readable on black
    };
    const TCase Cases[] = {
        {-1, "ms -", PeerRowsGrey, PeerRowsGrey},  // the second line's colour, as it is
        {0, "0 ms", RgbColor(0, 128, 0), RgbColor(16, 144, 16)},
        {79, "79 ms", RgbColor(0, 128, 0), RgbColor(16, 144, 16)},
        {80, "80 ms", Orange, Orange},
        {249, "249 ms", Orange, Orange},
        {250, "250 ms", RgbColor(255, 0, 0), RgbColor(255, 32, 32)},
        {1200, "1200 ms", RgbColor(255, 0, 0), RgbColor(255, 32, 32)},
    };
    for (const TCase &C : Cases) {
        EXPECT_EQ(LatencyText(C.Ms), C.Text);
        EXPECT_EQ(PeerRowsHex(LatencyColor(C.Ms, PeerRowsGrey, clWhite)), PeerRowsHex(C.OnWhite)) << C.Ms;
        EXPECT_EQ(PeerRowsHex(LatencyColor(C.Ms, PeerRowsGrey, clBlack)), PeerRowsHex(C.OnBlack)) << C.Ms;
    }
}

TEST(UPeerRows, PresenceAndRowStateColours)
{
    struct TDot
    {
        TPresenceStatus Status;
        TColor OnWhite, OnBlack;
    };
    const TDot Dots[] = {
        {psOnline, RgbColor(0, 128, 0), RgbColor(16, 144, 16)},
        {psAway, RgbColor(239, 149, 0), RgbColor(255, 165, 0)},  // orange is too light on white
        {psBusy, RgbColor(255, 0, 0), RgbColor(255, 32, 32)},
        {psOffline, PeerRowsGrey, PeerRowsGrey},
    };
    for (const TDot &D : Dots) {
        EXPECT_EQ(PeerRowsHex(PresenceDotColor(D.Status, clWhite)), PeerRowsHex(D.OnWhite)) << D.Status;
        EXPECT_EQ(PeerRowsHex(PresenceDotColor(D.Status, clBlack)), PeerRowsHex(D.OnBlack)) << D.Status;
    }

    struct TUnread
    {
        TColorScheme Scheme;
        TColor Back, Text, Want, WantText;
    };
    const TUnread Unread[] = {
        {csMsDosGreen, clBlack, RgbColor(0, 255, 0), RgbColor(0, 115, 0), clWhite},
        {csBlackWhite, clWhite, clBlack, RgbColor(140, 140, 140), clBlack},
        {csMsDosAmber, clBlack, RgbColor(255, 176, 0), RgbColor(115, 79, 0), clWhite},
        {csMsDosRed, clBlack, RgbColor(255, 0, 0), RgbColor(115, 0, 0), clWhite},
        {csTurquoise, clBlack, RgbColor(0, 255, 255), RgbColor(0, 115, 115), clWhite},
        {csChat, clWhite, clBlack, RgbColor(255, 255, 128), clBlack},  // light yellow
        {csCustom, clBlack, RgbColor(0, 255, 0), RgbColor(255, 255, 128), clBlack},
    };
    for (const TUnread &U : Unread) {
        EXPECT_EQ(PeerRowsHex(UnreadRowColor(U.Scheme, U.Back, U.Text)), PeerRowsHex(U.Want)) << U.Scheme;
        EXPECT_EQ(PeerRowsHex(UnreadRowTextColor(U.Want)), PeerRowsHex(U.WantText)) << U.Scheme;
    }

    const std::pair<TColor, TColor> Selected[] = {
        {clWhite, RgbColor(217, 217, 217)},
        {RgbColor(128, 128, 128), RgbColor(90, 90, 90)},     // luminance 128 counts as light
        {RgbColor(127, 127, 127), RgbColor(173, 173, 173)},
        {clBlack, RgbColor(46, 46, 46)},
        {RgbColor(250, 20, 250), RgbColor(255, 66, 255)},    // clamped per channel
    };
    for (const auto &[Back, Want] : Selected)
        EXPECT_EQ(PeerRowsHex(SelectedRowColor(Back)), PeerRowsHex(Want)) << PeerRowsHex(Back);
}

TEST(UPeerRows, GroupRowSecondLine)
{
    struct TCase
    {
        int Count;
        const char *Role;
        const char *Want;
    };
    const TCase Cases[] = {
        {3, " [Owner]", "3 member(s)  -  you are the owner"},
        {1, " [Member]", "1 member(s)  -  you are a member"},
        {0, "", "0 member(s)  -  not a member"},
        {12, " [owner]", "12 member(s)  -  not a member"},  // the roles compare exactly
        {-1, " [Member]", "you are a member"},                // no count known
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(GroupRowSubtitle(C.Count, C.Role), C.Want) << C.Role;
}

TEST(UPeerRows, StationRowWritesLatencyAndVersionMarkWhereTheyBelong)
{
    const TPeerListLook Look = GreenLook();
    const int Width = 320;
    const QFontMetrics Small(PeerSmallFont(Look.Font, 96));
    const TColor Green = RgbColor(16, 144, 16), Red = RgbColor(255, 32, 32);
    const QRect Texts(18, 0, Width - 18, 50);  // right of the presence dot
    const int LatencyLeft = 20 + Small.horizontalAdvance("10.0.0.2") + 28;

    // On the second line: the latency 28 after the address, the mark ending 26 from the edge.
    const QImage Marked = PaintedRow(Station("Bravo", "10.0.0.2", 79, "v1.2"), Look, 36, Width);
    const QRect Latency = TextOf(Marked, Green, clBlack, Texts);
    ASSERT_FALSE(Latency.isEmpty());
    EXPECT_GE(Latency.left(), LatencyLeft);
    EXPECT_LT(Latency.left(), LatencyLeft + 6);  // the glyph's own side bearing
    EXPECT_GE(Latency.top(), 20);
    EXPECT_LT(Latency.bottom(), 34);
    const QRect Mark = TextOf(Marked, Orange, clBlack);
    ASSERT_FALSE(Mark.isEmpty());
    EXPECT_LE(Mark.right(), Width - 26);
    EXPECT_GT(Mark.right(), Width - 26 - 6);
    EXPECT_GE(Mark.left(), Width - 26 - Small.horizontalAdvance("v1.2"));
    EXPECT_GE(Mark.top(), 20);

    // No mark for the same version; "older version" is wider.
    EXPECT_TRUE(TextOf(PaintedRow(Station("Bravo", "10.0.0.2", 79), Look, 36, Width), Orange, clBlack).isEmpty());
    const QRect Older = TextOf(PaintedRow(Station("Bravo", "10.0.0.2", 79, "older version"), Look, 36, Width), Orange, clBlack);
    ASSERT_FALSE(Older.isEmpty());
    EXPECT_LT(Older.left(), Mark.left() - 20);
    EXPECT_NEAR(Older.right(), Mark.right(), 2);

    // A tall row writes latency and mark on the third line.
    const QImage Tall = PaintedRow(Station("Bravo", "10.0.0.2", 250, "v1.2"), Look, 50, Width);
    const QRect TallLatency = TextOf(Tall, Red, clBlack, Texts);
    ASSERT_FALSE(TallLatency.isEmpty());
    EXPECT_GE(TallLatency.top(), 34);
    EXPECT_LT(TallLatency.left(), 20 + 6);
    EXPECT_GE(TextOf(Tall, Orange, clBlack).top(), 34);

    // Typing: a low row drops the latency and the mark, a tall row keeps them.
    TPeerRow Typing = Station("Bravo", "10.0.0.2", 79, "v1.2");
    Typing.Typing = true;
    const QImage TypingLow = PaintedRow(Typing, Look, 36, Width);
    EXPECT_TRUE(TextOf(TypingLow, Green, clBlack, Texts).isEmpty());
    EXPECT_TRUE(TextOf(TypingLow, Orange, clBlack).isEmpty());
    EXPECT_GE(TextOf(PaintedRow(Typing, Look, 50, Width), Green, clBlack, Texts).top(), 34);

    // Not measured: "ms -" in the second line's colour, right after the address.
    const QImage Unmeasured = PaintedRow(Station("Bravo", "10.0.0.2", -1), Look, 36, Width);
    EXPECT_GE(TextOf(Unmeasured, Look.DimText, clBlack, Texts).right(), LatencyLeft);
    EXPECT_TRUE(TextOf(Unmeasured, Green, clBlack, Texts).isEmpty());

    // The own row has no latency and no mark.
    TPeerRow Own = Station("Alpha  (you)", "this computer", 0, "v1.2");
    Own.Own = true;
    const QImage OwnRow = PaintedRow(Own, Look, 36, Width);
    EXPECT_TRUE(TextOf(OwnRow, Green, clBlack, Texts).isEmpty());
    EXPECT_TRUE(TextOf(OwnRow, Orange, clBlack).isEmpty());
}

TEST(UPeerRows, StationRowBackgroundDotStripeAndIcon)
{
    const TPeerListLook Look = GreenLook();
    TPeerRow Row = Station("Bravo", "10.0.0.2", 40);
    Row.Peer.Status = psBusy;
    Row.Peer.Icon = piBuilding;
    const QImage Plain = PaintedRow(Row, Look, 36);
    EXPECT_TRUE(PixelsOf(Plain, RgbColor(255, 0, 255)).isEmpty());  // the whole row is painted
    EXPECT_EQ(PeerRowsHex(At(Plain, 160, 1)), PeerRowsHex(clBlack));
    EXPECT_EQ(PeerRowsHex(At(Plain, 12, 15)), PeerRowsHex(RgbColor(255, 32, 32)));  // busy, readable on black
    EXPECT_EQ(PeerRowsHex(At(Plain, 3, 15)), PeerRowsHex(clBlack));                  // no stripe
    EXPECT_EQ(PeerRowsHex(At(Plain, 320 - 20 + 2, 3 + 1)), PeerRowsHex(clSilver));  // the building, 20 from the right
    const QRect Name = TextOf(Plain, Look.Text, clBlack);
    ASSERT_FALSE(Name.isEmpty());
    EXPECT_GE(Name.left(), 20);
    EXPECT_LT(Name.bottom(), 20);
    EXPECT_GE(TextOf(Plain, Look.DimText, clBlack).top(), 20);  // the second line

    TPeerRow Selected = Row;
    Selected.Selected = true;
    const QImage SelectedRow = PaintedRow(Selected, Look, 36);
    EXPECT_EQ(PeerRowsHex(At(SelectedRow, 160, 1)), PeerRowsHex(RgbColor(46, 46, 46)));
    EXPECT_TRUE(TextOf(SelectedRow, Look.DimText, RgbColor(46, 46, 46)).isEmpty());  // the second line in the text colour
    EXPECT_GE(TextOf(SelectedRow, Look.Text, RgbColor(46, 46, 46)).bottom(), 20);

    TPeerListLook Chat = Look;
    Chat.Scheme = csChat;
    TPeerRow Blinking = Row;
    Blinking.Blinking = true;
    const QImage BlinkingRow = PaintedRow(Blinking, Chat, 36);
    EXPECT_EQ(PeerRowsHex(At(BlinkingRow, 160, 1)), PeerRowsHex(RgbColor(255, 255, 128)));
    EXPECT_FALSE(TextOf(BlinkingRow, clBlack, RgbColor(255, 255, 128), QRect(20, 0, 250, 36)).isEmpty());  // black text on light yellow

    TPeerRow Together = Row;
    Together.Peer.ColocationId = "b";
    const TColor Stripe = NameColorFor("b", Look.Text);
    const QImage TogetherRow = PaintedRow(Together, Look, 50);
    EXPECT_EQ(PeerRowsHex(At(TogetherRow, 0, 0)), PeerRowsHex(Stripe));
    EXPECT_EQ(PeerRowsHex(At(TogetherRow, 5, 49)), PeerRowsHex(Stripe));
    EXPECT_EQ(PeerRowsHex(At(TogetherRow, 6, 25)), PeerRowsHex(clBlack));
    const QRect TogetherName = TextOf(TogetherRow, ReadableOn(Stripe, clBlack), clBlack, QRect(6, 0, 314, 50));
    ASSERT_FALSE(TogetherName.isEmpty());
    EXPECT_GE(TogetherName.left(), 20);
    EXPECT_LT(TogetherName.bottom(), 20);
    EXPECT_TRUE(TextOf(TogetherRow, Look.Text, clBlack, QRect(6, 0, 314, 20)).isEmpty());
}

TEST(UPeerRows, GroupRowHighlightAvatarAndBadge)
{
    const TUiPalette Saved = UiColors;
    const TColor Blue = RgbColor(0, 0, 200);  // no blend of black text on white gives it
    SetUiPalette(clWhite, clBlack, Blue, clWhite, clWhite, clWhite, clWhite, RgbColor(0, 120, 215), false);
    const QRect Rect(0, 0, 300, 36);
    auto Paint = [&](const TGroupRow &ARow) {
        return Painted(Rect.size(), [&](QPainter &ACanvas) { DrawGroupRow(ACanvas, Rect, ARow, 96); });
    };
    TGroupRow Row;
    Row.Name = "Ops";
    Row.MemberCount = 4;
    Row.Role = " [Owner]";
    const QImage Plain = Paint(Row);
    EXPECT_TRUE(PixelsOf(Plain, RgbColor(255, 0, 255)).isEmpty());
    EXPECT_EQ(PeerRowsHex(At(Plain, 290, 18)), PeerRowsHex(UiColors.Back));
    EXPECT_EQ(PeerRowsHex(At(Plain, 26, 3)), PeerRowsHex(AvatarColor("group:Ops")));  // a 36 circle at 8
    EXPECT_EQ(PeerRowsHex(At(Plain, 7, 18)), PeerRowsHex(UiColors.Back));
    const QRect Name = TextOf(Plain, UiColors.Text, clWhite);
    ASSERT_FALSE(Name.isEmpty());
    EXPECT_GE(Name.left(), 8 + 36 + 12);
    EXPECT_LE(Name.bottom(), 18);
    const QRect Second = TextOf(Plain, Blue, clWhite);
    ASSERT_FALSE(Second.isEmpty());
    EXPECT_GE(Second.left(), 8 + 36 + 12);
    EXPECT_GE(Second.top(), 18);
    EXPECT_TRUE(PixelsOf(Plain, UiColors.BadgeBack).isEmpty());

    Row.Selected = true;
    Row.Unread = 3;
    const QImage Marked = Paint(Row);
    EXPECT_EQ(PeerRowsHex(At(Marked, 200, 18)), PeerRowsHex(UiColors.Selected));  // inside the 6/2 margin
    EXPECT_EQ(PeerRowsHex(At(Marked, 200, 1)), PeerRowsHex(UiColors.Back));
    EXPECT_EQ(PeerRowsHex(At(Marked, 295, 18)), PeerRowsHex(UiColors.Back));
    const QRect Badge = PixelsOf(Marked, UiColors.BadgeBack);
    ASSERT_FALSE(Badge.isEmpty());
    EXPECT_NEAR(Badge.right(), 300 - 10 - 1, 1);  // the smoothed edge
    EXPECT_NEAR(Badge.center().y(), 18, 1);
    UiColors = Saved;
}

TEST(UPeerRows, LateClockIsAFaceWithHandsAtThree)
{
    const TColor Back = RgbColor(0, 0, 64), Red = RgbColor(255, 0, 0);
    const QImage Clock = Painted(QSize(40, 40), [&](QPainter &ACanvas) {
        ACanvas.fillRect(0, 0, 40, 40, ToQColor(Back));
        ACanvas.setBrush(Qt::yellow);
        ACanvas.setPen(Qt::green);
        DrawLateClock(ACanvas, 10, 10, 15, Red, 96);
        EXPECT_EQ(ACanvas.brush().color(), QColor(Qt::yellow));  // left as it was
        EXPECT_EQ(ACanvas.pen().color(), QColor(Qt::green));
        EXPECT_EQ(ACanvas.pen().width(), 1);
    });
    EXPECT_EQ(PixelsOf(Clock, Red), QRect(10, 10, 15, 15));  // the face fills the square
    for (const QPoint &P : {QPoint(17, 10), QPoint(10, 17), QPoint(24, 17), QPoint(17, 24)})
        EXPECT_EQ(PeerRowsHex(At(Clock, P.x(), P.y())), PeerRowsHex(Red)) << P.x() << "," << P.y();
    for (int Y = 13; Y <= 17; ++Y)  // up to the top + 15 div 5
        EXPECT_EQ(PeerRowsHex(At(Clock, 17, Y)), PeerRowsHex(Red)) << Y;
    for (int X = 17; X <= 22; ++X)  // right to the left + 15 - 15 div 4
        EXPECT_EQ(PeerRowsHex(At(Clock, X, 17)), PeerRowsHex(Red)) << X;
    EXPECT_EQ(PeerRowsHex(At(Clock, 17, 12)), PeerRowsHex(Back));
    EXPECT_EQ(PeerRowsHex(At(Clock, 23, 17)), PeerRowsHex(Back));
    EXPECT_EQ(PeerRowsHex(At(Clock, 14, 20)), PeerRowsHex(Back));  // not filled
    EXPECT_EQ(PeerRowsHex(At(Clock, 20, 14)), PeerRowsHex(Back));

    // At 144 pixels per inch the pen is two pixels wide: the upright hand, between the face's sides.
    auto HandWidth = [&](int APPI) {
        const QImage Wide = Painted(QSize(50, 50), [&](QPainter &ACanvas) {
            ACanvas.fillRect(0, 0, 50, 50, ToQColor(Back));
            DrawLateClock(ACanvas, 10, 10, 30, Red, APPI);
        });
        int Width = 0;
        for (int X = 15; X <= 35; ++X)
            Width += At(Wide, X, 20) == Red ? 1 : 0;
        return Width;
    };
    EXPECT_EQ(HandWidth(96), 1);
    EXPECT_EQ(HandWidth(144), 2);
}
