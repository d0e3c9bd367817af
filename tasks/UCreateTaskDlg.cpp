/*
 * Builds and runs the dialog in which a task is written: title, priority, deadline, category,
 * description, extra items and recipients. The constructor lays out the controls, fills the lists,
 * connects the handlers and then copies in a prefilled task; LoadDraft can put a saved draft over
 * that. Two sets of parallel lists carry the state: row n of the extra items table belongs to
 * FKinds[n], and row n of the recipient list to FIsGroup[n] and FKeys[n], so code that adds or
 * removes a row must keep both sides in step. GetTask, SelectedGroups and SelectedClients read the
 * controls back. Send only checks the input and closes the dialog with mrOk, while templates and
 * drafts go through FCenter.
 */
#include "tasks/UCreateTaskDlg.h"

#include "ui/UMsgDlg.h"
#include "ui/UDialogKit.h"
#include "chat/UDataStore.h"
#include "map/UMGRS.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>

#include <algorithm>

// Supplies coordinates for location items. LocMenuClick passes APick true for a pick on the map
// and false for the station's own position; the result is false when there is none. While no
// function is set here, both entries of the location menu do nothing.
std::function<bool(bool APick, double &ALat, double &ALon)> TaskPickLocationHook;

namespace {
constexpr int ClientWidth = 640;
constexpr int ClientHeight = 676;
constexpr int MaxDescription = 4000;

// This entry stands at index 0 of the template box, so an index above 0 means that a real template
// is selected.
const QString NoneTemplate = "(none)";
// Stands in for an empty title in a saved draft. LoadDraft compares with the same text to empty
// the title box again, so the two uses must stay the same.
const QString NoTitle = "(no title)";

// The value cell's editor: a drop-down for choices and yes/no, a text box with a "..." button
// for dates (typeable) and locations (set only through the button), a plain text box otherwise.
class TFieldValueDelegate : public QStyledItemDelegate
{
public:
    // The form is also the QObject parent and so deletes the delegate; a table does not take
    // ownership of the delegate it is given.
    explicit TFieldValueDelegate(TCreateTaskForm *AForm) : QStyledItemDelegate(AForm), FForm(AForm) {}

    // Chooses the editor by the kind of the row, and for the value column only: the name column
    // gets the standard text editor whatever the kind.
    QWidget *createEditor(QWidget *AParent, const QStyleOptionViewItem &AOption,
                          const QModelIndex &AIndex) const override
    {
        const QString Kind = KindOf(AIndex.row());
        if (AIndex.column() == 1 && (Kind == "choice" || Kind == "yesno")) {
            auto *Combo = new QComboBox(AParent);
            Combo->setEditable(false);
            Combo->addItems(Kind == "yesno" ? QStringList{"Yes", "No"}
                                            : FForm->FKinds.at(AIndex.row()).Options.split('|'));
            return Combo;
        }
        if (AIndex.column() == 1 && (Kind == "datetime" || Kind == "location")) {
            // The view knows just this holder as the editor, so setEditorData and setModelData
            // look up the text box inside it by the object name "edtValue".
            auto *Holder = new QWidget(AParent);
            auto *Row = new QHBoxLayout(Holder);
            Row->setContentsMargins(0, 0, 0, 0);
            Row->setSpacing(0);
            auto *Edit = new QLineEdit(Holder);
            Edit->setObjectName("edtValue");
            // A location's text must match the coordinates kept in the row's Options, so it cannot
            // be typed; SetLocationValue writes both together.
            Edit->setReadOnly(Kind == "location");
            auto *More = new QToolButton(Holder);
            More->setText("...");
            More->setAccessibleName(Kind == "location" ? "Set the location" : "Set the date and time");
            Row->addWidget(Edit, 1);
            Row->addWidget(More);
            // The view gives the focus to the editor widget, here the holder; the proxy hands it
            // on to the text box so that typing works at once.
            Holder->setFocusProxy(Edit);
            TCreateTaskForm *Form = FForm;
            const int RowIndex = AIndex.row();
            // The row is captured as a number, because the editor is closed before the form's
            // handler runs and that handler works on the table's current row.
            QObject::connect(More, &QToolButton::clicked, Form, [this, Form, Holder, RowIndex] {
                // The typed text goes into the cell before the button works on it.
                auto *Self = const_cast<TFieldValueDelegate *>(this);
                // The order matters: the commit writes the typed text to the cell, the close ends
                // the editor, and only then does FieldsEditButtonClick read the cell for its
                // prefill.
                emit Self->commitData(Holder);
                emit Self->closeEditor(Holder);
                Form->vleFields->setCurrentCell(RowIndex, 1);
                Form->FieldsEditButtonClick();
            });
            return Holder;
        }
        return QStyledItemDelegate::createEditor(AParent, AOption, AIndex);
    }

    void setEditorData(QWidget *AEditor, const QModelIndex &AIndex) const override
    {
        const QString Value = AIndex.data(Qt::EditRole).toString();
        if (auto *Combo = qobject_cast<QComboBox *>(AEditor)) {
            // findText gives -1 for a value that is not in the list, such as the empty value of a
            // new item. The first choice is then shown, and it is what goes into the cell when the
            // editor commits.
            Combo->setCurrentIndex(std::max(0, int(Combo->findText(Value))));
            return;
        }
        // findChild searches children only, so the standard editor, itself a plain line edit, is
        // not found here and falls through to the base class.
        if (auto *Edit = AEditor->findChild<QLineEdit *>("edtValue")) {
            Edit->setText(Value);
            return;
        }
        QStyledItemDelegate::setEditorData(AEditor, AIndex);
    }

    void setModelData(QWidget *AEditor, QAbstractItemModel *AModel, const QModelIndex &AIndex) const override
    {
        if (auto *Combo = qobject_cast<QComboBox *>(AEditor)) {
            AModel->setData(AIndex, Combo->currentText());
            return;
        }
        if (auto *Edit = AEditor->findChild<QLineEdit *>("edtValue")) {
            // A read-only box belongs to a location. Its cell is left alone, so closing the editor
            // cannot write old text over a value set through the button.
            if (!Edit->isReadOnly())
                AModel->setData(AIndex, Edit->text());
            return;
        }
        QStyledItemDelegate::setModelData(AEditor, AModel, AIndex);
    }

private:
    QString KindOf(int ARow) const
    {
        // A row without an entry in FKinds gives an empty kind, which matches none of the special
        // editors and so gets the plain text one.
        return ARow >= 0 && ARow < FForm->FKinds.size() ? FForm->FKinds.at(ARow).Kind : QString();
    }
    TCreateTaskForm *FForm;
};

QPushButton *Button(QWidget *AParent, int ALeft, int ATop, int AWidth, int AHeight, const QString &ACaption)
{
    auto *B = new QPushButton(ACaption, AParent);
    B->setGeometry(ALeft, ATop, AWidth, AHeight);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // whichever has the focus. With this off, Enter goes to the one button made default, Send.
    B->setAutoDefault(false);
    return B;
}

QString Quoted(const QString &AText)
{
    return "\"" + AText + "\"";
}

QTableWidgetItem *CellItem(const QString &AText)
{
    auto *Item = new QTableWidgetItem(AText);
    Item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
    return Item;
}
}  // namespace

// The position in this table is the number the kind menu passes to KindMenuClick, and Code is what
// a row's Kind holds and what the delegate and the checks compare. Rows can be reordered freely,
// but a changed Code must be changed in those comparisons too.
const QList<TKindDef> &TaskKindTable()
{
    static const QList<TKindDef> Table = {{"text", "Text"},        {"number", "Number"},
                                          {"choice", "Choice list..."}, {"yesno", "Yes / No"},
                                          {"datetime", "Date and time"}, {"location", "Location"}};
    return Table;
}

// Turns a menu caption into the first name of a new item by dropping the dots and the spaces round
// the slash: "Choice list..." becomes "Choice list" and "Yes / No" becomes "Yes/No". An index
// outside the table gives an empty name.
QString TaskKindItemName(int AIndex)
{
    if (AIndex < 0 || AIndex >= TaskKindTable().size())
        return QString();
    if (TaskKindTable().at(AIndex).Code == "location")
        return "Location";
    return QString(TaskKindTable().at(AIndex).Caption).remove("...").replace(" / ", "/");
}

// The text people read: the grid reference, then latitude and longitude to five decimals, such as
// "(51.50000, -0.12000)". The coordinates in a row's Options are written separately, with six.
QString TaskLocationText(double ALat, double ALon)
{
    return FormatMgrs(ALat, ALon, 5) + QString("  (%1, %2)").arg(QString::number(ALat, 'f', 5),
                                                                  QString::number(ALon, 'f', 5));
}

// Joins the recipients into one line. An entry holding a comma or a quote is put in quotes with
// its own quotes doubled, so that A"B becomes "A""B" and a comma inside a name is not taken for a
// separator.
QString TaskAudienceText(const QStringList &AEntries)
{
    QStringList Parts;
    for (const QString &Entry : AEntries) {
        if (Entry.contains(',') || Entry.contains('"'))
            Parts << "\"" + QString(Entry).replace("\"", "\"\"") + "\"";
        else
            Parts << Entry;
    }
    return Parts.join(",").replace(",", ", ");
}

// Reads a typed date and time as local time. AValue is written only on success, so a caller keeps
// its old value when the result is false.
bool ParseTaskDateTime(const QString &AText, QDateTime &AValue)
{
    const QString Text = AText.trimmed();
    if (Text.isEmpty())
        return false;
    // British conventions first: day/month/year, with or without a time.
    for (const char *Format : {"d/M/yyyy H:mm", "d/M/yyyy H:mm:ss", "d/M/yyyy"}) {
        // The whole text must match a format. "27/9/2026 14:30" fits the first, "3/4/2026" fits
        // the last and means 3 April at midnight, and "2026-09-27 14:30" fits none and goes on to
        // the ISO attempt.
        const QDateTime Value = QDateTime::fromString(Text, QString::fromLatin1(Format));
        if (Value.isValid()) {
            AValue = Value;
            return true;
        }
    }
    QString Iso = Text;
    // The ISO form has a T between date and time, so "2026-09-27 14:30" is read as
    // "2026-09-27T14:30".
    Iso.replace(' ', 'T');
    QDateTime Value = QDateTime::fromString(Iso, Qt::ISODate);
    if (!Value.isValid())
        return false;
    // Rebuilding from the date and the time drops any zone in the text: "2026-09-27T14:30Z" gives
    // 14:30 local time, not 14:30 UTC converted.
    AValue = QDateTime(Value.date(), Value.time());  // local time as written
    return true;
}

TCreateTaskForm::TCreateTaskForm(QWidget *AOwner, TTaskCenter *ACenter, const QStringList &AGroups,
                                 const QHash<QString, QString> &AClients, const TTask &APrefill, bool AHasPrefill)
    : QDialog(AOwner), FCenter(ACenter)
{
    // The steps of this constructor depend on their order: the lists are filled before a prefilled
    // task selects entries in them, and the signals are connected only after the first values are
    // set, so no handler runs while controls are still being created. That is why the enabled
    // states are set by hand near the end.
    SetDialogFont(this);
    setWindowTitle("New task");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    lblTemplate = MakeDialogLabel(this, 16, 19, 90, 17, "Template", true);
    cbTemplate = new QComboBox(this);
    cbTemplate->setObjectName("cbTemplate");
    cbTemplate->setAccessibleName("Template");
    cbTemplate->setGeometry(112, 15, 250, 23);
    btnSaveTemplate = Button(this, 372, 14, 150, 25, "Save as template...");
    btnDeleteTemplate = Button(this, 530, 14, 94, 25, "Delete");
    btnDeleteTemplate->setAccessibleName("Delete template");

    lblTitle = MakeDialogLabel(this, 16, 60, 90, 17, "Title", false);
    edtTitle = new QLineEdit(this);
    edtTitle->setObjectName("edtTitle");
    edtTitle->setAccessibleName("Title");
    edtTitle->setGeometry(112, 56, 512, 23);
    edtTitle->setMaxLength(120);

    lblPriority = MakeDialogLabel(this, 16, 96, 90, 17, "Priority", false);
    cbPriority = new QComboBox(this);
    cbPriority->setAccessibleName("Priority");
    cbPriority->setGeometry(112, 92, 150, 23);
    chkDeadline = new QCheckBox(this);
    chkDeadline->setAccessibleName("Deadline");
    chkDeadline->setGeometry(300, 95, 18, 17);
    lblDeadline = MakeDialogLabel(this, 324, 96, 56, 17, "Deadline", false);
    lblDeadline->installEventFilter(this);
    dtpDate = new QDateEdit(this);
    dtpDate->setAccessibleName("Deadline date");
    dtpDate->setGeometry(384, 92, 120, 23);
    dtpDate->setCalendarPopup(true);
    dtpDate->setDisplayFormat("yyyy-MM-dd");
    dtpTime = new QTimeEdit(this);
    dtpTime->setAccessibleName("Deadline time");
    dtpTime->setGeometry(512, 92, 112, 23);
    dtpTime->setDisplayFormat("HH:mm");

    lblCategory = MakeDialogLabel(this, 16, 132, 90, 17, "Category", false);
    cbCategory = new QComboBox(this);
    cbCategory->setAccessibleName("Category");
    cbCategory->setGeometry(112, 128, 250, 23);

    lblDesc = MakeDialogLabel(this, 16, 168, 90, 17, "Description", false);
    memDesc = new QPlainTextEdit(this);
    memDesc->setObjectName("memDesc");
    memDesc->setAccessibleName("Description");
    memDesc->setGeometry(112, 164, 512, 110);
    memDesc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memDesc->setTabChangesFocus(true);
    connect(memDesc, &QPlainTextEdit::textChanged, this, [this] {
        // At most 4000 characters, as the edit box's limit would keep it.
        if (memDesc->toPlainText().size() > MaxDescription) {
            // Without the blocker, setPlainText would send textChanged and run this handler again
            // from inside itself.
            const QSignalBlocker Block(memDesc);
            // The cut is made at the end of the whole text, so a paste into the middle of a full
            // description pushes out its last characters, not the pasted ones.
            memDesc->setPlainText(memDesc->toPlainText().left(MaxDescription));
            // setPlainText puts the cursor back at the start, which would send the next typed
            // character there.
            memDesc->moveCursor(QTextCursor::End);
        }
    });

    lblFields = MakeDialogLabel(this, 16, 288, 90, 17, "Extra items", false);
    vleFields = new QTableWidget(0, 2, this);
    vleFields->setObjectName("vleFields");
    vleFields->setAccessibleName("Extra items");
    vleFields->setGeometry(112, 284, 512, 128);
    vleFields->setHorizontalHeaderLabels({"Item", "Value"});
    vleFields->setColumnWidth(0, 170);
    vleFields->setColumnWidth(1, 336);
    vleFields->horizontalHeader()->setStretchLastSection(true);
    vleFields->verticalHeader()->hide();
    vleFields->setWordWrap(false);
    vleFields->verticalHeader()->setDefaultSectionSize(vleFields->fontMetrics().height() + 8);
    vleFields->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vleFields->setSelectionBehavior(QAbstractItemView::SelectItems);
    vleFields->setSelectionMode(QAbstractItemView::SingleSelection);
    vleFields->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    vleFields->setItemDelegate(new TFieldValueDelegate(this));
    btnAddField = Button(this, 112, 418, 110, 25, "Add item");
    btnDelField = Button(this, 230, 418, 110, 25, "Remove item");

    lblTo = MakeDialogLabel(this, 16, 456, 90, 17, "To", false);
    rbEveryone = new QRadioButton(this);
    rbEveryone->setAccessibleName("Everyone");
    rbEveryone->setGeometry(112, 455, 18, 17);
    rbEveryone->setChecked(true);
    lblEveryone = MakeDialogLabel(this, 136, 456, 90, 17, "Everyone", false);
    lblEveryone->installEventFilter(this);
    rbSelect = new QRadioButton(this);
    rbSelect->setAccessibleName("These groups and clients");
    rbSelect->setGeometry(232, 455, 18, 17);
    lblSelect = MakeDialogLabel(this, 256, 456, 368, 17, "These groups and clients (tick them)", false);
    lblSelect->installEventFilter(this);
    clbRecipients = new QListWidget(this);
    clbRecipients->setObjectName("clbRecipients");
    clbRecipients->setAccessibleName("Recipients");
    clbRecipients->setGeometry(112, 480, 512, 130);

    pnlButtons = new QWidget(this);
    pnlButtons->setGeometry(0, ClientHeight - 50, ClientWidth, 50);
    lblSaved = MakeDialogLabel(pnlButtons, 16, 19, 288, 17, QString(), false);
    lblSaved->setObjectName("lblSaved");
    btnSaveDraft = Button(pnlButtons, 306, 12, 110, 28, "Save &draft");
    btnSend = Button(pnlButtons, 424, 12, 100, 28, "&Send");
    // With auto-default off for the other buttons, this makes Enter in a field such as the title
    // start Send and its checks.
    btnSend->setDefault(true);
    btnCancel = Button(pnlButtons, 530, 12, 94, 28, "Cancel");

    // 1. Priorities and categories.
    for (int I = 0; I < TaskPriorityCount; ++I)
        cbPriority->addItem(TaskPriorityCaption(I));
    cbPriority->setCurrentIndex(0);
    for (int I = 0; I < TaskCategoryCount; ++I)
        cbCategory->addItem(TaskCategoryCaption(TaskCategoryCode(I)));
    cbCategory->setCurrentIndex(0);

    // 2. Groups in their order, then the stations by name.
    for (const QString &Group : AGroups) {
        // Giving the list as parent appends the item at once, so the two appends below must follow
        // for each item to keep FIsGroup and FKeys at the same row numbers.
        auto *Item = new QListWidgetItem("Group: " + Group, clbRecipients);
        Item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        Item->setCheckState(Qt::Unchecked);
        FIsGroup << true;
        FKeys << Group;
    }
    QStringList Guids = AClients.keys();
    // Names are compared without regard to case, and equal names by their key, so two stations
    // called the same keep a fixed order although the hash returns its keys in no particular one.
    std::sort(Guids.begin(), Guids.end(), [&AClients](const QString &A, const QString &B) {
        const int Order = QString::compare(AClients.value(A), AClients.value(B), Qt::CaseInsensitive);
        return Order != 0 ? Order < 0 : A < B;
    });
    for (const QString &Guid : Guids) {
        auto *Item = new QListWidgetItem(AClients.value(Guid), clbRecipients);
        Item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        Item->setCheckState(Qt::Unchecked);
        FIsGroup << false;
        FKeys << Guid;
    }

    // 3. Tomorrow at 12:00; no items.
    dtpDate->setDate(QDate::currentDate().addDays(1));
    dtpTime->setTime(QTime(12, 0));

    // 4. The kind menu and the location menu.
    FKindMenu = new QMenu(this);
    // The loop index is captured by value and is the index into TaskKindTable that KindMenuClick
    // expects.
    for (int I = 0; I < TaskKindTable().size(); ++I)
        FKindMenu->addAction(TaskKindTable().at(I).Caption, this, [this, I] { KindMenuClick(I); });
    FLocMenu = new QMenu(this);
    FLocMenu->addAction("Pick on the map...", this, [this] { LocMenuClick(1); });
    FLocMenu->addAction("My current position (GPS)", this, [this] { LocMenuClick(0); });

    // The connection is in place before the first FillTemplates below, which is one reason for the
    // FFilling guard.
    connect(cbTemplate, &QComboBox::currentIndexChanged, this, [this] { TemplateChange(); });
    connect(btnSaveTemplate, &QPushButton::clicked, this, &TCreateTaskForm::SaveTemplateClick);
    connect(btnDeleteTemplate, &QPushButton::clicked, this, &TCreateTaskForm::DeleteTemplateClick);
    connect(chkDeadline, &QCheckBox::toggled, this, &TCreateTaskForm::DeadlineChange);
    connect(rbEveryone, &QRadioButton::toggled, this, &TCreateTaskForm::ToChange);
    connect(rbSelect, &QRadioButton::toggled, this, &TCreateTaskForm::ToChange);
    connect(btnAddField, &QPushButton::clicked, this, &TCreateTaskForm::AddFieldClick);
    connect(btnDelField, &QPushButton::clicked, this, &TCreateTaskForm::DelFieldClick);
    connect(btnSaveDraft, &QPushButton::clicked, this, &TCreateTaskForm::SaveDraftClick);
    connect(btnSend, &QPushButton::clicked, this, &TCreateTaskForm::SendClick);
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    // 5. Templates and colours.
    FillTemplates(QString());
    setFixedSize(ClientWidth, ClientHeight);
    ApplyColours();

    // 6. A copy.
    if (AHasPrefill) {
        FillFromTask(APrefill);
        setWindowTitle("New task (copy of " + Quoted(APrefill.Title) + ")");
    }
    // 7. Enabled states.
    DeadlineChange();
    ToChange();

    ScaleToMainFormPpi(this);
    CenterOnOwnerWindow(this, AOwner);
    edtTitle->setFocus();
}

void TCreateTaskForm::ApplyColours()
{
    ApplyDialogPalette(this);
    // The panel is treated after the palette of the whole dialog, and its window colour is painted
    // only because it fills its own background.
    ClearStyleElements(pnlButtons);
    pnlButtons->setAutoFillBackground(true);
    SetPaletteColor(pnlButtons, QPalette::Window, DialogBackColor());
    for (QWidget *Box : {static_cast<QWidget *>(clbRecipients), static_cast<QWidget *>(vleFields)}) {
        SetPaletteColor(Box, QPalette::Base, DialogBackColor());
        SetPaletteColor(Box, QPalette::Text, DialogTextColor());
        if (DialogIsDark())  // the frame is drawn from the window colour
            SetPaletteColor(Box, QPalette::Window, DialogMutedColor());
    }
}

// The check box and radio buttons have no caption of their own; separate labels stand beside them.
// A click released on such a label is turned into the change of its box, and true stops the event
// there.
bool TCreateTaskForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AEvent->type() == QEvent::MouseButtonRelease) {
        if (AWatched == lblDeadline) {  // the label toggles its box
            chkDeadline->setChecked(!chkDeadline->isChecked());
            return true;
        }
        if (AWatched == lblEveryone) {
            rbEveryone->setChecked(true);
            return true;
        }
        if (AWatched == lblSelect) {
            rbSelect->setChecked(true);
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

// Rebuilds the template box and selects ASelect, matched exactly and by case. An empty or unknown
// name selects "(none)".
void TCreateTaskForm::FillTemplates(const QString &ASelect)
{
    // Clearing, filling and selecting each can send currentIndexChanged. With the flag set
    // TemplateChange returns at once; otherwise selecting a template just saved would load it over
    // what is in the form.
    FFilling = true;
    cbTemplate->clear();
    cbTemplate->addItem(NoneTemplate);
    if (FCenter)
        cbTemplate->addItems(FCenter->TemplateNames());
    int Index = ASelect.isEmpty() ? -1 : int(cbTemplate->findText(ASelect, Qt::MatchExactly | Qt::MatchCaseSensitive));
    if (Index <= 0)
        Index = 0;
    cbTemplate->setCurrentIndex(Index);
    btnDeleteTemplate->setEnabled(Index > 0);
    FFilling = false;
}

// Replaces the contents of the form with those of a task, for templates, copies and drafts alike.
// The recipients are not touched: LoadDraft sets them itself, and after a template the present
// ticks stay.
void TCreateTaskForm::FillFromTask(const TTask &ATask)
{
    edtTitle->setText(ATask.Title);
    memDesc->setPlainText(ATask.Description);
    // A priority outside the list is brought to its nearest end, so the box never ends up without
    // a selection.
    cbPriority->setCurrentIndex(std::clamp(int(ATask.Priority), 0, TaskPriorityCount - 1));
    cbCategory->setCurrentIndex(TaskCategoryIndex(ATask.Category));
    const TDateTime Deadline = IsoUtcToLocal(ATask.DeadlineUtc);
    // Zero stands for no deadline. The date and time boxes then keep what they showed, and GetTask
    // leaves them out because the box is not ticked.
    if (Deadline != 0) {
        const QDateTime Local = QtFromDateTime(Deadline);
        chkDeadline->setChecked(true);
        dtpDate->setDate(Local.date());
        dtpTime->setTime(QTime(Local.time().hour(), Local.time().minute()));
    } else {
        chkDeadline->setChecked(false);
    }
    // The rows and their kinds are emptied together; AddField then takes the next row number from
    // the table and appends to FKinds, which fits only if both start equal.
    vleFields->setRowCount(0);
    FKinds.clear();
    for (const TTaskField &F : ATask.Fields)
        AddField(F.Name, F.Value, F.Kind, F.Options);
    // The check box sends toggled only when its state changes, so the enabled states are set here
    // in any case.
    DeadlineChange();
}

void TCreateTaskForm::AddField(const QString &AName, const QString &AValue, const QString &AKind,
                               const QString &AOptions)
{
    const int Row = vleFields->rowCount();
    vleFields->insertRow(Row);
    vleFields->setItem(Row, 0, CellItem(AName));
    vleFields->setItem(Row, 1, CellItem(AValue));
    // The name and value stored here are those at creation. Later edits go into the cells, so
    // GetTask takes the name and value from the table, and only Kind and Options from this list.
    FKinds.append({AName, AValue, AKind.isEmpty() ? QString("text") : AKind, AOptions});
    // This comes after the append because ConfigureRow ignores a row that has no entry in FKinds
    // yet.
    ConfigureRow(Row);
}

void TCreateTaskForm::ConfigureRow(int ARow)
{
    if (ARow < 0 || ARow >= vleFields->rowCount() || ARow >= FKinds.size())
        return;
    QTableWidgetItem *Value = vleFields->item(ARow, 1);
    if (!Value)
        return;
    const QString Kind = FKinds.at(ARow).Kind;
    // The delegate gives each kind its editor; the tooltip says how the value is set.
    if (Kind == "choice" || Kind == "yesno")
        Value->setToolTip("Pick a value from the list");
    else if (Kind == "datetime")
        Value->setToolTip("Type the date and time, or use the \"...\" button");
    else if (Kind == "location")
        Value->setToolTip("Set with the \"...\" button");
    else
        Value->setToolTip(QString());
}

void TCreateTaskForm::TemplateChange()
{
    if (FFilling)
        return;
    const int Index = cbTemplate->currentIndex();
    btnDeleteTemplate->setEnabled(Index > 0);
    // Going back to "(none)" only disables Delete; what the last template filled in stays in the
    // form.
    if (Index <= 0 || !FCenter)
        return;
    TTask T;
    if (FCenter->LoadTemplate(cbTemplate->currentText(), T))
        FillFromTask(T);
}

void TCreateTaskForm::SaveTemplateClick()
{
    if (!FCenter)
        return;
    // With a template selected its own name is offered, so accepting it saves under that name
    // again; otherwise the task's title is the suggestion.
    const QString Prefill = cbTemplate->currentIndex() > 0 ? cbTemplate->currentText() : edtTitle->text().trimmed();
    bool Ok = false;
    const QString Name =
        QInputDialog::getText(this, "Save as template", "Name of the template:", QLineEdit::Normal, Prefill, &Ok)
            .trimmed();
    if (!Ok || Name.isEmpty())
        return;
    // Who is ticked goes into the template only as the text in ToText. FillFromTask does not turn
    // that text back into ticks.
    FCenter->SaveTemplate(Name, GetTask());
    FillTemplates(Name);
}

void TCreateTaskForm::DeleteTemplateClick()
{
    if (!FCenter || cbTemplate->currentIndex() <= 0)
        return;
    const QString Name = cbTemplate->currentText();
    if (!AskYesNo("Delete the template " + Quoted(Name) + "?"))
        return;
    FCenter->DeleteTemplate(Name);
    FillTemplates(QString());
}

void TCreateTaskForm::DeadlineChange()
{
    dtpDate->setEnabled(chkDeadline->isChecked());
    dtpTime->setEnabled(chkDeadline->isChecked());
}

void TCreateTaskForm::ToChange()
{
    // Disabling the list leaves its ticks alone, so changing to Everyone and back loses no
    // selection.
    clbRecipients->setEnabled(rbSelect->isChecked());
}

bool TCreateTaskForm::Everyone() const
{
    return rbEveryone->isChecked();
}

// Returns the keys of the ticked group rows. The ticks count even while Everyone is chosen, so a
// caller must look at Everyone() first; a draft keeps both.
QStringList TCreateTaskForm::SelectedGroups() const
{
    QStringList Groups;
    for (int I = 0; I < clbRecipients->count(); ++I)
        if (FIsGroup.value(I) && clbRecipients->item(I)->checkState() == Qt::Checked)
            Groups << FKeys.at(I);
    return Groups;
}

QStringList TCreateTaskForm::SelectedClients() const
{
    QStringList Clients;
    for (int I = 0; I < clbRecipients->count(); ++I)
        if (!FIsGroup.value(I) && clbRecipients->item(I)->checkState() == Qt::Checked)
            Clients << FKeys.at(I);
    return Clients;
}

// Reads the form into a new task without checking it: an empty title or a malformed number passes
// through, since those checks are made in SendClick.
TTask TCreateTaskForm::GetTask() const
{
    TTask T;
    T.Title = edtTitle->text().trimmed();
    T.Description = memDesc->toPlainText();
    T.Priority = std::max(0, cbPriority->currentIndex());
    T.Category = TaskCategoryCode(cbCategory->currentIndex());
    if (chkDeadline->isChecked())
        T.DeadlineUtc = LocalToIsoUtc(DateTimeFromQt(QDateTime(dtpDate->date(), dtpTime->time())));
    if (Everyone()) {
        T.ToText = "Everyone";
    } else {
        QStringList Entries;
        // ToText names groups as "group X" and stations by the name shown in the list, while
        // SelectedClients returns their keys.
        for (int I = 0; I < clbRecipients->count(); ++I)
            if (clbRecipients->item(I)->checkState() == Qt::Checked)
                Entries << (FIsGroup.value(I) ? "group " + FKeys.at(I) : clbRecipients->item(I)->text());
        T.ToText = TaskAudienceText(Entries);
    }
    for (int Row = 0; Row < vleFields->rowCount(); ++Row) {
        const QString Name = vleFields->item(Row, 0) ? vleFields->item(Row, 0)->text().trimmed() : QString();
        const QString Value = vleFields->item(Row, 1) ? vleFields->item(Row, 1)->text() : QString();
        // Only a row with neither name nor value is left out; a named item without a value is
        // kept, as is a value without a name.
        if (Name.isEmpty() && Value.isEmpty())
            continue;
        TTaskField F;
        F.Name = Name;
        F.Value = Value;
        F.Kind = Row < FKinds.size() ? FKinds.at(Row).Kind : QString("text");
        F.Options = Row < FKinds.size() ? FKinds.at(Row).Options : QString();
        T.Fields << F;
    }
    return T;
}

void TCreateTaskForm::SaveDraftClick()
{
    if (!FCenter)
        return;
    TTaskDraft D;
    // Carrying the id from one save to the next ties repeated saves to the same draft; the id is
    // read back from D after the save for that reason.
    D.Id = FDraftId;
    D.Task = GetTask();
    if (D.Task.Title.isEmpty())
        D.Task.Title = NoTitle;
    D.Everyone = Everyone();
    D.Groups = SelectedGroups();
    D.Clients = SelectedClients();
    FCenter->SaveDraft(D);
    FDraftId = D.Id;
    lblSaved->setText("Draft saved at " + QTime::currentTime().toString("hh:mm") + " (Tasks > Drafts)");
}

// Fills the form from a draft: first the task, then the choice of recipients, which FillFromTask
// leaves alone. Keeping the draft's id makes the next save go out under it.
void TCreateTaskForm::LoadDraft(const TTaskDraft &ADraft)
{
    FDraftId = ADraft.Id;
    FillFromTask(ADraft.Task);
    if (ADraft.Task.Title == NoTitle)
        edtTitle->clear();
    (ADraft.Everyone ? rbEveryone : rbSelect)->setChecked(true);
    // Keys are compared without regard to case. A key of the draft that has no row in this form
    // ticks nothing.
    const auto Holds = [](const QStringList &AList, const QString &AKey) {
        return std::any_of(AList.cbegin(), AList.cend(),
                           [&AKey](const QString &A) { return A.compare(AKey, Qt::CaseInsensitive) == 0; });
    };
    for (int I = 0; I < clbRecipients->count(); ++I) {
        const bool Ticked = FIsGroup.value(I) ? Holds(ADraft.Groups, FKeys.at(I)) : Holds(ADraft.Clients, FKeys.at(I));
        clbRecipients->item(I)->setCheckState(Ticked ? Qt::Checked : Qt::Unchecked);
    }
    // Called directly because the radio button sends no toggled signal when the draft's choice was
    // already the one set.
    ToChange();
    setWindowTitle("New task (draft)");
    lblSaved->setText("Draft from " + IsoUtcToLocalText(ADraft.SavedUtc));
}

// Checks the title, the recipients and the number items in that order and stops at the first
// problem with the dialog still open. Nothing is sent from here: success just closes the dialog
// with mrOk.
void TCreateTaskForm::SendClick()
{
    // A cell still being typed in counts: moving the current cell commits its editor.
    if (QWidget *Focus = QApplication::focusWidget(); Focus && Focus != vleFields && vleFields->isAncestorOf(Focus)) {
        const int Row = vleFields->currentRow(), Column = vleFields->currentColumn();
        // With no current cell the table commits and closes the open editor. The old cell is made
        // current again afterwards, so the user is back in place if a check below fails.
        vleFields->setCurrentItem(nullptr);
        vleFields->setCurrentCell(Row, Column);
    }
    if (edtTitle->text().trimmed().isEmpty()) {
        ShowInfo("Give the task a title.");
        edtTitle->setFocus();
        return;
    }
    if (rbSelect->isChecked() && SelectedGroups().isEmpty() && SelectedClients().isEmpty()) {
        ShowInfo("Tick at least one group or client, or choose Everyone.");
        return;
    }
    for (int Row = 0; Row < vleFields->rowCount() && Row < FKinds.size(); ++Row) {
        if (FKinds.at(Row).Kind != "number")
            continue;
        const QString Value = vleFields->item(Row, 1) ? vleFields->item(Row, 1)->text().trimmed() : QString();
        // An empty number is allowed; only text that cannot be read as a number stops the sending.
        if (Value.isEmpty())
            continue;
        bool Ok = false;
        // A decimal comma is accepted: "3,5" is tested as "3.5". With a thousands separator,
        // "1,234.5" becomes "1.234.5" and fails. Only a copy is changed, so the cell keeps what
        // was typed.
        QString(Value).replace(',', '.').toDouble(&Ok);
        if (!Ok) {
            const QString Name = vleFields->item(Row, 0) ? vleFields->item(Row, 0)->text() : QString();
            ShowInfo(Quoted(Name) + " should be a number.");
            vleFields->setCurrentCell(Row, 1);
            vleFields->setFocus();
            return;
        }
    }
    done(mrOk);
}

// Adds an empty item of the chosen kind. A choice list needs its choices first, and cancelling
// that question or leaving it empty adds no row.
void TCreateTaskForm::KindMenuClick(int AKind)
{
    if (AKind < 0 || AKind >= TaskKindTable().size())
        return;
    const QString Code = TaskKindTable().at(AKind).Code;
    QString Options;
    if (Code == "choice") {
        bool Ok = false;
        const QString Answer = QInputDialog::getText(this, "Choice list", "The choices, separated by commas:",
                                                     QLineEdit::Normal, QString(), &Ok);
        if (!Ok)
            return;
        QStringList Pieces = Answer.split(',');
        // Empty pieces are dropped before joining, so "a,,b" becomes "a|b"; the delegate splits
        // Options at the same bar to fill its drop-down.
        Pieces.removeAll(QString());
        Options = Pieces.join('|').trimmed();
        if (Options.isEmpty())
            return;
    }
    AddField(TaskKindItemName(AKind), QString(), Code, Options);
    const int Row = vleFields->rowCount() - 1;
    // The new item starts with the name of its kind, so the name cell is made current for the user
    // to type a better one over it.
    vleFields->setCurrentCell(Row, 0);
    vleFields->setFocus();
}

void TCreateTaskForm::AddFieldClick()
{
    FKindMenu->popup(btnAddField->mapToGlobal(QPoint(0, btnAddField->height())));
}

void TCreateTaskForm::DelFieldClick()
{
    const int Row = vleFields->currentRow();
    if (Row < 0 || Row >= vleFields->rowCount())
        return;
    // Row is taken out of the table and of FKinds with the same index. Removing it from one alone
    // would give every later item the kind and options of its neighbour.
    vleFields->removeRow(Row);
    if (Row < FKinds.size())
        FKinds.removeAt(Row);
    for (int I = 0; I < vleFields->rowCount(); ++I)
        ConfigureRow(I);
}

// Works on the current row, which the editor's button sets just before calling. Only date and
// location items react.
void TCreateTaskForm::FieldsEditButtonClick()
{
    const int Row = vleFields->currentRow();
    if (Row < 0 || Row >= FKinds.size() || !vleFields->item(Row, 1))
        return;
    const QString Kind = FKinds.at(Row).Kind;
    if (Kind == "datetime") {
        QString Prefill = vleFields->item(Row, 1)->text();
        // An empty date item suggests one hour from now, 3600 seconds ahead; an item with a value
        // offers that value for editing.
        if (Prefill.isEmpty())
            Prefill = QDateTime::currentDateTime().addSecs(3600).toString("yyyy-MM-dd HH:mm");
        bool Ok = false;
        const QString Answer =
            QInputDialog::getText(this, "Date and time", "yyyy-mm-dd hh:mm", QLineEdit::Normal, Prefill, &Ok);
        if (!Ok)
            return;
        QDateTime Value;
        if (!ParseTaskDateTime(Answer, Value)) {
            ShowInfo("Write the date and time as 2026-09-27 14:30.");
            return;
        }
        // The cell gets one form whichever way the answer was written: "27/9/2026 9:05" becomes
        // "2026-09-27 09:05".
        vleFields->item(Row, 1)->setText(Value.toString("yyyy-MM-dd HH:mm"));
    } else if (Kind == "location") {
        // popup returns before anything is chosen and the menu entry runs later, so the row is
        // remembered here for LocMenuClick instead of being read from the table then.
        FLocRow = Row;
        FLocMenu->popup(QCursor::pos());
    }
}

void TCreateTaskForm::LocMenuClick(int ATag)
{
    if (!TaskPickLocationHook)
        return;
    double Lat = 0, Lon = 0;
    // A tag of 1 asks for a pick on the map, 0 for the station's own position. Only a missing
    // position is reported; a pick that returns nothing leaves the item as it was without a
    // message.
    if (TaskPickLocationHook(ATag == 1, Lat, Lon))
        SetLocationValue(FLocRow, Lat, Lon);
    else if (ATag == 0)
        ShowInfo("This station has no GPS position at the moment.");
}

void TCreateTaskForm::SetLocationValue(int ARow, double ALat, double ALon)
{
    // The row was stored before the menu opened, so it is checked again here before it is used.
    if (ARow < 0 || ARow >= FKinds.size() || !vleFields->item(ARow, 1))
        return;
    // For a location, Options holds the coordinates as latitude, semicolon, longitude: 51.5 and
    // -0.12 give "51.500000;-0.120000". QString::number writes a decimal point whatever the
    // system's language.
    FKinds[ARow].Options = QString::number(ALat, 'f', 6) + ";" + QString::number(ALon, 'f', 6);
    vleFields->item(ARow, 1)->setText(TaskLocationText(ALat, ALon));
}
