/*
 * Draws one row of a message list into its item rectangle and builds the texts that describe a row
 * to screen readers and tooltips. PaintMessageItem is the entry: it fills the background, sends
 * prompt rows to PaintPromptRow and other rows to PaintMessage, then adds the focus ring.
 * PaintMessage takes a fresh TMsgLayout and hands it to the part painters, which place their parts
 * from its measures. A running Y goes by reference through the image, file and poll painters,
 * while the acknowledgement and footer are placed from the bubble. Colours follow a fixed order
 * too: PaintBubbleShape may tint the fill that later parts blend with.
 */
#include "chat/UMessagePaint.h"

#include "ui/UModernUIDraw.h"
#include "ui/UPeerRows.h"
#include "chat/UConvKeys.h"
#include "chat/UDataStore.h"
#include "chat/UPositionReport.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr TColor MentionBlue = RgbColor(48, 160, 224);   // #30A0E0
// Lime and red are the colours of a prompt's two action words. Red also colours the text of a key
// change, after ReadableOn has fitted it to the bubble.
constexpr TColor ActionLime = RgbColor(0, 255, 0);
constexpr TColor ActionRed = RgbColor(255, 0, 0);

// The two check marks go together to DrawGlyphText, the second as the fallback for the first.
const QString CheckGlyph = QStringLiteral(u"\uE73E");
const QString CheckFallback = QStringLiteral(u"\u2713");

// The right and bottom edges are exclusive, unlike those of QRect: Ltrb(10, 0, 30, 20) is 20 wide,
// and its QRect::right() is 29.
QRect Ltrb(int ALeft, int ATop, int ARight, int ABottom)
{
    return QRect(ALeft, ATop, ARight - ALeft, ABottom - ATop);
}

// QRect::right() is one pixel less than left plus width. This gives the exclusive edge that Ltrb
// expects, so edges can be passed between the two without losing a pixel.
int RightOf(const QRect &ABox)
{
    return ABox.left() + ABox.width();
}

int BottomOf(const QRect &ABox)
{
    return ABox.top() + ABox.height();
}

// Text with its top at AY, as a canvas writes it.
void TextOut(QPainter &ACanvas, int AX, int AY, const QString &AText)
{
    // Drawing text at a point takes the baseline, so the font's ascent is added to turn a top edge
    // into one. The canvas must already have the font the text is meant for.
    ACanvas.drawText(QPoint(AX, AY + ACanvas.fontMetrics().ascent()), AText);
}

// A text in a box made to its own width: vertically centred, never cut (the box's whole-pixel
// width may be a fraction below the text's).
void DrawFittedText(QPainter &ACanvas, const QRect &ABox, const QString &AText)
{
    ACanvas.drawText(ABox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, AText);
}

// Font and text colour are set together. Widths measured through fontMetrics() follow this font,
// so it has to be called before a text is measured, not just before it is drawn.
void SetFont(QPainter &ACanvas, const QFont &AFont, TColor AColor)
{
    ACanvas.setFont(AFont);
    ACanvas.setPen(ToQColor(AColor));
}

// The colours of one bubble, passed to the painters of its parts. They blend their own backgrounds
// from Fill, so a change of Fill shows in the cards, pills and bars as well.
struct TBubbleColors {
    TColor Fill, Border, Text, Dim;
    bool Speech;
};

TBubbleColors BubbleColorsOf(const TChatMessageRow &ARow, const TMsgLayout &L, const TMessageColors &AColors)
{
    TBubbleColors C{L.Mine ? UiColors.BubbleMine : UiColors.BubbleTheirs,
                    L.Mine ? UiColors.BubbleMineBorder : UiColors.BubbleTheirsBorder, AColors.Text, AColors.DimText,
                    false};
    // Rows of others under this key get a violet mix instead of the usual colours. The text colour
    // is chosen last because it must be readable on the new fill; Dim stays as it was.
    if (!L.Mine && ARow.PeerGuid == SpeechToTextKey) {
        C.Speech = true;
        C.Fill = MixColors(AColors.BubbleTheirs, LinkChatViolet, 0.45);
        C.Border = MixColors(AColors.BorderTheirs, LinkChatViolet, 0.75);
        C.Text = ReadableOn(AColors.Text, C.Fill);
    }
    return C;
}

// AY is the top of the divider's space, and the pill starts 6 scaled pixels below it. The pill is
// centred in the item: at scale 1, a text 76 wide gives W = 100, and in an item 400 wide it starts
// 150 from the left.
void PaintDivider(QPainter &ACanvas, const TMsgLayout &L, const QRect &AItemRect, int AY, TMessageViewContext &AContext)
{
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    SetFont(ACanvas, AContext.Fonts().SmallBold, AContext.Colors.DimText);
    const int W = ACanvas.fontMetrics().horizontalAdvance(L.DividerText) + S(24);
    const int X = AItemRect.left() + (AItemRect.width() - W) / 2;
    const QRect Pill = Ltrb(X, AY + S(6), X + W, AY + S(6) + L.SmallH + S(4));
    DrawRoundRect(ACanvas, Pill, Pill.height() / 2, BlendColor(UiColors.Back, UiColors.Text, 0.09), clNone, 0);
    ACanvas.drawText(Pill, Qt::AlignCenter | Qt::TextSingleLine, L.DividerText);
}

// A system row is a plain box with centred lines. It has no name, avatar or footer, and
// PaintMessage returns right after it.
void PaintSystemRow(QPainter &ACanvas, const TMsgLayout &L, const QRect &ABubble, TMessageViewContext &AContext)
{
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    DrawRoundRect(ACanvas, ABubble, S(10), BlendColor(UiColors.Back, UiColors.Text, 0.06), clNone, 0);
    SetFont(ACanvas, AContext.Fonts().SmallItalic, AContext.Colors.DimText);
    int Y = ABubble.top() + S(5);
    for (const QString &Line : L.Lines) {
        DrawEllipsisText(ACanvas, QRect(ABubble.left(), Y, ABubble.width(), L.SmallH), Line, Qt::AlignHCenter);
        Y += L.SmallH;
    }
}

// AColors is changed here for messages with a priority, so this has to run before anything that
// blends with or contrasts against the fill.
void PaintBubbleShape(QPainter &ACanvas, const TMsgLayout &L, const QRect &ABubble, TBubbleColors &AColors,
                      TMessageViewContext &AContext)
{
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    if (L.Priority == mpNormal) {
        DrawRoundRect(ACanvas, ABubble, S(14), AColors.Fill, AColors.Border, 1);
        return;
    }
    const TColor P = MsgPriorityColor(L.Priority);
    // In the mono scheme the fill stays untinted; the thicker border, the bar and the badge still
    // show the priority.
    if (!UiColors.Mono)
        AColors.Fill = BlendColor(AColors.Fill, P, 0.12);
    DrawRoundRect(ACanvas, ABubble, S(14), AColors.Fill, P, S(2));
    const int Left = ABubble.left(), Top = ABubble.top(), Right = RightOf(ABubble), Bottom = BottomOf(ABubble);
    // The bar is 4 wide and stays 8 away from the top and bottom to clear the round corners. With
    // a radius of 14, the corner's curve at 3 pixels from the side is still about 5 pixels below
    // the top.
    DrawRoundRect(ACanvas, Ltrb(Left + S(3), Top + S(8), Left + S(7), Bottom - S(8)), S(2), P, clNone, 0);
    // The badge is outside the bubble with a gap of 4: to the left of an own message, to the right
    // of another's.
    const QRect Badge = L.Mine ? Ltrb(Left - S(22), Top, Left - S(4), Top + S(20))
                               : Ltrb(Right + S(4), Top, Right + S(22), Top + S(20));
    DrawGlyphText(ACanvas, Badge, QStringLiteral(u"\uE7BA"), QStringLiteral("!"), S(14), P);
}

// AY comes in as the top of the image and leaves as the bottom of the caption, where the caller
// goes on with the reactions.
void PaintImage(QPainter &ACanvas, const TChatMessageRow &ARow, const TMsgLayout &L, int AX, int &AY, int ARight,
                const TBubbleColors &AColors, TMessageViewContext &AContext)
{
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const TMessageFonts &F = AContext.Fonts();
    if (!L.Thumb.isNull()) {
        // A thumbnail wider than a narrow list's bubble is drawn smaller rather than past the bubble.
        QSize Shown = L.Thumb.size();
        // Height stays at its old value as the second bound, so the width decides: a 320 x 200
        // thumbnail with 240 pixels of room becomes 240 x 150. The second test skips the scaling
        // when there is no room at all.
        if (Shown.width() > ARight - AX && ARight > AX)
            Shown = Shown.scaled(ARight - AX, Shown.height(), Qt::KeepAspectRatio);
        // The smoothing hint is meant for this image alone; save and restore keep it from the
        // drawing that follows.
        ACanvas.save();
        ACanvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
        ACanvas.drawImage(QRect(QPoint(AX, AY), Shown), L.Thumb);
        ACanvas.restore();
        // The step uses the thumbnail's full height even when it was drawn smaller. In the 320 x
        // 200 example the caption still starts 200 pixels plus the gap below the image's top.
        AY += L.Thumb.height() + S(4);
    } else {
        SetFont(ACanvas, F.MsgItalic, AColors.Text);
        TextOut(ACanvas, AX, AY, QStringLiteral("(image could not be loaded)"));
        AY += RowLineHeight(F.MsgW, AContext.PPI);
    }
    SetFont(ACanvas, F.Small, AColors.Dim);
    DrawEllipsisText(ACanvas, Ltrb(AX, AY, ARight, AY + L.SmallH),
                     L.IsPos ? QStringLiteral("Position report - click to show it on the map") : ARow.FileName,
                     Qt::AlignLeft);
    AY += L.SmallH;
}

// The name hangs from the top of the card and the info lines stand on its bottom, so the number of
// info lines does not move the name. AY leaves at the card's lower edge.
void PaintFileCard(QPainter &ACanvas, const TChatMessageRow &ARow, const TMsgLayout &L, int AX, int &AY, int ARight,
                   const TBubbleColors &AColors, TMessageViewContext &AContext)
{
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const TMessageFonts &F = AContext.Fonts();
    const QRect Card = Ltrb(AX, AY, ARight, AY + L.CardH);
    DrawRoundRect(ACanvas, Card, S(10), BlendColor(AColors.Fill, AColors.Text, 0.07), clNone, 0);
    // The tile is centred vertically: at scale 1, a card 50 high leaves (50 - 34) / 2 = 8 pixels
    // above it.
    const QRect Tile(Card.left() + S(6), Card.top() + (L.CardH - S(34)) / 2, S(34), S(34));
    DrawRoundRect(ACanvas, Tile, S(8), BlendColor(AColors.Fill, UiColors.Accent, 0.22), clNone, 0);
    DrawGlyphText(ACanvas, Tile, FileTypeGlyph(ARow.FileName), QStringLiteral("F"), S(16), AColors.Text);
    const int TextLeft = RightOf(Tile) + S(10), TextRight = RightOf(Card) - S(8);
    SetFont(ACanvas, F.MsgBold, AColors.Text);
    DrawEllipsisText(ACanvas,
                     Ltrb(TextLeft, Card.top() + S(4), TextRight, Card.top() + S(4) + RowLineHeight(F.MsgW, AContext.PPI)),
                     ARow.FileName, Qt::AlignLeft);
    SetFont(ACanvas, F.Small, AColors.Dim);
    // The first info line is found by counting back from the bottom. In a card 60 high with two
    // lines of 14, it starts at 60 - 5 - 28 = 27.
    int InfoY = BottomOf(Card) - S(5) - int(L.CardInfo.size()) * L.SmallH;
    for (const QString &Line : L.CardInfo) {
        DrawEllipsisText(ACanvas, Ltrb(TextLeft, InfoY, TextRight, InfoY + L.SmallH), Line, Qt::AlignLeft);
        InfoY += L.SmallH;
    }
    AY += L.CardH;
}

// The question moves AY line by line, but the options and the close link take their rectangles
// from PollOptionRect and PollCloseRect. A change of spacing here alone would therefore not move
// them.
void PaintPoll(QPainter &ACanvas, const TMsgLayout &L, const QRect &ABubble, int AX, int &AY, int ARight,
               const TBubbleColors &AColors, TMessageViewContext &AContext)
{
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const TMessageFonts &F = AContext.Fonts();
    const int LineH = RowLineHeight(F.MsgW, AContext.PPI);
    SetFont(ACanvas, F.MsgBold, AColors.Text);
    for (const QString &Line : L.PollQLines) {
        DrawEllipsisText(ACanvas, Ltrb(AX, AY, ARight, AY + LineH), Line, Qt::AlignLeft);
        AY += LineH;
    }
    const int Total = L.Tally.Total;
    for (int I = 0; I < L.Poll.Options.size(); ++I) {
        const QRect O = PollOptionRect(L, ABubble, I);
        // Options are lettered by index, 0 as A and 2 as C. MessageSpokenText and MessageRowHint
        // letter them the same way, so the three have to stay in step.
        const QString Label = QString(QChar(u'A' + I)) + QStringLiteral(")  ") + L.Poll.Options.at(I);
        if (L.PollShowResults) {
            // value() gives 0 for an option that has no entry in the tally, so it is drawn with no
            // bar.
            const int Count = L.Tally.Counts.value(I);
            DrawRoundRect(ACanvas, O, S(8), BlendColor(AColors.Fill, AColors.Text, 0.06),
                          BlendColor(AColors.Fill, AColors.Text, 0.25), 1);
            // A poll without votes shows 0 instead of dividing by zero. 1 of 8 votes is 12.5 and
            // becomes 12, while 3 of 8 is 37.5 and becomes 38. Rounded shares need not add up to
            // 100: three equal ones give 33 each.
            const int Percent = Total < 1 ? 0 : int(std::nearbyint(Count * 100.0 / Total));  // halves to even
            if (Count > 0) {
                // The bar is never narrower than twice its corner radius, so its ends keep their
                // shape. In a box 200 wide, 3 of 8 votes give 75 pixels; 1 of 40 would give 5 and
                // is drawn as 16 at scale 1.
                const int BarW = std::max(S(16), O.width() * Count / std::max(Total, 1));
                DrawRoundRect(ACanvas, QRect(O.left(), O.top(), BarW, O.height()), S(8),
                              BlendColor(AColors.Fill, UiColors.Accent, 0.3), clNone, 0);
            }
            const QString CountText = QStringLiteral("%1  (%2%)").arg(Count).arg(Percent);
            SetFont(ACanvas, F.Small, AColors.Dim);
            // The count is measured while the small font is set. The label is drawn later in
            // another font and needs this width to end before the count.
            const int CountW = ACanvas.fontMetrics().horizontalAdvance(CountText);
            DrawFittedText(ACanvas, Ltrb(RightOf(O) - S(8) - CountW, O.top(), RightOf(O) - S(8), BottomOf(O)),
                           CountText);
            // The user's own choice is marked by both bold type and a tick, so it does not depend
            // on colour.
            const bool Own = L.Tally.MyVote == I;
            SetFont(ACanvas, Own ? F.MsgBold : F.Msg, AColors.Text);
            DrawEllipsisText(ACanvas, Ltrb(O.left() + S(10), O.top(), RightOf(O) - S(16) - CountW, BottomOf(O)),
                             Own ? Label + QStringLiteral(u"  \u2713") : Label, Qt::AlignLeft);
        } else {
            DrawRoundRect(ACanvas, O, S(8), BlendColor(AColors.Fill, UiColors.Accent, 0.1), UiColors.Accent, 1);
            SetFont(ACanvas, F.Msg, AColors.Text);
            DrawEllipsisText(ACanvas, Ltrb(O.left() + S(10), O.top(), RightOf(O) - S(10), BottomOf(O)), Label,
                             Qt::AlignLeft);
        }
    }
    // Drawing the options left AY below the question, so it is set again from the layout. With the
    // bubble's top at 100, PollOptTop 40 and three options of 26 plus a gap of 4, it becomes 230.
    AY = ABubble.top() + L.PollOptTop + L.Poll.Options.size() * (L.PollOptH + L.PollOptGap);
    SetFont(ACanvas, F.Small, AColors.Dim);
    // The status line ends before the room of the close link, so a long status is shortened
    // instead of running into it.
    DrawEllipsisText(ACanvas, Ltrb(AX, AY, ARight - L.PollCloseW - S(8), AY + L.SmallH), L.PollStatus, Qt::AlignLeft);
    if (L.PollCanClose) {
        SetFont(ACanvas, F.SmallUnderline, UiColors.Accent);
        const QRect Close = PollCloseRect(L, ABubble);
        DrawFittedText(ACanvas, Close.adjusted(0, 0, S(1), 0), QStringLiteral("Close poll"));
    }
    AY += S(4) + L.SmallH;
}

// Draws either a button or a check mark with a text, as the layout decided. Just the top left of
// the band is used here; the widths are set below.
void PaintAcknowledgement(QPainter &ACanvas, const TMsgLayout &L, const QRect &ABubble, int ARight,
                          const TBubbleColors &AColors, TMessageViewContext &AContext)
{
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const QRect Band = AckButtonRect(L, ABubble, AContext.PPI);
    const int X = Band.left(), Y = Band.top();
    const TColor P = MsgPriorityColor(L.Priority);
    if (L.AckButton) {
        // The pill has a fixed width of 90 scaled pixels and does not grow with AckText. It is 3
        // shorter than the band at the top and at the bottom.
        const QRect Pill = Ltrb(X, Y + S(3), X + S(90), Y + L.AckH - S(3));
        DrawRoundRect(ACanvas, Pill, Pill.height() / 2, P, clNone, 0);
        SetFont(ACanvas, AContext.Fonts().SmallBold, ContrastTextColor(P));
        ACanvas.drawText(Pill, Qt::AlignCenter | Qt::TextSingleLine, L.AckText);
        return;
    }
    DrawGlyphText(ACanvas, Ltrb(X, Y, X + S(14), Y + L.AckH), CheckGlyph, CheckFallback, S(11), P);
    SetFont(ACanvas, AContext.Fonts().SmallBold, AColors.Dim);
    DrawEllipsisText(ACanvas, Ltrb(X + S(18), Y, ARight, Y + L.AckH), L.AckText, Qt::AlignLeft);
}

// Right to left: checksum mark, delivery mark, time, clock difference, late mark.
void PaintFooter(QPainter &ACanvas, const TChatMessageRow &ARow, const TMsgLayout &L, const QRect &ABubble,
                 int ARight, const TBubbleColors &AColors, TMessageViewContext &AContext)
{
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const TMessageFonts &F = AContext.Fonts();
    // The footer is measured up from the bubble's bottom, whatever the content above took. With
    // the bottom at 200, PadY 8 and FooterH 16, it runs from 176 to 192.
    const int Y = BottomOf(ABubble) - L.PadY - L.FooterH, B = Y + L.FooterH;
    // G is the right edge of the room still free. A mark that is drawn moves it left, and one that
    // is left out takes no room.
    int G = ARight;
    if (L.Mine && !ARow.Deleted && ARow.CrcVerified) {
        DrawGlyphText(ACanvas, Ltrb(G - S(12), Y, G, B), CheckGlyph, CheckFallback, S(10), AColors.Dim);
        SetFont(ACanvas, F.Small, AColors.Dim);
        const int CrcW = ACanvas.fontMetrics().horizontalAdvance(QStringLiteral("CRC"));
        DrawFittedText(ACanvas, Ltrb(G - S(13) - CrcW, Y, G - S(13), B), QStringLiteral("CRC"));
        // The step covers the check with its gap, the word, and 6 more pixels before the next
        // mark.
        G -= S(13) + CrcW + S(6);
    }
    if (L.DeliveryMark) {
        const TColor Mark = ARow.Status == msRead ? UiColors.Accent : AColors.Dim;
        if (ARow.Status == msSent) {
            DrawGlyphText(ACanvas, Ltrb(G - S(14), Y, G, B), QStringLiteral(u"\uE823"), QStringLiteral("."), S(10), Mark);
        } else {
            DrawGlyphText(ACanvas, Ltrb(G - S(14), Y, G, B), CheckGlyph, CheckFallback, S(11), Mark);
            // Read is shown by a second check 5 pixels to the left, overlapping the first, as well
            // as by the accent colour.
            if (ARow.Status == msRead)
                DrawGlyphText(ACanvas, Ltrb(G - S(19), Y, G - S(5), B), CheckGlyph, CheckFallback, S(11), Mark);
        }
        // The same 24 pixels are taken for every status, so the time does not jump when a message
        // goes from sent to read.
        G -= S(24);
    }
    // The font is set again because the marks above may have changed it, and the footer's width is
    // measured with it.
    SetFont(ACanvas, F.Small, AColors.Dim);
    const int FooterW = ACanvas.fontMetrics().horizontalAdvance(L.Footer);
    DrawFittedText(ACanvas, Ltrb(G - FooterW, Y, G + S(1), B), L.Footer);
    int M = G - FooterW;
    if (!L.ClockText.isEmpty()) {
        // The alert uses bold type, which is wider, so the font is chosen before the text is
        // measured.
        SetFont(ACanvas, L.ClockAlert ? F.SmallBold : F.Small, L.ClockAlert ? UiColors.Danger : AColors.Dim);
        const int ClockW = ACanvas.fontMetrics().horizontalAdvance(L.ClockText);
        DrawFittedText(ACanvas, Ltrb(M - S(8) - ClockW, Y, M - S(8), B), L.ClockText);
        M -= S(8) + ClockW;
    }
    // M is now the left edge of whatever was drawn last. At scale 1, with M = 100 and SmallH = 14,
    // the mark gets 88 as its left and 10 as its size, which leaves 2 pixels before the text.
    if (AContext.HasLateMark(ARow.MsgId))
        DrawLateClock(ACanvas, M + S(4) - L.SmallH - S(2), Y + S(2), L.SmallH - S(4), AContext.Colors.Text,
                      AContext.PPI);
}

}  // namespace

// Draws one line that is already wrapped, word by word, since mentions have their own font and
// colour. The caller has to set the plain font first: it is read from the canvas, and the bold one
// is made from it.
void DrawMentionLine(QPainter &ACanvas, int AX, int AY, const QString &ALine, TColor AColour)
{
    const QFont Plain = ACanvas.font();
    QFont Bold = Plain;
    Bold.setBold(true);
    const TColor Mention = UiColors.Mono ? AColour : MentionBlue;
    int X = AX;
    // Empty parts are kept, so two blanks in a row give an empty word between them and still move
    // X by a blank.
    for (const QString &Word : ALine.split(u' ')) {
        // A lone @ is ordinary text, and so is an @ inside a word, as in a mail address.
        // Punctuation behind a name belongs to the word and turns bold with it.
        const bool IsMention = Word.size() > 1 && Word.startsWith(u'@');
        SetFont(ACanvas, IsMention ? Bold : Plain, IsMention ? Mention : AColour);
        TextOut(ACanvas, X, AY, Word);
        // The word and its blank are measured in the word's own font. Measuring a bold mention in
        // the plain font could let the next word overlap it.
        X += ACanvas.fontMetrics().horizontalAdvance(Word + u' ');
    }
    // Puts back the plain font and the line's colour, so that the next line does not start from
    // the bold of a mention at the end of this one.
    SetFont(ACanvas, Plain, AColour);
}

// Picks an icon by the file's extension; a name without an extension, or with one not in the
// table, gets the general icon.
QString FileTypeGlyph(const QString &AFileName)
{
    struct TGlyphRow {
        char16_t Glyph;
        std::initializer_list<const char *> Extensions;
    };
    static const TGlyphRow Rows[] = {
        {0xE91B, {".jpg", ".jpeg", ".bmp", ".png", ".gif", ".tif", ".tiff", ".webp"}},
        {0xE8D6, {".mp3", ".wav", ".ogg", ".m4a", ".flac", ".aac", ".wma"}},
        {0xE714, {".mp4", ".avi", ".mov", ".mkv", ".vob", ".wmv", ".mpg", ".mpeg"}},
        {0xE7B8, {".zip", ".7z", ".rar", ".gz", ".tar", ".cab"}},
        {0xE8A5, {".doc", ".docx", ".pdf", ".txt", ".xls", ".xlsx", ".xml", ".ppt", ".pptx", ".csv", ".rtf", ".odt",
                  ".html", ".htm"}},
    };
    const int Dot = AFileName.lastIndexOf(u'.');
    // The part from the last dot counts, in lower case: "Backup.tar.GZ" is looked up as ".gz".
    // Without a dot the text is empty and matches no row.
    const QString Ext = Dot >= 0 ? AFileName.mid(Dot).toLower() : QString();
    for (const TGlyphRow &Row : Rows)
        for (const char *Candidate : Row.Extensions)
            if (Ext == QLatin1String(Candidate))
                return QString(QChar(Row.Glyph));
    return QString(QChar(0xE7C3));
}

QString FileInfoLine(const TChatMessageRow &ARow, TMessageViewContext &AContext)
{
    // A negative size means the file was not found. That changes the start of the line and drops
    // the invitation to click at its end.
    const qint64 Size = AContext.CachedFileSize(ARow.FilePath);
    QString Text = Size < 0 ? QStringLiteral("no longer on this computer") : FormatFileSize(Size);
    if (ARow.Direction == mdOutgoing)
        Text += QStringLiteral("  -  sent on ") + StoredTsText(ARow.Ts);
    else
        Text += QStringLiteral("  -  received from ") + ARow.PeerName + QStringLiteral(" on ") + StoredTsText(ARow.Ts);
    if (Size >= 0)
        Text += QStringLiteral("  -  click to open the folder");
    return Text;
}

// The result is author, time and content joined by commas, such as "You", the time and "file
// plan.pdf". TMessageList::SetRows stores it with the item, so a change in the row is heard after
// the rows are set again.
QString MessageSpokenText(const TChatMessageRow &ARow, TMessageViewContext &AContext)
{
    const TDateTime When = MessageDisplayTime(ARow);
    const QString Day = DayDividerText(When, AContext.LocalNowTime());
    QString Time = TimeOfDayText(When);
    // The day is spoken in front of the time except for today's messages.
    if (Day != QStringLiteral("Today") && !Day.isEmpty())
        Time = Day + u' ' + Time;
    QString What;
    TPollInfo Poll;
    double Latitude = 0, Longitude = 0;
    // The order of the cases matters: a deleted row is caught before its kind or body is looked
    // at, so the name of a deleted file or the text of a deleted poll is not read out.
    if (IsPromptRow(ARow)) {
        What = PromptText(ARow);
        // An open prompt has no outcome yet, so its text is read alone.
        const QString Outcome = PromptIsOpen(ARow) ? QString() : PromptResultText(ARow);
        if (!Outcome.isEmpty())
            What += u' ' + Outcome;
    } else if (ARow.Deleted) {
        What = QStringLiteral("(this message was deleted)");
    } else if (ARow.Kind == mkFile) {
        // A position is looked for just in image files. The coordinates are not spoken; the call
        // serves as the test.
        What = !IsImageFile(ARow.FileName)                            ? QStringLiteral("file ") + ARow.FileName
               : TryGetMessagePosition(ARow, Latitude, Longitude) ? QStringLiteral("position report")
                                                                      : QStringLiteral("picture ") + ARow.FileName;
    } else if (ParsePollText(ARow.Body, Poll)) {
        QStringList Answers;
        for (int I = 0; I < Poll.Options.size(); ++I)
            Answers.append(QString(QChar(u'A' + I)) + QStringLiteral(") ") + Poll.Options.at(I));
        What = QStringLiteral("Poll: ") + Poll.Question + u' ' + Answers.join(QStringLiteral(", "));
    } else {
        What = ARow.Body;
    }
    QStringList Parts;
    // A system row that is not outgoing gets no author, so its text starts with the time.
    if (ARow.Direction == mdOutgoing)
        Parts.append(QStringLiteral("You"));
    else if (!IsSystemRow(ARow))
        Parts.append(ARow.PeerName);
    Parts << Time << What.simplified();  // line breaks read as blanks
    return Parts.join(QStringLiteral(", "));
}

// Collects the lines that apply to the row; with none the result is empty and the list shows no
// tooltip. The lines are parted by CR LF, which TMessageList::viewportEvent turns into single line
// feeds.
QString MessageRowHint(const TChatMessageRow &ARow, TMessageViewContext &AContext)
{
    if (IsPromptRow(ARow))
        return QString();
    QStringList Lines;
    const bool Mine = ARow.Direction == mdOutgoing;
    // Delays under a second are left out, as are rows without a sort time. Dividing by the
    // 86400000 milliseconds of a day gives the fraction TimeOfDayText takes: 43200000 becomes 0.5,
    // noon. The seconds are cut, not rounded, so 2500 ms reads as 2 s late.
    if (ARow.DelayMs >= 1000 && ARow.SortMs > 0) {
        Lines.append(QStringLiteral("Sent %1, received %2 (%3 s late)")
                         .arg(TimeOfDayText(ARow.SortMs / 86400000.0, true),
                              TimeOfDayText((ARow.SortMs + ARow.DelayMs) / 86400000.0, true))
                         .arg(ARow.DelayMs / 1000));
    }
    if (ARow.Kind == mkFile && !ARow.Deleted)
        Lines.append(Mine ? QStringLiteral("Sent on ") + StoredTsText(ARow.Ts)
                          : QStringLiteral("Received from ") + ARow.PeerName + QStringLiteral(" on ") +
                                StoredTsText(ARow.Ts));
    if (Mine && !ARow.Deleted && !ARow.Local) {  // a row kept here waits for no receipt
        // A status other than read or delivered falls through to the last text.
        QString Delivery = ARow.Status == msRead        ? QStringLiteral("Delivered - the chat was opened there")
                           : ARow.Status == msDelivered ? QStringLiteral("Delivered")
                                                        : QStringLiteral("Sent - no delivery receipt yet");
        if (ARow.CrcVerified)
            Delivery += QStringLiteral(", checksum (CRC-32) confirmed");
        Lines.append(Delivery);
    }
    // Votes and receipts by name are worked out for text messages alone. Polls pass this test
    // because they are text whose body parses as a poll.
    if (ARow.Deleted || ARow.Kind != mkText)
        return Lines.join(QStringLiteral("\r\n"));
    const QString Own = AContext.OwnGuid();
    const QString Author = MessageAuthorGuid(ARow, Own);
    // Both priority and reactions are needed here: without an alarm priority the list stays empty
    // and the row is tried as a poll. An alarm that somebody has seen shows those names and is not
    // tried as one.
    const QStringList Seen = IsAlarmPriority(PriorityOf(ARow.Body)) ? SeenBy(ARow.Reactions, Author) : QStringList();
    TPollInfo Poll;
    if (!Seen.isEmpty()) {
        QStringList Names;
        for (const QString &Guid : Seen)
            Names.append(AContext.VoterName(Guid));
        Lines.append(QStringLiteral("Seen by: ") + Names.join(QStringLiteral(", ")));
    } else if (ParsePollText(ARow.Body, Poll) && !Poll.Anonymous) {
        const TPollTally Tally = TallyPoll(Poll, ARow.Reactions, Author, Own);
        for (int I = 0; I < Tally.Voters.size(); ++I) {
            // Splitting an empty text would give one empty name, so options nobody chose are
            // skipped. The letters still come from the index: with votes for the first and third
            // option, the lines are A and C.
            if (Tally.Voters.at(I).isEmpty())
                continue;
            QStringList Names;
            for (const QString &Guid : Tally.Voters.at(I).split(u','))
                Names.append(AContext.VoterName(Guid));
            Lines.append(QString(QChar(u'A' + I)) + QStringLiteral(") ") + Names.join(QStringLiteral(", ")));
        }
    }
    return Lines.join(QStringLiteral("\r\n"));
}

// Prompt rows do not use TMsgLayout; their bubble, lines and buttons are measured by the Prompt
// functions and ActionButtonRects from the same row and item rectangle. Fonts and pens are left
// changed, which the save in PaintMessageItem undoes.
void PaintPromptRow(QPainter &ACanvas, const TChatMessageRow &ARow, const QRect &AItemRect,
                    TMessageViewContext &AContext)
{
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const TMessageFonts &F = AContext.Fonts();
    const TMessageColors &Colors = AContext.Colors;
    const int LineH = RowLineHeight(F.MsgW, AContext.PPI);
    const QRect Bubble = PromptBubbleRect(ARow, AItemRect, AContext);
    DrawBubbleRect(ACanvas, Bubble, Colors.BubbleTheirs, Colors.BorderTheirs, S(12));

    const int X = Bubble.left() + S(9);
    int Y = Bubble.top() + S(9);
    const QString Header = (ARow.Pinned ? QStringLiteral("[Pinned] ") : QString()) + ARow.PeerName +
                           QStringLiteral("  -  ") + TimeOfDayText(MessageDisplayTime(ARow));
    SetFont(ACanvas, F.MsgBold, Colors.Text);
    // The header is cut to the bubble's width less the 9 pixel margin on both sides, since TextOut
    // itself does not limit the text.
    TextOut(ACanvas, X, Y, ACanvas.fontMetrics().elidedText(Header, Qt::ElideRight, Bubble.width() - 2 * S(9)));
    Y += RowHeaderHeight(F.MsgW, AContext.PPI);

    const bool KeyChange = ARow.Kind == mkKeyChange;
    const TColor KeyColour = ReadableOn(ActionRed, Colors.BubbleTheirs);
    SetFont(ACanvas, F.Msg, Colors.Text);
    // The lines come wrapped for the item's width. The same width has to be used for measuring, or
    // the text would not fit the bubble.
    for (const QString &Line : PromptLines(ARow, AItemRect.width(), AContext)) {
        DrawMentionLine(ACanvas, X, Y, Line, KeyChange ? KeyColour : Colors.Text);
        Y += LineH;
    }
    if (PromptIsOpen(ARow)) {
        QRect First, Second;
        // The words are drawn at the rectangles' corners, not at the running Y. Y still moves one
        // line below, so the reactions come under the buttons.
        ActionButtonRects(ARow, AItemRect, AContext, First, Second);
        const QStringList Words = PromptButtons(ARow);
        const QFont WordFont = F.Font(F.MsgSize, fsBold | fsUnderline);
        SetFont(ACanvas, WordFont, KeyChange ? KeyColour : ActionLime);
        TextOut(ACanvas, First.left(), First.top(), Words.value(0));
        // A null second rectangle means the prompt has one action. The words are read with
        // value(), which gives an empty text instead of failing when the list is shorter.
        if (!Second.isNull()) {
            SetFont(ACanvas, WordFont, ActionRed);
            TextOut(ACanvas, Second.left(), Second.top(), Words.value(1));
        }
        Y += LineH;
    } else if (PromptHasLastLine(ARow)) {
        SetFont(ACanvas, F.Name, Colors.DimText);
        TextOut(ACanvas, X, Y, PromptResultText(ARow));
        Y += LineH;
    }
    // Reactions are the last line, so Y need not move any further.
    const QString Reactions = ReactionSummaryText(ARow.Reactions);
    if (!Reactions.isEmpty()) {
        SetFont(ACanvas, F.Msg, Colors.Text);
        TextOut(ACanvas, X, Y, Reactions);
    }
}

void PaintMessage(QPainter &ACanvas, const TMessageRows &ARows, int AIndex, const QRect &AItemRect,
                  TMessageViewContext &AContext)
{
    // The layout is computed for the width in ARows, while AItemRect just places it. The two
    // widths should agree, as they do for TMessageList, which takes both from its viewport.
    const TMsgLayout L = LayoutMessage(ARows, AIndex, AContext);
    if (!L.Valid)
        return;
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const TChatMessageRow &Row = ARows.Rows.at(AIndex);
    const TMessageFonts &F = AContext.Fonts();
    ACanvas.save();
    if (L.Divider)
        PaintDivider(ACanvas, L, AItemRect, AItemRect.top() + L.TopGap, AContext);
    const QRect Bubble = BubbleRect(L, AItemRect, AContext.PPI);
    if (L.IsSystem) {
        PaintSystemRow(ACanvas, L, Bubble, AContext);
        ACanvas.restore();
        return;
    }

    // A changeable copy, because PaintBubbleShape may tint its fill.
    TBubbleColors Colors = BubbleColorsOf(Row, L, AContext.Colors);
    if (L.ShowAvatar) {
        // The avatar lines up with the top of the bubble, not of the item, so a divider above
        // pushes both down.
        const QRect Avatar(AItemRect.left() + S(12), Bubble.top(), S(32), S(32));
        if (Colors.Speech)
            DrawAvatar(ACanvas, Avatar, Row.PeerName, Row.PeerGuid, QStringLiteral(u"\uE720"), piNone, LinkChatTintColor(),
                       AContext.PPI);
        else
            DrawAvatar(ACanvas, Avatar, Row.PeerName, Row.PeerGuid, QString(), AContext.PeerIconOf(Row.PeerGuid),
                       clNone, AContext.PPI);
    }
    // Comes before the name, since the name's colour is chosen to be readable on the fill this
    // call may have tinted.
    PaintBubbleShape(ACanvas, L, Bubble, Colors, AContext);

    const int X = Bubble.left() + L.PadX, Right = RightOf(Bubble) - L.PadX;
    int Y = Bubble.top() + L.PadY;
    if (L.ShowName) {
        // Names take the peer's avatar colour, adjusted to the fill. In the mono scheme and on
        // speech rows they use the text colour instead.
        const TColor NameColour =
            UiColors.Mono || Colors.Speech ? Colors.Text : ReadableOn(AvatarColor(Row.PeerGuid), Colors.Fill);
        SetFont(ACanvas, F.NameBold, NameColour);
        DrawEllipsisText(ACanvas, Ltrb(X, Y, Right, Y + L.NameH), Row.PeerName, Qt::AlignLeft);
        Y += L.NameH;
    }
    if (!Row.ReplyToId.isEmpty()) {
        // The quote is drawn with the height Q, but Y moves by the layout's ReplyH, so the content
        // starts where the layout put it.
        const int Q = RowReplyHeight(F.MsgW, AContext.PPI);
        DrawRoundRect(ACanvas, Ltrb(X, Y + S(2), X + S(3), Y + Q - S(2)), S(1), BlendColor(Colors.Fill, Colors.Text, 0.5),
                      clNone, 0);
        SetFont(ACanvas, F.Name, Colors.Dim);
        DrawEllipsisText(ACanvas, Ltrb(X + S(9), Y, Right, Y + Q), Row.ReplyPreview, Qt::AlignLeft);
        Y += L.ReplyH;
    }

    // The first flag that is set decides how the content is drawn. Each branch leaves Y below its
    // content, which the reactions need.
    if (L.IsImg) {
        PaintImage(ACanvas, Row, L, X, Y, Right, Colors, AContext);
    } else if (L.IsFile) {
        PaintFileCard(ACanvas, Row, L, X, Y, Right, Colors, AContext);
    } else if (L.IsPoll) {
        PaintPoll(ACanvas, L, Bubble, X, Y, Right, Colors, AContext);
    } else {
        const int LineH = RowLineHeight(F.MsgW, AContext.PPI);
        SetFont(ACanvas, Row.Deleted ? F.MsgItalic : F.Msg, Colors.Text);
        for (const QString &Line : L.Lines) {
            DrawMentionLine(ACanvas, X, Y, Line, Colors.Text);
            Y += LineH;
        }
    }

    if (!L.ReactionsText.isEmpty()) {
        SetFont(ACanvas, F.Msg, Colors.Text);
        const int W = ACanvas.fontMetrics().horizontalAdvance(L.ReactionsText);
        // The pill is 16 scaled pixels wider than its text, 8 on both sides once the text is
        // centred.
        const QRect Pill = Ltrb(X, Y + S(1), X + W + S(16), Y + RowReactionsHeight(F.MsgW, AContext.PPI));
        DrawRoundRect(ACanvas, Pill, Pill.height() / 2, BlendColor(Colors.Fill, Colors.Text, 0.12), clNone, 0);
        ACanvas.drawText(Pill, Qt::AlignCenter | Qt::TextSingleLine, L.ReactionsText);
    }
    if (L.AckH > 0)
        PaintAcknowledgement(ACanvas, L, Bubble, Right, Colors, AContext);
    PaintFooter(ACanvas, Row, L, Bubble, Right, Colors, AContext);
    ACanvas.restore();
}

// RowBubbleRect gives the bubble and its corner radius, so the ring fits prompt rows and messages
// alike. A row without a bubble gets no ring.
void PaintFocusMark(QPainter &ACanvas, const TMessageRows &ARows, int AIndex, const QRect &AItemRect,
                    TMessageViewContext &AContext)
{
    int Radius = 0;
    const QRect Bubble = RowBubbleRect(ARows, AIndex, AItemRect, AContext, &Radius);
    if (Bubble.isEmpty())
        return;
    // Items leave at least this much around a bubble (a grouped bubble's gap above, the margin
    // below), so the ring is never cut by the next item's background.
    const int Out = AContext.Scaled(2);
    // The radius grows by the same amount as the rectangle, so the ring runs parallel to the
    // corners: a bubble radius of 14 with a gap of 2 gives 16. The line is at least 2 pixels thick
    // at small scales.
    DrawRoundRect(ACanvas, Bubble.adjusted(-Out, -Out, Out, Out), Radius + Out, clNone, UiColors.Text,
                  std::max(2, AContext.Scaled(2)));
}

// While the view is closing, nothing is painted and the context's fonts and layouts are not
// touched.
void PaintMessageItem(QPainter &ACanvas, const TMessageRows &ARows, int AIndex, const QRect &AItemRect,
                      TMessageViewContext &AContext, bool AFocused)
{
    if (AContext.IsClosing())
        return;
    // The background is filled before the index is checked, so an item without a row shows the
    // list's colour and not leftovers.
    ACanvas.fillRect(AItemRect, ToQColor(AContext.Colors.ListBg));
    if (AIndex < 0 || AIndex >= ARows.Rows.size())
        return;
    const TChatMessageRow &Row = ARows.Rows.at(AIndex);
    // Keeps the font and pen set for this row away from the next item, which is drawn on the same
    // painter.
    ACanvas.save();
    if (IsPromptRow(Row))
        PaintPromptRow(ACanvas, Row, AItemRect, AContext);
    else
        PaintMessage(ACanvas, ARows, AIndex, AItemRect, AContext);
    // Drawn last, so the ring lies on top of the row; the background fill would wipe it out if it
    // came earlier.
    if (AFocused)
        PaintFocusMark(ACanvas, ARows, AIndex, AItemRect, AContext);
    ACanvas.restore();
}
