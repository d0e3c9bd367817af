// The settings record: defaults, clamping, values of the wrong type, older values, saving
// with protected secrets, and what ApplyAppSettings pushes into the engine's modules.

#include "app/USettingsDlg.h"
#include "share/UFileShare.h"

#include "net/UBandwidth.h"
#include "net/UChatCore.h"
#include "net/UCompression.h"
#include "tests/support/SettingsHome.h"

#include <QRandomGenerator>
#include <functional>

namespace {

// Follows the settings record from the stored file through LoadAppSettings, back through
// SaveAppSettings and on into the modules with ApplyAppSettings. Tests write the file as raw text
// or save a record, load it, then compare single fields or the whole record through Dump. Notes
// gathered during a load tell a value that could not be used from one that was only clamped or
// missing. Protected secrets have a third state, stored but unreadable, which has to survive a
// save. The last tests cover the policy file, sub-keys and the texts for speeds and durations.
class USettingsDlg : public TSettingsHome
{
protected:
    // Builds a new record from the store on each call, so calling it after a save shows what was
    // really stored. The notes are optional.
    TAppSettings Load(QStringList *ANotes = nullptr) { return LoadAppSettings(KelvorKey, DefaultDir(), ANotes); }
    QString DefaultDir() const { return Home.Path() + "/received"; }
};

// Every field as text, so two records compare in one line and a difference shows its field.
QString Dump(const TAppSettings &S)
{
    // A field left out here is not compared, and the round-trip test would then miss its loss. Add
    // new fields of TAppSettings to the list that fits their type.
    QStringList Parts;
    for (int V : {S.ChunkKB, S.StreamThresholdMB, S.ProgressThresholdMB, S.MessageFontSize, S.ResendMaxAgeMin,
                  S.AutoResendOfflineMin, S.LinkKind, S.LinkKBs, S.LinkUsePercent, S.BroadcastIntervalSec,
                  S.ShareMaxMB, S.ShareSeedHours, S.RetainMsgDays, S.RetainFilesDays, S.RetainLogDays,
                  S.RetainTasksDays, S.LockMode, S.LockIdleMin, S.LateThresholdSec, S.QuarnView, S.QuarnControl})
        Parts << QString::number(V);
    for (bool B : {S.SkipCompressedTypes, S.LinkIsRadio, S.LinkInMB, S.ZoneCheck, S.KeepPinned, S.LockOnMinimize,
                   S.SpellCheck, S.ShowNotifications, S.LockPinUnreadable})
        Parts << (B ? "1" : "0");
    Parts << S.DownloadDir << S.ZoneKey << S.LockPinHash;
    // Three parts for each slot. The unreadable mark is included because two records with equal,
    // empty passphrases can still differ in it.
    for (int I = 0; I < NetSlotCount; ++I)
        Parts << S.NetPass[I] << S.NetName[I] << (S.NetPassUnreadable[I] ? "unreadable" : "");
    return Parts.join('|');
}

// One line or more of the settings file and the one field to look at after loading it.
struct TLoadCase
{
    const char *What;
    QByteArray Ini;
    // Returns a QVariant so that numbers, booleans and texts fit in the same table and compare
    // with Want directly.
    std::function<QVariant(const TAppSettings &)> Field;
    QVariant Want;
    bool Noted;  // a note names a value that could not be used
};

}  // namespace

TEST_F(USettingsDlg, NoKeyGivesEveryDefault)
{
    QStringList Notes;
    const TAppSettings S = Load(&Notes);
    EXPECT_EQ(Dump(S), Dump(DefaultAppSettings(DefaultDir())));
    EXPECT_EQ(S.ChunkKB, 1024);
    EXPECT_EQ(S.ZoneKey, "UTC");
    EXPECT_EQ(S.QuarnView, 1);
    // A missing key is the normal first start and not an unusable value, so it gives no note.
    EXPECT_TRUE(Notes.isEmpty()) << Notes.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(UserKeyFile(KelvorKey)));  // reading makes no file
}

TEST_F(USettingsDlg, ReadsAndClampsAsTheTablesGive)
{
    // Must be a folder that exists, because a load swaps a missing download folder for the
    // default.
    const QString Existing = Home.Path();
    // A number out of range is clamped without a note: 10 becomes 64 and 100000 becomes 8192.
    // Text, a list or a number beyond 32 bits counts as unusable and gives the default with a
    // note. LinkKind, when present, decides the radio flag; when absent or unusable it is taken
    // from that flag. An old LinkKbps is divided by 8, so 2400 gives 300, and 5 is raised to 1.
    const TLoadCase Cases[] = {
        {"below range", "ChunkKB=10", [](auto &S) { return S.ChunkKB; }, 64, false},
        {"above range", "ChunkKB=100000", [](auto &S) { return S.ChunkKB; }, 8192, false},
        {"wrong type", "ChunkKB=big", [](auto &S) { return S.ChunkKB; }, 1024, true},
        {"missing", "MessageFontSize=12", [](auto &S) { return S.ChunkKB; }, 1024, false},
        {"blanks around a number", "ChunkKB= 2048 ", [](auto &S) { return S.ChunkKB; }, 2048, false},
        {"beyond 32 bits", "ChunkKB=99999999999", [](auto &S) { return S.ChunkKB; }, 1024, true},
        {"answer above range", "QuarnViewAnswer=7", [](auto &S) { return S.QuarnView; }, 2, false},
        {"answer below range", "QuarnControlAnswer=-3", [](auto &S) { return S.QuarnControl; }, 0, false},
        {"interval below range", "BroadcastIntervalSec=1", [](auto &S) { return S.BroadcastIntervalSec; }, 2, false},
        {"font below range", "MessageFontSize=-5", [](auto &S) { return S.MessageFontSize; }, 7, false},
        {"auto resend may be 0", "AutoResendOfflineMin=0", [](auto &S) { return S.AutoResendOfflineMin; }, 0, false},
        {"speed below range", "LinkSpeedKBs=0", [](auto &S) { return S.LinkKBs; }, 1, false},
        {"share above range", "LinkUsePercent=200", [](auto &S) { return S.LinkUsePercent; }, 100, false},
        {"retention above range", "RetainMessagesDays=5000", [](auto &S) { return S.RetainMsgDays; }, 3650, false},
        {"retention wrong type", "RetainLogDays=@ByteArray(7)", [](auto &S) { return S.RetainLogDays; }, 0, true},
        {"idle above range", "LockIdleMin=241", [](auto &S) { return S.LockIdleMin; }, 240, false},
        {"late below range", "LateThresholdSec=1", [](auto &S) { return S.LateThresholdSec; }, 2, false},
        {"seed above range", "ShareSeedHours=169", [](auto &S) { return S.ShareSeedHours; }, 168, false},
        {"boolean 0", "SkipCompressedTypes=0", [](auto &S) { return S.SkipCompressedTypes; }, false, false},
        {"boolean non-zero", "RetainKeepPinned=2", [](auto &S) { return S.KeepPinned; }, true, false},
        {"boolean as true/false", "LockOnMinimize=true", [](auto &S) { return S.LockOnMinimize; }, true, false},
        {"boolean wrong type", "SpellCheck=maybe", [](auto &S) { return S.SpellCheck; }, true, true},
        {"zone of blanks", "TimeZoneKey=\"   \"", [](auto &S) { return S.ZoneKey; }, "UTC", false},
        {"zone untrimmed", "TimeZoneKey=\" Tokyo Standard Time\"", [](auto &S) { return S.ZoneKey; },
         " Tokyo Standard Time", false},
        {"zone wrong type (a list)", "TimeZoneKey=a, b", [](auto &S) { return S.ZoneKey; }, "UTC", true},
        {"LinkKind absent, radio on", "LinkIsRadio=1", [](auto &S) { return S.LinkKind; }, 1, false},
        {"LinkKind absent, radio on: radio", "LinkIsRadio=1", [](auto &S) { return S.LinkIsRadio; }, true, false},
        {"LinkKind 2 makes radio", "LinkKind=2\nLinkIsRadio=0", [](auto &S) { return S.LinkIsRadio; }, true, false},
        {"LinkKind 0 clears radio", "LinkKind=0\nLinkIsRadio=1", [](auto &S) { return S.LinkIsRadio; }, false, false},
        {"LinkKind above range", "LinkKind=9", [](auto &S) { return S.LinkKind; }, 3, false},
        {"LinkKind unusable, radio on", "LinkKind=x\nLinkIsRadio=1", [](auto &S) { return S.LinkKind; }, 1, true},
        {"old speed in kbit/s", "LinkKbps=2400", [](auto &S) { return S.LinkKBs; }, 300, false},
        {"old speed at least 1", "LinkKbps=5", [](auto &S) { return S.LinkKBs; }, 1, false},
        {"new speed wins", "LinkKbps=2400\nLinkSpeedKBs=50", [](auto &S) { return S.LinkKBs; }, 50, false},
        {"PIN lock without PIN is off", "LockMode=1", [](auto &S) { return S.LockMode; }, 0, false},
        {"Windows lock needs no hash", "LockMode=2", [](auto &S) { return S.LockMode; }, 2, false},
        {"download folder gone", "DownloadDir=/no/such/folder", [](auto &S) { return S.DownloadDir; },
         Home.Path() + "/received", false},
        {"download folder exists", "DownloadDir=" + Existing.toUtf8(), [](auto &S) { return S.DownloadDir; },
         Existing, false},
        {"names as stored", "NetName3=Ops room", [](auto &S) { return S.NetName[2]; }, "Ops room", false},
    };
    for (const TLoadCase &Case : Cases) {
        // Each case supplies the complete [General] group, so values of the case before it do not
        // mix in.
        WriteSettingsFile("[General]\n" + Case.Ini + "\n");
        QStringList Notes;
        const TAppSettings S = Load(&Notes);
        EXPECT_EQ(Case.Field(S), Case.Want) << Case.What;
        // Checked in both directions: an unusable value must be noted, and a clamped, missing or
        // converted one must not be.
        EXPECT_EQ(!Notes.isEmpty(), Case.Noted) << Case.What << ": " << Notes.join('\n').toStdString();
    }
}

TEST_F(USettingsDlg, SavedRecordReadsBackTheSame)
{
    // The folder has to exist and the values below have to lie within their ranges. Otherwise the
    // load would correct them and the comparison would fail although saving works.
    TAppSettings S = DefaultAppSettings(Home.Path());
    S.ChunkKB = 128;
    S.StreamThresholdMB = 300;
    S.ProgressThresholdMB = 7;
    S.SkipCompressedTypes = false;
    S.MessageFontSize = 14;
    S.ResendMaxAgeMin = 600;
    S.AutoResendOfflineMin = 0;
    // Kind and radio flag must agree, since a load sets the flag from the kind.
    S.LinkKind = 2;
    S.LinkIsRadio = true;
    S.LinkKBs = 256;
    S.LinkInMB = true;
    S.LinkUsePercent = 50;
    S.BroadcastIntervalSec = 30;
    S.ShareMaxMB = 16;
    S.ShareSeedHours = 0;
    S.ZoneCheck = false;
    S.ZoneKey = "W. Europe Standard Time";
    S.RetainMsgDays = 30;
    S.KeepPinned = false;
    S.RetainFilesDays = 31;
    S.RetainLogDays = 32;
    S.RetainTasksDays = 33;
    // Text that an INI file gives a meaning to: a comma separates list items, and equals signs and
    // brackets mark values and groups. Slot 2 stays empty to show that a gap is kept in place.
    S.NetPass = {"alpha passphrase", "", "gamma, with a comma", "=delta= [x]"};
    // Unquoted, the comma in "Field, north" would read back as a list of two items.
    S.NetName = {"HQ", "", "Field, north", ""};
    // Needs the hash set below; PIN mode without a stored PIN loads as 0.
    S.LockMode = 1;
    S.LockIdleMin = 0;
    S.LockOnMinimize = true;
    S.LockPinHash = "c2FsdHNhbHRzYWx0c2FsdA==:aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g=";
    S.LateThresholdSec = 60;
    S.SpellCheck = false;
    S.QuarnView = 0;
    S.QuarnControl = 2;
    S.ShowNotifications = false;

    QString Why;
    ASSERT_TRUE(SaveAppSettings(KelvorKey, S, &Why)) << Why.toStdString();
    QStringList Notes;
    // Compares the whole record, so a field that is saved but not loaded, or the reverse, shows up
    // here.
    EXPECT_EQ(Dump(Load(&Notes)), Dump(S));
    EXPECT_TRUE(Notes.isEmpty()) << Notes.join('\n').toStdString();

    // Nothing secret is in the file as it stands; the value names are the record's.
    QFile File(UserKeyFile(KelvorKey));
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QByteArray Raw = File.readAll();
    // Short pieces are searched, so a secret that was quoted or split would still be found. The
    // last two are the beginnings of both halves of the PIN hash.
    for (const char *Secret : {"alpha passphrase", "gamma", "delta", "aGFzaGhh", "c2FsdHNh"})
        EXPECT_FALSE(Raw.contains(Secret)) << Secret;
    // The first slot has no number in its value name, later slots do. The speed is stored as 256
    // in KB/s even though the window shows it in MB/s.
    for (const char *Name : {"NetPassphrase=", "NetPassphrase3=", "NetPassphrase4=", "NetName=", "NetName3=",
                             "LinkSpeedKBs=256", "LinkSpeedInMB=1", "TimeZoneCheck=0", "RetainMessagesDays=30",
                             "RetainKeepPinned=0", "QuarnViewAnswer=0", "QuarnControlAnswer=2", "LockPinHash="})
        EXPECT_TRUE(Raw.contains(Name)) << Name;
}

TEST_F(USettingsDlg, SaveDropsBlankSlotsAndOldValues)
{
    // An old file: the speed in kbit/s, an offset value, and a third slot whose passphrase is
    // plain text.
    WriteSettingsFile("[General]\nLinkKbps=2400\nTimeZoneOffsetMin=60\nNetPassphrase3=old\nNetName3=old\n");
    TAppSettings S = Load();
    EXPECT_EQ(S.LinkKBs, 300);
    EXPECT_TRUE(S.NetPassUnreadable[2]);  // "old" is no protected value
    // Without this call the save would keep the stored value, because an unreadable slot is left
    // as it is.
    ForgetUnreadablePassphrase(S, 2);     // the operator cleared the slot
    // A name of blanks counts as none, so its stored value is removed.
    S.NetName[2] = "   ";
    S.NetName[0] = "  Base  ";
    ASSERT_TRUE(SaveAppSettings(KelvorKey, S));
    // "NetPassphrase" belongs to the first slot, which never had a passphrase; an empty slot must
    // not leave an empty value behind.
    for (const char *Gone : {"LinkKbps", "TimeZoneOffsetMin", "NetPassphrase3", "NetName3", "NetPassphrase"})
        EXPECT_FALSE(StoredValue(Gone).isValid()) << Gone;
    EXPECT_EQ(StoredValue("NetName").toString(), "Base");
    // The old 2400 kbit/s now stands under the new name in KB/s, so dropping LinkKbps loses
    // nothing.
    EXPECT_EQ(StoredValue("LinkSpeedKBs").toString(), "300");
}

TEST_F(USettingsDlg, UnreadableSecretsStayStoredUntilEnteredAgain)
{
    TAppSettings S = DefaultAppSettings(DefaultDir());
    S.NetPass = {"first network pass", "second network pass", "", ""};
    S.LockMode = 1;
    S.LockPinHash = "c2FsdA==:aGFzaA==";
    ASSERT_TRUE(SaveAppSettings(KelvorKey, S));
    // The protected values are taken as stored, before the key changes, to check later that a save
    // did not write them anew.
    const QVariant Stored2 = StoredValue("NetPassphrase2");
    const QVariant StoredPin = StoredValue("LockPinHash");

    // A new user key (another account, a restored home): the stored values no longer open.
    QString Why;
    ASSERT_TRUE(DestroyUserMasterKey(Why)) << Why.toStdString();
    ASSERT_TRUE(CreateUserMasterKey(Why)) << Why.toStdString();
    QStringList Notes;
    TAppSettings Read = Load(&Notes);
    // Slots 3 and 4 were empty when saved and so are not marked; only a stored value that fails to
    // open counts.
    EXPECT_EQ(UnreadableNetSlots(Read), QList<int>({0, 1}));
    EXPECT_EQ(NetPassphrases(Read), QStringList({"", "", "", ""}));
    EXPECT_TRUE(Read.LockPinUnreadable);
    EXPECT_EQ(Read.LockMode, 0);  // a PIN that cannot be checked cannot lock the operator out
    EXPECT_TRUE(Notes.join('\n').contains("SECURITY: the lock screen PIN could not be read")) << Notes.join('\n').toStdString();

    // Saving what was read (another setting changed) keeps both protected values as they were.
    Read.ChunkKB = 2048;
    // Typing a passphrase settles slot 1 only. Slot 2 keeps its mark and must not be overwritten
    // with the empty text that the record shows for it.
    Read.NetPass[0] = "first entered again";
    ASSERT_TRUE(SaveAppSettings(KelvorKey, Read));
    EXPECT_EQ(StoredValue("NetPassphrase2"), Stored2);
    EXPECT_EQ(StoredValue("LockPinHash"), StoredPin);
    Read = Load();
    EXPECT_EQ(Read.NetPass[0], "first entered again");
    // Slot indexes count from 0, so this is the second network.
    EXPECT_EQ(UnreadableNetSlots(Read), QList<int>({1}));

    // Entered again, it is stored anew and reads back.
    Read.NetPass[1] = "second entered again";
    // A new hash replaces the unreadable one on saving, although the mark is still set in this
    // record.
    Read.LockPinHash = "bmV3:aGFzaA==";
    ASSERT_TRUE(SaveAppSettings(KelvorKey, Read));
    Read = Load();
    EXPECT_TRUE(UnreadableNetSlots(Read).isEmpty());
    EXPECT_EQ(Read.NetPass[1], "second entered again");
    EXPECT_EQ(Read.LockPinHash, "bmV3:aGFzaA==");
    EXPECT_FALSE(Read.LockPinUnreadable);

    // A passphrase value of the wrong type is unreadable too, never "no passphrase".
    WriteSettingsFile("[General]\nNetPassphrase4=a, b\nNetPassphrase2=@ByteArray(xyz)\n");
    // The comma turns the fourth value into a list, and the second is read as a byte array.
    // Neither is text, and both are marked instead of passing for an empty slot.
    EXPECT_EQ(UnreadableNetSlots(Load()), QList<int>({1, 3}));

    // So is every slot of a settings file that cannot be read at all.
    const QString File = UserKeyFile(KelvorKey);
    ASSERT_TRUE(QFile::remove(File));
    // A folder with the file's name makes reading fail for any account. Taking away the read
    // permission would not stop a test run as root.
    ASSERT_TRUE(QDir().mkpath(File));
    Notes.clear();
    Read = Load(&Notes);
    // Nothing tells which slots held a passphrase, so all four are marked.
    EXPECT_EQ(UnreadableNetSlots(Read), QList<int>({0, 1, 2, 3}));
    EXPECT_EQ(Read.ChunkKB, 1024);
    EXPECT_TRUE(Notes.join('\n').contains("cannot be read")) << Notes.join('\n').toStdString();
}

// Slots are indexed from 0 in the code and numbered from 1 in names the operator sees or the file
// holds.
TEST_F(USettingsDlg, NetworkSlotHelpers)
{
    TAppSettings A = DefaultAppSettings(DefaultDir());
    A.NetPass = {" alpha ", "", "beta", ""};
    A.NetName = {"", " Ops ", "", ""};
    // Passphrases come back trimmed, and empty slots keep their places, so an index still means
    // the same network.
    EXPECT_EQ(NetPassphrases(A), QStringList({"alpha", "", "beta", ""}));
    EXPECT_EQ(NetworkSlotName(A, 0), "Network 1");
    EXPECT_EQ(NetworkSlotName(A, 1), "Ops");
    EXPECT_EQ(NetPassValueName(0), "NetPassphrase");
    EXPECT_EQ(NetPassValueName(3), "NetPassphrase4");
    EXPECT_EQ(NetNameValueName(0), "NetName");
    EXPECT_EQ(NetNameValueName(1), "NetName2");
    TAppSettings B = A;
    EXPECT_TRUE(SameNetworkSettings(A, B));
    B.NetName[1] = "Ops";  // compared untrimmed
    EXPECT_FALSE(SameNetworkSettings(A, B));
    B = A;
    // The mark alone makes the settings differ, even with all names and passphrases equal.
    B.NetPassUnreadable[3] = true;
    EXPECT_FALSE(SameNetworkSettings(A, B));
}

TEST_F(USettingsDlg, GarbageSettingsFileStillStarts)
{
    QByteArray Garbage(20000, 0);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator Gen(7);
    for (char &C : Garbage)
        C = char(Gen.bounded(256));
    // The random bytes are followed by a proper group holding broken lines. "[[[" is not a number,
    // so the chunk size falls back to its default, while OtherValue can still be read.
    WriteSettingsFile(Garbage + "\n[General]\nChunkKB=[[[\n=\n\\\n@Variant(\\0\\0)\nOtherValue=1\n");
    const TAppSettings S = Load();
    EXPECT_EQ(S.ChunkKB, 1024);
    EXPECT_EQ(S.ZoneKey, "UTC");
    // Saving over it works and keeps the values of others that could be read.
    TAppSettings Changed = S;
    Changed.ChunkKB = 256;
    QString Why;
    ASSERT_TRUE(SaveAppSettings(KelvorKey, Changed, &Why)) << Why.toStdString();
    EXPECT_EQ(Load().ChunkKB, 256);
    // OtherValue is no field of the record; a save must leave such values in the file.
    EXPECT_EQ(StoredValue("OtherValue").toString(), "1");
}

TEST_F(USettingsDlg, ApplyPushesValuesIntoTheModules)
{
    TAppSettings S = DefaultAppSettings(DefaultDir());
    S.ChunkKB = 100000;  // not clamped by a load: apply keeps the chunk within its own bounds
    S.StreamThresholdMB = 2048;
    S.SkipCompressedTypes = false;
    S.LinkKind = 1;
    S.LinkIsRadio = true;
    S.LinkKBs = 100;
    S.LinkUsePercent = 50;
    // One second is below the shortest interval, so the module ends up at 2.
    S.BroadcastIntervalSec = 1;
    S.ShareMaxMB = 5000;
    S.ShareSeedHours = 12;
    ApplyAppSettings(S);
    // 100000 KB is cut to 8192 KB, which is 8388608 bytes.
    EXPECT_EQ(FileChunkSize(), 8388608);
    // 2048 MB is 2147483648 bytes, one more than a 32-bit int holds, hence the qint64 on both
    // sides of the limit checks.
    EXPECT_EQ(FileStreamThreshold(), qint64(2048) * 1048576);
    EXPECT_FALSE(SkipCompressedTypes());
    EXPECT_EQ(SendRate(), 100 * 1024 * 50 / 100);
    EXPECT_EQ(AnnounceIntervalSec(), 2);
    // The 5000 MB set above are cut to 1024 MB.
    EXPECT_EQ(ShareMaxBytes(), qint64(1024) * 1048576);
    EXPECT_EQ(PassOnHours(), 12);
    EXPECT_EQ(QuarnLinkKBs(), 100);

    // Kind 2 depends on its speed: 256 KB/s gives class 1 and 255 gives class 2. Kind 1 stays in
    // class 2 even at 5000 KB/s, and kind 3 also switches sharing off.
    const struct
    {
        int Kind;
        int KBs;
        int Class;
        bool ShareOff;
    } Links[] = {{0, 300, 0, false}, {2, 256, 1, false}, {2, 255, 2, false}, {1, 5000, 2, false}, {3, 5000, 2, true}};
    for (const auto &Link : Links) {
        S.LinkKind = Link.Kind;
        S.LinkIsRadio = Link.Kind != 0;
        S.LinkKBs = Link.KBs;
        ApplyAppSettings(S);
        EXPECT_EQ(QuarnLinkClass(), Link.Class) << Link.Kind << " " << Link.KBs;
        EXPECT_EQ(SharingOff(), Link.ShareOff) << Link.Kind;
        // Each kind but the fast network must have a cap, whatever its speed.
        EXPECT_EQ(SendRate() == 0, Link.Kind == 0) << Link.Kind;
    }

    // Checks the default values and also puts the process-wide modules back for the tests that run
    // after this one.
    ApplyAppSettings(DefaultAppSettings(DefaultDir()));
    EXPECT_EQ(FileChunkSize(), 1048576);
    EXPECT_EQ(FileStreamThreshold(), 16777216);
    EXPECT_TRUE(SkipCompressedTypes());
    EXPECT_EQ(SendRate(), 0);
    EXPECT_EQ(AnnounceIntervalSec(), 4);
    EXPECT_EQ(ShareMaxBytes(), 67108864);
}

TEST_F(USettingsDlg, PolicyFileComesFromTheConfigFolders)
{
    // The path lies below the test's home, so the policy written here does not touch the one of
    // the machine.
    const QString Path = Home.Path() + "/etc-xdg/Dravik IT/Kelvor/Policy.conf";
    EXPECT_EQ(PolicyFile(), Path);
    // Opening a file for writing does not create its folders, so they are made first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path).absolutePath()));
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("[General]\nBannerText=SECRET\n");
    // Closing writes out the buffered bytes, which the key opened below has to find.
    File.close();
    TRegKey Key;
    QString Why, Text;
    ASSERT_TRUE(Key.OpenPolicy(Why)) << Why.toStdString();
    EXPECT_TRUE(Key.ReadString("BannerText", Text));
    EXPECT_EQ(Text, "SECRET");
    EXPECT_FALSE(Key.ReadString("bannertext", Text));  // names are case-sensitive

    // Sub-keys are groups of the key's file.
    EXPECT_EQ(UserKeyFile("\\Software\\Dravik IT\\Kelvor\\HtmlView"), UserKeyFile(KelvorKey));
    // A name with ".." gives no path, so a key cannot lead out of the settings folder.
    EXPECT_TRUE(UserKeyFile("\\Software\\..\\x").isEmpty());
    TRegKey Sub;
    ASSERT_TRUE(Sub.OpenUser("\\Software\\Dravik IT\\Kelvor\\HtmlView", true, Why)) << Why.toStdString();
    Sub.WriteInteger("Zoom", 3);
    // Written and closed before the value is read back through StoredValue, so the check sees what
    // reached the file.
    ASSERT_TRUE(Sub.Flush(Why)) << Why.toStdString();
    Sub.Close();
    EXPECT_EQ(StoredValue("HtmlView/Zoom").toString(), "3");
    // Removes the group only; the key's other values share its file.
    ASSERT_TRUE(DeleteUserKey("\\Software\\Dravik IT\\Kelvor\\HtmlView", Why)) << Why.toStdString();
    EXPECT_FALSE(StoredValue("HtmlView/Zoom").isValid());
}

TEST(LinkTexts, SpeedsRatesAndDurations)
{
    // A KB is 1024 bytes, but kbit and Mbit count in thousands: 122 KB/s is 999424 bits and still
    // kbit, 123 is 1007616 and becomes Mbit. From 1024 on the speed is shown in MB/s with one
    // decimal, and a zero decimal is dropped, so 1075 gives "1 MB/s".
    const struct { int KBs; const char *Speed; const char *Bits; } Speeds[] = {
        {0, "0 KB/s", "about 0 kbit/s"},
        {100, "100 KB/s", "about 819 kbit/s"},
        {122, "122 KB/s", "about 999 kbit/s"},
        {123, "123 KB/s", "about 1 Mbit/s"},
        {300, "300 KB/s", "about 2.5 Mbit/s"},
        {1023, "1023 KB/s", "about 8.4 Mbit/s"},
        {1024, "1 MB/s", "about 8.4 Mbit/s"},
        {1075, "1 MB/s", "about 8.8 Mbit/s"},
        {1536, "1.5 MB/s", "about 12.6 Mbit/s"},
        {10240, "10 MB/s", "about 83.9 Mbit/s"},
    };
    for (const auto &C : Speeds) {
        EXPECT_EQ(FormatSpeedKBs(C.KBs), C.Speed) << C.KBs;
        EXPECT_EQ(FormatBitRate(C.KBs), C.Bits) << C.KBs;
    }
    // Minutes are rounded: 89 seconds give 1 and 90 give 2. Hours start at 3600 seconds, so 3599
    // still reads as 60 minutes. In the last row 104857600 / 307200 is about 341 seconds, or 5.7
    // minutes, shown as 6.
    const struct { qint64 Bytes; qint64 Rate; const char *Text; } Durations[] = {
        {59, 1, "under a minute"},
        {60, 1, "about 1 minutes"},
        {89, 1, "about 1 minutes"},
        {90, 1, "about 2 minutes"},
        {3599, 1, "about 60 minutes"},
        {3600, 1, "about 1 h 0 min"},
        {7500, 1, "about 2 h 5 min"},
        {120, 0, "about 2 minutes"},   // no rate counts as one byte a second
        {120, -5, "about 2 minutes"},
        {104857600, 307200, "about 6 minutes"},  // 100 MB at 300 KB/s
    };
    for (const auto &C : Durations)
        EXPECT_EQ(FormatDuration(C.Bytes, C.Rate), C.Text) << C.Bytes << " at " << C.Rate;
}
