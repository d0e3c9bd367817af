// The palette and the colour, length and name arithmetic of the custom-drawn interface, as
// tables of cases. Every test leaves UiColors as it found it, so the start-up palette can be
// checked whatever the order.

#include "ui/UModernUI.h"

#include "ui/UColorSchemes.h"
#include "tests/support/QtPrinters.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {
// Shared by the tests here because the functions under test read or write one global, UiColors.
// googletest builds a new fixture object for each test, so the palette is copied before the test
// body starts and put back after it.
class UModernUI : public ::testing::Test
{
protected:
    // Runs even when a test has failed, so a test that changes the palette needs no clean-up of
    // its own for UiColors. Other global state is not covered.
    void TearDown() override { UiColors = FSaved; }

private:
    // Has to be a copy. A reference would follow the changes the test makes, and TearDown would
    // then restore nothing.
    TUiPalette FSaved = UiColors;
};

// Gives a colour as lower-case hex digits so that a failure can be read. The lowest byte is red,
// so the text reads blue, green, red: pure red prints as 0000ff.
std::string ModernUIHex(TColor AColor)
{
    // Padding only fills up to six digits and cuts nothing, so a value that uses the top byte
    // shows all eight digits and can't pass for a plain colour.
    return QString::number(uint(AColor), 16).rightJustified(6, u'0').toStdString();
}

// Feeds in the base values of the start-up look; the remaining fields are derived from them. The
// last argument selects the single-colour mode.
void SetTerminalPalette()
{
    // The order is background, text, muted text, own bubble and its border, the other side's
    // bubble and its border, then the accent. Most neighbours have the same type, so swapped
    // arguments would still compile.
    SetUiPalette(0x001000, 0x00FF00, 0x009600, 0x002000, 0x006E00, 0x002000, 0x006E00, 0x00FF00,
                 true);
}

// Every colour field of a palette, named, so that a mismatch says which field is wrong.
std::vector<std::pair<const char *, TColor>> Fields(const TUiPalette &P)
{
    // Two lists made here are compared by index, which works because both come from this one
    // order. A colour field added to the palette goes unchecked until it is listed here too.
    return {{"Back", P.Back},
            {"Panel", P.Panel},
            {"Rail", P.Rail},
            {"Text", P.Text},
            {"Muted", P.Muted},
            {"Accent", P.Accent},
            {"OnAccent", P.OnAccent},
            {"Line", P.Line},
            {"Hover", P.Hover},
            {"Selected", P.Selected},
            {"Input", P.Input},
            {"ChipBack", P.ChipBack},
            {"BubbleMine", P.BubbleMine},
            {"BubbleMineBorder", P.BubbleMineBorder},
            {"BubbleTheirs", P.BubbleTheirs},
            {"BubbleTheirsBorder", P.BubbleTheirsBorder},
            {"BadgeBack", P.BadgeBack},
            {"BadgeText", P.BadgeText},
            {"Online", P.Online},
            {"Away", P.Away},
            {"Busy", P.Busy},
            {"Offline", P.Offline},
            {"Danger", P.Danger},
            {"Warning", P.Warning}};
}

// Compares the global palette with the wanted one. The checks are non-fatal, so a single run
// reports each field that differs.
void ExpectPalette(const TUiPalette &AWant)
{
    // The two flags are no colours and so are missing from the list of fields; they are compared
    // on their own.
    EXPECT_EQ(UiColors.IsDark, AWant.IsDark);
    EXPECT_EQ(UiColors.Mono, AWant.Mono);
    const auto Got = Fields(UiColors);
    const auto Want = Fields(AWant);
    for (size_t I = 0; I < Got.size(); ++I)
        EXPECT_EQ(ModernUIHex(Got[I].second), ModernUIHex(Want[I].second)) << Got[I].first;
}

// The green terminal look: the values the palette holds from the start.
const TUiPalette TerminalWant{.IsDark = true, .Mono = true, .Back = 0x001000, .Panel = 0x001800,
    .Rail = 0x000900, .Text = 0x00FF00, .Muted = 0x009600, .Accent = 0x00FF00,
    .OnAccent = 0x001000, .Line = 0x003600, .Hover = 0x002A00, .Selected = 0x003F00,
    .Input = 0x002100, .ChipBack = 0x002400, .BubbleMine = 0x003600, .BubbleMineBorder = 0x006E00,
    .BubbleTheirs = 0x002000, .BubbleTheirsBorder = 0x006E00, .BadgeBack = 0x00CA00,
    .BadgeText = 0x001000, .Online = 0x00FF00, .Away = 0x009300, .Busy = 0x00CF00,
    .Offline = 0x005300, .Danger = 0x00FF00, .Warning = 0x00FF00};

// With three equal channels the byte order doesn't matter, and the luminance equals the value
// itself, which makes thresholds easy to hit exactly.
constexpr TColor Gray(int AValue) { return RgbColor(AValue, AValue, AValue); }
}  // namespace

// Each channel moves from the first colour towards the second by the given fraction. Red to blue
// at 0.25 gives red 255 - 63.75 = 191.25, so 191, and blue 63.75, so 64.
TEST_F(UModernUI, BlendClampsAndRoundsHalvesToEven)
{
    struct TCase { TColor A, B; double F; TColor Want; };
    const TCase Cases[] = {
        {clBlack, clWhite, 0.5, Gray(128)},       // 127.5 rounds to the even 128
        {clBlack, RgbColor(1, 3, 5), 0.5, RgbColor(0, 2, 2)},  // 0.5, 1.5, 2.5 to even
        {clBlack, clWhite, -0.3, clBlack},         // below 0 is 0
        {clBlack, clWhite, 1.7, clWhite},          // above 1 is 1
        {clWhite, clBlack, 0.0, clWhite},
        {clRed, RgbColor(0, 0, 255), 0.25, RgbColor(191, 0, 64)},  // each channel apart
        {clBtnFace, clBlack, 0.0, Gray(240)},      // a system colour is resolved first
        {clNone, clBlack, 0.0, clWhite},           // a plain red-green-blue result
    };
    for (const TCase &C : Cases) {
        EXPECT_EQ(ModernUIHex(BlendColor(C.A, C.B, C.F)), ModernUIHex(C.Want))
            << ModernUIHex(C.A) << " to " << ModernUIHex(C.B) << " at " << C.F;
        // The two names have to stay interchangeable, so the raw values are compared for every
        // case, including those outside 0 to 1.
        EXPECT_EQ(MixColors(C.A, C.B, C.F), BlendColor(C.A, C.B, C.F));  // the chat views' name
    }
}

TEST_F(UModernUI, LuminanceDecidesTheTextColour)
{
    struct TCase { TColor C; int Luminance; TColor Text; };
    // The wanted numbers fit weights of 30, 59 and 11 percent for red, green and blue with the
    // fraction dropped: green 150.45 gives 150, red 76.5 gives 76 and blue 28.05 gives 28.
    // Rounding to nearest would turn red into 77.
    const TCase Cases[] = {
        {0x00FF00, 150, clBlack},  // pure green
        {0xFF0000, 28, clWhite},   // pure blue
        {0x0000FF, 76, clWhite},   // pure red
        {clWhite, 255, clBlack},
        {clBlack, 0, clWhite},
        {Gray(140), 140, clBlack},  // the threshold itself
        {Gray(139), 139, clWhite},
        {clWindow, 255, clBlack},  // a system colour is resolved first
    };
    for (const TCase &C : Cases) {
        EXPECT_EQ(Luminance(C.C), C.Luminance) << ModernUIHex(C.C);
        EXPECT_EQ(ColorLuminance(C.C), C.Luminance) << ModernUIHex(C.C);
        // Text turns black from luminance 140 upwards, not from the middle of the range, so pure
        // green takes black text while pure red takes white.
        EXPECT_EQ(ModernUIHex(ContrastTextColor(C.C)), ModernUIHex(C.Text)) << ModernUIHex(C.C);
    }
}

TEST_F(UModernUI, OffsetClampsEachChannelAndDistanceSumsThem)
{
    struct TOffset { TColor C; int Delta; TColor Want; };
    const TOffset Offsets[] = {
        {Gray(100), 20, Gray(120)},
        {RgbColor(250, 10, 128), 10, RgbColor(255, 20, 138)},  // red stops at 255
        {RgbColor(250, 10, 128), -20, RgbColor(230, 0, 108)},  // green stops at 0
        {clWhite, 300, clWhite},
        {clWhite, INT_MIN, clBlack},  // no overflow on the way
        {clBlack, INT_MAX, clWhite},
        {clBtnFace, 0, Gray(240)},     // a system colour is resolved first
    };
    for (const TOffset &C : Offsets)
        EXPECT_EQ(ModernUIHex(OffsetColor(C.C, C.Delta)), ModernUIHex(C.Want)) << ModernUIHex(C.C) << " by " << C.Delta;

    struct TDistance { TColor A, B; int Want; };
    // The distance is the sum of the absolute channel differences, so it runs from 0 to 3 * 255 =
    // 765 and the order of the two colours doesn't matter: 10 + 100 + 0 = 110 both ways.
    const TDistance Distances[] = {
        {clBlack, clWhite, 765},
        {RgbColor(10, 200, 30), RgbColor(20, 100, 30), 110},
        {RgbColor(20, 100, 30), RgbColor(10, 200, 30), 110},
        {clWindow, clWhite, 0},
    };
    for (const TDistance &C : Distances)
        EXPECT_EQ(ColorDistance(C.A, C.B), C.Want) << ModernUIHex(C.A) << " " << ModernUIHex(C.B);
}

TEST_F(UModernUI, ReadableOnMovesAwayFromTheBackgroundInAtMostTwelveSteps)
{
    struct TCase { TColor Fore, Back, Want; const char *Why; };
    // Each step moves the channels by 16, darker on a light background and lighter on a dark one,
    // until the luminances differ by at least 90. Gray 200 on white goes 184, 168, 152, with
    // differences of 71, 87 and 103, so it stops at the third step.
    const TCase Cases[] = {
        {clWhite, clWhite, Gray(159), "six steps of -16: luminance 159 is 96 below"},
        {Gray(200), clWhite, Gray(152), "three steps"},
        {clBlack, clBlack, Gray(96), "a dark background lightens"},
        {clBlack, clWhite, clBlack, "readable as it is"},
        {clWindowText, clWhite, clBlack, "returned as a plain colour"},
        {Gray(165), clWhite, Gray(165), "a difference of exactly 90 is enough"},
        {Gray(166), clWhite, Gray(150), "89 is not"},
        // Blue stays at 255 while red and green climb: after twelve steps the luminance is 198,
        // 81 from the background's 117, and a thirteenth step is not taken.
        {RgbColor(0, 0, 255), Gray(117), RgbColor(192, 192, 255), "stops after the twelfth step"},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(ModernUIHex(ReadableOn(C.Fore, C.Back)), ModernUIHex(C.Want)) << C.Why;
}

TEST_F(UModernUI, NameColourComesFromTheNameAndAvoidsTheBackground)
{
    // The table in order: #FF8040, #50C050, #4080E0, #C04080, #C0C040, #8060C0.
    const TColor Table[] = {RgbColor(0xFF, 0x80, 0x40), RgbColor(0x50, 0xC0, 0x50),
                            RgbColor(0x40, 0x80, 0xE0), RgbColor(0xC0, 0x40, 0x80),
                            RgbColor(0xC0, 0xC0, 0x40), RgbColor(0x80, 0x60, 0xC0)};
    struct TCase { QString Name; TColor Back; int Want; const char *Why; };
    // The start index is the hash modulo 6, and entries closer than 200 to the background are
    // passed over, wrapping at the end of the table. For "north" the distances are 0 at entry 3,
    // then 192, 160 and 191 at 4, 5 and 0, and 288 at entry 1, which is taken.
    const TCase Cases[] = {
        {"", clBlack, 0, "hash 0"},
        {"a", clBlack, 1, "97 mod 6"},
        {"alpha", clBlack, 0, "9023838 after keeping the low 24 bits; 2 without"},
        {"Station 7", clBlack, 3, "5 when the hash wraps at 32 bits instead"},
        {QString::fromUtf8("ð"), clBlack, 1, "two UTF-16 code units; the code point gives 4"},
        {"a", RgbColor(0x50, 0xC0, 0x50), 2, "the first entry is the background: the next"},
        {"north", RgbColor(0xC0, 0x40, 0x80), 1, "starts at 3; 4, 5 and 0 are within 200 too"},
        {"a", RgbColor(96, 112, 80), 1, "nothing 200 away: the first entry tried"},
    };
    // Want is an index into the table, so a change to the order of the colours shifts the expected
    // results as well.
    for (const TCase &C : Cases)
        EXPECT_EQ(ModernUIHex(NameColorFor(C.Name, C.Back)), ModernUIHex(Table[C.Want])) << C.Why;
}

TEST_F(UModernUI, PriorityColoursOnlyUnderTheChatScheme)
{
    // Counts through the schemes by number, which relies on their values running from 0 without
    // gaps.
    for (int S = 0; S < ColorSchemeCount; ++S) {
        const auto Scheme = static_cast<TColorScheme>(S);
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        // The palette must be set before the priorities are asked for, since the wanted values
        // below are read from UiColors as it stands after this call.
        SetSchemeUiPalette(Scheme, SchemeColors(Scheme, TCustomStyle()));
        // Under the other schemes all four priorities give the plain text colour, so there
        // priority can't be told from colour alone.
        const bool Colours = Scheme == csChat;
        EXPECT_EQ(ModernUIHex(MsgPriorityColor(mpImportant)), ModernUIHex(Colours ? RgbColor(255, 165, 0) : UiColors.Text));
        EXPECT_EQ(ModernUIHex(MsgPriorityColor(mpAlarm)), ModernUIHex(Colours ? RgbColor(224, 32, 32) : UiColors.Text));
        EXPECT_EQ(ModernUIHex(MsgPriorityColor(mpFlash)), ModernUIHex(Colours ? RgbColor(200, 0, 128) : UiColors.Text));
        EXPECT_EQ(ModernUIHex(MsgPriorityColor(mpNormal)), ModernUIHex(Colours ? UiColors.Line : UiColors.Text));
    }
    // Normal is faint: the background 16 % of the way to the text when dark, 14 % when light.
    SetUiPalette(Gray(32), clWhite, Gray(160), Gray(48), Gray(48), Gray(48), Gray(48), clRed, false);
    // 32 + 0.16 * (255 - 32) = 67.68, which rounds to 68.
    EXPECT_EQ(ModernUIHex(MsgPriorityColor(mpNormal)), ModernUIHex(Gray(68)));
    SetUiPalette(clWhite, clBlack, Gray(100), clWhite, clWhite, clWhite, clWhite, clRed, false);
    // 255 - 0.14 * 255 = 219.3, which rounds to 219.
    EXPECT_EQ(ModernUIHex(MsgPriorityColor(mpNormal)), ModernUIHex(Gray(219)));
}

TEST_F(UModernUI, RateTextUnitsAndTheLocalesDecimalSeparator)
{
    // The unit is chosen from the unrounded rate, and only then is the number rounded: 1048575 /
    // 1024 is just under 1024 and shows as 1024 KB/s instead of moving up to 1.0 MB/s. Only
    // megabytes carry a decimal.
    const QPair<double, QString> Cases[] = {
        {0, "0 B/s"},
        {1023, "1023 B/s"},
        {1024, "1 KB/s"},
        {3072, "3 KB/s"},
        {1000000, "977 KB/s"},
        {1048575, "1024 KB/s"},  // still below a megabyte per second
        {1048576, "1.0 MB/s"},
        {1572864, "1.5 MB/s"},
        {10000.0 * 1048576, "10000.0 MB/s"},  // no group separators
    };
    // The default locale belongs to the whole process and the fixture doesn't restore it. The
    // checks up to the last line must stay non-fatal, because an ASSERT that fails would return
    // before the locale is put back.
    const QLocale Saved;
    QLocale::setDefault(QLocale::c());
    for (const auto &[Rate, Want] : Cases)
        EXPECT_EQ(RateText(Rate), Want) << Rate;
    // German writes a comma for decimals and a dot between thousands, so 10000,0 shows both that
    // the separator follows the locale and that grouping stays off.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(RateText(1572864), "1,5 MB/s");
    EXPECT_EQ(RateText(10000.0 * 1048576), "10000,0 MB/s");
    EXPECT_EQ(RateText(3072), "3 KB/s");
    QLocale::setDefault(Saved);
}

TEST_F(UModernUI, SystemColoursResolveOthersStay)
{
    EXPECT_EQ(ModernUIHex(ColorToRGB(clWindow)), ModernUIHex(clWhite));
    EXPECT_EQ(ModernUIHex(ColorToRGB(clWindowText)), ModernUIHex(clBlack));
    EXPECT_EQ(ModernUIHex(ColorToRGB(clHighlight)), ModernUIHex(RgbColor(0, 120, 215)));
    EXPECT_EQ(ModernUIHex(ColorToRGB(static_cast<TColor>(0xFF0000FF))), ModernUIHex(clBlack));  // no such index
    EXPECT_EQ(ColorToRGB(0x123456), 0x123456);
    // The "no colour" marker passes through unchanged, so it can still be recognised afterwards;
    // the palette uses it for a bubble without a frame.
    EXPECT_EQ(ColorToRGB(clNone), clNone);
    // Red and blue change places and a full alpha byte goes on top: 0x123456 holds blue 12, green
    // 34 and red 56, which gives FF 56 34 12.
    EXPECT_EQ(ToGdiPlusColor(0x123456), 0xFF563412u);
    EXPECT_EQ(ToGdiPlusColor(clBtnFace), 0xFFF0F0F0u);
}

TEST_F(UModernUI, LengthsScaleToTheNearestPixel)
{
    struct TCase { int N, PPI, Want; };
    // The result is the length times the density over 96: 18 * 120 / 96 = 22.5 gives 23, and 5 *
    // 168 / 96 = 8.75 gives 9.
    const TCase Cases[] = {
        {14, 96, 14}, {14, 144, 21}, {18, 120, 23},  // 22.5 rounds up
        {1, 120, 1}, {5, 168, 9}, {0, 192, 0},
        {-3, 144, -5},  // -4.5: halves away from zero
        {100000, 960, 1000000},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(UiScale(C.N, C.PPI), C.Want) << C.N << " at " << C.PPI;
}

TEST_F(UModernUI, StartsWithTheGreenTerminalLook)
{
    // Has to come before any palette call in this test, as it checks the values UiColors was
    // initialised with.
    ExpectPalette(TerminalWant);
    // A quite different palette in between shows that the derived fields are worked out again and
    // nothing is left over from the previous look.
    SetUiPalette(clWhite, clBlack, Gray(100), clWhite, clBlack, clWhite, clBlack, clRed, false);
    SetTerminalPalette();  // the same base values give the same palette again
    ExpectPalette(TerminalWant);
}

TEST_F(UModernUI, LightAndDarkColourPalettes)
{
    constexpr TColor Accent = RgbColor(0, 120, 215);  // luminance 94: white text on it
    struct TCase { TColor Back, Text, Muted, Mine, MineBorder, Theirs, TheirsBorder; TUiPalette Want; };
    // The derived values are written out as numbers, so a changed blend factor shows up here. The
    // light Selected, for example, is white moved 16 percent towards the accent: 214.2, 233.4 and
    // 248.6 round to 214, 233 and 249.
    const TCase Cases[] = {
        // Light: a border equal to its fill, and one that resolves to it, give no frames.
        {clWhite, clBlack, Gray(100), 0xF8E0C0, 0xF8E0C0, Gray(240), clBtnFace,
         {.IsDark = false, .Mono = false, .Back = clWhite, .Panel = clWhite, .Rail = clWhite,
          .Text = clBlack, .Muted = Gray(100), .Accent = Accent, .OnAccent = clWhite,
          .Line = Gray(219), .Hover = Gray(240), .Selected = RgbColor(214, 233, 249),
          .Input = clWhite, .ChipBack = Gray(245), .BubbleMine = 0xF8E0C0,
          .BubbleMineBorder = clNone, .BubbleTheirs = Gray(240), .BubbleTheirsBorder = clNone,
          .BadgeBack = Accent, .BadgeText = clWhite, .Online = RgbColor(48, 144, 48),
          .Away = RgbColor(224, 128, 0), .Busy = RgbColor(192, 32, 32), .Offline = Gray(166),
          .Danger = RgbColor(192, 32, 32), .Warning = RgbColor(192, 112, 0)}},
        {Gray(32), clWhite, Gray(160), RgbColor(0, 60, 110), Accent, Gray(48), Gray(70),
         {.IsDark = true, .Mono = false, .Back = Gray(32), .Panel = Gray(40), .Rail = Gray(18),
          .Text = clWhite, .Muted = Gray(160), .Accent = Accent, .OnAccent = clWhite,
          .Line = Gray(68), .Hover = Gray(57), .Selected = RgbColor(33, 54, 70),
          .Input = Gray(48), .ChipBack = Gray(51), .BubbleMine = RgbColor(0, 60, 110),
          .BubbleMineBorder = Accent, .BubbleTheirs = Gray(48), .BubbleTheirsBorder = Gray(70),
          .BadgeBack = Accent, .BadgeText = clWhite, .Online = RgbColor(80, 200, 80),
          .Away = RgbColor(240, 168, 48), .Busy = RgbColor(224, 64, 64), .Offline = Gray(110),
          .Danger = RgbColor(240, 80, 80), .Warning = RgbColor(240, 168, 48)}},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE("back " + ModernUIHex(C.Back));
        SetUiPalette(C.Back, C.Text, C.Muted, C.Mine, C.MineBorder, C.Theirs, C.TheirsBorder,
                     Accent, false);
        ExpectPalette(C.Want);
    }

    // A light accent takes black text; the dark test is luminance below 128.
    SetUiPalette(Gray(128), clBlack, Gray(60), clWhite, clWhite, clWhite, clWhite, 0x00FFFF, false);
    // Gray 128 has luminance 128 and is just light; 127 below is just dark, although the text is
    // black in both calls. The background alone decides.
    EXPECT_FALSE(UiColors.IsDark);
    // 0x00FFFF is yellow, red and green at full, with luminance 226. That is above the limit of
    // 140 for black text.
    EXPECT_EQ(UiColors.OnAccent, clBlack);
    EXPECT_EQ(UiColors.BadgeText, clBlack);
    SetUiPalette(Gray(127), clBlack, Gray(60), clWhite, clWhite, clWhite, clWhite, 0x00FFFF, false);
    EXPECT_TRUE(UiColors.IsDark);
}

TEST_F(UModernUI, RolesAndPresenceReadThePalette)
{
    SetTerminalPalette();
    EXPECT_EQ(ModernUIHex(UiRoleColor(urPanel)), "001800");
    EXPECT_EQ(ModernUIHex(UiRoleColor(urRail)), "000900");
    EXPECT_EQ(ModernUIHex(UiRoleColor(urBack)), "001000");
    EXPECT_EQ(ModernUIHex(UiRoleColor(urInput)), "002100");
    EXPECT_EQ(ModernUIHex(PresenceColor(psOnline)), "00ff00");
    EXPECT_EQ(ModernUIHex(PresenceColor(psAway)), "009300");
    EXPECT_EQ(ModernUIHex(PresenceColor(psBusy)), "00cf00");
    EXPECT_EQ(ModernUIHex(PresenceColor(psOffline)), "005300");
    // A status outside the known values falls back to the offline colour.
    EXPECT_EQ(ModernUIHex(PresenceColor(static_cast<TPresenceStatus>(9))), "005300");
}

TEST_F(UModernUI, NameHashAndAvatarColours)
{
    struct TCase { QString Key; int Hash; TColor Mono; TColor Colour; };
    // The hash starts at 7 and takes each UTF-16 unit as hash * 31 + unit, modulo 1000003: "a"
    // gives 7 * 31 + 97 = 314. The shade fits the hash modulo 4 and the colour modulo 8. 314
    // leaves 2, so the shade is 0.32 of the way from background to text: 16 + 0.32 * 239 = 92.48,
    // thus 92.
    const TCase Cases[] = {
        {"", 7, RgbColor(0, 107, 0), 0x414C6D},           // 0.38, brown
        {"c", 316, RgbColor(0, 64, 0), 0x327D2E},         // 0.20, green
        {"d", 317, RgbColor(0, 78, 0), 0x5714AD},         // 0.26, crimson
        {"a", 314, RgbColor(0, 92, 0), 0x0C41C2},         // 0.32, orange
        {"abc", 304891, RgbColor(0, 107, 0), 0xC2577E},   // 0.38, purple
        {QString::fromUtf8("\xC3\xA9"), 450, RgbColor(0, 92, 0), 0x0C41C2},
        // UTF-16 code units, with the modulus applied along the way
        {QString::fromUtf8("\xF0\x9F\x98\x80"), 779623, RgbColor(0, 107, 0), 0x414C6D},
        {QString::fromUtf8("Kelvor station 12 \xE2\x80\x94 north"), 783481, RgbColor(0, 78, 0),
         0x8D8B0F},
    };
    for (const TCase &C : Cases) {
        const std::string Key = C.Key.toStdString();
        EXPECT_EQ(NameHash(C.Key), C.Hash) << Key;
        // The hash depends on the key alone, but the avatar colour also depends on the palette in
        // force, so both modes are set anew for each key.
        SetTerminalPalette();
        EXPECT_EQ(ModernUIHex(AvatarColor(C.Key)), ModernUIHex(C.Mono)) << Key;
        SetUiPalette(clWhite, clBlack, Gray(100), clWhite, clWhite, clWhite, clWhite, clRed, false);
        EXPECT_EQ(ModernUIHex(AvatarColor(C.Key)), ModernUIHex(C.Colour)) << Key;
    }
    // Relies on the light palette that the last pass of the loop left in place.
    EXPECT_EQ(AvatarTextColor(), clWhite);
    SetTerminalPalette();
    EXPECT_EQ(AvatarTextColor(), 0x00FF00);
}

TEST_F(UModernUI, InitialsFromTheDisplayName)
{
    // The order of the clean-up steps decides several cases. Were "_" replaced before the admin
    // ending is removed, "bravo_admin" would become two words and give "BA". At most two words
    // count, and a name with nothing usable left gives "?".
    const QPair<QString, QString> Cases[] = {
        {"alpha bravo charlie", "AB"},
        {"x", "X"},
        {"", "?"},
        {"    ", "?"},
        {"!?-.,()", "?"},
        {"team-7 (b)", "T7"},        // hyphen and brackets become spaces
        {"unit  (radio)", "U"},      // two blanks and a bracket: the rest is cut first
        {"  (radio)", "?"},
        {"bravo_admin", "B"},        // the admin ending goes before "_" turns into a space
        {"  delta echo  ", "DE"},
        {"9lives crew", "9C"},
        {QString::fromUtf8("\xC3\xA9lan vital"), QString::fromUtf8("\xC3\xA9V")},  // é unchanged
        {QString::fromUtf8("\xC2\xABx\xC2\xBB y"), "XY"},  // « and » are below U+00C0
        {QString::fromUtf8("\xC3\x97 z"), QString::fromUtf8("\xC3\x97Z")},  // × is not
        // a character outside the basic plane stays whole
        {QString::fromUtf8("\xF0\x9F\x98\x80 alpha"), QString::fromUtf8("\xF0\x9F\x98\x80" "A")},
        {QString::fromUtf8("alpha \xF0\x9F\x98\x80"), QString::fromUtf8("A\xF0\x9F\x98\x80")},
    };
    for (const auto &[Name, Want] : Cases)
        EXPECT_EQ(AvatarInitials(Name).toStdString(), Want.toStdString()) << Name.toStdString();
}

TEST_F(UModernUI, FontChoiceFollowsThePreferenceOrder)
{
    // The preference is built into the function; the order of the installed fonts passed in has no
    // influence, as the best choice stands last here.
    EXPECT_EQ(PickIconFont({"Arial", "Segoe MDL2 Assets", "Segoe Fluent Icons"}),
              "Segoe Fluent Icons");
    EXPECT_EQ(PickIconFont({"Material Icons", "Segoe MDL2 Assets", "DejaVu Sans"}), "Segoe MDL2 Assets");
    EXPECT_EQ(PickIconFont({"DejaVu Sans", "Material Icons"}), "Material Icons");
    // There is no fallback argument for icons, so an empty name reports that none of the known
    // icon fonts is installed.
    EXPECT_EQ(PickIconFont({"DejaVu Sans"}), "");
    EXPECT_EQ(PickUiFont({"Segoe UI", "Segoe UI Variable Text"}, "Cantarell"),
              "Segoe UI Variable Text");
    EXPECT_EQ(PickUiFont({"DejaVu Sans", "Segoe UI"}, "Cantarell"), "Segoe UI");
    // For text the second argument is the fallback, returned even though it isn't in the list of
    // installed fonts.
    EXPECT_EQ(PickUiFont({"DejaVu Sans"}, "Cantarell"), "Cantarell");
}
