#pragma once
// The owner-painted controls of the main window: icon rail, conversation tabs, icon and
// priority buttons, the status chip bar, the own-station chip and card, the conversation
// header and the rounded frame around input boxes. Each paints itself completely with the
// colours of UiColors at paint time and the routines of UModernUIDraw; geometry is computed
// by one layout function per control, which painting, hit tests and the queries below share.
// Lengths are given at 96 pixels per inch and pass through ScaleValue. Main thread only.

#include "ui/UModernUIDraw.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

using TNotifyEvent = std::function<void(QObject *ASender)>;
using TUiTabEvent = std::function<void(QObject *ASender, int AIndex)>;
using TUiChipClickEvent = std::function<void(QObject *ASender, int AIndex)>;

// Rectangles given by left, top, right and bottom with right and bottom exclusive, as the
// layouts below are written; the QRect covers the same pixels.
inline QRect LtrbRect(int ALeft, int ATop, int ARight, int ABottom)
{
    return QRect(ALeft, ATop, ARight - ALeft, ABottom - ATop);
}

// What every control shares: the scaling of lengths to the control's pixels per inch, the
// kinds of control (clickable with the widget's hint, clickable with a hint per item, or a
// container of other controls) and Tag.
class TUiControl : public QWidget
{
public:
    enum TKind { ukClickable, ukItems, ukContainer };
    TUiControl(QWidget *AParent, TKind AKind);

    // The pixels per inch the control paints at: the screen's logical density (Qt itself
    // scales to the device), unless fixed with SetCurrentPPI (0 follows the screen again),
    // e.g. to render at a chosen density offscreen.
    int CurrentPPI() const;
    void SetCurrentPPI(int APPI);
    int ScaleValue(int AN) const { return UiScale(AN, CurrentPPI()); }

    int Tag() const { return FTag; }
    void SetTag(int ATag) { FTag = ATag; }

    // The hint shown at a client point and its area (a control with items); false: none.
    virtual bool HintAt(const QPoint &APos, QString &AHint, QRect &AArea) const;

    // What screen readers and UI tests see of a control with items (rail, chips, tabs): each
    // item with its name (its caption, else its hint), its area in client coordinates (empty
    // while not shown) and whether it is the active one; pressing it is the left click.
    struct TAccessibleItem
    {
        QString Name;
        QString Hint;
        QRect Area;
        bool Active = false;
    };
    virtual int AccessibleItemCount() const { return 0; }
    virtual TAccessibleItem AccessibleItem(int AIndex) const;
    virtual void PressAccessibleItem(int AIndex);

    // The item the keyboard stands on in a control with items, -1 none. Tab brings the focus to
    // the active item (else the first shown), the arrow keys, Home and End move it over the
    // shown items, and Enter or Space press it; the item carries the focus mark meanwhile.
    int FocusItem() const { return FFocusItem; }

protected:
    bool event(QEvent *AEvent) override;
    // Focus that came from the keyboard (Tab), kept while the window is in the background: the
    // clickable controls show it as their hovered look.
    bool KeyboardFocus() const { return FKeyboardFocus && hasFocus(); }
    void focusInEvent(QFocusEvent *AEvent) override;
    void focusOutEvent(QFocusEvent *AEvent) override;
    void keyPressEvent(QKeyEvent *AEvent) override;
    // Whether the item shows the focus mark: it is the focus item and the control has the focus.
    bool ItemFocused(int AIndex) const { return AIndex >= 0 && AIndex == FFocusItem && hasFocus(); }
    // The keyboard focus mark: a 2-pixel ring in the text colour inside ABox.
    void DrawFocusMark(QPainter &ACanvas, const QRect &ABox, int ARadius) const;
    // The accessible name follows ACaption (or the hint, which every control's name follows)
    // unless the name was set to something else.
    void SetAutoAccessibleName(const QString &ACaption);
    // The text width in the font SetCanvasFont gives for that height and style.
    int TextWidth(const QString &AText, int APixelHeight, TFontStyles AStyle) const;

private:
    TKind FKind;
    int FPPI = 0;
    int FTag = 0;
    bool ItemShown(int AIndex) const { return !AccessibleItem(AIndex).Area.isEmpty(); }
    void SetFocusItem(int AIndex);

    QString FAutoName;  // the accessible name as SetAutoAccessibleName last set it
    bool FKeyboardFocus = false;
    int FFocusItem = -1;
};

// Registers the accessible interfaces of the controls above (once; every control's constructor
// calls it).
void InstallUiAccessibility();

struct TUiRailItem
{
    QString Glyph;     // icon-font character
    QString Fallback;  // text when there is no icon font
    QString Hint;
    bool AtBottom = false;  // stacked from the bottom edge
    int Badge = 0;          // count shown, 0 none
    TNotifyEvent OnClick;   // Sender is the rail
};

// The icon rail on the left: items from the top and, AtBottom, from the bottom edge.
class TUiRail : public TUiControl
{
public:
    explicit TUiRail(QWidget *AParent = nullptr);

    int AddItem(const QString &AGlyph, const QString &AFallback, const QString &AHint,
                TNotifyEvent AOnClick, bool AAtBottom = false);
    int ItemCount() const { return int(FItems.size()); }
    const TUiRailItem &Item(int AIndex) const { return FItems.at(AIndex); }
    // The item's cell in client coordinates; empty for an index out of range.
    QRect ItemRect(int AIndex) const;
    QRect ItemScreenRect(int AIndex) const;
    // The square the item's highlight and glyph are drawn in.
    QRect ItemSquare(int AIndex) const;
    void SetBadge(int AIndex, int ACount);
    void SetItemHint(int AIndex, const QString &AHint);  // no repaint
    int ActiveIndex() const { return FActive; }
    void SetActiveIndex(int AIndex);
    int HoverIndex() const { return FHover; }
    int DownIndex() const { return FDown; }
    // The item under a client point, -1 none.
    int ItemAt(const QPoint &APos) const;
    bool HintAt(const QPoint &APos, QString &AHint, QRect &AArea) const override;
    int AccessibleItemCount() const override { return ItemCount(); }
    TAccessibleItem AccessibleItem(int AIndex) const override;
    void PressAccessibleItem(int AIndex) override;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;

private:
    std::vector<TUiRailItem> FItems;
    int FActive = -1;
    int FHover = -1;
    int FDown = -1;
};

// A flat icon button; with AccentFill the round send button.
class TUiIconButton : public TUiControl
{
public:
    explicit TUiIconButton(QWidget *AParent = nullptr);

    QString Glyph() const { return FGlyph; }
    void SetGlyph(const QString &AGlyph);  // repaints on change
    QString Fallback() const { return FFallback; }
    void SetFallback(const QString &AFallback) { FFallback = AFallback; }
    bool Checked() const { return FChecked; }
    void SetChecked(bool AChecked);  // repaints on change
    bool AccentFill() const { return FAccentFill; }
    void SetAccentFill(bool AAccentFill) { FAccentFill = AAccentFill; }
    int GlyphPx() const { return FGlyphPx; }
    void SetGlyphPx(int AGlyphPx) { FGlyphPx = AGlyphPx; }
    TUiRole Role() const { return FRole; }
    void SetRole(TUiRole ARole) { FRole = ARole; }
    bool Hovered() const { return FHover; }
    bool Down() const { return FDown; }

    TNotifyEvent OnClick;  // left button released over the button it went down on

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void enterEvent(QEnterEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;
    // Tab reaches the button; Space or Enter click it, and it looks hovered while it has focus.
    void keyPressEvent(QKeyEvent *AEvent) override;
    bool LooksHovered() const { return FHover || KeyboardFocus(); }

    // The glyph colour when enabled: Accent if Checked, else Text if hovered, else Muted;
    // disabled, a blend of the role colour and Muted.
    TColor GlyphColor() const;

    QString FGlyph;
    QString FFallback;
    bool FChecked = false;
    bool FHover = false;
    bool FDown = false;
    bool FAccentFill = false;
    int FGlyphPx = 16;
    TUiRole FRole = urPanel;
};

// The composer's priority button: a tag with the message priority and a drop-down chevron,
// or a plain priority glyph while there is no tag.
class TUiTagButton : public TUiIconButton
{
public:
    explicit TUiTagButton(QWidget *AParent = nullptr);

    // Repaints when text or colour changed; clNone removes the tag.
    void SetLevel(const QString &ATagText, TColor ATagColor);
    QString TagText() const { return FTagText; }
    TColor TagColor() const { return FTagColor; }

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    QString FTagText;
    TColor FTagColor = clNone;
};

struct TUiChip
{
    QString Glyph;
    QString Text;
    QString Hint;
    bool AtRight = false;  // laid out from the right edge
    bool Visible = false;
    bool Alert = false;
    bool Active = false;
    bool Lit = false;  // small accent dot on the glyph
    QRect R;           // computed position, empty when not shown
};

// The status bar: chips from the left, AtRight chips from the right edge.
class TUiChipBar : public TUiControl
{
public:
    explicit TUiChipBar(QWidget *AParent = nullptr);

    // An invisible chip with empty text; no repaint.
    int AddChip(const QString &AGlyph, bool AAtRight);
    // Always takes the hint; the text and flags, and a repaint, only when one of them differs.
    void SetChip(int AIndex, const QString &AText, const QString &AHint, bool AVisible,
                 bool AAlert, bool AActive, bool ALit);
    int ChipCount() const { return int(FChips.size()); }
    const TUiChip &Chip(int AIndex) const { return FChips.at(AIndex); }
    // The chip's rectangle as the current size lays it out, empty when not shown or for an
    // invalid index; in client and in screen coordinates.
    QRect ChipRect(int AIndex) const;
    QRect ChipScreenRect(int AIndex) const;
    int HoverIndex() const { return FHover; }
    int ChipAt(const QPoint &APos) const;  // a shown chip under the point, -1 none
    bool HintAt(const QPoint &APos, QString &AHint, QRect &AArea) const override;
    int AccessibleItemCount() const override { return ChipCount(); }
    TAccessibleItem AccessibleItem(int AIndex) const override;
    void PressAccessibleItem(int AIndex) override;

    TUiChipClickEvent OnChipClick;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;

private:
    void LayoutChips() const;

    mutable std::vector<TUiChip> FChips;  // R is layout output
    int FHover = -1;
};

// The own-station chip at the top right: avatar, name, presence and status, chevron.
class TUiProfileChip : public TUiControl
{
public:
    explicit TUiProfileChip(QWidget *AParent = nullptr);

    // Takes all five and repaints when any differs.
    void SetData(const QString &AName, const QString &AStatus, const QString &AKey,
                 TColor ADotColor, TPeerIcon AIcon);
    int PreferredWidth() const;
    bool Open() const { return FOpen; }
    void SetOpen(bool AOpen);  // repaints on change
    bool Hovered() const { return FHover; }
    QString Name() const { return FName; }
    QString Status() const { return FStatus; }

    TNotifyEvent OnClick;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void enterEvent(QEnterEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    // Tab reaches the chip; Space or Enter click it, and it looks hovered while it has focus.
    void keyPressEvent(QKeyEvent *AEvent) override;

private:
    QString FName;
    QString FStatus;
    QString FKey;
    TColor FDotColor = clNone;
    TPeerIcon FIcon = piNone;
    bool FHover = false;
    bool FOpen = false;
    bool FPressed = false;
};

// Where the conversation header draws its parts; empty rectangles while there is no title.
struct TUiConvHeaderLayout
{
    QRect Avatar;
    QRect Title;
    QRect Subtitle;
    // The subtitle as drawn: one line, or two where one is too narrow for it (the second cut
    // with an ellipsis only when even two are too few).
    QStringList SubtitleLines;
};

// The header above the messages; its icon buttons are child controls on its right side.
class TUiConvHeader : public TUiControl
{
public:
    explicit TUiConvHeader(QWidget *AParent = nullptr);

    // Takes all seven and repaints when any differs.
    void SetData(const QString &ATitle, const QString &ASubtitle, const QString &AKey,
                 const QString &AGlyph, TPeerIcon AIcon, TColor ATint, TColor ADotColor);
    QString Title() const { return FTitle; }
    QString Subtitle() const { return FSubtitle; }
    TUiConvHeaderLayout Layout() const;

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    QString FTitle;
    QString FSubtitle;
    QString FKey;
    QString FGlyph;
    TPeerIcon FIcon = piNone;
    TColor FTint = clNone;
    TColor FDotColor = clNone;
};

// The rounded frame around the search box and the composer.
class TUiRoundHost : public TUiControl
{
public:
    explicit TUiRoundHost(QWidget *AParent = nullptr);

    QString Glyph() const { return FGlyph; }
    void SetGlyph(const QString &AGlyph) { FGlyph = AGlyph; }
    bool FocusedLook() const { return FFocusedLook; }
    void SetFocusedLook(bool AFocusedLook);  // repaints on change
    TColor AlertColor() const { return FAlertColor; }
    void SetAlertColor(TColor AAlertColor);  // repaints on change; clNone for none
    TUiRole OuterRole() const { return FOuterRole; }
    void SetOuterRole(TUiRole ARole) { FOuterRole = ARole; }

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    QString FGlyph;
    bool FFocusedLook = false;
    TUiRole FOuterRole = urPanel;
    TColor FAlertColor = clNone;
};

// The drop-down card of the own station.
class TUiCard : public TUiControl
{
public:
    explicit TUiCard(QWidget *AParent = nullptr);

    // The keyboard focus went from the card or one of its children to another control.
    TNotifyEvent OnLeave;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
};

struct TUiTab
{
    QString Title;
    QString Glyph;  // icon-font character before the title; empty: none
    bool Closable = false;
    double Glow = 0;  // 0 none .. 1 full, for pulsing tabs
    QRect R;          // the tab
    QRect CloseR;     // its close box, empty when not closable
    QRect GlyphR;     // its icon, empty without a glyph
    QRect TextR;      // its title
};

// The row of open conversations. Each tab keeps an icon and a readable start of its title:
// when even so the tabs do not fit, the strip scrolls them (buttons at its right end, the wheel,
// the arrow keys) and a list button offers every tab; the active tab comes into view whenever
// it changes.
class TUiTabStrip : public TUiControl
{
public:
    explicit TUiTabStrip(QWidget *AParent = nullptr);

    // Replaces the tabs; missing closable flags are false, missing glows 0 and missing glyphs
    // none. Repaints only on a change: count, active index, a title, a glyph, a closable flag,
    // or a glow by more than 0.01.
    void SetTabs(const QStringList &ATitles, const QList<bool> &AClosable,
                 const QList<double> &AGlow, int AActive, const QStringList &AGlyphs = {});
    int TabCount() const { return int(FTabs.size()); }
    const TUiTab &Tab(int AIndex) const { return FTabs.at(AIndex); }
    // The rectangles as the current size lays them out; empty for an invalid index and for a
    // tab scrolled out of view.
    QRect TabRect(int AIndex) const;
    QRect TabCloseRect(int AIndex) const;
    QRect TabTextRect(int AIndex) const;  // where the title is written
    // The scroll and list buttons; all empty while every tab fits.
    QRect ScrollLeftRect() const;
    QRect ScrollRightRect() const;
    QRect TabListRect() const;
    int FirstShown() const;  // the first tab in view
    // Scrolls the row by ASteps tabs (negative: back towards the first).
    void ScrollTabs(int ASteps);
    // The menu of every tab under the list button; picking one is a click on that tab.
    void ShowTabList();
    int ActiveIndex() const { return FActive; }
    int HoverIndex() const { return FHover; }
    bool HoverClose() const { return FHoverClose; }
    TColor GlowColor() const { return FGlowColor; }
    void SetGlowColor(TColor AColor) { FGlowColor = AColor; }
    // The tab under a client point (-1 none) and whether the point is in its close box.
    int TabAt(const QPoint &APos, bool *AInClose = nullptr) const;
    bool HintAt(const QPoint &APos, QString &AHint, QRect &AArea) const override;
    int AccessibleItemCount() const override { return TabCount(); }
    TAccessibleItem AccessibleItem(int AIndex) const override;
    void PressAccessibleItem(int AIndex) override;

    TUiTabEvent OnTabClick;
    TUiTabEvent OnTabClose;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void keyPressEvent(QKeyEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;

private:
    void LayoutTabs() const;
    // Which of the scroll and list buttons is under APos: 1 left, 2 right, 3 list, 0 none.
    int ButtonAt(const QPoint &APos) const;

    mutable std::vector<TUiTab> FTabs;  // R and CloseR are layout output
    int FActive = -1;
    int FHover = -1;
    bool FHoverClose = false;
    TColor FGlowColor = 0x00FFFF;  // yellow
    mutable int FFirst = 0;    // the first tab in view while the row scrolls
    mutable int FReveal = -1;  // the tab the next layout brings into view, -1 none
    mutable bool FOverflow = false;
    mutable QRect FLeftR, FRightR, FListR;
};

// A transparent holder giving a control its margins (left, top, right, bottom) in a layout.
QWidget *WithMargins(QWidget *AChild, int ALeft, int ATop, int ARight, int ABottom);
