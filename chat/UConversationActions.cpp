// The operator's actions on a stored message of a conversation: edit, delete, react, pin. The
// window's menu offers only what the rules allow; the core checks again, since a row can change
// between the menu and the action (an answer arrives) and the test station drives it directly.
// A row this station wrote for itself alone (a task answer's line, a notice) is changed here only:
// the other stations never had it, so an action naming it would wait there for nothing.

#include "chat/UConversationCore.h"

#include "chat/UChatExtras.h"
#include "chat/UDataStore.h"
#include "chat/UMessageActions.h"
#include "net/UChatCore.h"

namespace {
const QString ActionsSelectFirst = QStringLiteral("Select a person or group first.");
}

bool TConversationCore::TakeActionRow(const QString &AKey, const QString &AMsgId, TChatMessageRow &ARow,
                                         QString &AWhy)
{
    if (AKey.isEmpty() || AMsgId.isEmpty() || !FStore.GetMessageRow(AKey, AMsgId, ARow)) {
        AWhy = QStringLiteral("That message is not stored in this conversation.");
        return false;
    }
    return true;
}

bool TConversationCore::TakeOpenRow(const TOpenConv &AConv, const QString &AMsgId, TChatMessageRow &ARow,
                                    QString &AWhy)
{
    if (AConv.Kind == ckNone) {
        AWhy = ActionsSelectFirst;
        return false;
    }
    return TakeActionRow(AConv.Key, AMsgId, ARow, AWhy);
}

bool TConversationCore::MayChangeRow(const TOpenConv &AConv, const QString &AMsgId, TChatMessageRow &ARow,
                                     QString &AWhy)
{
    if (!TakeOpenRow(AConv, AMsgId, ARow, AWhy))
        return false;
    if (ARow.Direction != mdOutgoing)
        AWhy = QStringLiteral("Only this station's own messages can be changed.");
    else if (ARow.Deleted)
        AWhy = QStringLiteral("That message is deleted.");
    else if (FStore.HasLaterReplyTo(AConv.Key, AMsgId))
        AWhy = QStringLiteral("That message has been answered, so it can no longer be changed.");
    else
        return true;
    return false;
}

bool TConversationCore::SaveEdit(const TOpenConv &AConv, const QString &AMsgId, const QString &AText, QString &AWhy)
{
    TChatMessageRow Row;
    if (!MayChangeRow(AConv, AMsgId, Row, AWhy))
        return false;
    FStore.EditMessageText(AConv.Key, AMsgId, AText);
    if (OnPreviewDropped)
        OnPreviewDropped(AConv.Key);
    if (!Row.Local)
        FEngine.SendEdit(ChatRecipients(AConv), EngineGroupForConv(AConv), AMsgId, AText);
    Refresh(AConv.Key);
    return true;
}

bool TConversationCore::DeleteOwnMessage(const TOpenConv &AConv, const QString &AMsgId, QString &AWhy)
{
    TChatMessageRow Row;
    if (!MayChangeRow(AConv, AMsgId, Row, AWhy))
        return false;
    FStore.MarkMessageDeleted(AConv.Key, AMsgId);
    if (OnPreviewDropped)
        OnPreviewDropped(AConv.Key);
    if (!Row.Local)
        FEngine.SendDelete(ChatRecipients(AConv), EngineGroupForConv(AConv), AMsgId);
    Refresh(AConv.Key);
    return true;
}

bool TConversationCore::ReactToMessage(const TOpenConv &AConv, const QString &AMsgId, const QString &AReaction,
                                       QString &AWhy)
{
    TChatMessageRow Row;
    if (!TakeOpenRow(AConv, AMsgId, Row, AWhy))
        return false;
    if (Row.Deleted) {
        AWhy = QStringLiteral("That message is deleted.");
        return false;
    }
    // Reserved codes are votes, acknowledgements and poll closings, with rules of their own.
    if (AReaction.trimmed().isEmpty() || IsReservedReaction(AReaction) || BreaksReactionList(AReaction)) {
        AWhy = QStringLiteral("That is not a reaction that can be given.");
        return false;
    }
    if (!FStore.ToggleReaction(AConv.Key, AMsgId, FEngine.MyGuid(), FEngine.MyName(), AReaction)) {
        AWhy = QStringLiteral("The reaction could not be stored.");
        return false;
    }
    if (!Row.Local)
        FEngine.SendReact(ChatRecipients(AConv), EngineGroupForConv(AConv), AMsgId, AReaction);
    Refresh(AConv.Key);
    return true;
}

bool TConversationCore::TogglePinned(const QString &AKey, const QString &AMsgId, QString &AWhy)
{
    TChatMessageRow Row;
    if (!TakeActionRow(AKey, AMsgId, Row, AWhy))
        return false;
    FStore.SetPinned(AKey, AMsgId, !Row.Pinned);
    Refresh(AKey);
    return true;
}
