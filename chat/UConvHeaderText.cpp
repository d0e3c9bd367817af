/*
 * Turns the gathered facts about the open conversation into the header's texts and marks, the
 * composer's placeholder and the Split button's hint. The functions keep no state, so equal facts
 * give equal texts. Both the header and the placeholder test the speech-to-text key before the
 * kind, because OpenConvForKey gives that chat the kind ckNone and it would otherwise read as no
 * conversation.
 */
#include "chat/UConvHeaderText.h"

TConvHeaderText ConvHeaderText(const TConvHeaderFacts &AFacts)
{
    TConvHeaderText Text;
    if (AFacts.Key == SpeechToTextKey) {
        Text.Title = QStringLiteral("Speech to text");
        Text.Glyph = QString(QChar(0xE720));
        Text.Tint = htLinkChat;
        Text.Subtitle = QStringLiteral("From Sonvaro on this computer - right-click or drag a text to forward it");
    } else if (AFacts.Kind == ckBroadcast && IsRoomKey(AFacts.Key) && AFacts.Key != EveryoneKey) {
        // A network room is a room key other than the Everyone key; a ckBroadcast with any other
        // key falls to the Everyone branch below.
        Text.Title = AFacts.RoomTitle;
        Text.Glyph = QString(QChar(0xE968));
        Text.Tint = htRoom;
        Text.Subtitle = QStringLiteral("Network %1 - its online stations only - %2 online")
                            .arg(AFacts.NetName)
                            .arg(AFacts.OnlineCount);
    } else if (AFacts.Kind == ckBroadcast) {
        Text.Title = QStringLiteral("Everyone");
        Text.Glyph = QString(QChar(0xE774));
        Text.Tint = htRoom;
        Text.Subtitle = QStringLiteral("%1 - %2 online")
                            .arg(AFacts.SeveralNetworks ? QStringLiteral("All online stations, in all your networks")
                                                        : QStringLiteral("All online stations"))
                            .arg(AFacts.OnlineCount);
    } else if (AFacts.Kind == ckGroup) {
        Text.Title = AFacts.GroupName;
        Text.Glyph = QString(QChar(0xE902));
        Text.Subtitle = QStringLiteral("Group - %1 member(s)").arg(AFacts.MemberCount);
        // The owner is tested first, so a station that is owner and member at once reads as the
        // owner.
        if (AFacts.GroupOwner)
            Text.Subtitle += QStringLiteral(" - you are the owner");
        else if (AFacts.GroupMember)
            Text.Subtitle += QStringLiteral(" - you are a member");
        else
            Text.Subtitle += QStringLiteral(" - you are not a member (view only)");
    } else if (AFacts.Kind == ckPeer && AFacts.PeerKnown) {
        const TPeerInfo &Peer = AFacts.Peer;
        const QString Gap = QStringLiteral("  -  ");
        Text.Title = Peer.Name;
        // Each optional part below brings its own gap in front, so a part that is left out leaves
        // no doubled separator.
        Text.Subtitle = PresenceText(Peer.Status) + Gap + AFacts.PeerSubtitle;
        // A latency of 0 is a real value and shows as "0 ms"; a negative one leaves the part out.
        if (Peer.LatencyMs >= 0)
            Text.Subtitle += Gap + QString::number(Peer.LatencyMs) + QStringLiteral(" ms");
        if (!AFacts.PeerVersionMark.isEmpty())
            Text.Subtitle += Gap + AFacts.PeerVersionMark;
        if (Peer.IsAdmin)
            Text.Subtitle += Gap + QStringLiteral("admin");
        if (!Peer.ColocationId.isEmpty())
            Text.Subtitle += Gap + QStringLiteral("sitting together");
        Text.Dot = hdPresence;
    } else if (AFacts.Kind == ckPeer) {
        // Peer holds no record here, so the title has to come from the conversation itself.
        Text.Title = AFacts.ConvTitle;
        Text.Subtitle = QStringLiteral("Not online");
        Text.Dot = hdOffline;
    } else {
        Text.Title = QStringLiteral("No conversation");
    }
    return Text;
}

QString ComposerCueText(const TConvHeaderFacts &AFacts)
{
    if (AFacts.Key == SpeechToTextKey)
        return QStringLiteral("Speech to text is read-only");
    switch (AFacts.Kind) {
    case ckPeer:
        return "Message to " + AFacts.ConvTitle;
    case ckGroup:
        // Goes by MayWrite, the state of the message box, while the header's subtitle goes by
        // GroupOwner and GroupMember.
        return AFacts.MayWrite ? "Message to # " + AFacts.GroupName
                               : "You are not a member of # " + AFacts.GroupName + " (view only)";
    case ckBroadcast:
        // The header's room test turned round, so that both name the same room for the same key.
        return AFacts.Key == EveryoneKey || !IsRoomKey(AFacts.Key) ? QStringLiteral("Message to everyone")
                                                                    : "Message to network " + AFacts.NetName;
    case ckNone:
        break;
    }
    return QStringLiteral("Type your message here");
}

QString SplitButtonHint(bool AShown)
{
    return AShown ? QStringLiteral("Unsplit: back to one chat (/s switches between the two)")
                  : QStringLiteral("Split view: two chats side by side (/s)");
}
