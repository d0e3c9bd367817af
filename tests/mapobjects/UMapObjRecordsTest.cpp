// The records without a database: rights by name, the object, library-item and proposal JSON
// with their limits and fallbacks, the properties reader, the conflict rule and the applying of
// edits.

#include "mapobjects/UMapObjRecords.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
// A failed read is recorded without stopping the test, so the caller goes on with V as ReadJson
// left it. The text goes into the message to show which literal was bad.
TJsonValue Parse(const QString &AText)
{
    TJsonValue V;
    EXPECT_TRUE(ReadJson(AText, V)) << AText.toStdString();
    return V;
}

// Returns the object even when ObjFromJson refuses the text, so a caller that cares must pass AOk
// and look at it before the fields.
TMapObj ObjFrom(const QString &AText, bool *AOk = nullptr)
{
    TMapObj O;
    const bool Ok = ObjFromJson(Parse(AText), O);
    if (AOk)
        *AOk = Ok;
    return O;
}
}  // namespace

TEST(UMapObjRecords, RightsFollowTheStationName)
{
    // The suffix counts without case and after trimming, but needs something before it and must
    // end the name: "a_office" passes, while "_office" and "ops_office2" do not. An admin name
    // satisfies only the second check.
    const struct
    {
        const char *Name;
        bool Office;
        bool AdminOrOffice;
    } Cases[] = {
        {"a_office", true, true},     {"_office", false, false},  {"  HQ_OFFICE  ", true, true},
        {"x_Office", true, true},     {"a_admin", false, true},   {"_admin", false, false},
        {"officer", false, false},    {"ops_office2", false, false}, {"", false, false},
        {" b_ADMIN ", false, true},
    };
    for (const auto &C : Cases) {
        EXPECT_EQ(IsOfficeStation(C.Name), C.Office) << C.Name;
        EXPECT_EQ(IsAdminOrOffice(C.Name), C.AdminOrOffice) << C.Name;
    }
}

TEST(UMapObjRecords, ObjectJsonReadsWithItsFallbacksAndRefusals)
{
    bool Ok = false;
    // Both range ends are inclusive, so 90.0 and -180 are accepted. Codes are read without case
    // and outer blanks, and the echelon "brigade", which is not recognised, becomes meNone instead
    // of refusing the object.
    TMapObj O = ObjFrom(R"({"id":" a1 ","mis":"m1","lat":90.0,"lon":-180,"aff":"HOSTILE ","ech":"brigade"})", &Ok);
    EXPECT_TRUE(Ok);
    EXPECT_EQ(O.Id, "a1");
    EXPECT_EQ(O.MissionName, "Exercise name");  // no "misn"
    EXPECT_EQ(O.Affiliation, maHostile);
    EXPECT_EQ(O.Echelon, meNone);
    EXPECT_DOUBLE_EQ(O.Lat, 90.0);

    O = ObjFrom(R"({"id":"a","mis":"m","aff":"ally","lat":1,"lon":2})", &Ok);
    EXPECT_TRUE(Ok);
    EXPECT_EQ(O.Affiliation, maUnknown);

    // Each row has a single cause for refusal, so a failure points at one check.
    const struct
    {
        const char *Json;
        const char *Why;
    } Refused[] = {
        {R"({"id":"a","mis":"m","lat":90.5,"lon":0})", "latitude above 90"},
        {R"({"id":"a","mis":"m","lat":0,"lon":180.01})", "longitude beyond 180"},
        {R"({"id":"a","lat":0,"lon":0})", "no mission"},
        {R"({"id":"  ","mis":"m","lat":0,"lon":0})", "blank id"},
        {R"(["id","a"])", "not an object"},
    };
    for (const auto &R : Refused) {
        ObjFrom(R.Json, &Ok);
        EXPECT_FALSE(Ok) << R.Why;
    }

    // Every text is cut to its limit.
    const QString Long(5000, QChar('x'));
    // arg() replaces every "%1", so one call fills all five texts with 5000 characters. An id that
    // is too long is shortened to 64 here, not refused.
    O = ObjFrom(QString(R"({"id":"%1","mis":"m","n":"%1","rem":"%1","aud":"%1","mod":"%1","lat":0,"lon":0})").arg(Long),
                &Ok);
    EXPECT_TRUE(Ok);
    EXPECT_EQ(O.Id.size(), 64);
    EXPECT_EQ(O.Name.size(), 200);
    EXPECT_EQ(O.Remarks.size(), 4000);
    EXPECT_EQ(O.Audience.size(), 200);
    EXPECT_EQ(O.ModifiedUtc.size(), 40);
}

TEST(UMapObjRecords, ObjectJsonIsCompactAsciiInItsFixedOrder)
{
    TMapObj O;
    O.Id = "o1";
    O.MissionId = "m1";
    O.MissionName = "Ex";
    // The literal is split because "c" is a hex digit: joined, "\xBCc" would be read as one longer
    // escape.
    O.Name = QString::fromUtf8("Br\xC3\xBC" "cke \"1\"");
    O.SymbolId = "bridge";
    O.Affiliation = maNeutral;
    O.Echelon = mePlatoon;
    O.Lat = 52.1;
    O.Lon = 5.25;
    O.Fields = {{"k", "v"}};
    O.Rev = 3;
    O.Draft = true;  // never written
    const QString Text = WriteJson(ObjToJson(O, {}));
    EXPECT_EQ(Text, "{\"id\":\"o1\",\"mis\":\"m1\",\"misn\":\"Ex\",\"lib\":\"\",\"librev\":0,"
                    "\"n\":\"Br\\u00FCcke \\\"1\\\"\",\"sym\":\"bridge\",\"aff\":\"neutral\",\"ech\":\"platoon\","
                    "\"pl\":false,\"lat\":52.1,\"lon\":5.25,\"f\":{\"k\":\"v\"},\"rem\":\"\",\"og\":\"\",\"on\":\"\","
                    "\"rev\":3,\"mod\":\"\",\"aud\":\"\",\"to\":[]}");
    TMapObj Back;
    ASSERT_TRUE(ObjFromJson(Parse(Text), Back));
    EXPECT_EQ(Back.Name, O.Name);
    // Compared exactly on purpose: 52.1 has to survive writing and reading without losing a digit.
    EXPECT_EQ(Back.Lat, O.Lat);
    EXPECT_EQ(Back.Fields, O.Fields);
    EXPECT_FALSE(Back.Draft);
    EXPECT_TRUE(WriteJson(ObjToJson(O, {"g1", "g2"})).endsWith("\"to\":[\"g1\",\"g2\"]}"));
}

TEST(UMapObjRecords, PropertiesReadFromObjectsAndPairArraysAndAreCleaned)
{
    // In the array form an entry counts only if it is itself an array with at least two elements.
    // So ["b"], "c" and the object are skipped, the third element "x" is ignored, and the number 1
    // becomes the text "1".
    const TObjFields FromArray = ObjFieldsFromJsonText(R"([["a",1],["b"],"c",["d",2,"x"],{"e":3}])");
    EXPECT_EQ(FromArray, (TObjFields{{"a", "1"}, {"d", "2"}}));
    // " n " is trimmed to "n", yet the second "n" stays as its own entry: duplicates are not
    // merged and their order holds. An empty name is kept too.
    EXPECT_EQ(ObjFieldsFromJsonText(R"({" n ":true,"n":"x","":"empty name"})"),
              (TObjFields{{"n", "true"}, {"n", "x"}, {"", "empty name"}}));
    EXPECT_TRUE(ObjFieldsFromJsonText("not json").isEmpty());
    EXPECT_TRUE(ObjFieldsFromJsonText("   ").isEmpty());
    EXPECT_TRUE(ObjFieldsFromJsonText("42").isEmpty());
    EXPECT_EQ(ObjFieldsToJsonText({}), "{}");

    TObjFields Many;
    for (int I = 0; I < 250; ++I)
        Many.append({QString::number(I), "v"});
    // Trimming has to come before the cut. Cutting to 200 first would keep two leading blanks and
    // leave only 198 letters, and the check below would fail.
    Many[0].Name = "  " + QString(300, QChar('n')) + "  ";
    Many[1].Value = QString(2500, QChar('v'));
    const TObjFields Clean = ObjFieldsFromJsonText(ObjFieldsToJsonText(Many));
    ASSERT_EQ(Clean.size(), 200);
    EXPECT_EQ(Clean[0].Name, QString(200, QChar('n')));
    EXPECT_EQ(Clean[1].Value.size(), 2000);
    // The first 200 of the 250 entries survive, and the surplus is dropped from the end.
    EXPECT_EQ(Clean[199].Name, "199");

    // "a" is dropped as a repeat of "A" without case, and the first spelling stays. The empty
    // text, the number and the entry of 65 characters are left out; a long entry is not shortened,
    // since a cut identifier would no longer match.
    QStringList Guids = JsonGuidList(Parse(QString(R"({"to":["A","a","",5,"%1","b"]})").arg(QString(65, 'g'))), "to");
    EXPECT_EQ(Guids, (QStringList{"A", "b"}));
}

TEST(UMapObjRecords, LibraryItemJsonRoundTripsAndNeedsIdAndName)
{
    TLibItem I;
    I.Id = "sym-tank";
    I.Name = "Tank";
    I.Category = "Vehicles";
    I.SymbolId = "tank";
    I.Affiliation = maHostile;
    I.Fields = {{"crew", "4"}};
    I.Deleted = true;
    // This value does not fit in 32 bits, so a narrowing step anywhere on the way to the text and
    // back would change it.
    I.Rev = 5000000000LL;  // library versions are 64-bit
    I.ModifiedUtc = "2026-01-02T03:04:05.006Z";
    TLibItem Back;
    ASSERT_TRUE(LibItemFromJson(Parse(WriteJson(LibItemToJson(I))), Back));
    EXPECT_EQ(Back.Id, I.Id);
    EXPECT_EQ(Back.Category, I.Category);
    EXPECT_EQ(Back.Affiliation, maHostile);
    EXPECT_EQ(Back.Fields, I.Fields);
    EXPECT_TRUE(Back.Deleted);
    EXPECT_EQ(Back.Rev, I.Rev);
    EXPECT_EQ(Back.ModifiedUtc, I.ModifiedUtc);

    EXPECT_FALSE(LibItemFromJson(Parse(R"({"id":"x","n":"   "})"), Back));
    EXPECT_FALSE(LibItemFromJson(Parse(R"({"n":"Name"})"), Back));
    // An unrecognised affiliation only falls back to maUnknown, whereas a missing id or a blank
    // name refuses the item.
    ASSERT_TRUE(LibItemFromJson(Parse(R"({"id":"x","n":"Name","aff":"?"})"), Back));
    EXPECT_EQ(Back.Affiliation, maUnknown);
}

TEST(UMapObjRecords, ProposalJsonWritesOnlyWhatIsProposed)
{
    TObjProposal P;
    P.Id = "p1";
    P.ObjId = "o1";
    P.BaseRev = 2;
    // The flag carries whether a value is proposed, apart from the value itself. Planned is false
    // here, and "pl":false must still be written, because leaving it out would mean no proposal
    // for it.
    P.HasPlanned = true;
    P.Planned = false;
    const QString Text = WriteJson(ProposalToJson(P));
    EXPECT_EQ(Text, "{\"id\":\"p1\",\"obj\":\"o1\",\"objn\":\"\",\"mis\":\"\",\"created\":\"\",\"base\":2,"
                    "\"note\":\"\",\"pl\":false}");
    TObjProposal Back;
    ASSERT_TRUE(ProposalFromJson(Parse(Text), Back));
    EXPECT_TRUE(Back.HasPlanned);
    EXPECT_FALSE(Back.Planned);
    EXPECT_FALSE(Back.HasPosition);

    // A part that can't be used is dropped while the rest of the proposal stands. The affiliation
    // "x" therefore means nothing proposed, unlike in an object, where an unknown code becomes
    // maUnknown.
    ASSERT_TRUE(ProposalFromJson(Parse(R"({"id":"p","obj":"o","lat":5,"n":"   ","aff":"x","ech":"Squad"})"), Back));
    EXPECT_FALSE(Back.HasPosition);  // "lat" without "lon"
    EXPECT_FALSE(Back.HasName);      // blanks only
    EXPECT_FALSE(Back.HasAffiliation);
    EXPECT_TRUE(Back.HasEchelon);
    EXPECT_EQ(Back.Echelon, meSquad);

    ASSERT_TRUE(ProposalFromJson(Parse(R"({"id":"p","obj":"o","lat":95,"lon":5,"f":[],"rem":"r"})"), Back));
    EXPECT_FALSE(Back.HasPosition);  // outside the valid range
    EXPECT_TRUE(Back.HasFields);
    // An empty list with HasFields set is a proposal in its own right and differs from having no
    // "f" at all.
    EXPECT_TRUE(Back.Fields.isEmpty());
    EXPECT_TRUE(Back.HasRemarks);
    EXPECT_FALSE(ProposalFromJson(Parse(R"({"id":"p"})"), Back));

    EXPECT_EQ(ProposalStateFromCode(" Rejected"), opsRejected);
    // An unknown state code is read as pending.
    EXPECT_EQ(ProposalStateFromCode("maybe"), opsPending);
    EXPECT_EQ(ProposalStateCaption(opsExpired), "Expired");
}

// When only one copy is deleted, the deletion wins from an equal revision upwards, and a live copy
// needs a strictly higher one: 4 beats a deletion at 3, but 3 does not. Otherwise revision
// decides, then time, then the modifier without case. A full tie returns false, so the stored copy
// stays and identical copies don't replace each other.
TEST(UMapObjRecords, ConflictRuleTruthTable)
{
    const auto Copy = [](int ARev, bool ADeleted, const char *AMod, const char *ABy) {
        TMapObj O;
        O.Rev = ARev;
        O.Deleted = ADeleted;
        O.ModifiedUtc = AMod;
        O.ModifiedByGuid = ABy;
        return O;
    };
    // The two times differ by one millisecond, the last digit of the format, so a comparison that
    // drops fractions would fail the time rows.
    const char *T1 = "2026-01-01T10:00:00.000Z";
    const char *T2 = "2026-01-01T10:00:00.001Z";
    const struct
    {
        TMapObj A, B;
        bool Wins;
        const char *Why;
    } Cases[] = {
        {Copy(3, true, T1, "a"), Copy(3, false, T2, "b"), true, "deletion with the same revision replaces"},
        {Copy(2, true, T2, "a"), Copy(3, false, T1, "b"), false, "older deletion loses"},
        {Copy(3, false, T2, "b"), Copy(3, true, T1, "a"), false, "live copy with the deletion's revision loses"},
        {Copy(4, false, T1, "a"), Copy(3, true, T2, "b"), true, "newer live copy beats a deletion"},
        {Copy(5, false, T1, "a"), Copy(4, false, T2, "b"), true, "higher revision"},
        {Copy(4, false, T2, "a"), Copy(5, false, T1, "b"), false, "lower revision"},
        {Copy(4, false, T2, "a"), Copy(4, false, T1, "b"), true, "later time"},
        {Copy(4, false, T1, "b"), Copy(4, false, T2, "a"), false, "earlier time"},
        {Copy(4, false, T1, "B"), Copy(4, false, T1, "a"), true, "greater modifier without case"},
        {Copy(4, false, T1, "A"), Copy(4, false, T1, "b"), false, "smaller modifier"},
        {Copy(4, false, T1, "a"), Copy(4, false, T1, "A"), false, "identical copies keep the stored one"},
        {Copy(4, true, T1, "a"), Copy(4, true, T1, "a"), false, "identical deletions keep the stored one"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(ObjIsNewerThan(C.A, C.B), C.Wins) << C.Why;
}

TEST(UMapObjRecords, ApplyObjEditsKeepsAPositionOutsideTheRange)
{
    TMapObj Stored;
    Stored.Id = "id";
    Stored.Name = "Old";
    Stored.SymbolId = "tank";
    Stored.Lat = 52;
    Stored.Lon = 5;
    Stored.LibId = "lib";
    Stored.LibRevAtPlacement = 4;
    Stored.Rev = 7;
    Stored.OwnerGuid = "owner";
    TMapObj Edited;
    Edited.Id = "other";
    Edited.Name = "  New  ";
    Edited.SymbolId = "   ";
    Edited.Affiliation = maHostile;
    Edited.Echelon = meCompany;
    Edited.Planned = true;
    Edited.Lat = 95;
    Edited.Lon = 10;
    Edited.Fields = {{" a ", "1"}};
    Edited.Remarks = QString(4100, QChar('r'));
    Edited.LibRevAtPlacement = -1;
    // Only the editable values move over; Id and Rev stay with the stored object. The position is
    // taken as a pair: longitude 10 would be valid alone, but latitude 95 rejects both, so 52 and
    // 5 remain. A blank symbol leaves "tank" in place.
    ApplyObjEdits(Stored, Edited);
    EXPECT_EQ(Stored.Name, "New");
    EXPECT_EQ(Stored.SymbolId, "tank");
    EXPECT_EQ(Stored.Affiliation, maHostile);
    EXPECT_EQ(Stored.Echelon, meCompany);
    EXPECT_TRUE(Stored.Planned);
    EXPECT_EQ(Stored.Lat, 52);
    EXPECT_EQ(Stored.Lon, 5);
    EXPECT_EQ(Stored.Fields, (TObjFields{{"a", "1"}}));
    EXPECT_EQ(Stored.Remarks.size(), 4000);
    EXPECT_EQ(Stored.LibId, "lib");
    EXPECT_EQ(Stored.LibRevAtPlacement, 4);
    EXPECT_EQ(Stored.Id, "id");
    EXPECT_EQ(Stored.Rev, 7);

    // The opposite ends from the reading test, latitude -90 and longitude 180, are valid as well.
    Edited.Lat = -90;
    Edited.Lon = 180;
    ApplyObjEdits(Stored, Edited);
    EXPECT_EQ(Stored.Lat, -90);
    EXPECT_EQ(Stored.Lon, 180);
    // Every ordered comparison with NaN is false, so a check that only looks for values below or
    // above the limits would let it pass.
    EXPECT_FALSE(ValidLatLon(std::numeric_limits<double>::quiet_NaN(), 0));
}

TEST(UMapObjRecords, NewObjIdIs32LowerCaseHexDigits)
{
    const QString A = NewObjId(), B = NewObjId();
    EXPECT_EQ(A.size(), 32);
    EXPECT_NE(A, B);
    // Explicit ranges are used because QChar's own digit test also accepts digits outside ASCII.
    // Upper-case letters and dashes fail here.
    for (const QChar C : A)
        EXPECT_TRUE((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f')) << A.toStdString();
}
