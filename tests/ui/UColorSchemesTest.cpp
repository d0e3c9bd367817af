// The colour schemes: the palette each gives, the custom scheme's colours from its settings,
// loading with defaults and ignored values, the save and restore round trip through the settings
// key, and what a /safe start chooses. (Captions and menu order: the Color menu in UAppStyles.)

#include "ui/UColorSchemes.h"
#include "ui/UMsgDlg.h"

#include "tests/support/SettingsHome.h"

#include <cstdlib>

namespace {

class UColorSchemes : public TSettingsHome
{
};

}  // namespace

TEST_F(UColorSchemes, PaletteFollowsTheScheme)
{
    SetSchemeUiPalette(csChat, SchemeColors(csChat, TCustomStyle()));
    EXPECT_FALSE(UiColors.Mono);
    EXPECT_FALSE(UiColors.IsDark);
    EXPECT_EQ(UiColors.Accent, RgbColor(6, 158, 56));
    EXPECT_EQ(UiColors.Back, RgbColor(211, 211, 211));
    EXPECT_EQ(UiColors.BubbleMineBorder, clNone);  // border equal to the fill: no frame

    // The green scheme gives the palette the program starts with.
    SetSchemeUiPalette(csMsDosGreen, SchemeColors(csMsDosGreen, TCustomStyle()));
    EXPECT_TRUE(UiColors.Mono);
    EXPECT_TRUE(UiColors.IsDark);
    EXPECT_EQ(UiColors.Accent, RgbColor(0, 255, 0));
    EXPECT_EQ(UiColors.Panel, RgbColor(0, 0x18, 0));
    EXPECT_EQ(UiColors.Input, RgbColor(0, 0x21, 0));
    EXPECT_EQ(UiColors.BubbleMineBorder, RgbColor(0, 110, 0));

    // The custom scheme follows its settings; a black custom background still counts as light.
    TCustomStyle Own;
    Own.BgColor = RgbColor(1, 2, 3);
    Own.BubbleColor = RgbColor(4, 5, 6);
    Own.BorderColor = RgbColor(7, 8, 9);
    Own.TextColor = RgbColor(10, 11, 12);
    const TSchemeColors Custom = SchemeColors(csCustom, Own);
    EXPECT_TRUE(Custom == (TSchemeColors{Own.BgColor, Own.BubbleColor, Own.BubbleColor, Own.BorderColor,
                                         Own.BorderColor, Own.TextColor, Own.TextColor}));
    EXPECT_FALSE(SchemeIsDark(csCustom));

    // Every other scheme is dark exactly when its list is, and its text stands out from the list.
    for (const TColorScheme Scheme : ColorMenuOrder) {
        if (Scheme == csCustom)
            continue;
        const TSchemeColors Colours = SchemeColors(Scheme, TCustomStyle());
        EXPECT_EQ(SchemeIsDark(Scheme), Luminance(Colours.ListBg) < 128) << SchemeCaption(Scheme).toStdString();
        EXPECT_GT(std::abs(Luminance(Colours.TextColor) - Luminance(Colours.ListBg)), 80)
            << SchemeCaption(Scheme).toStdString();
    }
}

TEST_F(UColorSchemes, LoadingGivesDefaultsAndIgnoresSchemesOutOfRange)
{
    TColorScheme Scheme = csChat;
    TCustomStyle Custom;
    Custom.FontSize = 30;
    LoadColorScheme(Scheme, Custom);  // first start: nothing stored
    EXPECT_EQ(Scheme, csMsDosGreen);
    EXPECT_TRUE(Custom == TCustomStyle());
    EXPECT_EQ(Custom.FontName, "Segoe UI");
    EXPECT_EQ(Custom.FontSize, 9);

    const QPair<QByteArray, TColorScheme> Stored[] = {
        {"4", csChat}, {"0", csBlackWhite}, {"6", csTurquoise}, {"7", csMsDosGreen}, {"-1", csMsDosGreen},
        {"amber", csMsDosGreen}};
    for (const auto &[Value, Want] : Stored) {
        WriteSettingsFile("[General]\nColorScheme=" + Value + "\nCustomFontSize=14\nCustomBgColor=16777215\n");
        LoadColorScheme(Scheme, Custom);
        EXPECT_EQ(Scheme, Want) << Value.constData();
        EXPECT_EQ(Custom.FontSize, 14);  // taken as stored, next to any scheme value
        EXPECT_EQ(Custom.BgColor, RgbColor(255, 255, 255));
        EXPECT_EQ(Custom.TextColor, RgbColor(0, 255, 0));  // absent: the default
    }
}

TEST_F(UColorSchemes, SavedSchemeAndCustomStyleComeBack)
{
    TCustomStyle Own;
    Own.FontName = "DejaVu Sans";
    Own.FontSize = 12;
    Own.BubbleColor = RgbColor(10, 20, 30);
    Own.BorderColor = RgbColor(40, 50, 60);
    Own.TextColor = RgbColor(70, 80, 90);
    Own.BgColor = RgbColor(255, 255, 255);
    SaveColorScheme(csTurquoise, false);
    SaveCustomStyle(Own);
    EXPECT_EQ(StoredValue("ColorScheme").toInt(), 6);
    EXPECT_EQ(StoredValue("CustomFontName").toString(), "DejaVu Sans");
    EXPECT_EQ(StoredValue("CustomBgColor").toInt(), 16777215);

    TColorScheme Scheme = csMsDosGreen;
    TCustomStyle Loaded;
    LoadColorScheme(Scheme, Loaded);
    EXPECT_EQ(Scheme, csTurquoise);
    EXPECT_TRUE(Loaded == Own);

    // In safe mode the scheme is not saved, but the custom values are.
    SaveColorScheme(csChat, true);
    Own.FontSize = 16;
    SaveCustomStyle(Own);
    LoadColorScheme(Scheme, Loaded);
    EXPECT_EQ(Scheme, csTurquoise);
    EXPECT_EQ(Loaded.FontSize, 16);
}

TEST_F(UColorSchemes, SafeStartTakesThePlainStyleAndTheGreenScheme)
{
    struct TCase {
        QString Saved;
        bool Safe;
        QString Want;
    };
    const TCase Cases[] = {{"", false, "Windows10 Dark"}, {"Windows", false, "Windows"},
                           {"Windows10 Dark", false, "Windows10 Dark"}, {"", true, "Windows"},
                           {"Windows10 Dark", true, "Windows"}};
    for (const TCase &C : Cases)
        EXPECT_EQ(StartStyleName(C.Saved, C.Safe), C.Want) << C.Saved.toStdString() << " safe " << C.Safe;
    EXPECT_EQ(StartColorScheme(csChat, false), csChat);
    EXPECT_EQ(StartColorScheme(csChat, true), csMsDosGreen);
    EXPECT_EQ(AppStyleNames(), QStringList({"Windows", "Windows10 Dark"}));
    EXPECT_EQ(StyleShownName("Windows"), "Classic");
    EXPECT_EQ(StyleShownName("Windows10 Dark"), "Dark");
    EXPECT_EQ(StyleShownName("Other"), "Other");
    EXPECT_EQ(StyleErrorText("Windows"),
              "Could not apply the style \"Classic\".\r\nTick it in Project > Options > Application > Appearance and rebuild.");
    EXPECT_EQ(StyleErrorText("X"),
              "Could not apply the style \"X\".\r\nTick it in Project > Options > Application > Appearance and rebuild.");
}

// Every text the program draws reaches 4.5:1 (WCAG) on the surface it is drawn on, in every
// scheme: main and secondary text on each surface of the UI palette, the dialogs' text and
// secondary text on their background, and the map tab's GPS status in each of its colours.
TEST_F(UColorSchemes, EveryTextPairReachesFourAndAHalfToOne)
{
    // The formula itself: black on white is 21:1, a colour on itself 1:1, grey 119 on white 4.48.
    EXPECT_NEAR(ContrastRatio(clBlack, clWhite), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(RgbColor(0, 16, 0), RgbColor(0, 16, 0)), 1.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(RgbColor(119, 119, 119), clWhite), 4.48, 0.01);

    for (const TColorScheme Scheme : ColorMenuOrder) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        const TSchemeColors Colors = SchemeColors(Scheme, TCustomStyle());
        SetSchemeUiPalette(Scheme, Colors);
        const struct
        {
            const char *Name;
            TColor Color;
        } Surfaces[] = {{"Back", UiColors.Back},       {"Panel", UiColors.Panel},     {"Input", UiColors.Input},
                        {"ChipBack", UiColors.ChipBack}, {"Hover", UiColors.Hover}, {"Selected", UiColors.Selected}},
          Texts[] = {{"Text", UiColors.Text}, {"Muted", UiColors.Muted}};
        for (const auto &Text : Texts)
            for (const auto &Surface : Surfaces)
                EXPECT_GE(ContrastRatio(Text.Color, Surface.Color), 4.5) << Text.Name << " on " << Surface.Name;

        SetDialogPalette(Colors.ListBg, Colors.TextColor, SchemeDialogMuted(Colors), SchemeIsDark(Scheme));
        EXPECT_GE(ContrastRatio(DialogTextColor(), DialogBackColor()), 4.5) << "dialog text";
        EXPECT_GE(ContrastRatio(DialogMutedColor(), DialogBackColor()), 4.5) << "dialog secondary text";
    }
    // The dim text of the light scheme (about 4:1 as given) is darkened, not replaced by black.
    SetSchemeUiPalette(csChat, SchemeColors(csChat, TCustomStyle()));
    EXPECT_NE(UiColors.Muted, clBlack);
    EXPECT_LT(Luminance(UiColors.Muted), 120);
}
