/*
 * Turns library items, map objects and change proposals into JSON and back, and builds the first
 * two from database rows. Reading JSON is tolerant: a FromJson function for a record first resets
 * its output, cuts long texts, replaces unreadable values with defaults and returns false only
 * when an essential part is missing. Custom fields from either source pass through CleanObjFields,
 * so the same limits hold for both. On top of this stand two rules for stored objects: which of
 * two versions is newer, and which parts an edit may change. Nothing here keeps state between
 * calls.
 */
#include "mapobjects/UMapObjRecords.h"

#include "net/UCentreChannel.h"
#include "net/UChatTypes.h"
#include "platform/sqldb.h"

#include <QLocale>

#include <cmath>

namespace {
// The position in each table is the enum value, so the order must follow the enums. The texts are
// written into JSON and looked up again on reading; a changed text would make existing data fall
// back to the default.
const char *const AffCodes[MilAffiliationCount] = {"friend", "hostile", "neutral", "unknown"};
const char *const EchCodes[MilEchelonCount] = {"none", "team", "squad", "section", "platoon", "company", "battalion"};
// Codes and captions run in parallel, with one entry for each state up to opsExpired, the last
// index the functions below use.
const char *const StateCodes[] = {"pending", "accepted", "rejected", "expired"};
const char *const StateCaptions[] = {"Pending", "Accepted", "Rejected", "Expired"};

// Limits for one field list: the number of fields, then the lengths of a name and a value in
// UTF-16 units.
constexpr int MaxFields = 200;
constexpr int MaxFieldName = 200;
constexpr int MaxFieldValue = 2000;

// The four accessors: a missing member reads as empty text, 0, 0.0 or false.
QString JStr(const TJsonValue &AObject, const char *AKey) { return AObject.Str(QLatin1String(AKey)); }

// Only a JSON number written as a plain integer counts. The text "5" in quotes, 1.5 and a number
// too large for 64 bits all give 0.
qint64 JInt64(const TJsonValue &AObject, const char *AKey)
{
    const TJsonValue *V = AObject.Find(QLatin1String(AKey));
    if (!V || V->Kind() != TJsonValue::jkNumber)
        return 0;
    bool Ok = false;
    const qint64 N = V->Text().toLongLong(&Ok);
    return Ok ? N : 0;
}

int JInt(const TJsonValue &AObject, const char *AKey)
{
    const qint64 N = JInt64(AObject, AKey);
    // A value outside the int range becomes 0 instead of being cut to its low bits, which would
    // turn 4294967297 into 1.
    return N >= INT_MIN && N <= INT_MAX ? int(N) : 0;
}

double JDouble(const TJsonValue &AObject, const char *AKey)
{
    const TJsonValue *V = AObject.Find(QLatin1String(AKey));
    if (!V || V->Kind() != TJsonValue::jkNumber)
        return 0;
    bool Ok = false;
    const double D = V->Text().toDouble(&Ok);
    // A number too large for a double, such as 1e999, gives 0, so no infinity gets into
    // coordinates.
    return Ok && std::isfinite(D) ? D : 0;
}

bool JBool(const TJsonValue &AObject, const char *AKey)
{
    const TJsonValue *V = AObject.Find(QLatin1String(AKey));
    // Only a real JSON boolean can be true; the number 1 reads as false.
    return V && V->IsBool() && V->BoolValue();
}

// Trimmed and at most AMax characters; trimmed again, so a cut never leaves a blank at the end.
QString TrimCut(const QString &AText, int AMax) { return TrimText(CutText(TrimText(AText), AMax)); }

// Tells a missing member from one that is present but empty or zero. ProposalFromJson needs this,
// because there presence means that a change is proposed.
bool Has(const TJsonValue &AObject, const char *AKey) { return AObject.Find(QLatin1String(AKey)) != nullptr; }

TJsonValue Str(const QString &AText) { return TJsonValue::String(AText); }

// Integer columns hold a flag only when they are exactly 1.
bool FlagColumn(const TSqlStatement &ARow, const char *AName) { return ARow.Int64(QLatin1String(AName)) == 1; }

// The result of the parse can be ignored, because a failed parse has already set maUnknown.
TMilAffiliation AffOrUnknown(const QString &AText)
{
    TMilAffiliation A;
    ParseAffiliationCode(AText, A);
    return A;
}

// Works like AffOrUnknown, with meNone as the value for an unknown code.
TMilEchelon EchOrNone(const QString &AText)
{
    TMilEchelon E;
    ParseEchelonCode(AText, E);
    return E;
}
}  // namespace

bool IsOfficeStation(const QString &AName)
{
    const QString Name = TrimText(AName);
    // The suffix has 7 characters, so a length of at least 8 demands something before it:
    // "a_OFFICE" passes, "_office" alone does not.
    return Name.size() >= 8 && Name.right(7).compare(QLatin1String("_office"), Qt::CaseInsensitive) == 0;
}

bool IsAdminOrOffice(const QString &AName) { return IsAdminName(AName) || IsOfficeStation(AName); }

QString AffiliationCode(TMilAffiliation AAff)
{
    // A value outside the enum is written as "unknown" instead of reading past the table.
    return QString::fromLatin1(AffCodes[AAff >= 0 && AAff < MilAffiliationCount ? AAff : maUnknown]);
}

// Ignores case and surrounding blanks. AAff is set even on failure, so callers who must tell a
// real "unknown" from an unreadable code have to use the return value.
bool ParseAffiliationCode(const QString &AText, TMilAffiliation &AAff)
{
    const QString T = TrimText(AText);
    for (int I = 0; I < MilAffiliationCount; ++I)
        if (T.compare(QLatin1String(AffCodes[I]), Qt::CaseInsensitive) == 0) {
            AAff = TMilAffiliation(I);
            return true;
        }
    AAff = maUnknown;
    return false;
}

QString EchelonCode(TMilEchelon AEch)
{
    return QString::fromLatin1(EchCodes[AEch >= 0 && AEch < MilEchelonCount ? AEch : meNone]);
}

// Follows the same contract as ParseAffiliationCode: on false AEch holds meNone.
bool ParseEchelonCode(const QString &AText, TMilEchelon &AEch)
{
    const QString T = TrimText(AText);
    for (int I = 0; I < MilEchelonCount; ++I)
        if (T.compare(QLatin1String(EchCodes[I]), Qt::CaseInsensitive) == 0) {
            AEch = TMilEchelon(I);
            return true;
        }
    AEch = meNone;
    return false;
}

QString ProposalStateCode(TObjProposalState AState)
{
    // A value out of range is written as pending, which matches how ProposalStateFromCode reads an
    // unknown code.
    return QString::fromLatin1(StateCodes[AState >= 0 && AState <= opsExpired ? AState : opsPending]);
}

QString ProposalStateCaption(TObjProposalState AState)
{
    return QString::fromLatin1(StateCaptions[AState >= 0 && AState <= opsExpired ? AState : opsPending]);
}

TObjProposalState ProposalStateFromCode(const QString &AText)
{
    const QString T = TrimText(AText);
    for (int I = 0; I <= opsExpired; ++I)
        if (T.compare(QLatin1String(StateCodes[I]), Qt::CaseInsensitive) == 0)
            return TObjProposalState(I);
    return opsPending;
}

// Built afresh on each call from the four parts, so it follows any change to them.
QString ObjSidc(const TMapObj &AObj) { return MilBuildSidc(AObj.SymbolId, AObj.Affiliation, AObj.Echelon, AObj.Planned); }

QString NewObjId() { return NewMessageId(); }

bool ValidLatLon(double ALat, double ALon)
{
    // NaN fails every comparison.
    return ALat >= -90 && ALat <= 90 && ALon >= -180 && ALon <= 180;
}

// Keeps the order and the first spelling: adding "AB" and then "ab" leaves only "AB". Empty texts
// are skipped.
void AddUniqueGuid(QStringList &AList, const QString &AText)
{
    if (AText.isEmpty() || AList.contains(AText, Qt::CaseInsensitive))
        return;
    AList << AText;
}

QString CutText(const QString &AText, int AMax)
{
    if (AText.size() <= AMax)
        return AText;
    QString S = AText.left(AMax);
    // A character outside the basic plane takes two units. If a cut at 200 falls between them, the
    // first half is dropped as well and 199 units remain, so no broken character is left.
    if (!S.isEmpty() && S.back().isHighSurrogate())
        S.chop(1);
    return S;
}

// Fields past the first 200 are dropped. Names are trimmed and cut, while values are only cut and
// keep their blanks. Empty and repeated names are left in.
TObjFields CleanObjFields(const TObjFields &AFields)
{
    TObjFields Out;
    for (const TObjField &F : AFields) {
        if (Out.size() >= MaxFields)
            break;
        Out.append({TrimCut(F.Name, MaxFieldName), CutText(F.Value, MaxFieldValue)});
    }
    return Out;
}

TJsonValue ObjFieldsToJson(const TObjFields &AFields)
{
    TJsonValue O = TJsonValue::Object();
    for (const TObjField &F : AFields)
        O.Add(F.Name, Str(F.Value));
    return O;
}

// Accepts two shapes, an object of name and value members or an array of pairs. A null pointer or
// any other kind of value gives an empty list.
TObjFields ObjFieldsFromJson(const TJsonValue *AValue)
{
    TObjFields Fields;
    if (!AValue)
        return Fields;
    if (AValue->IsObject()) {
        // Only as many pairs as can be kept: a huge object costs no more than 200 entries.
        for (size_t I = 0; I < AValue->Keys().size() && Fields.size() < MaxFields; ++I)
            Fields.append({AValue->Keys()[I], AValue->Values()[I].Text()});
    } else if (AValue->IsArray()) {
        for (const TJsonValue &E : AValue->Items()) {
            if (Fields.size() >= MaxFields)
                break;
            // Entries with fewer than two elements are skipped and extra elements ignored, so
            // ["a","b","c"] becomes field a with value b.
            if (E.IsArray() && E.Items().size() >= 2)
                Fields.append({E.Items()[0].Text(), E.Items()[1].Text()});
        }
    }
    return CleanObjFields(Fields);
}

QString ObjFieldsToJsonText(const TObjFields &AFields) { return WriteJson(ObjFieldsToJson(AFields)); }

// Blank or unreadable text gives no fields, so a damaged column costs a row its fields but not the
// rest of its data.
TObjFields ObjFieldsFromJsonText(const QString &AText)
{
    if (TrimText(AText).isEmpty())
        return {};
    TJsonValue V;
    if (!ReadJson(AText, V))
        return {};
    return ObjFieldsFromJson(&V);
}

TJsonValue StringsToJsonArray(const QStringList &ATexts) { return TJsonValue::StringArray(ATexts); }

QStringList JsonGuidList(const TJsonValue &AObject, const QString &AKey)
{
    QStringList List;
    const TJsonValue *A = AObject.Find(AKey);
    if (!A || !A->IsArray())
        return List;
    // An entry over 64 units is skipped and not cut, because a shortened id would be a different
    // id.
    for (const TJsonValue &E : A->Items())
        if (E.IsString() && E.Text().size() <= 64)
            AddUniqueGuid(List, E.Text());
    return List;
}

TJsonValue JsonDouble(double AValue)
{
    if (!std::isfinite(AValue))
        AValue = 0;
    return TJsonValue::NumberText(QString::number(AValue, 'g', QLocale::FloatingPointShortest));
}

// The short keys are a contract with LibItemFromJson; a key renamed in one place must be renamed
// in the other.
TJsonValue LibItemToJson(const TLibItem &AItem)
{
    TJsonValue O = TJsonValue::Object();
    O.Add("id", Str(AItem.Id));
    O.Add("n", Str(AItem.Name));
    O.Add("cat", Str(AItem.Category));
    O.Add("sym", Str(AItem.SymbolId));
    O.Add("aff", Str(AffiliationCode(AItem.Affiliation)));
    O.Add("f", ObjFieldsToJson(AItem.Fields));
    O.Add("del", TJsonValue::Bool(AItem.Deleted));
    O.Add("rev", TJsonValue::Number(AItem.Rev));
    O.Add("mod", Str(AItem.ModifiedUtc));
    return O;
}

// An item needs an id and a name. Both are trimmed before the test, so blanks alone do not count.
// On false AItem may be partly filled.
bool LibItemFromJson(const TJsonValue &AValue, TLibItem &AItem)
{
    AItem = TLibItem();
    if (!AValue.IsObject())
        return false;
    AItem.Id = TrimCut(JStr(AValue, "id"), 64);
    AItem.Name = TrimCut(JStr(AValue, "n"), 200);
    AItem.Category = TrimCut(JStr(AValue, "cat"), 100);
    AItem.SymbolId = TrimCut(JStr(AValue, "sym"), 64);
    AItem.Affiliation = AffOrUnknown(JStr(AValue, "aff"));
    AItem.Fields = ObjFieldsFromJson(AValue.Find("f"));
    AItem.Deleted = JBool(AValue, "del");
    AItem.Rev = JInt64(AValue, "rev");
    AItem.ModifiedUtc = CutText(JStr(AValue, "mod"), 40);
    return !AItem.Id.isEmpty() && !AItem.Name.isEmpty();
}

// Texts are taken from the row at their stored length; only the fields are cut again.
TLibItem ReadLibItem(const TSqlStatement &ARow)
{
    TLibItem I;
    I.Id = ARow.Text(QStringLiteral("Id"));
    I.Name = ARow.Text(QStringLiteral("Name"));
    I.Category = ARow.Text(QStringLiteral("Category"));
    I.SymbolId = ARow.Text(QStringLiteral("SymbolId"));
    I.Affiliation = AffOrUnknown(ARow.Text(QStringLiteral("Aff")));
    I.Fields = ObjFieldsFromJsonText(ARow.Text(QStringLiteral("FieldsJson")));
    I.Deleted = FlagColumn(ARow, "Deleted");
    I.Rev = ARow.Int64(QStringLiteral("Rev"));
    I.ModifiedUtc = ARow.Text(QStringLiteral("ModifiedUtc"));
    return I;
}

// The recipients come from the caller and are not read back by ObjFromJson. Draft, Deleted and the
// ModifiedBy members are not written, so an object read from this JSON has their default values.
TJsonValue ObjToJson(const TMapObj &AObj, const QStringList &ARecipients)
{
    TJsonValue O = TJsonValue::Object();
    O.Add("id", Str(AObj.Id));
    O.Add("mis", Str(AObj.MissionId));
    O.Add("misn", Str(AObj.MissionName));
    O.Add("lib", Str(AObj.LibId));
    O.Add("librev", TJsonValue::Number(AObj.LibRevAtPlacement));
    O.Add("n", Str(AObj.Name));
    O.Add("sym", Str(AObj.SymbolId));
    O.Add("aff", Str(AffiliationCode(AObj.Affiliation)));
    O.Add("ech", Str(EchelonCode(AObj.Echelon)));
    O.Add("pl", TJsonValue::Bool(AObj.Planned));
    O.Add("lat", JsonDouble(AObj.Lat));
    O.Add("lon", JsonDouble(AObj.Lon));
    O.Add("f", ObjFieldsToJson(AObj.Fields));
    O.Add("rem", Str(AObj.Remarks));
    O.Add("og", Str(AObj.OwnerGuid));
    O.Add("on", Str(AObj.OwnerName));
    O.Add("rev", TJsonValue::Number(AObj.Rev));
    O.Add("mod", Str(AObj.ModifiedUtc));
    O.Add("aud", Str(AObj.Audience));
    O.Add("to", StringsToJsonArray(ARecipients));
    return O;
}

// Requires an id, a mission id and a position in range. Unlike a library item, an object may have
// an empty name.
bool ObjFromJson(const TJsonValue &AValue, TMapObj &AObj)
{
    AObj = TMapObj();
    if (!AValue.IsObject())
        return false;
    AObj.Id = TrimCut(JStr(AValue, "id"), 64);
    AObj.MissionId = TrimCut(JStr(AValue, "mis"), 64);
    AObj.MissionName = TrimCut(JStr(AValue, "misn"), 100);
    // Tested after trimming, so a name made of blanks also gets the default.
    if (AObj.MissionName.isEmpty())
        AObj.MissionName = DefaultMissionName;
    AObj.LibId = CutText(JStr(AValue, "lib"), 64);
    AObj.LibRevAtPlacement = JInt64(AValue, "librev");
    AObj.Name = CutText(JStr(AValue, "n"), 200);
    AObj.SymbolId = CutText(JStr(AValue, "sym"), 64);
    AObj.Affiliation = AffOrUnknown(JStr(AValue, "aff"));
    AObj.Echelon = EchOrNone(JStr(AValue, "ech"));
    AObj.Planned = JBool(AValue, "pl");
    AObj.Lat = JDouble(AValue, "lat");
    AObj.Lon = JDouble(AValue, "lon");
    AObj.Fields = ObjFieldsFromJson(AValue.Find("f"));
    AObj.Remarks = CutText(JStr(AValue, "rem"), 4000);
    AObj.OwnerGuid = CutText(JStr(AValue, "og"), 64);
    AObj.OwnerName = CutText(JStr(AValue, "on"), 200);
    AObj.Rev = JInt(AValue, "rev");
    AObj.ModifiedUtc = CutText(JStr(AValue, "mod"), 40);
    AObj.Audience = CutText(JStr(AValue, "aud"), 200);
    return !AObj.Id.isEmpty() && !AObj.MissionId.isEmpty() && ValidLatLon(AObj.Lat, AObj.Lon);
}

TMapObj ReadObj(const TSqlStatement &ARow)
{
    TMapObj O;
    O.Id = ARow.Text(QStringLiteral("Id"));
    O.MissionId = ARow.Text(QStringLiteral("MissionId"));
    O.MissionName = ARow.Text(QStringLiteral("MissionName"));
    O.LibId = ARow.Text(QStringLiteral("LibId"));
    O.LibRevAtPlacement = ARow.Int64(QStringLiteral("LibRev"));
    O.Name = ARow.Text(QStringLiteral("Name"));
    O.SymbolId = ARow.Text(QStringLiteral("SymbolId"));
    O.Affiliation = AffOrUnknown(ARow.Text(QStringLiteral("Aff")));
    O.Echelon = EchOrNone(ARow.Text(QStringLiteral("Ech")));
    O.Planned = FlagColumn(ARow, "Planned");
    // The coordinates are read by column index, so the index is looked up first; a query without
    // these columns gives 0 for them.
    const int LatCol = ARow.ColumnIndex(QStringLiteral("Lat"));
    const int LonCol = ARow.ColumnIndex(QStringLiteral("Lon"));
    O.Lat = LatCol >= 0 ? ARow.Double(LatCol) : 0;
    O.Lon = LonCol >= 0 ? ARow.Double(LonCol) : 0;
    O.Fields = ObjFieldsFromJsonText(ARow.Text(QStringLiteral("FieldsJson")));
    O.Remarks = ARow.Text(QStringLiteral("Remarks"));
    O.OwnerGuid = ARow.Text(QStringLiteral("OwnerGuid"));
    O.OwnerName = ARow.Text(QStringLiteral("OwnerName"));
    O.Rev = int(ARow.Int64(QStringLiteral("Rev")));
    O.ModifiedUtc = ARow.Text(QStringLiteral("ModifiedUtc"));
    O.ModifiedByGuid = ARow.Text(QStringLiteral("ModifiedByGuid"));
    O.ModifiedByName = ARow.Text(QStringLiteral("ModifiedByName"));
    O.Draft = FlagColumn(ARow, "Draft");
    O.Deleted = FlagColumn(ARow, "Deleted");
    O.Audience = ARow.Text(QStringLiteral("Audience"));
    return O;
}

// Optional members are written only when their Has flag is set, and their presence alone tells the
// reader what is to change. The sender, the state and the decision are not part of this JSON.
TJsonValue ProposalToJson(const TObjProposal &AProp)
{
    TJsonValue O = TJsonValue::Object();
    O.Add("id", Str(AProp.Id));
    O.Add("obj", Str(AProp.ObjId));
    O.Add("objn", Str(AProp.ObjName));
    O.Add("mis", Str(AProp.MissionId));
    O.Add("created", Str(AProp.CreatedUtc));
    O.Add("base", TJsonValue::Number(AProp.BaseRev));
    O.Add("note", Str(AProp.Note));
    if (AProp.HasPosition) {
        O.Add("lat", JsonDouble(AProp.Lat));
        O.Add("lon", JsonDouble(AProp.Lon));
    }
    if (AProp.HasName)
        O.Add("n", Str(AProp.NewName));
    if (AProp.HasAffiliation)
        O.Add("aff", Str(AffiliationCode(AProp.Affiliation)));
    if (AProp.HasEchelon)
        O.Add("ech", Str(EchelonCode(AProp.Echelon)));
    if (AProp.HasPlanned)
        O.Add("pl", TJsonValue::Bool(AProp.Planned));
    if (AProp.HasRemarks)
        O.Add("rem", Str(AProp.Remarks));
    if (AProp.HasFields)
        O.Add("f", ObjFieldsToJson(AProp.Fields));
    return O;
}

// Only the two ids are essential. An unusable change just leaves its Has flag false, and the rest
// of the proposal is kept.
bool ProposalFromJson(const TJsonValue &AValue, TObjProposal &AProp)
{
    AProp = TObjProposal();
    if (!AValue.IsObject())
        return false;
    AProp.Id = TrimCut(JStr(AValue, "id"), 64);
    AProp.ObjId = TrimCut(JStr(AValue, "obj"), 64);
    AProp.ObjName = CutText(JStr(AValue, "objn"), 200);
    AProp.MissionId = CutText(JStr(AValue, "mis"), 64);
    AProp.CreatedUtc = CutText(JStr(AValue, "created"), 40);
    AProp.BaseRev = JInt(AValue, "base");
    AProp.Note = CutText(JStr(AValue, "note"), 2000);
    // A position needs both members. With lat 95, for example, HasPosition stays false although
    // Lat and Lon hold the values that were read.
    if (Has(AValue, "lat") && Has(AValue, "lon")) {
        AProp.Lat = JDouble(AValue, "lat");
        AProp.Lon = JDouble(AValue, "lon");
        AProp.HasPosition = ValidLatLon(AProp.Lat, AProp.Lon);
    }
    if (Has(AValue, "n")) {
        AProp.NewName = TrimCut(JStr(AValue, "n"), 200);
        // A blank name is not taken as a change, whereas empty remarks or an empty field list
        // further down are.
        AProp.HasName = !AProp.NewName.isEmpty();
    }
    // The flag follows the parse result, so an unreadable code does not turn into a proposal to
    // set the affiliation to unknown.
    if (Has(AValue, "aff"))
        AProp.HasAffiliation = ParseAffiliationCode(JStr(AValue, "aff"), AProp.Affiliation);
    if (Has(AValue, "ech"))
        AProp.HasEchelon = ParseEchelonCode(JStr(AValue, "ech"), AProp.Echelon);
    if (Has(AValue, "pl")) {
        AProp.HasPlanned = true;
        AProp.Planned = JBool(AValue, "pl");
    }
    if (Has(AValue, "rem")) {
        AProp.HasRemarks = true;
        AProp.Remarks = CutText(JStr(AValue, "rem"), 4000);
    }
    if (Has(AValue, "f")) {
        AProp.HasFields = true;
        AProp.Fields = ObjFieldsFromJson(AValue.Find("f"));
    }
    return !AProp.Id.isEmpty() && !AProp.ObjId.isEmpty();
}

// A strict comparison: two versions equal in everything compared here give false both ways.
bool ObjIsNewerThan(const TMapObj &A, const TMapObj &B)
{
    // At the same revision a deletion wins. With both at revision 5, the deleted one is newer than
    // the live one and not the other way round; a live version needs revision 6 to win.
    if (A.Deleted && !B.Deleted)
        return A.Rev >= B.Rev;
    if (B.Deleted && !A.Deleted)
        return A.Rev > B.Rev;
    if (A.Rev != B.Rev)
        return A.Rev > B.Rev;
    // The times are compared as text, which follows the real order only while both are written in
    // the same fixed-width UTC format.
    if (A.ModifiedUtc != B.ModifiedUtc)
        return A.ModifiedUtc.compare(B.ModifiedUtc, Qt::CaseSensitive) > 0;
    // The last tie-break gives the same winner whichever version is passed first, as long as the
    // guids differ.
    return A.ModifiedByGuid.compare(B.ModifiedByGuid, Qt::CaseInsensitive) > 0;
}

// Copies only what an edit may change. Ids, mission, owner, revision, modification data, audience
// and the draft and deleted flags stay as stored, so a new revision is up to the caller.
void ApplyObjEdits(TMapObj &AStored, const TMapObj &AEdited)
{
    // A blank name or symbol keeps the stored one.
    if (!TrimText(AEdited.Name).isEmpty())
        AStored.Name = TrimCut(AEdited.Name, 200);
    if (!TrimText(AEdited.SymbolId).isEmpty())
        AStored.SymbolId = TrimCut(AEdited.SymbolId, 64);
    AStored.Affiliation = AEdited.Affiliation;
    AStored.Echelon = AEdited.Echelon;
    AStored.Planned = AEdited.Planned;
    // Both coordinates are checked together, so a bad value never leaves a mix of old and new
    // position.
    if (ValidLatLon(AEdited.Lat, AEdited.Lon)) {
        AStored.Lat = AEdited.Lat;
        AStored.Lon = AEdited.Lon;
    }
    // Fields and remarks are replaced as a whole, so empty ones in AEdited clear the stored ones.
    AStored.Fields = CleanObjFields(AEdited.Fields);
    AStored.Remarks = CutText(AEdited.Remarks, 4000);
    if (!AEdited.LibId.isEmpty())
        AStored.LibId = CutText(AEdited.LibId, 64);
    // A negative revision leaves the stored value alone; 0 is copied like any other.
    if (AEdited.LibRevAtPlacement >= 0)
        AStored.LibRevAtPlacement = AEdited.LibRevAtPlacement;
}
