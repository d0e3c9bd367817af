/*
 * Builds a dialog for one task and keeps it in step with the data held by the task centre. The
 * constructor makes the widgets once; after that Reload copies the task by its id and rewrites
 * what they show. A click on a status button goes to the centre through Answer and comes back as
 * another Reload. Windows enter a shared list when they are built and leave it when destroyed, and
 * RefreshTaskViews walks that list to reload the ones with a matching id. A change of the title's
 * width runs separately through eventFilter, which shortens the title again and refits the head.
 */
#include "tasks/UTaskViewDlg.h"

#include "ui/UMenuMnemonics.h"

#include "ui/UMsgDlg.h"
#include "ui/UDialogKit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

// Empty until somebody assigns it. Calling an empty std::function throws, so FieldsDblClick tests
// it first.
std::function<void(double ALat, double ALon)> TaskShowOnMapHook;

namespace {
constexpr int ViewClientWidth = 660;
constexpr int ViewClientHeight = 640;
constexpr char MutedTag[] = "kelvorMutedLabel";  // the label's tag 1: the muted text colour

// The muted flag is stored as a property because colours are not set here: ApplyColours finds the
// labels later and reads it back.
QLabel *Label(QWidget *AParent, const QString &AText, bool AMuted)
{
    auto *L = new QLabel(AText, AParent);
    L->setTextFormat(Qt::PlainText);  // texts from other stations are shown, never interpreted
    L->setProperty(MutedTag, AMuted);
    return L;
}

// AWidths pairs with AColumns by position. setHeaderLabels also sets the number of columns, so it
// comes before the widths.
QTreeWidget *ReportList(QWidget *AParent, const QStringList &AColumns, const QList<int> &AWidths)
{
    auto *List = new QTreeWidget(AParent);
    List->setRootIsDecorated(false);
    List->setItemsExpandable(false);
    List->setUniformRowHeights(true);
    List->setAllColumnsShowFocus(true);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setHeaderLabels(AColumns);
    for (int I = 0; I < AWidths.size(); ++I)
        List->setColumnWidth(I, AWidths.at(I));
    return List;
}

// Building the item with the list as parent appends it and hands it over, so a later clear() on
// the list deletes it. Cells can be cut off by their column, so the full text is also the tooltip.
QTreeWidgetItem *Row(QTreeWidget *AList, const QStringList &ACells)
{
    auto *Item = new QTreeWidgetItem(AList, ACells);
    for (int I = 0; I < ACells.size(); ++I)
        Item->setToolTip(I, PlainTip(ACells.at(I)));
    return Item;
}
}  // namespace

// Empty text gives a null string and so no tooltip; converting it would yield an empty paragraph
// instead. WhiteSpaceNormal lets a long text wrap.
QString PlainTip(const QString &AText)
{
    return AText.isEmpty() ? QString() : Qt::convertFromPlainText(AText, Qt::WhiteSpaceNormal);
}

// The values are written blue, green, red: 0x00C0FF is blue 00, green C0, red FF, which is amber.
// Read as red, green, blue it would be a light blue.
TColor TaskPriorityColor(int APriority)
{
    switch (APriority) {
    case 1:
        return 0x00C0FF;
    case 2:
        return 0x0080FF;
    case 3:
        return 0x3030FF;
    default:
        return DialogMutedColor();
    }
}

// The list is created on the first call and handed out by reference, so the constructor and
// destructor edit the same one. It does not own the windows.
QList<TTaskViewForm *> &OpenTaskViews()
{
    static QList<TTaskViewForm *> Views;
    return Views;
}

void RefreshTaskViews(const QString &ATaskId)
{
    if (ATaskId.isEmpty())
        return;
    // The copy keeps the loop valid if the live list changes during a reload. Looking a pointer up
    // in the live list before using it skips a window that has been destroyed meanwhile.
    const QList<TTaskViewForm *> Views = OpenTaskViews();  // a reload may open or close none, but be safe
    for (TTaskViewForm *View : Views)
        if (OpenTaskViews().contains(View) && View->TaskId().compare(ATaskId, Qt::CaseInsensitive) == 0)
            View->Reload();
}

// The order of the closing calls matters. ApplyColours comes before Reload, since it colours all
// labels alike and would wipe out the priority and title colours Reload sets. PlaceStatusButtons
// follows the scaling because it measures the scaled panel, and centring waits for the final size.
// The window joins the open list last, so RefreshTaskViews cannot reach a half-built one.
TTaskViewForm::TTaskViewForm(QWidget *AOwner, TTaskCenter *ACenter, const QString &ATaskId, bool AAsAlert)
    : QDialog(AOwner), FCenter(ACenter), FTaskId(ATaskId)
{
    SetDialogFont(this);
    setWindowTitle("Task");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto *Outer = new QVBoxLayout(this);
    Outer->setContentsMargins(0, 0, 0, 0);
    Outer->setSpacing(0);
    auto *Body = new QWidget(this);
    auto *Column = new QVBoxLayout(Body);
    Column->setContentsMargins(12, 8, 12, 4);
    Column->setSpacing(4);
    Outer->addWidget(Body, 1);

    // The head: priority and category on the first line (16 px apart), the title, then who,
    // to whom and when, each as wide as the window.
    pnlHead = new QWidget(Body);
    pnlHead->setFixedHeight(74);
    auto *Head = new QVBoxLayout(pnlHead);
    Head->setContentsMargins(0, 0, 0, 0);
    Head->setSpacing(0);
    auto *FirstLine = new QHBoxLayout;
    FirstLine->setSpacing(16);
    lblPriority = Label(pnlHead, QString(), false);
    lblPriority->setObjectName("lblPriority");
    lblCategory = Label(pnlHead, QString(), true);
    lblCategory->setObjectName("lblCategory");
    FirstLine->addWidget(lblPriority);
    FirstLine->addWidget(lblCategory);
    FirstLine->addStretch(1);
    Head->addLayout(FirstLine);
    lblTitle = Label(pnlHead, QString(), false);
    lblTitle->setObjectName("lblTitle");
    lblTitle->setFixedHeight(32);
    lblTitle->setMinimumWidth(1);
    // With the Ignored policy the text's own width does not count in the layout, so a long title
    // cannot force the window wider.
    lblTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // elided to the width it gets
    lblTitle->installEventFilter(this);
    Head->addWidget(lblTitle);
    lblMeta = Label(pnlHead, QString(), true);
    lblMeta->setObjectName("lblMeta");
    lblMeta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblMeta->setWordWrap(true);  // a long line of who and when goes on below; the head grows for it
    Head->addWidget(lblMeta);
    Head->addStretch(1);
    Column->addWidget(pnlHead);

    lblDescCap = Label(Body, "Description", false);
    Column->addWidget(lblDescCap);
    memDesc = new QPlainTextEdit(Body);
    memDesc->setObjectName("memDesc");
    memDesc->setAccessibleName("Description");
    memDesc->setReadOnly(true);
    memDesc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memDesc->setFixedHeight(96);
    Column->addWidget(memDesc);

    lblFieldsCap = Label(Body, "Items", false);
    lblFieldsCap->setObjectName("lblFieldsCap");
    Column->addWidget(lblFieldsCap);
    // Rows must stay in the order Reload inserts them: FieldsDblClick uses the row number as an
    // index into FFields. Sorting this table would break that link.
    vleFields = new QTableWidget(0, 2, Body);
    vleFields->setObjectName("vleFields");
    vleFields->setAccessibleName("Items");
    vleFields->setHorizontalHeaderLabels({"Item", "Value"});
    vleFields->setColumnWidth(0, 190);
    vleFields->setColumnWidth(1, 440);
    vleFields->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    vleFields->verticalHeader()->hide();
    vleFields->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vleFields->setSelectionBehavior(QAbstractItemView::SelectRows);
    vleFields->setSelectionMode(QAbstractItemView::SingleSelection);
    vleFields->setFixedHeight(96);
    vleFields->setWordWrap(false);
    vleFields->verticalHeader()->setDefaultSectionSize(vleFields->fontMetrics().height() + 6);
    Column->addWidget(vleFields);

    lblRecipCap = Label(Body, "Recipients", false);
    lblRecipCap->setObjectName("lblRecipCap");
    Column->addWidget(lblRecipCap);
    lvRecipients = ReportList(Body, {"Station", "Status", "When", "Note"}, {160, 120, 120, 220});
    lvRecipients->setObjectName("lvRecipients");
    lvRecipients->setAccessibleName("Recipients");
    lvRecipients->setFixedHeight(104);
    Column->addWidget(lvRecipients);

    lblHistCap = Label(Body, "History", false);
    Column->addWidget(lblHistCap);
    lvHistory = ReportList(Body, {"When", "Station", "Status", "Note"}, {120, 150, 120, 230});
    lvHistory->setObjectName("lvHistory");
    lvHistory->setAccessibleName("History");
    Column->addWidget(lvHistory, 1);

    // This panel has no layout, so its children sit at fixed positions. They are worked out for
    // the starting width of 660 with 12 at either side: the note ends at 400 + 248 = 648 and the
    // status area is 660 - 24 = 636 wide. Widening the window does not stretch them.
    pnlAnswer = new QWidget(this);
    pnlAnswer->setObjectName("pnlAnswer");
    pnlAnswer->setFixedHeight(96);
    lblAnswer = Label(pnlAnswer, "Your answer", false);
    lblAnswer->move(12, 6);
    lblNote = Label(pnlAnswer, "Note (optional)", true);
    lblNote->move(300, 6);
    edtNote = new QLineEdit(pnlAnswer);
    edtNote->setObjectName("edtNote");
    edtNote->setAccessibleName("Note (optional)");
    edtNote->setGeometry(400, 2, 248, 23);
    edtNote->setMaxLength(200);
    fpStatus = new QWidget(pnlAnswer);
    fpStatus->setGeometry(12, 32, 636, 60);
    lblNote->setBuddy(edtNote);
    // A flow of buttons, 100 x 28 with 6 px right and bottom margins each (PlaceStatusButtons).
    const QList<TTaskStatusDef> &Statuses = TaskStatusTable();
    // The index ties three things together: the row in TaskStatusTable, the place in
    // FStatusButtons and the argument of StatusButtonClick. The buttons must therefore be appended
    // in table order.
    for (int I = 0; I < Statuses.size(); ++I) {
        auto *Button = new QPushButton(Statuses.at(I).Caption, fpStatus);
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the note
        // field would then press one and send an answer. Close has it switched off for the same
        // reason.
        Button->setAutoDefault(false);
        Button->setProperty("tag", I);
        connect(Button, &QPushButton::clicked, this, [this, I] { StatusButtonClick(I); });
        FStatusButtons << Button;
    }
    Outer->addWidget(pnlAnswer);

    pnlButtons = new QWidget(this);
    pnlButtons->setFixedHeight(46);
    auto *ButtonRow = new QHBoxLayout(pnlButtons);
    ButtonRow->setContentsMargins(12, 9, 12, 9);
    lblMyStatus = Label(pnlButtons, "My status", false);
    lblMyStatus->setObjectName("lblMyStatus");
    ButtonRow->addWidget(lblMyStatus);
    ButtonRow->addStretch(1);  // Close stays at the right also when the status line is hidden
    btnClose = new QPushButton("&Close", pnlButtons);
    btnClose->setAutoDefault(false);
    btnClose->setFixedSize(88, 28);
    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrCancel); });
    ButtonRow->addWidget(btnClose);
    Outer->addWidget(pnlButtons);

    connect(vleFields, &QTableWidget::cellDoubleClicked, this, [this] { FieldsDblClick(); });

    // The title doubles as the mark of an alert: StatusButtonClick compares it with this text to
    // decide whether to close. Change the wording in both places together.
    if (AAsAlert) {
        setWindowTitle("NEW TASK");
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    setMinimumSize(520, 480);
    resize(ViewClientWidth, ViewClientHeight);
    AddWindowMnemonics(this);
    ApplyColours();
    Reload();
    ScaleToMainFormPpi(this);
    PlaceStatusButtons();
    const int PPI = FormCurrentPPI(this);
    // The figures repeat the unscaled margins and spacing set above, now converted from their base
    // values. A change to one set belongs in the other too.
    Column->setContentsMargins(UiScale(12, PPI), UiScale(8, PPI), UiScale(12, PPI), UiScale(4, PPI));
    Column->setSpacing(UiScale(4, PPI));
    ButtonRow->setContentsMargins(UiScale(12, PPI), UiScale(9, PPI), UiScale(12, PPI), UiScale(9, PPI));
    CenterOnOwnerWindow(this, AOwner);
    OpenTaskViews().append(this);
}

// Leaving the list here, whichever way the window goes, keeps dead pointers out of OpenTaskViews.
TTaskViewForm::~TTaskViewForm()
{
    OpenTaskViews().removeAll(this);
}

// Works from general to special: all labels first, then the captions, whose accent colour must
// come after the sweep to survive it. The sweep also resets the priority and title colours, so a
// call on a filled window needs a Reload afterwards.
void TTaskViewForm::ApplyColours()
{
    ClearStyleElements(this);
    setAutoFillBackground(true);
    SetPaletteColor(this, QPalette::Window, DialogBackColor());
    for (QWidget *Panel : {pnlHead, pnlAnswer, pnlButtons, fpStatus}) {
        ClearStyleElements(Panel);
        Panel->setAutoFillBackground(true);
        SetPaletteColor(Panel, QPalette::Window, DialogBackColor());
    }
    // A label without the muted property reads as false and gets the normal text colour.
    for (QLabel *L : findChildren<QLabel *>()) {
        L->setAutoFillBackground(false);
        SetPaletteColor(L, QPalette::WindowText, L->property(MutedTag).toBool() ? DialogMutedColor() : DialogTextColor());
    }
    for (QWidget *Box : {static_cast<QWidget *>(memDesc), static_cast<QWidget *>(edtNote)}) {
        SetPaletteColor(Box, QPalette::Base, DialogBackColor());
        SetPaletteColor(Box, QPalette::Text, DialogTextColor());
        // The box's frame is drawn from its window colour: on a dark dialog it would vanish.
        if (DialogIsDark())
            SetPaletteColor(Box, QPalette::Window, DialogMutedColor());
    }
    for (QLabel *Cap : {lblDescCap, lblFieldsCap, lblRecipCap, lblHistCap, lblAnswer}) {
        SetPaletteColor(Cap, QPalette::WindowText, DialogAccentColor());
        QFont F = Cap->font();
        F.setBold(true);
        Cap->setFont(F);
    }
    QFont Bold = lblPriority->font();
    Bold.setBold(true);
    lblPriority->setFont(Bold);
    QFont Big = DialogFont(20, true);
    lblTitle->setFont(Big);
}

// Can run any number of times, as lists are emptied before they are filled. If there is no centre
// or the task is not found, the window keeps what it shows and the reload is not counted. The note
// field's text is left alone, so a note being typed survives a reload triggered by a change
// elsewhere.
void TTaskViewForm::Reload()
{
    TTask T;
    if (!FCenter || !FCenter->GetTask(FTaskId, T))
        return;
    ++FReloads;
    const bool Received = T.Incoming;

    // 1. Header.
    lblPriority->setText(TaskPriorityCaption(T.Priority).toUpper());
    SetPaletteColor(lblPriority, QPalette::WindowText, TaskPriorityColor(T.Priority));
    lblCategory->setText(TaskCategoryCaption(T.Category));
    // The whole title is kept in FFullTitle, with the withdrawn mark at its end; ElideTitle puts
    // the shortened form in the label. On a narrow window the mark can thus be cut, which is why
    // the grey colour shows the state as well.
    FFullTitle = T.Withdrawn ? T.Title + "  (WITHDRAWN)" : T.Title;
    SetPaletteColor(lblTitle, QPalette::WindowText, T.Withdrawn ? TColor(0x808080) : DialogTextColor());
    ElideTitle();

    // 2. Who, to whom, when.
    QString Meta = Received ? "From " + T.CreatorName + " to " + T.ToText : "Sent by you to " + T.ToText;
    Meta += "  -  created " + IsoUtcToLocalText(T.CreatedUtc);
    if (!T.DeadlineUtc.isEmpty())
        Meta += "  -  DEADLINE " + IsoUtcToLocalText(T.DeadlineUtc);
    lblMeta->setText(Meta);
    lblMeta->setToolTip(PlainTip(Meta));
    // Must follow the new text, since the number of lines it wraps to decides the height.
    FitHead();

    // 3. Description.
    memDesc->setPlainText(T.Description);

    // 4. Items.
    vleFields->setRowCount(0);
    // Kept beside the table because the cells hold just name and value, while FieldsDblClick needs
    // the kind and options too.
    FFields = T.Fields;
    bool HasLocation = false;
    for (const TTaskField &F : T.Fields) {
        const int Row = vleFields->rowCount();
        vleFields->insertRow(Row);
        vleFields->setItem(Row, 0, new QTableWidgetItem(F.Name));
        auto *Value = new QTableWidgetItem(F.Value);
        Value->setToolTip(PlainTip(F.Value));
        vleFields->setItem(Row, 1, Value);
        HasLocation = HasLocation || F.Kind == "location";
    }
    lblFieldsCap->setText(HasLocation ? "Items  (double-click a location to see it on the map)" : "Items");
    lblFieldsCap->setVisible(!T.Fields.isEmpty());
    vleFields->setVisible(!T.Fields.isEmpty());

    // 5. Recipients of an own task.
    lvRecipients->clear();
    lblRecipCap->setVisible(!Received);
    lvRecipients->setVisible(!Received);
    if (!Received)
        for (const TTaskRecipient &R : FCenter->GetRecipients(FTaskId)) {
            // The recipient's own answer wins over the delivery flag: a status of BUSY shows as
            // "Busy" whatever Delivered says. Without an answer the flag chooses between
            // "Delivered" and "Not delivered yet".
            const QString Status = !R.Status.isEmpty() ? TaskStatusCaption(R.Status)
                                   : R.Delivered       ? TaskStatusCaption("DELIVERED")
                                                       : QString("Not delivered yet");
            Row(lvRecipients, {R.Name, Status, IsoUtcToLocalText(R.StatusUtc), R.Note});
        }

    // 6. History.
    lvHistory->clear();
    for (const TTaskEvent &E : FCenter->GetEvents(FTaskId))
        Row(lvHistory, {IsoUtcToLocalText(E.Utc), E.StationName, TaskStatusCaption(E.Status), E.Note});

    // 7. The answer.
    pnlAnswer->setVisible(Received);
    // An own task hides the answer panel altogether. A received task that was withdrawn keeps it
    // in view but disabled, and StatusButtonClick relies on that disabled state to refuse an
    // answer.
    const bool CanAnswer = Received && !T.Withdrawn;
    for (QPushButton *Button : std::as_const(FStatusButtons))
        Button->setEnabled(CanAnswer);
    edtNote->setEnabled(CanAnswer);
    lblMyStatus->setVisible(Received);
    // With no answer given, MyStatus is empty and the line reads "Your status: No answer yet".
    lblMyStatus->setText(T.Withdrawn ? QString("This task was withdrawn by its creator.")
                                     : "Your status: " + TaskStatusCaption(T.MyStatus));
}

// The range tests stand before the lookup of the button, as at() must not get an index outside the
// list. If the centre refuses the answer, the note stays in the field and the window stays open.
// After success an alert closes with mrOk, while an ordinary window remains and shows the new
// status.
void TTaskViewForm::StatusButtonClick(int ATag)
{
    const QList<TTaskStatusDef> &Statuses = TaskStatusTable();
    if (!FCenter || ATag < 0 || ATag >= Statuses.size() || ATag >= FStatusButtons.size() ||
        !FStatusButtons.at(ATag)->isEnabled())  // a withdrawn task is not answered
        return;
    if (!FCenter->Answer(FTaskId, Statuses.at(ATag).Code, edtNote->text().trimmed()))
        return;
    edtNote->clear();
    Reload();
    if (windowTitle() == "NEW TASK")
        done(mrOk);
}

// currentRow is -1 when no cell is current. The position comes from the field's options, not from
// the value on display, and an item that yields none is passed over silently.
void TTaskViewForm::FieldsDblClick()
{
    const int Row = vleFields->currentRow();
    if (Row < 0 || Row >= FFields.size() || !TaskShowOnMapHook)
        return;
    double Lat = 0, Lon = 0;
    if (TaskFieldLatLon(FFields.at(Row), Lat, Lon))
        TaskShowOnMapHook(Lat, Lon);
}

// The event is passed on, so the label still handles its own resize. Setting text from here does
// not loop: the label's height is fixed and its width ignores the text.
bool TTaskViewForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == lblTitle && AEvent->type() == QEvent::Resize) {
        ElideTitle();
        FitHead();  // the title is as wide as the head: the line of who and when may wrap anew
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TTaskViewForm::PlaceStatusButtons()
{
    // Each button at least 100 wide and as wide as its caption needs in the font at hand; one that
    // does not fit the row any more starts the next, and the answer panel grows by its rows.
    const int PPI = FormCurrentPPI(this);
    const int MinW = UiScale(100, PPI), H = UiScale(28, PPI), Gap = UiScale(6, PPI);
    const int Room = fpStatus->width();
    int X = 0, Y = 0;
    for (QPushButton *Button : std::as_const(FStatusButtons)) {
        // Capping the width at Room keeps a very long caption inside the panel. The test X > 0
        // below stops the first button of a row from wrapping, which would leave an empty row.
        const int W = std::min(Room, std::max(MinW, Button->sizeHint().width()));
        if (X > 0 && X + W > Room) {
            X = 0;
            Y += H + Gap;
        }
        Button->setGeometry(X, Y, W, H);
        X += W + Gap;
    }
    // At 96 PPI six buttons of 100 end at 530 + 100 = 630 and fit the 636, so nothing grows. If
    // wider captions need a second row, Y is 34 and 34 + 28 - 60 = 2 pixels are added; a third row
    // makes it 96 - 60 = 36.
    const int Grow = std::max(0, Y + H - fpStatus->height());
    fpStatus->resize(fpStatus->width(), fpStatus->height() + Grow);
    // The minimum height is the value fixed earlier, whereas height() may lag behind until the
    // layout has run.
    pnlAnswer->setFixedHeight(pnlAnswer->minimumHeight() + Grow);
}

void TTaskViewForm::FitHead()
{
    // 74 high, or higher by the lines the line of who and when takes at the head's width (known
    // once the window is laid out).
    if (!pnlHead->isVisible())
        return;
    // A need of 90 makes the head 90 high; when a wider window brings the need down to 60, it
    // returns to 74. An unchanged height is not set again, which spares a layout pass on each
    // resize.
    const int Need = pnlHead->layout()->totalHeightForWidth(pnlHead->width());
    const int Height = std::max(74, Need);
    if (pnlHead->height() != Height || pnlHead->minimumHeight() != Height)
        pnlHead->setFixedHeight(Height);
}

// Cuts from FFullTitle, not from the label's present text, so widening the window brings the lost
// words back. Tooltip and accessible name carry the full title for readers who cannot see the cut
// part.
void TTaskViewForm::ElideTitle()
{
    lblTitle->setText(lblTitle->fontMetrics().elidedText(FFullTitle, Qt::ElideRight, lblTitle->width()));
    lblTitle->setToolTip(PlainTip(FFullTitle));
    lblTitle->setAccessibleName(FFullTitle);
}
