// The network side of the map-object centre: the six command words, what it queues in the
// centre channel's outbox, the distribution of objects and of the library, and the rules by
// which a station takes or refuses what arrives.
//
// Rights another station has by an admin or office name count only when that role is bound to
// its pinned identity key (RoleBound); names always come from the station table of the verified
// GUID, never from the line, which the sender fills as it likes.

#include "mapobjects/UMapObjects.h"

#include "net/UChatTypes.h"
#include "net/UIsoClock.h"
#include "platform/sqldb.h"

#include <exception>

namespace {
// ReceiveLibrary refuses a longer list as a whole instead of cutting it: 5000 entries pass, 5001
// leave the stored library as it was.
constexpr int MaxLibraryItems = 5000;

QString MessagesQuoted(const QString &AText) { return QLatin1Char('"') + AText + QLatin1Char('"'); }

// A 64-bit integer member; false when it is missing or not an integer literal.
bool JsonInt64(const TJsonValue &AObject, const QString &AKey, qint64 &AValue)
{
    // Set before any test, so a caller that ignores the result, as ReceiveLibrary does, works with
    // 0 and not with a leftover value.
    AValue = 0;
    const TJsonValue *V = AObject.Find(AKey);
    if (!V || V->Kind() != TJsonValue::jkNumber)
        return false;
    bool Ok = false;
    // The number's own text is parsed, so large revisions keep every digit; a fraction such as 2.5
    // or a value beyond 64 bits fails and leaves 0.
    const qint64 N = V->Text().toLongLong(&Ok);
    if (Ok)
        AValue = N;
    return Ok;
}

// Missing members, other kinds and numbers ToInt refuses all read as 0, so a deletion without a
// usable "rev" is weighed as revision 0.
int JsonInt(const TJsonValue &AObject, const QString &AKey)
{
    int N = 0;
    const TJsonValue *V = AObject.Find(AKey);
    return V && V->ToInt(N) ? N : 0;
}
}  // namespace

// ---- Helpers

bool TMapObjectCenter::HasBoundRole(const QString &AGuid) const
{
    // Fails closed: without a RoleBound callback no other station has role rights. This station's
    // own GUID also gives false, so the function answers for remote senders only.
    return !AGuid.isEmpty() && !IsMyGuid(AGuid) && RoleBound && RoleBound(AGuid);
}

bool TMapObjectCenter::LineFits(const QString &ACmd, const QString &AJson, const QString &AWhat)
{
    // The mid added when queued: a comma, the key and 32 digits.
    const qint64 JsonBytes = AJson.toUtf8().size() + 1 + 8 + 32;
    // The limit counts UTF-8 bytes, not characters, so an umlaut in a name counts twice. A JSON
    // text of 1000 bytes is measured as 1041 with its mid, and a line of exactly MaxLineBytes
    // still passes.
    const qint64 Length = SealedLineLength(ACmd, MyGuid(), JsonBytes);
    if (Length <= MaxLineBytes)
        return true;
    Log(QString("Map objects: the %1 message of %2 would be %3 bytes long, above the %4 a station reads - not sent.")
            .arg(ACmd, AWhat)
            .arg(Length)
            .arg(MaxLineBytes));
    return false;
}

// ARecipients is written into the message and adds to its length, so pass the full list that will
// be sent, not just the stations being added.
bool TMapObjectCenter::ObjPutFits(const TMapObj &AObj, const QStringList &ARecipients)
{
    return LineFits(ObjWordPut, WriteJson(ObjToJson(AObj, ARecipients)), "map object " + MessagesQuoted(AObj.Name));
}

// ---- Sending

void TMapObjectCenter::SendAck(const QString &AToGuid, const QString &AMid)
{
    if (!AMid.isEmpty())
        FChannel.SendAck(AToGuid, AMid);
}

// AObject is taken by value: SendLibrary hands the same object in for one station after another,
// and the move below uses up only this call's copy. ARef is the object's id, or "lib" for the
// library.
bool TMapObjectCenter::QueueMessage(const QString &AToGuid, const QString &ACmd, const QString &ARef,
                                    TJsonValue AObject)
{
    // The operations test the line limit before they change anything; this is the last guard.
    qint64 Length = 0;
    if (FChannel.QueueMessage(AToGuid, ACmd, std::move(AObject), Length, ARef))
        return true;
    Log(QString("Map objects: the %1 message about %2 for %3 would pass the %4-byte line limit - not sent.")
            .arg(ACmd, ARef, PeerName(AToGuid))
            .arg(MaxLineBytes));
    return false;
}

// ---- Resending

void TMapObjectCenter::PeerAppeared(const QString &AGuid)
{
    FChannel.PeerAppeared(AGuid);
}

void TMapObjectCenter::Tick()
{
    if (Closing())
        return;
    FChannel.ResendDue(FTimings.RetryAfterSec);
    ExpireProposals();
    // Deletions that came before their object wait in FEarlyDeletes. They leave it here unapplied,
    // and the log tells the two reasons apart: pushed out to make room, or the object never came.
    for (const TPendingDropped &D : FEarlyDeletes.Expire())
        Log((D.MadeRoom ? QString("Map objects: %1 deletion(s) from %2 were dropped to make room: that station had "
                                  "the most waiting for an object not here yet.")
                        : QString("Map objects: %1 deletion(s) from %2 named an object that never arrived here and "
                                  "were dropped."))
                .arg(D.Count)
                .arg(PeerName(D.Sender)));
}

// ---- Distribution

QStringList TMapObjectCenter::UpdateTargets(const TMapObj &AObj)
{
    // Everyone who holds the object except this station. The owner is added separately because a
    // station other than the owner may change the object, and the owner must hear of it even when
    // not among the recipients.
    QStringList Targets;
    for (const QString &G : Recipients(AObj.Id))
        if (!IsMyGuid(G))
            AddUniqueGuid(Targets, G);
    if (!IsMyGuid(AObj.OwnerGuid))
        AddUniqueGuid(Targets, AObj.OwnerGuid);
    return Targets;
}

void TMapObjectCenter::BroadcastObj(const TMapObj &AObj)
{
    if (AObj.Draft)
        return;
    // The whole stored list travels in each message, since the receiver saves the "to" list as its
    // own recipients and uses it for its own later updates.
    const QStringList Stored = Recipients(AObj.Id);
    for (const QString &To : UpdateTargets(AObj)) {
        TJsonValue O;
        if (AObj.Deleted) {
            O = TJsonValue::Object();
            O.Add("id", TJsonValue::String(AObj.Id));
            O.Add("rev", TJsonValue::Number(AObj.Rev));
            O.Add("mod", TJsonValue::String(AObj.ModifiedUtc));
            O.Add("mis", TJsonValue::String(AObj.MissionId));
            O.Add("misn", TJsonValue::String(AObj.MissionName));
            QueueMessage(To, ObjWordDel, AObj.Id, O);
        } else {
            QueueMessage(To, ObjWordPut, AObj.Id, ObjToJson(AObj, Stored));
        }
    }
}

bool TMapObjectCenter::Distribute(const QString &AId, const QStringList &ARecipients, const QString &AAudience)
{
    TMapObj O;
    if (!Obj(AId, O))
        return false;
    // A draft can be sent by its owner alone; once distributed, CanChange decides who may send it
    // on.
    if (O.Draft ? !IsMine(O) : !CanChange(O))
        return false;
    QStringList Kept;
    for (const QString &G : ARecipients)
        if (!IsMyGuid(G) && G.size() <= 64)
            AddUniqueGuid(Kept, G);
    // Nothing is left when the choice held only this station, empty entries or overlong GUIDs;
    // returning here keeps the object a draft with its old revision.
    if (Kept.isEmpty())
        return false;

    // Earlier recipients stay in the list. With A and B stored and B and C chosen, the message
    // names A, B and C; naming only the new ones would drop A from the list the receivers save.
    QStringList All = Recipients(O.Id);
    for (const QString &G : Kept)
        AddUniqueGuid(All, G);
    // A blank audience keeps the text the object already has.
    const QString Audience = TrimText(AAudience);
    if (!Audience.isEmpty())
        O.Audience = CutText(Audience, 200);
    O.Draft = false;
    // Raised even when only recipients are added, because receivers drop a copy that is not newer
    // than theirs and would then miss the longer recipient list.
    ++O.Rev;
    O.ModifiedUtc = NowUtcIso();
    O.ModifiedByGuid = MyGuid();
    O.ModifiedByName = MyName();
    // Refused before anything changes when the object could never reach the others.
    if (!ObjPutFits(O, All))
        return false;
    {
        // Recipients and object are committed together, so the object does not lose its draft
        // state without its recipients being stored.
        TSqlTransaction Tx(FConn);
        AddRecipients(O.Id, Kept);
        StoreObj(O);
        Tx.Commit();
    }
    // Must follow the commit: BroadcastObj reads the recipients back from storage, and the new
    // stations are found there only now. Earlier recipients get the new revision too, though the
    // log counts just the chosen ones.
    BroadcastObj(O);
    Log(QString("Map object \"%1\" sent to %2 (%3 station(s)).").arg(O.Name, O.Audience).arg(Kept.size()));
    Changed();
    return true;
}

bool TMapObjectCenter::SendLibrary(const QStringList &ARecipients)
{
    if (!CanEditLibrary())
        return false;
    const QList<TLibItem> Items = LibItems(true);
    const qint64 Version = LibraryVersion();
    TJsonValue Lib = TJsonValue::Object();
    Lib.Add("ver", TJsonValue::Number(Version));
    Lib.Add("from", TJsonValue::String(MyName()));
    TJsonValue Arr = TJsonValue::Array();
    for (const TLibItem &I : Items)
        Arr.Append(LibItemToJson(I));
    Lib.Add("items", Arr);
    // One test serves all stations, as each gets the same JSON; if it is too long, none gets it.
    if (!LineFits(ObjWordLib, WriteJson(Lib), QString("object library version %1").arg(Version)))
        return false;
    int Count = 0;
    for (const QString &To : ARecipients) {
        if (To.isEmpty() || IsMyGuid(To))
            continue;
        if (QueueMessage(To, ObjWordLib, "lib", Lib))
            ++Count;
    }
    Log(QString("Object library version %1 sent to %2 station(s).").arg(Version).arg(Count));
    return true;
}

// ---- Receiving

void TMapObjectCenter::AddObjWords()
{
    // The station table's name of the verified sender, never the line's name field.
    const auto Opened = [this](const QString &ACmd, const QString &AFromGuid, const QString &AFromName,
                               const QString &AText) { ProcessMessage(ACmd, AFromGuid, AFromName, AText); };
    const auto Refused = [this](const QString &AFromName) {
        Log("SECURITY: a map object message from " + AFromName + " could not be opened and was ignored.");
    };
    // All six words share the two handlers; ProcessMessage tells them apart by the command.
    for (const QString &Word : {ObjWordLib, ObjWordPut, ObjWordDel, ObjWordProp, ObjWordPropAns, ObjWordAck})
        AddWord(FChannel.SealedWord(Word, Opened, Refused));
}

void TMapObjectCenter::ProcessMessage(const QString &ACmd, const QString &AFromGuid, const QString &AFromName,
                                      const QString &AText)
{
    TJsonValue O;
    if (!ReadJson(AText, O) || !O.IsObject())
        return;  // dropped without a word and without an acknowledgement
    try {
        FChannel.RunAcknowledging([&] {
            if (ACmd == ObjWordLib)
                ReceiveLibrary(AFromGuid, AFromName, O);
            else if (ACmd == ObjWordPut)
                ReceiveObj(AFromGuid, AFromName, O);
            else if (ACmd == ObjWordDel)
                ReceiveDelete(AFromGuid, AFromName, O);
            else if (ACmd == ObjWordProp)
                ReceiveProposal(AFromGuid, AFromName, O);
            else if (ACmd == ObjWordPropAns)
                ReceiveProposalAnswer(AFromGuid, AFromName, O);
            else if (ACmd == ObjWordAck)
                ReceiveAck(AFromGuid, O);
        });
    } catch (const std::exception &E) {
        // A failure while storing ends this one message with a log entry and goes no further up to
        // the channel's caller.
        Log("Map objects: a message from " + AFromName + " could not be stored: " + QString::fromUtf8(E.what()));
    }
}

void TMapObjectCenter::ReceiveAck(const QString &AFromGuid, const TJsonValue &AObject)
{
    QString Cmd, Json;
    FChannel.TakeAck(AFromGuid, AObject.Str("mid"), Cmd, Json);
}

void TMapObjectCenter::ReceiveLibrary(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject)
{
    // Acknowledged before the checks, so a library that is refused or already known is answered as
    // well and the sender need not repeat it.
    SendAck(AFromGuid, AObject.Str("mid"));
    if (!HasBoundRole(AFromGuid)) {
        Log("Map objects: a library from " + AFromName + " was ignored (not an admin or office station).");
        return;
    }
    // A missing or malformed "ver" stays 0 and so cannot replace a library of version 0 or higher.
    // With version 7 here, a resent 7 is dropped below and 8 goes on.
    qint64 Version = 0;
    JsonInt64(AObject, "ver", Version);
    const qint64 Own = LibraryVersion();
    if (!LibVersionAcceptable(Own, Version)) {
        // Below 0, or so far above that one message would lift the version past every later
        // library for good.
        Log(QString("Map objects: a library from %1 with version %2 was ignored (this station has version %3).")
                .arg(AFromName)
                .arg(Version)
                .arg(Own));
        return;
    }
    if (Version <= Own)
        return;  // this station has that version or a newer one
    const TJsonValue *Arr = AObject.Find("items");
    if (!Arr || !Arr->IsArray() || Arr->Items().size() > size_t(MaxLibraryItems))
        return;
    QList<TLibItem> Items;
    // Entries that cannot be read are left out one by one; the others still form the new library.
    for (const TJsonValue &E : Arr->Items()) {
        TLibItem Item;
        if (E.IsObject() && LibItemFromJson(E, Item))
            Items.append(Item);
    }
    ReplaceLibrary(Items, Version, false);
    Log(QString("Object library version %1 received from %2.").arg(Version).arg(AFromName));
    Changed();
    if (OnLibraryReceived)
        OnLibraryReceived(AFromName, Version);
}

void TMapObjectCenter::ReceiveObj(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject)
{
    SendAck(AFromGuid, AObject.Str("mid"));
    TMapObj R;
    if (!ObjFromJson(AObject, R))
        return;
    TMapObj Stored;
    const bool Exists = LoadObj(R.Id, Stored);
    const bool Role = HasBoundRole(AFromGuid);
    if (Exists) {
        // A draft here has not been sent to anyone, so no message may overwrite it.
        if (Stored.Draft)
            return;
        if (Stored.OwnerGuid.compare(AFromGuid, Qt::CaseInsensitive) == 0 || Role) {
            // The owner is taken from the stored object, so an update cannot hand the object to
            // someone else, whatever the message says.
            R.OwnerGuid = Stored.OwnerGuid;
            R.OwnerName = Stored.OwnerName;
        } else {
            Log("Map objects: " + AFromName + " tried to change " + MessagesQuoted(Stored.Name) +
                " without the right to; ignored.");
            return;
        }
    } else if (!Role || R.OwnerGuid.isEmpty()) {
        // Without a bound role the sender becomes the owner of a new object: if A sends one that
        // names B, it is stored as A's. Only a station with a bound role can deliver an object for
        // another owner.
        R.OwnerGuid = AFromGuid;
        R.OwnerName = AFromName;
    }
    R.ModifiedByGuid = AFromGuid;
    R.ModifiedByName = AFromName;
    R.Draft = false;
    // This word always carries a live object; deletions come by their own word.
    R.Deleted = false;
    if (Exists && !ObjIsNewerThan(R, Stored))
        return;  // a resent or older copy
    QStringList Rcpt = JsonGuidList(AObject, "to");
    // The sender's list may leave out the owner, who belongs to the recipients in any case.
    AddUniqueGuid(Rcpt, R.OwnerGuid);
    {
        TSqlTransaction Tx(FConn);
        EnsureMission(R.MissionId, R.MissionName, AFromName);
        StoreObj(R);
        SetRecipients(R.Id, Rcpt);
        Tx.Commit();
    }
    const QString Id = R.Id;  // LoadObj empties its out record first
    LoadObj(Id, R);
    if (!Exists) {
        QString Line = QString("New map object \"%1\" from %2 (mission %3)").arg(R.Name, AFromName, R.MissionName);
        // The map shows the active mission only: a station that does not show this one is told
        // where the object went and how to show it.
        if (R.MissionId != ActiveMission().Id)
            Line += " - in another mission than the one the map shows; choose " +
                    MessagesQuoted(MissionCaption(R.MissionId)) + " in the Object Library's mission list to show it";
        Log(Line + ".");
    } else
        Log(QString("Map object \"%1\" updated by %2.").arg(R.Name, AFromName));
    Changed();
    if (OnObjectReceived)
        OnObjectReceived(R, !Exists);
    // Deletions that overtook the object run last, once it is stored. Each goes through
    // ReceiveDelete again, so the sender's rights and the revision are tested against the object
    // that has now arrived.
    for (const TPendingActions::TApply &Apply : FEarlyDeletes.Take(Id))
        Apply();
}

void TMapObjectCenter::ReceiveDelete(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject,
                                     bool AAcknowledge)
{
    // False when a kept deletion is run later, as it was acknowledged on arrival.
    if (AAcknowledge)
        SendAck(AFromGuid, AObject.Str("mid"));
    const QString Id = CutText(AObject.Str("id"), 64);
    TMapObj Stored;
    if (!LoadObj(Id, Stored)) {
        // Without an id there is no object to wait for. The lambda copies sender and message
        // because the references are no longer valid when it runs.
        if (!Id.isEmpty())
            FEarlyDeletes.Keep(Id, AFromGuid, QStringLiteral("a deletion"), [this, AFromGuid, AFromName, AObject] {
                ReceiveDelete(AFromGuid, AFromName, AObject, false);
            });
        return;
    }
    if (Stored.Draft)
        return;
    if (Stored.OwnerGuid.compare(AFromGuid, Qt::CaseInsensitive) != 0 && !HasBoundRole(AFromGuid)) {
        Log("Map objects: " + AFromName + " tried to delete " + MessagesQuoted(Stored.Name) +
            " without the right to; ignored.");
        return;
    }
    // Starts as a copy of the stored object, so owner, name and mission survive and only the
    // deletion state, revision and modifier change.
    TMapObj Marker = Stored;
    Marker.Deleted = true;
    Marker.Rev = JsonInt(AObject, "rev");
    Marker.ModifiedUtc = CutText(AObject.Str("mod"), 40);
    Marker.ModifiedByGuid = AFromGuid;
    Marker.ModifiedByName = AFromName;
    if (!ObjIsNewerThan(Marker, Stored))
        return;
    // The object is stored as deleted rather than removed, which keeps the revision of the
    // deletion on record.
    StoreObj(Marker);
    Log(QString("Map object \"%1\" deleted by %2.").arg(Stored.Name, AFromName));
    Changed();
}
