#pragma once
// The rows of the main window's chat list: what a row is, its texts (time, title, preview line,
// hint), the signatures that decide when the list is refilled or repainted, the geometry of a
// row and its painting on any QPainter in device pixels. The window (Unit1ChatRows) gathers a
// row's data and calls these. Lengths are given at 96 pixels per inch and scaled to APPI. Main
// thread only (fonts).

#include "ui/UModernUI.h"
#include "net/UChatTypes.h"

#include <QList>
#include <QRect>
#include <QString>

class QPainter;

enum TChatRowKind : int { crRoom, crLink, crGroup, crPeer };

// One row of the list: the conversation it opens and the title shown and searched; Peer is the
// station's record on a station row, empty otherwise.
struct TChatRowInfo
{
    TChatRowKind Kind = crRoom;
    QString Key;
    QString Title;
    TPeerInfo Peer;
};

// The last message of a conversation as its row shows it; Has false: it has no messages.
struct TChatPreview
{
    bool Has = false;
    QString Text;    // at most ChatPreviewMaxChars characters
    QString Sender;  // the stored sender name; empty for a notice of the program
    bool Outgoing = false;
    TDateTime When = 0;
};

constexpr int ChatPreviewMaxChars = 160;

// A message body on one line: CR LF, then single LF and CR, each become one blank; cut to its
// first ChatPreviewMaxChars characters.
QString PreviewBodyText(const QString &ABody);

// Empty for AWhen at or below 0; against ANow's calendar day: "hh:nn" today, "Yesterday", the
// English short day name two to six days ago, else "dd-mm-yy" (older or any later day).
QString ChatListTimeText(TDateTime AWhen, TDateTime ANow);

// The filter (trimmed) is empty or the title contains it, without regard to case.
bool ChatRowMatches(const QString &ATitle, const QString &AFilter);

// Kind as a number, key, "=", title and #1 for every row: the list's items change only when it
// does.
QString ChatRowSignature(const QList<TChatRowInfo> &ARows);

// What a row shows besides its record; the window fills it.
struct TChatRowFacts
{
    TChatPreview Preview;
    int Unread = 0;
    bool Typing = false;     // a station row whose station is typing
    bool LateArrow = false;  // the conversation carries the late-message arrow
    QString RoomTitle;       // a network room's title
    int GroupMembers = 0;    // stored members of a group
    QString GroupRole;       // " [Owner]", " [Member]" or empty (no member)
    QString GroupMembersText;
    QString Subtitle;        // a station's second line (address)
    QString VersionMark;
};

// The title line: a station with a measured latency adds " - (" + latency + "ms)".
QString ChatRowTitleText(const TChatRowInfo &ARow);
// The time text of the preview, "↑ " before it when the conversation carries the late arrow.
QString ChatRowTimeText(const TChatRowFacts &AFacts, TDateTime ANow);
// The preview line: "typing...", the preview with "You: " or "sender: " (rooms and groups), else
// the row's standing description.
QString ChatRowPreviewLine(const TChatRowInfo &ARow, const TChatRowFacts &AFacts);
// The row's hint, lines separated by CR LF.
QString ChatRowHint(const TChatRowInfo &ARow, const TChatRowFacts &AFacts);

// Where a row's parts go in its item rectangle; ATimeWidth and ABadgeWidth are the drawn widths of
// the time text and the badge (0: none).
struct TChatRowGeometry
{
    QRect Inset;     // the item less 6 horizontally and 2 vertically: the highlight
    QRect Bar;       // the sitting-together bar
    QRect Avatar;    // 40 square, centred vertically
    QPoint Dot;      // the presence dot's centre
    QRect Time;      // right-aligned, ending at the right limit
    QRect Title;
    QRect Preview;
    int BadgeRight = 0;
    int BadgeCY = 0;
};
TChatRowGeometry ChatRowLayout(const QRect &AItem, int ATimeWidth, int ABadgeWidth, int APPI);

// How a row is highlighted: the open conversation, else the hovered row, else a focus outline.
enum TChatRowMark : int { cmNone, cmOpen, cmHover, cmFocus };

// One row in AItem in the colours of UiColors; ANameBar is the colour of the sitting-together bar.
void DrawChatRow(QPainter &ACanvas, const QRect &AItem, const TChatRowInfo &ARow, const TChatRowFacts &AFacts,
                 TChatRowMark AMark, TColor ATint, TDateTime ANow, int APPI);
