// TGpkgVector::Draw: the overlay layers painted with QPainter (QtGui, no widgets), kept out of
// kelvor_map so that the map's file and projection code stays Qt Core only.

#include "map/UGeoPackage.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace {

// The state of one Draw.
struct TGpkgDrawCtx {
    QPainter *Cv = nullptr;
    QRect View;  // the pixel rectangle drawn
    // Everything here is set once by Draw and then only read, so the helpers take the context as
    // const and paint through Cv.
    QRect Cull;  // View grown by the margin
    double VW = 0, VS = 0, VE = 0, VN = 0;  // degree box of features worth projecting
    const TGpkgProjector *Proj = nullptr;
    int Zoom = 0;
    double Scale = 1;  // screen pixels per inch / 96
    int LineW = 1;
};

// Rounded half to even, as every rounding of the map's drawing.
int RoundI(double AValue)
{
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return int(std::nearbyint(AValue));
}

// TColor keeps red in its lowest byte, then green, then blue, so 0x0000FF is pure red. The result
// is opaque.
QColor ToQColor(TColor AColor)
{
    return QColor(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF);
}

// Screen coordinates are kept well inside what the drawing calls handle.
int ClampCoord(double AValue)
{
    // Only NaN differs from itself. std::clamp would hand it on, and converting NaN to int is
    // undefined.
    if (!(AValue == AValue))
        return 0;
    // The clamp works on the double, so an infinite or huge value is cut to 30000000 before the
    // conversion to int.
    return int(std::clamp(std::nearbyint(AValue), -30000000.0, 30000000.0));
}

QPoint ToScreenPoint(const TGpkgDrawCtx &C, const TGpkgPoint &P)
{
    const QPointF S = (*C.Proj)(P.Lat, P.Lon);
    return QPoint(ClampCoord(S.x()), ClampCoord(S.y()));
}

// Tests the degree box first, which needs no projection, and then the projected box. ALeftMargin
// widens the area on the left only, for points whose label reaches into the view from outside.
bool FeatureInView(const TGpkgDrawCtx &C, const TGpkgFeature &F, int ALeftMargin)
{
    if (F.East < C.VW || F.West > C.VE || F.North < C.VS || F.South > C.VN)
        return false;
    // Two opposite corners are enough, and the min and max below put them in order. Built from two
    // points, a QRect includes both, so a single point gives a 1 by 1 box that can still
    // intersect.
    const QPoint A = ToScreenPoint(C, TGpkgPoint{F.North, F.West});
    const QPoint B = ToScreenPoint(C, TGpkgPoint{F.South, F.East});
    const QRect Box(QPoint(std::min(A.x(), B.x()), std::min(A.y(), B.y())),
                    QPoint(std::max(A.x(), B.x()), std::max(A.y(), B.y())));
    return Box.intersects(C.Cull.adjusted(-ALeftMargin, 0, 0, 0));
}

// Projects each visible feature once and keeps the rings, because the fill needs the common pixel
// box of all shapes before its layer can be sized, and the outlines use the same rings again.
void DrawPolygons(const TGpkgDrawCtx &C, const TGpkgLayer &L)
{
    struct TProjected {
        QList<QPolygon> Rings;
    };
    QList<TProjected> Shapes;
    QRect Box;
    bool HasBox = false;
    for (const TGpkgFeature &F : L.Features) {
        if (F.Kind != gkPolygon || !FeatureInView(C, F, 0))
            continue;
        TProjected Shape;
        for (const QList<TGpkgPoint> &Ring : F.Parts) {
            // Fewer than three vertices enclose no area, so such a ring gets neither fill nor
            // outline.
            if (Ring.size() < 3)
                continue;
            QPolygon Poly;
            Poly.reserve(Ring.size());
            for (const TGpkgPoint &P : Ring) {
                const QPoint S = ToScreenPoint(C, P);
                Poly << S;
                // The first vertex has to start the box: growing a default QRect would pull the
                // screen origin into it.
                if (!HasBox) {
                    Box = QRect(S, S);
                    HasBox = true;
                } else {
                    Box.setLeft(std::min(Box.left(), S.x()));
                    Box.setTop(std::min(Box.top(), S.y()));
                    Box.setRight(std::max(Box.right(), S.x()));
                    Box.setBottom(std::max(Box.bottom(), S.y()));
                }
            }
            Shape.Rings << Poly;
        }
        if (!Shape.Rings.isEmpty())
            Shapes << Shape;
    }
    if (Shapes.isEmpty())
        return;

    // The fill: every feature painted opaque, even-odd (holes stay open), on a layer of its own
    // that is then laid over the canvas at 64/255, so overlapping features do not darken.
    const QRect Fill = Box.adjusted(0, 0, 1, 1).intersected(C.View);
    // Clipping to the view keeps the layer no larger than the drawn rectangle, however far the
    // polygons extend. It is empty when the shapes touch only the margin; their outlines are still
    // drawn.
    if (!Fill.isEmpty()) {
        QImage Layer(Fill.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, so it must be cleared before anything is painted on
        // it.
        Layer.fill(Qt::transparent);
        {
            // This block ends the layer's painter before the image is drawn onto the canvas.
            QPainter P(&Layer);
            // Moves view pixels to layer pixels: with Fill starting at (100, 50), a vertex at
            // (130, 70) lands on (30, 20).
            P.translate(-Fill.topLeft());
            P.setPen(Qt::NoPen);
            P.setBrush(ToQColor(L.Color));
            for (const TProjected &S : Shapes) {
                // One path for each feature, so the even-odd rule counts only that feature's own
                // rings and an overlapping neighbour cannot punch a hole.
                QPainterPath Path;
                Path.setFillRule(Qt::OddEvenFill);
                for (const QPolygon &Ring : S.Rings)
                    Path.addPolygon(QPolygonF(Ring));
                P.drawPath(Path);
            }
        }
        C.Cv->save();
        // The opacity applies to this one image; the restore below brings the outlines back to the
        // former value.
        C.Cv->setOpacity(64.0 / 255.0);
        C.Cv->drawImage(Fill.topLeft(), Layer);
        C.Cv->restore();
    }

    QPen Pen(ToQColor(L.Color), C.LineW, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    C.Cv->setPen(Pen);
    C.Cv->setBrush(Qt::NoBrush);
    for (const TProjected &S : Shapes)
        for (const QPolygon &Ring : S.Rings)
            C.Cv->drawPolygon(Ring);
}

void DrawLines(const TGpkgDrawCtx &C, const TGpkgLayer &L)
{
    // The white casing is two pixels wider than the line and drawn first, which leaves one white
    // pixel showing on either side.
    const QPen Casing(Qt::white, C.LineW + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QPen Line(ToQColor(L.Color), C.LineW, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    C.Cv->setBrush(Qt::NoBrush);
    for (const TGpkgFeature &F : L.Features) {
        if (F.Kind != gkLine || !FeatureInView(C, F, 0))
            continue;
        for (const QList<TGpkgPoint> &Part : F.Parts) {
            if (Part.size() < 2)
                continue;
            QPolygon Poly;
            Poly.reserve(Part.size());
            for (const TGpkgPoint &P : Part)
                Poly << ToScreenPoint(C, P);
            C.Cv->setPen(Casing);
            C.Cv->drawPolyline(Poly);
            C.Cv->setPen(Line);
            C.Cv->drawPolyline(Poly);
        }
    }
}

void DrawPoints(const TGpkgDrawCtx &C, const TGpkgLayer &L)
{
    // Labels start at zoom 9. The left margin is 250 pixels at 96 pixels per inch, 375 at 144.
    const bool Labels = C.Zoom > 8;
    const int LeftMargin = Labels ? RoundI(250 * C.Scale) : 0;
    // At scale 1 the radius is 4 from zoom 6 on and 2 below; at scale 2 it is 7 and 3.
    const int R = C.Zoom > 5 ? std::max(2, RoundI(3.5 * C.Scale)) : std::max(1, RoundI(1.5 * C.Scale));
    QFont Font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    Font.setBold(true);
    // The product is a double from the left on, so scale 1 gives 10.67 and a size of 11. The
    // minimum of 1 is needed because Qt refuses a pixel size of 0.
    Font.setPixelSize(std::max(1, RoundI(C.Scale * 768 / 72)));
    C.Cv->setFont(Font);
    const QFontMetrics Metrics(Font);
    const int H = Metrics.height();
    const QPen Outline = C.Zoom > 5 ? QPen(Qt::white, std::max(1, RoundI(C.Scale)))
                                    : QPen(ToQColor(L.Color), 1);
    for (const TGpkgFeature &F : L.Features) {
        if (F.Kind != gkPoint || !FeatureInView(C, F, LeftMargin))
            continue;
        for (int I = 0; I < F.Parts.size(); ++I) {
            if (F.Parts[I].isEmpty())
                continue;
            const QPoint S = ToScreenPoint(C, F.Parts[I].first());
            C.Cv->setPen(Outline);
            C.Cv->setBrush(ToQColor(L.Color));
            // The outline is centred on the edge: the dot covers (x - r, y - r) to (x + r + 1, y + r + 1).
            C.Cv->drawEllipse(QRect(S.x() - R, S.y() - R, 2 * R, 2 * R));
            // Only the first part carries the label, so a feature of many points shows its name
            // once.
            if (I > 0 || !Labels || F.Name.isEmpty())
                continue;
            // A name of 41 characters becomes 37 plus three dots, 40 in all.
            const QString Text = F.Name.size() > 40 ? F.Name.left(37) + "..." : F.Name;
            const int Tx = S.x() + R + RoundI(3 * C.Scale), Ty = S.y() - H / 2;
            const QRect TextRect(Tx, Ty, Metrics.horizontalAdvance(Text), H);
            if (!TextRect.intersects(C.View))
                continue;
            // drawText places the baseline, so the ascent is added to make AY the top of the text.
            auto Put = [&](int AX, int AY) { C.Cv->drawText(QPoint(AX, AY + Metrics.ascent()), Text); };
            // Four white copies shifted by one pixel form a halo; the dark text must come last to
            // lie on top.
            C.Cv->setPen(Qt::white);
            Put(Tx - 1, Ty);
            Put(Tx + 1, Ty);
            Put(Tx, Ty - 1);
            Put(Tx, Ty + 1);
            C.Cv->setPen(QColor(0x20, 0x20, 0x20));
            Put(Tx, Ty);
        }
    }
}

}  // namespace

void TGpkgVector::Draw(QPainter &ACv, const QRect &AView, double AViewW, double AViewS, double AViewE, double AViewN,
                       const TGpkgProjector &AProj, int AZoom, int APPI) const
{
    if (AView.isEmpty() || FLayers.isEmpty() || !AProj)
        return;
    TGpkgDrawCtx C;
    C.Cv = &ACv;
    C.View = AView;
    C.Proj = &AProj;
    C.Zoom = AZoom;
    C.Scale = APPI > 0 ? APPI / 96.0 : 1.0;
    C.LineW = std::max(1, RoundI(2 * C.Scale));
    const int Margin = RoundI(20 * C.Scale);
    C.Cull = AView.adjusted(-Margin, -Margin, Margin, Margin);
    // The pixel margin in degrees: 10 degrees over 1000 pixels with a margin of 20 give 0.2, and
    // the west side moves out by 2.6 degrees, or 260 pixels, enough for the 250 of the labels.
    const double Dx = std::abs(AViewE - AViewW) / AView.width() * Margin;
    const double Dy = std::abs(AViewN - AViewS) / AView.height() * Margin;
    // Point labels extend to the right of their point: the west side reaches 13 times as far.
    C.VW = AViewW - 13 * Dx;
    C.VE = AViewE + Dx;
    C.VS = AViewS - Dy;
    C.VN = AViewN + Dy;

    ACv.save();  // pen, brush and font come back also when drawing fails
    try {
        // Three passes over all layers, so a polygon of a later layer cannot cover the lines or
        // points of an earlier one.
        for (const TGpkgLayer &L : FLayers)
            if (L.Visible)
                DrawPolygons(C, L);
        for (const TGpkgLayer &L : FLayers)
            if (L.Visible)
                DrawLines(C, L);
        for (const TGpkgLayer &L : FLayers)
            if (L.Visible)
                DrawPoints(C, L);
    } catch (...) {
        ACv.restore();
        throw;
    }
    ACv.restore();
}
