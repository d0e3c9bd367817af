#pragma once
// UDfOverlay: direction finding drawn on a map picture with QPainter only (no widgets), so that
// the map tab, kelvor-dfsim --render and offscreen tests share it.
//
// DrawDfLayer goes under the map's own layers: the own track while simulating, the probability
// area, the signal dots and the lines of bearing of the task the centre has selected.
// DrawDfFixInfo goes above them: the 95 % ellipse, the fix marker and its label, the simulated
// emitters, virtual stations and own vehicle, and the simulation banner.
//
// Both draw a scene the DF centre published (TDfScene) and do nothing without a painter, a scene
// or a projection; both save and restore the
// painter's state and drop any exception raised while drawing, so a broken layer never stops the
// map from painting. Main thread only (the cached probability picture is not guarded).

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <functional>

class QPainter;
struct TDfScene;

// What the DF layers draw; the map tab holds one and passes it by reference.
struct TDfOverlayOptions
{
    bool ShowBearings = true;     // lines of bearing
    bool ShowHeat = true;         // probability area
    bool ShowLevels = true;       // signal dots
    bool ShowEllipse = true;      // error ellipse
    bool ShowTruth = false;       // simulated transmitters
    double BearingLengthM = 20000; // 0 or less: the settings' maximum range
};

// Latitude, longitude in degrees -> pixel of the picture drawn on.
using TDfProject = std::function<QPointF(double ALat, double ALon)>;

TDfOverlayOptions DefaultDfOverlayOptions();

// The layer under the map's own layers.
void DrawDfLayer(QPainter *APainter, const QRect &AViewRect, const TDfScene *AScene, const TDfProject &AProject,
                 const TDfOverlayOptions &AOpt, int APpi);
// The layer above them. ATaken: what the picture shows already of names (boxes in its pixels),
// which the fix's label keeps clear of where it can. ACovers: what lies over the picture (bars
// laid over the map), which the simulation banner goes below and every label keeps clear of.
// ADrawn, when given, gets the boxes of the simulated targets' labels and of the banner.
void DrawDfFixInfo(QPainter *APainter, const QRect &AViewRect, const TDfScene *AScene, const TDfProject &AProject,
                   const TDfOverlayOptions &AOpt, int APpi, const QList<QRect> &ATaken = {},
                   const QList<QRect> &ACovers = {}, QList<QRect> *ADrawn = nullptr);

// A length given in pixels at 96 dpi at density APpi (96 outside 48..960), rounded, at least 1.
int ScalePx(int APixels, int APpi);
// Where a label of ASize goes beside a marker at AAt reaching AHalf from it: right of it (its top
// ARise above AAt), else left of it, below or above, AGap away: the first place that overlaps
// none of ATaken; on the right when every place does. With ABounds (the visible picture) a place
// must also lie inside it; where none does, the places are tried again moved just inside it, and
// when every one of those overlaps something, the one that covers least of it is the answer.
QRect DfLabelPlace(const QPoint &AAt, int AHalf, const QSize &ASize, const QList<QRect> &ATaken, int AGap, int ARise,
                   const QRect &ABounds = QRect());
// Probability 0..1: pale yellow to red. NaN counts as 0.
QColor HeatRamp(double AT);
// Relative signal level 0..1: blue, cyan, green, yellow, red. NaN counts as 0.
QColor LevelRamp(double AT);
// AC1 moved the fraction AT (0..1, NaN as 0) of the way to AC2; opaque.
QColor BlendColor(const QColor &AC1, const QColor &AC2, double AT);
// 0 for NaN or <= 0, 255 from 255 on, else rounded to nearest (halves to even).
int ClampByte(double AValue);
// A projected point as whole pixels: each coordinate clamped into +-1000000, NaN or infinite
// becoming -1000000.
QPoint DfProjectPoint(const TDfProject &AProject, double ALat, double ALon);
