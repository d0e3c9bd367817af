/*
 * Answers what a colour scheme looks like from a table indexed by the stored ordinal, and moves
 * the chosen scheme and the custom style to and from the settings key. LoadColorScheme fills the
 * caller's two variables, StartColorScheme may replace the scheme for the run, SchemeColors turns
 * the result into colours, and SetSchemeUiPalette puts them into the shared UiColors. The custom
 * scheme takes its colours from TCustomStyle instead of the table. The style functions at the end
 * keep stored style names apart from the names shown to the user.
 */
#include "ui/UColorSchemes.h"

#include "platform/USettingsStore.h"

namespace {

const QString ColorSchemeValue = QStringLiteral("ColorScheme");
const QString CustomFontNameValue = QStringLiteral("CustomFontName");

// The custom values stored as numbers (the colours as $00BBGGRR).
struct TCustomNumber
{
    const char *Name;
    // A pointer to member, so that loading and saving walk the same table: a numeric setting added
    // as one row here is both read and written.
    int TCustomStyle::*Field;
};
const TCustomNumber CustomNumbers[] = {
    {"CustomFontSize", &TCustomStyle::FontSize},       {"CustomBubbleColor", &TCustomStyle::BubbleColor},
    {"CustomBorderColor", &TCustomStyle::BorderColor}, {"CustomTextColor", &TCustomStyle::TextColor},
    {"CustomBgColor", &TCustomStyle::BgColor},
};

const QString DarkStyleName = QStringLiteral("Windows10 Dark");
const QString PlainStyleName = QStringLiteral("Windows");

struct TSchemeRow
{
    const char *Caption;
    const char *MenuName;
    bool Dark;
    // The rows fill this by position in the field order of TSchemeColors, so reordering those
    // fields would silently swap colours. For amber, (26, 15, 0) is the list background, (255,
    // 191, 0) the text and (176, 132, 0) the dim text.
    TSchemeColors Colors;  // csCustom takes its colours from the custom style
};

// By ordinal. Every scheme but csChat has one fill and one border for both bubble kinds.
const TSchemeRow SchemeRows[ColorSchemeCount] = {
    {"Color Black and White", "miColorBW", true,
     {RgbColor(0, 0, 0), RgbColor(48, 48, 48), RgbColor(48, 48, 48), RgbColor(48, 48, 48), RgbColor(48, 48, 48),
      RgbColor(255, 255, 255), RgbColor(192, 192, 192)}},
    {"Color terminal amber", "miColorAmber", true,
     {RgbColor(26, 15, 0), RgbColor(36, 28, 0), RgbColor(36, 28, 0), RgbColor(140, 104, 0), RgbColor(140, 104, 0),
      RgbColor(255, 191, 0), RgbColor(176, 132, 0)}},
    {"Color terminal green", "miColorGreen", true,
     {RgbColor(0, 16, 0), RgbColor(0, 32, 0), RgbColor(0, 32, 0), RgbColor(0, 110, 0), RgbColor(0, 110, 0),
      RgbColor(0, 255, 0), RgbColor(0, 150, 0)}},
    {"Color Custom", "miColorCustom", false, {}},
    {"Color Chat", "miColorChat", false,
     {RgbColor(211, 211, 211), RgbColor(220, 248, 198), RgbColor(255, 255, 255), RgbColor(220, 248, 198),
      RgbColor(255, 255, 255), RgbColor(0, 0, 0), RgbColor(120, 120, 120)}},
    {"Color terminal red", "miColorRed", true,
     {RgbColor(20, 0, 0), RgbColor(40, 0, 0), RgbColor(40, 0, 0), RgbColor(120, 0, 0), RgbColor(120, 0, 0),
      RgbColor(255, 32, 32), RgbColor(180, 0, 0)}},
    {"Color turquoise", "miColorTurquoise", true,
     {RgbColor(0, 16, 20), RgbColor(0, 32, 40), RgbColor(0, 32, 40), RgbColor(0, 112, 128), RgbColor(0, 112, 128),
      RgbColor(64, 224, 208), RgbColor(44, 156, 144)}},
};

// The one bounds check for table lookups: an ordinal outside 0..6, say 7 or -1, gives the
// csMsDosGreen row instead of reading past the array.
const TSchemeRow &Row(TColorScheme AScheme)
{
    const int I = static_cast<int>(AScheme);
    return SchemeRows[I >= 0 && I < ColorSchemeCount ? I : csMsDosGreen];
}

}  // namespace

// Kept apart from the enum because the ordinals are stored: csMsDosRed is ordinal 5 but comes
// fourth in the menu. Change the menu order here, not in the enum.
const TColorScheme ColorMenuOrder[ColorSchemeCount] = {csBlackWhite, csMsDosAmber, csMsDosGreen, csMsDosRed,
                                                       csTurquoise,  csCustom,     csChat};

TSchemeColors SchemeColors(TColorScheme AScheme, const TCustomStyle &ACustom)
{
    if (AScheme != csCustom)
        return Row(AScheme).Colors;
    TSchemeColors C;
    C.ListBg = ACustom.BgColor;
    C.BubbleColorMine = C.BubbleColorTheirs = ACustom.BubbleColor;
    C.BubbleBorderColorMine = C.BubbleBorderColorTheirs = ACustom.BorderColor;
    // The custom style has a single text colour, so secondary text starts out equal to the main
    // text.
    C.TextColor = C.DimTextColor = ACustom.TextColor;
    return C;
}

TColor SchemeDialogMuted(const TSchemeColors &AColors)
{
    return ReadableAt(AColors.DimTextColor, {AColors.ListBg});
}

bool SchemeIsDark(TColorScheme AScheme)
{
    return Row(AScheme).Dark;
}

QString SchemeCaption(TColorScheme AScheme)
{
    return QString::fromLatin1(Row(AScheme).Caption);
}

QString SchemeMenuName(TColorScheme AScheme)
{
    return QString::fromLatin1(Row(AScheme).MenuName);
}

bool SchemeIsMono(TColorScheme AScheme)
{
    return AScheme != csChat;
}

TColor SchemeAccent(TColorScheme AScheme, TColor ATextColor)
{
    return AScheme == csChat ? ChatAccentColor : ATextColor;
}

// SetUiPalette has to run first: the two corrections below read the surfaces and text colours from
// UiColors and would otherwise work on the previous scheme's palette.
void SetSchemeUiPalette(TColorScheme AScheme, const TSchemeColors &AColors)
{
    SetUiPalette(AColors.ListBg, AColors.TextColor, AColors.DimTextColor, AColors.BubbleColorMine,
                 AColors.BubbleBorderColorMine, AColors.BubbleColorTheirs, AColors.BubbleBorderColorTheirs,
                 SchemeAccent(AScheme, AColors.TextColor), SchemeIsMono(AScheme));
    // Hints and subtitles stay readable on every surface they are drawn on.
    UiColors.Muted = ReadableAt(UiColors.Muted, {UiColors.Back, UiColors.Panel, UiColors.Input, UiColors.ChipBack,
                                                 UiColors.Hover, UiColors.Selected});
    UiColors.Text = ReadableAt(UiColors.Text, {UiColors.Back, UiColors.Panel, UiColors.Input, UiColors.ChipBack,
                                               UiColors.Hover, UiColors.Selected});
}

void LoadColorScheme(TColorScheme &AScheme, TCustomStyle &ACustom)
{
    // Both results get their defaults before the key is opened, so the early return leaves
    // complete values and nothing from the caller survives.
    AScheme = csMsDosGreen;
    ACustom = TCustomStyle();
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(KelvorKey, false, Why))
        return;
    int Ordinal = 0;
    // The range is checked before the cast: a stored 7 leaves csMsDosGreen in place, while 6
    // selects csTurquoise.
    if (Key.ReadInteger(ColorSchemeValue, Ordinal) && Ordinal >= 0 && Ordinal < ColorSchemeCount)
        AScheme = static_cast<TColorScheme>(Ordinal);
    QString Name;
    if (Key.ReadString(CustomFontNameValue, Name))
        ACustom.FontName = Name;
    for (const TCustomNumber &Value : CustomNumbers)
        Key.ReadInteger(QString::fromLatin1(Value.Name), ACustom.*Value.Field);  // absent: the default stays
}

// In safe mode StartColorScheme gives csMsDosGreen whatever was loaded, so writing the running
// scheme then would overwrite the operator's stored choice.
void SaveColorScheme(TColorScheme AScheme, bool ASafeMode)
{
    if (ASafeMode)
        return;
    TRegKey Key;
    QString Why;
    if (Key.OpenUser(KelvorKey, true, Why))
        Key.WriteInteger(ColorSchemeValue, static_cast<int>(AScheme));
}

void SaveCustomStyle(const TCustomStyle &ACustom)
{
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(KelvorKey, true, Why))
        return;
    Key.WriteString(CustomFontNameValue, ACustom.FontName);
    for (const TCustomNumber &Value : CustomNumbers)
        Key.WriteInteger(QString::fromLatin1(Value.Name), ACustom.*Value.Field);
}

TColorScheme StartColorScheme(TColorScheme ALoaded, bool ASafeMode)
{
    return ASafeMode ? csMsDosGreen : ALoaded;
}

QStringList AppStyleNames()
{
    return {PlainStyleName, DarkStyleName};
}

QString StyleShownName(const QString &AName)
{
    if (AName == PlainStyleName)
        return QStringLiteral("Classic");
    if (AName == DarkStyleName)
        return QStringLiteral("Dark");
    return AName;
}

// A saved name is passed on without a check against AppStyleNames, so the caller must be ready for
// a style that cannot be applied.
QString StartStyleName(const QString &ASaved, bool ASafeMode)
{
    if (ASafeMode)
        return PlainStyleName;
    return ASaved.isEmpty() ? DarkStyleName : ASaved;
}

QString StyleErrorText(const QString &AName)
{
    return "Could not apply the style \"" + StyleShownName(AName) +
           "\".\r\nTick it in Project > Options > Application > Appearance and rebuild.";
}
