// Voting in and closing polls. A poll is an ordinary text; votes ("Vote A" to "Vote F") and the
// author's "Poll closed" are reserved reactions on it, stored here and sent to every station of
// the conversation, and every station counts them itself from its stored reactions.

#include "chat/UConversationCore.h"

#include "chat/UChatExtras.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"

namespace {
const QString PollClosedText = QStringLiteral("This poll is closed.");
}

TDateTime TConversationCore::UtcWallNow() const
{
    // A moved wall clock moves UTC by as much.
    return FWallClock ? UtcNowTime() + (FWallClock() - LocalNow()) : UtcNowTime();
}

bool TConversationCore::PollClosedHere(const TPollInfo &APoll, const TPollTally &ATally) const
{
    return ATally.ClosedByCreator || (APoll.HasClose && UtcWallNow() >= APoll.CloseUtc);
}

bool TConversationCore::VotePoll(const TOpenConv &AConv, const QString &AMsgId, int AIndex, QString &AWhy)
{
    AWhy.clear();
    TChatMessageRow Row;
    if (!TakeOpenRow(AConv, AMsgId, Row, AWhy))
        return false;
    TPollInfo Poll;
    if (Row.Deleted || Row.Kind != mkText || !ParsePollText(Row.Body, Poll) || AIndex < 0 ||
        AIndex >= Poll.Options.size())
        return false;
    const QString Own = FEngine.MyGuid();
    const TPollTally Tally = TallyPoll(Poll, Row.Reactions, MessageAuthorGuid(Row), Own);
    if (PollClosedHere(Poll, Tally)) {
        AWhy = PollClosedText;
        return false;
    }
    if (AIndex == Tally.MyVote)
        return false;  // a vote is moved, never taken back
    const QString Code = VoteCode(AIndex);
    if (!FStore.SetReservedReaction(AConv.Key, AMsgId, Own, Code)) {
        AWhy = QStringLiteral("The vote could not be stored.");
        return false;
    }
    FEngine.SendReact(ChatRecipients(AConv), EngineGroupForConv(AConv), AMsgId, Code);
    Refresh(AConv.Key);
    return true;
}

bool TConversationCore::ClosePoll(const TOpenConv &AConv, const QString &AMsgId, QString &AWhy)
{
    AWhy.clear();
    TChatMessageRow Row;
    if (!TakeOpenRow(AConv, AMsgId, Row, AWhy))
        return false;
    // Only the author closes a poll; the other stations would ignore it anyway.
    TPollInfo Poll;
    if (Row.Direction != mdOutgoing || Row.Deleted || Row.Kind != mkText || !ParsePollText(Row.Body, Poll))
        return false;
    const QString Own = FEngine.MyGuid();
    if (TallyPoll(Poll, Row.Reactions, Own, Own).ClosedByCreator)
        return false;
    if (!FStore.SetReservedReaction(AConv.Key, AMsgId, Own, PollClosedCode)) {
        AWhy = QStringLiteral("The poll could not be closed.");
        return false;
    }
    FEngine.SendReact(ChatRecipients(AConv), EngineGroupForConv(AConv), AMsgId, PollClosedCode);
    Refresh(AConv.Key);
    return true;
}
