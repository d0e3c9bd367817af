// The drawing routines on real images: which pixels each shape covers and leaves alone, and
// what the text routines choose. Anti-aliased edges are left out; the pixels checked lie fully
// inside or outside a shape.

#include "ui/UModernUIDraw.h"

#include "tests/support/QtPrinters.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
constexpr TColor Background = 0x404040;
constexpr TColor Blue = 0xFF0000;
constexpr TColor Yellow = 0x00FFFF;

std::string Hex(TColor AColor)
{
    return QString::number(uint(AColor), 16).rightJustified(6, u'0').toStdString();
}

class UModernUIDraw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A colour look, so badge and avatar colours differ from each other and the background.
        SetUiPalette(clWhite, clBlack, 0x646464, clWhite, clWhite, clWhite, clWhite,
                     RgbColor(0, 120, 215), false);
        Image.fill(ToQColor(Background));
        Painter.emplace(&Image);
    }
    void TearDown() override
    {
        Painter.reset();
        UiColors = FSaved;
    }

    // Reads the image between paint sessions; the painter's settings carry over.
    template <typename TRead>
    auto Read(TRead ARead)
    {
        const QFont Font = Painter->font();
        const QPen Pen = Painter->pen();
        const QBrush Brush = Painter->brush();
        const QPainter::RenderHints Hints = Painter->renderHints();
        Painter->end();
        const auto Result = ARead();
        Painter->begin(&Image);
        Painter->setFont(Font);
        Painter->setPen(Pen);
        Painter->setBrush(Brush);
        Painter->setRenderHints(Hints, true);
        Painter->setRenderHints(~Hints, false);
        return Result;
    }
    TColor Px(int AX, int AY)
    {
        const QRgb C = Read([&] { return Image.pixel(AX, AY); });
        return RgbColor(qRed(C), qGreen(C), qBlue(C));
    }
    // The bounds of the pixels in AColor, or (AOther) of the pixels in any other colour.
    QRect PixelsOf(TColor AColor, bool AOther = false)
    {
        return Read([&] {
            QRect Bounds;
            const QRgb Want = ToQColor(AColor).rgb();
            for (int Y = 0; Y < Image.height(); ++Y) {
                for (int X = 0; X < Image.width(); ++X) {
                    if ((Image.pixel(X, Y) == Want) != AOther)
                        Bounds |= QRect(X, Y, 1, 1);
                }
            }
            return Bounds;
        });
    }
    bool Untouched() { return PixelsOf(Background, true).isEmpty(); }
    void Clear() { Read([this] { Image.fill(ToQColor(Background)); return 0; }); }

    QImage Image{100, 60, QImage::Format_RGB32};
    std::optional<QPainter> Painter;

private:
    TUiPalette FSaved = UiColors;
};
}  // namespace

TEST(UModernUIPath, RoundRectPathShapes)
{
    struct TCase {
        QRectF Box;
        qreal Radius;
        QPointF In, Out;  // a point inside, and one at a corner that a rounded shape leaves out
        bool Plain;       // the plain rectangle: the corner point is inside
    };
    const TCase Cases[] = {
        {{0, 0, 40, 20}, 4, {4, 0.5}, {0.5, 0.5}, false},
        {{0, 0, 40, 10}, 50, {20, 5}, {2, 0.5}, false},        // cut to a pill: half the height
        {{0, 0, 10, 40}, 50, {5, 20}, {0.5, 2}, false},        // and then half the width
        {{0, 0, 40, 20}, 0, {20, 10}, {0.1, 0.1}, true},       // no radius
        {{0, 0, 40, 20}, 0.4, {20, 10}, {0.1, 0.1}, true},     // a corner below one pixel
        {{0, 0, 0.5, 10}, 3, {0.25, 5}, {0.05, 0.05}, true},   // less than a pixel wide
        {{5, 7, 30, 12}, 3, {20, 13}, {5.3, 7.3}, false},      // offset from the origin
    };
    for (const TCase &C : Cases) {
        const QPainterPath Path =
            RoundRectPath(C.Box.x(), C.Box.y(), C.Box.width(), C.Box.height(), C.Radius);
        const std::string What = "box " + std::to_string(C.Box.width()) + "x" +
                                 std::to_string(C.Box.height()) + " radius " +
                                 std::to_string(C.Radius);
        EXPECT_EQ(Path.fillRule(), Qt::OddEvenFill) << What;
        EXPECT_NEAR(Path.boundingRect().left(), C.Box.left(), 1e-9) << What;
        EXPECT_NEAR(Path.boundingRect().right(), C.Box.right(), 1e-9) << What;
        EXPECT_NEAR(Path.boundingRect().bottom(), C.Box.bottom(), 1e-9) << What;
        EXPECT_TRUE(Path.contains(C.In)) << What;
        EXPECT_EQ(Path.contains(C.Out), C.Plain) << What;
    }
}

TEST_F(UModernUIDraw, RoundRectFillsAndFramesInsideTheBox)
{
    const QRect Box(10, 10, 40, 20);
    DrawRoundRect(*Painter, Box, 6, clRed, Blue, 2);
    EXPECT_EQ(Hex(Px(9, 20)), Hex(Background));
    EXPECT_EQ(Hex(Px(10, 20)), Hex(Blue));  // a border of 2 inside the left edge
    EXPECT_EQ(Hex(Px(11, 20)), Hex(Blue));
    EXPECT_EQ(Hex(Px(12, 20)), Hex(clRed));
    EXPECT_EQ(Hex(Px(30, 20)), Hex(clRed));
    EXPECT_EQ(Hex(Px(49, 20)), Hex(Blue));  // the box's last column
    EXPECT_EQ(Hex(Px(50, 20)), Hex(Background));
    EXPECT_EQ(Hex(Px(30, 29)), Hex(Blue));
    EXPECT_EQ(Hex(Px(30, 30)), Hex(Background));
    EXPECT_EQ(Hex(Px(10, 10)), Hex(Background));  // the rounded corner
    EXPECT_EQ(PixelsOf(Blue) | PixelsOf(clRed), Box);

    // A border alone leaves the inside; a fill alone has no frame.
    Clear();
    DrawRoundRect(*Painter, Box, 6, clNone, Blue, 2);
    EXPECT_EQ(Hex(Px(30, 20)), Hex(Background));
    EXPECT_EQ(Hex(Px(10, 20)), Hex(Blue));
    Clear();
    DrawRoundRect(*Painter, Box, 6, clRed, Blue, 0);
    EXPECT_EQ(Hex(Px(10, 20)), Hex(clRed));
    EXPECT_TRUE(PixelsOf(Blue).isEmpty());
}

TEST_F(UModernUIDraw, ShapesWithoutAreaDrawNothingAndPainterIsKept)
{
    Painter->setPen(QPen(Qt::green, 3));
    Painter->setBrush(Qt::yellow);
    for (const QRect &Box : {QRect(10, 10, 0, 20), QRect(10, 10, 20, 0), QRect(10, 10, -5, 20)}) {
        DrawRoundRect(*Painter, Box, 4, clRed, Blue, 1);
        DrawEllipse(*Painter, Box, clRed, Blue, 1);
    }
    EXPECT_TRUE(Untouched());

    DrawRoundRect(*Painter, QRect(10, 10, 30, 20), 4, clRed, Blue, 1);
    DrawEllipse(*Painter, QRect(50, 10, 30, 20), clRed, Blue, 1);
    DrawPeerIcon(*Painter, piCar, 10, 35, 96);
    EXPECT_EQ(Painter->pen(), QPen(Qt::green, 3));
    EXPECT_EQ(Painter->brush(), QBrush(Qt::yellow));
    EXPECT_FALSE(Painter->testRenderHint(QPainter::Antialiasing));
}

TEST_F(UModernUIDraw, BubbleHasAOnePixelBorderUnlessItIsTheFillsColour)
{
    const QRect Box(10, 10, 40, 20);
    DrawBubbleRect(*Painter, Box, clRed, Blue, 6);
    EXPECT_EQ(Hex(Px(10, 20)), Hex(Blue));
    EXPECT_EQ(Hex(Px(11, 20)), Hex(clRed));
    EXPECT_EQ(Hex(Px(30, 29)), Hex(Blue));
    EXPECT_EQ(Hex(Px(30, 28)), Hex(clRed));
    EXPECT_EQ(Hex(Px(10, 10)), Hex(Background));  // the rounded corner
    EXPECT_EQ(PixelsOf(Blue) | PixelsOf(clRed), Box);

    // A frame in the fill's colour would still change the anti-aliased corners: it is left out,
    // also when the two only resolve to the same colour.
    const auto Paint = [&](const auto &ADraw) {
        Clear();
        ADraw();
        return Read([&] { return Image.copy(); });
    };
    const QImage FillOnly = Paint([&] { DrawRoundRect(*Painter, Box, 6, clWhite, clNone, 0); });
    const QImage Framed = Paint([&] { DrawRoundRect(*Painter, Box, 6, clWhite, clWhite, 1); });
    ASSERT_NE(FillOnly, Framed);
    EXPECT_EQ(Paint([&] { DrawBubbleRect(*Painter, Box, clWhite, clWhite, 6); }), FillOnly);
    EXPECT_EQ(Paint([&] { DrawBubbleRect(*Painter, Box, clWhite, clWindow, 6); }), FillOnly);

    Clear();
    for (const QRect &Flat : {QRect(10, 10, 30, 0), QRect(10, 10, 30, -4)})
        DrawBubbleRect(*Painter, Flat, clRed, Blue, 6);
    EXPECT_TRUE(Untouched());
}

TEST_F(UModernUIDraw, EllipseFillsTheBoxWithItsRingInside)
{
    DrawEllipse(*Painter, QRect(10, 10, 40, 40), clRed, Blue, 3);
    EXPECT_EQ(Hex(Px(30, 30)), Hex(clRed));
    EXPECT_EQ(Hex(Px(11, 30)), Hex(Blue));
    EXPECT_EQ(Hex(Px(15, 30)), Hex(clRed));
    EXPECT_EQ(Hex(Px(48, 30)), Hex(Blue));
    EXPECT_EQ(Hex(Px(30, 11)), Hex(Blue));
    EXPECT_EQ(Hex(Px(12, 12)), Hex(Background));  // outside the circle, inside the box
    EXPECT_EQ(Hex(Px(50, 30)), Hex(Background));
}

TEST_F(UModernUIDraw, PresenceDotWithAndWithoutRing)
{
    // Diameter 8 about (30, 30): the dot covers 26..33, the ring of max(8/4, 2) = 2 covers 24..35.
    DrawPresenceDot(*Painter, 30, 30, 8, clRed, Blue);
    EXPECT_EQ(Hex(Px(30, 30)), Hex(clRed));
    EXPECT_EQ(Hex(Px(27, 30)), Hex(clRed));
    EXPECT_EQ(Hex(Px(25, 30)), Hex(Blue));
    EXPECT_EQ(Hex(Px(34, 30)), Hex(Blue));
    EXPECT_EQ(Hex(Px(23, 30)), Hex(Background));
    EXPECT_EQ(Hex(Px(36, 30)), Hex(Background));

    Clear();
    DrawPresenceDot(*Painter, 70, 30, 8, clRed, clNone);
    EXPECT_EQ(Hex(Px(70, 30)), Hex(clRed));
    EXPECT_EQ(Hex(Px(65, 30)), Hex(Background));
    EXPECT_TRUE(PixelsOf(Blue).isEmpty());
}

TEST_F(UModernUIDraw, CountBadgeWidthsAndTexts)
{
    for (const int Count : {0, -1, -100}) {
        EXPECT_EQ(DrawCountBadge(*Painter, 90, 30, Count, 96), 0) << Count;
        EXPECT_TRUE(Untouched()) << Count;
    }

    // Width of a text in the badge font, as the badge measures it.
    auto TextWidth = [this](const QString &AText, int APPI) {
        SetCanvasFont(*Painter, UiScale(11, APPI), fsBold, clBlack);
        return Painter->fontMetrics().horizontalAdvance(AText);
    };
    for (const int PPI : {96, 144}) {
        const int H = UiScale(18, PPI), Pad = UiScale(10, PPI);
        // One digit is no wider than 18 - 10: the badge is a circle of 18.
        ASSERT_LE(TextWidth("7", PPI) + Pad, H) << "the UI font's digits are unusually wide";
        EXPECT_EQ(DrawCountBadge(*Painter, 90, 30, 7, PPI), H) << PPI;
        EXPECT_EQ(DrawCountBadge(*Painter, 90, 30, 99, PPI), std::max(TextWidth("99", PPI) + Pad, H));
        const int Capped = TextWidth("99+", PPI) + Pad;
        EXPECT_EQ(DrawCountBadge(*Painter, 90, 30, 100, PPI), Capped) << PPI;
        EXPECT_EQ(DrawCountBadge(*Painter, 90, 30, 123456, PPI), Capped) << PPI;
        EXPECT_GT(Capped, std::max(TextWidth("99", PPI) + Pad, H)) << PPI;
    }

    // Right edge at 90, centred on row 30: the pill ends before column 90 and the text is in
    // the badge text colour on the badge colour.
    Clear();
    const int W = DrawCountBadge(*Painter, 90, 30, 42, 96);
    const QRect Badge(90 - W, 30 - 9, W, 18);
    EXPECT_EQ(Hex(Px(90, 30)), Hex(Background));
    EXPECT_EQ(Hex(Px(88, 30)), Hex(UiColors.BadgeBack));
    EXPECT_EQ(Hex(Px(90 - W / 2, 30 - 8)), Hex(UiColors.BadgeBack));
    EXPECT_TRUE(Badge.contains(PixelsOf(UiColors.BadgeBack)));
    const QRect Text = PixelsOf(UiColors.BadgeText);
    EXPECT_FALSE(Text.isEmpty());
    EXPECT_TRUE(Badge.contains(Text));
}

TEST_F(UModernUIDraw, AvatarColourPictogramAndInitials)
{
    const QRect Box(10, 10, 40, 40);
    for (const int Height : {3, 0, -4}) {
        DrawAvatar(*Painter, QRect(10, 10, 40, Height), "alpha", "abc", "", piNone, clNone, 96);
        EXPECT_TRUE(Untouched()) << Height;
    }

    // No tint: the key's colour (purple for "abc"); the initials in white, inside the circle.
    DrawAvatar(*Painter, Box, "alpha bravo", "abc", "", piNone, clNone, 96);
    EXPECT_EQ(Hex(Px(30, 12)), Hex(0xC2577E));
    const QRect Initials = PixelsOf(clWhite);
    ASSERT_FALSE(Initials.isEmpty());
    EXPECT_TRUE(Box.adjusted(5, 5, -5, -5).contains(Initials));
    EXPECT_NEAR(Initials.center().x(), Box.center().x(), 3);  // centred

    // A tint wins; a station icon replaces the initials.
    Clear();
    DrawAvatar(*Painter, Box, "alpha bravo", "abc", "", piCar, Yellow, 96);
    EXPECT_EQ(Hex(Px(30, 12)), Hex(Yellow));
    EXPECT_TRUE(PixelsOf(clWhite).isEmpty());
    EXPECT_EQ(Hex(Px(23 + 7, 22 + 6)), Hex(clRed));  // the car at (40 - 14) / 2 - 1 from the top

    // A glyph the icon font cannot show (no icon font, or none in Material Icons for a contact
    // card) falls back to the initials.
    if (!IconFontText(QString(QChar(0xE77B))).isEmpty())
        GTEST_SKIP() << "the icon font shows the glyph: " << IconFontName().toStdString();
    Clear();
    DrawAvatar(*Painter, Box, "alpha bravo", "abc", QString(QChar(0xE77B)), piNone, clNone, 96);
    EXPECT_FALSE(PixelsOf(clWhite).isEmpty());
}

TEST_F(UModernUIDraw, StationPictograms)
{
    struct TCase { TPeerIcon Icon; int PPI; QPoint At; TColor Want; };
    const TColor Silver = clSilver, Green = RgbColor(32, 96, 32), Brown = RgbColor(112, 64, 32);
    // Each drawn at (20, 20); the points are offsets inside one of the icon's shapes.
    const TCase Cases[] = {
        {piVehicle, 96, {6, 6}, Silver},   {piVehicle, 96, {11, 2}, Silver},
        {piVehicle, 96, {3, 13}, clBlack}, {piVehicle, 96, {0, 6}, clBlack},  // outline
        {piTree, 96, {7, 6}, Green},       {piTree, 96, {7, 12}, Brown},
        {piTree, 96, {1, 1}, Background},
        {piBuilding, 96, {7, 13}, Silver}, {piBuilding, 96, {4, 3}, clBlack},
        {piBuilding, 96, {9, 8}, clBlack}, {piBuilding, 96, {0, 5}, Background},
        {piCar, 96, {7, 6}, clRed},        {piCar, 96, {3, 12}, clBlack},
        {piCar, 96, {7, 1}, Background},
        {piVehicle, 192, {12, 12}, Silver}, {piVehicle, 192, {6, 26}, clBlack},
    };
    for (const TCase &C : Cases) {
        Clear();
        DrawPeerIcon(*Painter, C.Icon, 20, 20, C.PPI);
        EXPECT_EQ(Hex(Px(20 + C.At.x(), 20 + C.At.y())), Hex(C.Want))
            << "icon " << int(C.Icon) << " at " << C.PPI << ", offset " << C.At.x() << ","
            << C.At.y();
        // Within the 14-pixel box, but for the tree's outline and the feet at most 2 below.
        const int S = UiScale(14, C.PPI);
        EXPECT_TRUE(QRect(20, 20, S + 1, S + UiScale(2, C.PPI)).contains(PixelsOf(Background, true)))
            << "icon " << int(C.Icon) << " at " << C.PPI;
    }
    Clear();
    DrawPeerIcon(*Painter, piNone, 20, 20, 96);
    EXPECT_TRUE(Untouched());
}

TEST_F(UModernUIDraw, TextFontsAndFallbacks)
{
    struct TCase { int Height; TFontStyles Style; QString Face; int WantSize; };
    const TCase Cases[] = {
        {13, fsBold, "DejaVu Sans", 13},
        {0, 0, "DejaVu Sans Mono", 1},  // at least one pixel
        {-5, fsItalic | fsUnderline, "", 1},
    };
    for (const TCase &C : Cases) {
        SetCanvasFont(*Painter, C.Height, C.Style, clRed, C.Face);
        const QFont F = Painter->font();
        EXPECT_EQ(F.pixelSize(), C.WantSize);
        EXPECT_EQ(F.family(), C.Face.isEmpty() ? UiFontName() : C.Face);
        EXPECT_EQ(F.bold(), bool(C.Style & fsBold));
        EXPECT_EQ(F.italic(), bool(C.Style & fsItalic));
        EXPECT_EQ(F.underline(), bool(C.Style & fsUnderline));
        EXPECT_EQ(Hex(RgbColor(Painter->pen().color().red(), Painter->pen().color().green(),
                               Painter->pen().color().blue())),
                  Hex(clRed));
    }
    EXPECT_FALSE(UiFontName().isEmpty());

    if (!IconFontName().isEmpty())
        GTEST_SKIP() << "an icon font is installed: " << IconFontName().toStdString();
    // No icon font: the fallback letter in the bold UI font at 3/4 of the height, at least 8.
    const QRect Box(10, 10, 30, 30);
    DrawGlyphText(*Painter, Box, QString(QChar(0xE713)), "S", 24, clRed);
    EXPECT_EQ(Painter->font().pixelSize(), 18);
    EXPECT_TRUE(Painter->font().bold());
    const QRect Letter = PixelsOf(clRed);
    ASSERT_FALSE(Letter.isEmpty());
    EXPECT_TRUE(Box.contains(Letter));
    EXPECT_NEAR(Letter.center().x(), Box.center().x(), 2);
    EXPECT_NEAR(Letter.center().y(), Box.center().y(), 3);
    DrawGlyphText(*Painter, Box, QString(QChar(0xE713)), "S", 6, clRed);
    EXPECT_EQ(Painter->font().pixelSize(), 8);

    Clear();
    DrawGlyphText(*Painter, Box, QString(QChar(0xE713)), "", 24, clRed);  // no fallback
    EXPECT_TRUE(Untouched());
}

TEST_F(UModernUIDraw, EllipsisTextStaysInItsBox)
{
    SetCanvasFont(*Painter, 14, 0, clWhite, "DejaVu Sans");
    DrawEllipsisText(*Painter, QRect(10, 10, 0, 20), "alpha", Qt::AlignLeft);
    DrawEllipsisText(*Painter, QRect(10, 10, -4, 20), "alpha", Qt::AlignLeft);
    DrawEllipsisText(*Painter, QRect(10, 10, 60, 20), "", Qt::AlignLeft);
    EXPECT_TRUE(Untouched());

    const QRect Narrow(10, 5, 40, 20);
    DrawEllipsisText(*Painter, Narrow, "a long station name that cannot fit", Qt::AlignLeft);
    const QRect Long = PixelsOf(Background, true);
    ASSERT_FALSE(Long.isEmpty());
    EXPECT_TRUE(Narrow.contains(Long));
    EXPECT_NEAR(Long.center().y(), Narrow.center().y(), 3);  // vertically centred
    // Cut with an ellipsis, not merely clipped at the box's edge.
    const QImage Elided = Read([this] { return Image.copy(); });
    Clear();
    Painter->drawText(Narrow, Qt::AlignLeft | Qt::AlignVCenter, "a long station name that cannot fit");
    EXPECT_NE(Read([this] { return Image.copy(); }), Elided);

    // Left-aligned text starts at the left; centred text has equal margins.
    const QRect Wide(0, 30, 100, 24);
    Clear();
    DrawEllipsisText(*Painter, Wide, "mid", Qt::AlignLeft);
    EXPECT_LE(PixelsOf(Background, true).left(), 2);
    Clear();
    DrawEllipsisText(*Painter, Wide, "mid", Qt::AlignHCenter);
    const QRect Centred = PixelsOf(Background, true);
    EXPECT_NEAR(Centred.left(), 99 - Centred.right(), 3);
}
