// The object window in its three modes, and its wrappers.

#include "mapobjects/UMapObjEditDlg.h"

#include "ui/UFormFit.h"
#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "ui/UDialogKit.h"
#include "mapobjects/UMapObjTexts.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UMilDraw.h"
#include "net/UIsoClock.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOption>
#include <QTableWidget>

namespace {


// The property grid: a table whose open cell editor can be ended from outside.
class TFieldGrid : public QTableWidget
{
public:
    using QTableWidget::QTableWidget;
    // Commits the text in an open cell editor and closes the editor, so that code reading the
    // items next sees what was typed last. Without it the item keeps its old text while the editor
    // is open. The view's state and its commit and close functions are protected, hence this
    // subclass.
    void EndEditing()
    {
        if (state() != EditingState)
            return;
        QWidget *Editor = QApplication::focusWidget();
        // The editor is a child widget of the grid and holds the focus while the user types. A
        // focus widget outside the grid is left alone.
        if (Editor && isAncestorOf(Editor)) {
            // Commit comes before close, because NoHint makes the close neither save nor move on
            // to another cell.
            commitData(Editor);
            closeEditor(Editor, QAbstractItemDelegate::NoHint);
        }
    }
};

// Clicking the label toggles its check box.
class TToggleFilter : public QObject
{
public:
    TToggleFilter(QObject *AParent, QCheckBox *ABox) : QObject(AParent), FBox(ABox) {}

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        // FBox is a guarded pointer that turns null when the check box is destroyed, so a late
        // event on the label does nothing.
        if (AEvent->type() == QEvent::MouseButtonRelease && FBox && FBox->isEnabled()) {
            // click() rather than setChecked(), because it emits clicked, the signal the preview
            // repaint is connected to.
            FBox->click();
            return true;
        }
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    QPointer<QCheckBox> FBox;
};

// A table cell has no item until one is set, so a missing item reads as empty text.
QString CellText(const QTableWidget *AGrid, int ARow, int ACol)
{
    const QTableWidgetItem *I = AGrid->item(ARow, ACol);
    return I ? I->text() : QString();
}

// Reuses the cell's item where there is one; a new item passes into the table's ownership.
void SetCell(QTableWidget *AGrid, int ARow, int ACol, const QString &AText)
{
    if (QTableWidgetItem *I = AGrid->item(ARow, ACol))
        I->setText(AText);
    else
        AGrid->setItem(ARow, ACol, new QTableWidgetItem(AText));
}

// Unlike trimmed(), this keeps leading blanks, so the indentation of a first line survives. Text
// made of blanks alone becomes empty.
QString CutTrailingBlanks(const QString &AText)
{
    qsizetype N = AText.size();
    while (N > 0 && AText.at(N - 1).isSpace())
        --N;
    return AText.left(N);
}

QPlainTextEdit *MakeMemo(QWidget *AOwner, const QRect &ABox, int AMax, bool AReadOnly)
{
    auto *M = new QPlainTextEdit(AOwner);
    M->setGeometry(ABox);
    M->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    M->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    M->setReadOnly(AReadOnly);
    // Connected before the caller loads any text, so the cap applies to loaded text as well as to
    // typed and pasted text.
    LimitMemoLength(M, AMax);
    return M;
}

}  // namespace

QLabel *AddDialogLabel(QWidget *AOwner, int AX, int AY, int AW, const QString &AText, bool AMuted)
{
    auto *L = new TEllipsisLabel(AOwner);
    // Set before the text, so that markup in it is shown literally from the start.
    L->setTextFormat(Qt::PlainText);  // texts of other stations are shown, never interpreted
    L->setText(AText);
    L->setGeometry(AX, AY, AW, 17);
    L->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    MarkDialogLabelMuted(L, AMuted);
    // The accessible name carries the whole text even where the drawn label ends in an ellipsis.
    L->setAccessibleName(AText);
    return L;
}

void LimitMemoLength(QPlainTextEdit *AMemo, int AMax)
{
    // Cuts after the change instead of blocking input, which covers typing, pasting and
    // setPlainText alike. Replacing the text emits textChanged again; that nested call finds the
    // text within the limit and returns.
    QObject::connect(AMemo, &QPlainTextEdit::textChanged, AMemo, [AMemo, AMax] {
        const QString T = AMemo->toPlainText();
        if (T.size() <= AMax)
            return;
        QTextCursor C = AMemo->textCursor();
        // Taken before the text is replaced, since setPlainText puts the cursor back at the start.
        // With a limit of 2000, a cursor at 2010 ends at 2000, and one at 500 stays at 500.
        const int Pos = std::min<int>(C.position(), AMax);
        AMemo->setPlainText(CutText(T, AMax));
        C = AMemo->textCursor();
        C.setPosition(Pos);
        AMemo->setTextCursor(C);
    });
}

// Builds the window from top to bottom, with Y as the running top edge of the next row. The mode
// decides which rows and buttons exist, so FMemoNote, FLblNotice, FBtnUpdate, FBtnOk and the two
// field buttons can stay null. FObj is the form's own copy: the caller's object does not change
// while the window is open.
TMapObjEditForm::TMapObjEditForm(QWidget *AOwner, TMapObjectCenter *ACenter, const TMapObj &AObj, TObjEditMode AMode,
                                 bool AHasNewPos, double ANewLat, double ANewLon)
    : QDialog(AOwner ? AOwner : AppMainForm()), FCenter(ACenter), FMode(AMode), FObj(AObj), FHasNewPos(AHasNewPos),
      FNewLat(ANewLat), FNewLon(ANewLon)
{
    SetDialogFont(this);
    // FLib may be relied on only where FHasLib is true; the center may be null.
    FHasLib = FCenter && FCenter->LibItem(FObj.LibId, FLib);
    const bool Editable = FMode != oemReadOnly;
    const int ClientWidth = 560;
    setWindowTitle(FMode == oemEdit ? "Object properties" : FMode == oemReadOnly ? "Object" : "Propose a change");

    // The painter reads the combo boxes and the check box, which are created further down. That
    // works because painting starts once the window is shown, after the constructor has finished.
    FPreview = new TPaintBox(this, [this](QPainter &P, int W, int H) { PreviewPaint(P, W, H); });
    FPreview->setGeometry(408, 16, 136, 136);
    FPreview->setAccessibleName("Symbol preview");

    int Y = 16;
    AddDialogLabel(this, 16, Y + 4, 104, "Name / callsign", false);
    FEdtName = new QLineEdit(this);
    FEdtName->setGeometry(124, Y, 268, 23);
    FEdtName->setMaxLength(200);
    FEdtName->setText(FObj.Name.left(200));
    FEdtName->setReadOnly(!Editable);
    FEdtName->setAccessibleName("Name / callsign");
    Y += 31;

    AddDialogLabel(this, 16, Y + 4, 104, "Type", false);
    QString TypeText;
    if (!FHasLib)
        TypeText = "No longer in the library";
    else if (FLib.Deleted)
        TypeText = FLib.Name + "   (no longer in the library)";
    else {
        TypeText = FLib.Name;
        if (!FLib.Category.trimmed().isEmpty())
            TypeText += "   -   " + FLib.Category;
    }
    FLblType = AddDialogLabel(this, 124, Y + 4, 268, TypeText, false);
    QFont Bold = FLblType->font();
    Bold.setBold(true);
    FLblType->setFont(Bold);
    Y += 29;

    AddDialogLabel(this, 16, Y + 4, 104, "Affiliation", false);
    FCmbAff = new QComboBox(this);
    FCmbAff->setGeometry(124, Y, 168, 23);
    // Items are added in enum order, so the item index is the enum value; ChosenAffiliation casts
    // it straight back. Sorting or filtering this list would break that.
    for (int I = 0; I < MilAffiliationCount; ++I)
        FCmbAff->addItem(MilAffiliationCaption(static_cast<TMilAffiliation>(I)));
    FCmbAff->setCurrentIndex(FObj.Affiliation);
    FCmbAff->setEnabled(Editable);
    FCmbAff->setAccessibleName("Affiliation");
    // Connected after the initial selection, so only later changes request a repaint. The empty
    // qOverload picks the update() without arguments.
    connect(FCmbAff, &QComboBox::currentIndexChanged, FPreview, qOverload<>(&QWidget::update));
    Y += 31;

    AddDialogLabel(this, 16, Y + 4, 104, "Echelon", false);
    FCmbEch = new QComboBox(this);
    FCmbEch->setGeometry(124, Y, 168, 23);
    for (int I = 0; I < MilEchelonCount; ++I)
        FCmbEch->addItem(MilEchelonCaption(static_cast<TMilEchelon>(I)));
    FCmbEch->setCurrentIndex(FObj.Echelon);
    const int SymIndex = MilSymbolIndex(FObj.SymbolId);
    // The index test has to come first: an unknown symbol gives a negative index, which must not
    // reach MilSymbolDef. A disabled box still shows the stored echelon, and ChosenEchelon still
    // returns it.
    FCmbEch->setEnabled(Editable && SymIndex >= 0 && MilKindHasEchelon(MilSymbolDef(SymIndex).Kind));
    FCmbEch->setAccessibleName("Echelon");
    connect(FCmbEch, &QComboBox::currentIndexChanged, FPreview, qOverload<>(&QWidget::update));
    Y += 31;

    FChkPlanned = new QCheckBox(this);
    // The box is only as wide as its indicator; the caption is a separate label, which is why
    // clicks on it need TToggleFilter.
    FChkPlanned->setGeometry(124, Y + 2, 16, 17);
    FChkPlanned->setChecked(FObj.Planned);
    FChkPlanned->setEnabled(Editable);
    FChkPlanned->setAccessibleName("Planned / anticipated (dashed)");
    connect(FChkPlanned, &QCheckBox::clicked, FPreview, qOverload<>(&QWidget::update));
    QLabel *PlannedLabel = AddDialogLabel(this, 146, Y + 2, 246, "Planned / anticipated (dashed)", false);
    if (Editable)
        PlannedLabel->installEventFilter(new TToggleFilter(PlannedLabel, FChkPlanned));
    Y += 31;

    // The picked position is shown in bold with the current one below it. The other branch shows
    // the stored position, with a hint on moving it unless the window is read-only.
    if (FMode == oemPropose && FHasNewPos) {
        AddDialogLabel(this, 16, Y + 2, 104, "New position", false);
        QLabel *Pos = AddDialogLabel(this, 124, Y + 2, 420, ObjPositionText(FNewLat, FNewLon), false);
        Pos->setFont(Bold);
        AddDialogLabel(this, 124, Y + 22, 420, "Now: " + ObjPositionText(FObj.Lat, FObj.Lon), true);
        Y += 20;
    } else {
        AddDialogLabel(this, 16, Y + 2, 104, "Position", false);
        AddDialogLabel(this, 124, Y + 2, 420, ObjPositionText(FObj.Lat, FObj.Lon), false);
        if (FMode == oemPropose) {
            AddDialogLabel(this, 124, Y + 22, 420,
                           "Not changed. To move it, use \"Propose new position...\" on the map.", true);
            Y += 20;
        } else if (FMode == oemEdit) {
            AddDialogLabel(this, 124, Y + 22, 420, "Drag the object on the map to move it.", true);
            Y += 20;
        }
    }

    // The position row starts at 169. A second line below it adds 20, so the remarks start at 215,
    // or at 195 in read-only mode, where there is no second line.
    Y += 26;
    AddDialogLabel(this, 16, Y + 4, 104, "Remarks", false);
    FMemoRemarks = MakeMemo(this, QRect(124, Y, 420, 56), 4000, !Editable);
    // Line breaks are reduced to one character before the cut, so each counts once toward the
    // 4000, as it does in the memo.
    FMemoRemarks->setPlainText(NormalizeRemarks(FObj.Remarks).replace("\r\n", "\n").left(4000));
    FMemoRemarks->setAccessibleName("Remarks");
    Y += 64;

    AddDialogLabel(this, 16, Y + 4, 104, "Properties", false);
    // FGrid is declared as a plain QTableWidget, and EndGridEditing casts it back to TFieldGrid.
    // The object created here must therefore stay of that type.
    auto *Grid = new TFieldGrid(this);
    FGrid = Grid;
    FGrid->setGeometry(124, Y, 420, 128);
    FGrid->setColumnCount(2);
    FGrid->setHorizontalHeaderLabels({"Field", "Value"});
    FGrid->verticalHeader()->hide();
    FGrid->verticalHeader()->setDefaultSectionSize(22);
    FGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    FGrid->horizontalHeader()->setStretchLastSection(false);
    // Provisional widths; the first showEvent divides the real viewport width instead.
    FGrid->setColumnWidth(0, 150);
    FGrid->setColumnWidth(1, 244);
    FGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    FGrid->setEditTriggers(Editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                          QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked
                                    : QAbstractItemView::NoEditTriggers);
    FGrid->setAccessibleName("Properties");
    LoadFieldGrid(FObj.Fields);
    Y += 134;

    if (Editable) {
        FBtnAddField = MakeDialogButton(this, 124, Y, 100, "&Add field", mrNone);
        FBtnAddField->setFixedHeight(26);
        FBtnRemoveField = MakeDialogButton(this, 230, Y, 110, "&Remove field", mrNone);
        FBtnRemoveField->setFixedHeight(26);
        connect(FBtnAddField, &QPushButton::clicked, this, [this] { AddFieldClick(); });
        connect(FBtnRemoveField, &QPushButton::clicked, this, [this] { RemoveFieldClick(); });
        Y += 36;
    }

    auto *Bevel = new QFrame(this);
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);
    Bevel->setGeometry(16, Y, 528, 2);
    Y += 12;

    if (FMode == oemPropose) {
        AddDialogLabel(this, 16, Y + 4, 104, "Why? (required)", false);
        FMemoNote = MakeMemo(this, QRect(124, Y, 420, 48), 2000, false);
        FMemoNote->setAccessibleName("Why? (required)");
        Y += 54;
        const QString Owner = FObj.OwnerName.isEmpty() ? QStringLiteral("the owner") : FObj.OwnerName;
        // A second line where the font needs it.
        QLabel *Goes = MakeDialogLabel(this, 124, Y, 420, 17,
                                       "Goes to " + Owner + " and the office stations. One of them accepts or rejects it.",
                                       true);
        // heightForWidth gives the wrapped height, and 17 is the minimum. If the text wraps to 34,
        // the rows below start 43 further down: 34 plus a gap of 9.
        Goes->resize(420, std::max(17, Goes->heightForWidth(420)));
        Goes->setAccessibleName(Goes->text());
        Y += Goes->height() + 9;
    } else {
        AddDialogLabel(this, 16, Y, 104, "Owner", true);
        AddDialogLabel(this, 124, Y, 420, QString("%1   -   revision %2").arg(FObj.OwnerName).arg(FObj.Rev), false);
        Y += 20;
        AddDialogLabel(this, 16, Y, 104, "Modified", true);
        QString Modified = IsoUtcToLocalText(FObj.ModifiedUtc);
        if (!FObj.ModifiedByName.isEmpty())
            Modified += "   by " + FObj.ModifiedByName;
        AddDialogLabel(this, 124, Y, 420, Modified, false);
        Y += 20;
        AddDialogLabel(this, 16, Y, 104, "Distribution", true);
        QString Dist;
        // Draft is tested first, so a draft that already has an audience is still shown as not
        // distributed.
        if (FObj.Draft)
            Dist = "Draft - yours only, not distributed yet";
        else if (!FObj.Audience.trimmed().isEmpty())
            Dist = "Distributed to " + FObj.Audience;
        else
            Dist = "Distributed";
        AddDialogLabel(this, 124, Y, 420, Dist, false);
        Y += 26;
        // A missing or deleted type is handled before the revisions are compared, because FLib.Rev
        // means something only for a type that was found.
        if (!FHasLib || FLib.Deleted) {
            AddDialogLabel(this, 16, Y + 5, 528,
                           "This type is no longer in the library. The object keeps working as it is.", true);
            Y += 30;
        } else if (FObj.LibRevAtPlacement < FLib.Rev) {
            // Left empty here; UpdateLibNotice fills in the text, and it is called after the
            // button is created so that it can also set the button's enabled state.
            FLblNotice = AddDialogLabel(this, 16, Y + 5, 364, QString(), true);
            if (Editable) {
                FBtnUpdate = MakeDialogButton(this, 394, Y, 150, "&Update from library", mrNone);
                FBtnUpdate->setFixedHeight(26);
                connect(FBtnUpdate, &QPushButton::clicked, this, [this] { UpdateFromLibraryClick(); });
            }
            UpdateLibNotice();
            Y += 34;
        }
    }

    Y += 4;
    if (FMode == oemReadOnly) {
        FBtnCancel = MakeDialogButton(this, 458, Y, 86, "Close", mrCancel);
        FBtnCancel->setDefault(true);
    } else {
        if (FMode == oemEdit)
            FBtnOk = MakeDialogButton(this, 364, Y, 86, "OK", mrNone);
        else
            FBtnOk = MakeDialogButton(this, 330, Y, 120, "Send proposal", mrNone);
        FBtnOk->setDefault(true);
        // Made with mrNone, the button leaves closing to OkClick, which keeps the window open when
        // a check fails.
        connect(FBtnOk, &QPushButton::clicked, this, [this] { OkClick(); });
        FBtnCancel = MakeDialogButton(this, 458, Y, 86, "Cancel", mrCancel);
    }
    resize(ClientWidth, Y + 42);
    // Comes after the last label, because the palette step colours the labels by their muted mark.
    ApplyDialogPalette(this);
    // All coordinates above are for 96 dpi, so scaling waits until every control and the window
    // size are set. Centering follows because it depends on the final size.
    ScaleToMainFormPpi(this);
    CenterOnOwnerWindow(this, AOwner);
}

void TMapObjEditForm::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    // Later shows must not reset column widths the user has changed.
    if (FShown)
        return;
    FShown = true;
    const int A = FGrid->viewport()->width() - 2;
    // Splits the width 36 to 64. With A at 400, the columns get 144 and 256. The second is
    // computed as the remainder, so rounding loses no pixel. A very narrow viewport keeps the
    // provisional widths.
    if (A > 80) {
        FGrid->setColumnWidth(0, A * 36 / 100);
        FGrid->setColumnWidth(1, A - A * 36 / 100);
    }
    // Takes the larger of the scaled row height and the font height plus 10, so a cell editor has
    // room for its text.
    const int RowH = std::max(FGrid->verticalHeader()->defaultSectionSize(), QFontMetrics(FGrid->font()).height() + 10);
    FGrid->verticalHeader()->setDefaultSectionSize(RowH);
    FitFormToText(this);
}

// A stored value without a matching item leaves the combo box at index -1. Falling back to FObj
// then preserves that value and keeps BuildProposal from seeing a change the user did not make.
TMilAffiliation TMapObjEditForm::ChosenAffiliation() const
{
    const int I = FCmbAff->currentIndex();
    return I >= 0 && I <= 3 ? static_cast<TMilAffiliation>(I) : FObj.Affiliation;
}

// Same fallback as ChosenAffiliation, here for indexes outside 0 to 6.
TMilEchelon TMapObjEditForm::ChosenEchelon() const
{
    const int I = FCmbEch->currentIndex();
    return I >= 0 && I <= 6 ? static_cast<TMilEchelon>(I) : FObj.Echelon;
}

QString TMapObjEditForm::RemarksText() const
{
    // The memo's text with Windows line breaks, as remarks travel between stations.
    QString T = CutTrailingBlanks(FMemoRemarks->toPlainText());
    // For example, "a\nb \n\n" loses its trailing blanks and becomes "a\r\nb".
    return T.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

void TMapObjEditForm::PreviewPaint(QPainter &APainter, int AW, int AH)
{
    APainter.fillRect(0, 0, AW, AH, QColor(0xE8, 0xE8, 0xE8));
    APainter.setPen(QPen(ToQColor(UiColors.Line), 1));
    APainter.setBrush(Qt::NoBrush);
    APainter.drawRect(0, 0, AW - 1, AH - 1);
    // The symbol size is 42 percent of the shorter side. At 136 by 136 that is 57, and the center
    // moves down by 57 / 8 = 7 pixels, to (68, 75).
    const int Size = std::min(AW, AH) * 42 / 100;
    // Draws the choices currently in the controls, not the stored ones, so the preview follows
    // unsaved changes. The symbol itself comes from FObj, as this window cannot change it.
    DrawMilObject(&APainter, AW / 2, AH / 2 + Size / 8, FObj.SymbolId, ChosenAffiliation(), ChosenEchelon(),
                  FChkPlanned->isChecked(), false, false, false, Size, QString());
}

void TMapObjEditForm::EndGridEditing() { static_cast<TFieldGrid *>(FGrid)->EndEditing(); }

void TMapObjEditForm::LoadFieldGrid(const TObjFields &AFields)
{
    FGrid->clearContents();
    // Keeps at least one row, so an object without properties still offers a blank line to type
    // in.
    FGrid->setRowCount(std::max<int>(1, AFields.size()));
    SetCell(FGrid, 0, 0, QString());
    SetCell(FGrid, 0, 1, QString());
    for (int I = 0; I < AFields.size(); ++I) {
        SetCell(FGrid, I, 0, AFields[I].Name);
        SetCell(FGrid, I, 1, AFields[I].Value);
    }
}

// Collects the rows into a local list and hands it over only when every row passes; on failure
// AFields is left empty. Names are trimmed, values are kept as typed. A name without a value is
// valid.
bool TMapObjEditForm::ReadFieldGrid(TObjFields &AFields)
{
    AFields.clear();
    EndGridEditing();
    TObjFields Out;
    for (int R = 0; R < FGrid->rowCount(); ++R) {
        const QString Name = CellText(FGrid, R, 0).trimmed();
        const QString Value = CellText(FGrid, R, 1);
        // Blank rows are dropped silently. The rows ("", ""), ("Range", "5") give one field, while
        // ("", "5") stops with the warning below.
        if (Name.isEmpty() && Value.trimmed().isEmpty())
            continue;
        if (Name.isEmpty()) {
            ShowWarning("Every property needs a name. Fill in the field name, or clear the value.");
            FGrid->setCurrentCell(R, 0);
            if (FGrid->isVisible())
                FGrid->setFocus();
            return false;
        }
        Out.append({Name, Value});
    }
    AFields = Out;
    return true;
}

void TMapObjEditForm::AddFieldClick()
{
    EndGridEditing();
    const int Last = FGrid->rowCount() - 1;
    // A blank last row is reused, so repeated clicks do not pile up empty rows.
    if (Last < 0 || !CellText(FGrid, Last, 0).trimmed().isEmpty() || !CellText(FGrid, Last, 1).trimmed().isEmpty()) {
        FGrid->insertRow(Last + 1);
        // insertRow creates no items, and editItem below needs one to open the editor on.
        SetCell(FGrid, Last + 1, 0, QString());
        SetCell(FGrid, Last + 1, 1, QString());
    }
    const int Row = FGrid->rowCount() - 1;
    FGrid->setCurrentCell(Row, 0);
    if (FGrid->isVisible()) {
        FGrid->setFocus();
        FGrid->editItem(FGrid->item(Row, 0));
    }
}

void TMapObjEditForm::RemoveFieldClick()
{
    // Ends editing before a row goes away, so no editor is left open on a removed cell.
    EndGridEditing();
    const int Row = FGrid->currentRow();
    if (Row < 0 || Row >= FGrid->rowCount())
        return;
    if (FGrid->rowCount() > 1)
        FGrid->removeRow(Row);
    else {
        // The last remaining row is emptied instead of removed, keeping the one-row minimum set by
        // LoadFieldGrid.
        SetCell(FGrid, 0, 0, QString());
        SetCell(FGrid, 0, 1, QString());
    }
    // The removed row may have held a library field, which now counts as missing and can be added
    // again.
    UpdateLibNotice();
}

// Counts library fields whose name is not in the grid, comparing trimmed names without regard to
// case; values play no part. With Range and Crew in the library and "range " in the grid, the
// result is 1.
int TMapObjEditForm::MissingLibFieldCount() const
{
    if (!FHasLib)
        return 0;
    int N = 0;
    for (const TObjField &F : FLib.Fields) {
        const QString Name = F.Name.trimmed();
        if (Name.isEmpty())
            continue;
        bool Found = false;
        for (int R = 0; R < FGrid->rowCount() && !Found; ++R)
            Found = CellText(FGrid, R, 0).trimmed().compare(Name, Qt::CaseInsensitive) == 0;
        N += !Found;
    }
    return N;
}

void TMapObjEditForm::UpdateLibNotice()
{
    // The label exists only when the object was placed with an older library revision, so calls
    // from RemoveFieldClick may find none.
    if (!FLblNotice)
        return;
    const int N = MissingLibFieldCount();
    if (N == 0)
        FLblNotice->setText("A newer version of this type is in the library.");
    else if (N == 1)
        FLblNotice->setText("Newer type in the library: 1 field is missing here.");
    else
        FLblNotice->setText(QString("Newer type in the library: %1 fields are missing here.").arg(N));
    FLblNotice->setAccessibleName(FLblNotice->text());
    // With nothing missing there is nothing to add, so the button is disabled. In read-only mode
    // the button does not exist.
    if (FBtnUpdate)
        FBtnUpdate->setEnabled(N > 0);
}

// Adds the library fields that are missing, with the library's values. Fields already in the grid
// keep their own values and none are removed. The caller's object is unaffected until ReadInto
// runs.
void TMapObjEditForm::UpdateFromLibraryClick()
{
    if (!FHasLib)
        return;
    // Makes ReadInto store the library revision; cancelling the window discards it with the form.
    FLibUpdated = true;
    FObj.LibRevAtPlacement = FLib.Rev;
    // A name still being typed must be in its cell before the search, or the same field would be
    // added a second time.
    EndGridEditing();
    for (const TObjField &F : FLib.Fields) {
        const QString Name = F.Name.trimmed();
        if (Name.isEmpty())
            continue;
        bool Found = false;
        for (int R = 0; R < FGrid->rowCount() && !Found; ++R)
            Found = CellText(FGrid, R, 0).trimmed().compare(Name, Qt::CaseInsensitive) == 0;
        if (Found)
            continue;
        // Fills a blank last row before inserting another. Starting from one blank row, Range goes
        // into row 0 and Crew into a new row 1. With no rows Last is -1, and ++Last makes it 0.
        int Last = FGrid->rowCount() - 1;
        if (Last < 0 || !CellText(FGrid, Last, 0).trimmed().isEmpty() || !CellText(FGrid, Last, 1).trimmed().isEmpty()) {
            FGrid->insertRow(++Last);
        }
        SetCell(FGrid, Last, 0, Name);
        SetCell(FGrid, Last, 1, F.Value);
    }
    UpdateLibNotice();
}

void TMapObjEditForm::OkClick()
{
    if (FMode == oemPropose) {
        if (BuildProposal())
            done(mrOk);
        return;
    }
    if (FMode != oemEdit)
        return;
    if (FEdtName->text().trimmed().isEmpty()) {
        ShowWarning("The name cannot be empty.");
        FEdtName->setFocus();
        return;
    }
    // Read here only as a check while the window can still stay open; ShowObjectDialog has
    // ReadInto read the grid again after closing.
    TObjFields Fields;
    if (ReadFieldGrid(Fields))
        done(mrOk);
}

// Overwrites only what the window can edit; position, owner and the other members of AObj stay as
// they are.
void TMapObjEditForm::ReadInto(TMapObj &AObj)
{
    AObj.Name = FEdtName->text().trimmed();
    AObj.Affiliation = ChosenAffiliation();
    AObj.Echelon = ChosenEchelon();
    AObj.Planned = FChkPlanned->isChecked();
    AObj.Remarks = RemarksText();
    TObjFields Fields;
    if (ReadFieldGrid(Fields))
        AObj.Fields = Fields;
    // Without a library update the object keeps its old revision, so the notice appears again next
    // time.
    if (FLibUpdated)
        AObj.LibRevAtPlacement = FLib.Rev;
}

// Compares the controls with FObj and sets a Has flag for each value that differs, so that the
// proposal carries just the changes. Any failed check warns, returns false and leaves FProposal
// untouched.
bool TMapObjEditForm::BuildProposal()
{
    const QString Name = FEdtName->text().trimmed();
    if (Name.isEmpty()) {
        ShowWarning("The name cannot be empty.");
        FEdtName->setFocus();
        return false;
    }
    TObjFields Fields;
    if (!ReadFieldGrid(Fields))
        return false;
    TObjProposal P;
    // A position picked on the map counts as a change by itself, without being compared with the
    // current one.
    if (FHasNewPos) {
        P.HasPosition = true;
        P.Lat = FNewLat;
        P.Lon = FNewLon;
    }
    // Both sides are trimmed, so blanks around the stored name do not count as a change.
    if (Name != FObj.Name.trimmed()) {
        P.HasName = true;
        P.NewName = Name;
    }
    if (ChosenAffiliation() != FObj.Affiliation) {
        P.HasAffiliation = true;
        P.Affiliation = ChosenAffiliation();
    }
    if (ChosenEchelon() != FObj.Echelon) {
        P.HasEchelon = true;
        P.Echelon = ChosenEchelon();
    }
    if (FChkPlanned->isChecked() != FObj.Planned) {
        P.HasPlanned = true;
        P.Planned = FChkPlanned->isChecked();
    }
    const QString Remarks = RemarksText();
    // Both sides go through the same normalization, so a difference it evens out is not proposed.
    if (NormalizeRemarks(Remarks) != NormalizeRemarks(FObj.Remarks)) {
        P.HasRemarks = true;
        P.Remarks = Remarks;
    }
    if (!SameObjFields(Fields, FObj.Fields)) {
        P.HasFields = true;
        P.Fields = Fields;
    }
    if (!P.HasPosition && !P.HasName && !P.HasAffiliation && !P.HasEchelon && !P.HasPlanned && !P.HasRemarks &&
        !P.HasFields) {
        ShowWarning("Nothing was changed, so there is nothing to propose.");
        return false;
    }
    P.Note = FMemoNote ? FMemoNote->toPlainText().trimmed() : QString();
    // Checked after the changes, so the user is not asked for a reason when there is nothing to
    // propose.
    if (P.Note.isEmpty()) {
        ShowWarning("Say why: the owner decides on your proposal and needs the reason.");
        if (FMemoNote)
            FMemoNote->setFocus();
        return false;
    }
    FProposal = P;
    return true;
}

bool ShowObjectDialog(QWidget *AOwner, TMapObjectCenter *ACenter, TMapObj &AObj, bool AReadOnly)
{
    TMapObjEditForm Form(AOwner, ACenter, AObj, AReadOnly ? oemReadOnly : oemEdit, false, 0, 0);
    if (Form.exec() != mrOk || AReadOnly)
        return false;
    // The values are still in the form's controls after exec, so they must be read before Form
    // goes out of scope.
    Form.ReadInto(AObj);
    return true;
}

bool ShowProposeDialog(QWidget *AOwner, TMapObjectCenter *ACenter, const TMapObj &AObj, bool AHasNewPos,
                       double ANewLat, double ANewLon, TObjProposal &AProposal)
{
    // Emptied up front, so a caller that reuses the variable does not find an earlier proposal in
    // it after a cancel.
    AProposal = TObjProposal();
    TMapObjEditForm Form(AOwner, ACenter, AObj, oemPropose, AHasNewPos, ANewLat, ANewLon);
    if (Form.exec() != mrOk)
        return false;
    // Proposal() returns a reference into Form, so it is copied out before Form is destroyed.
    AProposal = Form.Proposal();
    return true;
}
