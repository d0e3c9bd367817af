// The Network page's rules without the window: presets, the result line, the offer to fit the
// largest shared file to the link, the speed test's stations and what its result sets.

#include "app/USettingsDlg.h"

#include <gtest/gtest.h>

// Kind 0 stands for a link without a limit, and kinds 1 to 3 each carry a preset. The checks go
// from the preset values to the cap worked out from speed and share, and then to the sentence that
// shows that cap.
TEST(USettingsLink, PresetsAndTheResultLine)
{
    // One Preset is reused for each call. LinkPreset returns false for kind 0 and for 4, the first
    // number past the known kinds, so its result has to be checked before the fields are read.
    TLinkPreset Preset;
    EXPECT_FALSE(LinkPreset(0, Preset)) << "the fast network keeps the shown speed";
    EXPECT_FALSE(LinkPreset(4, Preset));
    struct TCase
    {
        int Kind, KBs;
        bool InMB;
    };
    // ASSERT stops the test when a kind has no preset, since the field checks after it would then
    // compare leftover values.
    for (const TCase &Case : {TCase{1, 300, false}, TCase{2, 3072, true}, TCase{3, 50, false}}) {
        ASSERT_TRUE(LinkPreset(Case.Kind, Preset)) << Case.Kind;
        EXPECT_EQ(Preset.KBs, Case.KBs) << Case.Kind;
        EXPECT_EQ(Preset.InMB, Case.InMB) << Case.Kind;
        EXPECT_EQ(Preset.SharePercent, 50) << Case.Kind;
    }

    // The share is kept within 5..100 and the cap is never 0.
    struct TCap
    {
        int Link, Share, Cap;
    };
    // The share is clamped first, then the percentage is taken: 300 at 1% counts as 5% and gives
    // 15, and 300 at 250% counts as 100% and gives 300. 10 at 5% would be 0.5, so the result is
    // raised to 1.
    for (const TCap &Case : {TCap{300, 50, 150}, TCap{300, 1, 15}, TCap{300, 250, 300}, TCap{10, 5, 1}, TCap{1, 100, 1},
                             TCap{1048576, 100, 1048576}})
        EXPECT_EQ(LinkCapKBs(Case.Link, Case.Share), Case.Cap) << Case.Link << " at " << Case.Share << "%";

    // Kind 0 ignores the speed and share passed with it.
    EXPECT_EQ(LinkLimitText(0, 300, 50), "No limit: Kelvor sends as fast as the network allows.");
    EXPECT_EQ(LinkLimitText(1, 300, 50),
              "Kelvor will send at most 150 KB/s (" + FormatBitRate(150) + "), leaving 150 KB/s for everything else on the link.");
    EXPECT_EQ(LinkLimitText(2, 3072, 50),
              "Kelvor will send at most " + FormatSpeedKBs(1536) + " (" + FormatBitRate(1536) + "), leaving " +
                  FormatSpeedKBs(1536) + " for everything else on the link.");
}

TEST(USettingsLink, TheLargestSharedFileIsOfferedForTheLink)
{
    struct TCase
    {
        const char *What;
        int Kind, Current;
        bool Ask;
        int Target;
        const char *Starts;  // the text's start; "" for no text
    };
    // Kinds 1 and 3 aim at 16 MB and ask only when the current size is above it. Kinds 0 and 2 aim
    // at 64 MB and ask only when the size is exactly 16, so other values such as 8 or 20 stay as
    // they are. Kind 3 gives a text even when there is nothing to ask.
    const TCase Cases[] = {
        {"radio lowers 64", 1, 64, true, 16, "Over a slow radio link a large file holds up the link"},
        {"radio lowers 17", 1, 17, true, 16, "Over a slow radio link"},
        {"radio leaves 16", 1, 16, false, 16, ""},
        {"radio leaves 8", 1, 8, false, 16, ""},
        {"4G/5G raises exactly 16", 2, 16, true, 64, "On 4G/5G larger files are no problem."},
        {"4G/5G leaves 20", 2, 20, false, 64, ""},
        {"fast network raises 16", 0, 16, true, 64, "On a fast network larger files are no problem."},
        {"fast network leaves 8", 0, 8, false, 64, ""},
        {"BGAN lowers 64", 3, 64, true, 16, "Over BGAN, file sharing (Share on the network) is switched off"},
        {"BGAN at 16 only informs", 3, 16, false, 16, "Over BGAN, file sharing (Share on the network) is switched off"},
    };
    for (const TCase &Case : Cases) {
        const TShareLimitOffer Offer = ShareLimitOffer(Case.Kind, Case.Current, 300, 50);
        EXPECT_EQ(Offer.Ask, Case.Ask) << Case.What;
        EXPECT_EQ(Offer.TargetMB, Case.Target) << Case.What;
        // An empty start needs its own branch: startsWith with an empty string would also accept a
        // text that should not be there.
        if (*Case.Starts)
            EXPECT_TRUE(Offer.Text.startsWith(QLatin1String(Case.Starts))) << Case.What << ": " << Offer.Text.toStdString();
        else
            EXPECT_TRUE(Offer.Text.isEmpty()) << Case.What << ": " << Offer.Text.toStdString();
    }

    // The question names both sizes with their times at the rate Kelvor may use (150 KB/s).
    const TShareLimitOffer Radio = ShareLimitOffer(1, 64, 300, 50);
    EXPECT_TRUE(Radio.Text.contains("Lower the largest file to 16 MB?"));
    // The sizes are in bytes and the rate in bytes per second, hence 150 * 1024. 16 MB is 16777216
    // / 153600, about 109 seconds.
    EXPECT_TRUE(Radio.Text.contains("At the 150 KB/s Kelvor may use, 16 MB takes " +
                                    FormatDuration(16LL * 1048576, 150 * 1024) + "; 64 MB takes " +
                                    FormatDuration(64LL * 1048576, 150 * 1024) + "."))
        << Radio.Text.toStdString();
    // 50 KB/s at 50% gives the 25 KB/s expected in the text. For kind 3 the question is about the
    // size that triggers asking in a chat, not about the largest shared file.
    const TShareLimitOffer Sat = ShareLimitOffer(3, 64, 50, 50);
    EXPECT_TRUE(Sat.Text.contains("Lower the size from which Kelvor asks before sending a file in a chat to 16 MB?"));
    EXPECT_TRUE(Sat.Text.contains("At the 25 KB/s Kelvor may use")) << Sat.Text.toStdString();
    EXPECT_FALSE(ShareLimitOffer(3, 16, 50, 50).Text.contains("Lower"));
    // A share out of range is kept within 5..100 for the times too.
    EXPECT_TRUE(ShareLimitOffer(1, 64, 300, 0).Text.contains("At the 15 KB/s Kelvor may use"));
}

TEST(USettingsLink, SpeedTestCandidatesAreTheThreeQuickestOnlineStations)
{
    // A latency of -1 marks a station that has not been measured yet.
    auto Peer = [](const char *AName, const char *AIP, int ALatency, TPresenceStatus AStatus = psOnline) {
        TPeerInfo P;
        P.Guid = QString(AName) + "-guid";
        P.Name = AName;
        P.IP = AIP;
        P.LatencyMs = ALatency;
        P.Status = AStatus;
        return P;
    };
    // Five of these seven can be candidates, which is more than the three that are returned, so
    // both the order and the cut-off are tested.
    const QList<TPeerInfo> Peers = {
        Peer("unmeasured", "10.0.0.1", -1), Peer("slow", "10.0.0.2", 900), Peer("gone", "10.0.0.3", 1, psOffline),
        Peer("noaddress", " ", 1),          Peer("quick", "10.0.0.5", 5),  Peer("middle", "10.0.0.6", 50),
        Peer("away", "10.0.0.7", 20, psAway),
    };
    auto Names = [](const QList<TPeerInfo> &AList) {
        QStringList Result;
        for (const TPeerInfo &P : AList)
            Result << P.Name;
        return Result;
    };
    // Latencies 5, 20 and 50 win in that order, and being away does not rule a station out.
    EXPECT_EQ(Names(SpeedTestCandidates(Peers)), QStringList({"quick", "away", "middle"}));
    // An unmeasured station is still a candidate but comes after a measured one, even one at 900
    // ms; sorting the raw -1 would put it first.
    EXPECT_EQ(Names(SpeedTestCandidates({Peers[0], Peers[1]})), QStringList({"slow", "unmeasured"}));
    // Both have a latency of 1, yet being offline or having a blank address excludes them.
    EXPECT_TRUE(SpeedTestCandidates({Peers[2], Peers[3]}).isEmpty());
}

TEST(USettingsLink, AMeasuredSpeedSetsKindUnitAndShare)
{
    struct TCase
    {
        int Before, KBs, After;
        bool InMB;
    };
    // From 5120 KB/s up the kind becomes 0. Below that, kind 0 turns into 1, while 2 and 3 are
    // kept because they already describe a limited link. The unit switches separately, at 10240,
    // so 5120 is kind 0 but still shown in KB.
    const TCase Cases[] = {
        {0, 5120, 0, false}, {0, 5119, 1, false},  {2, 5119, 2, false}, {3, 300, 3, false},
        {1, 20000, 0, true}, {0, 10239, 0, false}, {0, 10240, 0, true}, {3, 5120, 0, false},
    };
    for (const TCase &Case : Cases) {
        const TSpeedTestOutcome Out = SpeedTestOutcome(true, Case.KBs, "Far", QString(), Case.Before);
        EXPECT_TRUE(Out.Ok);
        EXPECT_EQ(Out.Kind, Case.After) << Case.Before << " " << Case.KBs;
        EXPECT_EQ(Out.InMB, Case.InMB) << Case.KBs;
        EXPECT_EQ(Out.KBs, Case.KBs);
        EXPECT_EQ(Out.SharePercent, 40);
        EXPECT_EQ(Out.Text, Case.KBs < 5120
                                ? QString("Measured %1 to Far: a slow link; Kelvor may use 40%.").arg(FormatSpeedKBs(Case.KBs))
                                : QString("Measured %1 to Far: a fast network, no limit needed.").arg(FormatSpeedKBs(Case.KBs)));
    }
    // On failure the kind passed in comes back unchanged, and the error text is appended to the
    // message as it is.
    const TSpeedTestOutcome Failed = SpeedTestOutcome(false, 0, QString(), "Far: the station is no longer online", 2);
    EXPECT_FALSE(Failed.Ok);
    EXPECT_EQ(Failed.Kind, 2) << "the page keeps its values";
    EXPECT_EQ(Failed.Text, "Could not measure - Far: the station is no longer online");
}
