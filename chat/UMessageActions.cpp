/*
 * Works each answer out from the row and flags passed in, keeping nothing between calls but the
 * fixed word list. The menu takes its edit and delete rule from MayChangeOwnMessage, and the reply
 * bar takes its quote from ReplyPreviewOf, so each rule has one home.
 */
#include "chat/UMessageActions.h"

#include "chat/UConvKeys.h"

namespace {
constexpr int ReplyPreviewLength = 60;
}

const QStringList &QuickReactions()
{
    static const QStringList Words = {QStringLiteral("Roger"), QStringLiteral("Wilco"), QStringLiteral("Negative"),
                                      QStringLiteral("Solid Copy"), QStringLiteral("Thanks")};
    return Words;
}

bool MayChangeOwnMessage(const TChatMessageRow &ARow, bool AAnsweredLater)
{
    return ARow.Direction == mdOutgoing && !ARow.Deleted && !AAnsweredLater;
}

TMessageMenuState MessageMenuState(const TChatMessageRow &ARow, const QString &AConvKey, bool AAnsweredLater,
                                   bool AForwardable)
{
    TMessageMenuState State;
    // Leaves every flag false and PinCaption empty, so Opens must be checked first.
    if (ARow.Kind == mkResendPrompt)
        return State;
    const bool LinkChat = AConvKey == SpeechToTextKey;
    State.Opens = true;
    State.Edit = State.Delete = MayChangeOwnMessage(ARow, AAnsweredLater);
    // Holds for deleted rows too: they lose Reply, Copy and Edit but can still be unpinned.
    State.Pin = true;
    State.PinCaption = ARow.Pinned ? QStringLiteral("Unpin message") : QStringLiteral("Pin message");
    State.Reply = State.React = !ARow.Deleted && !LinkChat;
    State.Copy = !ARow.Deleted && ARow.Kind == mkText;
    State.ForwardVisible = LinkChat;
    // Outside the link chat AForwardable has no effect.
    State.Forward = LinkChat && AForwardable;
    return State;
}

QString ReplyPreviewOf(const TChatMessageRow &ARow)
{
    if (ARow.Kind == mkFile)
        return QStringLiteral("[file] ") + ARow.FileName;
    // Counts UTF-16 units; a shorter body comes back whole.
    return ARow.Body.left(ReplyPreviewLength);
}

QString ReplyBarCaption(const TChatMessageRow &ARow)
{
    return QStringLiteral("Replying to ") + ARow.PeerName + QStringLiteral(": ") + ReplyPreviewOf(ARow);
}
