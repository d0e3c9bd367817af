// The emergency wipe without its window, on a real data folder, database, settings file and
// user key in a private home: what is listed, what goes and what stays.

#include "app/UEmergencyWipe.h"

#include "platform/USettingsStore.h"
#include "chat/UDataStore.h"
#include "platform/userprotect.h"
#include "tests/chat/StoreTestKit.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Each test sets up a home of its own, records received files as FILE rows in a chat database,
// asks WipeFileList which of them lie in the download folder, and hands that list with the data
// folder to WipeAllData. The list has to be taken while the store is open, and the wipe runs after
// the store's scope has ended, because it removes the folder that holds the database. The checks
// then look at what is left on disk.
TEST(UEmergencyWipe, DestroysKeysFilesFolderAndSettingsButNothingOutside)
{
    TTempHome Home;
    const QString Data = Home.DataFolder();
    const QString Downloads = Data + "/ReceivedFiles";
    const QString Outside = Home.Path() + "/Documents/sent-from-here.txt";
    const QString OperatorFile = Home.Path() + "/Documents/not-received.txt";
    for (const QString &Path : {Data + "/database.key", Data + "/identity.key", Data + "/identity.key.copy",
                                Downloads + "/a.txt", Downloads + "/sub/b.txt", Outside, OperatorFile})
        TouchFile(Path);
    // A key file of zero length, so the wipe also meets a key without content.
    TouchFile(Data + "/empty.key", QByteArray());
    QString Why;
    ASSERT_TRUE(CreateUserMasterKey(Why)) << Why.toStdString();
    {
        TRegKey Key;
        ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why)) << Why.toStdString();
        Key.WriteString("DisplayName", "Alpha");
        ASSERT_TRUE(Key.Flush(Why)) << Why.toStdString();
    }
    // Without this check, the test for the file's absence after the wipe would also pass if it had
    // never been written.
    ASSERT_TRUE(QFile::exists(UserKeyFile(KelvorKey)));

    QStringList Files;
    {
        TChatDataStore Store(Data + "/chatapp.db", KeyA);
        // Outside has a row but lies in another folder, so only the folder test can keep it off
        // the list; OperatorFile has no row at all.
        for (const QString &Path : {Downloads + "/a.txt", Downloads + "/sub/b.txt", Outside}) {
            TRowSpec Row;
            Row.Kind = "FILE";
            Row.FilePath = Path;
            InsertRow(Store, Row);
        }
        Files = WipeFileList(&Store, Downloads);
        // Received files outside the download folder are never touched; a folder that merely
        // begins with the same name is not inside it.
        EXPECT_EQ(WipeFileList(&Store, Downloads.left(Downloads.size() - 1)), QStringList());
        // A folder that is empty, relative or blank must select nothing, even though the store
        // holds three rows.
        for (const QString &Unusable : {QString(), QString("relative/folder"), QString("   ")})
            EXPECT_TRUE(WipeFileList(&Store, Unusable).isEmpty()) << Unusable.toStdString();
    }
    // Sorted so that the comparison does not depend on the order in which the rows come back.
    Files.sort();
    EXPECT_EQ(Files, (QStringList{Downloads + "/a.txt", Downloads + "/sub/b.txt"}));
    EXPECT_TRUE(WipeFileList(nullptr, Downloads).isEmpty());

    WipeAllData(Data, Files);
    EXPECT_FALSE(QDir(Data).exists());
    EXPECT_TRUE(QFile::exists(Outside));
    EXPECT_TRUE(QFile::exists(OperatorFile));
    EXPECT_FALSE(QFile::exists(UserKeyFile(KelvorKey)));
    EXPECT_FALSE(UserMasterKeyExists());
}

// Chosen lies outside the data folder, so removing that folder cannot account for the loss of
// received.txt; its place in Files must. The notes have no row and stay.
TEST(UEmergencyWipe, ADownloadFolderElsewhereLosesOnlyTheListedFiles)
{
    TTempHome Home;
    const QString Data = Home.DataFolder();
    const QString Chosen = Home.Path() + "/Operator/Downloads";
    TouchFile(Chosen + "/received.txt");
    TouchFile(Chosen + "/own-notes.txt");
    QStringList Files;
    {
        TChatDataStore Store(Data + "/chatapp.db", KeyA);
        TRowSpec Row;
        Row.Kind = "FILE";
        Row.FilePath = Chosen + "/received.txt";
        InsertRow(Store, Row);
        Files = WipeFileList(&Store, Chosen);
    }
    WipeAllData(Data, Files);
    EXPECT_FALSE(QFile::exists(Chosen + "/received.txt"));
    EXPECT_TRUE(QFile::exists(Chosen + "/own-notes.txt"));
    EXPECT_FALSE(QDir(Data).exists());
}

}  // namespace
