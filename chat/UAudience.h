#pragma once
// The audience of what this station sends to chosen stations (tasks, map objects, shared files,
// group and room messages): the known stations, and the stations that an audience choice names
// (everyone known, a network, a group, the confirmed admins, one station). The window's "Send to"
// questions, the conversations and the test station resolve audiences here alike.
// TAudience works on copies its caller took (the station list, the stored contacts, the
// networks); group members come through the caller, which logs a failed read in its own words.
// This station is never in an audience; GUIDs are compared with it without regard to case.
// Main thread only.

#include "net/UChatTypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

using TIsConfirmedAdmin = std::function<bool(const TPeerInfo &APeer)>;
// A group's stored members, GUID -> name; may throw when the store cannot be read.
using TReadGroupMembers = std::function<QHash<QString, QString>(const QString &AGroup)>;

// The stations of the list heard on ANetId (its Networks text holds the id whole), in list
// order; every station of the list for an empty id (the Everyone room).
QStringList NetworkStations(const QList<TPeerInfo> &APeers, const QString &ANetId);
// The stations of the list the operator confirmed as admin, in list order: a name alone makes
// no station an admin.
QStringList ConfirmedAdminStations(const QList<TPeerInfo> &APeers, const TIsConfirmedAdmin &AIsConfirmed);
// The known stations: every stored contact and every station of the list (its current name
// over the stored one), without AMyGuid.
QHash<QString, QString> KnownStations(const QHash<QString, QString> &AContacts, const QList<TPeerInfo> &APeers,
                                      const QString &AMyGuid);

enum TAudienceKind : int { akEveryone, akNetwork, akGroup, akAdmins, akStation };

struct TAudienceChoice {
    TAudienceKind Kind = akEveryone;
    QString Id;  // akNetwork: the network id; akGroup: the group name; akStation: the GUID
};

// A choice as a "Send to" list offers it.
struct TAudienceOption {
    QString Caption;   // "Everyone", "Network: North", "#Recon", "Admins", a station's name
    QString Audience;  // the audience text kept with what is sent: "Everyone", "North", "#Recon"
    QStringList Guids;
};

extern const QString AudienceNetworkPrefix;  // "Network: "

class TAudience
{
public:
    TAudience(const QString &AMyGuid, const QList<TPeerInfo> &APeers, const QHash<QString, QString> &AContacts);
    // This station's networks in the order of the settings, with their display names.
    void SetNetworks(const QStringList &AIds, const QStringList &ANames);
    void SetGroupMembers(TReadGroupMembers ARead);     // unset: a group has no members
    void SetConfirmedAdmin(TIsConfirmedAdmin AIsConfirmed);  // unset: no station is a confirmed admin

    const QHash<QString, QString> &Known() const { return FKnown; }
    // The networks offered as choices: this station's, when it is in two or more; else none.
    QStringList NetworkChoices() const;
    QString NetworkName(const QString &AId) const;      // "network <id>" for an id not held
    QString NetworkOfName(const QString &AName) const;  // the id of a display name, else empty

    // Everyone: the known stations, sorted. A network: the stations of the list heard on it, in
    // list order. A group: its stored members, sorted. Admins: the confirmed admins of the list,
    // in list order. A station: itself when it is known. A choice may name no station.
    TAudienceOption Option(const TAudienceChoice &AChoice) const;
    // The stations of the choices together, each with the name it is sent under: a group
    // member's stored name, else the known name; a later choice's name wins.
    std::map<QString, QString> Recipients(const QList<TAudienceChoice> &AChoices) const;

private:
    bool IsMine(const QString &AGuid) const;
    QStringList WithoutMine(const QStringList &AGuids) const;
    QHash<QString, QString> GroupMembers(const QString &AGroup) const;

    QString FMyGuid;
    QList<TPeerInfo> FPeers;
    QHash<QString, QString> FKnown;
    QStringList FNetIds;
    QStringList FNetNames;
    TReadGroupMembers FReadGroupMembers;
    TIsConfirmedAdmin FIsConfirmedAdmin;
};
