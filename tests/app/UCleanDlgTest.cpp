// The Clean dialog offscreen: which rows can be ticked for which counts, the Clean button, the
// question and the report, counting again afterwards, the station list file it deletes, and
// its layout and colours.

#include "app/UCleanDlg.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "app/URetentionPurge.h"
#include "tests/support/QtPrinters.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {
// Drives the Clean dialog offscreen, with the fixture in the place of the dialog's owner. One
// callback hands the dialog the current FactsNow, the other records which parts it was told to
// remove and answers with ReportNow, so no chats or logs are really removed. Tests change these
// values between clicks and check the rows, the button and the report. Question boxes are modal,
// so their answer has to be queued before the click that opens them. The dialog palette is shared
// by the whole process, so the fixture sets a light one for each test and puts the former one
// back.
constexpr TColor CleanDlgLightBack = RgbColor(240, 240, 240);
constexpr TColor CleanDlgLightText = RgbColor(20, 20, 20);
constexpr TColor LightMuted = RgbColor(120, 120, 120);

TColor TextColour(const QWidget *AWidget)
{
    const QColor C = AWidget->palette().color(QPalette::WindowText);
    return RgbColor(C.red(), C.green(), C.blue());
}

void WriteFile(const QString &APath, const QByteArray &AData)
{
    QFile File(APath);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(AData);
}

// Answers the program's next question box with Yes or No and keeps its text.
void AnswerNextBox(bool AYes, QString *AText)
{
    // The shot fires once an event loop runs, which is the loop of the box itself, so this must be
    // called before the action that asks. AText has to live until then.
    QTimer::singleShot(0, [AYes, AText] {
        auto *Box = dynamic_cast<TAppMsgForm *>(QApplication::activeModalWidget());
        // Without a question box on screen the cast gives null; the assertion then ends the lambda
        // before the pointer is used.
        ASSERT_NE(Box, nullptr);
        if (AText)
            *AText = Box->Text();
        // Ends the box's modal loop with this result, so the code that asked carries on as if the
        // button had been pressed.
        Box->done(AYes ? mrYes : mrNo);
    });
}

class UCleanDlg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before Open, because a dialog takes its colours from the palette in force when
        // it is opened.
        SetDialogPalette(CleanDlgLightBack, CleanDlgLightText, LightMuted, false);
        ASSERT_TRUE(Downloads.isValid());
    }
    void TearDown() override { SetDialogPalette(FBack, FText, FMuted, FDark); }

    // A dialog over FactsNow whose executions are recorded.
    std::unique_ptr<TCleanForm> Open()
    {
        // Both callbacks hold the fixture's this pointer, so the form must not outlive the test
        // that opened it.
        return std::make_unique<TCleanForm>(
            nullptr,
            [this](TCleanFacts &AFacts) {
                ++FactReads;
                AFacts = FactsNow;
            },
            [this](TCleanTargets ATargets, QStringList &AReport) {
                // One entry for each confirmed run, holding all ticked parts as one set of bits.
                Executed << ATargets;
                AReport << ReportNow;
            });
    }

    // Copied anew on each count, so a test can change it while the dialog is open and see the new
    // numbers after the next count.
    TCleanFacts FactsNow;
    QStringList ReportNow;
    QList<TCleanTargets> Executed;
    int FactReads = 0;
    QTemporaryDir Downloads;

private:
    // Filled when the fixture is constructed, which is before SetUp changes the palette, so these
    // hold the values to go back to.
    const TColor FBack = DialogBackColor(), FText = DialogTextColor(), FMuted = DialogMutedColor();
    const bool FDark = DialogIsDark();
};
}  // namespace

TEST_F(UCleanDlg, EmptyStationOffersOnlyThePreferences)
{
    FactsNow.DownloadDir = Downloads.path();
    auto Form = Open();
    EXPECT_EQ(Form->windowTitle(), "Clean");
    EXPECT_EQ(Form->size(), QSize(640, 696));
    EXPECT_EQ(FactReads, 1);
    for (int T = 0; T < CleanTargetCount; ++T) {
        const auto Target = TCleanTarget(T);
        SCOPED_TRACE(CleanTargetName(Target).toStdString());
        // These three rows carry no count, so they can be ticked even on an empty station; the
        // others need something to remove.
        const bool Preference = Target == ctAppearance || Target == ctSettings || Target == ctIdentity;
        EXPECT_EQ(Form->Check(Target)->isEnabled(), Preference);
        EXPECT_EQ(TextColour(Form->NameLabel(Target)), Preference ? CleanDlgLightText : LightMuted);
    }
    EXPECT_EQ(Form->NameLabel(ctChats)->text(), "Chats   -   0 message(s)");
    EXPECT_EQ(Form->NameLabel(ctIdentity)->text(), "Station identity");
    EXPECT_FALSE(Form->CleanButton()->isEnabled());
    EXPECT_EQ(Form->Report()->toPlainText(), "Tick what should go, then press Clean.");

    Form->SelectAll();
    EXPECT_TRUE(Form->CleanButton()->isEnabled());
    EXPECT_FALSE(Form->Check(ctChats)->isChecked()) << "Select all leaves disabled rows alone";
    Form->SelectNone();
    EXPECT_FALSE(Form->CleanButton()->isEnabled());
    QTest::mouseClick(Form->NameLabel(ctChats), Qt::LeftButton);
    EXPECT_FALSE(Form->Check(ctChats)->isChecked()) << "the name of a disabled row does nothing";
    QTest::mouseClick(Form->NameLabel(ctSettings), Qt::LeftButton);
    EXPECT_TRUE(Form->Check(ctSettings)->isChecked());
    EXPECT_TRUE(Form->CleanButton()->isEnabled());
}

TEST_F(UCleanDlg, CountsAndLayout)
{
    WriteFile(Downloads.filePath("a.bin"), QByteArray(1000, 'a'));
    WriteFile(Downloads.filePath("b.bin"), QByteArray(2000, 'b'));
    ASSERT_TRUE(QDir(Downloads.path()).mkdir("sub"));
    WriteFile(Downloads.filePath("sub/c.bin"), QByteArray(5000, 'c'));
    // The values go in by position: 3 groups, 42 messages, 7 contacts, 2 stations, 2048 database
    // bytes, the folder, 1536 log bytes, 4 tasks. A new field in the middle of TCleanFacts would
    // shift them. Sizes are cut down to whole KB: the two files make 3000 bytes and show as 2 KB,
    // the log's 1536 as 1 KB.
    FactsNow = {3, 42, 7, 2, 2048, Downloads.path(), 1536, 4};
    auto Form = Open();
    const struct { TCleanTarget Target; QString Name; } Names[] = {
        {ctGroups, "Groups   -   3 here"},
        {ctChats, "Chats   -   42 message(s), database 2 KB"},
        {ctContacts, "Contacts   -   7 name(s)"},
        {ctFiles, "Received files   -   2 file(s), 2 KB"},  // the subfolder is not counted
        {ctLog, "Log   -   1 KB"},
        {ctStations, "Remote station addresses   -   2 address(es)"},
        {ctTasks, "Tasks   -   4 task(s)"},
    };
    for (const auto &N : Names) {
        EXPECT_EQ(Form->NameLabel(N.Target)->text(), N.Name);
        EXPECT_TRUE(Form->Check(N.Target)->isEnabled()) << N.Name.toStdString();
    }
    // Rows in two sections: the stored parts, then the preferences.
    const struct { TCleanTarget Target; int Top; } Rows[] = {
        {ctGroups, 114}, {ctChats, 152}, {ctStations, 304}, {ctTasks, 342}, {ctAppearance, 408}, {ctIdentity, 484}};
    // Rows are 38 pixels apart within a section: chats at 114 + 38 = 152, stations at 114 + 5 * 38
    // = 304. The preferences start again at 408, so identity is at 408 + 2 * 38 = 484. The
    // description's width of 589 is 640 less its left edge at 35 and a margin of 16.
    for (const auto &R : Rows) {
        EXPECT_EQ(Form->Check(R.Target)->geometry(), QRect(16, R.Top, 17, 17));
        EXPECT_EQ(Form->NameLabel(R.Target)->pos(), QPoint(35, R.Top + 1));
        EXPECT_EQ(Form->DescriptionLabel(R.Target)->geometry(), QRect(35, R.Top + 17, 589, 15));
    }
    // The lower end adds up to the window's height: the report ends at 566 + 76 = 642, the button
    // starts 10 below it, and 652 + 28 + 16 gives 696.
    EXPECT_EQ(Form->Report()->geometry(), QRect(16, 566, 608, 76));
    EXPECT_EQ(Form->CleanButton()->geometry(), QRect(426, 652, 100, 28));
    EXPECT_EQ(TextColour(Form->DescriptionLabel(ctIdentity)), RgbColor(208, 48, 48));
    EXPECT_EQ(TextColour(Form->DescriptionLabel(ctGroups)), LightMuted);
    EXPECT_TRUE(Form->DescriptionLabel(ctContacts)->text().endsWith(QChar(0x2026)) ||
                Form->DescriptionLabel(ctContacts)->text() == CleanTargetDescription(ctContacts))
        << "cut with an ellipsis when too long, else whole";

    QImage Header(640, 84, QImage::Format_RGB32);
    QPainter Painter(&Header);
    // Painted into an image so that single pixels can be read. The bin is centred at x 40 and half
    // the height, 42; the point at 5, 5 lies outside it and must keep the background colour.
    Form->PaintHeader(Painter, 640, 84);
    Painter.end();
    const QColor Accent = ToQColor(RgbColor(31, 56, 100));
    EXPECT_EQ(Header.pixelColor(40, 42 - 11), Accent) << "the bin's lid";
    EXPECT_EQ(Header.pixelColor(40, 42 + 5), Accent) << "the middle rib";
    EXPECT_EQ(Header.pixelColor(5, 5), ToQColor(CleanDlgLightBack));

    // Only a dialog opened from here on is dark. The red used for the identity warning gives way
    // to the palette's own text colour there.
    SetDialogPalette(RgbColor(0, 0, 0), RgbColor(0, 255, 0), RgbColor(0, 120, 0), true);
    auto Dark = Open();
    EXPECT_EQ(TextColour(Dark->DescriptionLabel(ctIdentity)), RgbColor(0, 255, 0)) << "readable on dark";
}

TEST_F(UCleanDlg, CleanAsksRemovesReportsAndCountsAgain)
{
    WriteFile(Downloads.filePath("a.bin"), "x");
    FactsNow = {0, 5, 0, 0, 0, Downloads.path(), 100, 0};
    auto Form = Open();
    Form->Check(ctFiles)->click();
    Form->Check(ctLog)->click();
    ASSERT_TRUE(Form->CleanButton()->isEnabled());

    QString Question;
    AnswerNextBox(false, &Question);
    Form->CleanButton()->click();
    EXPECT_EQ(Question, CleanQuestion(CleanBit(ctFiles) | CleanBit(ctLog)));
    // After No the ticks stay and nothing is counted again: the 2 reads checked further down are
    // the one at opening and the one after Yes.
    EXPECT_TRUE(Executed.isEmpty()) << "No removes nothing";
    EXPECT_TRUE(Form->Check(ctFiles)->isChecked());

    ReportNow = QStringList{"Received files: 1 file(s) removed, 1 bytes.", "Log: cleared (100 bytes)."};
    FactsNow.LogBytes = 0;  // what the owner counts afterwards
    AnswerNextBox(true, nullptr);
    Form->CleanButton()->click();
    EXPECT_EQ(Executed, QList<TCleanTargets>{CleanBit(ctFiles) | CleanBit(ctLog)});
    EXPECT_EQ(Form->Report()->toPlainText(), ReportNow.join('\n'));
    EXPECT_EQ(FactReads, 2);
    // The recording callback deletes nothing, so a.bin is still there and the row still has a file
    // to offer. The tick is therefore cleared by the finished run, not by a count of zero.
    EXPECT_FALSE(Form->Check(ctFiles)->isChecked());
    EXPECT_FALSE(Form->Check(ctLog)->isEnabled()) << "nothing left in the log";
    EXPECT_FALSE(Form->CleanButton()->isEnabled());

    // With no report lines from the owner, the dialog has to put in a sentence of its own.
    ReportNow.clear();
    Form->Check(ctAppearance)->click();
    AnswerNextBox(true, nullptr);
    Form->CleanClick();
    EXPECT_EQ(Form->Report()->toPlainText(), "Nothing was removed.");
}

TEST_F(UCleanDlg, SavedListFileIsDeletedAfterAWarning)
{
    const QString List = Downloads.filePath("stations.xml");
    const QString Other = Downloads.filePath("notes.xml");
    const QString Big = Downloads.filePath("big.xml");
    WriteFile(List, "<?xml version=\"1.0\"?>\n<Stations>\n</Stations>\n");
    WriteFile(Other, "<notes/>");
    // Begins like a station list but is 10 + 1048576 bytes long, just over 1 MiB, and must not be
    // taken for one.
    WriteFile(Big, "<stations>" + QByteArray(1048576, ' '));
    const struct { QString File; bool Looks; } Cases[] = {
        {List, true}, {Other, false}, {Big, false}, {Downloads.filePath("missing.xml"), false}};
    for (const auto &C : Cases)
        EXPECT_EQ(LooksLikeStationList(C.File), C.Looks) << C.File.toStdString();

    auto Form = Open();
    QString Question;
    AnswerNextBox(true, &Question);
    Form->DeleteListFile(List);
    EXPECT_EQ(Question, "Delete this file?\r\n\r\n" + List);
    EXPECT_FALSE(QFile::exists(List));
    // The leading line break shows that the line is added below the text already in the report.
    EXPECT_TRUE(Form->Report()->toPlainText().endsWith("\nDeleted " + List));

    AnswerNextBox(false, &Question);
    Form->DeleteListFile(Big);
    EXPECT_EQ(Question, "Delete this file?\r\n\r\n" + Big + "\r\n\r\nIt does not look like a Kelvor station list.");
    EXPECT_TRUE(QFile::exists(Big));

    // The question comes even for a file that is gone; the failure is reported only after Yes.
    AnswerNextBox(true, nullptr);
    Form->DeleteListFile(List);  // gone already
    EXPECT_TRUE(Form->Report()->toPlainText().contains("Could not delete " + List + "\n"));
}
