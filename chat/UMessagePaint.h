#pragma once
// The painting of the message lists' items from their layout (UMessageLayout): prompt rows
// with their action words, day dividers, system pills and bubbles with avatar, name, reply
// quote, text, thumbnail, file card or poll, reactions, acknowledgement line and footer; and
// the hint text of a row. Colours from the view context's scheme colours, the UI palette
// (UiColors) and a few fixed ones. Draws on any QPainter in device pixels. Main thread only.

#include "chat/UMessageLayout.h"

#include <QRect>
#include <QString>

class QPainter;

// An item of a list: the list colour, then the row (a prompt row or PaintMessage) and, for the
// row the keyboard stands on, the focus mark; only the background for an index outside the rows,
// nothing at all while the program closes.
void PaintMessageItem(QPainter &ACanvas, const TMessageRows &ARows, int AIndex, const QRect &AItemRect,
                      TMessageViewContext &AContext, bool AFocused = false);
// The keyboard focus mark of a row: a ring just outside its bubble, within the item, in the text
// colour of the UI palette (which reads on the list colour in every scheme).
void PaintFocusMark(QPainter &ACanvas, const TMessageRows &ARows, int AIndex, const QRect &AItemRect,
                    TMessageViewContext &AContext);
// One row that is not a prompt row, over a background already painted.
void PaintMessage(QPainter &ACanvas, const TMessageRows &ARows, int AIndex, const QRect &AItemRect,
                  TMessageViewContext &AContext);
// A prompt row: header, text, the action words while open, else its outcome line.
void PaintPromptRow(QPainter &ACanvas, const TChatMessageRow &ARow, const QRect &AItemRect,
                    TMessageViewContext &AContext);

// ALine word by word at AX, AY (top of the text) in the painter's font: words of "@" and more in
// bold and the mention colour (AColour under a terminal scheme), the others in AColour. The pen
// is AColour afterwards.
void DrawMentionLine(QPainter &ACanvas, int AX, int AY, const QString &ALine, TColor AColour);

// The icon-font character of a file card for the file's extension (pictures, sound, video,
// archives, documents, anything else).
QString FileTypeGlyph(const QString &AFileName);
// The second line of a file card: the size or "no longer on this computer", who sent it when,
// and the click hint while the file is there.
QString FileInfoLine(const TChatMessageRow &ARow, TMessageViewContext &AContext);
// What a screen reader reads of a row on one line: who wrote it ("You" for an own row, nobody
// for a notice), when ("hh:nn", after "Yesterday" or the date on other days) and what its bubble
// shows: the text, the deleted mark, a picture's or file's name, a poll with its answers, a
// prompt row's question and, once settled, its outcome.
QString MessageSpokenText(const TChatMessageRow &ARow, TMessageViewContext &AContext);
// The hint of a row, lines joined by CR LF: delay, file, delivery, acknowledgers or voters.
// Empty for a prompt row.
QString MessageRowHint(const TChatMessageRow &ARow, TMessageViewContext &AContext);
