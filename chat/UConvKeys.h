#pragma once
// Conversation keys and the engine's group names. A chat is named by a key: a station's GUID,
// "group:" + group name, "broadcast:all" (the Everyone room), "network:" + network id (the room
// of one network, only for a station in several networks) or "local:speech-to-text" (the
// read-only chat of the companion link). Keys and prefixes compare exactly; the text after a
// prefix is taken whole. Every chat command carries the engine group name: "#everyone#",
// "#net:" + id, a group name, or empty for a chat with one station.

#include "net/UChatTypes.h"

#include <QString>
#include <QStringList>

enum TConvKind : int { ckNone, ckPeer, ckGroup, ckBroadcast };

extern const QString SpeechToTextKey;  // "local:speech-to-text"

// The open conversation as the window holds it. Readers look at Kind first: a group name or
// network id left over from a conversation of another kind is never read.
struct TOpenConv {
    TConvKind Kind = ckNone;
    QString Key;
    QString GroupName;  // ckGroup
    QString NetId;      // ckBroadcast: the network room's id, empty for Everyone
};

// The key of an incoming chat event from its engine group name and the sender's GUID. A
// "#net:" room is a room of its own only when ANetIds holds two or more ids and that one.
QString ConvKeyForEngineGroup(const QString &AGroupName, const QString &AFromGuid, const QStringList &ANetIds);
// The open conversation a key names: a station, a group, the Everyone room or a network room;
// ckNone for the read-only chat, a local tab key and the empty key.
TOpenConv OpenConvForKey(const QString &AKey);
// The engine group name that whatever is sent into the conversation carries.
QString EngineGroupForConv(const TOpenConv &AConv);
// "broadcast:all" or a "network:" key.
bool IsRoomKey(const QString &AKey);
QString NetIdOfKey(const QString &AKey);  // the text after "network:", else empty
bool IsGroupKey(const QString &AKey);
QString GroupOfKey(const QString &AKey);  // the text after "group:", else empty
// True when ANetworks (ids joined by ";") holds ANetId whole.
bool NetworksHold(const QString &ANetworks, const QString &ANetId);
