// Acknowledging Alarm and FLASH messages: this station's "Seen" is stored on the message and
// goes to its author only; the author's copy counts the stations that have seen it.

#include "chat/UConversationCore.h"
#include "chat/UDataStore.h"

bool TConversationCore::AlarmSeenHere(const TChatMessageRow &ARow) const
{
    return SeenBy(ARow.Reactions, MessageAuthorGuid(ARow)).contains(FEngine.MyGuid());
}

bool TConversationCore::AcknowledgeAlarm(const QString &AKey, const QString &AMsgId)
{
    TChatMessageRow Row;
    if (AMsgId.isEmpty() || !FStore.GetMessageRow(AKey, AMsgId, Row) || Row.Deleted)
        return false;
    // Only a received alarm is ours to acknowledge, once.
    if (Row.Direction != mdIncoming || Row.Kind != mkText || !IsAlarmPriority(PriorityOf(Row.Body)) ||
        AlarmSeenHere(Row))
        return false;
    if (!FStore.SetReservedReaction(AKey, AMsgId, FEngine.MyGuid(), SeenCode))
        return false;
    FEngine.SendReact({Row.PeerGuid}, Row.GroupName, AMsgId, SeenCode);
    Log("Alarm from " + Row.PeerName + " acknowledged (Seen).");
    Refresh(AKey);
    return true;
}
