/*
 * Translates between the engine's group names, the conversation keys and the parts of an open
 * conversation. ConvKeyForEngineGroup serves what comes in, OpenConvForKey takes a key apart, and
 * EngineGroupForConv gives the name for what goes out.
 */
#include "chat/UConvKeys.h"

const QString SpeechToTextKey = QStringLiteral("local:speech-to-text");

namespace {
const QString GroupPrefix = QStringLiteral("group:");
const QString NetworkPrefix = QStringLiteral("network:");
const QString NetGroupPrefix = QStringLiteral("#net:");
const QString EveryoneGroup = QStringLiteral("#everyone#");
}  // namespace

QString ConvKeyForEngineGroup(const QString &AGroupName, const QString &AFromGuid, const QStringList &ANetIds)
{
    if (AGroupName == EveryoneGroup)
        return EveryoneKey;
    if (AGroupName.startsWith(NetGroupPrefix)) {
        const QString Id = AGroupName.mid(NetGroupPrefix.size());
        // With the ids a and b, "#net:a" becomes "network:a"; with a alone, or for an id not in
        // the list, the message goes to Everyone.
        if (ANetIds.size() >= 2 && !Id.isEmpty() && ANetIds.contains(Id))
            return NetworkPrefix + Id;
        return EveryoneKey;
    }
    if (!AGroupName.isEmpty())
        return GroupPrefix + AGroupName;
    return AFromGuid;
}

TOpenConv OpenConvForKey(const QString &AKey)
{
    TOpenConv Conv;
    Conv.Key = AKey;
    // The prefixes are tested first, because whatever non-empty text is left over counts as a
    // station's GUID.
    if (IsRoomKey(AKey)) {
        Conv.Kind = ckBroadcast;
        Conv.NetId = NetIdOfKey(AKey);
    } else if (IsGroupKey(AKey)) {
        Conv.Kind = ckGroup;
        Conv.GroupName = GroupOfKey(AKey);
    } else if (!AKey.isEmpty() && !AKey.startsWith(QLatin1String("local:")))
        Conv.Kind = ckPeer;
    return Conv;
}

QString EngineGroupForConv(const TOpenConv &AConv)
{
    switch (AConv.Kind) {
    case ckGroup: return AConv.GroupName;
    case ckBroadcast: return AConv.NetId.isEmpty() ? EveryoneGroup : NetGroupPrefix + AConv.NetId;
    case ckPeer:
    case ckNone:
        break;
    }
    return QString();
}

bool IsRoomKey(const QString &AKey)
{
    return AKey == EveryoneKey || AKey.startsWith(NetworkPrefix);
}

QString NetIdOfKey(const QString &AKey)
{
    return AKey.startsWith(NetworkPrefix) ? AKey.mid(NetworkPrefix.size()) : QString();
}

bool IsGroupKey(const QString &AKey)
{
    return AKey.startsWith(GroupPrefix);
}

QString GroupOfKey(const QString &AKey)
{
    return IsGroupKey(AKey) ? AKey.mid(GroupPrefix.size()) : QString();
}

bool NetworksHold(const QString &ANetworks, const QString &ANetId)
{
    // The added separators let only whole ids match: "ab" is not found in "abc;d", but is in
    // "d;ab".
    return (";" + ANetworks + ";").contains(";" + ANetId + ";");
}
