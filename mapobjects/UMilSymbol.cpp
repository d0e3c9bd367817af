/*
 * Answers questions about a fixed table of symbols and converts between a symbol with its
 * amplifiers and the 20-digit identification code. Rows are held as plain character pointers and
 * become QString records when a caller asks for one by index or id. Affiliations and echelons
 * index small tables of captions, colours and digits, after an out-of-range value has been
 * replaced by a default. Building and parsing share these tables, so a code built here parses back
 * to the same symbol, affiliation, planned flag and, for units, echelon. Nothing here changes at
 * run time, so calls may come in any order.
 */
#include "mapobjects/UMilSymbol.h"

#include "net/UChatTypes.h"

namespace {
// One catalogue row. The rows are filled by position, so a field added, removed or moved here must
// be changed in the same place in every row.
struct TRow
{
    const char *Id;
    const char *Name;
    const char *Category;
    // Decides through MilKindHasEchelon whether an echelon applies. The code builder looks at
    // SymbolSet instead, so the two must agree: the mkUnit rows are exactly those of set "10".
    TMilKind Kind;
    const char *SymbolSet;
    // Unique only together with SymbolSet: "121100" is infantry in set "10" and the telecom
    // building in set "20".
    const char *Entity;
    bool Verified;
    // Command letters with their arguments, separated by blanks. After P, O and F comes the number
    // of points, which must match the pairs that follow: "P 4" takes eight numbers. M names an
    // entry of Macros and gives its offset.
    const char *Icon;
};

// The category texts that DefOf copies into the public record; rows of one category share one
// constant, so that the spelling cannot differ between them.
constexpr const char *Units = "Units";
constexpr const char *Vehicles = "Vehicles";
constexpr const char *Radio = "Radio / EW / Sensors";
constexpr const char *Air = "Air";
constexpr const char *Infra = "Infrastructure";
constexpr const char *Control = "Control measures";

// The catalogue; indexes are stable (stored objects and libraries name the ids).
const TRow Catalogue[] = {
    {"infantry", "Infantry", Units, mkUnit, "10", "121100", true, "FX"},
    {"recon", "Reconnaissance", Units, mkUnit, "10", "121300", true, "FR"},
    {"signal", "Signal", Units, mkUnit, "10", "111000", true, "K 120 P 4 -40 -26 -6 8 6 -8 40 26"},
    {"ew_unit", "Electronic warfare", Units, mkUnit, "10", "150500", false, "T 0 2 34 80 EW"},
    {"mil_intel", "Military intelligence", Units, mkUnit, "10", "151000", false, "T 0 2 34 80 MI"},
    {"engineer", "Engineer", Units, mkUnit, "10", "140700", false,
     "L -30 -10 30 -10 L -30 -10 -30 12 L 0 -10 0 12 L 30 -10 30 12"},
    {"medical", "Medical", Units, mkUnit, "10", "161300", false, "K 220 L 0 -30 0 30 L -30 0 30 0"},
    {"military_police", "Military police", Units, mkUnit, "10", "141200", false, "T 0 2 34 80 MP"},
    {"special_forces", "Special forces", Units, mkUnit, "10", "121700", false, "T 0 2 34 80 SF"},
    {"observation_post", "Observation post", Units, mkUnit, "10", "130600", false, "O 3 0 -26 -26 20 26 20 D 0 4 5"},

    {"wheeled_vehicle", "Wheeled vehicle", Vehicles, mkEquipment, "15", "120400", false, "M wheels 0 -4"},
    {"tracked_vehicle", "Tracked vehicle", Vehicles, mkEquipment, "15", "120100", false, "U -38 -14 38 14 28"},
    {"apc", "Armoured personnel carrier", Vehicles, mkEquipment, "15", "120101", false,
     "U -38 -14 38 14 28 L -24 0 24 0"},
    {"ifv", "Infantry fighting vehicle", Vehicles, mkEquipment, "15", "120102", false,
     "U -38 -14 38 14 28 L -16 -9 16 9 L -16 9 16 -9"},
    {"tank", "Tank", Vehicles, mkEquipment, "15", "120202", false, "U -38 -14 38 14 28 L 0 -14 0 14"},
    {"recon_vehicle", "Reconnaissance vehicle", Vehicles, mkEquipment, "15", "120105", false,
     "M wheels 0 4 L -26 4 26 -24"},
    {"truck", "Truck", Vehicles, mkEquipment, "15", "120401", false, "O 4 -32 -20 32 -20 32 8 -32 8 M wheels 0 0"},
    {"command_vehicle", "Command vehicle", Vehicles, mkEquipment, "15", "120106", false, "T 0 -12 26 60 C2 M wheels 0 4"},
    {"ew_vehicle", "EW vehicle", Vehicles, mkEquipment, "15", "120107", false, "T 0 -12 26 60 EW M wheels 0 4"},
    {"signal_vehicle", "Signal vehicle", Vehicles, mkEquipment, "15", "120108", false,
     "K 110 P 4 -26 -26 -4 -2 4 -16 26 6 K 100 M wheels 0 6"},
    {"ambulance", "Ambulance", Vehicles, mkEquipment, "15", "120109", false,
     "K 200 L 0 -28 0 0 L -14 -14 14 -14 K 100 M wheels 0 6"},
    {"civilian_vehicle", "Civilian vehicle", Vehicles, mkEquipment, "15", "140100", false,
     "T 0 -12 26 60 CIV M wheels 0 4"},

    {"radio_transmitter", "Radio transmitter", Radio, mkEquipment, "15", "160100", false, "M ant 0 0"},
    {"radio_relay", "Radio relay", Radio, mkEquipment, "15", "160200", false, "M sant -22 0 T 16 4 26 44 RL"},
    {"satellite_terminal", "Satellite terminal", Radio, mkEquipment, "15", "160300", false,
     "A -4 0 24 135 315 L -21 -17 13 17 L -4 0 12 -16 D 12 -16 3 L -12 22 -16 30 L -26 30 -6 30"},
    {"jammer", "Jammer", Radio, mkEquipment, "15", "160400", false, "M sant -22 0 T 16 4 26 44 JAM"},
    {"df_station", "Direction finding station", Radio, mkEquipment, "15", "160500", false,
     "M sant -22 0 T 16 4 26 44 DF"},
    {"intercept_station", "Intercept station", Radio, mkEquipment, "15", "160600", false,
     "M sant -22 0 T 16 4 26 44 INT"},
    {"ground_radar", "Ground surveillance radar", Radio, mkEquipment, "15", "160700", false,
     "M srad -22 0 T 16 4 26 44 GSR"},
    {"ad_radar", "Air defence radar", Radio, mkEquipment, "15", "160800", false, "M srad -22 0 T 16 4 26 44 AD"},
    {"cellular_emitter", "Cellular emitter", Radio, mkEquipment, "15", "160900", false,
     "M sant -22 0 T 16 4 26 44 CELL"},
    {"drone_gcs", "Drone ground control station", Radio, mkEquipment, "15", "161000", false, "T 0 2 34 80 GCS"},
    {"unknown_emitter", "Unknown emitter", Radio, mkEquipment, "15", "161100", false, "M sant -22 0 T 16 4 30 44 ?"},
    {"antenna_mast", "Antenna mast", Radio, mkEquipment, "15", "161200", false,
     "O 3 0 -34 -12 32 12 32 P 5 -10 24 8 12 -6 2 4 -8 -2 -18 D 0 -34 3"},
    {"unattended_sensor", "Unattended ground sensor", Radio, mkEquipment, "15", "161300", false, "T 0 2 34 80 UGS"},
    {"gps_jammer", "GPS jammer", Radio, mkEquipment, "15", "161400", false, "T 0 2 30 70 GPS K 120 L -32 18 32 -16"},

    {"uav_small", "UAV (small)", Air, mkAir, "01", "110301", false,
     "F 6 -34 -20 0 -2 34 -20 34 -10 0 10 -34 -10 T 0 24 20 40 S"},
    {"uav_large", "UAV (large)", Air, mkAir, "01", "110300", true,
     "F 6 -34 -20 0 -2 34 -20 34 -10 0 10 -34 -10 T 0 24 20 40 L"},
    {"helicopter", "Helicopter", Air, mkAir, "01", "110200", true, "O 4 -34 -14 34 14 34 -14 -34 14"},
    {"fixed_wing", "Fixed wing aircraft", Air, mkAir, "01", "110100", true,
     "F 18 0 -28 4 -20 4 -6 32 6 32 11 4 4 4 16 12 22 12 26 0 23 -12 26 -12 22 -4 16 -4 4 -32 11 -32 6 -4 -6 -4 "
     "-20"},
    {"unknown_air", "Unknown aircraft", Air, mkAir, "01", "110000", false, "T 0 0 40 60 ?"},

    {"bridge", "Bridge", Infra, mkInstallation, "20", "120700", false,
     "P 4 -34 -20 -24 -10 24 -10 34 -20 P 4 -34 20 -24 10 24 10 34 20"},
    {"bridge_destroyed", "Bridge (destroyed)", Infra, mkInstallation, "20", "120701", false,
     "P 4 -34 -20 -24 -10 24 -10 34 -20 P 4 -34 20 -24 10 24 10 34 20 K 140 L -30 -26 30 26 L -30 26 30 -26"},
    {"ford", "Ford", Infra, mkInstallation, "20", "120702", false,
     "P 9 -32 -12 -24 -18 -16 -12 -8 -18 0 -12 8 -18 16 -12 24 -18 32 -12 P 9 -32 -2 -24 -8 -16 -2 -8 -8 0 -2 8 -8 "
     "16 -2 24 -8 32 -2 T 0 18 22 60 FD"},
    {"checkpoint", "Checkpoint", Infra, mkInstallation, "20", "120800", false, "T 0 2 34 80 CP"},
    {"tunnel", "Tunnel", Infra, mkInstallation, "20", "120703", false,
     "A 0 6 22 0 180 L -22 6 -22 22 L 22 6 22 22 L -34 22 34 22"},
    {"power_station", "Power station", Infra, mkInstallation, "20", "120900", false,
     "C 0 0 28 K 130 P 4 -6 -20 6 -2 -6 2 6 20"},
    {"telecom_building", "Telecom building", Infra, mkInstallation, "20", "121100", false,
     "O 4 -22 4 22 4 22 28 -22 28 M sant 0 -20"},
    {"airfield", "Airfield", Infra, mkInstallation, "20", "120100", false,
     "O 4 -34 -5 34 -5 34 5 -34 5 O 4 11 -28 19 -23 -11 28 -19 23"},
    {"fuel_point", "Fuel point", Infra, mkInstallation, "20", "120200", false,
     "L 0 -28 -14 0 L 0 -28 14 0 A 0 8 16 150 30"},
    {"key_building", "Key building", Infra, mkInstallation, "20", "121200", false,
     "O 5 -24 28 -24 -4 0 -24 24 -4 24 28 O 4 -6 28 -6 12 6 12 6 28"},

    {"assembly_area", "Assembly area", Control, mkControl, "25", "151100", false, "E -44 -30 44 30 T 0 2 30 60 AA"},
    {"rendezvous", "Rendezvous point", Control, mkControl, "25", "130300", false, "C 0 0 34 T 0 2 30 50 RV"},
    {"landing_zone", "Landing zone", Control, mkControl, "25", "170400", false,
     "O 4 -36 -26 36 -26 36 26 -36 26 T 0 2 30 60 LZ"},
    {"obstacle", "Obstacle", Control, mkControl, "25", "270100", false,
     "L -44 0 44 0 L -30 -9 -18 9 L -30 9 -18 -9 L -6 -9 6 9 L -6 9 6 -9 L 18 -9 30 9 L 18 9 30 -9"},
    {"minefield", "Minefield", Control, mkControl, "25", "270800", false,
     "O 4 -38 -20 38 -20 38 20 -38 20 D -20 0 7 D 0 0 7 D 20 0 7"},
    {"cbrn_area", "CBRN contaminated area", Control, mkControl, "25", "281100", false,
     "O 3 0 -38 -42 30 42 30 T 0 14 18 50 CBRN"},
    {"target", "Target", Control, mkControl, "25", "240100", false,
     "L -38 0 -10 0 L 10 0 38 0 L 0 -38 0 -10 L 0 10 0 38 C 0 0 20"},
    {"search_area", "Search area", Control, mkControl, "25", "160700", false, "S 0 0 36 T 0 2 28 50 SA"},
    {"waypoint", "Waypoint", Control, mkControl, "25", "130100", false, "C 0 0 14 D 0 0 4"},
};
constexpr int RowCount = int(sizeof(Catalogue) / sizeof(Catalogue[0]));
// Stops the build when a row is added or dropped without this number being changed too. It does
// not notice rows that merely changed places, which would shift the indexes.
static_assert(RowCount == 60);

// A named piece of icon program that catalogue rows reuse through the M command.
struct TMacro
{
    const char *Name;
    const char *Program;
};
// The names are matched exactly and no compile-time check ties them to the icon texts. Renaming
// one means changing each catalogue program that calls it, such as "M sant -22 0".
const TMacro Macros[] = {
    {"wheels", "L -32 8 32 8 C -18 19 7 C 18 19 7"},
    {"ant", "L 0 32 0 0 L 0 0 -14 -18 L 0 0 14 -18 A 0 -6 22 25 60 A 0 -6 22 120 155 A 0 -6 32 28 58 A 0 -6 32 122 152"},
    {"sant", "L 0 24 0 0 L 0 0 -10 -14 L 0 0 10 -14 A 0 -4 16 25 60 A 0 -4 16 120 155"},
    {"srad", "A 0 -10 20 200 340 L 0 10 0 -6 D 0 -6 3 L 0 10 0 22 L -9 22 9 22"},
};

// Packs red into the low byte, so Rgb(0, 107, 140) becomes $008C6B00. Each channel must be 0 to
// 255, since a larger one would spill into its neighbour.
constexpr TMilColor Rgb(int R, int G, int B) { return R | (G << 8) | (B << 16); }

struct TAffRow
{
    TMilColor Fill;
    TMilColor Line;
    // The digit MilBuildSidc writes at position 3 of the code. MilParseSidc has its own switch for
    // reading it, so a change here needs one there.
    char Identity;
    const char *Caption;
};
// Indexed by TMilAffiliation, so the rows must keep the order of the enum. A missing row would
// still compile and leave a null caption.
const TAffRow Affiliations[MilAffiliationCount] = {
    {Rgb(128, 224, 255), Rgb(0, 107, 140), '3', "Friend"},
    {Rgb(255, 128, 128), Rgb(200, 0, 0), '6', "Hostile"},
    {Rgb(170, 255, 170), Rgb(0, 160, 0), '4', "Neutral"},
    {Rgb(255, 255, 128), Rgb(176, 136, 0), '1', "Unknown"},
};

// Both echelon tables are indexed by TMilEchelon and must keep its order; mePlatoon is 4 and gives
// "Platoon" and "14".
const char *const EchelonCaptions[MilEchelonCount] = {"None", "Team", "Squad", "Section", "Platoon", "Company", "Battalion"};
const char *const EchelonDigits[MilEchelonCount] = {"00", "11", "12", "13", "14", "15", "16"};

// The enum has int as its underlying type, so a value cast from a number can lie outside the
// table. Such a value, say 9 or -1, is treated as maUnknown instead of reading past the end.
int AffIndex(TMilAffiliation AAff) { return AAff >= 0 && AAff < MilAffiliationCount ? int(AAff) : int(maUnknown); }
int EchIndex(TMilEchelon AEch) { return AEch >= 0 && AEch < MilEchelonCount ? int(AEch) : int(meNone); }

// Copies the descriptive fields only. The icon program is left out, and MilSymbolEntry adds it for
// callers that draw.
TMilSymbolDef DefOf(const TRow &R)
{
    TMilSymbolDef D;
    D.Id = QString::fromLatin1(R.Id);
    D.Name = QString::fromLatin1(R.Name);
    D.Category = QString::fromLatin1(R.Category);
    D.Kind = R.Kind;
    D.SymbolSet = QString::fromLatin1(R.SymbolSet);
    D.Entity = QString::fromLatin1(R.Entity);
    D.Verified = R.Verified;
    return D;
}

// The first row of a symbol set and entity, in catalogue order; -1 when none.
int FindBySidcDigits(const QString &ASet, const QString &AEntity)
{
    // Set and entity must both match, as the same entity digits occur in several sets.
    for (int I = 0; I < RowCount; ++I)
        if (ASet == QLatin1String(Catalogue[I].SymbolSet) && AEntity == QLatin1String(Catalogue[I].Entity))
            return I;
    return -1;
}
}  // namespace

int MilSymbolCount() { return RowCount; }

TMilSymbolDef MilSymbolDef(int AIndex)
{
    // The empty record still has a Kind, the default mkUnit, so a caller has to recognise it by
    // its empty Id.
    if (AIndex < 0 || AIndex >= RowCount)
        return TMilSymbolDef();
    return DefOf(Catalogue[AIndex]);
}

// Ignoring case lets an id typed or stored as "Tank" find "tank". Callers that need the
// catalogue's own spelling take it from the row found.
int MilSymbolIndex(const QString &AId)
{
    for (int I = 0; I < RowCount; ++I)
        if (AId.compare(QLatin1String(Catalogue[I].Id), Qt::CaseInsensitive) == 0)
            return I;
    return -1;
}

TMilEntry MilSymbolEntry(const QString &AId)
{
    TMilEntry E;
    const int I = MilSymbolIndex(AId);
    // An unknown id still gives something to draw: a question mark, with Def.Id left empty. Kind
    // is set explicitly because its default, mkUnit, would make the placeholder a unit that takes
    // an echelon.
    if (I < 0) {
        E.Def.Kind = mkEquipment;
        E.Icon = QStringLiteral("T 0 0 40 60 ?");
        return E;
    }
    E.Def = DefOf(Catalogue[I]);
    E.Icon = QString::fromLatin1(Catalogue[I].Icon);
    return E;
}

// Unlike symbol ids, macro names are compared with regard to case, so "Wheels" finds nothing.
QString MilIconMacro(const QString &AName)
{
    for (const TMacro &M : Macros)
        if (AName == QLatin1String(M.Name))
            return QString::fromLatin1(M.Program);
    return QString();
}

QString MilAffiliationCaption(TMilAffiliation AAff) { return QString::fromLatin1(Affiliations[AffIndex(AAff)].Caption); }
QString MilEchelonCaption(TMilEchelon AEch) { return QString::fromLatin1(EchelonCaptions[EchIndex(AEch)]); }
TMilColor MilAffiliationColor(TMilAffiliation AAff) { return Affiliations[AffIndex(AAff)].Fill; }
TMilColor MilAffiliationLineColor(TMilAffiliation AAff) { return Affiliations[AffIndex(AAff)].Line; }
bool MilKindHasEchelon(TMilKind AKind) { return AKind == mkUnit; }

// Appends the fields from left to right, so the order of the lines is the layout of the code, and
// MilParseSidc reads by the same positions. A present friendly infantry platoon gives 10, 0, 3,
// 10, 0, 0, 14, 121100 and 0000, that is "10031000141211000000".
QString MilBuildSidc(const QString &ASymbolId, TMilAffiliation AAff, TMilEchelon AEch, bool APlanned)
{
    const int I = MilSymbolIndex(ASymbolId);
    if (I < 0)
        return QString();
    const TRow &R = Catalogue[I];
    // This local flag hides the category text of the same name for the rest of the function.
    const bool Units = QLatin1String(R.SymbolSet) == QLatin1String("10");
    QString S;
    // A fixed prefix of every code built here, not the symbol set; that one follows at position 4.
    S += QLatin1String("10");
    S += QLatin1Char('0');
    S += QLatin1Char(Affiliations[AffIndex(AAff)].Identity);
    S += QLatin1String(R.SymbolSet);
    S += QLatin1Char(APlanned ? '1' : '0');
    S += QLatin1Char('0');
    // An echelon passed for anything but a unit is dropped: a tank with meCompany gets "00", not
    // "15".
    S += Units ? QLatin1String(EchelonDigits[EchIndex(AEch)]) : QLatin1String("00");
    S += QLatin1String(R.Entity);
    S += QLatin1String("0000");
    return S;
}

bool MilParseSidc(const QString &AText, QString &ASymbolId, TMilAffiliation &AAff, TMilEchelon &AEch,
                  bool &APlanned)
{
    // The outs are reset before the text is read, so AText must not be the same string object as
    // ASymbolId.
    ASymbolId.clear();
    AAff = maUnknown;
    AEch = meNone;
    APlanned = false;
    const QString S = TrimText(AText);
    // The entity ends at position 15, so 16 characters are enough and the last four may be
    // missing. Longer text is accepted and the rest ignored.
    if (S.size() < 16)
        return false;
    // Reads more digits than the builder writes: 2 counts as friend and 5 as hostile, so building
    // again from the result gives 3 and 6. Any character not listed, including 1, means unknown.
    switch (S.at(3).unicode()) {
    case '2':
    case '3': AAff = maFriend; break;
    case '4': AAff = maNeutral; break;
    case '5':
    case '6': AAff = maHostile; break;
    default: AAff = maUnknown;
    }
    APlanned = S.at(6) == QLatin1Char('1');
    const QString Set = S.mid(4, 2);
    const QString Entity = S.mid(10, 6);
    int I = FindBySidcDigits(Set, Entity);
    // When the exact entity is not in the catalogue, its subtype digits are zeroed and the search
    // repeated. In set "10", "121102" falls back to "121100", infantry; in set "15", "120203"
    // becomes "120200", which has no row, and the parse fails.
    if (I < 0)
        I = FindBySidcDigits(Set, Entity.left(4) + QLatin1String("00"));
    if (I < 0)
        return false;
    ASymbolId = QString::fromLatin1(Catalogue[I].Id);
    // Only units carry an echelon here. Digits that match no entry, such as "21", leave the meNone
    // set above, and the parse still succeeds.
    if (Set == QLatin1String("10")) {
        const QString Amp = S.mid(8, 2);
        for (int E = meTeam; E <= meBattalion; ++E)
            if (Amp == QLatin1String(EchelonDigits[E]))
                AEch = TMilEchelon(E);
    }
    return true;
}
