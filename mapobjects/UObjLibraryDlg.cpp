// The Object Library tab: construction, the list and its filter, the type editor with its dirty
// tracking, and the type actions (New, Duplicate, Save, Revert, Remove, Restore).

#include "mapobjects/UObjLibraryDlg.h"

#include "ui/UFormFit.h"
#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UObjLibraryParts.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

namespace {

// Key of the dynamic property in which MakeLabel and MakePanel store a number on a widget; the
// calls here use 0, 1 and 2.
constexpr char LibraryTagProperty[] = "Tag";

// Shared ending of the messages shown when the centre turns down a save or a removal.
const QString RefusalSentence = QStringLiteral("Only an office or admin station can change the Object Library.");

// The text format is set before the text because a QLabel otherwise guesses it, and a caption
// containing "<b>" would be drawn as markup.
QLabel *MakeLabel(QWidget *AParent, const QString &AText, int ATag)
{
    auto *L = new QLabel(AParent);
    L->setTextFormat(Qt::PlainText);
    L->setText(AText);
    L->setProperty(LibraryTagProperty, ATag);
    L->setAutoFillBackground(false);
    ClearStyleElements(L);
    return L;
}

QLabel *CaptionLabel(QWidget *AParent, const QString &AText)
{
    QLabel *L = MakeLabel(AParent, AText, 1);
    L->setFont(DialogFont(11, true));
    L->adjustSize();
    return L;
}

QWidget *MakePanel(QWidget *AParent, int ATag = 0)
{
    auto *P = new QWidget(AParent);
    P->setProperty(LibraryTagProperty, ATag);
    P->setAutoFillBackground(true);
    ClearStyleElements(P);
    return P;
}

// Auto-default is switched off because a push button inside a QDialog has it on, and Enter in an
// edit field could then press the button.
QPushButton *MakeButton(QWidget *AParent, const QString &AText, const QString &AHint, const char *AName)
{
    auto *B = new QPushButton(AText, AParent);
    B->setObjectName(AName);
    B->setToolTip(AHint);
    B->setAutoDefault(false);
    return B;
}

}  // namespace

// Builds the widgets without library data. Until EmbedIn sets FReady, the search and filter
// handlers and Reload do nothing. Scaling comes last, when the child widgets already exist.
TObjLibraryForm::TObjLibraryForm(QWidget *AOwner, TMapObjectCenter *ACenter)
    : QWidget(AOwner, Qt::Window), FCenter(ACenter)
{
    FStatusColor = UiColors.Muted;
    setWindowTitle("Object Library");
    setObjectName("ObjLibraryForm");
    SetDialogFont(this);
    resize(1000, 640);
    BuildTop();
    BuildBottom();
    BuildLeft();
    BuildRight();
    InstallPainters();
    ApplyTheme();
    ScaleToMainFormPpi(this);
}

TObjLibraryForm::~TObjLibraryForm() = default;

void TObjLibraryForm::BuildTop()
{
    FTop = MakePanel(this);
    FTop->setObjectName("pnlTop");
    FTop->setAttribute(Qt::WA_OpaquePaintEvent);  // double-buffered by Qt's backing store
    FHeader = new TPaintBox(FTop, [this](QPainter &P, int W, int H) { HeaderPaint(P, W, H); });
    FHeader->setAccessibleName("Object Library");
}

void TObjLibraryForm::BuildLeft()
{
    FLeft = MakePanel(this);
    FLeft->setObjectName("pnlLeft");
    FEdSearch = new QLineEdit(FLeft);
    FEdSearch->setObjectName("edSearch");
    FEdSearch->setPlaceholderText("Search name, category, symbol or property");
    FEdSearch->setAccessibleName("Search");
    // Refilling keeps the current item selected if it still matches. A new unsaved item has an
    // empty Id, so no row is selected for it. The FReloading test avoids a second fill, since
    // Reload calls FillList itself.
    connect(FEdSearch, &QLineEdit::textChanged, this, [this] {
        if (FReady && !FReloading)
            FillList(FHasCur ? FCur.Id : QString());
    });
    FCmbFilter = new TObjCombo(FLeft);
    FCmbFilter->setObjectName("cmbFilter");
    FCmbFilter->setAccessibleName("Category filter");
    FCmbFilter->OnDrawItem = [this](QPainter &P, int ARow, const QRect &R, bool ASel, bool) {
        DrawTextRow(P, ARow >= 0 ? FCmbFilter->itemText(ARow) : QString(), R, ASel, UiColors.Input);
    };
    connect(FCmbFilter, &QComboBox::currentIndexChanged, this, [this] {
        if (FReady && !FReloading)
            FillList(FHasCur ? FCur.Id : QString());
    });
    FChkRemoved = new QCheckBox(FLeft);
    FChkRemoved->setObjectName("chkRemoved");
    FChkRemoved->setToolTip("Also list the items removed from the library");
    FChkRemoved->setAccessibleName("Show removed");
    // Uses clicked, not toggled, so a setChecked call from code would not refill the list.
    connect(FChkRemoved, &QCheckBox::clicked, this, [this] {
        if (FReady && !FReloading)
            FillList(FHasCur ? FCur.Id : QString());
    });
    // The caption is a label apart from the check box, so eventFilter has to pass clicks on it to
    // the box.
    FLblRemoved = MakeLabel(FLeft, "Show removed", 0);
    FLblRemoved->installEventFilter(this);
    FLblCount = MakeLabel(FLeft, QString(), 1);
    FLblCount->setObjectName("lblCount");
    FLblCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FList = new QListWidget(FLeft);
    FList->setObjectName("lstTypes");
    FList->setFrameShape(QFrame::NoFrame);
    FList->setAccessibleName("Object types");
    ClearStyleElements(FList);
    // currentRowChanged reports keyboard moves as well as clicks, but also changes made by code.
    // FillList and SelectRowOf therefore block the list's signals while they work.
    connect(FList, &QListWidget::currentRowChanged, this, [this](int ARow) { ListClick(ARow); });
}

void TObjLibraryForm::BuildRight()
{
    FRight = MakePanel(this);
    FRight->setObjectName("pnlRight");
    FSepV = MakePanel(FRight, 2);
    FBtnNew = MakeButton(FRight, "New", "A new object type", "btnNew");
    connect(FBtnNew, &QPushButton::clicked, this, &TObjLibraryForm::NewClick);
    FBtnDup = MakeButton(FRight, "Duplicate", "A new object type, starting as a copy of this one", "btnDup");
    connect(FBtnDup, &QPushButton::clicked, this, &TObjLibraryForm::DuplicateClick);
    FBtnRemove = MakeButton(FRight, "Remove",
                            "Take this type out of the library (objects already placed keep working)", "btnRemove");
    connect(FBtnRemove, &QPushButton::clicked, this, &TObjLibraryForm::RemoveClick);
    FBtnRevert = MakeButton(FRight, "Revert", "Drop the changes not saved", "btnRevert");
    connect(FBtnRevert, &QPushButton::clicked, this, &TObjLibraryForm::DiscardEdits);
    FBtnSave = MakeButton(FRight, "Save", "Save this type; the library version goes up by one", "btnSave");
    connect(FBtnSave, &QPushButton::clicked, this, [this] { SaveCurrent(); });

    FLblName = MakeLabel(FRight, "Name", 0);
    FEdName = new QLineEdit(FRight);
    FEdName->setObjectName("edName");
    FEdName->setMaxLength(200);
    FEdName->setAccessibleName("Name");
    // ShowItem fills the controls with FLoading set, so the buttons are worked out once at its end
    // and not against a half-filled editor.
    connect(FEdName, &QLineEdit::textChanged, this, [this] {
        if (!FLoading)
            UpdateButtons();
    });
    FLblCat = MakeLabel(FRight, "Category", 0);
    FCmbCat = new QComboBox(FRight);
    FCmbCat->setObjectName("cmbCat");
    FCmbCat->setEditable(true);
    // A typed category is not added to the drop-down on Enter; the entries come from the library's
    // items through LoadCategories.
    FCmbCat->setInsertPolicy(QComboBox::NoInsert);
    FCmbCat->lineEdit()->setMaxLength(100);
    FCmbCat->setAccessibleName("Category");
    FCmbCat->setMaxVisibleItems(16);
    connect(FCmbCat, &QComboBox::currentTextChanged, this, [this] {
        if (!FLoading)
            UpdateButtons();
    });
    FLblSym = MakeLabel(FRight, "Symbol", 0);
    FCmbSym = new TObjCombo(FRight);
    FCmbSym->setObjectName("cmbSym");
    FCmbSym->setAccessibleName("Symbol");
    FCmbSym->SetRowHeight(26);
    FCmbSym->OnDrawItem = [this](QPainter &P, int ARow, const QRect &R, bool ASel, bool AEdit) {
        DrawSymRow(P, ARow, R, ASel, AEdit);
    };
    FLblAff = MakeLabel(FRight, "Default affiliation", 0);
    FCmbAff = new TObjCombo(FRight);
    FCmbAff->setObjectName("cmbAff");
    FCmbAff->setAccessibleName("Default affiliation");
    FCmbAff->OnDrawItem = [this](QPainter &P, int ARow, const QRect &R, bool ASel, bool) {
        // Takes the background from the combo's palette, so the row follows SetEditorBack between
        // the editable and the locked colour. The mask drops the alpha byte of the QRgb value.
        DrawTextRow(P, ARow >= 0 ? FCmbAff->itemText(ARow) : QString(), R, ASel,
                    FCmbAff->palette().color(QPalette::Base).rgb() & 0xFFFFFF);
    };
    // Symbol and affiliation both go into the SIDC, so one handler serves both combos. The symbol
    // combo is repainted even when just the affiliation changed.
    for (TObjCombo *Combo : {FCmbSym, FCmbAff})
        connect(Combo, &QComboBox::currentIndexChanged, this, [this] {
            if (FLoading)
                return;
            ShowSidc();
            FPreview->update();
            FCmbSym->update();
            UpdateButtons();
        });
    FLblSidc = MakeLabel(FRight, "SIDC", 0);
    FEdSidc = new QLineEdit(FRight);
    FEdSidc->setObjectName("edSidc");
    // The code is derived by ShowSidc from the two combos and is not read back by EditedItem, so
    // it takes neither typing nor focus.
    FEdSidc->setReadOnly(true);
    FEdSidc->setFocusPolicy(Qt::NoFocus);
    FEdSidc->setFont(CodeFont(12));
    FEdSidc->setAccessibleName("SIDC");
    FLblNote = MakeLabel(FRight, QString(), 1);
    FLblNote->setObjectName("lblNote");
    FLblNote->hide();
    FPreview = new TPaintBox(FRight, [this](QPainter &P, int W, int H) { PreviewPaint(P, W, H); });
    FPreview->setAccessibleName("Symbol preview");
    FLblProps = CaptionLabel(FRight, "DEFAULT PROPERTIES");
    FBtnAddField = MakeButton(FRight, "Add field", "Add a property", "btnAddField");
    connect(FBtnAddField, &QPushButton::clicked, this, &TObjLibraryForm::AddFieldClick);
    FBtnDelField = MakeButton(FRight, "Remove field", "Remove the selected property", "btnDelField");
    connect(FBtnDelField, &QPushButton::clicked, this, &TObjLibraryForm::RemoveFieldClick);
    FGrid = new TObjGrid(FRight);
    FGrid->setObjectName("grdFields");
    FGrid->setAccessibleName("Default properties");
    connect(FGrid, &QTableWidget::itemChanged, this, [this] {
        if (!FLoading)
            UpdateButtons();
    });
}

// Makes the "Show removed" caption behave like the box's own text. click() toggles the box and
// emits clicked, which refills the list; a disabled box leaves the event to the base class.
bool TObjLibraryForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == FLblRemoved && AEvent->type() == QEvent::MouseButtonRelease && FChkRemoved->isEnabled()) {
        FChkRemoved->click();
        return true;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

// The first call fills the symbol and affiliation combos, which stay the same afterwards; each
// call then lays out and reloads. FReady must be set before Reload, which returns at once without
// it, and FLoading keeps the combo handlers quiet during the fill.
void TObjLibraryForm::EmbedIn(QWidget *AHost)
{
    EmbedFormIn(this, AHost);
    if (AHost)
        show();
    if (!FReady) {
        FReady = true;
        FLoading = true;
        FCmbAff->clear();
        // Rows are added in enum order, so a row index can be cast straight to TMilAffiliation, as
        // ShowSidc and EditedItem do.
        for (int A = 0; A < MilAffiliationCount; ++A)
            FCmbAff->addItem(MilAffiliationCaption(TMilAffiliation(A)));
        FCmbAff->setCurrentIndex(-1);
        // By category, then name, ignoring case; equal keys keep the catalogue's order.
        FSyms.clear();
        for (int I = 0; I < MilSymbolCount(); ++I) {
            const TMilSymbolDef D = MilSymbolDef(I);
            // Insertion sort: walk back from the end past larger entries. With "Alpha" and "Delta"
            // of the same category in the list, "bravo" passes "Delta", stops at "Alpha" and goes
            // in at index 1. Stopping on equality is what keeps equal keys in order.
            qsizetype At = FSyms.size();
            while (At > 0) {
                const TMilSymbolDef &P = FSyms.at(At - 1);
                int C = P.Category.compare(D.Category, Qt::CaseInsensitive);
                if (C == 0)
                    C = P.Name.compare(D.Name, Qt::CaseInsensitive);
                if (C <= 0)
                    break;
                --At;
            }
            FSyms.insert(At, D);
        }
        FCmbSym->clear();
        for (const TMilSymbolDef &D : std::as_const(FSyms))
            FCmbSym->addItem(D.Name);
        FCmbSym->setCurrentIndex(-1);
        FLoading = false;
    }
    LayoutPass();
    Reload();
}

bool TObjLibraryForm::CanEdit() const
{
    return FCenter && FCenter->CanEditLibrary();
}

void TObjLibraryForm::FocusList()
{
    if (FList->isVisible() && FList->isEnabled())
        FList->setFocus();
}

// ---- List and filter

void TObjLibraryForm::FillList(const QString &AKeepId)
{
    if (!FCenter)
        return;
    // FItems is rebuilt in step with the list: row N shows FItems[N]. ListClick and RemoveClick
    // rely on that, so neither may be changed without the other.
    const QList<TLibItem> All = FCenter->LibItems(FChkRemoved->isChecked());
    const QString Search = FEdSearch->text().trimmed();
    // Row 0 is "All categories" and -1 means no choice; both give an empty filter, which lets
    // every category through.
    const QString Filter = FCmbFilter->currentIndex() <= 0 ? QString() : FCmbFilter->currentText();
    FItems.clear();
    for (const TLibItem &It : All) {
        if (!Filter.isEmpty() && It.Category.trimmed().compare(Filter, Qt::CaseInsensitive) != 0)
            continue;
        if (!Search.isEmpty()) {
            bool Hit = It.Name.contains(Search, Qt::CaseInsensitive) ||
                       It.Category.contains(Search, Qt::CaseInsensitive);
            if (!Hit) {
                // A symbol id not in the catalogue gives a negative index, so the symbol name is
                // skipped and the search goes on to the property names and values.
                const int Sym = MilSymbolIndex(It.SymbolId);
                Hit = Sym >= 0 && MilSymbolDef(Sym).Name.contains(Search, Qt::CaseInsensitive);
            }
            for (qsizetype F = 0; !Hit && F < It.Fields.size(); ++F)
                Hit = It.Fields.at(F).Name.contains(Search, Qt::CaseInsensitive) ||
                      It.Fields.at(F).Value.contains(Search, Qt::CaseInsensitive);
            if (!Hit)
                continue;
        }
        FItems.append(It);
    }

    // Clearing and refilling changes the current row. Without the block ListClick would run, and
    // could ask about unsaved edits or load another item in the middle of the fill.
    const QSignalBlocker Block(FList);
    // Remembers the first visible row so that a refill does not jump. If row 12 was on top and 5
    // rows remain, the position is dropped and the list starts at the top.
    const int OldTop = FList->count() > 0 ? FList->indexAt(QPoint(1, 1)).row() : -1;
    FList->setUpdatesEnabled(false);
    FList->clear();
    for (const TLibItem &It : std::as_const(FItems)) {
        auto *Row = new QListWidgetItem(It.Name, FList);
        Row->setSizeHint(QSize(1, Px(48)));
    }
    if (OldTop > 0 && OldTop < FList->count())
        FList->scrollToItem(FList->item(OldTop), QAbstractItemView::PositionAtTop);
    FList->setUpdatesEnabled(true);
    SelectRowOf(AKeepId);

    // The total counts what the centre returned, so removed items are in it just when the box is
    // ticked. With 12 items of which 3 match, the label reads "3 of 12".
    if (FItems.size() == All.size())
        FLblCount->setText(CountText(int(FItems.size()), "item", "items"));
    else
        FLblCount->setText(QString("%1 of %2").arg(FItems.size()).arg(All.size()));
}

// Moves the highlight without loading anything, since the list's signals are blocked. An empty Id,
// or one that the filter hides, leaves no row selected.
void TObjLibraryForm::SelectRowOf(const QString &AId)
{
    const QSignalBlocker Block(FList);
    int Row = -1;
    for (qsizetype I = 0; !AId.isEmpty() && I < FItems.size(); ++I)
        if (FItems.at(I).Id == AId)
            Row = int(I);
    FList->setCurrentRow(Row);
    if (Row < 0)
        FList->clearSelection();
    FList->viewport()->update();
}

// Fills the filter and the editor's category combo from the items not removed. Names are trimmed
// and compared without case, and the first spelling wins: "Radar" and " radar " become one entry,
// "Radar".
void TObjLibraryForm::LoadCategories()
{
    if (!FCenter)
        return;
    QStringList Cats;
    for (const TLibItem &It : FCenter->LibItems(false)) {
        const QString C = It.Category.trimmed();
        if (C.isEmpty())
            continue;
        bool Known = false;
        for (const QString &K : std::as_const(Cats))
            Known = Known || K.compare(C, Qt::CaseInsensitive) == 0;
        if (!Known)
            Cats << C;
    }
    std::stable_sort(Cats.begin(), Cats.end(),
                     [](const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    // The choice is kept by text because its index can shift when categories come or go. If the
    // category has vanished, At stays 0 and the filter falls back to "All categories".
    const QString Remembered = FCmbFilter->currentIndex() <= 0 ? QString() : FCmbFilter->currentText();
    {
        // Blocked so that the rebuild does not trigger a list fill; Reload calls FillList right
        // after this method.
        const QSignalBlocker Block(FCmbFilter);
        FCmbFilter->clear();
        FCmbFilter->addItem("All categories");
        FCmbFilter->addItems(Cats);
        int At = 0;
        for (int I = 1; !Remembered.isEmpty() && I < FCmbFilter->count(); ++I)
            if (FCmbFilter->itemText(I).compare(Remembered, Qt::CaseInsensitive) == 0)
                At = I;
        FCmbFilter->setCurrentIndex(At);
    }
    const bool WasLoading = FLoading;
    FLoading = true;
    // Clearing the combo would also wipe a category the user has typed but not saved, so the text
    // is put back. FLoading returns to its earlier value, not plain false, in case a caller had
    // set it.
    const QString Shown = FCmbCat->currentText();
    FCmbCat->clear();
    FCmbCat->addItems(Cats);
    FCmbCat->setCurrentIndex(-1);
    FCmbCat->setEditText(Shown);
    FLoading = WasLoading;
}

void TObjLibraryForm::ListClick(int ARow)
{
    if (FReloading || FLoading || ARow < 0 || ARow >= FItems.size())
        return;
    // Copied by value because ConfirmLeave may save and reload. That rebuilds FItems, after which
    // ARow could point at another item and a reference would dangle.
    const QString Id = FItems.at(ARow).Id;
    if (FHasCur && !FCur.Id.isEmpty() && FCur.Id == Id)
        return;
    // The list has already moved its highlight. If the user cancels or the save fails, it goes
    // back to the item still in the editor.
    if (ConfirmLeave())
        LoadItem(Id);
    else
        SelectRowOf(FHasCur ? FCur.Id : QString());
}

// ---- The editor

void TObjLibraryForm::LoadItem(const QString &AId)
{
    // Reads the item afresh from the centre, so it also works for one the filter hides. Unsaved
    // edits are replaced without asking; callers that must protect them call ConfirmLeave first.
    // An item that cannot be found clears the editor.
    TLibItem It;
    if (!AId.isEmpty() && FCenter && FCenter->LibItem(AId, It)) {
        FCur = It;
        FHasCur = true;
        ShowItem(FCur);
        SelectRowOf(AId);
    } else
        ClearItem();
}

void TObjLibraryForm::ClearItem()
{
    // Must be reset before ShowItem, which reads FHasCur to decide between the item's affiliation
    // and an empty combo.
    FHasCur = false;
    FCur = TLibItem();
    ShowItem(FCur);
    SelectRowOf(QString());
}

// Puts an item into the controls and leaves FCur alone. FCur and FHasCur must be set beforehand,
// because UpdateButtons at the end compares the controls with FCur to decide whether there are
// unsaved changes.
void TObjLibraryForm::ShowItem(const TLibItem &AItem)
{
    FLoading = true;
    FEdName->setText(AItem.Name);
    FCmbCat->setCurrentIndex(-1);
    FCmbCat->setEditText(AItem.Category);
    // An id missing from FSyms leaves the combo at -1. EditedItem then keeps the SymbolId of FCur,
    // so saving does not replace a symbol this station does not know.
    int Sym = -1;
    for (qsizetype I = 0; I < FSyms.size(); ++I)
        if (FSyms.at(I).Id.compare(AItem.SymbolId, Qt::CaseInsensitive) == 0) {
            Sym = int(I);
            break;
        }
    FCmbSym->setCurrentIndex(Sym);
    FCmbAff->setCurrentIndex(FHasCur ? int(AItem.Affiliation) : -1);
    FGrid->EndEditing();
    FGrid->clearContents();
    // An item without properties still gets one blank row to type in; EditedItem skips blank rows,
    // so it does not count as a change.
    FGrid->setRowCount(std::max<int>(1, int(AItem.Fields.size())));
    for (qsizetype R = 0; R < AItem.Fields.size(); ++R) {
        FGrid->SetCell(int(R), 0, AItem.Fields.at(R).Name);
        FGrid->SetCell(int(R), 1, AItem.Fields.at(R).Value);
    }
    FGrid->setCurrentCell(0, 0);
    FLoading = false;
    // The combo handlers were held back by FLoading, so the code, the preview and the buttons are
    // refreshed here by hand.
    ShowSidc();
    FPreview->update();
    FCmbSym->update();
    UpdateButtons();
}

// Shows the code for the chosen symbol, with a note if that symbol is marked unverified. Without a
// known symbol the code is empty, and the note appears if the current item does carry a symbol id.
void TObjLibraryForm::ShowSidc()
{
    const int Sym = FCmbSym->currentIndex();
    if (FHasCur && Sym >= 0 && Sym < FSyms.size()) {
        const int Aff = FCmbAff->currentIndex();
        FEdSidc->setText(MilBuildSidc(FSyms.at(Sym).Id, Aff >= 0 ? TMilAffiliation(Aff) : maFriend, meNone, false));
        FLblNote->setText("(code not verified)");
        FLblNote->setVisible(!FSyms.at(Sym).Verified);
    } else {
        FEdSidc->clear();
        FLblNote->setText("(symbol not known to this Kelvor)");
        FLblNote->setVisible(FHasCur && !FCur.SymbolId.isEmpty());
    }
    FLblNote->adjustSize();
}

TLibItem TObjLibraryForm::EditedItem() const
{
    // Starts from FCur so that values without a control, such as Id, Rev and Deleted, are carried
    // over.
    TLibItem It = FCur;
    It.Name = FEdName->text().trimmed();
    It.Category = FCmbCat->currentText().trimmed();
    const int Sym = FCmbSym->currentIndex();
    if (Sym >= 0 && Sym < FSyms.size())
        It.SymbolId = FSyms.at(Sym).Id;
    const int Aff = FCmbAff->currentIndex();
    It.Affiliation = Aff >= 0 ? TMilAffiliation(Aff) : maFriend;
    It.Fields.clear();
    for (int R = 0; R < FGrid->rowCount(); ++R) {
        // Names are trimmed but values stay as typed. A row with a value and no name is kept on
        // purpose so that SaveCurrent can refuse it: of the rows ("Range", "5"), ("", "") and ("",
        // "7"), the first and third are returned.
        const QString Name = FGrid->Cell(R, 0).trimmed();
        const QString Value = FGrid->Cell(R, 1);
        if (Name.isEmpty() && Value.trimmed().isEmpty())
            continue;
        It.Fields.append({Name, Value});
    }
    return It;
}

// There is no dirty flag: the controls are compared with FCur on each call, so typing a change and
// undoing it by hand makes the item clean again. Removed items and read-only stations do not count
// as dirty.
bool TObjLibraryForm::IsDirty()
{
    return FHasCur && !FCur.Deleted && CanEdit() && !SameLibItem(EditedItem(), FCur);
}

// True means the caller may replace the item in the editor. Yes returns the result of the save, so
// a missing name or a refusal by the centre keeps the user where they are, as Cancel does.
bool TObjLibraryForm::ConfirmLeave()
{
    if (!IsDirty())
        return true;
    const QString Name = FEdName->text().trimmed();
    QMessageBox Box(QMessageBox::Question, "Confirm",
                    QString("Save the changes to \"%1\"?").arg(Name.isEmpty() ? QString("new item") : Name) +
                        "\n\nYes saves them, No discards them, Cancel keeps editing.",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    Box.setTextFormat(Qt::PlainText);
    Box.setDefaultButton(QMessageBox::Yes);
    const int Answer = Box.exec();
    if (Answer == QMessageBox::Yes)
        return SaveCurrent();
    if (Answer == QMessageBox::No) {
        DiscardEdits();
        return true;
    }
    return false;
}

void TObjLibraryForm::DiscardEdits()
{
    if (!FHasCur)
        return;
    // A saved item is simply shown again from FCur, without asking the centre.
    if (!FCur.Id.isEmpty())
        ShowItem(FCur);
    else {
        // An item with an empty Id has no saved state to return to, so it is dropped. With FHasCur
        // false, Reload then opens the first item listed.
        ClearItem();
        Reload();
    }
}

// ---- Type actions

void TObjLibraryForm::NewClick()
{
    // The right to edit is tested first, so a read-only station gets no question about saving.
    if (!CanEdit() || !ConfirmLeave())
        return;
    FCur = TLibItem();
    // Starting with the filtered category means the new item will still pass the category filter
    // once it is saved.
    FCur.Category = FCmbFilter->currentIndex() <= 0 ? QString() : FCmbFilter->currentText();
    if (!FSyms.isEmpty())
        FCur.SymbolId = FSyms.first().Id;
    FCur.Affiliation = maFriend;
    FHasCur = true;
    // FCur already holds these defaults, so an untouched new item is not dirty and can be left
    // without a question.
    ShowItem(FCur);
    SelectRowOf(QString());
    FEdName->setFocus();
}

void TObjLibraryForm::DuplicateClick()
{
    // FHasCur is tested after ConfirmLeave because answering No on an unsaved item clears the
    // editor, and with an empty list nothing takes its place.
    if (!CanEdit() || !ConfirmLeave() || !FHasCur)
        return;
    TLibItem Copy = FCur;
    Copy.Id.clear();
    Copy.Deleted = false;
    Copy.Rev = 0;
    Copy.ModifiedUtc.clear();
    Copy.Name = (FCur.Name + " (copy)").trimmed();
    // With the empty Id in FCur, Revert drops the copy instead of returning to the item it came
    // from.
    FCur = TLibItem();  // the copy counts as unsaved changes at once
    ShowItem(Copy);
    SelectRowOf(QString());
    FEdName->setFocus();
    FEdName->selectAll();
}

// Checks the edited values, hands them to the centre and reloads. A false result leaves the text
// in the editor for correction; ConfirmLeave passes it on to stop the switch to another item.
bool TObjLibraryForm::SaveCurrent()
{
    if (!FHasCur || !FCenter)
        return false;
    TLibItem It = EditedItem();
    if (It.Name.isEmpty()) {
        ShowWarning("Give the object type a name.");
        FEdName->setFocus();
        return false;
    }
    if (It.SymbolId.isEmpty()) {
        ShowWarning("Choose a symbol for the object type.");
        return false;
    }
    for (const TObjField &F : std::as_const(It.Fields))
        if (F.Name.isEmpty()) {
            ShowWarning("A property has a value but no name. Give it a name or remove it.");
            return false;
        }
    if (!FCenter->SaveLibItem(It)) {
        ShowWarning("The object type was not saved.\n\n" + RefusalSentence);
        return false;
    }
    // FCur must take the saved values before Reload. With the old ones the editor would still look
    // dirty and Reload would skip reading the item again.
    FCur = It;
    FHasCur = true;
    ShowItem(FCur);
    Reload();
    return true;
}

void TObjLibraryForm::RemoveClick()
{
    if (!CanEdit() || !FHasCur || FCur.Id.isEmpty() || !FCenter)
        return;
    // The same button restores a removed item, by saving it again with the mark taken off. No
    // confirmation is asked for this direction.
    if (FCur.Deleted) {
        TLibItem Back = FCur;
        Back.Deleted = false;
        if (FCenter->SaveLibItem(Back))
            LoadItem(Back.Id);
        else
            ShowWarning("The object type was not restored.");
        Reload();
        return;
    }
    if (!AskYesNo(QString("Remove \"%1\" from the Object Library?").arg(FCur.Name) +
                      "\n\nObjects already placed from it keep working. The other stations "
                      "follow when the library is sent to them.",
                  amkWarning))
        return;
    // Taken before the list changes so that a neighbour can be opened. After removing row 4 of a
    // five-row list, four rows remain and the clamp gives row 3; with no row selected, -1 becomes
    // 0.
    const int Remembered = FList->currentRow();
    const QString Id = FCur.Id;
    if (FCenter->DeleteLibItem(Id)) {
        // With removed items shown, the item stays in the list and is loaded again, so that the
        // button can change to "Restore".
        if (FChkRemoved->isChecked())
            LoadItem(Id);
        else {
            ClearItem();
            FillList(QString());
            // The emptiness test also protects the clamp, whose upper bound would otherwise be -1,
            // below its lower bound.
            if (!FItems.isEmpty())
                LoadItem(FItems.at(std::clamp(Remembered, 0, int(FItems.size()) - 1)).Id);
        }
        Reload();
    } else
        ShowWarning("The object type was not removed.\n\n" + RefusalSentence);
}

void TObjLibraryForm::AddFieldClick()
{
    FGrid->EndEditing();
    int Row = FGrid->rowCount() - 1;
    // A last row that is still blank is used again, so repeated clicks do not pile up empty rows.
    // An empty grid gives Row -1, and the first test then stops the cell lookups.
    if (Row < 0 || !FGrid->Cell(Row, 0).trimmed().isEmpty() || !FGrid->Cell(Row, 1).trimmed().isEmpty()) {
        FGrid->setRowCount(FGrid->rowCount() + 1);
        Row = FGrid->rowCount() - 1;
    }
    FGrid->setCurrentCell(Row, 0);
    if (FGrid->isVisible() && FGrid->isEnabled())
        FGrid->setFocus();
    // A table cell has no item object until one is set, and editItem needs one to open the editor
    // on.
    if (!FGrid->item(Row, 0))
        FGrid->SetCell(Row, 0, QString());
    FGrid->editItem(FGrid->item(Row, 0));
}

void TObjLibraryForm::RemoveFieldClick()
{
    const int Row = FGrid->currentRow();
    if (Row < 0 || Row >= FGrid->rowCount())
        return;
    FGrid->EndEditing();
    FGrid->removeRow(Row);
    // Keeps a blank row to type in, as ShowItem does.
    if (FGrid->rowCount() == 0)
        FGrid->setRowCount(1);
    // Called directly because removing a row does not emit itemChanged, so the grid's handler
    // would not notice the change.
    UpdateButtons();
}

// ---- Reload and the enabled states

void TObjLibraryForm::Reload()
{
    // The FReloading flag stops nested calls and silences the list and filter handlers while the
    // parts below are refilled.
    if (FReloading || !FReady || !FCenter)
        return;
    FReloading = true;
    FVersion = FCenter->LibraryVersion();
    if (CanEdit()) {
        FStatus = "You can edit this library (office/admin station).";
        FStatusColor = UiColors.Online;
    } else {
        FStatus = "Read-only: the library is managed by the office.";
        FStatusColor = UiColors.Muted;
    }
    FHeader->update();
    LoadMissions();
    // Must come before FillList, which reads the category filter from the combo rebuilt here.
    LoadCategories();
    FillList(FHasCur ? FCur.Id : QString());
    // A clean item is read again to pick up changes in the library, or cleared if it is gone.
    // Unsaved edits and new items are left as typed. If nothing is open, the first listed item is
    // loaded.
    if (FHasCur && !FCur.Id.isEmpty() && !IsDirty()) {
        TLibItem It;
        if (FCenter->LibItem(FCur.Id, It)) {
            FCur = It;
            ShowItem(FCur);
            SelectRowOf(FCur.Id);
        } else
            ClearItem();
    } else if (!FHasCur && !FItems.isEmpty())
        LoadItem(FItems.first().Id);
    FReloading = false;
    UpdateButtons();
}

void TObjLibraryForm::SetEditorBack(QWidget *AControl, bool AEditable)
{
    const TColor Back = AEditable ? UiColors.Input : UiColors.Panel;
    // Base and Button are both set because edit fields and combos may draw their background from
    // different palette roles.
    SetPaletteColor(AControl, QPalette::Base, Back);
    SetPaletteColor(AControl, QPalette::Button, Back);
    AControl->update();
}

// Derives the state of the controls from the right to edit, the current item and the dirty check,
// so it has to run after a change to any of them. A removed item on an editing station is locked,
// yet can still be duplicated or restored.
void TObjLibraryForm::UpdateButtons()
{
    const bool Can = CanEdit();
    const bool Editable = Can && FHasCur && !FCur.Deleted;
    const bool Dirty = IsDirty();
    // Read-only rather than disabled, so the name can still be selected and copied.
    FEdName->setReadOnly(!Editable);
    for (QWidget *W : std::initializer_list<QWidget *>{FCmbCat, FCmbSym, FCmbAff, FBtnAddField, FBtnDelField})
        W->setEnabled(Editable);
    // The grid is locked through its edit triggers and stays enabled, so long property lists can
    // still be scrolled.
    if (Editable)
        FGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    else {
        FGrid->EndEditing();
        FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    }
    for (QWidget *W : std::initializer_list<QWidget *>{FEdName, FCmbCat, FCmbSym, FCmbAff, FGrid})
        SetEditorBack(W, Editable);
    FGrid->viewport()->update();
    FBtnNew->setEnabled(Can);
    FBtnDup->setEnabled(Can && FHasCur);
    FBtnSave->setEnabled(Editable && Dirty);
    // Also enabled for a new item without changes, since Revert is how such an item is dropped.
    FBtnRevert->setEnabled(Editable && (Dirty || FCur.Id.isEmpty()));
    FBtnRemove->setText(FHasCur && FCur.Deleted ? "Restore" : "Remove");
    // An item with an empty Id has not been stored yet, so there is nothing to remove.
    FBtnRemove->setEnabled(Can && FHasCur && !FCur.Id.isEmpty());
    FBtnSend->setEnabled(Can);
    FBtnImport->setEnabled(Can);
    // Export and the mission controls do not depend on CanEdit, so they stay enabled on read-only
    // stations.
    FBtnExport->setEnabled(true);
    for (QWidget *W : std::initializer_list<QWidget *>{FCmbMission, FBtnMisNew, FBtnMisRename, FBtnMisDelete,
                                                       FBtnMisExport, FBtnMisImport})
        W->setEnabled(true);
}
