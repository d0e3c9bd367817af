// Change proposals: a station that may not change an object proposes a change to its deciders
// (the owner and the stations whose admin or office role is bound); one of them accepts it, which
// applies it as an ordinary update, or rejects it; the answer goes to the proposer and the other
// deciders. A proposal nobody decides expires on each station by itself.

#include "mapobjects/UMapObjects.h"

#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "net/UIsoClock.h"
#include "platform/sqldb.h"

namespace {
// Uses the key "dec", the same as in the proposal message, so JsonGuidList reads the stored list
// and the received one alike.
QString DecidersJson(const QStringList &ADeciders)
{
    TJsonValue O = TJsonValue::Object();
    O.Add("dec", StringsToJsonArray(ADeciders));
    return WriteJson(O);
}
}  // namespace

// Writes the whole row, replacing one with the same id. StoredUtc is this station's time of
// storing, and expiry counts from it, not from the proposer's CreatedUtc.
void TMapObjectCenter::StoreProposal(const TObjProposal &AProp, const QStringList &ADeciders)
{
    FConn.Prepare("INSERT OR REPLACE INTO ObjProposals (Id, ObjId, Incoming, FromGuid, FromName, StoredUtc, State, "
                  "DecidedByName, DecidedUtc, Deciders, Json) VALUES (:I, :O, :Inc, :FG, :FN, :SU, :St, :DB, :DU, "
                  ":De, :J)")
        .Bind(":I", AProp.Id)
        .Bind(":O", AProp.ObjId)
        .Bind(":Inc", AProp.Incoming ? 1 : 0)
        .Bind(":FG", AProp.FromGuid)
        .Bind(":FN", AProp.FromName)
        .Bind(":SU", NowUtcIso())
        .Bind(":St", ProposalStateCode(AProp.State))
        .Bind(":DB", AProp.DecidedByName)
        .Bind(":DU", AProp.DecidedUtc)
        .Bind(":De", DecidersJson(ADeciders))
        .Bind(":J", WriteJson(ProposalToJson(AProp)))
        .Run();
}

// Reads the change itself from Json and then puts the columns over it. The columns have the last
// word because a decision or expiry updates only them, while Json keeps the state from when the
// row was stored.
bool TMapObjectCenter::ReadProposal(const QString &AId, TObjProposal &AProp, QStringList &ADeciders)
{
    AProp = TObjProposal();
    ADeciders.clear();
    if (AId.isEmpty())
        return false;
    TSqlStatement Q = FConn.Prepare("SELECT Json, Incoming, FromGuid, FromName, DecidedByName, DecidedUtc, State, "
                                    "Deciders FROM ObjProposals WHERE Id = :I");
    Q.Bind(":I", AId);
    if (!Q.Step())
        return false;
    TJsonValue J;
    if (!ReadJson(Q.Text(0), J) || !J.IsObject() || !ProposalFromJson(J, AProp))
        return false;
    AProp.Incoming = Q.Int64(1) == 1;
    AProp.FromGuid = Q.Text(2);
    AProp.FromName = Q.Text(3);
    AProp.DecidedByName = Q.Text(4);
    AProp.DecidedUtc = Q.Text(5);
    AProp.State = ProposalStateFromCode(Q.Text(6));
    TJsonValue D;
    // An unreadable list of deciders leaves ADeciders empty; the proposal still counts as read.
    if (ReadJson(Q.Text(7), D) && D.IsObject())
        ADeciders = JsonGuidList(D, "dec");
    return true;
}

bool TMapObjectCenter::Propose(const QString &AObjId, const TObjProposal &AChange)
{
    TMapObj O;
    // A proposal makes sense only for a distributed object that this station may not change; who
    // may change it does so directly.
    if (!Obj(AObjId, O) || O.Draft || CanChange(O))
        return false;
    // Only the wanted changes come from the caller. Identity, sender, times and state are set here
    // whatever AChange held.
    TObjProposal P = AChange;
    P.Id = NewObjId();
    P.ObjId = O.Id;
    P.ObjName = O.Name;
    P.MissionId = O.MissionId;
    P.Incoming = false;
    P.FromGuid = MyGuid();
    P.FromName = MyName();
    P.CreatedUtc = NowUtcIso();
    // Records the revision the proposer saw.
    P.BaseRev = O.Rev;
    P.State = opsPending;
    P.DecidedByName.clear();
    P.DecidedUtc.clear();
    P.Note = CutText(P.Note, 2000);
    // An invalid position is left out and the other changes still go; a name that is blank after
    // trimming is treated the same way below.
    if (P.HasPosition && !ValidLatLon(P.Lat, P.Lon))
        P.HasPosition = false;
    if (P.HasName) {
        P.NewName = CutText(TrimText(P.NewName), 200);
        P.HasName = !P.NewName.isEmpty();
    }
    P.Remarks = CutText(P.Remarks, 4000);
    P.Fields = CleanObjFields(P.Fields);

    // The owner and every station whose admin or office role is bound, online or not.
    QStringList Deciders;
    AddUniqueGuid(Deciders, O.OwnerGuid);
    if (TChatEngine *Engine = FChannel.Engine()) {
        QList<TPeerInfo> Peers;
        Engine->GetPeers(Peers);
        // Both conditions must hold: the name belongs to an admin or office role, and that role is
        // bound to the peer's id.
        for (const TPeerInfo &Peer : Peers)
            if (IsAdminOrOffice(Peer.Name) && HasBoundRole(Peer.Guid))
                AddUniqueGuid(Deciders, Peer.Guid);
    }
    TJsonValue Msg = ProposalToJson(P);
    Msg.Add("dec", StringsToJsonArray(Deciders));
    // Checked before anything is stored or queued, so a proposal that is too long leaves no trace.
    if (!LineFits(ObjWordProp, WriteJson(Msg), "the change proposal for \"" + O.Name + "\""))
        return false;
    StoreProposal(P, Deciders);
    for (const QString &D : Deciders)
        if (!IsMyGuid(D))
            QueueMessage(D, ObjWordProp, P.Id, Msg);
    Log(QString("Change proposal for \"%1\" sent to %2 station(s).").arg(O.Name).arg(Deciders.size()));
    Changed();
    return true;
}

// With an empty AObjId it lists the proposals of all objects. Pending ones come first, and within
// each group the latest stored.
QList<TObjProposal> TMapObjectCenter::Proposals(const QString &AObjId)
{
    QStringList Ids;
    {
        TSqlStatement Q = FConn.Prepare(
            QString("SELECT Id FROM ObjProposals %1ORDER BY CASE WHEN State = :S THEN 0 ELSE 1 END, StoredUtc DESC")
                .arg(AObjId.isEmpty() ? "" : "WHERE ObjId = :O "));
        Q.Bind(":S", QStringLiteral("pending"));
        if (!AObjId.isEmpty())
            Q.Bind(":O", AObjId);
        // The ids are collected and the statement closed before ReadProposal runs its own query
        // for each. A row that cannot be read is left out of the result.
        while (Q.Step())
            Ids << Q.Text(0);
    }
    QList<TObjProposal> List;
    for (const QString &Id : Ids) {
        TObjProposal P;
        QStringList D;
        if (ReadProposal(Id, P, D))
            List.append(P);
    }
    return List;
}

int TMapObjectCenter::PendingProposalCount()
{
    // Counts only what others sent to this station; its own pending proposals are not included.
    TSqlStatement Q = FConn.Prepare("SELECT COUNT(*) FROM ObjProposals WHERE State = :S AND Incoming = 1");
    Q.Bind(":S", QStringLiteral("pending"));
    return Q.Step() ? int(Q.Int64(0)) : 0;
}

bool TMapObjectCenter::AcceptProposal(const QString &AId) { return DecideProposal(AId, true); }
bool TMapObjectCenter::RejectProposal(const QString &AId) { return DecideProposal(AId, false); }

// Accepting changes the object first and marks the proposal afterwards, so a failed update leaves
// it open for another try. Rejecting skips the object.
bool TMapObjectCenter::DecideProposal(const QString &AId, bool AAccept)
{
    TObjProposal P;
    QStringList Deciders;
    // Only an incoming proposal that is still pending can be decided, so a second click or one
    // after expiry does nothing.
    if (!ReadProposal(AId, P, Deciders) || P.State != opsPending || !P.Incoming)
        return false;
    TMapObj O;
    // The right to change is checked at the moment of deciding, as the object or the roles may
    // have changed since the proposal came in.
    if (!Obj(P.ObjId, O) || O.Draft || !CanChange(O))
        return false;
    QString State = QStringLiteral("rejected");
    if (AAccept) {
        // Each Has flag marks a value the proposer wants changed; the others keep what the object
        // holds now, not what it held at the proposal's base revision.
        if (P.HasPosition) {
            O.Lat = P.Lat;
            O.Lon = P.Lon;
        }
        if (P.HasName)
            O.Name = P.NewName;
        if (P.HasAffiliation)
            O.Affiliation = P.Affiliation;
        if (P.HasEchelon)
            O.Echelon = P.Echelon;
        if (P.HasPlanned)
            O.Planned = P.Planned;
        if (P.HasRemarks)
            O.Remarks = P.Remarks;
        if (P.HasFields)
            O.Fields = P.Fields;
        if (!UpdateObj(O))
            return false;  // stays pending
        // Reads the object back as stored after the update; its name is used in the log line
        // below.
        Obj(P.ObjId, O);
        State = QStringLiteral("accepted");
    }
    // Taken once, so the row here and the answers to all stations carry the same time.
    const QString Now = NowUtcIso();
    FConn.Prepare("UPDATE ObjProposals SET State = :S, DecidedByName = :N, DecidedUtc = :U WHERE Id = :I")
        .Bind(":S", State)
        .Bind(":N", MyName())
        .Bind(":U", Now)
        .Bind(":I", P.Id)
        .Run();
    QStringList To;
    // The proposer and the deciders may overlap, so the list is kept unique and each station gets
    // one answer.
    AddUniqueGuid(To, P.FromGuid);
    for (const QString &D : Deciders)
        AddUniqueGuid(To, D);
    for (const QString &G : To) {
        if (IsMyGuid(G))
            continue;
        TJsonValue A = TJsonValue::Object();
        A.Add("id", TJsonValue::String(P.Id));
        A.Add("st", TJsonValue::String(State));
        A.Add("utc", TJsonValue::String(Now));
        QueueMessage(G, ObjWordPropAns, P.Id, A);
    }
    Log(QString("Change proposal from %1 for \"%2\" %3.").arg(P.FromName, O.Name, State));
    Changed();
    return true;
}

void TMapObjectCenter::ReceiveProposal(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject)
{
    // Acknowledged before any check, so a resend or an unreadable proposal is acknowledged as
    // well.
    SendAck(AFromGuid, AObject.Str("mid"));
    TObjProposal P;
    if (!ProposalFromJson(AObject, P))
        return;
    // The stored row stays as it is; writing it again would set a decided proposal back to pending
    // and restart its expiry.
    if (FConn.Prepare("SELECT 1 FROM ObjProposals WHERE Id = :I").Bind(":I", P.Id).Step())
        return;  // a resend
    // Direction, sender and state are set here and not taken from the message, whatever it claims.
    P.Incoming = true;
    P.FromGuid = AFromGuid;
    P.FromName = AFromName;
    P.State = opsPending;
    P.DecidedByName.clear();
    P.DecidedUtc.clear();
    TMapObj O;
    // For an unknown or deleted object the proposal is still stored, with the name the sender
    // gave, but nobody is notified.
    const bool Live = LoadObj(P.ObjId, O) && !O.Deleted;
    if (Live) {
        P.ObjName = O.Name;
        P.MissionId = O.MissionId;
    }
    // Of the deciders the sender names, only the object's owner, this station and the stations
    // whose role is bound here are kept: the list decides who may answer later.
    QStringList Deciders;
    for (const QString &G : JsonGuidList(AObject, "dec"))
        if (IsMyGuid(G) || HasBoundRole(G) || (Live && O.OwnerGuid.compare(G, Qt::CaseInsensitive) == 0))
            AddUniqueGuid(Deciders, G);
    StoreProposal(P, Deciders);
    Log(QString("Change proposal for \"%1\" from %2.").arg(P.ObjName, AFromName));
    Changed();
    // Announced only where this station may decide; elsewhere it is just stored and listed.
    if (Live && MayDecide(O) && OnProposal)
        OnProposal(P);
}

// Marks the stored proposal as decided and does nothing to the object; an accepted change arrives
// separately as an ordinary update.
void TMapObjectCenter::ReceiveProposalAnswer(const QString &AFromGuid, const QString &AFromName,
                                             const TJsonValue &AObject)
{
    SendAck(AFromGuid, AObject.Str("mid"));
    const QString Id = CutText(AObject.Str("id"), 64);
    TObjProposal P;
    QStringList Deciders;
    // The first valid answer wins: once the row is decided or expired, later ones are ignored.
    if (!ReadProposal(Id, P, Deciders) || P.State != opsPending)
        return;
    const TObjProposalState State = ProposalStateFromCode(AObject.Str("st"));
    // "Pending" is no decision, so such an answer changes nothing.
    if (State == opsPending)
        return;
    // Only the owner or a station whose role is bound decides.
    TMapObj O;
    const bool Owner = LoadObj(P.ObjId, O) && O.OwnerGuid.compare(AFromGuid, Qt::CaseInsensitive) == 0;
    if (!Owner && !HasBoundRole(AFromGuid))
        return;
    FConn.Prepare("UPDATE ObjProposals SET State = :S, DecidedByName = :N, DecidedUtc = :U WHERE Id = :I")
        .Bind(":S", ProposalStateCode(State))
        .Bind(":N", AFromName)
        .Bind(":U", CutText(AObject.Str("utc"), 40))
        .Bind(":I", P.Id)
        .Run();
    Log(QString("Change proposal for \"%1\": %2 by %3.").arg(P.ObjName, ProposalStateCaption(State).toLower(), AFromName));
    Changed();
}

void TMapObjectCenter::ExpireProposals()
{
    QStringList Due;
    const QDateTime Now = TaskClockUtc();
    {
        TSqlStatement Q = FConn.Prepare("SELECT Id, StoredUtc FROM ObjProposals WHERE State = :S");
        Q.Bind(":S", QStringLiteral("pending"));
        while (Q.Step()) {
            QDateTime Stored;
            // Whole minutes count: with a limit of 120, 7199 seconds give 119 and the proposal
            // stays, 7200 give 120 and it expires. The absolute value lets a time stored ahead of
            // the present clock expire too, and an unreadable time expires at once.
            if (!ParseIsoUtc(Q.Text(1), Stored) || qAbs(Stored.secsTo(Now)) / 60 >= FTimings.ProposalExpiryMin)
                Due << Q.Text(0);
        }
    }
    if (Due.isEmpty())
        return;
    const QString NowText = NowUtcIso();
    // Updates run after the query has ended. DecidedByName stays untouched because nobody decided,
    // and no message goes out.
    for (const QString &Id : Due)
        FConn.Prepare("UPDATE ObjProposals SET State = :S, DecidedUtc = :U WHERE Id = :I")
            .Bind(":S", QStringLiteral("expired"))
            .Bind(":U", NowText)
            .Bind(":I", Id)
            .Run();
    Log(QString("Map objects: %1 change proposal(s) expired.").arg(Due.size()));
    Changed();
}
