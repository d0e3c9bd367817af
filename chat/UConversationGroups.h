#pragma once
// What the groups of the conversations share with their callers: the rule for a group name, the
// standing of this station in a group, and how an owner's or member's operation came out. The
// operations themselves are methods of TConversationCore (UConversationGroups.cpp).

#include "chat/UConvKeys.h"
#include "net/UChatTypes.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

constexpr int MaxGroupNameLength = 25;  // UTF-16 code units

// Why the text cannot name a group, empty when it can: empty, longer than 25, beginning with "#"
// (other stations would read "#everyone#" or "#net:..." as a room) or holding a control
// character (the name travels in the plain fields of chat commands). The text comes trimmed.
QString GroupNameFault(const QString &AName);

// A row of a group's conversation that goes to a late member in the answer to its request for
// today's messages: not deleted, a text or file row not written here for this station alone,
// written on ANow's local date.
bool GoesInTodaysHistory(const TChatMessageRow &ARow, TDateTime ANow);

// Candidates of the member picker: GUID and label, in the order they are offered.
using TGuidLabels = QList<QPair<QString, QString>>;

// This station in one stored group, read from the store each time it is asked.
struct TGroupStanding {
    bool Stored = false;  // the group has an owner row
    bool Owner = false;   // its owner is this station
    bool Member = false;  // this station is among its members
};

// The operations an owner or member starts on a chosen group.
enum TGroupAction : int { gaMembers, gaLeave, gaRename, gaRequest, gaDelete };

// How an operation came out: done (with an information text for some), nothing to do and nothing
// to say, or refused with an information or warning text for the operator.
enum TGroupStep : int { gsDone, gsQuiet, gsInfo, gsWarning };
struct TGroupOutcome {
    TGroupStep Step = gsDone;
    QString Text;
    QString Group;  // the group acted on (a new group's trimmed name)
    bool Done() const { return Step == gsDone; }
};

// A group chat as the window opens it.
struct TGroupChat {
    TOpenConv Conv;
    bool Member = false;  // the composer is enabled only for a member
    QString Caption;      // "Group: " + name, with the view-only note for an outsider
};
