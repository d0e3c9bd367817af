// The Object Library tab's layout pass, its colours and its painting: the header with the
// version pill and status dot, the list rows, the owner-drawn combo boxes, the property grid and
// the symbol preview.

#include "mapobjects/UObjLibraryDlg.h"

#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "ui/UOwnerDrawDelegate.h"
#include "mapobjects/UMilDraw.h"
#include "mapobjects/UObjLibraryParts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace {

// Only the cells are drawn by the tab: the delegate paints the cell, the view its editor.
class TGridDelegate : public QStyledItemDelegate
{
public:
    using TDraw = std::function<void(QPainter &, const QStyleOptionViewItem &, const QModelIndex &)>;
    TGridDelegate(QObject *AParent, TDraw ADraw) : QStyledItemDelegate(AParent), FDraw(std::move(ADraw)) {}
    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        // The painter's state is saved around the callback because FDraw sets its own font and
        // pen, and these would otherwise carry over into the next cell. FDraw must hold a
        // function: calling an empty std::function throws.
        APainter->save();
        FDraw(*APainter, AOption, AIndex);
        APainter->restore();
    }

private:
    TDraw FDraw;
};

bool RowSelected(const QStyleOptionViewItem &AOption)
{
    return AOption.state & QStyle::State_Selected;
}

// The right panel's button row at 96 dpi: New, Duplicate and Remove from the left, then the gap
// the editor keeps before Revert and Save, Save's width and the margin. Narrower, Revert and Save
// go on a second row.
constexpr int RightMinWidth = 20 + 72 + 8 + 88 + 8 + 84 + 104 + 84 + 20;
// The editor at its narrowest: the label column, a 140-pixel field, the preview at 72 and margins.
constexpr int RightNarrowWidth = 144 + 140 + 16 + 72 + 20;

}  // namespace

// ---- TObjCombo

TObjCombo::TObjCombo(QWidget *AParent) : QComboBox(AParent)
{
    setMaxVisibleItems(16);
    ClearStyleElements(this);
    // The view does not take ownership of a delegate, so the combo is its parent and deletes it.
    // Both callbacks read OnDrawItem and FRowHeight when they are called, so either can be set
    // after construction. Until OnDrawItem is set the rows stay undrawn.
    view()->setItemDelegate(new TOwnerDrawDelegate(
        this,
        [this](QPainter &P, int ARow, const QStyleOptionViewItem &O) {
            if (OnDrawItem)
                OnDrawItem(P, ARow, O.rect, RowSelected(O), false);
        },
        [this](int) { return FRowHeight; }));
}

// The layout pass calls this on each resize, so an unchanged height returns early and spares the
// popup a new layout. A changed one needs doItemsLayout, since the view would otherwise keep the
// row positions it worked out from the old height.
void TObjCombo::SetRowHeight(int AHeight)
{
    if (AHeight == FRowHeight)
        return;
    FRowHeight = AHeight;
    view()->doItemsLayout();
}

// The style draws only the combo's frame and arrow. The content of the closed field comes from
// OnDrawItem, the same callback that draws the popup rows, here with its last argument true so
// that it can tell the two apart.
void TObjCombo::paintEvent(QPaintEvent *)
{
    QStylePainter P(this);
    QStyleOptionComboBox O;
    initStyleOption(&O);
    // Text and icon are taken out of the option so that no style can draw them beneath the
    // owner-drawn content.
    O.currentText.clear();
    O.currentIcon = QIcon();
    P.drawComplexControl(QStyle::CC_ComboBox, O);
    const QRect Edit = style()->subControlRect(QStyle::CC_ComboBox, &O, QStyle::SC_ComboBoxEditField, this);
    if (OnDrawItem) {
        P.save();
        // The clip keeps a long caption or a wide symbol off the arrow button. The row passed on
        // is -1 when nothing is selected, so a callback has to accept that.
        P.setClipRect(Edit);
        OnDrawItem(P, currentIndex(), Edit, false, true);
        P.restore();
    }
}

// ---- The property grid

void TObjGridHeader::paintSection(QPainter *APainter, const QRect &ARect, int ALogicalIndex) const
{
    // The base class is not called: without OnDrawSection a section stays blank, and with it the
    // callback draws background, text and lines itself.
    if (OnDrawSection) {
        APainter->save();
        OnDrawSection(*APainter, ARect, ALogicalIndex);
        APainter->restore();
    }
}

TObjGrid::TObjGrid(QWidget *AParent) : QTableWidget(AParent)
{
    // The own header goes in before the columns and labels are set, because setHorizontalHeader
    // replaces the table's header and the later calls should reach this one.
    FHeader = new TObjGridHeader(this);
    setHorizontalHeader(FHeader);
    setColumnCount(2);
    setRowCount(1);
    setHorizontalHeaderLabels({"Property", "Default value"});
    verticalHeader()->hide();
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(true);
    // LayoutRight sets both column widths itself, so the last section must not stretch on its own.
    horizontalHeader()->setStretchLastSection(false);
    ClearStyleElements(this);
}

// Ends an open cell edit and keeps what was typed, so that a following read through Cell sees it.
// The editor is found as the focus widget inside the grid; when the focus is elsewhere nothing is
// committed or closed here.
void TObjGrid::EndEditing()
{
    if (state() != EditingState)
        return;
    QWidget *Editor = QApplication::focusWidget();
    if (Editor && isAncestorOf(Editor)) {
        // Commit comes before close: closing alone would drop the typed text. NoHint closes the
        // editor without opening the next cell's.
        commitData(Editor);
        closeEditor(Editor, QAbstractItemDelegate::NoHint);
    }
}

// A table cell has no item until one is set, so a missing item reads as empty text, just like a
// cell that was cleared.
QString TObjGrid::Cell(int ARow, int ACol) const
{
    const QTableWidgetItem *I = item(ARow, ACol);
    return I ? I->text() : QString();
}

void TObjGrid::SetCell(int ARow, int ACol, const QString &AText)
{
    // An existing item is reused, which keeps its other data and flags. A new one passes to the
    // table, which owns and deletes it.
    if (QTableWidgetItem *I = item(ARow, ACol))
        I->setText(AText);
    else
        setItem(ARow, ACol, new QTableWidgetItem(AText));
}

// ---- Layout

int TObjLibraryForm::Px(int A96) const
{
    // Sizes in this form are written for 96 dpi and scaled here to the form's current density.
    // Sums are best scaled in one go, as MissionRowWraps does, since separately rounded parts can
    // differ from the rounded whole by a pixel or so.
    return UiScale(A96, FormCurrentPPI(this));
}

void TObjLibraryForm::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    LayoutPass();
}

// Places the panels from the form's size, renews the heights that depend on the density, then lays
// out each panel's inside. The panels must get their geometry first, because LayoutLeft,
// LayoutRight and LayoutBottom read their widths and heights from it.
void TObjLibraryForm::LayoutPass()
{
    // The child pointers are null until the controls are built, and a resize can arrive before
    // that; FReady holds the pass back. FInLayout stops a pass that is set off from within this
    // one.
    if (!FReady || FInLayout)
        return;
    FInLayout = true;
    const int W = width(), H = height();
    const int TopH = Px(64), BottomH = Px(MissionRowWraps() ? 130 : 92);
    // On a narrow form the editor gives way first (its buttons on two rows, a smaller preview), so
    // that the list keeps room for the names; then the list, down to 180.
    int LeftW = std::max(std::min(Px(340), W / 2), Px(220));
    // At 96 dpi the editor wants 488 and needs at least 392. A form 900 wide gives the list 340
    // and the editor 560. At 700 the editor would get 360, so the list shrinks to 700 - 392 = 308.
    // At 500 that sum gives 108, so the list stops at 180 and the editor gets 320.
    if (W - LeftW < Px(RightMinWidth))
        LeftW = std::max(std::min(LeftW, W - Px(RightNarrowWidth)), Px(180));
    FTop->setGeometry(0, 0, W, TopH);
    FHeader->setGeometry(0, 0, W, TopH);
    // On a very low form the bottom strip stops at the header's lower edge and runs out of view
    // below, while the middle part shrinks to height 0 instead of going negative.
    FBottom->setGeometry(0, std::max(H - BottomH, TopH), W, BottomH);
    const int MidH = std::max(H - TopH - BottomH, 0);
    FLeft->setGeometry(0, TopH, LeftW, MidH);
    FRight->setGeometry(LeftW, TopH, std::max(W - LeftW, 0), MidH);

    // The height is stored in each item, so rows added since the last pass and rows sized for
    // another density are both brought up to date here. It has to match the 48 that the list's
    // delegate reports in InstallPainters.
    for (int R = 0; R < FList->count(); ++R)
        if (FList->item(R)->sizeHint().height() != Px(48))
            FList->item(R)->setSizeHint(QSize(1, Px(48)));
    FCmbSym->SetRowHeight(Px(26));
    for (TObjCombo *C : {FCmbFilter, FCmbAff, FCmbMission})
        C->SetRowHeight(Px(18));
    if (FGrid->verticalHeader()->defaultSectionSize() != Px(24)) {
        // The minimum is lowered first, as the header's own minimum comes from the font and style
        // and could be more than the wanted row height.
        FGrid->verticalHeader()->setMinimumSectionSize(1);
        FGrid->verticalHeader()->setDefaultSectionSize(Px(24));
        FGrid->horizontalHeader()->setFixedHeight(Px(24));
    }
    LayoutLeft();
    LayoutRight();
    LayoutBottom();
    FInLayout = false;
}

// Stacks the search field, the filter, the check box row and the list. The list's top depends on
// whether the count fits beside the check box, so that is decided before the list is placed.
void TObjLibraryForm::LayoutLeft()
{
    const int W = FLeft->width(), H = FLeft->height();
    FEdSearch->setGeometry(Px(12), Px(12), W - Px(24), Px(24));
    FCmbFilter->setGeometry(Px(12), Px(44), W - Px(24), Px(24));
    FChkRemoved->setGeometry(Px(12), Px(78), Px(18), Px(18));
    FLblRemoved->adjustSize();
    FLblRemoved->move(Px(34), Px(79));
    // The count right of "Show removed" where both fit ("1234 of 1234" at most), else on a line
    // of its own below it.
    const int CountX = std::max(W - Px(142), FLblRemoved->x() + FLblRemoved->width() + Px(8));
    // The need is measured from a fixed sample, not from the current count, so the list does not
    // jump up and down while the numbers change during a search.
    const int CountNeed = FLblCount->fontMetrics().horizontalAdvance(QStringLiteral("1234 of 1234")) + Px(4);
    const bool OwnLine = W - Px(12) - CountX < CountNeed;
    const int ListY = OwnLine ? Px(126) : Px(106);
    if (OwnLine)
        FLblCount->setGeometry(Px(12), Px(100), W - Px(24), Px(18));
    else
        FLblCount->setGeometry(CountX, Px(79), W - Px(12) - CountX, Px(18));
    FList->setGeometry(Px(6), ListY, W - Px(12), std::max(H - ListY - Px(6), 0));
    // The example of what to search for, where it fits; the field's tip says it always.
    const QString Example = QStringLiteral("Search name, category, symbol or property");
    FEdSearch->setToolTip(Example);
    // The 14 pixels allow for the field's inner margins, so the example is shown only when it can
    // be read to its end.
    FEdSearch->setPlaceholderText(FEdSearch->fontMetrics().horizontalAdvance(Example) + Px(14) <= FEdSearch->width()
                                      ? Example
                                      : QStringLiteral("Search"));
}

// Lays out the editor from the top down. Dy is the height of the extra button row, 28 + 8 at 96
// dpi or 0, and is added to everything below the first row, so any control added there has to
// include it too.
void TObjLibraryForm::LayoutRight()
{
    const int W = FRight->width(), H = FRight->height();
    FSepV->setGeometry(0, 0, 1, H);
    const int Top = Px(12), BH = Px(28);
    FBtnNew->setGeometry(Px(20), Top, Px(72), BH);
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 to reach the next free
    // one before adding the gap.
    FBtnDup->setGeometry(FBtnNew->geometry().right() + 1 + Px(8), Top, Px(88), BH);
    FBtnRemove->setGeometry(FBtnDup->geometry().right() + 1 + Px(8), Top, Px(84), BH);
    // Too narrow for one row: Revert and Save on a row of their own at the right, the editor below.
    const bool TwoRows = W < Px(RightMinWidth);
    const int Dy = TwoRows ? BH + Px(8) : 0;
    // In one row Save keeps 104 from Remove's edge, which is room for Revert (84) with its gaps.
    // At 96 dpi and width 488, Remove ends at 280, Save starts at 384 and Revert at 384 - 92 =
    // 292.
    const int SaveX = TwoRows ? W - Px(104) : std::max(W - Px(104), FBtnRemove->geometry().right() + 1 + Px(104));
    FBtnSave->setGeometry(SaveX, Top + Dy, Px(84), BH);
    FBtnRevert->setGeometry(SaveX - Px(92), Top + Dy, Px(84), BH);

    // The preview narrows to 72 before the fields go below 140.
    const int PW = std::clamp(W - Px(180) - Px(140), Px(72), Px(132));
    const int E = std::max(W - Px(180) - PW, Px(140));
    const int EX = Px(144), LX = Px(20);
    FPreview->setGeometry(Px(160) + E, Px(56) + Dy, PW, Px(100));
    // Places one label with its editor. The tops and the height are given at 96 dpi and scaled
    // here, but AW is already in device pixels because it comes from E, so it must not be scaled
    // again.
    const auto Row = [&](QLabel *ALabel, QWidget *AEditor, int AEdTop, int ALblTop, int AW, int AH) {
        ALabel->adjustSize();
        ALabel->move(LX, Px(ALblTop) + Dy);
        AEditor->setGeometry(EX, Px(AEdTop) + Dy, AW, Px(AH));
    };
    Row(FLblName, FEdName, 56, 60, E, 24);
    Row(FLblCat, FCmbCat, 90, 94, E, 24);
    Row(FLblSym, FCmbSym, 124, 132, E, 32);
    Row(FLblAff, FCmbAff, 166, 170, std::min(E, Px(200)), 24);
    Row(FLblSidc, FEdSidc, 200, 204, std::min(E, Px(200)), 24);
    FLblNote->adjustSize();
    FLblNote->move(FEdSidc->geometry().right() + 1 + Px(10), Px(204) + Dy);
    FLblProps->adjustSize();
    FLblProps->move(LX, Px(252) + Dy);
    const int DelX = std::max(W - Px(130), Px(260));
    FBtnDelField->setGeometry(DelX, Px(244) + Dy, Px(110), BH);
    FBtnAddField->setGeometry(DelX - Px(104), Px(244) + Dy, Px(96), BH);
    // The height leaves 16 below the grid (296 - 280). The 56 keep the header and at least one row
    // of 24 each visible on a low form, even if the grid then reaches past the panel.
    FGrid->setGeometry(LX, Px(280) + Dy, std::max(W - Px(40), Px(200)), std::max(H - Px(296) - Dy, Px(56)));
    const QScrollBar *Bar = FGrid->verticalScrollBar();
    // The columns have to fill the visible width exactly, since the grid has no horizontal scroll
    // bar: anything wider could not be scrolled to. With 400 free pixels they become 152 and 248.
    const int Client = FGrid->width() - 2 * FGrid->frameWidth() - (Bar->isVisible() ? Bar->width() : 0);
    const int C0 = std::max(Client * 38 / 100, Px(90));
    FGrid->setColumnWidth(0, C0);
    FGrid->setColumnWidth(1, std::max(Client - C0, Px(90)));
}

// Places the library row and, below it, the missions. The row's height in LayoutPass (92 or 130)
// and the button tops here (50 or 88) both follow MissionRowWraps and have to change together;
// either way 14 remain below the buttons.
void TObjLibraryForm::LayoutBottom()
{
    const int W = FBottom->width();
    const int BH = Px(28), Gap = Px(8);
    FSepH->setGeometry(0, 0, W, 1);
    FLblLibRow->adjustSize();
    FLblLibRow->move(Px(20), Px(19));
    int X = Px(92);
    // X starts after the label column and moves on by each button's width and gap, so the order of
    // this list is the order on screen.
    for (auto [Button, Width] : {std::pair{FBtnSend, 160}, std::pair{FBtnImport, 92}, std::pair{FBtnExport, 92}}) {
        Button->setGeometry(X, Px(12), Px(Width), BH);
        X += Px(Width) + Gap;
    }
    FLblMisRow->adjustSize();
    FLblMisRow->move(Px(20), Px(57));
    // Too narrow for the combo and the five buttons in one row: the buttons go on a row below.
    const bool Wraps = MissionRowWraps();
    // In one row the combo is at most 240 wide, unless a mission's caption needs more (missions of
    // one name are told apart by their captions' ends): then as wide as the longest caption, as
    // far as the row has room.
    const int CW = Wraps ? std::max(W - Px(112), Px(120))
                         : std::clamp(W - Px(640), Px(120), std::max(Px(240), MissionComboNeed()));
    FCmbMission->setGeometry(Px(92), Px(52), CW, Px(24));
    X = Wraps ? Px(92) : Px(92) + CW + Gap;
    for (auto [Button, Width] : {std::pair{FBtnMisNew, 72}, std::pair{FBtnMisRename, 84},
                                 std::pair{FBtnMisDelete, 76}, std::pair{FBtnMisExport, 124},
                                 std::pair{FBtnMisImport, 124}}) {
        Button->setGeometry(X, Px(Wraps ? 88 : 50), Px(Width), BH);
        X += Px(Width) + Gap;
    }
}

// Measures the width at which no caption is cut off. The insets 6 and 4 are those of DrawTextRow
// and must follow it when it changes.
int TObjLibraryForm::MissionComboNeed() const
{
    // The caption is drawn in the form's font, inset 6 and 4 in the combo's edit field.
    QStyleOptionComboBox O;
    O.initFrom(FCmbMission);
    // The rectangle's width is arbitrary but ample. What counts is the difference between it and
    // the edit field, which is the room the style takes for frame and arrow.
    O.rect = QRect(0, 0, Px(1000), Px(24));
    const int Frame =
        O.rect.width() - FCmbMission->style()->subControlRect(QStyle::CC_ComboBox, &O, QStyle::SC_ComboBoxEditField,
                                                              FCmbMission).width();
    const QFontMetrics Fm(font());
    int Widest = 0;
    for (int I = 0; I < FCmbMission->count(); ++I)
        Widest = std::max(Widest, Fm.horizontalAdvance(FCmbMission->itemText(I)));
    return Widest + Px(6) + Px(4) + Frame + 1;
}

bool TObjLibraryForm::MissionRowWraps() const
{
    // Label column 92, the combo at its narrowest 120, five buttons with their gaps, margin 20.
    return width() < Px(92 + 120 + 8 + 72 + 8 + 84 + 8 + 76 + 8 + 124 + 8 + 124 + 20);
}

// ---- Theme

void TObjLibraryForm::ApplyTheme()
{
    // Gives each control its palette from UiColors. The loop sets the general colours by control
    // type, and the lines after it override single controls, so they have to stay behind it. The
    // controls and menus must exist by now; FReady guards only the repainting at the end.
    ClearStyleElements(this);
    setAutoFillBackground(true);
    SetPaletteColor(this, QPalette::Window, UiColors.Panel);
    for (QWidget *W : findChildren<QWidget *>()) {
        if (auto *L = qobject_cast<QLabel *>(W)) {
            L->setAutoFillBackground(false);  // transparent on its panel
            // The dynamic property "Tag" selects the colour: 1 on a label means muted text, 2 on a
            // plain widget below means a separator line. Plain widgets without the property are
            // left alone by the loop.
            SetPaletteColor(L, QPalette::WindowText, L->property("Tag").toInt() == 1 ? UiColors.Muted : UiColors.Text);
        } else if (qobject_cast<QLineEdit *>(W) || qobject_cast<QComboBox *>(W)) {
            for (auto Role : {QPalette::Base, QPalette::Button})
                SetPaletteColor(W, Role, UiColors.Input);
            for (auto Role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
                SetPaletteColor(W, Role, UiColors.Text);
            SetPaletteColor(W, QPalette::PlaceholderText, UiColors.Muted);
        } else if (W->property("Tag").isValid() && !qobject_cast<QPushButton *>(W)) {
            W->setAutoFillBackground(true);
            SetPaletteColor(W, QPalette::Window, W->property("Tag").toInt() == 2 ? UiColors.Line : UiColors.Panel);
        }
    }
    for (QWidget *P : {FTop, FBottom})
        SetPaletteColor(P, QPalette::Window, UiColors.Panel);
    // The loop has just given this field the input colour as it is a line edit; the panel colour
    // sets it apart from the fields beside it.
    SetPaletteColor(FEdSidc, QPalette::Base, UiColors.Panel);
    for (auto Role : {QPalette::Base, QPalette::Window, QPalette::Button})
        SetPaletteColor(FChkRemoved, Role, UiColors.Panel);
    SetPaletteColor(FChkRemoved, QPalette::Text, UiColors.Text);
    SetPaletteColor(FList, QPalette::Base, UiColors.Panel);
    SetPaletteColor(FList, QPalette::Text, UiColors.Text);
    SetPaletteColor(FGrid, QPalette::Base, UiColors.Input);
    SetPaletteColor(FGrid, QPalette::Text, UiColors.Text);
    for (auto Role : {QPalette::Window, QPalette::Button, QPalette::Base})
        SetPaletteColor(FGrid->horizontalHeader(), Role, UiColors.Panel);
    // The scroll bars in the scheme's colours, not the desktop style's.
    for (QWidget *Bar : std::initializer_list<QWidget *>{FList->verticalScrollBar(), FGrid->verticalScrollBar()}) {
        for (auto Role : {QPalette::Window, QPalette::Button, QPalette::Base})
            SetPaletteColor(Bar, Role, UiColors.Panel);
        for (auto Role : {QPalette::Light, QPalette::Midlight})
            SetPaletteColor(Bar, Role, UiColors.Hover);
        for (auto Role : {QPalette::Mid, QPalette::Dark, QPalette::Shadow})
            SetPaletteColor(Bar, Role, UiColors.Line);
        SetPaletteColor(Bar, QPalette::ButtonText, UiColors.Muted);
    }
    for (QMenu *M : {FPopImport, FPopExport}) {
        SetPaletteColor(M, QPalette::Window, UiColors.Panel);
        SetPaletteColor(M, QPalette::WindowText, UiColors.Text);
    }
    // The colour is stored, not looked up while painting, so HeaderPaint shows the old scheme's
    // dot until this has run again.
    FStatusColor = FReady && CanEdit() ? UiColors.Online : UiColors.Muted;
    if (FReady) {
        UpdateButtons();
        update();
        FHeader->update();
        FPreview->update();
        FList->viewport()->update();
        FGrid->viewport()->update();
    }
}

// ---- Painting

QRect TObjLibraryForm::PillRect()
{
    // The fonts and the title's text must be those HeaderPaint uses, or the pill would no longer
    // sit beside the title. With a title 140 wide and a text of 66 at 96 dpi, the pill starts at
    // 20 + 140 + 14 = 174 and is 66 + 18 = 84 wide.
    const int X0 = Px(20);
    const QFontMetrics Title(CanvasFont(Px(20), fsBold));
    const QFontMetrics Pill(CanvasFont(Px(11), fsBold));
    const int Left = X0 + Title.horizontalAdvance("Object Library") + Px(14);
    const int TextW = Pill.horizontalAdvance("VERSION " + QString::number(FVersion));
    // A QRect made from two points includes both, so 1 is taken off the right and bottom edges.
    return QRect(QPoint(Left, Px(12)), QPoint(Left + TextW + Px(18) - 1, Px(32) - 1));
}

void TObjLibraryForm::HeaderPaint(QPainter &P, int AW, int AH)
{
    P.fillRect(0, 0, AW, AH, ToQColor(UiColors.Panel));
    const int X0 = Px(20);
    SetCanvasFont(P, Px(20), fsBold, UiColors.Text);
    const int TitleW = P.fontMetrics().horizontalAdvance("Object Library");
    // The box is 4 wider than the measured title so that rounding cannot bring up an ellipsis.
    DrawEllipsisText(P, QRect(QPoint(X0, Px(6)), QPoint(X0 + TitleW + Px(4) - 1, Px(36) - 1)), "Object Library",
                     Qt::AlignLeft);
    const QRect Pill = PillRect();
    DrawRoundRect(P, Pill, Px(10), UiColors.ChipBack, clNone, 0);
    SetCanvasFont(P, Px(11), fsBold, UiColors.Text);
    DrawEllipsisText(P, Pill, "VERSION " + QString::number(FVersion), Qt::AlignHCenter);
    DrawPresenceDot(P, X0 + Px(4), Px(48), Px(8), FStatusColor, UiColors.Panel);
    SetCanvasFont(P, Px(12), 0, UiColors.Muted);
    DrawEllipsisText(P, QRect(QPoint(X0 + Px(16), Px(38)), QPoint(AW - Px(16) - 1, Px(58) - 1)), FStatus,
                     Qt::AlignLeft);
    P.fillRect(0, AH - 1, AW, 1, ToQColor(UiColors.Line));
}

// The list widget's row number is used as the index into FItems, so the two must be filled in the
// same order. The background is painted before the range check, so a row without an item still
// comes out clean instead of showing old pixels.
void TObjLibraryForm::DrawListRow(QPainter &P, int ARow, const QRect &R, bool ASelected)
{
    P.fillRect(R, ToQColor(UiColors.Panel));
    if (ARow < 0 || ARow >= FItems.size())
        return;
    const TLibItem &It = FItems.at(ARow);
    if (ASelected)
        DrawRoundRect(P, R.adjusted(Px(2), Px(2), -Px(2), -Px(2)), Px(8), UiColors.Selected, clNone, 0);
    const QRect Sym(QPoint(R.left() + Px(10), R.top() + Px(8)), QPoint(R.left() + Px(52) - 1, R.bottom() - Px(8)));
    DrawMilSymbolInRect(&P, Sym, It.SymbolId, It.Affiliation);
    const int TextLeft = Sym.right() + 1 + Px(10);
    SetCanvasFont(P, Px(13), fsBold, It.Deleted ? UiColors.Muted : UiColors.Text);
    DrawEllipsisText(P, QRect(QPoint(TextLeft, R.top() + Px(6)), QPoint(R.right() - Px(10), R.top() + Px(25) - 1)),
                     It.Deleted ? It.Name + "  (removed)" : It.Name, Qt::AlignLeft);
    SetCanvasFont(P, Px(12), 0, UiColors.Muted);
    const QString Cat = It.Category.trimmed().isEmpty() ? QString("No category") : It.Category;
    DrawEllipsisText(P, QRect(QPoint(TextLeft, R.top() + Px(25)), QPoint(R.right() - Px(10), R.bottom() - Px(6))),
                     Cat + "  " + QChar(0x00B7) + "  " + CountText(int(It.Fields.size()), "field", "fields"),
                     Qt::AlignLeft);
}

// Draws a plain caption row. ABack is the background of an unselected row, which lets callers pass
// the colour of the control they draw for.
void TObjLibraryForm::DrawTextRow(QPainter &P, const QString &AText, const QRect &R, bool ASelected, int ABack)
{
    P.fillRect(R, ToQColor(ASelected ? UiColors.Selected : TColor(ABack)));
    P.setFont(font());
    P.setPen(ToQColor(UiColors.Text));
    DrawEllipsisText(P, R.adjusted(Px(6), 0, -Px(4), 0), AText, Qt::AlignLeft);
}

void TObjLibraryForm::DrawSymRow(QPainter &P, int ARow, const QRect &R, bool ASelected, bool AEditPart)
{
    // The background comes from the combo's own palette, so the closed field follows whatever
    // colour the combo was given.
    const QColor Own = FCmbSym->palette().color(QPalette::Base);
    P.fillRect(R, ASelected && !AEditPart ? ToQColor(UiColors.Selected) : Own);
    if (ARow < 0 || ARow >= FSyms.size())
        return;
    const TMilSymbolDef &D = FSyms.at(ARow);
    const int Aff = FCmbAff->currentIndex();
    const QRect Pic(QPoint(R.left() + Px(4), R.top() + 1), QPoint(R.left() + Px(40) - 1, R.bottom() - 1));
    // The affiliation combo's index is cast straight to TMilAffiliation, so its entries must stand
    // in the order of that enum. With nothing selected the symbol is drawn as maFriend.
    DrawMilSymbolInRect(&P, Pic, D.Id, Aff >= 0 ? TMilAffiliation(Aff) : maFriend);
    P.setFont(font());
    int NameRight = R.right() - Px(4);
    // Only popup rows show the category, at the right edge; the name ends 10 before it. With the
    // row's right edge at 299 and a category 60 wide, the category starts at 233 and the name may
    // run to 223.
    if (!AEditPart) {
        const int CatW = P.fontMetrics().horizontalAdvance(D.Category);
        const QRect CatBox(QPoint(R.right() - Px(6) - CatW, R.top()), QPoint(R.right() - Px(6), R.bottom()));
        P.setPen(ToQColor(UiColors.Muted));
        DrawEllipsisText(P, CatBox, D.Category, Qt::AlignLeft);
        NameRight = CatBox.left() - Px(10);
    }
    P.setPen(ToQColor(UiColors.Text));
    DrawEllipsisText(P, QRect(QPoint(Pic.right() + 1 + Px(8), R.top()), QPoint(NameRight, R.bottom())), D.Name,
                     Qt::AlignLeft);
}

// The symbol is taken from the two combo boxes and not from FCur, so the preview shows a choice
// before it is saved. Without a current type only the empty frame is drawn.
void TObjLibraryForm::PreviewPaint(QPainter &P, int AW, int AH)
{
    P.fillRect(0, 0, AW, AH, ToQColor(UiColors.Panel));
    DrawRoundRect(P, QRect(0, 0, AW, AH), Px(8), UiColors.Back, UiColors.Line, 1);
    const int Sym = FCmbSym->currentIndex();
    if (FHasCur && Sym >= 0 && Sym < FSyms.size()) {
        const int Aff = FCmbAff->currentIndex();
        DrawMilSymbolInRect(&P, QRect(Px(14), Px(12), AW - 2 * Px(14), AH - 2 * Px(12)), FSyms.at(Sym).Id,
                            Aff >= 0 ? TMilAffiliation(Aff) : maFriend);
    }
}

void TObjLibraryForm::InstallPainters()
{
    FList->setItemDelegate(new TOwnerDrawDelegate(
        FList,
        [this](QPainter &P, int ARow, const QStyleOptionViewItem &O) { DrawListRow(P, ARow, O.rect, RowSelected(O)); },
        [this](int) { return Px(48); }));
    FGrid->setItemDelegate(new TGridDelegate(FGrid, [this](QPainter &P, const QStyleOptionViewItem &O,
                                                           const QModelIndex &AIndex) {
        // Read at each paint, so the cells change between input and panel colour as soon as the
        // grid's edit triggers are switched and it repaints. The current cell is marked even when
        // it is not selected.
        const bool Editable = FGrid->editTriggers() != QAbstractItemView::NoEditTriggers;
        const bool Marked = RowSelected(O) || (O.state & QStyle::State_HasFocus);
        P.fillRect(O.rect, ToQColor(Marked ? UiColors.Selected : Editable ? UiColors.Input : UiColors.Panel));
        P.setFont(font());
        P.setPen(ToQColor(UiColors.Text));
        DrawEllipsisText(P, O.rect.adjusted(Px(6), 0, -Px(4), 0), AIndex.data().toString(), Qt::AlignLeft);
        P.fillRect(O.rect.left(), O.rect.bottom(), O.rect.width(), 1, ToQColor(UiColors.Line));
        if (AIndex.column() == 0)
            P.fillRect(O.rect.right(), O.rect.top(), 1, O.rect.height(), ToQColor(UiColors.Line));
    }));
    FGrid->Header()->OnDrawSection = [this](QPainter &P, const QRect &R, int ASection) {
        P.fillRect(R, ToQColor(UiColors.Panel));
        QFont F = font();
        // setPixelSize accepts only sizes above zero, hence the lower limit of 1.
        F.setPixelSize(std::max(1, font().pixelSize() - 1));
        F.setBold(true);
        P.setFont(F);
        P.setPen(ToQColor(UiColors.Muted));
        // The captions are drawn from here and not from the labels set in the TObjGrid
        // constructor, so a change of wording has to be made in both places.
        DrawEllipsisText(P, R.adjusted(Px(6), 0, -Px(4), 0), ASection == 0 ? "Property" : "Default value",
                         Qt::AlignLeft);
        P.fillRect(R.left(), R.bottom(), R.width(), 1, ToQColor(UiColors.Line));
        if (ASection == 0)
            P.fillRect(R.right(), R.top(), 1, R.height(), ToQColor(UiColors.Line));
    };
}
