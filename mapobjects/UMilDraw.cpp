// Drawing of the military symbols: icon interpreter, frames, dashes, echelons, map objects.

#include "mapobjects/UMilDraw.h"

#include "ui/UModernUI.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

double Rad(double ADeg) { return ADeg * Pi / 180.0; }

// Builds the nine frames in the order MilFrameShapeIndex counts them, so a change of order here
// needs the same change there. Coordinates are in hundredths of the symbol size around the
// symbol's origin, with y growing downwards. CrossW and CrossH are half extents, drawn from the
// origin to both sides.
QList<TMilFrameShape> BuildShapes()
{
    QList<TMilFrameShape> S(9);
    auto Box = [](TMilFrameShape &F, double L, double T, double R, double B, double Icon, double W, double H) {
        F.BoxLeft = L;
        F.BoxTop = T;
        F.BoxRight = R;
        F.BoxBottom = B;
        F.IconScale = Icon;
        F.CrossW = W;
        F.CrossH = H;
    };
    // 0: friend ground, a rectangle
    S[0].Outline = {{-75, -50}, {75, -50}, {75, 50}, {-75, 50}};
    Box(S[0], -75, -50, 75, 50, 1.2, 75, 50);
    // 1: hostile ground, a diamond
    S[1].Outline = {{0, -72}, {72, 0}, {0, 72}, {-72, 0}};
    Box(S[1], -72, -72, 72, 72, 0.95, 36, 36);
    // 2: neutral ground, a square
    S[2].Outline = {{-55, -55}, {55, -55}, {55, 55}, {-55, 55}};
    Box(S[2], -55, -55, 55, 55, 1.0, 55, 55);
    // 3: unknown ground, four lobes meeting at their outer intersections
    {
        // Two neighbouring lobes are circles of radius 32 whose centres lie 40 from the origin.
        // They meet on the diagonal at (B, -B), where (B - 40)² + B² = 32², which gives B of about
        // 30.58. Alpha is the angle of that point seen from the lobe's own centre, about 107
        // degrees. As B - 40 is negative, atan2 is needed; a plain arctangent would land in the
        // wrong quadrant.
        const double B = (40 + std::sqrt(448.0)) / 2;
        const double Alpha = std::atan2(B, B - 40) * 180.0 / Pi;
        for (int Lobe = 0; Lobe < 4; ++Lobe) {
            const double Phi = Lobe * 90.0;
            const double Cx = 40 * std::cos(Rad(Phi)), Cy = -40 * std::sin(Rad(Phi));
            // Sixteen steps from Phi - Alpha to Phi + Alpha. The last point of one lobe falls on
            // the first of the next, so the outline closes without a gap.
            for (int I = 0; I < 17; ++I) {
                const double Psi = Phi - Alpha + I * (2 * Alpha) / 16.0;
                S[3].Outline.append({Cx + 32 * std::cos(Rad(Psi)), Cy - 32 * std::sin(Rad(Psi))});
            }
        }
        S[3].Curved = true;
        Box(S[3], -72, -72, 72, 72, 0.92, 31, 31);
    }
    // 4: friend air, an open dome
    for (int I = 0; I <= 24; ++I) {
        // Runs from 180 down to 0 degrees, that is from (-60, 35) over the top at (0, -50) to (60,
        // 35). The order matters, because an open outline is stroked in point order and its bottom
        // stays free.
        const double T = 180.0 - I * 7.5;
        S[4].Outline.append({60 * std::cos(Rad(T)), 35 - 85 * std::sin(Rad(T))});
    }
    S[4].Closed = false;
    S[4].Curved = true;
    Box(S[4], -60, -50, 60, 35, 1.0, 40, 30);
    // 5: hostile air
    S[5].Outline = {{-55, 35}, {-55, -15}, {0, -62}, {55, -15}, {55, 35}};
    S[5].Closed = false;
    Box(S[5], -55, -62, 55, 35, 1.0, 40, 30);
    // 6: neutral air
    S[6].Outline = {{-50, 35}, {-50, -50}, {50, -50}, {50, 35}};
    S[6].Closed = false;
    Box(S[6], -50, -50, 50, 35, 1.0, 40, 30);
    // 7: unknown air, three bumps
    S[7].Outline = {{-50, 35}, {-50, -20}};
    // Three half circles of radius 50/3 side by side fill the width from -50 to 50. Their tops
    // reach -36.7, hence the box top of -37.
    for (double Bx : {-100.0 / 3, 0.0, 100.0 / 3})
        for (int I = 0; I < 13; ++I) {
            const double T = 180.0 - I * 15.0;
            S[7].Outline.append({Bx + (50.0 / 3) * std::cos(Rad(T)), -20 - (50.0 / 3) * std::sin(Rad(T))});
        }
    S[7].Outline.append({50, 35});
    S[7].Closed = false;
    S[7].Curved = true;
    Box(S[7], -50, -37, 50, 35, 1.0, 40, 30);
    // 8: control measure, no frame
    Box(S[8], -58, -52, 58, 52, 1.25, 40, 30);
    return S;
}

// The tokens of a program, read one by one; a missing token reads as empty.
class TTokens
{
public:
    // Runs of spaces count as one separator, so a single token can't hold a space; that goes for
    // the text of a T command too.
    explicit TTokens(const QString &AText) : FList(AText.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {}
    bool AtEnd() const { return FPos >= FList.size(); }
    qsizetype Left() const { return FList.size() - FPos; }
    QString Next() { return AtEnd() ? QString() : FList.at(FPos++); }
    // A token that isn't a number reads as 0 but is still used up, so a malformed program keeps
    // moving towards its end.
    int NextInt()
    {
        bool Ok = false;
        const int V = Next().toInt(&Ok);
        return Ok ? V : 0;
    }

private:
    QStringList FList;
    qsizetype FPos = 0;
};

// Offset and coordinate are added before scaling and rounded once, so a point reached through a
// macro lands on the same pixel as the same point written directly. With C.X = 100, no offset and
// scale 0.48, an AX of 10 gives 100 + round(4.8) = 105.
QPoint IconPixel(const TMilDrawContext &C, double AX, double AY)
{
    return {C.X + MilRound((C.OffsetX + AX) * C.IconScale), C.Y + MilRound((C.OffsetY + AY) * C.IconScale)};
}

QPointF IconPixelF(const TMilDrawContext &C, double AX, double AY)
{
    return {C.X + (C.OffsetX + AX) * C.IconScale, C.Y + (C.OffsetY + AY) * C.IconScale};
}

// The halo adds its width on both sides of the stroke. Line width 2 at 150 percent gives 3, and
// with a halo width of 1 the halo pass draws 5. The lower bound of 1 keeps thin strokes visible at
// small sizes.
int StrokeWidth(const TMilDrawContext &C)
{
    int W = std::max(1, MilRound(C.LineWidth * C.StrokePercent / 100.0));
    if (C.Halo)
        W += 2 * C.HaloWidth;
    return W;
}

QColor PassColor(const TMilDrawContext &C) { return C.Halo ? C.HaloColor : C.LineColor; }

void StrokePen(TMilDrawContext &C)
{
    C.Canvas->setPen(QPen(PassColor(C), StrokeWidth(C), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    C.Canvas->setBrush(Qt::NoBrush);
}

// A filled area is outlined too, so that in the halo pass it grows by HaloWidth on each side, as
// strokes do.
void FillPen(TMilDrawContext &C)
{
    const int W = C.Halo ? 2 * C.HaloWidth + 1 : 1;
    C.Canvas->setPen(QPen(PassColor(C), W, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    C.Canvas->setBrush(PassColor(C));
}

// The first token is the number of points. The loop also ends with the tokens, so a count that is
// too high takes what is there; a final x without a y gets y = 0.
QPolygon ReadPoints(TTokens &T, const TMilDrawContext &C)
{
    int N = std::max(0, T.NextInt());
    QPolygon P;
    for (int I = 0; I < N && !T.AtEnd(); ++I) {
        const int X = T.NextInt();
        const int Y = T.NextInt();
        P.append(IconPixel(C, X, Y));
    }
    return P;
}

// The box of two icon points as a QRect with exclusive right and bottom, as the device draws
// ellipses into it.
QRectF PixelBox(const QPoint &A, const QPoint &B)
{
    // The corners may come in any order. Points (10, 10) and (20, 20) give a box from 10 to 19.
    return QRectF(QPointF(std::min(A.x(), B.x()), std::min(A.y(), B.y())),
                  QPointF(std::max(A.x(), B.x()) - 1, std::max(A.y(), B.y()) - 1));
}

// AH is the wanted letter height and AW the greatest width, both in icon units. The height shrinks
// pixel by pixel until the text fits, but not below 5 pixels, where a long text may still be wider
// than AW. Widths are measured for the canvas's own device, so they match what is drawn.
void DrawIconText(TMilDrawContext &C, int AX, int AY, int AH, int AW, const QString &AText)
{
    const QPoint Centre = IconPixel(C, AX, AY);
    QFont F(MilTextFace());
    F.setBold(true);
    int Height = std::max(5, MilRound(AH * C.IconScale));
    const int MaxW = MilRound(AW * C.IconScale);
    F.setPixelSize(Height);
    while (Height > 5 && QFontMetrics(F, C.Canvas->device()).horizontalAdvance(AText) > MaxW) {
        --Height;
        F.setPixelSize(Height);
    }
    const QFontMetrics Fm(F, C.Canvas->device());
    const int Left = Centre.x() - Fm.horizontalAdvance(AText) / 2;
    // Uses the height left after the shrinking, so a reduced text still sits around the same
    // centre.
    const int Top = Centre.y() - MilRound(Height * 0.547);
    C.Canvas->setFont(F);
    C.Canvas->setBackgroundMode(Qt::TransparentMode);
    // drawText takes the baseline, not the top edge, hence the ascent.
    const int Base = Top + Fm.ascent();
    // This pass lays down just the ring, as four shifted copies; the letters themselves follow
    // when the program runs again with the halo off.
    if (C.Halo) {
        C.Canvas->setPen(C.HaloColor);
        const int H = C.HaloWidth;
        for (const QPoint &D : {QPoint(-H, 0), QPoint(H, 0), QPoint(0, -H), QPoint(0, H)})
            C.Canvas->drawText(Left + D.x(), Base + D.y(), AText);
    } else {
        C.Canvas->setPen(C.LineColor);
        C.Canvas->drawText(Left, Base, AText);
    }
}

TMilFrameShape ShapeOf(const TMilEntry &AEntry, TMilAffiliation AAff)
{
    return MilFrameShape(MilFrameShapeIndex(AEntry.Def.Kind, AAff));
}

// The object rectangle at (AX, AY): the shape's box (raised by 30 for the echelon room),
// scaled, moved and grown by the base width, one more pixel right and below.
QRect ObjectRect(int AX, int AY, const TMilFrameShape &S, bool AEchelonRoom, double ASize)
{
    const double K = ASize / 100.0;
    // At size 48 this is 2 pixels. A friend ground frame without echelon then spans AX - 38 to AX
    // + 39 and AY - 26 to AY + 27, right and bottom exclusive; with echelon room the top moves up
    // to AY - 40.
    const int P = std::max(1, MilRound(ASize / 24));
    const int L = AX + MilRound(S.BoxLeft * K) - P;
    const int T = AY + MilRound((S.BoxTop - (AEchelonRoom ? 30 : 0)) * K) - P;
    const int R = AX + MilRound(S.BoxRight * K) + P + 1;
    const int B = AY + MilRound(S.BoxBottom * K) + P + 1;
    return QRect(L, T, R - L, B - T);
}

// Text ringed by a one-pixel halo, top-left at (AX, ATop). The halo takes whichever of white and
// black stands out more from the text (white around the black captions, black around the orange
// draft mark) and covers all eight neighbours of every letter pixel; both passes are drawn
// without antialiasing, so that each letter pixel borders only the letter or its halo and the text
// reads on a dark map as on a light one.
void HaloText(QPainter *ACanvas, int AX, int ATop, const QString &AText, const QColor &AColor)
{
    // Font and pen stay changed on the canvas afterwards; the caller has to save and restore
    // around it.
    QFont F = ACanvas->font();
    F.setStyleStrategy(QFont::NoAntialias);
    ACanvas->setFont(F);
    const int Base = ATop + ACanvas->fontMetrics().ascent();
    const TColor Text = RgbColor(AColor.red(), AColor.green(), AColor.blue());
    const bool WhiteHalo = ContrastRatio(Text, RgbColor(255, 255, 255)) >= ContrastRatio(Text, RgbColor(0, 0, 0));
    ACanvas->setBackgroundMode(Qt::TransparentMode);
    ACanvas->setPen(WhiteHalo ? Qt::white : Qt::black);
    for (int Dy = -1; Dy <= 1; ++Dy)
        for (int Dx = -1; Dx <= 1; ++Dx)
            if (Dx != 0 || Dy != 0)
                ACanvas->drawText(AX + Dx, Base + Dy, AText);
    ACanvas->setPen(AColor);
    ACanvas->drawText(AX, Base, AText);
}

}  // namespace

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4. The
// value must fit an int.
int MilRound(double AValue) { return static_cast<int>(std::nearbyint(AValue)); }

// Relies on the numeric order of the affiliations matching the order of the frames: value 2 with
// mkAir gives 4 + 2 = 6, the neutral air frame. Values outside 0 to 3 are clamped, and a control
// measure gets 8 whatever its affiliation.
int MilFrameShapeIndex(TMilKind AKind, TMilAffiliation AAff)
{
    const int A = std::clamp(static_cast<int>(AAff), 0, 3);
    if (AKind == mkControl)
        return 8;
    if (AKind == mkAir)
        return 4 + A;
    return A;
}

const TMilFrameShape &MilFrameShape(int AShape)
{
    // Built at the first call and constant from then on, so the returned reference stays valid for
    // callers that keep it while drawing.
    static const QList<TMilFrameShape> Shapes = BuildShapes();
    return Shapes.at(std::clamp(AShape, 0, 8));
}

// Writes the echelon mark as an icon program in frame units, placed upwards from ATop, the top of
// the frame's box. For a company over a top of -50 it is "L 0 -56 0 -76". No mark goes higher than
// 28 above ATop, which fits the 30 that ObjectRect reserves; a taller mark needs more room there.
// Levels not listed give an empty program, which draws nothing.
QString MilEchelonProgram(TMilEchelon AEch, int ATop)
{
    const int T = ATop;
    switch (AEch) {
    case meTeam:
        return QString::asprintf("C 0 %d 8 L -12 %d 12 %d", T - 16, T - 4, T - 28);
    case meSquad:
        return QString::asprintf("D 0 %d 5", T - 14);
    case meSection:
        return QString::asprintf("D -8 %d 5 D 8 %d 5", T - 14, T - 14);
    case mePlatoon:
        return QString::asprintf("D -16 %d 5 D 0 %d 5 D 16 %d 5", T - 14, T - 14, T - 14);
    case meCompany:
        return QString::asprintf("L 0 %d 0 %d", T - 6, T - 26);
    case meBattalion:
        return QString::asprintf("L -7 %d -7 %d L 7 %d 7 %d", T - 6, T - 26, T - 6, T - 26);
    default:
        return {};
    }
}

// Red is in the lowest byte: 0xFF8000 becomes red 0, green 128, blue 255.
QColor MilColor(TMilColor AColor) { return QColor(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF); }

// Mixes each channel with white: black at AKeep 0.4 becomes 153, and white stays 255. The result
// is opaque, as the alpha isn't carried over.
QColor MilLighten(const QColor &AColor, double AKeep)
{
    auto Ch = [AKeep](int V) { return MilRound(V * AKeep + (1 - AKeep) * 255); };
    return QColor(Ch(AColor.red()), Ch(AColor.green()), Ch(AColor.blue()));
}

QString MilTextFace()
{
    static QString Face;
    if (Face.isEmpty()) {
        QFont F(QStringLiteral("Liberation Sans Narrow"));
        F.setBold(true);
        F.setPixelSize(20);
        // Qt silently substitutes a font that isn't installed, so the family really matched is
        // asked for. The answer is kept for the rest of the run.
        const QString Got = QFontInfo(F).family();
        Face = Got.compare(QLatin1String("Liberation Sans Narrow"), Qt::CaseInsensitive) == 0
                   ? QStringLiteral("Liberation Sans Narrow")
                   : QStringLiteral("Liberation Sans");
    }
    return Face;
}

QString MilCaptionFace() { return QStringLiteral("Liberation Sans"); }

// Walks the path and draws its dashes as separate lines. Phase, the position within the dash
// pattern, carries over from one segment to the next, so the pattern runs on round corners and
// along the many short pieces of a curve. The path isn't closed here: a caller wanting a ring
// repeats the first point at the end.
void DrawMilDashes(QPainter *ACanvas, const QList<QPointF> &APoints, int AWidth, const QColor &AColor)
{
    if (!ACanvas || APoints.size() < 2)
        return;
    const int W = std::max(1, AWidth);
    ACanvas->save();
    ACanvas->setPen(QPen(AColor, W, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    ACanvas->setBrush(Qt::NoBrush);
    // Width 2 gives dash 6, gap 4 and period 12. Width 1 takes the fallbacks 4 and 3, with period
    // 8.
    const double Dash = 3 * W > 3 ? 3 * W : 4;
    const double Gap = 2 * W > 2 ? 2 * W : 3;
    const double Period = Dash + Gap + W;  // square caps lengthen each dash by W
    double Phase = 0;
    for (qsizetype I = 1; I < APoints.size(); ++I) {
        const QPointF A = APoints[I - 1], B = APoints[I];
        const double Len = std::hypot(B.x() - A.x(), B.y() - A.y());
        // Points that nearly coincide would make the division below blow up; they add no visible
        // length.
        if (Len < 0.01)
            continue;
        const QPointF Dir = (B - A) / Len;
        double Walked = 0;
        while (Walked < Len) {
            double Step;
            if (Phase < Dash) {
                // A step ends at the end of the dash or of the segment, whichever comes first.
                // With width 2 and a segment of 10, a dash of 6 and 4 of the blank are used; the
                // next segment starts with the other 2 of the blank.
                Step = std::min(Dash - Phase, Len - Walked);
                const QPointF P1 = A + Dir * Walked, P2 = A + Dir * (Walked + Step);
                ACanvas->drawLine(QPoint(MilRound(P1.x()), MilRound(P1.y())), QPoint(MilRound(P2.x()), MilRound(P2.y())));
            } else {
                Step = std::min(Period - Phase, Len - Walked);
            }
            Walked += Step;
            Phase += Step;
            // The tolerance catches sums of fractions that stop just short of the period, which
            // would otherwise cost an extra tiny step.
            if (Phase >= Period - 0.001)
                Phase = 0;
        }
    }
    ACanvas->restore();
}

// Runs an icon program: each command word takes its own arguments from the token stream and draws
// at once through the context. Outside callers start with ADepth 0. Pen, brush and font of the
// canvas stay changed, and so does StrokePercent, so callers save the canvas and reset the
// percentage before they use the context again.
void DrawMilIcon(TMilDrawContext &ACtx, const QString &AProgram, int ADepth)
{
    if (!ACtx.Canvas)
        return;
    TMilDrawContext &C = ACtx;
    TTokens T(AProgram);
    while (!T.AtEnd()) {
        const QString Cmd = T.Next();
        if (Cmd == QLatin1String("L")) {
            // Declarators are evaluated from left to right, so the tokens are read in order.
            // Passing the NextInt calls straight as function arguments would leave their order to
            // the compiler.
            const int X1 = T.NextInt(), Y1 = T.NextInt(), X2 = T.NextInt(), Y2 = T.NextInt();
            StrokePen(C);
            C.Canvas->drawLine(IconPixel(C, X1, Y1), IconPixel(C, X2, Y2));
        } else if (Cmd == QLatin1String("P") || Cmd == QLatin1String("O")) {
            const QPolygon P = ReadPoints(T, C);
            // The points have already been consumed, so skipping a shape that is too short leaves
            // the next command in step.
            if (P.size() < 2)
                continue;
            StrokePen(C);
            if (Cmd == QLatin1String("P"))
                C.Canvas->drawPolyline(P);
            else
                C.Canvas->drawPolygon(P);
        } else if (Cmd == QLatin1String("F")) {
            const QPolygon P = ReadPoints(T, C);
            if (P.size() < 3)
                continue;
            FillPen(C);
            C.Canvas->drawPolygon(P);
        } else if (Cmd == QLatin1String("C") || Cmd == QLatin1String("D")) {
            const int Cx = T.NextInt(), Cy = T.NextInt(), R = T.NextInt();
            if (Cmd == QLatin1String("C"))
                StrokePen(C);
            else
                FillPen(C);
            C.Canvas->drawEllipse(PixelBox(IconPixel(C, Cx - R, Cy - R), IconPixel(C, Cx + R, Cy + R)));
        } else if (Cmd == QLatin1String("E")) {
            const int X1 = T.NextInt(), Y1 = T.NextInt(), X2 = T.NextInt(), Y2 = T.NextInt();
            StrokePen(C);
            C.Canvas->drawEllipse(PixelBox(IconPixel(C, X1, Y1), IconPixel(C, X2, Y2)));
        } else if (Cmd == QLatin1String("U")) {
            const int X1 = T.NextInt(), Y1 = T.NextInt(), X2 = T.NextInt(), Y2 = T.NextInt(), R = T.NextInt();
            StrokePen(C);
            // The program gives the full width of the corner, while drawRoundedRect wants the
            // radius: 20 at scale 0.5 gives 5.
            const double Corner = R * C.IconScale / 2;
            C.Canvas->drawRoundedRect(PixelBox(IconPixel(C, X1, Y1), IconPixel(C, X2, Y2)), Corner, Corner);
        } else if (Cmd == QLatin1String("A")) {
            const int Cx = T.NextInt(), Cy = T.NextInt(), R = T.NextInt(), A1 = T.NextInt(), A2 = T.NextInt();
            StrokePen(C);
            const QPointF Centre = IconPixelF(C, Cx, Cy);
            const double Rho = R * C.IconScale;
            const QRectF Box(Centre.x() - Rho, Centre.y() - Rho, 2 * Rho, 2 * Rho);
            // The device arc runs counter-clockwise from the start to the end point; equal
            // points give the whole ellipse.
            const QPoint P1(MilRound(Centre.x() + Rho * std::cos(Rad(A1))), MilRound(Centre.y() - Rho * std::sin(Rad(A1))));
            const QPoint P2(MilRound(Centre.x() + Rho * std::cos(Rad(A2))), MilRound(Centre.y() - Rho * std::sin(Rad(A2))));
            // Compared as pixels, not as angles, so 0 and 360 count as equal. Their span would
            // come out as 0 below, and no circle would appear.
            if (P1 == P2) {
                C.Canvas->drawEllipse(Box);
            } else {
                // Brings the span into 0 to 359 for a counter-clockwise arc: from 300 to 30 the
                // difference is -270, which becomes 90. Qt counts in sixteenths of a degree, so 90
                // is passed as 1440.
                int Span = (A2 - A1) % 360;
                if (Span < 0)
                    Span += 360;
                C.Canvas->drawArc(Box, A1 * 16, Span * 16);
            }
        } else if (Cmd == QLatin1String("S")) {
            const int Cx = T.NextInt(), Cy = T.NextInt(), R = T.NextInt();
            QList<QPointF> Pts;
            // The 49th point, at 360 degrees, repeats the first and so closes the ring.
            for (int I = 0; I <= 48; ++I) {
                const double Th = Rad(I * 7.5);
                Pts.append(IconPixelF(C, Cx + R * std::cos(Th), Cy - R * std::sin(Th)));
            }
            DrawMilDashes(C.Canvas, Pts, StrokeWidth(C), PassColor(C));
        } else if (Cmd == QLatin1String("T")) {
            const int X = T.NextInt(), Y = T.NextInt(), H = T.NextInt(), W = T.NextInt();
            const QString Text = T.Next();
            if (!Text.isEmpty())
                DrawIconText(C, X, Y, H, W, Text);
        } else if (Cmd == QLatin1String("K")) {
            // Holds for all later strokes, also after the macro that set it returns. A missing
            // number reads as 0 and becomes 10.
            C.StrokePercent = std::max(T.NextInt(), 10);
        } else if (Cmd == QLatin1String("M")) {
            const QString Name = T.Next();
            const int Dx = T.NextInt(), Dy = T.NextInt();
            // Programs at depths 0 to 2 may call macros; one at depth 3 still draws, but its own M
            // commands are skipped. The name and offset are read before this test, so the commands
            // after them stay in step.
            if (ADepth > 2)
                continue;  // nesting limit: a macro calling itself stops here
            const QString Prog = C.Macros ? C.Macros(Name) : MilIconMacro(Name);
            if (Prog.isEmpty())
                continue;
            // Offsets add up through nested macros: one placed at (10, 0) that calls another at
            // (0, 5) draws it at (10, 5). The saved values are put back afterwards, so what
            // follows in the calling program isn't shifted.
            const double Ox = C.OffsetX, Oy = C.OffsetY;
            C.OffsetX += Dx;
            C.OffsetY += Dy;
            DrawMilIcon(C, Prog, ADepth + 1);
            C.OffsetX = Ox;
            C.OffsetY = Oy;
        } else if (Cmd == QLatin1String("FX") || Cmd == QLatin1String("FR")) {
            // The cross uses the frame's scale and ignores icon scale and macro offset, so that it
            // meets the frame: for friend ground the half extents 75 and 50 are the corners. FR
            // draws just the stroke from lower left to upper right.
            const int Wp = MilRound(C.CrossW * C.FrameScale), Hp = MilRound(C.CrossH * C.FrameScale);
            StrokePen(C);
            C.Canvas->drawLine(QPoint(C.X - Wp, C.Y + Hp), QPoint(C.X + Wp, C.Y - Hp));
            if (Cmd == QLatin1String("FX"))
                C.Canvas->drawLine(QPoint(C.X - Wp, C.Y - Hp), QPoint(C.X + Wp, C.Y + Hp));
        }
        // any other token is skipped on its own
    }
}

// Draws one symbol with its origin at (AX, AY). A framed symbol is built in layers: fill, icon,
// frame, echelon. The order matters: the fill would hide the icon, and the frame has to cover the
// ends of icon lines that reach the edge. Control measures take a branch of their own and return
// early. The canvas state is restored on both ways out.
void DrawMilSymbol(QPainter *ACanvas, int AX, int AY, const TMilEntry &AEntry, TMilAffiliation AAff,
                   TMilEchelon AEch, bool APlanned, bool AGhost, double ASize)
{
    if (!ACanvas)
        return;
    const int ShapeNo = MilFrameShapeIndex(AEntry.Def.Kind, AAff);
    const TMilFrameShape &S = MilFrameShape(ShapeNo);
    const int BaseWidth = std::max(1, MilRound(ASize / 24));
    TMilDrawContext C;
    C.Canvas = ACanvas;
    C.X = AX;
    C.Y = AY;
    C.FrameScale = ASize / 100.0;
    C.IconScale = ASize * S.IconScale / 100.0;
    C.CrossW = S.CrossW;
    C.CrossH = S.CrossH;
    ACanvas->save();
    ACanvas->setRenderHint(QPainter::Antialiasing, false);
    ACanvas->setRenderHint(QPainter::TextAntialiasing, true);

    if (ShapeNo == 8) {
        // Control measures: no frame, fill or echelon; a white halo under the line colour.
        C.LineWidth = std::max(2, MilRound(ASize / 20));
        QColor Line = MilColor(MilAffiliationLineColor(AAff));
        C.LineColor = AGhost ? MilLighten(Line, 0.5) : Line;
        C.HaloColor = Qt::white;
        C.HaloWidth = std::max(1, MilRound(ASize / 48));
        // The whole program runs once for the halo and once for the lines. A halo drawn stroke by
        // stroke would cut into strokes already finished.
        C.Halo = true;
        DrawMilIcon(C, AEntry.Icon, 0);
        C.Halo = false;
        // A K command in the first run may have left another percentage, which would make the
        // lines start with a different width than their halo.
        C.StrokePercent = 100;
        DrawMilIcon(C, AEntry.Icon, 0);
        ACanvas->restore();
        return;
    }

    const double K = ASize / 100.0;
    QPolygon Outline;
    // Fill, frame and dashes share these rounded points, so their edges fall on the same pixels.
    for (const QPointF &P : S.Outline)
        Outline.append(QPoint(AX + MilRound(P.x() * K), AY + MilRound(P.y() * K)));
    if (Outline.size() >= 3) {
        const QColor Fill = MilColor(MilAffiliationColor(AAff));
        ACanvas->setPen(Qt::NoPen);
        ACanvas->setBrush(AGhost ? MilLighten(Fill, 0.4) : Fill);
        ACanvas->drawPolygon(Outline);  // open outlines are closed by their chord
    }

    C.LineWidth = BaseWidth;
    C.LineColor = AGhost ? QColor(110, 110, 110) : QColor(Qt::black);
    DrawMilIcon(C, AEntry.Icon, 0);

    // A ghost is dashed even when it isn't planned, and its frame stays black while its fill and
    // icon are paler.
    if (APlanned || AGhost) {
        QList<QPointF> Pts;
        for (const QPoint &P : Outline)
            Pts.append(P);
        // The dashes follow just the points given, so a closed frame needs its first point again
        // for the last side. The open air frames keep their free bottom.
        if (S.Closed && !Pts.isEmpty())
            Pts.append(Pts.first());
        DrawMilDashes(ACanvas, Pts, BaseWidth, Qt::black);
    } else if (Outline.size() >= 2) {
        // Round joins hide the short straight pieces of a curved outline; mitred ones keep the
        // corners of the others sharp.
        ACanvas->setPen(QPen(Qt::black, BaseWidth, Qt::SolidLine, S.Curved ? Qt::RoundCap : Qt::FlatCap,
                             S.Curved ? Qt::RoundJoin : Qt::MiterJoin));
        ACanvas->setBrush(Qt::NoBrush);
        if (S.Closed)
            ACanvas->drawPolygon(Outline);
        else
            ACanvas->drawPolyline(Outline);
    }

    if (AEntry.Def.Kind == mkUnit && AEch != meNone) {
        // The echelon program is in frame units, so the icon's scale must go: for friend ground at
        // size 48 that is 0.48 instead of 0.576. With the icon's scale the mark would sit too high
        // and come out too large. The percentage is reset because the icon may have changed it.
        C.IconScale = C.FrameScale;
        C.StrokePercent = 100;
        C.OffsetX = 0;
        C.OffsetY = 0;
        DrawMilIcon(C, MilEchelonProgram(AEch, MilRound(S.BoxTop)), 0);
    }
    ACanvas->restore();
}

// Draws the symbol, then the caption, the draft mark and the selection frame, the last three
// placed from the same object rectangle. The size is at least 8, as in MilObjectRect, so that
// drawing and rectangle agree.
void DrawMilObject(QPainter *ACanvas, int AX, int AY, const QString &ASymbolId, TMilAffiliation AAff,
                   TMilEchelon AEch, bool APlanned, bool AGhost, bool ADraft, bool ASelected, double ASize,
                   const QString &ACaption)
{
    if (!ACanvas)
        return;
    const TMilEntry E = MilSymbolEntry(ASymbolId);
    const double Size = std::max(8.0, ASize);
    ACanvas->save();  // font, pens and brush come back however the drawing ends
    ACanvas->setRenderHint(QPainter::Antialiasing, false);
    DrawMilSymbol(ACanvas, AX, AY, E, AAff, AEch, APlanned, AGhost, Size);

    const TMilFrameShape &S = ShapeOf(E, AAff);
    const QRect R = ObjectRect(AX, AY, S, E.Def.Kind == mkUnit && AEch != meNone, Size);
    const int RRight = R.x() + R.width();

    if (!ACaption.isEmpty()) {
        // The name reads as the map's other labels do: at the size of the canvas's font.
        QFont F(MilCaptionFace());
        F.setBold(true);
        // QFontInfo gives a pixel size even for a font set in points, where QFont itself would
        // report -1. It has to be read before this function sets a font of its own on the canvas.
        F.setPixelSize(std::max(9, QFontInfo(ACanvas->font()).pixelSize()));
        ACanvas->setFont(F);
        // Clear of the draft mark and the selection frame, which would cross its first letters.
        const int Ring = ASelected ? (ADraft ? 8 : 3) + 1 : (ADraft ? 5 : -1);
        // At size 48 the plain distance is 4 pixels. A selected draft has a ring of 9 and so a
        // distance of 11.
        const int Left = std::max(RRight + std::max(3, MilRound(Size * 0.08)), RRight + Ring + 2);
        // Centres on the frame's box rather than the origin: an air frame from -50 to 35 has its
        // middle at -7.5, which at size 48 lifts the caption by 4 pixels.
        const int Top = AY + MilRound((S.BoxTop + S.BoxBottom) / 2 * Size / 100) - ACanvas->fontMetrics().height() / 2;
        HaloText(ACanvas, Left, Top, ACaption, Qt::black);
    }

    if (ADraft) {
        const QColor Orange(255, 140, 0);
        const QRect D = R.adjusted(-5, -5, 5, 5);
        ACanvas->setPen(QPen(Orange, 1, Qt::DashLine));
        ACanvas->setBrush(Qt::NoBrush);
        // The pen also covers the right and bottom coordinate, so one pixel less keeps the line
        // inside D.
        ACanvas->drawRoundedRect(QRect(D.x(), D.y(), D.width() - 1, D.height() - 1), 4, 4);
        QFont F(MilCaptionFace());
        F.setBold(true);
        F.setPixelSize(std::max(7, MilRound(Size * 0.17)));
        ACanvas->setFont(F);
        const QString Word = QStringLiteral("DRAFT");
        const int W = ACanvas->fontMetrics().horizontalAdvance(Word);
        const int DLeft = D.x(), DRight = D.x() + D.width();
        // Below the selection frame when there is one (it is 2 pixels wide, 3 below the mark).
        const int WordTop = ASelected ? R.y() + R.height() + 8 + 2 : D.y() + D.height() + 1;
        HaloText(ACanvas, (DLeft + DRight - W) / 2, WordTop, Word, Orange);
    }

    if (ASelected) {
        // With a draft mark 5 pixels out, the selection frame moves to 8 so that the two don't
        // overlap. The caption and draft word positions above count on these same numbers.
        const int G = ADraft ? 8 : 3;
        const QRect Sel = R.adjusted(-G, -G, G, G);
        ACanvas->setPen(QPen(QColor(255, 160, 0), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        ACanvas->setBrush(Qt::NoBrush);
        ACanvas->drawRect(QRect(Sel.x(), Sel.y(), Sel.width() - 1, Sel.height() - 1));
    }
    ACanvas->restore();
}

// Gets no echelon, so it reserves the room above for every unit. For a unit without one, the
// result is therefore taller than the rectangle DrawMilObject uses for its marks. Caption, draft
// mark and selection frame lie outside it.
QRect MilObjectRect(int AX, int AY, const QString &ASymbolId, TMilAffiliation AAff, double ASize)
{
    const TMilEntry E = MilSymbolEntry(ASymbolId);
    return ObjectRect(AX, AY, ShapeOf(E, AAff), E.Def.Kind == mkUnit, std::max(8.0, ASize));
}

// Finds the size and origin that centre a symbol without echelon in ARect. For a rectangle under 4
// pixels either way it returns false and leaves the outputs untouched.
bool MilSymbolInRectPlace(const QRect &ARect, const QString &ASymbolId, TMilAffiliation AAff, double &ASize,
                          int &AX, int &AY)
{
    const int W = ARect.width(), H = ARect.height();
    if (W < 4 || H < 4)
        return false;
    const TMilFrameShape &S = ShapeOf(MilSymbolEntry(ASymbolId), AAff);
    const double Bw = S.BoxRight - S.BoxLeft, Bh = S.BoxBottom - S.BoxTop;
    // The tighter direction decides: friend ground, 150 by 100 units, in 80 by 60 pixels gives
    // min(7800 / 156, 5800 / 106) = 50. The added 6 units leave room for the frame's line. Because
    // of the minimum of 8, a symbol in a very small rectangle can reach past its edges.
    ASize = std::max(8.0, std::min((W - 2) * 100.0 / (Bw + 6), (H - 2) * 100.0 / (Bh + 6)));
    const int L = ARect.x(), R = ARect.x() + W, T = ARect.y(), B = ARect.y() + H;
    // Subtracting the box's middle centres the visible frame, not the origin. An air frame with
    // its middle at -7.5 puts the origin 4 pixels lower at size 50.
    AX = (L + R) / 2 - MilRound((S.BoxLeft + S.BoxRight) / 2 * ASize / 100);
    AY = (T + B) / 2 - MilRound((S.BoxTop + S.BoxBottom) / 2 * ASize / 100);
    return true;
}

void DrawMilSymbolInRect(QPainter *ACanvas, const QRect &ARect, const QString &ASymbolId, TMilAffiliation AAff)
{
    double Size = 0;
    int X = 0, Y = 0;
    if (!ACanvas || !MilSymbolInRectPlace(ARect, ASymbolId, AAff, Size, X, Y))
        return;
    ACanvas->save();
    DrawMilSymbol(ACanvas, X, Y, MilSymbolEntry(ASymbolId), AAff, meNone, false, false, Size);
    ACanvas->restore();
}
