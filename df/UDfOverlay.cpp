#include "df/UDfOverlay.h"

#include "df/UDfScene.h"
#include "df/UDfTypes.h"
#include "map/UMGRS.h"
#include "net/UChatTypes.h"

#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace {

constexpr int MaxDots = 1500;
constexpr int MaxLinesPerStation = 60;
constexpr int LinePoints = 12;
constexpr int EllipsePoints = 72;

const QColor FadeTarget(0xE8, 0xE8, 0xE8);  // the map background
const QColor FixRed(0xC8, 0x00, 0x00);
const QColor SimOrange(0xFF, 0x8C, 0x00);
const QColor VirtualBlue(0x00, 0x40, 0x80);

const QColor &StationColour(int AIndex)
{
    static const QColor Palette[6] = {QColor(0x00, 0x60, 0xC0), QColor(0x00, 0x70, 0x00), QColor(0x90, 0x00, 0x90),
                                      QColor(0x00, 0x80, 0x80), QColor(0x8C, 0x4A, 0x00), QColor(0x50, 0x50, 0x50)};
    return Palette[AIndex % 6];
}

double Unit(double AT)
{
    return std::isnan(AT) ? 0.0 : std::clamp(AT, 0.0, 1.0);
}

// The probability picture of the last fix drawn, and the fix it was built for.
struct THeatCache
{
    bool Built = false;
    qint64 ComputedMs = 0;
    int GridW = 0, GridH = 0;
    double North = 0, South = 0, West = 0, East = 0;
    QImage Picture;

    bool Matches(const TDfFix &AFix) const
    {
        return Built && ComputedMs == AFix.ComputedMs && GridW == AFix.GridW && GridH == AFix.GridH &&
               North == AFix.GridNorth && South == AFix.GridSouth && West == AFix.GridWest && East == AFix.GridEast;
    }
};

THeatCache &HeatCache()
{
    static THeatCache Cache;
    return Cache;
}

bool GridUsable(const TDfFix &AFix)
{
    return AFix.GridW >= 1 && AFix.GridW <= 4096 && AFix.GridH >= 1 && AFix.GridH <= 4096 &&
           qint64(AFix.Grid.size()) >= qint64(AFix.GridW) * AFix.GridH;
}

// Saves the painter's state and restores it on every way out.
class TPainterState
{
public:
    explicit TPainterState(QPainter *APainter) : FPainter(APainter) { FPainter->save(); }
    ~TPainterState() { FPainter->restore(); }
    TPainterState(const TPainterState &) = delete;
    TPainterState &operator=(const TPainterState &) = delete;

private:
    QPainter *FPainter;
};

// What one paint needs: the painter, the view, the projection and the density.
struct TDrawCtx
{
    QPainter *P;
    QRect View;
    const TDfProject *Project;
    int Ppi;

    int S(int APixels) const { return ScalePx(APixels, Ppi); }
    QPoint At(double ALat, double ALon) const { return DfProjectPoint(*Project, ALat, ALon); }
    bool Near(const QPoint &APoint, int AMargin96) const
    {
        const int M = S(AMargin96);
        return View.adjusted(-M, -M, M, M).contains(APoint);
    }
    // Round ends and joins for wide pens; a one-pixel pen takes the painter's fast thin lines.
    QPen Pen(const QColor &AColour, int AWidth, Qt::PenStyle AStyle = Qt::SolidLine) const
    {
        if (AWidth <= 1) {
            QPen Thin(AColour, 1, AStyle);
            Thin.setCosmetic(true);
            return Thin;
        }
        return QPen(AColour, AWidth, AStyle, Qt::RoundCap, Qt::RoundJoin);
    }
    void SetFont(int ASize96, bool ABold) const
    {
        QFont F = P->font();
        F.setPixelSize(S(ASize96));
        F.setBold(ABold);
        P->setFont(F);
    }
    // A pixel rectangle from (ALeft, ATop) up to but not including (ARight, ABottom).
    static QRect Box(int ALeft, int ATop, int ARight, int ABottom)
    {
        return QRect(QPoint(ALeft, ATop), QPoint(ARight - 1, ABottom - 1));
    }
    // A white box framed in AFrame holding ALines in black, its top left at AX, AY.
    void TextBox(int AX, int AY, const QStringList &ALines, const QColor &AFrame) const
    {
        const QFontMetrics M(P->font());
        const int Pad = S(3);
        const int LineH = M.height();
        int Width = 0;
        for (const QString &L : ALines)
            Width = std::max(Width, M.horizontalAdvance(L));
        const QRect R = Box(AX, AY, AX + Width + 2 * Pad, AY + int(ALines.size()) * LineH + 2 * Pad);
        P->fillRect(R, Qt::white);
        const int W = S(1);
        P->setPen(QPen(AFrame, W, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        P->setBrush(Qt::NoBrush);
        P->drawRect(QRectF(R).adjusted(W / 2.0, W / 2.0, -W / 2.0, -W / 2.0));  // the frame within R
        P->setPen(Qt::black);
        for (int I = 0; I < ALines.size(); ++I)
            P->drawText(QPoint(AX + Pad, AY + Pad + I * LineH + M.ascent()), ALines[I]);
    }
    // A label's place beside a marker of half-size AHalf at AAt (DfLabelPlace), whole inside the
    // picture and clear of its frame: a marker at the edge or just beyond it gets its label on the
    // inner side; one too far out for any place of its label to reach the picture gets none (a
    // null rectangle).
    QRect LabelInside(const QPoint &AAt, int AHalf, const QSize &ASize, const QList<QRect> &ATaken, int AGap,
                      int ARise) const
    {
        const int Side = AHalf + AGap;
        const QRect Reach(QPoint(AAt.x() - Side - ASize.width(), AAt.y() - std::max(ARise, Side + ASize.height())),
                          QPoint(AAt.x() + Side + ASize.width(), AAt.y() + Side + ASize.height()));
        if (!Reach.intersects(View))
            return QRect();
        const QRect Inside = View.adjusted(S(2), S(2), -S(2), -S(2));
        return DfLabelPlace(AAt, AHalf, ASize, ATaken, AGap, ARise, Inside);
    }
    // The size TextBox gives those lines in the current font.
    QSize TextBoxSize(const QStringList &ALines) const
    {
        const QFontMetrics M(P->font());
        int Width = 0;
        for (const QString &L : ALines)
            Width = std::max(Width, M.horizontalAdvance(L));
        return QSize(Width + 2 * S(3), int(ALines.size()) * M.height() + 2 * S(3));
    }
};

void DrawOwnTrack(const TDrawCtx &C, const TDfScene &AScene)
{
    const QList<TPointF> &Track = AScene.Track;
    QPolygon Line;
    const int Step = C.S(2);
    for (qsizetype I = 0; I < Track.size(); ++I) {
        const QPoint Pt = C.At(Track[I].Y, Track[I].X);
        const bool Last = I == Track.size() - 1;
        if (!Line.isEmpty() && !Last && std::abs(Pt.x() - Line.last().x()) < Step &&
            std::abs(Pt.y() - Line.last().y()) < Step)
            continue;
        Line << Pt;
    }
    if (Line.size() < 2)
        return;
    C.P->setPen(QPen(QColor(0x40, 0x40, 0x40), 1, Qt::DotLine));
    C.P->setBrush(Qt::NoBrush);
    C.P->drawPolyline(Line);
}

const QImage &HeatPicture(const TDfFix &AFix)
{
    THeatCache &Cache = HeatCache();
    if (Cache.Matches(AFix))
        return Cache.Picture;
    QImage Img(AFix.GridW, AFix.GridH, QImage::Format_ARGB32_Premultiplied);
    for (int Y = 0; Y < AFix.GridH; ++Y) {
        auto *Row = reinterpret_cast<QRgb *>(Img.scanLine(Y));
        for (int X = 0; X < AFix.GridW; ++X) {
            const float V = AFix.Grid[qsizetype(Y) * AFix.GridW + X];
            if (std::isnan(V) || V < 0.02f) {
                Row[X] = 0;
                continue;
            }
            const double T = std::min(double(V), 1.0);
            const QColor Col = HeatRamp(T);
            const int A = ClampByte(160 * T);
            Row[X] = qRgba(Col.red() * A / 255, Col.green() * A / 255, Col.blue() * A / 255, A);
        }
    }
    Cache.Picture = Img;
    Cache.Built = true;
    Cache.ComputedMs = AFix.ComputedMs;
    Cache.GridW = AFix.GridW;
    Cache.GridH = AFix.GridH;
    Cache.North = AFix.GridNorth;
    Cache.South = AFix.GridSouth;
    Cache.West = AFix.GridWest;
    Cache.East = AFix.GridEast;
    return Cache.Picture;
}

void DrawHeat(const TDrawCtx &C, const TDfFix &AFix)
{
    if (!GridUsable(AFix))
        return;
    const QPoint NW = C.At(AFix.GridNorth, AFix.GridWest);
    const QPoint SE = C.At(AFix.GridSouth, AFix.GridEast);
    const int W = SE.x() - NW.x(), H = SE.y() - NW.y();
    if (W < 3 || H < 3 || W > 8000 || H > 8000)
        return;
    const QRect Target(NW.x(), NW.y(), W, H);
    if (!Target.intersects(C.View))
        return;
    C.P->setRenderHint(QPainter::SmoothPixmapTransform, false);
    C.P->setCompositionMode(QPainter::CompositionMode_SourceOver);
    C.P->setOpacity(1.0);
    C.P->drawImage(Target, HeatPicture(AFix));
}

void DrawLevels(const TDrawCtx &C, const QList<TDfObservation> &AObs)
{
    QList<const TDfObservation *> Taken;  // newest first
    for (qsizetype I = AObs.size() - 1; I >= 0 && Taken.size() < MaxDots; --I)
        if (AObs[I].HasLevel)
            Taken << &AObs[I];
    if (Taken.isEmpty())
        return;
    double Lo = Taken.first()->LevelDbm, Hi = Lo;
    for (const TDfObservation *O : Taken) {
        Lo = std::min(Lo, O->LevelDbm);
        Hi = std::max(Hi, O->LevelDbm);
    }
    const double Span = std::max(Hi - Lo, 1.0);
    const int R = C.S(3);
    C.P->setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
    for (qsizetype I = Taken.size() - 1; I >= 0; --I) {
        const TDfObservation &O = *Taken[I];
        const QPoint Pt = C.At(O.Lat, O.Lon);
        if (!C.Near(Pt, 8))
            continue;
        const int Grow = I == 0 ? 1 : 0;
        C.P->setBrush(LevelRamp((O.LevelDbm - Lo) / Span));
        C.P->drawEllipse(TDrawCtx::Box(Pt.x() - R - Grow, Pt.y() - R - Grow, Pt.x() + R + 1 + Grow,
                                       Pt.y() + R + 1 + Grow));
    }
}

void DrawBearings(const TDrawCtx &C, const TDfScene &AScene, const TDfOverlayOptions &AOpt,
                  const QList<TDfObservation> &AObs)
{
    double Length = AOpt.BearingLengthM;
    if (!(Length > 0))  // also NaN
        Length = AScene.Settings.MaxRangeKm * 1000;
    Length = std::isnan(Length) ? 500.0 : std::clamp(Length, 500.0, 200000.0);

    // Stations in the order of their first bearing; each one's newest lines, newest first.
    QHash<QString, int> Number;
    QList<QList<const TDfObservation *>> Lines;
    for (const TDfObservation &O : AObs)
        if (O.HasBearing && !Number.contains(O.StationGuid)) {
            Number.insert(O.StationGuid, int(Lines.size()));
            Lines.append(QList<const TDfObservation *>());
        }
    if (Lines.isEmpty())
        return;
    qsizetype Full = 0;
    for (qsizetype I = AObs.size() - 1; I >= 0 && Full < Lines.size(); --I) {
        const TDfObservation &O = AObs[I];
        if (!O.HasBearing)
            continue;
        auto &L = Lines[Number.value(O.StationGuid)];
        if (L.size() < MaxLinesPerStation) {
            L << &O;
            if (L.size() == MaxLinesPerStation)
                ++Full;
        }
    }

    C.P->setBrush(Qt::NoBrush);
    QPolygon Line(LinePoints);
    for (int K = MaxLinesPerStation - 1; K >= 0; --K)
        for (qsizetype S = 0; S < Lines.size(); ++S) {
            if (K >= Lines[S].size())
                continue;
            const TDfObservation &O = *Lines[S][K];
            for (int J = 0; J < LinePoints; ++J) {
                double Lat = O.Lat, Lon = O.Lon;
                if (J > 0)
                    DestinationPoint(O.Lat, O.Lon, O.BearingDeg, Length * J / (LinePoints - 1), Lat, Lon);
                Line.setPoint(J, C.At(Lat, Lon));
            }
            const QColor &Col = StationColour(int(S));
            if (K == 0)
                C.P->setPen(C.Pen(Col, C.S(3)));
            else
                C.P->setPen(C.Pen(BlendColor(Col, FadeTarget, 0.25 + 0.6 * K / MaxLinesPerStation), C.S(1)));
            C.P->drawPolyline(Line);
        }
}

void DrawEllipse(const TDrawCtx &C, const TDfFix &AFix)
{
    if (!(AFix.MajorM > 0) || !(AFix.MinorM > 0))
        return;
    const double O = AFix.OrientDeg * M_PI / 180.0;
    const double SinO = std::sin(O), CosO = std::cos(O);
    QPolygon Ring(EllipsePoints);
    for (int B = 0; B < EllipsePoints; ++B) {
        const double A = B * 2 * M_PI / EllipsePoints;
        const double East = AFix.MajorM * std::cos(A) * SinO + AFix.MinorM * std::sin(A) * CosO;
        const double North = AFix.MajorM * std::cos(A) * CosO - AFix.MinorM * std::sin(A) * SinO;
        double Lat = 0, Lon = 0;
        FromLocalMetres(AFix.Lat, AFix.Lon, East, North, Lat, Lon);
        Ring.setPoint(B, C.At(Lat, Lon));
    }
    C.P->setPen(C.Pen(FixRed, C.S(2)));
    C.P->setBrush(Qt::NoBrush);
    C.P->drawPolygon(Ring);
}

// Draws the fix's marker and label; the label's box, which keeps clear of ATaken where it can
// (a null rectangle when the fix lies too far out to draw).
QRect DrawFixMarker(const TDrawCtx &C, const TDfTask &ATask, const TDfFix &AFix, const QList<QRect> &ATaken)
{
    const QPoint Pt = C.At(AFix.Lat, AFix.Lon);
    if (!C.Near(Pt, 400))
        return QRect();
    const int X = Pt.x(), Y = Pt.y(), R = C.S(9), Arm = C.S(15);
    const QRect Circle = TDrawCtx::Box(X - R, Y - R, X + R + 1, Y + R + 1);
    C.P->setBrush(Qt::NoBrush);
    C.P->setPen(C.Pen(Qt::white, C.S(5)));
    C.P->drawEllipse(Circle);
    C.P->setPen(C.Pen(FixRed, C.S(2)));
    C.P->drawEllipse(Circle);
    C.P->setPen(QPen(FixRed, C.S(2), Qt::SolidLine, Qt::FlatCap));
    C.P->drawLine(X - Arm, Y, X + Arm + 1, Y);
    C.P->drawLine(X, Y - Arm, X, Y + Arm + 1);

    C.SetFont(12, true);
    const QFontMetrics M(C.P->font());
    const QRect Inside = C.View.adjusted(C.S(2), C.S(2), -C.S(2), -C.S(2));  // clear of the map's frame
    const QString Title = DfTaskTitle(ATask);
    const QString Error = QStringLiteral("+/- ") + QString::number(std::llround(AFix.MajorM)) + QStringLiteral(" m (95%)");
    QStringList Lines = {Title + QStringLiteral("  ") + Error, FormatMgrs(AFix.Lat, AFix.Lon, 5)};
    // Where the map is too narrow for the first line, the error goes on a line of its own and a
    // title still too wide is cut short: the label stays whole inside the map.
    const int Room = Inside.width() - 2 * C.S(3);
    if (C.TextBoxSize(Lines).width() > Inside.width())
        Lines = {M.elidedText(Title, Qt::ElideRight, Room), Error, Lines[1]};
    const int Half = M.height() / 2;
    // Beside the marker, clear of the names on the map and of the marker itself; whole inside the
    // picture while any of the marker shows (a label at the edge for a fix out of sight would
    // mislead).
    QList<QRect> Taken = ATaken;
    const QRect Marker = TDrawCtx::Box(X - Arm, Y - Arm, X + Arm + 1, Y + Arm + 1);
    Taken << Marker;
    const QRect Label = DfLabelPlace(Pt, Arm, C.TextBoxSize(Lines), Taken, C.S(4), C.S(10) + Half,
                                     Marker.intersects(C.View) ? Inside : QRect());
    C.TextBox(Label.left(), Label.top(), Lines, FixRed);
    return Label;
}

// The simulated stations as placed for one paint: each one's point and its label's box (null
// when it gets none).
struct TStationMark
{
    QPoint Pt;
    QString Name;
    QRect Label;
};

// Places the simulated stations' labels beside their boxes, clear of ATaken (what lies over the
// picture, the banner) and of each other; ATaken then holds the stations' boxes and labels too.
QList<TStationMark> PlaceSimStations(const TDrawCtx &C, const TDfScene &AScene, QList<QRect> &ATaken,
                                     QList<QRect> *ADrawn)
{
    QList<TStationMark> Stations;
    if (AScene.SimStations.isEmpty())
        return Stations;
    const int B = C.S(5);
    C.SetFont(11, false);
    for (const TSimVehicle &V : AScene.SimStations) {
        const QPoint Pt = C.At(V.Lat, V.Lon);
        if (!C.Near(Pt, 200))
            continue;
        ATaken << TDrawCtx::Box(Pt.x() - B, Pt.y() - B, Pt.x() + B + 1, Pt.y() + B + 1);
        const QRect Label = C.LabelInside(Pt, B, C.TextBoxSize({V.Name}), ATaken, C.S(4), C.S(9));
        Stations.append({Pt, V.Name, Label});
        if (Label.isNull())
            continue;
        ATaken << Label;
        if (ADrawn)
            *ADrawn << Label;
    }
    return Stations;
}

// The simulated targets (when shown), then the stations placed before, then the own vehicle.
// The targets' labels keep clear of ATaken: what lies over the picture, the banner, the
// stations, the fix's marker and label, and each other.
void DrawSimulation(const TDrawCtx &C, const TDfScene &AScene, const TDfOverlayOptions &AOpt,
                    const QList<TStationMark> &AStations, QList<QRect> ATaken, QList<QRect> *ADrawn)
{
    if (AOpt.ShowTruth) {
        const int H = C.S(8);
        for (const TSimEmitter &E : AScene.SimEmitters) {
            if (!E.Target)
                continue;
            const QPoint Pt = C.At(E.Lat, E.Lon);
            if (!C.Near(Pt, 200))
                continue;
            const QPolygon Diamond({QPoint(Pt.x(), Pt.y() - H), QPoint(Pt.x() + H, Pt.y()), QPoint(Pt.x(), Pt.y() + H),
                                    QPoint(Pt.x() - H, Pt.y())});
            C.P->setBrush(Qt::NoBrush);
            C.P->setPen(C.Pen(Qt::white, C.S(4)));
            C.P->drawPolygon(Diamond);
            C.P->setPen(C.Pen(SimOrange, C.S(2)));
            C.P->drawPolygon(Diamond);
            C.SetFont(11, true);
            const QStringList Lines = {QStringLiteral("SIM ") + E.Name + QStringLiteral("  ") + FormatFrequency(E.FreqHz)};
            const QRect Label = C.LabelInside(Pt, H, C.TextBoxSize(Lines), ATaken, C.S(4), C.S(9));
            if (Label.isNull())
                continue;
            ATaken << Label;
            C.TextBox(Label.left(), Label.top(), Lines, SimOrange);
            if (ADrawn)
                *ADrawn << Label;
        }
    }
    C.SetFont(11, false);
    const int B = C.S(5);
    for (const TStationMark &M : AStations) {
        C.P->setPen(QPen(Qt::white, C.S(1), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        C.P->setBrush(VirtualBlue);
        C.P->drawRect(TDrawCtx::Box(M.Pt.x() - B, M.Pt.y() - B, M.Pt.x() + B + 1, M.Pt.y() + B + 1));
        if (!M.Label.isNull())
            C.TextBox(M.Label.left(), M.Label.top(), {M.Name}, VirtualBlue);
    }
    const TSimVehicle &Own = AScene.SimOwn;
    const QPoint Pt = C.At(Own.Lat, Own.Lon);
    if (C.Near(Pt, 50)) {
        const double Phi = Own.HeadingDeg * M_PI / 180.0, Scale = double(C.Ppi < 48 || C.Ppi > 960 ? 96 : C.Ppi) / 96;
        QPolygon Tri;
        for (const QPointF &V : {QPointF(0, -12), QPointF(-7, 8), QPointF(7, 8)}) {
            const double X = V.x() * std::cos(Phi) - V.y() * std::sin(Phi);
            const double Y = V.x() * std::sin(Phi) + V.y() * std::cos(Phi);
            Tri << QPoint(Pt.x() + int(std::lround(X * Scale)), Pt.y() + int(std::lround(Y * Scale)));
        }
        C.P->setPen(C.Pen(Qt::white, C.S(2)));
        C.P->setBrush(QColor(0x00, 0xA0, 0x00));
        C.P->drawPolygon(Tri);
    }
}

const QString BannerText = QStringLiteral("SIMULATION - not real measurements");

// The banner's place: the picture's top left corner, below whatever lies over the map there.
QRect BannerPlace(const TDrawCtx &C, const QList<QRect> &ACovers)
{
    C.SetFont(15, true);
    const QFontMetrics M(C.P->font());
    const int Pad = C.S(5);
    QRect R(C.View.left() + C.S(10), C.View.top() + C.S(10), M.horizontalAdvance(BannerText) + 2 * Pad + 1,
            M.height() + 2 * Pad + 1);
    for (bool Moved = true; Moved;) {
        Moved = false;
        for (const QRect &Cover : ACovers)
            if (Cover.intersects(R)) {
                R.moveTop(Cover.bottom() + 1 + C.S(6));
                Moved = true;
            }
    }
    return R;
}

void DrawBanner(const TDrawCtx &C, const QRect &APlace)
{
    C.SetFont(15, true);
    const QFontMetrics M(C.P->font());
    const QString &Text = BannerText;
    const int X = APlace.left(), Y = APlace.top(), Pad = C.S(5), W = C.S(2);
    const QRect R = TDrawCtx::Box(X, Y, X + M.horizontalAdvance(Text) + 2 * Pad, Y + M.height() + 2 * Pad);
    C.P->fillRect(R, Qt::white);
    C.P->setPen(QPen(Qt::red, W, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    C.P->setBrush(Qt::NoBrush);
    C.P->drawRect(QRectF(R).adjusted(W / 2.0, W / 2.0, 1 - W / 2.0, 1 - W / 2.0));
    C.P->drawText(QPoint(X + Pad, Y + Pad + M.ascent()), Text);
}

} // namespace

QRect DfLabelPlace(const QPoint &AAt, int AHalf, const QSize &ASize, const QList<QRect> &ATaken, int AGap, int ARise,
                   const QRect &ABounds)
{
    const int W = ASize.width(), H = ASize.height();
    const QRect Places[] = {
        QRect(AAt.x() + AHalf + AGap, AAt.y() - ARise, W, H),      // right
        QRect(AAt.x() - AHalf - AGap - W, AAt.y() - ARise, W, H),  // left
        QRect(AAt.x() - W / 2, AAt.y() + AHalf + AGap, W, H),      // below
        QRect(AAt.x() - W / 2, AAt.y() - AHalf - AGap - H, W, H),  // above
    };
    const auto Free = [&](const QRect &APlace) {
        return std::none_of(ATaken.begin(), ATaken.end(), [&](const QRect &ATake) { return ATake.intersects(APlace); });
    };
    const bool Bounded = ABounds.isValid();
    for (const QRect &Place : Places)
        if ((!Bounded || ABounds.contains(Place)) && Free(Place))
            return Place;
    if (!Bounded)
        return Places[0];
    // Moved in from the edges it runs over; a label larger than the picture keeps its top left.
    const auto Inside = [&](QRect APlace) {
        APlace.moveLeft(std::max(ABounds.left(), std::min(APlace.left(), ABounds.right() + 1 - W)));
        APlace.moveTop(std::max(ABounds.top(), std::min(APlace.top(), ABounds.bottom() + 1 - H)));
        return APlace;
    };
    // The first one moved inside that is free, else the one that covers least of what is there.
    QRect Best;
    qint64 BestCover = -1;
    for (const QRect &Place : Places) {
        const QRect Moved = Inside(Place);
        qint64 Cover = 0;
        for (const QRect &Take : ATaken) {
            const QRect Both = Take.intersected(Moved);
            Cover += qint64(Both.width()) * Both.height();
        }
        if (Cover == 0)
            return Moved;
        if (BestCover < 0 || Cover < BestCover) {
            Best = Moved;
            BestCover = Cover;
        }
    }
    return Best;
}

TDfOverlayOptions DefaultDfOverlayOptions()
{
    TDfOverlayOptions O;
    O.ShowBearings = true;
    O.ShowHeat = true;
    O.ShowLevels = true;
    O.ShowEllipse = true;
    O.ShowTruth = false;
    O.BearingLengthM = 20000;
    return O;
}

void DrawDfLayer(QPainter *APainter, const QRect &AViewRect, const TDfScene *AScene, const TDfProject &AProject,
                 const TDfOverlayOptions &AOpt, int APpi)
{
    if (!APainter || !AScene || !AProject)
        return;
    TPainterState Keep(APainter);
    try {
        const TDrawCtx C{APainter, AViewRect, &AProject, APpi};
        if (AScene->Simulating)
            DrawOwnTrack(C, *AScene);
        if (!AScene->HasShown)
            return;
        const TDfFix &Fix = AScene->ShownFix;
        if (AOpt.ShowHeat && Fix.Valid)
            DrawHeat(C, Fix);
        if (AOpt.ShowLevels)
            DrawLevels(C, AScene->ShownObs);
        if (AOpt.ShowBearings)
            DrawBearings(C, *AScene, AOpt, AScene->ShownObs);
    } catch (...) {
        // A broken layer ends for this paint only; the map goes on painting.
    }
}

void DrawDfFixInfo(QPainter *APainter, const QRect &AViewRect, const TDfScene *AScene, const TDfProject &AProject,
                   const TDfOverlayOptions &AOpt, int APpi, const QList<QRect> &ATaken, const QList<QRect> &ACovers,
                   QList<QRect> *ADrawn)
{
    if (!APainter || !AScene || !AProject)
        return;
    TPainterState Keep(APainter);
    try {
        const TDrawCtx C{APainter, AViewRect, &AProject, APpi};
        bool Banner = AScene->Simulating;
        if (AScene->HasShown) {
            const TDfFix &Fix = AScene->ShownFix;
            Banner = Banner || (Fix.Valid && Fix.Simulated);
            const QList<TDfObservation> &Obs = AScene->ShownObs;
            if (!Banner)
                Banner = std::any_of(Obs.cbegin(), Obs.cend(), [](const TDfObservation &O) { return O.Simulated; });
        }
        // The banner's place is fixed first: the labels below keep clear of it and of the bars.
        QList<QRect> KeepClear = ACovers;
        const QRect BannerBox = Banner ? BannerPlace(C, ACovers) : QRect();
        if (Banner)
            KeepClear << BannerBox;
        // The simulated stations' labels are placed next: the fix's label keeps clear of them as
        // well as of the names on the map, and the targets' labels of the fix's label.
        const QList<TStationMark> Stations =
            AScene->Simulating ? PlaceSimStations(C, *AScene, KeepClear, ADrawn) : QList<TStationMark>();
        if (AScene->HasShown && AScene->ShownFix.Valid) {
            if (AOpt.ShowEllipse)
                DrawEllipse(C, AScene->ShownFix);
            const QRect FixLabel = DrawFixMarker(C, AScene->Shown, AScene->ShownFix, ATaken + KeepClear);
            if (!FixLabel.isNull())
                KeepClear << FixLabel;
        }
        if (AScene->Simulating)
            DrawSimulation(C, *AScene, AOpt, Stations, KeepClear, ADrawn);
        if (Banner) {
            DrawBanner(C, BannerBox);
            if (ADrawn)
                *ADrawn << BannerBox;
        }
    } catch (...) {
        // A broken layer ends for this paint only; the map goes on painting.
    }
}

int ScalePx(int APixels, int APpi)
{
    const int Ppi = APpi < 48 || APpi > 960 ? 96 : APpi;
    const qint64 N = qint64(APixels) * Ppi;
    // Rounded to nearest, halves away from zero.
    const qint64 R = N >= 0 ? (N + 48) / 96 : -((-N + 48) / 96);
    return int(std::max<qint64>(R, 1));
}

int ClampByte(double AValue)
{
    if (std::isnan(AValue) || AValue <= 0)
        return 0;
    if (AValue >= 255)
        return 255;
    return int(std::nearbyint(AValue));
}

QColor BlendColor(const QColor &AC1, const QColor &AC2, double AT)
{
    const double T = Unit(AT);
    const QColor A = AC1.toRgb(), B = AC2.toRgb();
    return QColor(ClampByte(A.red() + (B.red() - A.red()) * T), ClampByte(A.green() + (B.green() - A.green()) * T),
                  ClampByte(A.blue() + (B.blue() - A.blue()) * T));
}

QColor LevelRamp(double AT)
{
    static const int Stops[5][3] = {{0, 60, 255}, {0, 200, 255}, {0, 190, 0}, {255, 220, 0}, {230, 0, 0}};
    const double T = Unit(AT);
    const int I = std::min(int(4 * T), 3);
    const double F = 4 * T - I;
    int Ch[3];
    for (int K = 0; K < 3; ++K)
        Ch[K] = ClampByte(Stops[I][K] + (Stops[I + 1][K] - Stops[I][K]) * F);
    return QColor(Ch[0], Ch[1], Ch[2]);
}

QColor HeatRamp(double AT)
{
    const double T = Unit(AT);
    if (T < 0.5)
        return QColor(255, ClampByte(235 - 190 * T), ClampByte(60 - 120 * T));
    return QColor(ClampByte(255 - 80 * (T - 0.5)), ClampByte(140 - 280 * (T - 0.5)), 0);
}

QPoint DfProjectPoint(const TDfProject &AProject, double ALat, double ALon)
{
    const QPointF P = AProject(ALat, ALon);
    const auto Clamp = [](double V) {
        if (!std::isfinite(V))
            return -1000000;
        return int(std::nearbyint(std::clamp(V, -1000000.0, 1000000.0)));
    };
    return QPoint(Clamp(P.x()), Clamp(P.y()));
}
