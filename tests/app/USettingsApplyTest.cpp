// Taking applied settings: which follow-ups a new record needs, their order, saving, the
// process-wide values and send-rate cap, the engine's download folder and the log line.

#include "app/USettingsApply.h"

#include "net/UBandwidth.h"
#include "net/UChatCore.h"
#include "tests/support/SettingsHome.h"

#include <functional>

namespace {

// Feeds settings records to CompareAppSettings and TakeAppliedSettings and checks the trace they
// leave. RecordingSteps supplies callbacks that append a short word to Calls, and a test joins
// that list to compare the whole order as one text. What goes past the callbacks is read back from
// the modules, the engine and the stored settings. Calls and Logged collect until a test clears
// them, so a second run within one test needs a Calls.clear() first.
class USettingsApply : public TSettingsHome
{
protected:
    QString Downloads() const { return Home.Path() + "/received"; }

    // Steps that write what they are called with into Calls.
    TSettingsApplySteps RecordingSteps()
    {
        TSettingsApplySteps S;
        S.Key = KelvorKey;
        // Makes a callback that appends a fixed word. The inner lambda copies AWhat because the
        // argument is gone once Note returns; it also holds this, so the steps must not outlive
        // the fixture.
        const auto Note = [this](const QString &AWhat) { return [this, AWhat] { Calls << AWhat; }; };
        S.ReloadMap = Note("map");
        // Slot 2's passphrase goes into the trace, which shows that the callback received the new
        // record and not the one applied before.
        S.ApplyNetworks = [this](const TAppSettings &A) { Calls << "networks " + A.NetPass[1]; };
        S.SetQuarnAnswers = [this](int AView, int AControl) { Calls << QString("quarn %1 %2").arg(AView).arg(AControl); };
        S.ApplyLinkGating = Note("gating");
        S.ApplySpellSetting = Note("spell");
        S.UpdateAlarmPermission = Note("alarm");
        S.ApplyClassBanner = Note("banner");
        S.CheckTimeZone = Note("zone");
        S.PurgeOldData = Note("purge");
        // The text size the message list already uses. The rebuild runs when the record asks for
        // another one: 12 against 10 gives "font 12".
        S.MessageFontSize = 10;
        S.RebuildMessageList = [this](int ASize) { Calls << QString("font %1").arg(ASize); };
        // Only the word "log" enters the order; the text goes to Logged, which keeps the order
        // checks independent of its wording.
        S.Log = [this](const QString &ALine) { Calls << "log"; Logged << ALine; };
        return S;
    }

    QStringList Calls;
    QStringList Logged;
};

}  // namespace

TEST_F(USettingsApply, ChangesThatNeedFollowUps)
{
    struct TCase
    {
        const char *What;
        std::function<void(TAppSettings &)> Change;
        bool Networks, Zone, Retention;
    };
    // Every case changes one thing in the default record. The zone key starts as "UTC", so "utc"
    // shows that letter case is ignored, while a chunk size raises none of the three flags.
    const TCase Cases[] = {
        {"nothing", [](TAppSettings &) {}, false, false, false},
        {"chunk size only", [](TAppSettings &S) { S.ChunkKB = 64; }, false, false, false},
        {"passphrase in slot 2", [](TAppSettings &S) { S.NetPass[1] = "a new passphrase"; }, true, false, false},
        {"network name", [](TAppSettings &S) { S.NetName[3] = "Ops"; }, true, false, false},
        {"zone key letter case", [](TAppSettings &S) { S.ZoneKey = "utc"; }, false, false, false},
        {"zone key", [](TAppSettings &S) { S.ZoneKey = "W. Europe Standard Time"; }, false, true, false},
        {"zone check", [](TAppSettings &S) { S.ZoneCheck = false; }, false, true, false},
        {"message days", [](TAppSettings &S) { S.RetainMsgDays = 30; }, false, false, true},
        {"pinned kept", [](TAppSettings &S) { S.KeepPinned = false; }, false, false, true},
        {"file days", [](TAppSettings &S) { S.RetainFilesDays = 7; }, false, false, true},
        {"log days", [](TAppSettings &S) { S.RetainLogDays = 7; }, false, false, true},
        {"task days", [](TAppSettings &S) { S.RetainTasksDays = 7; }, false, false, true},
    };
    const TAppSettings Old = DefaultAppSettings(Downloads());
    for (const TCase &C : Cases) {
        TAppSettings New = Old;
        C.Change(New);
        const TSettingsChange Got = CompareAppSettings(Old, New);
        EXPECT_EQ(Got.Networks, C.Networks) << C.What;
        EXPECT_EQ(Got.Zone, C.Zone) << C.What;
        EXPECT_EQ(Got.Retention, C.Retention) << C.What;
    }
}

TEST_F(USettingsApply, FollowUpsRunInOrderAndOnlyOnAChange)
{
    TAppSettings Applied = DefaultAppSettings(Downloads());
    TAppSettings New = Applied;
    New.NetPass[1] = "correct horse battery";
    New.RetainLogDays = 14;
    New.MessageFontSize = 12;
    New.QuarnView = 2;
    New.QuarnControl = 0;
    TSettingsApplySteps Steps = RecordingSteps();
    // The call also takes New over into Applied, which is why the same call further down finds no
    // difference. A null engine is allowed.
    TakeAppliedSettings(Applied, New, nullptr, Steps);
    // The zone is unchanged here, so no "zone" appears between "banner" and "purge".
    EXPECT_EQ(Calls.join(", ").toStdString(),
              "map, networks correct horse battery, quarn 2 0, gating, spell, alarm, banner, purge, font 12, log");

    // The same record again: no network set-up, no purge; the text size is already in use.
    Calls.clear();
    // The steps carry the size in use, and the test must move it on itself. Left at 10, the second
    // run would rebuild the list again.
    Steps.MessageFontSize = 12;
    TakeAppliedSettings(Applied, New, nullptr, Steps);
    EXPECT_EQ(Calls.join(", ").toStdString(), "map, quarn 2 0, gating, spell, alarm, banner, log");

    // A new expected zone runs the zone check; parts that do not exist are left out.
    Calls.clear();
    New.ZoneKey = "Tokyo Standard Time";
    // An empty callback stands for a part that does not exist, and it must be skipped without
    // stopping the steps after it.
    Steps.ReloadMap = nullptr;
    Steps.SetQuarnAnswers = nullptr;
    TakeAppliedSettings(Applied, New, nullptr, Steps);
    EXPECT_EQ(Calls.join(", ").toStdString(), "gating, spell, alarm, banner, zone, log");
}

TEST_F(USettingsApply, AppliedRecordIsSavedAndInForce)
{
    TChatEngine Engine("Here", Downloads(), QString(), 0);
    TAppSettings Applied = DefaultAppSettings(Downloads());
    // The send cap and chunk size are process-wide, so a test that ran earlier may have left its
    // own. Applying the defaults gives a known start.
    ApplyAppSettings(Applied);
    ASSERT_EQ(SendRate(), 0);  // a fast network has no cap

    TAppSettings New = Applied;
    New.LinkIsRadio = true;
    New.LinkKind = 1;
    New.LinkKBs = 40;
    New.LinkUsePercent = 50;
    New.ChunkKB = 256;
    New.StreamThresholdMB = 8;
    New.ProgressThresholdMB = 3;
    New.DownloadDir = Home.Path() + "/elsewhere";
    New.NetPass[0] = "twelve chars or more";
    New.QuarnView = 7;  // kept within 0..2 for remote assistance
    TSettingsApplySteps Steps = RecordingSteps();
    TakeAppliedSettings(Applied, New, &Engine, Steps);

    EXPECT_EQ(Applied.LinkKBs, 40);
    // 40 KB/s is 40960 bytes a second, and half of that leaves a cap of 20480.
    EXPECT_EQ(SendRate(), 40 * 1024 * 50 / 100);
    EXPECT_EQ(FileChunkSize(), 256 * 1024);
    EXPECT_EQ(Engine.DownloadDir(), New.DownloadDir);
    // The view answer 7 is cut to 2; the control answer was not touched and passes as its default
    // 1.
    EXPECT_TRUE(Calls.contains("quarn 2 1"));
    ASSERT_EQ(Logged.size(), 1) << Logged.join('\n').toStdString();
    EXPECT_EQ(Logged[0], "Settings applied: 256 KB chunks, streaming above 8 MB, progress bar above 3 MB, downloads to "
                             + New.DownloadDir);

    // Read from the store and not from Applied, which would hold the new values even if nothing
    // had been saved.
    const TAppSettings Stored = LoadAppSettings(KelvorKey, Downloads());
    EXPECT_TRUE(Stored.LinkIsRadio);
    EXPECT_EQ(Stored.LinkKBs, 40);
    // A load replaces a stored folder that does not exist with the default, so this also needs
    // "elsewhere" to exist by now.
    EXPECT_EQ(Stored.DownloadDir, New.DownloadDir);
    EXPECT_EQ(Stored.NetPass[0], "twelve chars or more");

    // Back to a fast network: the cap goes.
    New.LinkIsRadio = false;
    // Kind and radio flag describe one choice and are changed together. The speed of 40 KB/s stays
    // in the record; the fast link alone lifts the cap.
    New.LinkKind = 0;
    TakeAppliedSettings(Applied, New, &Engine, Steps);
    EXPECT_EQ(SendRate(), 0);
}
