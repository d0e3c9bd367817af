/*
 * Turns the items of a TARGETS list into the GUIDs and the audience text of a command. The items
 * are first sorted into audience choices and plain GUIDs; the rule is then built from the running
 * station, and the last two functions put the choices through it. The rule's callbacks refer to
 * the station core, so it must not outlive the core.
 */
#include "tests/support/StationAudience.h"

#include "app/StationCore.h"
#include "chat/UDataStore.h"
#include "tests/support/StationArgs.h"

bool ReadStationTargets(const QStringList &AItems, TStationTargets &ATargets, QString &AWhy)
{
    ATargets = {};
    AWhy.clear();
    static const QList<QPair<QString, TAudienceKind>> Prefixed = {
        {"network:", akNetwork}, {"group:", akGroup}, {"client:", akStation}};
    for (const QString &Item : AItems) {
        // Unescaped before any test, so a lone "-" becomes empty and is skipped like an empty
        // item.
        const QString Word = UnescapeStationArg(Item);
        if (Word.isEmpty())
            continue;
        if (Word == "everyone") {
            ATargets.Choices.append({akEveryone, QString()});
            continue;
        }
        if (Word == "admins") {
            ATargets.Choices.append({akAdmins, QString()});
            continue;
        }
        bool Taken = false;
        for (const auto &[Prefix, Kind] : Prefixed)
            if (Word.startsWith(Prefix)) {
                // Only the prefix is cut: "group:Ops:2" names the group "Ops:2", while "group:"
                // alone fails.
                if (Word.size() == Prefix.size()) {
                    AWhy = "an audience word without its name: " + Word;
                    return false;
                }
                ATargets.Choices.append({Kind, Word.mid(Prefix.size())});
                Taken = true;
                break;
            }
        if (Taken)
            continue;
        // A colon left over here means a mistyped prefix: "grp:Ops" is refused, not taken for a
        // GUID. A mistyped word without a colon, such as "Admins", does pass as one.
        if (Word.contains(':')) {
            AWhy = "unknown audience word: " + Word;
            return false;
        }
        ATargets.Guids << Word;
    }
    return true;
}

TAudience StationAudience(StationCore &ACore)
{
    TChatEngine *Engine = ACore.Engine();
    const TConversationCore *Conv = ACore.Conversations();
    QList<TPeerInfo> Peers;
    if (Conv)
        Peers = Conv->CurrentPeers();
    else if (Engine)
        Engine->GetPeers(Peers);
    QHash<QString, QString> Contacts;
    if (TChatDataStore *Store = ACore.Store())
        Store->GetContacts(Contacts);
    TAudience A(Engine ? Engine->MyGuid() : QString(), Peers, Contacts);
    A.SetNetworks(ACore.Networks().NetIds(), ACore.Networks().NetNames());
    // Members are read from the store when the rule asks for them; without a store a group has
    // none.
    A.SetGroupMembers([&ACore](const QString &AGroup) {
        QHash<QString, QString> Members;
        if (TChatDataStore *Store = ACore.Store())
            Store->GetGroupMembers(AGroup, Members);
        return Members;
    });
    A.SetConfirmedAdmin([&ACore](const TPeerInfo &APeer) {
        const TConversationCore *Conv = ACore.Conversations();
        return Conv && Conv->IsConfirmedAdmin(APeer);
    });
    return A;
}

QStringList StationTargetGuids(const TAudience &AAudience, const TStationTargets &ATargets)
{
    QStringList Guids;
    for (const TAudienceChoice &Choice : ATargets.Choices)
        Guids += AAudience.Option(Choice).Guids;
    Guids += ATargets.Guids;
    // The first occurrence stays: choices giving B, C and plain GUIDs A, B end as B, C, A.
    Guids.removeDuplicates();
    return Guids;
}

QString StationAudienceText(const TAudience &AAudience, const TStationTargets &ATargets)
{
    QStringList Texts;
    for (const TAudienceChoice &Choice : ATargets.Choices)
        Texts << AAudience.Option(Choice).Audience;
    return Texts.join(", ");
}
