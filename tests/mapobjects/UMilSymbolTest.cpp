// The symbol catalogue and the SIDC: building by position, parsing with its fallbacks, and a
// round trip over every catalogue symbol.

#include "mapobjects/UMilSymbol.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

// Checks the symbol table and the two conversions built on it, MilBuildSidc and MilParseSidc.
// Fixed strings pin down the digit positions in both directions, and the last test sends each
// catalogue entry through build and parse. The functions are called directly, with no drawing or
// database. Several checks rely on catalogue positions, so inserting or reordering symbols means
// changing the indexes here.
TEST(UMilSymbol, CatalogueLooksUpIdsWithoutCaseAndDrawsUnknownIdsAsPlaceholder)
{
    ASSERT_EQ(MilSymbolCount(), 60);
    EXPECT_EQ(MilSymbolIndex("infantry"), 0);
    EXPECT_EQ(MilSymbolIndex("TANK"), 14);
    EXPECT_EQ(MilSymbolIndex("waypoint"), 59);
    EXPECT_EQ(MilSymbolIndex("no_such"), -1);
    EXPECT_EQ(MilSymbolDef(36).Name, "UAV (small)");
    EXPECT_EQ(MilSymbolDef(36).Kind, mkAir);
    EXPECT_TRUE(MilSymbolDef(37).Verified);
    // Valid indexes run from 0 to 59. Outside them an empty definition comes back, whose Kind is
    // mkUnit, unlike the placeholder entry below, which is equipment.
    EXPECT_TRUE(MilSymbolDef(60).Id.isEmpty());
    EXPECT_EQ(MilSymbolDef(-1).Kind, mkUnit);

    const TMilEntry Unknown = MilSymbolEntry("no_such");
    EXPECT_EQ(Unknown.Def.Kind, mkEquipment);
    EXPECT_EQ(Unknown.Icon, "T 0 0 40 60 ?");
    EXPECT_TRUE(Unknown.Def.Name.isEmpty());
    EXPECT_EQ(MilSymbolEntry("Jammer").Icon, "M sant -22 0 T 16 4 26 44 JAM");
    EXPECT_EQ(MilIconMacro("wheels"), "L -32 8 32 8 C -18 19 7 C 18 19 7");
    EXPECT_TRUE(MilIconMacro("Wheels").isEmpty());  // macros are named exactly

    EXPECT_EQ(MilAffiliationCaption(maHostile), "Hostile");
    EXPECT_EQ(MilEchelonCaption(mePlatoon), "Platoon");
    // Red sits in the lowest byte: 128, 224, 255 gives 0xFFE080.
    EXPECT_EQ(MilAffiliationColor(maFriend), 128 | (224 << 8) | (255 << 16));
    EXPECT_TRUE(MilKindHasEchelon(mkUnit));
    EXPECT_FALSE(MilKindHasEchelon(mkAir));
}

TEST(UMilSymbol, BuildsTheTwentyDigitsByPosition)
{
    struct TCase
    {
        const char *Symbol;
        TMilAffiliation Aff;
        TMilEchelon Ech;
        bool Planned;
        const char *Want;
    };
    // The first row reads 10, 0, 3 for friend, 10 for the symbol set, 0 for present, 0, 14 for
    // platoon, 121100 for infantry, then four zeros. Planned turns the seventh digit into 1, as in
    // the tank row. An unknown symbol gives an empty string.
    const TCase Cases[] = {
        {"infantry", maFriend, mePlatoon, false, "10031000141211000000"},
        {"tank", maHostile, meNone, true, "10061510001202020000"},
        // Only symbol set 10 carries the echelon amplifier.
        {"tank", maFriend, meCompany, false, "10031500001202020000"},
        {"recon", maUnknown, meBattalion, false, "10011000161213000000"},
        {"helicopter", maNeutral, meNone, false, "10040100001102000000"},
        {"no_such", maFriend, meNone, false, ""},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(MilBuildSidc(C.Symbol, C.Aff, C.Ech, C.Planned), QString(C.Want)) << C.Symbol;
}

TEST(UMilSymbol, ParsesTheCatalogueSymbolAndAmplifiers)
{
    struct TCase
    {
        const char *Text;
        bool Ok;
        const char *Symbol;
        TMilAffiliation Aff;
        TMilEchelon Ech;
        bool Planned;
    };
    // The fourth digit folds into four affiliations: 0 gives unknown, 2 and 3 friend, 5 and 6
    // hostile. Sixteen characters are enough, because the last four digits are not needed to find
    // the symbol.
    const TCase Cases[] = {
        {"10031000141211000000", true, "infantry", maFriend, mePlatoon, false},
        {"10061510001202020000", true, "tank", maHostile, meNone, true},
        // Set 15 with a company amplifier: the amplifier is not read outside set 10.
        {"10031500151202020000", true, "tank", maFriend, meNone, false},
        // No row 121105: the four-digit fallback finds infantry.
        {"10031000141211050000", true, "infantry", maFriend, mePlatoon, false},
        {"10001000141211000000", true, "infantry", maUnknown, mePlatoon, false},
        {"10021000001211000000", true, "infantry", maFriend, meNone, false},
        {"10051000001211000000", true, "infantry", maHostile, meNone, false},
        {"  1003100014121100  ", true, "infantry", maFriend, mePlatoon, false},  // 16 after trimming
        {"100310001412110", false, "", maUnknown, meNone, false},               // 15 characters
        // An unknown entity keeps what identity and status gave.
        {"10061510009999990000", false, "", maHostile, meNone, true},
        {"10039900001211000000", false, "", maFriend, meNone, false},  // no such symbol set
    };
    for (const TCase &C : Cases) {
        // No row expects "x" or meBattalion, so an output the parser leaves untouched shows up,
        // even for the text that is too short.
        QString Symbol = "x";
        TMilAffiliation Aff = maFriend;
        TMilEchelon Ech = meBattalion;
        bool Planned = true;
        EXPECT_EQ(MilParseSidc(C.Text, Symbol, Aff, Ech, Planned), C.Ok) << C.Text;
        EXPECT_EQ(Symbol, QString(C.Symbol)) << C.Text;
        EXPECT_EQ(Aff, C.Aff) << C.Text;
        EXPECT_EQ(Ech, C.Ech) << C.Text;
        EXPECT_EQ(Planned, C.Planned) << C.Text;
    }
}

TEST(UMilSymbol, EverySymbolSurvivesBuildAndParse)
{
    for (int I = 0; I < MilSymbolCount(); ++I) {
        const TMilSymbolDef D = MilSymbolDef(I);
        // Other sets lose the echelon when built, so asking for a squad there could not come back.
        const TMilEchelon Ech = D.SymbolSet == "10" ? meSquad : meNone;
        const QString Sidc = MilBuildSidc(D.Id, maNeutral, Ech, true);
        ASSERT_EQ(Sidc.size(), 20) << D.Id.toStdString();
        QString Symbol;
        TMilAffiliation Aff;
        TMilEchelon ParsedEch;
        // Starts as the opposite of what was built, so true can come only from the parser.
        bool Planned = false;
        ASSERT_TRUE(MilParseSidc(Sidc, Symbol, Aff, ParsedEch, Planned)) << D.Id.toStdString();
        // This also keeps the catalogue unambiguous: if two symbols built the same digits, one of
        // them would parse back as the other.
        EXPECT_EQ(Symbol, D.Id) << D.Id.toStdString();
        EXPECT_EQ(Aff, maNeutral);
        EXPECT_EQ(ParsedEch, Ech);
        EXPECT_TRUE(Planned);
    }
}
