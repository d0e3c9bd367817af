// The application log without its windows: lines shown at once, kept until the database opens
// and then stored with the time they were logged, and the old plain-text log file moved into
// the database once.

#include "app/UAppLog.h"

#include "chat/UDataStore.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

const QString Key = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

QStringList StoredLines(TChatDataStore &AStore)
{
    QStringList Lines;
    AStore.GetLogLines(Lines);
    return Lines;
}

void WriteFile(const QString &APath, const QByteArray &ABytes)
{
    QFile File(APath);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(ABytes);
}

TEST(UAppLog, LinesWaitForTheDatabaseAndKeepTheirTime)
{
    QTemporaryDir Dir;
    TAppLog Log;
    QStringList Shown;
    Log.OnShown = [&Shown](const QString &S) { Shown << S; };
    Log.AddLog("first");
    Log.AddLog("SECURITY: second");
    ASSERT_EQ(Shown.size(), 2);
    EXPECT_TRUE(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] first$").match(Shown.at(0)).hasMatch())
        << Shown.at(0).toStdString();
    EXPECT_EQ(Log.PendingCount(), 2);

    TChatDataStore Store(Dir.filePath("chatapp.db"), Key);
    Log.FlushPendingLog(nullptr, Dir.path());  // no database: they keep waiting
    EXPECT_EQ(Log.PendingCount(), 2);
    Log.FlushPendingLog(&Store, Dir.path());
    EXPECT_EQ(Log.PendingCount(), 0);
    Log.AddLog("third");
    const QStringList Stored = StoredLines(Store);
    ASSERT_EQ(Stored.size(), 3);
    const QString Today = QDate::currentDate().toString("yyyy-MM-dd");
    EXPECT_TRUE(Stored.at(0).startsWith("[" + Today) && Stored.at(0).endsWith("] first")) << Stored.at(0).toStdString();
    EXPECT_TRUE(Stored.at(1).endsWith("] SECURITY: second"));
    EXPECT_TRUE(Stored.at(2).endsWith("] third"));
    EXPECT_EQ(Log.ShownLines(), Shown);
}

// Text from other stations reaches log lines: every control character and line separator
// becomes a space where a line enters the log, so no text can start a line of its own, on
// screen, in OnLine or in the database. Printable text (also non-Latin) is kept as it is.
TEST(UAppLog, ControlCharactersNeverStartALineOfTheirOwn)
{
    const struct {
        const char *What;
        QString Breaker;
    } Cases[] = {
        {"CR LF", "\r\n"},        {"LF", "\n"},          {"CR", "\r"},          {"NUL", QString(QChar(0))},
        {"tab", "\t"},            {"vertical tab", "\v"}, {"form feed", "\f"},   {"escape", "\x1b[2K"},
        {"DEL", "\x7f"},          {"NEL (C1)", QString(QChar(0x85))},            {"CSI (C1)", QString(QChar(0x9B))},
        {"line separator", QString(QChar(0x2028))},       {"paragraph separator", QString(QChar(0x2029))},
    };
    QTemporaryDir Dir;
    TChatDataStore Store(Dir.filePath("chatapp.db"), Key);
    TAppLog Log;
    Log.FlushPendingLog(&Store, Dir.path());
    QStringList Lines;
    Log.OnLine = [&Lines](const QString &S) { Lines << S; };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.What);
        const QString Text = "Task \"Bravo" + Case.Breaker + "SECURITY: forged line\" from \u00c5sa";
        Log.AddLog(Text);
        const QString Line = Lines.last();
        EXPECT_EQ(Line.size(), Text.size()) << "each character is replaced, none dropped or added";
        EXPECT_TRUE(Line.startsWith("Task \"Bravo")) << Line.toStdString();
        EXPECT_TRUE(Line.endsWith("SECURITY: forged line\" from \u00c5sa")) << Line.toStdString();
        for (const QChar C : Line)
            EXPECT_TRUE(C.unicode() >= 0x20 && C.unicode() != 0x7F && !(C.unicode() >= 0x80 && C.unicode() < 0xA0)
                        && C.unicode() != 0x2028 && C.unicode() != 0x2029)
                << "U+" << std::hex << int(C.unicode());
        EXPECT_FALSE(Log.ShownLines().last().contains(Case.Breaker));
    }
    Log.DetachStore();
    for (const QString &Stored : StoredLines(Store))
        EXPECT_FALSE(Stored.contains('\n') || Stored.contains('\r') || Stored.contains(QChar(0x2028)))
            << Stored.toStdString();
    EXPECT_EQ(TAppLog::OneLogLine("Alpha \u00e9\u4e2d ok"), "Alpha \u00e9\u4e2d ok");
}

// A burst of lines in one pass of the event loop (a station that finds many others at once)
// costs the database two transactions: the first line at once, the rest when the loop turns.
// Closing the store writes what still waits; the order is kept throughout.
TEST(UAppLog, ABurstOfLinesIsStoredInTwoTransactions)
{
    QTemporaryDir Dir;
    TChatDataStore Store(Dir.filePath("chatapp.db"), Key);
    TAppLog Log;
    Log.FlushPendingLog(&Store, Dir.path());
    int Commits = 0;
    sqlite3_commit_hook(
        Store.Connection().Handle(),
        [](void *ACount) {
            ++*static_cast<int *>(ACount);
            return 0;
        },
        &Commits);

    QStringList Want;
    for (int I = 0; I < 50; ++I) {
        Want << QString("line %1").arg(I);
        Log.AddLog(Want.last());
    }
    EXPECT_EQ(Commits, 1);
    EXPECT_EQ(StoredLines(Store).size(), 1);  // the first at once
    QCoreApplication::processEvents();
    EXPECT_EQ(Commits, 2);
    QStringList Stored = StoredLines(Store);
    ASSERT_EQ(Stored.size(), 50);
    for (int I = 0; I < 50; ++I)
        EXPECT_TRUE(Stored.at(I).endsWith("] " + Want.at(I))) << Stored.at(I).toStdString();

    // A line after the pass is stored at once again; lines still waiting at the close are written.
    Log.AddLog("after");
    Log.AddLog("waiting at the close");
    EXPECT_EQ(StoredLines(Store).size(), 51);
    Log.DetachStore();
    Stored = StoredLines(Store);
    ASSERT_EQ(Stored.size(), 52);
    EXPECT_TRUE(Stored.last().endsWith("] waiting at the close"));
    Log.AddLog("no store");
    EXPECT_EQ(Log.PendingCount(), 1);
    EXPECT_EQ(StoredLines(Store).size(), 52);
    sqlite3_commit_hook(Store.Connection().Handle(), nullptr, nullptr);
}

TEST(UAppLog, OldLogLineStamps)
{
    const struct
    {
        const char *Line;
        bool Stamped;
        const char *Text;
    } Cases[] = {
        {"[2024-03-05 07:08:09] hello  ", true, "hello"},
        {"[2024/03/05T07-08-09] separators are not looked at", true, "separators are not looked at"},
        {"[2024-13-05 07:08:09] month 13", false, ""},
        {"[2024-02-45 07:08:09] day 45", false, ""},
        {"[2024-03-05 25:08:09] hour 25", false, ""},
        {"[2024-03-05 07:08:09]x", false, ""},  // exactly 22 characters
        {"no stamp at all, but long enough to be one", false, ""},
        {"[abcd-03-05 07:08:09] letters", false, ""},
    };
    for (const auto &Case : Cases) {
        TDateTime Time = 0;
        QString Text;
        EXPECT_EQ(TAppLog::ParseOldLogLine(Case.Line, Time, Text), Case.Stamped) << Case.Line;
        if (Case.Stamped) {
            EXPECT_EQ(Text, Case.Text);
        }
    }
    TDateTime Time = 0;
    QString Text;
    ASSERT_TRUE(TAppLog::ParseOldLogLine("[2024-03-05 07:08:09] x y", Time, Text));
    EXPECT_EQ(QtFromDateTime(Time), QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
}

TEST(UAppLog, TheOldLogFileIsMovedOnceBeforeTheLinesOfThisRun)
{
    QTemporaryDir Dir;
    const QString OldFile = Dir.filePath("chatlog.txt");
    const QByteArray Old = "[2024-03-05 07:08:09] started\r\n"
                           "an unstamped line\n"
                           "[2024-13-45 10:00:00] impossible date\n"
                           "[2024-03-06 08:00:00] next day\n";
    WriteFile(OldFile, Old);

    TAppLog Log;
    Log.AddLog("before the database");
    TChatDataStore Store(Dir.filePath("chatapp.db"), Key);
    Log.FlushPendingLog(&Store, Dir.path());
    EXPECT_FALSE(QFile::exists(OldFile));
    QStringList Stored = StoredLines(Store);
    ASSERT_EQ(Stored.size(), 6) << Stored.join("\n").toStdString();
    EXPECT_EQ(Stored.at(0), "[2024-03-05 07:08:09] started");
    EXPECT_EQ(Stored.at(1), "[2024-03-05 07:08:09] an unstamped line");
    EXPECT_EQ(Stored.at(2), "[2024-03-05 07:08:09] [2024-13-45 10:00:00] impossible date");
    EXPECT_EQ(Stored.at(3), "[2024-03-06 08:00:00] next day");
    EXPECT_TRUE(Stored.at(4).endsWith("] before the database"));
    EXPECT_TRUE(Stored.at(5).endsWith("] Log: the old plain-text log file was moved into the encrypted database and "
                                      "deleted."));

    // The same file again (its delete had failed, say): deleted, its lines not added twice.
    WriteFile(OldFile, Old);
    TAppLog Next;
    Next.FlushPendingLog(&Store, Dir.path());
    EXPECT_FALSE(QFile::exists(OldFile));
    Stored = StoredLines(Store);
    EXPECT_EQ(Stored.filter("] started").size(), 1);
    EXPECT_EQ(Stored.filter("old plain-text log file was moved").size(), 2);
}

TEST(UAppLog, AFileThatCannotBeReadStaysAndIsReported)
{
    QTemporaryDir Dir;
    const QString OldFile = Dir.filePath("chatlog.txt");
    ASSERT_TRUE(QDir().mkpath(OldFile));  // a folder where the file should be: nothing to read
    TAppLog Log;
    TChatDataStore Store(Dir.filePath("chatapp.db"), Key);
    Log.FlushPendingLog(&Store, Dir.path());
    EXPECT_TRUE(QFileInfo(OldFile).isDir());
    const QStringList Stored = StoredLines(Store);
    ASSERT_EQ(Stored.size(), 1);
    EXPECT_TRUE(Stored.at(0).contains("] Log: the old log file could not be moved into the database ("));
}

}  // namespace
