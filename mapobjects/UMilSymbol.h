#pragma once
// UMilSymbol: the built-in catalogue of 60 military symbols (frames and icon programs in the
// manner of APP-6D), the affiliations and echelons with their captions, colours and code
// digits, and the building and parsing of the 20-digit symbol identification code (SIDC).
// Constant data and routines without state: safe from any thread.

#include <QString>

enum TMilAffiliation : int { maFriend, maHostile, maNeutral, maUnknown };
enum TMilEchelon : int { meNone, meTeam, meSquad, meSection, mePlatoon, meCompany, meBattalion };
enum TMilKind : int { mkUnit, mkEquipment, mkInstallation, mkAir, mkControl };

constexpr int MilAffiliationCount = 4;
constexpr int MilEchelonCount = 7;

// A colour $00BBGGRR (red in the low byte), as the drawing code takes it.
using TMilColor = int;

// The public description of a catalogue symbol.
struct TMilSymbolDef
{
    QString Id;
    QString Name;
    QString Category;
    TMilKind Kind = mkUnit;
    QString SymbolSet;  // the two SIDC digits of the symbol set
    QString Entity;     // the six SIDC digits of entity, type and subtype
    bool Verified = false;  // the SIDC digits were checked against the standard
};

// A catalogue row: the description and its icon program.
struct TMilEntry
{
    TMilSymbolDef Def;
    QString Icon;
};

int MilSymbolCount();
// The row without its icon; an index outside the catalogue gives an empty record.
TMilSymbolDef MilSymbolDef(int AIndex);
// The index of the first row whose id equals AId without regard to case; -1 when none.
int MilSymbolIndex(const QString &AId);
// The row of a symbol id, or the placeholder drawn for an id the catalogue lacks.
TMilEntry MilSymbolEntry(const QString &AId);
// The program of an icon macro by its exact name; empty for an unknown name.
QString MilIconMacro(const QString &AName);

QString MilAffiliationCaption(TMilAffiliation AAff);
QString MilEchelonCaption(TMilEchelon AEch);
TMilColor MilAffiliationColor(TMilAffiliation AAff);      // frame fill
TMilColor MilAffiliationLineColor(TMilAffiliation AAff);  // line of a control measure
bool MilKindHasEchelon(TMilKind AKind);

// The 20-digit SIDC; empty for a symbol id the catalogue lacks.
QString MilBuildSidc(const QString &ASymbolId, TMilAffiliation AAff, TMilEchelon AEch, bool APlanned);
// The catalogue symbol and amplifiers of a SIDC. The outs start as empty, maUnknown, meNone and
// not planned; false when the text is too short or names no catalogue symbol (affiliation and
// planned are still read then).
bool MilParseSidc(const QString &AText, QString &ASymbolId, TMilAffiliation &AAff, TMilEchelon &AEch,
                  bool &APlanned);
