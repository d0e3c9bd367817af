#pragma once
// The audiences of the test station's commands (kelvor-station), resolved by the conversations'
// audience rule as the window's "Send to" questions resolve them. A TARGETS list is
// comma-separated; each item is escaped as kelvor-station's arguments and is a GUID as it stands
// or an audience word:
//   everyone       the known stations: the stored contacts and the station list, not this one
//   network:ID     the stations of the list heard on that network
//   group:NAME     the group's stored members
//   admins         the stations of the list the operator confirmed as admin
//   client:GUID    that station, when it is known
// This station is never among them.

#include "chat/UAudience.h"

#include <QList>
#include <QString>
#include <QStringList>

class StationCore;

struct TStationTargets {
    QList<TAudienceChoice> Choices;  // the audience words, in order
    QStringList Guids;               // the plain GUIDs, in order
};

// The items of a TARGETS list (or the words of share-publish). False for an unknown audience
// word or one without its name (AWhy says which); GUIDs are not checked, empty items are skipped.
bool ReadStationTargets(const QStringList &AItems, TStationTargets &ATargets, QString &AWhy);
// The rule over the running station: its station list, admin confirmations and networks, its
// stored contacts, and group members read from its store. A failed read throws.
TAudience StationAudience(StationCore &ACore);
// The choices' stations through the rule, then the plain GUIDs; each once, in that order.
QStringList StationTargetGuids(const TAudience &AAudience, const TStationTargets &ATargets);
// The audience text kept with what is sent: the choices' texts joined by ", " (empty for GUIDs).
QString StationAudienceText(const TAudience &AAudience, const TStationTargets &ATargets);
