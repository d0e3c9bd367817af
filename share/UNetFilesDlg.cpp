/*
 * Shows the catalogue of shared files as a list with buttons that act on the selected row, either
 * in a window of its own or embedded in another. A half-second timer takes a snapshot from the
 * share object, filters and sorts it, and writes only the changed texts into the rows. Row number,
 * FIds and FEntries run in step: the same index means the same file in all three, and the buttons
 * find their entry that way. Clicks pass the file's id to the share object, and a refresh then
 * shows the outcome. Column widths and the button panel are recomputed when texts or sizes change.
 */
#include "share/UNetFilesDlg.h"

#include "ui/UFormFit.h"

#include "ui/UGradientFrame.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/desktopopen.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Sizes at design density, scaled later to the density of the screen.
constexpr int NetFilesClientWidth = 820;
constexpr int NetFilesClientHeight = 420;
constexpr int NetFilesPanelHeight = 49;
// The header labels, the starting widths and the texts built in RefreshList must all have this
// many items, in the same order.
constexpr int ColumnCount = 6;

// A UTC time of the catalogue (days since 30 December 1899) as local "hh:mm".
QString LocalClockText(TDateTime AUtc)
{
    const QDateTime Epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    // Rounded, not cut: a day fraction is rarely exact in binary, and a value a hair under the
    // full minute would show the minute before. For example 2.25 is 194400000 ms, which is 06:00
    // UTC on 1 January 1900, then shown in local time.
    return Epoch.addMSecs(qint64(std::llround(AUtc * 86400000.0))).toLocalTime().toString("hh:mm");
}

// The dialog colours of the colour scheme in use, so the tab reads like the window around it.
void ApplyDialogColors(QWidget *AForm)
{
    const QColor Back = ToQColor(DialogBackColor());
    const QColor Text = ToQColor(DialogTextColor());
    QPalette Pal = AForm->palette();
    Pal.setColor(QPalette::Window, Back);
    Pal.setColor(QPalette::WindowText, Text);
    Pal.setColor(QPalette::Base, ToQColor(ShadeColor(DialogBackColor(), DialogIsDark() ? 10 : 0)));
    Pal.setColor(QPalette::AlternateBase, Back);
    Pal.setColor(QPalette::Text, Text);
    // Buttons are set off from the background in opposite directions: a shade of 24 on a dark
    // scheme, -12 on a light one.
    Pal.setColor(QPalette::Button, ToQColor(ShadeColor(DialogBackColor(), DialogIsDark() ? 24 : -12)));
    Pal.setColor(QPalette::ButtonText, Text);
    // The calls above without a group set the colour for all groups, so the disabled colours have
    // to come after them or they would be overwritten.
    Pal.setColor(QPalette::Disabled, QPalette::ButtonText, ToQColor(DialogMutedColor()));
    Pal.setColor(QPalette::Disabled, QPalette::WindowText, ToQColor(DialogMutedColor()));
    Pal.setColor(QPalette::Disabled, QPalette::Text, ToQColor(DialogMutedColor()));
    AForm->setPalette(Pal);
    AForm->setAutoFillBackground(true);
}

// One decimal as C's printf writes it, with the locale's decimal separator.
QString DecimalText(double AValue, const char *AFormat)
{
    // asprintf writes a point whatever the locale, which makes the replacement dependable: 12.3
    // becomes 12,3 where the comma is used. The format must take exactly one double.
    return QString::asprintf(AFormat, AValue).replace(u'.', QLocale().decimalPoint());
}
}  // namespace

// Below 1048576 bytes the size is in whole KB, rounded down but at least 1, so 500 bytes read "1
// KB" and 1048575 read "1023 KB". From there on it is MB with one decimal: 1572864 gives 1.5 MB.
QString FormatShareSize(qint64 ABytes)
{
    if (ABytes < 1048576)
        return QString::number(std::max<qint64>(1, ABytes / 1024)) + " KB";
    return DecimalText(double(ABytes) / 1048576.0, "%.1f") + " MB";
}

// Builds everything at design size, scales it, and only then fills the list, because fitting the
// columns needs the final density. AShare may be null: the list then stays empty and the buttons
// that need it do nothing.
TNetFilesForm::TNetFilesForm(QWidget *AOwner, TFileShare *AShare, const QString &AMyGuid, TColor AAccent)
    : QDialog(AOwner), FShare(AShare), FMyGuid(AMyGuid)
{
    SetDialogFont(this);
    ApplyDialogColors(this);
    QString Caption = "Network files";
    if (SharingOff())
        Caption += " - downloading is off on a BGAN satellite link";
    setWindowTitle(Caption);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *Outer = new QVBoxLayout(this);
    Outer->setContentsMargins(0, 0, 0, 0);
    Outer->setSpacing(0);
    lblHint = new QLabel("Files shared on the network that this station may see. Offer your own with Send > Share "
                         "on the network.",
                         this);
    lblHint->setTextFormat(Qt::PlainText);
    lblHint->setWordWrap(true);
    Outer->addWidget(lblHint);

    auto *FrameHolder = new QWidget(this);  // the frame's side margins
    auto *HolderFill = new QHBoxLayout(FrameHolder);
    pnlFrame = new QWidget(FrameHolder);
    pnlFrame->setContentsMargins(2, 2, 2, 2);  // the accent frame's width
    HolderFill->addWidget(pnlFrame);
    auto *FrameFill = new QHBoxLayout(pnlFrame);
    FrameFill->setContentsMargins(0, 0, 0, 0);
    lvFiles = new QTreeWidget(pnlFrame);
    lvFiles->setObjectName("lvFiles");
    lvFiles->setAccessibleName("Network files");
    lvFiles->setFrameShape(QFrame::NoFrame);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setItemsExpandable(false);
    lvFiles->setUniformRowHeights(true);
    lvFiles->setAllColumnsShowFocus(true);
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFiles->setColumnCount(ColumnCount);
    lvFiles->setHeaderLabels({"File", "Size", "From", "For", "Published", "Status"});
    // FitColumns gives the last column the spare width itself. It also takes the highest column
    // number as the rightmost one, so the sections must not be movable.
    lvFiles->header()->setStretchLastSection(false);
    lvFiles->header()->setSectionsMovable(false);
    // Starting widths only; FitColumns replaces them with widths measured from the contents.
    const int Widths[ColumnCount] = {200, 70, 110, 140, 140, 140};
    for (int I = 0; I < ColumnCount; ++I)
        lvFiles->setColumnWidth(I, Widths[I]);
    FrameFill->addWidget(lvFiles);
    AttachGradientFrame(pnlFrame, AAccent);
    Outer->addWidget(FrameHolder, 1);
    lvFiles->viewport()->installEventFilter(this);  // the list's resize (with its frame's) fits the columns
    lvFiles->installEventFilter(this);              // and its focus selects the row it outlines

    pnlButtons = new QWidget(this);
    pnlButtons->setFixedHeight(NetFilesPanelHeight);
    Outer->addWidget(pnlButtons);
    // Positions are design pixels with a gap of 6: the first button covers 8 to 104 and the next
    // starts at 110. PlaceButtonPanel later moves them to fit their captions.
    const auto Button = [this](const QString &ACaption, int AX, int AW, void (TNetFilesForm::*AClick)()) {
        auto *B = new QPushButton(ACaption, pnlButtons);
        B->setGeometry(AX, 11, AW, 28);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter pressed in
        // the list would then trigger one of them.
        B->setAutoDefault(false);
        connect(B, &QPushButton::clicked, this, AClick);
        return B;
    };
    btnDownload = Button("&Download", 8, 96, &TNetFilesForm::DownloadClick);
    btnStop = Button("&Stop", 110, 80, &TNetFilesForm::StopClick);
    btnOpen = Button("&Open", 196, 80, &TNetFilesForm::OpenClick);
    btnOpenFolder = Button("Open &folder", 282, 100, &TNetFilesForm::OpenFolderClick);
    btnWithdraw = Button("&Withdraw", 388, 96, &TNetFilesForm::WithdrawClick);
    btnRemove = Button("&Remove from list", 490, 120, &TNetFilesForm::RemoveClick);
    btnRemove->setToolTip("Take a withdrawn file off this list (a downloaded copy is kept)");
    btnClose = new QPushButton("&Close", pnlButtons);
    btnClose->setGeometry(724, 11, 88, 28);
    btnClose->setAutoDefault(false);
    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrOk); });
    if (SharingOff())
        btnDownload->setToolTip("File sharing is off on a BGAN satellite link (Settings > Network)");

    FLblProgress = new QLabel(pnlButtons);
    FLblProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FLblProgress->setGeometry(490, 17, 60, 18);
    FProgress = new QProgressBar(pnlButtons);
    FProgress->setRange(0, 100);
    FProgress->setTextVisible(false);
    FProgress->setAccessibleName("Progress of the selected file");
    FProgress->setGeometry(558, 15, 250, 20);
    // The panel's resize is what calls PlaceButtonPanel, through eventFilter.
    pnlButtons->installEventFilter(this);

    connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, [this] { lvFilesSelectItem(); });
    connect(lvFiles, &QTreeWidget::itemDoubleClicked, this, [this] { lvFilesDblClick(); });

    tmrRefresh = new QTimer(this);
    tmrRefresh->setInterval(500);
    connect(tmrRefresh, &QTimer::timeout, this, [this] { RefreshTimer(); });

    setMinimumSize(720, 300);
    resize(NetFilesClientWidth, NetFilesClientHeight);
    ScaleToMainFormPpi(this);
    // Read after the scaling. The margins below and the later UiScale calls in FitColumns and
    // PlaceButtonPanel all build on this value.
    FPPI = FormCurrentPPI(this);
    lblHint->setContentsMargins(UiScale(8, FPPI), UiScale(6, FPPI), UiScale(8, FPPI), UiScale(8, FPPI));
    HolderFill->setContentsMargins(UiScale(8, FPPI), 0, UiScale(8, FPPI), 0);
    pnlButtons->setFixedHeight(UiScale(NetFilesPanelHeight, FPPI));
    CenterOnOwnerWindow(this, AOwner);
    // Filled once by hand, so the list does not stay empty until the first tick.
    RefreshList();
    tmrRefresh->start();
}

void TNetFilesForm::EmbedIn(QWidget *AHost)
{
    FEmbedded = true;
    EmbedFormIn(this, AHost);
    // Hidden before the panel is laid out, since PlaceButtonPanel gives the progress bar the room
    // of a hidden Close button.
    btnClose->hide();
    btnClose->setDefault(false);
    PlaceButtonPanel();
    // Without a host the form is prepared but not shown.
    if (AHost)
        show();
}

void TNetFilesForm::FocusList()
{
    if (lvFiles->isVisible() && lvFiles->isEnabled())
        lvFiles->setFocus();
}

void TNetFilesForm::SelectFocusedRow()
{
    // The row with the focus outline is the one the buttons act on: a list that takes the focus
    // with no row selected selects the row it outlines (the first when it outlines none).
    if (!lvFiles->selectedItems().isEmpty() || lvFiles->topLevelItemCount() == 0)
        return;
    // In Qt the current row, which carries the outline, and the selected row are separate things;
    // a row can be current without being selected.
    QTreeWidgetItem *Row = lvFiles->currentItem() ? lvFiles->currentItem() : lvFiles->topLevelItem(0);
    lvFiles->setCurrentItem(Row);
    // Whether making a row current also selects it depends on the selection mode and on what was
    // current before, so it is selected explicitly.
    Row->setSelected(true);
}

// The publisher's own files are settled first and read only as published or withdrawn; the switch
// is for files of other stations.
QString TNetFilesForm::StateText(const TShareEntry &AEntry, const QString &AMyGuid)
{
    if (AEntry.IsPublisher(AMyGuid))
        return AEntry.Status == ssWithdrawn ? QStringLiteral("Withdrawn by you") : QStringLiteral("Published by you");
    switch (AEntry.Status) {
    case ssAvailable:
        return QStringLiteral("Available");
    case ssDownloading:
        if (AEntry.Sources <= 0)
            return QString("Downloading %1% - looking for stations").arg(AEntry.Progress);
        return QString("Downloading %1% from %2 station(s)").arg(AEntry.Progress).arg(AEntry.Sources);
    case ssComplete:
        // While the downloaded copy can still be served to others, the text names the local time
        // at which that ends.
        if (AEntry.CanServe())
            return "Downloaded - passed on until " + LocalClockText(AEntry.PassOnUntil());
        return QStringLiteral("Downloaded");
    case ssWithdrawn:
        return QStringLiteral("Withdrawn - your copy is kept");
    case ssFailed:
        // The reason is kept in memory only: after a restart there is none to give.
        return AEntry.Note.isEmpty() ? QStringLiteral("Not downloaded") : "Not downloaded: " + AEntry.Note;
    // Own published files have returned above, so this case just leads to the empty text.
    case ssPublished:
        break;
    }
    return QString();
}

// Runs on each tick and after most clicks. Rows are rebuilt only when the files or their order
// changed; otherwise the existing rows are updated in place, which keeps selection and scroll
// position.
void TNetFilesForm::RefreshList()
{
    if (!FShare)
        return;
    // Done before the snapshot, so that what it finds out about the copies on disk is already in
    // the entries shown.
    FShare->CheckLocalCopies();
    QList<TShareEntry> Shown;
    for (const TShareEntry &Entry : FShare->Snapshot())
        if (Entry.ShownInList(FMyGuid))
            Shown << Entry;
    // Newest first, comparing the times as text, so the time format must sort as text the way it
    // sorts in time. The stable sort keeps files of equal time in snapshot order instead of
    // letting them swap places.
    std::stable_sort(Shown.begin(), Shown.end(),
                     [](const TShareEntry &A, const TShareEntry &B) { return A.PublishedUtc > B.PublishedUtc; });
    QStringList Ids;
    for (const TShareEntry &Entry : std::as_const(Shown))
        Ids << Entry.FileId;
    if (Ids != FIds) {
        QString SelectedId;
        // FIds still describes the rows on screen here; the selected id has to be read before FIds
        // is replaced.
        if (QTreeWidgetItem *Item = lvFiles->currentItem(); Item && Item->isSelected()) {
            const int Row = lvFiles->indexOfTopLevelItem(Item);
            if (Row >= 0 && Row < FIds.size())
                SelectedId = FIds.at(Row);
        }
        FIds = Ids;
        // Clearing and reselecting would signal a selection change, and UpdateButtons would then
        // look up the new rows in the old FEntries. The call at the end of this method makes up
        // for the silenced signals.
        const QSignalBlocker Quiet(lvFiles);
        lvFiles->setUpdatesEnabled(false);
        lvFiles->clear();
        QList<QTreeWidgetItem *> Rows;
        for (int I = 0; I < Ids.size(); ++I)
            Rows << new QTreeWidgetItem(QStringList(ColumnCount, QString()));
        lvFiles->addTopLevelItems(Rows);
        // The selection follows the file, not the row: if a newer file appears on top, the
        // selection moves from row 0 to row 1. If the file has left the list, nothing is selected.
        const int Again = SelectedId.isEmpty() ? -1 : int(FIds.indexOf(SelectedId));
        if (Again >= 0)
            lvFiles->setCurrentItem(lvFiles->topLevelItem(Again));
        lvFiles->setUpdatesEnabled(true);
        FColumnsDirty = true;
    }
    // Replaced on every refresh, also when the ids are unchanged, because status, progress and
    // path move on while the rows stay.
    FEntries = Shown;
    for (int I = 0; I < FEntries.size(); ++I) {
        const TShareEntry &E = FEntries.at(I);
        QTreeWidgetItem *Row = lvFiles->topLevelItem(I);
        if (!Row)
            break;
        const QString Texts[ColumnCount] = {E.FileName,     FormatShareSize(E.Size),   E.PublisherName,
                                            E.AudienceText(), E.PublishedUtc + " UTC", StateText(E, FMyGuid)};
        for (int C = 0; C < ColumnCount; ++C)
            if (Row->text(C) != Texts[C]) {
                // Cells with the same text are left alone, which avoids repainting and refitting
                // the columns twice a second for nothing.
                Row->setText(C, Texts[C]);
                FColumnsDirty = true;
            }
    }
    if (FColumnsDirty)
        FitColumns();
    UpdateButtons();
}

void TNetFilesForm::FitColumns()
{
    if (lvFiles->columnCount() < 1)
        return;
    FColumnsDirty = false;
    lvFiles->setUpdatesEnabled(false);
    int Sum = 0;
    const int Last = lvFiles->columnCount() - 1;
    const int Padding = UiScale(12, FPPI);  // room between the columns
    for (int C = 0; C <= Last; ++C) {
        lvFiles->resizeColumnToContents(C);  // the wider of the header and the texts
        lvFiles->setColumnWidth(C, lvFiles->columnWidth(C) + Padding);
        if (C < Last)
            Sum += lvFiles->columnWidth(C);
    }
    // The last column is only widened, to fill the view. With 804 pixels of view and 640 taken by
    // the others it gets at least 164; if its text needs more it keeps that width and the list
    // scrolls sideways.
    const int Rest = lvFiles->viewport()->width() - Sum;
    if (lvFiles->columnWidth(Last) < Rest)
        lvFiles->setColumnWidth(Last, Rest);
    lvFiles->setUpdatesEnabled(true);
}

// Hands out a copy, so the caller's entry does not change with the next refresh. On false AEntry
// is left untouched.
bool TNetFilesForm::SelectedEntry(TShareEntry &AEntry) const
{
    const QList<QTreeWidgetItem *> Selected = lvFiles->selectedItems();
    if (Selected.isEmpty())
        return false;
    const int Row = lvFiles->indexOfTopLevelItem(Selected.first());
    if (Row < 0 || Row >= FEntries.size())
        return false;
    AEntry = FEntries.at(Row);
    return true;
}

void TNetFilesForm::UpdateButtons()
{
    TShareEntry Sel;
    const bool Has = SelectedEntry(Sel);
    const bool Mine = Has && Sel.IsPublisher(FMyGuid);
    // The disk is asked each time, so the open buttons go grey at the next refresh after the file
    // was deleted or moved.
    const bool CanOpen = Has && !Sel.LocalPath.isEmpty() && QFileInfo(Sel.LocalPath).isFile();
    // The same two statuses that StartDownload accepts.
    btnDownload->setEnabled(Has && !Mine && (Sel.Status == ssAvailable || Sel.Status == ssFailed) && !SharingOff());
    btnStop->setEnabled(Has && Sel.Status == ssDownloading);
    btnOpen->setEnabled(CanOpen);
    btnOpenFolder->setEnabled(CanOpen);
    btnWithdraw->setEnabled(Mine && Sel.Status != ssWithdrawn);
    btnRemove->setEnabled(Has && Sel.Status == ssWithdrawn);
    int Position = 0;
    // A running download shows its own progress; complete files and own files, also withdrawn
    // ones, show 100. The remaining states, such as a failed download, show 0 even if some
    // progress was made.
    if (Has && Sel.Status == ssDownloading)
        Position = std::clamp(int(Sel.Progress), 0, 100);
    else if (Has && (Sel.Status == ssComplete || Mine))
        Position = 100;
    FProgress->setValue(Position);
    FLblProgress->setText(Has ? QString::number(Position) + "%" : QString());
}

void TNetFilesForm::RefreshTimer()
{
    RefreshList();
}

void TNetFilesForm::lvFilesSelectItem()
{
    UpdateButtons();
}

// Relies on the enabled states UpdateButtons has set for the selection: a file that is here is
// opened, one that can be fetched is fetched, and otherwise nothing happens.
void TNetFilesForm::lvFilesDblClick()
{
    if (btnOpen->isEnabled())
        OpenClick();
    else if (btnDownload->isEnabled())
        DownloadClick();
}

void TNetFilesForm::lvFilesResize()
{
    FitColumns();
}

void TNetFilesForm::DownloadClick()
{
    TShareEntry Sel;
    if (!FShare || !SelectedEntry(Sel))
        return;
    FShare->StartDownload(Sel.FileId);
    // Shows the new status at once instead of at the next tick.
    RefreshList();
}

void TNetFilesForm::StopClick()
{
    TShareEntry Sel;
    // No refresh here: the abort is only a request, and the timer shows the new state once the
    // download has ended.
    if (FShare && SelectedEntry(Sel))
        FShare->CancelDownload(Sel.FileId);
}

void TNetFilesForm::OpenClick()
{
    TShareEntry Sel;
    // Checked again, since the file may have vanished after the button was last updated.
    if (SelectedEntry(Sel) && !Sel.LocalPath.isEmpty() && QFileInfo(Sel.LocalPath).isFile())
        OpenWithDesktop(Sel.LocalPath);
}

void TNetFilesForm::OpenFolderClick()
{
    TShareEntry Sel;
    if (SelectedEntry(Sel) && !Sel.LocalPath.isEmpty() && QFileInfo(Sel.LocalPath).isFile())
        ShowInFileManager(Sel.LocalPath);  // the folder, with the file selected
}

void TNetFilesForm::WithdrawClick()
{
    TShareEntry Sel;
    // The entry is copied before the question is asked. The timer may reorder the rows while the
    // question is open, and the answer still applies to the file it named.
    if (!FShare || !SelectedEntry(Sel))
        return;
    if (!AskYesNo("Withdraw \"" + Sel.FileName + "\"?\r\n\r\nStations stop offering it and unfinished downloads are "
                  "dropped. Copies that were already downloaded completely are kept.",
                  amkQuestion))
        return;
    FShare->Withdraw(Sel.FileId);
    RefreshList();
}

void TNetFilesForm::RemoveClick()
{
    TShareEntry Sel;
    // The status is checked again here, and once more by HideFromList under its lock.
    if (!FShare || !SelectedEntry(Sel) || Sel.Status != ssWithdrawn)
        return;
    FShare->HideFromList(Sel.FileId);
    RefreshList();
}

// Only observes: every event goes on to the base class, so the watched widgets still handle it
// themselves.
bool TNetFilesForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AEvent->type() == QEvent::FocusIn && AWatched == lvFiles)
        SelectFocusedRow();
    if (AEvent->type() == QEvent::Resize) {
        if (AWatched == lvFiles->viewport())
            lvFilesResize();
        else if (AWatched == pnlButtons)
            PlaceButtonPanel();
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TNetFilesForm::PlaceButtonPanel()
{
    const int W = pnlButtons->width();
    const auto S = [this](int AN) { return UiScale(AN, FPPI); };
    // The buttons from the left, each as wide as its design or its caption needs in this font.
    int X = S(8);
    for (QPushButton *B : {btnDownload, btnStop, btnOpen, btnOpenFolder, btnWithdraw, btnRemove}) {
        // Starting from the current width means a button can grow for a long caption but does not
        // shrink again.
        B->setGeometry(X, S(11), std::max(B->width(), B->sizeHint().width()), S(28));
        // QRect::right() is the last pixel inside, hence the 1: a button at 8 with width 96 has
        // right 103, and the next one starts at 110.
        X = B->geometry().right() + 1 + S(6);
    }
    btnClose->setGeometry(W - S(96), S(11), S(88), S(28));
    // The progress bar and its label keep to the right, clear of the buttons: the bar is
    // narrowed (down to nothing) where the panel is too small for 250 pixels.
    const int Left = btnRemove->geometry().right() + S(12);
    // isHidden asks whether the button itself was hidden. isVisible would also be false while the
    // window is not shown yet.
    const int Right = btnClose->isHidden() ? W - S(12) : btnClose->geometry().left() - S(8);
    // The 68 is the label's 60 plus a gap of 8. At design density and widths, a panel of 820
    // leaves 716 - 621 - 68 = 27, too narrow for the bar, so it is hidden. With Close hidden the
    // right edge is 808 and the bar gets 119.
    const int BarW = std::clamp(Right - Left - S(68), 0, S(250));
    FProgress->setGeometry(Right - BarW, S(15), BarW, S(20));
    FProgress->setVisible(BarW >= S(40));
    FLblProgress->setGeometry(Right - BarW - S(68), S(17), S(60), S(18));
    // Judged apart from the bar, so the percentage can still show where the bar has no room.
    FLblProgress->setVisible(Right - BarW - S(68) >= Left - S(4));
}
