/*
 * Covers a main window with a lock panel and decides when it appears and goes away. A lock object
 * polls the settings and the desktop's idle time and filters the application's keys; to lock, it
 * hides the menu, disables the window's children and lays the overlay over them. The overlay
 * scrolls generated code text behind a card with a password box, checks what is typed and reports
 * success through OnUnlocked, which leads back to LockUnlocked. What locking hid or disabled is
 * remembered, so unlocking undoes just that. Nothing polls or filters before Start is called, and
 * each callback is tested before use.
 */
#include "app/ULockOverlay.h"

#include "platform/pamauth.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {
// A block is 9 to 13 lines long (five to open, two to six of body, two to close), so the text has
// 216 to 312 lines before it repeats.
constexpr int BlockCount = 24;
// Pixels per tick. At 25 ticks a second the text climbs 8.75 pixels a second, so on about two
// ticks in three no whole pixel is crossed and nothing scrolls.
constexpr double ScrollStep = 0.35;
// Taken from a glow's life of 1.0 on each tick: it is gone after 84 ticks, about 3.4 seconds.
constexpr double GlowFade = 0.012;
constexpr int MaxGlows = 14;
constexpr int ColumnRowShift = 37;  // each column of text starts this many lines further on

const char *const Nouns[] = {"Station", "Channel", "Packet", "Relay",   "Beacon", "Sector",   "Grid", "Signal",
                             "Route",   "Buffer",  "Frame",  "Cipher",  "Token",  "Node",     "Link", "Queue",
                             "Watch",   "Report",  "Contact", "Bearing", "Callsign", "Unit",  "Net",  "Sweep"};
const char *const Verbs[] = {"Open", "Close", "Send", "Check", "Seal", "Route",
                             "Scan", "Sync",  "Pack", "Verify", "Relay", "Clear"};
const char *const Types[] = {"Integer", "string", "Boolean", "TBytes", "Cardinal", "Double", "TDateTime", "Int64"};

int Random(int ACount)  // 0 .. ACount - 1
{
    return int(QRandomGenerator::global()->bounded(quint32(ACount)));
}

// N is deduced from the array, so words can be added to a list without changing a count anywhere.
template <size_t N>
QString Pick(const char *const (&AWords)[N])
{
    return QString::fromLatin1(AWords[Random(int(N))]);
}

// The characters of an identifier, ASCII only. A full stop or bracket ends a word, so
// "TRelay.OpenGrid" can light up as "TRelay" or as "OpenGrid", not as both together.
bool IsWordChar(QChar AC)
{
    return (AC >= u'0' && AC <= u'9') || (AC >= u'A' && AC <= u'Z') || AC == u'_' || (AC >= u'a' && AC <= u'z');
}

// Never below 1, since the scroll arithmetic divides by it.
int LineHeight(const QFont &AFont)
{
    return std::max(QFontMetrics(AFont).height() + 2, 1);
}

void SetBackColour(QWidget *AWidget, TColor AColour)
{
    SetPaletteColor(AWidget, QPalette::Window, AColour);
    ClearStyleElements(AWidget);
}
}  // namespace

void FillLockCodeLines(QStringList &ALines)
{
    ALines.clear();
    for (int Block = 0; Block < BlockCount; ++Block) {
        // N2 is kept because it names the parameter as well as the method, and the default case
        // below uses it again, so the body refers to a parameter that the heading declares.
        const QString N1 = Pick(Nouns), N2 = Pick(Nouns);
        ALines << QString("procedure T%1.%2%3(const A%4: %5);").arg(N1, Pick(Verbs), N2, N2, Pick(Types));
        ALines << "var";
        ALines << QString("  %1: %2;").arg(Pick(Nouns), Pick(Types));
        ALines << "  I: Integer;";
        ALines << "begin";
        const int Count = Random(5) + 2;
        for (int I = 0; I < Count; ++I) {
            switch (Random(6)) {
            case 0:
                ALines << QString("  if F%1.%2Ready then").arg(Pick(Nouns), Pick(Nouns));
                break;
            case 1:
                ALines << QString("    F%1 := F%2 + %3;").arg(Pick(Nouns), Pick(Nouns)).arg(Random(512));
                break;
            case 2:
                ALines << QString("  for I := 0 to F%1List.Count - 1 do").arg(Pick(Nouns));
                break;
            case 3:
                // The number is 0 to 65534, padded to four digits: 255 is written as $00FF.
                ALines << QString("    %1%2(F%3[I], $%4);")
                              .arg(Pick(Verbs), Pick(Nouns), Pick(Nouns),
                                   QString::number(Random(65535), 16).toUpper().rightJustified(4, u'0'));
                break;
            case 4:
                ALines << QString("  // %1 the %2 before the next %3")
                              .arg(Pick(Verbs).toLower(), Pick(Nouns).toLower(), Pick(Nouns).toLower());
                break;
            default:
                ALines << QString("  Result := %1%2(A%3) and not F%4Busy;").arg(Pick(Verbs), Pick(Nouns), N2, Pick(Nouns));
                break;
            }
        }
        ALines << "end;";
        ALines << QString();
    }
}

TColor MixLockColor(TColor AA, TColor AB, double AX)
{
    return BlendColor(AA, AB, AX);
}

// The constant answer sends the lmHello mode down the login password branch in the constructor,
// with the button hidden.
bool WindowsHelloAvailable()
{
    return false;
}

bool WindowsHelloVerify(const QString &)
{
    return false;
}

// The overlay is a child of AForm and is freed with it. Lengths are given at 96 pixels per inch
// and go through S, which uses the FPPI taken here. The text is ready before the timer starts, and
// the prompt is set before the card is measured and centred.
TLockOverlay::TLockOverlay(QWidget *AForm, TLockMode AMode, const QString &APinHash, const QString &AStationName,
                           TLockAttempts::TTicks ATicks)
    : QWidget(AForm), FMode(AMode), FPinHash(APinHash), FAttempts(std::move(ATicks)), FPPI(FormCurrentPPI(AForm))
{
    setObjectName("LockOverlay");
    // The widget is still hidden here, so Qt holds the resize event back until show at the end,
    // when resizeEvent can rely on the card being there.
    setGeometry(AForm ? AForm->rect() : QRect(0, 0, 0, 0));
    if (AForm)
        AForm->installEventFilter(this);  // follows the form's size
    SetBackColour(this, DialogBackColor());
    setAutoFillBackground(false);  // paintEvent fills it
    // Promises Qt that paintEvent covers every pixel it is asked for; nothing is erased
    // beforehand. That is why the margins beside the columns must be filled there too.
    setAttribute(Qt::WA_OpaquePaintEvent);

    FCodeFont = CodeFont(S(13));  // 10 points
    FLineHeight = LineHeight(FCodeFont);
    FillLockCodeLines(FLines);
    // A random start, so that the text does not begin at its first line each time.
    FScroll = Random(4000);
    FAnim = new QTimer(this);
    FAnim->setInterval(40);
    connect(FAnim, &QTimer::timeout, this, &TLockOverlay::AnimTick);
    FAnim->start();

    FCard = new QWidget(this);
    FCard->setObjectName("LockCard");
    FCard->setGeometry(0, 0, S(380), S(230));
    SetDialogFont(FCard);
    SetBackColour(FCard, DialogBackColor());
    // Takes unscaled lengths and scales them itself; callers must not pass values that have been
    // through S.
    auto AddLabel = [this](int ATop, int AHeight, TColor AColour) {
        auto *Label = new QLabel(FCard);
        Label->setGeometry(0, S(ATop), S(380), S(AHeight));
        SetPaletteColor(Label, QPalette::WindowText, AColour);
        return Label;
    };
    FTitle = AddLabel(0, 30, DialogAccentColor());
    FTitle->setText("Kelvor is locked");
    QFont TitleFont = FCard->font();
    TitleFont.setPixelSize(S(21));  // 16 points
    TitleFont.setBold(true);
    FTitle->setFont(TitleFont);
    // Two lines' room above the prompt: a long station name wraps the sentence instead of cutting it.
    FStation = AddLabel(36, 34, DialogMutedColor());
    FStation->setWordWrap(true);
    FStation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FStation->setText("Station " + AStationName + " - still receiving messages in the background.");
    FPrompt = AddLabel(72, 18, DialogTextColor());
    FEdit = new QLineEdit(FCard);
    FEdit->setGeometry(0, S(94), S(260), S(25));
    FEdit->setEchoMode(QLineEdit::Password);
    FEdit->installEventFilter(this);  // Enter unlocks
    FUnlock = new QPushButton("Unlock", FCard);
    FUnlock->setGeometry(S(270), S(93), S(110), S(27));
    connect(FUnlock, &QPushButton::clicked, this, &TLockOverlay::Unlock);
    FHello = new QPushButton("Use Windows Hello", FCard);
    FHello->setGeometry(0, S(132), S(180), S(30));
    connect(FHello, &QPushButton::clicked, this, &TLockOverlay::UseHello);
    FStatus = AddLabel(174, 40, clRed);
    FStatus->setWordWrap(true);
    FStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    switch (FMode) {
    case lmPin:
        FPrompt->setText("Enter the Kelvor PIN or password:");
        FHello->hide();
        break;
    case lmHello:
        if (WindowsHelloAvailable()) {
            FPrompt->setText("Enter your login password, or use Windows Hello:");
        } else {
            FPrompt->setText("Windows Hello is not available on Linux. Enter your login password:");
            FHello->hide();
        }
        break;
    default:
        FPrompt->setText("Enter the login password of " + CheckedUserName() + ":");
        FHello->hide();
        break;
    }
    // A prompt longer than the card is wide (a long sentence, a long login name) wraps, and what
    // stands below it moves down with the card's bottom.
    FPrompt->setWordWrap(true);
    FPrompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // How much more height the wrapped prompt needs; it depends on the text, font and word wrap,
    // so all three must be set by now. With 18 pixels given and 34 needed, Grown is 16: the
    // controls below move down 16 and the card becomes 16 taller. A prompt that fits gives 0 and
    // moves nothing.
    const int Grown = std::max(0, FPrompt->heightForWidth(FPrompt->width()) - FPrompt->height());
    FPrompt->resize(FPrompt->width(), FPrompt->height() + Grown);
    for (QWidget *Below : {static_cast<QWidget *>(FEdit), static_cast<QWidget *>(FUnlock),
                           static_cast<QWidget *>(FHello), static_cast<QWidget *>(FStatus)})
        Below->move(Below->x(), Below->y() + Grown);
    FCard->resize(FCard->width(), FCard->height() + Grown);
    // Needed although resizeEvent centres too: that one answers to the overlay's size, not to the
    // card's.
    CenterCard();
    raise();
    show();
}

int TLockOverlay::S(int AN) const
{
    return UiScale(AN, FPPI);
}

// Does nothing while a password check runs, because the box is disabled then; CheckDone asks again
// after a refusal.
void TLockOverlay::FocusInput()
{
    if (FEdit->isEnabled() && FEdit->isVisible())
        FEdit->setFocus();
}

void TLockOverlay::CenterCard()
{
    // Held at 0 when the overlay is smaller than the card, so the card's top left corner stays in
    // view. A 380 wide card sits at 210 in a width of 800, and at 0 instead of -40 in a width of
    // 300.
    FCard->move(std::max((width() - FCard->width()) / 2, 0), std::max((height() - FCard->height()) / 2, 0));
}

void TLockOverlay::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    CenterCard();
}

bool TLockOverlay::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // The new geometry brings on resizeEvent, which centres the card again. The event is not
    // swallowed, so the form still handles its own resize.
    if (AWatched == parent() && AEvent->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    } else if (AWatched == FEdit && AEvent->type() == QEvent::KeyPress) {
        const int Key = static_cast<QKeyEvent *>(AEvent)->key();
        if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
            Unlock();
            return true;  // swallowed: no default button or window sees it
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

// A PIN is verified here and now; a login password goes to a worker and is answered later. Both
// ways end in CheckDone.
void TLockOverlay::Unlock()
{
    // One check at a time: a second Enter or click while the worker runs is ignored.
    if (FChecking)
        return;
    QString Blocked;
    // Asked before anything is verified, so a blocked attempt starts no check.
    if (FAttempts.Blocked(Blocked)) {
        FStatus->setText(Blocked);  // the typed text stays
        return;
    }
    // Includes lmHello, whose text box also takes the login password.
    if (FMode != lmPin) {
        StartPasswordCheck();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool Ok = VerifyLockPin(FEdit->text(), FPinHash);
    // Undone before CheckDone, so that the wait cursor does not last into whatever OnUnlocked
    // starts.
    QApplication::restoreOverrideCursor();
    FEdit->clear();
    CheckDone(Ok);
}

// PAM may take seconds (and waits on purpose after a wrong password): it runs on a worker, and
// the answer comes back as a queued call that is dropped when the overlay is gone by then.
void TLockOverlay::StartPasswordCheck()
{
    QString Password = FEdit->text();
    FEdit->clear();
    FChecking = true;
    FEdit->setEnabled(false);
    FUnlock->setEnabled(false);
    setCursor(Qt::WaitCursor);
    // Shared by both lambdas instead of being a member: the worker may finish after the overlay is
    // gone and must still have somewhere to write its answer.
    auto Accepted = std::make_shared<std::atomic<bool>>(false);
    QThread *Worker = QThread::create([Password = std::move(Password), Accepted]() mutable {
        // An exception must not leave the thread's function, as that would end the program; it
        // counts as a refused password.
        try {
            Accepted->store(CheckWindowsPassword(Password));
        } catch (...) {
            Accepted->store(false);
        }
        Password.fill(QChar(0));
    });
    connect(Worker, &QThread::finished, this, [this, Accepted] {
        // The controls are enabled before CheckDone, because FocusInput passes over a disabled box
        // and a refused user could not type on at once.
        FChecking = false;
        FEdit->setEnabled(true);
        FUnlock->setEnabled(true);
        unsetCursor();
        CheckDone(Accepted->load());
    });
    // The worker has no parent and frees itself when finished, so destroying the overlay neither
    // stops nor waits for a running check.
    connect(Worker, &QThread::finished, Worker, &QObject::deleteLater);
    Worker->start();
}

// On success nothing of the overlay is touched after the callback, since LockUnlocked hides it and
// schedules its deletion.
void TLockOverlay::CheckDone(bool AOk)
{
    if (AOk) {
        if (OnUnlocked)
            OnUnlocked(this);
        return;
    }
    FStatus->setText(FAttempts.Failed());
    FocusInput();
}

void TLockOverlay::UseHello()
{
    FStatus->clear();
    if (WindowsHelloVerify("Unlock Kelvor")) {
        if (OnUnlocked)
            OnUnlocked(this);
    } else {
        FStatus->setText("Windows Hello did not verify you.");
    }
}

// The scroll position in whole pixels: with 18 pixel lines, 100.7 is 5 lines (90) and 10.7 rounded
// to 11, so 101. The painting, the glows and the scrolling all take it from here; a rounding of
// their own would set the glowing words a pixel off the text.
int TLockOverlay::ScrollPixel() const
{
    const int First = int(FScroll / FLineHeight);
    return First * FLineHeight + qRound(FScroll - double(First) * FLineHeight);
}

// Also sets FColumnWidth, on which ColumnCount and GlowRects depend, so AnimTick and paintEvent
// call it before either.
void TLockOverlay::PrepareStrip()
{
    // The text repeats endlessly, down each column and across the screen: one column of every
    // line, drawn once, is copied to its places on every paint.
    const TColor Back = DialogBackColor();
    const TColor Base = MixLockColor(Back, DialogTextColor(), 0.16);
    const qreal Ratio = devicePixelRatioF();
    // The strip is drawn again only when its colours or the screen's pixel ratio change; otherwise
    // this is a cheap test on every tick and paint.
    if (!FStrip.isNull() && FStripBack == Back && FStripBase == Base && FStrip.devicePixelRatio() == Ratio)
        return;
    const QFontMetrics Metrics(FCodeFont);
    int Widest = 1;
    for (const QString &Line : std::as_const(FLines))
        Widest = std::max(Widest, Metrics.horizontalAdvance(Line));
    FColumnWidth = Widest + S(48);
    // Allocated in device pixels: 500 by 4500 at a ratio of 2 makes 1000 by 9000. The ratio is set
    // on the pixmap before the painter opens, so the drawing below can use logical coordinates.
    FStrip = QPixmap(QSize(FColumnWidth, int(FLines.size()) * FLineHeight) * Ratio);
    FStrip.setDevicePixelRatio(Ratio);
    FStrip.fill(ToQColor(Back));
    QPainter Painter(&FStrip);
    Painter.setFont(FCodeFont);
    Painter.setPen(ToQColor(Base));
    for (int Line = 0; Line < FLines.size(); ++Line)
        Painter.drawText(0, Line * FLineHeight + Metrics.ascent(), FLines.at(Line));
    FStripBack = Back;
    FStripBase = Base;
}

// Counts the column cut off at the right edge as well: a width of 1924 with a margin of 24 and
// columns of 500 gives 1900 / 500 + 1 = 4. At least 1, also for a very narrow overlay or before
// the strip has been drawn.
int TLockOverlay::ColumnCount() const
{
    return FColumnWidth > 0 ? (width() - S(24)) / FColumnWidth + 1 : 1;
}

// Where a glowing word stands now, one rectangle for each column that shows it. Row counts lines
// from the start of the first column's text without wrapping and may exceed the number of lines,
// hence the remainder; Start counts from 1. With Row 80 the word is on row 80 of the first column,
// 43 of the second and 6 of the third, before the scroll offset is taken off.
QList<QRect> TLockOverlay::GlowRects(const TLockGlow &AGlow) const
{
    QList<QRect> Rects;
    if (FColumnWidth <= 0 || FLines.isEmpty())
        return Rects;
    const QString &Text = FLines.at(AGlow.Row % FLines.size());
    const QFontMetrics Metrics(FCodeFont);
    QFont Bold = FCodeFont;
    Bold.setBold(true);
    // The position is measured in the plain font, in which the strip is drawn, but the width in
    // bold, in which the glow is drawn. The 2 extra pixels leave one on either side; paintEvent
    // starts the word one pixel in to match.
    const int X = Metrics.horizontalAdvance(Text.left(AGlow.Start - 1));
    const int W = QFontMetrics(Bold).horizontalAdvance(Text.mid(AGlow.Start - 1, AGlow.Len)) + 2;
    const int Offset = ScrollPixel();
    for (int Column = 0, Count = ColumnCount(); Column < Count; ++Column) {
        // Column k shows the text ColumnRowShift * k lines further on.
        const int Y = (AGlow.Row - Column * ColumnRowShift) * FLineHeight - Offset;
        // Rows partly above the top edge are kept, so a word goes on glowing until it has left the
        // screen.
        if (Y >= -FLineHeight && Y < height())
            Rects << QRect(S(24) + Column * FColumnWidth + X - 1, Y, W, FLineHeight);
    }
    return Rects;
}

void TLockOverlay::AnimTick()
{
    if (!isVisible() || FLines.isEmpty())
        return;
    // Needed before the first paint too: choosing a word below uses the column width.
    PrepareStrip();
    const QList<TLockGlow> Lit = FGlows;  // their words change colour, or go, on this tick
    const int Before = ScrollPixel();
    FScroll += ScrollStep;
    // Backwards, so that removing an entry does not shift those still to be visited.
    for (qsizetype I = FGlows.size() - 1; I >= 0; --I) {
        FGlows[I].Life -= GlowFade;
        if (FGlows[I].Life <= 0)
            FGlows.removeAt(I);
    }
    const int Lh = FLineHeight;
    bool Born = false;
    // One tick in six tries to light a word, about four tries a second; a blank line or a spot
    // with no word after it yields none.
    if (FGlows.size() < MaxGlows && Random(6) == 0) {
        const int Row = int(FScroll / Lh) + Random(height() / Lh + 1) + Random(ColumnCount()) * ColumnRowShift;
        const QString &Line = FLines.at(Row % FLines.size());
        if (!Line.trimmed().isEmpty()) {
            // From a random character, back to the start of the word it touches, or else forward
            // to the next word. In "  I: Integer;" position 7 goes back to 5 and ends at 12,
            // stored as Start 6 and Len 7. When no word follows, End equals P and nothing is lit.
            int P = Random(int(Line.size()));
            while (P > 0 && IsWordChar(Line.at(P - 1)))
                --P;
            while (P < Line.size() && !IsWordChar(Line.at(P)))
                ++P;
            int End = P;
            while (End < Line.size() && IsWordChar(Line.at(End)))
                ++End;
            if (End > P) {
                FGlows.append({Row, P + 1, End - P, 1.0});
                Born = true;
            }
        }
    }
    // Only what changed is painted. When the text has moved up by a whole pixel (about nine times
    // a second) the pixels already on screen move with it, beside the card, which stays; only the
    // rows that come in at the bottom are painted anew. Then the words whose glow changed, where
    // they are now.
    const int Shift = ScrollPixel() - Before;
    if (Shift != 0)
        for (const QRect &Band : QRegion(rect()) - FCard->geometry())
            scroll(0, -Shift, Band);
    QRegion Changed;
    for (const TLockGlow &Glow : Lit)
        for (const QRect &R : GlowRects(Glow))
            Changed += R;
    // Lit was copied before the new word was added, so that word is marked separately; append has
    // put it last.
    if (Born)
        for (const QRect &R : GlowRects(FGlows.constLast()))
            Changed += R;
    if (!Changed.isEmpty())
        update(Changed);
}

void TLockOverlay::paintEvent(QPaintEvent *AEvent)
{
    QPainter Painter(this);
    const TColor Back = DialogBackColor();
    const QRect Dirty = AEvent->rect();
    if (FLines.isEmpty()) {
        Painter.fillRect(Dirty, ToQColor(Back));
        return;
    }
    // Comes before the columns are counted, and picks up a change of colours since the last tick.
    PrepareStrip();
    // The columns are copied whole (the strip is opaque); only the margins are filled.
    for (const QRect &Margin : QRegion(Dirty) - QRegion(S(24), 0, ColumnCount() * FColumnWidth, height()))
        Painter.fillRect(Margin, ToQColor(Back));
    const int Lh = FLineHeight;
    const int Period = int(FLines.size()) * Lh;
    const int Offset = ScrollPixel();
    const int Left = S(24);
    const qreal Ratio = FStrip.devicePixelRatio();
    for (int Column = 0, Count = ColumnCount(); Column < Count; ++Column) {
        const int X = Left + Column * FColumnWidth;
        // Columns outside the dirty area are skipped; the 1 is there because QRect::right is the
        // last pixel inside.
        if (X >= Dirty.right() + 1 || X + FColumnWidth <= Dirty.left())
            continue;
        // The strip from this column's offset down, wrapping at its end, over the dirty rows.
        int SourceY = (Offset + Column * ColumnRowShift * Lh) % Period;
        // With a period of 4500, a start at 4200 and a height of 1000, the first pass copies 300
        // rows and the second 700 from the strip's top. An overlay taller than the whole text
        // takes further passes.
        for (int Y = 0; Y < height();) {
            const int Rows = std::min(Period - SourceY, height() - Y);
            const QRect Target(X, Y, FColumnWidth, Rows);
            if (Target.intersects(Dirty))
                Painter.drawPixmap(QRectF(Target), FStrip,
                                   QRectF(0, SourceY * Ratio, FColumnWidth * Ratio, Rows * Ratio));  // device pixels
            Y += Rows;
            SourceY = 0;
        }
    }

    const QFontMetrics Metrics(FCodeFont);
    QFont Bold = FCodeFont;
    Bold.setBold(true);
    Painter.setFont(Bold);
    // Must stay the same mix as in PrepareStrip, since the glow colours are blended from the
    // colour of the strip's text.
    const TColor Base = MixLockColor(Back, DialogTextColor(), 0.16);
    for (const TLockGlow &Glow : std::as_const(FGlows)) {
        const QList<QRect> Rects = GlowRects(Glow);
        if (Rects.isEmpty())
            continue;
        const QString Word = FLines.at(Glow.Row % FLines.size()).mid(Glow.Start - 1, Glow.Len);
        Painter.setPen(ToQColor(MixLockColor(Base, DialogAccentColor(), Glow.Life)));
        for (const QRect &R : Rects)
            if (R.intersects(Dirty))
                Painter.drawText(R.left() + 1, R.top() + Metrics.ascent(), Word);
    }
}

// Only prepares the timer; Start sets it going. Its two seconds are also the longest usual delay
// before a minimised window or an idle desktop is noticed.
TWindowLock::TWindowLock(QMainWindow *AForm) : QObject(AForm), FForm(AForm)
{
    FLockTimer = new QTimer(this);
    FLockTimer->setInterval(2000);
    connect(FLockTimer, &QTimer::timeout, this, &TWindowLock::LockTimerTick);
}

TWindowLock::~TWindowLock()
{
    // The application object may already be gone when the program ends.
    if (qApp)
        qApp->removeEventFilter(this);
}

void TWindowLock::Start()
{
    FLockTimer->start();
    qApp->installEventFilter(this);  // the window's short cuts come before its controls' keys
    if (OnSettings && OnSettings().LockMode != lmOff)
        LockScreen();
}

void TWindowLock::FocusInput()
{
    if (FLockOverlay)
        FLockOverlay->FocusInput();
}

// Locks the window, or does nothing when it is locked, closing or busy with a dialog. All refusals
// come before the first change to the window, so there is never a half-locked state to undo.
void TWindowLock::LockScreen()
{
    if (IsLocked() || (OnClosing && OnClosing()))
        return;
    const TAppSettings Settings = OnSettings ? OnSettings() : TAppSettings();
    // A stored number outside the known modes is pulled to the nearest one; anything above lmHello
    // becomes lmHello.
    const auto Mode = TLockMode(std::clamp(Settings.LockMode, int(lmOff), int(lmHello)));
    if (Mode == lmOff) {
        ShowInfo("The lock screen is off. Switch it on in Settings > Lock screen.");
        return;
    }
    // Not in the middle of a dialog: the next tick or key tries again.
    if (QWidget *Modal = QApplication::activeModalWidget(); Modal && Modal != FForm)
        return;
    if (OnBusyInDialog && OnBusyInDialog())
        return;

    if (OnCloseLocalTabs)
        OnCloseLocalTabs();
    if (OnCloseProfileCard)
        OnCloseProfileCard();
    // isHidden tells whether the menu itself was hidden, not whether it can be seen, so the menu
    // of a minimised window is put away too. A menu that was already hidden is not remembered and
    // stays hidden after unlocking.
    if (QWidget *Menu = FForm->menuWidget(); Menu && !Menu->isHidden()) {
        FLockMenu = Menu;
        Menu->hide();  // its short cuts go with it
    }
    // Disabling a direct child disables all it contains. Children already disabled are left out of
    // the list, or unlocking would enable them. This must come before the overlay is made: it is a
    // direct child too and would be disabled with the rest.
    FLockDisabled.clear();
    for (QWidget *Child : FForm->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!Child->isWindow() && Child->isEnabled()) {
            FLockDisabled << Child;
            Child->setEnabled(false);
        }

    auto *Overlay = new TLockOverlay(FForm, Mode, Settings.LockPinHash, OnStationName ? OnStationName() : QString(),
                                     Ticks);
    Overlay->OnUnlocked = [this](QObject *) { LockUnlocked(); };
    FLockOverlay = Overlay;
    if (OnRaiseBanners)
        OnRaiseBanners();
    if (FForm->isVisible() && !FForm->isMinimized())
        FocusInput();
    if (OnLockChanged)
        OnLockChanged(true);
    if (OnLog)
        OnLog("Lock screen: locked.");
}

void TWindowLock::LockUnlocked()
{
    // Cleared first, so that the callbacks below no longer find an overlay.
    if (TLockOverlay *Overlay = FLockOverlay) {
        FLockOverlay = nullptr;
        Overlay->hide();
        Overlay->deleteLater();  // not inside its own event
    }
    // A child freed while the window was locked has left a null pointer and is skipped.
    for (const QPointer<QWidget> &Child : std::as_const(FLockDisabled))
        if (Child)
            Child->setEnabled(true);
    FLockDisabled.clear();
    if (FLockMenu) {
        FLockMenu->show();
        FLockMenu = nullptr;
    }
    if (OnLockChanged)
        OnLockChanged(false);
    if (OnLog)
        OnLog("Lock screen: unlocked.");
    // After the children are enabled again, since a disabled widget cannot take the focus.
    if (OnFocusComposer)
        OnFocusComposer();
    // Runs once the current event has ended. The window may have begun to close or been locked
    // again by then, so both are asked anew.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!(OnClosing && OnClosing()) && !IsLocked() && OnShowHeldBack)
                OnShowHeldBack();
        },
        Qt::QueuedConnection);
}

// True with the idle time in AMs, false when it cannot be told. OnIdleMs, when set, replaces the
// desktop query entirely. The reason for a failure is logged once, not on every tick.
bool TWindowLock::DesktopIdleMs(quint64 &AMs)
{
    if (OnIdleMs)
        return OnIdleMs(AMs);
    auto NoIdleLock = [this](const QString &AWhy) {
        if (!FIdleNoted && OnLog)
            OnLog("Lock screen: no idle lock - " + AWhy + ".");
        FIdleNoted = true;
    };
    if (!FIdle) {
        QString Why;
        const QString Display = IdleDisplayName(Why);
        // Made even when the display name is empty, so that the name is looked up once and not
        // every two seconds.
        FIdle = std::make_unique<TDesktopIdle>(Display);
        if (Display.isEmpty())
            NoIdleLock(Why);
    }
    QString Why;
    if (FIdle->IdleMs(AMs, Why))
        return true;
    NoIdleLock(Why);
    return false;
}

void TWindowLock::LockTimerTick()
{
    if (OnClosing && OnClosing())
        return;
    // Runs on each tick until closing, whether or not the window is locked; the settings are then
    // read afresh, so a change counts from the next tick.
    if (OnTimerTick)
        OnTimerTick();
    if (IsLocked() || !OnSettings)
        return;
    const TAppSettings Settings = OnSettings();
    if (Settings.LockMode == lmOff)
        return;
    if (Settings.LockOnMinimize && (FForm->isMinimized() || !FForm->isVisible())) {
        LockScreen();
        return;
    }
    quint64 Idle = 0;
    // A limit of 0 turns the idle lock off and the desktop is not even asked. Five minutes are
    // 300000 milliseconds.
    if (Settings.LockIdleMin > 0 && DesktopIdleMs(Idle) && Idle >= quint64(Settings.LockIdleMin) * 60000)
        LockScreen();
}

// True means the key is used up and goes no further. The keypad flag is dropped, so the keypad's
// Delete counts like the other one.
bool TWindowLock::FormShortCut(int AKey, Qt::KeyboardModifiers AModifiers)
{
    const Qt::KeyboardModifiers Mods = AModifiers & ~Qt::KeypadModifier;
    // Escape is used up only when OnEscape says so; otherwise the focused control gets it.
    if (AKey == Qt::Key_Escape && Mods == Qt::NoModifier)
        return OnEscape && OnEscape();
    // Works only while locked; at other times the same keys pass on to the window.
    if (IsLocked() && AKey == Qt::Key_Delete && Mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (OnEmergencyWipe)
            OnEmergencyWipe();
        // Still locked after a cancelled wipe: the password box takes the keys again.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!(OnClosing && OnClosing()))
                    FocusInput();
            },
            Qt::QueuedConnection);
        return true;
    }
    if (AKey == Qt::Key_L && Mods == Qt::ControlModifier) {
        LockScreen();
        // Used up even when LockScreen declined to lock.
        return true;
    }
    return false;
}

// Sits on the application and so sees the events of every object; the type test comes first to let
// nearly all of them through quickly. Enter in the password box passes here unused and then
// reaches the overlay's own filter.
bool TWindowLock::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    const QEvent::Type Type = AEvent->type();
    if (Type != QEvent::KeyPress && Type != QEvent::ShortcutOverride)
        return false;
    auto *Widget = qobject_cast<QWidget *>(AWatched);
    // A key is first delivered to the window's focus widget (the window itself when nothing has
    // the focus); the deliveries to its parents that follow are not looked at again.
    QWidget *First = FForm->focusWidget() ? FForm->focusWidget() : FForm;
    // Keys typed in another window, such as a dialog, are left alone.
    if (!Widget || Widget != First || Widget->window() != FForm)
        return false;
    auto *Key = static_cast<QKeyEvent *>(AEvent);
    const Qt::KeyboardModifiers Mods = Key->modifiers() & ~Qt::KeypadModifier;
    if (Type == QEvent::ShortcutOverride) {
        // Keep menu short cuts from taking the lock's keys first.
        const bool Ours = (Key->key() == Qt::Key_L && Mods == Qt::ControlModifier)
                          || (IsLocked() && Key->key() == Qt::Key_Delete
                              && Mods == (Qt::ControlModifier | Qt::ShiftModifier));
        // An accepted override makes Qt deliver the key as an ordinary key press instead of firing
        // a short cut; that press comes back through this filter and reaches FormShortCut.
        if (Ours)
            Key->accept();
        return Ours;
    }
    return FormShortCut(Key->key(), Key->modifiers());
}
