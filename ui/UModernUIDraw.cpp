/*
 * Supplies fonts, colour conversion and painting for the custom-drawn surfaces, working on
 * whatever QPainter the caller hands in. Filled shapes go through FillAndFrame, which takes a
 * function that builds the outline and restores the painter afterwards; the bubble, avatar,
 * presence dot and count badge are composed from those shapes. Text works differently:
 * SetCanvasFont changes the painter's font and pen for good, and the measuring and drawing calls
 * after it depend on that. IconFontText decides whether an icon can be shown, and an empty result
 * sends the caller to letters instead. Font choices sit in function-local statics, so a font
 * installed while the program runs is not noticed.
 */
#include "ui/UModernUIDraw.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPolygon>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>


// fromRgba reads 0xAARRGGBB, while a TColor holds red in its low byte, so the value cannot be
// passed on without the conversion.
QColor ToQColor(TColor AColor)
{
    return QColor::fromRgba(ToGdiPlusColor(AColor));
}

TColor FromQColor(const QColor &AColor)
{
    // Red goes into the low byte and blue into the third: red 31, green 56, blue 100 gives
    // 0x64381F.
    return TColor(AColor.red() | (AColor.green() << 8) | (AColor.blue() << 16));
}

QString IconFontName()
{
    static const QString Name = PickIconFont(QFontDatabase::families());
    return Name;
}

QString IconFontText(const QString &AGlyph)
{
    const QString Font = IconFontName();
    if (Font.isEmpty() || AGlyph.isEmpty())
        return QString();
    QString Text = AGlyph;
    if (Font == MaterialIconFamily) {
        // Text is a copy, so the caller's glyph stays as it is. One character without an
        // equivalent gives up the whole text, so an icon is never shown in part.
        for (QChar &C : Text) {
            const char16_t Material = MaterialIconFor(C.unicode());
            if (Material == 0)
                return QString();
            C = QChar(Material);
        }
    }
    // A font that is listed but does not load, or lacks a glyph, would draw empty boxes.
    // The font file itself is asked, not the fallback fonts Qt would draw a missing glyph with.
    static const QRawFont Raw = QRawFont::fromFont(CanvasFont(16, 0, Font));
    // Qt may quietly put another family in place of one it cannot load, so a valid font alone
    // proves nothing; the family name has to match as well.
    static const bool Loads = Raw.isValid() && Raw.familyName().compare(Font, Qt::CaseInsensitive) == 0;
    // Remembers the answer for each character across calls, because painting asks for the same few
    // glyphs again and again. It has no lock and relies on the main-thread rule.
    static QHash<char16_t, bool> Has;
    for (const QChar C : Text) {
        auto It = Has.constFind(C.unicode());
        // When the font did not load, false is stored without asking Raw.
        if (It == Has.constEnd())
            It = Has.insert(C.unicode(), Loads && Raw.supportsCharacter(C));
        if (!*It)
            return QString();
    }
    return Text;
}

QString UiFontName()
{
    // PickUiFont gets the desktop's general font beside the installed families.
    static const QString Name = PickUiFont(
        QFontDatabase::families(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    return Name;
}

QFont CodeFont(int APixelHeight)
{
    static const QString Family = QFontDatabase::hasFamily("Consolas")
                                      ? QString("Consolas")
                                      : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    QFont Font(Family);
    // Qt refuses a pixel size of 0 or less, hence the lower limit. Pixels rather than points,
    // because callers pass heights they have already scaled.
    Font.setPixelSize(std::max(APixelHeight, 1));
    return Font;
}

QFont CanvasFont(int APixelHeight, TFontStyles AStyle, const QString &AFace)
{
    QFont Font(AFace.isEmpty() ? UiFontName() : AFace);
    Font.setPixelSize(std::max(APixelHeight, 1));
    // Each style is a bit of its own, so they combine freely: 5 is bold and underlined.
    Font.setBold(AStyle & fsBold);
    Font.setItalic(AStyle & fsItalic);
    Font.setUnderline(AStyle & fsUnderline);
    Font.setStrikeOut(AStyle & fsStrikeOut);
    return Font;
}

void SetCanvasFont(QPainter &ACanvas, int APixelHeight, TFontStyles AStyle, TColor AColor,
                   const QString &AFace)
{
    // There is no save and restore here: font and pen stay set after the return, which is what
    // lets callers measure and draw with them.
    ACanvas.setFont(CanvasFont(APixelHeight, AStyle, AFace));
    ACanvas.setPen(ToQColor(AColor));
}

QPainterPath RoundRectPath(qreal AX, qreal AY, qreal AW, qreal AH, qreal ARadius)
{
    QPainterPath Path;
    Path.setFillRule(Qt::OddEvenFill);
    qreal Radius = ARadius;
    // A box 40 wide and 18 high with a radius of 20 ends up with 9, so its short sides become half
    // circles.
    if (Radius > AH / 2)
        Radius = AH / 2;
    if (Radius > AW / 2)
        Radius = AW / 2;
    const qreal D = 2 * Radius;
    // Also catches a radius of zero or less, so the arcs below never get an empty or inverted
    // square.
    if (D < 1) {
        Path.addRect(AX, AY, AW, AH);
        return Path;
    }
    // Clockwise from the top-left corner; Qt counts angles counter-clockwise, hence -90.
    const QRectF TopLeft(AX, AY, D, D);
    // Starts at the left end of the top-left arc without drawing. Each later arcTo first draws a
    // straight line from the current point to its own start, which makes the top, right and bottom
    // edges; closeSubpath adds the left one.
    Path.arcMoveTo(TopLeft, 180);
    Path.arcTo(TopLeft, 180, -90);
    Path.arcTo(QRectF(AX + AW - D, AY, D, D), 90, -90);
    Path.arcTo(QRectF(AX + AW - D, AY + AH - D, D, D), 0, -90);
    Path.arcTo(QRectF(AX, AY + AH - D, D, D), 270, -90);
    Path.closeSubpath();
    return Path;
}

namespace {
// The miter join keeps the corners of a plain rectangle sharp, where QPen's default join would cut
// them off.
QPen BorderPen(TColor ABorder, qreal AWidth)
{
    QPen Pen(ToQColor(ABorder), AWidth);
    Pen.setJoinStyle(Qt::MiterJoin);
    return Pen;
}

// Fills AFill's shape and strokes the border's shape (inset by half the width, so the
// border stays inside the box), anti-aliased, leaving the painter as it was.
template <typename TMakePath>
void FillAndFrame(QPainter &ACanvas, const QRect &ABox, TColor AFill, TColor ABorder,
                  int ABorderWidth, TMakePath AMakePath)
{
    // Leaves before save, so that save and restore stay paired.
    if (ABox.width() <= 0 || ABox.height() <= 0)
        return;
    ACanvas.save();
    ACanvas.setRenderHint(QPainter::Antialiasing, true);
    // Floating point, so that half of an odd border width is not rounded away below.
    const qreal X = ABox.x(), Y = ABox.y(), W = ABox.width(), H = ABox.height();
    // The fill covers the full box with an inset of 0; the border is then painted over its edge.
    if (AFill != clNone)
        ACanvas.fillPath(AMakePath(X, Y, W, H, 0.0), ToQColor(AFill));
    if (ABorder != clNone && ABorderWidth > 0) {
        const qreal B = ABorderWidth;
        // A pen paints half its width on either side of the path. For a box from 0 to 10 with a
        // border of 2 the path runs from 1 to 9, and the stroke covers 0 to 2 and 8 to 10.
        ACanvas.strokePath(AMakePath(X + B / 2, Y + B / 2, W - B, H - B, B / 2),
                           BorderPen(ABorder, B));
    }
    ACanvas.restore();
}
}  // namespace

void DrawRoundRect(QPainter &ACanvas, const QRect &ABox, int ARadius, TColor AFill,
                   TColor ABorder, int ABorderWidth)
{
    FillAndFrame(ACanvas, ABox, AFill, ABorder, ABorderWidth,
                 [ARadius](qreal AX, qreal AY, qreal AW, qreal AH, qreal AInset) {
                     // The radius shrinks with the inset so that the outer edge of the border
                     // keeps ARadius: with radius 8 and border 2 the path has radius 7, and the
                     // pen's outer half brings it back to 8.
                     return RoundRectPath(AX, AY, AW, AH, std::max(ARadius - AInset, 0.0));
                 });
}

void DrawBubbleRect(QPainter &ACanvas, const QRect &ABox, TColor AFill, TColor ABorder, int ARadius)
{
    if (ABox.height() <= 0)
        return;
    // Compared after ColorToRGB, so a system colour and the plain colour it stands for count as
    // the same.
    const TColor Border = ColorToRGB(ABorder) == ColorToRGB(AFill) ? clNone : ABorder;
    DrawRoundRect(ACanvas, ABox, ARadius, AFill, Border, 1);
}

void DrawEllipse(QPainter &ACanvas, const QRect &ABox, TColor AFill, TColor ABorder,
                 int ABorderWidth)
{
    FillAndFrame(ACanvas, ABox, AFill, ABorder, ABorderWidth,
                 [](qreal AX, qreal AY, qreal AW, qreal AH, qreal) {
                     // The inset is not needed here, as the rectangle passed in is already reduced
                     // by it.
                     QPainterPath Path;
                     Path.addEllipse(AX, AY, AW, AH);
                     return Path;
                 });
}

void DrawGlyphText(QPainter &ACanvas, const QRect &ABox, const QString &AGlyph,
                   const QString &AFallback, int APixelHeight, TColor AColor)
{
    QString Text = IconFontText(AGlyph);
    if (!Text.isEmpty()) {
        SetCanvasFont(ACanvas, APixelHeight, 0, AColor, IconFontName());
    } else {
        // A height of 20 gives letters of 15 pixels; a height of 10 would give 7 and is raised to
        // 8.
        SetCanvasFont(ACanvas, std::max(8, (3 * APixelHeight) / 4), fsBold, AColor);
        Text = AFallback;
    }
    if (!Text.isEmpty())
        ACanvas.drawText(ABox, Qt::AlignCenter | Qt::TextSingleLine, Text);
}

void DrawEllipsisText(QPainter &ACanvas, const QRect &ABox, const QString &AText,
                      Qt::Alignment AAlign)
{
    if (AText.isEmpty() || ABox.width() <= 0)
        return;
    // Measured with the painter's current font, so the caller has to set that font first.
    const QString Shown = ACanvas.fontMetrics().elidedText(AText, Qt::ElideRight, ABox.width());
    ACanvas.drawText(ABox, AAlign | Qt::AlignVCenter | Qt::TextSingleLine, Shown);
}

QStringList WrapLines(const QFont &AFont, int AWidth, const QString &AText)
{
    QString Text = AText;
    // The pair has to go first; otherwise its CR and LF would turn into two line breaks.
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Text.replace(u'\r', u'\n');
    QStringList Lines;
    for (const QString &Paragraph : Text.split(u'\n')) {
        QTextLayout Layout(Paragraph, AFont);
        QTextOption Option;
        // Breaks between words only, so a single word wider than AWidth stays whole on its line.
        Option.setWrapMode(QTextOption::WordWrap);
        Layout.setTextOption(Option);
        Layout.beginLayout();
        for (QTextLine Line = Layout.createLine(); Line.isValid(); Line = Layout.createLine()) {
            // The width decides how much text the line takes, so textStart and textLength are read
            // only after it is set.
            Line.setLineWidth(AWidth);
            // Trimming drops the space left at a break, and also any indentation at the start of a
            // paragraph.
            Lines << Paragraph.mid(Line.textStart(), Line.textLength()).trimmed();
        }
        Layout.endLayout();
        if (Paragraph.isEmpty())
            Lines << QString();
    }
    return Lines;
}

void DrawPeerIcon(QPainter &ACanvas, TPeerIcon AIcon, int AX, int AY, int APPI)
{
    auto S = [APPI](int AN) { return UiScale(AN, APPI); };
    const int Side = S(14);
    const int X = AX, Y = AY;
    ACanvas.save();
    // Without anti-aliasing the 1-pixel outlines stay sharp at this small size.
    ACanvas.setRenderHint(QPainter::Antialiasing, false);
    ACanvas.setPen(QPen(Qt::black, 1));
    // Shapes given by their left, top, right and bottom, the outline inside those bounds.
    auto Box = [](int ALeft, int ATop, int ARight, int ABottom) {
        // An outline drawn with a 1-pixel pen covers one pixel more than the rectangle's size in
        // each direction, hence the -1: bounds from 0 to 14 give a size of 13 and paint pixels 0
        // to 13.
        return QRect(ALeft, ATop, ARight - ALeft - 1, ABottom - ATop - 1);
    };
    auto Rect = [&](int AL, int AT, int AR, int AB, TColor AFill) {
        ACanvas.setBrush(ToQColor(AFill));
        ACanvas.drawRect(Box(AL, AT, AR, AB));
    };
    auto Ellipse = [&](int AL, int AT, int AR, int AB) {
        ACanvas.setBrush(Qt::black);
        ACanvas.drawEllipse(Box(AL, AT, AR, AB));
    };
    switch (AIcon) {
    case piVehicle:
        Rect(X, Y + S(3), X + Side, Y + Side, clSilver);
        Rect(X + Side - S(5), Y, X + Side, Y + S(6), clSilver);
        // The discs come after the body, to lie over its lower edge, and reach one scaled pixel
        // below the 14-pixel box.
        Ellipse(X + S(1), Y + Side - S(3), X + S(5), Y + Side + S(1));
        Ellipse(X + Side - S(5), Y + Side - S(3), X + Side - S(1), Y + Side + S(1));
        break;
    case piTree:
        ACanvas.setBrush(ToQColor(RgbColor(32, 96, 32)));
        ACanvas.drawPolygon(QPolygon({QPoint(X + Side / 2, Y), QPoint(X, Y + Side - S(5)),
                                      QPoint(X + Side, Y + Side - S(5))}));
        // Begins where the triangle ends and runs below the box: at 96 pixels per inch it spans 6
        // to 9 across and 9 to 16 down.
        Rect(X + Side / 2 - S(1), Y + Side - S(5), X + Side / 2 + S(2), Y + Side + S(2),
             RgbColor(112, 64, 32));
        break;
    case piBuilding:
        Rect(X + S(1), Y, X + Side - S(1), Y + Side + S(2), clSilver);
        // At 96 pixels per inch the body spans 1 to 13, and the squares span 3 to 6 and 8 to 11,
        // which leaves 2 pixels between and beside them.
        for (const int Top : {S(2), S(7)}) {
            for (const int Left : {S(3), S(8)})
                Rect(X + Left, Y + Top, X + Left + S(3), Y + Top + S(3), clBlack);
        }
        break;
    case piCar: {
        // Divided as floating point, so an odd scaled size keeps its half pixel.
        const qreal Corner = S(4) / 2.0;
        ACanvas.setBrush(ToQColor(clRed));
        ACanvas.drawRoundedRect(Box(X, Y + S(3), X + Side, Y + Side - S(2)), Corner, Corner);
        Ellipse(X + S(1), Y + Side - S(4), X + S(5), Y + Side);
        Ellipse(X + Side - S(5), Y + Side - S(4), X + Side - S(1), Y + Side);
        break;
    }
    case piNone:
        break;
    }
    ACanvas.restore();
}

void DrawAvatar(QPainter &ACanvas, const QRect &ABox, const QString &AName, const QString &AKey,
                const QString &AGlyph, TPeerIcon AIcon, TColor ATint, int APPI)
{
    const int H = ABox.height();
    if (H <= 3)
        return;
    DrawEllipse(ACanvas, ABox, ATint == clNone ? AvatarColor(AKey) : ATint, clNone, 0);
    if (AIcon != piNone) {
        // The offset comes from the height alone and also serves the horizontal direction, so ABox
        // is expected to be square. A 40-pixel box at 96 pixels per inch gives 13. The extra pixel
        // upwards makes up for pictograms that reach below their box.
        const int Offset = (H - UiScale(14, APPI)) / 2;
        DrawPeerIcon(ACanvas, AIcon, ABox.left() + Offset, ABox.top() + Offset - UiScale(1, APPI),
                     APPI);
        return;
    }
    // Asked beforehand, so that DrawGlyphText never needs its fallback and can be given an empty
    // one. A 40-pixel avatar gets an 18-pixel glyph, or 16-pixel initials further down.
    if (!IconFontText(AGlyph).isEmpty()) {
        DrawGlyphText(ACanvas, ABox, AGlyph, QString(), (9 * H) / 20, AvatarTextColor());
        return;
    }
    SetCanvasFont(ACanvas, (2 * H) / 5, fsBold, AvatarTextColor());
    DrawEllipsisText(ACanvas, ABox, AvatarInitials(AName), Qt::AlignHCenter);
}

void DrawPresenceDot(QPainter &ACanvas, int ACX, int ACY, int AD, TColor ADot, TColor ARing)
{
    // A diameter of 12 gives a ring of 3; small dots keep at least 2.
    const int Ring = std::max(AD / 4, 2);
    const QRect Dot(ACX - AD / 2, ACY - AD / 2, AD, AD);
    // The ring is a larger filled disc, so it has to be painted before the dot that covers its
    // middle.
    if (ARing != clNone)
        DrawEllipse(ACanvas, Dot.adjusted(-Ring, -Ring, Ring, Ring), ARing, clNone, 0);
    DrawEllipse(ACanvas, Dot, ADot, clNone, 0);
}

QString CountBadgeText(int ACount)
{
    return ACount >= 100 ? QStringLiteral("99+") : QString::number(ACount);
}

int DrawCountBadge(QPainter &ACanvas, int ARight, int ACY, int ACount, int APPI)
{
    if (ACount <= 0)
        return 0;
    const QString Text = CountBadgeText(ACount);
    // Set before the width is measured, since fontMetrics reads the painter's current font.
    SetCanvasFont(ACanvas, UiScale(11, APPI), fsBold, UiColors.BadgeText);
    const int H = UiScale(18, APPI);
    // At least as wide as high, so with the corner radius of half the height a single digit sits
    // in a circle and longer texts in a pill.
    const int W = std::max(ACanvas.fontMetrics().horizontalAdvance(Text) + UiScale(10, APPI), H);
    const QRect Badge(ARight - W, ACY - H / 2, W, H);
    DrawRoundRect(ACanvas, Badge, H / 2, UiColors.BadgeBack, clNone, 0);
    ACanvas.drawText(Badge, Qt::AlignCenter | Qt::TextSingleLine, Text);
    return W;
}
