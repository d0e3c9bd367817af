// The clean-up without its dialog, on a real database, download folder and settings file in a
// private home: what can be ticked, what each part removes and reports, and what stays.

#include "app/UCleanUp.h"

#include "platform/USettingsStore.h"
#include "app/UStoredState.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "tests/chat/StoreTestKit.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the clean-up on a real message store, settings and download folder inside a private home.
// The fixture owns all of these and lends the store and the settings to Clean as plain pointers,
// with a callback that collects its log lines. A test stores something, reads the facts, calls
// Execute with the bits of the chosen parts and compares the report with what is left on disk and
// in the store. The texts of the question and the counts are checked without any of this.
class UCleanUp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Data = Home.DataFolder();
        Settings = DefaultAppSettings(Data + "/ReceivedFiles");
        Store = std::make_unique<TChatDataStore>(Data + "/chatapp.db", KeyA);
        Clean.Store = Store.get();
        Clean.DataDir = Data;
        // Clean keeps the address, so a test may assign new values to Settings later and Clean
        // works with them, and its changes show up here.
        Clean.Settings = &Settings;
        Clean.OnLog = [this](const QString &S) { Log << S; };
    }

    // Members are destroyed from the last to the first, so Clean goes before the Store it points
    // to, and the Store before the home that holds its database file.
    TTempHome Home;
    QString Data;
    TAppSettings Settings;
    std::unique_ptr<TChatDataStore> Store;
    TCleanUp Clean;
    QStringList Log;
};

TEST_F(UCleanUp, WithNothingStoredOnlyThePreferencesCanBeTicked)
{
    const TCleanFacts Facts = Clean.Facts();
    int Files = 0;
    qint64 Bytes = 0;
    // The facts name only the folder; the number of files and their size are counted separately
    // and passed along with the facts.
    CountDownloadFiles(Facts.DownloadDir, Files, Bytes);
    EXPECT_EQ(Files, 0);
    for (int T = 0; T < CleanTargetCount; ++T) {
        const auto Target = TCleanTarget(T);
        const bool Preference = Target == ctAppearance || Target == ctSettings || Target == ctIdentity;
        EXPECT_EQ(CleanTargetEnabled(Target, Facts, Files), Preference) << CleanTargetName(Target).toStdString();
    }
}

TEST_F(UCleanUp, ReceivedFilesGoAndTheirSubfoldersAndTheDatabaseStay)
{
    // 1500 + 600 = 2100 bytes, shown as 2 KB. The file under keep is in neither number, because
    // only the folder's top level is counted and removed.
    TouchFile(Settings.DownloadDir + "/a.txt", QByteArray(1500, 'a'));
    TouchFile(Settings.DownloadDir + "/b.bin", QByteArray(600, 'b'));
    TouchFile(Settings.DownloadDir + "/keep/c.txt");
    InsertRow(*Store, TRowSpec());
    TCleanFacts Facts = Clean.Facts();
    int Files = 0;
    qint64 Bytes = 0;
    CountDownloadFiles(Facts.DownloadDir, Files, Bytes);
    EXPECT_EQ(Files, 2);
    EXPECT_EQ(Bytes, 2100);
    EXPECT_EQ(CleanFactText(ctFiles, Facts, Files, Bytes), "2 file(s), 2 KB");
    EXPECT_TRUE(CleanTargetEnabled(ctFiles, Facts, Files));

    QStringList Report;
    Clean.Execute(CleanBit(ctFiles), Report);
    EXPECT_EQ(Report, QStringList{"Received files: 2 file(s) removed, 2 KB."});
    EXPECT_EQ(Log, QStringList{"Clean: 2 received file(s) deleted (2 KB)."});
    EXPECT_TRUE(QFile::exists(Settings.DownloadDir + "/keep/c.txt"));
    EXPECT_EQ(Store->MessageCount(), 1);
}

TEST_F(UCleanUp, TheDatabaseSizeCountsItsWriteAheadLog)
{
    InsertRow(*Store, TRowSpec());
    // SQLite in write-ahead mode puts new rows into this second file first, so the size of
    // chatapp.db alone would leave them out.
    const QFileInfo Wal(Data + "/chatapp.db-wal");
    ASSERT_TRUE(Wal.exists());
    ASSERT_GT(Wal.size(), 0);  // the new row waits there until a checkpoint
    EXPECT_EQ(Clean.Facts().DatabaseBytes, QFileInfo(Data + "/chatapp.db").size() + Wal.size());
}

TEST_F(UCleanUp, ChatsAndLogGiveALineEachAndOneCompaction)
{
    InsertRow(*Store, TRowSpec());
    InsertRow(*Store, TRowSpec());
    Store->AddLogLine(LocalNow(), "a line");
    bool ViewEmptied = false, PanelEmptied = false;
    Clean.OnChatsCleared = [&] { ViewEmptied = true; };
    Clean.OnLogCleared = [&] { PanelEmptied = true; };
    QStringList Report;
    // Both parts delete from the same database, so it is compacted once after both, and that line
    // comes last in the report.
    Clean.Execute(CleanBit(ctChats) | CleanBit(ctLog), Report);
    ASSERT_EQ(Report.size(), 3) << Report.join("\n").toStdString();
    EXPECT_EQ(Report.at(0), "Chats: 2 message(s) removed.");
    // The 28 bytes are more than the 6 characters of "a line" written above, and the number
    // changes with that text.
    EXPECT_EQ(Report.at(1), "Log: cleared (28 bytes).");
    // Only the start is compared, since the size after compaction depends on the database.
    EXPECT_TRUE(Report.at(2).startsWith("Database: compacted, now "));
    EXPECT_EQ(Store->MessageCount(), 0);
    EXPECT_EQ(Store->LogBytes(), 0);
    EXPECT_TRUE(ViewEmptied && PanelEmptied);
}

TEST_F(UCleanUp, IdentityAndSettingsRemoveOnlyTheirValues)
{
    QString Name, Guid;
    // Called for its side effect; the values it returns are not used.
    LoadOwnIdentity(Name, Guid);  // stores a GUID
    SaveDisplayName("Alpha");
    SaveMyIcon(2);
    SaveRemoteStations({"10.0.0.5"});
    {
        // The inner block closes the key, after Flush has written it out, before the settings are
        // loaded again below.
        TRegKey Key;
        QString Why;
        ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why));
        Key.WriteInteger("ChunkKB", 2048);
        Key.WriteString("DownloadDir", Home.Path() + "/Elsewhere");
        Key.Flush(Why);
    }
    ASSERT_TRUE(QDir().mkpath(Home.Path() + "/Elsewhere"));
    // Loaded again so that the struct Clean points to holds the changed folder; otherwise the
    // return to the default checked below would prove nothing.
    Settings = LoadAppSettings(KelvorKey, Data + "/ReceivedFiles");
    ASSERT_EQ(Settings.DownloadDir, Home.Path() + "/Elsewhere");
    TouchFile(Data + "/identity.key");

    QStringList Report;
    Clean.Execute(CleanBit(ctIdentity) | CleanBit(ctSettings), Report);
    // Two settings, ChunkKB and DownloadDir. The identity values and the remote stations lie under
    // the same key but are not part of that number.
    EXPECT_EQ(Report, (QStringList{"Settings: 2 setting(s) removed, defaults applied.",
                                   "Station identity: cleared. A new one is generated at the next start."}));
    EXPECT_EQ(Settings.DownloadDir, Data + "/ReceivedFiles");
    TRegKey Key;
    QString Why;
    ASSERT_TRUE(Key.OpenUser(KelvorKey, false, Why));
    for (const char *Gone : {"MyGuid", "DisplayName", "MyIcon", "ChunkKB", "DownloadDir"})
        EXPECT_FALSE(Key.ValueExists(Gone)) << Gone;
    EXPECT_EQ(LoadRemoteStations(), QStringList{"10.0.0.5"}) << "remote stations are a part of their own";
    EXPECT_TRUE(QFile::exists(Data + "/identity.key")) << "the identity key stays";
}

TEST_F(UCleanUp, RemoteStationsAreEmptiedInTheStoreAndTheEngine)
{
    TChatEngine Engine("Here", Data + "/ReceivedFiles", QString(), 51501);
    // The addresses go into the running engine and into the stored list, because the clean-up has
    // to empty both. They are the same two, so the facts say 2 and not 4.
    Engine.SetRemoteStations({"10.0.0.5", "10.0.0.6"});
    SaveRemoteStations({"10.0.0.5", "10.0.0.6"});
    Clean.Engine = &Engine;
    EXPECT_EQ(Clean.Facts().Stations, 2);
    QStringList Report;
    Clean.Execute(CleanBit(ctStations), Report);
    EXPECT_EQ(Report, QStringList{"Remote stations: 2 address(es) removed."});
    EXPECT_TRUE(Engine.GetRemoteStations().isEmpty());
    EXPECT_TRUE(LoadRemoteStations().isEmpty());
}

TEST(UCleanUpTexts, QuestionAndFacts)
{
    EXPECT_EQ(CleanQuestion(CleanBit(ctChats) | CleanBit(ctLog)),
              "Remove the following from this computer?\r\n\r\n   - Chats\r\n   - Log\r\n\r\nThis cannot be undone.");
    const QString WithIdentity = CleanQuestion(CleanBit(ctGroups) | CleanBit(ctIdentity));
    EXPECT_TRUE(WithIdentity.contains("\r\n\r\nGroups you own are deleted for every station, not only here."));
    EXPECT_TRUE(WithIdentity.endsWith("the stations you were grouped with are told."));
    TCleanFacts Facts;
    Facts.Messages = 3;
    EXPECT_EQ(CleanFactText(ctChats, Facts, 0, 0), "3 message(s)");
    // The database part appears once the size is not zero; 1024 * 1024 bytes read as 1.0 MB.
    Facts.DatabaseBytes = 1048576;
    EXPECT_EQ(CleanFactText(ctChats, Facts, 0, 0), "3 message(s), database 1.0 MB");
    EXPECT_EQ(CleanFactText(ctIdentity, Facts, 0, 0), "");
}

}  // namespace
