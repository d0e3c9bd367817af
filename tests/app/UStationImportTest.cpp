// Station lists received in a chat: which files are recognised, the import into the engine's
// remote stations (new addresses once, never this computer's own, invalid entries counted) with
// its summary, and a list as large as a received file may be, merged in time in step with it.

#include "app/UStationImport.h"

#include "net/UChatCore.h"
#include "tests/support/TempHome.h"
#include "tools/UStationList.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QString StationImportWrite(const TTempHome &AHome, const QString &AName, const QByteArray &ABytes)
{
    const QString Path = AHome.Path() + "/" + AName;
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly) || File.write(ABytes) != ABytes.size())
        ADD_FAILURE() << "cannot write " << Path.toStdString();
    return Path;
}

}  // namespace

TEST(UStationImport, ReceivedListsAreRecognisedAndMergedOnce)
{
    TTempHome Home;
    TChatEngine Engine("Here", Home.Path() + "/received", QString(), 0);
    Engine.SetRemoteStations({"10.0.0.1"});
    QStringList Log;
    const TStatusEvent Say = [&Log](const QString &ALine) { Log << ALine; };

    const QString List = StationImportWrite(
        Home, "north.xml",
        BuildStationListXml({{"10.0.0.1", "known"}, {"10.0.0.2", ""}, {"10.0.0.2", "twice"}, {"127.0.0.9", "here"},
                             {"radio-hq", "a name"}, {"10.0.0.3", ""}}));
    const QString Plain = StationImportWrite(Home, "plain.xml", "<?xml version=\"1.0\"?>\r\n<stations/>\r\n");
    const QString Empty = StationImportWrite(Home, "empty.xml", BuildStationListXml({}));
    EXPECT_TRUE(IsStationListFile(List, "Bert", Say));
    EXPECT_FALSE(IsStationListFile(Plain, "Bert", Say));
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_FALSE(IsStationListFile(Home.Path() + "/gone.xml", "Bert", Say));
    ASSERT_EQ(Log.size(), 1);
    EXPECT_TRUE(Log.at(0).startsWith("Station list gone.xml from Bert could not be read: ")) << Log.at(0).toStdString();

    QString Message;
    EXPECT_FALSE(ImportStationList(Engine, Plain, "Bert", false, Message, Say));
    EXPECT_TRUE(Message.isEmpty());
    ASSERT_TRUE(ImportStationList(Engine, List, "Bert", false, Message, Say));
    EXPECT_EQ(Message, "Station list imported: 2 address(es) added, 3 in the list now. 1 invalid entr(ies) ignored.");
    EXPECT_EQ(Engine.GetRemoteStations(), QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    ASSERT_TRUE(ImportStationList(Engine, List, "Bert", false, Message, Say));
    EXPECT_EQ(Message, "Station list imported: nothing new, all its addresses were already known (3 in the list). "
                       "1 invalid entr(ies) ignored.");
    ASSERT_TRUE(ImportStationList(Engine, Empty, "Bert", false, Message, Say));
    EXPECT_EQ(Message, "Station list received, but it holds no addresses. Nothing was imported.");
    EXPECT_EQ(Engine.GetRemoteStations().size(), 3);
}

// A received file may hold some 190,000 addresses (5 MiB). Checked on 100,000 already listed
// (the merge looks each one up) after the engine took all of them twice (it keeps each once):
// looked up one by one in the whole list, these take over two minutes.
TEST(UStationImport, AListOfAHundredThousandAddressesMergesInTimeInStepWithIt)
{
    TTempHome Home;
    TChatEngine Engine("Here", Home.Path() + "/received", QString(), 0);
    QList<TStationListEntry> Entries;
    QStringList Addresses;
    for (int I = 1; I <= 100000; ++I) {
        Addresses << QString("10.%1.%2.%3").arg(I >> 16).arg((I >> 8) & 255).arg(I & 255);
        Entries.append({Addresses.last(), QString()});
    }
    const QString List = StationImportWrite(Home, "large.xml", BuildStationListXml(Entries));

    QElapsedTimer Timer;
    Timer.start();
    Engine.SetRemoteStations(Addresses + Addresses);
    EXPECT_EQ(Engine.GetRemoteStations().size(), Addresses.size());
    QString Message;
    ASSERT_TRUE(ImportStationList(Engine, List, "Bert", false, Message, nullptr));
    EXPECT_EQ(Message,
              "Station list imported: nothing new, all its addresses were already known (100000 in the list).");
    EXPECT_LT(Timer.elapsed(), 30000);  // about 1 s, 5 s with the sanitizers
}
