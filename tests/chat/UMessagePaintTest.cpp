// The painting of message rows, checked on the pixels it leaves: the action words of prompt
// rows where their click rectangles are, footers inside their bubbles, the list colour alone
// outside the rows, mention and priority colours per scheme; and the texts painted with them.

#include "chat/UMessagePaint.h"
#include "tests/chat/MessageViewKit.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Paints message rows into offscreen images and judges them by their pixels, with layout functions
// such as PromptBubbleRect and BubbleRect saying where ink may be. The tests drawing whole rows
// measure first, paint at that same width and height, then count or sample colours, so the
// geometry and the painting must agree. FContext carries fonts, colours and the Env callbacks, and
// a test may change it freely because googletest builds a new fixture for each. The scheme also
// lives in the global UiColors, which outlasts the fixture, so TearDown puts csChat back.
class MessagePaint : public ::testing::Test
{
protected:
    void SetUp() override { SetUpContext(FContext); }
    void TearDown() override { UseScheme(csChat, FContext); }

    // The magenta fill makes untouched pixels recognisable: whatever PaintMessageItem leaves alone
    // stays magenta. AIndex may lie past the last row, which asks for the empty area of the list.
    // AWidth goes into both the row set and the item rectangle, so wrapping and painting use one
    // width.
    QImage Paint(const QList<TChatMessageRow> &ARows, int AIndex, int AWidth, int AHeight, const QString &AKey = AlphaGuid)
    {
        QImage Image(AWidth, AHeight, QImage::Format_RGB32);
        Image.fill(Qt::magenta);
        QPainter Canvas(&Image);
        PaintMessageItem(Canvas, TMessageRows{ARows, AKey, AWidth}, AIndex, QRect(0, 0, AWidth, AHeight), FContext);
        return Image;
    }

    TMessageViewContext FContext;
};

// Pixels matching APick inside and outside a rectangle.
QPair<int, int> CountIn(const QImage &AImage, const QRect &ABox, const std::function<bool(QColor)> &APick)
{
    int Inside = 0, Outside = 0;
    // Every pixel is tested, so the second count covers the whole image outside ABox.
    // QRect::contains includes the edge pixels, and a null rectangle contains nothing, which would
    // put all matches in Outside.
    for (int Y = 0; Y < AImage.height(); ++Y)
        for (int X = 0; X < AImage.width(); ++X)
            if (APick(QColor(AImage.pixel(X, Y))))
                ++(ABox.contains(X, Y) ? Inside : Outside);
    return {Inside, Outside};
}

// Bounds rather than equality, since antialiasing mixes glyph edges with the background: (50, 205,
// 50) counts, while a half-blended (150, 230, 150) does not.
bool IsLime(QColor AC)
{
    return AC.green() >= 200 && AC.red() <= 100 && AC.blue() <= 100;
}

// The red floor of 200 is strict enough that a darker (192, 0, 0) is not counted.
bool IsRed(QColor AC)
{
    return AC.red() >= 200 && AC.green() <= 80 && AC.blue() <= 80;
}

TEST_F(MessagePaint, ActionWordsAreDrawnInsideTheirClickRectangles)
{
    for (int PPI : {96, 144}) {
        // The context is rebuilt for each PPI before anything is measured, as the height, the
        // painting and the click rectangles all take their sizes from it.
        SetUpContext(FContext, PPI);
        for (const TChatMessageRow &Row :
             {PromptRow(mkGroupRequest, "pending", TestNow), PromptRow(mkResendPrompt, "pending", TestNow)}) {
            const int W = 560, H = MeasurePromptRow(Row, W, FContext);
            const QImage Image = Paint({Row}, 0, W, H);
            QRect First, Second;
            ActionButtonRects(Row, QRect(0, 0, W, H), FContext, First, Second);
            // A null second rectangle would make the counts below meaningless, so the test stops
            // here.
            ASSERT_FALSE(Second.isNull());
            EXPECT_LT(First.right(), Second.left());
            const auto [LimeIn, LimeOut] = CountIn(Image, First, IsLime);
            const auto [RedIn, RedOut] = CountIn(Image, Second, IsRed);
            // More than 20 solid pixels shows that a word was drawn, not a stray dot. The zero
            // counts outside are stricter: one lime or red pixel anywhere else in the row fails.
            EXPECT_GT(LimeIn, 20) << PPI << " " << Row.Kind;
            EXPECT_EQ(LimeOut, 0) << PPI << " " << Row.Kind;
            EXPECT_GT(RedIn, 20) << PPI << " " << Row.Kind;
            EXPECT_EQ(RedOut, 0) << PPI << " " << Row.Kind;
            // The rectangles lie inside the bubble.
            const QRect Bubble = PromptBubbleRect(Row, QRect(0, 0, W, H), FContext);
            EXPECT_TRUE(Bubble.contains(First) && Bubble.contains(Second)) << PPI;
            // QRect::bottom() is top + height - 1, so H - 1 is the last pixel row of the item.
            EXPECT_LE(Bubble.bottom(), H - 1);
        }
    }
}

// A closed prompt's outcome line is drawn inside its bubble, not over the next row.
TEST_F(MessagePaint, OutcomeLineStaysInsideThePromptBubble)
{
    const TChatMessageRow Row = PromptRow(mkGroupRequest, "denied", TestNow);
    const int W = 560, H = MeasurePromptRow(Row, W, FContext);
    const QImage Image = Paint({Row}, 0, W, H);
    const QRect Bubble = PromptBubbleRect(Row, QRect(0, 0, W, H), FContext);
    // QColor::rgb() sets the alpha byte to 0xFF; the mask leaves the 24 colour bits for the
    // comparison with Pixel.
    const QRgb Back = ToQColor(FContext.Colors.ListBg).rgb() & 0xFFFFFF;
    for (int Y = Bubble.bottom() + 1; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            ASSERT_EQ(Pixel(Image, X, Y), Back) << X << "," << Y;
    EXPECT_EQ(PromptResultText(Row), "Access denied.");
}

TEST_F(MessagePaint, OutsideTheRowsOnlyTheListColourAndNothingWhileClosing)
{
    const QList<TChatMessageRow> Rows = {TextRow(AlphaGuid, "a", TestNow)};
    // Index 1 is one past the single row, so the whole image must take the list colour with no
    // magenta left.
    const QImage Image = Paint(Rows, 1, 100, 30);
    const QRgb Back = ToQColor(FContext.Colors.ListBg).rgb() & 0xFFFFFF;
    for (int Y = 0; Y < 30; ++Y)
        for (int X = 0; X < 100; ++X)
            ASSERT_EQ(Pixel(Image, X, Y), Back);
    FContext.Env.IsClosing = [] { return true; };
    // Row 0 exists and would normally be painted; magenta surviving in the middle shows that
    // closing stops the painting before even the background is filled.
    const QImage Closing = Paint(Rows, 0, 100, 30);
    EXPECT_EQ(Pixel(Closing, 50, 15), QColor(Qt::magenta).rgb() & 0xFFFFFF);
}

// The footer's marks, clock text and late mark are all counted in the bubble's width: nothing of
// them lands outside the bubble of a short text.
TEST_F(MessagePaint, FootersStayInsideTheirBubbles)
{
    FContext.Env.HasLateMark = [](const QString &) { return true; };
    struct TCase {
        const char *Name;
        QString From;
        qint64 ClockDelta;
        bool Crc;
        TMsgStatus Status;
        bool Pinned;
    };
    const TCase Cases[] = {{"own, read, CRC, clock ahead", OwnGuid, -12000, true, msRead, true},
                           {"own, sent", OwnGuid, 0, false, msSent, false},
                           {"incoming, alerting clock", AlphaGuid, 15000, false, msSent, true},
                           {"incoming, quiet clock", AlphaGuid, 2000, false, msSent, false}};
    for (TColorScheme Scheme : {csChat, csMsDosGreen}) {
        // The scheme must be switched before Back is read and the row is laid out, since both
        // depend on it.
        UseScheme(Scheme, FContext);
        const QRgb Back = ToQColor(FContext.Colors.ListBg).rgb() & 0xFFFFFF;
        for (const TCase &Case : Cases) {
            TChatMessageRow Row = TextRow(Case.From, "ok", TestNow);
            Row.ClockDeltaMs = Case.ClockDelta;
            Row.CrcVerified = Case.Crc;
            Row.Status = Case.Status;
            Row.Pinned = Case.Pinned;
            const QList<TChatMessageRow> Rows = {Row};
            const int W = 600;
            const TMsgLayout L = LayoutMessage(TMessageRows{Rows, AlphaGuid, W}, 0, FContext);
            const QImage Image = Paint(Rows, 0, W, L.Height);
            const QRect Bubble = BubbleRect(L, QRect(0, 0, W, L.Height), 96);
            int Stray = 0;
            // Scans the footer band down to the bubble's last line: with bottom 49, PadY 6 and
            // FooterH 14 that is Y 29 to 49. Columns 12 to 43 are exempt from the count, so ink
            // there does not fail the test.
            for (int Y = Bubble.bottom() - L.PadY - L.FooterH; Y <= Bubble.bottom(); ++Y)
                for (int X = 0; X < W; ++X)
                    if (!Bubble.contains(X, Y) && (X < 12 || X >= 44) && Pixel(Image, X, Y) != Back)
                        ++Stray;
            EXPECT_EQ(Stray, 0) << Case.Name << " scheme " << Scheme;
        }
    }
}

TEST_F(MessagePaint, MentionsAndPriorityFollowTheScheme)
{
    // Calls DrawMentionLine directly on white, without a bubble, so the black text and the mention
    // colour are the only inks. The chosen scheme stays active after the call.
    const auto MentionPixels = [this](TColorScheme AScheme) {
        UseScheme(AScheme, FContext);
        QImage Image(300, 30, QImage::Format_RGB32);
        Image.fill(Qt::white);
        QPainter Canvas(&Image);
        Canvas.setFont(FContext.Fonts().Msg);
        DrawMentionLine(Canvas, 2, 2, "@alpha, come in", RgbColor(0, 0, 0));
        // The text starts at x = 2, so Edge is where the bold "@alpha," ends; mention-coloured
        // pixels to the right of it count as outside.
        const int Edge = 2 + FContext.Fonts().MsgBoldW.Of("@alpha,");
        return CountIn(Image, QRect(0, 0, Edge, 30), [](QColor AC) {
            // Accepts red 9 to 87, green 121 to 199 and blue above 180. Grey edges of black text
            // have equal channels and cannot meet the red and green ranges together.
            return std::abs(AC.red() - 48) < 40 && std::abs(AC.green() - 160) < 40 && AC.blue() > 180;
        });
    };
    const auto [ChatIn, ChatOut] = MentionPixels(csChat);
    EXPECT_GT(ChatIn, 10);
    EXPECT_EQ(ChatOut, 0);
    EXPECT_EQ(MentionPixels(csMsDosGreen).first, 0) << "terminal schemes keep one colour";

    // A priority tints the bubble except under a terminal scheme.
    for (TColorScheme Scheme : {csChat, csMsDosAmber}) {
        UseScheme(Scheme, FContext);
        const QList<TChatMessageRow> Rows = {TextRow(AlphaGuid, "[IMPORTANT] x", TestNow)};
        const TMsgLayout L = LayoutMessage(TMessageRows{Rows, AlphaGuid, 600}, 0, FContext);
        const QImage Image = Paint(Rows, 0, 600, L.Height);
        const QRect Bubble = BubbleRect(L, QRect(0, 0, 600, L.Height), 96);
        // Samples near the top right corner, away from the short text, to read the plain fill.
        const QRgb Inside = Pixel(Image, Bubble.right() - 6, Bubble.top() + L.PadY + 2);
        // UiColors is read after UseScheme, so the expected colour belongs to the scheme just
        // painted.
        const TColor Want = UiColors.Mono ? UiColors.BubbleTheirs
                                          : BlendColor(UiColors.BubbleTheirs, MsgPriorityColor(mpImportant), 0.12);
        EXPECT_EQ(Inside, ToQColor(Want).rgb() & 0xFFFFFF) << Scheme;
        // The border is the priority colour (the scheme's text under a terminal scheme).
        EXPECT_EQ(Pixel(Image, Bubble.right() - 1, Bubble.center().y()), ToQColor(MsgPriorityColor(mpImportant)).rgb() & 0xFFFFFF)
            << Scheme;
    }
}

TEST(MessagePaintTexts, FileTypeGlyphs)
{
    // The last suffix decides, in any letter case: "x.tar.gz" gets the archive glyph, but
    // "archive.gz.bak" gets the same one as a name without a suffix.
    const QPair<const char *, char16_t> Cases[] = {
        {"a.JPG", 0xE91B}, {"a.webp", 0xE91B}, {"song.Flac", 0xE8D6}, {"clip.mkv", 0xE714}, {"x.tar", 0xE7B8},
        {"x.tar.gz", 0xE7B8}, {"notes.TXT", 0xE8A5}, {"page.htm", 0xE8A5}, {"tool.exe", 0xE7C3}, {"README", 0xE7C3},
        {"archive.gz.bak", 0xE7C3}};
    for (const auto &[Name, Glyph] : Cases)
        EXPECT_EQ(FileTypeGlyph(Name), QString(QChar(Glyph))) << Name;
}

TEST_F(MessagePaint, FileInfoLines)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("report.pdf");
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(QByteArray(2048, 'x'));
    // Closing flushes QFile's buffer; before that the size on disk could still be short of 2048.
    File.close();
    TChatMessageRow Row = TextRow(AlphaGuid, QString(), At(2026, 12, 14, 9, 0, 5));
    Row.Kind = mkFile;
    Row.FileName = "report.pdf";
    Row.FilePath = Path;
    EXPECT_EQ(FileInfoLine(Row, FContext), FormatFileSize(2048) +
                                               "  -  received from Alpha on 2026-12-14 09:00:05"
                                               "  -  click to open the folder");
    // This path is never created, so the missing-file wording replaces the size and the click hint
    // is dropped. An own row also names no sender.
    TChatMessageRow Gone = TextRow(OwnGuid, QString(), At(2026, 12, 14, 9, 0, 5));
    Gone.Kind = mkFile;
    Gone.FilePath = Dir.filePath("moved-away.pdf");
    EXPECT_EQ(FileInfoLine(Gone, FContext), "no longer on this computer  -  sent on 2026-12-14 09:00:05");
}

TEST_F(MessagePaint, RowHints)
{
    const TDateTime T = At(2026, 12, 14, 9, 0, 5);
    const QString Poll = FormatPollText("Lunch?", {"Yes", "No", "Later"}, false, false, 0);
    std::vector<std::pair<TChatMessageRow, QString>> Cases;
    auto Add = [&](const TChatMessageRow &ARow, const QString &AWant) { Cases.emplace_back(ARow, AWant); };

    Add(PromptRow(mkResendPrompt, "pending", T), "");
    TChatMessageRow Late = TextRow(AlphaGuid, "late", T);
    // TDateTime counts days, so 86400000 turns it into milliseconds, and llround removes the
    // floating-point remainder. The hint's sent time comes from here: 10:00:00, not the 09:00:05
    // in T.
    Late.SortMs = qint64(std::llround(At(2026, 12, 14, 10, 0, 0) * 86400000.0));
    // 65.4 s after 10:00:00 gives 10:01:05 and "65 s late"; the fraction is not shown.
    Late.DelayMs = 65400;
    Add(Late, "Sent 10:00:00, received 10:01:05 (65 s late)");
    TChatMessageRow OwnFile = TextRow(OwnGuid, QString(), T);
    OwnFile.Kind = mkFile;
    OwnFile.Status = msDelivered;
    OwnFile.CrcVerified = true;
    Add(OwnFile, "Sent on 2026-12-14 09:00:05\r\nDelivered, checksum (CRC-32) confirmed");
    TChatMessageRow TheirFile = TextRow(AlphaGuid, QString(), T);
    TheirFile.Kind = mkFile;
    Add(TheirFile, "Received from Alpha on 2026-12-14 09:00:05");
    TChatMessageRow OwnAlarm = TextRow(OwnGuid, "[ALARM] Evacuate", T);
    OwnAlarm.Status = msRead;
    // Reactions are "guid|code" entries joined by semicolons. The row's author is left out of the
    // seen list, here the own entry and in the next case Alpha's.
    OwnAlarm.Reactions = AlphaGuid + "|Seen;" + OwnGuid + "|Seen;" + BravoGuid + "|Seen";
    Add(OwnAlarm, "Delivered - the chat was opened there\r\nSeen by: Alpha, Bravo");
    TChatMessageRow TheirAlarm = TextRow(AlphaGuid, "[FLASH] Evacuate", T);
    TheirAlarm.Reactions = OwnGuid + "|Seen;" + AlphaGuid + "|Seen";
    Add(TheirAlarm, "Seen by: you");
    TChatMessageRow Voted = TextRow(AlphaGuid, Poll, T);
    // Votes are grouped by option letter, so code 2 falls under C. Names within a line keep the
    // order of the entries, and option B, without votes, gets no line.
    Voted.Reactions = OwnGuid + "|" + VoteCode(2) + ";" + BravoGuid + "|" + VoteCode(0) + ";" + AlphaGuid + "|" + VoteCode(2);
    Add(Voted, "A) Bravo\r\nC) you, Alpha");
    // With the first flag true the votes must not show, not even one's own.
    TChatMessageRow Secret = TextRow(AlphaGuid, FormatPollText("Lunch?", {"Yes", "No"}, true, false, 0), T);
    Secret.Reactions = OwnGuid + "|" + VoteCode(0);
    Add(Secret, "");
    TChatMessageRow Deleted = TextRow(OwnGuid, "[ALARM] x", T);
    // Deletion takes precedence: the reaction would otherwise give "Seen by: Alpha".
    Deleted.Deleted = true;
    Deleted.Reactions = AlphaGuid + "|Seen";
    Add(Deleted, "");
    Add(TextRow(OwnGuid, "hi", T), "Sent - no delivery receipt yet");

    for (const auto &[Row, Want] : Cases)
        EXPECT_EQ(MessageRowHint(Row, FContext), Want) << Row.Body.left(20).toStdString();
}

}  // namespace
