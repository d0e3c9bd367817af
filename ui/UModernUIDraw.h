#pragma once
// The drawing routines of the custom-drawn surfaces: fonts, anti-aliased rounded rectangles
// and ellipses, glyph and ellipsis text, avatars with their station pictograms, presence dots,
// count badges and the dark title bar. They paint on any QPainter in device pixels with the
// colours of UModernUI. Main thread only; the font names are looked up once per process.

#include "ui/UModernUI.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

enum TFontStyle : int { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = int;  // TFontStyle values or-ed together

QColor ToQColor(TColor AColor);  // opaque; system colours resolved
TColor FromQColor(const QColor &AColor);  // its red, green and blue; alpha dropped

// The installed icon font (empty when there is none) and the UI font (PickIconFont, PickUiFont
// over the installed families), decided at the first call.
QString IconFontName();
QString UiFontName();
// What shows the icon-font characters AGlyph in IconFontName: AGlyph itself in a Segoe icon
// font, its Material equivalents in Material Icons. Empty when there is no icon font, a
// character has no equivalent or the font lacks its glyph: the caller shows its letters.
QString IconFontText(const QString &AGlyph);
// The fixed-pitch font of code and reports: "Consolas" where installed, else the desktop's fixed
// font, APixelHeight pixels high (at least 1).
QFont CodeFont(int APixelHeight);

// AFace (UiFontName when empty) with a character height of APixelHeight pixels (at least 1),
// AStyle.
QFont CanvasFont(int APixelHeight, TFontStyles AStyle, const QString &AFace = QString());
// The painter's font: CanvasFont; text is drawn in AColor.
void SetCanvasFont(QPainter &ACanvas, int APixelHeight, TFontStyles AStyle, TColor AColor,
                   const QString &AFace = QString());

// A rounded rectangle, odd-even fill; the radius is cut to half the height and half the width,
// and a corner diameter below 1 gives the plain rectangle.
QPainterPath RoundRectPath(qreal AX, qreal AY, qreal AW, qreal AH, qreal ARadius);
// Anti-aliased; a fill or border of clNone is left out, a box without width or height draws
// nothing. The border lies inside the box. The painter's state is left as it was.
void DrawRoundRect(QPainter &ACanvas, const QRect &ABox, int ARadius, TColor AFill,
                   TColor ABorder, int ABorderWidth);
// A message bubble: DrawRoundRect with a 1-pixel border, left out when it is the fill's own
// colour. Nothing for a box without height.
void DrawBubbleRect(QPainter &ACanvas, const QRect &ABox, TColor AFill, TColor ABorder, int ARadius);
void DrawEllipse(QPainter &ACanvas, const QRect &ABox, TColor AFill, TColor ABorder,
                 int ABorderWidth);

// AGlyph in the icon font at APixelHeight, centred in ABox; when the icon font cannot show it
// (IconFontText empty) AFallback in the bold UI font at max(8, 3/4 of the height). An empty
// text draws nothing.
void DrawGlyphText(QPainter &ACanvas, const QRect &ABox, const QString &AGlyph,
                   const QString &AFallback, int APixelHeight, TColor AColor);
// One line in the painter's font, vertically centred, cut with an end ellipsis; AAlign is
// Qt::AlignLeft or Qt::AlignHCenter. Nothing for an empty text or a box without width.
void DrawEllipsisText(QPainter &ACanvas, const QRect &ABox, const QString &AText,
                      Qt::Alignment AAlign);
// AText broken into the lines a word-wrapping label of AWidth pixels shows in AFont; its own
// line breaks are kept.
QStringList WrapLines(const QFont &AFont, int AWidth, const QString &AText);

// The pictogram of a station icon in a 14-pixel box (at 96 pixels per inch) at AX, AY.
void DrawPeerIcon(QPainter &ACanvas, TPeerIcon AIcon, int AX, int AY, int APPI);
// A circular avatar in ABox: ATint (AvatarColor(AKey) when clNone), then the icon's pictogram,
// else AGlyph when the icon font shows it, else the initials of AName.
void DrawAvatar(QPainter &ACanvas, const QRect &ABox, const QString &AName, const QString &AKey,
                const QString &AGlyph, TPeerIcon AIcon, TColor ATint, int APPI);
// A dot of diameter AD centred on ACX, ACY, on a ring (left out when clNone).
void DrawPresenceDot(QPainter &ACanvas, int ACX, int ACY, int AD, TColor ADot, TColor ARing);
// "1" to "99", then "99+": the text of a count pill.
QString CountBadgeText(int ACount);
// A count pill ("1" to "99", then "99+") whose right edge is ARight and vertical centre ACY;
// returns its width, 0 when nothing is drawn (a count of 0 or less).
int DrawCountBadge(QPainter &ACanvas, int ARight, int ACY, int ACount, int APPI);
