// Exporting the open conversation to a Word document, and emptying it.

#include "window/Unit1.h"

#include "ui/UMsgDlg.h"
#include "chat/UConvKeys.h"
#include "chat/UDataStore.h"
#include "chat/UDocExport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>

#include <exception>
#include <stdexcept>

namespace {

// Writes the rows of the open conversation to a .docx file, and deletes a conversation's messages
// from the local store. Both export commands take a path from DefaultExportPath, which can throw,
// and pass a path on to ExportConversation, which reports failure by its result and an error text.
// The quick command writes straight to the proposed path and logs the outcome; the other lets the
// user change the path in a dialog and answers with message boxes. Both exports and the emptying
// work on the form's current conversation, so they stop early when none is selected.
const QString SelectFirst = QStringLiteral("Select a person or group first.");

// The caption without the characters that file names on Windows may not hold (codes 0 to 31
// and " * / : < > ? \ |), trimmed; "Chat" when nothing is left. A name that is valid on both
// systems stays valid when the file is copied to a Windows computer.
QString ExportBaseName(const QString &ACaption)
{
    static const QString Forbidden = QStringLiteral("\"*/:<>?\\|");
    QString Name;
    for (const QChar C : ACaption)
        if (C.unicode() >= 32 && !Forbidden.contains(C))
            Name += C;
    Name = Name.trimmed();
    return Name.isEmpty() ? QStringLiteral("Chat") : Name;
}

}  // namespace

void TForm1::BuildSearchExportActions()
{
    miExportWord = new QAction("Export to Word...", this);
    miExportWord->setObjectName("miExportWord");
    miFile->insertAction(miExit, miExportWord);
    miFile->insertSeparator(miExit);
    connect(miExportWord, &QAction::triggered, this, &TForm1::btnExportWordClick);

    miFindMessages = new QAction("Find Messages...", this);
    miFindMessages->setObjectName("miFindMessages");
    miFindMessages->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    miFindMessages->setShortcutContext(Qt::WindowShortcut);
    miEdit->addAction(miFindMessages);
    addAction(miFindMessages);  // Ctrl+F also while the menu bar is hidden
    connect(miFindMessages, &QAction::triggered, this, &TForm1::miFindMessagesClick);
}

// Creates the download folder if needed and returns a path in it that no file had at the time of
// the check. Throws when the folder cannot be made, so callers must catch.
QString TForm1::DefaultExportPath()
{
    const QString Folder = FCore.Settings().DownloadDir;
    if (!QDir().mkpath(Folder))
        throw std::runtime_error(("Cannot create the folder " + Folder).toStdString());
    // FExportClock, when set, replaces the system time in the file name.
    const QDateTime Now = FExportClock ? FExportClock() : QDateTime::currentDateTime();
    const QString Base = ExportBaseName(lblConv->text()) + " - " + Now.toString("yyyy-MM-dd HHmmss");
    const QDir Dir(Folder);
    QString Path = Dir.filePath(Base + ".docx");
    // Counts up until a name is free: if "X.docx" and "X (1).docx" exist, the result is "X
    // (2).docx".
    for (int N = 1; QFileInfo::exists(Path); ++N)
        Path = Dir.filePath(QString("%1 (%2).docx").arg(Base).arg(N));
    return Path;
}

bool TForm1::ExportConversation(const QString &AFileName, QString &AError)
{
    return ExportRowsToDocx(AFileName, lblConv->text(), FAllRows, AError);
}

void TForm1::ExportConversationQuick()
{
    if (FConvKind == ckNone) {
        ShowInfo(SelectFirst);
        return;
    }
    QString Path;
    try {
        Path = DefaultExportPath();
    } catch (...) {
        ShowError(ExceptionText(std::current_exception()));  // no export is written
        return;
    }
    QString Error;
    if (ExportConversation(Path, Error))
        AddLog("Chat exported to " + Path + " - note: the export is NOT encrypted.");
    else
        AddLog("Export FAILED: " + Error);
}

void TForm1::btnExportWordClick()
{
    if (FConvKind == ckNone) {
        ShowInfo(SelectFirst);
        return;
    }
    QString Proposed;
    try {
        Proposed = DefaultExportPath();  // the folder is made before the dialog opens
    } catch (...) {
        ShowError(ExceptionText(std::current_exception()));
        return;
    }
    // Qt's own dialog, the same on every desktop (and answerable in tests).
    QFileDialog dlgSaveWord(this, "Export to Word", QFileInfo(Proposed).path(), "Word document (*.docx)");
    dlgSaveWord.setObjectName("dlgSaveWord");
    dlgSaveWord.setOption(QFileDialog::DontUseNativeDialog);
    dlgSaveWord.setAcceptMode(QFileDialog::AcceptSave);
    dlgSaveWord.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets ".docx".
    dlgSaveWord.setDefaultSuffix("docx");
    // Only the file name is passed, as the dialog was already opened in the proposed folder.
    dlgSaveWord.selectFile(QFileInfo(Proposed).fileName());
    if (dlgSaveWord.exec() != QDialog::Accepted || dlgSaveWord.selectedFiles().isEmpty())
        return;
    const QString Chosen = dlgSaveWord.selectedFiles().constFirst();
    QString Error;
    if (ExportConversation(Chosen, Error))
        ShowAppMsg("Chat exported to " + Chosen + "\r\n\r\nNote: the export is NOT encrypted. Anyone who can open the "
                   "file can read it, and once copied elsewhere it is outside Kelvor's protection.",
                   amkSuccess, false);
    else
        ShowError("Export failed: " + Error);
}

void TForm1::EmptyConversation()
{
    if (FConvKind == ckNone) {
        ShowInfo(SelectFirst);
        return;
    }
    // Key and name are copied before the question is shown, so the deletion and the log line refer
    // to the conversation the user was asked about.
    const QString Key = FConvKey;
    const QString Name = Key == EveryoneKey ? QStringLiteral("the Everyone room") : "\"" + lblConv->text() + "\"";
    if (!AskYesNo("Delete every message in " + Name + " on this computer?\r\n\r\nThis cannot be undone. Other "
                  "stations keep their own copies.",
                  amkWarning))
        return;
    TChatDataStore *Store = FCore.Store();
    if (!Store)
        return;
    try {
        Store->ClearConversation(Key);
    } catch (...) {
        AddLog("The conversation could not be emptied: " + ExceptionText(std::current_exception()));
        return;
    }
    // Reached only after the store has cleared the messages; on an exception the rows in memory
    // and on screen stay as they were.
    FAllRows.clear();
    lstMessages->SetRows(FConvKey, {});
    ReloadConversation();
    AddLog("Emptied " + Name + ".");
}
