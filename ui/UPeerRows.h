#pragma once
// The rows of the main window's station list and group list: heights, colours and texts as
// plain functions, and the painting of one row on any QPainter in device pixels. The window's
// owner-draw handlers (Unit1ChatLists) gather a row's data and call these. Lengths are given at
// 96 pixels per inch and scaled to APPI. Main thread only (fonts).

#include "ui/UColorSchemes.h"
#include "ui/UModernUI.h"
#include "net/UChatTypes.h"

#include <QFont>
#include <QString>

class QPainter;
class QRect;

// What a station row shows besides the station's record.
struct TPeerRow
{
    TPeerInfo Peer;
    bool Own = false;      // this station's own row
    QString Subtitle;      // the second line: address and its notes
    QString VersionMark;   // "", "older version" or "v" + version
    bool Typing = false;   // the station shown as typing
    bool Blinking = false; // unread, in the phase of the blink that shows it
    bool Selected = false; // this station's chat is open
};

// The station list's colours and font and the density it is drawn at.
struct TPeerListLook
{
    TColorScheme Scheme = csMsDosGreen;
    TColor ListBg = clBlack;
    TColor Text = clWhite;
    TColor DimText = clSilver;
    QFont Font;  // the list's font, sized in pixels
    int PPI = 96;
};

// The list's font at 8 points, which measures and writes the second line, latency and version.
QFont PeerSmallFont(const QFont &AListFont, int APPI);

// 36 (scaled) for the own row; 50 for another station whose second line and latency text do not
// fit on one line beside its version mark, else 36. AClientWidth is the list's client width.
int PeerRowHeight(const TPeerRow &ARow, const QFont &ASmallFont, int AClientWidth, int APPI);
// A row this high or higher writes the latency on a third line.
bool IsTallPeerRow(int ARowHeight, int APPI);

// "ms -" before the first measurement (below 0), else the number and " ms".
QString LatencyText(int ALatencyMs);
// ASecondLine before the first measurement; else green below 80 ms, orange up to 249 ms and red
// from 250 ms, each made readable on ABack.
TColor LatencyColor(int ALatencyMs, TColor ASecondLine, TColor ABack);
// Green, orange, red or grey for online, away, busy and offline, made readable on ABack.
TColor PresenceDotColor(TPresenceStatus AStatus, TColor ABack);
// An unread row in its blink phase: the list's background and text mixed under the terminal
// schemes, light yellow under the others.
TColor UnreadRowColor(TColorScheme AScheme, TColor AListBg, TColor AText);
// Black on an unread colour of luminance 128 or more, else white.
TColor UnreadRowTextColor(TColor AUnreadColor);
// The open chat's row: the list's background darkened on a light list, lightened on a dark one.
TColor SelectedRowColor(TColor AListBg);
// The background and text colour of a station row.
void PeerRowColors(const TPeerRow &ARow, const TPeerListLook &ALook, TColor &ABack, TColor &AText);

// One station row in ARect; ARect's height is the row's height.
void DrawPeerRow(QPainter &ACanvas, const QRect &ARect, const TPeerRow &ARow, const TPeerListLook &ALook);

// What a group row shows.
struct TGroupRow
{
    QString Name;
    int MemberCount = -1;  // -1: not known
    QString Role;          // " [Owner]", " [Member]" or empty (neither)
    int Unread = 0;        // unread messages of the group's chat
    bool Selected = false;
};

// "%d member(s)" when the count is known, then "  -  you are the owner", "  -  you are a member"
// or "  -  not a member"; without a count the role alone.
QString GroupRowSubtitle(int AMemberCount, const QString &ARole);
// One group row in ARect, in the colours of UiColors.
void DrawGroupRow(QPainter &ACanvas, const QRect &ARect, const TGroupRow &ARow, int APPI);

// The late mark of a message: a clock face with its hands at three o'clock, in the square of
// side ASide at AX, AY, in AColor with a pen of 1 pixel scaled to APPI. The painter's state is
// left as it was.
void DrawLateClock(QPainter &ACanvas, int AX, int AY, int ASide, TColor AColor, int APPI);
