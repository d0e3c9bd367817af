/*
 * Shows the received tasks, the sent tasks and the drafts in three lists, with one button panel
 * that acts on the list in view. Reload rebuilds the lists from the task centre under the chosen
 * category; the button handlers call the centre or the new-task callback and then Reload, so the
 * rows are not edited in place. Each row keeps its id, priority and colour as data on column 0,
 * from which selection, drawing and export read them back. Column widths are worked out again
 * after each Reload and each resize. A global pointer to the form lets other code ask for a
 * refresh.
 */
#include "tasks/UPublishTaskDlg.h"

#include "ui/UFormFit.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "net/UCrypto.h"
#include "ui/UDialogKit.h"
#include "ui/UEmptyListHint.h"
#include "tasks/UTaskViewDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <vector>

// Set as the last step of the constructor and cleared by the destructor, but only while it still
// points to that form. RefreshTaskList relies on it being null when no form exists.
TPublishTaskForm *TasksTabForm = nullptr;

namespace {
constexpr int PublishClientWidth = 820;
constexpr int PublishClientHeight = 480;
// Holds both button rows at design size: their tops are 11 and 47 and the buttons 28 high, so the
// lower row ends at 75.
constexpr int PublishPanelHeight = 88;
// Only the Received list has a column 6. The Sent list ends at 5 and the Drafts list at 4, so
// FitTaskColumns can test for it without knowing which list it has. Moving or adding columns means
// changing this number.
constexpr int MyStatusColumn = 6;
const QString FileFilter = "Kelvor tasks (*.ktask)";

// The cell drawing of the three lists: regular type in the style's colours; a priority above
// Routine bold (and in its colour unless selected); in the Received list an answer with a
// colour of its own bold.
class TTaskRowDelegate : public QStyledItemDelegate
{
public:
    TTaskRowDelegate(QObject *AParent, bool AReceived) : QStyledItemDelegate(AParent), FReceived(AReceived) {}

protected:
    void initStyleOption(QStyleOptionViewItem *AOption, const QModelIndex &AIndex) const override
    {
        // The base class fills the option from the model first; TaskRowStyle then changes font and
        // palette on top of that.
        QStyledItemDelegate::initStyleOption(AOption, AIndex);
        TaskRowStyle(*AOption, AIndex, FReceived);
    }

private:
    bool FReceived;
};

// Shares a list's width among its columns in their designed proportions whenever the list
// changes size, so that it never scrolls sideways and uses the room of a large screen.
// The first two columns of free text (the title and who it came from or went to) in every list.
constexpr int FirstFreeColumn = 2, LastFreeColumn = 3;

// The columns share the list's width as designed, each with its heading whole; a column of
// short values (priority, category, dates, statuses, answers) widens to its longest value and
// the free-text columns, which show theirs in full as a tip, give up the room down to their
// headings.
void FitTaskColumns(QTreeWidget *AList)
{
    // TaskList stores the design widths in this property. Without it the sum stays 0 and the
    // function leaves the columns alone.
    const QList<QVariant> Widths = AList->property("designedWidths").toList();
    int Designed = 0;
    for (const QVariant &W : Widths)
        Designed += W.toInt();
    const int Room = AList->viewport()->width();
    // Also keeps the division by Designed below from dividing by zero.
    if (Designed <= 0 || Room <= 0)
        return;
    const QFontMetrics Heading(AList->header()->font());
    QFont Bold = AList->font();
    Bold.setBold(true);
    const QFontMetrics Plain(AList->font()), Strong(Bold);
    // The style's text margin on both sides of a cell plus 4 spare pixels, so that a value
    // measured as fitting is not cut.
    const int Margin = 2 * (AList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, AList) + 1) + 4;
    const int Count = int(Widths.size());
    // W is the width a column will get, Least the width of its heading, and Need the width of its
    // longest value, never below Least.
    std::vector<int> W(Count), Least(Count), Need(Count);
    int Used = 0, Over = 0;
    for (int I = 0; I < Count; ++I) {
        Least[I] = Heading.horizontalAdvance(AList->headerItem()->text(I)) + 16;
        // The last column takes what is left, so the pixels lost by whole-number division are not
        // wasted. In the Received list (design sum 800) with 790 pixels of room and short
        // headings, the first six get 79, 69, 197, 118, 108 and 108, together 679, and the last
        // gets 111.
        W[I] = std::max(I + 1 < Count ? Widths.at(I).toInt() * Room / Designed : Room - Used, Least[I]);
        Used += W[I];
        // Measured bold for every row, although TaskRowStyle draws some of these cells plain, so
        // the bold ones have their room too.
        const QFontMetrics &Cell = I == 0 || I == MyStatusColumn ? Strong : Plain;  // priorities and my answers are bold
        Need[I] = Least[I];
        for (int Row = 0; Row < AList->topLevelItemCount(); ++Row)
            Need[I] = std::max(Need[I], Cell.horizontalAdvance(AList->topLevelItem(Row)->text(I)) + Margin);
        // Free text is not widened to its longest value, but its Need is kept: the first round of
        // giving below uses it as the floor.
        if (I >= FirstFreeColumn && I <= LastFreeColumn)
            continue;
        if (Need[I] > W[I]) {
            // Over counts the pixels the short columns took beyond their share; the steps below
            // take them back from other columns.
            Over += Need[I] - W[I];
            W[I] = Need[I];
        }
    }
    const auto Free = [](int I) { return I >= FirstFreeColumn && I <= LastFreeColumn; };
    // Takes width from a column down to AFloor, at most what is still owed. A width of 200 with
    // floor 150 gives 30 when Over is 30, and 50 when Over is 80, leaving 30 owed. A column
    // already below the floor gives nothing.
    const auto Give = [&W, &Over](int I, int AFloor) {
        const int Given = std::clamp(W[I] - AFloor, 0, Over);
        W[I] -= Given;
        Over -= Given;
    };
    // The room comes from what the free-text columns do not fill, then from short columns wider
    // than their values, and last from the wider of the free-text columns (their texts are cut).
    for (int I = FirstFreeColumn; I <= LastFreeColumn; ++I)
        Give(I, Need[I]);
    // Columns widened above stand exactly at Need and so give nothing back here.
    for (int I = 0; I < Count; ++I)
        if (!Free(I))
            Give(I, Need[I]);
    // Levels the two free-text columns from the wider one down. With widths 200 and 120, headings
    // of 50 and Over 100, the first round takes 80 to bring the wider to 120, and the second takes
    // the last 20 from the left one, since a tie goes to the left: 100 and 120.
    while (Over > 0) {
        int Widest = -1;
        for (int I = FirstFreeColumn; I <= LastFreeColumn; ++I)
            if (W[I] > Least[I] && (Widest < 0 || W[I] > W[Widest]))
                Widest = I;
        // Both free-text columns are down to their headings. What is still owed stays in the
        // widths, and the columns together come out wider than the viewport.
        if (Widest < 0)
            break;
        int Next = Least[Widest];  // down to the next free column's width, at least one pixel
        for (int I = FirstFreeColumn; I <= LastFreeColumn; ++I)
            if (I != Widest && W[I] < W[Widest])
                Next = std::max(Next, W[I]);
        // A round that takes nothing would repeat for ever, so it ends the loop.
        const int Before = Over;
        Give(Widest, std::min(Next, W[Widest] - 1));
        if (Over == Before)
            break;
    }
    for (int I = 0; I < Count; ++I)
        AList->setColumnWidth(I, W[I]);
}

// Watches the viewport rather than the list itself, because the columns share the viewport's
// width, which also changes when a vertical scroll bar comes or goes. It is a child of the list
// and is deleted with it.
class TTaskColumnFit : public QObject
{
public:
    explicit TTaskColumnFit(QTreeWidget *AList) : QObject(AList), FList(AList) {}

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AWatched == FList->viewport() && AEvent->type() == QEvent::Resize)
            FitTaskColumns(FList);
        // The event is only observed; returning true would keep the viewport from handling its own
        // resize.
        return false;
    }

private:
    QTreeWidget *FList;
};

// Builds a list that fills its page. The page gets its layout here, so it must not have one
// already. AWidths needs one entry per column, because FitTaskColumns takes the number of columns
// from it.
QTreeWidget *TaskList(QWidget *APage, const char *AName, const QStringList &AColumns, const QList<int> &AWidths)
{
    auto *Fill = new QVBoxLayout(APage);
    Fill->setContentsMargins(0, 0, 0, 0);
    auto *List = new QTreeWidget(APage);
    List->setObjectName(AName);
    List->setRootIsDecorated(false);
    List->setItemsExpandable(false);
    List->setUniformRowHeights(true);
    List->setAllColumnsShowFocus(true);
    // Several rows may be selected, which serves the export; the other actions go through
    // SelectedId and need exactly one.
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setHeaderLabels(AColumns);
    // A stretched last section would take its width from the header and override what
    // FitTaskColumns sets.
    List->header()->setStretchLastSection(false);
    for (int I = 0; I < AWidths.size(); ++I)
        List->setColumnWidth(I, AWidths.at(I));
    QList<QVariant> Designed;
    for (const int W : AWidths)
        Designed << W;
    // Kept with the list because the current column widths change with each fit and can no longer
    // tell the proportions.
    List->setProperty("designedWidths", Designed);
    List->viewport()->installEventFilter(new TTaskColumnFit(List));
    Fill->addWidget(List);
    return List;
}

// Appends a row; the list owns the item. The data goes on column 0 whatever the cell, so readers
// must go to that column first, as TaskRowStyle does with siblingAtColumn(0).
QTreeWidgetItem *AddRow(QTreeWidget *AList, const QStringList &ACells, const QString &AId, int APriority,
                        quint32 AStatusColor)
{
    auto *Item = new QTreeWidgetItem(AList, ACells);
    Item->setData(0, TPublishTaskForm::IdRole, AId);
    Item->setData(0, TPublishTaskForm::PriorityRole, APriority);
    Item->setData(0, TPublishTaskForm::StatusColorRole, AStatusColor);
    for (int I = 0; I < ACells.size(); ++I)
        Item->setToolTip(I, PlainTip(ACells.at(I)));
    return Item;
}

// Used for the reasons the task centre returns, which are shown as a paragraph of their own below
// the message.
QString Capitalised(const QString &AText)
{
    return AText.isEmpty() ? AText : AText.left(1).toUpper() + AText.mid(1);
}

QString PublishQuoted(const QString &AText)
{
    return "\"" + AText + "\"";
}

// The hourglass while a task file is written or read.
struct TBusyCursor
{
    // Qt keeps override cursors on a stack, so each set needs its restore. Tying the pair to a
    // scope keeps them matched on every way out.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

void TaskRowStyle(QStyleOptionViewItem &AOption, const QModelIndex &AIndex, bool AReceived)
{
    // Rows start from regular type even if the list's font is bold; the cases below put bold back
    // where it belongs.
    AOption.font.setBold(false);
    const QModelIndex First = AIndex.siblingAtColumn(0);
    // A row without an id was not made by AddRow and has no priority or colour to show.
    if (!First.data(TPublishTaskForm::IdRole).isValid())
        return;
    const bool Selected = AOption.state.testFlag(QStyle::State_Selected);
    const int Priority = First.data(TPublishTaskForm::PriorityRole).toInt();
    // Priority 0 stays plain. A selected cell keeps the bold but not the colour, leaving the text
    // colour to the selection.
    if (AIndex.column() == 0 && Priority > 0) {
        AOption.font.setBold(true);
        if (!Selected)
            AOption.palette.setColor(QPalette::Text, ToQColor(TaskPriorityColor(Priority)));
    }
    // 0x808080 stands for an answer without a colour of its own, so such a cell stays regular.
    // AddRow must receive exactly this value for the test to work.
    if (AReceived && AIndex.column() == MyStatusColumn && !Selected &&
        First.data(TPublishTaskForm::StatusColorRole).toUInt() != 0x808080u)
        AOption.font.setBold(true);
}

// Counts the recipients by label, in the order in which the labels first turn up. Three recipients
// without a status, of whom the first two had the task delivered, give "2 no answer, 1 not
// delivered". An empty list gives an empty text.
QString AnswersSummary(const QList<TTaskRecipient> &ARecipients)
{
    QStringList Labels;
    std::map<QString, int> Counts;
    for (const TTaskRecipient &R : ARecipients) {
        // A status wins over the delivery flag, so a recipient who has answered is never counted
        // as not delivered.
        const QString Label = !R.Status.isEmpty() ? TaskStatusCaption(R.Status)
                              : R.Delivered       ? QString("no answer")
                                                  : QString("not delivered");
        // A label new to the map starts at 0, so the test is true only the first time. The
        // separate list is needed because the map itself is sorted by label.
        if (Counts[Label]++ == 0)
            Labels << Label;
    }
    QStringList Parts;
    for (const QString &Label : Labels)
        Parts << QString::number(Counts[Label]) + " " + Label;
    return Parts.join(", ");
}

// Does nothing while no form exists, so callers need not check first.
void RefreshTaskList()
{
    if (TasksTabForm)
        TasksTabForm->Reload();
}

// Builds the widgets, scales them and fills the lists. The order matters: signals are connected
// after the widgets their handlers use exist, and Reload needs the lists, the filter and the
// buttons.
TPublishTaskForm::TPublishTaskForm(QWidget *AOwner, TTaskCenter *ACenter, TTaskNewEvent AOnNew, bool AShowSent)
    : QDialog(AOwner), FCenter(ACenter), FOnNew(std::move(AOnNew))
{
    SetDialogFont(this);
    setWindowTitle("Tasks");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *Outer = new QVBoxLayout(this);
    Outer->setContentsMargins(8, 8, 8, 0);
    Outer->setSpacing(0);

    pgcTasks = new QTabWidget(this);
    pgcTasks->setObjectName("pgcTasks");
    tsReceived = new QWidget;
    tsSent = new QWidget;
    tsDrafts = new QWidget;
    lvIn = TaskList(tsReceived, "lvIn", {"Priority", "Category", "Title", "From", "Created", "Deadline", "My status"},
                    {80, 70, 200, 120, 110, 110, 110});
    lvIn->setAccessibleName("Received tasks");
    lvOut = TaskList(tsSent, "lvOut", {"Priority", "Category", "Title", "To", "Created", "Answers"},
                     {80, 70, 190, 130, 115, 210});
    lvOut->setAccessibleName("Sent tasks");
    lvDrafts = TaskList(tsDrafts, "lvDrafts", {"Priority", "Category", "Title", "To", "Saved"}, {80, 70, 260, 200, 130});
    lvDrafts->setAccessibleName("Drafts");
    pgcTasks->addTab(tsReceived, "Received");
    pgcTasks->addTab(tsSent, "Sent");
    pgcTasks->addTab(tsDrafts, "Drafts");
    Outer->addWidget(pgcTasks, 1);

    pnlButtons = new QWidget(this);
    pnlButtons->setFixedHeight(PublishPanelHeight);
    Outer->addWidget(pnlButtons);
    lblFilter = PlainLabel("Category", pnlButtons, QRect(8, 17, 54, 17));
    // As wide as its word in the font at hand; the box follows it.
    lblFilter->resize(std::max(54, lblFilter->sizeHint().width()), 17);
    cbFilter = new QComboBox(pnlButtons);
    cbFilter->setObjectName("cbFilter");
    cbFilter->setAccessibleName("Category");
    cbFilter->setGeometry(std::max(64, lblFilter->x() + lblFilter->width() + 2), 13, 200, 23);
    const auto Button = [this](const QString &ACaption, int AX, int AY, int AW) {
        auto *B = new QPushButton(ACaption, pnlButtons);
        B->setGeometry(AX, AY, AW, 28);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter pressed in a
        // list would then click one.
        B->setAutoDefault(false);
        return B;
    };
    // The x positions of Export, Import and Close are only a start; PlaceRightButtons moves them
    // to the panel's right edge.
    btnExport = Button("&Export...", 606, 11, 100);
    btnImport = Button("&Import...", 712, 11, 100);
    btnNew = Button("&New task...", 8, 47, 100);
    btnOpen = Button("&Open", 114, 47, 100);
    btnCopy = Button("&Copy to new...", 220, 47, 110);
    btnWithdraw = Button("&Withdraw", 336, 47, 100);
    lblCount = PlainLabel(QString(), pnlButtons, QRect(460, 53, 140, 17));
    lblCount->setObjectName("lblCount");
    btnClose = Button("Close", 712, 47, 100);
    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrCancel); });

    connect(btnNew, &QPushButton::clicked, this, &TPublishTaskForm::NewClick);
    connect(btnOpen, &QPushButton::clicked, this, &TPublishTaskForm::OpenClick);
    connect(btnCopy, &QPushButton::clicked, this, &TPublishTaskForm::CopyClick);
    connect(btnWithdraw, &QPushButton::clicked, this, &TPublishTaskForm::WithdrawClick);
    connect(btnExport, &QPushButton::clicked, this, &TPublishTaskForm::ExportClick);
    connect(btnImport, &QPushButton::clicked, this, &TPublishTaskForm::ImportClick);
    connect(pgcTasks, &QTabWidget::currentChanged, this, [this] { UpdateButtons(); });
    for (QTreeWidget *List : {lvIn, lvOut, lvDrafts}) {
        // Only the Received list has answers of its own to draw bold, hence the comparison with
        // lvIn.
        List->setItemDelegate(new TTaskRowDelegate(List, List == lvIn));
        connect(List, &QTreeWidget::itemDoubleClicked, this, [this] { OpenClick(); });
        connect(List, &QTreeWidget::itemSelectionChanged, this, [this] {
            // Reload clears and refills the lists, which changes the selection along the way. It
            // updates the buttons once itself when it is done.
            if (!FReloading)
                UpdateButtons();
        });
    }


    // What an empty list is for; not while a category filter hides what there is.
    const auto Hint = [this](QTreeWidget *AList, const QString &AText) {
        auto *Hint = new TEmptyListHint(AList, AText);
        Hint->SetCondition([this] { return !cbFilter || cbFilter->currentIndex() <= 0; });
    };
    Hint(lvIn, "No tasks received yet. Tasks that other stations send to you show up here.");
    Hint(lvOut, "No tasks sent yet. New task... writes one for stations or groups; it shows up here once sent.");
    Hint(lvDrafts, "No drafts. Save draft in a new task keeps it here until you send it.");

    cbFilter->addItem("All categories");
    for (int I = 0; I < TaskCategoryCount; ++I)
        cbFilter->addItem(TaskCategoryCaption(TaskCategoryCode(I)));
    cbFilter->setCurrentIndex(0);
    connect(cbFilter, &QComboBox::currentIndexChanged, this, [this] { FilterChange(); });

    setMinimumSize(600, 300);
    resize(PublishClientWidth, PublishClientHeight);
    ScaleToMainFormPpi(this);
    const int PPI = FormCurrentPPI(this);
    // Worked out again from the design margin of 8, with the PPI read after the form has been
    // scaled.
    Outer->setContentsMargins(UiScale(8, PPI), UiScale(8, PPI), UiScale(8, PPI), 0);
    pgcTasks->setCurrentWidget(AShowSent ? tsSent : tsReceived);
    Reload();
    // Last, so that RefreshTaskList cannot reach a half-built form. If a second form is made,
    // refreshes go to that one.
    TasksTabForm = this;
}

TPublishTaskForm::~TPublishTaskForm()
{
    // A newer form may have taken over the pointer; then it must stay.
    if (TasksTabForm == this)
        TasksTabForm = nullptr;
}

// Turns the dialog into a page inside AHost, where closing makes no sense, so Close is hidden and
// no longer the default button. With a null host the form is not shown. The right-hand buttons are
// placed again because the panel may have a new width.
void TPublishTaskForm::EmbedIn(QWidget *AHost)
{
    FEmbedded = true;
    EmbedFormIn(this, AHost);
    btnClose->hide();
    btnClose->setDefault(false);
    if (AHost)
        show();
    PlaceRightButtons();
}

void TPublishTaskForm::ShowPage(bool AShowSent)
{
    pgcTasks->setCurrentWidget(AShowSent ? tsSent : tsReceived);
    // Called directly because currentChanged is not emitted when the wanted page is already in
    // front.
    UpdateButtons();
}

QTreeWidget *TPublishTaskForm::CurrentList() const
{
    if (pgcTasks->currentWidget() == tsSent)
        return lvOut;
    if (pgcTasks->currentWidget() == tsDrafts)
        return lvDrafts;
    return lvIn;
}

// The id of the one selected row in the list in view; empty when none or several are selected.
// Handlers treat empty as nothing to do.
QString TPublishTaskForm::SelectedId() const
{
    const QList<QTreeWidgetItem *> Selected = CurrentList()->selectedItems();
    if (Selected.size() != 1)
        return QString();
    return Selected.first()->data(0, IdRole).toString();
}

// With entry 3 chosen, only categories whose index is 2 pass. Entry 0 and -1, nothing chosen, let
// everything through.
bool TPublishTaskForm::PassesFilter(const QString &ACategory) const
{
    const int Chosen = cbFilter->currentIndex();
    return Chosen <= 0 || TaskCategoryIndex(ACategory) + 1 == Chosen;
}

void TPublishTaskForm::ApplyColours()
{
    // The dialog colours of the scheme in use: the form and the button panel, the labels
    // transparent; the lists keep the window style.
    for (QWidget *Area : {static_cast<QWidget *>(this), pnlButtons}) {
        ClearStyleElements(Area);
        Area->setAutoFillBackground(true);
        SetPaletteColor(Area, QPalette::Window, DialogBackColor());
    }
    for (QLabel *L : {lblCount, lblFilter}) {
        L->setAutoFillBackground(false);
        SetPaletteColor(L, QPalette::WindowText, DialogTextColor());
    }
}

// Clears and refills all three lists, then selects the remembered row again. Without a task centre
// it leaves the form as it is.
void TPublishTaskForm::Reload()
{
    if (!FCenter)
        return;
    ApplyColours();  // follows a change of the colour scheme
    FReloading = true;
    QTreeWidget *Current = CurrentList();
    // Clearing deletes the items, so the id is kept rather than a pointer. Of several selected
    // rows only the first is remembered.
    QString Remembered;
    if (!Current->selectedItems().isEmpty())
        Remembered = Current->selectedItems().first()->data(0, IdRole).toString();

    lvIn->clear();
    int Open = 0;
    for (const TTask &T : FCenter->GetTasks(true)) {
        // Counted before the filter, so the Received tab tells the open tasks of all categories.
        // The Drafts number and the label in the panel count only the rows shown.
        if (!T.Withdrawn && !TaskStatusIsFinal(T.MyStatus))
            ++Open;
        if (!PassesFilter(T.Category))
            continue;
        AddRow(lvIn,
               {TaskPriorityCaption(T.Priority), TaskCategoryShort(T.Category), T.Title, T.CreatorName,
                IsoUtcToLocalText(T.CreatedUtc), IsoUtcToLocalText(T.DeadlineUtc),
                T.Withdrawn ? QString("Withdrawn") : TaskStatusCaption(T.MyStatus)},
               T.Id, T.Priority, TaskStatusColor(T.MyStatus));
    }
    lvOut->clear();
    for (const TTask &T : FCenter->GetTasks(false)) {
        if (!PassesFilter(T.Category))
            continue;
        // The answers are read per task from its recipients, except for a withdrawn one, which
        // shows just that. The grey marks a row without a status colour.
        AddRow(lvOut,
               {TaskPriorityCaption(T.Priority), TaskCategoryShort(T.Category), T.Title, T.ToText,
                IsoUtcToLocalText(T.CreatedUtc),
                T.Withdrawn ? QString("Withdrawn") : AnswersSummary(FCenter->GetRecipients(T.Id))},
               T.Id, T.Priority, 0x808080u);
    }
    lvDrafts->clear();
    for (const TTaskDraft &D : FCenter->GetDrafts()) {
        if (!PassesFilter(D.Task.Category))
            continue;
        const QString To = D.Everyone ? QString("Everyone")
                                      : QString("%1 group(s), %2 client(s)").arg(D.Groups.size()).arg(D.Clients.size());
        AddRow(lvDrafts,
               {TaskPriorityCaption(D.Task.Priority), TaskCategoryShort(D.Task.Category), D.Task.Title, To,
                IsoUtcToLocalText(D.SavedUtc)},
               D.Id, D.Task.Priority, 0x808080u);
    }
    for (QTreeWidget *List : {lvIn, lvOut, lvDrafts})
        FitTaskColumns(List);  // new values may need more room

    pgcTasks->setTabText(2, QString("Drafts (%1)").arg(lvDrafts->topLevelItemCount()));
    pgcTasks->setTabText(0, QString("Received (%1 open)").arg(Open));
    pgcTasks->setTabText(1, "Sent");
    lblCount->setText(QString("%1 received, %2 sent").arg(lvIn->topLevelItemCount()).arg(lvOut->topLevelItemCount()));
    lblCount->adjustSize();

    // If the task is gone or the filter now hides it, no row matches and none is selected again.
    if (!Remembered.isEmpty())
        for (int I = 0; I < Current->topLevelItemCount(); ++I)
            if (Current->topLevelItem(I)->data(0, IdRole).toString() == Remembered) {
                Current->setCurrentItem(Current->topLevelItem(I));
                Current->topLevelItem(I)->setSelected(true);
                break;
            }
    // Released before UpdateButtons, which then runs once for the final selection.
    FReloading = false;
    UpdateButtons();
}

// Sets the buttons for the list and selection in view. One button serves as Withdraw for sent
// tasks and Delete draft for drafts, and is hidden for received ones; WithdrawClick makes the same
// distinction by list.
void TPublishTaskForm::UpdateButtons()
{
    QTreeWidget *List = CurrentList();
    // Rows are enough, no selection is needed, because ExportClick offers to take all of them.
    btnExport->setEnabled(List->topLevelItemCount() > 0);
    const QString Id = SelectedId();
    if (List == lvDrafts) {
        btnOpen->setEnabled(!Id.isEmpty());
        btnCopy->setEnabled(false);
        btnWithdraw->setText("&Delete draft");
        btnWithdraw->setVisible(true);
        btnWithdraw->setEnabled(!Id.isEmpty());
        return;
    }
    btnWithdraw->setText("&Withdraw");
    btnWithdraw->setVisible(List == lvOut);
    TTask T;
    // The task is looked up again rather than judged by the row, so one that is no longer in the
    // centre disables Open, Copy and Withdraw.
    const bool Found = !Id.isEmpty() && FCenter && FCenter->GetTask(Id, T);
    btnOpen->setEnabled(Found);
    btnCopy->setEnabled(Found);
    btnWithdraw->setEnabled(Found && !T.Incoming && !T.Withdrawn);
}

void TPublishTaskForm::NewClick()
{
    // The text passed tells the callback what to start from: empty here, "draft:" and an id when a
    // draft is opened, and a bare task id from CopyClick.
    if (FOnNew)
        FOnNew(QString());
    Reload();
}

// Also reached by a double click, which the state of the Open button does not stop, so the
// selection is checked here.
void TPublishTaskForm::OpenClick()
{
    const QString Id = SelectedId();
    if (Id.isEmpty())
        return;
    if (CurrentList() == lvDrafts) {
        if (FOnNew)
            FOnNew("draft:" + Id);
    } else {
        TTaskViewForm View(window(), FCenter, Id, false);
        View.exec();
    }
    Reload();
}

void TPublishTaskForm::CopyClick()
{
    const QString Id = SelectedId();
    if (Id.isEmpty())
        return;
    if (FOnNew)
        FOnNew(Id);
    Reload();
}

void TPublishTaskForm::WithdrawClick()
{
    const QString Id = SelectedId();
    if (Id.isEmpty() || !FCenter)
        return;
    if (CurrentList() == lvDrafts) {
        TTaskDraft D;
        // Read again for the title in the question and to make sure that the draft still exists.
        if (!FCenter->GetDraft(Id, D))
            return;
        if (AskYesNo("Delete the draft " + PublishQuoted(D.Task.Title) + "?"))
            FCenter->DeleteDraft(Id);
    } else {
        TTask T;
        if (!FCenter->GetTask(Id, T))
            return;
        if (AskYesNo("Withdraw the task " + PublishQuoted(T.Title) + " on every station it was sent to?\r\n\r\n"
                     "A withdrawn task cannot be sent again; use Copy to new to make a changed one."))
            FCenter->Withdraw(Id);
    }
    Reload();
}

void TPublishTaskForm::FilterChange()
{
    Reload();
}

// Collects the ids, then asks for the passphrase and the file name; giving up at any step writes
// nothing. On the Drafts tab the ids passed on are those of drafts.
void TPublishTaskForm::ExportClick()
{
    if (!FCenter)
        return;
    if (!CryptoAvailable()) {
        ShowError("Encryption is not available on this computer, so tasks cannot be exported.");
        return;
    }
    QTreeWidget *List = CurrentList();
    QStringList Ids;
    // Walks the rows from top to bottom, so the ids come in the order shown and not in the order
    // of selection.
    for (int I = 0; I < List->topLevelItemCount(); ++I)
        if (List->topLevelItem(I)->isSelected())
            Ids << List->topLevelItem(I)->data(0, IdRole).toString();
    if (Ids.isEmpty()) {
        if (List->topLevelItemCount() == 0) {
            ShowInfo("There are no tasks on this tab to export.");
            return;
        }
        if (!AskYesNo(QString("No task is selected. Export all %1 task(s) shown on this tab?")
                          .arg(List->topLevelItemCount())))
            return;
        // Takes only the rows on show: tasks hidden by the category filter are not exported, as
        // the question says.
        for (int I = 0; I < List->topLevelItemCount(); ++I)
            Ids << List->topLevelItem(I)->data(0, IdRole).toString();
    }
    QString Passphrase;
    if (!AskPassphrase(true, Passphrase))
        return;
    QFileDialog Save(window(), "Export tasks");
    Save.setAcceptMode(QFileDialog::AcceptSave);
    Save.setFileMode(QFileDialog::AnyFile);
    Save.setNameFilter(FileFilter);
    // Added by the dialog when the typed name has no extension.
    Save.setDefaultSuffix("ktask");
    Save.selectFile("Kelvor tasks " + QDate::currentDate().toString("yyyy-MM-dd") + ".ktask");
    if (Save.exec() != QDialog::Accepted || Save.selectedFiles().isEmpty()) {
        Passphrase.fill(QChar(0));
        return;
    }
    const QString FileName = Save.selectedFiles().first();
    int Count = 0;
    QString Why;
    bool Ok = false;
    {
        // The inner block ends before any message is shown, so the box does not come up under the
        // hourglass.
        TBusyCursor Busy;
        Ok = FCenter->ExportTasks(Ids, FileName, Passphrase, Count, Why);
    }
    Passphrase.fill(QChar(0));
    if (Ok)
        ShowInfo(QString("%1 task(s) exported to %2.").arg(Count).arg(QFileInfo(FileName).fileName()) +
                 "\r\n\r\nKeep the passphrase apart from the file: whoever has both can read the tasks.");
    else
        ShowError("The tasks could not be exported.\r\n\r\n" + Capitalised(Why));
}

void TPublishTaskForm::ImportClick()
{
    if (!FCenter)
        return;
    if (!CryptoAvailable()) {
        ShowError("Encryption is not available on this computer, so tasks cannot be imported.");
        return;
    }
    QFileDialog Open(window(), "Import tasks");
    Open.setAcceptMode(QFileDialog::AcceptOpen);
    Open.setFileMode(QFileDialog::ExistingFile);
    Open.setNameFilter(FileFilter);
    Open.setDefaultSuffix("ktask");
    if (Open.exec() != QDialog::Accepted || Open.selectedFiles().isEmpty())
        return;
    const QString FileName = Open.selectedFiles().first();
    QString Passphrase;
    if (!AskPassphrase(false, Passphrase))
        return;
    int Count = 0;
    QString Why;
    bool Ok = false;
    {
        TBusyCursor Busy;
        Ok = FCenter->ImportTasks(FileName, Passphrase, Count, Why);
    }
    Passphrase.fill(QChar(0));
    if (!Ok) {
        ShowError("Nothing was imported.\r\n\r\n" + Capitalised(Why));
        return;
    }
    {
        // The filter goes back to all categories so that every imported draft shows. Its signal is
        // blocked because it would run a Reload of its own just before the one below.
        const QSignalBlocker Block(cbFilter);
        cbFilter->setCurrentIndex(0);
    }
    // Before Reload, so that the selection to be kept is looked for in the Drafts list.
    pgcTasks->setCurrentWidget(tsDrafts);
    Reload();
    ShowInfo(QString("%1 task(s) imported as drafts.").arg(Count) +
             "\r\n\r\nOpen each one to check it and choose who it goes to; nothing has been sent.");
}

// Asks until the input is acceptable or the operator gives up. Returns false on cancel and leaves
// APassphrase as it was; for export the passphrase is typed twice and has a minimum length, for
// import it just must not be empty.
bool TPublishTaskForm::AskPassphrase(bool AForExport, QString &APassphrase)
{
    QDialog Dialog(this);
    Dialog.setObjectName("dlgPassphrase");
    SetDialogFont(&Dialog);
    Dialog.setWindowFlags(Dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    Dialog.setWindowTitle(AForExport ? "Export tasks - passphrase" : "Import tasks - passphrase");
    MakeDialogLabel(&Dialog, 16, 12, 408, 48,
                    AForExport ? QString("Choose a passphrase for the file (at least %1 characters). It is needed to "
                                         "import the tasks again and is not stored anywhere: without it the file "
                                         "cannot be opened.")
                                     .arg(TaskExportMinPassphrase)
                               : QString("The passphrase the file was exported with."),
                    false);
    MakeDialogLabel(&Dialog, 16, 74, 140, 17, "Passphrase", false);
    auto *First = new QLineEdit(&Dialog);
    First->setObjectName("edtPassphrase");
    First->setAccessibleName("Passphrase");
    First->setEchoMode(QLineEdit::Password);
    // The same limit holds for export and import, so a passphrase accepted for export can be typed
    // in full again later.
    First->setMaxLength(200);
    First->setGeometry(160, 70, 264, 23);
    // Stays null for import; the code below must test it or be in the export branch before using
    // it.
    QLineEdit *Second = nullptr;
    int LastTop = 70;
    if (AForExport) {
        MakeDialogLabel(&Dialog, 16, 108, 140, 17, "Repeat passphrase", false);
        Second = new QLineEdit(&Dialog);
        Second->setObjectName("edtRepeat");
        Second->setAccessibleName("Repeat passphrase");
        Second->setEchoMode(QLineEdit::Password);
        Second->setMaxLength(200);
        Second->setGeometry(160, 104, 264, 23);
        LastTop = 104;
    }
    // Follows the last input line: 70 + 44 = 114 for import, 104 + 44 = 148 for export. The
    // dialog's height then comes to 156 or 190.
    const int ButtonTop = LastTop + 44;
    QPushButton *Ok = MakeDialogButton(&Dialog, 236, ButtonTop, 90, "OK", mrOk);
    Ok->setDefault(true);
    QPushButton *Cancel = MakeDialogButton(&Dialog, 334, ButtonTop, 90, "Cancel", mrCancel);
    Cancel->setAutoDefault(false);
    Dialog.setFixedSize(440, ButtonTop + 42);
    ApplyDialogPalette(&Dialog);
    ScaleToMainFormPpi(&Dialog);
    CenterOnOwnerWindow(&Dialog, this);
    const auto Forget = [First, Second] {
        First->clear();
        if (Second)
            Second->clear();
    };
    // The same dialog is run again after a warning, so what was typed is still there; after a
    // mismatch only the repeated line is emptied.
    for (;;) {
        First->setFocus();
        if (Dialog.exec() != mrOk) {
            Forget();
            return false;
        }
        // Taken as typed, without trimming, so leading and trailing blanks belong to the
        // passphrase.
        const QString Typed = First->text();
        if (AForExport) {
            if (Typed.size() < TaskExportMinPassphrase) {
                ShowWarning(QString("The passphrase must be at least %1 characters.").arg(TaskExportMinPassphrase));
                continue;
            }
            if (Typed != Second->text()) {
                ShowWarning("The two passphrases are not the same. Type them again.");
                Second->clear();
                continue;
            }
        } else if (Typed.isEmpty()) {
            ShowWarning("Type the passphrase.");
            continue;
        }
        APassphrase = Typed;
        Forget();
        return true;
    }
}

void TPublishTaskForm::resizeEvent(QResizeEvent *AEvent)
{
    QDialog::resizeEvent(AEvent);
    PlaceRightButtons();
}

void TPublishTaskForm::PlaceRightButtons()
{
    // A resize can arrive before the constructor has made the panel.
    if (!pnlButtons)
        return;
    const int PPI = FormCurrentPPI(this);
    const int W = pnlButtons->width();
    // Measured from the right edge: margin 8, Import 100, gap 6, Export 100. An unscaled panel 804
    // wide (820 less two margins of 8) puts Import and Close at 696 and Export at 590. The widths
    // repeat those in the constructor and must change with them.
    btnImport->move(W - UiScale(8 + 100, PPI), btnImport->y());
    btnExport->move(W - UiScale(8 + 100 + 6 + 100, PPI), btnExport->y());
    btnClose->move(W - UiScale(8 + 100, PPI), btnClose->y());
}
