// The test station's map-object commands in the forms later tests use: a real kelvor-station
// process in a lab host, its library, a draft placed by symbol, and the six file operations.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Sends text commands to one station process and checks the JSON answers about its library, its
// objects and its files. The steps build on one another: the single draft placed early is what the
// later list and mission steps count, and the library version each check expects depends on the
// imports before it. Answers come back through one helper, so a failed command shows up as a test
// failure with its command line.
class MapObjectStation : public ConversationStations
{
protected:
    QJsonObject Ask(TStationProcess &AStation, const QString &ACommand, const char *AAnswer)
    {
        QJsonObject Reply;
        // A failed run is recorded but does not stop the test: the caller then gets an empty
        // object, whose values read as false, 0 or an empty text.
        EXPECT_TRUE(Run(AStation, ACommand, AAnswer, &Reply)) << ACommand.toStdString();
        return Reply;
    }
};
}  // namespace

TEST_F(MapObjectStation, CommandsPlaceListAndMoveObjectsThroughFiles)
{
    NEW_LAB_OR_SKIP(1);
    TStationSetup Setup;
    Setup.Name = "Hq_office";
    Setup.Guid = "{7A5C0000-0000-4000-8000-000000000001}";
    TStationProcess *Station = StartStation("hq_office", Setup, 0);
    ASSERT_NE(Station, nullptr);
    TStationProcess &Hq = *Station;
    QTemporaryDir Files;
    ASSERT_TRUE(Files.isValid());

    QJsonObject Lib = Ask(Hq, "obj-lib", "library");
    EXPECT_EQ(Lib.value("version").toInt(), 0);
    EXPECT_EQ(Lib.value("items").toArray().size(), 60);

    QJsonObject Made = Ask(Hq, "obj-new tank 52.5 5.25 Leopard 2", "obj");
    ASSERT_TRUE(Made.value("ok").toBool()) << Made.value("reason").toString().toStdString();
    const QString Id = Made.value("id").toString();
    EXPECT_EQ(Id.size(), 32);
    EXPECT_FALSE(Ask(Hq, "obj-new no_such 52 5 X", "obj").value("ok").toBool());
    // Latitude 91 lies beyond the pole, so the command must be refused although the symbol exists.
    EXPECT_FALSE(Ask(Hq, "obj-new tank 91 5 X", "obj").value("ok").toBool());

    QJsonArray Objects = Ask(Hq, "obj-list", "objects").value("objects").toArray();
    // One object, not three: the two refused commands left nothing behind.
    ASSERT_EQ(Objects.size(), 1);
    const QJsonObject O = Objects[0].toObject();
    EXPECT_EQ(O.value("id").toString(), Id);
    EXPECT_EQ(O.value("name").toString(), "Leopard 2");
    EXPECT_DOUBLE_EQ(O.value("lat").toDouble(), 52.5);
    EXPECT_DOUBLE_EQ(O.value("lon").toDouble(), 5.25);
    EXPECT_TRUE(O.value("draft").toBool());
    EXPECT_EQ(O.value("rev").toInt(), 0);
    EXPECT_EQ(O.value("owner").toString(), "Hq_office");

    const auto File = [&](const QString &AOp, const QString &AName, const QString &APass = QString()) {
        QString Line = "obj-file " + AOp + " " + Files.filePath(AName);
        // Null means that no passphrase was given, so the command ends with the path.
        if (!APass.isNull())
            Line += " " + APass;
        QJsonObject R = Ask(Hq, Line, "objFile");
        EXPECT_EQ(R.value("op").toString(), AOp);
        EXPECT_TRUE(R.value("ok").toBool()) << AOp.toStdString() << ": " << R.value("reason").toString().toStdString();
        return R.value("count").toInt();
    };
    EXPECT_EQ(File("export-klib", "lib.klib", "two\\swords"), 60);
    // One letter differs from the export's passphrase. Sent without the File helper, which expects
    // success.
    QJsonObject Wrong = Ask(Hq, "obj-file import-klib " + Files.filePath("lib.klib") + " two\\swordz", "objFile");
    EXPECT_FALSE(Wrong.value("ok").toBool());
    EXPECT_EQ(Wrong.value("reason").toString(), "the passphrase is wrong, or the file is damaged.");
    EXPECT_EQ(File("import-klib", "lib.klib", "two\\swords"), 60);
    // Only the import that worked counts: the version goes from 0 to 1, although two were tried.
    EXPECT_EQ(Ask(Hq, "obj-lib", "library").value("version").toInt(), 1);
    EXPECT_EQ(File("export-lib-gpkg", "lib.gpkg"), 60);
    EXPECT_EQ(File("import-lib-gpkg", "lib.gpkg"), 60);
    EXPECT_EQ(Ask(Hq, "obj-lib", "library").value("version").toInt(), 2);
    EXPECT_EQ(File("export-mission", "mission.gpkg"), 1);
    EXPECT_EQ(File("import-mission", "mission.gpkg"), 1);  // the own draft, saved in place
    EXPECT_EQ(Ask(Hq, "obj-list", "objects").value("objects").toArray().size(), 1);
    QJsonObject Bad = Ask(Hq, "obj-file rename " + Files.filePath("x"), "objFile");
    EXPECT_FALSE(Bad.value("ok").toBool());
}
