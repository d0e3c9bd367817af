/*
 * Searches the stored chat messages by text, sender, conversation, period, files and pins, and
 * hands the chosen one back to the caller. The constructor builds the filters and the result table
 * and searches at once when it is given a text. FindClick turns the controls into a filter, lets
 * the store fill FResults and copies that into the table row by row. ResultDblClick uses the table
 * row as an index into FResults, so the two must change together and the table must not be sorted
 * on its own. Without a store the window still works and finds nothing.
 */
#include "chat/USearchDlg.h"

#include "ui/UMsgDlg.h"
#include "chat/UConvKeys.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

#include <exception>
#include <utility>

namespace {

// Designed 900 x 560 with its frame and title bar around it (8 pixels each side, a caption of
// 31); Qt sizes the area inside.
constexpr int SearchClientWidth = 900 - 2 * 8;
// The inner area comes to 884 x 521.
constexpr int SearchClientHeight = 560 - 31 - 8;
constexpr int SearchPanelHeight = 140;
constexpr int SearchMargin = 8;
constexpr int CountHeight = 20;
constexpr int EditHeight = 24;
constexpr int SearchButtonLeft = 730;  // Find and Clear keep their distance to the right edge
constexpr int SearchButtonWidth = 110;
constexpr int SearchButtonHeight = 30;
// Not handed to the store: it only selects the wording of the count line, where 500 is written out
// once more. Change both together.
constexpr int MaxResults = 500;

const QString InitialCount = QStringLiteral("Double-click a result to jump to it in the conversation.");
const QString AnyoneText = QStringLiteral("(anyone)");

// Shared by all search windows of the process. While it is empty, SearchToday uses the computer's
// date.
std::function<QDate()> GDateSource;

// Midnight at the start of the day, for the end of a period as well: "Today" gives FromDate and
// ToDate the same value.
TDateTime DayOf(const QDate &ADate)
{
    return DateTimeFromQt(QDateTime(ADate, QTime(0, 0)));
}

// A message on one line: CR LF first, then every LF left, each becomes one blank.
QString OneLine(const QString &AText)
{
    QString Text = AText;
    // Were LF replaced first, the CR of each pair would stay behind in the line.
    Text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    Text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Text;
}

}  // namespace

QString SearchConvTitle(const QString &AKey, const QString &AName)
{
    if (AKey == EveryoneKey)
        return QStringLiteral("Everyone");
    // "group:" has six characters, so "group:Ops" becomes "Group: Ops"; AName is not used for a
    // group.
    if (AKey.startsWith(QLatin1String("group:")))
        return "Group: " + AKey.mid(6);
    return AName.isEmpty() ? AKey : AName;
}

void SetSearchDateSource(std::function<QDate()> ASource)
{
    GDateSource = std::move(ASource);
}

QDate SearchToday()
{
    return GDateSource ? GDateSource() : QDate::currentDate();
}

TSearchForm::TSearchForm(QWidget *AOwner, TChatDataStore *AStore, const QString &AInitialText)
    : QDialog(AOwner), FStore(AStore)
{
    SetDialogFont(this);
    setWindowTitle("Find messages");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setSizeGripEnabled(true);
    resize(SearchClientWidth, SearchClientHeight);

    // Comes before the table because Tab follows the order of creation: filters first, then
    // results.
    BuildFilterPanel();

    FLv = new QTableWidget(0, 4, this);
    FLv->setAccessibleName("Search results");
    FLv->setHorizontalHeaderLabels({"When", "From", "Conversation", "Message"});
    FLv->verticalHeader()->hide();
    // A double click picks a result and must not open a cell editor.
    FLv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FLv->setSelectionBehavior(QAbstractItemView::SelectRows);
    FLv->setSelectionMode(QAbstractItemView::SingleSelection);
    FLv->setShowGrid(true);
    FLv->setWordWrap(false);
    FLv->setTextElideMode(Qt::ElideRight);
    FLv->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The message column takes what width is left, so its entry in Widths is only a starting
    // value.
    FLv->horizontalHeader()->setStretchLastSection(true);
    const int Widths[4] = {130, 130, 160, 430};
    for (int I = 0; I < 4; ++I)
        FLv->setColumnWidth(I, Widths[I]);
    connect(FLv, &QTableWidget::cellDoubleClicked, this, [this] { ResultDblClick(); });

    FLblCount = new QLabel(InitialCount, this);
    // The label also shows error texts, which plain format keeps from being read as markup.
    FLblCount->setTextFormat(Qt::PlainText);

    AttachEscapeCloser(this);
    ScaleToMainFormPpi(this);
    // Column widths and row heights are no widget geometry: they follow the density here.
    for (int I = 0; I < 4; ++I)
        FLv->setColumnWidth(I, Scaled(Widths[I]));
    FLv->verticalHeader()->setDefaultSectionSize(Scaled(22));
    LayoutControls();
    if (const QScreen *Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());

    FEdtText->setText(AInitialText);
    FEdtText->setFocus();
    // Last of all, since FindClick reads every filter and writes to the table and the count line.
    // A text of blanks only starts no search.
    if (!AInitialText.trimmed().isEmpty())
        FindClick();
}

int TSearchForm::Scaled(int AValue) const
{
    // Adding half of 96 rounds to the nearest pixel: 22 at 120 ppi is 27.5 and gives 28, while at
    // 96 ppi a value stays as it is.
    return (AValue * FormCurrentPPI(this) + 48) / 96;
}

QLabel *TSearchForm::AddLabel(const QString &ACaption, int ALeft, int ATop, int AWidth)
{
    // As tall as the edit fields and centred vertically, so a caption lines up with the field
    // beside it.
    QLabel *Label = PlainLabel(ACaption, FFilterPanel, QRect(ALeft, ATop, AWidth, EditHeight));
    Label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return Label;
}

// Positions are design pixels at 96 ppi. Find and Clear get none here; LayoutControls places them.
void TSearchForm::BuildFilterPanel()
{
    FFilterPanel = new QWidget(this);
    FFilterPanel->setGeometry(0, 0, SearchClientWidth, SearchPanelHeight);

    AddLabel("Containing", 12, 8, 76);
    FEdtText = new QLineEdit(FFilterPanel);
    FEdtText->setAccessibleName("Containing");
    FEdtText->setGeometry(90, 8, 330, EditHeight);

    AddLabel("From", 440, 8, 58);
    FCbFrom = new QComboBox(FFilterPanel);
    FCbFrom->setAccessibleName("From");
    FCbFrom->setEditable(true);
    FCbFrom->setInsertPolicy(QComboBox::NoInsert);  // a typed name stays a typed name
    FCbFrom->setGeometry(500, 8, 200, EditHeight);
    QStringList Senders;
    QStringList Conversations;
    if (FStore) {
        try {
            FStore->GetDistinctSenders(Senders);
            FStore->GetDistinctConversations(Conversations);
        } catch (...) {
            // An unreadable database leaves the lists empty; a search then reports its error.
        }
    }
    // Must stay entry 0, which FindClick takes to mean no sender filter.
    FCbFrom->addItem(AnyoneText);
    FCbFrom->addItems(Senders);
    FCbFrom->setCurrentIndex(0);

    AddLabel("In", 12, 40, 76);
    FCbConv = new QComboBox(FFilterPanel);
    FCbConv->setAccessibleName("In");
    FCbConv->setGeometry(90, 40, 330, EditHeight);
    FCbConv->addItem("(every conversation)");
    // FConvKeys runs parallel to the entries of FCbConv, with an empty key for "(every
    // conversation)". Each entry added needs its key at the same index.
    FConvKeys << QString();
    for (const QString &Line : std::as_const(Conversations)) {
        // Split at the first "=", so a name may contain more of them: "k=a=b" gives key "k" and
        // name "a=b". A line without one is all key.
        const qsizetype Eq = Line.indexOf('=');
        const QString Key = Eq < 0 ? Line : Line.left(Eq);
        const QString Name = Eq < 0 ? QString() : Line.mid(Eq + 1);
        FCbConv->addItem(SearchConvTitle(Key, Name));
        FConvKeys << Key;
    }
    FCbConv->setCurrentIndex(0);

    AddLabel("When", 440, 40, 58);
    FCbWhen = new QComboBox(FFilterPanel);
    FCbWhen->setAccessibleName("When");
    FCbWhen->setGeometry(500, 40, 200, EditHeight);
    // WhenChange and FindClick go by the index, 4 being the free period, so the order matters.
    FCbWhen->addItems({"Any time", "Today", "Last 7 days", "Last 30 days", "Between these dates"});
    FCbWhen->setCurrentIndex(0);
    // Connected only after the list is filled: adding the entries changes the index, and
    // WhenChange would then use date fields that do not exist yet. The call at the end of this
    // method sets their first state instead.
    connect(FCbWhen, &QComboBox::currentIndexChanged, this, [this] { WhenChange(); });

    const QDate Today = SearchToday();
    AddLabel("Between", 12, 72, 76);
    FDtFrom = new QDateEdit(Today.addDays(-7), FFilterPanel);
    FDtFrom->setAccessibleName("Between");
    FDtFrom->setGeometry(90, 72, 120, EditHeight);
    AddLabel("and", 220, 72, 30);
    FDtTo = new QDateEdit(Today, FFilterPanel);
    FDtTo->setAccessibleName("and");
    FDtTo->setGeometry(252, 72, 120, EditHeight);
    for (QDateEdit *Picker : {FDtFrom, FDtTo}) {
        Picker->setCalendarPopup(true);
        Picker->setDisplayFormat("yyyy-MM-dd");
    }

    FChkFiles = new QCheckBox("Files only", FFilterPanel);
    FChkFiles->setGeometry(440, 72, 120, EditHeight);
    FChkPinned = new QCheckBox("Pinned only", FFilterPanel);
    FChkPinned->setGeometry(566, 72, 130, EditHeight);

    FBtnFind = new QPushButton("Find", FFilterPanel);
    FBtnFind->setDefault(true);
    connect(FBtnFind, &QPushButton::clicked, this, [this] { FindClick(); });
    FBtnClear = new QPushButton("Clear", FFilterPanel);
    // Otherwise Clear would become the default button on getting the focus, and Enter there would
    // clear instead of find.
    FBtnClear->setAutoDefault(false);
    connect(FBtnClear, &QPushButton::clicked, this, [this] { ClearClick(); });
    WhenChange();
}

void TSearchForm::LayoutControls()
{
    // The filter panel keeps its height along the top; Find and Clear keep their distance to
    // its right edge; the count line sits at the bottom and the list takes the rest.
    const int W = width();
    const int H = height();
    const int PanelH = Scaled(SearchPanelHeight);
    const int M = Scaled(SearchMargin);
    FFilterPanel->setGeometry(0, 0, W, PanelH);
    // The distance kept is 884 - 730 = 154 design pixels, so at 96 ppi a window 984 wide has the
    // buttons at 830.
    const int ButtonX = W - Scaled(SearchClientWidth - SearchButtonLeft);
    FBtnFind->setGeometry(ButtonX, Scaled(8), Scaled(SearchButtonWidth), Scaled(SearchButtonHeight));
    FBtnClear->setGeometry(ButtonX, Scaled(44), Scaled(SearchButtonWidth), Scaled(SearchButtonHeight));
    const int CountH = Scaled(CountHeight);
    FLblCount->setGeometry(M, H - M - CountH, W - 2 * M, CountH);
    // At 521 high and 96 ppi the list gets 521 - 140 - 20 - 16 = 345 pixels and ends at 485, one
    // margin above the count line at 493.
    FLv->setGeometry(M, PanelH, W - 2 * M, H - PanelH - CountH - 2 * M);
}

void TSearchForm::resizeEvent(QResizeEvent *AEvent)
{
    QDialog::resizeEvent(AEvent);
    // The constructor sizes the window before it creates the controls, and there is nothing to lay
    // out until they exist.
    if (FLv)
        LayoutControls();
}

void TSearchForm::WhenChange()
{
    // The date fields are only disabled for the other periods; they keep their dates.
    const bool Between = FCbWhen->currentIndex() == 4;
    FDtFrom->setEnabled(Between);
    FDtTo->setEnabled(Between);
}

// Reads the controls afresh on each call and replaces the former results completely, also when the
// search fails.
void TSearchForm::FindClick()
{
    TMessageSearchFilter Filter;
    Filter.Text = FEdtText->text().trimmed();
    // A typed name that is no entry of the list filters too; "(anyone)" does not.
    const QString From = FCbFrom->currentText().trimmed();
    // findText gives -1 for a typed name that is not listed, which counts as a filter just like an
    // entry above 0.
    if (!From.isEmpty() && FCbFrom->findText(FCbFrom->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive) != 0)
        Filter.FromName = From;
    const int Conv = FCbConv->currentIndex();
    // Entry 0 and "nothing selected" (-1) both leave the conversation open.
    if (Conv > 0 && Conv < FConvKeys.size())
        Filter.ConvKey = FConvKeys.at(Conv);
    const QDate Today = SearchToday();
    switch (FCbWhen->currentIndex()) {
    case 1:
        Filter.FromDate = DayOf(Today);
        Filter.ToDate = DayOf(Today);
        break;
    case 2:
        // Today counts as one of the seven: on the 10th the period starts on the 4th. The 30 days
        // below go back 29 for the same reason.
        Filter.FromDate = DayOf(Today.addDays(-6));
        Filter.ToDate = DayOf(Today);
        break;
    case 3:
        Filter.FromDate = DayOf(Today.addDays(-29));
        Filter.ToDate = DayOf(Today);
        break;
    case 4:
        Filter.FromDate = DayOf(FDtFrom->date());
        Filter.ToDate = DayOf(FDtTo->date());
        break;
    default:
        break;  // any time: no limit
    }
    Filter.OnlyFiles = FChkFiles->isChecked();
    Filter.OnlyPinned = FChkPinned->isChecked();

    FResults.clear();
    QString Failure;
    if (FStore) {
        try {
            FStore->SearchMessagesEx(Filter, FResults);
        } catch (...) {
            // The store may have added rows before it threw; a partial result is not shown beside
            // the error.
            FResults.clear();
            Failure = "The search failed: " + ExceptionText(std::current_exception());
        }
    }

    // No repainting while the rows are filled in one after another.
    FLv->setUpdatesEnabled(false);
    FLv->clearContents();
    FLv->setRowCount(int(FResults.size()));
    for (int I = 0; I < FResults.size(); ++I) {
        const TChatMessageRow &Row = FResults.at(I);
        const QString Message = Row.Kind == mkFile ? "[file] " + Row.FileName : Row.Body;
        const QString Cells[4] = {QtFromDateTime(Row.Ts).toString("yyyy-MM-dd HH:mm"), Row.PeerName,
                                  SearchConvTitle(Row.ConvKey, Row.PeerName), OneLine(Message)};
        // The table owns the items it is given and deletes them when they are cleared or replaced.
        for (int C = 0; C < 4; ++C)
            FLv->setItem(I, C, new QTableWidgetItem(Cells[C]));
    }
    FLv->setUpdatesEnabled(true);

    // The failure is tested first, because FResults is empty then too and would read as no match.
    // 499 rows are counted as they are; from 500 on, the line says that older ones may be left
    // out.
    if (!Failure.isEmpty())
        FLblCount->setText(Failure);
    else if (FResults.isEmpty())
        FLblCount->setText("No messages match.");
    else if (FResults.size() < MaxResults)
        FLblCount->setText(QString::asprintf("%d matches. Double-click one to jump to it.", int(FResults.size())));
    else
        FLblCount->setText("Showing the 500 most recent matches - narrow the search to see older ones.");
}

void TSearchForm::ClearClick()
{
    FEdtText->clear();
    FCbFrom->setCurrentIndex(0);
    // The edit part may hold a typed name that belongs to no entry, so its text is put back
    // explicitly.
    FCbFrom->setEditText(AnyoneText);
    FCbConv->setCurrentIndex(0);
    FCbWhen->setCurrentIndex(0);
    WhenChange();
    FChkFiles->setChecked(false);
    FChkPinned->setChecked(false);
    // Table and FResults are emptied together, so no row is left without its result. The two dates
    // stay as the operator set them.
    FLv->clearContents();
    FLv->setRowCount(0);
    FResults.clear();
    FLblCount->setText(InitialCount);
}

void TSearchForm::ResultDblClick()
{
    const int Index = FLv->currentRow();
    // Guards the lookup below: there must be a current row, it must have a result, and something
    // must be selected.
    if (Index < 0 || Index >= FResults.size() || FLv->selectedItems().isEmpty())
        return;
    // Both values are stored before done closes the dialog, so they are there when the caller sees
    // mrOk.
    SelectedConvKey = FResults.at(Index).ConvKey;
    SelectedMsgId = FResults.at(Index).MsgId;
    done(mrOk);
}
