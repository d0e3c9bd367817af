#pragma once
// UMilDraw: drawing of the catalogue's military symbols: the icon-language interpreter, the
// frame shapes per kind and affiliation, the dash pattern of planned and ghost objects, the
// echelon marks, one map object with caption, draft mark and selection frame, a symbol fitted
// into a rectangle, and the hit rectangle of a drawn object.
//
// Drawing is plain pixel work without antialiasing, so that sizes and positions are exact.
// Main thread only (the face of the icon texts is decided once and kept).

#include "mapobjects/UMilSymbol.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>

#include <functional>

class QPainter;

// What the icon interpreter draws with.
struct TMilDrawContext
{
    QPainter *Canvas = nullptr;
    int X = 0;  // anchor pixel
    int Y = 0;
    double IconScale = 1;   // pixels per icon unit
    double FrameScale = 1;  // pixels per frame unit
    double OffsetX = 0;     // icon-unit offset of the running macro
    double OffsetY = 0;
    QColor LineColor = Qt::black;
    int LineWidth = 1;
    int StrokePercent = 100;  // the "K" value
    bool Halo = false;
    QColor HaloColor = Qt::white;
    int HaloWidth = 0;
    double CrossW = 0;  // cross half-extent of the frame, for "FX" and "FR"
    double CrossH = 0;
    // Macro lookup by exact name; empty means the catalogue's macros (tests give their own).
    std::function<QString(const QString &)> Macros;
};

// The frame geometry of one shape (0 to 8), in frame units.
struct TMilFrameShape
{
    QList<QPointF> Outline;
    bool Closed = true;
    bool Curved = false;
    double BoxLeft = 0, BoxTop = 0, BoxRight = 0, BoxBottom = 0;
    double IconScale = 1;
    double CrossW = 0, CrossH = 0;
};

// Round half to even, as every pixel position here is rounded.
int MilRound(double AValue);
// The shape number of a kind and affiliation: 8 for control measures, 4 + affiliation for air,
// else the affiliation.
int MilFrameShapeIndex(TMilKind AKind, TMilAffiliation AAff);
const TMilFrameShape &MilFrameShape(int AShape);
// The icon program of an echelon mark for a box top (frame units); empty for meNone.
QString MilEchelonProgram(TMilEchelon AEch, int ATop);
// A $00BBGGRR colour as a QColor, and lightened toward white: each channel becomes
// round(channel * AKeep + (1 - AKeep) * 255).
QColor MilColor(TMilColor AColor);
QColor MilLighten(const QColor &AColor, double AKeep);
// The face of the icon texts: the condensed sans-serif when the system has it, else the plain
// one; decided at the first call.
QString MilTextFace();
// The face of captions and the draft mark.
QString MilCaptionFace();

// Dashes along a polyline (phase carried across segments), mitred joins and square caps.
void DrawMilDashes(QPainter *ACanvas, const QList<QPointF> &APoints, int AWidth, const QColor &AColor);

// Runs an icon program; ADepth is 0 for a symbol's own program.
void DrawMilIcon(TMilDrawContext &ACtx, const QString &AProgram, int ADepth);
// Frame, fill, icon and echelon mark of one catalogue entry at (AX, AY), ASize pixels for
// 100 frame units.
void DrawMilSymbol(QPainter *ACanvas, int AX, int AY, const TMilEntry &AEntry, TMilAffiliation AAff,
                   TMilEchelon AEch, bool APlanned, bool AGhost, double ASize);
// One map object: the symbol, its caption on the right, the draft mark and the selection frame.
// The caption is bold at the pixel size of the canvas's font (the map's labels), at least 9.
void DrawMilObject(QPainter *ACanvas, int AX, int AY, const QString &ASymbolId, TMilAffiliation AAff,
                   TMilEchelon AEch, bool APlanned, bool AGhost, bool ADraft, bool ASelected, double ASize,
                   const QString &ACaption);
// The rectangle a drawn object occupies (right and bottom exclusive, as QRect's width and
// height give them), for hit tests; units always keep room for an echelon mark.
QRect MilObjectRect(int AX, int AY, const QString &ASymbolId, TMilAffiliation AAff, double ASize);
// Where and how large DrawMilSymbolInRect draws; false when the rectangle is too small.
bool MilSymbolInRectPlace(const QRect &ARect, const QString &ASymbolId, TMilAffiliation AAff, double &ASize,
                          int &AX, int &AY);
// A catalogue symbol scaled and centred into a rectangle (palette and library previews).
void DrawMilSymbolInRect(QPainter *ACanvas, const QRect &ARect, const QString &ASymbolId, TMilAffiliation AAff);
