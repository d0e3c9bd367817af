// The bottom strip of the Object Library tab: sending, importing and exporting the library
// (encrypted .klib file or GeoPackage) and the missions (switch, new, rename, delete, export and
// import of a mission's objects).

#include "mapobjects/UObjLibraryDlg.h"

#include "ui/UMsgDlg.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UObjLibraryParts.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace {

// The hourglass while a file is read or written; the normal cursor again afterwards, also when
// the operation fails.
struct TWaitCursor
{
    // Qt keeps override cursors on a stack, so each push needs exactly one pop. The callers open a
    // block around the file operation so that the pop comes before any message box is shown.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Overwrites a passphrase before it is let go, so that it is not kept after use.
void WipeText(QString &AText)
{
    // The fill has to come first: clear alone would let go of the buffer with the characters still
    // in it.
    AText.fill(QChar(0));
    AText.clear();
}

// The reason note after an empty line, when there is one.
QString Note(const QString &AWhy)
{
    // Used after a success, where the reason may be empty or only blanks and must then add nothing
    // to the message.
    return AWhy.trimmed().isEmpty() ? QString() : "\n\n" + CapitalizeFirst(AWhy);
}

// Used after a failure. The reason is added without a test, so this expects the failed operation
// to have given one.
QString Failure(const QString &AFirstLine, const QString &AWhy)
{
    return AFirstLine + "\n\n" + CapitalizeFirst(AWhy);
}

const QString GpkgFilter = QStringLiteral("GeoPackage (*.gpkg)");
const QString KlibFilter = QStringLiteral("Kelvor Object Library (*.klib)");
const QString AllFilter = QStringLiteral("All files (*)");

}  // namespace

// Creates the strip's widgets and connects them, but does not place them; LoadMissions calls
// LayoutBottom once the mission captions are known. FBottom must exist before the first button or
// label, since it is their parent.
void TObjLibraryForm::BuildBottom()
{
    // Captures this and not the panel, so FBottom is read at each call. The lambda may therefore
    // stand before the line that creates the panel, but must not be called before it.
    auto MakeButton = [this](const QString &AText, const QString &AHint, const char *AName) {
        auto *B = new QPushButton(AText, FBottom);
        B->setObjectName(AName);
        B->setToolTip(AHint);
        // In a QDialog a push button is auto-default unless told otherwise, and Enter could then
        // press it.
        B->setAutoDefault(false);
        return B;
    };
    FBottom = new QWidget(this);
    FBottom->setObjectName("pnlBottom");
    FBottom->setAutoFillBackground(true);
    ClearStyleElements(FBottom);
    FSepH = new QWidget(FBottom);
    FSepH->setProperty("Tag", 2);
    FSepH->setAutoFillBackground(true);
    FLblLibRow = new QLabel("LIBRARY", FBottom);
    FLblMisRow = new QLabel("MISSION", FBottom);
    // The size is adjusted after the font is set, because it is computed from the font.
    for (QLabel *L : {FLblLibRow, FLblMisRow}) {
        L->setProperty("Tag", 1);
        L->setFont(DialogFont(11, true));
        L->adjustSize();
        ClearStyleElements(L);
    }
    FBtnSend = MakeButton("Send to all stations",
                          "Send this library to every known station (office or admin station only)", "btnSend");
    connect(FBtnSend, &QPushButton::clicked, this, &TObjLibraryForm::SendClick);
    FBtnImport = MakeButton("Import...", "Take a library from a file (office or admin station only)", "btnImport");
    FBtnExport = MakeButton("Export...", "Write the library to a file, to work on it elsewhere", "btnExport");
    FPopImport = new QMenu(this);
    FPopExport = new QMenu(this);
    // Both menus carry the same data values: 0 for the encrypted file and 1 for GeoPackage.
    // ShowPopup hands the value on as the tag that ImportLibrary and ExportLibrary test.
    for (QMenu *Menu : {FPopImport, FPopExport}) {
        Menu->addAction("Encrypted file (.klib)...")->setData(0);
        Menu->addAction("GeoPackage (.gpkg)...")->setData(1);
    }
    connect(FBtnImport, &QPushButton::clicked, this, [this] { ShowPopup(FPopImport, FBtnImport, true); });
    connect(FBtnExport, &QPushButton::clicked, this, [this] { ShowPopup(FPopExport, FBtnExport, false); });

    FCmbMission = new TObjCombo(FBottom);
    FCmbMission->setObjectName("cmbMission");
    FCmbMission->setToolTip("The active mission: objects placed on the map belong to it");
    FCmbMission->setAccessibleName("Mission");
    // The row can be -1, for instance when no mission is selected; an empty text is drawn then
    // instead of asking the combo for a row it lacks.
    FCmbMission->OnDrawItem = [this](QPainter &P, int ARow, const QRect &R, bool ASel, bool) {
        DrawTextRow(P, ARow >= 0 ? FCmbMission->itemText(ARow) : QString(), R, ASel, UiColors.Input);
    };
    // This signal also fires when code changes the index, not only the user. LoadMissions
    // therefore blocks it while it refills the combo, and MissionChange returns early during a
    // reload.
    connect(FCmbMission, &QComboBox::currentIndexChanged, this, &TObjLibraryForm::MissionChange);
    FBtnMisNew = MakeButton("New...", "A new mission or exercise; it becomes the active one", "btnMisNew");
    connect(FBtnMisNew, &QPushButton::clicked, this, &TObjLibraryForm::MissionNewClick);
    FBtnMisRename = MakeButton("Rename...", "Rename the active mission", "btnMisRename");
    connect(FBtnMisRename, &QPushButton::clicked, this, &TObjLibraryForm::MissionRenameClick);
    FBtnMisDelete =
        MakeButton("Delete...", "Delete the active mission and its objects on this station only", "btnMisDelete");
    connect(FBtnMisDelete, &QPushButton::clicked, this, &TObjLibraryForm::MissionDeleteClick);
    FBtnMisExport = MakeButton("Export objects...",
                               "Write the active mission's objects to a GeoPackage (.gpkg), e.g. for a GIS program",
                               "btnMisExport");
    connect(FBtnMisExport, &QPushButton::clicked, this, &TObjLibraryForm::MissionExportClick);
    FBtnMisImport = MakeButton("Import objects...",
                               "Read objects from a GeoPackage (.gpkg) as drafts in the active mission",
                               "btnMisImport");
    connect(FBtnMisImport, &QPushButton::clicked, this, &TObjLibraryForm::MissionImportClick);
}

// Shows the menu just below its button, waits for the choice and then starts the import or export
// with the chosen tag. A menu closed without a choice leaves the tag at -1, and nothing happens.
void TObjLibraryForm::ShowPopup(QMenu *AMenu, QPushButton *AButton, bool AImport)
{
    const QPoint At = AButton->mapToGlobal(QPoint(0, AButton->height()));
    int Tag = -1;
    {
        // FBusy is raised while the menu runs its own event loop. The small guard lowers it on
        // every way out of the block, so it is already back before the import or export begins and
        // RunFileDialog raises it again.
        ++FBusy;
        struct TDone
        {
            int &Busy;
            ~TDone() { --Busy; }
        } Done{FBusy};
        // A hook, when set, stands in for the menu: it gets the same menu and position and returns
        // the tag itself, negative for no choice.
        if (FMenuHook)
            Tag = FMenuHook(AMenu, At);
        else if (QAction *Chosen = AMenu->exec(At))
            Tag = Chosen->data().toInt();
    }
    if (Tag < 0)
        return;
    if (AImport)
        ImportClick(Tag);
    else
        ExportClick(Tag);
}

// Runs a dialog the caller has set up and gives back one file name. On false the name is empty,
// and the caller should end quietly, as the user cancelled.
bool TObjLibraryForm::RunFileDialog(QFileDialog &ADialog, QString &AFileName)
{
    AFileName.clear();
    ADialog.setOption(QFileDialog::DontUseNativeDialog);
    // Counts as busy only while the dialog's event loop runs. It is a counter rather than a flag,
    // so that nested uses do not end each other.
    ++FBusy;
    const int Result = ADialog.exec();
    --FBusy;
    if (Result != QDialog::Accepted || ADialog.selectedFiles().isEmpty())
        return false;
    AFileName = ADialog.selectedFiles().first();
    return true;
}

// ConfirmLeave comes first and can stop the sending. The form does not send by itself: it calls
// OnSendLibrary, and without a handler the click has no further effect.
void TObjLibraryForm::SendClick()
{
    if (!ConfirmLeave())
        return;
    if (OnSendLibrary)
        OnSendLibrary(this);
}

void TObjLibraryForm::ImportClick(int ATag)
{
    ImportLibrary(ATag);
}

void TObjLibraryForm::ExportClick(int ATag)
{
    ExportLibrary(ATag);
}

// Asks for the file first and then, for the encrypted format only, for the passphrase. Cancelling
// either one ends the import before FCenter has been asked to read anything.
void TObjLibraryForm::ImportLibrary(int ATag)
{
    if (!FCenter || !ConfirmLeave())
        return;
    // Any tag other than 1 means the encrypted format.
    const bool Gpkg = ATag == 1;
    QFileDialog Dlg(this, Gpkg ? "Import Object Library from GeoPackage" : "Import Object Library");
    Dlg.setAcceptMode(QFileDialog::AcceptOpen);
    Dlg.setFileMode(QFileDialog::ExistingFile);
    Dlg.setNameFilters({Gpkg ? GpkgFilter : KlibFilter, AllFilter});
    Dlg.setDefaultSuffix(Gpkg ? "gpkg" : "klib");
    QString FileName;
    if (!RunFileDialog(Dlg, FileName))
        return;
    QString Pass;
    if (!Gpkg && !AskPassphrase(this, "Import Object Library - passphrase",
                                "The passphrase the file was exported with.", "Passphrase", QString(), true, 1, Pass))
        return;
    int Count = 0;
    QString Why;
    bool Ok;
    {
        TWaitCursor Wait;
        Ok = Gpkg ? FCenter->ImportLibraryGpkg(FileName, Count, Why)
                  : FCenter->ImportLibraryFile(FileName, Pass, Count, Why);
    }
    // Wiped before the result is looked at, so that the failure path and the success path are both
    // covered.
    WipeText(Pass);
    if (!Ok) {
        ShowWarning(Failure("The Object Library was not imported.", Why));
        return;
    }
    // The form is reloaded before the message, so the new content already stands behind the box.
    // The version in the text is read after the import and is thus the new one.
    Reload();
    ShowInfo(QString("Object Library imported: %1. It is now version %2 on this station.")
                 .arg(CountText(Count, "object type", "object types"))
                 .arg(FCenter->LibraryVersion()) +
             "\n\nUse \"Send to all stations\" to give it to the other stations." + Note(Why));
}

// Works in the reverse order of ImportLibrary: the passphrase is chosen before the file. The
// passphrase thus already exists while the file dialog is open, and each later way out has to wipe
// it.
void TObjLibraryForm::ExportLibrary(int ATag)
{
    if (!FCenter || !ConfirmLeave())
        return;
    const bool Gpkg = ATag == 1;
    QString Pass;
    // The 8 in the text and the 8 passed after it state the same minimum and must be changed
    // together. Importing passes 1 instead, since there the file decides whether the passphrase
    // fits.
    if (!Gpkg && !AskPassphrase(this, "Export Object Library - passphrase",
                                QString("Choose a passphrase for the file (at least %1 characters). It is needed to "
                                        "import the library again and is not stored anywhere: without it the file "
                                        "cannot be opened.")
                                    .arg(8),
                                "Passphrase", "Repeat passphrase", true, 8, Pass))
        return;
    const qint64 Version = FCenter->LibraryVersion();
    QFileDialog Dlg(this, Gpkg ? "Export Object Library to GeoPackage" : "Export Object Library");
    Dlg.setAcceptMode(QFileDialog::AcceptSave);
    Dlg.setFileMode(QFileDialog::AnyFile);
    Dlg.setNameFilters({Gpkg ? GpkgFilter : KlibFilter});
    Dlg.setDefaultSuffix(Gpkg ? "gpkg" : "klib");
    // Puts the version into the suggested name, so that exports of different versions do not
    // suggest the same file; version 12 as GeoPackage ends in "v12.gpkg".
    Dlg.selectFile(QString("Kelvor Object Library v%1.%2").arg(Version).arg(Gpkg ? "gpkg" : "klib"));
    QString FileName;
    if (!RunFileDialog(Dlg, FileName)) {
        WipeText(Pass);
        return;
    }
    int Count = 0;
    QString Why;
    bool Ok;
    {
        TWaitCursor Wait;
        Ok = Gpkg ? FCenter->ExportLibraryGpkg(FileName, Count, Why)
                  : FCenter->ExportLibraryFile(FileName, Pass, Count, Why);
    }
    WipeText(Pass);
    if (!Ok) {
        ShowWarning(Failure("The Object Library was not exported.", Why));
        return;
    }
    ShowInfo(QString("Object Library version %1 exported: %2.")
                 .arg(FCenter->LibraryVersion())
                 .arg(CountText(Count, "object type", "object types")) +
             "\n\n" + QDir::toNativeSeparators(FileName) + Note(Why));
}

// ---- Missions

void TObjLibraryForm::LoadMissions()
{
    if (!FCenter)
        return;
    // Row numbers of the combo are indexes into FMissions, and SelectedMission relies on that.
    // List and combo must therefore be refilled together and in the same order.
    const TMission Active = FCenter->ActiveMission();
    FMissions = FCenter->Missions();
    // An empty QComboBox selects the first item added to it. Without the blocker that could reach
    // MissionChange and make the first mission active merely because the list was refilled.
    const QSignalBlocker Block(FCmbMission);
    FCmbMission->setUpdatesEnabled(false);
    FCmbMission->clear();
    int Row = -1;
    // Missions of one name (every station makes its own "Exercise name") are told apart.
    const QStringList Captions = FCenter->MissionCaptions(FMissions);
    for (qsizetype I = 0; I < FMissions.size(); ++I) {
        FCmbMission->addItem(Captions.at(I));
        if (FMissions.at(I).Id == Active.Id)
            Row = int(I);
    }
    // Runs even when the active mission was not found: -1 then takes back the selection that
    // adding the first item made.
    FCmbMission->setCurrentIndex(Row);
    FCmbMission->setUpdatesEnabled(true);
    LayoutBottom();  // the combo takes the width its captions need
}

// Gives a copy, so callers can keep using it while a dialog is open, even if FMissions is refilled
// meanwhile. On false AMission is a default one and not a leftover of the caller.
bool TObjLibraryForm::SelectedMission(TMission &AMission) const
{
    AMission = TMission();
    const int Row = FCmbMission->currentIndex();
    if (Row < 0 || Row >= FMissions.size())
        return false;
    AMission = FMissions.at(Row);
    return true;
}

void TObjLibraryForm::MissionChange()
{
    if (FReloading || !FCenter)
        return;
    TMission M;
    // Choosing the mission that is already active does nothing, which spares a needless switch.
    if (SelectedMission(M) && M.Id != FCenter->ActiveMission().Id)
        FCenter->SetActiveMission(M.Id);
}

void TObjLibraryForm::MissionNewClick()
{
    if (!FCenter)
        return;
    // AskPassphrase serves here as a plain text prompt. Name goes in as the suggestion and comes
    // back as what was entered.
    QString Name = DefaultMissionName;
    if (!AskPassphrase(this, "New mission",
                       "The name of the mission or exercise. It becomes the active one: objects placed on the map "
                       "from now on belong to it.",
                       "Name", QString(), false, 1, Name))
        return;
    FCenter->NewMission(Name.trimmed());
    Reload();
}

void TObjLibraryForm::MissionRenameClick()
{
    TMission M;
    if (!FCenter || !SelectedMission(M))
        return;
    QString Name = M.Name;
    if (!AskPassphrase(this, "Rename mission", "The new name of the mission. Only its name on this station changes.",
                       "Name", QString(), false, 1, Name))
        return;
    // An unchanged name ends here, without a rename or a reload.
    if (Name == M.Name)
        return;
    // Renames by id, because several missions may have the same name. The reload follows a failure
    // too, so that the combo shows what FCenter really holds.
    if (!FCenter->RenameMission(M.Id, Name))
        ShowWarning("The mission was not renamed.");
    Reload();
}

void TObjLibraryForm::MissionDeleteClick()
{
    TMission M;
    if (!FCenter || !SelectedMission(M))
        return;
    // The number is only for the question, so that the user sees how much would be lost; the
    // deletion itself goes by mission id.
    const int Count = int(FCenter->Objects(M.Id).size());
    // Both values go into one arg call, which replaces the markers in a single pass. With chained
    // calls, a mission name containing "%2" would be taken for a marker.
    if (!AskYesNo(QString("Delete mission \"%1\" and its %2 on this station?")
                          .arg(M.Name, CountText(Count, "object", "objects")) +
                      "\n\nOnly this station loses them: nothing is sent, the other stations keep their "
                      "copies and the Object Library is not touched. This cannot be undone.",
                  amkWarning))
        return;
    if (!FCenter->DeleteMission(M.Id))
        ShowWarning("The mission was not deleted.");
    Reload();
}

// Writes the objects of the mission selected in the combo, identified by id. No passphrase is
// asked for, as GeoPackage is the only format offered here.
void TObjLibraryForm::MissionExportClick()
{
    TMission M;
    if (!FCenter || !SelectedMission(M))
        return;
    QFileDialog Dlg(this, "Export mission objects");
    Dlg.setAcceptMode(QFileDialog::AcceptSave);
    Dlg.setFileMode(QFileDialog::AnyFile);
    Dlg.setNameFilters({GpkgFilter});
    Dlg.setDefaultSuffix("gpkg");
    // A mission name is free text and may hold characters a file name cannot, hence the conversion
    // before it is suggested.
    Dlg.selectFile(SafeFileName(M.Name) + " objects.gpkg");
    QString FileName;
    if (!RunFileDialog(Dlg, FileName))
        return;
    int Count = 0;
    QString Why;
    bool Ok;
    {
        TWaitCursor Wait;
        Ok = FCenter->ExportMissionGpkg(M.Id, FileName, Count, Why);
    }
    if (!Ok) {
        ShowWarning(Failure("The objects were not exported.", Why));
        return;
    }
    ShowInfo(QString("Mission \"%1\": %2 exported.").arg(M.Name, CountText(Count, "object", "objects")) + "\n\n" +
             QDir::toNativeSeparators(FileName) + Note(Why));
}

void TObjLibraryForm::MissionImportClick()
{
    TMission M;
    if (!FCenter || !SelectedMission(M))
        return;
    QFileDialog Dlg(this, "Import objects into mission \"" + M.Name + "\"");
    Dlg.setAcceptMode(QFileDialog::AcceptOpen);
    Dlg.setFileMode(QFileDialog::ExistingFile);
    Dlg.setNameFilters({GpkgFilter, AllFilter});
    Dlg.setDefaultSuffix("gpkg");
    QString FileName;
    if (!RunFileDialog(Dlg, FileName))
        return;
    int Count = 0;
    QString Why;
    bool Ok;
    {
        TWaitCursor Wait;
        // Unlike the export, this call passes no mission id. The title and the messages name the
        // mission selected in the combo, which MissionChange passes to SetActiveMission when the
        // user picks it.
        Ok = FCenter->ImportMissionGpkg(FileName, Count, Why);
    }
    if (!Ok) {
        ShowWarning(Failure("The objects were not imported.", Why));
        return;
    }
    ShowInfo(QString("%1 imported as drafts in mission \"%2\".").arg(CountText(Count, "object", "objects"), M.Name) +
             "\n\nDrafts stay on this station until they are distributed from the Map." + Note(Why));
    // Here the reload comes after the message, so the form is refreshed once the box has been
    // closed.
    Reload();
}
