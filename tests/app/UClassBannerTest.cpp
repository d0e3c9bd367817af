// The classification banner: the operator's values, the machine policy that locks them, the
// Alarm permission beside them.
#include "app/UClassBanner.h"

#include "platform/USettingsStore.h"
#include "tests/support/SettingsHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Checks how the banner settings are put together from two INI sources, the operator's own
// settings file and a machine policy, and how they are written back. A test writes the raw INI
// text or saves a settings value, loads the result and compares it field by field. The policy is
// looked up through XDG_CONFIG_DIRS, which points into the tests' own folders, so a test can place
// it, drop it or move it to a later folder. The Alarm permission is read and written in the same
// settings file, beside the banner values.
class UClassBanner : public TSettingsHome
{
protected:
    // The machine policy file with these INI lines; the tests' own XDG_CONFIG_DIRS holds it.
    static void WritePolicy(const QByteArray &AIni, const QString &AFile = PolicyFile())
    {
        // A fatal assertion leaves only this function, so nothing is written under /etc, but the
        // calling test goes on with the failure recorded.
        ASSERT_FALSE(AFile.startsWith("/etc/")) << "tests never write the real policy";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(AFile).absolutePath()));
        QFile File(AFile);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(AIni);
    }
};

TEST_F(UClassBanner, OperatorValuesAndPolicyMakeTheEffectiveBanner)
{
    // The back colour expected wherever neither the operator nor the policy gives one.
    const TColor Green = RgbColor(0, 122, 0);
    struct TCase
    {
        const char *What;
        QByteArray Operator;
        QByteArray Policy;  // empty: no policy file
        bool Enabled;
        QString Text;
        TColor Back;
        TColor Fore;
        int Position;
        bool Locked;
    };
    // Each row gives both files and the banner they must make together. BannerBack=255 reads as
    // clRed because the lowest byte of the stored number is the red part. In the row with the
    // damaged policy the operator's MINE stays and the policy's OTHER is not taken, yet Locked is
    // true.
    const TCase Cases[] = {
        {"nothing stored", "", "", false, "UNCLASSIFIED", Green, clWhite, 0, false},
        {"enabled without a text", "[General]\nBannerEnabled=1\n", "", true, "UNCLASSIFIED", Green, clWhite, 0, false},
        {"the operator's own values", "[General]\nBannerEnabled=1\nBannerText=SECRET\nBannerBack=255\nBannerFore=0\nBannerPos=1\n",
         "", true, "SECRET", clRed, clBlack, 1, false},
        {"a blank text is kept as it is without a policy", "[General]\nBannerEnabled=1\nBannerText=\"   \"\n", "", true,
         "   ", Green, clWhite, 0, false},
        {"a policy of only a blank text reads UNCLASSIFIED", "[General]\nBannerEnabled=1\nBannerText=MINE\n",
         "[General]\nBannerText=\"  \"\n", true, "UNCLASSIFIED", Green, clWhite, 0, true},
        {"a policy of only a position locks the operator's text", "[General]\nBannerEnabled=1\nBannerText=MINE\n",
         "[General]\nBannerPos=2\n", true, "MINE", Green, clWhite, 2, true},
        {"the policy overrides value by value", "[General]\nBannerEnabled=0\nBannerText=MINE\nBannerBack=255\n",
         "[General]\nBannerEnabled=1\nBannerText=CONFIDENTIAL\n", true, "CONFIDENTIAL", clRed, clWhite, 0, true},
        {"a position out of range reads as the top", "[General]\nBannerPos=5\n", "", false, "UNCLASSIFIED", Green, clWhite,
         0, false},
        {"a damaged policy value still locks", "[General]\nBannerEnabled=1\nBannerText=MINE\n",
         "[General]\nBannerEnabled=yes please\nBannerText=OTHER\n", true, "MINE", Green, clWhite, 0, true},
        {"a policy file without banner values locks nothing", "[General]\nBannerText=MINE\n", "[General]\nSomethingElse=1\n",
         false, "MINE", Green, clWhite, 0, false},
    };
    for (const TCase &Case : Cases) {
        WriteSettingsFile(Case.Operator);
        // The policy of the row before must go first, since an empty Policy writes no file and the
        // old one would still lock this row.
        QFile::remove(PolicyFile());
        if (!Case.Policy.isEmpty())
            WritePolicy(Case.Policy);
        const TBannerSettings S = LoadBannerSettings();
        EXPECT_EQ(S.Enabled, Case.Enabled) << Case.What;
        EXPECT_EQ(S.Text, Case.Text) << Case.What;
        EXPECT_EQ(S.Back, Case.Back) << Case.What;
        EXPECT_EQ(S.Fore, Case.Fore) << Case.What;
        EXPECT_EQ(S.Position, Case.Position) << Case.What;
        EXPECT_EQ(S.Locked, Case.Locked) << Case.What;
    }
}

TEST_F(UClassBanner, PolicyInALaterConfigFolderStillLocks)
{
    // The first folder of XDG_CONFIG_DIRS has no policy; the second has one.
    const QString First = Home.Path() + "/xdg-first", Second = Home.Path() + "/xdg-second";
    // Replaces the fixture's folder list for this test. The first folder is never created, so the
    // search must also get past a folder that does not exist.
    TScopedEnv Dirs("XDG_CONFIG_DIRS", (First + ":" + Second).toLocal8Bit());
    WritePolicy("[General]\nBannerText=FIXED\n", Second + "/Dravik IT/Kelvor/Policy.conf");
    const TBannerSettings S = LoadBannerSettings();
    EXPECT_TRUE(S.Locked);
    EXPECT_EQ(S.Text, "FIXED");
}

TEST_F(UClassBanner, SavedValuesReadBackAndLockedIsNeverStored)
{
    TBannerSettings S;
    S.Enabled = true;
    S.Text = "NATO RESTRICTED";
    S.Back = RgbColor(255, 200, 0);
    S.Fore = clBlack;
    S.Position = 2;
    // Set on purpose: with no policy file present, the load below must give false, which shows
    // that the lock comes from the policy and not from what was saved.
    S.Locked = true;
    ASSERT_TRUE(SaveBannerSettings(S));
    EXPECT_EQ(StoredValue("BannerEnabled").toString(), "1");
    EXPECT_FALSE(StoredValue("Locked").isValid());
    const TBannerSettings Back = LoadBannerSettings();
    EXPECT_TRUE(Back.Enabled);
    EXPECT_EQ(Back.Text, S.Text);
    EXPECT_EQ(Back.Back, S.Back);
    EXPECT_EQ(Back.Fore, S.Fore);
    EXPECT_EQ(Back.Position, 2);
    EXPECT_FALSE(Back.Locked);
}

TEST_F(UClassBanner, AlarmPermissionIsOnUnlessSwitchedOff)
{
    EXPECT_TRUE(ReadAlarmSendAllowed());  // no key
    WriteAlarmSendAllowed(false);
    EXPECT_EQ(StoredValue("AlarmSendAllowed").toString(), "0");
    EXPECT_FALSE(ReadAlarmSendAllowed());
    WriteAlarmSendAllowed(true);
    EXPECT_TRUE(ReadAlarmSendAllowed());
    // Text that is no number counts like a missing key and leaves the permission on; here only a
    // stored 0 turns it off.
    WriteSettingsFile("[General]\nAlarmSendAllowed=not a number\n");
    EXPECT_TRUE(ReadAlarmSendAllowed());
}

}  // namespace
