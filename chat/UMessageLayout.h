#pragma once
// Where everything of one message row goes: the layout of a bubble (day divider, avatar, name,
// reply quote, text, thumbnail, file card, poll, reactions, acknowledgement line, footer), the
// height of a row, the prompt rows' own measure and the rectangles of their action words, and
// the texts these are made of. Plain functions over the rows of a list, its client width and
// the view context (fonts, density, what the window knows); the painting (UMessagePaint) and
// the window's hit tests compute the same rectangles from them. Only thumbnails and file sizes
// are cached, in the view context. Main thread only (fonts, caches without locks).

#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "chat/UChatExtras.h"
#include "net/UChatTypes.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The colour scheme's colours of the message view (the window's FListBg, FBubbleColorMine, ...).
struct TMessageColors {
    TColor ListBg = clBlack;
    TColor BubbleMine = clBlack;
    TColor BubbleTheirs = clBlack;
    TColor BorderMine = clBlack;
    TColor BorderTheirs = clBlack;
    TColor Text = clWhite;
    TColor DimText = clWhite;
};

// What the lists ask of their window; an unset function gives the default noted.
struct TMessageViewEnv {
    std::function<QString()> OwnGuid;                               // empty
    std::function<TPeerIcon(const QString &AGuid)> PeerIconOf;      // piNone
    std::function<bool(const QString &AMsgId)> HasLateMark;         // false
    std::function<int(const QString &AConvKey)> OthersInChatCount;  // 0
    std::function<QString(const QString &AGuid)> VoterName;         // the GUID
    std::function<TDateTime()> LocalNow;                            // the wall clock, local
    std::function<TDateTime()> UtcNow;                              // the stamp clock, UTC
    std::function<bool()> IsClosing;                                // false
};

// Text widths in one font, each text measured once (words, times and footers repeat from row
// to row); the cache is emptied when it grows large.
class TTextWidths
{
public:
    explicit TTextWidths(const QFont &AFont) : FMetrics(AFont) {}
    int Of(const QString &AText) const;
    int Height() const { return FMetrics.height(); }
    const QFontMetrics &Metrics() const { return FMetrics; }

private:
    QFontMetrics FMetrics;
    mutable QHash<QString, int> FCache;
};

// The view's fonts at one size, face and density, with their widths: the message size, the
// small size (two points less) and the name size (one point less), never below 7 points.
struct TMessageFonts {
    TMessageFonts(const QString &AFace, int APoints, int APPI);
    QFont Font(int APoints, TFontStyles AStyle) const;  // the face at any size and style
    QString Face;
    int PPI;
    int MsgSize, SmallSize, NameSize;  // points
    QFont Msg, MsgBold, MsgItalic, Small, SmallBold, SmallItalic, SmallUnderline, Name, NameBold;
    TTextWidths MsgW, MsgBoldW, MsgItalicW, SmallW, SmallBoldW, SmallUnderlineW, NameW, NameBoldW;
};

// What both lists of a window share: the window's text size, colours and density, and the
// thumbnail and file-size caches.
class TMessageViewContext
{
public:
    TMessageViewEnv Env;
    TMessageColors Colors;
    int FontSize = 10;  // points, 7 to 24
    QString FontFace;   // empty: the UI font
    int PPI = 96;

    // The thumbnails go (the window moved to a monitor of another density).
    void DropThumbnails();
    // The picture at APath scaled to fit AMaxW x AMaxH (never enlarged), cached per path: a
    // cached one is returned whatever size is asked. Null, and not cached, for a missing file,
    // one that cannot be read, an empty picture or one too large to decode.
    QImage Thumbnail(const QString &APath, int AMaxW, int AMaxH);
    // The size of the file at APath, -1 when there is none or it cannot be read; the first
    // answer per path holds for the context's life.
    qint64 CachedFileSize(const QString &APath);

    // The fonts at the current FontSize, FontFace and PPI (made again when one changed).
    const TMessageFonts &Fonts();
    int Scaled(int AN) const { return UiScale(AN, PPI); }

    // The window's answers, with their defaults.
    QString OwnGuid() const;
    TPeerIcon PeerIconOf(const QString &AGuid) const;
    bool HasLateMark(const QString &AMsgId) const;
    int OthersInChatCount(const QString &AConvKey) const;
    QString VoterName(const QString &AGuid) const;
    TDateTime LocalNowTime() const;
    TDateTime UtcNowTime() const;
    bool IsClosing() const;

private:
    QHash<QString, QImage> FThumbnailCache;
    QHash<QString, qint64> FFileSizes;
    std::optional<TMessageFonts> FFonts;
};

// A list's rows as the layout sees them: the rows, the conversation they belong to and the
// list's client width in pixels.
struct TMessageRows {
    const QList<TChatMessageRow> &Rows;
    const QString &ConvKey;
    int ClientWidth;
};

// The computed layout of one row; pixels, made afresh for every measure, paint and click.
struct TMsgLayout {
    bool Valid = false;  // false for an index outside the rows (everything else zero)
    bool IsSystem = false;
    bool Mine = false;
    bool DeliveryMark = false;  // an own message's sent, delivered or read mark: none on a local row
    bool Divider = false;
    QString DividerText;
    bool Grouped = false;
    bool ShowAvatar = false;
    bool ShowName = false;
    bool IsImg = false;
    bool IsPos = false;
    bool IsFile = false;
    QImage Thumb;  // shared with the thumbnail cache; null when the picture could not be loaded
    QStringList Lines;
    QString Footer;
    QString ClockText;
    bool ClockAlert = false;
    QString ReactionsText;
    int PadX = 0, PadY = 0;
    int SmallH = 0;
    int TopGap = 0;
    int DividerH = 0;
    int NameH = 0;
    int ReplyH = 0;
    int ContentH = 0;
    int CardH = 0;
    QStringList CardInfo;  // a file card's info line, wrapped at its parts where it is too wide
    int ReactH = 0;
    int FooterH = 0;
    int FooterW = 0;
    int BubbleW = 0, BubbleH = 0;
    int Height = 0;
    TMsgPriority Priority = mpNormal;
    int AckH = 0;
    QString AckText;
    bool AckButton = false;
    bool IsPoll = false;
    TPollInfo Poll;
    TPollTally Tally;
    bool PollClosed = false;
    bool PollShowResults = false;
    QStringList PollQLines;
    int PollOptH = 0, PollOptGap = 0, PollOptTop = 0;
    QString PollStatus;
    bool PollCanClose = false;
    int PollCloseW = 0;
};

// ---- Texts and rules

// The extension is ".jpg", ".jpeg", ".bmp" or ".png", in any letter case.
bool IsImageFile(const QString &AFileName);
// An incoming text row without a sender: a local notice, drawn as a small centred pill.
bool IsSystemRow(const TChatMessageRow &ARow);
// The sort time when DelayMs and SortMs are both above 0, else the stored time.
TDateTime MessageDisplayTime(const TChatMessageRow &ARow);
// The time of day of a date-time, "hh:nn" or "hh:nn:ss".
QString TimeOfDayText(TDateTime AValue, bool ASeconds = false);
// "Today", "Yesterday" or "Saturday 12 December 2026" for the day of AWhen, against ANow.
QString DayDividerText(TDateTime AWhen, TDateTime ANow);
// "pinned  ", "edited  " and the display time "hh:nn"; the clock text "their clock 3s behind"
// or "... ahead" for a difference above one second, alerting from ten seconds.
QString FooterText(const TChatMessageRow &ARow, QString &AClockText, bool &AClockAlert);
// "Roger 2  Wilco 1": each visible reaction with its count, reserved codes left out.
QString ReactionSummaryText(const QString &AReactions);
// The own GUID for an outgoing row, else the row's PeerGuid.
QString MessageAuthorGuid(const TChatMessageRow &ARow, const QString &AOwnGuid);
// Conversations with one station show no names: not empty, no room, group, speech-to-text or
// local tab key.
bool IsOneToOneKey(const QString &AConvKey);

// ---- Measuring

// The widest bubble in a list AListWidth pixels wide.
int MaxBubbleWidth(int AListWidth);
// AText in lines no wider than AMaxWidth (at least 20) in the font of AWidths: paragraphs at
// line breaks, words at blanks, a word wider than a line cut where it stops fitting.
QStringList WrapTextToWidth(const TTextWidths &AWidths, const QString &AText, int AMaxWidth);
// The width of a line as DrawMentionLine draws it: every word with a blank after it, words of
// "@" and more in the bold font.
int MentionLineWidth(const TTextWidths &AWidths, const TTextWidths &ABoldWidths, const QString &ALine);
// Text height of "Wgjpqy" in the font plus 6, 7, 7 and 8 scaled: a text line, the
// header of a prompt row, a reactions line and a reply quote.
int RowLineHeight(const TTextWidths &AWidths, int APPI);
int RowHeaderHeight(const TTextWidths &AWidths, int APPI);
int RowReactionsHeight(const TTextWidths &AWidths, int APPI);
int RowReplyHeight(const TTextWidths &AWidths, int APPI);

TMsgLayout LayoutMessage(const TMessageRows &ARows, int AIndex, TMessageViewContext &AContext);
// The layout's Height, or 24 scaled for an index outside the rows.
int MeasureMessageRow(const TMessageRows &ARows, int AIndex, TMessageViewContext &AContext);
// The height of a prompt row: header, text lines, the line of its action words or of its
// outcome, reactions.
int MeasurePromptRow(const TChatMessageRow &ARow, int AClientWidth, TMessageViewContext &AContext);
// The height the list gives an item: 24 px outside the rows, a prompt row's own measure, else
// MeasureMessageRow.
int MeasureListItem(const TMessageRows &ARows, int AIndex, TMessageViewContext &AContext);

// A prompt row's text lines and whether a line under them is taken by its words or its outcome.
QStringList PromptLines(const TChatMessageRow &ARow, int AClientWidth, TMessageViewContext &AContext);
bool PromptHasLastLine(const TChatMessageRow &ARow);
// The prompt row's bubble in an item rectangle (the item's width is the list's client width).
QRect PromptBubbleRect(const TChatMessageRow &ARow, const QRect &AItemRect, TMessageViewContext &AContext);
// Where the first and second action word of an open prompt row are drawn and clicked; the
// second is empty when the row has no second word.
void ActionButtonRects(const TChatMessageRow &ARow, const QRect &AItemRect, TMessageViewContext &AContext,
                       QRect &AFirst, QRect &ASecond);

// ---- Rectangles of a laid-out bubble in its item rectangle (painting and clicks)

QRect BubbleRect(const TMsgLayout &ALayout, const QRect &AItemRect, int APPI);
// The bubble of row AIndex in its item rectangle, whatever the row's kind (a prompt row's
// bubble, a system pill or a message bubble), with its corner radius; empty outside the rows.
QRect RowBubbleRect(const TMessageRows &ARows, int AIndex, const QRect &AItemRect, TMessageViewContext &AContext,
                    int *ARadius = nullptr);
// The "Seen" button's band: from the content's left, 90 scaled wide, AckH high above the footer.
QRect AckButtonRect(const TMsgLayout &ALayout, const QRect &ABubble, int APPI);
// Option AIndex of a poll, across the content width.
QRect PollOptionRect(const TMsgLayout &ALayout, const QRect &ABubble, int AIndex);
// "Close poll" at the right of the content, under the options.
QRect PollCloseRect(const TMsgLayout &ALayout, const QRect &ABubble);
