// The stored state beside the settings: identity defaults, icon, style, adapter, remote
// stations, the one-time carrying over from the earlier name's key, and the version texts.

#include "app/UStoredState.h"

#include "tests/support/SettingsHome.h"

#include <QRegularExpression>

namespace {

// Checks how the small values kept beside the main settings are saved, read back and replaced by
// defaults when they are missing or unusable. The tests write the settings file as raw text or
// call a save function, then compare the loaded value, the raw stored value or both. The fixture
// adds nothing to TSettingsHome; several tests count on starting with no stored values, as they
// check that a key or file does not exist yet.
class UStoredState : public TSettingsHome
{
};

// Matches the whole text with braces and upper-case hex digits only, so a GUID in lower case
// fails.
const QRegularExpression GuidFormat("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");

}  // namespace

TEST_F(UStoredState, DefaultDisplayNameFromComputerAndUser)
{
    EXPECT_EQ(DefaultDisplayName("PC1", "anna"), "PC1-anna");
    // Both parts are trimmed, and the hyphen appears only when both are left.
    EXPECT_EQ(DefaultDisplayName(" PC1 ", ""), "PC1");
    EXPECT_EQ(DefaultDisplayName("", "anna"), "anna");
    // With both parts blank the name is "User" and a four-digit number without a leading zero. The
    // number can differ from call to call, hence the repetition.
    for (int I = 0; I < 20; ++I)
        EXPECT_TRUE(QRegularExpression("^User[1-9][0-9]{3}$").match(DefaultDisplayName(" ", "\t")).hasMatch());
}

TEST_F(UStoredState, OwnIdentityIsMadeOnceAndTheSavedNameWins)
{
    // The default name is built from these two variables, so they are fixed before the first load.
    TScopedEnv Computer("COMPUTERNAME", "PC1");
    TScopedEnv User("USERNAME", "anna");
    QString Name, Guid;
    LoadOwnIdentity(Name, Guid);
    EXPECT_EQ(Name, "PC1-anna");
    EXPECT_TRUE(GuidFormat.match(Guid).hasMatch()) << Guid.toStdString();
    EXPECT_EQ(StoredValue("MyGuid").toString(), Guid);  // saved at once
    // The made-up name is not stored, unlike the GUID, so it keeps following the computer and user
    // until a name is saved.
    EXPECT_FALSE(StoredValue("DisplayName").isValid());

    QString Again, SameGuid;
    LoadOwnIdentity(Again, SameGuid);
    EXPECT_EQ(SameGuid, Guid);

    SaveDisplayName("");  // an empty saved name still wins over the default
    LoadOwnIdentity(Again, SameGuid);
    EXPECT_EQ(Again, "");
    SaveMyGuid("{00000000-0000-0000-0000-000000000001}");
    LoadOwnIdentity(Again, SameGuid);
    EXPECT_EQ(SameGuid, "{00000000-0000-0000-0000-000000000001}");
}

TEST_F(UStoredState, SmallValuesReadBackOrFallBack)
{
    const QPair<QByteArray, int> Icons[] = {{"3", 3}, {"4", 4}, {"7", 0}, {"-1", 0}, {"car", 0}};
    for (const auto &[Stored, Want] : Icons) {
        // Written as raw text because SaveMyIcon takes a number and could not store "car".
        // Unusable values give icon 0.
        WriteSettingsFile("[General]\nMyIcon=" + Stored + "\n");
        EXPECT_EQ(LoadMyIcon(), Want) << Stored.constData();
    }
    SaveMyIcon(2);
    EXPECT_EQ(LoadMyIcon(), 2);

    EXPECT_EQ(ReadAppStyle(), "");
    SaveAppStyle("Windows10 Dark", false);
    SaveAppStyle("Windows", true);  // safe mode keeps the operator's own style
    EXPECT_EQ(ReadAppStyle(), "Windows10 Dark");

    EXPECT_EQ(LoadNetworkAdapter(), "");
    SaveNetworkAdapter("10.0.0.5");
    EXPECT_EQ(LoadNetworkAdapter(), "10.0.0.5");

    EXPECT_TRUE(LoadRemoteStations().isEmpty());
    // The file holds the line breaks as \n escapes, which QSettings turns into real ones; the
    // quotes keep the outer blanks. Loading splits at the breaks and drops empty pieces but does
    // not trim the others.
    WriteSettingsFile("[General]\nRemoteStations=\" 10.0.0.1\\n\\n10.0.0.2 \\n\"\n");
    EXPECT_EQ(LoadRemoteStations(), QStringList({" 10.0.0.1", "10.0.0.2 "}));  // pieces as stored
    // Saving is stricter than loading: it trims each address and leaves out blank ones, so four
    // entries become two lines.
    SaveRemoteStations({" 10.0.0.1 ", "", "  ", "10.0.0.2"});
    EXPECT_EQ(StoredValue("RemoteStations").toString(), "10.0.0.1\n10.0.0.2");
    SaveRemoteStations({});
    // An empty list is stored as an empty text; the key is not removed.
    EXPECT_EQ(StoredValue("RemoteStations"), QVariant(QString()));
    EXPECT_TRUE(LoadRemoteStations().isEmpty());
}

TEST_F(UStoredState, OldKeyIsCarriedOverOnce)
{
    // Six values of different kinds: QSettings reads @ByteArray(...) as bytes and "a, b" as a
    // string list.
    WriteSettingsFile("[General]\nDisplayName=Old name\nMyIcon=2\nBlob=@ByteArray(ab)\nEmpty=@ByteArray()\n"
                      "List=a, b\nNothing=\n",
                      OldKelvorKey);
    QString Line;
    ASSERT_TRUE(MigrateOldRegistryKey(Line));
    // The count covers the values found, not those written: four are copied, while Empty and List
    // are only counted.
    EXPECT_EQ(Line, "Settings carried over from the previous name: 6 value(s).");
    EXPECT_EQ(StoredValue("DisplayName").toString(), "Old name");
    EXPECT_EQ(StoredValue("MyIcon").toString(), "2");
    EXPECT_EQ(StoredValue("Blob").toByteArray(), "ab");
    EXPECT_EQ(StoredValue("Nothing"), QVariant(QString()));
    EXPECT_FALSE(StoredValue("Empty").isValid());  // counted, not written
    EXPECT_FALSE(StoredValue("List").isValid());
    EXPECT_TRUE(QFileInfo::exists(UserKeyFile(OldKelvorKey)));  // the old key stays

    // Once the current key exists nothing is copied again.
    WriteSettingsFile("[General]\nDisplayName=Changed\n", OldKelvorKey);
    // The existing current key alone stops the copying, even though the old one has changed since;
    // Line comes back empty.
    EXPECT_FALSE(MigrateOldRegistryKey(Line));
    EXPECT_TRUE(Line.isEmpty());
    EXPECT_EQ(StoredValue("DisplayName").toString(), "Old name");
}

TEST_F(UStoredState, NoOldKeyNothingToCarry)
{
    QString Line;
    EXPECT_FALSE(MigrateOldRegistryKey(Line));
    // Looking for an old key must not create the current one, since its existence would block a
    // later carry-over.
    EXPECT_FALSE(QFileInfo::exists(UserKeyFile(KelvorKey)));
}

TEST_F(UStoredState, VersionTexts)
{
    EXPECT_TRUE(QRegularExpression("^v\\d+\\.\\d+\\.\\d+ \\(build \\d+, 64-bit\\)$").match(VersionText()).hasMatch())
        << VersionText().toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(VersionNumberText()).hasMatch());
    // The text shows the first three of the four number parts. The blank after them makes sure the
    // third part ends there, so 1.2.3 does not match 1.2.30.
    EXPECT_TRUE(VersionText().startsWith("v" + VersionNumberText().section('.', 0, 2) + " "));
}

TEST_F(UStoredState, SameComputerAnswersAreRememberedPerStationWhateverTheyWere)
{
    const QString Yes = "{A0000000-0000-4000-8000-000000000001}", No = "{B0000000-0000-4000-8000-000000000002}";
    EXPECT_FALSE(SameComputerAsked(Yes));  // nobody asked yet: the key does not exist
    SaveSameComputerAnswer(Yes, true);
    SaveSameComputerAnswer(No, false);
    // An empty station id is not remembered, as the last check of this test shows.
    SaveSameComputerAnswer(QString(), true);
    EXPECT_TRUE(SameComputerAsked(Yes));
    EXPECT_TRUE(SameComputerAsked(No));  // a No counts as asked too
    EXPECT_FALSE(SameComputerAsked("{C0000000-0000-4000-8000-000000000003}"));
    EXPECT_FALSE(SameComputerAsked(QString()));
}
