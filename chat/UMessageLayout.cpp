/*
 * Turns chat rows into pixel geometry: the wrapped lines, captions and block heights of a bubble,
 * and from these the height of a list item and the rectangles inside it. MeasureListItem sends a
 * prompt row to its own measure and any other row to LayoutMessage, which fills a TMsgLayout from
 * top to bottom and sizes the bubble last. BubbleRect and the rectangle functions after it only
 * read that result, so their sums must follow the same stacking order. Fonts, cached text widths,
 * thumbnails and file sizes live in the view context shared by the calls, while a layout is made
 * afresh each time. Prompt rows keep no layout; their functions wrap the text again with the same
 * width and paddings, which keeps the drawn and the clicked places equal.
 */
#include "chat/UMessageLayout.h"

#include "ui/ULocalTabs.h"
#include "chat/UConvKeys.h"
#include "chat/UDataStore.h"
#include "chat/UMessagePaint.h"
#include "chat/UPositionReport.h"

#include <QDate>
#include <QFileInfo>
#include <QImageReader>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A TDateTime counts days, with the time of day as the fraction, so a fraction times this value is
// milliseconds since midnight.
constexpr qint64 LayoutMsPerDay = 86400000;
// The date of day number 0; 1.5 is therefore noon on 31 December 1899.
const QDate LayoutDayZero(1899, 12, 30);
// Larger pictures are not decoded for a thumbnail (a hostile or broken file could ask for
// gigabytes); 64 megapixels is far beyond any camera a station sends from.
constexpr qint64 ThumbnailMaxPixels = 64LL * 1024 * 1024;

qint64 LayoutDayOf(TDateTime AValue)
{
    // Rounds down rather than towards zero, so a value before day zero still falls on the day it
    // lies in: -0.25 gives day -1, and TimeOf gives 18:00 for it.
    return qint64(std::floor(AValue));
}

QTime TimeOf(TDateTime AValue)
{
    const double Days = std::floor(AValue);
    qint64 Ms = std::llround((AValue - Days) * double(LayoutMsPerDay));
    // Rounding can reach 86400000 when the value is less than half a millisecond before midnight.
    // Qt has no such time of day and would return an invalid QTime, so it stays at 23:59:59.999 of
    // the day that LayoutDayOf reports.
    Ms = std::clamp<qint64>(Ms, 0, LayoutMsPerDay - 1);
    return QTime::fromMSecsSinceStartOfDay(int(Ms));
}

// The closing time of a poll (UTC) in local time, "hh:nn".
QString LocalHourMinuteOfUtc(TDateTime AUtc)
{
    // The date is needed although only the time is returned: the offset to local time depends on
    // it where summer time applies.
    const QDateTime Utc(LayoutDayZero.addDays(LayoutDayOf(AUtc)), TimeOf(AUtc), Qt::UTC);
    return Utc.toLocalTime().time().toString(QStringLiteral("HH:mm"));
}

int TextWidth(const TTextWidths &AWidths, const QString &AText)
{
    return AWidths.Of(AText);
}

int TextHeight(const TTextWidths &AWidths)
{
    return AWidths.Height();
}

// The longest prefix of AText, at least one character and never half of a surrogate pair,
// whose width does not pass AMaxWidth.
int FittingPrefix(const QFontMetrics &AMetrics, const QString &AText, int AMaxWidth)
{
    // Binary search for the largest count that fits, relying on a longer prefix not being
    // narrower. Low is a count that fits, or 1 when nothing does. Mid is rounded up so the range
    // shrinks each turn: with Low 1 and High 2, rounding down would give 1 again and never end.
    int Low = 1, High = AText.size();
    while (Low < High) {
        const int Mid = (Low + High + 1) / 2;
        if (AMetrics.horizontalAdvance(AText.left(Mid)) <= AMaxWidth)
            Low = Mid;
        else
            High = Mid - 1;
    }
    // A cut between the two halves of a surrogate pair moves back by one. When the pair is the
    // very first character it moves forward instead, from 1 to 2, so the caller still gets
    // something to cut off even if the pair is too wide.
    if (Low < AText.size() && AText.at(Low - 1).isHighSurrogate())
        Low = Low > 1 ? Low - 1 : Low + 1;
    return Low;
}

bool IsMentionWord(const QString &AWord)
{
    // A lone "@" is ordinary text; at least one character must follow it.
    return AWord.size() > 1 && AWord.startsWith(u'@');
}

}  // namespace

// ---- Fonts and context

int TTextWidths::Of(const QString &AText) const
{
    const auto Known = FCache.constFind(AText);
    if (Known != FCache.constEnd())
        return *Known;
    // Reached only for a text not yet known, so repeated texts never empty the cache. Dropping
    // everything at once bounds the memory without tracking which entries are old.
    if (FCache.size() >= 20000)
        FCache.clear();
    const int Width = FMetrics.horizontalAdvance(AText);
    FCache.insert(AText, Width);
    return Width;
}

// Members are initialised in the order the struct declares them, whatever the order of this list.
// Font() reads Face and PPI, and the width caches take the finished fonts, so the struct must keep
// face, density and sizes before the fonts, and the fonts before the widths. 10 points give 8 for
// the small size and 9 for names; 8 points give 7 for both.
TMessageFonts::TMessageFonts(const QString &AFace, int APoints, int APPI)
    : Face(AFace),
      PPI(APPI),
      MsgSize(APoints),
      SmallSize(std::max(APoints - 2, 7)),
      NameSize(std::max(APoints - 1, 7)),
      Msg(Font(MsgSize, 0)),
      MsgBold(Font(MsgSize, fsBold)),
      MsgItalic(Font(MsgSize, fsItalic)),
      Small(Font(SmallSize, 0)),
      SmallBold(Font(SmallSize, fsBold)),
      SmallItalic(Font(SmallSize, fsItalic)),
      SmallUnderline(Font(SmallSize, fsUnderline)),
      Name(Font(NameSize, 0)),
      NameBold(Font(NameSize, fsBold)),
      MsgW(Msg),
      MsgBoldW(MsgBold),
      MsgItalicW(MsgItalic),
      SmallW(Small),
      SmallBoldW(SmallBold),
      SmallUnderlineW(SmallUnderline),
      NameW(Name),
      NameBoldW(NameBold)
{
}

QFont TMessageFonts::Font(int APoints, TFontStyles AStyle) const
{
    // A point is 1/72 inch, so 10 points at 96 pixels per inch become 13 pixels (13.33 rounded).
    return CanvasFont(MulDivRound(APoints, PPI, 72), AStyle, Face);
}

void TMessageViewContext::DropThumbnails()
{
    // The cache key is the path alone, so pictures scaled for the old density would otherwise
    // still be returned after a change. The file sizes do not depend on density and stay.
    FThumbnailCache.clear();
}

QImage TMessageViewContext::Thumbnail(const QString &APath, int AMaxW, int AMaxH)
{
    const auto Cached = FThumbnailCache.constFind(APath);
    if (Cached != FThumbnailCache.constEnd())
        return *Cached;
    // Failures return before the insert below, so the next layout tries again and a file that has
    // appeared in the meantime is shown.
    if (APath.isEmpty() || !QFileInfo(APath).isFile())
        return QImage();
    QImageReader Reader(APath);
    const QSize Size = Reader.size();  // from the header, before anything is decoded
    // The product is taken in 64 bits, since 65536 x 65536 would not fit an int. A picture of 8192
    // x 8192 is exactly at the limit and still decoded.
    if (Size.isValid() && qint64(Size.width()) * Size.height() > ThumbnailMaxPixels)
        return QImage();
    const QImage Picture = Reader.read();
    if (Picture.isNull() || Picture.width() <= 0 || Picture.height() <= 0)
        return QImage();
    // The tighter side decides and 1.0 prevents enlarging. 1920 x 1080 in a box of 240 x 180 gives
    // factors 0.125 and 0.167, so the thumbnail is 240 x 135.
    const double Factor = std::min({double(AMaxW) / Picture.width(), double(AMaxH) / Picture.height(), 1.0});
    // A very thin picture would round to nothing: 1000 x 1 at factor 0.24 has a height of 0.24,
    // which becomes 0 and is raised to 1.
    const int W = std::max(int(std::lround(Picture.width() * Factor)), 1);
    const int H = std::max(int(std::lround(Picture.height() * Factor)), 1);
    // W and H already carry the proportions, so the scaling must not adjust them a second time.
    const QImage Thumb = Picture.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    if (Thumb.isNull())
        return QImage();
    FThumbnailCache.insert(APath, Thumb);
    return Thumb;
}

qint64 TMessageViewContext::CachedFileSize(const QString &APath)
{
    const auto Cached = FFileSizes.constFind(APath);
    if (Cached != FFileSizes.constEnd())
        return *Cached;
    const QFileInfo Info(APath);
    const qint64 Size = !APath.isEmpty() && Info.isFile() && Info.isReadable() ? Info.size() : -1;
    // Unlike a failed thumbnail, the answer -1 is stored too, so a missing file is not looked up
    // on disk at every layout.
    FFileSizes.insert(APath, Size);
    return Size;
}

const TMessageFonts &TMessageViewContext::Fonts()
{
    // Making the fonts again destroys the old set together with its width caches. A reference
    // returned earlier is invalid from then on, so the size, face and density must not change
    // while a layout or a painter still holds one.
    if (!FFonts || FFonts->MsgSize != FontSize || FFonts->Face != FontFace || FFonts->PPI != PPI)
        FFonts.emplace(FontFace, FontSize, PPI);
    return *FFonts;
}

QString TMessageViewContext::OwnGuid() const
{
    // Calling an empty std::function throws, so each of these wrappers tests it first and gives
    // the default.
    return Env.OwnGuid ? Env.OwnGuid() : QString();
}

TPeerIcon TMessageViewContext::PeerIconOf(const QString &AGuid) const
{
    return Env.PeerIconOf ? Env.PeerIconOf(AGuid) : piNone;
}

bool TMessageViewContext::HasLateMark(const QString &AMsgId) const
{
    // A row without an id is answered here, without asking the window.
    return Env.HasLateMark && !AMsgId.isEmpty() && Env.HasLateMark(AMsgId);
}

int TMessageViewContext::OthersInChatCount(const QString &AConvKey) const
{
    return Env.OthersInChatCount ? Env.OthersInChatCount(AConvKey) : 0;
}

QString TMessageViewContext::VoterName(const QString &AGuid) const
{
    return Env.VoterName ? Env.VoterName(AGuid) : AGuid;
}

TDateTime TMessageViewContext::LocalNowTime() const
{
    return Env.LocalNow ? Env.LocalNow() : LocalNow();
}

TDateTime TMessageViewContext::UtcNowTime() const
{
    // The leading "::" picks the free function; without it the member would call itself without
    // end.
    return Env.UtcNow ? Env.UtcNow() : ::UtcNowTime();
}

bool TMessageViewContext::IsClosing() const
{
    return Env.IsClosing && Env.IsClosing();
}

// ---- Texts and rules

bool IsImageFile(const QString &AFileName)
{
    // Only the name counts here. Whether the content is a readable picture shows later in
    // Thumbnail, and LayoutMessage then falls back to a line of text.
    for (const char *Ext : {".jpg", ".jpeg", ".bmp", ".png"})
        if (AFileName.endsWith(QLatin1String(Ext), Qt::CaseInsensitive))
            return true;
    return false;
}

bool IsSystemRow(const TChatMessageRow &ARow)
{
    return ARow.Direction == mdIncoming && ARow.Kind == mkText && ARow.PeerGuid.isEmpty();
}

TDateTime MessageDisplayTime(const TChatMessageRow &ARow)
{
    // SortMs counts milliseconds from the same day zero, so dividing by a day's length gives a
    // TDateTime: 129600000 becomes 1.5.
    if (ARow.DelayMs > 0 && ARow.SortMs > 0)
        return double(ARow.SortMs) / double(LayoutMsPerDay);
    return ARow.Ts;
}

QString TimeOfDayText(TDateTime AValue, bool ASeconds)
{
    return TimeOf(AValue).toString(ASeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QString DayDividerText(TDateTime AWhen, TDateTime ANow)
{
    static const char *const DayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                           "Friday", "Saturday", "Sunday"};
    static const char *const MonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
    // Calendar days are compared, not spans of 24 hours: a message of 23:59 is "Yesterday" two
    // minutes later.
    const qint64 Day = LayoutDayOf(AWhen), Today = LayoutDayOf(ANow);
    if (Day == Today)
        return QStringLiteral("Today");
    if (Day == Today - 1)
        return QStringLiteral("Yesterday");
    const QDate Date = LayoutDayZero.addDays(Day);
    // An invalid date has day of week 0 and month 0, which would index the name tables at -1.
    if (!Date.isValid())
        return QString();
    return QStringLiteral("%1 %2 %3 %4")
        .arg(QLatin1String(DayNames[Date.dayOfWeek() - 1]))
        .arg(Date.day())
        .arg(QLatin1String(MonthNames[Date.month() - 1]))
        .arg(Date.year());
}

QString FooterText(const TChatMessageRow &ARow, QString &AClockText, bool &AClockAlert)
{
    QString Text;
    if (ARow.Pinned)
        Text += QStringLiteral("pinned  ");
    // A deleted row shows a fixed text instead of its body, so "edited" would say nothing about
    // what is seen.
    if (ARow.Edited && !ARow.Deleted)
        Text += QStringLiteral("edited  ");
    Text += TimeOfDayText(MessageDisplayTime(ARow));
    const qint64 Delta = std::llabs(ARow.ClockDeltaMs);
    // Exactly 1000 ms still counts as equal clocks. Seconds are cut, not rounded: 3999 ms reads
    // "3s". The alert starts at 10000 ms, the same point at which the text first reads "10s".
    if (Delta > 1000) {
        AClockText = QStringLiteral("their clock %1s %2")
                         .arg(Delta / 1000)
                         .arg(ARow.ClockDeltaMs > 0 ? QStringLiteral("behind") : QStringLiteral("ahead"));
        AClockAlert = Delta > 9999;
    } else {
        // Both are output parameters and may hold another row's values, so they are reset when
        // there is nothing to say.
        AClockText.clear();
        AClockAlert = false;
    }
    return Text;
}

QString ReactionSummaryText(const QString &AReactions)
{
    // A QHash has no order of its own, so this list keeps the reactions in the order they first
    // appear.
    QStringList Order;
    QHash<QString, int> Counts;
    for (const QString &Entry : AReactions.split(u';')) {
        if (Entry.isEmpty())
            continue;
        // The entries are separated by ";" and the reaction is the second "|" field.
        // "a|Roger;b|Wilco;c|Roger" gives "Roger 2  Wilco 1". Entries with fewer than two fields
        // are skipped, and so are reserved codes: the same string also feeds TallyPoll and SeenBy.
        const QStringList Parts = Entry.split(u'|');
        if (Parts.size() < 2 || IsReservedReaction(Parts.at(1)))
            continue;
        if (!Counts.contains(Parts.at(1)))
            Order.append(Parts.at(1));
        ++Counts[Parts.at(1)];
    }
    QStringList Pairs;
    for (const QString &Reaction : Order)
        Pairs.append(Reaction + u' ' + QString::number(Counts.value(Reaction)));
    return Pairs.join(QStringLiteral("  "));
}

QString MessageAuthorGuid(const TChatMessageRow &ARow, const QString &AOwnGuid)
{
    return ARow.Direction == mdOutgoing ? AOwnGuid : ARow.PeerGuid;
}

bool IsOneToOneKey(const QString &AConvKey)
{
    return !AConvKey.isEmpty() && !IsRoomKey(AConvKey) && !AConvKey.startsWith(QLatin1String("group:")) &&
           AConvKey != SpeechToTextKey && !IsLocalTabKey(AConvKey);
}

// ---- Measuring

int MaxBubbleWidth(int AListWidth)
{
    // 65 percent of the list, at most 900, while a narrow list gets up to 260 as long as 10 pixels
    // stay free. A width of 1000 gives 650, 1600 gives 900, 300 gives 260 and 200 gives 190. These
    // are plain pixels, not scaled by density.
    int R = int(std::lround(AListWidth * 0.65));
    R = std::min(R, AListWidth - 40);
    R = std::min(R, 900);
    if (R >= 260)
        return R;
    return std::min(AListWidth - 10, 260);
}

QStringList WrapTextToWidth(const TTextWidths &AWidths, const QString &AText, int AMaxWidth)
{
    const QFontMetrics &Metrics = AWidths.Metrics();
    // Callers subtract paddings from the list width, so on a very narrow list the value passed in
    // can be tiny or negative.
    const int MaxWidth = std::max(AMaxWidth, 20);
    QString Plain = AText;
    // The pair must be replaced first; otherwise its "\r" would become a line break of its own and
    // every such break would count twice.
    Plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Plain.replace(u'\r', u'\n');
    QStringList Lines;
    for (const QString &Paragraph : Plain.split(u'\n')) {
        // Blank lines are kept. An empty text also comes through here once, so the result has at
        // least one line and the row keeps a line's height.
        if (Paragraph.isEmpty()) {
            Lines.append(QString());
            continue;
        }
        // Empty words are kept by the split, so several blanks in a row survive; only the blank at
        // which a line breaks is dropped.
        const QStringList Words = Paragraph.split(u' ');
        QString Line;
        int LineW = 0;  // the width of Line, known from its last measurement
        for (int I = 0; I < Words.size(); ++I) {
            const QString &Word = Words.at(I);
            if (I == 0) {
                Line = Word;
                LineW = AWidths.Of(Word);
            } else {
                // Lines are drawn word by word, so a line is as wide as its words with their
                // blanks: the width grows by the next word's, measured once per word.
                const int JoinedW = LineW + AWidths.Of(u' ' + Word);
                // With a limit of 100, a line of 80 and a next word of 30 including its blank make
                // 110, so the word starts a new line.
                if (JoinedW > MaxWidth) {
                    Lines.append(Line);
                    Line = Word;
                    LineW = AWidths.Of(Word);
                } else {
                    Line += u' ' + Word;
                    LineW = JoinedW;
                }
            }
            // Applies to a single word wider than the line, since joined words were already
            // checked. Each turn cuts at least one character, so the loop ends. The rest stays in
            // Line and the following words can still join it.
            while (Line.size() > 1 && LineW > MaxWidth) {
                const int Fit = FittingPrefix(Metrics, Line, MaxWidth);
                Lines.append(Line.left(Fit));
                Line = Line.mid(Fit);
                // Measured without the cache, which would otherwise fill with the tails of long
                // words.
                LineW = Metrics.horizontalAdvance(Line);
            }
        }
        Lines.append(Line);
    }
    return Lines;
}

int MentionLineWidth(const TTextWidths &AWidths, const TTextWidths &ABoldWidths, const QString &ALine)
{
    int Width = 0;
    // The last word's trailing blank is counted as well, and an empty line is one blank wide. The
    // blank after a mention is measured in the bold font with its word.
    for (const QString &Word : ALine.split(u' '))
        Width += (IsMentionWord(Word) ? ABoldWidths : AWidths).Of(Word + u' ');
    return Width;
}

int RowLineHeight(const TTextWidths &AWidths, int APPI)
{
    return TextHeight(AWidths) + UiScale(6, APPI);
}

int RowHeaderHeight(const TTextWidths &AWidths, int APPI)
{
    // MeasurePromptRow and ActionButtonRects both take the header from here, so the action words
    // stay in step with the measured height.
    return TextHeight(AWidths) + UiScale(7, APPI);
}

int RowReactionsHeight(const TTextWidths &AWidths, int APPI)
{
    return TextHeight(AWidths) + UiScale(7, APPI);
}

int RowReplyHeight(const TTextWidths &AWidths, int APPI)
{
    return TextHeight(AWidths) + UiScale(8, APPI);
}

namespace {

// The poll part of a layout; C is the running content width.
void LayoutPoll(TMsgLayout &L, const TChatMessageRow &ARow, int AContentMax, int &C, TMessageViewContext &AContext)
{
    // Expects the caller to have set Mine, PadY, SmallH, NameH and ReplyH, and to have parsed the
    // poll into L.Poll; the option positions are sums of these.
    const TMessageFonts &F = AContext.Fonts();
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const int LineH = RowLineHeight(F.MsgW, AContext.PPI);
    const QString Own = AContext.OwnGuid();
    L.IsPoll = true;
    L.Tally = TallyPoll(L.Poll, ARow.Reactions, MessageAuthorGuid(ARow, Own), Own);
    // The time is checked at each layout, so a poll with a closing time becomes closed at the
    // first layout at or after that moment, without any message arriving.
    L.PollClosed = L.Tally.ClosedByCreator || (L.Poll.HasClose && AContext.UtcNowTime() >= L.Poll.CloseUtc);
    // Others see the results once they have voted or the poll is closed; the row's own author sees
    // them from the start. A negative MyVote means no vote yet.
    L.PollShowResults = L.PollClosed || L.Mine || L.Tally.MyVote >= 0;
    L.PollCanClose = L.Mine && !L.PollClosed;
    L.PollQLines = WrapTextToWidth(F.MsgBoldW, L.Poll.Question, AContentMax);
    L.PollOptH = LineH + S(10);
    L.PollOptGap = S(4);
    // Counted from the bubble's top edge and not from the content's, because PollOptionRect and
    // PollCloseRect add it directly to the bubble's top.
    L.PollOptTop = L.PadY + L.NameH + L.ReplyH + LineH * L.PollQLines.size() + S(6);
    L.PollStatus = L.Tally.Total == 1 ? QStringLiteral("1 vote") : QStringLiteral("%1 votes").arg(L.Tally.Total);
    if (L.Poll.Anonymous)
        L.PollStatus += QStringLiteral("  -  anonymous");
    if (L.PollClosed)
        L.PollStatus += QStringLiteral("  -  closed");
    else if (L.Poll.HasClose)
        L.PollStatus += QStringLiteral("  -  closes ") + LocalHourMinuteOfUtc(L.Poll.CloseUtc);
    // Otherwise the width stays 0 and PollCloseRect gives an empty rectangle.
    if (L.PollCanClose)
        L.PollCloseW = TextWidth(F.SmallUnderlineW, QStringLiteral("Close poll"));
    // A poll takes the full content width however short its texts are, as the options span the
    // bubble.
    C = std::max(C, AContentMax);
    // With scaled values taken as they stand, a line height of 20, a small line of 15, one
    // question line and three options, this is 34 * 3 + 6 + 20 + 15 + 4 = 147. The status and the
    // "Close poll" words share the one small line.
    L.ContentH = (L.PollOptH + L.PollOptGap) * L.Poll.Options.size() + S(6) + LineH * L.PollQLines.size() +
                 L.SmallH + S(4);
}

void LayoutAcknowledgement(TMsgLayout &L, const TChatMessageRow &ARow, int &C, TMessageViewContext &AContext)
{
    const QString Own = AContext.OwnGuid();
    const QStringList Seen = SeenBy(ARow.Reactions, MessageAuthorGuid(ARow, Own));
    if (L.Mine) {
        const int N = AContext.OthersInChatCount(ARow.ConvKey);
        // The number of others can be smaller than the number who have seen the message, for
        // example when 3 have seen it and 2 are counted now. The larger one is shown as the total,
        // "3 of 3" and not "3 of 2".
        if (Seen.isEmpty())
            L.AckText = QStringLiteral("Not acknowledged yet");
        else if (N < 1)
            L.AckText = QStringLiteral("Seen by %1").arg(Seen.size());
        else
            L.AckText = QStringLiteral("Seen by %1 of %2").arg(Seen.size()).arg(std::max<int>(Seen.size(), N));
    } else if (!Own.isEmpty() && Seen.contains(Own)) {
        L.AckText = QStringLiteral("You acknowledged this");
    } else {
        // Also reached when the own GUID is unknown, since the list of those who have seen it
        // cannot be matched then.
        L.AckText = QStringLiteral("Seen");
        L.AckButton = true;
    }
    L.AckH = AContext.Scaled(12) + L.SmallH;
    C = std::max(C, TextWidth(AContext.Fonts().SmallW, L.AckText) + AContext.Scaled(60));
}

}  // namespace

TMsgLayout LayoutMessage(const TMessageRows &ARows, int AIndex, TMessageViewContext &AContext)
{
    // The order of the steps matters: paddings and small line first, then the day divider, which
    // decides on grouping, which decides on avatar and name. After that each block adds its own
    // height and may widen the running content width C, and the bubble is sized from the sums at
    // the end.
    TMsgLayout L;
    if (AIndex < 0 || AIndex >= ARows.Rows.size())
        return L;
    const TChatMessageRow &Row = ARows.Rows.at(AIndex);
    const TMessageFonts &F = AContext.Fonts();
    const int PPI = AContext.PPI;
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const int LineH = RowLineHeight(F.MsgW, PPI);

    L.Valid = true;
    L.PadX = S(12);
    L.PadY = S(7);
    L.IsSystem = IsSystemRow(Row);
    L.Mine = Row.Direction == mdOutgoing;
    // A row written here for this station alone waits for no receipt.
    L.DeliveryMark = L.Mine && !Row.Deleted && !Row.Local;
    // A list without a usable width is laid out as if it were 400 wide; PromptLines assumes the
    // same.
    const int W = ARows.ClientWidth < 1 ? 400 : ARows.ClientWidth;
    L.SmallH = TextHeight(F.SmallW) + S(3);

    // The previous row skips prompt rows for the day, but a prompt row right above still ends a group.
    int PrevIndex = AIndex - 1;
    while (PrevIndex >= 0 && IsPromptRow(ARows.Rows.at(PrevIndex)))
        --PrevIndex;
    const TChatMessageRow *Prev = PrevIndex >= 0 ? &ARows.Rows.at(PrevIndex) : nullptr;
    // When this holds, Prev is the row directly above. For the rows message, prompt, message, the
    // second message compares its day with the first one but does not join its group.
    const bool Adjacent = AIndex >= 1 && Prev && !IsPromptRow(ARows.Rows.at(AIndex - 1));
    const TDateTime When = MessageDisplayTime(Row);

    // The first message always gets a divider. Prompt rows have none and are passed over, so a new
    // day is announced by the first message after them.
    L.Divider = !Prev || LayoutDayOf(MessageDisplayTime(*Prev)) != LayoutDayOf(When);
    if (L.Divider) {
        L.DividerText = DayDividerText(When, AContext.LocalNowTime());
        L.DividerH = S(18) + L.SmallH;
    }
    // A divider ends a group, so messages of 23:59 and 00:01 are not joined. Two outgoing rows
    // share their author whatever PeerGuid holds; incoming ones need the same sender.
    if (Adjacent && !L.Divider && !L.IsSystem && !IsSystemRow(*Prev) && Prev->Direction == Row.Direction &&
        (Row.Direction == mdOutgoing || Prev->PeerGuid == Row.PeerGuid)) {
        // In whole milliseconds, so that five minutes exactly is not grouped whatever the rounding.
        const qint64 ApartMs = std::llabs(std::llround((When - MessageDisplayTime(*Prev)) * double(LayoutMsPerDay)));
        L.Grouped = ApartMs < 5 * 60 * 1000;
    }

    L.ShowAvatar = !L.Mine && !L.IsSystem && !L.Grouped;
    // Follows the avatar, so only the first message of a group names its sender.
    L.ShowName = L.ShowAvatar && !IsOneToOneKey(ARows.ConvKey);
    L.TopGap = L.Grouped ? S(2) : S(8);

    // A system row is finished here: its time is part of the wrapped text, so it has no footer and
    // needs none of the blocks below.
    if (L.IsSystem) {
        const QString Text = Row.Body + QStringLiteral("  -  ") + TimeOfDayText(When);
        L.Lines = WrapTextToWidth(F.SmallW, Text, int(std::lround(W * 0.8)) - 2 * L.PadX);
        int Widest = 0;
        for (const QString &Line : L.Lines)
            Widest = std::max(Widest, TextWidth(F.SmallW, Line));
        L.BubbleW = 2 * L.PadX + Widest;
        L.BubbleH = L.Lines.size() * L.SmallH + 2 * S(5);
        L.Height = L.TopGap + L.DividerH + L.BubbleH + S(4);
        return L;
    }

    // Leaves a margin of 12 on both sides and, for others' messages, 40 more for the avatar column
    // that BubbleRect skips. Unscaled, a list of 280 allows 260 by MaxBubbleWidth, but an incoming
    // bubble gets 280 - 24 - 40 = 216. The lower bound of 120 keeps the content width positive.
    const int MaxW = std::max(std::min(MaxBubbleWidth(W), W - 2 * S(12) - (L.Mine ? 0 : S(40))), S(120));
    const int ContentMax = MaxW - 2 * L.PadX;
    int C = 0;
    const auto Widen = [&C](int AX) { C = std::max(C, AX); };

    // A deleted file row is neither image nor file, so it ends in the last branch below with the
    // fixed text.
    L.IsImg = Row.Kind == mkFile && !Row.Deleted && IsImageFile(Row.FileName);
    L.IsFile = Row.Kind == mkFile && !Row.Deleted && !L.IsImg;
    double Lat = 0, Lon = 0;
    // Only whether a position is present matters for the layout; the coordinates are not kept.
    L.IsPos = !Row.Deleted && TryGetMessagePosition(Row, Lat, Lon);

    if (L.ShowName) {
        C = TextWidth(F.NameBoldW, Row.PeerName);
        L.NameH = TextHeight(F.NameBoldW) + S(3);
    }
    if (!Row.ReplyToId.isEmpty()) {
        L.ReplyH = RowReplyHeight(F.MsgW, PPI) + S(4);
        Widen(std::min(ContentMax, TextWidth(F.NameW, Row.ReplyPreview) + S(12)));
    }

    if (L.IsImg) {
        L.Thumb = AContext.Thumbnail(Row.FilePath, S(240), S(180));
        if (!L.Thumb.isNull()) {
            L.ContentH = L.Thumb.height() + S(4) + L.SmallH;
            Widen(L.Thumb.width());
        } else {
            L.ContentH = LineH + L.SmallH;
            Widen(TextWidth(F.MsgW, QStringLiteral("(image could not be loaded)")));
        }
        const QString Caption =
            L.IsPos ? QStringLiteral("Position report - click to show it on the map") : Row.FileName;
        Widen(std::min(ContentMax, TextWidth(F.SmallW, Caption)));
    } else if (L.IsFile) {
        // As wide as the name and the info line need (at least as designed); on a narrow view
        // the info line breaks between its parts. Widths are whole pixels, rounded: a line is
        // given one more, or the painter cuts what is a fraction wider than its box.
        const int TextRoom = ContentMax - S(6 + 34 + 10 + 8);
        int TextW = TextWidth(F.MsgBoldW, Row.FileName) + 1;
        for (const QString &Part : FileInfoLine(Row, AContext).split(QStringLiteral("  -  "))) {
            // Fetched again for every part, because appending to the list can move its elements. A
            // part joins the current line while it fits; one that is too wide even alone still
            // gets its own line.
            QString &Last = L.CardInfo.isEmpty() ? L.CardInfo.emplace_back() : L.CardInfo.last();
            const QString Joined = Last.isEmpty() ? Part : Last + QStringLiteral("  -  ") + Part;
            if (Last.isEmpty() || TextWidth(F.SmallW, Joined) + 1 <= TextRoom)
                Last = Joined;
            else
                L.CardInfo << Part;
        }
        for (const QString &Line : L.CardInfo)
            TextW = std::max(TextW, TextWidth(F.SmallW, Line) + 1);
        // Grows with the wrapped info lines, but never below 46 scaled.
        L.CardH = std::max(S(46), LineH + int(L.CardInfo.size()) * L.SmallH + S(10));
        L.ContentH = L.CardH;
        Widen(std::min(ContentMax, std::max(S(320), S(6 + 34 + 10 + 8) + TextW)));
    } else if (!Row.Deleted && Row.Kind == mkText && ParsePollText(Row.Body, L.Poll)) {
        LayoutPoll(L, Row, ContentMax, C, AContext);
    } else {
        const QString Text = Row.Deleted ? QStringLiteral("(this message was deleted)") : Row.Body;
        // The deleted row's fixed text holds no mention.
        const TTextWidths &Metrics = Row.Deleted ? F.MsgItalicW : F.MsgW;
        const TTextWidths &BoldMetrics = Row.Deleted ? F.MsgItalicW : F.MsgBoldW;
        L.Lines = WrapTextToWidth(Metrics, Text, ContentMax);
        for (const QString &Line : L.Lines)
            Widen(MentionLineWidth(Metrics, BoldMetrics, Line));
        L.ContentH = LineH * L.Lines.size();
    }

    // Deleted rows, files and polls keep the normal priority.
    if (!Row.Deleted && Row.Kind == mkText && !L.IsPoll)
        L.Priority = PriorityOf(Row.Body);
    if (IsAlarmPriority(L.Priority) && !Row.MsgId.isEmpty())
        LayoutAcknowledgement(L, Row, C, AContext);

    L.ReactionsText = ReactionSummaryText(Row.Reactions);
    if (!L.ReactionsText.isEmpty()) {
        L.ReactH = RowReactionsHeight(F.MsgW, PPI) + S(2);
        Widen(TextWidth(F.MsgW, L.ReactionsText) + S(16));
    }

    // Must come before the width sums, because it also fills the clock text and its alert flag,
    // and the alert decides which font is measured.
    L.Footer = FooterText(Row, L.ClockText, L.ClockAlert);
    L.FooterW = TextWidth(F.SmallW, L.Footer);
    if (!L.ClockText.isEmpty())
        L.FooterW += TextWidth(L.ClockAlert ? F.SmallBoldW : F.SmallW, L.ClockText) + S(8);
    if (AContext.HasLateMark(Row.MsgId))
        L.FooterW += S(2) + L.SmallH;
    if (L.DeliveryMark)
        L.FooterW += S(24);
    if (L.Mine && !Row.Deleted && Row.CrcVerified)
        L.FooterW += TextWidth(F.SmallW, QStringLiteral("CRC")) + S(19);
    L.FooterH = L.SmallH;
    Widen(L.FooterW);

    // The paddings are added to the widest block. Unscaled, a content of 30 gives 54 and is raised
    // to 72. Names and reactions may ask for more than the limit, so the cap is applied here for
    // all blocks.
    L.BubbleW = std::min(MaxW, std::max(S(72), 2 * L.PadX + C));
    // The heights stack in this order from the top. The poll offsets count down from the name, and
    // AckButtonRect counts up from the footer, so a new block has to be added to the one it
    // shifts.
    L.BubbleH = 2 * L.PadY + L.NameH + L.ReplyH + L.ContentH + L.ReactH + L.AckH + L.FooterH;
    L.Height = L.TopGap + L.DividerH + L.BubbleH + S(2);
    return L;
}

int MeasureMessageRow(const TMessageRows &ARows, int AIndex, TMessageViewContext &AContext)
{
    const TMsgLayout L = LayoutMessage(ARows, AIndex, AContext);
    return L.Valid ? L.Height : AContext.Scaled(24);
}

bool PromptHasLastLine(const TChatMessageRow &ARow)
{
    // A closed row's outcome gets a line of its own: drawn without one it would stick out of the
    // bubble and be cut by the next item.
    return PromptIsOpen(ARow) || !PromptResultText(ARow).isEmpty();
}

QStringList PromptLines(const TChatMessageRow &ARow, int AClientWidth, TMessageViewContext &AContext)
{
    const int Width = AClientWidth > 0 ? AClientWidth : 400;
    // The 9 on each side is the padding that MeasurePromptRow adds above and below as well.
    return WrapTextToWidth(AContext.Fonts().MsgW, PromptText(ARow), MaxBubbleWidth(Width) - 2 * AContext.Scaled(9));
}

int MeasurePromptRow(const TChatMessageRow &ARow, int AClientWidth, TMessageViewContext &AContext)
{
    const TMessageFonts &F = AContext.Fonts();
    const int LineH = RowLineHeight(F.MsgW, AContext.PPI);
    const int B = PromptLines(ARow, AClientWidth, AContext).size() * LineH + (PromptHasLastLine(ARow) ? LineH : 0);
    // The final 8 lies outside the bubble; PromptBubbleRect takes it off again.
    int Height = RowHeaderHeight(F.MsgW, AContext.PPI) + 2 * AContext.Scaled(9) + B + AContext.Scaled(8);
    if (!ReactionSummaryText(ARow.Reactions).isEmpty())
        Height += RowReactionsHeight(F.MsgW, AContext.PPI);
    return Height;
}

int MeasureListItem(const TMessageRows &ARows, int AIndex, TMessageViewContext &AContext)
{
    if (AIndex < 0 || AIndex >= ARows.Rows.size())
        return 24;
    const TChatMessageRow &Row = ARows.Rows.at(AIndex);
    if (IsPromptRow(Row))
        return MeasurePromptRow(Row, ARows.ClientWidth, AContext);
    return MeasureMessageRow(ARows, AIndex, AContext);
}

QRect PromptBubbleRect(const TChatMessageRow &ARow, const QRect &AItemRect, TMessageViewContext &AContext)
{
    const int Height = MeasurePromptRow(ARow, AItemRect.width(), AContext) - AContext.Scaled(8);
    // Half of the outer gap goes above the bubble and the rest remains below. An odd value loses
    // its half: 9 gives 4 above and 5 below.
    const int Margin = AContext.Scaled(8) / 2;
    return QRect(AItemRect.left() + Margin, AItemRect.top() + Margin, MaxBubbleWidth(AItemRect.width()), Height);
}

void ActionButtonRects(const TChatMessageRow &ARow, const QRect &AItemRect, TMessageViewContext &AContext,
                       QRect &AFirst, QRect &ASecond)
{
    const TMessageFonts &F = AContext.Fonts();
    auto S = [&AContext](int AN) { return AContext.Scaled(AN); };
    const int LineH = RowLineHeight(F.MsgW, AContext.PPI);
    const QStringList Lines = PromptLines(ARow, AItemRect.width(), AContext);
    const QStringList Words = PromptButtons(ARow);
    const int X = AItemRect.left() + S(8) / 2;
    // Repeats the stacking of MeasurePromptRow: outer margin, padding, header, text lines. The
    // words thus fall on the last line counted there.
    const int Y = AItemRect.top() + S(8) / 2 + S(9) + RowHeaderHeight(F.MsgW, AContext.PPI) + Lines.size() * LineH;
    // value() gives an empty string for a missing entry, so a row without words yields an empty
    // rectangle instead of an access past the end.
    const int W1 = TextWidth(F.MsgBoldW, Words.value(0));
    const QString Second = Words.value(1);
    AFirst = QRect(X + S(9), Y, W1, LineH);
    ASecond = Second.isEmpty() ? QRect()
                               : QRect(AFirst.left() + W1 + S(16), Y, TextWidth(F.MsgBoldW, Second), LineH);
}

// ---- Rectangles of a bubble

QRect BubbleRect(const TMsgLayout &ALayout, const QRect &AItemRect, int APPI)
{
    // The gap and the day divider belong to the item but lie above the bubble.
    const int Top = AItemRect.top() + ALayout.TopGap + ALayout.DividerH;
    // Incoming bubbles start after margin, avatar and gap, 12 + 32 + 8 scaled, also when a grouped
    // row shows no avatar, so a group stays aligned. The right edge is computed from left and
    // width because QRect::right() is one pixel less.
    const int Left = ALayout.IsSystem ? AItemRect.left() + (AItemRect.width() - ALayout.BubbleW) / 2
                     : ALayout.Mine   ? AItemRect.left() + AItemRect.width() - UiScale(12, APPI) - ALayout.BubbleW
                                      : AItemRect.left() + UiScale(12, APPI) + UiScale(32, APPI) + UiScale(8, APPI);
    return QRect(Left, Top, ALayout.BubbleW, ALayout.BubbleH);
}

QRect RowBubbleRect(const TMessageRows &ARows, int AIndex, const QRect &AItemRect, TMessageViewContext &AContext,
                    int *ARadius)
{
    int Radius = 0;
    QRect Bubble;
    if (AIndex >= 0 && AIndex < ARows.Rows.size()) {
        const TChatMessageRow &Row = ARows.Rows.at(AIndex);
        if (IsPromptRow(Row)) {
            Bubble = PromptBubbleRect(Row, AItemRect, AContext);
            Radius = AContext.Scaled(12);
        } else {
            const TMsgLayout L = LayoutMessage(ARows, AIndex, AContext);
            Bubble = BubbleRect(L, AItemRect, AContext.PPI);
            Radius = AContext.Scaled(L.IsSystem ? 10 : 14);
        }
    }
    // Written for an index outside the rows too, as 0, so the caller need not set it beforehand.
    if (ARadius)
        *ARadius = Radius;
    return Bubble;
}

QRect AckButtonRect(const TMsgLayout &ALayout, const QRect &ABubble, int APPI)
{
    // The acknowledgement band ends where the footer begins, with the reactions above it. Top plus
    // height is used because QRect::bottom() is one pixel short.
    const int Bottom = ABubble.top() + ABubble.height() - ALayout.PadY - ALayout.FooterH;
    return QRect(ABubble.left() + ALayout.PadX, Bottom - ALayout.AckH, UiScale(90, APPI), ALayout.AckH);
}

QRect PollOptionRect(const TMsgLayout &ALayout, const QRect &ABubble, int AIndex)
{
    // The gap belongs to the step but not to the rectangle, so a click between two options hits
    // neither. AIndex is expected to be within the poll's options.
    const int Top = ABubble.top() + ALayout.PollOptTop + AIndex * (ALayout.PollOptH + ALayout.PollOptGap);
    return QRect(ABubble.left() + ALayout.PadX, Top, ABubble.width() - 2 * ALayout.PadX, ALayout.PollOptH);
}

QRect PollCloseRect(const TMsgLayout &ALayout, const QRect &ABubble)
{
    // One full step past the last option, which is the small line that LayoutPoll reserves for the
    // status.
    const int Top = ABubble.top() + ALayout.PollOptTop +
                    ALayout.Poll.Options.size() * (ALayout.PollOptH + ALayout.PollOptGap);
    const int Right = ABubble.left() + ABubble.width() - ALayout.PadX;
    return QRect(Right - ALayout.PollCloseW, Top, ALayout.PollCloseW, ALayout.SmallH);
}
