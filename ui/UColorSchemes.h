#pragma once
// The program's own colour schemes: the seven schemes and their colours, the settings of the
// custom scheme, loading and saving them in the settings key (KelvorKey), and the choice of the
// window style at start. The main window applies a scheme (UAppStyles, Unit1Themes); nothing
// here paints, so it builds and tests headless.

#include "ui/UModernUI.h"

#include <QString>
#include <QStringList>

// Stored by its ordinal in "ColorScheme".
enum TColorScheme : int {
    csBlackWhite,
    csMsDosAmber,
    csMsDosGreen,
    csCustom,
    csChat,
    csMsDosRed,
    csTurquoise
};
constexpr int ColorSchemeCount = 7;

// The schemes in the order of the Color menu.
extern const TColorScheme ColorMenuOrder[ColorSchemeCount];

// What the operator sets for csCustom; the defaults are those of a fresh install.
struct TCustomStyle
{
    QString FontName = QStringLiteral("Segoe UI");  // message-list font
    int FontSize = 9;                               // points
    TColor BubbleColor = RgbColor(128, 128, 128);
    TColor BorderColor = RgbColor(0, 0, 255);
    TColor TextColor = RgbColor(0, 255, 0);
    TColor BgColor = clBlack;
    bool operator==(const TCustomStyle &) const = default;
};

// The seven colours a scheme gives: list background, the two bubble kinds with their borders,
// main and secondary text.
struct TSchemeColors
{
    TColor ListBg = clBlack;
    TColor BubbleColorMine = clBlack;
    TColor BubbleColorTheirs = clBlack;
    TColor BubbleBorderColorMine = clBlack;
    TColor BubbleBorderColorTheirs = clBlack;
    TColor TextColor = clBlack;
    TColor DimTextColor = clBlack;
    bool operator==(const TSchemeColors &) const = default;
};

TSchemeColors SchemeColors(TColorScheme AScheme, const TCustomStyle &ACustom);
// The dark flag handed to the dialog palette: the five terminal schemes; csCustom counts as
// light whatever its colours are.
bool SchemeIsDark(TColorScheme AScheme);
// The secondary text of the program's own dialogs: the dim text, moved until it reads on the
// list background (4.5:1).
TColor SchemeDialogMuted(const TSchemeColors &AColors);
// Menu caption ("Color terminal amber") and menu item name ("miColorAmber").
QString SchemeCaption(TColorScheme AScheme);
QString SchemeMenuName(TColorScheme AScheme);
// Everything but csChat paints in tints of its text colour.
bool SchemeIsMono(TColorScheme AScheme);
// The fixed green of csChat's accent and notice logo.
constexpr TColor ChatAccentColor = RgbColor(6, 158, 56);
// The accent of the UI palette: ChatAccentColor under csChat, else the text colour.
TColor SchemeAccent(TColorScheme AScheme, TColor ATextColor);
// SetUiPalette with a scheme's colours, accent and mono flag; the text and muted colours then
// reach 4.5:1 on every surface of the palette.
void SetSchemeUiPalette(TColorScheme AScheme, const TSchemeColors &AColors);

// The defaults (csMsDosGreen, the default custom style), then what the settings key holds: a
// ColorScheme outside 0..6 is ignored, the custom values are taken as stored. A key that cannot
// be read leaves the defaults.
void LoadColorScheme(TColorScheme &AScheme, TCustomStyle &ACustom);
// Writes ColorScheme, except in safe mode. A key that cannot be written is skipped silently.
void SaveColorScheme(TColorScheme AScheme, bool ASafeMode);
// Writes the six custom values, also in safe mode.
void SaveCustomStyle(const TCustomStyle &ACustom);
// The scheme a run starts with: csMsDosGreen in safe mode, else the loaded one.
TColorScheme StartColorScheme(TColorScheme ALoaded, bool ASafeMode);

// The window styles the program offers, in menu order: the plain "Windows" and "Windows10 Dark".
QStringList AppStyleNames();
// A style's name as menus and texts show it: "Classic" for "Windows", "Dark" for "Windows10
// Dark" (the stored names stay), any other name as it is.
QString StyleShownName(const QString &AName);
// The style a run starts with: "Windows" in safe mode, else the saved one, else "Windows10 Dark".
QString StartStyleName(const QString &ASaved, bool ASafeMode);
// The error text when a style cannot be applied.
QString StyleErrorText(const QString &AName);
