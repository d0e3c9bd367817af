/*
 * A set of hand-painted Qt widgets on a shared base that supplies keyboard focus, hints,
 * accessible items and text measuring. Data comes in through setters, which mostly compare it with
 * what is stored and ask for a repaint when something visible differs. Geometry is worked out from
 * the current size and data when it is needed, and painting, hit tests, hints and accessibility
 * read the same rectangles, so they agree. Mouse and keyboard input ends in an owner's handler,
 * raised with the control as sender. In the controls with items, the base moves the focus between
 * items and calls back into the derived class to describe or press one.
 */
#include "ui/UModernUIControls.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
// Each constant holds a single symbol-font code point. It is handed to DrawGlyphText together with
// a plain fallback text such as "!", "v" or "x".
const QString GlyphPriority = QString(QChar(0xE7BA));
const QString GlyphChevron = QString(QChar(0xE70D));
const QString GlyphClose = QString(QChar(0xE711));
const QString GlyphChevronLeft = QString(QChar(0xE76B));
const QString GlyphChevronRight = QString(QChar(0xE76C));

// QRect::right() and bottom() name the last pixel inside the rectangle. These two return the edge
// just past it: x 10 with width 5 gives 15, where right() gives 14. Widths and neighbouring boxes
// then add up without a +1.
int RightOf(const QRect &ARect) { return ARect.x() + ARect.width(); }
int BottomOf(const QRect &ARect) { return ARect.y() + ARect.height(); }

// The controls set WA_OpaquePaintEvent, so Qt does not erase the background for them. Each
// paintEvent therefore starts with this fill; without it, areas it leaves unpainted would show
// stale pixels.
void FillClient(QWidget &AControl, QPainter &ACanvas, TColor AColor)
{
    ACanvas.fillRect(AControl.rect(), ToQColor(AColor));
}

// A 1-pixel line across the top or bottom row, or down the right column.
enum TEdge { edTop, edBottom, edRight };
// The thickness does not go through ScaleValue, so the line stays 1 wide at any PPI.
void EdgeLine(QWidget &AControl, QPainter &ACanvas, TEdge AEdge, TColor AColor)
{
    const QRect R = AControl.rect();
    switch (AEdge) {
    case edTop: ACanvas.fillRect(QRect(0, 0, R.width(), 1), ToQColor(AColor)); break;
    case edBottom: ACanvas.fillRect(QRect(0, R.height() - 1, R.width(), 1), ToQColor(AColor)); break;
    case edRight: ACanvas.fillRect(QRect(R.width() - 1, 0, 1, R.height()), ToQColor(AColor)); break;
    }
}

// Enter on the numeric keypad arrives with KeypadModifier set, so that flag is masked out before
// the test. With Ctrl, Shift or Alt held the key is no click and is left for other handling.
bool IsClickKey(const QKeyEvent *AEvent)
{
    const int Key = AEvent->key();
    const Qt::KeyboardModifiers Mods = AEvent->modifiers() & ~Qt::KeypadModifier;
    return Mods == Qt::NoModifier && (Key == Qt::Key_Space || Key == Qt::Key_Return || Key == Qt::Key_Enter);
}

// Copies an event handler before raising it: the handler may replace the control's items.
template <typename TEvent, typename... TArgs>
void Raise(const TEvent &AEvent, TArgs... AArgs)
{
    // A handler that was not set tests false and is skipped, so callers raise an event without
    // checking it first.
    if (const TEvent Handler = AEvent)
        Handler(AArgs...);
}
}  // namespace

// ---- TUiControl ----

TUiControl::TUiControl(QWidget *AParent, TKind AKind) : QWidget(AParent), FKind(AKind)
{
    // Every control paints its whole client area; Qt's backing store double-buffers it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // With tracking on, move events arrive even when no button is held, which the hover looks
    // depend on. Containers have no hover look and do without them.
    setMouseTracking(AKind != ukContainer);
    InstallUiAccessibility();
}

// The default for controls without hints of their own. It leaves both output parameters untouched,
// so a caller may read them only after a true result.
bool TUiControl::HintAt(const QPoint &, QString &, QRect &) const
{
    return false;
}

// The default is a blank item. The derived controls return the same blank item for an index out of
// range, so a stale index from outside does no harm.
TUiControl::TAccessibleItem TUiControl::AccessibleItem(int) const
{
    return TAccessibleItem();
}

// Does nothing unless overridden. The base keyPressEvent calls it for the focused item, so a
// control with items overrides it to raise the same handler that a mouse click does.
void TUiControl::PressAccessibleItem(int) {}

// FKeyboardFocus records whether the focus came by Tab or Backtab. A focus that returns because
// the window was activated again leaves the flag as it was, so a mark visible before switching
// windows is visible afterwards too.
void TUiControl::focusInEvent(QFocusEvent *AEvent)
{
    const Qt::FocusReason Reason = AEvent->reason();
    if (Reason == Qt::TabFocusReason || Reason == Qt::BacktabFocusReason)
        FKeyboardFocus = true;
    else if (Reason != Qt::ActiveWindowFocusReason)
        FKeyboardFocus = false;
    QWidget::focusInEvent(AEvent);
    // The item is chosen afresh when the keyboard brought the focus, or when the remembered item
    // is no longer shown. Otherwise, as when setFocus() is called from code, the remembered item
    // stays.
    if (FKind == ukItems && (FKeyboardFocus || !ItemShown(FFocusItem))) {
        // Tab brings the keyboard to the active item, else to the first one shown.
        int Start = -1;
        // Start doubles as the stop condition: both loops run only while it is negative. The
        // second loop therefore searches only if the first found no active item in view. With
        // nothing shown at all, Start stays -1 and no item has the focus.
        for (int I = 0; I < AccessibleItemCount() && Start < 0; ++I)
            if (ItemShown(I) && AccessibleItem(I).Active)
                Start = I;
        for (int I = 0; I < AccessibleItemCount() && Start < 0; ++I)
            if (ItemShown(I))
                Start = I;
        FFocusItem = Start;
    }
    if (FKind == ukItems)
        SetFocusItem(FFocusItem);  // tells screen readers which item has the focus
    update();
}

// Changing the item is separate from changing the widget's focus. A screen reader is told only if
// the widget has the focus, the index is real and an accessibility client is running, so an index
// set in advance stays silent until focusInEvent repeats it.
void TUiControl::SetFocusItem(int AIndex)
{
    FFocusItem = AIndex;
    update();
    if (hasFocus() && AIndex >= 0 && QAccessible::isActive()) {
        QAccessibleEvent Event(this, QAccessible::Focus);
        // The item index serves directly as the accessible child index, so the accessible
        // interface must number its children in item order.
        Event.setChild(AIndex);
        QAccessible::updateAccessibility(&Event);
    }
}

// Keys this method does not use go to QWidget, which ignores them so that the parent gets a
// chance. Space and Enter are consumed even if there is no item to press, so they do not trigger
// something in the parent.
void TUiControl::keyPressEvent(QKeyEvent *AEvent)
{
    if (FKind != ukItems)
        return QWidget::keyPressEvent(AEvent);
    const int Count = AccessibleItemCount();
    if (IsClickKey(AEvent)) {
        if (isEnabled() && ItemShown(FFocusItem))
            PressAccessibleItem(FFocusItem);
        return;
    }
    if ((AEvent->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QWidget::keyPressEvent(AEvent);
    // From is where the search starts and Step its direction. With 5 items and the focus on 2,
    // Right tries 3 and then 4. Home starts from -1 and so tries 0 first; End starts from 5 and
    // tries 4 first. With no focused item (-1), Right begins at 0, while Left starts at -2 and the
    // loop does not run.
    int Step = 0, From = FFocusItem;
    switch (AEvent->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: Step = -1; break;
    case Qt::Key_Right:
    case Qt::Key_Down: Step = 1; break;
    case Qt::Key_Home: Step = 1, From = -1; break;
    case Qt::Key_End: Step = -1, From = Count; break;
    default: return QWidget::keyPressEvent(AEvent);
    }
    // The next shown item that way; the ends stop it.
    for (int I = From + Step; I >= 0 && I < Count; I += Step) {
        if (ItemShown(I)) {
            SetFocusItem(I);
            break;
        }
    }
}

// Only an outline is drawn, with no fill, so callers draw it last, on top of the finished item.
// The line is at least 2 thick even when scaling would make it thinner.
void TUiControl::DrawFocusMark(QPainter &ACanvas, const QRect &ABox, int ARadius) const
{
    DrawRoundRect(ACanvas, ABox, ARadius, clNone, UiColors.Text, std::max(2, ScaleValue(2)));
}

// The counterpart of focusInEvent: losing the focus because another window became active keeps the
// flag, so the mark can return with the window.
void TUiControl::focusOutEvent(QFocusEvent *AEvent)
{
    if (AEvent->reason() != Qt::ActiveWindowFocusReason)
        FKeyboardFocus = false;
    QWidget::focusOutEvent(AEvent);
    update();
}

// FAutoName remembers the last name set from here. While the current name still equals it, the
// name is automatic and may follow the caption. If the caption "Send" was set here and the owner
// then sets "Send message", the two differ and later captions no longer overwrite the owner's
// name. At first both are empty, so the first caption is taken.
void TUiControl::SetAutoAccessibleName(const QString &ACaption)
{
    if (accessibleName() != FAutoName || ACaption == FAutoName)
        return;  // named by its owner, or unchanged
    FAutoName = ACaption;
    setAccessibleName(ACaption);
}

bool TUiControl::event(QEvent *AEvent)
{
    // The tool tip doubles as the accessible name, which gives controls that show only a glyph a
    // name to read out. The event still goes on to QWidget below.
    if (AEvent->type() == QEvent::ToolTipChange)
        SetAutoAccessibleName(toolTip());
    // Controls without items keep Qt's standard tool tip. Only those with items look up a hint by
    // position.
    if (AEvent->type() != QEvent::ToolTip || FKind != ukItems)
        return QWidget::event(AEvent);
    // The hint of the item under the pointer, with the item as the hint's area.
    auto *Help = static_cast<QHelpEvent *>(AEvent);
    QString Hint;
    QRect Area;
    if (HintAt(Help->pos(), Hint, Area) && !Hint.isEmpty()) {
        QToolTip::showText(Help->globalPos(), Hint, this, Area);
    } else {
        QToolTip::hideText();
        // An ignored help event may be offered to the parent widget, whose own tool tip can then
        // appear.
        AEvent->ignore();
    }
    return true;
}

// A positive FPPI set by the owner wins; 0 means the value follows the widget's own logical DPI.
int TUiControl::CurrentPPI() const
{
    return FPPI > 0 ? FPPI : logicalDpiY();
}

// Negative values are stored as 0, which hands the choice back to the widget's DPI in CurrentPPI.
void TUiControl::SetCurrentPPI(int APPI)
{
    if (APPI == FPPI)
        return;
    FPPI = std::max(APPI, 0);
    update();
}

// Layout code relies on this width being enough for the painted text: an advance of 40.2 is
// reported as 41, so the last letters are not replaced by an ellipsis.
int TUiControl::TextWidth(const QString &AText, int APixelHeight, TFontStyles AStyle) const
{
    // Measured in exactly the font the painting sets, rounded up: the ellipsis routine cuts a
    // text whose fractional width exceeds its box by any part of a pixel.
    return int(std::ceil(QFontMetricsF(CanvasFont(APixelHeight, AStyle), this).horizontalAdvance(AText)));
}

// ---- TUiRail ----

TUiRail::TUiRail(QWidget *AParent) : TUiControl(AParent, ukItems)
{
    // TabFocus leaves out focus by clicking, so a click on the rail does not take the focus away
    // from the control being worked in.
    setFocusPolicy(Qt::TabFocus);
}

// Top and bottom items share one numbering in the order they are added. The returned index is what
// SetBadge, SetItemHint and SetActiveIndex expect.
int TUiRail::AddItem(const QString &AGlyph, const QString &AFallback, const QString &AHint,
                     TNotifyEvent AOnClick, bool AAtBottom)
{
    TUiRailItem Item;
    Item.Glyph = AGlyph;
    Item.Fallback = AFallback;
    Item.Hint = AHint;
    Item.AtBottom = AAtBottom;
    Item.OnClick = std::move(AOnClick);
    FItems.push_back(std::move(Item));
    update();
    return int(FItems.size()) - 1;
}

// Positions are counted from the item list on each call, so adding an item or resizing needs no
// separate layout step. Unscaled, if items 0 and 2 are top items and 1 is a bottom item, item 2
// has one top item before it and starts at 8 + 48 = 56. In a rail 600 high with two bottom items,
// the first starts at 600 - 8 - 96 = 496 and the second at 544, ending at 592.
QRect TUiRail::ItemRect(int AIndex) const
{
    if (AIndex < 0 || AIndex >= ItemCount())
        return QRect();
    const int H = ScaleValue(48);
    int Top;
    if (!FItems[AIndex].AtBottom) {
        const int Before = int(std::count_if(FItems.begin(), FItems.begin() + AIndex,
                                             [](const TUiRailItem &AI) { return !AI.AtBottom; }));
        Top = ScaleValue(8) + H * Before;
    } else {
        // The bottom items keep their order; the last one added ends 8 above the bottom edge.
        const int After = int(std::count_if(FItems.begin() + AIndex + 1, FItems.end(),
                                            [](const TUiRailItem &AI) { return AI.AtBottom; }));
        Top = height() - ScaleValue(8) - H * (1 + After);
    }
    return QRect(0, Top, width(), H);
}

// An empty rectangle is returned as it is. Translating it would give it a position on the screen
// that belongs to no item.
QRect TUiRail::ItemScreenRect(int AIndex) const
{
    const QRect R = ItemRect(AIndex);
    return R.isEmpty() ? QRect() : R.translated(mapToGlobal(QPoint(0, 0)));
}

// The square is centred in the cell, less the rightmost column that holds the edge line. Unscaled,
// a rail 56 wide gives (0 + 56 - 1) / 2 - 19 = 8, so the square spans 8 to 46. A cell from 8 to 56
// puts its top at 32 - 19 = 13, with 5 free above and below.
QRect TUiRail::ItemSquare(int AIndex) const
{
    const QRect Cell = ItemRect(AIndex);
    if (Cell.isEmpty())
        return QRect();
    const int Q = ScaleValue(38);
    return QRect((Cell.left() + RightOf(Cell) - 1) / 2 - Q / 2,
                 (Cell.top() + BottomOf(Cell)) / 2 - Q / 2, Q, Q);
}

// An unknown index is ignored. Painting draws a badge only for counts above 0, so setting 0
// removes it.
void TUiRail::SetBadge(int AIndex, int ACount)
{
    if (AIndex < 0 || AIndex >= ItemCount() || FItems[AIndex].Badge == ACount)
        return;
    FItems[AIndex].Badge = ACount;
    update();
}

// The hint is not painted, so no repaint is asked for. HintAt and AccessibleItem read it when they
// are called.
void TUiRail::SetItemHint(int AIndex, const QString &AHint)
{
    if (AIndex >= 0 && AIndex < ItemCount())
        FItems[AIndex].Hint = AHint;
}

// The index is not checked because it is only compared with item indexes and not used to access
// the list. A value that matches no item, such as -1, shows none as active.
void TUiRail::SetActiveIndex(int AIndex)
{
    if (AIndex == FActive)
        return;
    FActive = AIndex;
    update();
}

// Cells span the whole width, so the strips beside the square count as the item too. If a low rail
// makes top and bottom cells overlap, the lower index wins.
int TUiRail::ItemAt(const QPoint &APos) const
{
    for (int I = 0; I < ItemCount(); ++I) {
        if (ItemRect(I).contains(APos))
            return I;
    }
    return -1;
}

bool TUiRail::HintAt(const QPoint &APos, QString &AHint, QRect &AArea) const
{
    const int I = ItemAt(APos);
    if (I < 0)
        return false;
    AHint = FItems[I].Hint;
    AArea = ItemRect(I);
    return true;
}

// The rail shows only glyphs, so the hint text serves as the item's name as well.
TUiControl::TAccessibleItem TUiRail::AccessibleItem(int AIndex) const
{
    TAccessibleItem Item;
    if (AIndex < 0 || AIndex >= ItemCount())
        return Item;
    Item.Name = Item.Hint = FItems[AIndex].Hint;
    Item.Area = ItemRect(AIndex);
    Item.Active = AIndex == FActive;
    return Item;
}

// Raises the handler with the same sender as a mouse click, so the owner cannot tell keyboard and
// mouse apart.
void TUiRail::PressAccessibleItem(int AIndex)
{
    if (AIndex >= 0 && AIndex < ItemCount())
        Raise(FItems[AIndex].OnClick, static_cast<QObject *>(this));
}

// Each item is drawn from back to front: background, glyph, badge, focus mark. The focus mark
// comes last so that nothing covers it.
void TUiRail::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    FillClient(*this, Canvas, UiColors.Rail);
    EdgeLine(*this, Canvas, edRight, UiColors.Line);
    for (int I = 0; I < ItemCount(); ++I) {
        const TUiRailItem &Item = FItems[I];
        const QRect Cell = ItemRect(I);
        const QRect Square = ItemSquare(I);
        TColor GlyphColor;
        // The active look replaces the hover and pressed looks, so pointing at the active item
        // changes nothing.
        if (I == FActive) {
            DrawRoundRect(Canvas, Square, ScaleValue(8), UiColors.Selected, clNone, 0);
            // C is the vertical middle of the cell. For a cell from 8 to 56 it is 32, and the
            // accent bar runs from 23 to 41 at the left edge.
            const int C = (Cell.top() + BottomOf(Cell)) / 2;
            DrawRoundRect(Canvas, LtrbRect(ScaleValue(2), C - ScaleValue(9), ScaleValue(5), C + ScaleValue(9)),
                          ScaleValue(2), UiColors.Accent, clNone, 0);
            GlyphColor = UiColors.Accent;
        } else {
            // The pressed item keeps its background while the button is held, even if the pointer
            // has moved off it.
            if (I == FHover || I == FDown)
                DrawRoundRect(Canvas, Square, ScaleValue(8), UiColors.Hover, clNone, 0);
            GlyphColor = I == FHover ? UiColors.Text : UiColors.Muted;
        }
        DrawGlyphText(Canvas, Square, Item.Glyph, Item.Fallback, ScaleValue(20), GlyphColor);
        if (Item.Badge > 0)
            DrawCountBadge(Canvas, RightOf(Square) + ScaleValue(4), Square.top() + ScaleValue(4),
                           Item.Badge, CurrentPPI());
        if (ItemFocused(I))
            DrawFocusMark(Canvas, Square, ScaleValue(8));
    }
}

// A press between items stores -1, and the release then does nothing.
void TUiRail::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() == Qt::LeftButton) {
        FDown = ItemAt(AEvent->position().toPoint());
        update();
    }
}

void TUiRail::mouseMoveEvent(QMouseEvent *AEvent)
{
    const int Hover = ItemAt(AEvent->position().toPoint());
    if (Hover != FHover) {
        FHover = Hover;
        update();
    }
}

// The pressed index is copied and FDown cleared before the handler runs, since the handler may
// change the control. Releasing any button ends the press, but only the left one can click. A
// match with ItemAt also shows that the index is still in range at that moment.
void TUiRail::mouseReleaseEvent(QMouseEvent *AEvent)
{
    const int Pressed = FDown;
    FDown = -1;
    update();
    if (AEvent->button() != Qt::LeftButton || Pressed < 0)
        return;
    // A click only when the button went down and up over the same item.
    if (ItemAt(AEvent->position().toPoint()) == Pressed)
        Raise(FItems[Pressed].OnClick, static_cast<QObject *>(this));
}

// No move event follows once the pointer is outside, so the hover look has to be cleared here.
void TUiRail::leaveEvent(QEvent *)
{
    if (FHover != -1) {
        FHover = -1;
        update();
    }
}

// ---- TUiIconButton ----

TUiIconButton::TUiIconButton(QWidget *AParent) : TUiControl(AParent, ukClickable)
{
    setFocusPolicy(Qt::TabFocus);
}

void TUiIconButton::SetGlyph(const QString &AGlyph)
{
    if (AGlyph == FGlyph)
        return;
    FGlyph = AGlyph;
    update();
}

void TUiIconButton::SetChecked(bool AChecked)
{
    if (AChecked == FChecked)
        return;
    FChecked = AChecked;
    update();
}

// The order of the tests sets the priority: disabled comes before checked, and checked before
// hovered.
TColor TUiIconButton::GlyphColor() const
{
    if (!isEnabled())
        return BlendColor(UiRoleColor(FRole), UiColors.Muted, 0.45);
    if (FChecked)
        return UiColors.Accent;
    return LooksHovered() ? UiColors.Text : UiColors.Muted;
}

// There are two separate looks. With FAccentFill the button is a filled circle and the method
// returns early; otherwise it is a glyph on a rounded background that appears only when the button
// is checked, hovered or pressed.
void TUiIconButton::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    const TColor RoleColor = UiRoleColor(FRole);
    FillClient(*this, Canvas, RoleColor);
    if (FAccentFill) {
        // The circle takes the shorter side and is centred along the longer one: a button of 60 by
        // 40 gives D = 40 with the left edge at (60 - 40) / 2 = 10.
        const int D = std::min(width(), height());
        const QRect Circle((width() - D) / 2, (height() - D) / 2, D, D);
        TColor Fill = UiColors.Accent;
        // Disabled comes before pressed and pressed before hovered, so a held button does not show
        // the lighter hover blend.
        if (!isEnabled())
            Fill = UiColors.Hover;
        else if (FDown)
            Fill = BlendColor(UiColors.Accent, RoleColor, 0.25);
        else if (LooksHovered())
            Fill = BlendColor(UiColors.Accent, UiColors.Text, 0.12);
        DrawEllipse(Canvas, Circle, Fill, clNone, 0);
        DrawGlyphText(Canvas, Circle, FGlyph, FFallback, ScaleValue(FGlyphPx),
                      isEnabled() ? UiColors.OnAccent : UiColors.Muted);
        if (KeyboardFocus())
            DrawFocusMark(Canvas, Circle, D / 2);
        return;
    }
    // A checked button shows its selected background even when disabled.
    if (FChecked)
        DrawRoundRect(Canvas, rect(), ScaleValue(8), UiColors.Selected, UiColors.Accent, 1);
    else if (isEnabled() && (LooksHovered() || FDown))
        DrawRoundRect(Canvas, rect(), ScaleValue(8), UiColors.Hover, clNone, 0);
    DrawGlyphText(Canvas, rect(), FGlyph, FFallback, ScaleValue(FGlyphPx), GlyphColor());
    if (KeyboardFocus())
        DrawFocusMark(Canvas, rect(), ScaleValue(8));
}

void TUiIconButton::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() == Qt::LeftButton) {
        FDown = true;
        update();
    }
}

// Qt keeps sending mouse events to the widget where the button went down, even when the pointer is
// outside it. The rect() test is what lets the user cancel a click by releasing elsewhere. FDown
// is cleared before the handler runs, so the control is already in its resting state.
void TUiIconButton::mouseReleaseEvent(QMouseEvent *AEvent)
{
    const bool WasDown = FDown;
    FDown = false;
    update();
    if (AEvent->button() == Qt::LeftButton && WasDown && rect().contains(AEvent->position().toPoint()))
        Raise(OnClick, static_cast<QObject *>(this));
}

void TUiIconButton::enterEvent(QEnterEvent *)
{
    FHover = true;
    update();
}

// Leaving drops the press along with the hover, so a later release does not count as a click.
void TUiIconButton::leaveEvent(QEvent *)
{
    FHover = false;
    FDown = false;
    update();
}

// The colours depend on isEnabled(), so the button must be repainted when that changes.
void TUiIconButton::changeEvent(QEvent *AEvent)
{
    TUiControl::changeEvent(AEvent);
    if (AEvent->type() == QEvent::EnabledChange)
        update();
}

// A click key is consumed even if the button is disabled, and the handler is then not raised.
// Other keys go to the base, which passes them on.
void TUiIconButton::keyPressEvent(QKeyEvent *AEvent)
{
    if (!IsClickKey(AEvent))
        return TUiControl::keyPressEvent(AEvent);
    if (isEnabled())
        Raise(OnClick, static_cast<QObject *>(this));
}


// ---- TUiTagButton ----

TUiTagButton::TUiTagButton(QWidget *AParent) : TUiIconButton(AParent) {}

// The colour clNone selects the plain look in paintEvent: a priority glyph and no text. Any other
// colour gives a bordered tag showing the text.
void TUiTagButton::SetLevel(const QString &ATagText, TColor ATagColor)
{
    if (ATagText == FTagText && ATagColor == FTagColor)
        return;
    FTagText = ATagText;
    FTagColor = ATagColor;
    update();
}

// Both looks keep a strip at the right for the chevron and leave the colour for it in Color.
// Unscaled and 60 wide, the glyph or text ends at 60 - 12 = 48, and the chevron's box runs from 46
// to 58.
void TUiTagButton::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    const TColor RoleColor = UiRoleColor(FRole);
    FillClient(*this, Canvas, RoleColor);
    const int C = ScaleValue(12);  // kept for the chevron
    const int W = width(), H = height();
    TColor Color;
    if (FTagColor == clNone) {
        if (isEnabled() && (LooksHovered() || FDown))
            DrawRoundRect(Canvas, rect(), ScaleValue(8), UiColors.Hover, clNone, 0);
        Color = isEnabled() ? (LooksHovered() ? UiColors.Text : UiColors.Muted)
                            : BlendColor(RoleColor, UiColors.Muted, 0.45);
        DrawGlyphText(Canvas, LtrbRect(0, 0, W - C, H), GlyphPriority, "!", ScaleValue(FGlyphPx),
                      Color);
    } else {
        DrawRoundRect(Canvas, LtrbRect(0, ScaleValue(3), W, H - ScaleValue(3)), ScaleValue(8),
                      BlendColor(RoleColor, FTagColor, LooksHovered() || FDown ? 0.30 : 0.18), FTagColor, 1);
        // In the Mono scheme the tag's text takes the normal text colour, so only the background
        // and border carry the tag colour.
        Color = UiColors.Mono ? UiColors.Text : FTagColor;
        SetCanvasFont(Canvas, ScaleValue(11), fsBold, Color);
        DrawEllipsisText(Canvas, LtrbRect(ScaleValue(6), 0, W - C, H), FTagText, Qt::AlignHCenter);
    }
    DrawGlyphText(Canvas, LtrbRect(W - C - ScaleValue(2), 0, W - ScaleValue(2), H), GlyphChevron,
                  "v", ScaleValue(9), Color);
    if (KeyboardFocus())
        DrawFocusMark(Canvas, rect(), ScaleValue(8));
}

// ---- TUiChipBar ----

TUiChipBar::TUiChipBar(QWidget *AParent) : TUiControl(AParent, ukItems)
{
    setFocusPolicy(Qt::TabFocus);
}

// The new chip has a glyph but no text. Its contents come from SetChip, which also asks for the
// repaint, and the returned index is the one SetChip and OnChipClick use.
int TUiChipBar::AddChip(const QString &AGlyph, bool AAtRight)
{
    TUiChip Chip;
    Chip.Glyph = AGlyph;
    Chip.AtRight = AAtRight;
    FChips.push_back(Chip);
    return int(FChips.size()) - 1;
}

// The hint is stored before the comparison because it is not painted: a change of the hint alone
// takes effect without a repaint.
void TUiChipBar::SetChip(int AIndex, const QString &AText, const QString &AHint, bool AVisible,
                         bool AAlert, bool AActive, bool ALit)
{
    if (AIndex < 0 || AIndex >= ChipCount())
        return;
    TUiChip &Chip = FChips[AIndex];
    Chip.Hint = AHint;
    if (Chip.Text == AText && Chip.Visible == AVisible && Chip.Alert == AAlert &&
        Chip.Active == AActive && Chip.Lit == ALit)
        return;
    Chip.Text = AText;
    Chip.Visible = AVisible;
    Chip.Alert = AAlert;
    Chip.Active = AActive;
    Chip.Lit = ALit;
    update();
}

// Writes the rectangle of each chip, although the method is const. The methods that read the
// rectangles run it first, so no other code has to mark the layout as out of date after a resize
// or a text change. The right-aligned chips go first because the room left for the others depends
// on them.
void TUiChipBar::LayoutChips() const
{
    const int H = ScaleValue(24), Top = (height() - H) / 2;
    const int P = ScaleValue(9), G = ScaleValue(6), GW = ScaleValue(14);
    // Unscaled, a text 40 wide needs 40 + 2 * 9 = 58, and with a glyph another 6 + 14, so 78.
    auto NaturalWidth = [&](const TUiChip &AChip) {
        return TextWidth(AChip.Text, ScaleValue(12), 0) + 2 * P + (AChip.Glyph.isEmpty() ? 0 : G + GW);
    };
    // Right-aligned chips from the last to the first, always at their full width.
    int X = width() - ScaleValue(8);
    // X moves leftwards from the right margin, so going backwards puts the chip added last at the
    // far right. At a width of 300, a chip 60 wide takes 232 to 292 and leaves X at 226, which
    // becomes the limit for the others.
    for (auto It = FChips.rbegin(); It != FChips.rend(); ++It) {
        if (!It->AtRight)
            continue;
        It->R = QRect();
        if (!It->Visible)
            continue;
        const int W = NaturalWidth(*It);
        It->R = LtrbRect(X - W, Top, X, Top + H);
        X -= W + G;
    }
    // The others from the left up to the first right-aligned one: cut to the room left, and
    // dropped once narrower than the margins and glyph.
    const int Limit = X;
    X = ScaleValue(8);
    for (TUiChip &Chip : FChips) {
        if (Chip.AtRight)
            continue;
        Chip.R = QRect();
        if (!Chip.Visible)
            continue;
        int W = NaturalWidth(Chip);
        // Continuing with the limit of 226: a chip of 100 takes 8 to 108. The next one starts at
        // 114 and wants 150, so it is cut to 112 and ends at 226.
        if (X + W > Limit)
            W = Limit - X;
        if (W >= 2 * P + GW)
            Chip.R = LtrbRect(X, Top, X + W, Top + H);
        // X moves on past a cut chip too, to 6 beyond the limit. The chips after it then get a
        // negative width and are dropped, so a later one does not slip into the gap and the order
        // is kept. The max stops a negative width from pulling X back.
        X += std::max(W, 0) + G;
    }
}

// Returns an empty rectangle for an unknown index, a hidden chip and a chip dropped for lack of
// room. Callers use that as the single test for a chip that is not on screen.
QRect TUiChipBar::ChipRect(int AIndex) const
{
    if (AIndex < 0 || AIndex >= ChipCount())
        return QRect();
    LayoutChips();
    return FChips[AIndex].R;
}

QRect TUiChipBar::ChipScreenRect(int AIndex) const
{
    const QRect R = ChipRect(AIndex);
    return R.isEmpty() ? QRect() : R.translated(mapToGlobal(QPoint(0, 0)));
}

int TUiChipBar::ChipAt(const QPoint &APos) const
{
    LayoutChips();
    for (int I = 0; I < ChipCount(); ++I) {
        if (FChips[I].Visible && FChips[I].R.contains(APos))
            return I;
    }
    return -1;
}

// ChipAt has just laid out the chips, so R can be read directly here.
bool TUiChipBar::HintAt(const QPoint &APos, QString &AHint, QRect &AArea) const
{
    const int I = ChipAt(APos);
    if (I < 0 || FChips[I].Hint.isEmpty())
        return false;
    AHint = FChips[I].Hint;
    AArea = FChips[I].R;
    return true;
}

// A chip that shows only a glyph has no text to read out, so its hint becomes the name.
TUiControl::TAccessibleItem TUiChipBar::AccessibleItem(int AIndex) const
{
    TAccessibleItem Item;
    if (AIndex < 0 || AIndex >= ChipCount())
        return Item;
    const TUiChip &Chip = FChips[AIndex];
    Item.Name = Chip.Text.isEmpty() ? Chip.Hint : Chip.Text;
    Item.Hint = Chip.Hint;
    Item.Area = ChipRect(AIndex);
    Item.Active = Chip.Active;
    return Item;
}

// The empty rectangle covers a bad index, a hidden chip and a dropped one in one test, so only a
// chip on screen can be pressed.
void TUiChipBar::PressAccessibleItem(int AIndex)
{
    if (!ChipRect(AIndex).isEmpty())
        Raise(OnChipClick, static_cast<QObject *>(this), AIndex);
}

void TUiChipBar::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    FillClient(*this, Canvas, UiColors.Panel);
    EdgeLine(*this, Canvas, edTop, UiColors.Line);
    LayoutChips();
    // These margins must equal those in LayoutChips, because the widths there were computed from
    // them. If they differed, texts would be cut in chips that have room for them. For a chip
    // starting at 114, the glyph takes 123 to 137 and the text starts at 143.
    const int P = ScaleValue(9), G = ScaleValue(6), GW = ScaleValue(14);
    for (int I = 0; I < ChipCount(); ++I) {
        const TUiChip &Chip = FChips[I];
        if (Chip.R.isEmpty())
            continue;
        TColor Fill, Border, TextColor;
        // Alert outranks active, so an active chip with an alert shows the alert colours.
        if (Chip.Alert) {
            Fill = BlendColor(UiColors.ChipBack, UiColors.Danger, 0.16);
            Border = TextColor = UiColors.Danger;
        } else if (Chip.Active) {
            Fill = UiColors.Selected;
            Border = UiColors.Accent;
            TextColor = UiColors.Text;
        } else {
            Fill = UiColors.ChipBack;
            Border = UiColors.Line;
            TextColor = UiColors.Muted;
        }
        if (I == FHover) {
            // Hovering blends the fill that was just chosen, so it works on top of all three
            // looks. An alert chip keeps its warning text colour even then.
            Fill = BlendColor(Fill, UiColors.Text, 0.07);
            if (!Chip.Alert)
                TextColor = UiColors.Text;
        }
        const QRect &R = Chip.R;
        DrawRoundRect(Canvas, R, R.height() / 2, Fill, Border, 1);
        int X = R.left() + P;
        if (!Chip.Glyph.isEmpty()) {
            DrawGlyphText(Canvas, LtrbRect(X, R.top(), X + GW, BottomOf(R)), Chip.Glyph, QString(),
                          ScaleValue(13), TextColor);
            if (Chip.Lit)
                DrawPresenceDot(Canvas, X + GW, R.top() + ScaleValue(7), ScaleValue(6),
                                UiColors.Accent, Fill);
            X += G + GW;
        }
        SetCanvasFont(Canvas, ScaleValue(12), 0, TextColor);
        DrawEllipsisText(Canvas, LtrbRect(X, R.top(), RightOf(R) - P, BottomOf(R)), Chip.Text,
                         Qt::AlignLeft);
        if (ItemFocused(I))
            DrawFocusMark(Canvas, R, R.height() / 2);
    }
}

void TUiChipBar::mouseMoveEvent(QMouseEvent *AEvent)
{
    const int Hover = ChipAt(AEvent->position().toPoint());
    if (Hover != FHover) {
        FHover = Hover;
        update();
    }
}

// The chip is looked up where the button is released, and its index is passed on to the owner.
void TUiChipBar::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return;
    const int I = ChipAt(AEvent->position().toPoint());
    if (I >= 0)
        Raise(OnChipClick, static_cast<QObject *>(this), I);
}

void TUiChipBar::leaveEvent(QEvent *)
{
    if (FHover != -1) {
        FHover = -1;
        update();
    }
}

// ---- TUiProfileChip ----

TUiProfileChip::TUiProfileChip(QWidget *AParent) : TUiControl(AParent, ukClickable)
{
    setFocusPolicy(Qt::TabFocus);
}

// The name also becomes the accessible name, unless the owner has set another, and the status
// becomes the accessible description. Unchanged data returns early and causes no repaint.
void TUiProfileChip::SetData(const QString &AName, const QString &AStatus, const QString &AKey,
                             TColor ADotColor, TPeerIcon AIcon)
{
    if (AName == FName && AStatus == FStatus && AKey == FKey && ADotColor == FDotColor &&
        AIcon == FIcon)
        return;
    FName = AName;
    FStatus = AStatus;
    FKey = AKey;
    FDotColor = ADotColor;
    FIcon = AIcon;
    SetAutoAccessibleName(FName);
    setAccessibleDescription(FStatus);
    update();
}

// Adds up the parts paintEvent draws from left to right, with the text part limited to 220. The
// status is indented by 12 for the dot, whether or not a dot is shown. Unscaled, a name of 100 and
// a status of 95 give max(100, 107) = 107, and 6 + 30 + 10 + 107 + 10 + 14 + 8 = 185. The widest
// result is 78 + 220 = 298.
int TUiProfileChip::PreferredWidth() const
{
    const int N = TextWidth(FName, ScaleValue(13), fsBold);
    const int S = TextWidth(FStatus, ScaleValue(11), 0);
    const int T = std::max(N, S + ScaleValue(12));
    return ScaleValue(6) + ScaleValue(30) + ScaleValue(10) + std::min(T, ScaleValue(220)) +
           ScaleValue(10) + ScaleValue(14) + ScaleValue(8);
}

void TUiProfileChip::SetOpen(bool AOpen)
{
    if (AOpen == FOpen)
        return;
    FOpen = AOpen;
    update();
}

// The open look replaces the hover look. The sizes here match those added up in PreferredWidth, so
// a change to one needs the same change in the other.
void TUiProfileChip::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    FillClient(*this, Canvas, UiColors.Panel);
    const QRect Area = LtrbRect(0, ScaleValue(2), width(), height() - ScaleValue(2));
    if (FOpen)
        DrawRoundRect(Canvas, Area, Area.height() / 2, UiColors.Selected, UiColors.Accent, 1);
    else
        DrawRoundRect(Canvas, Area, Area.height() / 2, FHover || KeyboardFocus() ? UiColors.Hover : UiColors.ChipBack,
                      UiColors.Line, 1);
    const int D = ScaleValue(30);
    const QRect Avatar(Area.left() + ScaleValue(6), Area.top() + (Area.height() - D) / 2, D, D);
    DrawAvatar(Canvas, Avatar, FName, FKey, QString(), FIcon, clNone, CurrentPPI());
    const int X = RightOf(Avatar) + ScaleValue(10);
    // M is the middle line that separates name and status. At a height of 48 the area runs from 2
    // to 46 and M is 24, so the name gets 5 to 25 and the status 24 to 43.
    const int M = (Area.top() + BottomOf(Area)) / 2;
    const int TextRight = RightOf(Area) - ScaleValue(26);
    SetCanvasFont(Canvas, ScaleValue(13), fsBold, UiColors.Text);
    DrawEllipsisText(Canvas, LtrbRect(X, Area.top() + ScaleValue(3), TextRight, M + ScaleValue(1)),
                     FName, Qt::AlignLeft);
    if (FDotColor != clNone)
        DrawPresenceDot(Canvas, X + ScaleValue(4), M + ScaleValue(9), ScaleValue(8), FDotColor, clNone);
    SetCanvasFont(Canvas, ScaleValue(11), 0, UiColors.Muted);
    DrawEllipsisText(Canvas, LtrbRect(X + ScaleValue(12), M, TextRight, BottomOf(Area) - ScaleValue(3)),
                     FStatus, Qt::AlignLeft);
    DrawGlyphText(Canvas, LtrbRect(TextRight, Area.top(), RightOf(Area) - ScaleValue(8), BottomOf(Area)),
                  GlyphChevron, "v", ScaleValue(10), UiColors.Muted);
    if (KeyboardFocus())
        DrawFocusMark(Canvas, Area, Area.height() / 2);
}

// No repaint is needed, since the press has no look of its own in paintEvent.
void TUiProfileChip::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() == Qt::LeftButton)
        FPressed = true;
}

// A click needs both the press and the release inside the chip. The flag is cleared first,
// whichever button was released.
void TUiProfileChip::mouseReleaseEvent(QMouseEvent *AEvent)
{
    const bool WasPressed = FPressed;
    FPressed = false;
    if (AEvent->button() == Qt::LeftButton && WasPressed &&
        rect().contains(AEvent->position().toPoint()))
        Raise(OnClick, static_cast<QObject *>(this));
}

void TUiProfileChip::enterEvent(QEnterEvent *)
{
    FHover = true;
    update();
}

void TUiProfileChip::leaveEvent(QEvent *)
{
    FHover = false;
    update();
}

void TUiProfileChip::keyPressEvent(QKeyEvent *AEvent)
{
    if (!IsClickKey(AEvent))
        return TUiControl::keyPressEvent(AEvent);
    Raise(OnClick, static_cast<QObject *>(this));
}


// ---- TUiConvHeader ----

TUiConvHeader::TUiConvHeader(QWidget *AParent) : TUiControl(AParent, ukContainer) {}

// An empty title makes the header blank: Layout returns empty boxes and paintEvent stops after the
// background and the line.
void TUiConvHeader::SetData(const QString &ATitle, const QString &ASubtitle, const QString &AKey,
                            const QString &AGlyph, TPeerIcon AIcon, TColor ATint, TColor ADotColor)
{
    if (ATitle == FTitle && ASubtitle == FSubtitle && AKey == FKey && AGlyph == FGlyph &&
        AIcon == FIcon && ATint == FTint && ADotColor == FDotColor)
        return;
    FTitle = ATitle;
    FSubtitle = ASubtitle;
    FKey = AKey;
    FGlyph = AGlyph;
    FIcon = AIcon;
    FTint = ATint;
    FDotColor = ADotColor;
    SetAutoAccessibleName(FTitle);
    setAccessibleDescription(FSubtitle);
    update();
}

// Works out the boxes for the avatar, title and subtitle from the current size, texts and child
// widgets. There are three cases: no subtitle, a subtitle on one line, and one wrapped onto two
// lines.
TUiConvHeaderLayout TUiConvHeader::Layout() const
{
    TUiConvHeaderLayout L;
    if (FTitle.isEmpty())
        return L;
    // The text stops short of the header's own buttons on the right.
    int A = width() - ScaleValue(16);
    // A is the right limit of the text, 8 before the leftmost visible child. At a width of 500 it
    // starts at 484, and buttons at 420 and 456 bring it down to 412. Child windows are skipped,
    // as their position is not relative to the header. isVisibleTo gives the right answer even
    // before the header itself is shown.
    for (const QObject *Child : children()) {
        const auto *W = qobject_cast<const QWidget *>(Child);
        if (W && !W->isWindow() && W->isVisibleTo(this) && W->x() - ScaleValue(8) < A)
            A = W->x() - ScaleValue(8);
    }
    const int M = height() / 2, D = ScaleValue(36);
    L.Avatar = QRect(ScaleValue(16), M - D / 2, D, D);
    const int X = RightOf(L.Avatar) + ScaleValue(12);
    // With no subtitle the title box takes the full height and the list of lines stays empty.
    if (FSubtitle.isEmpty()) {
        L.Title = LtrbRect(X, 0, A, height());
        return L;
    }
    // This must be the font paintEvent sets for the subtitle, or the decision to wrap would be
    // based on the wrong width.
    const QFont SubFont = CanvasFont(ScaleValue(12), 0);
    const QFontMetrics Fm(SubFont);
    if (Fm.horizontalAdvance(FSubtitle) <= A - X) {
        L.Title = LtrbRect(X, M - ScaleValue(20), A, M + ScaleValue(1));
        L.Subtitle = LtrbRect(X, M + ScaleValue(1), A, M + ScaleValue(19));
        L.SubtitleLines = QStringList{FSubtitle};
        return L;
    }
    // Too long for one line: it wraps onto a second, and title and subtitle stay centred.
    QStringList Lines = WrapLines(SubFont, std::max(A - X, 1), FSubtitle);
    // WrapLines may return more than two lines. The first is kept, and the rest are joined again
    // and shortened to fit the second: lines a, b and c become "a" and "b c" with an ellipsis
    // where needed. The width is held at 1 or more for a header too narrow for any text.
    if (Lines.size() > 2) {
        const QString Rest = Lines.mid(1).join(QLatin1Char(' '));
        Lines = QStringList{Lines[0], Fm.elidedText(Rest, Qt::ElideRight, std::max(A - X, 1))};
    }
    // At a height of 56 the middle is 28. With two lines of 16 the block is 21 + 32 = 53 high and
    // starts at 28 - 26 = 2, so the title takes 2 to 23 and the subtitle 23 to 55.
    const int TitleH = ScaleValue(21), SubH = int(Lines.size()) * Fm.height();
    const int Top = M - (TitleH + SubH) / 2;
    L.Title = LtrbRect(X, Top, A, Top + TitleH);
    L.Subtitle = LtrbRect(X, Top + TitleH, A, Top + TitleH + SubH);
    L.SubtitleLines = Lines;
    return L;
}

void TUiConvHeader::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    FillClient(*this, Canvas, UiColors.Panel);
    EdgeLine(*this, Canvas, edBottom, UiColors.Line);
    if (FTitle.isEmpty())
        return;
    const TUiConvHeaderLayout L = Layout();
    DrawAvatar(Canvas, L.Avatar, FTitle, FKey, FGlyph, FIcon, FTint, CurrentPPI());
    if (FDotColor != clNone)
        DrawPresenceDot(Canvas, RightOf(L.Avatar) - ScaleValue(4), BottomOf(L.Avatar) - ScaleValue(4),
                        ScaleValue(10), FDotColor, UiColors.Panel);
    SetCanvasFont(Canvas, ScaleValue(15), fsBold, UiColors.Text);
    DrawEllipsisText(Canvas, L.Title, FTitle, Qt::AlignLeft);
    if (!FSubtitle.isEmpty()) {
        SetCanvasFont(Canvas, ScaleValue(12), 0, UiColors.Muted);
        // N is at least 1, so the divisions below are valid even with an empty list, for which
        // value(I) returns an empty text.
        const int N = std::max(int(L.SubtitleLines.size()), 1);
        for (int I = 0; I < N; ++I) {
            // Both edges come from the same formula, so neighbouring lines meet without a gap or
            // overlap. A box 33 high with two lines splits into 0 to 16 and 16 to 33.
            const int Top = L.Subtitle.top() + L.Subtitle.height() * I / N;
            const int Bottom = L.Subtitle.top() + L.Subtitle.height() * (I + 1) / N;
            DrawEllipsisText(Canvas, LtrbRect(L.Subtitle.left(), Top, RightOf(L.Subtitle), Bottom),
                             L.SubtitleLines.value(I), Qt::AlignLeft);
        }
    }
}

// ---- TUiRoundHost ----

TUiRoundHost::TUiRoundHost(QWidget *AParent) : TUiControl(AParent, ukContainer) {}

// Changes the look only. The host does not follow the focus itself, so its owner calls this when
// the focus moves.
void TUiRoundHost::SetFocusedLook(bool AFocusedLook)
{
    if (AFocusedLook == FFocusedLook)
        return;
    FFocusedLook = AFocusedLook;
    update();
}

// Passing clNone ends the alert and brings back the normal or focused border.
void TUiRoundHost::SetAlertColor(TColor AAlertColor)
{
    if (AAlertColor == FAlertColor)
        return;
    FAlertColor = AAlertColor;
    update();
}

// An alert colour takes precedence over the focused look and gets a thicker, scaled border. An
// optional glyph is drawn in a fixed strip at the left, from 8 to 28 unscaled.
void TUiRoundHost::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    FillClient(*this, Canvas, UiRoleColor(FOuterRole));
    if (FAlertColor == clNone)
        DrawRoundRect(Canvas, rect(), ScaleValue(10), UiColors.Input,
                      FFocusedLook ? UiColors.Accent : UiColors.Line, 1);
    else
        DrawRoundRect(Canvas, rect(), ScaleValue(10), UiColors.Input, FAlertColor, ScaleValue(2));
    if (!FGlyph.isEmpty())
        DrawGlyphText(Canvas, LtrbRect(ScaleValue(8), 0, ScaleValue(28), height()), FGlyph, QString(),
                      ScaleValue(14), UiColors.Muted);
}

// ---- TUiCard ----

TUiCard::TUiCard(QWidget *AParent) : TUiControl(AParent, ukContainer)
{
    // Focus leaving the card and its children for another control; not the whole window
    // losing activation (the focus then moves to nothing and comes back).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *AOld, QWidget *ANow) {
        // isAncestorOf is false for the widget itself, hence the separate comparison. The
        // connection uses the card as its context, so it ends when the card is destroyed.
        const auto Inside = [this](QWidget *AW) { return AW && (AW == this || isAncestorOf(AW)); };
        // A null ANow means that no widget of the application has the focus, so it does not count
        // as leaving. Moving between two children of the card raises nothing either, because both
        // are inside.
        if (Inside(AOld) && ANow && !Inside(ANow))
            Raise(OnLeave, static_cast<QObject *>(this));
    });
}

void TUiCard::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    FillClient(*this, Canvas, UiColors.Panel);
    Canvas.fillRect(QRect(0, 0, width(), ScaleValue(3)), ToQColor(UiColors.Accent));
    Canvas.setPen(ToQColor(UiColors.Line));
    Canvas.setBrush(Qt::NoBrush);
    // With a 1-pixel pen, drawRect covers one column and row more than the rectangle's size.
    // Taking 1 off keeps the right and bottom lines inside the card: at a width of 100 they would
    // otherwise fall on column 100, which is outside.
    Canvas.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- TUiTabStrip ----

TUiTabStrip::TUiTabStrip(QWidget *AParent) : TUiControl(AParent, ukItems)
{
    setFocusPolicy(Qt::TabFocus);
}

// The lists run in parallel with ATitles, which sets the number of tabs. A shorter list is
// allowed: the missing entries mean not closable, no glow and no glyph. Existing tabs are kept and
// compared field by field, so the owner can pass the full state again at any time without causing
// needless repaints.
void TUiTabStrip::SetTabs(const QStringList &ATitles, const QList<bool> &AClosable,
                          const QList<double> &AGlow, int AActive, const QStringList &AGlyphs)
{
    const int N = int(ATitles.size());
    bool Changed = N != TabCount() || AActive != FActive;
    if (Changed)
        FReveal = AActive;  // a new tab or another active one comes into view
    FTabs.resize(N);
    for (int I = 0; I < N; ++I) {
        TUiTab &Tab = FTabs[I];
        const bool Closable = I < AClosable.size() && AClosable[I];
        const double Glow = I < AGlow.size() ? AGlow[I] : 0;
        const QString Glyph = I < AGlyphs.size() ? AGlyphs[I] : QString();
        // A pulsing glow repaints only at steps above 0.01.
        Changed = Changed || Tab.Title != ATitles[I] || Tab.Glyph != Glyph || Tab.Closable != Closable ||
                  std::fabs(Tab.Glow - Glow) > 0.01;
        Tab.Title = ATitles[I];
        Tab.Glyph = Glyph;
        Tab.Closable = Closable;
        Tab.Glow = Glow;
    }
    FActive = AActive;
    if (Changed)
        update();
}

// Works in stages: the wanted widths, then a common cap if they do not fit, then scrolling if even
// the least widths do not fit, and finally the rectangles. It is const but updates the rectangles,
// FOverflow, FFirst and the pending FReveal, so methods run it before they read any of these.
void TUiTabStrip::LayoutTabs() const
{
    const int N = TabCount();
    const int Gap = ScaleValue(4), Left = ScaleValue(8), Button = ScaleValue(24);
    // A tab's natural width holds its whole title; its least width an icon and a readable start
    // of the title (the whole title when that is shorter).
    std::vector<int> Natural(N), Least(N);
    for (int I = 0; I < N; ++I) {
        const TUiTab &Tab = FTabs[I];
        const int Icon = Tab.Glyph.isEmpty() ? 0 : ScaleValue(20);
        const int Text = TextWidth(Tab.Title, ScaleValue(13), fsBold);
        // Unscaled, a closable tab with a glyph has a frame of 28 + 20 + 22 = 70. A title of 100
        // gives a natural width of 170 and a least width of 70 + 64 = 134. A title of 300 is held
        // at 240, with the same least width. A plain tab with a title of 20 has a natural width of
        // 72 and a least width of 48.
        const int Frame = 2 * ScaleValue(14) + Icon + (Tab.Closable ? ScaleValue(22) : 0);
        Natural[I] = std::clamp(Text + Frame, ScaleValue(72), ScaleValue(220) + Icon);
        Least[I] = std::min(Natural[I], std::max(ScaleValue(40), Frame + std::min(Text, ScaleValue(64))));
    }
    // The widths under a cap: the long titles give way first, never below their least width.
    auto Capped = [&](int ACap) {
        std::vector<int> W(N);
        for (int I = 0; I < N; ++I)
            W[I] = std::max(Least[I], std::min(Natural[I], ACap));
        return W;
    };
    // Gaps count only between tabs, so widths of 100, 80 and 60 with gaps of 4 span 248.
    auto Span = [&](const std::vector<int> &AW, int AFrom, int ATo) {  // ATo inclusive
        int Sum = 0;
        for (int I = AFrom; I <= ATo; ++I)
            Sum += AW[I] + (I > AFrom ? Gap : 0);
        return Sum;
    };
    const int Room = width() - 2 * Left;
    std::vector<int> Widths = Natural;
    // A cap of 0 brings each tab down to its least width. If even that is too wide, the strip must
    // scroll.
    FOverflow = N > 0 && Span(Capped(0), 0, N - 1) > Room;
    // Example: natural widths 200 and 100, least widths 134 and 90, a gap of 4 and a room of 260.
    // The total of 304 is too wide; the largest cap that fits is 156, giving 156 + 4 + 100 = 260,
    // so only the long title is shortened.
    if (!FOverflow && N > 0 && Span(Natural, 0, N - 1) > Room) {
        int Lo = 0, Hi = *std::max_element(Natural.begin(), Natural.end());
        while (Lo < Hi) {  // the largest cap that fits
            // Rounding up is needed for the loop to end. With Lo 5 and Hi 6, rounding down would
            // give Mid 5, and Lo = Mid would change nothing.
            const int Mid = (Lo + Hi + 1) / 2;
            if (Span(Capped(Mid), 0, N - 1) <= Room)
                Lo = Mid;
            else
                Hi = Mid - 1;
        }
        Widths = Capped(Lo);
    }
    int Limit = Left + Room;  // right edge of the tabs
    if (FOverflow) {
        Widths = Least;
        // Keeps room for the three buttons and a gap. Unscaled at a width of 400, the limit drops
        // from 392 to 316, and the buttons start at 320.
        Limit -= 3 * Button + Gap;
        // A tab to be revealed that lies before the first one shown becomes the first. One that
        // lies further on moves the view forward just until it fits, or until it is itself the
        // first tab shown.
        if (FReveal >= 0 && FReveal < N) {
            if (FReveal < FFirst)
                FFirst = FReveal;
            while (FFirst < FReveal && Left + Span(Widths, FFirst, FReveal) > Limit)
                ++FFirst;
        }
        // After tabs were removed FFirst may point past the end. FOverflow implies at least one
        // tab, so the range is valid.
        FFirst = std::clamp(FFirst, 0, N - 1);
        while (FFirst > 0 && Left + Span(Widths, FFirst - 1, N - 1) <= Limit)
            --FFirst;  // no room left over at the end
        // The room the tabs in view leave before the buttons widens their titles back towards
        // whole, the active tab's first; the same tabs stay in view.
        int Last = FFirst;
        while (Last + 1 < N && Left + Span(Widths, FFirst, Last + 1) <= Limit)
            ++Last;
        int Spare = Limit - Left - Span(Widths, FFirst, Last);
        auto Widen = [&](int AIndex) {
            const int More = std::clamp(Natural[AIndex] - Widths[AIndex], 0, Spare);
            Widths[AIndex] += More;
            Spare -= More;
        };
        if (FActive >= FFirst && FActive <= Last)
            Widen(FActive);
        for (int I = FFirst; I <= Last && Spare > 0; ++I)
            Widen(I);
    } else {
        // With all tabs in view there is nothing to scroll, so an old scroll position is dropped.
        FFirst = 0;
    }
    // A reveal request is used up by one layout. If it stayed, the next layout would pull the view
    // back to that tab after the user had scrolled away.
    FReveal = -1;
    const int Top = ScaleValue(6), H = height() - ScaleValue(12), Box = ScaleValue(18);
    int X = Left;
    for (int I = 0; I < N; ++I) {
        TUiTab &Tab = FTabs[I];
        // The first tab in view is shown even when it is wider than the room; its width is then
        // cut to the limit below.
        const bool Shown = I >= FFirst && (I == FFirst || X + Widths[I] <= Limit);
        if (!Shown) {
            // Clearing the rectangles marks the tab as out of view. Painting, hit tests and
            // ScrollTabs rely on an empty R for this.
            Tab.R = Tab.CloseR = Tab.GlyphR = Tab.TextR = QRect();
            continue;
        }
        const int W = std::min(Widths[I], std::max(0, Limit - X));
        Tab.R = QRect(X, Top, W, H);
        // For a tab from 8 to 142 unscaled, the close box spans 118 to 136. With a glyph the text
        // then runs from 42 to 116, ending 2 before the box.
        Tab.CloseR = Tab.Closable ? QRect(RightOf(Tab.R) - ScaleValue(6) - Box, Top + (H - Box) / 2, Box, Box)
                                  : QRect();
        int TextLeft = X + ScaleValue(14);
        Tab.GlyphR = QRect();
        if (!Tab.Glyph.isEmpty()) {
            Tab.GlyphR = QRect(X + ScaleValue(12), Top, ScaleValue(18), H);
            TextLeft = X + ScaleValue(34);
        }
        const int TextRight = Tab.Closable ? Tab.CloseR.left() - ScaleValue(2) : RightOf(Tab.R) - ScaleValue(10);
        // In a very narrow tab the right edge could lie left of the text's start; the max then
        // gives an empty box instead of a negative width.
        Tab.TextR = LtrbRect(TextLeft, Top, std::max(TextLeft, TextRight), Top + H);
        X += W + Gap;
    }
    if (FOverflow) {
        const int BX = width() - Left - 3 * Button;
        FLeftR = QRect(BX, Top, Button, H);
        FRightR = QRect(BX + Button, Top, Button, H);
        FListR = QRect(BX + 2 * Button, Top, Button, H);
    } else {
        // An empty rectangle contains no point, so ButtonAt cannot report a button while none is
        // shown.
        FLeftR = FRightR = FListR = QRect();
    }
}

// Returns an empty rectangle for an unknown index and for a tab scrolled out of view.
QRect TUiTabStrip::TabRect(int AIndex) const
{
    if (AIndex < 0 || AIndex >= TabCount())
        return QRect();
    LayoutTabs();
    return FTabs[AIndex].R;
}

QRect TUiTabStrip::TabCloseRect(int AIndex) const
{
    if (AIndex < 0 || AIndex >= TabCount())
        return QRect();
    LayoutTabs();
    return FTabs[AIndex].CloseR;
}

QRect TUiTabStrip::TabTextRect(int AIndex) const
{
    if (AIndex < 0 || AIndex >= TabCount())
        return QRect();
    LayoutTabs();
    return FTabs[AIndex].TextR;
}

QRect TUiTabStrip::ScrollLeftRect() const
{
    LayoutTabs();
    return FLeftR;
}

QRect TUiTabStrip::ScrollRightRect() const
{
    LayoutTabs();
    return FRightR;
}

QRect TUiTabStrip::TabListRect() const
{
    LayoutTabs();
    return FListR;
}

// The layout may still move FFirst, for a pending reveal or after a resize, so it runs before the
// value is read.
int TUiTabStrip::FirstShown() const
{
    LayoutTabs();
    return FFirst;
}

void TUiTabStrip::ScrollTabs(int ASteps)
{
    // This also uses up a pending reveal. Otherwise the next layout would serve it after FFirst
    // had changed and undo the scrolling. With FOverflow set there is at least one tab, so back()
    // below is valid.
    LayoutTabs();
    if (!FOverflow || ASteps == 0)
        return;
    // Forward only while the last tab is out of view.
    if (ASteps > 0 && !FTabs.back().R.isEmpty())
        return;
    // The clamp allows the last tab to come first, but the next layout moves FFirst back as long
    // as there is room left at the end.
    FFirst = std::clamp(FFirst + ASteps, 0, TabCount() - 1);
    update();
}

// Lists all tabs, including those out of view, and marks the active one. popup() returns at once,
// so the choice arrives later through the triggered signal.
void TUiTabStrip::ShowTabList()
{
    auto *Menu = new QMenu(this);
    Menu->setObjectName("TabListMenu");
    // Without this, each closed menu would stay in memory as a child of the strip.
    Menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int I = 0; I < TabCount(); ++I) {
        // A menu reads a single & as the mark of a shortcut letter, so it is doubled: "R&D"
        // becomes "R&&D" and shows as typed. The title is copied first because replace() changes
        // the string it is called on.
        QAction *Item = Menu->addAction(QString(FTabs[I].Title).replace('&', QStringLiteral("&&")));
        Item->setCheckable(true);
        Item->setChecked(I == FActive);
        connect(Item, &QAction::triggered, this, [this, I] {
            // Tabs may be removed while the menu is open, so the index is checked again when an
            // entry is chosen.
            if (I < TabCount())
                Raise(OnTabClick, static_cast<QObject *>(this), I);
        });
    }
    if (QAction *Active = FActive >= 0 && FActive < TabCount() ? Menu->actions().value(FActive) : nullptr)
        Menu->setActiveAction(Active);
    LayoutTabs();
    // The list button exists only while the strip scrolls, but the keyboard opens the menu at any
    // time. It then appears below the left end of the strip.
    const QRect Under = FListR.isEmpty() ? rect() : FListR;
    Menu->popup(mapToGlobal(QPoint(Under.left(), BottomOf(Under))));
}

// Returns 1 for scroll left, 2 for scroll right, 3 for the tab list and 0 for none. HintAt and
// mouseReleaseEvent switch on these numbers.
int TUiTabStrip::ButtonAt(const QPoint &APos) const
{
    LayoutTabs();
    return FLeftR.contains(APos) ? 1 : FRightR.contains(APos) ? 2 : FListR.contains(APos) ? 3 : 0;
}

// AInClose may be null. If given, it is set in both outcomes, so callers need not rely on its
// earlier value. A point in the gap between two tabs returns -1.
int TUiTabStrip::TabAt(const QPoint &APos, bool *AInClose) const
{
    LayoutTabs();
    for (int I = 0; I < TabCount(); ++I) {
        if (FTabs[I].R.contains(APos)) {
            if (AInClose)
                *AInClose = FTabs[I].CloseR.contains(APos);
            return I;
        }
    }
    if (AInClose)
        *AInClose = false;
    return -1;
}

// The buttons are asked first, then the tabs. The title as hint lets the user read one that is cut
// off in the strip.
bool TUiTabStrip::HintAt(const QPoint &APos, QString &AHint, QRect &AArea) const
{
    switch (ButtonAt(APos)) {
    case 1: AHint = QStringLiteral("Earlier tabs"); AArea = FLeftR; return true;
    case 2: AHint = QStringLiteral("Later tabs"); AArea = FRightR; return true;
    case 3: AHint = QStringLiteral("All open tabs (Alt+Down)"); AArea = FListR; return true;
    default: break;
    }
    bool InClose = false;
    const int I = TabAt(APos, &InClose);
    if (I < 0)
        return false;
    if (InClose) {
        AHint = QStringLiteral("Close this tab");
        AArea = FTabs[I].CloseR;
    } else {
        AHint = FTabs[I].Title;
        AArea = FTabs[I].R;
    }
    return true;
}

TUiControl::TAccessibleItem TUiTabStrip::AccessibleItem(int AIndex) const
{
    TAccessibleItem Item;
    if (AIndex < 0 || AIndex >= TabCount())
        return Item;
    Item.Name = Item.Hint = FTabs[AIndex].Title;
    Item.Area = TabRect(AIndex);
    Item.Active = AIndex == FActive;
    return Item;
}

void TUiTabStrip::PressAccessibleItem(int AIndex)
{
    if (AIndex >= 0 && AIndex < TabCount())
        Raise(OnTabClick, static_cast<QObject *>(this), AIndex);
}

void TUiTabStrip::keyPressEvent(QKeyEvent *AEvent)
{
    // Delete closes the tab the keyboard stands on, as its close box does.
    const int I = FocusItem();
    const Qt::KeyboardModifiers Mods = AEvent->modifiers() & ~Qt::KeypadModifier;
    // Delete is consumed even if the tab cannot be closed, so the key does not go on to act in the
    // parent.
    if (AEvent->key() == Qt::Key_Delete && Mods == Qt::NoModifier) {
        if (I >= 0 && I < TabCount() && FTabs[I].Closable)
            Raise(OnTabClose, static_cast<QObject *>(this), I);
        return;
    }
    if ((AEvent->key() == Qt::Key_Down && Mods == Qt::AltModifier) || AEvent->key() == Qt::Key_Menu) {
        ShowTabList();
        return;
    }
    // The tab the arrow keys go to comes into view first, so they reach every tab.
    if (Mods == Qt::NoModifier && TabCount() > 0) {
        // Next mirrors the base's choice for the same key, held within the ends. With no focused
        // tab (-1), both Left and Right lead to tab 0.
        int Next = -1;
        switch (AEvent->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up: Next = std::max(0, I - 1); break;
        case Qt::Key_Right:
        case Qt::Key_Down: Next = std::min(TabCount() - 1, I + 1); break;
        case Qt::Key_Home: Next = 0; break;
        case Qt::Key_End: Next = TabCount() - 1; break;
        default: break;
        }
        if (Next >= 0) {
            // The base moves only to items that are shown, so without this step the arrow keys
            // would stop at the last tab in view. If tab 5 is out of view and the focus is on 4,
            // the layout scrolls 5 into view, and the base below then finds it.
            FReveal = Next;
            LayoutTabs();
        }
    }
    TUiControl::keyPressEvent(AEvent);
}

void TUiTabStrip::paintEvent(QPaintEvent *)
{
    QPainter Canvas(this);
    FillClient(*this, Canvas, UiColors.Panel);
    EdgeLine(*this, Canvas, edBottom, UiColors.Line);
    LayoutTabs();
    for (int I = 0; I < TabCount(); ++I) {
        const TUiTab &Tab = FTabs[I];
        if (Tab.R.isEmpty())
            continue;
        const bool Active = I == FActive, Hovered = I == FHover, Glowing = Tab.Glow > 0;
        // A glow outranks the active look, and that outranks hover. The panel colour stands for no
        // background, which is why the drawing below is skipped when Fill still equals it.
        TColor Fill = UiColors.Panel;
        if (Glowing)
            Fill = BlendColor(UiColors.ChipBack, FGlowColor, Tab.Glow * 0.45);
        else if (Active)
            Fill = UiColors.Selected;
        else if (Hovered)
            Fill = UiColors.Hover;
        if (Fill != UiColors.Panel)
            DrawRoundRect(Canvas, Tab.R, ScaleValue(8), Fill, clNone, 0);
        // Drawn whatever the fill is, so the active tab can still be recognised while it glows.
        if (Active)
            DrawRoundRect(Canvas, LtrbRect(Tab.R.left() + ScaleValue(10), BottomOf(Tab.R) - ScaleValue(3),
                                           RightOf(Tab.R) - ScaleValue(10), BottomOf(Tab.R)),
                          ScaleValue(2), UiColors.Accent, clNone, 0);
        TColor TextColor;
        // The glow colour can give a light or a dark fill, so the text colour is derived from the
        // blended result rather than taken from the scheme.
        if (Glowing && !UiColors.Mono)
            TextColor = ContrastTextColor(Fill);
        else
            TextColor = Active || Hovered || Glowing ? UiColors.Text : UiColors.Muted;
        if (!Tab.GlyphR.isEmpty())
            DrawGlyphText(Canvas, Tab.GlyphR, Tab.Glyph, QString(), ScaleValue(16), TextColor);
        SetCanvasFont(Canvas, ScaleValue(13), Active || Glowing ? fsBold : 0, TextColor);
        DrawEllipsisText(Canvas, Tab.TextR, Tab.Title, Qt::AlignLeft);
        if (Tab.Closable) {
            if (Hovered && FHoverClose)
                DrawEllipse(Canvas, Tab.CloseR, BlendColor(Fill, UiColors.Text, 0.16), clNone, 0);
            DrawGlyphText(Canvas, Tab.CloseR, GlyphClose, "x", ScaleValue(9), TextColor);
        }
        if (ItemFocused(I))
            DrawFocusMark(Canvas, Tab.R, ScaleValue(8));
    }
    if (FOverflow) {
        // Scroll buttons that cannot move further are dimmed.
        const bool Back = FFirst > 0, Forward = FTabs.back().R.isEmpty();
        const TColor Dim = BlendColor(UiColors.Panel, UiColors.Muted, 0.45);
        DrawGlyphText(Canvas, FLeftR, GlyphChevronLeft, "<", ScaleValue(16), Back ? UiColors.Text : Dim);
        DrawGlyphText(Canvas, FRightR, GlyphChevronRight, ">", ScaleValue(16), Forward ? UiColors.Text : Dim);
        DrawGlyphText(Canvas, FListR, GlyphChevron, "v", ScaleValue(12), UiColors.Text);
    }
}

void TUiTabStrip::mouseMoveEvent(QMouseEvent *AEvent)
{
    bool InClose = false;
    const int Hover = TabAt(AEvent->position().toPoint(), &InClose);
    // The close box has its own hover look, so moving onto or off it within the same tab needs a
    // repaint too.
    if (Hover != FHover || InClose != FHoverClose) {
        FHover = Hover;
        FHoverClose = InClose;
        update();
    }
}

// The scroll and list buttons are checked first and end the handling. After that the middle button
// closes a closable tab anywhere on it, while the left one closes only on the close box and
// otherwise selects.
void TUiTabStrip::mouseReleaseEvent(QMouseEvent *AEvent)
{
    const QPoint At = AEvent->position().toPoint();
    if (AEvent->button() == Qt::LeftButton) {
        switch (ButtonAt(At)) {
        case 1: ScrollTabs(-1); return;
        case 2: ScrollTabs(1); return;
        case 3: ShowTabList(); return;
        default: break;
        }
    }
    bool InClose = false;
    const int I = TabAt(At, &InClose);
    if (I < 0)
        return;
    if (AEvent->button() == Qt::MiddleButton) {
        if (FTabs[I].Closable)
            Raise(OnTabClose, static_cast<QObject *>(this), I);
    } else if (AEvent->button() == Qt::LeftButton) {
        // A tab that cannot be closed has an empty CloseR, so InClose is false there and the click
        // selects it.
        Raise(InClose ? OnTabClose : OnTabClick, static_cast<QObject *>(this), I);
    }
}

void TUiTabStrip::leaveEvent(QEvent *)
{
    if (FHover != -1 || FHoverClose) {
        FHover = -1;
        FHoverClose = false;
        update();
    }
}

void TUiTabStrip::resizeEvent(QResizeEvent *AEvent)
{
    // Asks for the active tab to be brought back into view. The next layout does the work with the
    // new width.
    FReveal = FActive;
    TUiControl::resizeEvent(AEvent);
}

// One event scrolls one tab, however large its delta: both -120 and -240 give ScrollTabs(1). The
// horizontal delta is used only if the vertical one is 0.
void TUiTabStrip::wheelEvent(QWheelEvent *AEvent)
{
    const QPoint Delta = AEvent->angleDelta();
    const int Step = Delta.y() != 0 ? Delta.y() : Delta.x();
    if (Step == 0 || !FOverflow) {
        // When nothing can scroll, the event is left for the parent, for example a scroll area
        // around the strip.
        AEvent->ignore();
        return;
    }
    ScrollTabs(Step < 0 ? 1 : -1);
    AEvent->accept();
}

// Puts the child into a holder that takes its place under the same parent, so the caller must add
// the returned holder to its layout, not the child. The parent is read before the child is moved,
// since setParent changes it. From then on the holder owns the child and deletes it with itself.
// The margins are used as given, without scaling.
QWidget *WithMargins(QWidget *AChild, int ALeft, int ATop, int ARight, int ABottom)
{
    auto *Holder = new QWidget(AChild->parentWidget());
    auto *Layout = new QHBoxLayout(Holder);
    Layout->setContentsMargins(ALeft, ATop, ARight, ABottom);
    Layout->setSpacing(0);
    AChild->setParent(Holder);
    Layout->addWidget(AChild);
    return Holder;
}
