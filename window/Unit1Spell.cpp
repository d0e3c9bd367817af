// Spell checking in the composer and the window's own touches on the message list and the
// composer: the list's background in the scheme colour, the composer's grey placeholder (also
// while it holds blanks only), a red zigzag under each wrong word 400 ms after the last change,
// and the spelling menu (suggestions, "Add to dictionary", "Ignore") in place of the standard
// context menu when the click lands on a wrong word. One event filter object watches the list,
// the composer and the composer's viewport.

#include "window/Unit1.h"

#include "chat/USpellCheck.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int SpellDelayMs = 400;
constexpr int MaxSuggestions = 5;
const QColor SpellLineColor(230, 40, 40);

// Hands the watched objects' events to the window; Paint of the composer's viewport is run
// first and drawn over afterwards.
class TWindowHook : public QObject
{
public:
    TWindowHook(QObject *AParent, std::function<bool(QObject *, QEvent *)> AHook)
        : QObject(AParent), FHook(std::move(AHook))
    {
    }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override { return FHook(AWatched, AEvent); }

private:
    std::function<bool(QObject *, QEvent *)> FHook;
};

// A name cut at blanks, "-" and "_".
QStringList NameParts(const QString &AName)
{
    // Static, so the pattern is compiled once and not on each call. A run of cut characters counts
    // as one cut, and empty parts are dropped: "Anna - Maria_" gives "Anna" and "Maria".
    static const QRegularExpression Cuts(QStringLiteral("[\\s\\-_]+"));
    return AName.split(Cuts, Qt::SkipEmptyParts);
}

// Compares whole parts without regard to case: "maria" matches the name "Anna-Maria", "mar" does
// not. An empty name has no parts and so matches nothing.
bool AnyPartIs(const QString &AName, const QString &AWord)
{
    for (const QString &Part : NameParts(AName))
        if (Part.compare(AWord, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
}  // namespace

// Needs the list and the composer to exist already. The timer is made before ApplySpellSetting
// runs at the end, because that call starts it to check the text already in the composer.
void TForm1::BuildWindowHooks()
{
    FSpellTimer = new QTimer(this);
    FSpellTimer->setObjectName("FSpellTimer");
    FSpellTimer->setSingleShot(true);
    FSpellTimer->setInterval(SpellDelayMs);
    connect(FSpellTimer, &QTimer::timeout, this, [this] { SpellTimerTick(); });

    // Copied into the mutable lambda, so the flag that counts lives on inside the hook; this local
    // only gives its first value.
    bool InPaint = false;  // the composer's own paint runs inside the hook's
    auto *Hook = new TWindowHook(this, [this, InPaint](QObject *AWatched, QEvent *AEvent) mutable {
        // While the window closes, events go their normal way and none of the window's own drawing
        // or menus run.
        if (AppClosing)
            return false;
        if (AWatched == lstMessages) {
            if (AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::PaletteChange)
                RebuildListBrush();
            return false;
        }
        if (AWatched == edtMessage) {
            if (AEvent->type() == QEvent::PaletteChange) {
                HideQtPlaceholder();
                return false;
            }
            if (AEvent->type() == QEvent::Resize) {
                // The filter sees the resize before the composer has handled it, so the rebuild is
                // queued until afterwards. AppClosing is asked again because it may have been set
                // while the call waited.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (!AppClosing)
                            RebuildEditBackground();
                    },
                    Qt::QueuedConnection);
                return false;
            }
        }
        // Both objects are tested because a menu asked for by keyboard goes to the composer, one
        // asked for by mouse to its viewport. True from ShowSpellMenu swallows the event and so
        // suppresses the standard menu; false lets that one open.
        if (AEvent->type() == QEvent::ContextMenu && (AWatched == edtMessage || AWatched == edtMessage->viewport())) {
            if (!FSpeller)
                return false;
            const auto *Menu = static_cast<QContextMenuEvent *>(AEvent);
            return ShowSpellMenu(Menu->globalPos(), Menu->reason() == QContextMenuEvent::Keyboard);
        }
        if (AWatched == edtMessage->viewport() && AEvent->type() == QEvent::Paint && !InPaint) {
            InPaint = true;
            // Sends the same paint event again. This re-enters the hook, where InPaint makes it
            // fall through to the last return, so the composer paints its text normally. Without
            // the flag the hook would call itself without end.
            QCoreApplication::sendEvent(AWatched, AEvent);
            InPaint = false;
            // Opened only after the nested paint has returned, since a widget takes one active
            // painter at a time. The text is already there, so the cue or the zigzags lie on top
            // of it.
            QPainter Canvas(edtMessage->viewport());
            if (edtMessage->toPlainText().trimmed().isEmpty())
                PaintComposerPlaceholder(Canvas);
            else if (!FSpellErrors.isEmpty())
                DrawSpellUnderlines(Canvas);
            // The event was delivered above; passing it on would paint the text again over what
            // was just drawn.
            return true;
        }
        return false;
    });
    FWindowHook = Hook;
    lstMessages->installEventFilter(Hook);
    edtMessage->installEventFilter(Hook);
    edtMessage->viewport()->installEventFilter(Hook);
    HideQtPlaceholder();
    RebuildListBrush();
    ApplySpellSetting();
}

void TForm1::HideQtPlaceholder()
{
    // The cue stays the edit's placeholder text (what it says), but this window draws it.
    QPalette Pal = edtMessage->palette();
    // setPalette raises another PaletteChange, which leads the hook back here. This test ends that
    // round, and it also saves work when the colour is already transparent.
    if (Pal.color(QPalette::PlaceholderText) == Qt::transparent)
        return;
    Pal.setColor(QPalette::PlaceholderText, Qt::transparent);
    edtMessage->setPalette(Pal);
}

void TForm1::RebuildListBrush()
{
    if (!lstMessages)
        return;
    // Also what the viewport shows before the list paints: never the style's colour.
    FListBgBrush = QBrush(ToQColor(FListBg));
    QWidget *View = lstMessages->viewport();
    QPalette Pal = View->palette();
    // Runs on every resize of the list, so an unchanged colour must cost nothing: no palette
    // change and no repaint.
    if (Pal.brush(QPalette::Base) == FListBgBrush && Pal.brush(QPalette::Window) == FListBgBrush)
        return;
    // Both roles get the brush, so the automatic background fill has the same colour whichever of
    // the two the viewport uses.
    Pal.setBrush(QPalette::Base, FListBgBrush);
    Pal.setBrush(QPalette::Window, FListBgBrush);
    View->setPalette(Pal);
    View->setAutoFillBackground(true);
    View->update();
}

void TForm1::PaintComposerPlaceholder(QPainter &ACanvas)
{
    const QString Cue = edtMessage->placeholderText();
    if (Cue.isEmpty())
        return;
    QFont Italic = edtMessage->font();
    Italic.setItalic(true);
    ACanvas.setFont(Italic);
    ACanvas.setPen(ToQColor(FDimTextColor));
    // Where the typed text starts, so the caret stands at the cue's first letter.
    const int Margin = int(edtMessage->document()->documentMargin());
    // Only the left and top edges move in: with a margin of 4 and a viewport 300 px wide, the cue
    // starts at x = 4 and has 296 px before it is cut with an ellipsis.
    const QRect Area = edtMessage->viewport()->rect().adjusted(Margin, Margin, 0, 0);
    ACanvas.drawText(Area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QFontMetrics(Italic).elidedText(Cue, Qt::ElideRight, Area.width()));
}

// Acts only when the setting and the present state differ, so repeated calls do no harm. FSpeller
// itself is the on/off state: null means off, and the other spelling methods test it. After a
// failed start it stays null, so the next call tries again.
void TForm1::ApplySpellSetting()
{
    const bool Wanted = FCore.Settings().SpellCheck;
    if (Wanted && !FSpeller) {
        QString Text;
        if (!SpellCheckAvailability(Text)) {
            AddLog("Spell checking off. " + Text);
            return;
        }
        FSpeller = CreateSpeller(FDataDir);
        if (!FSpeller) {
            AddLog("Spell checking off: the spell checker could not be started.");
            return;
        }
        // Set before the timer starts, so the first check already has the chat's names to ask
        // about.
        FSpeller->IsKnownWord = [this](const QString &AWord) { return IsKnownChatWord(AWord); };
        AddLog("Spell checking on: " + Text);
        if (FSpellTimer)
            FSpellTimer->start();  // the composer's text is checked 400 ms from now
    } else if (!Wanted && FSpeller) {
        // The errors go together with the speller, and the repaint removes zigzags still on
        // screen. An open menu is hidden because its entries work through the speller.
        FSpeller.reset();
        FSpellErrors.clear();
        if (FSpellMenu)
            FSpellMenu->hide();
        edtMessage->viewport()->update();
        AddLog("Spell checking off (Settings > Spell check).");
    }
}

void TForm1::RestartSpellCheck()
{
    if (!FSpeller || !FSpellTimer)
        return;
    // Start and Length refer to the text as last checked. After a change they could mark other
    // letters, so they are dropped at once and not only at the next check.
    FSpellErrors.clear();
    FSpellTimer->stop();
    // Each call begins the wait anew: calls at 0, 200 and 300 ms lead to one check, at 700 ms.
    FSpellTimer->start();
}

void TForm1::SpellTimerTick()
{
    // "Add to dictionary" and "Ignore" call this directly; stopping the timer keeps a pending tick
    // from checking the same text again.
    if (FSpellTimer)
        FSpellTimer->stop();
    if (AppClosing || !FSpeller)
        return;
    try {
        // Exceptions must not escape into Qt's event loop. A failed check leaves no marks and is
        // tried again with the next restart.
        FSpellErrors = FSpeller->Check(edtMessage->toPlainText());
    } catch (const std::exception &) {
        FSpellErrors.clear();
    }
    edtMessage->viewport()->update();
}

// Accepts parts of the current peers' names, parts of the names of groups in which GroupRole gives
// a role, and the user's own name. The own name is compared whole, without its outer blanks.
bool TForm1::IsKnownChatWord(const QString &AWord) const
{
    const TConversationCore *Conv = FCore.Conversations();
    if (Conv) {
        for (const TPeerInfo &Peer : Conv->CurrentPeers())
            if (AnyPartIs(Peer.Name, AWord))
                return true;
        for (const QString &Group : Conv->Groups())
            if (!Conv->GroupRole(Group).isEmpty() && AnyPartIs(Group, AWord))
                return true;
    }
    return edtMyName && AWord.compare(edtMyName->text().trimmed(), Qt::CaseInsensitive) == 0;
}

// Turns the stored errors into zigzags in viewport coordinates. They are worked out anew at each
// paint, so scrolling and rewrapping need no bookkeeping. Errors that don't fit the present text
// or lie outside the visible height are left out.
QList<QPolygon> TForm1::SpellUnderlines() const
{
    QList<QPolygon> Lines;
    const QString Text = edtMessage->toPlainText();
    const QTextDocument *Doc = edtMessage->document();
    const int FontHeight = QFontMetrics(edtMessage->font()).height();
    const int Step = std::max(2, ScaleValue(2));
    const int Amplitude = std::max(1, ScaleValue(2));
    const int ClientHeight = edtMessage->viewport()->height();
    for (const TSpellError &Err : FSpellErrors) {
        if (Err.Length <= 0 || Err.Start < 0 || Err.Start + Err.Length > Text.size())
            continue;
        const QTextBlock Block = Doc->findBlock(Err.Start);
        // Looks up the last character, not the position after it, so both ends of the word must
        // lie in the same paragraph.
        if (!Block.isValid() || !Block.layout() || Block != Doc->findBlock(Err.Start + Err.Length - 1))
            continue;
        const int First = Err.Start - Block.position();
        const QTextLine Line = Block.layout()->lineForTextPosition(First);
        const QTextLine LastLine = Block.layout()->lineForTextPosition(First + Err.Length - 1);
        if (!Line.isValid() || !LastLine.isValid() || Line.lineNumber() != LastLine.lineNumber())
            continue;  // wrapped over two lines: not underlined
        // cursorRect takes the scroll position into account, the line's cursorToX does not. So the
        // start comes from the caret, and the layout gives only the word's width as a difference
        // of two positions.
        QTextCursor At(edtMessage->document());
        At.setPosition(Err.Start);
        const QRect Caret = edtMessage->cursorRect(At);
        const int X1 = Caret.left();
        const int X2 = X1 + qRound(Line.cursorToX(First + Err.Length) - Line.cursorToX(First));
        // The lowest pixel row of the text line, given the font's height.
        const int Y = Caret.top() + FontHeight - 1;
        if (Y < 0 || Y > ClientHeight)
            continue;
        QPolygon Points;
        // With Step and Amplitude 2, X1 = 10, X2 = 16 and Y = 30, the points are (10,30), (12,28),
        // (14,30) and (16,28).
        for (int X = X1, I = 0; X <= X2; X += Step, ++I)
            Points << QPoint(X, I % 2 == 0 ? Y : Y - Amplitude);
        // A word narrower than one step yields a single point, which makes no line.
        if (Points.size() >= 2)
            Lines << Points;
    }
    return Lines;
}

void TForm1::DrawSpellUnderlines(QPainter &ACanvas)
{
    const QList<QPolygon> Lines = SpellUnderlines();
    if (Lines.isEmpty())
        return;
    ACanvas.setRenderHint(QPainter::Antialiasing, false);
    ACanvas.setPen(QPen(SpellLineColor, std::max(1, ScaleValue(1))));
    for (const QPolygon &Line : Lines)
        ACanvas.drawPolyline(Line);
}

// Returns true only when the menu was opened; the hook then swallows the event. No speller or no
// wrong word at the place gives false.
bool TForm1::ShowSpellMenu(const QPoint &AScreenPoint, bool AFromKeyboard)
{
    if (!FSpeller)
        return false;
    int Index = 0;
    QPoint At = AScreenPoint;
    if (AFromKeyboard) {
        // A keyboard request has no useful mouse position: the caret picks the word, and the menu
        // opens near the composer's top left corner.
        Index = edtMessage->textCursor().position();
        At = edtMessage->viewport()->mapToGlobal(QPoint(ScaleValue(8), ScaleValue(8)));
    } else {
        Index = edtMessage->cursorForPosition(edtMessage->viewport()->mapFromGlobal(AScreenPoint)).position();
    }
    const auto Hit = std::find_if(FSpellErrors.cbegin(), FSpellErrors.cend(), [Index](const TSpellError &AErr) {
        // Both ends count, so a caret right behind the word still hits it: Start 4 and Length 5
        // match positions 4 to 9.
        return AErr.Start <= Index && Index <= AErr.Start + AErr.Length;
    });
    if (Hit == FSpellErrors.cend())
        return false;
    // A copy, because popup returns at once and a check may replace FSpellErrors while the menu is
    // open. The click handlers work on this copy and on FSpellSuggestions.
    FSpellMenuErr = *Hit;
    FSpellSuggestions = FSpeller->Suggest(FSpellMenuErr.Word, MaxSuggestions);

    if (!FSpellMenu) {
        FSpellMenu = new QMenu(this);
        FSpellMenu->setObjectName("FSpellMenu");
    }
    // The menu object is reused. Clearing it deletes the old entries along with their connections,
    // so no click reaches an earlier word.
    FSpellMenu->clear();
    if (FSpellSuggestions.isEmpty())
        FSpellMenu->addAction("(no suggestions)")->setEnabled(false);
    for (int I = 0; I < FSpellSuggestions.size(); ++I) {
        // A single "&" would mark a shortcut letter and vanish from the text; "R&D" is passed as
        // "R&&D" and shown as "R&D".
        QAction *Item = FSpellMenu->addAction(QString(FSpellSuggestions.at(I)).replace("&", "&&"));
        Item->setData(I);
        connect(Item, &QAction::triggered, this, [this, I] { SpellSuggestionClick(I); });
        if (I == 0)
            FSpellMenu->setDefaultAction(Item);
    }
    FSpellMenu->addSeparator();
    connect(FSpellMenu->addAction("Add to dictionary"), &QAction::triggered, this, [this] { SpellAddClick(); });
    connect(FSpellMenu->addAction("Ignore"), &QAction::triggered, this, [this] { SpellIgnoreClick(); });
    FSpellMenu->popup(At);
    return true;
}

void TForm1::SpellSuggestionClick(int ATag)
{
    if (ATag < 0 || ATag >= FSpellSuggestions.size())
        return;
    // The text may have become shorter while the menu was open; the word's end must still lie
    // inside it for the positions below to be valid.
    if (edtMessage->toPlainText().size() < FSpellMenuErr.Start + FSpellMenuErr.Length)
        return;
    QTextCursor Cursor(edtMessage->document());
    Cursor.setPosition(FSpellMenuErr.Start);
    // KeepAnchor selects from the word's start to its end, so insertText replaces the word. The
    // cursor then stands behind the new word, and the caret is put there.
    Cursor.setPosition(FSpellMenuErr.Start + FSpellMenuErr.Length, QTextCursor::KeepAnchor);
    Cursor.insertText(FSpellSuggestions.at(ATag));  // the change handler checks again later
    edtMessage->setTextCursor(Cursor);
    if (edtMessage->isEnabled() && edtMessage->isVisible())
        edtMessage->setFocus();
}

void TForm1::SpellAddClick()
{
    // The setting may have been switched off since the menu was filled, which leaves FSpeller
    // null.
    if (!FSpeller)
        return;
    QString Why;
    if (FSpeller->AddToDictionary(FSpellMenuErr.Word, Why))
        AddLog("Spelling: \"" + FSpellMenuErr.Word + "\" added to the dictionary.");
    else
        AddLog("Spelling: \"" + FSpellMenuErr.Word + "\" counts as correct until Kelvor closes; it could not be kept: " +
               Why + ".");
    // Checks at once, without the delay, whether or not the word could be stored, since it counts
    // as correct in both cases.
    SpellTimerTick();
}

void TForm1::SpellIgnoreClick()
{
    if (!FSpeller)
        return;
    FSpeller->Ignore(FSpellMenuErr.Word);
    // The zigzags are worked out again right away instead of waiting for the next change of the
    // text.
    SpellTimerTick();
}
