// The map-object store on a real SQLCipher file: seeding, library versions and rights,
// missions with one always active, drafts, distributed objects and their tombstones.

#include "tests/mapobjects/MapObjTestKit.h"

namespace {
// Drives the store through its public calls on FCenter, then checks the result by reading objects
// back, counting rows with plain SQL and looking for lines in FLog. BecomeStation switches the
// name and GUID the store acts under, which decides the rights, and a further Open stands for a
// restart on the same data. Nothing travels to other stations here: Distribute just clears the
// Draft flag in the table. Revision numbers build up through a test, so a call added or moved in
// the middle changes the values expected further down.
class MapObjStore : public MapObjCenterTest
{
protected:
    // A draft of a starter-library type, made here.
    TMapObj Draft(const QString &ASymbol = "tank", double ALat = 52, double ALon = 5)
    {
        // A failed creation is signalled by an empty Id. EXPECT does not stop the test, so the
        // caller still gets that object.
        const TMapObj O = FCenter->CreateDraft("sym-" + ASymbol, ALat, ALon);
        EXPECT_FALSE(O.Id.isEmpty());
        return O;
    }
    // Marks a stored object as distributed, as the distribution does.
    void Distribute(const QString &AId)
    {
        // Rev stays 0, so the first UpdateObj afterwards gives 1. A TMapObj the test already holds
        // is not refreshed and still says Draft.
        Db().Prepare("UPDATE ObjObjects SET Draft = 0 WHERE Id = :I").Bind(":I", AId).Run();
    }
};
}  // namespace

TEST_F(MapObjStore, AFreshDatabaseIsSeededOnceWithAnActiveMission)
{
    const QList<TLibItem> Items = FCenter->LibItems(true);
    ASSERT_EQ(Items.size(), MilSymbolCount());
    for (const TLibItem &I : Items) {
        EXPECT_TRUE(I.Id.startsWith("sym-")) << I.Id.toStdString();
        EXPECT_EQ(I.Id, "sym-" + I.SymbolId);
        // Seeding does not count as an edit: rows and library version both start at 0, and the
        // first real edit gives 1.
        EXPECT_EQ(I.Rev, 0);
    }
    TLibItem Item;
    ASSERT_TRUE(FCenter->LibItem("sym-waypoint", Item));
    EXPECT_EQ(Item.Affiliation, maUnknown);  // a control measure
    ASSERT_TRUE(FCenter->LibItem("sym-unknown_air", Item));
    EXPECT_EQ(Item.Affiliation, maUnknown);
    ASSERT_TRUE(FCenter->LibItem("sym-tank", Item));
    EXPECT_EQ(Item.Affiliation, maFriend);
    EXPECT_EQ(Item.Category, "Vehicles");
    EXPECT_EQ(FCenter->LibraryVersion(), 0);
    EXPECT_EQ(FCenter->GetMeta("lib_version"), "0");
    EXPECT_EQ(FCenter->ActiveMission().Name, "Exercise name");
    EXPECT_EQ(FCenter->Missions().size(), 1);

    // A second start neither seeds again nor makes another mission.
    FCenter->DeleteLibItem("sym-tank");
    // Read before reopening, so the comparison below proves that the active mission was kept in
    // the database.
    const QString Mission = FCenter->ActiveMission().Id;
    Open();
    // Seeding again would bring the tank back and give the full count.
    EXPECT_EQ(FCenter->LibItems(false).size(), MilSymbolCount() - 1);
    EXPECT_EQ(FCenter->ActiveMission().Id, Mission);
    EXPECT_EQ(FCenter->Missions().size(), 1);
}

TEST_F(MapObjStore, ExistingLibraryRowsAreNotSeededAgain)
{
    // ObjMeta is emptied too, so the lib_seeded mark is gone and the one row left in ObjLibrary is
    // what holds the seeding back.
    Db().Exec("DELETE FROM ObjLibrary; DELETE FROM ObjMeta;"
              "INSERT INTO ObjLibrary (Id, Name, SymbolId) VALUES ('own', 'Own', 'tank');");
    Open();
    ASSERT_EQ(FCenter->LibItems(true).size(), 1);
    // The mark is set even though no symbol was added.
    EXPECT_FALSE(FCenter->GetMeta("lib_seeded").isEmpty());
    EXPECT_EQ(FCenter->LibraryVersion(), 0);  // absent counts as 0
}

TEST_F(MapObjStore, EveryLibraryEditRaisesTheVersionByOne)
{
    TLibItem A;
    A.Name = "  Radar A  ";
    A.SymbolId = "ground_radar";
    A.Fields = {{" band ", "X"}};
    ASSERT_TRUE(FCenter->SaveLibItem(A));
    // SaveLibItem writes back into its argument: the trimmed name, a new 32-character Id where
    // there was none, and the revision.
    EXPECT_EQ(A.Name, "Radar A");
    EXPECT_EQ(A.Id.size(), 32);
    EXPECT_EQ(A.Rev, 1);
    TLibItem B;
    B.Name = "Radar B";
    B.SymbolId = "ad_radar";
    ASSERT_TRUE(FCenter->SaveLibItem(B));
    EXPECT_EQ(FCenter->LibraryVersion(), 2);
    TLibItem Stored;
    ASSERT_TRUE(FCenter->LibItem(A.Id, Stored));
    // An item's Rev is the library version at its own last change, so A stays at 1 while saving B
    // takes the library to 2.
    EXPECT_EQ(Stored.Rev, 1);
    EXPECT_EQ(Stored.Fields, (TObjFields{{"band", "X"}}));
    ASSERT_TRUE(FCenter->LibItem(B.Id, Stored));
    EXPECT_EQ(Stored.Rev, 2);

    // Blank names store nothing; removing keeps the row; a second removal is refused.
    TLibItem Blank;
    Blank.Name = "   ";
    EXPECT_FALSE(FCenter->SaveLibItem(Blank));
    ASSERT_TRUE(FCenter->DeleteLibItem(A.Id));
    EXPECT_FALSE(FCenter->DeleteLibItem(A.Id));
    EXPECT_FALSE(FCenter->DeleteLibItem("no-such"));
    ASSERT_TRUE(FCenter->LibItem(A.Id, Stored));
    EXPECT_TRUE(Stored.Deleted);
    // The deletion is the third edit after the two saves. The blank save and the two refused
    // removals raise nothing.
    EXPECT_EQ(Stored.Rev, 3);
    EXPECT_EQ(FCenter->LibraryVersion(), 3);
    // Radar A and Radar B come on top of the seeded items. The deleted A is counted only when
    // deleted items are asked for.
    EXPECT_EQ(FCenter->LibItems(true).size(), MilSymbolCount() + 2);
    EXPECT_EQ(FCenter->LibItems(false).size(), MilSymbolCount() + 1);
    EXPECT_TRUE(FLog.contains("Object library: \"Radar A\" deleted (version 3)."));

    // Saving the removed item back restores it.
    Stored.Deleted = false;
    // Restoring is an edit as well and makes version 4, the value the refused calls below must
    // leave alone.
    ASSERT_TRUE(FCenter->SaveLibItem(Stored));
    EXPECT_EQ(FCenter->LibItems(false).size(), MilSymbolCount() + 2);

    // Only admin and office stations edit the library.
    BecomeStation("alpha", "ffff");
    TLibItem C;
    C.Name = "C";
    EXPECT_FALSE(FCenter->SaveLibItem(C));
    EXPECT_FALSE(FCenter->DeleteLibItem(B.Id));
    EXPECT_EQ(FCenter->LibraryVersion(), 4);
    // The GUID is the same as alpha's, so it is the station name that grants the right.
    BecomeStation("hq_admin", "ffff");
    EXPECT_TRUE(FCenter->SaveLibItem(C));
}

TEST_F(MapObjStore, OneMissionIsAlwaysActive)
{
    const TMission First = FCenter->ActiveMission();
    const TMission Second = FCenter->NewMission("  Night  ");
    EXPECT_EQ(Second.Name, "Night");
    EXPECT_EQ(FCenter->ActiveMission().Id, Second.Id);
    const TMission Third = FCenter->NewMission("   ");
    // A new mission with a blank name gets the default one, whereas renaming to a blank name is
    // refused.
    EXPECT_EQ(Third.Name, "Exercise name");
    EXPECT_TRUE(FLog.contains("Mission \"Night\" made."));

    EXPECT_TRUE(FCenter->RenameMission(Second.Id, "Day"));
    EXPECT_TRUE(FLog.contains("Mission \"Night\" renamed to \"Day\"."));
    EXPECT_FALSE(FCenter->RenameMission(Second.Id, "  "));
    EXPECT_FALSE(FCenter->RenameMission("nope", "X"));
    FCenter->SetActiveMission("nope");
    // Third became active when it was made, and an unknown id leaves it so.
    EXPECT_EQ(FCenter->ActiveMission().Id, Third.Id);
    FCenter->SetActiveMission(Second.Id);
    EXPECT_EQ(FCenter->ActiveMission().Id, Second.Id);

    // Deleting the active one makes the oldest remaining active; objects go with their mission.
    const TMapObj O = FCenter->CreateDraft("sym-tank", 1, 2);
    ASSERT_EQ(O.MissionId, Second.Id);
    ASSERT_TRUE(FCenter->DeleteMission(Second.Id));
    // First wins over Third because it was made earlier.
    EXPECT_EQ(FCenter->ActiveMission().Id, First.Id);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ObjObjects"), 0);
    EXPECT_TRUE(FLog.contains("Mission \"Day\" deleted on this station."));
    EXPECT_FALSE(FCenter->DeleteMission(Second.Id));
    ASSERT_TRUE(FCenter->DeleteMission(First.Id));
    ASSERT_TRUE(FCenter->DeleteMission(Third.Id));
    // All three missions are gone by now, yet there is one to return: the store has made a new one
    // with the default name.
    const TMission Fresh = FCenter->ActiveMission();
    EXPECT_EQ(Fresh.Name, "Exercise name");
    EXPECT_EQ(FCenter->Missions().size(), 1);
}

TEST_F(MapObjStore, DraftsAreMadeFromTheLibraryAndStayLocal)
{
    // Latitude ends at 90, so 91 is refused. MoveObj keeps the same limit further down.
    EXPECT_TRUE(FCenter->CreateDraft("sym-tank", 91, 5).Id.isEmpty());
    EXPECT_TRUE(FCenter->CreateDraft("no-such", 52, 5).Id.isEmpty());
    // This raises the library version to 1, which the draft made below records as
    // LibRevAtPlacement.
    FCenter->DeleteLibItem("sym-jammer");
    EXPECT_TRUE(FCenter->CreateDraft("sym-jammer", 52, 5).Id.isEmpty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ObjObjects"), 0);

    TMapObj O = Draft("tank", 52.5, 5.5);
    EXPECT_TRUE(O.Draft);
    EXPECT_EQ(O.Name, "Tank");
    EXPECT_EQ(O.OwnerGuid, OfficeGuid);
    EXPECT_EQ(O.LibRevAtPlacement, 1);  // after the deletion above
    EXPECT_EQ(O.MissionName, "Exercise name");
    O.Name = "Leopard";
    O.Audience = QString(300, QChar('a'));
    ASSERT_TRUE(FCenter->SaveDraft(O));
    TMapObj Stored;
    ASSERT_TRUE(FCenter->Obj(O.Id, Stored));
    EXPECT_EQ(Stored.Name, "Leopard");
    // An audience that is too long is cut to 200 characters; the save still succeeds.
    EXPECT_EQ(Stored.Audience.size(), 200);
    EXPECT_EQ(Stored.Rev, 0);
    EXPECT_DOUBLE_EQ(Stored.Lat, 52.5);

    EXPECT_FALSE(FCenter->MoveObj(O.Id, 91, 5));
    ASSERT_TRUE(FCenter->MoveObj(O.Id, 10, 20));
    ASSERT_TRUE(FCenter->Obj(O.Id, Stored));
    EXPECT_EQ(Stored.Lat, 10);
    EXPECT_EQ(Stored.Rev, 0);  // a draft is saved, not sent

    // Another station's draft is not ours to save or delete.
    BecomeStation("bravo_office", "eeee");
    // The name is that of an office station, but for a draft this is not enough: the owner's GUID
    // has to match.
    EXPECT_FALSE(FCenter->SaveDraft(O));
    EXPECT_FALSE(FCenter->DeleteObj(O.Id));
    BecomeStation("hq_office", OfficeGuid);

    EXPECT_EQ(FCenter->Objects(QString()).size(), 1);
    ASSERT_TRUE(FCenter->DeleteObj(O.Id));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ObjObjects"), 0);  // a draft leaves no row
    EXPECT_FALSE(FCenter->Obj(O.Id, Stored));
}

TEST_F(MapObjStore, DistributedObjectsGetRevisionsAndTombstones)
{
    TMapObj O = Draft();
    Distribute(O.Id);
    O.Name = "T-72";
    // O was copied before Distribute and still carries Draft = true, yet the update is accepted
    // and sent.
    ASSERT_TRUE(FCenter->UpdateObj(O));
    TMapObj Stored;
    ASSERT_TRUE(FCenter->Obj(O.Id, Stored));
    EXPECT_EQ(Stored.Rev, 1);
    EXPECT_TRUE(FLog.contains("Map object \"T-72\" updated and sent."));
    ASSERT_TRUE(FCenter->MoveObj(O.Id, 1, 1));
    ASSERT_TRUE(FCenter->Obj(O.Id, Stored));
    EXPECT_EQ(Stored.Rev, 2);

    // An ordinary station changes only its own; an office station any.
    BecomeStation("charlie", "cccc");
    // Charlie is neither the owner, which is OfficeGuid, nor an office station.
    EXPECT_FALSE(FCenter->UpdateObj(O));
    EXPECT_FALSE(FCenter->DeleteObj(O.Id));
    const TMapObj Theirs = Draft("jammer");
    Distribute(Theirs.Id);
    BecomeStation("hq_office", OfficeGuid);
    EXPECT_TRUE(FCenter->CanChange(Theirs));
    // IsMine goes by the owner, so it is false here although the office station may change the
    // object.
    EXPECT_FALSE(FCenter->IsMine(Theirs));
    EXPECT_TRUE(FCenter->MayDecide(Theirs));

    ASSERT_TRUE(FCenter->DeleteObj(O.Id));
    // Obj hides a deleted object while LoadObj still returns the row. Its Rev is 3: update 1, move
    // 2, deletion 3.
    EXPECT_FALSE(FCenter->Obj(O.Id, Stored));
    ASSERT_TRUE(FCenter->LoadObj(O.Id, Stored));
    EXPECT_TRUE(Stored.Deleted);
    EXPECT_EQ(Stored.Rev, 3);
    EXPECT_EQ(FCenter->Objects(QString()).size(), 1);  // the jammer only
    // A tombstone is final: neither an update nor a move brings the object back.
    EXPECT_FALSE(FCenter->UpdateObj(O));
    EXPECT_FALSE(FCenter->MoveObj(O.Id, 2, 2));
    EXPECT_TRUE(FLog.contains("Map object \"T-72\" deleted; the other stations are told."));
}

TEST_F(MapObjStore, RecipientsAndAMissingMissionRow)
{
    const TMapObj O = Draft();
    FCenter->SetRecipients(O.Id, {"A", "a", "", "b"});
    // Names are compared without case and the first spelling stays, so "a" is dropped after "A".
    // The empty entry is dropped too.
    EXPECT_EQ(FCenter->Recipients(O.Id), (QStringList{"A", "b"}));
    FCenter->AddRecipients(O.Id, {"c"});
    // Adding keeps the earlier names: A, b and c.
    EXPECT_EQ(FCenter->Recipients(O.Id).size(), 3);

    // Done in SQL because DeleteMission would take the object along with its mission.
    Db().Prepare("DELETE FROM ObjMissions WHERE Id = :I").Bind(":I", O.MissionId).Run();
    TMapObj Stored;
    ASSERT_TRUE(FCenter->LoadObj(O.Id, Stored));
    // The name belongs to the mission row, so without that row it is empty and loading still
    // succeeds.
    EXPECT_TRUE(Stored.MissionName.isEmpty());
    FCenter->PurgeObj(O.Id);
    EXPECT_TRUE(FCenter->Recipients(O.Id).isEmpty());
}
