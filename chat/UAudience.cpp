/*
 * Resolves audience choices to station GUIDs, working on the station list and contacts handed to
 * the constructor. The known stations are merged once, there; networks and admins are picked from
 * the list, and group members read through the caller's function, at each question. Option answers
 * for one choice, and Recipients joins several into one map of names. The setters belong before
 * the first question: until they have run, no network is offered, groups are empty and no station
 * counts as an admin.
 */
#include "chat/UAudience.h"

#include "chat/UConvKeys.h"

#include <utility>

const QString AudienceNetworkPrefix = QStringLiteral("Network: ");

namespace {

bool SameGuid(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

}  // namespace

QStringList NetworkStations(const QList<TPeerInfo> &APeers, const QString &ANetId)
{
    QStringList Guids;
    for (const TPeerInfo &Peer : APeers)
        if (ANetId.isEmpty() || NetworksHold(Peer.Networks, ANetId))
            Guids << Peer.Guid;
    return Guids;
}

QStringList ConfirmedAdminStations(const QList<TPeerInfo> &APeers, const TIsConfirmedAdmin &AIsConfirmed)
{
    QStringList Guids;
    if (AIsConfirmed)
        for (const TPeerInfo &Peer : APeers)
            if (AIsConfirmed(Peer))
                Guids << Peer.Guid;
    return Guids;
}

QHash<QString, QString> KnownStations(const QHash<QString, QString> &AContacts, const QList<TPeerInfo> &APeers,
                                      const QString &AMyGuid)
{
    // The contacts go in first, so that a listed station's insert replaces the stored name with
    // the current one.
    QHash<QString, QString> Known = AContacts;
    for (const TPeerInfo &Peer : APeers)
        Known.insert(Peer.Guid, Peer.Name);
    // The whole map is walked because its keys are case-sensitive: a plain remove would miss this
    // station's GUID stored in another case.
    for (auto It = Known.begin(); It != Known.end();)
        It = SameGuid(It.key(), AMyGuid) ? Known.erase(It) : std::next(It);
    return Known;
}

TAudience::TAudience(const QString &AMyGuid, const QList<TPeerInfo> &APeers, const QHash<QString, QString> &AContacts)
    : FMyGuid(AMyGuid), FPeers(APeers), FKnown(KnownStations(AContacts, APeers, AMyGuid))
{
}

void TAudience::SetNetworks(const QStringList &AIds, const QStringList &ANames)
{
    FNetIds = AIds;
    FNetNames = ANames;
}

void TAudience::SetGroupMembers(TReadGroupMembers ARead)
{
    FReadGroupMembers = std::move(ARead);
}

void TAudience::SetConfirmedAdmin(TIsConfirmedAdmin AIsConfirmed)
{
    FIsConfirmedAdmin = std::move(AIsConfirmed);
}

QStringList TAudience::NetworkChoices() const
{
    return FNetIds.size() >= 2 ? FNetIds : QStringList();
}

QString TAudience::NetworkName(const QString &AId) const
{
    const qsizetype At = FNetIds.indexOf(AId);
    // Ids and names belong together by position, so an id beyond the end of a shorter name list
    // gets the fallback text too.
    if (At >= 0 && At < FNetNames.size())
        return FNetNames.at(At);
    return "network " + AId;
}

QString TAudience::NetworkOfName(const QString &AName) const
{
    // When two networks share a display name, the first in the settings' order is found.
    const qsizetype At = FNetNames.indexOf(AName);
    return At >= 0 && At < FNetIds.size() ? FNetIds.at(At) : QString();
}

bool TAudience::IsMine(const QString &AGuid) const
{
    return SameGuid(AGuid, FMyGuid);
}

QStringList TAudience::WithoutMine(const QStringList &AGuids) const
{
    QStringList Guids;
    for (const QString &Guid : AGuids)
        if (!IsMine(Guid))
            Guids << Guid;
    return Guids;
}

QHash<QString, QString> TAudience::GroupMembers(const QString &AGroup) const
{
    // Calling an empty std::function throws, hence the test. An exception from the reader itself
    // passes through to whoever asked.
    QHash<QString, QString> Members = FReadGroupMembers ? FReadGroupMembers(AGroup) : QHash<QString, QString>();
    for (auto It = Members.begin(); It != Members.end();)
        It = IsMine(It.key()) ? Members.erase(It) : std::next(It);
    return Members;
}

TAudienceOption TAudience::Option(const TAudienceChoice &AChoice) const
{
    TAudienceOption O;
    switch (AChoice.Kind) {
    case akEveryone:
        O = {"Everyone", "Everyone", FKnown.keys()};
        // A QHash gives its keys in no dependable order; sorting makes the list the same each
        // time.
        O.Guids.sort();
        break;
    case akNetwork: {
        const QString Name = NetworkName(AChoice.Id);
        O = {AudienceNetworkPrefix + Name, Name, WithoutMine(NetworkStations(FPeers, AChoice.Id))};
        break;
    }
    case akGroup:
        O = {"#" + AChoice.Id, "#" + AChoice.Id, GroupMembers(AChoice.Id).keys()};
        O.Guids.sort();
        break;
    case akAdmins:
        O = {"Admins", "Admins", WithoutMine(ConfirmedAdminStations(FPeers, FIsConfirmedAdmin))};
        break;
    case akStation: {
        const QString Name = FKnown.value(AChoice.Id);
        // An unknown station and one with a blank name are both captioned with the GUID, but the
        // unknown one gets no entry in Guids.
        O.Caption = O.Audience = Name.trimmed().isEmpty() ? AChoice.Id : Name;
        if (FKnown.contains(AChoice.Id))
            O.Guids << AChoice.Id;
        break;
    }
    }
    return O;
}

std::map<QString, QString> TAudience::Recipients(const QList<TAudienceChoice> &AChoices) const
{
    std::map<QString, QString> Recipients;
    for (const TAudienceChoice &Choice : AChoices) {
        // Groups bypass Option, which would drop the stored names; a member need not be among the
        // known stations. If a group names a station "Ann" and a later Everyone choice knows it as
        // "Anna", the map ends with "Anna".
        if (Choice.Kind == akGroup) {
            const QHash<QString, QString> Members = GroupMembers(Choice.Id);
            for (auto It = Members.cbegin(); It != Members.cend(); ++It)
                Recipients[It.key()] = It.value();
            continue;
        }
        for (const QString &Guid : Option(Choice).Guids)
            Recipients[Guid] = FKnown.value(Guid);
    }
    return Recipients;
}
