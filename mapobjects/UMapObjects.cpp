/*
 * Keeps a station's object library, missions and placed map objects in SQL tables and sends
 * changes of placed objects on to other stations. The constructor sets up the channel, makes the
 * tables, fills an empty library and settles the active mission before the timer starts. An edit
 * loads the stored record, checks the rights, copies the edits onto it and writes the whole row
 * back. A draft is only stored, while an object past that state gets a higher revision and is
 * broadcast. The library version and the active mission live as texts in ObjMeta.
 */
#include "mapobjects/UMapObjects.h"

#include "net/UChatTypes.h"
#include "net/UIsoClock.h"
#include "platform/sqldb.h"

#include <QTimer>

#include <exception>
#include <functional>

namespace {
// The left join keeps an object whose mission row is gone; its MissionName is then null. Users
// append their own WHERE with a leading blank and name the columns through the alias o.
const char *const ObjSelect = "SELECT o.*, m.Name AS MissionName FROM ObjObjects o LEFT JOIN ObjMissions m "
                              "ON m.Id = o.MissionId";

QString Quoted(const QString &AText) { return QLatin1Char('"') + AText + QLatin1Char('"'); }

// Where a mission came from, kept beside it in ObjMeta under this key plus its id: made here,
// or "from:" plus the name of the station whose object brought it.
const QString MissionOriginKey = QStringLiteral("mission_from:");
// A station that is itself called "here" is noted as "from:here", so it can't be mistaken for this
// mark.
const QString MissionMadeHere = QStringLiteral("here");
const QString MissionFromPrefix = QStringLiteral("from:");
}  // namespace

TMapObjectCenter::TMapObjectCenter(TChatEngine *AEngine, TSqlDb &AConn, const TMapObjTimings &ATimings,
                                   QObject *AParent)
    : QObject(AParent), FConn(AConn), FChannel(AEngine, AConn, this, QStringLiteral("ObjOutbox"), ObjWordAck),
      FTimings(ATimings)
{
    // A newer change, deletion or library for a station replaces the one still waiting for it.
    FChannel.UseRefColumn({ObjWordPut, ObjWordDel, ObjWordLib});
    // Looks at OnSendLine at each call, so the callback may be set after construction. While none
    // is set, the answer is yes.
    FChannel.MayHandOver = [this](const QString &ACmd, const QString &AToGuid) {
        return !OnSendLine || OnSendLine(ACmd, AToGuid);
    };
    AddObjWords();
    // Has to come before the seeding and ActiveMission(), which both read ObjMeta at once.
    CreateTables();
    // A failed seeding is logged and construction goes on, so the missions and objects can still
    // be used without the starter library.
    try {
        SeedLibrary();
    } catch (const std::exception &E) {
        Log("Map objects: the starter library could not be made: " + QString::fromUtf8(E.what()));
    }
    // Called for its effect: on a new database it makes the default mission, so there is one to
    // place objects in.
    ActiveMission();
    FTimer = new QTimer(this);
    FTimer->setInterval(FTimings.TickMs);
    connect(FTimer, &QTimer::timeout, this, [this] {
        // No exception may leave a slot called from the Qt event loop. A failed tick is logged,
        // and the timer goes on to the next one.
        try {
            Tick();
        } catch (const std::exception &E) {
            Log("Map objects: " + QString::fromUtf8(E.what()));
        }
    });
    FTimer->start();
}

TMapObjectCenter::~TMapObjectCenter() { FChannel.Close(); }

// The destructor closes the channel too, so after a Shutdown() Close() runs a second time and has
// to bear that.
void TMapObjectCenter::Shutdown()
{
    FChannel.Close();
    if (FTimer)
        FTimer->stop();
}

void TMapObjectCenter::SetIdentity(const QString &AGuid, const QString &AName)
{
    FChannel.SetIdentity(AGuid, AName);
}

// The empty check matters while this station has no GUID: without it, an object without an owner
// would equal the empty MyGuid() and count as ours.
bool TMapObjectCenter::IsMyGuid(const QString &AGuid) const
{
    return !AGuid.isEmpty() && AGuid.compare(MyGuid(), Qt::CaseInsensitive) == 0;
}

void TMapObjectCenter::Log(const QString &ALine)
{
    if (OnLog)
        OnLog(ALine);
}

void TMapObjectCenter::Changed()
{
    if (OnChanged)
        OnChanged();
}

// Runs at each start and leaves existing tables as they are, so a column added to this text
// doesn't reach a database that already has the table. No foreign keys link the tables: whoever
// deletes an object or a mission must also delete its recipients and proposals.
void TMapObjectCenter::CreateTables()
{
    FConn.Exec("CREATE TABLE IF NOT EXISTS ObjMeta (MetaKey TEXT PRIMARY KEY, MetaValue TEXT);"
               "CREATE TABLE IF NOT EXISTS ObjLibrary (Id TEXT PRIMARY KEY, Name TEXT, Category TEXT, SymbolId TEXT, "
               "Aff TEXT, FieldsJson TEXT, Deleted INTEGER DEFAULT 0, Rev INTEGER DEFAULT 0, ModifiedUtc TEXT);"
               "CREATE TABLE IF NOT EXISTS ObjMissions (Id TEXT PRIMARY KEY, Name TEXT, CreatedUtc TEXT);"
               "CREATE TABLE IF NOT EXISTS ObjObjects (Id TEXT PRIMARY KEY, MissionId TEXT NOT NULL, LibId TEXT, "
               "LibRev INTEGER DEFAULT 0, Name TEXT, SymbolId TEXT, Aff TEXT, Ech TEXT, Planned INTEGER DEFAULT 0, "
               "Lat REAL, Lon REAL, FieldsJson TEXT, Remarks TEXT, OwnerGuid TEXT, OwnerName TEXT, "
               "Rev INTEGER DEFAULT 0, ModifiedUtc TEXT, ModifiedByGuid TEXT, ModifiedByName TEXT, "
               "Draft INTEGER DEFAULT 0, Deleted INTEGER DEFAULT 0, Audience TEXT);"
               "CREATE INDEX IF NOT EXISTS IX_ObjObjects_Mission ON ObjObjects (MissionId);"
               "CREATE TABLE IF NOT EXISTS ObjRecipients (ObjId TEXT NOT NULL, Guid TEXT NOT NULL, "
               "PRIMARY KEY (ObjId, Guid));"
               "CREATE TABLE IF NOT EXISTS ObjProposals (Id TEXT PRIMARY KEY, ObjId TEXT NOT NULL, "
               "Incoming INTEGER NOT NULL, FromGuid TEXT, FromName TEXT, StoredUtc TEXT, State TEXT, "
               "DecidedByName TEXT, DecidedUtc TEXT, Deciders TEXT, Json TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS ObjOutbox (Mid TEXT PRIMARY KEY, ToGuid TEXT NOT NULL, Cmd TEXT NOT NULL, "
               "Ref TEXT, Json TEXT NOT NULL, LastTry TEXT);"
               // Queueing replaces and a station's appearance reads rows by addressee.
               "CREATE INDEX IF NOT EXISTS IX_ObjOutbox_To ON ObjOutbox (ToGuid, Ref);");
}

// Fills the library once per database, with one item per known symbol. The lib_seeded mark, not
// the row count, ends later runs, so a library emptied afterwards isn't filled again.
void TMapObjectCenter::SeedLibrary()
{
    if (!GetMeta("lib_seeded").isEmpty())
        return;
    // Rows without the mark: the library is kept as it stands and only marked, so no starter items
    // are mixed into it.
    if (FConn.QueryInt("SELECT COUNT(*) FROM ObjLibrary") > 0) {
        SetMeta("lib_seeded", NowUtcIso());
        return;
    }
    // The items, the version and the mark are committed together, so the mark can't stand beside a
    // half-filled library.
    TSqlTransaction Tx(FConn);
    const QString Now = NowUtcIso();
    for (int I = 0; I < MilSymbolCount(); ++I) {
        const TMilSymbolDef D = MilSymbolDef(I);
        TLibItem Item;
        // The id follows from the symbol id and isn't random, so stations seeded from the same
        // symbol table get the same item ids.
        Item.Id = "sym-" + D.Id;
        Item.Name = D.Name;
        Item.Category = D.Category;
        Item.SymbolId = D.Id;
        // Control symbols and ids that start with the eight characters "unknown_", in either
        // letter case, begin as unknown; the others begin as friend.
        Item.Affiliation = D.Kind == mkControl || D.Id.left(8).compare("unknown_", Qt::CaseInsensitive) == 0
                               ? maUnknown
                               : maFriend;
        Item.ModifiedUtc = Now;
        StoreLibItem(Item);
    }
    // The seeded items keep revision 0 to match; the first SaveLibItem() after this makes version
    // 1.
    SetMeta("lib_version", "0");
    SetMeta("lib_seeded", NowUtcIso());
    Tx.Commit();
}

// ---- Rights

bool TMapObjectCenter::IsMine(const TMapObj &AObj) const { return IsMyGuid(AObj.OwnerGuid); }
// The owner is known by GUID, the admin and office stations by their name. Both are read at each
// call, so a new identity takes effect at once. Drafts are not told apart here; the callers do
// that.
bool TMapObjectCenter::CanChange(const TMapObj &AObj) const { return IsMine(AObj) || IsAdminOrOffice(MyName()); }
bool TMapObjectCenter::MayDecide(const TMapObj &AObj) const { return CanChange(AObj); }
bool TMapObjectCenter::CanEditLibrary() const { return IsAdminOrOffice(MyName()); }

// ---- Meta

QString TMapObjectCenter::GetMeta(const QString &AKey)
{
    TSqlStatement Q = FConn.Prepare("SELECT MetaValue FROM ObjMeta WHERE MetaKey = :K");
    Q.Bind(":K", AKey);
    return Q.Step() ? Q.Text(0) : QString();
}

void TMapObjectCenter::SetMeta(const QString &AKey, const QString &AValue)
{
    FConn.Prepare("INSERT OR REPLACE INTO ObjMeta (MetaKey, MetaValue) VALUES (:K, :V)")
        .Bind(":K", AKey)
        .Bind(":V", AValue)
        .Run();
}

// ---- Library

qint64 TMapObjectCenter::LibraryVersion()
{
    bool Ok = false;
    const qint64 V = GetMeta("lib_version").trimmed().toLongLong(&Ok);
    return Ok ? V : 0;
}

QList<TLibItem> TMapObjectCenter::LibItems(bool AIncludeDeleted)
{
    QList<TLibItem> Items;
    // The inserted condition brings its own trailing blank, so the statement is well formed with
    // and without it.
    TSqlStatement Q = FConn.Prepare(QString("SELECT * FROM ObjLibrary %1ORDER BY Category COLLATE NOCASE, Name COLLATE NOCASE")
                                        .arg(AIncludeDeleted ? "" : "WHERE Deleted = 0 "));
    while (Q.Step())
        Items.append(ReadLibItem(Q));
    return Items;
}

// Also finds items marked as deleted, so callers that need a usable one must check Deleted
// themselves. AItem is reset first and is blank whenever the result is false.
bool TMapObjectCenter::LibItem(const QString &AId, TLibItem &AItem)
{
    AItem = TLibItem();
    if (AId.isEmpty())
        return false;
    TSqlStatement Q = FConn.Prepare("SELECT * FROM ObjLibrary WHERE Id = :I");
    Q.Bind(":I", AId);
    if (!Q.Step())
        return false;
    AItem = ReadLibItem(Q);
    return true;
}

// Replaces the whole row: a column left out of this statement would fall back to its default on
// each save. It sets no revision and opens no transaction; both are up to the caller.
void TMapObjectCenter::StoreLibItem(const TLibItem &AItem)
{
    FConn.Prepare("INSERT OR REPLACE INTO ObjLibrary (Id, Name, Category, SymbolId, Aff, FieldsJson, Deleted, Rev, "
                  "ModifiedUtc) VALUES (:I, :N, :C, :S, :A, :F, :D, :R, :M)")
        .Bind(":I", AItem.Id)
        .Bind(":N", AItem.Name)
        .Bind(":C", AItem.Category)
        .Bind(":S", AItem.SymbolId)
        .Bind(":A", AffiliationCode(AItem.Affiliation))
        .Bind(":F", ObjFieldsToJsonText(AItem.Fields))
        .Bind(":D", AItem.Deleted ? 1 : 0)
        .Bind(":R", AItem.Rev)
        .Bind(":M", AItem.ModifiedUtc)
        .Run();
}

// Swaps the whole library in one transaction, so a failure partway doesn't leave it emptied. It
// checks no rights, writes no log line and doesn't call Changed(); that rests with the caller.
void TMapObjectCenter::ReplaceLibrary(const QList<TLibItem> &AItems, qint64 AVersion, bool ASetRevision)
{
    TSqlTransaction Tx(FConn);
    FConn.Exec("DELETE FROM ObjLibrary");
    for (TLibItem Item : AItems) {
        // With the flag set, each item takes the version of the whole library as its revision;
        // without it, the items keep the revisions they came with.
        if (ASetRevision)
            Item.Rev = AVersion;
        StoreLibItem(Item);
    }
    SetMeta("lib_version", QString::number(AVersion));
    Tx.Commit();
}

// Works on the caller's record: after success AItem holds the id, the cut texts, the revision and
// the time as stored. An empty Id makes a new item, while a known one overwrites that row.
bool TMapObjectCenter::SaveLibItem(TLibItem &AItem)
{
    if (!CanEditLibrary())
        return false;
    AItem.Name = CutText(TrimText(AItem.Name), 200);
    if (AItem.Name.isEmpty())
        return false;
    if (AItem.Id.isEmpty())
        AItem.Id = NewObjId();
    AItem.Id = CutText(AItem.Id, 64);
    AItem.Category = CutText(TrimText(AItem.Category), 100);
    AItem.SymbolId = CutText(TrimText(AItem.SymbolId), 64);
    AItem.Fields = CleanObjFields(AItem.Fields);
    // The item and the library take the same number: at version 7 a save makes both 8, so an
    // item's Rev tells in which library version it last changed.
    const qint64 Version = LibraryVersion() + 1;
    AItem.Rev = Version;
    AItem.ModifiedUtc = NowUtcIso();
    {
        // The block ends the transaction before Log() and Changed() run, so their callbacks don't
        // work inside it.
        TSqlTransaction Tx(FConn);
        StoreLibItem(AItem);
        SetMeta("lib_version", QString::number(Version));
        Tx.Commit();
    }
    Log(QString("Object library: \"%1\" saved (version %2).").arg(AItem.Name).arg(Version));
    Changed();
    return true;
}

// Only marks the item and raises the version as a save does. The row stays, so LibItem() still
// finds it, and deleting it again returns false.
bool TMapObjectCenter::DeleteLibItem(const QString &AId)
{
    TLibItem Item;
    if (!CanEditLibrary() || !LibItem(AId, Item) || Item.Deleted)
        return false;
    const qint64 Version = LibraryVersion() + 1;
    Item.Deleted = true;
    Item.Rev = Version;
    Item.ModifiedUtc = NowUtcIso();
    {
        TSqlTransaction Tx(FConn);
        StoreLibItem(Item);
        SetMeta("lib_version", QString::number(Version));
        Tx.Commit();
    }
    Log(QString("Object library: \"%1\" deleted (version %2).").arg(Item.Name).arg(Version));
    Changed();
    return true;
}

QString TMapObjectCenter::LibIdForSymbol(const QString &ASymbolId)
{
    // Several items may share a symbol; the first by name is taken, so the choice doesn't hang on
    // the order of the rows. Empty when no undeleted item uses it.
    TSqlStatement Q =
        FConn.Prepare("SELECT Id FROM ObjLibrary WHERE SymbolId = :S AND Deleted = 0 ORDER BY Name LIMIT 1");
    Q.Bind(":S", ASymbolId);
    return Q.Step() ? Q.Text(0) : QString();
}

// ---- Missions

QList<TMission> TMapObjectCenter::Missions()
{
    QList<TMission> List;
    // Oldest first. ActiveMission() relies on this order when it falls back to the first mission,
    // and MissionCaptions() numbers along it.
    TSqlStatement Q = FConn.Prepare("SELECT Id, Name, CreatedUtc FROM ObjMissions ORDER BY CreatedUtc, Name");
    while (Q.Step())
        List.append({Q.Text(0), Q.Text(1), Q.Text(2)});
    return List;
}

// The noted origin decides; the owners of the mission's objects are asked only where there is
// none.
QString TMapObjectCenter::MissionSource(const QString &AMissionId)
{
    const QString Origin = GetMeta(MissionOriginKey + AMissionId);
    if (Origin == MissionMadeHere)
        return QStringLiteral("this station");
    if (Origin.startsWith(MissionFromPrefix))
        return "from " + CutText(TrimText(OneLogLine(Origin.mid(MissionFromPrefix.size()))), 40);
    // Not noted (a database of an earlier version): the other stations whose objects it holds,
    // deleted ones too, when it holds none of this station's.
    QStringList Guids, Names;
    TSqlStatement Q = FConn.Prepare("SELECT OwnerGuid, OwnerName FROM ObjObjects WHERE MissionId = :M "
                                    "ORDER BY OwnerName COLLATE NOCASE, OwnerGuid");
    Q.Bind(":M", AMissionId);
    // One object of this station settles the answer, even after other owners were collected.
    // Owners without a GUID are skipped, and each GUID counts once, under the first name the sort
    // order gives it.
    while (Q.Step()) {
        const QString Guid = Q.Text(0);
        if (IsMyGuid(Guid))
            return QStringLiteral("this station");
        if (Guid.isEmpty() || Guids.contains(Guid, Qt::CaseInsensitive))
            continue;
        Guids << Guid;
        const QString Name = TrimText(OneLogLine(Q.Text(1)));
        Names << CutText(Name.isEmpty() ? Guid : Name, 40);
    }
    // No owner to name, as in a mission without objects, counts as made here.
    if (Names.isEmpty())
        return QStringLiteral("this station");
    if (Names.size() == 1)
        return "from " + Names.first();
    if (Names.size() == 2)
        return "from " + Names.at(0) + " and " + Names.at(1);
    // Two names are spelled out and the rest counted: owners A, B, C and D give "from A, B and 2
    // more".
    return QString("from %1, %2 and %3 more").arg(Names.at(0), Names.at(1)).arg(Names.size() - 2);
}

// Makes captions that differ from one another, in the order of the list given. A name that is
// unique stays bare; the source, the local time and at last a number are added only while two
// captions are still alike.
QStringList TMapObjectCenter::MissionCaptions(const QList<TMission> &AMissions)
{
    QStringList Captions;
    for (const TMission &M : AMissions)
        Captions << TrimText(OneLogLine(M.Name));
    // Each pass adds a part to the captions still shared by another one (letter case aside).
    const auto Shared = [&Captions](qsizetype AIndex) {
        for (qsizetype J = 0; J < Captions.size(); ++J)
            if (J != AIndex && Captions.at(J).compare(Captions.at(AIndex), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    const auto Extend = [&](const std::function<QString(qsizetype)> &APart) {
        // The indexes are collected before a caption is changed. If "Alpha" and "alpha" were
        // extended while searching, the first would no longer equal the second, and the second
        // would stay bare.
        QList<qsizetype> Same;
        for (qsizetype I = 0; I < Captions.size(); ++I)
            if (Shared(I))
                Same << I;
        for (qsizetype I : Same) {
            const QString Part = APart(I);
            if (!Part.isEmpty())
                Captions[I] += QStringLiteral(" \u00B7 ") + Part;
        }
    };
    Extend([&](qsizetype I) { return MissionSource(AMissions.at(I).Id); });
    Extend([&](qsizetype I) { return IsoUtcToLocalText(AMissions.at(I).CreatedUtc); });
    // Still alike (made the same minute): numbered in list order.
    QStringList Numbered = Captions;
    // Counts in Captions but writes to the copy, so a number given to one doesn't hide its
    // likeness to the next. Three equal captions end in (1), (2) and (3).
    for (qsizetype I = 0; I < Captions.size(); ++I) {
        if (!Shared(I))
            continue;
        int N = 0;
        for (qsizetype J = 0; J <= I; ++J)
            N += Captions.at(J).compare(Captions.at(I), Qt::CaseInsensitive) == 0 ? 1 : 0;
        Numbered[I] += QString(" (%1)").arg(N);
    }
    return Numbered;
}

QString TMapObjectCenter::MissionCaption(const QString &AMissionId)
{
    // A caption depends on the names of the other missions, so all of them are worked out to
    // return one. An unknown id gives an empty text.
    const QList<TMission> All = Missions();
    const QStringList Captions = MissionCaptions(All);
    for (qsizetype I = 0; I < All.size(); ++I)
        if (All.at(I).Id == AMissionId)
            return Captions.at(I);
    return QString();
}

bool TMapObjectCenter::GetMission(const QString &AId, TMission &AMission)
{
    AMission = TMission();
    if (AId.isEmpty())
        return false;
    TSqlStatement Q = FConn.Prepare("SELECT Id, Name, CreatedUtc FROM ObjMissions WHERE Id = :I");
    Q.Bind(":I", AId);
    if (!Q.Step())
        return false;
    AMission = {Q.Text(0), Q.Text(1), Q.Text(2)};
    return true;
}

// Makes the mission under a given id, unlike NewMission(), and doesn't make it active. For a known
// id nothing changes, the noted origin included.
void TMapObjectCenter::EnsureMission(const QString &AId, const QString &AName, const QString &AFromName)
{
    QString Name = CutText(TrimText(AName), 100);
    if (Name.isEmpty())
        Name = DefaultMissionName;
    TMission Known;
    if (GetMission(AId, Known))
        return;  // an existing mission keeps its name
    FConn.Prepare("INSERT OR IGNORE INTO ObjMissions (Id, Name, CreatedUtc) VALUES (:I, :N, :C)")
        .Bind(":I", AId)
        .Bind(":N", Name)
        .Bind(":C", NowUtcIso())
        .Run();
    // Without a station name no origin is noted, and MissionSource() then goes by the owners of
    // the objects.
    if (!AFromName.isEmpty())
        SetMeta(MissionOriginKey + AId, MissionFromPrefix + CutText(AFromName, 200));
}

// Can write although it reads like a getter: a noted id that leads to no mission is replaced by
// the oldest one, and with no missions at all a default one is made, which also calls Changed().
// So the result is a mission that exists.
TMission TMapObjectCenter::ActiveMission()
{
    TMission M;
    if (GetMission(GetMeta("active_mission"), M))
        return M;
    const QList<TMission> All = Missions();
    if (!All.isEmpty()) {
        SetMeta("active_mission", All.first().Id);
        return All.first();
    }
    return NewMission(DefaultMissionName);
}

TMission TMapObjectCenter::NewMission(const QString &AName)
{
    TMission M;
    M.Id = NewObjId();
    M.Name = CutText(TrimText(AName), 100);
    if (M.Name.isEmpty())
        M.Name = DefaultMissionName;
    M.CreatedUtc = NowUtcIso();
    FConn.Prepare("INSERT INTO ObjMissions (Id, Name, CreatedUtc) VALUES (:I, :N, :C)")
        .Bind(":I", M.Id)
        .Bind(":N", M.Name)
        .Bind(":C", M.CreatedUtc)
        .Run();
    // The origin note and the active mark follow the insert, so a new mission is the active one as
    // soon as this returns.
    SetMeta(MissionOriginKey + M.Id, MissionMadeHere);
    SetMeta("active_mission", M.Id);
    Log("Mission " + Quoted(M.Name) + " made.");
    Changed();
    return M;
}

bool TMapObjectCenter::RenameMission(const QString &AId, const QString &AName)
{
    const QString Name = CutText(TrimText(AName), 100);
    TMission M;
    if (Name.isEmpty() || !GetMission(AId, M))
        return false;
    // Only this station's row changes and nothing is sent. The origin note hangs on the id, so it
    // outlasts a new name.
    FConn.Prepare("UPDATE ObjMissions SET Name = :N WHERE Id = :I").Bind(":N", Name).Bind(":I", M.Id).Run();
    Log("Mission " + Quoted(M.Name) + " renamed to " + Quoted(Name) + ".");
    Changed();
    return true;
}

void TMapObjectCenter::SetActiveMission(const QString &AId)
{
    TMission M;
    if (!GetMission(AId, M))
        return;
    SetMeta("active_mission", M.Id);
    Changed();
}

// Removes the mission from this station for good. Nothing is queued for the others, unlike in
// DeleteObj().
bool TMapObjectCenter::DeleteMission(const QString &AId)
{
    TMission M;
    if (!GetMission(AId, M))
        return false;
    {
        TSqlTransaction Tx(FConn);
        // The order counts: recipients and proposals are found through the mission's rows in
        // ObjObjects, so those rows may go only after them.
        for (const char *Sql : {"DELETE FROM ObjRecipients WHERE ObjId IN (SELECT Id FROM ObjObjects WHERE MissionId = :M)",
                                "DELETE FROM ObjProposals WHERE ObjId IN (SELECT Id FROM ObjObjects WHERE MissionId = :M)",
                                "DELETE FROM ObjObjects WHERE MissionId = :M", "DELETE FROM ObjMissions WHERE Id = :M"})
            FConn.Prepare(Sql).Bind(":M", M.Id).Run();
        FConn.Prepare("DELETE FROM ObjMeta WHERE MetaKey = :K").Bind(":K", MissionOriginKey + M.Id).Run();
        Tx.Commit();
    }
    if (GetMeta("active_mission").compare(M.Id, Qt::CaseInsensitive) == 0)
        SetMeta("active_mission", QString());
    // Puts the oldest remaining mission in place of a deleted active one, or makes a default one
    // when it was the last.
    ActiveMission();
    Log("Mission " + Quoted(M.Name) + " deleted on this station.");
    Changed();
    return true;
}

// ---- Objects

QList<TMapObj> TMapObjectCenter::Objects(const QString &AMissionId)
{
    // An empty id stands for the active mission. Drafts are listed as well; only objects marked as
    // deleted are left out.
    const QString Mission = AMissionId.isEmpty() ? ActiveMission().Id : AMissionId;
    QList<TMapObj> List;
    TSqlStatement Q = FConn.Prepare(QString(ObjSelect) +
                                    " WHERE o.MissionId = :M AND o.Deleted = 0 ORDER BY o.Name COLLATE NOCASE");
    Q.Bind(":M", Mission);
    while (Q.Step())
        List.append(ReadObj(Q));
    return List;
}

// Finds deleted objects too, whose rows stay in the table; Obj() is the variant that hides them.
// AObj is blank whenever the result is false.
bool TMapObjectCenter::LoadObj(const QString &AId, TMapObj &AObj)
{
    AObj = TMapObj();
    if (AId.isEmpty())
        return false;
    TSqlStatement Q = FConn.Prepare(QString(ObjSelect) + " WHERE o.Id = :I");
    Q.Bind(":I", AId);
    if (!Q.Step())
        return false;
    AObj = ReadObj(Q);
    return true;
}

bool TMapObjectCenter::Obj(const QString &AId, TMapObj &AObj)
{
    if (!LoadObj(AId, AObj))
        return false;
    if (AObj.Deleted) {
        // Cleared again so that a caller who ignores the result doesn't go on with a deleted
        // object.
        AObj = TMapObj();
        return false;
    }
    return true;
}

// Writes the whole row, so the record must be complete: callers load it first and change it, or
// fill a new one. MissionName isn't stored, as ObjSelect joins it in from the missions; the
// recipients have their own table and stay untouched.
void TMapObjectCenter::StoreObj(const TMapObj &AObj)
{
    FConn.Prepare("INSERT OR REPLACE INTO ObjObjects (Id, MissionId, LibId, LibRev, Name, SymbolId, Aff, Ech, Planned, "
                  "Lat, Lon, FieldsJson, Remarks, OwnerGuid, OwnerName, Rev, ModifiedUtc, ModifiedByGuid, "
                  "ModifiedByName, Draft, Deleted, Audience) VALUES (:Id, :Mi, :Li, :Lr, :Na, :Sy, :Af, :Ec, :Pl, "
                  ":La, :Lo, :Fj, :Re, :Og, :On, :Rv, :Mu, :Mg, :Mn, :Dr, :De, :Au)")
        .Bind(":Id", AObj.Id)
        .Bind(":Mi", AObj.MissionId)
        .Bind(":Li", AObj.LibId)
        .Bind(":Lr", AObj.LibRevAtPlacement)
        .Bind(":Na", AObj.Name)
        .Bind(":Sy", AObj.SymbolId)
        .Bind(":Af", AffiliationCode(AObj.Affiliation))
        .Bind(":Ec", EchelonCode(AObj.Echelon))
        .Bind(":Pl", AObj.Planned ? 1 : 0)
        .Bind(":La", AObj.Lat)
        .Bind(":Lo", AObj.Lon)
        .Bind(":Fj", ObjFieldsToJsonText(AObj.Fields))
        .Bind(":Re", AObj.Remarks)
        .Bind(":Og", AObj.OwnerGuid)
        .Bind(":On", AObj.OwnerName)
        .Bind(":Rv", AObj.Rev)
        .Bind(":Mu", AObj.ModifiedUtc)
        .Bind(":Mg", AObj.ModifiedByGuid)
        .Bind(":Mn", AObj.ModifiedByName)
        .Bind(":Dr", AObj.Draft ? 1 : 0)
        .Bind(":De", AObj.Deleted ? 1 : 0)
        .Bind(":Au", AObj.Audience)
        .Run();
}

TMapObj TMapObjectCenter::CreateDraft(const QString &ALibId, double ALat, double ALon)
{
    TLibItem Item;
    // A failure is shown by a record with an empty Id; nothing is stored then.
    if (!LibItem(ALibId, Item) || Item.Deleted || !ValidLatLon(ALat, ALon))
        return TMapObj();
    const TMission M = ActiveMission();
    TMapObj O;
    O.Id = NewObjId();
    O.MissionId = M.Id;
    O.MissionName = M.Name;
    O.LibId = Item.Id;
    // This is the version of the library, not the item's own revision: an item last changed in
    // version 3 and placed at version 7 gets 7.
    O.LibRevAtPlacement = LibraryVersion();
    O.Name = Item.Name;
    O.SymbolId = Item.SymbolId;
    O.Affiliation = Item.Affiliation;
    // The values are copied from the item, so later changes in the library don't alter an object
    // already placed.
    O.Fields = Item.Fields;
    O.Lat = ALat;
    O.Lon = ALon;
    O.OwnerGuid = O.ModifiedByGuid = MyGuid();
    O.OwnerName = O.ModifiedByName = MyName();
    O.ModifiedUtc = NowUtcIso();
    O.Draft = true;
    StoreObj(O);
    Changed();
    return O;
}

// Only the owner may save a draft; the wider rights of CanChange() don't count here. The revision
// stays as it is and nothing is sent.
bool TMapObjectCenter::SaveDraft(const TMapObj &AObj)
{
    TMapObj Stored;
    if (!LoadObj(AObj.Id, Stored) || !Stored.Draft || Stored.Deleted || !IsMine(Stored))
        return false;
    ApplyObjEdits(Stored, AObj);
    Stored.Audience = CutText(AObj.Audience, 200);
    Stored.ModifiedUtc = NowUtcIso();
    StoreObj(Stored);
    Changed();
    return true;
}

bool TMapObjectCenter::UpdateObj(const TMapObj &AObj)
{
    TMapObj Stored;
    // Works on the stored record, not on the caller's, so owner, draft state and revision can't be
    // changed through AObj.
    if (!LoadObj(AObj.Id, Stored) || Stored.Deleted)
        return false;
    // Has to come before the CanChange() check: drafts follow the stricter rule of SaveDraft() and
    // must not be broadcast.
    if (Stored.Draft)
        return SaveDraft(AObj);
    if (!CanChange(Stored))
        return false;
    ApplyObjEdits(Stored, AObj);
    // Counts on from the stored revision: if AObj was read at 3 and the row now stands at 5, this
    // makes 6.
    ++Stored.Rev;
    Stored.ModifiedUtc = NowUtcIso();
    Stored.ModifiedByGuid = MyGuid();
    Stored.ModifiedByName = MyName();
    // A change that could never reach the others is refused before anything is stored.
    if (!ObjPutFits(Stored, Recipients(Stored.Id)))
        return false;
    StoreObj(Stored);
    BroadcastObj(Stored);
    Log(QString("Map object \"%1\" updated and sent.").arg(Stored.Name));
    Changed();
    return true;
}

// Takes the way through UpdateObj(), which brings the rights check, the new revision and the
// sending; a draft is just stored at the new place.
bool TMapObjectCenter::MoveObj(const QString &AId, double ALat, double ALon)
{
    TMapObj O;
    if (!ValidLatLon(ALat, ALon) || !Obj(AId, O))
        return false;
    O.Lat = ALat;
    O.Lon = ALon;
    return UpdateObj(O);
}

bool TMapObjectCenter::DeleteObj(const QString &AId)
{
    TMapObj O;
    if (!Obj(AId, O))
        return false;
    // A draft is removed with its rows instead of being marked, and nobody is told. As in
    // SaveDraft(), only its owner may do so.
    if (O.Draft) {
        if (!IsMine(O))
            return false;
        PurgeObj(O.Id);
        Changed();
        return true;
    }
    if (!CanChange(O))
        return false;
    // The row stays, marked and with a higher revision, and is sent like an edit. Obj() hides it
    // from now on, so a second call returns false.
    O.Deleted = true;
    ++O.Rev;
    O.ModifiedUtc = NowUtcIso();
    O.ModifiedByGuid = MyGuid();
    O.ModifiedByName = MyName();
    StoreObj(O);
    BroadcastObj(O);
    Log(QString("Map object \"%1\" deleted; the other stations are told.").arg(O.Name));
    Changed();
    return true;
}

QStringList TMapObjectCenter::Recipients(const QString &AObjId)
{
    QStringList List;
    TSqlStatement Q = FConn.Prepare("SELECT Guid FROM ObjRecipients WHERE ObjId = :O");
    Q.Bind(":O", AObjId);
    while (Q.Step())
        AddUniqueGuid(List, Q.Text(0));
    return List;
}

// The new list takes the place of the old one; an empty list leaves the object without recipients.
void TMapObjectCenter::SetRecipients(const QString &AObjId, const QStringList &AGuids)
{
    FConn.Prepare("DELETE FROM ObjRecipients WHERE ObjId = :O").Bind(":O", AObjId).Run();
    AddRecipients(AObjId, AGuids);
}

void TMapObjectCenter::AddRecipients(const QString &AObjId, const QStringList &AGuids)
{
    // Only adds. Empty GUIDs are passed over and pairs already stored are ignored, so the same
    // list may be given again.
    for (const QString &G : AGuids)
        if (!G.isEmpty())
            FConn.Prepare("INSERT OR IGNORE INTO ObjRecipients (ObjId, Guid) VALUES (:O, :G)")
                .Bind(":O", AObjId)
                .Bind(":G", G)
                .Run();
}

// Deletes the rows themselves, so LoadObj() finds nothing afterwards. Recipients and proposals
// have to be named here because no foreign key takes them along. Rights are the caller's to check.
void TMapObjectCenter::PurgeObj(const QString &AObjId)
{
    FConn.Prepare("DELETE FROM ObjRecipients WHERE ObjId = :O").Bind(":O", AObjId).Run();
    FConn.Prepare("DELETE FROM ObjProposals WHERE ObjId = :O").Bind(":O", AObjId).Run();
    FConn.Prepare("DELETE FROM ObjObjects WHERE Id = :O").Bind(":O", AObjId).Run();
}
