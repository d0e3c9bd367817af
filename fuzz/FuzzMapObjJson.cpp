// Map-object JSON arrives from other stations, library files and GeoPackage columns: the three
// record readers and the properties reader must not crash whatever the text, every record read
// keeps its limits, and what is read writes back to JSON that reads to the same record.

#include "fuzz/FuzzCheck.h"
#include "mapobjects/UMapObjRecords.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {
// Holds the bounds for a field list from whichever reader made it: up to 200 fields, names up to
// 200 and values up to 2000 UTF-16 units.
void CheckFields(const TObjFields &AFields)
{
    Check(AFields.size() <= 200);
    for (const TObjField &F : AFields)
        Check(F.Name.size() <= 200 && F.Value.size() <= 2000);
}

// Goes through JSON text instead of handing the value straight back, so the writer's escaping and
// number formatting are tested too; text that ReadJson refuses fails here.
TJsonValue Reread(const TJsonValue &AValue)
{
    TJsonValue Back;
    Check(ReadJson(WriteJson(AValue), Back));
    return Back;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString Text = QString::fromUtf8(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    // Takes the raw text, so it runs before the JSON gate below and sees malformed input as well.
    CheckFields(ObjFieldsFromJsonText(Text));
    TJsonValue Value;
    if (!ReadJson(Text, Value))
        return 0;

    TMapObj Obj;
    if (ObjFromJson(Value, Obj)) {
        Check(ValidLatLon(Obj.Lat, Obj.Lon) && !Obj.Id.isEmpty() && Obj.Id.size() <= 64);
        Check(Obj.Name.size() <= 200 && Obj.Remarks.size() <= 4000 && Obj.MissionName.size() <= 100);
        CheckFields(Obj.Fields);
        TMapObj Back;
        // The recipients are passed to ObjToJson apart from the record, so they are taken from the
        // same source value.
        Check(ObjFromJson(Reread(ObjToJson(Obj, JsonGuidList(Value, "to"))), Back));
        // Coordinates are compared exactly: the writer must put out enough digits to give back the
        // same double.
        Check(Back.Id == Obj.Id && Back.Name == Obj.Name && Back.Lat == Obj.Lat && Back.Lon == Obj.Lon
              && Back.Rev == Obj.Rev && Back.Fields == Obj.Fields && Back.Affiliation == Obj.Affiliation);
        ObjSidc(Obj);
    }
    TLibItem Item;
    if (LibItemFromJson(Value, Item)) {
        Check(Item.Id.size() <= 64 && Item.Name.size() <= 200 && Item.Category.size() <= 100);
        CheckFields(Item.Fields);
        TLibItem Back;
        Check(LibItemFromJson(Reread(LibItemToJson(Item)), Back));
        Check(Back.Id == Item.Id && Back.Name == Item.Name && Back.Rev == Item.Rev && Back.Fields == Item.Fields);
    }
    TObjProposal Prop;
    if (ProposalFromJson(Value, Prop)) {
        // Coordinates are bound only when the proposal says it has a position.
        Check(!Prop.HasPosition || ValidLatLon(Prop.Lat, Prop.Lon));
        Check(Prop.Note.size() <= 2000 && Prop.NewName.size() <= 200);
        CheckFields(Prop.Fields);
        TObjProposal Back;
        Check(ProposalFromJson(Reread(ProposalToJson(Prop)), Back));
        // For position and name only the presence flags are compared, not the values.
        Check(Back.Id == Prop.Id && Back.HasPosition == Prop.HasPosition && Back.HasName == Prop.HasName
              && Back.HasFields == Prop.HasFields && Back.Fields == Prop.Fields);
    }
    return 0;
}
