/*
 * Computes the colours, sizes and short texts that custom drawing needs, without drawing anything
 * itself. The colour arithmetic resolves its inputs with ColorToRGB before taking channels apart,
 * so system colours and plain ones can be mixed; blending, luminance and contrast build on that.
 * MakePalette turns a few base colours into the full UiColors, which SetUiPalette replaces as a
 * whole. The presence, priority and avatar functions consult UiColors at the moment of the call,
 * so a result kept across a scheme change is out of date.
 */
#include "ui/UModernUI.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {
// These three read the low 24 bits as they stand, so a system colour must go through ColorToRGB
// first: clWindow (0xFF000005) would otherwise read as red 5.
int RedOf(TColor AColor) { return AColor & 0xFF; }
int GreenOf(TColor AColor) { return (AColor >> 8) & 0xFF; }
int BlueOf(TColor AColor) { return (AColor >> 16) & 0xFF; }

// The standard light Windows system colours by index; an unknown index is black.
constexpr TColor SystemColors[] = {
    RgbColor(200, 200, 200), RgbColor(0, 0, 0),       RgbColor(153, 180, 209),
    RgbColor(191, 205, 219), RgbColor(240, 240, 240), RgbColor(255, 255, 255),
    RgbColor(100, 100, 100), RgbColor(0, 0, 0),       RgbColor(0, 0, 0),
    RgbColor(0, 0, 0),       RgbColor(180, 180, 180), RgbColor(244, 247, 252),
    RgbColor(171, 171, 171), RgbColor(0, 120, 215),   RgbColor(255, 255, 255),
    RgbColor(240, 240, 240), RgbColor(160, 160, 160), RgbColor(109, 109, 109),
    RgbColor(0, 0, 0),       RgbColor(0, 0, 0),       RgbColor(255, 255, 255),
    RgbColor(105, 105, 105), RgbColor(227, 227, 227), RgbColor(0, 0, 0),
    RgbColor(255, 255, 225), RgbColor(0, 0, 0),       RgbColor(0, 102, 204),
    RgbColor(185, 209, 234), RgbColor(215, 228, 242), RgbColor(0, 120, 215),
    RgbColor(240, 240, 240)};

// The literals are in blue, green, red order: 0xED6B4F is blue 0xED, green 0x6B and red 0x4F.
constexpr TColor AvatarColors[8] = {
    0xED6B4F,  // blue
    0x8D8B0F,  // teal
    0x0C41C2,  // orange
    0xC2577E,  // purple
    0x327D2E,  // green
    0x5714AD,  // crimson
    0x8F8300,  // cyan
    0x414C6D,  // brown
};

// The name colours, in the order NameColorFor tries them.
constexpr TColor NameColors[6] = {
    RgbColor(0xFF, 0x80, 0x40), RgbColor(0x50, 0xC0, 0x50), RgbColor(0x40, 0x80, 0xE0),
    RgbColor(0xC0, 0x40, 0x80), RgbColor(0xC0, 0xC0, 0x40), RgbColor(0x80, 0x60, 0xC0),
};

bool IsAsciiLetterOrDigit(QChar AC)
{
    const char16_t C = AC.unicode();
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}
}  // namespace

TColor ColorToRGB(TColor AColor)
{
    // clNone is positive too and comes back unchanged; arithmetic on it would see its low 24 bits,
    // which are white. Callers have to test for clNone before they blend.
    if (AColor >= 0)
        return AColor;
    const int Index = AColor & 0xFF;
    // clHighlight has the low byte 13 and so gives entry 13, RGB 0, 120, 215. The order of the
    // table is therefore fixed by the system indexes.
    return Index < int(std::size(SystemColors)) ? SystemColors[Index] : clBlack;
}

int MulDivRound(int AN, int ANumerator, int ADenominator)
{
    // As the system's MulDiv does.
    const qint64 Product = qint64(AN) * ANumerator;
    // Integer division cuts towards zero, so half the divisor is added with the sign of the
    // product: 5 * 1 / 2 becomes (5 + 1) / 2 = 3, and -5 * 1 / 2 becomes (-5 - 1) / 2 = -3. The
    // product is 64 bits wide because two ints can overflow 32.
    const qint64 Half = (Product >= 0 ? ADenominator : -ADenominator) / 2;
    return int((Product + Half) / ADenominator);
}

int UiScale(int AN, int APPI)
{
    // A length of 5 at 144 pixels per inch is 7.5 and becomes 8.
    return MulDivRound(AN, APPI, 96);
}

TColor LinkChatTintColor()
{
    return UiColors.Mono ? BlendColor(UiColors.Back, LinkChatViolet, 0.45) : LinkChatViolet;
}

TColor BlendColor(TColor AA, TColor AB, double AF)
{
    // NaN has to be caught before the clamp: it fails both comparisons there, would pass through,
    // and has no defined conversion to int.
    const double F = std::isnan(AF) ? 0.0 : std::clamp(AF, 0.0, 1.0);
    const TColor A = ColorToRGB(AA);
    const TColor B = ColorToRGB(AB);
    // std::nearbyint rounds halves to even under the default rounding mode.
    auto Mix = [F](int AFrom, int ATo) { return int(std::nearbyint(AFrom + (ATo - AFrom) * F)); };
    // Each channel is mixed on its own. Black to white at 0.5 gives 127.5 and so 128, while a
    // channel going from 0 to 1 at 0.5 stays 0.
    return RgbColor(Mix(RedOf(A), RedOf(B)), Mix(GreenOf(A), GreenOf(B)), Mix(BlueOf(A), BlueOf(B)));
}

int Luminance(TColor AColor)
{
    const TColor C = ColorToRGB(AColor);
    // The weights add up to 100, so white gives exactly 255. The division drops the fraction: pure
    // red is 7650 / 100 = 76.
    return (30 * RedOf(C) + 59 * GreenOf(C) + 11 * BlueOf(C)) / 100;
}

TColor OffsetColor(TColor AColor, int ADelta)
{
    const TColor C = ColorToRGB(AColor);
    const int Delta = std::clamp(ADelta, -255, 255);  // no overflow on the way to the clamp
    auto Channel = [Delta](int AValue) { return std::clamp(AValue + Delta, 0, 255); };
    return RgbColor(Channel(RedOf(C)), Channel(GreenOf(C)), Channel(BlueOf(C)));
}

TColor ReadableOn(TColor AFore, TColor ABack)
{
    const int BackLum = ColorLuminance(ABack);
    // The direction depends on the background alone and is fixed for the whole loop.
    const int Step = BackLum < 128 ? 16 : -16;
    TColor Fore = ColorToRGB(AFore);
    for (int Moves = 0; Moves < 12; ++Moves) {
        // The distance counts on either side: on a background of 100, text of luminance 5 is kept
        // although the steps would lighten it. Black on black passes after six moves, when every
        // channel is at 96.
        if (std::abs(ColorLuminance(Fore) - BackLum) >= 90)
            return Fore;
        Fore = OffsetColor(Fore, Step);
    }
    return Fore;  // the twelfth move is not tested again
}

namespace {
// Undoes the sRGB curve before weighting the channels and gives 0 to 1. Luminance weighs the
// stored values and gives 0 to 255, so limits for one do not fit the other.
double RelativeLuminance(TColor AColor)
{
    const TColor C = ColorToRGB(AColor);
    const auto Linear = [](int AChannel) {
        const double V = AChannel / 255.0;
        return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * Linear(RedOf(C)) + 0.7152 * Linear(GreenOf(C)) + 0.0722 * Linear(BlueOf(C));
}
}  // namespace

double ContrastRatio(TColor AA, TColor AB)
{
    const double A = RelativeLuminance(AA), B = RelativeLuminance(AB);
    // Taking the larger over the smaller makes the order of the arguments irrelevant. The 0.05
    // keeps the divisor above zero: black and white give 1.05 / 0.05 = 21.
    return (std::max(A, B) + 0.05) / (std::min(A, B) + 0.05);
}

TColor ReadableAt(TColor AFore, std::initializer_list<TColor> ABacks, double ARatio)
{
    const auto Reads = [&](TColor AColor) {
        // One background below the ratio is enough to reject the colour.
        for (const TColor Back : ABacks)
            if (ContrastRatio(AColor, Back) < ARatio)
                return false;
        return true;
    };
    const TColor Fore = ColorToRGB(AFore);
    // An empty list returns here, so the mean below is never divided by zero.
    if (Reads(Fore) || ABacks.size() == 0)
        return Fore;
    double Lum = 0;
    for (const TColor Back : ABacks)
        Lum += RelativeLuminance(Back);
    // White and black contrast equally with a relative luminance of about 0.179, where 1.05 /
    // 0.229 and 0.229 / 0.05 are both near 4.58. Below that, white can reach the higher ratio;
    // above it, black can. The mean stands for all the backgrounds, so one direction serves the
    // whole list.
    const TColor Target = Lum / ABacks.size() < 0.18 ? clWhite : clBlack;
    for (int Step = 1; Step <= 100; ++Step) {
        // Every step blends from the starting colour, not from the previous step, so rounding
        // errors do not add up. Going up one percent at a time makes the first hit the smallest
        // move.
        const TColor Moved = BlendColor(Fore, Target, Step / 100.0);
        if (Reads(Moved))
            return Moved;
    }
    // Comes into play when no step reads, for example with black and white backgrounds together
    // and an ARatio of 5. The result then misses ARatio, so callers cannot take the ratio for
    // granted.
    return Target;
}

int ColorDistance(TColor AA, TColor AB)
{
    const TColor A = ColorToRGB(AA), B = ColorToRGB(AB);
    return std::abs(RedOf(A) - RedOf(B)) + std::abs(GreenOf(A) - GreenOf(B)) +
           std::abs(BlueOf(A) - BlueOf(B));
}

TColor NameColorFor(const QString &AName, TColor ABack)
{
    // The mask keeps 24 bits each round, so the multiplication by 31 stays within 32 bits. A
    // one-letter name "a" gives 97, and 97 % 6 = 1 starts at the second colour. Letter case
    // changes the hash.
    quint32 H = 0;
    for (const QChar C : AName)
        H = (H * 31 + C.unicode()) & 0xFFFFFF;
    const int Start = int(H % 6);
    for (int K = 0; K < 6; ++K) {
        // The index wraps round, so each entry is tried once whatever the start.
        const TColor Candidate = NameColors[(Start + K) % 6];
        if (ColorDistance(Candidate, ABack) >= 200)
            return Candidate;
    }
    return NameColors[Start];
}

QString RateText(double ABytesPerSecond)
{
    // Formatted as C's printf does, then given the locale's decimal separator.
    QString Text;
    // The unit is chosen before rounding, so 1048575 shows as "1024 KB/s" and not as "1.0 MB/s".
    if (ABytesPerSecond < 1024)
        Text = QString::asprintf("%.0f B/s", ABytesPerSecond);
    else if (ABytesPerSecond < 1048576)
        Text = QString::asprintf("%.0f KB/s", ABytesPerSecond / 1024);
    else
        Text = QString::asprintf("%.1f MB/s", ABytesPerSecond / 1048576);
    return Text.replace(u'.', QLocale().decimalPoint());
}

TColor ContrastTextColor(TColor AColor)
{
    // Pure green has luminance 150 and gets black text; pure red has 76 and gets white.
    return Luminance(AColor) >= 140 ? clBlack : clWhite;
}

TColor UiRoleColor(TUiRole ARole)
{
    switch (ARole) {
    case urPanel: return UiColors.Panel;
    case urRail: return UiColors.Rail;
    case urBack: return UiColors.Back;
    case urInput: return UiColors.Input;
    }
    return UiColors.Back;
}

TColor PresenceColor(TPresenceStatus AStatus)
{
    switch (AStatus) {
    case psOnline: return UiColors.Online;
    case psAway: return UiColors.Away;
    case psBusy: return UiColors.Busy;
    default: return UiColors.Offline;
    }
}

TColor MsgPriorityColor(TMsgPriority ALevel)
{
    if (UiColors.Mono)
        return UiColors.Text;
    switch (ALevel) {
    case mpImportant: return RgbColor(255, 165, 0);
    case mpAlarm: return RgbColor(224, 32, 32);
    case mpFlash: return RgbColor(200, 0, 128);
    default: return UiColors.Line;  // the faint colour
    }
}

namespace {
// Derives the whole palette from the base colours in three steps: surfaces by dark or light, then
// signal colours by mono or not, then the bubble frames. It reads nothing from UiColors, which is
// why it can also build that variable's first value.
TUiPalette MakePalette(TColor ABack, TColor AText, TColor AMuted, TColor ABubbleMine,
                       TColor ABubbleMineBorder, TColor ABubbleTheirs, TColor ABubbleTheirsBorder,
                       TColor AAccent, bool AMono)
{
    TUiPalette P;
    P.Back = ABack;
    P.Text = AText;
    P.Muted = AMuted;
    P.Accent = AAccent;
    P.Mono = AMono;
    P.IsDark = Luminance(ABack) < 128;
    const TColor Back = P.Back, Text = P.Text;

    if (P.IsDark) {
        // Panel must be set first, since Hover, Selected and ChipBack blend from it. With a Back
        // of green 16 and a Text of green 255, Panel gets 16 + 239 * 0.035, rounded to 24.
        P.Panel = BlendColor(Back, Text, 0.035);
        P.Rail = BlendColor(Back, clBlack, 0.45);
        P.Line = BlendColor(Back, Text, 0.16);
        P.Hover = BlendColor(P.Panel, Text, 0.08);
        P.Selected = BlendColor(P.Panel, AAccent, 0.17);
        P.Input = BlendColor(Back, Text, 0.07);
        P.ChipBack = BlendColor(P.Panel, Text, 0.05);
    } else {
        // On a light scheme both surfaces move towards white, Panel further than Rail; on a dark
        // one Rail sinks towards black while Panel moves towards the text colour.
        P.Panel = BlendColor(Back, clWhite, 0.78);
        P.Rail = BlendColor(Back, clWhite, 0.35);
        P.Line = BlendColor(Back, Text, 0.14);
        P.Hover = BlendColor(P.Panel, Text, 0.06);
        P.Selected = BlendColor(P.Panel, AAccent, 0.16);
        P.Input = clWhite;
        P.ChipBack = BlendColor(P.Panel, Text, 0.04);
    }

    // With a single hue the presence states differ only in strength: Online is the full text
    // colour, Busy 0.80 of the way to it, Away 0.55 and Offline 0.28. Changes to these should keep
    // the steps apart.
    if (AMono) {
        P.OnAccent = Back;
        P.BadgeBack = BlendColor(Back, Text, 0.78);
        P.BadgeText = Back;
        P.Online = Text;
        P.Away = BlendColor(Back, Text, 0.55);
        P.Busy = BlendColor(Back, Text, 0.80);
        P.Offline = BlendColor(Back, Text, 0.28);
        P.Danger = Text;
        P.Warning = Text;
        // The frame test further down compares with the ABubbleMine argument, not with this tinted
        // fill.
        P.BubbleMine = BlendColor(ABubbleMine, AAccent, 0.10);
    } else {
        const bool Dark = P.IsDark;
        P.OnAccent = ContrastTextColor(AAccent);
        P.BadgeBack = AAccent;
        P.BadgeText = P.OnAccent;
        P.Online = Dark ? RgbColor(80, 200, 80) : RgbColor(48, 144, 48);
        P.Away = Dark ? RgbColor(240, 168, 48) : RgbColor(224, 128, 0);
        P.Busy = Dark ? RgbColor(224, 64, 64) : RgbColor(192, 32, 32);
        P.Offline = BlendColor(Back, Text, 0.35);
        P.Danger = Dark ? RgbColor(240, 80, 80) : RgbColor(192, 32, 32);
        P.Warning = Dark ? RgbColor(240, 168, 48) : RgbColor(192, 112, 0);
        P.BubbleMine = ABubbleMine;
    }

    P.BubbleTheirs = ABubbleTheirs;
    // A frame in the fill's own colour would be invisible: no frame at all.
    P.BubbleMineBorder =
        ColorToRGB(ABubbleMineBorder) == ColorToRGB(ABubbleMine) ? clNone : ABubbleMineBorder;
    P.BubbleTheirsBorder =
        ColorToRGB(ABubbleTheirsBorder) == ColorToRGB(ABubbleTheirs) ? clNone : ABubbleTheirsBorder;
    return P;
}
}  // namespace

// The green terminal look holds from the start until the main window applies the saved scheme.
TUiPalette UiColors = MakePalette(0x001000, 0x00FF00, 0x009600, 0x002000, 0x006E00, 0x002000,
                                  0x006E00, 0x00FF00, true);

void SetUiPalette(TColor ABack, TColor AText, TColor AMuted, TColor ABubbleMine,
                  TColor ABubbleMineBorder, TColor ABubbleTheirs, TColor ABubbleTheirsBorder,
                  TColor AAccent, bool AMono)
{
    // The whole struct is assigned, so no field survives from the former scheme. Nothing is
    // repainted here; the new colours show when a control next paints.
    UiColors = MakePalette(ABack, AText, AMuted, ABubbleMine, ABubbleMineBorder, ABubbleTheirs,
                           ABubbleTheirsBorder, AAccent, AMono);
}

quint32 ToGdiPlusColor(TColor AColor)
{
    const TColor C = ColorToRGB(AColor);
    // Red and blue change places: clRed, 0x0000FF, becomes 0xFFFF0000. The alpha byte is always
    // full.
    return 0xFF000000u | quint32(RedOf(C)) << 16 | quint32(GreenOf(C)) << 8 | quint32(BlueOf(C));
}

int NameHash(const QString &AS)
{
    // The remainder is taken in every round and H never goes negative, so the callers can use it
    // with % as an index. "A" gives 7 * 31 + 65 = 282, and an empty string gives 7.
    qint64 H = 7;
    for (const QChar C : AS)
        H = (H * 31 + C.unicode()) % 1000003;
    return int(H);
}

TColor AvatarColor(const QString &AKey)
{
    const int H = NameHash(AKey);
    // Four tints, from 0.20 to 0.38 of the way to the text colour. For the key "A", 282 % 4 = 2
    // gives 0.32; in a colour scheme 282 % 8 = 2 gives the orange entry.
    if (UiColors.Mono)
        return BlendColor(UiColors.Back, UiColors.Text, 0.20 + 0.06 * (H % 4));
    return AvatarColors[H % 8];
}

TColor AvatarTextColor()
{
    return UiColors.Mono ? UiColors.Text : clWhite;
}

QString AvatarInitials(const QString &AName)
{
    // "Name  (detail)": only the name counts.
    QString Name = AName;
    // Two spaces before the bracket are needed; after a single space the bracketed text stays part
    // of the name.
    const qsizetype Cut = Name.indexOf(QLatin1String("  ("));
    if (Cut >= 0)
        Name.truncate(Cut);
    Name = NameWithoutAdmin(Name);
    // Signs below 0xC0 turn into spaces and so separate words: "anna-maria" counts as two and
    // gives "AM". Accented Latin letters start at 0xC0 and are kept.
    for (QChar &C : Name) {
        if (C.unicode() < 0xC0 && !IsAsciiLetterOrDigit(C))
            C = u' ';
    }

    QString Result;
    int Count = 0;
    for (const QString &Part : Name.split(u' ', Qt::SkipEmptyParts)) {
        // Part is never empty because empty parts are skipped. Only a to z are raised to capitals;
        // another first letter keeps its case.
        QChar First = Part.at(0);
        if (First.unicode() >= 'a' && First.unicode() <= 'z')
            First = QChar(First.unicode() - 'a' + 'A');
        Result += First;
        // A character outside the basic plane is a surrogate pair: never split it.
        if (First.isHighSurrogate() && Part.size() > 1 && Part.at(1).isLowSurrogate())
            Result += Part.at(1);
        if (++Count == 2)
            break;
    }
    // The question mark appears when no word is left, as for a name made only of punctuation.
    return Result.isEmpty() ? QStringLiteral("?") : Result;
}

const QString MaterialIconFamily = QStringLiteral("Material Icons");

namespace {
// Segoe icon-font characters and their Material Icons equivalents (by Material name), sorted by
// the Segoe character.
struct TMaterialIcon
{
    char16_t Segoe;
    char16_t Material;
};
// The binary search in MaterialIconFor relies on ascending Segoe values, so a new row has to go in
// at its place; appended out of order, it or its neighbours might not be found. Two rows share
// 0xF10D, so the table cannot be read backwards.
constexpr TMaterialIcon MaterialIcons[] = {
    {0xE701, 0xE63E},  // Wifi: wifi
    {0xE703, 0xE307},  // Connect: cast
    {0xE707, 0xE55F},  // MapPin: place
    {0xE70D, 0xE5CF},  // ChevronDown: expand_more
    {0xE710, 0xE145},  // Add: add
    {0xE711, 0xE5CD},  // Cancel: close
    {0xE713, 0xE8B8},  // Setting: settings
    {0xE714, 0xE04B},  // Video: videocam
    {0xE716, 0xE7FB},  // People: people
    {0xE718, 0xF10D},  // Pin: push_pin
    {0xE720, 0xE029},  // Microphone: mic
    {0xE721, 0xE8B6},  // Search: search
    {0xE723, 0xE226},  // Attach: attach_file
    {0xE725, 0xE163},  // Send: send
    {0xE72E, 0xE897},  // Permissions: lock
    {0xE73E, 0xE5CA},  // CheckMark: check
    {0xE76B, 0xE5CB},  // ChevronLeft: chevron_left
    {0xE76C, 0xE5CC},  // ChevronRight: chevron_right
    {0xE774, 0xE80B},  // Globe: public
    {0xE7B8, 0xE1A1},  // Package: inventory_2
    {0xE7BA, 0xE002},  // Warning: warning
    {0xE7C3, 0xE24D},  // Page: insert_drive_file
    {0xE823, 0xE8B5},  // Recent: schedule
    {0xE842, 0xF10D},  // PinFill: push_pin (Material Icons has only the filled pin)
    {0xE895, 0xE627},  // Sync: sync
    {0xE89A, 0xE949},  // TwoPage: vertical_split
    {0xE8A5, 0xE873},  // Document: description
    {0xE8B7, 0xE2C7},  // Folder: folder
    {0xE8BD, 0xE0B7},  // Message: chat
    {0xE8D6, 0xE3A1},  // Audio: audiotrack
    {0xE8E7, 0xEADD},  // FontDecrease: text_decrease
    {0xE8E8, 0xEAE2},  // FontIncrease: text_increase
    {0xE902, 0xE7EF},  // Group: group
    {0xE91B, 0xE3F4},  // Photo: image
    {0xE968, 0xEB2F},  // Network: lan
    {0xE9D5, 0xE6B1},  // CheckList: checklist
    {0xE9D9, 0xEAA2},  // Diagnostic: monitor_heart
};
}  // namespace

char16_t MaterialIconFor(char16_t AGlyph)
{
    const auto It = std::lower_bound(std::begin(MaterialIcons), std::end(MaterialIcons), AGlyph,
                                     [](const TMaterialIcon &AI, char16_t AG) { return AI.Segoe < AG; });
    // The search gives the first row not below AGlyph, which need not be a match: 0xE712 lands on
    // the row of 0xE713 and returns 0. The end test must come before the row is read.
    return It != std::end(MaterialIcons) && It->Segoe == AGlyph ? It->Material : 0;
}

QString PickIconFont(const QStringList &AFamilies)
{
    for (const char *Name : {"Segoe Fluent Icons", "Segoe MDL2 Assets", "Material Icons"}) {
        // The order of the names decides, not the order of AFamilies, and the name is returned in
        // this list's spelling.
        if (AFamilies.contains(QLatin1String(Name), Qt::CaseInsensitive))
            return QLatin1String(Name);
    }
    return QString();
}

QString PickUiFont(const QStringList &AFamilies, const QString &ASystemFamily)
{
    for (const char *Name : {"Segoe UI Variable Text", "Segoe UI"}) {
        // Whole names are compared, so "Segoe UI Semibold" alone does not count as "Segoe UI".
        if (AFamilies.contains(QLatin1String(Name), Qt::CaseInsensitive))
            return QLatin1String(Name);
    }
    return ASystemFamily;
}
