// Forwarding rules: matching, the stored JSON form and its reading back, the targets summary and
// the link's texts about rules and forwarded posts.

#include "link/ULinkRules.h"
#include "link/ULinkTexts.h"

#include <gtest/gtest.h>

namespace {

// Builds rules and posts with three small helpers and feeds them, mostly as tables of inputs and
// expected results, to the rule and text functions under test. The helpers set only the fields a
// case depends on, and each test then overrides bounds, filter or the enabled flag on its own
// copy. No state passes between the tests, so they can run in any order. The expected strings are
// exact, which means a change to the stored form or to the wording shows up here first.
TLinkRule GroupRule(const QString &AGroup, TLinkRuleKinds AKinds = lrkTranscript)
{
    TLinkRule R;
    R.Kinds = AKinds;
    R.Target.IsGroup = true;
    R.Target.Group = AGroup;
    R.Target.Name = AGroup;
    return R;
}

// The name may be empty: the text tests use that to reach the fallbacks for a station known only
// by its guid.
TLinkRule StationRule(const QString &AGuid, const QString &AName)
{
    TLinkRule R;
    R.Kinds = lrkFinding;
    R.Target.IsGroup = false;
    R.Target.Guid = AGuid;
    R.Target.Name = AName;
    return R;
}

// The default text does not contain "mayday", so a case that is about the filter has to pass its
// own text.
TLinkPost Post(const QString &AKind, qint64 AHz, const QString &AText = "call sign DK7XY")
{
    TLinkPost P;
    P.Kind = AKind;
    P.FreqHz = AHz;
    P.Text = AText;
    return P;
}

} // namespace

TEST(LinkRules, Matching)
{
    TLinkRule Band = GroupRule("Net");
    Band.FromHz = 144000000;
    Band.ToHz = 146000000;
    TLinkRule UpTo = GroupRule("Net");
    // The lower bound keeps its default of 0, which leaves that side open. A post at 1 Hz
    // therefore matches, but one at 0 Hz does not, because 0 means the post has no frequency and
    // cannot satisfy a bound.
    UpTo.ToHz = 30000000;
    // Both kinds are set so that the text and the transcript posts get as far as the filter. The
    // capitals here against "mayday relay" show that case is ignored.
    TLinkRule Filtered = GroupRule("Net", lrkTranscript | lrkText);
    Filtered.Filter = "MAYDAY";
    TLinkRule Off = GroupRule("Net");
    Off.Enabled = false;
    const TLinkRule Findings = GroupRule("Net", lrkFinding);
    // With all three kinds set and no bounds or filter, the post's kind is the only thing left
    // that can make "dfsuggest" and "position" fail.
    const TLinkRule AnyKind = GroupRule("Net", lrkTranscript | lrkFinding | lrkText);

    const struct {
        const char *Name;
        TLinkRule Rule;
        TLinkPost Post;
        bool Match;
    } Cases[] = {
        {"inside the band", Band, Post("transcript", 145500000), true},
        {"lower bound inclusive", Band, Post("transcript", 144000000), true},
        {"upper bound inclusive", Band, Post("transcript", 146000000), true},
        {"1 Hz above", Band, Post("transcript", 146000001), false},
        {"no frequency against a band", Band, Post("transcript", 0), false},
        {"only ToHz: 1 Hz", UpTo, Post("transcript", 1), true},
        {"only ToHz: at the bound", UpTo, Post("transcript", 30000000), true},
        {"only ToHz: no frequency", UpTo, Post("transcript", 0), false},
        {"filter in capitals, text in lower case", Filtered, Post("text", 0, "mayday relay"), true},
        {"filter against another text", Filtered, Post("text", 0, "all quiet"), false},
        {"filter, locale lower case of both sides", Filtered, Post("transcript", 0, "... MayDay ..."), true},
        {"rule off", Off, Post("transcript", 0), false},
        {"findings only against a transcript", Findings, Post("transcript", 0), false},
        {"findings only against a finding", Findings, Post("finding", 0), true},
        {"dfsuggest never matches", AnyKind, Post("dfsuggest", 145000000), false},
        {"position never matches", AnyKind, Post("position", 0), false},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(LinkRuleMatches(C.Rule, C.Post), C.Match) << C.Name;
}

TEST(LinkRules, JsonRoundTripAndCap)
{
    TLinkRules Rules;
    for (int I = 0; I < LinkRulesMax; ++I) {
        // Odd indexes give stations and even ones groups, with every second station left nameless:
        // 1 has no name, 3 is "Sté 3". The accents, quotes and, further down, the backslash in the
        // filter are there to force escaping in the JSON.
        TLinkRule R = I % 2 ? StationRule(QString("{A1B2-%1}").arg(I), I % 4 == 1 ? QString() : QString("St\u00e9 %1").arg(I))
                            : GroupRule(QString("Gr\u00fcppe \"%1\"").arg(I), lrkTranscript | lrkText);
        R.Enabled = I % 3 != 0;
        R.FromHz = I * 1000;
        // Multiples of 5 get an open upper bound, so rule 5 stores 5000 and 0, while rule 6 stores
        // 6000 and 12000.
        R.ToHz = I % 5 ? I * 2000 : 0;
        R.Filter = I % 2 ? QString() : QString("a\\b %1").arg(I);
        Rules << R;
    }
    const QString Json = LinkRulesToJson(Rules);
    for (const QChar C : Json)
        ASSERT_TRUE(C.unicode() >= 0x20 && C.unicode() < 0x80) << "stored rules are plain ASCII";
    const TLinkRules Back = LinkRulesFromJson(Json);
    ASSERT_EQ(Back.size(), LinkRulesMax);
    // Comparing the text written a second time covers all the fields at once and also requires a
    // stable key order and number format.
    EXPECT_EQ(LinkRulesToJson(Back), Json);  // byte-exact
    EXPECT_EQ(Back[1].Target.Guid, "{A1B2-1}");
    EXPECT_TRUE(Back[1].Target.Name.isEmpty());

    // Flags and frequencies are written as strings, an empty filter still gets its "text" key, and
    // a group target carries neither guid nor name.
    EXPECT_EQ(LinkRulesToJson({GroupRule("Net", lrkTranscript | lrkText)}),
              R"([{"enabled":"1","kinds":"transcript,text","fromHz":"0","toHz":"0","text":"","target":"group","group":"Net"}])");

    // 25 valid objects give the first 20.
    QString Many = "[";
    // The objects have no "target" key and are still read as groups. The comma goes in front of
    // all but the first.
    for (int I = 0; I < 25; ++I)
        Many += QString(I ? "," : "") + QString(R"({"kinds":"finding","group":"G%1"})").arg(I);
    const TLinkRules Capped = LinkRulesFromJson(Many + "]");
    ASSERT_EQ(Capped.size(), 20);
    EXPECT_EQ(Capped.first().Target.Group, "G0");
    EXPECT_EQ(Capped.last().Target.Group, "G19");
}

TEST(LinkRules, ReadingDamagedRules)
{
    // A bad entry costs only itself, while a bad document gives an empty list. "speech" is no
    // known kind and leaves the rule without kinds, a group of blanks is empty once trimmed, and
    // "Station" is not recognised as a station but survives because it has a group.
    const struct {
        const char *Name;
        const char *Json;
        int Count;
    } Cases[] = {
        {"not JSON", "[{", 0},
        {"an object, not an array", R"({"kinds":"text","group":"G"})", 0},
        {"non-objects skipped", R"([1,"x",null,[],{"kinds":"text","group":"G"}])", 1},
        {"empty kinds dropped", R"([{"kinds":"","group":"G"},{"kinds":"speech","group":"G"}])", 0},
        {"station without guid dropped", R"([{"kinds":"text","target":"station","name":"N"}])", 0},
        {"group without name dropped", R"([{"kinds":"text","target":"group","group":"  "}])", 0},
        {"target in other capitals is a group", R"([{"kinds":"text","target":"Station","group":"G"}])", 1},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(LinkRulesFromJson(C.Json).size(), C.Count) << C.Name;

    // The first object tests trimming, capitals and the unknown kind "x", which is skipped without
    // losing the two valid ones. The second has blanks around its values and a bare number for the
    // frequency.
    const TLinkRules R = LinkRulesFromJson(
        R"([{"kinds":" TRANSCRIPT , text ,x","fromHz":"-5","toHz":"1.5e6","text":"  hi  ","group":" G "},)"
        R"({"enabled":" 0 ","kinds":"finding","fromHz":7000,"target":"station","guid":" {G} ","name":" N "}])");
    ASSERT_EQ(R.size(), 2);
    EXPECT_TRUE(R[0].Enabled);  // absent reads as on
    EXPECT_EQ(R[0].Kinds, TLinkRuleKinds(lrkTranscript | lrkText));
    EXPECT_EQ(R[0].FromHz, 0);  // negative
    EXPECT_EQ(R[0].ToHz, 0);    // an exponent is not an integer
    EXPECT_EQ(R[0].Filter, "hi");
    EXPECT_EQ(R[0].Target.Group, "G");
    // The input has no name for the group, so the reader fills it from the group itself, just as
    // GroupRule does.
    EXPECT_EQ(R[0].Target.Name, "G");
    EXPECT_FALSE(R[1].Enabled);
    EXPECT_EQ(R[1].FromHz, 7000);  // a number as well as a string
    EXPECT_EQ(R[1].Target.Guid, "{G}");
    EXPECT_EQ(R[1].Target.Name, "N");
}

TEST(LinkRules, SummaryKeysCaptionsAndTexts)
{
    TLinkRule Off = GroupRule("Hidden");
    Off.Enabled = false;
    // The second "A" is merged, the disabled rule is left out, and the nameless station gets a
    // generic word instead of its guid.
    EXPECT_EQ(LinkTargetsSummary({GroupRule("A"), GroupRule("B"), GroupRule("A"), StationRule("{X}", ""), Off}),
              "A, B, a station");
    // Five different targets are over the limit of three names, so the remaining 5 - 3 = 2 are
    // only counted.
    EXPECT_EQ(LinkTargetsSummary({GroupRule("A"), GroupRule("B"), GroupRule("C"), GroupRule("D"), StationRule("{X}", "E")}),
              "A, B, C and 2 more");
    EXPECT_EQ(LinkTargetsSummary({}), "");
    EXPECT_EQ(EnabledRuleCount({GroupRule("A"), Off, GroupRule("B")}), 2);

    EXPECT_EQ(LinkTargetKey(GroupRule("Net").Target), "group:Net");
    // The guid is lowered in the key, so spellings that differ only in capitals give the same key.
    // The group name above keeps its capitals.
    EXPECT_EQ(LinkTargetKey(StationRule("{AB-CD}", "x").Target), "station:{ab-cd}");
    EXPECT_EQ(LinkTargetCaption(GroupRule("Net").Target), "group \"Net\"");
    EXPECT_EQ(LinkTargetCaption(StationRule("{AB}", "Harbour").Target), "station \"Harbour\"");
    EXPECT_EQ(LinkTargetCaption(StationRule("{AB}", "").Target), "station {AB}");

    TLinkRule Band = GroupRule("Net", lrkTranscript | lrkFinding | lrkText);
    Band.FromHz = 144000000;
    Band.ToHz = 146000000;
    Band.Filter = "mayday";
    TLinkRule UpTo = StationRule("{AB}", "Harbour");
    // This is the last value shown in kHz; the 1000000 Hz of the next rule is the first shown in
    // MHz.
    UpTo.ToHz = 999999;
    TLinkRule From = GroupRule("Net", lrkText);
    From.FromHz = 1000000;
    TLinkRule None = GroupRule("Net", 0);
    const struct {
        TLinkRule Rule;
        const char *Text;
    } Lines[] = {
        {Band, "Speech to text, findings, other texts on 144.000 MHz - 146.000 MHz containing \"mayday\" -> group \"Net\""},
        {UpTo, "Findings up to 999.999 kHz -> station \"Harbour\""},
        {From, "Other texts from 1.000 MHz -> group \"Net\""},
        {None, "Nothing -> group \"Net\""},
    };
    for (const auto &L : Lines)
        EXPECT_EQ(LinkRuleText(L.Rule), L.Text);

    EXPECT_EQ(LinkChatPrefix(Post("transcript", 145500000)), "[Speech to text 145.500 MHz] ");
    EXPECT_EQ(LinkChatPrefix(Post("transcript", 0)), "[Speech to text] ");
    // The 7 Hz must not appear: unlike the transcript, findings and other texts are prefixed
    // without a frequency.
    EXPECT_EQ(LinkChatPrefix(Post("finding", 7)), "[Sonvaro finding] ");
    EXPECT_EQ(LinkChatPrefix(Post("text", 7)), "[Sonvaro] ");
    // The carriage return and line feed each become a space, hence the two blanks after "line",
    // while the tab stays. The control character and outer blanks go, and the cleaned text gets
    // its own line above the body. When nothing is left after cleaning, as in the next case, that
    // line is omitted.
    EXPECT_EQ(LinkForwardText("body", " first line\r\nsecond\tline \x01"), "first line  second\tline\r\n[Sonvaro] body");
    EXPECT_EQ(LinkForwardText("body", " \r\n "), "[Sonvaro] body");
}
