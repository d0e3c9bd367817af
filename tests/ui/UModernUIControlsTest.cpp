// The owner-painted controls, shown offscreen: their geometry against the layout rules, what
// the mouse does to them, and the colours they paint (read from grabbed images at pixels that
// lie fully inside a shape, away from anti-aliased edges and text).

#include "ui/UModernUIControls.h"

#include "tests/support/MenuCaption.h"
#include "tests/support/QtPrinters.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {
// Pads with zeros to six digits, so a value of 0x1414 reads "001414". The tests compare these
// strings rather than TColor values, so that a failure prints both colours in hex.
std::string ModernUIControlsHex(TColor AColor)
{
    return QString::number(uint(AColor), 16).rightJustified(6, u'0').toStdString();
}

// Gives a rectangle as text such as "(0,8 52x48)": left, top, width and height. Comparing the text
// shows the position and size of both sides when an expectation fails.
std::string Str(const QRect &ARect)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(ARect.x()).arg(ARect.y()).arg(ARect.width())
        .arg(ARect.height()).toStdString();
}

// Counts the paint events a widget receives.
class TPaintCounter : public QObject
{
public:
    // Waits first and installs itself as event filter afterwards, so Count starts at 0 with the
    // paints of the first showing already done. Grabbing the widget also sends it a paint event,
    // which this filter counts: a test that calls Px or Shows while a counter is alive must set
    // Count back to 0 before it counts again.
    explicit TPaintCounter(QWidget *AWidget)
    {
        QTest::qWait(30);  // what showing the widget queued is painted first
        AWidget->installEventFilter(this);
    }
    // Paint events since the filter was installed, or since a test last set this to 0.
    int Count = 0;

protected:
    // Only watches: returning false hands the event on, so the widget still paints as usual.
    bool eventFilter(QObject *, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Paint)
            ++Count;
        return false;
    }
};

// Delivers what is queued without waiting for time to pass. One round is not enough when handling
// an event posts another, such as a state change that asks for a repaint, so three rounds are run.
// Tests call this between changing a control and counting its paints or reading its pixels.
void Settle()
{
    for (int I = 0; I < 3; ++I) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

// The text width the controls measure: the whole pixels the text needs in the font that
// SetCanvasFont sets.
int FontWidth(const QString &AText, int APixelHeight, TFontStyles AStyle)
{
    // The one-pixel image is there only to give SetCanvasFont a painter to set the font on;
    // nothing is drawn. Measuring through the same function keeps the expected widths in step with
    // the font the controls use.
    QImage Probe(1, 1, QImage::Format_RGB32);
    QPainter Canvas(&Probe);
    SetCanvasFont(Canvas, APixelHeight, AStyle, clBlack);
    // Rounded up, not to nearest: a text of 41.2 pixels needs 42, and with 41 its last letter
    // would be cut.
    return int(std::ceil(QFontMetricsF(Canvas.font()).horizontalAdvance(AText)));
}

// Sends the event straight to the widget, so the real pointer stays where it is and the hover
// state has changed by the time this returns. No button is held, which makes it a hover and not a
// drag.
void MoveTo(QWidget &AWidget, const QPoint &APos)
{
    QMouseEvent Move(QEvent::MouseMove, APos, AWidget.mapToGlobal(APos), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&AWidget, &Move);
}

// For controls that are hovered as a whole. The rail, chip bar and tab strip find the hovered item
// from a position, so their tests use MoveTo instead.
void Enter(QWidget &AWidget)
{
    QEnterEvent Event(QPointF(1, 1), QPointF(1, 1), AWidget.mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(&AWidget, &Event);
}

// Ends the hover without moving the real pointer. Make uses it too, to give a fresh control a
// known starting state.
void Leave(QWidget &AWidget)
{
    QEvent Event(QEvent::Leave);
    QApplication::sendEvent(&AWidget, &Event);
}

// The palette of these tests: a light colour look whose roles all differ.
class UModernUIControls : public ::testing::Test
{
protected:
    // Runs before the test body makes a control, so the control paints with the same UiColors that
    // the test reads its expected colours from.
    void SetUp() override
    {
        SetUiPalette(RgbColor(240, 240, 240), RgbColor(20, 20, 20), RgbColor(100, 100, 100),
                     clWhite, clWhite, clWhite, clWhite, RgbColor(0, 120, 215), false);
    }
    // UiColors is global: without this the test palette would stay in force for whatever test runs
    // next in the same process.
    void TearDown() override { UiColors = FSaved; }

    // Shows the control in a window of its own at the given size.
    template <typename TControl>
    std::unique_ptr<TControl> Make(int AW, int AH, int APPI = 0)
    {
        // Density and size are set before show, so the first layout and paint already use them.
        // The caller owns the control and it has no parent, so it is a window of its own and goes
        // away with the pointer.
        auto Control = std::make_unique<TControl>();
        Control->SetCurrentPPI(APPI);
        Control->resize(AW, AH);
        Control->show();
        // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Control.get()));
        Leave(*Control);  // a window shown under the pointer of earlier tests starts hovered
        Settle();
        return Control;
    }

    // Renders the whole widget afresh on each call and reads one pixel of the result. The position
    // is used as an image pixel, which equals the widget coordinate as long as the device pixel
    // ratio is 1.
    static TColor Px(QWidget &AWidget, int AX, int AY)
    {
        const QImage Image = AWidget.grab().toImage();
        const QRgb C = Image.pixel(AX, AY);
        return RgbColor(qRed(C), qGreen(C), qBlue(C));
    }
    // Whether any pixel of the area is exactly that colour.
    static bool Shows(QWidget &AWidget, const QRect &AArea, TColor AColor)
    {
        // One grab serves the whole search. The match is exact, so it suits fills and large
        // letters; small anti-aliased text may have no pixel of the pure colour, and for that
        // there is Darkest.
        const QImage Image = AWidget.grab().toImage();
        const QRgb Want = ToQColor(AColor).rgb();
        // QRect's bottom and right are the last row and column inside it, hence "<=" here and in
        // the inner loop.
        for (int Y = AArea.top(); Y <= AArea.bottom(); ++Y) {
            for (int X = AArea.left(); X <= AArea.right(); ++X) {
                // The bounds test lets callers pass an area that sticks out of the widget; those
                // pixels are skipped, as reading them would be invalid.
                if (Image.rect().contains(X, Y) && Image.pixel(X, Y) == Want)
                    return true;
            }
        }
        return false;
    }

    // The darkest pixel of the area (of grey text on a light surface).
    static TColor Darkest(QWidget &AWidget, const QRect &AArea)
    {
        // Unlike Shows this does not check bounds, so the area has to lie inside the widget.
        const QImage Image = AWidget.grab().toImage();
        // White is the starting value, so an area with nothing darker than white gives white back.
        QRgb Best = qRgb(255, 255, 255);
        for (int Y = AArea.top(); Y <= AArea.bottom(); ++Y) {
            for (int X = AArea.left(); X <= AArea.right(); ++X) {
                if (qGray(Image.pixel(X, Y)) < qGray(Best))
                    Best = Image.pixel(X, Y);
            }
        }
        return RgbColor(qRed(Best), qGreen(Best), qBlue(Best));
    }

private:
    // Copied when the fixture object is built, which is before SetUp replaces the palette.
    // GoogleTest builds a new fixture for each test, so TearDown puts back what was in force just
    // before that test.
    TUiPalette FSaved = UiColors;
};
}  // namespace

// ---- TUiRail ----

TEST_F(UModernUIControls, RailCellsStackFromTopAndBottomAtEveryDensity)
{
    // Positions follow from the margin and cell height alone: at 96 cell 0 starts at 8 and cell 5
    // at 8 + 5 * 48 = 248. The 420 height is tight on purpose of the arithmetic: at 144 six cells
    // need more than that, and they are still expected in their places, not squeezed.
    for (const int PPI : {96, 144}) {
        for (const int H : {420, 700}) {
            auto Rail = Make<TUiRail>(52, H, PPI);
            auto S = [&](int AN) { return UiScale(AN, PPI); };
            for (int I = 0; I < 6; ++I)
                Rail->AddItem("", QString::number(I), "", nullptr);
            const int Bottom = Rail->AddItem("", "B", "", nullptr, true);
            const std::string What = "ppi " + std::to_string(PPI) + " height " + std::to_string(H);
            for (int I = 0; I < 6; ++I)
                EXPECT_EQ(Str(Rail->ItemRect(I)), Str(QRect(0, S(8) + S(48) * I, 52, S(48)))) << What;
            // bottom() is the last row inside the cell, so 1 is added to compare with the edge: at
            // 96 and height 420 the cell ends at 412.
            EXPECT_EQ(Rail->ItemRect(Bottom).bottom() + 1, H - S(8)) << What;
            // A second bottom item ends at the edge; the first added moves above it.
            const int Last = Rail->AddItem("", "C", "", nullptr, true);
            // With height 700 at 96 the newest bottom item starts at 700 - 8 - 48 = 644 and the
            // older one moves up to 596. An item's rectangle can therefore change when another is
            // added, so ask for it again after AddItem.
            EXPECT_EQ(Str(Rail->ItemRect(Last)), Str(QRect(0, H - S(8) - S(48), 52, S(48)))) << What;
            EXPECT_EQ(Str(Rail->ItemRect(Bottom)), Str(QRect(0, H - S(8) - 2 * S(48), 52, S(48)))) << What;
            // The 38 square centred in its cell.
            const QRect Square = Rail->ItemSquare(1);
            // Worked at 96 for item 1, whose cell runs from 56 to 104: the centre is 25 across and
            // (16 + 144) / 2 = 80 down, and half of 38 is taken off both, giving (6,61 38x38).
            EXPECT_EQ(Str(Square), Str(QRect((0 + 52 - 1) / 2 - S(38) / 2,
                                              (2 * S(8) + 3 * S(48)) / 2 - S(38) / 2, S(38), S(38)))) << What;
            // One below the range, one just past it and one far out. These give an empty
            // rectangle, so callers can test isEmpty() instead of checking the index first.
            for (const int Bad : {-1, Rail->ItemCount(), 99}) {
                EXPECT_TRUE(Rail->ItemRect(Bad).isEmpty()) << Bad;
                EXPECT_TRUE(Rail->ItemScreenRect(Bad).isEmpty()) << Bad;
            }
            EXPECT_EQ(Rail->ItemScreenRect(2), Rail->ItemRect(2).translated(Rail->mapToGlobal(QPoint(0, 0))));
        }
    }
}

// A press remembers its item in DownIndex, and the release raises the handler only if it lands on
// that same item. The cases break this rule one way at a time, and the clicks list must stay empty
// through them.
TEST_F(UModernUIControls, RailClicksOnlyWhenDownAndUpOnTheSameItem)
{
    auto Rail = Make<TUiRail>(52, 400);
    std::vector<int> Clicks;
    QObject *Sender = nullptr;
    for (int I = 0; I < 3; ++I)
        Rail->AddItem("", "x", "", [&, I](QObject *ASender) { Clicks.push_back(I); Sender = ASender; });
    const int Quiet = Rail->AddItem("", "q", "", nullptr, true);  // no handler: nothing raised
    auto Centre = [&](int AI) { return Rail->ItemRect(AI).center(); };

    QTest::mouseClick(Rail.get(), Qt::LeftButton, {}, Centre(1));
    EXPECT_EQ(Clicks, std::vector<int>{1});
    // The handler is given the rail itself as sender, not something that stands for the item.
    EXPECT_EQ(Sender, Rail.get());

    Clicks.clear();
    // Released two cells further down: no click for either item, and DownIndex goes back to -1 so
    // that a later release cannot complete this press.
    QTest::mousePress(Rail.get(), Qt::LeftButton, {}, Centre(0));  // dragged from 0 to 2
    EXPECT_EQ(Rail->DownIndex(), 0);
    QTest::mouseRelease(Rail.get(), Qt::LeftButton, {}, Centre(2));
    EXPECT_EQ(Rail->DownIndex(), -1);
    QTest::mouseClick(Rail.get(), Qt::RightButton, {}, Centre(0));
    // The first cell starts at 8, so y = 2 hits no item. A press that began outside must not turn
    // into a click when the button is let go over item 0.
    QTest::mousePress(Rail.get(), Qt::LeftButton, {}, QPoint(20, 2));  // above the first cell
    QTest::mouseRelease(Rail.get(), Qt::LeftButton, {}, Centre(0));
    QTest::mouseClick(Rail.get(), Qt::LeftButton, {}, Centre(Quiet));
    EXPECT_TRUE(Clicks.empty());

    // A handler that adds items while it runs.
    const int Growing = Rail->AddItem("", "n", "", [&](QObject *) {
        for (int I = 0; I < 20; ++I)
            Rail->AddItem("", "m", "", nullptr);
        Clicks.push_back(42);
    });
    QTest::mouseClick(Rail.get(), Qt::LeftButton, {}, Centre(Growing));
    EXPECT_EQ(Clicks, std::vector<int>{42});
}

TEST_F(UModernUIControls, RailPaintsActiveHoveredAndBadgedItems)
{
    auto Rail = Make<TUiRail>(52, 400);
    for (int I = 0; I < 4; ++I)
        Rail->AddItem("", "x", "", nullptr);
    // The square is 38 wide with the glyph in its middle, so 3 pixels in from the left at half
    // height shows only the fill.
    auto InSquare = [&](int AI) {  // inside the rounded square, clear of the glyph
        const QRect Sq = Rail->ItemSquare(AI);
        return QPoint(Sq.left() + 3, Sq.center().y());
    };
    Rail->SetActiveIndex(0);
    // Three looks at once: item 0 active, item 2 hovered and item 1 neither, which lets one setup
    // check that the states do not spill over to their neighbours.
    MoveTo(*Rail, Rail->ItemRect(2).center());
    EXPECT_EQ(Rail->HoverIndex(), 2);
    Settle();
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, InSquare(0).x(), InSquare(0).y())), ModernUIControlsHex(UiColors.Selected));
    const int C = Rail->ItemRect(0).center().y();
    // The square starts at x = 6, so x = 3 is outside it and shows either the bar or the rail's
    // own colour. The next check, 12 above the centre, finds the bar already ended: it is shorter
    // than the cell.
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, 3, C)), ModernUIControlsHex(UiColors.Accent));  // the accent bar from 2 to 5
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, 3, C - 12)), ModernUIControlsHex(UiColors.Rail));
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, InSquare(2).x(), InSquare(2).y())), ModernUIControlsHex(UiColors.Hover));
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, InSquare(1).x(), InSquare(1).y())), ModernUIControlsHex(UiColors.Rail));
    // The four cells end at 8 + 4 * 48 = 200, so row 200 is below them; column 51 is the last of
    // the 52 and column 50 shows that the line is one pixel wide.
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, 51, 200)), ModernUIControlsHex(UiColors.Line));  // the right edge
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, 50, 200)), ModernUIControlsHex(UiColors.Rail));
    if (IconFontName().isEmpty()) {  // the fallback letters in their state's colours
        EXPECT_TRUE(Shows(*Rail, Rail->ItemSquare(0), UiColors.Accent));
        EXPECT_TRUE(Shows(*Rail, Rail->ItemSquare(2), UiColors.Text));
        EXPECT_TRUE(Shows(*Rail, Rail->ItemSquare(1), UiColors.Muted));
    }

    // A badge: right edge 4 beyond the square, centred 4 below its top.
    Rail->SetBadge(1, 5);
    Settle();
    const QRect Sq = Rail->ItemSquare(1);
    // Square 1 ends at x = 43. The sample at 45 is inside the badge though outside the square, and
    // the one at 48 is the first pixel past the badge's right edge.
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, Sq.right() + 4 - 2, Sq.top() + 4)), ModernUIControlsHex(UiColors.BadgeBack));
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, Sq.right() + 4 + 1, Sq.top() + 4)), ModernUIControlsHex(UiColors.Rail));

    Leave(*Rail);
    EXPECT_EQ(Rail->HoverIndex(), -1);
    Settle();
    EXPECT_EQ(ModernUIControlsHex(Px(*Rail, InSquare(2).x(), InSquare(2).y())), ModernUIControlsHex(UiColors.Rail));
}

// The setters compare before they repaint. Calls that change nothing, name no item or change only
// a hint must leave Count at 0, and one real change must give one paint.
TEST_F(UModernUIControls, RailRepaintsOnlyOnChangeAndHintsPerItem)
{
    auto Rail = Make<TUiRail>(52, 400);
    Rail->AddItem("", "a", "Chats", nullptr);
    Rail->AddItem("", "b", "Map", nullptr);
    TPaintCounter Paints(Rail.get());
    Rail->SetBadge(0, 0);      // unchanged
    Rail->SetBadge(7, 3);      // no such item
    Rail->SetItemHint(9, "x");
    Rail->SetItemHint(1, "Map and objects");  // a hint is no reason to repaint
    // A new rail has no active item, so -1 is already the value and this is no change.
    Rail->SetActiveIndex(-1);
    MoveTo(*Rail, QPoint(20, 2));  // outside the items, as before
    Settle();
    EXPECT_EQ(Paints.Count, 0);
    Rail->SetBadge(0, 2);
    Settle();
    EXPECT_EQ(Paints.Count, 1);

    QString Hint;
    QRect Area;
    // HintAt returns whether there is a hint at the point, and fills in the text and the area it
    // belongs to, here the whole cell. The text is the one from SetItemHint, not the "Map" given
    // to AddItem.
    ASSERT_TRUE(Rail->HintAt(Rail->ItemRect(1).center(), Hint, Area));
    EXPECT_EQ(Hint, "Map and objects");
    EXPECT_EQ(Area, Rail->ItemRect(1));
    // Two cells end at 8 + 2 * 48 = 104, so y = 300 is below them, and y = 2 is above the first.
    EXPECT_FALSE(Rail->HintAt(QPoint(20, 300), Hint, Area));
    EXPECT_FALSE(Rail->HintAt(QPoint(20, 2), Hint, Area));
}

// ---- TUiIconButton and TUiTagButton ----

TEST_F(UModernUIControls, IconButtonColoursFollowItsState)
{
    const TColor Panel = UiColors.Panel;
    // A disabled glyph is mixed from the panel and the muted colour, also when the button is
    // checked. The accent-filled button is the exception and uses plain Muted, as its row below
    // shows.
    const TColor Disabled = BlendColor(Panel, UiColors.Muted, 0.45);
    struct TCase {
        const char *What;
        bool Enabled, Checked, Hover, Down, AccentFill;
        TColor Back, Glyph;  // at the left middle, inside the shape; the fallback letter
    };
    // Mostly about which state wins: checked beats hovered, a disabled button ignores the hover
    // but keeps its checked fill, and for the accent fill pressed beats hovered. Pressed alone
    // gives the hover fill while the glyph stays muted, since only hovering brightens it.
    const TCase Cases[] = {
        {"plain", true, false, false, false, false, Panel, UiColors.Muted},
        {"hovered", true, false, true, false, false, UiColors.Hover, UiColors.Text},
        {"pressed", true, false, false, true, false, UiColors.Hover, UiColors.Muted},
        {"checked", true, true, true, false, false, UiColors.Selected, UiColors.Accent},
        {"checked, disabled", false, true, false, false, false, UiColors.Selected, Disabled},
        {"disabled, hovered", false, false, true, false, false, Panel, Disabled},
        {"send", true, false, false, false, true, UiColors.Accent, UiColors.OnAccent},
        {"send, hovered", true, false, true, false, true,
         BlendColor(UiColors.Accent, UiColors.Text, 0.12), UiColors.OnAccent},
        {"send, pressed", true, false, true, true, true,
         BlendColor(UiColors.Accent, Panel, 0.25), UiColors.OnAccent},
        {"send, disabled", false, false, false, false, true, UiColors.Hover, UiColors.Muted},
    };
    for (const TCase &C : Cases) {
        auto Button = Make<TUiIconButton>(40, 40);
        Button->SetFallback("S");
        Button->SetGlyphPx(32);  // a large letter, so some of its pixels are fully covered
        Button->SetAccentFill(C.AccentFill);
        Button->SetChecked(C.Checked);
        // The hover is entered while the button is still enabled and setEnabled comes last, so
        // "disabled, hovered" checks that a hover that already exists no longer shows.
        if (C.Hover)
            Enter(*Button);
        if (C.Down)
            QTest::mousePress(Button.get(), Qt::LeftButton, {}, QPoint(20, 20));
        Button->setEnabled(C.Enabled);
        Settle();
        EXPECT_EQ(ModernUIControlsHex(Px(*Button, 4, 20)), ModernUIControlsHex(C.Back)) << C.What;
        // The corner pixel lies outside the rounded shape and shows the surface behind the button,
        // whatever its state.
        EXPECT_EQ(ModernUIControlsHex(Px(*Button, 0, 0)), ModernUIControlsHex(Panel)) << C.What;
        if (C.Checked) {
            EXPECT_EQ(ModernUIControlsHex(Px(*Button, 20, 0)), ModernUIControlsHex(UiColors.Accent)) << C.What;  // its border
        }
        if (IconFontName().isEmpty()) {
            // The search area is the middle 24 by 24 pixels, which keeps the checked button's
            // accent border from being taken for its glyph.
            EXPECT_TRUE(Shows(*Button, QRect(8, 8, 24, 24), C.Glyph)) << C.What;
        }
    }

    // The role colour surrounds the shape.
    auto Button = Make<TUiIconButton>(40, 40);
    // Same corner pixel as above, but now with another role: the button fills its corners itself
    // and must be told what surface it sits on.
    Button->SetRole(urInput);
    Button->SetChecked(true);
    Settle();
    EXPECT_EQ(ModernUIControlsHex(Px(*Button, 0, 0)), ModernUIControlsHex(UiColors.Input));
}

TEST_F(UModernUIControls, IconButtonClicksOnReleaseOverIt)
{
    auto Button = Make<TUiIconButton>(36, 36);
    int Clicks = 0;
    QObject *Sender = nullptr;
    Button->OnClick = [&](QObject *ASender) { ++Clicks; Sender = ASender; };
    QTest::mouseClick(Button.get(), Qt::LeftButton, {}, QPoint(18, 18));
    EXPECT_EQ(Clicks, 1);
    EXPECT_EQ(Sender, Button.get());
    QTest::mouseClick(Button.get(), Qt::RightButton, {}, QPoint(18, 18));
    QTest::mousePress(Button.get(), Qt::LeftButton, {}, QPoint(18, 18));
    EXPECT_TRUE(Button->Down());
    // x = 60 is beyond the 36 pixels of the button. The release still ends the pressed state, but
    // it is no click.
    QTest::mouseRelease(Button.get(), Qt::LeftButton, {}, QPoint(60, 18));  // let go elsewhere
    EXPECT_FALSE(Button->Down());
    EXPECT_EQ(Clicks, 1);

    // Leaving forgets hover and the pressed state.
    Enter(*Button);
    // Press, leave, then release over the button: leaving cancelled the press, so the release
    // finds nothing to complete and Clicks stays 1.
    QTest::mousePress(Button.get(), Qt::LeftButton, {}, QPoint(18, 18));
    Leave(*Button);
    EXPECT_FALSE(Button->Hovered());
    EXPECT_FALSE(Button->Down());
    QTest::mouseRelease(Button.get(), Qt::LeftButton, {}, QPoint(18, 18));
    EXPECT_EQ(Clicks, 1);

    TPaintCounter Paints(Button.get());
    Button->SetChecked(false);  // unchanged
    // Setting the glyph it already has must not repaint, just like the unchanged checked state
    // before it.
    Button->SetGlyph(Button->Glyph());
    Settle();
    EXPECT_EQ(Paints.Count, 0);
    Button->SetChecked(true);
    Settle();
    EXPECT_EQ(Paints.Count, 1);
}

// One control with two looks: without a level it shows a glyph and a chevron, with a level a tag
// in the given colour. SetLevel switches between them, and an empty text switches back.
TEST_F(UModernUIControls, TagButtonShowsTagOrPriorityGlyph)
{
    const TColor Red = RgbColor(200, 30, 30);
    auto Tag = Make<TUiTagButton>(60, 32);
    Tag->SetRole(urInput);
    Tag->SetGlyphPx(14);
    Settle();
    const int C = 12;  // kept for the chevron
    EXPECT_EQ(ModernUIControlsHex(Px(*Tag, 3, 16)), ModernUIControlsHex(UiColors.Input));
    if (IconFontName().isEmpty()) {  // "!" in the glyph area, "v" in the chevron's
        // The 60 pixels are split at 60 - 12 = 48: the glyph is searched left of that and the
        // chevron from 46 on, so each must be found in its own part.
        EXPECT_TRUE(Shows(*Tag, QRect(0, 0, 60 - C, 32), UiColors.Muted));
        EXPECT_TRUE(Shows(*Tag, QRect(60 - C - 2, 0, C, 32), UiColors.Muted));
    }

    TPaintCounter Paints(Tag.get());
    Tag->SetLevel("HIGH", Red);
    Settle();
    EXPECT_EQ(Paints.Count, 1);
    EXPECT_EQ(ModernUIControlsHex(Px(*Tag, 30, 1)), ModernUIControlsHex(UiColors.Input));  // above the inset tag
    EXPECT_EQ(ModernUIControlsHex(Px(*Tag, 30, 3)), ModernUIControlsHex(Red));             // its frame
    // x = 4 is inside the frame but left of the text, so it shows the tag's fill: the surface with
    // a 0.18 share of the tag colour, which hovering raises to 0.30 further down.
    EXPECT_EQ(ModernUIControlsHex(Px(*Tag, 4, 16)), ModernUIControlsHex(BlendColor(UiColors.Input, Red, 0.18)));
    EXPECT_TRUE(Shows(*Tag, QRect(6, 3, 60 - C - 6, 26), Red));  // the text in the tag colour
    Enter(*Tag);
    Settle();
    EXPECT_EQ(ModernUIControlsHex(Px(*Tag, 4, 16)), ModernUIControlsHex(BlendColor(UiColors.Input, Red, 0.30)));

    // Needed because the Px and Shows calls above grabbed the widget and were counted as paints,
    // as was the hover.
    Paints.Count = 0;
    Tag->SetLevel("HIGH", Red);
    Settle();
    EXPECT_EQ(Paints.Count, 0);
    Tag->SetLevel("", clNone);  // no tag: the plain look again
    Settle();
    EXPECT_EQ(Paints.Count, 1);
    // The pointer is still over the button after Enter, so where the tag's frame was there is now
    // the hover fill and not the surface colour.
    EXPECT_EQ(ModernUIControlsHex(Px(*Tag, 30, 3)), ModernUIControlsHex(UiColors.Hover));
    EXPECT_FALSE(Shows(*Tag, Tag->rect(), Red));
}

// ---- TUiChipBar ----

namespace {
// The indices that AddChip returned, kept by place in the bar. They do not run in the order of the
// places, since left and right chips are added in turn.
struct TChipFixture
{
    int Left1, Hidden, Left2, Left3, Right1, Right2;
};

// Adds left, right and hidden chips mixed, so a layout that went by index instead of by side would
// fail. The first and third left chips and the first right one have a glyph and need more room.
// The four flags of SetChip are, in order, visible, alert, active and lit.
TChipFixture AddChips(TUiChipBar &ABar)
{
    TChipFixture F;
    F.Left1 = ABar.AddChip(QString(QChar(0xE701)), false);
    F.Right1 = ABar.AddChip(QString(QChar(0xE72E)), true);
    F.Hidden = ABar.AddChip("", false);
    F.Left2 = ABar.AddChip("", false);
    F.Right2 = ABar.AddChip("", true);
    F.Left3 = ABar.AddChip(QString(QChar(0xE8B7)), false);
    ABar.SetChip(F.Left1, "Bound to eth0 192.168.1.20", "", true, false, false, false);
    ABar.SetChip(F.Right1, "AES-256", "", true, false, false, false);
    ABar.SetChip(F.Hidden, "hidden", "", false, false, false, false);
    ABar.SetChip(F.Left2, "12 stations", "", true, false, false, false);
    ABar.SetChip(F.Right2, "Activity", "", true, false, false, false);
    ABar.SetChip(F.Left3, "3 open tasks", "", true, false, false, false);
    return F;
}
}  // namespace

TEST_F(UModernUIControls, ChipsLayFromBothEdges)
{
    for (const int PPI : {96, 144}) {
        auto Bar = Make<TUiChipBar>(1400, 36, PPI);
        auto S = [&](int AN) { return UiScale(AN, PPI); };
        const TChipFixture F = AddChips(*Bar);
        EXPECT_EQ(Bar->ChipCount(), 6);
        // The bar stays 36 high while its chips scale: at 96 a chip is 24 high and starts at (36 -
        // 24) / 2 = 6.
        const int P = S(9), G = S(6), GW = S(14), H = S(24), Top = (36 - H) / 2;
        // Text, padding on both sides and, only if there is a glyph, the glyph with its gap. At 96
        // a text of 100 gives 100 + 18 = 118, or 138 with a glyph.
        auto Natural = [&](int AI) {
            const TUiChip &C = Bar->Chip(AI);
            return FontWidth(C.Text, S(12), 0) + 2 * P + (C.Glyph.isEmpty() ? 0 : G + GW);
        };
        const std::string What = "ppi " + std::to_string(PPI);
        // Walks from the right edge inwards: the right chip added last sits at the edge and the
        // earlier one to its left, as with the bottom items of the rail.
        int X = 1400 - S(8);
        for (const int I : {F.Right2, F.Right1}) {
            EXPECT_EQ(Str(Bar->ChipRect(I)), Str(LtrbRect(X - Natural(I), Top, X, Top + H))) << What;
            X -= Natural(I) + G;
        }
        X = S(8);
        for (const int I : {F.Left1, F.Left2, F.Left3}) {  // the hidden chip takes no room
            EXPECT_EQ(Str(Bar->ChipRect(I)), Str(QRect(X, Top, Natural(I), H))) << What;
            X += Natural(I) + G;
        }
        EXPECT_TRUE(Bar->ChipRect(F.Hidden).isEmpty());
        for (const int Bad : {-1, 6})
            EXPECT_TRUE(Bar->ChipScreenRect(Bad).isEmpty());
        EXPECT_EQ(Bar->ChipScreenRect(F.Left2),
                  Bar->ChipRect(F.Left2).translated(Bar->mapToGlobal(QPoint(0, 0))));
    }
}

// Narrows the bar in steps and checks the rules that hold at each width instead of fixed
// positions, as text widths depend on the font. Right chips are never touched; left chips give way
// from the right, first cut short, then dropped.
TEST_F(UModernUIControls, NarrowChipBarCutsThenDropsLeftChipsFromTheRight)
{
    auto Bar = Make<TUiChipBar>(1400, 36);
    const TChipFixture F = AddChips(*Bar);
    const int P = 9, G = 6, GW = 14;
    // Measured at 1400, where everything fits, so these are the full widths that later ones are
    // compared with.
    const int Right1W = Bar->ChipRect(F.Right1).width(), Right2W = Bar->ChipRect(F.Right2).width();
    const int Full[] = {Bar->ChipRect(F.Left1).width(), Bar->ChipRect(F.Left2).width(),
                        Bar->ChipRect(F.Left3).width()};
    bool SawCut = false;
    int Shown = 3;
    // 1400 down to 126 in steps of 7. The rectangles are read right after resize without Settle,
    // so they must follow the new size at once.
    for (int W = 1400; W >= 120; W -= 7) {
        Bar->resize(W, 36);
        // Right chips keep their full width, whatever the room.
        EXPECT_EQ(Bar->ChipRect(F.Right1).width(), Right1W) << W;
        EXPECT_EQ(Bar->ChipRect(F.Right2).width(), Right2W) << W;
        // A cut chip has to end here, one gap before the first right chip.
        const int Limit = Bar->ChipRect(F.Right1).left() - G;
        const int Lefts[] = {F.Left1, F.Left2, F.Left3};
        int Now = 0;
        for (int K = 0; K < 3; ++K) {
            const QRect R = Bar->ChipRect(Lefts[K]);
            if (R.isEmpty())
                continue;
            // Now counts the chips shown so far, so it equals K only while none was skipped. If
            // the second were dropped and the third shown, K would be 2 and Now 1.
            EXPECT_EQ(Now, K) << "a chip is shown after a dropped one, width " << W;
            ++Now;
            // Looser than the limit for cut chips: a chip at full width may use up the gap, but
            // must not run under the right chip.
            EXPECT_LE(R.right() + 1, Limit + G) << W;
            // Padding and glyph, 2 * 9 + 14 = 32, is the least width worth showing; a chip that
            // would get less is dropped.
            EXPECT_GE(R.width(), 2 * P + GW) << W;
            if (R.width() < Full[K]) {
                SawCut = true;
                EXPECT_EQ(R.right() + 1, Limit) << "a cut chip ends at the limit, width " << W;
            }
        }
        EXPECT_LE(Now, Shown) << "chips come back while narrowing, width " << W;
        Shown = Now;
    }
    // Makes sure the sweep met at least one cut chip; otherwise the check on where such a chip
    // ends would have passed without being run.
    EXPECT_TRUE(SawCut);
    EXPECT_EQ(Shown, 0);
}

// Reads fill, border and text of one chip per state, then moves the pointer to see what hovering
// changes.
TEST_F(UModernUIControls, ChipColoursByStateAndHover)
{
    auto Bar = Make<TUiChipBar>(800, 36);
    const int Plain = Bar->AddChip("", false), Alert = Bar->AddChip("", false),
              Active = Bar->AddChip("", false), Lit = Bar->AddChip(QString(QChar(0xE701)), false);
    Bar->SetChip(Plain, "plain", "", true, false, false, false);
    Bar->SetChip(Alert, "alert", "", true, true, true, false);  // alert wins over active
    Bar->SetChip(Active, "active", "", true, false, true, false);
    Bar->SetChip(Lit, "lit", "", true, false, false, true);
    Settle();
    struct TCase { int Chip; TColor Fill, Border, Text; };
    const TCase Cases[] = {
        {Plain, UiColors.ChipBack, UiColors.Line, UiColors.Muted},
        {Alert, BlendColor(UiColors.ChipBack, UiColors.Danger, 0.16), UiColors.Danger, UiColors.Danger},
        {Active, UiColors.Selected, UiColors.Accent, UiColors.Text},
    };
    for (const TCase &C : Cases) {
        const QRect R = Bar->ChipRect(C.Chip);
        EXPECT_EQ(ModernUIControlsHex(Px(*Bar, R.left() + 5, R.center().y())), ModernUIControlsHex(C.Fill)) << C.Chip;
        EXPECT_EQ(ModernUIControlsHex(Px(*Bar, R.center().x(), R.top())), ModernUIControlsHex(C.Border)) << C.Chip;
        // The area leaves out the border and the side padding, so that an alert chip's border,
        // which has the same colour as its text, is not mistaken for the text.
        EXPECT_TRUE(Shows(*Bar, R.adjusted(9, 2, -9, -2), C.Text)) << C.Chip;
    }
    EXPECT_EQ(ModernUIControlsHex(Px(*Bar, 400, 0)), ModernUIControlsHex(UiColors.Line));  // the top edge
    EXPECT_EQ(ModernUIControlsHex(Px(*Bar, 400, 1)), ModernUIControlsHex(UiColors.Panel));
    const QRect LitR = Bar->ChipRect(Lit);
    // 9 of padding plus the 14 of the glyph: the accent mark of a lit chip sits at the right end
    // of its glyph, near the top.
    EXPECT_EQ(ModernUIControlsHex(Px(*Bar, LitR.left() + 9 + 14, LitR.top() + 7)), ModernUIControlsHex(UiColors.Accent));

    // Hover lightens the fill towards the text; an alert chip keeps its text colour.
    MoveTo(*Bar, Bar->ChipRect(Plain).center());
    Settle();
    const QRect R = Bar->ChipRect(Plain);
    EXPECT_EQ(ModernUIControlsHex(Px(*Bar, R.left() + 5, R.center().y())), ModernUIControlsHex(BlendColor(UiColors.ChipBack, UiColors.Text, 0.07)));
    EXPECT_TRUE(Shows(*Bar, R.adjusted(9, 2, -9, -2), UiColors.Text));
    MoveTo(*Bar, Bar->ChipRect(Alert).center());
    Settle();
    EXPECT_TRUE(Shows(*Bar, Bar->ChipRect(Alert).adjusted(9, 2, -9, -2), UiColors.Danger));
    Leave(*Bar);
    EXPECT_EQ(Bar->HoverIndex(), -1);
}

TEST_F(UModernUIControls, ChipClicksAndHints)
{
    auto Bar = Make<TUiChipBar>(800, 36);
    const int A = Bar->AddChip("", false), Hidden = Bar->AddChip("", false), B = Bar->AddChip("", true);
    Bar->SetChip(A, "ping 3 ms", "Best ping", true, false, false, false);
    Bar->SetChip(Hidden, "hidden", "Hidden", false, false, false, false);
    Bar->SetChip(B, "AES", "", true, false, false, false);
    std::vector<int> Clicked;
    Bar->OnChipClick = [&](QObject *ASender, int AIndex) {
        EXPECT_EQ(ASender, Bar.get());
        Clicked.push_back(AIndex);
    };
    // The right chip is clicked first and the left one last, so the expected list {B, A} also
    // shows the order of the calls. The right button and the gap between the chips add nothing.
    QTest::mouseClick(Bar.get(), Qt::LeftButton, {}, Bar->ChipRect(B).center());
    QTest::mouseClick(Bar.get(), Qt::RightButton, {}, Bar->ChipRect(A).center());
    QTest::mouseClick(Bar.get(), Qt::LeftButton, {}, QPoint(400, 18));  // between the chips
    QTest::mouseClick(Bar.get(), Qt::LeftButton, {}, Bar->ChipRect(A).center());
    EXPECT_EQ(Clicked, (std::vector<int>{B, A}));

    QString Hint;
    QRect Area;
    ASSERT_TRUE(Bar->HintAt(Bar->ChipRect(A).center(), Hint, Area));
    EXPECT_EQ(Hint, "Best ping");
    EXPECT_EQ(Area, Bar->ChipRect(A));
    // The pointer is over a chip here, but its hint is empty, and HintAt reports that like a point
    // without a chip.
    EXPECT_FALSE(Bar->HintAt(Bar->ChipRect(B).center(), Hint, Area));  // no hint of its own
    EXPECT_FALSE(Bar->HintAt(QPoint(400, 18), Hint, Area));

    // A new hint alone is taken without a repaint; a new text repaints.
    TPaintCounter Paints(Bar.get());
    Bar->SetChip(A, "ping 3 ms", "Best ping: alpha", true, false, false, false);
    // Index 17 does not exist: the call is ignored and must not repaint either.
    Bar->SetChip(17, "x", "y", true, true, true, true);
    Settle();
    EXPECT_EQ(Paints.Count, 0);
    ASSERT_TRUE(Bar->HintAt(Bar->ChipRect(A).center(), Hint, Area));
    EXPECT_EQ(Hint, "Best ping: alpha");
    Bar->SetChip(A, "ping 4 ms", "Best ping: alpha", true, false, false, false);
    Settle();
    EXPECT_EQ(Paints.Count, 1);

    // The tool-tip request itself: shown over a chip with a hint, refused elsewhere.
    QHelpEvent Over(QEvent::ToolTip, Bar->ChipRect(A).center(), Bar->mapToGlobal(Bar->ChipRect(A).center()));
    QApplication::sendEvent(Bar.get(), &Over);
    EXPECT_TRUE(Over.isAccepted());
    QHelpEvent Outside(QEvent::ToolTip, QPoint(400, 18), Bar->mapToGlobal(QPoint(400, 18)));
    QApplication::sendEvent(Bar.get(), &Outside);
    EXPECT_FALSE(Outside.isAccepted());
}

// ---- TUiProfileChip ----

TEST_F(UModernUIControls, ProfileChipPreferredWidth)
{
    struct TCase { QString Name, Status; };
    const TCase Cases[] = {
        {"alpha", "Online"},
        {"a", "Online - admin station of this network"},  // the status decides
        {QString(60, u'W'), "Away"},                         // capped at 220
        {"", ""},
    };
    for (const int PPI : {96, 144}) {
        auto Chip = Make<TUiProfileChip>(200, 40, PPI);
        auto S = [&](int AN) { return UiScale(AN, PPI); };
        for (const TCase &C : Cases) {
            Chip->SetData(C.Name, C.Status, "key", clNone, piNone);
            // The wider line decides. The status has 12 more for the dot before it, so with both
            // texts empty the text part is still 12 wide and the chip 6 + 30 + 10 + 12 + 10 + 14 +
            // 8 = 90 at 96.
            const int T = std::max(FontWidth(C.Name, S(13), fsBold), FontWidth(C.Status, S(11), 0) + S(12));
            EXPECT_EQ(Chip->PreferredWidth(),
                      S(6) + S(30) + S(10) + std::min(T, S(220)) + S(10) + S(14) + S(8))
                << C.Name.toStdString() << " at " << PPI;
        }
    }
    // Once more with plain numbers and the default density, so the expectation does not go through
    // UiScale: the capped name gives 298.
    auto Chip = Make<TUiProfileChip>(200, 40);
    Chip->SetData(QString(60, u'W'), "", "k", clNone, piNone);
    EXPECT_EQ(Chip->PreferredWidth(), 6 + 30 + 10 + 220 + 10 + 14 + 8);
}

TEST_F(UModernUIControls, ProfileChipLookAndClick)
{
    const TColor Dot = RgbColor(10, 180, 10);
    auto Chip = Make<TUiProfileChip>(220, 44);
    Chip->SetData("alpha bravo", "Online", "abc", Dot, piNone);
    Settle();
    // Pill inset by 2 from top and bottom; the avatar 30 wide at 6, centred.
    EXPECT_EQ(ModernUIControlsHex(Px(*Chip, 110, 0)), ModernUIControlsHex(UiColors.Panel));
    EXPECT_EQ(ModernUIControlsHex(Px(*Chip, 110, 2)), ModernUIControlsHex(UiColors.Line));
    EXPECT_EQ(ModernUIControlsHex(Px(*Chip, 215, 22)), ModernUIControlsHex(UiColors.ChipBack));
    EXPECT_EQ(ModernUIControlsHex(Px(*Chip, 6 + 3, 22)), ModernUIControlsHex(AvatarColor("abc")));
    // X is where the text starts, 46, and M the middle of the pill, 22. The name is above M and
    // the status below, with its dot centred at about (50, 31).
    const int X = 6 + 30 + 10, M = (2 + 42) / 2;
    EXPECT_EQ(ModernUIControlsHex(Px(*Chip, X + 4, M + 9)), ModernUIControlsHex(Dot));
    EXPECT_TRUE(Shows(*Chip, LtrbRect(X, 5, 220 - 26, M + 1), UiColors.Text));       // the name
    // The status: small text has no fully covered pixel, so its darkest one is near Muted.
    const TColor Ink = Darkest(*Chip, LtrbRect(X + 12, M, 220 - 26, 42 - 3));
    // Only red is compared, as Muted is a grey. The tolerance of 30 allows for anti-aliasing,
    // which keeps even the darkest pixel lighter than the pure colour.
    EXPECT_NEAR(qRed(ToQColor(Ink).rgb()), qRed(ToQColor(UiColors.Muted).rgb()), 30) << ModernUIControlsHex(Ink);

    Enter(*Chip);
    Settle();
    EXPECT_EQ(ModernUIControlsHex(Px(*Chip, 215, 22)), ModernUIControlsHex(UiColors.Hover));
    // Set while the chip is still hovered, so the selected fill shows that open wins over hovered.
    Chip->SetOpen(true);
    Settle();
    EXPECT_EQ(ModernUIControlsHex(Px(*Chip, 215, 22)), ModernUIControlsHex(UiColors.Selected));
    EXPECT_EQ(ModernUIControlsHex(Px(*Chip, 110, 2)), ModernUIControlsHex(UiColors.Accent));
    Leave(*Chip);
    EXPECT_FALSE(Chip->Hovered());

    TPaintCounter Paints(Chip.get());
    Chip->SetData("alpha bravo", "Online", "abc", Dot, piNone);
    Chip->SetOpen(true);
    Settle();
    EXPECT_EQ(Paints.Count, 0);
    // Only the last argument differs from the call before, and that alone has to cause the
    // repaint.
    Chip->SetData("alpha bravo", "Online", "abc", Dot, piCar);
    Settle();
    EXPECT_EQ(Paints.Count, 1);

    int Clicks = 0;
    // Adds 1 only if the sender is the chip, so a wrong sender would show up as a missing click.
    Chip->OnClick = [&](QObject *ASender) { Clicks += ASender == Chip.get(); };
    QTest::mouseClick(Chip.get(), Qt::LeftButton, {}, QPoint(100, 20));
    QTest::mouseClick(Chip.get(), Qt::RightButton, {}, QPoint(100, 20));
    EXPECT_EQ(Clicks, 1);
}

// ---- TUiConvHeader ----

TEST_F(UModernUIControls, ConvHeaderLayoutKeepsClearOfItsButtons)
{
    auto Header = Make<TUiConvHeader>(600, 60);
    // Layout works out the rectangles on request and can be asked before a title is set; an empty
    // title gives empty rectangles.
    EXPECT_TRUE(Header->Layout().Title.isEmpty());  // no title: only the panel and its line
    EXPECT_EQ(ModernUIControlsHex(Px(*Header, 30, 30)), ModernUIControlsHex(UiColors.Panel));
    EXPECT_EQ(ModernUIControlsHex(Px(*Header, 30, 59)), ModernUIControlsHex(UiColors.Line));

    const TColor Tint = RgbColor(150, 40, 160), Dot = RgbColor(10, 180, 10);
    Header->SetData("Everyone", "5 stations online", "room", "", piNone, Tint, Dot);
    TUiConvHeaderLayout L = Header->Layout();
    EXPECT_EQ(Str(L.Avatar), Str(QRect(16, 30 - 18, 36, 36)));
    // The text starts after the avatar and a gap, 16 + 36 + 12 = 64, and without buttons runs to
    // the right margin at 584.
    EXPECT_EQ(Str(L.Title), Str(LtrbRect(16 + 36 + 12, 10, 600 - 16, 31)));
    EXPECT_EQ(Str(L.Subtitle), Str(LtrbRect(64, 31, 584, 49)));

    // The buttons are children of the header, which deletes them. Layout looks at the visible ones
    // and ends the text 8 before the leftmost: Far at 500 gives 492, while Gone at 400 is hidden
    // and must not count.
    auto *Near = new TUiIconButton(Header.get());
    Near->setGeometry(540, 12, 36, 36);
    auto *Far = new TUiIconButton(Header.get());
    Far->setGeometry(500, 12, 36, 36);
    auto *Gone = new TUiIconButton(Header.get());
    Gone->setGeometry(400, 12, 36, 36);
    Gone->hide();
    Near->show();
    Far->show();
    EXPECT_EQ(Header->Layout().Title.right() + 1, 500 - 8);

    Header->SetData("alpha", "", "k", "", piNone, Tint, Dot);
    L = Header->Layout();
    // Without a subtitle the title gets the full height of 60 instead of the rows from 10 to 31,
    // so that it can be centred.
    EXPECT_EQ(Str(L.Title), Str(LtrbRect(64, 0, 492, 60)));
    EXPECT_TRUE(L.Subtitle.isEmpty());
    Settle();
    EXPECT_EQ(ModernUIControlsHex(Px(*Header, 16 + 3, 30)), ModernUIControlsHex(Tint));
    EXPECT_EQ(ModernUIControlsHex(Px(*Header, 52 - 4, 48 - 4)), ModernUIControlsHex(Dot));  // centred 4 inside the corner
    EXPECT_EQ(ModernUIControlsHex(Px(*Header, 52 - 4 + 6, 48 - 4)), ModernUIControlsHex(UiColors.Panel));  // its ring
    EXPECT_TRUE(Shows(*Header, L.Title, UiColors.Text));

    TPaintCounter Paints(Header.get());
    Header->SetData("alpha", "", "k", "", piNone, Tint, Dot);
    Settle();
    EXPECT_EQ(Paints.Count, 0);
}

// A subtitle wider than its room wraps onto a second line, title and subtitle centred in the
// header; one that two lines cannot hold ends its second line with an ellipsis.
TEST_F(UModernUIControls, ConvHeaderWrapsALongSubtitle)
{
    auto Header = Make<TUiConvHeader>(600, 60);
    auto *Button = new TUiIconButton(Header.get());
    Button->setGeometry(360, 12, 36, 36);
    Button->show();
    // The button at 360 less its 8 gap and the text start at 64 leave 288 pixels.
    const int Room = 360 - 8 - 64;
    const QFontMetrics Fm(CanvasFont(12, 0));
    const QString Long = "From Sonvaro on this computer - right-click or drag a text to forward it";
    // Checks the precondition: if the font were so narrow that the text fitted, the wrapping below
    // would not be tested at all.
    ASSERT_GT(Fm.horizontalAdvance(Long), Room);
    Header->SetData("Speech to text", Long, "k", "", piNone, clNone, clNone);
    TUiConvHeaderLayout L = Header->Layout();
    ASSERT_EQ(L.SubtitleLines.size(), 2);
    // Joined with a space the lines give back the whole text, so it was broken at a space and
    // nothing was lost.
    EXPECT_EQ(L.SubtitleLines.join(' '), Long);
    for (const QString &Line : L.SubtitleLines)
        EXPECT_LE(Fm.horizontalAdvance(Line), Room) << Line.toStdString();
    EXPECT_EQ(L.Subtitle.top(), L.Title.bottom() + 1);
    EXPECT_GE(L.Title.top(), 0);
    EXPECT_LE(L.Subtitle.bottom(), 59);  // above the bottom line
    // For a block centred in rows 0 to 59, top and bottom add up to 59, as with 5 and 54. A
    // difference of 2 means one pixel off centre, which rounding may cause.
    EXPECT_LE(std::abs((L.Title.top() + L.Subtitle.bottom()) - 59), 2);  // centred
    Settle();
    // The lower half of the subtitle, to see that the second line is really painted and not only
    // laid out.
    const QRect Second(L.Subtitle.left(), L.Subtitle.center().y() + 1, L.Subtitle.width(), L.Subtitle.height() / 2);
    EXPECT_TRUE(Shows(*Header, Second, UiColors.Muted));

    // Three copies need far more than two lines, so the end is replaced by one ellipsis character,
    // and the line must fit its room with that character included.
    const QString Longer = Long + " - " + Long + " - " + Long;
    Header->SetData("Speech to text", Longer, "k", "", piNone, clNone, clNone);
    L = Header->Layout();
    ASSERT_EQ(L.SubtitleLines.size(), 2);
    EXPECT_TRUE(L.SubtitleLines[1].endsWith(QChar(0x2026)));
    EXPECT_LE(Fm.horizontalAdvance(L.SubtitleLines[1]), Room);

    // Room enough: one line under the title, as designed.
    Header->SetData("Speech to text", "From Sonvaro", "k", "", piNone, clNone, clNone);
    L = Header->Layout();
    EXPECT_EQ(L.SubtitleLines, QStringList{"From Sonvaro"});
    EXPECT_EQ(Str(L.Subtitle), Str(LtrbRect(64, 31, 352, 49)));
}

// ---- TUiRoundHost and TUiCard ----

TEST_F(UModernUIControls, RoundHostBorderFollowsFocusAndAlert)
{
    const TColor Alert = RgbColor(220, 40, 40);
    struct TCase { bool Focused; TColor AlertColor; TColor Border; int Width; };
    // An alert colour wins over the focus and also makes the border thicker; clNone means no
    // alert.
    const TCase Cases[] = {
        {false, clNone, UiColors.Line, 1},
        {true, clNone, UiColors.Accent, 1},
        {true, Alert, Alert, 2},
        {false, Alert, Alert, 2},
    };
    for (const int PPI : {96, 192}) {
        for (const TCase &C : Cases) {
            auto Host = Make<TUiRoundHost>(300, 40, PPI);
            Host->SetOuterRole(urBack);
            Host->SetFocusedLook(C.Focused);
            Host->SetAlertColor(C.AlertColor);
            Settle();
            // The alert border grows with the density, 2 at 96 and 4 at 192, while the normal
            // border stays one pixel at both.
            const int W = C.Width == 2 ? UiScale(2, PPI) : 1;
            const std::string What = ModernUIControlsHex(C.Border) + " at " + std::to_string(PPI);
            EXPECT_EQ(ModernUIControlsHex(Px(*Host, 0, 0)), ModernUIControlsHex(UiColors.Back)) << What;  // outside the corner
            for (int Y = 0; Y < W; ++Y)
                EXPECT_EQ(ModernUIControlsHex(Px(*Host, 150, Y)), ModernUIControlsHex(C.Border)) << What << " row " << Y;
            // The first row below the border already has the fill, so the border is neither
            // thinner nor thicker than W.
            EXPECT_EQ(ModernUIControlsHex(Px(*Host, 150, W)), ModernUIControlsHex(UiColors.Input)) << What;
            EXPECT_EQ(ModernUIControlsHex(Px(*Host, 150, 20)), ModernUIControlsHex(UiColors.Input)) << What;
        }
    }
    auto Host = Make<TUiRoundHost>(300, 40);
    TPaintCounter Paints(Host.get());
    // Both values are those of a new host, so nothing changes and nothing is painted.
    Host->SetFocusedLook(false);
    Host->SetAlertColor(clNone);
    Settle();
    EXPECT_EQ(Paints.Count, 0);
    Host->SetFocusedLook(true);
    Settle();
    EXPECT_EQ(Paints.Count, 1);
}

// OnLeave is raised only when the focus goes from inside the card to another control outside it.
// Moving between the card's fields, or losing the focus to nothing, does not count.
TEST_F(UModernUIControls, CardPaintsBarAndFrameAndReportsFocusLeaving)
{
    QWidget Window;
    Window.resize(600, 400);
    auto *Outside = new QLineEdit(&Window);
    Outside->setGeometry(10, 10, 100, 24);
    auto *Card = new TUiCard(&Window);
    Card->setGeometry(200, 50, 320, 240);
    auto *First = new QLineEdit(Card);
    First->setGeometry(20, 20, 100, 24);
    auto *Second = new QLineEdit(Card);
    Second->setGeometry(20, 60, 100, 24);
    int Leaves = 0;
    Card->OnLeave = [&](QObject *ASender) { Leaves += ASender == Card; };
    Window.show();
    // Focus events are only delivered in the active window, so the focus moves below have to wait
    // for the activation.
    QApplication::setActiveWindow(&Window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));

    First->setFocus();
    Second->setFocus();  // within the card
    Settle();
    EXPECT_EQ(Leaves, 0);
    Outside->setFocus();
    Settle();
    EXPECT_EQ(Leaves, 1);
    Outside->clearFocus();  // nothing focused: not a move to another control
    // Brings the focus back into the card so that clearFocus can take it away with no control as
    // successor. Leaves stays at 1, the one real move outside.
    First->setFocus();
    First->clearFocus();
    Settle();
    EXPECT_EQ(Leaves, 1);

    // Row 0 belongs to the frame, which is drawn over the bar, so of the bar only rows 1 and 2
    // remain visible and the panel starts at row 3.
    EXPECT_EQ(ModernUIControlsHex(Px(*Card, 160, 0)), ModernUIControlsHex(UiColors.Line));  // the frame over the bar
    EXPECT_EQ(ModernUIControlsHex(Px(*Card, 160, 1)), ModernUIControlsHex(UiColors.Accent));
    EXPECT_EQ(ModernUIControlsHex(Px(*Card, 160, 2)), ModernUIControlsHex(UiColors.Accent));
    EXPECT_EQ(ModernUIControlsHex(Px(*Card, 160, 3)), ModernUIControlsHex(UiColors.Panel));
    EXPECT_EQ(ModernUIControlsHex(Px(*Card, 0, 120)), ModernUIControlsHex(UiColors.Line));
    EXPECT_EQ(ModernUIControlsHex(Px(*Card, 319, 120)), ModernUIControlsHex(UiColors.Line));
    EXPECT_EQ(ModernUIControlsHex(Px(*Card, 160, 239)), ModernUIControlsHex(UiColors.Line));
    EXPECT_EQ(ModernUIControlsHex(Px(*Card, 300, 200)), ModernUIControlsHex(UiColors.Panel));
}

// ---- TUiTabStrip ----

TEST_F(UModernUIControls, TabWidthsNaturalClampedAndLongTitlesGiveWayFirst)
{
    for (const int PPI : {96, 144}) {
        auto S = [&](int AN) { return UiScale(AN, PPI); };
        // The bold text with 14 of padding on both sides, 22 more if the tab can be closed, kept
        // between 72 and 220. At 96 a closable title of 60 gives 60 + 28 + 22 = 110. Bold is
        // measured although not each tab may be active.
        auto Natural = [&](const QString &ATitle, bool AClosable) {
            const int W = FontWidth(ATitle, S(13), fsBold) + 2 * S(14) + (AClosable ? S(22) : 0);
            return std::clamp(W, S(72), S(220));
        };
        const std::string What = "ppi " + std::to_string(PPI);
        auto Strip = Make<TUiTabStrip>(1600, 40, PPI);
        const QStringList Titles = {"A", "Everyone", "a very long conversation title that will not fit",
                                    "B"};
        Strip->SetTabs(Titles, {false, true, true, true}, {}, 1);
        ASSERT_EQ(Strip->TabCount(), 4);
        EXPECT_EQ(Strip->TabRect(0).width(), S(72)) << What;   // at least 72
        EXPECT_EQ(Strip->TabRect(3).width(), S(72)) << What;   // closable, still 72
        EXPECT_EQ(Strip->TabRect(2).width(), S(220)) << What;  // at most 220
        int X = S(8);
        for (int I = 0; I < 4; ++I) {
            const QRect R = Strip->TabRect(I);
            // The tabs stand next to each other from 8 on with gaps of 4, 6 from the top: at 96
            // they are 40 - 12 = 28 high.
            EXPECT_EQ(Str(R), Str(QRect(X, S(6), Natural(Titles[I], I > 0), 40 - S(12)))) << What << " tab " << I;
            X += R.width() + S(4);
        }
        // The close box: 18 square, centred, 6 inside the right edge; none on the first tab.
        EXPECT_TRUE(Strip->TabCloseRect(0).isEmpty());
        const QRect R1 = Strip->TabRect(1);
        // right() + 1 is the tab's edge. At 96 the box starts 6 + 18 = 24 before it and, centred
        // in the height of 28, at 6 + 5 = 11 from the top.
        EXPECT_EQ(Str(Strip->TabCloseRect(1)),
                  Str(QRect(R1.right() + 1 - S(6) - S(18), R1.top() + (R1.height() - S(18)) / 2, S(18), S(18))));
        EXPECT_TRUE(Strip->TabRect(4).isEmpty());
        EXPECT_TRUE(Strip->TabCloseRect(-1).isEmpty());

        // Too many for the room: the longest titles give way first, to one common width, and
        // the short ones stay whole.
        QStringList Many;
        for (int I = 0; I < 6; ++I)
            Many << (I % 3 ? QStringLiteral("Station %1").arg(I) : QStringLiteral("Group of the night shift %1").arg(I));
        int Sum = 0;
        for (const QString &T : Many)
            Sum += Natural(T, true) + S(4);
        // Sum counts a gap after each of the six tabs. What the row needs is Sum - 4 + 2 * 8 = Sum
        // + 12, so at 96 a width of Sum - 60 is 72 too small, and the two long titles, tabs 0 and
        // 3, have to give that up between them.
        Strip->resize(Sum - S(60), 40);
        Strip->SetTabs(Many, QList<bool>(6, true), {}, 0);
        // Zero until the first long tab sets it; the second long tab must then have the same
        // width.
        int Cap = 0;
        X = S(8);
        for (int I = 0; I < 6; ++I) {
            const QRect R = Strip->TabRect(I);
            if (I % 3)
                EXPECT_EQ(R.width(), Natural(Many[I], true)) << What << " tab " << I;
            else if (Cap == 0)
                Cap = R.width();
            else
                EXPECT_EQ(R.width(), Cap) << What << " tab " << I;
            EXPECT_EQ(R.left(), X) << What;
            X += R.width() + S(4);
        }
        EXPECT_LT(Cap, Natural(Many[0], true)) << What;
        // X is one gap past the last tab. Taken back by that gap, it has to stay within the right
        // margin.
        EXPECT_LE(X - S(4), Strip->width() - S(8)) << What;
        EXPECT_TRUE(Strip->TabListRect().isEmpty()) << What;  // everything in view
    }
}

// Tabs that do not fit even at their least width (an icon and a readable start of the title)
// scroll: the active one comes into view, the scroll buttons, the wheel and the arrow keys move
// the row, and the list button offers every tab.
TEST_F(UModernUIControls, TabRowScrollsAndListsWhatDoesNotFit)
{
    auto Strip = Make<TUiTabStrip>(520, 40);
    QStringList Titles, Glyphs;
    for (int I = 0; I < 10; ++I) {
        Titles << QStringLiteral("Conversation number %1").arg(I);
        Glyphs << QString(QChar(0xE8BD));
    }
    Strip->SetTabs(Titles, QList<bool>(10, true), {}, 7, Glyphs);
    std::vector<int> Clicks;
    Strip->OnTabClick = [&](QObject *, int AIndex) { Clicks.push_back(AIndex); };
    // A tab scrolled out of view has an empty rectangle, so this lists the indices on show in
    // order.
    auto InView = [&] {
        std::vector<int> Shown;
        for (int I = 0; I < Strip->TabCount(); ++I)
            if (!Strip->TabRect(I).isEmpty())
                Shown.push_back(I);
        return Shown;
    };
    // Read once and clicked throughout the test: the buttons stay in place while the tabs move
    // beside them.
    const QRect Left = Strip->ScrollLeftRect(), Right = Strip->ScrollRightRect(), List = Strip->TabListRect();
    ASSERT_FALSE(List.isEmpty());
    std::vector<int> Shown = InView();
    ASSERT_GE(Shown.size(), 2u);
    EXPECT_NE(std::find(Shown.begin(), Shown.end(), 7), Shown.end()) << "the active tab is in view";
    for (const int I : Shown) {
        EXPECT_FALSE(Strip->TabRect(I).intersects(Left)) << I;
        // Even at its least width a tab leaves room for six letters of the title and the ellipsis,
        // measured in bold.
        EXPECT_GE(Strip->TabTextRect(I).width(), FontWidth("Conver" + QString(QChar(0x2026)), 13, fsBold)) << I;
    }

    // The row runs to its end and back, never further.
    const int First = Strip->FirstShown();
    QTest::mouseClick(Strip.get(), Qt::LeftButton, {}, Left.center());
    EXPECT_EQ(Strip->FirstShown(), First - 1);
    // Twelve clicks for ten tabs are more than the row can move, so the extra ones must stop at
    // the end, with tab 9 the last on show.
    for (int I = 0; I < 12; ++I)
        QTest::mouseClick(Strip.get(), Qt::LeftButton, {}, Right.center());
    EXPECT_EQ(InView().back(), 9);
    const int Last = Strip->FirstShown();
    // 120 is one notch of a usual wheel, turned away from the user; it moves the row back by one
    // tab.
    QWheelEvent Up(QPointF(50, 20), Strip->mapToGlobal(QPointF(50, 20)), {}, QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Strip.get(), &Up);
    EXPECT_EQ(Strip->FirstShown(), Last - 1);
    // So far only the row was moved. Scrolling by button or wheel must not choose a tab.
    EXPECT_TRUE(Clicks.empty());

    // Home brings the keyboard to the first tab, scrolled into view.
    Strip->setFocus(Qt::TabFocusReason);
    // The keyboard's tab is held apart from the active one: Home and End move FocusItem and scroll
    // it into view, and no click is raised for them, as the list of clicks below confirms.
    QTest::keyClick(Strip.get(), Qt::Key_Home);
    EXPECT_EQ(Strip->FirstShown(), 0);
    EXPECT_EQ(Strip->FocusItem(), 0);
    QTest::keyClick(Strip.get(), Qt::Key_End);
    EXPECT_EQ(Strip->FocusItem(), 9);
    EXPECT_FALSE(Strip->TabRect(9).isEmpty());

    // The list: every title, the active one checked; picking one is a click on it.
    QTest::mouseClick(Strip.get(), Qt::LeftButton, {}, List.center());
    // The click returns while the menu is open, so it can be found by its object name among the
    // strip's children.
    auto *Menu = Strip->findChild<QMenu *>("TabListMenu");
    ASSERT_NE(Menu, nullptr);
    ASSERT_EQ(Menu->actions().size(), 10);
    // A menu caption may carry a "&" for its keyboard letter, which is taken out before the
    // comparison.
    EXPECT_EQ(WithoutMnemonic(Menu->actions().at(2)->text()), Titles[2]);
    EXPECT_TRUE(Menu->actions().at(7)->isChecked());
    Menu->actions().at(2)->trigger();
    // Exactly one entry, raised through the same OnTabClick as a click on the tab itself.
    EXPECT_EQ(Clicks, std::vector<int>{2});
    Menu->close();

    QString Hint;
    QRect Area;
    ASSERT_TRUE(Strip->HintAt(List.center(), Hint, Area));
    EXPECT_EQ(Area, List);

    // Room for all of them again: no buttons, every tab in view.
    Strip->resize(4000, 40);
    Settle();
    EXPECT_EQ(InView().size(), 10u);
    EXPECT_TRUE(Strip->TabListRect().isEmpty());
}

TEST_F(UModernUIControls, TabClicksAndCloses)
{
    auto Strip = Make<TUiTabStrip>(800, 40);
    Strip->SetTabs({"Everyone", "alpha", "bravo"}, {false, true, true}, {}, 0);
    std::vector<std::string> Events;
    Strip->OnTabClick = [&](QObject *, int AIndex) { Events.push_back("click " + std::to_string(AIndex)); };
    Strip->OnTabClose = [&](QObject *, int AIndex) { Events.push_back("close " + std::to_string(AIndex)); };
    struct TCase { Qt::MouseButton Button; QPoint At; const char *Want; };
    const QPoint Body0 = Strip->TabRect(0).center(), Body1(Strip->TabRect(1).left() + 16, 20);
    const QPoint Close1 = Strip->TabCloseRect(1).center();
    // Want is null where nothing may happen. The left button closes only in the close box, the
    // middle one anywhere on the tab, and neither closes a tab that is not closable.
    const TCase Cases[] = {
        {Qt::LeftButton, Body0, "click 0"},
        {Qt::LeftButton, Body1, "click 1"},
        {Qt::LeftButton, Close1, "close 1"},
        {Qt::MiddleButton, Body1, "close 1"},
        {Qt::MiddleButton, Body0, nullptr},  // not closable
        {Qt::RightButton, Body1, nullptr},
        {Qt::LeftButton, QPoint(790, 20), nullptr},  // beyond the tabs
        {Qt::LeftButton, QPoint(Body1.x(), 2), nullptr},  // above them
    };
    for (const TCase &C : Cases) {
        Events.clear();
        QTest::mouseClick(Strip.get(), C.Button, {}, C.At);
        EXPECT_EQ(Events, C.Want ? std::vector<std::string>{C.Want} : std::vector<std::string>{})
            << int(C.Button) << " at " << C.At.x() << "," << C.At.y();
    }

    // A close handler that removes the tab it was asked to close.
    Strip->OnTabClose = [&](QObject *, int) { Strip->SetTabs({"Everyone"}, {false}, {}, 0); };
    QTest::mouseClick(Strip.get(), Qt::LeftButton, {}, Strip->TabCloseRect(2).center());
    EXPECT_EQ(Strip->TabCount(), 1);

    QString Hint;
    QRect Area;
    Strip->SetTabs({"Everyone", "alpha"}, {false, true}, {}, 0);
    // The close box is asked before the tab around it and has its own text and area; 16 from the
    // left edge the point is on the title and gives the whole tab.
    ASSERT_TRUE(Strip->HintAt(Strip->TabCloseRect(1).center(), Hint, Area));
    EXPECT_EQ(Hint, "Close this tab");
    EXPECT_EQ(Area, Strip->TabCloseRect(1));
    ASSERT_TRUE(Strip->HintAt(QPoint(Strip->TabRect(1).left() + 16, 20), Hint, Area));
    EXPECT_EQ(Hint, "alpha");
    EXPECT_EQ(Area, Strip->TabRect(1));
    EXPECT_FALSE(Strip->HintAt(QPoint(790, 20), Hint, Area));
}

TEST_F(UModernUIControls, SetTabsRepaintsOnlyOnARealChange)
{
    auto Strip = Make<TUiTabStrip>(800, 40);
    Strip->SetTabs({"a", "b"}, {false, true}, {0, 0.5}, 0);
    Settle();
    TPaintCounter Paints(Strip.get());
    struct TCase { QStringList Titles; QList<bool> Closable; QList<double> Glow; int Active; bool Repaints; };
    // The rows build on each other: each is compared with the tabs the row before left behind, so
    // their order matters and a new row belongs at the end. Short lists are filled up, which is
    // why leaving out flags that were false is no change, but leaving out a glow of 0.52 is.
    const TCase Cases[] = {
        {{"a", "b"}, {false, true}, {0, 0.5}, 0, false},
        {{"a", "b"}, {false, true}, {0, 0.505}, 0, false},  // a glow step of 0.005
        {{"a", "b"}, {false, true}, {0, 0.52}, 0, true},
        {{"a", "b"}, {false, true}, {0, 0.52}, 1, true},
        {{"a", "c"}, {false, true}, {0, 0.52}, 1, true},
        {{"a", "c"}, {false, false}, {0, 0.52}, 1, true},
        {{"a", "c"}, {}, {0, 0.52}, 1, false},  // missing flags are false
        {{"a", "c"}, {}, {}, 1, true},          // missing glows are 0
        {{"a", "c", "d"}, {}, {}, 1, true},
    };
    for (size_t I = 0; I < std::size(Cases); ++I) {
        const TCase &C = Cases[I];
        Paints.Count = 0;
        Strip->SetTabs(C.Titles, C.Closable, C.Glow, C.Active);
        Settle();
        // Only whether it painted is compared, not how often.
        EXPECT_EQ(Paints.Count > 0, C.Repaints) << "case " << I;
    }
    EXPECT_FALSE(Strip->Tab(1).Closable);
    EXPECT_EQ(Strip->Tab(2).Glow, 0);
}

TEST_F(UModernUIControls, TabColoursForActiveHoveredGlowingAndCloseBox)
{
    auto Strip = Make<TUiTabStrip>(800, 40);
    Strip->SetGlowColor(RgbColor(255, 200, 0));
    Strip->SetTabs({"Everyone", "alpha", "bravo", "charlie"}, {false, true, true, true}, {0, 0, 1, 0}, 0);
    // On the close box of tab 1, which hovers both the tab and its box. With tab 0 active, tab 2
    // at full glow and tab 3 plain, the four tabs show four different fills.
    MoveTo(*Strip, Strip->TabCloseRect(1).center());
    EXPECT_EQ(Strip->HoverIndex(), 1);
    EXPECT_TRUE(Strip->HoverClose());
    Settle();
    // 5 from the left is inside the shape and before the text, which starts at 14. Reads the
    // rectangle anew each time and paints the strip for it.
    auto Fill = [&](int AI) { const QRect R = Strip->TabRect(AI); return ModernUIControlsHex(Px(*Strip, R.left() + 5, R.center().y())); };
    // The fill of a tab whose glow is 1: a 0.45 share of the glow colour over the chip background.
    const TColor Glow = BlendColor(UiColors.ChipBack, RgbColor(255, 200, 0), 0.45);
    EXPECT_EQ(Fill(0), ModernUIControlsHex(UiColors.Selected));
    EXPECT_EQ(Fill(1), ModernUIControlsHex(UiColors.Hover));
    EXPECT_EQ(Fill(2), ModernUIControlsHex(Glow));
    EXPECT_EQ(Fill(3), ModernUIControlsHex(UiColors.Panel));
    const QRect R0 = Strip->TabRect(0);
    EXPECT_EQ(ModernUIControlsHex(Px(*Strip, R0.center().x(), R0.bottom() - 1)), ModernUIControlsHex(UiColors.Accent));  // underline
    EXPECT_EQ(ModernUIControlsHex(Px(*Strip, 400, 39)), ModernUIControlsHex(UiColors.Line));
    // The hovered close box: a circle towards the text colour under the "x".
    const QRect Box = Strip->TabCloseRect(1);
    // Two below the top of the box is within the circle but still above the "x", so the fill is
    // read and not the sign.
    EXPECT_EQ(ModernUIControlsHex(Px(*Strip, Box.center().x(), Box.top() + 2)), ModernUIControlsHex(BlendColor(UiColors.Hover, UiColors.Text, 0.16)));
    // Texts: the glowing tab's readable on its fill, the plain one muted.
    EXPECT_TRUE(Shows(*Strip, Strip->TabRect(2).adjusted(14, 0, 0, 0), ContrastTextColor(Glow)));
    // The 30 taken off at the right leaves out the close box, which reaches 24 in from the edge;
    // for tab 0 below, the 4 at the bottom leave out the underline.
    EXPECT_TRUE(Shows(*Strip, Strip->TabRect(3).adjusted(14, 0, -30, 0), UiColors.Muted));
    EXPECT_TRUE(Shows(*Strip, Strip->TabRect(0).adjusted(14, 0, -10, -4), UiColors.Text));

    MoveTo(*Strip, QPoint(Strip->TabRect(1).left() + 16, 20));  // off the close box
    EXPECT_FALSE(Strip->HoverClose());
    Leave(*Strip);
    EXPECT_EQ(Strip->HoverIndex(), -1);
    Settle();
    EXPECT_EQ(Fill(1), ModernUIControlsHex(UiColors.Panel));
}
