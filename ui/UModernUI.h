#pragma once
// One look for every custom-drawn surface: the palette UiColors, computed from the base colours
// of the current colour scheme, and the colour, length and name arithmetic that the drawing
// routines (UModernUIDraw) and the painted lists share. No painting and no fonts here, so it
// builds and tests headless. Main thread only: the palette is a plain module-level value.

#include "net/UChatTypes.h"

#include <QString>
#include <QStringList>

#include <initializer_list>

// A colour as the settings store it: red in the low byte, then green, then blue ($00BBGGRR).
// A negative value (high byte $FF) is a system colour whose index is the low byte.
using TColor = int;

constexpr TColor clNone = 0x1FFFFFFF;  // no colour: a fill or border of clNone is not drawn
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor clHighlight = static_cast<TColor>(0xFF00000D);
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);

constexpr TColor RgbColor(int ARed, int AGreen, int ABlue)
{
    return (ARed & 0xFF) | (AGreen & 0xFF) << 8 | (ABlue & 0xFF) << 16;
}

// System colours resolved to their red, green and blue (the standard light Windows colours,
// which is what colours saved by earlier versions meant); every other value as it is.
TColor ColorToRGB(TColor AColor);

// The surface a control sits on, used to paint the area around a rounded shape.
enum TUiRole : int { urPanel, urRail, urBack, urInput };

struct TUiPalette
{
    bool IsDark = false;  // Luminance of Back below 128
    bool Mono = false;    // everything in tints of the text colour
    TColor Back = clBlack;
    TColor Panel = clBlack;
    TColor Rail = clBlack;
    TColor Text = clBlack;
    TColor Muted = clBlack;
    TColor Accent = clBlack;
    TColor OnAccent = clBlack;
    TColor Line = clBlack;
    TColor Hover = clBlack;
    TColor Selected = clBlack;
    TColor Input = clBlack;
    TColor ChipBack = clBlack;
    TColor BubbleMine = clBlack;
    TColor BubbleMineBorder = clNone;
    TColor BubbleTheirs = clBlack;
    TColor BubbleTheirsBorder = clNone;
    TColor BadgeBack = clBlack;
    TColor BadgeText = clBlack;
    TColor Online = clBlack;
    TColor Away = clBlack;
    TColor Busy = clBlack;
    TColor Offline = clBlack;
    TColor Danger = clBlack;
    TColor Warning = clBlack;
};

// Written only by SetUiPalette; read by every control when it paints. Until the main window
// applies the saved colour scheme it holds the green terminal look.
extern TUiPalette UiColors;

// Recomputes every field of UiColors from the scheme's base colours.
void SetUiPalette(TColor ABack, TColor AText, TColor AMuted, TColor ABubbleMine,
                  TColor ABubbleMineBorder, TColor ABubbleTheirs, TColor ABubbleTheirsBorder,
                  TColor AAccent, bool AMono);

// AN * ANumerator / ADenominator (ADenominator > 0), rounded to nearest, halves away from zero.
int MulDivRound(int AN, int ANumerator, int ADenominator);
// A length given at 96 pixels per inch, at APPI (rounded to the nearest pixel).
int UiScale(int AN, int APPI);

// The colour AF of the way from AA to AB; AF clamped to 0..1, halves round to even.
TColor BlendColor(TColor AA, TColor AB, double AF);
// (30 red + 59 green + 11 blue) div 100, 0..255.
int Luminance(TColor AColor);
// The names the chat views use for the same two rules.
inline TColor MixColors(TColor AA, TColor AB, double AF) { return BlendColor(AA, AB, AF); }
inline int ColorLuminance(TColor AColor) { return Luminance(AColor); }
// The violet of the Speech to text chat (#9A40C0), and its tint in UiColors: a shade of it on the
// background under a terminal scheme.
constexpr TColor LinkChatViolet = RgbColor(154, 64, 192);
TColor LinkChatTintColor();
// Red, green and blue each plus ADelta, clamped to 0..255.
TColor OffsetColor(TColor AColor, int ADelta);
// AFore, or AFore moved in steps of 16 away from ABack's side of the middle (lighter on a dark
// background, darker on a light one) until the luminances differ by 90; at most 12 steps.
TColor ReadableOn(TColor AFore, TColor ABack);
// The WCAG contrast ratio of two colours, 1 to 21: (L1 + 0.05) / (L2 + 0.05) of their relative
// luminances, the lighter over the darker.
double ContrastRatio(TColor AA, TColor AB);
// The least move of AFore towards white (on a dark background) or black (on a light one) that
// reaches ARatio against every colour of ABacks; AFore itself when it reads already.
TColor ReadableAt(TColor AFore, std::initializer_list<TColor> ABacks, double ARatio = 4.5);
// The sum of the red, green and blue differences: 0..765.
int ColorDistance(TColor AA, TColor AB);
// A name's colour from a fixed table of six: the hash of the name picks the first entry to try,
// and the first entry at least 200 away from ABack is taken (the first tried when none is).
TColor NameColorFor(const QString &AName, TColor ABack);
// Black on colours of luminance 140 or more, else white.
TColor ContrastTextColor(TColor AColor);
TColor UiRoleColor(TUiRole ARole);
TColor PresenceColor(TPresenceStatus AStatus);
// A priority level's colour: the text colour for every level while the palette is Mono; else
// the faint Line colour for mpNormal and orange, red and magenta for the three others.
TColor MsgPriorityColor(TMsgPriority ALevel);

// Opaque 32-bit ARGB ($FF, red, green, blue from the top byte down), as painters take it.
quint32 ToGdiPlusColor(TColor AColor);

// A transfer rate: "512 B/s", "3 KB/s", "1.5 MB/s", with the decimal separator of the
// operator's locale (QLocale()).
QString RateText(double ABytesPerSecond);

// h := 7, then h := (h * 31 + code unit) mod 1000003 over the UTF-16 code units: 0..1000002.
int NameHash(const QString &AS);
// A key's avatar colour: a tint of the text when Mono, else one of eight colours.
TColor AvatarColor(const QString &AKey);
// Initials and glyphs on an avatar: the text colour when Mono, else white.
TColor AvatarTextColor();
// One or two characters from the display name ("alpha bravo charlie" gives "AB"), or "?".
QString AvatarInitials(const QString &AName);

// The icon font to use from the installed families: "Segoe Fluent Icons", else "Segoe MDL2
// Assets", else "Material Icons" (MaterialIconFamily), else none (empty; glyphs then show their
// fallback letters).
QString PickIconFont(const QStringList &AFamilies);
extern const QString MaterialIconFamily;
// The program's icon-font characters are those of the Segoe icon fonts; this is the Material
// Icons character that shows the same thing, 0 for a character without one.
char16_t MaterialIconFor(char16_t AGlyph);
// The UI font: "Segoe UI Variable Text", else "Segoe UI", else ASystemFamily (the desktop's
// own UI font, as those two are Windows fonts).
QString PickUiFont(const QStringList &AFamilies, const QString &ASystemFamily);
