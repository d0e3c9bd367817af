#pragma once
// The value types of the map objects (library items, missions, objects, change proposals and
// their properties), their text codes and JSON forms, the station rights by name, the position
// check and the conflict rule between two copies of an object. Free functions without state.
//
// The JSON is the compact ASCII form of net/UJson (short keys in a fixed order); readers
// cut every text to its limit, so a record read from a file or a peer never exceeds them.

#include "mapobjects/UMilSymbol.h"
#include "net/UJson.h"

#include <QList>
#include <QString>
#include <QStringList>

class TSqlStatement;

struct TObjField
{
    QString Name;   // trimmed, at most 200 characters; may be empty or repeat
    QString Value;  // at most 2000 characters, not trimmed
    bool operator==(const TObjField &) const = default;
};
using TObjFields = QList<TObjField>;

struct TLibItem
{
    QString Id;
    QString Name;
    QString Category;
    QString SymbolId;
    TMilAffiliation Affiliation = maFriend;
    TObjFields Fields;
    bool Deleted = false;
    qint64 Rev = 0;  // the library version of the item's last change
    QString ModifiedUtc;
};

struct TMission
{
    QString Id;
    QString Name;
    QString CreatedUtc;
};

struct TMapObj
{
    QString Id;
    QString MissionId;
    QString MissionName;
    QString LibId;
    qint64 LibRevAtPlacement = 0;
    QString Name;
    QString SymbolId;
    TMilAffiliation Affiliation = maFriend;
    TMilEchelon Echelon = meNone;
    bool Planned = false;
    double Lat = 0;
    double Lon = 0;
    TObjFields Fields;
    QString Remarks;
    QString OwnerGuid;
    QString OwnerName;
    int Rev = 0;
    QString ModifiedUtc;
    QString ModifiedByGuid;
    QString ModifiedByName;
    bool Draft = false;
    bool Deleted = false;
    QString Audience;
};

enum TObjProposalState : int { opsPending, opsAccepted, opsRejected, opsExpired };

struct TObjProposal
{
    QString Id;
    QString ObjId;
    QString ObjName;
    QString MissionId;
    bool Incoming = false;
    QString FromGuid;
    QString FromName;
    QString CreatedUtc;
    int BaseRev = 0;
    bool HasPosition = false;
    double Lat = 0;
    double Lon = 0;
    bool HasName = false;
    QString NewName;
    bool HasAffiliation = false;
    TMilAffiliation Affiliation = maUnknown;
    bool HasEchelon = false;
    TMilEchelon Echelon = meNone;
    bool HasPlanned = false;
    bool Planned = false;
    bool HasRemarks = false;
    QString Remarks;
    bool HasFields = false;
    TObjFields Fields;
    QString Note;
    TObjProposalState State = opsPending;
    QString DecidedByName;
    QString DecidedUtc;
};

// The mission name an object carries when it names none.
inline const QString DefaultMissionName = QStringLiteral("Exercise name");

// ---- Rights by station name
bool IsOfficeStation(const QString &AName);
bool IsAdminOrOffice(const QString &AName);

// ---- Codes
QString AffiliationCode(TMilAffiliation AAff);
bool ParseAffiliationCode(const QString &AText, TMilAffiliation &AAff);
QString EchelonCode(TMilEchelon AEch);
bool ParseEchelonCode(const QString &AText, TMilEchelon &AEch);
QString ProposalStateCode(TObjProposalState AState);
QString ProposalStateCaption(TObjProposalState AState);
TObjProposalState ProposalStateFromCode(const QString &AText);

QString ObjSidc(const TMapObj &AObj);
// A new random GUID as 32 lower-case hex digits.
QString NewObjId();
bool ValidLatLon(double ALat, double ALon);
void AddUniqueGuid(QStringList &AList, const QString &AText);
// At most AMax UTF-16 units, never half of a surrogate pair.
QString CutText(const QString &AText, int AMax);

// ---- Properties
TObjFields CleanObjFields(const TObjFields &AFields);
TJsonValue ObjFieldsToJson(const TObjFields &AFields);
TObjFields ObjFieldsFromJson(const TJsonValue *AValue);
QString ObjFieldsToJsonText(const TObjFields &AFields);
TObjFields ObjFieldsFromJsonText(const QString &AText);
TJsonValue StringsToJsonArray(const QStringList &ATexts);
QStringList JsonGuidList(const TJsonValue &AObject, const QString &AKey);

// ---- Records and JSON
TJsonValue LibItemToJson(const TLibItem &AItem);
bool LibItemFromJson(const TJsonValue &AValue, TLibItem &AItem);
TLibItem ReadLibItem(const TSqlStatement &ARow);
TJsonValue ObjToJson(const TMapObj &AObj, const QStringList &ARecipients);
bool ObjFromJson(const TJsonValue &AValue, TMapObj &AObj);
TMapObj ReadObj(const TSqlStatement &ARow);
TJsonValue ProposalToJson(const TObjProposal &AProp);
bool ProposalFromJson(const TJsonValue &AValue, TObjProposal &AProp);

// A JSON number literal of a double (shortest form that reads back the same value).
TJsonValue JsonDouble(double AValue);

// True when copy A is to replace copy B.
bool ObjIsNewerThan(const TMapObj &A, const TMapObj &B);
// Copies the editable fields of an edited record onto the stored one.
void ApplyObjEdits(TMapObj &AStored, const TMapObj &AEdited);
