// Search, export and emptying in the main window, offscreen around a real station: the jump to
// a found message (and to one removed meanwhile), the default export names, "/export" and the
// menu's export read back as a Word document, "/empty" answered No and Yes; and screenshots of
// the search dialog with results.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UAppStyles.h"
#include "ui/UMsgDlg.h"
#include "chat/UConvKeys.h"
#include "chat/UDataStore.h"
#include "chat/USearchDlg.h"
#include "tests/support/MainWindowKit.h"
#include "tests/chat/DocxReader.h"
#include "tests/chat/StoreTestKit.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Goes into export names as "2026-03-10 094105". Being fixed, it makes a second export of the same
// chat collide with the first, which is what the numbering checks rely on.
const QDateTime Stamp(QDate(2026, 3, 10), QTime(9, 41, 5));

// A window whose message database holds only the rows a test adds.
struct TWindow {
    std::unique_ptr<TForm1> Form;
    // New ids for each window. They serve both as the conversation key and as the sender of the
    // rows a test adds.
    QString Bert = NewGuidText();
    QString Carla = NewGuidText();

    TWindow() : Form(MakeMainWindow())
    {
        Store().ClearMessages();
        // Must be set before a test asks for an export name; with the real clock no expected file
        // name could be written down.
        Form->SetExportClock([] { return Stamp; });
    }
    // Runs before the members are destroyed, so the form is closed while it still exists.
    ~TWindow() { Form->close(); }
    TChatDataStore &Store() { return *Form->Core().Store(); }
    // Writes an incoming row straight to the store, without going through the form; the tests
    // therefore add their rows before they open the chat. AKey is also passed as the sender's id.
    // The returned message id lets a test find or delete that row later.
    QString Add(const QString &AKey, const QString &AName, const QString &ABody, TMsgKind AKind = mkText,
                const QString &AFileName = QString(), const QString &APath = QString())
    {
        const QString Id = NewGuidText();
        Store().AddMessage(AKey, Id, AKey, AName, QString(), mdIncoming, AKind, ABody, AFileName, APath, QString(),
                           QString());
        return Id;
    }
    // Counts what the database holds, independent of what the message list shows.
    int Count(const QString &AKey)
    {
        QList<TChatMessageRow> Rows;
        Store().GetHistoryRows(AKey, Rows);
        return int(Rows.size());
    }
    // The tests compare the end of this text, so the expected entry must be the last one logged.
    QString Log() const { return NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText(); }
    QString Folder() const { return Form->Core().Settings().DownloadDir; }
};

// Answers the search dialog: types the text, finds, and double-clicks the result with that
// body after ABefore ran.
std::function<void(QDialog *)> PickResult(const QString &AText, const QString &ABody,
                                          const std::function<void()> &ABefore = nullptr)
{
    // The captures are copies because the function runs later, inside the dialog's modal loop,
    // when the arguments of PickResult may be gone.
    return [AText, ABody, ABefore](QDialog *ABox) {
        auto *Search = dynamic_cast<TSearchForm *>(ABox);
        ASSERT_NE(Search, nullptr);
        Search->FEdtText->setText(AText);
        Search->FindClick();
        // The results are read right after FindClick, so the search has to fill the table before
        // it returns. Column 3 holds the text of the message, and it must match as a whole.
        for (int I = 0; I < Search->FLv->rowCount(); ++I) {
            if (Search->FLv->item(I, 3)->text() != ABody)
                continue;
            // Runs once the result is listed but before it is chosen, so a message deleted here is
            // still offered by the dialog.
            if (ABefore)
                ABefore();
            // ResultDblClick takes no row, so the selection has to be in place first.
            Search->FLv->selectRow(I);
            Search->ResultDblClick();
            return;
        }
        // Without a match the dialog is still closed; otherwise the modal loop would keep the test
        // waiting.
        ADD_FAILURE() << "no result " << ABody.toStdString();
        Search->reject();
    };
}

}  // namespace

TEST(SearchWindow, AJumpOpensTheConversationAtTheMessageOrSaysItIsGone)
{
    TWindow W;
    const QString Wanted = W.Add(W.Bert, "Bert", "the convoy leaves at six");
    // The fillers come after the wanted message, so a list that simply stayed at its newest rows
    // would not have it at the top.
    for (int I = 0; I < 40; ++I)
        W.Add(W.Bert, "Bert", QString("filler %1").arg(I));
    // Also contains "convoy", so the search finds two messages in two chats and the result has to
    // be picked by its full text.
    const QString Other = W.Add(W.Carla, "Carla", "the convoy is late");
    // Another chat than the wanted one is in front, so the jump has to switch conversations as
    // well as scroll.
    W.Form->OpenPeerChat(W.Carla);
    W.Form->btnPinnedToggleClick();  // the pinned-only view is left by the jump

    // Ctrl+F is the menu's shortcut; the dialog answers with the chosen row.
    EXPECT_EQ(NamedChild<QAction>(*W.Form, "miFindMessages")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_TRUE(W.Form->Menu(TMenuSlot::Edit)->actions().contains(NamedChild<QAction>(*W.Form, "miFindMessages")));
    {
        // The answers are set up before the click because the click does not return until the
        // dialog is closed. The block ends their life before the next set is made.
        TModalAnswers Answers({PickResult("convoy", "the convoy leaves at six")});
        W.Form->miFindMessagesClick();
        EXPECT_EQ(Answers.Answered(), 1);
    }
    EXPECT_EQ(W.Form->OpenConv().Key, W.Bert);
    EXPECT_FALSE(W.Form->PinnedOnly());
    const int Row = W.Form->MessageList()->currentRow();
    // Row is -1 when nothing is selected, and at(Row) below must not be reached with that.
    ASSERT_GE(Row, 0);
    EXPECT_EQ(W.Form->MessageList()->Rows().at(Row).MsgId, Wanted);
    // Lets pending layout and scrolling finish before a position in the list is looked up.
    QTest::qWait(20);
    EXPECT_EQ(W.Form->MessageList()->indexAt(QPoint(5, 1)).row(), Row);  // the top row

    // Removed while the dialog was open: Carla's chat opens and the log says so.
    EXPECT_FALSE(W.Log().contains("That message is no longer in this conversation."));
    {
        // The hook empties Carla's chat between finding and choosing, so the double click refers
        // to a row the store no longer has.
        TModalAnswers Gone(
            {PickResult("convoy", "the convoy is late", [&W] { W.Store().ClearConversation(W.Carla); })});
        W.Form->miFindMessagesClick();
    }
    EXPECT_EQ(W.Form->OpenConv().Key, W.Carla);
    EXPECT_TRUE(W.Log().endsWith("That message is no longer in this conversation.")) << W.Log().right(200).toStdString();
    Q_UNUSED(Other);

    // Ctrl+F opens it; closed without a choice, nothing moves.
    bool Shown = false;
    // Qt delivers a shortcut only in the active window; without this the key press would not reach
    // the menu action.
    W.Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.Form.get()));
    // Registered before the key press, which blocks while the dialog is open. Shown stays false if
    // no dialog comes or if it is of another type.
    WhenModalShows([&Shown](QDialog *ABox) {
        Shown = dynamic_cast<TSearchForm *>(ABox) != nullptr;
        ABox->reject();
    });
    QTest::keyClick(NamedChild<QPlainTextEdit>(*W.Form, "edtMessage"), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(Shown);
    EXPECT_EQ(W.Form->OpenConv().Key, W.Carla);
}

TEST(ExportWindow, DefaultNamesCarryTheCaptionAndStampAndAvoidTakenFiles)
{
    TWindow W;
    W.Form->OpenPeerChat(W.Bert);
    // Clears files from earlier exports too: under the fixed stamp they would already take the
    // plain name and push the first proposal to a numbered one.
    QDir(W.Folder()).removeRecursively();  // made again when missing
    const QString Caption = NamedChild<QLabel>(*W.Form, "lblConv")->text();
    ASSERT_TRUE(Caption.startsWith("Chat with: "));
    // The colon is dropped because it is not allowed in file names: "Chat with: X" gives "Chat
    // with X - 2026-03-10 094105".
    const QString Base = QString(Caption).remove(':') + " - 2026-03-10 094105";
    const QString First = W.Form->DefaultExportPath();
    EXPECT_EQ(First, QDir(W.Folder()).filePath(Base + ".docx"));
    EXPECT_TRUE(QFileInfo(W.Folder()).isDir());
    QString Error;
    // Only a file on disk makes a name taken. Asking for a name reserves nothing: the two calls
    // that follow both yield " (1)", and " (2)" comes only after that file is written.
    ASSERT_TRUE(W.Form->ExportConversation(First, Error)) << Error.toStdString();
    EXPECT_EQ(W.Form->DefaultExportPath(), QDir(W.Folder()).filePath(Base + " (1).docx"));
    ASSERT_TRUE(W.Form->ExportConversation(W.Form->DefaultExportPath(), Error));
    EXPECT_EQ(W.Form->DefaultExportPath(), QDir(W.Folder()).filePath(Base + " (2).docx"));

    // Forbidden and control characters are removed, not replaced, and outer blanks are trimmed: "
    // a/b\c " becomes "abc". If nothing is left, the name is "Chat". Inner blanks and parentheses
    // stay.
    struct TCase {
        QString Caption, Name;
    } const Cases[] = {
        {QString("<>:\"/\\|?*") + QChar(1) + QChar(31), "Chat"},
        {"   ", "Chat"},
        {" a/b\\c ", "abc"},
        {"Network Alpha (its online stations only)", "Network Alpha (its online stations only)"},
    };
    for (const TCase &C : Cases) {
        // The name is built from the label's text, so setting the label is enough. No file is
        // written here, which is why two cases can both give "Chat" without a number.
        NamedChild<QLabel>(*W.Form, "lblConv")->setText(C.Caption);
        EXPECT_EQ(QFileInfo(W.Form->DefaultExportPath()).fileName(), C.Name + " - 2026-03-10 094105.docx")
            << C.Caption.toStdString();
    }
    QDir(W.Folder()).removeRecursively();
}

TEST(ExportWindow, SlashExportWritesTheOpenConversationAndLogsWhere)
{
    TWindow W;
    // Nothing open: the operator is told, nothing is written.
    EXPECT_EQ(AnswerMessageBox([&W] { W.Form->ExportConversationQuick(); }), "Select a person or group first.");

    // Characters 7 and 0x1B are not allowed in XML 1.0 and have to vanish, while "&" and "<" must
    // be escaped. The printable "[0m" after the escape character stays, so the text reads back as
    // "bell & <b> [0m".
    W.Add(W.Bert, "Bert", QString("bell") + QChar(7) + " & <b> " + QChar(0x1B) + "[0m");
    const QString Gone = W.Add(W.Bert, "Bert", "deleted words");
    W.Store().MarkMessageDeleted(W.Bert, Gone);
    // A file message has no body; the export has to build its line from the file name and leave
    // out the local path.
    W.Add(W.Bert, "Bert", QString(), mkFile, "report.pdf", "/somewhere/private/report.pdf");
    W.Add(W.Carla, "Carla", "another chat");
    W.Form->OpenPeerChat(W.Bert);
    // Asks for no file name: it writes to the default path and reports in the log instead of a
    // box.
    W.Form->ExportConversationQuick();
    const QString Caption = NamedChild<QLabel>(*W.Form, "lblConv")->text();
    const QString Path = QDir(W.Folder()).filePath(QString(Caption).remove(':') + " - 2026-03-10 094105.docx");
    EXPECT_TRUE(W.Log().endsWith("Chat exported to " + Path + " - note: the export is NOT encrypted."))
        << W.Log().right(300).toStdString();

    QList<TZipEntry> Entries;
    ASSERT_TRUE(ReadZip(Path, Entries));
    // The document text is read from the third entry, so the number and order of the entries
    // matter to the checks below.
    ASSERT_EQ(Entries.size(), 3);
    // An unescaped "&" or a raw control character in a message would show up here as a parse
    // error.
    for (const TZipEntry &Entry : Entries)
        EXPECT_EQ(XmlError(Entry.Data), QString()) << Entry.Name.toStdString();
    const QStringList Texts = DocumentTexts(Entries[2].Data);
    // The caption plus two messages; the deleted one must not leave even an empty line.
    ASSERT_EQ(Texts.size(), 3) << Texts.join(" | ").toStdString();
    EXPECT_EQ(Texts[0], NamedChild<QLabel>(*W.Form, "lblConv")->text());
    // Only the end is compared because the part in brackets before the name does not come from the
    // fixed export clock.
    EXPECT_TRUE(Texts[1].endsWith("] Bert: bell & <b> [0m")) << Texts[1].toStdString();
    EXPECT_TRUE(Texts[2].endsWith("] Bert sent file: report.pdf")) << Texts[2].toStdString();
    // Searches the raw XML rather than the extracted texts, so words hidden in an attribute or
    // another element would be found too.
    EXPECT_FALSE(Entries[2].Data.contains("deleted words"));
    EXPECT_FALSE(Entries[2].Data.contains("another chat"));
    EXPECT_FALSE(Entries[2].Data.contains("/somewhere/private"));

    // A file that cannot be written: false with the reason.
    QString Error;
    // The export does not create the folder "missing". Only the default path makes its folder, the
    // download folder, when it is absent.
    EXPECT_FALSE(W.Form->ExportConversation(QDir(W.Folder()).filePath("missing/x.docx"), Error));
    EXPECT_FALSE(Error.isEmpty());
    QDir(W.Folder()).removeRecursively();
}

TEST(ExportWindow, TheMenuProposesTheNameAndReportsTheUnencryptedFile)
{
    TWindow W;
    ASSERT_NE(NamedChild<QAction>(*W.Form, "miExportWord"), nullptr);
    EXPECT_EQ(NamedChild<QAction>(*W.Form, "miExportWord")->text(), "Export to Word...");
    EXPECT_TRUE(W.Form->Menu(TMenuSlot::File)->actions().contains(NamedChild<QAction>(*W.Form, "miExportWord")));
    EXPECT_EQ(AnswerMessageBox([&W] { W.Form->btnExportWordClick(); }), "Select a person or group first.");

    W.Add(W.Bert, "Bert", "for the record");
    W.Form->OpenPeerChat(W.Bert);
    // With the folder gone, finding it as the dialog's directory proves that the menu command made
    // it.
    QDir(W.Folder()).removeRecursively();
    QTemporaryDir Elsewhere;
    const QString Chosen = Elsewhere.filePath("briefing.docx");
    QString Proposed, ProposedDir, Box;
    // The handlers answer in order: first the save dialog, then the box that reports the result.
    TModalAnswers Answers({[&](QDialog *ADialog) {
                               auto *Save = qobject_cast<QFileDialog *>(ADialog);
                               ASSERT_NE(Save, nullptr);
                               // Has to be read before selectFile below replaces the proposal.
                               Proposed = Save->selectedFiles().value(0);
                               ProposedDir = Save->directory().absolutePath();
                               EXPECT_EQ(Save->acceptMode(), QFileDialog::AcceptSave);
                               EXPECT_EQ(Save->defaultSuffix(), "docx");
                               Save->selectFile(Chosen);
                               ADialog->accept();  // QFileDialog::accept, through the base
                           },
                           ReadMessageBox(Box)});
    W.Form->btnExportWordClick();
    EXPECT_EQ(Answers.Answered(), 2);
    EXPECT_EQ(QFileInfo(Proposed).fileName(),
              QString(NamedChild<QLabel>(*W.Form, "lblConv")->text()).remove(':') + " - 2026-03-10 094105.docx");
    EXPECT_EQ(ProposedDir, QDir(W.Folder()).absolutePath());  // made before the dialog opened
    EXPECT_EQ(Box, "Chat exported to " + Chosen +
                       "\r\n\r\nNote: the export is NOT encrypted. Anyone who can open the file can read it, and "
                       "once copied elsewhere it is outside Kelvor's protection.");
    QList<TZipEntry> Entries;
    ASSERT_TRUE(ReadZip(Chosen, Entries));
    // value() returns an empty element when the list is too short, so a bad file fails the check
    // instead of crashing. Text 0 is the caption, text 1 the first message.
    EXPECT_TRUE(DocumentTexts(Entries.value(2).Data).value(1).endsWith("] Bert: for the record"));

    // Cancelled: the folder was made, no file was written, no box.
    QDir(W.Folder()).removeRecursively();
    TModalAnswers Cancel({[](QDialog *ADialog) { ADialog->reject(); }});
    W.Form->btnExportWordClick();
    // One dialog answered means that no report box followed the cancelled one.
    EXPECT_EQ(Cancel.Answered(), 1);
    EXPECT_TRUE(QFileInfo(W.Folder()).isDir());
    EXPECT_TRUE(QDir(W.Folder()).entryList(QDir::Files).isEmpty());
    QDir(W.Folder()).removeRecursively();
}

TEST(ExportWindow, EmptyingAsksFirstAndClearsOnlyTheOpenConversation)
{
    TWindow W;
    EXPECT_EQ(AnswerMessageBox([&W] { W.Form->EmptyConversation(); }), "Select a person or group first.");
    // The room's rows carry Carla's name, so the counts below show that emptying goes by
    // conversation and not by sender.
    for (int I = 0; I < 3; ++I) {
        W.Add(W.Bert, "Bert", QString("to Bert %1").arg(I));
        W.Add(W.Carla, "Carla", QString("to Carla %1").arg(I));
        W.Add(EveryoneKey, "Carla", QString("room %1").arg(I));
    }
    W.Form->OpenPeerChat(W.Bert);
    const QString Name = "\"" + NamedChild<QLabel>(*W.Form, "lblConv")->text() + "\"";

    // No: every row stays.
    QString Question;
    WhenModalShows([&Question](QDialog *ABox) {
        auto *Msg = dynamic_cast<TAppMsgForm *>(ABox);
        ASSERT_NE(Msg, nullptr);
        Question = Msg->Text();
        EXPECT_EQ(Msg->Kind(), amkWarning);
        ABox->done(mrNo);
    });
    W.Form->EmptyConversation();
    EXPECT_EQ(Question, "Delete every message in " + Name +
                            " on this computer?\r\n\r\nThis cannot be undone. Other stations keep their own copies.");
    // Both the database and the list on screen are checked, since either could be emptied without
    // the other.
    EXPECT_EQ(W.Count(W.Bert), 3);
    EXPECT_EQ(W.Form->MessageList()->count(), 3);

    // Yes: Bert's rows go, the other chats keep theirs.
    WhenModalShows([](QDialog *ABox) { ABox->done(mrYes); });
    W.Form->EmptyConversation();
    EXPECT_EQ(W.Count(W.Bert), 0);
    EXPECT_EQ(W.Count(W.Carla), 3);
    EXPECT_EQ(W.Count(EveryoneKey), 3);
    // The rows the form keeps in memory must go along with those in the database and the list.
    EXPECT_TRUE(W.Form->LoadedRows().isEmpty());
    EXPECT_EQ(W.Form->MessageList()->count(), 0);
    EXPECT_TRUE(W.Log().endsWith("Emptied " + Name + ".")) << W.Log().right(200).toStdString();

    // The Everyone room is named as a room.
    W.Form->btnEveryoneClick();
    // The box is read and closed without a Yes, so the room must keep its three rows.
    EXPECT_TRUE(AnswerMessageBox([&W] { W.Form->EmptyConversation(); })
                    .startsWith("Delete every message in the Everyone room on this computer?"));
    EXPECT_EQ(W.Count(EveryoneKey), 3);
}

// Not a check: the search dialog with results in a light and a dark style (scripts/screenshots).
TEST(SearchWindow, Screenshot)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    // Without the variable the test fails at once, before any window is made or any picture is
    // written.
    ASSERT_FALSE(Dir.isEmpty()) << "no picture folder (scripts/screenshots)";
    QDir().mkpath(Dir);
    // Pins the search's idea of today to the day of the newest rows, so the date filter gives the
    // same results whenever the pictures are taken.
    SetSearchDateSource([] { return QDate(2026, 3, 10); });
    TWindow W;
    TChatDataStore &Store = W.Store();
    // Inserted with InsertRow because Add cannot set a time. Each row contains "convoy", the file
    // message only in its file name, and the keys cover a station, a group and the Everyone
    // broadcast.
    const struct {
        const char *Ts, *Key, *Name, *Kind, *Body, *File;
    } Rows[] = {
        {"2026-03-08 22:30:00", "{B0000000-0000-4000-8000-000000000001}", "Bert", "TEXT",
         "Second convoy delayed & rerouted <via the ridge>", ""},
        {"2026-03-09 17:02:00", "group:Logistics", "Dora", "FILE", "", "convoy-plan.pdf"},
        {"2026-03-10 08:15:00", "broadcast:all", "Carla", "TEXT", "Radio check: convoy route B is open", ""},
        {"2026-03-10 09:41:00", "{B0000000-0000-4000-8000-000000000001}", "Bert", "TEXT",
         "Convoy is at the bridge,\r\nwaiting for the all-clear from the north post.", ""},
    };
    for (const auto &R : Rows) {
        TRowSpec Spec;
        Spec.Ts = R.Ts;
        Spec.ConvKey = R.Key;
        Spec.MsgId = NewGuidText();
        Spec.PeerName = R.Name;
        Spec.Kind = R.Kind;
        Spec.Body = R.Body;
        Spec.FileName = R.File;
        InsertRow(Store, Spec);
    }
    const QString StyleBefore = ActiveStyleName();
    for (const char *Style : {"Windows", "Windows10 Dark"}) {
        ASSERT_TRUE(TrySetStyle(Style));
        // A new dialog for each style, created after the style is set and shown without a modal
        // loop, so that the test can go on and grab it.
        TSearchForm Form(W.Form.get(), &Store, "convoy");
        Form.FCbWhen->setCurrentIndex(2);
        Form.FindClick();
        Form.show();
        Form.FLv->selectRow(1);
        // Gives the dialog time to be laid out and painted before the grab.
        QTest::qWait(100);
        // Blanks become hyphens: "Windows10 Dark" is saved as "search-Windows10-Dark.png".
        const QString Name = QString("search-%1.png").arg(QString(Style).replace(' ', '-'));
        EXPECT_TRUE(Form.grab().save(QDir(Dir).filePath(Name)));
    }
    // The style and the date source outlive this test, so both are put back for the tests that run
    // after it in the same process.
    TrySetStyle(StyleBefore);
    SetSearchDateSource(nullptr);
}
