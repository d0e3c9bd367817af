// Shared files in the main window, offscreen around a real station: the Network files tab's
// texts, order and buttons over a catalogue left on disk, the publish dialog's checks and
// summary, publishing and the link gating from the Send menu, the size and rate texts and the
// swarm line, and the queue of download-complete dialogs (oldest first; held back while the
// screen is locked, shown after unlocking). With KELVOR_SCREENSHOT_DIR set, the tab, both
// dialogs and the window with the tab open are saved there as images (run under Xvfb with
// QT_QPA_PLATFORM=xcb to see them as the desktop draws them).

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/ULocalTabs.h"
#include "app/ULockScreen.h"
#include "ui/UMsgDlg.h"
#include "ui/UModernUIControls.h"
#include "platform/desktopopen.h"
#include "share/UDownloadDoneDlg.h"
#include "share/UFileShare.h"
#include "share/UNetFilesDlg.h"
#include "share/UPublishFileDlg.h"
#include "tests/support/MainWindowKit.h"
#include "tests/share/ShareStateFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WhenModalShows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds small catalogues and dialogs, drives them as a user would, and compares the texts,
// buttons and stored files that result. The tab fixture writes its card and state files first and
// opens a TFileShare over that folder last, so every form in those tests reads a catalogue that
// came from disk. Other tests call the text functions directly, or work on a single dialog or a
// whole main window. The clock, pass-on hours, sharing switch, size limit, desktop opener and
// default locale are process-wide, so tests that change them put them back. Handlers for modal
// dialogs are armed before the call that opens the dialog.
const QString Other = QStringLiteral("{0B0B0000-0000-4000-8000-0000000000B2}");

// A card as a station keeps it; AMark tells the cards apart and sets the publication minute.
TShareEntry Card(int AMark, const QString &AName, const QString &APublisher, qint64 ASize = 100000)
{
    TShareEntry Entry;
    Entry.FileName = AName;
    Entry.Size = ASize;
    Entry.PieceSize = SharePieceSize;
    // Rounds up, so a last partial piece counts as a whole one: exactly one piece of bytes gives
    // 1, one byte more gives 2.
    Entry.PieceCount = int((ASize + SharePieceSize - 1) / SharePieceSize);
    // The mark in decimal, filled with zeros on the left to the 64 characters of a hash: mark 6
    // gives 63 zeros and a 6. Different marks therefore give different hashes.
    Entry.FileHash = QString("%1").arg(AMark, 64, 10, QChar('0'));
    Entry.PiecesRoot = QString(64, 'c');
    Entry.PublisherGuid = APublisher;
    Entry.PublisherName = APublisher == Other ? QStringLiteral("Bravo") : QStringLiteral("Me");
    // Padded to two digits, so mark 1 is published at 08:01:00 and mark 6 at 08:06:00. A mark must
    // stay within 0 to 59 to give a real time.
    Entry.PublishedUtc = QString("2025-03-01 08:%1:00").arg(AMark, 2, 10, QChar('0'));
    Entry.Everyone = true;
    // The same fixed text on every card. Nothing here signs the card body; the value only fills
    // the field.
    Entry.Signature = QStringLiteral("c2ln");
    // Derived from the publisher, hash and time, so it has to come after those three are set. It
    // also names the card's files on disk.
    Entry.FileId = ShareFileId(Entry.PublisherGuid, Entry.FileHash, Entry.PublishedUtc);
    return Entry;
}

// Saves the widget as an image when KELVOR_SCREENSHOT_DIR is set.
void ShareScreenshot(QWidget *AWidget, const QString &AName)
{
    // With the variable unset or empty the helper leaves before showing the widget, so an ordinary
    // run is not slowed or changed by it.
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    if (Dir.isEmpty())
        return;
    // Shown and given 50 ms of event loop first, so that layout and pending paint events are done
    // when the image is taken.
    AWidget->show();
    QTest::qWait(50);
    // A folder that cannot be written makes save return false. That fails the test but lets it run
    // on.
    EXPECT_TRUE(AWidget->grab().save(QDir(Dir).filePath(AName))) << AName.toStdString();
}

// Sets the default locale for one scope and puts the former one back at its end. Scopes may be
// nested, because locals are destroyed in reverse order and each restores what it found.
class TLocaleScope
{
public:
    explicit TLocaleScope(const QLocale &ALocale) { QLocale::setDefault(ALocale); }
    ~TLocaleScope() { QLocale::setDefault(FSaved); }

private:
    // A default-constructed QLocale copies the current default. Members are initialised before the
    // constructor body runs, so this holds the locale from before setDefault.
    QLocale FSaved;
};

}  // namespace

// Pins the text for each pairing of publisher and status. The own station's GUID decides the
// wording first: the same ssComplete reads as published for the own file and as downloaded for
// another's.
TEST(ShareWindow, StateTextForEveryStatus)
{
    const QString Me = QStringLiteral("{5A4E0000-0000-4000-8000-000000000001}");
    // The source returns milliseconds counted from 30 December 1899, not from 1970. Day 45717 is 1
    // March 2025 and the half day makes it noon, one hour after the completion time used below.
    SetUtcNowSource([] { return qint64(45717.5 * 86400000.0); });  // 2025-03-01 12:00 UTC
    // Every case carries a completion time and a note, whatever its status. The table thus also
    // shows that only a completed download uses the time and only a failed one the note.
    const auto Entry = [](const QString &APublisher, TShareStatus AStatus, int AProgress = 0, int ASources = 0) {
        TShareEntry E = Card(1, "a.bin", APublisher);
        E.Status = AStatus;
        E.Progress = AProgress;
        E.Sources = ASources;
        E.CompletedUtc = "2025-03-01 11:00:00";
        E.Note = "no station has it";
        return E;
    };
    // The pass-on end is shown in local time, so the expected text is converted too. 15:00 UTC
    // reads 16:00 on a machine one hour ahead, and the test holds in any time zone.
    const QString Until =
        QDateTime(QDate(2025, 3, 1), QTime(15, 0), Qt::UTC).toLocalTime().toString("hh:mm");  // 11:00 + 4 h
    SetPassOnHours(4);
    // The last row is a combination with no text: another station's file in the state kept for own
    // publications gives an empty string.
    const struct { TShareEntry E; QString Want; } Cases[] = {
        {Entry(Me, ssPublished), "Published by you"},
        {Entry(Me, ssWithdrawn), "Withdrawn by you"},
        {Entry(Me, ssComplete), "Published by you"},
        {Entry(Other, ssAvailable), "Available"},
        {Entry(Other, ssDownloading), "Downloading 0% - looking for stations"},
        {Entry(Other, ssDownloading, 37, 2), "Downloading 37% from 2 station(s)"},
        {Entry(Other, ssComplete), "Downloaded - passed on until " + Until},
        {Entry(Other, ssWithdrawn), "Withdrawn - your copy is kept"},
        {Entry(Other, ssFailed), "Not downloaded: no station has it"},
        {Entry(Other, ssPublished), ""},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(TNetFilesForm::StateText(C.E, Me), C.Want) << C.Want.toStdString();
    // The file was completed only an hour ago, yet with zero hours the "passed on until" part has
    // to vanish completely.
    SetPassOnHours(0);  // passed on no longer
    EXPECT_EQ(TNetFilesForm::StateText(Entry(Other, ssComplete), Me), "Downloaded");
    SetPassOnHours(4);
    SetUtcNowSource(nullptr);
}

TEST(ShareWindow, SizeRateAndSwarmTexts)
{
    // Fixes the decimal separator to a point, whatever the machine's locale is.
    TLocaleScope C(QLocale::c());
    // Kilobytes are cut off, not rounded, with 1 KB as the least: 2047 bytes stay at 1 KB and
    // 1048575 at 1023 KB. From 1048576 on it is megabytes with one decimal, and there is no larger
    // unit, so 1 GiB reads 1024.0 MB.
    const QPair<qint64, QString> Sizes[] = {{0, "1 KB"},          {500, "1 KB"},          {2047, "1 KB"},
                                            {2048, "2 KB"},       {1048575, "1023 KB"},   {1048576, "1.0 MB"},
                                            {1572864, "1.5 MB"},  {1073741824, "1024.0 MB"}};
    for (const auto &[Bytes, Want] : Sizes)
        EXPECT_EQ(FormatShareSize(Bytes), Want) << Bytes;
    // Rates are rounded, unlike sizes: 2000 / 1024 is 1.95 and gives 2 KB/s. The unit is chosen
    // from the raw bytes, so 1048575 still reads 1024 KB/s and one byte more turns it into 1.0
    // MB/s. Zero stays zero.
    const QPair<double, QString> Rates[] = {
        {0, "0 KB/s"}, {2000, "2 KB/s"}, {1048575, "1024 KB/s"}, {1048576, "1.0 MB/s"}, {1572864, "1.5 MB/s"}};
    for (const auto &[Rate, Want] : Rates)
        EXPECT_EQ(FormatTransferRate(Rate), Want) << Rate;

    // The arguments are downloads, sources, uploads, rate down and rate up, in the order
    // SwarmStatus fills them.
    EXPECT_EQ(SwarmStatusText(1, 3, 0, 2000, 0), "Swarm down 2 KB/s from 3");
    EXPECT_EQ(SwarmStatusText(1, 3, 2, 2000, 1048576), "Swarm down 2 KB/s from 3  |  up 1.0 MB/s to 2");
    EXPECT_EQ(SwarmStatusText(0, 0, 2, 0, 1048576), "Swarm up 1.0 MB/s to 2");
    // The counts decide whether a part is shown, not the rates: with no download and no upload the
    // line is empty even at 5000 bytes per second each way.
    EXPECT_EQ(SwarmStatusText(0, 0, 0, 5000, 5000), "");

    // Nested inside the C locale scope; it ends first and gives that one back.
    TLocaleScope German(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatShareSize(1048576), "1,0 MB");
    EXPECT_EQ(FormatTransferRate(1572864), "1,5 MB/s");
}

// The Network files tab over six stored files, one for each situation the buttons tell apart. The
// share under test belongs to the fixture and uses its own folder, but runs on the engine of a
// real main window.
class ShareWindowTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetSharingOff(false);
        FForm = MakeMainWindow();
        ASSERT_TRUE(FForm->Core().Engine());
        // Needed before any card is stored: mine.bin counts as an own file only if its publisher
        // is this station's GUID.
        FMe = FForm->Core().Engine()->MyGuid();
        ASSERT_TRUE(FDir.isValid());
        QDir().mkpath(FDir.filePath("FileShare"));
        QDir().mkpath(FDir.filePath("NetworkFiles"));
        FKeptCopy = FDir.filePath("NetworkFiles/kept.bin");
        TouchFile(FKeptCopy, "kept");
        // Oldest to newest by publication minute.
        QDir().mkpath(FDir.filePath("PublishedFiles"));
        TouchFile(FDir.filePath("PublishedFiles/mine.bin"), "mine");
        // The state names a copy that exists, written just before; Open and Open folder depend on
        // it.
        Store(Card(1, "mine.bin", FMe), StateBytes(ssPublished, FDir.filePath("PublishedFiles/mine.bin")));
        Store(Card(2, "offered.bin", Other), StateBytes(ssAvailable));
        Store(Card(3, "failed.bin", Other), StateBytes(ssFailed));
        // Completed at the present moment, so the pass-on time is still running when the test
        // reads the row.
        Store(Card(4, "fetched.bin", Other), StateBytes(ssComplete, FKeptCopy, "", UtcNowText()));
        // The state claims a finished download, but missing.bin is never written. This is the copy
        // that disappeared while the program was not running.
        Store(Card(5, "gone.bin", Other),
              StateBytes(ssComplete, FDir.filePath("NetworkFiles/missing.bin"), "", UtcNowText()));
        Store(Card(6, "withdrawn.bin", Other), StateBytes(ssWithdrawn, FKeptCopy, UtcNowText(), UtcNowText()));
        // Opened after all the files are in place, so the catalogue is there when a form first
        // lists it.
        FShare = std::make_unique<TFileShare>(*FForm->Core().Engine(), FDir.path());
    }

    void TearDown() override
    {
        // The share refers to the engine inside the main window, so it has to go before the window
        // does.
        FShare.reset();
        FForm.reset();
        SetSharingOff(false);
        SetShareMaxBytes(67108864);
    }

    // Writes a card and its state under the FileId as common base name; that name is what ties the
    // two together. The card is text with a byte order mark in front, the state is written as the
    // bytes given.
    void Store(const TShareEntry &AEntry, const QByteArray &AState)
    {
        const QString Base = FDir.filePath("FileShare/" + AEntry.FileId);
        TouchFile(Base + ".card", Bom + SignedCardText(AEntry).toUtf8());
        TouchFile(Base + ".state", AState);
    }

    static QStringList Column(const TNetFilesForm &AForm, int AColumn)
    {
        QStringList Texts;
        for (int I = 0; I < AForm.lvFiles->topLevelItemCount(); ++I)
            Texts << AForm.lvFiles->topLevelItem(I)->text(AColumn);
        return Texts;
    }

    // Picks a row by its exact file name. A missing name fails the test, but the assertion only
    // leaves this helper, so the calling test runs on with the earlier selection.
    static void Select(TNetFilesForm &AForm, const QString &AName)
    {
        const int Row = int(Column(AForm, 0).indexOf(AName));
        ASSERT_GE(Row, 0) << AName.toStdString();
        AForm.lvFiles->setCurrentItem(AForm.lvFiles->topLevelItem(Row));
    }

    // Download, Stop, Open, Open folder, Withdraw, Remove as "1" (enabled) or "0", then the bar.
    static QString Buttons(const TNetFilesForm &AForm)
    {
        // For an own published file the result is "001110 100%": Open, Open folder and Withdraw
        // are enabled. With nothing selected the progress text is empty and the string ends in the
        // space.
        QString S;
        for (const QPushButton *B : {AForm.btnDownload, AForm.btnStop, AForm.btnOpen, AForm.btnOpenFolder,
                                     AForm.btnWithdraw, AForm.btnRemove})
            S += B->isEnabled() ? '1' : '0';
        return S + " " + AForm.FLblProgress->text();
    }

    std::unique_ptr<TForm1> FForm;
    QString FMe;
    QTemporaryDir FDir;
    QString FKeptCopy;
    // Declared after the window and the folder, so it is destroyed before both even when TearDown
    // did not run.
    std::unique_ptr<TFileShare> FShare;
};

TEST_F(ShareWindowTab, RowsNewestFirstWithTheirTextsAndButtons)
{
    TLocaleScope C(QLocale::c());
    TNetFilesForm Form(FForm.get(), FShare.get(), FMe, FForm->AccentColor());
    EXPECT_EQ(Form.windowTitle(), "Network files");
    // The exact reverse of the order in which SetUp numbered them, from minute 6 down to minute 1.
    EXPECT_EQ(Column(Form, 0),
              QStringList({"withdrawn.bin", "gone.bin", "fetched.bin", "failed.bin", "offered.bin", "mine.bin"}));
    // 100000 / 1024 is 97.66, cut to 97.
    EXPECT_EQ(Column(Form, 1), QStringList(6, "97 KB"));
    EXPECT_EQ(Column(Form, 2), QStringList({"Bravo", "Bravo", "Bravo", "Bravo", "Bravo", "Me"}));
    EXPECT_EQ(Column(Form, 3), QStringList(6, "Everyone"));
    EXPECT_EQ(Column(Form, 4).last(), "2025-03-01 08:01:00 UTC");
    // The copy that went is found gone by the refresh: no longer "Downloaded", and nothing to open.
    const QStringList States = Column(Form, 5);
    EXPECT_EQ(States.at(0), "Withdrawn - your copy is kept");
    EXPECT_TRUE(States.at(2).startsWith("Downloaded - passed on until ")) << States.at(2).toStdString();
    EXPECT_EQ(States.at(4), "Available");
    EXPECT_EQ(States.at(5), "Published by you");
    EXPECT_EQ(States.at(3), "Not downloaded");  // the reason is not kept over a restart

    EXPECT_EQ(Buttons(Form), "000000 ");  // nothing selected
    // Every button shows its caption whole, none over the next.
    Form.show();
    // Holds the last pixel column of the previous button. Since right() is x + width - 1, a button
    // that starts directly after its neighbour passes and one that overlaps by a pixel fails.
    int Right = 0;
    for (const QPushButton *B : {Form.btnDownload, Form.btnStop, Form.btnOpen, Form.btnOpenFolder,
                                 Form.btnWithdraw, Form.btnRemove}) {
        EXPECT_GE(B->width(), B->sizeHint().width()) << B->text().toStdString();
        EXPECT_GT(B->x(), Right) << B->text().toStdString();
        Right = B->geometry().right();
    }
    // A withdrawn file with a kept copy can still be opened and can be removed from the list,
    // though its bar is at 0%. A failed file offers the same single button as one never fetched.
    const struct { QString Row; QString Want; } Cases[] = {
        {"mine.bin", "001110 100%"},       {"offered.bin", "100000 0%"},
        {"failed.bin", "100000 0%"},       {"fetched.bin", "001100 100%"},
        {"withdrawn.bin", "001101 0%"},
    };
    for (const auto &Case : Cases) {
        Select(Form, Case.Row);
        EXPECT_EQ(Buttons(Form), Case.Want) << Case.Row.toStdString();
    }
    Select(Form, "gone.bin");
    EXPECT_FALSE(Form.btnOpen->isEnabled());
    EXPECT_FALSE(Form.btnOpenFolder->isEnabled());

    // On a satellite link nothing can be fetched, a failed file neither.
    SetSharingOff(true);
    Select(Form, "failed.bin");
    // Works the buttons out again after the switch was changed. The same row had Download enabled
    // above, so the link is the only difference.
    Form.UpdateButtons();
    EXPECT_FALSE(Form.btnDownload->isEnabled());
    SetSharingOff(false);

    // Open and Open folder reach the desktop with the file's own path.
    QStringList Opened;
    // The replacement opener records the calls and starts no program. It refers to the local list,
    // so it has to be taken out again before the test ends.
    SetDesktopOpener([&Opened](const QString &AMethod, const QUrl &AUrl) {
        Opened << AMethod + " " + AUrl.toLocalFile();
        return true;
    });
    Select(Form, "fetched.bin");
    Form.OpenClick();
    Form.OpenFolderClick();
    SetDesktopOpener(nullptr);
    // Open folder also passes the file, not its folder, so that the file manager can point at it.
    EXPECT_EQ(Opened, QStringList({"open " + FKeptCopy, "ShowItems " + FKeptCopy}));

    Form.resize(900, 420);
    ShareScreenshot(&Form, "network-files-window.png");
}

TEST_F(ShareWindowTab, SelectionSurvivesNewRowsWithdrawAndRemove)
{
    TNetFilesForm Form(FForm.get(), FShare.get(), FMe, FForm->AccentColor());
    Select(Form, "offered.bin");
    // A file published now stands above the others, and the selected file stays selected.
    const QString Path = FDir.filePath("fresh.txt");
    TouchFile(Path, "fresh");
    QString Error;
    // Publish returns the FileId, or an empty string with the reason in Error. Here there is no
    // description, Everyone is ticked and both audience lists are empty.
    ASSERT_FALSE(FShare->Publish(Path, "", true, {}, {}, Error).isEmpty()) << Error.toStdString();
    Form.RefreshList();
    // Published at the present time, while the stored cards date from March 2025, so it sorts to
    // the top and moves the selected row down by one.
    EXPECT_EQ(Column(Form, 0).first(), "fresh.txt");
    ASSERT_NE(Form.lvFiles->currentItem(), nullptr);
    EXPECT_EQ(Form.lvFiles->currentItem()->text(0), "offered.bin");
    EXPECT_TRUE(Form.lvFiles->currentItem()->isSelected());

    // Withdraw asks first; No keeps the file, Yes withdraws it.
    Select(Form, "fresh.txt");
    QString Question;
    // Armed before WithdrawClick, which does not return until its question is answered.
    WhenModalShows([&Question](QDialog *ABox) {
        Question = static_cast<TAppMsgForm *>(ABox)->Text();
        ABox->done(mrNo);
    });
    Form.WithdrawClick();
    EXPECT_EQ(Question, "Withdraw \"fresh.txt\"?\r\n\r\nStations stop offering it and unfinished downloads are dropped. "
                        "Copies that were already downloaded completely are kept.");
    EXPECT_EQ(Column(Form, 5).first(), "Published by you");
    WhenModalShows([](QDialog *ABox) { ABox->done(mrYes); });
    Form.WithdrawClick();
    EXPECT_EQ(Column(Form, 5).first(), "Withdrawn by you");
    // Only Remove is left for an own withdrawn file. The bar stays at 100%, unlike the 0% of
    // another station's withdrawn file.
    EXPECT_EQ(Buttons(Form), "000001 100%");

    // Remove from list takes a withdrawn row away; the local copy stays.
    Select(Form, "withdrawn.bin");
    Form.RemoveClick();
    // The row goes at once, without a refresh or a question; only the catalogue entry is dropped.
    EXPECT_FALSE(Column(Form, 0).contains("withdrawn.bin"));
    EXPECT_TRUE(QFile::exists(FKeptCopy));
}

// Starts a download that no station can serve, so it stays at 0% until it is stopped and the
// states can be checked without a race against arriving data.
TEST_F(ShareWindowTab, DownloadAndStopFollowTheCatalogue)
{
    TNetFilesForm Form(FForm.get(), FShare.get(), FMe, FForm->AccentColor());
    Select(Form, "offered.bin");
    Form.DownloadClick();  // nobody holds it: it looks for stations
    EXPECT_EQ(Column(Form, 5).at(Column(Form, 0).indexOf("offered.bin")), "Downloading 0% - looking for stations");
    EXPECT_EQ(Buttons(Form), "010000 0%");
    Form.DownloadClick();  // a second press starts nothing more
    int Downloads = 0, Sources = 0, Uploads = 0;
    qint64 Down = 0, Up = 0;
    // Fills its five arguments by reference; only the download count matters here, and it shows
    // that the second press was ignored.
    FShare->SwarmStatus(Downloads, Sources, Uploads, Down, Up);
    EXPECT_EQ(Downloads, 1);
    Form.StopClick();
    QElapsedTimer Wait;
    Wait.start();
    // The stop may take effect after StopClick has returned, so the test polls for up to 10
    // seconds and keeps the event loop running meanwhile.
    while (FShare->SwarmActive() && Wait.elapsed() < 10000)
        QTest::qWait(50);
    Form.RefreshList();
    // Checks only that the row has left the searching state; the exact text after a stop is not
    // fixed here.
    EXPECT_NE(Column(Form, 5).at(Column(Form, 0).indexOf("offered.bin")), "Downloading 0% - looking for stations");
}

// The list takes the focus with its first row selected, not only outlined: the buttons are
// those of that row at once, and Space does not have to select it first.
TEST_F(ShareWindowTab, TheFocusedFirstRowIsTheSelectedOne)
{
    TNetFilesForm Form(FForm.get(), FShare.get(), FMe, FForm->AccentColor());
    Form.show();
    Form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
    EXPECT_EQ(Buttons(Form), "000000 ");
    // Handed to the list directly, so the result does not depend on where real focus stood in the
    // form or on its tab order.
    QFocusEvent Tabbed(QEvent::FocusIn, Qt::TabFocusReason);  // as a Tab or FocusList brings it
    QApplication::sendEvent(Form.lvFiles, &Tabbed);
    ASSERT_NE(Form.lvFiles->currentItem(), nullptr);
    EXPECT_TRUE(Form.lvFiles->currentItem()->isSelected());
    EXPECT_EQ(Form.lvFiles->currentItem()->text(0), "withdrawn.bin");
    EXPECT_EQ(Buttons(Form), "001101 0%");
    QTest::keyClick(Form.lvFiles, Qt::Key_Down);  // the arrow keys move the selection as before
    // Reads the selection, not the current item: a row that is merely outlined would not satisfy
    // this.
    EXPECT_EQ(Form.lvFiles->selectedItems().value(0)->text(0), "gone.bin");
}

// The dialog opens with Browse focused: the read-only path box takes no keys a Tab brings it,
// so nothing typed goes into a field that drops it.
TEST(ShareWindowPublish, TheFocusStartsOnBrowseAndTabPassesThePathBy)
{
    SetMainWindowPPI(96);
    TPublishFileForm Form(nullptr, {"Crew"}, {{"{B}", "Bravo"}}, "{a}", RgbColor(0, 120, 215));
    Form.show();
    Form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
    EXPECT_EQ(QApplication::focusWidget(), Form.btnBrowse);
    for (int I = 0; I < 12; ++I) {
        // Each press goes to whichever widget holds the focus at that moment, so the loop walks
        // the real tab chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), Form.edtFile) << "after " << I + 1 << " Tab(s)";
    }
    // Alt+D is the keyboard shortcut of the description field and has to work from anywhere in the
    // dialog.
    QTest::keyClick(&Form, Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), Form.edtDesc);
}

TEST(ShareWindowPublish, ChecksSummaryAndAudience)
{
    SetMainWindowPPI(96);
    const QString Me = "{AAAAAAAA-0000-4000-8000-000000000001}";
    const QHash<QString, QString> Clients = {
        {Me, "Me"}, {"{C}", "charlie"}, {"{B}", "Bravo"}, {"{A}", "alpha"}, {"{D}", "Bravo"}};
    // The own GUID is passed in lower case while the table has it in upper case, so leaving out
    // the own station must ignore case.
    TPublishFileForm Form(nullptr, {"Network: North", "Crew"}, Clients, Me.toLower(), RgbColor(0, 120, 215));
    EXPECT_EQ(Form.windowTitle(), "Share on the network");
    // By name ignoring case, the own station left out, equal names on lines of their own.
    QStringList Lines;
    for (int I = 0; I < Form.clbClients->count(); ++I)
        Lines << Form.clbClients->item(I)->text();
    EXPECT_EQ(Lines, QStringList({"alpha", "Bravo", "Bravo", "charlie"}));
    // Runs parallel to the list rows and turns a ticked row back into a station. QHash has no
    // fixed order, so the two Bravos need a tie-break to stay put: {B} comes before {D}.
    EXPECT_EQ(Form.FClientGuids, QStringList({"{A}", "{B}", "{D}", "{C}"}));
    EXPECT_EQ(Form.lblSummary->text(), "Tick Everyone, or at least one group or client.");

    // Presses Publish, closes the message box that appears and returns its text, so each refusal
    // can be checked in one line.
    const auto Refusal = [&Form] { return AnswerMessageBox([&Form] { Form.PublishClick(); }); };
    EXPECT_EQ(Refusal(), "Choose the file to publish first.");
    Form.edtFile->setText("/no/such/file");
    EXPECT_EQ(Refusal(), "Choose the file to publish first.");
    QTemporaryDir Dir;
    const QString Big = Dir.filePath("big.bin");
    // 3145733 bytes: five over 3 MB, which the message shows as 3 MB, and above the 2 MB limit set
    // next.
    TouchFile(Big, QByteArray(3 * 1048576 + 5, 'x'));
    SetShareMaxBytes(2 * 1048576);
    // Nobody is ticked yet either, but the size is complained about first. The audience message
    // only comes once the limit is raised again.
    Form.edtFile->setText(Big);
    EXPECT_EQ(Refusal(), "That file is 3 MB. The most that can be shared is 2 MB (Settings > Shared Files).");
    SetShareMaxBytes(67108864);
    EXPECT_EQ(Refusal(), "Choose who may fetch the file: tick Everyone, or at least one group or client.");
    EXPECT_EQ(Form.result(), 0);  // still open

    Form.clbGroups->item(1)->setCheckState(Qt::Checked);
    // Row 3 is charlie in the sorted list, and the dialog must answer with {C}, the GUID at the
    // same place.
    Form.clbClients->item(3)->setCheckState(Qt::Checked);
    EXPECT_EQ(Form.lblSummary->text(), "Visible to the members of 1 group(s) and 1 client(s) - nobody else sees it.");
    EXPECT_EQ(Form.Groups(), QStringList({"Crew"}));
    EXPECT_EQ(Form.Clients(), QStringList({"{C}"}));
    QString Why;
    EXPECT_TRUE(Form.CheckPublish(Why)) << Why.toStdString();

    // Everyone greys the lists out and their ticks no longer count.
    Form.chkEveryone->setChecked(true);
    EXPECT_FALSE(Form.clbGroups->isEnabled());
    EXPECT_FALSE(Form.clbClients->isEnabled());
    EXPECT_EQ(Form.lblSummary->text(), "Every station on the network can see and fetch this file.");
    EXPECT_TRUE(Form.Groups().isEmpty());
    EXPECT_TRUE(Form.Clients().isEmpty());
    // Clearing Everyone puts the earlier ticks for Crew and charlie back into force. The
    // PublishClick at the end needs them, or it would be refused for want of an audience.
    Form.chkEveryone->setChecked(false);
    Form.edtDesc->setText(QString(250, 'd'));
    // Text set by code is cut at 200 characters as well, not only text that is typed.
    EXPECT_EQ(Form.edtDesc->text().size(), 200);
    Form.edtDesc->setText("Maps of the north sector");
    ShareScreenshot(&Form, "publish-dialog.png");
    Form.PublishClick();
    EXPECT_EQ(Form.result(), int(mrOk));
}

TEST(ShareWindowMenu, PublishFromTheSendMenuAndTheLinkGating)
{
    SetSharingOff(false);
    auto Form = MakeMainWindow();
    ASSERT_NE(Form->SharesPart().PublishItem(), nullptr);
    EXPECT_EQ(Form->SharesPart().PublishItem()->text(), "Share on the network...");
    EXPECT_TRUE(Form->SharesPart().PublishItem()->isEnabled());
    EXPECT_TRUE(Form->Menu(TMenuSlot::Send)->actions().contains(Form->SharesPart().PublishItem()));

    QTemporaryDir Dir;
    const QString Path = Dir.filePath("report.txt");
    TouchFile(Path, "report");
    QString Info;
    // Two dialogs follow each other within one trigger call: the publish dialog, then the message
    // that confirms it. The handlers are used in that order, and both must have run when trigger
    // returns.
    TModalAnswers Answers({[&Path](QDialog *ABox) {
                               auto *Dialog = dynamic_cast<TPublishFileForm *>(ABox);
                               ASSERT_NE(Dialog, nullptr);
                               Dialog->edtFile->setText(Path);
                               Dialog->chkEveryone->setChecked(true);
                               Dialog->btnPublish->click();
                           },
                           ReadMessageBox(Info)});
    Form->SharesPart().PublishItem()->trigger();
    EXPECT_EQ(Answers.Answered(), 2);
    EXPECT_EQ(Info, "Published: report.txt\r\n\r\nIt is in Send > Shared on the network, where it can also be withdrawn.");
    bool Found = false;
    // Looks in the catalogue itself, so the message alone does not count as success.
    for (const TShareEntry &E : Form->Core().FileShare()->Snapshot())
        Found = Found || (E.FileName == "report.txt" && E.Everyone && E.Status == ssPublished);
    EXPECT_TRUE(Found);

    // A satellite link: the item is off with its reason, and the log says so once; back on again.
    SetSharingOff(true);
    Form->ApplyLinkGating();
    // Applied twice on purpose: the second call finds the link unchanged and must not write the
    // log line again.
    Form->ApplyLinkGating();
    EXPECT_EQ(Form->SharesPart().PublishItem()->text(), "Share on the network (off on a satellite link)");
    EXPECT_FALSE(Form->SharesPart().PublishItem()->isEnabled());
    const QString Off = "File sharing is off on this BGAN satellite link (Settings > Network): nothing is offered, "
                        "fetched or passed on. Files can still be sent in a chat.";
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().count(Off), 1);
    SetSharingOff(false);
    Form->ApplyLinkGating();
    EXPECT_EQ(Form->SharesPart().PublishItem()->text(), "Share on the network...");
    EXPECT_TRUE(Form->SharesPart().PublishItem()->isEnabled());
    EXPECT_TRUE(NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().contains("File sharing is on again (Settings > Network)."));
}

// Opens the same tab by three routes: the menu item, the Swarm chip and the rail. It is closed in
// between, so each route has to open it and not merely bring it forward.
TEST(ShareWindowMenu, NetworkFilesTabFromTheRailAndTheChip)
{
    auto Form = MakeMainWindow();
    ASSERT_GE(Form->RailIndex(TRailEntry::Files), 0);
    Form->SharesPart().NetworkFilesItem()->trigger();
    EXPECT_EQ(Form->ViewKey(), LocalNetFilesKey);
    EXPECT_TRUE(Form->SharesPart().NetFilesOpen());
    EXPECT_GE(Form->OpenConvIndex(LocalNetFilesKey), 0);
    EXPECT_EQ(Form->Rail()->ActiveIndex(), Form->RailIndex(TRailEntry::Files));
    ShareScreenshot(Form.get(), "network-files-tab.png");
    Form->CloseLocalTab(LocalNetFilesKey);
    EXPECT_FALSE(Form->SharesPart().NetFilesOpen());
    // -1 means that no open conversation has this key, so closing really removed the tab.
    EXPECT_EQ(Form->OpenConvIndex(LocalNetFilesKey), -1);
    Form->ChipBarChipClick(Form->ChipIndex(TStatusChip::Swarm));
    EXPECT_EQ(Form->ViewKey(), LocalNetFilesKey);
    Form->CloseLocalTab(LocalNetFilesKey);
    Form->RailFilesClick();
    EXPECT_EQ(Form->ViewKey(), LocalNetFilesKey);
}

TEST(ShareWindowDone, ThreeAtOnceShowOldestFirstAndALockedOneAfterUnlocking)
{
    auto Form = MakeMainWindow();
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("a.bin");
    TouchFile(Path, "a");
    QStringList Shown;
    // Notes the file name and closes the dialog, which lets the next waiting notice come up.
    const auto Note = [&Shown](QDialog *ABox) {
        auto *Done = dynamic_cast<TDownloadDoneForm *>(ABox);
        ASSERT_NE(Done, nullptr);
        Shown << Done->lblFile->text();
        EXPECT_EQ(Done->windowTitle(), "Download complete");
        ABox->reject();
    };
    {
        TModalAnswers Answers({Note, Note, Note});
        // Three downloads end together: their events are queued one after the other.
        for (const char *Name : {"one.bin", "two.bin", "three.bin"})
            QTimer::singleShot(0, Form.get(), [&Form, Name, Path] { Form->ShareDownloadDone(QString(Name), Path, "Bravo"); });
        QElapsedTimer Wait;
        Wait.start();
        while (Answers.Answered() < 3 && Wait.elapsed() < 15000)
            QTest::qWait(20);
        // The third answer is counted while its dialog is still closing; this leaves time for the
        // window to finish before its waiting and showing states are read.
        QTest::qWait(50);
    }
    EXPECT_EQ(Shown, QStringList({"one.bin", "two.bin", "three.bin"}));
    EXPECT_EQ(Form->SharesPart().WaitingDoneNotices(), 0);
    EXPECT_FALSE(Form->SharesPart().ShowingDoneNotice());

    // Locked: the notice waits; after unlocking it shows.
    Form->Core().AppliedSettings().LockMode = lmPin;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    Form->ShareDownloadDone("four.bin", Path, "Bravo");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Form->SharesPart().WaitingDoneNotices(), 1);
    Shown.clear();
    {
        // Armed before unlocking, because the held notice may appear as soon as the lock is
        // lifted.
        TModalAnswers Answers({Note});
        Form->LockUnlocked();
        QElapsedTimer Wait;
        Wait.start();
        while (Answers.Answered() < 1 && Wait.elapsed() < 10000)
            QTest::qWait(20);
    }
    EXPECT_EQ(Shown, QStringList({"four.bin"}));
    Form->Core().AppliedSettings().LockMode = lmOff;

    // With the Network files tab open the tab shows it: no dialog, and nothing kept.
    Form->miNetworkFilesClick();
    Form->ShareDownloadDone("five.bin", Path, "Bravo");
    // The tab was opened just before and already shows the finished file, so the notice is dropped
    // and not queued for later.
    EXPECT_EQ(Form->SharesPart().WaitingDoneNotices(), 0);
}

TEST(ShareWindowDone, DialogTextsAndButtons)
{
    SetMainWindowPPI(96);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("Sector North Maps 2025.zip");
    TouchFile(Path, "zip");
    TDownloadDoneForm Form(nullptr, "Sector North Maps 2025.zip", Path, "Bravo");
    EXPECT_EQ(Form.lblTitle->text(), "A shared file has arrived");
    EXPECT_EQ(Form.lblFrom->text(), "Shared by Bravo, downloaded and checked.");
    EXPECT_TRUE(Form.btnOpenFile->isEnabled());
    EXPECT_TRUE(Form.btnOpenFolder->isEnabled());
    ShareScreenshot(&Form, "download-complete.png");
    QStringList Opened;
    SetDesktopOpener([&Opened](const QString &AMethod, const QUrl &AUrl) {
        Opened << AMethod + " " + AUrl.toLocalFile();
        return true;
    });
    Form.OpenFileClick();
    // Opening the file also closes the dialog with OK.
    EXPECT_EQ(Form.result(), int(mrOk));
    // Gone while the dialog is open: the button only closes it.
    QFile::remove(Path);
    Form.OpenFolderClick();
    SetDesktopOpener(nullptr);
    // Only the first click reached the desktop; after the file was removed, Open folder passed
    // nothing on.
    EXPECT_EQ(Opened, QStringList({"open " + Path}));

    // A file that is already gone when the dialog is built has both buttons disabled from the
    // start.
    TDownloadDoneForm Gone(nullptr, "x.bin", Dir.filePath("x.bin"), "Bravo");
    EXPECT_FALSE(Gone.btnOpenFile->isEnabled());
    EXPECT_FALSE(Gone.btnOpenFolder->isEnabled());
}
