// The object palette at the left edge of the map tab: the library's types with their symbols,
// by category and searchable, the affiliation for new objects, the Object Library button and
// the fold button. A type is placed by dragging it onto the map (only the palette's own drag
// type is taken there), by double-click or by Enter (then in the middle of the map). Main
// thread only.

#include "mapobjects/UMapObjLayer.h"

#include "ui/UModernUI.h"
#include "ui/UModernUIControls.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UMilDraw.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// The drag type of a library type taken from the palette list; its data is the type's id.
const QString PaletteMimeType = QStringLiteral("application/x-kelvor-objtype");
// LoadPaletteCollapsed and SavePaletteCollapsed share this key; under another key the operator's
// stored choice is no longer found and the palette starts open.
const QString PaletteCollapsedValue = QStringLiteral("ObjPaletteCollapsed");
// Row 0 of the category box. The filter knows it by its index, not by this text.
const QString AllCategories = QStringLiteral("All categories");
const QString Uncategorised = QStringLiteral("Uncategorised");

// A blank or whitespace-only category counts as Uncategorised, so such types can still be picked
// through the category box. The row delegate reads the raw category instead and draws no second
// line for them.
QString CategoryOf(const TLibItem &AItem)
{
    const QString C = AItem.Category.trimmed();
    return C.isEmpty() ? Uncategorised : C;
}

// A painted area with its mouse events.
class TObjPaintArea : public QWidget
{
public:
    std::function<void(QPainter &, int, int)> OnPaint;
    std::function<void(Qt::MouseButton, int, int)> OnMouseDown;
    std::function<void(int, int)> OnMouseMove;
    std::function<void()> OnMouseLeave;

    // Mouse tracking delivers move events with no button held, which the hover colour of the chips
    // depends on.
    explicit TObjPaintArea(QWidget *AParent) : QWidget(AParent) { setMouseTracking(true); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter P(this);
        if (OnPaint)
            OnPaint(P, width(), height());
    }
    void mousePressEvent(QMouseEvent *E) override
    {
        if (OnMouseDown)
            OnMouseDown(E->button(), qRound(E->position().x()), qRound(E->position().y()));
    }
    void mouseMoveEvent(QMouseEvent *E) override
    {
        if (OnMouseMove)
            OnMouseMove(qRound(E->position().x()), qRound(E->position().y()));
    }
    void leaveEvent(QEvent *) override
    {
        if (OnMouseLeave)
            OnMouseLeave();
    }
};

// The list of types: rows stay list items (keyboard, selection, screen readers); a delegate
// draws them; a drag carries the type's id in the palette's own type only.
class TObjPaletteList : public QListWidget
{
public:
    TMapObjLayer *FLayer;
    explicit TObjPaletteList(TMapObjLayer *ALayer, QWidget *AParent) : QListWidget(AParent), FLayer(ALayer)
    {
        // Needed for hover: without tracking, mouseMoveEvent would run only while a button is
        // down.
        setMouseTracking(true);
        setFrameShape(QFrame::NoFrame);
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragOnly);
        setDefaultDropAction(Qt::CopyAction);
        setAcceptDrops(false);
        // The view may measure one row and use that for the rest. This holds because the
        // delegate's sizeHint ignores the index.
        setUniformItemSizes(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

protected:
    QStringList mimeTypes() const override { return {PaletteMimeType}; }
    // The id comes from FObjDragLib, recorded at the mouse press, and not from AItems. Returning
    // null makes the view start no drag, so a press that recorded no id cannot turn into one.
    QMimeData *mimeData(const QList<QListWidgetItem *> &AItems) const override
    {
        if (AItems.isEmpty() || FLayer->FObjDragLib.isEmpty())
            return nullptr;
        auto *D = new QMimeData;
        D->setData(PaletteMimeType, FLayer->FObjDragLib.toUtf8());
        return D;
    }
    void mousePressEvent(QMouseEvent *E) override
    {
        // Forget the id of the previous press first; a right-button press, a press on empty space
        // or one while the layer is off then leaves nothing to drag.
        FLayer->FObjDragLib.clear();
        const QPoint P = E->position().toPoint();
        if (E->button() == Qt::LeftButton && FLayer->ObjectLayerOn()) {
            // A list row is also an index into FObjPalItems, because FilterPalette fills both in
            // the same order.
            const int Row = indexAt(P).isValid() ? indexAt(P).row() : -1;
            if (Row >= 0 && Row < FLayer->FObjPalItems.size())
                FLayer->FObjDragLib = FLayer->FObjPalItems[Row].Id;
        }
        // The base class does the selecting and later starts the drag, so the id has to be
        // recorded before this call.
        QListWidget::mousePressEvent(E);
    }
    void mouseDoubleClickEvent(QMouseEvent *E) override
    {
        QListWidget::mouseDoubleClickEvent(E);
        if (E->button() == Qt::LeftButton)
            FLayer->PlacePaletteSelection();
    }
    void mouseMoveEvent(QMouseEvent *E) override
    {
        const QModelIndex I = indexAt(E->position().toPoint());
        FLayer->SetPaletteHover(I.isValid() ? I.row() : -1);
        QListWidget::mouseMoveEvent(E);
    }
    void leaveEvent(QEvent *E) override
    {
        FLayer->SetPaletteHover(-1);
        QListWidget::leaveEvent(E);
    }
    void keyPressEvent(QKeyEvent *E) override
    {
        // The keypad modifier is not tested, so Enter on the numeric keypad counts as plain too.
        const bool Plain = !(E->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
        if ((E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter) && Plain) {
            FLayer->PlacePaletteSelection();
            // The key stops here and does not reach the base class, which would treat Enter as
            // activating the item.
            E->accept();
            return;
        }
        QListWidget::keyPressEvent(E);
    }
};

// Draws each row from FObjPalItems by row number; the item's own text in the list is not what gets
// painted. A change to the row data therefore needs FilterPalette to run, not just a new item
// text.
class TObjPaletteDelegate : public QStyledItemDelegate
{
public:
    TMapObjLayer *FLayer;
    TObjPaletteDelegate(TMapObjLayer *ALayer, QObject *AParent) : QStyledItemDelegate(AParent), FLayer(ALayer) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(FLayer->Scaled(100), FLayer->Scaled(40));
    }
    void paint(QPainter *ACv, const QStyleOptionViewItem &AOpt, const QModelIndex &AIndex) const override
    {
        const int Row = AIndex.row();
        const QRect R = AOpt.rect;
        ACv->save();
        // A row with no matching entry is painted as plain panel background instead of reading
        // past the end of FObjPalItems.
        if (Row < 0 || Row >= FLayer->FObjPalItems.size()) {
            ACv->fillRect(R, ToQColor(UiColors.Panel));
            ACv->restore();
            return;
        }
        const TLibItem &It = FLayer->FObjPalItems[Row];
        const bool Sel = AOpt.state & QStyle::State_Selected;
        // Selection wins over hover, so the chosen row keeps its colour under the mouse.
        ACv->fillRect(R, ToQColor(Sel ? UiColors.Selected : Row == FLayer->FObjPalHover ? UiColors.Hover : UiColors.Panel));
        const int Sym = FLayer->Scaled(38);
        DrawMilSymbolInRect(ACv, QRect(R.left() + FLayer->Scaled(8), R.top() + FLayer->Scaled(5), Sym,
                                       R.height() - 2 * FLayer->Scaled(5)),
                            It.SymbolId, It.Affiliation);
        // At scale 1 the text starts 8 + 38 + 8 = 54 pixels from the left of the row and ends 4
        // pixels before its right edge.
        const int TL = R.left() + FLayer->Scaled(8) + Sym + FLayer->Scaled(8);
        const int TR = R.left() + R.width() - FLayer->Scaled(4);
        // For a 40-pixel row starting at 80, Mid is 100: the name gets 83 to 101 and the category
        // 100 to 117. Without a category the name gets the full height.
        const int Mid = (R.top() + R.top() + R.height()) / 2;
        const QString Cat = It.Category.trimmed();
        SetCanvasFont(*ACv, FLayer->Scaled(13), 0, UiColors.Text);
        if (!Cat.isEmpty()) {
            DrawEllipsisText(*ACv, QRect(TL, R.top() + FLayer->Scaled(3), TR - TL, Mid + 1 - R.top() - FLayer->Scaled(3)),
                             It.Name, Qt::AlignLeft);
            SetCanvasFont(*ACv, FLayer->Scaled(11), 0, UiColors.Muted);
            DrawEllipsisText(*ACv, QRect(TL, Mid, TR - TL, R.top() + R.height() - FLayer->Scaled(3) - Mid), Cat,
                             Qt::AlignLeft);
        } else
            DrawEllipsisText(*ACv, QRect(TL, R.top(), TR - TL, R.height()), It.Name, Qt::AlignLeft);
        if (AOpt.state & QStyle::State_HasFocus) {
            ACv->setPen(QPen(ToQColor(UiColors.Muted), 1, Qt::DotLine));
            ACv->setBrush(Qt::NoBrush);
            // A one-pixel pen draws the right and bottom sides of a rectangle just outside its
            // size, so the frame is drawn one pixel smaller to stay within the row.
            ACv->drawRect(R.adjusted(0, 0, -1, -1));
        }
        ACv->restore();
    }
};

// Lays the palette out again whenever its panel changes size.
class TPaletteResizeWatch : public QObject
{
public:
    TMapObjLayer *FLayer;
    TPaletteResizeWatch(TMapObjLayer *ALayer, QObject *AParent) : QObject(AParent), FLayer(ALayer) {}

protected:
    // The filter only looks on and passes the event to the base class, so the panel still handles
    // its own resize. LayoutPalette changes the panel's width and can thereby come back here; its
    // FObjLayouting flag ends that loop.
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Resize)
            FLayer->LayoutPalette();
        return QObject::eventFilter(AWatched, AEvent);
    }
};

// Sets both roles because plain widgets fill themselves with Window, while item views such as the
// list use Base.
void PanelColour(QWidget *AWidget, TColor AColor)
{
    AWidget->setAutoFillBackground(true);
    SetPaletteColor(AWidget, QPalette::Window, AColor);
    SetPaletteColor(AWidget, QPalette::Base, AColor);
}

// Plain text keeps a caption that happens to look like markup from being interpreted as such.
void StyleLabel(QLabel *ALabel)
{
    ALabel->setTextFormat(Qt::PlainText);
    ClearStyleElements(ALabel);
    ALabel->setAttribute(Qt::WA_TranslucentBackground);
    ALabel->setAutoFillBackground(false);
}

}  // namespace

// ---- building, theme and layout

void TMapObjLayer::BuildObjectPalette()
{
    // Builds once only: a second call finds the panel and returns, and nothing is built while the
    // layer is closing.
    if (FObjPanel || FObjClosing)
        return;
    // -1 means none in all three: no affiliation chosen for new objects, no row and no chip under
    // the mouse.
    FObjNewAff = FObjPalHover = FObjAffHover = -1;
    // Must come before the LayoutPalette call at the end, which reads the stored choice to decide
    // between folded and open.
    LoadPaletteCollapsed();

    FObjPanel = new QWidget(Tab());
    ClearStyleElements(FObjPanel);
    View().AddPanelBesideMap(FObjPanel);  // at the left edge of the tab
    FObjBody = new QWidget(FObjPanel);
    auto *Head = new TObjPaintArea(FObjBody);
    // The mission name is read at each paint, so a new name shows only after a repaint;
    // RefreshPalette asks for one.
    Head->OnPaint = [this](QPainter &P, int W, int H) {
        P.fillRect(0, 0, W, H, ToQColor(UiColors.Panel));
        SetCanvasFont(P, Scaled(11), fsBold, UiColors.Muted);
        // The title stops 34 pixels before the right edge to leave room for the fold button, which
        // starts 28 pixels before it. With a width of 214 the text ends at 180 and the button
        // begins at 186.
        DrawEllipsisText(P, LtrbRect(Scaled(10), Scaled(7), W - Scaled(34), Scaled(23)), QStringLiteral("OBJECTS"),
                         Qt::AlignLeft);
        SetCanvasFont(P, Scaled(14), fsBold, UiColors.Text);
        DrawEllipsisText(P, LtrbRect(Scaled(10), Scaled(25), W - Scaled(10), Scaled(46)), FObjMission.Name,
                         Qt::AlignLeft);
        P.fillRect(0, H - 1, W, 1, ToQColor(UiColors.Line));
    };
    FObjHead = Head;
    FObjCmbCat = new QComboBox(FObjBody);
    FObjCmbCat->setMaxVisibleItems(16);
    ClearStyleElements(FObjCmbCat);
    FObjCmbCat->setToolTip(QStringLiteral("Show one category of the Object Library"));
    // The box is still empty here and is first filled by RefreshPalette, so this does not fire
    // before the list below exists.
    connect(FObjCmbCat, &QComboBox::currentIndexChanged, this, [this] { FilterPalette(); });
    FObjEdtSearch = new QLineEdit(FObjBody);
    ClearStyleElements(FObjEdtSearch);
    FObjEdtSearch->setPlaceholderText(QStringLiteral("Search"));
    connect(FObjEdtSearch, &QLineEdit::textChanged, this, [this] { FilterPalette(); });
    FObjList = new TObjPaletteList(this, FObjBody);
    // setItemDelegate does not take ownership; the list as parent is what deletes the delegate.
    FObjList->setItemDelegate(new TObjPaletteDelegate(this, FObjList));
    FObjList->setToolTip(
        QStringLiteral("Drag a type onto the map, or double-click it to place it in the middle of the map"));
    FObjFoot = new QWidget(FObjBody);
    FObjFootLine = new QWidget(FObjFoot);
    FObjLblAff = new QLabel(FObjFoot);
    StyleLabel(FObjLblAff);
    auto *Chips = new TObjPaintArea(FObjFoot);
    Chips->setToolTip(QStringLiteral("The affiliation of the next objects you place. Click the chosen one again to go "
                                     "back to what the library says."));
    Chips->OnPaint = [this](QPainter &P, int W, int H) {
        P.fillRect(0, 0, W, H, ToQColor(UiColors.Panel));
        // The chip number is cast straight to TMilAffiliation, so chips 0 to 3 follow the order of
        // that enum. FObjNewAff holds the same number.
        for (int I = 0; I < 4; ++I) {
            const QRect R = AffChipRect(I);
            const bool Chosen = I == FObjNewAff;
            DrawRoundRect(P, R, Scaled(5),
                          Chosen ? UiColors.Selected : I == FObjAffHover ? UiColors.Hover : UiColors.ChipBack,
                          Chosen ? UiColors.Accent : clNone, 1);
            const int Sq = Scaled(10);
            // Centres the colour square in the chip: with a chip 26 high and a square of 10, it
            // starts (26 - 10) / 2 = 8 pixels down.
            const QRect Box(R.left() + Scaled(8), R.top() + (R.height() - Sq) / 2, Sq, Sq);
            P.fillRect(Box, ToQColor(MilAffiliationColor(TMilAffiliation(I))));
            P.setPen(QPen(Qt::black, 1));
            P.setBrush(Qt::NoBrush);
            P.drawRect(Box.adjusted(0, 0, -1, -1));
            SetCanvasFont(P, Scaled(12), 0, UiColors.Text);
            // QRect's right() and bottom() name the last pixel inside, so 1 is added to get the
            // outer edges LtrbRect is given.
            DrawEllipsisText(P, LtrbRect(Box.right() + 1 + Scaled(6), R.top(), R.right() + 1 - Scaled(4), R.bottom() + 1),
                             MilAffiliationCaption(TMilAffiliation(I)), Qt::AlignLeft);
        }
    };
    Chips->OnMouseDown = [this](Qt::MouseButton B, int X, int Y) { AffBoxMouseDown(B, X, Y); };
    Chips->OnMouseMove = [this](int X, int Y) { AffBoxMouseMove(X, Y); };
    // The point (-1, -1) lies in no chip, so leaving the area clears the hover through the same
    // path as a move.
    Chips->OnMouseLeave = [this] { AffBoxMouseMove(-1, -1); };
    FObjAffBox = Chips;
    FObjBtnLib = new QPushButton(QStringLiteral("Object Library..."), FObjFoot);
    // Without this, Enter could press the button when the palette sits in a dialog.
    FObjBtnLib->setAutoDefault(false);
    FObjBtnLib->setToolTip(QStringLiteral("The types that can be placed, and the missions"));
    connect(FObjBtnLib, &QPushButton::clicked, this, [this] { OpenLibraryClick(); });
    FObjLblLegend = new QLabel(QStringLiteral("Drafts are yours only until you distribute."), FObjFoot);
    StyleLabel(FObjLblLegend);
    FObjLblLegend->setWordWrap(true);
    FObjBtnFold = new TUiIconButton(FObjPanel);
    FObjBtnFold->OnClick = [this](QObject *) { PaletteFoldClick(); };
    // The button is a sibling of FObjBody, which covers the whole open panel, so it has to stay on
    // top to be seen and clicked.
    FObjBtnFold->raise();
    ApplyPaletteTheme();
    UpdateNewAffLabel();
    // The panel is the parent of the watcher, so both go away together.
    FObjPanel->installEventFilter(new TPaletteResizeWatch(this, FObjPanel));
    LayoutPalette();
}

void TMapObjLayer::ApplyPaletteTheme()
{
    if (!FObjPanel)
        return;
    for (QWidget *W : {FObjPanel.data(), FObjBody, FObjFoot, static_cast<QWidget *>(FObjList)})
        PanelColour(W, UiColors.Panel);
    // Coloured after the foot it lies on, as a one-pixel line that separates the foot from the
    // list.
    PanelColour(FObjFootLine, UiColors.Line);
    for (QWidget *W : {static_cast<QWidget *>(FObjCmbCat), static_cast<QWidget *>(FObjEdtSearch)}) {
        SetPaletteColor(W, QPalette::Base, UiColors.Input);
        SetPaletteColor(W, QPalette::Button, UiColors.Input);
        SetPaletteColor(W, QPalette::Text, UiColors.Text);
        SetPaletteColor(W, QPalette::ButtonText, UiColors.Text);
    }
    for (QLabel *L : {FObjLblAff, FObjLblLegend})
        SetPaletteColor(L, QPalette::WindowText, UiColors.Muted);
}

// The painted areas read UiColors each time they draw, so they need only a repaint. For the list
// it is the viewport that is updated, since that is where the rows are drawn.
void TMapObjLayer::SchemeChanged()
{
    if (!FObjPanel || FObjClosing)
        return;
    ApplyPaletteTheme();
    for (QWidget *W : {static_cast<QWidget *>(FObjHead), static_cast<QWidget *>(FObjAffBox), FObjList->viewport()})
        W->update();
}

// Places everything by hand from the panel's current size, in one of two states: folded to a strip
// that holds only the fold button, or open. Runs after each resize of the panel and after each
// change of the fold state.
void TMapObjLayer::LayoutPalette()
{
    // setFixedWidth below resizes the panel, which calls this method again through the resize
    // watcher; the flag drops that inner call. Any new early return must clear the flag, or the
    // palette would never be laid out again.
    if (FObjLayouting || !FObjPanel || FObjClosing)
        return;
    FObjLayouting = true;
    if (PaletteFolded()) {
        FObjBody->hide();
        // The strip is just the button with its margins: 4 + 22 + 4 = 30.
        FObjPanel->setFixedWidth(Scaled(30));
        FObjBtnFold->setGeometry(Scaled(4), Scaled(6), Scaled(22), Scaled(22));
        FObjBtnFold->SetGlyph(QString(QChar(0xE76C)));
        FObjBtnFold->SetFallback(QStringLiteral(">"));
        FObjBtnFold->setToolTip(QStringLiteral("Show the object palette"));
    } else {
        // Set before the width is read below. PaletteFollowTabWidth counts on the same 214 pixels,
        // so the two numbers must change together.
        FObjPanel->setFixedWidth(Scaled(214));
        FObjBody->show();
        const int W = FObjPanel->width();
        const int Ht = FObjPanel->height();
        const int M = Scaled(8), I = W - 2 * M;
        FObjBody->setGeometry(0, 0, W, Ht);
        FObjBtnFold->setGeometry(W - Scaled(28), Scaled(6), Scaled(22), Scaled(22));
        FObjBtnFold->SetGlyph(QString(QChar(0xE76B)));
        FObjBtnFold->SetFallback(QStringLiteral("<"));
        FObjBtnFold->setToolTip(QStringLiteral("Hide the object palette"));
        FObjHead->setGeometry(0, 0, W, Scaled(50));
        int Y = Scaled(50);
        FObjCmbCat->setGeometry(M, Y + Scaled(8), I, Scaled(23));
        Y += Scaled(8) + FObjCmbCat->height();
        FObjEdtSearch->setGeometry(M, Y + Scaled(6), I, Scaled(23));
        Y += Scaled(6) + FObjEdtSearch->height() + Scaled(8);
        // At scale 1 the list starts at Y = 118. A panel 600 high puts the foot at 434 and gives
        // the list 316 pixels. At 300 high the foot would start at 134, so the minimum of 118 + 40
        // = 158 applies and the foot runs out of the panel at the bottom.
        const int FootTop = std::max(Ht - Scaled(166), Y + Scaled(40));
        FObjFoot->setGeometry(0, FootTop, W, Scaled(166));
        FObjList->setGeometry(0, Y, W, std::max(FootTop - Y, Scaled(40)));
        FObjFootLine->setGeometry(0, 0, W, 1);
        // From here on positions are relative to the foot, not to the panel.
        FObjLblAff->setGeometry(M, Scaled(10), I, Scaled(17));
        FObjAffBox->setGeometry(M, Scaled(30), I, Scaled(56));
        FObjBtnLib->setGeometry(M, Scaled(96), I, Scaled(26));
        FObjLblLegend->setGeometry(M, Scaled(130), I, Scaled(32));
    }
    FObjBtnFold->SetGlyphPx(Scaled(12));
    FObjBtnFold->raise();
    FObjLayouting = false;
}

void TMapObjLayer::PaletteFoldClick()
{
    // Opening a palette that a narrow tab folded keeps the operator's stored choice as it is.
    if (PaletteFolded()) {
        FObjCollapsed = false;
        // In a narrow tab this records that the operator opened the palette there in spite of the
        // lack of room. In a wide tab it becomes false, as no exception is needed.
        FObjOpenedNarrow = FObjNarrowTab;
    } else {
        FObjCollapsed = true;
        FObjOpenedNarrow = false;
    }
    SavePaletteCollapsed();
    LayoutPalette();
    // Asked again after the switch, so this tests the new state, not the one the click found.
    if (PaletteFolded())
        View().FitSidePanel();
    else
        View().PanelOpenedBesideMap();
}

// Takes back an opening made by hand in a narrow tab. The stored choice is neither changed nor
// saved, so the palette opens again by itself once the tab is wide, and in a wide tab nothing
// happens.
void TMapObjLayer::GiveRoomToSidePanel()
{
    if (FObjNarrowTab && FObjOpenedNarrow) {
        FObjOpenedNarrow = false;
        LayoutPalette();
    }
}

void TMapObjLayer::TabResized()
{
    PaletteFollowTabWidth();
}

// Two independent reasons to fold: the operator's stored choice, which holds at any width, and a
// narrow tab, which the operator can override for the time being. Example: not collapsed, narrow
// and not opened there gives folded; after a click on the button it gives open.
bool TMapObjLayer::PaletteFolded() const
{
    return FObjCollapsed || (FObjNarrowTab && !FObjOpenedNarrow);
}

void TMapObjLayer::PaletteFollowTabWidth()
{
    // Narrow: the open palette, the side panel and a 360-pixel map do not fit side by side.
    const bool Narrow = Tab()->width() < Scaled(214 + 300 + 360);
    // Only crossing the limit matters. At scale 1 it is 874 pixels: 873 is narrow, 874 is not.
    // Resizing on one side of it does no layout and leaves a palette opened by hand as it is.
    if (Narrow == FObjNarrowTab)
        return;
    FObjNarrowTab = Narrow;
    // The exception lasts only as long as the tab stays narrow, so the next narrowing folds the
    // palette again.
    if (!Narrow)
        FObjOpenedNarrow = false;
    LayoutPalette();
}

void TMapObjLayer::LoadPaletteCollapsed()
{
    // With nothing stored yet the palette starts open.
    FObjCollapsed = ReadKelvorBool(PaletteCollapsedValue, false);
}

void TMapObjLayer::SavePaletteCollapsed()
{
    WriteKelvorBool(PaletteCollapsedValue, FObjCollapsed);
}

// ---- contents

void TMapObjLayer::RefreshPalette()
{
    if (!FObjPanel)
        return;
    ApplyPaletteTheme();
    FObjHead->update();
    FObjAffBox->update();
    // Builds one text from what the rows and the category box show, plus each type's id and
    // revision. A field that the rows begin to use has to be added here, or a change to it will
    // not appear.
    QString Sig;
    for (const TLibItem &It : FObjLib)
        Sig += QStringList{It.Id, QString::number(It.Rev), It.Name, It.Category, It.SymbolId,
                           QString::number(int(It.Affiliation))}
                   .join(QLatin1Char('|')) +
               QStringLiteral("\r\n");
    // An unchanged library leaves the rows alone, so the selection and scroll position survive the
    // refresh.
    if (Sig == FObjPalSig)
        return;
    FObjPalSig = Sig;
    // Remembered by text because the row numbers may shift when the box is refilled. Empty stands
    // for all categories.
    const QString Chosen = FObjCmbCat->currentIndex() > 0 ? FObjCmbCat->currentText() : QString();
    QStringList Cats{AllCategories};
    for (const TLibItem &It : FObjLib) {
        const QString C = CategoryOf(It);
        // "Vehicles" and "vehicles" become one entry, spelled as in the first type that has it.
        if (!Cats.contains(C, Qt::CaseInsensitive))
            Cats << C;
    }
    {
        // Clearing and refilling change the current index, and each change would run the filter on
        // a half-filled box. It runs once instead, after this block.
        const QSignalBlocker Quiet(FObjCmbCat);
        FObjCmbCat->clear();
        FObjCmbCat->addItems(Cats);
        // The list holds each category once whatever its letter case, so it is found that way.
        int Again = -1;
        for (int I = 1; I < Cats.size() && !Chosen.isEmpty() && Again < 0; ++I)
            if (Cats[I].compare(Chosen, Qt::CaseInsensitive) == 0)
                Again = I;
        // A chosen category that no longer exists falls back to all categories.
        FObjCmbCat->setCurrentIndex(Again > 0 ? Again : 0);
    }
    FilterPalette();
}

// Rebuilds FObjPalItems and the list's rows together. Row numbers link the two everywhere else
// (drag, hover, drawing, placing), so neither may be changed without the other.
void TMapObjLayer::FilterPalette()
{
    if (!FObjPanel)
        return;
    const QString Cat = FObjCmbCat->currentIndex() > 0 ? FObjCmbCat->currentText() : QString();
    const QString Search = FObjEdtSearch->text().trimmed().toLower();
    FObjPalItems.clear();
    for (const TLibItem &It : FObjLib) {
        const QString C = CategoryOf(It);
        // The category must match as a whole, apart from letter case, while the search below
        // accepts any part of the name or the category. A type has to pass both.
        if (!Cat.isEmpty() && C.compare(Cat, Qt::CaseInsensitive) != 0)
            continue;
        if (!Search.isEmpty() && !It.Name.toLower().contains(Search) && !C.toLower().contains(Search))
            continue;
        FObjPalItems.append(It);
    }
    // Row numbers mean other types from here on, so the old hover row is dropped.
    FObjPalHover = -1;
    FObjList->clear();
    for (const TLibItem &It : FObjPalItems)
        FObjList->addItem(It.Name);
}

// Repaints only the row that loses the hover and the one that gains it. For -1 the list has no
// item, so that side is skipped.
void TMapObjLayer::SetPaletteHover(int AIndex)
{
    if (AIndex == FObjPalHover || !FObjList)
        return;
    const int Old = FObjPalHover;
    FObjPalHover = AIndex;
    for (int Row : {Old, AIndex})
        if (QListWidgetItem *It = FObjList->item(Row))
            FObjList->viewport()->update(FObjList->visualItemRect(It));
}

// ---- placing

void TMapObjLayer::PlacePaletteSelection()
{
    if (!FObjCenter || !FObjList)
        return;
    const int Row = FObjList->currentRow();
    // A row can be current without being selected, for example after Ctrl+click takes the
    // selection away; nothing is placed then.
    if (Row < 0 || Row >= FObjPalItems.size() || !FObjList->item(Row) || !FObjList->item(Row)->isSelected())
        return;
    PlaceNewObject(FObjPalItems[Row].Id, View().CentreLat(), View().CentreLon());
}

// The common end of drop, double-click and Enter. It makes a draft, applies the chosen
// affiliation, then refreshes and selects the new object.
void TMapObjLayer::PlaceNewObject(const QString &ALibId, double ALat, double ALon)
{
    if (!FObjCenter)
        return;
    FObjChangeSeen = false;
    TMapObj O = FObjCenter->CreateDraft(ALibId, ALat, ALon);
    // An empty id is how a failed creation shows. The objects are refreshed before the warning
    // appears.
    if (O.Id.isEmpty()) {
        ObjectsChanged();
        ShowWarning(QStringLiteral("The object could not be placed: this type is no longer in the library, or the spot "
                                   "is not a valid position."));
        return;
    }
    // The draft arrives with an affiliation of its own. It is saved a second time only if a chip
    // is chosen and differs from that one; -1 leaves it alone.
    if (FObjNewAff >= 0 && FObjNewAff <= 3 && TMilAffiliation(FObjNewAff) != O.Affiliation) {
        O.Affiliation = TMilAffiliation(FObjNewAff);
        // A failed save does not undo the draft: the operator is told, and the object is still
        // selected below.
        if (!FObjCenter->SaveDraft(O))
            ShowWarning(QStringLiteral("The object was placed, but with the library's own affiliation."));
    }
    // Before selecting, so that the new object is already known when SelectObject looks for it.
    EnsureObjectsFresh();
    FObjStripHiddenFor.clear();
    SelectObject(O.Id);
    View().FocusMap();
}

// Three things must agree: the drag comes from this palette's own list, a press recorded a type,
// and the data has the palette's format. A drag from another program has no source widget and so
// fails the comparison.
bool TMapObjLayer::DropAccepts(const QMimeData *AData, QObject *ASource) const
{
    return FObjCenter && FObjList && ASource == FObjList && !FObjDragLib.isEmpty() && AData &&
           AData->hasFormat(PaletteMimeType);
}

bool TMapObjLayer::DropAt(const QMimeData *AData, QObject *ASource, int AX, int AY)
{
    if (!DropAccepts(AData, ASource))
        return false;
    // The type is taken from the recorded id, not from the dropped data. Clearing it means a
    // further drop needs a new press on the list.
    const QString LibId = FObjDragLib;
    FObjDragLib.clear();
    double Lat = 0, Lon = 0;
    View().ScreenToLatLon(AX, AY, Lat, Lon);
    PlaceNewObject(LibId, Lat, Lon);
    // True says that the drop was taken, even when PlaceNewObject could only show a warning.
    return true;
}

// ---- affiliation chips and the library button

QRect TMapObjLayer::AffChipRect(int AIndex) const
{
    // An empty rectangle contains no point, so callers need no check of their own.
    if (!FObjAffBox || AIndex < 0 || AIndex > 3)
        return QRect();
    const int Gap = Scaled(4);
    // Two by two with a gap. A box of 198 by 56 with a gap of 4 gives chips of 97 by 26, and chip
    // 3 (column 1, row 1) starts at (101, 30).
    const int W = (FObjAffBox->width() - Gap) / 2, H = (FObjAffBox->height() - Gap) / 2;
    return QRect((AIndex % 2) * (W + Gap), (AIndex / 2) * (H + Gap), W, H);
}

int TMapObjLayer::AffChipAt(int AX, int AY) const
{
    for (int I = 0; I < 4; ++I)
        if (AffChipRect(I).contains(AX, AY))
            return I;
    // Also the result for a point in the gap between chips.
    return -1;
}

void TMapObjLayer::AffBoxMouseDown(Qt::MouseButton AButton, int AX, int AY)
{
    if (AButton != Qt::LeftButton)
        return;
    const int I = AffChipAt(AX, AY);
    if (I < 0)
        return;
    // A click on the chosen chip sets -1 again, which returns to the library's affiliation.
    FObjNewAff = I == FObjNewAff ? -1 : I;
    UpdateNewAffLabel();
    FObjAffBox->update();
}

void TMapObjLayer::AffBoxMouseMove(int AX, int AY)
{
    const int I = AffChipAt(AX, AY);
    // Repaints only when the mouse enters another chip or leaves them, not at each move.
    if (I != FObjAffHover) {
        FObjAffHover = I;
        if (FObjAffBox)
            FObjAffBox->update();
    }
}

void TMapObjLayer::UpdateNewAffLabel()
{
    if (!FObjLblAff)
        return;
    FObjLblAff->setText(FObjNewAff >= 0 && FObjNewAff <= 3
                            ? QStringLiteral("New objects: ") + MilAffiliationCaption(TMilAffiliation(FObjNewAff))
                            : QStringLiteral("New objects: library default"));
}

void TMapObjLayer::OpenLibraryClick()
{
    if (OnOpenLibrary)
        OnOpenLibrary(Tab());
}
