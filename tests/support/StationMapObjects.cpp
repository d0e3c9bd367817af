/*
 * Operates the map-object centre through text commands and reports the outcome as JSON events.
 * HandleMapObjectCommand picks the branch for a word, lets a helper or the centre do the work and
 * emits the answer, turning exceptions into error events. WireMapObjectEvents forwards what the
 * centre tells by itself and can drop outgoing lines. The two share process-wide state: obj-hold
 * fills the hold counts that the send callback uses up, and obj-clock-shift sets the offset that
 * the replaced task clock reads.
 */
#include "tests/support/StationMapObjects.h"

#include "app/StationCore.h"
#include "chat/UDataStore.h"
#include "mapobjects/UMapObjects.h"
#include "net/UIsoClock.h"
#include "platform/sqldb.h"
#include "tests/support/StationArgs.h"
#include "tests/support/StationAudience.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <map>

#include <openssl/crypto.h>

#include <exception>

namespace {
// Overwrites a text's characters (it owns them alone first).
void WipeText(QString &AText)
{
    if (AText.isEmpty())
        return;
    AText.detach();
    // OPENSSL_cleanse is used because a compiler may leave out a plain memset on memory that is
    // about to be released. The length is in bytes: 8 QChars of two bytes each make 16.
    OPENSSL_cleanse(AText.data(), size_t(AText.size()) * sizeof(QChar));
    AText.clear();
}

QJsonObject NewObject(TMapObjectCenter &ACenter, const QString &ARest)
{
    // Empty fields are kept so that these indexes match those of section() below. In "tank 52.1
    // 5.2 My Tank" the name is everything from field 3 on, "My Tank"; a doubled space earlier on
    // would shift the fields.
    const QStringList W = ARest.split(' ');
    if (W.size() < 4)
        return {{"event", "obj"}, {"ok", false}, {"id", ""}, {"reason", "obj-new takes SYMBOL LAT LON NAME..."}};
    bool LatOk = false, LonOk = false;
    const double Lat = W[1].toDouble(&LatOk), Lon = W[2].toDouble(&LonOk);
    const QString Name = UnescapeStationArg(ARest.section(' ', 3));
    const auto Refused = [](const QString &AWhy) {
        return QJsonObject{{"event", "obj"}, {"ok", false}, {"id", ""}, {"reason", AWhy}};
    };
    if (!LatOk || !LonOk || !ValidLatLon(Lat, Lon))
        return Refused("the position is not a valid latitude and longitude.");
    const QString LibId = ACenter.LibIdForSymbol(W[0]);
    if (LibId.isEmpty())
        return Refused("the library has no type of symbol " + W[0] + ".");
    // The draft is made first, because only then is there an Id; the name is set on the returned
    // copy and reaches the centre with SaveDraft.
    TMapObj O = ACenter.CreateDraft(LibId, Lat, Lon);
    if (O.Id.isEmpty())
        return Refused("the draft could not be made.");
    O.Name = Name;
    if (!ACenter.SaveDraft(O))
        return Refused("the draft could not be named.");
    return {{"event", "obj"}, {"ok", true}, {"id", O.Id}, {"reason", ""}};
}

QJsonObject ObjectList(TMapObjectCenter &ACenter)
{
    QJsonArray List;
    for (const TMapObj &O : ACenter.Objects(QString()))
        List.append(QJsonObject{{"id", O.Id}, {"name", O.Name}, {"lat", O.Lat}, {"lon", O.Lon}, {"draft", O.Draft},
                                {"rev", O.Rev}, {"owner", O.OwnerName}, {"ownerGuid", O.OwnerGuid},
                                {"symbol", O.SymbolId}, {"mission", O.MissionName}});
    return {{"event", "objects"}, {"objects", List}};
}

QJsonObject Library(TMapObjectCenter &ACenter)
{
    QJsonArray Items;
    for (const TLibItem &I : ACenter.LibItems(true))
        Items.append(QJsonObject{{"id", I.Id}, {"name", I.Name}, {"category", I.Category}, {"symbol", I.SymbolId},
                                 {"aff", AffiliationCode(I.Affiliation)}, {"deleted", I.Deleted},
                                 {"rev", double(I.Rev)}});
    return {{"event", "library"}, {"version", double(ACenter.LibraryVersion())}, {"items", Items}};
}

QJsonObject FileOp(TMapObjectCenter &ACenter, const QString &ARest)
{
    const QString Op = ARest.section(' ', 0, 0);
    // The path is one field, so a space inside it has to arrive escaped.
    const QString Path = UnescapeStationArg(ARest.section(' ', 1, 1));
    // The passphrase is all that follows the second space, with its own spaces kept. Two spaces
    // after PATH therefore make it begin with a space. Only the two klib operations use it.
    QString Passphrase = UnescapeStationArg(ARest.section(' ', 2));  // never trimmed
    int Count = 0;
    QString Why;
    bool Ok = false;
    // Without a path no operation is tried, and Why and Ok keep the values set here and above.
    if (Path.isEmpty())
        Why = "obj-file takes OP PATH [PASSPHRASE]";
    else if (Op == "export-mission")
        Ok = ACenter.ExportMissionGpkg(ACenter.ActiveMission().Id, Path, Count, Why);
    else if (Op == "import-mission")
        Ok = ACenter.ImportMissionGpkg(Path, Count, Why);
    else if (Op == "export-lib-gpkg")
        Ok = ACenter.ExportLibraryGpkg(Path, Count, Why);
    else if (Op == "import-lib-gpkg")
        Ok = ACenter.ImportLibraryGpkg(Path, Count, Why);
    else if (Op == "export-klib")
        Ok = ACenter.ExportLibraryFile(Path, Passphrase, Count, Why);
    else if (Op == "import-klib")
        Ok = ACenter.ImportLibraryFile(Path, Passphrase, Count, Why);
    else
        Why = "unknown operation: " + Op;
    WipeText(Passphrase);
    return {{"event", "objFile"}, {"op", Op}, {"ok", Ok}, {"count", Count}, {"reason", Why}};
}
// TARGETS through the audience rule (tests/support/StationAudience.h): the GUIDs and the
// audience text kept with an object; false with the reason.
bool ResolveTargets(StationCore &ACore, const QString &AList, QStringList &AGuids, QString &AAudience, QString &AWhy)
{
    TStationTargets Targets;
    // The list is read before the audience is fetched; if it is bad, AGuids and AAudience stay as
    // the caller had them.
    if (!ReadStationTargets(AList.split(','), Targets, AWhy))
        return false;
    // GUIDs and text come from the same audience value, so the two describe the same set of
    // stations.
    const TAudience Audience = StationAudience(ACore);
    AGuids = StationTargetGuids(Audience, Targets);
    AAudience = StationAudienceText(Audience, Targets);
    return true;
}

// The reason is dropped on success, so callers can pass their refusal text without testing the
// outcome first.
QJsonObject Result(bool AOk, const QString &AId, const QString &AReason = QString())
{
    return {{"event", "obj"}, {"ok", AOk}, {"id", AId}, {"reason", AOk ? QString() : AReason}};
}

QJsonObject GetObject(TMapObjectCenter &ACenter, const QString &AId)
{
    TMapObj O;
    // "found" says only that LoadObj gave a record; whether that object is marked deleted is in
    // the "deleted" field.
    if (!ACenter.LoadObj(AId, O))
        return {{"event", "objGet"}, {"id", AId}, {"found", false}};
    return {{"event", "objGet"},  {"id", AId},           {"found", true},
            {"deleted", O.Deleted}, {"draft", O.Draft},  {"rev", O.Rev},
            {"name", O.Name},     {"lat", O.Lat},        {"lon", O.Lon},
            {"owner", O.OwnerName}, {"ownerGuid", O.OwnerGuid}, {"modifiedBy", O.ModifiedByName},
            {"audience", O.Audience}, {"recipients", QJsonArray::fromStringList(ACenter.Recipients(AId))}};
}

QJsonObject ProposalList(TMapObjectCenter &ACenter, const QString &AObjId)
{
    QJsonArray List;
    for (const TObjProposal &P : ACenter.Proposals(AObjId)) {
        TObjProposal R;
        QStringList Deciders;
        // Called for the deciders only; the listed fields come from P and R is not used. Both are
        // declared inside the loop, so nothing carries over from the proposal before.
        ACenter.ReadProposal(P.Id, R, Deciders);
        List.append(QJsonObject{{"id", P.Id}, {"objId", P.ObjId}, {"objName", P.ObjName},
                                {"state", ProposalStateCode(P.State)}, {"incoming", P.Incoming},
                                {"fromName", P.FromName}, {"fromGuid", P.FromGuid}, {"decidedBy", P.DecidedByName},
                                {"lat", P.Lat}, {"lon", P.Lon}, {"deciders", QJsonArray::fromStringList(Deciders)}});
    }
    // "pending" is the centre's overall count and is not narrowed to AObjId, so it can differ from
    // the number of pending entries in the list.
    return {{"event", "proposals"}, {"list", List}, {"pending", ACenter.PendingProposalCount()}};
}

QJsonObject Outbox(TSqlDb &ADb)
{
    QJsonArray Rows;
    // The rows are read by column index below, so a change to this column order must be made there
    // too. Several rows for the same station and command have no fixed order among themselves.
    TSqlStatement Q = ADb.Prepare("SELECT Mid, ToGuid, Cmd, Ref, LastTry FROM ObjOutbox ORDER BY ToGuid, Cmd");
    while (Q.Step())
        Rows.append(QJsonObject{{"mid", Q.Text(0)}, {"to", Q.Text(1)}, {"cmd", Q.Text(2)}, {"ref", Q.Text(3)},
                                {"lastTry", Q.Text(4)}});
    return {{"event", "outbox"}, {"rows", Rows}};
}

QJsonObject MissionList(TMapObjectCenter &ACenter)
{
    const QString Active = ACenter.ActiveMission().Id;
    const QList<TMission> All = ACenter.Missions();
    // Captions are matched to missions by index, so both have to come from the same list; asking
    // for the missions again could pair them wrongly.
    const QStringList Captions = ACenter.MissionCaptions(All);
    QJsonArray List;
    for (qsizetype I = 0; I < All.size(); ++I)
        List.append(QJsonObject{{"id", All.at(I).Id}, {"name", All.at(I).Name}, {"caption", Captions.at(I)},
                                {"active", All.at(I).Id == Active}});
    return {{"event", "missions"}, {"missions", List}};
}

// Minutes added to the real UTC time. It lives at namespace scope because the clock function set
// by obj-clock-shift has no capture and reads it at every call.
qint64 ClockShiftMin = 0;
// Lines held back by obj-hold: by word and station, or by word alone.
std::map<QString, int> ObjHolds;
}  // namespace

void WireMapObjectEvents(StationCore &ACore, const TEmitObjEvent &AEmit)
{
    TMapObjectCenter *Center = ACore.MapObjects();
    if (!Center)
        return;
    Center->OnChanged = [AEmit] { AEmit({{"event", "objChanged"}}); };
    Center->OnLibraryReceived = [AEmit](const QString &AFrom, qint64 AVersion) {
        AEmit({{"event", "objLibraryReceived"}, {"from", AFrom}, {"version", double(AVersion)}});
    };
    Center->OnProposal = [AEmit](const TObjProposal &P) {
        AEmit({{"event", "objProposal"}, {"id", P.Id}, {"objId", P.ObjId}, {"fromName", P.FromName}});
    };
    // Every line handed over is told ("objLine"); a held one is then lost on the way.
    Center->OnSendLine = [AEmit](const QString &ACmd, const QString &AToGuid) {
        // The key for word and station is tried before the word alone. With "X:G1" and "X" both at
        // 1, the first X line to G1 uses up the former, the second uses up the latter and the
        // third goes out.
        for (const QString &Key : {ACmd + ":" + AToGuid, ACmd}) {
            auto It = ObjHolds.find(Key);
            if (It != ObjHolds.end() && It->second > 0) {
                // A used-up entry stays in the map at 0, which the test above treats like no hold.
                --It->second;
                AEmit({{"event", "objLine"}, {"cmd", ACmd}, {"to", AToGuid}, {"held", true}});
                return false;
            }
        }
        AEmit({{"event", "objLine"}, {"cmd", ACmd}, {"to", AToGuid}, {"held", false}});
        return true;
    };
    Center->OnObjectReceived = [AEmit](const TMapObj &O, bool AIsNew) {
        AEmit({{"event", "objReceived"}, {"id", O.Id}, {"name", O.Name}, {"isNew", AIsNew}});
    };
}

bool HandleMapObjectCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitObjEvent &AEmit)
{
    static const QStringList Words = {"obj-new",      "obj-list",    "obj-lib",       "obj-file",   "obj-send",
                                      "obj-move",     "obj-rename",  "obj-del",       "obj-get",    "obj-lib-send",
                                      "obj-lib-item", "obj-propose", "obj-accept",    "obj-reject", "obj-proposals",
                                      "obj-outbox",   "obj-tick",    "obj-clock-shift", "obj-hold",
                                      "obj-fill",     "obj-mission", "obj-missions",  "obj-mission-use"};
    // A new command needs its word in this list as well as a branch below. A word listed without a
    // branch would return true and emit no answer.
    if (!Words.contains(AWord))
        return false;
    TMapObjectCenter *Center = ACore.MapObjects();
    if (!Center) {
        AEmit({{"event", "error"}, {"text", "no map-object centre"}});
        return true;
    }
    // Whatever std::exception a branch throws becomes an error event with the word in front, so
    // the caller still gets an answer and a true return.
    try {
        if (AWord == "obj-new")
            AEmit(NewObject(*Center, ARest));
        else if (AWord == "obj-list")
            AEmit(ObjectList(*Center));
        else if (AWord == "obj-lib")
            AEmit(Library(*Center));
        else if (AWord == "obj-file")
            AEmit(FileOp(*Center, ARest));
        else if (AWord == "obj-mission")
            AEmit(Result(true, Center->NewMission(UnescapeStationArg(ARest)).Id));
        else if (AWord == "obj-missions")
            AEmit(MissionList(*Center));
        else if (AWord == "obj-mission-use") {
            const QString Id = ARest.trimmed();
            Center->SetActiveMission(Id);
            // Success is judged by reading the active mission back, so an Id that did not become
            // the active one is answered as "no such mission."
            AEmit(Result(Center->ActiveMission().Id == Id, Id, "no such mission."));
        }
        else {
            // Repeated spaces are skipped here, but section() on ARest counts them. Free text
            // taken with section() therefore needs single spaces before it: "ID  New" with two
            // spaces renames to " New".
            const QStringList W = ARest.split(' ', Qt::SkipEmptyParts);
            const QString Id = W.value(0);
            // value() gives an empty string past the end, so a missing number clears AOk instead
            // of reading out of range.
            const auto Number = [&W](int AIndex, bool &AOk) { return W.value(AIndex).toDouble(&AOk); };
            bool Ok1 = false, Ok2 = false;
            QStringList Guids;
            QString Audience, Why;
            if (AWord == "obj-send") {
                // TARGETS has to be a single word, with commas and no spaces between its entries,
                // or the count is wrong and nothing is sent.
                if (W.size() != 2)
                    AEmit(Result(false, Id, "obj-send takes ID TARGETS"));
                else if (!ResolveTargets(ACore, W[1], Guids, Audience, Why))
                    AEmit(Result(false, Id, Why));
                else
                    AEmit(Result(Center->Distribute(Id, Guids, Audience), Id, "refused."));
            } else if (AWord == "obj-move") {
                const double Lat = Number(1, Ok1), Lon = Number(2, Ok2);
                // Both numbers were read in the statement above, so the flags are set by now; an
                // unreadable one stops the move before the centre is asked.
                AEmit(Result(Ok1 && Ok2 && Center->MoveObj(Id, Lat, Lon), Id, "refused."));
            } else if (AWord == "obj-rename") {
                TMapObj O;
                // The whole object is loaded and only its name changed, so UpdateObj gets the
                // other fields back as they were.
                bool Done = Center->Obj(Id, O);
                if (Done) {
                    O.Name = UnescapeStationArg(ARest.section(' ', 1));
                    Done = Center->UpdateObj(O);
                }
                AEmit(Result(Done, Id, "refused."));
            } else if (AWord == "obj-del") {
                AEmit(Result(Center->DeleteObj(Id), Id, "refused."));
            } else if (AWord == "obj-get") {
                AEmit(GetObject(*Center, Id));
            } else if (AWord == "obj-lib-send") {
                // All of the argument is the target list here. There is no object, so the answers
                // carry "lib" as their id.
                if (!ResolveTargets(ACore, ARest.trimmed(), Guids, Audience, Why))
                    AEmit(Result(false, "lib", Why));
                else
                    AEmit(Result(Center->SendLibrary(Guids), "lib", "refused."));
            } else if (AWord == "obj-lib-item") {
                TLibItem Item;
                Item.Name = UnescapeStationArg(ARest);
                Item.SymbolId = "tank";
                // Saved in a statement of its own so that Item.Id is read afterwards; as arguments
                // of one call, the two would be evaluated in no fixed order.
                const bool Done = Center->SaveLibItem(Item);
                AEmit(Result(Done, Item.Id, "refused."));
            } else if (AWord == "obj-propose") {
                TObjProposal P;
                P.HasPosition = true;
                P.Lat = Number(1, Ok1);
                P.Lon = Number(2, Ok2);
                // The note is everything after ID, LAT and LON, and may be empty.
                P.Note = UnescapeStationArg(ARest.section(' ', 3));
                const bool Done = Ok1 && Ok2 && Center->Propose(Id, P);
                // The answer carries the new proposal's id, not the object's. It is taken from the
                // front of the list, so this relies on Proposals() putting the newest first.
                const QList<TObjProposal> All = Center->Proposals(Id);
                AEmit(Result(Done, Done && !All.isEmpty() ? All.first().Id : QString(), "refused."));
            } else if (AWord == "obj-accept" || AWord == "obj-reject") {
                // Id is a proposal's id here, such as obj-propose answered, not an object's.
                const bool Done = AWord == "obj-accept" ? Center->AcceptProposal(Id) : Center->RejectProposal(Id);
                AEmit(Result(Done, Id, "refused."));
            } else if (AWord == "obj-proposals") {
                AEmit(ProposalList(*Center, Id));
            } else if (AWord == "obj-outbox") {
                AEmit(Outbox(ACore.Store()->Connection()));
            } else if (AWord == "obj-hold") {
                bool Ok = false;
                const int N = W.value(1).toInt(&Ok);
                if (W.size() != 2 || !Ok) {
                    AEmit({{"event", "error"}, {"text", "obj-hold takes WORD[:GUID] COUNT"}});
                } else {
                    // A new count replaces the old one and is not added to it: 3 and then 1 holds
                    // one more line. A count of 0 or less lifts the hold.
                    ObjHolds[W[0]] = N;
                    AEmit({{"event", "objHold"}, {"word", W[0]}, {"count", N}});
                }
            } else if (AWord == "obj-fill") {
                // N objects distributed to one station at once (benchmarks).
                bool Ok = false;
                // The first word is the number of objects here, not an id.
                const int N = Id.toInt(&Ok);
                int Made = 0;
                // Bad arguments raise no error event; the answer is then a count of 0.
                if (Ok && N > 0 && W.size() == 2) {
                    const QString LibId = Center->LibIdForSymbol("tank");
                    for (int I = 0; I < N; ++I) {
                        // Each object lies 0.00001 degree north of the one before, about 1.1 m, so
                        // no two share a position: I = 100 gives latitude 52.001.
                        const TMapObj O = Center->CreateDraft(LibId, 52 + I * 1e-5, 5);
                        // Only objects whose distribution was accepted are counted, so the count
                        // can be lower than N.
                        Made += Center->Distribute(O.Id, {W[1]}, QString()) ? 1 : 0;
                    }
                }
                AEmit({{"event", "objFill"}, {"count", Made}});
            } else if (AWord == "obj-tick") {
                QElapsedTimer Clock;
                Clock.start();
                Center->Tick();
                // The time covers the Tick call alone, as milliseconds with a fraction: 2500000 ns
                // gives 2.5.
                AEmit({{"event", "objTick"}, {"ms", double(Clock.nsecsElapsed()) / 1e6}});
            } else if (AWord == "obj-clock-shift") {
                bool Ok = false;
                const qint64 Minutes = Id.toLongLong(&Ok);
                if (!Ok) {
                    AEmit({{"event", "error"}, {"text", "obj-clock-shift takes MINUTES"}});
                } else {
                    // The shift counts from the real time and not from an earlier shift: 60 and
                    // then 30 leaves 30 minutes, or 1800 seconds. Negative values go back and 0
                    // returns to the real time. It is set before the clock is installed and "now"
                    // is read, so the answer is made with the new value.
                    ClockShiftMin = Minutes;
                    SetTaskClock([] { return QDateTime::currentDateTimeUtc().addSecs(ClockShiftMin * 60); });
                    AEmit({{"event", "objClock"}, {"shiftMin", double(ClockShiftMin)}, {"now", NowUtcIso()}});
                }
            }
        }
    } catch (const std::exception &E) {
        AEmit({{"event", "error"}, {"text", AWord + ": " + QString::fromUtf8(E.what())}});
    }
    return true;
}
